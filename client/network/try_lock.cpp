// Try-locks: entering a critical section only when it is free, and try-flags taken without waiting.

#include "client/network/try_lock.h"

#include <atomic>
#include <mutex>

#include "platform/modules.h"
#include "toolkit/foundation/sysinfo.h"

// Guards gKernel and gTryEnter, so that init, term and try-enter never see the pair half set.
static std::mutex gLookUpLock;
static PLModule gKernel = nullptr;
static PLTryEnterCriticalSectionProc gTryEnter = nullptr;

static void ForgetLookUp() {
  if (gKernel != nullptr) PLFreeLibrary(gKernel);
  gKernel = nullptr;
  gTryEnter = nullptr;
}

// Drops any earlier look-up first, so calling it twice holds the library once. On an unknown or
// pre-NT4 version class it returns 0 with no entry point, and every try then reports busy.
ErrorCode TLInit() {
  std::lock_guard<std::mutex> hold(gLookUpLock);
  ForgetLookUp();
  int32_t versionClass = OS_CLASS_UNKNOWN;
  // Every NT-platform class has the call, not only the two oldest.
  if (OSGetVersionClass(&versionClass, nullptr, nullptr) != 0 || versionClass < OS_CLASS_NT4) return NV3_OK;
  gKernel = PLLoadLibrary("kernel32");
  if (gKernel == nullptr) return -3;
  gTryEnter = reinterpret_cast<PLTryEnterCriticalSectionProc>(PLGetProcAddress(gKernel, "TryEnterCriticalSection"));
  // Without the entry point the library is freed again, so no half state is left.
  if (gTryEnter == nullptr) {
    ForgetLookUp();
    return -2;
  }
  return NV3_OK;
}

ErrorCode TLTerm() {
  std::lock_guard<std::mutex> hold(gLookUpLock);
  ForgetLookUp();
  return NV3_OK;
}

// The pointer is copied under the lock and then called outside it.
int32_t TLTryEnter(PLCriticalSection *cs) {
  PLTryEnterCriticalSectionProc tryEnter;
  {
    std::lock_guard<std::mutex> hold(gLookUpLock);
    tryEnter = gTryEnter;
  }
  // 1 means not entered: a null section or a missing entry point counts as busy.
  if (cs == nullptr || tryEnter == nullptr) return 1;
  return tryEnter(cs) != 0 ? 0 : 1;
}

int32_t TLProbe(PLCriticalSection *cs) {
  const int32_t result = TLTryEnter(cs);
  if (result == 0) PLCriticalSectionLeave(cs);
  return result;
}

ErrorCode TLFlagInit(TLFlag *flag) {
  if (flag == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::atomic_ref<TLFlag>(*flag).store(-1);
  return NV3_OK;
}

ErrorCode TLFlagReset(TLFlag *flag) { return TLFlagInit(flag); }

// From -1, the first taker moves the flag to 0 and gets 1. A second taker sees 0, and 0+1 is not
// 0, so it undoes its add and gets the taken error.
ErrorCode TLTryAcquire(TLFlag *flag) {
  if (flag == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::atomic_ref<TLFlag> word(*flag);
  if (word.fetch_add(1) + 1 == 0) return 1;
  word.fetch_sub(1);
  return NV3_ERR_GEN_TAKEN;
}
