#include "toolkit/foundation/checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/foundation/dates.h"

namespace {

constexpr ErrorCode kBad = NV3_ERR_GEN_BAD_ARGUMENT;
constexpr ErrorCode kBadPattern = NV3_ERR_GEN_BAD_PATTERN;
constexpr ErrorCode kNotDigit = -16777218;
constexpr ErrorCode kBadDate = -16777221;

class Checks : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(CKInit(), 0); }
};

// Tables start with a count of 0: every check accepts and no entry can be set.
TEST(ChecksBeforeInit, AcceptEverythingAndRefuseEntries) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, where CKInit never ran
  EXPECT_EXIT(
      {
        const bool accepts = CKFieldByChar(2, 0, 0, 'x') == 'x' && CKFieldSyntax(1, "1-2", 3, 0) == 0 &&
                             CKFieldSyntax(5, "320126", 6, 0) == 0 && CKFieldAdjust(1, 0, 0, 77) == 77;
        const bool refuses = CKSetByCharCheck(1, CK_IS_SET, "a", nullptr) == kBad &&
                             CKSetSyntaxCheck(1, 0, CK_IS_SET, "a", nullptr) == kBad &&
                             CKSetAdjustProc(1, CKNoProc, nullptr) == kBad;
        std::exit(accepts && refuses ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Checks, DefaultByCharacterChecks) {
  const struct {
    int32_t entry;
    int32_t c;
    int32_t result;
  } cases[] = {
      {1, '5', '5'},   {1, '-', '-'},   {1, 'a', kBad}, {1, ',', kBad},   {2, '7', '7'},  {2, '-', kBad},
      {2, 'x', kBad},  {3, ',', ','},   {3, '-', '-'},  {3, '0', '0'},    {3, '.', kBad}, {4, ',', ','},
      {4, '9', '9'},   {4, '-', kBad},  {5, ' ', ' '},  {5, '~', '~'},    {5, 'A', 'A'},  {5, 0x7F, kBad},
      {5, 0xE8, kBad}, {5, '\t', kBad}, {5, 0, kBad},   {2, 0x1235, '5'}, // only the low byte counts
      {6, '.', '.'},   {64, '.', '.'},  {65, '.', '.'}, {0, '.', '.'},    // empty or outside the table
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.entry) + " '" + char(c.c) + "'");
    EXPECT_EQ(CKFieldByChar(c.entry, 0, 0, c.c), c.result);
  }
}

TEST_F(Checks, DefaultSyntaxChecks) {
  const struct {
    int32_t entry;
    const char *text;
    ErrorCode result;
  } cases[] = {
      {1, "-12", 0},  {1, "", 0},      {1, "1-2", -1},  {1, "12a", -1},   {1, "--1", -1},    {2, "123", 0},
      {2, "-1", -2},  {2, "1 ", -2},   {3, "12,50", 0}, {3, "-1,5", 0},   {3, ",5", 0},      {3, "1,2,3", -3},
      {3, "1.5", -3}, {4, "12,50", 0}, {4, "-1,5", -4}, {5, "290200", 0}, {5, "300200", -5}, {5, "", 0},
      {6, "any", 0},  {65, "any", 0},  {0, "any", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.entry) + " \"" + c.text + "\"");
    EXPECT_EQ(CKFieldSyntax(c.entry, c.text, int32_t(std::strlen(c.text)), 0), c.result);
  }
  // The length counts, not a NUL: a longer text with a valid start fails.
  EXPECT_EQ(CKFieldSyntax(2, "12x", 2, 0), 0);
  EXPECT_EQ(CKFieldSyntax(2, "12x", 3, 0), -2);
  EXPECT_EQ(CKFieldSyntax(2, nullptr, 4, 0), -2);
  EXPECT_EQ(CKFieldSyntax(2, "12", -1, 0), -2);
}

TEST_F(Checks, DatesBySyntax) {
  const struct {
    const char *text;
    ErrorCode result;
  } cases[] = {
      {"150626", 0},          {"31122026", 0},       {"1512999", 0},          {"290200", 0},
      {"29021996", 0},        {"290201", kBadDate},  {"29021997", kBadDate},  {"300200", kBadDate},
      {"320126", kBadDate},   {"310426", kBadDate},  {"000126", kBadDate},    {"011326", kBadDate},
      {"010026", kBadDate},   {"12ab26", kBadDate},  {"15 626", kBadDate},    {"-10126", kBadDate},
      {"+10126", kBadDate},   {"0101", kBadDate},    {"010126000", kBadDate}, {"15061900", kBadDate},
      {"01011850", kBadDate}, {"0101850", kBadDate}, {"01012100", kBadDate},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A good date first, so that a wrong text could only pass on the register's old date.
    ASSERT_EQ(CKDateSyntax("150626", 6), 0);
    EXPECT_EQ(CKDateSyntax(c.text, int32_t(std::strlen(c.text))), c.result);
  }
  ASSERT_EQ(CKDateSyntax("290200", 6), 0);
  EXPECT_EQ(DTRegister()->month, 2);
  EXPECT_EQ(DTRegister()->day, 29);
  EXPECT_EQ(CKDateSyntax(nullptr, 6), kBadDate);
  ASSERT_EQ(CKDateSyntax("", 0), 0);
  EXPECT_EQ(DTRegister()->year, 0);
  EXPECT_EQ(DTRegister()->month, 0);
  EXPECT_EQ(DTRegister()->day, 0);
}

TEST_F(Checks, Digits) {
  const struct {
    const char *text;
    int32_t flag;
    ErrorCode result;
  } cases[] = {
      {"0123456789", 0, 0},  {"", 0, 0},
      {"-12", 0, 0},         {"-12", 6, 0},
      {"-12", 9, 0},         {"-12", 1, kNotDigit},
      {"-12", 5, kNotDigit}, {"1-2", 0, kNotDigit},
      {"12a", 0, kNotDigit}, {"1 2", 6, kNotDigit},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " flag " + std::to_string(c.flag));
    EXPECT_EQ(CKDigits(c.text, int32_t(std::strlen(c.text)), c.flag), c.result);
  }
  EXPECT_EQ(CKDigits(nullptr, 3, 0), kNotDigit);
  EXPECT_EQ(CKDigits("12", -1, 0), kNotDigit);
}

int32_t Doubler(intptr_t, intptr_t, int32_t c) { return 2 * c; }
ErrorCode LongerThanTwo(const char *, int32_t length, intptr_t x) { return length > 2 ? 0 : ErrorCode(x); }

TEST_F(Checks, EntriesSetAndHandedBack) {
  CKByCharEntry byChar{};
  ASSERT_EQ(CKSetByCharCheck(3, CK_IS_SET, "abc", &byChar), 0);
  EXPECT_EQ(byChar.kind, CK_IS_REGEX);
  EXPECT_STREQ(static_cast<const char *>(byChar.pointer), "[-0-9,]");
  EXPECT_EQ(CKFieldByChar(3, 0, 0, 'b'), 'b');
  EXPECT_EQ(CKFieldByChar(3, 0, 0, 'z'), kBad);
  EXPECT_EQ(CKFieldByChar(3, 0, 0, 0), kBad); // the set's terminator is not in it
  ASSERT_EQ(CKSetByCharCheck(64, CK_IS_PROC, reinterpret_cast<const void *>(&Doubler), nullptr), 0);
  EXPECT_EQ(CKFieldByChar(64, 0, 0, 21), 42);

  CKSyntaxEntry syntax{};
  ASSERT_EQ(CKSetSyntaxCheck(5, 0, CK_IS_PROC, reinterpret_cast<const void *>(&LongerThanTwo), &syntax), 0);
  EXPECT_EQ(syntax.kind, CK_IS_PROC);
  EXPECT_EQ(syntax.error, -5);
  EXPECT_EQ(CKFieldSyntax(5, "ab", 2, 123), 123); // no error result of its own: the procedure's
  ASSERT_EQ(CKSetSyntaxCheck(5, -9, CK_IS_PROC, reinterpret_cast<const void *>(&LongerThanTwo), nullptr), 0);
  EXPECT_EQ(CKFieldSyntax(5, "ab", 2, 123), -9);
  EXPECT_EQ(CKFieldSyntax(5, "abc", 3, 123), 0);

  CKAdjustEntry adjust{};
  EXPECT_EQ(CKFieldAdjust(7, 0, 0, 5), 5);
  ASSERT_EQ(CKSetAdjustProc(7, Doubler, &adjust), 0);
  EXPECT_EQ(adjust.inUse, 0);
  EXPECT_EQ(CKFieldAdjust(7, 0, 0, 5), 10);
  ASSERT_EQ(CKSetAdjustProc(7, CKNoProc, &adjust), 0);
  EXPECT_EQ(adjust.inUse, 7);
  EXPECT_EQ(adjust.proc, &Doubler);
  EXPECT_EQ(CKFieldAdjust(7, 0, 0, 5), 0);

  for (int32_t n : {0, 65, -1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(CKSetByCharCheck(n, CK_IS_SET, "a", nullptr), kBad);
    EXPECT_EQ(CKSetSyntaxCheck(n, 0, CK_IS_SET, "a", nullptr), kBad);
    EXPECT_EQ(CKSetAdjustProc(n, CKNoProc, nullptr), kBad);
    EXPECT_EQ(CKFieldAdjust(n, 0, 0, 5), 5);
  }
  ASSERT_EQ(CKInit(), 0); // the defaults come back
  EXPECT_EQ(CKFieldByChar(3, 0, 0, 'b'), kBad);
  EXPECT_EQ(CKFieldAdjust(7, 0, 0, 5), 5);
}

// A pattern that does not compile must fail its check, never pass it.
TEST_F(Checks, PatternsThatDoNotCompileFail) {
  for (const char *broken : {"[0-9", "a\\{2", "*\\(", "\\"}) {
    SCOPED_TRACE(broken);
    ASSERT_EQ(CKSetByCharCheck(6, CK_IS_REGEX, broken, nullptr), 0);
    EXPECT_EQ(CKFieldByChar(6, 0, 0, '5'), kBadPattern);
    ASSERT_EQ(CKSetSyntaxCheck(6, 0, CK_IS_REGEX, broken, nullptr), 0);
    EXPECT_EQ(CKFieldSyntax(6, "5", 1, 0), kBadPattern);
    EXPECT_EQ(CKFieldSyntax(6, "", 0, 0), kBadPattern);
    ASSERT_EQ(CKSetSyntaxCheck(6, -7, CK_IS_REGEX, broken, nullptr), 0);
    EXPECT_EQ(CKFieldSyntax(6, "5", 1, 0), -7);
  }
  ASSERT_EQ(CKSetByCharCheck(6, CK_IS_REGEX, nullptr, nullptr), 0);
  EXPECT_EQ(CKFieldByChar(6, 0, 0, '5'), kBadPattern);
  // Intervals are on: a pattern that uses one compiles and works.
  ASSERT_EQ(CKSetSyntaxCheck(6, 0, CK_IS_REGEX, "[0-9]\\{2,3\\}", nullptr), 0);
  EXPECT_EQ(CKFieldSyntax(6, "123", 3, 0), 0);
  EXPECT_EQ(CKFieldSyntax(6, "1234", 4, 0), kBad);
  ASSERT_EQ(CKSetByCharCheck(6, CK_IS_REGEX, "[[:alpha:]]", nullptr), 0);
  EXPECT_EQ(CKFieldByChar(6, 0, 0, 'q'), 'q');
  EXPECT_EQ(CKFieldByChar(6, 0, 0, '1'), kBad);
}

// Patterns are bounded before they are compiled: the engine unfolds every
// repetition into copies, so a short pattern can ask for millions of them,
// and it matches back-references by trying the splits of the text. What a
// field check sensibly uses passes; a refused pattern fails its check with
// General 5 (or the entry's error result) at once.
TEST_F(Checks, PatternsAreBoundedBeforeTheyCompile) {
  const std::string nestedIntervals = "\\(\\(a\\{1,100\\}\\)\\{1,100\\}\\)\\{1,100\\}";
  const struct {
    std::string pattern;
    bool accepted;
    const char *text; // a text the accepted pattern matches whole
  } cases[] = {
      {"-?[0-9]*", true, "-12"},
      {"[0-9]*,?[0-9]*", true, "12,50"},
      {"[ -~]", true, "~"},
      {"[0-9]\\{1,3\\}\\(\\.[0-9]\\{1,3\\}\\)\\{3\\}", true, "192.168.1.44"},
      {"[A-Z]\\{2\\}[0-9]\\{5\\}", true, "AB12345"},
      {"[[:alpha:]][[:alnum:]_]*", true, "a_1"},
      {"[]a]*[^]x]", true, "]a]b"},
      {"\\(ab\\|cd\\)+", true, "abcdab"},
      {".\\{0,255\\}", true, "any text at all"},
      {"a+++++++", true, "aaaa"},      // 7 '+': 255 items
      {"\\(a*b*\\)*", true, "aabbab"}, // a loop over a group that matches the empty text
      {"\\([0-9]*,?\\)\\{1,50\\}", true, "1,2,3"},
      {std::string(256, 'a'), true, nullptr}, // at the length bound
      {"a++++++++", false, nullptr},          // 8 '+': 511 items
      {"!*\\{1,63\\}+", false, nullptr},      // a loop over 63 copies that match the empty text
      {"\\(\\(a*\\)*\\)\\{1,60\\}", false, nullptr},
      {"a++++++++++++++++++++++++", false, nullptr}, // the 24-byte pattern of 2^24 copies
      {nestedIntervals, false, nullptr},             // a million copies
      {"\\(a\\{1,40\\}\\)\\{1,40\\}", false, nullptr},
      {".\\{0,256\\}", false, nullptr},
      {"x\\{99999999999999999999\\}", false, nullptr},
      {"a\\{1,100\\00\\}", false, nullptr},          // an escaped 0 is a digit: 10000 copies
      {"\\(a*\\)\\{,\\}\\{1,30\\}", false, nullptr}, // "{,}" loops like "*"
      {"\\(a*\\)*\\1", false, nullptr},              // a back-reference
      {"\\(a\\|aa\\)*\\1b", false, nullptr},
      {std::string(257, 'a'), false, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(CKPatternBounds(c.pattern.c_str()), c.accepted ? 0 : kBadPattern);
    ASSERT_EQ(CKSetSyntaxCheck(7, 0, CK_IS_REGEX, c.pattern.c_str(), nullptr), 0);
    ASSERT_EQ(CKSetByCharCheck(7, CK_IS_REGEX, c.pattern.c_str(), nullptr), 0);
    if (c.accepted) {
      const std::string text = c.text != nullptr ? c.text : std::string(256, 'a');
      EXPECT_EQ(CKFieldSyntax(7, text.data(), int32_t(text.size()), 0), 0);
    } else {
      const std::string text(200, 'a');
      EXPECT_EQ(CKFieldSyntax(7, text.data(), int32_t(text.size()), 0), kBadPattern);
      EXPECT_EQ(CKFieldByChar(7, 0, 0, 'a'), kBadPattern);
      ASSERT_EQ(CKSetSyntaxCheck(7, -7, CK_IS_REGEX, c.pattern.c_str(), nullptr), 0);
      EXPECT_EQ(CKFieldSyntax(7, "a", 1, 0), -7);
    }
  }
  EXPECT_EQ(CKPatternBounds(nullptr), kBadPattern);
}

// A compiled pattern is kept with its entry and serves every later check;
// a pattern rewritten in place, or an entry set anew, is compiled again.
TEST_F(Checks, CompiledPatternsFollowTheirEntries) {
  char pattern[16] = "[0-9]*";
  ASSERT_EQ(CKSetSyntaxCheck(8, 0, CK_IS_REGEX, pattern, nullptr), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CKFieldSyntax(8, "123", 3, 0), 0);
    EXPECT_EQ(CKFieldSyntax(8, "12a", 3, 0), kBad);
  }
  std::strcpy(pattern, "[a-z]*");
  EXPECT_EQ(CKFieldSyntax(8, "12a", 3, 0), kBad);
  EXPECT_EQ(CKFieldSyntax(8, "abc", 3, 0), 0);
  std::strcpy(pattern, "a++++++++");
  EXPECT_EQ(CKFieldSyntax(8, "abc", 3, 0), kBadPattern);
  std::strcpy(pattern, "[a-z]*");
  EXPECT_EQ(CKFieldSyntax(8, "abc", 3, 0), 0);
  // The same text at another address is another entry.
  const char other[] = "[0-9]*";
  ASSERT_EQ(CKSetSyntaxCheck(8, 0, CK_IS_REGEX, other, nullptr), 0);
  EXPECT_EQ(CKFieldSyntax(8, "123", 3, 0), 0);
  ASSERT_EQ(CKSetSyntaxCheck(8, 0, CK_IS_SET, "abc", nullptr), 0);
  EXPECT_EQ(CKFieldSyntax(8, "123", 3, 0), 0); // a set is no syntax check
  ASSERT_EQ(CKInit(), 0);
  EXPECT_EQ(CKFieldSyntax(2, "123", 3, 0), 0);
  EXPECT_EQ(CKFieldSyntax(2, "-1", 2, 0), -2);
}

TEST_F(Checks, ProcedureEntriesWithoutProcedureEndTheProcess) {
  ASSERT_EQ(CKSetByCharCheck(9, CK_IS_PROC, nullptr, nullptr), 0);
  ASSERT_EQ(CKSetSyntaxCheck(9, 0, CK_IS_PROC, nullptr, nullptr), 0);
  ASSERT_EQ(CKSetAdjustProc(9, nullptr, nullptr), 0);
  EXPECT_EXIT(CKFieldByChar(9, 0, 0, 'a'), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(CKFieldSyntax(9, "a", 1, 0), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(CKFieldAdjust(9, 0, 0, 1), ::testing::ExitedWithCode(255), "");
}

TEST_F(Checks, ExpressionChecks) {
  EXPReset();
  const struct {
    const char *name;
    std::basic_string<uint8_t> program;
    int32_t err;
    ErrorCode result;
  } cases[] = {
      {"zero passes", {2, 0x03, 0, 0}, -9, 0},
      {"non-zero with an error result", {2, 0x03, 0, 5}, -9, -9},
      {"non-zero without one", {2, 0x03, 0, 5}, 0, 5},
      {"a comparison that holds", {3, 0x03, 0, 5, 3, 0x03, 0, 7, 33, 1}, 0, 1},
      {"cut short with an error result", {2, 0x03, 0}, -9, -9},
      {"cut short without one", {2, 0x03, 0}, 0, NV3_ERR_GEN_PAST_END},
      {"underflow without one", {71, 1}, 0, EXP_UNDERFLOW},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPReset();
    EXPECT_EQ(CKExpressionCheck(nullptr, c.err, c.program.data(), int32_t(c.program.size()), nullptr), c.result);
  }
}

} // namespace
