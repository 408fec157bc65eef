// Packed blocks: a buffer compressed with zlib behind its unpacked length.
//
// Answers from a server arrive this way, so an unpacked block is sized from a
// length the peer declares: the caller always says how much it is ready to
// take.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

constexpr int32_t ZP_HEADER_SIZE = 4;

// ZPBlock, a packed block as it lies in memory and on the wire: the unpacked
// length, u32 big-endian, then directly behind it a zlib stream (the format
// of zlib's compress) of exactly that many bytes.
struct ZPBlock {
  uint8_t unpackedLength[ZP_HEADER_SIZE];
};
static_assert(sizeof(ZPBlock) == ZP_HEADER_SIZE);

// Packs `length` bytes of `data` into a new block: *packed its address and
// *packedLength its size (4 + the stream). 0; General 4 for a negative length
// or a null argument (data may be null when length is 0); General 2 when no
// memory; zlib's negative code when it fails. The caller owns the block and
// gives it back with ZPFree.
ErrorCode ZPPack(const void *data, int32_t length, void **packed, int32_t *packedLength);

// Unpacks the `length` bytes of a packed block into a new block of its
// declared length: *data its address and *dataLength the length the stream
// unpacked to, which may be below the declared one. 0; General 4 for a block
// shorter than its header, a declared length above `maxLength`, or a null
// argument; General 2 when no memory; zlib's negative code for a damaged
// stream or one that unpacks to more than declared. On any error nothing is
// allocated and the outputs are untouched. The caller owns the block and
// gives it back with ZPFree.
ErrorCode ZPUnpack(const void *block, int32_t length, int32_t maxLength, void **data, int32_t *dataLength);

// Frees a block that ZPPack or ZPUnpack handed out. 0; General 4 for an
// address that is not such a block.
ErrorCode ZPFree(void *block);
