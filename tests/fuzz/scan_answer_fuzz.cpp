// Scan, search and row answers as a server sends them: any header and
// payload in a block whose capacity is known. What is taken into the
// caller's buffers must come from inside the answer that came, and a
// refused answer must leave the buffers untouched.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/api/scans.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "scan_answer: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KSVSqlRow *row = KSVNewSqlRow();
  Require(row != nullptr, "a row is made");
  // Two bytes choose the caller's record size and whether a key block is
  // asked for; the rest is the block as the answer left it.
  if (size < 3 + KSV_HEADER_SIZE || size > 3 + 16384) return 0;
  const int32_t recordSize = int32_t(data[0] | (data[1] & 0x3F) << 8);
  const bool withKeyBlock = (data[1] & 0x80) != 0;
  std::vector<uint8_t> memory(data + 2, data + size);
  auto *block = reinterpret_cast<KSVRequest *>(memory.data());
  // The capacity word is the block's own bookkeeping, never the peer's.
  KSVReqPut32(block, KSV_HDR_CAPACITY, uint32_t(memory.size()));

  std::vector<uint8_t> record(size_t(recordSize) + 1, 0xEE);
  std::vector<uint8_t> keyBlock(KSV_SCAN_KEY_BLOCK_SIZE, 0xEE);
  const ErrorCode taken = KSVTakeScanStep(block, record.data(), recordSize, withKeyBlock ? keyBlock.data() : nullptr);
  Require(record.back() == 0xEE, "nothing is written past the record size");
  if (taken < 0) {
    Require(std::count(record.begin(), record.end(), 0xEE) == long(record.size()), "a refusal copies no record");
    Require(std::count(keyBlock.begin(), keyBlock.end(), 0xEE) == long(keyBlock.size()), "nor a key block");
  } else {
    const uint32_t raw = KSVReqGet32(block, KSV_HDR_RAW_LENGTH);
    Require(size_t(KSV_HEADER_SIZE) + raw + size_t(recordSize) <= memory.size(), "the record lies in the block");
    Require(std::memcmp(record.data(), memory.data() + KSV_HEADER_SIZE + raw, size_t(recordSize)) == 0,
            "the record is the answer's bytes at the master position");
  }

  GrowBuffer buffer;
  Require(BUFInitDefault(&buffer) == 0, "a buffer is made");
  const ErrorCode appended = KSVAppendResultBytes(block, &buffer);
  Require(appended < 0 ? BUFGetLength(&buffer) == 0
                       : uint32_t(BUFGetLength(&buffer)) == KSVReqGet32(block, KSV_HDR_ENTRY_LENGTH),
          "a search appends its result bytes or nothing");
  BUFDispose(&buffer);

  BUFClear(&row->buffer);
  BUFAppend(&row->buffer, "old", 3);
  row->rowNumber = 0xDEAD;
  if (KSVTakeSqlRow(block, row) < 0) {
    Require(row->rowNumber == 0xDEAD && BUFGetLength(&row->buffer) == 3, "a refused row leaves the row as it was");
  } else {
    Require(uint32_t(BUFGetLength(&row->buffer)) == KSVReqGet32(block, KSV_HDR_ENTRY_LENGTH), "a row holds its bytes");
  }
  return 0;
}
