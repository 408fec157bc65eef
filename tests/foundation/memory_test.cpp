/*
 * Tests the memory layer under the buffer: handles with a lock count, fixed blocks, copies to and
 * from global handles, and a counting heap whose MMLiveBlocks tracks outstanding blocks. Handles
 * are locked to get a pointer, unlocked to release it, and resized or disposed through the MM
 * calls. The lock-state pairs record whether a block was already locked, so the restore undoes
 * only their own lock. PLFailAllocation arms the refusal of a coming allocation and 0 disarms it.
 * When the counting heap runs out it does not return an error but ends the process, which death
 * tests check.
 */
#include "toolkit/foundation/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

TEST(MemHandle, LocksCountAndPairsKeepTheStateFound) {
  MemHandle h = MMNewHandleClear(32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MMGetHandleSize(h), 32);
  EXPECT_EQ(MMIsHandleLocked(h), 0);

  int32_t count = -1;
  // State 0 means the block was found unlocked; the lock still takes hold, and the clearing
  // allocation left every byte zero.
  void *p = MMLockHandleState(h, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(static_cast<unsigned char *>(p)[31], 0);
  // MMRecoverHandle maps the locked pointer back to its handle.
  EXPECT_EQ(MMRecoverHandle(p), h);
  // A second lock returns the same pointer and raises the count to 2.
  EXPECT_EQ(MMLockHandle(h), p);
  // The result tells whether the block is still locked after the unlock.
  EXPECT_NE(MMUnlockHandleResult(h), 0); // still locked once
  EXPECT_EQ(MMUnlockHandleResult(h), 0);

  // Restore unlocks only what the paired lock found unlocked.
  // A block found locked stays locked, and only as often as it was found:
  // pairs on it do not pile up lock counts.
  MMLockHandle(h);
  for (int i = 0; i < 3; ++i) {
    MMLockHandleState(h, &count);
    EXPECT_EQ(count, 1);
    MMRestoreHandleState(h, count);
    EXPECT_EQ(PLHandleLockCount(h), 1);
  }
  MMUnlockHandle(h);
  EXPECT_EQ(MMIsHandleLocked(h), 0);
  MMLockHandleState(h, &count); // found unlocked: the restore unlocks
  MMRestoreHandleState(h, 0);
  EXPECT_EQ(MMIsHandleLocked(h), 0);
  MMDisposeHandle(h);
}

TEST(MemHandle, DupOfALockedBlockCopiesAndKeepsItsLocks) {
  MemHandle h = MMNewHandle(5);
  std::memcpy(MMLockHandle(h), "abcde", 5);
  // The copy is a new unlocked block with the same size and bytes; the original keeps its lock.
  MemHandle copy = MMDupHandle(h);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(MMIsHandleLocked(h), 1);
  EXPECT_EQ(MMIsHandleLocked(copy), 0);
  EXPECT_EQ(MMGetHandleSize(copy), 5);
  EXPECT_EQ(std::memcmp(MMLockHandle(copy), "abcde", 5), 0);
  // The copy is still locked, so it is freed regardless of its lock.
  MMDisposeHandleUnlocked(copy);
  MMUnlockHandle(h);
  MMDisposeHandle(h);
}

TEST(MemHandle, DisposeUnlockedFreesABlockLockedThreeTimes) {
  size_t live = PLHandleLiveCount();
  MemHandle h = MMNewHandle(1);
  // Three locks and no unlocks; the dispose below still frees the block, so the live count
  // returns.
  for (int i = 0; i < 3; ++i)
    MMLockHandle(h);
  MMDisposeHandleUnlocked(h);
  EXPECT_EQ(PLHandleLiveCount(), live);
}

TEST(MemHandle, ResizeKeepsBytesAndZeroFillsGrowth) {
  MemHandle h = MMNewHandle(4);
  std::memcpy(MMLockHandle(h), "wxyz", 4);
  MMUnlockHandle(h);
  // Growing from 4 to 100000 bytes keeps the first four and zeroes the rest, checked at both ends.
  ASSERT_EQ(MMSetHandleSizeClear(h, 100000), NV3_OK);
  auto *p = static_cast<unsigned char *>(MMLockHandle(h));
  EXPECT_EQ(std::memcmp(p, "wxyz", 4), 0);
  EXPECT_EQ(p[4], 0);
  EXPECT_EQ(p[99999], 0);
  MMUnlockHandle(h);
  EXPECT_EQ(MMSetHandleSize(h, 2), NV3_OK);
  EXPECT_EQ(MMGetHandleSize(h), 2);
  MMDisposeHandle(h);
}

TEST(MemHandle, ALockedBlockOnlyResizesInPlace) {
  MemHandle h = MMNewHandle(64);
  void *p = MMLockHandle(h);
  // Shrinking a locked block works in place; the extra lock below returns the same address, and
  // after one unlock the block is still locked once.
  EXPECT_EQ(MMSetHandleSize(h, 16), NV3_OK);
  EXPECT_EQ(MMLockHandle(h), p);
  MMUnlockHandle(h);
  // Still locked, so the growth to 1 MiB is refused and the size stays 16.
  EXPECT_EQ(MMSetHandleSize(h, 1 << 20), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(MMGetHandleSize(h), 16);
  EXPECT_EQ(MMLockHandle(h), p);
  // Frees the block whatever its lock count.
  MMDisposeHandleUnlocked(h);
}

TEST(MemHandle, GlobalCopiesRoundTrip) {
  MemHandle h = MMNewHandle(3);
  std::memcpy(MMLockHandle(h), "abc", 3);
  MMUnlockHandle(h);
  // A separate global copy; h stays and is disposed on its own.
  PLHandle g = MMHandleToGlobal(h);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(PLHandleIsGlobal(g));
  MemHandle back = MMHandleFromGlobal(g);
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(PLHandleIsGlobal(back));
  EXPECT_EQ(std::memcmp(MMLockHandle(back), "abc", 3), 0);
  // Converting back left the global copy unlocked.
  EXPECT_EQ(PLHandleLockCount(g), 0);
  MMDisposeHandleUnlocked(back);
  MMDisposeHandle(g);
  MMDisposeHandle(h);
}

TEST(FixedBlock, ResizesOnlyWhereItStands) {
  MemPtr p = MMNewPtrClear(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MMGetPtrSize(p), 100);
  EXPECT_EQ(static_cast<unsigned char *>(p)[99], 0);
  std::memset(p, 7, 100);
  EXPECT_EQ(MMSetPtrSize(p, 10), NV3_OK);
  EXPECT_EQ(MMGetPtrSize(p), 10);
  // A growth to 1 MiB is refused, and the size and bytes stay as they were.
  EXPECT_EQ(MMSetPtrSizeClear(p, 1 << 20), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(MMGetPtrSize(p), 10);
  EXPECT_EQ(static_cast<unsigned char *>(p)[9], 7);
  MMDisposePtr(p);
}

// Every refused allocation or resize: null, or General 2 with nothing changed.
TEST(MemoryRefusals, EveryRefusalIsNullOrGeneral2) {
  MemHandle h = MMNewHandle(8);
  MemPtr fixed = MMNewPtr(8);
  struct Case {
    const char *what;
    std::function<bool()> refused;
  };
  // With the next allocation refused, each call must report it and, where checked, keep the
  // original size.
  const Case cases[] = {
      {"MMNewHandle", [] { return MMNewHandle(8) == nullptr; }},
      {"MMNewHandleClear", [] { return MMNewHandleClear(8) == nullptr; }},
      {"MMDupHandle", [&] { return MMDupHandle(h) == nullptr && MMGetHandleSize(h) == 8; }},
      {"MMHandleToGlobal", [&] { return MMHandleToGlobal(h) == nullptr; }},
      {"MMHandleFromGlobal", [&] { return MMHandleFromGlobal(h) == nullptr; }},
      {"MMSetHandleSize", [&] { return MMSetHandleSize(h, 4096) == NV3_ERR_GEN_NO_MEMORY && MMGetHandleSize(h) == 8; }},
      {"MMSetHandleSizeClear", [&] { return MMSetHandleSizeClear(h, 4096) == NV3_ERR_GEN_NO_MEMORY; }},
      {"MMNewPtr", [] { return MMNewPtr(8) == nullptr; }},
      {"MMNewPtrClear", [] { return MMNewPtrClear(8) == nullptr; }},
      {"MMSetPtrSize", [&] { return MMSetPtrSize(fixed, 9) == NV3_ERR_GEN_NO_MEMORY && MMGetPtrSize(fixed) == 8; }},
  };
  for (const Case &c : cases) {
    // Armed and disarmed around each case so only that call meets the failure.
    PLFailAllocation(1);
    EXPECT_TRUE(c.refused()) << c.what;
    PLFailAllocation(0);
  }
  // Negative sizes are refusals too.
  EXPECT_EQ(MMNewHandle(-1), nullptr);
  EXPECT_EQ(MMNewPtr(-1), nullptr);
  EXPECT_EQ(MMSetHandleSize(h, -1), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(MMSetPtrSize(fixed, -1), NV3_ERR_GEN_NO_MEMORY);
  MMDisposeHandle(h);
  MMDisposePtr(fixed);
}

TEST(CountingHeap, CountsLiveBlocks) {
  int32_t live = MMLiveBlocks();
  void *a = MMAlloc(10);
  EXPECT_EQ(MMLiveBlocks(), live + 1);
  // Freeing null does not change the count.
  MMFree(nullptr);
  EXPECT_EQ(MMLiveBlocks(), live + 1);
  // A realloc may move or grow the block, but it stays one live block.
  a = MMRealloc(a, 1000);
  EXPECT_EQ(MMLiveBlocks(), live + 1);
  MMFree(a);
  EXPECT_EQ(MMLiveBlocks(), live);

  // Length 0 still gives a live, NUL-terminated block; the STREQ below shows the 3-byte copy is
  // terminated too.
  char *empty = MMDupBytes("zzz", 0);
  EXPECT_EQ(empty[0], '\0');
  char *copy = MMDupBytes("abc", 3);
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(MMLiveBlocks(), live + 2);
  MMFree(empty);
  MMFree(copy);
  EXPECT_EQ(MMLiveBlocks(), live);
}

TEST(CountingHeap, SizeZeroAndNullBlocksAreServed) {
  int32_t live = MMLiveBlocks();
  void *zero = MMAlloc(0);
  ASSERT_NE(zero, nullptr);
  void *fromNull = MMRealloc(nullptr, 16); // a new allocation, counted
  ASSERT_NE(fromNull, nullptr);
  EXPECT_EQ(MMLiveBlocks(), live + 2);
  fromNull = MMRealloc(fromNull, 0); // still a live block, not freed behind the counter
  ASSERT_NE(fromNull, nullptr);
  MMFree(zero);
  MMFree(fromNull);
  EXPECT_EQ(MMLiveBlocks(), live);
}

TEST(CountingHeapDeath, ExhaustionIsAToolErrorThatEndsTheProcess) {
  // Runs in the child process of EXPECT_EXIT, so the armed failure never reaches the test process.
  auto allocFails = [] {
    PLFailAllocation(1);
    MMAlloc(10);
  };
  // The exit status keeps only the low 8 bits of the error code, hence the mask; the empty pattern
  // accepts any output.
  EXPECT_EXIT(allocFails(), ::testing::ExitedWithCode(NV3_ERR_GEN_NO_MEMORY & 0xFF), "");
  auto reallocFails = [] {
    void *p = MMAlloc(10);
    PLFailAllocation(1);
    MMRealloc(p, 20);
  };
  EXPECT_EXIT(reallocFails(), ::testing::ExitedWithCode(NV3_ERR_GEN_NO_MEMORY & 0xFF), "");
}

} // namespace
