// Field input as a user types it, and check patterns as a host may supply
// them: every default check runs over any text, and what passes must be
// what the check promises. An input with a NUL byte is a pattern (before
// it) and a text (after it): the pattern becomes a by-character and a
// syntax entry, is kept compiled between inputs in one buffer that each
// input rewrites, and must be refused by its bounds or run within them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/foundation/checks.h"
#include "toolkit/foundation/dates.h"

// The pattern entries' text: one buffer, rewritten in place by each input,
// as a host's table may be.
static char gPattern[CK_PATTERN_MAX + 64];
static constexpr int32_t kPatternEntry = 6;

static void CheckPattern(const uint8_t *data, size_t size, const char *text, int32_t length) {
  const size_t n = size < sizeof gPattern - 1 ? size : sizeof gPattern - 1;
  std::memcpy(gPattern, data, n);
  gPattern[n] = '\0';
  const bool bounded = CKPatternBounds(gPattern) == 0;
  const ErrorCode syntax = CKFieldSyntax(kPatternEntry, text, length, 0);
  if (!bounded && syntax != NV3_ERR_GEN_BAD_PATTERN) std::abort();
  if (syntax != 0 && syntax != NV3_ERR_GEN_BAD_ARGUMENT && syntax != NV3_ERR_GEN_BAD_PATTERN) std::abort();
  const uint8_t c = length > 0 ? uint8_t(text[0]) : 'a';
  const int32_t byChar = CKFieldByChar(kPatternEntry, 0, 0, c);
  if (!bounded && byChar != NV3_ERR_GEN_BAD_PATTERN) std::abort();
  if (byChar != c && byChar != NV3_ERR_GEN_BAD_ARGUMENT && byChar != NV3_ERR_GEN_BAD_PATTERN) std::abort();
  // The same pattern again comes from the kept compile, with the same answer.
  if (CKFieldSyntax(kPatternEntry, text, length, 0) != syntax) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = CKInit() == 0 && CKSetSyntaxCheck(kPatternEntry, 0, CK_IS_REGEX, gPattern, nullptr) == 0 &&
                            CKSetByCharCheck(kPatternEntry, CK_IS_REGEX, gPattern, nullptr) == 0;
  if (!ready || size > 4096) return 0;
  const auto *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  if (nul != nullptr) {
    const uint8_t *pattern = data;
    const size_t patternSize = size_t(nul - data);
    data = nul + 1;
    size -= patternSize + 1;
    CheckPattern(pattern, patternSize, reinterpret_cast<const char *>(data), int32_t(size));
  }
  const char *text = reinterpret_cast<const char *>(data);
  const auto length = static_cast<int32_t>(size);

  // A few characters say enough about the by-character checks.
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
