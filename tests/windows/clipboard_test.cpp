#include "toolkit/windows/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/local_memory.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "platform/window_clipboard.h"
#include "tests/support/temp_drive.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/bitmaps.h"
#include "toolkit/windows/controls.h"
#include "toolkit/windows/gui.h"

namespace {

class Services : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    Empty();
    const PLWindowClass frame = {"TestStdWClass", nullptr};
    ASSERT_EQ(PLRegisterClass(&frame), 0);
    window_ = PLCreateWindowEx(0, "TestStdWClass", "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                               PLProgramInstance());
    ASSERT_NE(window_, nullptr);
    APPRecord *app = APPGetRecord();
    app->port.window = window_;
    app->port.dc = PLGetDC(window_);
    app->mdiClient = window_;
    app->instance = PLProgramInstance();
  }
  void TearDown() override {
    Empty();
    PLKeyReleaseAll();
    PLSetSleepHook(nullptr);
    PLSpecialFoldersReset();
    PLRegistryReset();
    PLSystemInfoReset();
    TempDrive::TearDown();
  }
  static void Empty() {
    PLFailAllocation(0);
    APPClearRecord();
    PLWindowSystemReset();
  }

  static std::string Bytes(MemHandle h) {
    std::string out(size_t(MMGetHandleSize(h)), '\0');
    if (!out.empty()) std::memcpy(&out[0], MMLockHandle(h), out.size());
    MMUnlockHandle(h);
    return out;
  }

  // The bytes the clipboard holds in a block format.
  static std::string Held(uint32_t format) {
    if (PLOpenClipboard(nullptr) == 0) return "(not open)";
    PLHandle block = reinterpret_cast<PLHandle>(PLGetClipboardData(format));
    std::string out;
    if (block != nullptr) {
      out.assign(static_cast<const char *>(PLHandleLock(block)), PLHandleSize(block));
      PLHandleUnlock(block);
    }
    PLCloseClipboard();
    return out;
  }

  PLWindow window_ = nullptr;
};

TEST_F(Services, TextGoesWithItsTerminatorAndComesBackWithout) {
  ASSERT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", 3, OS_SCRAP_EMPTY_FIRST), 1);
  EXPECT_EQ(Held(PL_CF_TEXT), std::string("abc\0", 4));
  MemHandle h = MMNewHandle(10);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, h), 3);
  EXPECT_EQ(Bytes(h), "abc");
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, nullptr), 3);

  // Another format number is a block of the bytes as they are.
  ASSERT_EQ(OSPutScrap(49000, "\x01\x00\x02", 3, 0), 1);
  EXPECT_EQ(Held(49000), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(OSGetScrap(49000, h), 3);
  EXPECT_EQ(Bytes(h), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(Held(PL_CF_TEXT), std::string("abc\0", 4)); // not emptied without flag 1
  MMDisposeHandle(h);
}

// Null data makes no block, whatever the format: the format is listed
// without data, and flag 1 still empties the clipboard first.
TEST_F(Services, NullDataListsTheFormatWithoutABlock) {
  ASSERT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", 3, 0), 1);
  MemHandle h = MMNewHandle(2);
  const size_t blocks = PLHandleLiveCount();
  const struct {
    uint32_t type, format;
  } kinds[] = {{49001, 49001}, {OS_SCRAP_PICT, PL_CF_BITMAP}, {OS_SCRAP_TEXT, PL_CF_TEXT}};
  for (const auto &k : kinds) {
    ASSERT_EQ(OSPutScrap(k.type, nullptr, 2, 0), 1) << k.type;
    EXPECT_TRUE(PLIsClipboardFormatAvailable(k.format)) << k.type;
    EXPECT_EQ(OSGetScrap(k.type, h), NV3_ERR_GEN_NO_FIELD) << k.type;
  }
  EXPECT_EQ(PLHandleLiveCount(), blocks - 1) << "no block made; the text's block went when null data replaced it";
  EXPECT_EQ(MMGetHandleSize(h), 2);
  ASSERT_EQ(OSPutScrap(49002, nullptr, 4, OS_SCRAP_EMPTY_FIRST), 1);
  EXPECT_FALSE(PLIsClipboardFormatAvailable(49001));
  EXPECT_TRUE(PLIsClipboardFormatAvailable(49002));
  PLClipboardRefuseOpens(1);
  EXPECT_EQ(OSPutScrap(49003, nullptr, 4, 0), 0);
  EXPECT_FALSE(PLIsClipboardFormatAvailable(49003));
  ASSERT_EQ(OSPutScrap(OS_SCRAP_TEXT, "z", 1, OS_SCRAP_EMPTY_FIRST), 1);
  EXPECT_FALSE(PLIsClipboardFormatAvailable(49000));
  MMDisposeHandle(h);
}

// A text block without a terminator ends with its block, and the caller's
// handle receives no more than the block holds.
TEST_F(Services, TextIsMeasuredWithinItsBlock) {
  PLHandle block = PLHandleNew(4, PL_MEM_GLOBAL);
  std::memcpy(PLHandleLock(block), "wxyz", 4);
  PLHandleUnlock(block);
  ASSERT_EQ(PLOpenClipboard(nullptr), 1);
  ASSERT_NE(PLSetClipboardData(PL_CF_TEXT, reinterpret_cast<uintptr_t>(block)), 0u);
  PLCloseClipboard();
  MemHandle h = MMNewHandle(0);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, h), 4);
  EXPECT_EQ(Bytes(h), "wxyz");
  MMDisposeHandle(h);
}

TEST_F(Services, FailuresOfPuttingAndGetting) {
  const size_t blocks = PLHandleLiveCount();
  EXPECT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", 0, 1), 0);
  EXPECT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", -1, 1), 0);
  PLClipboardRefuseOpens(1);
  EXPECT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", 3, 1), 0);
  EXPECT_EQ(PLHandleLiveCount(), blocks); // the block made for it is freed
  // A refused store frees its block and reports 0.
  PLClipboardRefuseStores(1);
  EXPECT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", 3, 1), 0);
  EXPECT_EQ(PLHandleLiveCount(), blocks);
  EXPECT_FALSE(PLIsClipboardFormatAvailable(PL_CF_TEXT));
  const int32_t objects = PLLiveObjects();
  PLClipboardRefuseStores(1);
  const uint8_t picture[92 + 8] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 32};
  EXPECT_EQ(OSPutScrap(OS_SCRAP_PICT, picture, sizeof picture, 1), 0);
  EXPECT_EQ(PLLiveObjects(), objects); // nor is the bitmap made for it kept
  // A picture whose header asks for more than it brings.
  EXPECT_EQ(OSPutScrap(OS_SCRAP_PICT, picture, sizeof picture - 5, 1), 0);
  PLFailAllocation(1);
  EXPECT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abc", 3, 1), 0);
  PLFailAllocation(0);

  // A format that is not there: 0, and the clipboard is not even opened.
  MemHandle h = MMNewHandle(2);
  const int32_t opens = PLClipboardOpens();
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, h), 0);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_PICT, h), 0);
  EXPECT_EQ(PLClipboardOpens(), opens);
  EXPECT_EQ(MMGetHandleSize(h), 2);
  // Listed without data: General 1.
  PLClipboardListEmpty(PL_CF_TEXT);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, h), NV3_ERR_GEN_NO_FIELD);
  // A clipboard that cannot be opened, or a handle that cannot grow: 0.
  ASSERT_EQ(OSPutScrap(OS_SCRAP_TEXT, "abcdef", 6, 1), 1);
  PLClipboardRefuseOpens(1);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, h), 0);
  PLFailAllocation(1);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_TEXT, h), 0);
  PLFailAllocation(0);
  EXPECT_EQ(MMGetHandleSize(h), 2);
  MMDisposeHandle(h);
}

// A picture goes on the clipboard as a device bitmap, never as a block
// under the bitmap format.
TEST_F(Services, PicturesGoAsDeviceBitmaps) {
  // 2 x 1 at 32 bits: a picture header, then one row of blue, green, red, 0.
  uint8_t picture[92 + 8] = {};
  const uint8_t head[] = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 8};
  std::memcpy(picture, head, sizeof head);
  picture[88] = 8;
  const uint8_t row[] = {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0};
  std::memcpy(picture + 92, row, sizeof row);
  ASSERT_EQ(OSPutScrap(OS_SCRAP_PICT, picture, sizeof picture, 1), 1);
  ASSERT_EQ(PLOpenClipboard(nullptr), 1);
  PLObject bitmap = reinterpret_cast<PLObject>(PLGetClipboardData(PL_CF_BITMAP));
  PLBitmap bm;
  ASSERT_EQ(PLGetObjectBitmap(bitmap, &bm), 1);
  EXPECT_EQ(bm.width, 2);
  EXPECT_EQ(bm.bitsPixel, 32);
  EXPECT_EQ(PLBitmapPixel(bitmap, 0, 0), 0x102030u);
  EXPECT_EQ(PLBitmapPixel(bitmap, 1, 0), 0x405060u);
  PLCloseClipboard();
  // Taken back without a handle: the size, and no block left over.
  const size_t blocks = PLHandleLiveCount();
  EXPECT_EQ(OSGetScrap(OS_SCRAP_PICT, nullptr), 100);
  EXPECT_EQ(PLHandleLiveCount(), blocks);
  MemHandle h = MMNewHandle(0);
  EXPECT_EQ(OSGetScrap(OS_SCRAP_PICT, h), 100);
  EXPECT_EQ(Bytes(h), std::string(reinterpret_cast<char *>(picture), sizeof picture));
  MMDisposeHandle(h);
}

TEST_F(Services, InstallsTheFontsOfTheResourceFolder) {
  PLSetUserName("u");
  ASSERT_EQ(PLMakeSpecialFolders(), 0);
  // No Fonts folder yet: nothing added, no error.
  Folder("Program Files/Common Files/Nv3Res");
  EXPECT_EQ(OSInstallFonts(), 0);
  EXPECT_EQ(PLFontResourceCount(), 0);

  static int32_t fontChanges = 0;
  fontChanges = 0;
  const PLWindowClassEx listening = {"Listening", nullptr,
                                     [](PLWindow, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
                                       if (message == PL_WM_FONTCHANGE) ++fontChanges;
                                       return 0;
                                     },
                                     0};
  ASSERT_EQ(PLRegisterClassEx(&listening), 0);
  ASSERT_NE(PLCreateWindowEx(0, "Listening", "", PL_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr), nullptr);
  Folder("Program Files/Common Files/Nv3Res/Fonts/sub");
  Put("Program Files/Common Files/Nv3Res/Fonts/a.ttf", std::string("\x00\x01\x00\x00rest", 8));
  Put("Program Files/Common Files/Nv3Res/Fonts/b.fon", "MZ....");
  Put("Program Files/Common Files/Nv3Res/Fonts/notes.txt", "not a font");
  EXPECT_EQ(OSInstallFonts(), 0);
  ASSERT_EQ(PLFontResourceCount(), 2);
  EXPECT_EQ(PLFontResourcePath(0), "C:\\Program Files\\Common Files\\Nv3Res\\Fonts\\a.ttf");
  EXPECT_EQ(PLFontResourcePath(1), "C:\\Program Files\\Common Files\\Nv3Res\\Fonts\\b.fon");
  EXPECT_EQ(fontChanges, 1);
}

TEST_F(Services, PendingInputByMask) {
  EXPECT_EQ(OSEventPending(1 | 2 | 4 | 8), 1); // the visible window's paint
  PLValidateRect(window_, nullptr);
  const struct {
    uint32_t message;
    int32_t matching; // the mask bit that finds it
  } cases[] = {
      {PL_WM_LBUTTONDOWN, OS_PENDING_MOUSE_DOWN},
      {PL_WM_KEYDOWN, OS_PENDING_KEY},
      {PL_WM_CHAR, OS_PENDING_KEY},
      {0x0108, OS_PENDING_KEY},
      {PL_WM_ACTIVATE, OS_PENDING_ACTIVATE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(OSEventPending(15), 0);
    ASSERT_EQ(PLPostMessage(window_, c.message, 0, 0), 1);
    EXPECT_EQ(OSEventPending(15 & ~c.matching), 0);
    EXPECT_EQ(OSEventPending(c.matching), 1);
    EXPECT_EQ(PLPendingMessages(), 1); // looked at, not taken
    PLMessage m;
    PLPeekMessage(&m, nullptr, 0, 0, true);
  }
  PLPostMessage(window_, PL_WM_LBUTTONUP, 0, 0);
  PLPostMessage(window_, 0x0109, 0, 0);
  EXPECT_EQ(OSEventPending(15), 0);
  PLInvalidateRect(window_, nullptr, false);
  EXPECT_EQ(OSEventPending(OS_PENDING_PAINT), 1);
}

TEST_F(Services, MouseButtonAndFlashing) {
  EXPECT_EQ(OSMouseButtonDown(), 0);
  PLKeySetDown(PL_VK_LBUTTON, true);
  EXPECT_EQ(OSMouseButtonDown(), 1);
  EXPECT_EQ(APPGetRecord()->leftButtonDown, 1);
  PLKeySetDown(PL_VK_LBUTTON, false);
  EXPECT_EQ(OSMouseButtonDown(), 0);
  EXPECT_EQ(APPGetRecord()->leftButtonDown, 0);

  static std::string seen;
  static PLWindow button = nullptr;
  seen.clear();
  button =
      PLCreateWindowEx(0, PL_BUTTON_CLASS, "OK", PL_WS_CHILD | PL_WS_VISIBLE, 0, 0, 40, 20, window_, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  // While it sleeps the button shows pushed.
  PLSetSleepHook([](uint32_t ms) {
    seen += std::to_string(ms) + ":" + std::to_string(PLSendMessage(button, PL_BM_GETSTATE, 0, 0));
  });
  EXPECT_EQ(OSFlashButton(button), 0);
  EXPECT_EQ(seen, "100:4");
  EXPECT_EQ(PLButtonStates(button), "10");
  EXPECT_EQ(PLSendMessage(button, PL_BM_GETSTATE, 0, 0), 0);
}

// The picture control draws the module's bitmaps and icons into the
// control's rect with the port switched to the control's context and back.
TEST_F(Services, PictureControlDrawsModuleImages) {
  // Bitmaps 1, 5 and 6 of 1 x 1 at 24 bits in three colours, icon 6 of 2 x 1.
  auto dib = [](int32_t width, std::string row) {
    std::string out(40, '\0');
    out[0] = 40, out[4] = char(width), out[8] = 1, out[12] = 1, out[14] = 24;
    row.resize(4 * ((size_t(width) * 3 + 3) / 4), '\0');
    return out + row;
  };
  const std::string one = dib(1, std::string("\x00\x00\xFF", 3)), five = dib(1, std::string("\x00\xFF\x00", 3)),
                    six = dib(1, std::string("\xFF\x00\x00", 3));
  const std::string icon = dib(2, std::string("\x11\x22\x33\x44\x55\x66", 6));
  PLAddModuleResource("BITMAP", "#1", one.data(), uint32_t(one.size()));
  PLAddModuleResource("BITMAP", "#5", five.data(), uint32_t(five.size()));
  PLAddModuleResource("BITMAP", "#6", six.data(), uint32_t(six.size()));
  PLAddModuleResource("ICON", "#6", icon.data(), uint32_t(icon.size()));
  GUIInitialize(GUI_CONTROL_PROCS);
  GUIControlProc proc = GUIGetControlProc(31);
  ASSERT_EQ(proc, &WPUPictControlProc);

  PLDC portDC = APPGetRecord()->port.dc;
  PLDC dc = PLGetDC(window_);
  const struct {
    int32_t kind;
    int32_t part;
    int32_t picture;
    PLColorRef first, second; // the rect's first two pixels
  } cases[] = {
      {1, 0, 4, 0x0000FF, 0xFFFFFF}, // bitmap 1, the resource id
      {2, 0, 4, 0x00FF00, 0xFFFFFF}, // kind 2: bitmap 4 + 1
      {1, 1, 6, 0xFF0000, 0xFFFFFF}, // bitmap 6, the picture id
      {1, 2, 6, 0x112233, 0x445566}, // icon 6 at the rect's top-left
      {3, 0, 4, 0xFFFFFF, 0xFFFFFF}, // other kinds draw nothing
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(i);
    const PLRect rect = {int32_t(i) * 10, 5, int32_t(i) * 10 + 4, 9};
    WPUControlItem item = {c.kind, nullptr, dc, rect};
    EXPECT_EQ(proc(window_, &item, c.part, 1, c.picture), 0);
    EXPECT_EQ(PLSurfacePixel(window_, rect.left, 5), c.first);
    EXPECT_EQ(PLSurfacePixel(window_, rect.left + 1, 5), c.second);
    EXPECT_EQ(APPGetRecord()->port.dc, portDC);
    EXPECT_EQ(APPGetRecord()->port.window, window_);
  }
  EXPECT_EQ(PLLiveObjects(), 0); // every bitmap freed after drawing

  // A disabled window gets the rect greyed: on black, the grey's white dots show.
  PLEnableWindow(window_, false);
  const PLRect rect = {50, 20, 58, 28};
  PLPatBlt(dc, 50, 20, 8, 8, PL_BLACKNESS);
  WPUControlItem item = {1, nullptr, dc, rect};
  EXPECT_EQ(proc(window_, &item, 0, 99, 0), 0); // no such bitmap: only the grey
  int32_t dark = 0;
  for (int32_t y = 20; y < 28; ++y)
    for (int32_t x = 50; x < 58; ++x)
      dark += PLSurfacePixel(window_, x, y) == 0;
  EXPECT_GT(dark, 0);
  EXPECT_LT(dark, 64);
  PLReleaseDC(window_, dc);
  GUIShutdown(GUI_CONTROL_PROCS);
}

} // namespace
