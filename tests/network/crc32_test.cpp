#include "client/network/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t &b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return bytes;
}

TEST(Crc32, CheckValueOfTheNineDigits) { EXPECT_EQ(CRC32Update(0, "123456789", 9), 0xCBF43926u); }

TEST(Crc32, NothingLeavesTheCrcAsItIs) {
  EXPECT_EQ(CRC32Update(0, nullptr, 10), 0u);
  EXPECT_EQ(CRC32Update(0x12345678, "x", 0), 0x12345678u);
  EXPECT_EQ(CRC32Update(0x12345678, "x", -1), 0x12345678u);
}

// Every length up to a few folds of 64 bytes, from every alignment of the
// start within 16 bytes, continuing a CRC begun or not: zlib's value.
TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
  const std::vector<uint8_t> bytes = Noise(1200, 7);
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t length = 0; length <= 1100; ++length) {
        const uLong expected = crc32(start, bytes.data() + offset, uInt(length));
        ASSERT_EQ(CRC32Update(start, bytes.data() + offset, int32_t(length)), uint32_t(expected))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
}

// A run split anywhere gives the CRC of the whole.
TEST(Crc32, ARunSplitInTwoGivesTheWhole) {
  const std::vector<uint8_t> bytes = Noise(8192, 11);
  const uint32_t whole = CRC32Update(0, bytes.data(), int32_t(bytes.size()));
  EXPECT_EQ(whole, uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
  for (size_t cut : {1u, 15u, 64u, 226u, 4095u, 8191u}) {
    const uint32_t first = CRC32Update(0, bytes.data(), int32_t(cut));
    EXPECT_EQ(CRC32Update(first, bytes.data() + cut, int32_t(bytes.size() - cut)), whole) << cut;
  }
}

} // namespace
