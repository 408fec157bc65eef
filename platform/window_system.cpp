#include "platform/window_system.h"

#include <pixman.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/local_file.h"
#include "platform/local_memory.h"
#include "platform/module_end.h"

static constexpr uintptr_t kProgramInstance = 0x400000;
static constexpr PLColorRef kWhite = 0xFFFFFF;
static constexpr int32_t kMaxBitmapSide = 4096;
static constexpr int32_t kMaxWindowExtra = 40;
static constexpr int32_t kStockBitmap = -1; // no stock number of the platform

namespace {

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
  Region paint; // device co-ordinates, while painting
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

struct Icon {
  Surface image;
  bool shared = false;
};

struct Clipboard {
  bool open = false;
  std::map<uint32_t, uintptr_t> data; // 0: listed without data
  int32_t refuseOpens = 0, refuseStores = 0, opens = 0;
};

struct Timer {
  uintptr_t window;
  uintptr_t id;
  uint32_t elapse;
  uint32_t due;
  PLTimerProc proc;
};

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
  std::map<int32_t, uintptr_t> stock; // by stock number
  uintptr_t systemFont = 0;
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
  std::vector<PLTextRun> runs;
  Surface screen;
  PLMemoryStatus memory = {uint64_t(2) << 30, uint64_t(1) << 30};
  int32_t lastError = 0;
  uint32_t calls[PL_CALL_COUNT] = {};
  std::map<uintptr_t, Icon> icons;
  std::map<std::string, uintptr_t> sharedIcons; // by resource, lower case
  Clipboard clipboard;
  std::vector<std::string> fonts;
  int32_t realizes = 0;
};

typedef std::lock_guard<std::recursive_mutex> Hold;

} // namespace

static Model &M() {
  static Model *model = PLModuleRecord(new Model); // outlives every static destructor
  return *model;
}

template <typename Handle> static uintptr_t Id(Handle h) { return reinterpret_cast<uintptr_t>(h); }
template <typename Handle> static Handle As(uintptr_t id) { return reinterpret_cast<Handle>(id); }

static std::string Lower(const char *text) {
  std::string s(text);
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each failing call leaves its error for PLWindowLastError.
template <typename T> static T Fail(Model &m, int32_t error, T result) {
  m.lastError = error;
  return result;
}

static uintptr_t NewHandle(Model &m) { return ++m.lastHandle; }

static uintptr_t AddStock(Model &m, int32_t which, Object o) {
  o.stock = true;
  const uintptr_t h = NewHandle(m);
  m.objects[h] = o;
  m.stock[which] = h;
  return h;
}

static void MakeStockObjects(Model &m) {
  if (m.systemFont != 0) return;
  Object system;
  system.kind = PL_OBJ_FONT;
  system.font.height = 16;
  system.font.weight = 700;
  std::strcpy(system.font.face, "System");
  m.systemFont = AddStock(m, PL_SYSTEM_FONT, system);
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

static bool Selected(const Model &m, uintptr_t object) {
  for (const auto &[id, dc] : m.contexts) {
    const DCState &s = dc.state;
    if (s.font == object || s.pen == object || s.brush == object || s.bitmap == object) return true;
    for (const DCState &saved : dc.saved)
      if (saved.font == object || saved.pen == object || saved.brush == object || saved.bitmap == object) return true;
  }
  return false;
}

PLInstance PLProgramInstance() { return As<PLInstance>(kProgramInstance); }

void PLAddModuleCursor(const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  if (name != nullptr) m.moduleCursorNames.insert(Lower(name));
}

void PLAddModuleCursorId(int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  m.moduleCursorIds.insert(id);
}

// The common path of both loads: a name, or a number when name is null.
static PLCursor LoadCursor(PLInstance instance, const char *name, int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.calls[PL_CALL_LOAD_CURSOR];
  if (instance == nullptr) {
    const bool known = name == nullptr && id >= PL_IDC_ARROW && id <= PL_IDC_CROSS;
    if (!known) return Fail<PLCursor>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    uintptr_t &shared = m.systemCursors[id];
    if (shared == 0) {
      shared = NewHandle(m);
      m.cursors[shared].info = PLCursorInfo{PL_CURSOR_SYSTEM, "", id, 0, 0, 32, 32, "", ""};
    }
    return As<PLCursor>(shared);
  }
  if (Id(instance) != kProgramInstance) return Fail<PLCursor>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const bool present = name != nullptr ? m.moduleCursorNames.count(Lower(name)) != 0 : m.moduleCursorIds.count(id) != 0;
  if (!present) return Fail<PLCursor>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  const uintptr_t h = NewHandle(m);
  m.cursors[h].info =
      PLCursorInfo{PL_CURSOR_RESOURCE, name != nullptr ? name : "", name != nullptr ? 0 : id, 0, 0, 32, 32, "", ""};
  return As<PLCursor>(h);
}

PLCursor PLLoadCursor(PLInstance instance, const char *name) {
  if (name == nullptr) {
    Model &m = M();
    Hold hold(m.lock);
    ++m.calls[PL_CALL_LOAD_CURSOR];
    return Fail<PLCursor>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  }
  return LoadCursor(instance, name, 0);
}

PLCursor PLLoadCursorId(PLInstance instance, int32_t id) { return LoadCursor(instance, nullptr, id); }

PLCursor PLCreateCursor(PLInstance instance, int32_t hotX, int32_t hotY, int32_t width, int32_t height,
                        const void *andMask, const void *xorMask) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.calls[PL_CALL_CREATE_CURSOR];
  const bool sized = width > 0 && height > 0 && width % 16 == 0 && height % 16 == 0 && width <= 256 && height <= 256;
  const bool hotInside = hotX >= 0 && hotY >= 0 && hotX < width && hotY < height;
  if (!sized || !hotInside || andMask == nullptr || xorMask == nullptr ||
      (instance != nullptr && Id(instance) != kProgramInstance))
    return Fail<PLCursor>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  const size_t bytes = static_cast<size_t>(width / 8) * static_cast<size_t>(height);
  const uintptr_t h = NewHandle(m);
  m.cursors[h].info = PLCursorInfo{PL_CURSOR_CREATED,
                                   "",
                                   0,
                                   hotX,
                                   hotY,
                                   width,
                                   height,
                                   std::string(static_cast<const char *>(andMask), bytes),
                                   std::string(static_cast<const char *>(xorMask), bytes)};
  return As<PLCursor>(h);
}

int32_t PLDestroyCursor(PLCursor cursor) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.calls[PL_CALL_DESTROY_CURSOR];
  const auto found = m.cursors.find(Id(cursor));
  if (found == m.cursors.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  if (found->second.info.kind == PL_CURSOR_SYSTEM) return 0;
  m.cursors.erase(found);
  return 0;
}

PLCursor PLSetCursor(PLCursor cursor) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.calls[PL_CALL_SET_CURSOR];
  if (cursor != nullptr && m.cursors.count(Id(cursor)) == 0) return Fail<PLCursor>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = m.shownCursor;
  m.shownCursor = Id(cursor);
  return As<PLCursor>(before);
}

PLCursor PLGetCursor() {
  Model &m = M();
  Hold hold(m.lock);
  return As<PLCursor>(m.shownCursor);
}

bool PLGetCursorInfo(PLCursor cursor, PLCursorInfo *info) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.cursors.find(Id(cursor));
  if (found == m.cursors.end()) return false;
  if (info != nullptr) *info = found->second.info;
  return true;
}

int32_t PLLiveCursors() {
  Model &m = M();
  Hold hold(m.lock);
  int32_t live = 0;
  for (const auto &[id, c] : m.cursors)
    if (c.info.kind != PL_CURSOR_SYSTEM) ++live;
  return live;
}

// ---- Geometry

struct Insets {
  int32_t left, top, right, bottom;
};

static Insets NonClient(uint32_t style, bool menu, uint32_t exStyle) {
  int32_t frame = 0;
  if (style & PL_WS_THICKFRAME)
    frame = PL_THICK_FRAME;
  else if (style & (PL_WS_BORDER | PL_WS_DLGFRAME))
    frame = PL_THIN_FRAME;
  Insets in = {frame, frame, frame, frame};
  if ((style & PL_WS_CAPTION) == PL_WS_CAPTION)
    in.top += (exStyle & PL_WS_EX_TOOLWINDOW) ? PL_SMALL_CAPTION_HEIGHT : PL_CAPTION_HEIGHT;
  if (menu) in.top += PL_MENU_HEIGHT;
  return in;
}

static Insets NonClient(const Window &w) { return NonClient(w.style, false, w.exStyle); }

static int32_t ClientWidth(const Window &w) {
  const Insets in = NonClient(w);
  return std::max(0, w.outer.right - w.outer.left - in.left - in.right);
}
static int32_t ClientHeight(const Window &w) {
  const Insets in = NonClient(w);
  return std::max(0, w.outer.bottom - w.outer.top - in.top - in.bottom);
}

// The screen point of the window's client origin (0 for the screen itself).
static PLPoint ClientOrigin(const Model &m, uintptr_t window) {
  PLPoint p = {0, 0};
  while (window != 0) {
    const auto found = m.windows.find(window);
    if (found == m.windows.end()) break;
    const Insets in = NonClient(found->second);
    p.x += found->second.outer.left + in.left;
    p.y += found->second.outer.top + in.top;
    window = found->second.parent;
  }
  return p;
}

static void SyncSurface(Window &w) { w.surface.Resize(ClientWidth(w), ClientHeight(w), kWhite); }

int32_t PLGetSystemMetrics(int32_t which) {
  switch (which) {
  case PL_SM_CXSCREEN: return PL_SCREEN_WIDTH;
  case PL_SM_CYSCREEN: return PL_SCREEN_HEIGHT;
  case PL_SM_CYCAPTION: return PL_CAPTION_HEIGHT;
  case PL_SM_CXBORDER:
  case PL_SM_CYBORDER: return PL_THIN_FRAME;
  case PL_SM_CXFRAME:
  case PL_SM_CYFRAME: return PL_THICK_FRAME;
  default: return 0;
  }
}

int32_t PLAdjustWindowRectEx(PLRect *rect, uint32_t style, bool menu, uint32_t exStyle) {
  if (rect == nullptr) return 0;
  const Insets in = NonClient(style, menu, exStyle);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return 1;
}

// ---- Z-order

static std::vector<uintptr_t> &Siblings(Model &m, uintptr_t window) { return m.children[m.windows[window].parent]; }

static bool Topmost(const Model &m, uintptr_t window) {
  const auto found = m.windows.find(window);
  return found != m.windows.end() && (found->second.exStyle & PL_WS_EX_TOPMOST) != 0;
}

// Puts the window at the top of its band: topmost windows above the rest.
static void PlaceOnTop(Model &m, uintptr_t window) {
  std::vector<uintptr_t> &list = Siblings(m, window);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  auto at = list.begin();
  if (!Topmost(m, window))
    while (at != list.end() && Topmost(m, *at))
      ++at;
  list.insert(at, window);
}

static void PlaceAfter(Model &m, uintptr_t window, uintptr_t after) {
  std::vector<uintptr_t> &list = Siblings(m, window);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  auto at = std::find(list.begin(), list.end(), after);
  list.insert(at == list.end() ? list.end() : at + 1, window);
}

// ---- Classes and windows

int32_t PLRegisterClass(const PLWindowClass *windowClass) {
  if (windowClass == nullptr) {
    Model &m = M();
    Hold hold(m.lock);
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, PL_ERROR_INVALID_PARAMETER);
  }
  const PLWindowClassEx ex = {windowClass->name, windowClass->cursor, nullptr, 0};
  return PLRegisterClassEx(&ex);
}

int32_t PLRegisterClassEx(const PLWindowClassEx *windowClass) {
  Model &m = M();
  Hold hold(m.lock);
  if (windowClass == nullptr || windowClass->name == nullptr || windowClass->name[0] == '\0' ||
      windowClass->windowExtra < 0 || windowClass->windowExtra > kMaxWindowExtra)
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, PL_ERROR_INVALID_PARAMETER);
  for (const WindowClass &c : m.classes)
    if (strcasecmp(c.name.c_str(), windowClass->name) == 0)
      return Fail<int32_t>(m, PL_ERROR_CLASS_ALREADY_EXISTS, PL_ERROR_CLASS_ALREADY_EXISTS);
  m.classes.push_back(
      WindowClass{windowClass->name, windowClass->cursor, windowClass->procedure, windowClass->windowExtra});
  return 0;
}

static void DefaultSystemMenu(Window &w) {
  w.systemMenu = {PL_SC_RESTORE, PL_SC_MOVE, PL_SC_SIZE, PL_SC_MINIMIZE, PL_SC_MAXIMIZE};
  if (w.exStyle & PL_WS_EX_MDICHILD) w.systemMenu.push_back(PL_SC_NEXTWINDOW);
  w.systemMenu.push_back(PL_SC_CLOSE);
}

static PLWindow CreateWindowLocked(Model &m, uint32_t exStyle, const char *className, const char *title, uint32_t style,
                                   int32_t x, int32_t y, int32_t width, int32_t height, PLWindow parent,
                                   PLWindow owner) {
  size_t index = m.classes.size();
  for (size_t i = 0; className != nullptr && i < m.classes.size(); ++i)
    if (strcasecmp(m.classes[i].name.c_str(), className) == 0) index = i;
  // The system's scroll bar class is there without being registered.
  if (index == m.classes.size() && className != nullptr && strcasecmp(className, PL_SCROLLBAR_CLASS) == 0)
    m.classes.push_back(WindowClass{PL_SCROLLBAR_CLASS, nullptr, nullptr, 0});
  else if (index == m.classes.size() && className != nullptr && strcasecmp(className, PL_BUTTON_CLASS) == 0)
    m.classes.push_back(WindowClass{PL_BUTTON_CLASS, nullptr, nullptr, 0});
  if (index == m.classes.size()) return Fail<PLWindow>(m, PL_ERROR_CANNOT_FIND_WND_CLASS, nullptr);
  if ((parent != nullptr && m.windows.count(Id(parent)) == 0) || (owner != nullptr && m.windows.count(Id(owner)) == 0))
    return Fail<PLWindow>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  if ((style & PL_WS_CHILD) && parent == nullptr) return Fail<PLWindow>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  if (x == PL_CW_USEDEFAULT) x = y = 0;
  if (width == PL_CW_USEDEFAULT) {
    width = PL_DEFAULT_WIDTH;
    height = PL_DEFAULT_HEIGHT;
  }
  const uintptr_t h = NewHandle(m);
  Window &w = m.windows[h];
  w.parent = Id(parent);
  w.owner = Id(owner);
  w.windowClass = index;
  w.style = style;
  w.exStyle = exStyle;
  w.outer = PLRect{x, y, x + std::max(0, width), y + std::max(0, height)};
  w.title = title != nullptr ? title : "";
  w.procedure = m.classes[index].procedure;
  w.extra.assign(size_t(m.classes[index].windowExtra), 0);
  if (style & PL_WS_SYSMENU) DefaultSystemMenu(w);
  SyncSurface(w);
  if (style & PL_WS_VISIBLE) {
    w.update = Region(0, 0, ClientWidth(w), ClientHeight(w));
    w.updateErase = true;
  }
  PlaceOnTop(m, h);
  return As<PLWindow>(h);
}

PLWindow PLCreateWindowEx(uint32_t exStyle, const char *className, const char *title, uint32_t style, int32_t x,
                          int32_t y, int32_t width, int32_t height, PLWindow parent, PLWindow owner, PLInstance) {
  Model &m = M();
  PLWindow window;
  {
    Hold hold(m.lock);
    window = CreateWindowLocked(m, exStyle, className, title, style, x, y, width, height, parent, owner);
  }
  if (window != nullptr) PLSendMessage(window, PL_WM_CREATE, 0, 0);
  return window;
}

PLWindow PLCreateWindow(const char *className, PLWindow parent) {
  return PLCreateWindowEx(0, className, "", parent != nullptr ? uint32_t(PL_WS_CHILD) : 0u, 0, 0, PL_DEFAULT_WIDTH,
                          PL_DEFAULT_HEIGHT, parent, nullptr, nullptr);
}

bool PLIsWindow(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  return m.windows.count(Id(window)) != 0;
}

static Window *Find(Model &m, PLWindow window) {
  const auto found = m.windows.find(Id(window));
  if (found == m.windows.end()) {
    m.lastError = PL_ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  return &found->second;
}

PLWindow PLGetParent(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  return w != nullptr ? As<PLWindow>(w->parent) : nullptr;
}

PLWindow PLGetOwner(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  return w != nullptr ? As<PLWindow>(w->owner) : nullptr;
}

int32_t PLGetWindowRect(PLWindow window, PLRect *rect) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr || rect == nullptr) return 0;
  const PLPoint origin = ClientOrigin(m, w->parent);
  *rect =
      PLRect{w->outer.left + origin.x, w->outer.top + origin.y, w->outer.right + origin.x, w->outer.bottom + origin.y};
  return 1;
}

int32_t PLGetClientRect(PLWindow window, PLRect *rect) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr || rect == nullptr) return 0;
  *rect = PLRect{0, 0, ClientWidth(*w), ClientHeight(*w)};
  return 1;
}

int32_t PLMapWindowPoints(PLWindow from, PLWindow to, PLPoint *points, int32_t count) {
  Model &m = M();
  Hold hold(m.lock);
  if ((from != nullptr && Find(m, from) == nullptr) || (to != nullptr && Find(m, to) == nullptr)) return 0;
  const PLPoint a = ClientOrigin(m, Id(from));
  const PLPoint b = ClientOrigin(m, Id(to));
  for (int32_t i = 0; points != nullptr && i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return 1;
}

int32_t PLSetWindowText(PLWindow window, const char *text) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  w->title = text != nullptr ? text : "";
  return 1;
}

int32_t PLGetWindowText(PLWindow window, char *buffer, int32_t size) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr || buffer == nullptr || size < 1) return 0;
  const size_t n = std::min(w->title.size(), size_t(size - 1));
  std::memcpy(buffer, w->title.data(), n);
  buffer[n] = '\0';
  return int32_t(n);
}

int32_t PLGetWindowTextLength(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  return w != nullptr ? int32_t(w->title.size()) : 0;
}

static constexpr int32_t kErrorInvalidIndex = 1413;

intptr_t PLSetWindowLongPtr(PLWindow window, int32_t index, intptr_t value) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  intptr_t before = 0;
  switch (index) {
  case PL_GWLP_WNDPROC:
    before = reinterpret_cast<intptr_t>(w->procedure);
    w->procedure = reinterpret_cast<PLWndProc>(value);
    return before;
  case PL_GWLP_ID: before = w->id, w->id = value; return before;
  case PL_GWL_STYLE: before = intptr_t(w->style), w->style = uint32_t(value); break;
  case PL_GWL_EXSTYLE: before = intptr_t(w->exStyle), w->exStyle = uint32_t(value); break;
  case PL_GWLP_USERDATA: before = w->userData, w->userData = value; return before;
  default:
    if (index < 0 || size_t(index) + 4 > w->extra.size()) return Fail<intptr_t>(m, kErrorInvalidIndex, 0);
    int32_t word;
    std::memcpy(&word, &w->extra[size_t(index)], 4);
    const int32_t next = int32_t(value);
    std::memcpy(&w->extra[size_t(index)], &next, 4);
    return word;
  }
  SyncSurface(*w); // a style change moves the client area
  return before;
}

intptr_t PLGetWindowLongPtr(PLWindow window, int32_t index) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr) return 0;
  switch (index) {
  case PL_GWLP_WNDPROC: return reinterpret_cast<intptr_t>(w->procedure);
  case PL_GWLP_ID: return w->id;
  case PL_GWL_STYLE: return intptr_t(w->style);
  case PL_GWL_EXSTYLE: return intptr_t(w->exStyle);
  case PL_GWLP_USERDATA: return w->userData;
  default:
    if (index < 0 || size_t(index) + 4 > w->extra.size()) return Fail<intptr_t>(m, kErrorInvalidIndex, 0);
    int32_t word;
    std::memcpy(&word, &w->extra[size_t(index)], 4);
    return word;
  }
}

int32_t PLSetProp(PLWindow window, const char *name, void *value) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || name == nullptr) return 0;
  w->props[Lower(name)] = value;
  return 1;
}

void *PLGetProp(PLWindow window, const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || name == nullptr) return nullptr;
  const auto found = w->props.find(Lower(name));
  return found != w->props.end() ? found->second : nullptr;
}

void *PLRemoveProp(PLWindow window, const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || name == nullptr) return nullptr;
  const auto found = w->props.find(Lower(name));
  if (found == w->props.end()) return nullptr;
  void *value = found->second;
  w->props.erase(found);
  return value;
}

static void InvalidateAll(Window &w, bool erase) {
  w.update.Unite(Region(0, 0, ClientWidth(w), ClientHeight(w)));
  w.updateErase = w.updateErase || erase;
}

int32_t PLShowWindow(PLWindow window, int32_t command) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const int32_t before = (w->style & PL_WS_VISIBLE) ? 1 : 0;
  if (command == PL_SW_HIDE) {
    w->style &= ~PL_WS_VISIBLE;
  } else {
    if (!before) InvalidateAll(*w, true);
    w->style |= PL_WS_VISIBLE;
  }
  return before;
}

bool PLIsWindowVisible(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  for (uintptr_t at = Id(window); at != 0;) {
    const auto found = m.windows.find(at);
    if (found == m.windows.end() || !(found->second.style & PL_WS_VISIBLE)) return false;
    at = found->second.parent;
  }
  return window != nullptr;
}

int32_t PLEnableWindow(PLWindow window, bool enable) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const int32_t wasDisabled = (w->style & PL_WS_DISABLED) ? 1 : 0;
  w->style = enable ? (w->style & ~PL_WS_DISABLED) : (w->style | PL_WS_DISABLED);
  return wasDisabled;
}

bool PLIsWindowEnabled(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  return w != nullptr && !(w->style & PL_WS_DISABLED);
}

int32_t PLSetWindowPos(PLWindow window, PLWindow insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t flags) {
  Model &m = M();
  bool resized = false;
  uintptr_t sizeParam = 0;
  {
    Hold hold(m.lock);
    Window *w = Find(m, window);
    if (w == nullptr) return 0;
    PLRect next = w->outer;
    if (!(flags & PL_SWP_NOMOVE)) {
      next.right += x - next.left;
      next.bottom += y - next.top;
      next.left = x;
      next.top = y;
    }
    if (!(flags & PL_SWP_NOSIZE)) {
      next.right = next.left + std::max(0, width);
      next.bottom = next.top + std::max(0, height);
    }
    resized = next.right - next.left != w->outer.right - w->outer.left ||
              next.bottom - next.top != w->outer.bottom - w->outer.top;
    w->outer = next;
    if (resized) {
      SyncSurface(*w);
      sizeParam =
          uintptr_t(uint32_t(ClientWidth(*w)) & 0xFFFF) | (uintptr_t(uint32_t(ClientHeight(*w)) & 0xFFFF) << 16);
    }
    if (flags & PL_SWP_SHOWWINDOW) {
      if (!(w->style & PL_WS_VISIBLE)) InvalidateAll(*w, true);
      w->style |= PL_WS_VISIBLE;
    }
    if (flags & PL_SWP_HIDEWINDOW) w->style &= ~PL_WS_VISIBLE;
    if (!(flags & PL_SWP_NOZORDER)) {
      const intptr_t after = reinterpret_cast<intptr_t>(insertAfter);
      if (after == -1) {
        w->exStyle |= PL_WS_EX_TOPMOST;
        PlaceOnTop(m, Id(window));
      } else if (after == -2) {
        w->exStyle &= ~PL_WS_EX_TOPMOST;
        PlaceOnTop(m, Id(window));
      } else if (after == 0) {
        PlaceOnTop(m, Id(window));
      } else if (after == 1) {
        PlaceAfter(m, Id(window), 0);
      } else {
        PlaceAfter(m, Id(window), Id(insertAfter));
      }
    }
  }
  if (resized) PLSendMessage(window, PL_WM_SIZE, 0, intptr_t(sizeParam));
  return 1;
}

int32_t PLMoveWindow(PLWindow window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  if (PLSetWindowPos(window, nullptr, x, y, width, height, PL_SWP_NOZORDER | PL_SWP_NOACTIVATE) == 0) return 0;
  if (repaint) PLInvalidateRect(window, nullptr, true);
  return 1;
}

int32_t PLBringWindowToTop(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  if (Find(m, window) == nullptr) return 0;
  PlaceOnTop(m, Id(window));
  return 1;
}

int32_t PLGetChildren(PLWindow parent, PLWindow *out, int32_t room) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.children.find(Id(parent));
  if (found == m.children.end()) return 0;
  const std::vector<uintptr_t> &list = found->second;
  for (int32_t i = 0; out != nullptr && i < room && size_t(i) < list.size(); ++i)
    out[i] = As<PLWindow>(list[size_t(i)]);
  return int32_t(list.size());
}

static void CollectTree(Model &m, uintptr_t window, std::vector<uintptr_t> *into) {
  into->push_back(window);
  const auto found = m.children.find(window);
  if (found == m.children.end()) return;
  const std::vector<uintptr_t> list = found->second;
  for (uintptr_t child : list)
    CollectTree(m, child, into);
}

int32_t PLDestroyWindowEx(PLWindow window) {
  Model &m = M();
  std::vector<uintptr_t> tree;
  uintptr_t parent = 0;
  bool wasActiveChild = false;
  {
    Hold hold(m.lock);
    Window *w = Find(m, window);
    if (w == nullptr) return 0;
    parent = w->parent;
    const auto p = m.windows.find(parent);
    wasActiveChild = p != m.windows.end() && p->second.mdiClient && p->second.activeChild == Id(window);
    CollectTree(m, Id(window), &tree);
  }
  for (uintptr_t each : tree)
    if (PLIsWindow(As<PLWindow>(each))) PLSendMessage(As<PLWindow>(each), PL_WM_DESTROY, 0, 0);
  uintptr_t next = 0;
  {
    Hold hold(m.lock);
    for (uintptr_t each : tree) {
      const auto found = m.windows.find(each);
      if (found == m.windows.end()) continue;
      std::vector<uintptr_t> &list = m.children[found->second.parent];
      list.erase(std::remove(list.begin(), list.end(), each), list.end());
      m.children.erase(each);
      m.windows.erase(found);
      m.timers.erase(std::remove_if(m.timers.begin(), m.timers.end(), [&](const Timer &t) { return t.window == each; }),
                     m.timers.end());
      if (m.focus == each) m.focus = 0;
      if (m.active == each) m.active = 0;
      for (auto &[id, dc] : m.contexts)
        if (dc.window == each && !dc.memory) dc.orphan = true;
    }
    const auto p = m.windows.find(parent);
    if (p != m.windows.end() && p->second.mdiClient && wasActiveChild) {
      p->second.activeChild = 0;
      const std::vector<uintptr_t> &list = m.children[parent];
      if (!list.empty()) next = list.front();
    }
  }
  if (next != 0) PLMDIActivate(As<PLWindow>(parent), As<PLWindow>(next));
  return 1;
}

int32_t PLDestroyWindow(PLWindow window) {
  if (PLDestroyWindowEx(window) == 0) {
    Model &m = M();
    Hold hold(m.lock);
    return Fail<int32_t>(m, PL_ERROR_INVALID_WINDOW_HANDLE, PL_ERROR_INVALID_WINDOW_HANDLE);
  }
  return 0;
}

PLCursor PLSetClassCursor(PLWindow window, PLCursor cursor) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.calls[PL_CALL_SET_CLASS_CURSOR];
  const auto found = m.windows.find(Id(window));
  if (found == m.windows.end()) return Fail<PLCursor>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  WindowClass &c = m.classes[found->second.windowClass];
  const PLCursor before = c.cursor;
  c.cursor = cursor;
  return before;
}

PLCursor PLGetClassCursor(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.windows.find(Id(window));
  return found == m.windows.end() ? nullptr : m.classes[found->second.windowClass].cursor;
}

// ---- Focus, activation, system menu, beeps

PLWindow PLSetFocus(PLWindow window) {
  Model &m = M();
  uintptr_t before;
  {
    Hold hold(m.lock);
    if (window != nullptr && Find(m, window) == nullptr) return nullptr;
    before = m.focus;
    if (before == Id(window)) return window;
    m.focus = Id(window);
  }
  if (before != 0 && PLIsWindow(As<PLWindow>(before)))
    PLSendMessage(As<PLWindow>(before), PL_WM_KILLFOCUS, Id(window), 0);
  if (window != nullptr) PLSendMessage(window, PL_WM_SETFOCUS, before, 0);
  return As<PLWindow>(before);
}

PLWindow PLGetFocus() {
  Model &m = M();
  Hold hold(m.lock);
  return As<PLWindow>(m.focus);
}

PLWindow PLGetActiveWindow() {
  Model &m = M();
  Hold hold(m.lock);
  return As<PLWindow>(m.active);
}

PLWindow PLSetActiveWindow(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  if (window != nullptr && Find(m, window) == nullptr) return nullptr;
  const uintptr_t before = m.active;
  m.active = Id(window);
  if (window != nullptr) PlaceOnTop(m, Id(window));
  return As<PLWindow>(before);
}

int32_t PLDeleteSystemMenuItem(PLWindow window, uint32_t command) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const auto found = std::find(w->systemMenu.begin(), w->systemMenu.end(), command);
  if (found == w->systemMenu.end()) return 0;
  w->systemMenu.erase(found);
  return 1;
}

int32_t PLGetSystemMenuItems(PLWindow window, uint32_t *out, int32_t room) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr) return 0;
  for (int32_t i = 0; out != nullptr && i < room && size_t(i) < w->systemMenu.size(); ++i)
    out[i] = w->systemMenu[size_t(i)];
  return int32_t(w->systemMenu.size());
}

void PLMessageBeep(uint32_t) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.beeps;
}

int32_t PLBeeps() {
  Model &m = M();
  Hold hold(m.lock);
  return m.beeps;
}

int32_t PLGetCursorPos(PLPoint *out) {
  Model &m = M();
  Hold hold(m.lock);
  if (out != nullptr) *out = m.mouse;
  return 1;
}

int32_t PLSetCursorPos(int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  m.mouse = PLPoint{x, y};
  return 1;
}

// ---- MDI

static constexpr const char *kMDIClientClass = "MDIClient";

PLWindow PLCreateMDIClient(PLWindow frame) {
  Model &m = M();
  PLWindow client;
  {
    Hold hold(m.lock);
    Window *f = Find(m, frame);
    if (f == nullptr) return nullptr;
    bool known = false;
    for (const WindowClass &c : m.classes)
      known = known || strcasecmp(c.name.c_str(), kMDIClientClass) == 0;
    if (!known) m.classes.push_back(WindowClass{kMDIClientClass, nullptr, nullptr, 0});
    client = CreateWindowLocked(m, 0, kMDIClientClass, "", PL_WS_CHILD | PL_WS_VISIBLE | PL_WS_CLIPCHILDREN, 0, 0,
                                ClientWidth(*f), ClientHeight(*f), frame, nullptr);
    if (client != nullptr) m.windows[Id(client)].mdiClient = true;
  }
  return client;
}

static bool IsMDIChild(Model &m, PLWindow client, PLWindow child) {
  const auto c = m.windows.find(Id(client));
  const auto w = m.windows.find(Id(child));
  return c != m.windows.end() && c->second.mdiClient && w != m.windows.end() && w->second.parent == Id(client);
}

PLWindow PLMDICreate(PLWindow client, const char *className, const char *title, uint32_t style, int32_t x, int32_t y,
                     int32_t width, int32_t height, PLInstance instance) {
  {
    Model &m = M();
    Hold hold(m.lock);
    const auto c = m.windows.find(Id(client));
    if (c == m.windows.end() || !c->second.mdiClient) return Fail<PLWindow>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  }
  PLWindow child = PLCreateWindowEx(PL_WS_EX_MDICHILD, className, title, style | PL_WS_CHILD, x, y, width, height,
                                    client, nullptr, instance);
  if (child != nullptr) PLMDIActivate(client, child);
  return child;
}

PLWindow PLMDIGetActive(PLWindow client) {
  Model &m = M();
  Hold hold(m.lock);
  const auto c = m.windows.find(Id(client));
  return c != m.windows.end() ? As<PLWindow>(c->second.activeChild) : nullptr;
}

int32_t PLMDIActivate(PLWindow client, PLWindow child) {
  Model &m = M();
  uintptr_t before;
  {
    Hold hold(m.lock);
    if (!IsMDIChild(m, client, child)) return 0;
    Window &c = m.windows[Id(client)];
    before = c.activeChild;
    c.activeChild = Id(child);
    PlaceOnTop(m, Id(child));
  }
  if (before == Id(child)) return 1;
  if (before != 0) PLSendMessage(As<PLWindow>(before), PL_WM_NCACTIVATE, 0, 0);
  PLSendMessage(child, PL_WM_NCACTIVATE, 1, 0);
  PLSetFocus(child);
  return 1;
}

int32_t PLMDINext(PLWindow client, PLWindow child) {
  uintptr_t target = 0;
  {
    Model &m = M();
    Hold hold(m.lock);
    if (!IsMDIChild(m, client, child)) return 0;
    const std::vector<uintptr_t> &list = m.children[Id(client)];
    const auto at = std::find(list.begin(), list.end(), Id(child));
    target = (at + 1 != list.end()) ? *(at + 1) : list.front();
    if (target == Id(child)) return 0;
  }
  return PLMDIActivate(client, As<PLWindow>(target));
}

int32_t PLMDIDestroy(PLWindow client, PLWindow child) {
  {
    Model &m = M();
    Hold hold(m.lock);
    if (!IsMDIChild(m, client, child)) return 0;
  }
  return PLDestroyWindowEx(child);
}

// ---- Messages

int32_t PLPostMessage(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  Model &m = M();
  Hold hold(m.lock);
  if (window != nullptr && Find(m, window) == nullptr) return 0;
  m.queue.push_back(PLMessage{window, message, first, second, PLTickCountMs(), {0, 0}});
  return 1;
}

void PLPostQuitMessage(int32_t code) {
  Model &m = M();
  Hold hold(m.lock);
  m.queue.push_back(PLMessage{nullptr, PL_WM_QUIT, uintptr_t(intptr_t(code)), 0, PLTickCountMs(), {0, 0}});
}

intptr_t PLSendMessage(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (window == PL_HWND_BROADCAST) {
    std::vector<uintptr_t> tops;
    {
      Model &m = M();
      Hold hold(m.lock);
      tops = m.children[0];
    }
    for (uintptr_t top : tops)
      PLSendMessage(As<PLWindow>(top), message, first, second);
    return 1;
  }
  PLWndProc proc;
  {
    Model &m = M();
    Hold hold(m.lock);
    Window *w = Find(m, window);
    if (w == nullptr) return 0;
    proc = w->procedure;
  }
  return proc != nullptr ? proc(window, message, first, second) : PLDefWindowProc(window, message, first, second);
}

static bool Matches(const PLMessage &msg, PLWindow window, uint32_t first, uint32_t last) {
  if (window != nullptr && msg.window != window) return false;
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

int32_t PLPeekMessage(PLMessage *message, PLWindow window, uint32_t first, uint32_t last, bool remove) {
  Model &m = M();
  Hold hold(m.lock);
  for (auto at = m.queue.begin(); at != m.queue.end(); ++at) {
    if (!Matches(*at, window, first, last)) continue;
    if (message != nullptr) *message = *at;
    if (remove) m.queue.erase(at);
    return 1;
  }
  const uint32_t now = PLTickCountMs();
  for (Timer &t : m.timers) {
    const PLMessage msg = {As<PLWindow>(t.window), PL_WM_TIMER, t.id, reinterpret_cast<intptr_t>(t.proc), now, {0, 0}};
    if (int32_t(now - t.due) < 0 || !Matches(msg, window, first, last)) continue;
    if (message != nullptr) *message = msg;
    if (remove) t.due = now + t.elapse;
    return 1;
  }
  for (auto &[id, w] : m.windows) {
    const PLMessage msg = {As<PLWindow>(id), PL_WM_PAINT, 0, 0, now, {0, 0}};
    if (w.update.Empty() || !Matches(msg, window, first, last)) continue;
    if (message != nullptr) *message = msg;
    return 1;
  }
  return 0;
}

int32_t PLGetMessage(PLMessage *message, PLWindow window, uint32_t first, uint32_t last) {
  PLMessage taken;
  if (PLPeekMessage(&taken, window, first, last, true) == 0) return -1;
  if (message != nullptr) *message = taken;
  return taken.message == PL_WM_QUIT ? 0 : 1;
}

int32_t PLTranslateMessage(const PLMessage *message) {
  if (message == nullptr || message->message != PL_WM_KEYDOWN) return 0;
  const int32_t key = int32_t(message->first);
  int32_t c = -1;
  if (key >= 'A' && key <= 'Z')
    c = PLGetAsyncKeyState(PL_VK_SHIFT) < 0 ? key : key + 32;
  else if ((key >= '0' && key <= '9') || key == ' ' || key == 13 || key == 27 || key == 9 || key == 8)
    c = key;
  if (c < 0) return 0;
  Model &m = M();
  Hold hold(m.lock);
  m.queue.push_back(
      PLMessage{message->window, PL_WM_CHAR, uintptr_t(c), message->second, message->time, message->point});
  return 1;
}

intptr_t PLDispatchMessage(const PLMessage *message) {
  if (message == nullptr) return 0;
  if (message->message == PL_WM_TIMER && message->second != 0) {
    reinterpret_cast<PLTimerProc>(message->second)(message->window, PL_WM_TIMER, message->first, message->time);
    return 0;
  }
  if (message->window == nullptr) return 0;
  return PLSendMessage(message->window, message->message, message->first, message->second);
}

static intptr_t ButtonMessage(PLWindow window, uint32_t message, uintptr_t first);

intptr_t PLDefWindowProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t) {
  if (message == PL_BM_SETSTATE || message == PL_BM_GETSTATE) return ButtonMessage(window, message, first);
  if (message == PL_WM_CLOSE) PLDestroyWindowEx(window);
  if (message == PL_WM_PAINT) PLValidateRect(window, nullptr); // painted as it stands
  return 0;
}

intptr_t PLDefMDIChildProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message == PL_WM_CLOSE) {
    if (PLMDIDestroy(PLGetParent(window), window) == 0) PLDestroyWindowEx(window);
    return 0;
  }
  return PLDefWindowProc(window, message, first, second);
}

int32_t PLPendingMessages() {
  Model &m = M();
  Hold hold(m.lock);
  return int32_t(m.queue.size());
}

// ---- Timers, hooks and input

uintptr_t PLSetTimer(PLWindow window, uintptr_t id, uint32_t elapse, PLTimerProc proc) {
  Model &m = M();
  Hold hold(m.lock);
  if (window != nullptr && Find(m, window) == nullptr) return 0;
  const uint32_t due = PLTickCountMs() + elapse;
  for (Timer &t : m.timers)
    if (t.window == Id(window) && t.id == id) {
      t = Timer{Id(window), id, elapse, due, proc};
      return id;
    }
  m.timers.push_back(Timer{Id(window), id, elapse, due, proc});
  return id;
}

int32_t PLKillTimer(PLWindow window, uintptr_t id) {
  Model &m = M();
  Hold hold(m.lock);
  for (auto at = m.timers.begin(); at != m.timers.end(); ++at)
    if (at->window == Id(window) && at->id == id) {
      m.timers.erase(at);
      return 1;
    }
  return 0;
}

PLHook PLSetMouseHook(PLMouseHookProc proc) {
  Model &m = M();
  Hold hold(m.lock);
  if (proc == nullptr) return nullptr;
  const uintptr_t h = NewHandle(m);
  m.hooks.emplace_back(h, proc);
  return As<PLHook>(h);
}

int32_t PLUnhookMouse(PLHook hook) {
  Model &m = M();
  Hold hold(m.lock);
  for (auto at = m.hooks.begin(); at != m.hooks.end(); ++at)
    if (at->first == Id(hook)) {
      m.hooks.erase(at);
      return 1;
    }
  return 0;
}

int32_t PLInjectMouse(PLWindow window, uint32_t message, uintptr_t keyFlags, int32_t x, int32_t y) {
  std::vector<PLMouseHookProc> hooks;
  PLMessage msg;
  {
    Model &m = M();
    Hold hold(m.lock);
    if (Find(m, window) == nullptr) return 0;
    const PLPoint origin = ClientOrigin(m, Id(window));
    const intptr_t packed = intptr_t((uint32_t(x) & 0xFFFF) | ((uint32_t(y) & 0xFFFF) << 16));
    msg = PLMessage{window, message, keyFlags, packed, PLTickCountMs(), {x + origin.x, y + origin.y}};
    for (const auto &h : m.hooks)
      hooks.push_back(h.second);
  }
  for (PLMouseHookProc hook : hooks)
    if (hook(0, message, &msg) != 0) return 0;
  Model &m = M();
  Hold hold(m.lock);
  m.queue.push_back(msg);
  return 1;
}

int32_t PLInjectKey(int32_t key, bool down) {
  PLKeySetDown(key, down);
  Model &m = M();
  Hold hold(m.lock);
  if (m.focus == 0) return 0;
  m.queue.push_back(
      PLMessage{As<PLWindow>(m.focus), down ? PL_WM_KEYDOWN : PL_WM_KEYUP, uintptr_t(key), 1, PLTickCountMs(), {0, 0}});
  return 1;
}

int16_t PLGetKeyState(int32_t key) { return PLGetAsyncKeyState(key); }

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

static Object *FindObject(Model &m, PLObject object, int32_t kind) {
  const auto found = m.objects.find(Id(object));
  if (found == m.objects.end() || found->second.kind != kind) {
    m.lastError = PL_ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &found->second;
}

int32_t PLInvalidateRgn(PLWindow window, PLObject region, bool erase) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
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
  if (rect == nullptr)
    w->update = Region();
  else
    w->update.Subtract(Region(rect->left, rect->top, rect->right, rect->bottom));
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

int32_t PLGetUpdateRgn(PLWindow window, PLObject region, bool) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  Object *r = FindObject(m, region, PL_OBJ_REGION);
  if (w == nullptr || r == nullptr) return PL_ERROR_REGION;
  r->region = w->update;
  return r->region.Kind();
}

static uintptr_t NewContext(Model &m, uintptr_t window, bool memory) {
  MakeStockObjects(m);
  DeviceContext dc;
  dc.window = window;
  dc.memory = memory;
  dc.state.font = m.systemFont;
  dc.state.pen = m.stock[PL_BLACK_PEN];
  dc.state.brush = m.stock[PL_WHITE_BRUSH];
  if (memory) dc.state.bitmap = m.stock[kStockBitmap];
  dc.state.palette = m.stock[PL_DEFAULT_PALETTE];
  const uintptr_t h = NewHandle(m);
  m.contexts[h] = dc;
  return h;
}

PLDC PLBeginPaint(PLWindow window, PLPaintStruct *paint) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return nullptr;
  const uintptr_t h = NewContext(m, Id(window), false);
  DeviceContext &dc = m.contexts[h];
  dc.painting = true;
  dc.paint = w->update;
  if (paint != nullptr) *paint = PLPaintStruct{As<PLDC>(h), w->updateErase ? 1 : 0, w->update.Box()};
  w->update = Region();
  w->updateErase = false;
  return As<PLDC>(h);
}

int32_t PLEndPaint(PLWindow window, const PLPaintStruct *paint) {
  if (paint == nullptr) return 0;
  return PLReleaseDC(window, paint->dc) == 0 ? 1 : 0;
}

// ---- Device contexts

PLDC PLGetDC(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  if (window != nullptr && m.windows.count(Id(window)) == 0)
    return Fail<PLDC>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  return As<PLDC>(NewContext(m, Id(window), false));
}

int32_t PLReleaseDC(PLWindow, PLDC dc) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.contexts.find(Id(dc));
  if (found == m.contexts.end() || found->second.memory)
    return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  m.contexts.erase(found);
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
  if (found == m.contexts.end() || !found->second.memory) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  if (found->second.printer) m.objects.erase(found->second.state.bitmap); // its page is its own
  m.contexts.erase(found);
  return 1;
}

static DeviceContext *FindDC(Model &m, PLDC dc) {
  const auto found = m.contexts.find(Id(dc));
  if (found == m.contexts.end()) {
    m.lastError = PL_ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &found->second;
}

// The surface a context draws into: its bitmap's, its window's, or the screen.
static void SyncSection(Surface &s);

static Surface *SurfaceOf(Model &m, DeviceContext &dc) {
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
  if (m.screen.width == 0) m.screen.Resize(PL_SCREEN_WIDTH, PL_SCREEN_HEIGHT, 0);
  return &m.screen;
}

// What may be drawn, in device co-ordinates.
static Region Drawable(const DeviceContext &dc, const Surface &s) {
  Region area(0, 0, s.width, s.height);
  if (dc.state.clipped) area.Intersect(dc.state.clip);
  if (dc.painting) area.Intersect(dc.paint);
  return area;
}

PLObject PLGetStockObject(int32_t which) {
  Model &m = M();
  Hold hold(m.lock);
  MakeStockObjects(m);
  const auto found = m.stock.find(which);
  if (found == m.stock.end()) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  return As<PLObject>(found->second);
}

PLObject PLCreateFontIndirect(const PLLogFont *font) {
  Model &m = M();
  Hold hold(m.lock);
  if (font == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_FONT;
  o.font = *font;
  o.font.face[PL_FACE_SIZE - 1] = '\0';
  const uintptr_t h = NewHandle(m);
  m.objects[h] = o;
  return As<PLObject>(h);
}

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
  if (found->second.stock) return 0;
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

// ---- Bitmaps, pens and brushes

static PLObject AddObject(Model &m, Object o) {
  const uintptr_t h = NewHandle(m);
  m.objects[h] = std::move(o);
  return As<PLObject>(h);
}

PLObject PLCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const void *bits) {
  Model &m = M();
  Hold hold(m.lock);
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
      const size_t stride = size_t((width + 15) / 16) * 2; // rows of whole 16-bit words
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
          *o.bitmap->At(x, y) = (b[size_t(y) * stride + size_t(x / 8)] & (0x80 >> (x % 8))) ? kWhite : 0;
    } else {
      std::memcpy(o.bitmap->pixels.data(), b, o.bitmap->pixels.size() * 4);
    }
  }
  return AddObject(m, std::move(o));
}

PLObject PLCreateCompatibleBitmap(PLDC, int32_t width, int32_t height) {
  return PLCreateBitmap(width, height, 32, nullptr);
}

PLObject PLCreatePen(int32_t style, int32_t width, PLColorRef color) {
  Model &m = M();
  Hold hold(m.lock);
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
  if (brush == nullptr || width < 0 || (style & 0xF) != PL_PS_SOLID)
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_PEN;
  o.penStyle = style;
  o.penWidth = (style & PL_PS_GEOMETRIC) ? width : std::max(1, width);
  o.color = brush->color & 0xFFFFFF;
  return AddObject(m, std::move(o));
}

int32_t PLLineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PLLineDDAProc each, void *data) {
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  const int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
  // Each step moves one pixel along the longer axis; the shorter one follows
  // the exact line, rounded half away from the start.
  for (int64_t i = 0; i < steps && each != nullptr; ++i) {
    const int64_t ox = (2 * i * dx + (dx < 0 ? -steps : steps)) / (2 * steps);
    const int64_t oy = (2 * i * dy + (dy < 0 ? -steps : steps)) / (2 * steps);
    each(int32_t(x1 + ox), int32_t(y1 + oy), data);
  }
  return 1;
}

// ---- Modes, colours, origins and the save stack

static PLColorRef Rop(int32_t mode, PLColorRef pen, PLColorRef dest) {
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

// Reads a field of a context's state and, when `next` is given, replaces it.
// The field's old value, or `missing` for an unknown context.
template <class T>
static T SwapState(PLDC dc, T DCState::*field, const std::type_identity_t<T> *next, std::type_identity_t<T> missing) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return missing;
  const T before = d->state.*field;
  if (next != nullptr) d->state.*field = *next;
  return before;
}

int32_t PLSetROP2(PLDC dc, int32_t mode) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || mode < PL_R2_BLACK || mode > PL_R2_WHITE) return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  const int32_t before = d->state.rop2;
  d->state.rop2 = mode;
  return before;
}

int32_t PLGetROP2(PLDC dc) { return SwapState(dc, &DCState::rop2, nullptr, 0); }

static PLColorRef SwapColor(PLDC dc, PLColorRef DCState::*field, const PLColorRef *next) {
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
  return int32_t(d->saved.size());
}

int32_t PLRestoreDC(PLDC dc, int32_t which) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  const int32_t depth = int32_t(d->saved.size());
  const int32_t target = which < 0 ? depth + which + 1 : which;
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
  const Object *y = mode == PL_RGN_COPY ? x : FindObject(m, b, PL_OBJ_REGION);
  if (d == nullptr || x == nullptr || y == nullptr) return PL_ERROR_REGION;
  Region result = x->region;
  switch (mode) {
  case PL_RGN_AND: result.Intersect(y->region); break;
  case PL_RGN_OR: result.Unite(y->region); break;
  case PL_RGN_DIFF: result.Subtract(y->region); break;
  case PL_RGN_XOR: {
    Region both = x->region;
    both.Intersect(y->region);
    result.Unite(y->region);
    result.Subtract(both);
    break;
  }
  case PL_RGN_COPY: break;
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
  if (region == nullptr) {
    d->state.clipped = false;
    d->state.clip = Region();
  } else {
    const Object *o = FindObject(m, region, PL_OBJ_REGION);
    if (o == nullptr) return PL_ERROR_REGION;
    d->state.clipped = true;
    d->state.clip = o->region;
  }
  Surface *s = SurfaceOf(m, *d);
  return s != nullptr ? Drawable(*d, *s).Kind() : PL_NULLREGION;
}

int32_t PLGetClipRgn(PLDC dc, PLObject region) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Object *o = FindObject(m, region, PL_OBJ_REGION);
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
  const PLColorRef p = brush.pattern.pixels[size_t(((y - s.brushOrg.y) & 7) * 8 + ((x - s.brushOrg.x) & 7))];
  *out = brush.pattern.mono ? (p != 0 ? s.back : s.text) : p;
  return true;
}

// Paints `area` (device co-ordinates) with the brush under the raster mode,
// inside what may be drawn.
static void PaintRegion(Model &m, DeviceContext &d, Region area, const Object &brush, int32_t mode) {
  Surface *s = SurfaceOf(m, d);
  if (s == nullptr) return;
  area.Intersect(Drawable(d, *s));
  area.ForEachBox([&](const pixman_box32_t &b) {
    for (int32_t y = b.y1; y < b.y2; ++y)
      for (int32_t x = b.x1; x < b.x2; ++x) {
        PLColorRef color;
        if (BrushColor(brush, d.state, x, y, &color)) *s->At(x, y) = Rop(mode, color, *s->At(x, y));
      }
  });
}

static Region DeviceRect(const DeviceContext &d, const PLRect &r) {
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
  PaintRegion(m, *d, DeviceRect(*d, *rect), *b, PL_R2_COPYPEN);
  return 1;
}

// The band of `area` within width x height of its edge.
static Region Frame(const Region &area, int32_t width, int32_t height) {
  Region inner = area;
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
  const Surface *s = d->memory ? SurfaceOf(m, *d) : nullptr;
  switch (index) {
  case PL_HORZRES: return s != nullptr ? s->width : PL_SCREEN_WIDTH;
  case PL_VERTRES: return s != nullptr ? s->height : PL_SCREEN_HEIGHT;
  case PL_BITSPIXEL: return s != nullptr && s->mono ? 1 : 32;
  case PL_PLANES: return 1;
  case PL_NUMCOLORS: return -1;
  case PL_RASTERCAPS: return 0x7E99;
  case PL_LOGPIXELSX:
  case PL_LOGPIXELSY: return d->printer ? 300 : 96;
  case PL_TECHNOLOGY: return d->printer ? PL_DT_RASPRINTER : PL_DT_RASDISPLAY;
  default: return 0;
  }
}

PLColorRef PLSurfacePixel(PLWindow window, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || x < 0 || y < 0 || x >= w->surface.width || y >= w->surface.height) return PL_CLR_INVALID;
  return *w->surface.At(x, y);
}

PLColorRef PLBitmapPixel(PLObject bitmap, int32_t x, int32_t y) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (o == nullptr || x < 0 || y < 0 || x >= o->bitmap->width || y >= o->bitmap->height) return PL_CLR_INVALID;
  SyncSection(*o->bitmap);
  return *o->bitmap->At(x, y);
}

// ---- Module resources and memory figures

void PLAddModuleResource(const char *type, const char *name, const void *bytes, uint32_t size) {
  Model &m = M();
  Hold hold(m.lock);
  if (type == nullptr || name == nullptr || (bytes == nullptr && size != 0)) return;
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  m.resources[{Lower(type), Lower(name)}] = std::vector<uint8_t>(b, b + size);
}

PLResource PLFindResource(PLInstance instance, const char *name, const char *type) {
  Model &m = M();
  Hold hold(m.lock);
  if (Id(instance) != kProgramInstance) return Fail<PLResource>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  if (name == nullptr || type == nullptr) return Fail<PLResource>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  const auto found = m.resources.find({Lower(type), Lower(name)});
  if (found == m.resources.end()) return Fail<PLResource>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  // The entry's address is stable: the map's nodes never move.
  return reinterpret_cast<PLResource>(&found->second);
}

const void *PLLoadResource(PLInstance, PLResource resource) {
  if (resource == nullptr) return nullptr;
  return reinterpret_cast<const std::vector<uint8_t> *>(resource)->data();
}

uint32_t PLSizeofResource(PLInstance, PLResource resource) {
  if (resource == nullptr) return 0;
  return uint32_t(reinterpret_cast<const std::vector<uint8_t> *>(resource)->size());
}

void PLGlobalMemoryStatus(PLMemoryStatus *status) {
  Model &m = M();
  Hold hold(m.lock);
  if (status != nullptr) *status = m.memory;
}

void PLSetMemoryStatus(uint64_t total, uint64_t available) {
  Model &m = M();
  Hold hold(m.lock);
  m.memory = PLMemoryStatus{total, available};
}

// ---- Errors and test control

int32_t PLWindowLastError() {
  Model &m = M();
  Hold hold(m.lock);
  return m.lastError;
}

uint32_t PLWindowCalls(PLWindowCall call) {
  Model &m = M();
  Hold hold(m.lock);
  return call >= 0 && call < PL_CALL_COUNT ? m.calls[call] : 0;
}

static void ForgetImagesAndClipboard(Model &m);

void PLWindowSystemReset() {
  Model &m = M();
  Hold hold(m.lock);
  m.cursors.clear();
  m.systemCursors.clear();
  m.classes.clear();
  m.windows.clear();
  m.children.clear();
  m.contexts.clear();
  m.objects.clear();
  m.runs.clear();
  m.mouse = PLPoint{0, 0};
  m.stock.clear();
  m.systemFont = 0;
  m.moduleCursorNames.clear();
  m.moduleCursorIds.clear();
  m.resources.clear();
  m.shownCursor = 0;
  m.queue.clear();
  m.timers.clear();
  m.hooks.clear();
  m.focus = 0;
  m.active = 0;
  m.beeps = 0;
  m.screen = Surface();
  m.memory = PLMemoryStatus{uint64_t(2) << 30, uint64_t(1) << 30};
  m.lastError = 0;
  for (uint32_t &c : m.calls)
    c = 0;
  ForgetImagesAndClipboard(m);
  PLMenuModelReset();
}

// ---- Text and the synthetic font

namespace {
struct FontSize {
  int32_t c, width;
};
} // namespace

static FontSize SizeOf(const PLLogFont &f) {
  int32_t c = 16;
  if (f.height < 0) c = -f.height;
  if (f.height > 0) c = std::max(1, f.height * 4 / 5);
  return FontSize{c, std::max(1, c / 2) + (f.weight > 400 ? 1 : 0)};
}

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
  if (size != nullptr) *size = PLPoint{count * (f.width + d->state.charExtra), f.c + f.c / 4};
  return 1;
}

int32_t PLGetCharWidth(PLDC dc, uint8_t, int32_t *width) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  if (width != nullptr) *width = SizeOf(SelectedFont(m, *d)).width;
  return 1;
}

// A context's unknown: 0x80000000 for the character extra, 0 for the rest.
static constexpr int32_t kNoCharExtra = int32_t(0x80000000u);

int32_t PLSetTextCharacterExtra(PLDC dc, int32_t extra) {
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
  m.runs.push_back(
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
  if (update) x = d->state.position.x, y = d->state.position.y;
  int32_t left = x;
  if ((align & PL_TA_CENTER) == PL_TA_CENTER)
    left = x - width / 2;
  else if (align & PL_TA_RIGHT)
    left = x - width;
  int32_t top = y;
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
  const int32_t room = std::max(1, (rect->right - rect->left) / std::max(1, step));
  int32_t y = rect->top, start = 0;
  while (start < count || (start == 0 && count == 0)) {
    int32_t end = count;
    if ((format & PL_DT_WORDBREAK) && count - start > room) {
      end = start + room;
      // Back to the last space that lets the line fit, else a hard break.
      int32_t space = end;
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
    while (start < count && text[start] == ' ' && (format & PL_DT_WORDBREAK))
      ++start;
    if (count == 0) break;
  }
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
  page.bitmap->Resize(850, 1100, kWhite);
  d.state.bitmap = Id(AddObject(m, std::move(page)));
  return As<PLDC>(h);
}

int32_t PLTextRunCount() {
  Model &m = M();
  Hold hold(m.lock);
  return int32_t(m.runs.size());
}

bool PLGetTextRun(int32_t index, PLTextRun *out) {
  Model &m = M();
  Hold hold(m.lock);
  if (index < 0 || size_t(index) >= m.runs.size()) return false;
  if (out != nullptr) *out = m.runs[size_t(index)];
  return true;
}

void PLClearTextRuns() {
  Model &m = M();
  Hold hold(m.lock);
  m.runs.clear();
}

// ---- Scroll bars

int32_t PLSetScrollRange(PLWindow window, int32_t, int32_t minimum, int32_t maximum, bool redraw) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  w->scrollMin = minimum;
  w->scrollMax = maximum;
  w->scrollPos = std::clamp(w->scrollPos, std::min(minimum, maximum), std::max(minimum, maximum));
  if (redraw) ++w->scrollRedraws;
  return 1;
}

int32_t PLSetScrollPos(PLWindow window, int32_t, int32_t position, bool redraw) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const int32_t before = w->scrollPos;
  w->scrollPos = std::clamp(position, std::min(w->scrollMin, w->scrollMax), std::max(w->scrollMin, w->scrollMax));
  if (redraw) ++w->scrollRedraws;
  return before;
}

int32_t PLGetScrollRange(PLWindow window, int32_t, int32_t *minimum, int32_t *maximum) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  if (minimum != nullptr) *minimum = w->scrollMin;
  if (maximum != nullptr) *maximum = w->scrollMax;
  return 1;
}

int32_t PLGetScrollPos(PLWindow window, int32_t) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  return w != nullptr ? w->scrollPos : 0;
}

int32_t PLScrollRedraws(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  return w != nullptr ? w->scrollRedraws : 0;
}

// ---- System bitmaps and copying

PLObject PLLoadSystemBitmap(int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  if (id != PL_OBM_SIZE) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = std::make_shared<Surface>();
  o.bitmap->Resize(16, 16, 0xC0C0C0);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      if (x + y >= 15 && (x + y) % 4 == 3) *o.bitmap->At(x, y) = 0x808080;
  return AddObject(m, std::move(o));
}

int32_t PLBitBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t sx, int32_t sy) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dest);
  DeviceContext *s = FindDC(m, source);
  if (d == nullptr || s == nullptr) return 0;
  Surface *to = SurfaceOf(m, *d);
  Surface *from = SurfaceOf(m, *s);
  if (to == nullptr || from == nullptr) return 1;
  const Region area = Drawable(*d, *to);
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i) {
      const int32_t fx = sx + i - s->state.windowOrg.x, fy = sy + j - s->state.windowOrg.y;
      const int32_t tx = x + i - d->state.windowOrg.x, ty = y + j - d->state.windowOrg.y;
      if (fx < 0 || fy < 0 || fx >= from->width || fy >= from->height) continue;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      *to->At(tx, ty) = *from->At(fx, fy);
    }
  return 1;
}

// ---- Device-independent bitmaps

namespace {

// A DIB read for drawing: its colours resolved, its rows found.
struct DIBView {
  int32_t width = 0, height = 0; // the height's magnitude
  bool topDown = false;
  int32_t depth = 0;
  size_t stride = 0;
  std::vector<PLColorRef> colors;
  uint32_t masks[3] = {};
  const uint8_t *bits = nullptr;
};

} // namespace

static constexpr int32_t kMaxDIBSide = 32768;

static PLColorRef RGBOf(uint32_t r, uint32_t g, uint32_t b) { return PLColorRef(r | g << 8 | b << 16); }

// One colour component of a masked pixel, widened or cut to 8 bits.
static uint32_t Component(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
  const uint32_t v = (pixel & mask) >> shift;
  return bits >= 8 ? (v >> (bits - 8)) & 0xFF : (v << (8 - bits)) & 0xFF;
}

int32_t PLDIBTableBytes(const PLBitmapInfoHeader *h, uint32_t usage) {
  if (h == nullptr || h->size < 40) return -1;
  const int32_t depth = h->bitCount;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return -1;
  if (h->compression != PL_BI_RGB && !(h->compression == PL_BI_BITFIELDS && (depth == 16 || depth == 32))) return -1;
  if (h->clrUsed > 256) return -1;
  const int32_t count = h->clrUsed != 0 ? int32_t(h->clrUsed) : depth <= 8 ? 1 << depth : 0;
  const int32_t masks = h->compression == PL_BI_BITFIELDS && h->size == 40 ? 12 : 0;
  return masks + count * (usage == PL_DIB_PAL_COLORS ? 2 : 4);
}

static size_t StrideOf(int32_t width, int32_t depth) { return (size_t(width) * size_t(depth) + 31) / 32 * 4; }

// Reads the header and colour table at `info`; PL_DIB_PAL_COLORS resolves
// indices through the context's palette. False for a DIB the model does not know.
static bool MakeView(Model &m, const DeviceContext *dc, const void *info, const void *bits, uint32_t usage,
                     DIBView *view) {
  if (info == nullptr) return false;
  PLBitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  if (PLDIBTableBytes(&h, usage) < 0 || h.width < 1 || h.width > kMaxDIBSide || h.height == 0 ||
      h.height < -kMaxDIBSide || h.height > kMaxDIBSide)
    return false;
  view->width = h.width;
  view->height = h.height < 0 ? -h.height : h.height;
  view->topDown = h.height < 0;
  view->depth = h.bitCount;
  view->stride = StrideOf(h.width, h.bitCount);
  view->bits = static_cast<const uint8_t *>(bits);
  const uint8_t *base = static_cast<const uint8_t *>(info);
  const uint8_t *table = base + h.size;
  if (h.compression == PL_BI_BITFIELDS) {
    std::memcpy(view->masks, base + 40, 12);
    if (h.size == 40) table += 12;
  } else if (h.bitCount == 16) {
    view->masks[0] = 0x7C00, view->masks[1] = 0x3E0, view->masks[2] = 0x1F;
  } else {
    view->masks[0] = 0xFF0000, view->masks[1] = 0xFF00, view->masks[2] = 0xFF;
  }
  const int32_t count = h.clrUsed != 0 ? int32_t(h.clrUsed) : h.bitCount <= 8 ? 1 << h.bitCount : 0;
  view->colors.assign(size_t(count), 0);
  std::vector<PLPaletteEntry> none;
  const std::vector<PLPaletteEntry> *palette = &none;
  if (usage == PL_DIB_PAL_COLORS && dc != nullptr) {
    const auto found = m.objects.find(dc->state.palette);
    if (found != m.objects.end()) palette = &found->second.palette;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (usage == PL_DIB_PAL_COLORS) {
      const uint16_t index = uint16_t(table[2 * i] | table[2 * i + 1] << 8);
      if (index < palette->size()) {
        const PLPaletteEntry &e = (*palette)[index];
        view->colors[size_t(i)] = RGBOf(e.red, e.green, e.blue);
      }
    } else {
      view->colors[size_t(i)] = RGBOf(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
    }
  }
  return true;
}

// The colour of pixel x of row `row` counted from the top.
static PLColorRef ViewPixel(const DIBView &v, int32_t x, int32_t row) {
  const uint8_t *p = v.bits + size_t(v.topDown ? row : v.height - 1 - row) * v.stride;
  uint32_t index = 0;
  switch (v.depth) {
  case 1: index = (p[x >> 3] >> (7 - (x & 7))) & 1; break;
  case 4: index = (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
  case 8: index = p[x]; break;
  case 16: {
    const uint32_t pixel = uint32_t(p[2 * x] | p[2 * x + 1] << 8);
    return RGBOf(Component(pixel, v.masks[0]), Component(pixel, v.masks[1]), Component(pixel, v.masks[2]));
  }
  case 24: return RGBOf(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
  default: {
    const uint32_t pixel =
        uint32_t(p[4 * x]) | uint32_t(p[4 * x + 1]) << 8 | uint32_t(p[4 * x + 2]) << 16 | uint32_t(p[4 * x + 3]) << 24;
    return RGBOf(Component(pixel, v.masks[0]), Component(pixel, v.masks[1]), Component(pixel, v.masks[2]));
  }
  }
  return index < v.colors.size() ? v.colors[index] : 0;
}

// The index of the table's colour nearest to c (an equal one first).
static uint32_t Nearest(const std::vector<PLRGBQuad> &table, PLColorRef c) {
  uint32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < table.size(); ++i) {
    const int64_t dr = int64_t(c & 0xFF) - table[i].red, dg = int64_t((c >> 8) & 0xFF) - table[i].green,
                  db = int64_t((c >> 16) & 0xFF) - table[i].blue;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = uint32_t(i);
    if (d == 0) break;
  }
  return best;
}

// Writes colour c as pixel x of a row at the depth.
static void EncodePixel(uint8_t *row, int32_t x, int32_t depth, const std::vector<PLRGBQuad> &table, PLColorRef c) {
  const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  switch (depth) {
  case 1: row[x >> 3] = uint8_t((row[x >> 3] & ~(0x80 >> (x & 7))) | (Nearest(table, c) << (7 - (x & 7)))); break;
  case 4: {
    const int shift = (x & 1) ? 0 : 4;
    row[x >> 1] = uint8_t((row[x >> 1] & ~(0xF << shift)) | (Nearest(table, c) << shift));
    break;
  }
  case 8: row[x] = uint8_t(Nearest(table, c)); break;
  case 16: {
    const uint32_t p = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    row[2 * x] = uint8_t(p), row[2 * x + 1] = uint8_t(p >> 8);
    break;
  }
  case 24: row[3 * x] = uint8_t(b), row[3 * x + 1] = uint8_t(g), row[3 * x + 2] = uint8_t(r); break;
  default: row[4 * x] = uint8_t(b), row[4 * x + 1] = uint8_t(g), row[4 * x + 2] = uint8_t(r), row[4 * x + 3] = 0;
  }
}

static std::vector<PLRGBQuad> TableOf(const DIBView &v) {
  std::vector<PLRGBQuad> table;
  for (PLColorRef c : v.colors)
    table.push_back(PLRGBQuad{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0});
  return table;
}

// A surface of the view's pixels with its depth and table.
static std::shared_ptr<Surface> SurfaceFromView(const DIBView &v) {
  auto s = std::make_shared<Surface>();
  s->Resize(v.width, v.height, 0);
  s->depth = v.depth;
  if (v.depth <= 8) s->table = TableOf(v);
  if (v.bits != nullptr)
    for (int32_t y = 0; y < v.height; ++y)
      for (int32_t x = 0; x < v.width; ++x)
        *s->At(x, y) = ViewPixel(v, x, y);
  return s;
}

static void SyncSection(Surface &s) {
  if (s.sectionInfo.empty()) return;
  Model &m = M();
  DIBView v;
  if (!MakeView(m, nullptr, s.sectionInfo.data(), s.sectionBits.data(), PL_DIB_RGB_COLORS, &v)) return;
  for (int32_t y = 0; y < v.height; ++y)
    for (int32_t x = 0; x < v.width; ++x)
      *s.At(x, y) = ViewPixel(v, x, y);
}

static bool BitmapSize(int32_t width, int32_t height) {
  return width >= 1 && width <= kMaxBitmapSide && height >= 1 && height <= kMaxBitmapSide;
}

PLObject PLCreateDIBitmap(PLDC dc, const PLBitmapInfoHeader *header, uint32_t init, const void *bits, const void *info,
                          uint32_t usage) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = dc != nullptr ? FindDC(m, dc) : nullptr;
  DIBView v;
  const bool filled = (init & PL_CBM_INIT) != 0 && bits != nullptr;
  if (header == nullptr || !MakeView(m, d, filled ? info : header, filled ? bits : nullptr, usage, &v) ||
      !BitmapSize(v.width, v.height))
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = SurfaceFromView(v);
  return AddObject(m, std::move(o));
}

PLObject PLCreateDIBSection(PLDC dc, const void *info, uint32_t usage, void **bits) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = dc != nullptr ? FindDC(m, dc) : nullptr;
  DIBView v;
  if (!MakeView(m, d, info, nullptr, usage, &v) || !BitmapSize(v.width, v.height))
    return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = SurfaceFromView(v);
  Surface &s = *o.bitmap;
  PLBitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  h.size = 40;
  h.clrUsed = uint32_t(v.colors.size());
  h.sizeImage = uint32_t(v.stride * size_t(v.height));
  s.sectionInfo.resize(40 + 12 + v.colors.size() * 4);
  std::memcpy(s.sectionInfo.data(), &h, 40);
  if (h.compression == PL_BI_BITFIELDS) std::memcpy(s.sectionInfo.data() + 40, v.masks, 12);
  const size_t at = h.compression == PL_BI_BITFIELDS ? 52 : 40;
  const std::vector<PLRGBQuad> table = TableOf(v);
  if (!table.empty()) std::memcpy(s.sectionInfo.data() + at, table.data(), table.size() * 4);
  s.sectionBits.assign(v.stride * size_t(v.height), 0);
  if (bits != nullptr) *bits = s.sectionBits.data();
  return AddObject(m, std::move(o));
}

// The colour table a bitmap is read back with at `depth`.
static std::vector<PLRGBQuad> ReadTable(Model &m, const DeviceContext &d, const Surface &s, int32_t depth) {
  if (depth > 8) return {};
  const size_t count = size_t(1) << depth;
  if (s.depth == depth && !s.table.empty()) {
    std::vector<PLRGBQuad> table = s.table;
    table.resize(count, PLRGBQuad{0, 0, 0, 0});
    return table;
  }
  if (depth == 1) return {{0, 0, 0, 0}, {255, 255, 255, 0}};
  std::vector<PLRGBQuad> table(count, PLRGBQuad{0, 0, 0, 0});
  const auto found = m.objects.find(d.state.palette);
  if (found != m.objects.end())
    for (size_t i = 0; i < count && i < found->second.palette.size(); ++i) {
      const PLPaletteEntry &e = found->second.palette[i];
      table[i] = PLRGBQuad{e.blue, e.green, e.red, 0};
    }
  return table;
}

int32_t PLGetDIBits(PLDC dc, PLObject bitmap, uint32_t start, uint32_t lines, void *bits, void *info, uint32_t usage) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (d == nullptr || o == nullptr || info == nullptr || usage != PL_DIB_RGB_COLORS)
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  Surface &s = *o->bitmap;
  SyncSection(s);
  PLBitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  const int32_t depth = h.bitCount != 0 ? h.bitCount : s.depth;
  if (h.size < 40 || (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
      (h.bitCount != 0 && h.compression != PL_BI_RGB))
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  const bool topDown = h.bitCount != 0 && h.height < 0;
  const size_t stride = StrideOf(s.width, depth);
  const uint32_t size = h.size;
  const bool tableToo = h.bitCount != 0 || bits != nullptr;
  h = PLBitmapInfoHeader{size,
                         s.width,
                         topDown ? -s.height : s.height,
                         1,
                         uint16_t(depth),
                         PL_BI_RGB,
                         uint32_t(stride * size_t(s.height)),
                         0,
                         0,
                         0,
                         0};
  std::memcpy(info, &h, sizeof h);
  const std::vector<PLRGBQuad> table = ReadTable(m, *d, s, depth);
  if (tableToo && !table.empty()) std::memcpy(static_cast<uint8_t *>(info) + size, table.data(), table.size() * 4);
  if (bits == nullptr) return s.height;
  uint32_t done = 0;
  for (uint32_t line = start; line - start < lines && line < uint32_t(s.height); ++line, ++done) {
    uint8_t *row = static_cast<uint8_t *>(bits) + size_t(line - start) * stride;
    std::memset(row, 0, stride);
    const int32_t y = topDown ? int32_t(line) : s.height - 1 - int32_t(line);
    for (int32_t x = 0; x < s.width; ++x)
      EncodePixel(row, x, depth, table, *s.At(x, y));
  }
  return int32_t(done);
}

static PLColorRef ApplyRop(uint32_t rop, PLColorRef c) { return rop == PL_NOTSRCCOPY ? ~c & 0xFFFFFF : c; }

// The offsets 0 <= i < length whose device co-ordinate at + i - origin lies
// in lo..hi: [*first, *last). Whatever the length, only what can be drawn
// is walked.
static void Span(int32_t at, int32_t length, int32_t origin, int32_t lo, int32_t hi, int32_t *first, int32_t *last) {
  const int64_t base = int64_t(at) - origin;
  *first = int32_t(std::max<int64_t>(0, lo - base));
  *last = int32_t(std::max<int64_t>(*first, std::min<int64_t>(length, hi - base)));
}

// Copies a view's part to the context, pixel by nearest pixel.
static int32_t DrawView(Model &m, DeviceContext &d, const DIBView &v, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop) {
  Surface *s = SurfaceOf(m, d);
  if (s == nullptr) return 1;
  const Region area = Drawable(d, *s);
  const PLRect box = area.Box();
  // The source row at the top of the part, counted from the DIB's top.
  const int64_t top = v.topDown ? int64_t(srcY) : int64_t(v.height) - srcY - srcHeight;
  int32_t j0, j1, i0, i1;
  Span(y, height, d.state.windowOrg.y, box.top, box.bottom, &j0, &j1);
  Span(x, width, d.state.windowOrg.x, box.left, box.right, &i0, &i1);
  for (int32_t j = j0; j < j1; ++j) {
    const int32_t ty = y + j - d.state.windowOrg.y;
    const int64_t row = top + ((2 * int64_t(j) + 1) * srcHeight) / (2 * int64_t(height));
    if (row < 0 || row >= v.height) continue;
    for (int32_t i = i0; i < i1; ++i) {
      const int32_t tx = x + i - d.state.windowOrg.x;
      const int64_t col = srcX + ((2 * int64_t(i) + 1) * srcWidth) / (2 * int64_t(width));
      if (col < 0 || col >= v.width) continue;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      *s->At(tx, ty) = ApplyRop(rop, ViewPixel(v, int32_t(col), int32_t(row)));
    }
  }
  return 1;
}

int32_t PLSetDIBitsToDevice(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                            uint32_t, uint32_t, const void *bits, const void *info, uint32_t usage) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  DIBView v;
  if (d == nullptr || bits == nullptr || !MakeView(m, d, info, bits, usage, &v)) return 0;
  if (width > 0 && height > 0) DrawView(m, *d, v, x, y, width, height, srcX, srcY, width, height, PL_SRCCOPY);
  return v.height;
}

int32_t PLStretchDIBits(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                        int32_t srcWidth, int32_t srcHeight, const void *bits, const void *info, uint32_t usage,
                        uint32_t rop) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  DIBView v;
  if (d == nullptr || bits == nullptr || width < 1 || height < 1 || srcWidth < 1 || srcHeight < 1 ||
      (rop != PL_SRCCOPY && rop != PL_NOTSRCCOPY) || !MakeView(m, d, info, bits, usage, &v))
    return 0;
  DrawView(m, *d, v, x, y, width, height, srcX, srcY, srcWidth, srcHeight, rop);
  return srcHeight;
}

int32_t PLStretchBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t srcX,
                     int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dest);
  DeviceContext *s = FindDC(m, source);
  if (d == nullptr || s == nullptr || width < 1 || height < 1 || srcWidth < 1 || srcHeight < 1 ||
      (rop != PL_SRCCOPY && rop != PL_NOTSRCCOPY))
    return 0;
  Surface *to = SurfaceOf(m, *d);
  Surface *from = SurfaceOf(m, *s);
  if (to == nullptr || from == nullptr) return 1;
  const Region area = Drawable(*d, *to);
  const PLRect box = area.Box();
  int32_t j0, j1, i0, i1;
  Span(y, height, d->state.windowOrg.y, box.top, box.bottom, &j0, &j1);
  Span(x, width, d->state.windowOrg.x, box.left, box.right, &i0, &i1);
  for (int32_t j = j0; j < j1; ++j) {
    const int64_t fy = srcY + ((2 * int64_t(j) + 1) * srcHeight) / (2 * int64_t(height)) - s->state.windowOrg.y;
    const int32_t ty = y + j - d->state.windowOrg.y;
    if (fy < 0 || fy >= from->height) continue;
    for (int32_t i = i0; i < i1; ++i) {
      const int64_t fx = srcX + ((2 * int64_t(i) + 1) * srcWidth) / (2 * int64_t(width)) - s->state.windowOrg.x;
      const int32_t tx = x + i - d->state.windowOrg.x;
      if (fx < 0 || fx >= from->width) continue;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      PLColorRef c = *from->At(int32_t(fx), int32_t(fy));
      if (from->mono) c = c == 0 ? d->state.text : d->state.back;
      *to->At(tx, ty) = ApplyRop(rop, c);
    }
  }
  return 1;
}

int32_t PLPatBlt(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x40000000, 0x40000000)); };
  const PLRect r = {clamp(x), clamp(y), clamp(int64_t(x) + width), clamp(int64_t(y) + height)};
  if (rop == PL_PATCOPY) {
    const auto brush = m.objects.find(d->state.brush);
    if (brush == m.objects.end()) return 0;
    PaintRegion(m, *d, DeviceRect(*d, r), brush->second, PL_R2_COPYPEN);
    return 1;
  }
  if (rop != PL_BLACKNESS && rop != PL_WHITENESS && rop != PL_DSTINVERT) return 0;
  Surface *s = SurfaceOf(m, *d);
  if (s == nullptr) return 1;
  Region area = DeviceRect(*d, r);
  area.Intersect(Drawable(*d, *s));
  area.ForEachBox([&](const pixman_box32_t &b) {
    for (int32_t py = b.y1; py < b.y2; ++py)
      for (int32_t px = b.x1; px < b.x2; ++px) {
        PLColorRef *p = s->At(px, py);
        *p = rop == PL_BLACKNESS ? 0 : rop == PL_WHITENESS ? kWhite : ~*p & 0xFFFFFF;
      }
  });
  return 1;
}

int32_t PLSetStretchBltMode(PLDC dc, int32_t mode) {
  if (mode < PL_BLACKONWHITE || mode > PL_HALFTONE) return 0;
  return SwapState(dc, &DCState::stretchMode, &mode, 0);
}
int32_t PLGetStretchBltMode(PLDC dc) { return SwapState(dc, &DCState::stretchMode, nullptr, 0); }

int32_t PLGetObjectBitmap(PLObject bitmap, PLBitmap *out) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (o == nullptr || out == nullptr) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  const Surface &s = *o->bitmap;
  const int32_t depth = s.mono ? 1 : s.depth;
  *out = PLBitmap{0,
                  s.width,
                  s.height,
                  int32_t((size_t(s.width) * size_t(depth) + 15) / 16 * 2),
                  1,
                  uint16_t(depth),
                  s.sectionBits.empty() ? nullptr : const_cast<uint8_t *>(s.sectionBits.data())};
  return 1;
}

int32_t PLGetBitmapBits(PLObject bitmap, int32_t size, void *bits) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, bitmap, PL_OBJ_BITMAP);
  if (o == nullptr || bits == nullptr || size < 1) return 0;
  Surface &s = *o->bitmap;
  SyncSection(s);
  const int32_t depth = s.mono ? 1 : s.depth;
  const size_t rowBytes = (size_t(s.width) * size_t(depth) + 15) / 16 * 2;
  std::vector<PLRGBQuad> table = s.table;
  if (depth == 1 && table.empty()) table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  std::vector<uint8_t> row(rowBytes);
  size_t done = 0;
  for (int32_t y = 0; y < s.height && done < size_t(size); ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < s.width; ++x)
      EncodePixel(row.data(), x, depth, table, *s.At(x, y));
    const size_t n = std::min(rowBytes, size_t(size) - done);
    std::memcpy(static_cast<uint8_t *>(bits) + done, row.data(), n);
    done += n;
  }
  return int32_t(done);
}

// ---- Palettes

PLObject PLCreatePalette(const PLPaletteEntry *entries, int32_t count) {
  Model &m = M();
  Hold hold(m.lock);
  if (entries == nullptr || count < 1 || count > 256) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o;
  o.kind = PL_OBJ_PAL;
  o.palette.assign(entries, entries + count);
  return AddObject(m, std::move(o));
}

int32_t PLGetPaletteEntries(PLObject palette, int32_t first, int32_t count, PLPaletteEntry *entries) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, palette, PL_OBJ_PAL);
  if (o == nullptr) return 0;
  const int32_t size = int32_t(o->palette.size());
  if (entries == nullptr) return size;
  int32_t done = 0;
  for (int32_t i = first; i >= 0 && i < size && done < count; ++i)
    entries[done++] = o->palette[size_t(i)];
  return done;
}

int32_t PLSetPaletteEntries(PLObject palette, int32_t first, int32_t count, const PLPaletteEntry *entries) {
  Model &m = M();
  Hold hold(m.lock);
  Object *o = FindObject(m, palette, PL_OBJ_PAL);
  if (o == nullptr || entries == nullptr || o->stock) return 0;
  int32_t done = 0;
  for (int32_t i = first; i >= 0 && i < int32_t(o->palette.size()) && done < count; ++i)
    o->palette[size_t(i)] = entries[done++];
  return done;
}

PLObject PLSelectPalette(PLDC dc, PLObject palette, bool) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr || FindObject(m, palette, PL_OBJ_PAL) == nullptr)
    return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = d->state.palette;
  d->state.palette = Id(palette);
  return As<PLObject>(before);
}

int32_t PLRealizePalette(PLDC dc) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  if (d == nullptr) return 0;
  ++m.realizes;
  const auto found = m.objects.find(d->state.palette);
  return found != m.objects.end() ? int32_t(found->second.palette.size()) : 0;
}

int32_t PLRealizeCount() {
  Model &m = M();
  Hold hold(m.lock);
  return m.realizes;
}

// ---- Module bitmaps and icons

// A surface of a DIB resource (header, table, pixels), checked against its size.
static std::shared_ptr<Surface> SurfaceFromResource(Model &m, const std::vector<uint8_t> &bytes) {
  if (bytes.size() < 40) return nullptr;
  PLBitmapInfoHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  const int32_t table = PLDIBTableBytes(&h, PL_DIB_RGB_COLORS);
  if (table < 0 || h.size > bytes.size() || !BitmapSize(h.width, h.height < 0 ? -int64_t(h.height) : h.height))
    return nullptr;
  const size_t pixels = size_t(h.size) + size_t(table);
  const size_t need = StrideOf(h.width, h.bitCount) * size_t(h.height < 0 ? -int64_t(h.height) : h.height);
  if (pixels > bytes.size() || bytes.size() - pixels < need) return nullptr;
  DIBView v;
  if (!MakeView(m, nullptr, bytes.data(), bytes.data() + pixels, PL_DIB_RGB_COLORS, &v)) return nullptr;
  return SurfaceFromView(v);
}

static std::string ResourceName(const char *name, int32_t id) {
  return name != nullptr ? Lower(name) : "#" + std::to_string(id);
}

static PLObject LoadBitmapResource(PLInstance instance, const char *name, int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  if (Id(instance) != kProgramInstance) return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const auto found = m.resources.find({"bitmap", ResourceName(name, id)});
  if (found == m.resources.end()) return Fail<PLObject>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  Object o;
  o.kind = PL_OBJ_BITMAP;
  o.bitmap = SurfaceFromResource(m, found->second);
  if (o.bitmap == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  return AddObject(m, std::move(o));
}

PLObject PLLoadBitmap(PLInstance instance, const char *name) { return LoadBitmapResource(instance, name, 0); }
PLObject PLLoadBitmapId(PLInstance instance, int32_t id) { return LoadBitmapResource(instance, nullptr, id); }

PLIcon PLLoadIcon(PLInstance instance, const char *name, int32_t id, bool shared) {
  Model &m = M();
  Hold hold(m.lock);
  if (Id(instance) != kProgramInstance) return Fail<PLIcon>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const std::string key = ResourceName(name, id);
  if (shared && m.sharedIcons.count(key) != 0) return As<PLIcon>(m.sharedIcons[key]);
  const auto found = m.resources.find({"icon", key});
  if (found == m.resources.end()) return Fail<PLIcon>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  const std::shared_ptr<Surface> image = SurfaceFromResource(m, found->second);
  if (image == nullptr) return Fail<PLIcon>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  const uintptr_t h = NewHandle(m);
  m.icons[h] = Icon{*image, shared};
  if (shared) m.sharedIcons[key] = h;
  return As<PLIcon>(h);
}

int32_t PLDestroyIcon(PLIcon icon) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.icons.find(Id(icon));
  if (found == m.icons.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  if (!found->second.shared) m.icons.erase(found);
  return 1;
}

int32_t PLGetIconSize(PLIcon icon, int32_t *width, int32_t *height) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.icons.find(Id(icon));
  if (found == m.icons.end()) return 0;
  if (width != nullptr) *width = found->second.image.width;
  if (height != nullptr) *height = found->second.image.height;
  return 1;
}

int32_t PLDrawIconEx(PLDC dc, int32_t x, int32_t y, PLIcon icon, int32_t width, int32_t height) {
  Model &m = M();
  Hold hold(m.lock);
  DeviceContext *d = FindDC(m, dc);
  const auto found = m.icons.find(Id(icon));
  if (d == nullptr || found == m.icons.end()) return 0;
  Surface &image = found->second.image;
  if (width < 1 || height < 1) width = image.width, height = image.height;
  Surface *s = SurfaceOf(m, *d);
  if (s == nullptr) return 1;
  const Region area = Drawable(*d, *s);
  const PLRect box = area.Box();
  int32_t j0, j1, i0, i1;
  Span(y, height, d->state.windowOrg.y, box.top, box.bottom, &j0, &j1);
  Span(x, width, d->state.windowOrg.x, box.left, box.right, &i0, &i1);
  for (int32_t j = j0; j < j1; ++j)
    for (int32_t i = i0; i < i1; ++i) {
      const int32_t tx = x + i - d->state.windowOrg.x, ty = y + j - d->state.windowOrg.y;
      if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(&area.r), tx, ty, nullptr)) continue;
      *s->At(tx, ty) =
          *image.At(int32_t(int64_t(i) * image.width / width), int32_t(int64_t(j) * image.height / height));
    }
  return 1;
}

// ---- Clipboard

static void FreeClipboardData(Model &m, uint32_t format, uintptr_t data) {
  if (data == 0) return;
  if (format == PL_CF_BITMAP)
    m.objects.erase(data);
  else
    PLHandleFree(reinterpret_cast<PLHandle>(data));
}

int32_t PLOpenClipboard(PLWindow) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.clipboard.opens;
  if (m.clipboard.open) return 0;
  if (m.clipboard.refuseOpens > 0) {
    --m.clipboard.refuseOpens;
    return Fail<int32_t>(m, PL_ERROR_ACCESS_DENIED, 0);
  }
  m.clipboard.open = true;
  return 1;
}

int32_t PLCloseClipboard() {
  Model &m = M();
  Hold hold(m.lock);
  if (!m.clipboard.open) return 0;
  m.clipboard.open = false;
  return 1;
}

int32_t PLEmptyClipboard() {
  Model &m = M();
  Hold hold(m.lock);
  if (!m.clipboard.open) return 0;
  for (const auto &[format, data] : m.clipboard.data)
    FreeClipboardData(m, format, data);
  m.clipboard.data.clear();
  return 1;
}

uintptr_t PLSetClipboardData(uint32_t format, uintptr_t data) {
  Model &m = M();
  Hold hold(m.lock);
  if (!m.clipboard.open || data == 0) return Fail<uintptr_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  if (format == PL_CF_BITMAP) {
    const auto found = m.objects.find(data);
    if (found == m.objects.end() || found->second.kind != PL_OBJ_BITMAP || found->second.stock || Selected(m, data))
      return Fail<uintptr_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  }
  if (m.clipboard.refuseStores > 0) {
    --m.clipboard.refuseStores;
    return Fail<uintptr_t>(m, PL_ERROR_ACCESS_DENIED, 0);
  }
  const auto old = m.clipboard.data.find(format);
  if (old != m.clipboard.data.end() && old->second != data) FreeClipboardData(m, format, old->second);
  m.clipboard.data[format] = data;
  return data;
}

uintptr_t PLGetClipboardData(uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  if (!m.clipboard.open) return 0;
  const auto found = m.clipboard.data.find(format);
  return found != m.clipboard.data.end() ? found->second : 0;
}

bool PLIsClipboardFormatAvailable(uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  return m.clipboard.data.count(format) != 0;
}

void PLClipboardListEmpty(uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  const auto old = m.clipboard.data.find(format);
  if (old != m.clipboard.data.end()) FreeClipboardData(m, format, old->second);
  m.clipboard.data[format] = 0;
}

void PLClipboardRefuseOpens(int32_t n) {
  Model &m = M();
  Hold hold(m.lock);
  m.clipboard.refuseOpens = n;
}

void PLClipboardRefuseStores(int32_t n) {
  Model &m = M();
  Hold hold(m.lock);
  m.clipboard.refuseStores = n;
}

int32_t PLClipboardOpens() {
  Model &m = M();
  Hold hold(m.lock);
  return m.clipboard.opens;
}

// ---- Private fonts, message boxes and buttons

int32_t PLAddFontResource(const char *path) {
  if (path == nullptr) return 0;
  PLFile file = PL_NO_FILE;
  if (PLFileOpen(path, PL_FILE_READ, PL_FILE_READ | PL_FILE_WRITE, PL_OPEN_EXISTING, &file) != 0) return 0;
  uint8_t head[4] = {};
  uint32_t done = 0;
  const int32_t read = PLFileRead(file, head, 4, &done);
  PLFileClose(file);
  if (read != 0) return 0;
  const bool font = (done == 4 && (std::memcmp(head, "\0\1\0\0", 4) == 0 || std::memcmp(head, "OTTO", 4) == 0 ||
                                   std::memcmp(head, "true", 4) == 0 || std::memcmp(head, "ttcf", 4) == 0)) ||
                    (done >= 2 && head[0] == 'M' && head[1] == 'Z');
  if (!font) return 0;
  Model &m = M();
  Hold hold(m.lock);
  m.fonts.push_back(path);
  return 1;
}

int32_t PLFontResourceCount() {
  Model &m = M();
  Hold hold(m.lock);
  return int32_t(m.fonts.size());
}

std::string PLFontResourcePath(int32_t index) {
  Model &m = M();
  Hold hold(m.lock);
  return index >= 0 && index < int32_t(m.fonts.size()) ? m.fonts[size_t(index)] : std::string();
}

static intptr_t ButtonMessage(PLWindow window, uint32_t message, uintptr_t first) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || strcasecmp(m.classes[w->windowClass].name.c_str(), PL_BUTTON_CLASS) != 0) return 0;
  if (message == PL_BM_GETSTATE) return w->pushed ? PL_BST_PUSHED : 0;
  w->pushed = first != 0;
  w->buttonStates += w->pushed ? '1' : '0';
  return 0;
}

std::string PLButtonStates(PLWindow button) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, button);
  return w != nullptr ? w->buttonStates : std::string();
}

static void ForgetImagesAndClipboard(Model &m) {
  for (const auto &[format, data] : m.clipboard.data)
    if (format != PL_CF_BITMAP && data != 0) PLHandleFree(reinterpret_cast<PLHandle>(data));
  m.clipboard = Clipboard();
  m.icons.clear();
  m.sharedIcons.clear();
  m.fonts.clear();
  m.realizes = 0;
}

// ==== Menus, accelerator tables and the scripted dialog responder ====

namespace {

struct MenuItem {
  uint32_t state = 0; // PL_MF_GRAYED, PL_MF_DISABLED, PL_MF_CHECKED, PL_MF_POPUP, PL_MF_SEPARATOR
  uint32_t command = 0;
  uintptr_t popup = 0;
  std::string text;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct MenuModel {
  std::map<uintptr_t, Menu> menus;
  std::map<uintptr_t, uintptr_t> bars;                            // window -> menu
  std::map<uintptr_t, int32_t> barRedraws;                        // window -> count
  std::map<uintptr_t, std::map<uint32_t, uint32_t>> systemStates; // window -> command -> state
  std::map<uintptr_t, std::vector<PLAccelEntry>> accels;
  std::map<std::string, uint32_t> registered; // message names, lower case
  std::deque<PLDialogAnswer> script;
  std::vector<PLDialogRequest> log;
  uint32_t extendedError = 0;
  uintptr_t browseDialog = 0; // the folder dialog while its callback runs
  PLWaitHook wait = nullptr;
};

} // namespace

// Guarded by the model's lock.
static MenuModel &MM() {
  static MenuModel *model = PLModuleRecord(new MenuModel);
  return *model;
}

static constexpr uint32_t kItemStateBits = PL_MF_GRAYED | PL_MF_DISABLED | PL_MF_CHECKED;
static constexpr int32_t kErrorMenuTemplate = 1812; // a resource that is not a valid template

static Menu *FindMenu(PLMenu menu) {
  auto found = MM().menus.find(Id(menu));
  return found == MM().menus.end() ? nullptr : &found->second;
}

static void DestroyMenuTree(uintptr_t menu) {
  auto found = MM().menus.find(menu);
  if (found == MM().menus.end()) return;
  std::vector<uintptr_t> subs;
  for (const MenuItem &item : found->second.items)
    if (item.popup != 0) subs.push_back(item.popup);
  MM().menus.erase(found);
  for (uintptr_t sub : subs)
    DestroyMenuTree(sub);
}

static PLMenu NewMenu() {
  Model &m = M();
  Hold hold(m.lock);
  const uintptr_t h = NewHandle(m);
  MM().menus[h] = Menu{};
  return As<PLMenu>(h);
}

PLMenu PLCreateMenu() { return NewMenu(); }
PLMenu PLCreatePopupMenu() { return NewMenu(); }

bool PLIsMenu(PLMenu menu) {
  Hold hold(M().lock);
  return FindMenu(menu) != nullptr;
}

int32_t PLDestroyMenu(PLMenu menu) {
  Hold hold(M().lock);
  if (FindMenu(menu) == nullptr) return 0;
  DestroyMenuTree(Id(menu));
  for (auto at = MM().bars.begin(); at != MM().bars.end();)
    at = at->second == Id(menu) ? MM().bars.erase(at) : std::next(at);
  return 1;
}

static bool MakeItem(uint32_t flags, uintptr_t idOrPopup, const char *text, MenuItem *out) {
  MenuItem item;
  item.state = flags & (kItemStateBits | PL_MF_POPUP | PL_MF_SEPARATOR);
  if (flags & PL_MF_POPUP) {
    if (MM().menus.count(idOrPopup) == 0) return false;
    item.popup = idOrPopup;
  } else {
    item.command = uint32_t(idOrPopup);
  }
  if (!(flags & PL_MF_SEPARATOR) && text != nullptr) item.text = text;
  *out = item;
  return true;
}

int32_t PLInsertMenu(PLMenu menu, uint32_t position, uint32_t flags, uintptr_t idOrPopup, const char *text) {
  Hold hold(M().lock);
  Menu *mn = FindMenu(menu);
  MenuItem item;
  if (mn == nullptr || !MakeItem(flags, idOrPopup, text, &item)) return 0;
  const size_t at = std::min<size_t>(position, mn->items.size());
  mn->items.insert(mn->items.begin() + ptrdiff_t(at), item);
  return 1;
}

int32_t PLAppendMenu(PLMenu menu, uint32_t flags, uintptr_t idOrPopup, const char *text) {
  return PLInsertMenu(menu, 0xFFFFFFFFu, flags, idOrPopup, text);
}

// The item named by command (searching submenus too, as the platform does)
// or by position; the menu holding it in *holder.
static MenuItem *FindItem(uintptr_t menu, uint32_t item, uint32_t flags, Menu **holder) {
  auto found = MM().menus.find(menu);
  if (found == MM().menus.end()) return nullptr;
  Menu &mn = found->second;
  if (flags & PL_MF_BYPOSITION) {
    if (item >= mn.items.size()) return nullptr;
    if (holder != nullptr) *holder = &mn;
    return &mn.items[item];
  }
  for (MenuItem &it : mn.items) {
    if (it.popup == 0 && !(it.state & PL_MF_SEPARATOR) && it.command == item) {
      if (holder != nullptr) *holder = &mn;
      return &it;
    }
    if (it.popup != 0) {
      MenuItem *inner = FindItem(it.popup, item, flags, holder);
      if (inner != nullptr) return inner;
    }
  }
  return nullptr;
}

int32_t PLModifyMenu(PLMenu menu, uint32_t item, uint32_t flags, uintptr_t idOrPopup, const char *text) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  MenuItem next;
  if (it == nullptr || !MakeItem(flags, idOrPopup, text, &next)) return 0;
  const uintptr_t old = it->popup;
  *it = next;
  if (old != 0 && old != next.popup) DestroyMenuTree(old);
  return 1;
}

static int32_t TakeItem(PLMenu menu, uint32_t item, uint32_t flags, bool destroy) {
  Hold hold(M().lock);
  Menu *holder = nullptr;
  MenuItem *it = FindItem(Id(menu), item, flags, &holder);
  if (it == nullptr) return 0;
  const uintptr_t popup = it->popup;
  holder->items.erase(holder->items.begin() + (it - holder->items.data()));
  if (destroy && popup != 0) DestroyMenuTree(popup);
  return 1;
}

int32_t PLDeleteMenu(PLMenu menu, uint32_t item, uint32_t flags) { return TakeItem(menu, item, flags, true); }
int32_t PLRemoveMenu(PLMenu menu, uint32_t item, uint32_t flags) { return TakeItem(menu, item, flags, false); }

int32_t PLGetMenuItemCount(PLMenu menu) {
  Hold hold(M().lock);
  Menu *mn = FindMenu(menu);
  return mn != nullptr ? int32_t(mn->items.size()) : -1;
}

uint32_t PLGetMenuItemID(PLMenu menu, int32_t position) {
  Hold hold(M().lock);
  MenuItem *it = position < 0 ? nullptr : FindItem(Id(menu), uint32_t(position), PL_MF_BYPOSITION, nullptr);
  if (it == nullptr || it->popup != 0) return PL_MENU_NONE;
  return it->command;
}

PLMenu PLGetSubMenu(PLMenu menu, int32_t position) {
  Hold hold(M().lock);
  MenuItem *it = position < 0 ? nullptr : FindItem(Id(menu), uint32_t(position), PL_MF_BYPOSITION, nullptr);
  return it != nullptr ? As<PLMenu>(it->popup) : nullptr;
}

int32_t PLGetMenuString(PLMenu menu, uint32_t item, char *buffer, int32_t size, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  if (it == nullptr) return 0;
  if (buffer == nullptr || size < 1) return int32_t(it->text.size());
  const size_t n = std::min(it->text.size(), size_t(size - 1));
  memcpy(buffer, it->text.data(), n);
  buffer[n] = 0;
  return int32_t(n);
}

uint32_t PLGetMenuState(PLMenu menu, uint32_t item, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  return it != nullptr ? it->state : PL_MENU_NONE;
}

uint32_t PLEnableMenuItem(PLMenu menu, uint32_t item, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  if (it == nullptr) return PL_MENU_NONE;
  const uint32_t before = it->state & (PL_MF_GRAYED | PL_MF_DISABLED);
  it->state = (it->state & ~(PL_MF_GRAYED | PL_MF_DISABLED)) | (flags & (PL_MF_GRAYED | PL_MF_DISABLED));
  return before;
}

uint32_t PLCheckMenuItem(PLMenu menu, uint32_t item, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  if (it == nullptr) return PL_MENU_NONE;
  const uint32_t before = it->state & PL_MF_CHECKED;
  it->state = (it->state & ~PL_MF_CHECKED) | (flags & PL_MF_CHECKED);
  return before;
}

int32_t PLSetMenu(PLWindow window, PLMenu menu) {
  Model &m = M();
  Hold hold(m.lock);
  if (Find(m, window) == nullptr || (menu != nullptr && FindMenu(menu) == nullptr)) return 0;
  if (menu == nullptr)
    MM().bars.erase(Id(window));
  else
    MM().bars[Id(window)] = Id(menu);
  return 1;
}

PLMenu PLGetMenu(PLWindow window) {
  Hold hold(M().lock);
  const auto found = MM().bars.find(Id(window));
  return found == MM().bars.end() ? nullptr : As<PLMenu>(found->second);
}

int32_t PLDrawMenuBar(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  if (Find(m, window) == nullptr) return 0;
  ++MM().barRedraws[Id(window)];
  return 1;
}

int32_t PLMenuBarRedraws(PLWindow window) {
  Hold hold(M().lock);
  const auto found = MM().barRedraws.find(Id(window));
  return found == MM().barRedraws.end() ? 0 : found->second;
}

int32_t PLLiveMenus() {
  Hold hold(M().lock);
  return int32_t(MM().menus.size());
}

// Reads one level of a template into `menu`; false when the bytes end
// before the level's last item or nest deeper than a menu reasonably does.
static bool ReadTemplateLevel(const uint8_t *bytes, uint32_t size, uint32_t *at, PLMenu menu, int32_t depth) {
  if (depth > 16) return false;
  for (;;) {
    if (size - *at < 2) return false;
    const uint32_t flags = uint32_t(bytes[*at]) | uint32_t(bytes[*at + 1]) << 8;
    *at += 2;
    uint32_t command = 0;
    if (!(flags & PL_MF_POPUP)) {
      if (size - *at < 2) return false;
      command = uint32_t(bytes[*at]) | uint32_t(bytes[*at + 1]) << 8;
      *at += 2;
    }
    std::string text;
    for (;;) {
      if (size - *at < 2) return false;
      const uint32_t unit = uint32_t(bytes[*at]) | uint32_t(bytes[*at + 1]) << 8;
      *at += 2;
      if (unit == 0) break;
      text.push_back(unit > 0xFF ? '?' : char(unit));
    }
    const uint32_t state = flags & kItemStateBits;
    if (flags & PL_MF_POPUP) {
      PLMenu sub = NewMenu();
      if (!ReadTemplateLevel(bytes, size, at, sub, depth + 1)) {
        PLDestroyMenu(sub);
        return false;
      }
      PLAppendMenu(menu, PL_MF_POPUP | state, Id(sub), text.c_str());
    } else if (command == 0 && text.empty()) {
      PLAppendMenu(menu, PL_MF_SEPARATOR, 0, nullptr);
    } else {
      PLAppendMenu(menu, state, command, text.c_str());
    }
    if (flags & PL_MF_END) return true;
  }
}

PLMenu PLMenuFromTemplate(const void *bytes, uint32_t size) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  if (b == nullptr || size < 4 || (b[0] | b[1] << 8) != 0) return nullptr;
  const uint32_t header = uint32_t(b[2]) | uint32_t(b[3]) << 8;
  if (header > size - 4) return nullptr;
  uint32_t at = 4 + header;
  Hold hold(M().lock);
  PLMenu menu = NewMenu();
  if (!ReadTemplateLevel(b, size, &at, menu, 0)) {
    PLDestroyMenu(menu);
    return nullptr;
  }
  return menu;
}

PLMenu PLLoadMenu(PLInstance instance, const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  PLResource found = PLFindResource(instance, name, "#4");
  if (found == nullptr) return nullptr;
  PLMenu menu = PLMenuFromTemplate(PLLoadResource(instance, found), PLSizeofResource(instance, found));
  if (menu == nullptr) return Fail<PLMenu>(m, kErrorMenuTemplate, nullptr);
  return menu;
}

int32_t PLGetSystemMenu(PLWindow window, bool revert) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return -1;
  if (revert) {
    DefaultSystemMenu(*w);
    MM().systemStates.erase(Id(window));
  }
  return int32_t(w->systemMenu.size());
}

static uint32_t *SystemItemState(PLWindow window, int32_t position) {
  Model &m = M();
  Window *w = Find(m, window);
  if (w == nullptr || position < 0 || size_t(position) >= w->systemMenu.size()) return nullptr;
  return &MM().systemStates[Id(window)][w->systemMenu[size_t(position)]];
}

uint32_t PLGetSystemMenuState(PLWindow window, int32_t position) {
  Hold hold(M().lock);
  const uint32_t *state = SystemItemState(window, position);
  return state != nullptr ? *state : PL_MENU_NONE;
}

uint32_t PLEnableSystemMenuItem(PLWindow window, int32_t position, uint32_t flags) {
  Hold hold(M().lock);
  uint32_t *state = SystemItemState(window, position);
  if (state == nullptr) return PL_MENU_NONE;
  const uint32_t before = *state;
  *state = flags & (PL_MF_GRAYED | PL_MF_DISABLED);
  return before;
}

PLAccel PLCreateAcceleratorTable(const PLAccelEntry *entries, int32_t count) {
  Model &m = M();
  Hold hold(m.lock);
  if (entries == nullptr || count < 1) return Fail<PLAccel>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  const uintptr_t h = NewHandle(m);
  MM().accels[h].assign(entries, entries + count);
  return As<PLAccel>(h);
}

int32_t PLDestroyAcceleratorTable(PLAccel table) {
  Hold hold(M().lock);
  return MM().accels.erase(Id(table)) != 0 ? 1 : 0;
}

int32_t PLCopyAcceleratorTable(PLAccel table, PLAccelEntry *out, int32_t room) {
  Hold hold(M().lock);
  const auto found = MM().accels.find(Id(table));
  if (found == MM().accels.end()) return 0;
  for (int32_t i = 0; out != nullptr && i < room && size_t(i) < found->second.size(); ++i)
    out[i] = found->second[size_t(i)];
  return int32_t(found->second.size());
}

int32_t PLTranslateAccelerator(PLWindow window, PLAccel table, const PLMessage *message) {
  if (message == nullptr || message->message != PL_WM_KEYDOWN) return 0;
  uint32_t command = 0;
  bool hit = false;
  {
    Hold hold(M().lock);
    const auto found = MM().accels.find(Id(table));
    if (found == MM().accels.end()) return 0;
    uint8_t held = 0;
    if (PLGetKeyState(PL_VK_SHIFT) < 0) held |= PL_FSHIFT;
    if (PLGetKeyState(PL_VK_CONTROL) < 0) held |= PL_FCONTROL;
    if (PLGetKeyState(PL_VK_MENU) < 0) held |= PL_FALT;
    for (const PLAccelEntry &e : found->second) {
      if (!(e.flags & PL_FVIRTKEY) || e.key != message->first) continue;
      if ((e.flags & (PL_FSHIFT | PL_FCONTROL | PL_FALT)) != held) continue;
      command = e.command;
      hit = true;
      break;
    }
  }
  if (!hit) return 0;
  PLSendMessage(window, PL_WM_COMMAND, 0x10000u | command, 0);
  return 1;
}

int32_t PLLiveAcceleratorTables() {
  Hold hold(M().lock);
  return int32_t(MM().accels.size());
}

int32_t PLToAscii(uint32_t key, const uint8_t *keyState, uint16_t *out) {
  const bool shift = keyState != nullptr && (keyState[PL_VK_SHIFT] & 0x80) != 0;
  uint16_t c = 0;
  if (key >= 'A' && key <= 'Z')
    c = uint16_t(shift ? key : key + 32);
  else if ((key >= '0' && key <= '9') || key == ' ')
    c = uint16_t(key);
  if (c == 0) return 0;
  if (out != nullptr) *out = c;
  return 1;
}

uint32_t PLRegisterWindowMessage(const char *name) {
  Hold hold(M().lock);
  if (name == nullptr || *name == 0) return 0;
  auto &reg = MM().registered;
  const std::string key = Lower(name);
  const auto found = reg.find(key);
  if (found != reg.end()) return found->second;
  const uint32_t number = 0xC000u + uint32_t(reg.size());
  reg[key] = number;
  return number;
}

void PLScriptDialog(const PLDialogAnswer &answer) {
  Hold hold(M().lock);
  MM().script.push_back(answer);
}

int32_t PLScriptedDialogsLeft() {
  Hold hold(M().lock);
  return int32_t(MM().script.size());
}

int32_t PLDialogRequestCount() {
  Hold hold(M().lock);
  return int32_t(MM().log.size());
}

bool PLGetDialogRequest(int32_t index, PLDialogRequest *out) {
  Hold hold(M().lock);
  if (index < 0 || size_t(index) >= MM().log.size()) return false;
  if (out != nullptr) *out = MM().log[size_t(index)];
  return true;
}

// The next scripted answer of the kind; false when the script has none for
// it next (answers of other kinds wait their turn).
static bool TakeAnswer(PLDialogKind kind, PLDialogAnswer *out) {
  auto &script = MM().script;
  if (script.empty() || script.front().kind != kind) return false;
  *out = script.front();
  script.pop_front();
  return true;
}

static std::string Text(const char *text) { return text != nullptr ? text : ""; }

int32_t PLMessageBox(PLWindow owner, const char *text, const char *caption, uint32_t style) {
  static const int32_t kButtons[6][3] = {{PL_IDOK, PL_IDOK, PL_IDOK},           {PL_IDOK, PL_IDCANCEL, PL_IDCANCEL},
                                         {PL_IDABORT, PL_IDRETRY, PL_IDIGNORE}, {PL_IDYES, PL_IDNO, PL_IDCANCEL},
                                         {PL_IDYES, PL_IDNO, PL_IDNO},          {PL_IDRETRY, PL_IDCANCEL, PL_IDCANCEL}};
  Hold hold(M().lock);
  PLDialogRequest request = {};
  request.kind = PL_DIALOG_MESSAGE_BOX;
  request.owner = owner;
  request.text = Text(text);
  request.caption = Text(caption);
  request.style = style;
  PLDialogAnswer answer;
  const uint32_t type = style & 0xF;
  const uint32_t button = (style >> 8) & 0xF;
  request.answer = TakeAnswer(PL_DIALOG_MESSAGE_BOX, &answer)
                       ? answer.result
                       : (type < 6 && button < 3 ? kButtons[type][button] : int32_t(PL_IDOK));
  MM().log.push_back(request);
  return request.answer;
}

// The filter's bytes up to and with its closing double NUL (a bound keeps an
// unterminated one from being read on forever).
static std::string FilterBytes(const char *filter) {
  std::string out;
  if (filter == nullptr) return out;
  for (size_t i = 0; i < 65536; ++i) {
    out.push_back(filter[i]);
    if (filter[i] == 0 && i > 0 && filter[i - 1] == 0) break;
    if (filter[i] == 0 && i == 0) { // an empty filter is one more NUL
      out.push_back(filter[1]);
      break;
    }
  }
  return out;
}

// Writes the chosen path into the record: the name cut to its buffer, the
// offsets of its name and extension, the title.
static void FillChosen(PLOpenFileName *r, const std::string &path) {
  const size_t n = std::min(path.size(), size_t(r->fileSize - 1));
  memcpy(r->file, path.data(), n);
  r->file[n] = 0;
  const std::string kept(r->file, n);
  const size_t slash = kept.find_last_of("\\:");
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = kept.find_last_of('.');
  r->fileOffset = uint16_t(name);
  r->fileExtension = uint16_t(dot != std::string::npos && dot >= name ? dot + 1 : 0);
  if (r->fileTitle != nullptr && r->fileTitleSize > 0) {
    const size_t t = std::min(kept.size() - name, size_t(r->fileTitleSize - 1));
    memcpy(r->fileTitle, kept.data() + name, t);
    r->fileTitle[t] = 0;
  }
}

static PLDialogRequest FileRequest(PLDialogKind kind, const PLOpenFileName *r) {
  PLDialogRequest request = {};
  request.kind = kind;
  request.owner = r->owner;
  request.caption = Text(r->title);
  request.style = r->flags;
  request.filter = FilterBytes(r->filter);
  request.filterIndex = r->filterIndex;
  request.initialFolder = Text(r->initialFolder);
  if (r->file != nullptr && r->fileSize > 0) request.initialName = std::string(r->file, strnlen(r->file, r->fileSize));
  return request;
}

static constexpr const char *kDialogClass = "#32770";

static int32_t RunFileDialog(PLDialogKind kind, PLOpenFileName *r) {
  Model &m = M();
  Hold hold(m.lock);
  MM().extendedError = 0;
  if (r == nullptr || r->file == nullptr || r->fileSize == 0) {
    MM().extendedError = 0xFFFF; // a bad record, as the platform's initialisation error
    return 0;
  }
  PLDialogRequest request = FileRequest(kind, r);
  PLDialogAnswer answer;
  int32_t chosen = 0;
  const bool hooked = kind == PL_DIALOG_SAVE && r->hook != nullptr && (r->flags & PL_OFN_ENABLEHOOK);
  PLWindow dialog = nullptr;
  if (hooked) {
    bool registered = false;
    for (const WindowClass &c : m.classes)
      registered = registered || strcasecmp(c.name.c_str(), kDialogClass) == 0;
    const PLWindowClassEx dialogClass = {kDialogClass, nullptr, nullptr, 8};
    if (!registered) PLRegisterClassEx(&dialogClass);
    dialog = PLCreateWindowEx(0, kDialogClass, r->title != nullptr ? r->title : "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0,
                              400, 300, nullptr, r->owner, nullptr);
  }
  const uint32_t fileNameOK = PLRegisterWindowMessage("commdlg_FileNameOK");
  while (TakeAnswer(kind, &answer)) {
    if (answer.result == 0) {
      MM().extendedError = answer.extendedError;
      break;
    }
    if (answer.filterIndex != 0) r->filterIndex = answer.filterIndex;
    FillChosen(r, answer.path);
    if (!hooked) {
      chosen = 1;
      break;
    }
    request.offered.push_back(r->file);
    PLSetWindowLongPtr(dialog, 0, 0);
    const intptr_t verdict = r->hook(dialog, fileNameOK, 0, reinterpret_cast<intptr_t>(r));
    const bool refused = verdict != 0 || PLGetWindowLongPtr(dialog, 0) != 0;
    request.refused.push_back(refused ? 1 : 0);
    if (!refused) {
      chosen = 1;
      break;
    }
  }
  if (dialog != nullptr) PLDestroyWindowEx(dialog);
  request.answer = chosen;
  MM().log.push_back(request);
  return chosen;
}

int32_t PLGetOpenFileName(PLOpenFileName *record) { return RunFileDialog(PL_DIALOG_OPEN, record); }
int32_t PLGetSaveFileName(PLOpenFileName *record) { return RunFileDialog(PL_DIALOG_SAVE, record); }

uint32_t PLCommDlgExtendedError() {
  Hold hold(M().lock);
  return MM().extendedError;
}

int32_t PLBrowseForFolder(const PLBrowseInfo *info, char *path, int32_t size) {
  Model &m = M();
  Hold hold(m.lock);
  PLDialogRequest request = {};
  request.kind = PL_DIALOG_FOLDER;
  if (info != nullptr) {
    request.owner = info->owner;
    request.caption = Text(info->title);
    request.style = info->flags;
  }
  MM().log.push_back(request);
  const size_t logged = MM().log.size() - 1;
  const uintptr_t dialog = NewHandle(m);
  MM().browseDialog = dialog;
  PLDialogAnswer answer;
  const bool scripted = TakeAnswer(PL_DIALOG_FOLDER, &answer);
  if (info != nullptr && info->callback != nullptr) {
    info->callback(As<PLWindow>(dialog), PL_BFFM_INITIALIZED, nullptr, info->data);
    if (scripted && answer.result != 0)
      info->callback(As<PLWindow>(dialog), PL_BFFM_SELCHANGED, answer.path.c_str(), info->data);
  }
  MM().browseDialog = 0;
  int32_t result = 0;
  if (scripted && answer.result != 0) {
    if (answer.path.empty()) {
      result = -1;
    } else if (path != nullptr && size > 0) {
      const size_t n = std::min(answer.path.size(), size_t(size - 1));
      memcpy(path, answer.path.data(), n);
      path[n] = 0;
      result = 1;
    }
  }
  MM().log[logged].answer = result;
  return result;
}

static int32_t SetBrowseText(PLWindow dialog, const char *text, std::string PLDialogRequest::*field) {
  Hold hold(M().lock);
  if (MM().browseDialog == 0 || Id(dialog) != MM().browseDialog || MM().log.empty()) return 0;
  MM().log.back().*field = Text(text);
  return 1;
}

int32_t PLBrowseSetSelection(PLWindow dialog, const char *path) {
  return SetBrowseText(dialog, path, &PLDialogRequest::selection);
}
int32_t PLBrowseSetStatusText(PLWindow dialog, const char *text) {
  return SetBrowseText(dialog, text, &PLDialogRequest::status);
}

int32_t PLWaitMessage() {
  PLWaitHook hook;
  {
    Hold hold(M().lock);
    hook = MM().wait;
  }
  if (hook != nullptr)
    hook();
  else
    PLSleep(1);
  return 1;
}

void PLSetWaitHook(PLWaitHook hook) {
  Hold hold(M().lock);
  MM().wait = hook;
}

void PLMenuModelReset() {
  Hold hold(M().lock);
  MM() = MenuModel{};
}
