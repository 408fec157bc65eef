// The window model's windows and messages: the headless stand-in for the platform's window system.

#include "platform/window_system.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/module_end.h"
#include "platform/window_drawing.h"
#include "platform/window_menus.h"
#include "platform/window_model_private.h"

using namespace windowmodel;

// Upper bound, in bytes, on both the window extra and the class extra that PLRegisterClassEx
// accepts; 40 bytes hold ten 32-bit words for ExtraWord.
static constexpr int32_t kMaxWindowExtra = 40;

// ---- The model and its handles

Model &windowmodel::M() {
  // The local static is set once, under the language's thread-safe initialisation of statics, so
  // concurrent first calls of M() all get the same Model.
  static Model *model = PLModuleRecord(new Model); // outlives every static destructor
  return *model;
}

// pixman makes its implementation tables when it loads and can never give
// them back: the model keeps it loaded for the life of the process, so that
// a module holding the model, loaded and unloaded again and again, makes
// them once. Every part of the model uses M(), so this runs wherever pixman
// is linked.
__attribute__((constructor)) static void KeepPixmanLoaded() {
  PLModuleKeepLoaded(reinterpret_cast<const void *>(&pixman_region32_init));
}

// The text must not be null: every caller in this file checks for null first. Each byte goes
// through unsigned char because std::tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string windowmodel::Lower(const char *text) {
  std::string s(text);
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Pre-increment, so the first handle is 0x101. Handles are never reused: PLWindowSystemReset does
// not reset lastHandle, so a stale handle from before a reset finds nothing rather than a new
// object.
uintptr_t windowmodel::NewHandle(Model &m) { return ++m.lastHandle; }

// ---- The program's module and cursors

PLInstance PLProgramInstance() { return As<PLInstance>(kProgramInstance); }

// Names are kept in lower case so a later PLLoadCursor matches them without regard to case; a null
// name is ignored and a repeated name collapses into one entry.
void PLAddModuleCursor(const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  if (name != nullptr) m.moduleCursorNames.insert(Lower(name));
}

// The set holds each number once; PLLoadCursorId with the program's instance succeeds only for
// numbers added here.
void PLAddModuleCursorId(int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  m.moduleCursorIds.insert(id);
}

// The common path of both loads: a name, or a number when name is null.
static PLCursor LoadCursor(PLInstance instance, const char *name, int32_t id) {
  Model &m = M();
  Hold hold(m.lock);
  // The counter rises on every attempt, failures included, so PLWindowCalls reports calls made
  // rather than cursors loaded.
  ++m.calls[PL_CALL_LOAD_CURSOR];
  // A null instance asks for a system cursor: only a number in the range from PL_IDC_ARROW to
  // PL_IDC_CROSS is accepted, and any name fails.
  if (instance == nullptr) {
    const bool known = name == nullptr && id >= PL_IDC_ARROW && id <= PL_IDC_CROSS;
    if (!known) return Fail<PLCursor>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    // operator[] inserts 0 for a number not yet seen, so 0 marks "not made yet"; each system
    // number gets one handle that every later load returns until the model is reset.
    uintptr_t &shared = m.systemCursors[id];
    if (shared == 0) {
      shared = NewHandle(m);
      // The PL_CURSOR_SYSTEM kind makes PLDestroyCursor keep the cursor and keeps PLLiveCursors
      // from counting it.
      m.cursors[shared].info = PLCursorInfo{PL_CURSOR_SYSTEM, "", id, 0, 0, 32, 32, "", ""};
    }
    return As<PLCursor>(shared);
  }
  // Any instance other than the program's own is refused as a bad handle before the name is looked
  // at.
  if (Id(instance) != kProgramInstance) return Fail<PLCursor>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  // A name is looked up lower-cased among the names from PLAddModuleCursor; a number among those
  // from PLAddModuleCursorId.
  const bool present = name != nullptr ? m.moduleCursorNames.count(Lower(name)) != 0 : m.moduleCursorIds.count(id) != 0;
  if (!present) return Fail<PLCursor>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  // Unlike a system cursor, each resource load makes a fresh handle: loading the same name twice
  // gives two cursors, each counted live until destroyed.
  const uintptr_t h = NewHandle(m);
  m.cursors[h].info =
      PLCursorInfo{PL_CURSOR_RESOURCE, name != nullptr ? name : "", name != nullptr ? 0 : id, 0, 0, 32, 32, "", ""};
  return As<PLCursor>(h);
}

PLCursor PLLoadCursor(PLInstance instance, const char *name) {
  // A null name is refused here instead of falling through to LoadCursor, where null means a load
  // by number; the call is still counted.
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
  // Both sides must be multiples of 16 from 16 to 256: 32x32 passes, 24x24 and 272x16 fail.
  const bool sized = width > 0 && height > 0 && width % 16 == 0 && height % 16 == 0 && width <= 256 && height <= 256;
  // The hot spot must lie inside the cursor: for a 32-wide cursor hotX runs from 0 to 31.
  const bool hotInside = hotX >= 0 && hotY >= 0 && hotX < width && hotY < height;
  if (!sized || !hotInside || andMask == nullptr || xorMask == nullptr ||
      (instance != nullptr && Id(instance) != kProgramInstance))
    return Fail<PLCursor>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  // One bit per pixel: a 32x32 cursor copies 32/8*32 = 128 bytes from each mask. The width is a
  // multiple of 16, so width/8 is exact.
  const size_t bytes = static_cast<size_t>(width / 8) * static_cast<size_t>(height);
  const uintptr_t h = NewHandle(m);
  // Both masks are copied into the record, so the caller's buffers are not referred to after this
  // returns.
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
  // An unknown cursor returns the error code itself and leaves it as the last error; success
  // returns 0.
  if (found == m.cursors.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  // System cursors are shared by every load, so destroying one succeeds without removing it.
  if (found->second.info.kind == PL_CURSOR_SYSTEM) return 0;
  m.cursors.erase(found);
  return 0;
}

PLCursor PLSetCursor(PLCursor cursor) {
  Model &m = M();
  Hold hold(m.lock);
  ++m.calls[PL_CALL_SET_CURSOR];
  // Null is accepted and clears the shown cursor; an unknown handle fails and leaves the shown
  // cursor as it was.
  if (cursor != nullptr && m.cursors.count(Id(cursor)) == 0) return Fail<PLCursor>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = m.shownCursor;
  m.shownCursor = Id(cursor);
  // The cursor shown before the call, null if none was.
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
  // An unknown cursor gives false without setting the last error; a null info pointer just tests
  // whether the cursor exists.
  if (found == m.cursors.end()) return false;
  if (info != nullptr) *info = found->second.info;
  return true;
}

// Counts only created and resource cursors, so any such cursor not yet destroyed shows up as a
// non-zero count.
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
  // The thickness of the frame, caption and menu on each side of the client area.
  int32_t left, top, right, bottom;
};

static Insets NonClient(uint32_t style, bool menu, uint32_t exStyle) {
  // A thick frame wins over a thin one; a window with neither bit has no frame at all.
  int32_t frame = 0;
  if (style & PL_WS_THICKFRAME)
    frame = PL_THICK_FRAME;
  else if (style & (PL_WS_BORDER | PL_WS_DLGFRAME))
    frame = PL_THIN_FRAME;
  Insets in = {frame, frame, frame, frame};
  // PL_WS_CAPTION is tested as a mask, so a caption is added only when every one of its bits is
  // set. Example: thick frame, caption and menu give top = PL_THICK_FRAME + PL_CAPTION_HEIGHT +
  // PL_MENU_HEIGHT, the other sides PL_THICK_FRAME.
  if ((style & PL_WS_CAPTION) == PL_WS_CAPTION)
    in.top += (exStyle & PL_WS_EX_TOOLWINDOW) ? PL_SMALL_CAPTION_HEIGHT : PL_CAPTION_HEIGHT;
  if (menu) in.top += PL_MENU_HEIGHT;
  return in;
}

// A window's insets never include a menu, unlike PLAdjustWindowRectEx called with menu true.
static Insets NonClient(const Window &w) { return NonClient(w.style, false, w.exStyle); }

int32_t windowmodel::ClientWidth(const Window &w) {
  const Insets in = NonClient(w);
  // Clamped at 0, so a window smaller than its frame has an empty client area and a zero-size
  // surface.
  return std::max(0, w.outer.right - w.outer.left - in.left - in.right);
}
int32_t windowmodel::ClientHeight(const Window &w) {
  const Insets in = NonClient(w);
  return std::max(0, w.outer.bottom - w.outer.top - in.top - in.bottom);
}

// The screen point of the window's client origin (0 for the screen itself).
static PLPoint ClientOrigin(const Model &m, uintptr_t window) {
  // Adds each window's outer left/top and its left/top insets while climbing the parents, because
  // each outer rectangle is relative to its parent's client area. The walk stops at 0 or at a
  // handle that is not a window, such as the desktop's.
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

// Keeps the overlapping pixels and fills any new area white; it must follow every change to a
// window's outer size or style, or At() would index a surface of the wrong shape.
static void SyncSurface(Window &w) { w.surface.Resize(ClientWidth(w), ClientHeight(w), kWhite); }

// Only the listed metrics are modelled; any other asks gets 0.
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

// The inverse of ClientWidth and ClientHeight: it grows a client rectangle outward by the insets
// into a window rectangle. A null rectangle returns 0 and nothing changes.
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

// False for an unknown handle as well as for a window without PL_WS_EX_TOPMOST.
static bool Topmost(const Model &m, uintptr_t window) {
  const auto found = m.windows.find(window);
  return found != m.windows.end() && (found->second.exStyle & PL_WS_EX_TOPMOST) != 0;
}

// Puts the window at the top of its band: topmost windows above the rest.
static void PlaceOnTop(Model &m, uintptr_t window) {
  std::vector<uintptr_t> &list = Siblings(m, window);
  // Removing first keeps the window in the list once, and also works for a new window not yet in
  // it.
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  auto at = list.begin();
  // A window that is not topmost goes below the leading run of topmost siblings: placing C into
  // [T1, T2, A, B] gives [T1, T2, C, A, B]; a topmost window goes to the very front.
  if (!Topmost(m, window))
    while (at != list.end() && Topmost(m, *at))
      ++at;
  list.insert(at, window);
}

// The topmost band is ignored here. An `after` that is not in the sibling list, including 0, which
// no handle ever equals, puts the window at the bottom.
static void PlaceAfter(Model &m, uintptr_t window, uintptr_t after) {
  std::vector<uintptr_t> &list = Siblings(m, window);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  auto at = std::find(list.begin(), list.end(), after);
  list.insert(at == list.end() ? list.end() : at + 1, window);
}

// ---- Classes and windows

int32_t PLRegisterClass(const PLWindowClass *windowClass) {
  // Only the name and cursor of the short form are carried across; the extended record takes no
  // procedure, style or extras from it.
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
  // Names must be non-empty, and both extra sizes must lie in 0..kMaxWindowExtra.
  if (windowClass == nullptr || windowClass->name == nullptr || windowClass->name[0] == '\0' ||
      windowClass->windowExtra < 0 || windowClass->windowExtra > kMaxWindowExtra || windowClass->classExtra < 0 ||
      windowClass->classExtra > kMaxWindowExtra)
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, PL_ERROR_INVALID_PARAMETER);
  // Names compare without regard to case, so "Main" and "MAIN" collide. The class list only grows,
  // so a window's class index stays valid until a reset.
  for (const WindowClass &c : m.classes)
    if (strcasecmp(c.name.c_str(), windowClass->name) == 0)
      return Fail<int32_t>(m, PL_ERROR_CLASS_ALREADY_EXISTS, PL_ERROR_CLASS_ALREADY_EXISTS);
  // The class's own bytes start zero-filled, sized by classExtra.
  m.classes.push_back(WindowClass{
      windowClass->name, windowClass->cursor, windowClass->procedure, windowClass->windowExtra, windowClass->style,
      std::vector<uint8_t>(size_t(windowClass->classExtra), 0), Id(windowClass->icon), Id(windowClass->background)});
  return 0;
}

void windowmodel::DefaultSystemMenu(Window &w) {
  // The commands appear in this order; an MDI child also gets PL_SC_NEXTWINDOW, and PL_SC_CLOSE is
  // always last.
  w.systemMenu = {PL_SC_RESTORE, PL_SC_MOVE, PL_SC_SIZE, PL_SC_MINIMIZE, PL_SC_MAXIMIZE};
  if (w.exStyle & PL_WS_EX_MDICHILD) w.systemMenu.push_back(PL_SC_NEXTWINDOW);
  w.systemMenu.push_back(PL_SC_CLOSE);
}

static PLWindow CreateWindowLocked(Model &m, uint32_t exStyle, const char *className, const char *title, uint32_t style,
                                   int32_t x, int32_t y, int32_t width, int32_t height, PLWindow parent,
                                   PLWindow owner) {
  // index equal to the list's size means "no such class".
  size_t index = m.classes.size();
  for (size_t i = 0; className != nullptr && i < m.classes.size(); ++i)
    if (strcasecmp(m.classes[i].name.c_str(), className) == 0) index = i;
  // The system's scroll bar class is there without being registered.
  if (index == m.classes.size() && className != nullptr && strcasecmp(className, PL_SCROLLBAR_CLASS) == 0)
    m.classes.push_back(WindowClass{PL_SCROLLBAR_CLASS, nullptr, nullptr, 0});
  else if (index == m.classes.size() && className != nullptr && strcasecmp(className, PL_BUTTON_CLASS) == 0)
    m.classes.push_back(WindowClass{PL_BUTTON_CLASS, nullptr, nullptr, 0});
  // After a built-in class is appended, index (the old size) is exactly the new class's slot, so
  // this check passes for the scroll bar and button classes.
  if (index == m.classes.size()) return Fail<PLWindow>(m, PL_ERROR_CANNOT_FIND_WND_CLASS, nullptr);
  // A parent or owner, when given, must be a live window.
  if ((parent != nullptr && m.windows.count(Id(parent)) == 0) || (owner != nullptr && m.windows.count(Id(owner)) == 0))
    return Fail<PLWindow>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // A child window needs a parent; a top-level window may still have one.
  if ((style & PL_WS_CHILD) && parent == nullptr) return Fail<PLWindow>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  // A default x puts the window at 0,0 whatever y is; a default width also replaces the given
  // height.
  if (x == PL_CW_USEDEFAULT) x = y = 0;
  if (width == PL_CW_USEDEFAULT) {
    width = PL_DEFAULT_WIDTH;
    height = PL_DEFAULT_HEIGHT;
  }
  const uintptr_t h = NewHandle(m);
  // operator[] makes the record with every field at its default before the fields are filled.
  Window &w = m.windows[h];
  w.parent = Id(parent);
  w.owner = Id(owner);
  w.windowClass = index;
  w.style = style;
  w.exStyle = exStyle;
  // Negative sizes clamp to zero, so outer is never inverted.
  w.outer = PLRect{x, y, x + std::max(0, width), y + std::max(0, height)};
  w.title = title != nullptr ? title : "";
  // The window keeps its own copy of the class procedure, which PL_GWLP_WNDPROC can replace for
  // this window alone.
  w.procedure = m.classes[index].procedure;
  w.extra.assign(size_t(m.classes[index].windowExtra), 0);
  if (style & PL_WS_SYSMENU) DefaultSystemMenu(w);
  // The surface is sized to the client area before the update region is set from the same size.
  SyncSurface(w);
  // A window made visible starts with its whole client area due for painting and erasing, so the
  // next PLPeekMessage yields PL_WM_PAINT for it.
  if (style & PL_WS_VISIBLE) {
    w.update = Region(0, 0, ClientWidth(w), ClientHeight(w));
    w.updateErase = true;
  }
  // A PL_CS_OWNDC class gets its context now; marked own, it lasts until the window is destroyed.
  if (m.classes[index].style & PL_CS_OWNDC) {
    w.ownDC = NewContext(m, h, false);
    m.contexts[w.ownDC].own = true;
  }
  // The window joins its parent's sibling list (key 0 for a top-level window) at the top of its
  // band.
  PlaceOnTop(m, h);
  return As<PLWindow>(h);
}

PLWindow PLCreateWindowEx(uint32_t exStyle, const char *className, const char *title, uint32_t style, int32_t x,
                          int32_t y, int32_t width, int32_t height, PLWindow parent, PLWindow owner, PLInstance) {
  Model &m = M();
  PLWindow window;
  {
    // The lock covers only the record's creation; PL_WM_CREATE is sent after it is released, so
    // the procedure runs with the model unlocked. Its return value is ignored: creation cannot be
    // refused.
    Hold hold(m.lock);
    window = CreateWindowLocked(m, exStyle, className, title, style, x, y, width, height, parent, owner);
  }
  if (window != nullptr) PLSendMessage(window, PL_WM_CREATE, 0, 0);
  return window;
}

PLWindow PLCreateWindow(const char *className, PLWindow parent) {
  // A child style is chosen only when a parent is given; the window has no title and the default
  // size at 0,0.
  return PLCreateWindowEx(0, className, "", parent != nullptr ? uint32_t(PL_WS_CHILD) : 0u, 0, 0, PL_DEFAULT_WIDTH,
                          PL_DEFAULT_HEIGHT, parent, nullptr, nullptr);
}

bool PLIsWindow(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  // Also false for the desktop handle, which is never kept among the windows.
  return m.windows.count(Id(window)) != 0;
}

Window *windowmodel::Find(Model &m, PLWindow window) {
  const auto found = m.windows.find(Id(window));
  // A miss sets the last error; a hit leaves any earlier error in place.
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

// Never handed out by NewHandle, which counts up from 0x100.
static constexpr uintptr_t kDesktop = 0xDE5C0000;

// This handle is recognised only by PLGetWindowRect and PLGetClientRect; every other call treats
// it as an unknown window.
PLWindow PLGetDesktopWindow() { return As<PLWindow>(kDesktop); }

int32_t PLGetWindowRect(PLWindow window, PLRect *rect) {
  // The desktop's window rectangle is its client rectangle, the whole screen.
  if (Id(window) == kDesktop) return PLGetClientRect(window, rect);
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr || rect == nullptr) return 0;
  // outer is relative to the parent's client area, so adding the parent's client origin gives
  // screen co-ordinates: a parent client origin of (5,30) and outer.left 10 give a screen left of
  // 15.
  const PLPoint origin = ClientOrigin(m, w->parent);
  *rect =
      PLRect{w->outer.left + origin.x, w->outer.top + origin.y, w->outer.right + origin.x, w->outer.bottom + origin.y};
  return 1;
}

int32_t PLGetClientRect(PLWindow window, PLRect *rect) {
  if (Id(window) == kDesktop) {
    if (rect == nullptr) return 0;
    *rect = PLRect{0, 0, PL_SCREEN_WIDTH, PL_SCREEN_HEIGHT};
    return 1;
  }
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
  // A null endpoint stands for the screen, with origin 0,0; an unknown window fails with nothing
  // moved.
  if ((from != nullptr && Find(m, from) == nullptr) || (to != nullptr && Find(m, to) == nullptr)) return 0;
  // Both origins are in screen co-ordinates, so their difference moves the points: from origin
  // (100,50) to origin (40,10), point (3,4) becomes (63,44).
  const PLPoint a = ClientOrigin(m, Id(from));
  const PLPoint b = ClientOrigin(m, Id(to));
  // A null array or a count of zero or less moves nothing, yet the call still returns 1.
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
  // At most size-1 bytes are copied and the text is always terminated: title "Hello" with size 4
  // gives "Hel" and returns 3.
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

// The error left when an extra-byte index falls outside a window's or class's bytes.
static constexpr int32_t kErrorInvalidIndex = 1413;

bool windowmodel::ExtraWord(std::vector<uint8_t> &bytes, int32_t index, int32_t *before, const int32_t *next) {
  // The word needs four bytes from index: with 8 extra bytes the valid indices are 0 to 4, and 5
  // fails. Indices need not be multiples of 4; bytes are copied in host byte order.
  if (index < 0 || size_t(index) + 4 > bytes.size()) return false;
  // before must point to writable storage; every caller here passes a local.
  std::memcpy(before, &bytes[size_t(index)], 4);
  if (next != nullptr) std::memcpy(&bytes[size_t(index)], next, 4);
  return true;
}

intptr_t PLSetWindowLongPtr(PLWindow window, int32_t index, intptr_t value) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  intptr_t before = 0;
  // Procedure, identifier and user data return at once; only the two style indices break out to
  // resize the surface.
  switch (index) {
  case PL_GWLP_WNDPROC:
    before = reinterpret_cast<intptr_t>(w->procedure);
    w->procedure = reinterpret_cast<PLWndProc>(value);
    return before;
  case PL_GWLP_ID: before = w->id, w->id = value; return before;
  case PL_GWL_STYLE: before = intptr_t(w->style), w->style = uint32_t(value); break;
  case PL_GWL_EXSTYLE: before = intptr_t(w->exStyle), w->exStyle = uint32_t(value); break;
  case PL_GWLP_USERDATA: before = w->userData, w->userData = value; return before;
  default: {
    int32_t word = 0;
    const int32_t next = int32_t(value);
    // Extra words hold 32 bits, so a value outside int32_t's range keeps only its low 32 bits, and
    // the word returned is sign-extended.
    if (!ExtraWord(w->extra, index, &word, &next)) return Fail<intptr_t>(m, kErrorInvalidIndex, 0);
    return word;
  }
  }
  // No PL_WM_SIZE is sent here, unlike PLSetWindowPos, even when the client area changes.
  SyncSurface(*w); // a style change moves the client area
  return before;
}

intptr_t PLGetWindowLongPtr(PLWindow window, int32_t index) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  switch (index) {
  case PL_GWLP_WNDPROC: return reinterpret_cast<intptr_t>(w->procedure);
  case PL_GWLP_ID: return w->id;
  case PL_GWL_STYLE: return intptr_t(w->style);
  case PL_GWL_EXSTYLE: return intptr_t(w->exStyle);
  case PL_GWLP_USERDATA: return w->userData;
  default: {
    int32_t word = 0;
    // A read of a bad index returns 0 and sets the error; 0 alone cannot tell a stored 0 from a
    // failure.
    if (!ExtraWord(w->extra, index, &word, nullptr)) return Fail<intptr_t>(m, kErrorInvalidIndex, 0);
    return word;
  }
  }
}

// Reads a class word of the window's class and, when `next` is given,
// replaces it: the word before, 0 for an unknown window or a bad index.
static intptr_t ClassWord(PLWindow window, int32_t index, const intptr_t *next) {
  Model &m = M();
  Hold hold(m.lock);
  const Window *w = Find(m, window);
  if (w == nullptr) return 0;
  // Windows refer to their class by index, so a change here reaches every window of the class.
  WindowClass &c = m.classes[w->windowClass];
  intptr_t before = 0;
  switch (index) {
  case PL_GCL_STYLE:
    before = intptr_t(c.style);
    if (next != nullptr) c.style = uint32_t(*next);
    return before;
  case PL_GCLP_HICON:
    before = intptr_t(c.icon);
    if (next != nullptr) c.icon = uintptr_t(*next);
    return before;
  case PL_GCLP_HBRBACKGROUND:
    before = intptr_t(c.background);
    if (next != nullptr) c.background = uintptr_t(*next);
    return before;
  default: {
    int32_t word = 0;
    // As with window words, a class word is cut to 32 bits before it is stored.
    const int32_t value = next != nullptr ? int32_t(*next) : 0;
    if (!ExtraWord(c.extra, index, &word, next != nullptr ? &value : nullptr))
      return Fail<intptr_t>(m, kErrorInvalidIndex, 0);
    return word;
  }
  }
}

intptr_t PLSetClassLongPtr(PLWindow window, int32_t index, intptr_t value) { return ClassWord(window, index, &value); }

intptr_t PLGetClassLongPtr(PLWindow window, int32_t index) { return ClassWord(window, index, nullptr); }

int32_t PLSetProp(PLWindow window, const char *name, void *value) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || name == nullptr) return 0;
  // Property names are lower-cased, so "Data" and "DATA" name one property; storing again replaces
  // the value.
  w->props[Lower(name)] = value;
  return 1;
}

void *PLGetProp(PLWindow window, const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr || name == nullptr) return nullptr;
  const auto found = w->props.find(Lower(name));
  // A missing property and one stored as null both give null.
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
  // The value is handed back as the property is removed.
  return value;
}

static void InvalidateAll(Window &w, bool erase) {
  // The whole client area joins whatever update region is already pending.
  w.update.Unite(Region(0, 0, ClientWidth(w), ClientHeight(w)));
  // The erase flag only ever turns on here; once any invalidation asks for erasing it stays set.
  w.updateErase = w.updateErase || erase;
}

int32_t PLShowWindow(PLWindow window, int32_t command) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const int32_t before = (w->style & PL_WS_VISIBLE) ? 1 : 0;
  // Any command other than PL_SW_HIDE shows the window.
  if (command == PL_SW_HIDE) {
    w->style &= ~PL_WS_VISIBLE;
  } else {
    // Only a hidden-to-visible change invalidates; showing an already visible window leaves its
    // update region alone.
    if (!before) InvalidateAll(*w, true);
    w->style |= PL_WS_VISIBLE;
  }
  // 1 if the window was visible before the call, else 0.
  return before;
}

bool PLIsWindowVisible(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  // The window and every ancestor must be visible; an unknown handle anywhere in the chain gives
  // false.
  for (uintptr_t at = Id(window); at != 0;) {
    const auto found = m.windows.find(at);
    if (found == m.windows.end() || !(found->second.style & PL_WS_VISIBLE)) return false;
    at = found->second.parent;
  }
  // A null window skips the loop and ends here as false.
  return window != nullptr;
}

int32_t PLEnableWindow(PLWindow window, bool enable) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const int32_t wasDisabled = (w->style & PL_WS_DISABLED) ? 1 : 0;
  w->style = enable ? (w->style & ~PL_WS_DISABLED) : (w->style | PL_WS_DISABLED);
  // 1 if the window was disabled before the call, else 0.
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
    // A move keeps the size by shifting right and bottom by the same amount: outer (10,10,110,60)
    // moved to x 30 gets right 130.
    if (!(flags & PL_SWP_NOMOVE)) {
      next.right += x - next.left;
      next.bottom += y - next.top;
      next.left = x;
      next.top = y;
    }
    // The size is applied from the possibly moved left and top.
    if (!(flags & PL_SWP_NOSIZE)) {
      next.right = next.left + std::max(0, width);
      next.bottom = next.top + std::max(0, height);
    }
    // Only a change of width or height counts as a resize; a pure move sends no PL_WM_SIZE.
    resized = next.right - next.left != w->outer.right - w->outer.left ||
              next.bottom - next.top != w->outer.bottom - w->outer.top;
    w->outer = next;
    if (resized) {
      SyncSurface(*w);
      // Width in the low 16 bits, height in the next 16: a 300x200 client area packs to
      // 0x00C8012C.
      sizeParam =
          uintptr_t(uint32_t(ClientWidth(*w)) & 0xFFFF) | (uintptr_t(uint32_t(ClientHeight(*w)) & 0xFFFF) << 16);
    }
    if (flags & PL_SWP_SHOWWINDOW) {
      // Showing invalidates the whole area, as PLShowWindow does, only when the window was hidden.
      if (!(w->style & PL_WS_VISIBLE)) InvalidateAll(*w, true);
      w->style |= PL_WS_VISIBLE;
    }
    // Hiding is applied after showing, so a call with both flags leaves the window hidden.
    if (flags & PL_SWP_HIDEWINDOW) w->style &= ~PL_WS_VISIBLE;
    if (!(flags & PL_SWP_NOZORDER)) {
      // insertAfter is read as a number first, because -1, -2, 0 and 1 select a placement rather
      // than a sibling.
      const intptr_t after = reinterpret_cast<intptr_t>(insertAfter);
      // -1 marks the window topmost and sends it to the very front.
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
  // PL_WM_SIZE is sent after the lock is released, and only when the size changed.
  if (resized) PLSendMessage(window, PL_WM_SIZE, 0, intptr_t(sizeParam));
  return 1;
}

int32_t PLMoveWindow(PLWindow window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  // Z-order is left as it is; a move that fails returns 0 before any repaint.
  if (PLSetWindowPos(window, nullptr, x, y, width, height, PL_SWP_NOZORDER | PL_SWP_NOACTIVATE) == 0) return 0;
  // The whole client area is invalidated for erasing, not only the parts the move uncovered.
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

// A null parent lists the top-level windows, kept under key 0.
int32_t PLGetChildren(PLWindow parent, PLWindow *out, int32_t room) {
  Model &m = M();
  Hold hold(m.lock);
  const auto found = m.children.find(Id(parent));
  if (found == m.children.end()) return 0;
  const std::vector<uintptr_t> &list = found->second;
  for (int32_t i = 0; out != nullptr && i < room && size_t(i) < list.size(); ++i)
    out[i] = As<PLWindow>(list[size_t(i)]);
  // The full count is returned even when room is smaller, so a caller can size its buffer and ask
  // again; an unknown parent gives 0.
  return int32_t(list.size());
}

// The children of an MDI client keep one run of identifiers from its first
// child's: the last one takes the number of a child that goes.
static void RenumberMDIChildren(Model &m, const Window &gone) {
  const auto client = m.windows.find(gone.parent);
  // Only an MDI child of an MDI client is renumbered.
  if (client == m.windows.end() || !client->second.mdiClient || !(gone.exStyle & PL_WS_EX_MDICHILD)) return;
  Window *last = nullptr;
  // Finds the highest identifier above the one going: with children 100..103, destroying 101 gives
  // 103 the number 101, leaving 100, 101 and 102.
  for (uintptr_t child : m.children[gone.parent]) {
    Window &c = m.windows[child];
    if ((c.exStyle & PL_WS_EX_MDICHILD) && c.id > gone.id && (last == nullptr || c.id > last->id)) last = &c;
  }
  if (last != nullptr) last->id = gone.id;
}

static void CollectTree(Model &m, uintptr_t window, std::vector<uintptr_t> *into) {
  // The window comes before its descendants, each subtree in sibling order, so parents are told of
  // their destruction before their children.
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
    // Whether it was the active MDI child is noted before any record changes, since the records
    // are gone by the time it matters.
    wasActiveChild = p != m.windows.end() && p->second.mdiClient && p->second.activeChild == Id(window);
    // The tree is gathered under the lock, then messages go out without it.
    CollectTree(m, Id(window), &tree);
  }
  // A procedure may destroy windows while handling PL_WM_DESTROY, so each is checked before it is
  // sent the message.
  for (uintptr_t each : tree)
    if (PLIsWindow(As<PLWindow>(each))) PLSendMessage(As<PLWindow>(each), PL_WM_DESTROY, 0, 0);
  uintptr_t next = 0;
  {
    Hold hold(m.lock);
    for (uintptr_t each : tree) {
      // A window already removed by a nested destroy is skipped.
      const auto found = m.windows.find(each);
      if (found == m.windows.end()) continue;
      std::vector<uintptr_t> &list = m.children[found->second.parent];
      list.erase(std::remove(list.begin(), list.end(), each), list.end());
      m.children.erase(each);
      // Renumbering reads the departing record, so it must come before the erase.
      RenumberMDIChildren(m, found->second);
      // Its own context goes with it; one still out draws nowhere until released.
      if (found->second.ownDC != 0) m.contexts.erase(found->second.ownDC);
      m.windows.erase(found);
      m.timers.erase(std::remove_if(m.timers.begin(), m.timers.end(), [&](const Timer &t) { return t.window == each; }),
                     m.timers.end());
      // Focus and activation are cleared without sending PL_WM_KILLFOCUS or any other message.
      if (m.focus == each) m.focus = 0;
      if (m.active == each) m.active = 0;
      // Any other non-memory context on the window is marked orphan, so it draws nowhere until
      // released.
      for (auto &[id, dc] : m.contexts)
        if (dc.window == each && !dc.memory) dc.orphan = true;
    }
    const auto p = m.windows.find(parent);
    // If the active MDI child went, the client's front child becomes the next active one.
    if (p != m.windows.end() && p->second.mdiClient && wasActiveChild) {
      p->second.activeChild = 0;
      const std::vector<uintptr_t> &list = m.children[parent];
      if (!list.empty()) next = list.front();
    }
  }
  // Activation happens outside the lock, because it sends messages and sets focus.
  if (next != 0) PLMDIActivate(As<PLWindow>(parent), As<PLWindow>(next));
  return 1;
}

// This form returns 0 on success and an error code on failure, the reverse of PLDestroyWindowEx.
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
  // The cursor belongs to the class, so every window of the class shares the change; the previous
  // cursor is returned.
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
    // Null is allowed and clears the focus; an unknown window fails with the focus unchanged.
    if (window != nullptr && Find(m, window) == nullptr) return nullptr;
    before = m.focus;
    // Setting the focus on the window that has it sends no messages.
    if (before == Id(window)) return window;
    m.focus = Id(window);
  }
  // The old window is told only if it still exists, with the new one as first; the new window
  // learns the old one the same way. Both messages go out with the lock released.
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
  // Activation sends no messages; it only records the window and raises it within its band.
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
  // Only the first matching command is removed; an absent command returns 0.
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
  // The full count is returned even when room is smaller.
  return int32_t(w->systemMenu.size());
}

void PLMessageBeep(uint32_t) {
  Model &m = M();
  Hold hold(m.lock);
  // Beeps only add to the count that PLBeeps reports.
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
  // The position is only what PLSetCursorPos last stored; PLInjectMouse does not move it.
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
static constexpr uintptr_t kKeyTab = 0x09, kKeyF4 = 0x73, kKeyF6 = 0x75;

// The frame must be a live window.
PLWindow PLCreateMDIClient(PLWindow frame, uint32_t style, intptr_t id, intptr_t firstChild) {
  Model &m = M();
  PLWindow client;
  {
    Hold hold(m.lock);
    Window *f = Find(m, frame);
    if (f == nullptr) return nullptr;
    bool known = false;
    for (const WindowClass &c : m.classes)
      known = known || strcasecmp(c.name.c_str(), kMDIClientClass) == 0;
    // The MDIClient class is registered on first use, without going through PLRegisterClassEx.
    if (!known) m.classes.push_back(WindowClass{kMDIClientClass, nullptr, nullptr, 0});
    // CreateWindowLocked is called directly, so the client gets no PL_WM_CREATE; it fills the
    // frame's client area and is always a child.
    client = CreateWindowLocked(m, 0, kMDIClientClass, "", style | PL_WS_CHILD, 0, 0, ClientWidth(*f), ClientHeight(*f),
                                frame, nullptr);
    if (client != nullptr) {
      Window &c = m.windows[Id(client)];
      c.mdiClient = true;
      c.id = id;
      c.firstChild = firstChild;
    }
  }
  return client;
}

static bool IsMDIChild(Model &m, PLWindow client, PLWindow child) {
  const auto c = m.windows.find(Id(client));
  const auto w = m.windows.find(Id(child));
  // Only parentage is checked, not PL_WS_EX_MDICHILD.
  return c != m.windows.end() && c->second.mdiClient && w != m.windows.end() && w->second.parent == Id(client);
}

// What an MDI child keeps of its own styles when its client lacks
// PL_MDIS_ALLCHILDSTYLES, and what it gets instead.
static constexpr uint32_t kMDIChildOwnStyles =
    PL_WS_VISIBLE | PL_WS_MINIMIZE | PL_WS_MAXIMIZE | PL_WS_HSCROLL | PL_WS_VSCROLL;
static constexpr uint32_t kMDIChildGivenStyles =
    PL_WS_CLIPSIBLINGS | PL_WS_CAPTION | PL_WS_SYSMENU | PL_WS_THICKFRAME | PL_WS_MINIMIZEBOX | PL_WS_MAXIMIZEBOX;

PLWindow PLMDICreate(PLWindow client, const char *className, const char *title, uint32_t style, int32_t x, int32_t y,
                     int32_t width, int32_t height, PLInstance instance) {
  intptr_t id = 0;
  {
    Model &m = M();
    Hold hold(m.lock);
    const auto c = m.windows.find(Id(client));
    if (c == m.windows.end() || !c->second.mdiClient) return Fail<PLWindow>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
    // Without PL_MDIS_ALLCHILDSTYLES, PL_WS_VISIBLE|PL_WS_BORDER keeps PL_WS_VISIBLE, loses
    // PL_WS_BORDER and gains the given styles.
    if (!(c->second.style & PL_MDIS_ALLCHILDSTYLES)) style = (style & kMDIChildOwnStyles) | kMDIChildGivenStyles;
    // The next identifier is the first one plus the number of MDI children already there: with
    // first 100 and two children, 102.
    id = c->second.firstChild;
    for (uintptr_t child : m.children[Id(client)])
      if (m.windows[child].exStyle & PL_WS_EX_MDICHILD) ++id;
  }
  PLWindow child = PLCreateWindowEx(PL_WS_EX_MDICHILD, className, title, style | PL_WS_CHILD, x, y, width, height,
                                    client, nullptr, instance);
  if (child == nullptr) return nullptr;
  // The identifier is set after creation, so the child's procedure sees identifier 0 while
  // handling PL_WM_CREATE.
  PLSetWindowLongPtr(child, PL_GWLP_ID, id);
  PLMDIActivate(client, child);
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
    // The child is recorded and raised even when it was already active.
    c.activeChild = Id(child);
    PlaceOnTop(m, Id(child));
  }
  // Reactivating the active child sends no messages.
  if (before == Id(child)) return 1;
  if (before != 0) PLSendMessage(As<PLWindow>(before), PL_WM_NCACTIVATE, 0, 0);
  // The old child hears PL_WM_NCACTIVATE with 0 first, then the new one with 1, then the new one
  // takes the focus.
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
    // The child after this one in the list, wrapping to the front. The active child is raised to
    // the front, so this walks down through the others.
    target = (at + 1 != list.end()) ? *(at + 1) : list.front();
    // A lone child has no next one: 0.
    if (target == Id(child)) return 0;
  }
  return PLMDIActivate(client, As<PLWindow>(target));
}

// The bottom child, which comes before the active (top) one in turn; null
// when it is the child itself.
static PLWindow PreviousChild(PLWindow client, PLWindow child) {
  Model &m = M();
  Hold hold(m.lock);
  if (!IsMDIChild(m, client, child)) return nullptr;
  // The list is non-empty because the child is in it.
  const uintptr_t bottom = m.children[Id(client)].back();
  return bottom != Id(child) ? As<PLWindow>(bottom) : nullptr;
}

int32_t PLTranslateMDISysAccel(PLWindow client, const PLMessage *message) {
  if (message == nullptr || message->message != PL_WM_KEYDOWN) return 0;
  // The key must come with control held and alt not held; a negative state means the key is down.
  if (PLGetKeyState(PL_VK_CONTROL) >= 0 || PLGetKeyState(PL_VK_MENU) < 0) return 0;
  uint32_t command = 0;
  switch (message->first) {
  case kKeyF4: command = PL_SC_CLOSE; break;
  case kKeyF6:
  // Shift reverses the direction for both keys.
  case kKeyTab: command = PLGetKeyState(PL_VK_SHIFT) < 0 ? PL_SC_PREVWINDOW : PL_SC_NEXTWINDOW; break;
  default: return 0;
  }
  const PLWindow active = PLMDIGetActive(client);
  if (active == nullptr) return 0;
  PLSendMessage(active, PL_WM_SYSCOMMAND, command, 0);
  // 1 tells the caller that the key was handled and should not be dispatched.
  return 1;
}

int32_t PLMDIDestroy(PLWindow client, PLWindow child) {
  {
    Model &m = M();
    Hold hold(m.lock);
    if (!IsMDIChild(m, client, child)) return 0;
  }
  // The child's MDI parentage is checked under the lock, then the destroy runs without it.
  return PLDestroyWindowEx(child);
}

// ---- Buttons

static intptr_t ButtonMessage(PLWindow window, uint32_t message, uintptr_t first) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  // Only windows of the button class answer; others get 0.
  if (w == nullptr || strcasecmp(m.classes[w->windowClass].name.c_str(), PL_BUTTON_CLASS) != 0) return 0;
  if (message == PL_BM_GETSTATE) return w->pushed ? PL_BST_PUSHED : 0;
  w->pushed = first != 0;
  // Each set is recorded, repeats included: setting 1, 0 and 1 gives "101".
  w->buttonStates += w->pushed ? '1' : '0';
  return 0;
}

std::string PLButtonStates(PLWindow button) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, button);
  return w != nullptr ? w->buttonStates : std::string();
}

// ---- Messages

int32_t PLPostMessage(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  Model &m = M();
  Hold hold(m.lock);
  // A null window is allowed and posts a message to no window.
  if (window != nullptr && Find(m, window) == nullptr) return 0;
  m.queue.push_back(PLMessage{window, message, first, second, PLTickCountMs(), {0, 0}});
  return 1;
}

void PLPostQuitMessage(int32_t code) {
  Model &m = M();
  Hold hold(m.lock);
  // The exit code travels in first, so PLGetMessage can return 0 with the code in the message.
  m.queue.push_back(PLMessage{nullptr, PL_WM_QUIT, uintptr_t(intptr_t(code)), 0, PLTickCountMs(), {0, 0}});
}

intptr_t PLSendMessage(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (window == PL_HWND_BROADCAST) {
    std::vector<uintptr_t> tops;
    {
      Model &m = M();
      Hold hold(m.lock);
      // The top-level list is copied under the lock and sent to afterwards, so windows made or
      // destroyed during the broadcast cannot disturb the loop.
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
    // The procedure is read under the lock and called without it; a window with no procedure gets
    // PLDefWindowProc.
    proc = w->procedure;
  }
  return proc != nullptr ? proc(window, message, first, second) : PLDefWindowProc(window, message, first, second);
}

static bool Matches(const PLMessage &msg, PLWindow window, uint32_t first, uint32_t last) {
  // A null filter window matches every message.
  if (window != nullptr && msg.window != window) return false;
  // A range of 0,0 means every message; any other range is inclusive at both ends.
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

int32_t PLPeekMessage(PLMessage *message, PLWindow window, uint32_t first, uint32_t last, bool remove) {
  Model &m = M();
  Hold hold(m.lock);
  // Posted messages come first, oldest first, then due timers, then paints.
  for (auto at = m.queue.begin(); at != m.queue.end(); ++at) {
    if (!Matches(*at, window, first, last)) continue;
    if (message != nullptr) *message = *at;
    if (remove) m.queue.erase(at);
    return 1;
  }
  const uint32_t now = PLTickCountMs();
  for (Timer &t : m.timers) {
    // second carries the timer procedure so PLDispatchMessage can call it directly.
    const PLMessage msg = {As<PLWindow>(t.window), PL_WM_TIMER, t.id, reinterpret_cast<intptr_t>(t.proc), now, {0, 0}};
    // The difference is read as signed so the comparison survives the tick count wrapping: due
    // 0xFFFFFFF0 and now 0x10 differ by 0x20, positive, so the timer is due.
    if (int32_t(now - t.due) < 0 || !Matches(msg, window, first, last)) continue;
    if (message != nullptr) *message = msg;
    // Removing a timer message reschedules it from now, so a late timer fires once rather than
    // catching up; the timer itself is never removed here.
    if (remove) t.due = now + t.elapse;
    return 1;
  }
  // Paint messages are never queued or removed: one is made for a window for as long as its update
  // region is non-empty, checked in ascending handle order.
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
  // -1 when nothing is pending: this call does not wait.
  if (PLPeekMessage(&taken, window, first, last, true) == 0) return -1;
  if (message != nullptr) *message = taken;
  // 0 only for the quit message, 1 for every other.
  return taken.message == PL_WM_QUIT ? 0 : 1;
}

int32_t PLTranslateMessage(const PLMessage *message) {
  if (message == nullptr || message->message != PL_WM_KEYDOWN) return 0;
  const int32_t key = int32_t(message->first);
  int32_t c = -1;
  // Letters are lower-cased unless shift is down at this moment: 'A' (65) without shift becomes
  // 97. Digits, space and four other codes pass unchanged.
  if (key >= 'A' && key <= 'Z')
    c = PLGetAsyncKeyState(PL_VK_SHIFT) < 0 ? key : key + 32;
  else if ((key >= '0' && key <= '9') || key == ' ' || key == 13 || key == 27 || key == 9 || key == 8)
    c = key;
  if (c < 0) return 0;
  Model &m = M();
  Hold hold(m.lock);
  // The character message queues behind anything already posted, with the key message's time and
  // point.
  m.queue.push_back(
      PLMessage{message->window, PL_WM_CHAR, uintptr_t(c), message->second, message->time, message->point});
  return 1;
}

intptr_t PLDispatchMessage(const PLMessage *message) {
  if (message == nullptr) return 0;
  // A timer with a procedure calls it directly, with the tick time as its last argument, and never
  // reaches a window procedure.
  if (message->message == PL_WM_TIMER && message->second != 0) {
    reinterpret_cast<PLTimerProc>(message->second)(message->window, PL_WM_TIMER, message->first, message->time);
    return 0;
  }
  // Messages for no window, including the quit message, are not delivered.
  if (message->window == nullptr) return 0;
  return PLSendMessage(message->window, message->message, message->first, message->second);
}

intptr_t PLDefWindowProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t) {
  if (message == PL_BM_SETSTATE || message == PL_BM_GETSTATE) return ButtonMessage(window, message, first);
  // Closing destroys the window at once.
  if (message == PL_WM_CLOSE) PLDestroyWindowEx(window);
  // Validating clears the update region, which stops PLPeekMessage making paint messages for the
  // window.
  if (message == PL_WM_PAINT) PLValidateRect(window, nullptr); // painted as it stands
  // The low four bits of a system command are masked off before it is compared.
  if (message == PL_WM_SYSCOMMAND && (first & 0xFFF0) == PL_SC_CLOSE) PLSendMessage(window, PL_WM_CLOSE, 0, 0);
  return 0;
}

intptr_t PLDefMDIChildProc(PLWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message == PL_WM_CLOSE) {
    // A window that is not an MDI child is still destroyed on close.
    if (PLMDIDestroy(PLGetParent(window), window) == 0) PLDestroyWindowEx(window);
    return 0;
  }
  if (message == PL_WM_SYSCOMMAND && (first & 0xFFF0) == PL_SC_NEXTWINDOW) {
    PLMDINext(PLGetParent(window), window);
    return 0;
  }
  if (message == PL_WM_SYSCOMMAND && (first & 0xFFF0) == PL_SC_PREVWINDOW) {
    const PLWindow client = PLGetParent(window);
    const PLWindow previous = PreviousChild(client, window);
    // Nothing happens when the child is itself at the bottom.
    if (previous != nullptr) PLMDIActivate(client, previous);
    return 0;
  }
  return PLDefWindowProc(window, message, first, second);
}

int32_t PLUpdateWindow(PLWindow window) {
  bool due = false;
  {
    Model &m = M();
    Hold hold(m.lock);
    const Window *w = Find(m, window);
    if (w == nullptr) return 0;
    due = !w->update.Empty();
  }
  // The paint goes straight to the procedure, bypassing the queue, and only when an update is
  // pending.
  if (due) PLSendMessage(window, PL_WM_PAINT, 0, 0);
  return 1;
}

int32_t PLPendingMessages() {
  Model &m = M();
  Hold hold(m.lock);
  return int32_t(m.queue.size());
}

uint32_t PLRegisterWindowMessage(const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  // Null and empty names get 0.
  if (name == nullptr || *name == 0) return 0;
  auto &reg = m.registered;
  const std::string key = Lower(name);
  const auto found = reg.find(key);
  if (found != reg.end()) return found->second;
  // Numbers start at 0xC000 and rise by one per new name: the first gets 0xC000, the second
  // 0xC001; repeats of a name return its number.
  const uint32_t number = 0xC000u + uint32_t(reg.size());
  reg[key] = number;
  return number;
}

int32_t PLWaitMessage() {
  PLWaitHook hook;
  {
    Model &m = M();
    Hold hold(m.lock);
    hook = m.wait;
  }
  // The hook is read under the lock and called after it is released, so it runs with the model
  // unlocked; the call always returns 1.
  if (hook != nullptr)
    hook();
  else
    PLSleep(1);
  return 1;
}

void PLSetWaitHook(PLWaitHook hook) {
  Model &m = M();
  Hold hold(m.lock);
  m.wait = hook;
}

// ---- Timers, hooks and input

uintptr_t PLSetTimer(PLWindow window, uintptr_t id, uint32_t elapse, PLTimerProc proc) {
  Model &m = M();
  Hold hold(m.lock);
  // A null window is allowed for a timer owned by no window.
  if (window != nullptr && Find(m, window) == nullptr) return 0;
  const uint32_t due = PLTickCountMs() + elapse;
  for (Timer &t : m.timers)
    if (t.window == Id(window) && t.id == id) {
      t = Timer{Id(window), id, elapse, due, proc};
      return id;
    }
  m.timers.push_back(Timer{Id(window), id, elapse, due, proc});
  // The identifier given is returned as is, including 0.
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
  // Hook handles come from the same counter as windows and cursors, so no two collide.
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
    // The client point is packed x low and y high, 16 bits each: x 5, y 7 gives 0x00070005.
    const intptr_t packed = intptr_t((uint32_t(x) & 0xFFFF) | ((uint32_t(y) & 0xFFFF) << 16));
    // The message's point is in screen co-ordinates: client (5,7) with client origin (100,50)
    // gives (105,57).
    msg = PLMessage{window, message, keyFlags, packed, PLTickCountMs(), {x + origin.x, y + origin.y}};
    // The hooks are copied so they run with the lock released and may unhook themselves.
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
  // The key state changes even when no window has the focus and nothing is queued.
  PLKeySetDown(key, down);
  Model &m = M();
  Hold hold(m.lock);
  if (m.focus == 0) return 0;
  m.queue.push_back(
      PLMessage{As<PLWindow>(m.focus), down ? PL_WM_KEYDOWN : PL_WM_KEYUP, uintptr_t(key), 1, PLTickCountMs(), {0, 0}});
  return 1;
}

int16_t PLGetKeyState(int32_t key) { return PLGetAsyncKeyState(key); }

int32_t PLToAscii(uint32_t key, const uint8_t *keyState, uint16_t *out) {
  // Shift counts as down when its entry in keyState has the high bit set.
  const bool shift = keyState != nullptr && (keyState[PL_VK_SHIFT] & 0x80) != 0;
  uint16_t c = 0;
  // Letters follow shift as PLTranslateMessage does; digits and space pass unchanged; any other
  // key gives 0.
  if (key >= 'A' && key <= 'Z')
    c = uint16_t(shift ? key : key + 32);
  else if ((key >= '0' && key <= '9') || key == ' ')
    c = uint16_t(key);
  if (c == 0) return 0;
  if (out != nullptr) *out = c;
  return 1;
}

// ---- Scroll bars

int32_t PLSetScrollRange(PLWindow window, int32_t, int32_t minimum, int32_t maximum, bool redraw) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  w->scrollMin = minimum;
  w->scrollMax = maximum;
  // The position is clamped into the range whichever end is larger: range 50 to 10 with position
  // 70 gives 50.
  w->scrollPos = std::clamp(w->scrollPos, std::min(minimum, maximum), std::max(minimum, maximum));
  // A redraw is only counted, for PLScrollRedraws.
  if (redraw) ++w->scrollRedraws;
  return 1;
}

int32_t PLSetScrollPos(PLWindow window, int32_t, int32_t position, bool redraw) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return 0;
  const int32_t before = w->scrollPos;
  // The position returned is the one before the clamp.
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

// ---- Module resources and memory figures

void PLAddModuleResource(const char *type, const char *name, const void *bytes, uint32_t size) {
  Model &m = M();
  Hold hold(m.lock);
  // A null type or name is ignored; null bytes are accepted only with size 0.
  if (type == nullptr || name == nullptr || (bytes == nullptr && size != 0)) return;
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  // The bytes are copied, and an entry with the same type and name is replaced.
  m.resources[{Lower(type), Lower(name)}] = std::vector<uint8_t>(b, b + size);
}

PLResource PLFindResource(PLInstance instance, const char *name, const char *type) {
  Model &m = M();
  Hold hold(m.lock);
  // Only the program's instance has resources.
  if (Id(instance) != kProgramInstance) return Fail<PLResource>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  if (name == nullptr || type == nullptr) return Fail<PLResource>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  const auto found = m.resources.find({Lower(type), Lower(name)});
  if (found == m.resources.end()) return Fail<PLResource>(m, PL_ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  // The entry's address is stable: the map's nodes never move.
  return reinterpret_cast<PLResource>(&found->second);
}

// The handle from PLFindResource is the entry itself; for a zero-size resource the pointer must
// not be read.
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
  // A null status is ignored.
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
  // An out-of-range call number gives 0.
  return call >= 0 && call < PL_CALL_COUNT ? m.calls[call] : 0;
}

void PLWindowSystemReset() {
  Model &m = M();
  // The lock is held throughout, and the other parts' forget calls below take the same recursive
  // lock again.
  Hold hold(m.lock);
  m.cursors.clear();
  m.systemCursors.clear();
  m.classes.clear();
  m.windows.clear();
  m.children.clear();
  m.contexts.clear();
  m.objects.clear();
  m.mouse = PLPoint{0, 0};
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
  // Memory figures go back to 2 GiB total and 1 GiB available, the same as a new model.
  m.memory = PLMemoryStatus{uint64_t(2) << 30, uint64_t(1) << 30};
  m.lastError = 0;
  for (uint32_t &c : m.calls)
    c = 0;
  m.registered.clear();
  m.wait = nullptr;
  // lastHandle is not reset, so no handle from before the reset is ever handed out again.
  ForgetDrawing();
  ForgetImages();
  ForgetClipboard();
  PLMenuModelReset();
}
