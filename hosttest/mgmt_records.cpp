// The stand-in server's record store: records per company and database with key indexes and locks, and its answerer.

#include "hosttest/mgmt_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "client/api/action_codes.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"
#include "plugin/layouts.h"
#include "toolkit/foundation/memory.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr uint16_t kCheckNew = KSV_ACTION_CHECK_BIT | KSV_ARCH_CHECKNEW;
constexpr uint16_t kCheck = KSV_ACTION_CHECK_BIT | KSV_ARCH_CHECK;
constexpr uint32_t kSYST = 0x53595354;
constexpr int32_t kErrorEntrySize = 52;
constexpr uint32_t kLastId = 0xFFFFFFFFu;

struct KeyPart {
  uint16_t offset, length;
};

// What the store needs of a database's layout.
struct LayoutInfo {
  bool present = false;
  int32_t recordLength = 0;
  std::vector<std::vector<KeyPart>> keys; // key n at n - 1
  std::vector<bool> integerKeys;          // key n orders as a number
};

// One entry of a key index: a record's key and its id.
struct IndexEntry {
  Bytes key;
  uint32_t id;
};

// Key order as the key's type orders it, equal keys by record id.
struct IndexOrder {
  bool integer = false;
  bool operator()(const IndexEntry &a, const IndexEntry &b) const {
    if (MGWKeyLess(a.key, b.key, integer)) return true;
    if (MGWKeyLess(b.key, a.key, integer)) return false;
    return a.id < b.id;
  }
};

typedef std::set<IndexEntry, IndexOrder> KeyIndex;

// The records of one company's database, under their own lock.
struct RecordSet {
  explicit RecordSet(const LayoutInfo *of) : layout(of) {
    for (bool integer : of->integerKeys)
      indexes.emplace_back(IndexOrder{integer});
  }
  std::mutex lock;
  const LayoutInfo *layout;
  std::map<uint32_t, Bytes> records;
  std::vector<KeyIndex> indexes;      // key n at n - 1
  std::map<uint32_t, uint32_t> locks; // record id -> session
  uint32_t nextId = 1;
};

typedef std::pair<int32_t, uint32_t> SetName; // company (1-based), database

// Where a request's raw part and master entries lie in its bytes.
struct Parts {
  const uint8_t *raw;    // header.rawLength bytes
  const uint8_t *master; // masterSize bytes: all that follows the raw part
  int32_t masterSize;
};

} // namespace

struct MGDStore {
  std::mutex lock;
  std::map<SetName, std::unique_ptr<RecordSet>> sets;
  std::map<uint32_t, int32_t> checkAnswers;
  std::map<uint32_t, LayoutInfo> layouts; // never erased: a set keeps a pointer to its layout
  std::vector<Bytes> errorLog;
  int32_t confirmed = 0;
};

// Places the raw part and the master entries. 0; General 18 when the used
// length is not the request's length or the raw part reaches past its end.
static ErrorCode TakeParts(const MGWHeader &h, const uint8_t *request, int32_t length, Parts *out) {
  if (h.usedLength != uint32_t(length)) return NV3_ERR_GEN_BAD_SIZE;
  const uint32_t payload = uint32_t(length - MGW_HEADER_SIZE);
  if (h.rawLength > payload) return NV3_ERR_GEN_BAD_SIZE;
  out->raw = request + MGW_HEADER_SIZE;
  out->master = out->raw + h.rawLength;
  out->masterSize = int32_t(payload - h.rawLength);
  return 0;
}

// Reads the layout of a database once; a missing one is remembered too.
// The resource passed the layout check when it was loaded, so its key
// entries lie inside it. Called with the store's lock held.
static const LayoutInfo &LayoutOf(MGDStore *store, uint32_t database) {
  auto found = store->layouts.find(database);
  if (found != store->layouts.end()) return found->second;
  LayoutInfo info;
  MemHandle handle = nullptr;
  if (LYLoadLayout(database, &handle) == 0) {
    const auto *bytes = static_cast<const uint8_t *>(MMLockHandle(handle));
    const uint32_t fields = BIOGetLE32(bytes + 4);
    info.present = true;
    info.recordLength = BIOGetLE16(bytes + fields + 2);
    const uint32_t keyCount = BIOGetLE32(bytes + 12);
    uint32_t at = LY_HEAD_SIZE;
    for (uint32_t k = 0; k < keyCount; ++k) {
      const uint16_t parts = BIOGetLE16(bytes + at + 6);
      std::vector<KeyPart> key;
      for (uint16_t p = 0; p < parts; ++p) {
        const uint8_t *part = bytes + at + LY_KEY_ENTRY_SIZE + p * LY_KEY_PART_SIZE;
        key.push_back({BIOGetLE16(part), BIOGetLE16(part + 2)});
      }
      info.keys.push_back(key);
      // A key of several parts orders as the number its bytes hold.
      info.integerKeys.push_back(parts != 1 || BIOGetLE16(bytes + at + LY_KEY_ENTRY_SIZE + 4) == uint16_t(FLD_INTEGER));
      at += LY_KEY_ENTRY_SIZE + parts * LY_KEY_PART_SIZE;
    }
    LYFreeLayout(handle);
  }
  return store->layouts.emplace(database, info).first->second;
}

// The set of a company's database: made on first use when `make` is set
// and the database has a layout; else null when there is none. The store's
// lock is held.
static RecordSet *FindSet(MGDStore *store, int32_t company, uint32_t database, bool make) {
  auto found = store->sets.find({company, database});
  if (found != store->sets.end()) return found->second.get();
  if (!make) return nullptr;
  const LayoutInfo &layout = LayoutOf(store, database);
  if (!layout.present) return nullptr;
  auto made = std::make_unique<RecordSet>(&layout);
  RecordSet *set = made.get();
  store->sets.emplace(SetName{company, database}, std::move(made));
  return set;
}

// The set of a company's database, taken under the store's lock; null when
// it has no records yet.
static RecordSet *ExistingSet(MGDStore *store, int32_t company, uint32_t database) {
  std::lock_guard<std::mutex> hold(store->lock);
  return FindSet(store, company, database, false);
}

static Bytes KeyOf(const std::vector<KeyPart> &key, const Bytes &record) {
  Bytes bytes;
  for (const KeyPart &part : key)
    bytes.insert(bytes.end(), record.begin() + part.offset, record.begin() + part.offset + part.length);
  return bytes;
}

// Drops a record, its index entries and its lock. The set's lock is held.
static void EraseRecord(RecordSet &set, uint32_t id) {
  auto found = set.records.find(id);
  if (found == set.records.end()) return;
  for (size_t k = 0; k < set.indexes.size(); ++k)
    set.indexes[k].erase(IndexEntry{KeyOf(set.layout->keys[k], found->second), id});
  set.records.erase(found);
  set.locks.erase(id);
}

// Puts or replaces a record of the layout's length under `id`, with its
// index entries. The set's lock is held.
static void PutRecord(RecordSet &set, uint32_t id, Bytes record) {
  auto found = set.records.find(id);
  if (found != set.records.end()) {
    for (size_t k = 0; k < set.indexes.size(); ++k)
      set.indexes[k].erase(IndexEntry{KeyOf(set.layout->keys[k], found->second), id});
  }
  for (size_t k = 0; k < set.indexes.size(); ++k)
    set.indexes[k].insert(IndexEntry{KeyOf(set.layout->keys[k], record), id});
  set.records[id] = std::move(record);
  set.nextId = std::max(set.nextId, id + 1);
}

// The whole answer: header fields big-endian, the payload, the CRC-32. A
// record is never longer than its layout, far below the longest answer.
static void Answer(Bytes *answer, int32_t code, uint32_t value, uint32_t second, const Bytes &record) {
  const size_t payload = record.size();
  MGWAnswerFields fields;
  fields.code = code;
  fields.answerValue = int32_t(value);
  fields.value = int32_t(value);
  fields.secondValue = int32_t(second);
  if (payload > 0) {
    fields.entryCount = 1;
    fields.entryLength = uint32_t(payload);
  }
  MGWMakeAnswer(fields, record.data(), int32_t(payload), answer);
}

// The record whose key n (1-based, checked) is the given bytes: the lowest
// such id, or 0. A locate without one takes the first record whose key is
// above them.
static uint32_t FindByKey(const RecordSet &set, uint32_t n, const uint8_t *bytes, uint32_t length, bool locate) {
  const KeyIndex &index = set.indexes[n - 1];
  IndexEntry wanted{Bytes(bytes, bytes + length), 0};
  // Keys that order as equal (a number of another width) are not the key.
  const bool integer = index.key_comp().integer;
  for (auto at = index.lower_bound(wanted); at != index.end() && !MGWKeyLess(wanted.key, at->key, integer); ++at)
    if (at->key == wanted.key) return at->id;
  if (!locate) return 0;
  wanted.id = kLastId;
  const auto above = index.upper_bound(wanted);
  return above != index.end() ? above->id : 0;
}

// Whether another session holds the record's lock.
static bool LockedByOther(const RecordSet &set, uint32_t id, uint32_t session) {
  auto held = set.locks.find(id);
  return held != set.locks.end() && held->second != session;
}

static int32_t Read(const MGWHeader &h, const Parts &p, RecordSet &set, Bytes *answer) {
  uint32_t id = h.value;
  if (h.subMode == 1) {
    if (h.keyNumber < 1 || h.keyNumber > set.indexes.size()) return MGD_NOT_FOUND;
    id = FindByKey(set, h.keyNumber, p.raw, h.rawLength, false);
  }
  auto found = set.records.find(id);
  if (found == set.records.end()) return MGD_NOT_FOUND;
  Answer(answer, 0, id, 0, found->second);
  return 0;
}

// An add or write; a check pass answers `checkCode` and writes nothing.
static int32_t Write(const MGWHeader &h, const Parts &p, uint32_t session, int32_t checkCode, RecordSet &set,
                     Bytes *answer) {
  if (h.entryCount != 1 || h.entryLength > uint32_t(p.masterSize)) return MG_BAD_REQUEST;
  if (h.entryLength != uint32_t(set.layout->recordLength)) return MGD_WRONG_LENGTH;
  const bool adding = h.action == KSV_DB_ADD || h.action == KSV_ARCH_ADD || h.action == kCheckNew;
  const bool checking = h.action == kCheck || h.action == kCheckNew;
  uint32_t id = h.value;
  if (!adding) {
    if (set.records.count(id) == 0) return MGD_NOT_FOUND;
    if (LockedByOther(set, id, session)) return MGD_LOCKED;
  }
  if (checking) {
    Answer(answer, checkCode, id, 0, {});
    return 0;
  }
  if (adding) id = set.nextId++;
  PutRecord(set, id, Bytes(p.master, p.master + h.entryLength));
  Answer(answer, 0, id, 0, {});
  return 0;
}

// The answer code of an action on one record by id.
static int32_t RecordAction(const MGWHeader &h, uint32_t session, RecordSet &set) {
  const uint32_t id = h.value;
  const bool exists = set.records.count(id) != 0;
  switch (h.action) {
  case KSV_DB_DEL:
  case KSV_ARCH_DEL:
  case KSV_ARCH_KILL:
    if (!exists) return MGD_NOT_FOUND;
    if (LockedByOther(set, id, session)) return MGD_LOCKED;
    EraseRecord(set, id);
    return 0;
  case KSV_ARCH_LOCK:
    if (!exists) return MGD_NOT_FOUND;
    if (LockedByOther(set, id, session)) return MGD_LOCKED;
    set.locks[id] = session;
    return 0;
  case KSV_ARCH_UNLOCK:
    if (LockedByOther(set, id, session)) return MGD_LOCKED;
    set.locks.erase(id);
    return 0;
  default: return exists ? 0 : MGD_NOT_FOUND; // ask delete, end a deletion
  }
}

static bool IsStoreAction(uint16_t action) {
  switch (action) {
  case KSV_DB_ADD:
  case KSV_DB_READ:
  case KSV_DB_WRITE:
  case KSV_DB_DEL:
  case KSV_ARCH_ADD:
  case KSV_ARCH_READ:
  case KSV_ARCH_WRITE:
  case KSV_ARCH_DEL:
  case KSV_KEYEXISTS:
  case KSV_ARCH_ASK_DEL:
  case KSV_ARCH_LOCK:
  case KSV_ARCH_UNLOCK:
  case KSV_ARCH_KILL:
  case KSV_LOG_INT_ERR:
  case KSV_KILL_DELETING:
  case KSV_KEYLOCATE:
  case KSV_CONFIRM_DOC:
  case kCheckNew:
  case kCheck: return true;
  default: return false;
  }
}

// The answer code of a request on the records of one set, with the answer
// made when it is 0. The set's lock is held.
static int32_t OnSet(const MGWHeader &h, const Parts &p, uint32_t session, int32_t checkCode, RecordSet &set,
                     Bytes *answer) {
  switch (h.action) {
  case KSV_DB_READ:
  case KSV_ARCH_READ: return Read(h, p, set, answer);
  case KSV_DB_ADD:
  case KSV_DB_WRITE:
  case KSV_ARCH_ADD:
  case KSV_ARCH_WRITE:
  case kCheckNew:
  case kCheck: return Write(h, p, session, checkCode, set, answer);
  case KSV_KEYEXISTS:
  case KSV_KEYLOCATE: {
    if (h.keyNumber < 1 || h.keyNumber > set.indexes.size()) return MG_BAD_REQUEST;
    const uint32_t id = FindByKey(set, h.keyNumber, p.raw, h.rawLength, h.action == KSV_KEYLOCATE);
    if (id == 0) return MGD_NOT_FOUND;
    Answer(answer, 0, id, 0, {});
    return 0;
  }
  default: {
    const int32_t code = RecordAction(h, session, set);
    if (code == 0) Answer(answer, 0, h.value, 0, {});
    return code;
  }
  }
}

// The store's answer to a request whose header is read.
static ErrorCode AnswerRequest(MGDStore *store, const MGWHeader &h, const uint8_t *request, int32_t length,
                               Bytes *answer) {
  Parts p;
  const ErrorCode taken = TakeParts(h, request, length, &p);
  if (taken != 0) return taken;
  if (!IsStoreAction(h.action)) return MG_NOT_MINE;
  const int32_t handled = MGSHandledSessionId();
  const uint32_t session = handled != 0 ? uint32_t(handled) : h.session;
  if (h.action == KSV_LOG_INT_ERR) {
    if (h.entryCount != 1 || p.masterSize < kErrorEntrySize) {
      Answer(answer, MG_BAD_REQUEST, 0, 0, {});
      return 0;
    }
    std::lock_guard<std::mutex> hold(store->lock);
    store->errorLog.emplace_back(p.master, p.master + kErrorEntrySize);
    Answer(answer, 0, 0, 0, {});
    return 0;
  }
  // What the store itself keeps, in one hold of its lock: the layout, the
  // confirmations, the check answers and the database's set.
  int32_t checkCode = 0;
  RecordSet *set = nullptr;
  {
    std::lock_guard<std::mutex> hold(store->lock);
    if (!LayoutOf(store, h.target).present) {
      Answer(answer, MGD_NO_DATABASE, 0, 0, {});
      return 0;
    }
    if (h.action == KSV_CONFIRM_DOC) {
      store->confirmed++;
      Answer(answer, 0, 0, 0, {});
      return 0;
    }
    auto answerOf = store->checkAnswers.find(h.target);
    if (answerOf != store->checkAnswers.end()) checkCode = answerOf->second;
    set = FindSet(store, int32_t(h.company) + 1, h.target, true);
  }
  std::lock_guard<std::mutex> hold(set->lock);
  const int32_t code = OnSet(h, p, session, checkCode, *set, answer);
  if (code != 0) Answer(answer, code, 0, 0, {});
  return 0;
}

ErrorCode MGDAnswer(MGDStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  return MGAreaAnswerBytes(store, AnswerRequest, request, length, answer, NV3_ERR_GEN_NULL_RECORD,
                           NV3_ERR_GEN_BAD_SIZE);
}

MGAnswerer MGDAnswerer(MGDStore *store) { return MGAreaAnswerer(store, AnswerRequest); }

ErrorCode MGDStoreNew(MGDStore **store) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *store = new (std::nothrow) MGDStore();
  return *store != nullptr ? 0 : NV3_ERR_GEN_NO_MEMORY;
}

ErrorCode MGDStoreFree(MGDStore *store) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  delete store;
  return 0;
}

ErrorCode MGDPut(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId, const uint8_t *record,
                 int32_t length, uint32_t *id) {
  if (store == nullptr || record == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  RecordSet *set = nullptr;
  {
    std::lock_guard<std::mutex> hold(store->lock);
    const LayoutInfo &layout = LayoutOf(store, database);
    if (!layout.present) return MGD_NO_DATABASE;
    if (length != layout.recordLength) return MGD_WRONG_LENGTH;
    set = FindSet(store, company, database, true);
  }
  std::lock_guard<std::mutex> hold(set->lock);
  if (recordId == 0) recordId = set->nextId;
  PutRecord(*set, recordId, Bytes(record, record + length));
  if (id != nullptr) *id = recordId;
  return 0;
}

ErrorCode MGDGet(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId, std::vector<uint8_t> *record) {
  if (store == nullptr || record == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  RecordSet *set = ExistingSet(store, company, database);
  if (set == nullptr) return MGD_NOT_FOUND;
  std::lock_guard<std::mutex> hold(set->lock);
  auto found = set->records.find(recordId);
  if (found == set->records.end()) return MGD_NOT_FOUND;
  *record = found->second;
  return 0;
}

int32_t MGDCount(MGDStore *store, int32_t company, uint32_t database) {
  RecordSet *set = ExistingSet(store, company, database);
  if (set == nullptr) return 0;
  std::lock_guard<std::mutex> hold(set->lock);
  return int32_t(set->records.size());
}

int64_t MGDLockHolder(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId) {
  RecordSet *set = ExistingSet(store, company, database);
  if (set == nullptr) return -1;
  std::lock_guard<std::mutex> hold(set->lock);
  auto held = set->locks.find(recordId);
  return held == set->locks.end() ? -1 : int64_t(held->second);
}

ErrorCode MGDSetCheckAnswer(MGDStore *store, uint32_t database, int32_t code) {
  std::lock_guard<std::mutex> hold(store->lock);
  store->checkAnswers[database] = code;
  return 0;
}

std::vector<std::vector<uint8_t>> MGDErrorLog(MGDStore *store) {
  std::lock_guard<std::mutex> hold(store->lock);
  return store->errorLog;
}

int32_t MGDConfirmedCount(MGDStore *store) {
  std::lock_guard<std::mutex> hold(store->lock);
  return store->confirmed;
}

// The layout's check of a key number, then the set (null: no records yet).
static ErrorCode KeyedSet(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber, RecordSet **set) {
  std::lock_guard<std::mutex> hold(store->lock);
  const LayoutInfo &layout = LayoutOf(store, database);
  if (!layout.present) return MGD_NO_DATABASE;
  if (keyNumber < 1 || size_t(keyNumber) > layout.keys.size()) return MG_BAD_REQUEST;
  *set = FindSet(store, company, database, false);
  return 0;
}

ErrorCode MGDSeek(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber,
                  const std::vector<uint8_t> *from, bool after, uint32_t afterId, uint32_t *id,
                  std::vector<uint8_t> *key, std::vector<uint8_t> *record) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  RecordSet *set = nullptr;
  const ErrorCode checked = KeyedSet(store, company, database, keyNumber, &set);
  if (checked != 0) return checked;
  if (set == nullptr) return MGD_PAST_END;
  std::lock_guard<std::mutex> hold(set->lock);
  const KeyIndex &index = set->indexes[size_t(keyNumber) - 1];
  auto hit = index.begin();
  if (from != nullptr) {
    const IndexEntry probe{*from, after ? afterId : 0};
    hit = after ? index.upper_bound(probe) : index.lower_bound(probe);
  }
  if (hit == index.end()) return MGD_PAST_END;
  if (id != nullptr) *id = hit->id;
  if (key != nullptr) *key = hit->key;
  if (record != nullptr) *record = set->records.at(hit->id);
  return 0;
}

ErrorCode MGDEachKey(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber,
                     const MGDKeyVisitor &visit) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  RecordSet *set = nullptr;
  const ErrorCode checked = KeyedSet(store, company, database, keyNumber, &set);
  if (checked != 0 || set == nullptr) return checked;
  std::lock_guard<std::mutex> hold(set->lock);
  for (const IndexEntry &entry : set->indexes[size_t(keyNumber) - 1])
    visit(entry.id, entry.key);
  return 0;
}

// A record of the layout's length with its number, a text and an integer.
static ErrorCode PutSample(MGDStore *store, uint32_t database, int32_t length, uint32_t id, int32_t textAt,
                           const char *text, int32_t textWidth, int32_t numberAt, int32_t number) {
  Bytes record(size_t(length), 0);
  BIOPutLE32(record.data(), id);
  if (textWidth > 0) {
    std::memset(record.data() + textAt, ' ', size_t(textWidth));
    std::memcpy(record.data() + textAt, text, std::min(std::strlen(text), size_t(textWidth)));
  }
  if (numberAt >= 0) BIOPutLE32(record.data() + numberAt, uint32_t(number));
  return MGDPut(store, 1, database, id, record.data(), length, nullptr);
}

ErrorCode MGDAddSamples(MGDStore *store) {
  struct Sample {
    const char *code;
    int32_t value;
  };
  const Sample samples[] = {{"AD01", 100}, {"AD02", 250}, {"AD03", 75}};
  uint32_t id = 1;
  for (const Sample &s : samples) {
    const ErrorCode r = PutSample(store, BIOFourCC("DBAD"), 38, id++, 26, s.code, 8, 34, s.value);
    if (r != 0) return r;
  }
  ErrorCode r = PutSample(store, BIOFourCC("DBAC"), 911, 1, 26, "C001", 12, -1, 0);
  // The system record, with three of its numbering counters in use
  // (SYPN.UREG, SYPA.UPNR, SYCE.ULCE) so that a reader of it sees numbers.
  Bytes system(942, 0);
  BIOPutLE32(system.data(), 1);
  BIOPutLE32(system.data() + 26, 128);
  BIOPutLE32(system.data() + 44, 42);
  BIOPutLE32(system.data() + 50, 7);
  if (r == 0) r = MGDPut(store, 1, kSYST, 1, system.data(), int32_t(system.size()), nullptr);
  return r;
}
