// Compiled expressions: a small stack machine over integers, decimals and
// texts.
//
// A program is a byte string of operations, each one byte, some followed by
// an operand or a jump offset; every integer in it is big-endian. The run
// keeps its values on a stack of EXP_STACK_CELLS cells, takes texts it makes
// (joins, numbers turned into text) from a pool of EXP_POOL_BUFFERS buffers
// of 255 bytes, reads variables from a table of EXP_VARIABLES entries and
// asks a host callback for external values, functions and procedures.
//
// Operands (first byte, high nibble):
//   0x00 literal; low 3 bits: 0 a 32-bit integer follows, 3 a 16-bit integer
//        (both signed), 1 an 8-byte integer, 5 a text (a length byte, then
//        the bytes), any other value an 8-byte decimal stored as a Fixed is
//        (sign and scale byte, then the magnitude low byte first)
//   0x10 variable: a 16-bit index follows; the entry's 8 value bytes, as an integer
//   0x20 the value popped from the stack
//   0x30 external value: a 32-bit id follows (callback code 1)
//   0x40 external function: a 32-bit id, then (low 3 bits) 32-bit arguments
//        (callback code 4)
//
// Operations (codes not listed are skipped as single bytes):
//   1 end (value: a zero integer)      2 read an operand and end with it
//   3 read an operand and push it      4 push the flags: 0 zero, 1 positive, -1 negative
//   16..19 add, subtract, multiply, divide: second op= top, top dropped
//   20..22 bitwise and, or, xor        25 remainder (of the magnitudes)
//   32..37 compare second with top: at most, less, at least, greater, equal,
//          not equal; the second becomes 1 or 0, the top is dropped, flags set
//   48, 50 bitwise not of the top      49 negate the top
//   51 flags from the top              52 top = (top != 0), flags set
//   53 flags from the top, drop it     54 .. drop it when not zero
//   55 .. drop it when zero            56, 57, 58 a signed 16-bit offset
//          follows, counted from the jump's own byte: jump when the flags say
//          not zero, when they say zero, always
//   66 external procedure: a 0x40 operand follows (callback code 5)
//   68 empty the stack                 70 a 32-bit id follows (callback code 3)
//   71 drop the top                    96 top zero: drop it; else clear the
//                                         value of the cell below and drop the top
// An integer with a decimal makes both decimal; adding a text and a number
// makes the number text; adding two texts joins them, cut to 255 bytes.
// Texts take part in no other arithmetic (the second stays, the top is
// dropped) and read as 0 against a number in a comparison; two texts compare
// byte by byte. Bitwise operations and the remainder take a decimal's
// integer part. Only comparisons and 51..55 set the flags.
//
// All state is process-wide and unguarded: one evaluation at a time.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

struct FieldRef;

constexpr int32_t EXP_STACK_CELLS = 20;
constexpr int32_t EXP_POOL_BUFFERS = 8;
constexpr int32_t EXP_TEXT_MAX = 255;
constexpr int32_t EXP_VARIABLES = 32;
constexpr int32_t EXP_VARIABLE_SIZE = 20; // bytes of a variable entry
constexpr int32_t EXP_VARIABLE_VALUE = 6; // offset of its 8 value bytes (an integer, low byte first)
constexpr int32_t EXP_STEP_LIMIT = 65536; // operations one run may execute

// Cell types.
enum : uint16_t { EXP_TEXT = 0, EXP_INTEGER = 3, EXP_DECIMAL = 11 };

// Results of a run and of the stack routines.
enum : ErrorCode {
  EXP_OVERFLOW = -1,  // a push beyond EXP_STACK_CELLS, or no free pool buffer
  EXP_UNDERFLOW = -2, // a pop or peek below the bottom, or a variable index of EXP_VARIABLES or more
};

// One value. Numbers hold an 8-byte Bin (EXP_INTEGER) or an 8-byte Fixed
// (EXP_DECIMAL) in `value`; texts hold `length` bytes at `text` (trailing
// blanks not counted), with `pooled` 1 when the bytes live in a pool buffer
// that goes back to the pool with the cell.
struct ValueCell {
  uint16_t type;
  uint8_t value[8];
  uint8_t length;
  uint8_t pooled;
  const char *text;
};

// The record handed to the callback for external functions (code 4) and
// procedures (code 5).
struct EXPCallRecord {
  uint32_t id;
  uint32_t count; // arguments used, 0..7
  uint32_t arguments[7];
};

// The host callback: code 1 asks for external value `id` and code 4 calls
// external function `record`; for both it pushes the value itself with
// EXPPush. Code 3 passes an id, code 5 calls external procedure `record`.
// `what` is the id for codes 1 and 3, the address of an EXPCallRecord for 4
// and 5. Its result is not used.
typedef int32_t (*EXPCallback)(int32_t code, uintptr_t what, void *context);

// Runs program[0..length-1]. *out (may be null) receives a copy of the top
// cell of the stack, or, when the stack is empty, the value of the ending
// operation; the copy owns nothing (pooled 0): a text of the pool in it stays
// readable until the pool is used again. The stack is left as the run left
// it. A division by zero leaves the second cell as it was. Without a callback an external value or
// function reads as a zero integer. Returns 0 after an end operation,
// EXP_OVERFLOW after a push beyond the stack or with the text pool full,
// EXP_UNDERFLOW after a pop below the bottom or for a variable outside the
// table, General 21 when an operand or offset reaches past the program's end
// or the bytes run out before an end operation, General 20 for a jump before
// the start, General 4 for a null program, an unknown operand class, an
// operation 66 whose operand is not of class 0x40, or more than
// EXP_STEP_LIMIT operations. *out is written only for 0.
ErrorCode EXPEval(const uint8_t *program, int32_t length, ValueCell *out, EXPCallback callback, void *context);

// Empties the stack and the text pool and clears the flags; points the
// variable table at its own storage. 0.
ErrorCode EXPReset();
// The variable table: EXP_VARIABLES entries of EXP_VARIABLE_SIZE bytes,
// owned by the evaluator.
uint8_t *EXPVariables();

// Pushes a copy of *cell (a text without its trailing blanks); the stack
// takes over its pooled text. 0;
// EXP_OVERFLOW when the stack is full; General 4 for null, a type other than
// the three, or a text with bytes but no address.
ErrorCode EXPPush(const ValueCell *cell);
// Pops the top cell into *out (may be null: the cell is dropped and its
// pooled text released; else the caller takes the pooled text with it). 0;
// EXP_UNDERFLOW when the stack is empty.
ErrorCode EXPPop(ValueCell *out);
// Copies the cell `depth` below the top (0 the top) into *out. 0;
// EXP_UNDERFLOW when there is no such cell; General 4 for null.
ErrorCode EXPPeek(int32_t depth, ValueCell *out);
// Pushes a 32-bit integer.
ErrorCode EXPPushLong(int32_t value);
// Converts the field into an 8-byte value of `type` (EXP_INTEGER or
// EXP_DECIMAL) and pushes it, or, for EXP_TEXT, pushes the field's bytes (at
// most 255, not pooled: the record must outlive the cell). 0; the
// conversion's error; EXP_OVERFLOW; General 4 for null or another type.
ErrorCode EXPPushField(const FieldRef *ref, uint16_t type);
// Converts the top cell into the field with FLDConvert; the cell stays.
// FLDConvert's result (a length on success); EXP_UNDERFLOW for an empty stack.
ErrorCode EXPTopToField(const FieldRef *ref);
// Drops n cells, releasing their pooled texts. 0; EXP_UNDERFLOW (nothing
// dropped) when fewer are there; General 4 for a negative n.
ErrorCode EXPDropCells(int32_t n);
// Pops a cell and drops as many further cells as its integer value says.
// 0; EXP_UNDERFLOW as EXPDropCells.
ErrorCode EXPDropCounted();
