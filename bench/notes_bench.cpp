// Taking a note's text out of a read's answer (each 216-byte slice turned
// back, the last one trimmed) beside the reference: appending the same
// number of text bytes to a growable buffer as they stand.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client/api/notes.h"

namespace {

std::vector<uint8_t> Entries(int32_t count) {
  std::vector<uint8_t> entries(size_t(count) * KSV_NOTE_ENTRY_SIZE, ' ');
  for (size_t i = 0; i < entries.size(); ++i)
    if (i % 5 != 0) entries[i] = uint8_t('a' + i % 26);
  return entries;
}

void TakeAnswer(benchmark::State &state) {
  const int32_t count = int32_t(state.range(0));
  std::vector<uint8_t> entries = Entries(count);
  GrowBuffer text;
  BUFInitDefault(&text);
  for (auto _ : state) {
    BUFSetLength(&text, 0);
    benchmark::DoNotOptimize(KSVNotesTakeAnswer(entries.data(), int32_t(entries.size()), count, &text));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * KSV_NOTE_SLICE);
  BUFDispose(&text);
}

void PlainAppend(benchmark::State &state) {
  const int32_t count = int32_t(state.range(0));
  std::vector<uint8_t> entries = Entries(count);
  GrowBuffer text;
  BUFInitDefault(&text);
  for (auto _ : state) {
    BUFSetLength(&text, 0);
    for (int32_t i = 0; i < count; ++i)
      benchmark::DoNotOptimize(
          BUFAppend(&text, entries.data() + size_t(i) * KSV_NOTE_ENTRY_SIZE + KSV_NOTE_TEXT, KSV_NOTE_SLICE));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * KSV_NOTE_SLICE);
  BUFDispose(&text);
}

} // namespace

BENCHMARK(TakeAnswer)->Arg(5)->Arg(27)->Arg(1000);
BENCHMARK(PlainAppend)->Arg(5)->Arg(27)->Arg(1000);
