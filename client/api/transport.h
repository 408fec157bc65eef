// The request transport: one request packet out, its answer back.
//
// Design note.
//
// KSVSendPacket stamps the packet (sequence number, CRC-32) and builds its
// wire image in one pass, in a frame of its own: the packet's bytes, the
// header turned into wire order, the CRC-32 over the result. It hands that
// to the in-process handler or to the network session, and checks and
// converts the answer. The packet itself keeps its memory order; of the
// stamp it takes the sequence number and the CRC word as sent.
//
// Invariants:
//   1. One packet at a time: a send started while another is in flight is
//      refused with -555 and sends nothing (it still takes a ring entry).
//   2. A failed send leaves its code in the packet's answer code (offset
//      10), so a caller that reads only the block never takes a failure for
//      success.
//   3. Every length the answer claims is checked against what was received
//      and against the answer area before anything is converted by it.
//   4. Once an exchange is abandoned after the request went out (the user
//      cancelled, the wait gave up, the stream broke), the session
//      connection is closed: an answer that comes late can never be read as
//      the answer to the next request. Every later send fails with NL 5
//      until a new session starts (KSVTransportNewSession).
//
// States: ready --KSVSendPacket abandons--> broken --KSVTransportNewSession--> ready
#pragma once

#include <cstdint>

#include "client/api/request.h"
#include "toolkit/foundation/errors.h"

constexpr ErrorCode KSV_ERR_IN_FLIGHT = -555;   // a request while another is in flight
constexpr ErrorCode KSV_ERR_ANSWER_CRC = -7021; // the answer's CRC-32 differs (reported only)
constexpr int32_t KSV_TRANSPORT_WORDS = 38;     // the answer's first 38 bytes are always meaningful
constexpr int32_t KSV_RING_SIZE = 32;

// One entry of the ring of recent requests.
struct KSVRingEntry {
  uint16_t action;
  uint32_t target;
};

// Sends `length` bytes of the request `packet` (226 to 8192 bytes) and
// receives its answer into `answer` (`capacity` bytes; it may be the packet
// itself). Returns the received answer length (0 or more), or a negative
// code, which is also written into the packet's answer code (offset 10):
// -555 while a packet is in flight; General 4 for bad arguments; NL 5 while
// the session is broken; XNet 6 for an answer shorter than 38 bytes, one
// whose sent length (when not 0) is beyond the received length or below its
// least (226 for a plain answer, whose sent and unpacked lengths are equal;
// 38 for a packed one), or one with a sent length in an area of fewer than
// 226 bytes; the network's or the in-process handler's code. The answer's
// header comes back in memory order; of a packed answer shorter than 226
// bytes, the bytes up to 226 that did not come are zero. On return the
// packet's header is in memory order again (its CRC word stays as sent)
// unless the answer went into the packet itself.
ErrorCode KSVSendPacket(KSVRequest *packet, int32_t length, void *answer, int32_t capacity);

// Starts the count of a new session: the next packet carries sequence
// number 1, and a broken session is ready again. 0.
ErrorCode KSVTransportNewSession();
// 1 while the session is broken (see invariant 4), else 0.
int32_t KSVTransportIsBroken();
// 1 while a packet is in flight, else 0.
int32_t KSVTransportInFlight();
// The last sequence number stamped.
uint32_t KSVTransportSequence();
// Clears the ring of recent requests and its write index. 0.
ErrorCode KSVTransportClearRing();
// Copies the ring's 32 entries and returns its write index.
int32_t KSVTransportGetRing(KSVRingEntry *entries);
// Writes the lines of the ring dump into `text` (`size` bytes, NUL-ended):
// walking from the entry after the write index round to the one at it, one "%8d\t%s\n" line (action, target as four
// characters, a zero byte shown as a blank) per entry with an action. The
// write index ends where it started. The text's length; General 4 for a
// null or empty buffer.
ErrorCode KSVFormatRecentRequests(char *text, int32_t size);
