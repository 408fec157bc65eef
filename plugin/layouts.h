// Layout resources: the shape of every database of the management server,
// carried inside the plug-in as one module resource per database or record
// type, and the few operations the commands need on a loaded layout.
//
// A layout resource (all numbers little-endian):
//   head    0  u32 total size (the resource's size)
//           4  u32 offset of the field section
//           8  u32 size of the field section (12 + 12 x fields + 16)
//          12  u32 key count
//   keys   16  key entries back to back, ending at the field section:
//              u16 id, u16 zero, u16 key length, u16 part count, then per
//              part u16 offset, u16 length, u16 type
//   fields     u16 field count, u16 record length, 8 zero bytes, the field
//              descriptors (FieldDescriptor), 16 bytes that carry nothing
//
// Keys are addressed by position (key 1 is the first entry); their ids are
// kept for the server's sake only.
//
// Trust. The resources are built from the tables in plugin/layouts/, but a
// resource is still bytes from outside this code: LYLoadLayout hands out
// only a layout that LYCheckLayout accepts, so the routines that walk a
// loaded layout stay inside it.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/memory.h"

// One embedded module resource: its type (a FourCC, first letter in the
// highest byte), its name ("#1" for the integer name 1), its language and
// its bytes.
struct LYResource {
  uint32_t type;
  const char *name;
  uint16_t language;
  uint32_t size;
  const uint8_t *bytes;
};

constexpr uint16_t LY_RESOURCE_LANGUAGE = 1036;
constexpr int32_t LY_LAYOUT_ID = 1;
constexpr int32_t LY_HEAD_SIZE = 16;
constexpr int32_t LY_KEY_ENTRY_SIZE = 8; // before its parts
constexpr int32_t LY_KEY_PART_SIZE = 6;
constexpr int32_t LY_FIELD_HEAD_SIZE = 12;
constexpr int32_t LY_FIELD_TAIL_SIZE = 16;

// The module's resource table (generated from the layout tables at build
// time). *count receives the number of entries; the table is static.
const LYResource *LYResourceTable(int32_t *count);

// Copies the module resource of type `type` whose name is `name`, or "#id"
// when name is null, into a new movable block of the resource's size. The
// handle (the caller owns it and frees it with MMDisposeHandle or
// LYFreeLayout), or null when there is no such resource or no memory.
MemHandle LYLoadResource(uint32_t type, int32_t id, const char *name);

// Checks that `size` bytes hold a well-formed layout resource: the head's
// sizes agree with `size`, the key entries fill the room before the field
// section exactly, every key is one to 32 parts whose lengths sum to its
// length and lie inside the record, the field section has its stated size,
// and the toolkit accepts the descriptors for the record (FLDCheckTable).
// 0; General 18 for a resource that does not hold together; General 4 for
// null bytes.
ErrorCode LYCheckLayout(const uint8_t *bytes, int32_t size);

// Loads the layout of database `type` (resource id 1). 0 with *out the new
// handle (the caller frees it with LYFreeLayout); -1 (EXT_ERR_NO_LAYOUT),
// *out null, when there is none, no memory, or the resource fails
// LYCheckLayout: the callers treat all three as a missing layout.
ErrorCode LYLoadLayout(uint32_t type, MemHandle *out);

// The checked fields of database `type`'s layout, shared by the whole
// process (field count, record length, descriptors; record null): the
// compiled-in resources never change, so each is checked once. 0 with *out
// the view, which stays valid for the life of the process and is only read
// (copy it to bind a record with FLDSetRecordBase); -1 (EXT_ERR_NO_LAYOUT),
// *out null, when there is no such layout, it fails LYCheckLayout, or there
// was no memory to keep the checked layouts.
ErrorCode LYSharedLayout(uint32_t type, const FieldTable **out);

// Disposes of a loaded layout, locked or not. 0; a null handle is ignored.
ErrorCode LYFreeLayout(MemHandle layout);

// Locks the layout and returns a new view of its fields (field count,
// record length, descriptors; record null: point it at a record with
// FLDSetRecordBase). The caller gives the view back with LYUnlockLayout;
// the layout stays locked until it is freed. Null for a null handle or
// when no memory (the layout is then not locked).
FieldTable *LYLockLayout(MemHandle layout);

// Frees a view made by LYLockLayout (null is ignored). The layout stays
// locked until LYFreeLayout. 0.
ErrorCode LYUnlockLayout(MemHandle layout, FieldTable *view);

// The length of key n (1 = the first entry) of a loaded layout; *type
// (may be null) receives the part's type for a one-part key and 3
// (integer) for a key of several parts. -1, *type untouched, when n is not
// 1..key count or the handle is null.
int32_t LYGetKeyInfo(MemHandle layout, int32_t n, int32_t *type);
