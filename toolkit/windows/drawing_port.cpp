// The drawing port: the window and context every drawing routine draws into, the Mac-style pen and primitives.

#include "toolkit/windows/drawing_port.h"

#include <algorithm>
#include <cmath>

#include "toolkit/foundation/memory.h"
#include "toolkit/windows/app_record.h"

namespace {

// GRPatterns: the five built-in 8x8 one-bit patterns, each 8 rows of 16 bits
// whose low byte is the row (the pattern bitmap's rows are 16 bits wide).
struct GRPatterns {
  uint16_t rows[GR_PATTERN_COUNT][8];
};

// GRTransferModes: the raster mode of each transfer mode; 8 to 15 repeat 0 to 7.
struct GRTransferModes {
  int32_t rop2[16];
};

// GRColorTable: the 32 indexed colours.
struct GRColorTable {
  PLColorRef colors[GR_COLOR_TABLE_SIZE];
};

} // namespace

// Their rows are written as byte pairs, each pair one 16-bit row (the row's
// byte, then 0) as the grey below is: 1 is 0x88, 0x22 alternating, 2 is
// 0x55, 0xAA and 3 is 0x77, 0xDD. Read as a row per byte they would put a
// blank row between every two, and the grey line (pattern 2) would come out
// solid on its odd rows.
static const GRPatterns kPatterns = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22},
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
    {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
}};
// The grey of disabled controls: rows 0xAA and 0x55 alternating, each in the
// low byte of a 16-bit row, as the built-in patterns keep theirs.
static const uint16_t kGreyPattern[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};

static const GRTransferModes kTransferModes = {{
    PL_R2_COPYPEN, PL_R2_MERGEPEN, PL_R2_XORPEN, PL_R2_MASKPEN, PL_R2_NOTCOPYPEN, PL_R2_NOTMERGEPEN, PL_R2_NOTXORPEN,
    PL_R2_NOTMASKPEN, //
    PL_R2_COPYPEN, PL_R2_MERGEPEN, PL_R2_XORPEN, PL_R2_MASKPEN, PL_R2_NOTCOPYPEN, PL_R2_NOTMERGEPEN, PL_R2_NOTXORPEN,
    PL_R2_NOTMASKPEN, //
}};

static const PLColorRef kGreyLevels[GR_GREY_LEVELS] = {0x000000, 0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF};

static const GRColorTable kColorTable = {{
    0x000000, 0x00FFFF, 0x8000FF, 0x0000FF, 0xFFFF00, 0x00FF00, 0xFF0000, 0xFFFFFF, //
    0x404040, 0x808080, 0xC0C0C0, 0xABABAB, 0xC8D0D4, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, //
    0x000000, 0x008080, 0x800080, 0x000080, 0x808000, 0x008000, 0x800000, 0xFFFFFF, //
    0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
}};

static int32_t gFontCounter = 0;
static int32_t gDCCounter = 0;
static int32_t gSaveDCCounter = 0;
static int32_t gPenCounter = 0;

static PLDC PortDC() { return APPGetRecord()->port.dc; }

// ---- The port

ErrorCode GRGetPort(GRPortSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const APPRecord *app = APPGetRecord();
  save->window = app->port.window;
  save->dc = app->port.dc;
  return 0;
}

ErrorCode GRSetPortWindowDC(PLWindow window, PLDC dc) {
  APPRecord *app = APPGetRecord();
  app->port.window = window;
  if (dc != nullptr) app->port.dc = dc;
  return 0;
}

ErrorCode GRSetPort(const GRPortSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  APPRecord *app = APPGetRecord();
  app->port.window = save->window;
  app->port.dc = save->dc;
  return 0;
}

// A context of the window with its state saved, both counted.
static PLDC OpenContext(PLWindow window) {
  PLDC dc = PLGetDC(window);
  ++gDCCounter;
  PLSaveDC(dc);
  ++gSaveDCCounter;
  return dc;
}

ErrorCode GRSetPortWindow(PLWindow window, GRPortSave *save) {
  APPRecord *app = APPGetRecord();
  if (save != nullptr) {
    GRGetPort(save);
    save->owned = 0;
    if (window == app->port.window) return 0;
    app->port.window = window;
    app->port.dc = OpenContext(window);
    save->owned = 1;
    return 0;
  }
  PLPoint origin = {0, 0};
  if (app->port.dc != nullptr) PLGetWindowOrgEx(app->port.dc, &origin);
  app->port.window = window;
  app->port.dc = OpenContext(window);
  PLSetWindowOrgEx(app->port.dc, origin.x, origin.y, nullptr);
  return 0;
}

ErrorCode GRRestorePort(const GRPortSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!save->owned) return 0;
  APPRecord *app = APPGetRecord();
  PLRestoreDC(app->port.dc, -1);
  --gSaveDCCounter;
  PLReleaseDC(app->port.window, app->port.dc);
  --gDCCounter;
  return GRSetPort(save);
}

ErrorCode GRSavePort(GRPortSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRGetPort(save);
  ++gSaveDCCounter;
  return PLSaveDC(PortDC());
}

// ---- The drawing state

ErrorCode GRSavePenState(GRPenSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  save->pen = PLGetCurrentObject(dc, PL_OBJ_PEN);
  save->brush = PLGetCurrentObject(dc, PL_OBJ_BRUSH);
  save->back = PLGetBkColor(dc);
  save->rop2 = PLGetROP2(dc);
  return 0;
}

ErrorCode GRRestorePenState(const GRPenSave *save) {
  if (save == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  if (save->pen != nullptr) PLSelectObject(dc, save->pen);
  if (save->brush != nullptr) PLSelectObject(dc, save->brush);
  PLSetBkColor(dc, save->back);
  return PLSetROP2(dc, save->rop2);
}

ErrorCode GRGetCurrentObject(PLObject *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLGetCurrentObject(PortDC(), PL_OBJ_FONT);
  return 0;
}

ErrorCode GRSelectObject(const PLObject *object) {
  if (object == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLSelectObject(PortDC(), *object);
  return 0;
}

int32_t GRGetColorCaps() { return 0xC000; }

int32_t GRGetPenWidth(PLObject pen) {
  if (pen == nullptr) pen = PLGetCurrentObject(PortDC(), PL_OBJ_PEN);
  int32_t style = 0, width = 0;
  if (PLGetObjectPen(pen, &style, &width, nullptr) == 0) return 0;
  if (style & PL_PS_GEOMETRIC) return width;
  return width == 0 ? 1 : width;
}

// ---- Pens

const uint16_t *GRGetPattern(uintptr_t id) {
  if (id < GR_PATTERN_COUNT) return kPatterns.rows[id];
  return reinterpret_cast<const uint16_t *>(id);
}

const uint16_t *GRGetGreyPattern() { return kGreyPattern; }

int32_t GRTransferMode(int32_t n) { return n >= 0 && n < 16 ? kTransferModes.rop2[n] : 0; }

int32_t GRSetDrawMode(int32_t mode) { return PLSetROP2(PortDC(), kTransferModes.rop2[mode & 15]); }

// An 8x8 one-bit bitmap of the rows' low bytes. The bitmap's rows are 16
// bits wide, so each row byte is followed by a pad byte.
static PLObject PatternBitmap(const uint16_t *rows) {
  uint8_t bits[16] = {};
  for (int32_t y = 0; y < 8; ++y)
    bits[2 * y] = uint8_t(rows[y] & 0xFF);
  return PLCreateBitmap(8, 8, 1, bits);
}

ErrorCode GRSetPenBrush(GRPenState *state, int32_t flags, const GRPenSpec *spec) {
  if (state == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  APPRecord *app = APPGetRecord();
  PLDC dc = app->port.dc;
  int32_t width = 1;
  PLLogBrush brush = {PL_BS_SOLID, 0x000000, 0};
  // What the state held goes only once its successors are selected: a
  // selected object cannot be deleted, and would be lost.
  PLObject oldPen = nullptr, oldBrush = nullptr;
  if (flags & GR_PEN_FROM_BLACK) {
  } else if (flags & GR_PEN_FROM_PORT) {
    width = GRGetPenWidth(nullptr);
    PLGetObjectBrush(PLGetCurrentObject(dc, PL_OBJ_BRUSH), &brush);
  } else if (flags & GR_PEN_FROM_STATE) {
    if (spec == nullptr) return 0;
    width = GRGetPenWidth(state->pen);
    PLGetObjectBrush(state->brush, &brush);
    oldPen = state->pen;
    oldBrush = state->brush;
  }
  state->pen = nullptr;
  state->brush = nullptr;
  if (!(flags & GR_PEN_FROM_STATE)) state->pattern = nullptr;
  if (spec != nullptr) {
    if (flags & GR_PEN_WIDTH) width = spec->width;
    if (flags & (GR_PEN_PATTERN_ID | GR_PEN_PATTERN_ROWS)) {
      const uint16_t *rows = (flags & GR_PEN_PATTERN_ROWS) ? reinterpret_cast<const uint16_t *>(spec->pattern)
                                                           : GRGetPattern(spec->pattern);
      if (state->pattern != nullptr) PLDeleteObject(state->pattern);
      state->pattern = rows != nullptr ? PatternBitmap(rows) : nullptr;
      brush.style = PL_BS_PATTERN;
      brush.hatch = reinterpret_cast<uintptr_t>(state->pattern);
    }
    if (flags & GR_PEN_COLOR) brush.color = spec->color;
    if (flags & GR_PEN_MODE) state->rop2 = GRSetDrawMode(spec->mode);
  }
  state->pen = PLExtCreatePen(PL_PS_GEOMETRIC | PL_PS_JOIN_MITER | PL_PS_ENDCAP_FLAT | PL_PS_SOLID, width, &brush);
  state->brush = PLCreateBrushIndirect(&brush);
  if (state->pen != nullptr) {
    PLSelectObject(dc, state->pen);
    app->port.pen = state->pen;
  }
  if (state->brush != nullptr) {
    PLSelectObject(dc, state->brush);
    app->port.brush = state->brush;
  }
  if (oldPen != nullptr) PLDeleteObject(oldPen);
  if (oldBrush != nullptr) PLDeleteObject(oldBrush);
  // A set made from the state's own replaces it: counting it as one more
  // would show a leak where there is none.
  if (oldPen != nullptr || oldBrush != nullptr) --gPenCounter;
  ++gPenCounter;
  return 1;
}

ErrorCode GRDeletePenBrush(GRPenState *state) {
  if (state == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PortDC();
  if (state->pen != nullptr && PLGetCurrentObject(dc, PL_OBJ_PEN) == state->pen)
    PLSelectObject(dc, PLGetStockObject(PL_BLACK_PEN));
  if (state->brush != nullptr && PLGetCurrentObject(dc, PL_OBJ_BRUSH) == state->brush)
    PLSelectObject(dc, PLGetStockObject(PL_BLACK_BRUSH));
  APPRecord *app = APPGetRecord();
  if (app->port.pen == state->pen) app->port.pen = nullptr;
  if (app->port.brush == state->brush) app->port.brush = nullptr;
  for (PLObject *object : {&state->pen, &state->brush, &state->pattern}) {
    if (*object != nullptr) PLDeleteObject(*object);
    *object = nullptr;
  }
  --gPenCounter;
  return 0;
}

ErrorCode GRPenBegin(GRPenBlock *block, int32_t flags, const GRPenSpec *spec) {
  if (block == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRSavePenState(&block->save);
  block->state = GRPenState{};
  return GRSetPenBrush(&block->state, flags, spec);
}

ErrorCode GRPenEnd(GRPenBlock *block) {
  if (block == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRDeletePenBrush(&block->state);
  return GRRestorePenState(&block->save);
}

// ---- Colours

template <int32_t N> static ErrorCode TableColor(const PLColorRef (&table)[N], int32_t n, PLColorRef *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < 0 || n >= N) return NV3_ERR_GEN_BAD_INDEX;
  *out = table[n];
  return 0;
}

ErrorCode GRGetGreyColor(int32_t n, PLColorRef *out) { return TableColor(kGreyLevels, n, out); }

ErrorCode GRGetIndexedColor(int32_t n, PLColorRef *out) { return TableColor(kColorTable.colors, n, out); }

ErrorCode GRGetNearestIndexedColor(int32_t n, PLColorRef *out) {
  // Every surface of the model holds 32-bit colours: the nearest is the colour.
  return TableColor(kColorTable.colors, n, out);
}

ErrorCode GRGetBackColor(PLColorRef *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLGetBkColor(PortDC());
  return 0;
}

ErrorCode GRSetBackColor(const PLColorRef *colour) {
  if (colour == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLSetBkColor(PortDC(), *colour);
  return 0;
}

ErrorCode GRGetForeColor(PLColorRef *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLGetTextColor(PortDC());
  return 0;
}

ErrorCode GRSetForeColor(const PLColorRef *colour) {
  if (colour == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLSetTextColor(PortDC(), *colour);
  return 0;
}

ErrorCode GRSwapBackColor(const PLColorRef *next, PLColorRef *old) {
  if (old != nullptr) GRGetBackColor(old);
  if (next != nullptr) GRSetBackColor(next);
  return 0;
}

ErrorCode GRSetWindowBackColor(PLWindow window, const PLColorRef *colour) {
  if (colour == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  MemHandle info = static_cast<MemHandle>(PLGetProp(window, WPU_EXTRAINFO_PROP));
  if (info != nullptr) {
    *static_cast<int32_t *>(MMLockHandle(info)) = int32_t(*colour);
    MMUnlockHandle(info);
  }
  return GRSetBackColor(colour);
}

ErrorCode GRSetWindowDCBackColor(PLWindow window, const PLColorRef *colour) {
  if (colour == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = PLGetDC(window);
  if (dc == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLSetBkColor(dc, *colour);
  PLReleaseDC(window, dc);
  return 0;
}

// ---- Primitives

static ErrorCode FrameTemporary(PLObject region) {
  const int32_t thickness = GRGetPenWidth(nullptr);
  PLDC dc = PortDC();
  PLFrameRgn(dc, region, PLGetCurrentObject(dc, PL_OBJ_BRUSH), thickness, thickness);
  PLDeleteObject(region);
  return 0;
}

ErrorCode GRFrameRect(const PLRect *rect) {
  if (rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FrameTemporary(PLCreateRectRgn(rect->left, rect->top, rect->right, rect->bottom));
}

// A rect region with corners cut along ellipses of the corner size, built
// row by row.
static PLObject RoundRectRegion(const PLRect &r, int32_t cornerWidth, int32_t cornerHeight) {
  PLObject region = PLCreateRectRgn(0, 0, 0, 0);
  const int32_t width = r.right - r.left, height = r.bottom - r.top;
  const int32_t a = std::min(std::max(cornerWidth, 0), width) / 2, b = std::min(std::max(cornerHeight, 0), height) / 2;
  for (int32_t y = 0; y < height; ++y) {
    int32_t inset = 0;
    const int32_t fromEdge = std::min(y, height - 1 - y); // rows from the nearer edge
    if (a > 0 && b > 0 && fromEdge < b) {
      // How far the ellipse's edge lies inside at this row's centre.
      const double dy = double(b) - (fromEdge + 0.5);
      const double t = 1.0 - (dy * dy) / (double(b) * b);
      inset = int32_t(double(a) - double(a) * std::sqrt(t > 0 ? t : 0) + 0.5);
    }
    PLObject row = PLCreateRectRgn(r.left + inset, r.top + y, r.right - inset, r.top + y + 1);
    PLCombineRgn(region, region, row, PL_RGN_OR);
    PLDeleteObject(row);
  }
  return region;
}

ErrorCode GRFrameRoundRect(const PLRect *rect, int32_t cornerWidth, int32_t cornerHeight) {
  if (rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FrameTemporary(RoundRectRegion(*rect, cornerWidth, cornerHeight));
}

ErrorCode GRFrameRgn(PLObject region) {
  if (region == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t thickness = GRGetPenWidth(nullptr);
  PLDC dc = PortDC();
  PLFrameRgn(dc, region, PLGetCurrentObject(dc, PL_OBJ_BRUSH), thickness, thickness);
  return 0;
}

// Fills a rect (when not null) or a region with a solid pen set of the colour.
static ErrorCode FillColor(const PLRect *rect, PLObject region, PLColorRef colour) {
  GRPenBlock block;
  const GRPenSpec spec = {1, 0, 0, colour};
  GRPenBegin(&block, GR_PEN_FROM_BLACK | GR_PEN_COLOR, &spec);
  PLDC dc = PortDC();
  if (rect != nullptr)
    PLFillRect(dc, rect, block.state.brush);
  else
    PLFillRgn(dc, region, block.state.brush);
  GRPenEnd(&block);
  return 0;
}

ErrorCode GRFillRectColor(const PLRect *rect, const PLColorRef *colour) {
  if (rect == nullptr || colour == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FillColor(rect, nullptr, *colour);
}

ErrorCode GRFillRgnColor(PLObject region, const PLColorRef *colour) {
  if (region == nullptr || colour == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FillColor(nullptr, region, *colour);
}

ErrorCode GREraseRect(const PLRect *rect) {
  if (rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLObject brush = PLCreateSolidBrush(PLGetBkColor(PortDC()));
  PLFillRect(PortDC(), rect, brush);
  PLDeleteObject(brush);
  return 0;
}

ErrorCode GREraseRgn(PLObject region) {
  if (region == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLObject brush = PLCreateSolidBrush(PLGetBkColor(PortDC()));
  PLFillRgn(PortDC(), region, brush);
  PLDeleteObject(brush);
  return 0;
}

ErrorCode GRFillRectPattern(const PLRect *rect, const uint16_t *rows) {
  if (rect == nullptr || rows == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  GRPenSave save;
  GRSavePenState(&save);
  PLObject bitmap = PatternBitmap(rows);
  PLObject brush = PLCreatePatternBrush(bitmap);
  PLFillRect(PortDC(), rect, brush);
  PLDeleteObject(brush);
  PLDeleteObject(bitmap);
  GRRestorePenState(&save);
  return 0;
}

// Greys a region with the grey pattern merged in. A fill copies its brush
// whatever the raster mode, so the brush is selected and the region painted,
// which honours the mode. The drawing state is put back afterwards.
static ErrorCode Grey(PLObject region) {
  PLDC dc = PortDC();
  GRPenSave save;
  GRSavePenState(&save);
  PLObject bitmap = PatternBitmap(kGreyPattern);
  PLObject brush = PLCreatePatternBrush(bitmap);
  PLSelectObject(dc, brush);
  PLSetROP2(dc, PL_R2_MERGEPEN);
  PLPaintRgn(dc, region);
  GRRestorePenState(&save);
  PLDeleteObject(brush);
  PLDeleteObject(bitmap);
  return 0;
}

ErrorCode GRFillGrey(const PLRect *rect) {
  if (rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLObject region = PLCreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
  Grey(region);
  PLDeleteObject(region);
  return 0;
}

ErrorCode GRFillGreyRgn(PLObject region) {
  if (region == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return Grey(region);
}

// Sets the dots of a sloping line: every pixel whose coordinate sum is odd.
static void GRLinePointProc(int32_t x, int32_t y, void *dc) {
  if ((x + y) & 1) PLSetPixel(static_cast<PLDC>(dc), x, y, 0x000000);
}

ErrorCode GRDrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 != x2 && y1 != y2) return PLLineDDA(x1, y1, x2, y2, GRLinePointProc, PortDC());
  PLRect rect = {x1, y1, x2, y2};
  if (x1 == x2) rect.right = x1 + 1;
  if (y1 == y2) rect.bottom = y1 + 1;
  GRPenBlock block;
  const GRPenSpec grey = {0, 0, 2, 0};
  GRPenBegin(&block, GR_PEN_FROM_PORT | GR_PEN_PATTERN_ID, &grey);
  GRFrameRect(&rect);
  return GRPenEnd(&block);
}

ErrorCode GRMoveBy(int32_t dx, int32_t dy) {
  PLPoint at = {0, 0};
  GRGetPenPosition(&at);
  PLMoveToEx(PortDC(), at.x + dx, at.y + dy, nullptr);
  return 0;
}

ErrorCode GRGetPenPosition(PLPoint *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLPoint{0, 0};
  PLMoveToEx(PortDC(), 0, 0, out);
  PLMoveToEx(PortDC(), out->x, out->y, nullptr);
  return 0;
}

ErrorCode GRGetOrigin(PLPoint *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = PLPoint{0, 0};
  PLGetWindowOrgEx(PortDC(), out);
  return 0;
}

// ---- Debug counters

int32_t GRGetFontCounter() { return gFontCounter; }
int32_t GRGetDCCounter() { return gDCCounter; }
int32_t GRGetSaveDCCounter() { return gSaveDCCounter; }
int32_t GRGetPenCounter() { return gPenCounter; }
int32_t GRSetFontCounter(int32_t n) { return gFontCounter = n; }
int32_t GRSetDCCounter(int32_t n) { return gDCCounter = n; }
int32_t GRSetSaveDCCounter(int32_t n) { return gSaveDCCounter = n; }
int32_t GRSetPenCounter(int32_t n) { return gPenCounter = n; }
