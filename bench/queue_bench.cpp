// Add-then-pop pairs on one shared queue, under the process-wide queue lock,
// beside a std::deque guarded by a std::mutex doing the same. One iteration is
// one pair; with several threads they all work on the same queue.
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>

#include "toolkit/foundation/queue.h"

namespace {

QueueHeader gQueue;
std::deque<void *> gDeque;
std::mutex gDequeMutex;

// One element per thread, its first word the link.
struct Element {
  void *link;
};

void BM_QueueAddPop(benchmark::State &state) {
  if (state.thread_index() == 0) QUEInit(&gQueue, 0);
  Element element{};
  void *mine = &element;
  for (auto _ : state) {
    QUEAdd(&gQueue, mine);
    mine = QUEPopHead(&gQueue);
    benchmark::DoNotOptimize(mine);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueAddPop)->Threads(1)->Threads(4)->UseRealTime();

void BM_MutexDequeAddPop(benchmark::State &state) {
  Element element{};
  void *mine = &element;
  for (auto _ : state) {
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
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexDequeAddPop)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
