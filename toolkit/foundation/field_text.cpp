// Field text under format words: see field_text.h.
//
// Numbers are shown from their digit strings rather than through a working
// number of fixed width: a decimal rescaled for display then never loses its
// top digits, however wide its field, and a number entered is measured
// against its field before a byte of the field changes.
#include "toolkit/foundation/field_text.h"

#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/checks.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/format.h"

namespace {

// Typed integers are taken in a working integer of this many bytes.
constexpr int32_t kWorkInteger = 12;
// Room for any text built here: the digits of the widest integer or
// decimal, separators, a sign and decimals, and a width of 255.
constexpr int32_t kTextRoom = 512;
// A decimal's magnitude has at most 23 bytes; working values keep a margin
// above them so that one more digit never wraps before it is measured.
constexpr int32_t kMagnitudeWork = DEC_MAX_WIDTH + 2;

} // namespace

static int32_t Setting(uint32_t selector, int32_t fallback) {
  int32_t value = fallback;
  FMTGetSetting(selector, &value);
  return value;
}

static uint16_t TypeCode(uint16_t type) { return (type & FLD_GROUP) != 0 ? 0xFFFF : type & FLD_TYPE_MASK; }

static bool BadSpan(const void *p, int32_t n) { return n < 0 || (n > 0 && p == nullptr); }

// Puts `n` bytes of built text into text[0..width-1] as the word says.
// A number that does not fit comes out as '*'s: a part of its digits would
// read as another value. `sign`, when not 0, takes the first column and the
// digits go to the right end. With '0' padding before the text a leading
// '-' stays in front of the zeros, so that the text still reads as the number.
static ErrorCode PlaceText(const char *built, int32_t n, char *text, int32_t width, uint32_t word, bool number,
                           char sign) {
  const int32_t needed = n + (sign != 0 ? 1 : 0);
  if (number && needed > width) {
    std::memset(text, '*', static_cast<size_t>(width));
    return width;
  }
  if (n > width) n = width;
  const char pad = (word & FLD_FMT_ZERO_PAD) != 0 ? '0' : ' ';
  const bool padFirst = sign != 0 || (word & FLD_FMT_ALIGN) != 0;
  const int32_t padding = width - n;
  if (padFirst) {
    std::memmove(text + padding, built, static_cast<size_t>(n));
    std::memset(text, pad, static_cast<size_t>(padding));
    if (sign != 0) {
      text[0] = sign;
    } else if (pad == '0' && padding > 0 && n > 0 && built[0] == '-') {
      text[padding] = '0';
      text[0] = '-';
    }
  } else {
    std::memmove(text, built, static_cast<size_t>(n));
    std::memset(text + n, pad, static_cast<size_t>(padding));
  }
  return needed > width ? width : needed;
}

static ErrorCode PlaceEmpty(char *text, int32_t width, uint32_t word) {
  return PlaceText("", 0, text, width, word, false, 0) < 0 ? NV3_ERR_GEN_BAD_ARGUMENT : 0;
}

static char GroupSeparator() { return static_cast<char>(Setting(FMT_SEL_SEPM, '.')); }

static ErrorCode IntegerText(const uint8_t *field, int32_t length, char *text, int32_t width, uint32_t word) {
  if (length < 1 || length > FLD_NUMBER_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (BNSign(length, field) == 0 && (word & FLD_FMT_SHOW_ZERO) == 0) return PlaceEmpty(text, width, word);
  char built[kTextRoom];
  int32_t n = BNToText(length, field, built, kTextRoom, nullptr);
  if (n < 0 || n >= kTextRoom) return NV3_ERR_GEN_BAD_ARGUMENT;
  const bool negative = built[0] == '-';
  char *digits = built;
  char sign = 0;
  if ((word & (FLD_FMT_LONG | FLD_FMT_SIGN_COLUMN)) != 0) {
    const bool letters = (word & FLD_FMT_LONG) != 0;
    sign = negative ? (letters ? 'A' : '-') : (letters ? 'D' : ' ');
    if (negative) {
      ++digits;
      --n;
    }
  }
  if ((word & FLD_FMT_SEPARATORS) != 0) {
    const int32_t lead = digits[0] == '-' ? 1 : 0;
    n = FMTGroupDigits(digits, n, kTextRoom - static_cast<int32_t>(digits - built), lead, 0, 3, GroupSeparator());
    if (n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  return PlaceText(digits, n, text, width, word, true, sign);
}

// The number of decimals the word asks for: the first preset set, else
// bits 16-19. A preset outside 0..15 is held to that range.
static int32_t WordDecimals(uint32_t word) {
  static const uint32_t kPresets[] = {FMT_SEL_PCL1, FMT_SEL_PCL2, FMT_SEL_PCL3,
                                      FMT_SEL_PCL4, FMT_SEL_PCL5, FMT_SEL_PCL6};
  for (int32_t i = 0; i < 6; ++i) {
    if ((word & (FLD_FMT_PRESET_1 >> i)) != 0) {
      const int32_t v = Setting(kPresets[i], 0);
      return v < 0 ? 0 : v > DEC_MAX_SCALE ? DEC_MAX_SCALE : v;
    }
  }
  return static_cast<int32_t>((word & FLD_FMT_DECIMALS) >> FLD_FMT_DECIMALS_SHIFT);
}

// Adds one to a string of decimal digits in place; returns true when the
// carry ran out of its first digit (the caller puts a '1' before it).
static bool IncrementDigits(char *digits, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

static ErrorCode DecimalText(const uint8_t *field, int32_t length, char *text, int32_t width, uint32_t word) {
  if (length < 1 || length > DEC_MAX_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t magnitude[DEC_MAX_WIDTH] = {};
  std::memcpy(magnitude, field + 1, static_cast<size_t>(length - 1));
  const bool zero = BNSign(DEC_MAX_WIDTH, magnitude) == 0;
  if (zero && (word & FLD_FMT_SHOW_ZERO) == 0) return PlaceEmpty(text, width, word);
  const int32_t scale = field[0] & 0x0F;
  const bool negative = (field[0] & 0x80) != 0;
  // Digits of the magnitude, right-aligned in a field with room for leading
  // zeros (one integer digit at least) and a carry.
  char digits[kTextRoom];
  const int32_t lead = 20;
  int32_t count = BNToText(DEC_MAX_WIDTH, magnitude, digits + lead, kTextRoom - lead, nullptr);
  if (count < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  char *first = digits + lead;
  while (count < scale + 1) {
    *--first = '0';
    ++count;
  }
  int32_t shown = scale;
  if ((word & (FLD_FMT_RESCALE | FLD_FMT_PRESETS)) != 0) {
    const int32_t target = WordDecimals(word);
    if (target > scale) {
      std::memset(first + count, '0', static_cast<size_t>(target - scale));
      count += target - scale;
    } else if (target < scale) {
      const char dropped = first[count - (scale - target)];
      count -= scale - target;
      if ((word & FLD_FMT_ROUND) != 0 && dropped >= '5' && IncrementDigits(first, count)) {
        *--first = '1';
        ++count;
      }
    }
    shown = target;
  }
  int32_t integer = count - shown;
  while (integer > 1 && first[0] == '0') {
    ++first;
    --count;
    --integer;
  }
  bool allZero = true;
  for (int32_t i = 0; i < count; ++i)
    allZero = allZero && first[i] == '0';
  char built[kTextRoom];
  int32_t n = 0;
  if (negative && !allZero) built[n++] = '-';
  std::memcpy(built + n, first, static_cast<size_t>(integer));
  n += integer;
  if (shown > 0) {
    built[n++] = static_cast<char>(Setting(FMT_SEL_DECP, ','));
    std::memcpy(built + n, first + integer, static_cast<size_t>(shown));
    n += shown;
  }
  if ((word & FLD_FMT_SEPARATORS) != 0) {
    n = FMTGroupDigits(built, n, kTextRoom, built[0] == '-' ? 1 : 0, shown > 0 ? shown + 1 : 0, 3, GroupSeparator());
    if (n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  return PlaceText(built, n, text, width, word, true, 0);
}

static ErrorCode DateText(const uint8_t *field, int32_t length, char *text, int32_t width, uint32_t word) {
  DayNumber day = 0;
  FMTCopyUnsigned(field, length, &day, sizeof day);
  if (day == 0xFFFF) day = DTCurrentDay();
  if (day == DT_NO_DATE) return PlaceEmpty(text, width, word);
  char built[DT_DATE_TEXT_SIZE];
  const int32_t flags =
      ((word & FLD_FMT_LONG) != 0 ? DT_TEXT_CENTURY : 0) | ((word & FLD_FMT_SEPARATORS) != 0 ? DT_TEXT_SEPARATORS : 0);
  const ErrorCode n = DTDateToText(day, built, sizeof built, flags);
  if (n < 0) return n;
  return PlaceText(built, n, text, width, word, true, 0);
}

static ErrorCode TimeText(const uint8_t *field, int32_t length, char *text, int32_t width, uint32_t word) {
  TimeOfDay ms = 0;
  FMTCopyUnsigned(field, length, &ms, sizeof ms);
  if (ms == DT_NO_TIME) return PlaceEmpty(text, width, word);
  char built[DT_TIME_TEXT_SIZE];
  const int32_t flags =
      ((word & FLD_FMT_LONG) != 0 ? DT_TEXT_SECONDS : 0) | ((word & FLD_FMT_SEPARATORS) != 0 ? DT_TEXT_SEPARATORS : 0);
  const ErrorCode n = DTTimeToText(ms, built, sizeof built, flags);
  if (n < 0) return n;
  return PlaceText(built, n, text, width, word, true, 0);
}

static ErrorCode PlainText(const uint8_t *field, int32_t length, char *text, int32_t width, uint32_t word) {
  const char *chars = reinterpret_cast<const char *>(field);
  const int32_t lead = length > 0 ? FMTLeadingBlanks(chars, length) : 0;
  const int32_t end = length > 0 ? FMTTrimmedLength(chars, length) : 0;
  return PlaceText(chars + lead, end > lead ? end - lead : 0, text, width, word, false, 0);
}

ErrorCode FLDFieldToText(const void *field, uint16_t type, int32_t length, char *text, uint32_t word) {
  const int32_t width = FLDFormatWidth(word);
  if (BadSpan(field, length) || BadSpan(text, width)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const auto *bytes = static_cast<const uint8_t *>(field);
  switch (TypeCode(type)) {
  case FLD_TEXT: return PlainText(bytes, length, text, width, word);
  case FLD_INTEGER: return IntegerText(bytes, length, text, width, word);
  case FLD_DATE: return DateText(bytes, length, text, width, word);
  case FLD_TIME: return TimeText(bytes, length, text, width, word);
  case FLD_DECIMAL: return DecimalText(bytes, length, text, width, word);
  case FLD_RAW:
  case FLD_BINARY: return 0;
  default: return PlaceEmpty(text, width, word);
  }
}

ErrorCode FLDFieldToPlainText(const void *field, uint16_t type, int32_t length, char *text, uint32_t word) {
  const uint32_t keep = TypeCode(type) == FLD_DATE ? uint32_t{FLD_FMT_LONG} : 0u;
  return FLDFieldToText(field, type, length, text, word & (~0xFF00u | keep));
}

// --- Text to field ---

namespace {
struct Span {
  const char *text;
  int32_t length;
};
} // namespace

static Span TrimSpan(const char *text, int32_t width) {
  if (width == 0) return Span{text, 0};
  const int32_t lead = FMTLeadingBlanks(text, width);
  const int32_t end = FMTTrimmedLength(text, width);
  return Span{text + lead, end > lead ? end - lead : 0};
}

// The digit a character stands for. What the syntax check let through is
// taken as the number routines take it: each character by its low 4 bits.
static int32_t DigitOf(char c) { return c & 0x0F; }

// Appends a digit to an unsigned working magnitude of `n` bytes; false when
// the result reaches beyond `limit` bytes (the digit is then not kept whole).
static bool PushDigit(uint8_t *work, int32_t n, int32_t limit, int32_t digit) {
  BNMulTenAdd(n, work, digit, nullptr);
  for (int32_t i = limit; i < n; ++i) {
    if (work[i] != 0) return false;
  }
  return true;
}

static ErrorCode TextToInteger(uint8_t *field, int32_t length, Span t, uint32_t word) {
  if (length < 1 || length > FLD_NUMBER_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode checked = CKFieldSyntax(FLD_CHECK_INTEGER, t.text, t.length, static_cast<intptr_t>(word));
  if (checked != 0) return checked;
  const bool negative = t.length > 0 && t.text[0] == '-';
  // The magnitude may need one bit above the working integer (-2^95), and
  // a digit more must never wrap before it is measured.
  uint8_t work[kWorkInteger + 4] = {};
  for (int32_t i = negative ? 1 : 0; i < t.length; ++i) {
    if (!PushDigit(work, sizeof work, kWorkInteger + 1, DigitOf(t.text[i]))) return NV3_ERR_CK_TOO_LONG;
  }
  if (negative) BNNegate(sizeof work, work);
  const int32_t needed = BNSignificantLength(sizeof work, work);
  if (needed > kWorkInteger || needed > length) return NV3_ERR_CK_TOO_LONG;
  FMTCopySigned(work, kWorkInteger, field, length);
  return 0;
}

// A typed date read as the check package reads one, separators allowed as
// the date conversion allows them, and the day and month checked: a day
// that does not exist in its month is refused, never rolled over.
static ErrorCode ParseDate(Span t, DayNumber *out) {
  if (t.length == 0) {
    DTDateTimeRegister *reg = DTRegister();
    reg->year = reg->month = reg->day = 0;
    *out = DT_NO_DATE;
    return 0;
  }
  char digits[8];
  int32_t n = 0;
  const char sepd = static_cast<char>(Setting(FMT_SEL_SEPD, '/'));
  const bool separated = (t.length == 8 || t.length == 10) && t.text[2] == t.text[5] &&
                         (t.text[2] == '/' || t.text[2] == '-' || t.text[2] == sepd);
  if (separated) {
    n = t.length - 2;
    std::memcpy(digits, t.text, 2);
    std::memcpy(digits + 2, t.text + 3, 2);
    std::memcpy(digits + 4, t.text + 6, static_cast<size_t>(n - 4));
  } else if (t.length >= 6 && t.length <= 8) {
    n = t.length;
    std::memcpy(digits, t.text, static_cast<size_t>(n));
  } else {
    return NV3_ERR_CK_BAD_DATE;
  }
  DayNumber day = 0;
  if (DTTextToDate(digits, n, 1, &day) < 0 || day == DT_NO_DATE) return NV3_ERR_CK_BAD_DATE;
  const int32_t typedDay = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int32_t typedMonth = (digits[2] - '0') * 10 + (digits[3] - '0');
  DTSplitDay(day);
  const DTDateTimeRegister *reg = DTRegister();
  if (reg->day != typedDay || reg->month != typedMonth) return NV3_ERR_CK_BAD_DATE;
  *out = day;
  return 0;
}

static ErrorCode TextToDate(uint8_t *field, int32_t length, Span t, uint32_t word) {
  DayNumber day = DT_NO_DATE;
  const FLDDateCheckProc hook = FLDGetDateCheckHook();
  if (hook == FLDNoDateCheck) {
    // The default hook parses nothing: the register would still hold the
    // last date anybody read, and that would be stored for any text.
    const ErrorCode err = ParseDate(t, &day);
    if (err < 0) return err;
  } else {
    const int32_t err = hook(2, t.text, t.length, FLDFormatHigh(word));
    if (err != 0) return err;
    day = DTDayNumber(t.length == 6 ? 1 : 0);
  }
  FMTCopyUnsigned(&day, sizeof day, field, length);
  return 0;
}

static ErrorCode TextToTime(uint8_t *field, int32_t length, Span t) {
  TimeOfDay ms = DT_NO_TIME;
  if (t.length > 0) {
    const ErrorCode err = FMTTextToTime(t.text, t.length, &ms);
    if (err < 0) return err;
  }
  FMTCopyUnsigned(&ms, sizeof ms, field, length);
  return 0;
}

static ErrorCode TextToDecimal(uint8_t *field, int32_t length, Span t, uint32_t word) {
  if (length < 1 || length > DEC_MAX_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode checked = CKFieldSyntax(FLD_CHECK_DECIMAL, t.text, t.length, static_cast<intptr_t>(word));
  if (checked != 0) return checked;
  const char decp = static_cast<char>(Setting(FMT_SEL_DECP, ','));
  const int32_t start = t.length > 0 && t.text[0] == '-' ? 1 : 0;
  int32_t point = -1; // the last separator starts the decimals
  for (int32_t i = start; i < t.length; ++i) {
    if (t.text[i] == decp || t.text[i] == '.') point = i;
  }
  const int32_t own = point < 0 ? 0 : t.length - 1 - point;
  int32_t target = 0;
  if ((word & FLD_FMT_OWN_DECIMALS) != 0) {
    target = own < DEC_MAX_SCALE ? own : DEC_MAX_SCALE;
  } else {
    target = WordDecimals(word);
  }
  // The magnitude at the target scale: the digits up to `target` places
  // after the separator, zeros for places the text lacks, the first
  // dropped digit deciding the rounding.
  uint8_t work[kMagnitudeWork] = {};
  const int32_t limit = length - 1;
  int32_t place = 0; // decimals taken so far
  int32_t dropped = 0;
  for (int32_t i = start; i < t.length; ++i) {
    if (t.text[i] == decp || t.text[i] == '.') continue;
    const bool decimal = point >= 0 && i > point;
    if (decimal && place == target) {
      if (dropped == 0 && i == point + 1 + target) dropped = DigitOf(t.text[i]);
      continue;
    }
    if (!PushDigit(work, kMagnitudeWork, DEC_MAX_WIDTH, DigitOf(t.text[i]))) return NV3_ERR_CK_TOO_LONG;
    if (decimal) ++place;
  }
  for (; place < target; ++place) {
    if (!PushDigit(work, kMagnitudeWork, DEC_MAX_WIDTH, 0)) return NV3_ERR_CK_TOO_LONG;
  }
  if ((word & FLD_FMT_ROUND) != 0 && dropped >= 5) {
    uint8_t one[kMagnitudeWork] = {1};
    BNAdd(kMagnitudeWork, one, work);
  }
  for (int32_t i = limit; i < kMagnitudeWork; ++i) {
    if (work[i] != 0) return NV3_ERR_CK_TOO_LONG;
  }
  field[0] = static_cast<uint8_t>((start == 1 ? 0x80 : 0) | target);
  std::memcpy(field + 1, work, static_cast<size_t>(limit));
  return 0;
}

ErrorCode FLDTextToField(void *field, uint16_t type, int32_t length, char *text, uint32_t word) {
  const int32_t width = FLDFormatWidth(word);
  if (BadSpan(field, length) || BadSpan(text, width)) return NV3_ERR_GEN_BAD_ARGUMENT;
  auto *bytes = static_cast<uint8_t *>(field);
  const Span t = TrimSpan(text, width);
  ErrorCode err = 0;
  switch (TypeCode(type)) {
  case FLD_TEXT:
    if (length > 0) {
      const int32_t n = t.length < length ? t.length : length;
      std::memmove(bytes, t.text, static_cast<size_t>(n));
      std::memset(bytes + n, ' ', static_cast<size_t>(length - n));
    }
    break;
  case FLD_INTEGER: err = TextToInteger(bytes, length, t, word); break;
  case FLD_DATE: err = TextToDate(bytes, length, t, word); break;
  case FLD_TIME: err = TextToTime(bytes, length, t); break;
  case FLD_DECIMAL: err = TextToDecimal(bytes, length, t, word); break;
  case FLD_RAW:
  case FLD_BINARY: return 0;
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  if (err < 0) return err;
  const ErrorCode shown = FLDFieldToText(field, type, length, text, word);
  return shown < 0 ? shown : 0;
}

// --- Placeholders ---

ErrorCode FLDFieldMask(const char *picture, uint16_t type, char *text, uint32_t word) {
  const int32_t width = FLDFormatWidth(word);
  if (picture == nullptr || BadSpan(text, width)) return NV3_ERR_GEN_BAD_ARGUMENT;
  char built[kTextRoom];
  int32_t n = 0;
  char sign = 0;
  switch (TypeCode(type)) {
  case FLD_TEXT:
  case FLD_RAW:
    n = width;
    std::memset(built, picture[FLD_PIC_TEXT], static_cast<size_t>(n));
    break;
  case FLD_INTEGER:
  case FLD_BINARY:
  case FLD_DECIMAL: {
    const char fill = (word & FLD_FMT_ZERO_PAD) != 0 ? '0' : picture[FLD_PIC_NUMBER];
    if (TypeCode(type) == FLD_INTEGER && (word & (FLD_FMT_LONG | FLD_FMT_SIGN_COLUMN)) != 0 && width > 0) {
      sign = (word & FLD_FMT_LONG) != 0 ? 'D' : ' ';
    }
    n = sign != 0 ? width - 1 : width;
    // From the right: three fills, a separator, and so on; a separator
    // never stands first, where it would read as nothing.
    const char sepm = GroupSeparator();
    for (int32_t i = 0; i < n; ++i) {
      const bool separator = (word & FLD_FMT_SEPARATORS) != 0 && i % 4 == 3 && i != n - 1;
      built[n - 1 - i] = separator ? sepm : fill;
    }
    break;
  }
  case FLD_DATE: {
    const bool century = (word & FLD_FMT_LONG) != 0;
    const bool separators = (word & FLD_FMT_SEPARATORS) != 0;
    const char sepd = static_cast<char>(Setting(FMT_SEL_SEPD, '/'));
    const char *p = picture + FLD_PIC_DATE;
    for (int32_t i = 0; i < 4; ++i) {
      if (separators && i == 2) built[n++] = sepd;
      built[n++] = p[i];
    }
    if (separators) built[n++] = sepd;
    for (int32_t i = century ? 4 : 6; i < 8; ++i)
      built[n++] = p[i];
    break;
  }
  case FLD_TIME: {
    const int32_t pairs = (word & FLD_FMT_LONG) != 0 ? 3 : 2;
    const char sept = static_cast<char>(Setting(FMT_SEL_SEPT, ':'));
    const char *p = picture + FLD_PIC_TIME;
    for (int32_t i = 0; i < pairs; ++i) {
      if (i > 0 && (word & FLD_FMT_SEPARATORS) != 0) built[n++] = sept;
      built[n++] = p[2 * i];
      built[n++] = p[2 * i + 1];
    }
    break;
  }
  default: break;
  }
  return PlaceText(built, n, text, width, word, false, sign);
}

// --- Lines ---

ErrorCode FLDFormatFields(int32_t n, const void *record, const FieldDescriptor *descriptors, char *text,
                          const uint32_t *words) {
  if (n < 0 || (n > 0 && (record == nullptr || descriptors == nullptr || text == nullptr || words == nullptr))) {
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const auto *at = static_cast<const uint8_t *>(record);
  ErrorCode first = 0;
  for (int32_t i = 0; i < n; ++i) {
    const ErrorCode err = FLDFieldToText(at, descriptors[i].type, descriptors[i].length, text, words[i]);
    if (err < 0 && first == 0) first = err;
    at += descriptors[i].length;
    text += FLDFormatWidth(words[i]);
  }
  return first;
}

ErrorCode FLDFormatFieldsEx(int32_t n, const void *record, const ExtFieldDescriptor *descriptors, char *text,
                            const uint32_t *words) {
  if (n < 0 || (n > 0 && (record == nullptr || descriptors == nullptr || text == nullptr || words == nullptr))) {
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const auto *at = static_cast<const uint8_t *>(record);
  ErrorCode first = 0;
  for (int32_t i = 0; i < n; ++i) {
    // A length beyond what one field can be is refused as the field's error;
    // the line still moves on by it, as the record does.
    const uint32_t length = descriptors[i].length;
    const ErrorCode err = length > INT32_MAX
                              ? NV3_ERR_GEN_BAD_ARGUMENT
                              : FLDFieldToText(at, descriptors[i].type, static_cast<int32_t>(length), text, words[i]);
    if (err < 0 && first == 0) first = err;
    at += length;
    text += FLDFormatWidth(words[i]);
  }
  return first;
}

ErrorCode FLDBlankLine(int32_t n, char *text, const uint32_t *words) {
  if (n < 0 || (n > 0 && (text == nullptr || words == nullptr))) return NV3_ERR_GEN_BAD_ARGUMENT;
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i)
    total += FLDFormatWidth(words[i]);
  if (total > INT32_MAX) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(text, ' ', static_cast<size_t>(total));
  return static_cast<ErrorCode>(total);
}

int32_t FLDFormatWidth(uint32_t word) { return static_cast<int32_t>(word & FLD_FMT_WIDTH); }

int32_t FLDFormatHigh(uint32_t word) { return static_cast<int16_t>(word >> 16); }
