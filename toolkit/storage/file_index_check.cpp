// File Index tree checks, count repair, tree walks, freeing a whole tree, deleting an index, and block checks.

#include "toolkit/storage/file_index_check.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "platform/byte_io.h"
#include "toolkit/storage/file_index_cache.h"
#include "toolkit/storage/file_index_free.h"

// Checks, repairs, walks, frees and deletes File Index B-trees, and judges single blocks:
// FICheckBlock tests the type, the self offset, the used length when a volume is given, and then
// FICheckOffset. Checks and walks read nodes straight from the file, while frees go through the
// cache. A check tests each node's type, self link, used length and entry tiling. In a counted
// index it also compares recorded subtree counts with what lies below, and it can rewrite them
// with a journaled write. Each run keeps a set of offsets already reached, seeded with its root,
// so a cycle or a second parent stops at the link instead of recursing.
ErrorCode FICheckBlock(const FIEngineVolume *volume, const uint8_t *node, uint32_t expected, int32_t btreeOnly) {
  if (node == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t type = BIOGetBE32(node);
  const bool btree = type == FI_TYPE_ROOT || type == FI_TYPE_NODE;
  if (btreeOnly ? !btree : FIEngineBlockTypeIndex(type) < 0) return NV3_ERR_FI_WRONG_TYPE;
  const uint32_t self = BIOGetBE32(node + 4);
  if (expected != FI_NO_BLOCK && self != expected) return NV3_ERR_FI_WRONG_SELF;
  if (volume != nullptr && BIOGetBE16(node + 16) > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FICheckOffset(volume, self);
}

// --- Checks ---

namespace {

// Shared state of one check. `counted` is copied from the descriptor flag, and lastOffset ends up
// holding the offset of the last node finished.
struct CheckRun {
  FIEngineVolume *volume;
  const FIIndexDescriptor *descriptor;
  uint32_t mode;
  uint32_t *lastOffset;
  FICheckReport *report;
  FICheckProc callback;
  void *data;
  std::unordered_set<uint32_t> seen;
  bool counted;
};

} // namespace

// Remembers the node; false when it was reached before.
static bool FirstVisit(std::unordered_set<uint32_t> *seen, uint32_t offset, ErrorCode *error) {
  // insert's second is false for a duplicate. An allocation failure also returns false but sets
  // General no-memory, which is how callers tell the two cases apart.
  try {
    return seen->insert(offset).second;
  } catch (...) {
    *error = NV3_ERR_GEN_NO_MEMORY;
    return false;
  }
}

// Merges a child's result into the node's: errors win, codes combine.
static void Combine(ErrorCode *result, ErrorCode child) {
  // A negative result already recorded sticks. Otherwise a negative child replaces it and positive
  // codes are OR-ed: 2 then 16 gives 18, 18 then -5 gives -5, and a later 4 leaves -5.
  if (*result < 0) return;
  if (child < 0)
    *result = child;
  else
    *result |= child;
}

static ErrorCode CheckNode(CheckRun *run, uint32_t offset, bool isRoot, int64_t expected, int32_t depthLeft,
                           uint32_t *total);

// A child link: judged, then checked with the count its parent records.
static ErrorCode CheckChild(CheckRun *run, uint32_t child, int64_t expected, int32_t depthLeft, uint32_t *total) {
  // A misaligned child is the positive bad-link code, not the negative bad-offset error the root
  // gets, so with go-on the rest of the parent is still checked.
  if (child % FI_BLOCK_SIZE != 0) return FI_CHECK_BAD_LINK;
  ErrorCode memory = NV3_OK;
  // A link to a node already reached is reported and not followed, which bounds recursion even
  // when the links form a cycle.
  if (!FirstVisit(&run->seen, child, &memory)) return memory < 0 ? memory : FI_CHECK_BAD_LINK;
  return CheckNode(run, child, false, expected, depthLeft, total);
}

static ErrorCode CheckNode(CheckRun *run, uint32_t offset, bool isRoot, int64_t expected, int32_t depthLeft,
                           uint32_t *total) {
  const bool repair = (run->mode & FI_CHECK_REPAIR) != 0;
  if (run->report != nullptr) run->report->words[3] = offset;
  if (offset % FI_BLOCK_SIZE != 0) return NV3_ERR_FI_BAD_OFFSET;
  if (repair && total == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  // `before` keeps the image as read, so after repair a byte compare shows whether any count
  // changed.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[FI_BLOCK_SIZE]);
  std::unique_ptr<uint8_t[]> before(new (std::nothrow) uint8_t[FI_BLOCK_SIZE]);
  ErrorCode result = NV3_OK;
  uint8_t *node = buffer.get();
  uint32_t found = 0;
  // Runs on every exit after the allocations. It records lastOffset, copies a negative result into
  // words[5] and tells the callback, which gets a null image when no buffer exists.
  auto finish = [&](ErrorCode r) -> ErrorCode {
    if (run->lastOffset != nullptr) *run->lastOffset = offset;
    if (r < 0 && run->report != nullptr) run->report->words[5] = uint32_t(r);
    if (run->callback != nullptr) run->callback(r, offset, node, depthLeft, run->data);
    return r;
  };
  if (node == nullptr || before == nullptr) {
    node = nullptr;
    return finish(NV3_ERR_GEN_NO_MEMORY);
  }
  // Read directly from the file, so a dirty cached copy is not seen; FICheckIndex flushes before a
  // repair for that reason.
  if (ErrorCode e = FIReadAt(&run->volume->file, offset, node, FI_BLOCK_SIZE)) return finish(e);
  std::memcpy(before.get(), node, FI_BLOCK_SIZE);

  const uint32_t type = BIOGetBE32(node);
  if (type != (isRoot ? FI_TYPE_ROOT : FI_TYPE_NODE)) {
    if (run->report != nullptr) run->report->words[7] = type;
    return finish(FI_CHECK_WRONG_TYPE);
  }
  if (BIOGetBE32(node + 4) != offset) return finish(FI_CHECK_BAD_LINK);
  // Entries live in the 1004 bytes behind the header: a used length beyond
  // them would send the entry walk past the node.
  const int16_t used = int16_t(BIOGetBE16(node + 16));
  // used is read as signed, so a stored length with its top bit set is negative and rejected.
  if (used < 0 || used > FI_NODE_ROOM) return finish(FI_CHECK_BAD_USED);
  uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  // Entry lengths are judged before any count is added up.
  uint32_t stored = BIOGetBE32(node + 12);
  // First pass: every entry must fit before any child is followed. `stored` sums the leftmost
  // count at +12 and each entry's count at +8; for example 3, 2 and 1 give 6, which must equal
  // what the parent records.
  for (int32_t at = 0; at < used;) {
    const ErrorCode length = FIEntryLength(run->descriptor, entries + at, used - at);
    if (length < 1) return finish(FI_CHECK_BAD_ENTRY);
    stored += BIOGetBE32(entries + at + 8);
    at += length;
  }
  // Only compared outside repair; in repair the counts are rewritten instead.
  if (!repair && run->counted && expected >= 0 && int64_t(stored) != expected) return finish(FI_CHECK_BAD_COUNT);

  const bool goOn = (run->mode & FI_CHECK_GO_ON) != 0;
  // With no depth left, no child is visited and the recorded total is taken as found.
  if (depthLeft < 1) {
    found = stored;
  } else {
    const uint32_t link = BIOGetBE32(node + 8);
    if (link != FI_NO_BLOCK) {
      uint32_t below = 0;
      const ErrorCode r =
          CheckChild(run, link, run->counted ? int64_t(BIOGetBE32(node + 12)) : -1, depthLeft - 1, &below);
      Combine(&result, r);
      // The count is rewritten only when the child's subtree checked clean, so a damaged subtree
      // keeps its old count.
      if (repair && r == NV3_OK) BIOPutBE32(node + 12, below);
      found += below;
    } else if (repair) {
      BIOPutBE32(node + 12, 0);
    } else if (run->counted && BIOGetBE32(node + 12) != 0) {
      Combine(&result, FI_CHECK_BAD_COUNT);
    }
    // Stops after the first positive code unless go-on is set; a negative error always stops.
    for (int32_t at = 0; at < used && (result == NV3_OK || goOn) && result >= 0;) {
      uint8_t *e = entries + at;
      // The length was already proven to fit in the first pass.
      const int32_t length = FIEntryLength(run->descriptor, e, used - at);
      const uint32_t right = BIOGetBE32(e);
      if (right != FI_NO_BLOCK) {
        uint32_t below = 0;
        // An entry's count covers its right subtree plus itself, so an entry count of 5 means the
        // right child should hold 4.
        const int64_t want = run->counted ? int64_t(BIOGetBE32(e + 8)) - 1 : -1;
        const ErrorCode r = CheckChild(run, right, want, depthLeft - 1, &below);
        Combine(&result, r);
        if (repair && r == NV3_OK) BIOPutBE32(e + 8, below + 1);
        found += below + 1;
      } else {
        if (repair)
          BIOPutBE32(e + 8, 1);
        else if (run->counted && BIOGetBE32(e + 8) != 1)
          Combine(&result, FI_CHECK_BAD_COUNT);
        found += 1;
      }
      at += length;
    }
  }
  // Written even when a problem was met, so the total may be partial.
  if (total != nullptr) *total = found;
  // Nothing is written outside repair, or when anything in this subtree failed.
  if (!repair || result != NV3_OK) return finish(result);
  // Any count changed reaches the disk, also when the node's total did
  // not; the cache's older copy is forgotten.
  if (std::memcmp(before.get(), node, FI_BLOCK_SIZE) != 0) {
    // Journaled: in safe mode a rollback must find the node as it was.
    if (ErrorCode e = FIWriteBlockJournaled(run->volume, node)) return finish(e);
    FICacheDrop(run->volume, offset);
  }
  return finish(NV3_OK);
}

ErrorCode FICheckTree(FIEngineVolume *volume, const FIIndexDescriptor *descriptor, uint32_t mode, uint32_t offset,
                      int32_t isRoot, int64_t expected, int32_t depthLeft, uint32_t *lastOffset, uint32_t *total,
                      FICheckReport *report, FICheckProc callback, void *data) {
  if (volume == nullptr || descriptor == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (report != nullptr) std::memset(report, 0, sizeof *report);
  CheckRun run{volume, descriptor, mode, lastOffset, report, callback, data, {}, false};
  run.counted = (descriptor->flags & FI_INDEX_COUNTED) != 0;
  ErrorCode memory = NV3_OK;
  // The root is entered first, so a link back to it is a bad link.
  FirstVisit(&run.seen, offset, &memory);
  if (memory < 0) return memory;
  return CheckNode(&run, offset, isRoot != 0, expected, depthLeft, total);
}

// Reads the header at the offset and picks descriptor n; General 12 when
// the index is open.
static ErrorCode PickIndex(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, FIIndexHeader *header) {
  if (volume == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < 0 || n >= FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_INDEX;
  // Tested before any read, so an open index is refused without touching the disk.
  if (FIIndexIsOpen(volume, headerOffset, n)) return NV3_ERR_GEN_BUSY;
  std::memset(header, 0, sizeof *header);
  header->offset = headerOffset;
  if (ErrorCode e = FIReadIndexHeader(volume, header)) return e;
  const FIIndexDescriptor &d = header->image.descriptors[n];
  // A root of 0 marks an undefined slot; DeleteOne leaves deleted indexes that way.
  if (d.root == 0) return NV3_ERR_FI_UNDEFINED;
  if (d.dataLength < 0 || FIMaxEntryLength(&d) > FI_ENTRY_MAX) return NV3_ERR_GEN_BAD_ARGUMENT;
  return NV3_OK;
}

ErrorCode FICheckIndex(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, uint32_t mode, uint32_t *lastOffset,
                       FICheckReport *report, FICheckProc callback, void *data, const FIIndexVolumeSettings *) {
  FIIndexHeader header;
  if (ErrorCode e = PickIndex(volume, headerOffset, n, &header)) return e;
  FIIndexDescriptor &d = header.image.descriptors[n];
  const bool counted = (d.flags & FI_INDEX_COUNTED) != 0;
  const bool repair = (mode & FI_CHECK_REPAIR) != 0;
  // A repair works on the disk: what the cache holds goes there first.
  if (repair)
    if (ErrorCode e = FICacheFlush(volume, 0)) return e;
  uint32_t total = 0;
  // The root is checked as a root and, in a counted index, must total the header's entry count.
  const ErrorCode r = FICheckTree(volume, &d, mode, d.root, 1, counted ? int64_t(d.entries) : -1, FI_CHECK_DEPTH,
                                  lastOffset, &total, report, callback, data);
  // The header is updated only after a clean repair of a counted index.
  if (r != NV3_OK || !repair || !counted) return r;
  // The count goes through the cache in every mode: in safe mode the
  // commit takes it (a repair reported done must have stored its count).
  d.entries = total;
  header.flags |= FI_HEADER_CHANGED;
  return FIWriteIndexHeader(volume, &header, 0);
}

ErrorCode FICheckIndexes(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, uint32_t mode, uint32_t *lastOffset,
                         const FIIndexVolumeSettings *settings) {
  return FICheckIndex(volume, headerOffset, n, mode, lastOffset, nullptr, nullptr, nullptr, settings);
}

ErrorCode FIRepairIndex(FIEngineVolume *volume, uint32_t headerOffset, int32_t n,
                        const FIIndexVolumeSettings *settings) {
  FIIndexHeader header;
  if (ErrorCode e = PickIndex(volume, headerOffset, n, &header)) return e;
  // An uncounted index has no counts to repair, so the tree is not read at all.
  if ((header.image.descriptors[n].flags & FI_INDEX_COUNTED) == 0) return NV3_OK;
  // Receives lastOffset, which this entry point does not report.
  uint32_t last = 0;
  return FICheckIndex(volume, headerOffset, n, FI_CHECK_REPAIR, &last, nullptr, nullptr, nullptr, settings);
}

// --- Walks ---

namespace {

struct WalkRun {
  FIEngineVolume *volume;
  const FIIndexDescriptor *descriptor;
  FIWalkProc callback;
  void *data;
  std::unordered_set<uint32_t> seen;
};

} // namespace

// A child link of a walk or a free run: a block offset inside the data,
// not reached before, not below the deepest level a tree can have.
static ErrorCode JudgeChild(const FIEngineVolume *volume, std::unordered_set<uint32_t> *seen, uint32_t child,
                            int32_t depth) {
  // A child must lie at or past FI_FIRST_FREE and pass FICheckOffset. A child past the level limit
  // gives wrong-type, and one already reached gives bad-offset.
  if (child < FI_FIRST_FREE || FICheckOffset(volume, child) != NV3_OK) return NV3_ERR_FI_BAD_OFFSET;
  if (depth >= FI_MAX_LEVELS) return NV3_ERR_FI_WRONG_TYPE;
  ErrorCode memory = NV3_OK;
  if (!FirstVisit(seen, child, &memory)) return memory < 0 ? memory : NV3_ERR_FI_BAD_OFFSET;
  return NV3_OK;
}

// The node's own verdict: block rules, then its entries.
static ErrorCode JudgeNode(const FIEngineVolume *volume, const FIIndexDescriptor *d, const uint8_t *node,
                           uint32_t offset) {
  // btreeOnly is 1, so only root and node types pass. FICheckNodeEntries then judges the entries,
  // which lets the child loops trust FIEntryLength.
  if (ErrorCode e = FICheckBlock(volume, node, offset, 1)) return e;
  return FICheckNodeEntries(d, node);
}

static ErrorCode WalkNode(WalkRun *run, uint32_t offset, int32_t depth) {
  uint8_t node[FI_BLOCK_SIZE];
  ErrorCode result = NV3_OK;
  // Stays null unless the read succeeded, so the callback sees an image only for a node actually
  // read.
  const uint8_t *shown = nullptr;
  if (offset % FI_BLOCK_SIZE != 0) {
    result = NV3_ERR_FI_BAD_OFFSET;
  } else if ((result = FIReadAt(&run->volume->file, offset, node, FI_BLOCK_SIZE)) == NV3_OK) {
    shown = node;
    result = JudgeNode(run->volume, run->descriptor, node, offset);
  }
  if (result == NV3_OK) {
    const int32_t used = BIOGetBE16(node + 16);
    const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
    // at = -1 stands for the leftmost link at +8. From 0 on, at is the byte position of each
    // entry, whose first word is its right child.
    for (int32_t at = -1; at < used;) {
      const uint32_t child = at < 0 ? BIOGetBE32(node + 8) : BIOGetBE32(entries + at);
      const int32_t next = at < 0 ? 0 : at + FIEntryLength(run->descriptor, entries + at, used - at);
      at = next;
      if (child == FI_NO_BLOCK) continue;
      // A rejected child goes to the callback with a null image and the child's depth; an answer
      // of 0 skips it and the walk goes on.
      ErrorCode r = JudgeChild(run->volume, &run->seen, child, depth + 1);
      if (r == NV3_OK) {
        r = WalkNode(run, child, depth + 1);
        if (r != NV3_OK) return r; // already told to the callback, which ended the walk
        continue;
      }
      if (run->callback == nullptr) return r;
      if (int32_t answer = run->callback(r, child, nullptr, depth + 1, run->data)) return answer;
    }
  }
  if (run->callback == nullptr) return result;
  // Told after all children, so the callback sees nodes in post-order.
  return run->callback(result, offset, shown, depth, run->data);
}

ErrorCode FIIndexWalk(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, FIWalkProc callback, void *data) {
  FIIndexHeader header;
  if (ErrorCode e = PickIndex(volume, headerOffset, n, &header)) return e;
  const FIIndexDescriptor &d = header.image.descriptors[n];
  WalkRun run{volume, &d, callback, data, {}};
  ErrorCode memory = NV3_OK;
  FirstVisit(&run.seen, d.root, &memory);
  if (memory < 0) return memory;
  return WalkNode(&run, d.root, 0);
}

// --- Freeing a tree ---

namespace {

struct FreeRun {
  FIEngineVolume *volume;
  const FIIndexDescriptor *descriptor;
  FIFreeTreeProc callback;
  void *data;
  std::unordered_set<uint32_t> seen;
};

} // namespace

// Without a callback every question answers 0. Bad nodes and bad links are then left in place and
// the freeing goes on.
static int32_t Ask(FreeRun *run, int32_t event, int32_t detail, int32_t depth, uint32_t offset, const uint8_t *node) {
  if (run->callback == nullptr) return 0;
  return run->callback(run->volume, event, detail, depth, offset, node, run->data);
}

static ErrorCode FreeNode(FreeRun *run, uint32_t offset, int32_t depth) {
  uint8_t node[FI_BLOCK_SIZE];
  uint8_t *image = nullptr;
  // Unlike a check or walk, this read goes through the cache. The image is copied, and the
  // judgment, child loop and final push all use the local copy.
  ErrorCode verdict = FICacheGetBlock(run->volume, offset, &image, nullptr, 0);
  if (verdict == NV3_OK) {
    std::memcpy(node, image, FI_BLOCK_SIZE);
    verdict = JudgeNode(run->volume, run->descriptor, node, offset);
  }
  // A node that cannot be read or fails its checks is not pushed. The callback's answer is
  // returned, and 0 leaves the node and its subtree allocated.
  if (verdict != NV3_OK) return Ask(run, 1, verdict, depth, offset, verdict == NV3_OK ? node : nullptr);
  if (int32_t answer = Ask(run, 0, 0, depth, offset, node)) return answer;
  const int32_t used = BIOGetBE16(node + 16);
  const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  for (int32_t at = -1; at < used;) {
    const uint32_t child = at < 0 ? BIOGetBE32(node + 8) : BIOGetBE32(entries + at);
    // Kept before `at` advances, so event 2 reports the failing link's own position, -1 for the
    // leftmost.
    const int32_t position = at;
    at = at < 0 ? 0 : at + FIEntryLength(run->descriptor, entries + at, used - at);
    if (child == FI_NO_BLOCK) continue;
    // On a bad link, an answer of 0 skips that child, leaving its subtree as it is.
    if (JudgeChild(run->volume, &run->seen, child, depth + 1) != NV3_OK) {
      if (int32_t answer = Ask(run, 2, position, depth, offset, node)) return answer;
      continue;
    }
    // A nonzero result from a child ends the whole freeing, and this node is not pushed.
    if (ErrorCode e = FreeNode(run, child, depth + 1)) return e;
  }
  // Pushed after every child has been handled, so children reach the free chain before their
  // parent.
  return FIPushFreeBlock(run->volume, offset, node);
}

ErrorCode FIFreeTree(FIEngineVolume *volume, const FIIndexDescriptor *descriptor, uint32_t offset,
                     FIFreeTreeProc callback, void *data, int32_t depth) {
  if (volume == nullptr || descriptor == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FreeRun run{volume, descriptor, callback, data, {}};
  ErrorCode memory = NV3_OK;
  FirstVisit(&run.seen, offset, &memory);
  if (memory < 0) return memory;
  // The root itself must be a usable block offset at or past FI_FIRST_FREE.
  if (FICheckOffset(volume, offset) != NV3_OK || offset == FI_NO_BLOCK || offset < FI_FIRST_FREE)
    return NV3_ERR_FI_BAD_OFFSET;
  return FreeNode(&run, offset, depth);
}

// --- Deleting an index ---

static ErrorCode DeleteOne(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, FIFreeTreeProc callback,
                           void *data, const FIIndexVolumeSettings *settings) {
  // Each index is tested on its own, so with n = -1 an open index stops the loop after earlier
  // ones were already deleted.
  if (FIIndexIsOpen(volume, header->offset, n)) return NV3_ERR_GEN_BUSY;
  FIIndexContext c{};
  if (ErrorCode e = FISelectIndex(&c, volume, header, n, 0, settings)) return e;
  if (ErrorCode e = FIFreeTree(volume, &c.descriptor, c.descriptor.root, callback, data, 0)) return e;
  // Root 0 marks the slot undefined, which PickIndex and FIDeleteIndex's loop test.
  header->image.descriptors[n].root = 0;
  // The count never goes below 0.
  if (header->image.count > 0) --header->image.count;
  header->flags |= FI_HEADER_CHANGED;
  // In safe mode the header is only marked changed here, not written.
  const bool safe = settings != nullptr && (settings->openFlags & FI_VOLUME_SAFE) != 0;
  return safe ? NV3_OK : FIWriteIndexHeader(volume, header, 0);
}

ErrorCode FIDeleteIndex(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, FIFreeTreeProc callback, void *data,
                        const FIIndexVolumeSettings *settings) {
  if (volume == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < -1 || n >= FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_INDEX;
  // Flushed before anything is freed, so the cache holds no pending changes to the trees about to
  // be released.
  if (ErrorCode e = FICacheFlush(volume, 0)) return e;
  if (n >= 0) return DeleteOne(volume, header, n, callback, data, settings);
  for (int32_t i = 0; i < FI_MAX_INDEXES; ++i) {
    if (header->image.descriptors[i].root == 0) continue;
    if (ErrorCode e = DeleteOne(volume, header, i, callback, data, settings)) return e;
  }
  return NV3_OK;
}
