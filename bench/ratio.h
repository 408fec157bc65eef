// Our code beside its reference in one benchmark: each iteration times a
// block of our operations and the same block done by the reference, one
// right after the other (which goes first alternates), so that both meet
// the same load on a shared machine. The benchmark then reports three
// counters: ours_ns and ref_ns, the nanoseconds of one operation on each
// side, and ratio = ours / reference, the figure that holds best from run
// to run. The Time column is that of the whole iteration, both sides
// together.
//
// With --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// the _median row carries the median of each counter.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// The time each side spent, gathered over the iterations of one benchmark.
class BenchRatioTimes {
public:
  // Runs `work` once on our side (or the reference's) and adds its time.
  template <class Work> void Ours(Work work) { ours_ += Timed(work); }
  template <class Work> void Reference(Work work) { reference_ += Timed(work); }
  // Calls both sides once, ours first on one call and the reference first
  // on the next, so that neither always meets the machine as the other left
  // it. For sides that time themselves (with Ours and Reference) around
  // untimed work of their own.
  template <class OursSide, class ReferenceSide> void InTurn(OursSide ours, ReferenceSide reference) {
    if (oursFirst_) {
      ours();
      reference();
    } else {
      reference();
      ours();
    }
    oursFirst_ = !oursFirst_;
  }
  // Times `ours` and `reference` once each, in turn.
  template <class OursWork, class ReferenceWork> void Both(OursWork ours, ReferenceWork reference) {
    InTurn([&] { Ours(ours); }, [&] { Reference(reference); });
  }

  // Sets the three counters; `ops` is the number of operations each side
  // did over all iterations. With several threads each thread reports its
  // own, and the counters show their average.
  void Report(benchmark::State &state, double ops) const {
    if (ops <= 0 || ours_ <= 0 || reference_ <= 0) return;
    state.counters["ours_ns"] = benchmark::Counter(ours_ * 1e9 / ops, benchmark::Counter::kAvgThreads);
    state.counters["ref_ns"] = benchmark::Counter(reference_ * 1e9 / ops, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(ours_ / reference_, benchmark::Counter::kAvgThreads);
  }

private:
  template <class Work> static double Timed(Work &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double ours_ = 0, reference_ = 0;
  bool oursFirst_ = true;
};

// Each iteration runs ours(i) and then reference(i) (or the other way
// round) for i = 0 .. block - 1, each side timed as one block, and the
// counters above are reported at the end.
template <class Ours, class Reference>
void BenchRatio(benchmark::State &state, int64_t block, Ours ours, Reference reference) {
  BenchRatioTimes times;
  auto runOurs = [&] {
    for (int64_t i = 0; i < block; ++i)
      ours(i);
  };
  auto runReference = [&] {
    for (int64_t i = 0; i < block; ++i)
      reference(i);
  };
  for (auto _ : state)
    times.Both(runOurs, runReference);
  times.Report(state, double(state.iterations()) * double(block));
}

// BenchRatio for calls that can fail, one call a side per iteration (a
// round trip over a socket, a request to a server): `ours` and `reference`
// each return true when the call went well, and the first false ends the
// run with an error instead of timing calls that did nothing.
template <class Ours, class Reference> void BenchRatioChecked(benchmark::State &state, Ours ours, Reference reference) {
  BenchRatioTimes times;
  for (auto _ : state) {
    bool oursWent = true, referenceWent = true;
    auto runOurs = [&] { oursWent = ours(); };
    auto runReference = [&] { referenceWent = reference(); };
    times.Both(runOurs, runReference);
    if (!oursWent || !referenceWent) {
      state.SkipWithError(oursWent ? "the reference call failed" : "our call failed");
      return;
    }
  }
  times.Report(state, double(state.iterations()));
}
