// Layout resources: loading a database's layout from the module's resources, and what the commands need of it.

#include "plugin/layouts.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/byte_io.h"
#include "platform/module_end.h"
#include "plugin/status.h"

static_assert(sizeof(FieldDescriptor) == 12, "descriptors are stored as 12 bytes");
// A view hands the resource's little-endian descriptors to the toolkit in
// place, without a copy.
static_assert(std::endian::native == std::endian::little, "descriptors are read in place");

static const LYResource *FindResource(uint32_t type, const char *name) {
  int32_t count = 0;
  const LYResource *table = LYResourceTable(&count);
  for (int32_t i = 0; i < count; i++)
    if (table[i].type == type && std::strcmp(table[i].name, name) == 0) return &table[i];
  return nullptr;
}

MemHandle LYLoadResource(uint32_t type, int32_t id, const char *name) {
  char numbered[16];
  if (name == nullptr) {
    std::snprintf(numbered, sizeof numbered, "#%d", int(id));
    name = numbered;
  }
  const LYResource *resource = FindResource(type, name);
  if (resource == nullptr) return nullptr;
  MemHandle h = MMNewHandle(int32_t(resource->size));
  if (h == nullptr) return nullptr;
  std::memcpy(MMLockHandle(h), resource->bytes, resource->size);
  MMUnlockHandle(h);
  return h;
}

namespace {

// A layout resource's head: its first 16 bytes.
struct RecordLayout {
  uint32_t totalSize;
  uint32_t fieldOffset; // where the field section begins
  uint32_t fieldSize;   // bytes of the field section
  uint32_t keyCount;
};

// One key entry of a layout: its id, its length (the sum of its parts'),
// and its parts, which follow the entry's 8 bytes, 6 bytes each (offset,
// length, type).
struct KeyDescriptor {
  uint16_t id;
  uint16_t length;
  uint16_t partCount;
  const uint8_t *parts;
};

} // namespace

// Reads the head of a resource of at least LY_HEAD_SIZE bytes.
static RecordLayout ReadLayoutHead(const uint8_t *bytes) {
  return RecordLayout{BIOGetLE32(bytes), BIOGetLE32(bytes + 4), BIOGetLE32(bytes + 8), BIOGetLE32(bytes + 12)};
}

// Reads the key entry at `entry` (its 8 bytes must be there; its parts are
// only pointed at).
static KeyDescriptor ReadKey(const uint8_t *entry) {
  return KeyDescriptor{BIOGetLE16(entry), BIOGetLE16(entry + 4), BIOGetLE16(entry + 6), entry + LY_KEY_ENTRY_SIZE};
}

// Walks the key entries between the head and the field section; each must
// lie wholly before the field section, and together they must fill it.
static ErrorCode CheckKeys(const uint8_t *bytes, const RecordLayout &head, uint32_t recordLength) {
  const uint32_t fieldOffset = head.fieldOffset;
  uint32_t at = LY_HEAD_SIZE;
  for (uint32_t k = 0; k < head.keyCount; k++) {
    if (fieldOffset - at < uint32_t(LY_KEY_ENTRY_SIZE)) return NV3_ERR_GEN_BAD_SIZE;
    const KeyDescriptor key = ReadKey(bytes + at);
    at += LY_KEY_ENTRY_SIZE;
    if (key.partCount == 0 || (fieldOffset - at) / LY_KEY_PART_SIZE < key.partCount) return NV3_ERR_GEN_BAD_SIZE;
    uint32_t sum = 0;
    for (uint32_t p = 0; p < key.partCount; p++, at += LY_KEY_PART_SIZE) {
      uint32_t offset = BIOGetLE16(bytes + at);
      uint32_t length = BIOGetLE16(bytes + at + 2);
      if (length == 0 || offset + length > recordLength) return NV3_ERR_GEN_BAD_SIZE;
      sum += length;
    }
    if (sum != key.length) return NV3_ERR_GEN_BAD_SIZE;
  }
  return at == fieldOffset ? 0 : NV3_ERR_GEN_BAD_SIZE;
}

ErrorCode LYCheckLayout(const uint8_t *bytes, int32_t size) {
  if (bytes == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t minimum = LY_HEAD_SIZE + LY_FIELD_HEAD_SIZE + LY_FIELD_TAIL_SIZE;
  if (size < int32_t(minimum)) return NV3_ERR_GEN_BAD_SIZE;
  const RecordLayout head = ReadLayoutHead(bytes);
  if (head.totalSize != uint32_t(size) || head.fieldOffset < uint32_t(LY_HEAD_SIZE) ||
      head.fieldOffset > head.totalSize || head.fieldSize != head.totalSize - head.fieldOffset ||
      head.fieldSize < uint32_t(LY_FIELD_HEAD_SIZE + LY_FIELD_TAIL_SIZE))
    return NV3_ERR_GEN_BAD_SIZE;
  uint32_t fieldCount = BIOGetLE16(bytes + head.fieldOffset);
  uint32_t recordLength = BIOGetLE16(bytes + head.fieldOffset + 2);
  if (head.fieldSize != LY_FIELD_HEAD_SIZE + 12 * fieldCount + LY_FIELD_TAIL_SIZE) return NV3_ERR_GEN_BAD_SIZE;
  ErrorCode keys = CheckKeys(bytes, head, recordLength);
  if (keys != 0) return keys;
  FieldTable table{};
  table.count = uint16_t(fieldCount);
  table.recordLength = uint16_t(recordLength);
  // FLDCheckTable only reads the descriptors; the view is never handed out.
  table.descriptors = reinterpret_cast<FieldDescriptor *>(const_cast<uint8_t *>(bytes + head.fieldOffset + 12));
  return FLDCheckTable(&table) == 0 ? 0 : NV3_ERR_GEN_BAD_SIZE;
}

// The name LYLoadResource gives the layout's id.
static constexpr const char *kLayoutName = "#1";
static_assert(LY_LAYOUT_ID == 1, "the layout's resource name follows its id");

// One layout resource of the module, checked: its view reads the
// descriptors in place from the resource's own bytes.
struct SharedLayout {
  const LYResource *resource;
  FieldTable fields;
};
// The checked layouts in the order of their types. Null `all` when there
// was no memory for the list.
struct SharedLayouts {
  SharedLayout *all;
  int32_t count;
};

// Checks every layout resource once; those that pass are kept, sorted by
// type. Only the resource a lookup by type and name finds counts.
static SharedLayouts CheckAllLayouts() {
  int32_t count = 0;
  const LYResource *table = LYResourceTable(&count);
  SharedLayouts kept{new (std::nothrow) SharedLayout[size_t(count > 0 ? count : 1)], 0};
  if (kept.all == nullptr) return kept;
  // Kept for the life of the module; given back when it is unloaded.
  PLAtModuleEnd([](void *all) { delete[] static_cast<SharedLayout *>(all); }, kept.all);
  for (int32_t i = 0; i < count; i++) {
    const LYResource &r = table[i];
    if (FindResource(r.type, kLayoutName) != &r || LYCheckLayout(r.bytes, int32_t(r.size)) != 0) continue;
    const uint8_t *fields = r.bytes + BIOGetLE32(r.bytes + 4);
    SharedLayout &layout = kept.all[kept.count++];
    layout.resource = &r;
    layout.fields.count = BIOGetLE16(fields);
    layout.fields.recordLength = BIOGetLE16(fields + 2);
    // Only read through: the view is handed out as const.
    layout.fields.descriptors = reinterpret_cast<FieldDescriptor *>(const_cast<uint8_t *>(fields + LY_FIELD_HEAD_SIZE));
    layout.fields.base = nullptr;
  }
  std::sort(kept.all, kept.all + kept.count,
            [](const SharedLayout &a, const SharedLayout &b) { return a.resource->type < b.resource->type; });
  return kept;
}

// The compiled-in resources never change, so one check per process is
// enough; every command used to copy and check its layout anew.
static const SharedLayouts &Shared() {
  static const SharedLayouts shared = CheckAllLayouts();
  return shared;
}

// The kept layout of database `type`; null when there is none (no such
// resource, or it failed the check) or the list could not be made (*known
// false then; known may be null).
static const SharedLayout *FindShared(uint32_t type, bool *known) {
  const SharedLayouts &shared = Shared();
  if (known != nullptr) *known = shared.all != nullptr;
  const SharedLayout *begin = shared.all;
  const SharedLayout *end = begin + shared.count;
  const SharedLayout *at = std::lower_bound(
      begin, end, type, [](const SharedLayout &layout, uint32_t t) { return layout.resource->type < t; });
  return at != end && at->resource->type == type ? at : nullptr;
}

ErrorCode LYLoadLayout(uint32_t type, MemHandle *out) {
  *out = nullptr;
  bool known = false;
  const SharedLayout *shared = FindShared(type, &known);
  const bool checked = shared != nullptr;
  const LYResource *resource = checked ? shared->resource : known ? nullptr : FindResource(type, kLayoutName);
  if (resource == nullptr) return EXT_ERR_NO_LAYOUT;
  MemHandle h = MMNewHandle(int32_t(resource->size));
  if (h == nullptr) return EXT_ERR_NO_LAYOUT;
  uint8_t *bytes = static_cast<uint8_t *>(MMLockHandle(h));
  std::memcpy(bytes, resource->bytes, resource->size);
  const ErrorCode check = checked ? 0 : LYCheckLayout(bytes, MMGetHandleSize(h));
  MMUnlockHandle(h);
  if (check != 0) {
    MMDisposeHandle(h);
    return EXT_ERR_NO_LAYOUT;
  }
  *out = h;
  return EXT_OK;
}

ErrorCode LYSharedLayout(uint32_t type, const FieldTable **out) {
  *out = nullptr;
  const SharedLayout *layout = FindShared(type, nullptr);
  if (layout == nullptr) return EXT_ERR_NO_LAYOUT;
  *out = &layout->fields;
  return EXT_OK;
}

ErrorCode LYFreeLayout(MemHandle layout) {
  if (layout != nullptr) MMDisposeHandleUnlocked(layout);
  return EXT_OK;
}

FieldTable *LYLockLayout(MemHandle layout) {
  if (layout == nullptr) return nullptr;
  FieldTable *view = static_cast<FieldTable *>(MMNewPtrClear(int32_t(sizeof(FieldTable))));
  if (view == nullptr) return nullptr;
  uint8_t *bytes = static_cast<uint8_t *>(MMLockHandle(layout));
  uint8_t *fields = bytes + BIOGetLE32(bytes + 4);
  view->count = BIOGetLE16(fields);
  view->recordLength = BIOGetLE16(fields + 2);
  view->descriptors = reinterpret_cast<FieldDescriptor *>(fields + LY_FIELD_HEAD_SIZE);
  view->base = nullptr;
  return view;
}

ErrorCode LYUnlockLayout(MemHandle, FieldTable *view) {
  if (view != nullptr) MMDisposePtr(view);
  return EXT_OK;
}

int32_t LYGetKeyInfo(MemHandle layout, int32_t n, int32_t *type) {
  if (layout == nullptr) return -1;
  int32_t state = 0;
  const uint8_t *bytes = static_cast<const uint8_t *>(MMLockHandleState(layout, &state));
  int32_t result = -1;
  if (n >= 1 && uint32_t(n) <= ReadLayoutHead(bytes).keyCount) {
    uint32_t at = LY_HEAD_SIZE;
    for (int32_t k = 1; k < n; k++)
      at += LY_KEY_ENTRY_SIZE + LY_KEY_PART_SIZE * ReadKey(bytes + at).partCount;
    const KeyDescriptor key = ReadKey(bytes + at);
    result = key.length;
    if (type != nullptr) *type = key.partCount == 1 ? BIOGetLE16(key.parts + 4) : int32_t(FLD_INTEGER);
  }
  MMRestoreHandleState(layout, state);
  return result;
}
