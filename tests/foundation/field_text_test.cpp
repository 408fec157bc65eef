/*
 * Tests the conversion of typed field bytes to text under a format word, and of typed text back
 * into fields, along with plain text, placeholder masks and whole lines of fields. Int, Decimal
 * and LE build the field bytes that the cases start from or expect. Show and RunEntry put a guard
 * byte after the width, so any write past the width makes a test fail. Case tables run through
 * RunShow and RunEntry, and each row is traced by its name. The fixture resets the format
 * settings, the check package's syntax checks and the clock before each test, and it clears the
 * date hook and the clock afterwards.
 */
#include "toolkit/foundation/checks.h"
#include "toolkit/foundation/field_text.h"

#include "platform/local_time.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr ErrorCode kBad = NV3_ERR_GEN_BAD_ARGUMENT;
// These are the results the tables expect when a date text cannot be read (kCheck5) and when a
// number does not fit its field or the working integer (kCheck6). The tests only compare against
// them.
constexpr ErrorCode kCheck5 = -16777221;
constexpr ErrorCode kCheck6 = -16777222;

// Words of the format: width, then the bits.
constexpr uint32_t W(uint32_t width) { return width; }
// The names follow what the cases show each bit doing. kLong gives sign letters for integers, a
// four-digit year for dates and seconds for times. kShow writes a zero value instead of blanks.
constexpr uint32_t kRight = 0x100;
constexpr uint32_t kSep = 0x400;
constexpr uint32_t kLong = 0x800;
constexpr uint32_t kSignCol = 0x1000;
constexpr uint32_t kZeroPad = 0x2000;
constexpr uint32_t kShow = 0x8000;
// The decimal count sits in bits 16 and up. When showing a field it applies only together with
// kRescale, but on entry Dec(n) alone sets the decimals stored.
constexpr uint32_t Dec(uint32_t n) { return n << 16; }
// kPcl1 and kPcl3 take their decimal counts from the PCL1 and PCL3 settings. kOwn keeps the
// decimals the text or field already has, and kRound rounds half up where the default truncates.
constexpr uint32_t kPcl1 = 1u << 28;
constexpr uint32_t kPcl3 = 1u << 26;
constexpr uint32_t kOwn = 1u << 29;
constexpr uint32_t kRescale = 1u << 30;
constexpr uint32_t kRound = 1u << 31;

// An integer field of n bytes holding the value of a decimal text.
std::string Int(const std::string &value, int32_t n) {
  // The field starts as n zero bytes, and BNFromText writes the value over them.
  std::string field(static_cast<size_t>(n), '\0');
  BNFromText(n, value.data(), static_cast<int32_t>(value.size()), field.data(), nullptr);
  return field;
}

// A decimal field of n bytes holding a decimal text at its own scale.
std::string Decimal(const std::string &value, int32_t n) {
  std::string field(static_cast<size_t>(n), '\0');
  DECFromText(n, -1, DEC_TRUNCATE, value.data(), static_cast<int32_t>(value.size()), field.data());
  return field;
}

// The low n bytes of value, lowest byte first. For example, LE(46303, 2) gives 0xDF then 0xB4,
// since 46303 is 0xB4DF.
std::string LE(uint64_t value, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(value >> (8 * i));
  return s;
}

std::string DecText(const std::string &field) {
  // This is the decimal's text form. ShownValuesReadBack compares it in addition to the value, so
  // a matching value stored at a different scale still fails.
  char text[200];
  DECToText(static_cast<int32_t>(field.size()), field.data(), text, sizeof text);
  return text;
}

// The field's text under a word, in a buffer with a guard byte after the
// width that must survive.
struct Shown {
  ErrorCode result;
  std::string text;
};
Shown Show(const std::string &field, uint16_t type, uint32_t word) {
  // The buffer holds exactly the width plus one '#'. The returned text is only the width, so a
  // type that writes nothing reads back as '#' characters.
  std::string buffer(FLDFormatWidth(word) + 1, '#');
  const ErrorCode r = FLDFieldToText(field.data(), type, static_cast<int32_t>(field.size()), buffer.data(), word);
  EXPECT_EQ(buffer.back(), '#') << "written past the width";
  buffer.pop_back();
  return Shown{r, buffer};
}

class FieldTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    FMTResetSettings();
    // CKInit must come before any entry test, because TheCheckPackagesSyntaxEntriesDecide replaces
    // the syntax entries and every test relies on the defaults.
    CKInit(); // the check package's default syntax checks judge typed numbers
    // Today is fixed, and not the date the tables show otherwise.
    PLLocalTime now{2031, 3, 0, 15, 10, 20, 30, 0};
    // The date 0xFFFF is read from this clock, which is why the date table expects 15/03/2031.
    PLSetLocalTime(&now);
  }
  void TearDown() override {
    FMTResetSettings();
    // The hook and the clock are global, so leaving RecordingHook or the fixed time installed
    // would change how later tests parse and show dates.
    FLDSetDateCheckHook(nullptr);
    PLSetLocalTime(nullptr);
  }
};

struct ShowCase {
  const char *what;
  std::string field;
  uint32_t word;
  std::string text;
  // This is the result the call returns. In the tables below it is the number of characters the
  // value takes: 6 for "-1.234  ", 0 when a zero or a blank is hidden, and the full width when
  // stars fill a value that does not fit.
  ErrorCode result;
};

void RunShow(uint16_t type, const std::vector<ShowCase> &cases) {
  for (const ShowCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Shown s = Show(c.field, type, c.word);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.result, c.result);
  }
}

TEST_F(FieldTextTest, IntegersOverTheWordBits) {
  // The default decimal comma makes '.' the group separator, as "-1.234" shows. In zero padding
  // the minus stays in front of the zeros, so "-1234" in width 8 becomes "-0001234". A sign column
  // costs one extra place, so 1234 no longer fits in width 4. The 12-byte bounds are 2^95 - 1 and
  // -2^95.
  RunShow(FLD_INTEGER,
          {
              {"separators, text first", Int("-1234", 4), W(8) | kSep | kShow, "-1.234  ", 6},
              {"sign column, digits right", Int("-1234", 4), W(8) | kSep | kShow | kRight | kSignCol, "-  1.234", 6},
              {"sign letter D", Int("5", 2), W(6) | kShow | kLong | kSignCol, "D    5", 2},
              {"sign letter A", Int("-5", 2), W(6) | kShow | kLong, "A    5", 2},
              {"sign column blank when positive", Int("5", 2), W(4) | kShow | kSignCol, "   5", 2},
              {"zero hidden", Int("0", 4), W(5), "     ", 0},
              {"zero hidden, zero pad", Int("0", 4), W(5) | kZeroPad, "00000", 0},
              {"zero shown", Int("0", 4), W(5) | kShow, "0    ", 1},
              {"right aligned", Int("42", 2), W(5) | kRight, "   42", 2},
              {"zero pad keeps the minus in front", Int("-1234", 4), W(8) | kRight | kZeroPad, "-0001234", 5},
              {"zero pad with sign column", Int("-1234", 4), W(8) | kZeroPad | kSignCol, "-0001234", 5},
              {"too wide", Int("123456", 4), W(4), "****", 4},
              {"exact width", Int("-123", 2), W(4), "-123", 4},
              {"sign column needs its own place", Int("1234", 4), W(4) | kSignCol, "****", 4},
              {"separators make it too wide", Int("1234", 4), W(4) | kSep, "****", 4},
              {"2-byte lowest", Int("-32768", 2), W(6), "-32768", 6},
              {"4-byte highest, grouped", Int("2147483647", 4), W(13) | kSep | kRight, "2.147.483.647", 13},
              {"8-byte lowest", Int("-9223372036854775808", 8), W(20), "-9223372036854775808", 20},
              {"12-byte highest", Int("39614081257132168796771975167", 12), W(30) | kRight,
               " 39614081257132168796771975167", 29},
              {"12-byte lowest, grouped", Int("-39614081257132168796771975168", 12), W(39) | kSep,
               "-39.614.081.257.132.168.796.771.975.168", 39},
              {"width 0", Int("1", 4), W(0), "", 0},
          });
}

TEST_F(FieldTextTest, DecimalsOverTheWordBits) {
  // This is the largest magnitude a 24-byte decimal holds; the entry test refuses one more.
  // Rescaled to 15 decimals it needs 56 + 1 + 15 = 72 columns, exactly the width given.
  const std::string widest = "24519928653854221733733552434404946937899825954937634815";
  // Rescaling rounds or truncates to the new count: 1,239 becomes 1,24 with kRound and 1,23
  // without it. A carry can add a digit, so 9,995 becomes 10,00 with a result of 5. When the
  // rounded value is zero the minus is dropped, so -0,004 shows 0,00.
  RunShow(FLD_DECIMAL,
          {
              {"own decimals", Decimal("1234,5", 8), W(8), "1234,5  ", 6},
              {"separators over the integer part", Decimal("1234567,891", 8), W(13) | kSep, "1.234.567,891", 13},
              {"separators after a minus", Decimal("-1234,5", 8), W(8) | kSep | kRight, "-1.234,5", 8},
              {"rescale rounding half up", Decimal("1,239", 8), W(6) | kRescale | Dec(2) | kRound, "1,24  ", 4},
              {"rescale truncating", Decimal("1,239", 8), W(6) | kRescale | Dec(2), "1,23  ", 4},
              {"rounding carries", Decimal("9,995", 8), W(6) | kRescale | Dec(2) | kRound | kShow, "10,00 ", 5},
              {"rescale up", Decimal("5", 8), W(6) | kRescale | Dec(3), "5,000 ", 5},
              {"rescale to none", Decimal("-7,5", 8), W(4) | kRescale | kRound, "-8  ", 2},
              {"minus dropped on a zero result", Decimal("-0,004", 8), W(6) | kRescale | Dec(2) | kShow, "0,00  ", 4},
              {"bits 16-19 alone do not rescale", Decimal("1,239", 8), W(6) | Dec(2), "1,239 ", 5},
              {"zero hidden", Decimal("0,00", 8), W(5), "     ", 0},
              {"zero shown", Decimal("0,00", 8), W(5) | kShow, "0,00 ", 4},
              {"below one", Decimal("0,05", 4), W(5) | kShow, "0,05 ", 4},
              {"too wide", Decimal("12345,67", 8), W(5), "*****", 5},
              {"zero pad keeps the minus in front", Decimal("-12,5", 8), W(8) | kRight | kZeroPad, "-00012,5", 5},
              {"widest field rescaled keeps every digit", Decimal(widest, 24), W(72) | kRescale | Dec(15),
               widest + ",000000000000000", 72},
          });
}

TEST_F(FieldTextTest, DatesOverTheWordBits) {
  const std::string day = LE(46303, 2); // 8 December 2026
  // Dates are day numbers in little-endian bytes. Day 0 shows as blanks with a result of 0, and
  // 0xFFFF shows as today by the clock. A 4-byte field holding the same number shows the same
  // date.
  RunShow(FLD_DATE, {
                        {"DDMMYY", day, W(6), "081226", 6},
                        {"separators", day, W(8) | kSep, "08/12/26", 8},
                        {"four-digit year", day, W(8) | kLong, "08122026", 8},
                        {"both", day, W(10) | kSep | kLong, "08/12/2026", 10},
                        {"right aligned", day, W(9) | kRight, "   081226", 6},
                        {"too wide", day, W(8) | kSep | kLong, "********", 8},
                        {"no date", LE(0, 2), W(8), "        ", 0},
                        {"0xFFFF is today by the clock", LE(0xFFFF, 2), W(10) | kSep | kLong, "15/03/2031", 10},
                        {"wider field", LE(46303, 4), W(6), "081226", 6},
                    });
}

TEST_F(FieldTextTest, TimesOverTheWordBits) {
  // Times are milliseconds since midnight: 12*3600 + 34*60 + 56 = 45296 seconds, times 1000. 0 is
  // midnight and still shows, while 0xFFFFFFFF means no time and is shown like a hidden zero.
  const std::string t = LE(45296000, 4); // 12:34:56
  RunShow(FLD_TIME, {
                        {"HHMM", t, W(4), "1234", 4},
                        {"separators", t, W(5) | kSep, "12:34", 5},
                        {"seconds", t, W(6) | kLong, "123456", 6},
                        {"both", t, W(8) | kSep | kLong, "12:34:56", 8},
                        {"midnight is a time", LE(0, 4), W(4), "0000", 4},
                        {"no time", LE(0xFFFFFFFF, 4), W(5) | kZeroPad, "00000", 0},
                        {"too wide", t, W(6) | kSep | kLong, "******", 6},
                    });
}

TEST_F(FieldTextTest, TextsAndFieldsWithoutText) {
  // Texts lose their leading and trailing blanks before they are placed. A text that is too wide
  // is cut to the width instead of being replaced by stars.
  RunShow(FLD_TEXT, {
                        {"trimmed", "  abc  ", W(5), "abc  ", 3},
                        {"right aligned", "abc", W(5) | kRight, "  abc", 3},
                        {"cut, never stars", "abcdefgh", W(4), "abcd", 4},
                        {"zero pad", "ab", W(4) | kZeroPad, "ab00", 2},
                        {"blank", "    ", W(3), "   ", 0},
                    });
  // Raw text and binary fields have no text: nothing is written.
  RunShow(FLD_RAW, {{"raw", "abc", W(3), "###", 0}});
  // Nothing is written, so the whole buffer keeps the '#' that Show filled it with.
  RunShow(FLD_BINARY, {{"binary", Int("5", 4), W(3), "###", 0}});
  // Other types and groups show as padding.
  RunShow(4, {{"unknown type", "ab", W(3), "   ", 0}});
  // The group number in the low bits makes no difference; any group is shown as padding.
  RunShow(FLD_GROUP | 3, {{"group", Int("5", 4), W(3), "   ", 0}});
}

TEST_F(FieldTextTest, SettingsGiveSeparatorsAndPresets) {
  // The values are made before the separators change.
  const std::string big = Decimal("1234,5", 8), half = Decimal("1,5", 8), quarter = Decimal("1,25", 8);
  const std::string one = Decimal("1", 8);
  // Every later line depends on these settings: '.' as decimal point, an apostrophe between
  // thousands, '-' in dates, '.' in times, and presets 1 and 2.
  FMTSetSetting(FMT_SEL_DECP, '.');
  FMTSetSetting(FMT_SEL_SEPM, '\'');
  FMTSetSetting(FMT_SEL_SEPD, '-');
  FMTSetSetting(FMT_SEL_SEPT, '.');
  FMTSetSetting(FMT_SEL_PCL1, 1);
  FMTSetSetting(FMT_SEL_PCL3, 2);
  EXPECT_EQ(Show(big, FLD_DECIMAL, W(8) | kSep).text, "1'234.5 ");
  // With PCL3 set to 2, the value 1,5 is shown with two decimals, as 1.50.
  EXPECT_EQ(Show(half, FLD_DECIMAL, W(4) | kPcl3).text, "1.50");
  // Presets are tried from 'pcl1' down: with two set, the first wins.
  EXPECT_EQ(Show(quarter, FLD_DECIMAL, W(4) | kPcl3 | kPcl1 | kRound).text, "1.3 ");
  // A preset outside 0..15 is held to 15.
  FMTSetSetting(FMT_SEL_PCL1, 99);
  // Fifteen decimals after "1." take exactly the 17 columns of the width.
  EXPECT_EQ(Show(one, FLD_DECIMAL, W(17) | kPcl1).text, "1.000000000000000");
  EXPECT_EQ(Show(LE(46303, 2), FLD_DATE, W(8) | kSep).text, "08-12-26");
  EXPECT_EQ(Show(LE(45296000, 4), FLD_TIME, W(5) | kSep).text, "12.34");
}

TEST_F(FieldTextTest, PlainTextDropsLayoutBitsButKeepsTheCentury) {
  const std::string value = Int("-1234", 4);
  char text[8];
  // Separators, right alignment, the sign column and kShow are all ignored. The result 5 is the
  // length of "-1234", written from the left.
  EXPECT_EQ(FLDFieldToPlainText(value.data(), FLD_INTEGER, 4, text, W(8) | kSep | kRight | kSignCol | kShow), 5);
  EXPECT_EQ(std::string(text, 8), "-1234   ");
  const std::string day = LE(46303, 2);
  EXPECT_EQ(FLDFieldToPlainText(day.data(), FLD_DATE, 2, text, W(8) | kSep | kLong), 8);
  EXPECT_EQ(std::string(text, 8), "08122026");
  // Show zero is among the bits dropped.
  const std::string zero = Int("0", 4);
  EXPECT_EQ(FLDFieldToPlainText(zero.data(), FLD_INTEGER, 4, text, W(3) | kShow), 0);
  EXPECT_EQ(std::string(text, 3), "   ");
}

// --- Text into fields ---

struct EntryCase {
  const char *what;
  uint16_t type;
  std::string field; // value before
  std::string text;  // exactly the width
  uint32_t extra;    // word bits besides the width
  ErrorCode result;
  std::string after; // field after; empty: unchanged
  std::string shown; // text after; empty: unchanged
};

// The width comes from the text's own length, so every case text must be exactly the width. The
// '#' after it must still be there once the call has rewritten the text.
void RunEntry(const std::vector<EntryCase> &cases) {
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string field = c.field;
    std::string text = c.text + "#"; // guard byte
    const uint32_t word = W(static_cast<uint32_t>(c.text.size())) | c.extra;
    EXPECT_EQ(FLDTextToField(field.data(), c.type, static_cast<int32_t>(field.size()), text.data(), word), c.result);
    EXPECT_EQ(field, c.after.empty() ? c.field : c.after);
    EXPECT_EQ(text, (c.shown.empty() ? c.text : c.shown) + "#");
  }
}

TEST_F(FieldTextTest, IntegersEnteredAreMeasuredAgainstTheField) {
  // The fields start at 77 rather than at zero, so a refused entry that wrote anything would show
  // up as a change.
  const std::string n2 = Int("77", 2), n4 = Int("77", 4), n8 = Int("77", 8), n12 = Int("77", 12);
  const std::string n16 = Int("77", 16);
  // Digits are checked against the signed range of the field's size, and text that is not a number
  // is refused with the -1 the tables expect. 79228162514264337593543950336 is 2^96, one past the
  // 12-byte working integer, and 2^96 + 1 would wrap to 1 there. Both are refused even for a
  // 16-byte field. A successful entry rewrites the text as the word shows it, for example "
  // 1.234" under kSep and kRight.
  RunEntry({
      {"trimmed", FLD_INTEGER, n4, " 12 ", 0, 0, Int("12", 4), "12  "},
      {"negative bytes", FLD_INTEGER, n2, "-7", 0, 0, std::string("\xF9\xFF", 2), "-7"},
      {"normalised under the word", FLD_INTEGER, n4, "1234   ", kSep | kRight, 0, Int("1234", 4), "  1.234"},
      {"blank is zero", FLD_INTEGER, n4, "    ", 0, 0, Int("0", 4), "    "},
      {"far too long", FLD_INTEGER, n2, "99999", 0, kCheck6, "", ""},
      {"2-byte highest", FLD_INTEGER, n2, "32767", 0, 0, Int("32767", 2), "32767"},
      {"2-byte one past", FLD_INTEGER, n2, "32768", 0, kCheck6, "", ""},
      {"2-byte lowest", FLD_INTEGER, n2, "-32768", 0, 0, Int("-32768", 2), "-32768"},
      {"2-byte one below", FLD_INTEGER, n2, "-32769", 0, kCheck6, "", ""},
      {"4-byte one past", FLD_INTEGER, n4, "2147483648", 0, kCheck6, "", ""},
      {"4-byte one below", FLD_INTEGER, n4, "-2147483649", 0, kCheck6, "", ""},
      {"8-byte one past", FLD_INTEGER, n8, "9223372036854775808", 0, kCheck6, "", ""},
      {"8-byte lowest", FLD_INTEGER, n8, "-9223372036854775808", 0, 0, Int("-9223372036854775808", 8),
       "-9223372036854775808"},
      {"12-byte highest", FLD_INTEGER, n12, "39614081257132168796771975167", 0, 0,
       Int("39614081257132168796771975167", 12), "39614081257132168796771975167"},
      {"12-byte one past", FLD_INTEGER, n12, "39614081257132168796771975168", 0, kCheck6, "", ""},
      {"12-byte one below", FLD_INTEGER, n12, "-39614081257132168796771975169", 0, kCheck6, "", ""},
      // A wider field still takes no more than the 12-byte working integer,
      // and digits that would wrap it are refused, never stored wrapped.
      {"past the working integer", FLD_INTEGER, n16, "79228162514264337593543950336", 0, kCheck6, "", ""},
      {"working integer, wrapped to 1", FLD_INTEGER, n16, "79228162514264337593543950337", 0, kCheck6, "", ""},
      {"forty digits", FLD_INTEGER, n16, "1000000000000000000000000000000000000000", 0, kCheck6, "", ""},
      {"wider field sign-extended", FLD_INTEGER, n16, "-5", 0, 0, Int("-5", 16), "-5"},
      {"minus inside", FLD_INTEGER, n4, "1-2", 0, -1, "", ""},
      {"letter", FLD_INTEGER, n4, "12a", 0, -1, "", ""},
      {"group separator", FLD_INTEGER, n4, "1.234", 0, -1, "", ""},
  });
}

TEST_F(FieldTextTest, DecimalsEnteredAreMeasuredAgainstTheField) {
  // In a 2-byte decimal one byte holds the magnitude, so 255 fits and 256 does not. The decimals
  // count too: 2,56 at two decimals is 256. With rounding, 2,555 becomes 256 and is refused, while
  // 2,545 becomes 255 and fits.
  const std::string d2 = Decimal("7", 2), d8 = Decimal("7", 8), d24 = Decimal("7", 24);
  const std::string widest = "24519928653854221733733552434404946937899825954937634815";
  RunEntry({
      {"rounded half up", FLD_DECIMAL, d8, "1,239", Dec(2) | kRound, 0, Decimal("1,24", 8), "1,24 "},
      {"truncated", FLD_DECIMAL, d8, "1,239", Dec(2), 0, Decimal("1,23", 8), "1,23 "},
      {"own decimals", FLD_DECIMAL, d8, "1,5", kOwn, 0, Decimal("1,5", 8), "1,5"},
      {"more decimals than typed", FLD_DECIMAL, d8, "1,5  ", Dec(3), 0, Decimal("1,500", 8), "1,500"},
      {"negative", FLD_DECIMAL, d8, "-12,5", kOwn, 0, Decimal("-12,5", 8), "-12,5"},
      {"own decimals held to 15", FLD_DECIMAL, d8, "0,12345678901234567", kOwn | kRound, 0,
       Decimal("0,123456789012346", 8), "0,123456789012346  "},
      {"one byte of magnitude, highest", FLD_DECIMAL, d2, "255", 0, 0, Decimal("255", 2), "255"},
      {"one byte of magnitude, one past", FLD_DECIMAL, d2, "256", 0, kCheck6, "", ""},
      {"decimals count against the field", FLD_DECIMAL, d2, "2,56", Dec(2), kCheck6, "", ""},
      {"rounding pushes it past", FLD_DECIMAL, d2, "2,555", Dec(2) | kRound, kCheck6, "", ""},
      {"rounding stays inside", FLD_DECIMAL, d2, "2,545", Dec(2) | kRound, 0, Decimal("2,55", 2), "2,55 "},
      {"widest magnitude", FLD_DECIMAL, d24, widest, 0, 0, Decimal(widest, 24), widest},
      {"one past the widest", FLD_DECIMAL, d24, "24519928653854221733733552434404946937899825954937634816", 0, kCheck6,
       "", ""},
      {"two commas", FLD_DECIMAL, d8, "1,2,3", 0, -3, "", ""},
      {"letter", FLD_DECIMAL, d8, "1x", 0, -3, "", ""},
  });
}

TEST_F(FieldTextTest, DatesAreParsedFromTheTextWithTheDefaultHook) {
  // The field starts at day 12345, so a refused date visibly leaves it unchanged. 31/12/99 comes
  // out 60 days before the leap day 29/02/2000 (36524 - 36464), which puts it in 1999. DDMMYYYY
  // text is accepted without kLong, but it is shown again with a two-digit year.
  const std::string day = LE(12345, 2);
  RunEntry({
      {"DDMMYY", FLD_DATE, day, "081226", 0, 0, LE(46303, 2), ""},
      {"DD/MM/YYYY", FLD_DATE, day, "08/12/2026", kSep | kLong, 0, LE(46303, 2), ""},
      {"DD-MM-YY, normalised", FLD_DATE, day, "08-12-26", kSep, 0, LE(46303, 2), "08/12/26"},
      {"DDMMYYYY shown short", FLD_DATE, day, "08122026", 0, 0, LE(46303, 2), "081226  "},
      {"two-digit year before the window", FLD_DATE, day, "31/12/99", kSep, 0, LE(36464, 2), ""},
      {"leap day", FLD_DATE, day, "290200", 0, 0, LE(36524, 2), ""},
      {"blank is no date", FLD_DATE, day, "      ", 0, 0, LE(0, 2), ""},
      {"no such day", FLD_DATE, day, "300200", 0, kCheck5, "", ""},
      {"no such month", FLD_DATE, day, "011326", 0, kCheck5, "", ""},
      {"day 32", FLD_DATE, day, "32/01/26", kSep, kCheck5, "", ""},
      {"zeros", FLD_DATE, day, "000000", 0, kCheck5, "", ""},
      {"too short", FLD_DATE, day, "1234", 0, kCheck5, "", ""},
      {"letters", FLD_DATE, day, "ab1226", 0, kCheck5, "", ""},
      {"wider field", FLD_DATE, LE(1, 4), "081226", 0, 0, LE(46303, 4), ""},
  });
}

TEST_F(FieldTextTest, TheRegistersStaleDateIsNeverStored) {
  DTDateToDay(1, 1, 2020, 0); // somebody read a date before
  std::string field = LE(0, 2);
  char text[] = "080426";
  // DTDateToDay has just filled the register with 1 January 2020, yet the field gets the date
  // parsed from the text.
  EXPECT_EQ(FLDTextToField(field.data(), FLD_DATE, 2, text, W(6)), 0);
  EXPECT_EQ(field, LE(DTMakeDay(2026, 4, 8), 2));
  char bad[] = "99zz99";
  // The failed entry returns the date error and leaves the date from the previous entry in place.
  EXPECT_EQ(FLDTextToField(field.data(), FLD_DATE, 2, bad, W(6)), kCheck5);
  EXPECT_EQ(field, LE(DTMakeDay(2026, 4, 8), 2));
}

// An installed hook parses the text into the register; the field takes the
// register's date.
struct HookCall {
  int32_t selector = 0;
  std::string text;
  int32_t high = 0;
};
HookCall gHookCall;
// The hook records its arguments and refuses empty text with -77. For any other text it fills the
// register with a fixed date and succeeds, whatever the text says.
int32_t RecordingHook(int32_t selector, const char *text, int32_t length, int32_t high) {
  gHookCall = HookCall{selector, std::string(text, static_cast<size_t>(length)), high};
  if (length == 0) return -77;
  DTDateToDay(2, 3, 24, 1);
  return 0;
}

TEST_F(FieldTextTest, AnInstalledDateHookDecides) {
  FLDSetDateCheckHook(RecordingHook);
  std::string field = LE(0, 2);
  char text[] = " whatever ";
  // The high half 0xFFFE reaches the hook as -2, and the text reaches it trimmed. The field then
  // takes the register's date, 2 March 2024, and the text is rewritten as that date in short form
  // with separators.
  EXPECT_EQ(FLDTextToField(field.data(), FLD_DATE, 2, text, W(10) | kSep | 0xFFFE0000u), 0);
  EXPECT_EQ(gHookCall.selector, 2);
  EXPECT_EQ(gHookCall.text, "whatever");
  EXPECT_EQ(gHookCall.high, -2);
  EXPECT_EQ(field, LE(DTMakeDay(2024, 3, 2), 2));
  EXPECT_EQ(std::string(text, 10), "02/03/24  ");
  char blank[] = "   ";
  // The blank text is trimmed to length 0, so the hook's own -77 comes back and the field keeps
  // its date.
  EXPECT_EQ(FLDTextToField(field.data(), FLD_DATE, 2, blank, W(3)), -77);
  EXPECT_EQ(field, LE(DTMakeDay(2024, 3, 2), 2));
}

TEST_F(FieldTextTest, TimesTextsAndFieldsWithoutText) {
  const std::string t = LE(1, 4);
  // "12:34" gives 12*3600 + 34*60 = 45240 seconds in milliseconds, and blank text stores
  // 0xFFFFFFFF for no time. A text longer than its field is cut, "abcd" to "ab", and then shown as
  // the field, padded to the width. Raw text and binary fields return 0 without touching the field
  // or the text, while groups are refused.
  RunEntry({
      {"HH:MM", FLD_TIME, t, "12:34", kSep, 0, LE(45240000, 4), ""},
      {"HHMMSS shown with separators", FLD_TIME, t, "123456  ", kSep | kLong, 0, LE(45296000, 4), "12:34:56"},
      {"blank is no time", FLD_TIME, t, "    ", 0, 0, LE(0xFFFFFFFF, 4), ""},
      {"short", FLD_TIME, t, "12:3", 0, kBad, "", ""},
      {"text trimmed and padded", FLD_TEXT, "xxxx", " ab  ", 0, 0, "ab  ", "ab   "},
      {"text cut to the field", FLD_TEXT, "xx", "abcd", 0, 0, "ab", "ab  "},
      {"raw text untouched", FLD_RAW, "xx", "abcd", 0, 0, "", ""},
      {"binary untouched", FLD_BINARY, LE(3, 4), "12", 0, 0, "", ""},
      {"group refused", FLD_GROUP | 1, "xx", "ab", 0, kBad, "", ""},
  });
}

// What a field shows in its plain form reads back to the same bytes.
TEST_F(FieldTextTest, ShownValuesReadBack) {
  // A fixed seed makes any failing value repeat on every run.
  std::mt19937_64 random(7);
  for (int32_t n : {1, 2, 4, 8, 12}) {
    for (int i = 0; i < 200; ++i) {
      std::string field(static_cast<size_t>(n), '\0');
      for (char &b : field)
        b = static_cast<char>(random());
      char text[40];
      const uint32_t word = W(40) | kShow;
      // kShow keeps a zero value from being written as blanks, which would read back as a
      // different field. Width 40 holds the longest 12-byte value, which is 30 characters.
      ASSERT_GT(FLDFieldToText(field.data(), FLD_INTEGER, n, text, word), 0);
      std::string back(static_cast<size_t>(n), '\0');
      ASSERT_EQ(FLDTextToField(back.data(), FLD_INTEGER, n, text, word), 0) << std::string(text, 40);
      EXPECT_EQ(back, field);
    }
  }
  for (int32_t n : {2, 4, 8, 16, 24}) {
    for (int i = 0; i < 200; ++i) {
      std::string field(static_cast<size_t>(n), '\0');
      for (char &b : field)
        b = static_cast<char>(random());
      // Only the bits the comment names are kept in the first byte, so the random field is still a
      // decimal the routines accept. kOwn then keeps its scale in both directions.
      field[0] = static_cast<char>(field[0] & 0x8F); // sign and scale only
      char text[80];
      const uint32_t word = W(80) | kShow | kOwn;
      ASSERT_GT(FLDFieldToText(field.data(), FLD_DECIMAL, n, text, word), 0);
      std::string back(static_cast<size_t>(n), '\0');
      ASSERT_EQ(FLDTextToField(back.data(), FLD_DECIMAL, n, text, word), 0) << std::string(text, 80);
      EXPECT_EQ(DECCompare(n, back.data(), field.data()), 0) << std::string(text, 80);
      EXPECT_EQ(DecText(back), DecText(field));
    }
  }
  // The loop starts at 1 and stops below 0xFFFF, so it never hits day 0 (no date) or 0xFFFF
  // (today), since neither reads back as itself.
  for (uint32_t day = 1; day < 0xFFFF; day += 97) {
    const std::string field = LE(day, 2);
    char text[10];
    FLDFieldToText(field.data(), FLD_DATE, 2, text, W(10) | kSep | kLong);
    std::string back(2, '\0');
    ASSERT_EQ(FLDTextToField(back.data(), FLD_DATE, 2, text, W(10) | kSep | kLong), 0) << std::string(text, 10);
    EXPECT_EQ(back, field);
  }
  // Steps of 997 seconds stay within one day and never reach the no-time value.
  for (uint32_t ms = 0; ms < 86400000; ms += 997000) {
    const std::string field = LE(ms, 4);
    char text[8];
    FLDFieldToText(field.data(), FLD_TIME, 4, text, W(8) | kSep | kLong);
    std::string back(4, '\0');
    ASSERT_EQ(FLDTextToField(back.data(), FLD_TIME, 4, text, W(8) | kSep | kLong), 0);
    EXPECT_EQ(back, field);
  }
}

TEST_F(FieldTextTest, TheCheckPackagesSyntaxEntriesDecide) {
  // Entry 1 judges integers, entry 3 decimals; a refusing entry's own error
  // comes back and the field keeps its value.
  static const CKSyntaxProc refuse = [](const char *, int32_t, intptr_t) -> ErrorCode { return -1; };
  // The error passed when an entry is installed (-91 or -93) is what FLDTextToField returns, not
  // the -1 the procedure gives back.
  ASSERT_EQ(CKSetSyntaxCheck(FLD_CHECK_INTEGER, -91, CK_IS_PROC, reinterpret_cast<const void *>(refuse), nullptr), 0);
  ASSERT_EQ(CKSetSyntaxCheck(FLD_CHECK_DECIMAL, -93, CK_IS_PROC, reinterpret_cast<const void *>(refuse), nullptr), 0);
  std::string i = Int("1", 4), d = Decimal("1", 8);
  char text[] = "12";
  EXPECT_EQ(FLDTextToField(i.data(), FLD_INTEGER, 4, text, W(2)), -91);
  EXPECT_EQ(FLDTextToField(d.data(), FLD_DECIMAL, 8, text, W(2)), -93);
  EXPECT_EQ(i, Int("1", 4));
  EXPECT_EQ(d, Decimal("1", 8));
  // The defaults again.
  CKInit();
  EXPECT_EQ(FLDTextToField(i.data(), FLD_INTEGER, 4, text, W(2)), 0);
  EXPECT_EQ(i, Int("12", 4));
}

TEST_F(FieldTextTest, BadArgumentsWriteNothing) {
  char text[8];
  std::memset(text, '#', sizeof text);
  std::string field(30, '\0');
  struct Bad {
    const char *what;
    const void *field;
    uint16_t type;
    int32_t length;
    char *text;
  } cases[] = {
      {"null text", field.data(), FLD_INTEGER, 4, nullptr},
      {"null field", nullptr, FLD_INTEGER, 4, text},
      {"negative length", field.data(), FLD_TEXT, -1, text},
      {"integer of no bytes", field.data(), FLD_INTEGER, 0, text},
      {"integer too wide", field.data(), FLD_INTEGER, FLD_NUMBER_WIDTH + 1, text},
      {"decimal of no bytes", field.data(), FLD_DECIMAL, 0, text},
      {"decimal too wide", field.data(), FLD_DECIMAL, DEC_MAX_WIDTH + 1, text},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FLDFieldToText(c.field, c.type, c.length, c.text, W(8) | kShow), kBad);
    // Every case is tried in both directions. FLDTextToField takes a writable field, which is why
    // the const is cast away.
    EXPECT_EQ(FLDTextToField(const_cast<void *>(c.field), c.type, c.length, c.text, W(8)), kBad);
    // The shared text buffer must still hold only its '#' fill after each refused call.
    EXPECT_EQ(std::string(text, 8), "########");
  }
  EXPECT_EQ(FLDFieldMask(nullptr, FLD_TEXT, text, W(4)), kBad);
  EXPECT_EQ(FLDFormatFields(1, nullptr, nullptr, text, nullptr), kBad);
  EXPECT_EQ(FLDBlankLine(-1, text, nullptr), kBad);
  EXPECT_EQ(std::string(text, 8), "########");
}

// --- Placeholders and lines ---

TEST_F(FieldTextTest, MasksFromThePicture) {
  // The picture supplies the placeholder characters: '_' for texts, '#' for numbers and the letter
  // pairs for dates and times. The short year comes out as the lowercase "yy".
  const char picture[] = "_#DdMmYyyyHhMmSs";
  struct MaskCase {
    const char *what;
    uint16_t type;
    uint32_t word;
    std::string text;
    ErrorCode result;
  } cases[] = {
      {"text", FLD_TEXT, W(5), "_____", 5},
      {"raw text", FLD_RAW, W(3), "___", 3},
      {"integer", FLD_INTEGER, W(4), "####", 4},
      {"binary", FLD_BINARY, W(2), "##", 2},
      {"decimal zero fill", FLD_DECIMAL, W(4) | kZeroPad, "0000", 4},
      {"groups from the right", FLD_INTEGER, W(7) | kSep, "###.###", 7},
      {"no separator in front", FLD_INTEGER, W(8) | kSep, "####.###", 8},
      {"sign column", FLD_INTEGER, W(5) | kSignCol, " ####", 5},
      {"sign column with letters", FLD_INTEGER, W(5) | kLong, "D####", 5},
      {"no sign column for decimals", FLD_DECIMAL, W(3) | kLong, "###", 3},
      {"date", FLD_DATE, W(6), "DdMmyy", 6},
      {"date, century", FLD_DATE, W(8) | kLong, "DdMmYyyy", 8},
      {"date, separators", FLD_DATE, W(8) | kSep, "Dd/Mm/yy", 8},
      {"date, both, right", FLD_DATE, W(12) | kSep | kLong | kRight, "  Dd/Mm/Yyyy", 10},
      {"time", FLD_TIME, W(4), "HhMm", 4},
      {"time, seconds", FLD_TIME, W(6) | kLong, "HhMmSs", 6},
      {"time, separators", FLD_TIME, W(6) | kSep, "Hh:Mm ", 5},
      {"time, both", FLD_TIME, W(8) | kSep | kLong, "Hh:Mm:Ss", 8},
      {"date cut to the width", FLD_DATE, W(4), "DdMm", 4},
      {"other type", 6, W(3) | kZeroPad, "000", 0},
  };
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The '!' after the width is the guard. The result counts only the placeholder characters, so
    // a right-aligned date in width 12 gives 10, and a type without a placeholder pads with '0'
    // and gives 0.
    std::string text(FLDFormatWidth(c.word) + 1, '!');
    EXPECT_EQ(FLDFieldMask(picture, c.type, text.data(), c.word), c.result);
    EXPECT_EQ(text, c.text + "!");
  }
}

TEST_F(FieldTextTest, FieldsThatFollowEachOtherMakeOneLine) {
  // An integer, a date, a text and a decimal, one after the other; the
  // descriptors' offsets are wrong on purpose: only the lengths count.
  const std::string record = Int("-42", 4) + LE(46303, 2) + " ab  " + Decimal("3,5", 4);
  const FieldDescriptor descriptors[] = {
      {0x41414141, FLD_INTEGER, 4, 99, 1},
      {0x42424242, FLD_DATE, 2, 99, 1},
      {0x43434343, FLD_TEXT, 5, 99, 1},
      {0x44444444, FLD_DECIMAL, 4, 99, 1},
  };
  const uint32_t words[] = {W(5) | kRight, W(9) | kSep, W(3), W(6) | kRescale | Dec(2) | kRight};
  const std::string expected = "  -4208/12/26 ab   3,50";
  std::string line(expected.size() + 1, '#');
  EXPECT_EQ(FLDFormatFields(4, record.data(), descriptors, line.data(), words), 0);
  EXPECT_EQ(line, expected + "#");

  const ExtFieldDescriptor ext[] = {
      {0x41414141, FLD_INTEGER, 4, 99, 1},
      {0x42424242, FLD_DATE, 2, 99, 1},
      {0x43434343, FLD_TEXT, 5, 99, 1},
      {0x44444444, FLD_DECIMAL, 4, 99, 1},
  };
  line.assign(expected.size() + 1, '#');
  EXPECT_EQ(FLDFormatFieldsEx(4, record.data(), ext, line.data(), words), 0);
  EXPECT_EQ(line, expected + "#");

  line.assign(expected.size() + 1, '#');
  // FLDBlankLine writes only blanks over the summed widths and returns their count, 23.
  EXPECT_EQ(FLDBlankLine(4, line.data(), words), static_cast<ErrorCode>(expected.size()));
  EXPECT_EQ(line, std::string(expected.size(), ' ') + "#");

  // A field that cannot be shown gives its error; the others are still written.
  const FieldDescriptor withBad[] = {{0, FLD_INTEGER, 0, 0, 1}, {0, FLD_INTEGER, 4, 0, 1}};
  const uint32_t twoWords[] = {W(5), W(3)};
  line.assign(9, '#');
  EXPECT_EQ(FLDFormatFields(2, record.data(), withBad, line.data(), twoWords), kBad);
  EXPECT_EQ(line, "#####-42#");
}

TEST_F(FieldTextTest, WidthAndHighHalfOfAWord) {
  // The width is the low byte of the word: 0x2A is 42.
  EXPECT_EQ(FLDFormatWidth(0xFFFFFF2Au), 42);
  // The high half is read as a signed 16-bit number, so 0xFFFF gives -1 and 0x8000 gives -32768.
  EXPECT_EQ(FLDFormatHigh(0x00120000u), 0x12);
  EXPECT_EQ(FLDFormatHigh(0xFFFF0000u), -1);
  EXPECT_EQ(FLDFormatHigh(0x80000000u), -32768);
}

} // namespace
