// Fonts of the window layer, described the Mac way: a row of the font-name
// map (font_map.h), style bits and a size, turned into fonts selected into the
// current drawing port (the application record's port).
//
// The error alert selects its font through GRSetTextFont and puts the
// earlier one back with GRRestoreTextFont. On top of the fonts: boxes of
// text with word wrap, single lines at the pen position with Mac-style
// alignment, formatted text, single characters, metrics, and fitting a text
// into a width by tightening its spacing or choosing a smaller size.
//
// Text lengths: GR_PASCAL_TEXT (-1) reads a Pascal string (the first byte is
// the length), GR_C_TEXT (-2) a NUL-terminated one; any other negative
// length is an empty text.
//
// Point-size mode (off at start): while on, sizes on a device that is not a
// raster display (a printer) are points, scaled by its vertical resolution.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"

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

enum : int32_t { GR_PASCAL_TEXT = -1, GR_C_TEXT = -2 };

// The spec of the port's font: the map row of its face (255 when the map has
// none), style bits from italic, underline and a weight above 400, and its
// LOGFONT height as it is (negative for a character height). 0; General 4
// for null.
ErrorCode GRGetTextFontSpec(GRFontSpec *out);
// Point-size mode: the flag before.
int32_t GRSetPointSizeMode(int32_t on);

// GRDrawTextBox flags.
enum : int32_t {
  GR_BOX_RIGHT = 1,
  GR_BOX_CENTRE = 2,
  GR_BOX_NO_ERASE = 8,
  GR_BOX_NO_WRAP = 16,
  GR_BOX_MASKED = 32, // draw the masking character instead of each character
};
// Draws the text into the rect with its left edge one pixel in, erasing the
// rect with the background colour first unless GR_BOX_NO_ERASE. A masked
// text never shows its characters. 0; General 4 for a null rect or text.
ErrorCode GRDrawTextBox(const char *text, int32_t length, const PLRect *rect, int32_t flags);
// The text's width in the port's font; *rect (may be null) becomes 0, 0,
// width, height.
int32_t GRTextWidth(const char *text, int32_t length, PLRect *rect);

// GRDrawText flags: flags & 3 is 1 right, 2 centre, else left.
enum : int32_t {
  GR_TEXT_RIGHT = 1,
  GR_TEXT_CENTRE = 2,
  GR_TEXT_TOP = 128,
  GR_TEXT_BOTTOM = 0x100, // unless GR_TEXT_TOP; neither: the baseline
  GR_TEXT_WIDTH = 0x200,  // answer the width
};
// Draws at the pen position and moves it, over a transparent background;
// alignment and background mode put back. 0, or the width with
// GR_TEXT_WIDTH.
int32_t GRDrawText(const char *text, int32_t length, int32_t flags);
// Formats (at most 511 characters) and draws with GRDrawText: the length
// formatted; General 4 for a null format.
int32_t GRDrawFormattedText(int32_t flags, const char *format, ...);
// Draws one character at the pen position and moves it. 0.
ErrorCode GRDrawChar(char character);
// The character's width; -1 when it cannot be read.
int32_t GRCharWidth(char character);
// Ascent, descent, maximum character width, leading (internal plus
// external) and line height into out[0..4]: 1; 0 when no metrics could be
// read (out untouched).
int32_t GRGetFontMetrics(int32_t out[5]);

// What GRFitText changed, for GRUnfitText.
struct GRTextFit {
  GRFontSave font;
  int32_t state;   // 0 nothing, 1 spacing tightened, 2 a smaller font selected
  int32_t spacing; // the character extra before
  uintptr_t value; // the caller's
};
// Makes the text fit the rect's width: tighter spacing when a squeeze of at
// most a quarter of an 'A' does it, else a smaller size. The new state: 0
// (nothing changed: it fits already, it is empty, or no size below helps),
// 1 or 2. General 4 for a null record or rect.
int32_t GRFitText(GRTextFit *fit, const char *text, int32_t length, const PLRect *rect, uintptr_t value);
// Undoes what GRFitText changed; the state becomes 0. 0.
ErrorCode GRUnfitText(GRTextFit *fit);
