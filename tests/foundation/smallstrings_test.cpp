/*
 * Tests the small-string helpers: conversion between NUL-terminated and length-prefixed strings,
 * four-character codes written as text and read back, and fitting a string into a fixed-size field
 * with cutting, padding and case options. Output buffers are either ringed with guard bytes or
 * sized to exactly the bytes there are, so a write past the intended bytes changes a guard and a
 * read past them falls outside a heap block a sanitizer watches. The field-fitting table runs
 * twice per row, into a separate field and in place over the source, and both runs must give the
 * same bytes and result.
 */
#include "toolkit/foundation/smallstrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Filler placed around every output; a guard that has changed shows a write past the bytes the
// routine should touch.
constexpr char kGuard = '#';

// Gives n characters cycling 'a' to 'z', e.g. n = 28 gives "abc…zab", so a text cut at the wrong
// place shows as a wrong character.
std::string Letters(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Takes exactly n bytes, embedded NULs included, so checks see zeros and the bytes after a
// terminator.
std::string Bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

TEST(PascalString, ConvertsBothWaysCuttingAt255) {
  // The lengths straddle what one length byte can hold: 255 fits exactly, while 256 and 300 must
  // be cut to 255.
  for (size_t len : {0u, 1u, 3u, 255u, 256u, 300u}) {
    SCOPED_TRACE(len);
    std::string text = Letters(len);
    if (len != 0) text[0] = '\xE8'; // high bytes pass unchanged
    // The length every conversion below must keep, e.g. 300 gives 255 and 3 gives 3.
    const size_t kept = std::min<size_t>(len, 255);

    // 257 bytes are a length byte, up to 255 characters and one guard at index 256.
    std::vector<unsigned char> p(257, kGuard);
    EXPECT_EQ(STRCToPascal(p.data(), text.c_str()), static_cast<int32_t>(kept));
    EXPECT_EQ(p[0], kept);
    EXPECT_EQ(Bytes(p.data() + 1, kept), text.substr(0, kept));
    EXPECT_EQ(p[256], kGuard); // never a 257th byte

    // Room for 255 characters, the NUL and the guard at kept + 1 checked below.
    std::vector<char> c(258, kGuard);
    EXPECT_EQ(STRPascalToC(c.data(), p.data()), static_cast<int32_t>(kept));
    EXPECT_EQ(std::string(c.data()), text.substr(0, kept));
    EXPECT_EQ(c[kept + 1], kGuard);

    std::vector<unsigned char> copy(257, kGuard);
    // The copy returns its destination and takes the length byte plus kept characters; the byte
    // after them keeps its guard.
    EXPECT_EQ(STRCopyPascal(copy.data(), p.data()), copy.data());
    EXPECT_EQ(Bytes(copy.data(), kept + 1), Bytes(p.data(), kept + 1));
    EXPECT_EQ(copy[kept + 1], kGuard);
  }
}

TEST(PascalString, InPlaceConversionsStayInsideTheString) {
  // Each buffer is exactly the string's size, so any write past it is caught.
  std::vector<char> abc = {'a', 'b', 'c', '\0'};
  // In place, the characters move up one byte over the NUL and the length byte takes the first
  // position: "abc\0" becomes 3 followed by "abc".
  unsigned char *p = STRCToPascalInPlace(abc.data());
  EXPECT_EQ(p, reinterpret_cast<unsigned char *>(abc.data()));
  EXPECT_EQ(Bytes(abc.data(), 4), "\x03"
                                  "abc");
  // The reverse moves the characters back down and writes the NUL where the last character was,
  // returning the same buffer as char.
  EXPECT_EQ(STRPascalToCInPlace(p), abc.data());
  EXPECT_EQ(Bytes(abc.data(), 4), std::string("abc\0", 4));

  // The 'x' past the NUL must survive both directions: an empty string becomes a zero length byte
  // and nothing else is written.
  std::vector<char> empty = {'\0', 'x'};
  STRCToPascalInPlace(empty.data());
  EXPECT_EQ(Bytes(empty.data(), 2), std::string("\0x", 2));
  STRPascalToCInPlace(reinterpret_cast<unsigned char *>(empty.data()));
  EXPECT_EQ(Bytes(empty.data(), 2), std::string("\0x", 2));

  // A text too long for a length byte keeps its first 255 characters rather
  // than a length of 300 % 256 = 44 over all 300.
  const std::string text = Letters(300);
  std::vector<char> longText(text.begin(), text.end());
  longText.push_back('\0');
  // Only the first 256 bytes change, a length of 255 and the first 255 characters; the original
  // bytes from index 256 stay in place.
  STRCToPascalInPlace(longText.data());
  EXPECT_EQ(static_cast<unsigned char>(longText[0]), 255);
  EXPECT_EQ(Bytes(longText.data() + 1, 255), text.substr(0, 255));
  // Indexes 256 to 299 still hold the source's characters 256 to 299, followed by its NUL: 45
  // bytes in all.
  EXPECT_EQ(Bytes(longText.data() + 256, 45), text.substr(256) + '\0');
}

TEST(FourCC, ShownAsText) {
  struct Case {
    uint32_t code;
    uint32_t flags;
    const char *want; // the characters written
    int32_t count;
  };
  // The most significant byte is written first, as the 'SYST' row shows. Without STR_FOURCC_BLANKS
  // a zero byte ends the text, and a leading zero gives an empty text; with it, zero bytes become
  // spaces. STR_FOURCC_DOTS writes '.' for bytes the table marks and takes precedence over blanks
  // for zero bytes.
  const Case cases[] = {
      {0x53595354, 0, "SYST", 4}, // 'SYST'
      {0x61620064, STR_FOURCC_BLANKS, "ab d", 4},
      {0x61620064, 0, "ab", 2}, // a zero byte ends the text
      {0x00626364, 0, "", 0},
      {0x61620064, STR_FOURCC_DOTS, "ab.d", 4},
      {0x61620064, STR_FOURCC_DOTS | STR_FOURCC_BLANKS, "ab.d", 4},
      {0x0A414243, STR_FOURCC_DOTS, ".ABC", 4},
      {0x0A414243, 0, "\nABC", 4}, // written as it is without dots
      {0xE8D67F20, STR_FOURCC_DOTS, "\xE8.. ", 4},
      {0, STR_FOURCC_BLANKS, "    ", 4},
  };
  for (const Case &c : cases) {
    // Each row runs twice: by default a NUL follows the count characters, while with
    // STR_FOURCC_NO_NUL the byte there keeps its guard.
    for (uint32_t noNul : {0u, uint32_t{STR_FOURCC_NO_NUL}}) {
      char buffer[8];
      std::memset(buffer, kGuard, sizeof buffer);
      EXPECT_EQ(STRFourCCToText(c.code, buffer, c.flags | noNul), c.count) << std::hex << c.code;
      EXPECT_EQ(Bytes(buffer, c.count), c.want) << std::hex << c.code;
      EXPECT_EQ(buffer[c.count], noNul ? kGuard : '\0') << std::hex << c.code;
      // The byte after that is never written in either mode, so at most count + 1 bytes change.
      EXPECT_EQ(buffer[c.count + 1], kGuard);
    }
  }
}

TEST(FourCC, ReadFromText) {
  struct Case {
    std::vector<char> text; // exactly the bytes there are, so over-reading is caught
    int32_t length;
    uint32_t flags;
    uint32_t want;
  };
  // A positive length takes that many bytes as they are, zero reads up to the NUL, and -1 reads a
  // leading length byte first; "sdb_x" and the length-6 text show that only the first four
  // characters count. Bytes beyond the text are zero, or spaces with STR_FOURCC_BLANKS, e.g. "ab"
  // with blanks gives 0x61622020.
  const Case cases[] = {
      {{'a', 'b'}, 2, STR_FOURCC_BLANKS, 0x61622020},
      {{'a', 'b', '\0'}, -2, 0, 0x61620000},
      {{'a', 'b', '\0'}, 0, STR_FOURCC_BLANKS, 0x61622020},
      {{'s', 'd', 'b', '_', 'x', '\0'}, 0, 0, 0x7364625F},
      {{'a', 'b', 'c', 'd', 'e'}, 3, 0, 0x61626300},
      {{'a', '\0', 'c', 'd'}, 4, 0, 0x61006364}, // a count takes the bytes as they are
      {{'\x02', 'x', 'y'}, -1, STR_FOURCC_BLANKS, 0x78792020},
      {{'\x06', 'x', 'y', 'z', 'w', 'v', 'u'}, -1, 0, 0x78797A77},
      {{'a', 'b'}, -5, STR_FOURCC_BLANKS, 0x20202020},
      {{'\xE8', '\0'}, -2, 0, 0xE8000000},
  };
  for (const Case &c : cases) {
    // A fresh vector of exactly the row's bytes, so any read past them leaves its heap block.
    std::vector<char> text = c.text; // a heap copy of exactly its size
    EXPECT_EQ(STRTextToFourCC(text.data(), c.length, c.flags), c.want) << std::hex << c.want;
  }
  // A null text with STR_FOURCC_BLANKS reads as four spaces.
  EXPECT_EQ(STRTextToFourCC(nullptr, 4, STR_FOURCC_BLANKS), 0x20202020u);
}

// One row of the field-fitting table; n is the field size, and a negative n stands for a field
// just big enough for the source and its NUL.
struct FitCase {
  const char *name;
  std::string source;
  int32_t n;
  uint32_t options;
  std::string want; // the bytes the field must hold from its start
  int32_t result;
};

// Lets gtest print a row by its name rather than dumping its bytes.
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class FitString : public ::testing::TestWithParam<FitCase> {};

// Into a separate field and into the source itself: the same bytes, and
// nothing written past them or past the field.
TEST_P(FitString, FitsTheField) {
  const FitCase &fc = GetParam();
  // The field's byte size: n as given, or for a negative n the source length plus its NUL, e.g.
  // "abc" with -1 gives 4.
  const size_t field = fc.n >= 0 ? static_cast<size_t>(fc.n) : fc.source.size() + 1;

  std::vector<char> dest(field + 4, kGuard);
  EXPECT_EQ(STRFitString(dest.data(), fc.source.c_str(), fc.n, fc.options), fc.result);
  EXPECT_EQ(Bytes(dest.data(), fc.want.size()), fc.want);
  // Every byte past want must still be a guard, so the routine writes exactly want.size() bytes:
  // ShortCopyLeavesTheRest writes "abc\0" and leaves the remaining two field bytes as they were.
  for (size_t i = fc.want.size(); i < dest.size(); ++i)
    EXPECT_EQ(dest[i], kGuard) << "byte " << i;

  // The in-place buffer must hold the whole source even when the field is smaller, e.g. "abcdefgh"
  // into a field of 6 needs 9 bytes.
  std::vector<char> same(std::max(field, fc.source.size() + 1) + 4, kGuard);
  std::memcpy(same.data(), fc.source.c_str(), fc.source.size() + 1);
  EXPECT_EQ(STRFitString(same.data(), same.data(), fc.n, fc.options), fc.result);
  EXPECT_EQ(Bytes(same.data(), fc.want.size()), fc.want);
  // Only the final guard is checked in place, since the bytes between want and the end may still
  // hold the source's tail.
  EXPECT_EQ(same.back(), kGuard);
}

using std::string_literals::operator""s;

// Each row's result is the returned count. In CutAtEnd a 6-byte field keeps 5 bytes before its
// NUL, four characters and a dot, and returns 6. PadBlanksWithoutNul fills all 6 bytes with "abc"
// and three spaces and writes no terminator, while NoRoomForTheNul shows that a source as long as
// the field is cut by one to leave room for the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, FitString,
    ::testing::Values(FitCase{"CutAtEnd", "abcdefgh", 6, STR_FIT_CUT_END, "abcd.\0"s, 6},
                      FitCase{"CutInMiddle", "abcdefgh", 6, STR_FIT_CUT_MIDDLE, "ab.cd\0"s, 6},
                      FitCase{"CutInMiddleOdd", "abcdefgh", 7, STR_FIT_CUT_MIDDLE, "abc.de\0"s, 7},
                      FitCase{"EndCutWinsOverMiddle", "abcdefgh", 6, STR_FIT_CUT_END | STR_FIT_CUT_MIDDLE, "abcd.\0"s,
                              6},
                      FitCase{"PlainCut", "abcdefgh", 6, 0, "abcde\0"s, 6},
                      FitCase{"NoRoomForTheNul", "abcdef", 6, STR_FIT_PAD_BLANKS, "abcde\0"s, 6},
                      FitCase{"TwoByteCuts", "abcdefgh", 2, STR_FIT_CUT_MIDDLE, ".\0"s, 2},
                      FitCase{"ThreeByteMiddleCut", "abcdefgh", 3, STR_FIT_CUT_MIDDLE, "a.\0"s, 3},
                      FitCase{"JustFits", "abcde", 6, 0, "abcde\0"s, 5},
                      FitCase{"ShortCopyLeavesTheRest", "abc", 6, 0, "abc\0"s, 3},
                      FitCase{"PadBlanksWithoutNul", "abc", 6, STR_FIT_PAD_BLANKS, "abc   ", 6},
                      FitCase{"PadNuls", "abc", 6, STR_FIT_PAD_NULS, "abc\0\0\0"s, 6},
                      FitCase{"NulPadWins", "abc", 6, STR_FIT_PAD_NULS | STR_FIT_PAD_BLANKS, "abc\0\0\0"s, 6},
                      FitCase{"SourceSized", "abc", -1, STR_FIT_UPPER, "ABC\0"s, 3},
                      FitCase{"FieldOfZero", "abc", 0, STR_FIT_PAD_BLANKS, "", 0},
                      FitCase{"FieldOfOne", "abc", 1, STR_FIT_CUT_END, "\0"s, 0},
                      FitCase{"Lower", "hELLO wORLD", 12, STR_FIT_LOWER, "hello world\0"s, 11},
                      FitCase{"Upper", "hELLO wORLD", 12, STR_FIT_UPPER, "HELLO WORLD\0"s, 11},
                      FitCase{"Capitalize", "hELLO wORLD", 12, STR_FIT_CAPITALIZE, "Hello world\0"s, 11},
                      FitCase{"SwapCase", "hELLO wORLD", 12, STR_FIT_SWAP_CASE, "Hello World\0"s, 11},
                      FitCase{"FirstCaseOptionWins", "hELLO", 6, STR_FIT_UPPER | STR_FIT_LOWER, "hello\0"s, 5},
                      FitCase{"CaseOverPadding", "ab", 5, STR_FIT_PAD_BLANKS | STR_FIT_UPPER, "AB   ", 5},
                      // The system's case mapping, not the toolkit's tables: under the C
                      // locale a high byte keeps its case.
                      FitCase{"CaseLeavesHighBytesToTheLocale",
                              "\xE8"
                              "a",
                              3, STR_FIT_UPPER,
                              "\xE8"
                              "A\0"s,
                              2},
                      FitCase{"CaseOverCut", "hELLO wORLD", 6, STR_FIT_CUT_END | STR_FIT_CAPITALIZE, "Hell.\0"s, 6}),
    [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

// A null destination returns 0 without writing; a null source with blank padding fills all 4 field
// bytes with spaces and no NUL, returning 4.
TEST(STRFitString, NullArguments) {
  char field[4] = "###";
  EXPECT_EQ(STRFitString(nullptr, "abc", 4, STR_FIT_PAD_BLANKS), 0);
  EXPECT_EQ(STRFitString(field, nullptr, 4, STR_FIT_PAD_BLANKS), 4);
  EXPECT_EQ(Bytes(field, 4), "    ");
}

} // namespace
