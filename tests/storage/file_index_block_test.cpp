/*
 * Tests the block codec and raw block I/O of the file index layer. The first group encodes and
 * decodes the fixed big-endian block header, the volume header with its two copies of mixed byte
 * order, the index header's descriptor table and the list block, and checks the volume header's
 * offsets against the container. The FIContainer fixture then drives reads and writes through a
 * volume: self-offset checks, argument checks made before any file operation, the journaled write
 * path with its per-block save callback, and header rewrites. The last test covers the table that
 * binds volumes to live ids.
 */
#include "toolkit/storage/file_index_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/file_index_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts `bytes` at `at` in a zero buffer of `size`.
struct Layout {
  // Zero-filled image that the expected byte layouts are built in; unset bytes stay 0.
  Bytes b;
  explicit Layout(size_t size) : b(size, 0) {}
  // Returns *this so several placements chain into one expression, ending with `.b`.
  Layout &At(size_t at, Bytes bytes) {
    std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return *this;
  }
};

TEST(FIBlockCodec, BlockHeaderIsTwentyBigEndianBytes) {
  // Five big-endian words, then two 16-bit words: type, self 0x00000800 = 2048, link all ones =
  // FI_NO_BLOCK, count 5, used 0x03EC = 1004, check 0x1234.
  const Bytes bytes = {0x2A, 0x46, 0x52, 0x45, 0x00, 0x00, 0x08, 0x00, 0xFF, 0xFF,
                       0xFF, 0xFF, 0x00, 0x00, 0x00, 0x05, 0x03, 0xEC, 0x12, 0x34};
  FIBlockHeader h{};
  ASSERT_EQ(FIDecodeBlockHeader(bytes.data(), 20, &h), 0);
  EXPECT_EQ(h.type, FI_TYPE_FREE);
  EXPECT_EQ(h.self, 2048u);
  EXPECT_EQ(h.link, FI_NO_BLOCK);
  EXPECT_EQ(h.count, 5u);
  EXPECT_EQ(h.used, 1004);
  EXPECT_EQ(h.check, 0x1234);
  uint8_t out[20];
  // Encoding the decoded header must give back the same 20 bytes.
  ASSERT_EQ(FIEncodeBlockHeader(&h, out), 0);
  EXPECT_EQ(Bytes(out, out + 20), bytes);
  // A length of 19 is one byte short of the header, so decoding is refused, as it is for a null
  // source.
  EXPECT_EQ(FIDecodeBlockHeader(bytes.data(), 19, &h), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FIDecodeBlockHeader(nullptr, 20, &h), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The engine's own seven types come first; the file layer's three have an
// index in the whole table only.
TEST(FIBlockCodec, TypeTableGivesEachFourCCItsIndex) {
  // Each four-character code is turned into its type word by BIOGetBE32; -1 marks a code with no
  // index in that table.
  const struct {
    const char *fourcc;
    int32_t index;
    int32_t engineIndex;
  } table[] = {{"*BJM", 0, 0}, {"*CLU", 1, 1},  {"*CHK", 2, 2},  {"*FRE", 3, 3},  {"*NUL", 4, 4},   {"*BRO", 5, 5},
               {"*BTR", 6, 6}, {"*LSR", 7, -1}, {"*LSA", 8, -1}, {"*DAT", 9, -1}, {"%BJM", -1, -1}, {"*dat", -1, -1}};
  // The two rows that differ from a known code in one character, or only in letter case, check
  // that the match is exact.
  for (const auto &row : table) {
    EXPECT_EQ(FIBlockTypeIndex(BIOGetBE32(row.fourcc)), row.index) << row.fourcc;
    EXPECT_EQ(FIEngineBlockTypeIndex(BIOGetBE32(row.fourcc)), row.engineIndex) << row.fourcc;
  }
}

// A header with a distinct value in every word, the expected bytes placed
// by the table's offsets and byte orders.
TEST(FIBlockCodec, VolumeHeaderKeepsItsMixtureOfByteOrders) {
  FIVolumeHeader h{};
  h.block.type = FI_TYPE_VOLUME;
  // The words land at 20, 24, 28, … in this order; the test at the end of this file finds 24 to be
  // the free head and 44 the committed end, and the damaged-header test finds 28 to be the end of
  // data.
  h.fields = {1024,
              0xFFFFFFFF,
              0x00012800,
              0x00020000,
              0xA1A2A3A4,
              0xB1B2B3B4,
              0x00010800,
              0x00011000,
              0xC1C2C3C4,
              0x11223344,
              {0xD1D2D3D4, 0xE1E2E3E4, 0xF1F2F3F4}};
  // The committed copy matches the live fields except for commitStamp. The one differing word
  // therefore shows the stamp sits 36 bytes into each copy: at 56, and at 108 in the second copy.
  h.committed = h.fields;
  h.committed.commitStamp = 0x55667788;
  // The live fields take bytes 20–71 and the committed copy bytes 72–123 in the same layout. Words
  // at 20–43 are big-endian; from 44 to the end of each copy they are least significant byte
  // first.
  const Bytes expected = Layout(124)
                             .At(0, {0x2A, 0x42, 0x4A, 0x4D})
                             .At(20, {0x00, 0x00, 0x04, 0x00})
                             .At(24, {0xFF, 0xFF, 0xFF, 0xFF})
                             .At(28, {0x00, 0x01, 0x28, 0x00})
                             .At(32, {0x00, 0x02, 0x00, 0x00})
                             .At(36, {0xA1, 0xA2, 0xA3, 0xA4})
                             .At(40, {0xB1, 0xB2, 0xB3, 0xB4})
                             .At(44, {0x00, 0x08, 0x01, 0x00}) // least significant first
                             .At(48, {0x00, 0x01, 0x10, 0x00})
                             .At(52, {0xC4, 0xC3, 0xC2, 0xC1})
                             .At(56, {0x44, 0x33, 0x22, 0x11})
                             .At(60, {0xD4, 0xD3, 0xD2, 0xD1, 0xE4, 0xE3, 0xE2, 0xE1, 0xF4, 0xF3, 0xF2, 0xF1})
                             .At(72, {0x00, 0x00, 0x04, 0x00})
                             .At(76, {0xFF, 0xFF, 0xFF, 0xFF})
                             .At(80, {0x00, 0x01, 0x28, 0x00})
                             .At(84, {0x00, 0x02, 0x00, 0x00})
                             .At(88, {0xA1, 0xA2, 0xA3, 0xA4})
                             .At(92, {0xB1, 0xB2, 0xB3, 0xB4})
                             .At(96, {0x00, 0x08, 0x01, 0x00})
                             .At(100, {0x00, 0x01, 0x10, 0x00})
                             .At(104, {0xC4, 0xC3, 0xC2, 0xC1})
                             .At(108, {0x88, 0x77, 0x66, 0x55})
                             .At(112, {0xD4, 0xD3, 0xD2, 0xD1, 0xE4, 0xE3, 0xE2, 0xE1, 0xF4, 0xF3, 0xF2, 0xF1})
                             .b;
  uint8_t out[124];
  ASSERT_EQ(FIEncodeVolumeHeader(&h, out), 0);
  EXPECT_EQ(Bytes(out, out + 124), expected);
  FIVolumeHeader back{};
  ASSERT_EQ(FIDecodeVolumeHeader(expected.data(), 124, &back), 0);
  // A byte-wise compare of the whole struct checks that every field survives the round trip.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
  // 123 bytes is one short of the 124-byte header.
  EXPECT_EQ(FIDecodeVolumeHeader(expected.data(), 123, &back), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(FIBlockCodec, NewVolumeHeaderBytes) {
  FIVolumeHeader h;
  // A fresh header: block size 1024, free head FI_NO_BLOCK and end of data 2048, which covers
  // block 0 and the index header block at 1024. The committed copy at 72 is identical and all else
  // is zero.
  ASSERT_EQ(FINewVolumeHeader(FI_TYPE_VOLUME_OLD, &h), 0);
  uint8_t out[124];
  FIEncodeVolumeHeader(&h, out);
  const Bytes expected = Layout(124)
                             .At(0, {0x2A, 0x43, 0x4C, 0x55})
                             .At(20, {0x00, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00})
                             .At(72, {0x00, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00})
                             .b;
  EXPECT_EQ(Bytes(out, out + 124), expected);
  // A fresh header passes the check even though its free head is FI_NO_BLOCK.
  EXPECT_EQ(FICheckVolumeHeader(&h), 0);
}

TEST(FIBlockCodec, DamagedVolumeHeadersAreRefused) {
  struct Case {
    const char *what;
    void (*damage)(FIVolumeHeader *);
    ErrorCode expected;
  };
  const Case cases[] = {
      {"unknown type", [](FIVolumeHeader *h) { h->block.type = FI_TYPE_FREE; }, NV3_ERR_FI_WRONG_TYPE},
      {"journal copy type", [](FIVolumeHeader *h) { h->block.type = 0x25424A4D; }, NV3_ERR_FI_WRONG_TYPE},
      {"self offset not 0", [](FIVolumeHeader *h) { h->block.self = 1024; }, NV3_ERR_FI_WRONG_SELF},
      {"block size 512", [](FIVolumeHeader *h) { h->fields.blockSize = 512; }, NV3_ERR_FI_BAD_OFFSET},
      {"end of data inside a block", [](FIVolumeHeader *h) { h->fields.endOfData = 5000; }, NV3_ERR_FI_BAD_OFFSET},
      {"end of data over the headers", [](FIVolumeHeader *h) { h->fields.endOfData = 1024; }, NV3_ERR_FI_BAD_OFFSET},
      {"end of data past the address space", [](FIVolumeHeader *h) { h->fields.endOfData = 0xFFFFFFFF; },
       NV3_ERR_FI_BAD_OFFSET},
      {"allocated end inside a block", [](FIVolumeHeader *h) { h->fields.allocatedEnd = 4097; }, NV3_ERR_FI_BAD_OFFSET},
      {"free head 0", [](FIVolumeHeader *h) { h->fields.freeHead = 0; }, NV3_ERR_FI_BAD_OFFSET},
      {"free head on the index header", [](FIVolumeHeader *h) { h->fields.freeHead = 1024; }, NV3_ERR_FI_BAD_OFFSET},
      {"free head at the end of data", [](FIVolumeHeader *h) { h->fields.freeHead = h->fields.endOfData; },
       NV3_ERR_FI_BAD_OFFSET},
      {"free head inside a block", [](FIVolumeHeader *h) { h->fields.freeHead = 2049; }, NV3_ERR_FI_BAD_OFFSET},
  };
  for (const Case &c : cases) {
    FIVolumeHeader h;
    // Each case starts from a fresh header with end of data at 8192, eight blocks, and damages one
    // field, so the expected code pins the check that fires.
    FINewVolumeHeader(FI_TYPE_VOLUME, &h);
    h.fields.endOfData = 8192;
    c.damage(&h);
    EXPECT_EQ(FICheckVolumeHeader(&h), c.expected) << c.what;
  }
}

// A header's lengths against what the container holds: the end of data
// within the reach, the length at the last commit (when it is believed at
// all) no farther past it than one growth step of 32 blocks.
TEST(FIBlockCodec, LengthsPastTheContainerAreRefused) {
  // reach is the container length rounded up to a whole block. The committed length may pass it by
  // at most 32 blocks of 1024, 32768 bytes.
  const struct {
    const char *what;
    uint32_t endOfData, committedLength;
    uint64_t reach;
    ErrorCode expected;
  } cases[] = {
      {"all within the file", 8192, 34816, 34816, 0},
      {"end of data at the reach", 34816, 34816, 34816, 0},
      {"end of data one block past it", 35840, 35840, 34816, NV3_ERR_FI_BAD_OFFSET},
      {"end of data 0x5B00A400 in 66 KiB", 0x5B00A400, 0x10800, 0x10800, NV3_ERR_FI_BAD_OFFSET},
      {"length one growth step past it", 8192, 8192 + 32768, 8192, 0},
      {"length a byte more", 8192, 8192 + 32769, 8192, NV3_ERR_FI_BAD_OFFSET},
      {"length 0xFFFFF000", 8192, 0xFFFFF000, 34816, NV3_ERR_FI_BAD_OFFSET},
      {"a length below the end of data is not believed", 8192, 0, 8192, 0},
  };
  for (const auto &c : cases) {
    FIVolumeFields f{};
    f.endOfData = c.endOfData;
    f.committedLength = c.committedLength;
    EXPECT_EQ(FICheckVolumeReach(&f, c.reach), c.expected) << c.what;
  }
  // 0x10800 - 5 is rounded up to 0x10800, 66 whole blocks.
  EXPECT_EQ(FIBlockReach(0x10800 - 5), 0x10800u);
  EXPECT_EQ(FICheckVolumeReach(nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The count at 148 says which descriptors are big-endian: one defined at
// place 3 while the count is 1 stays least significant byte first.
TEST(FIBlockCodec, IndexHeaderDescriptorsFollowTheCount) {
  FIIndexHeaderImage image{};
  image.block.type = FI_TYPE_INDEX_HEADER;
  image.block.self = 1024;
  std::memcpy(image.userData, "user", 4);
  image.count = 1;
  // Descriptor fields are four bytes, two 16-bit words and two 32-bit words. Big-endian, 255
  // becomes 00 FF and 0xC00 becomes 00 00 0C 00.
  image.descriptors[0] = {0, 5, 1, 0x11, 255, 1, 0x00000C00, 7};
  // Place 3 starts at 150 + 3 × 16 = 198. With count 1 it lies outside the count, so it is written
  // least significant byte first, and -1 gives FF FF.
  image.descriptors[3] = {12, 2, 8, 0x08, -1, 2, 0x00012000, 0x01020304};
  // 534 bytes: block header, user data from 20, the 16-bit count at 148, then 24 descriptors of 16
  // bytes from 150 (150 + 24 × 16 = 534).
  const Bytes expected =
      Layout(534)
          .At(0, {0x2A, 0x43, 0x48, 0x4B, 0x00, 0x00, 0x04, 0x00})
          .At(20, {'u', 's', 'e', 'r'})
          .At(148, {0x00, 0x01})
          .At(150, {0x00, 0x05, 0x01, 0x11, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x07})
          .At(198, {0x0C, 0x02, 0x08, 0x08, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x20, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01})
          .b;
  uint8_t out[534];
  ASSERT_EQ(FIEncodeIndexHeader(&image, out), 0);
  EXPECT_EQ(Bytes(out, out + 534), expected);
  FIIndexHeaderImage back{};
  ASSERT_EQ(FIDecodeIndexHeader(expected.data(), 534, &back), 0);
  // The decoder applies the same count rule, so place 3 reads back as it was encoded.
  EXPECT_EQ(std::memcmp(&back, &image, sizeof image), 0);

  // Once the count covers place 3 it is written big-endian.
  image.count = 4;
  ASSERT_EQ(FIEncodeIndexHeader(&image, out), 0);
  EXPECT_EQ(Bytes(out + 198, out + 214),
            Bytes({0x0C, 0x02, 0x08, 0x08, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x01, 0x20, 0x00, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(Bytes(out + 148, out + 150), Bytes({0x00, 0x04}));
}

TEST(FIBlockCodec, IndexHeaderCountAboveTwentyFourIsRefused) {
  Bytes bytes(534, 0);
  // The count is big-endian at 148, so its low byte at 149 holds 25, one above the 24 places the
  // header has room for.
  bytes[149] = 25;
  FIIndexHeaderImage image{};
  image.count = 3;
  EXPECT_EQ(FIDecodeIndexHeader(bytes.data(), 534, &image), NV3_ERR_GEN_BAD_INDEX);
  // A refused decode leaves the caller's image untouched.
  EXPECT_EQ(image.count, 3);
  EXPECT_EQ(FIDecodeIndexHeader(bytes.data(), 533, &image), NV3_ERR_GEN_BAD_ARGUMENT);
  image.count = 25;
  uint8_t out[534];
  // The encoder refuses the same out-of-range count, with a different code than the decoder.
  EXPECT_EQ(FIEncodeIndexHeader(&image, out), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A list block as its table lays it out: flags, count, span, first and
// parent behind the block header, then the entries from byte 36.
TEST(FIBlockCodec, ListBlockFieldsAndEntriesSitWhereTheTableSays) {
  // Block header with self 0x0C00 = 3072. Then flags 0x0001 (leaf) and count 0x00F7 = 247 as
  // 16-bit words, followed by span 1, first 0x1EE = 494 and parent 2048 as 32-bit words.
  const Bytes bytes =
      Layout(FI_BLOCK_SIZE)
          .At(0, {0x2A, 0x4C, 0x53, 0x41, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00})
          .At(20, {0x00, 0x01, 0x00, 0xF7, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xEE, 0x00, 0x00, 0x08, 0x00})
          .At(36, {0x00, 0x00, 0x10, 0x00})
          .At(1020, {0x00, 0x01, 0x00, 0x00})
          .b;
  FIListHeader list{};
  ASSERT_EQ(FIDecodeListHeader(bytes.data(), FI_BLOCK_SIZE, &list), 0);
  EXPECT_EQ(list.block.type, FI_TYPE_LIST);
  EXPECT_EQ(list.block.self, 3072u);
  EXPECT_EQ(list.flags, FI_LIST_LEAF);
  EXPECT_EQ(list.count, FI_LIST_ENTRIES);
  EXPECT_EQ(list.span, 1u);
  EXPECT_EQ(list.first, 494u);
  EXPECT_EQ(list.parent, 2048u);
  EXPECT_EQ(FIGetListEntry(bytes.data(), 0), 4096u);
  EXPECT_EQ(FIGetListEntry(bytes.data(), FI_LIST_ENTRIES - 1), 0x10000u);
  // Encoding writes the 36 bytes and leaves the entries alone.
  Bytes out(FI_BLOCK_SIZE, 0xEE);
  ASSERT_EQ(FIEncodeListHeader(&list, out.data()), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + FI_LIST_HEADER_SIZE),
            Bytes(bytes.begin(), bytes.begin() + FI_LIST_HEADER_SIZE));
  EXPECT_EQ(out[FI_LIST_HEADER_SIZE], 0xEE);
  FIPutListEntry(out.data(), 0, 4096);
  FIPutListEntry(out.data(), FI_LIST_ENTRIES - 1, 0x10000);
  EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 40), Bytes({0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(Bytes(out.begin() + 1020, out.end()), Bytes({0x00, 0x01, 0x00, 0x00}));
  // A buffer of 35 bytes cannot hold the list header.
  EXPECT_EQ(FIDecodeListHeader(bytes.data(), FI_LIST_HEADER_SIZE - 1, &list), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FIEncodeListHeader(nullptr, out.data()), NV3_ERR_GEN_BAD_ARGUMENT);
}

using FIRawBlocks = FIContainer;

TEST_F(FIRawBlocks, SelfOffsetIsCheckedOnlyOnWholeBlocks) {
  // Block 3072 carries the self offset of 4096.
  Poke(3072, Block(FI_TYPE_EMPTY, 4096));
  uint8_t buffer[FI_BLOCK_SIZE];
  // Only a whole-block read compares the stored self offset with the offset asked for.
  EXPECT_EQ(FIReadBlock(&volume_, 3072, buffer, FI_BLOCK_SIZE), NV3_ERR_FI_WRONG_SELF);
  // Partial reads of 20 or 124 bytes skip that comparison and return the stored bytes as they are.
  EXPECT_EQ(FIReadBlock(&volume_, 3072, buffer, 20), 0);
  EXPECT_EQ(FIReadBlock(&volume_, 3072, buffer, 124), 0);
  EXPECT_EQ(BIOGetBE32(buffer + 4), 4096u);
  EXPECT_EQ(FIReadBlock(&volume_, 4096, buffer, FI_BLOCK_SIZE), 0);

  // A write whose image names another place writes nothing.
  const std::string before = OnDisk(2048);
  const std::string other = Block(FI_TYPE_EMPTY, 5120, FI_NO_BLOCK, 0x77);
  // The image's self word is compared before the write, so nothing at 2048 changes.
  EXPECT_EQ(FIWriteBlock(&volume_, 2048, other.data(), FI_BLOCK_SIZE), NV3_ERR_FI_WRONG_SELF);
  EXPECT_TRUE(OnDisk(2048) == before);
  EXPECT_EQ(FIWriteBlock(&volume_, 5120, other.data(), FI_BLOCK_SIZE), 0);
  EXPECT_TRUE(OnDisk(5120) == other);
  // Four read calls and two write calls; the refused ones count too.
  EXPECT_EQ(IO().blocksRead, 4u);
  EXPECT_EQ(IO().blocksWritten, 2u);
}

TEST_F(FIRawBlocks, BadArgumentsAreRefusedBeforeTheFileAndStillCount) {
  uint8_t buffer[FI_BLOCK_SIZE] = {};
  const struct {
    const char *what;
    uint32_t offset;
    int32_t length;
    ErrorCode expected;
  } cases[] = {
      {"length 0", 2048, 0, NV3_ERR_GEN_BAD_INDEX},
      {"length 1025", 2048, 1025, NV3_ERR_GEN_BAD_INDEX},
      {"negative length", 2048, -1, NV3_ERR_GEN_BAD_INDEX},
      {"inside a block", 2049, 20, NV3_ERR_FI_BAD_OFFSET},
      {"no block", FI_NO_BLOCK, 20, NV3_ERR_FI_BAD_OFFSET},
      {"past the last block", 0xFFFFFC00, 20, NV3_ERR_FI_BAD_OFFSET},
  };
  // None of these calls may reach the file, so the platform's operation count stays the same.
  const uint64_t ops = PLFileOperationCount();
  for (const auto &c : cases) {
    EXPECT_EQ(FIReadBlock(&volume_, c.offset, buffer, c.length), c.expected) << c.what;
    EXPECT_EQ(FIWriteBlock(&volume_, c.offset, buffer, c.length), c.expected) << c.what;
  }
  EXPECT_EQ(PLFileOperationCount(), ops);
  // Each of the six cases still adds one read and one write to the volume's counters.
  EXPECT_EQ(IO().blocksRead, 6u);
  EXPECT_EQ(IO().blocksWritten, 6u);
  EXPECT_EQ(FIReadBlock(nullptr, 2048, buffer, 20), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(FIRawBlocks, ReadsPastTheEndAndFileErrorsComeBack) {
  uint8_t buffer[FI_BLOCK_SIZE];
  // 64 KiB lies past the end of the fixture's container.
  EXPECT_EQ(FIReadBlock(&volume_, 64 * 1024, buffer, FI_BLOCK_SIZE), NV3_ERR_OS_END_OF_FILE);
  // The next file operation fails with 29, and the caller gets it back negated as -29.
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FIWriteBlock(&volume_, 2048, buffer, 20), -29);
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FIReadBlock(&volume_, 2048, buffer, 20), -29);
}

TEST_F(FIRawBlocks, BlocksBeyondTwoGibibytesAreReached) {
  // 0x80000400 is above the largest signed 32-bit value, so the position needs more than 31 bits.
  const uint32_t far = 0x80000400;
  const std::string block = Block(FI_TYPE_DATA, far, FI_NO_BLOCK, 0x5C);
  ASSERT_EQ(FIWriteBlock(&volume_, far, block.data(), FI_BLOCK_SIZE), 0);
  uint8_t buffer[FI_BLOCK_SIZE];
  ASSERT_EQ(FIReadBlock(&volume_, far, buffer, FI_BLOCK_SIZE), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), FI_BLOCK_SIZE), block);
  uint64_t length = 0;
  ASSERT_EQ(FIGetContainerLength(&volume_.file, &length), 0);
  // Writing there grows the container to just past that block.
  EXPECT_EQ(length, uint64_t(far) + FI_BLOCK_SIZE);
}

// The journaled path: every before-image of a run is asked for first, in
// order, and only then does one system write carry the whole run. Whatever
// fails before that write leaves the container as it was.
TEST_F(FIRawBlocks, AJournaledRunSavesEveryBlockFirstThenWritesItAtOnce) {
  // saveBlock is assigned a lambda without captures, so it records through statics, cleared at the
  // start of each run.
  static std::vector<uint32_t> saved;
  static uint32_t refuse; // the save of this block fails
  saved.clear();
  refuse = 0;
  volume_.saveBlock = [](FIEngineVolume *, uint32_t offset) {
    saved.push_back(offset);
    return offset == refuse ? ErrorCode(-29) : ErrorCode(0);
  };
  const std::string run = Block(FI_TYPE_EMPTY, 3072, FI_NO_BLOCK, 0x41) +
                          Block(FI_TYPE_EMPTY, 4096, FI_NO_BLOCK, 0x42) + Block(FI_TYPE_EMPTY, 5120, FI_NO_BLOCK, 0x43);
  const std::string before = Get("vol.fi");
  auto untouched = [&] { return Get("vol.fi") == before; };

  int32_t reached = -1;
  refuse = 4096;
  // Saves go in block order and stop at the first failure, at 4096; reached stays 0 because no
  // write was tried.
  EXPECT_EQ(FIWriteBlocksJournaled(&volume_, 3072, run.data(), 3, 0, &reached), -29);
  EXPECT_EQ(saved, (std::vector<uint32_t>{3072, 4096}));
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(untouched());

  std::string wrong = run;
  // The second image now names 3072 instead of 4096.
  BIOPutBE32(reinterpret_cast<uint8_t *>(wrong.data()) + FI_BLOCK_SIZE + 4, 3072);
  const struct {
    const char *what;
    uint32_t offset;
    const void *images;
    int32_t count;
    ErrorCode expected;
  } refused[] = {
      {"an image with another self offset", 3072, wrong.data(), 3, NV3_ERR_FI_WRONG_SELF},
      {"no images", 3072, nullptr, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"an empty run", 3072, run.data(), 0, NV3_ERR_GEN_BAD_INDEX},
      {"inside a block", 3073, run.data(), 1, NV3_ERR_FI_BAD_OFFSET},
      {"past the last block", FI_LAST_BLOCK, run.data(), 2, NV3_ERR_FI_BAD_OFFSET},
  };
  saved.clear();
  for (const auto &r : refused) {
    reached = -1;
    EXPECT_EQ(FIWriteBlocksJournaled(&volume_, r.offset, r.images, r.count, 0, &reached), r.expected) << r.what;
    EXPECT_EQ(reached, 0) << r.what;
  }
  // Every one of these is refused before any save is asked for.
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(untouched());

  refuse = 0;
  const uint64_t ops = PLFileOperationCount();
  const FIIOCounters io = IO();
  // With every save accepted, the three images go to disk in a single positional write.
  ASSERT_EQ(FIWriteBlocksJournaled(&volume_, 3072, run.data(), 3, 0, &reached), 0);
  EXPECT_EQ(saved, (std::vector<uint32_t>{3072, 4096, 5120}));
  // reached becomes 1 once the write has been tried.
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(PLFileOperationCount() - ops, 1u) << "one positional write for the run";
  EXPECT_EQ(IO().blocksWritten - io.blocksWritten, 3u);
  EXPECT_EQ(Get("vol.fi").substr(3072, 3 * FI_BLOCK_SIZE), run);

  // Saved ahead: nothing asked of the journal. A failed write has been
  // tried: the blocks may hold anything.
  saved.clear();
  PLFailFileOperation(1, 29);
  // FI_WRITE_SAVED skips the saves; the failed write still sets reached to 1.
  EXPECT_EQ(FIWriteBlocksJournaled(&volume_, 4096, run.data() + FI_BLOCK_SIZE, 1, FI_WRITE_SAVED, &reached), -29);
  EXPECT_EQ(reached, 1);
  EXPECT_TRUE(saved.empty());

  // One block at its own self offset.
  const std::string one = Block(FI_TYPE_EMPTY, 6144, FI_NO_BLOCK, 0x44);
  // The single-block form takes its offset from the image's own self word, 6144.
  ASSERT_EQ(FIWriteBlockJournaled(&volume_, one.data()), 0);
  EXPECT_EQ(saved, std::vector<uint32_t>{6144});
  EXPECT_TRUE(OnDisk(6144) == one);
}

// Past the journal only the volume header is written in a volume that has
// one; any other block there is a fault of the caller.
TEST_F(FIRawBlocks, APlainWriteNeverReachesABlockTheJournalProtects) {
  // Setting a save callback marks the volume as journaled.
  volume_.saveBlock = [](FIEngineVolume *, uint32_t) { return ErrorCode(0); };
  const std::string header = Block(FI_TYPE_VOLUME, 0, FI_NO_BLOCK, 0x11);
  // A write at offset 0 of the header's 124 bytes is still allowed.
  EXPECT_EQ(FIWriteBlock(&volume_, 0, header.data(), FI_VOLUME_HEADER_SIZE), 0);
  const std::string block = Block(FI_TYPE_EMPTY, 3072, FI_NO_BLOCK, 0x42);
  const std::string before = OnDisk(3072);
#ifdef NDEBUG
  // Release builds refuse the write with NV3_ERR_GEN_NULL_HANDLE; debug builds stop with a message
  // naming the journaled call.
  EXPECT_EQ(FIWriteBlock(&volume_, 3072, block.data(), FI_BLOCK_SIZE), NV3_ERR_GEN_NULL_HANDLE);
#else
  EXPECT_DEATH(FIWriteBlock(&volume_, 3072, block.data(), FI_BLOCK_SIZE), "FIWriteBlocksJournaled");
#endif
  EXPECT_TRUE(OnDisk(3072) == before);
}

TEST_F(FIRawBlocks, VolumeHeaderIsWrittenOnlyWhenChangedOrForced) {
  // Nothing is marked changed, so nothing is written.
  EXPECT_EQ(FIWriteVolumeHeader(&volume_, 0), 0);
  EXPECT_EQ(IO().blocksWritten, 0u);
  volume_.header.fields.freeHead = 3072;
  volume_.header.fields.committedEnd = 0x00000C00;
  volume_.headerChanged = 1;
  ASSERT_EQ(FIWriteVolumeHeader(&volume_, 0), 0);
  // A successful write clears the changed mark.
  EXPECT_EQ(volume_.headerChanged, 0);
  EXPECT_EQ(IO().blocksWritten, 1u);
  const std::string header = OnDisk(0, 124);
  EXPECT_EQ(Word(header, 24), 3072u);
  // The committed end at 44 is stored least significant byte first: 0x00000C00 becomes 00 0C 00
  // 00.
  EXPECT_EQ(header.substr(44, 4), std::string("\x00\x0C\x00\x00", 4));
  // The rest of block 0 is never touched by a header write.
  EXPECT_EQ(OnDisk(124, 900), std::string(900, '\0'));
  // Forcing writes even with no change marked.
  ASSERT_EQ(FIWriteVolumeHeader(&volume_, 1), 0);
  EXPECT_EQ(IO().blocksWritten, 2u);

  // A failed write leaves the header marked changed, to be written again.
  volume_.headerChanged = 1;
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FIWriteVolumeHeader(&volume_, 0), -29);
  EXPECT_EQ(volume_.headerChanged, 1);

  // A second volume on the same file reads back what was written.
  FIEngineVolume again{};
  again.file = volume_.file;
  ASSERT_EQ(FIReadVolumeHeader(&again), 0);
  EXPECT_EQ(again.header.fields.freeHead, 3072u);
  EXPECT_EQ(again.header.fields.committedEnd, 0xC00u);
}

TEST_F(FIRawBlocks, DamagedVolumeHeaderOnDiskLeavesTheImageAlone) {
  const FIVolumeHeader before = volume_.header;
  std::string header = OnDisk(0, 124);
  // 0x00000A01 is not a multiple of 1024, so the end of data at 28 lands inside a block.
  BIOPutBE32(reinterpret_cast<uint8_t *>(header.data()) + 28, 0x00000A01); // end of data inside a block
  Poke(0, header);
  EXPECT_EQ(FIReadVolumeHeader(&volume_), NV3_ERR_FI_BAD_OFFSET);
  // The header on disk is checked before it replaces the volume's image, so a refused read keeps
  // the old one.
  EXPECT_EQ(std::memcmp(&volume_.header, &before, sizeof before), 0);
}

// One writer per container, also inside one process; readers may look on.
TEST_F(FIRawBlocks, ASecondWriterIsRefusedAReaderIsNot) {
  FAFile second{};
  FAFileSpec spec;
  FAMakeSpec(&spec, "C:\\vol.fi", 1);
  // Mode 0 asks to write and is refused with a sharing error while the fixture holds the
  // container.
  EXPECT_EQ(FAOpenFileInPlace(&second, &spec, 0), NV3_ERR_OS_SHARING);
  // A read-only open beside the writer is allowed and can read blocks.
  ASSERT_EQ(FAOpenFileInPlace(&second, &spec, FA_MODE_READ), 0);
  uint8_t buffer[FI_BLOCK_SIZE];
  EXPECT_EQ(FIReadAt(&second, 2048, buffer, FI_BLOCK_SIZE), 0);
  FACloseFile(&second);
}

// A volume is live from its binding to its unbinding; binding it again
// kills the id it had.
TEST(FIVolumeIds, AreNeverHandedOutTwiceAndLiveUntilUnbound) {
  // Every id handed out is nonzero; 0 means unbound.
  FIEngineVolume a{}, b{};
  ASSERT_EQ(FIBindVolume(&a), 0);
  ASSERT_EQ(FIBindVolume(&b), 0);
  EXPECT_NE(a.id, 0u);
  EXPECT_NE(b.id, 0u);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(FILiveVolume(a.id), &a);
  EXPECT_EQ(FILiveVolume(b.id), &b);
  const uint32_t first = a.id;
  // Binding a bound volume gives it a new id, and the old one no longer resolves.
  ASSERT_EQ(FIBindVolume(&a), 0);
  EXPECT_NE(a.id, first);
  EXPECT_EQ(FILiveVolume(first), nullptr);
  EXPECT_EQ(FILiveVolume(a.id), &a);
  const uint32_t second = b.id;
  ASSERT_EQ(FIUnbindVolume(&b), 0);
  // Unbinding sets the id back to 0.
  EXPECT_EQ(b.id, 0u);
  EXPECT_EQ(FILiveVolume(second), nullptr);
  EXPECT_EQ(FILiveVolume(0), nullptr);
  EXPECT_EQ(FIBindVolume(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FIUnbindVolume(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  // The table holds 256 live volumes (`a` is one); the next is refused, with
  // no id.
  std::vector<FIEngineVolume> many(static_cast<size_t>(FI_MAX_LIVE_VOLUMES));
  int32_t bound = 0;
  for (FIEngineVolume &v : many)
    if (FIBindVolume(&v) == 0) ++bound;
  // With `a` holding one slot, fewer than FI_MAX_LIVE_VOLUMES of the vector bind, and its last
  // element is left with id 0.
  EXPECT_LT(bound, FI_MAX_LIVE_VOLUMES);
  FIEngineVolume extra{};
  EXPECT_EQ(FIBindVolume(&extra), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(extra.id, 0u);
  EXPECT_EQ(many.back().id, 0u);
  // Unbinding frees the slots; unbinding the unbound last element is harmless here.
  for (FIEngineVolume &v : many)
    FIUnbindVolume(&v);
  // With slots free again, the volume refused before now binds.
  EXPECT_EQ(FIBindVolume(&extra), 0);
  FIUnbindVolume(&extra);
  FIUnbindVolume(&a);
}

} // namespace
