// The journal under power cuts of the sector model: an append of several
// records cut before its flush, whichever of its sectors the disk kept, a
// sector torn, or one read back from an earlier generation's records; and
// real damage to records that a flush had made lasting. Every cut reopens
// to the last commit; only damage to lasting records refuses the open.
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
    Create();
    ASSERT_EQ(Open(), 0);
    for (uint32_t n = 2; n <= 13; ++n) {
      uint8_t *image = nullptr;
      uint32_t at = 0;
      ASSERT_EQ(FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0), 0);
      ASSERT_EQ(at, B(n));
      FillData(image, 0x10 + n);
      FICacheMarkDirty(image, 0);
    }
    ASSERT_EQ(FIEngineCommit(&part_, 1), 0);
    ASSERT_EQ(Close(), 0);
    committed_ = Get("vol.fi");
  }
  void TearDown() override {
    PLFileSetSectorCut(nullptr);
    FIVolumeTest::TearDown();
  }
  void Change(uint32_t offset, uint32_t serial) {
    uint8_t *image = nullptr;
    ASSERT_EQ(FICacheGetBlock(V(), offset, &image, nullptr, 0), 0);
    FillData(image, serial);
    FICacheMarkDirty(image, 0);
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
            Change(B(b), 0x80 + b);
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
                      Change(B(b), 0x80 + b);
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
            Change(B(2), 0x90);
            if (FIEngineFlushVolume(&part_) != 0) return 2;
            if (FIEngineCommit(&part_, 2) != 0) return 3;
            Put("commit2.fi", Get("vol.fi"));
            Change(B(3), 0x91);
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

} // namespace
