// What the benchmark programs share: each goes round a table of random
// values (fixed seed), so that no single value's shortcut decides the time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

// The size of every value table.
constexpr size_t kBenchValues = 1024;

// Runs `step` on value i of a table of kBenchValues, i going round it.
template <class Step> void BenchCycle(benchmark::State &state, Step step) {
  size_t i = 0;
  for (auto _ : state) {
    step(i);
    i = (i + 1) % kBenchValues;
  }
}
