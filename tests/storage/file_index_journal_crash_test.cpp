// The journal under power cuts of the sector model: an append of several
// records cut before its flush, whichever of its sectors the disk kept, a
// sector torn, or one read back from an earlier generation's records; and
// real damage to records that a flush had made lasting; and a whole commit
// cut at each of its calls. Every cut reopens to a commit (the last, or the
// one in flight); only damage to lasting records refuses the open.
#include <cstdio>

#include "tests/storage/file_index_volume_fixture.h"

namespace {

constexpr uint32_t B(uint32_t block) { return block * FI_BLOCK_SIZE; }

constexpr int64_t kHeader = FI_JOURNAL_HEADER_SIZE;
constexpr int64_t kRecord = FI_JOURNAL_RECORD_SIZE;
constexpr int64_t kSector = 512;

// What the cut does with a sector of the append, by its place from the
// append's first byte; the container and every length last.
struct AppendCut {
  std::string journal; // the journal's host path
  int64_t at = 0;      // where the append began
  std::function<int32_t(int64_t)> sector;
};

int32_t ChooseInAppend(const PLCutUnit *unit, void *user) {
  const auto *cut = static_cast<const AppendCut *>(user);
  if (unit->offset < 0 || cut->journal != unit->host || unit->offset < cut->at) return PL_CUT_KEEP;
  return cut->sector(unit->offset - cut->at);
}

// Whether the sector at `rel` from the append lies wholly inside record r.
bool Inside(int64_t rel, int64_t r) { return rel >= r * kRecord && rel + kSector <= (r + 1) * kRecord; }

// A volume with twelve committed data blocks at 2048..13312, block n
// filled with serial 0x10 + n.
class FIJournalCut : public FIVolumeTest {
protected:
  void SetUp() override {
    FIVolumeTest::SetUp();
    committed_ = CommitDataBlocks(13);
  }
  void TearDown() override {
    PLFileSetSectorCut(nullptr);
    FIVolumeTest::TearDown();
  }
  // In a child: opens, changes the blocks, and writes them back, the power
  // failing before the journal's flush of their records (the append is the
  // write-back's first call, the flush its second). The child's status.
  int CutBeforeTheFlush(const std::vector<uint32_t> &blocks, std::function<int32_t(int64_t)> sector,
                        uint32_t flags = 0) {
    return RunCrashChild(
        [&] {
          if (Open() != 0) return 1;
          for (uint32_t b : blocks)
            ChangeBlock(B(b), 0x80 + b);
          AppendCut cut{Host(JournalName()), int64_t(Get(JournalName()).size()), sector};
          const PLSectorCut sectors{flags, 0, -1, 0, ChooseInAppend, &cut};
          PLFileSetSectorCut(&sectors);
          PLFileCrashAt(2, PL_CRASH_POWER_CUT, PL_POWER_SECTORS);
          FIEngineFlushVolume(&part_);
          return 2;
        },
        0, PL_CRASH_NONE, 0);
  }
  // What the cut left in the journal: the count of the slot that counts,
  // then '+' for each whole record that passes under its nonce, '-' for
  // each that does not.
  std::string Left() const {
    const std::string bytes = Get(JournalName());
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    if (bytes.size() < size_t(kHeader)) return "no header";
    FIJournalSlot best{}, slot{};
    for (int k = 0; k < 2; ++k)
      if (FIJournalReadSlot(p + k * FI_JOURNAL_SLOT_SIZE, FI_JOURNAL_SLOT_SIZE, &slot) == 0 &&
          slot.sequence >= best.sequence)
        best = slot;
    std::string left = std::to_string(best.count) + ":";
    for (uint32_t i = 0; kHeader + (i + 1) * kRecord <= int64_t(bytes.size()); ++i)
      left += FIJournalCheckEntry(p + kHeader + i * kRecord, int32_t(kRecord), best.nonce, i, FI_NO_BLOCK, nullptr) == 0
                  ? '+'
                  : '-';
    return left;
  }
  // The next open finds the last commit and a journal without records.
  void ExpectTheLastCommit(const std::string &commit) {
    ASSERT_EQ(Open(), 0);
    EXPECT_TRUE(Get("vol.fi") == commit) << "the container is not the last commit";
    EXPECT_EQ(Get(JournalName()).size(), size_t(kHeader)) << "records left in the journal";
    ASSERT_EQ(Close(), 0);
  }
  std::string committed_;
};

TEST_F(FIJournalCut, AnAppendCutBeforeItsFlushReopensToTheLastCommit) {
  const struct {
    const char *what;
    std::vector<uint32_t> blocks;
    std::function<int32_t(int64_t)> sector;
    std::string left;
  } cases[] = {
      {"the first of three records lost, the others kept",
       {2, 3, 4},
       [](int64_t rel) { return Inside(rel, 0) ? PL_CUT_LOSE : PL_CUT_KEEP; },
       "0:-++"},
      {"a middle record of twelve lost",
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
       [](int64_t rel) { return Inside(rel, 5) ? PL_CUT_LOSE : PL_CUT_KEEP; },
       "0:+++++-++++++"},
      {"two records lost and a third torn",
       {2, 3, 4, 5, 6},
       [](int64_t rel) {
         if (Inside(rel, 0) || Inside(rel, 1)) return PL_CUT_LOSE;
         return Inside(rel, 3) && !Inside(rel - kSector, 3) ? PL_CUT_TEAR : PL_CUT_KEEP;
       },
       "0:--+-+"},
      {"only the last record kept",
       {2, 3, 4, 5},
       [](int64_t rel) { return rel + kSector <= 3 * kRecord ? PL_CUT_LOSE : PL_CUT_KEEP; },
       "0:---+"},
      {"every sector lost", {2, 3, 4}, [](int64_t) { return PL_CUT_LOSE; }, "0:---"},
      {"every sector kept", {2, 3, 4}, [](int64_t) { return PL_CUT_KEEP; }, "0:+++"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Put("vol.fi", committed_);
    std::remove(Host(JournalName()).c_str());
    ASSERT_EQ(CutBeforeTheFlush(c.blocks, c.sector), PL_CRASH_STATUS);
    EXPECT_EQ(Left(), c.left);
    ExpectTheLastCommit(committed_);
  }
}

// Records that a flush made lasting protect blocks that may have been
// written over: damage to any of them refuses the open, and nothing is
// written.
TEST_F(FIJournalCut, DamageToALastingRecordRefusesTheOpenAndChangesNothing) {
  for (const int64_t damaged : {0, 1, 2}) {
    SCOPED_TRACE("record " + std::to_string(damaged));
    Put("vol.fi", committed_);
    std::remove(Host(JournalName()).c_str());
    ASSERT_EQ(RunCrashChild(
                  [this] {
                    if (Open() != 0) return 1;
                    for (uint32_t b : {2u, 3u, 4u})
                      ChangeBlock(B(b), 0x80 + b);
                    if (FIEngineFlushVolume(&part_) != 0) return 2;
                    _exit(PL_CRASH_STATUS);
                  },
                  0, PL_CRASH_NONE, 0),
              PL_CRASH_STATUS);
    std::string journal = Get(JournalName());
    ASSERT_EQ(journal.size(), size_t(kHeader + 3 * kRecord));
    journal[size_t(kHeader + damaged * kRecord + 300)] ^= 0x20;
    Put(JournalName(), journal);
    const std::string container = Get("vol.fi");
    ASSERT_NE(container, committed_);
    EXPECT_EQ(Open(), NV3_ERR_FI_JOURNAL_DAMAGED);
    EXPECT_TRUE(Get("vol.fi") == container);
    EXPECT_TRUE(Get(JournalName()) == journal);
  }
}

// A commit empties the journal; the next generation's append lands where
// the earlier one's records lay. A sector of it lost may read back such a
// record, whole and sound in itself: it must not pass for one of the new
// generation, or the rollback would write an older commit's block over the
// last commit.
TEST_F(FIJournalCut, ARecordOfAnEarlierGenerationNeverPassesForANewOne) {
  ASSERT_EQ(
      RunCrashChild(
          [this] {
            if (Open() != 0) return 1;
            ChangeBlock(B(2), 0x90);
            if (FIEngineFlushVolume(&part_) != 0) return 2;
            if (FIEngineCommit(&part_, 2) != 0) return 3;
            Put("commit2.fi", Get("vol.fi"));
            ChangeBlock(B(3), 0x91);
            // Every sector of the new append lost: the disk gives back
            // what the blocks held before.
            AppendCut cut{Host(JournalName()), int64_t(Get(JournalName()).size()), [](int64_t) { return PL_CUT_LOSE; }};
            const PLSectorCut sectors{PL_CUT_STALE, 0, -1, 0, ChooseInAppend, &cut};
            PLFileSetSectorCut(&sectors);
            PLFileCrashAt(2, PL_CRASH_POWER_CUT, PL_POWER_SECTORS);
            FIEngineFlushVolume(&part_);
            return 4;
          },
          0, PL_CRASH_NONE, 0),
      PL_CRASH_STATUS);
  // The earlier generation's record of block 2 lies where the new one's
  // first record was, sound in itself, and the count vouches for none.
  const std::string journal = Get(JournalName());
  ASSERT_EQ(journal.size(), size_t(kHeader + kRecord));
  uint8_t block[FI_BLOCK_SIZE];
  ASSERT_EQ(FIJournalCheckRecord(reinterpret_cast<const uint8_t *>(journal.data()) + kHeader, FI_BLOCK_SIZE,
                                 FI_NO_BLOCK, block),
            0);
  EXPECT_EQ(BIOGetBE32(block + 4), B(2));
  EXPECT_EQ(Left(), "0:-");
  const std::string commit2 = Get("commit2.fi");
  ASSERT_NE(commit2.substr(B(2), FI_BLOCK_SIZE), committed_.substr(B(2), FI_BLOCK_SIZE));
  ExpectTheLastCommit(commit2);
}

// Whether a container holds the commit `commit` holds: the same length and
// the same bytes up to its end of data (what lies past it is free room).
bool Holds(const std::string &container, const std::string &commit) {
  const uint32_t end = BIOGetBE32(reinterpret_cast<const uint8_t *>(commit.data()) + 28);
  return container.size() == commit.size() && container.compare(0, end, commit, 0, end) == 0;
}

// A commit of changed, new and freed blocks, cut by the power at each of
// its calls, the disk keeping every subset of the first units of the
// unflushed writes, everything but one of them, or a seeded choice (some
// with stale sectors, some with a torn one): the next open gives the commit
// before or the commit in flight, byte for byte up to its end of data.
TEST_F(FIJournalCut, ACutAtAnyCallOfACommitReopensToOneOfItsTwoCommits) {
  auto session = [this](bool snapshot) {
    const uint64_t start = PLFileMutationCount();
    if (Open() != 0) return 1;
    for (uint32_t b : {2u, 3u, 4u})
      ChangeBlock(B(b), 0xA0 + b);
    uint8_t *image = nullptr;
    uint32_t at = 0;
    if (FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0) != 0) return 2;
    FillData(image, 0xAF);
    FICacheMarkDirty(image, 0);
    if (FIFreeBlock(V(), B(9), 1) != 0) return 3;
    const uint64_t before = PLFileMutationCount() - start;
    if (FIEngineCommit(&part_, 2) != 0) return 4;
    if (snapshot) {
      Put("commit2.fi", Get("vol.fi"));
      Put("calls", std::to_string(before) + " " + std::to_string(PLFileMutationCount() - start));
    }
    return 0;
  };
  ASSERT_EQ(RunCrashChild([&] { return session(true); }, 0, PL_CRASH_NONE, 0), 0);
  const std::string commit2 = Get("commit2.fi");
  uint64_t first = 0, last = 0;
  std::sscanf(Get("calls").c_str(), "%llu %llu", reinterpret_cast<unsigned long long *>(&first),
              reinterpret_cast<unsigned long long *>(&last));
  ASSERT_GT(last, first + 5);
  std::vector<CrashSectorCut> cuts;
  for (uint64_t mask = 0; mask < 16; ++mask)
    cuts.push_back({"mask " + std::to_string(mask), {0, mask, -1, 0, nullptr, nullptr}});
  for (int i = 0; i < 8; ++i)
    cuts.push_back({"all but unit " + std::to_string(i), {0, ~(uint64_t(1) << i), -1, 0, nullptr, nullptr}});
  for (uint64_t seed = 1; seed <= 12; ++seed)
    cuts.push_back({"seed " + std::to_string(seed),
                    {PL_CUT_SEED | (seed % 2 == 0 ? uint32_t(PL_CUT_STALE) : 0u), seed,
                     seed % 3 == 0 ? int32_t(seed % 5) : -1, int32_t(seed * 37 % 511) + 1, nullptr, nullptr}});
  int newer = 0;
  for (uint64_t k = first + 1; k <= last; ++k) {
    for (const CrashSectorCut &cut : cuts) {
      SCOPED_TRACE("power cut (" + cut.what + ") before call " + std::to_string(k - first) + " of the commit");
      Put("vol.fi", committed_);
      std::remove(Host(JournalName()).c_str());
      ASSERT_EQ(RunPowerCutChild([&] { return session(false); }, k, cut.cut), PL_CRASH_STATUS);
      ASSERT_EQ(Open(), 0);
      const std::string now = Get("vol.fi");
      EXPECT_TRUE(Holds(now, committed_) || Holds(now, commit2)) << "neither commit";
      newer += Holds(now, commit2);
      EXPECT_EQ(JournalRecords(), "");
      ASSERT_EQ(Close(), 0);
    }
  }
  EXPECT_GT(newer, 0) << "no cut kept the commit in flight";
}

} // namespace
