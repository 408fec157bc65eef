// Notes on records, common data, system status, the company's fixed data, the journal and known record types.

#include "client/api/notes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "client/api/action_codes.h"
#include "client/api/client_state.h"
#include "client/api/queue.h"
#include "client/api/records.h"
#include "client/api/request.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/flip.h"
#include "toolkit/foundation/printf.h"

namespace {

constexpr uint32_t kNotes = KSVFourCC('D', 'B', 'N', 'O');
constexpr uint32_t kCommonData = KSVFourCC('C', 'M', 'M', 'N');
constexpr uint32_t kSystemStatus = KSVFourCC('S', 'Y', 'S', 'T');
constexpr uint32_t kFixedData = KSVFourCC('T', 'B', 'X', 'F');
constexpr uint32_t kJournal = KSVFourCC('L', 'G', 'L', 'G');

struct TypeFlag {
  uint32_t type;
  int32_t bit; // -1: none
};

// The flag bit of each known type that has one.
constexpr TypeFlag kTypeFlags[] = {
    {KSVFourCC('D', 'B', 'A', 'G'), 0}, {KSVFourCC('D', 'B', 'C', 'F'), 0}, {KSVFourCC('D', 'B', 'L', 'I'), 0},
    {KSVFourCC('D', 'B', 'P', 'E'), 0}, {KSVFourCC('T', 'B', 'R', 'G'), 0}, {KSVFourCC('T', 'B', 'Z', 'O'), 0},
    {KSVFourCC('D', 'B', 'S', 'K'), 1}, {KSVFourCC('T', 'B', 'C', 'B'), 1}, {KSVFourCC('T', 'B', 'C', 'C'), 1},
    {KSVFourCC('T', 'B', 'C', 'O'), 1}, {KSVFourCC('T', 'B', 'X', 'E'), 1}, {KSVFourCC('D', 'B', 'L', 'P'), 2},
    {KSVFourCC('D', 'B', 'M', 'G'), 2}, {KSVFourCC('D', 'B', 'M', 'X'), 2}, {KSVFourCC('L', 'G', 'A', 'T'), 2},
    {KSVFourCC('T', 'B', 'C', 'M'), 2}, {KSVFourCC('T', 'B', 'C', 'P'), 2}, {KSVFourCC('T', 'B', 'C', 'T'), 2},
    {KSVFourCC('T', 'B', 'D', 'E'), 2}, {KSVFourCC('T', 'B', 'M', 'F'), 2}, {KSVFourCC('T', 'B', 'O', 'L'), 2},
    {KSVFourCC('T', 'B', 'T', 'P'), 2},
};

} // namespace

const uint32_t KSVRecTypeRegistry[KSV_KNOWN_TYPE_COUNT] = {
    KSVFourCC('C', 'M', 'M', 'N'), KSVFourCC('D', 'B', 'A', 'G'), KSVFourCC('D', 'B', 'B', 'A'),
    KSVFourCC('D', 'B', 'C', 'F'), KSVFourCC('D', 'B', 'L', 'I'), KSVFourCC('D', 'B', 'L', 'P'),
    KSVFourCC('D', 'B', 'M', 'G'), KSVFourCC('D', 'B', 'M', 'X'), KSVFourCC('D', 'B', 'N', 'O'),
    KSVFourCC('D', 'B', 'P', 'E'), KSVFourCC('D', 'B', 'S', 'K'), KSVFourCC('I', 'E', 'R', 'R'),
    KSVFourCC('L', 'G', 'A', 'T'), KSVFourCC('L', 'G', 'L', 'G'), KSVFourCC('S', 'Y', 'S', 'T'),
    KSVFourCC('T', 'B', 'A', 'I'), KSVFourCC('T', 'B', 'C', 'B'), KSVFourCC('T', 'B', 'C', 'C'),
    KSVFourCC('T', 'B', 'C', 'M'), KSVFourCC('T', 'B', 'C', 'O'), KSVFourCC('T', 'B', 'C', 'P'),
    KSVFourCC('T', 'B', 'C', 'T'), KSVFourCC('T', 'B', 'D', 'E'), KSVFourCC('T', 'B', 'G', 'S'),
    KSVFourCC('T', 'B', 'M', 'F'), KSVFourCC('T', 'B', 'N', 'C'), KSVFourCC('T', 'B', 'O', 'L'),
    KSVFourCC('T', 'B', 'P', 'G'), KSVFourCC('T', 'B', 'P', 'U'), KSVFourCC('T', 'B', 'Q', 'A'),
    KSVFourCC('T', 'B', 'Q', 'C'), KSVFourCC('T', 'B', 'R', 'G'), KSVFourCC('T', 'B', 'S', 'C'),
    KSVFourCC('T', 'B', 'T', 'C'), KSVFourCC('T', 'B', 'T', 'P'), KSVFourCC('T', 'B', 'U', 'T'),
    KSVFourCC('T', 'B', 'V', 'A'), KSVFourCC('T', 'B', 'V', 'E'), KSVFourCC('T', 'B', 'X', 'E'),
    KSVFourCC('T', 'B', 'X', 'F'), KSVFourCC('T', 'B', 'Z', 'O'),
};

int32_t KSVIsKnownRecType(uint32_t recordType) {
  return std::find(std::begin(KSVRecTypeRegistry), std::end(KSVRecTypeRegistry), recordType) !=
                 std::end(KSVRecTypeRegistry)
             ? 1
             : 0;
}

int32_t KSVRecTypeFlag(uint32_t recordType, uint32_t flags) {
  if (!KSVIsKnownRecType(recordType)) return -1;
  for (const TypeFlag &entry : kTypeFlags)
    if (entry.type == recordType) return (flags >> entry.bit) & 1 ? -1 : 0;
  return 0;
}

// The current company, 1-based.
static uint16_t CurrentCompany() {
  const KSVSession *session = KSVGetSession();
  return uint16_t(session != nullptr ? session->header.company + 1 : 1);
}

uint16_t KSVNoteCompany(uint32_t ownerType) { return KSVIsKnownRecType(ownerType) ? 0 : CurrentCompany(); }

// Copies the text into its field up to its NUL, at most `limit` bytes and
// never more than the field holds; the field is first filled with `fill`.
// The bytes copied.
static int32_t PutText(uint8_t *field, int32_t size, uint8_t fill, const char *text, int32_t limit) {
  std::memset(field, fill, size_t(size));
  if (text == nullptr || limit <= 0) return 0;
  const size_t n = strnlen(text, size_t(std::min(limit, size)));
  std::memcpy(field, text, n);
  return int32_t(n);
}

ErrorCode KSVNoteEntryFill(uint8_t *entry, uint16_t company, uint32_t ownerType, uint32_t ownerId, const char *name,
                           int32_t nameLength, int32_t number) {
  if (entry == nullptr || nameLength < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(entry, 0, KSV_NOTE_ENTRY_SIZE);
  BIOPutLE16(entry + KSV_NOTE_COMPANY, company);
  BIOPutLE32(entry + KSV_NOTE_OWNER_TYPE, ownerType);
  BIOPutLE32(entry + KSV_NOTE_OWNER_ID, ownerId);
  BIOPutLE16(entry + KSV_NOTE_SLICE_NO, 1);
  const int32_t copied = PutText(entry + KSV_NOTE_NAME, KSV_NOTE_NAME_SIZE, 0, name, nameLength);
  BIOPutLE32(entry + KSV_NOTE_NUMBER, uint32_t(number));
  if (copied > 0) {
    PutText(entry + KSV_NOTE_LABEL, KSV_NOTE_NAME_SIZE, ' ', name, copied);
  } else {
    char digits[16];
    const ErrorCode n = STRFormat(digits, sizeof digits - 1, "%d", number);
    PutText(entry + KSV_NOTE_LABEL, KSV_NOTE_NAME_SIZE, ' ', digits, n < 0 ? 0 : n);
  }
  BIOPutLE16(entry + KSV_NOTE_NAME_LENGTH, uint16_t(copied));
  return 0;
}

ErrorCode KSVNoteKeyFill(uint8_t *key, uint16_t company, uint32_t ownerType, uint32_t ownerId) {
  if (key == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  BIOPutLE16(key, company);
  BIOPutLE32(key + 2, ownerType);
  BIOPutLE32(key + 6, ownerId);
  BIOPutLE16(key + 10, 1);
  return 0;
}

ErrorCode KSVNoteNameKeyFill(uint8_t *key, uint16_t company, uint32_t ownerType, const char *name, int32_t nameLength) {
  if (key == nullptr || nameLength < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  BIOPutLE16(key, company);
  BIOPutLE32(key + 2, ownerType);
  PutText(key + 6, KSV_NOTE_NAME_SIZE, ' ', name, nameLength);
  BIOPutLE16(key + 22, 1);
  return 0;
}

ErrorCode KSVNotesTakeAnswer(uint8_t *entries, int32_t available, int32_t count, GrowBuffer *text) {
  if (count == 0) return 0;
  if (entries == nullptr || count < 0 || available < 0 || count > available / KSV_NOTE_ENTRY_SIZE)
    return NV3_ERR_XNT_WRONG_LENGTH;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t *slice = entries + size_t(i) * KSV_NOTE_ENTRY_SIZE + KSV_NOTE_TEXT;
    FLIPCard(slice, KSV_NOTE_SLICE);
    int32_t n = KSV_NOTE_SLICE;
    if (i == count - 1)
      while (n > 0 && slice[n - 1] == ' ')
        --n;
    if (n == 0) continue;
    const ErrorCode appended = BUFAppend(text, slice, n);
    if (appended < 0) return appended;
  }
  return 0;
}

ErrorCode KSVJournalEntryFill(uint8_t *entry, uint16_t day, uint32_t timeOfDay, uint16_t sessionNumber, uint16_t userId,
                              const int32_t values[4], uint32_t kind, const char *text) {
  if (entry == nullptr || values == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(entry, 0, KSV_JOURNAL_ENTRY_SIZE);
  BIOPutLE16(entry + 4, day);
  BIOPutLE32(entry + 6, timeOfDay);
  BIOPutLE16(entry + 10, sessionNumber);
  BIOPutLE16(entry + 12, userId);
  for (int32_t i = 0; i < 4; ++i)
    BIOPutLE32(entry + 14 + 4 * i, uint32_t(values[i]));
  BIOPutLE32(entry + 30, kind & KSV_JOURNAL_KIND_MASK);
  const int32_t room = kind & KSV_JOURNAL_LONG_BIT ? KSV_JOURNAL_LONG_TEXT : KSV_JOURNAL_SHORT_TEXT;
  PutText(entry + KSV_JOURNAL_TEXT, room, 0, text, room);
  return 0;
}

uint32_t KSVSystatusCrc(const uint8_t *record) { return uint32_t(crc32(0L, record, uInt(KSV_SYST_CRC_SPAN))); }

ErrorCode KSVSystatusCheckRanges(const uint8_t *record, int32_t length) {
  if (record == nullptr || length < KSV_SYST_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  for (int32_t at : KSV_SYST_RANGED) {
    const int16_t value = int16_t(BIOGetLE16(record + at));
    if (value < 0 || value > KSV_SYST_RANGE_MAX) return KSV_ERR_SYST_RANGE;
  }
  return 0;
}

// --- Requests ---

// The answer's bytes from the master position on, as far as the answer
// brought them: their count, and their address in *master (null with 0
// when the answer brought no header or its raw part runs past its end).
static int32_t AnswerAtMaster(KSVRequest *block, uint8_t **master) {
  const int32_t n = KSVAnswerRecordLength(block);
  *master = n > 0 ? KSVGetMasterPtr(block) : nullptr;
  return *master != nullptr ? n : 0;
}

// Copies at most `size` of the answer's bytes at the master position into
// the buffer: the count copied.
static int32_t CopyMaster(KSVRequest *block, void *buffer, int32_t size) {
  uint8_t *master = nullptr;
  const int32_t n = std::min(AnswerAtMaster(block, &master), size);
  if (n > 0) std::memcpy(buffer, master, size_t(n));
  return n;
}

// Makes a block from the header and lays in the raw bytes and one entry
// (each may be absent). The block, or null with -7003 in *code when it
// cannot be had or the bytes do not fit.
static KSVRequest *MakeRequest(const KSVReqHeader *header, const void *raw, int32_t rawLength, const void *entry,
                               int32_t entryLength, int32_t *code) {
  *code = 0;
  KSVRequest *block = KSVInitNewReq(header);
  if (block != nullptr && rawLength > 0 && KSVAppendRAWData2Req(block, raw, rawLength) == nullptr) {
    KSVDestroyReq(block);
    block = nullptr;
  }
  if (block != nullptr && entryLength > 0 && KSVAppendData2Req(block, entry, entryLength) == nullptr) {
    KSVDestroyReq(block);
    block = nullptr;
  }
  if (block == nullptr) *code = KSV_ERR_NO_BLOCK;
  return block;
}

int32_t KSVWrite_Notes(uint32_t ownerType, uint32_t ownerId, const char *name, int32_t nameLength, int32_t number,
                       int32_t newFlag, GrowBuffer *text) {
  if (nameLength < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode length = BUFGetLength(text);
  if (length < 0) {
    KSVReport(length, KSVFourCC('W', 'R', 'N', 'O'), 0);
    return length;
  }
  if (length == 0 && newFlag) return 0;

  uint8_t entry[KSV_NOTE_ENTRY_SIZE];
  KSVNoteEntryFill(entry, KSVNoteCompany(ownerType), ownerType, ownerId, name, nameLength, number);
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, kNotes, newFlag ? KSV_DB_ADD : KSV_WRITE_NOTES, 0);
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, KSV_NOTE_ENTRY_SIZE);
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;

  // The whole note must fit: a note cut short would be stored as if whole.
  const int64_t slices = length == 0 ? 1 : (int64_t(length) + KSV_NOTE_SLICE - 1) / KSV_NOTE_SLICE;
  if (KSV_HEADER_SIZE + slices * KSV_NOTE_ENTRY_SIZE > int64_t(KSVReqGet32(block, KSV_HDR_CAPACITY))) {
    KSVDestroyReq(block);
    return KSV_ERR_NO_BLOCK;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < int32_t(slices); ++i) {
    uint8_t *slice = entry + KSV_NOTE_TEXT;
    std::memset(slice, ' ', KSV_NOTE_SLICE);
    if (length > 0) {
      const int32_t offset = i * KSV_NOTE_SLICE;
      const ErrorCode read = BUFReadAt(text, slice, offset, std::min(KSV_NOTE_SLICE, length - offset));
      if (read < 0) {
        KSVReport(read, KSVFourCC('W', 'R', 'N', 'O'), 0);
        KSVDestroyReq(block);
        return read;
      }
      FLIPCard(slice, KSV_NOTE_SLICE);
      BIOPutLE16(entry + KSV_NOTE_SLICE_NO, uint16_t(i + 1));
      ++count;
    }
    KSVAppendData2Req(block, entry, KSV_NOTE_ENTRY_SIZE); // room measured above
  }
  // An empty text for an existing note goes as one blank entry with an
  // entry count of 0: the server's sign to clear the note.
  KSVReqPut16(block, KSV_HDR_ENTRY_COUNT, uint16_t(count));
  const int32_t code = KSVProcessReq(block);
  KSVDestroyReq(block);
  if (code != 0 || length == 0) return code;
  return 1;
}

static int32_t ReadNotes(int32_t action, int32_t keyNumber, const uint8_t *key, int32_t keyLength, GrowBuffer *text) {
  const ErrorCode emptied = BUFSetLength(text, 0);
  if (emptied < 0) return emptied;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, kNotes, action, 0);
  KSVReqPut16(&header, KSV_HDR_SUB_MODE, 1);
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, uint32_t(keyNumber));
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(keyLength));
  int32_t code = 0;
  KSVRequest *block = MakeRequest(&header, key, keyLength, nullptr, 0, &code);
  if (block == nullptr) return code;
  code = KSVProcessReq(block);
  if (code == 0) {
    uint8_t *master = nullptr;
    const int32_t available = AnswerAtMaster(block, &master);
    const int32_t count = int16_t(KSVReqGet16(block, KSV_HDR_ENTRY_COUNT));
    const ErrorCode taken = KSVNotesTakeAnswer(master, available, count, text);
    if (taken < 0) code = taken;
  }
  KSVDestroyReq(block);
  return code;
}

int32_t KSVRead_Notes(uint32_t ownerType, uint32_t ownerId, GrowBuffer *text) {
  uint8_t key[KSV_NOTE_KEY_SIZE];
  KSVNoteKeyFill(key, KSVNoteCompany(ownerType), ownerType, ownerId);
  return ReadNotes(KSV_READ_NOTES, 1, key, sizeof key, text);
}

int32_t KSVRead_Notes2(uint32_t ownerType, const char *name, int32_t nameLength, GrowBuffer *text) {
  uint8_t key[KSV_NOTE_NAME_KEY_SIZE];
  if (KSVNoteNameKeyFill(key, KSVNoteCompany(ownerType), ownerType, name, nameLength) < 0)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  return ReadNotes(KSV_READ_NOTES2, 2, key, sizeof key, text);
}

// Processes a request that carries one record as its master entry (none
// for a null record) and copies at most `size` answer bytes back into
// `buffer` (when given) on answer code 0. A non-zero code is reported at
// `place`. The answer code; -7003 when the record does not fit a block.
static int32_t RecordRequest(uint32_t target, int32_t action, uint32_t value, const void *record, int32_t length,
                             void *buffer, int32_t size, uint32_t place, int32_t *copied) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, value);
  if (record != nullptr) {
    KSVReqPut16(&header, KSV_HDR_ENTRY_COUNT, 1);
    KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(length));
  }
  int32_t code = 0;
  KSVRequest *block = MakeRequest(&header, nullptr, 0, record, record != nullptr ? length : 0, &code);
  if (block != nullptr) {
    if (target == kSystemStatus && record != nullptr) {
      // The stamp goes into the request: the caller's record stays as given.
      uint8_t *master = KSVGetMasterPtr(block);
      BIOPutLE32(master + KSV_SYST_CRC_AT, KSVSystatusCrc(master));
    }
    code = KSVProcessReq(block);
    if (code == 0 && buffer != nullptr) *copied = CopyMaster(block, buffer, size);
    KSVDestroyReq(block);
  }
  if (code != 0 && place != 0) KSVReport(code, place, 0);
  return code;
}

int32_t KSVUpdate_Local_CmmnData(void *buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t copied = 0;
  return RecordRequest(kCommonData, KSV_GET_CMMNDATA, 0, nullptr, 0, buffer, size, KSVFourCC('G', 'E', 'M', 'N'),
                       &copied);
}

int32_t KSVWrite_CmmnData(const void *record, int32_t length) {
  if (record == nullptr || length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t copied = 0;
  return RecordRequest(kCommonData, KSV_DB_WRITE, 0, record, length, nullptr, 0, KSVFourCC('P', 'U', 'C', 'M'),
                       &copied);
}

int32_t KSVUpdate_Local_Systatus(void *buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The company's record is named by the 1-based company in the value word;
  // the company word keeps the session's 0-based company, as in every header.
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, kSystemStatus, KSV_GET_SYSTATUS, CurrentCompany());
  int32_t code = 0;
  KSVRequest *block = MakeRequest(&header, nullptr, 0, nullptr, 0, &code);
  if (block == nullptr) return code;
  code = KSVProcessReq(block);
  if (code != 0) {
    KSVReport(code, KSVFourCC('G', 'E', 'S', 'Y'), 0);
  } else {
    uint8_t *master = nullptr;
    const int32_t available = AnswerAtMaster(block, &master);
    // A record too short to hold its CRC cannot be vouched for either.
    if (available < KSV_SYST_SIZE || KSVSystatusCrc(master) != BIOGetLE32(master + KSV_SYST_CRC_AT))
      KSVReport(KSV_ERR_SYST_CRC, KSVFourCC('S', 'Y', 'S', '1'), 1);
    CopyMaster(block, buffer, size);
  }
  KSVDestroyReq(block);
  return code;
}

int32_t KSVWrite_Systatus(const void *record, int32_t length) {
  const auto *bytes = static_cast<const uint8_t *>(record);
  if (bytes == nullptr || length < KSV_SYST_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A field out of its range is the server's to judge: it is reported as
  // severe, and the record is written all the same.
  const ErrorCode ranges = KSVSystatusCheckRanges(bytes, length);
  if (ranges < 0) KSVReport(ranges, KSVFourCC('S', 'Y', 'S', '2'), 1);
  int32_t copied = 0;
  return RecordRequest(kSystemStatus, KSV_DB_WRITE, CurrentCompany(), record, length, nullptr, 0,
                       KSVFourCC('P', 'U', 'S', 'Y'), &copied);
}

int32_t KSVUpdate_Local_CoFix(void *buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The fixed data of a company is the record whose id is the company's
  // 1-based number.
  const int32_t code = KSVGetRecordFromRecID(kFixedData, CurrentCompany(), buffer, size);
  if (code < 0) KSVReport(code, KSVFourCC('C', 'O', 'F', 'I'), 0);
  return code;
}

int32_t KSVAdd2Journal(int32_t value1, int32_t value2, int32_t value3, int32_t value4, uint32_t kind,
                       const char *text) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, kJournal, KSV_ADD_LOG_ENTRY, 0);
  KSVReqPut16(&header, KSV_HDR_ENTRY_COUNT, 1);
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, KSV_JOURNAL_ENTRY_SIZE);
  DateTimeStamp now;
  DTGetNow(&now);
  const int32_t values[4] = {value1, value2, value3, value4};
  uint8_t entry[KSV_JOURNAL_ENTRY_SIZE];
  KSVJournalEntryFill(entry, now.day, now.ms, uint16_t(KSVReqGet32(&header, KSV_HDR_SESSION)),
                      uint16_t(KSVReqGet32(&header, KSV_HDR_USER_ID)), values, kind, text);
  int32_t code = 0;
  KSVRequest *block = MakeRequest(&header, nullptr, 0, entry, sizeof entry, &code);
  if (block == nullptr) return code;
  code = KSVProcessReq(block);
  KSVDestroyReq(block);
  return code;
}
