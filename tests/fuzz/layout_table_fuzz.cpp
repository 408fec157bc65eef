// Short layout tables as layout resources hand them in: the two 16-bit
// counts, then the 12-byte descriptors. Once the check accepts a table,
// every routine that takes it stays inside a record of exactly the record
// length, and a walk over every element ends within the budget the check
// promises.
//
// Input: the field count and the record length (u16 each, machine order),
// the descriptors, then path words (u32 each) for the lookups.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/flip.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Walk {
  uintptr_t record;
  uint64_t length;
  uint64_t visits;
  uint64_t budget;
};

int32_t Visit(FieldVisit *visit, void *arg) {
  Walk *walk = static_cast<Walk *>(arg);
  Require(++walk->visits <= walk->budget);
  Require(visit->address >= walk->record && visit->address + visit->descriptor->length <= walk->record + walk->length);
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint16_t count, recordLength;
  std::memcpy(&count, data, 2);
  std::memcpy(&recordLength, data + 2, 2);
  if (count > (size - 4) / sizeof(FieldDescriptor)) return 0;
  const size_t descriptorBytes = count * sizeof(FieldDescriptor);

  // Blocks of exactly their size, so a sanitizer sees a step past them.
  auto *descriptors = static_cast<FieldDescriptor *>(std::malloc(descriptorBytes > 0 ? descriptorBytes : 1));
  auto *record = static_cast<uint8_t *>(std::malloc(recordLength > 0 ? recordLength : 1));
  auto *other = static_cast<uint8_t *>(std::malloc(recordLength > 0 ? recordLength : 1));
  Require(descriptors != nullptr && record != nullptr && other != nullptr);
  if (descriptorBytes > 0) std::memcpy(descriptors, data + 4, descriptorBytes);
  std::memset(record, 0x33, recordLength);
  std::memset(other, 0x44, recordLength);

  FieldTable table{count, recordLength, descriptors, record};
  const ErrorCode check = FLDCheckTable(&table);
  Require(check == NV3_OK || check == NV3_ERR_GEN_BAD_SIZE);

  // Paths from the rest of the input, checked or not: a reference found
  // lies in the record.
  FieldPath path{};
  for (size_t at = 4 + descriptorBytes; at + 4 <= size && path.count < FLD_PATH_WORDS; at += 4)
    std::memcpy(&path.words[path.count++], data + at, 4);
  for (int32_t words = 1; words <= path.count; ++words) {
    FieldPath part = path;
    part.count = words;
    FieldRef ref{};
    if (FLDRefByPath(&ref, &table, &part, 0) == NV3_OK)
      Require(ref.address >= reinterpret_cast<uintptr_t>(record) &&
              ref.address + ref.length <= reinterpret_cast<uintptr_t>(record) + recordLength);
  }

  if (check == NV3_OK) {
    Walk walk{reinterpret_cast<uintptr_t>(record), recordLength, 0, uint64_t(recordLength) + FLD_WALK_EXTRA};
    Require(FLDWalkFields(&table, 0, Visit, &walk) == 0);
    Require(FLDClearRecord(&table) == NV3_OK);
    Require(FLIPRecordByLayout(&table, nullptr, FLIP_NUMBERS) == NV3_OK);
    Require(FLIPRecordByLayout(&table, nullptr, FLIP_TEXT_MAC_TO_WIN) == NV3_OK);
    FieldTable into = table;
    into.base = other;
    Require(FLDCopyByTag(&table, &into) == NV3_OK);
  }

  std::free(descriptors);
  std::free(record);
  std::free(other);
  return 0;
}
