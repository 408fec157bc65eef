#include "toolkit/storage/file_index_flush.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_drive.h"

namespace {

class FIFlushGroups : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    for (int i = 0; i < 9; ++i) {
      Put("f" + std::to_string(i), "x");
      FAFileSpec spec;
      FAMakeSpec(&spec, ("C:\\f" + std::to_string(i)).c_str(), 1);
      ASSERT_EQ(FAOpenFileInPlace(&files_[i], &spec, 0), 0);
    }
    ASSERT_EQ(FIFlushGroupInit(&group_), 0);
  }
  void TearDown() override {
    FIFlushGroupDelete(&group_);
    for (FAFile &f : files_)
      FACloseFile(&f);
    TempDrive::TearDown();
  }
  // A flush reaches the system only for a file written since the last one.
  void Dirty() {
    for (FAFile &f : files_)
      ASSERT_EQ(FAWrite(&f, "y", 1, FA_FROM_START, 0), 1);
  }
  FAFile files_[9];
  FIFlushGroup group_{};
};

TEST_F(FIFlushGroups, NinthFileFlushesAtOnceTheFirstEightAtTheEnd) {
  Dirty();
  ASSERT_EQ(FIFlushGroupBegin(&group_), 0);
  ASSERT_EQ(FIFlushGroupBegin(&group_), 0);
  uint64_t ops = PLFileOperationCount();
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(FIFlushRequest(&group_, &files_[i]), 0);
  ASSERT_EQ(FIFlushRequest(&group_, &files_[0]), 0); // remembered once
  EXPECT_EQ(PLFileOperationCount(), ops);
  ASSERT_EQ(FIFlushRequest(&group_, &files_[8]), 0);
  EXPECT_EQ(PLFileOperationCount(), ops + 1);
  ASSERT_EQ(FIFlushGroupEnd(&group_), 0); // inner level: nothing yet
  EXPECT_EQ(PLFileOperationCount(), ops + 1);
  ASSERT_EQ(FIFlushGroupEnd(&group_), 0);
  EXPECT_EQ(PLFileOperationCount(), ops + 9);
  // Outside a group a request flushes at once; an extra end does nothing.
  Dirty();
  ops = PLFileOperationCount();
  ASSERT_EQ(FIFlushRequest(&group_, &files_[3]), 0);
  EXPECT_EQ(PLFileOperationCount(), ops + 1);
  ASSERT_EQ(FIFlushGroupEnd(&group_), 0);
  EXPECT_EQ(PLFileOperationCount(), ops + 1);
}

TEST_F(FIFlushGroups, FailuresAreReportedNeverTakenForDone) {
  Dirty();
  ASSERT_EQ(FIFlushGroupBegin(&group_), 0);
  for (int i = 0; i < 4; ++i)
    FIFlushRequest(&group_, &files_[i]);
  const uint64_t ops = PLFileOperationCount();
  PLFailFileOperation(2, 29);
  EXPECT_EQ(FIFlushGroupEnd(&group_), -29);
  EXPECT_EQ(PLFileOperationCount(), ops + 2); // stopped at the first error

  // A flush forced by a full group reports its failure too.
  Dirty();
  ASSERT_EQ(FIFlushGroupBegin(&group_), 0);
  for (int i = 0; i < 8; ++i)
    FIFlushRequest(&group_, &files_[i]);
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FIFlushRequest(&group_, &files_[8]), -29);
  EXPECT_EQ(FIFlushGroupEnd(&group_), 0);

  Dirty();
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FIFlushRequest(&group_, &files_[0]), -29);
  FIFlushGroup never{};
  EXPECT_EQ(FIFlushGroupBegin(&never), NV3_ERR_GEN_NULL_HANDLE);
}

// Null names the default group; the engine's two groups are apart.
TEST(FIFlushGroupDefaults, NullIsTheDefaultGroup) {
  ASSERT_NE(FIFlushGroupDefault(), FIFlushGroupJournal());
  ASSERT_EQ(FIFlushGroupInit(nullptr), 0);
  ASSERT_EQ(FIFlushGroupInit(FIFlushGroupJournal()), 0);
  ASSERT_EQ(FIFlushGroupBegin(nullptr), 0);
  EXPECT_EQ(FIFlushGroupDefault()->depth, 1u);
  EXPECT_EQ(FIFlushGroupJournal()->depth, 0u);
  ASSERT_EQ(FIFlushGroupEnd(nullptr), 0);
  EXPECT_EQ(FIFlushGroupDefault()->depth, 0u);
  ASSERT_EQ(FIFlushGroupDelete(nullptr), 0);
  ASSERT_EQ(FIFlushGroupDelete(FIFlushGroupJournal()), 0);
  EXPECT_EQ(FIFlushGroupBegin(nullptr), NV3_ERR_GEN_NULL_HANDLE);
  // The engine's groups are process-wide: leave them made, as the engine
  // started them, for the tests that follow.
  ASSERT_EQ(FIFlushGroupInit(nullptr), 0);
  ASSERT_EQ(FIFlushGroupInit(FIFlushGroupJournal()), 0);
}

} // namespace
