/*
 * Checks the request-block package from its raw bytes up: the 226-byte header's field layout and
 * its two byte-order flips, making and destroying blocks, bounded appends, payload positions
 * checked against the capacity, header copies and data resets, and the block pool with its heap
 * fallback. Each test starts from the fixture's state. SetUp installs recording reporters and a
 * header source, opens a pool of three 512-byte blocks, and fills a simple header template.
 * TearDown undoes these in reverse order. Errors and dumps reach the global gReports, which SetUp
 * empties so a test sees only its own reports.
 */
#include "client/api/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_memory.h"

namespace {

// Used as the target of the simple header: in memory its bytes sit little-endian at offset 50, and
// after the body flip they read 'C','M','M','N' in order.
constexpr uint32_t kCMMN = 0x434D4D4E; // 'CMMN'

// Copies n bytes from raw memory into a vector so headers and blocks compare whole with EXPECT_EQ
// and print byte by byte on failure.
std::vector<uint8_t> Bytes(const void *at, size_t n) {
  const auto *p = static_cast<const uint8_t *>(at);
  return std::vector<uint8_t>(p, p + n);
}

// A 226-byte header: zeros with the given bytes laid at their offsets.
std::vector<uint8_t> Header(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> fields) {
  // Every byte starts at zero, so a caller names only the non-zero fields, and any byte left out
  // must be zero in the header it is compared with.
  std::vector<uint8_t> header(KSV_HEADER_SIZE, 0);
  // Later entries overwrite earlier ones where they overlap; std::copy does no bounds check, so
  // offset plus width must stay within the header.
  for (const auto &[offset, bytes] : fields)
    std::copy(bytes.begin(), bytes.end(), header.begin() + offset);
  return header;
}

// What the package reports, as the lifecycle would receive it.
struct Reports {
  // One entry per error report: the code and the place tag, in the order reported.
  std::vector<std::pair<ErrorCode, uint32_t>> errors;
  // The text line of each dump, for example "ERR_IN_KSV_DISPOSE_REQ (-20038)" for a block given
  // back twice.
  std::vector<std::string> dumpLines;
  // The header bytes sent with each dump, copied during the call so the test does not rely on that
  // memory after the reporter returns.
  std::vector<std::vector<uint8_t>> dumpHeaders;
};
// The reporters are free functions with no context argument, so they record here; SetUp resets it
// before each test.
Reports gReports;

void RecordReport(ErrorCode code, uint32_t placeTag) { gReports.errors.emplace_back(code, placeTag); }
// Reads KSV_HEADER_SIZE bytes behind header, so a dump must pass a whole header.
void RecordDump(const char *line, const uint8_t *header) {
  gReports.dumpLines.emplace_back(line);
  gReports.dumpHeaders.push_back(Bytes(header, KSV_HEADER_SIZE));
}

// A small pool keeps the edges near: three blocks of 512 bytes.
constexpr uint32_t kPoolCount = 3;
// With the 226-byte header this leaves 512 - 226 = 286 bytes of payload room per pool block.
constexpr uint32_t kBlockSize = 512;

// Each test gets a fresh pool and a fresh template header; all blocks a test takes must go back
// for the free-count checks to hold.
class RequestBlocks : public ::testing::Test {
protected:
  void SetUp() override {
    // Empties the previous test's reports before new hooks can add to them.
    gReports = Reports{};
    KSVReqSetReporters(RecordReport, RecordDump);
    // The source lives in this fixture, so TearDown unregisters it before the fixture is
    // destroyed.
    KSVReqSetHeaderSource(&source);
    // A failed open is fatal here, so gtest skips the test body.
    ASSERT_EQ(KSVPoolOpen(kPoolCount, kBlockSize), 0);
    // Target kCMMN, action 3, value 0x11223344: the template most tests pass to KSVInitNewReq.
    KSVFillSimpleHeader(&header, kCMMN, 3, 0x11223344);
  }
  void TearDown() override {
    // 0 turns off injected allocation failure, so closing the pool and the next test allocate
    // normally.
    PLFailAllocation(0);
    // Blocks still out stay valid after this close, as BlocksOutliveTheirPoolsClose checks.
    KSVPoolClose();
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
  }

  // Per the header test, 0x3031 lands as the REF at 56, 0x01020304 as the session number at 42,
  // 0x0A0B0C0D as the user id at 46 and 0x0102 as the company at 54.
  KSVHeaderSource source{0x3031, 0x01020304, 0x0A0B0C0D, 0x0102};
  KSVReqHeader header{};
};

// ---- The header's bytes ----

TEST_F(RequestBlocks, SimpleHeaderHasItsBytesInMemoryAndOnTheWire) {
  // Pre-fills with 0xEE so any byte the fill skipped would show as EE; the expected header proves
  // all 226 bytes are written.
  std::memset(header.bytes, 0xEE, sizeof header.bytes);
  ASSERT_EQ(KSVFillSimpleHeader(&header, kCMMN, 3, 0x11223344), 0);
  // In memory each multi-byte field is little-endian: the session number 0x01020304 lies as 04 03
  // 02 01 at 42, the header mark 0x20 as 20 00 at 224.
  EXPECT_EQ(Bytes(header.bytes, KSV_HEADER_SIZE), Header({
                                                      {42, {0x04, 0x03, 0x02, 0x01}}, // session number
                                                      {46, {0x0D, 0x0C, 0x0B, 0x0A}}, // user id
                                                      {50, {0x4E, 0x4D, 0x4D, 0x43}}, // target
                                                      {54, {0x02, 0x01}},             // company
                                                      {56, {0x31, 0x30, 0x00, 0x00}}, // REF
                                                      {60, {0x03, 0x00}},             // action
                                                      {66, {0x44, 0x33, 0x22, 0x11}}, // value
                                                      {112, {0x08, 0x00}},            // byte-order mark
                                                      {224, {0x20, 0x00}},            // header mark
                                                  }));

  // Reverses the bytes of each field in place, at the same offsets, turning the header into its
  // big-endian wire form.
  ASSERT_EQ(KSVReqFlipBody(&header), 0);
  EXPECT_EQ(Bytes(header.bytes, KSV_HEADER_SIZE), Header({
                                                      {42, {0x01, 0x02, 0x03, 0x04}},
                                                      {46, {0x0A, 0x0B, 0x0C, 0x0D}},
                                                      {50, {'C', 'M', 'M', 'N'}},
                                                      {54, {0x01, 0x02}},
                                                      {56, {0x00, 0x00, 0x30, 0x31}},
                                                      {60, {0x00, 0x03}},
                                                      {66, {0x11, 0x22, 0x33, 0x44}},
                                                      {112, {0x00, 0x08}},
                                                      {224, {0x00, 0x20}},
                                                  }));
}

TEST_F(RequestBlocks, SimpleHeaderWithoutASessionLeavesSessionFieldsZero) {
  // With no header source the session number, user id, company and REF stay zero; only target,
  // action, value and the two marks are set.
  KSVReqSetHeaderSource(nullptr);
  ASSERT_EQ(KSVFillSimpleHeader(&header, 7, 5, 9), 0);
  EXPECT_EQ(Bytes(header.bytes, KSV_HEADER_SIZE),
            Header({{50, {7, 0, 0, 0}}, {60, {5, 0}}, {66, {9, 0, 0, 0}}, {112, {8, 0}}, {224, {32, 0}}}));
  // A null header is refused with its own code, not a crash.
  EXPECT_EQ(KSVFillSimpleHeader(nullptr, 7, 5, 9), NV3_ERR_GEN_NULL_RECORD);
}

// Every field of bytes 38 to 225 turns to big-endian at its own offset and
// width; the skipped stretches travel as they are.
TEST_F(RequestBlocks, BodyFlipTurnsEachFieldAndSkipsTheRest) {
  // One field to reverse: its offset in the header and its width in bytes.
  struct Field {
    size_t offset;
    int width;
  };
  // The 22 fields the flip must turn; everything outside them (0-37, 98-109, 114-117, 122-223)
  // must come back untouched.
  const Field fields[] = {{38, 4}, {42, 4}, {46, 4},  {50, 4},  {54, 2},  {56, 4}, {60, 2}, {62, 2},
                          {64, 2}, {66, 4}, {70, 4},  {74, 4},  {78, 2},  {80, 2}, {82, 4}, {86, 4},
                          {90, 4}, {94, 4}, {110, 2}, {112, 2}, {118, 4}, {224, 2}};
  KSVReqHeader h{};
  // Each byte holds its own offset (226 < 256, so no wrap), making every byte distinct so any
  // moved or swapped byte shows.
  for (size_t i = 0; i < KSV_HEADER_SIZE; ++i)
    h.bytes[i] = uint8_t(i);
  std::vector<uint8_t> expected = Bytes(h.bytes, KSV_HEADER_SIZE);
  // The expected result reverses each listed field and leaves the gaps alone.
  for (const Field &f : fields)
    std::reverse(expected.begin() + f.offset, expected.begin() + f.offset + f.width);

  ASSERT_EQ(KSVReqFlipBody(&h), 0);
  EXPECT_EQ(Bytes(h.bytes, KSV_HEADER_SIZE), expected);
  // A second flip must restore every byte; the failing offset is printed.
  ASSERT_EQ(KSVReqFlipBody(&h), 0); // its own inverse
  for (size_t i = 0; i < KSV_HEADER_SIZE; ++i)
    ASSERT_EQ(h.bytes[i], uint8_t(i)) << i;
}

TEST_F(RequestBlocks, TransportFlipTurnsOnlyTheSevenWordsAtTen) {
  KSVReqHeader h{};
  for (size_t i = 0; i < KSV_HEADER_SIZE; ++i)
    h.bytes[i] = uint8_t(i);
  std::vector<uint8_t> expected = Bytes(h.bytes, KSV_HEADER_SIZE);
  // Offsets 10, 14, ..., 34: seven 4-byte words covering bytes 10 to 37; bytes 0-9 and from 38 on
  // must not move.
  for (size_t offset = 10; offset < 38; offset += 4)
    std::reverse(expected.begin() + offset, expected.begin() + offset + 4);
  ASSERT_EQ(KSVReqFlipTransportWords(&h), 0);
  EXPECT_EQ(Bytes(h.bytes, KSV_HEADER_SIZE), expected);
}

// The block's own bookkeeping sits at its offsets in memory order; of it
// only the used length travels, and it goes big-endian.
TEST_F(RequestBlocks, BookkeepingWordsSitAtTheirOffsets) {
  // The owner tag is set in the template before the block is made; it is expected to carry over
  // into the block at 220.
  KSVReqPut32(&header, KSV_HDR_OWNER_TAG, 0x0A0B0C0D);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  // Done and awaited id are set on the block itself, after it was made.
  KSVReqPut32(block, KSV_HDR_DONE, 1);
  KSVReqPut32(block, KSV_HDR_AWAITED_ID, 0x01020304);
  const uint8_t *bytes = block->header.bytes;
  // 512 is 0x200, so little-endian 00 02 00 00.
  EXPECT_EQ(Bytes(bytes + 114, 4), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00})); // capacity 512
  // 226 is 0xE2, the used length of a header-only block.
  EXPECT_EQ(Bytes(bytes + 118, 4), (std::vector<uint8_t>{0xE2, 0x00, 0x00, 0x00})); // used length 226
  EXPECT_EQ(Bytes(bytes + 134, 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00})); // done
  // A flags word of 0 marks a pool block; the heap block below shows 01 00 00 00 there.
  EXPECT_EQ(Bytes(bytes + 146, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00})); // flags: pool block
  EXPECT_EQ(Bytes(bytes + 150, 4), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01})); // awaited id
  EXPECT_EQ(Bytes(bytes + 220, 4), (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A})); // owner tag

  // Of the bookkeeping, only the used length at 118 is in the flip's field table; capacity at 114,
  // flags at 146 and owner tag at 220 stay in memory order.
  ASSERT_EQ(KSVReqFlipBody(&block->header), 0);
  EXPECT_EQ(Bytes(bytes + 114, 4), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(Bytes(bytes + 118, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xE2}));
  EXPECT_EQ(Bytes(bytes + 146, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(bytes + 220, 4), (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
  // Flips back so the block goes to KSVDestroyReq with its bookkeeping in memory order.
  ASSERT_EQ(KSVReqFlipBody(&block->header), 0);
  KSVDestroyReq(block);

  // One byte more than a pool block holds, so this one comes from the heap.
  KSVRequest *heap = KSVAllocReq(kBlockSize + 1, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(Bytes(heap->header.bytes + 146, 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
  KSVDisposeReq(heap, 0);
}

// ---- Making a block ----

TEST_F(RequestBlocks, NewBlockCopiesTheTemplateAndStartsItsBookkeepingAfresh) {
  KSVReqHeader t{};
  // Every template byte is 0xA5, so any byte the new block resets shows as a value other than A5.
  for (size_t i = 0; i < KSV_HEADER_SIZE; ++i)
    t.bytes[i] = 0xA5;
  // The raw length in the template is kept (7 is read back), unlike the used length, which
  // restarts at the header size.
  KSVReqPut32(&t, KSV_HDR_RAW_LENGTH, 7);
  KSVReqPut32(&t, KSV_HDR_OWNER_TAG, 0x55);

  KSVRequest *block = KSVInitNewReq(&t);
  ASSERT_NE(block, nullptr);
  // Used length, capacity, body word, chunk count, flags and the local range all start afresh,
  // whatever the template held.
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), KSV_HEADER_SIZE);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_RAW_LENGTH), 7u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), kBlockSize);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_OWNER_TAG), 0x55u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_BODY_WORD), 0u);
  EXPECT_EQ(KSVReqGet16(block, KSV_HDR_CHUNK_COUNT), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), 0u);
  for (size_t i = KSV_HDR_LOCAL_START; i < KSV_HDR_LOCAL_END; ++i)
    ASSERT_EQ(block->header.bytes[i], 0) << i;
  // Everything else comes from the template.
  for (size_t i : {10u, 50u, 60u, 66u, 98u, 112u, 200u, 224u})
    EXPECT_EQ(block->header.bytes[i], 0xA5) << i;
  // The answer code is not reset, so destroy returns the template's 0xA5A5A5A5 read as a signed
  // 32-bit value.
  EXPECT_EQ(KSVDestroyReq(block), int32_t(0xA5A5A5A5));
}

TEST_F(RequestBlocks, DestroyReturnsTheAnswerCode) {
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  // -7023 is stored as its unsigned bit pattern; KSVDestroyReq returns it signed.
  KSVReqPut32(block, KSV_HDR_ANSWER_CODE, uint32_t(-7023));
  EXPECT_EQ(KSVDestroyReq(block), -7023);
  // Destroying also gave the block back: the pool is full again.
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
  EXPECT_EQ(KSVDestroyReq(nullptr), KSV_ERR_NO_BLOCK);
}

// ---- Appends ----

TEST_F(RequestBlocks, AppendsStopAtTheCapacity) {
  // 512 - 226 = 286 bytes of payload fit in a fresh pool block.
  const uint32_t room = kBlockSize - KSV_HEADER_SIZE;
  struct Case {
    const char *what;
    uint32_t usedBefore;
    int32_t count;
    bool fits;
  };
  // Traces: 226 + 286 = 512 fits exactly, 226 + 287 = 513 does not; 0xFFFFFFF0 + 0x20 is 0x10 in
  // 32 bits, below 512, yet must be refused; a used length at KSV_HDR_CAPACITY lies inside the
  // header, so data there would overwrite bookkeeping.
  const Case cases[] = {
      {"nothing", KSV_HEADER_SIZE, 0, true},
      {"exactly up to the capacity", KSV_HEADER_SIZE, int32_t(room), true},
      {"one byte past the capacity", KSV_HEADER_SIZE, int32_t(room) + 1, false},
      {"one byte into a full block", kBlockSize, 1, false},
      {"nothing into a full block", kBlockSize, 0, true},
      {"a negative count", KSV_HEADER_SIZE, -1, false},
      {"the most negative count", KSV_HEADER_SIZE, INT32_MIN, false},
      {"the largest count", KSV_HEADER_SIZE, INT32_MAX, false},
      // A used length that has gone wild must not wrap the sum below the capacity.
      {"a count that wraps a wild used length", 0xFFFFFFF0u, 0x20, false},
      {"a used length inside the header", KSV_HDR_CAPACITY, 4, false},
  };
  // The pattern i * 7 makes the copied bytes distinguishable from zeros and from each other.
  static uint8_t source[kBlockSize];
  for (size_t i = 0; i < sizeof source; ++i)
    source[i] = uint8_t(i * 7);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both append kinds share the capacity rules; only the raw kind also grows the raw length.
    for (bool raw : {false, true}) {
      KSVRequest *block = KSVInitNewReq(&header);
      ASSERT_NE(block, nullptr);
      KSVReqPut32(block, KSV_HDR_USED_LENGTH, c.usedBefore);
      // Starting the raw length at 5 shows the raw append adding count to it while the plain
      // append leaves it at 5.
      KSVReqPut32(block, KSV_HDR_RAW_LENGTH, 5);
      // A snapshot of all 512 bytes: a refused append must leave the whole block as it was, not
      // just its lengths.
      std::vector<uint8_t> before = Bytes(block, kBlockSize);
      KSVRequest *result =
          raw ? KSVAppendRAWData2Req(block, source, c.count) : KSVAppendData2Req(block, source, c.count);
      if (c.fits) {
        EXPECT_EQ(result, block);
        EXPECT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), c.usedBefore + uint32_t(c.count));
        EXPECT_EQ(KSVReqGet32(block, KSV_HDR_RAW_LENGTH), raw ? 5u + uint32_t(c.count) : 5u);
        if (c.count > 0) {
          // The data lands at the old used length, right behind what was there before.
          EXPECT_EQ(std::memcmp(block->header.bytes + c.usedBefore, source, size_t(c.count)), 0);
        }
      } else {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(Bytes(block, kBlockSize), before);
      }
      KSVDestroyReq(block);
    }
  }
}

TEST_F(RequestBlocks, AppendsRefuseMissingBlockOrBytes) {
  uint8_t byte = 1;
  EXPECT_EQ(KSVAppendData2Req(nullptr, &byte, 1), nullptr);
  EXPECT_EQ(KSVAppendRAWData2Req(nullptr, &byte, 1), nullptr);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  // A null source with a count of 4 is refused.
  EXPECT_EQ(KSVAppendData2Req(block, nullptr, 4), nullptr);
  // A null source with a count of 0 is accepted and returns the block; the used length stays at
  // the header size.
  EXPECT_EQ(KSVAppendRAWData2Req(block, nullptr, 0), block);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), KSV_HEADER_SIZE);
  KSVDestroyReq(block);
}

// ---- Payload positions ----

TEST_F(RequestBlocks, RawMasterAndDetailPositionsFollowTheHeader) {
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  uint8_t *base = block->header.bytes;
  uint8_t key[12] = {};
  ASSERT_EQ(KSVAppendRAWData2Req(block, key, sizeof key), block);
  // The raw part starts right after the 226-byte header.
  EXPECT_EQ(KSVGetRAWDataPtr(block), base + 226);
  // The master part follows the raw part: 226 + 12 = 238.
  EXPECT_EQ(KSVGetMasterPtr(block), base + 238);
  // With no entries the detail part starts where the master part does.
  EXPECT_EQ(KSVGetDetailPtr(block), base + 238);

  KSVReqPut16(block, KSV_HDR_ENTRY_COUNT, 2);
  KSVReqPut32(block, KSV_HDR_ENTRY_LENGTH, 40);
  KSVReqPut32(block, KSV_HDR_ENTRY_EXTRA, 4);
  // Detail = master + count * (entry length + extra) = 238 + 2 * (40 + 4) = 326.
  EXPECT_EQ(KSVGetDetailPtr(block), base + 238 + 88);
  KSVDestroyReq(block);

  EXPECT_EQ(KSVGetRAWDataPtr(nullptr), nullptr);
  EXPECT_EQ(KSVGetMasterPtr(nullptr), nullptr);
  EXPECT_EQ(KSVGetDetailPtr(nullptr), nullptr);
}

// Lengths and counts in an answer's header are the peer's: a position they
// put outside the block is refused, never handed out.
TEST_F(RequestBlocks, PositionsOutsideTheBlockAreRefused) {
  struct Case {
    const char *what;
    uint32_t raw;
    int16_t count;
    uint32_t entry;
    uint32_t extra;
    bool masterInside;
    bool detailInside;
  };
  // 286 bytes of room, as in the append test.
  const uint32_t room = kBlockSize - KSV_HEADER_SIZE;
  // Traces: raw 286 puts master at offset 512, exactly at the end, and allowed; entries 2 * 140
  // after raw 6 reach 286 exactly, while 2 * 141 reach 288 and are refused; 0xFFFFFFFF + 2 wraps
  // to 1 in 32 bits yet is refused; a count of -5 times 0 bytes moves nothing, so detail stays
  // inside.
  const Case cases[] = {
      {"everything at the very end", room, 0, 0, 0, true, true},
      {"raw part one past the end", room + 1, 0, 0, 0, false, false},
      {"raw part at the top of 32 bits", 0xFFFFFFFFu, 0, 0, 0, false, false},
      {"entries exactly filling the room", 6, 2, room / 2 - 3, 0, true, true},
      {"entries one byte past the room", 6, 2, room / 2 - 3, 1, true, false},
      {"a negative entry count", 0, -1, 10, 0, true, false},
      {"a negative count over a zero length", 0, -5, 0, 0, true, true},
      {"lengths whose sum wraps 32 bits", 0, 1, 0xFFFFFFFFu, 2, true, false},
      {"the largest count and lengths", 0, INT16_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu, true, false},
  };
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KSVReqPut32(block, KSV_HDR_RAW_LENGTH, c.raw);
    // The count field is 16 bits; a negative count goes in as its two's-complement pattern.
    KSVReqPut16(block, KSV_HDR_ENTRY_COUNT, uint16_t(c.count));
    KSVReqPut32(block, KSV_HDR_ENTRY_LENGTH, c.entry);
    KSVReqPut32(block, KSV_HDR_ENTRY_EXTRA, c.extra);
    EXPECT_EQ(KSVGetMasterPtr(block) != nullptr, c.masterInside);
    EXPECT_EQ(KSVGetDetailPtr(block) != nullptr, c.detailInside);
  }
  // Puts the raw length back inside the block before destroying it.
  KSVReqPut32(block, KSV_HDR_RAW_LENGTH, 0);
  KSVDestroyReq(block);
}

// ---- Header copies ----

TEST_F(RequestBlocks, CopyKeepsTheDestinationsOwnBookkeeping) {
  // Source: a heap block larger than the pool's, as the resend copy may be.
  KSVRequest *source = KSVAllocReq(kBlockSize + 100, 0x77);
  // Its capacity is 612 and its owner tag 0x77, both different from the pool destination's.
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(KSVResetReq(source, &header), 0);
  // The kept fields of the source must not reach the destination.
  KSVReqPut32(source, KSV_HDR_KEPT_1, 0x1111);
  KSVReqPut32(source, KSV_HDR_KEPT_2, 0x2222);
  KSVReqPut32(source, KSV_HDR_ANSWER_CODE, 4);
  const uint8_t payload[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(KSVAppendRAWData2Req(source, payload, sizeof payload), source);

  // Flag 0 takes the owner tag from the source (0x77); flag 1 keeps the destination's (0x99).
  for (int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    // A minimum of 0 fits a pool block, so the destination is a pool block of 512 bytes.
    KSVRequest *destination = KSVAllocReq(0, 0x99);
    ASSERT_NE(destination, nullptr);
    ASSERT_EQ(KSVResetReq(destination, &header), 0);
    KSVReqPut32(destination, KSV_HDR_KEPT_1, 0xAAAA);
    KSVReqPut32(destination, KSV_HDR_KEPT_2, 0xBBBB);

    ASSERT_EQ(KSVCopyReq(destination, source, flag), 0);
    // Capacity and flags remain the destination's: 512, not 612, and 0, not the heap flag.
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_CAPACITY), kBlockSize);
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_FLAGS), 0u); // still a pool block
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_KEPT_1), 0xAAAAu);
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_KEPT_2), 0xBBBBu);
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_OWNER_TAG), flag ? 0x99u : 0x77u);
    // The answer code, used length (226 + 5 = 231) and raw payload do come from the source.
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_ANSWER_CODE), 4u);
    EXPECT_EQ(KSVReqGet32(destination, KSV_HDR_USED_LENGTH), KSV_HEADER_SIZE + 5);
    EXPECT_EQ(Bytes(KSVGetRAWDataPtr(destination), 5), Bytes(payload, 5));
    EXPECT_EQ(KSVDisposeReq(destination, 0), 0);
  }
  // Both destinations went back to the pool.
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
  EXPECT_EQ(KSVDisposeReq(source, 0), 0);
}

TEST_F(RequestBlocks, CopyRefusesADestinationTooSmallOrAWildSource) {
  // A heap block of 1024 bytes, so it can hold more than the 512-byte destination.
  KSVRequest *big = KSVAllocReq(kBlockSize * 2, 0);
  KSVRequest *small = KSVInitNewReq(&header);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(KSVResetReq(big, &header), 0);
  static uint8_t filler[kBlockSize];
  // 287 bytes of payload make a used length of 513, one byte past the small block's capacity.
  ASSERT_EQ(KSVAppendData2Req(big, filler, int32_t(kBlockSize - KSV_HEADER_SIZE + 1)), big);

  std::vector<uint8_t> before = Bytes(small, kBlockSize);
  // Too large for the destination: refused, and the small block is unchanged.
  EXPECT_EQ(KSVCopyReq(small, big, 0), KSV_ERR_NO_BLOCK);
  EXPECT_EQ(Bytes(small, kBlockSize), before);

  // A used length beyond the source's own capacity of 1024 is refused as a bad size.
  KSVReqPut32(big, KSV_HDR_USED_LENGTH, kBlockSize * 2 + 1); // beyond its own capacity
  EXPECT_EQ(KSVCopyReq(small, big, 0), NV3_ERR_GEN_BAD_SIZE);
  // A used length of 10 lies inside the header and is refused the same way.
  KSVReqPut32(big, KSV_HDR_USED_LENGTH, 10); // inside the header
  EXPECT_EQ(KSVCopyReq(small, big, 0), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(Bytes(small, kBlockSize), before);
  KSVDestroyReq(small);
  KSVDestroyReq(big);
}

TEST_F(RequestBlocks, ResetDataDropsThePayload) {
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  uint8_t bytes[20] = {};
  // 8 raw bytes then 12 plain bytes: used length 246, raw length 8.
  KSVAppendRAWData2Req(block, bytes, 8);
  KSVAppendData2Req(block, bytes, 12);
  KSVReqPut16(block, KSV_HDR_ENTRY_COUNT, 1);
  KSVReqPut16(block, KSV_HDR_DETAIL_COUNT, 3);
  KSVReqPut32(block, KSV_HDR_ANSWER_SENT, 300);
  KSVReqPut32(block, KSV_HDR_KEPT_1, 0x1234);

  // With no template the counts, answer-sent and raw length go to zero and the used length back to
  // 226.
  ASSERT_EQ(KSVResetReqData(block, nullptr), 0);
  EXPECT_EQ(KSVReqGet16(block, KSV_HDR_ENTRY_COUNT), 0u);
  EXPECT_EQ(KSVReqGet16(block, KSV_HDR_DETAIL_COUNT), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_ANSWER_SENT), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_RAW_LENGTH), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), KSV_HEADER_SIZE);

  KSVReqHeader poll{};
  // Target 0, action 56, value 0x4242, with a raw length of 99 that must not be taken over.
  KSVFillSimpleHeader(&poll, 0, 56, 0x4242);
  KSVReqPut32(&poll, KSV_HDR_RAW_LENGTH, 99);
  ASSERT_EQ(KSVResetReqData(block, &poll), 0);
  // Action and value come from the template, but raw length, used length, capacity and KEPT_1 stay
  // the block's own.
  EXPECT_EQ(KSVReqGet16(block, KSV_HDR_ACTION), 56u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_VALUE), 0x4242u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_RAW_LENGTH), 0u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), KSV_HEADER_SIZE);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), kBlockSize);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_KEPT_1), 0x1234u);
  KSVDestroyReq(block);
}

// ---- The pool ----

// Blocks come from the pool while it has them, then from the heap; a
// request larger than the pool's blocks goes to the heap at once; each goes
// back to where it came from.
TEST_F(RequestBlocks, PoolServesFirstThenTheHeap) {
  std::vector<KSVRequest *> pooled;
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    // A minimum of 0 fits a pool block, so the first three come from the pool.
    KSVRequest *block = KSVAllocReq(0, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), 0u);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), kBlockSize);
    pooled.push_back(block);
  }
  EXPECT_EQ(KSVPoolFreeCount(), 0);

  // The pool is empty, so this one comes from the heap with the pool's block size.
  KSVRequest *overflow = KSVAllocReq(0, 0);
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(KSVReqGet32(overflow, KSV_HDR_FLAGS), KSV_REQ_FLAG_HEAP);
  EXPECT_EQ(KSVReqGet32(overflow, KSV_HDR_CAPACITY), kBlockSize);
  EXPECT_EQ(KSVDisposeReq(overflow, 0), 0);
  // Disposing of a heap block frees it; the pool's free count stays 0.
  EXPECT_EQ(KSVPoolFreeCount(), 0); // a heap block never joins the pool

  for (KSVRequest *block : pooled)
    EXPECT_EQ(KSVDisposeReq(block, 0), 0);
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));

  // A minimum above 512 goes straight to the heap with exactly that capacity, leaving the pool's
  // count alone.
  KSVRequest *large = KSVAllocReq(kBlockSize + 1, 0);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(KSVReqGet32(large, KSV_HDR_FLAGS), KSV_REQ_FLAG_HEAP);
  EXPECT_EQ(KSVReqGet32(large, KSV_HDR_CAPACITY), kBlockSize + 1);
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
  // Its whole capacity is usable memory.
  static uint8_t filler[kBlockSize];
  ASSERT_EQ(KSVResetReq(large, &header), 0);
  // 513 - 226 = 287 bytes fill the large block exactly.
  EXPECT_EQ(KSVAppendData2Req(large, filler, int32_t(kBlockSize + 1 - KSV_HEADER_SIZE)), large);
  EXPECT_EQ(KSVDisposeReq(large, 0), 0);
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
}

// An answer is copied over the header's bookkeeping, flags word included:
// where a block goes back to must not depend on that word.
TEST_F(RequestBlocks, DisposalFollowsTheBlocksMemoryNotItsFlagsWord) {
  KSVRequest *pooled = KSVAllocReq(0, 0);
  KSVRequest *heap = KSVAllocReq(kBlockSize * 2, 0);
  ASSERT_NE(pooled, nullptr);
  ASSERT_NE(heap, nullptr);
  // Flags of all ones on a pool block and 0 on a heap block: the reverse of what each would carry.
  KSVReqPut32(pooled, KSV_HDR_FLAGS, 0xFFFFFFFF);
  KSVReqPut32(heap, KSV_HDR_FLAGS, 0);
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount) - 1);

  EXPECT_EQ(KSVDisposeReq(heap, 0), 0); // freed, not offered to the pool
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount) - 1);
  EXPECT_EQ(KSVDisposeReq(pooled, 0), 0); // back in the pool, not freed
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
  // Neither disposal made a dump.
  EXPECT_TRUE(gReports.dumpLines.empty());
}

TEST_F(RequestBlocks, ABlockGivenBackTwiceIsRefusedWithADump) {
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  // The second argument is a place tag passed through to the reporters.
  EXPECT_EQ(KSVDisposeReq(block, KSV_TAG_PROCESS_REQ), 0);
  // A second give-back of the same block fails with a negative code.
  EXPECT_LT(KSVDisposeReq(block, KSV_TAG_DESTROY_REQ), 0);
  ASSERT_EQ(gReports.dumpLines.size(), 1u);
  EXPECT_EQ(gReports.dumpLines[0], "ERR_IN_KSV_DISPOSE_REQ (-20038)");
  EXPECT_EQ(gReports.dumpHeaders[0].size(), KSV_HEADER_SIZE);
  // Still 3, not 4: the refused give-back did not add the block a second time.
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
}

// Before the pool opens and after it closes a request gets a heap block as
// large as the next pool's blocks (or the minimum asked for), never one of
// a freed pool's blocks, and never one too small for its header.
TEST_F(RequestBlocks, WhileThePoolIsClosedBlocksComeFromTheHeap) {
  // Saved so the setting can be restored before the pool reopens.
  const int32_t kept = KSVPoolNextBlockSize();
  ASSERT_EQ(KSVPoolClose(), 0);
  EXPECT_EQ(KSVPoolIsOpen(), 0);
  // A closed pool reports a block size of 0.
  EXPECT_EQ(KSVPoolBlockSize(), 0);
  struct Case {
    const char *what;
    int32_t nextSize;
    uint32_t minimum;
    uint32_t capacity;
  } cases[] = {
      {"the kept size", 4000, 0, 4000},
      {"a minimum above it", 4000, 100000, 100000},
      {"a kept size below a header", 10, 0, KSV_HEADER_SIZE},
      {"a kept size of 0 and a small minimum", 0, 100, KSV_HEADER_SIZE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KSVSetPoolBlockSize(c.nextSize);
    KSVRequest *block = KSVAllocReq(c.minimum, 0x1234);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), c.capacity);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), KSV_REQ_FLAG_HEAP);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_OWNER_TAG), 0x1234u);
    // Writes the whole payload area, showing the capacity is memory the block owns.
    std::memset(block->header.bytes + KSV_HEADER_SIZE, 0x5A, c.capacity - KSV_HEADER_SIZE);
    EXPECT_EQ(KSVDisposeReq(block, KSV_TAG_DESTROY_REQ), 0);
  }
  KSVSetPoolBlockSize(4000);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_USED_LENGTH), KSV_HEADER_SIZE);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), 4000u);
  // Returns 0 because the template's answer code is zero.
  EXPECT_EQ(KSVDestroyReq(block), 0);
  EXPECT_TRUE(gReports.errors.empty());
  EXPECT_TRUE(gReports.dumpLines.empty());
  KSVSetPoolBlockSize(kept);

  // After reopening, a new block comes from the pool again (flags 0).
  ASSERT_EQ(KSVPoolOpen(kPoolCount, kBlockSize), 0);
  block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), 0u);
  KSVDestroyReq(block);
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
}

// A block still out when the pool closes (or is replaced) stays valid
// memory and can be disposed of afterwards.
TEST_F(RequestBlocks, BlocksOutliveTheirPoolsClose) {
  KSVRequest *first = KSVInitNewReq(&header);
  KSVRequest *second = KSVInitNewReq(&header);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Closes the pool while two of its blocks are still out.
  ASSERT_EQ(KSVPoolClose(), 0);
  uint8_t bytes[16] = {};
  // A block of the closed pool still takes appends and can be destroyed.
  EXPECT_EQ(KSVAppendData2Req(first, bytes, sizeof bytes), first);
  EXPECT_EQ(KSVDestroyReq(first), 0);

  // Two blocks of 1024 bytes; the old pool's second block is still out.
  ASSERT_EQ(KSVPoolOpen(2, kBlockSize * 2), 0); // a new pool while `second` is out
  EXPECT_EQ(KSVPoolFreeCount(), 2);
  EXPECT_EQ(KSVDestroyReq(second), 0);
  // Still 2: the old pool's block was not added to the new pool.
  EXPECT_EQ(KSVPoolFreeCount(), 2); // the old pool's block did not join the new one
  EXPECT_TRUE(gReports.dumpLines.empty());

  KSVRequest *fresh = KSVInitNewReq(&header);
  ASSERT_NE(fresh, nullptr);
  // The new pool's block size applies to the next block.
  EXPECT_EQ(KSVReqGet32(fresh, KSV_HDR_CAPACITY), kBlockSize * 2);
  KSVDestroyReq(fresh);
}

TEST_F(RequestBlocks, PoolSizesAreCheckedBeforeAllocating) {
  struct Case {
    const char *what;
    uint32_t count;
    uint32_t blockSize;
    ErrorCode result;
  };
  // Traces: 30000 * 1048576 = 31,457,280,000 is above 2^32; 0x10001 * 0x10000 = 0x100010000 wraps
  // to 0x10000 = 65536, a size that would look plausible if the product were wrapped.
  const Case cases[] = {
      {"the defaults", KSV_POOL_DEFAULT_COUNT, KSV_POOL_DEFAULT_BLOCK_SIZE, NV3_OK},
      {"blocks smaller than a header", 8, KSV_HEADER_SIZE - 1, NV3_ERR_GEN_BAD_SIZE},
      {"blocks of just a header", 1, KSV_HEADER_SIZE, NV3_OK},
      // 30000 x 1 MiB overflows 32 bits; the pool must refuse, not wrap.
      {"the largest count and block size", 30000, 1048576, NV3_ERR_GEN_NO_MEMORY},
      {"a product that wraps 32 bits to a small size", 0x10001, 0x10000, NV3_ERR_GEN_NO_MEMORY},
      {"a block size beyond 31 bits", 1, 0x80000000u, NV3_ERR_GEN_BAD_SIZE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each open replaces the pool opened before, without a close in between.
    EXPECT_EQ(KSVPoolOpen(c.count, c.blockSize), c.result);
    if (c.result == NV3_OK) {
      EXPECT_EQ(KSVPoolIsOpen(), 1);
      EXPECT_EQ(KSVPoolFreeCount(), int32_t(c.count));
      KSVRequest *block = KSVInitNewReq(&header);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), c.blockSize);
      KSVDestroyReq(block);
    } else if (c.result == NV3_ERR_GEN_NO_MEMORY) {
      EXPECT_EQ(KSVPoolIsOpen(), 0);
      EXPECT_EQ(KSVPoolFreeCount(), 0);
    }
  }
}

// Either allocation of an opening (the pool's record, its blocks) may fail:
// the pool is then closed, and blocks come from the heap.
TEST_F(RequestBlocks, PoolOpenRefusedWhenMemoryIsShort) {
  for (uint64_t nth : {1, 2}) {
    SCOPED_TRACE(nth);
    // 1 fails the next allocation (the pool's record), 2 the one after (its blocks).
    PLFailAllocation(nth);
    EXPECT_EQ(KSVPoolOpen(kPoolCount, kBlockSize), NV3_ERR_GEN_NO_MEMORY);
    // Cleared before the heap allocation below, so only the open is affected.
    PLFailAllocation(0);
    EXPECT_EQ(KSVPoolIsOpen(), 0);
    KSVRequest *block = KSVAllocReq(0, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), KSV_REQ_FLAG_HEAP);
    EXPECT_EQ(KSVDisposeReq(block, KSV_TAG_DESTROY_REQ), 0);
  }
}

TEST_F(RequestBlocks, AnEmptyPoolServesEveryRequestFromTheHeap) {
  // Opening with zero blocks succeeds, but every block comes from the heap at 512 bytes.
  ASSERT_EQ(KSVPoolOpen(0, kBlockSize), 0);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), KSV_REQ_FLAG_HEAP);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), kBlockSize);
  EXPECT_EQ(KSVDestroyReq(block), 0);
}

// Threads that make and dispose of blocks at once leave the pool whole:
// each block is handed to one caller only and comes back once.
TEST_F(RequestBlocks, ConcurrentCallersShareThePool) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counts need no lock.
  std::vector<int> clashes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &clashes] {
      for (int round = 0; round < kRounds; ++round) {
        KSVRequest *block = KSVInitNewReq(&header);
        // Skips a round with no block.
        if (block == nullptr) continue;
        // t + 1 gives each thread its own non-zero mark, distinct from a zeroed payload.
        const uint8_t mark = uint8_t(t + 1);
        KSVAppendData2Req(block, &mark, 1);
        // Yields while holding the block, giving other threads a chance to use it if it had been
        // handed out twice.
        std::this_thread::yield();
        // Any other mark or used length means another thread wrote into this block.
        if (KSVGetRAWDataPtr(block)[0] != mark || KSVReqGet32(block, KSV_HDR_USED_LENGTH) != KSV_HEADER_SIZE + 1)
          ++clashes[t];
        KSVDestroyReq(block);
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(clashes[t], 0) << t;
  // After 2000 rounds every pool block is back exactly once, and no double give-back was dumped.
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(kPoolCount));
  EXPECT_TRUE(gReports.dumpLines.empty());
}

TEST_F(RequestBlocks, HeapRefusalGivesNoBlockAndIsReported) {
  std::vector<KSVRequest *> pooled;
  // Takes all three pool blocks so the next request must go to the heap.
  for (uint32_t i = 0; i < kPoolCount; ++i)
    pooled.push_back(KSVInitNewReq(&header));
  PLFailAllocation(1);
  // The heap refuses, so there is no block, and one KSV_ERR_NO_BLOCK report is made.
  EXPECT_EQ(KSVInitNewReq(&header), nullptr);
  ASSERT_EQ(gReports.errors.size(), 1u);
  EXPECT_EQ(gReports.errors[0].first, KSV_ERR_NO_BLOCK);
  // A minimum no fixed block can hold is refused without trying.
  EXPECT_EQ(KSVAllocReq(0x80000000u, 0), nullptr);
  // Gives the pool blocks back so the pool is whole at TearDown.
  for (KSVRequest *block : pooled)
    KSVDestroyReq(block);
}

} // namespace
