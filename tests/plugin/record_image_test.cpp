/*
 * Tests the helpers that write, read and check the 36-byte header at the front of a record image.
 * Each of the header's nine 32-bit words sits little-endian at four times its index, and the
 * record bytes start at offset 36. The check passes only the expected magic with state 737, hands
 * back any negative state word whatever the magic, and otherwise reports a bad image.
 */
#include "plugin/record_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/status.h"

namespace {

// A header with every word different, and its bytes as an image stores them.
const RecordImageHeader kHeader = {0x34447458, 737, 0x01020304, 0x44424D47, -2, 0x44424D58, 3788, 10, 0xCAFEBABE};
// Nine four-byte words, in the same order as the fields of kHeader.
const uint8_t kBytes[36] = {
    0x58, 0x74, 0x44, 0x34, // magic: the bytes "XtD4"
    0xE1, 0x02, 0x00, 0x00, // state 737
    0x04, 0x03, 0x02, 0x01, // company
    0x47, 0x4D, 0x42, 0x44, // database DBMG, first letter in the highest byte
    0xFE, 0xFF, 0xFF, 0xFF, // record id -2
    0x58, 0x4D, 0x42, 0x44, // detail database DBMX
    0xCC, 0x0E, 0x00, 0x00, // record length 3788
    0x0A, 0x00, 0x00, 0x00, // key length 10
    0xBE, 0xBA, 0xFE, 0xCA, // scan handle
};

TEST(RecordImage, HeaderWordsStandLittleEndianAtTheirOffsets) {
  uint8_t image[40];
  // Filling with 0xEE makes any byte the put leaves alone detectable, including byte 36 just past
  // the header.
  std::memset(image, 0xEE, sizeof image);
  ASSERT_EQ(ExtImagePutHeader(image, &kHeader), EXT_OK);
  EXPECT_EQ(std::memcmp(image, kBytes, 36), 0);
  EXPECT_EQ(image[36], 0xEE) << "the record bytes are not touched";

  RecordImageHeader read;
  // Zeroing first means that a field the get fails to fill shows up as a mismatch in the
  // whole-struct compare below.
  std::memset(&read, 0, sizeof read);
  ASSERT_EQ(ExtImageGetHeader(kBytes, 36, &read), EXT_OK);
  EXPECT_EQ(std::memcmp(&read, &kHeader, sizeof read), 0);
  EXPECT_EQ(ExtImageRecord(image), image + 36);
}

TEST(RecordImage, ANewHeaderIsTheMagicAndZeros) {
  uint8_t image[37];
  std::memset(image, 0xEE, sizeof image);
  ASSERT_EQ(ExtImageNewHeader(image), EXT_OK);
  // Aggregate initialisation zero-fills bytes 4 to 35, so only the magic is non-zero.
  const uint8_t expect[36] = {0x58, 0x74, 0x44, 0x34};
  EXPECT_EQ(std::memcmp(image, expect, 36), 0);
  EXPECT_EQ(image[36], 0xEE);
  EXPECT_EQ(ExtImageCheck(image, 36), EXT_ERR_BAD_IMAGE) << "state 0 holds no record yet";
  EXPECT_EQ(ExtImageNewHeader(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ExtImagePutHeader(nullptr, &kHeader), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(RecordImage, OnlyAnImageHoldingARecordPassesTheCheck) {
  struct Case {
    const char *what;
    uint8_t magic[4];
    uint8_t state[4];
    int32_t length;
    int32_t result;
  } cases[] = {
      {"holds a record", {0x58, 0x74, 0x44, 0x34}, {0xE1, 0x02, 0, 0}, 36, 0},
      {"holds a record, record bytes after it", {0x58, 0x74, 0x44, 0x34}, {0xE1, 0x02, 0, 0}, 100, 0},
      {"right magic, state 0", {0x58, 0x74, 0x44, 0x34}, {0, 0, 0, 0}, 36, -2},
      {"right magic, state 1", {0x58, 0x74, 0x44, 0x34}, {1, 0, 0, 0}, 36, -2},
      {"state -30 is handed back", {0x58, 0x74, 0x44, 0x34}, {0xE2, 0xFF, 0xFF, 0xFF}, 36, -30},
      {"state -30 under a wrong magic too", {0, 0, 0, 0}, {0xE2, 0xFF, 0xFF, 0xFF}, 36, -30},
      {"wrong magic", {0x34, 0x44, 0x74, 0x58}, {0xE1, 0x02, 0, 0}, 36, -2},
      {"state 737 stored big-endian reads negative",
       {0x58, 0x74, 0x44, 0x34},
       {0, 0, 0x02, 0xE1},
       36,
       int32_t(0xE1020000)},
      {"one byte short of a header", {0x58, 0x74, 0x44, 0x34}, {0xE1, 0x02, 0, 0}, 35, -2},
      {"empty", {0x58, 0x74, 0x44, 0x34}, {0xE1, 0x02, 0, 0}, 0, -2},
      {"negative length", {0x58, 0x74, 0x44, 0x34}, {0xE1, 0x02, 0, 0}, -1, -2},
  };
  for (const Case &c : cases) {
    // Each case gets a fresh zeroed buffer, so only its magic and state differ, and the length
    // passed can claim less than the buffer holds.
    std::vector<uint8_t> image(100, 0);
    std::memcpy(image.data(), c.magic, 4);
    std::memcpy(image.data() + 4, c.state, 4);
    // A length of 35 fails even with a good magic and state, because a whole header needs 36
    // bytes.
    EXPECT_EQ(ExtImageCheck(image.data(), c.length), c.result) << c.what;
  }
  EXPECT_EQ(ExtImageCheck(nullptr, 36), EXT_ERR_BAD_IMAGE);
  RecordImageHeader h;
  // Reading the header also needs all 36 bytes.
  EXPECT_EQ(ExtImageGetHeader(kBytes, 35, &h), EXT_ERR_BAD_IMAGE);
}

} // namespace
