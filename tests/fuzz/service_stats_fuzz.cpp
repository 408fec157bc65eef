// A statistics answer as a server sends it, in memory order: header and
// payload. The raw part is found within the bytes that came; the client
// count (offset 74) x 158 must lie inside it, and the copy into a buffer of
// a size the input chooses must stay inside that buffer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/api/request.h"
#include "client/api/service.h"
#include "platform/byte_io.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "service_stats: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < KSV_HEADER_SIZE || size > 65536) return 0;
  const uint8_t *raw = nullptr;
  uint32_t rawLength = 0;
  const ErrorCode found = KSVAnswerRawPart(data, uint32_t(size), &raw, &rawLength);
  if (found <= 0) return 0;
  Require(raw + rawLength <= data + size, "the raw part lies inside the answer");

  const uint32_t count = BIOGetLE32(data + KSV_HDR_SECOND_VALUE);
  // The buffer's size: the reserved bytes at 98 choose it, up to 64 records.
  const int32_t bufferSize = int32_t(BIOGetLE16(data + 98) % (64 * KSV_CLIENT_STATS_SIZE + 1));
  // One byte at least, so that an empty buffer is still a buffer.
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1));
  std::vector<uint8_t> before = buffer;
  const ErrorCode counted = KSVReadClientStats(raw, rawLength, count, buffer.data(), bufferSize);
  if (counted >= 0) {
    Require(uint32_t(counted) == count, "the answer's count is given");
    const size_t copied = std::min<size_t>(count, size_t(bufferSize / KSV_CLIENT_STATS_SIZE)) * KSV_CLIENT_STATS_SIZE;
    Require(std::memcmp(buffer.data(), raw, copied) == 0, "as many whole records as fit are copied");
    Require(std::equal(buffer.begin() + long(copied), buffer.end(), before.begin() + long(copied)),
            "nothing is written past them");
  } else {
    Require(uint64_t(count) * KSV_CLIENT_STATS_SIZE > rawLength, "only a count beyond the raw part is refused");
  }
  return 0;
}
