// Bit arrays over 8-, 16- and 32-bit units.
//
// Bit i of an array of w-bit units is bit (i mod w) of unit i / w, counted
// from the least significant bit; units are read and written as native
// integers, so an array of 16- or 32-bit units is not the same bit array as
// its bytes on a big-endian machine. The routines keep no state; the caller
// owns the array and guarantees that bit i (or the first n bits) lies inside
// it. The journal keeps its map of saved blocks with them.
//
// Results: set and clear give 0; test gives 1 or 0; the searches give a bit
// number, or -1 when there is none. A negative bit number is General 4 and
// touches nothing.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// Set, clear and test bit `bit`.
ErrorCode BITSet(uint8_t *array, int32_t bit);
ErrorCode BITSet16(uint16_t *array, int32_t bit);
ErrorCode BITSet32(uint32_t *array, int32_t bit);
ErrorCode BITClear(uint8_t *array, int32_t bit);
ErrorCode BITClear16(uint16_t *array, int32_t bit);
ErrorCode BITClear32(uint32_t *array, int32_t bit);
ErrorCode BITTest(const uint8_t *array, int32_t bit);
ErrorCode BITTest16(const uint16_t *array, int32_t bit);
ErrorCode BITTest32(const uint32_t *array, int32_t bit);

// The first clear (flag 0) or set (flag 1) bit among bits 0 to n - 1; -1 when
// there is none, also for n of 0 or less.
int32_t BITFindFirst(const uint8_t *array, int32_t n, int32_t flag);
int32_t BITFindFirst16(const uint16_t *array, int32_t n, int32_t flag);
int32_t BITFindFirst32(const uint32_t *array, int32_t n, int32_t flag);

// The lowest clear (or set) bit of one unit; -1 when every bit is set (or
// none is). The answer is also stored in *out when out is not null.
int32_t BITLowestClear(uint8_t unit, int32_t *out);
int32_t BITLowestClear16(uint16_t unit, int32_t *out);
int32_t BITLowestClear32(uint32_t unit, int32_t *out);
int32_t BITLowestSet(uint8_t unit, int32_t *out);
int32_t BITLowestSet16(uint16_t unit, int32_t *out);
int32_t BITLowestSet32(uint32_t unit, int32_t *out);
