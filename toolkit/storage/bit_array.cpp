// Bit arrays over 8-, 16- and 32-bit units: set, clear, test and search.

#include "toolkit/storage/bit_array.h"

#include <cstddef>

// The single-bit masks of every width.
static constexpr uint32_t kBitMask[32] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,  1u << 8,  1u << 9,  1u << 10,
    1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15, 1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21,
    1u << 22, 1u << 23, 1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31};

// The halving masks: each keeps the lower half of what the one before kept.
static constexpr uint32_t kHalves8[] = {0x0F, 0x33, 0x55};
// The count of masks per width is the number of times its bits halve down to one: 3 for 8 bits, 4
// for 16, 5 for 32.
static constexpr uint32_t kHalves16[] = {0x00FF, 0x0F0F, 0x3333, 0x5555};
static constexpr uint32_t kHalves32[] = {0x0000FFFF, 0x00FF00FF, 0x0F0F0F0F, 0x33333333, 0x55555555};

// Ties each unit type to its bit count and halving masks; kSteps must equal the length of the
// kHalves array it names, or the search reads past it or stops short.
template <typename Unit> struct Width;
template <> struct Width<uint8_t> {
  static constexpr int32_t kBits = 8;
  static constexpr const uint32_t *kHalves = kHalves8;
  static constexpr size_t kSteps = 3;
};
template <> struct Width<uint16_t> {
  static constexpr int32_t kBits = 16;
  static constexpr const uint32_t *kHalves = kHalves16;
  static constexpr size_t kSteps = 4;
};
template <> struct Width<uint32_t> {
  static constexpr int32_t kBits = 32;
  static constexpr const uint32_t *kHalves = kHalves32;
  static constexpr size_t kSteps = 5;
};

// The lowest clear bit by halving: while the bits under a mask are all ones
// the answer lies in the other half (the step counts); otherwise the bits
// outside the mask become ones so that the next, narrower masks look only
// inside it.
template <typename Unit> static int32_t LowestClearOf(Unit unit) {
  // The unit's all-ones value in 32 bits (0xFF for uint8_t): a full unit has no clear bit, and
  // ORing with ~m & kAll keeps v within the unit's width.
  constexpr uint32_t kAll = Unit(~Unit(0));
  uint32_t v = unit;
  if (v == kAll) return -1;
  // Trace for the 8-bit unit 0x07: 0x0F is not full, so v becomes 0xF7; 0x33 and 0x55 are then
  // full, adding 2 and 1, giving 3.
  int32_t result = 0, step = Width<Unit>::kBits;
  for (size_t i = 0; i < Width<Unit>::kSteps; ++i) {
    const uint32_t m = Width<Unit>::kHalves[i];
    step /= 2;
    if ((v & m) == m)
      result += step;
    else
      v |= ~m & kAll;
  }
  return result;
}

// The same with the roles of ones and zeros swapped.
template <typename Unit> static int32_t LowestSetOf(Unit unit) {
  // Trace for 0x08: 0x0F holds a one, so v is cut to 0x08; 0x33 and 0x55 then see only zeros,
  // adding 2 and 1, giving 3.
  uint32_t v = unit;
  if (v == 0) return -1;
  int32_t result = 0, step = Width<Unit>::kBits;
  for (size_t i = 0; i < Width<Unit>::kSteps; ++i) {
    const uint32_t m = Width<Unit>::kHalves[i];
    step /= 2;
    if ((v & m) == 0)
      result += step;
    else
      v &= m;
  }
  return result;
}

// The unit is bit / w and the mask bit % w: bit 19 in 16-bit units is unit 1, mask 1 << 3. The
// Unit casts cut the int promotion back to the unit's width.
template <typename Unit> static ErrorCode SetBit(Unit *array, int32_t bit, bool on) {
  if (bit < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  constexpr int32_t w = Width<Unit>::kBits;
  const Unit mask = Unit(kBitMask[bit % w]);
  if (on)
    array[bit / w] = Unit(array[bit / w] | mask);
  else
    array[bit / w] = Unit(array[bit / w] & Unit(~mask));
  return NV3_OK;
}

// Gives 1 or 0 through the ErrorCode return, so only the negative-bit error is below 0.
template <typename Unit> static ErrorCode TestBit(const Unit *array, int32_t bit) {
  if (bit < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  constexpr int32_t w = Width<Unit>::kBits;
  return (array[bit / w] & kBitMask[bit % w]) != 0 ? 1 : 0;
}

// Any nonzero flag searches for set bits. Whole units are searched first, then the partial unit,
// whose bits at or past `rest` lie beyond n.
template <typename Unit> static int32_t FindFirst(const Unit *array, int32_t n, int32_t flag) {
  if (n <= 0) return -1;
  constexpr int32_t w = Width<Unit>::kBits;
  const int32_t whole = n / w;
  for (int32_t u = 0; u < whole; ++u) {
    const int32_t b = flag != 0 ? LowestSetOf<Unit>(array[u]) : LowestClearOf<Unit>(array[u]);
    if (b >= 0) return u * w + b;
  }
  const int32_t rest = n % w;
  if (rest == 0) return -1;
  // Only the first `rest` bits of the partial unit count.
  const int32_t b = flag != 0 ? LowestSetOf<Unit>(array[whole]) : LowestClearOf<Unit>(array[whole]);
  // For n = 20 in 8-bit units: whole = 2 and rest = 4, so a hit at bit 5 of unit 2 would be bit 21
  // and gives -1.
  return b >= 0 && b < rest ? whole * w + b : -1;
}

// The value stored is the value returned, -1 included.
static int32_t Give(int32_t result, int32_t *out) {
  if (out != nullptr) *out = result;
  return result;
}

// Each wrapper picks its template by the array's element type.
ErrorCode BITSet(uint8_t *array, int32_t bit) { return SetBit(array, bit, true); }
ErrorCode BITSet16(uint16_t *array, int32_t bit) { return SetBit(array, bit, true); }
ErrorCode BITSet32(uint32_t *array, int32_t bit) { return SetBit(array, bit, true); }
ErrorCode BITClear(uint8_t *array, int32_t bit) { return SetBit(array, bit, false); }
ErrorCode BITClear16(uint16_t *array, int32_t bit) { return SetBit(array, bit, false); }
ErrorCode BITClear32(uint32_t *array, int32_t bit) { return SetBit(array, bit, false); }
ErrorCode BITTest(const uint8_t *array, int32_t bit) { return TestBit(array, bit); }
ErrorCode BITTest16(const uint16_t *array, int32_t bit) { return TestBit(array, bit); }
ErrorCode BITTest32(const uint32_t *array, int32_t bit) { return TestBit(array, bit); }

int32_t BITFindFirst(const uint8_t *array, int32_t n, int32_t flag) { return FindFirst(array, n, flag); }
int32_t BITFindFirst16(const uint16_t *array, int32_t n, int32_t flag) { return FindFirst(array, n, flag); }
int32_t BITFindFirst32(const uint32_t *array, int32_t n, int32_t flag) { return FindFirst(array, n, flag); }

// The unit type is given explicitly, so the halving masks match the named width.
int32_t BITLowestClear(uint8_t unit, int32_t *out) { return Give(LowestClearOf<uint8_t>(unit), out); }
int32_t BITLowestClear16(uint16_t unit, int32_t *out) { return Give(LowestClearOf<uint16_t>(unit), out); }
int32_t BITLowestClear32(uint32_t unit, int32_t *out) { return Give(LowestClearOf<uint32_t>(unit), out); }
int32_t BITLowestSet(uint8_t unit, int32_t *out) { return Give(LowestSetOf<uint8_t>(unit), out); }
int32_t BITLowestSet16(uint16_t unit, int32_t *out) { return Give(LowestSetOf<uint16_t>(unit), out); }
int32_t BITLowestSet32(uint32_t unit, int32_t *out) { return Give(LowestSetOf<uint32_t>(unit), out); }
