// The plug-in's entry point and command dispatcher.

#include "plugin/dispatcher.h"

#include <dlfcn.h>

#include <cstdio>

#include "plugin/commands.h"

static constexpr int kCallbackWord = 3;
static constexpr int kVersionWord = 4;

static void *gInstance = nullptr;

// The loader's notifications, turned into the module's load notification.
static void *ThisModule() {
  Dl_info info{};
  // dladdr finds the shared object that holds FourDPack; its base address stands for the instance
  // handle, or null when dladdr fails.
  return dladdr(reinterpret_cast<void *>(&FourDPack), &info) != 0 ? info.dli_fbase : nullptr;
}
// The loader passes reason 1 at load and 0 at unload; DllMain keeps the handle either way.
__attribute__((constructor)) static void OnLoad() { DllMain(ThisModule(), 1, nullptr); }
__attribute__((destructor)) static void OnUnload() { DllMain(ThisModule(), 0, nullptr); }

int32_t FourDPack(int32_t selector, void *block, void *, void *result) {
  // Selectors -1 and -200 still go on to dispatch, and since they lie outside 1..24 they come back
  // unchanged.
  if ((selector == -1 || selector == -200) && block != nullptr) {
    auto *words = static_cast<uintptr_t *>(block);
    HostSetCallback(reinterpret_cast<HostCallback>(words[kCallbackWord]));
    words[kVersionWord] = HOST_INTERFACE_VERSION;
  }
  // The block is taken as the array of parameter pointers that the handlers read.
  HostParams params{static_cast<void **>(block), result};
  return ExtDispatchCommand(selector, &params);
}

int32_t ExtDispatchCommand(int32_t selector, const HostParams *params) {
  ExtCommandHandler handler = ExtCommandOf(selector);
  if (handler == nullptr) return selector;
  // A command without its parameter block has nothing to read from.
  if (params->params == nullptr) return 0;
  handler(params);
  return 0;
}

int32_t DllMain(void *instance, uint32_t, void *) {
  gInstance = instance;
  return 1;
}

void *ExtModuleInstance() { return gInstance; }

int32_t ExtAppHookStub(int32_t, void *) { return 0; }

void ExtDebugPrintState(int32_t error, int32_t state) { std::printf("error = %d - state = %d\n", error, state); }
