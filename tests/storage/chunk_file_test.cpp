// Chunk files: the bytes of new files, chunks and maps in both byte orders,
// placement in place, by reuse and by append, map moves, look-ups that
// check the map against the headers, and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/shell_folders.h"
#include "tests/storage/chunk_file_fixture.h"
#include "tests/support/crash_child.h"
#include "toolkit/foundation/memory.h"

namespace {

constexpr uint32_t kTest = 0x54455354; // 'TEST'
constexpr uint32_t kData = 0x44415441; // 'DATA'

std::string Fill(uint32_t id, uint32_t length) {
  std::string s(length, '\0');
  for (uint32_t i = 0; i < length; ++i)
    s[i] = char(id * 7 + i);
  return s;
}

class CFTest : public ChunkFileTest {
protected:
  void Create(int32_t entries = 0, uint32_t options = 0) {
    ASSERT_EQ(CFCreateEx(nullptr, &spec_, 0, 0, options, entries), 0);
  }
  void OpenFile(uint32_t mode = 3) { ASSERT_EQ(CFOpen(&file_, &spec_, mode), 0); }
  void Write(uint32_t type, uint32_t id, const std::string &data) {
    ASSERT_EQ(CFWriteChunk(&file_, type, id, 0, data.data(), uint32_t(data.size())), 0);
  }
  // The data of a chunk, or "" and the error in *e.
  std::string Read(uint32_t type, uint32_t id, ErrorCode *e = nullptr) {
    MemHandle h = nullptr;
    int32_t size = -1;
    const ErrorCode r = CFGetChunk(&file_, type, id, &h, &size);
    if (e != nullptr) *e = r;
    if (r != 0) {
      EXPECT_EQ(h, nullptr);
      return "";
    }
    std::string s(static_cast<const char *>(MMLockHandle(h)), size_t(size));
    MMDisposeHandle(h);
    return s;
  }
  uint32_t PositionOf(uint32_t type, uint32_t id) {
    CFMapEntry entry = {type, id, 0, 0};
    EXPECT_GT(CFMapFind(&file_, &entry, -1), 0);
    return entry.position;
  }
  void TearDown() override {
    if (file_.tag == CF_RECORD_TAG) CFClose(&file_);
    ChunkFileTest::TearDown();
  }

  CFChunkFile file_ = {};
};

TEST_F(CFTest, NewFilesHaveTheTablesBytes) {
  const struct {
    int32_t entries;
    uint32_t options;
    std::string bytes;
  } rows[] = {
      {0, 0, NewFile(false, 64)}, // 1056 bytes
      {2, 0, NewFile(false, 2)},
      {4095, 0, NewFile(false, 4095)},
      {0, CF_CREATE_NO_MAP, Words(false, CF_TYPE_FIRST, CF_ANY, 0, 0)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.entries);
    ASSERT_EQ(CFCreateEx(nullptr, &spec_, 0, 0, row.options | CF_CREATE_REPLACE, row.entries), 0);
    EXPECT_EQ(Get(name_), row.bytes);
  }
  EXPECT_EQ(Get(name_).substr(0, 4), "lpam");
  EXPECT_EQ(NewFile(false, 64).size(), 1056u);
}

TEST_F(CFTest, FourThousandNinetySixEntriesAreRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(CFCreateEx(nullptr, &spec_, 0, 0, 0, 4096), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_FALSE(There(name_));
  Put(name_, "keep");
  EXPECT_EQ(CFCreateEx(nullptr, &spec_, 0, 0, CF_CREATE_REPLACE, 100000), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(Get(name_), "keep");
}

TEST_F(CFTest, ChunksAndTheirMapEntryInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    Put(name_, NewFile(big, 2));
    ASSERT_EQ(CFOpen(&file_, &spec_, 3 | CF_MODE_DETECT_ORDER), 0);
    EXPECT_EQ((file_.mode & CF_MODE_SWAP) != 0, big);
    EXPECT_EQ((file_.mode & CF_MODE_NATIVE_ORDER) != 0, !big);
    Write(kTest, 7, "abc");
    ASSERT_EQ(CFClose(&file_), 0);
    const std::string expected = Words(big, CF_TYPE_FIRST, CF_ANY, 16, 0) + Words(big, CF_TYPE_MAP, CF_ANY, 1, 32) +
                                 Words(big, kTest, 7, 64, 3) + Zeros(16) + Words(big, kTest, 7, 0, 3) + "abc";
    EXPECT_EQ(Get(name_), expected);

    // The caller's flag alone decides without detection.
    ASSERT_EQ(CFOpen(&file_, &spec_, 3 | (big ? uint32_t(CF_MODE_SWAP) : 0u)), 0);
    EXPECT_EQ(Read(kTest, 7), "abc");
    ASSERT_EQ(CFClose(&file_), 0);
    EXPECT_EQ(CFOpen(&file_, &spec_, 3 | (big ? 0u : uint32_t(CF_MODE_SWAP))), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(file_.tag, 0u);
  }
}

TEST_F(CFTest, PlacementInPlaceByReuseAndByAppend) {
  Create();
  OpenFile();
  Write(kTest, 1, "aaaa");
  Write(kTest, 2, "bbbbbb");
  const uint32_t first = PositionOf(kTest, 1);
  EXPECT_EQ(first, 1056u);
  EXPECT_EQ(PositionOf(kTest, 2), 1056u + 20);

  Write(kTest, 1, "AAAA"); // same length: in place
  EXPECT_EQ(PositionOf(kTest, 1), first);
  EXPECT_EQ(file_.mapCount, 2);

  Write(kTest, 1, "longer"); // another length: appended, the old copy retired
  const uint32_t moved = PositionOf(kTest, 1);
  EXPECT_EQ(moved, 1056u + 20 + 22);
  // The old header is marked deleted by the next commit; the map has it deleted now.
  EXPECT_EQ(Get(name_).substr(first, 16), Words(false, kTest, 1, 0, 4));
  CFMapEntry deleted = {CF_TYPE_DELETED, CF_ANY, 0, 0};
  EXPECT_EQ(CFMapFind(&file_, &deleted, -1), 1); // the entry kept its place
  EXPECT_EQ(deleted.position, first);

  Write(kData, 9, "4444"); // any type with exactly the freed length takes the room
  EXPECT_EQ(PositionOf(kData, 9), first);
  EXPECT_EQ(Get(name_).substr(first, 20), Words(false, kData, 9, 0, 4) + "4444");
  EXPECT_EQ(file_.mapCount, 3);
  Write(kData, 10, "4444"); // no more freed room of that length
  EXPECT_EQ(PositionOf(kData, 10), moved + 22);

  EXPECT_EQ(Read(kTest, 1), "longer");
  EXPECT_EQ(Read(kTest, 2), "bbbbbb");
  EXPECT_EQ(Read(kData, 9), "4444");
  ASSERT_EQ(CFClose(&file_), 0);
  OpenFile(1);
  EXPECT_EQ(Read(kTest, 1), "longer");
  EXPECT_EQ(Read(kData, 9), "4444");
  EXPECT_EQ(file_.mapCount, 4);
}

TEST_F(CFTest, TheSixtyFifthChunkMovesTheMapToTheEnd) {
  Create();
  OpenFile();
  for (uint32_t id = 1; id <= 65; ++id)
    Write(kTest, id, Fill(id, 10));
  EXPECT_EQ(BUFGetCapacity(&file_.map), 2048);
  const int32_t before = VFGetSize(file_.file);
  ASSERT_EQ(CFClose(&file_), 0);

  const std::string bytes = Get(name_);
  ASSERT_EQ(bytes.size(), size_t(before) + 16 + 2048);
  EXPECT_EQ(bytes.substr(0, 16), Words(false, CF_TYPE_FIRST, CF_ANY, uint32_t(before), 0));
  EXPECT_EQ(bytes.substr(16, 16), Words(false, CF_TYPE_DELETED, CF_ANY, CF_TYPE_MAP, 1024));
  EXPECT_EQ(bytes.substr(before, 16), Words(false, CF_TYPE_MAP, CF_ANY, 65, 2048));
  EXPECT_EQ(bytes.substr(before + 16, 16), Words(false, kTest, 1, 1056, 10));

  OpenFile();
  EXPECT_EQ(file_.mapPosition, uint32_t(before));
  EXPECT_EQ(file_.mapSlotSize, 2048);
  for (uint32_t id = 1; id <= 65; ++id)
    EXPECT_EQ(Read(kTest, id), Fill(id, 10));
  // The room the old map left has no entry: a chunk of its length is appended.
  Write(kData, 1, Fill(1, 1024));
  EXPECT_EQ(PositionOf(kData, 1), uint32_t(bytes.size()));
  ASSERT_EQ(CFClose(&file_), 0);
  EXPECT_EQ(Get(name_).substr(16, 16), Words(false, CF_TYPE_DELETED, CF_ANY, CF_TYPE_MAP, 1024));
}

// Without a map (none made, or one that cannot be loaded) a chunk is found
// by its header: a rewrite of the same length lands in place, another
// length is appended and the old copy marked deleted, a delete finds the
// chunk by scanning, and a copy into a file with a map reads the same.
TEST_F(CFTest, AFileWithoutAMapFindsItsChunksByTheirHeaders) {
  const struct {
    const char *what;
    std::string first;
  } rows[] = {
      {"made without a map", Words(false, CF_TYPE_FIRST, CF_ANY, 0, 0)},
      {"a map that cannot be loaded", Words(false, CF_TYPE_FIRST, CF_ANY, 5000, 0)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Put(name_, row.first);
    OpenFile();
    EXPECT_FALSE(BUFIsValid(&file_.map));
    Write(kTest, 1, "one");
    Write(kTest, 2, "two");
    Write(kTest, 1, "uno"); // the same length: in place
    EXPECT_EQ(Read(kTest, 1), "uno");
    EXPECT_EQ(Get(name_).size(), 16u + 2 * 19);
    Write(kTest, 1, "three"); // another length: appended, the old copy deleted
    EXPECT_EQ(Read(kTest, 1), "three");
    EXPECT_EQ(Read(kTest, 2), "two");
    ASSERT_EQ(CFDeleteChunk(&file_, kTest, 2), 0);
    ErrorCode e = 0;
    Read(kTest, 2, &e);
    EXPECT_EQ(e, NV3_ERR_GEN_NO_FIELD);
    EXPECT_EQ(CFDeleteChunk(&file_, kTest, 2), NV3_ERR_GEN_NO_FIELD);
    ASSERT_EQ(CFClose(&file_), 0);
    EXPECT_EQ(Get(name_), row.first + Words(false, CF_TYPE_DELETED, 1, kTest, 3) + "uno" +
                              Words(false, CF_TYPE_DELETED, 2, kTest, 3) + "two" + Words(false, kTest, 1, 0, 5) +
                              "three");

    const FAFileSpec copy = Spec("C:\\copy.cf");
    ASSERT_EQ(CFCreate(&copy, 0, 0, CF_CREATE_REPLACE), 0);
    ASSERT_EQ(CFCopy(&copy, &spec_, nullptr), 0);
    ASSERT_EQ(CFOpen(&file_, &copy, 1), 0);
    EXPECT_EQ(file_.mapCount, 1);
    EXPECT_EQ(Read(kTest, 1), "three");
    ASSERT_EQ(CFClose(&file_), 0);
  }
}

// A file without a map whose older writer appended every rewrite holds
// several live copies of a chunk; the first change of a session keeps the
// last one written and marks the others deleted, so that a look-up, a
// rewrite and a copy all meet that one.
TEST_F(CFTest, CopiesAnOlderWriterLeftSettleOnTheLastOne) {
  const std::string first = Words(false, CF_TYPE_FIRST, CF_ANY, 0, 0);
  Put(name_, first + Words(false, kTest, 1, 0, 3) + "old" + Words(false, kTest, 1, 0, 4) + "new!" +
                 Words(false, kTest, 1, 0, 3) + "new");
  OpenFile();
  Write(kData, 9, "x");
  EXPECT_EQ(Read(kTest, 1), "new");
  Write(kTest, 1, "NEW");
  EXPECT_EQ(Read(kTest, 1), "NEW");
  ASSERT_EQ(CFClose(&file_), 0);
  EXPECT_EQ(Get(name_), first + Words(false, CF_TYPE_DELETED, 1, kTest, 3) + "old" +
                            Words(false, CF_TYPE_DELETED, 1, kTest, 4) + "new!" + Words(false, kTest, 1, 0, 3) + "NEW" +
                            Words(false, kData, 9, 0, 1) + "x");
}

TEST_F(CFTest, FindIteratesAndWalks) {
  Create(2);
  OpenFile();
  Write(kTest, 1, "x");
  Write(kData, 2, "yy");
  ASSERT_EQ(CFDeleteChunk(&file_, kTest, 1), 0);

  // Flags 0 test one header: the first header is no 'DATA'.
  ASSERT_EQ(VFSetPosition(file_.file, FA_FROM_START, 0), 0);
  CFChunkHeader query = {kData, CF_ANY, 0, 0};
  EXPECT_EQ(CFFindChunk(&file_, &query, CF_FIND_HERE), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(VFGetPosition(file_.file), 16);
  EXPECT_EQ(CFFindChunk(&file_, &query, CF_FIND_SCAN), 0);
  EXPECT_EQ(query.length, 2u);
  char yy[2];
  EXPECT_EQ(CFReadData(&file_, yy, 2, nullptr), 0);
  EXPECT_EQ(std::string(yy, 2), "yy");

  CFIterator it;
  CFIterInit(&it, CF_ANY, CF_ANY);
  std::vector<uint32_t> types;
  ErrorCode r;
  while ((r = CFIterNext(&file_, &it)) == 0)
    types.push_back(it.header.type);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(types, (std::vector<uint32_t>{CF_TYPE_FIRST, CF_TYPE_MAP, CF_TYPE_DELETED, kData}));

  struct Seen {
    std::vector<uint32_t> positions;
  } seen;
  const CFChunkHeader all = {CF_ANY, CF_ANY, 0, 0};
  auto proc = [](CFChunkFile *f, const CFChunkHeader *h, uint32_t at, uintptr_t user) -> ErrorCode {
    reinterpret_cast<Seen *>(user)->positions.push_back(at);
    VFSetPosition(f->file, FA_FROM_START, 0); // moved away: the walk puts it back
    return h->type == 0x12345678 ? -5 : 0;
  };
  EXPECT_EQ(CFForEachChunk(&file_, &all, proc, reinterpret_cast<uintptr_t>(&seen)), 0);
  EXPECT_EQ(seen.positions, (std::vector<uint32_t>{0, 16, 64, 81}));

  for (uint32_t type : {CF_TYPE_FIRST, CF_TYPE_MAP, CF_TYPE_DELETED})
    EXPECT_EQ(CFDeleteChunk(&file_, type, CF_ANY), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(CFDeleteChunk(&file_, kTest, 1), NV3_ERR_GEN_NO_FIELD);
  ErrorCode e = 0;
  Read(kTest, 1, &e);
  EXPECT_EQ(e, NV3_ERR_GEN_NO_FIELD);

  CFChunkFile closed = {};
  EXPECT_EQ(CFIterNext(&closed, &it), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(CFFindChunk(&closed, &query, CF_FIND_MAP), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(CFClose(&closed), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(CFTest, UpdateTakesItsBufferLengthAndRefusesAShortOne) {
  Create();
  OpenFile();
  Write(kTest, 1, "12345");
  CFChunkHeader header = {kTest, 1, 0, 0};
  EXPECT_EQ(CFUpdateChunk(&file_, &header, "abcd", 4), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(Read(kTest, 1), "12345");
  EXPECT_EQ(CFUpdateChunk(&file_, &header, "abcdefgh", 8), 0);
  EXPECT_EQ(Read(kTest, 1), "abcde");
  EXPECT_EQ(header.length, 5u);
}

TEST_F(CFTest, CopySkipsReservedAndDeletedChunksAndAsksFirst) {
  Create();
  OpenFile();
  Write(kTest, 1, "keep");
  Write(kTest, 2, "skip");
  Write(kTest, 3, "gone");
  ASSERT_EQ(CFDeleteChunk(&file_, kTest, 3), 0);
  Write(kData, 4, Fill(4, 6000)); // grows the transfer buffer
  ASSERT_EQ(CFClose(&file_), 0);
  const FAFileSpec copy = Spec("C:\\copy.cf");
  ASSERT_EQ(CFCreate(&copy, 0, 0, 0), 0);

  static std::vector<std::pair<int32_t, uint32_t>> calls;
  calls.clear();
  auto callback = [](int32_t phase, const CFChunkHeader *h) -> int32_t {
    calls.push_back({phase, h->id});
    return phase == 0 && h->id == 2;
  };
  ASSERT_EQ(CFCopy(&copy, &spec_, callback), 0);
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, uint32_t>>{{0, 1}, {1, 1}, {0, 2}, {0, 4}, {1, 4}}));
  ASSERT_EQ(CFOpen(&file_, &copy, 1), 0);
  EXPECT_EQ(file_.mapCount, 2);
  EXPECT_EQ(Read(kTest, 1), "keep");
  EXPECT_EQ(Read(kData, 4), Fill(4, 6000));
}

TEST_F(CFTest, PrefsFileIsMadeInThePrefsFolderOnce) {
  ASSERT_EQ(PLMakeSpecialFolders(), 0);
  FAFileSpec folder = Spec("C:\\elsewhere\\");
  static int inits = 0;
  inits = 0;
  auto init = [](int32_t phase, CFChunkFile *f, uintptr_t user) -> ErrorCode {
    ++inits;
    EXPECT_EQ(phase, 1);
    EXPECT_EQ(user, 77u);
    return CFWriteChunk(f, kTest, 1, 0, "new", 3);
  };
  ASSERT_EQ(CFOpenPrefsFile(&file_, "app.prf", folder, init, 0, 77, 0), 0);
  ASSERT_EQ(CFClose(&file_), 0);
  EXPECT_EQ(inits, 1);
  // The second time the file in the Prefs folder is found again.
  ASSERT_EQ(CFOpenPrefsFile(&file_, "app.prf", folder, init, 0, 77, 0), 0);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(Read(kTest, 1), "new");
  ASSERT_EQ(CFClose(&file_), 0);
  PLSpecialFoldersReset();
}

// Hostile files: every row is the whole file, the result of the open and
// what the map, a look-up and a walk make of it.
TEST_F(CFTest, HostileFilesAreRefusedOrReadSafely) {
  const std::string first = Words(false, CF_TYPE_FIRST, CF_ANY, 16, 0);
  const std::string chunk = Words(false, kTest, 1, 0, 3) + "abc";
  const struct {
    const char *what;
    std::string bytes;
    ErrorCode open;
    bool map;
    ErrorCode find; // CFGetChunk(kTest, 1)
    ErrorCode walk; // the last CFIterNext
  } rows[] = {
      {"empty", "", NV3_ERR_GEN_BAD_ARGUMENT, false, 0, 0},
      {"short first header", first.substr(0, 10), NV3_ERR_GEN_BAD_ARGUMENT, false, 0, 0},
      {"no mapl", Words(false, kTest, CF_ANY, 0, 0), NV3_ERR_GEN_BAD_ARGUMENT, false, 0, 0},
      {"map beyond the file", Words(false, CF_TYPE_FIRST, CF_ANY, 5000, 0) + chunk, 0, false, 0, 1},
      {"map of another type", first + chunk, 0, false, 0, 1},
      {"count beyond its slot", first + Words(false, CF_TYPE_MAP, CF_ANY, 3, 32) + Zeros(32) + chunk, 0, false, 0, 1},
      {"slot beyond the file", first + Words(false, CF_TYPE_MAP, CF_ANY, 0, 0x7FFFFFF0) + chunk, 0, false,
       NV3_ERR_GEN_NO_FIELD, NV3_ERR_GEN_BAD_ARGUMENT},
      {"slot cut short", first + Words(false, CF_TYPE_MAP, CF_ANY, 0, 64) + Zeros(20), 0, false, NV3_ERR_GEN_NO_FIELD,
       NV3_ERR_GEN_BAD_ARGUMENT},
      {"chunk longer than the file", NewFile(false, 1) + Words(false, kTest, 1, 0, 0x10000000) + "abc", 0, true,
       NV3_ERR_GEN_BAD_ARGUMENT, NV3_ERR_GEN_BAD_ARGUMENT},
      {"torn trailing header", NewFile(false, 1) + Words(false, kTest, 1, 0, 3).substr(0, 9), 0, true,
       NV3_ERR_GEN_NO_FIELD, 1},
      {"entry naming another chunk",
       first + Words(false, CF_TYPE_MAP, CF_ANY, 1, 16) + Words(false, kTest, 1, 48, 3) + Words(false, kData, 9, 0, 3) +
           "xyz" + chunk,
       0, true, 0, 1},
      {"entry naming the first header",
       first + Words(false, CF_TYPE_MAP, CF_ANY, 1, 16) + Words(false, kTest, 1, 0, 3) + Words(false, kData, 9, 0, 3) +
           "xyz",
       0, true, NV3_ERR_GEN_NO_FIELD, 1},
      {"huge length after a chunk", NewFile(false, 0) + Words(false, kData, 2, 0, 0xFFFFFFF8) + chunk, 0, true,
       NV3_ERR_GEN_NO_FIELD, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Put(name_, row.bytes);
    ASSERT_EQ(CFOpen(&file_, &spec_, 3), row.open);
    if (row.open != 0) {
      EXPECT_EQ(file_.tag, 0u);
      continue;
    }
    EXPECT_EQ(BUFIsValid(&file_.map) != 0, row.map);
    ErrorCode e = 0;
    const std::string data = Read(kTest, 1, &e);
    EXPECT_EQ(e, row.find);
    if (e == 0) {
      EXPECT_EQ(data, "abc"); // never another chunk's bytes
    }
    CFIterator it;
    CFIterInit(&it, CF_ANY, CF_ANY);
    ErrorCode r;
    int steps = 0;
    while ((r = CFIterNext(&file_, &it)) == 0)
      ASSERT_LT(++steps, 10);
    EXPECT_EQ(r, row.walk);
    const CFChunkHeader all = {CF_ANY, CF_ANY, 0, 0};
    auto none = [](CFChunkFile *, const CFChunkHeader *, uint32_t, uintptr_t) -> ErrorCode { return 0; };
    EXPECT_EQ(CFForEachChunk(&file_, &all, none, 0), row.walk == 1 ? 0 : row.walk);
    ASSERT_EQ(CFClose(&file_), 0);
  }
}

// A map left behind by a crash names a deleted slot that a later session
// filled: the slot is read back before it is reused, so the live chunk stays.
TEST_F(CFTest, AStaleMapNeverLetsAWriteOverALiveChunk) {
  const std::string first = Words(false, CF_TYPE_FIRST, CF_ANY, 16, 0);
  const std::string map = Words(false, CF_TYPE_MAP, CF_ANY, 2, 32) + Words(false, CF_TYPE_DELETED, 5, 64, 4) +
                          Words(false, kTest, 1, 64, 4);
  const std::string live = Words(false, kData, 9, 0, 4) + "live";
  Put(name_, first + map + live);
  OpenFile();
  ErrorCode e = 0;
  EXPECT_EQ(Read(kTest, 1, &e), ""); // the map names a 'DATA' header: no match
  EXPECT_EQ(e, NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(Read(kData, 9), "live"); // found by the scan
  Write(kTest, 2, "four");
  EXPECT_EQ(Read(kData, 9), "live");
  EXPECT_EQ(PositionOf(kTest, 2), 84u);
  ASSERT_EQ(CFClose(&file_), 0);
  OpenFile(1);
  EXPECT_EQ(Read(kData, 9), "live");
  EXPECT_EQ(Read(kTest, 2), "four");
  EXPECT_EQ(PositionOf(kData, 9), 64u); // the map was rebuilt from the headers
}

// A move of the map cut short at its last writes: the old map chunk still
// 'rmap' (the first header names the new one), or a new one that the first
// header never came to name. A session that only reads leaves the file as it
// is; the first change marks the stray map deleted, as the move would have.
TEST_F(CFTest, AMapChunkTheFirstHeaderDoesNotNameIsMarkedDeleted) {
  const std::string chunk = Words(false, kTest, 1, 0, 3) + "abc";
  const std::string oldMap = Words(false, CF_TYPE_MAP, CF_ANY, 1, 32) + Words(false, kTest, 1, 64, 3) + Zeros(16);
  const std::string newMap = Words(false, CF_TYPE_MAP, CF_ANY, 1, 64) + Words(false, kTest, 1, 64, 3) + Zeros(48);
  const struct {
    const char *what;
    uint32_t named;  // the map the first header names
    uint32_t stray;  // the other one
    uint32_t length; // the stray's slot
  } cases[] = {{"the old map was not marked", 83, 16, 32}, {"the new map was not named", 16, 83, 64}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Words(false, CF_TYPE_FIRST, CF_ANY, c.named, 0) + oldMap + chunk + newMap;
    Put(name_, bytes);
    OpenFile(1);
    EXPECT_EQ(Read(kTest, 1), "abc");
    ASSERT_EQ(CFClose(&file_), 0);
    EXPECT_EQ(Get(name_), bytes);

    OpenFile();
    Write(kTest, 2, "new");
    ASSERT_EQ(CFClose(&file_), 0);
    const std::string after = Get(name_);
    EXPECT_EQ(after.substr(c.stray, 16), Words(false, CF_TYPE_DELETED, CF_ANY, CF_TYPE_MAP, c.length));
    EXPECT_EQ(after.substr(c.named, 4), LE(CF_TYPE_MAP));
    OpenFile(1);
    EXPECT_EQ(Read(kTest, 1), "abc");
    EXPECT_EQ(Read(kTest, 2), "new");
    ASSERT_EQ(CFClose(&file_), 0);
  }
}

// Damaged files are read, but every change is refused and leaves the bytes
// as they were: a first header whose fourth word is not 0 (it holds no
// data; a walk that stepped by that word would miss the chunks, or list the
// zero bytes of a moved map's old room as chunks and place new ones there),
// a run of headers that jumps over the map, and a last chunk that reaches
// 256 MB past the end.
TEST_F(CFTest, ADamagedFileIsReadButNeverChanged) {
  // A map that moved once: its old room at 16 is a deleted chunk of zeros.
  Create();
  OpenFile();
  for (uint32_t id = 1; id <= 65; ++id)
    Write(kTest, id, Fill(id, 10));
  ASSERT_EQ(CFClose(&file_), 0);
  std::string moved = Get(name_);
  moved.replace(12, 4, LE(16));

  const struct {
    const char *what;
    std::string bytes;
    std::string chunk; // the data of 'TEST' 1
  } rows[] = {
      {"first header's fourth word, no map",
       Words(false, CF_TYPE_FIRST, CF_ANY, 0, 0x00F00000) + Words(false, kTest, 1, 0, 4) + "abcd", "abcd"},
      {"first header's fourth word, a moved map", moved, Fill(1, 10)},
      {"first header's fourth word past the map",
       Words(true, CF_TYPE_FIRST, CF_ANY, 16, 45) + Words(true, CF_TYPE_MAP, CF_ANY, 1, 64) +
           Words(true, kTest, 1, 96, 3) + Zeros(48) + Words(true, kTest, 1, 0, 3) + "abc",
       "abc"},
      {"a chunk whose length jumps over the map",
       Words(false, CF_TYPE_FIRST, CF_ANY, 51, 0) + Words(false, kTest, 1, 0, 3) + "abc" +
           Words(false, kData, 2, 0, 40) + Words(false, CF_TYPE_MAP, CF_ANY, 1, 16) + Words(false, kTest, 1, 16, 3) +
           Zeros(8),
       "abc"},
      {"a last chunk 256 MB past the end", NewFile(false, 1) + Words(false, kTest, 1, 0, 0x10000000) + "abc", ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Put(name_, row.bytes);
    ASSERT_EQ(CFOpen(&file_, &spec_, 3 | CF_MODE_DETECT_ORDER), 0);
    if (!row.chunk.empty()) {
      EXPECT_EQ(Read(kTest, 1), row.chunk);
    }
    EXPECT_EQ(CFWriteChunk(&file_, kTest, 2, 0, "new", 3), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(CFWriteChunk(&file_, kData, 3, 0, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(CFDeleteChunk(&file_, kTest, 1), NV3_ERR_GEN_BAD_ARGUMENT);
    ASSERT_EQ(CFClose(&file_), 0);
    EXPECT_EQ(Get(name_), row.bytes);
  }

  // Walks step from the first header to the next one, whatever its fourth
  // word: the moved map's old room is one deleted chunk, and a copy takes
  // every chunk and nothing else.
  Put(name_, moved);
  OpenFile(1);
  CFIterator it;
  CFIterInit(&it, CF_ANY, CF_ANY);
  std::vector<uint32_t> positions;
  while (CFIterNext(&file_, &it) == 0)
    positions.push_back(it.position);
  ASSERT_EQ(positions.size(), 1u + 1 + 65 + 1);
  EXPECT_EQ(positions[1], 16u);
  EXPECT_EQ(positions[2], 1056u);
  ASSERT_EQ(CFClose(&file_), 0);
  const FAFileSpec copy = Spec("C:\\copy.cf");
  ASSERT_EQ(CFCreate(&copy, 0, 0, 0), 0);
  ASSERT_EQ(CFCopy(&copy, &spec_, nullptr), 0);
  ASSERT_EQ(CFOpen(&file_, &copy, 1), 0);
  EXPECT_EQ(file_.mapCount, 65);
  for (uint32_t id = 1; id <= 65; ++id)
    EXPECT_EQ(Read(kTest, id), Fill(id, 10));
}

// A last chunk cut short by a crash (its header whole, its data not) was
// never reported written: the first change marks it deleted with the length
// the file holds, and the file grows by exactly what is then written, which
// every look-up and walk finds, before and after the file is opened again.
TEST_F(CFTest, AChunkCutShortIsRetiredAndTheFileGrowsByWhatIsWritten) {
  for (bool map : {true, false}) {
    for (uint32_t length : {100u, 0x00F00000u}) {
      SCOPED_TRACE(std::to_string(map) + " " + std::to_string(length));
      const std::string head = map ? NewFile(false, 4) : Words(false, CF_TYPE_FIRST, CF_ANY, 0, 0);
      const std::string bytes = head + Words(false, kTest, 1, 0, length) + "0123456789";
      Put(name_, bytes);
      OpenFile();
      Write(kData, 2, "xyz");
      EXPECT_EQ(VFGetSize(file_.file), int32_t(bytes.size() + 19));
      EXPECT_EQ(Read(kData, 2), "xyz");
      ErrorCode e = 0;
      Read(kTest, 1, &e);
      EXPECT_EQ(e, NV3_ERR_GEN_NO_FIELD);
      ASSERT_EQ(CFClose(&file_), 0);
      const std::string after = Get(name_);
      ASSERT_EQ(after.size(), bytes.size() + 19);
      EXPECT_EQ(after.substr(head.size(), 16), Words(false, CF_TYPE_DELETED, 1, kTest, 10));
      EXPECT_EQ(after.substr(bytes.size()), Words(false, kData, 2, 0, 3) + "xyz");

      OpenFile(1);
      EXPECT_EQ(Read(kData, 2), "xyz");
      CFIterator it;
      CFIterInit(&it, kData, CF_ANY);
      EXPECT_EQ(CFIterNext(&file_, &it), 0);
      EXPECT_EQ(it.position, uint32_t(bytes.size()));
      ASSERT_EQ(CFClose(&file_), 0);
    }
  }
}

// A run of headers past what the map vouches for, as a power cut leaves the
// appends since the last commit: zeros where a header was, a header whose
// length was lost so that its data reads as a header reaching far beyond
// the end, or a last header torn before its length. Neither reads nor the
// first change take them for chunks, nor is the file refused: everything
// appended since the commit goes (the torn last header alone), marked
// deleted to the file's end, and the new chunk goes behind it; a later
// session finds the file settled.
TEST_F(CFTest, ThePartOfAnAppendACutLeftEndsTheRunOfHeaders) {
  const std::string vouched = Words(false, CF_TYPE_FIRST, CF_ANY, 16, 0) + Words(false, CF_TYPE_MAP, CF_ANY, 1, 64) +
                              Words(false, kTest, 1, 96, 3) + Zeros(48) + Words(false, kTest, 1, 0, 3) + "abc";
  const std::string far = Words(false, 0x11111111, 0x22222222, 0x33333333, 0x7FFFFFF0) + "tail";
  const struct {
    const char *what;
    std::string tail;
    uint32_t cut; // where the run ends
  } rows[] = {
      {"a header lost to zeros", Zeros(16) + "0123456789", 115},
      {"a header's length lost", Words(false, kTest, 2, 0, 0) + far, 115},
      {"a header's sector lost and its data's second sector kept", Zeros(16) + Zeros(8) + far, 115},
      {"a last header torn before its length, its data never written",
       Words(false, kTest, 2, 0, 7) + "chunk 2" + Words(false, kTest, 3, 0, 0), 138},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string bytes = vouched + row.tail;
    Put(name_, bytes);
    OpenFile();
    CFIterator it;
    CFIterInit(&it, CF_ANY, CF_ANY);
    uint32_t last = 0;
    while (CFIterNext(&file_, &it) == 0)
      last = it.position;
    EXPECT_LT(last, row.cut); // reads stop where the first change cuts
    Write(kData, 3, "new");
    EXPECT_EQ(PositionOf(kData, 3), uint32_t(bytes.size()));
    EXPECT_EQ(Read(kTest, 1), "abc");
    ASSERT_EQ(CFClose(&file_), 0);
    const std::string after = Get(name_);
    EXPECT_EQ(after.substr(row.cut + 12, 4), LE(uint32_t(bytes.size()) - row.cut - 16));
    EXPECT_EQ(after.substr(row.cut, 4), LE(CF_TYPE_DELETED));
    EXPECT_EQ(after.substr(bytes.size()), Words(false, kData, 3, 0, 3) + "new");

    OpenFile();
    EXPECT_EQ(Read(kTest, 1), "abc");
    EXPECT_EQ(Read(kData, 3), "new");
    CFIterInit(&it, CF_ANY, CF_ANY);
    int live = 0;
    while (CFIterNext(&file_, &it) == 0)
      live += it.header.type == kTest || it.header.type == kData ? 1 : 0;
    EXPECT_EQ(live, row.cut == 138 ? 3 : 2); // chunk 2, whole before the torn header, stays
    const std::string settled = Get(name_);
    Write(kData, 4, "more!");
    EXPECT_EQ(Get(name_).substr(0, settled.size()), settled); // nothing left to repair
    ASSERT_EQ(CFClose(&file_), 0);
  }
}

// Sessions cut by the power at each of their file calls, the cut keeping
// the sectors a row names: whatever it keeps, every chunk reads whole (as
// one of the copies it may have) or is absent, never another chunk's bytes,
// and a later session can change the file.
class CFPowerCut : public CFTest {
protected:
  // Which sectors of the unflushed writes last: those at the offsets named
  // (all with `all`), the file's length always, one sector torn.
  struct Cut {
    const char *what;
    std::vector<int64_t> keep;
    bool all = false;
    int64_t tear = -1;
    int32_t tearBytes = 0;
  };
  static int32_t Choose(const PLCutUnit *unit, void *user) {
    const Cut &cut = *static_cast<const Cut *>(user);
    if (unit->offset < 0 || cut.all) return PL_CUT_KEEP;
    if (unit->offset == cut.tear) return PL_CUT_TEAR;
    for (int64_t k : cut.keep)
      if (k == unit->offset) return PL_CUT_KEEP;
    return PL_CUT_LOSE;
  }

  // Runs session(file) on the file opened, in children the power cut ends
  // before each of its mutating calls in turn, and after its last; calls
  // check(after) on what each leaves (after: the cut came once the session
  // was over), the file put back as `base` first.
  template <typename Session, typename Check>
  void CutEverywhere(const std::string &base, const std::vector<Cut> &cuts, Session session, Check check) {
    Put(name_, base);
    CFChunkFile file;
    ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
    const uint64_t before = PLFileMutationCount();
    session(&file);
    const uint64_t calls = PLFileMutationCount() - before;
    if (file.tag == CF_RECORD_TAG) CFClose(&file);
    for (const Cut &cut : cuts)
      for (uint64_t at = 1; at <= calls + 1; ++at) {
        SCOPED_TRACE(std::string(cut.what) + ", before call " + std::to_string(at));
        Put(name_, base);
        const PLSectorCut sectors = {0, 0, -1, cut.tearBytes, Choose, const_cast<Cut *>(&cut)};
        ASSERT_EQ(RunPowerCutChild(
                      [&] {
                        PLFileSimulateDurability(1);
                        CFChunkFile file;
                        if (CFOpen(&file, &spec_, 3) == 0) session(&file);
                        PLFileDelete("C:\\none"); // a last call for the cut after the session
                        return 0;
                      },
                      at, sectors),
                  PL_CRASH_STATUS);
        check(at > calls);
        if (HasFailure()) return;
      }
  }

  // The data of a chunk after the cut: "" when absent, or cut short (its
  // header whole, the file ending before its data).
  std::string After(uint32_t type, uint32_t id) {
    ErrorCode e = 0;
    const std::string data = Read(type, id, &e);
    EXPECT_TRUE(e == 0 || e == NV3_ERR_GEN_NO_FIELD || e == NV3_ERR_GEN_BAD_ARGUMENT) << e;
    return data;
  }

  // A later session: every chunk reads as `seen` says, a new one is written
  // and found.
  void ChangeAndCheck(const std::map<uint32_t, std::string> &seen) {
    Write(kData, 99, "later");
    ASSERT_EQ(CFClose(&file_), 0);
    OpenFile(1);
    for (const auto &[id, data] : seen)
      EXPECT_EQ(After(kTest, id), data) << id;
    EXPECT_EQ(Read(kData, 99), "later");
    ASSERT_EQ(CFClose(&file_), 0);
  }
};

// Chunk 1 ("AAAA", in the sector at 1024 with a map, at 16 without) is
// rewritten with another length behind a filler, so that the new copy's
// header lies in the sector at 1536 and its data in the one at 2048. A
// disk that keeps the new header without its data, the data without the
// header, or the old header's sector with the new header, leaves the old
// copy or the new one whole: the old one stays live until the new one is on
// the disk, and without a map the new one has its type only from then on.
TEST_F(CFPowerCut, AChunkRewrittenWithAnotherLengthReadsAsOneWholeCopy) {
  const std::vector<Cut> cuts = {
      {"the new header without its data", {1536}},
      {"the new data without its header", {2048}},
      {"the old header's sector and the new header", {0, 1024, 1536}},
      {"nothing", {}},
      {"everything", {}, true},
  };
  for (bool map : {true, false}) {
    SCOPED_TRACE(map ? "with a map" : "without a map");
    const std::string head = map ? NewFile(false, 64) : Words(false, CF_TYPE_FIRST, CF_ANY, 0, 0);
    const uint32_t one = uint32_t(head.size());
    const uint32_t filler = 2032 - one - 20 - 16;
    std::string base =
        head + Words(false, kTest, 1, 0, 4) + "AAAA" + Words(false, kTest, 2, 0, filler) + Fill(2, filler);
    if (map) {
      base.replace(16, 48,
                   Words(false, CF_TYPE_MAP, CF_ANY, 2, 1024) + Words(false, kTest, 1, one, 4) +
                       Words(false, kTest, 2, one + 20, filler));
    }
    CutEverywhere(
        base, cuts,
        [](CFChunkFile *file) {
          CFWriteChunk(file, kTest, 1, 0, "BBBBBBBB", 8);
          CFClose(file);
        },
        [&](bool after) {
          OpenFile();
          const std::string one = After(kTest, 1);
          EXPECT_TRUE(one == (after ? "BBBBBBBB" : "AAAA") || one == "BBBBBBBB") << one;
          EXPECT_EQ(After(kTest, 2), Fill(2, filler));
          ChangeAndCheck({{1, one}, {2, Fill(2, filler)}});
        });
  }
}

// A chunk (8) written over a deleted chunk's room (deleted before the
// session, or by the session itself), whose header lies in the sector at
// 1536 and data in the one at 2048, between two appends (9 before, 10
// after, both in the sector at 2048): whatever sectors last, each reads
// whole or not at all, the deleted chunk never comes back, and a chunk the
// session deleted reads as it was or not at all. Chunk 8 is live only once
// the flush before its type has made chunk 9 last, so 9 reads whenever 8
// does, even when the cut lost 10's header.
TEST_F(CFPowerCut, AChunkInADeletedChunksRoomIsLiveOnlyWithItsData) {
  const std::vector<Cut> cuts = {
      {"the header without the data", {1536}},
      {"the data without the header", {2048}},
      {"the header's sector torn inside the type", {2048}, false, 1536, 2032 - 1536 + 2},
      {"nothing", {}},
      {"everything", {}, true},
  };
  const uint32_t filler = 2032 - 1056 - 16;
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "deleted before" : "deleted in the session");
    const uint32_t type = before ? CF_TYPE_DELETED : kTest;
    const std::string base = Words(false, CF_TYPE_FIRST, CF_ANY, 16, 0) + Words(false, CF_TYPE_MAP, CF_ANY, 2, 1024) +
                             Words(false, kTest, 2, 1056, filler) + Words(false, type, 7, 2032, 8) + Zeros(1024 - 32) +
                             Words(false, kTest, 2, 0, filler) + Fill(2, filler) +
                             Words(false, type, 7, before ? kTest : 0, 8) + "ZZZZZZZZ";
    CutEverywhere(
        base, cuts,
        [&](CFChunkFile *file) {
          if (!before) CFDeleteChunk(file, kTest, 7);
          CFWriteChunk(file, kTest, 9, 0, "99999", 5);
          CFWriteChunk(file, kTest, 8, 0, "YYYYYYYY", 8);
          CFWriteChunk(file, kTest, 10, 0, "1010101010", 10);
          CFClose(file);
        },
        [&](bool after) {
          OpenFile();
          const std::string seven = After(kTest, 7);
          EXPECT_TRUE(seven.empty() || (!before && !after && seven == "ZZZZZZZZ")) << seven;
          const std::string eight = After(kTest, 8), nine = After(kTest, 9), ten = After(kTest, 10);
          EXPECT_TRUE(eight == "YYYYYYYY" || (!after && eight.empty())) << eight;
          EXPECT_TRUE(nine == "99999" || (!after && eight.empty() && nine.empty())) << nine;
          EXPECT_TRUE(ten == "1010101010" || (!after && ten.empty())) << ten;
          EXPECT_EQ(After(kTest, 2), Fill(2, filler));
          ChangeAndCheck({{2, Fill(2, filler)}, {7, seven}, {8, eight}, {9, nine}, {10, ten}});
        });
  }
}

// A write that a commit flushed reads back after any later cut: a close
// commits even when the map did not change, and an update marks the copies
// replaced before it deleted and flushes the marks.
TEST_F(CFPowerCut, WhatACommitFlushedLastsAnyLaterCut) {
  std::string base = NewFile(false, 64) + Words(false, kTest, 1, 0, 4) + "AAAA" + Words(false, kTest, 2, 0, 4) + "2222";
  base.replace(16, 48,
               Words(false, CF_TYPE_MAP, CF_ANY, 2, 1024) + Words(false, kTest, 1, 1056, 4) +
                   Words(false, kTest, 2, 1076, 4));
  const struct {
    const char *what;
    void (*session)(CFChunkFile *file);
    std::string one, two;
  } rows[] = {
      {"a close after a rewrite in place",
       [](CFChunkFile *file) {
         CFWriteChunk(file, kTest, 1, 0, "BBBB", 4);
         CFClose(file);
       },
       "BBBB", "2222"},
      {"an update after a rewrite with another length",
       [](CFChunkFile *file) {
         CFWriteChunk(file, kTest, 1, 0, "BBBBBBBB", 8);
         CFChunkHeader two = {kTest, 2, 0, 0};
         CFUpdateChunk(file, &two, "3333", 4);
       },
       "BBBBBBBB", "3333"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    CutEverywhere(base, {{"nothing", {}}}, row.session, [&](bool after) {
      OpenFile();
      const std::string one = After(kTest, 1), two = After(kTest, 2);
      if (after) {
        EXPECT_EQ(one, row.one);
        EXPECT_EQ(two, row.two);
      } else {
        EXPECT_TRUE(one == "AAAA" || one == row.one) << one;
        EXPECT_TRUE(two == "2222" || two == row.two) << two;
      }
      ChangeAndCheck({{1, one}, {2, two}});
    });
  }
}

} // namespace
