// The check package.
//
// Patterns are compiled for every check, as entries may be replaced at any
// time and keep no compiled state. The compile result is looked at before
// any match: a pattern the engine refuses leaves an empty buffer behind,
// which must never be run, so a broken entry fails instead of passing.
#include "toolkit/foundation/checks.h"

#include <regex.h>

#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"

namespace {

// Character classes and intervals, nothing else.
constexpr reg_syntax_t kSyntaxBits = RE_CHAR_CLASSES | RE_INTERVALS;
static_assert(kSyntaxBits == 516, "the syntax bits patterns are written for");

CKByCharEntry gByChar[CK_TABLE_SIZE];
CKSyntaxEntry gSyntax[CK_TABLE_SIZE];
CKAdjustEntry gAdjust[CK_TABLE_SIZE];
int32_t gByCharCount = 0;
int32_t gSyntaxCount = 0;
int32_t gAdjustCount = 0;

} // namespace

static ErrorCode DateSyntaxEntry(const char *text, int32_t length, intptr_t) { return CKDateSyntax(text, length); }

template <class F> static const void *ProcPointer(F proc) { return reinterpret_cast<const void *>(proc); }
// The procedure an entry's pointer stands for.
template <class F> static F ProcOf(const void *pointer) { return reinterpret_cast<F>(const_cast<void *>(pointer)); }

// Compiles `pattern` and runs it over text[0..length-1]: a search over the
// whole range when `search`, else a match from the start. The match length
// (-1 when it does not match), or General 5 when the pattern does not compile.
static int32_t RunPattern(const char *pattern, const char *text, int32_t length, bool search) {
  if (pattern == nullptr) return NV3_ERR_GEN_BAD_PATTERN;
  re_pattern_buffer buffer;
  std::memset(&buffer, 0, sizeof buffer);
  re_syntax_options = kSyntaxBits;
  const char *refused = re_compile_pattern(pattern, std::strlen(pattern), &buffer);
  if (refused != nullptr) {
    regfree(&buffer);
    return NV3_ERR_GEN_BAD_PATTERN;
  }
  const regoff_t found =
      search ? re_search(&buffer, text, length, 0, length, nullptr) : re_match(&buffer, text, length, 0, nullptr);
  regfree(&buffer);
  if (search) return found >= 0 ? 1 : -1;
  return found >= 0 ? static_cast<int32_t>(found) : -1;
}

ErrorCode CKInit() {
  gByCharCount = gSyntaxCount = gAdjustCount = CK_TABLE_SIZE;
  for (int32_t i = 0; i < CK_TABLE_SIZE; ++i) {
    gByChar[i] = CKByCharEntry{CK_EMPTY, nullptr};
    gSyntax[i] = CKSyntaxEntry{CK_EMPTY, 0, nullptr};
    gAdjust[i] = CKAdjustEntry{0, nullptr};
  }
  gByChar[0] = CKByCharEntry{CK_IS_PROC, ProcPointer(&CKDigitOrMinus)};
  gByChar[1] = CKByCharEntry{CK_IS_REGEX, "[0-9]"};
  gByChar[2] = CKByCharEntry{CK_IS_REGEX, "[-0-9,]"};
  gByChar[3] = CKByCharEntry{CK_IS_REGEX, "[0-9,]"};
  gByChar[4] = CKByCharEntry{CK_IS_REGEX, "[ -~]"};
  gSyntax[0] = CKSyntaxEntry{CK_IS_REGEX, -1, "-?[0-9]*"};
  gSyntax[1] = CKSyntaxEntry{CK_IS_REGEX, -2, "[0-9]*"};
  gSyntax[2] = CKSyntaxEntry{CK_IS_REGEX, -3, "-?[0-9]*,?[0-9]*"};
  gSyntax[3] = CKSyntaxEntry{CK_IS_REGEX, -4, "[0-9]*,?[0-9]*"};
  gSyntax[4] = CKSyntaxEntry{CK_IS_PROC, -5, ProcPointer(&DateSyntaxEntry)};
  return NV3_OK;
}

ErrorCode CKSetByCharCheck(int32_t n, uint16_t kind, const void *pointer, CKByCharEntry *previous) {
  if (n < 1 || n > gByCharCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (previous != nullptr) *previous = gByChar[n - 1];
  gByChar[n - 1] = CKByCharEntry{kind, pointer};
  return NV3_OK;
}

ErrorCode CKSetSyntaxCheck(int32_t n, int16_t error, uint16_t kind, const void *pointer, CKSyntaxEntry *previous) {
  if (n < 1 || n > gSyntaxCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (previous != nullptr) *previous = gSyntax[n - 1];
  gSyntax[n - 1] = CKSyntaxEntry{kind, error, pointer};
  return NV3_OK;
}

ErrorCode CKSetAdjustProc(int32_t n, CKCharProc proc, CKAdjustEntry *previous) {
  if (n < 1 || n > gAdjustCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (previous != nullptr) *previous = gAdjust[n - 1];
  gAdjust[n - 1] = CKAdjustEntry{static_cast<uint16_t>(n), proc};
  return NV3_OK;
}

int32_t CKFieldByChar(int32_t n, intptr_t a, intptr_t b, int32_t c) {
  const int32_t character = c & 255;
  if (n < 1 || n > gByCharCount) return character;
  const CKByCharEntry &entry = gByChar[n - 1];
  switch (entry.kind) {
  case CK_IS_PROC:
    if (entry.pointer == nullptr) ERRRealityCheck("CKFieldByChar, CK_IS_PROC");
    return ProcOf<CKCharProc>(entry.pointer)(a, b, c);
  case CK_IS_SET: {
    const char *set = static_cast<const char *>(entry.pointer);
    if (set == nullptr || std::memchr(set, character, std::strlen(set)) == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
    return character;
  }
  case CK_IS_REGEX: {
    const char one = static_cast<char>(character);
    const int32_t found = RunPattern(static_cast<const char *>(entry.pointer), &one, 1, true);
    if (found == NV3_ERR_GEN_BAD_PATTERN) return found;
    return found >= 0 ? character : NV3_ERR_GEN_BAD_ARGUMENT;
  }
  default: return character;
  }
}

ErrorCode CKFieldSyntax(int32_t n, const char *text, int32_t length, intptr_t x) {
  if (n < 1 || n > gSyntaxCount) return NV3_OK;
  const CKSyntaxEntry &entry = gSyntax[n - 1];
  ErrorCode result = NV3_OK;
  switch (entry.kind) {
  case CK_IS_PROC:
    if (entry.pointer == nullptr) ERRRealityCheck("CKFieldSyntax, CK_IS_PROC");
    result = ProcOf<CKSyntaxProc>(entry.pointer)(text, length, x);
    break;
  case CK_IS_REGEX:
    if ((text == nullptr && length != 0) || length < 0) {
      result = NV3_ERR_GEN_BAD_ARGUMENT;
    } else {
      const int32_t matched =
          RunPattern(static_cast<const char *>(entry.pointer), text != nullptr ? text : "", length, false);
      result = matched == NV3_ERR_GEN_BAD_PATTERN ? matched : matched == length ? NV3_OK : NV3_ERR_GEN_BAD_ARGUMENT;
    }
    break;
  default: return NV3_OK;
  }
  if (result != 0 && entry.error != 0) return entry.error;
  return result;
}

int32_t CKFieldAdjust(int32_t n, intptr_t a, intptr_t b, int32_t c) {
  if (n < 1 || n > gAdjustCount) return c;
  const CKAdjustEntry &entry = gAdjust[n - 1];
  if (entry.inUse == 0) return c;
  if (entry.proc == nullptr) ERRRealityCheck("CKFieldAdjust");
  return entry.proc(a, b, c);
}

int32_t CKDigitOrMinus(intptr_t, intptr_t, int32_t c) {
  const int32_t character = c & 255;
  if ((character >= '0' && character <= '9') || character == '-') return character;
  return NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode CKDateSyntax(const char *text, int32_t length) {
  DTDateTimeRegister *reg = DTRegister();
  if (length == 0) {
    reg->year = reg->month = reg->day = 0;
    return NV3_OK;
  }
  // Digits only: a sign has no place in a date.
  if (length < 6 || length > 8 || CKDigits(text, length, 1) != NV3_OK) return NV3_ERR_CK_BAD_DATE;
  if (DTTextToDate(text, length, 1, nullptr) != NV3_OK) return NV3_ERR_CK_BAD_DATE;
  // The register holds the year in any of its forms; 1900 is stored as the
  // year 0, which means no year.
  const int32_t year = reg->year >= 1900 ? reg->year - 1900 : reg->year;
  if (year == 0 || reg->month == 0 || reg->day == 0 || reg->month > 12) return NV3_ERR_CK_BAD_DATE;
  if (reg->day > DTDaysInMonth(reg->month, reg->year)) return NV3_ERR_CK_BAD_DATE;
  return NV3_OK;
}

ErrorCode CKDigits(const char *text, int32_t length, int32_t flag) {
  if (length < 0 || (text == nullptr && length > 0)) return NV3_ERR_CK_NOT_DIGIT;
  const bool signAllowed = flag == 0 || flag >= 6;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] >= '0' && text[i] <= '9') continue;
    if (i == 0 && signAllowed && text[i] == '-') continue;
    return NV3_ERR_CK_NOT_DIGIT;
  }
  return NV3_OK;
}

ErrorCode CKExpressionCheck(void *context, int32_t err, const uint8_t *program, int32_t length, EXPCallback callback) {
  EXPCell cell{};
  int32_t value = EXPEval(program, length, &cell, callback, context);
  if (value == NV3_OK) {
    uint8_t number[8];
    if (cell.type == EXP_INTEGER)
      std::memcpy(number, cell.value, sizeof number);
    else if (cell.type == EXP_DECIMAL)
      DECToBinary(8, cell.value, 8, number);
    else
      BNFromLong(8, cell.length, number);
    value = BNToLong(8, number);
  }
  return err != 0 && value != 0 ? err : value;
}

int32_t CKNoProc(intptr_t, intptr_t, int32_t) { return 0; }
