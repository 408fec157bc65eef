// Stand-in run-time linking: a fixed table of system libraries to load, look procedures up in and free.

#include "platform/modules.h"

#include "platform/critical_section.h"
#include "platform/system_info.h"

#include <mutex>
#include <string.h>
#include <strings.h>
#include <type_traits>

namespace {

// One procedure a library offers: the name PLGetProcAddress matches exactly, the procedure handed
// back, and a flag that makes lookups answer null while the entry stays in the table.
struct Export {
  const char *name;
  PLProc proc;
  bool hidden;
};

} // namespace

// Room for procedures per library; unused slots stay zero, and FindExport skips them by their null
// name.
static constexpr int kMaxExports = 4;

namespace {

// A library of the table; its own address is the handle PLLoadLibrary returns, and loads counts
// loads not yet freed.
struct Library {
  const char *name;
  Export exports[kMaxExports];
  bool hidden;
  int32_t loads;
};

} // namespace

static std::mutex gLock;

// Gives the bool-returning try-enter the int32_t shape callers expect; the static_assert below
// fails the build if that shape and PLTryEnterCriticalSectionProc ever differ, so a caller's cast
// back is exact.
static int32_t TryEnterCriticalSection(PLCriticalSection *cs) { return PLCriticalSectionTryEnter(cs) ? 1 : 0; }
static_assert(std::is_same_v<decltype(&TryEnterCriticalSection), PLTryEnterCriticalSectionProc>);

// A fixed array, so each entry keeps its address for the life of the process and that address can
// serve as the handle.
static Library gLibraries[] = {
    {"kernel32",
     {{"SetProcessAffinityMask", reinterpret_cast<PLProc>(&PLSetProcessAffinityMask), false},
      {"TryEnterCriticalSection", reinterpret_cast<PLProc>(&TryEnterCriticalSection), false}},
     false,
     0},
};

// The library called `name`: the table's name, in any case, with or without
// the ".dll" the system adds.
static Library *Find(const char *name) {
  if (name == nullptr) return nullptr;
  const size_t length = strlen(name);
  for (Library &library : gLibraries) {
    const size_t own = strlen(library.name);
    // The table name must be a case-blind prefix of the asked name: "KERNEL32.DLL" matches with
    // the rest ".DLL"; "kernel" is too short and "kernel32x" fails the suffix test below.
    if (length < own || strncasecmp(name, library.name, own) != 0) continue;
    if (length == own || strcasecmp(name + own, ".dll") == 0) return &library;
  }
  return nullptr;
}

// The loaded library behind a handle, or null.
static Library *Loaded(PLModule module) {
  // Only an address of the table with loads above 0 counts, so a freed handle or a foreign pointer
  // is refused without being read.
  for (Library &library : gLibraries)
    if (reinterpret_cast<PLModule>(&library) == module && library.loads > 0) return &library;
  return nullptr;
}

static Export *FindExport(Library *library, const char *name) {
  if (library == nullptr || name == nullptr) return nullptr;
  for (Export &e : library->exports)
    if (e.name != nullptr && strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

PLModule PLLoadLibrary(const char *name) {
  std::lock_guard<std::mutex> hold(gLock);
  Library *library = Find(name);
  // A hidden library answers as a missing one and its load count stays unchanged.
  if (library == nullptr || library->hidden) return nullptr;
  ++library->loads;
  return reinterpret_cast<PLModule>(library);
}

PLProc PLGetProcAddress(PLModule module, const char *name) {
  std::lock_guard<std::mutex> hold(gLock);
  const Export *e = FindExport(Loaded(module), name);
  return e != nullptr && !e->hidden ? e->proc : nullptr;
}

int32_t PLFreeLibrary(PLModule module) {
  std::lock_guard<std::mutex> hold(gLock);
  Library *library = Loaded(module);
  if (library == nullptr) return PL_ERROR_INVALID_HANDLE;
  // Cannot go below 0, since Loaded refused a library with no loads.
  --library->loads;
  return 0;
}

int32_t PLModuleLoads() {
  std::lock_guard<std::mutex> hold(gLock);
  int32_t loads = 0;
  for (const Library &library : gLibraries)
    loads += library.loads;
  return loads;
}

void PLHideLibrary(const char *name, bool hidden) {
  std::lock_guard<std::mutex> hold(gLock);
  if (Library *library = Find(name)) library->hidden = hidden;
}

void PLHideProcedure(const char *library, const char *procedure, bool hidden) {
  std::lock_guard<std::mutex> hold(gLock);
  if (Export *e = FindExport(Find(library), procedure)) e->hidden = hidden;
}

// Handles taken before the reset stop working for lookups and frees until the library is loaded
// again, as their loads are now 0.
void PLModulesReset() {
  std::lock_guard<std::mutex> hold(gLock);
  for (Library &library : gLibraries) {
    library.hidden = false;
    library.loads = 0;
    for (Export &e : library.exports)
      e.hidden = false;
  }
}
