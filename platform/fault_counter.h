// The counter behind the stand-ins' fault injection: every attempt of a kind
// (an allocation, a file operation) passes it, and a test can make the Nth
// attempt from now fail once.
#pragma once

#include <atomic>
#include <cstdint>

struct PLFaultCounter {
  std::atomic<uint64_t> attempts{0};
  std::atomic<uint64_t> failAt{0}; // the attempt that fails; 0 for none

  // Counts one attempt: false when it is the one to fail.
  bool Pass() {
    const uint64_t n = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t fail = failAt.load(std::memory_order_relaxed);
    if (fail == 0 || n != fail) return true;
    failAt.store(0, std::memory_order_relaxed);
    return false;
  }
  // The nth attempt from now (1 = the next) fails; 0 cancels.
  void FailNth(uint64_t n) {
    failAt.store(n == 0 ? 0 : attempts.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t Count() const { return attempts.load(std::memory_order_relaxed); }
};
