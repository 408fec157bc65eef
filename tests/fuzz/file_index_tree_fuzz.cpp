// B-tree nodes as a container file gives them. The input is a descriptor
// (key type, key length, flags, data length, depth) and up to eight node
// blocks placed from offset 2048, the first the root. Over that container an
// index is opened, searched, walked both ways, changed, checked, repaired,
// walked and freed: none of it may read past a node or an entry, or fail to
// end. A repair that succeeds leaves a tree the check finds sound.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_cache.h"
#include "toolkit/storage/file_index_check.h"
#include "toolkit/storage/file_index_tree.h"

namespace {

constexpr size_t kHead = 6;
constexpr size_t kMaxNodes = 8;

std::string gRoot;

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(gRoot, ignored);
}

bool SetUpDrive() {
  char pattern[] = "/tmp/nv3-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  gRoot = pattern;
  std::atexit(RemoveRoot);
  return PLFileSetDriveRoot('C', gRoot.c_str(), PL_DRIVE_FIXED) == 0;
}

// The container: volume header, index header with descriptor 0, the nodes.
std::string Container(const uint8_t *data, size_t size, size_t nodes) {
  std::string bytes((2 + nodes) * FI_BLOCK_SIZE, '\0');
  auto *p = reinterpret_cast<uint8_t *>(bytes.data());
  FIVolumeHeader volume;
  FINewVolumeHeader(FI_TYPE_VOLUME, &volume);
  volume.fields.endOfData = uint32_t(bytes.size());
  volume.fields.allocatedEnd = uint32_t(bytes.size());
  FIEncodeVolumeHeader(&volume, p);
  FIIndexHeaderImage index{};
  index.block.type = FI_TYPE_INDEX_HEADER;
  index.block.self = FI_INDEX_HEADER_AT;
  index.count = 1;
  FIIndexDescriptor &d = index.descriptors[0];
  d.keyType = data[0];
  d.keyLength = data[1];
  d.flags = data[2];
  d.dataLength = data[3] == FI_NO_DATA ? int16_t(FI_NO_DATA) : int16_t(data[3] & 0x3F);
  d.depth = uint16_t(1 + (data[4] % 33));
  d.root = FI_FIRST_FREE;
  d.entries = data[5];
  FIEncodeIndexHeader(&index, p + FI_INDEX_HEADER_AT);
  std::memcpy(p + FI_FIRST_FREE, data + kHead, size - kHead);
  return bytes;
}

void UseIndex(FIEngineVolume *volume, FIIndexHeader *header, const uint8_t *data) {
  FIIndexContext c{};
  if (FIOpenIndex(volume, header, &c, 0, 0, nullptr) != 0) return;
  uint8_t entry[FI_ENTRY_MAX];
  std::memset(entry, 0, sizeof entry);
  // Keys taken from the input's own bytes, so they meet the nodes' keys.
  for (size_t at = kHead; at < kHead + 3 * 40; at += 40) {
    std::memcpy(entry, data + at, FI_ENTRY_MAX);
    if (FIEntryLength(&c.descriptor, entry, FI_ENTRY_MAX) < 0) entry[FI_ENTRY_PREFIX] = 1;
    uint8_t probe[FI_ENTRY_MAX];
    std::memcpy(probe, entry, sizeof probe);
    FIIndexFind(&c, probe);
    std::memcpy(probe, entry, sizeof probe);
    FIIndexSeek(&c, probe);
    std::memcpy(probe, entry, sizeof probe);
    FIIndexFindExact(&c, probe);
  }
  uint8_t out[FI_ENTRY_MAX];
  // Shared subtrees make traversals long, never endless; they are cut here.
  int steps = 0;
  for (ErrorCode r = FIIndexFirst(&c); r == 0 && steps < 3000; ++steps)
    r = FIIndexNext(&c, out);
  steps = 0;
  for (ErrorCode r = FIIndexLast(&c); r == 0 && steps < 3000; ++steps)
    r = FIIndexPrev(&c, out);
  for (int32_t rank : {1, 2, 50, 200})
    FIIndexGotoRank(&c, rank, out);
  FIIndexInsert(&c, entry);
  FIIndexDelete(&c, entry);
  FICloseIndex(&c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUpDrive();
  if (!ready) std::abort();
  if (size < kHead + FI_ENTRY_MAX * 2 || size > kHead + kMaxNodes * FI_BLOCK_SIZE) return 0;
  const size_t nodes = (size - kHead + FI_BLOCK_SIZE - 1) / FI_BLOCK_SIZE;
  std::ofstream(gRoot + "/tree.fi", std::ios::binary | std::ios::trunc) << Container(data, size, nodes);

  FIEngineVolume volume{};
  FAFileSpec spec;
  FAMakeSpec(&spec, "C:\\tree.fi", 1);
  if (FAOpenFileInPlace(&volume.file, &spec, 0) != 0) std::abort();
  if (FIReadVolumeHeader(&volume) != 0 || FIBindVolume(&volume) != 0 || FICacheOpen(-1, FI_BLOCK_SIZE) != 0)
    std::abort();
  FIIndexHeader header{};
  header.offset = FI_INDEX_HEADER_AT;
  if (FIReadIndexHeader(&volume, &header) != 0) std::abort();

  UseIndex(&volume, &header, data);
  FICacheFlush(&volume, 0);
  FIWriteIndexHeader(&volume, &header, 0);
  FICacheFlush(&volume, 0);

  FICheckReport report;
  FICheckIndex(&volume, FI_INDEX_HEADER_AT, 0, FI_CHECK_GO_ON, nullptr, &report, nullptr, nullptr, nullptr);
  FIIndexWalk(&volume, FI_INDEX_HEADER_AT, 0, nullptr, nullptr);
  FIIndexDescriptor d;
  const bool counted = FIGetIndexDescriptor(&volume, &header, 0, &d) == 0 && (d.flags & FI_INDEX_COUNTED) != 0;
  if (FIRepairIndex(&volume, FI_INDEX_HEADER_AT, 0, nullptr) == 0 && counted) {
    if (FICheckIndex(&volume, FI_INDEX_HEADER_AT, 0, 0, nullptr, &report, nullptr, nullptr, nullptr) != 0) std::abort();
  }
  if (FIReadIndexHeader(&volume, &header) == 0) FIDeleteIndex(&volume, &header, 0, nullptr, nullptr, nullptr);

  FICacheReleaseVolume(&volume);
  FICacheClose();
  FACloseFile(&volume.file);
  return 0;
}
