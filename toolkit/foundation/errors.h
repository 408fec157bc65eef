// Result codes, the error alert, the fatal tool error and error frames.
//
// Every toolkit operation returns an ErrorCode: zero or positive is success
// (often a count or a length), negative is an error. A toolkit error is
// -(package x 0x800000 + number) with package 0..10 and number 1..0x7FFFFF;
// bits 0x7F800000 of the code tell the package (0x7F800000 - package x
// 0x800000). Package 0, "Local OS", holds the plain small negatives.
#pragma once

#include <csetjmp>
#include <cstdint>

typedef int32_t ErrorCode;

enum ERRPackage : int32_t {
  ERR_PKG_LOCAL_OS = 0,
  ERR_PKG_GENERAL = 1,
  ERR_PKG_CHECK = 2,
  ERR_PKG_VORAZEDI = 3,
  ERR_PKG_FILE_INDEX = 4,
  ERR_PKG_FILE_ACCESS = 5,
  ERR_PKG_SMALL_DB = 6,
  ERR_PKG_NETWORK_LAYER = 7,
  ERR_PKG_XNET = 8,
  ERR_PKG_LOCK_MANAGER = 9,
  ERR_PKG_THREAD = 10,
  ERR_PKG_COUNT = 11
};

// The code of error `number` (1..0x7FFFFF) of `package`.
constexpr ErrorCode ERRMakeCode(int32_t package, int32_t number) { return -(package * 0x800000 + number); }

enum : ErrorCode {
  NV3_OK = 0,
  NV3_ERR_REALITY_CHECK = -666,
  NV3_ERR_GEN_NO_FIELD = ERRMakeCode(ERR_PKG_GENERAL, 1),         // no such field, empty path
  NV3_ERR_GEN_NO_MEMORY = ERRMakeCode(ERR_PKG_GENERAL, 2),        // out of memory
  NV3_ERR_GEN_BAD_INDEX = ERRMakeCode(ERR_PKG_GENERAL, 3),        // index outside 1..count
  NV3_ERR_GEN_BAD_ARGUMENT = ERRMakeCode(ERR_PKG_GENERAL, 4),     // bad argument or text, unknown selector
  NV3_ERR_GEN_BAD_PATTERN = ERRMakeCode(ERR_PKG_GENERAL, 5),      // a pattern does not compile
  NV3_ERR_GEN_NULL_HANDLE = ERRMakeCode(ERR_PKG_GENERAL, 6),      // no handle or list given, or the state forbids it
  NV3_ERR_GEN_STOPPED = ERRMakeCode(ERR_PKG_GENERAL, 7),          // stopped by the caller's callback
  NV3_ERR_GEN_NOT_MADE = ERRMakeCode(ERR_PKG_GENERAL, 8),         // not made or not locked; a stored list is damaged
  NV3_ERR_GEN_NO_BLOCK = ERRMakeCode(ERR_PKG_GENERAL, 9),         // the DIB record holds no block
  NV3_ERR_GEN_ALREADY_MADE = ERRMakeCode(ERR_PKG_GENERAL, 10),    // it exists already (a block, a name, a folder)
  NV3_ERR_GEN_NOT_NEXT = ERRMakeCode(ERR_PKG_GENERAL, 11),        // a place beyond the next one; a gap would open
  NV3_ERR_GEN_BUSY = ERRMakeCode(ERR_PKG_GENERAL, 12),            // refused while the object is in use
  NV3_ERR_GEN_NONE_FREE = ERRMakeCode(ERR_PKG_GENERAL, 13),       // no free record or slot left
  NV3_ERR_GEN_TAKEN = ERRMakeCode(ERR_PKG_GENERAL, 14),           // a try-flag is held by someone else
  NV3_ERR_GEN_WRONG_KIND = ERRMakeCode(ERR_PKG_GENERAL, 15),      // an operation the object's kind does not offer
  NV3_ERR_GEN_OTHER_KEY = ERRMakeCode(ERR_PKG_GENERAL, 16),       // the owner's entry is held under another key
  NV3_ERR_GEN_BAD_SIZE = ERRMakeCode(ERR_PKG_GENERAL, 18),        // a size below its minimum, or that does not fit
  NV3_ERR_GEN_BEFORE_START = ERRMakeCode(ERR_PKG_GENERAL, 20),    // a position before the start
  NV3_ERR_GEN_PAST_END = ERRMakeCode(ERR_PKG_GENERAL, 21),        // a position beyond the end
  NV3_ERR_GEN_BAD_BYTES = ERRMakeCode(ERR_PKG_GENERAL, 22),       // an image in memory that is cut short or unusable
  NV3_ERR_GEN_NOT_SET_UP = ERRMakeCode(ERR_PKG_GENERAL, 24),      // not set up, or not where it should be
  NV3_ERR_GEN_TABLE_FULL = ERRMakeCode(ERR_PKG_GENERAL, 25),      // a table has no free entry left
  NV3_ERR_GEN_TOO_LONG = ERRMakeCode(ERR_PKG_GENERAL, 26),        // a length above what the field holds
  NV3_ERR_GEN_NO_COUNTER = ERRMakeCode(ERR_PKG_GENERAL, 27),      // the machine has no high-resolution counter
  NV3_ERR_GEN_MISMATCH = ERRMakeCode(ERR_PKG_GENERAL, 28),        // an entry does not match what a check expects
  NV3_ERR_GEN_NOT_STARTED = ERRMakeCode(ERR_PKG_GENERAL, 30),     // the package was not started
  NV3_ERR_GEN_VERSION = ERRMakeCode(ERR_PKG_GENERAL, 31),         // the version granted is not the one asked for
  NV3_ERR_GEN_NULL_RECORD = ERRMakeCode(ERR_PKG_GENERAL, 33),     // a required record is missing (null)
  NV3_ERR_CK_NOT_DIGIT = ERRMakeCode(ERR_PKG_CHECK, 2),           // a character that is not a digit
  NV3_ERR_CK_BAD_DATE = ERRMakeCode(ERR_PKG_CHECK, 5),            // not a valid date
  NV3_ERR_CK_TOO_LONG = ERRMakeCode(ERR_PKG_CHECK, 6),            // more digits than the field holds
  NV3_ERR_FA_NO_FOLDER = ERRMakeCode(ERR_PKG_FILE_ACCESS, 1),     // a file spec names no folder where one is needed
  NV3_ERR_NL_INTERRUPTED = ERRMakeCode(ERR_PKG_NETWORK_LAYER, 1), // a socket call was interrupted
  NV3_ERR_NL_BAD_ADDRESS_KIND = ERRMakeCode(ERR_PKG_NETWORK_LAYER, 2), // an address kind that cannot be parsed
  NV3_ERR_NL_BAD_KIND = ERRMakeCode(ERR_PKG_NETWORK_LAYER, 3),         // a server kind that cannot accept
  NV3_ERR_NL_TIMEOUT = ERRMakeCode(ERR_PKG_NETWORK_LAYER, 4),          // a receive timed out
  NV3_ERR_NL_RESET = ERRMakeCode(ERR_PKG_NETWORK_LAYER, 5),            // the peer reset the connection or stayed silent
  NV3_ERR_NL_NO_FREE_PORTS = ERRMakeCode(ERR_PKG_NETWORK_LAYER, 6),    // no free pair of ports in the range
  NV3_ERR_XNT_NO_THREAD_PARAM = ERRMakeCode(ERR_PKG_XNET, 1),          // a dispatcher started without its slot
  NV3_ERR_XNT_WRONG_TYPE = ERRMakeCode(ERR_PKG_XNET, 4),      // a packet of the wrong type for the session's state
  NV3_ERR_XNT_SHORT_PAYLOAD = ERRMakeCode(ERR_PKG_XNET, 5),   // a payload arrived short
  NV3_ERR_XNT_WRONG_LENGTH = ERRMakeCode(ERR_PKG_XNET, 6),    // a length other than the one expected
  NV3_ERR_THR_NO_RESOURCES = ERRMakeCode(ERR_PKG_THREAD, 1),  // a thread cannot start: no resources (EAGAIN)
  NV3_ERR_THR_BAD_PARAMETER = ERRMakeCode(ERR_PKG_THREAD, 2), // a thread cannot start: bad parameters (EINVAL)
};

// Local OS codes: minus the platform's error numbers. The file packages
// report these for the outcomes callers tell apart.
enum : ErrorCode {
  NV3_ERR_OS_FILE_NOT_FOUND = -2,
  NV3_ERR_OS_PATH_NOT_FOUND = -3,
  NV3_ERR_OS_INVALID_HANDLE = -6,
  NV3_ERR_OS_SHARING = -32,
  NV3_ERR_OS_END_OF_FILE = -38,
  NV3_ERR_OS_FILE_EXISTS = -80,
  NV3_ERR_OS_ALREADY_EXISTS = -183,
  NV3_ERR_OS_PATH_TOO_LONG = -206,
};

constexpr int32_t ERR_PACKAGE_BITS = 0x7F800000;
constexpr int ERR_NAME_SIZE = 22; // room ERRSplit needs for the package name

// Splits a code. Each out may be null. For a negative code: *number = the
// code with the package bits set (minus the number: General 2 gives -2),
// *packageBits = code & 0x7F800000, name = the package's name ("??" for bits
// outside the table). For zero or positive: *number = code, *packageBits = 0,
// name empty. Returns what *number receives.
int32_t ERRSplit(ErrorCode code, int32_t *number, int32_t *packageBits, char *name);

// Shows "<message>\rerr = <code>" (an empty message for null) through the
// alert presenter, with the memory reserve given up meanwhile. With flags & 1
// the process then ends with status 255, whatever the code; without it the
// call returns.
void ERRAlert(ErrorCode code, int32_t unused, const char *message, int32_t flags);

// What puts an alert's whole text in front of the user. Until one is set
// the platform's alert box shows the text as it is; the window layer sets
// its own when the GUI starts (GUIInitialize), which switches the port's
// font to the font-name map's "System" face at size 12 around the box.
typedef void (*ERRAlertPresenter)(const char *text);

// Makes `presenter` show every alert from now on; null puts back the
// platform's alert box. Returns the presenter that was set before (null for
// the platform's).
ERRAlertPresenter ERRSetAlertPresenter(ERRAlertPresenter presenter);

// The memory reserve the alert gives up while it runs and takes back after.
// The memory package hands its two routines over when it makes the reserve
// (MMInitReserve); until then an alert has no reserve to give up.
void ERRSetReserveHooks(void (*release)(), void (*restore)());

// The guard of a routine that finds a required pointer null: the alert
// "Reality Check: <what>" with code -666, then the process ends with 255.
[[noreturn]] void ERRRealityCheck(const char *what);

// Writes "Tool Error: %d\n" with the code to the standard output; with
// flags & 1 the process then ends with the code as its exit status.
void ToolError(ErrorCode code, int32_t unused1, int32_t unused2, int32_t flags);

// The empty hook the alert calls before a fatal exit.
void ERRNoOp();

// Error frames over set-jump and long-jump. One process-wide current frame.
// A frame is armed by the code that sets its jump buffer:
//
//     ERRArmFrame();
//     switch (setjmp(ERRFrameJump())) {
//     case 0:  ... work that may ERRThrow ...
//     case -1: ... handler: ERRCode(), ERRValue() ...
//     case 1:  ... came back through ERRRetry ...
//     }
//
// A long-jump with 0 arrives as 1, so ERRRetry resumes the set-jump with 1.
// A throw or retry through a frame never armed raises the Reality Check
// alert instead of jumping to an unset buffer; so does a throw to the second
// buffer when ERRArmAlt was not called.
struct ErrorFrame {
  std::jmp_buf jump;
  int32_t code;
  int32_t value;
  uint32_t extra;
  uint16_t retries;
  int16_t nesting; // negative while inside a handler
  int32_t armed;
};

void ERRArmFrame();
std::jmp_buf &ERRFrameJump();
void ERRArmAlt();
std::jmp_buf &ERRAltJump();

// Sets the current frame's extra word, copies the frame into *block with a
// retry count of 1, returns `extra`.
uint32_t ERRSaveFrame(ErrorFrame *block, uint32_t extra);
// Copies *block back over the current frame.
void ERRRestoreFrame(const ErrorFrame *block);
// Keep code and value in the current frame and jump: ERRThrow to the frame's
// buffer with -1, ERRThrowAlt to the second buffer with -2.
[[noreturn]] void ERRThrow(int32_t code, int32_t value);
[[noreturn]] void ERRThrowAlt(int32_t code, int32_t value);
// Takes the jump buffer (only) of *block into the current frame and jumps to it with -1.
[[noreturn]] void ERRRethrow(const ErrorFrame *block);
// Counts a retry in *block and jumps to the current frame with 0.
[[noreturn]] void ERRRetry(ErrorFrame *block);
int32_t ERRInHandler(); // 1 while the current frame's nesting is negative
int32_t ERRCode();
int32_t ERRValue();
uint32_t ERRExtra();
