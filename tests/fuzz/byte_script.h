// A fuzz input read as a script: its bytes in turn, 0 once they have run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteScript {
  const uint8_t *at = nullptr;
  size_t left = 0;
  bool done() const { return left == 0; }
  uint8_t Next() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  // Up to `n` bytes, fewer when the script runs out.
  std::vector<uint8_t> Take(size_t n) {
    if (n > left) n = left;
    std::vector<uint8_t> bytes(at, at + n);
    at += n;
    left -= n;
    return bytes;
  }
};
