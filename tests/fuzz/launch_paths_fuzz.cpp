// Command lines as the system hands them to a program: the launch-document
// scan must keep every token inside the line, in order and without overlap,
// and take at most its bound of paths.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/windows/launch_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  std::vector<char> line(data, data + size);
  APPLaunchToken tokens[APP_MAX_LAUNCH_DOCUMENTS];
  const ErrorCode count = APPScanLaunchPaths(line.data(), int32_t(line.size()), tokens, APP_MAX_LAUNCH_DOCUMENTS);
  if (count < 0 || count > APP_MAX_LAUNCH_DOCUMENTS) std::abort();
  int32_t after = 0;
  for (int32_t k = 0; k < count; ++k) {
    const APPLaunchToken &t = tokens[k];
    if (t.start < after || t.length < 2 || t.start + t.length > int32_t(line.size())) std::abort();
    if (line[size_t(t.start) + 1] != ':') std::abort();
    after = t.start + t.length;
  }
  return 0;
}
