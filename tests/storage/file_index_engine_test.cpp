// The engine's volumes: the bytes of a new container, commit stamps and
// commit points, safe-mode switches, the I/O counters, index headers of
// files with their user data, and the alerts of a failed open.
#include "platform/alert_sink.h"
#include "tests/storage/file_index_volume_fixture.h"
#include "toolkit/storage/file_index_io.h"

namespace {

constexpr uint32_t B(uint32_t block) { return block * FI_BLOCK_SIZE; }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s += char(b);
  return s;
}

class FIEngine : public FIVolumeTest {};

TEST_F(FIEngine, ANewContainerHoldsItsTwoHeaderBlocks) {
  const struct {
    uint32_t flags;
    std::string type;
  } cases[] = {{FI_CREATE_PACKAGE, "*BJM"}, {0, "*CLU"}};
  for (const auto &c : cases) {
    FIEngineVolumePart scratch;
    Put("vol.fi", "old bytes");
    Put(JournalName(), "an older container's journal");
    ASSERT_EQ(FIEngineCreateVolume(&scratch, &spec_, 0, c.flags), 0);
    EXPECT_FALSE(There(JournalName()));
    const std::string file = Get("vol.fi");
    ASSERT_EQ(file.size(), 2048u) << c.type;
    // The 13 volume words, then their committed copy: block size, free head
    // -1, end of data 2048, allocated end 0, two reserved words; the end of
    // data at the last commit least significant byte first, the length at
    // the last commit big-endian; the rest 0.
    const std::string fields = Bytes({0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 8, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0,    0,    0,    0,    0, 8, 0, 0, 0, 0, 8, 0}) +
                               std::string(20, '\0');
    EXPECT_EQ(file.substr(0, 20), c.type + std::string(16, '\0'));
    EXPECT_EQ(file.substr(20, 52), fields);
    EXPECT_EQ(file.substr(72, 52), fields);
    EXPECT_EQ(file.substr(124, 900), std::string(900, '\0'));
    EXPECT_EQ(file.substr(1024, 8), Bytes({0x2A, 0x43, 0x48, 0x4B, 0, 0, 4, 0}));
    EXPECT_EQ(file.substr(1032), std::string(1016, '\0'));
  }
  // Index 0 needs the index package.
  FIEngineVolumePart scratch;
  EXPECT_EQ(FIEngineCreateVolume(&scratch, &spec_, 1, 0), NV3_ERR_GEN_NULL_HANDLE);
}

TEST_F(FIEngine, CommitStoresItsStampAndMinusOneKeepsIt) {
  Create();
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(FIEngineCommit(&part_, 0x01020304), 0);
  uint32_t stamp = 0;
  FIEngineGetCommitStamp(&part_, &stamp);
  EXPECT_EQ(stamp, 0x01020304u);
  EXPECT_EQ(Get("vol.fi").substr(56, 4), Bytes({4, 3, 2, 1}));
  EXPECT_EQ(Get("vol.fi").substr(108, 4), Bytes({4, 3, 2, 1}));
  ASSERT_EQ(FIEngineCommit(&part_, 0xFFFFFFFF), 0);
  FIEngineGetCommitStamp(&part_, &stamp);
  EXPECT_EQ(stamp, 0x01020304u);
  ASSERT_EQ(Close(0x0A0B0C0D), 0);
  EXPECT_EQ(Get("vol.fi").substr(56, 4), Bytes({0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST_F(FIEngine, ACommitPointRecordsTheEndAndTheLength) {
  Create();
  ASSERT_EQ(Open(), 0);
  uint8_t *image = nullptr;
  uint32_t at = 0;
  ASSERT_EQ(FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0), 0);
  EXPECT_EQ(at, 2048u);
  FillData(image, 1);
  FICacheMarkDirty(image, 0);
  EXPECT_EQ(FIEngineHasChanges(&part_), 1);
  ASSERT_EQ(FIEngineCommit(&part_, 1), 0);
  EXPECT_EQ(FIEngineHasChanges(&part_), 0);
  const std::string header = Get("vol.fi").substr(0, 124);
  // End of data 3072; allocated end and length 34,816 after the growth.
  EXPECT_EQ(header.substr(28, 8), Bytes({0, 0, 0x0C, 0, 0, 0, 0x88, 0}));
  EXPECT_EQ(header.substr(44, 8), Bytes({0, 0x0C, 0, 0, 0, 0, 0x88, 0}));
  EXPECT_EQ(header.substr(72, 52), header.substr(20, 52));
  EXPECT_EQ(Get("vol.fi").size(), 34816u);
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIEngine, ASafeVolumeClosedWithoutChangesLeavesNoJournal) {
  Create();
  const std::string before = Get("vol.fi");
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(There(JournalName()));
  ASSERT_EQ(Close(), 0);
  EXPECT_FALSE(There(JournalName()));
  EXPECT_EQ(Get("vol.fi"), before);
  // Without safe mode no journal is made at all.
  ASSERT_EQ(Open(0), 0);
  EXPECT_FALSE(There(JournalName()));
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIEngine, SafeModeSwitches) {
  Create();
  const struct {
    uint32_t flags;
    ErrorCode word;
  } cases[] = {{FI_OPEN_SAFE, 0x8000}, {0, 3}, {FI_OPEN_WRITE_MODE_1, 1}};
  for (const auto &c : cases) {
    ASSERT_EQ(Open(c.flags), 0);
    EXPECT_EQ(FIEngineGetSafeMode(&part_, 0), c.word) << c.flags;
    // Asking switches safe mode off; leave sets the write mode to 0.
    EXPECT_EQ(FIEngineGetSafeMode(&part_, 1), c.word & 3) << c.flags;
    EXPECT_EQ(FIEngineGetSafeMode(&part_, 0), 0) << c.flags;
    EXPECT_EQ(FIEngineSetSafeMode(&part_, c.word), 0);
    EXPECT_EQ(FIEngineGetSafeMode(&part_, 0), c.word);
    FIEngineSetSafeMode(&part_, uint32_t(c.word));
    ASSERT_EQ(Close(), 0);
  }
}

TEST_F(FIEngine, EveryOpenResetsTheIOCounters) {
  Create();
  ASSERT_EQ(Open(0), 0);
  FIIOCounters io{};
  FIGetIOCounters(&io);
  // The volume header and the index header were read.
  EXPECT_EQ(io.blocksRead, 2u);
  EXPECT_EQ(io.blocksWritten, 0u);
  uint8_t *image = nullptr;
  ASSERT_EQ(FICacheGetBlock(V(), FI_INDEX_HEADER_AT, &image, nullptr, 0), 0);
  FIGetIOCounters(&io);
  EXPECT_EQ(io.blocksRead, 2u) << "a cache hit is no transfer";
  ASSERT_EQ(Close(), 0);
  ASSERT_EQ(Open(0), 0);
  FIGetIOCounters(&io);
  EXPECT_EQ(io.blocksRead, 2u);
  ASSERT_EQ(Close(), 0);
}

TEST_F(FIEngine, FileHeadersCarryTheirUserData) {
  Create();
  ASSERT_EQ(Open(), 0);
  uint32_t at = 0;
  ASSERT_EQ(FICreateFileHeader(&part_, "hello", 5, &at), 0);
  EXPECT_EQ(at, B(2));
  const std::string block = OnDiskBlock(at);
  EXPECT_EQ(block.substr(0, 8), Bytes({0x2A, 0x43, 0x48, 0x4B, 0, 0, 8, 0}));
  EXPECT_EQ(block.substr(20, 6), std::string("hello\0", 6));
  EXPECT_EQ(block.substr(148, 2), Bytes({0, 0}));
  char buffer[200] = {};
  EXPECT_EQ(FIReadUserData(&part_, nullptr, at, buffer, 200), 128);
  EXPECT_STREQ(buffer, "hello");
  ASSERT_EQ(FIWriteUserData(&part_, nullptr, at, "world", 5), 0);
  FIIndexHeader header{};
  ASSERT_EQ(FIAttachHeader(&part_, &header, at), 0);
  EXPECT_EQ(FIReadUserData(&part_, &header, 0, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(FIGetIndexCount(&part_, &header), 0);
  EXPECT_EQ(FIDeleteFileHeader(&part_, at), NV3_ERR_GEN_BUSY);
  ASSERT_EQ(FIDetachHeader(&part_, &header), 0);
  EXPECT_EQ(OnDiskBlock(at).substr(20, 5), "world");
  ASSERT_EQ(FIDeleteFileHeader(&part_, at), 0);
  EXPECT_EQ(OnDiskBlock(at).substr(0, 4), "*FRE");
  EXPECT_EQ(FIDeleteFileHeader(&part_, FI_INDEX_HEADER_AT), ERRMakeCode(ERR_PKG_FILE_INDEX, 3));
  const struct {
    const char *what;
    int32_t length;
    ErrorCode expected;
  } bad[] = {{"no room", 0, NV3_ERR_GEN_BAD_ARGUMENT}, {"negative", -1, NV3_ERR_GEN_BAD_ARGUMENT}};
  for (const auto &b : bad)
    EXPECT_EQ(FIWriteUserData(&part_, nullptr, 0, "x", b.length), b.expected) << b.what;
  EXPECT_EQ(FICreateFileHeader(&part_, buffer, 129, &at), NV3_ERR_GEN_BAD_ARGUMENT);
  ASSERT_EQ(Close(), 0);
}

// What the package reaches the cache with: a block read and changed, pins,
// stamps that pick which blocks a flush writes, every volume's blocks
// written at once, and an extra buffer of the caller's.
TEST_F(FIEngine, ThePackagesCacheWrappersReachTheCache) {
  Create();
  ASSERT_EQ(Open(0), 0);
  EXPECT_EQ(FIEngineDefaultContext(&part_), nullptr); // no index package here
  uint8_t *header = nullptr;
  ASSERT_EQ(FIGetBlockImage(V(), FI_INDEX_HEADER_AT, &header, nullptr), 0);
  EXPECT_EQ(header[0], '*');
  ASSERT_EQ(FIPinBlockImage(header), 0);
  EXPECT_NE(FICacheSlotOf(header)->flags & FI_SLOT_PINNED, 0u);
  ASSERT_EQ(FIUnpinBlockImage(header), 0);
  EXPECT_EQ(FICacheSlotOf(header)->flags & FI_SLOT_PINNED, 0u);
  header[20] = 0x11; // the first byte of the user data
  ASSERT_EQ(FIMarkBlockImageDirty(header, 0), 0);

  // A new block changed under a stamp of its own: a flush of that stamp
  // writes it and leaves the header, changed before, waiting.
  const uint32_t stamp = FINextStamp();
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(FINextStamp(), stamp + 1);
  uint8_t *fresh = nullptr;
  uint32_t offset = 0;
  ASSERT_EQ(FIGetBlockImage(V(), FI_NO_BLOCK, &fresh, &offset), 0);
  EXPECT_EQ(offset, 2048u);
  EXPECT_EQ(FICacheSlotOf(fresh)->flags & FI_SLOT_MODE_10000, uint32_t(FI_SLOT_MODE_10000));
  BIOPutBE32(fresh, FI_TYPE_DATA);
  ASSERT_EQ(FIMarkBlockImageDirty(fresh, 0), 0);
  ASSERT_EQ(FIFlushStamps(V(), stamp + 1, 0xFFFFFFFF), 0);
  EXPECT_EQ(OnDiskBlock(offset).substr(0, 4), "*DAT");
  EXPECT_EQ(OnDiskBlock(FI_INDEX_HEADER_AT)[20], 0);
  EXPECT_EQ(FIEngineHasChanges(&part_), 1);
  ASSERT_EQ(FIFlushAllBlocks(), 0);
  EXPECT_EQ(OnDiskBlock(FI_INDEX_HEADER_AT)[20], 0x11);
  EXPECT_EQ(FIEngineHasChanges(&part_), 0);

  // A block written at once.
  fresh[100] = 0x22;
  ASSERT_EQ(FIMarkBlockImageDirty(fresh, 0), 0);
  ASSERT_EQ(FIWriteBlockImageNow(fresh), 0);
  EXPECT_EQ(OnDiskBlock(offset)[100], 0x22);

  // A caller's buffer serves as one more slot until the cache closes.
  FICacheSlot extra{};
  const int32_t extras = FICacheState()->extraCount;
  ASSERT_EQ(FIAddCacheBuffer(&extra), 0);
  ASSERT_EQ(FIMarkCacheBuffer(&extra), 0);
  EXPECT_EQ(FICacheState()->extraCount, extras + 1);
  EXPECT_EQ(extra.flags, uint32_t(FI_SLOT_EXTRA | FI_SLOT_MARKED));
  EXPECT_EQ(FIAddCacheBuffer(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  ASSERT_EQ(Close(), 0);
}

std::vector<std::string> gAlerts;

TEST_F(FIEngine, AFailedOpenIsAnAlertInTheLogAndAnError) {
  gAlerts.clear();
  FIEngineSetAlertSink([](const char *tag, ErrorCode code) { gAlerts.push_back(tag + std::to_string(code)); });
  const size_t boxes = PLAlertCount();
  EXPECT_EQ(Open(), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(gAlerts, std::vector<std::string>{"OX-2"});
  EXPECT_EQ(PLAlertCount(), boxes) << "no alert box";
  // A container whose header is no volume header is refused and closed.
  Put("vol.fi", std::string(2048, 'x'));
  EXPECT_EQ(Open(), NV3_ERR_FI_WRONG_TYPE);
  EXPECT_EQ(part_.open, 0);
  FIEngineSetAlertSink(nullptr);
}

TEST_F(FIEngine, NothingRunsBeforeTheEngineStarts) {
  Create();
  ASSERT_EQ(FIEngineTerm(), 1);
  EXPECT_EQ(FIEngineTerm(), 0);
  EXPECT_EQ(Open(), NV3_ERR_GEN_NOT_STARTED);
  FIEngineVolumePart scratch;
  EXPECT_EQ(FIEngineCreateVolume(&scratch, &spec_, 0, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIEngineCommit(&part_, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIEngineCommitAll(&part_, 0, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIEngineDefaultContext(&part_), nullptr);
  // The package's cache wrappers too.
  uint8_t *image = nullptr;
  uint32_t offset = 0;
  FICacheSlot slot{};
  EXPECT_EQ(FIGetBlockImage(V(), FI_NO_BLOCK, &image, &offset), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIFlushAllBlocks(), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIWriteBlockImageNow(slot.image), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIMarkBlockImageDirty(slot.image, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIPinBlockImage(slot.image), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIUnpinBlockImage(slot.image), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FINextStamp(), 0u);
  EXPECT_EQ(FIFlushStamps(nullptr, 0, 0xFFFFFFFF), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIAddCacheBuffer(&slot), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIMarkCacheBuffer(&slot), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(slot.flags, 0u);
  ASSERT_EQ(FIEngineInit(), 1);
  EXPECT_EQ(FIEngineInit(), 0);
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Close(), 0);
}

} // namespace
