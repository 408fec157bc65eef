// The File Index block cache beside the plain operations it stands for, in
// the same run (BenchRatio of ratio.h; which side goes first alternates):
//
// - CacheHitBesideMap: a cached block found (one of 32 held) beside a look-up
//   of the same offset in a std::unordered_map of offsets to images;
// - CacheMissBesidePread: every get misses (256 blocks in turn through 64
//   slots) and reads its block from the file, beside pread of the same
//   1024 bytes of a copy of the file;
// - WriteBackBesidePwrite: a cached block changed and written back at once,
//   beside pwrite of the same 1024 bytes.
//
// Counters: ours_ns and ref_ns per operation, ratio = cache / reference.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "bench/ratio.h"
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

void CacheHitBesideMap(benchmark::State &state) {
  Container c;
  std::unordered_map<uint32_t, uint8_t *> map;
  uint8_t *image = nullptr;
  for (uint32_t i = 0; i < 32; ++i) {
    FICacheGetBlock(&c.volume, Container::At(i), &image, nullptr, 0);
    map[Container::At(i)] = image;
  }
  bool failed = false;
  BenchRatio(
      state, 1024,
      [&](int64_t i) {
        failed |= FICacheGetBlock(&c.volume, Container::At(uint32_t(i) % 32), &image, nullptr, 0) != 0;
        benchmark::DoNotOptimize(image);
      },
      [&](int64_t i) {
        auto it = map.find(Container::At(uint32_t(i) % 32));
        failed |= it == map.end();
        image = it->second;
        benchmark::DoNotOptimize(image);
      });
  if (failed) state.SkipWithError("a get failed");
}
BENCHMARK(CacheHitBesideMap);

void CacheMissBesidePread(benchmark::State &state) {
  Container c;
  uint8_t *image = nullptr;
  uint8_t buffer[FI_BLOCK_SIZE];
  uint32_t ours = 0, reference = 0;
  bool failed = false;
  BenchRatio(
      state, 256,
      [&](int64_t) {
        failed |= FICacheGetBlock(&c.volume, Container::At(ours++), &image, nullptr, 0) != 0;
        benchmark::DoNotOptimize(image);
      },
      [&](int64_t) {
        failed |= pread(c.fd, buffer, sizeof buffer, Container::At(reference++)) != FI_BLOCK_SIZE;
        benchmark::DoNotOptimize(buffer);
      });
  if (failed) state.SkipWithError("a read failed");
}
BENCHMARK(CacheMissBesidePread);

void WriteBackBesidePwrite(benchmark::State &state) {
  Container c;
  uint8_t *images[32];
  for (uint32_t i = 0; i < 32; ++i)
    FICacheGetBlock(&c.volume, Container::At(i), &images[i], nullptr, 0);
  uint8_t block[FI_BLOCK_SIZE] = {};
  bool failed = false;
  BenchRatio(
      state, 256,
      [&](int64_t i) {
        uint8_t *image = images[i % 32];
        image[100]++;
        failed |= FICacheMarkDirty(image, FI_CACHE_WRITE_NOW) != 0;
      },
      [&](int64_t i) {
        block[100]++;
        failed |= pwrite(c.fd, block, sizeof block, Container::At(uint32_t(i) % 32)) != FI_BLOCK_SIZE;
      });
  if (failed) state.SkipWithError("a write failed");
}
BENCHMARK(WriteBackBesidePwrite);

} // namespace
