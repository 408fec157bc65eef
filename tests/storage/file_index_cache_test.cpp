#include "toolkit/storage/file_index_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/local_memory.h"
#include "tests/storage/file_index_fixture.h"
#include "tests/storage/file_index_volume_fixture.h"
#include "toolkit/storage/file_index_engine.h"
#include "toolkit/storage/file_index_free.h"

namespace {

constexpr uint32_t B(uint32_t block) { return block * FI_BLOCK_SIZE; }

enum Op { kGet, kGetOnly, kDirty, kDirtyNow, kPin, kUnpin, kFlush, kFlushStamps, kNextStamp, kDrop };

struct Step {
  Op op;
  uint32_t offset = 0; // kFlushStamps: low
  uint32_t high = 0;
  ErrorCode result = 0;
};

struct Counts {
  uint32_t lookups, hits, misses, writeBacks, read, written;
  int32_t handedOut;
};

struct Where {
  uint32_t offset;
  int32_t slot; // -1: not cached
};

struct Sequence {
  const char *what;
  std::vector<Step> steps;
  Counts counts;
  std::vector<Where> where;
  std::vector<uint32_t> rewritten; // blocks whose bytes on disk changed
};

std::vector<Step> Each(Op op, uint32_t firstBlock, uint32_t n) {
  std::vector<Step> steps;
  for (uint32_t i = 0; i < n; ++i)
    steps.push_back({op, B(firstBlock + i)});
  return steps;
}

// The offsets of n blocks from firstBlock on, and of n2 from first2 on.
std::vector<uint32_t> Blocks(uint32_t firstBlock, uint32_t n, uint32_t first2 = 0, uint32_t n2 = 0) {
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < n; ++i)
    offsets.push_back(B(firstBlock + i));
  for (uint32_t i = 0; i < n2; ++i)
    offsets.push_back(B(first2 + i));
  return offsets;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

class FICacheSequences : public FIContainer {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    Make(70); // blocks 2 .. 71
  }

  int32_t SlotIndex(uint32_t offset) {
    const FICacheSlot *slot = FICacheFind(&volume_, offset);
    if (slot == nullptr) return -1;
    return int32_t(slot - FICacheState()->slots);
  }

  ErrorCode Run(const Step &s) {
    uint8_t *image = nullptr;
    FICacheSlot *slot = FICacheFind(&volume_, s.offset);
    switch (s.op) {
    case kGet: return FICacheGetBlock(&volume_, s.offset, &image, nullptr, 0);
    case kGetOnly: return FICacheGetBlock(&volume_, s.offset, &image, nullptr, FI_CACHE_ONLY_CACHED);
    case kDirty:
    case kDirtyNow:
      if (slot == nullptr) return -9999;
      slot->image[100] = 0xEE;
      return FICacheMarkDirty(slot->image, s.op == kDirtyNow ? uint32_t(FI_CACHE_WRITE_NOW) : 0u);
    case kPin: return slot == nullptr ? -9999 : FICachePin(slot->image);
    case kUnpin: return slot == nullptr ? -9999 : FICacheUnpin(slot->image);
    case kFlush: return FICacheFlush(&volume_, 0);
    case kFlushStamps: return FICacheFlushStamps(&volume_, 0, s.offset, s.high);
    case kNextStamp: FICacheNextStamp(); return 0;
    case kDrop: return FICacheDrop(&volume_, s.offset);
    }
    return -9999;
  }
};

TEST_F(FICacheSequences, CountersSlotsAndWriteBacks) {
  const Sequence sequences[] = {
      {"a miss, then a hit", {{kGet, B(2)}, {kGet, B(2)}}, {2, 1, 1, 0, 1, 0, 1}, {{B(2), 2}}, {}},
      {"mode 0x8000 does not read a missing block",
       {{kGetOnly, B(2), 0, NV3_ERR_GEN_NO_FIELD}, {kGet, B(2)}, {kGetOnly, B(2)}},
       {3, 1, 1, 0, 1, 0, 1},
       {{B(2), 2}},
       {}},
      {"offset 65,536 past its home slot",
       {{kGet, B(3)}, {kGet, B(3) + 65536}},
       {2, 0, 2, 0, 2, 0, 2},
       {{B(3), 3}, {B(3) + 65536, 4}},
       {}},
      {"a dirty block is written once",
       {{kGet, B(2)}, {kDirty, B(2)}, {kFlush}, {kFlush}},
       {1, 0, 1, 1, 1, 1, 1},
       {{B(2), 2}},
       {B(2)}},
      {"a block marked to be written now",
       {{kGet, B(5)}, {kDirtyNow, B(5)}, {kFlush}},
       {1, 0, 1, 1, 1, 1, 1},
       {{B(5), 5}},
       {B(5)}},
      // With every slot dirty, an eviction writes them all back at once
      // (64 contiguous blocks: one write), so that the evictions that
      // follow find clean slots; the least recently used slot goes.
      {"the 65th block writes the dirty ones back, then takes the oldest",
       Join({Each(kGet, 2, 64), Each(kDirty, 2, 64), {{kGet, B(66)}}}),
       {65, 0, 65, 64, 65, 64, 64},
       {{B(2), -1}, {B(66), 2}, {B(3), 3}},
       Blocks(2, 64)},
      {"the next evictions cost no write",
       Join({Each(kGet, 2, 64), Each(kDirty, 2, 64), Each(kGet, 66, 3)}),
       {67, 0, 67, 64, 67, 64, 64},
       {{B(2), -1}, {B(3), -1}, {B(4), -1}, {B(5), 5}, {B(66), 2}, {B(67), 3}, {B(68), 4}},
       Blocks(2, 64)},
      {"a block used since is not the oldest",
       Join({Each(kGet, 2, 64), {{kGet, B(2)}, {kGet, B(66)}}}),
       {66, 1, 65, 0, 65, 0, 64},
       {{B(2), 2}, {B(3), -1}, {B(66), 3}},
       {}},
      {"a clean slot is taken before a dirty one",
       Join({Each(kGet, 2, 64), Each(kDirty, 2, 8), Each(kDirty, 27, 39), {{kGet, B(66)}}}),
       {65, 0, 65, 0, 65, 0, 64},
       {{B(10), -1}, {B(66), 10}, {B(2), 2}},
       {}},
      // Taking one of the last few clean slots has the dirty blocks written
      // back together, so that blocks read from then on find clean slots.
      {"the last clean slots taken, the dirty ones are written back",
       Join({Each(kGet, 2, 64), Each(kDirty, 2, 8), Each(kDirty, 11, 55), {{kGet, B(66)}}}),
       {65, 0, 65, 63, 65, 63, 64},
       {{B(10), -1}, {B(66), 10}, {B(2), 2}},
       Blocks(2, 8, 11, 55)},
      {"a pinned slot is never given away",
       Join({Each(kGet, 2, 64), {{kPin, B(2)}, {kGet, B(66)}, {kUnpin, B(2)}}}),
       {65, 0, 65, 0, 65, 0, 64},
       {{B(2), 2}, {B(3), -1}, {B(66), 3}},
       {}},
      {"every slot pinned: no slot, nothing evicted",
       Join({Each(kGet, 2, 64), Each(kPin, 2, 64), {{kGet, B(66), 0, NV3_ERR_GEN_NONE_FREE}}}),
       {65, 0, 65, 0, 64, 0, 64},
       {{B(2), 2}, {B(66), -1}},
       {}},
      {"stamp ranges pick the blocks changed under them",
       {{kNextStamp},
        {kGet, B(2)},
        {kDirty, B(2)},
        {kNextStamp},
        {kGet, B(3)},
        {kDirty, B(3)},
        {kGet, B(4)},
        {kDirty, B(4)},
        {kFlushStamps, 1, 1},
        {kFlushStamps, 0xFFFFFFFF, 0xFFFFFFFF}},
       {3, 0, 3, 3, 3, 3, 3},
       {{B(2), 2}},
       {B(2), B(3), B(4)}},
      {"a range below the current stamp leaves newer blocks dirty",
       {{kNextStamp}, {kGet, B(2)}, {kDirty, B(2)}, {kNextStamp}, {kGet, B(3)}, {kDirty, B(3)}, {kFlushStamps, 0, 1}},
       {2, 0, 2, 1, 2, 1, 2},
       {},
       {B(2)}},
      {"a dropped block is forgotten unwritten and read again",
       {{kGet, B(2)}, {kDirty, B(2)}, {kDrop, B(2)}, {kFlush}, {kGet, B(2)}},
       {2, 0, 2, 0, 2, 0, 1},
       {{B(2), 2}},
       {}},
  };
  for (const Sequence &seq : sequences) {
    SCOPED_TRACE(seq.what);
    Make(70);
    std::vector<std::string> before;
    for (uint32_t b = 0; b < 72; ++b)
      before.push_back(OnDisk(B(b)));
    for (size_t i = 0; i < seq.steps.size(); ++i)
      ASSERT_EQ(Run(seq.steps[i]), seq.steps[i].result) << "step " << i;
    const FICacheStats s = Stats();
    EXPECT_EQ(s.lookups, seq.counts.lookups);
    EXPECT_EQ(s.hits, seq.counts.hits);
    EXPECT_EQ(s.misses, seq.counts.misses);
    EXPECT_EQ(s.writeBacks, seq.counts.writeBacks);
    EXPECT_EQ(IO().blocksRead, seq.counts.read);
    EXPECT_EQ(IO().blocksWritten, seq.counts.written);
    EXPECT_EQ(FICacheState()->handedOut, seq.counts.handedOut);
    for (const Where &w : seq.where)
      EXPECT_EQ(SlotIndex(w.offset), w.slot) << "offset " << w.offset;
    for (uint32_t b = 0; b < 72; ++b) {
      const bool changed = std::find(seq.rewritten.begin(), seq.rewritten.end(), B(b)) != seq.rewritten.end();
      EXPECT_EQ(OnDisk(B(b)) != before[b], changed) << "block " << b;
    }
  }
}

using FICache = FIContainer;

// A volume that closes takes its slots with it; a volume whose record lies
// at the same address later never sees the earlier one's blocks, even when
// the earlier one never released them.
TEST_F(FICache, SlotsBelongToAVolumeIdNotAnAddress) {
  uint8_t *image = nullptr;
  ASSERT_EQ(FICacheGetBlock(&volume_, B(2), &image, nullptr, 0), 0);
  image[100] = 0xAB;
  ASSERT_EQ(FICacheMarkDirty(image, 0), 0);

  // A second volume, another file, open at the same time: same offsets,
  // separate slots.
  Put("other.fi", OnDisk(0, FI_BLOCK_SIZE * 10));
  FIEngineVolume other{};
  FAFileSpec spec;
  FAMakeSpec(&spec, "C:\\other.fi", 1);
  ASSERT_EQ(FAOpenFileInPlace(&other.file, &spec, 0), 0);
  ASSERT_EQ(FIReadVolumeHeader(&other), 0);
  ASSERT_EQ(FIBindVolume(&other), 0);
  ASSERT_EQ(FICacheOpen(-1, FI_BLOCK_SIZE), 0);
  uint8_t *otherImage = nullptr;
  ASSERT_EQ(FICacheGetBlock(&other, B(2), &otherImage, nullptr, 0), 0);
  EXPECT_NE(otherImage, image);
  EXPECT_EQ(otherImage[100], FillOf(B(2)));
  EXPECT_EQ(FICacheState()->handedOut, 2);

  // Closing the second drops its slot and leaves the first's alone.
  ASSERT_EQ(FICacheReleaseVolume(&other), 0);
  EXPECT_EQ(other.id, 0u);
  EXPECT_EQ(FICacheState()->handedOut, 1);
  EXPECT_EQ(FICacheFind(&volume_, B(2)), FICacheSlotOf(image));

  // The same record opened again on the other file is a new volume: the
  // block is read from its own file.
  ASSERT_EQ(FIBindVolume(&other), 0);
  ASSERT_EQ(FICacheGetBlock(&other, B(2), &otherImage, nullptr, 0), 0);
  EXPECT_EQ(otherImage[100], FillOf(B(2)));
  ASSERT_EQ(FICacheReleaseVolume(&other), 0);
  FICacheClose();
  FACloseFile(&other.file);

  // Releasing the first writes its dirty block back and frees its slots.
  ASSERT_EQ(FICacheReleaseVolume(&volume_), 0);
  EXPECT_EQ(FICacheState()->handedOut, 0);
  EXPECT_EQ(uint8_t(OnDisk(B(2))[100]), 0xAB);
  EXPECT_EQ(FICacheAnyDirty(), 0);

  // A record rebound without release (a forgotten close) still gets no
  // hit on what its old id cached.
  ASSERT_EQ(FIBindVolume(&volume_), 0);
  ASSERT_EQ(FICacheGetBlock(&volume_, B(3), &image, nullptr, 0), 0);
  ASSERT_EQ(FIBindVolume(&volume_), 0);
  EXPECT_EQ(FICacheFind(&volume_, B(3)), nullptr);
}

// A volume whose container closes without releasing its slots, and whose
// record is then freed: every way the cache meets those slots (a flush of
// all volumes, a group's before-image saves, the dirty question, a slot
// taken for another block) drops them unwritten and never reads the
// record (AddressSanitizer watches it).
TEST_F(FICache, SlotsOfAVolumeClosedWithoutReleaseAreDroppedUnread) {
  Make(70);
  Put("gone.fi", OnDisk(0, FI_BLOCK_SIZE * 10));
  const std::string untouched = Get("gone.fi");
  const struct {
    const char *what;
    ErrorCode (*meet)(FIEngineVolume *living);
    bool fillsTheCache;
  } ways[] = {
      {"flush of all volumes", [](FIEngineVolume *) { return FICacheFlush(nullptr, 0); }, false},
      {"before-image saves", [](FIEngineVolume *) { return FICacheSaveBeforeImages(nullptr); }, false},
      {"dirty question", [](FIEngineVolume *) { return ErrorCode(FICacheAnyDirty()); }, false},
      {"slots taken for other blocks",
       [](FIEngineVolume *living) {
         uint8_t *image = nullptr;
         for (uint32_t b = 2; b < 2 + FI_CACHE_SLOTS; ++b)
           if (ErrorCode e = FICacheGetBlock(living, B(b), &image, nullptr, 0)) return e;
         return ErrorCode(0);
       },
       true},
  };
  for (const auto &way : ways) {
    SCOPED_TRACE(way.what);
    auto *gone = new FIEngineVolume{};
    FAFileSpec spec;
    FAMakeSpec(&spec, "C:\\gone.fi", 1);
    ASSERT_EQ(FAOpenFileInPlace(&gone->file, &spec, 0), 0);
    ASSERT_EQ(FIReadVolumeHeader(gone), 0);
    ASSERT_EQ(FIBindVolume(gone), 0);
    // A dirty block whose write-back would go through the record, and a
    // pinned one that must not hold its slot for ever.
    uint8_t *image = nullptr;
    ASSERT_EQ(FICacheGetBlock(gone, B(2), &image, nullptr, 0), 0);
    image[100] = 0xAB;
    ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
    ASSERT_EQ(FICacheGetBlock(gone, B(3), &image, nullptr, 0), 0);
    ASSERT_EQ(FICachePin(image), 0);
    const int32_t before = FICacheState()->handedOut;
    ASSERT_EQ(FICloseContainerFile(gone), 0);
    EXPECT_EQ(gone->id, 0u);
    delete gone;

    EXPECT_EQ(way.meet(&volume_), 0);
    EXPECT_EQ(FICacheAnyDirty(), 0);
    EXPECT_TRUE(Get("gone.fi") == untouched);
    if (!way.fillsTheCache) {
      EXPECT_LE(FICacheState()->handedOut, before - 1);
    }
    // No slot stays held for the gone volume: the living one gets them all.
    for (uint32_t b = 2; b < 2 + FI_CACHE_SLOTS; ++b)
      ASSERT_EQ(FICacheGetBlock(&volume_, B(b), &image, nullptr, 0), 0);
    EXPECT_EQ(FICacheState()->handedOut, FI_CACHE_SLOTS);
    ASSERT_EQ(FICacheReleaseVolume(&volume_), 0);
    EXPECT_EQ(FICacheState()->handedOut, 0);
    ASSERT_EQ(FIBindVolume(&volume_), 0);
  }
}

TEST_F(FICache, ReleaseDropsSlotsEvenWhenTheWriteBackFails) {
  uint8_t *image = nullptr;
  ASSERT_EQ(FICacheGetBlock(&volume_, B(2), &image, nullptr, 0), 0);
  ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FICacheReleaseVolume(&volume_), -29);
  EXPECT_EQ(FICacheState()->handedOut, 0);
  EXPECT_EQ(FICacheAnyDirty(), 0);
}

// Block numbers of 2 GiB and more map to home slots like any other.
TEST_F(FICache, OffsetsFromTwoGibibytesHaveTheirHomeSlotInTheTable) {
  for (uint32_t far : {0x80000400u, 0xFFFFF800u}) {
    const std::string block = Block(FI_TYPE_DATA, far, FI_NO_BLOCK, 0x3C);
    ASSERT_EQ(FIWriteBlock(&volume_, far, block.data(), FI_BLOCK_SIZE), 0);
    uint8_t *image = nullptr;
    ASSERT_EQ(FICacheGetBlock(&volume_, far, &image, nullptr, 0), 0);
    const FICacheSlot *slot = FICacheSlotOf(image);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot - FICacheState()->slots, int32_t((far / 1024) % 64));
    EXPECT_EQ(image[100], 0x3C);
  }
}

// A new block's slot is keyed with its offset at once: a write-back of a
// new block that nobody filled in lands on that block, never on block 0.
TEST_F(FICache, NewBlockIsKeyedWithItsOffsetAndNeverOverwritesTheHeader) {
  uint8_t *image = nullptr;
  uint32_t offset = 0;
  ASSERT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), 0);
  const std::string header = OnDisk(0); // as the take left it
  EXPECT_EQ(offset, B(10));
  EXPECT_EQ(BIOGetBE32(image + 4), B(10));
  EXPECT_EQ(FICacheFind(&volume_, B(10)), FICacheSlotOf(image));
  EXPECT_EQ(FICacheFind(&volume_, 0), nullptr);
  ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
  ASSERT_EQ(FICacheFlush(&volume_, 0), 0);
  // A new block nobody filled in: zero but for its self offset.
  std::string fresh(FI_BLOCK_SIZE, '\0');
  fresh.replace(4, 4, std::string("\x00\x00\x28\x00", 4));
  EXPECT_TRUE(OnDisk(B(10)) == fresh);
  EXPECT_TRUE(OnDisk(0) == header);

  // An image whose key was wiped is refused, not written over block 0 or
  // past the end.
  for (uint32_t key : {0u, FI_NO_BLOCK}) {
    ASSERT_EQ(FICacheGetBlock(&volume_, B(3), &image, nullptr, 0), 0);
    BIOPutBE32(image + 4, key);
    ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
    EXPECT_EQ(FICacheFlush(&volume_, 0), NV3_ERR_FI_WRONG_SELF);
    EXPECT_TRUE(OnDisk(0) == header);
    // Its key back, the block is forgotten unwritten.
    BIOPutBE32(image + 4, B(3));
    ASSERT_EQ(FICacheDrop(&volume_, B(3)), 0);
  }
  EXPECT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A damaged link may have the cache read a block past the end of data. When
// that block is then handed out as new, it still lives in one slot only: a
// clean copy gives way to the new block; a changed or pinned one means the
// container cannot be trusted, and the block goes back unused.
TEST_F(FICache, ANewBlockTheCacheAlreadyHoldsLivesInOneSlot) {
  const uint32_t past = volume_.header.fields.endOfData; // B(10)
  const struct {
    const char *what;
    uint32_t flags; // set on the cached copy
    ErrorCode expected;
  } cases[] = {
      {"clean: dropped", 0, 0},
      {"changed: refused", FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST, NV3_ERR_FI_BAD_OFFSET},
      {"pinned: refused", FI_SLOT_PINNED, NV3_ERR_FI_BAD_OFFSET},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Make(8);
    volume_.header.fields.allocatedEnd = B(40);
    Poke(past, Block(FI_TYPE_NODE, past, FI_NO_BLOCK, 0x5A));
    uint8_t *stale = nullptr;
    ASSERT_EQ(FICacheGetBlock(&volume_, past, &stale, nullptr, 0), 0);
    FICacheSlotOf(stale)->flags |= c.flags;
    uint8_t *image = nullptr;
    uint32_t offset = 0;
    EXPECT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(offset, past);
      EXPECT_EQ(FICacheFind(&volume_, past), FICacheSlotOf(image));
      EXPECT_EQ(image[100], 0) << "the new block is not the old bytes";
      EXPECT_EQ(FICacheState()->handedOut, 1);
    } else {
      EXPECT_EQ(volume_.header.fields.endOfData, past) << "the block goes back";
      EXPECT_EQ(FICacheFind(&volume_, past), FICacheSlotOf(stale));
      FICacheSlotOf(stale)->flags &= ~c.flags;
    }
  }
}

// A block whose read fails or that says it lives elsewhere leaves no slot:
// asking for the other block afterwards reads that block from the file.
TEST_F(FICache, BadReadsLeaveNothingCached) {
  Poke(B(3), Block(FI_TYPE_NODE, B(4), FI_NO_BLOCK, 0x99));
  uint8_t *image = nullptr;
  EXPECT_EQ(FICacheGetBlock(&volume_, B(3), &image, nullptr, 0), NV3_ERR_FI_WRONG_SELF);
  EXPECT_EQ(FICacheState()->handedOut, 0);
  ASSERT_EQ(FICacheGetBlock(&volume_, B(4), &image, nullptr, 0), 0);
  EXPECT_EQ(image[100], FillOf(B(4)));

  EXPECT_EQ(FICacheGetBlock(&volume_, B(40), &image, nullptr, 0), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(FICacheFind(&volume_, B(40)), nullptr);
  EXPECT_EQ(FICacheState()->handedOut, 1);
}

TEST_F(FICache, JournalFirstSavesBeforeEveryFirstWriteBack) {
  static std::vector<uint32_t> saved;
  static ErrorCode answer;
  saved.clear();
  answer = -29;
  volume_.saveBlock = [](FIEngineVolume *, uint32_t offset) {
    saved.push_back(offset);
    return answer;
  };
  uint8_t *image = nullptr;
  ASSERT_EQ(FICacheGetBlock(&volume_, B(2), &image, nullptr, 0), 0);
  const std::string before = OnDisk(B(2));
  image[100] = 1;
  ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
  // A failed save: nothing written, still dirty and journal-first.
  EXPECT_EQ(FICacheWriteNow(image), -29);
  EXPECT_EQ(OnDisk(B(2)), before);
  EXPECT_EQ(FICacheSlotOf(image)->flags & (FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST),
            uint32_t(FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST));
  EXPECT_EQ(Stats().writeBacks, 0u);
  answer = 0;
  ASSERT_EQ(FICacheWriteNow(image), 0);
  EXPECT_EQ(saved, (std::vector<uint32_t>{B(2), B(2)}));
  EXPECT_EQ(OnDisk(B(2))[100], 1);
  // A failed write keeps the block dirty for the next try.
  image[100] = 2;
  FICacheMarkDirty(image, 0);
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FICacheFlush(nullptr, 0), -29);
  EXPECT_EQ(FICacheAnyDirty(), 1);
  EXPECT_EQ(FICacheFlush(nullptr, 0), 0);
  EXPECT_EQ(OnDisk(B(2))[100], 2);
  EXPECT_EQ(saved.size(), 3u); // the save before the failed write counts for the retry
}

TEST_F(FICache, ExtraBuffersServeWhenTheArrayIsPinnedAndForeignImagesAreIgnored) {
  Make(70);
  static FICacheSlot extra;
  std::memset(&extra, 0, sizeof extra);
  ASSERT_EQ(FICacheAddBuffer(&extra), 0);
  EXPECT_EQ(BIOGetBE32(extra.image + 4), FI_NO_BLOCK);
  uint8_t *image = nullptr;
  for (uint32_t b = 2; b < 66; ++b) {
    ASSERT_EQ(FICacheGetBlock(&volume_, B(b), &image, nullptr, 0), 0);
    FICachePin(image);
  }
  ASSERT_EQ(FICacheGetBlock(&volume_, B(66), &image, nullptr, 0), 0);
  EXPECT_EQ(image, extra.image);
  EXPECT_EQ(FICacheSlotOf(extra.image), &extra);
  EXPECT_EQ(FICacheFind(&volume_, B(66)), &extra);
  ASSERT_EQ(FICacheDrop(&volume_, B(66)), 0);
  EXPECT_EQ(extra.flags, uint32_t(FI_SLOT_EXTRA));
  ASSERT_EQ(FICacheMarkBuffer(&extra), 0);
  EXPECT_EQ(extra.flags, uint32_t(FI_SLOT_EXTRA | FI_SLOT_MARKED));

  uint8_t foreign[FI_BLOCK_SIZE] = {};
  EXPECT_EQ(FICacheSlotOf(foreign), nullptr);
  EXPECT_EQ(FICacheMarkDirty(foreign, FI_CACHE_WRITE_NOW), 0);
  EXPECT_EQ(FICachePin(foreign), 0);
  EXPECT_EQ(FICacheWriteNow(foreign), 0);
  EXPECT_EQ(FICacheSlotOf(image + 1), nullptr);
  EXPECT_EQ(FICacheAnyDirty(), 0);
}

TEST_F(FICache, LengthsOutsideABlockAreRefused) {
  uint8_t buffer[FI_BLOCK_SIZE + 1] = {};
  EXPECT_EQ(FICacheWrite(&volume_, B(2), buffer, 1025, 0), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(FICacheRead(&volume_, B(2), buffer, -1), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(Stats().lookups, 0u);
  ASSERT_EQ(FICacheWrite(&volume_, B(2), "\x2A\x4E\x55\x4C\x00\x00\x08\x00zz", 10, 0), 0);
  ASSERT_EQ(FICacheRead(&volume_, B(2), buffer, 10), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 8, 2), "zz");
  EXPECT_EQ(FICacheSlotOf(nullptr), nullptr);
}

TEST_F(FICache, IndexHeaderGoesThroughTheCache) {
  FIIndexHeader header{};
  header.offset = FI_INDEX_HEADER_AT;
  ASSERT_EQ(FIReadIndexHeader(&volume_, &header), 0);
  EXPECT_EQ(header.image.count, 0);
  header.image.count = 1;
  header.image.descriptors[0] = {0, 5, 0, 0, 0, 1, B(7), 0};
  header.flags = FI_HEADER_CHANGED;
  ASSERT_EQ(FIWriteIndexHeader(&volume_, &header, 4), 0);
  EXPECT_EQ(header.flags, 0u);
  const std::string block = OnDisk(FI_INDEX_HEADER_AT);
  EXPECT_EQ(Word(block, 0), FI_TYPE_INDEX_HEADER);
  EXPECT_EQ(Word(block, 4), FI_INDEX_HEADER_AT);
  EXPECT_EQ(Word(block, 158), B(7));
  EXPECT_EQ(block.substr(148, 2), std::string("\x00\x01", 2));
  // Unchanged and not forced: nothing written.
  ASSERT_EQ(FIWriteIndexHeader(&volume_, &header, 0), 0);
  EXPECT_EQ(Stats().writeBacks, 1u);

  FIIndexHeader wrong{};
  wrong.offset = B(2);
  EXPECT_EQ(FIReadIndexHeader(&volume_, &wrong), NV3_ERR_FI_WRONG_TYPE);
  Poke(B(3), Block(FI_TYPE_INDEX_HEADER, B(3), FI_NO_BLOCK, 0x19)); // count 0x1919
  wrong.offset = B(3);
  EXPECT_EQ(FIReadIndexHeader(&volume_, &wrong), NV3_ERR_GEN_BAD_INDEX);
}

} // namespace

namespace {

// No memory for the slots: the cache stays closed and says so; the next
// open works.
TEST(FICacheOpen, RefusedMemoryLeavesTheCacheClosed) {
  ASSERT_EQ(FICacheState()->users, 0);
  PLFailAllocation(1);
  EXPECT_EQ(FICacheOpen(-1, FI_BLOCK_SIZE), ERRMakeCode(ERR_PKG_GENERAL, 2));
  EXPECT_EQ(FICacheState()->users, 0);
  EXPECT_EQ(FICacheState()->slots, nullptr);
  FIEngineVolume volume{};
  FIBindVolume(&volume);
  uint8_t *image = nullptr;
  EXPECT_EQ(FICacheGetBlock(&volume, 2048, &image, nullptr, 0), NV3_ERR_GEN_NULL_HANDLE);
  FIUnbindVolume(&volume);
  EXPECT_EQ(FICacheOpen(-1, 512), NV3_ERR_GEN_BAD_ARGUMENT);
  ASSERT_EQ(FICacheOpen(-1, FI_BLOCK_SIZE), 0);
  ASSERT_EQ(FICacheOpen(-1, FI_BLOCK_SIZE), 0);
  EXPECT_EQ(FICacheState()->users, 2);
  FICacheClose();
  EXPECT_NE(FICacheState()->slots, nullptr);
  FICacheClose();
  FICacheClose(); // never below 0
  EXPECT_EQ(FICacheState()->users, 0);
  EXPECT_EQ(FICacheState()->slots, nullptr);
}

// What goes through the cache is on the disk after the volume is released,
// and a new volume on the same file reads it back.
TEST_F(FICache, BlocksSurviveReleaseAndReopen) {
  std::vector<uint32_t> offsets;
  for (int i = 0; i < 40; ++i) {
    uint8_t *image = nullptr;
    uint32_t offset = 0;
    ASSERT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), 0);
    BIOPutBE32(image, FI_TYPE_DATA);
    std::memset(image + 20, 0x30 + i, FI_BLOCK_SIZE - 20);
    ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
    offsets.push_back(offset);
  }
  ASSERT_EQ(FIWriteVolumeHeader(&volume_, 0), 0);
  Close();
  Open();
  for (int i = 0; i < 40; ++i) {
    uint8_t *image = nullptr;
    ASSERT_EQ(FICacheGetBlock(&volume_, offsets[size_t(i)], &image, nullptr, 0), 0);
    EXPECT_EQ(BIOGetBE32(image), FI_TYPE_DATA);
    EXPECT_EQ(image[500], 0x30 + i);
  }
  EXPECT_EQ(volume_.header.fields.endOfData, offsets.back() + FI_BLOCK_SIZE);
}

} // namespace

namespace {

class FICacheCounters : public FIVolumeTest {};

// The engine's block counters, which the client's timing line reads, count
// every block moved at the file level however the cache batches its
// write-backs (runs of blocks in one write, every dirty block of a volume
// at an eviction, the before-images of a batch read in runs): the blocks
// read are the cache's misses plus the before-images the journal took from
// the container, one a record; the blocks written are the cache's
// write-backs, each a block whose bytes on the disk changed.
TEST_F(FICacheCounters, CountEveryBlockOfABatchedWriteBack) {
  const struct {
    const char *what;
    uint32_t flags;
    int blocks; // changed after the commit, two of every three
  } rows[] = {
      {"a flush in safe mode", FI_OPEN_SAFE, 30},
      {"a flush without journal", 0, 30},
      {"evictions in safe mode", FI_OPEN_SAFE, 150},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Create();
    ASSERT_EQ(Open(row.flags), 0);
    std::vector<uint32_t> offsets;
    for (int i = 0; i < row.blocks; ++i) {
      uint8_t *image = nullptr;
      uint32_t offset = 0;
      ASSERT_EQ(FICacheGetBlock(V(), FI_NO_BLOCK, &image, &offset, 0), 0);
      FillData(image, uint32_t(i));
      ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
      offsets.push_back(offset);
    }
    ASSERT_EQ(FIEngineCommit(&part_, 1), 0);
    const std::string before = Get("vol.fi");
    const size_t records = Get(JournalName()).size() / FI_BLOCK_SIZE;
    FIIOCounters io{};
    FICacheStats stats{};
    FIGetIOCounters(&io);
    FICacheGetStats(&stats);
    const uint64_t calls = PLFileOperationCount();
    int changed = 0;
    for (int i = 0; i < row.blocks; ++i) {
      if (i % 3 == 2) continue;
      uint8_t *image = nullptr;
      ASSERT_EQ(FICacheGetBlock(V(), offsets[size_t(i)], &image, nullptr, 0), 0);
      FillData(image, uint32_t(1000 + i));
      ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
      ++changed;
    }
    ASSERT_EQ(FICacheFlush(V(), 0), 0);
    FIIOCounters ioAfter{};
    FICacheStats statsAfter{};
    FIGetIOCounters(&ioAfter);
    FICacheGetStats(&statsAfter);
    const std::string after = Get("vol.fi");
    int rewritten = 0;
    for (uint32_t at = 0; at < after.size(); at += FI_BLOCK_SIZE)
      if (after.compare(at, FI_BLOCK_SIZE, before, at, FI_BLOCK_SIZE) != 0) ++rewritten;
    const uint32_t saved = uint32_t(Get(JournalName()).size() / FI_BLOCK_SIZE - records);
    EXPECT_EQ(rewritten, changed);
    EXPECT_EQ(ioAfter.blocksWritten - io.blocksWritten, uint32_t(changed));
    EXPECT_EQ(statsAfter.writeBacks - stats.writeBacks, uint32_t(changed));
    EXPECT_EQ(saved, row.flags == FI_OPEN_SAFE ? uint32_t(changed) : 0u);
    EXPECT_EQ(ioAfter.blocksRead - io.blocksRead, (statsAfter.misses - stats.misses) + saved);
    // Runs of blocks went out with one call each: fewer file calls than
    // blocks moved.
    EXPECT_LT(PLFileOperationCount() - calls, uint64_t(ioAfter.blocksRead - io.blocksRead) + uint32_t(changed));
    ASSERT_EQ(Close(), 0);
  }
}

} // namespace
