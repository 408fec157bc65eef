// What every benchmark program that measures beside a reference shares:
// the reference runs in the same program and the same run, in turns with
// what is measured, and the program reports the ratio itself.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// Runs `measured` and `reference` in turns, `batch` calls of each per
// iteration, so that a machine whose load changes slows both alike. Each
// returns true when its call went well; the first false ends the run with
// an error. Reports the time of one call of each (ns, "measured" and
// "reference") and their ratio ("ratio", measured / reference); with
// repetitions the aggregates give their medians.
template <class Measured, class Reference>
void BenchBeside(benchmark::State &state, int32_t batch, Measured measured, Reference reference) {
  using Clock = std::chrono::steady_clock;
  double measuredNs = 0, referenceNs = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int32_t i = 0; i < batch; ++i)
      if (!measured()) return state.SkipWithError("the measured call failed");
    const Clock::time_point middle = Clock::now();
    for (int32_t i = 0; i < batch; ++i)
      if (!reference()) return state.SkipWithError("the reference call failed");
    const Clock::time_point end = Clock::now();
    measuredNs += std::chrono::duration<double, std::nano>(middle - start).count();
    referenceNs += std::chrono::duration<double, std::nano>(end - middle).count();
    calls += batch;
  }
  if (calls == 0 || referenceNs <= 0) return;
  state.counters["measured"] = measuredNs / double(calls);
  state.counters["reference"] = referenceNs / double(calls);
  state.counters["ratio"] = measuredNs / referenceNs;
}
