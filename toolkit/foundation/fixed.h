// Fixed-point decimals: the toolkit's exact decimal numbers for amounts and
// quantities in records.
//
// A Fixed of n bytes: byte 0 = sign bit 0x80 | scale (the number of
// decimals, 0..15, in the low 4 bits); bytes 1..n-1 = the magnitude,
// unsigned little-endian. Value = (sign) magnitude / 10^scale. The sign bit
// may stand on a zero magnitude ("-0", as a typed "-0" gives); it compares
// equal to 0, while DECSign reports it as -1.
//
// Widths: a Fixed is 1 to DEC_MAX_WIDTH bytes. Every sum, product and
// quotient of two Fixed of any width is formed exactly before it is rounded
// to the result's scale (in 128-bit arithmetic where that holds it, else on
// working values of up to DEC_WORK_SIZE bytes); a result whose magnitude
// then does not fit the n-1 bytes of its Fixed is cut to them, as the record
// fields hold it.
// Binary integers and working values are little-endian two's complement:
// those handed in may have any width from 1 byte, those handed out 1 to
// DEC_WORK_SIZE bytes; DECRescale works on 1 to 24 bytes.
//
// Scale selectors choose the scale of a result from the operands' scales:
// 0..15 that scale, DEC_SCALE_FIRST (-1) the first operand's, -2 the
// second's, -3 the larger, -4 the smaller.
//
// Rounding modes, used whenever decimals are dropped: DEC_ROUND_HALF_UP (1)
// by the first dropped digit, DEC_ROUND_UP (2) whenever anything non-zero is
// dropped, any other value truncates. Rounding acts on the magnitude: a
// negative value rounds as its magnitude does (-0,125 gives -0,13 half up).
//
// Bad input (a width outside its range, a null pointer, a selector outside
// -4..15, a scale above 15) is refused with General 4 and nothing is
// written, except where a routine's result is a value (DECSign, DECNegate,
// DECCompare), which then gives 0.
//
// Texts use the decimal separator of the format settings ('decp').
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

constexpr int32_t DEC_MAX_WIDTH = 24;
constexpr int32_t DEC_MAX_SCALE = 15;
constexpr int32_t DEC_WORK_SIZE = 48;

enum : int32_t { DEC_TRUNCATE = 0, DEC_ROUND_HALF_UP = 1, DEC_ROUND_UP = 2 };
enum : int32_t { DEC_SCALE_FIRST = -1, DEC_SCALE_SECOND = -2, DEC_SCALE_LARGER = -3, DEC_SCALE_SMALLER = -4 };

// Copies a Fixed into another width: byte 0 as it is, the magnitude
// zero-extended or cut. The two may overlap. 0.
ErrorCode DECCopy(const void *src, int32_t srclen, void *dst, int32_t dstlen);
// -1 when the sign bit is set (also on a zero magnitude), else 0 for a zero
// magnitude, else 1.
int32_t DECSign(int32_t n, const void *v);
// Flips the sign of a non-zero value; returns the sign before (-1 or 1), or
// 0 for a zero magnitude, which stays as it is.
int32_t DECNegate(int32_t n, void *v);
// The order of the values a and b: -1, 0 or 1 (exact, whatever their
// scales; -0 equals 0).
int32_t DECCompare(int32_t n, const void *a, const void *b);

// out = the integer part of v (decimals dropped, truncated toward zero),
// signed, in m bytes (cut when it does not fit). 0.
ErrorCode DECToBinary(int32_t n, const void *v, int32_t m, void *out);
// out = v as a signed integer at scale `target` (a negative target: v's own
// scale), in m bytes: decimals beyond the target are truncated, missing ones
// are zeros (the result wraps when it does not fit m bytes). Returns v's own scale.
ErrorCode DECToBinaryScaled(int32_t target, int32_t unused, int32_t n, const void *v, int32_t m, void *out);
// v = the m-byte signed integer `in` times 10^scale, at that scale (0..15);
// in may be of any width 1 or more. 0.
ErrorCode DECFromBinary(int32_t scale, const void *in, int32_t m, void *v, int32_t n);
// DECFromBinary of a 32-bit value.
ErrorCode DECFromLong(int32_t scale, int32_t value, void *v, int32_t n);
// Turns the n-byte signed integer at v into a Fixed of scale 0 in place (the
// magnitude moves up one byte and loses its top byte). Returns the sign bits
// now in byte 0: 0x80 or 0.
int32_t DECFromBinaryInPlace(int32_t n, void *v);
// Stores the signed m-byte working value `work` (m of any width 1 or more)
// as a Fixed of n bytes at `scale` (0..15); the sign bit is set for a
// negative value. work and v may overlap. 0.
ErrorCode DECFromWorking(int32_t scale, int32_t m, const void *work, int32_t n, void *v);

// The scale of v (0..15).
int32_t DECGetScale(const void *v);
// Replaces the scale bits (0..15) and leaves sign and magnitude; returns the old scale.
int32_t DECSetScaleBits(void *v, int32_t scale);
// Rescales v's magnitude to `scale` with the rounding mode (sign kept); a
// negative scale keeps v as it is. 0.
ErrorCode DECSetScale(int32_t n, int32_t scale, int32_t mode, void *v);
// Rescales a signed working value of `width` bytes (1..24) in place from
// scale oldScale to newScale (any scales: more decimals multiply by powers
// of ten, fewer divide with the rounding mode). 0.
ErrorCode DECRescale(int32_t newScale, int32_t oldScale, int32_t mode, int32_t width, void *work);

// +0 at scale 0; the largest and the smallest value (magnitude all 0xFF) at scale 0. 0.
ErrorCode DECZero(int32_t n, void *v);
ErrorCode DECMax(int32_t n, void *v);
ErrorCode DECMin(int32_t n, void *v);
// The scale that `selector` chooses from the scales a (first operand) and b
// (second); a negative selector other than -1..-4 comes back unchanged.
int32_t DECResultScale(int32_t a, int32_t b, int32_t selector);

// b = b + a, b - a, b x a, b / a, at the scale the selector chooses, with
// the rounding mode. b may be a. 0; General 4 also for a division by zero
// (b unchanged).
ErrorCode DECAdd(int32_t n, int32_t selector, int32_t mode, const void *a, void *b);
ErrorCode DECSubtract(int32_t n, int32_t selector, int32_t mode, const void *a, void *b);
ErrorCode DECMultiply(int32_t n, int32_t selector, int32_t mode, const void *a, void *b);
ErrorCode DECDivide(int32_t n, int32_t selector, int32_t mode, const void *a, void *b);
// a = a rounded to a multiple of the step b, kept at a's scale (digits of
// the multiple beyond it are truncated): mode 0 toward zero, 1 to the
// nearest with halves away from zero, 2 away from zero; any other mode
// leaves a as it is. 0; General 4 for a zero step (a unchanged).
ErrorCode DECRoundTo(int32_t n, int32_t mode, void *a, const void *b);

// Writes the text of v with a NUL into buffer[0..size-1]: '-' for a negative
// non-zero value, digits, and for a scale above 0 the decimal separator
// before the last `scale` digits, with one digit at least before it (5 at
// scale 2 gives 0,05). Returns the length (NUL not counted). When it does
// not fit: the sign, '*' up to the last byte and a NUL there, and a result
// >= size. A negative value with size 1 gives the single byte '*' (no NUL)
// and 1; a size below 1 gives -1 (nothing written).
ErrorCode DECToText(int32_t n, const void *v, char *buffer, int32_t size);
// v = the value of text[0..length-1]: an optional leading '-' (kept on a
// zero magnitude), then digits; the decimal separator or '.' starts the
// count of decimals anew (the text's own scale is the number of characters
// after the last one). Every other character counts as a digit worth its
// low 4 bits (not checked). scale below 0: v takes the text's own scale,
// rounded with the mode to 15 when the text has more decimals; 0..15: the
// value is rounded to that scale with the mode. The magnitude is cut to n-1
// bytes. 0; General 4 for a negative length or a scale above 15.
ErrorCode DECFromText(int32_t n, int32_t scale, int32_t mode, const char *text, int32_t length, void *v);
