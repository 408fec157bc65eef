// The stand-in management server's record store, and the router that
// chains the server's answerers.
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
// Invariants:
//   1. A stored record's length is its layout's record length.
//   2. A lock belongs to one session and one record that exists; deleting
//      the record drops its lock. Inside the server's request handler the
//      session is the XNet session the request came on (MGSHandledSessionId);
//      a request handed to MGDAnswer elsewhere names it at header offset 42.
//   3. A record locked by one session is neither written, deleted, locked
//      nor unlocked by another: those answer MGD_LOCKED.
//   4. Every request is bytes from outside: MGDParseRequest checks each
//      length against what arrived before anything is read behind the
//      header, and an answer never exceeds one packet.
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
#include <memory>
#include <vector>

#include "hosttest/mgmt_server.h"
#include "toolkit/foundation/errors.h"

// The answerers' result for a request that is not theirs.
constexpr ErrorCode MG_NOT_MINE = 1;

// The store's answer codes.
constexpr int32_t MGD_NOT_FOUND = -1001;    // no record with that id or key
constexpr int32_t MGD_LOCKED = -1002;       // the record is locked by another session
constexpr int32_t MGD_BAD_REQUEST = -1003;  // lengths or counts that do not hold together; no such key number
constexpr int32_t MGD_NO_DATABASE = -1004;  // no layout for the target
constexpr int32_t MGD_WRONG_LENGTH = -1005; // a record of another length than its layout's

// A request's header fields (read from wire order) and where its raw part
// and master entries lie inside the bytes given to MGDParseRequest.
struct MGDRequest {
  uint16_t action, subMode, variant, company; // company: 0-based, as sent
  uint32_t session, userId, target, ref, value, keyNumber, secondValue;
  int16_t entryCount;
  uint16_t detailCount;
  uint32_t rawLength, entryLength, detailLength;
  const uint8_t *raw;    // rawLength bytes
  const uint8_t *master; // masterSize bytes: all that follows the raw part
  int32_t masterSize;
};

// Reads a request of `length` bytes as it came (wire order). 0 and *out;
// General 18 when it is shorter than its 226-byte header, its used length
// (118) is not its length, or its raw part reaches past its end; General 33
// for a null argument. Pure: reads nothing outside the given bytes.
ErrorCode MGDParseRequest(const uint8_t *request, int32_t length, MGDRequest *out);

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
// Hands every record of a company's database (company 1-based) to `visit`
// in id order, with its id and its key `keyNumber` built as the store
// builds keys. `visit` runs under the store's lock and must not call the
// store. 0; MGD_NO_DATABASE for no layout; MGD_BAD_REQUEST for a key number
// the layout does not have; General 33 for a null store.
typedef std::function<void(uint32_t id, const std::vector<uint8_t> &key, const std::vector<uint8_t> &record)>
    MGDRecordVisitor;
ErrorCode MGDEachRecord(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber,
                        const MGDRecordVisitor &visit);
// The type of key `keyNumber` of the database's layout: the part's field
// type for a one-part key, FLD_INTEGER (3) for a key of several parts; 0 or
// more. MGD_NO_DATABASE; MGD_BAD_REQUEST; General 33 for a null store.
ErrorCode MGDKeyType(MGDStore *store, uint32_t database, int32_t keyNumber);
// Fills the store with the demo's records for company 1: DBAD codes AD01
// to AD03 (values 100, 250, 75), a DBAC record ACCO "C001", and the system
// record SYST id 1. 0, or the first MGDPut error.
ErrorCode MGDAddSamples(MGDStore *store);

// Answers one request of `length` bytes as it came from a client: 0 with
// *answer the whole answer packet (wire order, CRC-32 stamped);
// MG_NOT_MINE, *answer untouched, for an action the store does not answer;
// General 18 for a request that MGDParseRequest refuses; General 33.
ErrorCode MGDAnswer(MGDStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);

// --- The router ---
//
// A server handler that asks its answerers in turn: the first that does not
// answer MG_NOT_MINE answers the request. One that none takes is answered
// with code MGD_BAD_REQUEST. Add the answerers of another area with one
// line each:
//
//   MGRouterAdd(router, MGLoginAnswerer(server));
//   MGRouterAdd(router, MGDAnswerer(store));
//   MGRouterAdd(router, MGNotesAnswerer(notes)); // and so on
typedef std::function<ErrorCode(const uint8_t *request, int32_t length, std::vector<uint8_t> *answer)> MGAnswerer;
struct MGRouter;

// A new empty router (freed by MGRouterFree once no server uses it).
MGRouter *MGRouterNew();
void MGRouterFree(MGRouter *router);
// Appends an answerer to the chain. 0; General 33 for a null router.
ErrorCode MGRouterAdd(MGRouter *router, MGAnswerer answerer);
// Runs the chain for one request: the answering answerer's result (0 with
// *answer), or a one-word answer of MGD_BAD_REQUEST when none takes it.
ErrorCode MGRouterAnswer(MGRouter *router, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);
// Makes the router the server's request handler.
void MGRouterInstall(MGSServer *server, MGRouter *router);
// The login-time answerer (MGSAnswerLoginRequest) with "not mine" for every
// other action, and the store's answerer.
MGAnswerer MGLoginAnswerer(MGSServer *server);
MGAnswerer MGDAnswerer(MGDStore *store);
