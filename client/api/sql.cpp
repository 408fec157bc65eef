// SQL queries: the query lives at the server, the client holds its handle
// (sent in the REF field) and takes its rows one at a time into a KSVSqlRow.
#include <cstring>
#include <new>

#include "client/api/action_codes.h"
#include "client/api/queue.h"
#include "client/api/scans.h"
#include "toolkit/foundation/memory.h"

// A query request of `action` carrying the handle in REF. The answer code;
// *value (when given) the answer value on code 0. With a row, its bytes
// are taken on code 0 and the result is the append's.
static int32_t QueryRequest(uint16_t action, int32_t handle, int32_t *value, KSVSqlRow *row) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0, action, 0);
  KSVReqPut32(&header, KSV_HDR_REF, uint32_t(handle));
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  int32_t result = KSVProcessReq(block);
  const int32_t answerValue = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE));
  if (result == 0 && row != nullptr) result = KSVTakeSqlRow(block, row);
  if (result == 0 && value != nullptr) *value = answerValue;
  KSVDestroyReq(block);
  return result;
}

int32_t KSVSqlQueryOpen(const char *text) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t length = strnlen(text, size_t(KSV_SQL_TEXT_MAX)) + 1;
  if (length > size_t(KSV_SQL_TEXT_MAX)) return KSV_ERR_SQL_TOO_LONG;
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0, KSV_SQL_QUERY_OPEN, 0);
  KSVReqPut32(&header, KSV_HDR_VALUE, uint32_t(KSVReqGet16(&header, KSV_HDR_COMPANY)) + 1);
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, uint32_t(length));
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  if (KSVAppendRAWData2Req(block, text, int32_t(length)) == nullptr) {
    KSVDestroyReq(block);
    return KSV_ERR_NO_BLOCK;
  }
  const int32_t code = KSVProcessReq(block);
  const int32_t handle = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE));
  KSVDestroyReq(block);
  return code == 0 ? handle : code;
}

int32_t KSVSqlQueryClose(int32_t handle) { return QueryRequest(KSV_SQL_QUERY_CLOSE, handle, nullptr, nullptr); }

int32_t KSVNumRowsInQuery(int32_t handle) {
  int32_t count = 0;
  const int32_t code = QueryRequest(KSV_SQL_NUM_ROWS, handle, &count, nullptr);
  return code == 0 ? count : code;
}

int32_t KSVFetchNextRowFromQuery(int32_t handle, KSVSqlRow *row) {
  if (row == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return QueryRequest(KSV_SQL_FETCH_ROW, handle, nullptr, row);
}

KSVSqlRow *KSVNewSqlRow() {
  auto *row = static_cast<KSVSqlRow *>(MMNewPtrClear(int32_t(sizeof(KSVSqlRow))));
  if (row == nullptr) return nullptr;
  if (BUFInitDefault(&row->buffer) < 0) {
    MMDisposePtr(row);
    return nullptr;
  }
  return row;
}

int32_t KSVDisposeSqlRow(KSVSqlRow *row) {
  if (row == nullptr) return 0;
  BUFDispose(&row->buffer);
  MMDisposePtr(row);
  return 0;
}

int32_t KSVGetFieldFromSqlRow(int32_t n, char *text, KSVSqlRow *row, int32_t size) {
  if (text == nullptr || row == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(text, 0, size_t(size));
  if (n < 1) return -1;
  const int32_t length = BUFGetLength(&row->buffer);
  // A row without field n leaves the text empty; the position reached is
  // then one past the row's end, which decides as for any field.
  const int32_t missing = int64_t(length > 0 ? length : 0) + 1 > size ? -1 : 0;
  if (length <= 0) return missing;
  const uint8_t *bytes = static_cast<const uint8_t *>(BUFLock(&row->buffer, 0));
  if (bytes == nullptr) return -1;
  // Find where field n starts: every NUL passed ends one field.
  int32_t at = 0;
  for (int32_t field = 1; field < n && at < length; ++at)
    if (bytes[at] == 0) ++field;
  int32_t result = missing;
  if (at < length && (n == 1 || bytes[at - 1] == 0)) {
    int32_t copied = 0;
    while (at + copied < length && bytes[at + copied] != 0 && copied < size - 1) {
      text[copied] = char(bytes[at + copied]);
      ++copied;
    }
    const bool cut = at + copied < length && bytes[at + copied] != 0;
    result = (cut || at + copied > size) ? -1 : 0;
  }
  BUFUnlock(&row->buffer);
  return result;
}
