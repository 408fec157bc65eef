#include "hosttest/mgmt_full.h"

#include <new>

#include "toolkit/foundation/fields.h"

// The scans' records: the store's records of one company and database,
// keyed and ordered as the store keys them. The store has one set of records for a
// database, so an archive scan sees the same ones.
static MGCProvider StoreProvider(MGDStore *store) {
  return [store](uint32_t database, uint16_t company, int32_t keyNumber, bool archive,
                 std::vector<MGCEntry> *entries) -> ErrorCode {
    (void)archive;
    const ErrorCode type = MGDKeyType(store, database, keyNumber);
    if (type < 0) return type;
    const bool integer = type == FLD_INTEGER;
    return MGDEachRecord(
        store, int32_t(company) + 1, database, keyNumber,
        [entries, integer](uint32_t id, const std::vector<uint8_t> &key, const std::vector<uint8_t> &record) {
          entries->push_back({key, int32_t(id), record, integer});
        });
  };
}

ErrorCode MGFStop(MGFServer *full) {
  if (full == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  // The server first: no session thread may still use an answerer.
  if (full->server != nullptr) MGSStop(full->server);
  MGRouterFree(full->router);
  if (full->scans != nullptr) MGCFree(full->scans);
  if (full->documents != nullptr) MGMFree(full->documents);
  if (full->records != nullptr) MGDStoreFree(full->records);
  delete full->notes;
  delete full->service;
  delete full;
  return 0;
}

ErrorCode MGFStart(const MGSOptions &options, MGFServer **out) {
  if (out == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  *out = nullptr;
  MGFServer *full = new (std::nothrow) MGFServer();
  if (full == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  ErrorCode r = MGDStoreNew(&full->records);
  if (r == 0) r = MGDAddSamples(full->records);
  if (r == 0) r = MGCNew(StoreProvider(full->records), &full->scans);
  if (r == 0) r = MGMNew(&full->documents);
  if (r == 0) {
    full->notes = new (std::nothrow) MGNState();
    full->service = new (std::nothrow) MGVState();
    full->router = MGRouterNew();
    if (full->notes == nullptr || full->service == nullptr || full->router == nullptr) r = NV3_ERR_GEN_NO_MEMORY;
  }
  if (r == 0) r = MGSStart(options, &full->server);
  if (r != 0) {
    MGFStop(full);
    return r;
  }
  MGCState *scans = full->scans;
  MGMStore *documents = full->documents;
  MGNState *notes = full->notes;
  MGVState *service = full->service;
  MGRouterAdd(full->router, MGLoginAnswerer(full->server));
  MGRouterAdd(full->router, [scans](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    const ErrorCode a = MGCAnswer(scans, request, length, answer);
    return a == MGC_NOT_MINE ? MG_NOT_MINE : a;
  });
  MGRouterAdd(full->router, [documents](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    const ErrorCode a = MGMAnswer(documents, request, length, answer);
    return a == MGM_NOT_MY_ACTION ? MG_NOT_MINE : a;
  });
  MGRouterAdd(full->router, [notes](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    const ErrorCode a = MGNAnswer(notes, request, length, answer);
    return a == MGN_NOT_MINE ? MG_NOT_MINE : a;
  });
  MGRouterAdd(full->router, MGDAnswerer(full->records));
  MGRouterAdd(full->router, [service](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    const ErrorCode a = MGVAnswer(service, request, length, answer);
    return a == MGV_NOT_MINE ? MG_NOT_MINE : a;
  });
  MGRouterInstall(full->server, full->router);
  *out = full;
  return 0;
}
