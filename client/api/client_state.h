// The client's state: the one session record, the configuration record
// (ConfPGM), the host callback and its error report, the host configuration
// block, the client type, the open flag and the two packet buffers. Every
// other package of the client reads the state here; only the lifecycle's
// transitions (lifecycle.cpp) move it between its states, through the
// KSVState routines at the end.
//
// Invariants:
//   1. The session pointer is null until the services are opened or the
//      client started, and again after a failed start; while it is null no
//      header carries session values.
//   2. The library's configuration record always holds valid values once
//      validated: a caller's record is copied in only after it passed
//      validation (a record too short to check copies nothing).
//   3. The two packet buffers are both there or both null; they exist from
//      a successful open to the close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/api/ksvlink.h"
#include "client/api/request.h"
#include "toolkit/foundation/errors.h"

// Result codes of the client library used by its lifecycle.
constexpr ErrorCode KSV_ERR_CONF_SHORT = -7045; // a configuration record under 36 bytes
constexpr ErrorCode KSV_ERR_COMPANY = -1;       // company 0 or below
constexpr ErrorCode KSV_ERR_CANCELLED = -7009;  // the user cancelled a wait

// Offsets of the configuration record's fields.
enum KSVConfField : uint32_t {
  KSV_CONF_FLAGS = 6,         // i16
  KSV_CONF_POOL_SIZE = 18,    // i32
  KSV_CONF_POOL_COUNT = 22,   // i16
  KSV_CONF_WAIT_DELAY = 24,   // i16 seconds
  KSV_CONF_CURSOR_DELAY = 26, // i16 ticks
  KSV_CONF_PORT = 28,         // u32, 0: the default port
};
// Bits of the flags field.
constexpr uint32_t KSV_CONF_FLAG_TIMING = 0x2;
constexpr uint32_t KSV_CONF_FLAG_NO_KEY = 0x400;
constexpr uint32_t KSV_CONF_FLAG_TRACE = 0x800;
constexpr uint16_t KSV_DEFAULT_PORT = 1132;

// Host callback codes.
enum : int32_t {
  KSV_HOST_TEXT = 5,
  KSV_HOST_WAIT_OPEN = 9,
  KSV_HOST_WAIT_CLOSE = 10,
  KSV_HOST_WAIT_POLL = 11,
  KSV_HOST_ERROR = 13,
  KSV_HOST_IDLE = 20,
  KSV_HOST_WAIT_ENDED = 21,
  KSV_HOST_CONFIG = 28,
};

constexpr uint32_t KSVFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// The session record. Its first part is what every request header carries.
struct KSVSession {
  KSVHeaderSource header; // REF, session number, user id, company (0-based)
  uint16_t sessionHandle;
  uint32_t loginValue;
  uint32_t serverKind;
  uint32_t protocolMode; // 1: in-process, through the two handlers
  KSVLoginHandler loginHandler;
  KSVRequestHandler requestHandler;
};

// The session record, or null while there is none (see invariant 1).
KSVSession *KSVGetSession();
// The library's configuration record, 36 bytes.
const uint8_t *KSVGetConf();
// The configuration's flags field (offset 6) as an unsigned 16-bit word.
uint32_t KSVConfFlags();
// The host configuration block the host gave when the client opened; its
// folder is empty when the host gave none.
const KSVHostConfig *KSVGetHostConfig();
// 1 while the client is open, else 0.
int32_t KSVIsOpen();
// The two packet buffers of KSV_PACKET_MAX bytes; null while closed.
uint8_t *KSVAnswerBuffer();
uint8_t *KSVChunkBuffer();
// The client type passed at every login.
uint32_t KSVGetClientType();

// Calls the host callback kept (the default one when none is): its answer.
int32_t KSVCallHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d);
// Tells the host of an error: (13, 0, code, place tag, severe). 0.
ErrorCode KSVReport(ErrorCode code, uint32_t placeTag, int32_t severe);

// --- The moves of the lifecycle's transitions ---

// Keeps the host callback (null: the default one serves). 0.
ErrorCode KSVStateSetHost(KSVHostCallback callback);
// Points the session pointer at the session record with REF 0x3031 and
// company 0, and the request headers at its values: the session.
KSVSession *KSVStateOpenSession();
// Clears the session pointer; headers carry no session values. 0.
ErrorCode KSVStateCloseSession();
// Forgets the network session: login value, session number and session
// handle become 0, so that no later wait or header carries them. 0.
ErrorCode KSVStateForgetNetworkSession();
// Validates the library's own configuration record in place. 0.
ErrorCode KSVStateValidateConf();
// Sets the open flag (1 open, 0 closed). 0.
ErrorCode KSVStateSetOpen(int32_t open);
// Allocates both packet buffers zero-filled, freeing any kept first. 0, or
// -7003 with neither kept when either allocation fails.
ErrorCode KSVStateAllocBuffers();
// Frees both packet buffers. 0.
ErrorCode KSVStateFreeBuffers();
