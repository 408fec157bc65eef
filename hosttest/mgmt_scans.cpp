#include "hosttest/mgmt_scans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

enum : uint16_t {
  kRead = 3,
  kArchRead = 9,
  kFindStarts = 19,
  kFindContains = 20,
  kScanOpen = 21,
  kScanArchOpen = 22,
  kScanClose = 23,
  kSqlOpen = 76,
  kSqlClose = 77,
  kSqlRows = 78,
  kSqlFetch = 79,
};
enum : uint16_t { kStepLocate = 2, kStepNext = 3, kStepFind = 54 };

struct Cursor {
  uint32_t session;
  uint32_t database;
  uint16_t company;
  int32_t keyNumber;
  bool archive;
  bool positioned;
  Bytes lastKey;
};

struct Query {
  uint32_t session;
  std::vector<Bytes> rows;
  size_t next;
};

// The request's fields, read once from the wire-order header.
struct Request : MGWHeader {
  const uint8_t *payload;
  uint32_t payloadLength;
};

bool StartsWith(const Bytes &key, const uint8_t *bytes, uint32_t n) {
  return key.size() >= n && (n == 0 || std::memcmp(key.data(), bytes, n) == 0);
}

bool Contains(const Bytes &key, const uint8_t *bytes, uint32_t n) {
  if (n == 0) return true;
  return std::search(key.begin(), key.end(), bytes, bytes + n) != key.end();
}

} // namespace

struct MGCState {
  std::mutex lock;
  MGCProvider provider;
  int32_t nextHandle = 1;
  std::map<int32_t, Cursor> cursors;
  std::map<int32_t, Query> queries;
};

ErrorCode MGCMakeAnswer(const MGCAnswerFields &fields, const uint8_t *payload, int32_t length,
                        std::vector<uint8_t> *answer) {
  return MGWMakeAnswer(fields, payload, length, answer);
}

static void Refuse(ErrorCode code, Bytes *answer) {
  MGCAnswerFields fields;
  fields.code = code;
  MGCMakeAnswer(fields, nullptr, 0, answer);
}

// The records of the cursor's database as the provider gives them, or its
// negative code.
static ErrorCode Records(MGCState *state, uint32_t database, uint16_t company, int32_t keyNumber, bool archive,
                         std::vector<MGCEntry> *entries) {
  entries->clear();
  const ErrorCode result = state->provider(database, company, keyNumber, archive, entries);
  return result < 0 ? result : 0;
}

// The same in key order (equal keys in the provider's order).
static ErrorCode Ordered(MGCState *state, uint32_t database, uint16_t company, int32_t keyNumber, bool archive,
                         std::vector<MGCEntry> *entries) {
  if (ErrorCode e = Records(state, database, company, keyNumber, archive, entries)) return e;
  std::stable_sort(entries->begin(), entries->end(),
                   [](const MGCEntry &a, const MGCEntry &b) { return MGWKeyLess(a.key, b.key, a.integerKey); });
  return 0;
}

// The entry of the lowest key that `accept` takes (the first of equal
// ones), or null: one pass, the order a sort would give.
template <typename Accept> static const MGCEntry *Lowest(const std::vector<MGCEntry> &entries, Accept accept) {
  const MGCEntry *hit = nullptr;
  for (const MGCEntry &entry : entries)
    if (accept(entry) && (hit == nullptr || MGWKeyLess(entry.key, hit->key, entry.integerKey))) hit = &entry;
  return hit;
}

static void OpenScan(MGCState *state, const Request &r, Bytes *answer) {
  std::vector<MGCEntry> entries;
  const bool archive = r.action == kScanArchOpen;
  const ErrorCode result = Records(state, r.target, r.company, int32_t(r.keyNumber), archive, &entries);
  if (result < 0) return Refuse(result, answer);
  const int32_t handle = state->nextHandle++;
  state->cursors[handle] = Cursor{r.session, r.target, r.company, int32_t(r.keyNumber), archive, false, {}};
  MGCAnswerFields fields;
  fields.answerValue = handle;
  MGCMakeAnswer(fields, nullptr, 0, answer);
}

static void StepScan(MGCState *state, const Request &r, Bytes *answer) {
  auto found = state->cursors.find(int32_t(r.value));
  if (found == state->cursors.end() || found->second.session != r.session || found->second.database != r.target ||
      found->second.archive != (r.action == kArchRead))
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  Cursor &cursor = found->second;
  if (r.subMode != kStepNext && r.entryLength > r.payloadLength) return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  std::vector<MGCEntry> entries;
  const ErrorCode result = Records(state, cursor.database, cursor.company, cursor.keyNumber, cursor.archive, &entries);
  if (result < 0) return Refuse(result, answer);

  const MGCEntry *hit = nullptr;
  if (r.subMode == kStepNext) {
    hit = Lowest(entries, [&](const MGCEntry &entry) {
      return !cursor.positioned || MGWKeyLess(cursor.lastKey, entry.key, entry.integerKey);
    });
    if (hit == nullptr) return Refuse(MGC_END_OF_SCAN, answer);
  } else {
    const Bytes key(r.payload, r.payload + r.entryLength);
    hit = Lowest(entries, [&](const MGCEntry &entry) { return !MGWKeyLess(entry.key, key, entry.integerKey); });
    if (hit != nullptr && r.subMode == kStepFind && !StartsWith(hit->key, key.data(), uint32_t(key.size())))
      hit = nullptr;
    if (hit == nullptr) return Refuse(MGC_NOT_FOUND, answer);
  }

  Bytes payload(MGC_KEY_BLOCK_SIZE, 0);
  std::memcpy(payload.data(), hit->key.data(), std::min(hit->key.size(), size_t(MGC_KEY_BLOCK_SIZE)));
  payload.insert(payload.end(), hit->record.begin(), hit->record.end());
  MGCAnswerFields fields;
  fields.secondValue = hit->recordId;
  fields.entryCount = 1;
  fields.rawLength = MGC_KEY_BLOCK_SIZE;
  fields.entryLength = uint32_t(hit->record.size());
  if (MGCMakeAnswer(fields, payload.data(), int32_t(payload.size()), answer) < 0)
    return Refuse(NV3_ERR_GEN_BAD_SIZE, answer);
  cursor.positioned = true;
  cursor.lastKey = hit->key;
}

static void CloseScan(MGCState *state, const Request &r, Bytes *answer) {
  auto found = state->cursors.find(int32_t(r.value));
  if (found == state->cursors.end() || found->second.session != r.session)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  state->cursors.erase(found);
  Refuse(0, answer);
}

static void Search(MGCState *state, const Request &r, Bytes *answer) {
  if (r.value < 1 || r.value > 0x10000 || r.entryLength > r.payloadLength)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  std::vector<MGCEntry> entries;
  const ErrorCode result = Ordered(state, r.target, uint16_t(r.value - 1), int32_t(r.keyNumber), false, &entries);
  if (result < 0) return Refuse(result, answer);
  Bytes texts;
  int32_t count = 0, firstId = 0;
  for (const MGCEntry &entry : entries) {
    const bool match = r.action == kFindStarts ? StartsWith(entry.key, r.payload, r.entryLength)
                                               : Contains(entry.key, r.payload, r.entryLength);
    if (!match) continue;
    if (count++ == 0) firstId = entry.recordId;
    texts.insert(texts.end(), entry.key.begin(), entry.key.end());
    texts.push_back(0);
  }
  MGCAnswerFields fields;
  fields.value = count;
  fields.secondValue = firstId;
  fields.entryLength = uint32_t(texts.size());
  if (MGCMakeAnswer(fields, texts.data(), int32_t(texts.size()), answer) < 0)
    return Refuse(NV3_ERR_GEN_BAD_SIZE, answer);
}

// The key as a row text: trailing blanks cut, control bytes shown as '.'.
static std::string KeyText(const Bytes &key) {
  size_t n = key.size();
  while (n > 0 && key[n - 1] == ' ')
    --n;
  std::string text;
  for (size_t i = 0; i < n; ++i)
    text.push_back(key[i] < 0x20 ? '.' : char(key[i]));
  return text;
}

static void OpenQuery(MGCState *state, const Request &r, Bytes *answer) {
  if (r.value < 1 || r.value > 0x10000 || r.entryLength == 0 || r.entryLength > r.payloadLength ||
      r.payload[r.entryLength - 1] != 0)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  const std::string text(reinterpret_cast<const char *>(r.payload));
  bool withId;
  std::string name;
  if (text.rfind("SELECT KEY FROM ", 0) == 0) {
    withId = false;
    name = text.substr(16);
  } else if (text.rfind("SELECT ID, KEY FROM ", 0) == 0) {
    withId = true;
    name = text.substr(20);
  } else {
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  }
  if (name.size() != 4) return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  const uint32_t database = BIOGetBE32(reinterpret_cast<const uint8_t *>(name.data()));
  std::vector<MGCEntry> entries;
  const ErrorCode result = Ordered(state, database, uint16_t(r.value - 1), 1, false, &entries);
  if (result < 0) return Refuse(result, answer);
  Query query{r.session, {}, 0};
  for (const MGCEntry &entry : entries) {
    std::string row;
    if (withId) row = std::to_string(entry.recordId) + std::string(1, '\0');
    row += KeyText(entry.key);
    row.push_back('\0');
    query.rows.emplace_back(row.begin(), row.end());
  }
  const int32_t handle = state->nextHandle++;
  state->queries[handle] = std::move(query);
  MGCAnswerFields fields;
  fields.answerValue = handle;
  MGCMakeAnswer(fields, nullptr, 0, answer);
}

static void UseQuery(MGCState *state, const Request &r, Bytes *answer) {
  auto found = state->queries.find(int32_t(r.ref));
  if (found == state->queries.end() || found->second.session != r.session)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  Query &query = found->second;
  MGCAnswerFields fields;
  if (r.action == kSqlClose) {
    state->queries.erase(found);
    return Refuse(0, answer);
  }
  if (r.action == kSqlRows) {
    fields.answerValue = int32_t(query.rows.size());
    MGCMakeAnswer(fields, nullptr, 0, answer);
    return;
  }
  if (query.next >= query.rows.size()) return Refuse(MGC_END_OF_SCAN, answer);
  const Bytes &row = query.rows[query.next];
  fields.answerValue = int32_t(++query.next);
  fields.entryLength = uint32_t(row.size());
  if (MGCMakeAnswer(fields, row.data(), int32_t(row.size()), answer) < 0) Refuse(NV3_ERR_GEN_BAD_SIZE, answer);
}

ErrorCode MGCNew(MGCProvider provider, MGCState **state) {
  if (state == nullptr || !provider) return NV3_ERR_GEN_NULL_RECORD;
  *state = new (std::nothrow) MGCState();
  if (*state == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  (*state)->provider = std::move(provider);
  return 0;
}

ErrorCode MGCFree(MGCState *state) {
  delete state;
  return 0;
}

ErrorCode MGCAnswer(MGCState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  if (state == nullptr || request == nullptr || answer == nullptr || length < MGW_HEADER_SIZE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  Request r;
  MGWReadHeader(request, length, &r);
  r.payload = request + MGW_HEADER_SIZE;
  r.payloadLength = uint32_t(length - MGW_HEADER_SIZE);
  // The keys and texts the answerer reads lie in the raw part.
  if (r.rawLength < r.payloadLength) r.payloadLength = r.rawLength;

  const bool step = (r.action == kRead || r.action == kArchRead) &&
                    (r.subMode == kStepNext || r.subMode == kStepLocate || r.subMode == kStepFind);
  switch (r.action) {
  case kScanOpen:
  case kScanArchOpen:
  case kScanClose:
  case kFindStarts:
  case kFindContains:
  case kSqlOpen:
  case kSqlClose:
  case kSqlRows:
  case kSqlFetch: break;
  default:
    if (!step) return MGC_NOT_MINE;
  }
  std::lock_guard<std::mutex> hold(state->lock);
  try {
    switch (r.action) {
    case kScanOpen:
    case kScanArchOpen: OpenScan(state, r, answer); break;
    case kScanClose: CloseScan(state, r, answer); break;
    case kFindStarts:
    case kFindContains: Search(state, r, answer); break;
    case kSqlOpen: OpenQuery(state, r, answer); break;
    case kSqlClose:
    case kSqlRows:
    case kSqlFetch: UseQuery(state, r, answer); break;
    default: StepScan(state, r, answer); break;
    }
  } catch (...) {
    Refuse(NV3_ERR_GEN_NO_MEMORY, answer);
  }
  return 0;
}

// The entries of a map of cursors or queries that belong to the session.
template <typename Map> static int32_t CountOfSession(const Map &entries, uint32_t session) {
  int32_t n = 0;
  for (const auto &entry : entries)
    n += entry.second.session == session ? 1 : 0;
  return n;
}

int32_t MGCCursorCount(MGCState *state, uint32_t session) {
  if (state == nullptr) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return CountOfSession(state->cursors, session);
}

int32_t MGCQueryCount(MGCState *state, uint32_t session) {
  if (state == nullptr) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return CountOfSession(state->queries, session);
}
