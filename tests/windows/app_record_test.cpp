/*
 * Checks the shared application record returned by APPGetRecord: it is all zero when the program
 * starts, every call returns the same record, its handle fields are pointer-sized, and
 * APPClearRecord returns a filled record, queue included, to all zero.
 */
#include "toolkit/windows/app_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Reads the record byte by byte over its whole size, padding included, so any single non-zero byte
// fails.
bool AllZero(const APPRecord *record) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(record);
  for (size_t i = 0; i < sizeof *record; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Taken while the program starts, before any test has touched the record.
const bool kZeroAtStart = AllZero(APPGetRecord());

TEST(APPRecordTest, HoldsZeroUntilTheShellFillsItAndClearsBackToZero) {
  EXPECT_TRUE(kZeroAtStart);
  APPRecord *record = APPGetRecord();
  EXPECT_EQ(record, APPGetRecord());
  // Handles and addresses keep the machine's pointer size.
  static_assert(sizeof record->frame == sizeof(void *) && sizeof record->port.dc == sizeof(void *));
  static_assert(sizeof record->message.first == sizeof(void *) && sizeof record->message.second == sizeof(void *));
  static_assert(sizeof record->lastCommand == sizeof(void *) && sizeof record->store == sizeof(void *));

  record->frame = reinterpret_cast<PLWindow>(uintptr_t{0x1234});
  record->event.modifiers = APP_MOD_SHIFT | APP_MOD_CTRL;
  record->state = APP_STATE_INACTIVE;
  QUEInit(&record->events, 7);
  std::strcpy(record->programSpec.name, "prog.exe");
  // Fields set above, including the queue set up with 7, must all be zero again.
  APPClearRecord();
  EXPECT_TRUE(AllZero(record));
  EXPECT_EQ(record->events.count, 0);
  EXPECT_EQ(QUEFirst(&record->events), nullptr);
}

} // namespace
