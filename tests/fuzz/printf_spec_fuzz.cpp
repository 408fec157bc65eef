// Conversion specs of the formatted text engine, parsed from any text or
// built by hand, and a value rendered through them. Formats come from the
// program, but the renderers take any spec their caller builds and the
// values (strings, numbers) come from outside: every rendering stays in a
// work area of exactly PF_AREA_SIZE bytes and every output in its buffer.
//
// Input: a selector byte, 8 bytes of value, two 4-byte '*' values, then the
// spec text that follows the '%' (up to a NUL), and after that NUL the
// bytes of a string argument.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/foundation/printf.h"

namespace {

constexpr size_t kHeader = 17;
constexpr int32_t kRoom = 4096;

void Require(bool condition) {
  if (!condition) std::abort();
}

// A heap block of exactly the bytes given, so a sanitizer sees a step past it.
struct Block {
  explicit Block(size_t n) : bytes(static_cast<char *>(std::malloc(n > 0 ? n : 1))) { Require(bytes != nullptr); }
  ~Block() { std::free(bytes); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  char *bytes;
};

const char *Parse(const char *format, PrintfSpec *spec, int dummy, ...) {
  va_list args;
  va_start(args, dummy);
  const char *next = PFParseSpec(format, &args, spec);
  va_end(args);
  return next;
}

// Both renderers on a spec, straight into an area of its exact size.
void Render(const PrintfSpec &spec, double real, uint64_t whole) {
  Block area(PF_AREA_SIZE);
  const int32_t f = PFFormatFloat(&spec, real, area.bytes);
  Require(f >= -1 && f <= PF_MAX_RENDERING);
  const int32_t i = PFFormatInteger(&spec, whole, static_cast<int32_t>(whole & 1), area.bytes);
  Require(i >= -1 && i <= PF_MAX_RENDERING);
}

int32_t StopAfter(void *context, char) {
  int32_t *left = static_cast<int32_t *>(context);
  return --*left <= 0 ? 1 : 0;
}

// Formats with the value the conversion letter takes; arguments after the
// ones a conversion reads are never read.
template <typename... Args> void FormatAll(const std::string &format, int32_t maximum, Args... args) {
  Block buffer(static_cast<size_t>(maximum) + 1);
  const ErrorCode n = STRFormat(buffer.bytes, maximum, format.c_str(), args...);
  Require(n >= 0 && n <= maximum && buffer.bytes[n] == '\0');
  int32_t left = 1 + maximum % 7;
  const auto sink = [](void *context, char c) { return StopAfter(context, c); };
  [&](int dummy, ...) {
    va_list list;
    va_start(list, dummy);
    Require(PFFormat(sink, &left, -1, format.c_str(), list) >= 0);
    va_end(list);
  }(0, args...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader || size > 4096) return 0;
  const uint8_t selector = data[0];
  uint64_t whole;
  double real;
  int32_t star1, star2;
  std::memcpy(&whole, data + 1, 8);
  std::memcpy(&real, data + 1, 8);
  std::memcpy(&star1, data + 9, 4);
  std::memcpy(&star2, data + 13, 4);
  const char *text = reinterpret_cast<const char *>(data + kHeader);
  const size_t textLength = strnlen(text, size - kHeader);
  const std::string spec(text, textLength);
  const size_t argumentAt = kHeader + textLength + (textLength < size - kHeader ? 1 : 0);

  // The parser on "%" + the text, in a block that ends at its NUL.
  const std::string percent = "%" + spec;
  Block format(percent.size() + 1);
  std::memcpy(format.bytes, percent.c_str(), percent.size() + 1);
  PrintfSpec parsed;
  const char *next = Parse(format.bytes, &parsed, 0, star1, star2);
  Require(next > format.bytes && next <= format.bytes + percent.size());
  Render(parsed, real, whole);

  // A spec built by hand from the same bytes.
  const PrintfSpec raw{static_cast<uint8_t>(selector), static_cast<uint8_t>(data[1]), star1, star2};
  Render(raw, real, whole);

  // The whole engine: the conversion without its '*'s between literal
  // text (with no '%' of its own), with the argument its letter reads.
  std::string stripped = "%";
  for (char c : spec)
    if (c != '*') stripped += c;
  PrintfSpec letter;
  const size_t used = static_cast<size_t>(Parse(stripped.c_str(), &letter, 0) - stripped.c_str());
  std::string full = "<" + stripped.substr(0, used);
  for (char c : stripped.substr(used))
    if (c != '%') full += c;
  full += ">";
  const int32_t maximum = selector & 0x80 ? 1 + selector % 64 : kRoom;
  // The string ends at its NUL; read as a length-prefixed string ("%#s")
  // its first byte may ask for up to 255 more, which the block holds.
  const size_t stringLength = size - argumentAt;
  Block string(stringLength + 257);
  std::memset(string.bytes, 0, stringLength + 257);
  std::memcpy(string.bytes, data + argumentAt, stringLength);
  Block number(PF_AREA_SIZE);
  std::memset(number.bytes, static_cast<int>(whole & 0xFF), PF_AREA_SIZE);
  int32_t count = 0;
  switch (letter.conversion) {
  case 'e':
  case 'E':
  case 'f':
  case 'g':
  case 'G': FormatAll(full, maximum, real); break;
  case 's': FormatAll(full, maximum, static_cast<const char *>(string.bytes)); break;
  case 'p': FormatAll(full, maximum, static_cast<void *>(string.bytes)); break;
  case 'n': FormatAll(full, maximum, &count); break;
  case 'B':
  case 'F': FormatAll(full, maximum, static_cast<int32_t>(whole % 600), static_cast<const void *>(number.bytes)); break;
  default: FormatAll(full, maximum, static_cast<uint32_t>(whole)); break; // integers, c, D, T, R, t, '%', invalid
  }
  return 0;
}
