// The stand-in management server's record store.
//
// Design note.
//
// The store keeps records in memory per company and database, shaped by the
// plug-in's layouts: a record of a database is exactly its layout's record
// length, and key n of a record is the bytes of key n's parts, in order, as
// the layout places them in the record (so a text key is the blank-padded
// upper-case text the plug-in builds, an integer key its little-endian
// number). Records carry ids from 1 up, per company and database; the
// system record SYST has id 1.
//
// Each database of a company is a record set with its own lock: its records
// by id, one index per key of its layout, and the record locks of its
// records. The store's own lock guards only the map of sets, the layouts
// read so far, the check answers, the error log and the confirmations; it
// is never taken while a set's lock is held. Sets are made on first use and
// live as long as the store, so a set found under the store's lock stays
// valid after it is released.
//
// Invariants:
//   1. A stored record's length is its layout's record length.
//   2. Key index n of a set holds exactly one entry (key n's bytes, id) per
//      record of the set, ordered as MGWKeyLess orders the key's type (an
//      integer key, or a key of several parts, as a number), equal keys by
//      id. Every look-up by key (a read by key, key to id, a locate, a scan
//      step) is a search of that index, never a walk of the records.
//   3. A lock belongs to one session and one record that exists; deleting
//      the record drops its lock. Inside the server's request handler the
//      session is the XNet session the request came on (MGSHandledSessionId);
//      a request handed to MGDAnswer elsewhere names it at header offset 42.
//   4. A record locked by one session is neither written, deleted, locked
//      nor unlocked by another: those answer MGD_LOCKED.
//   5. Every request is bytes from outside: its lengths are checked against
//      what arrived before anything is read behind the header.
//
// Answers (header fields big-endian, as the server sends them):
//   read (3, 9): by key (sub-mode 1; key number at 70, the key as raw
//     part) or by record id (66); code 0, the record id at 14 and 66, one
//     entry of the record's length, the record as payload.
//   add (2, 8), write (4, 10): the record at the master position; the id
//     at 14 and 66. Check passes (0x8006, 0x8007) write nothing and answer
//     the database's check answer (MGDSetCheckAnswer: 0, a warning from
//     -5999 to -4001, or a refusal).
//   key to id (12), locate (57): the id at 66, 0 at 74. A locate finds the
//     first record whose key is not below the given one.
//   delete (5, 11, 43), lock (35), unlock (37), ask delete (32), end a
//   deletion (53), confirm a document (81), internal-error entry (46).
// Every other action is not the store's: MGDAnswer says MG_NOT_MINE.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hosttest/mgmt_router.h"
#include "hosttest/mgmt_server.h"
#include "toolkit/foundation/errors.h"

// The store's answer codes, besides MG_BAD_REQUEST (-1003) for lengths or
// counts that do not hold together and for no such key number.
constexpr int32_t MGD_NOT_FOUND = -1001;    // no record with that id or key
constexpr int32_t MGD_LOCKED = -1002;       // the record is locked by another session
constexpr int32_t MGD_NO_DATABASE = -1004;  // no layout for the target
constexpr int32_t MGD_WRONG_LENGTH = -1005; // a record of another length than its layout's
// MGDSeek's result when no record lies at or after the key.
constexpr ErrorCode MGD_PAST_END = 1;

struct MGDStore;

// A new empty store (freed by MGDStoreFree). 0; General 2; General 33.
ErrorCode MGDStoreNew(MGDStore **store);
// Frees the store. 0; General 33 for null.
ErrorCode MGDStoreFree(MGDStore *store);
// Stores a record of company `company` (1-based, as the client names it):
// id 0 adds one under the next id; another id puts or replaces that id.
// 0 and *id (may be null); MGD_NO_DATABASE; MGD_WRONG_LENGTH; General 33.
ErrorCode MGDPut(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId, const uint8_t *record,
                 int32_t length, uint32_t *id);
// Copies a record into *record. 0; MGD_NOT_FOUND; General 33.
ErrorCode MGDGet(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId, std::vector<uint8_t> *record);
// The number of records of a company's database.
int32_t MGDCount(MGDStore *store, int32_t company, uint32_t database);
// The session that holds the record's lock, -1 when none.
int64_t MGDLockHolder(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId);
// What the check pass of an archive write to `database` answers from now on
// (0 by default). 0.
ErrorCode MGDSetCheckAnswer(MGDStore *store, uint32_t database, int32_t code);
// The internal-error entries received so far (52 bytes each), and the
// documents confirmed (company 1-based, database, value).
std::vector<std::vector<uint8_t>> MGDErrorLog(MGDStore *store);
int32_t MGDConfirmedCount(MGDStore *store);
// The first record of a company's database (company 1-based) in the order
// of key `keyNumber` (equal keys by id): with `from` null the first of all;
// else, when `after` is set, the first whose key and id come after `from`
// and `afterId` (a record of an equal key with a higher id, or a higher
// key), or the first whose key is not below `from` when it is not. Its id,
// key and record into those of *id, *key
// and *record that are not null. 0; MGD_PAST_END when there is no such
// record (a database without records too); MGD_NO_DATABASE for no layout;
// MG_BAD_REQUEST for a key number the layout does not have; General 33
// for a null store. One search of the key's index under the database's
// lock.
ErrorCode MGDSeek(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber,
                  const std::vector<uint8_t> *from, bool after, uint32_t afterId, uint32_t *id,
                  std::vector<uint8_t> *key, std::vector<uint8_t> *record);
// Hands key `keyNumber` of every record of a company's database (company
// 1-based) to `visit` in key order (equal keys by id), with the record's
// id. `visit` runs under the database's lock and must not call the store.
// 0; MGD_NO_DATABASE; MG_BAD_REQUEST; General 33 for a null store.
typedef std::function<void(uint32_t id, const std::vector<uint8_t> &key)> MGDKeyVisitor;
ErrorCode MGDEachKey(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber,
                     const MGDKeyVisitor &visit);
// Fills the store with the demo's records for company 1: DBAD codes AD01
// to AD03 (values 100, 250, 75), a DBAC record ACCO "C001", and the system
// record SYST id 1. 0, or the first MGDPut error.
ErrorCode MGDAddSamples(MGDStore *store);

// Answers one request of `length` bytes as it came from a client: 0 with
// *answer the whole answer packet (wire order, CRC-32 stamped);
// MG_NOT_MINE, *answer untouched, for an action the store does not answer;
// General 18 for a request shorter than its 226-byte header, whose used
// length (118) is not its length, or whose raw part reaches past its end
// (whatever its action); General 33 for a null argument.
ErrorCode MGDAnswer(MGDStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);
// The store as one of a router's answerers: MGDAnswer on the decoded
// header. The store must outlive the answerer.
MGAnswerer MGDAnswerer(MGDStore *store);
