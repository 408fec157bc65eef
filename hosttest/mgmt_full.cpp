// The whole stand-in management server: the base server with sample records and every answerer in one router.

#include "hosttest/mgmt_full.h"

#include <new>

// A step is one search of the store's key index. The store has one set of
// records for a database, so an archive scan sees the same ones.
MGCSource MGFStoreSource(MGDStore *store) {
  MGCSource source;
  source.seek = [store](const MGCWhere &where, const std::vector<uint8_t> *from, bool after, int32_t afterId,
                        MGCEntry *hit) -> ErrorCode {
    uint32_t id = 0;
    const ErrorCode found = MGDSeek(store, int32_t(where.company) + 1, where.database, where.keyNumber, from, after,
                                    uint32_t(afterId), &id, &hit->key, &hit->record);
    if (found == MGD_PAST_END) return MGC_NO_RECORD;
    hit->recordId = int32_t(id);
    return found;
  };
  source.keys = [store](const MGCWhere &where, const MGCKeyVisitor &visit) -> ErrorCode {
    return MGDEachKey(store, int32_t(where.company) + 1, where.database, where.keyNumber,
                      [&visit](uint32_t id, const std::vector<uint8_t> &key) { visit(key, int32_t(id)); });
  };
  return source;
}

ErrorCode MGFSetPacking(MGFServer *full, MGPPacking packing) {
  if (full == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  MGRouterInstall(full->server, full->router, packing);
  return 0;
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
  if (r == 0) r = MGCNew(MGFStoreSource(full->records), &full->scans);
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
  // The answerers that pick out a narrower kind of the store's actions come
  // before the store; the service operations take what is left.
  const MGAnswerer chain[] = {
      MGLoginAnswerer(full->server), MGCAnswerer(full->scans),   MGMAnswerer(full->documents),
      MGNAnswerer(full->notes),      MGDAnswerer(full->records), MGVAnswerer(full->service),
  };
  for (const MGAnswerer &answerer : chain)
    if (MGRouterAdd(full->router, answerer) != 0) {
      MGFStop(full);
      return NV3_ERR_GEN_NO_MEMORY;
    }
  MGRouterInstall(full->server, full->router);
  *out = full;
  return 0;
}
