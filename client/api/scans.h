// Scans, partial-key searches and SQL queries: requests that walk many
// records of a database at the server.
//
// Design note.
//
// A scan or a query lives at the server; the client holds only its handle
// (a scan's in the value field of every step, a query's in the REF field).
// Nothing is kept here between calls.
//
// Invariants:
//   1. What an answer claims (raw length, entry length) is checked against
//      the payload that actually came (the answer length at 22) before a
//      byte of it is copied; an answer that claims more is refused with
//      XNet 5 and the caller's buffers stay untouched.
//   2. An answer of the transport words alone (answer length 0) carries no
//      header: an operation that needs one of its fields refuses it the
//      same way, so a stale request field is never read as a result.
//   3. Every copy into a caller's buffer is bounded by the size the caller
//      gave.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "client/api/request.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/growbuffer.h"

// The scan steps (sub-mode, offset 62).
constexpr uint16_t KSV_STEP_NEXT = 3;
constexpr uint16_t KSV_STEP_LOCATE = 2;
constexpr uint16_t KSV_STEP_FIND = 54;
// A query text too long to send.
constexpr ErrorCode KSV_ERR_SQL_TOO_LONG = -7004;

// Appends the answer's result bytes (as many as its entry length, offset
// 86, from the payload's start) to the buffer. The append's result; XNet 5
// when they reach past the payload that came (nothing appended).
ErrorCode KSVAppendResultBytes(const KSVRequest *block, GrowBuffer *buffer);

// Takes a successful scan step's answer: `size` bytes from the master
// position into `buffer` and, with a key block, the first 112 payload bytes
// into it. 0; XNet 5 with nothing copied when the answer does not hold
// them; General 4 for a negative size or a null buffer with a size.
ErrorCode KSVTakeScanStep(const KSVRequest *block, void *buffer, int32_t size, void *keyBlock);

// Takes a fetched row: the buffer emptied, then the result bytes, and the
// row number from the answer value (14). The append's result (0); XNet 5
// with the row untouched when the row reaches past what came.
ErrorCode KSVTakeSqlRow(const KSVRequest *block, KSVSqlRow *row);
