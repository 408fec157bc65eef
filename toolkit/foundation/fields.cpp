#include "toolkit/foundation/fields.h"

#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/format.h"

namespace {

// Layouts come from outside: deeper nesting than any real layout needs is
// refused, which also bounds every recursion over a checked layout.
constexpr int32_t kMaxGroupDepth = 16;

constexpr int32_t kIndexVarFirst = 'A';
constexpr int32_t kIndexVarCount = 8;

struct IndexVars {
  int32_t values[kIndexVarCount];
  IndexVars() {
    for (int32_t &v : values)
      v = 1;
  }
};
IndexVars gIndexVars;
FLDDateCheckProc gDateCheck = FLDNoDateCheck;
uintptr_t gUserWords[2];

// Descriptors may sit at any address inside a resource: read them by copy.
FieldDescriptor Load(const FieldDescriptor *d) {
  FieldDescriptor f;
  std::memcpy(&f, d, sizeof f);
  return f;
}

bool IsGroup(const FieldDescriptor &f) { return (f.type & FLD_GROUP) != 0; }
int32_t Members(const FieldDescriptor &f) { return f.type & FLD_TYPE_MASK; }
// The elements a field occupies: a count of 0 still places one.
uint32_t Places(const FieldDescriptor &f) { return f.count > 1 ? f.count : 1; }

// Checks `span` descriptors whose elements lie `extra` bytes further on in
// the record for each enclosing group element beyond the first.
ErrorCode CheckSpan(const FieldDescriptor *d, int32_t span, uint64_t extra, uint32_t recordLength, int32_t depth) {
  for (int32_t i = 0; i < span;) {
    const FieldDescriptor f = Load(d + i);
    if (f.offset + static_cast<uint64_t>(f.length) * Places(f) + extra > recordLength) return NV3_ERR_GEN_BAD_SIZE;
    if (!IsGroup(f)) {
      ++i;
      continue;
    }
    const int32_t members = Members(f);
    if (members > span - i - 1 || depth >= kMaxGroupDepth) return NV3_ERR_GEN_BAD_SIZE;
    const ErrorCode err = CheckSpan(d + i + 1, members, extra + static_cast<uint64_t>(f.length) * (Places(f) - 1),
                                    recordLength, depth + 1);
    if (err < 0) return err;
    i += 1 + members;
  }
  return NV3_OK;
}

// A table whose record routines may touch: checked, with a record.
ErrorCode CheckRecordTable(const FieldTable *table) {
  if (table == nullptr || table->base == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FLDCheckTable(table);
}

bool IsIndexVar(uint32_t word) { return (word & 0xFF000000u) == FLD_INDEX_VAR; }
bool IsIndexWord(uint32_t word) { return word < FLD_INDEX_LIMIT || IsIndexVar(word); }

// The 1-based index an index word stands for.
int64_t IndexValue(uint32_t word) {
  if (!IsIndexVar(word)) return word;
  const uint32_t nn = word - FLD_INDEX_VAR;
  return nn >= 1 && nn <= kIndexVarCount ? gIndexVars.values[nn - 1] : 1;
}

// The position of the first descriptor with `tag`, 0 when none has it.
int32_t FindTag(int32_t count, uint32_t tag, const FieldDescriptor *d) {
  for (int32_t i = 0; i < count; ++i) {
    if (Load(d + i).tag == tag) return i + 1;
  }
  return 0;
}

FieldRef ElementRef(const FieldDescriptor &f, const uint8_t *base, uint32_t element) {
  return FieldRef{reinterpret_cast<uintptr_t>(base) + f.offset + static_cast<uintptr_t>(element) * f.length, f.length,
                  f.type, 0};
}

// Clears the entry at d; returns the descriptors it took.
int32_t ClearEntry(uint8_t *base, const FieldDescriptor *d, int32_t depth) {
  const FieldDescriptor f = Load(d);
  if (!IsGroup(f)) {
    std::memset(base + f.offset, (f.type & 1) != 0 ? 0 : ' ', static_cast<size_t>(f.length) * f.count);
    return 1;
  }
  const int32_t members = Members(f);
  if (depth < kMaxGroupDepth) {
    for (int32_t i = 0; i < members;)
      i += ClearEntry(base, d + 1 + i, depth + 1);
  }
  for (uint32_t k = 1; k < f.count; ++k)
    std::memcpy(base + f.offset + static_cast<size_t>(k) * f.length, base + f.offset, f.length);
  return 1 + members;
}

int32_t WalkSpan(uint8_t *base, const FieldDescriptor *d, int32_t span, FieldVisit *visit, FLDWalkProc callback,
                 void *arg) {
  for (int32_t i = 0; i < span;) {
    const FieldDescriptor f = Load(d + i);
    const uintptr_t element = visit->element, address = visit->address;
    const FieldDescriptor *descriptor = visit->descriptor;
    int32_t result = 0;
    if (!IsGroup(f)) {
      for (uint32_t e = 1; e <= f.count && result == 0; ++e) {
        visit->element = e;
        visit->address = reinterpret_cast<uintptr_t>(base) + f.offset + static_cast<uintptr_t>(e - 1) * f.length;
        visit->descriptor = d + i;
        result = callback(visit, arg);
      }
    } else {
      FieldVisit child;
      for (uint32_t e = 1; e <= f.count && result == 0; ++e) {
        visit->element = e;
        visit->address = reinterpret_cast<uintptr_t>(base) + f.offset + static_cast<uintptr_t>(e - 1) * f.length;
        visit->descriptor = d + i;
        child = FieldVisit{visit, nullptr, 0, visit->user, 0, nullptr};
        visit->child = &child;
        result = WalkSpan(base + static_cast<size_t>(e - 1) * f.length, d + i + 1, Members(f), &child, callback, arg);
      }
      visit->child = nullptr;
    }
    visit->element = element;
    visit->address = address;
    visit->descriptor = descriptor;
    if (result != 0) return result;
    i += IsGroup(f) ? 1 + Members(f) : 1;
  }
  return 0;
}

} // namespace

ErrorCode FLDCheckTable(const FieldTable *table) {
  if (table == nullptr || (table->count > 0 && table->descriptors == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return CheckSpan(table->descriptors, table->count, 0, table->recordLength, 0);
}

ErrorCode FLDLookup(int32_t count, uint32_t key, const FieldDescriptor *descriptors, FieldDescriptor *out) {
  if (count > 0 && descriptors == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t position = 0;
  if (key >= FLD_INDEX_LIMIT) {
    position = FindTag(count, key, descriptors);
  } else if (key >= 1 && static_cast<int64_t>(key) <= count) {
    position = static_cast<int32_t>(key);
  }
  if (position == 0) return NV3_ERR_GEN_NO_FIELD;
  if (out != nullptr) *out = Load(descriptors + position - 1);
  return position;
}

ErrorCode FLDFindField(const FieldTable *table, uint32_t key, FieldDescriptor *out) {
  const ErrorCode err = FLDCheckTable(table);
  if (err < 0) return err;
  return FLDLookup(table->count, key, table->descriptors, out);
}

ErrorCode FLDResolveWords(int32_t count, uint32_t word, const FieldDescriptor *descriptors, FieldDescriptor *out,
                          int32_t remaining, const uint32_t *rest) {
  if (remaining < 0 || (remaining > 0 && rest == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  FieldDescriptor field;
  const ErrorCode position = FLDLookup(count, word, descriptors, &field);
  if (position < 0) return position;
  // A repeated field takes the next word as its index whatever it is (a tag
  // is then out of range); a field that does not repeat takes an index word
  // too, so that the paths a listing gives ("GRUP[1].MEMB") name what they say.
  uint32_t index = 0;
  if (remaining > 0 && (field.count > 1 || IsIndexWord(rest[0]))) {
    const int64_t value = IndexValue(rest[0]);
    if (value < 1 || value > Places(field)) return NV3_ERR_GEN_BAD_INDEX;
    index = static_cast<uint32_t>(value - 1);
    --remaining;
    ++rest;
  }
  FieldDescriptor result = field;
  ErrorCode resultPosition = position;
  if (remaining > 0) {
    if (!IsGroup(field)) return NV3_ERR_GEN_NO_FIELD;
    const int32_t members = Members(field);
    if (members > count - position) return NV3_ERR_GEN_BAD_SIZE;
    const ErrorCode member =
        FLDResolveWords(members, rest[0], descriptors + position, &result, remaining - 1, rest + 1);
    if (member < 0) return member;
    resultPosition = position + member;
  }
  const uint64_t offset = result.offset + static_cast<uint64_t>(index) * field.length;
  if (offset > 0xFFFF) return NV3_ERR_GEN_BAD_SIZE;
  result.offset = static_cast<uint16_t>(offset);
  if (out != nullptr) *out = result;
  return resultPosition;
}

ErrorCode FLDResolvePath(const FieldTable *table, const FieldPath *path, FieldDescriptor *out) {
  if (path == nullptr || path->count > FLD_PATH_WORDS) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode err = FLDCheckTable(table);
  if (err < 0) return err;
  if (path->count < 1) return NV3_ERR_GEN_NO_FIELD;
  return FLDResolveWords(table->count, path->words[0], table->descriptors, out, path->count - 1, path->words + 1);
}

void FLDMakeRef(FieldRef *ref, const FieldDescriptor *descriptor, const void *base, uint16_t flags) {
  if (ref == nullptr || descriptor == nullptr) return;
  *ref = ElementRef(Load(descriptor), static_cast<const uint8_t *>(base), 0);
  ref->flags = flags;
}

ErrorCode FLDRefByTag(FieldRef *ref, const FieldTable *table, uint32_t key, uint16_t flags) {
  if (ref == nullptr || CheckRecordTable(table) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  FieldDescriptor field;
  if (FLDLookup(table->count, key, table->descriptors, &field) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  FLDMakeRef(ref, &field, table->base, flags);
  return NV3_OK;
}

ErrorCode FLDRefByPath(FieldRef *ref, const FieldTable *table, const FieldPath *path, uint16_t flags) {
  if (ref == nullptr || table == nullptr || table->base == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FieldDescriptor field;
  if (FLDResolvePath(table, path, &field) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  FLDMakeRef(ref, &field, table->base, flags);
  return NV3_OK;
}

void FLDClearFields(int32_t n, uint8_t *base, const FieldDescriptor *descriptors) {
  if (base == nullptr || descriptors == nullptr) return;
  for (int32_t entry = 0, i = 0; entry < n; ++entry)
    i += ClearEntry(base, descriptors + i, 0);
}

ErrorCode FLDClearRecord(const FieldTable *table) {
  const ErrorCode err = CheckRecordTable(table);
  if (err < 0) return err;
  for (int32_t i = 0; i < table->count;)
    i += ClearEntry(table->base, table->descriptors + i, 0);
  return NV3_OK;
}

ErrorCode FLDLoadRecord(const void *src, const FieldTable *table) {
  if (src == nullptr || table == nullptr || table->base == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memmove(table->base, src, table->recordLength);
  return table->recordLength;
}

uint8_t *FLDGetRecordBase(const FieldTable *table) { return table != nullptr ? table->base : nullptr; }

void FLDSetRecordBase(FieldTable *table, uint8_t *base) {
  if (table != nullptr) table->base = base;
}

ErrorCode FLDCopyByTag(const FieldTable *src, const FieldTable *dst) {
  ErrorCode err = CheckRecordTable(src);
  if (err == NV3_OK) err = CheckRecordTable(dst);
  if (err < 0) return err;
  for (int32_t i = 0; i < src->count; ++i) {
    const FieldDescriptor s = Load(src->descriptors + i);
    const int32_t position = FindTag(dst->count, s.tag, dst->descriptors);
    if (position == 0) continue;
    const FieldDescriptor d = Load(dst->descriptors + position - 1);
    const bool binary = !IsGroup(s) && !IsGroup(d) && (s.type & 1) != 0 && (d.type & 1) != 0;
    if (s.count != d.count && binary &&
        static_cast<uint32_t>(s.length) * s.count == static_cast<uint32_t>(d.length) * d.count) {
      std::memmove(dst->base + d.offset, src->base + s.offset, static_cast<size_t>(s.length) * s.count);
      continue;
    }
    const uint32_t elements = s.count < d.count ? s.count : d.count;
    for (uint32_t e = 0; e < elements; ++e) {
      const FieldRef from = ElementRef(s, src->base, e);
      const FieldRef to = ElementRef(d, dst->base, e);
      FLDConvert(&from, &to); // a field that does not convert is left as it was
    }
  }
  return NV3_OK;
}

ErrorCode FLDWalkFields(const FieldTable *table, int32_t unused, FLDWalkProc callback, void *arg) {
  (void)unused;
  if (callback == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode err = CheckRecordTable(table);
  if (err < 0) return err;
  FieldVisit visit{nullptr, nullptr, 0, 0, 0, nullptr};
  return WalkSpan(table->base, table->descriptors, table->count, &visit, callback, arg);
}

int32_t FLDSetIndexVar(int32_t id, int32_t value) {
  if (id < kIndexVarFirst || id >= kIndexVarFirst + kIndexVarCount) return -1;
  const int32_t old = gIndexVars.values[id - kIndexVarFirst];
  gIndexVars.values[id - kIndexVarFirst] = value;
  return old;
}

int32_t FLDGetIndexVar(int32_t id) {
  if (id < kIndexVarFirst || id >= kIndexVarFirst + kIndexVarCount) return -1;
  return gIndexVars.values[id - kIndexVarFirst];
}

int32_t FLDNoDateCheck(int32_t, const char *, int32_t, int32_t) { return 0; }

FLDDateCheckProc FLDSetDateCheckHook(FLDDateCheckProc hook) {
  gDateCheck = hook != nullptr ? hook : FLDNoDateCheck;
  return gDateCheck;
}

FLDDateCheckProc FLDGetDateCheckHook() { return gDateCheck; }

uintptr_t FLDUserWord(int32_t selector, uintptr_t value) {
  if (selector >= 0) {
    gUserWords[selector == 1 ? 1 : 0] = value;
    return value;
  }
  return gUserWords[selector == -1 ? 1 : 0];
}

uint8_t FLDXorBytes(const void *bytes, int32_t n) {
  uint8_t x = 0;
  if (bytes == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i)
    x ^= static_cast<const uint8_t *>(bytes)[i];
  return x;
}

// --- Value conversion ---

namespace {

// Text made here is built in a work area of this size, less a margin.
constexpr int32_t kWorkSize = 512;
constexpr int32_t kWorkUsable = 496;

bool KnownType(uint16_t type) {
  switch (type) {
  case FLD_TEXT:
  case FLD_INTEGER:
  case FLD_DATE:
  case FLD_TIME:
  case FLD_RAW:
  case FLD_BINARY:
  case FLD_DECIMAL: return true;
  default: return false;
  }
}

bool BadRef(const FieldRef &ref) { return ref.length > INT32_MAX || (ref.length > 0 && ref.address == 0); }

// One side of a conversion, as the format routines take it.
struct Side {
  uint8_t *bytes;
  int32_t length;
  char *text() const { return reinterpret_cast<char *>(bytes); }
};
Side SideOf(const FieldRef &ref) {
  return Side{reinterpret_cast<uint8_t *>(ref.address), static_cast<int32_t>(ref.length)};
}

// The text without its leading and trailing blanks.
struct Trimmed {
  const char *text;
  int32_t length;
};
Trimmed Trim(const Side &s) {
  const int32_t lead = FMTLeadingBlanks(s.text(), s.length);
  const int32_t end = FMTTrimmedLength(s.text(), s.length);
  return Trimmed{s.text() + lead, end > lead ? end - lead : 0};
}

// Text made by a conversion into a text field: padded copy; returns `length`.
ErrorCode PutText(const char *text, int32_t length, const Side &dst) {
  FMTCopyPadded(text, length, dst.text(), dst.length, 0);
  return length;
}

ErrorCode PutBlanks(const Side &dst) {
  std::memset(dst.bytes, ' ', static_cast<size_t>(dst.length));
  return 0;
}

bool IsDateSeparator(char c) {
  int32_t sepd = '/';
  FMTGetSetting(FMT_SEL_SEPD, &sepd);
  return c == '/' || c == '-' || c == static_cast<char>(sepd);
}

// DDMMYY, DDMMYYYY, DD/MM/YY or DD/MM/YYYY (separators '/', '-' or the
// date separator of the settings) to a day number; blank text is no date.
ErrorCode TextToDate(const Side &src, const Side &dst) {
  const Trimmed t = Trim(src);
  DayNumber day = DT_NO_DATE;
  if (t.length > 0) {
    char digits[8];
    int32_t n = 0;
    const bool separated = (t.length == 8 || t.length == 10) && t.text[2] == t.text[5] && IsDateSeparator(t.text[2]);
    if (t.length == 6 || (t.length == 8 && !separated)) {
      n = t.length;
      std::memcpy(digits, t.text, static_cast<size_t>(n));
    } else if (separated) {
      n = t.length - 2;
      std::memcpy(digits, t.text, 2);
      std::memcpy(digits + 2, t.text + 3, 2);
      std::memcpy(digits + 4, t.text + 6, static_cast<size_t>(n - 4));
    } else {
      return NV3_ERR_GEN_BAD_ARGUMENT;
    }
    // The day number comes from the digits themselves: the window only ever
    // applies to a two-digit year, never to a four-digit one.
    if (DTTextToDate(digits, n, 1, &day) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  // A day number is unsigned: a wider field gets zeros above it.
  FMTCopyUnsigned(&day, sizeof day, dst.bytes, dst.length);
  return sizeof day;
}

ErrorCode TextToTime(const Side &src, const Side &dst) {
  const Trimmed t = Trim(src);
  TimeOfDay ms = DT_NO_TIME;
  if (t.length > 0) {
    const ErrorCode err = FMTTextToTime(t.text, t.length, &ms);
    if (err < 0) return err;
  }
  FMTCopyUnsigned(&ms, sizeof ms, dst.bytes, dst.length);
  return sizeof ms;
}

ErrorCode DateToText(const Side &src, const Side &dst) {
  DayNumber day = 0;
  FMTCopyUnsigned(src.bytes, src.length, &day, sizeof day);
  if (day == DT_NO_DATE) return PutBlanks(dst);
  char work[kWorkSize];
  const ErrorCode n = DTDateToText(day, work, kWorkUsable, dst.length >= 8 ? DT_TEXT_SEPARATORS : 0);
  return PutText(work, n, dst);
}

ErrorCode TimeToText(const Side &src, const Side &dst) {
  TimeOfDay ms = 0;
  FMTCopyUnsigned(src.bytes, src.length, &ms, sizeof ms);
  if (ms == DT_NO_TIME) return PutBlanks(dst);
  char work[kWorkSize];
  const ErrorCode n = DTTimeToText(ms, work, kWorkUsable, DT_TEXT_SECONDS | (dst.length >= 8 ? DT_TEXT_SEPARATORS : 0));
  return PutText(work, n, dst);
}

ErrorCode CopySigned(const Side &src, const Side &dst) {
  FMTCopySigned(src.bytes, src.length, dst.bytes, dst.length);
  return src.length;
}

ErrorCode CopyUnsigned(const Side &src, const Side &dst) {
  FMTCopyUnsigned(src.bytes, src.length, dst.bytes, dst.length);
  return src.length;
}

// Digit text: an optional '-', then digits only. Check 2 for any other
// character; else the number of significant digits (leading zeros skipped).
constexpr ErrorCode kNotADigit = ERRMakeCode(ERR_PKG_CHECK, 2);
constexpr ErrorCode kTooLong = ERRMakeCode(ERR_PKG_CHECK, 6);

ErrorCode SignificantDigits(const Trimmed &t) {
  int32_t i = t.length > 0 && t.text[0] == '-' ? 1 : 0;
  int32_t significant = 0;
  for (; i < t.length; ++i) {
    if (t.text[i] < '0' || t.text[i] > '9') return kNotADigit;
    if (significant > 0 || t.text[i] != '0') ++significant;
  }
  return significant;
}

// The most digits a signed integer of n bytes has: those of 2^(8n - 1).
int32_t MaxDigits(int32_t n) { return static_cast<int32_t>((8.0 * n - 1) * 0.30102999566398119521) + 1; }

ErrorCode TextToInteger(const Side &src, const Side &dst) {
  const int32_t n = dst.length;
  if (n < 1 || n > FLD_NUMBER_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Trimmed t = Trim(src);
  const ErrorCode digits = SignificantDigits(t);
  if (digits < 0) return digits;
  if (digits > MaxDigits(n)) return kTooLong;
  // One byte wider than the field holds every text of MaxDigits digits, so
  // the value is whole before it is measured against the field.
  uint8_t work[FLD_NUMBER_WIDTH + 1];
  BNFromText(n + 1, t.text, t.length, work, nullptr);
  if (BNSignificantLength(n + 1, work) > n) return kTooLong;
  std::memcpy(dst.bytes, work, static_cast<size_t>(n));
  return n;
}

ErrorCode IntegerToText(const Side &src, const Side &dst) {
  if (src.length < 1 || src.length > FLD_NUMBER_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  char work[kWorkSize];
  return PutText(work, BNToText(src.length, src.bytes, work, kWorkUsable, nullptr), dst);
}

// The most significant digits a decimal holds: 2^184 - 1, the magnitude of
// the widest one, has 56.
constexpr int32_t kDecimalDigits = 56;

// Decimal text taken apart the way a decimal keeps it: the significant
// digits of the magnitude at the text's own scale, at most 15 decimals, and
// the first decimal beyond them, which rounds half up.
struct DecimalText {
  char digits[kDecimalDigits];
  int32_t count;
  int32_t next;
  int32_t scale;
  bool negative;
};

// An optional '-', then digits and separators: the decimal separator of the
// settings or '.', the last of which starts the decimals. Check 2 for any
// other character, Check 6 for more digits than any decimal holds.
ErrorCode ReadDecimalText(const Trimmed &t, DecimalText *out) {
  int32_t decp = ',';
  FMTGetSetting(FMT_SEL_DECP, &decp);
  const int32_t first = t.length > 0 && t.text[0] == '-' ? 1 : 0;
  int32_t last = -1;
  for (int32_t i = first; i < t.length; ++i) {
    const char c = t.text[i];
    if (c == '.' || c == static_cast<char>(decp)) {
      last = i;
    } else if (c < '0' || c > '9') {
      return kNotADigit;
    }
  }
  const int32_t own = last < 0 ? 0 : t.length - 1 - last;
  *out = DecimalText{{}, 0, 0, own < DEC_MAX_SCALE ? own : DEC_MAX_SCALE, first == 1};
  for (int32_t i = first; i < t.length; ++i) {
    const char c = t.text[i];
    if (c < '0' || c > '9') continue;
    const int32_t place = last < 0 || i < last ? -1 : i - last - 1; // decimal place, -1 before the decimals
    if (place >= DEC_MAX_SCALE) {
      if (place == DEC_MAX_SCALE) out->next = c - '0';
      continue;
    }
    if (out->count == 0 && c == '0') continue;
    if (out->count == kDecimalDigits) return kTooLong;
    out->digits[out->count++] = c;
  }
  return NV3_OK;
}

ErrorCode TextToDecimal(const Side &src, const Side &dst) {
  const int32_t n = dst.length;
  if (n < 1 || n > DEC_MAX_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  DecimalText d;
  const ErrorCode err = ReadDecimalText(Trim(src), &d);
  if (err < 0) return err;
  // 24 bytes hold any 56 digits whole, rounding included, so the magnitude
  // is measured against the field before anything is cut.
  uint8_t magnitude[DEC_MAX_WIDTH];
  BNFromText(DEC_MAX_WIDTH, d.digits, d.count, magnitude, nullptr);
  if (d.next >= 5) {
    uint8_t one[DEC_MAX_WIDTH] = {1};
    BNAdd(DEC_MAX_WIDTH, one, magnitude);
  }
  for (int32_t i = n - 1; i < DEC_MAX_WIDTH; ++i) {
    if (magnitude[i] != 0) return kTooLong;
  }
  dst.bytes[0] = static_cast<uint8_t>((d.negative ? 0x80 : 0) | d.scale);
  std::memcpy(dst.bytes + 1, magnitude, static_cast<size_t>(n - 1));
  return n;
}

ErrorCode IntegerToDecimal(const Side &src, const Side &dst) {
  const ErrorCode err = DECFromBinary(0, src.bytes, src.length, dst.bytes, dst.length);
  return err < 0 ? err : src.length;
}

ErrorCode DecimalToText(const Side &src, const Side &dst) {
  if (src.length < 1 || src.length > DEC_MAX_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  char work[kWorkSize];
  return PutText(work, DECToText(src.length, src.bytes, work, kWorkUsable), dst);
}

ErrorCode DecimalToInteger(const Side &src, const Side &dst) {
  const ErrorCode err = DECToBinary(src.length, src.bytes, dst.length, dst.bytes);
  return err < 0 ? err : src.length;
}

ErrorCode CopyDecimal(const Side &src, const Side &dst) {
  const ErrorCode err = DECCopy(src.bytes, src.length, dst.bytes, dst.length);
  return err < 0 ? err : src.length;
}

ErrorCode ConvertValue(uint16_t from, uint16_t to, const Side &src, const Side &dst) {
  constexpr ErrorCode kNone = NV3_ERR_GEN_BAD_ARGUMENT;
  switch (from) {
  case FLD_TEXT:
    switch (to) {
    case FLD_TEXT:
    case FLD_RAW: PutText(src.text(), src.length, dst); return src.length;
    case FLD_INTEGER:
    case FLD_BINARY: return TextToInteger(src, dst);
    case FLD_DATE: return TextToDate(src, dst);
    case FLD_TIME: return TextToTime(src, dst);
    case FLD_DECIMAL: return TextToDecimal(src, dst);
    }
    break;
  case FLD_INTEGER:
    switch (to) {
    case FLD_TEXT:
    case FLD_RAW: return IntegerToText(src, dst);
    case FLD_INTEGER:
    case FLD_BINARY: return CopySigned(src, dst);
    case FLD_DATE:
    case FLD_TIME: return CopyUnsigned(src, dst);
    case FLD_DECIMAL: return IntegerToDecimal(src, dst);
    }
    break;
  case FLD_DATE:
    switch (to) {
    case FLD_TEXT: return DateToText(src, dst);
    case FLD_INTEGER:
    case FLD_DATE:
    case FLD_BINARY: return CopyUnsigned(src, dst);
    }
    return kNone;
  case FLD_TIME:
    switch (to) {
    case FLD_TEXT: return TimeToText(src, dst);
    case FLD_INTEGER:
    case FLD_TIME:
    case FLD_BINARY: return CopyUnsigned(src, dst);
    }
    return kNone;
  case FLD_RAW:
    if (to == FLD_TEXT || to == FLD_RAW) return PutText(src.text(), src.length, dst);
    return kNone;
  case FLD_BINARY:
    switch (to) {
    case FLD_TEXT: return IntegerToText(src, dst);
    case FLD_INTEGER:
    case FLD_DATE:
    case FLD_TIME:
    case FLD_BINARY: return CopySigned(src, dst);
    }
    return kNone;
  case FLD_DECIMAL:
    switch (to) {
    case FLD_TEXT: return DecimalToText(src, dst);
    case FLD_INTEGER: return DecimalToInteger(src, dst);
    case FLD_DECIMAL: return CopyDecimal(src, dst);
    }
    return kNone;
  }
  return kNone;
}

} // namespace

ErrorCode FLDConvert(const FieldRef *src, const FieldRef *dst) {
  if (src == nullptr || dst == nullptr || BadRef(*src) || BadRef(*dst)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Side from = SideOf(*src), to = SideOf(*dst);
  const bool srcGroup = (src->type & FLD_GROUP) != 0, dstGroup = (dst->type & FLD_GROUP) != 0;
  if (srcGroup || dstGroup) {
    if (!srcGroup || !dstGroup || from.length != to.length) return NV3_ERR_GEN_BAD_ARGUMENT;
    if (from.length > 0) std::memmove(to.bytes, from.bytes, static_cast<size_t>(from.length));
    return from.length;
  }
  const uint16_t fromType = src->type & FLD_TYPE_MASK, toType = dst->type & FLD_TYPE_MASK;
  if (!KnownType(fromType) || !KnownType(toType)) return 0;
  return ConvertValue(fromType, toType, from, to);
}

ErrorCode FLDConvertBetween(const FieldDescriptor *srcdesc, const void *srcbase, const FieldDescriptor *dstdesc,
                            void *dstbase) {
  if (srcdesc == nullptr || dstdesc == nullptr || srcbase == nullptr || dstbase == nullptr)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const FieldRef from = ElementRef(Load(srcdesc), static_cast<const uint8_t *>(srcbase), 0);
  const FieldRef to = ElementRef(Load(dstdesc), static_cast<const uint8_t *>(dstbase), 0);
  return FLDConvert(&from, &to);
}
