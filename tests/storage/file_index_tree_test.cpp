#include "toolkit/storage/file_index_tree.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system_errors.h"
#include "tests/storage/file_index_tree_fixture.h"

namespace {

// --- Comparators ---

struct Order {
  const char *what;
  uint8_t type;
  int32_t keyLength;
  std::string a, b;
  int32_t sign;
};

int32_t Sgn(int32_t v) { return (v > 0) - (v < 0); }

// Keys in buffers of exactly their own size, so a read past one is caught.
int32_t Compare(uint8_t type, int32_t keyLength, const std::string &a, const std::string &b) {
  std::vector<uint8_t> x(a.begin(), a.end()), y(b.begin(), b.end());
  return Sgn(FIKeyComparator(type)(x.data(), y.data(), keyLength));
}

const std::string L(size_t n, char c) { return std::string(n, c); }
// A literal with the zero bytes inside it.
template <size_t N> std::string S(const char (&s)[N]) { return std::string(s, N - 1); }

TEST(FIKeyOrder, EachTypeOrdersItsKeys) {
  const std::vector<Order> table = {
      {"bytes are unsigned", 0, 2, S("\x80\x00"), std::string("\x7F\xFF", 2), 1},
      {"bytes over the whole length", 0, 3, std::string("ab\x00", 3), std::string("ab\x01", 3), -1},
      {"type 2 is unsigned bytes", 2, 4, std::string("\x00\x00\x01\x00", 4), std::string("\x00\x00\x00\xFF", 4), 1},
      {"types above 8 compare bytes", 12, 1, "\xF0", "\x10", 1},
      {"signed: 0x01 before 0x7F", 1, 1, "\x01", "\x7F", -1},
      {"signed: 0x7F before 0xFF", 1, 1, "\x7F", "\xFF", -1},
      {"signed: 0xFF before 0x80", 1, 1, "\xFF", "\x80", -1},
      {"signed: top bit set is greater", 1, 2, S("\x80\x00"), "\x7F\xFF", 1},
      {"signed: both set run descending", 1, 2, "\x90\x01", "\x90\x02", 1},
      {"signed: equal", 1, 2, "\x90\x01", "\x90\x01", 0},
      {"type 6 follows type 1", 6, 1, "\xFF", "\x80", -1},
      {"type 6: 0x7F before 0xFF", 6, 1, "\x7F", "\xFF", -1},
      {"no case: letters fold", 3, 3, "ABC", "abc", 0},
      {"no case: a zero byte does not stop", 3, 3, std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {"no case: only ASCII folds", 3, 1, "\xC0", "\xE0", -1},
      {"no case: bytes stay unsigned", 3, 1, "\xE9", "z", 1},
      {"pascal: shorter first", 4, 0,
       "\x02"
       "ab",
       "\x03"
       "abc",
       -1},
      {"pascal: bytes before lengths", 4, 0,
       "\x03"
       "abd",
       "\x02"
       "ac",
       -1},
      {"pascal: case counts", 4, 0,
       "\x01"
       "A",
       "\x01"
       "a",
       -1},
      {"pascal no case: letters fold", 5, 0,
       "\x02"
       "AB",
       "\x02"
       "ab",
       0},
      {"pascal no case: only ASCII folds", 5, 0, "\x01\xC9", "\x01\xE9", -1},
      {"pascal no case: shorter first", 5, 0,
       "\x02"
       "Ab",
       "\x03"
       "aBc",
       -1},
      {"code/year: code lowered first", 7, 18, "ABCDEA99" + L(10, '0'), "abcdeb00" + L(10, '0'), -1},
      {"code/year: 31 counts as 131", 7, 18, "abcdef31" + L(10, 'x'), "abcdef99" + L(10, 'x'), 1},
      {"code/year: 32 is 32", 7, 18, "abcdef32" + L(10, 'x'), "abcdef99" + L(10, 'x'), -1},
      {"code/year: numbers by value", 7, 18, "abcdef209" + L(9, 'x'), "abcdef2010" + L(8, 'x'), -1},
      {"code/year: equal numbers, longer run greater", 7, 12, S("abcdef2001x\x00"), S("abcdef201x\x00\x00"), 1},
      {"code/year: the rest decides before the runs", 7, 12, S("abcdef2001a\x00"), S("abcdef201b\x00\x00"), -1},
      {"code/year: no digit compares text", 7, 18, "abcdef20X" + L(9, ' '), "abcdef20y" + L(9, ' '), -1},
      {"code/year: a short key ends at its length", 7, 9, "abcdef201", "abcdef202", -1},
      {"code/year: a key of 6 bytes", 7, 6, "abcdef", "ABCDEF", 0},
      {"natural: 12a equals 12b", 8, 3, "12a", "12b", 0},
      {"natural: 9x before 10x", 8, 3, "9xx", "10x", -1},
      {"natural: 012 before 12", 8, 3, "012", "12a", -1},
      {"natural: non-digits compare bytes", 8, 3, "a12", "b01", -1},
      {"natural: one digit, one not", 8, 2, "9a", "a9", -1},
      {"natural: the second run longer", 8, 2, "0x", "00", 1},
      // The 32-bit values wrap as they accumulate; the sign comes from
      // comparing them, not from a difference that would overflow.
      {"natural: wrapped values compare by sign", 8, 10, "2147483648", "2147483647", -1},
      {"natural: extremes", 8, 10, "2147483647", "4294967295", 1},
  };
  for (const Order &o : table) {
    SCOPED_TRACE(o.what);
    EXPECT_EQ(Compare(o.type, o.keyLength, o.a, o.b), o.sign);
    EXPECT_EQ(Compare(o.type, o.keyLength, o.b, o.a), -o.sign);
  }
}

// Case folding is ASCII's in every locale the process may have set.
TEST(FIKeyOrder, FoldingIgnoresTheLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char *name : {"C", "C.UTF-8", "C.utf8", "POSIX"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    SCOPED_TRACE(name);
    EXPECT_NE(Compare(3, 1, "\xC0", "\xE0"), 0);
    EXPECT_NE(Compare(5, 0, "\x01\xC0", "\x01\xE0"), 0);
    EXPECT_EQ(Compare(5, 0, "\x01Z", "\x01z"), 0);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

// --- Creation and the bytes on disk ---

class FIIndexBytes : public FITree {};

TEST_F(FIIndexBytes, CreationRefusesEntriesPast112Bytes) {
  struct Row {
    uint8_t type, keyLength;
    int16_t dataLength;
    ErrorCode result;
  } rows[] = {
      {5, 0, 0, 0},                                   // the directory: 13 + 99 = 112
      {4, 99, FI_NO_DATA, 0},                         // 112
      {4, 100, FI_NO_DATA, NV3_ERR_GEN_BAD_ARGUMENT}, // 113
      {5, 0, 1, NV3_ERR_GEN_BAD_ARGUMENT},            // 113
      {2, 100, 0, 0},                                 // 112
      {2, 90, 20, NV3_ERR_GEN_BAD_ARGUMENT},          // 122
      {2, 4, -3, NV3_ERR_GEN_BAD_ARGUMENT},           // a negative data length
  };
  int32_t n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Create(n, 0, r.type, r.keyLength, r.dataLength), r.result);
    ++n;
  }
  EXPECT_EQ(Create(0, 0, 2, 4), NV3_ERR_FI_DEFINED);
  EXPECT_EQ(Create(24, 0, 2, 4), NV3_ERR_GEN_BAD_INDEX);
  FIIndexContext &c = Ctx();
  EXPECT_EQ(Open(&c, 2), NV3_ERR_FI_UNDEFINED);
}

// A counted index of 4-byte keys after three inserts: the root node and the
// descriptor as the container holds them.
TEST_F(FIIndexBytes, RootAndDescriptorOnDisk) {
  ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4, 2), 0);
  FIIndexContext &c = Ctx();
  ASSERT_EQ(Open(&c, 0), 0);
  const uint32_t root = c.descriptor.root;
  EXPECT_EQ(root, 2048u);
  for (uint32_t k : {0x30303032u, 0x30303031u, 0x30303033u}) {
    Entry e;
    const std::string key = BE32(k);
    ASSERT_EQ(FIMakeEntry(&c, e.b, key.data(), k & 0xFF, "\xAB\xCD"), 18);
    ASSERT_EQ(FIIndexInsert(&c, e.b), 0);
  }
  CloseAll();
  FlushAndForget();
  const std::string node = OnDisk(root, 20 + 54 + 2);
  const std::string want =
      std::string("*BRO", 4) + BE32(root) + BE32(0xFFFFFFFF) + BE32(0) + std::string("\x00\x36\x00\x00", 4) +
      // right child, value, count, key, data
      BE32(0xFFFFFFFF) + BE32(0x31) + BE32(1) + "0001" + "\xAB\xCD" + BE32(0xFFFFFFFF) + BE32(0x32) + BE32(1) + "0002" +
      "\xAB\xCD" + BE32(0xFFFFFFFF) + BE32(0x33) + BE32(1) + "0003" + "\xAB\xCD" + std::string(2, '\0');
  EXPECT_EQ(node, want);
  const std::string chk = OnDisk(FI_INDEX_HEADER_AT, FI_INDEX_HEADER_SIZE);
  EXPECT_EQ(chk.substr(0, 4), "*CHK");
  EXPECT_EQ(chk.substr(148, 2), std::string("\x00\x01", 2));
  // key length 4, type 2, flags 8, working flags 8, data length 2, depth 1,
  // root, 3 entries.
  EXPECT_EQ(chk.substr(150, 16), std::string("\x04\x02\x08\x08\x00\x02\x00\x01", 8) + BE32(root) + BE32(3));
}

// An entry that exactly fills the root goes in without a split; one byte
// more splits it and the tree grows, the root staying where it is.
TEST_F(FIIndexBytes, ExactFillThenOneByteMoreSplits) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    SetUp();
    ASSERT_EQ(Create(0, 0, 4, 99), 0);
    FIIndexContext &c = Ctx();
    ASSERT_EQ(Open(&c, 0), 0);
    const uint32_t root = c.descriptor.root;
    // Eight entries of 112 bytes and one of 95 + extra characters (108 +
    // extra bytes): 1004 + extra in all.
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(FIIndexInsert(&c, Key(&c, std::string(99, char('a' + i)), 0).b), 0);
    ASSERT_EQ(FIIndexInsert(&c, Key(&c, std::string(95 + extra, 'z'), 0).b), 0);
    EXPECT_EQ(c.descriptor.depth, extra == 0 ? 1 : 2);
    EXPECT_EQ(c.descriptor.root, root);
    CloseAll();
    FlushAndForget();
    const std::string node = OnDisk(root, 20);
    EXPECT_EQ(node.substr(0, 4), "*BRO");
    EXPECT_EQ(BIOGetBE16(reinterpret_cast<const uint8_t *>(node.data()) + 16), extra == 0 ? 1004 : 112);
    EXPECT_EQ(FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 0, 0, nullptr, nullptr, nullptr, nullptr, &settings_), 0);
    TearDown();
  }
  SetUp();
}

// --- Finds, duplicates, traversal ---

class FIIndexUse : public FITree {};

TEST_F(FIIndexUse, DuplicatesAndIdenticalEntries) {
  ASSERT_EQ(Create(0, FI_INDEX_DUPLICATES, 5, 0), 0);
  ASSERT_EQ(Create(1, 0, 5, 0), 0);
  FIIndexContext &dup = Ctx(), &uniq = Ctx();
  ASSERT_EQ(Open(&dup, 0), 0);
  ASSERT_EQ(Open(&uniq, 1), 0);
  for (uint32_t v : {7u, 3u, 9u})
    ASSERT_EQ(FIIndexInsert(&dup, Key(&dup, "Name", v).b), 0);
  // The identical entry again: 0, nothing changed.
  ASSERT_EQ(FIIndexInsert(&dup, Key(&dup, "NAME", 3).b), 0);
  EXPECT_EQ(FIGetEntryCount(&dup), 3);
  // Trailing blanks are dropped from text keys.
  ASSERT_EQ(FIIndexInsert(&uniq, Key(&uniq, "name  ", 1).b), 0);
  EXPECT_EQ(FIIndexInsert(&uniq, Key(&uniq, "NAME", 2).b), NV3_ERR_FI_DUPLICATE);
  EXPECT_EQ(FIGetEntryCount(&uniq), 1);

  // A find gives the first of the equal keys, ordered by value.
  Entry e = Key(&dup, "name", 0);
  ASSERT_EQ(FIIndexFind(&dup, e.b), 0);
  EXPECT_EQ(FIEntryValue(e.b), 3u);
  ASSERT_EQ(FIIndexNext(&dup, e.b), 0);
  EXPECT_EQ(FIEntryValue(e.b), 7u);
  e = Key(&dup, "name", 9);
  ASSERT_EQ(FIIndexFindExact(&dup, e.b), 0);
  EXPECT_EQ(KeyOf(&dup, e.b), "Name");
  e = Key(&dup, "name", 8);
  EXPECT_EQ(FIIndexFindExact(&dup, e.b), NV3_ERR_FI_NOT_FOUND);
  e = Key(&dup, "nam", 0);
  EXPECT_EQ(FIIndexFind(&dup, e.b), NV3_ERR_FI_NOT_FOUND);
  e = Key(&dup, "nam", 0);
  ASSERT_EQ(FIIndexSeek(&dup, e.b), 0);
  EXPECT_EQ(FIEntryValue(e.b), 3u);
  e = Key(&dup, "zz", 0);
  EXPECT_EQ(FIIndexSeek(&dup, e.b), NV3_ERR_FI_END);

  // Deleting needs key and value.
  EXPECT_EQ(FIIndexDelete(&dup, Key(&dup, "name", 4).b), NV3_ERR_FI_NOT_FOUND);
  EXPECT_EQ(FIIndexDelete(&dup, Key(&dup, "name", 7).b), 0);
  EXPECT_EQ(FIGetEntryCount(&dup), 2);
}

TEST_F(FIIndexUse, TraversalEndsAndSteps) {
  ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4), 0);
  FIIndexContext &c = Ctx();
  ASSERT_EQ(Open(&c, 0), 0);
  Entry e;
  EXPECT_EQ(FIIndexNext(&c, e.b), NV3_ERR_FI_END);
  EXPECT_EQ(FIIndexPrev(&c, e.b), NV3_ERR_FI_END);
  const uint32_t n = 500; // three levels of 16-byte entries
  for (uint32_t i = 0; i < n; ++i)
    ASSERT_EQ(FIIndexInsert(&c, Key(&c, BE32(i * 2), i).b), 0);
  ASSERT_EQ(FIIndexLast(&c), 0);
  for (uint32_t i = n; i-- > 0;) {
    ASSERT_EQ(FIIndexPrev(&c, e.b), 0);
    ASSERT_EQ(FIEntryValue(e.b), i);
    ASSERT_EQ(FIEntryRank(e.b), i + 1);
  }
  EXPECT_EQ(FIIndexPrev(&c, e.b), NV3_ERR_FI_END);
  ASSERT_EQ(FIIndexNext(&c, e.b), 0);
  EXPECT_EQ(FIEntryValue(e.b), 0u);
  // Skip, read entries, ranks.
  ASSERT_EQ(FIIndexSkip(&c, e.b, 10), 0);
  EXPECT_EQ(FIEntryValue(e.b), 10u);
  std::vector<uint8_t> slots(size_t(FI_ENTRY_MAX) * 4);
  EXPECT_EQ(FIIndexReadEntries(&c, Key(&c, BE32(994), 497).b, slots.data(), 4), 2);
  EXPECT_EQ(FIEntryValue(slots.data()), 498u);
  EXPECT_EQ(FIEntryValue(slots.data() + FI_ENTRY_MAX), 499u);
  EXPECT_EQ(FIIndexReadEntries(&c, nullptr, slots.data(), 3), 3);
  EXPECT_EQ(FIEntryValue(slots.data() + 2 * FI_ENTRY_MAX), 2u);
  for (int32_t r : {1, 250, 500}) {
    ASSERT_EQ(FIIndexGotoRank(&c, r, e.b), 0);
    EXPECT_EQ(FIEntryValue(e.b), uint32_t(r - 1));
    EXPECT_EQ(FIEntryRank(e.b), uint32_t(r));
  }
  EXPECT_EQ(FIIndexGotoRank(&c, 0, e.b), NV3_ERR_FI_NOT_FOUND);
  EXPECT_EQ(FIIndexGotoRank(&c, 501, e.b), NV3_ERR_FI_NOT_FOUND);
  // A key between two others: not found, the seek gives the greater.
  e = Key(&c, BE32(301), 0);
  EXPECT_EQ(FIIndexFind(&c, e.b), NV3_ERR_FI_NOT_FOUND);
  e = Key(&c, BE32(301), 0);
  ASSERT_EQ(FIIndexSeek(&c, e.b), 0);
  EXPECT_EQ(FIEntryValue(e.b), 151u);
  EXPECT_EQ(FIEntryRank(e.b), 152u);
}

// Finds that stop at the first exact match on the way down stand on entries
// of inner nodes too; stepping from there goes on in key order both ways.
TEST_F(FIIndexUse, StopAtExactFindsStepOnInOrder) {
  ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4), 0);
  FIIndexContext &writer = Ctx();
  ASSERT_EQ(Open(&writer, 0), 0);
  const uint32_t n = 400;
  for (uint32_t i = 0; i < n; ++i)
    ASSERT_EQ(FIIndexInsert(&writer, Key(&writer, BE32(i), i).b), 0);
  FIIndexContext &c = Ctx();
  ASSERT_EQ(Open(&c, 0, FI_OPEN_STOP_AT_EXACT), 0);
  int inner = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Entry e = Key(&c, BE32(i), 0);
    ASSERT_EQ(FIIndexFind(&c, e.b), 0);
    ASSERT_EQ(FIEntryValue(e.b), i);
    ASSERT_EQ(FIEntryRank(e.b), i + 1);
    if (c.level < int32_t(c.descriptor.depth) - 1) ++inner;
    if (i + 1 < n) {
      ASSERT_EQ(FIIndexNext(&c, e.b), 0);
      ASSERT_EQ(FIEntryValue(e.b), i + 1);
      ASSERT_EQ(FIIndexPrev(&c, e.b), 0);
      ASSERT_EQ(FIEntryValue(e.b), i);
    }
    if (i > 0) {
      ASSERT_EQ(FIIndexPrev(&c, e.b), 0);
      ASSERT_EQ(FIEntryValue(e.b), i - 1);
      ASSERT_EQ(FIEntryRank(e.b), i);
    }
  }
  EXPECT_GT(inner, 0);
}

// The rank of the current entry is each context's own.
TEST_F(FIIndexUse, EachContextKeepsItsOwnRank) {
  ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4), 0);
  FIIndexContext &a = Ctx(), &b = Ctx();
  ASSERT_EQ(Open(&a, 0), 0);
  for (uint32_t i = 0; i < 100; ++i)
    ASSERT_EQ(FIIndexInsert(&a, Key(&a, BE32(i), i).b), 0);
  ASSERT_EQ(Open(&b, 0), 0);
  Entry e;
  ASSERT_EQ(FIIndexGotoRank(&a, 5, e.b), 0);
  ASSERT_EQ(FIIndexGotoRank(&b, 60, e.b), 0);
  ASSERT_EQ(FIIndexNext(&a, e.b), 0);
  EXPECT_EQ(FIEntryRank(e.b), 6u);
  ASSERT_EQ(FIIndexNext(&b, e.b), 0);
  EXPECT_EQ(FIEntryRank(e.b), 61u);
}

// Two contexts open on one counted index: whichever changes the tree's
// depth (a root split, a root collapse), the other goes on finding,
// stepping, ranking and inserting, and the header ends with the tree's true
// depth and count, whichever context saved last.
TEST_F(FIIndexUse, ContextsOnOneIndexFollowEachOthersDepthAndCount) {
  ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4), 0);
  FIIndexContext &a = Ctx(), &b = Ctx();
  ASSERT_EQ(Open(&a, 0), 0);
  ASSERT_EQ(Open(&b, 0), 0);
  // The depth of the tree itself: the leftmost path of a fresh context.
  auto treeDepth = [this] {
    FIIndexContext &fresh = Ctx();
    EXPECT_EQ(Open(&fresh, 0), 0);
    EXPECT_EQ(FIIndexFirst(&fresh), 0);
    const uint32_t depth = uint32_t(fresh.level + 1);
    EXPECT_EQ(FICloseIndex(&fresh), 0);
    open_.pop_back();
    return depth;
  };
  // Every key in [0, n) found, all n stepped through in order, the last
  // reached by rank, through context c.
  auto whole = [this](FIIndexContext *c, uint32_t from, uint32_t n) {
    for (uint32_t i = from; i < from + n; ++i) {
      Entry e = Key(c, BE32(i), 0);
      ASSERT_EQ(FIIndexFind(c, e.b), 0) << i;
      ASSERT_EQ(FIEntryValue(e.b), i);
    }
    ASSERT_EQ(FIIndexFirst(c), 0);
    Entry e;
    for (uint32_t i = from; i < from + n; ++i) {
      ASSERT_EQ(FIIndexNext(c, e.b), 0) << i;
      ASSERT_EQ(FIEntryValue(e.b), i);
    }
    EXPECT_EQ(FIIndexNext(c, e.b), NV3_ERR_FI_END);
    ASSERT_EQ(FIGetEntryCount(c), int32_t(n));
    ASSERT_EQ(FIIndexGotoRank(c, int32_t(n), e.b), 0);
    EXPECT_EQ(FIEntryValue(e.b), from + n - 1);
  };
  // The root splits under a: b finds, steps and ranks all of them.
  for (uint32_t i = 0; i < 200; ++i)
    ASSERT_EQ(FIIndexInsert(&a, Key(&a, BE32(i), i).b), 0);
  ASSERT_EQ(treeDepth(), 2u);
  ASSERT_NO_FATAL_FAILURE(whole(&b, 0, 200));
  // The tree gains another level under b: a follows.
  for (uint32_t i = 200; i < 3000; ++i)
    ASSERT_EQ(FIIndexInsert(&b, Key(&b, BE32(i), i).b), 0);
  ASSERT_EQ(treeDepth(), 3u);
  ASSERT_NO_FATAL_FAILURE(whole(&a, 0, 3000));
  // Deletes through a collapse the root down to one level; b follows, and
  // its insert does not put an old depth or count back into the header.
  for (uint32_t i = 0; i < 2990; ++i)
    ASSERT_EQ(FIIndexDelete(&a, Key(&a, BE32(i), i).b), 0);
  ASSERT_EQ(treeDepth(), 1u);
  ASSERT_EQ(FIIndexInsert(&b, Key(&b, BE32(3000), 3000).b), 0);
  ASSERT_NO_FATAL_FAILURE(whole(&b, 2990, 11));
  ASSERT_NO_FATAL_FAILURE(whole(&a, 2990, 11));
  CloseAll();
  EXPECT_EQ(header_.image.descriptors[0].depth, 1u);
  EXPECT_EQ(header_.image.descriptors[0].entries, 11u);
  FlushAndForget();
  EXPECT_EQ(FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 0, 0, nullptr, nullptr, nullptr, nullptr, &settings_), 0);
}

// Each file operation of a run of inserts that splits the root and then
// leaves, failed in turn (outside safe mode split nodes are written at
// once): a failed write leaves no entry cut off the tree. Every insert that
// succeeded is found; the recorded depth is where a fresh context's descent
// ends; the recorded count is the tree's (a counted index, the check
// tallies every node).
TEST_F(FIIndexUse, AFailedWriteDuringASplitLosesNoEntry) {
  uint64_t operations = 0;
  for (uint64_t n = 0; n == 0 || n <= operations; ++n) {
    SCOPED_TRACE("file operation " + std::to_string(n));
    if (n > 0) {
      TearDown();
      SetUp();
    }
    ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4), 0);
    FIIndexContext &c = Ctx();
    ASSERT_EQ(Open(&c, 0), 0);
    const uint64_t before = PLFileOperationCount();
    PLFailFileOperation(n, PL_ERROR_DISK_FULL);
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < 200; ++i)
      if (FIIndexInsert(&c, Key(&c, BE32(i), i).b) == 0) kept.push_back(i);
    PLFailFileOperation(0, 0);
    if (n == 0) {
      operations = PLFileOperationCount() - before;
      ASSERT_EQ(kept.size(), 200u);
      ASSERT_GE(operations, 6u) << "the writes of three splits at least";
      continue;
    }
    EXPECT_LT(kept.size(), 200u) << "the failure met no insert";
    CloseAll();
    FIIndexContext &fresh = Ctx();
    ASSERT_EQ(Open(&fresh, 0), 0);
    ASSERT_EQ(FIIndexFirst(&fresh), 0);
    EXPECT_EQ(header_.image.descriptors[0].depth, uint32_t(fresh.level + 1));
    for (uint32_t i : kept) {
      Entry k = Key(&fresh, BE32(i), 0);
      ASSERT_EQ(FIIndexFind(&fresh, k.b), 0) << i;
    }
    CloseAll();
    FlushAndForget();
    EXPECT_EQ(FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 0, 0, nullptr, nullptr, nullptr, nullptr, &settings_), 0);
  }
}

// With counts switched off ranks read 0 and rank access is refused; an
// index without the counted flag behaves the same.
TEST_F(FIIndexUse, RanksNeedCounts) {
  ASSERT_EQ(Create(0, FI_INDEX_COUNTED, 2, 4), 0);
  ASSERT_EQ(Create(1, 0, 2, 4), 0);
  settings_.openFlags = FI_VOLUME_COUNTS_OFF;
  FIIndexContext &off = Ctx(), &plain = Ctx();
  ASSERT_EQ(Open(&off, 0), 0);
  settings_.openFlags = 0;
  ASSERT_EQ(Open(&plain, 1), 0);
  for (FIIndexContext *c : {&off, &plain}) {
    ASSERT_EQ(FIIndexInsert(c, Key(c, BE32(1), 1).b), 0);
    Entry e;
    ASSERT_EQ(FIIndexFirst(c), 0);
    ASSERT_EQ(FIIndexNext(c, e.b), 0);
    EXPECT_EQ(FIEntryRank(e.b), 0u);
    EXPECT_EQ(FIIndexGotoRank(c, 1, e.b), NV3_ERR_GEN_BAD_ARGUMENT);
  }
}

// A volume that writes every change (write mode 3, or 2 for a context opened
// with mode 16) leaves no block dirty after an insert or a delete; other
// contexts leave their changes in the cache.
TEST_F(FIIndexUse, WriteModesFlushEachChange) {
  struct Row {
    int32_t writeMode;
    uint32_t openMode;
    bool flushed;
  } rows[] = {{3, 0, true}, {2, FI_OPEN_MODE_16, true}, {2, 0, false}, {0, FI_OPEN_MODE_16, false}};
  int32_t n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(n);
    settings_.writeMode = r.writeMode;
    ASSERT_EQ(Create(n, 0, 2, 4), 0);
    ASSERT_EQ(FICacheFlush(&volume_, 0), 0);
    FIIndexContext &c = Ctx();
    ASSERT_EQ(Open(&c, n, r.openMode), 0);
    for (uint32_t i = 0; i < 150; ++i) {
      ASSERT_EQ(FIIndexInsert(&c, Key(&c, BE32(i), i).b), 0);
      ASSERT_EQ(FICacheAnyDirty() == 0, r.flushed) << i;
    }
    ASSERT_EQ(FIIndexDelete(&c, Key(&c, BE32(7), 7).b), 0);
    EXPECT_EQ(FICacheAnyDirty() == 0, r.flushed);
    CloseAll();
    ASSERT_EQ(FICacheFlush(&volume_, 0), 0);
    ++n;
  }
}

// Deleting the last entry of a one-level tree leaves an empty root where it was.
TEST_F(FIIndexUse, LastDeleteLeavesAnEmptyRoot) {
  ASSERT_EQ(Create(0, 0, 2, 4), 0);
  FIIndexContext &c = Ctx();
  ASSERT_EQ(Open(&c, 0), 0);
  const uint32_t root = c.descriptor.root;
  ASSERT_EQ(FIIndexInsert(&c, Key(&c, BE32(5), 5).b), 0);
  ASSERT_EQ(FIIndexDelete(&c, Key(&c, BE32(5), 5).b), 0);
  EXPECT_EQ(FIIndexDelete(&c, Key(&c, BE32(5), 5).b), NV3_ERR_FI_NOT_FOUND);
  CloseAll();
  FlushAndForget();
  EXPECT_EQ(OnDisk(root, 20), std::string("*BRO", 4) + BE32(root) + BE32(0xFFFFFFFF) + BE32(0) + BE32(0));
  EXPECT_EQ(header_.image.descriptors[0].entries, 0u);
  EXPECT_EQ(header_.image.descriptors[0].depth, 1u);
}

// Deleting an index frees every node (the chain takes them) and makes its
// slot free again; an open index is not deleted.
TEST_F(FIIndexUse, DeleteIndexFreesItsNodes) {
  ASSERT_EQ(Create(0, 0, 2, 4), 0);
  FIIndexContext &c = Ctx();
  ASSERT_EQ(Open(&c, 0), 0);
  for (uint32_t i = 0; i < 300; ++i)
    ASSERT_EQ(FIIndexInsert(&c, Key(&c, BE32(i), i).b), 0);
  EXPECT_EQ(FIDeleteIndex(&volume_, &header_, 0, nullptr, nullptr, &settings_), NV3_ERR_GEN_BUSY);
  CloseAll();
  struct Seen {
    int nodes = 0;
  } seen;
  auto count = [](FIEngineVolume *, int32_t event, int32_t, int32_t, uint32_t, const uint8_t *, void *data) {
    if (event == 0) ++static_cast<Seen *>(data)->nodes;
    return 0;
  };
  const uint32_t end = volume_.header.fields.endOfData;
  ASSERT_EQ(FIDeleteIndex(&volume_, &header_, 0, count, &seen, &settings_), 0);
  EXPECT_EQ(header_.image.descriptors[0].root, 0u);
  EXPECT_EQ(header_.image.count, 0u);
  // Every block the tree had is on the chain now.
  int chained = 0;
  for (uint32_t at = volume_.header.fields.freeHead; at != FI_NO_BLOCK && chained < 1000; ++chained)
    at = Word(OnDisk(at, 20), 8);
  EXPECT_EQ(chained, seen.nodes);
  EXPECT_EQ(uint32_t(seen.nodes), (end - 2048) / 1024);
  EXPECT_EQ(Create(0, 0, 2, 4), 0);
}

} // namespace

// --- Forged trees: fits and thresholds ---

class FIIndexForged : public FITree {
protected:
  // Index 0, type 4 keys of up to 99 characters, no data, no counts, laid
  // out as the nodes given: the root first (its block is the index's own),
  // then the other nodes at blocks taken for them. Links in the nodes name
  // other nodes by their place in the list (0 is the root).
  struct Shape {
    uint32_t link;                                         // place in the list, or FI_NO_BLOCK
    std::vector<std::pair<uint32_t, std::string>> entries; // right child's place, key
  };
  void Forge(const std::vector<Shape> &nodes, uint16_t depth) {
    ASSERT_EQ(Create(0, 0, 4, 99), 0);
    std::vector<uint32_t> at = {header_.image.descriptors[0].root};
    for (uint32_t b : Blocks(int(nodes.size()) - 1))
      at.push_back(b);
    auto place = [&](uint32_t i) { return i == FI_NO_BLOCK ? FI_NO_BLOCK : at[i]; };
    uint32_t entries = 0;
    std::vector<std::string> bytes;
    for (size_t i = 0; i < nodes.size(); ++i) {
      std::vector<Forged> forged;
      for (const auto &[right, key] : nodes[i].entries)
        forged.push_back({place(right), key});
      entries += uint32_t(forged.size());
      bytes.push_back(Node(i == 0 ? FI_TYPE_ROOT : FI_TYPE_NODE, at[i], place(nodes[i].link), 0, forged));
    }
    header_.image.descriptors[0].depth = depth;
    header_.image.descriptors[0].entries = entries;
    header_.flags |= FI_HEADER_CHANGED;
    FlushAndForget();
    for (size_t i = 0; i < nodes.size(); ++i)
      Poke(at[i], bytes[i]);
    c_ = &Ctx();
    ASSERT_EQ(Open(c_, 0), 0);
  }
  // The keys in order, walked through the context.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    Entry e;
    EXPECT_EQ(FIIndexFirst(c_), 0);
    while (FIIndexNext(c_, e.b) == 0 && keys.size() < 1000)
      keys.push_back(KeyOf(c_, e.b));
    return keys;
  }
  ErrorCode Check() {
    CloseAll();
    FlushAndForget();
    return FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 0, 0, nullptr, nullptr, nullptr, nullptr, &settings_);
  }
  FIIndexContext *c_ = nullptr;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The deleted separator is short, its successor long, and the root too full
// to take the difference: the root splits instead of growing past its room.
TEST_F(FIIndexForged, LongerSuccessorSplitsTheNode) {
  // Root: b..e x99, "f", g..j x99 = 8 x 112 + 14 = 910 bytes.
  std::vector<Shape> nodes(1);
  nodes[0].link = 1;
  std::vector<std::string> leaves = {"a", "bc", "cd", "de", "ef", "", "gh", "hi", "ij", "jk"};
  std::vector<std::string> roots;
  for (char k : std::string("bcde"))
    roots.push_back(Repeat(k, 99));
  roots.push_back("f");
  for (char k : std::string("ghij"))
    roots.push_back(Repeat(k, 99));
  for (size_t i = 0; i < roots.size(); ++i)
    nodes[0].entries.push_back({uint32_t(i + 2), roots[i]});
  for (size_t i = 0; i < leaves.size(); ++i) {
    Shape leaf{FI_NO_BLOCK, {}};
    if (i == 5)
      leaf.entries = {{FI_NO_BLOCK, "f" + Repeat('a', 98)}, {FI_NO_BLOCK, "fb"}};
    else
      leaf.entries = {{FI_NO_BLOCK, leaves[i]}};
    nodes.push_back(leaf);
  }
  ASSERT_NO_FATAL_FAILURE(Forge(nodes, 2));
  std::vector<std::string> before = Keys();
  ASSERT_EQ(before.size(), 20u);
  ASSERT_EQ(FIIndexDelete(c_, Key(c_, "f", 4).b), 0);
  before.erase(std::find(before.begin(), before.end(), "f"));
  EXPECT_EQ(Keys(), before);
  EXPECT_EQ(Check(), 0);
}

// An underfull rightmost node borrows through the root, whose separator is
// short while the entry borrowed is long: the root splits instead.
TEST_F(FIIndexForged, LongerBorrowedEntrySplitsTheParent) {
  // Root: b..i x99, j x81, "z" = 896 + 94 + 14 = 1004 bytes.
  std::vector<Shape> nodes(1);
  nodes[0].link = 1;
  std::vector<std::string> roots;
  for (char k : std::string("bcdefghi"))
    roots.push_back(Repeat(k, 99));
  roots.push_back(Repeat('j', 81));
  roots.push_back("z");
  for (size_t i = 0; i < roots.size(); ++i)
    nodes[0].entries.push_back({uint32_t(i + 2), roots[i]});
  nodes.push_back({FI_NO_BLOCK, {{FI_NO_BLOCK, "a"}}});
  for (char k : std::string("bcdefghi"))
    nodes.push_back({FI_NO_BLOCK, {{FI_NO_BLOCK, std::string(1, k) + "z"}}});
  Shape full{FI_NO_BLOCK, {}}; // the sibling left of "z": 8 x 112 + 108 = 1004 bytes
  for (char k : std::string("klmnopqr"))
    full.entries.push_back({FI_NO_BLOCK, Repeat(k, 99)});
  full.entries.push_back({FI_NO_BLOCK, Repeat('y', 95)});
  nodes.push_back(full);
  nodes.push_back({FI_NO_BLOCK, {{FI_NO_BLOCK, "za"}, {FI_NO_BLOCK, "zb"}}});
  ASSERT_NO_FATAL_FAILURE(Forge(nodes, 2));
  std::vector<std::string> before = Keys();
  ASSERT_EQ(FIIndexDelete(c_, Key(c_, "za", 0).b), 0);
  before.erase(std::find(before.begin(), before.end(), "za"));
  EXPECT_EQ(Keys(), before);
  EXPECT_EQ(c_->descriptor.depth, 3u);
  EXPECT_EQ(Check(), 0);
}

// A header whose depth is behind its tree (as a context holding an old copy
// used to save it) still gives every key, and takes more.
TEST_F(FIIndexForged, ATreeDeeperThanItsRecordedDepthIsReadWhole) {
  ASSERT_NO_FATAL_FAILURE(Forge({{1, {{2, "m"}}},
                                 {FI_NO_BLOCK, {{FI_NO_BLOCK, "a"}, {FI_NO_BLOCK, "b"}}},
                                 {FI_NO_BLOCK, {{FI_NO_BLOCK, "n"}, {FI_NO_BLOCK, "o"}}}},
                                1));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "b", "m", "n", "o"}));
  Entry e = Key(c_, "o", 0);
  ASSERT_EQ(FIIndexFind(c_, e.b), 0);
  ASSERT_EQ(FIIndexInsert(c_, Key(c_, "c", 9).b), 0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "b", "c", "m", "n", "o"}));
  EXPECT_EQ(Check(), 0);
}

// A delete that leaves 502 bytes in a leaf does not rebalance; 501 does (and
// here merges the two leaves, so the root collapses into one level).
TEST_F(FIIndexForged, RebalanceBelow502Bytes) {
  for (int left : {502, 501}) {
    SCOPED_TRACE(left);
    SetUp();
    // Four entries of 112 bytes, one of `left` - 448, and one of 20 to delete.
    std::vector<std::pair<uint32_t, std::string>> leaf;
    for (char k : std::string("abcd"))
      leaf.push_back({FI_NO_BLOCK, Repeat(k, 99)});
    leaf.push_back({FI_NO_BLOCK, Repeat('e', size_t(left - 448 - 13))});
    leaf.push_back({FI_NO_BLOCK, Repeat('f', 7)});
    ASSERT_NO_FATAL_FAILURE(Forge({{1, {{2, "m"}}}, {FI_NO_BLOCK, leaf}, {FI_NO_BLOCK, {{FI_NO_BLOCK, "n"}}}}, 2));
    ASSERT_EQ(FIIndexDelete(c_, Key(c_, Repeat('f', 7), 5).b), 0);
    EXPECT_EQ(c_->descriptor.depth, left == 502 ? 2u : 1u);
    EXPECT_EQ(Keys().size(), 7u);
    EXPECT_EQ(Check(), 0);
    TearDown();
  }
  SetUp();
}
