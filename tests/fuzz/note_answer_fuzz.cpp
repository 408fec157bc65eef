// A note read's answer as a server sends it: the first two bytes are the
// entry count the header claims (little-endian, signed), the rest the bytes
// that came at the master position. Whatever the claim, nothing is read
// beyond the bytes that came, and text is appended only for whole entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/api/notes.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "note_answer: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  const int32_t count = int16_t(uint16_t(data[0] | data[1] << 8));
  // An exact-size copy, so that any read past what came is caught.
  std::vector<uint8_t> entries(data + 2, data + size);
  GrowBuffer text;
  if (BUFInitDefault(&text) != 0) return 0;
  const ErrorCode result =
      KSVNotesTakeAnswer(entries.empty() ? nullptr : entries.data(), int32_t(entries.size()), count, &text);
  const int32_t length = BUFGetLength(&text);
  if (result == 0) {
    Require(count >= 0 && int64_t(count) * KSV_NOTE_ENTRY_SIZE <= int64_t(entries.size()), "only whole entries");
    Require(length <= count * KSV_NOTE_SLICE, "at most one slice per entry");
  } else {
    Require(length == 0, "a refused answer appends nothing");
  }
  BUFDispose(&text);
  return 0;
}
