#include "hosttest/mgmt_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"
#include "plugin/layouts.h"
#include "toolkit/foundation/memory.h"

namespace {

typedef std::vector<uint8_t> Bytes;

enum : uint16_t {
  kAdd = 2,
  kRead = 3,
  kWrite = 4,
  kDelete = 5,
  kArchAdd = 8,
  kArchRead = 9,
  kArchWrite = 10,
  kArchDelete = 11,
  kKeyExists = 12,
  kAskDelete = 32,
  kLock = 35,
  kUnlock = 37,
  kKill = 43,
  kLogError = 46,
  kKillDeleting = 53,
  kKeyLocate = 57,
  kConfirm = 81,
  kCheckNew = 0x8006,
  kCheck = 0x8007,
};

constexpr uint32_t kSYST = 0x53595354;
constexpr int32_t kErrorEntrySize = 52;

struct KeyPart {
  uint16_t offset, length;
};

// What the store needs of a database's layout.
struct LayoutInfo {
  bool present = false;
  int32_t recordLength = 0;
  std::vector<std::vector<KeyPart>> keys; // key n at n - 1
  std::vector<int32_t> keyTypes;          // as LYGetKeyInfo gives them
};

struct RecordSet {
  std::map<uint32_t, Bytes> records;
  uint32_t nextId = 1;
};

typedef std::pair<int32_t, uint32_t> SetName;               // company (1-based), database
typedef std::tuple<int32_t, uint32_t, uint32_t> RecordName; // ... and record id

} // namespace

struct MGDStore {
  std::mutex lock;
  std::map<SetName, RecordSet> sets;
  std::map<RecordName, uint32_t> locks; // -> session
  std::map<uint32_t, int32_t> checkAnswers;
  std::map<uint32_t, LayoutInfo> layouts;
  std::vector<Bytes> errorLog;
  int32_t confirmed = 0;
};

struct MGRouter {
  std::mutex lock;
  std::vector<MGAnswerer> answerers;
};

ErrorCode MGDParseRequest(const uint8_t *request, int32_t length, MGDRequest *out) {
  if (request == nullptr || out == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  MGWHeader h;
  if (MGWReadHeader(request, length, &h) < 0 || h.usedLength != uint32_t(length)) return NV3_ERR_GEN_BAD_SIZE;
  MGDRequest r = {};
  r.session = h.session;
  r.userId = h.userId;
  r.target = h.target;
  r.company = h.company;
  r.ref = h.ref;
  r.action = h.action;
  r.subMode = h.subMode;
  r.variant = h.variant;
  r.value = h.value;
  r.keyNumber = h.keyNumber;
  r.secondValue = h.secondValue;
  r.entryCount = h.entryCount;
  r.detailCount = h.detailCount;
  r.rawLength = h.rawLength;
  r.entryLength = h.entryLength;
  r.detailLength = h.detailLength;
  const uint32_t payload = uint32_t(length - MGW_HEADER_SIZE);
  if (r.rawLength > payload) return NV3_ERR_GEN_BAD_SIZE;
  r.raw = request + MGW_HEADER_SIZE;
  r.master = r.raw + r.rawLength;
  r.masterSize = int32_t(payload - r.rawLength);
  *out = r;
  return 0;
}

// Reads the layout of a database once; a missing one is remembered too.
// The resource passed the layout check when it was loaded, so its key
// entries lie inside it.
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
      info.keyTypes.push_back(parts == 1 ? BIOGetLE16(bytes + at + LY_KEY_ENTRY_SIZE + 4) : int32_t(FLD_INTEGER));
      at += LY_KEY_ENTRY_SIZE + parts * LY_KEY_PART_SIZE;
    }
    LYFreeLayout(handle);
  }
  return store->layouts.emplace(database, info).first->second;
}

static Bytes KeyOf(const std::vector<KeyPart> &key, const Bytes &record) {
  Bytes bytes;
  for (const KeyPart &part : key)
    bytes.insert(bytes.end(), record.begin() + part.offset, record.begin() + part.offset + part.length);
  return bytes;
}

// The answer packet: header fields big-endian, the payload, the CRC-32.
static void Answer(Bytes *answer, int32_t code, uint32_t value, uint32_t second, const Bytes &record) {
  const size_t payload = std::min(record.size(), size_t(MGW_PACKET_MAX - MGW_HEADER_SIZE));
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

// The record of the request's key: its id, or 0. A locate takes the first
// record whose key is not below the given one.
static uint32_t FindByKey(RecordSet &set, const std::vector<KeyPart> &key, bool integer, const uint8_t *bytes,
                          uint32_t length, bool locate) {
  const Bytes wanted(bytes, bytes + length);
  uint32_t best = 0;
  Bytes bestKey;
  for (const auto &[id, record] : set.records) {
    const Bytes have = KeyOf(key, record);
    if (have == wanted) return id;
    if (locate && MGWKeyLess(wanted, have, integer) && (best == 0 || MGWKeyLess(have, bestKey, integer))) {
      best = id;
      bestKey = have;
    }
  }
  return best;
}

// Whether key n (1-based, checked) orders as a number.
static bool IntegerKey(const LayoutInfo &layout, uint32_t n) {
  return n <= layout.keyTypes.size() && layout.keyTypes[n - 1] == int32_t(FLD_INTEGER);
}

// Whether another session holds the record's lock.
static bool LockedByOther(MGDStore *store, const RecordName &name, uint32_t session) {
  auto held = store->locks.find(name);
  return held != store->locks.end() && held->second != session;
}

static int32_t Read(MGDStore *store, const MGDRequest &r, RecordSet &set, const LayoutInfo &layout, Bytes *answer) {
  uint32_t id = r.value;
  if (r.subMode == 1) {
    if (r.keyNumber < 1 || r.keyNumber > layout.keys.size()) return MGD_NOT_FOUND;
    id = FindByKey(set, layout.keys[r.keyNumber - 1], IntegerKey(layout, r.keyNumber), r.raw, r.rawLength, false);
  }
  auto found = set.records.find(id);
  if (found == set.records.end()) return MGD_NOT_FOUND;
  (void)store;
  Answer(answer, 0, id, 0, found->second);
  return 0;
}

static int32_t Write(MGDStore *store, const MGDRequest &r, int32_t company, RecordSet &set, const LayoutInfo &layout,
                     Bytes *answer) {
  if (r.entryCount != 1 || r.entryLength > uint32_t(r.masterSize)) return MGD_BAD_REQUEST;
  if (r.entryLength != uint32_t(layout.recordLength)) return MGD_WRONG_LENGTH;
  const bool adding = r.action == kAdd || r.action == kArchAdd || r.action == kCheckNew;
  const bool checking = r.action == kCheck || r.action == kCheckNew;
  uint32_t id = r.value;
  if (!adding) {
    if (set.records.count(id) == 0) return MGD_NOT_FOUND;
    if (LockedByOther(store, {company, r.target, id}, r.session)) return MGD_LOCKED;
  }
  if (checking) {
    auto answerOf = store->checkAnswers.find(r.target);
    const int32_t code = answerOf != store->checkAnswers.end() ? answerOf->second : 0;
    Answer(answer, code, id, 0, {});
    return 0;
  }
  if (adding) id = set.nextId++;
  set.records[id] = Bytes(r.master, r.master + r.entryLength);
  set.nextId = std::max(set.nextId, id + 1);
  Answer(answer, 0, id, 0, {});
  return 0;
}

// The answer code of an action on one record by id.
static int32_t RecordAction(MGDStore *store, const MGDRequest &r, int32_t company, RecordSet &set) {
  const RecordName name{company, r.target, r.value};
  const bool exists = set.records.count(r.value) != 0;
  switch (r.action) {
  case kDelete:
  case kArchDelete:
  case kKill:
    if (!exists) return MGD_NOT_FOUND;
    if (LockedByOther(store, name, r.session)) return MGD_LOCKED;
    set.records.erase(r.value);
    store->locks.erase(name);
    return 0;
  case kLock:
    if (!exists) return MGD_NOT_FOUND;
    if (LockedByOther(store, name, r.session)) return MGD_LOCKED;
    store->locks[name] = r.session;
    return 0;
  case kUnlock:
    if (LockedByOther(store, name, r.session)) return MGD_LOCKED;
    store->locks.erase(name);
    return 0;
  default: return exists ? 0 : MGD_NOT_FOUND; // ask delete, end a deletion
  }
}

static bool IsStoreAction(uint16_t action) {
  switch (action) {
  case kAdd:
  case kRead:
  case kWrite:
  case kDelete:
  case kArchAdd:
  case kArchRead:
  case kArchWrite:
  case kArchDelete:
  case kKeyExists:
  case kAskDelete:
  case kLock:
  case kUnlock:
  case kKill:
  case kLogError:
  case kKillDeleting:
  case kKeyLocate:
  case kConfirm:
  case kCheckNew:
  case kCheck: return true;
  default: return false;
  }
}

ErrorCode MGDAnswer(MGDStore *store, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  if (store == nullptr || answer == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  MGDRequest r;
  const ErrorCode parsed = MGDParseRequest(request, length, &r);
  if (parsed != 0) return parsed;
  if (!IsStoreAction(r.action)) return MG_NOT_MINE;
  const int32_t handled = MGSHandledSessionId();
  if (handled != 0) r.session = uint32_t(handled);
  std::lock_guard<std::mutex> hold(store->lock);
  if (r.action == kLogError) {
    if (r.entryCount != 1 || r.masterSize < kErrorEntrySize) {
      Answer(answer, MGD_BAD_REQUEST, 0, 0, {});
      return 0;
    }
    store->errorLog.emplace_back(r.master, r.master + kErrorEntrySize);
    Answer(answer, 0, 0, 0, {});
    return 0;
  }
  const LayoutInfo &layout = LayoutOf(store, r.target);
  if (!layout.present) {
    Answer(answer, MGD_NO_DATABASE, 0, 0, {});
    return 0;
  }
  if (r.action == kConfirm) {
    store->confirmed++;
    Answer(answer, 0, 0, 0, {});
    return 0;
  }
  const int32_t company = int32_t(r.company) + 1;
  RecordSet &set = store->sets[{company, r.target}];
  int32_t code = 0;
  switch (r.action) {
  case kRead:
  case kArchRead: code = Read(store, r, set, layout, answer); break;
  case kAdd:
  case kWrite:
  case kArchAdd:
  case kArchWrite:
  case kCheckNew:
  case kCheck: code = Write(store, r, company, set, layout, answer); break;
  case kKeyExists:
  case kKeyLocate: {
    if (r.keyNumber < 1 || r.keyNumber > layout.keys.size()) {
      code = MGD_BAD_REQUEST;
      break;
    }
    const uint32_t id = FindByKey(set, layout.keys[r.keyNumber - 1], IntegerKey(layout, r.keyNumber), r.raw,
                                  r.rawLength, r.action == kKeyLocate);
    if (id == 0) {
      code = MGD_NOT_FOUND;
      break;
    }
    Answer(answer, 0, id, 0, {});
    break;
  }
  default:
    code = RecordAction(store, r, company, set);
    if (code == 0) Answer(answer, 0, r.value, 0, {});
    break;
  }
  if (code != 0) Answer(answer, code, 0, 0, {});
  return 0;
}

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
  std::lock_guard<std::mutex> hold(store->lock);
  const LayoutInfo &layout = LayoutOf(store, database);
  if (!layout.present) return MGD_NO_DATABASE;
  if (length != layout.recordLength) return MGD_WRONG_LENGTH;
  RecordSet &set = store->sets[{company, database}];
  if (recordId == 0) recordId = set.nextId;
  set.records[recordId] = Bytes(record, record + length);
  set.nextId = std::max(set.nextId, recordId + 1);
  if (id != nullptr) *id = recordId;
  return 0;
}

ErrorCode MGDGet(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId, std::vector<uint8_t> *record) {
  if (store == nullptr || record == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(store->lock);
  auto set = store->sets.find({company, database});
  if (set == store->sets.end()) return MGD_NOT_FOUND;
  auto found = set->second.records.find(recordId);
  if (found == set->second.records.end()) return MGD_NOT_FOUND;
  *record = found->second;
  return 0;
}

int32_t MGDCount(MGDStore *store, int32_t company, uint32_t database) {
  std::lock_guard<std::mutex> hold(store->lock);
  auto set = store->sets.find({company, database});
  return set == store->sets.end() ? 0 : int32_t(set->second.records.size());
}

int64_t MGDLockHolder(MGDStore *store, int32_t company, uint32_t database, uint32_t recordId) {
  std::lock_guard<std::mutex> hold(store->lock);
  auto held = store->locks.find({company, database, recordId});
  return held == store->locks.end() ? -1 : int64_t(held->second);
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

ErrorCode MGDEachRecord(MGDStore *store, int32_t company, uint32_t database, int32_t keyNumber,
                        const MGDRecordVisitor &visit) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(store->lock);
  const LayoutInfo &layout = LayoutOf(store, database);
  if (!layout.present) return MGD_NO_DATABASE;
  if (keyNumber < 1 || size_t(keyNumber) > layout.keys.size()) return MGD_BAD_REQUEST;
  auto set = store->sets.find({company, database});
  if (set == store->sets.end()) return 0;
  for (const auto &[id, record] : set->second.records)
    visit(id, KeyOf(layout.keys[size_t(keyNumber) - 1], record), record);
  return 0;
}

ErrorCode MGDKeyType(MGDStore *store, uint32_t database, int32_t keyNumber) {
  if (store == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(store->lock);
  const LayoutInfo &layout = LayoutOf(store, database);
  if (!layout.present) return MGD_NO_DATABASE;
  if (keyNumber < 1 || size_t(keyNumber) > layout.keyTypes.size()) return MGD_BAD_REQUEST;
  return layout.keyTypes[size_t(keyNumber) - 1];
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

MGRouter *MGRouterNew() { return new (std::nothrow) MGRouter(); }

void MGRouterFree(MGRouter *router) { delete router; }

ErrorCode MGRouterAdd(MGRouter *router, MGAnswerer answerer) {
  if (router == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::lock_guard<std::mutex> hold(router->lock);
  router->answerers.push_back(std::move(answerer));
  return 0;
}

ErrorCode MGRouterAnswer(MGRouter *router, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  if (router == nullptr || answer == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  std::vector<MGAnswerer> chain;
  {
    std::lock_guard<std::mutex> hold(router->lock);
    chain = router->answerers;
  }
  for (const MGAnswerer &answerer : chain) {
    const ErrorCode r = answerer(request, length, answer);
    if (r != MG_NOT_MINE) return r;
  }
  return MGD_BAD_REQUEST; // the server sends it as a one-word answer
}

void MGRouterInstall(MGSServer *server, MGRouter *router) {
  MGSSetRequestHandler(server, [router](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    return MGRouterAnswer(router, request, length, answer);
  });
}

MGAnswerer MGLoginAnswerer(MGSServer *server) {
  return [server](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) -> ErrorCode {
    const ErrorCode r = MGSAnswerLoginRequest(server, request, length, answer);
    return r == NV3_ERR_GEN_BAD_ARGUMENT ? MG_NOT_MINE : r;
  };
}

MGAnswerer MGDAnswerer(MGDStore *store) {
  return [store](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    return MGDAnswer(store, request, length, answer);
  };
}
