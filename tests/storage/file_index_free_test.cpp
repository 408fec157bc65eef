#include "toolkit/storage/file_index_free.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/storage/file_index_fixture.h"

namespace {

constexpr uint32_t B(uint32_t block) { return block * FI_BLOCK_SIZE; }

class FIFreeChain : public FIContainer {
protected:
  uint64_t Length() {
    uint64_t length = 0;
    EXPECT_EQ(FIGetContainerLength(&volume_.file, &length), 0);
    return length;
  }
  const FIVolumeFields &Fields() const { return volume_.header.fields; }
  // Sets the length behind the engine's back, sparse: a growth to 4 GiB
  // must not reserve the space on the test machine.
  void Resize(uint64_t length) { std::filesystem::resize_file(Host("vol.fi"), length); }
};

// A new volume: end of data 2048, allocated end 0, file 2048 bytes long.
TEST_F(FIFreeChain, NewVolumeGrowsOnItsFirstTake) {
  Make(0);
  volume_.header.fields.allocatedEnd = 0;
  ASSERT_EQ(Length(), 2048u);
  EXPECT_EQ(FITakeBlock(&volume_), 2048u);
  EXPECT_EQ(Fields().allocatedEnd, 34816u);
  EXPECT_EQ(Length(), 34816u);
  EXPECT_EQ(Fields().endOfData, 3072u);
  // The header went to the disk with the new end of data.
  const std::string header = OnDisk(0, 124);
  EXPECT_EQ(Word(header, 28), 3072u);
  EXPECT_EQ(Word(header, 32), 34816u);
  EXPECT_EQ(volume_.headerChanged, 0);
  EXPECT_EQ(IO().blocksWritten, 1u);
  // The next 31 come without growth, the 33rd grows again.
  for (uint32_t b = 3; b < 34; ++b)
    ASSERT_EQ(FITakeBlock(&volume_), B(b));
  EXPECT_EQ(Length(), 34816u);
  EXPECT_EQ(FITakeBlock(&volume_), B(34));
  EXPECT_EQ(Length(), 34816u + 32768u);
}

// Growth is measured from the file's length: blocks between an older end of
// data and that length are skipped, never reused; a file shorter than the
// end of data never pulls the end back over live blocks.
TEST_F(FIFreeChain, GrowthStartsAtTheFilesEndAndNeverMovesTheEndBack) {
  Make(4); // end of data 6144 = allocated end = length
  ASSERT_EQ(FISetContainerLength(&volume_.file, B(9)), 0);
  EXPECT_EQ(FITakeBlock(&volume_), B(9));
  EXPECT_EQ(Fields().allocatedEnd, B(9) + 32768u);

  Make(4);
  ASSERT_EQ(FISetContainerLength(&volume_.file, B(3)), 0);
  EXPECT_EQ(FITakeBlock(&volume_), B(6));
  EXPECT_EQ(Length(), B(3) + 32768u);

  // A length inside a block: the partial block is not handed out again.
  Make(4);
  ASSERT_EQ(FISetContainerLength(&volume_.file, B(7) + 100), 0);
  EXPECT_EQ(FITakeBlock(&volume_), B(8));
}

TEST_F(FIFreeChain, FreedBlocksComeBackLastFreedFirst) {
  Make(8);
  const uint32_t a = B(4), b = B(7);
  ASSERT_EQ(FIFreeBlock(&volume_, a, 0), 0);
  ASSERT_EQ(FIFreeBlock(&volume_, b, 1), 0);
  // The chain on disk: head b -> a -> none.
  EXPECT_EQ(Word(OnDisk(0, 124), 24), b);
  EXPECT_EQ(Word(OnDisk(b), 0), FI_TYPE_FREE);
  EXPECT_EQ(Word(OnDisk(b), 4), b);
  EXPECT_EQ(Word(OnDisk(b), 8), a);
  EXPECT_EQ(Word(OnDisk(a), 8), FI_NO_BLOCK);

  FIResetIOCounters();
  EXPECT_EQ(FITakeBlock(&volume_), b);
  // Only the in-memory head moved; block 0 waits for the next header write.
  EXPECT_EQ(Fields().freeHead, a);
  EXPECT_EQ(volume_.headerChanged, 1);
  EXPECT_EQ(Word(OnDisk(0, 124), 24), b);
  EXPECT_EQ(IO().blocksRead, 1u);
  EXPECT_EQ(IO().blocksWritten, 0u);
  EXPECT_EQ(FITakeBlock(&volume_), a);
  EXPECT_EQ(Fields().freeHead, FI_NO_BLOCK);
  EXPECT_EQ(FITakeBlock(&volume_), B(10)); // then never-used space
}

TEST_F(FIFreeChain, PushWritesTheImageAndDropsTheCachedBlock) {
  Make(8);
  uint8_t *image = nullptr;
  ASSERT_EQ(FICacheGetBlock(&volume_, B(5), &image, nullptr, 0), 0);
  image[500] = 0x66;
  ASSERT_EQ(FICacheMarkDirty(image, 0), 0);
  static std::vector<uint32_t> saved;
  saved.clear();
  volume_.saveBlock = [](FIEngineVolume *, uint32_t offset) {
    saved.push_back(offset);
    return ErrorCode(0);
  };
  ASSERT_EQ(FIPushFreeBlock(&volume_, B(5), image), 0);
  EXPECT_EQ(saved, std::vector<uint32_t>{B(5)});
  EXPECT_EQ(FICacheFind(&volume_, B(5)), nullptr);
  EXPECT_EQ(FICacheAnyDirty(), 0);
  const std::string block = OnDisk(B(5));
  EXPECT_EQ(Word(block, 0), FI_TYPE_FREE);
  EXPECT_EQ(uint8_t(block[500]), 0x66);
  EXPECT_EQ(Word(OnDisk(0, 124), 24), B(5));
}

TEST_F(FIFreeChain, PushIsRefusedBeforeAnythingIsWritten) {
  Make(8);
  uint8_t scratch[FI_BLOCK_SIZE] = {};
  const struct {
    const char *what;
    uint32_t head;
    uint32_t offset;
    ErrorCode expected;
  } cases[] = {
      {"head 0: a header never set up", 0, B(4), NV3_ERR_GEN_NULL_HANDLE},
      {"the volume header", FI_NO_BLOCK, 0, NV3_ERR_FI_BAD_OFFSET},
      {"the index header", FI_NO_BLOCK, 1024, NV3_ERR_FI_BAD_OFFSET},
      {"inside a block", FI_NO_BLOCK, B(4) + 4, NV3_ERR_FI_BAD_OFFSET},
      {"at the end of data", FI_NO_BLOCK, B(10), NV3_ERR_FI_BAD_OFFSET},
  };
  const std::string file = Get("vol.fi");
  for (const auto &c : cases) {
    volume_.header.fields.freeHead = c.head;
    EXPECT_EQ(FIPushFreeBlock(&volume_, c.offset, scratch), c.expected) << c.what;
    EXPECT_EQ(volume_.header.fields.freeHead, c.head) << c.what;
  }
  EXPECT_TRUE(Get("vol.fi") == file);
  EXPECT_EQ(IO().blocksWritten, 0u);

  // A write that fails leaves the head where it was.
  volume_.header.fields.freeHead = FI_NO_BLOCK;
  PLFailFileOperation(1, 29);
  EXPECT_EQ(FIFreeBlock(&volume_, B(4), 1), -29);
  EXPECT_EQ(volume_.header.fields.freeHead, FI_NO_BLOCK);
  EXPECT_EQ(FIPushFreeBlock(&volume_, B(4), nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A damaged chain is refused, never followed: no block, the head as it was,
// and the cache turns it into the engine's no-space error.
TEST_F(FIFreeChain, DamagedChainsAreRefused) {
  struct Case {
    const char *what;
    uint32_t head;
    std::string block; // written at the head when not empty
    bool cacheHead;    // the head block is in use in the cache
  };
  const Case cases[] = {
      {"head into live data", B(4), Block(FI_TYPE_NODE, B(4), FI_NO_BLOCK), false},
      {"head block names another place", B(4), Block(FI_TYPE_FREE, B(5), FI_NO_BLOCK), false},
      {"link into the volume header", B(4), Block(FI_TYPE_FREE, B(4), 0), false},
      {"link into the index header", B(4), Block(FI_TYPE_FREE, B(4), 1024), false},
      {"link past the end of data", B(4), Block(FI_TYPE_FREE, B(4), B(10)), false},
      {"link inside a block", B(4), Block(FI_TYPE_FREE, B(4), B(5) + 20), false},
      {"link back to itself", B(4), Block(FI_TYPE_FREE, B(4), B(4)), false},
      {"head past the end of data", B(12), "", false},
      {"head inside a block", B(4) + 1, "", false},
      {"head on the index header", 1024, "", false},
      {"head already handed out (a cycle through a live block)", B(4), Block(FI_TYPE_FREE, B(4), FI_NO_BLOCK), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Make(8);
    if (!c.block.empty()) Poke(c.head, c.block);
    if (c.cacheHead) {
      uint8_t *image = nullptr;
      ASSERT_EQ(FICacheGetBlock(&volume_, c.head, &image, nullptr, 0), 0);
    }
    volume_.header.fields.freeHead = c.head;
    const std::string file = Get("vol.fi");
    EXPECT_EQ(FITakeBlock(&volume_), 0u);
    EXPECT_EQ(volume_.header.fields.freeHead, c.head);
    uint8_t *image = nullptr;
    uint32_t offset = 0;
    EXPECT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), NV3_ERR_FI_NO_SPACE);
    EXPECT_EQ(FIAllocBlock(&volume_, 1, 1), 0u);
    EXPECT_TRUE(Get("vol.fi") == file);
  }
}

// A block freed twice in a row would link to itself and be handed out
// twice; the second free is refused and the chain stays sound.
TEST_F(FIFreeChain, ABlockFreedTwiceIsNotHandedOutTwice) {
  Make(8);
  ASSERT_EQ(FIFreeBlock(&volume_, B(4), 1), 0);
  EXPECT_EQ(FIFreeBlock(&volume_, B(4), 1), NV3_ERR_FI_BAD_OFFSET);
  EXPECT_EQ(Word(OnDisk(B(4)), 8), FI_NO_BLOCK);
  EXPECT_EQ(FITakeBlock(&volume_), B(4));
  EXPECT_EQ(FITakeBlock(&volume_), B(10));
}

// A new block that finds no slot goes back where it came from.
TEST_F(FIFreeChain, ANewBlockWithoutASlotIsNotLost) {
  Make(70);
  uint8_t *image = nullptr;
  for (uint32_t b = 2; b < 66; ++b) {
    ASSERT_EQ(FICacheGetBlock(&volume_, B(b), &image, nullptr, 0), 0);
    FICachePin(image);
  }
  ASSERT_EQ(FIFreeBlock(&volume_, B(70), 1), 0);
  uint32_t offset = 0;
  EXPECT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(Fields().freeHead, B(70));
  EXPECT_EQ(FITakeBlock(&volume_), B(70));
  EXPECT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(Fields().endOfData, B(72));
  EXPECT_EQ(FITakeBlock(&volume_), B(72));
}

TEST_F(FIFreeChain, AllocWritesAnEmptyBlockAndTheHeader) {
  Make(2);
  const uint32_t offset = FIAllocBlock(&volume_, 1, 1);
  ASSERT_EQ(offset, B(4));
  const std::string block = OnDisk(offset);
  EXPECT_EQ(Word(block, 0), FI_TYPE_EMPTY);
  EXPECT_EQ(Word(block, 4), offset);
  EXPECT_TRUE(block.substr(8) == std::string(FI_BLOCK_SIZE - 8, '\0'));
  EXPECT_EQ(Word(OnDisk(0, 124), 28), B(5));
  // A failed empty write gives no block (the header's write passes).
  PLFailFileOperation(2, 29);
  EXPECT_EQ(FIAllocBlock(&volume_, 1, 0), 0u);
}

// A block taken and then not handed out, because a write failed, goes back
// where it came from: no I/O error loses a block.
TEST_F(FIFreeChain, AnAllocationThatFailsGivesItsBlockBack) {
  struct Case {
    const char *what;
    bool fromChain;
    bool failSave;         // the journal's save fails: nothing reaches the block
    uint64_t failMutation; // else the nth mutating call fails
    int32_t writeHeader;
  };
  const Case cases[] = {
      {"from the chain, the empty write fails", true, false, 1, 0},
      {"from the chain, the journal's save fails", true, true, 0, 0},
      {"from the chain, the header write fails", true, false, 2, 1},
      {"from never-used space, the empty write fails", false, false, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Make(8); // blocks 2..9, end of data B(10)
    if (c.fromChain) {
      ASSERT_EQ(FIFreeBlock(&volume_, B(4), 1), 0);
      ASSERT_EQ(FIFreeBlock(&volume_, B(7), 1), 0); // chain B(7) -> B(4)
    } else {
      volume_.header.fields.allocatedEnd = B(40);
    }
    const uint32_t expected = c.fromChain ? B(7) : B(10);
    if (c.failSave)
      volume_.saveBlock = [](FIEngineVolume *, uint32_t) { return ErrorCode(-5); };
    else
      PLFileCrashAt(c.failMutation, PL_CRASH_FAIL, 5);
    EXPECT_EQ(FIAllocBlock(&volume_, 1, c.writeHeader), 0u);
    PLFileCrashAt(0, PL_CRASH_NONE, 0);
    volume_.saveBlock = nullptr;
    // The chain (or the never-used space) holds the block again, and the
    // block on disk says what the chain needs.
    if (c.fromChain) {
      EXPECT_EQ(Fields().freeHead, B(7));
      EXPECT_EQ(Word(OnDisk(B(7)), 0), FI_TYPE_FREE);
      EXPECT_EQ(Word(OnDisk(B(7)), 8), B(4));
    } else {
      EXPECT_EQ(Fields().endOfData, B(10));
    }
    EXPECT_EQ(FIAllocBlock(&volume_, 1, 1), expected);
    if (c.fromChain) {
      EXPECT_EQ(FITakeBlock(&volume_), B(4));
    }
    EXPECT_EQ(FITakeBlock(&volume_), c.fromChain ? B(10) : B(11));
  }
}

// The last addressable block is 0xFFFFF800; growth never passes it.
TEST_F(FIFreeChain, GrowthStopsAtTheLastAddressableBlock) {
  Make(0);
  volume_.header.fields.endOfData = FI_LAST_BLOCK;
  volume_.header.fields.allocatedEnd = FI_LAST_BLOCK;
  Resize(FI_LAST_BLOCK);
  EXPECT_EQ(FITakeBlock(&volume_), FI_LAST_BLOCK);
  EXPECT_EQ(Length(), uint64_t(FI_ADDRESS_END));
  EXPECT_EQ(Fields().allocatedEnd, FI_ADDRESS_END);
  EXPECT_EQ(FITakeBlock(&volume_), 0u);
  EXPECT_EQ(Length(), uint64_t(FI_ADDRESS_END));
  EXPECT_EQ(Fields().endOfData, FI_ADDRESS_END);
  // A file already past the address space gives nothing either.
  volume_.header.fields.endOfData = B(10);
  volume_.header.fields.allocatedEnd = B(10);
  Resize(uint64_t(FI_ADDRESS_END) + 4096);
  EXPECT_EQ(FITakeBlock(&volume_), 0u);
  // Nor does an end of data inside the headers: they are never handed out.
  volume_.header.fields.endOfData = FI_INDEX_HEADER_AT;
  volume_.header.fields.allocatedEnd = B(40);
  EXPECT_EQ(FITakeBlock(&volume_), 0u);
  EXPECT_EQ(Fields().endOfData, FI_INDEX_HEADER_AT);
}

TEST_F(FIFreeChain, FailedGrowthOrHeaderWriteGivesNoBlock) {
  Make(0);
  PLFailFileOperation(1, 112); // the length
  EXPECT_EQ(FITakeBlock(&volume_), 0u);
  PLFailFileOperation(2, 112); // the growth
  EXPECT_EQ(FITakeBlock(&volume_), 0u);
  EXPECT_EQ(Fields().endOfData, 2048u);
  ASSERT_EQ(FITakeBlock(&volume_), 2048u);
  PLFailFileOperation(1, 29); // the header's write
  EXPECT_EQ(FITakeBlock(&volume_), 0u);
  EXPECT_EQ(Fields().endOfData, 3072u); // not moved by the failed take
  EXPECT_EQ(FITakeBlock(&volume_), 3072u);
}

} // namespace
