// Files through the virtual file layer inside a File Index container beside
// the same through native files of a folder, the reference, in the same run
// (BenchRatioTimes of ratio.h; which side goes first alternates):
//
// - WriteThenReadBesideNative: a 10 MB file written in pieces of 64 KiB,
//   read back the same way, closed (the container's volume committed and
//   closed too; it is opened with mode 0, so every write reaches the
//   container file before it returns);
// - CopyInAndOutBesideNative: a 10 MB native file copied into the volume
//   and out again (the folder volume copies with the file access package).
//
// Counters: ours_ns and ref_ns per 64 KiB piece moved (or per copy), ratio
// = container / native.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio.h"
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
    PLFileSetDriveRoot('C', nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

FAFileSpec Spec(const char *path) {
  FAFileSpec spec;
  FAMakeSpec(&spec, path, 1);
  return spec;
}

// Opens the volume: a container at C:\box.fi or the folder C:\dir, made
// when missing.
bool OpenVolume(bool container, VFVolume *volume) {
  const FAFileSpec spec = Spec(container ? "C:\\box.fi" : "C:\\dir");
  if (VFOpenVolume(volume, &spec, 0) >= 0) return true;
  if (VFCreateVolume(&spec, container ? uint32_t(VF_VOLUME_CONTAINER) : 0u, 0, 0) != 0) return false;
  return VFOpenVolume(volume, &spec, 0) >= 0;
}

// Writes the file in pieces, reads it back, closes it; true when every
// piece moved whole.
bool WriteThenRead(bool container, std::vector<char> &piece) {
  const FAFileSpec name = Spec("C:\\dir\\data.bin");
  VFVolume volume;
  if (!OpenVolume(container, &volume)) return false;
  VFDeleteFile(&volume, &name);
  VFCreateFile(&volume, &name, 0, 0);
  VFFile *file = VFOpenFile(&volume, &name, 3);
  if (file == nullptr) return false;
  bool whole = true;
  for (int32_t at = 0; at < kSize; at += kPiece)
    whole &= VFWrite(file, piece.data(), kPiece, 1, 0) == kPiece;
  VFSetPosition(file, 0, 0);
  for (int32_t at = 0; at < kSize; at += kPiece)
    whole &= VFRead(file, piece.data(), kPiece, 1, 0) == kPiece;
  whole &= VFCloseFile(file) == 0;
  if (container) whole &= VFCommitVolume(&volume, 1) == 0;
  VFCloseVolume(&volume);
  return whole;
}

void WriteThenReadBesideNative(benchmark::State &state) {
  Drive drive;
  std::vector<char> piece(kPiece, 'z');
  BenchRatioTimes times;
  bool whole = true;
  for (auto _ : state) {
    auto ours = [&] { whole &= WriteThenRead(true, piece); };
    auto reference = [&] { whole &= WriteThenRead(false, piece); };
    times.Both(ours, reference);
    if (!whole) {
      state.SkipWithError("a piece did not move whole");
      return;
    }
  }
  times.Report(state, double(state.iterations()) * 2 * (kSize / kPiece));
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * 2 * kSize);
}
BENCHMARK(WriteThenReadBesideNative)->Unit(benchmark::kMillisecond)->UseRealTime();

bool CopyInAndOut(bool container) {
  const FAFileSpec source = Spec("C:\\source.bin");
  const FAFileSpec out = Spec("C:\\out.bin");
  const FAFileSpec name = Spec("C:\\dir\\copy.bin");
  VFVolume volume;
  if (!OpenVolume(container, &volume)) return false;
  bool done = VFCopyFileIn(&volume, &name, &source, 1, 0,
                           container ? uint32_t(FI_COPY_DELETE_FIRST | FI_COPY_CREATE) : uint32_t(FA_CREATE_REPLACE), 0,
                           nullptr, 0) == 0;
  done &= VFCopyFileOut(&volume, &out, &name, 0, 0, FA_CREATE_REPLACE, 0, nullptr, 0) == 0;
  if (container) done &= VFCommitVolume(&volume, 1) == 0;
  VFCloseVolume(&volume);
  VFDeleteFile(nullptr, &out);
  return done;
}

void CopyInAndOutBesideNative(benchmark::State &state) {
  Drive drive;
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
  BenchRatioTimes times;
  bool done = true;
  for (auto _ : state) {
    auto ours = [&] { done &= CopyInAndOut(true); };
    auto reference = [&] { done &= CopyInAndOut(false); };
    times.Both(ours, reference);
    if (!done) {
      state.SkipWithError("a copy failed");
      return;
    }
  }
  times.Report(state, double(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * 2 * kSize);
}
BENCHMARK(CopyInAndOutBesideNative)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
