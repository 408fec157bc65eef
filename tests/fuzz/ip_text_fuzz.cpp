// Address texts as a host string hands them in (at most 255 bytes, any
// bytes): the reader looks at no byte past the first 79 or past the NUL,
// and where no part has more digits than an int32 holds it reads exactly
// what the C library's scanf reads with the same pattern.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/address.h"

// True when every run of digits in text has at most 9 digits, so that no
// part overflows and scanf's result is defined.
static bool PartsFit(const char *text) {
  int run = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    run = std::isdigit(static_cast<unsigned char>(*p)) ? run + 1 : 0;
    if (run > 9) return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 255) return 0;
  // A heap block of exactly the text and its NUL, so a read past it is seen.
  std::vector<char> text(size + 1);
  if (size > 0) std::memcpy(text.data(), data, size);
  text[size] = '\0';

  int32_t number = 0;
  int32_t port = 0;
  ExtTextToIP(text.data(), &number, &port);

  char head[80] = {};
  std::strncpy(head, text.data(), 79);
  if (head[0] == '\0') {
    if (number != 0) std::abort();
    return 0;
  }
  if (!PartsFit(head)) return 0;
  int a = -1, b = -1, c = -1, d = -1, e = -1;
  std::sscanf(head, "%d.%d.%d.%d:%d", &a, &b, &c, &d, &e);
  const auto expected = int32_t(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d));
  if (number != expected || port != e) std::abort();
  return 0;
}
