// Sorting and searching arrays of fixed-size elements and of 16-bit and
// 32-bit integers, each with an optional compare procedure.
//
// Positions are 1-based; 0 means "not found". Searches take a mode:
// SRT_MODE_ANY any matching element, SRT_MODE_FIRST the first of the run of
// equal elements, SRT_MODE_LAST the last of it.
//
// Without a compare procedure, generic elements compare their first `keylen`
// bytes as unsigned bytes (0 <= keylen <= size), 16-bit and 32-bit elements
// compare as signed integers. With one, `keylen` is handed to it unchanged.
//
// The sorts are in place, allocate nothing and are not stable: elements that
// compare equal may change their order. An array's byte size (count x size)
// must fit in 32 bits, like every block of the toolkit.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// Compares `element` with `other`: negative, 0 or positive as the element
// sorts before, with or after the other. Searches pass the key as `other`.
typedef int32_t (*SRTCompareProc)(void *context, const void *element, const void *other, int32_t keylen);

// The same for 16-bit and 32-bit integers: receives the two values (16-bit
// ones sign-extended) and their size, 2 or 4.
typedef int32_t (*SRTValueCompareProc)(void *context, int32_t value, int32_t other, int32_t size);

enum : int32_t { SRT_MODE_ANY = 0, SRT_MODE_FIRST = 1, SRT_MODE_LAST = 2 };

// The largest element the sorts hold aside without a caller's scratch element.
constexpr int32_t SRT_LOCAL_ELEMENT_SIZE = 512;

// Sorts `count` elements of `size` bytes at `base`. `scratch`, when given,
// holds one element aside during the sort (it needs `size` bytes). Returns 0
// (also for a count below 2), or General 4, with the array untouched, when
// size is below 1, size is above 512 and no scratch is given, keylen lies
// outside 0..size without a compare procedure, the byte size does not fit in
// 32 bits, or base is null with a count of 2 or more.
ErrorCode SRTSort(void *base, int32_t count, int32_t size, int32_t keylen, SRTCompareProc compare, void *context,
                  void *scratch);

// Sorts by the key at `keyoffset` of each element: keylen 1 or more compares
// that many bytes as unsigned bytes; keylen 0 or less compares NUL-terminated
// texts, a text without a NUL ending at the end of its element. Returns as
// SRTSort, and General 4 also when the key does not lie inside the element.
ErrorCode SRTSortByKey(void *base, int32_t count, int32_t size, int32_t keyoffset, int32_t keylen, void *scratch);

// Sort 16-bit or 32-bit integers. 0, or General 4 (array untouched) when
// array is null with a count of 2 or more or the byte size does not fit in 32 bits.
ErrorCode SRTSortShorts(int16_t *array, int32_t count, SRTValueCompareProc compare, void *context);
ErrorCode SRTSortLongs(int32_t *array, int32_t count, SRTValueCompareProc compare, void *context);

// Scans from the first element for one that compares equal with `key`. Returns
// its position (for SRT_MODE_LAST the last of the equal run that starts
// there), 0 when none matches or count is below 1, or General 4 for an
// unknown mode, a size below 1, keylen outside 0..size without a compare
// procedure, a byte size beyond 32 bits, a count of 2^31 - 1 (the place after
// its last element would not fit the result), or a null base or key with a
// count of 1 or more.
ErrorCode SRTLinearSearch(const void *base, const void *key, int32_t count, int32_t size, int32_t keylen, int32_t mode,
                          SRTCompareProc compare, void *context);
ErrorCode SRTLinearSearchShorts(const int16_t *array, int16_t key, int32_t count, int32_t mode,
                                SRTValueCompareProc compare, void *context);
ErrorCode SRTLinearSearchLongs(const int32_t *array, int32_t key, int32_t count, int32_t mode,
                               SRTValueCompareProc compare, void *context);

// Binary search over an array sorted by the same compare. Found: SRT_MODE_ANY
// gives the position of an equal element, SRT_MODE_FIRST of the first and
// SRT_MODE_LAST of the last equal one. Not found: SRT_MODE_ANY gives 0,
// SRT_MODE_FIRST the position where the key would be inserted, SRT_MODE_LAST
// the position of the last smaller element (0 when none). A count below 1
// gives 0. General 4 as for SRTLinearSearch.
ErrorCode SRTBinarySearch(const void *base, const void *key, int32_t count, int32_t size, int32_t keylen, int32_t mode,
                          SRTCompareProc compare, void *context);
ErrorCode SRTBinarySearchShorts(const int16_t *array, int16_t key, int32_t count, int32_t mode,
                                SRTValueCompareProc compare, void *context);
ErrorCode SRTBinarySearchLongs(const int32_t *array, int32_t key, int32_t count, int32_t mode,
                               SRTValueCompareProc compare, void *context);
