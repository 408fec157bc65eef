// The File Index block cache: 64 home-slot places, batched write-back, and the index headers through it.

#include "toolkit/storage/file_index_cache.h"

#include <cassert>
#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/file_index_free.h"
#include "toolkit/storage/file_index_journal.h"

// Process-wide, under the engine lock.
static FIBlockCache gCache{};

// When each array slot was last handed to a caller, and whether its block
// was found again since it was taken, so that the clean slot given to
// another block is the least recently used of those whose block was never
// asked for again (a leaf a look-up read once), else the least recently used
// of all: the blocks that look-ups pass again and again (the upper levels of
// a B-tree) stay.
static uint32_t gUsed[FI_CACHE_SLOTS];
static uint8_t gFoundAgain[FI_CACHE_SLOTS];
static uint32_t gClock = 0;

// The images of one run of contiguous blocks written back with one write.
static uint8_t gRun[FI_CACHE_SLOTS * FI_BLOCK_SIZE];

static uint32_t KeyOf(const FICacheSlot *slot) { return BIOGetBE32(slot->image + 4); }

// The slot's place in the array; -1 for an extra buffer.
static int32_t IndexOf(const FICacheSlot *slot) {
  if (gCache.slots == nullptr || slot < gCache.slots || slot >= gCache.slots + gCache.slotCount) return -1;
  return int32_t(slot - gCache.slots);
}

static void SetKey(FICacheSlot *slot, uint32_t key) { BIOPutBE32(slot->image + 4, key); }

static void Touch(const FICacheSlot *slot, bool hit) {
  const int32_t i = IndexOf(slot);
  if (i < 0) return;
  gUsed[i] = ++gClock;
  gFoundAgain[i] = hit ? 1 : 0;
}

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

// A slot's flags against its owner (for asserts): a slot in use belongs to
// a volume, a free one to none and is neither dirty, pinned nor due a save;
// only a dirty slot is due a save (the flag goes with the save, the dirty
// one with the write after it); the extra flag marks the callers' buffers,
// never a slot of the array.
[[maybe_unused]] static bool SlotSound(const FICacheSlot *slot) {
  const uint32_t flags = slot->flags;
  if (((flags & FI_SLOT_EXTRA) != 0) != (IndexOf(slot) < 0)) return false;
  if ((flags & FI_SLOT_IN_USE) == 0)
    return slot->ownerId == 0 && (flags & (FI_SLOT_DIRTY | FI_SLOT_PINNED | FI_SLOT_JOURNAL_FIRST)) == 0;
  return slot->ownerId != 0 && ((flags & FI_SLOT_JOURNAL_FIRST) == 0 || (flags & FI_SLOT_DIRTY) != 0);
}

// Returns the slot to the free state; its image is not written.
static void FreeSlot(FICacheSlot *slot) {
  const bool wasInUse = (slot->flags & FI_SLOT_IN_USE) != 0;
  // Invariant 6: a slot in use was counted when it was handed out.
  assert(!wasInUse || gCache.handedOut > 0);
  slot->flags &= FI_SLOT_EXTRA;
  slot->ownerId = 0;
  SetKey(slot, FI_NO_BLOCK);
  if (wasInUse && gCache.handedOut > 0) --gCache.handedOut;
  assert(SlotSound(slot));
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
// asserts): every slot sound (SlotSound), the number handed out the number
// in use (invariant 6).
[[maybe_unused]] static bool CacheSound() {
  int32_t inUse = 0;
  auto one = [&inUse](const FICacheSlot *slot) {
    if ((slot->flags & FI_SLOT_IN_USE) != 0) ++inUse;
    return SlotSound(slot);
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

// 1 when the cache holds the volume's block at `offset` (the free chain's
// hook), else 0.
static int32_t HoldsBlock(FIEngineVolume *volume, uint32_t offset) {
  return FICacheFind(volume, offset) != nullptr ? 1 : 0;
}

ErrorCode FICacheOpen(int32_t, int32_t blockSize) {
  if (blockSize != FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (gCache.users == 0) {
    gCache = FIBlockCache{};
    QUEInit(&gCache.extras, 0);
    gCache.slotCount = FI_CACHE_SLOTS;
    gCache.slots = static_cast<FICacheSlot *>(MMNewPtrClear(int32_t(sizeof(FICacheSlot)) * FI_CACHE_SLOTS));
    if (gCache.slots == nullptr) {
      gCache = FIBlockCache{};
      return NV3_ERR_GEN_NO_MEMORY;
    }
    gClock = 0;
    for (int32_t i = 0; i < FI_CACHE_SLOTS; ++i) {
      SetKey(&gCache.slots[i], FI_NO_BLOCK);
      gUsed[i] = 0;
      gFoundAgain[i] = 0;
    }
    gCache.blockSize = blockSize;
    gCache.lastHit = -1;
    // The free chain below asks the cache whether a block is in use and
    // has it forget the blocks it frees.
    FIFreeCacheHooks hooks{};
    hooks.holds = HoldsBlock;
    hooks.drop = FICacheDrop;
    FISetFreeCacheHooks(&hooks);
  }
  ++gCache.users;
  return NV3_OK;
}

ErrorCode FICacheClose() {
  if (gCache.users <= 0) return NV3_OK;
  if (--gCache.users > 0) return NV3_OK;
  FISetFreeCacheHooks(nullptr);
  MMDisposePtr(gCache.slots);
  gCache.slots = nullptr;
  while (QUEPopHead(&gCache.extras) != nullptr) {
  }
  gCache.extraCount = 0;
  gCache.handedOut = 0;
  gCache.slotCount = 0;
  return NV3_OK;
}

// The array slot i holds the volume's block at `offset`.
static bool Holds(int32_t i, const FIEngineVolume *volume, uint32_t offset) {
  const FICacheSlot *slot = &gCache.slots[i];
  return (slot->flags & FI_SLOT_IN_USE) != 0 && KeyOf(slot) == offset && Owns(slot, volume);
}

FICacheSlot *FICacheFind(FIEngineVolume *volume, uint32_t offset) {
  if (gCache.slots == nullptr || volume == nullptr || volume->id == 0) return nullptr;
  // The block asked for last is the likeliest.
  const int32_t last = gCache.lastHit;
  if (last >= 0 && last < gCache.slotCount && Holds(last, volume, offset)) return &gCache.slots[last];
  const int32_t home = HomeSlot(offset);
  for (int32_t probe = 0; probe < gCache.slotCount; ++probe) {
    int32_t i = home + probe;
    if (i >= gCache.slotCount) i -= gCache.slotCount;
    if (Holds(i, volume, offset)) {
      gCache.lastHit = i;
      return &gCache.slots[i];
    }
  }
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if ((slot->flags & FI_SLOT_IN_USE) != 0 && KeyOf(slot) == offset && Owns(slot, volume)) return slot;
  return nullptr;
}

// --- Write-back ---

// Saves the before-images of the volume's slots that still need one (flag
// journal-first), and clears that flag on each slot whose save is done. The
// batch seam saves them all with one flush of the journal, all or nothing;
// without it (a volume whose seam saves one block at a time) each slot is
// saved alone. The first error; a slot whose save failed keeps its flag.
static ErrorCode SaveBeforeWrite(FIEngineVolume *owner, FICacheSlot **slots, int32_t count) {
  assert(count <= FI_CACHE_SLOTS + 1);
  uint32_t due[FI_CACHE_SLOTS + 1];
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if ((slots[i]->flags & FI_SLOT_JOURNAL_FIRST) != 0) due[n++] = KeyOf(slots[i]);
  if (n == 0) return NV3_OK;
  if (owner->saveBlocks != nullptr) {
    if (ErrorCode e = owner->saveBlocks(owner, due, n)) return e;
    for (int32_t i = 0; i < count; ++i)
      slots[i]->flags &= ~uint32_t(FI_SLOT_JOURNAL_FIRST);
    return NV3_OK;
  }
  ErrorCode first = NV3_OK;
  for (int32_t i = 0; i < count; ++i) {
    if ((slots[i]->flags & FI_SLOT_JOURNAL_FIRST) == 0) continue;
    const ErrorCode e = owner->saveBlock != nullptr ? owner->saveBlock(owner, KeyOf(slots[i])) : NV3_OK;
    if (e == NV3_OK)
      slots[i]->flags &= ~uint32_t(FI_SLOT_JOURNAL_FIRST);
    else if (first == NV3_OK)
      first = e;
  }
  return first;
}

// Writes back dirty slots of one live volume, `count` of them (at most 64),
// their keys ascending: every before-image due is saved first (one journal
// flush), then each run of contiguous blocks goes out with one write.
// Slots whose save failed stay dirty and unwritten; a failed write leaves
// its run dirty (its saves done). Tries every run; the first error.
static ErrorCode WriteBackRuns(FIEngineVolume *owner, FICacheSlot **slots, int32_t count) {
  // Only the owner's dirty blocks go to its container (invariant 2), each
  // block from one slot (invariant 7): the keys of one volume's set rise
  // strictly.
  assert([&] {
    for (int32_t i = 0; i < count; ++i) {
      if (slots[i]->ownerId != owner->id || (slots[i]->flags & FI_SLOT_DIRTY) == 0 || !SlotSound(slots[i]))
        return false;
      if (i > 0 && KeyOf(slots[i - 1]) >= KeyOf(slots[i])) return false;
    }
    return true;
  }());
  ErrorCode first = SaveBeforeWrite(owner, slots, count);
  for (int32_t i = 0; i < count;) {
    if ((slots[i]->flags & FI_SLOT_JOURNAL_FIRST) != 0) {
      ++i;
      continue;
    }
    const uint32_t start = KeyOf(slots[i]);
    int32_t n = 1;
    while (i + n < count && n < FI_CACHE_SLOTS && (slots[i + n]->flags & FI_SLOT_JOURNAL_FIRST) == 0 &&
           KeyOf(slots[i + n]) == start + uint32_t(n) * FI_BLOCK_SIZE)
      ++n;
    const uint8_t *images = slots[i]->image;
    if (n > 1) {
      for (int32_t k = 0; k < n; ++k)
        std::memcpy(gRun + size_t(k) * FI_BLOCK_SIZE, slots[i + k]->image, FI_BLOCK_SIZE);
      images = gRun;
    }
    for (int32_t k = 0; k < n; ++k)
      assert(FIJournalHolds(owner, start + uint32_t(k) * FI_BLOCK_SIZE));
    int32_t reached = 0;
    const ErrorCode e = FIWriteBlocksJournaled(owner, start, images, n, FI_WRITE_SAVED, &reached);
    if (reached != 0) gCache.stats.writeBacks += uint32_t(n);
    if (e == NV3_OK) {
      for (int32_t k = 0; k < n; ++k)
        slots[i + k]->flags &= ~uint32_t(FI_SLOT_DIRTY);
    } else if (first == NV3_OK) {
      first = e;
    }
    i += n;
  }
  return first;
}

// Writes back a set of dirty slots, at most 64: those of volumes that are
// gone are dropped unwritten; a slot keyed 0 or -1 (an image whose self
// offset was wiped) is refused with File Index 9 and stays as it is, since
// writing it would put it over the volume header; the others go volume by
// volume, their blocks in ascending order (WriteBackRuns). The first error.
static ErrorCode WriteBackSet(FICacheSlot **slots, int32_t count) {
  ErrorCode first = NV3_OK;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    FICacheSlot *slot = slots[i];
    if ((slot->flags & (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) != (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) continue;
    const uint32_t key = KeyOf(slot);
    if (key == FI_VOLUME_HEADER_AT || key == FI_NO_BLOCK) {
      if (first == NV3_OK) first = NV3_ERR_FI_WRONG_SELF;
      continue;
    }
    if (OwnerOf(slot) == nullptr) continue;
    // By owner, then by key.
    int32_t at = n;
    while (at > 0 && (slots[at - 1]->ownerId > slot->ownerId ||
                      (slots[at - 1]->ownerId == slot->ownerId && KeyOf(slots[at - 1]) > key))) {
      slots[at] = slots[at - 1];
      --at;
    }
    slots[at] = slot;
    ++n;
  }
  for (int32_t i = 0; i < n;) {
    int32_t m = 1;
    while (i + m < n && slots[i + m]->ownerId == slots[i]->ownerId)
      ++m;
    const ErrorCode e = WriteBackRuns(FILiveVolume(slots[i]->ownerId), slots + i, m);
    if (first == NV3_OK) first = e;
    i += m;
  }
  // A write-back reported as done left none of its blocks dirty.
  assert(first != NV3_OK || [&] {
    for (int32_t i = 0; i < count; ++i)
      if ((slots[i]->flags & (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) == (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) return false;
    return true;
  }());
  return first;
}

// Writes back every slot of the volume (all volumes for null) that `pick`
// accepts: the array's in sets of ascending blocks, then the extra buffers
// one by one. Slots of volumes that are gone are dropped on the way when
// every volume is asked for. Tries all; the first error.
template <typename Pick> static ErrorCode WriteBackWhere(FIEngineVolume *volume, Pick pick) {
  ErrorCode first = NV3_OK;
  FICacheSlot *set[FI_CACHE_SLOTS];
  int32_t n = 0;
  auto wanted = [&](FICacheSlot *slot) {
    if (volume == nullptr && DroppedAsStale(slot)) return false;
    return (slot->flags & (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) == (FI_SLOT_IN_USE | FI_SLOT_DIRTY) && Owns(slot, volume) &&
           pick(slot);
  };
  for (int32_t i = 0; i < gCache.slotCount; ++i)
    if (wanted(&gCache.slots[i])) set[n++] = &gCache.slots[i];
  if (n > 0) first = WriteBackSet(set, n);
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot)) {
    if (!wanted(slot)) continue;
    const ErrorCode e = WriteBackSet(&slot, 1);
    if (first == NV3_OK) first = e;
  }
  return first;
}

// Every unpinned slot is dirty and a slot must be given to another block:
// rather than one write-back (and one journal flush) for each eviction to
// come, every dirty unpinned slot of the victim's volume is written back at
// once, so that the evictions that follow find clean slots. The victim's
// error when it stays dirty.
// The dirty unpinned array slots of `owner` go into `set`; with `saved`,
// only those whose blocks the journal lets be written without a save (their
// before-images saved since the last commit, or not needed). Their number.
static int32_t DirtySlots(FIEngineVolume *owner, bool saved, FICacheSlot **set) {
  int32_t n = 0;
  for (int32_t i = 0; i < gCache.slotCount; ++i) {
    FICacheSlot *slot = &gCache.slots[i];
    const uint32_t flags = slot->flags;
    if ((flags & (FI_SLOT_IN_USE | FI_SLOT_DIRTY | FI_SLOT_PINNED)) == (FI_SLOT_IN_USE | FI_SLOT_DIRTY) &&
        Owns(slot, owner) && (!saved || FIJournalHolds(owner, KeyOf(slot)) == 1))
      set[n++] = slot;
  }
  return n;
}

static ErrorCode WriteBackForEviction(FICacheSlot *victim) {
  FIEngineVolume *owner = OwnerOf(victim);
  if (owner == nullptr) return NV3_OK;
  FICacheSlot *set[FI_CACHE_SLOTS + 1];
  int32_t n = DirtySlots(owner, false, set);
  if (IndexOf(victim) < 0) set[n++] = victim;
  const ErrorCode e = WriteBackSet(set, n);
  return (victim->flags & FI_SLOT_DIRTY) != 0 ? (e != NV3_OK ? e : NV3_ERR_FI_WRONG_SELF) : NV3_OK;
}

// Below this many clean array slots, the dirty ones are written back in a
// batch before a clean slot is taken; those still due a before-image only
// below the second figure.
constexpr int32_t kFewClean = 16;
constexpr int32_t kFewCleanToSave = 4;

// When dirty blocks hold all but a few of the array slots, the few clean
// ones would serve every block read from now on, and a path of blocks used
// over and over (a B-tree descent) would find none of them still cached.
// Then, once the clean slot to take is chosen, the dirty unpinned blocks of
// the volume that owns the least recently used of them are written back:
// at once those that need no before-image (new since the last commit, or
// saved already), which costs no journal flush; the others, whose batch of
// saves costs the journal two flushes (its records, then their count), only
// once fewer than four slots are clean, all together (WriteBackForEviction:
// one batch of saves, contiguous blocks in one write), so that the batches
// are few and large. A failed write-back leaves its blocks dirty, as they
// were: the next flush or commit writes them and reports the failure.
static void WriteBackWhenFewClean() {
  int32_t cleanCount = 0;
  FICacheSlot *oldest = nullptr;
  uint32_t oldestAge = 0;
  for (int32_t i = 0; i < gCache.slotCount; ++i) {
    const FICacheSlot *slot = &gCache.slots[i];
    const uint32_t flags = slot->flags;
    if ((flags & FI_SLOT_PINNED) != 0) continue;
    if ((flags & FI_SLOT_IN_USE) == 0 || (flags & (FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST)) == 0) {
      if (++cleanCount >= kFewClean) return;
      continue;
    }
    if ((flags & FI_SLOT_DIRTY) == 0) continue;
    const uint32_t age = gClock - gUsed[i];
    if (oldest == nullptr || age > oldestAge) {
      oldest = &gCache.slots[i];
      oldestAge = age;
    }
  }
  if (oldest == nullptr) return;
  FIEngineVolume *owner = OwnerOf(oldest);
  FICacheSlot *set[FI_CACHE_SLOTS];
  const int32_t n = owner != nullptr ? DirtySlots(owner, true, set) : 0;
  if (n > 0) WriteBackSet(set, n);
  if (cleanCount + n < kFewCleanToSave) WriteBackForEviction(oldest);
}

// --- Taking slots ---

// The first slot from the home slot on (then the extra buffers) that the
// predicate accepts; null when none does.
template <typename Accept> static FICacheSlot *Probe(int32_t home, Accept accept) {
  for (int32_t probe = 0; probe < gCache.slotCount; ++probe) {
    int32_t i = home + probe;
    if (i >= gCache.slotCount) i -= gCache.slotCount;
    if (accept(&gCache.slots[i])) return &gCache.slots[i];
  }
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if (accept(slot)) return slot;
  return nullptr;
}

// The array slot that the predicate accepts, a block never found again
// before one that was, then the least recently used (the probe order from
// the home slot breaks ties); else the first extra buffer that does; null
// when none does.
constexpr uint32_t kYoung = 16;

template <typename Accept> static FICacheSlot *LeastRecent(int32_t home, Accept accept) {
  FICacheSlot *best = nullptr;
  uint32_t bestUse = 0;
  bool bestFoundAgain = true;
  for (int32_t probe = 0; probe < gCache.slotCount; ++probe) {
    int32_t i = home + probe;
    if (i >= gCache.slotCount) i -= gCache.slotCount;
    if (!accept(&gCache.slots[i])) continue;
    // Ages are told apart across the clock's wrap: the larger distance back
    // from now is the older use.
    const uint32_t age = gClock - gUsed[i];
    // A block taken moments ago (the upper node of a descent still going
    // on) counts as found again until a few more blocks were asked for.
    const bool foundAgain = gFoundAgain[i] != 0 || age < kYoung;
    if (best == nullptr || (bestFoundAgain && !foundAgain) || (foundAgain == bestFoundAgain && age > bestUse)) {
      best = &gCache.slots[i];
      bestUse = age;
      bestFoundAgain = foundAgain;
    }
  }
  if (best != nullptr) return best;
  for (FICacheSlot *slot = NextExtra(nullptr); slot != nullptr; slot = NextExtra(slot))
    if (accept(slot)) return slot;
  return nullptr;
}

ErrorCode FICacheTakeSlot(FIEngineVolume *volume, uint32_t offset, uint32_t mode, FICacheSlot **out) {
  if (volume == nullptr || volume->id == 0 || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (gCache.slots == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  // Invariant 7: a block is given a slot only when no slot holds it.
  assert(FICacheFind(volume, offset) == nullptr);
  const int32_t home = HomeSlot(offset);
  FICacheSlot *slot = nullptr;
  if (gCache.handedOut < gCache.slotCount + gCache.extraCount) {
    slot = Probe(home, [](const FICacheSlot *s) { return (s->flags & FI_SLOT_IN_USE) == 0; });
    // Invariant 6: fewer handed out than there are slots leaves one free.
    assert(slot != nullptr);
  }
  // A slot of a volume that is gone is free, whatever its flags say: it goes
  // before any block of a live volume. The requesting volume is live, so
  // only the others' slots are looked up.
  if (slot == nullptr)
    slot = Probe(home, [volume](FICacheSlot *s) { return s->ownerId != volume->id && DroppedAsStale(s); });
  auto clean = [](const FICacheSlot *s) {
    return (s->flags & (FI_SLOT_DIRTY | FI_SLOT_PINNED | FI_SLOT_JOURNAL_FIRST)) == 0;
  };
  if (slot == nullptr) {
    slot = LeastRecent(home, clean);
    if (slot != nullptr) WriteBackWhenFewClean();
  }
  if (slot == nullptr) slot = LeastRecent(home, [](const FICacheSlot *s) { return (s->flags & FI_SLOT_PINNED) == 0; });
  if (slot == nullptr) return NV3_ERR_GEN_NONE_FREE;
  assert((slot->flags & FI_SLOT_PINNED) == 0 && "a pinned slot is never given to another block");
  if ((slot->flags & FI_SLOT_IN_USE) != 0) {
    if ((slot->flags & FI_SLOT_DIRTY) != 0)
      if (ErrorCode e = WriteBackForEviction(slot)) return e;
    FreeSlot(slot);
  }
  ++gCache.handedOut;
  slot->flags = (slot->flags & FI_SLOT_EXTRA) | FI_SLOT_IN_USE | (mode & (FI_CACHE_MODE_10 | FI_CACHE_MODE_10000));
  slot->ownerId = volume->id;
  slot->stamp = 0;
  std::memset(slot->image, 0, sizeof slot->image);
  SetKey(slot, offset);
  Touch(slot, false);
  *out = slot;
  assert(CacheSound());
  return NV3_OK;
}

ErrorCode FICacheGetBlock(FIEngineVolume *volume, uint32_t offset, uint8_t **image, uint32_t *newOffset,
                          uint32_t mode) {
  if (volume == nullptr || volume->id == 0 || image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (gCache.slots == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  ++gCache.stats.lookups;
  FICacheSlot *slot = nullptr;
  if (offset != FI_NO_BLOCK) {
    slot = FICacheFind(volume, offset);
    if (slot != nullptr) {
      ++gCache.stats.hits;
      Touch(slot, true);
      *image = slot->image;
      return NV3_OK;
    }
    if ((mode & FI_CACHE_ONLY_CACHED) != 0) return NV3_ERR_GEN_NO_FIELD; // not cached
    ++gCache.stats.misses;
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
  if (newOffset == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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

// The slot of an image that holds a block; null for a foreign address and
// for the image of a slot whose block was dropped. A caller that kept the
// image of a block dropped since (freed, or its volume gone) pins and marks
// nothing: a free slot stays neither dirty nor pinned, so it is never
// counted as a change nor kept from the next block.
static FICacheSlot *HeldSlotOf(const uint8_t *image) {
  FICacheSlot *slot = FICacheSlotOf(image);
  return slot != nullptr && (slot->flags & FI_SLOT_IN_USE) != 0 ? slot : nullptr;
}

ErrorCode FICachePin(uint8_t *image) {
  if (FICacheSlot *slot = HeldSlotOf(image)) {
    slot->flags |= FI_SLOT_PINNED;
    assert(SlotSound(slot));
  }
  return NV3_OK;
}

ErrorCode FICacheUnpin(uint8_t *image) {
  if (FICacheSlot *slot = FICacheSlotOf(image)) slot->flags &= ~uint32_t(FI_SLOT_PINNED);
  return NV3_OK;
}

ErrorCode FICacheMarkDirty(uint8_t *image, uint32_t mode) {
  FICacheSlot *slot = HeldSlotOf(image);
  if (slot == nullptr) return NV3_OK;
  slot->flags |= FI_SLOT_DIRTY | FI_SLOT_JOURNAL_FIRST;
  slot->stamp = gCache.stamp;
  assert(SlotSound(slot));
  if ((mode & FI_CACHE_WRITE_NOW) != 0) return FICacheWriteSlot(slot);
  return NV3_OK;
}

ErrorCode FICacheWriteSlot(FICacheSlot *slot) {
  if (slot == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if ((slot->flags & (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) != (FI_SLOT_IN_USE | FI_SLOT_DIRTY)) return NV3_OK;
  return WriteBackSet(&slot, 1);
}

ErrorCode FICacheWriteNow(uint8_t *image) {
  FICacheSlot *slot = FICacheSlotOf(image);
  return slot == nullptr ? NV3_OK : FICacheWriteSlot(slot);
}

ErrorCode FICacheWrite(FIEngineVolume *volume, uint32_t offset, const void *source, int32_t length, uint32_t mode) {
  if (length < 0 || length > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  if (source == nullptr && length > 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(volume, offset, &image, nullptr, 0)) return e;
  if (length > 0) std::memmove(image, source, size_t(length));
  return FICacheMarkDirty(image, mode);
}

ErrorCode FICacheRead(FIEngineVolume *volume, uint32_t offset, void *destination, int32_t length) {
  if (length < 0 || length > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  if (destination == nullptr && length > 0) return NV3_ERR_GEN_BAD_ARGUMENT;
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

ErrorCode FICacheFlush(FIEngineVolume *volume, uint32_t) {
  return WriteBackWhere(volume, [](const FICacheSlot *) { return true; });
}

ErrorCode FICacheFlushStamps(FIEngineVolume *volume, uint32_t, uint32_t low, uint32_t high) {
  if (low == 0xFFFFFFFF) low = gCache.stamp;
  if (high == 0xFFFFFFFF) high = gCache.stamp;
  return WriteBackWhere(volume, [low, high](const FICacheSlot *s) { return s->stamp >= low && s->stamp <= high; });
}

ErrorCode FICacheReleaseVolume(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (slot == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  slot->flags = FI_SLOT_EXTRA;
  slot->ownerId = 0;
  SetKey(slot, FI_NO_BLOCK);
  ++gCache.extraCount;
  QUEAdd(&gCache.extras, slot);
  return NV3_OK;
}

ErrorCode FICacheMarkBuffer(FICacheSlot *slot) {
  if (slot == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  slot->flags |= FI_SLOT_MARKED;
  return NV3_OK;
}

ErrorCode FICacheGetStats(FICacheStats *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = gCache.stats;
  return NV3_OK;
}

const FIBlockCache *FICacheState() { return &gCache; }

// --- Index headers ---

ErrorCode FIWriteIndexHeader(FIEngineVolume *volume, FIIndexHeader *header, uint32_t mode) {
  if (volume == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (volume == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t bytes[FI_INDEX_HEADER_SIZE];
  if (ErrorCode e = FICacheRead(volume, header->offset, bytes, FI_INDEX_HEADER_SIZE)) return e;
  if (BIOGetBE32(bytes) != FI_TYPE_INDEX_HEADER) return NV3_ERR_FI_WRONG_TYPE;
  FIIndexHeaderImage image;
  if (ErrorCode e = FIDecodeIndexHeader(bytes, FI_INDEX_HEADER_SIZE, &image)) return e;
  header->image = image;
  header->flags &= ~uint32_t(FI_HEADER_CHANGED);
  return NV3_OK;
}
