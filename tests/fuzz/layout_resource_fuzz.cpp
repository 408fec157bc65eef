// Layout resources as any bytes: the check reads nothing outside them, and
// a resource it accepts can be walked (keys, fields, clearing a record of
// its length) without leaving the resource or the record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/layouts.h"
#include "toolkit/foundation/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  // A block of exactly the input, so a read past it is seen.
  std::vector<uint8_t> bytes(data, data + size);
  if (LYCheckLayout(bytes.data(), int32_t(size)) != 0) return 0;
  MemHandle h = MMNewHandle(int32_t(size));
  if (h == nullptr) return 0;
  std::memcpy(MMLockHandle(h), bytes.data(), size);
  MMUnlockHandle(h);
  int32_t type = 0;
  int32_t keys = int32_t(size / 14) + 2;
  for (int32_t n = 0; n <= keys; n++)
    LYGetKeyInfo(h, n, &type);
  FieldTable *view = LYLockLayout(h);
  if (view != nullptr) {
    std::vector<uint8_t> record(view->recordLength);
    FLDSetRecordBase(view, record.data());
    FLDClearRecord(view);
    LYUnlockLayout(h, view);
  }
  LYFreeLayout(h);
  return 0;
}
