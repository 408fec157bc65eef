// System services that need the window layer: the clipboard, private fonts, pending input and the mouse button.

#include "toolkit/windows/clipboard.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/local_memory.h"
#include "platform/window_clipboard.h"
#include "platform/window_drawing.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/special_folders.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/bitmaps.h"

static constexpr uint32_t kFlashMs = 100;
static constexpr int32_t kPathRoom = 512;

static uint32_t FormatOf(uint32_t type) {
  return type == OS_SCRAP_TEXT ? PL_CF_TEXT : type == OS_SCRAP_PICT ? PL_CF_BITMAP : type;
}

ErrorCode OSInstallFonts() {
  char folder[kPathRoom];
  const ErrorCode found = FAGetResourceFolder(folder, kPathRoom - 8);
  if (found != 0) return found;
  std::strcat(folder, "Fonts\\");
  FAFileSpec spec;
  if (FAMakeSpec(&spec, folder, 1) != 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFolderScan scan;
  if (FAOpenFolderScan(&scan, &spec, nullptr) != 0) return 0;
  int32_t added = 0;
  FAFileSpec item;
  while (FANextFolderItem(&scan, &item) == 0) {
    if (scan.state & FA_SCAN_FOLDER) continue;
    char path[kPathRoom];
    if (FASpecToPath(&item, path, kPathRoom, 0) < 0) continue;
    if (PLAddFontResource(path) > 0) ++added;
  }
  FACloseFolderScan(&scan);
  if (added > 0) PLSendMessage(PL_HWND_BROADCAST, PL_WM_FONTCHANGE, 0, 0);
  return 0;
}

int32_t OSPutScrap(uint32_t type, const void *data, int32_t length, int32_t flags) {
  if (length < 1) return 0;
  const uint32_t format = FormatOf(type);
  // Without data there is nothing to copy, so no block is made: the format is
  // announced with no data behind it (OSGetScrap then reports it as listed
  // without data), rather than as zero bytes nobody put there.
  uintptr_t item = 0;
  if (data != nullptr && format == PL_CF_BITMAP) {
    item = reinterpret_cast<uintptr_t>(GRBitmapFromPict(data, length));
    if (item == 0) return 0;
  } else if (data != nullptr) {
    const size_t size = size_t(length) + (format == PL_CF_TEXT ? 1 : 0);
    PLHandle block = PLHandleNew(size, PL_MEM_GLOBAL | PL_MEM_ZERO);
    if (block == nullptr) return 0;
    std::memcpy(PLHandleLock(block), data, size_t(length));
    PLHandleUnlock(block);
    item = reinterpret_cast<uintptr_t>(block);
  }
  const bool opened = PLOpenClipboard(APPGetRecord()->mdiClient) != 0;
  if (opened && (flags & OS_SCRAP_EMPTY_FIRST)) PLEmptyClipboard();
  const bool stored = opened && (PLSetClipboardData(format, item) != 0 || item == 0);
  if (opened) PLCloseClipboard();
  if (!stored) {
    // The clipboard did not take it: it is still ours to free.
    if (item == 0)
      ;
    else if (format == PL_CF_BITMAP)
      PLDeleteObject(reinterpret_cast<PLObject>(item));
    else
      PLHandleFree(reinterpret_cast<PLHandle>(item));
    return 0;
  }
  return 1;
}

// Copies `count` bytes of the block into the caller's handle. 0, or General
// 2 when it cannot be resized.
static ErrorCode CopyOut(MemHandle handle, const void *from, int32_t count) {
  if (MMSetHandleSize(handle, count) != 0) return NV3_ERR_GEN_NO_MEMORY;
  if (count > 0) {
    std::memcpy(MMLockHandle(handle), from, size_t(count));
    MMUnlockHandle(handle);
  }
  return 0;
}

ErrorCode OSGetScrap(uint32_t type, MemHandle handle) {
  const uint32_t format = FormatOf(type);
  if (!PLIsClipboardFormatAvailable(format)) return 0;
  if (PLOpenClipboard(APPGetRecord()->mdiClient) == 0) return 0;
  const uintptr_t item = PLGetClipboardData(format);
  ErrorCode result = 0;
  if (item == 0) {
    result = NV3_ERR_GEN_NO_FIELD;
  } else if (format == PL_CF_BITMAP) {
    MemHandle picture = GRBitmapToPictHandle(handle, reinterpret_cast<PLObject>(item));
    result = picture != nullptr ? MMGetHandleSize(picture) : 0;
    if (picture != nullptr && handle == nullptr) MMDisposeHandle(picture);
  } else {
    PLHandle block = reinterpret_cast<PLHandle>(item);
    const size_t size = PLHandleSize(block);
    const char *bytes = static_cast<const char *>(PLHandleLock(block));
    // A text ends at its zero, or at its block's end when it has none.
    const int32_t length = int32_t(format == PL_CF_TEXT ? strnlen(bytes, size) : size);
    if (handle != nullptr && CopyOut(handle, bytes, length) != 0)
      result = 0;
    else
      result = length;
    PLHandleUnlock(block);
  }
  PLCloseClipboard();
  return result;
}

int32_t OSEventPending(int32_t mask) {
  PLMessage message;
  if ((mask & OS_PENDING_MOUSE_DOWN) &&
      PLPeekMessage(&message, nullptr, PL_WM_LBUTTONDOWN, PL_WM_LBUTTONDOWN, false) != 0)
    return 1;
  if ((mask & OS_PENDING_KEY) && PLPeekMessage(&message, nullptr, 256, 264, false) != 0) return 1;
  if ((mask & OS_PENDING_ACTIVATE) && PLPeekMessage(&message, nullptr, PL_WM_ACTIVATE, PL_WM_ACTIVATE, false) != 0)
    return 1;
  if ((mask & OS_PENDING_PAINT) && PLPeekMessage(&message, nullptr, PL_WM_PAINT, PL_WM_PAINT, false) != 0) return 1;
  return 0;
}

int32_t OSMouseButtonDown() {
  const int32_t down = PLGetAsyncKeyState(PL_VK_LBUTTON) < 0 ? 1 : 0;
  APPGetRecord()->leftButtonDown = uint16_t(down);
  return down;
}

intptr_t OSFlashButton(PLWindow button) {
  PLSendMessage(button, PL_BM_SETSTATE, 1, 0);
  PLSleep(kFlashMs);
  return PLSendMessage(button, PL_BM_SETSTATE, 0, 0);
}
