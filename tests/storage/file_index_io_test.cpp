/*
 * Checks the block transfer counters: a reset zeroes both, each count call adds one to its own
 * counter, and a get copies both into the caller's record.
 */
#include "toolkit/storage/file_index_io.h"

#include <gtest/gtest.h>

namespace {

TEST(FileIndexIOCounters, CountReadsAndWritesApartAndReset) {
  ASSERT_EQ(FIResetIOCounters(), 0);
  // Both fields start at 99, so reading zeros afterwards shows that the get wrote each of them.
  FIIOCounters counters{99, 99};
  ASSERT_EQ(FIGetIOCounters(&counters), 0);
  EXPECT_EQ(counters.blocksRead, 0u);
  EXPECT_EQ(counters.blocksWritten, 0u);

  for (int i = 0; i < 3; ++i)
    FICountBlockRead();
  for (int i = 0; i < 2; ++i)
    FICountBlockWritten();
  // Three reads and two writes must land in separate counters, not in one total.
  ASSERT_EQ(FIGetIOCounters(&counters), 0);
  EXPECT_EQ(counters.blocksRead, 3u);
  EXPECT_EQ(counters.blocksWritten, 2u);

  ASSERT_EQ(FIResetIOCounters(), 0);
  ASSERT_EQ(FIGetIOCounters(&counters), 0);
  EXPECT_EQ(counters.blocksRead, 0u);
  EXPECT_EQ(counters.blocksWritten, 0u);
}

// With no volume ever opened nothing counts, so the request timing line
// shows two zero differences.
TEST(FileIndexIOCounters, StayZeroWithoutTransfers) {
  FIResetIOCounters();
  FIIOCounters before{}, after{};
  FIGetIOCounters(&before);
  FIGetIOCounters(&after);
  EXPECT_EQ(after.blocksRead - before.blocksRead, 0u);
  EXPECT_EQ(after.blocksWritten - before.blocksWritten, 0u);
}

// A null record is refused with an error code instead of being written through.
TEST(FileIndexIOCounters, NullDestinationIsRefused) { EXPECT_EQ(FIGetIOCounters(nullptr), NV3_ERR_GEN_NULL_RECORD); }

} // namespace
