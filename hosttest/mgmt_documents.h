// The stand-in management server's master-detail documents: a store of
// documents (master bytes and detail rows) per company and database, and
// the answerer of the two passes a client sends to add one.
//
// A document request is a whole request in wire order (header numbers
// big-endian): action 0x8006 (the check pass) or 8 (the real pass) with at
// least one detail row. Its header says:
//   50 target (the master's database)   54 company      64 document value
//   70 extra value                      78 entry count, 1
//   80 detail row count                 82 raw length
//   86 entry length + 90 extra length = the master's length
//   94 detail row length                118 used length, the request's length
// and its payload is the raw part, the master, then the rows. Every number
// is checked against the bytes received before any is used.
//
// The check pass stores nothing; the real pass stores the document under a
// new id (1, 2, ... per store) and answers it as the answer value (14).
// Each pass answers the code set for it (0 unless told otherwise); a real
// pass whose code is an error outside the warning range -5999 to -4001
// stores nothing, as a refusing server would.
#pragma once

#include <cstdint>
#include <vector>

#include "client/api/action_codes.h"
#include "hosttest/mgmt_router.h"
#include "hosttest/mgmt_wire.h"
#include "toolkit/foundation/errors.h"

constexpr uint16_t MGM_ACTION_CHECK = KSV_ACTION_CHECK_BIT | KSV_ARCH_CHECKNEW;
constexpr uint16_t MGM_ACTION_ADD = KSV_ARCH_ADD;
// The longest request the store takes apart, as the largest request block.
constexpr int32_t MGM_REQUEST_MAX = 1048576;

// A document request as MGMParseRequest finds it: its header, and where
// its master and rows lie (offsets from the request's start).
struct MGMRequest {
  MGWHeader header;
  int32_t masterOffset;
  int32_t masterLength;
  int32_t rowOffset;
  int32_t rowLength;
  int32_t rowCount;
};

// One stored document.
struct MGMDocument {
  int32_t id;
  uint16_t company;
  uint32_t database;
  uint16_t value;
  uint32_t extra;
  std::vector<uint8_t> master;
  std::vector<std::vector<uint8_t>> rows;
};

struct MGMStore;

// Takes a request of `length` bytes apart. 0 with *out set; MG_NOT_MINE
// for a request that is not a document (shorter than a header, another
// action, or no detail rows); General 18 for a document request whose
// lengths and counts do not match its bytes (*out untouched); General 4 for
// a null argument.
ErrorCode MGMParseRequest(const uint8_t *request, int32_t length, MGMRequest *out);

// A new empty store, freed with MGMFree. 0; General 2 when no memory;
// General 33 for a null out.
ErrorCode MGMNew(MGMStore **out);
// Frees the store and its documents. 0; General 33 for null.
ErrorCode MGMFree(MGMStore *store);
// The codes the check pass and the real pass answer a sound document with.
// 0; General 33 for a null store.
ErrorCode MGMSetAnswerCodes(MGMStore *store, int32_t checkCode, int32_t addCode);

// Answers one whole request. 0 with *answer the 38 transport bytes (code
// at 10 and value at 14 big-endian, CRC-32 at 30): the pass's code, and the
// new id for a stored document; General 18 as the code for a malformed
// document request (nothing stored). MG_NOT_MINE, *answer untouched,
// for another request; General 4 for a null store or answer. Safe to call
// from the server's session threads.
ErrorCode MGMAnswer(MGMStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);

// Copies the documents stored for company and database, in the order they
// came, into *out (when not null). Their count; General 33 for a null store.
int32_t MGMDocuments(MGMStore *store, uint16_t company, uint32_t database, std::vector<MGMDocument> *out);
// The store as one of a router's answerers: MGMAnswer on the decoded
// header. The store must outlive the answerer.
MGAnswerer MGMAnswerer(MGMStore *store);
