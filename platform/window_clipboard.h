// The clipboard of the window model.
//
// One clipboard for the process. Data handed to it belong to it: text and
// other formats are movable global blocks (platform/local_memory.h),
// PL_CF_BITMAP a bitmap; emptying frees them.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

enum : uint32_t { PL_CF_TEXT = 1, PL_CF_BITMAP = 2 };
// 1; 0 when it is open already or a test makes it refuse.
int32_t PLOpenClipboard(PLWindow owner);
// 1; 0 when it is not open.
int32_t PLCloseClipboard();
// 1; 0 when it is not open.
int32_t PLEmptyClipboard();
// Hands the data over (replacing what the format held): the data; 0 when the
// clipboard is not open, the data is unknown, or a test makes it refuse (the
// data then stay the caller's). Null data lists the format without data, as
// an owner that renders it on demand does, and answers 0.
uintptr_t PLSetClipboardData(uint32_t format, uintptr_t data);
// The format's data, still the clipboard's; 0 when it is not open or the
// format is not there.
uintptr_t PLGetClipboardData(uint32_t format);
// Whether the format is there (the clipboard need not be open).
bool PLIsClipboardFormatAvailable(uint32_t format);
// Test control: lists the format without data (what another program's
// delayed rendering that fails looks like).
void PLClipboardListEmpty(uint32_t format);
// Test control: the next n opens (or stores) fail; opens counted since the reset.
void PLClipboardRefuseOpens(int32_t n);
void PLClipboardRefuseStores(int32_t n);
int32_t PLClipboardOpens();
