// Packed blocks as a server sends them: unpacked under a maximum, never more;
// whatever unpacks packs and unpacks again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/network/packed_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  constexpr int32_t kMax = 1 << 16;
  void *plain = nullptr;
  int32_t plainLength = -1;
  const ErrorCode r = ZPUnpack(data, int32_t(size), kMax, &plain, &plainLength);
  if (r < 0) {
    if (plain != nullptr || plainLength != -1) std::abort();
    return 0;
  }
  // What came never exceeds what the block declared, nor the maximum.
  const uint32_t declared = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
  if (plainLength < 0 || plainLength > kMax || uint32_t(plainLength) > declared || plain == nullptr) std::abort();

  void *packed = nullptr, *again = nullptr;
  int32_t packedLength = 0, againLength = 0;
  if (ZPPack(plain, plainLength, &packed, &packedLength) != 0) std::abort();
  if (ZPUnpack(packed, packedLength, plainLength, &again, &againLength) != 0 || againLength != plainLength ||
      std::memcmp(again, plain, size_t(plainLength)) != 0)
    std::abort();
  if (ZPFree(again) != 0 || ZPFree(packed) != 0 || ZPFree(plain) != 0) std::abort();
  return 0;
}
