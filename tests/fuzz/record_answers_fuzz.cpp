// The record operations reading hostile answers: the first byte picks the
// operation and the size of the caller's buffer, the rest is the answer as
// the server sends it (taken in-process, its sent length set to what came so
// that the bytes behind the header are read). Nothing may be written past
// the caller's buffer or key block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/records.h"
#include "platform/byte_io.h"

namespace {

std::vector<uint8_t> gAnswer;

int32_t QuietHost(int32_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

int32_t Answer(const void *, int32_t, void *answer, int32_t capacity) {
  const size_t n = gAnswer.size() < size_t(capacity) ? gAnswer.size() : size_t(capacity);
  std::memcpy(answer, gAnswer.data(), n);
  return int32_t(n);
}

constexpr uint8_t kGuard = 0xA5;
constexpr int32_t kGuardSize = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    KSVExtOpenServices(0);
    KSVInit(QuietHost);
    return KSVStart(2, 0, 0x82) == 0 && KSVClientSetProtocol(1, nullptr, Answer) == 0;
  }();
  if (!started) std::abort();
  if (size < 1 + 38 || size > 1 + 8192) return 0;
  gAnswer.assign(data + 1, data + size);
  // Answers that ask for more exchanges would only replay the same bytes.
  const int32_t code = int32_t(BIOGetBE32(gAnswer.data() + 10));
  if (code == 1 || code == 4 || code == -7023) BIOPutBE32(gAnswer.data() + 10, 0);
  if (gAnswer.size() >= 226) BIOPutBE32(gAnswer.data() + 22, uint32_t(gAnswer.size()));

  const int32_t bufferSize = int32_t(data[0] >> 3) * 16;
  std::vector<uint8_t> buffer(size_t(bufferSize + KSV_KEY_BLOCK_SIZE + kGuardSize), kGuard);
  uint8_t *area = buffer.data();
  const uint8_t key[8] = {'A', 'D', '0', '1', ' ', ' ', ' ', ' '};
  uint32_t id = 0;
  uint32_t spec[2] = {};
  int32_t length = 0;
  size_t used = size_t(bufferSize);
  switch (data[0] & 7) {
  case 0: KSVGetRecDataFromKey(1, 2, key, 8, area, bufferSize, &id); break;
  case 1: KSVGetRecordFromRecID(1, 1, area, bufferSize); break;
  case 2: KSVGetKeyInfo(1, area, bufferSize, &length); break;
  case 3:
    KSVGetCache(1, 1, 0, area + bufferSize, area, 8, bufferSize / 8);
    used += KSV_KEY_BLOCK_SIZE;
    break;
  case 4:
    KSVGetKey(1, 1, 15, 0, area);
    used = KSV_KEY_BLOCK_SIZE;
    break;
  case 5:
    KSVGetDBStatus(1, 0, area);
    used = 14;
    break;
  case 6: KSVKey2RecSpec(1, 2, key, 8, spec); break;
  default: KSVGetNthDetail(1, 7, 2, area, bufferSize); break;
  }
  for (size_t i = used; i < buffer.size(); ++i)
    if (buffer[i] != kGuard) std::abort();
  if ((data[0] & 7) == 2 && (length < 0 || length > bufferSize)) std::abort();
  return 0;
}
