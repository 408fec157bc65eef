// The window layer's start-up and its process-wide tables: the map from
// Macintosh font names to Windows face names, the control drawing procedures
// and (cursors.h) the cursor table.
//
// GUIInitialize builds the parts its flag bits ask for and GUIShutdown tears
// them down; the layer keeps a word of the parts that are up. Nothing is
// usable before GUIInitialize. The tables are process-wide and unguarded:
// callers use them from one thread.
//
// The font-name map is its own package (font_map.h), which this header
// brings in; the start-up makes and frees it.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/windows/font_map.h"

// Flag bits of GUIInitialize and GUIShutdown, and of the word of the parts
// that are up. Bit 2 has no meaning.
enum GUIInitFlags : int32_t {
  GUI_FONT_MAP = 1,
  GUI_CONTROL_PROCS = 4,
  GUI_CURSORS = 8,
};

constexpr int32_t GUI_CONTROL_SLOTS = 32;

// Sets up the parts of `flags`. The cursor table is emptied on every call,
// whatever the flags, except for the cursors the layer owns, which stay in
// their slots (cursors.h says why, and what bit 8 then fills). Bit 1 makes and
// fills the font-name map (filled again in place when it is up already); bit
// 4 empties the control procedures and puts the picture control's procedure
// into slot 31. Each part set up joins the layer's word. 1; General 2 when
// the font-name map cannot be had (the other parts are set up all the same).
int32_t GUIInitialize(int32_t flags);

// Tears down the parts of `flags`: bit 1 frees the font-name map, bit 4
// empties the control procedures, bit 8 disposes of every cursor slot (the
// cursors the layer owns are destroyed). Each part leaves the word. 1.
int32_t GUIShutdown(int32_t flags);

// The GUI_* bits of the parts that are up now.
int32_t GUIPartsUp();

// ---- Control drawing procedures

// A control's drawing procedure, called with the window, the control, the
// part to draw and two resource numbers.
typedef int32_t (*GUIControlProc)(PLWindow window, void *control, int32_t part, int32_t resourceId, int32_t pictureId);

// Stores the procedure (null empties the slot). 0; General 3 for a slot
// outside 0..31.
ErrorCode GUISetControlProc(int32_t slot, GUIControlProc proc);
// The slot's procedure; null for an empty slot or one outside 0..31.
GUIControlProc GUIGetControlProc(int32_t slot);
