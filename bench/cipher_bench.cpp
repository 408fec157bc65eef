// The costs a session pays per 8192-byte packet: the packet cipher (TEA, 16
// cycles, as XNet uses it), the CRC-32 stamp (zlib's crc32) and packing and
// unpacking an answer, each beside a plain memcpy of the same bytes. The
// answer bytes look like records: fixed-width texts, numbers and blanks.
//
// One comparison carries its reference in the same run (BenchRatio of
// ratio.h: ours_ns, ref_ns, ratio): BM_TeaBesideBlockByBlock, TEAEncrypt
// beside enciphering the same bytes one block at a time with
// TEAEncipherBlock (the plain round function), at a minimal request's size
// (226), a minimal answer's (264) and a whole packet's.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "client/network/packed_block.h"
#include "client/network/tea.h"

namespace {

constexpr int32_t kPacket = 8192;

std::vector<uint8_t> AnswerBytes() {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; out.size() < size_t(kPacket); ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "CLI%06u %-30s %-20s %010u %08u      ", i, i % 3 ? "Rossi Mario S.r.l." : "Bianchi",
                  i % 2 ? "Milano" : "Torino", i * 1234567u, 20260000u + i % 1231);
    out.insert(out.end(), row, row + std::strlen(row));
  }
  out.resize(size_t(kPacket));
  return out;
}

void BM_Memcpy(benchmark::State &state) {
  std::vector<uint8_t> from = AnswerBytes(), to(kPacket);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size_t(kPacket));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
}

void BM_TEAEncrypt16(benchmark::State &state) {
  std::vector<uint8_t> from = AnswerBytes(), to(kPacket);
  TEAKey key;
  TEASetKey(&key, "Zelko-Session-42", 16);
  for (auto _ : state) {
    TEAEncrypt(to.data(), from.data(), kPacket, &key, TEA_XNET_CYCLES);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
}

void BM_TEADecrypt16(benchmark::State &state) {
  std::vector<uint8_t> plain = AnswerBytes(), sealed(kPacket), to(kPacket);
  TEAKey key;
  TEASetKey(&key, "Zelko-Session-42", 16);
  TEAEncrypt(sealed.data(), plain.data(), kPacket, &key, TEA_XNET_CYCLES);
  for (auto _ : state) {
    TEADecrypt(to.data(), sealed.data(), kPacket, &key, TEA_XNET_CYCLES);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
}

void BM_Crc32(benchmark::State &state) {
  std::vector<uint8_t> bytes = AnswerBytes();
  for (auto _ : state) {
    uLong crc = crc32(0L, bytes.data(), uInt(kPacket));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
}

void BM_ZPPack(benchmark::State &state) {
  std::vector<uint8_t> bytes = AnswerBytes();
  int32_t packedLength = 0;
  for (auto _ : state) {
    void *packed = nullptr;
    if (ZPPack(bytes.data(), kPacket, &packed, &packedLength) != 0) state.SkipWithError("ZPPack failed");
    benchmark::DoNotOptimize(packed);
    ZPFree(packed);
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
  state.counters["packed"] = double(packedLength);
}

void BM_ZPUnpack(benchmark::State &state) {
  std::vector<uint8_t> bytes = AnswerBytes();
  void *packed = nullptr;
  int32_t packedLength = 0;
  ZPPack(bytes.data(), kPacket, &packed, &packedLength);
  for (auto _ : state) {
    void *plain = nullptr;
    int32_t plainLength = 0;
    if (ZPUnpack(packed, packedLength, kPacket, &plain, &plainLength) != 0) state.SkipWithError("ZPUnpack failed");
    benchmark::DoNotOptimize(plain);
    ZPFree(plain);
  }
  ZPFree(packed);
  state.SetBytesProcessed(state.iterations() * kPacket);
}

void BM_TeaBesideBlockByBlock(benchmark::State &state) {
  const int32_t length = int32_t(state.range(0));
  std::vector<uint8_t> from = AnswerBytes(), to(kPacket), byBlock(kPacket);
  TEAKey key;
  TEASetKey(&key, "Zelko-Session-42", 16);
  BenchRatio(
      state, 64,
      [&](int64_t) {
        TEAEncrypt(to.data(), from.data(), length, &key, TEA_XNET_CYCLES);
        benchmark::DoNotOptimize(to.data());
      },
      [&](int64_t) {
        std::memcpy(byBlock.data(), from.data(), size_t(length));
        for (int32_t at = 0; at + 8 <= length; at += 8)
          TEAEncipherBlock(byBlock.data() + at, &key, TEA_XNET_CYCLES);
        benchmark::DoNotOptimize(byBlock.data());
      });
  if (std::memcmp(to.data(), byBlock.data(), size_t(length / 8 * 8)) != 0) state.SkipWithError("blocks differ");
}

} // namespace

BENCHMARK(BM_TeaBesideBlockByBlock)->Arg(226)->Arg(264)->Arg(kPacket);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_TEAEncrypt16);
BENCHMARK(BM_TEADecrypt16);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_ZPPack);
BENCHMARK(BM_ZPUnpack);
