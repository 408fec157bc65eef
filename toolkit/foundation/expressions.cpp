// Compiled expressions.
//
// Programs arrive as bytes from wherever expressions are stored, so the run
// treats them as hostile: every operand and offset is checked against the
// program's length before it is read, variable indexes against the table,
// and the number of operations is bounded, since a backward jump can loop
// for ever. The stack, the pool and the variable table are fixed arrays:
// nothing a program says can reach outside them.
//
// Errors end a run through the result of each step rather than a long jump,
// so no C++ frame is skipped; the stack routines a callback calls during a
// run leave their error in a latch that the run reads when the callback
// returns.
#include "toolkit/foundation/expressions.h"

#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/fixed.h"

namespace {

constexpr int32_t kNumberSize = 8;

enum : int32_t { kFlagZero = 1, kFlagNegative = 2, kFlagPositive = 4 };

enum : uint8_t {
  kOpEnd = 1,
  kOpEndWith = 2,
  kOpPush = 3,
  kOpPushFlags = 4,
  kOpAdd = 16,
  kOpSubtract = 17,
  kOpMultiply = 18,
  kOpDivide = 19,
  kOpAnd = 20,
  kOpOr = 21,
  kOpXor = 22,
  kOpRemainder = 25,
  kOpAtMost = 32,
  kOpLess = 33,
  kOpAtLeast = 34,
  kOpGreater = 35,
  kOpEqual = 36,
  kOpNotEqual = 37,
  kOpNot = 48,
  kOpNegate = 49,
  kOpNotToo = 50,
  kOpTest = 51,
  kOpTruth = 52,
  kOpTestDrop = 53,
  kOpTestDropNonZero = 54,
  kOpTestDropZero = 55,
  kOpJumpNonZero = 56,
  kOpJumpZero = 57,
  kOpJump = 58,
  kOpProcedure = 66,
  kOpEmpty = 68,
  kOpPassId = 70,
  kOpDrop = 71,
  kOpClearBelow = 96,
};

enum : uint8_t {
  kClassLiteral = 0x00,
  kClassVariable = 0x10,
  kClassStack = 0x20,
  kClassExternal = 0x30,
  kClassFunction = 0x40,
};

enum : int32_t { kCallValue = 1, kCallId = 3, kCallFunction = 4, kCallProcedure = 5 };

ValueCell gStack[EXP_STACK_CELLS];
int32_t gDepth = 0;
char gPool[EXP_POOL_BUFFERS][EXP_TEXT_MAX];
uint32_t gPoolInUse = 0;
uint8_t gVariableStorage[EXP_VARIABLES * EXP_VARIABLE_SIZE];
uint8_t *gVariables = gVariableStorage;
int32_t gFlags = 0;
int32_t gRunning = 0;
ErrorCode gLatched = 0; // the first stack error raised inside a callback during a run

// Where a run reads its program.
struct Reader {
  const uint8_t *program;
  int32_t length;
  int32_t position;
};

} // namespace

static ErrorCode Latch(ErrorCode code) {
  if (gRunning > 0 && gLatched == 0) gLatched = code;
  return code;
}

// The pool buffer a text lives in, or -1 when it lives elsewhere.
static int32_t PoolIndex(const char *text) {
  const auto at = reinterpret_cast<uintptr_t>(text);
  const auto start = reinterpret_cast<uintptr_t>(&gPool[0][0]);
  if (at < start || at >= start + sizeof gPool) return -1;
  return static_cast<int32_t>((at - start) / EXP_TEXT_MAX);
}

static void ReleaseText(ValueCell *cell) {
  if (cell->type == EXP_TEXT && cell->pooled) {
    const int32_t index = PoolIndex(cell->text);
    if (index >= 0) gPoolInUse &= ~(1u << index);
  }
  cell->pooled = 0;
}

static ErrorCode TakeBuffer(char **buffer) {
  for (int32_t i = 0; i < EXP_POOL_BUFFERS; ++i) {
    if ((gPoolInUse & (1u << i)) == 0) {
      gPoolInUse |= 1u << i;
      *buffer = gPool[i];
      return NV3_OK;
    }
  }
  return Latch(EXP_OVERFLOW);
}

static void MakeInteger(ValueCell *cell, int64_t value) {
  *cell = ValueCell{};
  cell->type = EXP_INTEGER;
  BIOPutLE64(cell->value, static_cast<uint64_t>(value));
}

// A text cell over bytes that stay where they are; trailing blanks are not counted.
static void MakeText(ValueCell *cell, const char *text, int32_t length) {
  *cell = ValueCell{};
  cell->type = EXP_TEXT;
  if (length > EXP_TEXT_MAX) length = EXP_TEXT_MAX;
  while (length > 0 && text[length - 1] == ' ')
    --length;
  cell->length = static_cast<uint8_t>(length);
  cell->text = length > 0 ? text : nullptr;
}

static ErrorCode PushCell(const ValueCell &cell) {
  if (gDepth >= EXP_STACK_CELLS) return Latch(EXP_OVERFLOW);
  gStack[gDepth++] = cell;
  return NV3_OK;
}

// Drops the top cell and gives its pooled text back.
static ErrorCode DropTop() {
  if (gDepth < 1) return Latch(EXP_UNDERFLOW);
  ReleaseText(&gStack[--gDepth]);
  return NV3_OK;
}

static void EmptyStack() {
  while (gDepth > 0)
    ReleaseText(&gStack[--gDepth]);
}

// Reads the integer or decimal of a number cell as an 8-byte integer
// (decimals lose their decimals); a text reads as 0.
static void IntegerOf(const ValueCell &cell, uint8_t *out) {
  if (cell.type == EXP_INTEGER)
    std::memcpy(out, cell.value, kNumberSize);
  else if (cell.type == EXP_DECIMAL)
    DECToBinary(kNumberSize, cell.value, kNumberSize, out);
  else
    BNClear(kNumberSize, out);
}

// Reads a number cell as an 8-byte decimal; a text reads as 0.
static void DecimalOf(const ValueCell &cell, uint8_t *out) {
  if (cell.type == EXP_DECIMAL)
    std::memcpy(out, cell.value, kNumberSize);
  else if (cell.type == EXP_INTEGER)
    DECFromBinary(0, cell.value, kNumberSize, out, kNumberSize);
  else
    DECZero(kNumberSize, out);
}

// -1, 0 or 1; a decimal's "-0" is zero, a text is zero when empty.
static int32_t SignOf(const ValueCell &cell) {
  if (cell.type == EXP_INTEGER) return BNSign(kNumberSize, cell.value);
  if (cell.type == EXP_DECIMAL) {
    uint8_t zero[kNumberSize];
    DECZero(kNumberSize, zero);
    return DECCompare(kNumberSize, cell.value, zero);
  }
  return cell.length > 0 ? 1 : 0;
}

static void SetFlags(int32_t sign) { gFlags = sign == 0 ? kFlagZero : sign > 0 ? kFlagPositive : kFlagNegative; }

// Turns a number cell into its text in a pool buffer.
static ErrorCode NumberToText(ValueCell *cell) {
  char *buffer = nullptr;
  const ErrorCode taken = TakeBuffer(&buffer);
  if (taken < 0) return taken;
  const int32_t length = cell->type == EXP_DECIMAL ? DECToText(kNumberSize, cell->value, buffer, EXP_TEXT_MAX)
                                                   : BNToText(kNumberSize, cell->value, buffer, EXP_TEXT_MAX, nullptr);
  MakeText(cell, buffer, length < 0 ? 0 : length);
  cell->pooled = 1;
  return NV3_OK;
}

// second = second joined with top, in a pool buffer, cut to 255 bytes.
static ErrorCode JoinTexts(ValueCell *second, const ValueCell &top) {
  char *buffer = const_cast<char *>(second->text);
  if (!second->pooled || PoolIndex(second->text) < 0) {
    const ErrorCode taken = TakeBuffer(&buffer);
    if (taken < 0) return taken;
    if (second->length > 0) std::memmove(buffer, second->text, second->length);
  }
  int32_t length = second->length;
  const int32_t room = EXP_TEXT_MAX - length;
  const int32_t added = top.length < room ? top.length : room;
  if (added > 0) std::memmove(buffer + length, top.text, static_cast<size_t>(added));
  length += added;
  MakeText(second, buffer, length);
  second->text = buffer; // the buffer stays the cell's even when the text ends up empty
  second->pooled = 1;
  return NV3_OK;
}

static ErrorCode AddWithText(ValueCell *second, ValueCell *top) {
  if (second->type != EXP_TEXT) {
    const ErrorCode made = NumberToText(second);
    if (made < 0) return made;
  }
  if (top->type != EXP_TEXT) {
    const ErrorCode made = NumberToText(top);
    if (made < 0) return made;
  }
  return JoinTexts(second, *top);
}

// 8-byte Bins are 64-bit two's complement numbers stored low byte first, so
// the operations that wrap modulo 2^64 run on the machine's own integers;
// division and remainder keep the Bin package's rules (the remainder of the
// magnitudes, a zero divisor leaving the dividend).
static void IntegerArithmetic(uint8_t op, uint8_t *second, const uint8_t *top) {
  const uint64_t a = BIOGetLE64(second), b = BIOGetLE64(top);
  uint8_t remainder[kNumberSize];
  switch (op) {
  case kOpAdd: BIOPutLE64(second, a + b); break;
  case kOpSubtract: BIOPutLE64(second, a - b); break;
  case kOpMultiply: BIOPutLE64(second, a * b); break;
  case kOpDivide: BNDivMod(kNumberSize, top, second, remainder, nullptr); break;
  case kOpAnd: BIOPutLE64(second, a & b); break;
  case kOpOr: BIOPutLE64(second, a | b); break;
  case kOpXor: BIOPutLE64(second, a ^ b); break;
  case kOpRemainder: BNRemainder(kNumberSize, top, second, remainder, nullptr); break;
  default: break;
  }
}

static void DecimalArithmetic(uint8_t op, uint8_t *second, const uint8_t *top) {
  switch (op) {
  case kOpAdd: DECAdd(kNumberSize, DEC_SCALE_LARGER, DEC_TRUNCATE, top, second); break;
  case kOpSubtract: DECSubtract(kNumberSize, DEC_SCALE_LARGER, DEC_TRUNCATE, top, second); break;
  case kOpMultiply: DECMultiply(kNumberSize, DEC_SCALE_LARGER, DEC_TRUNCATE, top, second); break;
  case kOpDivide: DECDivide(kNumberSize, DEC_SCALE_LARGER, DEC_TRUNCATE, top, second); break;
  default: break;
  }
}

static ErrorCode Arithmetic(uint8_t op) {
  if (gDepth < 2) return EXP_UNDERFLOW;
  ValueCell *second = &gStack[gDepth - 2];
  ValueCell *top = &gStack[gDepth - 1];
  const bool anyText = second->type == EXP_TEXT || top->type == EXP_TEXT;
  if (anyText) {
    if (op == kOpAdd) {
      const ErrorCode joined = AddWithText(second, top);
      if (joined < 0) return joined;
    }
  } else if (op >= kOpAnd || (second->type == EXP_INTEGER && top->type == EXP_INTEGER)) {
    uint8_t a[kNumberSize], b[kNumberSize];
    IntegerOf(*second, a);
    IntegerOf(*top, b);
    IntegerArithmetic(op, a, b);
    MakeInteger(second, 0);
    std::memcpy(second->value, a, kNumberSize);
  } else {
    uint8_t a[kNumberSize], b[kNumberSize];
    DecimalOf(*second, a);
    DecimalOf(*top, b);
    DecimalArithmetic(op, a, b);
    second->type = EXP_DECIMAL;
    std::memcpy(second->value, a, kNumberSize);
  }
  return DropTop();
}

// The order of second against top: -1, 0 or 1.
static int32_t CompareCells(const ValueCell &second, const ValueCell &top) {
  if (second.type == EXP_TEXT && top.type == EXP_TEXT) {
    const int32_t common = second.length < top.length ? second.length : top.length;
    const int32_t bytes = common > 0 ? std::memcmp(second.text, top.text, static_cast<size_t>(common)) : 0;
    if (bytes != 0) return bytes < 0 ? -1 : 1;
    return second.length < top.length ? -1 : second.length > top.length ? 1 : 0;
  }
  uint8_t a[kNumberSize], b[kNumberSize];
  if (second.type == EXP_DECIMAL || top.type == EXP_DECIMAL) {
    DecimalOf(second, a);
    DecimalOf(top, b);
    return DECCompare(kNumberSize, a, b);
  }
  IntegerOf(second, a);
  IntegerOf(top, b);
  const auto x = static_cast<int64_t>(BIOGetLE64(a)), y = static_cast<int64_t>(BIOGetLE64(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

static ErrorCode Compare(uint8_t op) {
  if (gDepth < 2) return EXP_UNDERFLOW;
  const int32_t order = CompareCells(gStack[gDepth - 2], gStack[gDepth - 1]);
  bool holds = false;
  switch (op) {
  case kOpAtMost: holds = order <= 0; break;
  case kOpLess: holds = order < 0; break;
  case kOpAtLeast: holds = order >= 0; break;
  case kOpGreater: holds = order > 0; break;
  case kOpEqual: holds = order == 0; break;
  default: holds = order != 0; break;
  }
  ReleaseText(&gStack[gDepth - 2]);
  MakeInteger(&gStack[gDepth - 2], holds ? 1 : 0);
  SetFlags(holds ? 1 : 0);
  return DropTop();
}

static ErrorCode Unary(uint8_t op) {
  if (gDepth < 1) return EXP_UNDERFLOW;
  ValueCell *top = &gStack[gDepth - 1];
  const int32_t sign = SignOf(*top);
  switch (op) {
  case kOpNot:
  case kOpNotToo:
    if (top->type != EXP_TEXT) {
      uint8_t v[kNumberSize];
      IntegerOf(*top, v);
      BNNot(kNumberSize, v);
      MakeInteger(top, 0);
      std::memcpy(top->value, v, kNumberSize);
    }
    return NV3_OK;
  case kOpNegate:
    if (top->type == EXP_INTEGER) BNNegate(kNumberSize, top->value);
    if (top->type == EXP_DECIMAL) DECNegate(kNumberSize, top->value);
    return NV3_OK;
  case kOpTest: SetFlags(sign); return NV3_OK;
  case kOpTruth:
    ReleaseText(top);
    MakeInteger(top, sign != 0 ? 1 : 0);
    SetFlags(sign != 0 ? 1 : 0);
    return NV3_OK;
  case kOpTestDrop: SetFlags(sign); return DropTop();
  case kOpTestDropNonZero: SetFlags(sign); return sign != 0 ? DropTop() : NV3_OK;
  default: SetFlags(sign); return sign == 0 ? DropTop() : NV3_OK;
  }
}

static ErrorCode ClearBelow() {
  if (gDepth < 1) return EXP_UNDERFLOW;
  if (SignOf(gStack[gDepth - 1]) != 0) {
    if (gDepth < 2) return EXP_UNDERFLOW;
    ValueCell *below = &gStack[gDepth - 2];
    ReleaseText(below);
    std::memset(below->value, 0, sizeof below->value);
    below->length = 0;
    below->text = nullptr;
  }
  return DropTop();
}

// Makes sure `count` more bytes of the program are there.
static ErrorCode Need(const Reader &reader, int32_t count) {
  return reader.length - reader.position >= count ? NV3_OK : NV3_ERR_GEN_PAST_END;
}

static ErrorCode Call(EXPCallback callback, int32_t code, uintptr_t what, void *context) {
  callback(code, what, context);
  const ErrorCode latched = gLatched;
  gLatched = 0;
  return latched;
}

// Reads one operand into *cell. *pushed tells that the callback has pushed
// the value itself. As a procedure (operation 66) a function operand calls
// code 5 and yields nothing.
static ErrorCode ReadOperand(Reader *reader, EXPCallback callback, void *context, bool procedure, ValueCell *cell,
                             bool *pushed) {
  *pushed = false;
  ErrorCode result = Need(*reader, 1);
  if (result < 0) return result;
  const uint8_t head = reader->program[reader->position++];
  const uint8_t *at = reader->program + reader->position;
  switch (head & 0xF0) {
  case kClassLiteral:
    switch (head & 7) {
    case 0:
      if ((result = Need(*reader, 4)) < 0) return result;
      MakeInteger(cell, static_cast<int32_t>(BIOGetBE32(at)));
      reader->position += 4;
      return NV3_OK;
    case 3:
      if ((result = Need(*reader, 2)) < 0) return result;
      MakeInteger(cell, static_cast<int16_t>(BIOGetBE16(at)));
      reader->position += 2;
      return NV3_OK;
    case 1:
      if ((result = Need(*reader, 8)) < 0) return result;
      MakeInteger(cell, static_cast<int64_t>(BIOGetBE64(at)));
      reader->position += 8;
      return NV3_OK;
    case 5:
      if ((result = Need(*reader, 1)) < 0 || (result = Need(*reader, 1 + at[0])) < 0) return result;
      MakeText(cell, reinterpret_cast<const char *>(at + 1), at[0]);
      reader->position += 1 + at[0];
      return NV3_OK;
    default:
      if ((result = Need(*reader, 8)) < 0) return result;
      *cell = ValueCell{};
      cell->type = EXP_DECIMAL;
      std::memcpy(cell->value, at, kNumberSize);
      reader->position += 8;
      return NV3_OK;
    }
  case kClassVariable: {
    if ((result = Need(*reader, 2)) < 0) return result;
    const uint16_t index = BIOGetBE16(at);
    reader->position += 2;
    if (index >= EXP_VARIABLES) return EXP_UNDERFLOW;
    MakeInteger(cell, 0);
    std::memcpy(cell->value, gVariables + index * EXP_VARIABLE_SIZE + EXP_VARIABLE_VALUE, kNumberSize);
    return NV3_OK;
  }
  case kClassStack:
    if (gDepth < 1) return EXP_UNDERFLOW;
    *cell = gStack[--gDepth];
    return NV3_OK;
  case kClassExternal: {
    if ((result = Need(*reader, 4)) < 0) return result;
    const uint32_t id = BIOGetBE32(at);
    reader->position += 4;
    MakeInteger(cell, 0);
    if (callback == nullptr) return NV3_OK;
    *pushed = true;
    return Call(callback, kCallValue, id, context);
  }
  case kClassFunction: {
    EXPCallRecord record{};
    record.count = head & 7;
    if ((result = Need(*reader, 4 + 4 * static_cast<int32_t>(record.count))) < 0) return result;
    record.id = BIOGetBE32(at);
    for (uint32_t i = 0; i < record.count; ++i)
      record.arguments[i] = BIOGetBE32(at + 4 + 4 * i);
    reader->position += 4 + 4 * static_cast<int32_t>(record.count);
    MakeInteger(cell, 0);
    if (callback == nullptr) return NV3_OK;
    *pushed = !procedure;
    return Call(callback, procedure ? kCallProcedure : kCallFunction, reinterpret_cast<uintptr_t>(&record), context);
  }
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

static ErrorCode Jump(Reader *reader, bool taken) {
  const int32_t start = reader->position - 1;
  const ErrorCode result = Need(*reader, 2);
  if (result < 0) return result;
  const int32_t offset = static_cast<int16_t>(BIOGetBE16(reader->program + reader->position));
  if (!taken) {
    reader->position += 2;
    return NV3_OK;
  }
  const int32_t target = start + offset;
  if (target < 0) return NV3_ERR_GEN_BEFORE_START;
  if (target >= reader->length) return NV3_ERR_GEN_PAST_END;
  reader->position = target;
  return NV3_OK;
}

// Runs operations until an end; *end receives the ending operation's value.
static ErrorCode Run(Reader *reader, EXPCallback callback, void *context, ValueCell *end) {
  for (int32_t steps = 0; steps < EXP_STEP_LIMIT; ++steps) {
    ErrorCode result = Need(*reader, 1);
    if (result < 0) return result;
    const uint8_t op = reader->program[reader->position++];
    ValueCell cell;
    bool pushed = false;
    switch (op) {
    case kOpEnd: MakeInteger(end, 0); return NV3_OK;
    case kOpEndWith:
      if ((result = ReadOperand(reader, callback, context, false, &cell, &pushed)) < 0) return result;
      *end = cell;
      if (pushed) MakeInteger(end, 0);
      return NV3_OK;
    case kOpPush: {
      // The operand is read straight into the free slot above the top: a
      // copy through a temporary cell costs more than the rest of the push.
      ValueCell *slot = gDepth < EXP_STACK_CELLS ? &gStack[gDepth] : &cell;
      if ((result = ReadOperand(reader, callback, context, false, slot, &pushed)) < 0) return result;
      if (pushed) break;
      if (slot == &gStack[gDepth])
        ++gDepth;
      else
        result = PushCell(*slot); // a popped operand, or a full stack
      break;
    }
    case kOpPushFlags: {
      ValueCell flags;
      MakeInteger(&flags, (gFlags & kFlagPositive) ? 1 : (gFlags & kFlagNegative) ? -1 : 0);
      result = PushCell(flags);
      break;
    }
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpDivide:
    case kOpAnd:
    case kOpOr:
    case kOpXor:
    case kOpRemainder: result = Arithmetic(op); break;
    case kOpAtMost:
    case kOpLess:
    case kOpAtLeast:
    case kOpGreater:
    case kOpEqual:
    case kOpNotEqual: result = Compare(op); break;
    case kOpNot:
    case kOpNegate:
    case kOpNotToo:
    case kOpTest:
    case kOpTruth:
    case kOpTestDrop:
    case kOpTestDropNonZero:
    case kOpTestDropZero: result = Unary(op); break;
    case kOpJumpNonZero: result = Jump(reader, (gFlags & (kFlagNegative | kFlagPositive)) != 0); break;
    case kOpJumpZero: result = Jump(reader, (gFlags & kFlagZero) != 0); break;
    case kOpJump: result = Jump(reader, true); break;
    case kOpProcedure:
      // Only a procedure operand belongs here: a literal would be read and
      // dropped, an external value would call the host for a value and leave
      // it on the stack, a stack operand would pop one. Any of them means the
      // program is not what its compiler wrote.
      if ((result = Need(*reader, 1)) < 0) return result;
      if ((reader->program[reader->position] & 0xF0) != kClassFunction) return NV3_ERR_GEN_BAD_ARGUMENT;
      if ((result = ReadOperand(reader, callback, context, true, &cell, &pushed)) < 0) return result;
      break;
    case kOpEmpty: EmptyStack(); break;
    case kOpPassId:
      if ((result = Need(*reader, 4)) < 0) return result;
      if (callback != nullptr)
        result = Call(callback, kCallId, BIOGetBE32(reader->program + reader->position), context);
      reader->position += 4;
      break;
    case kOpDrop: result = DropTop(); break;
    case kOpClearBelow: result = ClearBelow(); break;
    default: break; // unknown operations are skipped
    }
    if (result < 0) return result;
  }
  return NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode EXPEval(const uint8_t *program, int32_t length, ValueCell *out, EXPCallback callback, void *context) {
  if (program == nullptr || length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  Reader reader{program, length, 0};
  const ErrorCode outer = gLatched;
  gLatched = 0;
  ++gRunning;
  ValueCell end{};
  const ErrorCode result = Run(&reader, callback, context, &end);
  --gRunning;
  gLatched = outer;
  if (result < 0) {
    ReleaseText(&end);
    return result;
  }
  // The ending value's pool buffer goes back now; its bytes stay until the pool is used again.
  const bool fromStack = gDepth > 0;
  if (out != nullptr) *out = fromStack ? gStack[gDepth - 1] : end;
  ReleaseText(&end);
  if (out != nullptr) out->pooled = 0;
  return NV3_OK;
}

ErrorCode EXPReset() {
  gVariables = gVariableStorage;
  gDepth = 0;
  gPoolInUse = 0;
  gFlags = 0;
  return NV3_OK;
}

uint8_t *EXPVariables() { return gVariables; }

ErrorCode EXPPush(const ValueCell *cell) {
  if (cell == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (cell->type != EXP_TEXT && cell->type != EXP_INTEGER && cell->type != EXP_DECIMAL) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (cell->type == EXP_TEXT && cell->length > 0 && cell->text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  ValueCell copy = *cell;
  if (copy.type == EXP_TEXT) {
    MakeText(&copy, cell->text, cell->length);
    copy.text = cell->text; // a pooled buffer must stay known even when only blanks were in it
    copy.pooled = cell->pooled;
  }
  return PushCell(copy);
}

ErrorCode EXPPop(ValueCell *out) {
  if (gDepth < 1) return Latch(EXP_UNDERFLOW);
  if (out == nullptr) return DropTop();
  *out = gStack[--gDepth];
  return NV3_OK;
}

ErrorCode EXPPeek(int32_t depth, ValueCell *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (depth < 0 || depth >= gDepth) return Latch(EXP_UNDERFLOW);
  *out = gStack[gDepth - 1 - depth];
  return NV3_OK;
}

ErrorCode EXPPushLong(int32_t value) {
  ValueCell cell;
  MakeInteger(&cell, value);
  return PushCell(cell);
}

ErrorCode EXPPushField(const FieldRef *ref, uint16_t type) {
  if (ref == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  ValueCell cell{};
  if (type == EXP_TEXT) {
    if (ref->address == 0 && ref->length > 0) return NV3_ERR_GEN_BAD_ARGUMENT;
    const int32_t length = ref->length > uint32_t(EXP_TEXT_MAX) ? EXP_TEXT_MAX : static_cast<int32_t>(ref->length);
    MakeText(&cell, reinterpret_cast<const char *>(ref->address), length);
    return PushCell(cell);
  }
  if (type != EXP_INTEGER && type != EXP_DECIMAL) return NV3_ERR_GEN_BAD_ARGUMENT;
  cell.type = type;
  const FieldRef into{reinterpret_cast<uintptr_t>(cell.value), kNumberSize,
                      static_cast<uint16_t>(type == EXP_INTEGER ? FLD_INTEGER : FLD_DECIMAL), 0};
  const ErrorCode converted = FLDConvert(ref, &into);
  if (converted < 0) return converted;
  return PushCell(cell);
}

ErrorCode EXPTopToField(const FieldRef *ref) {
  if (gDepth < 1) return Latch(EXP_UNDERFLOW);
  const ValueCell &top = gStack[gDepth - 1];
  FieldRef from{};
  if (top.type == EXP_TEXT) {
    from = FieldRef{reinterpret_cast<uintptr_t>(top.text), top.length, FLD_TEXT, 0};
  } else {
    from = FieldRef{reinterpret_cast<uintptr_t>(top.value), kNumberSize,
                    static_cast<uint16_t>(top.type == EXP_INTEGER ? FLD_INTEGER : FLD_DECIMAL), 0};
  }
  return FLDConvert(&from, ref);
}

ErrorCode EXPDropCells(int32_t n) {
  if (n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n > gDepth) return Latch(EXP_UNDERFLOW);
  for (int32_t i = 0; i < n; ++i)
    DropTop();
  return NV3_OK;
}

ErrorCode EXPDropCounted() {
  ValueCell count;
  if (gDepth < 1) return Latch(EXP_UNDERFLOW);
  count = gStack[gDepth - 1];
  uint8_t v[kNumberSize];
  IntegerOf(count, v);
  const int32_t n = BNToLong(kNumberSize, v);
  if (n < 0 || n > gDepth - 1) return Latch(EXP_UNDERFLOW);
  DropTop();
  return EXPDropCells(n);
}
