// Record layouts: checking a layout, finding fields by position, tag or path, and converting field values.

#include "toolkit/foundation/fields.h"

#include <cassert>
#include <cstdarg>
#include <cstring>
#include <type_traits>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/format.h"

// Layouts come from outside: deeper nesting than any real layout needs is
// refused, which also bounds every recursion over a checked layout.
static constexpr int32_t kMaxGroupDepth = 16;

static constexpr int32_t kIndexVarFirst = 'A';
static constexpr int32_t kIndexVarCount = 8;

namespace {

struct IndexVars {
  int32_t values[kIndexVarCount];
  IndexVars() {
    for (int32_t &v : values)
      v = 1;
  }
};

} // namespace

static IndexVars gIndexVars;
static FLDDateCheckProc gDateCheck = FLDNoDateCheck;
static uintptr_t gUserWords[2];

// Descriptors may sit at any address inside a resource: read them by copy.
template <typename Descriptor> static Descriptor Load(const Descriptor *d) {
  Descriptor f;
  std::memcpy(&f, d, sizeof f);
  return f;
}

static bool IsGroup(const FieldDescriptor &f) { return (f.type & FLD_GROUP) != 0; }
static bool IsGroup(const ExtFieldDescriptor &f) { return (f.type & FLD_GROUP) != 0; }
static int32_t Members(const FieldDescriptor &f) { return f.type & FLD_TYPE_MASK; }
// The elements a field occupies: a count of 0 still places one.
static uint32_t Places(const FieldDescriptor &f) { return f.count > 1 ? f.count : 1; }

// A field's elements in all the elements of its enclosing groups: as many
// as a record has bytes, unless elements overlap or take no room, where a
// few nested groups would unfold into billions for a walk to visit.
static constexpr uint64_t kMaxUnfoldedElements = 0xFFFF;

namespace {

// Fields that share bytes, or take none, let a small layout describe more
// elements than a walk could visit in hours: a layout is weighed as a walk
// over it works. Every element of every field, in every element of the
// groups around it, weighs its length (at least 1; a group element 1, its
// members weighed on their own). A sound layout weighs about its record
// length; fields that share bytes (a text over a number) add some more.
// The weight may not pass the record length plus FLD_WALK_EXTRA.
struct WalkBudget {
  uint64_t left;
};

} // namespace

// Takes elements x each from the budget; false when it does not hold them.
static bool Spend(WalkBudget *budget, uint64_t elements, uint64_t each) {
  if (elements > 0 && each > budget->left / elements) return false;
  budget->left -= elements * each;
  return true;
}

// Checks `span` descriptors whose elements lie `extra` bytes further on in
// the record for each enclosing group element beyond the first, and which
// repeat `repeat` times with their enclosing groups' elements.
static ErrorCode CheckSpan(const FieldDescriptor *d, int32_t span, uint64_t extra, uint64_t repeat,
                           uint32_t recordLength, int32_t depth, WalkBudget *budget) {
  for (int32_t i = 0; i < span;) {
    const FieldDescriptor f = Load(d + i);
    if (f.offset + static_cast<uint64_t>(f.length) * Places(f) + extra > recordLength) return NV3_ERR_GEN_BAD_SIZE;
    const uint64_t elements = repeat * Places(f);
    if (elements > kMaxUnfoldedElements) return NV3_ERR_GEN_BAD_SIZE;
    if (!IsGroup(f)) {
      if (!Spend(budget, elements, f.length > 0 ? f.length : 1)) return NV3_ERR_GEN_BAD_SIZE;
      ++i;
      continue;
    }
    const int32_t members = Members(f);
    if (members > span - i - 1 || depth >= kMaxGroupDepth || !Spend(budget, elements, 1)) return NV3_ERR_GEN_BAD_SIZE;
    const ErrorCode err = CheckSpan(d + i + 1, members, extra + static_cast<uint64_t>(f.length) * (Places(f) - 1),
                                    elements, recordLength, depth + 1, budget);
    if (err < 0) return err;
    i += 1 + members;
  }
  return NV3_OK;
}

// A table whose record routines may touch: checked, with a record.
static ErrorCode CheckRecord(const FieldTable *table) {
  if (table == nullptr || table->base == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FLDCheckTable(table);
}

static bool IsIndexVar(uint32_t word) { return (word & 0xFF000000u) == FLD_INDEX_VAR; }
static bool IsIndexWord(uint32_t word) { return word < FLD_INDEX_LIMIT || IsIndexVar(word); }

// The 1-based index an index word stands for.
static int64_t IndexValue(uint32_t word) {
  if (!IsIndexVar(word)) return word;
  const uint32_t nn = word - FLD_INDEX_VAR;
  return nn >= 1 && nn <= kIndexVarCount ? gIndexVars.values[nn - 1] : 1;
}

// --- What the two layout forms share ---
//
// The short form lists a group's members right after the group, their
// offsets counted from the record start; the extended form opens a
// sub-layout whose offsets count from the group element. Clearing, copying
// by tag, references, loading and tag search are written once for both: a
// level of either form answers the few questions where they differ.

namespace {

// A run of short descriptors: a table's, or a group's members.
struct Span {
  const FieldDescriptor *descriptors;
  int64_t count;
};

} // namespace

static int64_t Count(const Span &s) { return s.count; }
static int64_t Count(const FieldTable &t) { return t.count; }
static int64_t Count(const ExtLayout &v) { return v.count; }
static const FieldDescriptor *At(const Span &s, int64_t i) { return s.descriptors + i; }
static const ExtFieldDescriptor *At(const ExtLayout &v, int64_t i) { return v.descriptors + i; }

// The descriptors the entry at i takes: a short group brings its members.
static int64_t Step(const Span &, const FieldDescriptor &f) { return IsGroup(f) ? 1 + Members(f) : 1; }
static int64_t Step(const ExtLayout &, const ExtFieldDescriptor &) { return 1; }

// The level of the group at i, and where its fields count their offsets
// from in the group's first element.
static Span GroupOf(const Span &s, int64_t i, const FieldDescriptor &f) {
  return Span{s.descriptors + i + 1, Members(f)};
}
static ExtLayout GroupOf(const ExtLayout &v, int64_t i, const ExtFieldDescriptor &f);
static uint8_t *GroupBase(const FieldDescriptor &, uint8_t *base) { return base; }
static uint8_t *GroupBase(const ExtFieldDescriptor &f, uint8_t *base) { return base + f.offset; }

// A layout whose record the routines may touch: checked, with a record.
static ErrorCode CheckRecord(const ExtLayout *view);

// The 1-based position of the first of `count` descriptors with `tag`, 0
// when none has it.
template <typename Descriptor> static int64_t FindTagLinear(int64_t count, uint32_t tag, const Descriptor *d) {
  for (int64_t i = 0; i < count; ++i) {
    if (Load(d + i).tag == tag) return i + 1;
  }
  return 0;
}

// The position of the field a copy by tag writes into, 0 or below for none.
static int64_t FindTagIn(const FieldTable &t, uint32_t tag) { return FindTagLinear(t.count, tag, t.descriptors); }
static int64_t FindTagIn(const ExtLayout &v, uint32_t tag);

template <typename Descriptor> static FieldRef ElementRef(const Descriptor &f, const uint8_t *base, uint64_t element) {
  return FieldRef{reinterpret_cast<uintptr_t>(base) + f.offset + static_cast<uintptr_t>(element * f.length), f.length,
                  f.type, 0};
}

template <typename Descriptor>
static void MakeRef(FieldRef *ref, const Descriptor *descriptor, const void *base, uint16_t flags) {
  if (ref == nullptr || descriptor == nullptr) return;
  *ref = ElementRef(Load(descriptor), static_cast<const uint8_t *>(base), 0);
  ref->flags = flags;
}

// Converts the smaller number of the two fields' elements one by one.
template <typename Descriptor>
static void ConvertElements(const Descriptor &s, const uint8_t *srcbase, const Descriptor &d, const uint8_t *dstbase) {
  const uint32_t elements = s.count < d.count ? s.count : d.count;
  for (uint32_t e = 0; e < elements; ++e) {
    const FieldRef from = ElementRef(s, srcbase, e);
    const FieldRef to = ElementRef(d, dstbase, e);
    FLDConvert(&from, &to); // a field that does not convert is left as it was
  }
}

// Copies the source field into its partner of the same tag.
template <typename Descriptor>
static void CopyField(const Descriptor &s, const uint8_t *srcbase, const Descriptor &d, uint8_t *dstbase) {
  // Two fields of no length hold nothing, however many times they repeat.
  if (s.length == 0 && d.length == 0) return;
  if constexpr (std::is_same_v<Descriptor, FieldDescriptor>) {
    // Between short fields of other counts, a binary block of the same size
    // keeps its bytes (words of 2 bytes read as words of 4); extended
    // fields are always converted element by element.
    const bool binary = !IsGroup(s) && !IsGroup(d) && (s.type & 1) != 0 && (d.type & 1) != 0;
    if (s.count != d.count && binary &&
        static_cast<uint32_t>(s.length) * s.count == static_cast<uint32_t>(d.length) * d.count) {
      std::memmove(dstbase + d.offset, srcbase + s.offset, static_cast<size_t>(s.length) * s.count);
      return;
    }
  }
  ConvertElements(s, srcbase, d, dstbase);
}

template <typename Layout> static ErrorCode CopyByTag(const Layout *src, const Layout *dst) {
  ErrorCode err = CheckRecord(src);
  if (err == NV3_OK) err = CheckRecord(dst);
  if (err < 0) return err;
  for (int64_t i = 0; i < Count(*src); ++i) {
    const auto s = Load(src->descriptors + i);
    const int64_t position = FindTagIn(*dst, s.tag);
    if (position > 0) CopyField(s, src->base, Load(dst->descriptors + position - 1), dst->base);
  }
  return NV3_OK;
}

template <typename Level> static void ClearLevel(const Level &level, uint8_t *base, int32_t depth);

// Clears the entry at i of a checked level whose record starts at base: a
// group's first element through its members, then copied over the others.
// Returns the descriptors the entry took.
template <typename Level> static int64_t ClearEntry(const Level &level, int64_t i, uint8_t *base, int32_t depth) {
  const auto f = Load(At(level, i));
  uint8_t *first = base + f.offset;
  if (!IsGroup(f)) {
    std::memset(first, (f.type & 1) != 0 ? 0 : ' ', static_cast<size_t>(f.length) * f.count);
    return 1;
  }
  if (depth < kMaxGroupDepth) ClearLevel(GroupOf(level, i, f), GroupBase(f, base), depth + 1);
  for (uint32_t k = 1; f.length > 0 && k < f.count; ++k)
    std::memcpy(first + static_cast<size_t>(k) * f.length, first, f.length);
  return Step(level, f);
}

template <typename Level> static void ClearLevel(const Level &level, uint8_t *base, int32_t depth) {
  for (int64_t i = 0; i < Count(level);)
    i += ClearEntry(level, i, base, depth);
}

template <typename Layout> static ErrorCode LoadRecord(const void *src, const Layout *layout) {
  if (src == nullptr || layout == nullptr || layout->base == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint64_t length = layout->recordLength;
  if (length > INT32_MAX) return NV3_ERR_GEN_BAD_SIZE;
  std::memmove(layout->base, src, length);
  return static_cast<ErrorCode>(length);
}

static int32_t WalkSpan(uint8_t *base, const FieldDescriptor *d, int32_t span, FieldVisit *visit, FLDWalkProc callback,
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

ErrorCode FLDCheckTable(const FieldTable *table) {
  if (table == nullptr || (table->count > 0 && table->descriptors == nullptr)) return NV3_ERR_GEN_BAD_ARGUMENT;
  WalkBudget budget{uint64_t(table->recordLength) + FLD_WALK_EXTRA};
  return CheckSpan(table->descriptors, table->count, 0, 1, table->recordLength, 0, &budget);
}

ErrorCode FLDLookup(int32_t count, uint32_t key, const FieldDescriptor *descriptors, FieldDescriptor *out) {
  if (count > 0 && descriptors == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t position = 0;
  if (key >= FLD_INDEX_LIMIT) {
    position = static_cast<int32_t>(FindTagLinear(count, key, descriptors));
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
  MakeRef(ref, descriptor, base, flags);
}

ErrorCode FLDRefByTag(FieldRef *ref, const FieldTable *table, uint32_t key, uint16_t flags) {
  if (ref == nullptr || CheckRecord(table) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  // n entries, however many descriptors their groups take.
  const Span entries{descriptors, INT64_MAX};
  int64_t i = 0;
  for (int32_t entry = 0; entry < n; ++entry)
    i += ClearEntry(entries, i, base, 0);
}

ErrorCode FLDClearRecord(const FieldTable *table) {
  const ErrorCode err = CheckRecord(table);
  if (err < 0) return err;
  ClearLevel(Span{table->descriptors, table->count}, table->base, 0);
  return NV3_OK;
}

ErrorCode FLDLoadRecord(const void *src, const FieldTable *table) { return LoadRecord(src, table); }

uint8_t *FLDGetRecordBase(const FieldTable *table) { return table != nullptr ? table->base : nullptr; }

void FLDSetRecordBase(FieldTable *table, uint8_t *base) {
  if (table != nullptr) table->base = base;
}

ErrorCode FLDCopyByTag(const FieldTable *src, const FieldTable *dst) { return CopyByTag(src, dst); }

ErrorCode FLDWalkFields(const FieldTable *table, int32_t unused, FLDWalkProc callback, void *arg) {
  (void)unused;
  if (callback == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode err = CheckRecord(table);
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

// Text made here is built in a work area of this size, less a margin.
static constexpr int32_t kWorkSize = 512;
static constexpr int32_t kWorkUsable = 496;

static bool KnownType(uint16_t type) {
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

static bool BadRef(const FieldRef &ref) { return ref.length > INT32_MAX || (ref.length > 0 && ref.address == 0); }

namespace {

// One side of a conversion, as the format routines take it.
struct Side {
  uint8_t *bytes;
  int32_t length;
  char *text() const { return reinterpret_cast<char *>(bytes); }
};

} // namespace

static Side SideOf(const FieldRef &ref) {
  return Side{reinterpret_cast<uint8_t *>(ref.address), static_cast<int32_t>(ref.length)};
}

namespace {

// The text without its leading and trailing blanks.
struct Trimmed {
  const char *text;
  int32_t length;
};

} // namespace

static Trimmed Trim(const Side &s) {
  const int32_t lead = FMTLeadingBlanks(s.text(), s.length);
  const int32_t end = FMTTrimmedLength(s.text(), s.length);
  return Trimmed{s.text() + lead, end > lead ? end - lead : 0};
}

// Text made by a conversion into a text field: padded copy; returns `length`.
static ErrorCode PutText(const char *text, int32_t length, const Side &dst) {
  FMTCopyPadded(text, length, dst.text(), dst.length, 0);
  return length;
}

static ErrorCode PutBlanks(const Side &dst) {
  std::memset(dst.bytes, ' ', static_cast<size_t>(dst.length));
  return 0;
}

static bool IsDateSeparator(char c) {
  int32_t sepd = '/';
  FMTGetSetting(FMT_SEL_SEPD, &sepd);
  return c == '/' || c == '-' || c == static_cast<char>(sepd);
}

// DDMMYY, DDMMYYYY, DD/MM/YY or DD/MM/YYYY (separators '/', '-' or the
// date separator of the settings) to a day number. Blank text is no date
// text: General 4, the field unchanged, as for any other length.
static ErrorCode TextToDate(const Side &src, const Side &dst) {
  const Trimmed t = Trim(src);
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
  DayNumber day = DT_NO_DATE;
  if (DTTextToDate(digits, n, 1, &day) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A day number is unsigned: a wider field gets zeros above it.
  FMTCopyUnsigned(&day, sizeof day, dst.bytes, dst.length);
  return sizeof day;
}

// Time text to a time; blank text is no time text: General 4 from the time
// parser, the field unchanged.
static ErrorCode TextToTime(const Side &src, const Side &dst) {
  const Trimmed t = Trim(src);
  TimeOfDay ms = DT_NO_TIME;
  const ErrorCode err = FMTTextToTime(t.text, t.length, &ms);
  if (err < 0) return err;
  FMTCopyUnsigned(&ms, sizeof ms, dst.bytes, dst.length);
  return sizeof ms;
}

static ErrorCode DateToText(const Side &src, const Side &dst) {
  DayNumber day = 0;
  FMTCopyUnsigned(src.bytes, src.length, &day, sizeof day);
  if (day == DT_NO_DATE) return PutBlanks(dst);
  char work[kWorkSize];
  const ErrorCode n = DTDateToText(day, work, kWorkUsable, dst.length >= 8 ? DT_TEXT_SEPARATORS : 0);
  return PutText(work, n, dst);
}

static ErrorCode TimeToText(const Side &src, const Side &dst) {
  TimeOfDay ms = 0;
  FMTCopyUnsigned(src.bytes, src.length, &ms, sizeof ms);
  if (ms == DT_NO_TIME) return PutBlanks(dst);
  char work[kWorkSize];
  const ErrorCode n = DTTimeToText(ms, work, kWorkUsable, DT_TEXT_SECONDS | (dst.length >= 8 ? DT_TEXT_SEPARATORS : 0));
  return PutText(work, n, dst);
}

static ErrorCode CopySigned(const Side &src, const Side &dst) {
  FMTCopySigned(src.bytes, src.length, dst.bytes, dst.length);
  return src.length;
}

static ErrorCode CopyUnsigned(const Side &src, const Side &dst) {
  FMTCopyUnsigned(src.bytes, src.length, dst.bytes, dst.length);
  return src.length;
}

// Digit text: an optional '-', then digits only. Check 2 for any other
// character; else the number of significant digits (leading zeros skipped).

static ErrorCode SignificantDigits(const Trimmed &t) {
  int32_t i = t.length > 0 && t.text[0] == '-' ? 1 : 0;
  int32_t significant = 0;
  for (; i < t.length; ++i) {
    if (t.text[i] < '0' || t.text[i] > '9') return NV3_ERR_CK_NOT_DIGIT;
    if (significant > 0 || t.text[i] != '0') ++significant;
  }
  return significant;
}

// The most digits a signed integer of n bytes has: those of 2^(8n - 1).
static int32_t MaxDigits(int32_t n) { return static_cast<int32_t>((8.0 * n - 1) * 0.30102999566398119521) + 1; }

static ErrorCode TextToInteger(const Side &src, const Side &dst) {
  const int32_t n = dst.length;
  if (n < 1 || n > FLD_NUMBER_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  const Trimmed t = Trim(src);
  const ErrorCode digits = SignificantDigits(t);
  if (digits < 0) return digits;
  if (digits > MaxDigits(n)) return NV3_ERR_CK_TOO_LONG;
  // One byte wider than the field holds every text of MaxDigits digits, so
  // the value is whole before it is measured against the field.
  uint8_t work[FLD_NUMBER_WIDTH + 1];
  BNFromText(n + 1, t.text, t.length, work, nullptr);
  if (BNSignificantLength(n + 1, work) > n) return NV3_ERR_CK_TOO_LONG;
  std::memcpy(dst.bytes, work, static_cast<size_t>(n));
  return n;
}

static ErrorCode IntegerToText(const Side &src, const Side &dst) {
  if (src.length < 1 || src.length > FLD_NUMBER_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  char work[kWorkSize];
  return PutText(work, BNToText(src.length, src.bytes, work, kWorkUsable, nullptr), dst);
}

// The most significant digits a decimal holds: 2^184 - 1, the magnitude of
// the widest one, has 56.
static constexpr int32_t kDecimalDigits = 56;

namespace {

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

} // namespace

// An optional '-', then digits and separators: the decimal separator of the
// settings or '.', the last of which starts the decimals. Check 2 for any
// other character, Check 6 for more digits than any decimal holds.
static ErrorCode ReadDecimalText(const Trimmed &t, DecimalText *out) {
  int32_t decp = ',';
  FMTGetSetting(FMT_SEL_DECP, &decp);
  const int32_t first = t.length > 0 && t.text[0] == '-' ? 1 : 0;
  int32_t last = -1;
  for (int32_t i = first; i < t.length; ++i) {
    const char c = t.text[i];
    if (c == '.' || c == static_cast<char>(decp)) {
      last = i;
    } else if (c < '0' || c > '9') {
      return NV3_ERR_CK_NOT_DIGIT;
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
    if (out->count == kDecimalDigits) return NV3_ERR_CK_TOO_LONG;
    out->digits[out->count++] = c;
  }
  return NV3_OK;
}

static ErrorCode TextToDecimal(const Side &src, const Side &dst) {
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
    if (magnitude[i] != 0) return NV3_ERR_CK_TOO_LONG;
  }
  dst.bytes[0] = static_cast<uint8_t>((d.negative ? 0x80 : 0) | d.scale);
  std::memcpy(dst.bytes + 1, magnitude, static_cast<size_t>(n - 1));
  return n;
}

static ErrorCode IntegerToDecimal(const Side &src, const Side &dst) {
  const ErrorCode err = DECFromBinary(0, src.bytes, src.length, dst.bytes, dst.length);
  return err < 0 ? err : src.length;
}

static ErrorCode DecimalToText(const Side &src, const Side &dst) {
  if (src.length < 1 || src.length > DEC_MAX_WIDTH) return NV3_ERR_GEN_BAD_ARGUMENT;
  char work[kWorkSize];
  return PutText(work, DECToText(src.length, src.bytes, work, kWorkUsable), dst);
}

static ErrorCode DecimalToInteger(const Side &src, const Side &dst) {
  const ErrorCode err = DECToBinary(src.length, src.bytes, dst.length, dst.bytes);
  return err < 0 ? err : src.length;
}

static ErrorCode CopyDecimal(const Side &src, const Side &dst) {
  const ErrorCode err = DECCopy(src.bytes, src.length, dst.bytes, dst.length);
  return err < 0 ? err : src.length;
}

static ErrorCode ConvertValue(uint16_t from, uint16_t to, const Side &src, const Side &dst) {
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
    return NV3_ERR_GEN_BAD_ARGUMENT;
  case FLD_TIME:
    switch (to) {
    case FLD_TEXT: return TimeToText(src, dst);
    case FLD_INTEGER:
    case FLD_TIME:
    case FLD_BINARY: return CopyUnsigned(src, dst);
    }
    return NV3_ERR_GEN_BAD_ARGUMENT;
  case FLD_RAW:
    if (to == FLD_TEXT || to == FLD_RAW) return PutText(src.text(), src.length, dst);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  case FLD_BINARY:
    switch (to) {
    case FLD_TEXT: return IntegerToText(src, dst);
    case FLD_INTEGER:
    case FLD_DATE:
    case FLD_TIME:
    case FLD_BINARY: return CopySigned(src, dst);
    }
    return NV3_ERR_GEN_BAD_ARGUMENT;
  case FLD_DECIMAL:
    switch (to) {
    case FLD_TEXT: return DecimalToText(src, dst);
    case FLD_INTEGER: return DecimalToInteger(src, dst);
    case FLD_DECIMAL: return CopyDecimal(src, dst);
    }
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  return NV3_ERR_GEN_BAD_ARGUMENT;
}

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

// --- Extended layouts ---

static constexpr uint64_t kExSize = sizeof(ExtFieldDescriptor);

static uint32_t ReadWord(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static uint64_t PlacesEx(const ExtFieldDescriptor &f) { return f.count > 1 ? f.count : 1; }
// The bytes the field's elements take; cannot overflow: both factors are
// below 2^32.
static uint64_t ExtentEx(const ExtFieldDescriptor &f) {
  return f.offset + static_cast<uint64_t>(f.length) * PlacesEx(f);
}

static bool InImage(const ExtLayout &v, uint64_t pos, uint64_t n) {
  return pos <= v.imageSize && n <= v.imageSize - pos;
}

// Where the view's descriptors start in its image, once the head before
// them and the descriptors themselves are known to lie in it. Positions are
// returned as results, so counts stay below 2^31.
static ErrorCode DescriptorsAt(const ExtLayout *v, uint64_t *at) {
  if (v == nullptr || v->image == nullptr || v->descriptors == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uintptr_t image = reinterpret_cast<uintptr_t>(v->image);
  const uintptr_t descriptors = reinterpret_cast<uintptr_t>(v->descriptors);
  if (descriptors < image || descriptors - image < FLD_EX_HEAD_SIZE) return NV3_ERR_GEN_BAD_SIZE;
  const uint64_t pos = descriptors - image;
  if (v->count > INT32_MAX || !InImage(*v, pos, v->count * kExSize)) return NV3_ERR_GEN_BAD_SIZE;
  *at = pos;
  return NV3_OK;
}

static uint32_t HeadWord(const ExtLayout &v, uint64_t at, int32_t word) {
  return ReadWord(v.image + at - FLD_EX_HEAD_SIZE + 4 * word);
}

// The view of the layout whose 64-byte head starts `head` bytes into the
// image that `within` lies in.
static ErrorCode ViewAt(const ExtLayout &within, uint64_t head, ExtLayout *out) {
  if (!InImage(within, head, FLD_EX_LAYOUT_HEAD)) return NV3_ERR_GEN_BAD_SIZE;
  const uint8_t *h = within.image + head;
  const ExtLayout v{ReadWord(h),
                    ReadWord(h + 4),
                    ReadWord(h + 8),
                    ReadWord(h + 12),
                    reinterpret_cast<const ExtFieldDescriptor *>(h + FLD_EX_LAYOUT_HEAD),
                    nullptr,
                    within.image,
                    within.imageSize};
  uint64_t at;
  const ErrorCode err = DescriptorsAt(&v, &at);
  if (err < 0) return err;
  *out = v;
  return NV3_OK;
}

static ErrorCode GroupLayout(const ExtLayout &v, uint64_t at, const ExtFieldDescriptor &f, ExtLayout *out) {
  if (!IsGroup(f)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t number = f.type & FLD_TYPE_MASK;
  if (number >= HeadWord(v, at, FLD_EX_HEAD_SUBCOUNT)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint64_t entry = at + HeadWord(v, at, FLD_EX_HEAD_SUBTABLE) + 4ull * number;
  if (!InImage(v, entry, 4)) return NV3_ERR_GEN_BAD_SIZE;
  return ViewAt(v, at + ReadWord(v.image + entry), out);
}

// The tag index's entry i as a descriptor number; General 18 for an entry
// that names no descriptor.
static ErrorCode IndexEntry(const ExtLayout &v, uint64_t index, uint32_t i) {
  const uint32_t offset = ReadWord(v.image + index + 4ull * i);
  if (offset % kExSize != 0 || offset / kExSize >= v.count) return NV3_ERR_GEN_BAD_SIZE;
  return static_cast<ErrorCode>(offset / kExSize);
}

// Where the tag index lies, 0 for none; General 18 when it leaves the image.
static ErrorCode IndexAt(const ExtLayout &v, uint64_t at, uint64_t *index) {
  const uint32_t offset = HeadWord(v, at, FLD_EX_HEAD_INDEX);
  *index = offset == 0 ? 0 : at + offset;
  if (offset != 0 && !InImage(v, *index, 4ull * v.count)) return NV3_ERR_GEN_BAD_SIZE;
  return NV3_OK;
}

// The 1-based position of the first descriptor with `tag` (first in the
// index's order when there is one); General 1 when none has it.
static ErrorCode FindTagEx(const ExtLayout &v, uint64_t at, uint32_t tag) {
  uint64_t index;
  const ErrorCode err = IndexAt(v, at, &index);
  if (err < 0) return err;
  if (index == 0) {
    const int64_t position = FindTagLinear(v.count, tag, v.descriptors);
    return position > 0 ? static_cast<ErrorCode>(position) : NV3_ERR_GEN_NO_FIELD;
  }
  uint32_t low = 0, high = v.count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const ErrorCode d = IndexEntry(v, index, middle);
    if (d < 0) return d;
    if (Load(v.descriptors + d).tag < tag) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == v.count) return NV3_ERR_GEN_NO_FIELD;
  const ErrorCode d = IndexEntry(v, index, low);
  if (d < 0) return d;
  return Load(v.descriptors + d).tag == tag ? d + 1 : NV3_ERR_GEN_NO_FIELD;
}

static ErrorCode LookupEx(const ExtLayout &v, uint64_t at, uint32_t key) {
  if (key >= FLD_INDEX_LIMIT) return FindTagEx(v, at, key);
  return key >= 1 && key <= v.count ? static_cast<ErrorCode>(key) : NV3_ERR_GEN_NO_FIELD;
}

// Sub-layouts may be shared, by several groups of a layout and by layouts
// at several depths, and each group repeats them for every one of its
// elements: a few hundred bytes of image could describe more elements than
// a walk could visit in hours. The check weighs them as it weighs a short
// table (see WalkBudget), counting a shared sub-layout once for each group
// element that opens it.
//
// The check itself goes through a shared sub-layout once for each group
// descriptor that opens it, not for each element, and reads its
// descriptors and index each time: it is bounded on its own, whatever
// record length the image claims, by the descriptors it may read.
static constexpr uint64_t kMaxCheckedDescriptorsEx = uint64_t(1) << 22;

namespace {

struct CheckBudget {
  WalkBudget walk;
  uint64_t descriptors; // still to read through groups
};

} // namespace

// Checks the fields of v, which lie within `limit` bytes and repeat
// `repeat` times with the elements of the groups that lead to v.
static ErrorCode CheckFieldsEx(const ExtLayout &v, uint64_t limit, int32_t depth, uint64_t repeat, CheckBudget *check) {
  WalkBudget *budget = &check->walk;
  uint64_t at, index;
  ErrorCode err = DescriptorsAt(&v, &at);
  if (err == NV3_OK) err = IndexAt(v, at, &index);
  if (err < 0) return err;
  for (uint32_t i = 0; index != 0 && i < v.count; ++i) {
    if (IndexEntry(v, index, i) < 0) return NV3_ERR_GEN_BAD_SIZE;
  }
  for (uint32_t i = 0; i < v.count; ++i) {
    const ExtFieldDescriptor f = Load(v.descriptors + i);
    if (ExtentEx(f) > limit) return NV3_ERR_GEN_BAD_SIZE;
    // repeat never passes the budget, so elements x each cannot wrap.
    if (PlacesEx(f) > budget->left / repeat) return NV3_ERR_GEN_BAD_SIZE;
    const uint64_t elements = repeat * PlacesEx(f);
    if (!IsGroup(f)) {
      if (!Spend(budget, elements, f.length > 0 ? f.length : 1)) return NV3_ERR_GEN_BAD_SIZE;
      continue;
    }
    ExtLayout sub;
    if (!Spend(budget, elements, 1) || depth >= kMaxGroupDepth || GroupLayout(v, at, f, &sub) < 0)
      return NV3_ERR_GEN_BAD_SIZE;
    if (1 + uint64_t(sub.count) > check->descriptors) return NV3_ERR_GEN_BAD_SIZE;
    check->descriptors -= 1 + uint64_t(sub.count);
    err = CheckFieldsEx(sub, f.length, depth + 1, elements, check);
    if (err < 0) return err;
  }
  return NV3_OK;
}

static ErrorCode CheckRecord(const ExtLayout *view) {
  if (view == nullptr || view->base == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FLDCheckLayoutEx(view);
}

// The group's sub-layout in a layout the check accepted.
static ExtLayout GroupOf(const ExtLayout &v, int64_t, const ExtFieldDescriptor &f) {
  uint64_t at = 0;
  ExtLayout sub{};
  const ErrorCode err = DescriptorsAt(&v, &at);
  const ErrorCode found = err < 0 ? err : GroupLayout(v, at, f, &sub);
  assert(found == NV3_OK);
  (void)found;
  return sub;
}

static int64_t FindTagIn(const ExtLayout &v, uint32_t tag) {
  uint64_t at;
  const ErrorCode err = DescriptorsAt(&v, &at);
  return err < 0 ? err : FindTagEx(v, at, tag);
}

// A field read from either form of descriptor.
static FieldRef AnyRef(const void *descriptor, bool extended, const void *base) {
  const uint8_t *b = static_cast<const uint8_t *>(base);
  if (extended) return ElementRef(Load(static_cast<const ExtFieldDescriptor *>(descriptor)), b, 0);
  return ElementRef(Load(static_cast<const FieldDescriptor *>(descriptor)), b, 0);
}

ErrorCode FLDBindLayoutEx(ExtLayout *view, const void *image, size_t size, uint8_t *base) {
  if (view == nullptr || image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  ExtLayout within{};
  within.image = static_cast<const uint8_t *>(image);
  within.imageSize = size;
  const ErrorCode err = ViewAt(within, 0, view);
  if (err == NV3_OK) view->base = base;
  return err;
}

ErrorCode FLDCheckLayoutEx(const ExtLayout *view) {
  if (view == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  CheckBudget check{{uint64_t(view->recordLength) + FLD_WALK_EXTRA}, kMaxCheckedDescriptorsEx};
  return CheckFieldsEx(*view, view->recordLength, 0, 1, &check);
}

ErrorCode FLDFindFieldEx(const ExtLayout *view, ExtFieldDescriptor *out, uint32_t word, ...) {
  if (view == nullptr || word == FLD_EX_END) return NV3_ERR_GEN_BAD_ARGUMENT;
  va_list words;
  va_start(words, word);
  ExtLayout level = *view;
  uint64_t shift = 0; // the offset of the group element the level describes
  ErrorCode result = NV3_OK;
  for (int32_t depth = 0; result == NV3_OK; ++depth) {
    uint64_t at;
    ErrorCode position = DescriptorsAt(&level, &at);
    if (position == NV3_OK) position = LookupEx(level, at, word);
    if (position < 0) {
      result = position;
      break;
    }
    ExtFieldDescriptor f = Load(level.descriptors + position - 1);
    uint32_t next = va_arg(words, uint32_t);
    uint64_t index = 1;
    if (f.count > 1) {
      if (next == FLD_EX_END || next < 1 || next >= FLD_INDEX_LIMIT || next > f.count) {
        result = NV3_ERR_GEN_BAD_ARGUMENT;
        break;
      }
      index = next;
      next = va_arg(words, uint32_t);
    }
    const uint64_t offset = shift + f.offset + (index - 1) * f.length;
    if (next == FLD_EX_END) {
      if (offset > UINT32_MAX) {
        result = NV3_ERR_GEN_BAD_SIZE;
        break;
      }
      f.offset = static_cast<uint32_t>(offset);
      if (out != nullptr) *out = f;
      result = position;
      break;
    }
    if (!IsGroup(f)) {
      result = NV3_ERR_GEN_NO_FIELD;
      break;
    }
    ExtLayout sub{};
    if (depth >= kMaxGroupDepth || GroupLayout(level, at, f, &sub) < 0) {
      result = NV3_ERR_GEN_BAD_SIZE;
      break;
    }
    level = sub;
    shift = offset;
    word = next;
  }
  va_end(words);
  return result;
}

ErrorCode FLDGetGroupLayout(const ExtLayout *view, const ExtFieldDescriptor *descriptor, ExtLayout *out) {
  if (descriptor == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint64_t at;
  const ErrorCode err = DescriptorsAt(view, &at);
  if (err < 0) return err;
  return GroupLayout(*view, at, Load(descriptor), out);
}

void FLDMakeRefEx(FieldRef *ref, const ExtFieldDescriptor *descriptor, const void *base, uint16_t flags) {
  MakeRef(ref, descriptor, base, flags);
}

ErrorCode FLDRefByTagEx(FieldRef *ref, const ExtLayout *view, uint32_t key, uint16_t flags) {
  uint64_t at;
  if (ref == nullptr || view == nullptr || view->base == nullptr || DescriptorsAt(view, &at) < 0)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode position = LookupEx(*view, at, key);
  if (position < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ExtFieldDescriptor f = Load(view->descriptors + position - 1);
  if (ExtentEx(f) > view->recordLength) return NV3_ERR_GEN_BAD_ARGUMENT;
  FLDMakeRefEx(ref, &f, view->base, flags);
  return NV3_OK;
}

ErrorCode FLDConvertBetweenEx(const void *src, const void *srcbase, const void *dst, void *dstbase, int32_t mode) {
  if (src == nullptr || dst == nullptr || srcbase == nullptr || dstbase == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const FieldRef from = AnyRef(src, (mode & FLD_EX_SOURCE) != 0, srcbase);
  const FieldRef to = AnyRef(dst, (mode & FLD_EX_DESTINATION) != 0, dstbase);
  return FLDConvert(&from, &to);
}

ErrorCode FLDClearLayoutEx(const ExtLayout *view) {
  const ErrorCode err = CheckRecord(view);
  if (err < 0) return err;
  ClearLevel(*view, view->base, 0);
  return NV3_OK;
}

ErrorCode FLDCopyByTagEx(const ExtLayout *src, const ExtLayout *dst) { return CopyByTag(src, dst); }

ErrorCode FLDLoadRecordEx(const void *src, const ExtLayout *view) { return LoadRecord(src, view); }
