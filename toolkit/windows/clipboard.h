// Services of the operating system that need the window layer: the clipboard
// for text and pictures, the toolkit's private fonts installed from its
// resource folder, and checks for pending input and the mouse button.
//
// Clipboard types are four-character codes with the first character in the
// highest byte: 'TEXT' is text, 'PICT' a picture (a picture handle's bytes,
// bitmaps.h); any other value is taken as the system's format number. What
// is put on the clipboard belongs to it; what is taken off is copied into
// the caller's handle.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/memory.h"

constexpr uint32_t OS_SCRAP_TEXT = 0x54455854; // 'TEXT'
constexpr uint32_t OS_SCRAP_PICT = 0x50494354; // 'PICT'

enum : int32_t { OS_SCRAP_EMPTY_FIRST = 1 }; // OSPutScrap: empty the clipboard first

// Input kinds of OSEventPending's mask.
enum : int32_t {
  OS_PENDING_MOUSE_DOWN = 1, // the left button pressed
  OS_PENDING_KEY = 2,        // any keyboard message
  OS_PENDING_PAINT = 4,
  OS_PENDING_ACTIVATE = 8,
};

// Adds every file of "Fonts\" below the resource folder as a private font;
// files that are no fonts, and folders, are skipped. When one was added the
// top-level windows are told the fonts changed. 0; the resource folder's
// error; General 4 when the folder's path does not fit a file spec. A
// missing Fonts folder adds nothing: 0.
ErrorCode OSInstallFonts();

// Puts `length` bytes of `data` on the clipboard as `type`, owned by the
// MDI client window: text with a terminating zero after them, a picture as
// a device bitmap made from its bytes, another format as a block of the
// bytes. Null data makes no block: the format is listed without data. Flag
// OS_SCRAP_EMPTY_FIRST empties the clipboard first. 1 done; 0 for a length below 1,
// a picture whose header does not match its bytes, when memory fails, the
// clipboard cannot be opened or refuses the data (what was made for it is
// then freed).
int32_t OSPutScrap(uint32_t type, const void *data, int32_t length, int32_t flags);

// The length of the clipboard's data of `type`, copied into `handle` when
// it is not null: text without its terminator (measured within its block),
// a picture as a picture handle (bitmaps.h; the handle's size), another
// format as its block. 0 when the format is not there (the clipboard is not
// opened then), the clipboard cannot be opened or the caller's handle cannot
// be resized; General 1 when the format is listed but gives no data.
ErrorCode OSGetScrap(uint32_t type, MemHandle handle);

// 1 when a message of a kind the mask names waits for this thread (looked
// at, not removed), else 0.
int32_t OSEventPending(int32_t mask);

// 1 when the left mouse button is down now, else 0; also kept in the
// application record's button word.
int32_t OSMouseButtonDown();

// Shows the push button pressed for 100 ms, then released: what the release
// answered.
intptr_t OSFlashButton(PLWindow button);
