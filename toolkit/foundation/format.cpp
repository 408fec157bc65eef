// Number text and the process-wide format settings: radix text, field copies, digit groups, text to integers.

#include "toolkit/foundation/format.h"

#include <cstring>

namespace {

// One row of kSettings: a selector and the 16-bit value that a new FormatSettings starts from and
// FMTResetSettings returns to.
struct Setting {
  uint32_t selector;
  int16_t defaultValue;
};

} // namespace

// The row order is the index into FormatSettings::values. SettingIndex finds a selector's row, and
// the same position holds its current value. 'vers' is reset like the others, but FMTSetSetting
// refuses to change it.
static const Setting kSettings[] = {
    {FMT_SEL_VERS, FMT_SETTINGS_VERSION},
    {FMT_SEL_DECP, ','},
    {FMT_SEL_SEPM, '.'},
    {FMT_SEL_PCL1, 0},
    {FMT_SEL_PCL2, 0},
    {FMT_SEL_PCL3, 0},
    {FMT_SEL_PCL4, 0},
    {FMT_SEL_PCL5, 0},
    {FMT_SEL_PCL6, 0},
    {FMT_SEL_SEPD, '/'},
    {FMT_SEL_SEPT, ':'},
    {FMT_SEL_SECR, '*'},
};
static constexpr int kSettingCount = sizeof(kSettings) / sizeof(kSettings[0]);
// Keeps the table at the twelve settings that format.h documents, so a row added or dropped stops
// the build.
static_assert(kSettingCount == 12, "twelve settings");

namespace {

// The settings' values, in the order of kSettings.
struct FormatSettings {
  int16_t values[kSettingCount];
  // Each value starts from the default in the same row, so a newly built object is exactly the
  // default state that FMTResetSettings assigns.
  FormatSettings() {
    for (int i = 0; i < kSettingCount; ++i)
      values[i] = kSettings[i].defaultValue;
  }
};

} // namespace

// Holds the current values for the whole process. FMTSetSetting changes one value and
// FMTResetSettings replaces all of them.
static FormatSettings gSettings;

// FMTCopyPadded reads this on each call, so a character set by FMTSetPadChar stays in force for
// all later calls until it is set again.
static char gPadChar = ' ';

// A linear search over the twelve rows. It returns -1 for a selector that is not in the table,
// which FMTSetSetting and FMTGetSetting both turn into General 4.
static int SettingIndex(uint32_t selector) {
  for (int i = 0; i < kSettingCount; ++i) {
    if (kSettings[i].selector == selector) return i;
  }
  return -1;
}

// The checks every length-and-pointer pair from a caller passes.
static bool BadSpan(const void *p, int32_t length) { return length < 0 || (length > 0 && p == nullptr); }

namespace {

// Where several flags choose one value, the first in the table wins.
struct FlagChoice {
  int32_t flag;
  int32_t value;
};

} // namespace

// Scans the table in order and returns the value of the first row whose flag bit is set, so
// FMT_WIDTH_2 | FMT_WIDTH_8 gives width 2. Returns `otherwise` when no row matches.
template <size_t N> static int32_t FirstFlag(int32_t flags, const FlagChoice (&table)[N], int32_t otherwise) {
  for (const FlagChoice &choice : table) {
    if (flags & choice.flag) return choice.value;
  }
  return otherwise;
}

static bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The value of a digit in radix 2..16, or -1.
static int DigitValue(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  // The radix check also rejects letters that are too large for the radix: 'c' gives 12, which
  // radix 10 turns into -1. A -1 from the chain above stays below any radix.
  return v < radix ? v : -1;
}

// Example: src {0x34, 0x82} with dstlen 4 gives n = 2. The top byte 0x82 has bit 7 set, so the
// signed copy gives {0x34, 0x82, 0xFF, 0xFF} and the unsigned copy gives {0x34, 0x82, 0x00, 0x00}.
// With dstlen 1 only {0x34} is written.
static ErrorCode CopyExtended(const void *src, int32_t srclen, void *dst, int32_t dstlen, bool signExtend) {
  if (BadSpan(src, srclen) || BadSpan(dst, dstlen)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t n = srclen < dstlen ? srclen : dstlen;
  // Uses memmove rather than memcpy because the two spans may overlap.
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
  uint8_t fill = 0;
  if (signExtend && srclen > 0 && (static_cast<const uint8_t *>(src)[srclen - 1] & 0x80)) fill = 0xFF;
  if (dstlen > n) std::memset(static_cast<uint8_t *>(dst) + n, fill, static_cast<size_t>(dstlen - n));
  return dstlen;
}

// Assigns a freshly built FormatSettings, which rebuilds every value from kSettings, including
// 'vers'.
void FMTResetSettings() { gSettings = FormatSettings(); }

ErrorCode FMTSetSetting(uint32_t selector, int32_t value) {
  const int i = SettingIndex(selector);
  if (i < 0 || selector == FMT_SEL_VERS) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The cast through uint16_t keeps the low 16 bits. For example, 0x1002E is stored as 0x002E
  // ('.'), and 65535 is stored as -1, which FMTGetSetting reads back sign-extended.
  gSettings.values[i] = static_cast<int16_t>(static_cast<uint16_t>(value));
  return NV3_OK;
}

ErrorCode FMTGetSetting(uint32_t selector, int32_t *out) {
  const int i = SettingIndex(selector);
  if (i < 0 || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = gSettings.values[i];
  return NV3_OK;
}

ErrorCode FMTLongToText(char *out, int32_t size, int32_t value, int32_t radix, int32_t flags) {
  const bool isSigned = radix < 0;
  // The sign of radix chooses the mode: -10 gives base 10 with a signed conversion, while 16
  // converts the bits as unsigned, so value -1 becomes "ffffffff". The int64_t keeps the negation
  // of an INT32_MIN radix from overflowing before the range check.
  const int64_t base = isSigned ? -static_cast<int64_t>(radix) : radix;
  if (base < 2 || base > 16) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return 0;
  }
  // The magnitude is taken in unsigned arithmetic, where INT32_MIN has one.
  const bool negative = isSigned && value < 0;
  uint32_t magnitude = static_cast<uint32_t>(value);
  // 0u - magnitude is the two's-complement negation: -5 becomes 5, and INT32_MIN becomes
  // 2147483648.
  if (negative) magnitude = 0u - magnitude;

  char digits[32]; // least significant first
  int32_t count = 0;
  // A do-while loop, so that value 0 still produces the single digit "0".
  do {
    digits[count++] = "0123456789abcdef"[magnitude % base];
    magnitude = static_cast<uint32_t>(magnitude / base);
  } while (magnitude != 0);

  static const FlagChoice kWidths[] = {{FMT_WIDTH_1, 1}, {FMT_WIDTH_2, 2}, {FMT_WIDTH_4, 4}, {FMT_WIDTH_8, 8}};
  const int32_t width = FirstFlag(flags, kWidths, 0);
  const int32_t bare = count + (negative ? 1 : 0);
  // Example: value -5, radix -10, FMT_WIDTH_4 gives one digit, bare 2 and zeros 2. The text is
  // "-005", of length 4, and needs a size of at least 5.
  const int32_t zeros = width > bare ? width - bare : 0;
  const int32_t length = bare + zeros;
  // When size <= length there is no room for the NUL, so at most the empty text is written.
  if (out == nullptr || size <= length) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  char *p = out;
  if (negative) *p++ = '-';
  for (int32_t i = 0; i < zeros; ++i)
    *p++ = '0';
  // The digits were collected least significant first, so they are copied out from the end of the
  // array.
  while (count > 0)
    *p++ = digits[--count];
  *p = '\0';
  return length;
}

ErrorCode FMTCopySigned(const void *src, int32_t srclen, void *dst, int32_t dstlen) {
  return CopyExtended(src, srclen, dst, dstlen, true);
}

ErrorCode FMTCopyUnsigned(const void *src, int32_t srclen, void *dst, int32_t dstlen) {
  return CopyExtended(src, srclen, dst, dstlen, false);
}

void FMTSetPadChar(char c) { gPadChar = c; }

ErrorCode FMTCopyPadded(const char *text, int32_t length, char *field, int32_t width, int32_t align) {
  if (BadSpan(text, length) || BadSpan(field, width)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t n = length < width ? length : width;
  const int32_t pad = width - n;
  // A nonzero align puts the text at the right: with the default pad, "ab" into width 5 gives "
  // ab", and align 0 gives "ab   ". A text longer than the field keeps only its first width bytes
  // and gets no padding.
  char *at = align != 0 ? field + pad : field;
  if (n > 0) std::memmove(at, text, static_cast<size_t>(n));
  if (pad > 0) std::memset(align != 0 ? field : field + n, gPadChar, static_cast<size_t>(pad));
  return n;
}

// value % 100 drops the higher digits: 2026 gives "26" and 7 gives "07". No NUL is written, so out
// needs room for exactly two bytes.
char *FMTTwoDigits(uint32_t value, char *out) {
  const uint32_t v = value % 100;
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

ErrorCode FMTGroupDigits(char *text, int32_t length, int32_t capacity, int32_t lead, int32_t trail, int32_t group,
                         char sep) {
  if (text == nullptr || length < 0 || lead < 0 || trail < 0 || group < 1 || capacity < length) {
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  // Computed in int64_t so that lead + trail above length gives a negative middle instead of
  // overflowing. An empty or negative middle returns the length with the text unchanged.
  const int64_t middle = static_cast<int64_t>(length) - lead - trail;
  if (middle < 1) return length;
  // There is one separator between each pair of neighbouring groups: a 7-character middle in
  // groups of 3 gets (7 - 1) / 3 = 2 separators, and a 6-character middle gets 1, not 2.
  const int32_t separators = static_cast<int32_t>((middle - 1) / group);
  if (separators > capacity - length) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t middleEnd = lead + static_cast<int32_t>(middle);
  // The trailing part moves to its final place first, which clears room for the separators just
  // after the middle.
  std::memmove(text + middleEnd + separators, text + middleEnd, static_cast<size_t>(trail));
  // From the right, so that every byte is read before the widening text
  // overwrites it.
  int32_t from = middleEnd - 1;
  int32_t to = middleEnd + separators - 1;
  int32_t inGroup = 0;
  while (from >= lead) {
    text[to--] = text[from--];
    // The from >= lead test keeps a separator off the front when the middle is a whole number of
    // groups. Trace of "1234567": '7', '6', '5' land at 8..6, '.' at 5, '4', '3', '2' at 4..2, '.'
    // at 1, and '1' at 0.
    if (++inGroup == group && from >= lead) {
      text[to--] = sep;
      inGroup = 0;
    }
  }
  return length + separators;
}

ErrorCode FMTTrimmedLength(const char *text, int32_t length) {
  if (BadSpan(text, length)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Only ' ' counts as a blank here, both in this function and in FMTLeadingBlanks. A tab does not
  // count, unlike in the skips of FMTTextToLongRadix.
  while (length > 0 && text[length - 1] == ' ')
    --length;
  return length;
}

ErrorCode FMTLeadingBlanks(const char *text, int32_t length) {
  if (BadSpan(text, length)) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t n = 0;
  while (n < length && text[n] == ' ')
    ++n;
  return n;
}

int32_t FMTTextToLong(const char *text, int32_t length) {
  if (text == nullptr) return 0;
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  size_t i = 0;
  // Each character adds its low four bits: "-123" builds 1, 12, then 123, and 0u - 123 gives -123.
  // Using unsigned arithmetic makes overflow wrap.
  const bool negative = n > 0 && text[0] == '-';
  if (negative) i = 1;
  uint32_t value = 0;
  for (; i < n; ++i)
    value = value * 10u + (static_cast<uint32_t>(text[i]) & 0x0Fu);
  return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t FMTTextToLongRadix(const char *text, int32_t length, int32_t *used, int32_t flags) {
  // Cleared first, so every early return leaves *used at 0.
  if (used != nullptr) *used = 0;
  if (text == nullptr) return 0;
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  static const FlagChoice kRadixes[] = {{FMT_RADIX_2, 2}, {FMT_RADIX_8, 8}, {FMT_RADIX_16, 16}};
  const int radix = FirstFlag(flags, kRadixes, 10);

  size_t i = 0;
  // Either skip flag skips blanks and tabs before the sign. Only FMT_SKIP_BLANKS also skips them
  // between the sign and the digits.
  if (flags & (FMT_SKIP_BLANKS | FMT_SKIP_LEADING)) {
    while (i < n && IsBlankOrTab(text[i]))
      ++i;
  }
  const bool negative = i < n && text[i] == '-';
  if (negative) {
    ++i;
    if (flags & FMT_SKIP_BLANKS) {
      while (i < n && IsBlankOrTab(text[i]))
        ++i;
    }
  }
  // A text of only blanks, or of blanks and a '-', returns 0 here with *used still 0, even though
  // characters were skipped.
  if (i >= n) return 0;

  uint32_t value = 0;
  // Example: "  -1f" with FMT_RADIX_16 | FMT_SKIP_LEADING. The blanks move i to 2 and the '-'
  // moves it to 3. Then '1' and 'f' build 31, so *used = 5 and the result is -31.
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i], radix);
    if (digit >= 0) {
      value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
    } else if (!(flags & FMT_TAKE_ANY)) {
      break;
    } else if (radix != 16) {
      value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(text[i] - '0');
    }
  }
  // i is a size_t, and a NUL-terminated text can be longer than int32_t can count, so the count is
  // capped at INT32_MAX.
  if (used != nullptr) *used = static_cast<int32_t>(i > INT32_MAX ? INT32_MAX : i);
  return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t FMTMin(int32_t a, int32_t b) { return a < b ? a : b; }
