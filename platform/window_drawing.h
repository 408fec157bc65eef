// Drawing in the window model: device contexts, drawing objects, painting, regions and texts.
//
// Device contexts with a save stack draw into 32-bit surfaces (one per
// window's client area, one per memory bitmap, one for the screen) with
// fonts, pens, brushes, bitmaps and regions. Regions are pixman's. Pixels
// hold colour values as the platform writes them (0x00BBGGRR). A new window's
// surface is white, a new bitmap black. Painting hands out a context clipped
// to a window's update region; texts are drawn in a synthetic font and
// recorded for tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window_system.h"

typedef struct PLDCRecord *PLDC;         // a device context
typedef struct PLObjectRecord *PLObject; // a drawing object: a font, pen, brush, bitmap, region or palette

// ---- Device contexts and drawing objects

// Gets a device context for drawing into the window, or into the screen for
// a null window, with the stock system font selected. Null with 1400 for an
// unknown window. Each is given back with PLReleaseDC. A window whose class
// has PL_CS_OWNDC hands out its own context, as it was left, every time.
PLDC PLGetDC(PLWindow window);
// 0; 6 for a device context that is not out. An own context stays.
int32_t PLReleaseDC(PLWindow window, PLDC dc);

enum PLObjectKind : int32_t {
  PL_OBJ_FONT = 6,
};

// The stock objects, never deleted.
enum : int32_t {
  PL_SYSTEM_FONT = 13,
};
PLObject PLGetStockObject(int32_t which);

constexpr int32_t PL_FACE_SIZE = 32; // a face name and its NUL

// A font's description, the way a font is asked for.
struct PLLogFont {
  int32_t height; // negative: a character height, positive: a cell height, 0: the system's choice
  int32_t width;
  int32_t escapement;
  int32_t orientation;
  int32_t weight; // 400 normal, 700 bold, 0 the system's choice
  uint8_t italic;
  uint8_t underline;
  uint8_t strikeOut;
  uint8_t charSet;
  uint8_t outPrecision;
  uint8_t clipPrecision;
  uint8_t quality;
  uint8_t pitchAndFamily;
  char face[PL_FACE_SIZE];
};

// Makes a font of the description. A face text that is not terminated within
// its field is cut there. The new font, or null with 87 for a null description.
PLObject PLCreateFontIndirect(const PLLogFont *font);
// Selects the object into the device context: the object of its kind that
// was selected before, or null with 6 (unknown context or object).
PLObject PLSelectObject(PLDC dc, PLObject object);
// The object of the kind selected now; null for an unknown context.
PLObject PLGetCurrentObject(PLDC dc, int32_t kind);
// 0 and *out = the font's description; 6 for what is not a live font.
int32_t PLGetObjectFont(PLObject font, PLLogFont *out);
// Deletes a drawing object. 0; 6 for an unknown object; 5 while it is
// selected into a device context (it stays). A stock object stays: 0.
int32_t PLDeleteObject(PLObject object);
// Drawing objects made and not yet deleted (stock objects not counted).
int32_t PLLiveObjects();

// ---- Painting

struct PLPaintStruct {
  PLDC dc;
  int32_t erase;
  PLRect paint; // the update region's bounds
};
// Adds the rectangle (null: the whole client area) to the update region. 1;
// 0 for an unknown window.
int32_t PLInvalidateRect(PLWindow window, const PLRect *rect, bool erase);
int32_t PLInvalidateRgn(PLWindow window, PLObject region, bool erase);
int32_t PLValidateRect(PLWindow window, const PLRect *rect);
// Takes the region (client co-ordinates) out of the update region. 1; 0 for
// an unknown window or region.
int32_t PLValidateRgn(PLWindow window, PLObject region);
// Copies the update region into `region` (client co-ordinates): its kind (PL_NULLREGION,
// PL_SIMPLEREGION, PL_COMPLEXREGION) ; 0 for an unknown window or region.
int32_t PLGetUpdateRgn(PLWindow window, PLObject region, bool erase);
// Starts painting: a device context clipped to the update region, which is
// emptied (a window's own context when it has one; its clip to the update
// region lasts until PLEndPaint). Null for an unknown window.
PLDC PLBeginPaint(PLWindow window, PLPaintStruct *paint);
int32_t PLEndPaint(PLWindow window, const PLPaintStruct *paint);

// ---- Device contexts, surfaces and drawing

enum : int32_t {
  PL_OBJ_PEN = 1,
  PL_OBJ_BRUSH = 2,
  PL_OBJ_BITMAP = 7,
  PL_OBJ_REGION = 8,
};
// Stock objects beside the system font.
enum : int32_t {
  PL_WHITE_BRUSH = 0,
  PL_BLACK_BRUSH = 4,
  PL_NULL_BRUSH = 5,
  PL_WHITE_PEN = 6,
  PL_BLACK_PEN = 7,
  PL_NULL_PEN = 8,
};

// A memory device context: it draws into the bitmap selected into it (a 1x1
// one at first). Deleted with PLDeleteDC.
PLDC PLCreateCompatibleDC(PLDC dc);
int32_t PLDeleteDC(PLDC dc);
// A bitmap of 32-bit pixels, cleared to black; or of 1-bit pixels from rows
// of whole 16-bit words (bits 1: white, 0: black). Null with 87 for a size
// outside 1..4096 or another depth.
PLObject PLCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const void *bits);
PLObject PLCreateCompatibleBitmap(PLDC dc, int32_t width, int32_t height);

enum : int32_t { PL_PS_SOLID = 0, PL_PS_NULL = 5 };
PLObject PLCreatePen(int32_t style, int32_t width, PLColorRef color);
enum : uint32_t { PL_BS_SOLID = 0, PL_BS_NULL = 1, PL_BS_PATTERN = 3 };
struct PLLogBrush {
  uint32_t style;
  PLColorRef color;
  uintptr_t hatch; // for a pattern: the bitmap
};
// A pattern brush repeats the bitmap's top left 8x8 pixels; a 1-bit pattern
// draws its 0 pixels in the text colour and its 1 pixels in the background
// colour. Null with 87 for an unknown bitmap or style.
PLObject PLCreateBrushIndirect(const PLLogBrush *brush);
PLObject PLCreateSolidBrush(PLColorRef color);
PLObject PLCreatePatternBrush(PLObject bitmap);
// 1 and *out for a live brush; 0 otherwise.
int32_t PLGetObjectBrush(PLObject brush, PLLogBrush *out);
// The pen's width and style; 0 for what is not a pen.
int32_t PLGetObjectPen(PLObject pen, int32_t *style, int32_t *width, PLColorRef *color);
// Style bits of an extended pen. A geometric pen keeps its width as given (a
// cosmetic one counts 0 as 1) and takes the brush's colour for its lines.
enum : int32_t { PL_PS_ENDCAP_FLAT = 0x200, PL_PS_JOIN_MITER = 0x2000, PL_PS_GEOMETRIC = 0x10000 };
// The new pen; null with 87 for a null brush, a negative width or a line
// style other than solid.
PLObject PLExtCreatePen(int32_t style, int32_t width, const PLLogBrush *brush);
// Walks the points of the line from (x1, y1) towards (x2, y2), the end point
// left out, calling `each` with every one in turn. 1.
typedef void (*PLLineDDAProc)(int32_t x, int32_t y, void *data);
int32_t PLLineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PLLineDDAProc each, void *data);

// The 16 raster operations of pen and destination.
enum : int32_t {
  PL_R2_BLACK = 1,
  PL_R2_NOTMERGEPEN = 2,
  PL_R2_MASKNOTPEN = 3,
  PL_R2_NOTCOPYPEN = 4,
  PL_R2_MASKPENNOT = 5,
  PL_R2_NOT = 6,
  PL_R2_XORPEN = 7,
  PL_R2_NOTMASKPEN = 8,
  PL_R2_MASKPEN = 9,
  PL_R2_NOTXORPEN = 10,
  PL_R2_NOP = 11,
  PL_R2_MERGENOTPEN = 12,
  PL_R2_COPYPEN = 13,
  PL_R2_MERGEPENNOT = 14,
  PL_R2_MERGEPEN = 15,
  PL_R2_WHITE = 16,
};
// The mode before; 0 with 87 for a mode outside 1..16 or an unknown context.
int32_t PLSetROP2(PLDC dc, int32_t mode);
int32_t PLGetROP2(PLDC dc);
// Colours: the one before; PL_CLR_INVALID for an unknown context.
constexpr PLColorRef PL_CLR_INVALID = 0xFFFFFFFFu;
PLColorRef PLSetBkColor(PLDC dc, PLColorRef color);
PLColorRef PLGetBkColor(PLDC dc);
PLColorRef PLSetTextColor(PLDC dc, PLColorRef color);
PLColorRef PLGetTextColor(PLDC dc);

// Origins: logical point (x, y) draws at device point (x - windowX, y -
// windowY); a pattern's pixel (0, 0) lies at the brush origin, in device
// co-ordinates. 1 with *before (may be null); 0 for an unknown context.
int32_t PLSetWindowOrgEx(PLDC dc, int32_t x, int32_t y, PLPoint *before);
int32_t PLGetWindowOrgEx(PLDC dc, PLPoint *out);
int32_t PLSetBrushOrgEx(PLDC dc, int32_t x, int32_t y, PLPoint *before);

// Saves the drawing state (objects, colours, mode, origins, clip, position)
// on the context's stack: the new depth, 0 for an unknown context. Restore
// takes a depth (1..) or a count back (-1 the last); 1, 0 when there is no
// such state.
int32_t PLSaveDC(PLDC dc);
int32_t PLRestoreDC(PLDC dc, int32_t which);

// Regions (pixman's region algebra).
enum : int32_t { PL_ERROR_REGION = 0, PL_NULLREGION = 1, PL_SIMPLEREGION = 2, PL_COMPLEXREGION = 3 };
enum : int32_t { PL_RGN_AND = 1, PL_RGN_OR = 2, PL_RGN_XOR = 3, PL_RGN_DIFF = 4, PL_RGN_COPY = 5 };
PLObject PLCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t PLSetRectRgn(PLObject region, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Sets `dest` to a op b (b unused for copy): the kind of the result.
int32_t PLCombineRgn(PLObject dest, PLObject a, PLObject b, int32_t mode);
int32_t PLOffsetRgn(PLObject region, int32_t dx, int32_t dy);
int32_t PLGetRgnBox(PLObject region, PLRect *box);
bool PLPtInRegion(PLObject region, int32_t x, int32_t y);
bool PLEqualRgn(PLObject a, PLObject b);

// Clip region in device co-ordinates: a copy is kept (null: no clip). The kind
// of the resulting clip area; PL_ERROR_REGION for an unknown context.
int32_t PLSelectClipRgn(PLDC dc, PLObject region);
// Copies the clip region into `region`: 1, 0 when there is none, -1 on error.
int32_t PLGetClipRgn(PLDC dc, PLObject region);
// The bounds of what can be drawn, in logical co-ordinates: the kind.
int32_t PLGetClipBox(PLDC dc, PLRect *box);

// Drawing in logical co-ordinates, inside the surface, the clip region and
// (while painting) the update region. Fills copy the brush and leave the
// context's raster operation aside, as the platform's do; painting a region
// uses the brush selected in the context under its raster operation; frames
// are a brush border one pixel wide (or width x height for a region) under
// the raster operation; lines use the pen and leave out their last pixel.
// Results: 1 drawn (perhaps nothing visible), 0 for an unknown context or
// object.
int32_t PLFillRect(PLDC dc, const PLRect *rect, PLObject brush);
int32_t PLFrameRect(PLDC dc, const PLRect *rect, PLObject brush);
int32_t PLFillRgn(PLDC dc, PLObject region, PLObject brush);
int32_t PLPaintRgn(PLDC dc, PLObject region);
int32_t PLFrameRgn(PLDC dc, PLObject region, PLObject brush, int32_t width, int32_t height);
int32_t PLMoveToEx(PLDC dc, int32_t x, int32_t y, PLPoint *before);
int32_t PLLineTo(PLDC dc, int32_t x, int32_t y);
// The colour set; PL_CLR_INVALID outside the drawable area.
PLColorRef PLSetPixel(PLDC dc, int32_t x, int32_t y, PLColorRef color);
// The pixel; PL_CLR_INVALID outside the surface or the clip area.
PLColorRef PLGetPixel(PLDC dc, int32_t x, int32_t y);

// Device capabilities by their platform numbers.
enum : int32_t {
  PL_HORZRES = 8,
  PL_VERTRES = 10,
  PL_BITSPIXEL = 12,
  PL_PLANES = 14,
  PL_NUMCOLORS = 24,
  PL_RASTERCAPS = 38,
  PL_LOGPIXELSX = 88,
  PL_LOGPIXELSY = 90,
};
int32_t PLGetDeviceCaps(PLDC dc, int32_t index);

// ---- System bitmaps and copying

// The system's own bitmaps by number. PL_OBM_SIZE, the size box, is 16 x 16:
// light grey (0xC0C0C0) with dark grey (0x808080) ridges where x + y is 15,
// 19, 23 or 27 (running across the bottom-right half).
enum : int32_t { PL_OBM_SIZE = 32766 };
// A new bitmap of the system's, owned by the caller; null with 87 for a
// number the model does not have.
PLObject PLLoadSystemBitmap(int32_t id);
// Copies width x height pixels from the source context at (sx, sy) to the
// destination at (x, y), both logical, inside the destination's drawable
// area. 1; 0 for an unknown context.
int32_t PLBitBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t sx, int32_t sy);

// ---- Text and the synthetic font
//
// Fonts are synthetic, so that what a test sees never depends on the fonts a
// machine has. A font's character height c is minus a negative LOGFONT
// height, 4/5 of a positive (cell) height, or 16 for height 0 (the stock
// system font has c = 16). From it: internal leading c / 4, the cell height
// c + c / 4, descent c / 4, ascent the rest (c), no external leading. A
// printer context scales nothing: heights are device pixels. Every character
// is max(1, c / 2) pixels wide, one more when bold (weight above 400); a
// text is as wide as its characters plus the context's character extra after
// each. A drawn character other than a space paints its whole cell in the
// text colour (opaque mode paints the cells of spaces in the background
// colour); every text output is recorded as a run for tests.
enum : int32_t {
  PL_TECHNOLOGY = 2,
  PL_DT_RASDISPLAY = 1,
  PL_DT_RASPRINTER = 2,
};
enum : uint32_t {
  PL_TA_UPDATECP = 1,
  PL_TA_RIGHT = 2,
  PL_TA_CENTER = 6,
  PL_TA_BOTTOM = 8,
  PL_TA_BASELINE = 24,
};
enum : int32_t { PL_TRANSPARENT = 1, PL_OPAQUE = 2 };
enum : uint32_t {
  PL_DT_CENTER = 1,
  PL_DT_RIGHT = 2,
  PL_DT_WORDBREAK = 0x10,
  PL_DT_NOPREFIX = 0x800,
};
struct PLTextMetric {
  int32_t height; // the cell: ascent + descent
  int32_t ascent;
  int32_t descent;
  int32_t internalLeading;
  int32_t externalLeading;
  int32_t aveCharWidth;
  int32_t maxCharWidth;
};
// The metrics of the font selected. 1; 0 for an unknown context.
int32_t PLGetTextMetrics(PLDC dc, PLTextMetric *out);
// The size of the first `count` bytes in the selected font. 1; 0 for an
// unknown context or a negative count.
int32_t PLGetTextExtentPoint(PLDC dc, const char *text, int32_t count, PLPoint *size);
// The width of one character. 1; 0 for an unknown context.
int32_t PLGetCharWidth(PLDC dc, uint8_t character, int32_t *width);
// The extra space after each character: the value before (0x80000000 for an
// unknown context).
int32_t PLSetTextCharacterExtra(PLDC dc, int32_t extra);
int32_t PLGetTextCharacterExtra(PLDC dc);
// Alignment (PL_TA_*) and background mode: the value before, 0 for an
// unknown context.
uint32_t PLSetTextAlign(PLDC dc, uint32_t align);
uint32_t PLGetTextAlign(PLDC dc);
int32_t PLSetBkMode(PLDC dc, int32_t mode);
int32_t PLGetBkMode(PLDC dc);
// Draws the text at the point, or at the current position (which then moves
// past it) with PL_TA_UPDATECP, aligned by the context. 1; 0 for an unknown
// context.
int32_t PLTextOut(PLDC dc, int32_t x, int32_t y, const char *text, int32_t count);
// Draws the text into the rect, broken into lines at spaces that fit the
// width with PL_DT_WORDBREAK, each line aligned (left, PL_DT_CENTER,
// PL_DT_RIGHT): the height drawn; 0 for an unknown context.
int32_t PLDrawText(PLDC dc, const char *text, int32_t count, const PLRect *rect, uint32_t format);
// A context for the printer: 300 pixels to the inch, PL_DT_RASPRINTER, an
// 850 x 1100 surface. Deleted with PLDeleteDC.
PLDC PLCreatePrinterDC();

// Test control: the texts drawn since the last reset or clear, with where
// (the top-left of the run, logical), the font and the colour.
struct PLTextRun {
  PLDC dc;
  int32_t x, y;
  std::string text;
  PLLogFont font;
  PLColorRef color;
  int32_t extra; // the character extra in force
};
int32_t PLTextRunCount();
bool PLGetTextRun(int32_t index, PLTextRun *out);
void PLClearTextRuns();

// Test control: a copy of a window's client surface pixel (device
// co-ordinates), PL_CLR_INVALID outside it.
PLColorRef PLSurfacePixel(PLWindow window, int32_t x, int32_t y);
// The same for a bitmap.
PLColorRef PLBitmapPixel(PLObject bitmap, int32_t x, int32_t y);

// ---- Private fonts

// Adds the fonts of a font file (a Windows path): the number added, 0 when
// the file cannot be read or does not begin like a font file (a TrueType or
// OpenType header, or "MZ"). Fonts added are counted for tests.
int32_t PLAddFontResource(const char *path);
int32_t PLFontResourceCount();
std::string PLFontResourcePath(int32_t index);
