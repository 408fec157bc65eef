// The window model's drawing: device contexts, drawing objects, painting, regions and recorded texts.

#include "platform/window_drawing.h"

#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/local_file.h"
#include "platform/module_end.h"
#include "platform/window_images.h"
#include "platform/window_model_private.h"

using namespace windowmodel;

// Because this key sits in the stock map, PLGetStockObject(-1) answers the default 1x1 bitmap.
static constexpr int32_t kStockBitmap = -1; // no stock number of the platform

namespace {

// What only drawing keeps beside the model.
struct DrawingState {
  // Filled by MakeStockObjects and read by NewContext and PLGetStockObject.
  std::map<int32_t, uintptr_t> stock; // by stock number
  // Also the flag that the stock objects exist: MakeStockObjects does nothing while it is nonzero.
  uintptr_t systemFont = 0;
  // The screen surface, sized by SurfaceOf on first use.
  Surface screen;
  // Every painted text run in order, kept until PLClearTextRuns; runs are recorded even when
  // nothing could be drawn.
  std::vector<PLTextRun> runs;
  // Paths in the order accepted; the same path added twice appears twice.
  std::vector<std::string> fonts; // font files added
};

} // namespace

// Guarded by the model's lock.
static DrawingState &Drawing() {
  static DrawingState *state = PLModuleRecord(new DrawingState); // outlives every static destructor
  return *state;
}

// ---- Device contexts and drawing objects

static uintptr_t AddStock(Model &m, int32_t which, Object o) {
  // The stock mark makes PLDeleteObject answer success without erasing the object, and keeps
  // PLLiveObjects from counting it.
  o.stock = true;
  const uintptr_t h = NewHandle(m);
  m.objects[h] = o;
  Drawing().stock[which] = h;
  return h;
}

static void MakeStockObjects(Model &m) {
  // systemFont is set before anything else, so one call creates the set. ForgetDrawing zeroes it,
  // and the next call makes a new set.
  if (Drawing().systemFont != 0) return;
  Object system;
  system.kind = PL_OBJ_FONT;
  // With SizeOf this gives c = 16*4/5 = 12 and a width of 12/2 + 1 = 7, since weight 700 counts as
  // bold.
  system.font.height = 16;
  system.font.weight = 700;
  std::strcpy(system.font.face, "System");
  Drawing().systemFont = AddStock(m, PL_SYSTEM_FONT, system);
  // Colour 0 is black. Brushes take the style as a brush style, pens as a pen style with width 1.
  const struct {
    int32_t which;
    int32_t kind;
    uint32_t style;
    PLColorRef color;
  } table[] = {
      {PL_WHITE_BRUSH, PL_OBJ_BRUSH, PL_BS_SOLID, kWhite}, {PL_BLACK_BRUSH, PL_OBJ_BRUSH, PL_BS_SOLID, 0},
      {PL_NULL_BRUSH, PL_OBJ_BRUSH, PL_BS_NULL, 0},        {PL_WHITE_PEN, PL_OBJ_PEN, PL_PS_SOLID, kWhite},
      {PL_BLACK_PEN, PL_OBJ_PEN, PL_PS_SOLID, 0},          {PL_NULL_PEN, PL_OBJ_PEN, PL_PS_NULL, 0},
  };
  Object bitmap; // what a memory context holds before a bitmap is selected
  bitmap.kind = PL_OBJ_BITMAP;
  bitmap.bitmap = std::make_shared<Surface>();
  bitmap.bitmap->Resize(1, 1, 0);
  bitmap.bitmap->mono = true;
  AddStock(m, kStockBitmap, bitmap);
  Object palette; // the system's 20 static colours
  palette.kind = PL_OBJ_PAL;
  palette.palette = {{0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
                     {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
                     {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
                     {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
                     {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};
  AddStock(m, PL_DEFAULT_PALETTE, palette);
  for (const auto &t : table) {
    Object o;
    o.kind = t.kind;
    o.color = t.color;
    if (t.kind == PL_OBJ_BRUSH)
      o.brushStyle = t.style;
    else {
      o.penStyle = int32_t(t.style);
      o.penWidth = 1;
    }
    AddStock(m, t.which, o);
  }
}

// Saved states count as well, so an object pushed by PLSaveDC stays selected until PLRestoreDC
// discards that level. Palettes are not looked at.
bool windowmodel::Selected(const Model &m, uintptr_t object) {
  for (const auto &[id, dc] : m.contexts) {
    const DCState &s = dc.state;
    if (s.font == object || s.pen == object || s.brush == object || s.bitmap == object) return true;
    for (const DCState &saved : dc.saved)
      if (saved.font == object || saved.pen == object || saved.brush == object || saved.bitmap == object) return true;
  }
  return false;
}

// A handle of another kind is treated exactly like an unknown one.
Object *windowmodel::FindObject(Model &m, PLObject object, int32_t kind) {
  const auto found = m.objects.find(Id(object));
  if (found == m.objects.end() || found->second.kind != kind) {
    m.lastError = PL_ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &found->second;
}

DeviceContext *windowmodel::FindDC(Model &m, PLDC dc) {
  const auto found = m.contexts.find(Id(dc));
  if (found == m.contexts.end()) {
    m.lastError = PL_ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &found->second;
}

// Every new context starts with the system font, the black pen, the white brush and the default
// palette. Only memory contexts hold a bitmap, the stock 1x1 one. A context with no window and no
// memory flag draws on the screen.
uintptr_t windowmodel::NewContext(Model &m, uintptr_t window, bool memory) {
  MakeStockObjects(m);
  std::map<int32_t, uintptr_t> &stock = Drawing().stock;
  DeviceContext dc;
  dc.window = window;
  dc.memory = memory;
  dc.state.font = Drawing().systemFont;
  dc.state.pen = stock[PL_BLACK_PEN];
  dc.state.brush = stock[PL_WHITE_BRUSH];
  if (memory) dc.state.bitmap = stock[kStockBitmap];
  dc.state.palette = stock[PL_DEFAULT_PALETTE];
  const uintptr_t h = NewHandle(m);
  m.contexts[h] = dc;
  return h;
}

// The order matters. A memory context draws on its selected bitmap, synced first. An orphaned
// context has no surface. A window context uses its window's surface, or none once the window is
// gone. Anything else is the screen, sized on its first use.
Surface *windowmodel::SurfaceOf(Model &m, DeviceContext &dc) {
  if (dc.memory) {
    Surface *s = m.objects[dc.state.bitmap].bitmap.get();
    if (s != nullptr) SyncSection(*s);
    return s;
  }
  if (dc.orphan) return nullptr;
  if (dc.window != 0) {
    const auto found = m.windows.find(dc.window);
    return found != m.windows.end() ? &found->second.surface : nullptr;
  }
  Surface &screen = Drawing().screen;
  if (screen.width == 0) screen.Resize(PL_SCREEN_WIDTH, PL_SCREEN_HEIGHT, 0);
  return &screen;
}

// What may be drawn, in device co-ordinates.
Region windowmodel::Drawable(const DeviceContext &dc, const Surface &s) {
  // The clip is applied as it stands, with no window origin.
  Region area(0, 0, s.width, s.height);
  if (dc.state.clipped) area.Intersect(dc.state.clip);
  if (dc.painting) area.Intersect(dc.paint);
  return area;
}

PLDC PLGetDC(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  // A null window gives a new screen context.
  if (window == nullptr) return As<PLDC>(NewContext(m, 0, false));
  const auto found = m.windows.find(Id(window));
  if (found == m.windows.end()) return Fail<PLDC>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // A window with its own context answers that same handle on every call.
  if (found->second.ownDC != 0) return As<PLDC>(found->second.ownDC);
  return As<PLDC>(NewContext(m, Id(window), false));
}

// Answers 0 on success and the error number on failure. Memory contexts are refused here; they go
// through PLDeleteDC.
int32_t PLReleaseDC(PLWindow, PLDC dc) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.contexts.find(Id(dc));
  if (found == m.contexts.end() || found->second.memory)
    return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  if (!found->second.own) m.contexts.erase(found); // an own context stays with its window
  return 0;
}

PLDC PLCreateCompatibleDC(PLDC) {
  Model &m = M();
  Hold hold(m.lock);
  return As<PLDC>(NewContext(m, 0, true));
}

int32_t PLDeleteDC(PLDC dc) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.contexts.find(Id(dc));
  // Only memory contexts (compatible and printer ones) can be deleted. A bitmap other than a
  // printer's page stays an object after its context goes.
  if (found == m.contexts.end() || !found->second.memory) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  if (found->second.printer) m.objects.erase(found->second.state.bitmap); // its page is its own
  m.contexts.erase(found);
  return 1;
}

PLObject PLGetStockObject(int32_t which) {
  Model &m = M();
  Hold hold(m.lock);
  MakeStockObjects(m);
  const auto found = Drawing().stock.find(which);
  // An unknown stock number answers null with PL_ERROR_INVALID_PARAMETER.
  if (found == Drawing().stock.end()) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  return As<PLObject>(found->second);
}

PLObject PLCreateFontIndirect(const PLLogFont *font) {
  Model &m = M();
  Hold hold(m.lock);
  if (font == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_FONT;
  o.font = *font;
  // Forces a terminator, so a face that fills the whole array still ends inside it.
  o.font.face[PL_FACE_SIZE - 1] = '\0';
  const uintptr_t h = NewHandle(m);
  m.objects[h] = o;
  return As<PLObject>(h);
}

// Palettes and regions have no slot, so selecting them fails.
static uintptr_t *Slot(DCState &s, int32_t kind) {
  switch (kind) {
  case PL_OBJ_FONT: return &s.font;
  case PL_OBJ_PEN: return &s.pen;
  case PL_OBJ_BRUSH: return &s.brush;
  case PL_OBJ_BITMAP: return &s.bitmap;
  default: return nullptr;
  }
}

PLObject PLSelectObject(PLDC dc, PLObject object) {
  Model &m = M();
  Hold hold(m.lock);
  // Counted before any check, so failing calls are counted too.
  ++m.calls[PL_CALL_SELECT_OBJECT];
  const auto context = m.contexts.find(Id(dc));
  const auto found = m.objects.find(Id(object));
  if (context == m.contexts.end() || found == m.objects.end())
    return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  uintptr_t *slot = Slot(context->second.state, found->second.kind);
  // A bitmap goes only into a memory context, and only into one at a time.
  if (slot == nullptr ||
      (found->second.kind == PL_OBJ_BITMAP &&
       (!context->second.memory || (Selected(m, found->first) && *slot != found->first && !found->second.stock))))
    return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = *slot;
  *slot = found->first;
  // The answer is what the slot held before.
  return As<PLObject>(before);
}

PLObject PLGetCurrentObject(PLDC dc, int32_t kind) {
  Model &m = M();
  Hold hold(m.lock);
  const auto context = m.contexts.find(Id(dc));
  uintptr_t *slot = context != m.contexts.end() ? Slot(context->second.state, kind) : nullptr;
  if (slot == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  return As<PLObject>(*slot);
}

// Answers 0 on success, the error number otherwise.
int32_t PLGetObjectFont(PLObject font, PLLogFont *out) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.objects.find(Id(font));
  if (found == m.objects.end() || found->second.kind != PL_OBJ_FONT || out == nullptr)
    return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  *out = found->second.font;
  return 0;
}

int32_t PLDeleteObject(PLObject object) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.objects.find(Id(object));
  if (found == m.objects.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  // Stock objects answer success but stay.
  if (found->second.stock) return 0;
  // A selected object cannot be deleted; deselect it first, saved levels included.
  if (Selected(m, found->first)) return Fail<int32_t>(m, PL_ERROR_ACCESS_DENIED, PL_ERROR_ACCESS_DENIED);
  m.objects.erase(found);
  return 0;
}

int32_t PLLiveObjects() {
  Model &m = M();
  Hold hold(m.lock);
  int32_t live = 0;
  for (const auto &[id, o] : m.objects)
    if (!o.stock) ++live;
  return live;
}

// ---- Painting

int32_t PLInvalidateRect(PLWindow window, const PLRect *rect, bool erase) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  Region area(0, 0, ClientWidth(*w), ClientHeight(*w));
  if (rect != nullptr) area.Intersect(Region(rect->left, rect->top, rect->right, rect->bottom));
  w->update.Unite(area);
  w->updateErase = w->updateErase || erase;
  return 1;
}

int32_t PLInvalidateRgn(PLWindow window, PLObject region, bool erase) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  // A null region invalidates the whole client area.
  if (region == nullptr) return PLInvalidateRect(window, nullptr, erase);
  const Object *r = FindObject(m, region, PL_OBJ_REGION);
  if (r == nullptr) return 0;
  Region area(0, 0, ClientWidth(*w), ClientHeight(*w));
  area.Intersect(r->region);
  w->update.Unite(area);
  w->updateErase = w->updateErase || erase;
  return 1;
}

int32_t PLValidateRect(PLWindow window, const PLRect *rect) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  // A null rectangle validates everything.
  if (rect == nullptr)
    w->update = Region();
  else
    w->update.Subtract(Region(rect->left, rect->top, rect->right, rect->bottom));
  // The erase request only goes with the last of the update region.
  if (w->update.Empty()) w->updateErase = false;
  return 1;
}

int32_t PLValidateRgn(PLWindow window, PLObject region) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  const Object *r = FindObject(m, region, PL_OBJ_REGION);
  if (w == nullptr || r == nullptr) return 0;
  w->update.Subtract(r->region);
  if (w->update.Empty()) w->updateErase = false;
  return 1;
}

// The erase argument is ignored. The window's update region is copied into the region object, and
// its kind is returned.
int32_t PLGetUpdateRgn(PLWindow window, PLObject region, bool) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  Object *r = FindObject(m, region, PL_OBJ_REGION);
  if (w == nullptr || r == nullptr) return PL_ERROR_REGION;
  r->region = w->update;
  return r->region.Kind();
}

PLDC PLBeginPaint(PLWindow window, PLPaintStruct *paint) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return nullptr;
  // An own context is reused; otherwise a fresh context is made and PLEndPaint later releases it.
  const uintptr_t h = w->ownDC != 0 ? w->ownDC : NewContext(m, Id(window), false);
  DeviceContext &dc = m.contexts[h];
  dc.painting = true;
  // While painting, Drawable limits every drawing to the update region as it was at this moment.
  dc.paint = w->update;
  if (paint != nullptr) *paint = PLPaintStruct{As<PLDC>(h), w->updateErase ? 1 : 0, w->update.Box()};
  // The update region is taken, so invalidating during the paint starts a new one.
  w->update = Region();
  w->updateErase = false;
  return As<PLDC>(h);
}

int32_t PLEndPaint(PLWindow window, const PLPaintStruct *paint) {
  // Leaving the block drops the lock before PLReleaseDC takes it again.
  if (paint == nullptr) return 0;
  {
    // An own context stays, with its state, and draws unclipped again.
    Model &m = M();
    Hold hold(m.lock);
    const auto found = m.contexts.find(Id(paint->dc));
    if (found != m.contexts.end() && found->second.own) {
      found->second.painting = false;
      found->second.paint = Region();
      return 1;
    }
  }
  // PLReleaseDC's 0 for success becomes this call's 1.
  return PLReleaseDC(window, paint->dc) == 0 ? 1 : 0;
}

// ---- Bitmaps, pens and brushes

PLObject windowmodel::AddObject(Model &m, Object o) {
  const uintptr_t h = NewHandle(m);
  m.objects[h] = std::move(o);
  return As<PLObject>(h);
}

PLObject PLCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const void *bits) {
  Model &m = M();
  Hold hold(m.lock);
  // Only 1-bit and 32-bit bitmaps within kMaxBitmapSide are made.
  if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      (bitsPerPixel != 1 && bitsPerPixel != 32))
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = std::make_shared<Surface>();
  o.bitmap->Resize(width, height, 0);
  o.bitmap->mono = bitsPerPixel == 1;
  o.bitmap->depth = bitsPerPixel;
  if (bits != nullptr) {
    const uint8_t *b = static_cast<const uint8_t *>(bits);
    if (bitsPerPixel == 1) {
      // 1-bit rows are padded to 16-bit words, with the first pixel in the top bit. For width 20 a
      // row is (20+15)/16 = 2 words, or 4 bytes, and pixel 9 is byte 1 under mask 0x40. Set bits
      // become white, clear ones black.
      const size_t stride = size_t((width + 15) / 16) * 2; // rows of whole 16-bit words
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
          *o.bitmap->At(x, y) = (b[size_t(y) * stride + size_t(x / 8)] & (0x80 >> (x % 8))) ? kWhite : 0;
    } else {
      // 32-bit bits are copied as they are, four bytes a pixel, width times height pixels with no
      // row padding.
      std::memcpy(o.bitmap->pixels.data(), b, o.bitmap->pixels.size() * 4);
    }
  }
  return AddObject(m, std::move(o));
}

PLObject PLCreateCompatibleBitmap(PLDC, int32_t width, int32_t height) {
  // The context is ignored; the bitmap is always 32-bit and starts black.
  return PLCreateBitmap(width, height, 32, nullptr);
}

PLObject PLCreatePen(int32_t style, int32_t width, PLColorRef color) {
  Model &m = M();
  Hold hold(m.lock);
  // Only solid and null pens are made. Widths below 1 become 1 and colours lose their top byte.
  if (style != PL_PS_SOLID && style != PL_PS_NULL) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_PEN;
  o.penStyle = style;
  o.penWidth = std::max(1, width);
  o.color = color & 0xFFFFFF;
  return AddObject(m, std::move(o));
}

PLObject PLCreateBrushIndirect(const PLLogBrush *brush) {
  Model &m = M();
  Hold hold(m.lock);
  if (brush == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BRUSH;
  o.brushStyle = brush->style;
  o.color = brush->color & 0xFFFFFF;
  o.brushHatch = brush->hatch;
  // For a pattern brush the hatch field carries the bitmap handle. The bitmap must be at least
  // 8x8, and its top-left 8x8 pixels are used.
  if (brush->style == PL_BS_PATTERN) {
    const Object *bitmap = FindObject(m, As<PLObject>(brush->hatch), PL_OBJ_BITMAP);
    if (bitmap == nullptr || bitmap->bitmap->width < 8 || bitmap->bitmap->height < 8)
      return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
    // The brush keeps its own copy, so the bitmap may go at once.
    o.pattern.Resize(8, 8, 0);
    o.pattern.mono = bitmap->bitmap->mono;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        *o.pattern.At(x, y) = *bitmap->bitmap->At(x, y);
  } else if (brush->style != PL_BS_SOLID && brush->style != PL_BS_NULL) {
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  }
  return AddObject(m, std::move(o));
}

PLObject PLCreateSolidBrush(PLColorRef color) {
  const PLLogBrush brush = {PL_BS_SOLID, color, 0};
  return PLCreateBrushIndirect(&brush);
}

PLObject PLCreatePatternBrush(PLObject bitmap) {
  const PLLogBrush brush = {PL_BS_PATTERN, 0, Id(bitmap)};
  return PLCreateBrushIndirect(&brush);
}

int32_t PLGetObjectBrush(PLObject brush, PLLogBrush *out) {
  Model &m = M();
  Hold hold(m.lock);
  const Object *o = FindObject(m, brush, PL_OBJ_BRUSH);
  if (o == nullptr) return 0;
  // The hatch given at creation comes back unchanged: for a pattern brush that is the bitmap
  // handle, even after the bitmap is deleted.
  if (out != nullptr) *out = PLLogBrush{o->brushStyle, o->color, o->brushHatch};
  return 1;
}

int32_t PLGetObjectPen(PLObject pen, int32_t *style, int32_t *width, PLColorRef *color) {
  Model &m = M();
  Hold hold(m.lock);
  const Object *o = FindObject(m, pen, PL_OBJ_PEN);
  if (o == nullptr) return 0;
  if (style != nullptr) *style = o->penStyle;
  if (width != nullptr) *width = o->penWidth;
  if (color != nullptr) *color = o->color;
  return 1;
}

PLObject PLExtCreatePen(int32_t style, int32_t width, const PLLogBrush *brush) {
  Model &m = M();
  Hold hold(m.lock);
  // Only the low four bits of the style are checked, and they must say solid.
  if (brush == nullptr || width < 0 || (style & 0xF) != PL_PS_SOLID)
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_PEN;
  o.penStyle = style;
  // Geometric pens keep their width, 0 included; cosmetic ones get at least 1. The brush gives
  // only its colour.
  o.penWidth = (style & PL_PS_GEOMETRIC) ? width : std::max(1, width);
  o.color = brush->color & 0xFFFFFF;
  return AddObject(m, std::move(o));
}

int32_t PLLineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PLLineDDAProc each, void *data) {
  // 64-bit arithmetic keeps 2*i*dx from overflowing for far-apart points.
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  // A zero-length line calls nothing. The end point is never passed, and a null callback makes no
  // calls; the answer is always 1.
  const int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
  // Each step moves one pixel along the longer axis; the shorter one follows
  // the exact line, rounded half away from the start.
  for (int64_t i = 0; i < steps && each != nullptr; ++i) {
    // For (0,0) to (4,2), steps is 4, and i = 0 to 3 give (0,0), (1,1), (2,1), (3,2). For example,
    // i = 1 gives ox = (8+4)/8 = 1 and oy = (4+4)/8 = 1.
    const int64_t ox = (2 * i * dx + (dx < 0 ? -steps : steps)) / (2 * steps);
    const int64_t oy = (2 * i * dy + (dy < 0 ? -steps : steps)) / (2 * steps);
    each(int32_t(x1 + ox), int32_t(y1 + oy), data);
  }
  return 1;
}

// ---- Modes, colours, origins and the save stack

static PLColorRef Rop(int32_t mode, PLColorRef pen, PLColorRef dest) {
  // The result is masked to 24 bits, so complements never set the top byte. For example, XOR of
  // pen 0xFFFFFF on 0x123456 gives 0xEDCBA9. Unknown modes copy the pen.
  uint32_t r;
  switch (mode) {
  case PL_R2_BLACK: r = 0; break;
  case PL_R2_NOTMERGEPEN: r = ~(pen | dest); break;
  case PL_R2_MASKNOTPEN: r = ~pen & dest; break;
  case PL_R2_NOTCOPYPEN: r = ~pen; break;
  case PL_R2_MASKPENNOT: r = pen & ~dest; break;
  case PL_R2_NOT: r = ~dest; break;
  case PL_R2_XORPEN: r = pen ^ dest; break;
  case PL_R2_NOTMASKPEN: r = ~(pen & dest); break;
  case PL_R2_MASKPEN: r = pen & dest; break;
  case PL_R2_NOTXORPEN: r = ~(pen ^ dest); break;
  case PL_R2_NOP: r = dest; break;
  case PL_R2_MERGENOTPEN: r = ~pen | dest; break;
  case PL_R2_MERGEPEN: r = pen | dest; break;
  case PL_R2_MERGEPENNOT: r = pen | ~dest; break;
  case PL_R2_WHITE: r = 0xFFFFFFFFu; break;
  default: r = pen; break; // PL_R2_COPYPEN
  }
  return r & 0xFFFFFF;
}

int32_t PLSetROP2(PLDC dc, int32_t mode) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  // Modes outside PL_R2_BLACK to PL_R2_WHITE are refused, as are unknown contexts; both answer 0.
  // Otherwise the previous mode is the answer.
  if (d == nullptr || mode < PL_R2_BLACK || mode > PL_R2_WHITE) return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  const int32_t before = d->state.rop2;
  d->state.rop2 = mode;
  return before;
}

// A null new value only reads the mode. An unknown context answers 0.
int32_t PLGetROP2(PLDC dc) { return SwapState(dc, &DCState::rop2, nullptr, 0); }

static PLColorRef SwapColor(PLDC dc, PLColorRef DCState::*field, const PLColorRef *next) {
  // New colours lose their top byte. An unknown context answers PL_CLR_INVALID.
  const PLColorRef color = next != nullptr ? *next & 0xFFFFFF : 0;
  return SwapState(dc, field, next != nullptr ? &color : nullptr, PL_CLR_INVALID);
}

PLColorRef PLSetBkColor(PLDC dc, PLColorRef color) { return SwapColor(dc, &DCState::back, &color); }
PLColorRef PLGetBkColor(PLDC dc) { return SwapColor(dc, &DCState::back, nullptr); }
PLColorRef PLSetTextColor(PLDC dc, PLColorRef color) { return SwapColor(dc, &DCState::text, &color); }
PLColorRef PLGetTextColor(PLDC dc) { return SwapColor(dc, &DCState::text, nullptr); }

static int32_t SwapPoint(PLDC dc, PLPoint DCState::*field, const PLPoint *next, PLPoint *before) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  // The old value is read before the new one is written, so both pointers may be given at once.
  if (before != nullptr) *before = d->state.*field;
  if (next != nullptr) d->state.*field = *next;
  return 1;
}

int32_t PLSetWindowOrgEx(PLDC dc, int32_t x, int32_t y, PLPoint *before) {
  const PLPoint next = {x, y};
  return SwapPoint(dc, &DCState::windowOrg, &next, before);
}
int32_t PLGetWindowOrgEx(PLDC dc, PLPoint *out) { return SwapPoint(dc, &DCState::windowOrg, nullptr, out); }
int32_t PLSetBrushOrgEx(PLDC dc, int32_t x, int32_t y, PLPoint *before) {
  const PLPoint next = {x, y};
  return SwapPoint(dc, &DCState::brushOrg, &next, before);
}

int32_t PLSaveDC(PLDC dc) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  d->saved.push_back(d->state);
  // The answer is the new depth, 1 for the first save.
  return int32_t(d->saved.size());
}

int32_t PLRestoreDC(PLDC dc, int32_t which) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  const int32_t depth = int32_t(d->saved.size());
  // A negative level counts from the top. At depth 3, -1 means level 3 and -2 means level 2. The
  // chosen level is restored, and it and every level above it are dropped.
  const int32_t target = which < 0 ? depth + which + 1 : which;
  // Level 0, or any level outside the stack, fails and leaves the stack as it was.
  if (which == 0 || target < 1 || target > depth) return 0;
  d->state = d->saved[size_t(target - 1)];
  d->saved.resize(size_t(target - 1));
  return 1;
}

// ---- Regions and clipping

PLObject PLCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Model &m = M();
  Hold hold(m.lock);
  Object o;
  o.kind = PL_OBJ_REGION;
  o.region = Region(left, top, right, bottom);
  return AddObject(m, std::move(o));
}

int32_t PLSetRectRgn(PLObject region, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, region, PL_OBJ_REGION);
  if (o == nullptr) return 0;
  o->region = Region(left, top, right, bottom);
  return 1;
}

int32_t PLCombineRgn(PLObject dest, PLObject a, PLObject b, int32_t mode) {
  Model &m = M();
  Hold hold(m.lock);
  Object *d = FindObject(m, dest, PL_OBJ_REGION);
  const Object *x = FindObject(m, a, PL_OBJ_REGION);
  // Copying ignores b, so b need not be a region then.
  const Object *y = mode == PL_RGN_COPY ? x : FindObject(m, b, PL_OBJ_REGION);
  if (d == nullptr || x == nullptr || y == nullptr) return PL_ERROR_REGION;
  // The result is built aside, so dest may be a or b.
  Region result = x->region;
  switch (mode) {
  case PL_RGN_AND: result.Intersect(y->region); break;
  case PL_RGN_OR: result.Unite(y->region); break;
  case PL_RGN_DIFF: result.Subtract(y->region); break;
  // XOR is built as the union less the common part.
  case PL_RGN_XOR: {
    Region both = x->region;
    both.Intersect(y->region);
    result.Unite(y->region);
    result.Subtract(both);
    break;
  }
  case PL_RGN_COPY: break;
  // An unknown mode fails only after all three regions have been found.
  default: return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, PL_ERROR_REGION);
  }
  d->region = result;
  return d->region.Kind();
}

int32_t PLOffsetRgn(PLObject region, int32_t dx, int32_t dy) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, region, PL_OBJ_REGION);
  if (o == nullptr) return PL_ERROR_REGION;
  o->region.Offset(dx, dy);
  return o->region.Kind();
}

int32_t PLGetRgnBox(PLObject region, PLRect *box) {
  Model &m = M();
  Hold hold(m.lock);
  const Object *o = FindObject(m, region, PL_OBJ_REGION);
  if (o == nullptr) return PL_ERROR_REGION;
  if (box != nullptr) *box = o->region.Box();
  return o->region.Kind();
}

bool PLPtInRegion(PLObject region, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, region, PL_OBJ_REGION);
  return o != nullptr && pixman_region32_contains_point(&o->region.r, x, y, nullptr);
}

bool PLEqualRgn(PLObject a, PLObject b) {
  Model &m = M();
  Hold hold(m.lock);
  Object *x = FindObject(m, a, PL_OBJ_REGION);
  Object *y = FindObject(m, b, PL_OBJ_REGION);
  return x != nullptr && y != nullptr && pixman_region32_equal(&x->region.r, &y->region.r);
}

int32_t PLSelectClipRgn(PLDC dc, PLObject region) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return PL_ERROR_REGION;
  // A null region removes the clip.
  if (region == nullptr) {
    d->state.clipped = false;
    d->state.clip = Region();
  } else {
    const Object *o = FindObject(m, region, PL_OBJ_REGION);
    if (o == nullptr) return PL_ERROR_REGION;
    d->state.clipped = true;
    // The clip is kept in device co-ordinates; Drawable uses it with no window origin.
    d->state.clip = o->region;
  }
  Surface *s = SurfaceOf(m, *d);
  // The kind of what may now be drawn, paint region included. A context without a surface answers
  // PL_NULLREGION.
  return s != nullptr ? Drawable(*d, *s).Kind() : PL_NULLREGION;
}

int32_t PLGetClipRgn(PLDC dc, PLObject region) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Object *o = FindObject(m, region, PL_OBJ_REGION);
  // Answers -1 for bad handles, 0 when there is no clip, and 1 when the clip was copied.
  if (d == nullptr || o == nullptr) return -1;
  if (!d->state.clipped) return 0;
  o->region = d->state.clip;
  return 1;
}

int32_t PLGetClipBox(PLDC dc, PLRect *box) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Surface *s = d != nullptr ? SurfaceOf(m, *d) : nullptr;
  if (s == nullptr) return PL_ERROR_REGION;
  Region area = Drawable(*d, *s);
  // The drawable area is turned back into logical co-ordinates by adding the window origin.
  area.Offset(d->state.windowOrg.x, d->state.windowOrg.y);
  if (box != nullptr) *box = area.Box();
  return area.Kind();
}

// ---- Drawing

// The brush's colour at a device pixel, or false where it paints nothing.
static bool BrushColor(const Object &brush, const DCState &s, int32_t x, int32_t y, PLColorRef *out) {
  if (brush.brushStyle == PL_BS_NULL) return false;
  if (brush.brushStyle == PL_BS_SOLID) {
    *out = brush.color;
    return true;
  }
  // The pattern tiles every 8 pixels from the brush origin; & 7 keeps the index in 0 to 7 even
  // left of the origin. For example, x = 10 with origin 3 uses column 7.
  const PLColorRef p = brush.pattern.pixels[size_t(((y - s.brushOrg.y) & 7) * 8 + ((x - s.brushOrg.x) & 7))];
  *out = brush.pattern.mono ? (p != 0 ? s.back : s.text) : p;
  return true;
}

// Paints `area` (device co-ordinates) with the brush under the raster mode,
// inside what may be drawn.
void windowmodel::PaintRegion(Model &m, DeviceContext &d, Region area, const Object &brush, int32_t mode) {
  Surface *s = SurfaceOf(m, d);
  if (s == nullptr) return;
  // Nothing outside the clip, the paint region or the surface is touched.
  area.Intersect(Drawable(d, *s));
  area.ForEachBox([&](const pixman_box32_t &b) {
    for (int32_t y = b.y1; y < b.y2; ++y)
      for (int32_t x = b.x1; x < b.x2; ++x) {
        PLColorRef color;
        if (BrushColor(brush, d.state, x, y, &color)) *s->At(x, y) = Rop(mode, color, *s->At(x, y));
      }
  });
}

// Logical to device: with the window origin at (10,5), a rectangle at left 10 starts at device 0.
Region windowmodel::DeviceRect(const DeviceContext &d, const PLRect &r) {
  Region area(r.left, r.top, r.right, r.bottom);
  area.Offset(-d.state.windowOrg.x, -d.state.windowOrg.y);
  return area;
}

int32_t PLFillRect(PLDC dc, const PLRect *rect, PLObject brush) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const Object *b = FindObject(m, brush, PL_OBJ_BRUSH);
  if (d == nullptr || b == nullptr || rect == nullptr) return 0;
  // Filling always copies, whatever raster mode the context holds.
  PaintRegion(m, *d, DeviceRect(*d, *rect), *b, PL_R2_COPYPEN);
  return 1;
}

// The band of `area` within width x height of its edge.
static Region Frame(const Region &area, int32_t width, int32_t height) {
  Region inner = area;
  // Inner keeps the pixels that stay inside the area when moved by width or height in each
  // direction. For a 10-wide rectangle and width 1, inner spans 1 to 9, leaving columns 0 and 9 as
  // the band.
  const int32_t shifts[4][2] = {{width, 0}, {-width, 0}, {0, height}, {0, -height}};
  for (const auto &shift : shifts) {
    Region moved = area;
    moved.Offset(shift[0], shift[1]);
    inner.Intersect(moved);
  }
  Region band = area;
  band.Subtract(inner);
  return band;
}

int32_t PLFrameRect(PLDC dc, const PLRect *rect, PLObject brush) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const Object *b = FindObject(m, brush, PL_OBJ_BRUSH);
  if (d == nullptr || b == nullptr || rect == nullptr) return 0;
  // Unlike PLFillRect, framing honours the context's raster mode.
  PaintRegion(m, *d, Frame(DeviceRect(*d, *rect), 1, 1), *b, d->state.rop2);
  return 1;
}

int32_t PLFillRgn(PLDC dc, PLObject region, PLObject brush) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const Object *r = FindObject(m, region, PL_OBJ_REGION);
  const Object *b = FindObject(m, brush, PL_OBJ_BRUSH);
  if (d == nullptr || r == nullptr || b == nullptr) return 0;
  Region area = r->region;
  // The region is logical, like a rectangle, and is moved to device co-ordinates here.
  area.Offset(-d->state.windowOrg.x, -d->state.windowOrg.y);
  PaintRegion(m, *d, area, *b, PL_R2_COPYPEN);
  return 1;
}

int32_t PLPaintRgn(PLDC dc, PLObject region) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const Object *r = FindObject(m, region, PL_OBJ_REGION);
  if (d == nullptr || r == nullptr) return 0;
  // The context's selected brush is used, under its raster mode.
  const auto brush = m.objects.find(d->state.brush);
  if (brush == m.objects.end()) return 0;
  Region area = r->region;
  area.Offset(-d->state.windowOrg.x, -d->state.windowOrg.y);
  PaintRegion(m, *d, area, brush->second, d->state.rop2);
  return 1;
}

int32_t PLFrameRgn(PLDC dc, PLObject region, PLObject brush, int32_t width, int32_t height) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const Object *r = FindObject(m, region, PL_OBJ_REGION);
  const Object *b = FindObject(m, brush, PL_OBJ_BRUSH);
  // Frames thinner than one pixel either way are refused.
  if (d == nullptr || r == nullptr || b == nullptr || width < 1 || height < 1) return 0;
  Region area = r->region;
  area.Offset(-d->state.windowOrg.x, -d->state.windowOrg.y);
  PaintRegion(m, *d, Frame(area, width, height), *b, d->state.rop2);
  return 1;
}

int32_t PLMoveToEx(PLDC dc, int32_t x, int32_t y, PLPoint *before) {
  const PLPoint next = {x, y};
  return SwapPoint(dc, &DCState::position, &next, before);
}

// One pixel of the pen at a logical point, under the mode and the clip.
static void PlotPen(Model &m, DeviceContext &d, Surface &s, const Region &area, int32_t x, int32_t y, PLColorRef c) {
  // Pen points are logical and are moved to device co-ordinates before the clip test.
  x -= d.state.windowOrg.x;
  y -= d.state.windowOrg.y;
  if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), x, y, nullptr)) return;
  (void)m;
  *s.At(x, y) = Rop(d.state.rop2, c, *s.At(x, y));
}

int32_t PLLineTo(PLDC dc, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  const Object &pen = m.objects[d->state.pen];
  Surface *s = SurfaceOf(m, *d);
  int32_t x0 = d->state.position.x, y0 = d->state.position.y;
  // The position moves to the end point even when no line can be drawn: no surface or a null pen.
  d->state.position = PLPoint{x, y};
  if (s == nullptr || pen.penStyle == PL_PS_NULL) return 1;
  const Region area = Drawable(*d, *s);
  // Bresenham, leaving out the end point so that joined lines meet once.
  const int32_t dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
  const int32_t dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
  int32_t err = dx + dy;
  while (x0 != x || y0 != y) {
    PlotPen(m, *d, *s, area, x0, y0, pen.color);
    const int32_t e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
  return 1;
}

PLColorRef PLSetPixel(PLDC dc, int32_t x, int32_t y, PLColorRef color) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Surface *s = d != nullptr ? SurfaceOf(m, *d) : nullptr;
  if (s == nullptr) return PL_CLR_INVALID;
  // A pixel outside what may be drawn is neither set nor read, and answers PL_CLR_INVALID. The
  // raster mode is not used here.
  const int32_t dx = x - d->state.windowOrg.x, dy = y - d->state.windowOrg.y;
  Region area = Drawable(*d, *s);
  if (!pixman_region32_contains_point(&area.r, dx, dy, nullptr)) return PL_CLR_INVALID;
  *s->At(dx, dy) = color & 0xFFFFFF;
  return color & 0xFFFFFF;
}

PLColorRef PLGetPixel(PLDC dc, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Surface *s = d != nullptr ? SurfaceOf(m, *d) : nullptr;
  if (s == nullptr) return PL_CLR_INVALID;
  const int32_t dx = x - d->state.windowOrg.x, dy = y - d->state.windowOrg.y;
  Region area = Drawable(*d, *s);
  if (!pixman_region32_contains_point(&area.r, dx, dy, nullptr)) return PL_CLR_INVALID;
  return *s->At(dx, dy);
}

int32_t PLGetDeviceCaps(PLDC dc, int32_t index) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  // Only memory contexts report their own bitmap. A printer context reports its page, 850 by 1100.
  // Window and screen contexts report the screen size.
  const Surface *s = d->memory ? SurfaceOf(m, *d) : nullptr;
  switch (index) {
  case PL_HORZRES: return s != nullptr ? s->width : PL_SCREEN_WIDTH;
  case PL_VERTRES: return s != nullptr ? s->height : PL_SCREEN_HEIGHT;
  case PL_BITSPIXEL: return s != nullptr && s->mono ? 1 : 32;
  case PL_PLANES: return 1;
  case PL_NUMCOLORS: return -1;
  case PL_RASTERCAPS: return 0x7E99;
  case PL_LOGPIXELSX:
  // Printer contexts report 300 dots per inch; all others report 96.
  case PL_LOGPIXELSY: return d->printer ? 300 : 96;
  case PL_TECHNOLOGY: return d->printer ? PL_DT_RASPRINTER : PL_DT_RASDISPLAY;
  // Unknown indexes answer 0, as do unknown contexts.
  default: return 0;
  }
}

// ---- System bitmaps and copying

PLObject PLLoadSystemBitmap(int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  // Only PL_OBM_SIZE is known.
  if (id != PL_OBM_SIZE) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = std::make_shared<Surface>();
  o.bitmap->Resize(16, 16, 0xC0C0C0);
  // The bitmap is light grey, with darker pixels where x + y is 15, 19, 23 or 27, all in the
  // lower-right half.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      if (x + y >= 15 && (x + y) % 4 == 3) *o.bitmap->At(x, y) = 0x808080;
  return AddObject(m, std::move(o));
}

// A plain copy with no raster mode. Each side turns logical co-ordinates into device ones through
// its own window origin.
int32_t PLBitBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t sx, int32_t sy) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dest);
  DeviceContext *s = FindDC(m, source);
  if (d == nullptr || s == nullptr) return 0;
  Surface *to = SurfaceOf(m, *d);
  Surface *from = SurfaceOf(m, *s);
  // A missing surface still answers success, with nothing copied.
  if (to == nullptr || from == nullptr) return 1;
  const Region area = Drawable(*d, *to);
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i) {
      const int32_t fx = sx + i - s->state.windowOrg.x, fy = sy + j - s->state.windowOrg.y;
      const int32_t tx = x + i - d->state.windowOrg.x, ty = y + j - d->state.windowOrg.y;
      // Source pixels outside the source surface are skipped, as are target pixels outside what
      // may be drawn there. Widths and heights of 0 or less copy nothing.
      if (fx < 0 || fy < 0 || fx >= from->width || fy >= from->height) continue;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      *to->At(tx, ty) = *from->At(fx, fy);
    }
  return 1;
}

// ---- Text and the synthetic font

namespace {
struct FontSize {
  int32_t c, width;
};
} // namespace

// A negative height gives the character height directly. A positive one is the cell, of which the
// character takes 4/5. Zero gives 16. For height 20, c = 16 and the width is 8; for height -20, c
// = 20 and the width is 10, one more when the weight is above 400.
static FontSize SizeOf(const PLLogFont &f) {
  int32_t c = 16;
  if (f.height < 0) c = -f.height;
  if (f.height > 0) c = std::max(1, f.height * 4 / 5);
  return FontSize{c, std::max(1, c / 2) + (f.weight > 400 ? 1 : 0)};
}

// Reads the font through the object table by the context's font handle.
static const PLLogFont &SelectedFont(Model &m, const DeviceContext &d) { return m.objects[d.state.font].font; }

int32_t PLGetTextMetrics(PLDC dc, PLTextMetric *out) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || out == nullptr) return 0;
  const FontSize f = SizeOf(SelectedFont(m, *d));
  *out = PLTextMetric{f.c + f.c / 4, f.c, f.c / 4, f.c / 4, 0, f.width, f.width};
  return 1;
}

int32_t PLGetTextExtentPoint(PLDC dc, const char *text, int32_t count, PLPoint *size) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || count < 0 || (text == nullptr && count > 0)) return 0;
  const FontSize f = SizeOf(SelectedFont(m, *d));
  // Only the count matters, since every character is equally wide. Five characters of the system
  // font with no extra give 35 by 15.
  if (size != nullptr) *size = PLPoint{count * (f.width + d->state.charExtra), f.c + f.c / 4};
  return 1;
}

int32_t PLGetCharWidth(PLDC dc, uint8_t, int32_t *width) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  // Every character has the same width, with no character extra.
  if (width != nullptr) *width = SizeOf(SelectedFont(m, *d)).width;
  return 1;
}

// A context's unknown: 0x80000000 for the character extra, 0 for the rest.
static constexpr int32_t kNoCharExtra = int32_t(0x80000000u);

int32_t PLSetTextCharacterExtra(PLDC dc, int32_t extra) {
  // Answers the previous extra; an unknown context answers kNoCharExtra.
  return SwapState(dc, &DCState::charExtra, &extra, kNoCharExtra);
}
int32_t PLGetTextCharacterExtra(PLDC dc) { return SwapState(dc, &DCState::charExtra, nullptr, kNoCharExtra); }
uint32_t PLSetTextAlign(PLDC dc, uint32_t align) { return SwapState(dc, &DCState::textAlign, &align, 0u); }
uint32_t PLGetTextAlign(PLDC dc) { return SwapState(dc, &DCState::textAlign, nullptr, 0u); }
int32_t PLSetBkMode(PLDC dc, int32_t mode) { return SwapState(dc, &DCState::bkMode, &mode, 0); }
int32_t PLGetBkMode(PLDC dc) { return SwapState(dc, &DCState::bkMode, nullptr, 0); }

// Paints the cells of a run whose top-left is (x, y), logical, and records it.
static void PaintRun(Model &m, PLDC dc, DeviceContext &d, int32_t x, int32_t y, const char *text, int32_t count) {
  const FontSize f = SizeOf(SelectedFont(m, d));
  const int32_t cell = f.c + f.c / 4, step = f.width + d.state.charExtra;
  Surface *s = SurfaceOf(m, d);
  if (s != nullptr) {
    const Region area = Drawable(d, *s);
    for (int32_t i = 0; i < count; ++i) {
      // Each character is a solid block in the text colour. Spaces leave the surface alone unless
      // the mode is opaque; then they are filled with the background colour.
      const bool blank = text[i] == ' ';
      if (blank && d.state.bkMode != PL_OPAQUE) continue;
      const PLColorRef c = blank ? d.state.back : d.state.text;
      for (int32_t py = y; py < y + cell; ++py)
        for (int32_t px = x + i * step; px < x + i * step + f.width; ++px) {
          const int32_t dx = px - d.state.windowOrg.x, dy = py - d.state.windowOrg.y;
          if (pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), dx, dy, nullptr))
            *s->At(dx, dy) = c;
        }
    }
  }
  // The run is recorded at its logical top-left after alignment, with the font, text colour and
  // extra then in use.
  Drawing().runs.push_back(
      PLTextRun{dc, x, y, std::string(text, size_t(count)), SelectedFont(m, d), d.state.text, d.state.charExtra});
}

int32_t PLTextOut(PLDC dc, int32_t x, int32_t y, const char *text, int32_t count) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || count < 0 || (text == nullptr && count > 0)) return 0;
  const FontSize f = SizeOf(SelectedFont(m, *d));
  const int32_t width = count * (f.width + d->state.charExtra);
  const uint32_t align = d->state.textAlign;
  const bool update = (align & PL_TA_UPDATECP) != 0;
  // With PL_TA_UPDATECP the given point is ignored, and the current position is used.
  if (update) x = d->state.position.x, y = d->state.position.y;
  int32_t left = x;
  // Centre is tested as the full mask before right, so a centre value that shares bits with right
  // still centres. For the system font, "abc" is 21 wide, and right-aligned at x = 100 it starts
  // at 79.
  if ((align & PL_TA_CENTER) == PL_TA_CENTER)
    left = x - width / 2;
  else if (align & PL_TA_RIGHT)
    left = x - width;
  int32_t top = y;
  // The baseline is c below the top; the bottom is the whole cell, c + c/4, below it.
  if ((align & PL_TA_BASELINE) == PL_TA_BASELINE)
    top = y - f.c;
  else if (align & PL_TA_BOTTOM)
    top = y - (f.c + f.c / 4);
  PaintRun(m, dc, *d, left, top, text, count);
  // The position moves past the text in the direction it was drawn.
  if (update && (align & PL_TA_CENTER) != PL_TA_CENTER)
    d->state.position.x = (align & PL_TA_RIGHT) ? left : left + width;
  return 1;
}

int32_t PLDrawText(PLDC dc, const char *text, int32_t count, const PLRect *rect, uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || rect == nullptr || count < 0 || (text == nullptr && count > 0)) return 0;
  const FontSize f = SizeOf(SelectedFont(m, *d));
  const int32_t step = f.width + d->state.charExtra, cell = f.c + f.c / 4;
  // The number of characters a line holds, at least 1 however narrow the rectangle.
  const int32_t room = std::max(1, (rect->right - rect->left) / std::max(1, step));
  int32_t y = rect->top, start = 0;
  // An empty text still makes one pass, so its height is one line.
  while (start < count || (start == 0 && count == 0)) {
    int32_t end = count;
    if ((format & PL_DT_WORDBREAK) && count - start > room) {
      end = start + room;
      // Back to the last space that lets the line fit, else a hard break.
      int32_t space = end;
      // The search starts at the character just past the line, so a space there lets the full line
      // stand. With room 10, "hello world again" becomes "hello", "world" and "again", and the
      // system font's 15-pixel cells make the answer 45.
      while (space > start && text[space] != ' ')
        --space;
      if (space > start) end = space;
    }
    const int32_t width = (end - start) * step;
    int32_t x = rect->left;
    if (format & PL_DT_RIGHT)
      x = rect->right - width;
    else if (format & PL_DT_CENTER)
      x = rect->left + (rect->right - rect->left - width) / 2;
    if (end > start) PaintRun(m, dc, *d, x, y, text + start, end - start);
    y += cell;
    start = end;
    // Spaces that would open the next wrapped line are dropped.
    while (start < count && text[start] == ' ' && (format & PL_DT_WORDBREAK))
      ++start;
    if (count == 0) break;
  }
  // The answer is the height of all lines, including the blank ones.
  return y - rect->top;
}

PLDC PLCreatePrinterDC() {
  Model &m = M();
  Hold hold(m.lock);
  const uintptr_t h = NewContext(m, 0, true);
  DeviceContext &d = m.contexts[h];
  d.printer = true;
  Object page;
  page.kind = PL_OBJ_BITMAP;
  page.bitmap = std::make_shared<Surface>();
  // The page is a white 850x1100 bitmap. It replaces the stock bitmap, counts as a live object,
  // and is erased by PLDeleteDC.
  page.bitmap->Resize(850, 1100, kWhite);
  d.state.bitmap = Id(AddObject(m, std::move(page)));
  return As<PLDC>(h);
}

int32_t PLTextRunCount() {
  Model &m = M();
  Hold hold(m.lock);
  return int32_t(Drawing().runs.size());
}

bool PLGetTextRun(int32_t index, PLTextRun *out) {
  Model &m = M();
  Hold hold(m.lock);
  if (index < 0 || size_t(index) >= Drawing().runs.size()) return false;
  if (out != nullptr) *out = Drawing().runs[size_t(index)];
  return true;
}

void PLClearTextRuns() {
  Model &m = M();
  Hold hold(m.lock);
  Drawing().runs.clear();
}

// ---- Private fonts

int32_t PLAddFontResource(const char *path) {
  if (path == nullptr) return 0;
  PLFile file = PL_NO_FILE;
  // The file is opened for reading only and is closed before its bytes are judged; the model's
  // lock is taken only afterwards.
  if (PLFileOpen(path, PL_FILE_READ, PL_FILE_READ | PL_FILE_WRITE, PL_OPEN_EXISTING, &file) != 0) return 0;
  uint8_t head[4] = {};
  uint32_t done = 0;
  const int32_t read = PLFileRead(file, head, 4, &done);
  PLFileClose(file);
  if (read != 0) return 0;
  // Accepted heads are the TrueType and OpenType version tags, the font collection tag, or an
  // executable's "MZ". Only the path is kept; nothing is loaded.
  const bool font = (done == 4 && (std::memcmp(head, "\0\1\0\0", 4) == 0 || std::memcmp(head, "OTTO", 4) == 0 ||
                                   std::memcmp(head, "true", 4) == 0 || std::memcmp(head, "ttcf", 4) == 0)) ||
                    (done >= 2 && head[0] == 'M' && head[1] == 'Z');
  if (!font) return 0;
  Model &m = M();
  Hold hold(m.lock);
  Drawing().fonts.push_back(path);
  return 1;
}

int32_t PLFontResourceCount() {
  Model &m = M();
  Hold hold(m.lock);
  return int32_t(Drawing().fonts.size());
}

std::string PLFontResourcePath(int32_t index) {
  Model &m = M();
  Hold hold(m.lock);
  const std::vector<std::string> &fonts = Drawing().fonts;
  // An index out of range answers an empty string.
  return index >= 0 && index < int32_t(fonts.size()) ? fonts[size_t(index)] : std::string();
}

// ---- Test control

PLColorRef PLSurfacePixel(PLWindow window, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  // Reads the window's surface in device co-ordinates, ignoring any clip or origin.
  if (w == nullptr || x < 0 || y < 0 || x >= w->surface.width || y >= w->surface.height) return PL_CLR_INVALID;
  return *w->surface.At(x, y);
}

PLColorRef PLBitmapPixel(PLObject bitmap, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (o == nullptr || x < 0 || y < 0 || x >= o->bitmap->width || y >= o->bitmap->height) return PL_CLR_INVALID;
  // The section is synced first, so the pixel reflects its latest bits.
  SyncSection(*o->bitmap);
  return *o->bitmap->At(x, y);
}

// A fresh state has no stock objects recorded, so the next NewContext or PLGetStockObject makes a
// new set.
void windowmodel::ForgetDrawing() { Drawing() = DrawingState(); }
