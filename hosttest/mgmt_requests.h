// The stand-in management server's request side: a handler that checks each
// request packet as a well-behaved client must send it, puts chunked
// requests back together, and answers from a script.
//
// Design note.
//
// The handler sees packets in wire order, one at a time per session. It
// never trusts them: every check that fails is written down as a line of
// text (a violation) and the packet is answered as well as it can be, so a
// test asserts "no violation" after the exchange instead of hanging on it.
//
// What a packet must be:
//   1. 226 to 8192 bytes; its used length (118) is its length.
//   2. Its CRC-32 (30, big-endian) is that of the packet with the word 0.
//   3. Its sequence number (26, little-endian) is one more than the last;
//      the first after MGRNewSession is 1.
//   4. The byte-order mark (112) is 8 and the header mark (224) is 32.
//   5. The reserved bytes 0-9, 34-37 and 98-109 are zero.
//   6. A chunked request is at most 1 MB, the largest request block; more is
//      dropped, so a hostile client cannot make the server grow without end.
//
// Chunks and further answer packets are the packet conversation's
// (mgmt_packets): the script keeps one for its session, whose faults it
// writes down as violations. Beyond it, a script entry may leave behind:
//
//   queued id --56 (value id)--> idle (final answer)
//   send again --the same request again--> idle (final answer)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosttest/mgmt_packets.h"
#include "hosttest/mgmt_server.h"
#include "toolkit/foundation/errors.h"

// How a request is answered.
enum MGRAnswerKind : int32_t {
  MGR_PLAIN,      // one answer; split over packets when it is over 8192 bytes
  MGR_QUEUED,     // "queued" (4) with an id, the answer when the id is asked
  MGR_SEND_AGAIN, // -7023 once, the answer to the same request sent again
  MGR_PACKED,     // packed; what does not fit one packet follows unpacked
  MGR_SPLIT,      // over several packets of `piece` payload bytes each
  MGR_BAD_CRC,    // one answer whose CRC-32 is wrong
  MGR_SLOW,       // one answer after `delayMs`
  MGR_CLOSED,     // no answer: the session's connection is dropped
};

// A header field of an answer besides its code and value: `width` (2 or 4)
// bytes big-endian at `offset` (38 to 224).
typedef MGPField MGRField;

struct MGRAnswer {
  MGRAnswerKind kind = MGR_PLAIN;
  int32_t code = 0;             // the final answer's code
  int32_t value = 0;            // the final answer's value
  std::vector<uint8_t> payload; // the final answer's payload
  int32_t piece = 8192 - 226;   // MGR_SPLIT: payload bytes per packet
  int32_t delayMs = 0;          // MGR_SLOW
  std::vector<MGRField> fields; // set in every packet of the answer, after its own code and lengths
};

struct MGRScript;

// Makes a script and makes its handler the server's request handler; with
// a null server the script stands alone and is fed with MGRHandlePacket. 0
// and *script (freed by MGRDetach); General 33 for a null *script pointer;
// General 2 when no memory.
ErrorCode MGRAttach(MGSServer *server, MGRScript **script);
// Gives the server (if any) an empty handler again and frees the script. 0;
// General 33 for a null script.
ErrorCode MGRDetach(MGSServer *server, MGRScript *script);
// What the server's handler does with one packet of `length` bytes as it
// came: checks it, takes it into the conversation and fills *answer. 0, or
// NV3 NL 5 after dropping the connection (MGR_CLOSED).
ErrorCode MGRHandlePacket(MGRScript *script, const uint8_t *packet, int32_t length, std::vector<uint8_t> *answer);
// Queues the answer for the next whole request; with none queued a request
// gets a plain answer of code 0 and no payload. 0.
ErrorCode MGRPush(MGRScript *script, const MGRAnswer &answer);
// A new login: the next packet carries sequence number 1 and nothing half
// done is kept. 0.
ErrorCode MGRNewSession(MGRScript *script);
// Copies the violations seen so far into *lines. Their count.
int32_t MGRViolations(MGRScript *script, std::vector<std::string> *lines);
// Copies the whole requests received so far (chunked ones put together: the
// head's 8192 bytes, then every chunk's payload in order, the used length
// the whole length), headers in wire order, into *requests. Their count.
int32_t MGRRequests(MGRScript *script, std::vector<std::vector<uint8_t>> *requests);
// Checks one packet in wire order against the rules of the design note,
// appending a line for each broken rule to *lines; `expectedSequence` is the
// sequence number it must carry. The number of lines appended.
int32_t MGRCheckPacket(const uint8_t *packet, int32_t length, uint32_t expectedSequence,
                       std::vector<std::string> *lines);
