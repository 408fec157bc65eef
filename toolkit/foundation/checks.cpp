// The check package: validation of field input, by character, by syntax and by adjust procedure.
//
// Compiled patterns. A pattern is compiled once and kept with its entry;
// the copy of the pattern's text kept beside it tells whether the entry
// still holds the same pattern (a caller may rewrite the text in place), so
// a changed pattern is compiled anew and an unchanged one never is. Setting
// an entry or CKInit drops what was kept; the kept patterns are freed when
// the module that holds this package is unloaded.
//
// Bounds. The engine unfolds every repetition into copies of what it
// repeats ("x+" becomes "xx*", "x\{2,5\}" five copies of x), so nested
// repetitions multiply: 24 '+' in a row make 2^24 copies, three nested
// intervals of 100 a million, and compiling them takes seconds and
// gigabytes; a loop over copies that can match the empty text costs the
// cube of their number. It matches a back-reference by trying the splits
// of the text,
// which grows without a useful bound on a field's text. Check tables may
// come from a host, so before the engine sees a pattern CKPatternBounds
// refuses one that is too long, unfolds past CK_PATTERN_UNFOLD_MAX items or
// holds a back-reference; the check then fails as for a pattern that does
// not compile. The compile result is looked at before any match: a pattern
// the engine refuses leaves an empty buffer behind, which must never be
// run, so a broken entry fails instead of passing.
#include "toolkit/foundation/checks.h"

#include <regex.h>

#include <algorithm>
#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"

namespace {

// Character classes and intervals, nothing else.
constexpr reg_syntax_t kSyntaxBits = RE_CHAR_CLASSES | RE_INTERVALS;
static_assert(kSyntaxBits == 516, "the syntax bits patterns are written for");

// A compiled pattern kept with its entry.
struct KeptPattern {
  const char *pointer;           // the entry's pattern when it was compiled
  char text[CK_PATTERN_MAX + 1]; // a copy of its text, NUL-terminated
  ErrorCode state;               // 1 compiled, General 5 refused, 0 nothing kept
  re_pattern_buffer buffer;      // the compiled pattern (state 1)
};

CKByCharEntry gByChar[CK_TABLE_SIZE];
CKSyntaxEntry gSyntax[CK_TABLE_SIZE];
CKAdjustEntry gAdjust[CK_TABLE_SIZE];
int32_t gByCharCount = 0;
int32_t gSyntaxCount = 0;
int32_t gAdjustCount = 0;
KeptPattern gByCharKept[CK_TABLE_SIZE];
KeptPattern gSyntaxKept[CK_TABLE_SIZE];

} // namespace

static void DropPattern(KeptPattern *kept) {
  if (kept->state == 1) regfree(&kept->buffer);
  kept->state = 0;
  kept->pointer = nullptr;
}

static void DropAllPatterns() {
  for (int32_t i = 0; i < CK_TABLE_SIZE; ++i) {
    DropPattern(&gByCharKept[i]);
    DropPattern(&gSyntaxKept[i]);
  }
}

// The kept patterns go with the module: a host that loads and unloads it
// again and again must not gather them.
__attribute__((destructor)) static void DropPatternsAtUnload() { DropAllPatterns(); }

static ErrorCode DateSyntaxEntry(const char *text, int32_t length, intptr_t) { return CKDateSyntax(text, length); }

template <class F> static const void *ProcPointer(F proc) { return reinterpret_cast<const void *>(proc); }
// The procedure an entry's pointer stands for.
template <class F> static F ProcOf(const void *pointer) { return reinterpret_cast<F>(const_cast<void *>(pointer)); }

// One open group of the scan in CKPatternBounds: the items of its finished
// alternatives, of the alternative being read, and of that alternative's
// last item (which a repetition operator applies to; 0 when there is none);
// whether a finished alternative can match the empty text, how many items of
// the current one cannot, and whether the last item can.
struct BoundsFrame {
  int64_t done;
  int64_t branch;
  int64_t last;
  bool doneEmpty;
  int32_t branchSolid;
  bool lastEmpty;
};

// How a repetition operator repeats its item: the copies the engine makes,
// whether it loops (no upper bound) and whether it lets the item match the
// empty text (a lower bound of 0).
struct Repetition {
  int64_t copies;
  bool loops;
  bool optional;
};

// One token inside an interval, read as the engine reads it: "\}" closes
// the interval; a back-reference ("\1" to "\9") is no digit; any other
// escaped character stands for itself (so "\0" is a digit and "\," a
// comma).
enum IntervalToken { kIntervalEnd, kIntervalClose, kIntervalBad, kIntervalChar };
static IntervalToken NextIntervalToken(const char *pattern, int32_t length, int32_t *at, char *c) {
  if (*at >= length) return kIntervalEnd;
  if (pattern[*at] != '\\') {
    *c = pattern[(*at)++];
    return kIntervalChar;
  }
  if (*at + 1 >= length) return kIntervalEnd;
  *c = pattern[*at + 1];
  *at += 2;
  if (*c == '}') return kIntervalClose;
  return *c >= '1' && *c <= '9' ? kIntervalBad : kIntervalChar;
}

// Reads a number of an interval up to the "\}" or "," that ends it (*ended
// tells which). The number, capped so that it cannot overflow; -1 when no
// digit stands there; -2 for anything else, or an interval left open.
static int64_t IntervalNumber(const char *pattern, int32_t length, int32_t *at, IntervalToken *ended, char *c) {
  int64_t number = -1;
  for (;;) {
    *ended = NextIntervalToken(pattern, length, at, c);
    if (*ended == kIntervalEnd) return -2;
    if (*ended == kIntervalClose || (*ended == kIntervalChar && *c == ',')) return number;
    if (*ended != kIntervalChar || *c < '0' || *c > '9' || number == -2)
      number = -2;
    else
      number = number < 0 ? *c - '0' : std::min<int64_t>(number * 10 + (*c - '0'), CK_PATTERN_UNFOLD_MAX + 1);
  }
}

// The repetition of an interval "\{" ... "\}" starting at pattern[*at]
// (just past the "\{"), read as the engine reads it: n copies for {m,n} and
// {,n}, m for {m}, m + 1 for {m,} and 1 for {,} (both loops), at least 1.
// *at moves past the "\}". Copies 0 when the engine refuses the interval
// (the scan then reads it as plain items).
static Repetition IntervalOf(const char *pattern, int32_t length, int32_t *at) {
  const Repetition refused{0, false, false};
  int32_t i = *at;
  IntervalToken ended;
  char c = 0;
  int64_t low = IntervalNumber(pattern, length, &i, &ended, &c);
  const bool comma = ended == kIntervalChar && c == ',';
  if (low == -1) {
    if (!comma) return refused; // "{}"
    low = 0;
  }
  if (low == -2) return refused;
  int64_t high = low;
  if (comma) {
    high = IntervalNumber(pattern, length, &i, &ended, &c);
    if (high == -2 || ended != kIntervalClose) return refused;
  }
  if (high != -1 && low > high) return refused;
  *at = i;
  const bool loops = high == -1;
  Repetition r{loops ? low + 1 : high, loops, low == 0};
  if (r.copies < 1) r.copies = 1;
  return r;
}

// Moves *at past a bracket expression that opens at pattern[*at] ("[" seen):
// a leading "^", a "]" right after the opening as a member, classes
// "[:...:]", "[=...=]" and "[. ... .]" as single members, up to the closing
// "]" (or the end of an unclosed one, which the engine refuses).
static void SkipBracket(const char *pattern, int32_t length, int32_t *at) {
  int32_t i = *at + 1;
  if (i < length && pattern[i] == '^') ++i;
  if (i < length && pattern[i] == ']') ++i;
  while (i < length && pattern[i] != ']') {
    if (pattern[i] == '[' && i + 1 < length &&
        (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.')) {
      const char kind = pattern[i + 1];
      i += 2;
      while (i + 1 < length && !(pattern[i] == kind && pattern[i + 1] == ']'))
        ++i;
      i += 2;
      continue;
    }
    ++i;
  }
  *at = i < length ? i + 1 : length;
}

ErrorCode CKPatternBounds(const char *pattern) {
  if (pattern == nullptr) return NV3_ERR_GEN_BAD_PATTERN;
  const size_t size = strnlen(pattern, CK_PATTERN_MAX + 1);
  if (size > size_t(CK_PATTERN_MAX)) return NV3_ERR_GEN_BAD_PATTERN;
  const auto length = static_cast<int32_t>(size);
  // A group opens with two bytes: the pattern's length bounds the nesting.
  BoundsFrame frames[CK_PATTERN_MAX / 2 + 2];
  int32_t depth = 0;
  const BoundsFrame fresh{0, 0, 0, false, 0, false};
  frames[0] = fresh;
  const auto item = [&](int64_t weight, bool empty) {
    BoundsFrame &f = frames[depth];
    f.branch += weight;
    f.last = weight;
    f.lastEmpty = empty;
    if (!empty) ++f.branchSolid;
  };
  const auto repeat = [&](const Repetition &r) {
    BoundsFrame &f = frames[depth];
    if (f.last == 0) return item(1, false); // nothing to repeat: a plain character
    int64_t weight = f.last;
    // A loop over an item that can match the empty text makes the engine
    // work out empty paths between all of its copies: count it squared.
    if (r.loops && f.lastEmpty) weight *= weight;
    f.branch -= f.last;
    f.last = weight * r.copies + 1;
    f.branch += f.last;
    if (r.optional && !f.lastEmpty) --f.branchSolid;
    f.lastEmpty = f.lastEmpty || r.optional;
  };
  int32_t at = 0;
  while (at < length) {
    const char c = pattern[at];
    if (c == '[') {
      SkipBracket(pattern, length, &at);
      item(1, false);
    } else if (c == '*' || c == '?' || c == '+') {
      ++at;
      repeat(Repetition{c == '+' ? 2 : 1, c != '?', c != '+'});
    } else if (c != '\\' || at + 1 >= length) {
      ++at;
      item(1, c == '^' || c == '$'); // anchors match no character
    } else {
      const char next = pattern[at + 1];
      at += 2;
      if (next >= '1' && next <= '9') return NV3_ERR_GEN_BAD_PATTERN; // a back-reference
      if (next == '(') {
        frames[++depth] = fresh;
      } else if (next == ')' && depth > 0) {
        const BoundsFrame &f = frames[depth--];
        item(f.done + f.branch + 1, f.doneEmpty || f.branchSolid == 0);
      } else if (next == '|') {
        BoundsFrame &f = frames[depth];
        f.doneEmpty = f.doneEmpty || f.branchSolid == 0;
        f.done += f.branch + 1;
        f.branch = f.last = 0;
        f.branchSolid = 0;
        f.lastEmpty = false;
      } else if (next == '{') {
        const Repetition r = IntervalOf(pattern, length, &at);
        if (r.copies > CK_PATTERN_UNFOLD_MAX) return NV3_ERR_GEN_BAD_PATTERN;
        if (r.copies == 0)
          item(1, false);
        else
          repeat(r);
      } else {
        item(1, next == '<' || next == '>' || next == 'b' || next == 'B' || next == '`' || next == '\'');
      }
    }
    // Every count stays at most the bound (squared, times a copy count that
    // is at most the bound too) before it is checked: no overflow.
    if (frames[depth].done + frames[depth].branch > CK_PATTERN_UNFOLD_MAX) return NV3_ERR_GEN_BAD_PATTERN;
  }
  // Groups left open are refused by the engine; what they hold counts all
  // the same.
  int64_t total = 0;
  for (int32_t d = 0; d <= depth; ++d)
    total += frames[d].done + frames[d].branch;
  return total > CK_PATTERN_UNFOLD_MAX ? NV3_ERR_GEN_BAD_PATTERN : NV3_OK;
}

// The compiled form of `pattern` kept in *kept: compiled (within the bounds)
// and kept when the entry's pattern is not the one kept. 1 with the buffer
// ready; General 5 when the pattern is out of bounds or does not compile.
static ErrorCode KeptCompiled(KeptPattern *kept, const char *pattern) {
  if (pattern == nullptr) return NV3_ERR_GEN_BAD_PATTERN;
  if (kept->state != 0 && kept->pointer == pattern && std::strncmp(kept->text, pattern, CK_PATTERN_MAX + 1) == 0)
    return kept->state;
  DropPattern(kept);
  kept->pointer = pattern;
  // A text past the bound is kept cut: it never equals the pattern again,
  // which is refused on every check by the bounds, never compiled.
  std::strncpy(kept->text, pattern, CK_PATTERN_MAX);
  kept->text[CK_PATTERN_MAX] = '\0';
  kept->state = NV3_ERR_GEN_BAD_PATTERN;
  if (CKPatternBounds(pattern) != NV3_OK) return kept->state;
  std::memset(&kept->buffer, 0, sizeof kept->buffer);
  re_set_syntax(kSyntaxBits);
  const char *refused = re_compile_pattern(pattern, std::strlen(pattern), &kept->buffer);
  if (refused != nullptr) {
    regfree(&kept->buffer);
    return kept->state;
  }
  kept->state = 1;
  return kept->state;
}

// Runs the kept compiled `pattern` over text[0..length-1]: a search over the
// whole range when `search`, else a match from the start. The match length
// (-1 when it does not match), or General 5 when the pattern is out of
// bounds or does not compile.
static int32_t RunPattern(KeptPattern *kept, const char *pattern, const char *text, int32_t length, bool search) {
  const ErrorCode ready = KeptCompiled(kept, pattern);
  if (ready != 1) return ready;
  const regoff_t found = search ? re_search(&kept->buffer, text, length, 0, length, nullptr)
                                : re_match(&kept->buffer, text, length, 0, nullptr);
  if (search) return found >= 0 ? 1 : -1;
  return found >= 0 ? static_cast<int32_t>(found) : -1;
}

ErrorCode CKInit() {
  DropAllPatterns();
  gByCharCount = gSyntaxCount = gAdjustCount = CK_TABLE_SIZE;
  for (int32_t i = 0; i < CK_TABLE_SIZE; ++i) {
    gByChar[i] = CKByCharEntry{CK_EMPTY, nullptr};
    gSyntax[i] = CKSyntaxEntry{CK_EMPTY, 0, nullptr};
    gAdjust[i] = CKAdjustEntry{0, nullptr};
  }
  gByChar[0] = CKByCharEntry{CK_IS_PROC, ProcPointer(&CKDigitOrMinus)};
  gByChar[1] = CKByCharEntry{CK_IS_REGEX, "[0-9]"};
  gByChar[2] = CKByCharEntry{CK_IS_REGEX, "[-0-9,]"};
  gByChar[3] = CKByCharEntry{CK_IS_REGEX, "[0-9,]"};
  gByChar[4] = CKByCharEntry{CK_IS_REGEX, "[ -~]"};
  gSyntax[0] = CKSyntaxEntry{CK_IS_REGEX, -1, "-?[0-9]*"};
  gSyntax[1] = CKSyntaxEntry{CK_IS_REGEX, -2, "[0-9]*"};
  gSyntax[2] = CKSyntaxEntry{CK_IS_REGEX, -3, "-?[0-9]*,?[0-9]*"};
  gSyntax[3] = CKSyntaxEntry{CK_IS_REGEX, -4, "[0-9]*,?[0-9]*"};
  gSyntax[4] = CKSyntaxEntry{CK_IS_PROC, -5, ProcPointer(&DateSyntaxEntry)};
  return NV3_OK;
}

ErrorCode CKSetByCharCheck(int32_t n, uint16_t kind, const void *pointer, CKByCharEntry *previous) {
  if (n < 1 || n > gByCharCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (previous != nullptr) *previous = gByChar[n - 1];
  gByChar[n - 1] = CKByCharEntry{kind, pointer};
  DropPattern(&gByCharKept[n - 1]);
  return NV3_OK;
}

ErrorCode CKSetSyntaxCheck(int32_t n, int16_t error, uint16_t kind, const void *pointer, CKSyntaxEntry *previous) {
  if (n < 1 || n > gSyntaxCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (previous != nullptr) *previous = gSyntax[n - 1];
  gSyntax[n - 1] = CKSyntaxEntry{kind, error, pointer};
  DropPattern(&gSyntaxKept[n - 1]);
  return NV3_OK;
}

ErrorCode CKSetAdjustProc(int32_t n, CKCharProc proc, CKAdjustEntry *previous) {
  if (n < 1 || n > gAdjustCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (previous != nullptr) *previous = gAdjust[n - 1];
  gAdjust[n - 1] = CKAdjustEntry{static_cast<uint16_t>(n), proc};
  return NV3_OK;
}

int32_t CKFieldByChar(int32_t n, intptr_t a, intptr_t b, int32_t c) {
  const int32_t character = c & 255;
  if (n < 1 || n > gByCharCount) return character;
  const CKByCharEntry &entry = gByChar[n - 1];
  switch (entry.kind) {
  case CK_IS_PROC:
    if (entry.pointer == nullptr) ERRRealityCheck("CKFieldByChar, CK_IS_PROC");
    return ProcOf<CKCharProc>(entry.pointer)(a, b, c);
  case CK_IS_SET: {
    const char *set = static_cast<const char *>(entry.pointer);
    if (set == nullptr || std::memchr(set, character, std::strlen(set)) == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
    return character;
  }
  case CK_IS_REGEX: {
    const char one = static_cast<char>(character);
    const int32_t found = RunPattern(&gByCharKept[n - 1], static_cast<const char *>(entry.pointer), &one, 1, true);
    if (found == NV3_ERR_GEN_BAD_PATTERN) return found;
    return found >= 0 ? character : NV3_ERR_GEN_BAD_ARGUMENT;
  }
  default: return character;
  }
}

ErrorCode CKFieldSyntax(int32_t n, const char *text, int32_t length, intptr_t x) {
  if (n < 1 || n > gSyntaxCount) return NV3_OK;
  const CKSyntaxEntry &entry = gSyntax[n - 1];
  ErrorCode result = NV3_OK;
  switch (entry.kind) {
  case CK_IS_PROC:
    if (entry.pointer == nullptr) ERRRealityCheck("CKFieldSyntax, CK_IS_PROC");
    result = ProcOf<CKSyntaxProc>(entry.pointer)(text, length, x);
    break;
  case CK_IS_REGEX:
    if ((text == nullptr && length != 0) || length < 0) {
      result = NV3_ERR_GEN_BAD_ARGUMENT;
    } else {
      const int32_t matched = RunPattern(&gSyntaxKept[n - 1], static_cast<const char *>(entry.pointer),
                                         text != nullptr ? text : "", length, false);
      result = matched == NV3_ERR_GEN_BAD_PATTERN ? matched : matched == length ? NV3_OK : NV3_ERR_GEN_BAD_ARGUMENT;
    }
    break;
  default: return NV3_OK;
  }
  if (result != 0 && entry.error != 0) return entry.error;
  return result;
}

int32_t CKFieldAdjust(int32_t n, intptr_t a, intptr_t b, int32_t c) {
  if (n < 1 || n > gAdjustCount) return c;
  const CKAdjustEntry &entry = gAdjust[n - 1];
  if (entry.inUse == 0) return c;
  if (entry.proc == nullptr) ERRRealityCheck("CKFieldAdjust");
  return entry.proc(a, b, c);
}

int32_t CKDigitOrMinus(intptr_t, intptr_t, int32_t c) {
  const int32_t character = c & 255;
  if ((character >= '0' && character <= '9') || character == '-') return character;
  return NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode CKDateSyntax(const char *text, int32_t length) {
  DTDateTimeRegister *reg = DTRegister();
  if (length == 0) {
    reg->year = reg->month = reg->day = 0;
    return NV3_OK;
  }
  // Digits only: a sign has no place in a date.
  if (length < 6 || length > 8 || CKDigits(text, length, 1) != NV3_OK) return NV3_ERR_CK_BAD_DATE;
  if (DTTextToDate(text, length, 1, nullptr) != NV3_OK) return NV3_ERR_CK_BAD_DATE;
  // The register holds the year in any of its forms; 1900 is stored as the
  // year 0, which means no year.
  const int32_t year = reg->year >= 1900 ? reg->year - 1900 : reg->year;
  if (year == 0 || reg->month == 0 || reg->day == 0 || reg->month > 12) return NV3_ERR_CK_BAD_DATE;
  if (reg->day > DTDaysInMonth(reg->month, reg->year)) return NV3_ERR_CK_BAD_DATE;
  return NV3_OK;
}

ErrorCode CKDigits(const char *text, int32_t length, int32_t flag) {
  if (length < 0 || (text == nullptr && length > 0)) return NV3_ERR_CK_NOT_DIGIT;
  const bool signAllowed = flag == 0 || flag >= 6;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] >= '0' && text[i] <= '9') continue;
    if (i == 0 && signAllowed && text[i] == '-') continue;
    return NV3_ERR_CK_NOT_DIGIT;
  }
  return NV3_OK;
}

ErrorCode CKExpressionCheck(void *context, int32_t err, const uint8_t *program, int32_t length, EXPCallback callback) {
  ValueCell cell{};
  int32_t value = EXPEval(program, length, &cell, callback, context);
  if (value == NV3_OK) {
    uint8_t number[8];
    if (cell.type == EXP_INTEGER)
      std::memcpy(number, cell.value, sizeof number);
    else if (cell.type == EXP_DECIMAL)
      DECToBinary(8, cell.value, 8, number);
    else
      BNFromLong(8, cell.length, number);
    value = BNToLong(8, number);
  }
  return err != 0 && value != 0 ? err : value;
}

int32_t CKNoProc(intptr_t, intptr_t, int32_t) { return 0; }
