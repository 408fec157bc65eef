// Service and administration operations: configuration, logs, statistics, jobs and client management.

#include "client/api/service.h"

#include <cstring>

#include "client/api/action_codes.h"
#include "client/api/client_state.h"
#include "client/api/request.h"
#include "client/api/transport.h"
#include "client/network/xnet_server.h"
#include "platform/byte_io.h"

namespace {

// One piece of a request's raw part.
struct Piece {
  const void *bytes;
  int64_t length;
};

constexpr uint32_t kLGAT = 0x4C474154; // 'LGAT'
constexpr int32_t kJobRecordAt = 28;

} // namespace

static uint8_t *Bytes(KSVRequest *block) { return block->header.bytes; }
static int32_t AnswerValue(const KSVRequest *block) { return int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE)); }

// A new block from the header with the pieces appended as its raw part.
// 0 and *out (the caller destroys it); -7003 when no block can be had or the
// pieces do not fit it, nothing sent and nothing left over.
static ErrorCode NewRequest(const KSVReqHeader &header, const Piece *pieces, int32_t count, KSVRequest **out) {
  *out = nullptr;
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  for (int32_t i = 0; i < count; ++i) {
    if (pieces[i].length <= 0) continue;
    // A piece beyond 2^31 cannot fit any block; its length must not wrap
    // into one that does.
    if (pieces[i].length > INT32_MAX ||
        KSVAppendRAWData2Req(block, pieces[i].bytes, int32_t(pieces[i].length)) == nullptr) {
      KSVDestroyReq(block);
      return KSV_ERR_NO_BLOCK;
    }
  }
  *out = block;
  return 0;
}

// Sends the header with the pieces as its raw part: the answer code.
static int32_t Send(const KSVReqHeader &header, const Piece *pieces = nullptr, int32_t count = 0) {
  KSVRequest *block = nullptr;
  const ErrorCode made = NewRequest(header, pieces, count, &block);
  if (made < 0) return made;
  KSVProcessReq(block);
  return KSVDestroyReq(block);
}

// A header for `action` to target 0 with value 0.
static KSVReqHeader Header(int32_t action, uint32_t target = 0) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, target, action, 0);
  return header;
}

// Sends the header with the pieces as its raw part and, when the server
// answers 0, lets `read` take what it needs from the answer still in the
// block before the block goes: read's result, else the answer code; -7003
// when no block can be had.
template <typename Read>
static int32_t Exchange(const KSVReqHeader &header, const Piece *pieces, int32_t count, Read read) {
  KSVRequest *block = nullptr;
  const ErrorCode made = NewRequest(header, pieces, count, &block);
  if (made < 0) return made;
  int32_t result = KSVProcessReq(block);
  if (result == 0) result = read(block);
  KSVDestroyReq(block);
  return result;
}

static int32_t SendWithRef(int32_t action, uint32_t ref) {
  KSVReqHeader header = Header(action);
  KSVReqPut32(&header, KSV_HDR_REF, ref);
  return Send(header);
}

static int32_t SendWithValue(int32_t action, uint32_t value) {
  KSVReqHeader header = Header(action);
  KSVReqPut32(&header, KSV_HDR_VALUE, value);
  return Send(header);
}

// The raw part of the answer now in the block; see KSVAnswerRawPart.
static ErrorCode RawPart(KSVRequest *block, const uint8_t **raw, uint32_t *rawLength) {
  return KSVAnswerRawPart(Bytes(block), KSVReqGet32(block, KSV_HDR_CAPACITY), raw, rawLength);
}

// The raw part of an answer that must carry its header: 1, or the answer's
// negative code; an answer of its transport words only is too short.
static ErrorCode WholeRawPart(KSVRequest *block, const uint8_t **raw, uint32_t *rawLength) {
  const ErrorCode found = RawPart(block, raw, rawLength);
  return found == 0 ? NV3_ERR_XNT_WRONG_LENGTH : found;
}

// Copies the first `size` bytes of the answer's raw part into `to`: 0; the
// answer's negative code, or the too-short code when the raw part is shorter.
static ErrorCode CopyFixed(KSVRequest *block, void *to, uint32_t size) {
  const uint8_t *raw = nullptr;
  uint32_t rawLength = 0;
  const ErrorCode found = RawPart(block, &raw, &rawLength);
  if (found < 0) return found;
  if (rawLength < size) return NV3_ERR_XNT_WRONG_LENGTH;
  std::memcpy(to, raw, size);
  return 0;
}

// Copies as much of the raw part as fits the caller's `size` bytes.
static void CopyUpTo(const uint8_t *raw, uint32_t rawLength, void *to, int32_t size) {
  const uint32_t n = rawLength < uint32_t(size) ? rawLength : uint32_t(size);
  if (n > 0) std::memcpy(to, raw, n);
}

static uint32_t Low16SignExtended(int32_t value) { return uint32_t(int32_t(int16_t(uint16_t(value)))); }

ErrorCode KSVAnswerRawPart(const uint8_t *answer, uint32_t available, const uint8_t **raw, uint32_t *rawLength) {
  if (answer == nullptr || raw == nullptr || rawLength == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *raw = nullptr;
  *rawLength = 0;
  if (available < uint32_t(KSV_TRANSPORT_WORDS)) return NV3_ERR_XNT_WRONG_LENGTH;
  const uint32_t length = BIOGetLE32(answer + KSV_HDR_ANSWER_SENT);
  if (length == 0) return 0;
  if (length < KSV_HEADER_SIZE || length > available) return NV3_ERR_XNT_WRONG_LENGTH;
  const uint32_t claimed = BIOGetLE32(answer + KSV_HDR_RAW_LENGTH);
  if (claimed > length - KSV_HEADER_SIZE) return NV3_ERR_XNT_WRONG_LENGTH;
  *raw = answer + KSV_HEADER_SIZE;
  *rawLength = claimed;
  return 1;
}

// Copies `length` text bytes into `text` (`size` bytes), cut to size - 1,
// and ends them with a NUL: the bytes copied. Nothing for a size under 1.
static int32_t CopyText(const uint8_t *from, uint32_t length, char *text, int32_t size) {
  if (size < 1) return 0;
  const uint32_t n = length < uint32_t(size - 1) ? length : uint32_t(size - 1);
  if (n > 0) std::memcpy(text, from, n);
  text[n] = 0;
  return int32_t(n);
}

ErrorCode KSVReadConfigAnswer(const uint8_t *raw, uint32_t rawLength, uint8_t *config, int32_t *value, char *text,
                              int32_t size) {
  if (raw == nullptr || config == nullptr || (text == nullptr && size > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (rawLength < KSV_CONFIG_TEXT_AT) return NV3_ERR_XNT_WRONG_LENGTH;
  const uint32_t textLength = BIOGetLE32(raw + KSV_CONFIG_LENGTH_AT);
  if (textLength > rawLength - KSV_CONFIG_TEXT_AT) return NV3_ERR_XNT_WRONG_LENGTH;
  std::memcpy(config, raw, KSV_SERVER_CONFIG_SIZE);
  if (value != nullptr) *value = int32_t(BIOGetLE32(raw + KSV_CONFIG_VALUE_AT));
  CopyText(raw + KSV_CONFIG_TEXT_AT, textLength, text, size);
  return 0;
}

ErrorCode KSVReadLogAnswer(const uint8_t *raw, uint32_t rawLength, uint16_t orderMark, char *text, int32_t size,
                           int32_t *first) {
  if (raw == nullptr || text == nullptr || size < 1 || first == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (rawLength < KSV_LOG_TEXT_AT) return NV3_ERR_XNT_WRONG_LENGTH;
  // A server of the other byte order writes both numbers in its own.
  const bool reversed = orderMark != KSV_BYTE_ORDER_MARK;
  const uint32_t firstValue = reversed ? BIOGetBE32(raw) : BIOGetLE32(raw);
  const uint32_t textLength = reversed ? BIOGetBE32(raw + 4) : BIOGetLE32(raw + 4);
  if (textLength > rawLength - KSV_LOG_TEXT_AT || textLength > uint32_t(INT32_MAX)) return NV3_ERR_XNT_WRONG_LENGTH;
  *first = int32_t(firstValue);
  CopyText(raw + KSV_LOG_TEXT_AT, textLength, text, size);
  // The answer's length, so that a caller can tell a text cut to its buffer.
  return int32_t(textLength);
}

ErrorCode KSVReadClientStats(const uint8_t *raw, uint32_t rawLength, uint32_t count, uint8_t *buffer, int32_t size) {
  if ((raw == nullptr && rawLength > 0) || buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (uint64_t(count) * KSV_CLIENT_STATS_SIZE > rawLength) return NV3_ERR_XNT_WRONG_LENGTH;
  const uint32_t fit = uint32_t(size / KSV_CLIENT_STATS_SIZE);
  const uint32_t copied = count < fit ? count : fit;
  if (copied > 0) std::memcpy(buffer, raw, size_t(copied) * KSV_CLIENT_STATS_SIZE);
  // The answer's count (at most 2^32 / 158, as the check above bounds it),
  // so that a caller can tell a list cut to its buffer.
  return int32_t(count);
}

ErrorCode KSVJobBlockImage(const KSVJobBlock *job, uint8_t image[KSV_JOB_BLOCK_SIZE]) {
  if (job == nullptr || image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(image, 0, KSV_JOB_BLOCK_SIZE);
  BIOPutLE32(image, job->kind);
  BIOPutLE32(image + 4, job->value);
  BIOPutLE32(image + 8, job->flags);
  // The record's handle is an address of this process: the server gets 0
  // in its place, the numbers as they are.
  uint8_t *record = image + kJobRecordAt;
  BIOPutLE32(record + 4, uint32_t(job->buffer.capacity));
  BIOPutLE32(record + 8, uint32_t(job->buffer.length));
  BIOPutLE16(record + 12, job->buffer.reserved);
  BIOPutLE16(record + 14, job->buffer.step);
  return 0;
}

int32_t KSVClientNum() {
  KSVRequest *block = nullptr;
  const ErrorCode made = NewRequest(Header(KSV_CLIENT_NUM), nullptr, 0, &block);
  if (made < 0) return made;
  KSVProcessReq(block);
  const int32_t value = AnswerValue(block);
  KSVDestroyReq(block);
  return value;
}

int32_t KSVClientDataFromNum(void *data, int32_t number, int32_t subMode) {
  if (data == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  KSVReqHeader header = Header(KSV_CLIENT_DATA);
  KSVReqPut32(&header, KSV_HDR_SECOND_VALUE, uint32_t(number));
  KSVReqPut16(&header, KSV_HDR_SUB_MODE, uint16_t(subMode));
  return Exchange(header, nullptr, 0, [&](KSVRequest *block) { return CopyFixed(block, data, KSV_CLIENT_DATA_SIZE); });
}

static int32_t Data2Display(int32_t value, const void *data1, int32_t length1, const void *data2, int32_t length2,
                            void *buffer, int32_t bufferLength, const void *data3, int32_t length3) {
  KSVReqHeader header = Header(KSV_DATA2DISPLAY);
  KSVReqPut32(&header, KSV_HDR_VALUE, uint32_t(length1));
  KSVReqPut32(&header, KSV_HDR_KEY_NUMBER, uint32_t(length2));
  KSVReqPut32(&header, KSV_HDR_SECOND_VALUE, uint32_t(value));
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(bufferLength));
  KSVReqPut32(&header, KSV_HDR_DETAIL_LENGTH, uint32_t(length3));
  const Piece pieces[] = {{buffer, bufferLength}, {data3, length3}, {data1, length1}, {data2, length2}};
  return Exchange(header, pieces, 4, [&](KSVRequest *block) -> ErrorCode {
    const uint8_t *raw = nullptr;
    uint32_t rawLength = 0;
    const ErrorCode found = RawPart(block, &raw, &rawLength);
    if (found < 0) return found;
    CopyUpTo(raw, rawLength, buffer, bufferLength);
    return 0;
  });
}

int32_t KSVData2Display(int32_t value, const void *data1, int32_t length1, const void *data2, int32_t length2,
                        void *buffer, int32_t bufferLength, const void *data3, int32_t length3) {
  if (length1 < 0 || length2 < 0 || bufferLength < 0 || length3 < 0 || (data1 == nullptr && length1 > 0) ||
      (data2 == nullptr && length2 > 0) || (buffer == nullptr && bufferLength > 0) || (data3 == nullptr && length3 > 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t result = Data2Display(value, data1, length1, data2, length2, buffer, bufferLength, data3, length3);
  if (result != 0) KSVReport(result, KSV_PLACE_D2DS, 0);
  return result;
}

int32_t KSVSetTBPUMode(int32_t mode) { return SendWithRef(KSV_NEED_USERNM, mode != 0 ? 1 : 2); }

int32_t KSVSetAutoExpMode(int32_t mode) { return SendWithRef(KSV_SET_AUTOEXP, mode != 0 ? 1 : 0); }

int32_t KSVSetJournalMode(int32_t mode) { return SendWithRef(KSV_SET_JOURNALMODE, uint32_t(mode)); }

static int32_t ChangeCommonFlag(int32_t flag, uint16_t set) {
  KSVReqHeader header = Header(KSV_CHNG_CMMNFLAG);
  KSVReqPut32(&header, KSV_HDR_REF, uint32_t(flag));
  KSVReqPut16(&header, KSV_HDR_SUB_MODE, set);
  return Send(header);
}

int32_t KSVSetCommonFlag(int32_t flag) { return ChangeCommonFlag(flag, 1); }

int32_t KSVClearCommonFlag(int32_t flag) { return ChangeCommonFlag(flag, 0); }

int32_t KSVUpdateULXX(int32_t value, int32_t flag) {
  return SendWithRef(flag != 0 ? KSV_UPDATE_ULMG : KSV_UPDATE_ULCF, uint32_t(value));
}

static int32_t ReadConfig(uint8_t *config, int32_t *value, char *text, int32_t size, int32_t *length) {
  return Exchange(Header(KSV_READ_CONFIG), nullptr, 0, [&](KSVRequest *block) -> ErrorCode {
    const uint8_t *raw = nullptr;
    uint32_t rawLength = 0;
    // Its transport words only: no configuration.
    const ErrorCode found = WholeRawPart(block, &raw, &rawLength);
    if (found < 0) return found;
    const ErrorCode read = KSVReadConfigAnswer(raw, rawLength, config, value, text, size);
    if (read == 0 && length != nullptr) *length = int32_t(rawLength);
    return read;
  });
}

int32_t KSVReadConfig(void *config, int32_t *value, char *text, int32_t size, int32_t *length) {
  if (config == nullptr || (text == nullptr && size > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t result = ReadConfig(static_cast<uint8_t *>(config), value, text, size, length);
  if (result != 0 && length != nullptr) *length = result;
  return result;
}

int32_t KSVRefreshConfig(const void *config) {
  if (config == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Piece piece = {config, KSV_SERVER_CONFIG_SIZE};
  return Send(Header(KSV_REFRESH_CONFIG), &piece, 1);
}

int32_t KSVGetLog(char *text, int32_t size, int32_t value, int32_t *first, int32_t *textLength) {
  if (text == nullptr || size < 1 || first == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t payload[8];
  BIOPutLE32(payload, uint32_t(value));
  BIOPutLE32(payload + 4, uint32_t(*first));
  const Piece piece = {payload, sizeof payload};
  return Exchange(Header(KSV_GET_LOG), &piece, 1, [&](KSVRequest *block) -> ErrorCode {
    const uint8_t *raw = nullptr;
    uint32_t rawLength = 0;
    // Without its header the answer has no byte-order mark to read.
    const ErrorCode found = WholeRawPart(block, &raw, &rawLength);
    if (found < 0) return found;
    const ErrorCode length =
        KSVReadLogAnswer(raw, rawLength, KSVReqGet16(block, KSV_HDR_ORDER_MARK), text, size, first);
    if (length < 0) return length;
    if (textLength != nullptr) *textLength = length;
    return 0;
  });
}

int32_t KSVChangeLevelLog(int32_t level) {
  uint8_t payload[4];
  BIOPutLE32(payload, uint32_t(level));
  const Piece piece = {payload, sizeof payload};
  return Send(Header(KSV_CHANGE_LEVELLOG), &piece, 1);
}

int32_t KSVChangeAdmPassword(const char *first, const char *second) {
  if (first == nullptr || second == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t firstLength = std::strlen(first), secondLength = std::strlen(second);
  // A text whose length does not fit its 32-bit word cannot fit a block.
  if (firstLength > INT32_MAX || secondLength > INT32_MAX) return KSV_ERR_NO_BLOCK;
  uint8_t firstWord[4], secondWord[4];
  BIOPutLE32(firstWord, uint32_t(firstLength));
  BIOPutLE32(secondWord, uint32_t(secondLength));
  const Piece pieces[] = {
      {firstWord, 4}, {first, int64_t(firstLength)}, {secondWord, 4}, {second, int64_t(secondLength)}};
  return Send(Header(KSV_CHANGE_ADM_PASS), pieces, 4);
}

int32_t KSVDelAdminJourn() { return Send(Header(KSV_DEL_ADMIN_JOUR)); }

int32_t KSVDumpJournal() { return Send(Header(KSV_DUMP_JOURNAL)); }

int32_t KSVOpenDataFile() { return Send(Header(KSV_OPEN_DATAFILE)); }

int32_t KSVCloseDataFile() { return Send(Header(KSV_CLOSE_DATAFILE)); }

int32_t KSVSendMessage(const char *text, int32_t value) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  KSVReqHeader header = Header(KSV_SEND_MSG);
  KSVReqPut32(&header, KSV_HDR_VALUE, Low16SignExtended(value));
  const Piece piece = {text, int64_t(std::strlen(text))};
  return Send(header, &piece, 1);
}

int32_t KSVRemoveClient(int32_t client) { return SendWithValue(KSV_REMOVE_CLIENT, Low16SignExtended(client)); }

int32_t KSVDeclareClientState(int32_t state) { return SendWithValue(KSV_DECLARE_STATE, uint32_t(state)); }

int32_t KSVGetServerStats(void *stats) {
  if (stats == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return Exchange(Header(KSV_GET_SERVER_STAT), nullptr, 0,
                  [&](KSVRequest *block) { return CopyFixed(block, stats, KSV_SERVER_STATS_SIZE); });
}

int32_t KSVGetClientStats(void *buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  return Exchange(Header(KSV_GET_CLIENT_STAT), nullptr, 0, [&](KSVRequest *block) -> ErrorCode {
    const uint8_t *raw = nullptr;
    uint32_t rawLength = 0;
    // Without its header the answer carries no client count.
    const ErrorCode found = WholeRawPart(block, &raw, &rawLength);
    if (found < 0) return found;
    return KSVReadClientStats(raw, rawLength, KSVReqGet32(block, KSV_HDR_SECOND_VALUE), static_cast<uint8_t *>(buffer),
                              size);
  });
}

int32_t KSVGetServerStatus(void *buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  return Exchange(Header(KSV_SERVER_STATUS), nullptr, 0, [&](KSVRequest *block) -> ErrorCode {
    const uint8_t *raw = nullptr;
    uint32_t rawLength = 0;
    const ErrorCode found = WholeRawPart(block, &raw, &rawLength);
    if (found < 0) return found;
    CopyUpTo(raw, rawLength, buffer, size);
    return int32_t(KSVReqGet32(block, KSV_HDR_SECOND_VALUE));
  });
}

int32_t KSVTestFeedback() { return Send(Header(KSV_TEST_PROGRESS)); }

int32_t KSVGetProgramFlags(int32_t *value) {
  return Exchange(Header(KSV_GET_PROGRAM_FLAGS), nullptr, 0, [&](KSVRequest *block) {
    if (value != nullptr) *value = AnswerValue(block);
    return 0;
  });
}

// Appends the raw part of the answer in the block to the buffer: 0, or the
// negative code of the answer or of the append.
static ErrorCode AppendAnswer(KSVRequest *block, GrowBuffer *buffer) {
  const uint8_t *raw = nullptr;
  uint32_t rawLength = 0;
  const ErrorCode found = RawPart(block, &raw, &rawLength);
  if (found < 0) return found;
  if (rawLength == 0) return 0;
  const ErrorCode appended = BUFAppend(buffer, raw, int32_t(rawLength));
  return appended < 0 ? appended : 0;
}

int32_t KSVJobExec(KSVJobBlock *job, const void *data, int32_t length) {
  if (job == nullptr || length < 0 || (data == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t image[KSV_JOB_BLOCK_SIZE];
  KSVJobBlockImage(job, image);
  const Piece pieces[] = {{image, KSV_JOB_BLOCK_SIZE}, {data, length}};
  return Exchange(Header(KSV_JOB_EXEC), pieces, 2, [&](KSVRequest *block) {
    if (job->flags & KSV_JOB_FLAG_COLLECT) {
      const ErrorCode appended = AppendAnswer(block, &job->buffer);
      if (appended < 0) return appended;
    }
    return AnswerValue(block);
  });
}

int32_t KSVCLQuery(const char *query, GrowBuffer *buffer, int32_t value) {
  if (query == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t length = std::strlen(query) + 1;
  if (length > INT32_MAX) return KSV_ERR_NO_BLOCK;
  KSVJobBlock job;
  std::memset(&job, 0, sizeof job);
  job.kind = KSV_JOB_KIND_CL_QUERY;
  job.value = uint32_t(value);
  if (buffer != nullptr) {
    job.buffer = *buffer;
    job.flags |= KSV_JOB_FLAG_COLLECT;
  }
  const int32_t result = KSVJobExec(&job, query, int32_t(length));
  // The append may have moved or grown the buffer's block.
  if (buffer != nullptr) *buffer = job.buffer;
  return result;
}

int32_t KSVKillArchivioPLU() { return Send(Header(KSV_KILL_LGAT, kLGAT)); }

int32_t KSVClientEXECMD(const char *command, GrowBuffer *buffer) {
  if (command == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Piece piece = {command, int64_t(std::strlen(command)) + 1};
  return Exchange(Header(KSV_INTERNAL_CMD), &piece, 1,
                  [&](KSVRequest *block) { return buffer != nullptr ? AppendAnswer(block, buffer) : 0; });
}

int32_t KSVClientDataState2String(char *buffer, int32_t size, int32_t state) {
  return XNETStateToString(buffer, size, state);
}

int32_t KSVExtraCustom(int32_t subMode, uint32_t ref) {
  KSVReqHeader header = Header(KSV_EXTRA_CUSTOM);
  KSVReqPut16(&header, KSV_HDR_SUB_MODE, uint16_t(subMode));
  KSVReqPut32(&header, KSV_HDR_REF, ref);
  return Exchange(header, nullptr, 0, [](KSVRequest *block) { return AnswerValue(block); });
}
