// The stand-in server's record store fed with hostile requests: the first
// byte's bit 0 asks the harness to set each request's used length (118) to
// its length, so that the bytes behind the header are reached; then each
// request is a 2-byte little-endian length and that many bytes (fewer at
// the end). Every answer must fit one packet and say its own length, and
// afterwards every key index of the sample databases holds one entry per
// record, in key order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_records.h"
#include "platform/byte_io.h"
#include "tests/fuzz/store_index_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool fixUsedLength = (data[0] & 1) != 0;
  MGDStore *store = nullptr;
  if (MGDStoreNew(&store) != 0) return 0;
  MGDAddSamples(store);
  size_t at = 1;
  std::vector<uint8_t> request, answer;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    request.assign(data + at, data + at + length);
    if (fixUsedLength && request.size() >= 226) BIOPutBE32(request.data() + 118, uint32_t(request.size()));
    answer.clear();
    const ErrorCode r = MGDAnswer(store, request.data(), int32_t(request.size()), &answer);
    if (r == 0 && (answer.size() < 226 || answer.size() > 8192 || BIOGetBE32(answer.data() + 118) != answer.size()))
      __builtin_trap();
    at += length;
  }
  // The requests may have added, rewritten and deleted records of company
  // 1 (the samples') and of any other: each index must have followed.
  TrapUnlessTheKeyIndexesFollowTheRecords(store);
  MGDStoreFree(store);
  return 0;
}
