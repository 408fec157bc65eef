// A configuration record as a host hands it over: any bytes of any length.
// A record under 36 bytes is refused untouched; any other is validated in
// place, after which every checked field lies in its range, a second
// validation changes nothing, and no byte past the 36 is touched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/api/lifecycle.h"
#include "platform/byte_io.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "conf_record: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> record(data, data + size);
  const ErrorCode result = KSVClientValidateConfPGM(record.empty() ? nullptr : record.data(), int32_t(size));
  if (size < 36) {
    Require(result == -7045, "a short record is refused");
    Require(size == 0 || std::memcmp(record.data(), data, size) == 0, "a short record is untouched");
    return 0;
  }
  Require(result == 0, "a whole record validates");
  Require(std::memcmp(record.data() + 36, data + 36, size - 36) == 0, "nothing past 36 bytes is touched");
  Require(std::memcmp(record.data(), data, 8) == 0 && std::memcmp(record.data() + 28, data + 28, 8) == 0,
          "flags, port and unused bytes are kept");
  const int32_t poolSize = int32_t(BIOGetLE32(record.data() + 18));
  Require(poolSize >= 30720 && poolSize <= 1048576, "the pool block size is in range");
  Require(int16_t(BIOGetLE16(record.data() + 22)) >= 8, "the pool block count is in range");
  std::vector<uint8_t> again = record;
  KSVClientValidateConfPGM(again.data(), int32_t(size));
  Require(again == record, "validation is settled after one pass");
  return 0;
}
