// The stand-in management server's scans, partial-key searches and SQL
// queries, over records that a source hands it.
//
// Design note.
//
// The answerer keeps no records of its own: it reads those of one
// database, company and key number from a source that hands them out in
// key order, as the key's type orders them: an integer key as the
// little-endian two's complement number it holds, any other key by its
// bytes (bytewise, a shorter key before a longer one it starts). A scan
// step asks the source for one record, the first after the cursor's key
// (or not below the key of a locate): a look-up, never a walk of the
// database. Searches and queries walk the keys alone. A scan cursor keeps
// the last key it returned, so a scan goes on correctly over a store that
// changes under it.
//
// Cursors and queries belong to the session (header word 42) that opened
// them: a handle used from another session is unknown there. Handles are
// above 0 and never reused while the answerer lives.
//
// Requests arrive in wire order and are hostile: every length is checked
// against the bytes that came before it is used.
//
// What the answers carry:
//   scan open (21, 22)   answer value (14) = the scan handle
//   scan step (3, 9 with sub-mode 3 next, 2 locate, 54 find)
//                        raw part: the key block, 112 bytes: the record's key
//                        bytes, zero-filled; then the record as the one master
//                        entry; second value (74) = the record's id.
//                        Next after the last record: NV3_ERR_GEN_PAST_END; a locate
//                        or find that matches nothing: NV3_ERR_GEN_NO_FIELD, the
//                        cursor staying where it was.
//   scan close (23)      code 0; the cursor is gone
//   search (19 starts, 20 contains; company in the value field, 1-based)
//                        the matching keys in key order, each followed by a
//                        NUL; entry length (86) = their byte count; value
//                        (66) = their number; second value (74) = the first
//                        match's record id (0 for none)
//   SQL open (76)        the texts "SELECT KEY FROM <db>" and
//                        "SELECT ID, KEY FROM <db>" (db: four letters) over
//                        key 1 of the database, for the company in the value
//                        field; answer value = the query handle. The rows are
//                        taken when the query opens.
//   SQL rows (78)        answer value = the number of rows
//   SQL fetch (79)       answer value = the row number (from 1); the row's
//                        fields as NUL-ended texts: ID in decimal, KEY as its
//                        bytes with trailing blanks cut and bytes below 0x20
//                        shown as '.'; entry length = the row's byte count.
//                        After the last row: NV3_ERR_GEN_PAST_END.
//   SQL close (77)       code 0; the query is gone
// A refused request (unknown handle, malformed lengths, unknown text) is
// answered with General 4; a source's negative code is the answer code.
// An answer longer than one packet (a search with very many matches) goes
// in several; one longer than MGW_ANSWER_MAX is refused with General 18.
// The search from "SD" (45) is left to other answerers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hosttest/mgmt_router.h"
#include "hosttest/mgmt_wire.h"
#include "toolkit/foundation/errors.h"
constexpr int32_t MGC_KEY_BLOCK_SIZE = 112;
// A source's result for a seek that finds no record.
constexpr ErrorCode MGC_NO_RECORD = 1;

// One record as a source hands it: its bytes under the key asked for, its
// id and its bytes. `integerKey` tells that the key is a little-endian two's
// complement number (an integer key, or one of several parts): it is then
// ordered, and a locate compared, as that number.
struct MGCEntry {
  std::vector<uint8_t> key;
  int32_t recordId = 0;
  std::vector<uint8_t> record;
  bool integerKey = false;
};

// The records a request reads: those of `database` for `company` (0-based,
// as sent) under key `keyNumber`, from the archive when `archive` is set.
struct MGCWhere {
  uint32_t database = 0;
  uint16_t company = 0;
  int32_t keyNumber = 0;
  bool archive = false;
};

// Hands a key and its record's id to a walk.
typedef std::function<void(const std::vector<uint8_t> &key, int32_t recordId)> MGCKeyVisitor;

// Where the answerer reads records, in key order, equal keys by record id
// (as unsigned numbers). Both are called with the
// answerer's lock held and must not call the answerer; a negative result
// (e.g. General 1 for an unknown database or key) becomes the answer code.
struct MGCSource {
  // With `after` set, the first record whose key and id come after *from
  // and `afterId` (so that a walk from record to record passes every one
  // of equal keys); without it, the first whose key is not below *from;
  // with `from` null the first of all. 0 with *hit; MGC_NO_RECORD when
  // there is none.
  std::function<ErrorCode(const MGCWhere &where, const std::vector<uint8_t> *from, bool after, int32_t afterId,
                          MGCEntry *hit)>
      seek;
  // Hands every key with its record's id to `visit`, in key order. 0.
  std::function<ErrorCode(const MGCWhere &where, const MGCKeyVisitor &visit)> keys;
};

// Fills *entries (in any order) with the records of `database` for
// `company` (0-based) under key `keyNumber`, from the archive when
// `archive` is set. 0, or a negative code that becomes the answer code.
typedef std::function<ErrorCode(uint32_t database, uint16_t company, int32_t keyNumber, bool archive,
                                std::vector<MGCEntry> *entries)>
    MGCProvider;

// A source over a provider that hands out every record at once: each seek
// and walk asks it for them all and orders them. For tests and small fixed
// sets of records.
MGCSource MGCListSource(MGCProvider provider);

struct MGCState;

// A new answerer over the source. 0 and *state (freed by MGCFree); General
// 33 for a null pointer or a source without both functions; General 2 when
// no memory.
ErrorCode MGCNew(MGCSource source, MGCState **state);
// Frees the answerer and every cursor and query it holds. 0.
ErrorCode MGCFree(MGCState *state);
// Answers one request packet of `length` bytes in wire order, as the
// server's request handler gets it: 0 with *answer the whole answer in
// wire order (a refusal too); MG_NOT_MINE, *answer untouched, for a
// request of any other action (a step only with sub-mode 2, 3 or 54);
// General 4 for a null argument or a packet shorter than its header.
ErrorCode MGCAnswer(MGCState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);
// The answerer as one of a router's answerers: MGCAnswer on the decoded
// header. The state must outlive the answerer.
MGAnswerer MGCAnswerer(MGCState *state);
// Open scan cursors and open queries of session `session`.
int32_t MGCCursorCount(MGCState *state, uint32_t session);
int32_t MGCQueryCount(MGCState *state, uint32_t session);

// The header fields an answer sets beside the transport words: the fields
// every answerer of the stand-in server sets.
typedef MGWAnswerFields MGCAnswerFields;
// Makes a whole answer in wire order: the 226-byte header with the fields,
// both answer lengths and the used length 226 + length, the two marks and
// the CRC-32, then the payload. 0; General 18 when it would be longer than
// MGW_ANSWER_MAX; General 4 for a null answer or payload with a
// length above 0.
ErrorCode MGCMakeAnswer(const MGCAnswerFields &fields, const uint8_t *payload, int32_t length,
                        std::vector<uint8_t> *answer);
