// The map from Macintosh font names to Windows face names, so that code
// written with Mac names ("geneva") draws with a Windows face ("MS Sans
// Serif"). It holds 40 rows, of which the first 32 are built in and the rest
// stay empty; every search runs over all 40, and names compare over their
// whole text without regard to case. The window layer's start-up
// (GUIInitialize with GUI_FONT_MAP, gui.h) makes it and GUIShutdown frees it;
// outside the map's lifetime the searches find nothing. Process-wide and
// unguarded: callers use it from one thread.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

constexpr int32_t GR_FONT_MAP_ROWS = 40;
constexpr int32_t GR_MAC_NAME_SIZE = 16; // a Mac name and its NUL
constexpr int32_t GR_FACE_SIZE = 32;     // a face name and its NUL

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

// For the window layer's start-up (gui.cpp) only: makes the map, or keeps
// the one that is up, and fills it with the built-in rows. 0; General 2 when
// no block can be had for it (the map stays down).
ErrorCode GRFontMapMake();
// For the window layer's start-up only: frees the map; the searches find
// nothing afterwards. Harmless when the map is down.
void GRFontMapFree();
