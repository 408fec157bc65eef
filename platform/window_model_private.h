// The window model's records and the helpers its parts share: private to platform/window_*.cpp.
//
// window_system.cpp keeps the model (M()) and defines the helpers of windows;
// window_drawing.cpp, window_images.cpp and window_clipboard.cpp define theirs.
// One lock guards the model; each part keeps what only it uses in records of
// its own, guarded by the same lock.
#pragma once

#include <pixman.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/window_drawing.h"
#include "platform/window_images.h"
#include "platform/window_system.h"

namespace windowmodel {

inline constexpr uintptr_t kProgramInstance = 0x400000;
inline constexpr PLColorRef kWhite = 0xFFFFFF;
inline constexpr int32_t kMaxBitmapSide = 4096;

// pixman's region with value semantics, so the model's records can hold one.
struct Region {
  pixman_region32_t r;
  Region() { pixman_region32_init(&r); }
  Region(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right > left && bottom > top)
      pixman_region32_init_rect(&r, left, top, uint32_t(right - left), uint32_t(bottom - top));
    else
      pixman_region32_init(&r);
  }
  Region(const Region &other) {
    pixman_region32_init(&r);
    pixman_region32_copy(&r, const_cast<pixman_region32_t *>(&other.r));
  }
  Region &operator=(const Region &other) {
    if (this != &other) pixman_region32_copy(&r, const_cast<pixman_region32_t *>(&other.r));
    return *this;
  }
  ~Region() { pixman_region32_fini(&r); }
  bool Empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t *>(&r)); }
  void Intersect(const Region &o) { pixman_region32_intersect(&r, &r, const_cast<pixman_region32_t *>(&o.r)); }
  void Unite(const Region &o) { pixman_region32_union(&r, &r, const_cast<pixman_region32_t *>(&o.r)); }
  void Subtract(const Region &o) { pixman_region32_subtract(&r, &r, const_cast<pixman_region32_t *>(&o.r)); }
  void Offset(int32_t dx, int32_t dy) { pixman_region32_translate(&r, dx, dy); }
  int32_t Kind() const {
    int n = 0;
    pixman_region32_rectangles(const_cast<pixman_region32_t *>(&r), &n);
    return n == 0 ? PL_NULLREGION : n == 1 ? PL_SIMPLEREGION : PL_COMPLEXREGION;
  }
  PLRect Box() const {
    if (Empty()) return PLRect{0, 0, 0, 0};
    const pixman_box32_t *b = pixman_region32_extents(const_cast<pixman_region32_t *>(&r));
    return PLRect{b->x1, b->y1, b->x2, b->y2};
  }
  template <typename Each> void ForEachBox(Each each) const {
    int n = 0;
    const pixman_box32_t *boxes = pixman_region32_rectangles(const_cast<pixman_region32_t *>(&r), &n);
    for (int i = 0; i < n; ++i)
      each(boxes[i]);
  }
};

struct Surface {
  int32_t width = 0;
  int32_t height = 0;
  bool mono = false; // pixels are only black or white: 0 and 1 bits
  std::vector<PLColorRef> pixels;
  int32_t depth = 32;               // a bitmap's bits per pixel
  std::vector<PLRGBQuad> table;     // a bitmap's colour table (depth 8 and below)
  std::vector<uint8_t> sectionInfo; // a DIB section's header and table
  std::vector<uint8_t> sectionBits; // a DIB section's pixels, handed out
  void Resize(int32_t w, int32_t h, PLColorRef fill) {
    std::vector<PLColorRef> next(size_t(w) * size_t(h), fill);
    for (int32_t y = 0; y < std::min(h, height); ++y)
      for (int32_t x = 0; x < std::min(w, width); ++x)
        next[size_t(y) * size_t(w) + size_t(x)] = pixels[size_t(y) * size_t(width) + size_t(x)];
    pixels.swap(next);
    width = w;
    height = h;
  }
  PLColorRef *At(int32_t x, int32_t y) { return &pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Cursor {
  PLCursorInfo info;
};

struct WindowClass {
  std::string name;
  PLCursor cursor;
  PLWndProc procedure;
  int32_t windowExtra;
  uint32_t style = 0;
  std::vector<uint8_t> extra = {}; // the class's own bytes
  uintptr_t icon = 0;
  uintptr_t background = 0;
};

struct Window {
  uintptr_t parent = 0;
  uintptr_t owner = 0;
  size_t windowClass = 0; // index into the class list
  uint32_t style = 0;
  uint32_t exStyle = 0;
  PLRect outer = {}; // in the parent's client co-ordinates
  std::string title;
  std::map<std::string, void *> props;
  intptr_t userData = 0;
  intptr_t id = 0;
  PLWndProc procedure = nullptr;
  std::vector<uint8_t> extra;
  std::vector<uint32_t> systemMenu;
  Region update; // client co-ordinates
  bool updateErase = false;
  Surface surface; // the client area
  bool mdiClient = false;
  uintptr_t activeChild = 0; // of an MDI client
  intptr_t firstChild = 0;   // of an MDI client: its first child's identifier
  uintptr_t ownDC = 0;       // the context of its own (a class with PL_CS_OWNDC)
  int32_t scrollMin = 0, scrollMax = 100, scrollPos = 0;
  int32_t scrollRedraws = 0;
  bool pushed = false;      // a button shown pushed
  std::string buttonStates; // '1' and '0' for each pushed look set
};

struct DCState {
  uintptr_t font = 0, pen = 0, brush = 0, bitmap = 0;
  PLColorRef back = kWhite, text = 0;
  int32_t rop2 = PL_R2_COPYPEN;
  PLPoint windowOrg = {0, 0}, brushOrg = {0, 0}, position = {0, 0};
  bool clipped = false;
  Region clip; // device co-ordinates
  int32_t charExtra = 0;
  uint32_t textAlign = 0;
  int32_t bkMode = PL_OPAQUE;
  uintptr_t palette = 0;
  int32_t stretchMode = PL_BLACKONWHITE;
};

struct DeviceContext {
  uintptr_t window = 0; // 0: the screen, or nothing for a memory context
  bool memory = false;
  bool painting = false;
  bool orphan = false; // its window was destroyed: it draws nowhere
  bool printer = false;
  bool own = false; // a window's own context: released only with its window
  Region paint;     // device co-ordinates, while painting
  DCState state;
  std::vector<DCState> saved;
};

struct Object {
  int32_t kind = 0;
  bool stock = false;
  PLLogFont font = {};
  int32_t penStyle = 0, penWidth = 0;
  PLColorRef color = 0;
  uint32_t brushStyle = 0;
  uintptr_t brushHatch = 0;
  Surface pattern; // a pattern brush's 8x8 pixels
  std::shared_ptr<Surface> bitmap;
  Region region;
  std::vector<PLPaletteEntry> palette;
};

struct Timer {
  uintptr_t window;
  uintptr_t id;
  uint32_t elapse;
  uint32_t due;
  PLTimerProc proc;
};

// The model: every window, context and drawing object, the queue and what
// the windows part keeps beside them. One for the process (M()).
struct Model {
  std::recursive_mutex lock;
  uintptr_t lastHandle = 0x100;
  std::map<uintptr_t, Cursor> cursors;
  std::map<int32_t, uintptr_t> systemCursors; // by number, made on first load
  std::vector<WindowClass> classes;
  std::map<uintptr_t, Window> windows;
  std::map<uintptr_t, std::vector<uintptr_t>> children; // by parent (0: top level), top first
  std::map<uintptr_t, DeviceContext> contexts;
  std::map<uintptr_t, Object> objects;
  std::set<std::string> moduleCursorNames; // lower case
  std::set<int32_t> moduleCursorIds;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> resources; // (type, name), lower case
  uintptr_t shownCursor = 0;
  std::deque<PLMessage> queue;
  std::vector<Timer> timers;
  std::vector<std::pair<uintptr_t, PLMouseHookProc>> hooks;
  uintptr_t focus = 0;
  uintptr_t active = 0;
  int32_t beeps = 0;
  PLPoint mouse = {0, 0};
  PLMemoryStatus memory = {uint64_t(2) << 30, uint64_t(1) << 30};
  std::map<std::string, uint32_t> registered; // message names, lower case
  PLWaitHook wait = nullptr;
  int32_t lastError = 0;
  uint32_t calls[PL_CALL_COUNT] = {};
};

typedef std::lock_guard<std::recursive_mutex> Hold;

// ---- Defined by window_system.cpp

// The model, made on first use; it outlives every static destructor.
Model &M();

template <typename Handle> uintptr_t Id(Handle h) { return reinterpret_cast<uintptr_t>(h); }
template <typename Handle> Handle As(uintptr_t id) { return reinterpret_cast<Handle>(id); }

// Each failing call leaves its error for PLWindowLastError.
template <typename T> T Fail(Model &m, int32_t error, T result) {
  m.lastError = error;
  return result;
}

// The text in lower case, for names compared without regard to case.
std::string Lower(const char *text);
// A handle never handed out before.
uintptr_t NewHandle(Model &m);
// The window's record; null with 1400 left as the last error for an unknown one.
Window *Find(Model &m, PLWindow window);
// The size of the window's client area.
int32_t ClientWidth(const Window &w);
int32_t ClientHeight(const Window &w);
// Gives the window the default system-menu commands.
void DefaultSystemMenu(Window &w);
// Reads the 32-bit word at `index` of extra bytes and, when `next` is given,
// replaces it. False, nothing done, for an index outside them.
bool ExtraWord(std::vector<uint8_t> &bytes, int32_t index, int32_t *before, const int32_t *next);

// ---- Defined by window_drawing.cpp

// Whether the object is selected into a context, now or in a saved state.
bool Selected(const Model &m, uintptr_t object);
// The object of the kind; null with 6 left as the last error otherwise.
Object *FindObject(Model &m, PLObject object, int32_t kind);
// The context's record; null with 6 left as the last error for an unknown one.
DeviceContext *FindDC(Model &m, PLDC dc);
// Keeps the object under a new handle.
PLObject AddObject(Model &m, Object o);
// A new device context for the window (0: the screen), or for memory.
uintptr_t NewContext(Model &m, uintptr_t window, bool memory);
// The surface a context draws into: its bitmap's, its window's, or the
// screen; null for a context whose window is gone.
Surface *SurfaceOf(Model &m, DeviceContext &dc);
// What may be drawn, in device co-ordinates.
Region Drawable(const DeviceContext &dc, const Surface &s);
// A logical rectangle in device co-ordinates.
Region DeviceRect(const DeviceContext &d, const PLRect &r);
// Paints `area` (device co-ordinates) with the brush under the raster mode,
// inside what may be drawn.
void PaintRegion(Model &m, DeviceContext &d, Region area, const Object &brush, int32_t mode);
// Forgets the stock objects, the screen, the text runs and the fonts added.
void ForgetDrawing();

// Reads a field of a context's state and, when `next` is given, replaces it.
// The field's old value, or `missing` for an unknown context.
template <class T>
T SwapState(PLDC dc, T DCState::*field, const std::type_identity_t<T> *next, std::type_identity_t<T> missing) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return missing;
  const T before = d->state.*field;
  if (next != nullptr) d->state.*field = *next;
  return before;
}

// ---- Defined by window_images.cpp

// Brings a DIB section's surface up to date with the bits its caller writes.
void SyncSection(Surface &s);
// Forgets the icons and the count of palettes realized.
void ForgetImages();

// ---- Defined by window_clipboard.cpp

// Frees what the clipboard holds and forgets it.
void ForgetClipboard();

} // namespace windowmodel
