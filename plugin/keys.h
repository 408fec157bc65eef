// Key texts: database names and field tags typed in 4D, and the rules that
// turn a key text into the key bytes the client library expects.
//
// Texts come from the host unchecked: every routine here reads at most the
// bytes its width or length allows and writes only inside the key or field
// it is given.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// Reads a database name or a field tag: a NUL-terminated text of 1 to 4
// characters. Starting with a digit, every character must be a digit and
// the value is the decimal number ("0012" and "12" give 12); otherwise it
// must be exactly 4 characters and the value is their FourCC, first
// character in the highest byte ("DBMG" gives 0x44424D47). 0 with *value
// set; -1 (*value untouched) for any other text, a null text included, or a
// null value.
ErrorCode ExtParseTag(const char *text, uint32_t *value);

// Copies the NUL-terminated text into field[0..width-1] with the letters a
// to z upper-cased, cut at width, the rest of the field blanks; no
// terminator. A null text counts as empty. 0; General 4 for a null field or
// a negative width.
ErrorCode ExtPadUpper(uint8_t *field, int32_t width, const char *text);

// ExtPadUpper without the upper-casing.
ErrorCode ExtPadText(uint8_t *field, int32_t width, const char *text);

// Zero-fills key[0..n-1], then reads the decimal text (an optional leading
// '-', then digits) into it as an n-byte little-endian two's complement
// number; an empty text leaves zero. length is the text's byte count, or -2
// for a NUL-terminated text. 0; General 4 for a null key or text, or n
// below 1 (key untouched).
ErrorCode ExtKeyFromText(uint8_t *key, int32_t n, int32_t length, const char *text);

// Writes a 2-byte date key: 0 for an empty or null text, else the DayNumber
// of the text (DDMMYY with the two-digit-year window, DDMMYYY or DDMMYYYY).
// 0; General 4 when the text is not a date, the key then being 0 too (never
// left as it was).
ErrorCode ExtDateKeyFromText(uint8_t *key, const char *text);

// Builds the key bytes of a key of `length` bytes and type `type` (as
// LYGetKeyInfo gives them) from a key text into key[0..capacity-1]:
//  - type 3 (an integer key, or any key of several parts): a number by the
//    key's length: 2 gives a 2-byte number, 6 a 6-byte number, 10 a 4-byte
//    number followed by 6 zero bytes, any other length a 4-byte number (cut
//    to the key when the key is shorter);
//  - type 5 with `scan` non-zero (a scan locate): a 2-byte date key
//    (ExtDateKeyFromText), 0 for a text that is no date, followed by zeros
//    to the length;
//  - any other type: the text upper-cased and blank-padded to the length.
// 0; General 4 for a null key, a length below 1 or above capacity, or a
// scan's date key shorter than its 2 bytes (nothing written).
ErrorCode ExtKeyBytesFromText(uint8_t *key, int32_t capacity, int32_t length, int32_t type, const char *text,
                              int32_t scan);
