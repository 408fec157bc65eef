// Number texts as a host hands them in: a multi-precision integer and a
// decimal are read from the same bytes at every width, and whatever is read
// must print and read back to the same value.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/fixed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  int32_t n = 1 + data[0] % 24;
  int32_t scale = data[1] % 16;
  const char *text = reinterpret_cast<const char *>(data + 2);
  auto length = static_cast<int32_t>(size - 2);

  uint8_t value[24], again[24];
  char printed[80];
  if (BNFromText(n, text, length, value, nullptr) >= 0) {
    if (BNToText(n, value, printed, sizeof printed, nullptr) < 0) std::abort();
    if (BNFromText(n, printed, int32_t(std::strlen(printed)), again, nullptr) < 0 || std::memcmp(value, again, size_t(n)) != 0) std::abort();
  }
  int32_t w = n < 2 ? 2 : n;
  if (DECFromText(w, scale, 0, text, length, value) >= 0) {
    if (DECToText(w, value, printed, sizeof printed) < 0) std::abort();
    if (DECFromText(w, scale, 0, printed, int32_t(std::strlen(printed)), again) < 0 || DECCompare(w, value, again) != 0) std::abort();
  }
  return 0;
}
