// The module's end: records made once per module, released when the shared module that holds them is unloaded.

#include "platform/module_end.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>

namespace {

struct ModuleRecord {
  void (*release)(void *);
  void *record;
};

} // namespace

static ModuleRecord gRecords[PL_MODULE_RECORDS_MAX];
static std::atomic<int32_t> gTaken{0};  // slots handed out
static std::atomic<int32_t> gFilled{0}; // slots written, in the order taken
static bool gInSharedModule = false;

int32_t PLAtModuleEnd(void (*release)(void *), void *record) {
  if (release == nullptr || record == nullptr) return -1;
  const int32_t slot = gTaken.fetch_add(1);
  if (slot >= PL_MODULE_RECORDS_MAX) return -1;
  gRecords[slot] = ModuleRecord{release, record};
  gFilled.fetch_add(1);
  return 0;
}

int32_t PLModuleRecordCount() { return gFilled.load(); }

// Finds the loaded object whose segments hold `address` (in *found as its
// place in the loader's list, the program itself being 0).
struct ObjectSearch {
  ElfW(Addr) address;
  int index;
  int found;
};
static int FindObject(dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<ObjectSearch *>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && search->address >= start && search->address - start < segment.p_memsz) {
      search->found = search->index;
      return 1;
    }
  }
  ++search->index;
  return 0;
}

// Runs when the module is loaded: notes whether this code lives in a shared
// module.
__attribute__((constructor)) static void AtModuleStart() {
  ObjectSearch search{reinterpret_cast<ElfW(Addr)>(&AtModuleStart), 0, -1};
  dl_iterate_phdr(FindObject, &search);
  gInSharedModule = search.found > 0;
}

void PLModuleKeepLoaded(const void *symbol) {
  if (symbol == nullptr) return;
  Dl_info library{};
  // Loading it again, already loaded, with NODELETE takes the one reference
  // that is never given back.
  if (dladdr(symbol, &library) != 0 && library.dli_fname != nullptr)
    dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Priority 101 runs after every other destructor of the module, C++ static
// destructors included.
__attribute__((destructor(101))) static void AtModuleEnd() {
  if (!gInSharedModule) return;
  for (int32_t i = gFilled.load(); i-- > 0;)
    gRecords[i].release(gRecords[i].record);
  gTaken = 0;
  gFilled = 0;
}
