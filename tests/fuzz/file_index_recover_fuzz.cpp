// A container image as anyone may have left it: the input is the image
// itself (at most 64 blocks). Files are recovered from it by the ids of the
// first '*CHK' blocks it holds and by a fixed id, with the container opened
// read only; then, when it opens as a volume, list trees are walked from
// the '*LSR' blocks it holds and from fixed offsets, with and without going
// on after problems, and every file the directory lists is walked. Nothing
// may read past a buffer or fail to end; a recovery never changes the
// container and never writes more than the container's blocks could hold;
// a walk tells no more blocks than the tree could name.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "tests/fuzz/storage_fuzz_drive.h"
#include "toolkit/storage/file_index_walk.h"

namespace {

constexpr size_t kMaxBlocks = 64;

struct Count {
  uint64_t calls = 0;
};

int32_t Counting(int32_t, uintptr_t user, FIVolume *, void *, const void *, intptr_t) {
  ++reinterpret_cast<Count *>(user)->calls;
  return 0;
}

std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The offsets of the first `most` blocks of the type, from 2048 on.
std::vector<uint32_t> BlocksOf(const uint8_t *data, size_t size, uint32_t type, size_t most) {
  std::vector<uint32_t> found;
  for (size_t at = FI_FIRST_FREE; at + FI_BLOCK_SIZE <= size && found.size() < most; at += FI_BLOCK_SIZE)
    if (BIOGetBE32(data + at) == type) found.push_back(uint32_t(at));
  return found;
}

void Recover(const uint8_t *data, size_t size, const FAFileSpec &spec, uint32_t id) {
  FAFileSpec out;
  FAMakeSpec(&out, "C:\\out.bin", 1);
  FACreateFile(&out);
  FAFile *container = FAOpenFile(&spec, FA_MODE_READ);
  FAFile *destination = FAOpenFile(&out, 0);
  if (container == nullptr || destination == nullptr) std::abort();
  int32_t count = -1;
  FIWalkInfo info;
  std::memset(&info, 0x5A, sizeof info);
  Count calls;
  FIRecoverFile(container, destination, id, &count, &info, Counting, reinterpret_cast<uintptr_t>(&calls));
  const int32_t written = FAGetSize(destination);
  FACloseFile(container);
  FACloseFile(destination);
  const size_t blocks = size / FI_BLOCK_SIZE;
  if (count < 0 || size_t(count) > blocks) FuzzFail(__LINE__, data, size);
  if (written < 0 || size_t(written) > blocks * FI_DATA_PER_BLOCK) FuzzFail(__LINE__, data, size);
  if (calls.calls > blocks + 1) FuzzFail(__LINE__, data, size);
  const std::string now = Read(FuzzDriveRoot() + "/box.fi");
  if (now.size() != size || std::memcmp(now.data(), data, size) != 0) FuzzFail(__LINE__, data, size);
}

void Walk(const uint8_t *data, size_t size, FIVolume *volume, uint32_t root) {
  // Each list is told once and names at most 247 blocks below it.
  const uint64_t most = uint64_t(kMaxBlocks) * (FI_LIST_ENTRIES + 1) + 1;
  for (uint32_t flags : {0u, uint32_t(FI_WALK_GO_ON)}) {
    Count calls;
    FIWalkInfo info;
    FIWalkBlocks(volume, root, flags, &info, Counting, reinterpret_cast<uintptr_t>(&calls));
    if (calls.calls > most) FuzzFail(__LINE__, data, size);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxBlocks * FI_BLOCK_SIZE) return 0;
  static const bool started = FIInit() >= 0;
  if (!started) std::abort();
  const FAFileSpec spec = FuzzDriveFile("box.fi", data, size);
  std::vector<uint32_t> ids = BlocksOf(data, size, FI_TYPE_INDEX_HEADER, 2);
  ids.push_back(4096); // the first file's header in the seeds, whatever became of it
  for (uint32_t id : ids)
    Recover(data, size, spec, id);

  FIVolume volume{};
  if (FIOpenVolume(&volume, &spec, 0) != 0) return 0;
  std::vector<uint32_t> roots = BlocksOf(data, size, FI_TYPE_LIST_ROOT, 2);
  for (uint32_t root : {2048u, 4096u, 5000u})
    roots.push_back(root);
  for (uint32_t root : roots)
    Walk(data, size, &volume, root);
  std::vector<std::string> names;
  if (FIDirFirst(&volume) == 0) {
    FIDirListEntry item;
    for (int i = 0; i < 8 && FIDirNext(&volume, &item) == 0; ++i)
      names.push_back(item.name);
  }
  for (const std::string &name : names) {
    Count calls;
    FIWalkInfo info;
    FIWalkFile(&volume, name.c_str(), &info, FI_WALK_GO_ON, Counting, reinterpret_cast<uintptr_t>(&calls));
    FIWalkFileIndexes(&volume, name.c_str(), &info, 0, Counting, reinterpret_cast<uintptr_t>(&calls));
  }
  FICloseVolume(&volume);
  return 0;
}
