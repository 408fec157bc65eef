// Byte-order flipping of numbers and records, by size lists or field descriptors, with text turns.

#include "toolkit/foundation/flip.h"

#include <algorithm>
#include <cstring>

#include "platform/process.h"
#include "toolkit/foundation/chartables.h"

// A null address here is a caller's fault that no result code would
// surface: stop where it happened.
[[noreturn]] static void NullAddress(const char *routine) {
  ERRAlert(NV3_ERR_REALITY_CHECK, 0, routine, 1);
  PLExitProcess(255); // not reached: the alert above ends the process
}

template <typename T> static void ReverseWord(uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
  if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
  if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

static void Reverse(uint8_t *p, uint64_t n) {
  switch (n) {
  case 0:
  case 1: return;
  case 2: ReverseWord<uint16_t>(p); return;
  case 4: ReverseWord<uint32_t>(p); return;
  case 8: ReverseWord<uint64_t>(p); return;
  default: std::reverse(p, p + n);
  }
}

// One flip-layout entry at p: flips what it names and returns the bytes it
// advances.
static uint64_t FlipEntry(uint8_t *p, int32_t n) {
  if (n < 0) return -static_cast<int64_t>(n);
  Reverse(p, static_cast<uint64_t>(n));
  return static_cast<uint64_t>(n);
}

static uint64_t EntryAdvance(int32_t n) { return n < 0 ? -static_cast<int64_t>(n) : n; }

// The bytes a FlipLayout covers, or -1 when it runs past `limit`.
static int64_t MeasureFlipLayout(va_list list, int64_t limit) {
  va_list copy;
  va_copy(copy, list);
  int64_t covered = 0;
  for (int32_t n = va_arg(copy, int32_t); n != 0 && covered >= 0; n = va_arg(copy, int32_t)) {
    covered += static_cast<int64_t>(EntryAdvance(n));
    if (covered > limit) covered = -1;
  }
  va_end(copy);
  return covered;
}

static void ApplyFlipLayout(uint8_t *record, va_list list) {
  va_list copy;
  va_copy(copy, list);
  for (int32_t n = va_arg(copy, int32_t); n != 0; n = va_arg(copy, int32_t))
    record += FlipEntry(record, n);
  va_end(copy);
}

// How reading a list into steps can end besides with the bytes it covers.
constexpr int64_t kPastLimit = -1;      // the list runs past its limit
constexpr int64_t kTooManyNumbers = -2; // it names more numbers than a plan holds

// Reads a FlipLayout (through a copy) into `steps`, one per number to flip
// (entries of 2 bytes or more), in the list's order; stops at the list's 0,
// or as soon as the list runs past `limit` or the steps are full. Returns
// the bytes the list covers, kPastLimit or kTooManyNumbers; *count
// receives the number of steps.
static int64_t ReadSteps(va_list list, int64_t limit, FlipPlanStep (&steps)[FLIP_PLAN_MAX_NUMBERS], int32_t *count) {
  va_list copy;
  va_copy(copy, list);
  int64_t at = 0, result = 0;
  int32_t k = 0;
  for (int32_t n = va_arg(copy, int32_t); n != 0; n = va_arg(copy, int32_t)) {
    const int64_t advance = static_cast<int64_t>(EntryAdvance(n));
    if (at + advance > limit) {
      result = kPastLimit;
      break;
    }
    if (n > 1) {
      if (k == FLIP_PLAN_MAX_NUMBERS) {
        result = kTooManyNumbers;
        break;
      }
      steps[k++] = {static_cast<uint32_t>(at), static_cast<uint32_t>(n)};
    }
    at += advance;
  }
  va_end(copy);
  *count = k;
  return result < 0 ? result : at;
}

// Fills a plan from steps in the list's order: grouped by width, so that
// flipping by it runs one tight loop per width and never asks which width
// comes next. The numbers never overlap, so their order does not matter.
static void GroupSteps(const FlipPlanStep *steps, int32_t count, int64_t covered, FlipPlan *plan) {
  int32_t k = 0;
  auto take = [&](auto wanted) {
    const int32_t first = k;
    for (int32_t i = 0; i < count; ++i)
      if (wanted(steps[i].length)) plan->steps[k++] = steps[i];
    return k - first;
  };
  plan->words = take([](uint32_t n) { return n == 2; });
  plan->dwords = take([](uint32_t n) { return n == 4; });
  plan->qwords = take([](uint32_t n) { return n == 8; });
  plan->others = take([](uint32_t n) { return n != 2 && n != 4 && n != 8; });
  plan->covered = static_cast<int32_t>(covered);
}

[[gnu::always_inline]] static inline void ApplyPlan(const FlipPlan &plan, uint8_t *record) {
  const FlipPlanStep *s = plan.steps;
#pragma GCC unroll 4
  for (const FlipPlanStep *end = s + plan.words; s < end; ++s)
    ReverseWord<uint16_t>(record + s->offset);
#pragma GCC unroll 4
  for (const FlipPlanStep *end = s + plan.dwords; s < end; ++s)
    ReverseWord<uint32_t>(record + s->offset);
  for (const FlipPlanStep *end = s + plan.qwords; s < end; ++s)
    ReverseWord<uint64_t>(record + s->offset);
  for (const FlipPlanStep *end = s + plan.others; s < end; ++s)
    std::reverse(record + s->offset, record + s->offset + s->length);
}

// Flips a stored structure by a FlipLayout held as an array, without its
// ending 0; returns the structure's size.
template <size_t N> static uint64_t ApplyFixedFlipLayout(uint8_t *p, const int32_t (&sizes)[N]) {
  uint64_t at = 0;
  for (int32_t n : sizes)
    at += FlipEntry(p + at, n);
  return at;
}

static bool TurnsMacToWin(int32_t mode) { return mode == FLIP_NUMBERS_MAC_TO_WIN || mode == FLIP_TEXT_MAC_TO_WIN; }
static bool TurnsWinToMac(int32_t mode) { return mode == FLIP_NUMBERS_WIN_TO_MAC || mode == FLIP_TEXT_WIN_TO_MAC; }
static bool TextOnly(int32_t mode) { return mode == FLIP_TEXT_MAC_TO_WIN || mode == FLIP_TEXT_WIN_TO_MAC; }

// The text turn over any length: the character tables take at most
// 2^31 - 1 bytes at a time.
static void TurnText(uint8_t *p, uint64_t n, int32_t mode) {
  if (!TurnsMacToWin(mode) && !TurnsWinToMac(mode)) return;
  for (uint64_t done = 0; done < n;) {
    const int32_t part = static_cast<int32_t>(std::min<uint64_t>(n - done, INT32_MAX));
    char *text = reinterpret_cast<char *>(p + done);
    TurnsMacToWin(mode) ? CSMacToWin(text, part) : CSWinToMac(text, part);
    done += static_cast<uint64_t>(part);
  }
}

// One element of a plain field by its type.
static void FlipElement(uint8_t *p, uint32_t length, uint16_t type, int32_t mode, bool numbers) {
  const uint16_t code = type & FLD_TYPE_MASK;
  if ((code & 1) == 0) {
    TurnText(p, length, mode);
  } else if (numbers && code == FLD_DECIMAL) {
    if (length > 1) Reverse(p + 1, length - 1);
  } else if (numbers) {
    Reverse(p, length);
  }
}

// Flips `span` descriptors of a checked table over the record at base;
// member offsets count from the record start, so a group element k moves
// the base by (k - 1) x the group's length.
static void FlipSpan(uint8_t *base, const FieldDescriptor *d, int32_t span, int32_t mode) {
  const bool numbers = !TextOnly(mode);
  for (int32_t i = 0; i < span;) {
    const FieldDescriptor f = d[i]; // packed: a copy reads any address
    const int32_t members = f.type & FLD_TYPE_MASK;
    for (uint32_t e = 0; e < f.count; ++e) {
      if ((f.type & FLD_GROUP) != 0) {
        FlipSpan(base + static_cast<size_t>(e) * f.length, d + i + 1, members, mode);
      } else {
        FlipElement(base + f.offset + static_cast<size_t>(e) * f.length, f.length, f.type, mode, numbers);
      }
    }
    i += (f.type & FLD_GROUP) != 0 ? 1 + members : 1;
  }
}

// Flips a checked extended layout over the record at base.
static void FlipByExtLayout(const ExtLayout &v, uint8_t *base, int32_t mode) {
  for (uint32_t i = 0; i < v.count; ++i) {
    const ExtFieldDescriptor f = v.descriptors[i];
    // A field of no length holds nothing to flip, however often it repeats.
    if (f.length == 0) continue;
    uint8_t *first = base + f.offset;
    if ((f.type & FLD_GROUP) == 0) {
      for (uint32_t e = 0; e < f.count; ++e)
        FlipElement(first + static_cast<size_t>(e) * f.length, f.length, f.type, mode, true);
      continue;
    }
    ExtLayout sub;
    const ErrorCode found = FLDGetGroupLayout(&v, &f, &sub);
    if (found < 0) return; // not reached: the check found every sub-layout
    for (uint32_t e = 0; e < f.count; ++e)
      FlipByExtLayout(sub, first + static_cast<size_t>(e) * f.length, mode);
  }
}

// FLIPImage and FLIPImageEx read the count before the flip when the image
// arrives in machine order, after it when it arrives in file order.
template <typename T> static T CountToRead(T stored, int32_t flag) {
  if (flag != 0) return stored;
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(stored);
  return __builtin_bswap32(stored);
}

uint16_t FLIPWordValue(uint16_t value) { return __builtin_bswap16(value); }

uint32_t FLIPDWordValue(uint32_t value) { return __builtin_bswap32(value); }

void FLIPWord(void *address) {
  if (address == nullptr) NullAddress("Flip W");
  ReverseWord<uint16_t>(static_cast<uint8_t *>(address));
}

void FLIPDWord(void *address) {
  if (address == nullptr) NullAddress("Flip DW");
  ReverseWord<uint32_t>(static_cast<uint8_t *>(address));
}

void FLIPCard(void *address, int32_t n) {
  if (address == nullptr) NullAddress("Flip Card");
  if (n > 1) Reverse(static_cast<uint8_t *>(address), static_cast<uint64_t>(n));
}

void FLIPCardAfterFirst(void *address, int32_t n) {
  if (address == nullptr) NullAddress("Flip Card");
  if (n > 2) Reverse(static_cast<uint8_t *>(address) + 1, static_cast<uint64_t>(n) - 1);
}

void FLIPDWords(int32_t n, void *address) {
  if (address == nullptr) NullAddress("Flip DW");
  for (int32_t i = 0; i < n; ++i)
    ReverseWord<uint32_t>(static_cast<uint8_t *>(address) + 4 * static_cast<size_t>(i));
}

// One pass flips each entry once it is known to fit. A list that runs
// past the record is walked again up to the entry that did not fit, which
// flips back what was flipped (each flip is its own inverse), so that the
// record is left as it came.
ErrorCode FLIPLayoutV(void *record, int32_t size, va_list list) {
  if (record == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t *const p = static_cast<uint8_t *>(record);
  va_list copy;
  va_copy(copy, list);
  int64_t at = 0, done = 0; // done: the entries flipped
  bool fits = true;
  for (int32_t n = va_arg(copy, int32_t); n != 0; n = va_arg(copy, int32_t), ++done) {
    const int64_t advance = static_cast<int64_t>(EntryAdvance(n));
    if (at + advance > size) {
      fits = false;
      break;
    }
    if (n > 1) Reverse(p + at, static_cast<uint64_t>(n));
    at += advance;
  }
  va_end(copy);
  if (fits) return static_cast<ErrorCode>(at);
  va_copy(copy, list);
  for (int64_t k = 0, back = 0; k < done; ++k)
    back += static_cast<int64_t>(FlipEntry(p + back, va_arg(copy, int32_t)));
  va_end(copy);
  return NV3_ERR_GEN_BAD_SIZE;
}

ErrorCode FLIPLayout(void *record, int32_t size, ...) {
  va_list list;
  va_start(list, size);
  const ErrorCode result = FLIPLayoutV(record, size, list);
  va_end(list);
  return result;
}

ErrorCode FLIPLayoutArray(int32_t count, void *record, int32_t size, ...) {
  if (count <= 0) return 0;
  if (record == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  va_list list;
  va_start(list, size);
  FlipPlanStep steps[FLIP_PLAN_MAX_NUMBERS];
  int32_t numbers;
  int64_t each = ReadSteps(list, size, steps, &numbers);
  const bool planned = each != kTooManyNumbers;
  if (!planned) each = MeasureFlipLayout(list, size);
  const int64_t total = each * count;
  if (each > 0 && total <= size) {
    uint8_t *p = static_cast<uint8_t *>(record);
    if (planned) {
      FlipPlan plan;
      GroupSteps(steps, numbers, each, &plan);
      for (int32_t k = 0; k < count; ++k, p += each)
        ApplyPlan(plan, p);
    } else {
      for (int32_t k = 0; k < count; ++k, p += each)
        ApplyFlipLayout(p, list);
    }
  }
  va_end(list);
  if (each < 0 || total > size) return NV3_ERR_GEN_BAD_SIZE;
  return static_cast<ErrorCode>(total);
}

ErrorCode FLIPCompileLayoutV(FlipPlan *plan, va_list list) {
  if (plan == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FlipPlanStep steps[FLIP_PLAN_MAX_NUMBERS];
  int32_t count;
  const int64_t covered = ReadSteps(list, INT32_MAX, steps, &count);
  if (covered < 0) {
    *plan = FlipPlan{};
    plan->covered = NV3_ERR_GEN_BAD_SIZE;
    return NV3_ERR_GEN_BAD_SIZE;
  }
  GroupSteps(steps, count, covered, plan);
  return static_cast<ErrorCode>(covered);
}

ErrorCode FLIPCompileLayout(FlipPlan *plan, ...) {
  va_list list;
  va_start(list, plan);
  const ErrorCode result = FLIPCompileLayoutV(plan, list);
  va_end(list);
  return result;
}

ErrorCode FLIPByPlan(const FlipPlan *plan, void *record, int32_t size) {
  if (plan == nullptr || record == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (plan->covered < 0) return plan->covered;
  const int64_t steps = int64_t(plan->words) + plan->dwords + plan->qwords + plan->others;
  if (plan->words < 0 || plan->dwords < 0 || plan->qwords < 0 || plan->others < 0 || steps > FLIP_PLAN_MAX_NUMBERS)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  if (plan->covered > size) return NV3_ERR_GEN_BAD_SIZE;
  ApplyPlan(*plan, static_cast<uint8_t *>(record));
  return plan->covered;
}

ErrorCode FLIPFields(int32_t count, uint8_t *base, int32_t size, const FieldDescriptor *descriptors, int32_t mode) {
  if (count < 0 || size < 0 || base == nullptr || (count > 0 && descriptors == nullptr))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count > UINT16_MAX) return NV3_ERR_GEN_BAD_SIZE;
  const FieldTable table{static_cast<uint16_t>(count), static_cast<uint16_t>(std::min<int32_t>(size, UINT16_MAX)),
                         const_cast<FieldDescriptor *>(descriptors), base};
  const ErrorCode err = FLDCheckTable(&table);
  if (err < 0) return err;
  FlipSpan(base, descriptors, count, mode);
  return NV3_OK;
}

ErrorCode FLIPRecordByLayout(const FieldTable *table, void *record, int32_t mode) {
  if (table == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t *base = record != nullptr ? static_cast<uint8_t *>(record) : table->base;
  if (base == nullptr) NullAddress("Flip Card");
  const ErrorCode err = FLDCheckTable(table);
  if (err < 0) return err;
  FlipSpan(base, table->descriptors, table->count, mode);
  return NV3_OK;
}

ErrorCode FLIPRecordByFieldList(const ExtLayout *layout, void *record, int32_t mode) {
  if (layout == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t *base = record != nullptr ? static_cast<uint8_t *>(record) : layout->base;
  if (base == nullptr) NullAddress("Flip Card");
  const ErrorCode err = FLDCheckLayoutEx(layout);
  if (err < 0) return err;
  FlipByExtLayout(*layout, base, mode);
  return NV3_OK;
}

ErrorCode FLIPField(void *address, const ExtFieldDescriptor *descriptor, int32_t mode) {
  if (descriptor == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ExtFieldDescriptor f = *descriptor;
  if ((f.type & FLD_GROUP) != 0 || (address == nullptr && f.length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  FlipElement(static_cast<uint8_t *>(address), f.length, f.type, mode, true);
  return NV3_OK;
}

ErrorCode FLIPConvertText(void *address, int32_t n, int32_t mode) {
  if (n < 0 || (address == nullptr && n > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  TurnText(static_cast<uint8_t *>(address), static_cast<uint64_t>(n), mode);
  return NV3_OK;
}

ErrorCode FLIPImage(FieldTable *table, size_t bytes, int32_t flag) {
  if (table == nullptr) NullAddress("Flip Image");
  const uint16_t count = CountToRead(table->count, flag);
  if (count > 0 && table->descriptors == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count > bytes / sizeof(FieldDescriptor)) return NV3_ERR_GEN_BAD_SIZE;
  table->count = __builtin_bswap16(table->count);
  table->recordLength = __builtin_bswap16(table->recordLength);
  static constexpr int32_t kDescriptor[] = {4, 2, 2, 2, 2};
  uint8_t *d = reinterpret_cast<uint8_t *>(table->descriptors);
  for (uint16_t i = 0; i < count; ++i)
    d += ApplyFixedFlipLayout(d, kDescriptor);
  return NV3_OK;
}

ErrorCode FLIPImageEx(void *image, size_t size, int32_t flag) {
  if (image == nullptr) NullAddress("Flip Image");
  uint8_t *p = static_cast<uint8_t *>(image);
  if (size < FLD_EX_LAYOUT_HEAD) return NV3_ERR_GEN_BAD_SIZE;
  uint32_t stored;
  std::memcpy(&stored, p + 4, sizeof stored);
  const uint32_t count = CountToRead(stored, flag);
  if (count > (size - FLD_EX_LAYOUT_HEAD) / sizeof(ExtFieldDescriptor)) return NV3_ERR_GEN_BAD_SIZE;
  static constexpr int32_t kView[] = {4, 4, 4};
  static constexpr int32_t kHead[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  static constexpr int32_t kDescriptor[] = {4, 2, 4, 4, 4};
  static_assert(sizeof kHead / sizeof kHead[0] * 4 == FLD_EX_HEAD_SIZE, "the head is ten words");
  ApplyFixedFlipLayout(p, kView);
  ApplyFixedFlipLayout(p + FLD_EX_VIEW_SIZE, kHead);
  uint8_t *d = p + FLD_EX_LAYOUT_HEAD;
  for (uint32_t i = 0; i < count; ++i)
    d += ApplyFixedFlipLayout(d, kDescriptor);
  return NV3_OK;
}
