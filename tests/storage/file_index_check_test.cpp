#include "toolkit/storage/file_index_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/storage/file_index_tree_fixture.h"

namespace {

uint16_t Used(const std::string &node) { return BIOGetBE16(reinterpret_cast<const uint8_t *>(node.data()) + 16); }

// A real tree written to the disk and closed: index 0, text keys "k00000"
// and up (19-byte entries), duplicates allowed, counted.
class FICheckTrees : public FITree {
protected:
  void Build(int entries) {
    ASSERT_EQ(Create(0, FI_INDEX_DUPLICATES | FI_INDEX_COUNTED, 5, 0), 0);
    FIIndexContext &c = Ctx();
    ASSERT_EQ(Open(&c, 0), 0);
    for (int i = 0; i < entries; ++i)
      ASSERT_EQ(FIIndexInsert(&c, Key(&c, Name(i), uint32_t(i)).b), 0);
    CloseAll();
    FlushAndForget();
    root_ = header_.image.descriptors[0].root;
  }
  static std::string Name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", i);
    return text;
  }
  // The leftmost node at `level` (0 the root).
  uint32_t Leftmost(int level) {
    uint32_t at = root_;
    for (int l = 0; l < level; ++l)
      at = Word(OnDisk(at, 20), 8);
    return at;
  }
  void PokeWord(uint32_t offset, size_t at, uint32_t v) { Poke(offset + uint32_t(at), BE32(v)); }
  void PokeHalf(uint32_t offset, size_t at, uint16_t v) {
    std::string b(2, '\0');
    BIOPutBE16(reinterpret_cast<uint8_t *>(b.data()), v);
    Poke(offset + uint32_t(at), b);
  }
  ErrorCode Check(uint32_t mode = 0, FICheckReport *report = nullptr, FICheckProc callback = nullptr,
                  void *data = nullptr) {
    return FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 0, mode, nullptr, report, callback, data, &settings_);
  }
  uint32_t root_ = 0;
};

// A damaged tree is reported by the check and never sends a search, a walk,
// a traversal or a free run past a node or round a loop.
TEST_F(FICheckTrees, DamageIsReportedAndNeverFollowedBlindly) {
  struct Damage {
    const char *what;
    std::function<void()> harm;
    int32_t code;     // the check's
    ErrorCode search; // what a search through the damage gives
    ErrorCode walk;   // what a walk without callback gives
  };
  const std::vector<Damage> table = {
      {"a node linking to itself", [this] { PokeWord(Leftmost(1), 8, Leftmost(1)); }, FI_CHECK_BAD_LINK,
       NV3_ERR_FI_WRONG_TYPE, NV3_ERR_FI_BAD_OFFSET},
      {"a child link up to the root", [this] { PokeWord(Leftmost(1), 8, root_); }, FI_CHECK_BAD_LINK,
       NV3_ERR_FI_WRONG_TYPE, NV3_ERR_FI_BAD_OFFSET},
      {"a leaf's link up to its parent", [this] { PokeWord(Leftmost(2), 8, Leftmost(1)); }, FI_CHECK_BAD_LINK,
       NV3_ERR_FI_WRONG_TYPE, NV3_ERR_FI_BAD_OFFSET},
      {"used beyond the node", [this] { PokeHalf(Leftmost(2), 16, 1010); }, FI_CHECK_BAD_USED, NV3_ERR_FI_ENTRY_LENGTH,
       NV3_ERR_FI_ENTRY_LENGTH},
      {"an entry longer than its room", [this] { Poke(Leftmost(2) + 20 + 12, std::string(1, char(120))); },
       FI_CHECK_BAD_ENTRY, NV3_ERR_FI_ENTRY_LENGTH, NV3_ERR_FI_ENTRY_LENGTH},
      {"an entry running past used", [this] { PokeHalf(Leftmost(2), 16, uint16_t(Used(OnDisk(Leftmost(2), 20)) - 3)); },
       FI_CHECK_BAD_ENTRY, NV3_ERR_FI_ENTRY_LENGTH, NV3_ERR_FI_ENTRY_LENGTH},
      {"a link into the headers", [this] { PokeWord(Leftmost(1), 8, 1024); }, FI_CHECK_WRONG_TYPE,
       NV3_ERR_FI_BAD_OFFSET, NV3_ERR_FI_BAD_OFFSET},
  };
  for (const Damage &d : table) {
    SCOPED_TRACE(d.what);
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Build(3000));
    ASSERT_EQ(header_.image.descriptors[0].depth, 3u);
    // A context opened on the sound tree meets the damage afterwards.
    FIIndexContext &c = Ctx();
    ASSERT_EQ(Open(&c, 0), 0);
    d.harm();
    ASSERT_EQ(FICacheReleaseVolume(&volume_), 0);
    ASSERT_EQ(FIBindVolume(&volume_), 0);
    // The first key lies behind the damage.
    Entry e = Key(&c, Name(0), 0);
    EXPECT_EQ(FIIndexFind(&c, e.b), d.search);
    // Traversals end, with an error or at an end, within the entries there are.
    int steps = 0;
    ErrorCode r = FIIndexFirst(&c);
    while (r == 0 && steps <= 5000)
      r = FIIndexNext(&c, e.b), ++steps;
    EXPECT_LE(steps, 3001);
    steps = 0;
    r = FIIndexLast(&c);
    while (r == 0 && steps <= 5000)
      r = FIIndexPrev(&c, e.b), ++steps;
    EXPECT_LE(steps, 3001);
    // An insert in front of every key goes down the same way.
    EXPECT_EQ(FIIndexInsert(&c, Key(&c, "k", 1).b), d.search);
    CloseAll();
    FIIndexContext &late = Ctx();
    EXPECT_EQ(Open(&late, 0), d.search);
    CloseAll();

    FICheckReport report{};
    EXPECT_EQ(Check(0, &report), d.code);
    EXPECT_EQ(FIIndexWalk(&volume_, FI_INDEX_HEADER_AT, 0, nullptr, nullptr), d.walk);

    // Freeing frees each sound node once and keeps what it cannot judge.
    std::vector<uint32_t> refused;
    auto note = [](FIEngineVolume *, int32_t event, int32_t, int32_t, uint32_t offset, const uint8_t *, void *data) {
      if (event != 0) static_cast<std::vector<uint32_t> *>(data)->push_back(offset);
      return 0;
    };
    EXPECT_EQ(FIDeleteIndex(&volume_, &header_, 0, note, &refused, &settings_), 0);
    EXPECT_FALSE(refused.empty());
    std::set<uint32_t> chain;
    for (uint32_t at = volume_.header.fields.freeHead; at != FI_NO_BLOCK; at = Word(OnDisk(at, 20), 8))
      ASSERT_TRUE(chain.insert(at).second) << "block " << at << " freed twice";
    TearDown();
  }
  SetUp();
}

TEST_F(FICheckTrees, CountsAreCheckedAndRepaired) {
  ASSERT_NO_FATAL_FAILURE(Build(200));
  EXPECT_EQ(Check(), 0);
  // A leaf entry counting 2: code 16; repair writes the leaf with 1 again.
  const uint32_t leaf = Leftmost(1);
  const std::string sound = OnDisk(leaf);
  PokeWord(leaf, 20 + 8, 2);
  FICheckReport report{};
  EXPECT_EQ(Check(0, &report), FI_CHECK_BAD_COUNT);
  EXPECT_EQ(FIRepairIndex(&volume_, FI_INDEX_HEADER_AT, 0, &settings_), 0);
  EXPECT_EQ(OnDisk(leaf), sound);
  EXPECT_EQ(Check(), 0);
  // Two wrong counts whose sum is right are still both mended on disk.
  PokeWord(leaf, 20 + 8, 2);
  PokeWord(leaf, 20 + 19 + 8, 0);
  EXPECT_EQ(Check(), FI_CHECK_BAD_COUNT);
  EXPECT_EQ(FIRepairIndex(&volume_, FI_INDEX_HEADER_AT, 0, &settings_), 0);
  EXPECT_EQ(OnDisk(leaf), sound);
  // A wrong entry count in the descriptor is set from what was found.
  header_.image.descriptors[0].entries = 150;
  header_.flags |= FI_HEADER_CHANGED;
  FlushAndForget();
  EXPECT_EQ(Check(), FI_CHECK_BAD_COUNT);
  EXPECT_EQ(FIRepairIndex(&volume_, FI_INDEX_HEADER_AT, 0, &settings_), 0);
  ASSERT_EQ(FIReadIndexHeader(&volume_, &header_), 0);
  EXPECT_EQ(header_.image.descriptors[0].entries, 200u);
}

TEST_F(FICheckTrees, UsedPastTheNodeFailsFirst) {
  ASSERT_NO_FATAL_FAILURE(Build(200));
  const uint32_t leaf = Leftmost(1);
  PokeHalf(leaf, 16, 1030);
  PokeWord(leaf, 20 + 8, 5); // a wrong count too, never reached
  FICheckReport report{};
  struct Seen {
    std::vector<std::pair<uint32_t, int32_t>> nodes;
  } seen;
  auto note = [](int32_t result, uint32_t offset, const uint8_t *, int32_t, void *data) {
    static_cast<Seen *>(data)->nodes.push_back({offset, result});
    return 0;
  };
  EXPECT_EQ(Check(0, &report, note, &seen), FI_CHECK_BAD_USED);
  EXPECT_EQ(report.words[3], leaf);
  ASSERT_FALSE(seen.nodes.empty());
  EXPECT_EQ(seen.nodes.front(), std::make_pair(leaf, int32_t(FI_CHECK_BAD_USED)));
  // Going on past a child's error checks every other node too.
  seen.nodes.clear();
  EXPECT_EQ(Check(FI_CHECK_GO_ON, &report, note, &seen), FI_CHECK_BAD_USED);
  EXPECT_EQ(seen.nodes.size(), size_t(1 + (Word(OnDisk(root_, 20), 16 - 0) >> 16) / 19 + 1));
}

TEST_F(FICheckTrees, DepthLimitAndOpenIndexes) {
  ASSERT_NO_FATAL_FAILURE(Build(3000));
  const FIIndexDescriptor &d = header_.image.descriptors[0];
  int nodes = 0;
  auto count = [](int32_t, uint32_t, const uint8_t *, int32_t, void *data) {
    ++*static_cast<int *>(data);
    return 0;
  };
  uint32_t total = 0;
  // One level below the root only: the root and its children.
  EXPECT_EQ(FICheckTree(&volume_, &d, 0, d.root, 1, d.entries, 1, nullptr, &total, nullptr, count, &nodes), 0);
  EXPECT_EQ(nodes, 1 + int(Used(OnDisk(root_, 20)) / 19) + 1);
  EXPECT_EQ(total, 3000u);
  EXPECT_EQ(FICheckTree(&volume_, &d, FI_CHECK_REPAIR, d.root, 1, -1, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
            NV3_ERR_GEN_NULL_HANDLE);
  // An open index is refused before anything is read.
  FIIndexContext &c = Ctx();
  ASSERT_EQ(Open(&c, 0), 0);
  const FICacheStats before = Stats();
  EXPECT_EQ(Check(), NV3_ERR_GEN_BUSY);
  EXPECT_EQ(FIRepairIndex(&volume_, FI_INDEX_HEADER_AT, 0, &settings_), NV3_ERR_GEN_BUSY);
  EXPECT_EQ(FIIndexWalk(&volume_, FI_INDEX_HEADER_AT, 0, nullptr, nullptr), NV3_ERR_GEN_BUSY);
  EXPECT_EQ(Stats().lookups, before.lookups);
  EXPECT_EQ(Check(0), NV3_ERR_GEN_BUSY);
  EXPECT_EQ(FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 24, 0, nullptr, nullptr, nullptr, nullptr, &settings_),
            NV3_ERR_GEN_BAD_INDEX);
}

TEST_F(FICheckTrees, WalkVisitsChildrenFirst) {
  ASSERT_NO_FATAL_FAILURE(Build(3000));
  struct Seen {
    std::vector<std::pair<uint32_t, int32_t>> nodes;
  } seen;
  auto note = [](int32_t result, uint32_t offset, const uint8_t *, int32_t depth, void *data) {
    EXPECT_EQ(result, 0);
    static_cast<Seen *>(data)->nodes.push_back({offset, depth});
    return 0;
  };
  ASSERT_EQ(FIIndexWalk(&volume_, FI_INDEX_HEADER_AT, 0, note, &seen), 0);
  ASSERT_GE(seen.nodes.size(), 3u);
  EXPECT_EQ(seen.nodes.front(), std::make_pair(Leftmost(2), 2));
  EXPECT_EQ(seen.nodes.back(), std::make_pair(root_, 0));
  // A nonzero answer ends the walk with it.
  auto stop = [](int32_t, uint32_t, const uint8_t *, int32_t, void *) { return 7; };
  EXPECT_EQ(FIIndexWalk(&volume_, FI_INDEX_HEADER_AT, 0, stop, nullptr), 7);
}

TEST(FIBlockChecks, BlocksAndOffsets) {
  FIEngineVolume volume{};
  volume.header.fields.endOfData = 8 * 1024;
  struct Row {
    uint32_t offset;
    ErrorCode alone, withVolume;
  } offsets[] = {
      {FI_NO_BLOCK, 0, 0},
      {2048, 0, 0},
      {256, 0, NV3_ERR_FI_BAD_OFFSET},
      {300, NV3_ERR_FI_BAD_OFFSET, NV3_ERR_FI_BAD_OFFSET},
      {8 * 1024, 0, NV3_ERR_FI_BAD_OFFSET},
      {7 * 1024, 0, 0},
  };
  for (const Row &r : offsets) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(FICheckOffset(nullptr, r.offset), r.alone);
    EXPECT_EQ(FICheckOffset(&volume, r.offset), r.withVolume);
  }
  auto block = [](uint32_t type, uint32_t self, uint16_t used) {
    std::vector<uint8_t> b(FI_BLOCK_SIZE);
    BIOPutBE32(b.data(), type);
    BIOPutBE32(b.data() + 4, self);
    BIOPutBE16(b.data() + 16, used);
    return b;
  };
  struct BlockRow {
    uint32_t type, self, expected;
    uint16_t used;
    int32_t btreeOnly;
    ErrorCode result;
  } blocks[] = {
      {FI_TYPE_ROOT, 2048, 2048, 0, 1, 0},
      {FI_TYPE_NODE, 2048, FI_NO_BLOCK, 1004, 1, 0},
      {FI_TYPE_FREE, 2048, 2048, 0, 1, NV3_ERR_FI_WRONG_TYPE},
      {FI_TYPE_FREE, 2048, 2048, 0, 0, 0},
      {FI_TYPE_LIST, 2048, 2048, 0, 0, NV3_ERR_FI_WRONG_TYPE},
      {FI_TYPE_NODE, 3072, 2048, 0, 1, NV3_ERR_FI_WRONG_SELF},
      {FI_TYPE_NODE, 2048, 2048, 1025, 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {FI_TYPE_NODE, 9216, 9216, 0, 1, NV3_ERR_FI_BAD_OFFSET},
  };
  for (const BlockRow &r : blocks) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(FICheckBlock(&volume, block(r.type, r.self, r.used).data(), r.expected, r.btreeOnly), r.result);
  }
}

} // namespace
