/*
 * Checks the byte-order flipping routines against expectations built independently, byte by byte.
 * FLIPLayout and FLIPLayoutArray walk a zero-terminated list of entries: a positive entry reverses
 * that many bytes, and a negative one skips them. A compiled FlipPlan, descriptor tables, extended
 * field lists and stored images are held to the same results. Most checks flip twice to show a
 * flip is its own inverse, and show that a refused call leaves every byte as it was. Death tests
 * show that null addresses end the process with exit code 255.
 */
#include "toolkit/foundation/flip.h"

#include "ext_layout_image.h"
#include "toolkit/foundation/chartables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using extimage::Tag;

// 0, 1, 2, ... as the bytes of a record.
Bytes Counting(size_t n) {
  // Each byte equals its index modulo 256, so any byte that moved shows where it came from.
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(i);
  return b;
}

// What the tests expect a flip to do to a range of a record, spelled out
// from the record's description rather than from its descriptors.
struct Range {
  size_t at;
  size_t n;
};
// Reverses each range in place, in list order; every range must lie inside b.
void ReverseRanges(Bytes &b, const std::vector<Range> &ranges) {
  for (const Range &r : ranges)
    std::reverse(b.begin() + static_cast<long>(r.at), b.begin() + static_cast<long>(r.at + r.n));
}
// Modes 2 and 32 map each byte through CSMacToWinChar, and modes 4 and 64 through CSWinToMacChar;
// any other mode leaves the texts as they are.
void TurnRanges(Bytes &b, const std::vector<Range> &ranges, int32_t mode) {
  for (const Range &r : ranges) {
    for (size_t i = r.at; i < r.at + r.n; ++i) {
      if (mode == 2 || mode == 32) b[i] = CSMacToWinChar(b[i]);
      if (mode == 4 || mode == 64) b[i] = CSWinToMacChar(b[i]);
    }
  }
}

// FLIPCard reverses the first n bytes, and n of 1 or less changes nothing. FLIPCardAfterFirst
// keeps byte 0 and reverses bytes 1 to n-1, so n = 4 turns "abcd" into "adcb".
TEST(FlipPrimitives, ReverseTheBytesTheyAreGiven) {
  EXPECT_EQ(FLIPWordValue(0x1234), 0x3412);
  EXPECT_EQ(FLIPDWordValue(0x12345678u), 0x78563412u);

  struct Case {
    int32_t n;
    std::string card;       // the first 9 bytes after FLIPCard
    std::string afterFirst; // after FLIPCardAfterFirst
  };
  const Case cases[] = {
      {-1, "abcdefghi", "abcdefghi"}, {0, "abcdefghi", "abcdefghi"}, {1, "abcdefghi", "abcdefghi"},
      {2, "bacdefghi", "abcdefghi"},  {3, "cbadefghi", "acbdefghi"}, {4, "dcbaefghi", "adcbefghi"},
      {5, "edcbafghi", "aedcbfghi"},  {8, "hgfedcbai", "ahgfedcbi"}, {9, "ihgfedcba", "aihgfedcb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    char text[10] = "abcdefghi";
    FLIPCard(text, c.n);
    EXPECT_EQ(std::string(text), c.card);
    // The second FLIPCard restores the text, so FLIPCardAfterFirst starts again from "abcdefghi".
    FLIPCard(text, c.n);
    EXPECT_EQ(std::string(text), "abcdefghi");
    FLIPCardAfterFirst(text, c.n);
    EXPECT_EQ(std::string(text), c.afterFirst);
  }

  // Words at any address, in place.
  uint8_t bytes[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // Byte 1 is an odd address, so the swap of bytes 1 and 2 and the reversal of bytes 3 to 6 need
  // no alignment.
  FLIPWord(bytes + 1);
  FLIPDWord(bytes + 3);
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0, 2, 1, 6, 5, 4, 3, 7}));
  uint8_t words[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Three 4-byte groups from byte 1 are reversed one by one: 1-4, 5-8 and 9-12. Byte 0 stays.
  FLIPDWords(3, words + 1);
  EXPECT_EQ(Bytes(words, words + 13), (Bytes{0, 4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}));
  // A count of 0 or a negative count flips nothing; otherwise byte 0 would have moved to byte 3.
  FLIPDWords(0, words);
  FLIPDWords(-2, words);
  EXPECT_EQ(words[0], 0);
}

// A flip layout of at most 8 entries, called the way callers write it.
ErrorCode FlipBy(Bytes &record, int32_t size, const std::vector<int32_t> &list) {
  int32_t l[8] = {};
  std::copy(list.begin(), list.end(), l);
  return FLIPLayout(record.data(), size, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], 0);
}

// The result is the number of bytes the list covers, skips included. For {1, 2, 1, 3}: byte 0
// stays, bytes 1-2 swap, byte 3 stays, bytes 4-6 reverse, and 7 is returned. {-24} covers all 24
// bytes but changes none.
TEST(FlipLayout, EachEntryActsOnItsBytesAndAdvances) {
  struct Case {
    std::vector<int32_t> list;
    ErrorCode covered;
    std::vector<Range> reversed; // everything else stays
  };
  const Case cases[] = {
      {{4, 2, -6, 8}, 20, {{0, 4}, {4, 2}, {12, 8}}},
      {{1, 2, 1, 3}, 7, {{1, 2}, {4, 3}}},
      {{-1, -2, 4}, 7, {{3, 4}}},
      {{}, 0, {}},
      {{24}, 24, {{0, 24}}},
      {{-24}, 24, {}},
      {{2, -20, 2}, 24, {{0, 2}, {22, 2}}}, // the last entry reaches the record's end exactly
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    Bytes record = Counting(24);
    EXPECT_EQ(FlipBy(record, 24, c.list), c.covered);
    Bytes expected = Counting(24);
    ReverseRanges(expected, c.reversed);
    EXPECT_EQ(record, expected);
    // The same list applied again restores the counting bytes.
    EXPECT_EQ(FlipBy(record, 24, c.list), c.covered);
    EXPECT_EQ(record, Counting(24)); // its own inverse
  }
  // Spelled out once: 4 reverses, 2 swaps, -6 skips, 8 reverses.
  Bytes record = Counting(20);
  // Bytes 0-3 are reversed, 4-5 swapped, 6-11 skipped and 12-19 reversed.
  EXPECT_EQ(FLIPLayout(record.data(), 20, 4, 2, -6, 8, 0), 20);
  EXPECT_EQ(record, (Bytes{3, 2, 1, 0, 5, 4, 6, 7, 8, 9, 10, 11, 19, 18, 17, 16, 15, 14, 13, 12}));
}

// Every list is measured before any byte moves, so a list whose early entries fit is still refused
// with nothing changed. The INT32_MIN skip and the eight INT32_MAX entries would wrap a 32-bit
// total, yet each is still refused.
TEST(FlipLayout, AListThatRunsPastItsRecordIsRefusedWhole) {
  const std::vector<std::vector<int32_t>> lists = {
      {4, 2, -6, 8, 5}, // the last entry ends one byte past
      {16, 8, 1},       // the first entries fit, the last does not
      {-25},            // a skip past the end
      {4, INT32_MIN},   // the longest skip
      {INT32_MAX},      // the longest number
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const std::vector<int32_t> &list : lists) {
    SCOPED_TRACE(::testing::PrintToString(list));
    Bytes record = Counting(24);
    EXPECT_EQ(FlipBy(record, 24, list), NV3_ERR_GEN_BAD_SIZE);
    EXPECT_EQ(record, Counting(24));
  }
  Bytes record = Counting(24);
  // An empty list fits even a zero-size record and returns 0. A negative size and a null record
  // are bad arguments rather than bad sizes.
  EXPECT_EQ(FlipBy(record, 0, {1}), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(FlipBy(record, 0, {}), 0);
  EXPECT_EQ(FlipBy(record, -1, {}), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLIPLayout(nullptr, 24, 4, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(record, Counting(24));
}

// The list 4, 2 covers 6 bytes, so three records fill bytes 0-17, each starting where the last
// list ended. Bytes 18 and 19 stay, and the result is 18.
TEST(FlipLayout, ArraysFlipRecordAfterRecord) {
  Bytes record = Counting(20);
  EXPECT_EQ(FLIPLayoutArray(3, record.data(), 20, 4, 2, 0), 18);
  EXPECT_EQ(record, (Bytes{3, 2, 1, 0, 5, 4, 9, 8, 7, 6, 11, 10, 15, 14, 13, 12, 17, 16, 18, 19}));
  // A size of exactly 18 is enough, and the second pass restores the counting bytes.
  EXPECT_EQ(FLIPLayoutArray(3, record.data(), 18, 4, 2, 0), 18);
  EXPECT_EQ(record, Counting(20));

  struct Case {
    int32_t count;
    int32_t size;
    ErrorCode expected;
  };
  // Counts of 0 or below return 0 untouched. Four records need 24 bytes in 20, so the whole array
  // is refused, not just the record that does not fit. INT32_MAX records of 6 bytes must not wrap
  // into a fitting total.
  const Case untouched[] = {
      {0, 20, 0},
      {-3, 20, 0},
      {4, 20, NV3_ERR_GEN_BAD_SIZE}, // 24 bytes in 20: not even the first three are flipped
      {INT32_MAX, 20, NV3_ERR_GEN_BAD_SIZE},
      {1, -1, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const Case &c : untouched) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(FLIPLayoutArray(c.count, record.data(), c.size, 4, 2, 0), c.expected);
    EXPECT_EQ(record, Counting(20));
  }
  // A list covering 0 bytes fits any count, so the result is 0.
  EXPECT_EQ(FLIPLayoutArray(INT32_MAX, record.data(), 20, 0), 0); // an empty list covers nothing
  EXPECT_EQ(FLIPLayoutArray(2, nullptr, 20, 4, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The request header: 226 bytes whose numbers travel big-endian from byte
// 38 on, and the answer's transport words from byte 10 to 37.
constexpr int32_t kHeaderSize = 226;
// Byte offset and byte width of one number in the header.
struct HeaderField {
  size_t at;
  size_t width;
};
// Every number the request layout turns, in order.
const std::vector<HeaderField> kRequestFields = {
    {38, 4}, {42, 4}, {46, 4}, {50, 4}, {54, 2}, {56, 4}, {60, 2}, {62, 2},  {64, 2},  {66, 4},  {70, 4},
    {74, 4}, {78, 2}, {80, 2}, {82, 4}, {86, 4}, {90, 4}, {94, 4}, {110, 2}, {112, 2}, {118, 4}, {224, 2},
};
// Seven consecutive 4-byte words from byte 10, ending at 38.
const std::vector<HeaderField> kAnswerFields = {{10, 4}, {14, 4}, {18, 4}, {22, 4}, {26, 4}, {30, 4}, {34, 4}};

// Traced: skip 38, then numbers fill bytes 38-97, skip 98-109, turn 110 and 112, skip 114-117,
// turn 118, skip 102 bytes to 224, and turn 224. That ends at 226, the header size, with 22
// numbers turned.
ErrorCode FlipRequestHeader(uint8_t *h, int32_t size) {
  return FLIPLayout(h, size, -38, 4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78, -24, 2,
                    0);
}
// Skips 10 bytes, turns seven 4-byte words and returns 38; the rest of the header is not touched.
ErrorCode FlipAnswerWords(uint8_t *h, int32_t size) { return FLIPLayout(h, size, -10, 4, 4, 4, 4, 4, 4, 4, 0); }

TEST(FlipRequestHeader, EveryFieldTurnsBigEndianAndBack) {
  struct Case {
    const char *what;
    std::function<ErrorCode(uint8_t *, int32_t)> flip;
    const std::vector<HeaderField> &fields;
    ErrorCode covered;
  };
  const Case cases[] = {{"request", FlipRequestHeader, kRequestFields, kHeaderSize},
                        {"answer words", FlipAnswerWords, kAnswerFields, 38}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Raw bytes everywhere, then a distinct value in every field: in
    // machine order in the header, in network order in what is expected.
    Bytes header(kHeaderSize), expected(kHeaderSize);
    // Bytes outside the fields keep this pattern, so any stray change shows.
    for (size_t i = 0; i < header.size(); ++i)
      header[i] = expected[i] = static_cast<uint8_t>(i ^ 0x5A);
    // Each field gets a value 0x01010101 past the last one, so the first is 0xA2B3C4D5.
    uint32_t value = 0xA1B2C3D4;
    for (const HeaderField &f : c.fields) {
      value += 0x01010101;
      for (size_t k = 0; k < f.width; ++k) {
        // The header holds the value low byte first, and the expected bytes hold it high byte
        // first. For the first field, the header has D5 C4 B3 A2 at 38 and the expected bytes have
        // A2 B3 C4 D5. A 2-byte field uses only the low two bytes.
        header[f.at + k] = static_cast<uint8_t>(value >> (8 * k));
        expected[f.at + f.width - 1 - k] = static_cast<uint8_t>(value >> (8 * k));
      }
    }
    const Bytes original = header;
    EXPECT_EQ(c.flip(header.data(), kHeaderSize), c.covered);
    EXPECT_EQ(header, expected);
    // The second flip turns every field back to the header's original bytes.
    EXPECT_EQ(c.flip(header.data(), kHeaderSize), c.covered);
    EXPECT_EQ(header, original);
  }
}

TEST(FlipRequestHeader, ALayoutPastTheHeaderIsRefused) {
  Bytes header = Counting(kHeaderSize);
  const Bytes original = header;
  // The header's own layout on one byte less, and one entry too many.
  EXPECT_EQ(FlipRequestHeader(header.data(), kHeaderSize - 1), NV3_ERR_GEN_BAD_SIZE);
  // The header's list with one more 2-byte entry needs 228 bytes of 226, so it is refused even
  // though the header is full size.
  EXPECT_EQ(FLIPLayout(header.data(), kHeaderSize, -38, 4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2,
                       -4, 4, -78, -24, 2, 2, 0),
            NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(header, original);
}

// Random flip layouts of up to kLongest entries: the list is held in an
// array whose unused tail is 0 (the list's end), and passed entry by entry
// as callers write it.
constexpr size_t kLongest = 96;
using List = std::array<int32_t, kLongest>;

// The index sequence passes all kLongest array slots as separate arguments, plus a trailing 0. The
// callee sees the list end at the first 0 slot, just as it would with a hand-written call.
template <size_t... I> ErrorCode LayoutWith(const List &l, uint8_t *record, int32_t size, std::index_sequence<I...>) {
  return FLIPLayout(record, size, l[I]..., 0);
}
// The same expansion for FLIPLayoutArray, with count records.
template <size_t... I>
ErrorCode ArrayWith(const List &l, int32_t count, uint8_t *record, int32_t size, std::index_sequence<I...>) {
  return FLIPLayoutArray(count, record, size, l[I]..., 0);
}
// The same expansion for compiling a plan; the record size is only given later, to FLIPByPlan.
template <size_t... I> ErrorCode CompileWith(const List &l, FlipPlan *plan, std::index_sequence<I...>) {
  return FLIPCompileLayout(plan, l[I]..., 0);
}
constexpr auto kEntries = std::make_index_sequence<kLongest>{};

// The yardstick: each entry of 2 bytes or more reversed on its own, one
// byte at a time; a list that runs past `size` changes nothing. Returns
// the bytes covered or General 18.
ErrorCode FlipFieldByField(const List &l, Bytes &record, int32_t size) {
  // A 64-bit position, so a long list of large entries cannot wrap before it is compared with
  // size.
  int64_t at = 0;
  std::vector<Range> numbers;
  for (size_t i = 0; i < kLongest && l[i] != 0; ++i) {
    // A skip advances by its absolute value, just as a number does.
    const int64_t advance = l[i] < 0 ? -int64_t(l[i]) : l[i];
    // Only entries of 2 bytes or more are reversed, since reversing one byte leaves it unchanged.
    if (l[i] > 1) numbers.push_back({size_t(at), size_t(l[i])});
    at += advance;
  }
  // The whole list is measured before anything changes, which matches the refusal of the routines
  // under test.
  if (at > size) return NV3_ERR_GEN_BAD_SIZE;
  ReverseRanges(record, numbers);
  // Here at is at most size, so it fits the result.
  return ErrorCode(at);
}

// Lists of every kind of entry and length, on records a little shorter or
// longer than they cover: FLIPLayout, FLIPLayoutArray and a compiled plan
// each give the bytes and results of flipping field by field. Lists of more
// than FLIP_PLAN_MAX_NUMBERS numbers cannot be compiled, and the plan then
// refuses to flip.
TEST(FlipLayout, RandomListsAgreeWithFieldByFieldSwaps) {
  // A fixed seed makes every round repeatable.
  std::mt19937 rng(126);
  // Repeated widths make 2, 4 and 8 more likely. Odd widths, 1 and 16 or 33 bytes make multi-byte
  // runs, and negative values are skips.
  const int32_t widths[] = {1, 2, 2, 2, 4, 4, 4, 8, 8, 3, 5, 6, 7, 16, 33, -1, -2, -3, -7, -20};
  for (int round = 0; round < 1500; ++round) {
    List l{};
    // One list in four has 80 to 95 entries; the rest have 0 to 29, including empty lists.
    const size_t length = rng() % 4 == 0 ? 80 + rng() % (kLongest - 80) : rng() % 30;
    int32_t covered = 0;
    for (size_t i = 0; i < length; ++i) {
      l[i] = widths[rng() % std::size(widths)];
      covered += l[i] < 0 ? -l[i] : l[i];
    }
    // The size ranges from covered - 3 to covered + 2, and never below 0, so many lists run just
    // past their record or fit it exactly.
    const int32_t size = std::max(0, covered + int32_t(rng() % 6) - 3);
    const int32_t count = 1 + int32_t(rng() % 3);
    int32_t numbers = 0;
    // Counts the entries over 1, the entries a plan has to store.
    for (int32_t n : l)
      numbers += n > 1 ? 1 : 0;
    SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(size));

    // The record has 3 * size + 1 bytes so the array call has room for several records. Bytes past
    // size are random and must stay as they are.
    Bytes record(size_t(size) * 3 + 1), expected;
    for (uint8_t &b : record)
      b = uint8_t(rng());
    const Bytes original = record;

    expected = record;
    const ErrorCode result = FlipFieldByField(l, expected, size);
    EXPECT_EQ(LayoutWith(l, record.data(), size, kEntries), result);
    ASSERT_EQ(record, expected);

    FlipPlan plan;
    const ErrorCode compiled = CompileWith(l, &plan, kEntries);
    record = original;
    // A list with more numbers than a plan holds fails to compile. Flipping with that plan is then
    // refused and moves nothing.
    if (numbers > FLIP_PLAN_MAX_NUMBERS) {
      EXPECT_EQ(compiled, NV3_ERR_GEN_BAD_SIZE);
      EXPECT_EQ(FLIPByPlan(&plan, record.data(), size), NV3_ERR_GEN_BAD_SIZE);
      EXPECT_EQ(record, original);
    } else {
      // Compiling returns the bytes covered whatever the record size, since a plan is not tied to
      // a record. The flip itself may still be refused when size is short.
      EXPECT_EQ(compiled, covered);
      EXPECT_EQ(FLIPByPlan(&plan, record.data(), size), result);
      ASSERT_EQ(record, expected);
      // Flipping again restores the original, or leaves it as it was when both flips were refused.
      EXPECT_EQ(FLIPByPlan(&plan, record.data(), size), result);
      ASSERT_EQ(record, original); // its own inverse
    }

    // count records, each where the last one's list ended.
    expected = original;
    // The check for all count records uses 64 bits. When they do not fit the whole buffer, every
    // one of them is refused, and the expected record stays original.
    const bool fits = int64_t(covered) * count <= size * 3 + 1;
    for (int32_t k = 0; k < count && fits && covered > 0; ++k) {
      // Each record is flipped in a copy of exactly covered bytes, so the yardstick never refuses
      // it.
      Bytes one(expected.begin() + covered * k, expected.begin() + covered * (k + 1));
      FlipFieldByField(l, one, covered);
      std::copy(one.begin(), one.end(), expected.begin() + covered * k);
    }
    record = original;
    EXPECT_EQ(ArrayWith(l, count, record.data(), size * 3 + 1, kEntries),
              fits ? covered * count : NV3_ERR_GEN_BAD_SIZE);
    ASSERT_EQ(record, expected);
  }
}

TEST(FlipPlan, TheRequestHeaderByItsCompiledLayout) {
  FlipPlan plan;
  ASSERT_EQ(FLIPCompileLayout(&plan, -38, 4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78,
                              -24, 2, 0),
            kHeaderSize);
  // The plan's four counts add up to the 22 numbers in the request layout.
  EXPECT_EQ(plan.words + plan.dwords + plan.qwords + plan.others, int32_t(kRequestFields.size()));
  Bytes byPlan = Counting(kHeaderSize), byList = byPlan;
  const Bytes original = byPlan;
  EXPECT_EQ(FLIPByPlan(&plan, byPlan.data(), kHeaderSize), kHeaderSize);
  EXPECT_EQ(FlipRequestHeader(byList.data(), kHeaderSize), kHeaderSize);
  EXPECT_EQ(byPlan, byList);
  // One plan serves any number of records, and refuses one too short.
  EXPECT_EQ(FLIPByPlan(&plan, byPlan.data(), kHeaderSize - 1), NV3_ERR_GEN_BAD_SIZE);
  // A longer record is flipped only over the plan's 226 bytes, which turns byList back to the
  // original.
  EXPECT_EQ(FLIPByPlan(&plan, byList.data(), kHeaderSize + 10), kHeaderSize);
  EXPECT_EQ(byList, original);
  EXPECT_EQ(FLIPByPlan(&plan, byPlan.data(), kHeaderSize), kHeaderSize); // the refusal changed nothing
  EXPECT_EQ(byPlan, original);
}

// The plan object is reused, so each compile must replace whatever the previous one left.
TEST(FlipPlan, BadArgumentsAndDamagedPlansAreRefused) {
  Bytes record = Counting(24);
  FlipPlan plan;
  EXPECT_EQ(FLIPCompileLayout(nullptr, 4, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  // The longest list a plan measures: past 2^31 - 1 bytes it holds its error.
  EXPECT_EQ(FLIPCompileLayout(&plan, INT32_MAX, 1, 0), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(FLIPByPlan(&plan, record.data(), 24), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(FLIPCompileLayout(&plan, 0), 0); // an empty list covers nothing
  EXPECT_EQ(FLIPByPlan(&plan, record.data(), 0), 0);

  ASSERT_EQ(FLIPCompileLayout(&plan, 4, 2, -6, 8, 0), 20);
  EXPECT_EQ(FLIPByPlan(nullptr, record.data(), 24), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLIPByPlan(&plan, nullptr, 24), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLIPByPlan(&plan, record.data(), -1), NV3_ERR_GEN_BAD_ARGUMENT);
  // The plan's counts are altered to values FLIPByPlan must reject as bad arguments: a negative
  // count, more others than FLIP_PLAN_MAX_NUMBERS, and counts whose sum overflows.
  const struct {
    int32_t words, dwords, qwords, others;
  } damaged[] = {{-1, 1, 1, 0}, {1, 1, 1, 62}, {0, 0, 0, FLIP_PLAN_MAX_NUMBERS + 1}, {INT32_MAX, INT32_MAX, 0, 0}};
  for (const auto &d : damaged) {
    FlipPlan bad = plan;
    bad.words = d.words, bad.dwords = d.dwords, bad.qwords = d.qwords, bad.others = d.others;
    EXPECT_EQ(FLIPByPlan(&bad, record.data(), 24), NV3_ERR_GEN_BAD_ARGUMENT);
  }
  // None of the refusals above moved a byte.
  EXPECT_EQ(record, Counting(24));
  EXPECT_EQ(FLIPByPlan(&plan, record.data(), 24), 20);
  // This is the same result as FLIPLayout gives for 4, 2, -6, 8. Bytes 20-23 lie past the list and
  // stay.
  EXPECT_EQ(record, (Bytes{3, 2, 1, 0, 5, 4, 6, 7, 8, 9, 10, 11, 19, 18, 17, 16, 15, 14, 13, 12, 20, 21, 22, 23}));
}

// A FieldTable record of 52 bytes: a group of two members repeated three
// times (length 10) between plain fields.
constexpr uint16_t kGroupOf2 = FLD_GROUP | 2;
// Entries give tag, type, length, offset and count. The group at 18 repeats three times, 10 bytes
// apart. Its members CODE at 18 and QTY6 at 22 give the offsets in the first element, so they land
// at 18/22, 28/32 and 38/42. Two BINS values of 2 bytes sit at 48 and 50.
const FieldDescriptor kTableLayout[] = {
    {Tag("NUMB"), FLD_INTEGER, 4, 0, 1},  {Tag("DECI"), FLD_DECIMAL, 8, 4, 1}, {Tag("DATE"), FLD_DATE, 2, 12, 1},
    {Tag("TEXT"), FLD_TEXT, 4, 14, 1},    {Tag("ROWS"), kGroupOf2, 10, 18, 3}, {Tag("CODE"), FLD_RAW, 4, 18, 1},
    {Tag("QTY6"), FLD_INTEGER, 6, 22, 1}, {Tag("BINS"), FLD_BINARY, 2, 48, 2},
};
constexpr uint16_t kTableCount = sizeof kTableLayout / sizeof kTableLayout[0];
constexpr uint16_t kTableRecord = 52;
// The decimal at 4 keeps its first byte and reverses the 7 bytes after it. Each element's 6-byte
// QTY6 is reversed, as are both BINS values.
const std::vector<Range> kTableNumbers = {{0, 4}, {5, 7}, {12, 2}, {22, 6}, {32, 6}, {42, 6}, {48, 2}, {50, 2}};
// The TEXT field and each element's raw CODE bytes, which are converted as text, not reversed.
const std::vector<Range> kTableText = {{14, 4}, {18, 4}, {28, 4}, {38, 4}};

// A record whose every byte differs, with high letters in its texts.
Bytes TableRecord() {
  // The first two bytes of each text are replaced with high letters, so a text conversion has
  // something to change.
  Bytes b = Counting(kTableRecord);
  for (const Range &r : kTableText) {
    b[r.at] = 0x8E;     // Mac Roman e acute
    b[r.at + 1] = 0xE9; // Windows-1252 e acute
  }
  return b;
}

// The unnamed values 1, 3 and -1 are included to show how modes outside the named constants are
// handled.
const int32_t kModes[] = {FLIP_NUMBERS,
                          1,
                          FLIP_NUMBERS_MAC_TO_WIN,
                          FLIP_NUMBERS_WIN_TO_MAC,
                          FLIP_TEXT_MAC_TO_WIN,
                          FLIP_TEXT_WIN_TO_MAC,
                          3,
                          -1};

TEST(FlipByTable, NumbersAndTextsByTypeInEveryMode) {
  for (int32_t mode : kModes) {
    SCOPED_TRACE(mode);
    Bytes expected = TableRecord();
    // Only the two text-only modes leave numbers alone; every other mode, unnamed ones included,
    // reverses them.
    if (mode != FLIP_TEXT_MAC_TO_WIN && mode != FLIP_TEXT_WIN_TO_MAC) ReverseRanges(expected, kTableNumbers);
    TurnRanges(expected, kTableText, mode);

    FieldDescriptor descriptors[kTableCount];
    std::memcpy(descriptors, kTableLayout, sizeof descriptors);
    Bytes own = TableRecord(), given = TableRecord(), fields = TableRecord();
    // With a null record, FLIPRecordByLayout flips the table's own record; with a record given, it
    // flips that one instead. FLIPFields takes the same parts without a table.
    const FieldTable table{kTableCount, kTableRecord, descriptors, own.data()};
    EXPECT_EQ(FLIPRecordByLayout(&table, nullptr, mode), NV3_OK);
    EXPECT_EQ(own, expected);
    EXPECT_EQ(FLIPRecordByLayout(&table, given.data(), mode), NV3_OK);
    EXPECT_EQ(given, expected);
    EXPECT_EQ(FLIPFields(kTableCount, fields.data(), kTableRecord, descriptors, mode), NV3_OK);
    EXPECT_EQ(fields, expected);
  }
}

TEST(FlipByTable, ALayoutThatDoesNotFitLeavesTheRecordAlone) {
  struct Case {
    const char *what;
    int32_t count;
    int32_t size;
    std::function<void(FieldDescriptor *)> damage;
    ErrorCode expected;
  };
  // "group members past the descriptors" keeps 6 descriptors, so the group at index 4 claims
  // members at 5 and 6 but only 5 exists.
  const Case cases[] = {
      {"record one byte short", kTableCount, kTableRecord - 1, nullptr, NV3_ERR_GEN_BAD_SIZE},
      {"field past the record", kTableCount, kTableRecord, [](FieldDescriptor *d) { d[7].count = 3; },
       NV3_ERR_GEN_BAD_SIZE},
      {"group element past the record", kTableCount, kTableRecord, [](FieldDescriptor *d) { d[4].count = 4; },
       NV3_ERR_GEN_BAD_SIZE},
      {"member past the record in the last element", kTableCount, kTableRecord,
       [](FieldDescriptor *d) { d[6].length = 11; }, NV3_ERR_GEN_BAD_SIZE},
      {"group members past the descriptors", 6, kTableRecord, nullptr, NV3_ERR_GEN_BAD_SIZE},
      {"negative count", -1, kTableRecord, nullptr, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FieldDescriptor descriptors[kTableCount];
    std::memcpy(descriptors, kTableLayout, sizeof descriptors);
    if (c.damage) c.damage(descriptors);
    Bytes record = TableRecord();
    EXPECT_EQ(FLIPFields(c.count, record.data(), c.size, descriptors, FLIP_NUMBERS), c.expected);
    EXPECT_EQ(record, TableRecord());
    // The table form is tried only where the count and size match the table's own.
    if (c.count == kTableCount && c.size == kTableRecord) {
      const FieldTable table{kTableCount, kTableRecord, descriptors, record.data()};
      EXPECT_EQ(FLIPRecordByLayout(&table, nullptr, FLIP_NUMBERS), c.expected);
      EXPECT_EQ(record, TableRecord());
    }
  }
  EXPECT_EQ(FLIPRecordByLayout(nullptr, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// MainImage's record: numbers and texts of the top level and of each of
// the three rows (12 bytes from 20), whose sub-layout counts from the row.
const std::vector<Range> kExNumbers = {{0, 4},  {14, 2}, {16, 2}, {18, 2}, {24, 4}, {28, 2}, {30, 2},
                                       {36, 4}, {40, 2}, {42, 2}, {48, 4}, {52, 2}, {54, 2}, {57, 7}};
// A 10-byte text at 4, and the first 4 bytes of each of the three rows at 20, 32 and 44.
const std::vector<Range> kExText = {{4, 10}, {20, 4}, {32, 4}, {44, 4}};

Bytes ExRecord() {
  Bytes b = Counting(extimage::kRecordLength);
  for (const Range &r : kExText) {
    b[r.at] = 0x8E;
    b[r.at + 1] = 0xE9;
  }
  return b;
}

// Binding the image to own makes own the record that a null record argument stands for.
TEST(FlipByFieldList, EveryRowThroughTheSubLayoutNumbersInEveryMode) {
  const Bytes image = extimage::MainImage(true);
  for (int32_t mode : kModes) {
    SCOPED_TRACE(mode);
    Bytes expected = ExRecord();
    ReverseRanges(expected, kExNumbers);
    TurnRanges(expected, kExText, mode);
    Bytes own = ExRecord(), given = ExRecord();
    ExtLayout view{};
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), own.data()), NV3_OK);
    EXPECT_EQ(FLIPRecordByFieldList(&view, nullptr, mode), NV3_OK);
    EXPECT_EQ(own, expected);
    EXPECT_EQ(FLIPRecordByFieldList(&view, given.data(), mode), NV3_OK);
    EXPECT_EQ(given, expected);
  }
}

// Each damage carries the result expected from the flip.
TEST(FlipByFieldList, ADamagedImageLeavesTheRecordAlone) {
  for (const extimage::Damage &d : extimage::Damages()) {
    SCOPED_TRACE(d.what);
    Bytes image = extimage::MainImage(true);
    d.damage(image);
    Bytes record = ExRecord();
    ExtLayout view{};
    // Damage that the bind already refuses leaves no view to flip, so it is skipped.
    if (FLDBindLayoutEx(&view, image.data(), image.size(), record.data()) < 0) continue;
    EXPECT_EQ(FLIPRecordByFieldList(&view, nullptr, FLIP_NUMBERS), d.check);
    EXPECT_EQ(record, ExRecord());
  }
  EXPECT_EQ(FLIPRecordByFieldList(nullptr, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A decimal field keeps byte 0 and reverses the other 7 in every mode, the text-only ones
// included.
TEST(FlipField, ADecimalKeepsItsFirstByteInTextModesToo) {
  const ExtFieldDescriptor decimal{Tag("DECI"), FLD_DECIMAL, 8, 0, 1};
  for (int32_t mode : kModes) {
    SCOPED_TRACE(mode);
    Bytes value = Counting(8);
    EXPECT_EQ(FLIPField(value.data(), &decimal, mode), NV3_OK);
    EXPECT_EQ(value, (Bytes{0, 7, 6, 5, 4, 3, 2, 1}));
  }
  const ExtFieldDescriptor text{Tag("TEXT"), FLD_TEXT, 3, 0, 1};
  uint8_t letters[3] = {0x8E, 'a', 0xE9};
  // A text field is converted by the mode's text part, and the plain 'a' is left as it is.
  EXPECT_EQ(FLIPField(letters, &text, FLIP_NUMBERS_MAC_TO_WIN), NV3_OK);
  EXPECT_EQ(letters[0], CSMacToWinChar(0x8E));
  EXPECT_EQ(letters[1], 'a');

  const ExtFieldDescriptor group{Tag("ROWS"), extimage::SubLayout(0), 4, 0, 1};
  // A group descriptor is refused, since FLIPField handles one field at a time.
  EXPECT_EQ(FLIPField(letters, &group, FLIP_NUMBERS), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLIPField(nullptr, &decimal, FLIP_NUMBERS), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLIPField(letters, nullptr, FLIP_NUMBERS), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(FlipField, TextTurnsByMode) {
  for (int32_t mode : kModes) {
    SCOPED_TRACE(mode);
    Bytes text = {'A', 0x8E, 0xE9, 0x80, 0xFF};
    Bytes expected = text;
    TurnRanges(expected, {{0, 5}}, mode);
    EXPECT_EQ(FLIPConvertText(text.data(), 5, mode), NV3_OK);
    EXPECT_EQ(text, expected);
  }
  EXPECT_NE(CSMacToWinChar(0x8E), 0x8E); // the turns above did something
  // A null text of length 0 is accepted, but a null text of length 1 is refused. A negative length
  // is refused and changes nothing.
  EXPECT_EQ(FLIPConvertText(nullptr, 0, FLIP_TEXT_WIN_TO_MAC), NV3_OK);
  EXPECT_EQ(FLIPConvertText(nullptr, 1, FLIP_TEXT_WIN_TO_MAC), NV3_ERR_GEN_BAD_ARGUMENT);
  uint8_t pascal[3] = {2, 0x8E, 0x8E};
  EXPECT_EQ(FLIPConvertText(pascal, -1, FLIP_TEXT_MAC_TO_WIN), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(pascal[1], 0x8E);
}

// Descriptors in file order, spelled out byte by byte.
Bytes BigEndian(const std::vector<std::pair<uint64_t, int>> &numbers) {
  Bytes b;
  // Each value is written high byte first over width bytes.
  for (const auto &[value, width] : numbers) {
    for (int k = width - 1; k >= 0; --k)
      b.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
  return b;
}

TEST(FlipImage, ATableAndItsDescriptorsTurnForStorageAndBack) {
  FieldDescriptor descriptors[3] = {{0x41424344, 0x8002, 0x0102, 0x0304, 0x0506},
                                    {0x45464748, 3, 0x0708, 0x090A, 0x0B0C},
                                    {0x494A4B4C, 11, 0x0D0E, 0x0F10, 0x1112}};
  // Three 12-byte descriptors: tag 4, then type, length, offset and count at 2 bytes each.
  const Bytes machine(reinterpret_cast<uint8_t *>(descriptors), reinterpret_cast<uint8_t *>(descriptors) + 36);
  const Bytes file = BigEndian({{0x41424344, 4},
                                {0x8002, 2},
                                {0x0102, 2},
                                {0x0304, 2},
                                {0x0506, 2},
                                {0x45464748, 4},
                                {3, 2},
                                {0x0708, 2},
                                {0x090A, 2},
                                {0x0B0C, 2},
                                {0x494A4B4C, 4},
                                {11, 2},
                                {0x0D0E, 2},
                                {0x0F10, 2},
                                {0x1112, 2}});
  FieldTable table{3, 0x0234, descriptors, nullptr};
  auto bytes = [&] {
    return Bytes(reinterpret_cast<uint8_t *>(descriptors), reinterpret_cast<uint8_t *>(descriptors) + 36);
  };

  // Flag 1 turns the table for storage. The count and record length are swapped in place (3
  // becomes 0x0300, and 0x0234 becomes 0x3402), and every descriptor field is reversed.
  ASSERT_EQ(FLIPImage(&table, sizeof descriptors, 1), NV3_OK);
  EXPECT_EQ(table.count, 0x0300);
  EXPECT_EQ(table.recordLength, 0x3402);
  EXPECT_EQ(table.descriptors, descriptors);
  EXPECT_EQ(bytes(), file);
  ASSERT_EQ(FLIPImage(&table, sizeof descriptors, 0), NV3_OK); // in file order: the count is read after
  EXPECT_EQ(table.count, 3);
  EXPECT_EQ(table.recordLength, 0x0234);
  EXPECT_EQ(bytes(), machine);

  // The count is measured against the descriptors there are, in whichever
  // order it arrives; a refused table is left whole.
  struct Case {
    uint16_t count;
    size_t bytes;
    int32_t flag;
  };
  // 35 bytes are too few for three descriptors. With flag 0, a stored 0x0300 would be read as 3
  // but a stored 3 as 768. With flag 1, 0x0300 is already read as 768.
  const Case refused[] = {{3, 35, 1}, {0x0300, 35, 0}, {3, sizeof descriptors, 0}, {0x0300, sizeof descriptors, 1}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.count);
    table.count = c.count;
    EXPECT_EQ(FLIPImage(&table, c.bytes, c.flag), NV3_ERR_GEN_BAD_SIZE);
    // A refused table keeps its count and record length unturned.
    EXPECT_EQ(table.count, c.count);
    EXPECT_EQ(table.recordLength, 0x0234);
    EXPECT_EQ(bytes(), machine);
  }
  FieldTable empty{0, 0, nullptr, nullptr};
  EXPECT_EQ(FLIPImage(&empty, 0, 1), NV3_OK);
  FieldTable lost{0x0100, 0, nullptr, nullptr};
  // The count 0x0100 with no descriptors is a bad argument rather than a bad size.
  EXPECT_EQ(FLIPImage(&lost, 100, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(FlipImage, AnExtendedImageTurnsItsStoredWordsOnly) {
  const Bytes machine = extimage::MainImage(true);
  // View words 0-2 and the ten head words as 32-bit numbers, each
  // descriptor by (4, 2, 4, 4, 4); the view's spare and address words, the
  // index, the sub-layout table and the sub-layouts as they are.
  std::vector<Range> turned = {{0, 4}, {4, 4}, {8, 4}};
  // The ten head words start right after the view, at FLD_EX_VIEW_SIZE.
  for (size_t w = 0; w < 10; ++w)
    turned.push_back({FLD_EX_VIEW_SIZE + 4 * w, 4});
  // Each of the five descriptors turns as a 4-byte word, a 2-byte word and three 4-byte words, 18
  // bytes in all.
  for (size_t i = 0; i < 5; ++i) {
    const size_t d = extimage::DescriptorAt(i);
    turned.insert(turned.end(), {{d, 4}, {d + 4, 2}, {d + 6, 4}, {d + 10, 4}, {d + 14, 4}});
  }
  Bytes file = machine;
  ReverseRanges(file, turned);

  Bytes image = machine;
  ASSERT_EQ(FLIPImageEx(image.data(), image.size(), 1), NV3_OK);
  EXPECT_EQ(image, file);
  ASSERT_EQ(FLIPImageEx(image.data(), image.size(), 0), NV3_OK);
  EXPECT_EQ(image, machine);

  struct Case {
    const char *what;
    const Bytes &start;
    size_t size;
    int32_t flag;
  };
  // The end of the fifth descriptor is the least an image may hold.
  const size_t fits = extimage::DescriptorAt(5);
  // Reading an image in the wrong order turns its counts into sizes that do not fit, so both
  // mix-ups are refused like a short image, and the bytes stay unchanged.
  const Case refused[] = {
      {"shorter than its head", machine, FLD_EX_LAYOUT_HEAD - 1, 1},
      {"one byte short of the descriptors", machine, fits - 1, 1},
      {"machine order read as file order", machine, machine.size(), 0},
      {"file order read as machine order", file, file.size(), 1},
      {"file order one byte short", file, fits - 1, 0},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    image = c.start;
    EXPECT_EQ(FLIPImageEx(image.data(), c.size, c.flag), NV3_ERR_GEN_BAD_SIZE);
    EXPECT_EQ(image, c.start);
  }
  image = machine;
  EXPECT_EQ(FLIPImageEx(image.data(), fits, 1), NV3_OK); // exactly its head and descriptors
}

// A null address is the caller's fault: the alert names the flip and the
// process ends.
TEST(FlipDeath, NullAddressesEndTheProcess) {
  struct Case {
    const char *text;
    std::function<void()> call;
  };
  // Static, so the lambdas can reach them without capturing anything.
  static FieldTable noRecord{0, 0, nullptr, nullptr};
  static ExtLayout noBase{};
  const Case cases[] = {
      {"Flip W", [] { FLIPWord(nullptr); }},
      {"Flip DW", [] { FLIPDWord(nullptr); }},
      {"Flip DW", [] { FLIPDWords(2, nullptr); }},
      {"Flip Card", [] { FLIPCard(nullptr, 4); }},
      {"Flip Card", [] { FLIPCardAfterFirst(nullptr, 4); }},
      {"Flip Card", [] { FLIPRecordByLayout(&noRecord, nullptr, 0); }},
      {"Flip Card", [] { FLIPRecordByFieldList(&noBase, nullptr, 0); }},
      {"Flip Image", [] { FLIPImage(nullptr, 0, 1); }},
      {"Flip Image", [] { FLIPImageEx(nullptr, 64, 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each call must end the process with code 255, and its output must name the flip and show err
    // = -666.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), std::string(c.text) + " .*err = -666");
  }
}

} // namespace
