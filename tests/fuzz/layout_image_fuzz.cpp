// Extended layout images as files and resources hand them in. Lookups
// measure the image whether or not the check accepts it; once accepted,
// every routine that takes the layout stays inside a record of exactly the
// record length, and a walk over every element of every field ends within
// the budget the check promises.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/flip.h"

namespace {

// Records above this size are left alone: the interest is in the layout,
// not in allocating what its header claims.
constexpr uint32_t kMaxRecord = 1u << 16;

struct Walk {
  uint64_t length; // of the record
  uint64_t visits;
  uint64_t budget;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

// Visits every element of every field of v, whose record starts `at` bytes
// into the record.
void WalkLayout(const ExtLayout &v, uint64_t at, Walk *walk) {
  for (uint32_t i = 0; i < v.count; ++i) {
    ExtFieldDescriptor f;
    std::memcpy(&f, v.descriptors + i, sizeof f);
    ExtLayout sub{};
    const bool group = (f.type & FLD_GROUP) != 0;
    if (group) Require(FLDGetGroupLayout(&v, &f, &sub) == NV3_OK);
    const uint32_t elements = f.count > 1 ? f.count : 1;
    for (uint32_t e = 0; e < elements; ++e) {
      Require(++walk->visits <= walk->budget);
      const uint64_t element = at + f.offset + static_cast<uint64_t>(e) * f.length;
      Require(element + f.length <= walk->length);
      if (group) WalkLayout(sub, element, walk);
    }
  }
}

// Finds a field by up to three words and checks that a plain field found in
// a checked layout lies in the record.
void Find(const ExtLayout &view, bool checked, uint32_t a, uint32_t b, uint32_t c) {
  ExtFieldDescriptor out{};
  const ErrorCode e = FLDFindFieldEx(&view, &out, a, b, c, FLD_EX_END);
  Require(e > 0 || e == NV3_ERR_GEN_BAD_ARGUMENT || e == NV3_ERR_GEN_NO_FIELD || e == NV3_ERR_GEN_BAD_SIZE);
  if (e > 0 && checked && (out.type & FLD_GROUP) == 0)
    Require(static_cast<uint64_t>(out.offset) + out.length <= view.recordLength);
}

uint32_t WordAt(const uint8_t *data, size_t size, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= size) std::memcpy(&v, data + at, 4);
  return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ExtLayout view{};
  const ErrorCode bound = FLDBindLayoutEx(&view, data, size, nullptr);
  Require(bound == NV3_OK || bound == NV3_ERR_GEN_BAD_SIZE);
  if (bound != NV3_OK) return 0;
  const ErrorCode check = FLDCheckLayoutEx(&view);
  Require(check == NV3_OK || check == NV3_ERR_GEN_BAD_SIZE);
  const bool checked = check == NV3_OK;

  // By position, through a group's elements, and by the tags of the first
  // descriptors (the first word of each descriptor).
  const uint32_t tag1 = WordAt(data, size, FLD_EX_LAYOUT_HEAD);
  const uint32_t tag2 = WordAt(data, size, FLD_EX_LAYOUT_HEAD + sizeof(ExtFieldDescriptor));
  Find(view, checked, 1, 1, 1);
  Find(view, checked, 2, 2, 2);
  Find(view, checked, tag1, 1, tag2);
  Find(view, checked, tag2, tag1, 1);
  if (!checked || view.recordLength > kMaxRecord) return 0;

  // Blocks of exactly the record length, so a sanitizer sees a step past it.
  const size_t length = view.recordLength;
  auto *record = static_cast<uint8_t *>(std::malloc(length > 0 ? length : 1));
  auto *other = static_cast<uint8_t *>(std::malloc(length > 0 ? length : 1));
  Require(record != nullptr && other != nullptr);
  std::memset(record, 0x33, length);
  std::memset(other, 0x44, length);

  Walk walk{length, 0, uint64_t(view.recordLength) + FLD_WALK_EXTRA};
  WalkLayout(view, 0, &walk);

  view.base = record;
  Require(FLDClearLayoutEx(&view) == NV3_OK);
  Require(FLIPRecordByFieldList(&view, nullptr, FLIP_NUMBERS) == NV3_OK);
  Require(FLIPRecordByFieldList(&view, nullptr, FLIP_NUMBERS_MAC_TO_WIN) == NV3_OK);
  for (uint32_t key : {1u, 2u, tag1}) {
    FieldRef ref{};
    if (FLDRefByTagEx(&ref, &view, key, 0) == NV3_OK)
      Require(ref.address >= reinterpret_cast<uintptr_t>(record) &&
              ref.address + ref.length <= reinterpret_cast<uintptr_t>(record) + length);
  }
  ExtLayout into = view;
  into.base = other;
  Require(FLDCopyByTagEx(&view, &into) == NV3_OK);
  Require(FLDLoadRecordEx(record, &into) == static_cast<ErrorCode>(length));

  std::free(record);
  std::free(other);
  return 0;
}
