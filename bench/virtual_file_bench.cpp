// Sequential write and read of a 10 MB file through the virtual file layer,
// inside a container (safe mode off, then committed) beside the same through
// a native file in a folder, the reference; and a 10 MB file copied into and
// out of a container beside the native copy of the file access package.
// Pieces of 64 KiB; bytes per second for each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/local_file.h"
#include "toolkit/storage/file_index.h"
#include "toolkit/storage/virtual_file.h"

namespace {

constexpr int32_t kSize = 10 * 1024 * 1024;
constexpr int32_t kPiece = 64 * 1024;

struct Drive {
  std::string root;
  Drive() {
    char pattern[] = "/tmp/nv3-vf-bench-XXXXXX";
    const char *made = mkdtemp(pattern);
    root = made != nullptr ? made : "/tmp";
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
    FIInit();
  }
  ~Drive() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

FAFileSpec Spec(const char *path) {
  FAFileSpec spec;
  FAMakeSpec(&spec, path, 1);
  return spec;
}

// Opens the volume: a container at C:\box.fi (arg 1) or the folder C:\dir.
bool OpenVolume(bool container, VFVolume *volume) {
  const FAFileSpec spec = Spec(container ? "C:\\box.fi" : "C:\\dir");
  if (VFOpenVolume(volume, &spec, 0) >= 0) return true;
  if (VFCreateVolume(&spec, container ? uint32_t(VF_VOLUME_CONTAINER) : 0u, 0, 0) != 0) return false;
  return VFOpenVolume(volume, &spec, 0) >= 0;
}

void WriteThenRead(benchmark::State &state) {
  Drive drive;
  const bool container = state.range(0) != 0;
  std::vector<char> piece(kPiece, 'z');
  const FAFileSpec name = Spec("C:\\dir\\data.bin");
  for (auto _ : state) {
    VFVolume volume;
    if (!OpenVolume(container, &volume)) {
      state.SkipWithError("no volume");
      return;
    }
    VFDeleteFile(&volume, &name);
    VFCreateFile(&volume, &name, 0, 0);
    VFFile *file = VFOpenFile(&volume, &name, 3);
    if (file == nullptr) {
      state.SkipWithError("no file");
      return;
    }
    for (int32_t at = 0; at < kSize; at += kPiece)
      VFWrite(file, piece.data(), kPiece, 1, 0);
    VFSetPosition(file, 0, 0);
    for (int32_t at = 0; at < kSize; at += kPiece)
      benchmark::DoNotOptimize(VFRead(file, piece.data(), kPiece, 1, 0));
    VFCloseFile(file);
    if (container) VFCommitVolume(&volume, 1);
    VFCloseVolume(&volume);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(WriteThenRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void CopyInAndOut(benchmark::State &state) {
  Drive drive;
  const bool container = state.range(0) != 0;
  {
    std::vector<char> bytes(kSize, 'q');
    const FAFileSpec made = Spec("C:\\source.bin");
    FAFile *f = FACreateFileEx(&made, 0, 0, FA_CREATE_OPEN);
    if (f == nullptr || f == FA_CREATED) {
      state.SkipWithError("no source");
      return;
    }
    FAWrite(f, bytes.data(), kSize, 0, 0);
    FACloseFile(f);
  }
  const FAFileSpec source = Spec("C:\\source.bin");
  const FAFileSpec out = Spec("C:\\out.bin");
  const FAFileSpec name = Spec("C:\\dir\\copy.bin");
  for (auto _ : state) {
    VFVolume volume;
    if (!OpenVolume(container, &volume)) {
      state.SkipWithError("no volume");
      return;
    }
    VFCopyFileIn(&volume, &name, &source, 1, 0,
                 container ? uint32_t(FI_COPY_DELETE_FIRST | FI_COPY_CREATE) : uint32_t(FA_CREATE_REPLACE), 0, nullptr,
                 0);
    VFCopyFileOut(&volume, &out, &name, 0, 0, FA_CREATE_REPLACE, 0, nullptr, 0);
    if (container) VFCommitVolume(&volume, 1);
    VFCloseVolume(&volume);
    VFDeleteFile(nullptr, &out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(CopyInAndOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
