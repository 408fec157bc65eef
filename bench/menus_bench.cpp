// The menu bar's command look-up, which every menu command and accelerator
// passes, on a full bar (32 menus of 32 items), beside the reference in
// turns: the same commands found in a flat array of (command, key) pairs in
// the bar's order. And the scan of a command line for launch documents
// beside a reference that only counts its colons, the least any scan must
// read. Each benchmark first checks that both sides give the same keys or
// the same count, then reports ours_ns, ref_ns and their ratio (see
// ratio.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "platform/window_system.h"
#include "toolkit/windows/launch_docs.h"
#include "toolkit/windows/menus.h"

namespace {

constexpr uint32_t kMenus = 32, kItems = 32;
constexpr uint16_t kFirstId = 1000;

// The key of item `position` (1-based) of menu m.
uint32_t ItemKey(uint32_t m, uint32_t position) { return (0x49000000u | m << 8) + (position - 1); }

MemHandle FullBar() {
  MemHandle bar = MNUNewMenuBar(kFirstId, PLProgramInstance());
  static const unsigned char text[] = "\x08Item/X/Y";
  std::vector<MNUItemPair> items(kItems + 1, MNUItemPair{MNU_LIST_END, nullptr});
  for (uint32_t m = 0; m < kMenus; ++m) {
    MNUAddMenu(bar, "Menu", nullptr, 0x4D000000u + m, 0);
    for (uint32_t i = 0; i < kItems; ++i)
      items[i] = MNUItemPair{ItemKey(m, i + 1), text};
    MNUAppendItems(bar, int32_t(m + 1), items.data());
  }
  return bar;
}

// Commands spread over the bar, the last menu's among them.
std::vector<uint32_t> Commands() {
  std::vector<uint32_t> out;
  for (uint32_t m = 0; m < kMenus; m += 3)
    for (uint32_t i = 1; i <= kItems; i += 5)
      out.push_back(kFirstId + 100 * m + i);
  return out;
}

using CommandPairs = std::vector<std::pair<uint16_t, uint32_t>>;

// The reference's table: every item's command and key, menu by menu.
CommandPairs Pairs() {
  CommandPairs pairs;
  for (uint32_t m = 0; m < kMenus; ++m)
    for (uint32_t i = 1; i <= kItems; ++i)
      pairs.emplace_back(uint16_t(kFirstId + 100 * m + i), ItemKey(m, i));
  return pairs;
}

// The reference look-up: the first pair with the command, one call as ours
// is. The key, or 0.
[[gnu::noinline]] uint32_t FindInPairs(const CommandPairs &pairs, uint32_t command) {
  for (const auto &p : pairs)
    if (p.first == command) return p.second;
  return 0;
}

void BM_FindCommandBesidePairs(benchmark::State &state) {
  PLWindowSystemReset();
  MemHandle bar = FullBar();
  const CommandPairs pairs = Pairs();
  const std::vector<uint32_t> commands = Commands();
  for (uint32_t c : commands)
    if (MNUFindCommand(bar, c) == 0 || MNUFindCommand(bar, c) != FindInPairs(pairs, c)) {
      MNUDisposeMenuBar(bar);
      return state.SkipWithError("the bar and the pairs give different keys");
    }
  BenchRatio(
      state, int64_t(commands.size()),
      [&](int64_t i) { benchmark::DoNotOptimize(MNUFindCommand(bar, commands[size_t(i)])); },
      [&](int64_t i) { benchmark::DoNotOptimize(FindInPairs(pairs, commands[size_t(i)])); });
  MNUDisposeMenuBar(bar);
}
BENCHMARK(BM_FindCommandBesidePairs);

// A command line naming 64 documents, with blanks in their paths.
std::string LongLine() {
  std::string line = "program.exe -option";
  for (int32_t i = 0; i < APP_MAX_LAUNCH_DOCUMENTS; ++i)
    line += " C:\\Some Folder\\document number " + std::to_string(i) + ".txt";
  return line;
}

// The reference: the colons counted in one pass over the line.
[[gnu::noinline]] int32_t CountColons(const std::string &line) {
  int32_t colons = 0;
  const char *const end = line.data() + line.size();
  for (const char *at = line.data(); (at = static_cast<const char *>(memchr(at, ':', size_t(end - at)))) != nullptr;
       ++at)
    ++colons;
  return colons;
}

// One operation scans the whole line (2441 bytes).
void BM_ScanLaunchPathsBesideColons(benchmark::State &state) {
  const std::string line = LongLine();
  APPLaunchToken tokens[APP_MAX_LAUNCH_DOCUMENTS];
  const ErrorCode found = APPScanLaunchPaths(line.data(), int32_t(line.size()), tokens, APP_MAX_LAUNCH_DOCUMENTS);
  if (found != APP_MAX_LAUNCH_DOCUMENTS || found != CountColons(line) ||
      line.compare(size_t(tokens[0].start), 2, "C:") != 0)
    return state.SkipWithError("the scan and the colons give different counts");
  BenchRatio(
      state, 16,
      [&](int64_t) {
        benchmark::DoNotOptimize(
            APPScanLaunchPaths(line.data(), int32_t(line.size()), tokens, APP_MAX_LAUNCH_DOCUMENTS));
        benchmark::ClobberMemory();
      },
      [&](int64_t) { benchmark::DoNotOptimize(CountColons(line)); });
}
BENCHMARK(BM_ScanLaunchPathsBesideColons);

} // namespace
