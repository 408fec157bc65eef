// Small string helpers: Pascal strings, four-character codes as text, and
// fitting a string into a fixed-size field.
//
// A Pascal string is a length byte n (0..255) followed by n characters, no
// NUL; a buffer for one holds 256 bytes. A FourCC keeps its first character
// in its most significant byte.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

constexpr int32_t STR_PASCAL_MAX = 255;

// Flags of STRFourCCToText and STRTextToFourCC.
enum : uint32_t {
  STR_FOURCC_NO_NUL = 1, // no NUL after the text
  STR_FOURCC_BLANKS = 2, // a zero byte shows as a blank; a missing character reads as a blank
  STR_FOURCC_DOTS = 4,   // a byte that is not printable (a zero byte too) shows as '.'
};

// Options of STRFitString. Of the cuts 1 wins over 2, of the cases the first
// of 8, 16, 32, 64 applies, of the pads 0x80 wins over 0x100.
enum : uint32_t {
  STR_FIT_CUT_END = 0x1,      // a cut shows as '.' at the end
  STR_FIT_CUT_MIDDLE = 0x2,   // a cut shows as '.' in the middle
  STR_FIT_LOWER = 0x8,        // lower case
  STR_FIT_UPPER = 0x10,       // upper case
  STR_FIT_CAPITALIZE = 0x20,  // first character upper case, the rest lower
  STR_FIT_SWAP_CASE = 0x40,   // lower-case letters upper, every other byte lower
  STR_FIT_PAD_NULS = 0x80,    // the rest of the field NULs
  STR_FIT_PAD_BLANKS = 0x100, // the rest of the field blanks, no NUL
};

// Makes a Pascal string of the NUL-terminated text, cut to 255 characters, in
// `destination` (256 bytes; it may be the text itself). A null text reads as
// empty. Returns the length; 0 with nothing written for a null destination.
int32_t STRCToPascal(unsigned char *destination, const char *text);

// Copies the Pascal string's characters and a NUL into `destination` (256
// bytes; it may be the Pascal string itself). Returns the length; 0 with
// nothing written for a null argument.
int32_t STRPascalToC(char *destination, const unsigned char *pstring);

// Turns the NUL-terminated text into a Pascal string where it stands: the
// characters move up one byte under the length byte. A text of more than 255
// characters keeps its first 255 (the bytes after them are left as they
// were). An empty text already reads as an empty Pascal string and stays.
// Returns the address (null for null).
unsigned char *STRCToPascalInPlace(char *text);

// Turns the Pascal string into a NUL-terminated text where it stands: the
// characters move down one byte and a NUL follows them. Returns the address
// (null for null).
char *STRPascalToCInPlace(unsigned char *pstring);

// Copies the length byte and the characters (length + 1 bytes) into
// `destination` (256 bytes). Returns `destination`; null arguments copy
// nothing.
unsigned char *STRCopyPascal(unsigned char *destination, const unsigned char *pstring);

// Writes the code's four bytes, most significant first, into `buffer` (5
// bytes; 4 with STR_FOURCC_NO_NUL). With STR_FOURCC_DOTS each byte that is not
// printable becomes '.'; otherwise a zero byte becomes a blank under
// STR_FOURCC_BLANKS and else ends the text, and other bytes are written as
// they are. A NUL follows unless STR_FOURCC_NO_NUL is set. Returns the
// characters written (0..4); 0 for a null buffer.
int32_t STRFourCCToText(uint32_t code, char *buffer, uint32_t flags);

// Reads up to four characters of the text into a code, the first into the
// most significant byte. `length` counts the characters; 0 and -2 take a
// NUL-terminated text (never read past its NUL), -1 a Pascal string; other
// negative lengths and a null text give no characters. Positions without a
// character are blanks under STR_FOURCC_BLANKS, else zero bytes.
uint32_t STRTextToFourCC(const char *text, int32_t length, uint32_t flags);

// Fits the NUL-terminated source into the field of n bytes at `destination`
// (n below 0: the source's length + 1, so it always fits). The destination
// may be the source itself. Nothing beyond the field's n bytes is written.
// - n 0: nothing written, result 0; n 1: an empty string, result 0.
// - A source of n characters or more is cut to n - 1 characters and a NUL
//   (shown by '.' under the cut options); result n.
// - A shorter source is copied with its NUL; under STR_FIT_PAD_NULS the rest
//   of the field is NULs (result n), under STR_FIT_PAD_BLANKS blanks from the
//   NUL on, leaving n characters without a NUL (result n); else the result
//   is the source's length.
// The case option then applies to the result's count of bytes, by the
// system's locale case mapping. A null source reads as empty; a null
// destination gets nothing (result 0). General 4 when n is below 0 and the
// source is 2^31 - 1 bytes or longer.
int32_t STRFitString(char *destination, const char *source, int32_t n, uint32_t options);
