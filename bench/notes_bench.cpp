// Taking a note's text out of a read's answer (each 216-byte slice turned
// back, the last one trimmed) for 5, 27 and 1000 entries, beside the
// reference in turns: appending the same number of text bytes to a growable
// buffer as they stand. "ratio" (ratio.h) is the time of taking the answer
// over that of the plain appends.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "client/api/notes.h"

namespace {

std::vector<uint8_t> Entries(int32_t count) {
  std::vector<uint8_t> entries(size_t(count) * KSV_NOTE_ENTRY_SIZE, ' ');
  for (size_t i = 0; i < entries.size(); ++i)
    if (i % 5 != 0) entries[i] = uint8_t('a' + i % 26);
  return entries;
}

void BM_TakeAnswerBesideAppend(benchmark::State &state) {
  const int32_t count = int32_t(state.range(0));
  std::vector<uint8_t> entries = Entries(count);
  GrowBuffer text;
  BUFInitDefault(&text);
  auto take = [&](int64_t) {
    BUFSetLength(&text, 0);
    benchmark::DoNotOptimize(KSVNotesTakeAnswer(entries.data(), int32_t(entries.size()), count, &text));
  };
  auto append = [&](int64_t) {
    BUFSetLength(&text, 0);
    for (int32_t i = 0; i < count; ++i)
      benchmark::DoNotOptimize(
          BUFAppend(&text, entries.data() + size_t(i) * KSV_NOTE_ENTRY_SIZE + KSV_NOTE_TEXT, KSV_NOTE_SLICE));
  };
  // Blocks of some 5000 slices, so that the clock's own cost stays small.
  BenchRatio(state, 5000 / count + 1, take, append);
  BUFDispose(&text);
}
BENCHMARK(BM_TakeAnswerBesideAppend)->ArgName("entries")->Arg(5)->Arg(27)->Arg(1000);

} // namespace
