// The Small DB: a small hierarchical store in memory, saved into and loaded from a chunk file.

#include "toolkit/storage/small_db.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/byte_io.h"

namespace {

// The block table grows by this many slots at a time, and only when every slot up to the capacity
// is in use (see MakeBlock).
constexpr int32_t kTableStep = 32;
// Folder and list data grow in whole multiples of this many bytes, so a shortfall of 10 bytes
// grows the block by 1024 and one of 1030 bytes by 2048.
constexpr int32_t kGrowStep = 1024;
// WriteTree refuses to go deeper than this, and ReadTree refuses once more than this many folders
// are open on its stack, so a save never writes a tree that a load would refuse.
constexpr int kMaxDepth = 200; // nested folders a load follows

// Offsets of the standard header (SDBBlockData) and of folder and list data.
enum : int32_t {
  // The header offsets come from the struct layout, so every Get32/Put32 on a block's bytes lines
  // up with SDBBlockData; the values from 60 on are fixed positions past that header.
  kFlags = int32_t(offsetof(SDBBlockData, flags)),
  kName = int32_t(offsetof(SDBBlockData, name)),
  kType = int32_t(offsetof(SDBBlockData, type)),
  kId = int32_t(offsetof(SDBBlockData, id)),
  kParent = int32_t(offsetof(SDBBlockData, parentId)),
  kAllocated = int32_t(offsetof(SDBBlockData, allocated)),
  kUsed = int32_t(offsetof(SDBBlockData, used)),
  // Folders and lists share offset 60 for their counts, at different widths: a folder keeps a
  // 16-bit count there (BIOGetLE16), a list a 32-bit one (Get32).
  kFolderCount = 60,
  kListCount = 60,
  kList64 = 64,
  // The bytes at 65 and 66 are the list's storage codes for keys and values, read by ReadField and
  // written by Encode; the bytes at 64 and 68 and the word at 70 are stored, and byte-turned on
  // swapped files, but never read here.
  kKeyCode = 65,
  kValueCode = 66,
  kList68 = 68,
  kList70 = 70,
  // The size in bytes of the item area, which lies at the very end of the list's block and grows
  // downward.
  kItemArea = 74,
  // The 1-based number of the list's current item, 0 for none; SDBListFind sets it and ListSound
  // resets it when it points past the count.
  kCurrent = 78,
};

// SDBDispose zeroes the whole struct, so a disposed database fails this check through its magic as
// well as its table.
bool Valid(const SDBDatabase *db) { return db != nullptr && db->magic == SDB_MAGIC && db->table != nullptr; }

// This is the one gate every index goes through: an index out of range or a free slot (type 0)
// yields null, which each caller turns into its own error code.
SDBBlock *At(SDBDatabase *db, int32_t index) {
  if (!Valid(db) || index < 0 || index >= db->count || db->table[index].type == 0) return nullptr;
  return &db->table[index];
}

// Words inside block data are always little-endian, whatever the host's order; `at` is a byte
// offset from the start of the data.
uint32_t Get32(const uint8_t *p, int32_t at) { return BIOGetLE32(p + at); }
void Put32(uint8_t *p, int32_t at, uint32_t v) { BIOPutLE32(p + at, v); }

// A folder entry is 10 fixed bytes (flags, name length, 32-bit type, 32-bit id) followed by the
// name padded to an even length: a name length of 5 gives 10+5+1 = 16 and one of 6 gives 10+6+0 =
// 16.
int32_t EntrySize(uint8_t nameLength) { return 10 + nameLength + (nameLength & 1); }

bool IsFolder(const SDBBlock &b) { return (b.flags & SDB_FOLDER) != 0; }
bool IsList(const SDBBlock &b) { return (b.flags & SDB_LIST) != 0; }

// Locks nest: only the first lock locks the handle and caches its address, and later locks return
// that same pointer, so every Lock must be matched by exactly one Unlock.
uint8_t *Lock(SDBBlock *b) {
  if (b->lockCount++ == 0) b->pointer = static_cast<uint8_t *>(MMLockHandle(b->data));
  return b->pointer;
}

// An extra Unlock on an unlocked block does nothing; the last one releases the handle and clears
// the cached pointer, so stale use of it reads null rather than moved memory.
void Unlock(SDBBlock *b) {
  if (b->lockCount == 0) return;
  if (--b->lockCount == 0) {
    MMUnlockHandle(b->data);
    b->pointer = nullptr;
  }
}

// A name of at most 31 characters; null counts as empty.
ErrorCode NameLength(const char *name, size_t *length) {
  *length = name == nullptr ? 0 : strnlen(name, SDB_NAME_MAX + 1);
  // strnlen stops after SDB_NAME_MAX+1 characters, so an over-long name is caught without scanning
  // all of it; the length is stored even when it is refused.
  return *length > size_t(SDB_NAME_MAX) ? NV3_ERR_GEN_BAD_ARGUMENT : 0;
}

// Grows a folder's or list's data by whole steps for `need` bytes beyond its
// free room: new size = allocated + ceil((need - free) / 1024) x 1024. The
// handle is unlocked, resized and locked again (the data may move), and the
// table's size and the header's allocated size are set. Refused while
// someone else holds the block locked (Small DB 4), as the data would move
// under them.
ErrorCode SDBGrowBlock(SDBBlock *b, uint32_t used, uint32_t need, bool lockedByUs) {
  // A used size beyond the recorded size means the header and the table disagree; it is refused
  // here before the subtraction below could wrap.
  if (used > b->size) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t free = b->size - used;
  // When the need fits the free room nothing changes, and the caller's pointer remains valid.
  if (need <= free) return 0;
  // With lockedByUs the caller holds exactly one lock of its own, so any count above 1 belongs to
  // someone else, for example an open list iterator.
  if (b->lockCount > (lockedByUs ? 1 : 0)) return SDB_ERR_LOCKED;
  // Worked: size 1024, used 1000 and need 40 give free 24 and a shortfall of 16, which rounds up
  // to 1024, so the new size is 2048; the sum is done in 64 bits so that it cannot wrap before the
  // limit check.
  const uint64_t size = uint64_t(b->size) + (uint64_t(need - free) + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (size > uint64_t(INT32_MAX)) return NV3_ERR_GEN_NO_MEMORY;
  // The handle is unlocked for the resize and locked again whether or not the resize succeeds, so
  // the caller's single lock stays balanced and its pointer is refreshed in case the data moved.
  if (lockedByUs) MMUnlockHandle(b->data);
  const ErrorCode e = MMSetHandleSizeClear(b->data, int32_t(size));
  if (lockedByUs) b->pointer = static_cast<uint8_t *>(MMLockHandle(b->data));
  // On failure the recorded size and the header are left as they were.
  if (e != 0) return NV3_ERR_GEN_NO_MEMORY;
  b->size = uint32_t(size);
  // Keeps the header's allocated word equal to the table's size, which a saved copy and a later
  // load rely on.
  if (lockedByUs && b->pointer != nullptr) Put32(b->pointer, kAllocated, b->size);
  return 0;
}

// One stored key or value: its bytes in the block, the data's place in them
// and the length read back.
struct Field {
  // Total bytes the field takes in the block, including any length prefix or terminator.
  uint32_t stored;
  // Bytes of prefix before the data; it is 0 for codes whose prefix or terminator counts as part
  // of the data.
  uint32_t offset;
  // Length of the data a caller sees, that is stored minus offset.
  uint32_t length;
};

// Reads a field in the form its code gives, within `room` bytes.
bool ReadField(uint8_t code, const uint8_t *p, uint64_t room, Field *f) {
  uint64_t stored = 0;
  uint32_t offset = 0;
  // Codes: 0 is null-terminated, 255 and 254 carry a 1-byte or a big-endian 2-byte length that
  // stays part of the data, 253, 252 and 251 carry a 1-, 2- or 4-byte big-endian length that is
  // stripped off, and any other value is a fixed width of that many bytes.
  switch (code) {
  case 0: {
    // The scan is bounded by room (capped to fit a size_t on any host); n equal to room means no
    // terminator lies inside the room, so the field is refused.
    const size_t n = strnlen(reinterpret_cast<const char *>(p), size_t(room < 0x7FFFFFFF ? room : 0x7FFFFFFF));
    if (n >= room) return false;
    stored = n + 1;
    break;
  }
  case 255:
    if (room < 1) return false;
    // A first byte of 5 gives a stored size of 6, and the data returned includes the length byte
    // itself.
    stored = uint64_t(p[0]) + 1;
    break;
  case 254:
    if (room < 2) return false;
    stored = uint64_t(BIOGetBE16(p)) + 2;
    break;
  case 253:
    if (room < 1) return false;
    offset = 1;
    stored = uint64_t(p[0]) + 1;
    break;
  case 252:
    if (room < 2) return false;
    offset = 2;
    stored = uint64_t(BIOGetBE16(p)) + 2;
    break;
  case 251:
    if (room < 4) return false;
    offset = 4;
    // A prefix holding 10 gives a stored size of 14, an offset of 4 and a length of 10; the 64-bit
    // sum keeps a prefix near 2^32 from wrapping.
    stored = uint64_t(BIOGetBE32(p)) + 4;
    break;
  // For example, code 8 means every field is exactly 8 bytes, with no prefix.
  default: stored = code;
  }
  // The final bound: a prefix or fixed width claiming more than the room fails, so every field
  // read lies inside the block.
  if (stored > room) return false;
  *f = {uint32_t(stored), offset, uint32_t(stored - offset)};
  return true;
}

// The stored form of a caller's key or value.
ErrorCode Encode(uint8_t code, const void *data, int32_t length, std::vector<uint8_t> *out) {
  // `length` matters only for codes 253 to 251: codes 0, 255 and 254 take their size from the data
  // itself, and fixed codes always copy `code` bytes.
  const auto *p = static_cast<const uint8_t *>(data);
  out->clear();
  if (p == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  switch (code) {
  // The copy includes the terminator, so that the comparison in SDBListFind matches the form
  // ReadField reports as stored.
  case 0: out->assign(p, p + std::strlen(reinterpret_cast<const char *>(p)) + 1); return 0;
  // The caller's data already starts with its own length, and it is copied as it is, prefix
  // included.
  case 255: out->assign(p, p + p[0] + 1); return 0;
  case 254: out->assign(p, p + BIOGetBE16(p) + 2); return 0;
  case 253:
  case 252:
  case 251: {
    // Code 251 is bounded only by int32; the two narrower prefixes are checked just below.
    if (length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
    const int32_t prefix = code == 253 ? 1 : code == 252 ? 2 : 4;
    if ((code == 253 && length > 255) || (code == 252 && length > 65535)) return NV3_ERR_GEN_TOO_LONG;
    // For code 252 with length 300 the output is two bytes holding 300 big-endian followed by the
    // 300 data bytes, 302 bytes in all.
    out->resize(size_t(prefix) + size_t(length));
    if (prefix == 1)
      (*out)[0] = uint8_t(length);
    else if (prefix == 2)
      BIOPutBE16(out->data(), uint16_t(length));
    else
      BIOPutBE32(out->data(), uint32_t(length));
    std::memcpy(out->data() + prefix, p, size_t(length));
    return 0;
  }
  default: out->assign(p, p + code); return 0;
  }
}

// The 0-based byte offset of folder entry `position` (0-based), walking from
// 62; -1 beyond the entries.
int32_t EntryOffset(const uint8_t *data, int32_t position) {
  // There is no bounds check: callers pass a position no greater than the count of a folder they
  // have walked; with names of length 5 and then 8, position 2 lies at 62+16+18 = 96.
  int32_t at = SDB_FOLDER_BASE;
  for (int32_t i = 0; i < position; ++i)
    at += EntrySize(data[at + 1]);
  return at;
}

void CopyEntry(const uint8_t *p, SDBFolderEntry *out) {
  // The output is zeroed first so that any bytes past the copied name read as zero.
  std::memset(out, 0, sizeof *out);
  out->flags = p[0];
  out->nameLength = p[1];
  out->type = BIOGetLE32(p + 2);
  out->id = BIOGetLE32(p + 6);
  // At most 32 name bytes are copied, and byte 31 is then forced to zero so the copied name always
  // ends within the buffer.
  const size_t n = p[1] > 32 ? 32 : p[1];
  std::memcpy(out->name, p + 10, n);
  out->name[31] = 0;
}

// The block of a folder or list, locked by the caller's walk.
struct Held {
  SDBDatabase *db;
  SDBBlock *block = nullptr;
  uint8_t *data = nullptr;
  ~Held() {
    if (block != nullptr) Unlock(block);
  }
};

// The slot and the folder bit are checked before anything is locked, so an error leaves no lock
// behind.
ErrorCode HoldFolder(SDBDatabase *db, int32_t index, Held *held) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (!IsFolder(*b)) return SDB_ERR_NOT_FOLDER;
  held->block = b;
  held->data = Lock(b);
  return 0;
}

// The same as HoldFolder, with the list bit.
ErrorCode HoldList(SDBDatabase *db, int32_t index, Held *held) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (!IsList(*b)) return SDB_ERR_NOT_LIST;
  held->block = b;
  held->data = Lock(b);
  return 0;
}

// Item n (1-based) of a list: its key and value fields and where they lie.
bool ItemAt(const uint8_t *data, uint32_t size, uint32_t n, Field *key, Field *value, uint32_t *keyAt) {
  // Item n's offset word sits at SDB_LIST_BASE + 4*(n-1) and counts back from the block's end:
  // with size 2048 and offset 20 the key starts at 2028, and key and value must fit in those 20
  // bytes.
  const uint32_t offset = Get32(data, SDB_LIST_BASE + int32_t(n - 1) * 4);
  // A zero offset or one reaching before the block's start marks a damaged item.
  if (offset == 0 || offset > size) return false;
  *keyAt = size - offset;
  if (!ReadField(data[kKeyCode], data + *keyAt, offset, key)) return false;
  // The value follows the key's stored bytes, and its room shrinks by the same amount.
  return ReadField(data[kValueCode], data + *keyAt + key->stored, offset - key->stored, value);
}

// Checks a folder's count, entries and used size against its block.
bool FolderSound(const uint8_t *data, uint32_t size) {
  // Every test is done against both used and size, so a later walk by EntryOffset or FindEntry
  // stays inside the block.
  if (size < uint32_t(SDB_FOLDER_BASE)) return false;
  const uint32_t used = Get32(data, kUsed);
  if (used < uint32_t(SDB_FOLDER_BASE) || used > size) return false;
  const uint32_t count = BIOGetLE16(data + kFolderCount);
  uint32_t at = SDB_FOLDER_BASE;
  for (uint32_t i = 0; i < count; ++i) {
    // Each entry's 10 fixed bytes must lie within the used size before its name length is read.
    if (at + 10 > used) return false;
    const uint8_t nameLength = data[at + 1];
    // The name length counts the terminator (SDBFolderAddEntry stores length+1), so it runs from 1
    // to 32, meaning 0 to 31 characters.
    if (nameLength < 1 || nameLength > 32 || at + uint32_t(EntrySize(nameLength)) > used) return false;
    // The last name byte must be zero, so strcmp in FindEntry stops inside the entry.
    if (data[at + 10 + nameLength - 1] != 0) return false;
    at += uint32_t(EntrySize(nameLength));
  }
  // The entries must end exactly at the used size; stray bytes between the last entry and the used
  // size fail the check.
  return at == used;
}

// Checks a list's count, offset array and item area against its used size
// and its block.
bool ListFits(const uint8_t *data, uint32_t size) {
  if (size < uint32_t(SDB_LIST_BASE)) return false;
  // With a count of 3 the head ends at SDB_LIST_BASE+12; the sum is done in 64 bits so a huge
  // count cannot wrap into a small value.
  const uint64_t head = SDB_LIST_BASE + uint64_t(Get32(data, kListCount)) * 4;
  const uint64_t area = Get32(data, kItemArea);
  // The used size must equal head plus area exactly, which is what SDBListAdd keeps: each addition
  // adds 4 offset bytes plus the item's bytes.
  return head + area <= size && Get32(data, kUsed) == head + area;
}

// Checks a list's count, offsets, item area and items against its block.
bool ListSound(uint8_t *data, uint32_t size) {
  if (!ListFits(data, size)) return false;
  const uint64_t count = Get32(data, kListCount);
  const uint64_t area = Get32(data, kItemArea);
  for (uint32_t n = 1; n <= count; ++n) {
    Field key, value;
    uint32_t keyAt = 0;
    const uint32_t offset = Get32(data, SDB_LIST_BASE + int32_t(n - 1) * 4);
    // An offset no greater than the item area keeps each item inside the area, not just inside the
    // block.
    if (offset > area || !ItemAt(data, size, n, &key, &value, &keyAt)) return false;
  }
  // A current number past the count is reset to none rather than refused; this is the only change
  // a check makes to the data.
  if (Get32(data, kCurrent) > count) Put32(data, kCurrent, 0);
  return true;
}

// Makes a block of exactly `size` bytes in the first free slot.
ErrorCode MakeBlock(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name, int32_t size,
                    uint16_t flags) {
  // Type 0 marks a free slot, so no block may have it.
  if (!Valid(db) || size < 0 || type == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  size_t nameLength = 0;
  if (ErrorCode e = NameLength(name, &nameLength)) return e;
  // Minimum sizes: a folder needs room up to its first entry, a list up to its offset array, an
  // item may be empty, and any other block needs a full header.
  const int32_t minimum = (flags & SDB_FOLDER) ? SDB_FOLDER_BASE
                          : (flags & SDB_LIST) ? SDB_LIST_BASE
                          : (flags & SDB_ITEM) ? 0
                                               : SDB_HEADER_SIZE;
  if (size < minimum) return NV3_ERR_GEN_BAD_SIZE;
  // A type and id pair names at most one block in a database; the folder entries, the chunk file
  // and the loader all look blocks up by that pair.
  if (SDBFindBlock(db, type, id) >= 0) return NV3_ERR_GEN_ALREADY_MADE;
  uint32_t parentId = 0;
  // A block with id 1, as the root folder is made, skips the parent lookup and records parent id
  // 0; any other block needs a live parent index and records that block's id.
  if (id != 1) {
    SDBBlock *p = At(db, parent);
    if (p == nullptr) return SDB_ERR_NO_BLOCK;
    parentId = p->id;
  }
  int32_t slot = -1;
  // Free slots are searched only when some exist (live below count); a removed slot is zeroed, so
  // its type and id are both 0.
  if (db->live < db->count)
    for (int32_t i = 0; i < db->count; ++i)
      if (db->table[i].type == 0 && db->table[i].id == 0) {
        slot = i;
        break;
      }
  if (slot < 0) {
    // A full table grows by 32 slots: it is unlocked, resized and locked again, and db->table is
    // refreshed because the table may move, which also moves any SDBBlock pointer taken from it
    // earlier.
    if (db->count == db->capacity) {
      const int64_t bytes = int64_t(db->capacity + kTableStep) * int64_t(sizeof(SDBBlock));
      if (bytes > INT32_MAX) return NV3_ERR_GEN_NO_MEMORY;
      MMUnlockHandle(db->tableHandle);
      const ErrorCode e = MMSetHandleSizeClear(db->tableHandle, int32_t(bytes));
      db->table = static_cast<SDBBlock *>(MMLockHandle(db->tableHandle));
      if (e != 0) return NV3_ERR_GEN_NO_MEMORY;
      db->capacity += kTableStep;
    }
    // With no free slot, the block is appended after the last slot in use.
    slot = db->count;
  }
  MemHandle data = MMNewHandleClear(size);
  if (data == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  SDBBlock &b = db->table[slot];
  b = {type, id, parentId, flags, 0, data, nullptr, uint32_t(size), 0};
  // The count grows only when the block is appended; reusing a hole leaves it as it is.
  if (slot == db->count) ++db->count;
  ++db->live;
  // A folder or list always gets its header, its used size at its base,
  // so that the first insertion finds its entries or items where they
  // begin; another headed block gets one when it is named.
  const bool structured = (flags & (SDB_FOLDER | SDB_LIST)) != 0;
  // A headed block that is neither folder nor list and has a null name gets no header: its bytes
  // stay zero.
  if ((name != nullptr || structured) && (flags & (SDB_HEADED | SDB_FOLDER | SDB_LIST)) && size >= SDB_HEADER_SIZE) {
    uint8_t *p = Lock(&b);
    Put32(p, kFlags, flags);
    if (nameLength > 0) std::memcpy(p + kName, name, nameLength);
    Put32(p, kType, type);
    Put32(p, kId, id);
    Put32(p, kParent, parentId);
    Put32(p, kAllocated, uint32_t(size));
    Put32(p, kUsed, (flags & SDB_FOLDER) ? SDB_FOLDER_BASE : (flags & SDB_LIST) ? SDB_LIST_BASE : SDB_HEADER_SIZE);
    Unlock(&b);
  }
  // The slot index is 0 or more and every error is negative, which is how every caller tells them
  // apart.
  return slot;
}

// Entries a load reads a chunk for: those of a folder, a list or an item
// (by their kind bits, or by the type of a folder or list for files written
// without the bits). A type or id of CF_ANY would fetch whichever chunk
// comes first: such an entry names no chunk of its own.
bool NamesChunk(uint8_t flags, uint32_t type, uint32_t id) {
  const bool byType = type == SDB_TYPE_FOLDER || type == SDB_TYPE_LIST;
  if (!(flags & (SDB_FOLDER | SDB_LIST | SDB_ITEM)) && !byType) return false;
  return type != CF_ANY && id != CF_ANY;
}

} // namespace

// --- Store ---

ErrorCode SDBInit(SDBDatabase *db, int32_t capacity, int32_t rootSize) {
  if (db == nullptr || capacity < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(db, 0, sizeof *db);
  // A capacity of 0 means 64 slots.
  if (capacity == 0) capacity = 64;
  // The table's byte size must fit the int32 the memory calls take.
  if (int64_t(capacity) * int64_t(sizeof(SDBBlock)) > INT32_MAX) return NV3_ERR_GEN_NO_MEMORY;
  db->tableHandle = MMNewHandleClear(int32_t(capacity * int32_t(sizeof(SDBBlock))));
  if (db->tableHandle == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  db->table = static_cast<SDBBlock *>(MMLockHandle(db->tableHandle));
  db->capacity = capacity;
  db->magic = SDB_MAGIC;
  // The table is empty here, so the root folder lands in slot 0, where saving, loading and
  // SDBResolvePath all look for it; its parent argument is ignored because its id is 1.
  const ErrorCode e = SDBCreateFolder(db, 1, 0, "", rootSize);
  // SDBCreateFolder returns the new index, so only a negative value is a failure; the table is
  // then freed and the struct zeroed.
  if (e < 0) {
    SDBDispose(db);
    return e;
  }
  return 0;
}

ErrorCode SDBInitWithParent(SDBDatabase *db, int32_t capacity, int32_t rootSize, SDBDatabase *parent) {
  const ErrorCode e = SDBInit(db, capacity, rootSize);
  // The parent is consulted only by SDBFindBlockInChain.
  if (e == 0) db->parent = parent;
  return e;
}

ErrorCode SDBClear(SDBDatabase *db) {
  if (!Valid(db)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Every block is freed, the root included; the table and its capacity stay, so the database
  // remains valid but has no root block.
  for (int32_t i = 0; i < db->count; ++i) {
    SDBBlock &b = db->table[i];
    if (b.data != nullptr) MMDisposeHandle(b.data);
    std::memset(&b, 0, sizeof b);
  }
  db->count = db->live = 0;
  return 0;
}

ErrorCode SDBDispose(SDBDatabase *db) {
  if (db == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A partly made database with no table still has its table handle disposed below; the table is
  // unlocked first because SDBInit left it locked.
  if (db->table != nullptr) {
    for (int32_t i = 0; i < db->count; ++i)
      if (db->table[i].data != nullptr) MMDisposeHandle(db->table[i].data);
    MMUnlockHandle(db->tableHandle);
  }
  if (db->tableHandle != nullptr) MMDisposeHandle(db->tableHandle);
  std::memset(db, 0, sizeof *db);
  return 0;
}

int32_t SDBIsValid(const SDBDatabase *db) { return Valid(db) ? 1 : 0; }

ErrorCode SDBFindBlock(SDBDatabase *db, uint32_t type, uint32_t id) {
  if (!Valid(db)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A linear scan in slot order; because type 0 never matches, a free slot is never found.
  for (int32_t i = 0; i < db->count; ++i)
    if (db->table[i].type == type && db->table[i].id == id && type != 0) return i;
  return NV3_ERR_GEN_NO_FIELD;
}

ErrorCode SDBFind(SDBDatabase *db, uint32_t type, uint32_t id) { return SDBFindBlock(db, type, id); }

ErrorCode SDBFindBlockInChain(SDBDatabase *db, uint32_t type, uint32_t id, SDBDatabase **where) {
  ErrorCode index = SDBFindBlock(db, type, id);
  int hops = 0;
  // Searching goes up through parent databases until an index above 0 is found, there is no
  // parent, or 64 hops are made; `where` receives the database searched last, whether or not it
  // held the block.
  while (index < 1 && db != nullptr && db->parent != nullptr && ++hops < 64) {
    db = db->parent;
    index = SDBFindBlock(db, type, id);
  }
  if (where != nullptr) *where = db;
  return index;
}

ErrorCode SDBGetLockCount(SDBDatabase *db, int32_t index) {
  SDBBlock *b = At(db, index);
  // Returns the current nesting count, which is 0 when the block is unlocked.
  return b == nullptr ? ErrorCode(SDB_ERR_NO_BLOCK) : ErrorCode(b->lockCount);
}

// --- Blocks ---

ErrorCode SDBNewBlock(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name, int32_t size,
                      uint16_t flags) {
  // A size of 0 means SDB_DEFAULT_SIZE.
  return MakeBlock(db, type, id, parent, name, size == 0 ? SDB_DEFAULT_SIZE : size, flags);
}

ErrorCode SDBNewHeadedBlock(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name,
                            int32_t size) {
  return SDBNewBlock(db, type, id, parent, name, size, SDB_HEADED);
}

SDBBlock *SDBLockBlock(SDBDatabase *db, int32_t index) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return nullptr;
  // Takes one lock per call; the caller balances it with SDBUnlockBlock or SDBReleaseBlock.
  Lock(b);
  return b;
}

ErrorCode SDBUnlockBlock(SDBDatabase *db, int32_t index, int32_t force) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Force collapses any nesting to one, so this call releases the handle completely.
  if (force && b->lockCount > 0) b->lockCount = 1;
  Unlock(b);
  return 0;
}

// The block stays locked on return and the pointer is meant for use until the matching
// SDBReleaseBlock.
uint8_t *SDBGetBlockData(SDBDatabase *db, int32_t index) {
  SDBBlock *b = SDBLockBlock(db, index);
  return b == nullptr ? nullptr : b->pointer;
}

ErrorCode SDBReleaseBlock(SDBDatabase *db, int32_t index, int32_t remove) {
  if (ErrorCode e = SDBUnlockBlock(db, index, 0)) return e;
  // Only a value of exactly 1 removes the block after unlocking it.
  return remove == 1 ? SDBRemoveBlock(db, index) : 0;
}

ErrorCode SDBRemoveBlock(SDBDatabase *db, int32_t index) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (b->data != nullptr) {
    // A locked block is still removed: its handle is unlocked once and then disposed, so any
    // pointer into it becomes invalid.
    if (b->lockCount > 0) MMUnlockHandle(b->data);
    MMDisposeHandle(b->data);
  }
  // Entries in folders that name this block remain; DropEntriesOfRemovedBlocks leaves them out of
  // saved copies.
  std::memset(b, 0, sizeof *b);
  --db->live;
  // Trailing free slots are trimmed: with count 5 and slots 3 and 4 free, the count becomes 3.
  while (db->count > 0 && db->table[db->count - 1].type == 0)
    --db->count;
  return 0;
}

ErrorCode SDBSetBlockData(SDBDatabase *db, int32_t index, const void *data, int32_t size) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (size < 0 || (data == nullptr && size > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A resize may move the data, so it is refused while anyone holds a pointer.
  if (b->lockCount > 0) return SDB_ERR_LOCKED;
  if (uint32_t(size) != b->size) {
    if (MMSetHandleSize(b->data, size) != 0) return NV3_ERR_GEN_NO_MEMORY;
    b->size = uint32_t(size);
  }
  if (size > 0) {
    std::memcpy(MMLockHandle(b->data), data, size_t(size));
    MMUnlockHandle(b->data);
  }
  // Success returns the index; the header words inside the data are not touched, so the data the
  // caller supplies must carry a valid header itself.
  return index;
}

ErrorCode SDBSetBlockFromHandle(SDBDatabase *db, int32_t index, MemHandle handle) {
  if (handle == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t size = MMGetHandleSize(handle);
  // The bytes are copied, and the caller keeps ownership of its handle.
  const void *p = MMLockHandle(handle);
  const ErrorCode e = SDBSetBlockData(db, index, p, size);
  MMUnlockHandle(handle);
  return e;
}

ErrorCode SDBSetBlockHandle(SDBDatabase *db, int32_t index, MemHandle handle, int32_t size) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (handle == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (b->lockCount > 0) return SDB_ERR_LOCKED;
  const int32_t real = MMGetHandleSize(handle);
  // A negative size means the whole handle; a smaller size makes the block shorter than its
  // handle.
  if (size < 0) size = real;
  if (size > real) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The store takes ownership of `handle` and disposes of the old one unless the two are the same.
  if (b->data != handle) MMDisposeHandle(b->data);
  b->data = handle;
  b->size = uint32_t(size);
  return index;
}

ErrorCode SDBGetBlockCopy(SDBDatabase *db, int32_t index, void *buffer, int32_t size) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (buffer != nullptr && size > 0) {
    const uint8_t *p = Lock(b);
    // Copies the smaller of the buffer and the block, yet returns the block's full size, so a call
    // with a null buffer learns the size first.
    std::memcpy(buffer, p, size_t(uint32_t(size) < b->size ? uint32_t(size) : b->size));
    Unlock(b);
  }
  return int32_t(b->size);
}

ErrorCode SDBDupBlockData(SDBDatabase *db, int32_t index, MemHandle *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = nullptr;
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  // The new handle belongs to the caller, who must dispose of it.
  MemHandle h = MMNewHandle(int32_t(b->size));
  if (h == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  std::memcpy(MMLockHandle(h), Lock(b), b->size);
  Unlock(b);
  MMUnlockHandle(h);
  *out = h;
  return int32_t(b->size);
}

ErrorCode SDBGetBlockInfo(SDBDatabase *db, int32_t index, MemHandle *handle, int32_t *size) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  // The handle stays owned by the store.
  if (handle != nullptr) *handle = b->data;
  if (size != nullptr) *size = int32_t(b->size);
  return index;
}

// --- Folders ---

ErrorCode SDBCreateFolder(SDBDatabase *db, uint32_t id, int32_t parent, const char *name, int32_t size) {
  const ErrorCode index =
      SDBNewBlock(db, SDB_TYPE_FOLDER, id, parent, name == nullptr ? "" : name, size, SDB_HEADED | SDB_FOLDER);
  if (index < 0) return index;
  // Only the root, with id 1, gets no entry; for any other folder a failure to add its entry
  // removes the new block again, so no block is left without an entry.
  if (id != 1)
    if (ErrorCode e = SDBFolderAddEntry(db, parent, -1, name, SDB_TYPE_FOLDER, id, SDB_HEADED | SDB_FOLDER)) {
      SDBRemoveBlock(db, index);
      return e;
    }
  return index;
}

ErrorCode SDBCreateList(SDBDatabase *db, uint32_t id, int32_t parent, const char *name, int32_t size, uint8_t keyCode,
                        uint8_t valueCode, uint8_t byte68, uint8_t byte64) {
  const ErrorCode index =
      SDBNewBlock(db, SDB_TYPE_LIST, id, parent, name == nullptr ? "" : name, size, SDB_HEADED | SDB_LIST);
  if (index < 0) return index;
  SDBBlock *b = &db->table[index];
  // The four list bytes are set after MakeBlock has written the header, and before any item
  // exists.
  uint8_t *p = Lock(b);
  p[kList64] = byte64;
  p[kKeyCode] = keyCode;
  p[kValueCode] = valueCode;
  p[kList68] = byte68;
  Unlock(b);
  if (ErrorCode e = SDBFolderAddEntry(db, parent, -1, name, SDB_TYPE_LIST, id, SDB_HEADED | SDB_LIST)) {
    SDBRemoveBlock(db, index);
    return e;
  }
  return index;
}

ErrorCode SDBCreateItem(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name, const void *data,
                        int32_t size) {
  // A size of 0 takes the default size, and the block starts zero-filled.
  const ErrorCode index = SDBNewBlock(db, type, id, parent, name, size, SDB_ITEM);
  if (index < 0) return index;
  if (data != nullptr && size > 0) {
    // Only `size` bytes are copied from data, into a block of at least that size.
    std::memcpy(MMLockHandle(db->table[index].data), data, size_t(size));
    MMUnlockHandle(db->table[index].data);
  }
  if (ErrorCode e = SDBFolderAddEntry(db, parent, -1, name, type, id, SDB_ITEM)) {
    SDBRemoveBlock(db, index);
    return e;
  }
  return index;
}

ErrorCode SDBCreateItemFromHandle(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name,
                                  MemHandle handle, int32_t size) {
  if (handle == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t real = MMGetHandleSize(handle);
  // A size below 0 or past the handle's end means the whole handle.
  if (size < 0 || size > real) size = real;
  // An empty block is made and the caller's handle is then swapped in; SDBSetBlockHandle disposes
  // the empty handle and the store owns the caller's from then on.
  const ErrorCode index = MakeBlock(db, type, id, parent, name, 0, SDB_ITEM);
  if (index < 0) return index;
  SDBSetBlockHandle(db, index, handle, size);
  if (ErrorCode e = SDBFolderAddEntry(db, parent, -1, name, type, id, SDB_ITEM)) {
    db->table[index].data = nullptr; // the caller keeps its handle
    SDBRemoveBlock(db, index);
    return e;
  }
  return index;
}

ErrorCode SDBFolderAddEntry(SDBDatabase *db, int32_t folder, int32_t position, const char *name, uint32_t type,
                            uint32_t id, uint16_t flags) {
  // -1 appends, and so does any position past the count.
  if (position < -1) return NV3_ERR_GEN_BAD_ARGUMENT;
  size_t length = 0;
  if (ErrorCode e = NameLength(name, &length)) return e;
  SDBBlock *b = At(db, folder);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (!IsFolder(*b)) return SDB_ERR_NOT_FOLDER;
  // The stored length counts the terminator: "abc" gives 4 and an entry of 10+4+0 = 14 bytes.
  const uint8_t nameLength = uint8_t(length + 1);
  const int32_t size = EntrySize(nameLength);
  uint8_t *p = Lock(b);
  // Entries move by the used size: one that does not fit the entries and
  // the block (data set by hand) is refused before anything moves.
  if (!FolderSound(p, b->size)) {
    Unlock(b);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const uint32_t used = Get32(p, kUsed);
  // Growth happens before any byte moves, and the cached pointer is read again because the data
  // may have moved.
  ErrorCode e = SDBGrowBlock(b, used, uint32_t(size), true);
  if (e != 0) {
    Unlock(b);
    return e;
  }
  p = b->pointer;
  const int32_t count = BIOGetLE16(p + kFolderCount);
  // The folder's count is 16-bit, so 65535 entries is the limit.
  if (count >= 0xFFFF) {
    Unlock(b);
    return NV3_ERR_GEN_TOO_LONG;
  }
  if (position == -1 || position > count) position = count;
  const int32_t at = EntryOffset(p, position);
  // Entries from `at` up to the used size move up by one entry's size to open the gap.
  std::memmove(p + at + size, p + at, used - uint32_t(at));
  // The caller's headed and pad bits are cleared, and the pad bit is set when the name length is
  // odd and a padding byte follows; only the low byte of the flags is stored.
  p[at] = uint8_t((flags & ~(SDB_HEADED | SDB_PAD)) | ((nameLength & 1) ? SDB_PAD : 0));
  p[at + 1] = nameLength;
  BIOPutLE32(p + at + 2, type);
  BIOPutLE32(p + at + 6, id);
  // Zeroing the name and pad bytes first leaves the terminator and the padding as zero once the
  // name is copied in.
  std::memset(p + at + 10, 0, size_t(size - 10));
  if (length > 0) std::memcpy(p + at + 10, name, length);
  BIOPutLE16(p + kFolderCount, uint16_t(count + 1));
  Put32(p, kUsed, used + uint32_t(size));
  Put32(p, kAllocated, b->size);
  Unlock(b);
  return 0;
}

// Returns the 1-based position of the first entry that matches, by name when one is given and
// otherwise by type and id; a miss returns bad argument, which SDBResolvePath turns into no field.
static ErrorCode FindEntry(SDBDatabase *db, int32_t folder, const char *name, uint32_t type, uint32_t id,
                           SDBFolderEntry *out) {
  Held held{db};
  if (ErrorCode e = HoldFolder(db, folder, &held)) return e;
  const int32_t count = BIOGetLE16(held.data + kFolderCount);
  int32_t at = SDB_FOLDER_BASE;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t *p = held.data + at;
    const bool hit = name != nullptr ? std::strcmp(reinterpret_cast<const char *>(p + 10), name) == 0
                                     : BIOGetLE32(p + 2) == type && BIOGetLE32(p + 6) == id;
    if (hit) {
      if (out != nullptr) CopyEntry(p, out);
      return i + 1;
    }
    at += EntrySize(p[1]);
  }
  return NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode SDBFolderFindByName(SDBDatabase *db, int32_t folder, const char *name, SDBFolderEntry *out) {
  if (name == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FindEntry(db, folder, name, 0, 0, out);
}

ErrorCode SDBFolderFindById(SDBDatabase *db, int32_t folder, uint32_t type, uint32_t id, SDBFolderEntry *out) {
  return FindEntry(db, folder, nullptr, type, id, out);
}

ErrorCode SDBFolderIterInit(SDBDatabase *db, SDBFolderIterator *iterator, int32_t folder, uint32_t options) {
  if (iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(iterator, 0, sizeof *iterator);
  Held held{db};
  if (ErrorCode e = HoldFolder(db, folder, &held)) return e;
  iterator->folder = folder;
  // Position 0 lies before the first entry; option bit 1 starts past the last entry, for a walk
  // with SDBFolderIterPrev; no lock outlives this call.
  iterator->position = (options & 1) ? BIOGetLE16(held.data + kFolderCount) + 1 : 0;
  return 0;
}

static ErrorCode StepFolder(SDBDatabase *db, SDBFolderIterator *iterator, int32_t step) {
  if (iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Held held{db};
  if (ErrorCode e = HoldFolder(db, iterator->folder, &held)) return e;
  const int32_t count = BIOGetLE16(held.data + kFolderCount);
  // Positions run from 0 to count+1: with a count of 3 and position 3, a next step gives 4 and
  // past end, and a previous step from 1 gives 0 and before start.
  const int32_t next = iterator->position + step;
  if (next > count) {
    iterator->position = count + 1;
    return NV3_ERR_GEN_PAST_END;
  }
  if (next < 1) {
    iterator->position = 0;
    return NV3_ERR_GEN_BEFORE_START;
  }
  iterator->position = next;
  // The entry is copied out so it stays valid after the unlock; because the folder is reread on
  // each step, an insertion between steps shifts what a position names.
  CopyEntry(held.data + EntryOffset(held.data, next - 1), &iterator->entry);
  return 0;
}

ErrorCode SDBFolderIterNext(SDBDatabase *db, SDBFolderIterator *iterator) { return StepFolder(db, iterator, 1); }
ErrorCode SDBFolderIterPrev(SDBDatabase *db, SDBFolderIterator *iterator) { return StepFolder(db, iterator, -1); }
// Steps hold no lock, so there is nothing to release.
ErrorCode SDBFolderIterEnd(SDBDatabase *, SDBFolderIterator *) { return 0; }

ErrorCode SDBResolvePath(SDBDatabase *db, const char *path, SDBPathRecord *out) {
  // Only absolute paths are taken; the walk starts at slot 0, the root folder.
  if (!Valid(db) || path == nullptr || path[0] != '/') return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t folder = 0;
  const char *at = path + 1;
  for (;;) {
    const char *end = std::strchr(at, '/');
    const size_t length = end == nullptr ? std::strlen(at) : size_t(end - at);
    // An empty component, as in "//a", or one longer than a name can be is refused.
    if (length == 0 || length > size_t(SDB_NAME_MAX)) return NV3_ERR_GEN_BAD_ARGUMENT;
    char name[SDB_NAME_MAX + 1];
    std::memcpy(name, at, length);
    name[length] = 0;
    SDBFolderEntry entry;
    const ErrorCode found = SDBFolderFindByName(db, folder, name, &entry);
    // A missing name reports no field; other errors, such as a slot that is not a folder, pass
    // through.
    if (found < 0) return found == NV3_ERR_GEN_BAD_ARGUMENT ? ErrorCode(NV3_ERR_GEN_NO_FIELD) : found;
    const bool isFolder = (entry.flags & SDB_FOLDER) || entry.type == SDB_TYPE_FOLDER;
    at += length;
    bool last = *at == 0;
    // A slash after a folder is consumed, so "/a/" resolves to a just as "/a" does.
    if (!last && isFolder) {
      ++at; // the '/'
      last = *at == 0;
    }
    if (last || !isFolder) {
      // A non-folder followed by more path, as in "/item/x", reports that the path does not go
      // through folders.
      if (*at != 0) return SDB_ERR_NOT_A_FOLDER_PATH;
      if (out != nullptr) *out = {entry.flags, entry.type, entry.id, folder};
      // The return value is the index of the folder holding the entry, and the record carries the
      // entry's own flags, type and id.
      return folder;
    }
    // Going down needs the folder's block, found by type folder and the entry's id.
    const ErrorCode next = SDBFindBlock(db, SDB_TYPE_FOLDER, entry.id);
    if (next < 0) return next;
    folder = next;
  }
}

// --- Lists ---

ErrorCode SDBListAdd(SDBDatabase *db, int32_t list, const void *key, int32_t keyLength, const void *value,
                     int32_t valueLength) {
  SDBBlock *b = At(db, list);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (!IsList(*b)) return SDB_ERR_NOT_LIST;
  uint8_t *p = Lock(b);
  // Items go by the used size and the item area: a list whose words do not
  // fit its block (data set by hand) is refused before anything moves.
  if (!ListFits(p, b->size)) {
    Unlock(b);
    return NV3_ERR_GEN_BAD_ARGUMENT;
  }
  std::vector<uint8_t> k, v;
  // Keys and values are encoded with the list's own codes, so a caller's length counts only for
  // the prefixed codes.
  ErrorCode e = Encode(p[kKeyCode], key, keyLength, &k);
  if (e == 0) e = Encode(p[kValueCode], value, valueLength, &v);
  // An item needs its two encoded fields plus 4 bytes for its new offset word.
  const uint64_t need64 = uint64_t(k.size()) + v.size() + 4;
  if (e == 0 && need64 > uint64_t(INT32_MAX)) e = NV3_ERR_GEN_TOO_LONG;
  const uint32_t used = Get32(p, kUsed);
  const uint32_t area = Get32(p, kItemArea);
  const uint32_t oldSize = b->size;
  if (e == 0) e = SDBGrowBlock(b, used, uint32_t(need64), true);
  if (e != 0) {
    Unlock(b);
    return e;
  }
  p = b->pointer;
  // Items live at the block's end, so after growth the area moves to the new end: with an old size
  // of 1024, a new size of 2048 and an area of 100, bytes 924 to 1024 move to 1948 to 2048, and
  // the 100 bytes at 924 are zeroed.
  if (b->size != oldSize) { // the item area goes to the new end
    std::memmove(p + b->size - area, p + oldSize - area, area);
    std::memset(p + oldSize - area, 0, b->size - oldSize < area ? b->size - oldSize : area);
  }
  // The new item goes just below the existing area, its value nearest the old items and its key
  // below that, so ItemAt finds the key at size minus newArea.
  const uint32_t newArea = area + uint32_t(k.size() + v.size());
  std::memcpy(p + b->size - area - v.size(), v.data(), v.size());
  std::memcpy(p + b->size - newArea, k.data(), k.size());
  const uint32_t count = Get32(p, kListCount);
  // The offset word is appended after the existing ones, in the gap between head and area; items
  // keep their insertion numbers, while the newest item lies lowest in memory.
  Put32(p, SDB_LIST_BASE + int32_t(count) * 4, newArea);
  Put32(p, kListCount, count + 1);
  Put32(p, kItemArea, newArea);
  // The used size grows by exactly the need, which keeps used equal to head plus area as ListFits
  // requires.
  Put32(p, kUsed, used + uint32_t(need64));
  Put32(p, kAllocated, b->size);
  Unlock(b);
  return 0;
}

ErrorCode SDBListFind(SDBDatabase *db, int32_t list, const void *key, int32_t keyLength, int32_t *valueLength) {
  Held held{db};
  if (ErrorCode e = HoldList(db, list, &held)) return e;
  uint8_t *p = held.data;
  std::vector<uint8_t> k;
  // The search key is encoded the same way, so matching compares the stored forms, prefix or
  // terminator included.
  if (ErrorCode e = Encode(p[kKeyCode], key, keyLength, &k)) return e;
  const uint32_t count = Get32(p, kListCount);
  for (uint32_t n = 1; n <= count; ++n) {
    Field kf, vf;
    uint32_t keyAt = 0;
    if (!ItemAt(p, held.block->size, n, &kf, &vf, &keyAt)) return NV3_ERR_GEN_BAD_ARGUMENT;
    // The first item added with an equal key wins; a later duplicate is never found.
    if (kf.stored == k.size() && std::memcmp(p + keyAt, k.data(), k.size()) == 0) {
      Put32(p, kCurrent, n);
      if (valueLength != nullptr) *valueLength = int32_t(vf.length);
      return int32_t(n);
    }
  }
  // A miss clears the current item, so SDBListGetCurrent then reports no field.
  Put32(p, kCurrent, 0);
  return NV3_ERR_GEN_NO_FIELD;
}

static void CopyOut(const uint8_t *from, uint32_t length, int32_t *room, void *to) {
  if (to != nullptr) {
    // Copies the smaller of room and length, and a negative room counts as unlimited; room then
    // receives the full length, so room 4 and length 10 copy 4 bytes and set room to 10.
    const uint32_t n = *room < 0 || uint32_t(*room) > length ? length : uint32_t(*room);
    std::memcpy(to, from, n);
  }
  *room = int32_t(length);
}

ErrorCode SDBListGetCurrent(SDBDatabase *db, int32_t list, SDBListItem *item) {
  if (item == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Held held{db};
  if (ErrorCode e = HoldList(db, list, &held)) return e;
  const uint32_t n = Get32(held.data, kCurrent);
  if (n == 0 || n > Get32(held.data, kListCount)) return NV3_ERR_GEN_NO_FIELD;
  Field kf, vf;
  uint32_t keyAt = 0;
  if (!ItemAt(held.data, held.block->size, n, &kf, &vf, &keyAt)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // keySize and valueSize are both in and out: the buffer sizes going in, the full lengths coming
  // out.
  CopyOut(held.data + keyAt + kf.offset, kf.length, &item->keySize, item->key);
  CopyOut(held.data + keyAt + kf.stored + vf.offset, vf.length, &item->valueSize, item->value);
  return int32_t(n);
}

ErrorCode SDBListGet(SDBDatabase *db, int32_t list, int32_t n, int32_t which, void *buffer, int32_t size) {
  Held held{db};
  if (ErrorCode e = HoldList(db, list, &held)) return e;
  if (n < 1 || uint32_t(n) > Get32(held.data, kListCount)) return NV3_ERR_GEN_BAD_INDEX;
  Field kf, vf;
  uint32_t keyAt = 0;
  if (!ItemAt(held.data, held.block->size, uint32_t(n), &kf, &vf, &keyAt)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // `which` 1 means the value and any other value means the key; the return is the full length
  // even when the copy was cut short.
  const uint8_t *from = which == 1 ? held.data + keyAt + kf.stored + vf.offset : held.data + keyAt + kf.offset;
  const uint32_t length = which == 1 ? vf.length : kf.length;
  int32_t room = size;
  CopyOut(from, length, &room, buffer);
  return int32_t(length);
}

ErrorCode SDBListIterInit(SDBDatabase *db, SDBListIterator *iterator, int32_t list, uint32_t options) {
  if (iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(iterator, 0, sizeof *iterator);
  SDBBlock *b = At(db, list);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (!IsList(*b)) return SDB_ERR_NOT_LIST;
  // Unlike the folder iterator, this one leaves the list locked until SDBListIterEnd, so the key
  // and value pointers it hands out stay valid; an error before this line leaves nothing locked.
  const uint8_t *p = Lock(b);
  iterator->list = list;
  iterator->position = (options & 1) ? int32_t(Get32(p, kListCount)) + 1 : 0;
  return 0;
}

static ErrorCode StepList(SDBDatabase *db, SDBListIterator *iterator, int32_t step) {
  if (iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  SDBBlock *b = At(db, iterator->list);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  if (!IsList(*b)) return SDB_ERR_NOT_LIST;
  // The step relies on the lock taken by SDBListIterInit; while it is held, SDBListAdd cannot grow
  // the block and move the items.
  if (b->lockCount == 0) return SDB_ERR_NOT_LOCKED;
  const int32_t count = int32_t(Get32(b->pointer, kListCount));
  const int32_t next = iterator->position + step;
  // Running off either end reports past end, and the position is parked at 0 or count+1.
  if (next > count || next < 1) {
    iterator->position = next > count ? count + 1 : 0;
    return NV3_ERR_GEN_PAST_END;
  }
  Field kf, vf;
  uint32_t keyAt = 0;
  if (!ItemAt(b->pointer, b->size, uint32_t(next), &kf, &vf, &keyAt)) return NV3_ERR_GEN_BAD_ARGUMENT;
  iterator->position = next;
  // The key and value pointers point into the block's own data, not into copies.
  iterator->key = b->pointer + keyAt + kf.offset;
  iterator->keyLength = int32_t(kf.length);
  iterator->value = b->pointer + keyAt + kf.stored + vf.offset;
  iterator->valueLength = int32_t(vf.length);
  return 0;
}

ErrorCode SDBListIterNext(SDBDatabase *db, SDBListIterator *iterator) { return StepList(db, iterator, 1); }
ErrorCode SDBListIterPrev(SDBDatabase *db, SDBListIterator *iterator) { return StepList(db, iterator, -1); }

ErrorCode SDBListIterEnd(SDBDatabase *db, SDBListIterator *iterator) {
  if (iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  SDBBlock *b = At(db, iterator->list);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  // Releases the one lock SDBListIterInit took.
  Unlock(b);
  return 0;
}

// --- Saving ---

namespace {

// These turn a word in place between our little-endian order and the file's big-endian order.
void Reverse32(uint8_t *p) { BIOPutBE32(p, BIOGetLE32(p)); }
void Reverse16(uint8_t *p) { BIOPutBE16(p, BIOGetLE16(p)); }
// From the file's reversed order back to ours.
void Unreverse32(uint8_t *p) { BIOPutLE32(p, BIOGetBE32(p)); }
void Unreverse16(uint8_t *p) { BIOPutLE16(p, BIOGetBE16(p)); }

// The header words turned on a swapped save or load; the word at 56 is turned with them.
constexpr int32_t kHeaderWords[] = {kFlags, kType, kId, kParent, kAllocated, kUsed, 56};

// Reverses the header and structure words of a copy in our order; counts are
// read before they are turned.
void ReverseForFile(uint8_t *p, uint32_t size, bool folder, bool list) {
  if (folder && size >= uint32_t(SDB_FOLDER_BASE)) {
    const int32_t count = BIOGetLE16(p + kFolderCount);
    int32_t at = SDB_FOLDER_BASE;
    for (int32_t i = 0; i < count; ++i) {
      // Only the type and id words of an entry are turned; the flags and name-length bytes need no
      // turning, and the length is read to step on.
      Reverse32(p + at + 2);
      Reverse32(p + at + 6);
      at += EntrySize(p[at + 1]);
    }
    Reverse16(p + kFolderCount);
  }
  if (list && size >= uint32_t(SDB_LIST_BASE)) {
    const uint32_t count = Get32(p, kListCount);
    for (uint32_t i = 0; i < count; ++i)
      Reverse32(p + SDB_LIST_BASE + i * 4);
    for (int32_t at : {kListCount, kList70, kItemArea, kCurrent})
      Reverse32(p + at);
  }
  // The header goes last, after the structure walks have used its words in our order.
  for (int32_t at : kHeaderWords)
    Reverse32(p + at);
}

// The same the other way, on a loaded chunk whose sizes are not yet checked:
// only what lies inside the chunk is turned.
void ReverseFromFile(uint8_t *p, uint32_t size, bool folder, bool list) {
  if (folder && size >= uint32_t(SDB_FOLDER_BASE)) {
    // Here the count is turned first, so it can be read for the walk; LoadBlock has already turned
    // the header words.
    Unreverse16(p + kFolderCount);
    const int32_t count = BIOGetLE16(p + kFolderCount);
    uint32_t at = SDB_FOLDER_BASE;
    // Every step is bounded by the chunk's size, because FolderSound has not yet checked the
    // count.
    for (int32_t i = 0; i < count && at + 10 <= size; ++i) {
      Unreverse32(p + at + 2);
      Unreverse32(p + at + 6);
      at += uint32_t(EntrySize(p[at + 1]));
    }
  }
  if (list && size >= uint32_t(SDB_LIST_BASE)) {
    for (int32_t at : {kListCount, kList70, kItemArea, kCurrent})
      Unreverse32(p + at);
    const uint64_t count = Get32(p, kListCount);
    for (uint64_t i = 0; i < count && SDB_LIST_BASE + i * 4 + 4 <= size; ++i)
      Unreverse32(p + SDB_LIST_BASE + i * 4);
  }
}

// A removed block leaves its entry in its folder, and a load stops at an
// entry whose chunk the file lacks: the saved copy of a folder leaves out
// every entry that names a chunk and no block of the store, so that a store
// saved with success loads again. The store itself keeps such entries. A
// folder whose entries do not fit it is written as it is (a load refuses
// it).
void DropEntriesOfRemovedBlocks(SDBDatabase *db, std::vector<uint8_t> *copy, bool usedOnly) {
  uint8_t *p = copy->data();
  // The copy is checked as a whole first; when its entries do not fit, it is left as it is.
  if (!FolderSound(p, uint32_t(copy->size()))) return;
  const int32_t count = BIOGetLE16(p + kFolderCount);
  uint32_t used = Get32(p, kUsed);
  int32_t kept = 0;
  uint32_t at = SDB_FOLDER_BASE;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t size = uint32_t(EntrySize(p[at + 1]));
    const uint32_t type = BIOGetLE32(p + at + 2), id = BIOGetLE32(p + at + 6);
    // An entry goes when it names a chunk but no block has its type and id; the following entries
    // move down and the freed tail is zeroed, so with used 120 and a 16-byte entry at 78 the move
    // covers 26 bytes and used becomes 104.
    if (NamesChunk(p[at], type, id) && SDBFindBlock(db, type, id) < 0) {
      std::memmove(p + at, p + at + size, used - at - size);
      used -= size;
      std::memset(p + used, 0, size);
    } else {
      at += size;
      ++kept;
    }
  }
  if (kept == count) return;
  BIOPutLE16(p + kFolderCount, uint16_t(kept));
  Put32(p, kUsed, used);
  if (usedOnly) {
    // A used-only copy is cut to its new used size, and its allocated word is set to match.
    copy->resize(used);
    Put32(copy->data(), kAllocated, used);
  }
}

ErrorCode WriteBlockAs(SDBDatabase *db, int32_t index, CFChunkFile *file, uint32_t options, uint32_t type,
                       uint32_t id) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  // A block smaller than a header is written as raw bytes even when it has a header flag.
  const bool headed = (b->flags & (SDB_HEADED | SDB_FOLDER | SDB_LIST)) && b->size >= uint32_t(SDB_HEADER_SIZE);
  const bool folder = headed && IsFolder(*b);
  const bool list = headed && IsList(*b);
  const uint8_t *p = Lock(b);
  std::vector<uint8_t> copy;
  if ((folder || list) && (options & SDB_SAVE_USED_ONLY)) {
    if (folder) {
      const uint32_t used = Get32(p, kUsed);
      copy.assign(p, p + (used < b->size ? used : b->size));
    } else {
      // A used-only list copy keeps the head and the item area and drops the gap between them:
      // with a count of 2 and an area of 60 it is SDB_LIST_BASE+8+60 bytes, and the offsets stay
      // valid because they count from the end.
      const uint64_t head = SDB_LIST_BASE + uint64_t(Get32(p, kListCount)) * 4;
      const uint32_t area = Get32(p, kItemArea);
      if (head + area > b->size) {
        Unlock(b);
        return NV3_ERR_GEN_BAD_SIZE;
      }
      copy.assign(p, p + head); // the items move down behind the offsets
      copy.insert(copy.end(), p + b->size - area, p + b->size);
    }
    Put32(copy.data(), kAllocated, uint32_t(copy.size()));
  } else {
    copy.assign(p, p + b->size);
  }
  Unlock(b);
  // Dropping entries comes before the byte turn, since it reads the words in our order.
  if (folder) DropEntriesOfRemovedBlocks(db, &copy, (options & SDB_SAVE_USED_ONLY) != 0);
  // Only headed blocks are turned; item bytes go to the file exactly as stored.
  if (headed && (file->mode & CF_MODE_SWAP)) ReverseForFile(copy.data(), uint32_t(copy.size()), folder, list);
  return CFWriteChunk(file, type, id, 0, copy.data(), uint32_t(copy.size()));
}

} // namespace

ErrorCode SDBWriteBlockChunk(SDBDatabase *db, int32_t index, CFChunkFile *file, uint32_t options) {
  SDBBlock *b = At(db, index);
  if (b == nullptr) return SDB_ERR_NO_BLOCK;
  return WriteBlockAs(db, index, file, options, b->type, b->id);
}

ErrorCode SDBWriteToChunkFile(SDBDatabase *db, CFChunkFile *file, uint32_t options) {
  // Slot 0 must hold the root; it goes first, then every live block in slot order, and the first
  // failure stops the write with the chunks written so far left in the file.
  if (!Valid(db) || At(db, 0) == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = WriteBlockAs(db, 0, file, options, SDB_TYPE_ROOT, 0)) return e;
  for (int32_t i = 1; i < db->count; ++i)
    if (db->table[i].type != 0)
      if (ErrorCode e = SDBWriteBlockChunk(db, i, file, options)) return e;
  return 0;
}

namespace {

// SDBWriteSubtree at `depth` folders below where it started. A folder entry
// may name its own folder or one above it: past the depth a load follows,
// the write is refused, as the load would refuse it.
ErrorCode WriteTree(SDBDatabase *db, CFChunkFile *file, int32_t folder, int32_t recurse, uint32_t options, int depth) {
  if (depth > kMaxDepth) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The entries are gathered first, so no lock is held while chunks are written.
  std::vector<SDBFolderEntry> entries;
  {
    SDBFolderIterator it;
    if (ErrorCode e = SDBFolderIterInit(db, &it, folder, 0)) return e;
    while (SDBFolderIterNext(db, &it) == 0)
      entries.push_back(it.entry);
  }
  if (recurse)
    for (const SDBFolderEntry &entry : entries) {
      const ErrorCode index = SDBFindBlock(db, entry.type, entry.id);
      // Entries with no block, or naming slot 0, are skipped.
      if (index < 1) continue;
      const bool sub = (db->table[index].flags & SDB_FOLDER) != 0;
      const ErrorCode e =
          sub ? WriteTree(db, file, index, 1, options, depth + 1) : SDBWriteBlockChunk(db, index, file, options);
      if (e != 0) return e;
    }
  // Children are written before their folder, and slot 0 is written as the root chunk.
  return folder == 0 ? WriteBlockAs(db, 0, file, options, SDB_TYPE_ROOT, 0)
                     : SDBWriteBlockChunk(db, folder, file, options);
}

} // namespace

ErrorCode SDBWriteSubtree(SDBDatabase *db, CFChunkFile *file, int32_t folder, int32_t recurse, uint32_t options) {
  return WriteTree(db, file, folder, recurse, options, 0);
}

namespace {

// The file a save of the store at `spec` writes before it takes the store's
// place: the store's name behind "~$", in the same folder. Each store has
// its own, so that what a crashed save left is found again. False when that
// name would not fit.
bool SaveSpec(const FAFileSpec *spec, FAFileSpec *temp) {
  *temp = *spec;
  // A negative result means the decorated name does not fit.
  return FADecorateName(temp, "~$", nullptr) >= 0;
}

// Removes the file a crashed save of the store left beside it. A file that
// another open holds (a save going on elsewhere) stays.
void RemoveLeftSave(const FAFileSpec *spec) {
  FAFileSpec temp;
  // Only a file reported as existing, with a result of exactly 1, is deleted.
  if (SaveSpec(spec, &temp) && FAExists(&temp) == 1) FADeleteFile(&temp);
}

} // namespace

ErrorCode SDBSaveToChunkFile(SDBDatabase *db, const FAFileSpec *spec, uint32_t creator, uint32_t fileType,
                             uint32_t options) {
  if (!Valid(db) || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Invariant 3: the new store goes into a file of its own beside the old;
  // whatever a crashed save left there is replaced. A name too long for the
  // prefix takes a free numbered name instead.
  FAFileSpec temp;
  if (!SaveSpec(spec, &temp)) {
    temp = *spec;
    if (ErrorCode e = FAMakeTempName(&temp, "sdb", ".tmp", 16)) return e;
  }
  // The chunk file is made and filled under the temporary name; the store's existing file is
  // untouched until the replace below.
  ErrorCode e = CFCreate(&temp, creator, fileType, CF_CREATE_REPLACE);
  CFChunkFile file;
  if (e == 0) e = CFOpen(&file, &temp, 0);
  if (e == 0) {
    e = SDBWriteToChunkFile(db, &file, options);
    const ErrorCode closed = CFClose(&file); // writes the map and flushes
    // An error from the close counts only when the write itself succeeded.
    if (e == 0) e = closed;
  }
  if (e == 0) {
    const FARenameBlock move{temp, *spec};
    e = FAReplaceFile(&move); // replaces in one step, then flushes the folder
  }
  // Any failure deletes the temporary file and leaves the old file in place.
  if (e != 0) FADeleteFile(&temp);
  return e;
}

// --- Loading ---

namespace {

// Reads one chunk as a block under parent: its index. General 1 when the
// chunk is not there; the chunk file's error when it cannot be read.
ErrorCode LoadBlock(SDBDatabase *db, CFChunkFile *file, uint32_t chunkType, uint32_t chunkId,
                    const SDBFolderEntry *entry, int32_t parent, bool swap) {
  MemHandle h = nullptr;
  int32_t size = 0;
  // From here on, the chunk's handle is either given to a block or disposed.
  if (ErrorCode e = CFGetChunk(file, chunkType, chunkId, &h, &size)) return e;
  uint8_t *p = static_cast<uint8_t *>(MMLockHandle(h));
  const bool root = chunkType == SDB_TYPE_ROOT;
  const bool byType = entry != nullptr && (entry->type == SDB_TYPE_FOLDER || entry->type == SDB_TYPE_LIST);
  // An entry is missing only for the root chunk: SDBReadBlockChunk refuses a null entry, and the
  // other callers pass one.
  const bool headed = root || (entry->flags & (SDB_HEADED | SDB_FOLDER | SDB_LIST)) || byType;
  ErrorCode e = 0;
  // The root becomes folder id 1 with the headed and folder bits; any other block takes its type
  // and id from its entry, and its flags without the pad bit.
  uint32_t type = root ? SDB_TYPE_FOLDER : entry->type;
  uint32_t id = root ? 1 : entry->id;
  uint16_t flags = root ? uint16_t(SDB_HEADED | SDB_FOLDER) : uint16_t(entry->flags & ~SDB_PAD);
  if (headed) {
    if (size < SDB_HEADER_SIZE) e = NV3_ERR_GEN_BAD_ARGUMENT;
    if (e == 0 && swap)
      for (int32_t at : kHeaderWords)
        Unreverse32(p + at);
    if (e == 0) {
      // Headed chunks take their flags from their own header, with the folder or list bit forced
      // by type for files written without the bits; the headed bit is always set.
      flags = uint16_t(Get32(p, kFlags));
      if (root || byType) flags |= root || entry->type == SDB_TYPE_FOLDER ? SDB_FOLDER : SDB_LIST;
      flags = uint16_t(flags | SDB_HEADED);
      // A chunk claiming both kinds is refused.
      if ((flags & SDB_FOLDER) && (flags & SDB_LIST)) e = NV3_ERR_GEN_BAD_ARGUMENT;
      // The header must name the same type and id as its entry: for the root, folder and id 1.
      if (Get32(p, kType) != type || Get32(p, kId) != id) e = NV3_ERR_GEN_BAD_ARGUMENT;
      // The header name is cut at its last byte, so it always ends inside the header.
      p[kName + SDB_NAME_MAX] = 0;
    }
    // Structure words are turned only after the header has passed its checks.
    if (e == 0 && swap) ReverseFromFile(p, uint32_t(size), flags & SDB_FOLDER, flags & SDB_LIST);
    if (e == 0) {
      // The allocated word is set to the chunk's real size, and the flags are stored as settled
      // above.
      Put32(p, kAllocated, uint32_t(size));
      Put32(p, kFlags, flags);
      if ((flags & SDB_FOLDER) && (size < SDB_FOLDER_BASE || !FolderSound(p, uint32_t(size))))
        e = NV3_ERR_GEN_BAD_ARGUMENT;
      if ((flags & SDB_LIST) && (size < SDB_LIST_BASE || !ListSound(p, uint32_t(size)))) e = NV3_ERR_GEN_BAD_ARGUMENT;
      // A plain headed block only needs its used size within the chunk.
      if (!(flags & (SDB_FOLDER | SDB_LIST)) && Get32(p, kUsed) > uint32_t(size)) e = NV3_ERR_GEN_BAD_ARGUMENT;
    }
  } else {
    // A chunk without a header becomes an item, its kind bits cleared.
    flags = uint16_t((flags & ~(SDB_HEADED | SDB_FOLDER | SDB_LIST)) | SDB_ITEM);
  }
  ErrorCode index = e;
  // MakeBlock sizes a new block to the chunk, and its handle is then swapped for the chunk's,
  // which is disposed with it; a type and id already in the store fail here with already made.
  if (e == 0) index = MakeBlock(db, type, id, parent, nullptr, size, flags);
  MMUnlockHandle(h);
  if (index >= 0) {
    SDBSetBlockHandle(db, index, h, size);
    return index;
  }
  // On any error the chunk's handle is disposed, and the error returned.
  MMDisposeHandle(h);
  return index;
}

// What one load has read: the type and id of every block, and of the
// folders being read, from where the load started down.
struct Loaded {
  // Every type and id this load has read, so a second entry naming the same block is skipped.
  std::set<std::pair<uint32_t, uint32_t>> blocks;
  // The stack of folders from the starting folder down to the one being read.
  std::vector<std::pair<uint32_t, uint32_t>> folders;
};

ErrorCode ReadTree(SDBDatabase *db, CFChunkFile *file, int32_t folder, bool swap, Loaded *loaded) {
  // The depth bound is tied to kMaxDepth, matching WriteTree's bound.
  if (loaded->folders.size() > size_t(kMaxDepth)) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::vector<SDBFolderEntry> entries;
  {
    SDBFolderIterator it;
    if (ErrorCode e = SDBFolderIterInit(db, &it, folder, 0)) return e;
    ErrorCode e;
    while ((e = SDBFolderIterNext(db, &it)) == 0)
      entries.push_back(it.entry);
    // Only past end ends the walk normally; any other error stops the load.
    if (e != NV3_ERR_GEN_PAST_END) return e;
  }
  const uint32_t parentId = db->table[folder].id;
  // Pushed before the entries are read, so an entry naming this folder or one above it is caught.
  loaded->folders.push_back({db->table[folder].type, parentId});
  for (const SDBFolderEntry &entry : entries) {
    if (!NamesChunk(entry.flags, entry.type, entry.id)) continue;
    const std::pair<uint32_t, uint32_t> key = {entry.type, entry.id};
    // An entry naming the folder being read or one above it would read its
    // own chunk again without end.
    for (const auto &above : loaded->folders)
      if (above == key) return NV3_ERR_GEN_ALREADY_MADE;
    // A second entry naming a block this load has read (a block removed and
    // made again leaves both entries) names that same block: it is not read
    // twice.
    if (loaded->blocks.count(key) != 0) continue;
    // The parent index is looked up again by the folder's id for each entry.
    const int32_t parent = SDBFindBlock(db, SDB_TYPE_FOLDER, parentId);
    const ErrorCode index = LoadBlock(db, file, entry.type, entry.id, &entry, parent, swap);
    if (index < 0) return index; // a chunk missing or unreadable stops the load
    loaded->blocks.insert(key);
    // A subfolder is read depth-first, straight after its own chunk.
    if (db->table[index].flags & SDB_FOLDER)
      if (ErrorCode e = ReadTree(db, file, index, swap, loaded)) return e;
  }
  // Popped once this folder is done, so its siblings are checked only against their own ancestors.
  loaded->folders.pop_back();
  return 0;
}

} // namespace

ErrorCode SDBReadBlockChunk(SDBDatabase *db, CFChunkFile *file, int32_t parent, const SDBFolderEntry *entry,
                            int32_t swap) {
  if (entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Reads a single chunk; a folder's entries are not followed.
  return LoadBlock(db, file, entry->type, entry->id, entry, parent, swap != 0);
}

ErrorCode SDBReadSubtree(SDBDatabase *db, CFChunkFile *file, int32_t folder, int32_t swap) {
  Loaded loaded;
  // Blocks already in the store with the same type and id make MakeBlock fail with already made,
  // which stops the read.
  return ReadTree(db, file, folder, swap != 0, &loaded);
}

ErrorCode SDBReadFromChunkFile(SDBDatabase *db, CFChunkFile *file, uint32_t, int32_t swap) {
  if (!Valid(db)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The old root is removed first, so the loaded root can take slot 0; any other blocks stay, and
  // a chunk matching one of them stops the load.
  if (At(db, 0) != nullptr) SDBRemoveBlock(db, 0);
  const ErrorCode root = LoadBlock(db, file, SDB_TYPE_ROOT, 0, nullptr, 0, swap != 0);
  if (root < 0) return root;
  // The root must sit in slot 0, where writing and path lookup start.
  if (root != 0) return NV3_ERR_GEN_BAD_ARGUMENT; // slot 0 was taken by another block
  Loaded loaded;
  return ReadTree(db, file, 0, swap != 0, &loaded);
}

ErrorCode SDBRead(SDBDatabase *db, CFChunkFile *file, uint32_t reserved) {
  return SDBReadFromChunkFile(db, file, reserved, 0);
}

ErrorCode SDBLoadFromChunkFile(SDBDatabase *db, const FAFileSpec *spec, uint32_t reserved, uint32_t mode,
                               int32_t swap) {
  if (spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // What a crashed save left is removed before the file is opened.
  RemoveLeftSave(spec);
  CFChunkFile file;
  ErrorCode e = CFOpen(&file, spec, mode);
  if (e != 0) return e;
  e = SDBReadFromChunkFile(db, &file, reserved, swap);
  const ErrorCode closed = CFClose(&file);
  // A read error takes precedence over an error from the close.
  return e != 0 ? e : closed;
}

ErrorCode SDBLoad(SDBDatabase *db, const FAFileSpec *spec, uint32_t reserved) {
  return SDBLoadFromChunkFile(db, spec, reserved, 0, 0);
}

ErrorCode SDBHasRootChunk(CFChunkFile *file) {
  CFChunkHeader header = {SDB_TYPE_ROOT, 0, 0, 0};
  // Looks the root chunk up through the file's map and returns the lookup's own result.
  return CFFindChunk(file, &header, CF_FIND_MAP);
}

ErrorCode SDBTestChunkFile(const FAFileSpec *spec, uint32_t mode) {
  CFChunkFile file;
  if (ErrorCode e = CFOpen(&file, spec, mode)) return e;
  const ErrorCode e = SDBHasRootChunk(&file);
  // The close's result is ignored; only the root lookup is reported.
  CFClose(&file);
  return e;
}
