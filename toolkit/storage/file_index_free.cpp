// The File Index free-block chain and block allocation.

#include "toolkit/storage/file_index_free.h"

#include <cassert>
#include <cstring>

#include "platform/byte_io.h"

// The block cache's hooks, installed by the cache when it opens; under the
// engine lock.
static FIFreeCacheHooks gCacheHooks{};

ErrorCode FISetFreeCacheHooks(const FIFreeCacheHooks *hooks) {
  gCacheHooks = hooks != nullptr ? *hooks : FIFreeCacheHooks{};
  return NV3_OK;
}

static bool Cached(FIEngineVolume *volume, uint32_t offset) {
  return gCacheHooks.holds != nullptr && gCacheHooks.holds(volume, offset) != 0;
}

// A block that may stand in the chain: a block offset past the two headers
// and below the end of data.
static bool IsChainOffset(const FIEngineVolume *volume, uint32_t offset) {
  return offset % FI_BLOCK_SIZE == 0 && offset >= FI_FIRST_FREE && offset < volume->header.fields.endOfData &&
         offset <= FI_LAST_BLOCK;
}

// The head of the chain when it proves to be a free block; 0 otherwise.
static uint32_t TakeFromChain(FIEngineVolume *volume) {
  FIVolumeFields &fields = volume->header.fields;
  const uint32_t head = fields.freeHead;
  if (!IsChainOffset(volume, head)) return 0;
  // A block the cache holds for this volume is in use (pushing drops a
  // block from the cache), whatever its bytes on disk still say.
  if (Cached(volume, head)) return 0;
  uint8_t bytes[FI_BLOCK_HEADER_SIZE];
  if (FIReadBlock(volume, head, bytes, FI_BLOCK_HEADER_SIZE) != NV3_OK) return 0;
  FIBlockHeader block;
  FIDecodeBlockHeader(bytes, FI_BLOCK_HEADER_SIZE, &block);
  if (block.type != FI_TYPE_FREE || block.self != head) return 0;
  if (block.link != FI_NO_BLOCK && (!IsChainOffset(volume, block.link) || block.link == head)) return 0;
  fields.freeHead = block.link;
  assert(fields.freeHead == FI_NO_BLOCK || IsChainOffset(volume, fields.freeHead));
  volume->headerChanged = 1;
  return head;
}

// Never-used space: grows the file by 32 blocks when it is used up.
static uint32_t TakeFromEnd(FIEngineVolume *volume) {
  FIVolumeFields &fields = volume->header.fields;
  if (fields.endOfData >= fields.allocatedEnd) {
    uint64_t length = 0;
    if (FIGetContainerLength(&volume->file, &length) != NV3_OK) return 0;
    // A file cut short of a whole block still ends its last block where a
    // whole block would end; data never starts inside a block.
    const uint64_t end = (length + FI_BLOCK_SIZE - 1) / FI_BLOCK_SIZE * FI_BLOCK_SIZE;
    if (end > FI_LAST_BLOCK) return 0;
    uint64_t allocated = end + uint64_t(FI_GROWTH_BLOCKS) * FI_BLOCK_SIZE;
    if (allocated > FI_ADDRESS_END) allocated = FI_ADDRESS_END;
    if (FISetContainerLength(&volume->file, allocated) != NV3_OK) return 0;
    // The never-used space is measured from the file as it is: blocks between
    // an older end of data and the file's end are skipped, never reused.
    if (end > fields.endOfData) fields.endOfData = uint32_t(end);
    fields.allocatedEnd = uint32_t(allocated);
  }
  if (fields.endOfData < FI_FIRST_FREE || fields.endOfData > FI_LAST_BLOCK || fields.endOfData % FI_BLOCK_SIZE != 0)
    return 0;
  const uint32_t taken = fields.endOfData;
  fields.endOfData += FI_BLOCK_SIZE;
  volume->headerChanged = 1;
  if (FIWriteVolumeHeader(volume, 0) != NV3_OK) {
    fields.endOfData = taken;
    return 0;
  }
  return taken;
}

// Invariants 1 to 3 of a block handed out: a block offset past the
// headers, below the end of data, not past the last addressable block.
[[maybe_unused]] static bool FitToHandOut(const FIEngineVolume *volume, uint32_t offset) {
  return offset % FI_BLOCK_SIZE == 0 && offset >= FI_FIRST_FREE && offset <= FI_LAST_BLOCK &&
         offset < volume->header.fields.endOfData;
}

uint32_t FITakeBlock(FIEngineVolume *volume) {
  if (volume == nullptr) return 0;
  const uint32_t taken = volume->header.fields.freeHead != FI_NO_BLOCK ? TakeFromChain(volume) : TakeFromEnd(volume);
  assert(taken == 0 || FitToHandOut(volume, taken));
  return taken;
}

ErrorCode FIPushFreeBlock(FIEngineVolume *volume, uint32_t offset, uint8_t *image) {
  if (volume == nullptr || image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIVolumeFields &fields = volume->header.fields;
  if (fields.freeHead == 0) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  // Pushing the head again would link it to itself.
  if (!IsChainOffset(volume, offset) || offset == fields.freeHead) return NV3_ERR_FI_BAD_OFFSET;
  BIOPutBE32(image, FI_TYPE_FREE);
  BIOPutBE32(image + 4, offset);
  BIOPutBE32(image + 8, fields.freeHead);
  if (ErrorCode e = FIWriteBlocksJournaled(volume, offset, image, 1, 0, nullptr)) return e;
  // Invariant 4: the head moves only to a block written as free.
  fields.freeHead = offset;
  volume->headerChanged = 1;
  if (gCacheHooks.drop != nullptr) gCacheHooks.drop(volume, offset);
  return FIWriteVolumeHeader(volume, 0);
}

// Gives back a block that FITakeBlock handed out and that its taker could
// not use. Taken from the never-used space, it goes back there (the end of
// data returns to it; what the block holds does not matter). Taken from the
// chain with nothing written to it, the chain is as it was: the head returns
// to it. Written to (or perhaps written, after a failed write), its bytes
// can no longer be trusted to say '*FRE': it is pushed again, which rewrites
// it as a free block linking to the rest of the chain. When that push fails
// too, the block stays out of the chain: a head whose bytes are unknown is
// never put where the next take would have to trust it.
static void GiveBack(FIEngineVolume *volume, uint32_t offset, bool fromChain, bool written) {
  FIVolumeFields &fields = volume->header.fields;
  volume->headerChanged = 1;
  if (!fromChain) {
    if (fields.endOfData == offset + FI_BLOCK_SIZE) fields.endOfData = offset;
    return;
  }
  if (!written) {
    fields.freeHead = offset;
    return;
  }
  uint8_t scratch[FI_BLOCK_SIZE] = {};
  FIPushFreeBlock(volume, offset, scratch);
}

uint32_t FIAllocBlock(FIEngineVolume *volume, int32_t writeEmpty, int32_t writeHeader) {
  if (volume == nullptr) return 0;
  const bool fromChain = volume->header.fields.freeHead != FI_NO_BLOCK;
  const uint32_t offset = FITakeBlock(volume);
  if (offset == 0) return 0;
  if (writeEmpty != 0) {
    uint8_t scratch[FI_BLOCK_SIZE] = {};
    BIOPutBE32(scratch, FI_TYPE_EMPTY);
    BIOPutBE32(scratch + 4, offset);
    // A failed save has written nothing, a failed write may have written
    // anything.
    int32_t reached = 0;
    if (FIWriteBlocksJournaled(volume, offset, scratch, 1, 0, &reached) != NV3_OK) {
      GiveBack(volume, offset, fromChain, reached != 0);
      return 0;
    }
  }
  if (writeHeader != 0 && FIWriteVolumeHeader(volume, 0) != NV3_OK) {
    GiveBack(volume, offset, fromChain, writeEmpty != 0);
    return 0;
  }
  return offset;
}

ErrorCode FIFreeBlock(FIEngineVolume *volume, uint32_t offset, int32_t writeHeader) {
  uint8_t scratch[FI_BLOCK_SIZE] = {};
  BIOPutBE32(scratch + 4, offset);
  if (ErrorCode e = FIPushFreeBlock(volume, offset, scratch)) return e;
  return writeHeader != 0 ? FIWriteVolumeHeader(volume, 0) : NV3_OK;
}
