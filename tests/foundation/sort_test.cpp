/*
 * Tests the sort and search routines: a sort of fixed-size elements by a leading key, a sort by a
 * key placed at an offset inside each element, sorts of 16- and 32-bit values, and linear and
 * binary searches over each of these. Inputs come from seeded patterns (random, few keys, all
 * equal, sorted, reversed), so a failure reproduces, and results are checked against std::sort,
 * std::stable_sort and the standard bound searches rather than against fixed answers. Arrays sit
 * in vectors of exactly their size, so a sanitizer catches any overrun. The refusal tests pass
 * arrays far smaller than the counts they claim, so a refused call that touched memory would be
 * seen.
 */
#include "toolkit/foundation/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// One element as its own bytes, or a whole array flattened into one buffer.
typedef std::vector<unsigned char> Bytes;

enum Pattern { RANDOM, FEW_KEYS, ALL_EQUAL, SORTED, REVERSED };
const char *const kPatternNames[] = {"random", "few keys", "all equal", "sorted", "reversed"};
const Pattern kPatterns[] = {RANDOM, FEW_KEYS, ALL_EQUAL, SORTED, REVERSED};
// Counts cover the empty and one-element cases, tiny arrays and arrays of a few hundred to a
// thousand elements.
const int32_t kCounts[] = {0, 1, 2, 3, 10, 64, 257, 1000};

// Key values for `count` elements laid out by `pattern`.
std::vector<int32_t> patternValues(Pattern pattern, int32_t count, int32_t lo, int32_t hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> any(lo, hi), few(lo, std::min(hi, lo + 3));
  std::vector<int32_t> v(size_t(count), lo);
  for (int32_t &x : v)
    x = pattern == FEW_KEYS ? few(rng) : pattern == ALL_EQUAL ? (lo + hi) / 2 : any(rng);
  if (pattern == SORTED) std::sort(v.begin(), v.end());
  if (pattern == REVERSED) std::sort(v.begin(), v.end(), std::greater<int32_t>());
  return v;
}

// A compare that fails the test when it is handed anything but a whole
// element of the array or the caller's scratch element, and orders keys
// downwards so that it is seen to be used.
struct Bounds {
  const unsigned char *base;
  size_t size;
  size_t count;
  const unsigned char *scratch;
  int32_t keylen;
  bool strayPointer = false;
  bool wrongKeylen = false;
};

// Inside the array a pointer must lie a whole number of elements from base, e.g. with size 8 base
// + 16 passes and base + 12 does not. Outside the array only the caller's scratch passes; when no
// scratch was given, any outside pointer is accepted, since the sort may then use an element of
// its own.
bool wholeElementOrScratch(const Bounds &b, const void *p) {
  const unsigned char *q = static_cast<const unsigned char *>(p);
  if (q >= b.base && q < b.base + b.size * b.count) return size_t(q - b.base) % b.size == 0;
  return b.scratch ? q == b.scratch : true;
}

int32_t descendingChecked(void *context, const void *element, const void *other, int32_t keylen) {
  Bounds *b = static_cast<Bounds *>(context);
  if (!wholeElementOrScratch(*b, element) || !wholeElementOrScratch(*b, other)) b->strayPointer = true;
  if (keylen != b->keylen) b->wrongKeylen = true;
  // The operands are swapped relative to memcmp, so larger keys come first; with keylen 0 no bytes
  // are compared and every pair is equal.
  return std::memcmp(other, element, size_t(keylen));
}

// Elements of `size` bytes: a key of `keylen` bytes drawn from a small
// alphabet (so that keys repeat), then the element's serial number, so that
// a lost, doubled or half-moved element shows.
std::vector<Bytes> makeElements(Pattern pattern, int32_t count, int32_t size, int32_t keylen, uint32_t seed) {
  // Keys are drawn in 0 to 5; key byte k holds key * 50 + k % 3, so key 3 with keylen 5 gives 150
  // 151 152 150 151, bytes above 127 included.
  std::vector<int32_t> keys = patternValues(pattern, count, 0, 5, seed);
  std::vector<Bytes> elements;
  for (int32_t i = 0; i < count; ++i) {
    Bytes e(size_t(size), 0);
    for (int32_t k = 0; k < keylen; ++k)
      e[size_t(k)] = (unsigned char)(keys[size_t(i)] * 50 + (k % 3)); // high bytes too
    for (size_t k = size_t(keylen); k < e.size(); ++k)
      e[k] = (unsigned char)(i >> (8 * ((k - size_t(keylen)) % 4)));
    elements.push_back(e);
  }
  return elements;
}

Bytes flatten(const std::vector<Bytes> &elements) {
  Bytes flat;
  for (const Bytes &e : elements)
    flat.insert(flat.end(), e.begin(), e.end());
  return Bytes(flat.begin(), flat.end()); // exactly sized, so a sanitizer sees any overrun
}

// Undoes flatten; flat's size must be a multiple of size.
std::vector<Bytes> split(const Bytes &flat, int32_t size) {
  std::vector<Bytes> elements;
  for (size_t at = 0; at < flat.size(); at += size_t(size))
    elements.emplace_back(flat.begin() + long(at), flat.begin() + long(at) + size);
  return elements;
}

// The sort is not stable, so compare the sequence of keys with a reference
// sort and the elements as a multiset.
void expectSortedLike(const std::vector<Bytes> &got, std::vector<Bytes> want,
                      const std::function<bool(const Bytes &, const Bytes &)> &before,
                      const std::function<Bytes(const Bytes &)> &keyOf, const std::string &what) {
  // The key sequence must match a stable reference position by position, while equal keys may come
  // in any order, so the elements themselves are compared as sorted multisets.
  std::stable_sort(want.begin(), want.end(), before);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(keyOf(got[i]), keyOf(want[i])) << what << " at " << i;
  std::vector<Bytes> a = got, b = want;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << what << ": elements lost or changed";
}

TEST(SRTSort, OrdersElementsOfEverySizeLikeAReferenceSort) {
  struct Shape {
    int32_t size, keylen;
  };
  // Sizes 513 and 700 need the caller's scratch element.
  const Shape shapes[] = {{1, 1}, {3, 3}, {8, 2}, {64, 8}, {64, 0}, {512, 5}, {513, 4}, {700, 700}};
  // The seed moves on for every combination, so each run draws different data yet stays
  // reproducible.
  uint32_t seed = 1;
  for (Shape shape : shapes)
    for (Pattern pattern : kPatterns)
      for (int32_t count : kCounts)
        for (bool ownCompare : {false, true}) {
          std::string what = "size " + std::to_string(shape.size) + " keylen " + std::to_string(shape.keylen) + ", " +
                             kPatternNames[pattern] + ", count " + std::to_string(count) +
                             (ownCompare ? ", own compare" : "");
          std::vector<Bytes> elements = makeElements(pattern, count, shape.size, shape.keylen, seed++);
          Bytes flat = flatten(elements);
          // One element's worth of scratch; it is passed, and known to Bounds, only when the
          // element is larger than SRT_LOCAL_ELEMENT_SIZE.
          Bytes scratch(size_t(shape.size));
          bool needScratch = shape.size > SRT_LOCAL_ELEMENT_SIZE;
          Bounds bounds{flat.data(), size_t(shape.size), size_t(count), needScratch ? scratch.data() : nullptr,
                        shape.keylen};
          // With a null compare the test expects ascending byte order of the key; with
          // descendingChecked it expects descending order.
          ASSERT_EQ(SRTSort(flat.data(), count, shape.size, shape.keylen, ownCompare ? descendingChecked : nullptr,
                            &bounds, needScratch ? scratch.data() : nullptr),
                    NV3_OK)
              << what;
          EXPECT_FALSE(bounds.strayPointer) << what;
          EXPECT_FALSE(bounds.wrongKeylen) << what;
          size_t keylen = size_t(shape.keylen);
          auto keyOf = [&](const Bytes &e) { return Bytes(e.begin(), e.begin() + long(keylen)); };
          // Matches descendingChecked: its swapped memcmp puts a before b when a's key bytes are
          // greater.
          auto before = [&](const Bytes &a, const Bytes &b) {
            int c = std::memcmp(a.data(), b.data(), keylen);
            return ownCompare ? c > 0 : c < 0;
          };
          expectSortedLike(split(flat, shape.size), elements, before, keyOf, what);
        }
}

TEST(SRTSort, ValuesSortLikeStdSortWithAndWithoutACompare) {
  struct Seen {
    int32_t wantSize;
    bool wrongSize = false;
    bool wrongContext = false;
  };
  // Static so that the capture-free lambda below, which must convert to a plain
  // SRTValueCompareProc, can reach it and compare the context pointer against it.
  static Seen seen{0};
  SRTValueCompareProc downwards = [](void *context, int32_t a, int32_t b, int32_t size) -> int32_t {
    if (context != &seen) seen.wrongContext = true;
    if (size != seen.wantSize) seen.wrongSize = true;
    // Gives -1, 0 or 1 without subtracting, which would overflow for a = INT32_MIN and b =
    // INT32_MAX; here the result is 1, so larger values come first.
    return (b > a) - (b < a);
  };
  uint32_t seed = 100;
  for (Pattern pattern : kPatterns)
    for (int32_t count : {0, 1, 2, 5, 100, 1024, 4099})
      for (bool ownCompare : {false, true}) {
        std::string what = std::string(kPatternNames[pattern]) + ", count " + std::to_string(count) +
                           (ownCompare ? ", own compare" : "");

        // Sorts `values` with `sort` and checks it against std::sort.
        auto check = [&](auto values, auto sort, int32_t size, const char *kind) {
          auto want = values;
          // Reset for each call, so the flags and the expected size belong to that run only.
          seen = Seen{size};
          ASSERT_EQ(sort(values.data(), count, ownCompare ? downwards : nullptr, &seen), NV3_OK) << kind << what;
          if (ownCompare)
            std::sort(want.rbegin(), want.rend());
          else
            std::sort(want.begin(), want.end());
          EXPECT_EQ(values, want) << kind << what;
          EXPECT_FALSE(seen.wrongSize || seen.wrongContext) << kind << what;
        };
        // Values span the whole int32 range, so a compare that subtracted would overflow at the
        // extremes.
        check(patternValues(pattern, count, INT32_MIN, INT32_MAX, seed++), SRTSortLongs, 4, "longs, ");
        // Drawn as int32 within the int16 range, then narrowed without any value changing.
        std::vector<int32_t> wide = patternValues(pattern, count, INT16_MIN, INT16_MAX, seed++);
        check(std::vector<int16_t>(wide.begin(), wide.end()), SRTSortShorts, 2, "shorts, ");
      }

  int32_t five[] = {5, 3, 9, 1, 7};
  ASSERT_EQ(SRTSortLongs(five, 5, nullptr, nullptr), NV3_OK);
  EXPECT_EQ(std::vector<int32_t>(five, five + 5), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  // -1 must sort before 1, which holds only if the values are compared as signed; as an unsigned
  // 16-bit value -1 would come last.
  int16_t signs[] = {1, -1};
  ASSERT_EQ(SRTSortShorts(signs, 2, nullptr, nullptr), NV3_OK);
  EXPECT_EQ(signs[0], -1);
}

// A key within each element: bytes at an offset, or a text that stops at its
// NUL or, lacking one, at the end of the element.
TEST(SRTSortByKey, OrdersByTheKeyInsideEachElement) {
  struct Case {
    const char *what;
    int32_t size, keyoffset, keylen;
    std::vector<std::string> texts; // each placed at keyoffset, cut to the element
  };
  // A positive keylen is a byte key of that length at keyoffset; 0 or -1 is a text key ending at
  // its NUL or at the element's end. Byte 0xE8 must sort after ASCII letters, and "Apple" before
  // "apple".
  const Case cases[] = {
      {"byte key in the middle",
       12,
       4,
       3,
       {"bbb", "aaz",
        "\xE8"
        "aa",
        "aaa", "bba", "aaz"}},
      {"byte key at the end", 6, 3, 3, {"zz1", "aa2", "zz0", "mm9", "aa1"}},
      {"texts", 16, 2, 0, {"pear", "apple", "", "apple pie", "Apple", "\xE8t\xE9", "zebra", "apple"}},
      {"texts that fill the element", 8, 3, -1, {"zzzzz", "aaaaa", "aaaab", "aa", "zzzzy", "mmmmm"}},
      {"one-byte texts", 1, 0, 0, {"c", "a", "", "b", "a"}},
      // Equal texts without a NUL: reading on would leave the last element.
      {"equal texts that fill the element", 4, 0, 0, {"abcd", "abcd"}},
  };
  for (const Case &c : cases) {
    std::vector<Bytes> elements;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      Bytes e(size_t(c.size), 0);
      for (int32_t k = 0; k < c.keyoffset; ++k)
        e[size_t(k)] = (unsigned char)(i + 1); // serial before the key
      std::string text = c.texts[i].substr(0, size_t(c.size - c.keyoffset));
      std::memcpy(e.data() + c.keyoffset, text.data(), text.size());
      // The element is already zero-filled; the explicit NUL goes only where the text left room,
      // so full texts have none.
      if (c.keylen <= 0 && text.size() < size_t(c.size - c.keyoffset)) e[size_t(c.keyoffset) + text.size()] = 0;
      elements.push_back(e);
    }
    auto keyOf = [&](const Bytes &e) {
      auto from = e.begin() + c.keyoffset;
      // The reference key: a fixed byte range, or the text up to the first zero or the element's
      // end.
      auto to = c.keylen > 0 ? from + c.keylen : std::find(from, e.end(), 0);
      return Bytes(from, to);
    };
    // Compares the key bytes as unsigned lexicographic sequences, shorter prefix first, e.g.
    // "apple" before "apple pie".
    auto before = [&](const Bytes &a, const Bytes &b) { return keyOf(a) < keyOf(b); };
    Bytes flat = flatten(elements);
    ASSERT_EQ(SRTSortByKey(flat.data(), int32_t(elements.size()), c.size, c.keyoffset, c.keylen, nullptr), NV3_OK)
        << c.what;
    expectSortedLike(split(flat, c.size), elements, before, keyOf, c.what);
  }
}

// Bad arguments are refused before the array is touched. The arrays here are
// far smaller than the counts claim, so any access would overrun them.
TEST(SRTSort, RefusesBadShapesAndLeavesTheArrayAlone) {
  // Large enough for one 700-byte element, so the huge-count case is refused for its byte size and
  // not for missing scratch.
  Bytes scratch(1000);
  struct Case {
    const char *what;
    std::function<ErrorCode(void *)> call;
  };
  // The byte-size rows pick products at or just past 2^31: 0x10000000 * 16 and 0x20000000 * 8 are
  // 2^32, while 0x40000000 * 2 and 0x20000000 * 4 are 2^31, one past INT32_MAX. "size 513 without
  // scratch" has count 1 and is still refused, so shape checks come before any shortcut for small
  // counts. The key offset rows are refused when the key would reach past the element: 6 + 3 > 8,
  // and a text key at offset 8 of an 8-byte element has no byte.
  const Case cases[] = {
      {"size 0", [](void *a) { return SRTSort(a, 4, 0, 0, nullptr, nullptr, nullptr); }},
      {"negative size", [](void *a) { return SRTSort(a, 4, -8, 0, nullptr, nullptr, nullptr); }},
      {"size 600 without scratch", [](void *a) { return SRTSort(a, 4, 600, 4, nullptr, nullptr, nullptr); }},
      {"size 513 without scratch", [](void *a) { return SRTSort(a, 1, 513, 4, nullptr, nullptr, nullptr); }},
      {"key longer than the element", [](void *a) { return SRTSort(a, 4, 4, 5, nullptr, nullptr, nullptr); }},
      {"negative key length", [](void *a) { return SRTSort(a, 4, 4, -1, nullptr, nullptr, nullptr); }},
      {"byte size beyond 32 bits", [](void *a) { return SRTSort(a, 0x10000000, 16, 4, nullptr, nullptr, nullptr); }},
      {"byte size one past the limit", [](void *a) { return SRTSort(a, 0x40000000, 2, 2, nullptr, nullptr, nullptr); }},
      {"huge count of big elements",
       [&](void *a) { return SRTSort(a, INT32_MAX, 700, 4, nullptr, nullptr, scratch.data()); }},
      {"null base", [](void *) { return SRTSort(nullptr, 2, 4, 4, nullptr, nullptr, nullptr); }},
      {"key offset negative", [](void *a) { return SRTSortByKey(a, 4, 8, -1, 2, nullptr); }},
      {"byte key past the element", [](void *a) { return SRTSortByKey(a, 4, 8, 6, 3, nullptr); }},
      {"key offset near the 32-bit limit", [](void *a) { return SRTSortByKey(a, 4, 8, INT32_MAX, 2, nullptr); }},
      {"text key at the element's end", [](void *a) { return SRTSortByKey(a, 4, 8, 8, 0, nullptr); }},
      {"by key, size 600 without scratch", [](void *a) { return SRTSortByKey(a, 4, 600, 0, 4, nullptr); }},
      {"by key, byte size beyond 32 bits", [](void *a) { return SRTSortByKey(a, 0x20000000, 8, 0, 4, nullptr); }},
      {"shorts, byte size beyond 32 bits",
       [](void *a) { return SRTSortShorts(static_cast<int16_t *>(a), 0x40000000, nullptr, nullptr); }},
      {"longs, byte size beyond 32 bits",
       [](void *a) { return SRTSortLongs(static_cast<int32_t *>(a), 0x20000000, nullptr, nullptr); }},
      {"longs, null array", [](void *) { return SRTSortLongs(nullptr, 3, nullptr, nullptr); }},
      {"shorts, null array", [](void *) { return SRTSortShorts(nullptr, 3, nullptr, nullptr); }},
  };
  for (const Case &c : cases) {
    Bytes array = {9, 7, 5, 3, 1, 8, 6, 4, 2, 0, 9, 9, 0, 0, 5, 5};
    const Bytes before = array;
    // A refused call must return the error and leave all 16 bytes as they were.
    EXPECT_EQ(c.call(array.data()), NV3_ERR_GEN_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(array, before) << c.what;
  }
}

TEST(SRTSort, CountsBelowTwoNeedNoArray) {
  // Zero, one and negative counts have nothing to order, so each routine succeeds without looking
  // at the null array.
  for (int32_t count : {0, 1, -1, INT32_MIN}) {
    EXPECT_EQ(SRTSort(nullptr, count, 4, 4, nullptr, nullptr, nullptr), NV3_OK) << count;
    EXPECT_EQ(SRTSortByKey(nullptr, count, 8, 2, 0, nullptr), NV3_OK) << count;
    EXPECT_EQ(SRTSortShorts(nullptr, count, nullptr, nullptr), NV3_OK) << count;
    EXPECT_EQ(SRTSortLongs(nullptr, count, nullptr, nullptr), NV3_OK) << count;
  }
}

// Searching. Every array here is a list of int32 values; the generic routines
// see them as elements whose first 4 bytes are the value in an order-keeping
// big-endian form, followed by filler bytes.
enum Kind { GENERIC_4, GENERIC_7, GENERIC_64, SHORTS, LONGS };
// Indexed by Kind, in the same order as the enum.
const char *const kKindNames[] = {"4-byte elements", "7-byte elements", "64-byte elements", "shorts", "longs"};

// Holds one list of values in the form each routine needs. Generic kinds store each value as four
// key bytes followed by 0xA5 filler up to 4, 7 or 64 bytes; SHORTS and LONGS use the vectors
// directly, and their size is unused.
struct Searchable {
  Kind kind;
  std::vector<int32_t> values;
  Bytes elements;
  std::vector<int16_t> shorts;
  int32_t size = 0;

  Searchable(Kind k, const std::vector<int32_t> &v) : kind(k), values(v), shorts(v.begin(), v.end()) {
    size = k == GENERIC_4 ? 4 : k == GENERIC_7 ? 7 : 64;
    if (k == SHORTS || k == LONGS) return;
    for (int32_t x : v) {
      Bytes e = keyBytes(x);
      e.resize(size_t(size), 0xA5);
      elements.insert(elements.end(), e.begin(), e.end());
    }
    // Asks for the buffer to match its contents, so a read past the last element is more likely to
    // leave the allocation.
    elements.shrink_to_fit();
  }

  // Flipping the sign bit and storing big-endian makes unsigned byte order follow signed order: -1
  // gives 7F FF FF FF and 0 gives 80 00 00 00, so -1 comes first under memcmp.
  static Bytes keyBytes(int32_t x) {
    uint32_t u = uint32_t(x) ^ 0x80000000u;
    return Bytes{(unsigned char)(u >> 24), (unsigned char)(u >> 16), (unsigned char)(u >> 8), (unsigned char)u};
  }

  ErrorCode search(bool binary, int32_t key, int32_t mode) const {
    int32_t count = int32_t(values.size());
    switch (kind) {
    case SHORTS:
      return binary ? SRTBinarySearchShorts(shorts.data(), int16_t(key), count, mode, nullptr, nullptr)
                    : SRTLinearSearchShorts(shorts.data(), int16_t(key), count, mode, nullptr, nullptr);
    case LONGS:
      return binary ? SRTBinarySearchLongs(values.data(), key, count, mode, nullptr, nullptr)
                    : SRTLinearSearchLongs(values.data(), key, count, mode, nullptr, nullptr);
    default: {
      Bytes k = keyBytes(key);
      // The key length of 4 limits the compare to the key bytes, so the filler never affects the
      // answer.
      return binary ? SRTBinarySearch(elements.data(), k.data(), count, size, 4, mode, nullptr, nullptr)
                    : SRTLinearSearch(elements.data(), k.data(), count, size, 4, mode, nullptr, nullptr);
    }
    }
  }
};

// What the binary search answers, from the standard bounds of the key.
void expectBinaryAnswers(const Searchable &s, int32_t key, const std::string &what) {
  const std::vector<int32_t> &v = s.values;
  int32_t lower = int32_t(std::lower_bound(v.begin(), v.end(), key) - v.begin());
  int32_t upper = int32_t(std::upper_bound(v.begin(), v.end(), key) - v.begin());
  bool found = lower < upper, empty = v.empty();
  ErrorCode any = s.search(true, key, SRT_MODE_ANY);
  if (found) {
    EXPECT_TRUE(any > lower && any <= upper) << what << ": any gave " << any;
  } else {
    EXPECT_EQ(any, 0) << what;
  }
  EXPECT_EQ(s.search(true, key, SRT_MODE_FIRST), empty ? 0 : lower + 1) << what << ": first";
  EXPECT_EQ(s.search(true, key, SRT_MODE_LAST), upper) << what << ": last";
}

// What the linear search answers: the first equal element, or the end of the
// run of equal elements it starts.
void expectLinearAnswers(const Searchable &s, int32_t key, const std::string &what) {
  const std::vector<int32_t> &v = s.values;
  size_t first = size_t(std::find(v.begin(), v.end(), key) - v.begin());
  size_t last = first;
  while (last + 1 < v.size() && v[last + 1] == key)
    ++last;
  int32_t want = first < v.size() ? int32_t(first + 1) : 0;
  int32_t wantLast = first < v.size() ? int32_t(last + 1) : 0;
  EXPECT_EQ(s.search(false, key, SRT_MODE_ANY), want) << what << ": any";
  EXPECT_EQ(s.search(false, key, SRT_MODE_FIRST), want) << what << ": first";
  EXPECT_EQ(s.search(false, key, SRT_MODE_LAST), wantLast) << what << ": last";
}

TEST(SRTSearch, AnswersLikeAReferenceOverEveryKindOfArray) {
  uint32_t seed = 7;
  for (Kind kind : {GENERIC_4, GENERIC_7, GENERIC_64, SHORTS, LONGS})
    for (Pattern pattern : kPatterns)
      for (int32_t count : {0, 1, 2, 3, 5, 16, 100, 333}) {
        // Values lie in -20 to 20 and keys run from -22 to 22, so keys below, above and between
        // all values are searched.
        std::vector<int32_t> v = patternValues(pattern, count, -20, 20, seed++);
        std::string what =
            std::string(kKindNames[kind]) + ", " + kPatternNames[pattern] + ", count " + std::to_string(count);
        // The linear search runs over the unsorted copy and the binary search over the sorted one.
        Searchable unsorted(kind, v);
        std::sort(v.begin(), v.end());
        Searchable sorted(kind, v);
        for (int32_t key = -22; key <= 22; ++key) {
          expectLinearAnswers(unsorted, key, what + ", key " + std::to_string(key));
          expectBinaryAnswers(sorted, key, what + ", key " + std::to_string(key));
        }
      }

  for (Kind kind : {GENERIC_4, SHORTS, LONGS}) {
    Searchable s(kind, {1, 5, 5, 5, 9});
    ErrorCode any = s.search(true, 5, SRT_MODE_ANY);
    EXPECT_TRUE(any >= 2 && any <= 4) << kKindNames[kind];
    EXPECT_EQ(s.search(true, 5, SRT_MODE_FIRST), 2) << kKindNames[kind];
    EXPECT_EQ(s.search(true, 5, SRT_MODE_LAST), 4) << kKindNames[kind];
    EXPECT_EQ(s.search(true, 4, SRT_MODE_ANY), 0) << kKindNames[kind];
    EXPECT_EQ(s.search(true, 4, SRT_MODE_FIRST), 2) << kKindNames[kind];
    EXPECT_EQ(s.search(true, 4, SRT_MODE_LAST), 1) << kKindNames[kind];
  }
}

// The key need not look like an element: here records of an id and a value
// are searched by a bare id, which only works when the element comes first.
TEST(SRTSearch, OwnCompareGetsTheElementThenTheKey) {
  struct Record {
    int32_t id, value;
  };
  // Counts its calls through the context and checks that the caller's key length reaches it
  // unchanged; the record comes first and the bare id second.
  SRTCompareProc byId = [](void *context, const void *element, const void *key, int32_t keylen) -> int32_t {
    ++*static_cast<int32_t *>(context);
    EXPECT_EQ(keylen, 99);
    int32_t a = static_cast<const Record *>(element)->id, b = *static_cast<const int32_t *>(key);
    return (a > b) - (a < b);
  };
  const std::vector<Record> records = {{2, 20}, {4, 40}, {4, 41}, {8, 80}, {9, 90}};
  struct Case {
    int32_t id, mode, linear, binary;
  };
  // A linear search finds nothing for an absent id, while a binary search answers a position: id 1
  // with FIRST gives 1, id 5 with LAST gives 3 (the second id 4), and id 10 with FIRST gives 6,
  // one past the end.
  const Case cases[] = {
      {4, SRT_MODE_FIRST, 2, 2}, {4, SRT_MODE_LAST, 3, 3}, {9, SRT_MODE_ANY, 5, 5},
      {1, SRT_MODE_FIRST, 0, 1}, {5, SRT_MODE_LAST, 0, 3}, {10, SRT_MODE_FIRST, 0, 6},
  };
  for (const Case &c : cases) {
    int32_t calls = 0;
    EXPECT_EQ(SRTLinearSearch(records.data(), &c.id, 5, int32_t(sizeof(Record)), 99, c.mode, byId, &calls), c.linear)
        << c.id;
    EXPECT_EQ(SRTBinarySearch(records.data(), &c.id, 5, int32_t(sizeof(Record)), 99, c.mode, byId, &calls), c.binary)
        << c.id;
    // The counter is shared by both searches; a nonzero count shows the own compare was used
    // rather than the built-in one.
    EXPECT_GT(calls, 0);
  }

  // Values searched with an own order, a downward array; the context holds
  // the value size the compare must be told.
  SRTValueCompareProc downwards = [](void *context, int32_t a, int32_t b, int32_t size) -> int32_t {
    EXPECT_EQ(size, *static_cast<int32_t *>(context));
    return (b > a) - (b < a);
  };
  const int32_t longs[] = {9, 7, 7, 3};
  const int16_t shorts[] = {9, 7, 7, 3};
  int32_t longSize = 4, shortSize = 2;
  // In the downward array {9, 7, 7, 3}, the last 7 is at position 3.
  EXPECT_EQ(SRTBinarySearchLongs(longs, 7, 4, SRT_MODE_LAST, downwards, &longSize), 3);
  // 8 is absent, and in downward order it would go before the first 7, at position 2.
  EXPECT_EQ(SRTBinarySearchShorts(shorts, 8, 4, SRT_MODE_FIRST, downwards, &shortSize), 2);
  EXPECT_EQ(SRTLinearSearchLongs(longs, 7, 4, SRT_MODE_LAST, downwards, &longSize), 3);
  EXPECT_EQ(SRTLinearSearchShorts(shorts, 3, 4, SRT_MODE_ANY, downwards, &shortSize), 4);
}

TEST(SRTSearch, RefusesBadArgumentsWithoutTouchingTheArray) {
  const int32_t array[2] = {1, 2};
  const int16_t shorts[2] = {1, 2};
  const int32_t key = 1;
  struct Case {
    const char *what;
    std::function<ErrorCode(bool binary)> call;
  };
  auto generic = [&](bool binary, const void *base, const void *k, int32_t count, int32_t size, int32_t keylen,
                     int32_t mode) {
    return binary ? SRTBinarySearch(base, k, count, size, keylen, mode, nullptr, nullptr)
                  : SRTLinearSearch(base, k, count, size, keylen, mode, nullptr, nullptr);
  };
  auto longs = [&](bool binary, const int32_t *base, int32_t count, int32_t mode) {
    return binary ? SRTBinarySearchLongs(base, 1, count, mode, nullptr, nullptr)
                  : SRTLinearSearchLongs(base, 1, count, mode, nullptr, nullptr);
  };
  auto shortValues = [&](bool binary, const int16_t *base, int32_t count, int32_t mode) {
    return binary ? SRTBinarySearchShorts(base, 1, count, mode, nullptr, nullptr)
                  : SRTLinearSearchShorts(base, 1, count, mode, nullptr, nullptr);
  };
  // Modes 3 and -1 are refused even on an empty array, so the mode check comes before the
  // empty-count shortcut. 0x40000000 elements of 4 bytes make 2^32 bytes. INT32_MAX one-byte
  // elements fit in 32 bits, but the answer one past the last would be INT32_MAX + 1, which an
  // int32 result cannot hold.
  const Case cases[] = {
      {"mode 3", [&](bool b) { return generic(b, array, &key, 2, 4, 4, 3); }},
      {"mode -1", [&](bool b) { return generic(b, array, &key, 2, 4, 4, -1); }},
      {"mode 3, empty", [&](bool b) { return generic(b, array, &key, 0, 4, 4, 3); }},
      {"size 0", [&](bool b) { return generic(b, array, &key, 2, 0, 0, 0); }},
      {"key longer than the element", [&](bool b) { return generic(b, array, &key, 2, 4, 5, 0); }},
      {"negative key length", [&](bool b) { return generic(b, array, &key, 2, 4, -4, 0); }},
      {"byte size beyond 32 bits", [&](bool b) { return generic(b, array, &key, 0x40000000, 4, 4, 1); }},
      {"a count that leaves no place after the last",
       [&](bool b) { return generic(b, array, &key, INT32_MAX, 1, 1, 1); }},
      {"null array", [&](bool b) { return generic(b, nullptr, &key, 2, 4, 4, 0); }},
      {"null key", [&](bool b) { return generic(b, array, nullptr, 2, 4, 4, 0); }},
      {"longs, byte size beyond 32 bits", [&](bool b) { return longs(b, array, 0x20000000, 2); }},
      {"shorts, byte size beyond 32 bits", [&](bool b) { return shortValues(b, shorts, 0x40000000, 2); }},
      {"longs, mode 5", [&](bool b) { return longs(b, array, 2, 5); }},
      {"shorts, null array", [&](bool b) { return shortValues(b, nullptr, 2, 0); }},
  };
  for (const Case &c : cases)
    for (bool binary : {false, true})
      EXPECT_EQ(c.call(binary), NV3_ERR_GEN_BAD_ARGUMENT) << c.what << (binary ? ", binary" : ", linear");

  // An empty or negative count finds nothing and needs no array.
  for (int32_t count : {0, -3})
    for (int32_t mode : {SRT_MODE_ANY, SRT_MODE_FIRST, SRT_MODE_LAST}) {
      EXPECT_EQ(generic(true, nullptr, nullptr, count, 4, 4, mode), 0);
      EXPECT_EQ(generic(false, nullptr, nullptr, count, 4, 4, mode), 0);
      for (bool binary : {false, true}) {
        EXPECT_EQ(longs(binary, nullptr, count, mode), 0);
        EXPECT_EQ(shortValues(binary, nullptr, count, mode), 0);
      }
    }
}

} // namespace
