// The client queue and its pump: how every request block travels.
//
// Design note.
//
// KSVProcessReq queues a block and pumps the queue on the caller's thread
// until the block is done or 60 passes have gone by, sending it again when
// the server asks, at most KSV_SEND_AGAIN_LIMIT times, with a turn of the
// wait callback before each resend so that the host can cancel. One pump pass runs the head block through the
// transport: a request over 8192 bytes goes as chunks ahead of its first 8192 bytes; a packed answer is unpacked;
// further answer packets are fetched; an answer the server queued is polled on a later pass.
//
// Block states (the routine that makes each move):
//
//   queued --KSVPumpQueue--> done
//   queued --KSVPumpQueue (answer code 4)--> waiting --KSVPumpQueue--> done
//   any --KSVAsyncReq--> queued
//
// Invariants:
//   1. A block whose exchange failed carries the failure's negative code in
//      its answer code (offset 10): no failure reads as success.
//   2. An answer is written into a block only within its capacity; what
//      does not fit gives -7003 and is not copied.
//   3. An answer never replaces the block's own bookkeeping: capacity, flags
//      word, the words at 192 and 196 and the owner tag are the block's
//      before and after.
//   4. KSVProcessReq never returns with its block still on the queue, so the
//      caller may dispose of it at once.
#pragma once

#include <cstdint>

#include "client/api/request.h"
#include "toolkit/foundation/errors.h"

constexpr int32_t KSV_CHUNK_MAX = 8192 - 226; // the payload of one chunk
constexpr int32_t KSV_PUMP_PASSES = 60;
constexpr ErrorCode KSV_ERR_SEND_AGAIN = -7023;
constexpr ErrorCode KSV_ERR_NO_ANSWER = -7060;
// Resends of one request that a "send again" answer may ask for, since a
// server that asks for ever would otherwise hold the caller for ever; the
// request then ends with the server's -7023 as its answer code.
constexpr int32_t KSV_SEND_AGAIN_LIMIT = 5;
// Answer codes that are not final.
constexpr int32_t KSV_ANSWER_MORE = 1;   // more answer packets follow
constexpr int32_t KSV_ANSWER_QUEUED = 4; // the server queued the request

// Empties the client queue. 0.
ErrorCode KSVClientQueueInit();
// Blocks on the client queue.
int32_t KSVClientQueueCount();

// Sends the block as one packet or, beyond 8192 bytes, as chunks ahead of
// its first 8192 bytes; the answer goes into `answer` (`capacity` bytes).
// The received length of the last packet, or the first negative send
// result or negative chunk answer code.
ErrorCode KSVSendSplit(KSVRequest *block, int32_t length, void *answer, int32_t capacity);
// Runs one exchange for the block and takes its answer (and any further
// answer packets) into it. 0, or the negative code also left in the
// block's answer code: General 18, nothing sent, for a used length outside
// 226 to the capacity.
ErrorCode KSVRunRequest(KSVRequest *block);
// One pump pass over the head of the client queue: the elapsed ticks; 0
// when it did nothing (client not open, a packet in flight, queue empty).
int32_t KSVPumpQueue();

// Exported: KSVAsyncReq, KSVClientIdle and KSVProcessReq (ksvlink.h).
