// Chunk files inside a container volume: the same chunk work done in a
// native folder and in a File Index container must leave the same layout and
// give back the same data once the container is committed and reopened; a
// Small DB store saved through such a chunk file must load back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "toolkit/foundation/growbuffer.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/chunk_file.h"
#include "toolkit/storage/file_index.h"
#include "toolkit/storage/small_db.h"
#include "toolkit/storage/virtual_file.h"

namespace {

constexpr uint32_t kTest = 0x54455354; // 'TEST'
constexpr uint32_t kData = 0x44415441; // 'DATA'
constexpr int32_t kChunks = 100;       // past the 64 entries of a new map

std::string Fill(uint32_t id, uint32_t length) {
  std::string s(length, '\0');
  for (uint32_t i = 0; i < length; ++i)
    s[i] = char(id * 7 + i);
  return s;
}

class CFContainerTest : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    FIInit();
  }
  void TearDown() override {
    FITerm();
    TempDrive::TearDown();
  }
  static FAFileSpec Spec(const char *path) {
    FAFileSpec spec;
    FAMakeSpec(&spec, path, 1);
    return spec;
  }
};

// Sizes chosen around the 16-byte header and block edges, and large enough
// that appends move the map more than once.
constexpr uint32_t kSizes[] = {0, 1, 15, 16, 17, 255, 1000, 4096};

uint32_t TypeOf(int32_t i) { return i % 3 == 0 ? kData : kTest; }
uint32_t IdOf(int32_t i) { return uint32_t(1000 + i * 13); }
uint32_t SizeOf(int32_t i) { return kSizes[size_t(i) % (sizeof kSizes / sizeof kSizes[0])]; }

// Writes the chunks and closes the file. Each step's result as text so the
// two volumes can be compared line by line.
void WriteChunks(const VFVolume *volume, const FAFileSpec *spec, std::vector<std::string> *out) {
  out->push_back("create " + std::to_string(CFCreateInVolume(volume, spec, 0, 0, 0)));
  CFChunkFile file = {};
  const ErrorCode opened = CFOpenInVolume(&file, volume, spec, 3);
  out->push_back("open " + std::to_string(opened));
  ASSERT_EQ(opened, 0);
  const int32_t firstCapacity = BUFGetCapacity(&file.map);
  for (int32_t i = 0; i < kChunks; ++i) {
    const std::string data = Fill(IdOf(i), SizeOf(i));
    const ErrorCode e = CFWriteChunk(&file, TypeOf(i), IdOf(i), 0, data.data(), uint32_t(data.size()));
    out->push_back("write " + std::to_string(i) + " " + std::to_string(e));
  }
  EXPECT_GT(BUFGetCapacity(&file.map), firstCapacity) << "the map never outgrew its slot";
  out->push_back("map " + std::to_string(file.mapPosition) + " count " + std::to_string(file.mapCount));
  out->push_back("close " + std::to_string(CFClose(&file)));
}

// Reopens the file and looks every chunk up by type and id.
void ReadChunks(const VFVolume *volume, const FAFileSpec *spec, std::vector<std::string> *out) {
  CFChunkFile file = {};
  const ErrorCode opened = CFOpenInVolume(&file, volume, spec, 3);
  out->push_back("reopen " + std::to_string(opened));
  ASSERT_EQ(opened, 0);
  out->push_back("map " + std::to_string(file.mapPosition) + " count " + std::to_string(file.mapCount));
  // A new file's map follows its 16-byte first header; the grown one was
  // written elsewhere and must be the one found again.
  EXPECT_NE(file.mapPosition, 16u);
  EXPECT_GT(file.mapSlotSize, 1024);
  EXPECT_EQ(file.mapCount, kChunks);
  for (int32_t i = 0; i < kChunks; ++i) {
    MemHandle h = nullptr;
    int32_t size = -1;
    const ErrorCode e = CFGetChunk(&file, TypeOf(i), IdOf(i), &h, &size);
    std::string got;
    if (e == 0 && h != nullptr) {
      if (size > 0) got.assign(static_cast<const char *>(MMLockHandle(h)), size_t(size));
      MMDisposeHandle(h);
    }
    EXPECT_EQ(e, 0) << "chunk " << i;
    EXPECT_EQ(got, Fill(IdOf(i), SizeOf(i))) << "chunk " << i;
    CFMapEntry entry = {TypeOf(i), IdOf(i), 0, 0};
    const ErrorCode found = CFMapFind(&file, &entry, -1);
    out->push_back("chunk " + std::to_string(i) + " " + std::to_string(e) + " size " + std::to_string(size) + " at " +
                   std::to_string(entry.position) + " found " + std::to_string(found > 0));
  }
  MemHandle none = nullptr;
  out->push_back("missing " + std::to_string(CFGetChunk(&file, kTest, 1, &none, nullptr)));
  out->push_back("close " + std::to_string(CFClose(&file)));
}

TEST_F(CFContainerTest, ChunksSurviveACommittedContainerAsInAFolder) {
  const FAFileSpec spec = Spec("C:\\x\\chunks.cf");

  std::vector<std::string> inFolder;
  const FAFileSpec folder = Spec("C:\\x");
  ASSERT_EQ(VFCreateVolume(&folder, 0, 0, 0), 0);
  VFVolume native;
  ASSERT_EQ(VFOpenVolume(&native, &folder, 3), 0);
  WriteChunks(&native, &spec, &inFolder);
  ReadChunks(&native, &spec, &inFolder);
  // Gone from the folder, so the container run cannot read it by mistake.
  ASSERT_EQ(VFDeleteFile(&native, &spec), 0);
  ASSERT_EQ(VFCloseVolume(&native), 0);

  std::vector<std::string> inContainer;
  const FAFileSpec box = Spec("C:\\box.cf");
  ASSERT_EQ(VFCreateVolume(&box, VF_VOLUME_CONTAINER, 0, 0), 0);
  VFVolume container;
  ASSERT_EQ(VFOpenVolume(&container, &box, 0x100), 1);
  WriteChunks(&container, &spec, &inContainer);
  ASSERT_EQ(VFCommitVolume(&container, 1), 0);
  ASSERT_EQ(VFCloseVolume(&container), 0);
  ASSERT_EQ(VFOpenVolume(&container, &box, 0x100), 1);
  ReadChunks(&container, &spec, &inContainer);
  ASSERT_EQ(VFCloseVolume(&container), 0);
  ASSERT_EQ(VFOpenVolume(&native, &folder, 3), 0);
  EXPECT_EQ(VFOpenFile(&native, &spec, 1), nullptr) << "the container wrote into the folder";
  ASSERT_EQ(VFCloseVolume(&native), 0);

  ASSERT_EQ(inFolder.size(), inContainer.size());
  for (size_t i = 0; i < inFolder.size(); ++i)
    EXPECT_EQ(inFolder[i], inContainer[i]) << "step " << i;
}

// A whole block's bytes, or "" when it is not there.
std::string BlockBytes(SDBDatabase *db, uint32_t type, uint32_t id) {
  const int32_t index = SDBFindBlock(db, type, id);
  if (index <= 0) return "";
  const int32_t size = SDBGetBlockCopy(db, index, nullptr, 0);
  if (size < 0) return "";
  std::string s(size_t(size), '\0');
  SDBGetBlockCopy(db, index, s.data(), size);
  return s;
}

// A store saved into a chunk file that lives in a committed container comes
// back block for block, in both save modes.
TEST_F(CFContainerTest, SmallDBStoreSavedIntoAContainerLoadsBackEqual) {
  constexpr uint32_t kItem = 0x4954454D; // 'ITEM'
  const struct {
    uint32_t options;
    const char *file;
    bool foldersWhole; // used-only saves shrink folders and lists to their used bytes
  } rows[] = {{0, "C:\\x\\full.db", true}, {SDB_SAVE_USED_ONLY, "C:\\x\\used.db", false}};
  const FAFileSpec box = Spec("C:\\box.cf");
  ASSERT_EQ(VFCreateVolume(&box, VF_VOLUME_CONTAINER, 0, 0), 0);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.file);
    const FAFileSpec spec = Spec(row.file);
    SDBDatabase db;
    ASSERT_EQ(SDBInit(&db, 0, 0), 0);
    const int32_t folder = SDBCreateFolder(&db, 2, 0, "folder", 0);
    ASSERT_GT(folder, 0);
    const std::string big(3000, 'q');
    ASSERT_GT(SDBCreateItem(&db, kItem, 7, folder, "big", big.data(), int32_t(big.size())), 0);
    ASSERT_GT(SDBCreateItem(&db, kItem, 8, 0, "small", "xyz", 3), 0);
    const int32_t list = SDBCreateList(&db, 5, 0, "list", 0, 253, 253, 0, 0);
    ASSERT_GT(list, 0);
    ASSERT_EQ(SDBListAdd(&db, list, "key", 3, "value", 5), 0);

    VFVolume container;
    ASSERT_EQ(VFOpenVolume(&container, &box, 0x100), 1);
    ASSERT_EQ(CFCreateInVolume(&container, &spec, 0, 0, CF_CREATE_REPLACE), 0);
    CFChunkFile file = {};
    ASSERT_EQ(CFOpenInVolume(&file, &container, &spec, 0), 0);
    EXPECT_EQ(SDBWriteToChunkFile(&db, &file, row.options), 0);
    ASSERT_EQ(CFClose(&file), 0);
    ASSERT_EQ(VFCommitVolume(&container, 1), 0);
    ASSERT_EQ(VFCloseVolume(&container), 0);

    SDBDatabase loaded;
    ASSERT_EQ(SDBInit(&loaded, 0, 0), 0);
    ASSERT_EQ(VFOpenVolume(&container, &box, 0x100), 1);
    ASSERT_EQ(CFOpenInVolume(&file, &container, &spec, 0), 0);
    EXPECT_EQ(SDBReadFromChunkFile(&loaded, &file, 0, 0), 0);
    ASSERT_EQ(CFClose(&file), 0);
    ASSERT_EQ(VFCloseVolume(&container), 0);

    const struct {
      uint32_t type;
      uint32_t id;
    } blocks[] = {{SDB_TYPE_FOLDER, 2}, {kItem, 7}, {kItem, 8}};
    for (const auto &b : blocks) {
      if (b.type == SDB_TYPE_FOLDER && !row.foldersWhole) continue;
      const std::string want = BlockBytes(&db, b.type, b.id);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(BlockBytes(&loaded, b.type, b.id), want) << std::hex << b.type << " " << b.id;
    }
    const int32_t back = SDBFindBlock(&loaded, SDB_TYPE_LIST, 5);
    ASSERT_GT(back, 0);
    int32_t length = 0;
    EXPECT_EQ(SDBListFind(&loaded, back, "key", 3, &length), 1);
    EXPECT_EQ(length, 5);
    SDBFolderEntry entry = {};
    EXPECT_GT(SDBFolderFindByName(&loaded, 0, "small", &entry), 0);
    EXPECT_EQ(entry.id, 8u);
    const int32_t inner = SDBFindBlock(&loaded, SDB_TYPE_FOLDER, 2);
    ASSERT_GT(inner, 0);
    EXPECT_GT(SDBFolderFindByName(&loaded, inner, "big", &entry), 0);
    EXPECT_EQ(entry.id, 7u);
    SDBDispose(&loaded);
    SDBDispose(&db);
  }
}

} // namespace
