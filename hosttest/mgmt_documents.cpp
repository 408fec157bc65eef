#include "hosttest/mgmt_documents.h"

#include <zlib.h>

#include <mutex>
#include <new>

#include "toolkit/foundation/byte_io.h"

static constexpr int32_t kHeader = 226;
static constexpr int32_t kWords = 38;

struct MGMStore {
  std::mutex lock;
  int32_t checkCode = 0;
  int32_t addCode = 0;
  int32_t nextId = 1;
  std::vector<MGMDocument> documents;
};

ErrorCode MGMParseRequest(const uint8_t *request, int32_t length, MGMRequest *out) {
  if (request == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < kHeader) return MGM_NOT_MY_ACTION;
  const uint16_t action = BIOGetBE16(request + 60);
  const uint16_t rowCount = BIOGetBE16(request + 80);
  if ((action != MGM_ACTION_CHECK && action != MGM_ACTION_ADD) || rowCount == 0) return MGM_NOT_MY_ACTION;
  if (length > MGM_REQUEST_MAX) return NV3_ERR_GEN_BAD_SIZE;
  const int16_t entries = int16_t(BIOGetBE16(request + 78));
  const uint64_t raw = BIOGetBE32(request + 82);
  const uint64_t master = uint64_t(BIOGetBE32(request + 86)) + BIOGetBE32(request + 90);
  const uint64_t rowLength = BIOGetBE32(request + 94);
  const uint64_t used = BIOGetBE32(request + 118);
  // Every sum in 64 bits: no word can make it wrap.
  if (entries != 1 || used != uint64_t(length) || master == 0 || rowLength == 0 ||
      uint64_t(kHeader) + raw + master + rowLength * rowCount != used)
    return NV3_ERR_GEN_BAD_SIZE;
  out->action = action;
  out->database = BIOGetBE32(request + 50);
  out->company = BIOGetBE16(request + 54);
  out->value = BIOGetBE16(request + 64);
  out->extra = BIOGetBE32(request + 70);
  out->masterOffset = int32_t(kHeader + raw);
  out->masterLength = int32_t(master);
  out->rowOffset = int32_t(kHeader + raw + master);
  out->rowLength = int32_t(rowLength);
  out->rowCount = rowCount;
  return 0;
}

ErrorCode MGMNew(MGMStore **out) {
  if (out == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *out = new (std::nothrow) MGMStore();
  return *out != nullptr ? 0 : NV3_ERR_GEN_NO_MEMORY;
}

ErrorCode MGMFree(MGMStore *store) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  delete store;
  return 0;
}

ErrorCode MGMSetAnswerCodes(MGMStore *store, int32_t checkCode, int32_t addCode) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(store->lock);
  store->checkCode = checkCode;
  store->addCode = addCode;
  return 0;
}

static void WordsAnswer(int32_t code, int32_t value, std::vector<uint8_t> *answer) {
  answer->assign(kWords, 0);
  BIOPutBE32(answer->data() + 10, uint32_t(code));
  BIOPutBE32(answer->data() + 14, uint32_t(value));
  BIOPutBE32(answer->data() + 30, uint32_t(crc32(0L, answer->data(), uInt(answer->size()))));
}

static bool Keeps(int32_t code) { return code >= 0 || (code >= -5999 && code <= -4001); }

// Copies the document out of the request; the parser has checked every
// part against the request's bytes.
static MGMDocument TakeDocument(const uint8_t *request, const MGMRequest &r) {
  MGMDocument d;
  d.id = 0;
  d.company = r.company;
  d.database = r.database;
  d.value = r.value;
  d.extra = r.extra;
  d.master.assign(request + r.masterOffset, request + r.masterOffset + r.masterLength);
  for (int32_t i = 0; i < r.rowCount; i++) {
    const uint8_t *row = request + r.rowOffset + int64_t(i) * r.rowLength;
    d.rows.emplace_back(row, row + r.rowLength);
  }
  return d;
}

ErrorCode MGMAnswer(MGMStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  if (store == nullptr || answer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  MGMRequest r;
  const ErrorCode parsed = MGMParseRequest(request, length, &r);
  if (parsed == MGM_NOT_MY_ACTION || parsed == NV3_ERR_GEN_BAD_ARGUMENT) return parsed;
  if (parsed < 0) {
    WordsAnswer(parsed, 0, answer);
    return 0;
  }
  try {
    std::lock_guard<std::mutex> hold(store->lock);
    if (r.action == MGM_ACTION_CHECK) {
      WordsAnswer(store->checkCode, 0, answer);
      return 0;
    }
    if (!Keeps(store->addCode)) {
      WordsAnswer(store->addCode, 0, answer);
      return 0;
    }
    MGMDocument d = TakeDocument(request, r);
    d.id = store->nextId;
    store->documents.push_back(std::move(d));
    WordsAnswer(store->addCode, store->nextId++, answer);
  } catch (const std::bad_alloc &) {
    WordsAnswer(NV3_ERR_GEN_NO_MEMORY, 0, answer);
  }
  return 0;
}

int32_t MGMDocuments(MGMStore *store, uint16_t company, uint32_t database, std::vector<MGMDocument> *out) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(store->lock);
  try {
    std::vector<MGMDocument> found;
    for (const MGMDocument &d : store->documents)
      if (d.company == company && d.database == database) found.push_back(d);
    const int32_t count = int32_t(found.size());
    if (out != nullptr) *out = std::move(found);
    return count;
  } catch (const std::bad_alloc &) {
    return NV3_ERR_GEN_NO_MEMORY;
  }
}
