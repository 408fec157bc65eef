// The File Index package: the directory joined to the engine, files' entries
// and block lists as bytes on disk, reads and writes through the list tree,
// and what a damaged container may not do to a reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "platform/system_errors.h"
#include "tests/storage/file_index_package_fixture.h"
#include "tests/support/crash_child.h"
#include "toolkit/storage/file_index.h"

namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s.push_back(char(b));
  return s;
}

using FIPackage = FIPackageTest;

TEST_F(FIPackage, NotStartedRefusesEveryLockedCall) {
  FITerm();
  FIVolume v{};
  EXPECT_EQ(FIOpenVolume(&v, &spec_, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FICreateVolume(nullptr, &spec_, 0, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIOpenFile(&v, "a", 0), nullptr);
  EXPECT_EQ(FIGetError(nullptr), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIInit(), 1);
  EXPECT_EQ(FIInit(), 0);
}

// The directory is index 0 of the volume, kept by the B-tree package: what
// was entered and committed is found after a close and a reopen, listed in
// name order without regard to case.
TEST_F(FIPackage, DirectorySurvivesCommitCloseAndReopen) {
  Open();
  // The directory is the engine volume's built-in context.
  EXPECT_NE(volume_.directory, nullptr);
  EXPECT_EQ(FIEngineDefaultContext(&volume_.engine), volume_.directory);
  FIDirListEntry item{};
  ASSERT_EQ(FIDirFirst(&volume_), 0);
  EXPECT_EQ(FIDirNext(&volume_, &item), NV3_ERR_FI_END) << "a new volume's directory is empty";
  const char *names[] = {"delta", "Alpha", "charlie", "bravo"};
  for (const char *n : names)
    ASSERT_EQ(FICreateFile(&volume_, n, 1, 0x11223344), 0) << n;
  EXPECT_EQ(FICreateFile(&volume_, "ALPHA", 1, 0), NV3_ERR_GEN_ALREADY_MADE);
  ASSERT_EQ(FICommitVolume(&volume_, 9), 0);
  Reopen();
  uint32_t stamp = 0;
  EXPECT_EQ(FIGetCommitStamp(&volume_, &stamp), 0);
  EXPECT_EQ(stamp, 9u);
  ASSERT_EQ(FIDirFirst(&volume_), 0);
  std::vector<std::string> listed;
  while (FIDirNext(&volume_, &item) == 0) {
    listed.push_back(item.name);
    EXPECT_EQ(item.headerOffset % FI_BLOCK_SIZE, 0u);
    EXPECT_EQ(item.entry.typeWord, 0x11223344u);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  FIDirEntry entry{};
  EXPECT_EQ(FIGetFileInfo(&volume_, "CHARLIE", &entry, nullptr), 0);
  EXPECT_EQ(FIGetFileInfo(&volume_, "echo", &entry, nullptr), NV3_ERR_OS_FILE_NOT_FOUND);
  Close();
  EXPECT_EQ(FIEngineDefaultContext(&volume_.engine), nullptr);
}

TEST_F(FIPackage, LongNamesComeBackBoundedAndTerminated) {
  Open();
  const std::string names[] = {std::string(31, 'a'), std::string(32, 'b'), std::string(99, 'c')};
  for (const std::string &n : names)
    ASSERT_EQ(FICreateFile(&volume_, n.c_str(), 0, 0), 0);
  ASSERT_EQ(FIDirFirst(&volume_), 0);
  for (const std::string &n : names) {
    FIDirListEntry item;
    std::memset(&item, 0x55, sizeof item);
    ASSERT_EQ(FIDirNext(&volume_, &item), 0);
    EXPECT_EQ(std::string(item.name), n.substr(0, 31));
  }
}

TEST_F(FIPackage, DirEntryBytes) {
  FIDirEntry e{0x54455854, 0x01020304, 1,
               0x1122,     0x33445566, 0x7788,
               0x99AABBCC, 0,          FIBlockList{0x00000C00, 1004, 0xFFFFFFFF, 0, 247, 5, 0x00001000}};
  uint8_t out[FI_DIR_ENTRY_SIZE];
  ASSERT_EQ(FIEncodeDirEntry(&e, out), 0);
  const std::string want = Bytes({0x54, 0x45, 0x58, 0x54, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44,
                                  0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x0C, 0x00, 0x00, 0x00, 0x03, 0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0xF7, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x10, 0x00});
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), want);
  FIDirEntry back{};
  ASSERT_EQ(FIDecodeDirEntry(out, &back), 0);
  EXPECT_EQ(std::memcmp(&back.list, &e.list, sizeof e.list), 0);
  EXPECT_EQ(back.modifiedTime, e.modifiedTime);
}

// A new file on disk: the '*CHK' header's user data holds the entry, its
// root list is an empty leaf.
TEST_F(FIPackage, NewFileOnDisk) {
  Open(0);
  ASSERT_EQ(FICreateFile(&volume_, "one", 1, 0x54455854), 0);
  FIDirEntry entry{};
  uint32_t header = 0;
  ASSERT_EQ(FIGetFileInfo(&volume_, "one", &entry, &header), 0);
  EXPECT_EQ(entry.size, 0u);
  EXPECT_EQ(entry.flags, 1);
  EXPECT_EQ(entry.createdDay, entry.modifiedDay);
  EXPECT_EQ(entry.createdTime, entry.modifiedTime);
  EXPECT_EQ(entry.list.root % FI_BLOCK_SIZE, 0u);
  EXPECT_EQ(entry.list.lastLeaf, entry.list.root);
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  const std::string h = Block(header);
  EXPECT_EQ(h.substr(0, 4), "*CHK");
  EXPECT_EQ(h.substr(20, 10), Bytes({0x54, 0x45, 0x58, 0x54, 0, 0, 0, 0, 0x00, 0x01}));
  std::string list(4, 0);
  BIOPutBE32(reinterpret_cast<uint8_t *>(list.data()), entry.list.root);
  EXPECT_EQ(h.substr(46, 28),
            list + Bytes({0, 0, 0x03, 0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + list);
  const std::string root = Block(entry.list.root);
  EXPECT_EQ(root.substr(0, 4), "*LSR");
  EXPECT_EQ(root.substr(4, 4), list);
  EXPECT_EQ(root.substr(20, 16), Bytes({0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// 1004 bytes fill one data block, the 1005th takes a second; each block
// carries its number, the used bytes and the data behind its header.
TEST_F(FIPackage, DataBlocksOnDisk) {
  Open(0);
  const std::vector<uint8_t> data = Pattern(1005, 3);
  MakeFile("two", data);
  FIDirEntry entry{};
  uint32_t header = 0;
  ASSERT_EQ(FIGetFileInfo(&volume_, "two", &entry, &header), 0);
  EXPECT_EQ(entry.size, 1005u);
  EXPECT_EQ(entry.list.blockCount, 2u);
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  const std::string root = Block(entry.list.root);
  EXPECT_EQ(root.substr(20, 4), Bytes({0, 1, 0, 2}));
  const uint32_t first = BIOGetBE32(reinterpret_cast<const uint8_t *>(root.data()) + 36);
  const uint32_t second = BIOGetBE32(reinterpret_cast<const uint8_t *>(root.data()) + 40);
  const std::string b0 = Block(first), b1 = Block(second);
  EXPECT_EQ(b0.substr(0, 4), "*DAT");
  EXPECT_EQ(b0.substr(12, 8), Bytes({0, 0, 0, 0, 0x03, 0xEC, int(header >> 8) & 0xFF, int(header) & 0xFF}));
  EXPECT_EQ(b1.substr(12, 6), Bytes({0, 0, 0, 1, 0x00, 0x01}));
  EXPECT_EQ(b1.substr(18, 2), Bytes({int(header >> 8) & 0xFF, int(header) & 0xFF}));
  EXPECT_EQ(b0.substr(20, 1004), std::string(data.begin(), data.begin() + 1004));
  EXPECT_EQ(uint8_t(b1[20]), data[1004]);
}

// The 248th data block makes the root gain a level; everything reads back
// after a reopen.
TEST_F(FIPackage, ListTreeGainsALevel) {
  Open();
  const std::vector<uint8_t> data = Pattern(248 * 1004 + 17, 5);
  MakeFile("big", data);
  FIDirEntry before{};
  ASSERT_EQ(FIGetFileInfo(&volume_, "big", &before, nullptr), 0);
  ASSERT_EQ(FICommitVolume(&volume_, 1), 0);
  Reopen();
  FIDirEntry entry{};
  ASSERT_EQ(FIGetFileInfo(&volume_, "big", &entry, nullptr), 0);
  EXPECT_EQ(entry.list.blockCount, 249u);
  EXPECT_NE(entry.list.lastLeaf, entry.list.root);
  EXPECT_EQ(entry.list.leafRoom, 247u);
  EXPECT_EQ(ReadAll("big"), data);
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  const std::string root = Block(entry.list.root);
  EXPECT_EQ(root.substr(0, 4), "*LSR");
  EXPECT_EQ(root.substr(20, 16), Bytes({0, 0, 0, 2, 0, 0, 0, 247, 0, 0, 0, 0, 0, 0, 0, 0}));
  const uint32_t old = BIOGetBE32(reinterpret_cast<const uint8_t *>(root.data()) + 36);
  const std::string oldRoot = Block(old);
  EXPECT_EQ(oldRoot.substr(0, 4), "*LSA");
  EXPECT_EQ(oldRoot.substr(20, 4), Bytes({0, 1, 0, 247}));
  EXPECT_EQ(BIOGetBE32(reinterpret_cast<const uint8_t *>(oldRoot.data()) + 32), entry.list.root);
  const std::string leaf = Block(entry.list.lastLeaf);
  EXPECT_EQ(leaf.substr(0, 4), "*LSA");
  EXPECT_EQ(leaf.substr(20, 16), Bytes({0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 247}) + root.substr(4, 4));
}

TEST_F(FIPackage, PositionsReadsAndGaps) {
  Open();
  ASSERT_EQ(FICreateFile(&volume_, "f", 1, 0), 0);
  FIFile *f = FIOpenFile(&volume_, "f", 3);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FIWrite(f, "abc", 3, 0, 0), 3);
  // A write 5000 bytes beyond the end fills the gap with zeros first.
  ASSERT_EQ(FIWrite(f, "xyz", 3, 0, 5003), 3);
  EXPECT_EQ(FIGetSize(f), 5006);
  std::vector<uint8_t> all(5006);
  ASSERT_EQ(FIRead(f, all.data(), 5006, 0, 0), 5006);
  EXPECT_EQ(std::string(all.begin(), all.begin() + 3), "abc");
  EXPECT_EQ(std::string(all.begin() + 3, all.begin() + 5003), std::string(5000, '\0'));
  EXPECT_EQ(std::string(all.begin() + 5003, all.end()), "xyz");
  // Seeks give 0 when the position is set; past the end -38, before the
  // start or by an unknown mode General 4, the position kept in each case.
  const struct {
    int32_t mode, offset;
    ErrorCode result;
    int32_t position;
  } seeks[] = {
      {0, 10, 0, 10},
      {1, 5, 0, 15},
      {2, -6, 0, 5000},
      {2, 0, 0, 5006},
      {2, 1, NV3_ERR_OS_END_OF_FILE, 5006},
      {1, -5000, 0, 6},
      {0, 5007, NV3_ERR_OS_END_OF_FILE, 6},
      {1, -7, NV3_ERR_GEN_BAD_ARGUMENT, 6},
      {0, -1, NV3_ERR_GEN_BAD_ARGUMENT, 6},
      {3, 0, NV3_ERR_GEN_BAD_ARGUMENT, 6},
  };
  for (const auto &seek : seeks) {
    SCOPED_TRACE("mode " + std::to_string(seek.mode) + " offset " + std::to_string(seek.offset));
    EXPECT_EQ(FISetPosition(f, seek.mode, seek.offset), seek.result);
    EXPECT_EQ(FIGetPosition(f), seek.position);
    EXPECT_EQ(FIGetFileError(f), seek.result);
  }
  // A short read tells its count and leaves -38.
  char tail[10];
  EXPECT_EQ(FIRead(f, tail, 10, 2, -4), 4);
  EXPECT_EQ(FIGetFileError(f), NV3_ERR_OS_END_OF_FILE);
  // Overwriting inside keeps the size.
  ASSERT_EQ(FIWrite(f, "QQ", 2, 0, 1003), 2);
  EXPECT_EQ(FIGetSize(f), 5006);
  ASSERT_EQ(FICloseFile(f), 0);
  ASSERT_EQ(FICommitVolume(&volume_, 2), 0);
  Reopen();
  const std::vector<uint8_t> back = ReadAll("f");
  ASSERT_EQ(back.size(), 5006u);
  EXPECT_EQ(back[1003], 'Q');
  EXPECT_EQ(back[1004], 'Q');
  EXPECT_EQ(back[5005], 'z');
}

TEST_F(FIPackage, DeleteRemovesTheNameAndFreesTheBlocks) {
  Open(0);
  MakeFile("gone", Pattern(5000, 1));
  FIFile *f = FIOpenFile(&volume_, "gone", 3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FIDeleteFile(&volume_, "gone"), NV3_ERR_GEN_BUSY) << "an open file is not deleted";
  ASSERT_EQ(FICloseFile(f), 0);
  const uint32_t end = volume_.engine.volume.header.fields.endOfData;
  ASSERT_EQ(FIDeleteFile(&volume_, "gone"), 0);
  EXPECT_EQ(FIDeleteFile(&volume_, "gone"), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(FIOpenFile(&volume_, "gone", 1), nullptr);
  EXPECT_EQ(FIGetError(&volume_), NV3_ERR_OS_FILE_NOT_FOUND);
  // The freed blocks serve the next file: the container does not grow.
  MakeFile("again", Pattern(5000, 2));
  EXPECT_EQ(volume_.engine.volume.header.fields.endOfData, end);
  EXPECT_EQ(ReadAll("again"), Pattern(5000, 2));
  // Clearing keeps the name and frees the data for the refill.
  const uint32_t full = volume_.engine.volume.header.fields.endOfData;
  ASSERT_EQ(FIClearFile(&volume_, "again"), 0);
  FIDirEntry entry{};
  ASSERT_EQ(FIGetFileInfo(&volume_, "again", &entry, nullptr), 0);
  EXPECT_EQ(entry.size, 0u);
  EXPECT_EQ(entry.list.blockCount, 0u);
  EXPECT_EQ(ReadAll("again"), std::vector<uint8_t>{});
  FIFile *g = FIOpenFile(&volume_, "again", 3);
  ASSERT_NE(g, nullptr);
  const std::vector<uint8_t> refill = Pattern(5000, 3);
  ASSERT_EQ(FIWrite(g, refill.data(), 5000, 0, 0), 5000);
  ASSERT_EQ(FICloseFile(g), 0);
  // Only the new root list was taken before the old blocks were freed.
  EXPECT_EQ(volume_.engine.volume.header.fields.endOfData, full + FI_BLOCK_SIZE);
  EXPECT_EQ(ReadAll("again"), refill);
  EXPECT_EQ(FIClearFile(&volume_, "nothing"), NV3_ERR_OS_FILE_NOT_FOUND);
}

// A damaged container: an entry whose size passes its blocks, and a list
// block of the wrong type, are refused, never read past.
TEST_F(FIPackage, DamagedEntriesAndListsAreRefused) {
  Open(0);
  MakeFile("a", Pattern(3000, 1));
  MakeFile("b", Pattern(3000, 2));
  FIDirEntry a{}, b{};
  uint32_t ha = 0;
  ASSERT_EQ(FIGetFileInfo(&volume_, "a", &a, &ha), 0);
  ASSERT_EQ(FIGetFileInfo(&volume_, "b", &b, nullptr), 0);
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  std::string box = Get("box.fi");
  BIOPutBE32(reinterpret_cast<uint8_t *>(box.data()) + ha + 20 + 4, 0x7FFFFFFF);
  BIOPutBE32(reinterpret_cast<uint8_t *>(box.data()) + b.list.root, FI_TYPE_DATA);
  Put("box.fi", box);
  Open(0);
  EXPECT_EQ(FIOpenFile(&volume_, "a", 1), nullptr);
  EXPECT_EQ(FIGetError(&volume_), NV3_ERR_GEN_NOT_MADE);
  FIFile *f = FIOpenFile(&volume_, "b", 1);
  ASSERT_NE(f, nullptr);
  char buffer[16];
  EXPECT_EQ(FIRead(f, buffer, 16, 0, 0), NV3_ERR_GEN_NOT_MADE);
  EXPECT_EQ(FICloseFile(f), 0);
}

// A directory whose keys are not text would read names as keys of its own
// length: such a volume does not open, in safe mode or not.
TEST_F(FIPackage, ADirectoryWithoutTextKeysIsRefused) {
  std::string box = Box();
  box[FI_INDEX_HEADER_AT + 150] = 16;         // key length
  box[FI_INDEX_HEADER_AT + 151] = char(0xFF); // key type: bytes
  Put("box.fi", box);
  for (const uint32_t mode : {0x100u, 0u}) {
    EXPECT_EQ(FIOpenVolume(&volume_, &spec_, mode), NV3_ERR_GEN_NOT_MADE) << mode;
    EXPECT_FALSE(FIVolumeIsOpen(&volume_));
  }
}

// A damaged list that names blocks not the file's own: writing through it
// and deleting or clearing the file touch none of them (General 8), so the
// files they belong to stay whole when the next file takes blocks; a block
// named twice is not freed twice.
TEST_F(FIPackage, FreeingAFileFreesOnlyItsOwnBlocks) {
  const struct {
    const char *what;
    bool clear;
    uint32_t entry;     // the entry of a's root list written over
    const char *source; // whose root list gives the offset
    uint32_t fromEntry; // and which of its entries
  } cases[] = {
      {"delete: another file's data block first", false, 0, "b", 0},
      {"delete: another file's data block after its own", false, 2, "b", 1},
      {"clear: another file's data block", true, 1, "b", 2},
      {"delete: its own block twice", false, 1, "a", 0},
      {"delete: another file's list block", false, 0, "b", 0xFFFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FICreateVolume(nullptr, &spec_, 0, 0), 0);
    Open(0);
    MakeFile("a", Pattern(3000, 1));
    MakeFile("b", Pattern(3000, 2));
    const FIDirEntry a = Info("a"), b = Info("b");
    Close();
    std::string box = Box();
    auto *bytes = reinterpret_cast<uint8_t *>(box.data());
    const uint32_t source = std::string(c.source) == "a" ? a.list.root : b.list.root;
    const uint32_t named = c.fromEntry == 0xFFFF ? source : BIOGetBE32(bytes + source + 36 + 4 * c.fromEntry);
    BIOPutBE32(bytes + a.list.root + 36 + 4 * c.entry, named);
    Put("box.fi", box);
    Open(0);
    // Nor does a write through the damaged entry reach the block it names.
    FIFile *f = FIOpenFile(&volume_, "a", 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FIWrite(f, "overwritten", 11, 0, int32_t(c.entry * FI_DATA_PER_BLOCK)), NV3_ERR_GEN_NOT_MADE);
    ASSERT_EQ(FICloseFile(f), 0);
    EXPECT_EQ(c.clear ? FIClearFile(&volume_, "a") : FIDeleteFile(&volume_, "a"), NV3_ERR_GEN_NOT_MADE);
    MakeFile("c", Pattern(6000, 3));
    MakeFile("d", Pattern(6000, 4));
    EXPECT_EQ(ReadAll("b"), Pattern(3000, 2));
    EXPECT_EQ(ReadAll("c"), Pattern(6000, 3));
    EXPECT_EQ(ReadAll("d"), Pattern(6000, 4));
    Close();
  }
}

} // namespace

namespace {

struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;
  int32_t stopAt = -1; // the call that answers nonzero
};

int32_t Record(uintptr_t user, int32_t done, int32_t total) {
  auto *p = reinterpret_cast<Progress *>(user);
  p->calls.push_back({done, total});
  return int32_t(p->calls.size()) - 1 == p->stopAt ? 1 : 0;
}

// A 3 MB file copied in and out, with progress first at -1 and then after
// each piece; the copies are byte for byte; a nonzero answer stops the copy
// with General 7.
TEST_F(FIPackage, ImportAndExportWithProgress) {
  Open();
  const std::vector<uint8_t> data = Pattern(3 * 1024 * 1024 + 123, 9);
  Put("in.bin", std::string(data.begin(), data.end()));
  FAFileSpec in{}, out{};
  FAMakeSpec(&in, "C:\\in.bin", 1);
  FAMakeSpec(&out, "C:\\out.bin", 1);
  Progress p;
  ASSERT_EQ(FIImportFile(&volume_, "copy", &in, 1, 0x42494E20, FI_COPY_CREATE, 1000000, Record,
                         reinterpret_cast<uintptr_t>(&p)),
            0);
  const int32_t total = int32_t(data.size());
  ASSERT_EQ(p.calls.size(), 5u);
  EXPECT_EQ(p.calls.front(), std::make_pair(-1, total));
  EXPECT_EQ(p.calls[1], std::make_pair(1000000, total));
  EXPECT_EQ(p.calls.back(), std::make_pair(total, total));
  ASSERT_EQ(FICommitVolume(&volume_, 3), 0);
  Reopen();
  Progress q;
  ASSERT_EQ(FIExportFile(&volume_, &out, "copy", 0, 0, 0, 0, Record, reinterpret_cast<uintptr_t>(&q)), 0);
  EXPECT_EQ(Get("out.bin"), std::string(data.begin(), data.end()));
  EXPECT_EQ(q.calls.size(), 5u) << "half of 2 MB a piece";
  EXPECT_EQ(q.calls.back(), std::make_pair(total, total));
  // Stopped by the callback; an existing name without the delete option.
  Progress stop;
  stop.stopAt = 2;
  EXPECT_EQ(FIImportFile(&volume_, "copy", &in, 1, 0, FI_COPY_DELETE_FIRST | FI_COPY_CREATE, 4096, Record,
                         reinterpret_cast<uintptr_t>(&stop)),
            NV3_ERR_GEN_STOPPED);
  EXPECT_EQ(stop.calls.size(), 3u);
  FIDirEntry entry{};
  ASSERT_EQ(FIGetFileInfo(&volume_, "copy", &entry, nullptr), 0);
  EXPECT_EQ(entry.size, 8192u);
  EXPECT_EQ(FIImportFile(&volume_, "copy", &in, 1, 0, FI_COPY_CREATE, 4096, nullptr, 0), NV3_ERR_GEN_ALREADY_MADE);
  EXPECT_EQ(FIExportFile(&volume_, &out, "copy", 0, 0, 0, 4096, nullptr, 0), NV3_ERR_OS_FILE_EXISTS)
      << "an existing native file is kept without the replace option";
}

} // namespace

namespace {

// A file's own indexes: defined, filled through a context, and found again
// with their entries after the file and the volume were closed.
TEST_F(FIPackage, FileIndexesSurviveCloseAndReopen) {
  Open();
  MakeFile("indexed", Pattern(100, 4));
  FIFile *f = FIOpenFile(&volume_, "indexed", 3);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FICreateFileIndex(f, 0, 0, 4, 0, 0), 0);
  ASSERT_EQ(FICreateFileIndex(f, 2, FI_INDEX_DUPLICATES, 0, 4, 4), 0);
  EXPECT_EQ(FICreateFileIndex(f, 2, 0, 0, 4, 4), NV3_ERR_FI_DEFINED);
  FIIndexContext c{};
  ASSERT_EQ(FIOpenFileIndex(f, &c, 0, 0), 0);
  for (const char *word : {"pear", "apple", "fig"}) {
    uint8_t entry[FI_ENTRY_MAX] = {};
    ASSERT_GT(FIMakeKey(&c, entry, word, 7), 0);
    ASSERT_EQ(FIIndexInsert(&c, entry), 0);
  }
  // The context is left open: the file's close saves and closes it.
  ASSERT_EQ(FICloseFile(f), 0);
  EXPECT_EQ(c.isOpen, 0);
  ASSERT_EQ(FICommitVolume(&volume_, 4), 0);
  Reopen();
  uint32_t header = 0;
  ASSERT_EQ(FIGetFileInfo(&volume_, "indexed", nullptr, &header), 0);
  FIHeaderIterator it{};
  ASSERT_EQ(FIOpenFileIndexes(&volume_, &it, header), 2);
  FIIndexDescriptor d{};
  EXPECT_EQ(FINextFileIndex(&volume_, &it, &d), 1);
  EXPECT_EQ(d.entries, 3u);
  EXPECT_EQ(d.keyType, 4);
  EXPECT_EQ(FINextFileIndex(&volume_, &it, &d), 3);
  EXPECT_EQ(d.flags, FI_INDEX_DUPLICATES);
  EXPECT_EQ(FINextFileIndex(&volume_, &it, &d), FI_NO_MORE_INDEXES);
  EXPECT_EQ(FICloseFileIndexes(&it), 0);
  f = FIOpenFile(&volume_, "indexed", 3);
  ASSERT_NE(f, nullptr);
  FIIndexContext again{};
  ASSERT_EQ(FIOpenFileIndex(f, &again, 0, 0), 0);
  std::vector<std::string> keys;
  uint8_t entry[FI_ENTRY_MAX];
  while (FIIndexNext(&again, entry) == 0) {
    char key[16] = {};
    FIGetEntryKey(&again, entry, key, 15);
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"apple", "fig", "pear"}));
  EXPECT_EQ(FICloseIndex(&again), 0);
  EXPECT_EQ(FIDeleteIndexOf(f, -1), 0);
  ASSERT_EQ(FICloseFile(f), 0);
  ASSERT_EQ(FIOpenFileIndexes(&volume_, &it, header), 0);
  EXPECT_EQ(FICloseFileIndexes(&it), 0);
  // Deleting the file frees what is left.
  EXPECT_EQ(FIDeleteFile(&volume_, "indexed"), 0);
}

} // namespace

namespace {

// A close whose write-back fails says so, whichever of its steps failed,
// and the record is gone all the same (the sanitizer sees a leak else); the
// volume then still closes.
TEST_F(FIPackage, CloseReturnsTheFirstError) {
  // Write mode 1 leaves the data to the close to write.
  Open(FI_OPEN_WRITE_MODE_1);
  ASSERT_EQ(FICreateFile(&volume_, "w", 1, 0), 0);
  // A close without failure shows how many file operations it makes (the
  // data blocks, contiguous, may go out with one write); each of them fails
  // in turn.
  uint64_t operations = 0;
  for (uint64_t n = 0; n <= operations; ++n) {
    FIFile *f = FIOpenFile(&volume_, "w", 3);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> data = Pattern(3000, uint32_t(n + 1));
    ASSERT_EQ(FIWrite(f, data.data(), 3000, 0, 0), 3000);
    if (n == 0) {
      const uint64_t before = PLFileOperationCount();
      ASSERT_EQ(FICloseFile(f), 0);
      operations = PLFileOperationCount() - before;
      ASSERT_GE(operations, 2u) << "the data and the flush at least";
      continue;
    }
    PLFailFileOperation(n, PL_ERROR_DISK_FULL);
    EXPECT_LT(FICloseFile(f), 0) << "failure at file operation " << n;
    PLFailFileOperation(0, 0);
  }
  EXPECT_EQ(volume_.files.count, 0);
}

} // namespace

namespace {

// A rollback returns the container to its last commit and the volume goes
// on from there; it is refused where it could not be sound.
TEST_F(FIPackage, RollbackReturnsToTheLastCommit) {
  Open();
  MakeFile("kept", Pattern(3000, 1));
  ASSERT_EQ(FICommitVolume(&volume_, 9), 0);
  // After the commit: "kept" overwritten and grown, "new" made, all closed.
  FIFile *f = FIOpenFile(&volume_, "kept", 3);
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> other = Pattern(5000, 2);
  ASSERT_EQ(FIWrite(f, other.data(), 5000, 0, 0), 5000);
  EXPECT_EQ(FIRollbackVolume(&volume_), NV3_ERR_GEN_BUSY) << "a file is open";
  ASSERT_EQ(FICloseFile(f), 0);
  MakeFile("new", Pattern(100, 3));
  ASSERT_EQ(FIFlushVolume(&volume_), 0);
  ASSERT_EQ(FIRollbackVolume(&volume_), 0);
  EXPECT_EQ(ReadAll("kept"), Pattern(3000, 1));
  EXPECT_EQ(FIGetFileInfo(&volume_, "new", nullptr, nullptr), NV3_ERR_OS_FILE_NOT_FOUND);
  uint32_t stamp = 0;
  EXPECT_EQ(FIGetCommitStamp(&volume_, &stamp), 0);
  EXPECT_EQ(stamp, 9u);
  // The volume is still safe: more work, a commit, a reopen.
  MakeFile("after", Pattern(2000, 4));
  ASSERT_EQ(FICommitVolume(&volume_, 10), 0);
  Reopen();
  EXPECT_EQ(ReadAll("after"), Pattern(2000, 4));
  EXPECT_EQ(ReadAll("kept"), Pattern(3000, 1));
  Reopen(0);
  EXPECT_EQ(FIRollbackVolume(&volume_), NV3_ERR_GEN_NOT_SET_UP) << "no journal outside safe mode";
}

TEST_F(FIPackage, SafeModeSwitches) {
  Open();
  EXPECT_EQ(FIGetSafeMode(&volume_, 0), int32_t(FI_SAFE_MODE_BIT)) << "safe, write mode 0";
  EXPECT_EQ(FIGetSafeMode(&volume_, 0), 0) << "reading switched it off";
  EXPECT_EQ(FISetSafeMode(&volume_, FI_SAFE_MODE_BIT), 0);
  EXPECT_EQ(FIGetSafeMode(&volume_, 0), int32_t(FI_SAFE_MODE_BIT));
  EXPECT_EQ(FISetSafeMode(&volume_, FI_SAFE_MODE_BIT), 0);
  Reopen(0);
  EXPECT_EQ(FIGetSafeMode(&volume_, 0), 3) << "write mode 3 without safe mode";
  EXPECT_EQ(FISetSafeMode(&volume_, FI_SAFE_MODE_BIT | 3), NV3_ERR_GEN_NOT_SET_UP) << "nothing would protect it";
  EXPECT_EQ(FIGetSafeMode(&volume_, 1), 3);
  EXPECT_EQ(FIGetSafeMode(&volume_, 0), 0) << "left: write mode 0";
}

// Write mode 3 (the default outside safe mode) puts each write's blocks into
// the container before the write returns; write mode 1 leaves them cached.
TEST_F(FIPackage, ImmediateWriteModeReachesTheContainerAtEachWrite) {
  const struct {
    uint32_t mode;
    bool onDisk;
  } cases[] = {{0, true}, {FI_OPEN_WRITE_MODE_1, false}};
  for (const auto &c : cases) {
    Open(c.mode);
    const std::string name = "w" + std::to_string(c.mode);
    ASSERT_EQ(FICreateFile(&volume_, name.c_str(), 1, 0), 0);
    FIFile *f = FIOpenFile(&volume_, name.c_str(), 3);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> data = Pattern(3000, c.onDisk ? 5 : 6);
    ASSERT_EQ(FIWrite(f, data.data(), 3000, 0, 0), 3000);
    const std::string disk = Get("box.fi");
    const std::string last(data.begin() + 2008, data.end()); // the third block's bytes
    EXPECT_EQ(disk.find(last) != std::string::npos, c.onDisk) << "mode " << c.mode;
    // The file's entry (the header's user data from byte 20) with its size.
    uint32_t header = 0;
    ASSERT_EQ(FIGetFileInfo(&volume_, name.c_str(), nullptr, &header), 0);
    FIDirEntry entry{};
    ASSERT_EQ(FIDecodeDirEntry(reinterpret_cast<const uint8_t *>(Block(header).data()) + 20, &entry), 0);
    EXPECT_EQ(entry.size == 3000, c.onDisk) << "mode " << c.mode;
    ASSERT_EQ(FICloseFile(f), 0);
    ASSERT_EQ(FICloseVolume(&volume_), 0);
  }
}

// A flush puts the file's bytes and its entry into the container file and
// leaves nothing of them unflushed, in every write mode: safe mode and write
// mode 1 keep the writes in the cache until then.
TEST_F(FIPackage, FlushFilePutsItsBytesOnDisk) {
  struct Durability {
    Durability() { PLFileSimulateDurability(1); }
    ~Durability() { PLFileSimulateDurability(0); }
  } durability;
  for (const uint32_t mode : {uint32_t(FI_OPEN_SAFE), uint32_t(FI_OPEN_WRITE_MODE_1), 0u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Open(mode);
    const std::string name = "f" + std::to_string(mode);
    ASSERT_EQ(FICreateFile(&volume_, name.c_str(), 1, 0), 0);
    FIFile *f = FIOpenFile(&volume_, name.c_str(), 3);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> data = Pattern(3000, mode + 1);
    ASSERT_EQ(FIWrite(f, data.data(), 3000, 0, 0), 3000);
    ASSERT_EQ(FIFlushFile(f), 0);
    EXPECT_EQ(PLFileUnflushedCount(), 0u);
    const std::string disk = Box();
    for (int k = 0; k < 3; ++k) {
      const size_t from = size_t(k) * FI_DATA_PER_BLOCK;
      const size_t n = std::min<size_t>(FI_DATA_PER_BLOCK, data.size() - from);
      EXPECT_NE(disk.find(std::string(data.begin() + long(from), data.begin() + long(from + n))), std::string::npos)
          << "data block " << k;
    }
    uint32_t header = 0;
    ASSERT_EQ(FIGetFileInfo(&volume_, name.c_str(), nullptr, &header), 0);
    FIDirEntry entry{};
    ASSERT_EQ(FIDecodeDirEntry(reinterpret_cast<const uint8_t *>(disk.data()) + header + 20, &entry), 0);
    EXPECT_EQ(entry.size, 3000u);
    EXPECT_EQ(entry.list.blockCount, 3u);
    ASSERT_EQ(FICloseFile(f), 0);
    Close();
  }
}

// A read and a write open with the same checks: each row is refused by
// both alike, nothing moved, the position kept, the error noted as the
// last one.
TEST_F(FIPackage, ReadsAndWritesRefuseTheSameCalls) {
  Open();
  MakeFile("f", Pattern(100, 3));
  FIFile *f = FIOpenFile(&volume_, "f", 3);
  ASSERT_NE(f, nullptr);
  FIFile closed{};
  char buffer[8] = {};
  const struct {
    const char *what;
    FIFile *file;
    char *buffer;
    int32_t count, mode, offset;
    ErrorCode result;
  } rows[] = {
      {"no file", nullptr, buffer, 1, 0, 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a file not open", &closed, buffer, 1, 0, 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"no buffer", f, nullptr, 1, 0, 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a negative count", f, buffer, -1, 0, 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"an unknown mode", f, buffer, 1, 3, 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a place before the start", f, buffer, 1, 1, -11, NV3_ERR_GEN_BAD_INDEX},
      {"a place past 2 GiB", f, buffer, 1, 2, 0x7FFFFFFF, NV3_ERR_GEN_BAD_SIZE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(FISetPosition(f, 0, 10), 0);
    EXPECT_EQ(FIRead(row.file, row.buffer, row.count, row.mode, row.offset), row.result);
    EXPECT_EQ(FIGetFileError(nullptr), row.result);
    EXPECT_EQ(FIWrite(row.file, row.buffer, row.count, row.mode, row.offset), row.result);
    EXPECT_EQ(FIGetFileError(nullptr), row.result);
    EXPECT_EQ(FIGetPosition(f), 10);
    EXPECT_EQ(FIGetSize(f), 100);
  }
  ASSERT_EQ(FICloseFile(f), 0);
  EXPECT_EQ(ReadAll("f"), Pattern(100, 3));
}

TEST_F(FIPackage, FilesWithoutDataOpenWithoutADataPart) {
  Open();
  ASSERT_EQ(FICreateFileNoData(&volume_, "bare", 0x42415245), 0);
  EXPECT_EQ(FIOpenFile(&volume_, "bare", 3), nullptr);
  EXPECT_EQ(FIGetError(&volume_), NV3_ERR_GEN_NULL_HANDLE);
  FIFile room{};
  EXPECT_EQ(FIOpenFileInPlace(&room, &volume_, "bare", 3), NV3_ERR_GEN_NULL_HANDLE);
  // Without data part: the header and its indexes, no bytes.
  FIFile *f = FIOpenFileNoData(&volume_, "bare", 3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FIGetFileError(f), 0);
  ASSERT_EQ(FICreateFileIndex(f, 1, 0, 4, 0, 0), 0);
  uint8_t byte = 0;
  EXPECT_EQ(FIWrite(f, &byte, 1, 0, 0), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(FIRead(f, &byte, 1, 0, 0), NV3_ERR_OS_END_OF_FILE);
  ASSERT_EQ(FICloseFile(f), 0);
  // A file with data opens without its data part too.
  MakeFile("full", Pattern(50, 6));
  ASSERT_EQ(FIOpenFileNoDataInPlace(&room, &volume_, "full", 3), 0);
  EXPECT_EQ(FIGetSize(&room), 50);
  EXPECT_EQ(FIRead(&room, &byte, 1, 0, 0), NV3_ERR_OS_END_OF_FILE);
  ASSERT_EQ(FICloseFile(&room), 0);
  // A failed open still gives a record, which tells why and is freed by
  // the close.
  f = FIOpenFileNoData(&volume_, "absent", 3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FIGetFileError(f), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(FICloseFile(f), 0);
  EXPECT_EQ(volume_.files.count, 0);
}

TEST_F(FIPackage, IndexDescriptorsAndDeletesByName) {
  Open();
  ASSERT_EQ(FICreateFileNoData(&volume_, "idx", 0), 0);
  FIFile *f = FIOpenFileNoData(&volume_, "idx", 3);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FICreateFileIndex(f, 3, 0, 4, 0, 0), 0);
  FIIndexContext c{};
  ASSERT_EQ(FIOpenFileIndex(f, &c, 3, 0), 0);
  // Enough keys for a tree of several nodes, so that the delete frees more
  // than the root.
  for (int i = 0; i < 600; ++i) {
    uint8_t entry[FI_ENTRY_MAX] = {};
    const std::string key = "key number " + std::to_string(1000 + i);
    ASSERT_GT(FIMakeKey(&c, entry, key.c_str(), uint32_t(i)), 0);
    ASSERT_EQ(FIIndexInsert(&c, entry), 0);
  }
  EXPECT_EQ(FIDeleteFileIndex(&volume_, "idx", 3), NV3_ERR_GEN_BUSY) << "the file is open";
  ASSERT_EQ(FICloseFile(f), 0);
  FIIndexDescriptor d{};
  ASSERT_EQ(FIGetFileIndexDescriptor(&volume_, "idx", 3, &d), 0);
  EXPECT_EQ(d.entries, 600u);
  EXPECT_EQ(d.keyType, 4);
  EXPECT_NE(d.root, 0u);
  ASSERT_EQ(FIGetFileIndexDescriptor(&volume_, "idx", 0, &d), 0);
  EXPECT_EQ(d.root, 0u) << "undefined";
  EXPECT_EQ(FIGetFileIndexDescriptor(&volume_, "idx", 24, &d), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(FIGetFileIndexDescriptor(&volume_, "nope", 3, &d), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(FIDeleteFileIndex(&volume_, "nope", 3), NV3_ERR_OS_FILE_NOT_FOUND);
  ASSERT_EQ(FIDeleteFileIndex(&volume_, "idx", 3), 0);
  ASSERT_EQ(FIGetFileIndexDescriptor(&volume_, "idx", 3, &d), 0);
  EXPECT_EQ(d.root, 0u);
  // Every block of the index went back to the free chain: a new index of
  // the same size takes no room past the old end of the volume's data.
  const uint32_t end = volume_.engine.volume.header.fields.endOfData;
  f = FIOpenFileNoData(&volume_, "idx", 3);
  ASSERT_EQ(FICreateFileIndex(f, 3, 0, 4, 0, 0), 0);
  FIIndexContext again{};
  ASSERT_EQ(FIOpenFileIndex(f, &again, 3, 0), 0);
  for (int i = 0; i < 600; ++i) {
    uint8_t entry[FI_ENTRY_MAX] = {};
    const std::string key = "key number " + std::to_string(1000 + i);
    ASSERT_GT(FIMakeKey(&again, entry, key.c_str(), uint32_t(i)), 0);
    ASSERT_EQ(FIIndexInsert(&again, entry), 0);
  }
  ASSERT_EQ(FICloseFile(f), 0);
  EXPECT_EQ(volume_.engine.volume.header.fields.endOfData, end);
  int32_t counted = 0;
  EXPECT_EQ(FIProgressStub(nullptr, 1, 0, 0, 0, nullptr, &counted), 0);
  EXPECT_EQ(FIProgressStub(nullptr, 0, 0, 0, 0, nullptr, &counted), 0);
  EXPECT_EQ(counted, 1);
}

} // namespace

namespace {

// A volume last closed outside safe mode holds more than the commit its
// header records (the directory made at its creation, that session's
// files). A crash at any write of its first open in safe mode must leave it
// whole: the next open finds the files, never a container cut back to the
// old record.
TEST_F(FIPackage, ACrashInTheFirstSafeOpenAfterAnUnsafeSessionLosesNothing) {
  Open(0);
  MakeFile("kept", Pattern(5000, 6));
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  const std::string box = Get("box.fi");
  const std::string journal = "\xFE"
                              "box.fi";
  const uint64_t before = PLFileMutationCount();
  Open();
  const uint64_t calls = PLFileMutationCount() - before;
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  ASSERT_GT(calls, 0u);
  for (uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("crash after call " + std::to_string(k) + " of the open");
    Put("box.fi", box);
    std::remove(Host(journal).c_str());
    EXPECT_EQ(RunCrashChild(
                  [this] {
                    FIVolume v{};
                    FIOpenVolume(&v, &spec_, 0x100);
                    return 0;
                  },
                  k, PL_CRASH_EXIT_AFTER, 0),
              PL_CRASH_STATUS);
    Open();
    EXPECT_EQ(ReadAll("kept"), Pattern(5000, 6));
    ASSERT_EQ(FICloseVolume(&volume_), 0);
  }
}

} // namespace

namespace {

// A data block keeps the low half of its file's header offset where a
// journal record keeps its check word. A session in safe mode that wrote
// over committed data and ended without a commit is rolled back at the next
// open: the data as committed, every data block byte for byte as it was.
TEST_F(FIPackage, RollbackBringsDataBlocksBackByteForByte) {
  Open();
  MakeFile("data", Pattern(5000, 7));
  ASSERT_EQ(FICommitVolume(&volume_, 1), 0);
  FIDirEntry entry{};
  uint32_t header = 0;
  ASSERT_EQ(FIGetFileInfo(&volume_, "data", &entry, &header), 0);
  ASSERT_NE(header & 0xFFFF, 0u) << "the low half shows in the data blocks";
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  const std::string committed = Get("box.fi");
  // The session ends without a commit or a close.
  EXPECT_EQ(RunCrashChild(
                [this] {
                  FIVolume v{};
                  FIOpenVolume(&v, &spec_, 0x100);
                  FIFile *f = FIOpenFile(&v, "data", 3);
                  FIWrite(f, Pattern(5000, 8).data(), 5000, 0, 0);
                  FICloseFile(f);
                  FIFlushVolume(&v);
                  return 0;
                },
                0, PL_CRASH_NONE, 0),
            0);
  ASSERT_NE(Get("\xFE"
                "box.fi"),
            "")
      << "the session left records to roll back";
  Open();
  EXPECT_EQ(ReadAll("data"), Pattern(5000, 7));
  ASSERT_EQ(FICloseVolume(&volume_), 0);
  const std::string root = Block(entry.list.root);
  for (uint32_t k = 0; k < entry.list.blockCount; ++k) {
    const uint32_t at = BIOGetBE32(reinterpret_cast<const uint8_t *>(root.data()) + 36 + 4 * k);
    EXPECT_EQ(Block(at), committed.substr(at, FI_BLOCK_SIZE)) << "data block " << k;
  }
}

} // namespace

namespace {

// A commit takes an open file's changes: afterwards nothing is left to
// write, and a flush journals no block.
TEST_F(FIPackage, ACommitLeavesAnOpenFileClean) {
  Open();
  ASSERT_EQ(FICreateFile(&volume_, "open", 1, 0), 0);
  FIFile *f = FIOpenFile(&volume_, "open", 3);
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> data = Pattern(2500, 9);
  ASSERT_EQ(FIWrite(f, data.data(), 2500, 0, 0), 2500);
  EXPECT_EQ(FIHasChanges(&volume_), 1);
  ASSERT_EQ(FICommitVolume(&volume_, 3), 0);
  EXPECT_EQ(FIHasChanges(&volume_), 0);
  ASSERT_EQ(FIFlushVolume(&volume_), 0);
  EXPECT_EQ(Get("\xFE"
                "box.fi")
                .size(),
            size_t(FI_JOURNAL_HEADER_SIZE))
      << "no record for a block the commit already holds";
  ASSERT_EQ(FICloseFile(f), 0);
  EXPECT_EQ(ReadAll("open"), data);
}

} // namespace
