// Character data of 8-bit text: Windows-1252 / Mac Roman tables, character classes, case maps, line ends.

#include "toolkit/foundation/chartables.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>

#include "toolkit/foundation/memory.h"

namespace {

struct CodePair {
  uint8_t from;
  uint8_t to;
};

} // namespace

// The rows are those stored texts and peers were written with, kept as they
// are where they differ from the published character sets: the curly quotes
// pair crosswise (Windows 91..94 with Mac D5..D2), Windows A4 goes to Mac A5
// and B0 to BC. The two tables are not inverses: Windows C0, C1, CC, CD, D2,
// D3, D9 and DA go to Mac codes that have no way back (0xFE), and Mac 85
// comes to Windows D6, which has none the other way.
static constexpr CodePair kWinToMacPairs[] = {
    {0x80, 0xDB}, {0x85, 0xC9}, {0x91, 0xD5}, {0x92, 0xD4}, {0x93, 0xD3}, {0x94, 0xD2}, {0xA4, 0xA5}, {0xAB, 0xC7},
    {0xB0, 0xBC}, {0xBB, 0xC8}, {0xC0, 0xCB}, {0xC1, 0xE7}, {0xC4, 0x80}, {0xC5, 0x81}, {0xC7, 0x82}, {0xC8, 0xE9},
    {0xC9, 0x83}, {0xCC, 0xED}, {0xCD, 0xEA}, {0xD1, 0x84}, {0xD2, 0xF1}, {0xD3, 0xEE}, {0xD9, 0xF4}, {0xDA, 0xF2},
    {0xDC, 0x86}, {0xE0, 0x88}, {0xE1, 0x87}, {0xE2, 0x89}, {0xE3, 0x8B}, {0xE4, 0x8A}, {0xE5, 0x8C}, {0xE7, 0x8D},
    {0xE8, 0x8F}, {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91}, {0xEC, 0x93}, {0xED, 0x92}, {0xEE, 0x94}, {0xEF, 0x95},
    {0xF1, 0x96}, {0xF2, 0x98}, {0xF3, 0x97}, {0xF4, 0x99}, {0xF5, 0x9B}, {0xF6, 0x9A}, {0xF9, 0x9D}, {0xFA, 0x9C},
    {0xFB, 0x9E}, {0xFC, 0x9F},
};

static constexpr CodePair kMacToWinPairs[] = {
    {0x80, 0xC4}, {0x81, 0xC5}, {0x82, 0xC7}, {0x83, 0xC9}, {0x84, 0xD1}, {0x85, 0xD6}, {0x86, 0xDC}, {0x87, 0xE1},
    {0x88, 0xE0}, {0x89, 0xE2}, {0x8A, 0xE4}, {0x8B, 0xE3}, {0x8C, 0xE5}, {0x8D, 0xE7}, {0x8E, 0xE9}, {0x8F, 0xE8},
    {0x90, 0xEA}, {0x91, 0xEB}, {0x92, 0xED}, {0x93, 0xEC}, {0x94, 0xEE}, {0x95, 0xEF}, {0x96, 0xF1}, {0x97, 0xF3},
    {0x98, 0xF2}, {0x99, 0xF4}, {0x9A, 0xF6}, {0x9B, 0xF5}, {0x9C, 0xFA}, {0x9D, 0xF9}, {0x9E, 0xFB}, {0x9F, 0xFC},
    {0xA5, 0xA4}, {0xBC, 0xB0}, {0xC7, 0xAB}, {0xC8, 0xBB}, {0xC9, 0x85}, {0xD2, 0x94}, {0xD3, 0x93}, {0xD4, 0x92},
    {0xD5, 0x91}, {0xDB, 0x80}, {0xE9, 0xC8},
};
static_assert(sizeof kWinToMacPairs / sizeof kWinToMacPairs[0] == 50, "50 Windows codes have a Mac code");
static_assert(sizeof kMacToWinPairs / sizeof kMacToWinPairs[0] == 43, "43 Mac codes have a Windows code");

namespace {

// Entry i is the code for byte 0x80 + i.
using HighTable = std::array<uint8_t, 128>;

} // namespace

template <size_t N> static constexpr HighTable MakeHighTable(const CodePair (&pairs)[N]) {
  HighTable table{};
  table.fill(CS_UNMAPPED);
  for (const CodePair &p : pairs)
    table[p.from - 0x80] = p.to;
  return table;
}

static constexpr HighTable kWinToMac = MakeHighTable(kWinToMacPairs);
static constexpr HighTable kMacToWin = MakeHighTable(kMacToWinPairs);

// High-half letters of the class table and case maps. The class table and
// the maps were drawn up separately and do not agree everywhere (0x80 and
// 0x85 class as upper case, 0xC8 as lower case, 0xD6 has a lower case but no
// letter class); both are kept as they are.
static constexpr uint8_t kHighUpper[] = {0x80, 0x85, 0xC0, 0xC1, 0xC4, 0xC5, 0xC7, 0xC9,
                                         0xCC, 0xCD, 0xD1, 0xD2, 0xD3, 0xD9, 0xDA, 0xDC};
static constexpr uint8_t kHighPunct[] = {0x91, 0x92, 0x93, 0x94, 0xA4, 0xAB, 0xB0, 0xBB};
// Each has its other case 0x20 above (ToLower) or below (ToUpper).
static constexpr uint8_t kHighToLower[] = {0xC0, 0xC1, 0xC4, 0xC5, 0xC7, 0xC8, 0xC9, 0xCC,
                                           0xCD, 0xD1, 0xD2, 0xD3, 0xD6, 0xD9, 0xDA, 0xDC};
static constexpr uint8_t kHighToUpper[] = {0xE0, 0xE1, 0xE3, 0xE4, 0xE5, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
                                           0xEE, 0xEF, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF9, 0xFA, 0xFB, 0xFC};

static constexpr bool InHighLower(int c) {
  return c == 0xC8 || (c >= 0xE0 && c <= 0xE5) || (c >= 0xE7 && c <= 0xEF) || (c >= 0xF1 && c <= 0xF6) ||
         (c >= 0xF9 && c <= 0xFC);
}

static constexpr std::array<uint16_t, 256> MakeClassTable() {
  std::array<uint16_t, 256> table{};
  auto set = [&table](int first, int last, uint16_t bits) {
    for (int c = first; c <= last; ++c)
      table[c] = bits;
  };
  set(0x00, 0x1F, CS_CLASS_CONTROL);
  set(0x09, 0x0D, CS_CLASS_CONTROL | CS_CLASS_SPACE);
  set(0x20, 0x20, CS_CLASS_BLANK);
  set(0x21, 0x2F, CS_CLASS_PUNCT);
  set(0x30, 0x39, CS_CLASS_DIGIT | CS_CLASS_XDIGIT);
  set(0x3A, 0x40, CS_CLASS_PUNCT);
  set(0x41, 0x46, CS_CLASS_UPPER | CS_CLASS_XDIGIT);
  set(0x47, 0x5A, CS_CLASS_UPPER);
  set(0x5B, 0x60, CS_CLASS_PUNCT);
  set(0x61, 0x66, CS_CLASS_LOWER | CS_CLASS_XDIGIT);
  set(0x67, 0x7A, CS_CLASS_LOWER);
  set(0x7B, 0x7E, CS_CLASS_PUNCT);
  set(0x7F, 0xFF, CS_CLASS_CONTROL);
  for (uint8_t c : kHighUpper)
    table[c] = CS_CLASS_UPPER;
  for (uint8_t c : kHighPunct)
    table[c] = CS_CLASS_PUNCT;
  for (int c = 0x80; c <= 0xFF; ++c)
    if (InHighLower(c)) table[c] = CS_CLASS_LOWER;
  return table;
}

template <size_t N>
static constexpr std::array<uint8_t, 256> MakeCaseMap(int asciiFirst, int shift, const uint8_t (&high)[N]) {
  std::array<uint8_t, 256> map{};
  for (int c = 0; c < 256; ++c)
    map[c] = static_cast<uint8_t>(c);
  for (int c = asciiFirst; c < asciiFirst + 26; ++c)
    map[c] = static_cast<uint8_t>(c + shift);
  for (uint8_t c : high)
    map[c] = static_cast<uint8_t>(c + shift);
  return map;
}

static constexpr std::array<uint16_t, 256> kClass = MakeClassTable();
static constexpr std::array<uint8_t, 256> kLowerMap = MakeCaseMap('A', 0x20, kHighToLower);
static constexpr std::array<uint8_t, 256> kUpperMap = MakeCaseMap('a', -0x20, kHighToUpper);

static int32_t ClassUnder(int32_t c, uint16_t mask) { return kClass[c & 0xFF] & mask; }

static uint8_t HighTurn(const HighTable &table, uint8_t c) { return c < 0x80 ? c : table[c - 0x80]; }

// The characters a length in the toolkit's text convention names: -1 a
// Pascal string, -2 a NUL-terminated one, else a byte count. False for any
// other negative length.
static bool TextSpan(const char *text, int32_t length, const char **start, size_t *count) {
  if (length == -1) {
    *start = text + 1;
    *count = static_cast<unsigned char>(text[0]);
  } else if (length == -2) {
    *start = text;
    *count = std::strlen(text);
  } else if (length >= 0) {
    *start = text;
    *count = static_cast<size_t>(length);
  } else {
    return false;
  }
  return true;
}

static char *TurnText(const HighTable &table, char *text, int32_t n) {
  const char *start;
  size_t count;
  if (text == nullptr || !TextSpan(text, n, &start, &count)) return text;
  auto *p = reinterpret_cast<unsigned char *>(text) + (start - text);
  for (size_t i = 0; i < count; ++i)
    p[i] = HighTurn(table, p[i]);
  return text;
}

namespace {

enum class LineEnd { kNone, kLF, kCR, kCRLF };

} // namespace

static LineEnd FirstLineEnd(uint32_t bits) {
  if (bits & TXT_FROM_LF) return LineEnd::kLF;
  if (bits & TXT_FROM_CR) return LineEnd::kCR;
  if (bits & TXT_FROM_CRLF) return LineEnd::kCRLF;
  return LineEnd::kNone;
}

// One pass over the text: writes the converted bytes to `out`, or only counts
// them when `out` is null, so that measuring and writing cannot disagree.
// `from` and `to` differ. Returns the count.
static int64_t ConvertLines(const unsigned char *text, size_t n, LineEnd from, LineEnd to, unsigned char *out) {
  int64_t count = 0;
  auto put = [&](unsigned char b) {
    if (out != nullptr) out[count] = b;
    ++count;
  };
  auto putLineEnd = [&] {
    if (to != LineEnd::kLF) put('\r');
    if (to != LineEnd::kCR) put('\n');
  };
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = text[i];
    switch (from) {
    case LineEnd::kLF:
      if (b == '\n')
        putLineEnd();
      else if (b != '\r')
        put(b);
      break;
    case LineEnd::kCR:
      if (b == '\r')
        putLineEnd();
      else if (b != '\n')
        put(b);
      break;
    case LineEnd::kCRLF:
      if (b == '\r' && i + 1 < n && text[i + 1] == '\n') {
        putLineEnd();
        ++i;
      } else if (b != '\r' && b != '\n') {
        put(b);
      }
      break;
    case LineEnd::kNone: break;
    }
  }
  return count;
}

static bool Overlap(const void *a, size_t aSize, const void *b, size_t bSize) {
  std::less<const void *> before;
  const char *ac = static_cast<const char *>(a);
  const char *bc = static_cast<const char *>(b);
  return before(ac, bc + bSize) && before(bc, ac + aSize);
}

uint8_t CSWinToMacChar(uint8_t c) { return HighTurn(kWinToMac, c); }
uint8_t CSMacToWinChar(uint8_t c) { return HighTurn(kMacToWin, c); }

char *CSWinToMac(char *text, int32_t n) { return TurnText(kWinToMac, text, n); }
char *CSMacToWin(char *text, int32_t n) { return TurnText(kMacToWin, text, n); }

int32_t CSIsAlnum(int32_t c) { return ClassUnder(c, CS_CLASS_UPPER | CS_CLASS_LOWER | CS_CLASS_DIGIT); }
int32_t CSIsAlpha(int32_t c) { return ClassUnder(c, CS_CLASS_UPPER | CS_CLASS_LOWER); }
int32_t CSIsControl(int32_t c) { return ClassUnder(c, CS_CLASS_CONTROL); }
int32_t CSIsDigit(int32_t c) { return ClassUnder(c, CS_CLASS_DIGIT); }
int32_t CSIsGraph(int32_t c) {
  return ClassUnder(c, CS_CLASS_UPPER | CS_CLASS_LOWER | CS_CLASS_DIGIT | CS_CLASS_PUNCT);
}
int32_t CSIsLower(int32_t c) { return ClassUnder(c, CS_CLASS_LOWER); }
int32_t CSIsPrint(int32_t c) {
  return ClassUnder(c, CS_CLASS_UPPER | CS_CLASS_LOWER | CS_CLASS_DIGIT | CS_CLASS_PUNCT | CS_CLASS_BLANK);
}
int32_t CSIsPunct(int32_t c) { return ClassUnder(c, CS_CLASS_PUNCT); }
int32_t CSIsSpace(int32_t c) { return ClassUnder(c, CS_CLASS_BLANK | CS_CLASS_SPACE); }
int32_t CSIsUpper(int32_t c) { return ClassUnder(c, CS_CLASS_UPPER); }
int32_t CSIsXDigit(int32_t c) { return ClassUnder(c, CS_CLASS_XDIGIT); }

int32_t CSToLower(int32_t c) { return c < 0 ? c : kLowerMap[c & 0xFF]; }
int32_t CSToUpper(int32_t c) { return c < 0 ? c : kUpperMap[c & 0xFF]; }

ErrorCode TXTConvert(char *destination, const char *source, int32_t length, uint32_t flags) {
  LineEnd from = FirstLineEnd(flags & 0xFF);
  LineEnd to = FirstLineEnd((flags >> 8) & 0xFF);
  if (from == LineEnd::kNone || to == LineEnd::kNone) return 0;

  const char *start;
  size_t n;
  if (source == nullptr || !TextSpan(source, length, &start, &n)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const auto *text = reinterpret_cast<const unsigned char *>(start);
  auto *out = reinterpret_cast<unsigned char *>(destination);
  const int64_t nul = (flags & TXT_APPEND_NUL) ? 1 : 0;

  int64_t converted = from == to ? static_cast<int64_t>(n) : ConvertLines(text, n, from, to, nullptr);
  if (converted + nul > INT32_MAX) return NV3_ERR_GEN_BAD_ARGUMENT;
  const auto total = static_cast<ErrorCode>(converted + nul);
  if (out == nullptr) return total;

  if (from == to) {
    if (out != text) std::memmove(out, text, n);
  } else if (!Overlap(out, static_cast<size_t>(total), text, n)) {
    ConvertLines(text, n, from, to, out);
  } else if (converted > 0) {
    // Growing in place would overwrite bytes not yet read.
    MemHandle work = MMNewHandle(static_cast<int32_t>(converted));
    if (work == nullptr) return NV3_ERR_GEN_NO_MEMORY;
    auto *built = static_cast<unsigned char *>(MMLockHandle(work));
    ConvertLines(text, n, from, to, built);
    std::memcpy(out, built, static_cast<size_t>(converted));
    MMUnlockHandle(work);
    MMDisposeHandle(work);
  }

  if (!(flags & TXT_KEEP_CHARSET)) {
    const auto count = static_cast<int32_t>(converted);
    if (from == LineEnd::kCR && to == LineEnd::kCRLF)
      CSMacToWin(destination, count);
    else if (from == LineEnd::kCRLF && to == LineEnd::kCR)
      CSWinToMac(destination, count);
  }
  if (nul) out[converted] = 0;
  return total;
}
