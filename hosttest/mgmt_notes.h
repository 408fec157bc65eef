// The stand-in management server's notes, common data, system status,
// internal-error log and journal: an answerer that a request handler chains
// after the others.
//
// Design note.
//
// The answerer sees one whole request packet in wire order (the header's
// numbers big-endian from byte 38 on, the payload as the client laid it,
// little-endian). It trusts nothing: lengths, counts and offsets are measured
// against the packet before use, and a request that breaks a rule is
// answered with General 4 instead of being stored. What it stores it keeps
// in an MGNState under the state's lock, so a test reads it while the
// server runs.
//
// Actions taken (target, action):
//   'DBNO' 2 or 84   a note's entries (an entry count of 0 with one entry
//                    clears the note)
//   'DBNO' 83, 101   a note's entries by owner key or by name key
//   'CMMN' 47, 4     the common data record: read, write
//   'SYST' 24, 4     the system-status record of the company (1-based) that
//                    the value word names: read, write
//   'IERR' 46        one internal-error entry, kept parsed
//   'LGLG' 50        one journal entry, kept parsed
// Anything else is not this answerer's: MG_NOT_MINE, nothing answered.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "hosttest/mgmt_router.h"
#include "toolkit/foundation/errors.h"
// The answer code for a read of a record or note that is not there.
constexpr int32_t MGN_NO_RECORD = 3;

// One note entry's fields (292 bytes on the wire).
struct MGNNoteEntry {
  uint16_t company;
  uint32_t ownerType, ownerId;
  uint16_t slice;
  uint8_t name[16];
  uint8_t text[216]; // as it came: blank-padded and reversed
  uint32_t number;
  uint8_t label[16];
  uint16_t nameLength;
};

// One internal-error entry (52 bytes on the wire).
struct MGNInternalError {
  uint16_t day;
  uint32_t timeOfDay;
  uint16_t userId;
  int32_t code;
  uint32_t place;
  uint32_t target;
  uint8_t text[32];
  uint32_t entryLength; // the request's entry length (86)
};

// One journal entry (82 bytes on the wire).
struct MGNJournalEntry {
  uint16_t day;
  uint32_t timeOfDay;
  uint16_t sessionNumber;
  uint16_t userId;
  int32_t values[4];
  uint32_t kind;
  uint8_t text[48];
  uint32_t entryLength; // the request's entry length (86)
};

struct MGNNote {
  std::vector<uint8_t> entries; // whole 292-byte entries, as they came
};

struct MGNState {
  std::mutex lock;
  // Notes by (company, owner type, owner id).
  std::map<std::vector<uint32_t>, MGNNote> notes;
  std::vector<uint8_t> commonData;
  std::map<uint16_t, std::vector<uint8_t>> systemStatus; // by 1-based company
  std::vector<MGNInternalError> internalErrors;
  std::vector<MGNJournalEntry> journal;
};

// Parse one entry of `length` bytes at `bytes`. 0; General 4 when it is
// shorter than its layout or an argument is null.
ErrorCode MGNParseNoteEntry(const uint8_t *bytes, int32_t length, MGNNoteEntry *out);
ErrorCode MGNParseInternalError(const uint8_t *bytes, int32_t length, MGNInternalError *out);
ErrorCode MGNParseJournalEntry(const uint8_t *bytes, int32_t length, MGNJournalEntry *out);

// Answers one request packet of `length` bytes in wire order, filling
// *answer with a whole answer (header in wire order, CRC-32 stamped). 0 when
// answered; MG_NOT_MINE when the request is not for this answerer (answer
// untouched); General 4 for a request that breaks its layout (nothing
// stored); General 18 when the answer would be longer than MGW_ANSWER_MAX.
ErrorCode MGNAnswer(MGNState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);
// The answerer as one of a router's answerers: MGNAnswer on the decoded
// header. The state must outlive the answerer.
MGAnswerer MGNAnswerer(MGNState *state);
