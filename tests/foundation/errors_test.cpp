/*
 * Checks the error helpers. ERRSplit breaks a negative code into a package, a number within it and
 * the package name. Alerts go either to the platform sink or to a presenter the caller sets. Fatal
 * alerts and reality checks end the process with status 255, and ToolError prints the code. Error
 * frames built on setjmp are thrown to, retried and rethrown to. The alert fixture turns the
 * sink's echo off so each alert is recorded for PLAlertText instead of shown, and turns it back on
 * afterwards.
 */
#include "toolkit/foundation/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/alert_sink.h"
#include "toolkit/foundation/memory.h"

namespace {

// One row of the split table: the code passed in, then the number, bits and package name ERRSplit
// must report.
struct SplitCase {
  ErrorCode code;
  int32_t number;
  int32_t bits;
  const char *name;
};

TEST(ERRSplit, KnownCodes) {
  const SplitCase cases[] = {
      {-8388612, -4, 0x7F000000, "Nv3 General"},
      {NV3_ERR_GEN_NO_MEMORY, -2, 0x7F000000, "Nv3 General"},
      {-1, -1, 0x7F800000, "Local OS"},
      {-666, -666, 0x7F800000, "Local OS"},
      {-16777221, -5, 0x7E800000, "Check Package"},
      {-(11 * 0x800000 + 1), -1, 0x7A000000, "??"},
      {INT32_MIN, -8388608, 0, "??"},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.code);
    int32_t number = 0, bits = 0;
    // The name starts non-empty, so a split that left it alone would fail the string check.
    char name[ERR_NAME_SIZE] = "x";
    int32_t result = ERRSplit(c.code, &number, &bits, name);
    EXPECT_EQ(bits, c.bits);
    EXPECT_STREQ(name, c.name);
    // The return value is the number itself, not the whole code.
    EXPECT_EQ(result, number);
    EXPECT_EQ(number, c.number);
  }
}

// For each package, ERRMakeCode and ERRSplit must undo each other at the smallest number 1, at the
// largest number 0x7FFFFF, and between. The bits drop by 0x800000 per package.
TEST(ERRSplit, EveryPackageRoundTrips) {
  // Indexed by package number.
  const char *const names[ERR_PKG_COUNT] = {
      "Local OS",           "Nv3 General",          "Check Package",    "VorAzedi Package",
      "File Index Package", "File Access Package",  "Small DB Package", "Network Layer Package",
      "XNet Package",       "Lock Manager Package", "Thread Package",
  };
  for (int32_t package = 0; package < ERR_PKG_COUNT; ++package) {
    for (int32_t n : {1, 2, 0x1234, 0x7FFFFF}) {
      ErrorCode code = ERRMakeCode(package, n);
      EXPECT_EQ(code, -(package * 0x800000 + n));
      int32_t number = 0, bits = 0;
      char name[ERR_NAME_SIZE];
      ERRSplit(code, &number, &bits, name);
      EXPECT_EQ(number, -n) << package << " " << n;
      EXPECT_EQ(bits, 0x7F800000 - package * 0x800000);
      EXPECT_STREQ(name, names[package]);
    }
  }
}

// A code of zero or above is not an error. It comes back as the number with bits 0 and an empty
// name, and any out pointer may be null.
TEST(ERRSplit, SuccessCodesAndNullOuts) {
  int32_t number = 0, bits = 99;
  char name[ERR_NAME_SIZE] = "stale";
  EXPECT_EQ(ERRSplit(5, &number, &bits, name), 5);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(bits, 0);
  EXPECT_STREQ(name, "");

  bits = 99;
  EXPECT_EQ(ERRSplit(0, nullptr, &bits, nullptr), 0);
  EXPECT_EQ(bits, 0);
  // NV3_ERR_GEN_BAD_INDEX is number 3 of its package.
  EXPECT_EQ(ERRSplit(NV3_ERR_GEN_BAD_INDEX, nullptr, nullptr, nullptr), -3);
}

class AlertTest : public ::testing::Test {
protected:
  void SetUp() override {
    PLAlertSetEcho(false);
    PLAlertClear();
  }
  void TearDown() override { PLAlertSetEcho(true); }
};

// The text is the message, a carriage return, then "err = " and the code in decimal. With no
// message the text starts with the return.
TEST_F(AlertTest, ShowsMessageAndCodeAndReturns) {
  ERRAlert(-5, 0, nullptr, 0);
  ERRAlert(NV3_ERR_GEN_NO_MEMORY, 0, "Memoria esaurita", 0);
  ASSERT_EQ(PLAlertCount(), 2u);
  EXPECT_EQ(PLAlertText(0), "\rerr = -5");
  EXPECT_EQ(PLAlertText(1), "Memoria esaurita\rerr = -8388610");
}

TEST_F(AlertTest, ReserveIsGivenUpDuringTheAlertAndMadeAgain) {
  ASSERT_NE(MMInitReserve(), nullptr);
  ERRAlert(-1, 0, "x", 0);
  ERRAlert(-1, 0, "y", 0);
  // Released and restored around each alert: a reserve is there afterwards,
  // and restoring twice leaks nothing (the leak checker would see it).
  EXPECT_NE(MMInitReserve(), nullptr);
  MMRestoreReserve();
}

// A presenter of the caller's, as the window layer sets one when the GUI
// starts: it gets the whole text, and the platform's box shows nothing.
std::string gPresented;
void Present(const char *text) { gPresented = text; }

// ERRSetAlertPresenter returns the presenter it replaces. While Present is set, the sink records
// nothing. After null is set, the sink gets the next alert and gPresented keeps the earlier text.
TEST_F(AlertTest, APresenterShowsTheTextAndNullPutsThePlatformBoxBack) {
  gPresented.clear();
  EXPECT_EQ(ERRSetAlertPresenter(Present), nullptr); // nothing here starts the GUI
  ERRAlert(-5, 0, "x", 0);
  EXPECT_EQ(gPresented, "x\rerr = -5");
  EXPECT_EQ(PLAlertCount(), 0u);

  EXPECT_EQ(ERRSetAlertPresenter(nullptr), &Present);
  ERRAlert(-6, 0, nullptr, 0);
  EXPECT_EQ(gPresented, "x\rerr = -5");
  ASSERT_EQ(PLAlertCount(), 1u);
  EXPECT_EQ(PLAlertText(0), "\rerr = -6");
}

// A last argument of 1 makes the alert fatal: the exit status is 255 even for the positive code 3.
TEST(ERRAlertDeath, FatalAlertEndsWith255WhateverTheCode) {
  EXPECT_EXIT(ERRAlert(-8388610, 0, "fatale", 1), ::testing::ExitedWithCode(255), "fatale");
  EXPECT_EXIT(ERRAlert(3, 0, nullptr, 1), ::testing::ExitedWithCode(255), "err = 3");
}

// The reality check reports -666, which the split table shows as a Local OS code, after the
// routine's name.
TEST(ERRAlertDeath, RealityCheckNamesTheRoutine) {
  EXPECT_EXIT(ERRRealityCheck("CKFieldByChar, CK_IS_PROC"), ::testing::ExitedWithCode(255),
              "Reality Check: CKFieldByChar, CK_IS_PROC / err = -666");
}

TEST(ToolError, PrintsAndOnlyEndsTheProcessWhenAsked) {
  ::testing::internal::CaptureStdout();
  // With a last argument of 0, ToolError prints and returns.
  ToolError(NV3_ERR_GEN_NO_MEMORY, 0, 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tool Error: -8388610\n");
  // The parent sees the low 8 bits of the status.
  EXPECT_EXIT(ToolError(NV3_ERR_GEN_NO_MEMORY, 0, 0, 1), ::testing::ExitedWithCode(NV3_ERR_GEN_NO_MEMORY & 0xFF), "");
}

// Error frames. Locals that change between the set-jump and the jump are volatile.
TEST(ErrorFrame, ThrowReachesTheArmedFrameWithCodeAndValue) {
  volatile int phase = 0;
  ERRArmFrame();
  // setjmp gives 0 when the frame is armed; ERRThrow comes back here with -1.
  int jumped = setjmp(ERRFrameJump());
  if (jumped == 0) {
    phase = 1;
    ERRThrow(-77, 123);
  }
  EXPECT_EQ(jumped, -1);
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(ERRCode(), -77);
  EXPECT_EQ(ERRValue(), 123);
}

// ERRSaveFrame stores the extra value and returns it. Each ERRRetry jumps back to the armed frame,
// so the code after setjmp runs three times before the checks.
TEST(ErrorFrame, RetryResumesTheFrameAndCountsInTheBlock) {
  ErrorFrame block;
  volatile int passes = 0;
  ERRArmFrame();
  int jumped = setjmp(ERRFrameJump());
  if (jumped == 0) {
    EXPECT_EQ(ERRSaveFrame(&block, 0xABCD), 0xABCDu);
  }
  passes = passes + 1;
  if (passes < 3) ERRRetry(&block);
  EXPECT_EQ(jumped, 1); // a long-jump with 0 arrives as 1
  EXPECT_EQ(block.retries, 3);
  EXPECT_EQ(ERRExtra(), 0xABCDu);
}

// The inner throw lands in the inner frame. ERRRethrow then jumps to the outer frame's setjmp,
// whose non-zero return skips the outer body. ERRRestoreFrame puts back the saved extra value. A
// nesting of -1 makes ERRInHandler report 1, and a nesting of 0 clears it again.
TEST(ErrorFrame, SavedFrameIsRestoredAndRethrownTo) {
  ErrorFrame outer;
  volatile int where = 0;
  ERRArmFrame();
  if (setjmp(ERRFrameJump()) == 0) {
    ERRSaveFrame(&outer, 1);
    ErrorFrame inner;
    ERRArmFrame();
    if (setjmp(ERRFrameJump()) == 0) {
      ERRSaveFrame(&inner, 2);
      ERRThrow(-1, 0);
    }
    where = 1;
    ERRRethrow(&outer); // to the outer frame
  }
  EXPECT_EQ(where, 1);
  ERRRestoreFrame(&outer);
  EXPECT_EQ(ERRExtra(), 1u);
  EXPECT_EQ(ERRInHandler(), 0);
  outer.nesting = -1;
  ERRRestoreFrame(&outer);
  EXPECT_EQ(ERRInHandler(), 1);
  outer.nesting = 0;
  ERRRestoreFrame(&outer);
}

// The alternate buffer is separate from the frame buffer, and a throw to it arrives as -2.
TEST(ErrorFrame, AltThrowReachesTheSecondBuffer) {
  ERRArmAlt();
  int jumped = setjmp(ERRAltJump());
  if (jumped == 0) ERRThrowAlt(-9, 9);
  EXPECT_EQ(jumped, -2);
  EXPECT_EQ(ERRCode(), -9);
}

// A zeroed frame was never set by setjmp. Throwing, retrying or rethrowing to it is a reality
// check that names the routine.
TEST(ErrorFrameDeath, ThrowThroughAFrameNeverSetIsARealityCheck) {
  ErrorFrame blank{};
  auto throwUnset = [&] {
    // Echo on inside the child, so the alert text reaches the output the death test matches.
    PLAlertSetEcho(true);
    ERRRestoreFrame(&blank);
    ERRThrow(-1, 0);
  };
  EXPECT_EXIT(throwUnset(), ::testing::ExitedWithCode(255), "Reality Check: ERRThrow");
  auto retryUnset = [&] {
    ERRRestoreFrame(&blank);
    ERRRetry(&blank);
  };
  EXPECT_EXIT(retryUnset(), ::testing::ExitedWithCode(255), "Reality Check: ERRRetry");
  EXPECT_EXIT(ERRRethrow(&blank), ::testing::ExitedWithCode(255), "Reality Check: ERRRethrow");
}

} // namespace
