/*
 * Tests the handle-based memory layer, where movable blocks are reached through handles that are
 * locked to get an address and unlocked to let them move, alongside plain heap and fixed blocks.
 * The tests check that the lock count saturates at both ends and that a resized block keeps its
 * bytes and its handle. They also check that only the start of a live movable block maps back to a
 * handle, and they cover the live-handle count, the global flag and the counter that fails one
 * chosen allocation.
 */
#include "platform/local_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LocalMemory, LockCountStopsAt255AndUnlockStopsAtZero) {
  PLHandle h = PLHandleNew(8, 0);
  ASSERT_NE(h, nullptr);
  // 300 locks go past 255, so the count must stick at 255 rather than wrap to 44 (300 - 256); the
  // 300 unlocks must then stop at zero.
  for (int i = 0; i < 300; ++i)
    PLHandleLock(h);
  EXPECT_EQ(PLHandleLockCount(h), 255);
  for (int i = 0; i < 300; ++i)
    PLHandleUnlock(h);
  EXPECT_EQ(PLHandleLockCount(h), 0);
  PLHandleFree(h);
}

TEST(LocalMemory, UnlockedBlockMayMoveButKeepsHandleAndBytes) {
  PLHandle h = PLHandleNew(16, 0);
  auto *p = static_cast<unsigned char *>(PLHandleLock(h));
  for (int i = 0; i < 16; ++i)
    p[i] = static_cast<unsigned char>(i);
  PLHandleUnlock(h);
  // Growing from 16 bytes to 1 << 20 while unlocked lets the block move; with PL_MEM_ZERO every
  // added byte, from index 16 up to 1048575, must read as zero.
  ASSERT_EQ(PLHandleResize(h, 1 << 20, PL_MEM_ZERO), 0);
  EXPECT_EQ(PLHandleSize(h), size_t(1) << 20);
  p = static_cast<unsigned char *>(PLHandleLock(h));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(p[i], i);
  EXPECT_EQ(p[16], 0);
  EXPECT_EQ(p[(1 << 20) - 1], 0);
  EXPECT_EQ(PLHandleFromAddress(p), h);
  PLHandleUnlock(h);
  PLHandleFree(h);
}

// Only the start of a live movable block names a handle. Any other address
// (a heap block, a fixed block, a block's old place after it moved) gives
// null without the bytes before it being read.
TEST(LocalMemory, AddressesThatStartNoMovableBlockGiveNoHandle) {
  void *heap = PLHeapAlloc(8);
  void *fixed = PLFixedNew(8, 0);
  EXPECT_EQ(PLHandleFromAddress(heap), nullptr);
  EXPECT_EQ(PLHandleFromAddress(fixed), nullptr);
  PLHeapFree(heap);
  PLFixedFree(fixed);

  PLHandle h = PLHandleNew(32, 0);
  auto *old = static_cast<unsigned char *>(PLHandleLock(h));
  // old + 16 lies inside a live block but is not its start, so it must give null.
  EXPECT_EQ(PLHandleFromAddress(old + 16), nullptr);
  PLHandleUnlock(h);
  ASSERT_EQ(PLHandleResize(h, 1 << 20, 0), 0);
  void *now = PLHandleLock(h);
  // The resize may leave the block in place, and then the old address still names h, so it is
  // checked only when the block moved.
  if (now != old) {
    EXPECT_EQ(PLHandleFromAddress(old), nullptr);
  }
  EXPECT_EQ(PLHandleFromAddress(now), h);
  PLHandleUnlock(h);
  PLHandleFree(h);
  EXPECT_EQ(PLHandleFromAddress(now), nullptr);
}

TEST(LocalMemory, HandlesAreReusedWithoutLosingCount) {
  size_t before = PLHandleLiveCount();
  PLHandle a = PLHandleNew(1, 0);
  PLHandle b = PLHandleNew(1, PL_MEM_GLOBAL);
  // Counts are compared with the value read at the start, not with absolute numbers.
  EXPECT_EQ(PLHandleLiveCount(), before + 2);
  EXPECT_FALSE(PLHandleIsGlobal(a));
  EXPECT_TRUE(PLHandleIsGlobal(b));
  PLHandleFree(a);
  PLHandleFree(b);
  EXPECT_EQ(PLHandleLiveCount(), before);
}

TEST(LocalMemory, FaultInjectionFailsExactlyTheNthAllocation) {
  // Allocations are counted across all three allocators: the heap block is first, the handle
  // second, so the first fixed block fails and the next succeeds.
  PLFailAllocation(3);
  void *first = PLHeapAlloc(4);
  PLHandle second = PLHandleNew(4, 0);
  void *third = PLFixedNew(4, 0);
  void *fourth = PLFixedNew(4, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  PLHeapFree(first);
  PLHandleFree(second);
  PLFixedFree(fourth);

  PLFailAllocation(1);
  // Zero disarms the pending failure of the first allocation.
  PLFailAllocation(0); // cancelled: nothing fails
  void *p = PLHeapAlloc(4);
  EXPECT_NE(p, nullptr);
  PLHeapFree(p);
}

} // namespace
