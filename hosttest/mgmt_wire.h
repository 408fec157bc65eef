// The stand-in management server's wire side that every answerer shares: a
// request header read from wire order, and an answer made in it.
//
// A request or answer is the 226-byte header, then its payload. The header's
// numbers are big-endian on the wire: 10 answer code, 14 answer value, 18
// and 22 the answer's lengths, 30 the CRC-32 (taken with the word 0), then
// 42 session, 46 user id, 50 target, 54 company (16), 56 ref, 60 action
// (16), 62 sub-mode (16), 64 variant (16), 66 value, 70 key number, 74
// second value, 78 entry count (16, signed), 80 detail row count (16), 82
// raw length, 86 entry length, 90 entry extra, 94 detail length, 112 the
// byte-order mark (16), 118 used length, 224 the header mark (16).
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/foundation/errors.h"

constexpr int32_t MGW_HEADER_SIZE = 226;
constexpr int32_t MGW_PACKET_MAX = 8192;
constexpr int32_t MGW_TRANSPORT_WORDS = 38;
// The longest whole answer (header included) the stand-in makes: the
// largest request block a client can have, so no client could take a
// longer one. An answer over one packet travels as several (mgmt_packets).
constexpr int32_t MGW_ANSWER_MAX = 1048576;

// A request's header fields as they came, turned to host numbers. Every
// answerer takes the request as this header, read once, and the request's
// bytes; none copies the fields into a header of its own.
struct MGWHeader {
  uint16_t action = 0, subMode = 0, variant = 0, company = 0; // company: 0-based, as sent
  uint32_t session = 0, userId = 0, target = 0, ref = 0, value = 0, keyNumber = 0, secondValue = 0;
  int16_t entryCount = 0;
  uint16_t detailCount = 0;
  uint32_t rawLength = 0, entryLength = 0, entryExtra = 0, detailLength = 0;
  uint16_t orderMark = 0, headerMark = 0;
  uint32_t usedLength = 0;
};

// Reads the header of a request of `length` bytes in wire order. 0 and
// *out; General 18 when the bytes are shorter than the header; General 4
// for a null argument. Reads nothing past the header and checks none of
// its lengths: each answerer holds them against the bytes it takes.
ErrorCode MGWReadHeader(const uint8_t *request, int32_t length, MGWHeader *out);

// The header fields an answer sets besides its lengths and marks.
struct MGWAnswerFields {
  int32_t code = 0;
  int32_t answerValue = 0;  // 14
  int32_t value = 0;        // 66
  int32_t secondValue = 0;  // 74
  int16_t entryCount = 0;   // 78
  uint32_t rawLength = 0;   // 82
  uint32_t entryLength = 0; // 86
  uint16_t orderMark = 8;   // 112; 0x0800 is how a server of the other byte order writes it
};

// Makes a whole answer in wire order: the header with the fields, both
// answer lengths and the used length 226 + length, the two marks and the
// CRC-32, then the payload. 0; General 18 when it would be longer than
// MGW_ANSWER_MAX, *answer untouched; General 4 for a null answer or a null
// payload with a length above 0.
ErrorCode MGWMakeAnswer(const MGWAnswerFields &fields, const uint8_t *payload, int32_t length,
                        std::vector<uint8_t> *answer);

// Makes an answer of the 38 transport bytes only: the code at 10, the value
// at 14 and the CRC-32 at 30. 0; General 4 for a null answer.
ErrorCode MGWWordsAnswer(int32_t code, int32_t value, std::vector<uint8_t> *answer);

// Turns bytes 38 to 225 of a header between memory and wire order, field by
// field (the reserved runs and the local bookkeeping are kept as they are);
// the turn is its own inverse.
void MGWFlipBody(uint8_t *header);
// The first length at or after `length` that cuts none of the fields
// MGWFlipBody turns: `length` itself, or the end of the field it falls
// inside.
int32_t MGWFieldEnd(int32_t length);

// The order of the stand-in's keys: an integer key as a little-endian two's
// complement number of its own length (record 256 after record 255, -1
// before 0), any other key byte by byte.
bool MGWKeyLess(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool integer);
