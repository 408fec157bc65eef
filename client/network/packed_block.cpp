// Packed blocks: buffers compressed with zlib behind their big-endian unpacked length, unpacked within a bound.

#include "client/network/packed_block.h"

#include <zlib.h>

#include "platform/byte_io.h"
#include "toolkit/foundation/memory.h"

// A locked movable block of `size` bytes (at least one, so that it has an
// address ZPFree can find again), or null.
static void *NewLockedBlock(int64_t size) {
  if (size > INT32_MAX) return nullptr;
  MemHandle h = MMNewHandle(int32_t(size < 1 ? 1 : size));
  return h != nullptr ? MMLockHandle(h) : nullptr;
}

static void FreeLockedBlock(void *address) { MMDisposeHandleUnlocked(MMRecoverHandle(address)); }

ErrorCode ZPPack(const void *data, int32_t length, void **packed, int32_t *packedLength) {
  if (length < 0 || (data == nullptr && length > 0) || packed == nullptr || packedLength == nullptr)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const int64_t capacity = int64_t(length) + (int64_t(length) + 999) / 1000 + 20;
  auto *block = static_cast<uint8_t *>(NewLockedBlock(capacity));
  if (block == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  BIOPutBE32(reinterpret_cast<ZPBlock *>(block)->unpackedLength, uint32_t(length));
  static const Bytef kNothing = 0;
  uLongf streamLength = uLongf(capacity - ZP_HEADER_SIZE);
  const int z = compress(block + ZP_HEADER_SIZE, &streamLength,
                         data != nullptr ? static_cast<const Bytef *>(data) : &kNothing, uLong(length));
  if (z != Z_OK) {
    FreeLockedBlock(block);
    return z < 0 ? z : NV3_ERR_GEN_BAD_ARGUMENT;
  }
  *packed = block;
  *packedLength = int32_t(ZP_HEADER_SIZE + streamLength);
  return NV3_OK;
}

ErrorCode ZPUnpack(const void *block, int32_t length, int32_t maxLength, void **data, int32_t *dataLength) {
  if (block == nullptr || data == nullptr || dataLength == nullptr || maxLength < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < ZP_HEADER_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  const auto *bytes = static_cast<const uint8_t *>(block);
  // The declared length is the peer's word: bound it before allocating.
  const uint32_t declared = BIOGetBE32(static_cast<const ZPBlock *>(block)->unpackedLength);
  if (declared > uint32_t(maxLength)) return NV3_ERR_GEN_BAD_ARGUMENT;
  auto *out = static_cast<uint8_t *>(NewLockedBlock(declared));
  if (out == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  // The declared length is room, not a promise: a stream may unpack to fewer
  // bytes, and the length that came is what the caller is told.
  uLongf unpacked = declared;
  const int z = uncompress(out, &unpacked, bytes + ZP_HEADER_SIZE, uLong(length - ZP_HEADER_SIZE));
  if (z != Z_OK) {
    FreeLockedBlock(out);
    return z < 0 ? z : NV3_ERR_GEN_BAD_ARGUMENT;
  }
  *data = out;
  *dataLength = int32_t(unpacked);
  return NV3_OK;
}

ErrorCode ZPFree(void *block) {
  MemHandle h = block != nullptr ? MMRecoverHandle(block) : nullptr;
  if (h == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  MMDisposeHandleUnlocked(h);
  return NV3_OK;
}
