// Scan steps by key 1 (KSVScanNext) through the client library and an
// enciphered session to the whole stand-in server on loopback, over 1000
// records of one database: the request machinery plus the scan answerer's
// walk of the record store. One iteration is one step; a scan that ends is
// closed and opened again, the reopen counted in the time. Beside it, the
// floor: the minimal request round trip of the same session setup
// (BM_ProcessReqRoundTrip of request_bench), answered by a fixed handler.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/queue.h"
#include "client/api/scans.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/mgmt_full.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"

namespace {

constexpr const char *kKey = "bench-key-0123456789";
constexpr uint32_t kDBAD = 0x44424144;
constexpr int32_t kRecordSize = 38;
constexpr int32_t kRecords = 1000;
constexpr int32_t kCompany = 2;

// Opens the client library and logs a session in to the server whose base
// port is `basePort`. True when the session is up.
bool OpenSession(int32_t basePort) {
  KSVExtOpenServices(0);
  KSVInit(nullptr);
  KSVServerEntry entry = {};
  entry.address = 0x7F000001;
  entry.port = uint16_t(basePort + 1);
  const bool ready = KSVStart(2, 0, 2) == 0 && XNETSelectServer(nullptr, &entry) == 0 &&
                     XNETSetKey(nullptr, kKey, -2) == 0 && XNETConnect(nullptr) == 0 &&
                     XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, 1, 2, 3, "pc", nullptr) >= 0 &&
                     XNETLogin(nullptr, "u", "p") == 0;
  KSVTransportNewSession();
  return ready;
}

void CloseSession() {
  XNETDisconnect(nullptr);
  KSVEnd();
  KSVExtCloseServices();
}

// The 38-byte answer "done, value 1": transport words big-endian, then the CRC.
std::vector<uint8_t> MinimalAnswer() {
  std::vector<uint8_t> answer(38, 0);
  BIOPutBE32(&answer[14], 1);
  BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), 38)));
  return answer;
}

void BM_RequestFloor(benchmark::State &state) {
  MGSOptions options;
  options.key = kKey;
  MGSServer *server = nullptr;
  if (MGSStart(options, &server) != 0) {
    state.SkipWithError("no server");
    return;
  }
  const std::vector<uint8_t> answer = MinimalAnswer();
  MGSSetRequestHandler(server, [&answer](const uint8_t *, int32_t, std::vector<uint8_t> *out) -> ErrorCode {
    *out = answer;
    return 0;
  });
  const bool ready = OpenSession(MGSBasePort(server));
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0x434D4D4E, 3, 1);
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("no session");
      break;
    }
    KSVRequest *block = KSVInitNewReq(&header);
    const int32_t code = KSVProcessReq(block);
    KSVDestroyReq(block);
    if (code != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  CloseSession();
  MGSStop(server);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestFloor)->UseRealTime();

void BM_ScanNextByKey(benchmark::State &state) {
  MGSOptions options;
  options.key = kKey;
  MGFServer *full = nullptr;
  if (MGFStart(options, &full) != 0) {
    state.SkipWithError("no server");
    return;
  }
  // Stored in another order than their key 1 (the record number at 0), so
  // the walk is in key order, not store order.
  for (uint32_t id = 1; id <= uint32_t(kRecords); id++) {
    uint8_t record[kRecordSize] = {};
    const uint32_t number = (id * 17) % kRecords + 1;
    BIOPutLE32(record, number);
    BIOPutLE32(record + 34, number * 10);
    if (MGDPut(full->records, kCompany, kDBAD, id, record, kRecordSize, nullptr) != 0) {
      state.SkipWithError("no records");
      MGFStop(full);
      return;
    }
  }
  bool ready = OpenSession(MGSBasePort(full->server)) && KSVClientSetCurrentAzienda(kCompany) == kCompany;
  int32_t handle = ready ? KSVScanOpen(kDBAD, 1) : -1;
  if (handle <= 0) ready = false;
  int64_t steps = 0, walks = 0;
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("no scan");
      break;
    }
    uint8_t record[kRecordSize];
    int32_t code = KSVScanNext(kDBAD, handle, record, kRecordSize);
    if (code == MGC_END_OF_SCAN) {
      walks++;
      KSVScanClose(handle);
      handle = KSVScanOpen(kDBAD, 1);
      code = handle > 0 ? KSVScanNext(kDBAD, handle, record, kRecordSize) : handle;
    }
    if (code != 0) {
      state.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(record);
    steps++;
  }
  if (handle > 0) KSVScanClose(handle);
  CloseSession();
  MGFStop(full);
  state.SetItemsProcessed(steps);
  state.counters["walks"] = double(walks);
}
BENCHMARK(BM_ScanNextByKey)->UseRealTime();

} // namespace
