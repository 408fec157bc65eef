/*
 * Tests the grow-buffer API, a byte buffer kept in a memory handle that grows by a set step, using
 * the platform's handle and allocation hooks. The Buffer helper runs BUFInit and BUFAppend in its
 * constructor and BUFDispose in its destructor, and reads back either the live bytes or the whole
 * block, spare room included. The fixture records the live-handle count before each test. In
 * TearDown it switches off any allocation failure a test armed with PLFailAllocation, then checks
 * that the count is back. Most tests are tables of cases run in a loop under SCOPED_TRACE,
 * checking return codes, lengths, capacities and bytes.
 */
#include "toolkit/foundation/growbuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "platform/local_memory.h"
#include "toolkit/foundation/chartables.h"

namespace {

// A buffer set up with `step` and holding `text`, disposed of at the end.
class Buffer {
public:
  // With the default empty text the append adds nothing and returns offset 0, the length before
  // it; set-up failures are reported with EXPECT so the test carries on.
  explicit Buffer(const std::string &text = "", int32_t capacity = 0, int32_t step = 0) {
    EXPECT_EQ(BUFInit(&b, capacity, step), 0);
    EXPECT_EQ(BUFAppend(&b, text.data(), static_cast<int32_t>(text.size())), 0);
  }
  ~Buffer() { BUFDispose(&b); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  // The read is skipped on an empty buffer because BUFReadAt refuses a zero-byte span, as the
  // spans table shows. BUFReadAt returns the offset after the read, so a whole read from 0 returns
  // n.
  std::string Data() {
    const int32_t n = BUFGetLength(&b);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
      EXPECT_EQ(BUFReadAt(&b, out.data(), 0, n), n);
    }
    return out;
  }
  // The whole block, unused room included.
  std::string Block() {
    const int32_t n = BUFGetCapacity(&b);
    // BUFUnlock follows the copy so the helper leaves no lock behind for later growth.
    const char *p = static_cast<const char *>(BUFLock(&b, 0));
    std::string out(p, static_cast<size_t>(n));
    BUFUnlock(&b);
    return out;
  }

  // Public so tests call the BUF functions on it directly; the destructor disposes whatever block
  // it holds at the end, including one a test set up again.
  GrowBuffer b;
};

class GrowBufferTest : public ::testing::Test {
protected:
  // Baseline for the leak check in TearDown.
  void SetUp() override { handlesBefore = PLHandleLiveCount(); }
  void TearDown() override {
    // Disarmed first, so a failure a test left armed cannot affect the count check or the next
    // test.
    PLFailAllocation(0);
    EXPECT_EQ(PLHandleLiveCount(), handlesBefore); // no block left behind
  }
  size_t handlesBefore = 0;
};

TEST_F(GrowBufferTest, SetUpAndOwnership) {
  GrowBuffer b;
  struct Case {
    int32_t capacity, step;
    ErrorCode result;
    int32_t wantStep;
  };
  // A step of 0 picks 1024 and steps 1 to 65535 are kept. A negative capacity or step, or a step
  // of 65536, is refused and leaves the buffer invalid.
  const Case cases[] = {
      {0, 0, 0, 1024},
      {10, 1, 0, 1},
      {0, 65535, 0, 65535},
      {-1, 0, NV3_ERR_GEN_BAD_ARGUMENT, 0},
      {0, -1, NV3_ERR_GEN_BAD_ARGUMENT, 0},
      {0, 65536, NV3_ERR_GEN_BAD_ARGUMENT, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.step);
    // Zeroed before each BUFInit so every case, refused or not, starts from the same blank state.
    BUFZero(&b);
    ASSERT_EQ(BUFInit(&b, c.capacity, c.step), c.result);
    if (c.result != 0) {
      EXPECT_FALSE(BUFIsValid(&b));
      continue;
    }
    EXPECT_TRUE(BUFIsValid(&b));
    EXPECT_EQ(BUFGetCapacity(&b), c.capacity);
    EXPECT_EQ(MMGetHandleSize(BUFGetHandle(&b)), c.capacity);
    EXPECT_EQ(BUFGetLength(&b), 0);
    // A step of 0 changes nothing and returns the current step, which makes it a query.
    EXPECT_EQ(BUFSetGrowStep(&b, 0), c.wantStep);
    BUFDispose(&b);
    EXPECT_FALSE(BUFIsValid(&b));
    BUFDispose(&b); // twice is harmless
  }

  ASSERT_EQ(BUFInitDefault(&b), 0);
  EXPECT_EQ(BUFGetCapacity(&b), 1024);
  EXPECT_EQ(BUFSetGrowStep(&b, 65536), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BUFSetGrowStep(&b, 0), 1024);
  // Setting a step returns the previous one: 1024 here, then 16 on the next query.
  EXPECT_EQ(BUFSetGrowStep(&b, 16), 1024);
  EXPECT_EQ(BUFSetGrowStep(&b, 0), 16);
  EXPECT_EQ(BUFAppend(&b, "xyz", 3), 0);
  // Detaching hands the block to the caller and leaves the buffer invalid, so a second detach
  // yields null and only the dispose below balances the live-handle count.
  MemHandle h = BUFDetachHandle(&b);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(BUFIsValid(&b));
  EXPECT_EQ(BUFDetachHandle(&b), nullptr);
  EXPECT_EQ(std::memcmp(MMLockHandle(h), "xyz", 3), 0);
  MMUnlockHandle(h);
  MMDisposeHandle(h); // now the caller's

  BUFZero(&b);
  // The next allocation fails, so BUFInit reports no memory and the buffer stays invalid.
  PLFailAllocation(1);
  EXPECT_EQ(BUFInit(&b, 100, 0), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_FALSE(BUFIsValid(&b));
}

TEST_F(GrowBufferTest, EveryOperationRefusesABufferWithoutABlock) {
  GrowBuffer b;
  // A zeroed buffer has no block; each call below is tried on it and on null, and must refuse
  // both.
  BUFZero(&b);
  GrowBuffer other;
  ASSERT_EQ(BUFInit(&other, 4, 0), 0);
  char byte = 0;
  int32_t state = 0;
  // AppendBuffer and CopyBuffer appear twice, so the blockless buffer is tried both as destination
  // and as source.
  const std::function<ErrorCode(GrowBuffer *)> calls[] = {
      [](GrowBuffer *x) { return BUFSetGrowStep(x, 0); },
      [](GrowBuffer *x) { return BUFGetLength(x); },
      [](GrowBuffer *x) { return BUFGetCapacity(x); },
      [](GrowBuffer *x) { return BUFSetLength(x, 0); },
      [](GrowBuffer *x) { return BUFSetCapacity(x, 8); },
      [](GrowBuffer *x) { return BUFClear(x); },
      [](GrowBuffer *x) { return BUFAlign(x, 4); },
      [](GrowBuffer *x) { return BUFAppend(x, "a", 1); },
      [](GrowBuffer *x) { return BUFAppendByte(x, 'a', 0); },
      [&](GrowBuffer *x) { return BUFAppendBuffer(x, &other); },
      [&](GrowBuffer *x) { return BUFAppendBuffer(&other, x); },
      [&](GrowBuffer *x) { return BUFCopyBuffer(x, &other); },
      [&](GrowBuffer *x) { return BUFCopyBuffer(&other, x); },
      [](GrowBuffer *x) { return BUFAppendFormat(x, "%d", 1); },
      [](GrowBuffer *x) { return BUFInsert(x, 0, "a", 1); },
      [](GrowBuffer *x) { return BUFInsertFormat(x, 0, "%d", 1); },
      [](GrowBuffer *x) { return BUFWriteAt(x, "a", 0, 1); },
      [](GrowBuffer *x) { return BUFFillAt(x, 'a', 0, 1); },
      [&](GrowBuffer *x) { return BUFReadAt(x, &byte, 0, 1); },
      [](GrowBuffer *x) { return BUFDelete(x, 0, 1, 1); },
      [](GrowBuffer *x) { return BUFConvertText(x, 0, -1, TXT_FROM_LF | TXT_TO_CRLF); },
      [](GrowBuffer *x) { return BUFSearchRecords(x, "a", 1, 1, 0, 0, nullptr, 0); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i](&b), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(calls[i](nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  }
  // Calls that return a pointer or handle signal the refusal with null instead.
  EXPECT_EQ(BUFLock(&b, 0), nullptr);
  EXPECT_EQ(BUFLockKeepState(&b, 0, &state), nullptr);
  EXPECT_EQ(BUFGetHandle(&b), nullptr);
  EXPECT_EQ(BUFGetLength(&other), 0); // the set-up one was not touched
  BUFDispose(&other);
}

TEST_F(GrowBufferTest, GrowsInWholeStepsWithZeros) {
  Buffer buf("", 0, 1000);
  // BUFAppend returns the offset where the bytes went, the old length: 0, then 1, then 1000.
  EXPECT_EQ(BUFAppend(&buf.b, "x", 1), 0);
  EXPECT_EQ(BUFGetCapacity(&buf.b), 1000);
  // Null data appends zeros: 999 of them fill the first 1000-byte step exactly, so there is no
  // growth.
  EXPECT_EQ(BUFAppend(&buf.b, nullptr, 999), 1);
  EXPECT_EQ(BUFGetCapacity(&buf.b), 1000);
  // Length 1000 plus one byte needs a second step, so capacity becomes 2000 and the 999 unused
  // bytes after y are zero.
  EXPECT_EQ(BUFAppend(&buf.b, "y", 1), 1000);
  EXPECT_EQ(BUFGetCapacity(&buf.b), 2000);
  const std::string block = buf.Block();
  EXPECT_EQ(block, "x" + std::string(999, '\0') + "y" + std::string(999, '\0'));
  EXPECT_EQ(BUFAppend(&buf.b, "z", -1), NV3_ERR_GEN_BAD_ARGUMENT);

  // Growth past what a block can hold is refused before anything is asked of the heap.
  const uint64_t allocations = PLAllocationCount();
  // With length 1001, INT32_MAX more bytes would overflow int32.
  EXPECT_EQ(BUFAppend(&buf.b, nullptr, INT32_MAX), NV3_ERR_GEN_NO_MEMORY);
  // 1001 + (INT32_MAX - 1000) is INT32_MAX + 1, one byte too many.
  EXPECT_EQ(BUFInsert(&buf.b, 0, nullptr, INT32_MAX - 1000), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(PLAllocationCount(), allocations);
  // Both refusals leave the length at 1 + 999 + 1.
  EXPECT_EQ(BUFGetLength(&buf.b), 1001);
}

TEST_F(GrowBufferTest, AppendByteGrowsByOneAndCanSkipARepeat) {
  Buffer buf("ab", 2, 0);
  // BUFAppendByte returns the new length and grows by exactly one byte, capacity 2 to 3, not by
  // the default step.
  EXPECT_EQ(BUFAppendByte(&buf.b, '\n', 1), 3);
  EXPECT_EQ(BUFGetCapacity(&buf.b), 3);
  // With the skip flag set, a byte equal to the last one is not appended and the unchanged length
  // 3 comes back.
  EXPECT_EQ(BUFAppendByte(&buf.b, '\n', 1), 3);
  EXPECT_EQ(BUFAppendByte(&buf.b, '\n', 0), 4);
  EXPECT_EQ(BUFGetCapacity(&buf.b), 4);
  EXPECT_EQ(buf.Data(), "ab\n\n");
  Buffer empty;
  EXPECT_EQ(BUFAppendByte(&empty.b, 0, 1), 1); // nothing to repeat yet
}

// Every operation that needs a larger block, with the heap refusing it: the
// error comes back and length, capacity and data stay as they were.
TEST_F(GrowBufferTest, RefusedGrowthLeavesTheBufferIntact) {
  // 40 bytes, so appending or copying it needs more than the 8-byte block.
  Buffer source(std::string(40, 's'));
  const std::string long600(600, 'L');
  // Each needs a larger block than 8: 16, 9, 16, 64, 48, 40, 64, 608, 608, and 12 for the four LF
  // that become CRLF.
  const std::function<ErrorCode(GrowBuffer *)> growers[] = {
      [](GrowBuffer *x) { return BUFAppend(x, "abcdefgh", 8); },
      [](GrowBuffer *x) { return BUFAppendByte(x, 'a', 0); },
      [](GrowBuffer *x) { return BUFInsert(x, 2, "abcdefgh", 8); },
      [](GrowBuffer *x) { return BUFAlign(x, 64); },
      [&](GrowBuffer *x) { return BUFAppendBuffer(x, &source.b); },
      [&](GrowBuffer *x) { return BUFCopyBuffer(x, &source.b); },
      [](GrowBuffer *x) { return BUFSetCapacity(x, 64); },
      [&](GrowBuffer *x) { return BUFAppendFormat(x, "%s", long600.c_str()); },
      [&](GrowBuffer *x) { return BUFInsertFormat(x, 1, "%s", long600.c_str()); },
      [](GrowBuffer *x) { return BUFConvertText(x, 0, -1, TXT_FROM_LF | TXT_TO_CRLF); },
  };
  for (size_t i = 0; i < std::size(growers); ++i) {
    SCOPED_TRACE(i);
    // Full to the last byte, so that any growth needs the heap; each later
    // allocation of the operation fails in turn.
    for (uint64_t failAt = 1; failAt <= 2; ++failAt) {
      // Built before the failure is armed, so its own allocations succeed.
      Buffer buf("a\nb\nc\nd\n", 8, 8);
      const std::string before = buf.Block();
      PLFailAllocation(failAt);
      const ErrorCode status = growers[i](&buf.b);
      // Disarmed straight after the call, so only the operation under test meets the failure.
      PLFailAllocation(0);
      // A success on the second round means the operation got all it needed from its first
      // allocation, so that round has nothing to check.
      if (failAt > 1 && status >= 0) continue; // it needed fewer allocations
      EXPECT_EQ(status, NV3_ERR_GEN_NO_MEMORY);
      EXPECT_EQ(BUFGetLength(&buf.b), 8);
      EXPECT_EQ(BUFGetCapacity(&buf.b), 8);
      EXPECT_EQ(buf.Block(), before);
    }
  }
}

TEST_F(GrowBufferTest, InsertDeleteAndSpans) {
  Buffer buf("0123456789", 0, 4);
  // Offset -1 inserts at the end.
  EXPECT_EQ(BUFInsert(&buf.b, -1, "ab", 2), 0);
  EXPECT_EQ(buf.Data(), "0123456789ab");
  // Null data inserts zeros, here two at offset 3.
  EXPECT_EQ(BUFInsert(&buf.b, 3, nullptr, 2), 0);
  EXPECT_EQ(buf.Data(), std::string("012\0\0003456789ab", 14));
  EXPECT_EQ(BUFInsert(&buf.b, 0, "<", 1), 0);
  // The length is 15 now, so offset 16 is past the end and refused.
  EXPECT_EQ(BUFInsert(&buf.b, 16, "x", 1), NV3_ERR_GEN_BAD_INDEX);
  // A zero-byte insert succeeds even at that offset.
  EXPECT_EQ(BUFInsert(&buf.b, 16, "x", 0), 0);
  EXPECT_EQ(BUFInsert(&buf.b, 0, "x", -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(buf.Data(), std::string("<012\0\0003456789ab", 15));
  // Removes the two zeros at offsets 4 and 5 without giving memory back.
  EXPECT_EQ(BUFDelete(&buf.b, 4, 2, 0), 0);
  EXPECT_EQ(buf.Data(), "<0123456789ab");

  // Spans: offset in 0..length, offset + n not past the length.
  struct Span {
    int32_t offset, n;
    ErrorCode write, read, del;
  };
  const ErrorCode G3 = NV3_ERR_GEN_BAD_INDEX;
  // Write and fill accept a count of zero or less at any offset in 0..13 and do nothing. Reads
  // need at least one byte and return offset + n. A delete with a negative count succeeds. Sums
  // that overflow int32 are refused.
  const Span spans[] = {
      {0, 13, 0, 13, 0},   {12, 1, 0, 13, 0},          {13, 0, 0, G3, 0},          {13, 1, G3, G3, G3},
      {-1, 1, G3, G3, G3}, {14, 0, G3, G3, G3},        {5, 9, G3, G3, G3},         {5, 0, 0, G3, 0},
      {5, -3, 0, G3, 0},   {1, INT32_MAX, G3, G3, G3}, {INT32_MAX, 1, G3, G3, G3},
  };
  for (const Span &s : spans) {
    SCOPED_TRACE(testing::Message() << s.offset << "+" << s.n);
    char out[16];
    // Whatever WriteAt leaves, FillAt then sets the same span to f. Rows that fail or have no
    // positive count touch nothing, so all 13 bytes end as f after the 0+13 row.
    EXPECT_EQ(BUFWriteAt(&buf.b, nullptr, s.offset, s.n), s.write);
    EXPECT_EQ(BUFFillAt(&buf.b, 'f', s.offset, s.n), s.write);
    EXPECT_EQ(BUFReadAt(&buf.b, out, s.offset, s.n), s.read);
    // No write or fill ever extends the data.
    EXPECT_EQ(BUFGetLength(&buf.b), 13);
  }
  for (const Span &s : spans) {
    // Only rows whose delete is refused are run, so the data survives for the check below.
    if (s.del == 0) continue;
    EXPECT_EQ(BUFDelete(&buf.b, s.offset, s.n, 1), s.del);
  }
  EXPECT_EQ(buf.Data(), std::string(13, 'f'));
  // A null destination is refused as well.
  EXPECT_EQ(BUFReadAt(&buf.b, nullptr, 0, 1), G3);

  // Reads advance; writes overwrite in place.
  EXPECT_EQ(BUFWriteAt(&buf.b, "abcdefghijklm", 0, 13), 0);
  std::string got;
  char piece[5] = {};
  int32_t at = 0;
  // Each read returns the offset after it, which becomes the next start: 0, 4, 8, then 12 ends the
  // loop.
  while (at < 12) {
    at = BUFReadAt(&buf.b, piece, at, 4);
    ASSERT_GT(at, 0);
    got += std::string(piece, 4);
  }
  EXPECT_EQ(got, "abcdefghijkl");
}

TEST_F(GrowBufferTest, DeleteGivesMemoryBackInWholeSteps) {
  for (int32_t shrink : {0, 1}) {
    Buffer buf("0123456789", 4096, 1024);
    // With shrink set, capacity drops from 4096 to 1024, which matches length 7 rounded up to a
    // whole step of 1024.
    EXPECT_EQ(BUFDelete(&buf.b, 7, 3, shrink), 0);
    EXPECT_EQ(buf.Data(), "0123456");
    EXPECT_EQ(BUFGetCapacity(&buf.b), shrink ? 1024 : 4096); // 1017 bytes stay free
    EXPECT_EQ(BUFDelete(&buf.b, 0, 2, shrink), 0);
    EXPECT_EQ(BUFGetCapacity(&buf.b), shrink ? 1024 : 4096); // less than a step more free: kept
    EXPECT_EQ(buf.Data(), "23456");
  }
}

TEST_F(GrowBufferTest, LengthCapacityClearAlign) {
  Buffer buf("abcdefgh", 16, 0);
  // The length can only be set within 0..capacity, here 16.
  EXPECT_EQ(BUFSetLength(&buf.b, 17), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(BUFSetLength(&buf.b, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  // Returns the previous length, 8; the longer length exposes the zeroed spare room.
  EXPECT_EQ(BUFSetLength(&buf.b, 16), 8);
  EXPECT_EQ(buf.Data(), "abcdefgh" + std::string(8, '\0'));
  EXPECT_EQ(BUFSetLength(&buf.b, 5), 16);
  EXPECT_EQ(BUFSetCapacity(&buf.b, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  // Shrinking capacity below the length cuts the data to 3 bytes. The return is the length
  // afterwards: 3 here, and 3 again after the growth to 6.
  EXPECT_EQ(BUFSetCapacity(&buf.b, 3), 3);
  EXPECT_EQ(buf.Data(), "abc");
  EXPECT_EQ(BUFSetCapacity(&buf.b, 6), 3);
  // The three bytes gained are zero.
  EXPECT_EQ(buf.Block(), std::string("abc\0\0\0", 6));

  struct AlignCase {
    int32_t length, n;
    ErrorCode result;
    int32_t after;
  };
  // Pads with zeros up to a multiple of n, so 5 to 4 gives 8. The return is the length before
  // padding. An n of 0 or less is refused and the length stays.
  const AlignCase cases[] = {
      {5, 4, 5, 8},
      {8, 4, 8, 8},
      {0, 4, 0, 0},
      {7, 1, 7, 7},
      {3, 0, NV3_ERR_GEN_BAD_ARGUMENT, 3},
      {3, -4, NV3_ERR_GEN_BAD_ARGUMENT, 3},
  };
  for (const AlignCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " to " << c.n);
    Buffer a(std::string(static_cast<size_t>(c.length), 'x'));
    EXPECT_EQ(BUFAlign(&a.b, c.n), c.result);
    EXPECT_EQ(a.Data(), std::string(static_cast<size_t>(c.length), 'x') + std::string(c.after - c.length, '\0'));
  }

  // Clear gives the room back too: capacity and handle size become 0, yet the handle is kept, so
  // the buffer stays valid.
  EXPECT_EQ(BUFClear(&buf.b), 0);
  EXPECT_EQ(BUFGetLength(&buf.b), 0);
  EXPECT_EQ(BUFGetCapacity(&buf.b), 0);
  EXPECT_EQ(MMGetHandleSize(BUFGetHandle(&buf.b)), 0);
  EXPECT_TRUE(BUFIsValid(&buf.b));
}

TEST_F(GrowBufferTest, AppendAndCopyOtherBuffers) {
  Buffer a("head", 0, 8);
  Buffer other("-tail");
  // Returns the offset of the appended bytes, the old length 4.
  EXPECT_EQ(BUFAppendBuffer(&a.b, &other.b), 4);
  // Source and destination are the same block: the 9 bytes present are appended once, at offset 9.
  EXPECT_EQ(BUFAppendBuffer(&a.b, &a.b), 9); // onto itself: doubled
  EXPECT_EQ(a.Data(), "head-tailhead-tail");

  // Step 8, so after the copy the 5 bytes sit in one 8-byte step with zeros after them and none of
  // the 28 old bytes.
  Buffer c("old contents that run longer", 0, 8);
  EXPECT_EQ(BUFCopyBuffer(&c.b, &other.b), 0);
  EXPECT_EQ(c.Data(), "-tail");
  EXPECT_EQ(c.Block(), std::string("-tail\0\0\0", 8)); // as clear and append leave it
  EXPECT_EQ(BUFCopyBuffer(&c.b, &c.b), 0);             // onto itself: the data stays
  EXPECT_EQ(c.Data(), "-tail");

  Buffer empty;
  // Copying an empty buffer leaves capacity 0, as a clear does.
  EXPECT_EQ(BUFCopyBuffer(&c.b, &empty.b), 0);
  EXPECT_EQ(BUFGetLength(&c.b), 0);
  EXPECT_EQ(BUFGetCapacity(&c.b), 0);
}

TEST_F(GrowBufferTest, FormattedText) {
  Buffer buf("<>");
  // Returns the offset, 2, where the text went.
  EXPECT_EQ(BUFAppendFormat(&buf.b, "%s=%05d", "n", 42), 2);
  // BUFInsertFormat returns 0 on success, not an offset.
  EXPECT_EQ(BUFInsertFormat(&buf.b, 1, "%c%R", '#', 0x53595354), 0);
  EXPECT_EQ(buf.Data(), "<#SYST>n=00042");
  // -1 inserts at the end.
  EXPECT_EQ(BUFInsertFormat(&buf.b, -1, "!"), 0);
  // The length is 14, so 16 is past it.
  EXPECT_EQ(BUFInsertFormat(&buf.b, 16, "x"), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(BUFAppendFormat(&buf.b, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(buf.Data(), "<#SYST>n=00042!");

  // Text longer than any scratch area arrives whole.
  const std::string part(500, 'p');
  Buffer big;
  // 3 × 500 + 2 = 1502 bytes.
  EXPECT_EQ(BUFAppendFormat(&big.b, "%s|%s|%s", part.c_str(), part.c_str(), part.c_str()), 0);
  EXPECT_EQ(big.Data(), part + "|" + part + "|" + part);
  EXPECT_EQ(BUFInsertFormat(&big.b, 0, "%s", part.c_str()), 0);
  // 1502 + 500.
  EXPECT_EQ(BUFGetLength(&big.b), 2002);
}

TEST_F(GrowBufferTest, ConvertText) {
  struct Case {
    const char *text;
    int32_t offset, n;
    uint32_t flags;
    ErrorCode result;
    std::string after;
  };
  const uint32_t toCrlf = TXT_FROM_LF | TXT_TO_CRLF;
  // The result is the length of the converted range: offset 2 with n 2 covers b and an LF, which
  // become 3 bytes. An empty range at the end gives 0. A negative offset or one past the length is
  // refused. Converting needs both a from and a to flag.
  const Case cases[] = {
      {"a\nb\nc", 0, -1, toCrlf, 7, "a\r\nb\r\nc"},
      {"a\nb\nc", 2, 2, toCrlf, 3, "a\nb\r\nc"},
      {"a\nb\nc", 2, 99, toCrlf, 4, "a\nb\r\nc"}, // past the data: to the end
      {"a\r\nb\r\nc", 0, 4, TXT_FROM_CRLF | TXT_TO_LF, 3, "a\nb\r\nc"},
      {"a\nb", 3, -1, toCrlf, 0, "a\nb"},
      {"a\nb", 0, -1, TXT_FROM_LF, 0, "a\nb"}, // no target: nothing deleted
      {"a\nb", 0, -1, TXT_TO_CRLF, 0, "a\nb"},
      {"a\nb", 4, -1, toCrlf, NV3_ERR_GEN_BAD_ARGUMENT, "a\nb"},
      {"a\nb", -1, -1, toCrlf, NV3_ERR_GEN_BAD_ARGUMENT, "a\nb"},
      {"a\nb", 0, -1, toCrlf | TXT_APPEND_NUL, 5, std::string("a\r\nb\0", 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.offset << " " << c.n);
    Buffer buf(c.text);
    EXPECT_EQ(BUFConvertText(&buf.b, c.offset, c.n, c.flags), c.result);
    EXPECT_EQ(buf.Data(), c.after);
  }
}

// Compare callback for BUFSearchRecords. It copies the record's second 32-bit word out with
// memcpy, which needs no alignment, and returns 0, a match, when that word equals the key plus the
// user value; the two int arguments are ignored.
int32_t SecondWordEquals(const void *record, const void *key, int32_t, int32_t, uintptr_t user) {
  int32_t word;
  std::memcpy(&word, static_cast<const char *>(record) + 4, sizeof word);
  return word == *static_cast<const int32_t *>(key) + static_cast<int32_t>(user) ? 0 : 1;
}

TEST_F(GrowBufferTest, SearchRecords) {
  // The block is exactly as large as the data: a read past it trips the sanitizer.
  Buffer buf(std::string("key1\0\0\0\0key2\0\0\0\0key3xxxx", 24), 24);
  struct Case {
    const char *key;
    int32_t keyLength, recordSize, start;
    ErrorCode result;
  };
  // Three 8-byte records at 0, 8 and 16; the result is the match's offset or -1. Records are
  // counted from start, so an empty key at start 4 matches there. A start at or past the length, a
  // negative start, a key longer than a record, a record size of 0 or less, and a key length of -1
  // all find nothing.
  const Case cases[] = {
      {"key3", 4, 8, 8, 16},
      {"key1", 4, 8, 8, -1},
      {"key1", 4, 8, 0, 0},
      {"key2", -2, 8, 0, 8},
      {"key", -2, 8, 0, -1},
      {"key3xxxx", -2, 8, 0, 16},
      {"key3xxxxy", -2, 8, 0, -1},
      {"key2", 4, 8, 24, -1},
      {"key2", 4, 8, 25, -1},
      {"key2", 4, 8, -1, -1},
      {"key2", 4, 0, 0, -1},
      {"key2", 9, 8, 0, -1},
      {"key2", -1, 8, 0, -1},
      {"", 0, 8, 4, 4},
      {"key2", 4, 12, 0, -1},
      {"key2", 4, -8, 0, -1},
      {"key2", 4, INT32_MAX, 0, -1},
      // Records of one byte: a search for a byte.
      {"2", 1, 1, 0, 11},
      {"x", 1, 1, 0, 20},
      {"x", 1, 1, 22, 22},
      {"z", 1, 1, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.keyLength << " " << c.recordSize << " " << c.start);
    // With a null callback the key is compared with the record bytes.
    EXPECT_EQ(BUFSearchRecords(&buf.b, c.key, c.keyLength, c.recordSize, c.start, 0, nullptr, 0), c.result);
  }

  Buffer words;
  for (int32_t i = 0; i < 5; ++i) {
    const int32_t record[2] = {i, i * 10};
    // Record i holds i and 10i as two words, 8 bytes each, at offsets 0, 8, ..., 32.
    BUFAppend(&words.b, record, sizeof record);
  }
  const int32_t key = 25;
  // The callback looks for 25 + 5 = 30, the second word of record 3 at offset 24.
  EXPECT_EQ(BUFSearchRecords(&words.b, &key, 4, 8, 0, 0, SecondWordEquals, 5), 24);
  // From 32 only record 4, holding 40, is left.
  EXPECT_EQ(BUFSearchRecords(&words.b, &key, 4, 8, 32, 0, SecondWordEquals, 5), -1);
  // 25 + 6 = 31 is in no record.
  EXPECT_EQ(BUFSearchRecords(&words.b, &key, 4, 8, 0, 0, SecondWordEquals, 6), -1);
}

TEST_F(GrowBufferTest, Locks) {
  Buffer buf("abcdef");
  MemHandle h = BUFGetHandle(&buf.b);
  // Offsets must lie in 0..length; 6, the end itself, is accepted below.
  EXPECT_EQ(BUFLock(&buf.b, 7), nullptr);
  EXPECT_EQ(BUFLock(&buf.b, -1), nullptr);
  EXPECT_FALSE(MMIsHandleLocked(h)); // a refused lock locks nothing
  char *p = static_cast<char *>(BUFLock(&buf.b, 2));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 'c');
  EXPECT_TRUE(MMIsHandleLocked(h));

  int32_t state = -1;
  // Locking an already locked block reports state 1 and returns a pointer at the requested offset,
  // 4 bytes past p.
  char *q = static_cast<char *>(BUFLockKeepState(&buf.b, 6, &state));
  EXPECT_EQ(q, p + 4);
  EXPECT_EQ(state, 1);
  BUFUnlockKeepState(&buf.b, state); // it was locked before: stays locked
  EXPECT_TRUE(MMIsHandleLocked(h));
  MMDisposeHandleUnlocked(BUFDetachHandle(&buf.b)); // however many locks it holds
  // The detached Buffer is set up again, so its destructor has a block to dispose.
  ASSERT_EQ(BUFInit(&buf.b, 4, 0), 0);
  h = BUFGetHandle(&buf.b);
  // Found unlocked: state 0, and unlocking with it leaves the block unlocked again.
  BUFLockKeepState(&buf.b, 0, &state);
  EXPECT_EQ(state, 0);
  BUFUnlockKeepState(&buf.b, state);
  EXPECT_FALSE(MMIsHandleLocked(h));
}

} // namespace

namespace {

// Bytes taken from the buffer's own block survive the growth that may move
// the block and the shift of the bytes they are inserted among.
TEST_F(GrowBufferTest, OwnBytesCanBeAppendedAndInserted) {
  Buffer buf("abcdef", 6, 4); // full: the next growth may move the block
  // own + 1 below points at bcd inside the buffer's own block.
  const char *own = static_cast<const char *>(BUFLock(&buf.b, 0));
  BUFUnlock(&buf.b);
  EXPECT_EQ(BUFAppend(&buf.b, own + 1, 3), 6);
  EXPECT_EQ(buf.Data(), "abcdefbcd");

  own = static_cast<const char *>(BUFLock(&buf.b, 0));
  BUFUnlock(&buf.b);
  // The source straddles the insertion point: "cde" into offset 3.
  EXPECT_EQ(BUFInsert(&buf.b, 3, own + 2, 3), 0);
  // abc, then the inserted cde, then the shifted defbcd.
  EXPECT_EQ(buf.Data(), "abccdedefbcd");

  // When the copy aside cannot be had, nothing changes.
  own = static_cast<const char *>(BUFLock(&buf.b, 0));
  BUFUnlock(&buf.b);
  // BUFInsert's first allocation is refused: it reports no memory and the bytes are as before.
  PLFailAllocation(1);
  EXPECT_EQ(BUFInsert(&buf.b, 0, own, 2), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(buf.Data(), "abccdedefbcd");
}

} // namespace
