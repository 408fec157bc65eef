// The File Index block cache: cached block reads (hits), misses that read
// the block from the file, and write-back of a dirty block beside pread and
// pwrite of the same bytes on the same file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_cache.h"
#include "toolkit/storage/file_index_io.h"

namespace {

constexpr uint32_t kBlocks = 256;

// A container of kBlocks '*NUL' blocks from 2048 on, opened as a volume.
struct Container {
  std::string root;
  FIEngineVolume volume{};
  int fd = -1;

  Container() {
    char pattern[] = "/tmp/nv3-bench-XXXXXX";
    root = mkdtemp(pattern);
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    FIVolumeHeader header;
    FINewVolumeHeader(FI_TYPE_VOLUME, &header);
    header.fields.endOfData = FI_FIRST_FREE + kBlocks * FI_BLOCK_SIZE;
    header.fields.allocatedEnd = header.fields.endOfData;
    std::string bytes(FI_FIRST_FREE + kBlocks * FI_BLOCK_SIZE, '\0');
    auto *p = reinterpret_cast<uint8_t *>(bytes.data());
    FIEncodeVolumeHeader(&header, p);
    for (uint32_t at = FI_INDEX_HEADER_AT; at < bytes.size(); at += FI_BLOCK_SIZE) {
      BIOPutBE32(p + at, at == FI_INDEX_HEADER_AT ? FI_TYPE_INDEX_HEADER : FI_TYPE_EMPTY);
      BIOPutBE32(p + at + 4, at);
    }
    std::ofstream(root + "/vol.fi", std::ios::binary) << bytes;
    FAFileSpec spec;
    FAMakeSpec(&spec, "C:\\vol.fi", 1);
    FAOpenFileInPlace(&volume.file, &spec, 0);
    FIReadVolumeHeader(&volume);
    FIBindVolume(&volume);
    FICacheOpen(-1, FI_BLOCK_SIZE);
    // The reference transfers go to a copy, so the sharing rules of the
    // container's own open do not stand in the way.
    std::filesystem::copy_file(root + "/vol.fi", root + "/plain.fi");
    fd = open((root + "/plain.fi").c_str(), O_RDWR);
  }
  ~Container() {
    FICacheReleaseVolume(&volume);
    FICacheClose();
    FACloseFile(&volume.file);
    close(fd);
    PLFileSetDriveRoot('C', nullptr, 0);
    std::filesystem::remove_all(root);
  }
  static uint32_t At(uint32_t i) { return FI_FIRST_FREE + (i % kBlocks) * FI_BLOCK_SIZE; }
};

void BM_CacheHit(benchmark::State &state) {
  Container c;
  uint8_t *image = nullptr;
  for (uint32_t i = 0; i < 32; ++i)
    FICacheGetBlock(&c.volume, Container::At(i), &image, nullptr, 0);
  uint32_t i = 0;
  for (auto _ : state) {
    if (FICacheGetBlock(&c.volume, Container::At(i++ % 32), &image, nullptr, 0) != 0) state.SkipWithError("get");
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit);

// Every get misses: 256 blocks in turn through 64 slots.
void BM_CacheMiss(benchmark::State &state) {
  Container c;
  uint8_t *image = nullptr;
  uint32_t i = 0;
  for (auto _ : state) {
    if (FICacheGetBlock(&c.volume, Container::At(i++), &image, nullptr, 0) != 0) state.SkipWithError("get");
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * FI_BLOCK_SIZE);
}
BENCHMARK(BM_CacheMiss);

// The reference for a miss: pread of the same 1024 bytes.
void BM_PreadReference(benchmark::State &state) {
  Container c;
  uint8_t buffer[FI_BLOCK_SIZE];
  uint32_t i = 0;
  for (auto _ : state) {
    if (pread(c.fd, buffer, sizeof buffer, Container::At(i++)) != FI_BLOCK_SIZE) state.SkipWithError("pread");
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * FI_BLOCK_SIZE);
}
BENCHMARK(BM_PreadReference);

// Mark a cached block dirty and write it back at once.
void BM_WriteBack(benchmark::State &state) {
  Container c;
  uint8_t *images[32];
  for (uint32_t i = 0; i < 32; ++i)
    FICacheGetBlock(&c.volume, Container::At(i), &images[i], nullptr, 0);
  uint32_t i = 0;
  for (auto _ : state) {
    uint8_t *image = images[i++ % 32];
    image[100]++;
    if (FICacheMarkDirty(image, FI_CACHE_WRITE_NOW) != 0) state.SkipWithError("write");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * FI_BLOCK_SIZE);
}
BENCHMARK(BM_WriteBack);

// The reference for a write-back: pwrite of the same 1024 bytes.
void BM_PwriteReference(benchmark::State &state) {
  Container c;
  uint8_t block[FI_BLOCK_SIZE] = {};
  uint32_t i = 0;
  for (auto _ : state) {
    block[100]++;
    if (pwrite(c.fd, block, sizeof block, Container::At(i++ % 32)) != FI_BLOCK_SIZE) state.SkipWithError("pwrite");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * FI_BLOCK_SIZE);
}
BENCHMARK(BM_PwriteReference);

} // namespace
