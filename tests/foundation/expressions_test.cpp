/*
 * Runs byte programs through the expression evaluator and checks the result cell, the number of
 * cells left on the value stack and what the host callback logged. Run copies each program into a
 * buffer of exactly its size, so a read past the end is caught. Most programs sit in one table of
 * cases. Separate tests probe the 20-cell stack, the text pool of 8 buffers, the 255-byte join
 * limit, programs cut short, and the push, pop, drop and field routines that callers use around
 * EXPEval.
 */
#include "toolkit/foundation/expressions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/fixed.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// What a cell holds, as text: "i:<integer>", "d:<decimal>" or "t:<text>".
std::string Describe(const ValueCell &cell) {
  // Large enough for any decimal DECToText writes here.
  char buffer[64];
  switch (cell.type) {
  // An integer cell keeps its value as 8 little-endian bytes; the cast restores the sign.
  case EXP_INTEGER: return "i:" + std::to_string(int64_t(BIOGetLE64(cell.value)));
  case EXP_DECIMAL: DECToText(8, cell.value, buffer, sizeof buffer); return std::string("d:") + buffer;
  // A text cell may have a null address with length 0, which prints as "t:".
  case EXP_TEXT: return "t:" + std::string(cell.text != nullptr ? cell.text : "", cell.length);
  default: return "?";
  }
}

// Peeks one cell deeper at a time until EXPPeek fails, so an empty stack counts 0.
int32_t Depth() {
  int32_t depth = 0;
  ValueCell cell;
  while (EXPPeek(depth, &cell) == 0)
    ++depth;
  return depth;
}

// The host side of the callback: external value n is n x 10, external
// function n gives n plus its arguments; ids and procedures are logged.
std::string gLog;
// Code 1 asks for external value what, which is pushed as what * 10. Code 3 logs an id. Code 4 is
// a function and any other code a procedure; for both, what points to an EXPCallRecord. A function
// pushes its id plus its arguments: id 9 with 4 and 5 gives 18. A procedure pushes nothing.
int32_t Host(int32_t code, uintptr_t what, void *context) {
  // Every run passes &gLog as the context, so any other value means the pointer was not passed
  // through.
  EXPECT_EQ(context, &gLog);
  if (code == 1) return EXPPushLong(int32_t(what) * 10);
  if (code == 3) {
    gLog += "id " + std::to_string(what) + ";";
    return 0;
  }
  const auto *record = reinterpret_cast<const EXPCallRecord *>(what);
  int32_t sum = int32_t(record->id);
  std::string line = (code == 4 ? "fn " : "proc ") + std::to_string(record->id);
  for (uint32_t i = 0; i < record->count; ++i) {
    sum += int32_t(record->arguments[i]);
    line += " " + std::to_string(record->arguments[i]);
  }
  gLog += line + ";";
  // The push result is returned, so a push into a full stack ends the run with its error.
  return code == 4 ? EXPPushLong(sum) : 0;
}

class Evaluator : public ::testing::Test {
protected:
  void SetUp() override {
    EXPReset();
    gLog.clear();
    uint8_t *table = EXPVariables();
    std::memset(table, 0, EXP_VARIABLES * EXP_VARIABLE_SIZE);
    // Each entry takes EXP_VARIABLE_SIZE bytes with its value at EXP_VARIABLE_VALUE. -5 is stored
    // as its 64-bit two's complement.
    BIOPutLE64(table + 3 * EXP_VARIABLE_SIZE + EXP_VARIABLE_VALUE, 1234);
    BIOPutLE64(table + 31 * EXP_VARIABLE_SIZE + EXP_VARIABLE_VALUE, uint64_t(-5));
  }
  // Runs a copy of the program that ends exactly where the bytes end, so a
  // read past it is caught. The copy lives until the next run: texts of the
  // result may point into it.
  ErrorCode Run(const Bytes &program, ValueCell *out, bool host = false) {
    // Held in exact_, not a local, because text results may still point into it after EXPEval
    // returns.
    exact_.reset(new uint8_t[program.size()]);
    // Skipped when empty: the data of an empty vector may be null.
    if (!program.empty()) std::memcpy(exact_.get(), program.data(), program.size());
    return EXPEval(exact_.get(), int32_t(program.size()), out, host ? Host : nullptr, &gLog);
  }
  std::unique_ptr<uint8_t[]> exact_;
};

// One program of the table with the return code, the result text, the depth and the host log
// expected after it.
struct Case {
  const char *name;
  Bytes program;
  ErrorCode result;
  const char *value; // as Describe gives it; unused for an error
  int32_t depth;     // cells left on the stack
  bool host;
  const char *log;
};

// Operand bytes: 16-bit literal, 32-bit literal, text literal.
#define L16(v) 0x03, uint8_t(((v) >> 8) & 0xFF), uint8_t((v)&0xFF)
// An 8-byte decimal literal: sign and scale byte, then a magnitude below 65536.
#define DEC(signScale, magnitude) 0x02, signScale, uint8_t((magnitude)&0xFF), uint8_t((magnitude) >> 8), 0, 0, 0, 0, 0
// High byte first, like L16; DEC's magnitude instead starts with its low byte.
#define L32(v) 0x00, uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 8), uint8_t(v)

// Traced from the rows: 3 pushes an operand and 1 ends with the result left on the stack, so 256 +
// -1 gives 255 at depth 1. "2, 0x20" ends with the popped top, which leaves depth 0. DEC(0x02,
// 150) is 1,50, and the 0x80 bit of DEC(0x82, 25) makes -0,25, so 1 - (-0,25) = 1,25. The
// remainder is 1 for both -7 % 2 and 7 % -2, where C's % gives -1 for the first.
const Case kCases[] = {
    // Integers.
    {"subtract, end with a popped value", {3, L16(7), 3, L16(5), 17, 2, 0x20}, 0, "i:2", 0, false, ""},
    {"add 32-bit and negative 16-bit", {3, L32(256), 3, L16(-1), 16, 1}, 0, "i:255", 1, false, ""},
    {"multiply an 8-byte literal",
     {3, 0x01, 0, 0, 0, 1, 0, 0, 0, 0, 3, L16(3), 18, 1},
     0,
     "i:12884901888",
     1,
     false,
     ""},
    {"divide truncates toward zero", {3, L16(-7), 3, L16(2), 19, 1}, 0, "i:-3", 1, false, ""},
    {"divide by zero keeps the dividend", {3, L16(9), 3, L16(0), 19, 1}, 0, "i:9", 1, false, ""},
    {"remainder of a negative number", {3, L16(-7), 3, L16(2), 25, 1}, 0, "i:1", 1, false, ""},
    {"remainder by a negative number", {3, L16(7), 3, L16(-2), 25, 1}, 0, "i:1", 1, false, ""},
    {"and", {3, L16(12), 3, L16(10), 20, 1}, 0, "i:8", 1, false, ""},
    {"or", {3, L16(12), 3, L16(10), 21, 1}, 0, "i:14", 1, false, ""},
    {"xor", {3, L16(12), 3, L16(10), 22, 1}, 0, "i:6", 1, false, ""},
    {"not", {3, L16(0), 48, 1}, 0, "i:-1", 1, false, ""},
    {"negate", {3, L16(5), 49, 1}, 0, "i:-5", 1, false, ""},
    // Decimals: 8-byte Fixed literals (sign and scale, magnitude low byte first).
    {"decimal plus integer is decimal", {3, DEC(0x02, 150), 3, L16(2), 16, 1}, 0, "d:3,50", 1, false, ""},
    {"decimal subtract keeps the larger scale", {3, L16(1), 3, DEC(0x82, 25), 17, 1}, 0, "d:1,25", 1, false, ""},
    {"decimal multiply", {3, DEC(0x01, 15), 3, DEC(0x01, 15), 18, 1}, 0, "d:2,2", 1, false, ""},
    {"decimal divide truncates", {3, DEC(0x02, 1000), 3, L16(3), 19, 1}, 0, "d:3,33", 1, false, ""},
    {"bitwise and takes a decimal's integer part", {3, DEC(0x01, 127), 3, L16(10), 20, 1}, 0, "i:8", 1, false, ""},
    {"remainder takes a decimal's integer part", {3, DEC(0x01, 79), 3, L16(2), 25, 1}, 0, "i:1", 1, false, ""},
    {"negate a decimal", {3, DEC(0x01, 15), 49, 1}, 0, "d:-1,5", 1, false, ""},
    // Comparisons: second against top, result 1 or 0; the flags follow it.
    {"5 at most 7", {3, L16(5), 3, L16(7), 32, 1}, 0, "i:1", 1, false, ""},
    {"5 less than 7", {3, L16(5), 3, L16(7), 33, 1}, 0, "i:1", 1, false, ""},
    {"5 at least 7", {3, L16(5), 3, L16(7), 34, 1}, 0, "i:0", 1, false, ""},
    {"5 greater than 7", {3, L16(5), 3, L16(7), 35, 1}, 0, "i:0", 1, false, ""},
    {"7 equal 7", {3, L16(7), 3, L16(7), 36, 1}, 0, "i:1", 1, false, ""},
    {"7 not equal 7", {3, L16(7), 3, L16(7), 37, 1}, 0, "i:0", 1, false, ""},
    {"7 at most 7", {3, L16(7), 3, L16(7), 32, 1}, 0, "i:1", 1, false, ""},
    {"decimal 1,5 greater than integer 1", {3, DEC(0x01, 15), 3, L16(1), 35, 1}, 0, "i:1", 1, false, ""},
    {"texts compare by bytes", {3, 0x05, 2, 'a', 'b', 3, 0x05, 2, 'a', 'c', 33, 1}, 0, "i:1", 1, false, ""},
    // Flags.
    {"flags after a true comparison", {3, L16(1), 3, L16(1), 36, 71, 4, 1}, 0, "i:1", 1, false, ""},
    {"flags after a false comparison", {3, L16(1), 3, L16(2), 36, 71, 4, 1}, 0, "i:0", 1, false, ""},
    {"flags of a negative top", {3, L16(-3), 51, 4, 1}, 0, "i:-1", 2, false, ""},
    {"truth of a non-zero", {3, L16(-3), 52, 1}, 0, "i:1", 1, false, ""},
    {"test and drop", {3, L16(-3), 53, 4, 1}, 0, "i:-1", 1, false, ""},
    {"drop when not zero keeps a zero", {3, L16(0), 54, 1}, 0, "i:0", 1, false, ""},
    {"drop when zero drops a zero", {3, L16(9), 3, L16(0), 55, 1}, 0, "i:9", 1, false, ""},
    {"clear below when the top is not zero", {3, L16(5), 3, L16(1), 96, 1}, 0, "i:0", 1, false, ""},
    {"only drop when the top is zero", {3, L16(5), 3, L16(0), 96, 1}, 0, "i:5", 1, false, ""},
    {"empty the stack", {3, L16(5), 3, L16(6), 68, 1}, 0, "i:0", 0, false, ""},
    // Jumps count from the jump's own byte.
    {"jump when zero, taken",
     {3, L16(1), 3, L16(2), 35, 71, 57, 0, 9, 2, L16(200), 0xFF, 0xFF, 2, L16(100)},
     0,
     "i:100",
     0,
     false,
     ""},
    {"jump when not zero, not taken",
     {3, L16(1), 3, L16(2), 35, 71, 56, 0, 9, 2, L16(200), 0xFF, 0xFF, 2, L16(100)},
     0,
     "i:200",
     0,
     false,
     ""},
    {"jump always, then back", {58, 0, 8, 2, L16(1), 0xFF, 3, L16(42), 58, 0xFF, 0xF7}, 0, "i:42", 1, false, ""},
    {"unknown operations are skipped", {0x07, 0xEE, 0x99, 3, L16(9), 1}, 0, "i:9", 1, false, ""},
    // Texts: trailing blanks do not count; numbers added to texts become text.
    {"texts joined", {3, 0x05, 3, 'a', 'b', 'c', 3, 0x05, 2, 'd', 'e', 16, 1}, 0, "t:abcde", 1, false, ""},
    {"trailing blanks dropped", {3, 0x05, 4, 'a', 'b', ' ', ' ', 3, 0x05, 1, 'c', 16, 1}, 0, "t:abc", 1, false, ""},
    {"integer joined to text", {3, L16(-12), 3, 0x05, 1, 'x', 16, 1}, 0, "t:-12x", 1, false, ""},
    {"text joined to decimal", {3, 0x05, 1, 'x', 3, DEC(0x02, 150), 16, 1}, 0, "t:x1,50", 1, false, ""},
    {"end with a text literal", {2, 0x05, 2, 'o', 'k'}, 0, "t:ok", 0, false, ""},
    // Variables: entry 3 holds 1234, entry 31 holds -5.
    {"variables", {3, 0x10, 0, 3, 3, 0x10, 0, 31, 16, 1}, 0, "i:1229", 1, false, ""},
    // The host callback.
    {"external value pushed by the host", {3, 0x30, 0, 0, 0, 7, 1}, 0, "i:70", 1, true, ""},
    {"external value without a host", {3, 0x30, 0, 0, 0, 7, 1}, 0, "i:0", 1, false, ""},
    {"external function with two arguments",
     {3, 0x42, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 5, 1},
     0,
     "i:18",
     1,
     true,
     "fn 9 4 5;"},
    {"end with an external value", {2, 0x30, 0, 0, 0, 3}, 0, "i:30", 1, true, ""},
    {"procedure and id", {66, 0x41, 0, 0, 0, 5, 0, 0, 0, 6, 70, 0, 0, 1, 0, 1}, 0, "i:0", 0, true, "proc 5 6;id 256;"},
    {"procedure and id without a host", {66, 0x41, 0, 0, 0, 5, 0, 0, 0, 6, 70, 0, 0, 1, 0, 1}, 0, "i:0", 0, false, ""},
    // Operation 66 takes a procedure and nothing else: any other operand is a
    // bad program, refused before it is read (no host call, the stack as it was).
    {"procedure given a literal", {3, L16(4), 66, 0x03, L16(7), 1}, NV3_ERR_GEN_BAD_ARGUMENT, "", 1, true, ""},
    {"procedure given an external value", {66, 0x30, 0, 0, 0, 7, 1}, NV3_ERR_GEN_BAD_ARGUMENT, "", 0, true, ""},
    {"procedure given the stack's top", {3, L16(4), 66, 0x20, 1}, NV3_ERR_GEN_BAD_ARGUMENT, "", 1, true, ""},
    {"procedure given a variable", {66, 0x10, 0, 3, 1}, NV3_ERR_GEN_BAD_ARGUMENT, "", 0, true, ""},
    {"procedure without its operand", {66}, NV3_ERR_GEN_PAST_END, "", 0, true, ""},
    // Stack limits.
    {"underflow by a drop", {71, 1}, EXP_UNDERFLOW, "", 0, false, ""},
    {"underflow by arithmetic on one cell", {3, L16(1), 17, 1}, EXP_UNDERFLOW, "", 1, false, ""},
    {"underflow by a popped operand", {2, 0x20}, EXP_UNDERFLOW, "", 0, false, ""},
    {"underflow clearing below a lone cell", {3, L16(1), 96, 1}, EXP_UNDERFLOW, "", 1, false, ""},
    // Programs that would reach outside the tables or the program.
    {"variable 32", {3, 0x10, 0, 32, 1}, EXP_UNDERFLOW, "", 0, false, ""},
    {"variable 65535", {3, 0x10, 0xFF, 0xFF, 1}, EXP_UNDERFLOW, "", 0, false, ""},
    {"text longer than the program", {3, 0x05, 9, 'a', 1}, NV3_ERR_GEN_PAST_END, "", 0, false, ""},
    {"no end operation", {3, L16(1)}, NV3_ERR_GEN_PAST_END, "", 1, false, ""},
    {"jump past the end", {58, 0, 4, 1}, NV3_ERR_GEN_PAST_END, "", 0, false, ""},
    {"jump before the start", {0xFF, 58, 0xFF, 0xFE, 1}, NV3_ERR_GEN_BEFORE_START, "", 0, false, ""},
    {"jump to itself for ever", {58, 0, 0}, NV3_ERR_GEN_BAD_ARGUMENT, "", 0, false, ""},
    {"unknown operand class", {3, 0x50, 1}, NV3_ERR_GEN_BAD_ARGUMENT, "", 0, false, ""},
};

// Each row resets the stack and the log itself, because SetUp runs once for the whole table. Depth
// and log are checked on failures too, so a refused program must leave the stack as the row says.
TEST_F(Evaluator, ProgramTable) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPReset();
    gLog.clear();
    ValueCell out{};
    EXPECT_EQ(Run(c.program, &out, c.host), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Describe(out), c.value);
    }
    EXPECT_EQ(Depth(), c.depth);
    EXPECT_EQ(gLog, c.log);
  }
}

// The stack holds 20 cells. Twenty pushes end with 19 on top. The 21st push fails with
// EXP_OVERFLOW, and the 20 cells already pushed stay.
TEST_F(Evaluator, TwentyPushesFitAndTheTwentyFirstOverflows) {
  for (int32_t pushes : {20, 21}) {
    SCOPED_TRACE(pushes);
    EXPReset();
    Bytes program;
    for (int32_t i = 0; i < pushes; ++i)
      program.insert(program.end(), {3, L16(i)});
    program.push_back(1);
    ValueCell out{};
    ErrorCode result = Run(program, &out);
    if (pushes == 20) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Describe(out), "i:19");
    } else {
      EXPECT_EQ(result, EXP_OVERFLOW);
    }
    EXPECT_EQ(Depth(), 20);
  }
}

// The external value makes Host push a 21st cell, and that push's overflow is what EXPEval
// returns.
TEST_F(Evaluator, HostPushIntoAFullStackEndsTheRun) {
  Bytes program;
  for (int32_t i = 0; i < 20; ++i)
    program.insert(program.end(), {3, L16(i)});
  program.insert(program.end(), {3, 0x30, 0, 0, 0, 1, 1});
  EXPECT_EQ(Run(program, nullptr, true), EXP_OVERFLOW);
}

// Each number joined to a text holds one pool buffer while it is on the stack.
TEST_F(Evaluator, TextPoolHoldsEightTextsAndTheNinthEndsTheRun) {
  // Each group joins number i to "a" and leaves the text on the stack. Eight groups end with "7a";
  // the ninth join finds no free buffer.
  for (int32_t texts : {8, 9}) {
    SCOPED_TRACE(texts);
    EXPReset();
    Bytes program;
    for (int32_t i = 0; i < texts; ++i)
      program.insert(program.end(), {3, L16(i), 3, 0x05, 1, 'a', 16});
    program.push_back(1);
    ValueCell out{};
    ErrorCode result = Run(program, &out);
    EXPECT_EQ(result, texts == 8 ? 0 : EXP_OVERFLOW);
    if (result == 0) {
      EXPECT_EQ(Describe(out), "t:7a");
    }
  }
}

// Dropping each joined text with 71 returns its buffer, so 30 joins never use up the pool. The
// last two joins build "5z" and then "5zy".
TEST_F(Evaluator, PoolBuffersComeBackWhenTextsAreDropped) {
  // Far more joins than buffers, each result dropped before the next.
  Bytes program;
  for (int32_t i = 0; i < 30; ++i)
    program.insert(program.end(), {3, L16(i), 3, 0x05, 1, 'a', 16, 71});
  program.insert(program.end(), {3, L16(5), 3, 0x05, 1, 'z', 16, 3, 0x05, 1, 'y', 16, 1});
  ValueCell out{};
  ASSERT_EQ(Run(program, &out), 0);
  EXPECT_EQ(Describe(out), "t:5zy");
}

// Two 200-byte texts would join to 400 bytes; the result keeps the first 255, all 200 x's and then
// 55 y's.
TEST_F(Evaluator, JoiningTwoLongTextsStopsAt255Bytes) {
  Bytes program;
  for (char fill : {'x', 'y'}) {
    program.insert(program.end(), {3, 0x05, 200});
    program.insert(program.end(), 200, uint8_t(fill));
  }
  program.insert(program.end(), {16, 1});
  ValueCell out{};
  ASSERT_EQ(Run(program, &out), 0);
  EXPECT_EQ(Describe(out), "t:" + std::string(200, 'x') + std::string(55, 'y'));
}

// Every strict prefix of a program that uses each operand form is cut short
// somewhere: the run must say so and never read past the prefix.
TEST_F(Evaluator, ProgramsCutShortEndWithAnError) {
  // Pushes each operand form once (16-bit, 32-bit, 8-byte, decimal, text, variable, external value
  // and function), then has a conditional jump, an id, a procedure, an operation 68 and the end,
  // so every cut falls inside some form.
  const Bytes whole = {3, L16(1), 3,  L32(2), 3,    0x01, 0, 0,    0,    0,   0,   0, 0,    3,  3, 0x02, 0x01, 1,
                       0, 0,      0,  0,      0,    0,    3, 0x05, 2,    'a', 'b', 3, 0x10, 0,  3, 3,    0x30, 0,
                       0, 0,      1,  3,      0x42, 0,    0, 0,    1,    0,   0,   0, 2,    0,  0, 0,    3,    57,
                       0, 3,      70, 0,      0,    0,    1, 66,   0x40, 0,   0,   0, 4,    68, 1};
  ValueCell out{};
  ASSERT_EQ(Run(whole, &out, true), 0);
  // Cut 0 is an empty program, which must also give NV3_ERR_GEN_PAST_END rather than an argument
  // error.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPReset();
    EXPECT_EQ(Run(Bytes(whole.begin(), whole.begin() + long(cut)), &out, true), NV3_ERR_GEN_PAST_END);
  }
}

TEST_F(Evaluator, ArgumentsAndCellsFromOutside) {
  ValueCell out{};
  // A null program and a negative length are both refused before anything runs.
  EXPECT_EQ(EXPEval(nullptr, 4, &out, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  const uint8_t one = 1;
  EXPECT_EQ(EXPEval(&one, -1, &out, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  ValueCell bad{};
  bad.type = EXP_TEXT;
  // A text cell with a length but a null address is refused, and so is the unknown type 7.
  bad.length = 3; // bytes without an address
  EXPECT_EQ(EXPPush(&bad), NV3_ERR_GEN_BAD_ARGUMENT);
  bad.type = 7;
  bad.length = 0;
  EXPECT_EQ(EXPPush(&bad), NV3_ERR_GEN_BAD_ARGUMENT);
  // Pop and peek on an empty stack report EXP_UNDERFLOW; a null out pointer is allowed for pop.
  EXPECT_EQ(EXPPop(nullptr), EXP_UNDERFLOW);
  EXPECT_EQ(EXPPeek(0, &out), EXP_UNDERFLOW);
  ValueCell blanks{};
  blanks.type = EXP_TEXT;
  blanks.text = "ab  ";
  blanks.length = 4;
  // The trailing blanks are dropped when the text is pushed, so the peek sees "ab".
  ASSERT_EQ(EXPPush(&blanks), 0);
  ASSERT_EQ(EXPPeek(0, &out), 0);
  EXPECT_EQ(Describe(out), "t:ab");
  ASSERT_EQ(EXPPop(nullptr), 0);
  // The pop left the stack empty, so dropping one cell underflows.
  EXPECT_EQ(EXPDropCells(1), EXP_UNDERFLOW);
}

// Values a caller put on the stack before the run are its operands.
TEST_F(Evaluator, CallerPushedValuesAndDropRoutines) {
  // The cells pushed here become the operands of operation 16 in the program below, and "2, 0x20"
  // pops the sum, so the stack ends empty.
  ASSERT_EQ(EXPPushLong(40), 0);
  ASSERT_EQ(EXPPushLong(2), 0);
  const uint8_t add[] = {16, 2, 0x20};
  ValueCell out{};
  ASSERT_EQ(EXPEval(add, sizeof add, &out, nullptr, nullptr), 0);
  EXPECT_EQ(Describe(out), "i:42");
  EXPECT_EQ(Depth(), 0);

  for (int32_t v : {7, 8, 9, 2})
    ASSERT_EQ(EXPPushLong(v), 0);
  ASSERT_EQ(EXPDropCounted(), 0); // the 2 on top drops 9 and 8
  ASSERT_EQ(EXPPeek(0, &out), 0);
  EXPECT_EQ(Describe(out), "i:7");
  ASSERT_EQ(EXPPushLong(5), 0);
  EXPECT_EQ(EXPDropCounted(), EXP_UNDERFLOW); // 5 further cells are not there
  EXPECT_EQ(Depth(), 2);
}

TEST_F(Evaluator, FieldsInAndOut) {
  // Four bytes of little-endian -300, then "AB" padded with six blanks.
  uint8_t record[12] = {};
  BIOPutLE32(record, uint32_t(-300));
  std::memcpy(record + 4, "AB      ", 8);
  // Address, width, field type and a last value of 0; the integer and text fields share this one
  // record.
  const FieldRef number{reinterpret_cast<uintptr_t>(record), 4, FLD_INTEGER, 0};
  const FieldRef text{reinterpret_cast<uintptr_t>(record + 4), 8, FLD_TEXT, 0};

  ASSERT_EQ(EXPPushField(&number, EXP_INTEGER), 0);
  ASSERT_EQ(EXPPushField(&text, EXP_TEXT), 0);
  ValueCell out{};
  ASSERT_EQ(EXPPeek(0, &out), 0);
  EXPECT_EQ(Describe(out), "t:AB");
  ASSERT_EQ(EXPPop(nullptr), 0);
  // Pushes the literal 2, multiplies it with the -300 already on the stack and ends with the
  // product left on top.
  const uint8_t twice[] = {3, 0x03, 0, 2, 18, 1};
  ASSERT_EQ(EXPEval(twice, sizeof twice, &out, nullptr, nullptr), 0);
  EXPECT_EQ(Describe(out), "i:-600");
  // Writes the top cell back into the 4-byte field, so the record now holds -600.
  ASSERT_GE(EXPTopToField(&number), 0);
  EXPECT_EQ(int32_t(BIOGetLE32(record)), -600);
  // 5 is not a cell type EXPPushField accepts.
  EXPECT_EQ(EXPPushField(&number, 5), NV3_ERR_GEN_BAD_ARGUMENT);

  // The same integer field read as a decimal keeps its value, -600.
  ASSERT_EQ(EXPPushField(&number, EXP_DECIMAL), 0);
  ASSERT_EQ(EXPPeek(0, &out), 0);
  EXPECT_EQ(Describe(out), "d:-600");
}

} // namespace
