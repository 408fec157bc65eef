// Record images as 4D hands them back, any bytes of any length: the header
// is read only when it is all there, and the check answers 0, -2 or the
// negative state word.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugin/record_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 200000) return 0;
  std::vector<uint8_t> image(data, data + size);
  int32_t result = ExtImageCheck(image.data(), int32_t(size));
  RecordImageHeader header;
  if (ExtImageGetHeader(image.data(), int32_t(size), &header) == 0) {
    bool valid = header.magic == EXT_IMAGE_MAGIC && header.state == EXT_IMAGE_HOLDS_RECORD;
    int32_t expect = valid ? 0 : header.state < 0 ? header.state : -2;
    if (result != expect) std::abort();
    std::vector<uint8_t> again(EXT_IMAGE_HEADER_SIZE);
    ExtImagePutHeader(again.data(), &header);
    for (int i = 0; i < EXT_IMAGE_HEADER_SIZE; i++)
      if (again[i] != image[i]) std::abort();
  } else if (result != -2) {
    std::abort();
  }
  return 0;
}
