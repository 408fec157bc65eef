// A log page answer as a server sends it, in memory order: header (with its
// byte-order mark at 112) and payload. The text is copied into a buffer of
// a size the input chooses, always ending with a NUL inside it.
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
  std::fprintf(stderr, "service_log: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < KSV_HEADER_SIZE || size > 65536) return 0;
  const uint8_t *raw = nullptr;
  uint32_t rawLength = 0;
  if (KSVAnswerRawPart(data, uint32_t(size), &raw, &rawLength) <= 0) return 0;
  const int32_t textSize = 1 + int32_t(BIOGetLE16(data + 98) % 4096);
  std::vector<char> text(size_t(textSize), 'Z');
  int32_t first = -1;
  const ErrorCode length =
      KSVReadLogAnswer(raw, rawLength, BIOGetLE16(data + KSV_HDR_ORDER_MARK), text.data(), textSize, &first);
  if (length >= 0) {
    Require(uint32_t(length) + KSV_LOG_TEXT_AT <= rawLength, "the text's length lies inside the raw part");
    const int32_t copied = length < textSize - 1 ? length : textSize - 1;
    Require(text[size_t(copied)] == 0, "the text ends with a NUL");
    Require(std::memcmp(text.data(), raw + KSV_LOG_TEXT_AT, size_t(copied)) == 0, "the text is the answer's");
  } else {
    Require(first == -1 && text[0] == 'Z', "a refused answer writes nothing");
  }
  return 0;
}
