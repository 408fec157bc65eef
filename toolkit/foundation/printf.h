// The formatted text engine: one formatting loop that writes into a buffer
// or, character by character, into a sink procedure; the bounded string
// wrappers; copies between strings and fixed-width fields.
//
// A conversion is '%', flags, width, precision, size and a letter:
//   flags   '-' left-justify; '0' pad with zeros (not when left-justified);
//           '+' show a '+' on positive numbers; ' ' a blank in its place
//           (not with '+'); '#' the other form of the conversion
//   width   digits, or '*' taking an int (negative: left-justified)
//   .prec   digits, or '*' taking an int (negative: no precision)
//   size    'h', 'l' or 'L' (one of them; "ll" is not a size)
//
//   d i        int32_t, signed (h: 16-bit)      u o x X  uint32_t (h: low 16 bits)
//   e E f g G  double (L reads a double too)    c        one character
//   s          NUL-terminated text (#s: a length byte first)
//   p          pointer, as %#.8lx (0x and at least 8 hex digits)
//   n          stores the count so far in an int32_t (h: int16_t)
//   %          '%' (only right after the '%')
// and the toolkit's own, which take no width:
//   D  DayNumber in the low 16 bits: DD/MM/YY, '#' DDMMYY (separator 'sepd')
//   T  TimeOfDay: HH:MM, '+' HH:MM:SS, '#' without separators ('sept')
//   R  FourCC, high byte first; a zero byte shows as a blank, with '#'
//      any other unprintable byte as '.'
//   t  int n (0..509): n TABs, '#' n blanks; a width is the fill character
//   B  int n (1..510), pointer to an n-byte Bin: decimal, grouped by
//      thousands with 'sepm' unless '#' (a '-' kept out of the groups)
//   F  int n (1..24), pointer to an n-byte Fixed: decimal with 'decp',
//      grouped as B over the integer part unless '#'
// 'l' is 32 bits, as a long of the target platform: pass int32_t for %ld.
//
// A conversion renders into a work area of 510 bytes: one that would render
// longer than 509 characters, a width of 510 or more and every malformed or
// unknown conversion are invalid; the rest of the format from that '%' on is
// then copied as it stands and formatting ends.
//
// Floating-point values are shown on at most 15 significant digits, rounded
// half up: 2.675 with %.2f gives 2.68.
//
// Reentrant: all state lives in the call (the date conversion borrows the
// date register and gives it back as it was).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "toolkit/foundation/errors.h"

// Bits of PrintfSpec.flags.
enum : uint8_t {
  PF_JUSTIFY_MASK = 0x03,
  PF_JUSTIFY_LEFT = 0x00,
  PF_JUSTIFY_BLANKS = 0x01, // right-justified, blanks before
  PF_JUSTIFY_ZEROS = 0x02,  // right-justified, zeros before
  PF_SIGN_MASK = 0x0C,
  PF_SIGN_PLUS = 0x04,
  PF_SIGN_BLANK = 0x08,
  PF_PRECISION = 0x10, // a precision was given
  PF_ALTERNATE = 0x20, // '#'
  PF_SIZE_MASK = 0xC0,
  PF_SIZE_H = 0x40,
  PF_SIZE_L = 0x80,
  PF_SIZE_LONG_DOUBLE = 0xC0, // 'L'
};

constexpr uint8_t PF_INVALID = 255;   // PrintfSpec.conversion of an invalid conversion
constexpr int32_t PF_AREA_SIZE = 510; // the work area of one conversion
constexpr int32_t PF_MAX_RENDERING = PF_AREA_SIZE - 1;
constexpr int32_t PF_MAX_DIGITS = 15; // significant digits of a double

// One parsed conversion.
struct PrintfSpec {
  uint8_t flags;
  uint8_t conversion; // the letter, '%', or PF_INVALID
  int32_t width;
  int32_t precision;
};

// Receives one character; a non-zero answer stops the output at once.
typedef int32_t (*PFSink)(void *context, char c);

// Formats `format` with `args`. With a sink every character goes to
// sink(target, c); without one `target` is the output buffer. A limit of 0 or
// more stops the output after that many characters; a negative limit sets
// none, which only a sink may ask for. No NUL is written. Returns the number
// of characters produced (those handed to a sink include the one it stopped
// at); General 4, nothing produced, for a null format, no sink and a null
// buffer, or no sink and a negative limit.
ErrorCode PFFormat(PFSink sink, void *target, int32_t limit, const char *format, va_list args);

// Parses the conversion whose '%' is at `percent`, taking the values of '*'
// from *args, into *spec (its conversion PF_INVALID when the conversion is
// invalid). Returns the position after the conversion; never past the
// format's NUL.
const char *PFParseSpec(const char *percent, va_list *args, PrintfSpec *spec);

// Formats into buffer[0..maximum]: at most `maximum` characters, then a NUL.
//
// THE MAXIMUM IS NOT THE BUFFER'S SIZE: the NUL goes into byte `maximum`, so
// the buffer must hold maximum + 1 bytes. Pass the room you really have
// minus one, STRFormat(text, sizeof text - 1, ...); passing sizeof text
// writes the NUL one byte past the end whenever the output fills it.
//
// Returns the length, NUL not counted. General 4 with nothing written for a
// maximum of 0 or below or a null buffer; General 4 with an empty string for
// a null format.
ErrorCode STRVFormat(char *buffer, int32_t maximum, const char *format, va_list args);
ErrorCode STRFormat(char *buffer, int32_t maximum, const char *format, ...);

// Copies the NUL-terminated string (null: empty) into the field of `width`
// bytes, cut to the width, the rest filled with the pad character of
// FMTCopyPadded. Returns the string's length (cut or not); General 4 for a
// negative width or a null field with a width above 0.
ErrorCode STRCopyToField(char *field, const char *string, int32_t width);

// Copies a fixed-width field into `destination` as a NUL-terminated string:
// n > 0 takes the n bytes without their trailing blanks, n < 0 exactly -n
// bytes, n = 0 none. The destination holds |n| + 1 bytes. Returns the
// length; General 4 for a null pointer or an n of INT32_MIN.
ErrorCode STRFieldToString(char *destination, const char *field, int32_t n);

// Renders an integer conversion (d i u o x X, and p as x) of the magnitude
// and sign into area[0..PF_AREA_SIZE-1], applying precision, sign, '#' and
// zero padding (the padding step adds the rest). Returns the length; -1
// when the rendering would be longer than PF_MAX_RENDERING.
int32_t PFFormatInteger(const PrintfSpec *spec, uint64_t magnitude, int32_t negative, char *area);

// Renders a floating conversion (e E f g G) of `value` into area like
// PFFormatInteger, zero padding included (zeros go after the sign; blanks
// fill the width of a zero-padded Inf or NaN). Returns the length; -1 when
// the rendering, widened or not, would be longer than PF_MAX_RENDERING.
int32_t PFFormatFloat(const PrintfSpec *spec, double value, char *area);

// A double as decimal digits: value = d.ddd x 10^exponent.
struct PFDigits {
  int32_t negative; // the sign bit was set (-0.0 too)
  int32_t exponent;
  int32_t count;                  // digits in use, 1..15
  char digits[PF_MAX_DIGITS + 1]; // ASCII, no trailing zeros; zero is "0"
};

// Splits a finite double into its sign, decimal exponent and at most 15
// significant digits, rounded half up from its exact binary value. A
// non-finite value gives the digits "0".
void PFDoubleToDigits(double value, PFDigits *digits);

// Rounds the digits half up to their first `keep` digits (keep 0: the first
// digit decides between 0 and one unit of the digit before it; below 0:
// zero), dropping trailing zeros; a carry past the first digit raises the
// exponent. A result of zero is "0" with exponent 0.
void PFRoundDigits(PFDigits *digits, int32_t keep);

// Non-zero when the exponent bits are not all ones; when they are all ones
// and the mantissa is not zero.
int32_t PFIsFinite(double value);
int32_t PFIsNaN(double value);
