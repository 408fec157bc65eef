// Record operations: reads, writes, locks and deletions of records and archive records by record id or key.

#include "client/api/records.h"

#include <cstring>

#include "client/api/action_codes.h"
#include "client/api/client_state.h"
#include "client/api/request.h"
#include "platform/byte_io.h"

namespace {

// Place tags that KeyToSpec and KSVUnlock hand to KSVReport and KSVAdd_Internal_Err, so a logged
// failure names the operation it came from.
constexpr uint32_t kPlaceKeyExists = KSVFourCC('E', 'X', 'I', 'S');
constexpr uint32_t kPlaceKeyLocate = KSVFourCC('K', 'L', 'C', 'T');
constexpr uint32_t kPlaceUnlock = KSVFourCC('U', 'N', 'L', 'K');
// A detail-row key is a 4-byte record id followed by a 2-byte row number, as ReadDetail builds it.
constexpr int32_t kRowKeySize = 6;
// At most this many bytes of a status answer reach the caller's buffer in KSVGetDBStatus.
constexpr int32_t kDBStatusSize = 14;

// How a given REF reaches the header.
enum RefForm { kRefAsGiven, kRefSwapped };

} // namespace

// A REF of 0 leaves the session's. The swapped form turns the low 16 bits
// end for end, as the archive reads by REF have always sent it.
static void StoreRef(KSVReqHeader *header, uint32_t ref, RefForm form) {
  if (ref == 0) return;
  // Only the two low bytes trade places and the high half stays. For example, 0x00011234 becomes
  // 0x00013412.
  if (form == kRefSwapped) ref = (ref & 0xFFFF0000u) | ((ref & 0xFFu) << 8) | ((ref >> 8) & 0xFFu);
  KSVReqPut32(header, KSV_HDR_REF, ref);
}

int32_t KSVAnswerRecordLength(KSVRequest *block) {
  // A null block gets a general error rather than a length, so callers that size a copy from this
  // must pass a real block.
  if (block == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  const int64_t payload = KSVAnswerPayloadLength(block);
  const int64_t raw = KSVReqGet32(block, KSV_HDR_RAW_LENGTH);
  // The payload length is -1 when the answer's sent length lies outside the header or the
  // capacity, so such an answer, or a raw part longer than the payload, gives 0. For example, with
  // the 226-byte header and a sent length of 326, payload is 100; a raw length of 6 leaves 94
  // record bytes.
  return payload > raw ? int32_t(payload - raw) : 0;
}

// Copies the entries of a key-block answer into the caller's buffer, at
// most its size; what the answer does not carry reads as zeros, since a
// cache may hold fewer entries than there is room for.
static void CopyEntries(KSVRequest *block, void *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // When this is positive the raw part ends inside the answer, so the master pointer used below
  // lies within the block's capacity.
  const int32_t available = KSVAnswerRecordLength(block);
  const int32_t n = available < size ? available : size;
  auto *out = static_cast<uint8_t *>(buffer);
  if (n > 0) std::memcpy(out, KSVGetMasterPtr(block), size_t(n));
  // For example, a 40-byte buffer with 24 bytes carried gets 24 copied bytes and 16 zeros.
  if (n < size) std::memset(out + n, 0, size_t(size - n));
}

// Takes a successful read's record into the caller's buffer (a record
// longer than the buffer fills it) and, when asked, the record id the
// answer names. A record shorter than the buffer is refused as a scan step
// refuses it, with XNet 5 and nothing written: the bytes the buffer would
// get beyond it were never sent.
static ErrorCode TakeRecord(KSVRequest *block, void *buffer, int32_t size, uint32_t *recordId) {
  // With no usable buffer a size of 0 is asked for, which copies nothing but still fails when the
  // raw length overruns the payload.
  const ErrorCode taken = KSVTakeAnswerRecord(block, buffer, size > 0 && buffer != nullptr ? size : 0);
  if (taken < 0) return taken;
  // The record id comes from the answer header's value field, the same field a read by id sends it
  // in.
  if (recordId != nullptr) *recordId = KSVReqGet32(block, KSV_HDR_VALUE);
  return 0;
}

// Makes the block from the header, appends the raw part and the record,
// processes it and hands the block back for the answer to be read; null
// when the block cannot be had or the payload does not fit (the block is
// then disposed of and nothing is sent).
static KSVRequest *Exchange(const KSVReqHeader *header, const void *raw, int32_t rawLength, const void *record,
                            int32_t recordLength) {
  KSVRequest *block = KSVInitNewReq(header);
  if (block == nullptr) return nullptr;
  // The raw part goes first and is counted in the raw length, so the record that follows it starts
  // at the master position the server reads.
  if ((rawLength != 0 && KSVAppendRAWData2Req(block, raw, rawLength) == nullptr) ||
      (recordLength != 0 && KSVAppendData2Req(block, record, recordLength) == nullptr)) {
    KSVDestroyReq(block);
    return nullptr;
  }
  // Callers judge the outcome by the answer code in the block, not by this call's return.
  KSVProcessReq(block);
  return block;
}

// Reads the server's code while keeping the block, unlike KSVDestroyReq, which also disposes of
// it.
static int32_t AnswerCode(KSVRequest *block) { return int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_CODE)); }

// The answer code of a read, or TakeRecord's code when the server's
// success carried no whole record; the block is destroyed.
static int32_t FinishRead(KSVRequest *block, void *buffer, int32_t size, uint32_t *recordId) {
  // The record is taken only on a zero answer code; on a server error the buffer and *recordId are
  // left untouched.
  const ErrorCode taken = AnswerCode(block) == 0 ? TakeRecord(block, buffer, size, recordId) : 0;
  const int32_t code = KSVDestroyReq(block);
  // When TakeRecord ran, the answer code was 0, so the result is either its failure or the
  // server's code.
  return taken < 0 ? taken : code;
}

// A read by record id; the header is filled by the caller.
static int32_t ReadById(const KSVReqHeader *header, void *buffer, int32_t size) {
  // Nothing is appended; the record id travels in the header's value field set by the caller.
  KSVRequest *block = Exchange(header, nullptr, 0, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  return FinishRead(block, buffer, size, nullptr);
}

static int32_t ReadByKey(KSVReqHeader *header, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                         int32_t size, uint32_t *recordId) {
  // Bad key arguments return the same code as a missing block, and nothing is sent.
  if (keyLength < 0 || (key == nullptr && keyLength > 0)) return KSV_ERR_NO_BLOCK;
  KSVReqPut16(header, KSV_HDR_SUB_MODE, 1);
  KSVReqPut32(header, KSV_HDR_KEY_NUMBER, uint32_t(keyNumber));
  // The key is sent as the raw part, and its length is stated as the entry length so the server
  // can find it there.
  KSVReqPut32(header, KSV_HDR_ENTRY_LENGTH, uint32_t(keyLength));
  KSVRequest *block = Exchange(header, key, keyLength, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  // The record id, if asked for, is the one the server matched for the key.
  return FinishRead(block, buffer, size, recordId);
}

// A read by key of `action` from the target, without a ref.
static int32_t ReadByKeyFrom(uint32_t target, int32_t action, int32_t keyNumber, const void *key, int32_t keyLength,
                             void *buffer, int32_t size, uint32_t *recordId) {
  KSVReqHeader header;
  // The value is 0 because the key, not an id, picks the record.
  KSVFillSimpleHeader(&header, target, action, 0);
  return ReadByKey(&header, keyNumber, key, keyLength, buffer, size, recordId);
}

int32_t KSVGetRecordFromRecID(uint32_t target, uint32_t recordId, void *buffer, int32_t size) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_DB_READ, recordId);
  return ReadById(&header, buffer, size);
}

int32_t KSVGetArchFromRecID(uint32_t target, uint32_t recordId, void *buffer, int32_t size) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_ARCH_READ, recordId);
  return ReadById(&header, buffer, size);
}

int32_t KSVGetArchFromREFRecID(uint32_t target, uint32_t recordId, uint32_t ref, void *buffer, int32_t size) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_ARCH_READ, recordId);
  StoreRef(&header, ref, kRefSwapped);
  return ReadById(&header, buffer, size);
}

int32_t KSVGetVariantFromRecID(uint32_t target, uint32_t recordId, void *buffer, int32_t size) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_DB_READ, recordId);
  // Same as KSVGetRecordFromRecID except for the variant flag in the header.
  KSVReqPut16(&header, KSV_HDR_VARIANT, KSV_VARIANT_FLAG);
  return ReadById(&header, buffer, size);
}

int32_t KSVGetRecordFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                            int32_t size) {
  return ReadByKeyFrom(target, KSV_DB_READ, keyNumber, key, keyLength, buffer, size, nullptr);
}

int32_t KSVDBDecode(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                    int32_t size) {
  // Identical to KSVGetRecordFromKey.
  return KSVGetRecordFromKey(target, keyNumber, key, keyLength, buffer, size);
}

int32_t KSVGetRecDataFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                             int32_t size, uint32_t *recordId) {
  return ReadByKeyFrom(target, KSV_DB_READ, keyNumber, key, keyLength, buffer, size, recordId);
}

int32_t KSVGetArchFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                          int32_t size) {
  return ReadByKeyFrom(target, KSV_ARCH_READ, keyNumber, key, keyLength, buffer, size, nullptr);
}

int32_t KSVGetArchDataFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                              int32_t size, uint32_t *recordId) {
  return ReadByKeyFrom(target, KSV_ARCH_READ, keyNumber, key, keyLength, buffer, size, recordId);
}

int32_t KSVGetArchFromREFKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, uint32_t ref,
                             void *buffer, int32_t size) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_ARCH_READ, 0);
  StoreRef(&header, ref, kRefSwapped);
  return ReadByKey(&header, keyNumber, key, keyLength, buffer, size, nullptr);
}

int32_t KSVGetArchDataFromREFKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, uint32_t ref,
                                 void *buffer, int32_t size, uint32_t *recordId) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_ARCH_READ, 0);
  StoreRef(&header, ref, kRefAsGiven);
  return ReadByKey(&header, keyNumber, key, keyLength, buffer, size, recordId);
}

static int32_t ReadDetail(uint32_t target, uint32_t recordId, uint16_t row, void *buffer, int32_t size, bool variant) {
  uint8_t key[kRowKeySize];
  // For example, record id 0x102 and row 3 give the key bytes 02 01 00 00 03 00.
  BIOPutLE32(key, recordId);
  BIOPutLE16(key + 4, row);
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_DB_READ, 0);
  if (variant) KSVReqPut16(&header, KSV_HDR_VARIANT, KSV_VARIANT_FLAG);
  // The row is looked up under the fixed key number KSV_KEY_ROWS, with the id and row key built
  // above.
  return ReadByKey(&header, int32_t(KSV_KEY_ROWS), key, kRowKeySize, buffer, size, nullptr);
}

int32_t KSVGetNthDetail(uint32_t target, uint32_t recordId, uint16_t row, void *buffer, int32_t size) {
  return ReadDetail(target, recordId, row, buffer, size, false);
}

int32_t KSVGetNthVariantDetail(uint32_t target, uint32_t recordId, uint16_t row, void *buffer, int32_t size) {
  return ReadDetail(target, recordId, row, buffer, size, true);
}

// A write: the record at the master position, one entry of its length.
static int32_t Write(KSVReqHeader *header, const void *record, int32_t length) {
  // Bad record arguments return the missing-block code without sending.
  if (length < 0 || (record == nullptr && length > 0)) return KSV_ERR_NO_BLOCK;
  // One entry of the given length. The record is not appended as raw data, so the raw length stays
  // 0 and the master position is the header's end.
  KSVReqPut16(header, KSV_HDR_ENTRY_COUNT, 1);
  KSVReqPut32(header, KSV_HDR_ENTRY_LENGTH, uint32_t(length));
  KSVRequest *block = Exchange(header, nullptr, 0, record, length);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  // The result is the server's answer code, read as the block is destroyed.
  return KSVDestroyReq(block);
}

int32_t KSVPutRecordFromRecID(uint32_t target, uint32_t recordId, const void *record, int32_t length) {
  KSVReqHeader header;
  // Record id 0 asks for a new record, and any other id overwrites that record.
  KSVFillSimpleHeader(&header, target, recordId == 0 ? KSV_DB_ADD : KSV_DB_WRITE, recordId);
  return Write(&header, record, length);
}

int32_t KSVPutArchFromRecID(uint32_t target, uint32_t recordId, const void *record, int32_t length) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, recordId == 0 ? KSV_ARCH_ADD : KSV_ARCH_WRITE, recordId);
  return Write(&header, record, length);
}

int32_t KSVPutArchFromREFRecID(uint32_t target, uint32_t recordId, const void *record, int32_t length, uint32_t ref) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, recordId == 0 ? KSV_ARCH_ADD : KSV_ARCH_WRITE, recordId);
  StoreRef(&header, ref, kRefAsGiven);
  return Write(&header, record, length);
}

int32_t KSVUpdateArch(uint32_t target, int32_t value, const void *record, int32_t length, uint32_t recordId,
                      int32_t check) {
  int32_t action = recordId == 0 ? KSV_ARCH_ADD : KSV_ARCH_WRITE;
  // A non-zero check replaces the add or write with its checking form, still chosen by whether the
  // record id is 0.
  if (check != 0) action = recordId == 0 ? KSV_ACTION_CHECK_NEW : KSV_ACTION_CHECK;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, recordId);
  // Only the low 16 bits of value reach the variant field.
  KSVReqPut16(&header, KSV_HDR_VARIANT, uint16_t(value));
  return Write(&header, record, length);
}

int32_t KSVAddMasterDetailEx(uint32_t target, int32_t value, const void *master, int32_t masterLength, const void *rows,
                             int32_t rowLength, int32_t rowCount, int32_t check, uint32_t extra, int32_t *newId) {
  // The row count must fit the 16-bit detail count written below.
  if (masterLength < 0 || (master == nullptr && masterLength > 0) || rowLength < 0 || rowCount < 0 || rowCount > 0xFFFF)
    return KSV_ERR_NO_BLOCK;
  // Measured in 64 bits; for example, 40000-byte rows times 60000 rows is 2.4 billion bytes, past
  // INT32_MAX, and is refused.
  const int64_t rowBytes = int64_t(rowLength) * rowCount;
  if (rowBytes > INT32_MAX || (rows == nullptr && rowBytes > 0)) return KSV_ERR_NO_BLOCK;
  KSVReqHeader header;
  // This is always a new record: the value is 0, and the action is an add or the new-record check.
  KSVFillSimpleHeader(&header, target, check != 0 ? KSV_ACTION_CHECK_NEW : uint16_t(KSV_ARCH_ADD), 0);
  KSVReqPut16(&header, KSV_HDR_VARIANT, uint16_t(value));
  KSVReqPut16(&header, KSV_HDR_ENTRY_COUNT, 1);
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(masterLength));
  KSVReqPut16(&header, KSV_HDR_DETAIL_COUNT, uint16_t(rowCount));
  KSVReqPut32(&header, KSV_HDR_DETAIL_LENGTH, uint32_t(rowLength));
  // The extra word is carried in the key-number field.
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, extra);
  // This is built by hand rather than through Exchange: master and rows are two ordinary appends,
  // so they sit back to back after the header with no raw part.
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  if ((masterLength > 0 && KSVAppendData2Req(block, master, masterLength) == nullptr) ||
      (rowBytes > 0 && KSVAppendData2Req(block, rows, int32_t(rowBytes)) == nullptr)) {
    KSVDestroyReq(block);
    return KSV_ERR_NO_BLOCK;
  }
  // *newId is written only when processing reports 0, and it comes from the answer-value field.
  if (KSVProcessReq(block) == 0 && newId != nullptr) *newId = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE));
  return KSVDestroyReq(block);
}

int32_t KSVAddMasterDetail(uint32_t target, int32_t value, const void *master, int32_t masterLength, const void *rows,
                           int32_t rowLength, int32_t rowCount, int32_t check, int32_t *newId) {
  return KSVAddMasterDetailEx(target, value, master, masterLength, rows, rowLength, rowCount, check, 0, newId);
}

static int32_t KeyToSpec(uint32_t target, int32_t action, uint32_t place, int32_t keyNumber, const void *key,
                         int32_t keyLength, uint32_t *out) {
  // out must have room for two words. Its first word is zeroed up front, so every failure path
  // leaves 0 there.
  if (out != nullptr) out[0] = 0;
  // Bad key arguments return 0 quietly, with no report, which callers cannot tell apart from a key
  // that was not found.
  if (keyLength < 0 || (key == nullptr && keyLength > 0)) return 0;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, 0);
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, uint32_t(keyNumber));
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(keyLength));
  KSVRequest *block = Exchange(&header, key, keyLength, nullptr, 0);
  if (block == nullptr) {
    // Only a block that could not be made or filled is reported, tagged with the caller's place.
    KSVReport(KSV_ERR_NO_BLOCK, place, 0);
    return 0;
  }
  uint32_t id = 0;
  if (AnswerCode(block) == 0) {
    id = KSVReqGet32(block, KSV_HDR_VALUE);
    if (out != nullptr) {
      out[0] = id;
      // The second word is copied only alongside a found id; on failure out[1] keeps what it held.
      out[1] = KSVReqGet32(block, KSV_HDR_SECOND_VALUE);
    }
  }
  KSVDestroyReq(block);
  // 0 stands for not found, for any failure and for a server id of 0.
  return int32_t(id);
}

int32_t KSVKey2RecSpec(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, uint32_t *out) {
  return KeyToSpec(target, KSV_KEYEXISTS, kPlaceKeyExists, keyNumber, key, keyLength, out);
}

int32_t KSVKeyLocateRecSpec(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, uint32_t *out) {
  return KeyToSpec(target, KSV_KEYLOCATE, kPlaceKeyLocate, keyNumber, key, keyLength, out);
}

int32_t KSVKey2RecID(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength) {
  // KeyToSpec writes two words into out, so the local needs two slots even though only the id is
  // returned.
  uint32_t spec[2] = {0, 0};
  return KSVKey2RecSpec(target, keyNumber, key, keyLength, spec);
}

int32_t KSVKeyExists(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength) {
  // Any non-zero id counts as existing.
  return KSVKey2RecID(target, keyNumber, key, keyLength) != 0 ? 1 : 0;
}

// The payload bytes the answer carries (0 for an answer without a header).
static int64_t CarriedPayload(KSVRequest *block) {
  const int32_t payload = KSVAnswerPayloadLength(block);
  // The payload length is -1 for an answer without a valid sent length.
  return payload > 0 ? payload : 0;
}

// Copies up to `size` bytes from the start of the answer's payload (its raw
// part), no more than the answer carries; the rest of the destination is
// left as it was.
static void CopyRawBack(KSVRequest *block, void *destination, int32_t size) {
  int64_t n = CarriedPayload(block);
  if (n > size) n = size;
  // Copying starts at the header's end, not at the master position, so when the raw part is
  // shorter than size the bytes after it come along too.
  if (n > 0) std::memcpy(destination, KSVGetRAWDataPtr(block), size_t(n));
}

static int32_t KeyBlockRequest(uint32_t target, int32_t keyNumber, int32_t action, uint32_t value, uint32_t secondValue,
                               void *keyBlock, void *buffer, int32_t entrySize, int32_t count, bool entries) {
  // The key block is both sent and overwritten by the answer, so it is required even when no
  // entries are wanted.
  if (keyBlock == nullptr) return KSV_ERR_NO_BLOCK;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, value);
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, uint32_t(keyNumber));
  // The second value is set only for entry reads: 1 for KSVGetData, the entry count for
  // KSVGetCache.
  if (entries) KSVReqPut32(&header, KSV_HDR_SECOND_VALUE, secondValue);
  // The key block always goes as a raw part of KSV_KEY_BLOCK_SIZE bytes, so the caller's buffer
  // must be that large.
  KSVRequest *block = Exchange(&header, keyBlock, KSV_KEY_BLOCK_SIZE, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  const int32_t code = AnswerCode(block);
  int32_t result = code;
  if (code == 0) {
    if (entries) {
      const int64_t size = int64_t(entrySize) * count;
      // A non-positive or oversized product becomes 0, so CopyEntries writes nothing.
      CopyEntries(block, buffer, size > 0 && size <= INT32_MAX ? int32_t(size) : 0);
      // On success an entry read returns the answer's entry count, read as signed 16 bits, in
      // place of 0. For example, a cache answer holding 3 entries gives 3.
      result = int16_t(KSVReqGet16(block, KSV_HDR_ENTRY_COUNT));
    }
    // The key block takes the answer's copy only on success; on error it keeps what was sent.
    CopyRawBack(block, keyBlock, KSV_KEY_BLOCK_SIZE);
  }
  KSVDestroyReq(block);
  return result;
}

int32_t KSVGetData(uint32_t target, int32_t keyNumber, int32_t action, uint32_t value, void *keyBlock, void *buffer,
                   int32_t entrySize) {
  // Asks for one entry of entrySize bytes.
  return KeyBlockRequest(target, keyNumber, action, value, 1, keyBlock, buffer, entrySize, 1, true);
}

int32_t KSVGetCache(uint32_t target, int32_t keyNumber, uint32_t value, void *keyBlock, void *buffer, int32_t entrySize,
                    int32_t count) {
  // count is both the entry count asked of the server and the number of entrySize slots in the
  // buffer.
  return KeyBlockRequest(target, keyNumber, KSV_GET_CACHE, value, uint32_t(count), keyBlock, buffer, entrySize, count,
                         true);
}

int32_t KSVGetKey(uint32_t target, int32_t keyNumber, int32_t action, uint32_t value, void *keyBlock) {
  // No entries are asked for, so the result is the answer code and only the key block changes.
  return KeyBlockRequest(target, keyNumber, action, value, 0, keyBlock, nullptr, 0, 0, false);
}

// A request of one action about one record; the answer value in *value
// when given.
static int32_t RecordAction(uint32_t target, int32_t action, uint32_t recordId, int32_t *value) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, recordId);
  KSVRequest *block = Exchange(&header, nullptr, 0, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  // The answer value is copied whatever the answer code.
  if (value != nullptr) *value = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE));
  return KSVDestroyReq(block);
}

int32_t KSVLock(uint32_t target, uint32_t recordId) { return RecordAction(target, KSV_ARCH_LOCK, recordId, nullptr); }

int32_t KSVLockEx(uint32_t target, uint32_t recordId, int32_t *value) {
  return RecordAction(target, KSV_ARCH_LOCK, recordId, value);
}

int32_t KSVUnlock(uint32_t target, uint32_t recordId) {
  const int32_t code = RecordAction(target, KSV_ARCH_UNLOCK, recordId, nullptr);
  // The log entry tells the server's administrator; the caller still learns
  // that the record stayed locked, whatever became of the entry.
  if (code < 0) KSVAdd_Internal_Err(target, code, kPlaceUnlock, nullptr);
  return code;
}

int32_t KSVDeleteRecordFromRecID(uint32_t target, uint32_t recordId) {
  return RecordAction(target, KSV_DB_DEL, recordId, nullptr);
}

int32_t KSVDeleteArc(uint32_t target, uint32_t recordId) {
  // A refused lock stops the delete, and the lock's own code is replaced by
  // KSV_ERR_LOCK_BEFORE_DELETE.
  if (KSVLock(target, recordId) < 0) return KSV_ERR_LOCK_BEFORE_DELETE;
  const int32_t code = RecordAction(target, KSV_ARCH_DEL, recordId, nullptr);
  // The unlock follows whether or not the delete succeeded; its result is not returned, only
  // logged by KSVUnlock when negative.
  KSVUnlock(target, recordId);
  return code;
}

// Goes through the lock, delete and unlock sequence of KSVDeleteArc.
int32_t KSVDelRecordFromRecID(uint32_t target, uint32_t recordId) { return KSVDeleteArc(target, recordId); }

int32_t KSVKillArchFromRecID(uint32_t target, uint32_t recordId) {
  return RecordAction(target, KSV_ARCH_KILL, recordId, nullptr);
}

int32_t KSVAskDelete(uint32_t target, uint32_t recordId) {
  return RecordAction(target, KSV_ARCH_ASK_DEL, recordId, nullptr);
}

int32_t KSVKillDeleting(uint32_t target, uint32_t recordId) {
  return RecordAction(target, KSV_KILL_DELETING, recordId, nullptr);
}

int32_t KSVConfirmDOC(uint32_t target, uint32_t value) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_CONFIRM_DOC, 0);
  // Unlike StoreRef, the value overwrites the session's ref even when it is 0.
  KSVReqPut32(&header, KSV_HDR_REF, value);
  KSVRequest *block = Exchange(&header, nullptr, 0, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  return KSVDestroyReq(block);
}

int32_t KSVGetKeyInfo(uint32_t target, void *buffer, int32_t bufferSize, int32_t *length) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_GET_KEYINFO, 0);
  KSVRequest *block = Exchange(&header, nullptr, 0, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  int32_t result = AnswerCode(block);
  if (result == 0) {
    const uint32_t raw = KSVReqGet32(block, KSV_HDR_RAW_LENGTH);
    // Checks run in order: a buffer too small first, then an answer that carries less than it
    // states, then a null buffer. For example, 120 bytes of key information against a 100-byte
    // buffer gives KSV_ERR_KEY_INFO_SIZE.
    if (bufferSize < 0 || int64_t(raw) > bufferSize) {
      result = KSV_ERR_KEY_INFO_SIZE;
    } else if (int64_t(raw) > CarriedPayload(block)) {
      result = NV3_ERR_XNT_SHORT_PAYLOAD; // the answer claims more than came
    } else if (buffer == nullptr && raw > 0) {
      result = NV3_ERR_GEN_BAD_SIZE;
    } else {
      if (raw > 0) std::memcpy(buffer, KSVGetRAWDataPtr(block), raw);
      if (length != nullptr) *length = int32_t(raw);
      // On success the result is the answer's second value, not 0; *length holds the byte count
      // copied.
      result = int32_t(KSVReqGet32(block, KSV_HDR_SECOND_VALUE));
    }
  }
  KSVDestroyReq(block);
  // The block is destroyed on every path after the exchange; the result is the answer code, a size
  // error or the second value.
  return result;
}

int32_t KSVGetDBStatus(uint32_t target, int32_t company, void *buffer) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, KSV_GET_DBSTATUS, 0);
  // The given company replaces the session's company that the header was filled with, cut to 16
  // bits.
  KSVReqPut16(&header, KSV_HDR_COMPANY, uint16_t(company));
  KSVRequest *block = Exchange(&header, nullptr, 0, nullptr, 0);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  const int32_t code = AnswerCode(block);
  // At most kDBStatusSize bytes are copied; when the answer carries fewer, the rest of the buffer
  // stays as it was.
  if (code == 0 && buffer != nullptr) CopyRawBack(block, buffer, kDBStatusSize);
  KSVDestroyReq(block);
  return code;
}
