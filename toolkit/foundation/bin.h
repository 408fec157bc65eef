// Multi-precision integers: a Bin is n bytes, little-endian, two's complement.
//
// The width n is the first argument of every routine and all operands of one
// call share it. Arithmetic is modulo 2^(8n): results that do not fit wrap.
// Stored 64-bit values are 8-byte Bins; the decimal package works on wider
// ones; the field conversions turn text into Bins of a field's width and back.
//
// Scratch: several routines take an optional scratch Bin of n bytes as their
// last argument; its content afterwards carries no meaning. When it is null
// they use work space of their own: on the stack up to BN_LOCAL_WIDTH bytes,
// from the counting heap (MMAlloc) above that, so any width works without it.
// A caller that runs wide numbers in a loop passes its own scratch to keep off
// the heap. Scratch, remainder and high-half buffers must not overlap the
// operands; the operands themselves may be the same Bin where a routine says so.
//
// Bad input: a width below 1 or a null operand is refused and nothing is read
// or written. Routines that answer a code, a flag, a count or a carry answer
// General 4 then; those whose result is a value of the number (BNToLong,
// BNSign, BNIsNegative, BNAbs, BNCompare, BNDivTen) answer 0.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// Widths up to this many bytes run on stack work space when no scratch is given.
constexpr int32_t BN_LOCAL_WIDTH = 24;

// dest = the 32-bit value, sign-extended to n bytes (cut when n is below 4). 0.
ErrorCode BNFromLong(int32_t n, int32_t value, void *dest);
// The low 32 bits of src, sign-extended when n is below 4.
int32_t BNToLong(int32_t n, const void *src);

// Writes the decimal text of value ('-' first for a negative, "0" for zero)
// with a NUL into buffer[0..size-1]. Returns the length of the full text
// (sign and digits, NUL not counted), also when it did not fit: then the
// buffer holds the sign, '*' up to its last byte and the NUL there, so a
// result >= size marks the overflow ("123456" into 4 bytes gives "***" and 6).
// A negative value with size 1 gives the single byte '*' (no NUL) and 1.
// -1 for a size below 1 (nothing written). The most negative value gives its
// true digits ("-128" for n = 1).
ErrorCode BNToText(int32_t n, const void *value, char *buffer, int32_t size, void *scratch);
// dest = the value of text[0..length-1]: an optional leading '-', then digits,
// each character worth its low 4 bits (not checked: a blank counts as 0, 'A'
// as 1; check the text first where it matters). Overflow wraps. An empty text
// gives 0. 0; General 4 for a negative length (dest untouched).
ErrorCode BNFromText(int32_t n, const char *text, int32_t length, void *dest, void *scratch);

// dst += src (src and dst may be the same Bin). Returns the carry out of the
// top byte: 0 or 1.
int32_t BNAdd(int32_t n, const void *src, void *dst);
// dst -= src. Returns minus the borrow out of the top byte: 0 or -1.
int32_t BNSubtract(int32_t n, const void *src, void *dst);
// v = -v. The most negative value stays as it is (it has no positive twin).
ErrorCode BNNegate(int32_t n, void *v);
// Negates v when it is negative; returns the sign before: -1, 0 or 1. The
// most negative value stays as it is, which read unsigned is its magnitude.
int32_t BNAbs(int32_t n, void *v);
// v = v x 10 + digit (digit taken as a signed 32-bit number). Scratch is not needed. 0.
ErrorCode BNMulTenAdd(int32_t n, void *v, int32_t digit, void *scratch);
// b = the low n bytes of a x b (a and b may be the same Bin). `high` is n
// bytes of work space (null: the routine's own). 0.
ErrorCode BNMultiply(int32_t n, const void *a, void *b, void *high);
// Divides: dividend becomes the quotient (truncated toward zero) and
// remainder receives the remainder of the magnitudes, never negative:
// -7 / 2 and 7 / -2 both give -3 and 1. The most negative value divided by
// -1 wraps to itself. divisor may be the dividend. 0; General 4 for a zero
// divisor (dividend and remainder untouched).
ErrorCode BNDivMod(int32_t n, const void *divisor, void *dividend, void *remainder, void *scratch);
// BNDivMod, then the remainder is copied over the dividend. Returns the
// remainder's low 32 bits, or General 4 for a zero divisor (nothing changed).
int32_t BNRemainder(int32_t n, const void *divisor, void *dividend, void *remainder, void *scratch);
// v = v / 10 truncated toward zero. Returns the dropped digit with v's sign:
// -12 becomes -1 and gives -2.
int32_t BNDivTen(int32_t n, void *v);
// The signed order of a and b: -1 when a < b, 0 when equal, 1 when a > b.
// Scratch is not needed.
int32_t BNCompare(int32_t n, const void *a, const void *b, void *scratch);

// -1 when the top bit is set, 0 when all bytes are 0, else 1.
int32_t BNSign(int32_t n, const void *v);
// -1 when the top bit is set, else 0.
int32_t BNIsNegative(int32_t n, const void *v);
// The number of low bytes that hold the value in two's complement: 0 for 0
// and -1, 1 for -128..127, 2 for 128 (0x80 needs a 0x00 above it), and so on.
int32_t BNSignificantLength(int32_t n, const void *v);

// Zero, copy (the two may overlap), exchange, invert every bit. 0.
ErrorCode BNClear(int32_t n, void *v);
ErrorCode BNCopy(int32_t n, const void *src, void *dst);
ErrorCode BNSwap(int32_t n, void *a, void *b);
ErrorCode BNNot(int32_t n, void *v);
// dst = dst | src, dst & src, dst ^ src. 0.
ErrorCode BNOr(int32_t n, const void *src, void *dst);
ErrorCode BNAnd(int32_t n, const void *src, void *dst);
ErrorCode BNXor(int32_t n, const void *src, void *dst);

// Logical shift right by one bit (0 enters at the top); returns the bit that
// left the bottom (0 or 1).
int32_t BNShiftRightOne(int32_t n, void *v);
// v = v x 16 + (nibble & 15); returns the 4 bits that left the top.
int32_t BNShiftInNibble(int32_t n, void *v, int32_t nibble);
// v = v x 256 + (byte & 255); returns the byte that left the top.
int32_t BNShiftInByte(int32_t n, void *v, int32_t byte);

// Bit strings: the n bytes read big-endian (byte 0 most significant).
// BNShiftLeftBits shifts the string left by `bits`; the 8 bits of `fill`
// enter after it, zeros after them. Returns the last 8 bits that left the
// top, the last one lowest (when fewer than 8 left, the missing high ones are
// 0). BNShiftRightBits is the mirror: `fill` enters before the string, zeros
// before it, and the result holds the last 8 bits that left the bottom, the
// last one highest. When bits / 8 exceeds n the string is cleared and the
// result is the fill byte when bits / 8 is n + 1, else 0. General 4 for
// negative bits (string untouched).
int32_t BNShiftLeftBits(int32_t n, void *string, int32_t bits, int32_t fill);
int32_t BNShiftRightBits(int32_t n, void *string, int32_t bits, int32_t fill);
