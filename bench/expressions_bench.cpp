// One evaluation of a ten-operation program: ((7 - 5) + variable 3) x 3 < 4,
// as EXPEval runs it, beside two references: a bare interpreter of the same
// bytes over plain 64-bit integers (no bounds, no pool, no decimals), and
// the expression written in C++. Each benchmark times EXPEval and one
// reference in the same run and reports ours_ns, ref_ns and their ratio
// (see ratio.h); both check first that they give the program's result.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/ratio.h"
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

// One run of the program by EXPEval, the variable set first; false when the run fails.
bool EvalOnce(ValueCell *out) {
  SetVariable(-1);
  return EXPEval(kProgram, sizeof kProgram, out, nullptr, nullptr) == 0;
}

// Whether a run gave the program's result with variable 3 = -1:
// ((7 - 5) - 1) x 3 = 3 < 4 is true, 1.
bool RightResult(const ValueCell &out) { return out.type == EXP_INTEGER && BIOGetLE64(out.value) == 1; }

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

void BM_EXPEvalBesideBareInterpreter(benchmark::State &state) {
  int64_t variable = -1;
  ValueCell out{};
  if (!EvalOnce(&out) || !RightResult(out) || BareRun(kProgram, variable) != 1)
    return state.SkipWithError("a run gave the wrong result");
  BenchRatio(
      state, 256,
      [&](int64_t) {
        EvalOnce(&out);
        benchmark::DoNotOptimize(out);
      },
      [&](int64_t) {
        benchmark::DoNotOptimize(variable);
        benchmark::DoNotOptimize(BareRun(kProgram, variable));
      });
}
BENCHMARK(BM_EXPEvalBesideBareInterpreter);

void BM_EXPEvalBesideNative(benchmark::State &state) {
  int64_t variable = -1;
  ValueCell out{};
  if (!EvalOnce(&out) || !RightResult(out) || (((7 - 5) + variable) * 3 < 4) != 1)
    return state.SkipWithError("a run gave the wrong result");
  BenchRatio(
      state, 256,
      [&](int64_t) {
        EvalOnce(&out);
        benchmark::DoNotOptimize(out);
      },
      [&](int64_t) {
        benchmark::DoNotOptimize(variable);
        int64_t result = ((7 - 5) + variable) * 3 < 4;
        benchmark::DoNotOptimize(result);
      });
}
BENCHMARK(BM_EXPEvalBesideNative);

} // namespace
