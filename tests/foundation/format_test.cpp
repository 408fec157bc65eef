/*
 * Exercises the formatting helpers from format.h with table-driven cases. It covers integers
 * written as text in radix 2 to 16, sign or zero extension of little-endian byte runs, padding
 * into fixed fields, in-place digit grouping, blank counting, parsing text back to integers, and
 * the global settings table. Most cases first fill the output buffer with a marker byte and check
 * it afterwards. That proves nothing is written past the stated size and that refused calls leave
 * the buffer alone. The last test chains writing, grouping and parsing under several separator
 * settings.
 */
#include "toolkit/foundation/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class FormatTest : public ::testing::Test {
protected:
  // The settings table and the pad character are process-wide state that Settings, CopyPadded and
  // NumbersUnderOtherSeparators change. Restoring both after every test keeps each test
  // independent of run order.
  void TearDown() override {
    FMTResetSettings();
    FMTSetPadChar(' ');
  }
};

// A negative radix renders the value as signed, a positive one as its unsigned 32-bit pattern, so
// -1 gives "-1" in radix -16 but "ffffffff" in radix 16.
struct LongTextCase {
  int32_t value;
  int32_t radix;
  int32_t flags;
  const char *expected;
};

TEST_F(FormatTest, LongToText) {
  // Width flags pad with zeros after the sign, and the sign counts toward the width, so -5 at
  // width 8 is "-0000005". The last case uses a radix that is not a power of two: 35 = 1*27 + 0*9
  // + 2*3 + 2, giving "1022".
  const LongTextCase cases[] = {
      {-255, -16, FMT_WIDTH_4, "-0ff"},
      {-1, 16, 0, "ffffffff"},
      {-1, -16, 0, "-1"},
      {INT32_MIN, -10, 0, "-2147483648"},
      {INT32_MIN, 10, 0, "2147483648"},
      {INT32_MIN, -16, 0, "-80000000"},
      {INT32_MIN, -2, 0, "-10000000000000000000000000000000"},
      {-1, 2, 0, "11111111111111111111111111111111"},
      {INT32_MAX, -10, 0, "2147483647"},
      {0, 10, 0, "0"},
      {0, -10, FMT_WIDTH_8, "00000000"},
      {5, -10, FMT_WIDTH_8, "00000005"},
      {-5, -10, FMT_WIDTH_8, "-0000005"},
      {5, 10, FMT_WIDTH_1 | FMT_WIDTH_8, "5"}, // the first width flag wins
      {5, 10, FMT_WIDTH_2 | FMT_WIDTH_8, "05"},
      {123456, 10, FMT_WIDTH_2, "123456"}, // a width never cuts
      {0777, 8, 0, "777"},
      {35, -3, 0, "1022"},
  };
  for (const LongTextCase &c : cases) {
    SCOPED_TRACE(c.expected);
    const int32_t length = static_cast<int32_t>(std::strlen(c.expected));
    char out[FMT_LONG_TEXT_SIZE + 4];
    std::memset(out, '#', sizeof out);
    // The result is the text length without its terminator, and the buffer needs only length + 1
    // bytes, as the calls below check.
    EXPECT_EQ(FMTLongToText(out, FMT_LONG_TEXT_SIZE, c.value, c.radix, c.flags), length);
    EXPECT_STREQ(out, c.expected);
    // Exactly enough room, then one byte short: nothing past the size.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(FMTLongToText(out, length + 1, c.value, c.radix, c.flags), length);
    EXPECT_STREQ(out, c.expected);
    std::memset(out, '#', sizeof out);
    // With no room for the terminator the call fails and writes only an empty string at out[0];
    // out[length] still holding the marker shows nothing further was touched.
    EXPECT_EQ(FMTLongToText(out, length, c.value, c.radix, c.flags), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[length], '#');
  }
}

TEST_F(FormatTest, LongToTextRefusesABadRadix) {
  // Accepted radix magnitudes are 2 to 16. Anything else, 36 included, yields length 0 and an
  // empty string rather than an error code, and touches only out[0].
  for (int32_t radix : {0, 1, -1, 17, -17, 36, INT32_MIN, INT32_MAX}) {
    char out[8] = "#######";
    EXPECT_EQ(FMTLongToText(out, sizeof out, 42, radix, 0), 0) << radix;
    EXPECT_STREQ(out, "") << radix;
    EXPECT_EQ(out[1], '#');
  }
  // A null buffer or a size of 0 is a bad argument, and with size 0 not even out[0] is written.
  EXPECT_EQ(FMTLongToText(nullptr, 8, 42, 10, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  char out[4] = "###";
  EXPECT_EQ(FMTLongToText(out, 0, 42, 10, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(out[0], '#');
}

// Both copy functions copy bytes in little-endian order and differ only in how they fill
// destination bytes beyond the source, so each case lists both expected results.
struct CopyCase {
  std::vector<uint8_t> src;
  int32_t dstlen;
  std::vector<uint8_t> asSigned;
  std::vector<uint8_t> asUnsigned;
};

TEST_F(FormatTest, CopySignedAndUnsigned) {
  // In the first case the top source byte 0xFF has its high bit set, so the signed copy fills with
  // 0xFF and the unsigned one with 0x00. A shorter destination keeps only the low bytes, and an
  // empty source gives all zero bytes.
  const CopyCase cases[] = {
      {{0xFE, 0xFF}, 4, {0xFE, 0xFF, 0xFF, 0xFF}, {0xFE, 0xFF, 0x00, 0x00}},
      {{0x34, 0x12}, 4, {0x34, 0x12, 0x00, 0x00}, {0x34, 0x12, 0x00, 0x00}},
      {{0x01, 0x02, 0x03, 0x84}, 2, {0x01, 0x02}, {0x01, 0x02}},
      {{0x80}, 3, {0x80, 0xFF, 0xFF}, {0x80, 0x00, 0x00}},
      {{0x7F}, 1, {0x7F}, {0x7F}},
      {{}, 2, {0x00, 0x00}, {0x00, 0x00}},
      {{0xFF, 0xFF}, 0, {}, {}},
  };
  for (const CopyCase &c : cases) {
    for (bool isSigned : {true, false}) {
      // One extra 0xAA byte past dstlen catches any write beyond the destination.
      std::vector<uint8_t> dst(c.dstlen + 1, 0xAA);
      const ErrorCode result =
          isSigned ? FMTCopySigned(c.src.data(), static_cast<int32_t>(c.src.size()), dst.data(), c.dstlen)
                   : FMTCopyUnsigned(c.src.data(), static_cast<int32_t>(c.src.size()), dst.data(), c.dstlen);
      // Both functions return the destination length, not the number of source bytes used.
      EXPECT_EQ(result, c.dstlen);
      std::vector<uint8_t> expected = isSigned ? c.asSigned : c.asUnsigned;
      expected.push_back(0xAA);
      EXPECT_EQ(dst, expected) << "signed " << isSigned << " from " << c.src.size() << " to " << c.dstlen;
    }
  }
  // Negative lengths and null pointers are refused. Since b serves as both source and destination,
  // b[0] staying 1 shows no refused call wrote anything.
  uint8_t b[2] = {1, 2};
  EXPECT_EQ(FMTCopySigned(b, -1, b, 2), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTCopySigned(b, 2, b, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTCopyUnsigned(nullptr, 2, b, 2), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTCopyUnsigned(b, 2, nullptr, 2), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(b[0], 1);
}

// An align of 1 right-aligns and 0 left-aligns; the pad character comes from FMTSetPadChar, not
// from an argument of FMTCopyPadded.
struct PaddedCase {
  const char *text;
  int32_t length;
  int32_t width;
  int32_t align;
  char pad;
  const char *expected;
  int32_t result;
};

TEST_F(FormatTest, CopyPadded) {
  // Text longer than the field keeps its first width characters whatever the alignment. The result
  // counts the text characters copied, which is 0 for a null text of length 0; such a field is
  // only padded.
  const PaddedCase cases[] = {
      {"ab", 2, 5, 1, ' ', "   ab", 2},    {"ab", 2, 5, 0, ' ', "ab   ", 2},  {"abcdef", 6, 4, 0, ' ', "abcd", 4},
      {"abcdef", 6, 4, 1, ' ', "abcd", 4}, {"42", 2, 6, 1, '0', "000042", 2}, {nullptr, 0, 3, 0, ' ', "   ", 0},
      {nullptr, 0, 3, 1, '*', "***", 0},   {"abc", 3, 0, 0, ' ', "", 0},
  };
  for (const PaddedCase &c : cases) {
    SCOPED_TRACE(c.expected);
    FMTSetPadChar(c.pad);
    char field[12];
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(FMTCopyPadded(c.text, c.length, field, c.width, c.align), c.result);
    EXPECT_EQ(std::string(field, c.width), c.expected);
    // The field is not terminated: the byte just past width keeps the marker.
    EXPECT_EQ(field[c.width], '#');
  }
  char field[4] = "###";
  // A null text is accepted only with length 0, as in the cases above; with a nonzero length it is
  // refused like negative sizes and a null field.
  EXPECT_EQ(FMTCopyPadded("ab", -1, field, 3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTCopyPadded(nullptr, 2, field, 3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTCopyPadded("ab", 2, field, -3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTCopyPadded("ab", 2, nullptr, 3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_STREQ(field, "###");
}

TEST_F(FormatTest, TwoDigits) {
  const struct {
    uint32_t value;
    const char *expected;
  } cases[] = {{0, "00"}, {7, "07"}, {42, "42"}, {99, "99"}, {100, "00"}, {2026, "26"}, {UINT32_MAX, "95"}};
  for (const auto &c : cases) {
    char out[3] = "##";
    // Only the value mod 100 is written, as two digits, and the return points just past them:
    // UINT32_MAX is 4294967295, so "95", and 2026 gives "26".
    EXPECT_EQ(FMTTwoDigits(c.value, out), out + 2);
    EXPECT_STREQ(out, c.expected) << c.value;
  }
}

// The first lead characters (a sign) and the last trail characters (a decimal separator and its
// digits) stay as they are. Only the span between them is grouped, in runs of group counted from
// its right end.
struct GroupCase {
  const char *text;
  int32_t lead, trail, group;
  char sep;
  const char *expected;
};

TEST_F(FormatTest, GroupDigits) {
  // For "08122026" with trail 2, the middle "081220" becomes "08/12/20" and "26" follows, giving
  // "08/12/2026". For "-1234567,89" with lead 1 and trail 3, the middle "1234567" becomes
  // "1.234.567".
  const GroupCase cases[] = {
      {"1234567", 0, 0, 3, '.', "1.234.567"},
      {"-1234", 1, 0, 3, '.', "-1.234"},
      {"-123", 1, 0, 3, '.', "-123"},
      {"123", 0, 0, 3, '.', "123"},
      {"1234", 0, 0, 3, '.', "1.234"},
      {"-1234567,89", 1, 3, 3, '.', "-1.234.567,89"},
      {"1234567.89", 0, 3, 3, ',', "1,234,567.89"},
      {"081226", 0, 0, 2, '/', "08/12/26"},
      {"08122026", 0, 2, 2, '/', "08/12/2026"},
      {"12", 1, 1, 3, '.', "12"}, // empty middle
      {"1", 2, 2, 3, '.', "1"},   // lead and trail wider than the text
      {"", 0, 0, 3, '.', ""},
      {"abcd", 0, 0, 1, '-', "a-b-c-d"},
  };
  for (const GroupCase &c : cases) {
    SCOPED_TRACE(c.expected);
    const int32_t length = static_cast<int32_t>(std::strlen(c.text));
    const int32_t grown = static_cast<int32_t>(std::strlen(c.expected));
    char text[24];
    std::memset(text, '#', sizeof text);
    std::memcpy(text, c.text, length);
    // The third argument is the buffer capacity. The function works in place, returns the new
    // length and writes no terminator.
    EXPECT_EQ(FMTGroupDigits(text, length, grown, c.lead, c.trail, c.group, c.sep), grown);
    EXPECT_EQ(std::string(text, grown), c.expected);
    EXPECT_EQ(text[grown], '#');
    if (grown > length) {
      // One byte short of room: refused, the text as it was.
      std::memset(text, '#', sizeof text);
      std::memcpy(text, c.text, length);
      // A capacity one byte below the grown length is refused before any change, so both the
      // original text and the marker after it survive.
      EXPECT_EQ(FMTGroupDigits(text, length, grown - 1, c.lead, c.trail, c.group, c.sep), NV3_ERR_GEN_BAD_ARGUMENT);
      EXPECT_EQ(std::string(text, length), c.text);
      EXPECT_EQ(text[length], '#');
    }
  }
  char text[8] = "1234";
  // A group size of 0, a negative lead, trail or length, a capacity below the current length, and
  // a null text are each refused without touching text.
  EXPECT_EQ(FMTGroupDigits(text, 4, 8, 0, 0, 0, '.'), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTGroupDigits(text, 4, 8, -1, 0, 3, '.'), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTGroupDigits(text, 4, 8, 0, -1, 3, '.'), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTGroupDigits(text, -1, 8, 0, 0, 3, '.'), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTGroupDigits(text, 4, 3, 0, 0, 3, '.'), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTGroupDigits(nullptr, 4, 8, 0, 0, 3, '.'), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_STREQ(text, "1234");
}

TEST_F(FormatTest, BlankCounts) {
  const struct {
    const char *text;
    int32_t length;
    int32_t trimmed, leading;
  } cases[] = {
      {"  ab  ", 6, 4, 2}, {"ab", 2, 2, 0},   {"    ", 4, 0, 4},
      {"", 0, 0, 0},       {"a\t ", 3, 2, 0}, {"ab  cd", 4, 2, 0}, // the length bounds the scan
  };
  // FMTTrimmedLength drops trailing blanks, tab included ("a\t " gives 2), and FMTLeadingBlanks
  // counts leading ones.
  for (const auto &c : cases) {
    EXPECT_EQ(FMTTrimmedLength(c.text, c.length), c.trimmed) << '"' << c.text << '"';
    EXPECT_EQ(FMTLeadingBlanks(c.text, c.length), c.leading) << '"' << c.text << '"';
  }
  // A negative length, or a null text with a nonzero length, is refused, but a null text of length
  // 0 counts as empty.
  EXPECT_EQ(FMTTrimmedLength("ab", -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTLeadingBlanks(nullptr, 2), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTTrimmedLength(nullptr, 0), 0);
}

TEST_F(FormatTest, TextToLong) {
  const struct {
    const char *text;
    int32_t length;
    int32_t expected;
  } cases[] = {
      {"123", 3, 123},
      {"-123", -1, -123},
      {"-123", -2, -123},
      {"12345", 3, 123},
      {"", -1, 0},
      {"-", 1, 0},
      {"1 2", 3, 102}, // a blank is worth 0
      {"1A", 2, 11},   // every character by its low 4 bits
      {"2147483647", -1, INT32_MAX},
      {"-2147483648", -1, INT32_MIN},
      {"4294967297", -1, 1}, // wraps
  };
  // Any negative length reads up to the terminator. Each character adds its low 4 bits as a
  // decimal digit, so a blank (0x20) counts as 0 and 'A' (0x41) as 1. The sum wraps modulo 2^32,
  // so 4294967297 gives 1.
  for (const auto &c : cases) {
    EXPECT_EQ(FMTTextToLong(c.text, c.length), c.expected) << c.text << " " << c.length;
  }
  EXPECT_EQ(FMTTextToLong(nullptr, 3), 0);
}

struct RadixCase {
  const char *text;
  int32_t length;
  int32_t flags;
  int32_t value;
  int32_t used;
};

TEST_F(FormatTest, TextToLongRadix) {
  // Scanning stops at the first character invalid for the radix: "0x1F" yields 0 after using only
  // the "0", and binary "1012" yields 5 from "101". With FMT_TAKE_ANY a decimal 'a' adds 'a' -
  // '0', so "12a" is 12*10 + 49.
  const RadixCase cases[] = {
      {"0x1F", -1, FMT_RADIX_16, 0, 1},
      {"1F", -1, FMT_RADIX_16, 31, 2},
      {"ffffffff", -1, FMT_RADIX_16, -1, 8},
      {"-7fffffff", -1, FMT_RADIX_16, -INT32_MAX, 9},
      {"1g2", -1, FMT_RADIX_16 | FMT_TAKE_ANY, 0x12, 3}, // a bad hex character is skipped
      {"1012", -1, FMT_RADIX_2, 5, 3},
      {"1012", -1, FMT_RADIX_2 | FMT_RADIX_16, 5, 3}, // binary wins
      {"778", -1, FMT_RADIX_8, 63, 2},
      {"123abc", -1, 0, 123, 3},
      {"12a", -1, FMT_TAKE_ANY, 12 * 10 + ('a' - '0'), 3},
      {"  42", -1, 0, 0, 0},
      {"  42", -1, FMT_SKIP_LEADING, 42, 4},
      {"\t -42", -1, FMT_SKIP_LEADING, -42, 5},
      {" - 42", -1, FMT_SKIP_LEADING, 0, 2},
      {" - 42", -1, FMT_SKIP_BLANKS, -42, 5},
      {"   ", -1, FMT_SKIP_BLANKS, 0, 0},
      {"-", -1, 0, 0, 0},
      {"", -1, 0, 0, 0},
      {"12345", 2, 0, 12, 2},
      {"4294967296", -1, 0, 0, 10}, // wraps
  };
  // FMT_SKIP_LEADING skips blanks and tabs only before the sign, so " - 42" stops after the sign
  // with value 0 and 2 used. FMT_SKIP_BLANKS also skips the blank after the sign. Values wrap, so
  // "ffffffff" reads as -1.
  for (const RadixCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " flags " + std::to_string(c.flags));
    int32_t used = -99;
    EXPECT_EQ(FMTTextToLongRadix(c.text, c.length, &used, c.flags), c.value);
    EXPECT_EQ(used, c.used);
    // Passing null for used must give the same value, so the count is optional.
    EXPECT_EQ(FMTTextToLongRadix(c.text, c.length, nullptr, c.flags), c.value);
  }
  int32_t used = -99;
  // A null text yields 0 and still sets used to 0.
  EXPECT_EQ(FMTTextToLongRadix(nullptr, 3, &used, 0), 0);
  EXPECT_EQ(used, 0);
}

TEST_F(FormatTest, Min) {
  EXPECT_EQ(FMTMin(3, -4), -4);
  EXPECT_EQ(FMTMin(INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(FMTMin(7, 7), 7);
}

TEST_F(FormatTest, Settings) {
  const struct {
    uint32_t selector;
    int32_t value;
  } defaults[] = {
      {FMT_SEL_VERS, 100}, {FMT_SEL_DECP, ','}, {FMT_SEL_SEPM, '.'}, {FMT_SEL_PCL1, 0},
      {FMT_SEL_PCL2, 0},   {FMT_SEL_PCL3, 0},   {FMT_SEL_PCL4, 0},   {FMT_SEL_PCL5, 0},
      {FMT_SEL_PCL6, 0},   {FMT_SEL_SEPD, '/'}, {FMT_SEL_SEPT, ':'}, {FMT_SEL_SECR, '*'},
  };
  // The selectors are 32-bit codes, and this pins the numeric value of one of them.
  EXPECT_EQ(FMT_SEL_DECP, 0x64656370u);
  for (const auto &d : defaults) {
    int32_t value = -99;
    EXPECT_EQ(FMTGetSetting(d.selector, &value), 0) << std::hex << d.selector;
    EXPECT_EQ(value, d.value) << std::hex << d.selector;
    // The version selector is read-only, as checked below. Every other setting is left at -1 by
    // this loop, which FMTResetSettings must undo.
    if (d.selector == FMT_SEL_VERS) continue;
    EXPECT_EQ(FMTSetSetting(d.selector, 0x12345), 0);
    EXPECT_EQ(FMTGetSetting(d.selector, &value), 0);
    EXPECT_EQ(value, 0x2345) << "only the low 16 bits are kept";
    EXPECT_EQ(FMTSetSetting(d.selector, 0xFFFF), 0);
    EXPECT_EQ(FMTGetSetting(d.selector, &value), 0);
    EXPECT_EQ(value, -1) << "read back sign-extended";
  }

  int32_t value = 0;
  // Writing the version or an unknown selector is refused. A refused read leaves its output
  // untouched, and a null output pointer is refused.
  EXPECT_EQ(FMTSetSetting(FMT_SEL_VERS, 5), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FMTGetSetting(FMT_SEL_VERS, &value), 0);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(FMTSetSetting(0x78787878, 5), NV3_ERR_GEN_BAD_ARGUMENT);
  value = 7;
  EXPECT_EQ(FMTGetSetting(0x78787878, &value), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(FMTGetSetting(FMT_SEL_DECP, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  // After the reset, every setting the loop changed must be back at its default.
  FMTResetSettings();
  for (const auto &d : defaults) {
    EXPECT_EQ(FMTGetSetting(d.selector, &value), 0);
    EXPECT_EQ(value, d.value) << std::hex << d.selector;
  }
}

// Numbers written, grouped and with decimals under the separators in force,
// then read back once the separators are taken out again.
TEST_F(FormatTest, NumbersUnderOtherSeparators) {
  const struct {
    char decimal, thousands;
  } settings[] = {{',', '.'}, {'.', ','}, {',', ' '}, {',', '\''}, {'.', '\xA0'}};
  const int32_t values[] = {0, 7, -7, 999, 1000, -1000, 123456789, INT32_MAX, INT32_MIN};
  for (const auto &s : settings) {
    ASSERT_EQ(FMTSetSetting(FMT_SEL_DECP, s.decimal), 0);
    ASSERT_EQ(FMTSetSetting(FMT_SEL_SEPM, s.thousands), 0);
    // The separators are read back through FMTGetSetting rather than taken from s, so the round
    // trip through the 16-bit, sign-extended storage is covered too.
    int32_t decp = 0, sepm = 0;
    ASSERT_EQ(FMTGetSetting(FMT_SEL_DECP, &decp), 0);
    ASSERT_EQ(FMTGetSetting(FMT_SEL_SEPM, &sepm), 0);
    for (int32_t v : values) {
      SCOPED_TRACE(std::to_string(v) + " '" + std::string(1, s.thousands) + "'");
      char text[48];
      // Radix -10 writes signed decimal, so INT32_MIN comes out as "-2147483648".
      const int32_t length = FMTLongToText(text, sizeof text, v, -10, 0);
      ASSERT_GT(length, 0);
      // Two decimals after the separator, as a fixed-point text carries them.
      text[length] = static_cast<char>(decp);
      text[length + 1] = '0';
      text[length + 2] = '5';
      // Lead 1 keeps a minus sign out of the groups, and trail 3 keeps out the separator and two
      // decimals. For -1000 under ',' and '.', "-1000,05" grows to "-1.000,05".
      const int32_t lead = v < 0 ? 1 : 0;
      const int32_t grown = FMTGroupDigits(text, length + 3, sizeof text, lead, 3, 3, static_cast<char>(sepm));
      ASSERT_GT(grown, 0);
      const std::string shown(text, grown);
      EXPECT_EQ(shown.substr(shown.size() - 3), std::string(1, s.decimal) + "05");
      // Every group separator stands 4 characters before the next one.
      std::string integerPart;
      size_t last = std::string::npos;
      // The loop stops before the last three characters, the decimal part. It copies everything
      // except group separators into integerPart, which thus ends as the plain signed digits first
      // written.
      for (size_t i = 0; i + 3 < shown.size(); ++i) {
        if (shown[i] == s.thousands) {
          if (last != std::string::npos) {
            EXPECT_EQ(i - last, 4u) << shown;
          }
          last = i;
        } else {
          integerPart += shown[i];
        }
      }
      if (last != std::string::npos) {
        // The last group separator must stand 4 characters before the decimal separator, so
        // exactly three digits follow it.
        EXPECT_EQ(shown.size() - 3 - last, 4u) << shown;
      }
      // Both parsers must recover the value, INT32_MIN included, from the ungrouped digits.
      EXPECT_EQ(FMTTextToLong(integerPart.c_str(), -1), v) << shown;
      EXPECT_EQ(FMTTextToLongRadix(integerPart.c_str(), -1, nullptr, 0), v) << shown;
    }
  }
}

} // namespace
