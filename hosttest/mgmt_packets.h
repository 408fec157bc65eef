// The stand-in management server's packet side: what one session's packets
// are beyond a single request and its answer. A request longer than one
// packet comes as chunks (action 30) ahead of its head; an answer longer
// than one packet goes as a first packet that says more follow (code 1)
// and further packets the client fetches (action 29); the first packet may
// go packed. The scripted request handler (mgmt_requests) and the whole
// stand-in server (MGPHandler, which MGRouterInstall puts in front of the
// router) hold their conversations with this one piece of code.
//
// Design note.
//
// A conversation (MGPConversation) belongs to one session and sees its
// packets one at a time, in wire order. Every packet is bytes from outside:
// its lengths and numbers are held against what came before any is used.
//
// States, and the packet that moves each (MGPTake):
//
//   idle --chunk 1 (30, value 1)--> collecting --chunk k+1--> collecting
//   collecting --head, chunk count = chunks held--> idle: whole request
//   collecting --chunk out of order, or a head that does not match--> idle:
//       refused (General 4), the chunks dropped
//   collecting --chunks over 1 MB--> idle: refused (General 18), dropped
//   idle --request--> whole request; MGPLayOut of its answer may leave:
//     sending --29 (packet n)--> sending ... --last packet--> idle
//     sending --any other request--> the packets left dropped, as above
//
// Invariants:
//   1. Every packet handed out is at most 8192 bytes and carries its CRC-32.
//   2. A conversation holds at most 1 MB of chunks and the packets of one
//      answer of at most MGW_ANSWER_MAX bytes.
//   3. A whole request made of chunks is the head's 8192 bytes and then
//      every chunk's payload in order, its used length (118) the whole
//      length, as the client's block was before it was cut up.
//   4. Each packet of an answer is the answer's header with its own code (1
//      while more follow, the answer's code on the last) and lengths (18,
//      22 and 118: 226 + its payload), then its piece of the payload.
//
// Packing: the first packet of an answer may go as a packed block. Its
// transport words (0 to 37) are as sent plain but for 22, the length sent;
// from byte 38 on comes the packed block (a 4-byte length, then a zlib
// stream) of the packet's bytes from 38 on in memory order, and those bytes
// are turned as a header is (MGWFlipBody), since the client turns bytes 38
// to 225 of every answer with a length before it unpacks them. A block that
// ends inside one of the turned fields is followed by zero bytes up to the
// field's end, so that the turn moves no byte of it past what was sent;
// zlib's uncompress stops at the stream's end and never reads them. As many
// payload bytes go into a packed first packet as pack into one packet (64
// KB, then halves of it, down to what a plain packet carries); the rest
// follows plain. A first packet that unpacks to more than 8192 bytes asks
// no more room of the client than the whole answer does.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "hosttest/mgmt_server.h"
#include "toolkit/foundation/errors.h"

// The payload bytes of one plain packet.
constexpr int32_t MGP_PIECE = 8192 - 226;
// The longest request put together from chunks: the largest request block.
constexpr int32_t MGP_REQUEST_MAX = 1048576;
// The id the first chunked request of a conversation is given; later ones
// count up from it.
constexpr uint32_t MGP_FIRST_CHUNK_ID = 1000;

// When the first packet of an answer goes packed.
enum MGPPacking : int32_t {
  MGP_PACK_NONE,    // never
  MGP_PACK_LARGE,   // when it packs smaller, to a length sent of 226 or more
  MGP_PACK_SMALLER, // whenever it packs smaller
  MGP_PACK_FORCED,  // whenever the packed packet fits one packet and is 226 bytes or more, smaller or not
};
// What the whole stand-in server packs unless told otherwise. MGP_PACK_SMALLER
// packs every answer that packs smaller, the header-only answers too, whose
// packed form is shorter than a header.
constexpr MGPPacking MGP_PACK_DEFAULT = MGP_PACK_SMALLER;

// A header field set in every packet of an answer: `width` (2 or 4) bytes
// big-endian at `offset` (38 to 224; others are skipped).
struct MGPField {
  int32_t offset;
  int32_t width;
  uint32_t value;
};

// How MGPLayOut lays an answer out.
struct MGPLayout {
  int32_t piece = MGP_PIECE; // payload bytes per plain packet (1 to MGP_PIECE)
  MGPPacking packing = MGP_PACK_NONE;
  std::vector<MGPField> fields; // set after the packet's own code and lengths
};

// One session's conversation; a new one (MGPConversation()) is empty.
struct MGPConversation {
  uint32_t nextChunkId = MGP_FIRST_CHUNK_ID;
  uint32_t chunkId = 0; // the id chunk 1 of the request being collected was given
  std::vector<std::vector<uint8_t>> chunks;
  size_t chunkBytes = 0;                      // the payload bytes in `chunks`
  std::deque<std::vector<uint8_t>> leftovers; // answer packets still to be fetched
  uint32_t nextLeftover = 1;                  // the packet number the next fetch carries
};

// MGPTake's results.
constexpr int32_t MGP_ANSWERED = 0; // *answer holds the packet's answer
constexpr int32_t MGP_WHOLE = 1;    // *whole holds a whole request to answer
// MGPLayOut's result when MGP_PACK_FORCED could not pack the answer (it went plain).
constexpr ErrorCode MGP_NOT_PACKED = 2;

// Takes one packet of `length` bytes (226 or more) into the conversation. A
// chunk (30) is kept and answered with its request's id as the answer
// value; a fetch (29) is answered with the next packet left; any other
// packet is a head: with a chunk count (110) it is put together with the
// chunks held (invariant 3), else it is the whole request by itself, and
// answer packets left unfetched are dropped. MGP_ANSWERED with *answer
// (a refusal too: the 38 transport bytes with its code, as the design note
// says); MGP_WHOLE with *whole. Each fault found that is not a refusal's
// cause (a chunk 1 while another request is collected, a fetch with the
// wrong number or a payload, a request while packets wait) is appended to
// *faults as a static text, and the packet is taken all the same; a
// refusal's cause is appended too. General 4 for a null argument or a
// packet under 226 bytes (nothing changed).
int32_t MGPTake(MGPConversation *conversation, const uint8_t *packet, int32_t length, std::vector<const char *> *faults,
                std::vector<uint8_t> *answer, std::vector<uint8_t> *whole);

// Lays a whole answer in wire order (a 226-byte header with its final code,
// then a payload of any length up to MGW_ANSWER_MAX in all) out as packets
// (invariant 4): the first into *first, the others left in the
// conversation for the fetches (any left from before are dropped). The
// first packet goes packed when `how.packing` allows it. An answer of the
// 38 transport bytes or fewer goes as it is. 0; MGP_NOT_PACKED
// when MGP_PACK_FORCED could not pack (the first packet went plain);
// General 18 for an answer longer than MGW_ANSWER_MAX or between 38 and 226
// bytes long, General 4 for a null argument (the conversation's leftovers
// dropped, *first untouched, in both); the packer's error.
ErrorCode MGPLayOut(MGPConversation *conversation, const std::vector<uint8_t> &whole, const MGPLayout &how,
                    std::vector<uint8_t> *first);
// As MGPLayOut, the answer's 226-byte header and its `length` payload
// bytes given apart (the header's lengths and CRC-32 need not be set), so
// that a long payload is not copied behind a header first.
ErrorCode MGPLayOutParts(MGPConversation *conversation, const uint8_t *header, const uint8_t *payload, size_t length,
                         const MGPLayout &how, std::vector<uint8_t> *first);

// Packs one whole plain packet in wire order (226 bytes or more, its
// lengths as MGPLayOut makes them) as the design note says, into *packed,
// which may be longer than one packet. 0; General 4 for a null argument or
// a packet under 226 bytes; the packer's error (*packed untouched).
ErrorCode MGPPack(const uint8_t *plain, int32_t length, std::vector<uint8_t> *packed);

// A request handler that holds each session's conversation (in the
// session's place, MGSSessionData; a handler run outside a session holds
// none, so it neither joins chunks nor keeps packets) and hands every whole
// request to `answer`, which makes a whole answer (MGPLayOut's input) or
// returns a negative code. That code is the handler's result; otherwise the
// answer is laid out with `packing` and its first packet is the handler's
// answer, or MGPLayOut's error its result.
MGSRequestHandler MGPHandler(MGSRequestHandler answer, MGPPacking packing);
