// The promise of safe mode, tried at every mutating file call: a seeded
// workload of files written, overwritten, cut and deleted, with a commit
// every few operations and a close, is ended in a child process before (and
// separately after) its k-th call, or by a power cut there that keeps what
// was flushed and, of what was not, the sectors a mask or a seed chooses. The next open in safe mode
// must succeed, leave no record in the journal, and give back exactly the
// last commit (or the commit in flight once its decisive step was taken),
// every block owned once; the volume must then go on: more operations, a
// commit, a reopen. And a crash at every write of the recovery itself must
// recover again.
//
// NV3_CRASH_OPS (operations, default 200), NV3_CRASH_EVERY (operations per
// commit, default 25) and NV3_CRASH_FULL=1 (every sector cut and a recovery
// crash sweep at every k, instead of a rotation and a sample) widen the run
// locally.
#include "tests/storage/file_index_volume_fixture.h"

namespace {

class FIHarness : public FIVolumeTest {
protected:
  void SetUp() override {
    FIVolumeTest::SetUp();
    ops_ = FIEnvInt("NV3_CRASH_OPS", 200);
    every_ = FIEnvInt("NV3_CRASH_EVERY", 25);
    full_ = FIEnvInt("NV3_CRASH_FULL", 0) != 0;
    Create();
    template_ = Get("vol.fi");
  }

  // The workload from open to close; the commit windows (mutating calls
  // done before and after each commit, the close last) and the models they
  // make, the first one being the empty start.
  struct Record : FICommitWindows {
    std::vector<FIModel> models{FIModel{}};
  };
  int Workload(Record *record) {
    const uint64_t start = PLFileMutationCount();
    Work w{&part_, {}, std::mt19937(1234), 0};
    if (Open() != 0) return 10;
    for (int i = 1; i <= ops_; ++i) {
      if (Step(w) != 0) return 11;
      if (i % every_ != 0) continue;
      const uint64_t before = PLFileMutationCount() - start;
      if (FIEngineCommit(&part_, uint32_t(i)) != 0) return 12;
      if (record != nullptr) {
        record->windows.push_back({before, PLFileMutationCount() - start});
        record->models.push_back(w.model);
      }
    }
    const uint64_t before = PLFileMutationCount() - start;
    if (Close(uint32_t(ops_)) != 0) return 13;
    if (record != nullptr) {
      record->windows.push_back({before, PLFileMutationCount() - start});
      record->models.push_back(w.model);
    }
    return 0;
  }

  void Fresh() {
    Put("vol.fi", template_);
    std::remove(Host(JournalName()).c_str());
  }

  std::vector<int> Acceptable(uint64_t done) const { return record_.Acceptable(done); }

  // Opens what a crash left, checks it against the acceptable models, goes
  // on with more work, commits, reopens and checks again. The model found,
  // or -1 after a failure (reported).
  int Recover(const std::vector<int> &acceptable, uint32_t seed) {
    EXPECT_EQ(Open(), 0);
    if (part_.open == 0) return -1;
    EXPECT_TRUE(There(JournalName())) << "the session after a recovery has no journal";
    EXPECT_EQ(JournalRecords(), "") << "records left in the journal";
    int found = -1;
    std::string why;
    for (int m : acceptable) {
      const std::string wrong = Verify(&part_, record_.models[size_t(m)]);
      if (wrong.empty()) {
        found = m;
        break;
      }
      why += " [" + std::to_string(m) + ": " + wrong + "]";
    }
    EXPECT_NE(found, -1) << "content matches no acceptable commit:" << why;
    if (found == -1) {
      Close();
      return -1;
    }
    Work w{&part_, record_.models[size_t(found)], std::mt19937(seed), 1000000};
    for (int i = 0; i < 100; ++i)
      if (Step(w) != 0) {
        ADD_FAILURE() << "operation " << i << " after the recovery";
        break;
      }
    EXPECT_EQ(FIEngineCommit(&part_, 7), 0);
    EXPECT_EQ(Close(), 0);
    EXPECT_FALSE(There(JournalName()));
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(Verify(&part_, w.model), "");
    EXPECT_EQ(Close(), 0);
    return found;
  }

  int ops_ = 0;
  int every_ = 0;
  bool full_ = false;
  std::string template_;
  Record record_;
};

TEST_F(FIHarness, EveryCrashPointReturnsToACommit) {
  Fresh();
  ASSERT_EQ(Workload(&record_), 0);
  const FIModel finalModel = record_.models.back();
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Verify(&part_, finalModel), "");
  ASSERT_EQ(Close(), 0);
  const uint64_t calls = record_.windows.back().second;
  ASSERT_GT(calls, 50u);

  struct Mode {
    const char *what;
    int32_t kind;
    int32_t lastDone; // calls done when the crash comes at call k: k - 1 + lastDone
  };
  const Mode modes[] = {{"end before", PL_CRASH_EXIT_BEFORE, 0}, {"end after", PL_CRASH_EXIT_AFTER, 1}};
  for (const Mode &mode : modes) {
    int lastFound = 0;
    for (uint64_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(mode.what) + " call " + std::to_string(k));
      Fresh();
      ASSERT_EQ(RunCrashChild([this] { return Workload(nullptr); }, k, mode.kind, 0), PL_CRASH_STATUS);
      const std::vector<int> acceptable = Acceptable(k - 1 + uint64_t(mode.lastDone));
      const int found = Recover(acceptable, uint32_t(k));
      ASSERT_NE(found, -1);
      // Inside a commit the outcome turns from old to new once, at its
      // decisive step, never back.
      ASSERT_GE(found, lastFound) << "a later crash went back to an older commit";
      lastFound = found;
    }
  }
}

TEST_F(FIHarness, PowerCutKeepsACommitWhateverPartOfTheUnflushedLasts) {
  Fresh();
  ASSERT_EQ(Workload(&record_), 0);
  const uint64_t calls = record_.windows.back().second;
  for (uint64_t k = 1; k <= calls; ++k) {
    for (const CrashSectorCut &cut : CrashSectorCuts(k, full_)) {
      SCOPED_TRACE("power cut (" + cut.what + ") at call " + std::to_string(k));
      Fresh();
      ASSERT_EQ(RunPowerCutChild([this] { return Workload(nullptr); }, k, cut.cut), PL_CRASH_STATUS);
      ASSERT_NE(Recover(Acceptable(k - 1), uint32_t(k)), -1);
    }
  }
}

TEST_F(FIHarness, ACrashDuringRecoveryRecoversAgain) {
  Fresh();
  ASSERT_EQ(Workload(&record_), 0);
  const uint64_t calls = record_.windows.back().second;
  const uint64_t stride = full_ ? 1 : 37;
  int swept = 0;
  for (uint64_t k = 3; k <= calls; k += stride) {
    Fresh();
    ASSERT_EQ(RunCrashChild([this] { return Workload(nullptr); }, k, PL_CRASH_EXIT_AFTER, 0), PL_CRASH_STATUS);
    const std::string container = Get("vol.fi");
    const bool hasJournal = There(JournalName());
    const std::string journal = hasJournal ? Get(JournalName()) : std::string();
    auto restore = [&] {
      Put("vol.fi", container);
      std::remove(Host(JournalName()).c_str());
      if (hasJournal) Put(JournalName(), journal);
    };
    // The recovery's own mutating calls, counted in a child that is not
    // stopped.
    const int recovery = RunCrashChild(
        [this] {
          const uint64_t before = PLFileMutationCount();
          if (Open() != 0) return 250;
          return int(PLFileMutationCount() - before);
        },
        0, PL_CRASH_NONE, 0);
    ASSERT_LT(recovery, 250) << "call " << k;
    if (!journal.empty()) ++swept;
    for (int r = 1; r <= recovery; ++r) {
      for (int32_t kind : {PL_CRASH_EXIT_BEFORE, PL_CRASH_EXIT_AFTER, PL_CRASH_TEAR}) {
        SCOPED_TRACE("call " + std::to_string(k) + ", recovery call " + std::to_string(r) + " kind " +
                     std::to_string(kind));
        restore();
        ASSERT_EQ(RunCrashChild([this] { return Open() == 0 ? 0 : 1; }, uint64_t(r), kind, 100), PL_CRASH_STATUS);
        ASSERT_NE(Recover(Acceptable(k), uint32_t(k * 1000 + uint64_t(r))), -1);
      }
    }
  }
  EXPECT_GT(swept, 0) << "no sampled crash left a journal to roll back";
}

} // namespace
