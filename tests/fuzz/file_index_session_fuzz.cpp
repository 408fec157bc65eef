// A container and the journal beside it as anyone may have left them, and a
// session on them: the open (in safe mode or not), a new file written with a
// gap, a listed file deleted, a commit, one more write and the close. The
// input: a flag byte (bit 0 opens without safe mode, bit 1 skips the delete,
// bit 2 adds the open flag 0x200, bit 3 leaves an empty journal where the
// input has none, which otherwise means no journal file), the container's
// length in blocks (one byte), the container (as much of the rest as that
// many blocks take), the journal (what is left).
//
// Nothing may crash or read past a buffer, no file may be set past 64 MiB,
// and the container never grows past what its bytes, the journal's and the
// session's writes can account for: the blocks the file and the journal hold, one growth step of 32
// blocks that a commit's length may reserve past them, and for what the
// session wrote its data blocks (twice over, for the lists, headers and
// directory nodes that come with them) and one more growth step.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/storage_fuzz_drive.h"
#include "toolkit/storage/file_index.h"

namespace {

struct Session {
  const uint8_t *data;
  size_t size;
  uint64_t reach;   // the blocks the input's two files can hold
  uint64_t written; // bytes the session asked to write, gaps included
};

uint64_t ContainerLength() {
  std::error_code e;
  const auto n = std::filesystem::file_size(FuzzDriveRoot() + "/box.fi", e);
  return e ? 0 : uint64_t(n);
}

// The container's length against the bound, after every step.
void Check(const Session &s, int line) {
  const uint64_t blocks = 2 * ((s.written + FI_DATA_PER_BLOCK - 1) / FI_DATA_PER_BLOCK) + 16;
  const uint64_t bound = s.reach + (2 * uint64_t(FI_GROWTH_BLOCKS) + blocks) * FI_BLOCK_SIZE;
  if (ContainerLength() > bound) FuzzFail(line, s.data, s.size);
}

// Writes `count` bytes at `at` into the named file (`at` past its end makes
// a gap of zeros, which counts as written).
void WriteInto(FIVolume *volume, const char *name, int32_t at, int32_t count, Session *s) {
  FIFile *f = FIOpenFile(volume, name, 3);
  if (f == nullptr) return;
  static std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(i * 13 + 7);
  const int32_t size = FIGetSize(f);
  s->written += uint64_t(count) + (at > size && size >= 0 ? uint64_t(at - size) : 0);
  FIWrite(f, bytes.data(), count, 0, at);
  Check(*s, __LINE__);
  FICloseFile(f);
  Check(*s, __LINE__);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 96 * 1024) return 0;
  static const bool ready = [] {
    FuzzDriveRoot();
    PLFileSimulateDurability(1);
    // Growth past any bound would fill the folder's memory: a file may not
    // pass 64 MiB, and a change of size or a write that would pass it is a
    // finding, reported at once (the system refuses the change).
    std::signal(SIGXFSZ, [](int) {
      static const char text[] = "a file was to grow past 64 MiB\n";
      if (write(2, text, sizeof text - 1) < 0) std::abort();
      std::abort();
    });
    rlimit limit{64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    FIInit();
    return true;
  }();
  (void)ready;
  const uint8_t flags = data[0];
  const size_t containerSize = std::min(size_t(data[1]) * FI_BLOCK_SIZE, size - 2);
  const uint8_t *container = data + 2;
  const size_t journalSize = size - 2 - containerSize;
  const FAFileSpec spec = FuzzDriveFile("box.fi", container, containerSize);
  const char *journal = "\xFE"
                        "box.fi";
  if (journalSize > 0 || (flags & 8) != 0) {
    FuzzDriveFile(journal, container + containerSize, journalSize);
  } else {
    std::error_code ignored;
    std::filesystem::remove(FuzzDriveRoot() + "/" + journal, ignored);
  }
  Session s{data, size, FIBlockReach(containerSize) + FIBlockReach(journalSize), 0};

  FIVolume volume{};
  const uint32_t mode =
      ((flags & 1) != 0 ? 0 : FI_OPEN_SAFE) | ((flags & 4) != 0 ? uint32_t(FI_OPEN_WRITE_MODE_1) : 0u);
  const ErrorCode opened = FIOpenVolume(&volume, &spec, mode);
  Check(s, __LINE__);
  if (opened != NV3_OK) return 0;
  std::vector<std::string> names;
  if (FIDirFirst(&volume) == NV3_OK) {
    FIDirListEntry item;
    for (int i = 0; i < 8 && FIDirNext(&volume, &item) == NV3_OK; ++i)
      names.push_back(item.name);
  }
  FICreateFile(&volume, "fz", 1, 0x54455854);
  Check(s, __LINE__);
  WriteInto(&volume, "fz", 0, 3000, &s);
  WriteInto(&volume, "fz", 5000, 100, &s);
  if ((flags & 2) == 0)
    for (const std::string &name : names)
      if (name != "fz") {
        FIDeleteFile(&volume, name.c_str());
        Check(s, __LINE__);
        break;
      }
  FICommitVolume(&volume, 1);
  Check(s, __LINE__);
  WriteInto(&volume, names.empty() ? "fz" : names.back().c_str(), 500, 1500, &s);
  FICloseVolume(&volume);
  Check(s, __LINE__);
  return 0;
}
