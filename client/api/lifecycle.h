// The client's lifecycle: the one session record, the configuration record
// (ConfPGM), the host callback, and the bringing up and down of the request
// pool, the packet buffers and the network client.
//
// Design note.
//
// One client per process, used from one thread at a time.
//
// States (the routine that makes each move):
//
//   closed --KSVExtOpenServices--> services open --KSVStart/KSVOpen--> open
//   open --KSVClose/KSVEnd--> services open --KSVExtCloseServices--> closed
//
// Invariants:
//   1. The session pointer is null until the services are opened or the
//      client started, and again after a failed start; while it is null no
//      header carries session values.
//   2. While the client is not open the request pool is closed, so no
//      request block is handed out: a request made then fails with -7003
//      reported to the host, never with a block that nothing will carry.
//   3. The library's configuration record always holds valid values: it is
//      validated at start, and a caller's record is copied in only after it
//      passed validation (a record too short to check copies nothing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/api/ksvlink.h"
#include "client/api/request.h"
#include "client/network/xnet_client.h"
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
// The library's configuration record, 36 bytes, always valid.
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

// The two busy cursors, saved around a network exchange and restored after
// it in the opposite order. Both return 0.
ErrorCode KSVCursorsSave();
ErrorCode KSVCursorsRestore();
// Advances the busy cursor of toolkit cursors 16 to 19 (toolkit 1) or of
// cursor resources 600 to 603 (toolkit 0). 0.
ErrorCode KSVCursorsSpin(int32_t toolkit);
