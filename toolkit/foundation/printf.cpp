// The formatted text engine: one formatting loop into a buffer or a sink, with the toolkit's own conversions.

#include "toolkit/foundation/printf.h"

#include <climits>
#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/format.h"
#include "toolkit/foundation/smallstrings.h"

namespace {

// Where the characters go, and when they stop.
struct Output {
  // With a sink, each accepted character goes to sink(context, c) and buffer is null. Without one,
  // it is stored at buffer[count - 1].
  PFSink sink;
  void *context;
  char *buffer;
  int64_t limit; // negative: none
  // Characters accepted so far, never above a non-negative limit; PFFormat returns it.
  int64_t count;
  // Set once the limit is reached or the sink returns non-zero; every Put after that does nothing.
  bool stopped;
};

} // namespace

static void Put(Output &out, char c) {
  // Example with limit 3 and the text "abcd": a, b and c are stored and count is 3, while d only
  // sets stopped. A character the sink refuses is still counted.
  if (out.stopped) return;
  if (out.limit >= 0 && out.count >= out.limit) {
    out.stopped = true;
    return;
  }
  ++out.count;
  if (out.sink != nullptr) {
    if (out.sink(out.context, c) != 0) out.stopped = true;
  } else {
    out.buffer[out.count - 1] = c;
  }
}

static void PutRun(Output &out, const char *text, int64_t n) {
  for (int64_t i = 0; i < n && !out.stopped; ++i)
    Put(out, text[i]);
}

static void PutRepeated(Output &out, char c, int64_t n) {
  for (int64_t i = 0; i < n && !out.stopped; ++i)
    Put(out, c);
}

namespace {

// Appends to a conversion's work area; a rendering that outgrows it makes
// the conversion invalid.
struct Area {
  char *text;
  int32_t length;
  bool overflow;
};

} // namespace

static void Add(Area &a, char c) {
  // At PF_MAX_RENDERING characters nothing more is stored. The overflow flag makes Finish return
  // -1, so the whole conversion is refused rather than cut.
  if (a.length >= PF_MAX_RENDERING) {
    a.overflow = true;
    return;
  }
  a.text[a.length++] = c;
}

static void AddRepeated(Area &a, char c, int64_t n) {
  for (int64_t i = 0; i < n && !a.overflow; ++i)
    Add(a, c);
}

static int32_t Finish(const Area &a) { return a.overflow ? -1 : a.length; }

// Fills a rendering up to `width` with `fill` at `at`. The width comes from
// a spec that any caller may have built: one the area cannot hold makes
// the conversion invalid, as it does for an integer.
static void Widen(Area &a, int32_t width, int32_t at, char fill) {
  // Example: "-1.5" widened to 7 at 1 with '0' moves "1.5" three places up and fills the gap,
  // giving "-0001.5". "Inf" widened to 6 at 0 with ' ' gives "   Inf".
  if (a.overflow || width <= a.length) return;
  if (width > PF_MAX_RENDERING) {
    a.overflow = true;
    return;
  }
  const int32_t n = width - a.length;
  std::memmove(a.text + at + n, a.text + at, static_cast<size_t>(a.length - at));
  std::memset(a.text + at, fill, static_cast<size_t>(n));
  a.length = width;
}

static uint8_t Justification(const PrintfSpec &spec) { return spec.flags & PF_JUSTIFY_MASK; }
static bool Has(const PrintfSpec &spec, uint8_t flag) { return (spec.flags & flag) != 0; }
static uint8_t Size(const PrintfSpec &spec) { return spec.flags & PF_SIZE_MASK; }

// The sign character of a signed number, 0 for none.
static char SignOf(const PrintfSpec &spec, bool negative) {
  if (negative) return '-';
  if ((spec.flags & PF_SIGN_MASK) == PF_SIGN_PLUS) return '+';
  if ((spec.flags & PF_SIGN_MASK) == PF_SIGN_BLANK) return ' ';
  return 0;
}

// Reads decimal digits, saturating far above every bound that applies.
static const char *ReadNumber(const char *p, int32_t *value) {
  int32_t n = 0;
  // Once n reaches 10^8, further digits are skipped but still consumed, so n stays below 10^9 and
  // fits in 32 bits: "12345678901" reads as 123456789.
  while (*p >= '0' && *p <= '9') {
    if (n < 100000000) n = n * 10 + (*p - '0');
    ++p;
  }
  *value = n;
  return p;
}

// The NUL is excluded because strchr would find the set's own terminator.
static bool OneOf(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The last stage of the parse: what each conversion accepts and its default precision.
static void Settle(PrintfSpec &spec) {
  // Integer conversions default to precision 1 so a zero prints one digit, and an explicit
  // precision turns zero padding into blanks. Floats default to 6, and %g never goes below 1. %p
  // becomes a long hex number with the alternate prefix and 8 digits. A conversion judged invalid
  // is marked PF_INVALID for PFFormat.
  const char c = static_cast<char>(spec.conversion);
  const uint8_t size = Size(spec);
  bool valid = true;
  if (OneOf(c, "BDFRTtdiouxX")) {
    valid = size != PF_SIZE_LONG_DOUBLE;
    if (Has(spec, PF_PRECISION)) {
      if (Justification(spec) == PF_JUSTIFY_ZEROS) spec.flags = (spec.flags & ~PF_JUSTIFY_MASK) | PF_JUSTIFY_BLANKS;
    } else {
      spec.precision = 1;
    }
  } else if (OneOf(c, "eEfgG")) {
    valid = size != PF_SIZE_H && size != PF_SIZE_L;
    if (!Has(spec, PF_PRECISION)) spec.precision = 6;
    if ((c == 'g' || c == 'G') && spec.precision == 0) spec.precision = 1;
  } else if (c == 'c') {
    valid = size == 0 && !Has(spec, PF_PRECISION);
  } else if (c == 'n') {
    valid = size != PF_SIZE_LONG_DOUBLE;
  } else if (c == 's') {
    valid = size == 0;
  } else if (c == 'p') {
    spec.flags = static_cast<uint8_t>((spec.flags & ~PF_SIZE_MASK) | PF_SIZE_L | PF_ALTERNATE | PF_PRECISION);
    spec.precision = 8;
    if (Justification(spec) == PF_JUSTIFY_ZEROS) spec.flags = (spec.flags & ~PF_JUSTIFY_MASK) | PF_JUSTIFY_BLANKS;
  } else {
    valid = false; // '%' among them: "%%" is taken before any flag
  }
  if (!valid) spec.conversion = PF_INVALID;
}

// --- Exact decimal digits of a double ---

namespace {

// A non-negative integer of up to 2880 bits, little-endian 32-bit limbs:
// enough for a 53-bit mantissa times 5^1074 (the smallest subnormal).
struct Big {
  uint32_t limb[90];
  int32_t used;
};

} // namespace

static void BigMultiplySmall(Big &b, uint32_t factor) {
  // Each limb times a 32-bit factor plus the carry stays below 2^64. A carry left at the end
  // becomes a new top limb, so used must be below 90 before each call.
  uint64_t carry = 0;
  for (int32_t i = 0; i < b.used; ++i) {
    const uint64_t v = static_cast<uint64_t>(b.limb[i]) * factor + carry;
    b.limb[i] = static_cast<uint32_t>(v);
    carry = v >> 32;
  }
  if (carry != 0) b.limb[b.used++] = static_cast<uint32_t>(carry);
}

// Divides by 10^9 in place; the remainder.
static uint32_t BigDivideBillion(Big &b) {
  // Works from the top limb down. The remainder stays below 10^9, so (rest << 32) | limb stays
  // below 2^64 and each quotient fits one limb. Zero top limbs are dropped, so used 0 means the
  // value is 0.
  uint64_t rest = 0;
  for (int32_t i = b.used - 1; i >= 0; --i) {
    const uint64_t v = (rest << 32) | b.limb[i];
    b.limb[i] = static_cast<uint32_t>(v / 1000000000u);
    rest = v % 1000000000u;
  }
  while (b.used > 0 && b.limb[b.used - 1] == 0)
    --b.used;
  return static_cast<uint32_t>(rest);
}

// Decimal digits of b, most significant first, into text (room for 900);
// destroys b. Returns the number of digits (at least 1).
static int32_t BigToDecimal(Big &b, char *text) {
  // Each division gives 9 digits, lowest first, zero-padded. Example 1000000005: chunks 5 and 1
  // give 18 characters, the 8 zeros of the top chunk are dropped, and the reversal gives
  // "1000000005".
  char reversed[900];
  int32_t n = 0;
  do {
    uint32_t chunk = BigDivideBillion(b);
    for (int k = 0; k < 9; ++k) {
      reversed[n++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  } while (b.used > 0);
  while (n > 1 && reversed[n - 1] == '0')
    --n;
  for (int32_t i = 0; i < n; ++i)
    text[i] = reversed[n - 1 - i];
  return n;
}

static void SetZero(PFDigits *d) {
  d->exponent = 0;
  d->count = 1;
  d->digits[0] = '0';
  d->digits[1] = '\0';
}

static void DropTrailingZeros(PFDigits *d) {
  // Keeps at least one digit, then ends the text again at count.
  while (d->count > 1 && d->digits[d->count - 1] == '0')
    --d->count;
  d->digits[d->count] = '\0';
}

static uint64_t BitsOf(double value) {
  uint64_t bits;
  // memcpy reads the IEEE bit pattern without breaking aliasing rules.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// --- Floating-point rendering ---

// Digit i of the digits (0 the first), '0' outside them.
static char DigitAt(const PFDigits &d, int64_t i) { return i >= 0 && i < d.count ? d.digits[i] : '0'; }

static void AddExponent(Area &a, int32_t exponent, bool upper) {
  Add(a, upper ? 'E' : 'e');
  // The sign is written here, so only the exponent's magnitude goes to FMTLongToText.
  Add(a, exponent < 0 ? '-' : '+');
  char text[FMT_LONG_TEXT_SIZE];
  const int32_t n = FMTLongToText(text, sizeof text, exponent < 0 ? -exponent : exponent, -10, FMT_WIDTH_2);
  for (int32_t i = 0; i < n; ++i)
    Add(a, text[i]);
}

// d.ddd with `decimals` digits after the point, then the exponent.
static void AddScientific(Area &a, const PFDigits &d, int32_t decimals, bool point, bool upper) {
  Add(a, d.digits[0]);
  // The alternate flag keeps the point even with no decimals, as in "%#.0e".
  if (decimals > 0 || point) Add(a, '.');
  for (int32_t i = 1; i <= decimals && !a.overflow; ++i)
    Add(a, DigitAt(d, i));
  AddExponent(a, d.exponent, upper);
}

// Digits with `decimals` digits after the point (already rounded there).
static void AddPositional(Area &a, const PFDigits &d, int32_t decimals, bool point) {
  // Example: digits "125" with exponent -1 and 3 decimals give "0.125". Digits "15" with exponent
  // 2 and 1 decimal give "150.0", with each missing digit read as '0'.
  if (d.exponent < 0) {
    Add(a, '0');
  } else {
    for (int64_t i = 0; i <= d.exponent && !a.overflow; ++i)
      Add(a, DigitAt(d, i));
  }
  if (decimals > 0 || point) Add(a, '.');
  for (int64_t i = 1; i <= decimals && !a.overflow; ++i)
    Add(a, DigitAt(d, d.exponent + i));
}

// Drops the zeros that end the fraction of a %g rendering (from `start`),
// and the point when nothing follows it; keeps an exponent.
static void TrimFraction(Area &a, int32_t start) {
  // Only zeros between the point and an exponent are removed, and the exponent is moved down
  // behind what remains: "3.000" becomes "3" and "1.2500e" followed by its exponent becomes
  // "1.25e". A rendering without a point is left alone.
  char *text = a.text + start;
  const int32_t n = a.length - start;
  int32_t point = -1, end = n;
  for (int32_t i = 0; i < n; ++i) {
    if (text[i] == '.') point = i;
    if (text[i] == 'e' || text[i] == 'E') {
      end = i;
      break;
    }
  }
  if (point < 0) return;
  int32_t cut = end;
  while (cut > point + 1 && text[cut - 1] == '0')
    --cut;
  if (cut == point + 1) cut = point;
  std::memmove(text + cut, text + end, static_cast<size_t>(n - end));
  a.length -= end - cut;
}

// --- The toolkit's own conversions ---

static int32_t RenderDate(const PrintfSpec &spec, uint32_t value, char *area) {
  // The date text goes through the date register: give it back as it was.
  DTDateTimeRegister *reg = DTRegister();
  const DTDateTimeRegister saved = *reg;
  // '#' drops DT_TEXT_SEPARATORS. The day number is the argument's low 16 bits.
  const int32_t flags = Has(spec, PF_ALTERNATE) ? 0 : DT_TEXT_SEPARATORS;
  const ErrorCode n = DTDateToText(static_cast<DayNumber>(value & 0xFFFF), area, PF_AREA_SIZE, flags);
  *reg = saved;
  return n < 0 ? -1 : n;
}

static int32_t RenderTime(const PrintfSpec &spec, uint32_t value, char *area) {
  int32_t flags = Has(spec, PF_ALTERNATE) ? 0 : DT_TEXT_SEPARATORS;
  // '+' asks for seconds, and '#' drops the separators.
  if ((spec.flags & PF_SIGN_MASK) == PF_SIGN_PLUS) flags |= DT_TEXT_SECONDS;
  const ErrorCode n = DTTimeToText(value, area, PF_AREA_SIZE, flags);
  return n < 0 ? -1 : n;
}

static int32_t RenderFourCC(const PrintfSpec &spec, uint32_t code, char *area) {
  // A zero byte always shows as a blank; the dots then only mark the rest.
  uint32_t flags = STR_FOURCC_NO_NUL | STR_FOURCC_BLANKS;
  if (Has(spec, PF_ALTERNATE)) {
    for (int shift = 0; shift < 32; shift += 8) {
      if (((code >> shift) & 0xFF) == 0) code |= 0x20u << shift;
    }
    flags |= STR_FOURCC_DOTS;
  }
  return STRFourCCToText(code, area, flags);
}

static int32_t RenderTabs(const PrintfSpec &spec, int32_t n, char *area) {
  // The argument is the character count. A width is not padding here: its low byte picks the fill,
  // so "%45t" with 3 writes three '-' characters.
  if (n < 0 || n > PF_MAX_RENDERING) return -1;
  char fill = Has(spec, PF_ALTERNATE) ? ' ' : '\t';
  if (spec.width > 0) fill = static_cast<char>(spec.width & 0xFF);
  std::memset(area, fill, static_cast<size_t>(n));
  return n;
}

static int32_t RenderString(const PrintfSpec &spec, const char *s, char *area) {
  int64_t n;
  // A null pointer prints "(null)". With '#', the first byte is the length of the text after it.
  // Otherwise the length is searched no further than the precision or the area. Example: "%.3s" of
  // "hello" gives "hel".
  if (s == nullptr) {
    s = "(null)";
    n = 6;
  } else if (Has(spec, PF_ALTERNATE)) {
    n = static_cast<unsigned char>(*s++);
  } else {
    const int64_t bound = Has(spec, PF_PRECISION) && spec.precision < PF_AREA_SIZE ? spec.precision : PF_AREA_SIZE;
    n = static_cast<int64_t>(strnlen(s, static_cast<size_t>(bound)));
  }
  if (Has(spec, PF_PRECISION) && spec.precision < n) n = spec.precision;
  if (n > PF_MAX_RENDERING) return -1;
  std::memcpy(area, s, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

// The number texts of Bin and Fixed: rendered into the first 502 bytes of the area, then grouped by thousands between
// the sign and, for a Fixed, its decimal part.
static constexpr int32_t kNumberTextSize = 502;

static int32_t GroupNumber(const PrintfSpec &spec, char *area, int32_t length, int32_t trail) {
  if (length < 0 || length >= kNumberTextSize) return -1; // refused, or cut to '*'
  if (Has(spec, PF_ALTERNATE)) return length;
  // With '#' the text is not grouped. Otherwise lead keeps a leading minus out and trail keeps the
  // last characters out, and the digits between them are grouped in threes with the FMT_SEL_SEPM
  // separator, which is '.' unless FMTGetSetting replaces it.
  int32_t sepm = '.';
  FMTGetSetting(FMT_SEL_SEPM, &sepm);
  const int32_t lead = area[0] == '-' ? 1 : 0;
  const ErrorCode n = FMTGroupDigits(area, length, PF_MAX_RENDERING, lead, trail, 3, static_cast<char>(sepm));
  return n < 0 ? -1 : n;
}

// A width from the argument list is trusted no further than the area reaches.
static bool NumberWidthOk(int32_t n, const void *value) { return n >= 1 && n <= PF_AREA_SIZE && value != nullptr; }

static int32_t RenderBin(const PrintfSpec &spec, int32_t n, const void *value, char *area) {
  if (!NumberWidthOk(n, value)) return -1;
  return GroupNumber(spec, area, BNToText(n, value, area, kNumberTextSize, nullptr), 0);
}

static int32_t RenderFixed(const PrintfSpec &spec, int32_t n, const void *value, char *area) {
  if (!NumberWidthOk(n, value)) return -1;
  const int32_t scale = DECGetScale(value);
  // scale + 1 keeps the decimal part and the character before it out of the grouping. Scale 0
  // groups the whole text.
  return GroupNumber(spec, area, DECToText(n, value, area, kNumberTextSize), scale > 0 ? scale + 1 : 0);
}

static void StoreCount(const PrintfSpec &spec, void *where, int64_t count) {
  if (where == nullptr) return;
  // The count is capped at INT32_MAX. With 'h' only 16 bits are stored, truncated, and otherwise
  // 32.
  const int32_t value = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
  if (Size(spec) == PF_SIZE_H) {
    const int16_t shortValue = static_cast<int16_t>(value);
    std::memcpy(where, &shortValue, sizeof shortValue);
  } else {
    std::memcpy(where, &value, sizeof value);
  }
}

// Renders one valid conversion into area, taking its arguments. Returns the
// length, or -1 when the conversion turns out invalid.
static int32_t Render(const PrintfSpec &spec, va_list *args, char *area, int64_t countSoFar) {
  // Arguments are taken in the order of the format. 'B' and 'F' take two, the width and then the
  // pointer. 'n' takes one and renders nothing.
  const char c = static_cast<char>(spec.conversion);
  switch (c) {
  case '%': area[0] = '%'; return 1;
  case 'c': area[0] = static_cast<char>(va_arg(*args, int)); return 1;
  case 's': return RenderString(spec, va_arg(*args, const char *), area);
  case 'n': StoreCount(spec, va_arg(*args, void *), countSoFar); return 0;
  case 'D': return RenderDate(spec, va_arg(*args, uint32_t), area);
  case 'T': return RenderTime(spec, va_arg(*args, uint32_t), area);
  case 'R': return RenderFourCC(spec, va_arg(*args, uint32_t), area);
  case 't': return RenderTabs(spec, va_arg(*args, int32_t), area);
  case 'e':
  case 'E':
  case 'f':
  case 'g':
  case 'G': return PFFormatFloat(&spec, va_arg(*args, double), area);
  case 'd':
  case 'i': {
    int32_t v = va_arg(*args, int32_t);
    // 'h' sign-extends from 16 bits, so 0x18000 gives -32768.
    if (Size(spec) == PF_SIZE_H) v = static_cast<int16_t>(v);
    // Negated in 64 bits, so INT32_MIN gives 2147483648 without overflow.
    const uint64_t magnitude = v < 0 ? -static_cast<int64_t>(v) : v;
    return PFFormatInteger(&spec, magnitude, v < 0, area);
  }
  case 'p': return PFFormatInteger(&spec, reinterpret_cast<uintptr_t>(va_arg(*args, void *)), 0, area);
  case 'u':
  case 'o':
  case 'x':
  case 'X': {
    uint32_t v = va_arg(*args, uint32_t);
    if (Size(spec) == PF_SIZE_H) v &= 0xFFFF;
    return PFFormatInteger(&spec, v, 0, area);
  }
  case 'B':
  case 'F': {
    const int32_t n = va_arg(*args, int32_t);
    const void *value = va_arg(*args, const void *);
    return c == 'B' ? RenderBin(spec, n, value, area) : RenderFixed(spec, n, value, area);
  }
  default: return -1;
  }
}

// The conversions whose width means something else or nothing.
static bool TakesWidth(char c) { return !OneOf(c, "BFDTt"); }

const char *PFParseSpec(const char *percent, va_list *args, PrintfSpec *spec) {
  *spec = {PF_JUSTIFY_BLANKS, PF_INVALID, 0, 0};
  const char *p = percent + 1;
  if (*p == '%') {
    spec->conversion = '%';
    return p + 1;
  }
  for (;; ++p) {
    if (*p == '-') {
      // Clearing the justification bits gives left justification, and a later '0' leaves it alone,
      // so "0-" and "-0" both justify left.
      spec->flags &= ~PF_JUSTIFY_MASK;
    } else if (*p == '0') {
      if (Justification(*spec) != PF_JUSTIFY_LEFT) spec->flags = (spec->flags & ~PF_JUSTIFY_MASK) | PF_JUSTIFY_ZEROS;
    } else if (*p == '+') {
      spec->flags = (spec->flags & ~PF_SIGN_MASK) | PF_SIGN_PLUS;
    } else if (*p == ' ') {
      // ' ' never overrides '+', and '+' replaces ' ', so '+' wins in either order.
      if ((spec->flags & PF_SIGN_MASK) != PF_SIGN_PLUS) spec->flags |= PF_SIGN_BLANK;
    } else if (*p == '#') {
      spec->flags |= PF_ALTERNATE;
    } else {
      break;
    }
  }
  // A width at or beyond PF_AREA_SIZE makes the conversion invalid. It is applied after Settle, so
  // Settle cannot make it valid again.
  bool tooWide = false;
  if (*p == '*') {
    // Read into 64 bits so the magnitude of INT_MIN does not overflow. A negative width means left
    // justification with its magnitude.
    const int64_t w = va_arg(*args, int);
    if (w < 0) spec->flags &= ~PF_JUSTIFY_MASK;
    const int64_t magnitude = w < 0 ? -w : w;
    tooWide = magnitude >= PF_AREA_SIZE;
    spec->width = tooWide ? 0 : static_cast<int32_t>(magnitude);
    ++p;
  } else {
    p = ReadNumber(p, &spec->width);
    tooWide = spec->width >= PF_AREA_SIZE;
  }
  if (*p == '.') {
    spec->flags |= PF_PRECISION;
    ++p;
    if (*p == '*') {
      spec->precision = va_arg(*args, int);
      // A negative '*' precision counts as none.
      if (spec->precision < 0) {
        spec->flags &= ~PF_PRECISION;
        spec->precision = 0;
      }
      ++p;
    } else {
      p = ReadNumber(p, &spec->precision);
    }
  }
  // Only one size letter is taken, so "hl" leaves the 'l' as the conversion, which Settle refuses.
  if (*p == 'h') spec->flags |= PF_SIZE_H;
  if (*p == 'l') spec->flags |= PF_SIZE_L;
  if (*p == 'L') spec->flags |= PF_SIZE_LONG_DOUBLE;
  if (Size(*spec) != 0) ++p;
  // A format that ends inside the spec keeps PF_INVALID and returns at the NUL.
  if (*p == '\0') return p;
  spec->conversion = static_cast<uint8_t>(*p++);
  Settle(*spec);
  if (tooWide) spec->conversion = PF_INVALID;
  return p;
}

ErrorCode PFFormat(PFSink sink, void *target, int32_t limit, const char *format, va_list args) {
  // Needs a sink, or a target buffer with a limit of 0 or more.
  if (format == nullptr || (sink == nullptr && (target == nullptr || limit < 0))) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Limit 0 stops before the first character. With a negative limit there is no limit.
  Output out = {sink, target, sink == nullptr ? static_cast<char *>(target) : nullptr, limit, 0, limit == 0};
  va_list ap;
  // Works on a copy so the caller's va_list is left untouched.
  va_copy(ap, args);
  char area[PF_AREA_SIZE];
  const char *p = format;
  while (*p != '\0' && !out.stopped) {
    if (*p != '%') {
      Put(out, *p++);
      continue;
    }
    PrintfSpec spec;
    const char *next = PFParseSpec(p, &ap, &spec);
    const int32_t n = spec.conversion == PF_INVALID ? -1 : Render(spec, &ap, area, out.count);
    // A refused conversion ends the formatting. The format from its '%' on goes out as it stands,
    // and no later argument is taken.
    if (n < 0) {
      PutRun(out, p, static_cast<int64_t>(std::strlen(p)));
      break;
    }
    const char c = static_cast<char>(spec.conversion);
    // Example: "%5s" of "ab" gives n 2 and 3 blanks, placed before the text, or after it with '-'.
    // Integers and floats with zero padding have already filled the width, so their pad is 0.
    const int64_t pad = TakesWidth(c) && spec.width > n ? spec.width - n : 0;
    if (Justification(spec) != PF_JUSTIFY_LEFT)
      PutRepeated(out, Justification(spec) == PF_JUSTIFY_ZEROS ? '0' : ' ', pad);
    PutRun(out, area, n);
    if (Justification(spec) == PF_JUSTIFY_LEFT) PutRepeated(out, ' ', pad);
    p = next;
  }
  va_end(ap);
  // The count of characters accepted, capped at INT32_MAX, not the length the format would have
  // produced.
  return out.count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(out.count);
}

ErrorCode STRVFormat(char *buffer, int32_t maximum, const char *format, va_list args) {
  if (buffer == nullptr || maximum <= 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (format == nullptr) {
    buffer[0] = '\0';
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const ErrorCode n = PFFormat(nullptr, buffer, maximum, format, args);
  buffer[n] = '\0';
  return n;
}

ErrorCode STRFormat(char *buffer, int32_t maximum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const ErrorCode n = STRVFormat(buffer, maximum, format, args);
  va_end(args);
  return n;
}

ErrorCode STRCopyToField(char *field, const char *string, int32_t width) {
  // Copies at most width characters, padded to width by FMTCopyPadded, but returns the string's
  // full length: "abcdef" into width 4 copies "abcd" and returns 6.
  if (width < 0 || (field == nullptr && width > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t length = string == nullptr ? 0 : std::strlen(string);
  const int32_t copied = length < static_cast<size_t>(width) ? static_cast<int32_t>(length) : width;
  const ErrorCode status = FMTCopyPadded(string, copied, field, width, 0);
  if (status < 0) return status;
  return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

ErrorCode STRFieldToString(char *destination, const char *field, int32_t n) {
  // INT32_MIN is refused because -n would overflow. A negative n copies -n bytes as they are;
  // otherwise FMTTrimmedLength decides the length. memmove lets destination overlap field.
  if (destination == nullptr || n == INT32_MIN || (field == nullptr && n != 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t length = n < 0 ? -n : FMTTrimmedLength(field, n);
  if (length > 0) std::memmove(destination, field, static_cast<size_t>(length));
  destination[length] = '\0';
  return length;
}

int32_t PFFormatInteger(const PrintfSpec *spec, uint64_t magnitude, int32_t negative, char *area) {
  const char c = static_cast<char>(spec->conversion);
  const uint32_t base = c == 'o' ? 8 : (c == 'x' || c == 'X' || c == 'p') ? 16 : 10;
  const char *digitSet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const bool isSigned = c == 'd' || c == 'i';
  // Only %d and %i show a sign; %u, %o, %x and %p never do.
  const char sign = isSigned ? SignOf(*spec, negative != 0) : 0;
  const bool hexPrefix = base == 16 && Has(*spec, PF_ALTERNATE);

  int64_t precision = spec->precision;
  if (Justification(*spec) == PF_JUSTIFY_ZEROS) {
    // The zeros of the padding go between the sign or prefix and the digits;
    // a zero always keeps its one digit.
    const int64_t room = static_cast<int64_t>(spec->width) - (sign != 0 ? 1 : 0) - (hexPrefix ? 2 : 0);
    // Example: "%06d" of -42 gives room 5, so "-", three zeros and "42" make "-00042".
    precision = room > 1 ? room : 1;
  }
  if (precision > PF_MAX_RENDERING) return -1;

  char reversed[24]; // 64 bits in octal: 22 digits
  int32_t n = 0;
  for (uint64_t v = magnitude; v != 0; v /= base)
    reversed[n++] = digitSet[v % base];
  // With '#', octal adds a leading 0 only when the precision zeros would not give one: "%#o" of 8
  // gives "010", and of 0 gives "0".
  const bool octalZero = base == 8 && Has(*spec, PF_ALTERNATE) && (n >= precision || n == 0);

  Area a = {area, 0, false};
  if (sign != 0) Add(a, sign);
  // The 0x prefix is left out only for a zero value with precision 0.
  if (hexPrefix && (magnitude != 0 || precision > 0)) {
    Add(a, '0');
    Add(a, c == 'X' ? 'X' : 'x');
  }
  if (octalZero) Add(a, '0');
  // With magnitude 0 and precision 0 no digit is written at all, so "%.0d" of 0 is empty.
  AddRepeated(a, '0', precision - n - (octalZero ? 1 : 0));
  while (n > 0)
    Add(a, reversed[--n]);
  return Finish(a);
}

int32_t PFFormatFloat(const PrintfSpec *spec, double value, char *area) {
  const char c = static_cast<char>(spec->conversion);
  const bool upper = c == 'E' || c == 'G';
  const bool point = Has(*spec, PF_ALTERNATE);
  Area a = {area, 0, false};
  PFDigits d;
  // The value becomes its exact significant digits with a decimal exponent, and each conversion
  // then rounds them to the digits it shows.
  PFDoubleToDigits(value, &d);

  if (!PFIsFinite(value)) {
    const bool nan = PFIsNaN(value) != 0;
    // NaN never has a sign. An infinity shows '-', or the '+' or blank flag.
    const char sign = nan ? 0 : SignOf(*spec, d.negative != 0);
    if (sign != 0) Add(a, sign);
    for (const char *word = nan ? "NaN" : "Inf"; *word != '\0'; ++word)
      Add(a, *word);
    // No zeros in front of a word: blanks fill the width instead.
    if (Justification(*spec) == PF_JUSTIFY_ZEROS) Widen(a, spec->width, 0, ' ');
    return Finish(a);
  }

  const char sign = SignOf(*spec, d.negative != 0);
  if (sign != 0) Add(a, sign);
  const int32_t digitsStart = a.length;
  const int64_t precision = spec->precision;
  if (precision > PF_MAX_RENDERING) return -1;
  if (c == 'f') {
    // %f keeps the digits up to precision places after the point. For 9.996 with "%.2f", 3 digits
    // are kept, 999 rounds up to "1" with exponent 1, and "10.00" is printed.
    PFRoundDigits(&d, static_cast<int32_t>(d.exponent + 1 + precision));
    AddPositional(a, d, static_cast<int32_t>(precision), point);
  } else if (c == 'e' || c == 'E') {
    PFRoundDigits(&d, static_cast<int32_t>(precision + 1));
    AddScientific(a, d, static_cast<int32_t>(precision), point, upper);
  } else {
    // %g rounds to precision significant digits first and then picks the form by the new exponent.
    // 123456 stays "123456". 1234567 becomes 123457 with exponent 6 and goes scientific with 5
    // decimals.
    PFRoundDigits(&d, static_cast<int32_t>(precision));
    if (d.exponent < -4 || d.exponent >= precision) {
      AddScientific(a, d, static_cast<int32_t>(precision - 1), point, upper);
    } else {
      AddPositional(a, d, static_cast<int32_t>(precision - 1 - d.exponent), point);
    }
    if (!point) TrimFraction(a, digitsStart);
  }
  if (a.overflow) return -1;

  // Zeros belong between the sign and the digits, never before the sign.
  if (Justification(*spec) == PF_JUSTIFY_ZEROS) Widen(a, spec->width, digitsStart, '0');
  return Finish(a);
}

void PFDoubleToDigits(double value, PFDigits *d) {
  const uint64_t bits = BitsOf(value);
  d->negative = (bits >> 63) != 0;
  SetZero(d);
  const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  // Exponent bits all ones, an infinity or a NaN, leave the digits at 0 with only the sign set.
  if (biased == 0x7FF) return;
  if (biased != 0) mantissa |= uint64_t{1} << 52;
  if (mantissa == 0) return;
  // 1075 is the bias 1023 plus the 52 mantissa bits. A subnormal uses the exponent of 1.
  const int32_t exponent2 = (biased == 0 ? 1 : biased) - 1075;

  // value = mantissa x 2^e: an integer for e >= 0, else mantissa x 5^-e
  // scaled by 10^e; either way its exact decimal digits.
  Big big = {};
  big.limb[0] = static_cast<uint32_t>(mantissa);
  big.limb[1] = static_cast<uint32_t>(mantissa >> 32);
  big.used = big.limb[1] != 0 ? 2 : 1;
  for (int32_t e = exponent2; e > 0; e -= 31)
    BigMultiplySmall(big, uint32_t{1} << (e > 31 ? 31 : e));
  // 5^13 = 1220703125 is the largest power of 5 that fits in 32 bits, so the powers go in steps of
  // 13.
  for (int32_t e = -exponent2; e > 0; e -= 13) {
    uint32_t power = 1;
    for (int32_t k = 0; k < (e > 13 ? 13 : e); ++k)
      power *= 5;
    BigMultiplySmall(big, power);
  }
  char text[900];
  const int32_t n = BigToDecimal(big, text);
  // Example 0.5: mantissa 2^52 and exponent2 -53. Then 2^52 x 5^53 = 5 x 10^52 has 53 digits, so
  // the exponent is 52 - 53 = -1 and the digits trim to "5".
  d->exponent = n - 1 + (exponent2 < 0 ? exponent2 : 0);
  // One digit beyond PF_MAX_DIGITS is kept so PFRoundDigits can round on it.
  d->count = n < PF_MAX_DIGITS + 1 ? n : PF_MAX_DIGITS + 1;
  std::memcpy(d->digits, text, static_cast<size_t>(d->count));
  PFRoundDigits(d, PF_MAX_DIGITS);
  DropTrailingZeros(d);
}

void PFRoundDigits(PFDigits *d, int32_t keep) {
  if (keep >= d->count) {
    DropTrailingZeros(d);
    return;
  }
  // A negative keep rounds everything away. Keep 0 rounds to zero unless the first digit is 5 or
  // more. Example: 0.6 with "%.0f" gives keep 0, and digit 6 rounds up to "1" with exponent 0.
  if (keep < 0 || (keep == 0 && d->digits[0] < '5')) {
    SetZero(d);
    return;
  }
  const bool up = d->digits[keep] >= '5';
  d->count = keep;
  if (up) {
    int32_t i = keep - 1;
    while (i >= 0 && d->digits[i] == '9')
      d->digits[i--] = '0';
    if (i >= 0) {
      ++d->digits[i];
    } else {
      // All nines (or keep 0): one unit of the position before.
      d->digits[0] = '1';
      d->count = 1;
      ++d->exponent;
    }
  }
  DropTrailingZeros(d);
}

int32_t PFIsFinite(double value) { return ((BitsOf(value) >> 52) & 0x7FF) != 0x7FF; }

int32_t PFIsNaN(double value) {
  const uint64_t bits = BitsOf(value);
  // An infinity has a zero mantissa, a NaN a non-zero one.
  return !PFIsFinite(value) && (bits & ((uint64_t{1} << 52) - 1)) != 0;
}
