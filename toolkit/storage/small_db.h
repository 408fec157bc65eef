// The Small DB: a small hierarchical store in memory, saved into a chunk
// file as one chunk per block and loaded back.
//
// A store is a table of blocks, each a movable memory block named by a
// FourCC type and a u32 id. Folders (flags 6) hold ordered named entries
// that point at other blocks, lists (flags 10) hold key/value items, data
// items (flags 16) hold raw bytes. Folders and lists begin with a 60-byte
// standard header in native order:
//   0 flags, 4 name (32 bytes, NUL-terminated), 36 type, 40 id,
//   44 parent id, 48 allocated size, 52 used size, 56 reserved
// Folder: u16 entry count at 60, entries from 62: u8 flags, u8 name length
// (with its NUL), u32 type, u32 id (unaligned), the name and its NUL, a pad
// byte when the name length is odd (flag 1). List: u32 count at 60, u8 at
// 64 and 68 kept for the caller, key and value length codes at 65 and 66,
// u32 at 70 (0), the item area's length at 74, the current item at 78, then
// one u32 per item from 82: the distance from the end of the block back to
// the item's key. Items fill the block from its end downwards.
// Chunk form: block 0 (the root) is chunk 'sdrt' id 0, every other block a
// chunk of its own type and id.
//
// Design note.
// Invariants:
//  1. A folder entry keeps its kind bits (4 folder, 8 list, 16 item); only
//     the header bit 2 is dropped. A loader also takes entries of type 'sddr'
//     and 'sdql' as folders and lists, so files written without the kind
//     bits load whole.
//  2. The standard header is written only into blocks that have one (flags
//     2, 4 or 8); an item's bytes are never overwritten by it.
//  3. A save writes a new file beside the old one in the same folder (the
//     store's name behind "~$"), flushes it and renames it over the old one:
//     an error or a crash at any point leaves either the old file whole or
//     the new one complete. What a crash leaves of the new file is removed
//     by the next save or load of the store; it is never read.
//  4. Every size, count and offset a loaded chunk carries is checked against
//     the chunk before the block joins the store. A load stops at the first
//     chunk that is missing or cannot be read, with its error; the blocks
//     read before it stay. An entry naming a block the same load has read
//     already is passed over; one naming the folder being read or a folder
//     above it is General 10. Names are 31 characters at most; longer ones
//     are refused, never cut.
//  5. The saved copy of a folder leaves out the entries of removed blocks
//     (removal keeps them in the store), so that every store saved with
//     success loads again.
//  6. A folder's or list's used size is checked against its base, its
//     entries or items and its block before an insertion moves anything; a
//     folder or list made by SDBNewBlock starts with its used size at its
//     base.
// A store is invalid before SDBInit and after SDBDispose; a block's data
// pointer is valid only while its lock count is above 0.
//
// Results: 0 or an index/count for success, negative errors (Small DB
// codes below, General codes of errors.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/chunk_file.h"

enum : ErrorCode {
  SDB_ERR_NOT_FOLDER = ERRMakeCode(ERR_PKG_SMALL_DB, 1),
  SDB_ERR_NO_BLOCK = ERRMakeCode(ERR_PKG_SMALL_DB, 2),
  SDB_ERR_NOT_LOCKED = ERRMakeCode(ERR_PKG_SMALL_DB, 3),
  SDB_ERR_LOCKED = ERRMakeCode(ERR_PKG_SMALL_DB, 4),
  SDB_ERR_NOT_LIST = ERRMakeCode(ERR_PKG_SMALL_DB, 5),
  SDB_ERR_NOT_A_FOLDER_PATH = ERRMakeCode(ERR_PKG_SMALL_DB, 6),
};

constexpr uint32_t SDB_MAGIC = 0x7364625F;       // 'sdb_'
constexpr uint32_t SDB_TYPE_FOLDER = 0x73646472; // 'sddr'
constexpr uint32_t SDB_TYPE_LIST = 0x7364716C;   // 'sdql'
constexpr uint32_t SDB_TYPE_ROOT = 0x73647274;   // 'sdrt', the root's chunk
constexpr int32_t SDB_HEADER_SIZE = 60;
constexpr int32_t SDB_FOLDER_BASE = 62;
constexpr int32_t SDB_LIST_BASE = 82;
constexpr int32_t SDB_DEFAULT_SIZE = 1084;
constexpr int32_t SDB_NAME_MAX = 31;

// Block flags.
enum : uint16_t {
  SDB_PAD = 1,
  SDB_HEADED = 2,
  SDB_FOLDER = 4,
  SDB_LIST = 8,
  SDB_ITEM = 16,
};

// The standard header at the start of the data of a block with flag 2
// (folders and lists), in native order in memory and in a chunk file that
// does not swap.
struct SDBBlockData {
  uint32_t flags;
  char name[32]; // NUL-terminated, at most 31 characters
  uint32_t type;
  uint32_t id;
  uint32_t parentId;
  uint32_t allocated; // bytes of the data handle
  uint32_t used;      // bytes in use from offset 0
  uint32_t reserved;  // 0
};
static_assert(sizeof(SDBBlockData) == SDB_HEADER_SIZE);
static_assert(offsetof(SDBBlockData, name) == 4 && offsetof(SDBBlockData, type) == 36 &&
              offsetof(SDBBlockData, id) == 40 && offsetof(SDBBlockData, parentId) == 44 &&
              offsetof(SDBBlockData, allocated) == 48 && offsetof(SDBBlockData, used) == 52 &&
              offsetof(SDBBlockData, reserved) == 56);

// Options of the writes.
enum : uint32_t {
  SDB_SAVE_USED_ONLY = 0x8000, // folders and lists write their used size only
};

struct SDBBlock {
  uint32_t type; // 0: a free slot
  uint32_t id;
  uint32_t parentId;
  uint16_t flags;
  uint16_t lockCount;
  MemHandle data;
  uint8_t *pointer; // while locked
  uint32_t size;
  uint32_t lockState;
};

struct SDBDatabase {
  uint32_t magic;
  MemHandle tableHandle;
  SDBBlock *table;
  uint32_t tableLockState;
  int32_t capacity;
  int32_t count; // slots in use up to the highest
  int32_t live;
  SDBDatabase *parent;
};

struct SDBFolderEntry {
  uint8_t flags;
  uint8_t nameLength; // with the NUL
  uint32_t type;
  uint32_t id;
  char name[32];
};

// What SDBResolvePath gives: the entry's flags (low byte), type and id, and
// the index of the folder that holds it.
struct SDBPathRecord {
  uint32_t flags;
  uint32_t type;
  uint32_t id;
  int32_t folder;
};

struct SDBFolderIterator {
  int32_t position;
  SDBFolderEntry entry;
  int32_t folder;
};

// In: room of each buffer (-1: all); out: the lengths.
struct SDBListItem {
  int32_t keySize;
  void *key;
  int32_t valueSize;
  void *value;
};

struct SDBListIterator {
  int32_t position;
  int32_t keyLength;
  const uint8_t *key;
  int32_t valueLength;
  const uint8_t *value;
  int32_t list;
};

// --- Store ---

// Sets up the store with a table of `capacity` (0: 64) entries and the root
// folder (id 1, empty name, rootSize or 1084 bytes) as block 0. 0; General 2
// without memory (the record then invalid).
ErrorCode SDBInit(SDBDatabase *db, int32_t capacity, int32_t rootSize);
ErrorCode SDBInitWithParent(SDBDatabase *db, int32_t capacity, int32_t rootSize, SDBDatabase *parent);
// Frees every block and the table. 0.
ErrorCode SDBDispose(SDBDatabase *db);
// Frees every block (the root too); the table stays. 0.
ErrorCode SDBClear(SDBDatabase *db);
int32_t SDBIsValid(const SDBDatabase *db);
// Index of the first block of that type and id; General 1 when none.
ErrorCode SDBFindBlock(SDBDatabase *db, uint32_t type, uint32_t id);
ErrorCode SDBFind(SDBDatabase *db, uint32_t type, uint32_t id);
// Searches the store, then its parents while nothing is found; *where the
// store the search ended in.
ErrorCode SDBFindBlockInChain(SDBDatabase *db, uint32_t type, uint32_t id, SDBDatabase **where);
ErrorCode SDBGetLockCount(SDBDatabase *db, int32_t index);

// --- Blocks ---

// Makes a zero-filled block (size 0: 1084) and returns its index. Minimum
// sizes: 62 with SDB_FOLDER, 82 with SDB_LIST, 0 with SDB_ITEM, else 60
// (General 18 below). General 10 for an existing type and id; Small DB 2
// for a parent index beyond the count; General 4 for a name over 31
// characters; General 2 without memory. A folder or list (flags 4 or 8)
// gets its standard header with its used size at its base (62 or 82);
// another block with flag 2 gets one, used size 60, when it is named.
ErrorCode SDBNewBlock(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name, int32_t size,
                      uint16_t flags);
ErrorCode SDBNewHeadedBlock(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name,
                            int32_t size);
// Counted lock: the block's table entry (data pointer valid), null for a bad
// index or a free slot. The store owns the entry.
SDBBlock *SDBLockBlock(SDBDatabase *db, int32_t index);
// Lowers the count (to 0 when forced). 0; General 4 for a bad index.
ErrorCode SDBUnlockBlock(SDBDatabase *db, int32_t index, int32_t force);
uint8_t *SDBGetBlockData(SDBDatabase *db, int32_t index);
ErrorCode SDBReleaseBlock(SDBDatabase *db, int32_t index, int32_t remove);
// Frees the block's data and its slot; its folder entry stays. General 4 for
// a bad index.
ErrorCode SDBRemoveBlock(SDBDatabase *db, int32_t index);
// Replaces the data (Small DB 2; Small DB 4 while locked). Returns the index.
ErrorCode SDBSetBlockData(SDBDatabase *db, int32_t index, const void *data, int32_t size);
ErrorCode SDBSetBlockFromHandle(SDBDatabase *db, int32_t index, MemHandle handle);
// The block takes the caller's handle (size -1: the handle's size) and owns
// it; its old handle is freed.
ErrorCode SDBSetBlockHandle(SDBDatabase *db, int32_t index, MemHandle handle, int32_t size);
// Copies min(block size, size) bytes; returns the block size.
ErrorCode SDBGetBlockCopy(SDBDatabase *db, int32_t index, void *buffer, int32_t size);
// A new handle with a copy of the data (the caller owns it); the block size.
ErrorCode SDBDupBlockData(SDBDatabase *db, int32_t index, MemHandle *out);
// The block's own handle (still the store's) and size; returns the index.
ErrorCode SDBGetBlockInfo(SDBDatabase *db, int32_t index, MemHandle *handle, int32_t *size);

// --- Folders ---

// A folder 'sddr' entered at the end of the parent; the root (id 1) gets no
// entry. Returns the index.
ErrorCode SDBCreateFolder(SDBDatabase *db, uint32_t id, int32_t parent, const char *name, int32_t size);
ErrorCode SDBCreateList(SDBDatabase *db, uint32_t id, int32_t parent, const char *name, int32_t size, uint8_t keyCode,
                        uint8_t valueCode, uint8_t byte68, uint8_t byte64);
// A data item with a copy of the data (size 0: 1084 zero bytes), entered in
// the parent; the block goes again when the entry fails.
ErrorCode SDBCreateItem(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name, const void *data,
                        int32_t size);
ErrorCode SDBCreateItemFromHandle(SDBDatabase *db, uint32_t type, uint32_t id, int32_t parent, const char *name,
                                  MemHandle handle, int32_t size);
// Inserts an entry before the 0-based position (-1 or beyond: the end; below
// -1 General 4). Small DB 1 for no folder; General 4 for a folder whose used
// size does not fit its entries and block; Small DB 4 when it must grow
// while locked more than once. 0.
ErrorCode SDBFolderAddEntry(SDBDatabase *db, int32_t folder, int32_t position, const char *name, uint32_t type,
                            uint32_t id, uint16_t flags);
// 1-based position of the first entry with that name (or type and id), the
// entry copied out (may be null); General 4 when none.
ErrorCode SDBFolderFindByName(SDBDatabase *db, int32_t folder, const char *name, SDBFolderEntry *out);
ErrorCode SDBFolderFindById(SDBDatabase *db, int32_t folder, uint32_t type, uint32_t id, SDBFolderEntry *out);
ErrorCode SDBFolderIterInit(SDBDatabase *db, SDBFolderIterator *iterator, int32_t folder, uint32_t options);
// The next (previous) entry; General 21 past the end, General 20 before it.
ErrorCode SDBFolderIterNext(SDBDatabase *db, SDBFolderIterator *iterator);
ErrorCode SDBFolderIterPrev(SDBDatabase *db, SDBFolderIterator *iterator);
ErrorCode SDBFolderIterEnd(SDBDatabase *db, SDBFolderIterator *iterator);
// Walks "/a/b/c" from the root: the index of the folder holding the last
// entry and the entry's record. General 4 for no leading '/', "/" alone, an
// empty component or one of 32 characters or more; General 1 for a name not
// found; Small DB 6 when the path goes on below an entry that is no folder.
ErrorCode SDBResolvePath(SDBDatabase *db, const char *path, SDBPathRecord *out);

// --- Lists ---

// Appends an item. 0; General 26 for a count too large for its prefix;
// General 4 for a list whose used size does not fit its offsets, item area
// and block.
ErrorCode SDBListAdd(SDBDatabase *db, int32_t list, const void *key, int32_t keyLength, const void *value,
                     int32_t valueLength);
// 1-based number of the first item whose key equals (it becomes current);
// *valueLength its value's length. General 1 when none.
ErrorCode SDBListFind(SDBDatabase *db, int32_t list, const void *key, int32_t keyLength, int32_t *valueLength);
ErrorCode SDBListGetCurrent(SDBDatabase *db, int32_t list, SDBListItem *item);
// Item n's value (which 1) or key into buffer (min(size, length); size -1:
// all); returns the length. General 3 outside 1..count.
ErrorCode SDBListGet(SDBDatabase *db, int32_t list, int32_t n, int32_t which, void *buffer, int32_t size);
ErrorCode SDBListIterInit(SDBDatabase *db, SDBListIterator *iterator, int32_t list, uint32_t options);
ErrorCode SDBListIterNext(SDBDatabase *db, SDBListIterator *iterator);
ErrorCode SDBListIterPrev(SDBDatabase *db, SDBListIterator *iterator);
ErrorCode SDBListIterEnd(SDBDatabase *db, SDBListIterator *iterator);

// --- Saving and loading ---

// Saves the whole store into the chunk file at spec (invariant 3). The first
// error; on any error the file at spec is as it was. A file a crashed save
// left beside the store is replaced.
ErrorCode SDBSaveToChunkFile(SDBDatabase *db, const FAFileSpec *spec, uint32_t creator, uint32_t fileType,
                             uint32_t options);
ErrorCode SDBWriteToChunkFile(SDBDatabase *db, CFChunkFile *file, uint32_t options);
// Writes the folder's blocks (with recurse, sub-folders first, down to the
// depth a load follows: General 4 past it, as for a folder entry that names
// its own folder or one above it), then the folder. 0 or the first error.
ErrorCode SDBWriteSubtree(SDBDatabase *db, CFChunkFile *file, int32_t folder, int32_t recurse, uint32_t options);
ErrorCode SDBWriteBlockChunk(SDBDatabase *db, int32_t index, CFChunkFile *file, uint32_t options);
// Loads a saved store into db, which should hold only an empty root; swap
// reverses the header and structure words (the caller knows the order).
// First removes what a crashed save left beside the store (unless another
// open holds it). 0; the error of the first chunk that is missing, cannot
// be read or does not fit (the blocks read before it stay); General 10 for
// a block the store holds already or an entry naming a folder above it.
ErrorCode SDBLoadFromChunkFile(SDBDatabase *db, const FAFileSpec *spec, uint32_t reserved, uint32_t mode, int32_t swap);
ErrorCode SDBLoad(SDBDatabase *db, const FAFileSpec *spec, uint32_t reserved);
ErrorCode SDBReadFromChunkFile(SDBDatabase *db, CFChunkFile *file, uint32_t reserved, int32_t swap);
ErrorCode SDBRead(SDBDatabase *db, CFChunkFile *file, uint32_t reserved);
ErrorCode SDBReadSubtree(SDBDatabase *db, CFChunkFile *file, int32_t folder, int32_t swap);
// Reads the chunk a folder entry names as a new block under parent; its index.
ErrorCode SDBReadBlockChunk(SDBDatabase *db, CFChunkFile *file, int32_t parent, const SDBFolderEntry *entry,
                            int32_t swap);
// 0 when the file holds chunk 'sdrt' id 0, General 1 when not.
ErrorCode SDBTestChunkFile(const FAFileSpec *spec, uint32_t mode);
ErrorCode SDBHasRootChunk(CFChunkFile *file);
