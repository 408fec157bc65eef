// Service and administration operations: the exports of the service section
// of ksvlink.h, the unexported custom call, and the readers of their answers.
//
// Design note.
//
// Every operation is one request: a header filled on the stack, the payload
// appended, KSVProcessReq, the answer read from the block, KSVDestroyReq.
//
// Invariants:
//   1. A payload that does not fit the request block sends nothing: the
//      block is destroyed unsent and the result is -7003.
//   2. Nothing is read from an answer beyond the bytes that came: the answer
//      length (offset 22) bounds the raw part, the raw length (82) bounds
//      every record and text inside it. An answer whose lengths lie beyond
//      what came gives XNet 6 and copies nothing.
//   3. Nothing is written into a caller's buffer beyond the size it gives
//      (or the size the call names), and texts always end with a NUL inside
//      it.
//   4. A caller's buffer is filled only on answer code 0.
//
// The readers below are pure: they take the answer's bytes and the count
// of bytes that may be read, so they can be fed any bytes at all.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "toolkit/foundation/errors.h"

// An answer whose lengths lie beyond the bytes that came gives XNet 6
// (NV3_ERR_XNT_WRONG_LENGTH).

// The place tag of KSVData2Display's reports.
constexpr uint32_t KSV_PLACE_D2DS = 0x44324453; // 'D2DS'
// The configuration answer's raw part: the configuration, a value, the
// text's length, the text.
constexpr uint32_t KSV_CONFIG_VALUE_AT = 1202;
constexpr uint32_t KSV_CONFIG_LENGTH_AT = 1206;
constexpr uint32_t KSV_CONFIG_TEXT_AT = 1210;
// The log answer's raw part: the first value, the text's length, the text.
constexpr uint32_t KSV_LOG_TEXT_AT = 8;

// Finds the raw part of an answer held in `answer` (`available` bytes may
// be read, header included). 1 with *raw and *rawLength set when the answer
// carries its header; 0 with an empty raw part when only its 38 transport
// bytes came (word 22 is 0: its other header fields are not the server's).
// XNet 6 when fewer than 38 bytes may be read, when the answer length lies
// inside the header or beyond `available`, or when the raw length lies
// beyond the answer. General 4 for a null argument.
ErrorCode KSVAnswerRawPart(const uint8_t *answer, uint32_t available, const uint8_t **raw, uint32_t *rawLength);

// Reads a configuration answer's raw part: 1202 bytes into `config`, the
// value into *value (when given), the text into `text` (at most size - 1
// bytes and a NUL; nothing for a size of 0 or below). 0; XNet 6, nothing
// written, when the raw part is shorter than 1210 bytes or the text length
// lies beyond it; General 4 for a null raw part or configuration, or a
// null text with a size above 0.
ErrorCode KSVReadConfigAnswer(const uint8_t *raw, uint32_t rawLength, uint8_t *config, int32_t *value, char *text,
                              int32_t size);

// Reads a log answer's raw part: the first value into *first and the text
// into `text` (at most size - 1 bytes and a NUL). The two numbers are
// byte-reversed when `orderMark` is not 8. The text's length as the answer
// gives it, which is more than was copied when the text was cut; XNet 6,
// nothing written, when the raw part is under 8 bytes or the text length
// lies beyond it; General 4 for a null argument or a size under 1.
ErrorCode KSVReadLogAnswer(const uint8_t *raw, uint32_t rawLength, uint16_t orderMark, char *text, int32_t size,
                           int32_t *first);

// Copies `count` client statistics records of 158 bytes from the raw part
// into `buffer` (`size` bytes), as many whole records as fit: `count`, the
// answer's number, which is more than were copied when the list was cut.
// XNet 6, nothing copied, when count x 158 lies beyond the raw part; General
// 4 for a null buffer or a size below 0.
ErrorCode KSVReadClientStats(const uint8_t *raw, uint32_t rawLength, uint32_t count, uint8_t *buffer, int32_t size);

// Writes the job's 366-byte wire block into `image`. 0; General 4 for a
// null argument.
ErrorCode KSVJobBlockImage(const KSVJobBlock *job, uint8_t image[KSV_JOB_BLOCK_SIZE]);

// The unexported custom call: action 82 with `subMode` and `ref` from the
// arguments. The answer code when it is not 0, else the answer value.
int32_t KSVExtraCustom(int32_t subMode, uint32_t ref);
