// Sorting and searching arrays of fixed-size elements and of 16-bit and 32-bit integers.

#include "toolkit/foundation/sort.h"

#include <cstddef>
#include <cstring>

// Every array is a toolkit block, so its byte size fits in 32 bits. Checking
// this before the first access keeps offsets from wrapping past the array.
static bool FitsBlock(int32_t count, int32_t size) { return int64_t(count) * size <= INT32_MAX; }

static bool KnownMode(int32_t mode) { return mode == SRT_MODE_ANY || mode == SRT_MODE_FIRST || mode == SRT_MODE_LAST; }

// The checks every generic routine shares; the plain byte compare must not
// read past its element.
static ErrorCode CheckElements(int32_t count, int32_t size, int32_t keylen, SRTCompareProc compare) {
  // A size below 1 is rejected outright. The keylen range matters only for the default byte
  // compare, which reads keylen bytes of each element; a compare procedure gets keylen as it is. A
  // count of 0 or less skips the block check, since it reaches no element.
  if (size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!compare && (keylen < 0 || keylen > size)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count > 0 && !FitsBlock(count, size)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return NV3_OK;
}

// memcmp and strncmp may return any magnitude; Sign folds it to -1, 0 or 1, so Sign(-37) is -1.
static int32_t Sign(int32_t c) { return (c > 0) - (c < 0); }

// The default compare for generic elements; context is ignored. With keylen 0 nothing is compared,
// so all elements are equal: sorts move nothing and searches match at the first element they
// probe.
static int32_t CompareBytes(void *, const void *element, const void *other, int32_t keylen) {
  return Sign(std::memcmp(element, other, size_t(keylen)));
}

// Comparing avoids the overflow of subtracting: INT32_MIN - 1 would wrap, while this gives -1.
template <class T> static int32_t CompareValues(T a, T b) { return (a > b) - (a < b); }

// Shell's method with halving gaps: a gapped insertion sort per gap. `a`
// gives greater(i, j), hold(j), greaterThanHeld(i), move(from, to), put(i).
template <class Array> static void ShellSort(Array &a, int32_t count) {
  // Gaps halve down to 1 (count 10 runs gaps 5, 2, 1). The last pass is a plain insertion sort, so
  // the result is ordered whatever the earlier passes did. A count below 2 starts at gap 0 and
  // does nothing.
  for (int32_t gap = count / 2; gap > 0; gap /= 2) {
    for (int32_t i = 0; i + gap < count; ++i) {
      // Only an out-of-order pair starts a shift; element i + gap is held aside because the first
      // move overwrites its slot.
      if (!a.greater(i, i + gap)) continue;
      a.hold(i + gap);
      int32_t j = i;
      do {
        // The first move needs no test, since greater(i, i + gap) already held. Later moves follow
        // the gap chain down while the element there is strictly greater than the held one; the
        // held element then fills the freed slot.
        a.move(j, j + gap);
        j -= gap;
      } while (j >= 0 && a.greaterThanHeld(j));
      a.put(j + gap);
    }
  }
}

namespace {

// held must point to at least size bytes apart from the array: hold copies an element there before
// move overwrites that element's slot, and greaterThanHeld passes it to compare as an element.
struct ElementArray {
  unsigned char *base;
  size_t size;
  int32_t keylen;
  SRTCompareProc compare;
  void *context;
  unsigned char *held;

  unsigned char *at(int32_t i) const { return base + size_t(i) * size; }
  bool greater(int32_t i, int32_t j) const { return compare(context, at(i), at(j), keylen) > 0; }
  bool greaterThanHeld(int32_t i) const { return compare(context, at(i), held, keylen) > 0; }
  void hold(int32_t i) const { std::memcpy(held, at(i), size); }
  void move(int32_t from, int32_t to) const { std::memcpy(at(to), at(from), size); }
  void put(int32_t i) const { std::memcpy(at(i), held, size); }
};

template <class T, class Compare> struct ValueArray {
  T *base;
  Compare compare;
  T held;

  bool greater(int32_t i, int32_t j) const { return compare(base[i], base[j]) > 0; }
  bool greaterThanHeld(int32_t i) const { return compare(base[i], held) > 0; }
  void hold(int32_t i) { held = base[i]; }
  void move(int32_t from, int32_t to) { base[to] = base[from]; }
  void put(int32_t i) { base[i] = held; }
};

} // namespace

template <class T, class Compare> static void SortValues(T *array, int32_t count, Compare compare) {
  ValueArray<T, Compare> a{array, compare, T()};
  ShellSort(a, count);
}

template <class T>
static ErrorCode SortValueArray(T *array, int32_t count, SRTValueCompareProc compare, void *context) {
  // A count below 2 succeeds before the null check, so a null array of 0 or 1 elements is
  // accepted.
  if (count < 2) return NV3_OK;
  if (!array || !FitsBlock(count, int32_t(sizeof(T)))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (compare)
    SortValues(array, count, [=](T a, T b) { return compare(context, a, b, int32_t(sizeof(T))); });
  else
    SortValues(array, count, CompareValues<T>);
  return NV3_OK;
}

namespace {

// The two searches; `probe(i)` compares element i with the key.
struct LinearScan {
  // Returns a 1-based position. The first match is already the first of its run, so SRT_MODE_FIRST
  // acts as SRT_MODE_ANY. For 3 5 5 5 7 and key 5, ANY and FIRST give 2 and LAST gives 4.
  template <class Probe> int32_t operator()(int32_t count, int32_t mode, Probe probe) const {
    for (int32_t i = 0; i < count; ++i) {
      if (probe(i) != 0) continue;
      if (mode == SRT_MODE_LAST)
        while (i + 1 < count && probe(i + 1) == 0)
          ++i;
      return i + 1;
    }
    return 0;
  }
};

struct BinaryScan {
  template <class Probe> int32_t operator()(int32_t count, int32_t mode, Probe probe) const {
    // Searches indices lo..hi inclusive. When nothing matches, the loop ends with lo = hi + 1; lo
    // is the first index whose element is greater than the key, and hi is the last index whose
    // element is smaller.
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
      // Halving the distance keeps lo + hi from overflowing on huge counts.
      int32_t mid = lo + (hi - lo) / 2;
      int32_t c = probe(mid);
      if (c > 0) {
        hi = mid - 1;
      } else if (c < 0) {
        lo = mid + 1;
      } else {
        // The match may lie anywhere in a run of equal elements, so FIRST and LAST step one
        // element at a time to the run's edge. A long run costs linear time.
        if (mode == SRT_MODE_FIRST)
          while (mid > 0 && probe(mid - 1) == 0)
            --mid;
        if (mode == SRT_MODE_LAST)
          while (mid + 1 < count && probe(mid + 1) == 0)
            ++mid;
        return mid + 1;
      }
    }
    // For 2 4 6 and key 5 the loop ends with lo 2 and hi 1, so FIRST gives 3 (before the 6) and
    // LAST gives 2 (the 4). A key above every element makes FIRST give count + 1.
    if (mode == SRT_MODE_FIRST) return lo + 1;
    if (mode == SRT_MODE_LAST) return hi + 1;
    return 0;
  }
};

} // namespace

// Runs a search routine over generic elements after the shared checks.
template <class Search>
static ErrorCode SearchElements(const void *base, const void *key, int32_t count, int32_t size, int32_t keylen,
                                int32_t mode, SRTCompareProc compare, void *context, Search search) {
  // The checks run in this order, so an unknown mode or a bad size fails even for an empty array,
  // while a null base or key passes when count is below 1.
  if (!KnownMode(mode)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode err = CheckElements(count, size, keylen, compare)) return err;
  if (count < 1) return 0;
  // A binary search may answer count + 1, the place after the last element.
  if (!base || !key || count == INT32_MAX) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!compare) compare = CompareBytes;
  const unsigned char *bytes = static_cast<const unsigned char *>(base);
  return search(count, mode,
                [&](int32_t i) { return Sign(compare(context, bytes + size_t(i) * size_t(size), key, keylen)); });
}

// The same over 16-bit or 32-bit integers.
template <class T, class Search>
static ErrorCode SearchValues(const T *array, T key, int32_t count, int32_t mode, SRTValueCompareProc compare,
                              void *context, Search search) {
  if (!KnownMode(mode)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count < 1) return 0;
  if (!array || !FitsBlock(count, int32_t(sizeof(T)))) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (compare)
    return search(count, mode, [&](int32_t i) { return Sign(compare(context, array[i], key, int32_t(sizeof(T)))); });
  return search(count, mode, [&](int32_t i) { return CompareValues(array[i], key); });
}

namespace {

// The context SRTSortByKey hands its compare procedures; it keeps offset + length within the
// element size.
struct KeyPlace {
  size_t offset;
  size_t length; // bytes compared, or the most a text may run
};

} // namespace

static int32_t CompareKeyBytes(void *context, const void *element, const void *other, int32_t) {
  const KeyPlace *key = static_cast<const KeyPlace *>(context);
  return Sign(std::memcmp(static_cast<const char *>(element) + key->offset,
                          static_cast<const char *>(other) + key->offset, key->length));
}

// strncmp compares as unsigned bytes and stops at the first NUL or at the
// element's end, whichever comes first.
static int32_t CompareKeyTexts(void *context, const void *element, const void *other, int32_t) {
  const KeyPlace *key = static_cast<const KeyPlace *>(context);
  return Sign(std::strncmp(static_cast<const char *>(element) + key->offset,
                           static_cast<const char *>(other) + key->offset, key->length));
}

ErrorCode SRTSort(void *base, int32_t count, int32_t size, int32_t keylen, SRTCompareProc compare, void *context,
                  void *scratch) {
  if (ErrorCode err = CheckElements(count, size, keylen, compare)) return err;
  // An element above SRT_LOCAL_ELEMENT_SIZE does not fit the local hold buffer. This check comes
  // before the count test, so it fails even for 0 or 1 element.
  if (size > SRT_LOCAL_ELEMENT_SIZE && !scratch) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count < 2) return NV3_OK;
  if (!base) return NV3_ERR_GEN_BAD_ARGUMENT;

  // Aligned for any type, because the held copy reaches the compare procedure as an element that
  // it may read as a structure.
  alignas(std::max_align_t) unsigned char local[SRT_LOCAL_ELEMENT_SIZE];
  ElementArray a{
      static_cast<unsigned char *>(base), size_t(size), keylen,
      compare ? compare : CompareBytes,   context,      scratch ? static_cast<unsigned char *>(scratch) : local};
  ShellSort(a, count);
  return NV3_OK;
}

ErrorCode SRTSortByKey(void *base, int32_t count, int32_t size, int32_t keyoffset, int32_t keylen, void *scratch) {
  if (size < 1 || keyoffset < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  KeyPlace key{size_t(keyoffset), 0};
  if (keylen > 0) {
    // The sum is taken in 64 bits so it cannot wrap. With size 16 and offset 4, keylen 12 fits and
    // 13 is rejected.
    if (int64_t(keyoffset) + keylen > size) return NV3_ERR_GEN_BAD_ARGUMENT;
    key.length = size_t(keylen);
  } else {
    // A text key runs at most to the element's end: size 16 and offset 4 give strncmp a limit of
    // 12 bytes.
    if (keyoffset >= size) return NV3_ERR_GEN_BAD_ARGUMENT;
    key.length = size_t(size - keyoffset);
  }
  // keylen only passes through SRTSort: with a compare procedure set, CheckElements does not
  // range-check it, so 0 or a negative value is accepted.
  return SRTSort(base, count, size, keylen, keylen > 0 ? CompareKeyBytes : CompareKeyTexts, &key, scratch);
}

ErrorCode SRTSortShorts(int16_t *array, int32_t count, SRTValueCompareProc compare, void *context) {
  return SortValueArray(array, count, compare, context);
}

ErrorCode SRTSortLongs(int32_t *array, int32_t count, SRTValueCompareProc compare, void *context) {
  return SortValueArray(array, count, compare, context);
}

ErrorCode SRTLinearSearch(const void *base, const void *key, int32_t count, int32_t size, int32_t keylen, int32_t mode,
                          SRTCompareProc compare, void *context) {
  return SearchElements(base, key, count, size, keylen, mode, compare, context, LinearScan());
}

ErrorCode SRTLinearSearchShorts(const int16_t *array, int16_t key, int32_t count, int32_t mode,
                                SRTValueCompareProc compare, void *context) {
  return SearchValues(array, key, count, mode, compare, context, LinearScan());
}

ErrorCode SRTLinearSearchLongs(const int32_t *array, int32_t key, int32_t count, int32_t mode,
                               SRTValueCompareProc compare, void *context) {
  return SearchValues(array, key, count, mode, compare, context, LinearScan());
}

ErrorCode SRTBinarySearch(const void *base, const void *key, int32_t count, int32_t size, int32_t keylen, int32_t mode,
                          SRTCompareProc compare, void *context) {
  return SearchElements(base, key, count, size, keylen, mode, compare, context, BinaryScan());
}

ErrorCode SRTBinarySearchShorts(const int16_t *array, int16_t key, int32_t count, int32_t mode,
                                SRTValueCompareProc compare, void *context) {
  return SearchValues(array, key, count, mode, compare, context, BinaryScan());
}

ErrorCode SRTBinarySearchLongs(const int32_t *array, int32_t key, int32_t count, int32_t mode,
                               SRTValueCompareProc compare, void *context) {
  return SearchValues(array, key, count, mode, compare, context, BinaryScan());
}
