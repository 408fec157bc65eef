// Character data of 8-bit text: the Windows-1252 / Mac Roman tables of the
// high half, the class table with its tests, the case maps, and TXTConvert,
// which turns line endings between LF, CR and CRLF.
//
// The conversion tables cover the accented Latin letters and a few
// punctuation marks only. Every high byte (0x80..0xFF) they do not list turns
// into 0xFE; bytes below 0x80 never change. Windows-1252 to Mac Roman lists
// 50 codes, Mac Roman to Windows-1252 43; text that peers and stored records
// hold was turned by exactly these rows. Most listed bytes turned one way and
// back come home, but not all: Windows C0, C1, CC, CD, D2, D3, D9 and DA go to
// Mac codes that come back as 0xFE, and Mac 85 goes to Windows D6, which
// itself turns into 0xFE.
//
// Every table is indexed by (c & 0xFF): a plain `char` is signed here.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// The byte a high-half conversion gives for a code its table does not list.
constexpr uint8_t CS_UNMAPPED = 0xFE;

// Class bits of the class table.
enum : uint16_t {
  CS_CLASS_CONTROL = 1,
  CS_CLASS_SPACE = 2, // space other than the blank (tab, LF, VT, FF, CR)
  CS_CLASS_BLANK = 4,
  CS_CLASS_PUNCT = 8,
  CS_CLASS_DIGIT = 16,
  CS_CLASS_XDIGIT = 32,
  CS_CLASS_LOWER = 64,
  CS_CLASS_UPPER = 128,
};

// One byte through the Windows-1252 to Mac Roman table, or back; a byte below
// 0x80 comes back as it is, an unlisted high byte as 0xFE.
uint8_t CSWinToMacChar(uint8_t c);
uint8_t CSMacToWinChar(uint8_t c);

// Turn a text in place, Windows-1252 to Mac Roman or back. n is the byte
// count; -1 takes a Pascal string (its length byte is left alone), -2 a
// NUL-terminated one; any other negative n changes nothing. Return `text`.
char *CSWinToMac(char *text, int32_t n);
char *CSMacToWin(char *text, int32_t n);

// Class tests: the class bits of (c & 0xFF) under the test's mask, non-zero
// meaning yes.
int32_t CSIsAlnum(int32_t c);   // letter or digit
int32_t CSIsAlpha(int32_t c);   // letter
int32_t CSIsControl(int32_t c); // control
int32_t CSIsDigit(int32_t c);   // decimal digit
int32_t CSIsGraph(int32_t c);   // letter, digit or punctuation
int32_t CSIsLower(int32_t c);   // lower case
int32_t CSIsPrint(int32_t c);   // letter, digit, punctuation or blank
int32_t CSIsPunct(int32_t c);   // punctuation
int32_t CSIsSpace(int32_t c);   // blank or other space
int32_t CSIsUpper(int32_t c);   // upper case
int32_t CSIsXDigit(int32_t c);  // hexadecimal digit

// Case maps: a negative c comes back unchanged (so -1 stays -1, and so does a
// high byte passed as a negative char); otherwise the map's entry for
// c & 0xFF, which is the byte itself where the map lists nothing.
int32_t CSToLower(int32_t c);
int32_t CSToUpper(int32_t c);

// The flag word of TXTConvert: one source convention in the low byte, one
// target in the second. Where several are set the first of LF, CR, CRLF
// counts.
enum TXTConvertFlags : uint32_t {
  TXT_FROM_LF = 0x1,
  TXT_FROM_CR = 0x2,
  TXT_FROM_CRLF = 0x4,
  TXT_TO_LF = 0x100,
  TXT_TO_CR = 0x200,
  TXT_TO_CRLF = 0x400,
  TXT_APPEND_NUL = 0x10000,   // a NUL after the converted text, counted in the result
  TXT_KEEP_CHARSET = 0x20000, // no character-set turn
};

// Converts the line endings of `source` into `destination`, or only measures
// when `destination` is null. `length` is the byte count; -2 takes a
// NUL-terminated source and -1 a Pascal string (its characters; the
// destination receives them without a length byte).
//
// A CR text made CRLF is also turned Mac Roman to Windows-1252, a CRLF text
// made CR Windows-1252 to Mac Roman, unless TXT_KEEP_CHARSET is set;
// conversions from or to LF, and a text whose source and target conventions
// agree, keep their bytes.
//
// The destination must hold the measured length: the routine is given no
// size, so measure first (a null destination) when the text may grow. The
// destination may be the source or overlap it: then the text is built in a
// temporary block and copied over.
//
// Returns the converted length (with the NUL under TXT_APPEND_NUL); 0 when the
// flags lack a source or a target convention (nothing written); General 4 for
// a null source, a negative length other than -1 and -2, or a result beyond
// 2^31 - 1 bytes; General 2 when the temporary block is refused (the
// destination unchanged).
ErrorCode TXTConvert(char *destination, const char *source, int32_t length, uint32_t flags);
