// Packed blocks: the header's byte order, round trips of answer-like bytes,
// and a table of malformed blocks as a peer might send them. A block that
// declares more than the caller takes is refused before anything is
// allocated.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/network/packed_block.h"
#include "platform/byte_io.h"
#include "platform/local_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record-like bytes: fixed-width texts, counters and blank padding.
Bytes Records(size_t n) {
  Bytes out;
  // Each pass adds one 63-byte row until there are at least n bytes; with n = 0 the loop never
  // runs and the result stays empty.
  for (uint32_t i = 0; out.size() < n; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "ART%05u Articolo numero %-10u      %08u EUR", i, i * 7, i * 1234);
    out.insert(out.end(), row, row + 63);
  }
  // The last row is cut so the result is exactly n bytes: for n = 100, two rows give 126 bytes,
  // cut to 100.
  out.resize(n);
  return out;
}

// ZPPack hands back a block it allocated; the bytes are copied into a vector and the block is
// released with ZPFree. EXPECT is used rather than ASSERT because gtest's ASSERT macros only work
// in functions that return void.
Bytes Pack(const Bytes &plain) {
  void *packed = nullptr;
  int32_t length = 0;
  EXPECT_EQ(ZPPack(plain.data(), int32_t(plain.size()), &packed, &length), 0);
  Bytes out(static_cast<uint8_t *>(packed), static_cast<uint8_t *>(packed) + length);
  EXPECT_EQ(ZPFree(packed), 0);
  return out;
}

TEST(PackedBlock, LengthLeadsBigEndianThenAZlibStream) {
  Bytes plain = Records(8192);
  Bytes packed = Pack(plain);
  ASSERT_GT(packed.size(), 6u);
  // The first four bytes hold the plain length, most significant first: 8192 = 0x00002000.
  EXPECT_EQ(packed[0], 0x00);
  EXPECT_EQ(packed[1], 0x00);
  EXPECT_EQ(packed[2], 0x20);
  EXPECT_EQ(packed[3], 0x00);
  EXPECT_LT(packed.size(), plain.size() / 2); // the records compress

  // The stream is zlib's own format: zlib alone reads it back.
  Bytes check(plain.size());
  uLongf checkLength = uLongf(check.size());
  // The 4-byte length is skipped and everything after it goes to zlib's own uncompress.
  ASSERT_EQ(uncompress(check.data(), &checkLength, packed.data() + 4, uLong(packed.size() - 4)), Z_OK);
  EXPECT_EQ(check, plain);
}

TEST(PackedBlock, RoundTrips) {
  // The sizes cover the empty input, a single byte, a short run and blocks well past one row.
  for (size_t n : {size_t(0), size_t(1), size_t(13), size_t(8192), size_t(102400)}) {
    SCOPED_TRACE(n);
    Bytes plain = Records(n);
    Bytes packed = Pack(plain);
    void *data = nullptr;
    int32_t length = -1;
    // The caller's maximum equals the size, so the block declares exactly what is allowed. Length
    // starts at -1 to show the call writes it.
    ASSERT_EQ(ZPUnpack(packed.data(), int32_t(packed.size()), int32_t(n), &data, &length), 0);
    ASSERT_EQ(length, int32_t(n));
    // With n = 0 nothing is compared.
    EXPECT_TRUE(n == 0 || std::memcmp(data, plain.data(), n) == 0);
    EXPECT_EQ(ZPFree(data), 0);
  }
  // Incompressible bytes still fit the block ZPPack sizes.
  Bytes noise(5000);
  uint32_t x = 1;
  for (auto &b : noise)
    b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  Bytes packed = Pack(noise);
  void *data = nullptr;
  int32_t length = 0;
  ASSERT_EQ(ZPUnpack(packed.data(), int32_t(packed.size()), 5000, &data, &length), 0);
  EXPECT_EQ(0, std::memcmp(data, noise.data(), noise.size()));
  ZPFree(data);
}

// A packed block of `plain` whose header declares `declared` instead.
Bytes Declaring(uint32_t declared, const Bytes &plain) {
  Bytes b = Pack(plain);
  // Only the 4-byte header is overwritten; the zlib stream after it is left as ZPPack made it.
  BIOPutBE32(b.data(), declared);
  return b;
}

TEST(PackedBlock, MalformedBlocksAreRefused) {
  const Bytes plain = Records(100);
  const Bytes good = Pack(plain);
  Bytes damaged = good;
  // Byte 4 is the first byte of the zlib stream, right after the length.
  damaged[4] = 0x00; // the stream's header byte
  Bytes badCheck = good;
  badCheck.back() ^= 0x01; // the stream's checksum
  // Half the block keeps the header but cuts the stream short, so its end and checksum are
  // missing.
  Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));

  struct Case {
    const char *what;
    Bytes block;
    int32_t max;
    ErrorCode expected;
  } cases[] = {
      {"empty", {}, 1000, NV3_ERR_GEN_BAD_ARGUMENT},
      {"three bytes", {0, 0, 0}, 1000, NV3_ERR_GEN_BAD_ARGUMENT},
      {"header only", {0, 0, 0, 0}, 1000, Z_DATA_ERROR},
      {"declares 4 GB", Declaring(0xFFFFFFFF, plain), 1 << 20, NV3_ERR_GEN_BAD_ARGUMENT},
      {"declares one byte above the caller's maximum", Declaring(101, plain), 100, NV3_ERR_GEN_BAD_ARGUMENT},
      {"declares 2 GB with the largest maximum", Declaring(0x80000000, plain), INT32_MAX, NV3_ERR_GEN_BAD_ARGUMENT},
      {"negative maximum", good, -1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"damaged stream", damaged, 1000, Z_DATA_ERROR},
      {"damaged checksum", badCheck, 1000, Z_DATA_ERROR},
      {"truncated stream", truncated, 1000, Z_DATA_ERROR},
      {"declares less than the stream holds", Declaring(50, plain), 1000, Z_BUF_ERROR},
      {"declares nothing for a stream of bytes", Declaring(0, plain), 1000, Z_DATA_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t handles = PLHandleLiveCount();
    // data and length start as sentinels, so each case can check that a refused block leaves both
    // outputs as they were.
    void *data = reinterpret_cast<void *>(uintptr_t(0x1234));
    int32_t length = -7;
    // For the empty case a real pointer is passed with size 0, so any refusal rests on the size
    // and not on a null pointer.
    EXPECT_EQ(ZPUnpack(c.block.empty() ? good.data() : c.block.data(), int32_t(c.block.size()), c.max, &data, &length),
              c.expected);
    EXPECT_EQ(data, reinterpret_cast<void *>(uintptr_t(0x1234)));
    EXPECT_EQ(length, -7);
    // An unchanged live-handle count shows that a failing unpack keeps nothing allocated.
    EXPECT_EQ(PLHandleLiveCount(), handles);
  }
}

// The declared length is the room the stream may fill: a stream that
// unpacks to fewer bytes is taken, and the caller is told the length that
// came, not the one declared.
TEST(PackedBlock, AStreamShorterThanDeclaredGivesItsOwnLength) {
  const Bytes plain = Records(100);
  struct Case {
    uint32_t declared;
    int32_t max;
  } cases[] = {{100, 100}, {101, 1000}, {150, 150}, {8192, 8192}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.declared);
    const Bytes block = Declaring(c.declared, plain);
    void *data = nullptr;
    int32_t length = -1;
    ASSERT_EQ(ZPUnpack(block.data(), int32_t(block.size()), c.max, &data, &length), 0);
    // The length reported is the 100 bytes the stream gave, not the declared 101, 150 or 8192.
    EXPECT_EQ(length, 100);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + length), plain);
    EXPECT_EQ(ZPFree(data), 0);
  }
}

TEST(PackedBlock, ABoundedLengthIsRefusedBeforeAnyAllocation) {
  // 0x7FFFFFFF is far past the 8192 the caller allows.
  Bytes block = Declaring(0x7FFFFFFF, Records(100));
  const uint64_t allocations = PLAllocationCount();
  void *data = nullptr;
  int32_t length = 0;
  EXPECT_EQ(ZPUnpack(block.data(), int32_t(block.size()), 8192, &data, &length), NV3_ERR_GEN_BAD_ARGUMENT);
  // An unchanged allocation count shows the size is compared before any buffer is taken.
  EXPECT_EQ(PLAllocationCount(), allocations);
}

TEST(PackedBlock, NoMemoryAndBadArguments) {
  Bytes plain = Records(300);
  Bytes packed = Pack(plain);
  void *data = nullptr;
  int32_t length = 0;
  // The allocation failure is set up afresh before each call; the call with 0 comes before the
  // argument checks below.
  PLFailAllocation(1);
  EXPECT_EQ(ZPUnpack(packed.data(), int32_t(packed.size()), 300, &data, &length), NV3_ERR_GEN_NO_MEMORY);
  PLFailAllocation(1);
  EXPECT_EQ(ZPPack(plain.data(), 300, &data, &length), NV3_ERR_GEN_NO_MEMORY);
  PLFailAllocation(0);

  EXPECT_EQ(ZPPack(plain.data(), -1, &data, &length), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ZPPack(nullptr, 3, &data, &length), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ZPPack(plain.data(), 3, nullptr, &length), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ZPUnpack(nullptr, 10, 300, &data, &length), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ZPUnpack(packed.data(), int32_t(packed.size()), 300, &data, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  EXPECT_EQ(ZPFree(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  // A pointer that ZPPack or ZPUnpack never handed out, here the vector's own buffer, is refused
  // like null.
  EXPECT_EQ(ZPFree(plain.data()), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
