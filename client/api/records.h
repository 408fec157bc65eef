// Record operations: reads, writes, locks and deletions of single records
// and archive records by record id or by key, and keys turned into record
// ids. Each is one request built, processed and destroyed here; the exports
// are declared in ksvlink.h.
//
// What a server sends back is bounded here before it is copied: a record is
// taken from the answer's master position within the answer as the pump put
// it together from all its packets (its answer length at 22), never beyond
// it nor beyond the caller's buffer. A read whose answer carries a record
// shorter than the caller's size fails with XNet 5 and writes nothing, as a
// scan step does.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "toolkit/foundation/errors.h"

// Result codes of the record operations.
constexpr ErrorCode KSV_ERR_LOCK_BEFORE_DELETE = -2020; // the lock before an archive delete was refused
constexpr ErrorCode KSV_ERR_KEY_INFO_SIZE = -7027;      // key information larger than the caller's buffer

// The action forms an archive write sends when the caller asks for a check.
constexpr uint16_t KSV_ACTION_CHECK_NEW = 0x8006;
constexpr uint16_t KSV_ACTION_CHECK = 0x8007;
// The key number of a detail-row read.
constexpr uint32_t KSV_KEY_ROWS = 0x524F5753; // 'ROWS'

// The bytes of the answer's record that the block holds: from the master
// position to the end of the answer put together (its answer length at 22,
// within the block's capacity); 0 when the raw part already reaches past it
// or the answer carried no header. General 33 for a null block.
int32_t KSVAnswerRecordLength(KSVRequest *block);
