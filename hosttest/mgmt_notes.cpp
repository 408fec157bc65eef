// The stand-in server's notes, common data, system status, internal-error log and journal.

#include "hosttest/mgmt_notes.h"

#include <cstring>

#include "client/api/action_codes.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Layout sizes of the three entry kinds (note 292, internal error 52, journal 82 bytes). Every
// check below compares against these before any parse, so the parsers never read past what was
// received.
constexpr int32_t kNoteEntry = 292;
constexpr int32_t kErrorEntry = 52;
constexpr int32_t kJournalEntry = 82;

// The request's header, and where its raw part and master entries lie.
struct Request {
  // Holds a reference to the caller's header, so a Request must not outlive the header it was
  // built from.
  const MGWHeader &h;
  const uint8_t *raw; // h.rawLength bytes
  const uint8_t *master;
  // Everything after the raw part counts as master bytes, so this is the payload length minus the
  // raw length.
  uint32_t masterLength;
};

} // namespace

// Reads little-endian fields at fixed offsets that end at byte 292. The last is nameLength at 290
// to 291, which is why anything shorter is refused. Field contents are not checked.
ErrorCode MGNParseNoteEntry(const uint8_t *bytes, int32_t length, MGNNoteEntry *out) {
  if (bytes == nullptr || out == nullptr || length < kNoteEntry) return NV3_ERR_GEN_BAD_ARGUMENT;
  out->company = BIOGetLE16(bytes + 26);
  out->ownerType = BIOGetLE32(bytes + 28);
  out->ownerId = BIOGetLE32(bytes + 32);
  out->slice = BIOGetLE16(bytes + 36);
  std::memcpy(out->name, bytes + 38, sizeof out->name);
  std::memcpy(out->text, bytes + 54, sizeof out->text);
  out->number = BIOGetLE32(bytes + 270);
  std::memcpy(out->label, bytes + 274, sizeof out->label);
  out->nameLength = BIOGetLE16(bytes + 290);
  return 0;
}

// The text runs from byte 20 to byte 51, which is why 52 bytes is the minimum. entryLength is left
// 0 here because KeepLogEntry sets it from the request.
ErrorCode MGNParseInternalError(const uint8_t *bytes, int32_t length, MGNInternalError *out) {
  if (bytes == nullptr || out == nullptr || length < kErrorEntry) return NV3_ERR_GEN_BAD_ARGUMENT;
  out->day = BIOGetLE16(bytes);
  out->timeOfDay = BIOGetLE32(bytes + 2);
  out->userId = BIOGetLE16(bytes + 6);
  out->code = int32_t(BIOGetLE32(bytes + 8));
  out->place = BIOGetLE32(bytes + 12);
  out->target = BIOGetLE32(bytes + 16);
  std::memcpy(out->text, bytes + 20, sizeof out->text);
  out->entryLength = 0;
  return 0;
}

ErrorCode MGNParseJournalEntry(const uint8_t *bytes, int32_t length, MGNJournalEntry *out) {
  if (bytes == nullptr || out == nullptr || length < kJournalEntry) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Bytes 0 to 3 are not read. The four values take 14 to 29 and the text 34 to 81, filling the
  // 82-byte layout.
  out->day = BIOGetLE16(bytes + 4);
  out->timeOfDay = BIOGetLE32(bytes + 6);
  out->sessionNumber = BIOGetLE16(bytes + 10);
  out->userId = BIOGetLE16(bytes + 12);
  for (int32_t i = 0; i < 4; ++i)
    out->values[i] = int32_t(BIOGetLE32(bytes + 14 + 4 * i));
  out->kind = BIOGetLE32(bytes + 30);
  std::memcpy(out->text, bytes + 34, sizeof out->text);
  out->entryLength = 0;
  return 0;
}

// A whole answer in wire order: the header with its code, entry count and
// entry length, then the payload; the CRC-32 over it all with its word 0.
static ErrorCode Answer(int32_t code, int32_t entryCount, uint32_t entryLength, const uint8_t *payload, size_t size,
                        Bytes *answer) {
  // Payloads longer than MGW_ANSWER_MAX minus a header are refused with General 18 before any
  // bytes are built.
  if (size > size_t(MGW_ANSWER_MAX - MGW_HEADER_SIZE)) return NV3_ERR_GEN_BAD_SIZE;
  MGWAnswerFields fields;
  fields.code = code;
  fields.entryCount = int16_t(entryCount);
  fields.entryLength = entryLength;
  return MGWMakeAnswer(fields, payload, int32_t(size), answer);
}

// A three-word vector, so the notes map orders by company, then owner type, then owner id.
static std::vector<uint32_t> NoteKey(uint16_t company, uint32_t ownerType, uint32_t ownerId) {
  return {company, ownerType, ownerId};
}

// A note's entries: every one of the same owner, slices numbered from 1.
static ErrorCode WriteNote(MGNState *state, const Request &r, Bytes *answer) {
  if (r.h.entryLength != uint32_t(kNoteEntry) || r.h.entryCount < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t count = uint32_t(r.h.entryCount);
  // At least one whole entry is needed even for a count of 0, because the first entry names the
  // owner. The division makes sure count entries fit: for a master of 600 bytes, 600 / 292 = 2, so
  // a count of 2 passes and 3 is refused.
  if (r.masterLength < uint32_t(kNoteEntry) || r.masterLength / kNoteEntry < count) return NV3_ERR_GEN_BAD_ARGUMENT;
  MGNNoteEntry first = {};
  // Parsing cannot fail here: the pointer lies inside the request and the length is exactly the
  // layout's.
  MGNParseNoteEntry(r.master, kNoteEntry, &first);
  for (uint32_t i = 0; i < count; ++i) {
    MGNNoteEntry entry = {};
    MGNParseNoteEntry(r.master + size_t(i) * kNoteEntry, kNoteEntry, &entry);
    // Slices must run 1, 2, ... in order under one owner. Slices 1,2 pass; 1,3 or a repeated 1
    // refuse the whole write.
    if (entry.slice != i + 1 || entry.company != first.company || entry.ownerType != first.ownerType ||
        entry.ownerId != first.ownerId)
      return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const std::vector<uint32_t> key = NoteKey(first.company, first.ownerType, first.ownerId);
  {
    std::lock_guard<std::mutex> hold(state->lock);
    // A count of 0 removes the note. Any other count replaces every stored slice, so writing 2
    // slices over 3 leaves 2.
    if (count == 0) {
      state->notes.erase(key);
    } else {
      state->notes[key].entries.assign(r.master, r.master + size_t(count) * kNoteEntry);
    }
  }
  return Answer(0, 0, 0, nullptr, 0, answer);
}

static ErrorCode ReadNote(MGNState *state, const Request &r, Bytes *answer) {
  const bool byName = r.h.action == KSV_READ_NOTES2;
  // A name key is 24 bytes, with its 16 name bytes at raw offset 6. An owner key is 12 bytes, with
  // the owner id at offset 6. Both start with the company (2 bytes) and the owner type (4 bytes).
  const uint32_t keySize = byName ? 24 : 12;
  if (r.h.rawLength < keySize) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint16_t company = BIOGetLE16(r.raw);
  const uint32_t ownerType = BIOGetLE32(r.raw + 2);
  Bytes entries;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    for (const auto &[key, note] : state->notes) {
      if (key[0] != company || key[1] != ownerType) continue;
      // A name lookup compares those 16 bytes with bytes 274 to 289 of the note's first stored
      // entry.
      const bool match =
          byName ? std::memcmp(note.entries.data() + 274, r.raw + 6, 16) == 0 : key[2] == BIOGetLE32(r.raw + 6);
      if (match) {
        // The match is copied under the lock and the answer is built after it is released. The map
        // is walked in key order, and the first match wins.
        entries = note.entries;
        break;
      }
    }
  }
  if (entries.empty()) return Answer(MGN_NO_RECORD, 0, 0, nullptr, 0, answer);
  // The entry count comes from the stored size, so 584 stored bytes answer 2 entries of 292.
  return Answer(0, int32_t(entries.size() / kNoteEntry), kNoteEntry, entries.data(), entries.size(), answer);
}

// Stores the request's one record, or answers the stored one.
static ErrorCode Record(MGNState *state, Bytes *record, const Request &r, bool write, Bytes *answer) {
  // The lock covers the whole read or write, because `record` points into the shared state.
  std::lock_guard<std::mutex> hold(state->lock);
  if (write) {
    // A write takes exactly entryLength bytes. An entry length of 0 stores an empty record, and
    // the next read of it answers MGN_NO_RECORD.
    if (r.h.entryCount != 1 || r.h.entryLength > r.masterLength) return NV3_ERR_GEN_BAD_ARGUMENT;
    record->assign(r.master, r.master + r.h.entryLength);
    return Answer(0, 0, 0, nullptr, 0, answer);
  }
  if (record->empty()) return Answer(MGN_NO_RECORD, 0, 0, nullptr, 0, answer);
  return Answer(0, 1, uint32_t(record->size()), record->data(), record->size(), answer);
}

// The entry length of a log entry is either the layout's or, from a client
// that leaves it unset, 0.
static bool LogEntryFits(const Request &r, uint32_t size) {
  // For example, a journal entry length of 0 or 82 is accepted and any other is refused. There
  // must be one entry, and the master must hold at least `size` bytes.
  return r.h.entryCount == 1 && (r.h.entryLength == 0 || r.h.entryLength == size) && r.masterLength >= size;
}

// Keeps the request's one log entry of `size` bytes in *log, with the entry
// length the request gave.
template <typename Entry>
static ErrorCode KeepLogEntry(MGNState *state, const Request &r, int32_t size,
                              ErrorCode (*parse)(const uint8_t *, int32_t, Entry *), std::vector<Entry> *log,
                              Bytes *answer) {
  if (!LogEntryFits(r, uint32_t(size))) return NV3_ERR_GEN_BAD_ARGUMENT;
  Entry entry;
  parse(r.master, size, &entry);
  // The stored entry keeps the request's entry length, 0 or the layout size, in place of the
  // parser's 0.
  entry.entryLength = r.h.entryLength;
  std::lock_guard<std::mutex> hold(state->lock);
  log->push_back(entry);
  return Answer(0, 0, 0, nullptr, 0, answer);
}

// The notes' answer to a request whose header is read.
static ErrorCode AnswerRequest(MGNState *state, const MGWHeader &h, const uint8_t *request, int32_t length,
                               Bytes *answer) {
  const uint32_t target = h.target;
  const uint16_t action = h.action;
  const bool notes = target == BIOFourCC("DBNO") && (action == KSV_DB_ADD || action == KSV_WRITE_NOTES ||
                                                     action == KSV_READ_NOTES || action == KSV_READ_NOTES2);
  const bool mine = notes || (target == BIOFourCC("CMMN") && (action == KSV_GET_CMMNDATA || action == KSV_DB_WRITE)) ||
                    (target == BIOFourCC("SYST") && (action == KSV_GET_SYSTATUS || action == KSV_DB_WRITE)) ||
                    (target == BIOFourCC("IERR") && action == KSV_LOG_INT_ERR) ||
                    (target == BIOFourCC("LGLG") && action == KSV_ADD_LOG_ENTRY);
  // MG_NOT_MINE leaves the answer untouched so the router can ask the next answerer.
  if (!mine) return MG_NOT_MINE;
  // A whole request: its used length is its length, its raw part inside it.
  const uint32_t payload = uint32_t(length - MGW_HEADER_SIZE);
  // The used length must equal the bytes received, and the raw part must lie inside the payload,
  // before any pointer is formed from them.
  if (h.usedLength != uint32_t(length) || h.rawLength > payload) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint8_t *raw = request + MGW_HEADER_SIZE;
  const Request r{h, raw, raw + h.rawLength, payload - h.rawLength};

  if (notes)
    return action == KSV_DB_ADD || action == KSV_WRITE_NOTES ? WriteNote(state, r, answer) : ReadNote(state, r, answer);
  if (target == BIOFourCC("CMMN")) return Record(state, &state->commonData, r, action == KSV_DB_WRITE, answer);
  if (target == BIOFourCC("SYST")) {
    // The company whose record it is, 1-based, comes in the value word.
    if (h.value < 1 || h.value > 0xFFFF) return NV3_ERR_GEN_BAD_ARGUMENT;
    Bytes *record = nullptr;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      // The pointer stays valid after the lock is released because std::map never moves its nodes,
      // and nothing here erases system-status records.
      record = &state->systemStatus[uint16_t(h.value)];
    }
    return Record(state, record, r, action == KSV_DB_WRITE, answer);
  }
  if (target == BIOFourCC("IERR"))
    return KeepLogEntry(state, r, kErrorEntry, MGNParseInternalError, &state->internalErrors, answer);
  // Only the LGLG journal action is left by this point, since `mine` admitted nothing else.
  return KeepLogEntry(state, r, kJournalEntry, MGNParseJournalEntry, &state->journal, answer);
}

ErrorCode MGNAnswer(MGNState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  return MGAreaAnswerBytes(state, AnswerRequest, request, length, answer, NV3_ERR_GEN_BAD_ARGUMENT, MG_NOT_MINE);
}

MGAnswerer MGNAnswerer(MGNState *state) { return MGAreaAnswerer(state, AnswerRequest); }
