// File Index walks, checks and repairs of a stored file, raw block reads, export and recovery of data.

#include "toolkit/storage/file_index_walk.h"

#include <cstring>
#include <new>
#include <vector>

#include "toolkit/foundation/chartables.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/file_index_check.h"

namespace {

using Locked = FIPackageLock;

constexpr int32_t kMaxDepth = FI_MAX_LEVELS; // list levels below the root
constexpr uint32_t kAnyType = 0xFFFFFFFF;
constexpr int32_t kExportBuffer = 16384;
constexpr int32_t kExportBufferMin = 1024;
constexpr int32_t kLastTries = 16; // reads from the container's end for its last readable block

struct WalkRun {
  FIVolume *volume;
  FIEngineVolume *engine;
  uint32_t flags;
  FIWalkInfo *info;
  FIWalkCallback callback;
  uintptr_t user;
  std::vector<bool> seen; // by block index below the end of data
};

} // namespace

static bool IsHeaderOffset(uint32_t offset) {
  return offset % FI_BLOCK_SIZE == 0 && offset >= FI_FIRST_FREE && offset < FI_ADDRESS_END;
}

// --- The list check ---

ErrorCode FICheckListBlock(const uint8_t *image, uint32_t offset, uint32_t expectedType, uint32_t expectedFirst,
                           FIWalkInfo *info) {
  if (image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIListHeader list;
  FIDecodeListHeader(image, FI_BLOCK_SIZE, &list);
  const uint32_t type = list.block.type;
  const uint32_t self = list.block.self;
  const uint32_t link = list.block.link;
  const uint16_t flags = list.flags;
  const uint16_t count = list.count;
  const uint32_t span = list.span;
  const uint32_t first = list.first;
  const uint32_t parent = list.parent;
  uint32_t bits = 0;
  if (type != expectedType) bits |= FI_WALK_WRONG_TYPE;
  // A self offset that is aligned but names another place is as wrong as
  // an unaligned one: the block is not the list that was linked.
  if (self % FI_BLOCK_SIZE != 0 || self != offset || link % FI_BLOCK_SIZE != 0 || parent % FI_BLOCK_SIZE != 0)
    bits |= FI_WALK_BAD_LINK;
  if (flags > FI_LIST_LEAF || span == 0 || (flags == FI_LIST_LEAF && span != 1)) bits |= FI_WALK_BAD_FLAGS;
  if (count > FI_LIST_ENTRIES) bits |= FI_WALK_BAD_COUNT;
  if ((type == FI_TYPE_LIST_ROOT && first != 0) || first != expectedFirst) bits |= FI_WALK_BAD_FIRST;
  if (info != nullptr) {
    info->offset = offset;
    info->expectedType = expectedType;
    info->foundType = type;
    info->problems |= bits;
  }
  return ErrorCode(bits);
}

// Whether a list can be read as a list at all: its entries are believed
// only then.
static bool Readable(const FIListHeader &list) {
  return (list.block.type == FI_TYPE_LIST_ROOT || list.block.type == FI_TYPE_LIST) && list.flags <= FI_LIST_LEAF &&
         list.count <= FI_LIST_ENTRIES && list.span != 0;
}

// The first data block number of a list's child i; a sum past 32 bits can
// match no list, so it becomes a number no list carries in its place.
static uint32_t ChildFirst(uint32_t first, uint32_t span, uint32_t i) {
  const uint64_t n = uint64_t(first) + uint64_t(span) * i;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFF : uint32_t(n);
}

// --- Walks ---

// A block as the volume sees it now: the cache's image when it holds the
// block, else the container's bytes, read without entering the cache.
static ErrorCode ReadView(FIEngineVolume *engine, uint32_t offset, uint8_t *buffer, int32_t length) {
  uint8_t *image = nullptr;
  if (FICacheGetBlock(engine, offset, &image, nullptr, FI_CACHE_ONLY_CACHED) == NV3_OK) {
    std::memcpy(buffer, image, size_t(length));
    return NV3_OK;
  }
  return FIReadAt(&engine->file, offset, buffer, length);
}

// A link a walk may follow: a block offset below the end of data, not
// reached before in this walk, a list at most 32 levels below the root (its
// data blocks one more). 0 or FI_WALK_BAD_LINK.
static uint32_t Reach(WalkRun *run, uint32_t offset, int32_t depth, int32_t deepest) {
  if (depth > deepest || offset % FI_BLOCK_SIZE != 0 || offset < FI_FIRST_FREE) return FI_WALK_BAD_LINK;
  const uint32_t index = offset / FI_BLOCK_SIZE;
  if (index >= run->seen.size() || run->seen[index]) return FI_WALK_BAD_LINK;
  run->seen[index] = true;
  return 0;
}

static void Note(FIWalkInfo *info, uint32_t bits, ErrorCode error) {
  info->problems |= bits;
  if (info->error == NV3_OK && (bits != 0 || error != NV3_OK))
    info->error = error != NV3_OK ? error : NV3_ERR_GEN_NOT_MADE; // a damaged list
}

static ErrorCode Tell(WalkRun *run, int32_t code, intptr_t extra) {
  if (run->callback == nullptr) return NV3_OK;
  return run->callback(code, run->user, run->volume, run->volume, run->info, extra) != 0 ? NV3_ERR_GEN_STOPPED : NV3_OK;
}

// After a block's report: a problem ends the walk unless the caller asked
// to go on.
static ErrorCode AfterProblem(const WalkRun *run, uint32_t bits) {
  // A damaged list stops the walk unless it was asked to go on.
  return bits != 0 && (run->flags & FI_WALK_GO_ON) == 0 ? ErrorCode(NV3_ERR_GEN_NOT_MADE) : ErrorCode(NV3_OK);
}

static ErrorCode WalkData(WalkRun *run, uint32_t offset, uint32_t number, int32_t depth) {
  FIWalkInfo *info = run->info;
  info->depth = depth;
  info->offset = offset;
  info->expectedType = FI_TYPE_DATA;
  info->foundType = 0;
  uint32_t bits = Reach(run, offset, depth, kMaxDepth + 1);
  ErrorCode error = NV3_OK;
  if (bits == 0) {
    uint8_t bytes[FI_BLOCK_HEADER_SIZE];
    error = ReadView(run->engine, offset, bytes, FI_BLOCK_HEADER_SIZE);
    if (error != NV3_OK) {
      bits |= FI_WALK_READ_FAILED;
    } else {
      FIBlockHeader head;
      FIDecodeBlockHeader(bytes, FI_BLOCK_HEADER_SIZE, &head);
      info->foundType = head.type;
      if (head.type != FI_TYPE_DATA) bits |= FI_WALK_WRONG_TYPE;
      if (head.self != offset) bits |= FI_WALK_BAD_LINK;
      if (head.count != number) bits |= FI_WALK_BAD_FIRST;
    }
  }
  Note(info, bits, error);
  ++info->words[1];
  if (ErrorCode e = Tell(run, FI_CB_DATA_BLOCK, intptr_t(number))) return e;
  return AfterProblem(run, bits);
}

static ErrorCode WalkList(WalkRun *run, uint32_t offset, uint32_t expectedType, uint32_t first, int32_t depth) {
  FIWalkInfo *info = run->info;
  info->depth = depth;
  info->offset = offset;
  info->expectedType = expectedType;
  info->foundType = 0;
  uint32_t bits = Reach(run, offset, depth, kMaxDepth);
  ErrorCode error = NV3_OK;
  uint8_t image[FI_BLOCK_SIZE];
  FIListHeader list{};
  bool readable = false;
  if (bits == 0) {
    error = ReadView(run->engine, offset, image, FI_BLOCK_SIZE);
    if (error != NV3_OK) {
      bits |= FI_WALK_READ_FAILED;
    } else {
      bits |= uint32_t(FICheckListBlock(image, offset, expectedType, first, info));
      FIDecodeListHeader(image, FI_BLOCK_SIZE, &list);
      readable = Readable(list);
    }
  }
  Note(info, bits, error);
  if (ErrorCode e = Tell(run, FI_CB_LIST_BLOCK, 0)) return e;
  if (ErrorCode e = AfterProblem(run, bits)) return e;
  if (!readable) return NV3_OK;
  const bool leaf = list.flags == FI_LIST_LEAF;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t child = FIGetListEntry(image, int32_t(i));
    const ErrorCode e = leaf ? WalkData(run, child, ChildFirst(first, 1, i), depth + 1)
                             : WalkList(run, child, FI_TYPE_LIST, ChildFirst(first, list.span, i), depth + 1);
    if (e != NV3_OK) return e;
  }
  return NV3_OK;
}

static ErrorCode WalkBlocksLocked(FIVolume *volume, uint32_t root, uint32_t flags, FIWalkInfo *info,
                                  FIWalkCallback callback, uintptr_t user) {
  std::memset(info, 0, sizeof *info);
  info->words[0] = root;
  if (root % FI_BLOCK_SIZE != 0) {
    info->offset = root;
    Note(info, FI_WALK_BAD_ROOT, NV3_OK);
    return NV3_ERR_GEN_NOT_MADE; // a damaged list
  }
  WalkRun run{volume, &volume->engine.volume, flags, info, callback, user, {}};
  try {
    run.seen.assign(volume->engine.volume.header.fields.endOfData / FI_BLOCK_SIZE, false);
  } catch (const std::bad_alloc &) {
    return NV3_ERR_GEN_NO_MEMORY;
  }
  return WalkList(&run, root, FI_TYPE_LIST_ROOT, 0, 0);
}

ErrorCode FIWalkBlocks(FIVolume *volume, uint32_t rootOffset, uint32_t flags, FIWalkInfo *info, FIWalkCallback callback,
                       uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  FIWalkInfo scratch;
  return FINoteError(volume,
                     WalkBlocksLocked(volume, rootOffset, flags, info != nullptr ? info : &scratch, callback, user));
}

// A stored file found by name: its header (the open record's own when the
// file is open, else `scratch` read from the volume), the header's offset
// and the current root list (the open record's, which may not be written
// back yet, else the header's entry).
struct NamedFile {
  FIIndexHeader scratch{};
  FIIndexHeader *header = nullptr;
  uint32_t offset = 0;
  uint32_t root = 0;
};

// Looks the file up and judges its header: 0; -2 when the name is absent;
// General 8 with the problem noted in the info for a header offset that is
// no block offset or a header that cannot be read.
static ErrorCode FindNamedFile(FIVolume *volume, const char *name, FIWalkInfo *info, NamedFile *file) {
  if (ErrorCode e = FIFindFile(volume, name, &file->offset)) return e;
  if (!IsHeaderOffset(file->offset)) {
    info->offset = file->offset;
    Note(info, FI_WALK_BAD_HEADER_OFFSET, NV3_OK);
    return NV3_ERR_GEN_NOT_MADE; // a damaged list
  }
  if (FIFile *open = FIOpenRecordOf(volume, file->offset)) {
    file->header = &open->header;
    file->root = open->entry.list.root;
    return NV3_OK;
  }
  if (ErrorCode e = FIOpenFileHeader(&volume->engine, &file->scratch, file->offset)) {
    info->offset = file->offset;
    Note(info, FI_WALK_NO_HEADER, e);
    return NV3_ERR_GEN_NOT_MADE; // a damaged list
  }
  file->header = &file->scratch;
  FIDirEntry entry{};
  FIDecodeDirEntry(file->scratch.image.userData, &entry);
  file->root = entry.list.root;
  return NV3_OK;
}

// The caller's info record, or `scratch` without one; cleared.
static FIWalkInfo *ClearedInfo(FIWalkInfo *info, FIWalkInfo *scratch) {
  FIWalkInfo *in = info != nullptr ? info : scratch;
  std::memset(in, 0, sizeof *in);
  return in;
}

ErrorCode FIWalkFile(FIVolume *volume, const char *name, FIWalkInfo *info, uint32_t flags, FIWalkCallback callback,
                     uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  FIWalkInfo scratch;
  FIWalkInfo *in = ClearedInfo(info, &scratch);
  NamedFile file;
  if (ErrorCode e = FindNamedFile(volume, name, in, &file)) return FINoteError(volume, e);
  if (file.root == 0) return FINoteError(volume, NV3_OK);
  return FINoteError(volume, WalkBlocksLocked(volume, file.root, flags, in, callback, user));
}

ErrorCode FIWalkFileIndexes(FIVolume *volume, const char *name, FIWalkInfo *info, uint32_t, FIWalkCallback callback,
                            uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  FIWalkInfo scratch;
  FIWalkInfo *in = ClearedInfo(info, &scratch);
  NamedFile file;
  if (ErrorCode e = FindNamedFile(volume, name, in, &file)) return FINoteError(volume, e);
  const FIIndexHeader *header = file.header;
  in->words[0] = file.root;
  in->offset = file.offset;
  if (callback != nullptr) {
    const int32_t count = header->image.count;
    bool stop = callback(FI_CB_HEADER, user, volume, volume, header, reinterpret_cast<intptr_t>(name)) != 0;
    stop = stop || callback(FI_CB_INDEX_COUNT, user, volume, volume, in, count) != 0;
    for (int32_t i = 1; !stop && i <= count; ++i)
      stop = callback(FI_CB_INDEX, user, volume, volume, in, i) != 0;
    if (stop) return FINoteError(volume, NV3_ERR_GEN_STOPPED);
  }
  return FINoteError(volume, NV3_OK);
}

ErrorCode FIRepairFile(FIVolume *volume, const char *name) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  FIWalkInfo info{};
  NamedFile file;
  if (ErrorCode e = FindNamedFile(volume, name, &info, &file)) return FINoteError(volume, e);
  const FIIndexHeader *header = file.header;
  const uint32_t offset = file.offset;
  // The descriptors are copied: a repair rewrites the header on disk, and
  // an open record's image must not change under the loop.
  FIIndexDescriptor descriptors[FI_MAX_INDEXES];
  std::memcpy(descriptors, header->image.descriptors, sizeof descriptors);
  const FIIndexVolumeSettings settings{volume->engine.volume.openFlags, volume->engine.writeMode};
  bool failed = false;
  for (int32_t n = 0; n < FI_MAX_INDEXES; ++n)
    if (descriptors[n].root != 0 && FIRepairIndex(&volume->engine.volume, offset, n, &settings) != NV3_OK)
      failed = true;
  return FINoteError(volume, failed ? ErrorCode(NV3_ERR_FI_REPAIR_FAILED) : ErrorCode(NV3_OK));
}

// --- Block reads ---

static ErrorCode ReadChecked(FAFile *file, uint8_t *buffer, int32_t size, uint32_t offset, uint32_t expectedType) {
  if (file == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (size < FI_BLOCK_HEADER_SIZE || size > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  if (offset % uint32_t(size) != 0) return NV3_ERR_FI_NOT_ALIGNED;
  if (ErrorCode e = FIReadAt(file, offset, buffer, size)) return e;
  FIBlockHeader head;
  FIDecodeBlockHeader(buffer, size, &head);
  if (head.self != offset) return NV3_ERR_FI_SELF_MISMATCH;
  if (FIBlockTypeIndex(head.type) < 0) return NV3_ERR_FI_UNKNOWN_TYPE;
  if (expectedType != kAnyType && head.type != expectedType) return NV3_ERR_FI_TYPE_MISMATCH;
  return NV3_OK;
}

ErrorCode FIReadCheckedBlock(FAFile *file, void *buffer, int32_t size, uint32_t offset, uint32_t expectedType) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FINoteError(nullptr, ReadChecked(file, static_cast<uint8_t *>(buffer), size, offset, expectedType));
}

ErrorCode FIReadRawBlock(FIVolume *volume, void *buffer, uint32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume) || buffer == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, FIReadAt(&volume->engine.volume.file, offset, buffer, FI_BLOCK_SIZE));
}

// --- Export ---

ErrorCode FIExportToFile(FIFile *file, FAFile *native, int32_t *count, FIWalkInfo *info, FIWalkCallback callback,
                         uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (count != nullptr) *count = 0;
  if (!FIFileIsOpen(file) || native == nullptr) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  FIWalkInfo scratch;
  FIWalkInfo *in = ClearedInfo(info, &scratch);
  int32_t size = kExportBuffer;
  auto *buffer = static_cast<uint8_t *>(MMNewPtr(size));
  while (buffer == nullptr && size > kExportBufferMin) {
    size /= 2;
    buffer = static_cast<uint8_t *>(MMNewPtr(size));
  }
  if (buffer == nullptr) return FINoteFileError(file, NV3_ERR_GEN_NO_MEMORY);
  const int32_t total = FIGetSize(file);
  in->words[0] = uint32_t(total);
  ErrorCode first = NV3_OK;
  if (callback != nullptr && callback(FI_CB_EXPORT_START, user, file->volume, native, in, total) != 0)
    first = NV3_ERR_GEN_STOPPED;
  int32_t done = 0;
  while (first == NV3_OK && done < total) {
    const int32_t want = total - done < size ? total - done : size;
    const int32_t n = FIRead(file, buffer, want, 0, done);
    if (n <= 0) {
      first = n < 0 ? n : FIGetFileError(file);
      if (first == NV3_OK) first = NV3_ERR_OS_END_OF_FILE;
      break;
    }
    const int32_t written = FAWrite(native, buffer, n, FA_FROM_CURRENT, 0);
    if (written != n) {
      first = FAGetError(native);
      if (first == NV3_OK) first = NV3_ERR_OS_END_OF_FILE;
      break;
    }
    done += n;
    in->words[1] = uint32_t(done);
    if (callback != nullptr && callback(FI_CB_EXPORT_PIECE, user, file->volume, native, in, done) != 0)
      first = NV3_ERR_GEN_STOPPED;
  }
  MMDisposePtr(buffer);
  if (count != nullptr) *count = done;
  if (first != NV3_OK && in->error == NV3_OK) in->error = first;
  return FINoteFileError(file, first);
}

// --- Recovery ---

namespace {

struct Recovery {
  FAFile *container;
  FAFile *destination;
  uint32_t id;
  uint32_t blocks; // whole blocks of the container that are read
  FIWalkInfo *info;
  FIWalkCallback callback;
  uintptr_t user;
  std::vector<uint32_t> where; // data block k -> its offset (0: unknown)
  std::vector<bool> placed;    // data block k written
  std::vector<bool> seen;      // lists reached, by block index
  uint32_t highest;            // the highest block number placed, + 1
  uint32_t lastUsed;           // that block's used bytes
  int32_t end;                 // the destination's size so far
  int32_t count;               // blocks placed
};

} // namespace

// The file's blocks named by its list tree, into `where`. False when a list
// cannot be read or believed (what it found is noted in the info).
static bool Collect(Recovery *r, uint32_t offset, uint32_t expectedType, uint32_t first, int32_t depth) {
  const uint32_t index = offset / FI_BLOCK_SIZE;
  if (depth > kMaxDepth || offset % FI_BLOCK_SIZE != 0 || offset < FI_FIRST_FREE || index >= r->blocks ||
      r->seen[index]) {
    Note(r->info, FI_WALK_BAD_LINK, NV3_OK);
    return false;
  }
  r->seen[index] = true;
  uint8_t image[FI_BLOCK_SIZE];
  if (ErrorCode e = ReadChecked(r->container, image, FI_BLOCK_SIZE, offset, expectedType)) {
    Note(r->info,
         e == NV3_ERR_FI_TYPE_MISMATCH || e == NV3_ERR_FI_UNKNOWN_TYPE ? FI_WALK_WRONG_TYPE : FI_WALK_READ_FAILED, e);
    return false;
  }
  const ErrorCode bits = FICheckListBlock(image, offset, expectedType, first, nullptr);
  if (bits != 0) {
    Note(r->info, uint32_t(bits), NV3_OK);
    return false;
  }
  FIListHeader list;
  FIDecodeListHeader(image, FI_BLOCK_SIZE, &list);
  const bool leaf = list.flags == FI_LIST_LEAF;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t child = FIGetListEntry(image, int32_t(i));
    if (leaf) {
      const uint32_t k = ChildFirst(first, 1, i);
      if (k >= r->where.size()) {
        Note(r->info, FI_WALK_BAD_FIRST, NV3_OK);
        return false;
      }
      r->where[k] = child;
    } else if (!Collect(r, child, FI_TYPE_LIST, ChildFirst(first, list.span, i), depth + 1)) {
      return false;
    }
  }
  return true;
}

// Writes data block k's bytes into the destination. 0, the destination's
// error, or General 7 when the callback asks to stop.
static ErrorCode Place(Recovery *r, const uint8_t *image, uint32_t offset, uint32_t k) {
  const int32_t at = int32_t(k * uint32_t(FI_DATA_PER_BLOCK));
  // A destination held in memory is not written past its end: a hole
  // before the block is made first, as zeros.
  if (at > r->end)
    if (ErrorCode e = FASetSize(r->destination, at)) return e;
  if (FAWrite(r->destination, image + FI_DATA_AT, FI_DATA_PER_BLOCK, FA_FROM_START, at) != FI_DATA_PER_BLOCK) {
    const ErrorCode e = FAGetError(r->destination);
    return e < 0 ? e : NV3_ERR_OS_END_OF_FILE;
  }
  if (at + FI_DATA_PER_BLOCK > r->end) r->end = at + FI_DATA_PER_BLOCK;
  r->placed[k] = true;
  ++r->count;
  if (k + 1 > r->highest) {
    r->highest = k + 1;
    FIBlockHeader head;
    FIDecodeBlockHeader(image, FI_BLOCK_HEADER_SIZE, &head);
    const uint16_t used = head.used;
    r->lastUsed = used >= 1 && used <= FI_DATA_PER_BLOCK ? used : FI_DATA_PER_BLOCK;
  }
  r->info->offset = offset;
  r->info->words[1] = uint32_t(r->count);
  if (r->callback != nullptr &&
      r->callback(FI_CB_RECOVER_BLOCK, r->user, nullptr, r->destination, r->info, r->count) != 0)
    return NV3_ERR_GEN_STOPPED;
  return NV3_OK;
}

// Whether a '*DAT' block's owner words can be the id's: the low half at 18
// as made, the word at 16 the high half as made or a used count since.
static bool Owned(const Recovery *r, const uint8_t *image) { return FIDataBlockOwnedBy(image, r->id); }

// A data block's number in its file: its header's count word.
static uint32_t DataNumber(const uint8_t *image) {
  FIBlockHeader head;
  FIDecodeBlockHeader(image, FI_BLOCK_HEADER_SIZE, &head);
  return head.count;
}

// Places the blocks the tree named, each read checked and owned by the file
// with the number its place gives. 0 or Place's error.
static ErrorCode PlaceNamed(Recovery *r) {
  uint8_t image[FI_BLOCK_SIZE];
  for (uint32_t k = 0; k < r->where.size(); ++k) {
    const uint32_t offset = r->where[k];
    if (offset == 0 || offset / FI_BLOCK_SIZE >= r->blocks) continue;
    const ErrorCode e = ReadChecked(r->container, image, FI_BLOCK_SIZE, offset, FI_TYPE_DATA);
    if (e != NV3_OK || !Owned(r, image) || DataNumber(image) != k) {
      Note(r->info, e == NV3_OK ? FI_WALK_BAD_LINK : FI_WALK_READ_FAILED, e);
      continue;
    }
    if (ErrorCode e2 = Place(r, image, offset, k)) return e2;
  }
  return NV3_OK;
}

// Reads every block of the container and places the file's data blocks not
// placed yet whose numbers lie below `limit`. 0 or Place's error.
static ErrorCode Scan(Recovery *r, uint32_t limit) {
  uint8_t image[FI_BLOCK_SIZE];
  for (uint32_t index = 0; index < r->blocks; ++index) {
    const uint32_t offset = index * uint32_t(FI_BLOCK_SIZE);
    if (ReadChecked(r->container, image, FI_BLOCK_SIZE, offset, FI_TYPE_DATA) != NV3_OK || !Owned(r, image)) continue;
    const uint32_t k = DataNumber(image);
    if (k >= limit || r->placed[k]) continue;
    if (ErrorCode e = Place(r, image, offset, k)) return e;
  }
  return NV3_OK;
}

static ErrorCode RecoverLocked(Recovery *r) {
  // What the file's header says, when it can be read and believed.
  uint8_t image[FI_BLOCK_SIZE];
  FIDirEntry entry{};
  bool headerSound = false;
  const ErrorCode he = r->id / FI_BLOCK_SIZE < r->blocks
                           ? ReadChecked(r->container, image, FI_BLOCK_SIZE, r->id, FI_TYPE_INDEX_HEADER)
                           : NV3_ERR_OS_END_OF_FILE;
  if (he == NV3_OK) {
    FIDecodeDirEntry(image + FI_BLOCK_HEADER_SIZE, &entry);
    headerSound = entry.list.root != 0 && entry.list.bytesPerBlock == uint32_t(FI_DATA_PER_BLOCK) &&
                  entry.list.blockCount <= r->blocks &&
                  uint64_t(entry.size) <= uint64_t(entry.list.blockCount) * FI_DATA_PER_BLOCK;
  }
  if (!headerSound) Note(r->info, FI_WALK_NO_HEADER, he);
  // A file holds no more data blocks than the container holds blocks, and
  // its bytes must stay addressable by the destination's 32-bit positions.
  uint32_t limit = headerSound ? entry.list.blockCount : r->blocks;
  const uint32_t addressable = uint32_t(0x7FFFFFFF / FI_DATA_PER_BLOCK);
  if (limit > addressable) limit = addressable;
  try {
    r->placed.assign(limit, false);
    if (headerSound) {
      r->where.assign(limit, 0);
      r->seen.assign(r->blocks, false);
    }
  } catch (const std::bad_alloc &) {
    return NV3_ERR_GEN_NO_MEMORY;
  }
  // Blocks the tree named before a damaged list are still judged one by
  // one; whatever is missing after them is looked for by scanning.
  if (headerSound) {
    Collect(r, entry.list.root, FI_TYPE_LIST_ROOT, 0, 0);
    if (ErrorCode e = PlaceNamed(r)) return e;
  }
  if (uint32_t(r->count) < limit)
    if (ErrorCode e = Scan(r, limit)) return e;
  uint32_t size = 0;
  if (headerSound) {
    const uint32_t room = limit * uint32_t(FI_DATA_PER_BLOCK);
    size = entry.size < room ? entry.size : room;
  } else if (r->highest > 0) {
    size = (r->highest - 1) * uint32_t(FI_DATA_PER_BLOCK) + r->lastUsed;
  }
  return FASetSize(r->destination, int32_t(size));
}

static bool SameText(const char *a, const char *b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (CSToLower(static_cast<unsigned char>(*a)) != CSToLower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Whether the two records name one file: emptying the destination would
// then cut the container.
static bool SameFile(const FAFile *a, const FAFile *b) {
  return a == b || (a->spec.drive == b->spec.drive && SameText(a->spec.folder, b->spec.folder) &&
                    SameText(a->spec.name, b->spec.name));
}

ErrorCode FIRecoverFile(FAFile *container, FAFile *destination, uint32_t fileId, int32_t *count, FIWalkInfo *info,
                        FIWalkCallback callback, uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (count != nullptr) *count = 0;
  if (container == nullptr || destination == nullptr || SameFile(container, destination))
    return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  FIWalkInfo scratch;
  FIWalkInfo *in = ClearedInfo(info, &scratch);
  if (!IsHeaderOffset(fileId)) return FINoteError(nullptr, NV3_ERR_FI_NOT_ALIGNED);
  uint64_t length = 0;
  if (ErrorCode e = FIGetContainerLength(container, &length)) return FINoteError(nullptr, e);
  // Whole blocks only, within what block offsets can name; a tail that
  // cannot be read is left off (a few tries from the end).
  uint64_t whole = length / FI_BLOCK_SIZE;
  if (whole > FI_ADDRESS_END / FI_BLOCK_SIZE) whole = FI_ADDRESS_END / FI_BLOCK_SIZE;
  uint32_t blocks = uint32_t(whole);
  uint8_t probe[FI_BLOCK_SIZE];
  for (int32_t tries = 0; tries < kLastTries && blocks > 0; ++tries) {
    if (FIReadAt(container, (blocks - 1) * uint32_t(FI_BLOCK_SIZE), probe, FI_BLOCK_SIZE) == NV3_OK) break;
    --blocks;
  }
  in->words[0] = blocks;
  if (ErrorCode e = FASetSize(destination, 0)) return FINoteError(nullptr, e);
  if (callback != nullptr && callback(FI_CB_RECOVER_START, user, nullptr, destination, in, blocks) != 0)
    return FINoteError(nullptr, NV3_ERR_GEN_STOPPED);
  Recovery r{container, destination, fileId, blocks, in, callback, user, {}, {}, {}, 0, 0, 0, 0};
  const ErrorCode e = RecoverLocked(&r);
  if (count != nullptr) *count = r.count;
  return FINoteError(nullptr, e);
}
