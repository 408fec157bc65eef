// The stand-in server's scans, partial-key searches and SQL queries over records a source hands out in key order.

#include "hosttest/mgmt_scans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "client/api/action_codes.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The sub-modes a read step may carry. Locate seeks the first key not below the one sent. Next
// goes on from the cursor. Find is a locate whose hit must also start with the key sent.
// AnswerRequest passes a read with any other sub-mode to other answerers.
enum : uint16_t { kStepLocate = 2, kStepNext = 3, kStepFind = KSV_BY_SCAN_FIND };

// One open scan: the session and records it was opened for, and, once positioned, the key and id
// of the last record it returned, from which a next step seeks onward.
struct Cursor {
  uint32_t session;
  MGCWhere where;
  // False until the first step that answers with a record; a next step on an unpositioned cursor
  // seeks from the start (from is null).
  bool positioned;
  Bytes lastKey;
  int32_t lastId;
};

// One open query. Its rows are taken whole at open, each already in the form a fetch sends; next
// is the index of the row the next fetch sends, from 0 up to rows.size().
struct Query {
  uint32_t session;
  std::vector<Bytes> rows;
  size_t next;
};

// The request's header and where its key or text lies: the raw part, as
// far as it came.
struct Request {
  const MGWHeader &h;
  const uint8_t *payload;
  // The smaller of the header's raw length and the bytes that follow the header, set in
  // AnswerRequest, so no read goes past the packet.
  uint32_t payloadLength;
};

// An empty prefix matches every key, the empty key too, without reading bytes.
bool StartsWith(const Bytes &key, const uint8_t *bytes, uint32_t n) {
  return key.size() >= n && (n == 0 || std::memcmp(key.data(), bytes, n) == 0);
}

// For example, key "ABCD" contains "BC" but not "BD".
bool Contains(const Bytes &key, const uint8_t *bytes, uint32_t n) {
  if (n == 0) return true;
  return std::search(key.begin(), key.end(), bytes, bytes + n) != key.end();
}

} // namespace

// Every member is used under lock. nextHandle is shared by cursors and queries, so a scan handle
// and a query handle never have the same number.
struct MGCState {
  std::mutex lock;
  MGCSource source;
  int32_t nextHandle = 1;
  std::map<int32_t, Cursor> cursors;
  std::map<int32_t, Query> queries;
};

ErrorCode MGCMakeAnswer(const MGCAnswerFields &fields, const uint8_t *payload, int32_t length,
                        std::vector<uint8_t> *answer) {
  return MGWMakeAnswer(fields, payload, length, answer);
}

// An answer that carries only the code, with no payload; code 0 is the plain success answer of the
// closes.
static void Refuse(ErrorCode code, Bytes *answer) {
  MGCAnswerFields fields;
  fields.code = code;
  MGCMakeAnswer(fields, nullptr, 0, answer);
}

// The provider's records, or its negative code.
static ErrorCode Records(const MGCProvider &provider, const MGCWhere &where, std::vector<MGCEntry> *entries) {
  // A positive result is turned into 0, so a provider returning 1 cannot be taken for
  // MGC_NO_RECORD by a seek's caller.
  const ErrorCode result = provider(where.database, where.company, where.keyNumber, where.archive, entries);
  return result < 0 ? result : 0;
}

// Key order, equal keys by record id.
static bool EntryLess(const Bytes &key, int32_t id, const Bytes &otherKey, int32_t otherId, bool integer) {
  // Keys are equal when neither is below the other; ids then compare as unsigned, so id -1
  // (0xFFFFFFFF) comes after id 5.
  if (MGWKeyLess(key, otherKey, integer)) return true;
  if (MGWKeyLess(otherKey, key, integer)) return false;
  return uint32_t(id) < uint32_t(otherId);
}

MGCSource MGCListSource(MGCProvider provider) {
  MGCSource source;
  source.seek = [provider](const MGCWhere &where, const Bytes *from, bool after, int32_t afterId,
                           MGCEntry *hit) -> ErrorCode {
    std::vector<MGCEntry> entries;
    if (ErrorCode e = Records(provider, where, &entries)) return e;
    // The lowest it takes: one pass, the order a sort would give.
    const MGCEntry *lowest = nullptr;
    for (const MGCEntry &entry : entries) {
      const bool integer = entry.integerKey;
      // Records (A,7), (A,9), (B,1): after (A,7) takes (A,9) and (B,1), so the lowest is (A,9); a
      // locate of A takes all three and gives (A,7).
      const bool taken = from == nullptr || (after ? EntryLess(*from, afterId, entry.key, entry.recordId, integer)
                                                   : !MGWKeyLess(entry.key, *from, integer));
      // Whether keys compare as numbers is read from the entry being looked at.
      if (taken && (lowest == nullptr || EntryLess(entry.key, entry.recordId, lowest->key, lowest->recordId, integer)))
        lowest = &entry;
    }
    // No record taken, for an empty list or one where every record lies at or below from: *hit is
    // left as it was.
    if (lowest == nullptr) return MGC_NO_RECORD;
    *hit = *lowest;
    return 0;
  };
  source.keys = [provider](const MGCWhere &where, const MGCKeyVisitor &visit) -> ErrorCode {
    std::vector<MGCEntry> entries;
    if (ErrorCode e = Records(provider, where, &entries)) return e;
    // The comparator orders by a's integerKey flag alone.
    std::sort(entries.begin(), entries.end(), [](const MGCEntry &a, const MGCEntry &b) {
      return EntryLess(a.key, a.recordId, b.key, b.recordId, a.integerKey);
    });
    for (const MGCEntry &entry : entries)
      visit(entry.key, entry.recordId);
    return 0;
  };
  return source;
}

static void OpenScan(MGCState *state, const Request &r, Bytes *answer) {
  // The company is the header's as sent, 0-based, while a search or query takes its company
  // 1-based from the value field. Archive follows from which open action came.
  const MGCWhere where{r.h.target, r.h.company, int32_t(r.h.keyNumber), r.h.action == KSV_SCAN_ARCH_OPEN};
  // A database or key the source does not have is refused at the open.
  MGCEntry first;
  // This seek only probes the source. MGC_NO_RECORD is positive, so a database with no records
  // still opens; only a negative code refuses.
  const ErrorCode result = state->source.seek(where, nullptr, false, 0, &first);
  if (result < 0) return Refuse(result, answer);
  const int32_t handle = state->nextHandle++;
  state->cursors[handle] = Cursor{r.h.session, where, false, {}, 0};
  MGCAnswerFields fields;
  fields.answerValue = handle;
  MGCMakeAnswer(fields, nullptr, 0, answer);
}

static void StepScan(MGCState *state, const Request &r, Bytes *answer) {
  auto found = state->cursors.find(int32_t(r.h.value));
  // The handle is in the value field. A cursor answers only its own session, its database, and the
  // read action that matches its archive flag; an archive cursor, say, is refused a KSV_DB_READ.
  if (found == state->cursors.end() || found->second.session != r.h.session ||
      found->second.where.database != r.h.target || found->second.where.archive != (r.h.action == KSV_ARCH_READ))
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  Cursor &cursor = found->second;
  const bool next = r.h.subMode == kStepNext;
  // A locate or find takes its key from the raw part, entryLength bytes long, which must lie
  // within the bytes that came.
  if (!next && r.h.entryLength > r.payloadLength) return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);

  MGCEntry hit;
  ErrorCode result;
  if (next) {
    result = state->source.seek(cursor.where, cursor.positioned ? &cursor.lastKey : nullptr, true, cursor.lastId, &hit);
    if (result == MGC_NO_RECORD) return Refuse(NV3_ERR_GEN_PAST_END, answer);
  } else {
    const Bytes key(r.payload, r.payload + r.h.entryLength);
    result = state->source.seek(cursor.where, &key, false, 0, &hit);
    // Keys "AA" and "AC" with find "AB": the locate lands on "AC", which does not start with "AB",
    // so nothing is found.
    if (result == 0 && r.h.subMode == kStepFind && !StartsWith(hit.key, key.data(), uint32_t(key.size())))
      result = MGC_NO_RECORD;
    // Returning here leaves the cursor where it was.
    if (result == MGC_NO_RECORD) return Refuse(NV3_ERR_GEN_NO_FIELD, answer);
  }
  if (result < 0) return Refuse(result, answer);

  // The key is cut to 112 bytes or zero-filled to 112, then the record follows: a 10-byte key and
  // a 50-byte record make 162 bytes.
  Bytes payload(MGC_KEY_BLOCK_SIZE, 0);
  std::memcpy(payload.data(), hit.key.data(), std::min(hit.key.size(), size_t(MGC_KEY_BLOCK_SIZE)));
  payload.insert(payload.end(), hit.record.begin(), hit.record.end());
  MGCAnswerFields fields;
  fields.secondValue = hit.recordId;
  fields.entryCount = 1;
  fields.rawLength = MGC_KEY_BLOCK_SIZE;
  fields.entryLength = uint32_t(hit.record.size());
  // A refused answer leaves the cursor unmoved.
  if (MGCMakeAnswer(fields, payload.data(), int32_t(payload.size()), answer) < 0)
    return Refuse(NV3_ERR_GEN_BAD_SIZE, answer);
  // The cursor moves only once the answer is made.
  cursor.positioned = true;
  cursor.lastKey = std::move(hit.key);
  cursor.lastId = hit.recordId;
}

static void CloseScan(MGCState *state, const Request &r, Bytes *answer) {
  auto found = state->cursors.find(int32_t(r.h.value));
  if (found == state->cursors.end() || found->second.session != r.h.session)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  state->cursors.erase(found);
  Refuse(0, answer);
}

static void Search(MGCState *state, const Request &r, Bytes *answer) {
  // The company, 1-based, must lie in 1..65536, so that value - 1 fits the 16-bit company field.
  if (r.h.value < 1 || r.h.value > 0x10000 || r.h.entryLength > r.payloadLength)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  const MGCWhere where{r.h.target, uint16_t(r.h.value - 1), int32_t(r.h.keyNumber), false};
  const bool starts = r.h.action == KSV_FIND_STARTS;
  Bytes texts;
  int32_t count = 0, firstId = 0;
  const ErrorCode result = state->source.keys(where, [&](const Bytes &key, int32_t recordId) {
    const bool match = starts ? StartsWith(key, r.payload, r.h.entryLength) : Contains(key, r.payload, r.h.entryLength);
    if (!match) return;
    // Keys come in key order, so firstId is the id of the lowest matching key; it stays 0 when
    // nothing matches.
    if (count++ == 0) firstId = recordId;
    // Past the longest answer the matches are only counted: the answer is
    // refused all the same.
    if (texts.size() > size_t(MGW_ANSWER_MAX)) return;
    // Matches "AB" and "AC" give "AB\0AC\0", six bytes.
    texts.insert(texts.end(), key.begin(), key.end());
    texts.push_back(0);
  });
  if (result < 0) return Refuse(result, answer);
  MGCAnswerFields fields;
  fields.value = count;
  fields.secondValue = firstId;
  fields.entryLength = uint32_t(texts.size());
  if (MGCMakeAnswer(fields, texts.data(), int32_t(texts.size()), answer) < 0)
    return Refuse(NV3_ERR_GEN_BAD_SIZE, answer);
}

// The key as a row text: trailing blanks cut, control bytes shown as '.'.
static std::string KeyText(const Bytes &key) {
  // Key bytes 'A', 0x01, ' ', ' ' give "A."; bytes from 0x80 up are kept as they are.
  size_t n = key.size();
  while (n > 0 && key[n - 1] == ' ')
    --n;
  std::string text;
  for (size_t i = 0; i < n; ++i)
    text.push_back(key[i] < 0x20 ? '.' : char(key[i]));
  return text;
}

static void OpenQuery(MGCState *state, const Request &r, Bytes *answer) {
  // The text must end with a NUL inside entryLength, so reading it as a C string never runs past
  // the raw part. An earlier NUL ends the text sooner.
  if (r.h.value < 1 || r.h.value > 0x10000 || r.h.entryLength == 0 || r.h.entryLength > r.payloadLength ||
      r.payload[r.h.entryLength - 1] != 0)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  const std::string text(reinterpret_cast<const char *>(r.payload));
  bool withId;
  std::string name;
  // rfind at position 0 tests for a prefix; the two prefixes are 16 and 20 characters long.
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
  // The four characters, read as a big-endian word, are the database number. The query always
  // reads key 1, never the archive.
  const MGCWhere where{BIOGetBE32(reinterpret_cast<const uint8_t *>(name.data())), uint16_t(r.h.value - 1), 1, false};
  Query query{r.h.session, {}, 0};
  const ErrorCode result = state->source.keys(where, [&](const Bytes &key, int32_t recordId) {
    std::string row;
    // Id 12 with key "AB  " gives the row "12\0AB\0"; without ID it is "AB\0".
    if (withId) row = std::to_string(recordId) + std::string(1, '\0');
    row += KeyText(key);
    row.push_back('\0');
    query.rows.emplace_back(row.begin(), row.end());
  });
  if (result < 0) return Refuse(result, answer);
  const int32_t handle = state->nextHandle++;
  state->queries[handle] = std::move(query);
  MGCAnswerFields fields;
  fields.answerValue = handle;
  MGCMakeAnswer(fields, nullptr, 0, answer);
}

static void UseQuery(MGCState *state, const Request &r, Bytes *answer) {
  // A query's handle is in the ref field, not the value field as for scans.
  auto found = state->queries.find(int32_t(r.h.ref));
  if (found == state->queries.end() || found->second.session != r.h.session)
    return Refuse(NV3_ERR_GEN_BAD_ARGUMENT, answer);
  Query &query = found->second;
  MGCAnswerFields fields;
  if (r.h.action == KSV_SQL_QUERY_CLOSE) {
    state->queries.erase(found);
    return Refuse(0, answer);
  }
  if (r.h.action == KSV_SQL_NUM_ROWS) {
    fields.answerValue = int32_t(query.rows.size());
    MGCMakeAnswer(fields, nullptr, 0, answer);
    return;
  }
  // Every fetch after the last row gets this same refusal.
  if (query.next >= query.rows.size()) return Refuse(NV3_ERR_GEN_PAST_END, answer);
  const Bytes &row = query.rows[query.next];
  // The answer value counts from 1: the first fetch sends rows[0] with answer value 1.
  fields.answerValue = int32_t(++query.next);
  fields.entryLength = uint32_t(row.size());
  if (MGCMakeAnswer(fields, row.data(), int32_t(row.size()), answer) < 0) Refuse(NV3_ERR_GEN_BAD_SIZE, answer);
}

ErrorCode MGCNew(MGCSource source, MGCState **state) {
  if (state == nullptr || !source.seek || !source.keys) return NV3_ERR_GEN_NULL_RECORD;
  *state = new (std::nothrow) MGCState();
  if (*state == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  (*state)->source = std::move(source);
  return 0;
}

ErrorCode MGCFree(MGCState *state) {
  delete state;
  return 0;
}

// The scans' answer to a request whose header is read.
static ErrorCode AnswerRequest(MGCState *state, const MGWHeader &h, const uint8_t *request, int32_t length,
                               Bytes *answer) {
  // This first switch only sorts out what this answerer takes, without the lock. Any other request
  // gets MG_NOT_MINE with the state and *answer untouched.
  switch (h.action) {
  case KSV_SCAN_OPEN:
  case KSV_SCAN_ARCH_OPEN:
  case KSV_SCAN_CLOSE:
  case KSV_FIND_STARTS:
  case KSV_FIND_CONTAINS:
  case KSV_SQL_QUERY_OPEN:
  case KSV_SQL_QUERY_CLOSE:
  case KSV_SQL_NUM_ROWS:
  case KSV_SQL_FETCH_ROW: break;
  case KSV_DB_READ:
  case KSV_ARCH_READ:
    if (h.subMode == kStepNext || h.subMode == kStepLocate || h.subMode == kStepFind) break;
    return MG_NOT_MINE;
  default: return MG_NOT_MINE;
  }
  // The keys and texts the answerer reads lie in the raw part.
  const Request r{h, request + MGW_HEADER_SIZE, std::min(h.rawLength, uint32_t(length - MGW_HEADER_SIZE))};
  // The lock is held across the source's calls as well.
  std::lock_guard<std::mutex> hold(state->lock);
  try {
    switch (h.action) {
    case KSV_SCAN_OPEN:
    case KSV_SCAN_ARCH_OPEN: OpenScan(state, r, answer); break;
    case KSV_SCAN_CLOSE: CloseScan(state, r, answer); break;
    case KSV_FIND_STARTS:
    case KSV_FIND_CONTAINS: Search(state, r, answer); break;
    case KSV_SQL_QUERY_OPEN: OpenQuery(state, r, answer); break;
    case KSV_SQL_QUERY_CLOSE:
    case KSV_SQL_NUM_ROWS:
    case KSV_SQL_FETCH_ROW: UseQuery(state, r, answer); break;
    // Only KSV_DB_READ and KSV_ARCH_READ with one of the three step sub-modes get here.
    default: StepScan(state, r, answer); break;
    }
  } catch (...) {
    // A throw from any handler, for instance a failed allocation while gathering records or rows,
    // still gives an answer, General 2, and the result stays 0.
    Refuse(NV3_ERR_GEN_NO_MEMORY, answer);
  }
  return 0;
}

ErrorCode MGCAnswer(MGCState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  return MGAreaAnswerBytes(state, AnswerRequest, request, length, answer, NV3_ERR_GEN_BAD_ARGUMENT,
                           NV3_ERR_GEN_BAD_ARGUMENT);
}

MGAnswerer MGCAnswerer(MGCState *state) { return MGAreaAnswerer(state, AnswerRequest); }

// The entries of a map of cursors or queries that belong to the session.
template <typename Map> static int32_t CountOfSession(const Map &entries, uint32_t session) {
  // One pass over every open entry, counting those whose session matches.
  int32_t n = 0;
  for (const auto &entry : entries)
    n += entry.second.session == session ? 1 : 0;
  return n;
}

int32_t MGCCursorCount(MGCState *state, uint32_t session) {
  // A null state counts as none and takes no lock.
  if (state == nullptr) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return CountOfSession(state->cursors, session);
}

int32_t MGCQueryCount(MGCState *state, uint32_t session) {
  if (state == nullptr) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return CountOfSession(state->queries, session);
}
