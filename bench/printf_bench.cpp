// The formatted text engine beside the C library's snprintf on the kinds of
// text the system builds most: trace lines, integers and strings. Values
// come from a table (fixed seed) that each benchmark goes round, so that no
// single value's shortcut decides the time.
//
// snprintf has no day-number or time-of-day conversion: its trace line gets
// the day, month, year, hours, minutes and seconds already split, which the
// engine works out itself from the day number and the milliseconds. The
// engine's side thus carries that work too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/value_cycle.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/printf.h"

namespace {

constexpr int32_t kRoom = 256; // the output buffer's size

struct TraceValues {
  DayNumber day;
  TimeOfDay time;
  int32_t day2, month, year2, hour, minute, second; // the same, split for snprintf
  int32_t counter;
  const char *text;
};

const char *const kTexts[] = {"STATE_OPEN#", "STATE_CLOSE#", "SEND 8192 bytes", "RECV answer 0", "QUEUE pass 17 of 60"};

std::vector<TraceValues> traceValues() {
  std::mt19937 rng(11);
  std::vector<TraceValues> v(kBenchValues);
  for (auto &t : v) {
    t.year2 = int32_t(rng() % 100);
    t.month = int32_t(1 + rng() % 12);
    t.day2 = int32_t(1 + rng() % 28);
    t.hour = int32_t(rng() % 24);
    t.minute = int32_t(rng() % 60);
    t.second = int32_t(rng() % 60);
    t.day = DTMakeDay(2000 + t.year2, t.month, t.day2);
    t.time = DTMakeTime(t.hour, t.minute, t.second);
    t.counter = int32_t(rng() % 100000000);
    t.text = kTexts[rng() % std::size(kTexts)];
  }
  return v;
}

// Integers of every size, both signs.
std::vector<int32_t> integers() {
  std::mt19937 rng(12);
  std::vector<int32_t> v(kBenchValues);
  for (auto &x : v)
    x = int32_t(rng()) >> (rng() % 31);
  return v;
}

std::vector<std::string> strings() {
  std::mt19937 rng(13);
  std::vector<std::string> v(kBenchValues);
  for (auto &s : v) {
    s.assign(1 + rng() % 40, ' ');
    for (char &c : s)
      c = char('a' + rng() % 26);
  }
  return v;
}

// The two printers, called alike: the engine is told the room minus the
// NUL's byte, snprintf the whole room.
struct Engine {
  template <class... Args> int32_t operator()(char *buffer, const char *format, Args... args) const {
    return STRFormat(buffer, kRoom - 1, format, args...);
  }
};

struct CLibrary {
  template <class... Args> int32_t operator()(char *buffer, const char *format, Args... args) const {
    return std::snprintf(buffer, kRoom, format, args...);
  }
};

void BM_PFTraceLine(benchmark::State &state) {
  const auto v = traceValues();
  char buffer[kRoom];
  BenchCycle(state, [&](size_t i) {
    const TraceValues &t = v[i];
    benchmark::DoNotOptimize(
        Engine()(buffer, "##** %#D %#+T %8.8d %s", uint32_t(t.day), uint32_t(t.time), t.counter, t.text));
    benchmark::ClobberMemory();
  });
}

void BM_SnprintfTraceLine(benchmark::State &state) {
  const auto v = traceValues();
  char buffer[kRoom];
  BenchCycle(state, [&](size_t i) {
    const TraceValues &t = v[i];
    benchmark::DoNotOptimize(CLibrary()(buffer, "##** %02d%02d%02d %02d%02d%02d %8.8d %s", t.day2, t.month, t.year2,
                                        t.hour, t.minute, t.second, t.counter, t.text));
    benchmark::ClobberMemory();
  });
}

// One format for both: plain ints are the engine's 32-bit integers.
template <class Printer> void BM_Integers(benchmark::State &state) {
  const auto v = integers();
  char buffer[kRoom];
  BenchCycle(state, [&](size_t i) {
    const int32_t a = v[i], b = v[(i + 1) % kBenchValues];
    benchmark::DoNotOptimize(Printer()(buffer, "%d %5u %08x %-6o %+.3d %#X", a, b, a, b, a, b));
    benchmark::ClobberMemory();
  });
}

template <class Printer> void BM_Strings(benchmark::State &state) {
  const auto v = strings();
  char buffer[kRoom];
  BenchCycle(state, [&](size_t i) {
    const char *a = v[i].c_str(), *b = v[(i + 1) % kBenchValues].c_str();
    benchmark::DoNotOptimize(Printer()(buffer, "%s|%-12s|%.5s|%20s", a, b, a, b));
    benchmark::ClobberMemory();
  });
}

} // namespace

BENCHMARK(BM_PFTraceLine);
BENCHMARK(BM_SnprintfTraceLine);
BENCHMARK_TEMPLATE(BM_Integers, Engine);
BENCHMARK_TEMPLATE(BM_Integers, CLibrary);
BENCHMARK_TEMPLATE(BM_Strings, Engine);
BENCHMARK_TEMPLATE(BM_Strings, CLibrary);
