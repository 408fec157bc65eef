// The packet cipher against fixed vectors: the published all-zero vector at
// 32 cycles, and vectors at 16 and 8 cycles worked out by hand from the same
// published round function, with a text key read big-endian. Then the tail
// rule, the padded tail, and round trips in place and between buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "client/network/tea.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kKeyText[] = "Zelko-Session-42"; // 16 bytes

TEAKey KeyFrom(const char *text, int32_t length) {
  TEAKey key{};
  EXPECT_EQ(TEASetKey(&key, text, length), 0);
  return key;
}

struct BlockVector {
  const char *what;
  const char *keyText; // empty: the zero key
  uint8_t plain[8];
  int32_t cycles;
  uint8_t cipher[8];
};

const BlockVector kBlockVectors[] = {
    {"published, zero key and block", "", {0}, 32, {0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40}},
    {"zero key and block, XNet cycles", "", {0}, 16, {0xA8, 0x89, 0xF7, 0x98, 0x18, 0x2D, 0x80, 0x83}},
    {"zero key and block, buffer cycles", "", {0}, 8, {0xED, 0x28, 0x5D, 0xA1, 0x45, 0x5B, 0x33, 0xC1}},
    {"text key, XNet cycles", kKeyText, {1, 2, 3, 4, 5, 6, 7, 8}, 16, {0x72, 0x54, 0x26, 0x97, 0x24, 0xF0, 0x45, 0x42}},
    {"text key, buffer cycles",
     kKeyText,
     {1, 2, 3, 4, 5, 6, 7, 8},
     8,
     {0x7B, 0x86, 0x48, 0xD1, 0x39, 0x63, 0x27, 0x80}},
};

TEST(TeaBlock, FixedVectorsBothWays) {
  for (const BlockVector &v : kBlockVectors) {
    SCOPED_TRACE(v.what);
    TEAKey key = KeyFrom(v.keyText, int32_t(std::strlen(v.keyText)));
    uint8_t block[8];
    std::memcpy(block, v.plain, 8);
    ASSERT_EQ(TEAEncipherBlock(block, &key, v.cycles), 0);
    EXPECT_EQ(0, std::memcmp(block, v.cipher, 8));
    ASSERT_EQ(TEADecipherBlock(block, &key, v.cycles), 0);
    EXPECT_EQ(0, std::memcmp(block, v.plain, 8));
  }
}

TEST(TeaBlock, NoCyclesLeavesTheBlock) {
  TEAKey key = KeyFrom(kKeyText, 16);
  for (int32_t cycles : {0, -1}) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(TEAEncipherBlock(block, &key, cycles), 0);
    EXPECT_EQ(TEADecipherBlock(block, &key, cycles), 0);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[7], 8);
  }
  uint8_t block[8] = {};
  EXPECT_EQ(TEAEncipherBlock(nullptr, &key, 16), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TEAEncipherBlock(block, nullptr, 16), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(TeaKey, WordsAreBigEndianAndTheTextIsPaddedOrCut) {
  TEAKey key = KeyFrom(kKeyText, 16);
  EXPECT_EQ(key.k[0], 0x5A656C6Bu); // "Zelk"
  EXPECT_EQ(key.k[3], 0x6E2D3432u); // "n-42"

  TEAKey shortKey = KeyFrom("AB", 2);
  EXPECT_EQ(shortKey.k[0], 0x41420000u);
  EXPECT_EQ(shortKey.k[1] | shortKey.k[2] | shortKey.k[3], 0u);

  TEAKey longKey = KeyFrom("Zelko-Session-42 and more", 25);
  EXPECT_EQ(0, std::memcmp(&longKey, &key, sizeof key));

  TEAKey empty = KeyFrom(nullptr, 0);
  EXPECT_EQ(empty.k[0] | empty.k[1] | empty.k[2] | empty.k[3], 0u);

  EXPECT_EQ(TEASetKey(&key, "x", -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TEASetKey(&key, nullptr, 4), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TEASetKey(nullptr, "x", 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

const uint8_t kMessage[13] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'X', 'N', 'e', 't', '!', '!'};

TEST(TeaBuffer, ThirteenBytesUnderTheTailRuleKeepTheirLength) {
  TEAKey key = KeyFrom(kKeyText, 16);
  // One block, then each tail byte XOR the enciphered block's byte XOR 0xAA.
  const uint8_t expected[13] = {0x51, 0x27, 0x85, 0x5F, 0x1A, 0xC5, 0x52, 0x23, 0xB5, 0xE8, 0x5B, 0xD4, 0x91};
  uint8_t sealed[13];
  ASSERT_EQ(TEAEncrypt(sealed, kMessage, 13, &key, TEA_XNET_CYCLES), 13);
  EXPECT_EQ(0, std::memcmp(sealed, expected, 13));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(sealed[8 + i], uint8_t(kMessage[8 + i] ^ sealed[i] ^ 0xAA)) << i;

  uint8_t opened[13];
  ASSERT_EQ(TEADecrypt(opened, sealed, 13, &key, TEA_XNET_CYCLES), 13);
  EXPECT_EQ(0, std::memcmp(opened, kMessage, 13));
  // In place, the tail must use the last block as received, not as deciphered.
  ASSERT_EQ(TEADecrypt(nullptr, sealed, 13, &key, TEA_XNET_CYCLES), 13);
  EXPECT_EQ(0, std::memcmp(sealed, kMessage, 13));
}

TEST(TeaBuffer, PaddedTailFillsAWholeBlock) {
  TEAKey key = KeyFrom(kKeyText, 16);
  // The cycle count is the low 8 bits whatever else the mode holds.
  const uint32_t mode = TEA_PAD_TAIL | TEA_XNET_CYCLES; // 0x110
  const uint8_t expected[16] = {0x51, 0x27, 0x85, 0x5F, 0x1A, 0xC5, 0x52, 0x23,
                                0x70, 0xE5, 0x58, 0x66, 0x48, 0xE7, 0x09, 0x56};
  EXPECT_EQ(TEAEncrypt(nullptr, nullptr, 13, &key, mode), 16); // only the size
  uint8_t sealed[17];
  std::memset(sealed, 0xEE, sizeof sealed);
  ASSERT_EQ(TEAEncrypt(sealed, kMessage, 13, &key, mode), 16);
  EXPECT_EQ(0, std::memcmp(sealed, expected, 16));
  EXPECT_EQ(sealed[16], 0xEE);

  uint8_t opened[14];
  std::memset(opened, 0xEE, sizeof opened);
  ASSERT_EQ(TEADecrypt(opened, sealed, 13, &key, mode), 16);
  EXPECT_EQ(0, std::memcmp(opened, kMessage, 13));
  EXPECT_EQ(opened[13], 0xEE); // only the plain length is written
}

TEST(TeaBuffer, ShortInputsAndArguments) {
  TEAKey key = KeyFrom(kKeyText, 16);
  uint8_t untouched[4] = {9, 9, 9, 9};
  EXPECT_EQ(TEAEncrypt(untouched, kMessage, 0, &key, TEA_XNET_CYCLES), 0);
  EXPECT_EQ(untouched[0], 9);

  // Under one block there is no enciphered block: each byte is XORed with 0xAA only.
  uint8_t five[5];
  ASSERT_EQ(TEAEncrypt(five, kMessage, 5, &key, TEA_XNET_CYCLES), 5);
  const uint8_t expected[5] = {0xE2, 0xCF, 0xC6, 0xC6, 0xC5};
  EXPECT_EQ(0, std::memcmp(five, expected, 5));
  ASSERT_EQ(TEADecrypt(nullptr, five, 5, &key, TEA_XNET_CYCLES), 5);
  EXPECT_EQ(0, std::memcmp(five, kMessage, 5));

  EXPECT_EQ(TEAEncrypt(five, kMessage, -1, &key, TEA_XNET_CYCLES), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TEADecrypt(five, kMessage, -8, &key, TEA_XNET_CYCLES), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TEAEncrypt(five, kMessage, 5, nullptr, TEA_XNET_CYCLES), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(TeaBuffer, RoundTripsAtEveryLengthAndMode) {
  TEAKey key = KeyFrom(kKeyText, 16);
  Bytes plain(70);
  std::iota(plain.begin(), plain.end(), uint8_t(3));
  for (uint32_t mode : {uint32_t(TEA_XNET_CYCLES), uint32_t(TEA_BUFFER_CYCLES), TEA_PAD_TAIL | TEA_XNET_CYCLES,
                        TEA_PAD_TAIL | TEA_BUFFER_CYCLES}) {
    for (int32_t length = 0; length <= 64; ++length) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " length " << length);
      const int32_t out = TEAEncrypt(nullptr, nullptr, length, &key, mode);
      Bytes copied(size_t(out) + 1, 0xEE), inPlace(size_t(out) + 1, 0xEE);
      std::memcpy(inPlace.data(), plain.data(), size_t(length));
      ASSERT_EQ(TEAEncrypt(copied.data(), plain.data(), length, &key, mode), out);
      ASSERT_EQ(TEAEncrypt(nullptr, inPlace.data(), length, &key, mode), out);
      EXPECT_EQ(copied, inPlace);
      if (length >= 8) {
        EXPECT_NE(0, std::memcmp(copied.data(), plain.data(), 8));
      }

      Bytes opened(size_t(length) + 1, 0xEE);
      ASSERT_EQ(TEADecrypt(opened.data(), copied.data(), length, &key, mode), out);
      EXPECT_EQ(0, std::memcmp(opened.data(), plain.data(), size_t(length)));
      EXPECT_EQ(opened[size_t(length)], 0xEE);
      ASSERT_EQ(TEADecrypt(nullptr, inPlace.data(), length, &key, mode), out);
      EXPECT_EQ(0, std::memcmp(inPlace.data(), plain.data(), size_t(length)));
    }
  }
}

// Whole blocks go through the rounds many at a time: every count of blocks
// across several such groups, with and without a tail, gives what the
// single-block cipher gives block by block, and the tail follows the rule
// with the last enciphered block.
TEST(TeaBuffer, ManyBlocksEqualTheBlockByBlockCipher) {
  TEAKey key = KeyFrom(kKeyText, 16);
  Bytes plain(8 * 40 + 7);
  for (size_t i = 0; i < plain.size(); ++i)
    plain[i] = uint8_t(i * 37 + 11);
  for (int32_t cycles : {int32_t(TEA_XNET_CYCLES), int32_t(TEA_BUFFER_CYCLES)}) {
    for (int32_t length = 8; length <= int32_t(plain.size()); length += 3) {
      SCOPED_TRACE(testing::Message() << "cycles " << cycles << " length " << length);
      const int32_t whole = length / 8 * 8;
      Bytes expected(plain.begin(), plain.begin() + length);
      for (int32_t at = 0; at < whole; at += 8)
        ASSERT_EQ(TEAEncipherBlock(expected.data() + at, &key, cycles), 0);
      for (int32_t i = whole; i < length; ++i)
        expected[size_t(i)] = uint8_t(plain[size_t(i)] ^ expected[size_t(whole - 8 + i - whole)] ^ 0xAA);
      Bytes sealed(static_cast<size_t>(length));
      ASSERT_EQ(TEAEncrypt(sealed.data(), plain.data(), length, &key, uint32_t(cycles)), length);
      ASSERT_EQ(sealed, expected);
      Bytes opened(static_cast<size_t>(length));
      ASSERT_EQ(TEADecrypt(opened.data(), sealed.data(), length, &key, uint32_t(cycles)), length);
      ASSERT_EQ(0, std::memcmp(opened.data(), plain.data(), size_t(length)));
    }
  }
}

} // namespace
