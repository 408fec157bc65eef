// Small string helpers: Pascal strings, four-character codes as text and fitting a string into a field.

#include "toolkit/foundation/smallstrings.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

#include "toolkit/foundation/chartables.h"

// Length of a NUL-terminated text, looking at no more than `limit` bytes.
static size_t BoundedLength(const char *text, size_t limit) {
  size_t n = 0;
  // Testing the limit first means text[limit] is never read, so a text with no NUL within the
  // limit is not read past it.
  while (n < limit && text[n] != '\0')
    ++n;
  return n;
}

static char LowerByte(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
static char UpperByte(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Only one case option applies, the first set in the order lower, upper, capitalize, swap.
// Capitalize raises byte 0 and lowers every other byte, so "hELLO wORLD" becomes "Hello world".
static void ApplyCase(char *text, size_t count, uint32_t options) {
  for (size_t i = 0; i < count; ++i) {
    char &c = text[i];
    if (options & STR_FIT_LOWER)
      c = LowerByte(c);
    else if (options & STR_FIT_UPPER)
      c = UpperByte(c);
    else if (options & STR_FIT_CAPITALIZE)
      c = i == 0 ? UpperByte(c) : LowerByte(c);
    else if (options & STR_FIT_SWAP_CASE)
      c = std::islower(static_cast<unsigned char>(c)) ? UpperByte(c) : LowerByte(c);
  }
}

// The source does not fit with its NUL (length >= size >= 2): size - 1
// characters and a NUL, the cut shown by '.'. The moves run tail first so
// that fitting a string into itself reads each byte before it is written.
static void CutInto(char *field, const char *source, size_t size, uint32_t options) {
  if (options & STR_FIT_CUT_END) {
    // Size 6 with "abcdefgh" gives "abcd." and a NUL.
    std::memmove(field, source, size - 2);
    field[size - 2] = '.';
  } else if (options & STR_FIT_CUT_MIDDLE) {
    // The '.' takes the place of character h; the characters after it go on
    // from h, so the source's tail is cut too.
    const size_t h = (size - 1) / 2;
    // Size 8 with "abcdefgh": h is 3, source bytes 3..5 land at 4..6, so the field reads
    // "abc.def".
    std::memmove(field + h + 1, source + h, size - h - 2);
    std::memmove(field, source, h);
    field[h] = '.';
  } else {
    // Size 6 with "abcdefgh" gives "abcde".
    std::memmove(field, source, size - 1);
  }
  field[size - 1] = '\0';
}

int32_t STRCToPascal(unsigned char *destination, const char *text) {
  if (destination == nullptr) return 0;
  // A null text gives the empty Pascal string; a longer text is cut to its first STR_PASCAL_MAX
  // characters.
  const size_t n = text == nullptr ? 0 : BoundedLength(text, STR_PASCAL_MAX);
  if (n != 0) std::memmove(destination + 1, text, n);
  destination[0] = static_cast<unsigned char>(n);
  return static_cast<int32_t>(n);
}

int32_t STRPascalToC(char *destination, const unsigned char *pstring) {
  if (destination == nullptr || pstring == nullptr) return 0;
  const size_t n = pstring[0];
  // The destination needs pstring[0] + 1 bytes; memmove lets it overlap the source.
  std::memmove(destination, pstring + 1, n);
  destination[n] = '\0';
  return static_cast<int32_t>(n);
}

unsigned char *STRCToPascalInPlace(char *text) {
  auto *pstring = reinterpret_cast<unsigned char *>(text);
  if (text == nullptr) return nullptr;
  // A longer text would leave its length modulo 256 in the length byte.
  const size_t n = BoundedLength(text, STR_PASCAL_MAX);
  // An empty text is already an empty Pascal string: its NUL is a length byte of 0.
  if (n == 0) return pstring;
  // The characters move up one byte into the place of the NUL, so nothing beyond the text's own
  // bytes is written.
  std::memmove(pstring + 1, pstring, n);
  pstring[0] = static_cast<unsigned char>(n);
  return pstring;
}

char *STRPascalToCInPlace(unsigned char *pstring) {
  auto *text = reinterpret_cast<char *>(pstring);
  if (pstring == nullptr) return nullptr;
  const size_t n = pstring[0];
  if (n == 0) return text;
  // The characters move down one byte and the NUL takes the last character's place.
  std::memmove(pstring, pstring + 1, n);
  text[n] = '\0';
  return text;
}

unsigned char *STRCopyPascal(unsigned char *destination, const unsigned char *pstring) {
  if (destination != nullptr && pstring != nullptr) std::memmove(destination, pstring, size_t{pstring[0]} + 1);
  return destination;
}

int32_t STRFourCCToText(uint32_t code, char *buffer, uint32_t flags) {
  if (buffer == nullptr) return 0;
  int32_t count = 0;
  // Bytes go high first into at most 4 characters plus a NUL. With dots, a zero byte also becomes
  // '.'. Otherwise a zero byte without blanks ends the text, even when later bytes are non-zero:
  // 'a','b',0,'d' gives "ab" and 2.
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto b = static_cast<unsigned char>(code >> shift);
    if (flags & STR_FOURCC_DOTS) {
      if (!CSIsPrint(b)) b = '.';
    } else if (b == 0) {
      if (!(flags & STR_FOURCC_BLANKS)) break;
      b = ' ';
    }
    buffer[count++] = static_cast<char>(b);
  }
  if (!(flags & STR_FOURCC_NO_NUL)) buffer[count] = '\0';
  return count;
}

uint32_t STRTextToFourCC(const char *text, int32_t length, uint32_t flags) {
  const char *chars = text;
  size_t count = 0;
  if (text == nullptr) {
    count = 0;
  } else if (length == 0 || length == -2) {
    count = BoundedLength(text, 4);
  } else if (length == -1) {
    chars = text + 1;
    count = static_cast<unsigned char>(text[0]);
  } else if (length > 0) {
    count = static_cast<size_t>(length);
  }
  // Positions past the text get a blank or zero, so "ab" with blanks gives 'a','b',' ',' '.
  const uint32_t missing = (flags & STR_FOURCC_BLANKS) ? ' ' : 0;
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i)
    code = (code << 8) | (i < count ? static_cast<unsigned char>(chars[i]) : missing);
  return code;
}

int32_t STRFitString(char *destination, const char *source, int32_t n, uint32_t options) {
  if (destination == nullptr) return 0;
  if (source == nullptr) source = "";
  const size_t length = std::strlen(source);
  size_t size;
  // n counts the NUL. A negative n makes the field exactly length + 1 bytes, so the string always
  // fits. The length bound keeps that size within int32.
  if (n >= 0) {
    size = static_cast<size_t>(n);
  } else if (length < static_cast<size_t>(INT32_MAX)) {
    size = length + 1;
  } else {
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  if (size == 0) return 0;
  if (size == 1) {
    destination[0] = '\0';
    return 0;
  }

  size_t count;
  // When the string does not fit with its NUL, it is cut and the result is the whole size: n 6
  // with "abcdefgh" returns 6.
  if (length >= size) {
    CutInto(destination, source, size, options);
    count = size;
  } else {
    std::memmove(destination, source, length + 1);
    count = length;
    if (options & STR_FIT_PAD_NULS) {
      std::memset(destination + length + 1, 0, size - length - 1);
      count = size;
    } else if (options & STR_FIT_PAD_BLANKS) {
      // Blanks overwrite the NUL and fill all size bytes, so the field then holds no NUL.
      std::memset(destination + length, ' ', size - length);
      count = size;
    }
  }
  // Case is applied over count bytes, so padding blanks and NULs are included and stay as they
  // are.
  ApplyCase(destination, count, options);
  return static_cast<int32_t>(count);
}
