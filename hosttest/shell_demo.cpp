// A stand-alone toolkit program run headless: the application shell starts
// with a File menu and one document, plays a scripted session of input (an
// arrow key, Ctrl+S through the accelerators, a wheel notch, idle ticks on a
// moved clock, a save dialog answered by the window model's responder) and
// quits through its hook. It prints what the program saw and ends with the
// shell's exit code: 0 when the session went as scripted.
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/window_menus.h"
#include "platform/window_system.h"
#include "toolkit/windows/app_shell.h"
#include "toolkit/windows/dialogs.h"
#include "toolkit/windows/doc_windows.h"
#include "toolkit/windows/menus.h"
#include "toolkit/windows/window_manager.h"

static constexpr uint32_t kFile = 0x46494C45; // 'FILE'
static constexpr uint32_t kSave = 0x53415645; // 'SAVE'
static constexpr uint32_t kQuit = 0x51554954; // 'QUIT'

static PLWindow gDocument = nullptr;
static int32_t gKeys = 0, gWheel = 0, gIdle = 0, gSaved = 0;
static size_t gStep = 0;

static int32_t Document(PLWindow, const WPUUserRecord *, int32_t event, intptr_t, intptr_t p2) {
  if (event == WPU_EVENT_KEY) {
    ++gKeys;
    std::printf("document: key %d\n", int(p2 & 0xFF));
  }
  if (event == WPU_EVENT_WHEEL) gWheel += int32_t(p2);
  if (event == WPU_EVENT_IDLE) ++gIdle;
  return 0;
}

static int32_t Menu(uint32_t key, uint32_t, uint32_t, uint32_t) {
  if (key == kSave) {
    OSFileReply reply;
    if (OSGetSaveFileSimple(&reply, GR_TYPE_LIST_ALL_FILES, 0, "Salva", "demo") == 1) {
      ++gSaved;
      std::printf("menu: saved as %s\n", reply.spec.name);
    }
  }
  if (key == kQuit) APPQuit(gKeys == 1 && gWheel == 1 && gIdle > 0 && gSaved == 1 ? 0 : 1);
  return 0;
}

static int32_t Hook(int32_t selector, APPRecord *app) {
  std::printf("hook: selector %d\n", int(selector));
  switch (selector) {
  case APP_HOOK_SHOWN: {
    WPUInit(nullptr);
    const PLRect r = {20, 20, 320, 220};
    gDocument = WPUNewWindowSimple(&r, "Documento", WPU_FLAG_VISIBLE, 0, Document, 0, 0, nullptr);
    PLSetFocus(gDocument);
    app->menuBar = MNUNewMenuBar(1000, app->instance);
    static const unsigned char save[] = "\x07Salva/S";
    static const unsigned char quit[] = "\x04"
                                        "Esci";
    const MNUItemPair items[] = {{kSave, save}, {MNU_KEY_SEPARATOR, nullptr}, {kQuit, quit}, {MNU_LIST_END, nullptr}};
    MNUAddMenu(app->menuBar, "File", Menu, kFile, 0);
    MNUAppendItems(app->menuBar, 1, items);
    MNUBuildMenuBar(app->menuBar, app->frame);
    APPRebuildAccelerators();
    return 0;
  }
  case APP_HOOK_COMMAND: MNUDispatchCommand(app->menuBar, uint32_t(app->lastCommand)); return 0;
  case APP_HOOK_START:
  case APP_HOOK_MAY_QUIT: return 1;
  default: return 0;
  }
}

// One step of the session each time the loop finds nothing to do.
static void Script() {
  switch (gStep++) {
  case 0: PLInjectKey(PL_VK_DOWN, true); break;
  case 1:
    PLInjectKey(PL_VK_DOWN, false);
    PLKeySetDown(PL_VK_CONTROL, true); // held without a message of its own
    PLScriptDialog(PLDialogAnswer{PL_DIALOG_SAVE, 1, "C:\\demo", 1, 0});
    PLInjectKey('S', true);
    break;
  case 2:
    PLInjectKey('S', false);
    PLKeySetDown(PL_VK_CONTROL, false);
    PLInjectMouse(gDocument, PL_WM_MOUSEWHEEL, uintptr_t(uint16_t(-120)) << 16, 10, 10);
    break;
  case 3: PLClockAdvanceMs(50); break;
  default: {
    uint16_t command = 0;
    MNUFindItem(APPGetRecord()->menuBar, kQuit, &command);
    PLPostMessage(APPGetRecord()->frame, PL_WM_COMMAND, command, 0);
    break;
  }
  }
}

int main() {
  PLClockSetMs(5000);
  PLSetWaitHook(Script);
  APPSetHook(Hook);
  const int32_t code = APPMain(PLProgramInstance(), nullptr, "shell_demo.exe", PL_SW_SHOW);
  std::printf("keys %d, wheel %d, idle steps %d, saved %d: exit code %d\n", int(gKeys), int(gWheel), int(gIdle),
              int(gSaved), int(code));
  APPRecord *app = APPGetRecord();
  if (app->accelerators != nullptr) PLDestroyAcceleratorTable(app->accelerators);
  MNUDisposeMenuBar(app->menuBar);
  return code;
}
