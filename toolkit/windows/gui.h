// The window layer's start-up and its process-wide tables: the map from
// Macintosh font names to Windows face names, the control drawing procedures
// and (cursors.h) the cursor table.
//
// GUIInitialize builds the parts its flag bits ask for and GUIShutdown tears
// them down; the layer keeps a word of the parts that are up. Nothing is
// usable before GUIInitialize. The tables are process-wide and unguarded:
// callers use them from one thread.
//
// The font-name map lets code written with Mac names ("geneva") draw with a
// Windows face ("MS Sans Serif"). It holds 40 rows, of which the first 32 are
// built in and the rest stay empty; every search runs over all 40, and names
// compare over their whole text without regard to case. Outside the map's
// lifetime the searches find nothing.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"

// Flag bits of GUIInitialize and GUIShutdown, and of the word of the parts
// that are up. Bit 2 has no meaning.
enum GUIInitFlags : int32_t {
  GUI_FONT_MAP = 1,
  GUI_CONTROL_PROCS = 4,
  GUI_CURSORS = 8,
};

constexpr int32_t GR_FONT_MAP_ROWS = 40;
constexpr int32_t GR_MAC_NAME_SIZE = 16; // a Mac name and its NUL
constexpr int32_t GR_FACE_SIZE = 32;     // a face name and its NUL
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

// ---- Font-name map

// The first row (0..39) whose Mac name is `name`, without regard to case;
// -1 when none is, when the name is null or when the map is not up. An empty
// name finds the first empty row (32).
int32_t GRFindFontMapByMacName(const char *name);
// The same over the Windows face names.
int32_t GRFindFontMapByFace(const char *face);

// Copies the row's face name into face (GR_FACE_SIZE bytes; may be null) and
// its cell height into *cellHeight (the pixel height of a bitmap face, 0 for
// a scalable one; may be null). A row outside 0..39 reads row 0. 1; 0 with
// nothing copied when the map is not up.
int32_t GRGetFontMapEntry(int32_t row, char *face, int32_t *cellHeight);

// Empties out (GR_MAC_NAME_SIZE bytes; may be null), then copies the row's
// Mac name into it. 1; 0 for a row outside 0..39 or when the map is not up.
int32_t GRGetFontMapMacName(int32_t row, char *out);

// ---- Control drawing procedures

// A control's drawing procedure, called with the window, the control, the
// part to draw and two resource numbers.
typedef int32_t (*GUIControlProc)(PLWindow window, void *control, int32_t part, int32_t resourceId, int32_t pictureId);

// Stores the procedure (null empties the slot). 0; General 3 for a slot
// outside 0..31.
ErrorCode GUISetControlProc(int32_t slot, GUIControlProc proc);
// The slot's procedure; null for an empty slot or one outside 0..31.
GUIControlProc GUIGetControlProc(int32_t slot);
