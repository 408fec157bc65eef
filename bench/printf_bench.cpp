// The formatted text engine beside the C library's snprintf on the kinds of
// text the system builds most: trace lines, integers and strings. Each
// benchmark times both sides in the same run and reports ours_ns, ref_ns
// and their ratio (see ratio.h). Values come from a table (fixed seed)
// that each benchmark goes round, so that no single value's shortcut
// decides the time.
//
// snprintf has no day-number or time-of-day conversion: its trace line gets
// the day, month, year, hours, minutes and seconds already split, which the
// engine works out itself from the day number and the milliseconds. The
// engine's side thus carries that work too. Before timing, the trace-line
// benchmark checks that the two sides print the same text for every value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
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

// Dates are drawn as day numbers over the whole range the engine prints
// (1 = 2 March 1900 to 65535 = 4 August 2079; 0 means "no date"), and
// split here for snprintf by the civil-date rule, independently of the
// engine; times of day over a whole day.
std::vector<TraceValues> traceValues() {
  std::mt19937 rng(11);
  std::vector<TraceValues> v(kBenchValues);
  for (auto &t : v) {
    t.day = DayNumber(1 + rng() % 65535);
    const uint32_t q = 4 * uint32_t(t.day) + 3, years = q / 1461, u = (q % 1461 / 4 + 1) * 5 - 3, m = u / 153;
    t.day2 = int32_t(u % 153 / 5 + 1);
    t.month = int32_t(m >= 10 ? m - 9 : m + 3);
    t.year2 = int32_t((1900 + years + (m >= 10 ? 1 : 0)) % 100);
    t.time = TimeOfDay(rng() % 86400000);
    t.hour = int32_t(t.time / 3600000);
    t.minute = int32_t(t.time / 60000 % 60);
    t.second = int32_t(t.time / 1000 % 60);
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

// The two sides of the trace line, on value t.
int32_t EngineTraceLine(char *buffer, const TraceValues &t) {
  return Engine()(buffer, "##** %#D %#+T %8.8d %s", uint32_t(t.day), uint32_t(t.time), t.counter, t.text);
}

int32_t CLibraryTraceLine(char *buffer, const TraceValues &t) {
  return CLibrary()(buffer, "##** %02d%02d%02d %02d%02d%02d %8.8d %s", t.day2, t.month, t.year2, t.hour, t.minute,
                    t.second, t.counter, t.text);
}

// Whether both sides print the same text for every value.
bool TraceLinesAgree(const std::vector<TraceValues> &v) {
  for (const TraceValues &t : v) {
    char engine[kRoom], library[kRoom];
    const int32_t a = EngineTraceLine(engine, t), b = CLibraryTraceLine(library, t);
    if (a != b || std::string(engine) != std::string(library)) return false;
  }
  return true;
}

void BM_PFTraceLine(benchmark::State &state) {
  const auto v = traceValues();
  if (!TraceLinesAgree(v)) {
    state.SkipWithError("the engine and snprintf print different trace lines");
    return;
  }
  char buffer[kRoom];
  BenchRatio(
      state, kBenchValues,
      [&](size_t i) {
        benchmark::DoNotOptimize(EngineTraceLine(buffer, v[i]));
        benchmark::ClobberMemory();
      },
      [&](size_t i) {
        benchmark::DoNotOptimize(CLibraryTraceLine(buffer, v[i]));
        benchmark::ClobberMemory();
      });
}

// One format for both: plain ints are the engine's 32-bit integers.
template <class Printer> void PrintIntegers(char *buffer, const std::vector<int32_t> &v, size_t i) {
  const int32_t a = v[i], b = v[(i + 1) % kBenchValues];
  benchmark::DoNotOptimize(Printer()(buffer, "%d %5u %08x %-6o %+.3d %#X", a, b, a, b, a, b));
  benchmark::ClobberMemory();
}

void BM_PFIntegers(benchmark::State &state) {
  const auto v = integers();
  char buffer[kRoom];
  BenchRatio(
      state, kBenchValues, [&](size_t i) { PrintIntegers<Engine>(buffer, v, i); },
      [&](size_t i) { PrintIntegers<CLibrary>(buffer, v, i); });
}

template <class Printer> void PrintStrings(char *buffer, const std::vector<std::string> &v, size_t i) {
  const char *a = v[i].c_str(), *b = v[(i + 1) % kBenchValues].c_str();
  benchmark::DoNotOptimize(Printer()(buffer, "%s|%-12s|%.5s|%20s", a, b, a, b));
  benchmark::ClobberMemory();
}

void BM_PFStrings(benchmark::State &state) {
  const auto v = strings();
  char buffer[kRoom];
  BenchRatio(
      state, kBenchValues, [&](size_t i) { PrintStrings<Engine>(buffer, v, i); },
      [&](size_t i) { PrintStrings<CLibrary>(buffer, v, i); });
}

} // namespace

BENCHMARK(BM_PFTraceLine);
BENCHMARK(BM_PFIntegers);
BENCHMARK(BM_PFStrings);
