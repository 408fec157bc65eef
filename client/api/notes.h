// Notes attached to records, the common data and system-status records, the
// company's fixed data, the journal, and the registry of known record types.
// The exports are declared in ksvlink.h; this header adds the entry layouts
// and the pure pieces the exports are built from, so that the bytes can be
// checked without a server.
//
// Design note.
//
// Payload integers travel little-endian as the machine holds them; only the
// request header is turned into wire order by the transport.
//
// Invariants:
//   1. A note goes whole or not at all: its slices are counted against the
//      block before the first one is laid in, and a slice that cannot be read
//      stops the write before anything is sent.
//   2. Texts given by the caller (note names, journal texts) are read up to
//      their NUL and never past the length or field size that bounds them;
//      the rest of their field is filled.
//   3. The caller's system-status record is never written: its CRC-32 goes
//      into the request's copy.
//   4. Every count and length an answer claims is measured against the bytes
//      the answer brought before anything is read by it.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/growbuffer.h"

// A note entry: one per slice of the note's text.
constexpr int32_t KSV_NOTE_ENTRY_SIZE = 292;
constexpr int32_t KSV_NOTE_SLICE = 216;
constexpr int32_t KSV_NOTE_NAME_SIZE = 16;
enum KSVNoteField : int32_t {
  KSV_NOTE_COMPANY = 26,      // u16
  KSV_NOTE_OWNER_TYPE = 28,   // u32
  KSV_NOTE_OWNER_ID = 32,     // u32
  KSV_NOTE_SLICE_NO = 36,     // u16, from 1
  KSV_NOTE_NAME = 38,         // 16 bytes, zero-filled
  KSV_NOTE_TEXT = 54,         // 216 bytes, blank-padded, reversed
  KSV_NOTE_NUMBER = 270,      // u32
  KSV_NOTE_LABEL = 274,       // 16 bytes, blank-filled
  KSV_NOTE_NAME_LENGTH = 290, // u16
};
// The two note keys: by owner (12 bytes) and by name (24 bytes).
constexpr int32_t KSV_NOTE_KEY_SIZE = 12;
constexpr int32_t KSV_NOTE_NAME_KEY_SIZE = 24;

// The journal entry.
constexpr int32_t KSV_JOURNAL_ENTRY_SIZE = 82;
constexpr int32_t KSV_JOURNAL_TEXT = 34;
constexpr int32_t KSV_JOURNAL_SHORT_TEXT = 16;
constexpr int32_t KSV_JOURNAL_LONG_TEXT = 48;
constexpr uint32_t KSV_JOURNAL_LONG_BIT = 0x40000000; // the kind's bit for the long text
constexpr uint32_t KSV_JOURNAL_KIND_MASK = 0xFFFFFF;

// The internal-error entry (built by the error log's add).
constexpr int32_t KSV_IERR_ENTRY_SIZE = 52;

// The system-status record: its CRC-32 covers bytes 0 to 43 and is kept at
// 870; three 16-bit fields must lie in 0..6.
constexpr int32_t KSV_SYST_SIZE = 874;
constexpr int32_t KSV_SYST_CRC_SPAN = 44;
constexpr int32_t KSV_SYST_CRC_AT = 870;
constexpr int32_t KSV_SYST_RANGED[3] = {632, 764, 766};
constexpr int16_t KSV_SYST_RANGE_MAX = 6;

// Codes reported about the system-status record.
constexpr ErrorCode KSV_ERR_SYST_RANGE = -788; // a ranged field outside 0..6
constexpr ErrorCode KSV_ERR_SYST_CRC = -789;   // CRC mismatch, or an answer too short to check

constexpr int32_t KSV_KNOWN_TYPE_COUNT = 41;
// The known record types, in the registry's order.
extern const uint32_t KSVRecTypeRegistry[KSV_KNOWN_TYPE_COUNT];

// The company a note of `ownerType` carries: 0 for a known record type,
// else the current company, 1-based.
uint16_t KSVNoteCompany(uint32_t ownerType);

// Fills the 292-byte entry of slice 1 with an empty (zero) text field: the
// owner, the name (at most 16 bytes, up to its NUL, zero-filled), the number,
// the label (the name blank-filled, or without a name the number in
// decimal) and the name's length as copied. 0; General 4 for a null entry or
// a negative name length.
ErrorCode KSVNoteEntryFill(uint8_t *entry, uint16_t company, uint32_t ownerType, uint32_t ownerId, const char *name,
                           int32_t nameLength, int32_t number);
// The 12-byte key by owner. 0; General 4 for a null key.
ErrorCode KSVNoteKeyFill(uint8_t *key, uint16_t company, uint32_t ownerType, uint32_t ownerId);
// The 24-byte key by name (at most 16 bytes of it, up to its NUL,
// blank-filled). 0; General 4 for a null key or a negative name length.
ErrorCode KSVNoteNameKeyFill(uint8_t *key, uint16_t company, uint32_t ownerType, const char *name, int32_t nameLength);
// Appends the text of `count` answer entries found at `entries`, of which
// `available` bytes came: each entry's text field is turned back in place
// and its 216 bytes appended, the last without its trailing blanks. 0; XNet 6
// with nothing appended when the count is negative or more entries are
// claimed than came; the append's error, which ends the appending.
ErrorCode KSVNotesTakeAnswer(uint8_t *entries, int32_t available, int32_t count, GrowBuffer *text);

// Fills the 82-byte journal entry. The text (null: none) is read up to its
// NUL: 16 bytes, or 48 when the kind has the long-text bit. 0; General 4 for
// a null entry or values.
ErrorCode KSVJournalEntryFill(uint8_t *entry, uint16_t day, uint32_t timeOfDay, uint16_t sessionNumber, uint16_t userId,
                              const int32_t values[4], uint32_t kind, const char *text);

// The CRC-32 (zlib, initial 0) of the record's bytes 0 to 43.
uint32_t KSVSystatusCrc(const uint8_t *record);
// 0 when the three ranged fields lie in 0..6, else -788; General 4 for a
// null record or one shorter than 874 bytes.
ErrorCode KSVSystatusCheckRanges(const uint8_t *record, int32_t length);
