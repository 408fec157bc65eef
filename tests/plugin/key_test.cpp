#include "plugin/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/foundation/dates.h"

namespace {

TEST(KeyTags, NamesAndTagsParseAsFourCCsOrDecimalNumbers) {
  struct Case {
    const char *text;
    int32_t result;
    uint32_t value;
  } cases[] = {
      {"DBMG", 0, 0x44424D47}, {"dbmg", 0, 0x64626D67}, // letters as they stand: no case folding
      {"0012", 0, 12},         {"12", 0, 12},           {"7", 0, 7},      {"9999", 0, 9999},
      {"DB", -1, 0},           {"DBM", -1, 0},          {"DBMGX", -1, 0}, {"", -1, 0},
      {"1ABC", -1, 0},         {"12A", -1, 0},          {"12345", -1, 0},
  };
  for (const Case &c : cases) {
    uint32_t value = 0xA5A5A5A5;
    EXPECT_EQ(ExtParseTag(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.result == 0 ? c.value : 0xA5A5A5A5) << c.text;
  }
  uint32_t value = 1;
  EXPECT_EQ(ExtParseTag(nullptr, &value), -1);
  // A text that stops being a tag after its fourth character is not one,
  // however long it runs on.
  std::string longText(100000, 'A');
  EXPECT_EQ(ExtParseTag(longText.c_str(), &value), -1);
}

std::string Field(int width, const char *text, bool upper) {
  std::vector<uint8_t> f(width + 2, 0xEE);
  EXPECT_EQ(upper ? ExtPadUpper(f.data() + 1, width, text) : ExtPadText(f.data() + 1, width, text), 0);
  EXPECT_EQ(f[0], 0xEE) << "nothing before the field";
  EXPECT_EQ(f[width + 1], 0xEE) << "nothing after the field";
  return std::string(f.begin() + 1, f.end() - 1);
}

TEST(KeyTexts, TextKeysAreBlankPaddedAndCutToTheirWidth) {
  EXPECT_EQ(Field(16, "ab", true), "AB              ");
  EXPECT_EQ(Field(16, "ab", false), "ab              ");
  EXPECT_EQ(Field(4, "rossi mario", true), "ROSS");
  EXPECT_EQ(Field(6, "x\xE8y-z", true), "X\xE8Y-Z ") << "only a to z change";
  EXPECT_EQ(Field(3, "", true), "   ");
  EXPECT_EQ(Field(3, nullptr, true), "   ");
  EXPECT_EQ(Field(0, "abc", true), "");
  EXPECT_EQ(ExtPadUpper(nullptr, 4, "a"), NV3_ERR_GEN_BAD_ARGUMENT);
  uint8_t f[4];
  EXPECT_EQ(ExtPadText(f, -1, "a"), NV3_ERR_GEN_BAD_ARGUMENT);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

TEST(KeyTexts, IntegerKeysAreLittleEndianNumbersOfTheKeysWidth) {
  struct Case {
    int length;
    const char *text;
    std::vector<uint8_t> key;
  } cases[] = {
      {2, "258", Bytes({0x02, 0x01})},
      {2, "-2", Bytes({0xFE, 0xFF})},
      {4, "123456789", Bytes({0x15, 0xCD, 0x5B, 0x07})},
      {4, "-1", Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {4, "", Bytes({0, 0, 0, 0})},
      {6, "1099511627776", Bytes({0, 0, 0, 0, 0, 1})},
      {6, "-3", Bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      // A 10-byte key: a 4-byte number, then six zero bytes.
      {10, "70000", Bytes({0x70, 0x11, 0x01, 0, 0, 0, 0, 0, 0, 0})},
      {10, "-1", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0})},
      // Any other length: a 4-byte number, its bytes beyond 4 zero.
      {8, "5", Bytes({5, 0, 0, 0, 0, 0, 0, 0})},
      // A key shorter than the number takes its low bytes, nothing more.
      {3, "65793", Bytes({1, 1, 1})},
      {1, "-1", Bytes({0xFF})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes from \"" + c.text + "\"");
    std::vector<uint8_t> key(c.length + 8, 0xEE);
    EXPECT_EQ(ExtKeyBytesFromText(key.data(), c.length, c.length, 3, c.text, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + c.length), c.key);
    for (size_t i = c.length; i < key.size(); i++)
      ASSERT_EQ(key[i], 0xEE) << "byte " << i << " past the key";
  }
}

TEST(KeyTexts, KeyFromTextZeroFillsFirst) {
  uint8_t key[6];
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(ExtKeyFromText(key, 6, 0, "99"), 0);
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(key, key + 6)) << "an empty text leaves zero";
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(ExtKeyFromText(key, 6, 2, "12345"), 0) << "only the text's length counts";
  EXPECT_EQ(Bytes({12, 0, 0, 0, 0, 0}), std::vector<uint8_t>(key, key + 6));
  EXPECT_EQ(ExtKeyFromText(key, 0, -2, "1"), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ExtKeyFromText(nullptr, 4, -2, "1"), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ExtKeyFromText(key, 4, -2, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(KeyTexts, NonIntegerKeysAreTextExceptDatesInAScanLocate) {
  uint8_t key[16];
  // Decimal and date keys are built as text for a read or a delete.
  for (int type : {0, 5, 8, 9, 11}) {
    std::memset(key, 0xEE, sizeof key);
    EXPECT_EQ(ExtKeyBytesFromText(key, 16, 8, type, "31122024", 0), 0);
    EXPECT_EQ(std::string(key, key + 8), "31122024") << type;
    EXPECT_EQ(key[8], 0xEE);
  }
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(ExtKeyBytesFromText(key, 16, 16, 0, "ab", 0), 0);
  EXPECT_EQ(std::string(key, key + 16), "AB              ");

  DayNumber day = 0;
  ASSERT_EQ(DTTextToDate("311224", -2, 1, &day), 0);
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(ExtKeyBytesFromText(key, 16, 2, 5, "311224", 1), 0);
  EXPECT_EQ(key[0] | key[1] << 8, day);
  EXPECT_EQ(key[2], 0xEE);

  EXPECT_EQ(ExtKeyBytesFromText(key, 4, 5, 0, "x", 0), NV3_ERR_GEN_BAD_ARGUMENT) << "key longer than its room";
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(ExtKeyBytesFromText(key, 16, 1, 5, "311224", 1), NV3_ERR_GEN_BAD_ARGUMENT) << "a date key of 1 byte";
  EXPECT_EQ(key[0], 0xEE);
  EXPECT_EQ(ExtKeyBytesFromText(key, 16, 0, 0, "x", 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ExtKeyBytesFromText(nullptr, 16, 4, 0, "x", 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(KeyTexts, DateKeysFromDayMonthYearTexts) {
  struct Case {
    const char *text;
    int32_t result;
    int d, m, y; // 0: the key is 0
  } cases[] = {
      {"311224", 0, 31, 12, 2024}, {"150131", 0, 15, 1, 2031}, // two-digit years below 32 are 2000 to 2031
      {"150132", 0, 15, 1, 1932},  {"15011999", 0, 15, 1, 1999}, {"", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    uint8_t key[2] = {0xEE, 0xEE};
    EXPECT_EQ(ExtDateKeyFromText(key, c.text), c.result) << c.text;
    DayNumber expect = 0;
    if (c.d != 0) expect = DTMakeDay(c.y, c.m, c.d);
    EXPECT_EQ(key[0] | key[1] << 8, expect) << c.text;
  }
  // Days count from 1 March 1900: the day after it is 1, stored low byte first.
  uint8_t key[2] = {0xEE, 0xEE};
  EXPECT_EQ(ExtDateKeyFromText(key, "02031900"), 0);
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[1], 0);
}

// A text that is not a date gives the key 0, whatever the key held before:
// the date routine leaves its result alone on such a text, so a key not
// cleared first would carry stale bytes to the server.
TEST(KeyTexts, ADateKeyFromATextThatIsNoDateIsZero) {
  for (const char *text : {"31x224", "1224", "abcdef", "3112", "1234567890", "  "}) {
    uint8_t key[2] = {0xEE, 0xEE};
    EXPECT_EQ(ExtDateKeyFromText(key, text), NV3_ERR_GEN_BAD_ARGUMENT) << text;
    EXPECT_EQ(key[0], 0) << text;
    EXPECT_EQ(key[1], 0) << text;
    uint8_t scanKey[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ExtKeyBytesFromText(scanKey, 4, 2, 5, text, 1), 0) << text;
    EXPECT_EQ(scanKey[0] | scanKey[1] << 8, 0) << text;
    EXPECT_EQ(scanKey[2], 0xEE) << text;
  }
  uint8_t key[2] = {0xEE, 0xEE};
  EXPECT_EQ(ExtDateKeyFromText(key, nullptr), 0);
  EXPECT_EQ(key[0] | key[1] << 8, 0);
  EXPECT_EQ(ExtDateKeyFromText(nullptr, "311224"), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
