// The stand-in server's scan answerer fed with hostile packets: each packet
// is a 2-byte little-endian length and that many bytes (fewer at the end),
// answered in turn by one answerer over a small store, so cursors and
// queries opened by one packet are used by the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MGCState *state = nullptr;
  const ErrorCode made = MGCNew(MGCListSource([](uint32_t database, uint16_t company, int32_t keyNumber, bool,
                                                 std::vector<MGCEntry> *entries) -> ErrorCode {
                                  if (keyNumber < 1 || keyNumber > 2) return NV3_ERR_GEN_NO_FIELD;
                                  for (uint32_t i = 0; i < 6; ++i) {
                                    MGCEntry e;
                                    e.key = {uint8_t('A' + i % 3), uint8_t(database), uint8_t(company), uint8_t(i)};
                                    e.key.resize(size_t(keyNumber) * 3, ' ');
                                    e.recordId = int32_t(i);
                                    e.record.assign(i * 700, uint8_t(i));
                                    entries->push_back(e);
                                  }
                                  return 0;
                                }),
                                &state);
  if (made != 0) return 0;
  size_t at = 0;
  std::vector<uint8_t> answer;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    answer.clear();
    const ErrorCode result = MGCAnswer(state, data + at, int32_t(length), &answer);
    if (result == 0 && (answer.size() < 226 || answer.size() > 8192)) __builtin_trap();
    if (result != 0 && !answer.empty()) __builtin_trap();
    at += length;
  }
  MGCFree(state);
  return 0;
}
