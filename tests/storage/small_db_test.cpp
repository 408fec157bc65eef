// The Small DB: blocks, folders, lists, paths, and saving into chunk files
// and loading back in both byte orders, with hostile chunks refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/storage/chunk_file_fixture.h"
#include "tests/support/crash_child.h"
#include "toolkit/storage/small_db.h"

namespace {

constexpr uint32_t kItem = 0x4954454D; // 'ITEM'

// Fixture holding two stores: db_ for building and loaded_ for reading saves back. Both are made
// fresh before each test and disposed after. Tests that load more than once dispose and init
// loaded_ again first, because a load into a store that already holds the blocks is refused with
// NV3_ERR_GEN_ALREADY_MADE.
class SDBTest : public ChunkFileTest {
protected:
  void SetUp() override {
    ChunkFileTest::SetUp();
    ASSERT_EQ(SDBInit(&db_, 0, 0), 0);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
  }
  void TearDown() override {
    SDBDispose(&db_);
    SDBDispose(&loaded_);
    ChunkFileTest::TearDown();
  }
  // Asks for the size with a null buffer, then copies that many bytes. A negative size fails the
  // expectation and gives an empty string instead of a huge allocation.
  std::string BlockBytes(SDBDatabase *db, int32_t index) {
    const int32_t size = SDBGetBlockCopy(db, index, nullptr, 0);
    EXPECT_GE(size, 0);
    std::string s(size_t(size < 0 ? 0 : size), '\0');
    SDBGetBlockCopy(db, index, s.data(), size);
    return s;
  }
  // The data of a chunk of the saved file.
  std::string ChunkData(uint32_t type, uint32_t id, uint32_t mode = 1) {
    CFChunkFile file;
    EXPECT_EQ(CFOpen(&file, &spec_, mode), 0);
    MemHandle h = nullptr;
    int32_t size = 0;
    std::string s;
    // A missing chunk leaves s empty, so callers compare against "" to show that a chunk was not
    // written.
    if (CFGetChunk(&file, type, id, &h, &size) == 0) {
      s.assign(static_cast<const char *>(MMLockHandle(h)), size_t(size));
      MMDisposeHandle(h);
    }
    CFClose(&file);
    return s;
  }

  SDBDatabase db_ = {};
  SDBDatabase loaded_ = {};
};

// A headed block's standard header in our order (or reversed).
std::string Header(bool big, uint32_t flags, const std::string &name, uint32_t type, uint32_t id, uint32_t parent,
                   uint32_t allocated, uint32_t used) {
  // Writes one 32-bit word in the chosen order. The header is 60 bytes: flags, a 32-byte
  // NUL-padded name, then type, id, parent id, allocated size, used size and a zero word. That
  // puts the used word at offset 52, which tests read and patch directly.
  auto w = [big](uint32_t v) {
    std::string s(4, '\0');
    if (big)
      BIOPutBE32(s.data(), v);
    else
      BIOPutLE32(s.data(), v);
    return s;
  };
  std::string n = name;
  // Pads or cuts the name to exactly 32 bytes so that every later word lands at a fixed offset.
  n.resize(32, '\0');
  return w(flags) + n + w(type) + w(id) + w(parent) + w(allocated) + w(used) + w(0);
}

// The root sits at index 0 with id 1 and parent 0 and is allocated 1084 bytes. Its used size, 62,
// is the 60-byte header plus a 2-byte entry count of zero.
TEST_F(SDBTest, ANewStoreHasItsRootAndTheBlocksRules) {
  EXPECT_EQ(db_.magic, SDB_MAGIC);
  EXPECT_EQ(db_.count, 1);
  const SDBBlock &root = db_.table[0];
  EXPECT_EQ(root.type, SDB_TYPE_FOLDER);
  EXPECT_EQ(root.id, 1u);
  EXPECT_EQ(root.parentId, 0u);
  EXPECT_EQ(root.size, 1084u);
  EXPECT_EQ(BlockBytes(&db_, 0).substr(0, 62),
            Header(false, 6, "", SDB_TYPE_FOLDER, 1, 0, 1084, 62) + std::string(2, '\0'));

  // Flags 4 are tried at 61 and 62 bytes and flags 2 at 59 and 60, so the smallest accepted size
  // is pinned to the byte. The too-small rows make no block, so the four accepted rows take
  // indices 1 to 4 in order.
  const struct {
    int32_t size;
    uint16_t flags;
    ErrorCode result;
  } rows[] = {{40, 6, NV3_ERR_GEN_BAD_SIZE},
              {61, 4, NV3_ERR_GEN_BAD_SIZE},
              {81, 8, NV3_ERR_GEN_BAD_SIZE},
              {59, 2, NV3_ERR_GEN_BAD_SIZE},
              {1, 16, 1},
              {62, 4, 2},
              {82, 10, 3},
              {60, 2, 4}};
  // Ids run from 100 to 107, one per row, so id 104 belongs to the size-1 row that succeeded. The
  // line after the loop reuses it to show that a duplicate type and id is refused.
  uint32_t id = 100;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(SDBNewBlock(&db_, kItem, id++, 0, nullptr, row.size, row.flags), row.result);
  }
  EXPECT_EQ(SDBNewBlock(&db_, kItem, 104, 0, nullptr, 10, 16), NV3_ERR_GEN_ALREADY_MADE);
  // Parent 99 names no block, so the creation fails instead of falling back to the root.
  EXPECT_EQ(SDBNewBlock(&db_, kItem, 200, 99, nullptr, 10, 16), SDB_ERR_NO_BLOCK);
  // A named item keeps its bytes: the standard header goes into headed blocks only.
  const ErrorCode item = SDBNewBlock(&db_, kItem, 300, 0, "named", 100, SDB_ITEM);
  ASSERT_GT(item, 0);
  EXPECT_EQ(BlockBytes(&db_, item), std::string(100, '\0'));
  // Parent 0 here means the root, whose id 1 lands in the header's parent word. Size 0 gives the
  // same 1084-byte allocation as the root, while used counts only the 60-byte header.
  const ErrorCode headed = SDBNewHeadedBlock(&db_, kItem, 301, 0, "named", 0);
  EXPECT_EQ(BlockBytes(&db_, headed).substr(0, 60), Header(false, 2, "named", kItem, 301, 1, 1084, 60));

  // Freed slots are reused; the count drops over free slots at the end.
  ASSERT_EQ(SDBRemoveBlock(&db_, 2), 0);
  EXPECT_EQ(SDBNewBlock(&db_, kItem, 400, 0, nullptr, 5, 16), 2);
  const int32_t last = db_.count - 1;
  ASSERT_EQ(SDBRemoveBlock(&db_, last), 0);
  EXPECT_EQ(db_.count, last);
}

// Folder id 2 under the root adds a 14-byte entry: a flags byte, a byte counting the name with its
// NUL (3 for "ab"), the type and id words, and the name padded to even length. That lifts the
// root's used word from 62 to 76.
TEST_F(SDBTest, FolderEntriesNamesAndPaths) {
  ASSERT_EQ(SDBCreateFolder(&db_, 2, 0, "ab", 0), 1);
  const std::string root = BlockBytes(&db_, 0);
  EXPECT_EQ(root.substr(52, 4), LE(62 + 14));
  EXPECT_EQ(root.substr(60, 16),
            std::string("\x01\x00", 2) + "\x05\x03" + LE(SDB_TYPE_FOLDER) + LE(2) + std::string("ab\0\0", 4));

  // The header's name field holds 32 bytes, so 31 characters plus the NUL fit and 32 are refused.
  // The refusal leaves no block with id 3 behind.
  const std::string name31(31, 'n'), name32(32, 'n');
  EXPECT_EQ(SDBCreateFolder(&db_, 3, 1, name32.c_str(), 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(SDBFindBlock(&db_, SDB_TYPE_FOLDER, 3), NV3_ERR_GEN_NO_FIELD);
  ASSERT_GT(SDBCreateFolder(&db_, 3, 1, name31.c_str(), 0), 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 9, 2, "leaf", "data", 4), 0);

  // A path resolves to the index of the folder that holds its last part, and record.id gets that
  // part's id: "/ab" gives root index 0 and id 2, and the leaf gives folder index 2 and id 9. A
  // trailing slash is accepted after a folder but not after an item. An empty part, a bare "/" or
  // a path without its leading slash is refused.
  const struct {
    std::string path;
    ErrorCode result; // the folder index, or the error
    uint32_t id;
  } rows[] = {
      {"/ab", 0, 2},
      {"/ab/", 0, 2},
      {"/ab/" + name31, 1, 3},
      {"/ab/" + name32, NV3_ERR_GEN_BAD_ARGUMENT, 0},
      {"/ab/" + name31 + "/leaf", 2, 9},
      {"/ab/" + name31 + "/leaf/more", SDB_ERR_NOT_A_FOLDER_PATH, 0},
      {"/ab/" + name31 + "/leaf/", SDB_ERR_NOT_A_FOLDER_PATH, 0},
      {"/ab//x", NV3_ERR_GEN_BAD_ARGUMENT, 0},
      {"/missing", NV3_ERR_GEN_NO_FIELD, 0},
      {"/", NV3_ERR_GEN_BAD_ARGUMENT, 0},
      {"ab", NV3_ERR_GEN_BAD_ARGUMENT, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path);
    SDBPathRecord record = {};
    EXPECT_EQ(SDBResolvePath(&db_, row.path.c_str(), &record), row.result);
    // Only the rows that succeed carry an id to compare.
    if (row.result >= 0) {
      EXPECT_EQ(record.id, row.id);
    }
  }

  // Inserting before a position; iterating both ways.
  ASSERT_EQ(SDBFolderAddEntry(&db_, 0, 0, "first", kItem, 77, SDB_ITEM), 0);
  // Position 0 inserted "first" before "ab". Here -2 is refused, while -1 is the append position
  // used elsewhere.
  EXPECT_EQ(SDBFolderAddEntry(&db_, 0, -2, "x", kItem, 78, SDB_ITEM), NV3_ERR_GEN_BAD_ARGUMENT);
  // Index 3 is the "leaf" item, so adding an entry to it is refused as not a folder.
  EXPECT_EQ(SDBFolderAddEntry(&db_, 3, 0, "x", kItem, 78, SDB_ITEM), SDB_ERR_NOT_FOLDER);
  SDBFolderIterator it;
  // With 1 as the last argument, Prev walks from the last entry back to the first. The position
  // then rests at 0, and one more step reports BEFORE_START instead of wrapping.
  ASSERT_EQ(SDBFolderIterInit(&db_, &it, 0, 1), 0);
  std::vector<std::string> names;
  while (SDBFolderIterPrev(&db_, &it) == 0)
    names.push_back(it.entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ab", "first"}));
  EXPECT_EQ(it.position, 0);
  EXPECT_EQ(SDBFolderIterPrev(&db_, &it), NV3_ERR_GEN_BEFORE_START);
  SDBFolderEntry entry;
  // Find by id returns the entry's 1-based position, 2 for "ab" behind "first", and copies the
  // entry out.
  EXPECT_EQ(SDBFolderFindById(&db_, 0, SDB_TYPE_FOLDER, 2, &entry), 2);
  EXPECT_EQ(entry.flags, SDB_FOLDER | SDB_PAD); // the kind bit stays
  // A name that is not present gives BAD_ARGUMENT, not NO_FIELD. A null out pointer itself is
  // accepted, as the successful lookups in later tests show.
  EXPECT_EQ(SDBFolderFindByName(&db_, 0, "none", nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Made with 80 bytes, the folder has only 18 bytes for entries past its 62-byte base. A
// 21-character name needs a 32-byte entry (2 + 4 + 4 + 22), so the first insertion grows the block
// by 1024, to 1104.
TEST_F(SDBTest, FoldersGrowInStepsAndNotUnderAnotherLock) {
  const int32_t folder = SDBCreateFolder(&db_, 2, 0, "f", 80);
  ASSERT_GT(folder, 0);
  // Look-ups leave no lock behind, so the insertion may grow the folder.
  EXPECT_EQ(SDBFolderFindByName(&db_, folder, "x", nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(SDBFolderFindByName(&db_, folder, "y", nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  ASSERT_EQ(SDBFolderAddEntry(&db_, folder, -1, "abcdefghijklmnopqrstu", kItem, 1, SDB_ITEM), 0);
  EXPECT_EQ(db_.table[folder].size, 80u + 1024);
  // While the test holds the lock, each further 32-byte entry fits until the 1104 bytes run out.
  // Forty entries would need 1280 more bytes, so the loop must reach an insertion that needs
  // growth. That one is refused with SDB_ERR_LOCKED, and the size stays as it was.
  ASSERT_NE(SDBLockBlock(&db_, folder), nullptr);
  for (int i = 0; i < 40; ++i) {
    const ErrorCode e = SDBFolderAddEntry(&db_, folder, -1, "abcdefghijklmnopqrstu", kItem, 2 + i, SDB_ITEM);
    if (e != 0) {
      EXPECT_EQ(e, SDB_ERR_LOCKED);
      EXPECT_EQ(db_.table[folder].size, 80u + 1024);
      break;
    }
  }
  // One unlock brings the count back to zero, so the refused insertion left no lock of its own.
  EXPECT_EQ(SDBUnlockBlock(&db_, folder, 0), 0);
  EXPECT_EQ(SDBGetLockCount(&db_, folder), 0);
}

// Folders and lists made by SDBNewBlock, named or not, start at their base:
// they take entries and items as those of SDBCreateFolder and SDBCreateList
// do, and save and load back.
TEST_F(SDBTest, FoldersAndListsMadeAsBlocksTakeEntriesAndItems) {
  // used is the block's used word after one addition. A folder entry for "e" adds 12 bytes to the
  // 62-byte base. A list item adds a 4-byte offset word and 4 item bytes to the 82-byte base.
  const struct {
    uint32_t type;
    uint32_t id;
    const char *name;
    uint16_t flags;
    uint32_t used; // after one entry or item
  } rows[] = {
      {SDB_TYPE_FOLDER, 7, "x", SDB_HEADED | SDB_FOLDER, 62 + 12},
      {SDB_TYPE_FOLDER, 8, nullptr, SDB_FOLDER, 62 + 12},
      {SDB_TYPE_LIST, 9, "l", SDB_HEADED | SDB_LIST, 82 + 4 + 4},
      {SDB_TYPE_LIST, 10, nullptr, SDB_LIST, 82 + 4 + 4},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.id);
    // Size 0 with these flags still gives a block laid out as a folder or list, so the helpers
    // below can add to it without SDBCreateFolder or SDBCreateList.
    const int32_t index = SDBNewBlock(&db_, row.type, row.id, 0, row.name, 0, row.flags);
    ASSERT_GT(index, 0);
    if (row.type == SDB_TYPE_FOLDER) {
      ASSERT_GT(SDBCreateItem(&db_, kItem, 100 + row.id, index, "e", "v", 1), 0);
      EXPECT_EQ(SDBFolderFindByName(&db_, index, "e", nullptr), 1);
    } else {
      ASSERT_EQ(SDBListAdd(&db_, index, "k", 0, "v", 0), 0);
      EXPECT_EQ(SDBListFind(&db_, index, "k", 0, nullptr), 1);
    }
    EXPECT_EQ(BlockBytes(&db_, index).substr(52, 4), LE(row.used));
    // Entering each block in the root is what lets the load find it again.
    ASSERT_EQ(SDBFolderAddEntry(&db_, 0, -1, row.name, row.type, row.id, row.flags), 0);
  }
  // Each pass saves the full form or the used-only form. Each pass then loads into a freshly made
  // loaded_, because a second load into a store that already holds these blocks is refused.
  for (uint32_t options : {0u, uint32_t(SDB_SAVE_USED_ONLY)}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, options), 0);
    SDBDispose(&loaded_);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
    ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
    EXPECT_EQ(loaded_.live, db_.live);
    for (const auto &row : rows) {
      const int32_t index = SDBFindBlock(&loaded_, row.type, row.id);
      ASSERT_GT(index, 0);
      if (row.type == SDB_TYPE_FOLDER) {
        EXPECT_EQ(SDBFolderFindByName(&loaded_, index, "e", nullptr), 1);
      } else {
        EXPECT_EQ(SDBListFind(&loaded_, index, "k", 0, nullptr), 1);
      }
    }
  }
}

// A folder or list whose data was set by hand so that its used size does not
// fit its base, its entries or items, or its block refuses an insertion and
// is left as it was.
TEST_F(SDBTest, AnInsertionChecksTheUsedSizeFirst) {
  // Both blocks get 100 bytes. The list stores keys and values with code 253.
  const int32_t folder = SDBCreateFolder(&db_, 2, 0, "f", 100);
  const int32_t list = SDBCreateList(&db_, 3, 0, "l", 100, 253, 253, 0, 0);
  ASSERT_GT(folder, 0);
  ASSERT_GT(list, 0);
  const std::string f = BlockBytes(&db_, folder), l = BlockBytes(&db_, list);
  // Returns a copy of bytes with word written over it at offset at. f and l stay untouched for the
  // following rows.
  auto with = [](std::string bytes, int32_t at, const std::string &word) {
    return bytes.replace(size_t(at), word.size(), word);
  };
  // The offsets follow the layouts: 52 is the header's used word, 60 is a folder's 2-byte count or
  // a list's 4-byte count, and 74 is a list's item-area size. Each row breaks one relation between
  // sizes that an insertion has to check before it moves any bytes.
  const struct {
    const char *what;
    int32_t index;
    std::string bytes;
  } rows[] = {
      {"folder used beyond the block", folder, with(f, 52, LE(5000))},
      {"folder used below the base", folder, with(f, 52, LE(10))},
      {"folder count beyond its used size", folder, with(f, 60, std::string("\x03\x00", 2))},
      {"folder shorter than its base", folder, f.substr(0, 40)},
      {"list count beyond the block", list, with(l, 60, LE(0x40000000))},
      {"list used beyond its items", list, with(l, 52, LE(500))},
      {"list item area beyond the block", list, with(with(l, 74, LE(5000)), 52, LE(82 + 5000))},
      {"list shorter than its base", list, l.substr(0, 70)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // The block takes the given bytes and their length, so the shortened rows really leave blocks
    // smaller than their base.
    ASSERT_EQ(SDBSetBlockData(&db_, row.index, row.bytes.data(), int32_t(row.bytes.size())), row.index);
    const ErrorCode e = row.index == folder ? SDBFolderAddEntry(&db_, folder, 0, "e", kItem, 9, SDB_ITEM)
                                            : SDBListAdd(&db_, list, "k", 1, "v", 1);
    EXPECT_EQ(e, NV3_ERR_GEN_BAD_ARGUMENT);
    // Unchanged bytes and no lock left show that the refusal came before any move or growth.
    EXPECT_EQ(BlockBytes(&db_, row.index), row.bytes);
    EXPECT_EQ(SDBGetLockCount(&db_, row.index), 0);
  }
}

// With recurse a subtree write takes every block below the folder, then the
// folder; a folder entry naming a folder above it is refused past the depth
// a load follows instead of being followed without end.
TEST_F(SDBTest, ASubtreeWriteStopsAtAFolderThatHoldsOneAboveIt) {
  // Folder a (index 1, id 2) sits under the root and b (id 3) under a. Item 7 is under b, and item
  // 8 is under the root, outside the subtree.
  const int32_t a = SDBCreateFolder(&db_, 2, 0, "a", 0);
  const int32_t b = SDBCreateFolder(&db_, 3, a, "b", 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 7, b, "c", "deep", 4), 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 8, 0, "outside", "x", 1), 0);
  // Each call replaces the file with a fresh one, so chunks from an earlier write cannot satisfy
  // the checks. Index 1 is folder a.
  auto write = [this](int32_t recurse) {
    Put(name_, NewFile(false, 64));
    CFChunkFile file;
    EXPECT_EQ(CFOpen(&file, &spec_, 3), 0);
    const ErrorCode e = SDBWriteSubtree(&db_, &file, 1, recurse, 0);
    EXPECT_EQ(CFClose(&file), 0);
    return e;
  };
  ASSERT_EQ(write(1), 0);
  EXPECT_EQ(ChunkData(kItem, 7), "deep");
  // The folders' chunks equal their in-memory bytes, because this write keeps their whole
  // allocation, unlike the used-only save.
  EXPECT_EQ(ChunkData(SDB_TYPE_FOLDER, 3), BlockBytes(&db_, b));
  EXPECT_EQ(ChunkData(SDB_TYPE_FOLDER, 2), BlockBytes(&db_, a));
  EXPECT_EQ(ChunkData(kItem, 8), "");

  // An entry in b naming a, two levels up, makes the recursive walk cycle, and it is refused with
  // BAD_ARGUMENT. Recurse 0 writes only a itself and succeeds.
  ASSERT_EQ(SDBFolderAddEntry(&db_, b, -1, "up", SDB_TYPE_FOLDER, 2, SDB_FOLDER), 0);
  EXPECT_EQ(write(1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(write(0), 0);
  EXPECT_EQ(ChunkData(SDB_TYPE_FOLDER, 2), BlockBytes(&db_, a));
}

// Each row pairs a length code with the caller's form of a key, its stored form, and what a read
// returns. Code 0 is NUL-terminated with length -1. Codes 255 and 254 carry a one- or two-byte
// big-endian prefix that the caller supplies and reads keep. Codes 253, 252 and 251 take plain
// bytes and store a 1-, 2- or 4-byte prefix that reads strip. Code 4 keeps a fixed 4 bytes,
// cutting "abcdef" to "abcd".
TEST_F(SDBTest, ListsStoreEachLengthCode) {
  const struct {
    uint8_t code;
    std::string key; // as the caller gives it
    int32_t keyLength;
    std::string stored; // the bytes in the list
    std::string readBack;
  } rows[] = {
      {0, std::string("key\0", 4), -1, std::string("key\0", 4), std::string("key\0", 4)},
      {255,
       "\x03"
       "abc",
       0,
       "\x03"
       "abc",
       "\x03"
       "abc"},
      {254, std::string("\x00\x02xy", 4), 0, std::string("\x00\x02xy", 4), std::string("\x00\x02xy", 4)},
      {253, "hello", 5, "\x05hello", "hello"},
      {252, "hello", 5, std::string("\x00\x05hello", 7), "hello"},
      {251, "hi", 2, std::string("\x00\x00\x00\x02hi", 6), "hi"},
      {4, "abcdef", 0, "abcd", "abcd"},
  };
  uint32_t id = 10;
  for (const auto &row : rows) {
    SCOPED_TRACE(int(row.code));
    // Value code 253 stores "v1" as "\x02v1". The second-to-last argument lands at byte 68 and the
    // last at byte 64, as checked below.
    const int32_t list = SDBCreateList(&db_, id++, 0, "l", 0, row.code, 253, 0x68, 0x64);
    ASSERT_GT(list, 0);
    ASSERT_EQ(SDBListAdd(&db_, list, row.key.data(), row.keyLength, "v1", 2), 0);
    ASSERT_EQ(SDBListAdd(&db_, list, row.key.data(), row.keyLength, "v22", 3), 0); // the first key wins
    const std::string bytes = BlockBytes(&db_, list);
    // Value below the item area, key below the value; offsets from the end.
    const std::string item = row.stored + "\x02v1";
    EXPECT_EQ(bytes.substr(bytes.size() - item.size()), item);
    // The first offset word, at 82, is the first item's distance from the end of the block. For
    // the item at the very end, that equals its size.
    EXPECT_EQ(bytes.substr(82, 4), LE(uint32_t(item.size())));
    EXPECT_EQ(bytes[64], '\x64');
    EXPECT_EQ(bytes[68], '\x68');
    int32_t valueLength = 0;
    EXPECT_EQ(SDBListFind(&db_, list, row.key.data(), row.keyLength, &valueLength), 1);
    EXPECT_EQ(valueLength, 2);
    char key[16] = {}, value[16] = {};
    SDBListItem current = {-1, key, 1, value};
    // valueSize reports the whole value, 2, though the copy was cut to the room given.
    EXPECT_EQ(SDBListGetCurrent(&db_, list, &current), 1);
    EXPECT_EQ(std::string(key, size_t(current.keySize)), row.readBack);
    EXPECT_EQ(current.valueSize, 2);
    EXPECT_EQ(value[0], 'v');
    EXPECT_EQ(value[1], 0); // one byte of room
    // Items are numbered from 1. Item 2 is the duplicate key's "v22", returned with its length 3,
    // and there is no item 3.
    EXPECT_EQ(SDBListGet(&db_, list, 2, 1, value, -1), 3);
    EXPECT_EQ(std::string(value, 3), "v22");
    EXPECT_EQ(SDBListGet(&db_, list, 3, 1, value, -1), NV3_ERR_GEN_BAD_INDEX);
  }
  // Key code 253 stores a one-byte length, so a 256-byte key cannot be stored. The refusal leaves
  // the list empty.
  const int32_t list = SDBCreateList(&db_, id++, 0, "l", 0, 253, 252, 0, 0);
  const std::string big(256, 'k');
  EXPECT_EQ(SDBListAdd(&db_, list, big.data(), 256, "v", 1), NV3_ERR_GEN_TOO_LONG);
  EXPECT_EQ(SDBListFind(&db_, list, "k", 1, nullptr), NV3_ERR_GEN_NO_FIELD);

  // Iteration holds the list locked; stepping an unlocked list is refused.
  ASSERT_EQ(SDBListAdd(&db_, list, "a", 1, "1", 1), 0);
  ASSERT_EQ(SDBListAdd(&db_, list, "b", 1, "22", 2), 0);
  SDBListIterator it;
  // Index 0 is the root folder, so init refuses it and must leave no lock behind.
  EXPECT_EQ(SDBListIterInit(&db_, &it, 0, 0), SDB_ERR_NOT_LIST);
  EXPECT_EQ(SDBGetLockCount(&db_, 0), 0);
  ASSERT_EQ(SDBListIterInit(&db_, &it, list, 0), 0);
  std::string seen;
  while (SDBListIterNext(&db_, &it) == 0)
    seen += std::string(reinterpret_cast<const char *>(it.key), size_t(it.keyLength)) + "=" +
            std::string(reinterpret_cast<const char *>(it.value), size_t(it.valueLength)) + ";";
  EXPECT_EQ(seen, "a=1;b=22;");
  // After the two items, Next stops with the position at 3, one past the last item.
  EXPECT_EQ(it.position, 3);
  ASSERT_EQ(SDBListIterEnd(&db_, &it), 0);
  // IterEnd releases the lock that init took. Stepping afterwards is refused instead of reading an
  // unlocked block.
  EXPECT_EQ(SDBListIterPrev(&db_, &it), SDB_ERR_NOT_LOCKED);
}

// An item made from the caller's handle owns it; when the entry cannot be
// made the caller keeps it.
TEST_F(SDBTest, ItemsFromHandlesChangeOwnerOnlyOnSuccess) {
  // The handle is filled and unlocked before it is handed over.
  MemHandle h = MMNewHandle(5);
  std::memcpy(MMLockHandle(h), "hello", 5);
  MMUnlockHandle(h);
  const int32_t item = SDBCreateItem(&db_, kItem, 2, 0, "plain", "x", 1);
  ASSERT_GT(item, 0);
  // The parent index is an item, so no entry can be made. No block with id 3 appears and h stays
  // with the caller, which is why the next call may pass it again.
  EXPECT_EQ(SDBCreateItemFromHandle(&db_, kItem, 3, item, "bad", h, -1), SDB_ERR_NOT_FOLDER);
  EXPECT_EQ(SDBFindBlock(&db_, kItem, 3), NV3_ERR_GEN_NO_FIELD);
  const ErrorCode index = SDBCreateItemFromHandle(&db_, kItem, 3, 0, "good", h, -1); // still ours to give
  ASSERT_GT(index, 0);
  // Length -1 takes the whole handle, so the block holds all 5 bytes.
  EXPECT_EQ(BlockBytes(&db_, index), "hello");
}

// Saved with SDB_SAVE_USED_ONLY, a list keeps only its used bytes and
// reloads with its items at the end of the smaller block.
TEST_F(SDBTest, UsedOnlySavesShrinkListsAndFolders) {
  // With code 253 for both, the item is a 1-byte key length, 50 key bytes, a 1-byte value length
  // and 60 value bytes: 112 in all. In memory the block keeps its 1084-byte allocation.
  const int32_t list = SDBCreateList(&db_, 5, 0, "list", 0, 253, 253, 0, 0);
  std::string key(50, 'k'), value(60, 'v');
  ASSERT_EQ(SDBListAdd(&db_, list, key.data(), 50, value.data(), 60), 0);
  EXPECT_EQ(BlockBytes(&db_, list).size(), 1084u);
  ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, SDB_SAVE_USED_ONLY), 0);
  const std::string chunk = ChunkData(SDB_TYPE_LIST, 5);
  // A used-only save writes the 82 base bytes, one 4-byte offset and the 112-byte item. So
  // allocated and used both read 198 in the saved header, and the item sits at the end of the
  // chunk.
  ASSERT_EQ(chunk.size(), 82u + 4 + 112);
  EXPECT_EQ(chunk.substr(0, 60), Header(false, 10, "list", SDB_TYPE_LIST, 5, 1, 198, 198));
  EXPECT_EQ(chunk.substr(chunk.size() - 112), "\x32" + key + "\x3c" + value);
  // The root's one entry for "list" takes 16 bytes: 2 + 4 + 4, plus "list" and its NUL padded to
  // 6.
  EXPECT_EQ(ChunkData(SDB_TYPE_ROOT, 0).size(), 62u + 16);

  ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
  const int32_t back = SDBFindBlock(&loaded_, SDB_TYPE_LIST, 5);
  ASSERT_GT(back, 0);
  // The loaded block is exactly the chunk, so the offsets counted from its end still reach the
  // item.
  EXPECT_EQ(BlockBytes(&loaded_, back), chunk);
  int32_t length = 0;
  EXPECT_EQ(SDBListFind(&loaded_, back, key.data(), 50, &length), 1);
  EXPECT_EQ(length, 60);
  // The loaded list grows again like any other.
  ASSERT_EQ(SDBListAdd(&loaded_, back, "k2", 2, "v2", 2), 0);
  // The first item is still found after the add, so offsets counted from the end stay valid once
  // the block grows.
  EXPECT_EQ(SDBListFind(&loaded_, back, key.data(), 50, &length), 1);
}

// The saved bytes of a small store in both orders: the root chunk and an item.
TEST_F(SDBTest, SavedChunksInBothByteOrders) {
  // One item named "ab" under the root gives the root chunk a single 14-byte entry: 62 + 14 = 76
  // bytes.
  ASSERT_GT(SDBCreateItem(&db_, kItem, 5, 0, "ab", "xyz", 3), 0);
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    // Each pass starts from a fresh file in the given order, so the written words depend only on
    // that order.
    Put(name_, NewFile(big, 64));
    CFChunkFile file;
    ASSERT_EQ(CFOpen(&file, &spec_, 3 | CF_MODE_DETECT_ORDER), 0);
    ASSERT_EQ(SDBWriteToChunkFile(&db_, &file, SDB_SAVE_USED_ONLY), 0);
    ASSERT_EQ(CFClose(&file), 0);
    auto w = [big](uint32_t v) { return big ? BE(v) : LE(v); };
    // Only multi-byte words change with the order, including the 2-byte entry count. The entry's
    // two single bytes and the name stay the same in both.
    const std::string root = Header(big, 6, "", SDB_TYPE_FOLDER, 1, 0, 76, 76) +
                             (big ? std::string("\x00\x01", 2) : std::string("\x01\x00", 2)) + "\x11\x03" + w(kItem) +
                             w(5) + std::string("ab\0\0", 4);
    const uint32_t mode = big ? uint32_t(CF_MODE_SWAP) : 0u;
    EXPECT_EQ(ChunkData(SDB_TYPE_ROOT, 0, 1 | mode), root);
    EXPECT_EQ(ChunkData(kItem, 5, 1 | mode), "xyz");
    const std::string bytes = Get(name_);
    // The 16 bytes at 32 and at 48 describe the root chunk at 1056 with 76 bytes, and the item 16
    // bytes past the root's end with 3 bytes.
    EXPECT_EQ(bytes.substr(32, 16), Words(big, SDB_TYPE_ROOT, 0, 1056, 76));
    EXPECT_EQ(bytes.substr(48, 16), Words(big, kItem, 5, 1056 + 16 + 76, 3));

    SDBDispose(&loaded_);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
    // A big file is read back with CF_MODE_SWAP and the big flag. The item is then found both by
    // path and by type and id.
    ASSERT_EQ(SDBLoadFromChunkFile(&loaded_, &spec_, 0, 1 | mode, big), 0);
    SDBPathRecord record;
    ASSERT_EQ(SDBResolvePath(&loaded_, "/ab", &record), 0);
    EXPECT_EQ(BlockBytes(&loaded_, SDBFindBlock(&loaded_, kItem, 5)), "xyz");
  }
}

// A save writes the new store beside the old one under the store's name
// behind "~$" and renames it into place; a crash leaves that file behind.
// The next load or save removes it, unless another open holds it (a save
// going on elsewhere).
TEST_F(SDBTest, WhatACrashedSaveLeftGoesWithTheNextLoadOrSave) {
  // left is the name the save uses for its new store, beside the real one.
  const std::string left = "~$" + name_;
  ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, 0), 0);
  // A clean save leaves only the store itself.
  EXPECT_EQ(Names(), std::set<std::string>{name_});
  Put(left, "half a store");
  ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
  EXPECT_EQ(Names(), std::set<std::string>{name_});

  // A save also clears a leftover before it finishes.
  Put(left, "half a store");
  ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, 0), 0);
  EXPECT_EQ(Names(), std::set<std::string>{name_});

  // Held open through another handle, the leftover counts as a save in progress, so the load must
  // leave its bytes alone.
  Put(left, "a save going on");
  FAFileSpec held;
  FAMakeSpec(&held, ("C:\\" + left).c_str(), 1);
  FAFile *other = FAOpenFile(&held, 3);
  ASSERT_NE(other, nullptr);
  SDBDispose(&loaded_);
  ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
  ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
  EXPECT_EQ(Get(left), "a save going on");
  FACloseFile(other);
}

// Sub-folders reload, also from files whose entries lost their kind bits.
// A block chunk that is gone stops the load with its error; the blocks read
// before it stay.
TEST_F(SDBTest, SubFoldersReloadAndALoadStopsAtAMissingChunk) {
  // The root's entries are, in order: a, first, middle and last. a holds b, and b holds item 7.
  const int32_t a = SDBCreateFolder(&db_, 2, 0, "a", 0);
  const int32_t b = SDBCreateFolder(&db_, 3, a, "b", 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 7, b, "c", "deep", 4), 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 8, 0, "first", "x", 1), 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 9, 0, "middle", "y", 1), 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 10, 0, "last", "z", 1), 0);
  // Entries as files of the old writer had them: no kind bits on folders.
  uint8_t *root = SDBGetBlockData(&db_, 0);
  // The check proves that byte 62 is the flags byte of a's entry before it is cleared.
  // SDBReleaseBlock pairs with SDBGetBlockData.
  ASSERT_EQ(root[62] & ~SDB_PAD, SDB_FOLDER);
  root[62] &= SDB_PAD;
  SDBReleaseBlock(&db_, 0, 0);
  ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, 0), 0);

  ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
  SDBPathRecord record;
  // Resolving down to c proves that the load took a and b as folders, even though their entries no
  // longer carry the folder bit.
  const ErrorCode folder = SDBResolvePath(&loaded_, "/a/b/c", &record);
  ASSERT_GT(folder, 0);
  EXPECT_EQ(BlockBytes(&loaded_, SDBFindBlock(&loaded_, kItem, 7)), "deep");
  EXPECT_EQ(loaded_.live, db_.live);
  EXPECT_EQ(SDBTestChunkFile(&spec_, 1), 0);
  // A second load into a store that has the blocks already.
  EXPECT_EQ(SDBLoad(&loaded_, &spec_, 0), NV3_ERR_GEN_ALREADY_MADE);

  CFChunkFile file;
  ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
  // Deleting item 9's chunk, the "middle" entry, stops the load there with NO_FIELD. Items 7 and 8
  // come before it and stay, while item 10 after it is never read.
  ASSERT_EQ(CFDeleteChunk(&file, kItem, 9), 0);
  ASSERT_EQ(CFClose(&file), 0);
  SDBDispose(&loaded_);
  ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
  EXPECT_EQ(SDBLoad(&loaded_, &spec_, 0), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(BlockBytes(&loaded_, SDBFindBlock(&loaded_, kItem, 7)), "deep");
  EXPECT_EQ(BlockBytes(&loaded_, SDBFindBlock(&loaded_, kItem, 8)), "x");
  EXPECT_EQ(SDBFindBlock(&loaded_, kItem, 9), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(SDBFindBlock(&loaded_, kItem, 10), NV3_ERR_GEN_NO_FIELD);
}

// Declared here because the next test uses it before its definition.
void Compare(SDBDatabase *a, int32_t fa, SDBDatabase *b, int32_t fb, bool exact);

// A block may be named by more than one entry: a block removed and made
// again (removal leaves its entry), or an entry added by hand in another
// folder. The load reads the block once and passes over the other entries;
// an entry naming its own folder or one above it is refused.
TEST_F(SDBTest, AnEntryNamingABlockTheLoadHasReadIsPassedOver) {
  // Each row builds a fresh db_ and saves it. Rows with result 0 must load and compare equal. The
  // others name their own folder or one above it and must be refused with ALREADY_MADE.
  const struct {
    const char *what;
    std::function<void(SDBDatabase *)> build;
    ErrorCode result;
  } rows[] = {
      {"a folder removed and made again",
       [](SDBDatabase *db) {
         // The first folder is removed but its root entry stays, so two root entries name folder
         // 1001.
         ASSERT_EQ(SDBRemoveBlock(db, SDBCreateFolder(db, 1001, 0, "f", 0)), 0);
         const int32_t again = SDBCreateFolder(db, 1001, 0, "f", 0);
         ASSERT_GT(again, 0);
         ASSERT_GT(SDBCreateItem(db, kItem, 5, again, "leaf", "x", 1), 0);
       },
       0},
      {"an item removed and made again",
       [](SDBDatabase *db) {
         ASSERT_EQ(SDBRemoveBlock(db, SDBCreateItem(db, kItem, 5, 0, "old", "x", 1)), 0);
         ASSERT_GT(SDBCreateItem(db, kItem, 5, 0, "new", "yy", 2), 0);
       },
       0},
      {"a folder entered in a second folder",
       [](SDBDatabase *db) {
         const int32_t a = SDBCreateFolder(db, 2, 0, "a", 0);
         const int32_t b = SDBCreateFolder(db, 3, 0, "b", 0);
         ASSERT_GT(SDBCreateItem(db, kItem, 5, b, "leaf", "x", 1), 0);
         // b is now named both from the root and from a. The load reads it once, and the
         // comparison still walks both entries.
         ASSERT_EQ(SDBFolderAddEntry(db, a, -1, "b too", SDB_TYPE_FOLDER, 3, SDB_FOLDER), 0);
       },
       0},
      {"a folder entered in itself",
       [](SDBDatabase *db) {
         const int32_t a = SDBCreateFolder(db, 2, 0, "a", 0);
         ASSERT_EQ(SDBFolderAddEntry(db, a, -1, "self", SDB_TYPE_FOLDER, 2, SDB_FOLDER), 0);
       },
       NV3_ERR_GEN_ALREADY_MADE},
      {"a folder entered two folders below it",
       [](SDBDatabase *db) {
         const int32_t a = SDBCreateFolder(db, 2, 0, "a", 0);
         const int32_t b = SDBCreateFolder(db, 3, a, "b", 0);
         ASSERT_EQ(SDBFolderAddEntry(db, b, -1, "up", SDB_TYPE_FOLDER, 2, SDB_FOLDER), 0);
       },
       NV3_ERR_GEN_ALREADY_MADE},
      {"the root entered in a folder",
       [](SDBDatabase *db) {
         ASSERT_EQ(SDBFolderAddEntry(db, SDBCreateFolder(db, 2, 0, "a", 0), -1, "top", SDB_TYPE_FOLDER, 1, SDB_FOLDER),
                   0);
       },
       NV3_ERR_GEN_ALREADY_MADE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    SDBDispose(&db_);
    ASSERT_EQ(SDBInit(&db_, 0, 0), 0);
    row.build(&db_);
    // An ASSERT inside the lambda only returns from the lambda, so the test stops here when one
    // fails.
    if (HasFatalFailure()) return;
    ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, 0), 0);
    SDBDispose(&loaded_);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
    EXPECT_EQ(SDBLoad(&loaded_, &spec_, 0), row.result);
    if (row.result == 0) {
      EXPECT_EQ(loaded_.live, db_.live);
      // With exact set, folder bytes are compared too, duplicate entries included.
      Compare(&db_, 0, &loaded_, 0, true);
    }
  }
}

// Removal keeps a block's entry in its folder; the saved folder leaves it
// out, so that the store loads again, with or without used-only saves.
TEST_F(SDBTest, ARemovedBlockLeavesNoEntryInTheSavedStore) {
  // Removing item 8 leaves sub's entry for it in memory, and removing item 5 leaves "gone" in the
  // root.
  const int32_t gone = SDBCreateItem(&db_, kItem, 5, 0, "gone", "x", 1);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 6, 0, "kept", "y", 1), 0);
  const int32_t sub = SDBCreateFolder(&db_, 7, 0, "sub", 0);
  ASSERT_GT(SDBCreateItem(&db_, kItem, 8, sub, "deep", "z", 1), 0);
  ASSERT_EQ(SDBRemoveBlock(&db_, SDBFindBlock(&db_, kItem, 8)), 0);
  ASSERT_EQ(SDBRemoveBlock(&db_, gone), 0);
  const std::string before = BlockBytes(&db_, 0);
  for (uint32_t options : {0u, uint32_t(SDB_SAVE_USED_ONLY)}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, options), 0);
    EXPECT_EQ(BlockBytes(&db_, 0), before); // the store keeps its entries
    const std::string root = ChunkData(SDB_TYPE_ROOT, 0);
    // The saved root's used size is 62 + 16 for "kept" + 14 for "sub"; the "gone" entry is
    // dropped. A full save keeps 1084 bytes, while a used-only save writes just those 92.
    EXPECT_EQ(root.substr(52, 4), LE(62 + 16 + 14));
    EXPECT_EQ(root.size(), options != 0 ? 62u + 16 + 14 : 1084u);
    SDBDispose(&loaded_);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
    ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
    std::vector<std::string> names;
    SDBFolderIterator it;
    ASSERT_EQ(SDBFolderIterInit(&loaded_, &it, 0, 0), 0);
    while (SDBFolderIterNext(&loaded_, &it) == 0)
      names.push_back(it.entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "sub"}));
    ASSERT_EQ(SDBFolderIterInit(&loaded_, &it, SDBFindBlock(&loaded_, SDB_TYPE_FOLDER, 7), 0), 0);
    // sub loads with no entries, because its only entry named a removed block.
    EXPECT_EQ(SDBFolderIterNext(&loaded_, &it), NV3_ERR_GEN_PAST_END);
    EXPECT_EQ(loaded_.live, db_.live);
  }
}

// Chunks whose sizes, counts or offsets do not fit are refused, whatever the
// order the file is read in.
TEST_F(SDBTest, LoadChecksEverySizeAgainstItsChunk) {
  // A 12-byte entry naming folder 2 as "a". Its second byte, 2, counts "a" and its NUL.
  const std::string entryA = std::string("\x06\x02", 2) + LE(SDB_TYPE_FOLDER) + LE(2) + std::string("a\0", 2);
  // Builds a folder chunk: a header with allocated 0, a 2-byte little-endian count, then raw
  // entries. used is written as given, so rows can make it disagree with the bytes that follow.
  auto folder = [](uint32_t type, uint32_t id, uint32_t used, uint16_t count, const std::string &entries) {
    std::string s = Header(false, 6, "", type, id, 0, 0, used);
    s += std::string(1, char(count & 0xFF)) + std::string(1, char(count >> 8)) + entries;
    return s;
  };
  // Builds list 2: a header with flags 10, then the count, six fixed bytes, a zero word, the
  // item-area size and another zero word up to the 82-byte base, then raw offsets and items.
  auto list = [](uint32_t count, uint32_t area, uint32_t used, const std::string &offsets, const std::string &items) {
    std::string s = Header(false, 10, "l", SDB_TYPE_LIST, 2, 1, 0, used);
    s += LE(count) + std::string("\x00\xFD\xFD\x00\x00\x00", 6) + LE(0) + LE(area) + LE(0) + offsets + items;
    return s;
  };
  // Each bad row moves one value just past what the bytes hold. Used 70 stops two bytes into entry
  // a's name. Offset 9 lies past an item area of 4. A value length of 9 runs past the 4 item
  // bytes. A count of 0x40000000 offsets cannot fit in the chunk. The sound rows show that the
  // same shapes load when the sizes fit.
  const struct {
    const char *what;
    std::string root;
    std::string child; // chunk 'sdql' 2 or 'sddr' 2, empty: none
    uint32_t childType;
    ErrorCode result;
  } rows[] = {
      {"root shorter than its header", std::string(40, '\0'), "", 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"root of another type", folder(kItem, 1, 62, 0, ""), "", 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"used beyond the chunk", folder(SDB_TYPE_FOLDER, 1, 500, 0, ""), "", 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"count beyond the entries", folder(SDB_TYPE_FOLDER, 1, 62, 3, ""), "", 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"entry name past used", folder(SDB_TYPE_FOLDER, 1, 70, 1, entryA.substr(0, 8)), "", 0, NV3_ERR_GEN_BAD_ARGUMENT},
      {"entry name without its NUL",
       folder(SDB_TYPE_FOLDER, 1, 76, 1, std::string("\x06\x02", 2) + LE(SDB_TYPE_FOLDER) + LE(2) + "ab\0\0"), "", 0,
       NV3_ERR_GEN_BAD_ARGUMENT},
      {"entry name length 0", folder(SDB_TYPE_FOLDER, 1, 72, 1, std::string("\x10\x00", 2) + LE(kItem) + LE(2)), "", 0,
       NV3_ERR_GEN_BAD_ARGUMENT},
      {"a sound empty root", folder(SDB_TYPE_FOLDER, 1, 62, 0, ""), "", 0, 0},
      {"list offset beyond its area",
       folder(SDB_TYPE_FOLDER, 1, 74, 1,
              std::string("\x0a\x02", 2) + LE(SDB_TYPE_LIST) + LE(2) + std::string("l\0", 2)),
       list(1, 4, 82 + 4 + 4, LE(9), "\x01k\x01v"), SDB_TYPE_LIST, NV3_ERR_GEN_BAD_ARGUMENT},
      {"list count beyond the chunk",
       folder(SDB_TYPE_FOLDER, 1, 74, 1,
              std::string("\x0a\x02", 2) + LE(SDB_TYPE_LIST) + LE(2) + std::string("l\0", 2)),
       list(0x40000000, 0, 82, "", ""), SDB_TYPE_LIST, NV3_ERR_GEN_BAD_ARGUMENT},
      {"list item running past the end",
       folder(SDB_TYPE_FOLDER, 1, 74, 1,
              std::string("\x0a\x02", 2) + LE(SDB_TYPE_LIST) + LE(2) + std::string("l\0", 2)),
       list(1, 4, 82 + 4 + 4, LE(4), "\x01k\x09v"), SDB_TYPE_LIST, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a sound list",
       folder(SDB_TYPE_FOLDER, 1, 74, 1,
              std::string("\x0a\x02", 2) + LE(SDB_TYPE_LIST) + LE(2) + std::string("l\0", 2)),
       list(1, 4, 82 + 4 + 4, LE(4), "\x01k\x01v"), SDB_TYPE_LIST, 0},
      {"a folder that holds itself", folder(SDB_TYPE_FOLDER, 1, 74, 1, entryA),
       folder(SDB_TYPE_FOLDER, 2, 74, 1, entryA), SDB_TYPE_FOLDER, NV3_ERR_GEN_ALREADY_MADE},
      {"a folder entry whose chunk is gone", folder(SDB_TYPE_FOLDER, 1, 74, 1, entryA), "", 0, NV3_ERR_GEN_NO_FIELD},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row rewrites the file from scratch, holding the root chunk and, when given, chunk 2 of
    // the child's type.
    ASSERT_EQ(CFCreate(&spec_, 0, 0, CF_CREATE_REPLACE), 0);
    CFChunkFile file;
    ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
    ASSERT_EQ(CFWriteChunk(&file, SDB_TYPE_ROOT, 0, 0, row.root.data(), uint32_t(row.root.size())), 0);
    if (!row.child.empty()) {
      ASSERT_EQ(CFWriteChunk(&file, row.childType, 2, 0, row.child.data(), uint32_t(row.child.size())), 0);
    }
    ASSERT_EQ(CFClose(&file), 0);
    // Only the first pass checks the error, since the words were written little-endian.
    for (int32_t swap : {0, 1}) {
      SDBDispose(&loaded_);
      ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
      const ErrorCode e = SDBLoad(&loaded_, &spec_, 0);
      if (swap == 0) {
        EXPECT_EQ(e, row.result);
      } else {
        // Read in the wrong order the words are nonsense: never a crash.
        SDBDispose(&loaded_);
        ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
        SDBLoadFromChunkFile(&loaded_, &spec_, 0, 1, 1);
      }
    }
  }
}

// Round trip: random stores (folders, lists, items of many sizes) saved in
// both orders, with and without used-only, load back equal.
struct Model {
  struct Node {
    uint32_t type, id;
    std::string name;
    std::string data;                                    // items
    std::vector<std::pair<std::string, std::string>> kv; // lists
    std::vector<Node> children;                          // folders
  };
};

// Adds 0 to 5 children to the folder, each taking the next unused id and a name built from that id
// plus up to 19 'x's, which keeps names unique. Below depth 3 a child may be a folder, which
// recurses; deeper down only items and lists are made, which bounds the tree.
void Build(SDBDatabase *db, std::mt19937 &rng, int32_t folder, int depth, uint32_t *next) {
  const int n = int(rng() % 6);
  for (int i = 0; i < n; ++i) {
    const std::string name = "n" + std::to_string(*next) + std::string(rng() % 20, 'x');
    const uint32_t id = (*next)++;
    switch (rng() % (depth < 3 ? 3 : 2)) {
    case 0: {
      // Mostly 1 to 40 bytes, and one time in four up to 5000, so small and large items both
      // occur.
      std::string data(1 + rng() % (rng() % 4 == 0 ? 5000 : 40), '\0');
      for (auto &c : data)
        c = char(rng());
      ASSERT_GT(SDBCreateItem(db, kItem + (rng() % 3), id, folder, name.c_str(), data.data(), int32_t(data.size())), 0);
      break;
    }
    case 1: {
      // Key codes are drawn from all seven; value codes only from the last six, so values never
      // use code 0.
      const uint8_t codes[] = {0, 251, 252, 253, 255, 254, 6};
      const uint8_t keyCode = codes[rng() % 7], valueCode = codes[rng() % 6 + 1];
      const int32_t list = SDBCreateList(db, id, folder, name.c_str(), int32_t(100 + rng() % 200), keyCode, valueCode,
                                         uint8_t(rng()), uint8_t(rng()));
      ASSERT_GT(list, 0);
      for (int k = int(rng() % 30); k > 0; --k) {
        std::string key = "k" + std::to_string(rng() % 1000) + std::string(rng() % 10, 'q');
        std::string value(rng() % 250, char('a' + rng() % 26));
        std::string keyArg = key, valueArg = value;
        // Turns plain bytes into what the caller passes for each code. Code 0 appends a NUL, 255
        // and 254 add a one- or two-byte big-endian length, and 6 pads with dots or cuts to 6
        // bytes. Codes 253, 252 and 251 take the bytes plain. Keys stay under 16 bytes and values
        // under 250, so a one-byte length always holds them.
        auto form = [](uint8_t code, std::string &s) {
          if (code == 0) s.push_back('\0');
          if (code == 255) s = std::string(1, char(s.size())) + s;
          if (code == 254) s = std::string(1, char(s.size() >> 8)) + std::string(1, char(s.size())) + s;
          if (code == 6) s = (s + std::string(6, '.')).substr(0, 6);
        };
        form(keyCode, keyArg);
        form(valueCode, valueArg);
        ASSERT_EQ(
            SDBListAdd(db, list, keyArg.data(), int32_t(keyArg.size()), valueArg.data(), int32_t(valueArg.size())), 0);
      }
      break;
    }
    default: {
      // Folders start at 0 or 70 bytes. At 70, even the shortest entry (14 bytes) overflows the
      // 62-byte base, so insertion has to grow the block.
      const int32_t sub = SDBCreateFolder(db, id, folder, name.c_str(), int32_t(rng() % 2 ? 0 : 70));
      ASSERT_GT(sub, 0);
      Build(db, rng, sub, depth + 1, next);
    }
    }
  }
}

// Walks two stores side by side from the given folders.
void Compare(SDBDatabase *a, int32_t fa, SDBDatabase *b, int32_t fb, bool exact) {
  // Entries are gathered in folder order from both stores and must match byte for byte. Then each
  // pair of named blocks is compared.
  std::vector<SDBFolderEntry> ea, eb;
  SDBFolderIterator it;
  ASSERT_EQ(SDBFolderIterInit(a, &it, fa, 0), 0);
  while (SDBFolderIterNext(a, &it) == 0)
    ea.push_back(it.entry);
  ASSERT_EQ(SDBFolderIterInit(b, &it, fb, 0), 0);
  while (SDBFolderIterNext(b, &it) == 0)
    eb.push_back(it.entry);
  ASSERT_EQ(ea.size(), eb.size());
  for (size_t i = 0; i < ea.size(); ++i) {
    ASSERT_EQ(std::memcmp(&ea[i], &eb[i], sizeof ea[i]), 0);
    const int32_t ia = SDBFindBlock(a, ea[i].type, ea[i].id), ib = SDBFindBlock(b, eb[i].type, eb[i].id);
    ASSERT_GT(ia, 0);
    ASSERT_GT(ib, 0);
    const SDBBlock &ba = a->table[ia], &bb = b->table[ib];
    EXPECT_EQ(ba.flags, bb.flags);
    // Without exact, folders and lists may differ in size after a used-only save, so only items
    // are compared byte for byte. Lists are compared by their key and value pairs, which must
    // survive either way.
    if (exact || (ba.flags & SDB_ITEM)) {
      ASSERT_EQ(ba.size, bb.size);
      EXPECT_EQ(std::memcmp(MMLockHandle(ba.data), MMLockHandle(bb.data), ba.size), 0);
      MMUnlockHandle(ba.data);
      MMUnlockHandle(bb.data);
    }
    if (ba.flags & SDB_LIST) {
      std::vector<std::string> la, lb;
      for (auto [db, idx, out] : {std::tuple{a, ia, &la}, std::tuple{b, ib, &lb}}) {
        SDBListIterator li;
        ASSERT_EQ(SDBListIterInit(db, &li, idx, 0), 0);
        while (SDBListIterNext(db, &li) == 0)
          out->push_back(std::string(reinterpret_cast<const char *>(li.key), size_t(li.keyLength)) + "=" +
                         std::string(reinterpret_cast<const char *>(li.value), size_t(li.valueLength)));
        SDBListIterEnd(db, &li);
      }
      EXPECT_EQ(la, lb);
    }
    // Each sub-folder is walked the same way, with the same exact setting.
    if (ba.flags & SDB_FOLDER) Compare(a, ia, b, ib, exact);
  }
}

TEST_F(SDBTest, RandomStoresSurviveASaveAndALoad) {
  // Even seeds save big-endian and multiples of 3 save used-only, so the 24 seeds cover every mix
  // of order and options.
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    SDBDispose(&db_);
    ASSERT_EQ(SDBInit(&db_, 0, 0), 0);
    uint32_t next = 2;
    // Build may add no children, so it is called again until at least 18 ids are in use.
    while (next < 20)
      Build(&db_, rng, 0, 0, &next);
    const bool big = seed % 2 == 0;
    const uint32_t options = seed % 3 == 0 ? uint32_t(SDB_SAVE_USED_ONLY) : 0u;
    // Big-endian stores are written through a fresh big file opened with swapping. Little-endian
    // ones use the whole-file save.
    if (big) {
      Put(name_, NewFile(true, 64));
      CFChunkFile file;
      ASSERT_EQ(CFOpen(&file, &spec_, 3 | CF_MODE_SWAP), 0);
      ASSERT_EQ(SDBWriteToChunkFile(&db_, &file, options), 0);
      ASSERT_EQ(CFClose(&file), 0);
    } else {
      ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, options), 0);
    }
    SDBDispose(&loaded_);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
    ASSERT_EQ(SDBLoadFromChunkFile(&loaded_, &spec_, 0, big ? 1 | uint32_t(CF_MODE_SWAP) : 1u, big), 0);
    EXPECT_EQ(loaded_.live, db_.live);
    Compare(&db_, 0, &loaded_, 0, options == 0);
  }
}

// A save over an existing store: a failure of any file call, or a crash at
// any write, leaves the old file as it was or the new one complete; what a
// crash leaves beside it goes with the next load or save.
class SDBSaveFaults : public SDBTest {
protected:
  // The old store comes from seed 100 with ids up to 14 and is saved. next_, from seed 200 with
  // ids up to 24, is what every trial tries to save over it.
  void SetUp() override {
    SDBTest::SetUp();
    uint32_t next = 2;
    std::mt19937 a(100), b(200);
    while (next < 15)
      Build(&db_, a, 0, 0, &next);
    ASSERT_EQ(SDBSaveToChunkFile(&db_, &spec_, 0, 0, 0), 0);
    old_ = Get(name_);
    ASSERT_EQ(SDBInit(&next_, 0, 0), 0);
    next = 2;
    while (next < 25)
      Build(&next_, b, 0, 0, &next);
  }
  void TearDown() override {
    SDBDispose(&next_);
    SDBTest::TearDown();
  }
  // Deletes every file in the test folder, any leftover beside the store included, then writes the
  // old bytes back.
  void Restore() {
    for (const std::string &n : Names())
      std::filesystem::remove(Host(n));
    Put(name_, old_);
  }
  // The file holds the old store unchanged, or loads as the new one.
  void ExpectOldOrNew(bool mayBeNew) {
    const std::string bytes = Get(name_);
    // Identical bytes mean the old store survived. Otherwise the file must load completely and
    // equal next_.
    if (bytes == old_) return;
    ASSERT_TRUE(mayBeNew);
    SDBDispose(&loaded_);
    ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
    ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
    Compare(&next_, 0, &loaded_, 0, true);
  }

  SDBDatabase next_ = {};
  std::string old_;
};

TEST_F(SDBSaveFaults, AFailedFileCallKeepsTheOldStore) {
  // A clean save first counts the file calls it makes, and it must change the file.
  const uint64_t before = PLFileOperationCount();
  ASSERT_EQ(SDBSaveToChunkFile(&next_, &spec_, 0, 0, 0), 0);
  const uint64_t calls = PLFileOperationCount() - before;
  ExpectOldOrNew(true);
  ASSERT_NE(Get(name_), old_);
  for (uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    Restore();
    // Arms a failure of the n-th file call. The call after the save disarms it, so Restore and the
    // checks run normally.
    PLFailFileOperation(n, 5);
    const ErrorCode e = SDBSaveToChunkFile(&next_, &spec_, 0, 0, 0);
    PLFailFileOperation(0, 0);
    ExpectOldOrNew(e == 0);
    if (e != 0) {
      EXPECT_EQ(Names(), std::set<std::string>{name_}); // no file left beside it
    }
  }
}

TEST_F(SDBSaveFaults, ACrashAtAnyWriteKeepsTheOldStoreOrTheNew) {
  // Counts the writes of one clean save, so the loop can crash at each of them.
  const uint64_t before = PLFileMutationCount();
  ASSERT_EQ(SDBSaveToChunkFile(&next_, &spec_, 0, 0, 0), 0);
  const uint64_t writes = PLFileMutationCount() - before;
  ASSERT_GT(writes, 5u);
  // Each kind is tried at every write: an exit before it, an exit after it, and a torn write with
  // two values.
  const struct {
    int32_t kind;
    int32_t value;
  } kinds[] = {{PL_CRASH_EXIT_BEFORE, 0}, {PL_CRASH_EXIT_AFTER, 0}, {PL_CRASH_TEAR, 7}, {PL_CRASH_TEAR, 100}};
  const std::string saving = "~$" + name_; // where a save writes the new store
  int strays = 0;
  for (const auto &kind : kinds)
    for (uint64_t at = 1; at <= writes; ++at) {
      SCOPED_TRACE("kind " + std::to_string(kind.kind) + " at " + std::to_string(at));
      Restore();
      // The save runs in a child that must end with the crash status. The parent then inspects
      // what the files hold.
      ASSERT_EQ(RunCrashChild(
                    [this] {
                      SDBSaveToChunkFile(&next_, &spec_, 0, 0, 0);
                      return 0;
                    },
                    at, kind.kind, kind.value),
                PL_CRASH_STATUS);
      // The leftover is read before ExpectOldOrNew, whose load would remove it.
      const bool left = There(saving);
      const std::string leftBytes = left ? Get(saving) : std::string();
      ExpectOldOrNew(true);
      // Each leftover is put back twice: once to see a load clear it, and once to see a save
      // replace it. After that the file must hold next_.
      if (left) {
        ++strays;
        SDBDispose(&loaded_);
        ASSERT_EQ(SDBInit(&loaded_, 0, 0), 0);
        ASSERT_EQ(SDBLoad(&loaded_, &spec_, 0), 0);
        EXPECT_EQ(Names(), std::set<std::string>{name_}) << "a load removes it";
        Put(saving, leftBytes);
        ASSERT_EQ(SDBSaveToChunkFile(&next_, &spec_, 0, 0, 0), 0);
        EXPECT_EQ(Names(), std::set<std::string>{name_}) << "a save replaces it";
        ExpectOldOrNew(true);
      }
      // Stops at the first failing case, so one fault does not repeat its failures at every later
      // position.
      if (HasFailure()) return;
    }
  // At least one crash position must leave the leftover behind, or the cleanup by load and save
  // above would go unexercised.
  EXPECT_GT(strays, 0);
}

} // namespace
