/*
 * Tests the byte tables that turn high bytes between the Windows and Mac character sets, the
 * character-class and case tests, and TXTConvert's line-end conversion. WinUnicode and MacUnicode
 * give each high byte a code point, and Rows parses the expected tables from text. CheckTable
 * walks all 256 bytes of a table against those rows. The remaining tests check one-way rows, which
 * rows pair different characters, the text length conventions, and the fact that measuring,
 * copying and in-place conversion give the same bytes.
 */
#include "toolkit/foundation/chartables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/local_memory.h"

namespace {

// Unicode of the high half of the two public character sets (0 where
// Windows-1252 leaves a byte undefined), to check every row of the tables
// against the character it stands for.
uint32_t WinUnicode(int b) {
  // k80 covers only 0x80..0x9F, 32 entries; from 0xA0 up the byte is its own code point, so 0xE9
  // returns 0xE9 without a lookup.
  static const uint32_t k80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // Callers must pass 0x80..0xFF; a byte below 0x80 would index before k80.
  return b >= 0xA0 ? static_cast<uint32_t>(b) : k80[b - 0x80];
}

uint32_t MacUnicode(int b) {
  static const uint32_t k80[128] = {
      0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
      0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
      0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
      0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
      0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
      0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
      0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
      0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
      0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
      0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
  // Only 0x80..0xFF are valid: b - 0x80 indexes the 128 entries, so 0x8E reads k80[0x0E].
  return k80[b - 0x80];
}

// The rows of each table, written "from>to" in hexadecimal, as text that
// peers and stored records hold was turned with; every other high byte turns
// into 0xFE.
struct Row {
  int from, to;
};
std::vector<Row> Rows(const char *text) {
  std::vector<Row> rows;
  // Each row is the five characters "XX>YY". A following space advances six, and the last row
  // advances five onto the terminator. For "80>DB 85>C9", p moves 0 to 6 and then to 11, which is
  // the NUL.
  for (const char *p = text; *p != '\0'; p += p[5] == ' ' ? 6 : 5)
    rows.push_back({std::stoi(std::string(p, 2), nullptr, 16), std::stoi(std::string(p + 3, 2), nullptr, 16)});
  return rows;
}
const std::vector<Row> kWinToMac =
    Rows("80>DB 85>C9 91>D5 92>D4 93>D3 94>D2 A4>A5 AB>C7 B0>BC BB>C8 C0>CB C1>E7 C4>80 C5>81 C7>82 C8>E9 "
         "C9>83 CC>ED CD>EA D1>84 D2>F1 D3>EE D9>F4 DA>F2 DC>86 E0>88 E1>87 E2>89 E3>8B E4>8A E5>8C E7>8D "
         "E8>8F E9>8E EA>90 EB>91 EC>93 ED>92 EE>94 EF>95 F1>96 F2>98 F3>97 F4>99 F5>9B F6>9A F9>9D FA>9C "
         "FB>9E FC>9F");
const std::vector<Row> kMacToWin =
    Rows("80>C4 81>C5 82>C7 83>C9 84>D1 85>D6 86>DC 87>E1 88>E0 89>E2 8A>E4 8B>E3 8C>E5 8D>E7 8E>E9 8F>E8 "
         "90>EA 91>EB 92>ED 93>EC 94>EE 95>EF 96>F1 97>F3 98>F2 99>F4 9A>F6 9B>F5 9C>FA 9D>F9 9E>FB 9F>FC "
         "A5>A4 BC>B0 C7>AB C8>BB C9>85 D2>94 D3>93 D4>92 D5>91 DB>80 E9>C8");

// One table over all 256 bytes: low bytes stay, listed high bytes take
// their row, the rest become 0xFE.
void CheckTable(const char *name, uint8_t (*turn)(uint8_t), const std::vector<Row> &rows) {
  // A byte given twice keeps only its last row, so the map ends up smaller than rows; the size
  // check that follows catches this.
  std::map<int, int> listed;
  for (const Row &r : rows)
    listed[r.from] = r.to;
  ASSERT_EQ(listed.size(), rows.size()) << name << ": a byte listed twice";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(::testing::Message() << name << " 0x" << std::hex << b);
    // A byte below 0x80 must come back unchanged, a listed high byte must give its row, and any
    // other byte must give CS_UNMAPPED.
    const int expected = b < 0x80 ? b : listed.count(b) ? listed[b] : CS_UNMAPPED;
    EXPECT_EQ(turn(static_cast<uint8_t>(b)), expected);
  }
}

TEST(CharTables, EachTableHoldsExactlyItsRows) {
  ASSERT_EQ(kWinToMac.size(), 50u);
  ASSERT_EQ(kMacToWin.size(), 43u);
  CheckTable("win", CSWinToMacChar, kWinToMac);
  CheckTable("mac", CSMacToWinChar, kMacToWin);
  EXPECT_EQ(CSWinToMacChar(0xE9), 0x8E);
  EXPECT_EQ(CSWinToMacChar(0xD6), 0xFE); // Mac 85 comes to D6, D6 does not go back
  EXPECT_EQ(CSMacToWinChar(0x41), 0x41);
}

// The tables are not inverses: a few rows lead one way only.
TEST(CharTables, RowsComeHomeSaveTheOneWayOnes) {
  // These Windows bytes go to Mac bytes that kMacToWin does not list. For example, C0 goes to CB,
  // and CB has no row back, so the round trip gives CS_UNMAPPED.
  const std::set<int> winOneWay = {0xC0, 0xC1, 0xCC, 0xCD, 0xD2, 0xD3, 0xD9, 0xDA};
  for (const Row &r : kWinToMac) {
    SCOPED_TRACE(r.from);
    EXPECT_EQ(CSMacToWinChar(static_cast<uint8_t>(r.to)), winOneWay.count(r.from) ? CS_UNMAPPED : r.from);
  }
  for (const Row &r : kMacToWin) {
    SCOPED_TRACE(r.from);
    // Only Mac 0x85 fails to come home: it goes to D6, and kWinToMac has no D6 row.
    EXPECT_EQ(CSWinToMacChar(static_cast<uint8_t>(r.to)), r.from == 0x85 ? CS_UNMAPPED : r.from);
  }
  // Windows C8 and Mac E9 pair both ways.
  EXPECT_EQ(CSWinToMacChar(0xC8), 0xE9);
  EXPECT_EQ(CSMacToWinChar(0xE9), 0xC8);
  // A word with a capital A grave turned to Mac and back loses it.
  char text[] = "\xC0 la";
  // Length -2 means NUL-terminated text. CSWinToMac returns its text, so the two calls chain: C0
  // becomes CB, and CB, being unlisted, becomes 0xFE.
  CSMacToWin(CSWinToMac(text, -2), -2);
  EXPECT_STREQ(text, "\xFE la");
}

TEST(CharTables, EveryRowPairsTheSameCharacterSaveTheKnownOnes) {
  // Rows that pair different characters on purpose: the curly quotes
  // crosswise, the currency sign with the bullet, the degree sign with the
  // masculine ordinal.
  const std::set<std::pair<int, int>> odd = {{0x91, 0xD5}, {0x92, 0xD4}, {0x93, 0xD3},
                                             {0x94, 0xD2}, {0xA4, 0xA5}, {0xB0, 0xBC}};
  // For each high byte that a table maps, the two code points must match unless the pair is one of
  // the odd ones. For 0xE9 going to 0x8E, WinUnicode gives 0xE9 and MacUnicode reads k80[0x0E],
  // which is 0x00E9, so they are equal.
  for (int b = 0x80; b < 256; ++b) {
    const auto c = static_cast<uint8_t>(b);
    SCOPED_TRACE(b);
    if (int mac = CSWinToMacChar(c); mac != CS_UNMAPPED) {
      EXPECT_EQ(WinUnicode(b) == MacUnicode(mac), !odd.count({b, mac}));
    }
    if (int win = CSMacToWinChar(c); win != CS_UNMAPPED) {
      // The odd pairs are stored as {Windows, Mac}, so the reverse check swaps them into that
      // order.
      EXPECT_EQ(MacUnicode(b) == WinUnicode(win), !odd.count({win, b}));
    }
  }
}

TEST(CharTables, TextsTurnBothWays) {
  // The literal is split after \xE9 so that the hex escape does not swallow the 'e' that follows.
  // The rows used are E8>8F, FB>9E, E9>8E, 80>DB and B0>BC, and each of them comes back the other
  // way.
  char text[] = "Cr\xE8me br\xFBl\xE9"
                "e \x80 10\xB0";
  const char mac[] = "Cr\x8Fme br\x9El\x8E"
                     "e \xDB 10\xBC";
  EXPECT_EQ(CSWinToMac(text, -2), text);
  EXPECT_STREQ(text, mac);
  // An explicit count equal to strlen converts the same bytes that -2 would.
  CSMacToWin(text, static_cast<int32_t>(std::strlen(text)));
  EXPECT_STREQ(text, "Cr\xE8me br\xFBl\xE9"
                     "e \x80 10\xB0");
}

TEST(CharTables, TextLengthConventions) {
  // A Pascal string's length byte is not a character: 0x85 would turn into 0xC9.
  std::string pascal(1 + 0x85, 'a');
  pascal[0] = '\x85';
  pascal[1] = '\xE9';
  CSWinToMac(pascal.data(), -1);
  EXPECT_EQ(pascal[0], '\x85');
  EXPECT_EQ(pascal[1], '\x8E');
  EXPECT_EQ(pascal.back(), 'a');

  char counted[] = "\xE9\xE9\xE9";
  // A positive count converts only that many bytes, so the third 0xE9 stays as it is.
  CSWinToMac(counted, 2);
  EXPECT_STREQ(counted, "\x8E\x8E\xE9");

  char terminated[] = "\xE9\0\xE9";
  // Under -2 conversion stops at the first NUL, and the byte after it is left alone.
  CSWinToMac(terminated, -2);
  EXPECT_EQ(std::memcmp(terminated, "\x8E\0\xE9", 3), 0);

  char refused[] = "\xE9";
  // -3 is no length convention, so the text is untouched; a null text comes back as null.
  CSWinToMac(refused, -3);
  EXPECT_STREQ(refused, "\xE9");
  EXPECT_EQ(CSWinToMac(nullptr, 4), nullptr);
}

TEST(CharClass, EachTestAnswersUnderItsMask) {
  struct Test {
    const char *name;
    int32_t (*fn)(int32_t);
    uint16_t mask;
  };
  // Each mask is the OR of the row bits its test accepts: 1 control, 2 and 4 space, 8 punctuation,
  // 16 digit, 32 hex digit, 64 lower, 128 upper. Graph is 216, without bit 4, so 0x20 (bits 4) is
  // printable but not graphic.
  const Test tests[] = {
      {"Alnum", CSIsAlnum, 208}, {"Alpha", CSIsAlpha, 192}, {"Control", CSIsControl, 1}, {"Digit", CSIsDigit, 16},
      {"Graph", CSIsGraph, 216}, {"Lower", CSIsLower, 64},  {"Print", CSIsPrint, 220},   {"Punct", CSIsPunct, 8},
      {"Space", CSIsSpace, 6},   {"Upper", CSIsUpper, 128}, {"XDigit", CSIsXDigit, 32},
  };
  struct Row {
    int c;
    uint16_t bits;
  };
  // High bytes have classes of their own: 0x80, 0xC0 and 0xDC are upper, 0xC8 and 0xE0 are lower,
  // and 0xC3, 0xD6 and 0xFF carry only the control bit.
  const Row rows[] = {
      {0x00, 1},   {0x08, 1},  {0x09, 3},   {0x0A, 3},  {0x0D, 3},  {0x0E, 1},   {0x1F, 1},   {0x20, 4},   {0x21, 8},
      {0x2F, 8},   {0x30, 48}, {0x39, 48},  {0x3A, 8},  {0x40, 8},  {0x41, 160}, {0x46, 160}, {0x47, 128}, {0x5A, 128},
      {0x5B, 8},   {0x60, 8},  {0x61, 96},  {0x66, 96}, {0x67, 64}, {0x7A, 64},  {0x7B, 8},   {0x7E, 8},   {0x7F, 1},
      {0x80, 128}, {0x81, 1},  {0x85, 128}, {0x91, 8},  {0x94, 8},  {0x95, 1},   {0xA0, 1},   {0xA4, 8},   {0xAB, 8},
      {0xB0, 8},   {0xBB, 8},  {0xC0, 128}, {0xC3, 1},  {0xC8, 64}, {0xD6, 1},   {0xDC, 128}, {0xDF, 1},   {0xE0, 64},
      {0xE6, 1},   {0xEF, 64}, {0xF0, 1},   {0xF6, 64}, {0xF7, 1},  {0xFC, 64},  {0xFF, 1},
  };
  for (const Row &row : rows) {
    for (const Test &t : tests) {
      // The test must answer true exactly when some bit of the row lies under its mask.
      const bool want = (row.bits & t.mask) != 0;
      EXPECT_EQ(t.fn(row.c) != 0, want) << t.name << " of 0x" << std::hex << row.c;
      // A high byte held in a signed char answers the same.
      EXPECT_EQ(t.fn(static_cast<char>(row.c)) != 0, want) << t.name << " of char 0x" << std::hex << row.c;
    }
  }
}

TEST(CharCase, MapsListedLettersAndLeavesTheRest) {
  struct Row {
    int32_t c, lower, upper;
  };
  // Some high letters map one way only: 0xE3 uppers to 0xC3 while 0xC3 lowers to itself, and 0xD6
  // lowers to 0xF6 while 0xF6 uppers to itself. Negative values stay unchanged, and 0x141 maps as
  // its low byte 0x41.
  const Row rows[] = {
      {'A', 'a', 'A'},    {'Z', 'z', 'Z'},    {'a', 'a', 'A'},     {'z', 'z', 'Z'},    {'@', '@', '@'},
      {'[', '[', '['},    {'`', '`', '`'},    {'{', '{', '{'},     {0xC0, 0xE0, 0xC0}, {0xE0, 0xE0, 0xC0},
      {0xC3, 0xC3, 0xC3}, {0xE3, 0xE3, 0xC3}, {0xC8, 0xE8, 0xC8},  {0xD6, 0xF6, 0xD6}, {0xF6, 0xF6, 0xF6},
      {0xDC, 0xFC, 0xDC}, {0xFC, 0xFC, 0xDC}, {0xE6, 0xE6, 0xE6},  {0xDF, 0xDF, 0xDF}, {0xFF, 0xFF, 0xFF},
      {-1, -1, -1},       {-24, -24, -24},    {0x141, 0x61, 0x41},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(CSToLower(row.c), row.lower) << std::hex << row.c;
    EXPECT_EQ(CSToUpper(row.c), row.upper) << std::hex << row.c;
  }
}

struct LineCase {
  const char *name;
  std::string in;
  uint32_t flags;
  std::string out;
};

// gtest prints the case name in failure messages rather than dumping the structure's bytes.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class LineEnds : public ::testing::TestWithParam<LineCase> {};

// Measuring, converting into another buffer and converting in place all give
// the same bytes, and none is written past the measured length.
TEST_P(LineEnds, MeasureConvertAndInPlaceAgree) {
  const LineCase &lc = GetParam();
  const auto n = static_cast<int32_t>(lc.in.size());
  const auto want = static_cast<ErrorCode>(lc.out.size());
  const std::string inCopy = lc.in;
  // With no destination the call only measures and returns the output length, as an ErrorCode.
  EXPECT_EQ(TXTConvert(nullptr, lc.in.data(), n, lc.flags), want);

  // The eight '#' bytes past the output show any write beyond the measured length.
  std::vector<char> dest(lc.out.size() + 8, '#');
  EXPECT_EQ(TXTConvert(dest.data(), lc.in.data(), n, lc.flags), want);
  EXPECT_EQ(std::string(dest.data(), lc.out.size()), lc.out);
  EXPECT_EQ(std::string(dest.data() + lc.out.size(), 8), std::string(8, '#'));
  EXPECT_EQ(lc.in, inCopy);

  // The output can be longer than the input (LF to CRLF), so the in-place buffer is sized for the
  // larger of the two, and its final '#' must survive.
  std::vector<char> place(std::max(lc.in.size(), lc.out.size()) + 8, '#');
  std::copy(lc.in.begin(), lc.in.end(), place.begin());
  EXPECT_EQ(TXTConvert(place.data(), place.data(), n, lc.flags), want);
  EXPECT_EQ(std::string(place.data(), lc.out.size()), lc.out);
  EXPECT_EQ(place.back(), '#');
}

// Short names keep the case table readable.
const uint32_t LF = TXT_FROM_LF, CR = TXT_FROM_CR, CRLF = TXT_FROM_CRLF;
const uint32_t ToLF = TXT_TO_LF, ToCR = TXT_TO_CR, ToCRLF = TXT_TO_CRLF;

// From CR or CRLF to another convention, the charset is also turned: CR to CRLF goes Mac to
// Windows, and CRLF to CR goes Windows to Mac, where the unlisted D7 becomes FE. Conversions with
// LF on either side keep the bytes, as TXT_KEEP_CHARSET does. Line-end bytes that do not belong to
// the source convention are dropped. With both CR and CRLF as sources, CR applies; with both LF
// and CR as targets, LF applies.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEnds,
    ::testing::Values(LineCase{"LfToCrlf", "a\nb", LF | ToCRLF, "a\r\nb"},
                      LineCase{"LfToCr", "a\nb", LF | ToCR, "a\rb"},
                      LineCase{"LfSourceDropsCr", "a\rb\nc\n", LF | ToCRLF, "ab\r\nc\r\n"},
                      LineCase{"CrToLfDropsLf", "a\rb\nc", CR | ToLF, "a\nbc"},
                      LineCase{"CrlfToLfDropsLoneCr", "a\r\nb\rc", CRLF | ToLF, "a\nbc"},
                      LineCase{"CrlfToCrDropsLoneLf", "a\n\r\nb\r", CRLF | ToCR, "a\rb"},
                      LineCase{"CrToCrlfTurnsMacToWin", "\x8E\r\x80", CR | ToCRLF, "\xE9\r\n\xC4"},
                      LineCase{"CrToCrlfKeepingCharset", "\x8E\r", CR | ToCRLF | TXT_KEEP_CHARSET, "\x8E\r\n"},
                      LineCase{"CrlfToCrTurnsWinToMac", "\xE9\r\n\xD7", CRLF | ToCR, "\x8E\r\xFE"},
                      LineCase{"LfConversionsKeepCharset", "\x8E\n\xE9", LF | ToCRLF, "\x8E\r\n\xE9"},
                      LineCase{"CrlfToLfKeepsCharset", "\xE9\r\n", CRLF | ToLF, "\xE9\n"},
                      LineCase{"SameConventionWithNul", std::string("a\r\nb\xE9"), CRLF | ToCRLF | TXT_APPEND_NUL,
                               std::string("a\r\nb\xE9\0", 6)},
                      LineCase{"SameConventionKeepsCharset", "\x8E\r", CR | ToCR, "\x8E\r"},
                      LineCase{"NulAfterConvertedText", "a\nb", LF | ToCR | TXT_APPEND_NUL, std::string("a\rb\0", 4)},
                      LineCase{"EmptyTextWithNul", "", LF | ToCRLF | TXT_APPEND_NUL, std::string(1, '\0')},
                      LineCase{"FirstSourceWins", "a\rb\r\n", (CR | CRLF) | ToLF, "a\nb\n"},
                      LineCase{"FirstTargetWins", "a\r\n\xE9", CRLF | (ToLF | ToCR), "a\n\xE9"}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST(TXTConvert, FlagsWithoutBothConventionsDoNothing) {
  // Any flag set missing a source or a target returns 0 and writes nothing; the unnamed bits 0x08
  // and 0x800 count as neither.
  const uint32_t flags[] = {0, LF, ToCRLF, LF | TXT_APPEND_NUL, 0x08 | ToLF, CR | 0x800};
  for (uint32_t f : flags) {
    char dest[] = "####";
    EXPECT_EQ(TXTConvert(dest, "a\nb", 3, f), 0) << std::hex << f;
    EXPECT_STREQ(dest, "####");
  }
}

TEST(TXTConvert, LengthConventionsAndBadLengths) {
  char dest[16] = {};
  // Under -2 the text ends at its NUL: "a\nb" becomes the four bytes "a\r\nb", plus the appended
  // NUL, for 5.
  EXPECT_EQ(TXTConvert(dest, "a\nb\0zz", -2, LF | ToCRLF | TXT_APPEND_NUL), 5);
  EXPECT_STREQ(dest, "a\r\nb");

  // A Pascal string's characters, given back without a length byte.
  char pascal[8] = "\x03"
                   "a\nb";
  // Under -1 the length byte 3 sets the count, and the output starts at the buffer's first byte
  // with no length byte.
  EXPECT_EQ(TXTConvert(pascal, pascal, -1, LF | ToCRLF), 4);
  EXPECT_EQ(std::memcmp(pascal, "a\r\nb", 4), 0);

  // -3 is refused, and so is a null source with a positive length.
  EXPECT_EQ(TXTConvert(dest, "abc", -3, LF | ToCR), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(TXTConvert(nullptr, nullptr, 3, LF | ToCR), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(TXTConvert, RefusedWorkBlockLeavesTheTextAlone) {
  char text[16] = "a\nb\nc";
  // With allocation failing, in-place conversion returns NV3_ERR_GEN_NO_MEMORY and must leave the
  // text exactly as it was.
  PLFailAllocation(1);
  EXPECT_EQ(TXTConvert(text, text, 5, LF | ToCRLF), NV3_ERR_GEN_NO_MEMORY);
  PLFailAllocation(0);
  EXPECT_STREQ(text, "a\nb\nc");
}

} // namespace
