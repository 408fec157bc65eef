// The File Index block cache and the index header transfers through it.
//
// Design note
//
// One cache per process, guarded by the engine lock (the caller holds it):
// 64 slots of one 1024-byte block image each, plus caller-supplied extra
// buffers laid out as slots. A block lives in at most one slot, found from
// its home slot (block number mod 64, computed unsigned) by probing the next
// slots, wrapping, then the extra buffers in queue order. A slot's key is
// the self-offset word inside its image.
//
// Slot states and the routines that move a slot between them:
//
//   free --FICacheTakeSlot--> in use (clean) --FICacheMarkDirty--> dirty
//   dirty --FICacheWriteSlot (journal save, then write)--> in use (clean)
//   in use / dirty --FICacheDrop, FICacheReleaseVolume--> free (not written)
//   in use (clean, not pinned) --FICacheTakeSlot for another block--> reused
//   dirty (not pinned) --FICacheTakeSlot--> written back, then reused
//
// Slot choice and write-back depart, for speed, from plain home-slot
// caching, which gives away the first clean slot from the home slot on
// (else the first unpinned one) and writes back one slot at a time, each
// with a journal save and a journal flush of its own:
//  a. The slot given away. A free slot is still taken from the home slot
//     on, and a slot of a volume that is gone counts as free. Among the
//     clean slots (neither dirty, pinned nor journal-first), the one given
//     to another block is one whose block was never found again since it
//     was read (taken moments ago excepted), else any, the least recently
//     used first; a dirty slot only when no clean one is left, again the
//     least recently used. In home-slot order a B-tree descent pushed out
//     the upper nodes every look-up passes, only to read them again.
//  b. Batched write-back. A flush, a commit and an eviction that finds no
//     clean slot write back every dirty unpinned block of one volume at once
//     (the volume flushed, that of the slot given away, that of the oldest
//     dirty slot); the taking of one of the last sixteen clean slots writes
//     back those that need no before-image (new since the commit, or saved
//     already), and the others only once fewer than four slots are clean, so
//     that the blocks due a save gather into few batches. All the
//     before-images of a batch are saved first (FIJournalSaveBlocks: the
//     records, then their count, each flushed), then the blocks go out in
//     ascending order, each run of contiguous blocks with one write. That is
//     two journal flushes per batch and one write per run, where one slot at
//     a time took a save and a flush per block.
//  c. A look-up tries the slot of the last hit first; a block lives in one
//     slot, so it finds the slot home-slot probing finds.
// What nothing outside can tell apart, and so stands as before:
//  - The bytes. Each block written is the image the cache holds, at its own
//    offset. At every flush, commit and close every dirty block of the
//    volume is written, so the container then holds what one slot at a
//    time leaves there; in between a block may reach the container
//    earlier, which only a crash can show, and a crash returns to the last
//    commit either way. The journal holds one record for each changed block
//    of the last commit, as before; their order, that of the saves, may
//    differ, and the rollback does not depend on it.
//  - The journal rule (invariant 5): no block is written before its
//    before-image is whole in the journal and the journal flushed.
//  - The counters. The engine's I/O counters count every block moved at
//    the file level, each block of a run read or written, and each
//    before-image the journal reads; the write-back count counts each block
//    written back. Look-ups, hits and misses count as before.
//
// Invariants:
//  1. An in-use slot's key is the offset of the block it holds, set the
//     moment the slot is taken, also for a new block whose image is
//     otherwise zero; a slot keyed 0 or -1 is never written back, so a
//     forgotten image can never overwrite the volume header.
//  2. A slot belongs to one volume, told by the volume's id, never by its
//     record's address, and the cache reaches that volume only through the
//     table of live volumes (FILiveVolume). FICacheReleaseVolume drops every
//     slot of a volume that closes; a slot left by a volume that went away
//     without releasing it finds no live volume and is dropped unwritten
//     wherever the cache meets it, so a record that is freed or reused is
//     never read through, and a later volume at the same address never sees
//     or writes another's blocks.
//  3. A block whose read fails, or whose bytes carry another self offset,
//     does not stay cached: its slot is freed, so a damaged block can never
//     be found under another block's offset.
//  4. A pinned slot is never given to another block.
//  5. A dirty slot is written back only through the journaled write path
//     (FIWriteBlocksJournaled): with the journal-first flag its before-image
//     is saved first, and a failed save leaves it dirty and unwritten; once
//     the save is done (ahead of an eviction, or before a write that then
//     failed) the flag goes, and the next write-back asks for no second
//     save.
//  6. The number of slots handed out equals the number of in-use slots.
//  7. A block lives in at most one slot: a new block that the cache holds
//     already (a copy read through a damaged link past the end of data)
//     replaces a clean copy, and is refused when the copy is changed or
//     pinned.
//
// The asserts of the test build check, where the flags change, each slot's
// flags against its owner: a slot in use belongs to a volume, a free one to
// none and is neither dirty, pinned nor due a save (the image of a block
// dropped since is neither pinned nor marked dirty), only a dirty slot is
// due a save; further 4 when a slot is given away, 6 when one is taken or
// freed, 7 before a block gets a slot, 5 before every write-back, and that
// a write-back writes only its volume's dirty blocks, each from one slot,
// and leaves none of them dirty when it reports success. The walk over
// every slot runs only where a slot is taken or blocks are dropped, never
// on a hit.
//
// Every routine returns 0 or a negative ErrorCode unless told otherwise.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/queue.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_flush.h"

constexpr int32_t FI_CACHE_SLOTS = 64;

// Slot flags.
enum : uint32_t {
  FI_SLOT_IN_USE = 0x1,
  FI_SLOT_DIRTY = 0x2,
  FI_SLOT_PINNED = 0x4,
  FI_SLOT_JOURNAL_FIRST = 0x8,
  FI_SLOT_MODE_10 = 0x10,       // copied from the taking mode
  FI_SLOT_EXTRA = 0x40,         // supplied by a caller, never freed by the cache
  FI_SLOT_MARKED = 0x80,        // set by the file layer, not read here
  FI_SLOT_MODE_10000 = 0x10000, // copied from the taking mode
};

// Mode bits of the cache calls.
enum : uint32_t {
  FI_CACHE_MODE_10 = 0x10,
  FI_CACHE_WRITE_NOW = 0x20,     // FICacheMarkDirty writes the slot back at once
  FI_CACHE_ONLY_CACHED = 0x8000, // FICacheGetBlock does not read a missing block
  FI_CACHE_MODE_10000 = 0x10000,
};

struct FICacheSlot {
  FICacheSlot *link; // the extra-buffer queue's link
  uint32_t flags;
  uint32_t ownerId; // the owning volume's id (FILiveVolume finds it); 0 when free
  uint32_t stamp;
  uint8_t image[FI_BLOCK_SIZE];
};

struct FICacheStats {
  uint32_t lookups;
  uint32_t hits;
  uint32_t misses;     // blocks read into the cache
  uint32_t writeBacks; // slots written back
};
static_assert(sizeof(FICacheStats) == 16);

struct FIBlockCache {
  FICacheSlot *slots; // FI_CACHE_SLOTS of them while open
  int32_t slotCount;
  int32_t users;
  int32_t handedOut;
  int32_t extraCount;
  QueueHeader extras;
  int32_t lastHit;
  int32_t blockSize;
  uint32_t stamp;
  FICacheStats stats;
};

// The first open allocates 64 zero slots (General 2 when refused; the cache
// stays closed), every slot free with key -1, keeps the block size (General
// 4 for one other than 1024) and installs the free chain's hooks
// (FISetFreeCacheHooks); every open adds a user. 0.
ErrorCode FICacheOpen(int32_t slots, int32_t blockSize);
// Removes a user (never below 0); the last removes the free chain's hooks,
// frees the slots (dirty ones are lost: the engine writes back first) and
// takes every extra buffer off the queue. 0.
ErrorCode FICacheClose();

// The one way to a cached block. *image receives the slot's image, which
// stays valid until the slot is given to another block (pin it to keep it).
// For a block offset: a hit counts a hit; a miss gives General 1 with
// FI_CACHE_ONLY_CACHED, else counts a miss, takes a slot and reads the
// block (FIReadBlock: a self offset other than `offset` is File Index 9;
// the slot is freed again on any read error). For FI_NO_BLOCK: takes a
// block from the free chain (File Index 12 when none; General 4 without
// newOffset), takes a slot keyed with the new offset, image otherwise zero,
// nothing read; *newOffset = the offset. Every call counts a lookup.
// General 4 for a null volume, an unbound one or a null image pointer;
// General 6 when the cache is not open.
ErrorCode FICacheGetBlock(FIEngineVolume *volume, uint32_t offset, uint8_t **image, uint32_t *newOffset, uint32_t mode);
// The slot holding the volume's block at `offset`, or null.
FICacheSlot *FICacheFind(FIEngineVolume *volume, uint32_t offset);
// Takes a slot for the volume's block at `offset` (see the design note for
// the order of preference; a slot of a volume that is gone comes right
// after a free one); a dirty slot taken is written back first and
// its write-back's error returned. The slot gets the owner, flags in use
// plus the mode's 0x10 and 0x10000 bits, a zero image keyed `offset`.
// General 13 (no free slot) when every slot is pinned.
ErrorCode FICacheTakeSlot(FIEngineVolume *volume, uint32_t offset, uint32_t mode, FICacheSlot **out);
// The slot whose image this is; null for an address that is neither an
// extra buffer's image nor a slot image of the array. The routines below
// taking an image do nothing and give 0 for such an address; FICachePin and
// FICacheMarkDirty likewise for the image of a slot that holds no block (a
// caller kept the image of a block dropped since).
FICacheSlot *FICacheSlotOf(const uint8_t *image);
ErrorCode FICachePin(uint8_t *image);
ErrorCode FICacheUnpin(uint8_t *image);
// Marks the slot dirty and journal-first with the current stamp; with
// FI_CACHE_WRITE_NOW writes it back at once and returns that result.
ErrorCode FICacheMarkDirty(uint8_t *image, uint32_t mode);
// Writes back an in-use dirty slot (others: 0, nothing done): a journal-
// first slot has its before-image saved first (the error returned, the slot
// stays dirty); counts a write-back; writes with FIWriteBlock; clean after
// a successful write. A slot keyed 0 or -1 is refused with File Index 9; a
// slot whose volume is no longer live is dropped unwritten (0).
ErrorCode FICacheWriteSlot(FICacheSlot *slot);
ErrorCode FICacheWriteNow(uint8_t *image);
// Copies `length` (0..1024, else General 3) bytes to the start of the
// block's image (got with mode 0) and marks it dirty with `mode`.
ErrorCode FICacheWrite(FIEngineVolume *volume, uint32_t offset, const void *source, int32_t length, uint32_t mode);
// Copies `length` (0..1024, else General 3) bytes out of the block (got
// with mode 0x10).
ErrorCode FICacheRead(FIEngineVolume *volume, uint32_t offset, void *destination, int32_t length);
// Forgets the volume's block at `offset` without writing it: its slot keeps
// only the extra-buffer flag, loses owner and key. 0 whether or not cached.
ErrorCode FICacheDrop(FIEngineVolume *volume, uint32_t offset);
// Writes back every slot of the volume (of every volume for null), array
// first, then extra buffers; tries all and returns the first error.
ErrorCode FICacheFlush(FIEngineVolume *volume, uint32_t mode);
// The same for slots whose stamp lies in [low, high]; a low of 0xFFFFFFFF
// and a high of 0xFFFFFFFF stand for the current stamp.
ErrorCode FICacheFlushStamps(FIEngineVolume *volume, uint32_t mode, uint32_t low, uint32_t high);
// Writes back and then drops every slot of the volume, and unbinds it (id
// 0). Called when a volume closes: whatever fails to be written, no slot of
// the volume stays. 0 or the first write-back error.
ErrorCode FICacheReleaseVolume(FIEngineVolume *volume);
// Saves the before-image of every dirty journal-first slot of the volume
// (of every volume for null) through its owner's journal seam, without
// writing any block: a group write-back saves all first, has the journal
// flushed once, then writes. The flags stay: the write-back asks the
// journal again, which answers at once for a block it holds, and refuses
// when its flush failed meanwhile. Tries all; the first error.
ErrorCode FICacheSaveBeforeImages(FIEngineVolume *volume);
// Drops every slot of the volume unwritten and unbinds it (FIUnbindVolume): a volume
// whose changes must not reach its container (a failed commit in safe mode,
// where the journal brings the last commit back). 0; General 4 for null.
ErrorCode FICacheForgetVolume(FIEngineVolume *volume);
// The next stamp (the counter plus one, kept).
uint32_t FICacheNextStamp();
// 1 when an array slot or an extra buffer of a live volume is dirty, else 0
// (dirty slots of volumes that are gone are dropped on the way).
int32_t FICacheAnyDirty();
// Queues a caller's zero-filled slot as an extra buffer (flags 0x40, no
// owner, key -1) and counts it; the caller keeps it alive until the cache
// closes. General 4 for null.
ErrorCode FICacheAddBuffer(FICacheSlot *slot);
ErrorCode FICacheMarkBuffer(FICacheSlot *slot);
// Copies lookups, hits, misses and write-backs. General 4 for null.
ErrorCode FICacheGetStats(FICacheStats *out);
// The cache record (read only).
const FIBlockCache *FICacheState();

// --- Index headers through the cache ---

enum : uint32_t { FI_HEADER_CHANGED = 1 };

// The engine's image of one index header block: what the transfers below
// need. The owning volume and the queue of index contexts open on it join
// when the index layer is built.
struct FIIndexHeader {
  uint32_t offset; // of its block
  uint32_t flags;  // FI_HEADER_CHANGED
  FIIndexHeaderImage image;
};

// When the header changed or mode has 1, writes its 534 bytes through the
// cache at its offset (mode 4 writes the block back at once) and clears the
// changed flag. 0 when nothing had to be written; General 4 for a count
// above 24; else the cache's error.
ErrorCode FIWriteIndexHeader(FIEngineVolume *volume, FIIndexHeader *header, uint32_t mode);
// Reads the header's 534 bytes through the cache into its image and clears
// the changed flag; a block whose type is not '*CHK' is File Index 8, a
// count above 24 General 3 (the image then stays as it was).
ErrorCode FIReadIndexHeader(FIEngineVolume *volume, FIIndexHeader *header);
