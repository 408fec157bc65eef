// Document requests as a client sends them, any bytes: the parser's parts
// lie inside the request, and the store answers 38 bytes or leaves the
// request to another answerer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hosttest/mgmt_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 200000) return 0;
  // The input's own block: an empty input still has an address.
  const uint8_t *request = data;
  MGMRequest parsed{};
  const ErrorCode result = MGMParseRequest(request, int32_t(size), &parsed);
  if (result == 0) {
    const int64_t end = int64_t(parsed.rowOffset) + int64_t(parsed.rowLength) * parsed.rowCount;
    if (parsed.masterOffset < 226 || parsed.masterLength < 1 || parsed.rowLength < 1 || parsed.rowCount < 1 ||
        parsed.masterOffset + int64_t(parsed.masterLength) != parsed.rowOffset || end != int64_t(size))
      std::abort();
  } else if (result != MG_NOT_MINE && result != NV3_ERR_GEN_BAD_SIZE) {
    std::abort();
  }
  MGMStore *store = nullptr;
  if (MGMNew(&store) != 0) return 0;
  std::vector<uint8_t> answer;
  const ErrorCode answered = MGMAnswer(store, request, int32_t(size), &answer);
  if (answered == 0 ? answer.size() != 38 : answered != MG_NOT_MINE) std::abort();
  std::vector<MGMDocument> held;
  if (result == 0 && parsed.header.action == MGM_ACTION_ADD) {
    if (MGMDocuments(store, parsed.header.company, parsed.header.target, &held) != 1) std::abort();
    if (held[0].master.size() != size_t(parsed.masterLength) || held[0].rows.size() != size_t(parsed.rowCount))
      std::abort();
  }
  MGMFree(store);
  return 0;
}
