// Scan steps by key 1 (KSVScanNext) through the client library and an
// enciphered session to the whole stand-in server on loopback, over 1000
// records of one database stored in another order than their key: the
// request machinery plus the scan answerer's look-up in the record store's
// key index. A scan that ends is closed and opened again, the reopen
// counted in the time of the step that needed it.
//
// Beside it, in turns over the same session: the echo floor, the minimal
// request round trip answered at once by the server's handler. "ratio" is
// the time of a step over that of an echo.
#include <benchmark/benchmark.h>

#include "bench/loopback_server.h"
#include "client/api/scans.h"
#include "hosttest/mgmt_full.h"

namespace {

constexpr uint32_t kDBAD = 0x44424144;
constexpr int32_t kRecordSize = 38;
constexpr int32_t kRecords = 1000;
constexpr int32_t kCompany = 2;

void BM_ScanStepBesideEcho(benchmark::State &state) {
  MGSOptions options;
  options.key = kBenchKey;
  MGFServer *full = nullptr;
  if (MGFStart(options, &full) != 0) return state.SkipWithError("no server");
  // Stored in another order than their key 1 (the record number at 0), so
  // the walk is in key order, not store order.
  for (uint32_t id = 1; id <= uint32_t(kRecords); id++) {
    uint8_t record[kRecordSize] = {};
    const uint32_t number = (id * 17) % kRecords + 1;
    BIOPutLE32(record, number);
    BIOPutLE32(record + 34, number * 10);
    if (MGDPut(full->records, kCompany, kDBAD, id, record, kRecordSize, nullptr) != 0) {
      MGFStop(full);
      return state.SkipWithError("no records");
    }
  }
  MGRouter *router = full->router;
  MGSSetRequestHandler(full->server,
                       BenchEchoHandler([router](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
                         return MGRouterAnswer(router, request, length, answer);
                       }));
  {
    BenchClient client(MGSBasePort(full->server), kBenchKey);
    int32_t handle = client.ready() && KSVClientSetCurrentAzienda(kCompany) == kCompany ? KSVScanOpen(kDBAD, 1) : -1;
    int64_t walks = 0;
    if (handle <= 0) {
      state.SkipWithError("no scan");
    } else {
      auto step = [&handle, &walks] {
        uint8_t record[kRecordSize];
        int32_t code = KSVScanNext(kDBAD, handle, record, kRecordSize);
        if (code == NV3_ERR_GEN_PAST_END) {
          walks++;
          KSVScanClose(handle);
          handle = KSVScanOpen(kDBAD, 1);
          code = handle > 0 ? KSVScanNext(kDBAD, handle, record, kRecordSize) : handle;
        }
        benchmark::DoNotOptimize(record);
        return code == 0;
      };
      BenchRatioChecked(state, step, BenchEcho);
      state.counters["walks"] = double(walks);
    }
    if (handle > 0) KSVScanClose(handle);
  }
  MGFStop(full);
}
BENCHMARK(BM_ScanStepBesideEcho)->UseRealTime();

} // namespace
