// The menu bar's command look-up, which every menu command and accelerator
// passes, on a full bar (32 menus of 32 items), beside a reference: the same
// commands found in a flat array of (command, key) pairs. And the scan of a
// command line for launch documents beside a reference that only counts its
// colons, the least any scan must read.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window_system.h"
#include "toolkit/windows/launch_docs.h"
#include "toolkit/windows/menus.h"

namespace {

MemHandle FullBar() {
  MemHandle bar = MNUNewMenuBar(1000, PLProgramInstance());
  static const unsigned char text[] = "\x08Item/X/Y";
  std::vector<MNUItemPair> items;
  for (uint32_t i = 0; i < 32; ++i)
    items.push_back(MNUItemPair{0x49000000u + i, text});
  items.push_back(MNUItemPair{MNU_LIST_END, nullptr});
  for (uint32_t m = 0; m < 32; ++m) {
    MNUAddMenu(bar, "Menu", nullptr, 0x4D000000u + m, 0);
    for (auto &item : items)
      if (item.key != MNU_LIST_END) item.key = (0x49000000u | m << 8) + (item.key & 0xFF);
    MNUAppendItems(bar, int32_t(m + 1), items.data());
  }
  return bar;
}

// Commands spread over the bar, the last menu's among them.
std::vector<uint32_t> Commands() {
  std::vector<uint32_t> out;
  for (uint32_t m = 0; m < 32; m += 3)
    for (uint32_t i = 1; i <= 32; i += 5)
      out.push_back(1000 + 100 * m + i);
  return out;
}

void MenuFindCommand(benchmark::State &state) {
  PLWindowSystemReset();
  MemHandle bar = FullBar();
  const std::vector<uint32_t> commands = Commands();
  for (auto _ : state)
    for (uint32_t c : commands)
      benchmark::DoNotOptimize(MNUFindCommand(bar, c));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(commands.size()));
  MNUDisposeMenuBar(bar);
}
BENCHMARK(MenuFindCommand);

// The reference: the same look-ups in a flat array of pairs in menu order.
void MenuFindCommandReference(benchmark::State &state) {
  std::vector<std::pair<uint16_t, uint32_t>> pairs;
  for (uint32_t m = 0; m < 32; ++m)
    for (uint32_t i = 1; i <= 32; ++i)
      pairs.emplace_back(uint16_t(1000 + 100 * m + i), (0x49000000u | m << 8) + i);
  const std::vector<uint32_t> commands = Commands();
  for (auto _ : state)
    for (uint32_t c : commands) {
      uint32_t key = 0;
      for (const auto &p : pairs)
        if (p.first == c) {
          key = p.second;
          break;
        }
      benchmark::DoNotOptimize(key);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(commands.size()));
}
BENCHMARK(MenuFindCommandReference);

std::string LongLine() {
  std::string line = "program.exe -option";
  for (int32_t i = 0; i < 64; ++i)
    line += " C:\\Some Folder\\document number " + std::to_string(i) + ".txt";
  return line;
}

void LaunchPathScan(benchmark::State &state) {
  const std::string line = LongLine();
  APPLaunchToken tokens[APP_MAX_LAUNCH_DOCUMENTS];
  for (auto _ : state)
    benchmark::DoNotOptimize(APPScanLaunchPaths(line.data(), int32_t(line.size()), tokens, APP_MAX_LAUNCH_DOCUMENTS));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(LaunchPathScan);

// The reference: counting the colons, one pass over the line.
void LaunchPathScanReference(benchmark::State &state) {
  const std::string line = LongLine();
  for (auto _ : state) {
    int32_t colons = 0;
    for (const char *at = line.data();
         (at = static_cast<const char *>(memchr(at, ':', size_t(line.data() + line.size() - at)))) != nullptr; ++at)
      ++colons;
    benchmark::DoNotOptimize(colons);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(LaunchPathScanReference);

} // namespace
