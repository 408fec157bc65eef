// A type list handed in by a caller: whatever its head and offsets say, the
// reads and the filter built from it stay inside the buffer and the filter's
// area, and a filter that is written always ends with its double NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/windows/dialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8 || size > 65535) return 0;
  std::vector<uint8_t> list(data, data + size);
  // The head's total must not claim more than the buffer the caller has.
  if (size_t(list[0] | list[1] << 8) > size) return 0;
  char description[64], extension[16];
  for (int32_t n = 0; n <= 8; ++n)
    GRTypeListGet(list.data(), n, nullptr, description, sizeof description, extension, sizeof extension);
  for (int32_t room : {2, 40, OS_SAVE_FILTER_SIZE, OS_OPEN_FILTER_SIZE}) {
    std::vector<char> filter(size_t(room) + 1, 'Z');
    const ErrorCode length = OSBuildFileFilter(filter.data(), room, list.data());
    if (filter[size_t(room)] != 'Z') std::abort();
    if (length >= 2 && (filter[size_t(length) - 1] != 0 || filter[size_t(length) - 2] != 0)) std::abort();
    if (length > room) std::abort();
  }
  return 0;
}
