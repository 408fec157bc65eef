// A configuration answer as a server sends it, in memory order: the raw
// part holds the 1202-byte configuration, a value, the text's length and
// the text. The text goes into a buffer of a size the input chooses, at
// most size - 1 bytes and a NUL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/api/request.h"
#include "client/api/service.h"
#include "platform/byte_io.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "service_config: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < KSV_HEADER_SIZE || size > 65536) return 0;
  const uint8_t *raw = nullptr;
  uint32_t rawLength = 0;
  if (KSVAnswerRawPart(data, uint32_t(size), &raw, &rawLength) <= 0) return 0;
  const int32_t textSize = int32_t(BIOGetLE16(data + 98) % 2048);
  std::vector<uint8_t> config(KSV_SERVER_CONFIG_SIZE);
  std::vector<char> text(size_t(textSize), 'Z');
  int32_t value = 0;
  const ErrorCode result =
      KSVReadConfigAnswer(raw, rawLength, config.data(), &value, textSize > 0 ? text.data() : nullptr, textSize);
  if (result == 0 && textSize > 0) {
    bool ended = false;
    for (char c : text)
      ended = ended || c == 0;
    Require(ended, "the text ends with a NUL inside its buffer");
  }
  if (result < 0) Require(textSize == 0 || text[0] == 'Z', "a refused answer writes no text");
  return 0;
}
