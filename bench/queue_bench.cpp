// Add-then-pop pairs on one shared queue, under the process-wide queue lock,
// beside a std::deque guarded by a std::mutex doing the same (the
// reference). One operation is one pair; with several threads they all work
// on the same queue. Each iteration runs a block of pairs on each side, all
// threads on the same side at once (they meet at a barrier between the
// blocks), and the benchmark reports ours_ns and ref_ns per pair and their
// ratio (see ratio.h), averaged over the threads.
#include <benchmark/benchmark.h>

#include <barrier>
#include <deque>
#include <memory>
#include <mutex>

#include "bench/ratio.h"
#include "toolkit/foundation/queue.h"

namespace {

constexpr int64_t kBlock = 256;

QueueHeader gQueue;
std::deque<void *> gDeque;
std::mutex gDequeMutex;
std::unique_ptr<std::barrier<>> gSides; // made by thread 0 before the threads start

// One element per thread, its first word the link.
struct Element {
  void *link;
};

void BM_QUEAddPop(benchmark::State &state) {
  if (state.thread_index() == 0) {
    QUEInit(&gQueue, 0);
    gSides = std::make_unique<std::barrier<>>(state.threads());
  }
  Element element{};
  void *mine = &element;
  auto ours = [&] {
    for (int64_t i = 0; i < kBlock; ++i) {
      QUEAdd(&gQueue, mine);
      mine = QUEPopHead(&gQueue);
      benchmark::DoNotOptimize(mine);
    }
  };
  auto reference = [&] {
    for (int64_t i = 0; i < kBlock; ++i) {
      {
        std::lock_guard<std::mutex> lock(gDequeMutex);
        gDeque.push_back(mine);
      }
      {
        std::lock_guard<std::mutex> lock(gDequeMutex);
        mine = gDeque.front();
        gDeque.pop_front();
      }
      benchmark::DoNotOptimize(mine);
    }
  };
  BenchRatioTimes times;
  bool oursFirst = true;
  for (auto _ : state) {
    gSides->arrive_and_wait();
    oursFirst ? times.Ours(ours) : times.Reference(reference);
    gSides->arrive_and_wait();
    oursFirst ? times.Reference(reference) : times.Ours(ours);
    oursFirst = !oursFirst;
  }
  times.Report(state, double(state.iterations()) * double(kBlock));
  state.SetItemsProcessed(state.iterations() * kBlock * 2);
}
BENCHMARK(BM_QUEAddPop)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
