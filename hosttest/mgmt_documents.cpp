// The stand-in server's master-detail documents: the check and add passes and the store of documents.

#include "hosttest/mgmt_documents.h"

#include <mutex>
#include <new>

#include "hosttest/mgmt_wire.h"

// One mutex guards the other fields; checkCode and addCode are the answers given to check and add
// actions, and nextId numbers stored documents starting at 1.
struct MGMStore {
  std::mutex lock;
  int32_t checkCode = 0;
  int32_t addCode = 0;
  int32_t nextId = 1;
  std::vector<MGMDocument> documents;
};

// Places a document request's parts from its header. 0 with *out set;
// MG_NOT_MINE for another action or no detail rows; General 18 for
// lengths and counts that do not match the request's `length` bytes.
static ErrorCode Place(const MGWHeader &h, int32_t length, MGMRequest *out) {
  // Only check and add actions with at least one detail row belong here; anything else is
  // MG_NOT_MINE, not an error.
  if ((h.action != MGM_ACTION_CHECK && h.action != MGM_ACTION_ADD) || h.detailCount == 0) return MG_NOT_MINE;
  if (length > MGM_REQUEST_MAX) return NV3_ERR_GEN_BAD_SIZE;
  const uint64_t raw = h.rawLength;
  // Example: raw 10, master 20, three rows of 8: used must be header size + 54; the master then
  // starts at header + 10 and the rows at header + 30.
  const uint64_t master = uint64_t(h.entryLength) + h.entryExtra;
  const uint64_t rowLength = h.detailLength;
  const uint64_t used = h.usedLength;
  // Every sum in 64 bits: no word can make it wrap.
  if (h.entryCount != 1 || used != uint64_t(length) || master == 0 || rowLength == 0 ||
      uint64_t(MGW_HEADER_SIZE) + raw + master + rowLength * h.detailCount != used)
    return NV3_ERR_GEN_BAD_SIZE;
  // The int32 casts cannot overflow, because every part sums to used, which equals length.
  out->header = h;
  out->masterOffset = int32_t(MGW_HEADER_SIZE + raw);
  out->masterLength = int32_t(master);
  out->rowOffset = int32_t(MGW_HEADER_SIZE + raw + master);
  out->rowLength = int32_t(rowLength);
  out->rowCount = h.detailCount;
  return 0;
}

ErrorCode MGMParseRequest(const uint8_t *request, int32_t length, MGMRequest *out) {
  if (request == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  MGWHeader h;
  // A request whose header cannot be read is not treated as a documents request.
  if (MGWReadHeader(request, length, &h) < 0) return MG_NOT_MINE;
  return Place(h, length, out);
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

// The new codes apply to every request answered after this returns, under the same mutex the
// answers take.
ErrorCode MGMSetAnswerCodes(MGMStore *store, int32_t checkCode, int32_t addCode) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(store->lock);
  store->checkCode = checkCode;
  store->addCode = addCode;
  return 0;
}

// Add stores the document only for codes 0 or above, or from -5999 to -4001; for any other code it
// answers that code with id 0 and stores nothing.
static bool Keeps(int32_t code) { return code >= 0 || (code >= -5999 && code <= -4001); }

// Copies the document out of the request; the parser has checked every
// part against the request's bytes.
static MGMDocument TakeDocument(const uint8_t *request, const MGMRequest &r) {
  // The id stays 0 here; the caller assigns it under the store's mutex.
  MGMDocument d;
  d.id = 0;
  d.company = r.header.company;
  d.database = r.header.target;
  d.value = r.header.variant;
  d.extra = r.header.keyNumber;
  d.master.assign(request + r.masterOffset, request + r.masterOffset + r.masterLength);
  for (int32_t i = 0; i < r.rowCount; i++) {
    // The row offset is computed in 64 bits, so index times row length cannot wrap.
    const uint8_t *row = request + r.rowOffset + int64_t(i) * r.rowLength;
    d.rows.emplace_back(row, row + r.rowLength);
  }
  return d;
}

// The store's answer to a request whose header is read.
static ErrorCode AnswerRequest(MGMStore *store, const MGWHeader &h, const uint8_t *request, int32_t length,
                               std::vector<uint8_t> *answer) {
  MGMRequest r;
  // Place is run on the header already read, so both MGMParseRequest and this path apply the same
  // size checks.
  const ErrorCode parsed = Place(h, length, &r);
  if (parsed == MG_NOT_MINE) return parsed;
  // A size error is sent back as a words answer carrying that code, and the call returns 0 because
  // the request was answered.
  if (parsed < 0) {
    MGWWordsAnswer(parsed, 0, answer);
    return 0;
  }
  try {
    // The mutex is held while deciding and storing, so concurrent adds get distinct ids; a failed
    // allocation becomes a no-memory answer.
    std::lock_guard<std::mutex> hold(store->lock);
    if (h.action == MGM_ACTION_CHECK) {
      MGWWordsAnswer(store->checkCode, 0, answer);
      return 0;
    }
    if (!Keeps(store->addCode)) {
      MGWWordsAnswer(store->addCode, 0, answer);
      return 0;
    }
    MGMDocument d = TakeDocument(request, r);
    // The id is taken before nextId++, so the stored document and the answer carry the same
    // number: the first add stores 1, answers 1 and leaves nextId at 2.
    d.id = store->nextId;
    store->documents.push_back(std::move(d));
    MGWWordsAnswer(store->addCode, store->nextId++, answer);
  } catch (const std::bad_alloc &) {
    MGWWordsAnswer(NV3_ERR_GEN_NO_MEMORY, 0, answer);
  }
  return 0;
}

ErrorCode MGMAnswer(MGMStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  return MGAreaAnswerBytes(store, AnswerRequest, request, length, answer, NV3_ERR_GEN_BAD_ARGUMENT, MG_NOT_MINE);
}

MGAnswerer MGMAnswerer(MGMStore *store) { return MGAreaAnswerer(store, AnswerRequest); }

// Returns how many documents match both company and database; out may be null to get only the
// count, and otherwise receives copies.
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
