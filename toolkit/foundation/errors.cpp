// Result codes: making and splitting them, the error alert, the fatal tool error and error frames.

#include "toolkit/foundation/errors.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/alert_sink.h"
#include "platform/process.h"

// Indexed by the package number that ERRSplit derives, so the order here fixes which name each
// package gets.
static const char *const kPackageNames[ERR_PKG_COUNT] = {
    "Local OS",           "Nv3 General",          "Check Package",    "VorAzedi Package",
    "File Index Package", "File Access Package",  "Small DB Package", "Network Layer Package",
    "XNet Package",       "Lock Manager Package", "Thread Package",
};

// The one current frame: ERRThrow and ERRRetry jump through its buffer, and ERRSaveFrame and
// ERRRestoreFrame copy it whole to and from a caller's block.
static ErrorFrame gFrame;
static std::jmp_buf gAltJump;
static bool gAltArmed = false;
// Null while the platform's alert box shows alerts as they are.
static std::atomic<ERRAlertPresenter> gPresenter{nullptr};
static void NoReserve() {}
// Null hooks are replaced by NoReserve, so ERRAlert can always call both without checking.
static std::atomic<void (*)()> gReleaseReserve{NoReserve};
static std::atomic<void (*)()> gRestoreReserve{NoReserve};

[[noreturn]] static void ExitFatal() { PLExitProcess(255); }

int32_t ERRSplit(ErrorCode code, int32_t *number, int32_t *packageBits, char *name) {
  int32_t num = code;
  int32_t bits = 0;
  const char *text = "";
  if (code < 0) {
    num = code | ERR_PACKAGE_BITS;
    bits = code & ERR_PACKAGE_BITS;
    int32_t package = (ERR_PACKAGE_BITS - bits) / 0x800000;
    text = (package >= 0 && package < ERR_PKG_COUNT) ? kPackageNames[package] : "??";
  }
  if (number != nullptr) *number = num;
  if (packageBits != nullptr) *packageBits = bits;
  if (name != nullptr) std::snprintf(name, ERR_NAME_SIZE, "%s", text);
  return num;
}

ERRAlertPresenter ERRSetAlertPresenter(ERRAlertPresenter presenter) { return gPresenter.exchange(presenter); }

void ERRSetReserveHooks(void (*release)(), void (*restore)()) {
  gReleaseReserve = release != nullptr ? release : NoReserve;
  gRestoreReserve = restore != nullptr ? restore : NoReserve;
}

// The reserve is released before the alert is shown. With flag 1 the process exits with status
// 255, so the reserve is never restored.
void ERRAlert(ErrorCode code, int32_t, const char *message, int32_t flags) {
  gReleaseReserve.load()();
  char text[512];
  std::snprintf(text, sizeof text, "%s\rerr = %d", message != nullptr ? message : "", code);
  // The font the alert is drawn in belongs to the window layer, which sets
  // a presenter of its own when the GUI starts.
  const ERRAlertPresenter presenter = gPresenter.load();
  if (presenter != nullptr)
    presenter(text);
  else
    PLAlertShow(text);
  if (flags & 1) {
    ERRNoOp();
    ExitFatal();
  }
  gRestoreReserve.load()();
}

void ERRRealityCheck(const char *what) {
  std::string text = std::string("Reality Check: ") + (what != nullptr ? what : "");
  ERRAlert(NV3_ERR_REALITY_CHECK, 0, text.c_str(), 1);
  ExitFatal(); // not reached: the alert above ends the process
}

// With flag 1 the code itself becomes the process exit status.
void ToolError(ErrorCode code, int32_t, int32_t, int32_t flags) {
  std::printf("Tool Error: %d\n", code);
  std::fflush(stdout);
  if (flags & 1) PLExitProcess(code);
}

void ERRNoOp() {}

void ERRArmFrame() { gFrame.armed = 1; }
std::jmp_buf &ERRFrameJump() { return gFrame.jump; }
void ERRArmAlt() { gAltArmed = true; }
std::jmp_buf &ERRAltJump() { return gAltJump; }

// The extra value goes into the global frame before the copy so the block carries it too; only the
// block's retry count is reset to 1.
uint32_t ERRSaveFrame(ErrorFrame *block, uint32_t extra) {
  gFrame.extra = extra;
  std::memcpy(block, &gFrame, sizeof gFrame);
  block->retries = 1;
  return extra;
}

void ERRRestoreFrame(const ErrorFrame *block) { std::memcpy(&gFrame, block, sizeof gFrame); }

void ERRThrow(int32_t code, int32_t value) {
  if (!gFrame.armed) ERRRealityCheck("ERRThrow, no frame set");
  gFrame.code = code;
  gFrame.value = value;
  // Jumping with -1 lets the setjmp site tell a throw from a retry, which jumps with 0 and so
  // makes setjmp return 1.
  std::longjmp(gFrame.jump, -1);
}

void ERRThrowAlt(int32_t code, int32_t value) {
  if (!gAltArmed) ERRRealityCheck("ERRThrowAlt, no frame set");
  // Code and value go into the main frame even on the alternate path, so ERRCode and ERRValue read
  // them either way.
  gFrame.code = code;
  gFrame.value = value;
  std::longjmp(gAltJump, -2);
}

void ERRRethrow(const ErrorFrame *block) {
  if (!block->armed) ERRRealityCheck("ERRRethrow, no frame set");
  // The buffer comes from the saved block, so control returns to that outer frame's setjmp site.
  std::memcpy(gFrame.jump, block->jump, sizeof gFrame.jump);
  gFrame.armed = 1;
  std::longjmp(gFrame.jump, -1);
}

void ERRRetry(ErrorFrame *block) {
  if (!gFrame.armed) ERRRealityCheck("ERRRetry, no frame set");
  // The caller's block counts retries, not the global frame.
  ++block->retries;
  std::longjmp(gFrame.jump, 0);
}

int32_t ERRInHandler() { return gFrame.nesting < 0 ? 1 : 0; }
int32_t ERRCode() { return gFrame.code; }
int32_t ERRValue() { return gFrame.value; }
uint32_t ERRExtra() { return gFrame.extra; }
