/*
 * Tests the bit-array routines over 8-, 16- and 32-bit units. The find-first searches look for the
 * first bit matching a flag within the first n bits. Set, clear and test are checked at each
 * width, with negative bit numbers refused. The lowest-set and lowest-clear searches on a single
 * unit are checked against a plain scan. Bits are numbered from the low bit of unit 0 upward.
 */
#include "toolkit/storage/bit_array.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The searches over bytes, each row the bytes, n, the flag and the answer.
struct FindCase {
  const char *what;
  uint8_t bytes[4];
  int32_t n;
  int32_t flag;
  int32_t expected;
};

TEST(BitArray, FindFirstOverBytes) {
  // Bits count from the low bit of byte 0. FF 0F sets bits 0 to 11, so bit 12 is the first clear
  // one and is found only when n is 13 or more. In 00 10 the set bit is bit 4 of byte 1, bit 12.
  // F7 has bit 3 clear. An n of zero or less always gives -1.
  const FindCase cases[] = {
      {"bits 0..11 of FF 0F are all set", {0xFF, 0x0F}, 12, 0, -1},
      {"bit 12 of FF 0F is the first clear", {0xFF, 0x0F}, 13, 0, 12},
      {"first set of 00 10", {0x00, 0x10}, 16, 1, 12},
      {"no bits at all, clear", {0x00}, 0, 0, -1},
      {"no bits at all, set", {0xFF}, 0, 1, -1},
      {"negative n", {0x00}, -5, 0, -1},
      {"a set bit past n does not count", {0x00, 0x10}, 12, 1, -1},
      {"a set bit just inside n counts", {0x00, 0x10}, 13, 1, 12},
      {"first clear in the first byte", {0xF7}, 8, 0, 3},
      {"whole units only, none", {0xFF, 0xFF}, 16, 0, -1},
      {"highest bit of a whole unit", {0x00, 0x00, 0x80}, 24, 1, 23},
      {"partial unit, clear bit beyond n", {0xFF, 0x7F}, 15, 0, -1},
      {"partial unit, clear bit on the edge", {0xFF, 0x3F}, 15, 0, 14},
  };
  for (const FindCase &c : cases)
    EXPECT_EQ(BITFindFirst(c.bytes, c.n, c.flag), c.expected) << c.what;
}

// Units are native integers: bit 17 of a 16-bit array is bit 1 of unit 1,
// whatever the machine's byte order.
TEST(BitArray, WiderUnitsNumberBitsInsideTheNativeUnit) {
  // 0xFFFD clears bit 1 of unit 1, which is bit 16 + 1 = 17, so n = 17 stops just short of it.
  uint16_t w16[3] = {0xFFFF, 0xFFFD, 0};
  EXPECT_EQ(BITFindFirst16(w16, 48, 0), 17);
  EXPECT_EQ(BITFindFirst16(w16, 17, 0), -1);
  EXPECT_EQ(BITFindFirst16(w16, 48, 1), 0);
  // Bit 16 of unit 1 is bit 48; n = 48 covers bits 0 to 47 only.
  uint32_t w32[2] = {0, 0x00010000};
  EXPECT_EQ(BITFindFirst32(w32, 64, 1), 48);
  EXPECT_EQ(BITFindFirst32(w32, 48, 1), -1);
  EXPECT_EQ(BITFindFirst32(w32, 49, 1), 48);
  // Only the top bit of unit 1, bit 63, is clear.
  uint32_t full[2] = {0xFFFFFFFF, 0x7FFFFFFF};
  EXPECT_EQ(BITFindFirst32(full, 64, 0), 63);
  EXPECT_EQ(BITFindFirst32(full, 63, 0), -1);
}

TEST(BitArray, SetClearTestAtEveryWidth) {
  uint8_t b[4] = {};
  uint16_t h[2] = {};
  uint32_t w[1] = {};
  for (int32_t bit : {0, 7, 9, 15, 31}) {
    ASSERT_EQ(BITSet(b, bit), 0);
    ASSERT_EQ(BITSet16(h, bit), 0);
    ASSERT_EQ(BITSet32(w, bit), 0);
  }
  // Bits 0 and 7 give 0x81; bits 9 and 15 are bits 1 and 7 of byte 1, 0x82; bit 31 is the top bit
  // of byte 3.
  const uint8_t wantBytes[4] = {0x81, 0x82, 0x00, 0x80};
  EXPECT_EQ(std::memcmp(b, wantBytes, 4), 0);
  EXPECT_EQ(h[0], 0x8281);
  EXPECT_EQ(h[1], 0x8000);
  EXPECT_EQ(w[0], 0x80008281u);
  for (int32_t bit = 0; bit < 32; ++bit) {
    const int32_t want = (bit == 0 || bit == 7 || bit == 9 || bit == 15 || bit == 31) ? 1 : 0;
    EXPECT_EQ(BITTest(b, bit), want) << bit;
    EXPECT_EQ(BITTest16(h, bit), want) << bit;
    EXPECT_EQ(BITTest32(w, bit), want) << bit;
  }
  ASSERT_EQ(BITClear(b, 9), 0);
  ASSERT_EQ(BITClear16(h, 9), 0);
  // Clearing bit 31 removes 0x80000000, leaving 0x00008281.
  ASSERT_EQ(BITClear32(w, 31), 0);
  EXPECT_EQ(b[1], 0x80);
  EXPECT_EQ(h[0], 0x8081);
  EXPECT_EQ(w[0], 0x00008281u);
  // Clearing a clear bit and setting a set one change nothing.
  ASSERT_EQ(BITClear(b, 9), 0);
  ASSERT_EQ(BITSet(b, 0), 0);
  EXPECT_EQ(b[0], 0x81);
  EXPECT_EQ(b[1], 0x80);
}

TEST(BitArray, NegativeBitNumbersAreRefusedUntouched) {
  uint8_t b[1] = {0x5A};
  uint16_t h[1] = {0x5A5A};
  uint32_t w[1] = {0x5A5A5A5A};
  EXPECT_EQ(BITSet(b, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BITClear16(h, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BITTest32(w, -8), NV3_ERR_GEN_BAD_ARGUMENT);
  // The refused calls left both units as they were.
  EXPECT_EQ(b[0], 0x5A);
  EXPECT_EQ(h[0], 0x5A5A);
}

// The halving searches against a plain scan, over every 8- and 16-bit unit
// and a spread of 32-bit ones.
TEST(BitArray, LowestBitsAgreeWithAPlainScan) {
  // The reference answer: the first bit from the low end equal to the wanted value, or -1 if none
  // within the width.
  auto scan = [](uint32_t v, int width, bool set) {
    for (int i = 0; i < width; ++i)
      if (((v >> i) & 1u) == (set ? 1u : 0u)) return i;
    return -1;
  };
  for (uint32_t v = 0; v < 0x100; ++v) {
    ASSERT_EQ(BITLowestSet(uint8_t(v), nullptr), scan(v, 8, true)) << v;
    ASSERT_EQ(BITLowestClear(uint8_t(v), nullptr), scan(v, 8, false)) << v;
  }
  for (uint32_t v = 0; v < 0x10000; ++v) {
    ASSERT_EQ(BITLowestSet16(uint16_t(v), nullptr), scan(v, 16, true)) << v;
    ASSERT_EQ(BITLowestClear16(uint16_t(v), nullptr), scan(v, 16, false)) << v;
  }
  for (int bit = 0; bit < 32; ++bit) {
    for (uint32_t above : {0u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
      const uint32_t one = 1u << bit;
      // Keeps the bits of `above` from `bit` upward, clears those below and sets `bit` itself. For
      // bit 4 with 0xA5A5A5A5 that gives 0xA5A5A5B0.
      const uint32_t set = (above & ~(one - 1)) | one; // lowest set bit is `bit`
      const uint32_t clear = ~set;                     // lowest clear bit is `bit`
      ASSERT_EQ(BITLowestSet32(set, nullptr), bit) << std::hex << set;
      ASSERT_EQ(BITLowestClear32(clear, nullptr), bit) << std::hex << clear;
    }
  }
  // With no bit of the asked kind the result is -1.
  EXPECT_EQ(BITLowestSet32(0, nullptr), -1);
  EXPECT_EQ(BITLowestClear32(0xFFFFFFFF, nullptr), -1);
}

TEST(BitArray, LowestBitsOfNamedBytesAndTheOutParameter) {
  // 99 shows that the out parameter is written with the same value as the result, -1 included.
  int32_t out = 99;
  EXPECT_EQ(BITLowestSet(0x04, &out), 2);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(BITLowestSet(0x80, &out), 7);
  EXPECT_EQ(BITLowestClear(0x7F, &out), 7);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(BITLowestClear(0xFF, &out), -1);
  EXPECT_EQ(out, -1);
}

} // namespace
