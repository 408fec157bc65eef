// IPv4 addresses between a 32-bit number (first byte highest) and dotted text.

#include "plugin/address.h"

#include <cstdio>
#include <cstring>

static constexpr size_t kReadMax = 79; // characters of the text that are looked at

// Reads one decimal part at *p the way "%ld" does (blanks, optional sign,
// digits; a value beyond 32 bits is held at its bound). False when no digit
// stands there.
static bool ReadPart(const char *&p, const char *end, int32_t *out) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end || *p < '0' || *p > '9') return false;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
  return true;
}

static int32_t Combine(int32_t a, int32_t b, int32_t c, int32_t d) {
  return int32_t(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d));
}

void ExtIPToText(int32_t number, char *text) {
  uint32_t v = uint32_t(number);
  std::snprintf(text, EXT_IP_TEXT_SIZE, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

void ExtTextToIP(const char *text, int32_t *number, int32_t *port) {
  int32_t parts[5] = {-1, -1, -1, -1, -1};
  if (text[0] == '\0') {
    *number = 0;
    if (port != nullptr) *port = -1;
    return;
  }
  const char *p = text;
  const char *end = text + strnlen(text, kReadMax);
  static const char kSeparators[4] = {'.', '.', '.', ':'};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      if (p == end || *p != kSeparators[i - 1]) break;
      ++p;
    }
    if (!ReadPart(p, end, &parts[i])) break;
  }
  *number = Combine(parts[0], parts[1], parts[2], parts[3]);
  if (port != nullptr) *port = parts[4];
}

void ExtMakeIP(int32_t a, int32_t b, int32_t c, int32_t d, int32_t *number) { *number = Combine(a, b, c, d); }
