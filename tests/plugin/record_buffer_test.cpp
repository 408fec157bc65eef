/*
 * Checks the record buffer that ExtRecordBufferCreate makes. A second create keeps the same block
 * and what it holds. Free sets it back to null and may be called again with nothing to free. Clear
 * zeroes all EXT_RECORD_BUFFER_SIZE bytes but needs a buffer to exist. A failed allocation leaves
 * no buffer.
 */
#include "plugin/record_buffer.h"

#include <gtest/gtest.h>

#include "plugin/status.h"
#include "toolkit/foundation/memory.h"

namespace {

TEST(RecordBuffer, ASecondCreateKeepsTheBufferItHas) {
  // The buffer is process-wide, so each test must free it before it ends for the next test's null
  // check to hold.
  ASSERT_EQ(ExtRecordBuffer(), nullptr);
  ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
  uint8_t *first = ExtRecordBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MMGetPtrSize(first), EXT_RECORD_BUFFER_SIZE);
  first[0] = 42;
  ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
  EXPECT_EQ(ExtRecordBuffer(), first);
  EXPECT_EQ(first[0], 42);
  ExtRecordBufferFree();
  EXPECT_EQ(ExtRecordBuffer(), nullptr);
  ExtRecordBufferFree(); // nothing to free: harmless
}

TEST(RecordBuffer, ClearingZeroesTheWholeBlockAndNeedsABuffer) {
  EXPECT_EQ(ExtRecordBufferClear(), EXT_ERR_NO_RECORD_BUFFER);
  ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
  uint8_t *buffer = ExtRecordBuffer();
  buffer[0] = 1;
  buffer[EXT_RECORD_BUFFER_SIZE - 1] = 2;
  EXPECT_EQ(ExtRecordBufferClear(), EXT_OK);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[EXT_RECORD_BUFFER_SIZE - 1], 0);
  ExtRecordBufferFree();
}

TEST(RecordBuffer, NoMemoryIsReportedAndLeavesNoBuffer) {
  // With PLFailAllocation(1) set, the create reports the same code as a missing buffer rather than
  // a distinct allocation error.
  PLFailAllocation(1);
  EXPECT_EQ(ExtRecordBufferCreate(), EXT_ERR_NO_RECORD_BUFFER);
  EXPECT_EQ(ExtRecordBuffer(), nullptr);
}

} // namespace
