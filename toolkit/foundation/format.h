// Number text and the process-wide format settings.
//
// Small text and number routines shared by the record, date, integer and
// decimal packages: integers as text in a radix, copies of little-endian
// integers between fields of other widths, padded copies into fixed fields,
// two-digit output, group separators, blank counts, and text to integers.
// Texts are bytes (Windows-1252); a text with a length is not NUL-terminated
// unless the routine says so. The date package builds on these; time text
// (FMTTextToTime) is parsed there, so this package uses none of it.
//
// The format settings are twelve 16-bit values read and set by a four-character
// selector (the four characters as a big-endian number: 'decp' = 0x64656370).
// They hold the separators every text of the toolkit uses; read them with
// FMTGetSetting instead of writing ',' or '.' into a text:
//
//     int32_t decp = 0;
//     FMTGetSetting(FMT_SEL_DECP, &decp);   // ',' unless someone changed it
//
// The settings, the pad character of FMTCopyPadded and nothing else here are
// process-wide and unguarded: use them from one thread at a time.
//
// Every routine that writes into a caller's buffer is told the buffer's size
// and never writes past it.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// Selectors of the format settings, and their defaults.
enum : uint32_t {
  FMT_SEL_VERS = 0x76657273, // 'vers' version of the settings, read only (100)
  FMT_SEL_DECP = 0x64656370, // 'decp' decimal separator (',')
  FMT_SEL_SEPM = 0x7365706D, // 'sepm' thousands (group) separator ('.')
  FMT_SEL_PCL1 = 0x70636C31, // 'pcl1'..'pcl6' preset numbers of decimals (0)
  FMT_SEL_PCL2 = 0x70636C32,
  FMT_SEL_PCL3 = 0x70636C33,
  FMT_SEL_PCL4 = 0x70636C34,
  FMT_SEL_PCL5 = 0x70636C35,
  FMT_SEL_PCL6 = 0x70636C36,
  FMT_SEL_SEPD = 0x73657064, // 'sepd' date separator ('/')
  FMT_SEL_SEPT = 0x73657074, // 'sept' time separator (':')
  FMT_SEL_SECR = 0x73656372, // 'secr' character that masks secret text ('*')
};
constexpr int32_t FMT_SETTINGS_VERSION = 100;

// Clears all twelve settings, then sets the defaults above.
void FMTResetSettings();
// Stores the low 16 bits of `value` under `selector`. 0; General 4 for 'vers'
// (read only) and for an unknown selector, the settings unchanged.
ErrorCode FMTSetSetting(uint32_t selector, int32_t value);
// *out = the setting, sign-extended from 16 bits. 0; General 4 for an unknown
// selector or a null out (nothing written).
ErrorCode FMTGetSetting(uint32_t selector, int32_t *out);

// Minimum widths of FMTLongToText; the first flag present wins, in this order.
enum : int32_t {
  FMT_WIDTH_1 = 2,
  FMT_WIDTH_2 = 4,
  FMT_WIDTH_4 = 8,
  FMT_WIDTH_8 = 16,
};
// Room that any text of FMTLongToText fits in: 32 binary digits, a sign, a NUL.
constexpr int32_t FMT_LONG_TEXT_SIZE = 34;

// Writes `value` as NUL-terminated text into out[0..size-1]. A negative radix
// converts signed in radix -radix (a negative value gets a '-', INT32_MIN gives
// its true digits); a positive radix converts the 32 bits as unsigned. Digits
// are "0123456789abcdef"; with a width flag, '0's go between the sign and the
// digits until the text (sign counted) has that width. Returns the number of
// characters, NUL not counted. A radix magnitude outside 2..16 writes "" (when
// size > 0) and returns 0. When the text and its NUL do not fit in `size`
// bytes (or out is null), writes "" (when size > 0) and returns General 4.
ErrorCode FMTLongToText(char *out, int32_t size, int32_t value, int32_t radix, int32_t flags);

// Copies a little-endian integer of srclen bytes into a field of dstlen bytes:
// the high bytes beyond dstlen are cut; a wider field is filled with 0xFF when
// the source's top byte has bit 7 set, else with 0 (FMTCopySigned), or always
// with 0 (FMTCopyUnsigned). The two may overlap. Returns dstlen; General 4
// for a negative length or a null pointer with a length above 0 (nothing written).
ErrorCode FMTCopySigned(const void *src, int32_t srclen, void *dst, int32_t dstlen);
ErrorCode FMTCopyUnsigned(const void *src, int32_t srclen, void *dst, int32_t dstlen);

// Sets the pad character of FMTCopyPadded (blank at start). A caller that
// sets another one sets the blank back when done.
void FMTSetPadChar(char c);
// Copies min(length, width) bytes of text into a field of `width` bytes and
// fills the rest with the pad character: after the text when align is 0,
// before it otherwise. A null text with length 0 pads the whole field.
// Returns the number of text bytes copied; General 4 for a negative length or
// width, or a null pointer with a size above 0 (nothing written).
ErrorCode FMTCopyPadded(const char *text, int32_t length, char *field, int32_t width, int32_t align);

// Writes value modulo 100 as exactly two digits at out; returns out + 2.
char *FMTTwoDigits(uint32_t value, char *out);

// Inserts `sep` into text[0..length-1] in place, between groups of `group`
// characters counted from the right of its middle part (the text less its
// first `lead` and last `trail` characters); the trailing part moves right.
// Returns the new length: length + (middle - 1) / group, or length unchanged
// when the middle part is empty. General 4, text unchanged, when the grown
// text would not fit in `capacity` bytes, or for a null text, a negative
// length, lead or trail, a group below 1 or a capacity below length.
//   "1234567", 0, 0, 3, '.'  ->  "1.234.567"      "-1234", 1, 0, 3  ->  "-1.234"
//   "081226", 0, 0, 2, '/'   ->  "08/12/26"       "08122026", 0, 2, 2 -> "08/12/2026"
ErrorCode FMTGroupDigits(char *text, int32_t length, int32_t capacity, int32_t lead, int32_t trail, int32_t group,
                         char sep);

// The length of text[0..length-1] without its trailing blanks (0 when all
// blank), and the number of its leading blanks. General 4 for a negative
// length or a null text with a length above 0.
ErrorCode FMTTrimmedLength(const char *text, int32_t length);
ErrorCode FMTLeadingBlanks(const char *text, int32_t length);

// Decimal text to a 32-bit value: a length below 0 means NUL-terminated; an
// optional leading '-'; every further character is worth its low 4 bits (not
// checked: check digits first where it matters). 0 for an empty or null text.
// Overflow wraps modulo 2^32.
int32_t FMTTextToLong(const char *text, int32_t length);

// Flags of FMTTextToLongRadix.
enum : int32_t {
  FMT_RADIX_2 = 0x01,      // binary
  FMT_RADIX_8 = 0x02,      // octal (when not binary)
  FMT_RADIX_16 = 0x08,     // hexadecimal (when neither of the above); else decimal
  FMT_SKIP_BLANKS = 0x10,  // skip blanks and tabs before and after the sign
  FMT_TAKE_ANY = 0x20,     // do not stop at a bad character (see below)
  FMT_SKIP_LEADING = 0x40, // skip blanks and tabs before the sign
};
// Text to a 32-bit value in the radix of the flags. A length below 0 means
// NUL-terminated. Optional blanks (flags), an optional '-', then digits up to
// the radix; the first other character ends the scan, unless FMT_TAKE_ANY:
// then in hexadecimal it is skipped, in other radixes it enters the value as
// (character - '0'). The value is negated after a '-'; overflow wraps. *used
// (when used is not null) = the characters from the start of the text up to,
// not including, the one that ended the scan (the whole text when none did);
// 0 when nothing follows the blanks and the sign.
int32_t FMTTextToLongRadix(const char *text, int32_t length, int32_t *used, int32_t flags);

// The smaller of two signed integers.
int32_t FMTMin(int32_t a, int32_t b);
