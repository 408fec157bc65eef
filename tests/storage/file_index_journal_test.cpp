// The before-image journal: its records byte for byte, which blocks it
// saves, what a rollback does with every kind of damaged journal, and how
// failures of its file are reported and kept from reaching the container.
#include "tests/storage/file_index_volume_fixture.h"

namespace {

constexpr uint32_t B(uint32_t block) { return block * FI_BLOCK_SIZE; }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s += char(b);
  return s;
}

// '*BRO' at 0x0C00, link -1, the rest of the block 0x5A.
std::string RootBlock() {
  std::string b = Bytes({0x2A, 0x42, 0x52, 0x4F, 0, 0, 0x0C, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
  return b + std::string(FI_BLOCK_SIZE - 20, '\x5A');
}

std::string Record(const std::string &block) {
  std::string r(FI_BLOCK_SIZE, '\0');
  FIJournalMakeRecord(reinterpret_cast<const uint8_t *>(block.data()), reinterpret_cast<uint8_t *>(r.data()));
  return r;
}

TEST(FIJournalRecord, MarksTheTypeAndStampsTheCrcOfTheBlockAsItWas) {
  const std::string block = RootBlock();
  const std::string record = Record(block);
  // CRC-32 of the block is 0xBC700DA7: its low 16 bits in the check word.
  EXPECT_EQ(record.substr(0, 20),
            Bytes({0x25, 0x42, 0x52, 0x4F, 0, 0, 0x0C, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x0D, 0xA7}));
  EXPECT_EQ(record.substr(20), block.substr(20));
  std::string restored(FI_BLOCK_SIZE, '\0');
  ASSERT_EQ(FIJournalCheckRecord(reinterpret_cast<const uint8_t *>(record.data()), FI_BLOCK_SIZE, 0x1000,
                                 reinterpret_cast<uint8_t *>(restored.data())),
            0);
  EXPECT_EQ(restored, block);
}

TEST(FIJournalRecord, DamagedRecordsAreRefused) {
  const std::string good = Record(RootBlock());
  auto with = [&](size_t at, std::string bytes) { return good.substr(0, at) + bytes + good.substr(at + bytes.size()); };
  const struct {
    const char *what;
    std::string record;
    uint32_t committedEnd;
    ErrorCode expected;
  } cases[] = {
      {"the container's mark", with(0, "*"), 0x1000, NV3_ERR_FI_WRONG_TYPE},
      {"an unknown type", with(0, "%XYZ"), 0x1000, NV3_ERR_FI_WRONG_TYPE},
      {"self offset 0", Record(with(0, "*BRO").replace(4, 4, Bytes({0, 0, 0, 0}))), 0x1000, NV3_ERR_FI_BAD_OFFSET},
      {"self offset inside a block", Record(RootBlock().replace(4, 4, Bytes({0, 0, 0x0C, 1}))), 0x1000,
       NV3_ERR_FI_BAD_OFFSET},
      {"self offset at the committed end", good, 0x0C00, NV3_ERR_FI_BAD_OFFSET},
      {"a flipped byte in the body", with(500, "\x5B"), 0x1000, NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a flipped check word", with(19, "\xA6"), 0x1000, NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a short record", good.substr(0, 1023), 0x1000, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FIJournalCheckRecord(reinterpret_cast<const uint8_t *>(c.record.data()), int32_t(c.record.size()),
                                   c.committedEnd, nullptr),
              c.expected)
        << c.what;
}

// A data block keeps its owner in bytes 16 to 19, where a record keeps its
// check word: the owner's low half is folded into the check word, and the
// record brings the block back whole.
TEST(FIJournalRecord, ADataBlocksOwnerWordsComeBackWithItsRecord) {
  std::string block = Bytes({0x2A, 0x44, 0x41, 0x54, 0, 0, 0x0C, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3, 0, 1, 0x28, 0});
  block += std::string(FI_BLOCK_SIZE - 20, '\x33');
  const std::string record = Record(block);
  std::string restored(FI_BLOCK_SIZE, '\0');
  ASSERT_EQ(FIJournalCheckRecord(reinterpret_cast<const uint8_t *>(record.data()), FI_BLOCK_SIZE, 0x1000,
                                 reinterpret_cast<uint8_t *>(restored.data())),
            0);
  EXPECT_EQ(restored, block);
  // The same owner word in a block of another type is damage.
  std::string other = block;
  other.replace(0, 4, "*BRO");
  EXPECT_EQ(
      FIJournalCheckRecord(reinterpret_cast<const uint8_t *>(Record(other).data()), FI_BLOCK_SIZE, 0x1000, nullptr),
      NV3_ERR_FI_JOURNAL_DAMAGED);
}

// A volume with four committed data blocks at 2048..5120, block n filled
// with 0x10 + n after its header.
class FIJournalVolume : public FIVolumeTest {
protected:
  void SetUp() override {
    FIVolumeTest::SetUp();
    committed_ = CommitDataBlocks(5);
  }
  std::string Committed(uint32_t offset) const { return committed_.substr(offset, FI_BLOCK_SIZE); }
  void Change(uint32_t offset, uint32_t serial) { ChangeBlock(offset, serial); }
  // One journal and container as a crash may leave them: the open's result
  // and, when it succeeds, the container as committed and a journal without
  // records; when it refuses, both as they were.
  struct LeftBehind {
    const char *what;
    std::string journal;
    std::string before;
    ErrorCode expected;
  };
  void ExpectOpens(const std::vector<LeftBehind> &cases) {
    for (const LeftBehind &c : cases) {
      SCOPED_TRACE(c.what);
      Put("vol.fi", c.before);
      Put(JournalName(), c.journal);
      ASSERT_EQ(Open(), c.expected);
      if (c.expected == 0) {
        EXPECT_TRUE(Get("vol.fi") == committed_);
        EXPECT_EQ(JournalRecords(), "");
        ASSERT_EQ(Close(), 0);
      } else {
        EXPECT_TRUE(Get("vol.fi") == c.before);
        EXPECT_TRUE(Get(JournalName()) == c.journal);
      }
    }
  }
  std::string committed_;
};

TEST_F(FIJournalVolume, SavesEachCommittedBlockOnceBetweenCommits) {
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(There(JournalName()));
  EXPECT_EQ(JournalRecords(), "");
  Change(B(3), 0x77);
  Change(B(3), 0x78);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords(), Record(Committed(B(3))));
  EXPECT_EQ(JournalRecords().substr(0, 8), Bytes({0x25, 0x44, 0x41, 0x54, 0, 0, 0x0C, 0}));
  Change(B(3), 0x79);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords().size(), size_t(FI_BLOCK_SIZE));
  const std::string first = Get(JournalName());
  ASSERT_EQ(FIEngineCommit(&part_, 2), 0);
  EXPECT_EQ(JournalRecords(), "");
  const std::string now = OnDiskBlock(B(3));
  Change(B(3), 0x80);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords(), Record(now));
  // The new generation seals its records under a nonce of its own.
  EXPECT_NE(Get(JournalName()).substr(FI_JOURNAL_HEADER_SIZE + FI_BLOCK_SIZE, 4),
            first.substr(FI_JOURNAL_HEADER_SIZE + FI_BLOCK_SIZE, 4));
  ASSERT_EQ(Close(), 0);
  EXPECT_FALSE(There(JournalName()));
}

TEST_F(FIJournalVolume, NewBlocksAreNotSavedButTheHeaderWriteGetsTheMark) {
  ASSERT_EQ(Open(), 0);
  uint8_t *image = nullptr;
  uint32_t at = 0;
  ASSERT_EQ(FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0), 0);
  FillData(image, 0x55);
  FICacheMarkDirty(image, 0);
  FICacheWriteNow(image);
  EXPECT_GE(at, B(6));
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  // Only the mark: the index header block as committed, before the volume
  // header changed on disk.
  EXPECT_EQ(JournalRecords(), Record(Committed(FI_INDEX_HEADER_AT)));
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIJournalVolume, ACrashAfterFlushedChangesRollsBackAtTheNextOpen) {
  ASSERT_EQ(RunCrashChild(
                [this] {
                  if (Open() != 0) return 1;
                  Change(B(2), 0x90);
                  Change(B(5), 0x91);
                  FIFreeBlock(V(), B(4), 1);
                  uint8_t *image = nullptr;
                  uint32_t at = 0;
                  FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0);
                  FillData(image, 0x92);
                  FICacheMarkDirty(image, 0);
                  if (FIEngineFlushVolume(&part_) != 0) return 2;
                  _exit(PL_CRASH_STATUS);
                },
                0, PL_CRASH_NONE, 0),
            PL_CRASH_STATUS);
  EXPECT_NE(Get("vol.fi"), committed_);
  EXPECT_NE(JournalRecords(), "");
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Get("vol.fi"), committed_);
  // A fresh journal protects the session after the recovery.
  EXPECT_TRUE(There(JournalName()));
  EXPECT_EQ(JournalRecords(), "");
  Change(B(3), 0x93);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords(), Record(Committed(B(3))));
  ASSERT_EQ(Close(), 0);
  EXPECT_EQ(uint8_t(OnDiskBlock(B(3))[30]), 0x93);
  EXPECT_FALSE(There(JournalName()));
}

// Every kind of damage a journal can come with: what the open answers and
// what the container holds afterwards. The container is never written at a
// place a bad record names, nor by a record the count does not vouch for
// that fails its checks; a counted record that fails refuses the open.
TEST_F(FIJournalVolume, DamagedJournalsAreHandledAtOpen) {
  const std::string changed2 = std::string(Committed(B(2))).replace(100, 4, "NEW2");
  const std::string changed3 = std::string(Committed(B(3))).replace(100, 4, "NEW3");
  const std::string changed4 = std::string(Committed(B(4))).replace(100, 4, "NEW4");
  const std::string r2 = Record(Committed(B(2))), r3 = Record(Committed(B(3))), r4 = Record(Committed(B(4)));
  std::string flipped3 = r3;
  flipped3[600] ^= 0x01;
  std::string header0 = Committed(B(2));
  header0.replace(4, 4, Bytes({0, 0, 0, 0}));
  std::string past = Committed(B(2));
  past.replace(4, 4, Bytes({0, 0, 0x18, 0})); // 6144, the end of data
  // Containers: as committed, or with blocks written over after their save.
  auto container = [&](bool two, bool three, bool four) {
    std::string c = committed_;
    if (two) c.replace(B(2), FI_BLOCK_SIZE, changed2);
    if (three) c.replace(B(3), FI_BLOCK_SIZE, changed3);
    if (four) c.replace(B(4), FI_BLOCK_SIZE, changed4);
    return c;
  };
  // An earlier generation's record of block 3, sound in itself, whose bytes
  // differ from the commit's: under another nonce it must not pass.
  std::string stale = MakeJournal({r2, Record(std::string(Committed(B(3))).replace(100, 4, "OLD3"))}, 2, 0x0BAD);
  stale = MakeJournal({r2}, 1) + stale.substr(FI_JOURNAL_HEADER_SIZE + FI_JOURNAL_RECORD_SIZE);
  // The slot that counts torn: the other one, with the count before, counts.
  std::string torn = MakeJournal({r2, r3, flipped3}, 3);
  torn[FI_JOURNAL_SLOT_SIZE + 300] ^= 0x40;
  std::string noSlot = MakeJournal({r2}, 1);
  noSlot[10] ^= 1;
  noSlot[FI_JOURNAL_SLOT_SIZE + 10] ^= 1;
  ExpectOpens({
      {"a torn record past the count", MakeJournal({r2, r3.substr(0, 500)}, 1), container(true, false, false), 0},
      {"a flipped byte in a record past the count", MakeJournal({r2, flipped3}, 1), container(true, false, false), 0},
      {"a flipped byte in a record past the count, a sound one after it", MakeJournal({r2, flipped3, r4}, 1),
       container(true, false, false), 0},
      {"an earlier generation's record past the count", stale, container(true, false, false), 0},
      {"a record of zeros past the count", MakeJournal({r2, std::string(FI_BLOCK_SIZE, '\0')}, 1),
       container(true, false, false), 0},
      {"a record past the count naming offset 0", MakeJournal({r2, Record(header0)}, 1), container(true, false, false),
       0},
      {"a record past the count past the committed end", MakeJournal({r2, Record(past)}, 1),
       container(true, false, false), 0},
      {"records past the count that pass", MakeJournal({r2, r3, r4}, 1), container(true, false, false), 0},
      {"the slot that counts torn", torn, container(true, true, false), 0},
      {"a length that is no whole record", MakeJournal({r2, r3}, 2) + std::string(100, '\x33'),
       container(true, true, false), 0},
      {"a header alone", MakeJournal({}, 0), committed_, 0},
      {"a header of zeros and no record", std::string(FI_JOURNAL_HEADER_SIZE, '\0'), committed_, 0},
      {"a flipped byte in the last counted record", MakeJournal({r2, flipped3}, 2), container(true, true, false),
       NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a flipped byte in a middle counted record", MakeJournal({r2, flipped3, r4}, 3), container(true, true, true),
       NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a counted record of zeros", MakeJournal({std::string(FI_BLOCK_SIZE, '\0'), r3}, 2),
       container(true, true, false), NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a counted record naming offset 0", MakeJournal({r2, Record(header0)}, 2), container(true, false, true),
       NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a counted record past the committed end", MakeJournal({r2, Record(past)}, 2), container(true, true, false),
       NV3_ERR_FI_JOURNAL_DAMAGED},
      {"a count past the records", MakeJournal({r2, r3}, 3), container(true, true, false), NV3_ERR_FI_JOURNAL_DAMAGED},
      {"records without a slot that passes", noSlot, container(true, false, false), NV3_ERR_FI_JOURNAL_DAMAGED},
  });
}

// A journal that an older build left (records of 1024 bytes without header
// or seals) is rolled back by the rules it was written under: every record
// but the last must pass.
TEST_F(FIJournalVolume, AnOlderBuildsJournalIsRolledBackByItsOwnRules) {
  const std::string changed2 = std::string(Committed(B(2))).replace(100, 4, "NEW2");
  const std::string changed3 = std::string(Committed(B(3))).replace(100, 4, "NEW3");
  const std::string r2 = Record(Committed(B(2))), r3 = Record(Committed(B(3))), r4 = Record(Committed(B(4)));
  std::string flipped3 = r3;
  flipped3[600] ^= 0x01;
  std::string withTwo = committed_, withTwoThree = committed_;
  withTwo.replace(B(2), FI_BLOCK_SIZE, changed2);
  withTwoThree.replace(B(2), FI_BLOCK_SIZE, changed2).replace(B(3), FI_BLOCK_SIZE, changed3);
  ExpectOpens({
      {"whole records", r2 + r3, withTwoThree, 0},
      {"a torn last record", r2 + r3.substr(0, 500), withTwo, 0},
      {"a flipped byte in the last record", r2 + flipped3, withTwo, 0},
      {"a length that is no multiple of 1024", r2 + r3 + std::string(100, '\x33'), withTwoThree, 0},
      {"only part of one record", r2.substr(0, 700), committed_, 0},
      {"a flipped byte in a middle record", r2 + flipped3 + r4, withTwoThree, NV3_ERR_FI_JOURNAL_DAMAGED},
  });
}

// A volume header whose lengths the container does not bear out, with or
// without a journal beside it, in safe mode and without: the open refuses
// it and writes nothing; the file never grows to a length a header names.
// A journal whose records bring back the blocks past a file's end is no
// damage: the rollback restores them and the commit's length.
TEST_F(FIJournalVolume, HeaderLengthsPastTheContainerAreDamage) {
  // The committed container with header words set (big-endian unless the
  // word is one of those kept least significant byte first).
  auto patched = [&](std::initializer_list<std::pair<size_t, uint32_t>> words) {
    std::string c = committed_;
    for (const auto &[at, value] : words) {
      auto *p = reinterpret_cast<uint8_t *>(c.data()) + at;
      if (at == 44 || at == 96)
        BIOPutLE32(p, value);
      else
        BIOPutBE32(p, value);
    }
    return c;
  };
  const std::string none = "no journal";
  const std::string cut = committed_.substr(0, B(5)); // block 5 lost
  const std::string one = MakeJournal({Record(Committed(B(2)))}, 1);
  const struct {
    const char *what;
    std::string container;
    std::string journal;
    ErrorCode expected;
  } cases[] = {
      {"committed length 0xFFFFF000, empty journal", patched({{48, 0xFFFFF000}}), "", NV3_ERR_FI_BAD_OFFSET},
      {"end of data past the file, no journal", patched({{28, 0x5B001800}}), none, NV3_ERR_FI_BAD_OFFSET},
      {"end of data and committed end past the file, empty journal", patched({{28, 0x10000}, {44, 0x10000}}), "",
       NV3_ERR_FI_BAD_OFFSET},
      {"the copy's length 0xFFFFF000, a journal to roll back", patched({{100, 0xFFFFF000}}), one,
       NV3_ERR_FI_BAD_OFFSET},
      {"the copy's end and length past the file, a journal to roll back", patched({{80, 0x10000}, {100, 0x10000}}), one,
       NV3_ERR_FI_BAD_OFFSET},
      {"a cut file whose lost block no record holds", cut, one, NV3_ERR_FI_BAD_OFFSET},
      // No damage: an empty journal takes the commit's end, and records may
      // bring back what a file lost at its end.
      {"end of data past the file, the commit's end within, empty journal", patched({{28, 0x5B001800}}), "", 0},
      {"a cut file whose lost block a record brings back", cut,
       MakeJournal({Record(Committed(B(2))), Record(Committed(B(5)))}, 2), 0},
  };
  for (const uint32_t flags : {uint32_t(FI_OPEN_SAFE), 0u}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (flags != 0 ? ", safe" : ", unsafe"));
      Put("vol.fi", c.container);
      if (c.journal == none)
        std::filesystem::remove(Host(JournalName()));
      else
        Put(JournalName(), c.journal);
      ASSERT_EQ(Open(flags), c.expected);
      if (c.expected != 0) {
        EXPECT_EQ(Get("vol.fi"), c.container);
        if (c.journal == none)
          EXPECT_FALSE(There(JournalName()));
        else
          EXPECT_EQ(Get(JournalName()), c.journal);
        continue;
      }
      EXPECT_EQ(Get("vol.fi"), committed_);
      ASSERT_EQ(Close(), 0);
    }
  }
}

TEST_F(FIJournalVolume, OpeningWithoutSafeModeRollsALiveJournalBackFirst) {
  Put("vol.fi", std::string(committed_).replace(B(2) + 100, 4, "LOST"));
  Put(JournalName(), MakeJournal({Record(Committed(B(2)))}, 1));
  ASSERT_EQ(Open(0), 0);
  EXPECT_FALSE(There(JournalName()));
  EXPECT_EQ(Get("vol.fi"), committed_);
  ASSERT_EQ(Close(), 0);
  // An empty journal is simply deleted.
  Put(JournalName(), "");
  ASSERT_EQ(Open(0), 0);
  EXPECT_FALSE(There(JournalName()));
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIJournalVolume, TwoSafeVolumesKeepTheirOwnJournals) {
  Put("two.fi", committed_);
  FAFileSpec other;
  FAMakeSpec(&other, "C:\\two.fi", 1);
  FIEngineVolumePart second{};
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(FIEngineOpenVolume(&second, &other, FI_OPEN_SAFE), 0);
  Change(B(2), 0xA1);
  uint8_t *image = nullptr;
  ASSERT_EQ(FICacheGetBlock(&second.volume, B(4), &image, nullptr, 0), 0);
  FillData(image, 0xA2);
  FICacheMarkDirty(image, 0);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords(), Record(Committed(B(2))));
  EXPECT_EQ(JournalRecords("\xFEtwo.fi"), Record(Committed(B(4))));
  // Each rolls back only its own blocks.
  ASSERT_EQ(FIEngineGetSafeMode(&part_, 0), ErrorCode(0x8000));
  FIEngineSetSafeMode(&part_, 0x8000);
  ASSERT_EQ(FIEngineCloseVolume(&second, 0xFFFFFFFF), 0);
  EXPECT_FALSE(There("\xFEtwo.fi"));
  ASSERT_EQ(Close(), 0);
}

// A failure of the journal's own file: the block it should protect is not
// written, the error is reported by every later write-back, the commit and
// the close, and the journal stays for the next open, which returns to the
// last commit.
TEST_F(FIJournalVolume, AFailedJournalFlushBreaksTheSessionNotTheContainer) {
  ASSERT_EQ(Open(), 0);
  Change(B(3), 0xB1);
  // The write-back's calls: the record appended (1), the journal flushed (2).
  PLFileCrashAt(2, PL_CRASH_FAIL, 29);
  EXPECT_EQ(FIEngineFlushVolume(&part_), -29);
  EXPECT_EQ(OnDiskBlock(B(3)), Committed(B(3)));
  EXPECT_EQ(FIEngineFlushVolume(&part_), -29);
  EXPECT_EQ(OnDiskBlock(B(3)), Committed(B(3)));
  EXPECT_EQ(FIEngineCommit(&part_, 5), -29);
  EXPECT_EQ(Close(), -29);
  EXPECT_EQ(part_.open, 0);
  // The record stays, though no count vouches for it.
  EXPECT_EQ(JournalRecords(), "<0 of 1 records counted>");
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Get("vol.fi"), committed_);
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIJournalVolume, AFailedAppendIsCutBackAndTheBlockKeptForTheNextTry) {
  ASSERT_EQ(Open(), 0);
  Change(B(3), 0xB2);
  PLFileCrashAt(1, PL_CRASH_FAIL, 112);
  EXPECT_EQ(FIEngineFlushVolume(&part_), -112);
  EXPECT_EQ(JournalRecords(), "");
  EXPECT_EQ(OnDiskBlock(B(3)), Committed(B(3)));
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords(), Record(Committed(B(3))));
  EXPECT_EQ(uint8_t(OnDiskBlock(B(3))[30]), 0xB2);
  ASSERT_EQ(Close(), 0);
}

// Whichever call of a commit fails, the commit says so, and after the close
// the next open finds one of the two commits, whole.
TEST_F(FIJournalVolume, EveryFailedCallOfACommitIsReported) {
  auto session = [this](uint64_t failAt) {
    if (Open() != 0) return 250;
    Change(B(2), 0xC1);
    Change(B(5), 0xC2);
    const uint64_t before = PLFileMutationCount();
    PLFileCrashAt(failAt, failAt == 0 ? PL_CRASH_NONE : PL_CRASH_FAIL, 29);
    const ErrorCode committed = FIEngineCommit(&part_, 9);
    if (failAt == 0) return committed == 0 ? int(PLFileMutationCount() - before) : 251;
    Close();
    return committed == -29 ? 0 : 252;
  };
  const int calls = RunCrashChild([&] { return session(0); }, 0, PL_CRASH_NONE, 0);
  ASSERT_GT(calls, 5);
  ASSERT_LT(calls, 250);
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    Put("vol.fi", committed_);
    std::remove(Host(JournalName()).c_str());
    ASSERT_EQ(RunCrashChild([&] { return session(uint64_t(n)); }, 0, PL_CRASH_NONE, 0), 0);
    ASSERT_EQ(Open(), 0);
    const std::string block2 = OnDiskBlock(B(2));
    const bool old = block2 == Committed(B(2));
    EXPECT_EQ(OnDiskBlock(B(5)) == Committed(B(5)), old);
    if (!old) {
      EXPECT_EQ(uint8_t(block2[30]), 0xC1);
    }
    ASSERT_EQ(Close(), 0);
  }
}

} // namespace

namespace {

// More changed blocks than the cache holds: evicting dirty blocks saves
// their before-images in batches, one journal flush each, never a block
// before its record lasts; a failed batch flush writes nothing and breaks
// the session.
class FIJournalEviction : public FIVolumeTest {
protected:
  void SetUp() override {
    FIVolumeTest::SetUp();
    Create();
    ASSERT_EQ(Open(), 0);
    for (int n = 0; n < kBlocks; ++n) {
      uint8_t *image = nullptr;
      uint32_t at = 0;
      ASSERT_EQ(FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0), 0);
      FillData(image, uint32_t(n));
      FICacheMarkDirty(image, 0);
    }
    ASSERT_EQ(FIEngineCommit(&part_, 1), 0);
    ASSERT_EQ(Close(), 0);
    committed_ = Get("vol.fi");
    ASSERT_EQ(Open(), 0);
  }
  ErrorCode Change(int n, uint32_t serial) {
    uint8_t *image = nullptr;
    if (ErrorCode e = FICacheGetBlock(V(), FI_FIRST_FREE + uint32_t(n) * FI_BLOCK_SIZE, &image, nullptr, 0)) return e;
    FillData(image, serial + uint32_t(n));
    return FICacheMarkDirty(image, 0);
  }
  ErrorCode ChangeAll() {
    for (int n = 0; n < kBlocks; ++n)
      if (ErrorCode e = Change(n, 0x1000)) return e;
    return 0;
  }
  static constexpr int kBlocks = 150;
  std::string committed_;
};

TEST_F(FIJournalEviction, BeforeImagesGoInBatches) {
  const uint64_t flushes = PLFileFlushCount();
  ASSERT_EQ(ChangeAll(), 0);
  // Two flushes a batch (the records, then their count), at most three
  // batches.
  EXPECT_LE(PLFileFlushCount() - flushes, 6u);
  EXPECT_GT(JournalRecords().size(), 64u * FI_BLOCK_SIZE);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords().size(), size_t(kBlocks) * FI_BLOCK_SIZE);
  // Every record is the block as committed.
  const std::string journal = JournalRecords();
  for (int i = 0; i < kBlocks; ++i) {
    const uint32_t self = BIOGetBE32(reinterpret_cast<const uint8_t *>(journal.data()) + i * FI_BLOCK_SIZE + 4);
    uint8_t restored[FI_BLOCK_SIZE];
    ASSERT_EQ(FIJournalCheckRecord(reinterpret_cast<const uint8_t *>(journal.data()) + i * FI_BLOCK_SIZE, FI_BLOCK_SIZE,
                                   uint32_t(committed_.size()), restored),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(restored), FI_BLOCK_SIZE), committed_.substr(self, FI_BLOCK_SIZE));
  }
  ASSERT_EQ(Close(), 0);
}

// Blocks saved since the commit and new blocks need no before-image: an
// eviction writes them back at once, without a journal flush, and the
// blocks still due a save gather until the cache is nearly full of them, so
// that each batch of saves (two journal flushes) is a large one.
TEST_F(FIJournalEviction, BlocksThatNeedNoSaveGoFirstAndSavesGather) {
  for (int n = 0; n < 50; ++n)
    ASSERT_EQ(Change(n, 0x2000), 0);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  const size_t saved = JournalRecords().size();
  // Three saved blocks for each one still due, 100 of them: a write-back of
  // every dirty block at each eviction would save a dozen at a time.
  const uint64_t flushes = PLFileFlushCount();
  for (int n = 0; n < 100; ++n) {
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(Change((n * 3 + k) % 50, 0x3000), 0);
    ASSERT_EQ(Change(50 + n, 0x3000), 0);
  }
  EXPECT_LE(PLFileFlushCount() - flushes, 4u) << "more than two batches of saves";
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  EXPECT_EQ(JournalRecords().size(), saved + 100u * FI_BLOCK_SIZE);
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIJournalEviction, AFailedBatchFlushWritesNothing) {
  // The first eviction's batch: 64 records appended with two writes of 32,
  // then the flush.
  PLFileCrashAt(3, PL_CRASH_FAIL, 29);
  EXPECT_EQ(ChangeAll(), -29);
  EXPECT_EQ(Get("vol.fi"), committed_);
  EXPECT_EQ(ChangeAll(), -29);
  EXPECT_EQ(FIEngineFlushVolume(&part_), -29);
  EXPECT_EQ(Get("vol.fi"), committed_);
  EXPECT_NE(Close(), 0);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Get("vol.fi"), committed_);
  ASSERT_EQ(Close(), 0);
}

// A journal kept for a test to read moves aside: a later session's changes
// are never undone by the same records a second time.
TEST_F(FIJournalVolume, AKeptJournalIsNeverRolledBackTwice) {
  ASSERT_EQ(Open(), 0);
  Change(B(2), 0x90);
  ASSERT_EQ(FIEngineFlushVolume(&part_), 0);
  FIJournalSetFlags(V(), FI_JOURNAL_KEEP_FILE);
  ASSERT_EQ(FIJournalRollback(V()), 0);
  EXPECT_EQ(Get("vol.fi"), committed_);
  EXPECT_FALSE(There(JournalName()));
  EXPECT_EQ(JournalRecords("\xFDvol.fi"), Record(Committed(B(2))));
  // The session goes on without safe mode and changes the same block.
  ASSERT_EQ(FIEngineSetSafeMode(&part_, 3), 0);
  Change(B(2), 0x97);
  ASSERT_EQ(Close(), 0);
  ASSERT_EQ(Open(0), 0);
  ASSERT_EQ(Close(), 0);
  EXPECT_EQ(uint8_t(OnDiskBlock(B(2))[30]), 0x97);
}

// Something else under the journal's name: the volume opens, but it says it
// is not protected instead of seeming to be.
TEST_F(FIJournalVolume, AFolderUnderTheJournalNameLeavesSafeModeOff) {
  static std::vector<std::string> alerts;
  alerts.clear();
  FIEngineSetAlertSink([](const char *tag, ErrorCode code) { alerts.push_back(tag + std::to_string(code)); });
  Folder(JournalName());
  ASSERT_EQ(Open(), 0);
  FIEngineSetAlertSink(nullptr);
  EXPECT_EQ(alerts, std::vector<std::string>{"JX" + std::to_string(NV3_ERR_GEN_NOT_SET_UP)});
  EXPECT_EQ(FIEngineGetSafeMode(&part_, 0), 3) << "safe mode reads as off";
  EXPECT_EQ(FIEngineSetSafeMode(&part_, FI_SAFE_MODE_BIT), NV3_ERR_GEN_NOT_SET_UP);
  EXPECT_EQ(FIEngineGetSafeMode(&part_, 0) & int32_t(FI_SAFE_MODE_BIT), 0);
  Change(B(3), 0x93);
  ASSERT_EQ(Close(), 0);
  EXPECT_EQ(uint8_t(OnDiskBlock(B(3))[30]), 0x93);
}

} // namespace
