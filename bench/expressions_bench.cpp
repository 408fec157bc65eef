// One evaluation of a ten-operation program: ((7 - 5) + variable 3) x 3 < 4,
// as EXPEval runs it, beside two references: a bare interpreter of the same
// bytes over plain 64-bit integers (no bounds, no pool, no decimals), and
// the expression written in C++.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/byte_io.h"
#include "toolkit/foundation/expressions.h"

namespace {

const uint8_t kProgram[] = {
    3,  0x03, 0, 7, // push 7
    3,  0x03, 0, 5, // push 5
    17,             // subtract
    3,  0x10, 0, 3, // push variable 3
    16,             // add
    3,  0x03, 0, 3, // push 3
    18,             // multiply
    3,  0x03, 0, 4, // push 4
    33,             // less
    1,              // end
};

void SetVariable(int64_t value) {
  EXPReset();
  BIOPutLE64(EXPVariables() + 3 * EXP_VARIABLE_SIZE + EXP_VARIABLE_VALUE, uint64_t(value));
}

void BM_EXPEval(benchmark::State &state) {
  SetVariable(-1);
  ValueCell out{};
  for (auto _ : state) {
    EXPReset();
    BIOPutLE64(EXPVariables() + 3 * EXP_VARIABLE_SIZE + EXP_VARIABLE_VALUE, uint64_t(-1));
    if (EXPEval(kProgram, sizeof kProgram, &out, nullptr, nullptr) != 0) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EXPEval);

// The reference interpreter: only the operations and operands this program uses.
int64_t BareRun(const uint8_t *p, int64_t variable) {
  int64_t stack[20];
  int depth = 0;
  for (;;) {
    const uint8_t op = *p++;
    switch (op) {
    case 3:
      if (*p == 0x03) {
        stack[depth++] = int16_t(BIOGetBE16(p + 1));
      } else {
        stack[depth++] = variable;
      }
      p += 3;
      break;
    case 16:
      --depth;
      stack[depth - 1] += stack[depth];
      break;
    case 17:
      --depth;
      stack[depth - 1] -= stack[depth];
      break;
    case 18:
      --depth;
      stack[depth - 1] *= stack[depth];
      break;
    case 33:
      --depth;
      stack[depth - 1] = stack[depth - 1] < stack[depth];
      break;
    default: return depth > 0 ? stack[depth - 1] : 0;
    }
  }
}

void BM_BareInterpreter(benchmark::State &state) {
  int64_t variable = -1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(variable);
    benchmark::DoNotOptimize(BareRun(kProgram, variable));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareInterpreter);

void BM_NativeExpression(benchmark::State &state) {
  int64_t variable = -1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(variable);
    int64_t result = ((7 - 5) + variable) * 3 < 4;
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeExpression);

} // namespace
