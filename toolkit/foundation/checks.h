// The check package: validation of field input.
//
// Three process-wide tables of CK_TABLE_SIZE numbered entries (1-based):
// by-character checks judge one typed character, syntax checks a whole
// field's text, adjust procedures rework a field value. A by-character or
// syntax entry is a procedure, a set of allowed characters or a regular
// expression; an adjust entry is a procedure. The counts are 0, so that
// every check accepts, until CKInit sets them and enters the defaults:
//
//   by character 1  procedure CKDigitOrMinus
//   by character 2  "[0-9]"       3 "[-0-9,]"       4 "[0-9,]"   5 "[ -~]"
//   syntax 1  "-?[0-9]*"            error result -1
//   syntax 2  "[0-9]*"              error result -2
//   syntax 3  "-?[0-9]*,?[0-9]*"    error result -3
//   syntax 4  "[0-9]*,?[0-9]*"      error result -4
//   syntax 5  procedure CKDateSyntax, error result -5
//
// Regular expressions are GNU regular expressions with character classes
// and intervals, compiled on their entry's first check and kept until the
// entry changes. A pattern that does not compile, or lies outside the
// bounds below, fails its check with General 5 (a syntax entry's own error
// result replaces it when that is set): a broken entry never passes.
//
// The tables are unguarded: checks run from one thread at a time.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/expressions.h"

constexpr int32_t CK_TABLE_SIZE = 64;

// Bounds on a pattern, checked before it is compiled: at most
// CK_PATTERN_MAX bytes, and at most CK_PATTERN_UNFOLD_MAX items once every
// repetition is unfolded into the copies the engine makes of what it
// repeats (a character, a bracket expression, an anchor, a group and a
// repetition count one each; "+" makes two copies, "\{m,n\}" n, "\{m,\}"
// m + 1, "*" and "?" one; a "*", "+" or "\{m,\}" over an item that can
// match the empty text counts that item squared). An interval count above
// CK_PATTERN_UNFOLD_MAX is refused by itself. Field checks are short and
// unfold to a few dozen items at most ("-?[0-9]*,?[0-9]*" to 8); a field
// of up to 255 characters fits (".\{0,255\}" is 256).
constexpr int32_t CK_PATTERN_MAX = 256;
constexpr int32_t CK_PATTERN_UNFOLD_MAX = 256;

// Entry kinds.
enum : uint16_t { CK_EMPTY = 0, CK_IS_PROC = 1, CK_IS_SET = 2, CK_IS_REGEX = 5 };

// A by-character or adjust procedure: (a, b, c) with the character or value
// in c; its result is the check's.
typedef int32_t (*CKCharProc)(intptr_t a, intptr_t b, int32_t c);
// A syntax procedure: (text, length, x); 0 passes.
typedef ErrorCode (*CKSyntaxProc)(const char *text, int32_t length, intptr_t x);

// `pointer` is the procedure (cast to const void *) for CK_IS_PROC, else the
// NUL-terminated set or pattern, which the caller keeps alive.
struct CKByCharEntry {
  uint16_t kind;
  const void *pointer;
};
struct CKSyntaxEntry {
  uint16_t kind;
  int16_t error; // returned instead of a failing check's own code when non-zero
  const void *pointer;
};
struct CKAdjustEntry {
  uint16_t inUse; // the entry's own number once set, 0 when empty
  CKCharProc proc;
};

// Sets the three counts to CK_TABLE_SIZE, clears the tables and enters the
// defaults. 0.
ErrorCode CKInit();

// Copy entry n into *previous (may be null), then set it. 0; General 4 when
// n lies outside 1..count (nothing changed).
ErrorCode CKSetByCharCheck(int32_t n, uint16_t kind, const void *pointer, CKByCharEntry *previous);
ErrorCode CKSetSyntaxCheck(int32_t n, int16_t error, uint16_t kind, const void *pointer, CKSyntaxEntry *previous);
ErrorCode CKSetAdjustProc(int32_t n, CKCharProc proc, CKAdjustEntry *previous);

// Judges the character c & 255 by entry n: the character when it passes;
// General 4 when it is not in the set or the pattern does not match it;
// General 5 when the pattern does not compile; a procedure's own result.
// n outside 1..count, an empty entry or another kind: the character. A
// procedure entry without a procedure ends the process (Reality Check).
int32_t CKFieldByChar(int32_t n, intptr_t a, intptr_t b, int32_t c);
// Judges text[0..length-1] by entry n: 0 when it passes; a procedure's own
// result; General 4 when the pattern does not match the whole text (or the
// text is null or its length negative); General 5 when the pattern does not
// compile; a non-zero result is replaced by the entry's error result when
// that is non-zero. n outside 1..count, an empty entry or another kind: 0. A
// procedure entry without a procedure ends the process (Reality Check).
ErrorCode CKFieldSyntax(int32_t n, const char *text, int32_t length, intptr_t x);
// Entry n's procedure for (a, b, c); c when n lies outside 1..count or the
// entry is empty. An entry set without a procedure ends the process
// (Reality Check).
int32_t CKFieldAdjust(int32_t n, intptr_t a, intptr_t b, int32_t c);

// c & 255 when c is a digit or '-', else General 4.
int32_t CKDigitOrMinus(intptr_t a, intptr_t b, int32_t c);
// A date typed as DDMMYY, DDMMYYY or DDMMYYYY, digits only. Length 0 clears
// the date of the date/time register and passes (0). 0 when the text is a
// date: month 1..12, day 1 to the month's length, a year other than 1900
// (which stored dates hold as the missing year 0); the register then holds
// it. Check 5 for anything else, the register's earlier date never counting.
ErrorCode CKDateSyntax(const char *text, int32_t length);
// 0 when every character is '0'..'9', the first may also be '-' when flag
// is 0 or 6 and above; Check 2 otherwise (also for a null text or a
// negative length).
ErrorCode CKDigits(const char *text, int32_t length, int32_t flag);
// Runs the expression program[0..length-1] with the callback and context
// and reads its result as a 32-bit number (a decimal's integer part, a
// text's length). A run that ends in an error gives its error code as that
// number, so it never passes. Returns err when err is non-zero and the
// number is non-zero, else the number (0 passed).
ErrorCode CKExpressionCheck(void *context, int32_t err, const uint8_t *program, int32_t length, EXPCallback callback);
// Checks a pattern against the bounds above before it is compiled: 0 when
// it is within them; General 5 for a null pattern, one longer than
// CK_PATTERN_MAX bytes, one that unfolds past CK_PATTERN_UNFOLD_MAX items,
// and one with a back-reference ("\1" to "\9"), whose match time grows
// without a useful bound. A pattern within the bounds may still fail to
// compile.
ErrorCode CKPatternBounds(const char *pattern);
// The do-nothing procedure: 0.
int32_t CKNoProc(intptr_t a, intptr_t b, int32_t c);
