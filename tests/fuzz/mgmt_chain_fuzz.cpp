// The stand-in server's scans over its own record store, and the store,
// chained in one router and fed hostile requests: the first byte's bit 0
// asks the harness to set each request's used length (118) to its length;
// then each request is a 2-byte little-endian length and that many bytes
// (fewer at the end). Scans opened by one request step over records that
// later ones add, rewrite and delete. Every answer fits one packet, and
// afterwards each key index of the sample databases holds one entry per
// record, equal keys by id.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_full.h"
#include "platform/byte_io.h"
#include "tests/fuzz/store_index_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool fixUsedLength = (data[0] & 1) != 0;
  MGDStore *store = nullptr;
  MGCState *scans = nullptr;
  MGRouter *router = MGRouterNew();
  if (router == nullptr || MGDStoreNew(&store) != 0 || MGDAddSamples(store) != 0 ||
      MGCNew(MGFStoreSource(store), &scans) != 0 || MGRouterAdd(router, MGCAnswerer(scans)) != 0 ||
      MGRouterAdd(router, MGDAnswerer(store)) != 0) {
    MGRouterFree(router);
    if (scans != nullptr) MGCFree(scans);
    if (store != nullptr) MGDStoreFree(store);
    return 0;
  }
  size_t at = 1;
  std::vector<uint8_t> request, answer;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    request.assign(data + at, data + at + length);
    if (fixUsedLength && request.size() >= 226) BIOPutBE32(request.data() + 118, uint32_t(request.size()));
    answer.clear();
    const ErrorCode r = MGRouterAnswer(router, request.data(), int32_t(request.size()), &answer);
    if (r == 0 && (answer.size() < 226 || answer.size() > 8192 || BIOGetBE32(answer.data() + 118) != answer.size()))
      __builtin_trap();
    if (r > 0) __builtin_trap();
    at += length;
  }
  TrapUnlessTheKeyIndexesFollowTheRecords(store);
  MGRouterFree(router);
  MGCFree(scans);
  MGDStoreFree(store);
  return 0;
}
