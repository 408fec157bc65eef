// The stand-in server's shared wire side: the request header read at its
// fixed offsets in wire order, and the answers made from fields, checked
// against fixed bytes rather than against the client that reads them.
#include "hosttest/mgmt_wire.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The CRC-32 at 30, big-endian, must be that of the bytes with the word 0.
void ExpectCrcStamped(const Bytes &bytes) {
  // The stored word is compared byte by byte, so a CRC written in the wrong byte order fails.
  Bytes zeroed = bytes;
  std::memset(&zeroed[30], 0, 4);
  const uint32_t crc = uint32_t(crc32(0L, zeroed.data(), uInt(zeroed.size())));
  EXPECT_EQ(Bytes(bytes.begin() + 30, bytes.begin() + 34),
            (Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
}

// Each field gets distinct bytes, so a field read at the wrong offset or in the wrong byte order
// yields a different number. The word at 118 holds 230 (0xE6), the packet's own size.
TEST(MgmtWire, HeaderFieldsAreReadBigEndianAtTheirOffsets) {
  Bytes packet(230, 0);
  const struct {
    int offset;
    Bytes bytes;
  } fields[] = {
      {42, {0x01, 0x02, 0x03, 0x04}},
      {46, {0x11, 0x12, 0x13, 0x14}},
      {50, {'D', 'B', 'A', 'C'}},
      {54, {0x00, 0x07}},
      {56, {0x21, 0x22, 0x23, 0x24}},
      {60, {0x80, 0x06}},
      {62, {0x00, 0x36}},
      {64, {0x12, 0x34}},
      {66, {0x31, 0x32, 0x33, 0x34}},
      {70, {0x00, 0x00, 0x00, 0x02}},
      {74, {0x41, 0x42, 0x43, 0x44}},
      {78, {0xFF, 0xFE}},
      {80, {0x00, 0x03}},
      {82, {0x00, 0x00, 0x00, 0x04}},
      {86, {0x00, 0x00, 0x01, 0x00}},
      {90, {0x00, 0x00, 0x00, 0x10}},
      {94, {0x00, 0x00, 0x00, 0x20}},
      {112, {0x00, 0x08}},
      {118, {0x00, 0x00, 0x00, 0xE6}},
      {224, {0x00, 0x20}},
  };
  for (const auto &f : fields)
    std::memcpy(&packet[size_t(f.offset)], f.bytes.data(), f.bytes.size());

  MGWHeader h;
  ASSERT_EQ(MGWReadHeader(packet.data(), int32_t(packet.size()), &h), 0);
  EXPECT_EQ(h.session, 0x01020304u);
  EXPECT_EQ(h.userId, 0x11121314u);
  EXPECT_EQ(h.target, 0x44424143u);
  EXPECT_EQ(h.company, 7);
  EXPECT_EQ(h.ref, 0x21222324u);
  EXPECT_EQ(h.action, 0x8006);
  EXPECT_EQ(h.subMode, 0x36);
  EXPECT_EQ(h.variant, 0x1234);
  EXPECT_EQ(h.value, 0x31323334u);
  EXPECT_EQ(h.keyNumber, 2u);
  EXPECT_EQ(h.secondValue, 0x41424344u);
  EXPECT_EQ(h.entryCount, -2); // signed
  EXPECT_EQ(h.detailCount, 3);
  EXPECT_EQ(h.rawLength, 4u);
  EXPECT_EQ(h.entryLength, 256u);
  EXPECT_EQ(h.entryExtra, 16u);
  EXPECT_EQ(h.detailLength, 32u);
  EXPECT_EQ(h.orderMark, 8);
  EXPECT_EQ(h.usedLength, 230u);
  EXPECT_EQ(h.headerMark, 32);
}

// 226 bytes is the least accepted; a shorter or negative length is a size error, a null packet or
// null header an argument error.
TEST(MgmtWire, HeaderShorterThanItsBytesOrNullIsRefused) {
  const Bytes packet(226, 0);
  MGWHeader h;
  EXPECT_EQ(MGWReadHeader(packet.data(), 225, &h), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(MGWReadHeader(packet.data(), -1, &h), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(MGWReadHeader(nullptr, 226, &h), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(MGWReadHeader(packet.data(), 226, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(MGWReadHeader(packet.data(), 226, &h), 0);
}

// Code -4001 lands at 10 as FF FF F0 5F. Both length words at 18 and 22, and the used length at
// 118, are 226 + 5 = 231 (0xE7). The fields given are written big-endian at their offsets, with
// the marks 8 and 32 added.
TEST(MgmtWire, AnswerCarriesItsFieldsLengthsMarksAndCrc) {
  MGWAnswerFields fields;
  fields.code = -4001;
  fields.answerValue = 0x01020304;
  fields.value = 0x05060708;
  fields.secondValue = 0x090A0B0C;
  fields.entryCount = 1;
  fields.rawLength = 2;
  fields.entryLength = 3;
  const uint8_t payload[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  Bytes answer;
  ASSERT_EQ(MGWMakeAnswer(fields, payload, 5, &answer), 0);
  ASSERT_EQ(answer.size(), 231u);
  const auto at = [&](size_t offset, size_t n) { return Bytes(answer.begin() + offset, answer.begin() + offset + n); };
  EXPECT_EQ(at(10, 4), (Bytes{0xFF, 0xFF, 0xF0, 0x5F}));
  EXPECT_EQ(at(14, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(at(18, 4), (Bytes{0, 0, 0, 0xE7}));
  EXPECT_EQ(at(22, 4), (Bytes{0, 0, 0, 0xE7}));
  EXPECT_EQ(at(66, 4), (Bytes{5, 6, 7, 8}));
  EXPECT_EQ(at(74, 4), (Bytes{9, 10, 11, 12}));
  EXPECT_EQ(at(78, 2), (Bytes{0, 1}));
  EXPECT_EQ(at(82, 4), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(at(86, 4), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(at(112, 2), (Bytes{0, 8}));
  EXPECT_EQ(at(118, 4), (Bytes{0, 0, 0, 0xE7}));
  EXPECT_EQ(at(224, 2), (Bytes{0, 32}));
  EXPECT_EQ(at(226, 5), Bytes(payload, payload + 5));
  ExpectCrcStamped(answer);
  // Nothing else is set.
  Bytes rest = answer;
  // Clears every range checked above: the code, value and length words at 10 to 25, the CRC, 66,
  // 74, 78, 82 to 89, 112, 118, and 224 through the payload's end. Any other non-zero byte then
  // fails the comparison.
  for (const auto &[offset, n] : std::vector<std::pair<size_t, size_t>>{
           {10, 16}, {30, 4}, {66, 4}, {74, 4}, {78, 2}, {82, 8}, {112, 2}, {118, 4}, {224, 7}})
    std::memset(&rest[offset], 0, n);
  EXPECT_EQ(rest, Bytes(231, 0));
}

// The mark is written big-endian as given, so 0x0800 goes out as 08 00, the default mark's two
// bytes swapped.
TEST(MgmtWire, AnswerOfTheOtherByteOrderWritesItsMarkSwapped) {
  MGWAnswerFields fields;
  fields.orderMark = 0x0800;
  Bytes answer;
  ASSERT_EQ(MGWMakeAnswer(fields, nullptr, 0, &answer), 0);
  ASSERT_EQ(answer.size(), 226u);
  EXPECT_EQ(answer[112], 8);
  EXPECT_EQ(answer[113], 0);
}

// An oversized payload leaves the answer vector as it was. The exact maximum fills it, with 22
// holding MGW_ANSWER_MAX. A null payload with a length, a negative length, or a null answer are
// argument errors.
TEST(MgmtWire, AnswerLongerThanTheLongestIsRefusedUntouched) {
  const Bytes payload(MGW_ANSWER_MAX - 226 + 1, 1);
  Bytes answer = {1, 2, 3};
  MGWAnswerFields fields;
  EXPECT_EQ(MGWMakeAnswer(fields, payload.data(), int32_t(payload.size()), &answer), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(answer, (Bytes{1, 2, 3}));
  EXPECT_EQ(MGWMakeAnswer(fields, payload.data(), MGW_ANSWER_MAX - 226, &answer), 0);
  EXPECT_EQ(answer.size(), size_t(MGW_ANSWER_MAX));
  EXPECT_EQ(BIOGetBE32(&answer[22]), uint32_t(MGW_ANSWER_MAX));
  EXPECT_EQ(MGWMakeAnswer(fields, nullptr, 1, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(MGWMakeAnswer(fields, payload.data(), -1, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(MGWMakeAnswer(fields, nullptr, 0, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The short answer holds only the code at 10 and the value at 14, both big-endian: -1003 is FF FF
// FC 15. The CRC at 30 covers all 38 bytes with its word as zero, and every other byte is zero.
TEST(MgmtWire, WordsAnswerIsThirtyEightBytesWithCodeValueAndCrc) {
  Bytes answer;
  ASSERT_EQ(MGWWordsAnswer(-1003, 9, &answer), 0);
  ASSERT_EQ(answer.size(), 38u);
  EXPECT_EQ(Bytes(answer.begin() + 10, answer.begin() + 18), (Bytes{0xFF, 0xFF, 0xFC, 0x15, 0, 0, 0, 9}));
  ExpectCrcStamped(answer);
  Bytes rest = answer;
  std::memset(&rest[10], 0, 8);
  std::memset(&rest[30], 0, 4);
  EXPECT_EQ(rest, Bytes(38, 0));
  // A null answer vector is refused.
  EXPECT_EQ(MGWWordsAnswer(0, 0, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
