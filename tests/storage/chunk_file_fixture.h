// A chunk file on a temporary drive, and byte strings written the way the
// file format's tables give them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/byte_io.h"
#include "tests/support/temp_drive.h"
#include "toolkit/storage/chunk_file.h"

class ChunkFileTest : public TempDrive {
protected:
  static FAFileSpec Spec(const char *path) {
    FAFileSpec spec;
    FAMakeSpec(&spec, path, 1);
    return spec;
  }
  // One u32 in little-endian or big-endian order.
  static std::string LE(uint32_t v) {
    std::string s(4, '\0');
    BIOPutLE32(s.data(), v);
    return s;
  }
  static std::string BE(uint32_t v) {
    std::string s(4, '\0');
    BIOPutBE32(s.data(), v);
    return s;
  }
  // Four words (a header or a map entry) in the given order.
  static std::string Words(bool big, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return big ? BE(a) + BE(b) + BE(c) + BE(d) : LE(a) + LE(b) + LE(c) + LE(d);
  }
  static std::string Zeros(size_t n) { return std::string(n, '\0'); }

  // A file's first header and an empty map of `entries` slots.
  static std::string NewFile(bool big, uint32_t entries) {
    return Words(big, CF_TYPE_FIRST, CF_ANY, 16, 0) + Words(big, CF_TYPE_MAP, CF_ANY, 0, entries * 16) +
           Zeros(entries * 16);
  }

  FAFileSpec spec_ = Spec("C:\\test.cf");
  const std::string name_ = "test.cf";
};
