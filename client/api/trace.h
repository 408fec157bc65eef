// The client's diagnostics and its feedback while the server is slow: the
// trace file and its lines, the core dump of a block that cannot be given
// back, and the wait callback that drives the host's progress display, wait
// dialog, cancel, idle turns and busy cursors.
//
// Design note.
//
// States of the trace file (the routine that makes each move):
//
//   closed --KSVTraceOpen (a trace flag set)--> open --KSVTraceClose--> closed
//
// Invariants:
//   1. Lines, flushes, the timing line and the closing act only on a file
//      that is really open: flags changed after the opening, or a Logs
//      folder where no file could be made, never reach a missing file.
//   2. Every trace line fits 128 bytes with its prefix; a longer one is cut.
//   3. The wait feedback's host windows are closed when the answer comes or
//      the user cancels, and their words cleared, so the next wait starts
//      from none open.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "client/network/xnet_context.h"
#include "toolkit/foundation/errors.h"

// Flags of the configuration that open and close the trace file.
constexpr uint32_t KSV_TRACE_OPEN_FLAGS = 0x180A;
constexpr uint32_t KSV_TRACE_CLOSE_FLAGS = 0x1802;
// The Logs folder request of the special folders.
constexpr int32_t KSV_TRACE_FOLDER_REQUEST = 0x3002;
// The size of a trace line with its prefix.
constexpr int32_t KSV_TRACE_LINE_SIZE = 128;

// Host callback codes of the wait feedback.
enum : int32_t {
  KSV_HOST_PROGRESS_OPEN = 14,
  KSV_HOST_PROGRESS_SET = 15,
  KSV_HOST_PROGRESS_CLOSE = 16,
};

// When a trace flag is set, creates the file "ksvtl<time><date>.txt" in the
// Logs folder (an existing one is replaced) and keeps it open; a file kept
// open from before is closed first. 0 also when no flag asks for it; the
// folder's or the file's negative code (nothing open then).
ErrorCode KSVTraceOpen();
// When a closing flag is set and the file is open, closes it. 0, or the
// close's code.
ErrorCode KSVTraceClose();
// 1 while the trace file is open, else 0.
int32_t KSVTraceIsOpen();
// Writes the line "##** <date> <time> <ticks> " followed by the event text
// formatted from `format` when the trace flag is set and the file is open.
// The bytes written; 0 when nothing is written; the write's negative code.
ErrorCode KSVTrace(const char *format, ...);
// Flushes the open trace file: 0 when none is open, else the flush's result.
ErrorCode KSVTraceFlush();
// Writes the timing line "%8d\t%8ld\t%8ld\t%8ld\n" to the open trace file;
// 0 when none is open, else as KSVTrace.
ErrorCode KSVTraceTiming(uint32_t action, int32_t elapsedTicks, uint32_t reads, uint32_t writes);

// Writes "ksvcore<time><date>.dmp" in the host configuration's folder: the
// message and CR LF when one is given, then `count` bytes. 0; General 4 for
// null bytes with a count, or a negative count; the file's negative code.
ErrorCode KSVWriteCoreDump(const void *bytes, int32_t count, const char *message);

// Sets up the network client of the default context with a table of 4
// clients and KSVStateCallback as its wait callback (no log callback, debug
// level 0). XNETClientInit's result: 0, or its negative code.
ErrorCode KSVRegisterStateCallback();

// The network layer's wait callback for requests and logouts (other kinds:
// 0). While waiting: polls an open wait dialog first (-7009 when the user
// cancelled in it), then follows the server's state on the progress display,
// opens the wait dialog after the configured delay while the server does not
// move, gives the host an idle turn and spins the busy cursors; 0. When the
// answer came: closes what it opened, 0.
int32_t KSVStateCallback(XNetContext *context, int32_t kind, int32_t phase, uint32_t startTicks, intptr_t user);
