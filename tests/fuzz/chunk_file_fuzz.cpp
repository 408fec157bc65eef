// A chunk file as a disk gives it: the open, look-ups, walks and reads never
// read or allocate past what the file holds, a chunk written into whatever
// opened is found with its bytes after the file is closed and opened again,
// and a file that refuses changes as damaged keeps its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/storage_fuzz_drive.h"
#include "toolkit/storage/chunk_file.h"

namespace {

ErrorCode Count(CFChunkFile *, const CFChunkHeader *, uint32_t, uintptr_t user) {
  ++*reinterpret_cast<int *>(user);
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0; // room for thousands of headers; larger inputs only cost time
  const FAFileSpec spec = FuzzDriveFile("fuzz.cf", data, size);
  CFChunkFile file;
  if (CFOpen(&file, &spec, 3 | CF_MODE_DETECT_ORDER) != 0) {
    if (file.tag != 0) FuzzFail(__LINE__, data, size);
    return 0;
  }
  const uint32_t order = file.mode & CF_MODE_SWAP;
  CFIterator it;
  CFIterInit(&it, CF_ANY, CF_ANY);
  uint32_t ids[8] = {};
  uint32_t types[8] = {};
  int seen = 0;
  for (int steps = 0; steps < 5000 && CFIterNext(&file, &it) == 0; ++steps) {
    if (it.step < CF_HEADER_SIZE) FuzzFail(__LINE__, data, size); // every step advances
    if (seen < 8) {
      types[seen] = it.header.type;
      ids[seen++] = it.header.id;
    }
  }
  int visits = 0;
  const CFChunkHeader all = {CF_ANY, CF_ANY, 0, 0};
  CFForEachChunk(&file, &all, Count, reinterpret_cast<uintptr_t>(&visits));
  for (int i = 0; i < seen; ++i) {
    MemHandle h = nullptr;
    int32_t length = 0;
    if (CFGetChunk(&file, types[i], ids[i], &h, &length) == 0) {
      if (length < 0 || uint64_t(length) > size) FuzzFail(__LINE__, data, size);
      MMDisposeHandle(h);
    } else if (h != nullptr) {
      FuzzFail(__LINE__, data, size);
    }
  }
  static const char kData[] = "fuzzed chunk data";
  const ErrorCode written = CFWriteChunk(&file, 0x465A5A31, 77, 0, kData, sizeof kData);
  const bool wrote = written == 0;
  const ErrorCode deleted = CFDeleteChunk(&file, 0x465A5A31, 78);
  const bool closed = CFClose(&file) == 0;
  if (written == NV3_ERR_GEN_BAD_ARGUMENT && deleted == NV3_ERR_GEN_BAD_ARGUMENT) {
    // A damaged file refuses every change and keeps its bytes.
    std::ifstream in(FuzzDriveRoot() + "/fuzz.cf", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after != std::string(reinterpret_cast<const char *>(data), size)) FuzzFail(__LINE__, data, size);
  }
  if (wrote && closed) {
    if (CFOpen(&file, &spec, 1 | order) != 0) FuzzFail(__LINE__, data, size);
    char back[sizeof kData] = {};
    if (CFGetChunkData(&file, 0x465A5A31, 77, back, sizeof back) != 0) FuzzFail(__LINE__, data, size);
    if (std::memcmp(back, kData, sizeof kData) != 0) FuzzFail(__LINE__, data, size);
    CFClose(&file);
  }
  return 0;
}
