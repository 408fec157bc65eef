// Field input as a user types it: every default check runs over any text,
// and what passes must be what the check promises.
#include <cstdint>
#include <cstdlib>

#include "toolkit/foundation/checks.h"
#include "toolkit/foundation/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = CKInit() == 0;
  if (!ready || size > 4096) return 0;
  const char *text = reinterpret_cast<const char *>(data);
  const auto length = static_cast<int32_t>(size);

  // Each check compiles its pattern anew: a few characters say enough.
  for (size_t i = 0; i < size && i < 4; ++i) {
    for (int32_t entry = 1; entry <= 5; ++entry) {
      const int32_t result = CKFieldByChar(entry, 0, 0, data[i]);
      if (result != data[i] && result != NV3_ERR_GEN_BAD_ARGUMENT) std::abort();
    }
  }
  bool allDigits = true;
  for (size_t i = 0; i < size; ++i)
    allDigits = allDigits && data[i] >= '0' && data[i] <= '9';
  for (int32_t entry = 1; entry <= 5; ++entry) {
    const ErrorCode result = CKFieldSyntax(entry, text, length, 0);
    if (result != 0 && result != -entry) std::abort();
    if (entry == 2 && (result == 0) != allDigits) std::abort();
  }
  if (CKDateSyntax(text, length) == 0 && length != 0) {
    const DTDateTimeRegister *reg = DTRegister();
    if (!allDigits || length < 6 || length > 8) std::abort();
    if (reg->month < 1 || reg->month > 12 || reg->day < 1 || reg->day > DTDaysInMonth(reg->month, reg->year))
      std::abort();
  }
  return 0;
}
