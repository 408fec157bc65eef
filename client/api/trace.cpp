// Diagnostics and wait feedback: the trace file, core dumps and the wait callback that drives the host's display.

#include "client/api/trace.h"

#include <cstdarg>
#include <cstring>

#include "client/api/busy_cursors.h"
#include "client/api/client_state.h"
#include "client/network/status_channel.h"
#include "client/network/xnet_client.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/events.h"
#include "toolkit/foundation/file_tools.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/special_folders.h"

namespace {

// The name buffer holds 64 characters plus a NUL, and STRFormat is given only those 64.
constexpr int32_t kNameSize = 64;
// Turns the configured wait delay, counted in seconds, into ticks: a delay word of 5 gives 300
// ticks.
constexpr uint32_t kTicksPerSecond = 60;
// A wait longer than this, but shorter than twice the configured cursor delay, spins the cursor
// with argument 0.
constexpr uint32_t kResourceCursorTicks = 59;
// An existing file of the same name is replaced rather than refused, and the file is opened for
// writing.
constexpr uint32_t kCreateOptions = FA_CREATE_REPLACE | FA_CREATE_OPEN | FA_MODE_WRITE;

// Null whenever no trace file is open; KSVTrace, KSVTraceTiming and KSVTraceFlush then write
// nothing and return 0.
FAFile *gTraceFile = nullptr;
// The wait feedback's words: the host keeps its handles of the progress
// display and the wait dialog here while they are open.
intptr_t gProgress = 0;
intptr_t gWaitDialog = 0;
// The last server state seen, kept so that the next query can tell whether the wait has advanced.
int32_t gLastState = 0;

} // namespace

// Formats `pattern` (a time and a date conversion) into a file name and
// creates the file in `folder`, replacing one there: the open file, or null.
static FAFile *CreateStampedFile(const FAFileSpec *folder, const char *pattern, uint32_t creator) {
  char name[kNameSize + 1];
  DTGetNow(nullptr);
  if (STRFormat(name, kNameSize, pattern, uint32_t(DTTimeOfDay()), uint32_t(DTToday())) <= 0) return nullptr;
  FAFileSpec spec;
  if (FASetFileSpec(&spec, folder, FA_PART_NAME, 0, nullptr, name) < 0) return nullptr;
  FAFile *file = FACreateFileEx(&spec, creator, KSVFourCC('T', 'E', 'X', 'T'), kCreateOptions);
  // A result equal to FA_CREATED is returned as null, so callers treat it as a failure and ask
  // FAGetError.
  return file == FA_CREATED ? nullptr : file;
}

ErrorCode KSVTraceOpen() {
  // With tracing off in the configuration, nothing happens and any open trace file stays open.
  if ((KSVConfFlags() & KSV_TRACE_OPEN_FLAGS) == 0) return 0;
  // Reopening closes the current file first, so its handle is not lost when the global is
  // overwritten.
  if (gTraceFile != nullptr) {
    FACloseFile(gTraceFile);
    gTraceFile = nullptr;
  }
  FAFileSpec folder;
  const ErrorCode result = FAGetSpecialFolder(KSV_TRACE_FOLDER_REQUEST, &folder);
  if (result < 0) return result;
  gTraceFile = CreateStampedFile(&folder, "ksvtl%#+T%#D.txt", KSVFourCC('Z', 'E', 'L', 'K'));
  if (gTraceFile == nullptr) {
    const ErrorCode error = FAGetError(nullptr);
    // A failure that left no error code is reported as not set up, so the caller never sees 0.
    return error < 0 ? error : NV3_ERR_GEN_NOT_SET_UP;
  }
  return 0;
}

ErrorCode KSVTraceClose() {
  if ((KSVConfFlags() & KSV_TRACE_CLOSE_FLAGS) == 0 || gTraceFile == nullptr) return 0;
  FAFile *file = gTraceFile;
  // The global is cleared before closing, so even a failed close leaves no file marked open.
  gTraceFile = nullptr;
  return FACloseFile(file);
}

int32_t KSVTraceIsOpen() { return gTraceFile != nullptr ? 1 : 0; }

static ErrorCode WriteLine(const char *line, int32_t length) {
  if (length <= 0) return 0;
  const ErrorCode result = FAWriteAll(gTraceFile, line, length, FA_FROM_CURRENT, 0);
  return result < 0 ? result : length;
}

ErrorCode KSVTrace(const char *format, ...) {
  if ((KSVConfFlags() & KSV_CONF_FLAG_TRACE) == 0 || gTraceFile == nullptr || format == nullptr) return 0;
  char line[KSV_TRACE_LINE_SIZE];
  DTGetNow(nullptr);
  // Each line starts with the date, time and tick count; the size of line minus 1 keeps room in
  // the buffer.
  ErrorCode length = STRFormat(line, KSV_TRACE_LINE_SIZE - 1, "##** %#D %#+T %8.8d ", uint32_t(DTToday()),
                               uint32_t(DTTimeOfDay()), int32_t(EVTTickCount()));
  if (length < 0) return length;
  va_list args;
  va_start(args, format);
  const ErrorCode event = STRVFormat(line + length, KSV_TRACE_LINE_SIZE - 1 - length, format, args);
  va_end(args);
  // A formatting failure of the caller's text still writes the prefix alone.
  if (event > 0) length += event;
  return WriteLine(line, length);
}

ErrorCode KSVTraceFlush() { return gTraceFile != nullptr ? FAFlush(gTraceFile) : 0; }

ErrorCode KSVTraceTiming(uint32_t action, int32_t elapsedTicks, uint32_t reads, uint32_t writes) {
  // Only an open file is checked here, not the trace flag, so timings are written whenever a trace
  // file exists.
  if (gTraceFile == nullptr) return 0;
  char line[KSV_TRACE_LINE_SIZE];
  const ErrorCode length = STRFormat(line, KSV_TRACE_LINE_SIZE - 1, "%8d\t%8ld\t%8ld\t%8ld\n", int32_t(action),
                                     int32_t(elapsedTicks), int32_t(reads), int32_t(writes));
  return length < 0 ? length : WriteLine(line, length);
}

ErrorCode KSVWriteCoreDump(const void *bytes, int32_t count, const char *message) {
  if (count < 0 || (bytes == nullptr && count > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec folder;
  // Core dumps go to the host configuration's folder, not the trace folder.
  ErrorCode result = FAMakeSpec(&folder, KSVGetHostConfig()->folder, 1);
  if (result < 0) return result;
  FAFile *file = CreateStampedFile(&folder, "ksvcore%#+T%#D.dmp", KSVFourCC('V', '*', 'i', 'z'));
  if (file == nullptr) {
    const ErrorCode error = FAGetError(nullptr);
    return error < 0 ? error : NV3_ERR_GEN_NOT_SET_UP;
  }
  if (message != nullptr) {
    result = FAWriteAll(file, message, int32_t(std::strlen(message)), FA_FROM_CURRENT, 0);
    if (result >= 0) result = FAWriteAll(file, "\r\n", 2, FA_FROM_CURRENT, 0);
  }
  // The bytes are written only if the message and its line end were written.
  if (result >= 0 && count > 0) result = FAWriteAll(file, bytes, count, FA_FROM_CURRENT, 0);
  const ErrorCode closed = FACloseFile(file);
  // The file is closed on every path once created, and a write error takes precedence over a close
  // error.
  if (result < 0) return result;
  return closed < 0 ? closed : 0;
}

// Registers KSVStateCallback with the network client, so that it runs during request and logout
// waits.
ErrorCode KSVRegisterStateCallback() { return XNETClientInit(nullptr, 4, KSVStateCallback, nullptr, 0); }

// Follows the server's state of this session; true when it has moved on.
static bool FollowServerState() {
  const KSVSession *session = KSVGetSession();
  int32_t current = 0, second = 0;
  const ErrorCode result =
      XNETQuerySessionState(int32_t(session != nullptr ? session->loginValue : 0), &second, &current);
  if (gProgress != 0) {
    if (result < 0) {
      KSVTrace("STATE_ADJUST_ERR# err = %8.8d\n", result);
      return false;
    }
    // Only a rise in the state counts as progress; an equal or lower state leaves the wait dialog
    // free to open.
    const bool moved = current > gLastState;
    gLastState = current;
    KSVCallHost(KSV_HOST_PROGRESS_SET, 0, intptr_t(&gProgress), current, 0);
    KSVTrace("STATE_ADJUST# currentv = %8.8d\n", current);
    return moved;
  }
  if (result < 0) {
    KSVTrace("STATE_OPEN_ERR# err = %8.8d\n", result);
    return false;
  }
  gLastState = current;
  // The first successful query opens the progress display, and this counts as progress.
  KSVCallHost(KSV_HOST_PROGRESS_OPEN, 0, intptr_t(&gProgress), second, current);
  KSVTrace("STATE_OPEN#\n");
  KSVTraceFlush();
  return true;
}

int32_t KSVStateCallback(XNetContext *, int32_t kind, int32_t phase, uint32_t startTicks, intptr_t) {
  // Waits of any other kind are ignored and allowed to continue.
  if (kind != XNET_WAIT_REQUEST && kind != XNET_WAIT_LOGOUT) return 0;
  // Once the answer arrives, whichever of the display and the dialog is open is closed, and its
  // handle is reset.
  if (phase == XNET_WAIT_PHASE_ANSWERED) {
    KSVTrace("XNET_TMOUT_REQUEST_OK#\n");
    if (gProgress != 0) {
      KSVCallHost(KSV_HOST_PROGRESS_CLOSE, 0, intptr_t(&gProgress), 0, 0);
      gProgress = 0;
    }
    if (gWaitDialog != 0) {
      KSVCallHost(KSV_HOST_WAIT_CLOSE, 0, intptr_t(&gWaitDialog), 0, 0);
      gWaitDialog = 0;
    }
    return 0;
  }
  if (phase != XNET_WAIT_PHASE_WAITING) return 0;
  // Unsigned subtraction keeps the elapsed time right even when the tick counter wraps.
  const uint32_t elapsed = EVTTickCount() - startTicks;
  const uint8_t *conf = KSVGetConf();
  // The host's cancel is polled before the server is asked anything, so
  // that a slow status server never holds a cancel up.
  if (gWaitDialog != 0 && KSVCallHost(KSV_HOST_WAIT_POLL, 0, intptr_t(&gWaitDialog), 0, 0) >= 0) {
    // The dialog and the display close here: no answered phase follows a
    // cancelled wait.
    KSVCallHost(KSV_HOST_WAIT_ENDED, 0, 0, 0, 0);
    KSVCallHost(KSV_HOST_WAIT_CLOSE, 0, intptr_t(&gWaitDialog), 0, 0);
    gWaitDialog = 0;
    if (gProgress != 0) {
      KSVCallHost(KSV_HOST_PROGRESS_CLOSE, 0, intptr_t(&gProgress), 0, 0);
      gProgress = 0;
    }
    return KSV_ERR_CANCELLED;
  }
  if (!FollowServerState()) {
    // Example: a delay word of 5 gives 300 ticks, so the dialog opens on the first waiting phase
    // past 300 ticks without progress.
    const uint32_t delay = uint32_t(BIOGetLE16(conf + KSV_CONF_WAIT_DELAY)) * kTicksPerSecond;
    if (gWaitDialog == 0 && elapsed > delay) KSVCallHost(KSV_HOST_WAIT_OPEN, 0, intptr_t(&gWaitDialog), 0, 0);
  }
  KSVCallHost(KSV_HOST_IDLE, 0, 0, 0, 0);
  const uint32_t cursorDelay = BIOGetLE16(conf + KSV_CONF_CURSOR_DELAY);
  // Example: with a cursor delay of 90, an elapsed time from 60 to 179 spins with 0, from 180 on
  // with 1, and up to 59 not at all.
  if (elapsed >= 2 * cursorDelay) {
    KSVCursorsSpin(1);
  } else if (elapsed > kResourceCursorTicks) {
    KSVCursorsSpin(0);
  }
  // Returning 0 lets the wait go on; only a host cancel ends it early.
  return 0;
}
