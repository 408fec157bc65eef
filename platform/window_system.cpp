#include "platform/window_system.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

static constexpr uintptr_t kProgramInstance = 0x400000;

namespace {

struct Cursor {
  PLCursorInfo info;
};

struct WindowClass {
  std::string name;
  PLCursor cursor;
};

struct Window {
  uintptr_t parent;
  size_t windowClass; // index into the class list
};

struct DeviceContext {
  uintptr_t window;
  uintptr_t font;
};

struct Object {
  int32_t kind;
  bool stock;
  PLLogFont font;
};

struct Model {
  std::mutex lock;
  uintptr_t lastHandle = 0x100;
  std::map<uintptr_t, Cursor> cursors;
  std::map<int32_t, uintptr_t> systemCursors; // by number, made on first load
  std::vector<WindowClass> classes;
  std::map<uintptr_t, Window> windows;
  std::map<uintptr_t, DeviceContext> contexts;
  std::map<uintptr_t, Object> objects;
  uintptr_t systemFont = 0;
  std::set<std::string> moduleCursorNames; // lower case
  std::set<int32_t> moduleCursorIds;
  uintptr_t shownCursor = 0;
  int32_t lastError = 0;
  uint32_t calls[PL_CALL_COUNT] = {};
};

} // namespace

static Model &M() {
  static Model *model = new Model; // outlives every static destructor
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

static void MakeStockObjects(Model &m) {
  Object system = {};
  system.kind = PL_OBJ_FONT;
  system.stock = true;
  system.font.height = 16;
  system.font.weight = 700;
  std::strcpy(system.font.face, "System");
  m.systemFont = NewHandle(m);
  m.objects[m.systemFont] = system;
}

static bool Selected(const Model &m, uintptr_t object) {
  for (const auto &[id, dc] : m.contexts)
    if (dc.font == object) return true;
  return false;
}

static void DestroyTree(Model &m, uintptr_t window) {
  std::vector<uintptr_t> children;
  for (const auto &[id, w] : m.windows)
    if (w.parent == window) children.push_back(id);
  for (uintptr_t child : children)
    DestroyTree(m, child);
  m.windows.erase(window);
}

PLInstance PLProgramInstance() { return As<PLInstance>(kProgramInstance); }

void PLAddModuleCursor(const char *name) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (name != nullptr) m.moduleCursorNames.insert(Lower(name));
}

void PLAddModuleCursorId(int32_t id) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  m.moduleCursorIds.insert(id);
}

// The common path of both loads: a name, or a number when name is null.
static PLCursor LoadCursor(PLInstance instance, const char *name, int32_t id) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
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
    std::lock_guard<std::mutex> hold(m.lock);
    ++m.calls[PL_CALL_LOAD_CURSOR];
    return Fail<PLCursor>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  }
  return LoadCursor(instance, name, 0);
}

PLCursor PLLoadCursorId(PLInstance instance, int32_t id) { return LoadCursor(instance, nullptr, id); }

PLCursor PLCreateCursor(PLInstance instance, int32_t hotX, int32_t hotY, int32_t width, int32_t height,
                        const void *andMask, const void *xorMask) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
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
  std::lock_guard<std::mutex> hold(m.lock);
  ++m.calls[PL_CALL_DESTROY_CURSOR];
  const auto found = m.cursors.find(Id(cursor));
  if (found == m.cursors.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  if (found->second.info.kind == PL_CURSOR_SYSTEM) return 0;
  m.cursors.erase(found);
  return 0;
}

PLCursor PLSetCursor(PLCursor cursor) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  ++m.calls[PL_CALL_SET_CURSOR];
  if (cursor != nullptr && m.cursors.count(Id(cursor)) == 0) return Fail<PLCursor>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = m.shownCursor;
  m.shownCursor = Id(cursor);
  return As<PLCursor>(before);
}

PLCursor PLGetCursor() {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  return As<PLCursor>(m.shownCursor);
}

bool PLGetCursorInfo(PLCursor cursor, PLCursorInfo *info) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  const auto found = m.cursors.find(Id(cursor));
  if (found == m.cursors.end()) return false;
  if (info != nullptr) *info = found->second.info;
  return true;
}

int32_t PLLiveCursors() {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  int32_t live = 0;
  for (const auto &[id, c] : m.cursors)
    if (c.info.kind != PL_CURSOR_SYSTEM) ++live;
  return live;
}

int32_t PLRegisterClass(const PLWindowClass *windowClass) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (windowClass == nullptr || windowClass->name == nullptr || windowClass->name[0] == '\0')
    return Fail<int32_t>(m, PL_ERROR_INVALID_PARAMETER, PL_ERROR_INVALID_PARAMETER);
  for (const WindowClass &c : m.classes)
    if (strcasecmp(c.name.c_str(), windowClass->name) == 0)
      return Fail<int32_t>(m, PL_ERROR_CLASS_ALREADY_EXISTS, PL_ERROR_CLASS_ALREADY_EXISTS);
  m.classes.push_back(WindowClass{windowClass->name, windowClass->cursor});
  return 0;
}

PLWindow PLCreateWindow(const char *className, PLWindow parent) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  size_t index = m.classes.size();
  for (size_t i = 0; className != nullptr && i < m.classes.size(); ++i)
    if (strcasecmp(m.classes[i].name.c_str(), className) == 0) index = i;
  if (index == m.classes.size()) return Fail<PLWindow>(m, PL_ERROR_CANNOT_FIND_WND_CLASS, nullptr);
  if (parent != nullptr && m.windows.count(Id(parent)) == 0)
    return Fail<PLWindow>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  const uintptr_t h = NewHandle(m);
  m.windows[h] = Window{Id(parent), index};
  return As<PLWindow>(h);
}

int32_t PLDestroyWindow(PLWindow window) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.windows.count(Id(window)) == 0)
    return Fail<int32_t>(m, PL_ERROR_INVALID_WINDOW_HANDLE, PL_ERROR_INVALID_WINDOW_HANDLE);
  DestroyTree(m, Id(window));
  return 0;
}

PLCursor PLSetClassCursor(PLWindow window, PLCursor cursor) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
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
  std::lock_guard<std::mutex> hold(m.lock);
  const auto found = m.windows.find(Id(window));
  return found == m.windows.end() ? nullptr : m.classes[found->second.windowClass].cursor;
}

PLDC PLGetDC(PLWindow window) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (window != nullptr && m.windows.count(Id(window)) == 0)
    return Fail<PLDC>(m, PL_ERROR_INVALID_WINDOW_HANDLE, nullptr);
  if (m.systemFont == 0) MakeStockObjects(m);
  const uintptr_t h = NewHandle(m);
  m.contexts[h] = DeviceContext{Id(window), m.systemFont};
  return As<PLDC>(h);
}

int32_t PLReleaseDC(PLWindow, PLDC dc) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.contexts.erase(Id(dc)) == 0) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  return 0;
}

PLObject PLGetStockObject(int32_t which) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (which != PL_SYSTEM_FONT) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  if (m.systemFont == 0) MakeStockObjects(m);
  return As<PLObject>(m.systemFont);
}

PLObject PLCreateFontIndirect(const PLLogFont *font) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  if (font == nullptr) return Fail<PLObject>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  Object o = {};
  o.kind = PL_OBJ_FONT;
  o.font = *font;
  o.font.face[PL_FACE_SIZE - 1] = '\0';
  const uintptr_t h = NewHandle(m);
  m.objects[h] = o;
  return As<PLObject>(h);
}

PLObject PLSelectObject(PLDC dc, PLObject object) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  ++m.calls[PL_CALL_SELECT_OBJECT];
  const auto context = m.contexts.find(Id(dc));
  const auto found = m.objects.find(Id(object));
  if (context == m.contexts.end() || found == m.objects.end())
    return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  const uintptr_t before = context->second.font;
  context->second.font = found->first;
  return As<PLObject>(before);
}

PLObject PLGetCurrentObject(PLDC dc, int32_t kind) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  const auto context = m.contexts.find(Id(dc));
  if (context == m.contexts.end() || kind != PL_OBJ_FONT) return Fail<PLObject>(m, PL_ERROR_INVALID_HANDLE, nullptr);
  return As<PLObject>(context->second.font);
}

int32_t PLGetObjectFont(PLObject font, PLLogFont *out) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  const auto found = m.objects.find(Id(font));
  if (found == m.objects.end() || found->second.kind != PL_OBJ_FONT || out == nullptr)
    return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  *out = found->second.font;
  return 0;
}

int32_t PLDeleteObject(PLObject object) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  const auto found = m.objects.find(Id(object));
  if (found == m.objects.end()) return Fail<int32_t>(m, PL_ERROR_INVALID_HANDLE, PL_ERROR_INVALID_HANDLE);
  if (found->second.stock) return 0;
  if (Selected(m, found->first)) return Fail<int32_t>(m, PL_ERROR_ACCESS_DENIED, PL_ERROR_ACCESS_DENIED);
  m.objects.erase(found);
  return 0;
}

int32_t PLLiveObjects() {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  int32_t live = 0;
  for (const auto &[id, o] : m.objects)
    if (!o.stock) ++live;
  return live;
}

int32_t PLWindowLastError() {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.lastError;
}

uint32_t PLWindowCalls(PLWindowCall call) {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  return call >= 0 && call < PL_CALL_COUNT ? m.calls[call] : 0;
}

void PLWindowSystemReset() {
  Model &m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  m.cursors.clear();
  m.systemCursors.clear();
  m.classes.clear();
  m.windows.clear();
  m.contexts.clear();
  m.objects.clear();
  m.systemFont = 0;
  m.moduleCursorNames.clear();
  m.moduleCursorIds.clear();
  m.shownCursor = 0;
  m.lastError = 0;
  for (uint32_t &c : m.calls)
    c = 0;
}
