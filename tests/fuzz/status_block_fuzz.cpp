// Status blocks as a peer sends them: any bytes are read as a query and as an
// answer. Only a block of exactly 512 bytes is read, and what is read must
// write back to the same first 12 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/network/status_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  auto length = static_cast<int32_t>(size);
  bool whole = length == NL_MULTI_PACKET_SIZE;
  uint8_t again[NL_MULTI_PACKET_SIZE];

  int32_t id = 0;
  ErrorCode query = XNETStatusGetQuery(data, length, &id);
  if ((query == 0) != whole) std::abort();
  if (query == 0) {
    XNETStatusPutQuery(again, id);
    if (std::memcmp(again, data, 4) != 0) std::abort();
  }

  int32_t status = 0, first = 0, second = 0;
  ErrorCode answer = XNETStatusGetAnswer(data, length, &status, &first, &second);
  if ((answer == 0) != whole) std::abort();
  if (answer == 0) {
    XNETStatusPutAnswer(again, status, first, second);
    if (std::memcmp(again, data, 12) != 0) std::abort();
  }
  return 0;
}
