/*
 * Tests the field-table routines against one 15-descriptor layout over a 100-byte record: lookup
 * by index or tag, path resolution through repeated and nested groups and index variables, walks,
 * clearing, loading, copying between tables, and the size checks that refuse layouts which do not
 * fit. Before each test the fixture copies the layout into a descriptor array and fills the record
 * with 0xAA, so bytes a routine leaves alone stay visible. After each test it resets index
 * variables A to H. Results are checked both as descriptors and as FieldRef addresses into the
 * record.
 */
#include "toolkit/foundation/fields.h"

#include "toolkit/foundation/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The FourCC of the four characters at s, the first in the highest byte.
constexpr uint32_t TagAt(const char *s) {
  // Each char goes through uint8_t before widening, so a byte above 0x7F fills only its own eight
  // bits instead of sign-extending over the bytes above it; the first character ends up in bits 24
  // to 31.
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}
// Binding to a reference to a five-char array means only a four-character string literal and its
// NUL compiles here; TagAt serves the places that read a tag out of a longer buffer.
constexpr uint32_t Tag(const char (&s)[5]) { return TagAt(s); }

// A group's type is FLD_GROUP with the number of descriptors that follow it as members, nested
// ones included: ROWS is Group(5) because CODE, AMNT, SUBS, FLAG and PART all follow it, while
// SUBS is Group(2) for FLAG and PART alone.
constexpr uint16_t Group(uint16_t members) { return FLD_GROUP | members; }

// A layout with plain, repeated, nested and non-repeated groups:
//   ROWS (3 x 20 bytes at 22) holds CODE, AMNT and SUBS (2 x 4 bytes at 34),
//   which holds FLAG and PART; PAIR is a group that does not repeat.
constexpr uint16_t kRecordLength = 100;
// Entries read tag, type, length, offset, count. A group's length is the stride of one element and
// its members carry offsets inside the first element, so ROWS element 3's AMNT sits at 26 + 2 * 20
// = 66, and SUBS element 2 of that row adds another 4. Byte 99 lies in no field, which ClearRecord
// relies on.
const FieldDescriptor kLayout[] = {
    {Tag("NUMR"), FLD_INTEGER, 4, 0, 1},  // 1
    {Tag("NAME"), FLD_TEXT, 10, 4, 1},    // 2
    {Tag("QTYS"), FLD_INTEGER, 2, 14, 3}, // 3
    {Tag("DTCR"), FLD_DATE, 2, 20, 1},    // 4
    {Tag("ROWS"), Group(5), 20, 22, 3},   // 5
    {Tag("CODE"), FLD_TEXT, 4, 22, 1},    // 6
    {Tag("AMNT"), FLD_DECIMAL, 8, 26, 1}, // 7
    {Tag("SUBS"), Group(2), 4, 34, 2},    // 8
    {Tag("FLAG"), FLD_INTEGER, 1, 34, 1}, // 9
    {Tag("PART"), FLD_TEXT, 3, 35, 1},    // 10
    {Tag("TIME"), FLD_TIME, 4, 82, 1},    // 11
    {Tag("BIN9"), FLD_BINARY, 2, 86, 2},  // 12
    {Tag("RAWT"), FLD_RAW, 6, 90, 1},     // 13
    {Tag("PAIR"), Group(1), 3, 96, 1},    // 14
    {Tag("PTAG"), FLD_TEXT, 3, 96, 1},    // 15
};
// 15 entries; lookups number them from 1, as the trailing comments show.
constexpr uint16_t kLayoutCount = sizeof(kLayout) / sizeof(kLayout[0]);

class FieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Tests work on this copy so kLayout stays the reference the expectations are read from.
    std::memcpy(descriptors, kLayout, sizeof kLayout);
    // Every byte starts at 0xAA, so a byte that clearing or loading leaves alone is easy to tell
    // from one it wrote.
    record.assign(kRecordLength, 0xAA);
    // In order: descriptor count, record length, descriptors, record base.
    table = FieldTable{kLayoutCount, kRecordLength, descriptors, record.data()};
  }
  void TearDown() override {
    // Index variables are set without a table, so their values outlive a test; putting A to H back
    // to 1 keeps one test's settings from steering the next one's paths.
    for (int32_t id = 'A'; id <= 'H'; ++id)
      FLDSetIndexVar(id, 1);
  }

  FieldDescriptor descriptors[kLayoutCount];
  std::vector<uint8_t> record;
  FieldTable table;
};

// Words land in order and count ends at the list's length; Path({}) gives an empty path.
FieldPath Path(std::initializer_list<uint32_t> words) {
  FieldPath path{};
  for (uint32_t w : words)
    path.words[path.count++] = w;
  return path;
}

// For every descriptor, checks that its 1-based index and its tag both find the same descriptor,
// and that a reference by tag points at the descriptor's offset in the record, with the caller's
// flags (7 here) passed through untouched.
TEST_F(FieldsTest, EveryFieldIsFoundByIndexAndByTag) {
  for (int32_t i = 1; i <= kLayoutCount; ++i) {
    const FieldDescriptor &d = kLayout[i - 1];
    SCOPED_TRACE(i);
    FieldDescriptor out{};
    // A small key is read as a 1-based index, and the return is the index found.
    EXPECT_EQ(FLDLookup(kLayoutCount, static_cast<uint32_t>(i), descriptors, &out), i);
    EXPECT_EQ(std::memcmp(&out, &d, sizeof d), 0);
    out = FieldDescriptor{};
    // The same descriptor found by tag also returns its index.
    EXPECT_EQ(FLDFindField(&table, d.tag, &out), i);
    EXPECT_EQ(std::memcmp(&out, &d, sizeof d), 0);

    FieldRef ref{};
    // A reference by tag alone points at the first element, so its address is the base plus the
    // descriptor's own offset.
    ASSERT_EQ(FLDRefByTag(&ref, &table, d.tag, 7), NV3_OK);
    EXPECT_EQ(ref.address, reinterpret_cast<uintptr_t>(record.data() + d.offset));
    EXPECT_EQ(ref.length, d.length);
    EXPECT_EQ(ref.type, d.type);
    EXPECT_EQ(ref.flags, 7);
  }
}

// None of these keys names a descriptor: index 0, index 16 one past the 15 entries, the highest
// index value below FLD_INDEX_LIMIT, an unknown tag and an index-variable word. Each must fail
// without writing to out.
TEST_F(FieldsTest, LookupMisses) {
  FieldDescriptor out{};
  const FieldDescriptor untouched = out;
  for (uint32_t key :
       {0u, static_cast<uint32_t>(kLayoutCount) + 1, FLD_INDEX_LIMIT - 1, Tag("NONE"), FLD_INDEX_VAR + 1}) {
    EXPECT_EQ(FLDLookup(kLayoutCount, key, descriptors, &out), NV3_ERR_GEN_NO_FIELD) << key;
    FieldRef ref{1, 2, 3, 4};
    // FLDRefByTag reports the lookup's miss as NV3_ERR_GEN_BAD_ARGUMENT, and the preset 1 in
    // address shows the reference is left as it was.
    EXPECT_EQ(FLDRefByTag(&ref, &table, key, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(ref.address, 1u); // unwritten
  }
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  // Two descriptors with one tag: the first wins.
  FieldDescriptor twice[] = {{Tag("DUPL"), FLD_TEXT, 1, 0, 1}, {Tag("DUPL"), FLD_INTEGER, 1, 1, 1}};
  // The search stops at the first match and returns its index 1, so the text descriptor is what
  // comes back.
  EXPECT_EQ(FLDLookup(2, Tag("DUPL"), twice, &out), 1);
  EXPECT_EQ(out.type, FLD_TEXT);
  // With a count of 0 there is nothing to search and a null array is simply a miss, but a count of
  // 1 with no array is refused as an argument error.
  EXPECT_EQ(FLDLookup(0, 1, nullptr, nullptr), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(FLDLookup(1, 1, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

struct PathCase {
  std::vector<uint32_t> words;
  ErrorCode position; // or the error
  uint16_t offset;
  uint16_t length;
  uint16_t type;
};

// FLD_INDEX_VAR plus n names index variable 'A' + n - 1, so this word takes its element number
// from variable B, which the test sets to 2.
constexpr uint32_t kVarB = FLD_INDEX_VAR + 2;

// Each row gives a path, the 1-based descriptor it ends on or an error, and the element's offset,
// length and type. Worked: ROWS 3 SUBS 2 PART is 35 + 2 * 20 + 1 * 4 = 79; ROWS 2 3 2 1 takes the
// third direct member of ROWS (SUBS), then its first (FLAG): 34 + 20 + 4 = 58. After a repeated
// field the next word must be an index, so a tag there is a bad index, while a field of count 1
// may go straight to a member tag.
TEST_F(FieldsTest, PathsResolveToTheElement) {
  const PathCase cases[] = {
      {{Tag("NUMR")}, 1, 0, 4, FLD_INTEGER},
      {{Tag("NUMR"), 1}, 1, 0, 4, FLD_INTEGER},
      {{Tag("QTYS")}, 3, 14, 2, FLD_INTEGER}, // a repeated field without an index: element 1
      {{Tag("QTYS"), 1}, 3, 14, 2, FLD_INTEGER},
      {{Tag("QTYS"), 3}, 3, 18, 2, FLD_INTEGER},
      {{Tag("ROWS")}, 5, 22, 20, Group(5)},
      {{Tag("ROWS"), 2}, 5, 42, 20, Group(5)}, // ends at a group element
      {{Tag("ROWS"), 1, Tag("CODE")}, 6, 22, 4, FLD_TEXT},
      {{Tag("ROWS"), 3, Tag("AMNT")}, 7, 66, 8, FLD_DECIMAL},
      {{Tag("ROWS"), 2, Tag("SUBS")}, 8, 54, 4, Group(2)},
      {{Tag("ROWS"), 2, Tag("SUBS"), 2}, 8, 58, 4, Group(2)},
      {{Tag("ROWS"), 1, Tag("SUBS"), 1, Tag("FLAG")}, 9, 34, 1, FLD_INTEGER},
      {{Tag("ROWS"), 3, Tag("SUBS"), 2, Tag("PART")}, 10, 79, 3, FLD_TEXT},
      {{Tag("ROWS"), 2, Tag("SUBS"), 1, Tag("PART"), 1}, 10, 55, 3, FLD_TEXT},
      {{Tag("ROWS"), 2, 3, 2, 1}, 9, 58, 1, FLD_INTEGER}, // members by position
      {{Tag("ROWS"), kVarB, Tag("CODE")}, 6, 42, 4, FLD_TEXT},
      {{Tag("ROWS"), FLD_INDEX_VAR + 9, Tag("CODE")}, 6, 22, 4, FLD_TEXT}, // not a variable: 1
      {{Tag("ROWS"), FLD_INDEX_VAR, Tag("CODE")}, 6, 22, 4, FLD_TEXT},
      {{Tag("PAIR"), Tag("PTAG")}, 15, 96, 3, FLD_TEXT},
      {{Tag("PAIR"), 1, Tag("PTAG")}, 15, 96, 3, FLD_TEXT}, // as a listing writes it
      {{Tag("BIN9"), 2}, 12, 88, 2, FLD_BINARY},
      {{5, 2, Tag("CODE")}, 6, 42, 4, FLD_TEXT},
      {{Tag("FLAG")}, 9, 34, 1, FLD_INTEGER}, // a member by tag alone: the first element
      // Paths that name nothing.
      {{}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0},
      {{Tag("NONE")}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0},
      {{0}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0},
      {{Tag("NUMR"), Tag("CODE")}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0},
      {{Tag("QTYS"), 2, Tag("CODE")}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0},
      {{Tag("ROWS"), 2, Tag("NUMR")}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0}, // not a member
      {{Tag("ROWS"), 1, 6}, NV3_ERR_GEN_NO_FIELD, 0, 0, 0},
      // Indexes outside 1..count.
      {{Tag("QTYS"), 0}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("QTYS"), 4}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("QTYS"), Tag("CODE")}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("NUMR"), 2}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("ROWS"), 4, Tag("CODE")}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("ROWS"), Tag("CODE")}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("ROWS"), 1, Tag("SUBS"), 3, Tag("FLAG")}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("ROWS"), 1, Tag("SUBS"), 1, Tag("FLAG"), 2}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
      {{Tag("PAIR"), 2, Tag("PTAG")}, NV3_ERR_GEN_BAD_INDEX, 0, 0, 0},
  };
  // Case kVarB needs variable B at 2 to land on ROWS element 2, offset 42; TearDown puts it back.
  FLDSetIndexVar('B', 2);
  for (const PathCase &c : cases) {
    // The path is built by hand from an empty one rather than through Path.
    const FieldPath path = Path({});
    FieldPath p = path;
    for (uint32_t w : c.words)
      p.words[p.count++] = w;
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // A fill pattern in every field shows whether a failed resolution wrote anything to out.
    FieldDescriptor out{0x55555555, 0x5555, 0x5555, 0x5555, 0x5555};
    const FieldDescriptor before = out;
    ASSERT_EQ(FLDResolvePath(&table, &p, &out), c.position);
    FieldRef ref{1, 2, 3, 4};
    // Errors are negative. A failed path must leave out as it was, and FLDRefByPath reports it as
    // NV3_ERR_GEN_BAD_ARGUMENT without touching the reference.
    if (c.position < 0) {
      EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
      EXPECT_EQ(FLDRefByPath(&ref, &table, &p, 0), NV3_ERR_GEN_BAD_ARGUMENT);
      EXPECT_EQ(ref.address, 1u);
      continue;
    }
    // The tag comes from the descriptor at the position, but offset, length and type are the
    // element's: the offset is the descriptor's own one moved by the element and group indexes.
    EXPECT_EQ(out.tag, kLayout[c.position - 1].tag);
    EXPECT_EQ(out.offset, c.offset);
    EXPECT_EQ(out.length, c.length);
    EXPECT_EQ(out.type, c.type);
    ASSERT_EQ(FLDRefByPath(&ref, &table, &p, 9), NV3_OK);
    EXPECT_EQ(ref.address, reinterpret_cast<uintptr_t>(record.data() + c.offset));
    EXPECT_EQ(ref.length, c.length);
    EXPECT_EQ(ref.type, c.type);
    EXPECT_EQ(ref.flags, 9);
  }
}

// Variable C (FLD_INDEX_VAR + 3) picks the QTYS element: values 1 to 3 give offsets 14, 16 and 18,
// that is 14 + (value - 1) * 2, and any value outside 1..3, negative and extreme ones included, is
// a bad index.
TEST_F(FieldsTest, IndexVariablesSteerPaths) {
  const FieldPath path = Path({Tag("QTYS"), FLD_INDEX_VAR + 3});
  FieldDescriptor out{};
  for (int32_t value : {1, 2, 3}) {
    FLDSetIndexVar('C', value);
    ASSERT_EQ(FLDResolvePath(&table, &path, &out), 3);
    EXPECT_EQ(out.offset, 14 + (value - 1) * 2);
  }
  for (int32_t value : {0, 4, -1, INT32_MIN, INT32_MAX}) {
    FLDSetIndexVar('C', value);
    EXPECT_EQ(FLDResolvePath(&table, &path, &out), NV3_ERR_GEN_BAD_INDEX) << value;
  }
  // Setting returns the value the variable held before, which is INT32_MAX from the last pass of
  // the loop above.
  EXPECT_EQ(FLDSetIndexVar('C', 7), INT32_MAX);
  EXPECT_EQ(FLDGetIndexVar('C'), 7);
  // H was not touched in this test, so it holds the 1 that TearDown leaves.
  EXPECT_EQ(FLDGetIndexVar('H'), 1);
  // Only ids A to H are variables: the id below A, I, 0 and -1 give -1 from both calls.
  for (int32_t id : {int32_t{'A'} - 1, int32_t{'I'}, 0, -1}) {
    EXPECT_EQ(FLDSetIndexVar(id, 5), -1);
    EXPECT_EQ(FLDGetIndexVar(id), -1);
  }
}

// A word count over FLD_PATH_WORDS is refused, while a negative count reads as an empty path that
// names nothing. A null table or path is refused, but a null out is allowed and the position still
// comes back. The reference functions refuse a table whose base is null.
TEST_F(FieldsTest, MalformedPathArguments) {
  FieldPath path = Path({Tag("NUMR")});
  FieldDescriptor out{};
  path.count = FLD_PATH_WORDS + 1;
  EXPECT_EQ(FLDResolvePath(&table, &path, &out), NV3_ERR_GEN_BAD_ARGUMENT);
  path.count = -1;
  EXPECT_EQ(FLDResolvePath(&table, &path, &out), NV3_ERR_GEN_NO_FIELD);
  path.count = 1;
  EXPECT_EQ(FLDResolvePath(nullptr, &path, &out), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDResolvePath(&table, nullptr, &out), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDResolvePath(&table, &path, nullptr), 1);
  // One word after the first with no word array to hold it is refused.
  EXPECT_EQ(FLDResolveWords(kLayoutCount, Tag("NUMR"), descriptors, &out, 1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  FieldRef ref{};
  table.base = nullptr;
  EXPECT_EQ(FLDRefByPath(&ref, &table, &path, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDRefByTag(&ref, &table, Tag("NUMR"), 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A descriptor array handed straight to the word resolution has no record
// length to check it against; an element whose offset no longer fits the
// 16 bits of a descriptor must be refused, not wrapped to a small offset
// near the record's start.
TEST(FieldsResolveWords, ElementOffsetsPast65535AreRefused) {
  // Worked: LAST element 2 starts at 0xFFEF + 0x10 = 0xFFFF, the last 16-bit offset; OVER element
  // 2 would start at 0xFFF0 + 0x10 = 0x10000. HALF element 2 starts at 0x7000 + 0x8000 = 0xF000,
  // where LOWM, at offset 0x7000 in element 1, also lands, while HIGM would land at 0x8000 +
  // 0x8000 = 0x10000.
  const FieldDescriptor high[] = {
      {Tag("LAST"), FLD_INTEGER, 0x10, 0xFFEF, 2}, // 1: element 2 ends the 16-bit range
      {Tag("OVER"), FLD_INTEGER, 0x10, 0xFFF0, 2}, // 2: element 2 would start at 65,536
      {Tag("HALF"), Group(2), 0x8000, 0x7000, 2},  // 3: two group elements of 32 KB
      {Tag("LOWM"), FLD_TEXT, 4, 0x7000, 1},       // 4
      {Tag("HIGM"), FLD_TEXT, 4, 0x8000, 1},       // 5
  };
  struct Case {
    const char *what;
    std::vector<uint32_t> words;
    ErrorCode expected;
    uint16_t offset; // of the element, when found
  };
  const Case cases[] = {
      {"field element ending at 65,535", {Tag("LAST"), 2}, 1, 0xFFFF},
      {"field element at 65,536", {Tag("OVER"), 2}, NV3_ERR_GEN_BAD_SIZE, 0},
      {"field element 1 below it", {Tag("OVER"), 1}, 2, 0xFFF0},
      {"member in the second group element", {Tag("HALF"), 2, Tag("LOWM")}, 4, 0xF000},
      {"member past 65,535 in it", {Tag("HALF"), 2, Tag("HIGM")}, NV3_ERR_GEN_BAD_SIZE, 0},
      {"the same by an index variable", {Tag("HALF"), FLD_INDEX_VAR + 2, Tag("HIGM")}, NV3_ERR_GEN_BAD_SIZE, 0},
      {"the second group element itself", {Tag("HALF"), 2}, 3, 0xF000},
  };
  FLDSetIndexVar('B', 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The 0x1234 offset shows whether a refused resolution wrote to out.
    FieldDescriptor out{Tag("UNTO"), 0, 0, 0x1234, 0};
    // The first word goes on its own and the rest as a count and a pointer; the return is the
    // 1-based position of the descriptor reached.
    const ErrorCode result =
        FLDResolveWords(5, c.words[0], high, &out, static_cast<int32_t>(c.words.size() - 1), c.words.data() + 1);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(out.offset, c.expected > 0 ? c.offset : 0x1234);
  }
  // This test has no fixture TearDown, so it sets B back itself.
  FLDSetIndexVar('B', 1);
}

// The walk, seen from the callback: every element with the chain of group
// elements above it.
struct Seen {
  std::string path;
  size_t offset;
  uint16_t length;
};

// Inverse of TagAt: the highest byte becomes the first character.
std::string Name(uint32_t tag) {
  const char s[] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16), static_cast<char>(tag >> 8),
                    static_cast<char>(tag), 0};
  return s;
}

// stopAt is the number of visits after which Record returns 42; -1 lets the walk run to its end.
struct WalkLog {
  const uint8_t *base;
  std::vector<Seen> seen;
  int32_t stopAt = -1;
};

// Climbs parent links to the top visit, then follows child links down again to build a
// "TAG[n].TAG[n]" path, checking each level's user word on the way. It logs the element's offset
// from the record start and its length, and returns 42 on the stopAt-th visit to end the walk.
int32_t Record(FieldVisit *visit, void *arg) {
  WalkLog *log = static_cast<WalkLog *>(arg);
  std::string path;
  const FieldVisit *top = visit;
  while (top->parent != nullptr)
    top = top->parent;
  for (const FieldVisit *v = top; v != nullptr; v = v->child) {
    if (!path.empty()) path += '.';
    path += Name(v->descriptor->tag) + "[" + std::to_string(v->element) + "]";
    EXPECT_EQ(v->user, 0x5EEDu);
  }
  // The visit handed to the callback is the innermost level, so nothing is linked below it.
  EXPECT_EQ(visit->child, nullptr);
  log->seen.push_back({path, visit->address - reinterpret_cast<uintptr_t>(log->base), visit->descriptor->length});
  if (static_cast<int32_t>(log->seen.size()) == log->stopAt) return 42;
  return 0;
}

// Sets the caller's word on the first top-level visit: every group level
// linked in afterwards must carry a copy of it.
int32_t MarkAndRecord(FieldVisit *visit, void *arg) {
  // Only the top level receives the word here; Record checks it on every level, so a nested level
  // without the copy fails there.
  if (visit->parent == nullptr) visit->user = 0x5EED;
  return Record(visit, arg);
}

// Only non-group elements are reported, in descriptor order with every group element unfolded, and
// each reported path must resolve back to the same address and length.
TEST_F(FieldsTest, WalkVisitsEveryElementAndEachResolvesByPath) {
  WalkLog log{record.data(), {}};
  ASSERT_EQ(FLDWalkFields(&table, 0, MarkAndRecord, &log), 0);
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"NUMR[1]", 0},
      {"NAME[1]", 4},
      {"QTYS[1]", 14},
      {"QTYS[2]", 16},
      {"QTYS[3]", 18},
      {"DTCR[1]", 20},
      {"ROWS[1].CODE[1]", 22},
      {"ROWS[1].AMNT[1]", 26},
      {"ROWS[1].SUBS[1].FLAG[1]", 34},
      {"ROWS[1].SUBS[1].PART[1]", 35},
      {"ROWS[1].SUBS[2].FLAG[1]", 38},
      {"ROWS[1].SUBS[2].PART[1]", 39},
      {"ROWS[2].CODE[1]", 42},
      {"ROWS[2].AMNT[1]", 46},
      {"ROWS[2].SUBS[1].FLAG[1]", 54},
      {"ROWS[2].SUBS[1].PART[1]", 55},
      {"ROWS[2].SUBS[2].FLAG[1]", 58},
      {"ROWS[2].SUBS[2].PART[1]", 59},
      {"ROWS[3].CODE[1]", 62},
      {"ROWS[3].AMNT[1]", 66},
      {"ROWS[3].SUBS[1].FLAG[1]", 74},
      {"ROWS[3].SUBS[1].PART[1]", 75},
      {"ROWS[3].SUBS[2].FLAG[1]", 78},
      {"ROWS[3].SUBS[2].PART[1]", 79},
      {"TIME[1]", 82},
      {"BIN9[1]", 86},
      {"BIN9[2]", 88},
      {"RAWT[1]", 90},
      {"PAIR[1].PTAG[1]", 96},
  };
  // Groups are never reported on their own: ROWS appears only as the prefix of its members'
  // elements.
  ASSERT_EQ(log.seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.seen[i].path, expected[i].first);
    EXPECT_EQ(log.seen[i].offset, expected[i].second) << expected[i].first;
  }

  // Every element the walk gives resolves by the path it was given under.
  for (const Seen &s : log.seen) {
    FieldPath path{};
    size_t at = 0;
    // Each segment is a four-character tag, "[", the number and "]", with "." between segments. at
    // + 5 skips the tag and "[", and close + 2 skips "]." to the next tag, so "ROWS[1].CODE[1]"
    // becomes ROWS, 1, CODE, 1.
    while (at < s.path.size()) {
      path.words[path.count++] = TagAt(s.path.data() + at);
      const size_t close = s.path.find(']', at);
      path.words[path.count++] = static_cast<uint32_t>(std::stoul(s.path.substr(at + 5, close - at - 5)));
      at = close + 2;
    }
    FieldRef ref{};
    ASSERT_EQ(FLDRefByPath(&ref, &table, &path, 0), NV3_OK) << s.path;
    EXPECT_EQ(ref.address, reinterpret_cast<uintptr_t>(record.data() + s.offset)) << s.path;
    EXPECT_EQ(ref.length, s.length) << s.path;
  }

  // A non-zero callback result stops the walk and comes back.
  for (int32_t stop : {1, 9, 29}) {
    // Stops after 1, 9 and all 29 visits: even on the last visit the callback's 42 is what the
    // walk returns, and no visit follows it.
    WalkLog stopping{record.data(), {}, stop};
    EXPECT_EQ(FLDWalkFields(&table, 0, MarkAndRecord, &stopping), 42);
    EXPECT_EQ(stopping.seen.size(), static_cast<size_t>(stop));
  }
  // A walk with no callback is refused.
  EXPECT_EQ(FLDWalkFields(&table, 0, nullptr, &log), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Clearing writes spaces into text fields and zeros into the others; byte 99, in no field, keeps
// its 0xAA.
TEST_F(FieldsTest, ClearRecord) {
  ASSERT_EQ(FLDClearRecord(&table), NV3_OK);
  std::vector<uint8_t> expected(kRecordLength, 0);
  auto blanks = [&](size_t at, size_t n) { std::memset(expected.data() + at, ' ', n); };
  blanks(4, 10); // NAME
  // Each of the three ROWS elements is 20 bytes further on: CODE at 22 + 20r, the two PARTs at 35
  // + 20r and 39 + 20r.
  for (size_t row = 0; row < 3; ++row) {
    blanks(22 + row * 20, 4); // CODE
    blanks(35 + row * 20, 3); // PART of SUBS[1]
    blanks(39 + row * 20, 3); // PART of SUBS[2]
  }
  blanks(90, 6);       // RAWT: raw text is text
  blanks(96, 3);       // PTAG
  expected[99] = 0xAA; // no field: left alone
  EXPECT_EQ(record, expected);

  // A group's elements beyond the first become copies of the cleared first.
  FieldDescriptor rows[] = {
      {Tag("GRUP"), Group(2), 3, 1, 3}, {Tag("TXT1"), FLD_TEXT, 1, 1, 1}, {Tag("NUM2"), FLD_INTEGER, 2, 2, 1}};
  // GRUP covers bytes 1 to 9 in three 3-byte elements, with TXT1 at 1 and NUM2 at 2 and 3 in the
  // first. Elements 2 and 3 repeat space, 0, 0 at 4 and 7, and bytes 0 and 10 lie outside and keep
  // 0xAA.
  std::vector<uint8_t> small(11, 0xAA);
  // The count of 1 covers only GRUP, yet its two members are cleared too, through the group.
  FLDClearFields(1, small.data(), rows);
  EXPECT_EQ(small, (std::vector<uint8_t>{0xAA, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, 0xAA}));
}

// Loading copies exactly the record length, 100 of the 105 source bytes, and returns that length.
// A null base or a null source is refused, and clearing needs the base as well.
TEST_F(FieldsTest, LoadRecordAndBase) {
  std::vector<uint8_t> source(kRecordLength + 5, 0x11);
  EXPECT_EQ(FLDLoadRecord(source.data(), &table), kRecordLength);
  EXPECT_EQ(record, std::vector<uint8_t>(kRecordLength, 0x11));
  EXPECT_EQ(FLDGetRecordBase(&table), record.data());
  FLDSetRecordBase(&table, nullptr);
  EXPECT_EQ(FLDGetRecordBase(&table), nullptr);
  EXPECT_EQ(FLDLoadRecord(source.data(), &table), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDClearRecord(&table), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDLoadRecord(nullptr, &table), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Copies each field into the destination field of the same tag, converting by type. Worked: QTYS
// -2 and 300 in 2 bytes widen to FE FF FF FF and 2C 01 00 00, and NUMR 0x012345 keeps its low two
// bytes 45 23. NAME keeps 4 of 6 characters, and the date becomes 8 characters of text. BLOB, 2 x
// 2 bytes into 4 x 1, matches in total size and so moves as bytes. Fields with no partner, and the
// date into a time, leave 0xEE.
TEST(FieldsCopy, CopyByTagConvertsFieldsOfTheSameTag) {
  FieldDescriptor from[] = {
      {Tag("NUMR"), FLD_INTEGER, 4, 0, 1}, {Tag("QTYS"), FLD_INTEGER, 2, 4, 2}, {Tag("NAME"), FLD_TEXT, 6, 8, 1},
      {Tag("DATE"), FLD_DATE, 2, 14, 1},   {Tag("BLOB"), FLD_BINARY, 2, 16, 2}, {Tag("ONLY"), FLD_TEXT, 2, 20, 1},
      {Tag("GRUP"), Group(1), 2, 22, 2},   {Tag("GMEM"), FLD_TEXT, 2, 22, 1},   {Tag("DTUM"), FLD_DATE, 2, 26, 1},
  };
  FieldDescriptor to[] = {
      {Tag("QTYS"), FLD_INTEGER, 4, 0, 3}, {Tag("NUMR"), FLD_INTEGER, 2, 12, 1}, {Tag("NAME"), FLD_TEXT, 4, 14, 1},
      {Tag("DATE"), FLD_TEXT, 8, 18, 1},   {Tag("BLOB"), FLD_INTEGER, 1, 26, 4}, {Tag("GRUP"), Group(1), 2, 30, 2},
      {Tag("GMEM"), FLD_TEXT, 2, 30, 1},   {Tag("DTUM"), FLD_TIME, 4, 34, 1},    {Tag("MINE"), FLD_TEXT, 2, 38, 1},
  };
  std::vector<uint8_t> src(28, 0);
  const uint8_t numr[] = {0x45, 0x23, 0x01, 0x00}, qtys[] = {0xFE, 0xFF, 0x2C, 0x01}, blob[] = {1, 2, 3, 4};
  std::memcpy(&src[0], numr, 4);
  std::memcpy(&src[4], qtys, 4);
  std::memcpy(&src[8], "ABCDEF", 6);
  // The day number is stored in 2 native bytes, the length a FLD_DATE field has here.
  const DayNumber day = DTMakeDay(2005, 1, 1);
  std::memcpy(&src[14], &day, 2);
  std::memcpy(&src[16], blob, 4);
  std::memcpy(&src[20], "xx", 2);
  std::memcpy(&src[22], "g1g2", 4);
  std::memcpy(&src[26], &day, 2);
  std::vector<uint8_t> dst(40, 0xEE);
  FieldTable a{9, 28, from, src.data()}, b{9, 40, to, dst.data()};
  ASSERT_EQ(FLDCopyByTag(&a, &b), NV3_OK);

  std::vector<uint8_t> expected(40, 0xEE);
  const uint8_t wide[] = {0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00};
  std::memcpy(&expected[0], wide, 8);        // two of three elements, sign-extended; the third untouched
  std::memcpy(&expected[12], numr, 2);       // cut to the narrower field
  std::memcpy(&expected[14], "ABCD", 4);     // text cut to the field
  std::memcpy(&expected[18], "01/01/05", 8); // a date into text
  std::memcpy(&expected[26], blob, 4);       // binary of equal total size: the bytes
  std::memcpy(&expected[30], "g1g2", 4);     // a group into a group of its length
  // DTUM: a date does not convert into a time; MINE has no partner.
  EXPECT_EQ(dst, expected);
  // A missing destination, or one whose base is null, is refused.
  EXPECT_EQ(FLDCopyByTag(&a, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  b.base = nullptr;
  EXPECT_EQ(FLDCopyByTag(&a, &b), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Layouts that claim more than their record or descriptor array holds. Each
// is given a record of exactly its length (so a read past it trips the
// address checker) and must be refused by every routine that takes a table.
struct BadLayout {
  const char *what;
  std::vector<FieldDescriptor> descriptors;
  // Also the size of the record buffer each case gets.
  uint16_t recordLength;
  uint16_t count; // 0: the vector's size
};

TEST(FieldsLayoutCheck, LayoutsThatDoNotFitAreRefused) {
  // Level 0 is Group(17), holding every descriptor after it, and each level below holds one fewer,
  // down to Group(1) around LEAF: 17 group levels.
  std::vector<FieldDescriptor> deep;
  for (uint16_t level = 0; level < 17; ++level)
    deep.push_back({Tag("DEEP"), Group(17 - level), 1, 0, 1});
  deep.push_back({Tag("LEAF"), FLD_TEXT, 1, 0, 1});
  // Worked: REPT's third element ends at 3 * 4 = 12, past an 11-byte record, and WRAP ends at
  // 0xFFFF + 2, which does not fit 16 bits. From three descriptors each, the overlapping groups
  // unfold into 2000 * 2000 * 2000 member elements and the empty ones into 65535 * 65535.
  const BadLayout cases[] = {
      {"offset past the record", {{Tag("FAR "), FLD_TEXT, 2, 10, 1}}, 11, 0},
      {"length past the record", {{Tag("LONG"), FLD_INTEGER, 12, 0, 1}}, 11, 0},
      {"last element past the record", {{Tag("REPT"), FLD_INTEGER, 4, 0, 3}}, 11, 0},
      {"offset and length beyond 16 bits", {{Tag("WRAP"), FLD_TEXT, 2, 0xFFFF, 1}}, 0xFFFF, 0},
      {"group past the record", {{Tag("GRUP"), Group(1), 4, 0, 3}, {Tag("MEMB"), FLD_TEXT, 1, 0, 1}}, 11, 0},
      {"member in the last group element past the record",
       {{Tag("GRUP"), Group(1), 2, 0, 3}, {Tag("MEMB"), FLD_TEXT, 2, 8, 1}},
       12,
       0},
      {"members past the descriptors", {{Tag("GRUP"), Group(3), 2, 0, 1}, {Tag("MEMB"), FLD_TEXT, 1, 0, 1}}, 12, 0},
      {"nested members past their group",
       {{Tag("OUTR"), Group(2), 4, 0, 1},
        {Tag("INNR"), Group(2), 2, 0, 1},
        {Tag("MEMB"), FLD_TEXT, 1, 0, 1},
        {Tag("NEXT"), FLD_TEXT, 1, 3, 1}},
       12,
       0},
      {"count beyond the descriptors given",
       {{Tag("GRUP"), Group(1), 2, 0, 1}, {Tag("MEMB"), FLD_TEXT, 1, 0, 1}},
       12,
       1},
      {"groups nested too deep", deep, 12, 0},
      // Elements of groups that overlap, or take no room, could make a walk
      // of billions of callbacks out of a few descriptors.
      {"overlapping repeated groups unfolding past 65535 elements",
       {{Tag("OUTR"), Group(2), 1, 0, 2000}, {Tag("INNR"), Group(1), 1, 0, 2000}, {Tag("MEMB"), FLD_TEXT, 1, 0, 2000}},
       6000,
       0},
      {"empty repeated groups unfolding past 65535 elements",
       {{Tag("OUTR"), Group(2), 0, 0, 65535}, {Tag("INNR"), Group(1), 0, 0, 65535}, {Tag("MEMB"), FLD_TEXT, 1, 0, 1}},
       1,
       0},
  };
  // Every routine that takes a table must refuse the same layout: the checks report
  // NV3_ERR_GEN_BAD_SIZE and the reference functions NV3_ERR_GEN_BAD_ARGUMENT. The walk makes no
  // callback, the copy fails in either direction, and the record keeps every 0x77 byte.
  for (const BadLayout &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FieldDescriptor> d = c.descriptors;
    const uint16_t count = c.count != 0 ? c.count : static_cast<uint16_t>(d.size());
    // A heap buffer of exactly the record length, so any access past it lands outside the
    // allocation.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.recordLength]);
    std::memset(bytes.get(), 0x77, c.recordLength);
    FieldTable t{count, c.recordLength, d.data(), bytes.get()};
    EXPECT_EQ(FLDCheckTable(&t), NV3_ERR_GEN_BAD_SIZE);
    FieldDescriptor out{};
    EXPECT_EQ(FLDFindField(&t, 1, &out), NV3_ERR_GEN_BAD_SIZE);
    const FieldPath path = Path({d[0].tag});
    EXPECT_EQ(FLDResolvePath(&t, &path, &out), NV3_ERR_GEN_BAD_SIZE);
    FieldRef ref{};
    EXPECT_EQ(FLDRefByPath(&ref, &t, &path, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(FLDRefByTag(&ref, &t, 1, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(FLDClearRecord(&t), NV3_ERR_GEN_BAD_SIZE);
    WalkLog log{bytes.get(), {}};
    EXPECT_EQ(FLDWalkFields(&t, 0, Record, &log), NV3_ERR_GEN_BAD_SIZE);
    EXPECT_TRUE(log.seen.empty());
    FieldDescriptor good[] = {{d[0].tag, FLD_TEXT, 1, 0, 1}};
    std::vector<uint8_t> other(1, 'x');
    FieldTable fine{1, 1, good, other.data()};
    EXPECT_EQ(FLDCopyByTag(&t, &fine), NV3_ERR_GEN_BAD_SIZE);
    EXPECT_EQ(FLDCopyByTag(&fine, &t), NV3_ERR_GEN_BAD_SIZE);
    for (uint16_t i = 0; i < c.recordLength; ++i)
      ASSERT_EQ(bytes[i], 0x77) << i;
  }
  // A table that fits exactly is accepted, and an empty one too.
  FieldDescriptor exact[] = {{Tag("GRUP"), Group(1), 2, 0, 3}, {Tag("MEMB"), FLD_TEXT, 2, 0, 1}};
  // 3 elements of 2 bytes fill the 6-byte record exactly; the check looks only at the layout, so a
  // null base passes.
  FieldTable fits{2, 6, exact, nullptr};
  EXPECT_EQ(FLDCheckTable(&fits), NV3_OK);
  // Nested groups whose elements lie inside each other's reach 65535 elements.
  FieldDescriptor nested[] = {
      {Tag("OUTR"), Group(2), 765, 0, 85}, {Tag("INNR"), Group(1), 3, 0, 255}, {Tag("MEMB"), FLD_TEXT, 1, 0, 3}};
  // The sizes nest exactly: OUTR's 85 elements of 765 bytes make the 65025-byte record, INNR's 255
  // elements of 3 bytes fill one OUTR element, and MEMB's 3 one-byte elements fill one INNR
  // element.
  FieldTable full{3, 65025, nested, nullptr};
  EXPECT_EQ(FLDCheckTable(&full), NV3_OK);
  // No descriptors with count 0 is a valid table, but a count of 1 without a descriptor array is
  // refused.
  FieldTable empty{0, 0, nullptr, nullptr};
  EXPECT_EQ(FLDCheckTable(&empty), NV3_OK);
  FieldTable noDescriptors{1, 6, nullptr, nullptr};
  EXPECT_EQ(FLDCheckTable(&noDescriptors), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDCheckTable(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Each member of a group of 65535 one-byte elements stays within the
// elements a field may have, but members laid over the same byte add up: a
// table of 65534 descriptors would be 2^32 elements for a walk. The
// elements are weighed together; the edge lies where the weight passes the
// record length plus the extra allowance.
TEST(FieldsLayoutCheck, MembersSharingBytesAreWeighedTogether) {
  // Each of GRUP's 65535 one-byte elements holds every BYTE member at the same byte, so a walk
  // would make 65535 * members member visits.
  constexpr uint16_t kElements = 65535;
  const auto layout = [](uint16_t members) {
    std::vector<FieldDescriptor> d{{Tag("GRUP"), Group(members), 1, 0, kElements}};
    d.insert(d.end(), members, FieldDescriptor{Tag("BYTE"), FLD_BINARY, 1, 0, 1});
    return d;
  };
  struct Case {
    uint16_t members;
    bool within;
  };
  // Worked: 256 members weigh 65535 * 257 = 16842495 and pass, while 257 weigh 65535 * 258 =
  // 16908030 and fail, so the allowance lies between the two; 65533 members are far past it.
  const Case cases[] = {{1, true}, {256, true}, {257, false}, {65533, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.members);
    // The group's elements and every member's, one byte each.
    const uint64_t weight = uint64_t(kElements) * (1 + c.members);
    // Ties the table of cases to FLD_WALK_EXTRA: if the allowance moves, this assertion names the
    // row whose expectation no longer holds.
    ASSERT_EQ(weight <= kElements + FLD_WALK_EXTRA, c.within);
    std::vector<FieldDescriptor> d = layout(c.members);
    std::vector<uint8_t> record(kElements, 0x77);
    FieldTable t{static_cast<uint16_t>(d.size()), kElements, d.data(), record.data()};
    EXPECT_EQ(FLDCheckTable(&t), c.within ? NV3_OK : NV3_ERR_GEN_BAD_SIZE);
    EXPECT_EQ(FLDClearRecord(&t), c.within ? NV3_OK : NV3_ERR_GEN_BAD_SIZE);
    // The last byte is cleared only when the table is accepted; a refused one keeps 0x77.
    EXPECT_EQ(record[kElements - 1], c.within ? 0 : 0x77);
  }
}

// Selector 0 or 1 stores into that slot, any other selector of 0 or more into slot 0, and each
// store returns the value stored. A negative selector reads: -1 gives slot 1 and any other
// negative gives slot 0, which the store with 5 left at UINTPTR_MAX.
TEST(FieldsProcessWide, UserWordsHookAndXor) {
  EXPECT_EQ(FLDUserWord(0, 11), 11u);
  EXPECT_EQ(FLDUserWord(1, 22), 22u);
  EXPECT_EQ(FLDUserWord(5, UINTPTR_MAX), UINTPTR_MAX); // any other selector >= 0: the first
  EXPECT_EQ(FLDUserWord(-1, 0), 22u);
  EXPECT_EQ(FLDUserWord(-2, 0), UINTPTR_MAX);
  EXPECT_EQ(FLDUserWord(INT32_MIN, 0), UINTPTR_MAX);
  // Zeroes both slots, which keep their values across tests.
  FLDUserWord(0, 0);
  FLDUserWord(1, 0);

  // The date-check hook starts as FLDNoDateCheck, which accepts by returning 0. Setting returns
  // the hook now in place, and setting null puts FLDNoDateCheck back.
  EXPECT_EQ(FLDGetDateCheckHook(), FLDNoDateCheck);
  EXPECT_EQ(FLDNoDateCheck(2, "010199", 6, 0), 0);
  struct Hook {
    static int32_t Proc(int32_t, const char *, int32_t, int32_t) { return -5; }
  };
  EXPECT_EQ(FLDSetDateCheckHook(Hook::Proc), Hook::Proc);
  EXPECT_EQ(FLDGetDateCheckHook(), Hook::Proc);
  EXPECT_EQ(FLDSetDateCheckHook(nullptr), FLDNoDateCheck);

  const uint8_t bytes[] = {0x0F, 0xF0, 0x3C, 0x01};
  // Worked: 0x0F ^ 0xF0 = 0xFF, then ^ 0x3C = 0xC3, then ^ 0x01 = 0xC2. A count of 0 or below, or
  // no bytes, gives 0.
  EXPECT_EQ(FLDXorBytes(bytes, 4), 0xF0 ^ 0x0F ^ 0x3C ^ 0x01);
  EXPECT_EQ(FLDXorBytes(bytes, 0), 0);
  EXPECT_EQ(FLDXorBytes(bytes, -3), 0);
  EXPECT_EQ(FLDXorBytes(nullptr, 4), 0);
}

} // namespace
