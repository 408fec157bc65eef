// A request pumped through the client with the server's answers taken from
// the input: each answer is a 16-bit little-endian length and that many
// bytes (cut at 8192); the first input byte chooses the request's size.
// When the input's answers run out the server says "done". Whatever the
// answers claim, the block keeps its capacity and owner tag, its answer
// length stays inside it, and nothing is read or written outside the
// buffers (the sanitizers watch that).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/api/lifecycle.h"
#include "client/api/queue.h"
#include "client/api/transport.h"
#include "platform/byte_io.h"

namespace {

const uint8_t *gInput = nullptr;
size_t gLeft = 0;

void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "request_pump: %s\n", rule);
  std::abort();
}

int32_t Handler(const void *, int32_t, void *answer, int32_t capacity) {
  uint8_t *out = static_cast<uint8_t *>(answer);
  std::memset(out, 0, size_t(capacity));
  if (gLeft < 2) return 0; // 38 zero bytes: done, code 0
  size_t length = BIOGetLE16(gInput);
  gInput += 2;
  gLeft -= 2;
  if (length > gLeft) length = gLeft;
  if (length > size_t(capacity)) length = size_t(capacity);
  std::memcpy(out, gInput, length);
  gInput += length;
  gLeft -= length;
  return 0;
}

bool SetUp() {
  uint8_t conf[KSV_CONF_SIZE] = {};
  BIOPutLE32(conf + KSV_CONF_POOL_SIZE, 30720);
  KSVClientSetConfPGM(conf, KSV_CONF_SIZE);
  if (KSVExtOpenServices(0) != KSV_LIB_VERSION || KSVStart(2, 0, 0x80) != 0) return false;
  KSVClientSetProtocol(1, nullptr, Handler);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUp();
  Require(ready, "the client starts");
  if (size < 1) return 0;
  const uint32_t sizes[] = {226, 300, 8192, 8193, 8192 + 7966 + 1, 40000};
  const uint32_t total = sizes[data[0] % 6];
  gInput = data + 1;
  gLeft = size - 1;

  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0x434D4D4E, 3, 1);
  KSVRequest *block = KSVAllocReq(total, 0x46555A5A);
  Require(block != nullptr, "a block is had");
  KSVResetReq(block, &header);
  const uint32_t capacity = KSVReqGet32(block, KSV_HDR_CAPACITY);
  KSVReqPut32(block, KSV_HDR_USED_LENGTH, total);
  KSVProcessReq(block);
  Require(KSVReqGet32(block, KSV_HDR_CAPACITY) == capacity, "the capacity is kept");
  Require(KSVReqGet32(block, KSV_HDR_OWNER_TAG) == 0x46555A5A, "the owner tag is kept");
  Require(KSVReqGet32(block, KSV_HDR_ANSWER_SENT) <= capacity, "the answer length stays inside the block");
  Require(KSVClientQueueCount() == 0, "nothing is left on the queue");
  Require(KSVDisposeReq(block, 0) == 0, "the block goes back");
  return 0;
}
