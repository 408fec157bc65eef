#include "toolkit/storage/file_index_cache.h"

#include <cassert>
#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/file_index_free.h"
#include "toolkit/storage/file_index_journal.h"

// Process-wide, under the engine lock.
static FIBlockCache gCache{};

static uint32_t KeyOf(const FICacheSlot *slot) { return BIOGetBE32(slot->image + 4); }
static void SetKey(FICacheSlot *slot, uint32_t key) { BIOPutBE32(slot->image + 4, key); }

// Unsigned: offsets of 2 GiB and more are block numbers like any other.
static int32_t HomeSlot(uint32_t offset) {
  return int32_t((offset / uint32_t(gCache.blockSize)) % uint32_t(gCache.slotCount));
}

// The slot belongs to the volume (null: any volume). Ids are never handed
// out twice, so a slot of a volume that is gone matches no live volume.
static bool Owns(const FICacheSlot *slot, const FIEngineVolume *volume) {
  return volume == nullptr || (slot->ownerId != 0 && slot->ownerId == volume->id);
}

static FICacheSlot *NextExtra(FICacheSlot *after) { return static_cast<FICacheSlot *>(QUENext(&gCache.extras, after)); }

// Returns the slot to the free state; its image is not written.
static void FreeSlot(FICacheSlot *slot) {
  const bool wasInUse = (slot->flags & FI_SLOT_IN_USE) != 0;
  slot->flags &= FI_SLOT_EXTRA;
  slot->ownerId = 0;
  SetKey(slot, FI_NO_BLOCK);
  if (wasInUse && gCache.handedOut > 0) --gCache.handedOut;
}

// The live volume that owns an in-use slot, found through the table of
// live volumes. A slot whose volume is gone (closed without releasing its
// slots) is dropped here, unwritten: null, and the slot is free.
static FIEngineVolume *OwnerOf(FICacheSlot *slot) {
  if ((slot->flags & FI_SLOT_IN_USE) == 0) return nullptr;
  FIEngineVolume *owner = FILiveVolume(slot->ownerId);
  if (owner == nullptr) FreeSlot(slot);
  return owner;
}

// The slot states of the design note, checked over the whole cache (for
// asserts): every slot in use has an owner; a slot not in use is neither
// dirty nor pinned; the number handed out is the number in use (invariant
// 6).
[[maybe_unused]] static bool CacheSound() {
  int32_t inUse = 0;
  auto one = [&inUse](const FICacheSlot *slot) {
    if ((slot->flags & FI_SLOT_IN_USE) == 0) return (slot->flags & (FI_SLOT_DIRTY | FI_SLOT_PINNED)) == 0;
    ++inUse;
    return slot->ownerId != 0;
  };
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    if (!one(&gCache.slots[i])) return false;
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if (!one(slot)) return false;
  return inUse == gCache.handedOut;
}

// Whether a slot in use belongs to the volume (for asserts).
[[maybe_unused]] static bool HoldsAnyOf(const FIEngineVolume *volume) {
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    if ((gCache.slots[i].flags & FI_SLOT_IN_USE) != 0 && Owns(&gCache.slots[i], volume)) return true;
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if ((slot->flags & FI_SLOT_IN_USE) != 0 && Owns(slot, volume)) return true;
  return false;
}

// Drops the slot when its volume is gone; true when it was.
static bool DroppedAsStale(FICacheSlot *slot) {
  return (slot->flags & FI_SLOT_IN_USE) != 0 && OwnerOf(slot) == nullptr;
}

ErrorCode FICacheOpen(int32_t, int32_t blockSize) {
  if (blockSize != FI_BLOCK_SIZE) return NV3_ERR_FI_BAD_ARGUMENT;
  if (gCache.users == 0) {
    gCache = FIBlockCache{};
    QUEInit(&gCache.extras, 0);
    gCache.slotCount = FI_CACHE_SLOTS;
    gCache.slots = static_cast<FICacheSlot *>(MMNewPtrClear(int32_t(sizeof(FICacheSlot)) * FI_CACHE_SLOTS));
    if (gCache.slots == nullptr) {
      gCache = FIBlockCache{};
      return ERRMakeCode(ERR_PKG_GENERAL, 2);
    }
    for (int32_t i = 0; i < FI_CACHE_SLOTS; ++i)
      SetKey(&gCache.slots[i], FI_NO_BLOCK);
    gCache.blockSize = blockSize;
    gCache.lastHit = -1;
  }
  ++gCache.users;
  return NV3_OK;
}

ErrorCode FICacheClose() {
  if (gCache.users <= 0) return NV3_OK;
  if (--gCache.users > 0) return NV3_OK;
  MMDisposePtr(gCache.slots);
  gCache.slots = nullptr;
  while (QUEPopHead(&gCache.extras) != nullptr) {
  }
  gCache.extraCount = 0;
  gCache.handedOut = 0;
  gCache.slotCount = 0;
  return NV3_OK;
}

FICacheSlot *FICacheFind(FIEngineVolume *volume, uint32_t offset) {
  if (gCache.slots == nullptr || volume == nullptr || volume->id == 0) return nullptr;
  const int32_t home = HomeSlot(offset);
  for (int32_t probe = 0; probe < gCache.slotCount; ++probe) {
    const int32_t i = (home + probe) % gCache.slotCount;
    FICacheSlot *slot = &gCache.slots[i];
    if ((slot->flags & FI_SLOT_IN_USE) != 0 && KeyOf(slot) == offset && Owns(slot, volume)) {
      gCache.lastHit = i;
      return slot;
    }
  }
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if ((slot->flags & FI_SLOT_IN_USE) != 0 && KeyOf(slot) == offset && Owns(slot, volume)) return slot;
  return nullptr;
}

// The first slot from the home slot on (then the extra buffers) that the
// predicate accepts; null when none does.
template <typename Accept> static FICacheSlot *Probe(int32_t home, Accept accept) {
  for (int32_t probe = 0; probe < gCache.slotCount; ++probe) {
    FICacheSlot *slot = &gCache.slots[(home + probe) % gCache.slotCount];
    if (accept(slot)) return slot;
  }
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if (accept(slot)) return slot;
  return nullptr;
}

// A dirty slot given to another block needs its before-image first. When
// the cache is full of dirty blocks, one eviction follows another: rather
// than one journal flush for each, the before-images of all the owner's
// dirty blocks are saved now, under one flush of the journal group, and
// only once that flush succeeded do those blocks lose their journal-first
// flag, so the evictions that follow cost no flush. A failed flush breaks
// the journal (its records may be lost), which then refuses every save.
static ErrorCode SaveAheadOfEviction(FICacheSlot *slot) {
  const uint32_t due = FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST;
  if ((slot->flags & due) != due) return NV3_OK;
  FIEngineVolume *owner = OwnerOf(slot);
  if (owner == nullptr || owner->saveBlock == nullptr) return NV3_OK;
  FIFlushGroup *group = FIFlushGroupJournal();
  // Inside an open group the flush would only be deferred: leave the
  // eviction to its own save.
  if (group->lock == nullptr || group->depth != 0) return NV3_OK;
  FIFlushGroupBegin(group);
  const ErrorCode saved = FICacheSaveBeforeImages(owner);
  const ErrorCode flushed = FIFlushGroupEnd(group);
  if (flushed != NV3_OK) {
    if (owner->journal != nullptr && owner->journal->broken == NV3_OK) owner->journal->broken = flushed;
    return flushed;
  }
  if (saved != NV3_OK) return saved;
  // Every before-image of the owner's dirty blocks is on the disk now: their
  // write-backs need no save, and evicting them costs no flush.
  auto done = [owner](FICacheSlot *s) {
    if ((s->flags & FI_SLOT_IN_USE) != 0 && Owns(s, owner) && (s->flags & FI_SLOT_DIRTY) != 0)
      s->flags &= ~uint32_t(FI_SLOT_JOURNAL_FIRST);
  };
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    done(&gCache.slots[i]);
  for (FICacheSlot *s = NextExtra(nullptr); s != nullptr; s = NextExtra(s))
    done(s);
  return NV3_OK;
}

ErrorCode FICacheTakeSlot(FIEngineVolume *volume, uint32_t offset, uint32_t mode, FICacheSlot **out) {
  if (volume == nullptr || volume->id == 0 || out == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if (gCache.slots == nullptr) return NV3_ERR_FI_STATE;
  const int32_t home = HomeSlot(offset);
  FICacheSlot *slot = nullptr;
  if (gCache.handedOut < gCache.slotCount + gCache.extraCount)
    slot = Probe(home, [](const FICacheSlot *s) { return (s->flags & FI_SLOT_IN_USE) == 0; });
  // A slot of a volume that is gone is free, whatever its flags say: it goes
  // before any block of a live volume.
  if (slot == nullptr) slot = Probe(home, [](FICacheSlot *s) { return DroppedAsStale(s); });
  if (slot == nullptr)
    slot = Probe(home, [](const FICacheSlot *s) {
      return (s->flags & (FI_SLOT_DIRTY | FI_SLOT_PINNED | FI_SLOT_JOURNAL_FIRST)) == 0;
    });
  if (slot == nullptr) slot = Probe(home, [](const FICacheSlot *s) { return (s->flags & FI_SLOT_PINNED) == 0; });
  if (slot == nullptr) return NV3_ERR_GEN_NONE_FREE;
  assert((slot->flags & FI_SLOT_PINNED) == 0 && "a pinned slot is never given to another block");
  if ((slot->flags & FI_SLOT_IN_USE) != 0) {
    if (ErrorCode e = SaveAheadOfEviction(slot)) return e;
    if (ErrorCode e = FICacheWriteSlot(slot)) return e;
    FreeSlot(slot);
  }
  ++gCache.handedOut;
  slot->flags = (slot->flags & FI_SLOT_EXTRA) | FI_SLOT_IN_USE | (mode & (FI_CACHE_MODE_10 | FI_CACHE_MODE_10000));
  slot->ownerId = volume->id;
  slot->stamp = 0;
  std::memset(slot->image, 0, sizeof slot->image);
  SetKey(slot, offset);
  *out = slot;
  assert(CacheSound());
  return NV3_OK;
}

ErrorCode FICacheGetBlock(FIEngineVolume *volume, uint32_t offset, uint8_t **image, uint32_t *newOffset,
                          uint32_t mode) {
  if (volume == nullptr || volume->id == 0 || image == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if (gCache.slots == nullptr) return NV3_ERR_FI_STATE;
  ++gCache.stats.lookups;
  FICacheSlot *slot = nullptr;
  if (offset != FI_NO_BLOCK) {
    slot = FICacheFind(volume, offset);
    if (slot != nullptr) {
      ++gCache.stats.hits;
      *image = slot->image;
      return NV3_OK;
    }
    if ((mode & FI_CACHE_ONLY_CACHED) != 0) return NV3_ERR_FI_NOT_CACHED;
    ++gCache.stats.misses;
    assert(FICacheFind(volume, offset) == nullptr);
    if (ErrorCode e = FICacheTakeSlot(volume, offset, mode, &slot)) return e;
    if (ErrorCode e = FIReadBlock(volume, offset, slot->image, FI_BLOCK_SIZE)) {
      // Neither a half-read block nor one that says it lives elsewhere may
      // be found later under any key.
      FreeSlot(slot);
      return e;
    }
    *image = slot->image;
    return NV3_OK;
  }
  if (newOffset == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  const FIVolumeFields before = volume->header.fields;
  const uint32_t taken = FITakeBlock(volume);
  if (taken == 0) return NV3_ERR_FI_NO_SPACE;
  // Nothing was written to the block: giving back the head or the end of
  // data returns it unchanged, instead of losing it from the volume.
  auto giveBack = [&](ErrorCode e) {
    volume->header.fields.freeHead = before.freeHead;
    volume->header.fields.endOfData = before.endOfData;
    volume->headerChanged = 1;
    return e;
  };
  // A block lives in one slot. A free block the cache holds was read
  // through a damaged link past the end of data (a chain's head that is
  // cached is never taken): a clean copy is dropped, but one that is
  // changed or in use means the container cannot be trusted.
  if (FICacheSlot *held = FICacheFind(volume, taken)) {
    if ((held->flags & (FI_SLOT_DIRTY | FI_SLOT_PINNED)) != 0) return giveBack(NV3_ERR_FI_BAD_OFFSET);
    FreeSlot(held);
  }
  if (ErrorCode e = FICacheTakeSlot(volume, taken, mode, &slot)) return giveBack(e);
  *newOffset = taken;
  *image = slot->image;
  return NV3_OK;
}

FICacheSlot *FICacheSlotOf(const uint8_t *image) {
  if (image == nullptr) return nullptr;
  if (gCache.slots != nullptr) {
    const auto at = reinterpret_cast<uintptr_t>(image);
    const auto first = reinterpret_cast<uintptr_t>(gCache.slots[0].image);
    if (at >= first && (at - first) % sizeof(FICacheSlot) == 0 &&
        (at - first) / sizeof(FICacheSlot) < uintptr_t(gCache.slotCount))
      return &gCache.slots[(at - first) / sizeof(FICacheSlot)];
  }
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if (slot->image == image) return slot;
  return nullptr;
}

ErrorCode FICachePin(uint8_t *image) {
  if (FICacheSlot *slot = FICacheSlotOf(image)) slot->flags |= FI_SLOT_PINNED;
  return NV3_OK;
}

ErrorCode FICacheUnpin(uint8_t *image) {
  if (FICacheSlot *slot = FICacheSlotOf(image)) slot->flags &= ~uint32_t(FI_SLOT_PINNED);
  return NV3_OK;
}

ErrorCode FICacheMarkDirty(uint8_t *image, uint32_t mode) {
  FICacheSlot *slot = FICacheSlotOf(image);
  if (slot == nullptr) return NV3_OK;
  slot->flags |= FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST;
  slot->stamp = gCache.stamp;
  if ((mode & FI_CACHE_WRITE_NOW) != 0) return FICacheWriteSlot(slot);
  return NV3_OK;
}

ErrorCode FICacheWriteSlot(FICacheSlot *slot) {
  if (slot == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if ((slot->flags & (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) != (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) return NV3_OK;
  const uint32_t offset = KeyOf(slot);
  // A key of 0 is an image whose self offset was never set: writing it
  // would put it over the volume header.
  if (offset == FI_VOLUME_HEADER_AT || offset == FI_NO_BLOCK) return NV3_ERR_FI_WRONG_SELF;
  // A slot whose volume is gone is dropped: there is nothing to write to.
  FIEngineVolume *volume = OwnerOf(slot);
  if (volume == nullptr) return NV3_OK;
  // A slot whose journal-first flag is gone had its before-image saved
  // ahead (SaveAheadOfEviction, or a write-back whose write failed).
  const bool saved = (slot->flags & FI_SLOT_JOURNAL_FIRST) == 0;
  assert(!saved || FIJournalHolds(volume, offset));
  int32_t reached = 0;
  const ErrorCode e =
      FIWriteBlocksJournaled(volume, offset, slot->image, 1, saved ? uint32_t(FI_WRITE_SAVED) : 0u, &reached);
  if (reached == 0) return e;
  // The save is done: a failed write is tried again without another.
  slot->flags &= ~uint32_t(FI_SLOT_JOURNAL_FIRST);
  ++gCache.stats.writeBacks;
  if (e != NV3_OK) return e;
  slot->flags &= ~uint32_t(FI_SLOT_DIRTY);
  return NV3_OK;
}

ErrorCode FICacheWriteNow(uint8_t *image) {
  FICacheSlot *slot = FICacheSlotOf(image);
  return slot == nullptr ? NV3_OK : FICacheWriteSlot(slot);
}

ErrorCode FICacheWrite(FIEngineVolume *volume, uint32_t offset, const void *source, int32_t length, uint32_t mode) {
  if (length < 0 || length > FI_BLOCK_SIZE) return NV3_ERR_FI_BAD_LENGTH;
  if (source == nullptr && length > 0) return NV3_ERR_FI_BAD_ARGUMENT;
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(volume, offset, &image, nullptr, 0)) return e;
  if (length > 0) std::memmove(image, source, size_t(length));
  return FICacheMarkDirty(image, mode);
}

ErrorCode FICacheRead(FIEngineVolume *volume, uint32_t offset, void *destination, int32_t length) {
  if (length < 0 || length > FI_BLOCK_SIZE) return NV3_ERR_FI_BAD_LENGTH;
  if (destination == nullptr && length > 0) return NV3_ERR_FI_BAD_ARGUMENT;
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(volume, offset, &image, nullptr, FI_CACHE_MODE_10)) return e;
  if (length > 0) std::memmove(destination, image, size_t(length));
  return NV3_OK;
}

ErrorCode FICacheDrop(FIEngineVolume *volume, uint32_t offset) {
  if (FICacheSlot *slot = FICacheFind(volume, offset)) FreeSlot(slot);
  assert(CacheSound());
  return NV3_OK;
}

// Writes back every slot of the volume (all for null) that `pick` accepts;
// the first error after trying all.
template <typename Pick> static ErrorCode WriteBackWhere(FIEngineVolume *volume, Pick pick) {
  ErrorCode first = NV3_OK;
  auto one = [&](FICacheSlot *slot) {
    // A walk over every volume's slots drops those of volumes that are gone.
    if (volume == nullptr && DroppedAsStale(slot)) return;
    if ((slot->flags & FI_SLOT_IN_USE) == 0 || !Owns(slot, volume) || !pick(slot)) return;
    const ErrorCode e = FICacheWriteSlot(slot);
    if (first == NV3_OK) first = e;
  };
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    one(&gCache.slots[i]);
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    one(slot);
  return first;
}

ErrorCode FICacheFlush(FIEngineVolume *volume, uint32_t) {
  return WriteBackWhere(volume, [](const FICacheSlot *) { return true; });
}

ErrorCode FICacheFlushStamps(FIEngineVolume *volume, uint32_t, uint32_t low, uint32_t high) {
  if (low == 0xFFFFFFFF) low = gCache.stamp;
  if (high == 0xFFFFFFFF) high = gCache.stamp;
  return WriteBackWhere(volume, [low, high](const FICacheSlot *s) { return s->stamp >= low && s->stamp <= high; });
}

ErrorCode FICacheReleaseVolume(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if (volume->id == 0) return NV3_OK;
  const ErrorCode first = FICacheFlush(volume, 0);
  FICacheForgetVolume(volume);
  return first;
}

ErrorCode FICacheSaveBeforeImages(FIEngineVolume *volume) {
  ErrorCode first = NV3_OK;
  auto one = [&](FICacheSlot *slot) {
    if (volume == nullptr && DroppedAsStale(slot)) return;
    const uint32_t due = FI_SLOT_IN_USE | FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST;
    if ((slot->flags & due) != due || !Owns(slot, volume)) return;
    FIEngineVolume *owner = OwnerOf(slot);
    if (owner == nullptr) return;
    const ErrorCode e = owner->saveBlock != nullptr ? owner->saveBlock(owner, KeyOf(slot)) : NV3_OK;
    if (first == NV3_OK) first = e;
  };
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    one(&gCache.slots[i]);
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    one(slot);
  return first;
}

ErrorCode FICacheForgetVolume(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if (volume->id == 0) return NV3_OK;
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    if ((gCache.slots[i].flags & FI_SLOT_IN_USE) != 0 && Owns(&gCache.slots[i], volume)) FreeSlot(&gCache.slots[i]);
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if ((slot->flags & FI_SLOT_IN_USE) != 0 && Owns(slot, volume)) FreeSlot(slot);
  assert(CacheSound() && !HoldsAnyOf(volume));
  return FIUnbindVolume(volume);
}

uint32_t FICacheNextStamp() { return ++gCache.stamp; }

int32_t FICacheAnyDirty() {
  // What a volume that is gone left dirty will never be written: it is
  // dropped, not counted.
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    if ((gCache.slots[i].flags & FI_SLOT_DIRTY) != 0 && !DroppedAsStale(&gCache.slots[i])) return 1;
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if ((slot->flags & FI_SLOT_DIRTY) != 0 && !DroppedAsStale(slot)) return 1;
  return 0;
}

ErrorCode FICacheAddBuffer(FICacheSlot *slot) {
  if (slot == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  slot->flags = FI_SLOT_EXTRA;
  slot->ownerId = 0;
  SetKey(slot, FI_NO_BLOCK);
  ++gCache.extraCount;
  QUEAdd(&gCache.extras, slot);
  return NV3_OK;
}

ErrorCode FICacheMarkBuffer(FICacheSlot *slot) {
  if (slot == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  slot->flags |= FI_SLOT_MARKED;
  return NV3_OK;
}

ErrorCode FICacheGetStats(FICacheStats *out) {
  if (out == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  *out = gCache.stats;
  return NV3_OK;
}

const FIBlockCache *FICacheState() { return &gCache; }

// --- Index headers ---

ErrorCode FIWriteIndexHeader(FIEngineVolume *volume, FIIndexHeader *header, uint32_t mode) {
  if (volume == nullptr || header == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if ((header->flags & FI_HEADER_CHANGED) == 0 && (mode & 1) == 0) return NV3_OK;
  uint8_t bytes[FI_INDEX_HEADER_SIZE];
  FIIndexHeaderImage image = header->image;
  image.block.self = header->offset;
  if (ErrorCode e = FIEncodeIndexHeader(&image, bytes)) return e;
  if (ErrorCode e = FICacheWrite(volume, header->offset, bytes, FI_INDEX_HEADER_SIZE,
                                 (mode & 4) != 0 ? uint32_t(FI_CACHE_WRITE_NOW) : 0u))
    return e;
  header->flags &= ~uint32_t(FI_HEADER_CHANGED);
  return NV3_OK;
}

ErrorCode FIReadIndexHeader(FIEngineVolume *volume, FIIndexHeader *header) {
  if (volume == nullptr || header == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  uint8_t bytes[FI_INDEX_HEADER_SIZE];
  if (ErrorCode e = FICacheRead(volume, header->offset, bytes, FI_INDEX_HEADER_SIZE)) return e;
  if (BIOGetBE32(bytes) != FI_TYPE_INDEX_HEADER) return NV3_ERR_FI_WRONG_TYPE;
  FIIndexHeaderImage image;
  if (ErrorCode e = FIDecodeIndexHeader(bytes, FI_INDEX_HEADER_SIZE, &image)) return e;
  header->image = image;
  header->flags &= ~uint32_t(FI_HEADER_CHANGED);
  return NV3_OK;
}
