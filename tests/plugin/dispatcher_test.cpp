/*
 * Checks that command numbers 1 to EXT_COMMAND_COUNT, and no others, have a handler, that command
 * 13 runs nothing when its parameter block is missing, that the load notification keeps the module
 * instance, and the diagnostic print format.
 */
#include "plugin/dispatcher.h"

#include <gtest/gtest.h>

#include "plugin/commands.h"

namespace {

TEST(Dispatcher, EveryCommandHasAHandlerAndNothingElseDoes) {
  for (int32_t n = 1; n <= EXT_COMMAND_COUNT; ++n)
    EXPECT_NE(ExtCommandOf(n), nullptr) << n;
  for (int32_t n : {0, -1, -200, 25, INT32_MIN})
    EXPECT_EQ(ExtCommandOf(n), nullptr) << n;
}

TEST(Dispatcher, ACommandWithoutItsParameterBlockRunsNothing) {
  int32_t result = 99;
  // The first pointer is null, so the dispatcher must answer 0 and leave the result slot at 99.
  HostParams params{nullptr, &result};
  EXPECT_EQ(ExtDispatchCommand(13, &params), 0);
  EXPECT_EQ(result, 99);
}

TEST(Dispatcher, LoadNotificationKeepsTheInstance) {
  EXPECT_NE(ExtModuleInstance(), nullptr); // kept when the module was loaded
  void *kept = ExtModuleInstance();
  int marker;
  // Reason 3 makes &marker the kept instance, and the later call with 1 puts the earlier instance
  // back for the other tests.
  EXPECT_EQ(DllMain(&marker, 3, nullptr), 1);
  EXPECT_EQ(ExtModuleInstance(), &marker);
  DllMain(kept, 1, nullptr);
}

TEST(Dispatcher, DiagnosticsAndTheApplicationHook) {
  EXPECT_EQ(ExtAppHookStub(7, nullptr), 0);
  ::testing::internal::CaptureStdout();
  ExtDebugPrintState(-7, 737);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error = -7 - state = 737\n");
}

} // namespace
