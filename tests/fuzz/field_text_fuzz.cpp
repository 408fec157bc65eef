// Typed text into fields of every type under any format word. Whatever the
// text, nothing is written outside the field or the width; a refused text
// leaves field and text as they were; and a value once stored shows in its
// plain form as a text that reads back to the same value.
//
// Input: a type selector, the field length, the format word (4 bytes,
// machine order), then the typed text (blank-padded to the width when short).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/local_time.h"
#include "toolkit/foundation/checks.h"
#include "toolkit/foundation/field_text.h"
#include "toolkit/foundation/fixed.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr uint16_t kTypes[] = {FLD_TEXT, FLD_INTEGER, FLD_DATE, FLD_TIME, FLD_RAW, FLD_BINARY, FLD_DECIMAL, 4};
constexpr size_t kGuard = 8;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer of n bytes between two guards.
struct Guarded {
  std::vector<uint8_t> bytes;
  explicit Guarded(size_t n) : bytes(n + 2 * kGuard, kGuardByte) {}
  uint8_t *data() { return bytes.data() + kGuard; }
  size_t size() const { return bytes.size() - 2 * kGuard; }
  bool GuardsHold() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
};

// The value in `field` shown plainly and read back into a fresh field.
void ReadsBack(uint16_t type, const uint8_t *field, int32_t length) {
  uint32_t word = 200; // wide, no layout bits
  if (type == FLD_DATE) {
    uint16_t day = 0;
    std::memcpy(&day, field, length < 2 ? size_t(length) : 2);
    if (length < 2 || day == 0xFFFF) return; // 0xFFFF shows today
    word |= 0x800;                           // four-digit year
  } else if (type == FLD_TIME) {
    uint32_t ms = 0;
    std::memcpy(&ms, field, length < 4 ? size_t(length) : 4);
    // Times past a day, and milliseconds, have no text of their own.
    if (length < 4 || ms >= 86400000 || ms % 1000 != 0) return;
    word |= 0x800; // seconds
  } else if (type == FLD_DECIMAL) {
    word |= 0x20000000; // the text's own decimals
  } else if (type != FLD_INTEGER) {
    return;
  }
  char text[200];
  Require(FLDFieldToText(field, type, length, text, word) >= 0);
  std::vector<uint8_t> back(size_t(length), 0);
  Require(FLDTextToField(back.data(), type, length, text, word) == 0);
  if (type == FLD_DECIMAL) {
    Require(DECCompare(length, back.data(), field) == 0);
  } else if (type == FLD_INTEGER && length > 12) {
    // Wider fields hold what the 12-byte working integer held, sign-extended.
    Require(std::memcmp(back.data(), field, 12) == 0);
  } else {
    Require(std::memcmp(back.data(), field, size_t(length)) == 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    PLLocalTime now{2026, 12, 0, 8, 12, 0, 0, 0};
    PLSetLocalTime(&now);
    CKInit(); // typed numbers are judged by the default syntax checks
    return true;
  }();
  (void)once;
  if (size < 6) return 0;
  const uint16_t type = kTypes[data[0] % 8];
  const int32_t length = data[1] % 40;
  uint32_t word = 0;
  std::memcpy(&word, data + 2, 4);
  const size_t width = word & 0xFF;

  Guarded field{static_cast<size_t>(length)};
  for (size_t i = 0; i < field.size(); ++i)
    field.data()[i] = uint8_t(i * 37 + 1);
  Guarded text{width};
  const size_t given = size - 6 < width ? size - 6 : width;
  std::memcpy(text.data(), data + 6, given);
  std::memset(text.data() + given, ' ', width - given);

  const std::vector<uint8_t> fieldBefore = field.bytes, textBefore = text.bytes;
  const ErrorCode r = FLDTextToField(field.data(), type, length, reinterpret_cast<char *>(text.data()), word);
  Require(field.GuardsHold() && text.GuardsHold());
  if (r < 0) {
    Require(field.bytes == fieldBefore && text.bytes == textBefore);
  } else {
    Require(r == 0);
    ReadsBack(type, field.data(), length);
  }

  // The same bytes as a stored field, shown under the word, and as a picture.
  Guarded shown{width};
  const ErrorCode s = FLDFieldToText(field.data(), type, length, reinterpret_cast<char *>(shown.data()), word);
  Require(shown.GuardsHold() && s <= int32_t(width));
  if (size >= 6 + 16) {
    Require(FLDFieldMask(reinterpret_cast<const char *>(data + 6), type, reinterpret_cast<char *>(shown.data()),
                         word) <= int32_t(width));
    Require(shown.GuardsHold());
  }
  return 0;
}
