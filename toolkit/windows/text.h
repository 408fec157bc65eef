// Fonts of the window layer, described the Mac way: a row of the font-name
// map (gui.h), style bits and a size, turned into fonts selected into the
// current drawing port (the application record's port).
//
// The error alert selects its font through GRSetTextFont and puts the
// earlier one back with GRRestoreTextFont. Text drawing and measuring, point
// sizes on printers and fitting texts into widths join this package later.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

// Style bits of a font spec.
enum : uint8_t {
  GR_STYLE_BOLD = 1,
  GR_STYLE_ITALIC = 2,
  GR_STYLE_UNDERLINE = 4,
};

constexpr uint8_t GR_KEEP_FACE = 255;  // row: keep the current face
constexpr uint8_t GR_KEEP_STYLE = 255; // style: keep the current one
constexpr int16_t GR_KEEP_SIZE = -1;   // size: keep the current one

struct GRFontSpec {
  uint8_t row;   // a font-map row, or GR_KEEP_FACE
  uint8_t style; // GR_STYLE_* bits, or GR_KEEP_STYLE
  int16_t size;  // pixels; GR_KEEP_SIZE; 0 with a bitmap face: its cell height
};
static_assert(sizeof(GRFontSpec) == 4, "a font spec is 4 bytes");

// What GRSetTextFont keeps for GRRestoreTextFont.
struct GRFontSave {
  PLObject previous; // the font selected before (null without a port)
  PLObject created;
};

// Makes a font from the font spec, starting from the port's current font for
// what the spec keeps (a null spec keeps everything), and selects it into
// the port when there is one. A row the map does not have reads row 0; while
// the map is not up a face from a row stays empty (the system's choice).
// Style: italic from bit 2, underline from bit 4, no strike-out, weight 700
// with bit 1 and 400 without. Size: kept as the magnitude of the current
// height; 0 takes a bitmap face's cell height; the font is asked for by its
// character height. The new font, which the caller disposes of with
// GRDisposeFont; null when the system refuses it.
PLObject GRCreateFont(const GRFontSpec *spec);

// Deletes the font; when it is the port's font, the stock system font is
// selected first so that the port never holds a deleted font.
void GRDisposeFont(PLObject font);

// Keeps the port's font in *save and selects a new one made from spec.
void GRSetTextFont(GRFontSave *save, const GRFontSpec *spec);
// Selects the kept font again and disposes of the one GRSetTextFont made.
void GRRestoreTextFont(GRFontSave *save);
