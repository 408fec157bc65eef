// Container header blocks as a file gives them: the block header, the volume
// header and an index header decode without reading past the bytes given,
// a volume header is judged without trusting it, and whatever decodes
// encodes back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/storage/file_index_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const int32_t length = int32_t(size);

  FIBlockHeader block;
  if (FIDecodeBlockHeader(data, length, &block) == 0) {
    uint8_t out[FI_BLOCK_HEADER_SIZE];
    if (FIEncodeBlockHeader(&block, out) != 0 || std::memcmp(out, data, sizeof out) != 0) std::abort();
    (void)FIBlockTypeIndex(block.type);
  } else if (length >= FI_BLOCK_HEADER_SIZE) {
    std::abort();
  }

  FIVolumeHeader volume;
  if (FIDecodeVolumeHeader(data, length, &volume) == 0) {
    uint8_t out[FI_VOLUME_HEADER_SIZE];
    if (FIEncodeVolumeHeader(&volume, out) != 0 || std::memcmp(out, data, sizeof out) != 0) std::abort();
    const ErrorCode verdict = FICheckVolumeHeader(&volume);
    if (verdict == 0) {
      const FIVolumeFields &f = volume.fields;
      if (f.endOfData % FI_BLOCK_SIZE != 0 || f.endOfData < FI_FIRST_FREE || f.endOfData > FI_ADDRESS_END) std::abort();
      if (f.freeHead != FI_NO_BLOCK && (f.freeHead % FI_BLOCK_SIZE != 0 || f.freeHead >= f.endOfData)) std::abort();
    }
  }

  FIIndexHeaderImage index;
  const ErrorCode r = FIDecodeIndexHeader(data, length, &index);
  if (r == 0) {
    if (index.count > FI_MAX_INDEXES) std::abort();
    uint8_t out[FI_INDEX_HEADER_SIZE];
    if (FIEncodeIndexHeader(&index, out) != 0 || std::memcmp(out, data, sizeof out) != 0) std::abort();
  }
  return 0;
}
