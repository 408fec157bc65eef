// The File Index container block format (headers, list blocks, volume header) and the raw block transfers.

#include "toolkit/storage/file_index_block.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/storage/file_index_io.h"

// Place in this table is a type's number: FIBlockTypeIndex returns it, and the first seven places
// are the ones FIEngineBlockTypeIndex accepts, so the order must not change.
static constexpr uint32_t kTypeTable[] = {
    FI_TYPE_VOLUME, FI_TYPE_VOLUME_OLD, FI_TYPE_INDEX_HEADER, FI_TYPE_FREE, FI_TYPE_EMPTY,
    FI_TYPE_ROOT,   FI_TYPE_NODE,       FI_TYPE_LIST_ROOT,    FI_TYPE_LIST, FI_TYPE_DATA,
};

// Reads the 20-byte block header as big-endian words: type at 0, self at 4, link at 8, count at
// 12, then the 16-bit used at 16 and check at 18. Nothing is validated beyond the length; a buffer
// shorter than FI_BLOCK_HEADER_SIZE gives General bad argument and leaves out untouched.
ErrorCode FIDecodeBlockHeader(const uint8_t *bytes, int32_t length, FIBlockHeader *out) {
  if (bytes == nullptr || out == nullptr || length < FI_BLOCK_HEADER_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  out->type = BIOGetBE32(bytes);
  out->self = BIOGetBE32(bytes + 4);
  out->link = BIOGetBE32(bytes + 8);
  out->count = BIOGetBE32(bytes + 12);
  out->used = BIOGetBE16(bytes + 16);
  out->check = BIOGetBE16(bytes + 18);
  return NV3_OK;
}

// Writes the exact layout FIDecodeBlockHeader reads, so an encode then decode returns every field
// unchanged.
ErrorCode FIEncodeBlockHeader(const FIBlockHeader *header, uint8_t *out) {
  if (header == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  BIOPutBE32(out, header->type);
  BIOPutBE32(out + 4, header->self);
  BIOPutBE32(out + 8, header->link);
  BIOPutBE32(out + 12, header->count);
  BIOPutBE16(out + 16, header->used);
  BIOPutBE16(out + 18, header->check);
  return NV3_OK;
}

// A linear search over the ten known types: a type's place, or -1 for any word not in the table.
int32_t FIBlockTypeIndex(uint32_t type) {
  for (int32_t i = 0; i < int32_t(sizeof kTypeTable / sizeof kTypeTable[0]); ++i)
    if (kTypeTable[i] == type) return i;
  return -1;
}

// The first seven places of the table are the engine's own types.
static constexpr int32_t kEngineTypes = 7;

// Narrows FIBlockTypeIndex to the engine's types: places 7 to 9 (list root, list, data) give -1,
// as does an unknown type, whose -1 already passes the comparison unchanged.
int32_t FIEngineBlockTypeIndex(uint32_t type) {
  const int32_t index = FIBlockTypeIndex(type);
  return index < kEngineTypes ? index : -1;
}

// --- Volume header ---

// Which of the 13 volume words are big-endian; the others are stored least
// significant byte first, a mixture older volumes carry and that must stay.
static constexpr bool kBigEndianWord[13] = {true, true,  true,  true,  true,  true, false,
                                            true, false, false, false, false, false};

// Fixes the on-disk order: word i lands at byte 4*i of a field set, so committedEnd is word 6 at
// byte 24 and commitStamp is word 9 at byte 36.
static void FieldsToWords(const FIVolumeFields &f, uint32_t *w) {
  const uint32_t words[13] = {f.blockSize,     f.freeHead,      f.endOfData,       f.allocatedEnd, f.reserved36,
                              f.reserved40,    f.committedEnd,  f.committedLength, f.reserved52,   f.commitStamp,
                              f.reserved60[0], f.reserved60[1], f.reserved60[2]};
  std::memcpy(w, words, sizeof words);
}

// The inverse of FieldsToWords; both must keep the same word order or fields move on disk.
static void WordsToFields(const uint32_t *w, FIVolumeFields *f) {
  f->blockSize = w[0];
  f->freeHead = w[1];
  f->endOfData = w[2];
  f->allocatedEnd = w[3];
  f->reserved36 = w[4];
  f->reserved40 = w[5];
  f->committedEnd = w[6];
  f->committedLength = w[7];
  f->reserved52 = w[8];
  f->commitStamp = w[9];
  f->reserved60[0] = w[10];
  f->reserved60[1] = w[11];
  f->reserved60[2] = w[12];
}

// Writes 13 words, 52 bytes, taking each word's byte order from kBigEndianWord. For example, word
// 7 (committedLength) is big-endian while words 6 and 8 around it are little-endian.
static void PutFields(const FIVolumeFields &fields, uint8_t *at) {
  uint32_t w[13];
  FieldsToWords(fields, w);
  for (int i = 0; i < 13; ++i) {
    if (kBigEndianWord[i])
      BIOPutBE32(at + 4 * i, w[i]);
    else
      BIOPutLE32(at + 4 * i, w[i]);
  }
}

// Reads back with the same per-word byte order PutFields used, so a round trip through the two
// keeps every field.
static void GetFields(const uint8_t *at, FIVolumeFields *fields) {
  uint32_t w[13];
  for (int i = 0; i < 13; ++i)
    w[i] = kBigEndianWord[i] ? BIOGetBE32(at + 4 * i) : BIOGetLE32(at + 4 * i);
  WordsToFields(w, fields);
}

// The volume header is the 20-byte block header, the live fields at byte 20 and the committed copy
// at byte 72, each 52 bytes. The nested encode cannot fail here because both pointers are already
// checked.
ErrorCode FIEncodeVolumeHeader(const FIVolumeHeader *header, uint8_t *out) {
  if (header == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIEncodeBlockHeader(&header->block, out);
  PutFields(header->fields, out + 20);
  PutFields(header->committed, out + 72);
  return NV3_OK;
}

// Only decodes; the caller runs FICheckVolumeHeader before believing the result, as
// FIReadVolumeHeader does.
ErrorCode FIDecodeVolumeHeader(const uint8_t *bytes, int32_t length, FIVolumeHeader *out) {
  if (bytes == nullptr || out == nullptr || length < FI_VOLUME_HEADER_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIDecodeBlockHeader(bytes, length, &out->block);
  GetFields(bytes + 20, &out->fields);
  GetFields(bytes + 72, &out->committed);
  return NV3_OK;
}

// A whole-block offset no further than the last addressable block; offset 0 passes.
static bool IsBlockOffset(uint32_t offset) { return offset % FI_BLOCK_SIZE == 0 && offset <= FI_LAST_BLOCK; }

// Only the live fields are checked; the committed copy at byte 72 is taken as read. endOfData must
// be block-aligned and lie between FI_FIRST_FREE and FI_ADDRESS_END. freeHead is either
// FI_NO_BLOCK or a block from FI_FIRST_FREE up to, but not including, endOfData.
ErrorCode FICheckVolumeHeader(const FIVolumeHeader *header) {
  if (header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (header->block.type != FI_TYPE_VOLUME && header->block.type != FI_TYPE_VOLUME_OLD) return NV3_ERR_FI_WRONG_TYPE;
  if (header->block.self != FI_VOLUME_HEADER_AT) return NV3_ERR_FI_WRONG_SELF;
  const FIVolumeFields &f = header->fields;
  if (f.blockSize != uint32_t(FI_BLOCK_SIZE)) return NV3_ERR_FI_BAD_OFFSET;
  if (f.endOfData % FI_BLOCK_SIZE != 0 || f.endOfData < FI_FIRST_FREE || f.endOfData > FI_ADDRESS_END)
    return NV3_ERR_FI_BAD_OFFSET;
  if (f.allocatedEnd % FI_BLOCK_SIZE != 0 || f.allocatedEnd > FI_ADDRESS_END) return NV3_ERR_FI_BAD_OFFSET;
  if (f.freeHead != FI_NO_BLOCK &&
      (!IsBlockOffset(f.freeHead) || f.freeHead < FI_FIRST_FREE || f.freeHead >= f.endOfData))
    return NV3_ERR_FI_BAD_OFFSET;
  return NV3_OK;
}

// Rounds up to whole blocks in 64 bits so it cannot wrap: 0 stays 0, and FI_BLOCK_SIZE + 1 becomes
// 2 * FI_BLOCK_SIZE.
uint64_t FIBlockReach(uint64_t length) { return (length + FI_BLOCK_SIZE - 1) / FI_BLOCK_SIZE * FI_BLOCK_SIZE; }

// `reach` is the container's length in whole blocks. endOfData must lie within it. committedLength
// may run past it by up to FI_GROWTH_BLOCKS blocks, and is tested only when it is at least
// endOfData; a shorter committed length passes here.
ErrorCode FICheckVolumeReach(const FIVolumeFields *fields, uint64_t reach) {
  if (fields == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (fields->endOfData > reach) return NV3_ERR_FI_BAD_OFFSET;
  const uint64_t room = reach + uint64_t(FI_GROWTH_BLOCKS) * FI_BLOCK_SIZE;
  if (fields->committedLength >= fields->endOfData && fields->committedLength > room) return NV3_ERR_FI_BAD_OFFSET;
  return NV3_OK;
}

// A fresh header: every word zero, including self, link and count, then an empty free list and
// data ending at FI_FIRST_FREE. The committed copy starts equal to the live fields.
ErrorCode FINewVolumeHeader(uint32_t type, FIVolumeHeader *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  out->block.type = type;
  out->fields.blockSize = FI_BLOCK_SIZE;
  out->fields.freeHead = FI_NO_BLOCK;
  out->fields.endOfData = FI_FIRST_FREE;
  out->committed = out->fields;
  return NV3_OK;
}

// --- Index header ---

static constexpr int32_t kCountAt = 148;
// Descriptor n lies at 150 + 16 * n, just behind the 16-bit count at 148.
static constexpr int32_t kDescriptorsAt = 150;
static constexpr int32_t kDescriptorSize = 16;

// The byte order depends on the slot: slots below `count` are big-endian and the rest
// little-endian. With count 2, slot 1 is written big-endian and slot 2 little-endian. The four
// single bytes are the same either way. `descriptor` is dereferenced unchecked.
void FIPutIndexDescriptor(const FIIndexDescriptor *descriptor, int32_t n, int32_t count, uint8_t *at) {
  const FIIndexDescriptor &d = *descriptor;
  const bool bigEndian = n < count;
  at[0] = d.keyLength;
  at[1] = d.keyType;
  at[2] = d.flags;
  at[3] = d.workFlags;
  if (bigEndian) {
    BIOPutBE16(at + 4, uint16_t(d.dataLength));
    BIOPutBE16(at + 6, d.depth);
    BIOPutBE32(at + 8, d.root);
    BIOPutBE32(at + 12, d.entries);
  } else {
    BIOPutLE16(at + 4, uint16_t(d.dataLength));
    BIOPutLE16(at + 6, d.depth);
    BIOPutLE32(at + 8, d.root);
    BIOPutLE32(at + 12, d.entries);
  }
}

// Mirrors FIPutIndexDescriptor; dataLength's 16 bits are read back as signed.
static void GetDescriptor(const uint8_t *at, bool bigEndian, FIIndexDescriptor *d) {
  d->keyLength = at[0];
  d->keyType = at[1];
  d->flags = at[2];
  d->workFlags = at[3];
  d->dataLength = int16_t(bigEndian ? BIOGetBE16(at + 4) : BIOGetLE16(at + 4));
  d->depth = bigEndian ? BIOGetBE16(at + 6) : BIOGetLE16(at + 6);
  d->root = bigEndian ? BIOGetBE32(at + 8) : BIOGetLE32(at + 8);
  d->entries = bigEndian ? BIOGetBE32(at + 12) : BIOGetLE32(at + 12);
}

// Writes all FI_MAX_INDEXES slots, whatever count is, each in the byte order its position below or
// above count chooses. A count above FI_MAX_INDEXES is refused before anything is written.
ErrorCode FIEncodeIndexHeader(const FIIndexHeaderImage *image, uint8_t *out) {
  if (image == nullptr || out == nullptr || image->count > FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIEncodeBlockHeader(&image->block, out);
  std::memcpy(out + 20, image->userData, FI_USER_DATA_SIZE);
  for (int32_t n = 0; n < FI_MAX_INDEXES; ++n)
    FIPutIndexDescriptor(&image->descriptors[n], n, image->count, out + kDescriptorsAt + kDescriptorSize * n);
  BIOPutBE16(out + kCountAt, image->count);
  return NV3_OK;
}

// The count is read first because it decides each descriptor's byte order. A count above
// FI_MAX_INDEXES gives General bad index before `out` is touched.
ErrorCode FIDecodeIndexHeader(const uint8_t *bytes, int32_t length, FIIndexHeaderImage *out) {
  if (bytes == nullptr || out == nullptr || length < FI_INDEX_HEADER_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint16_t count = BIOGetBE16(bytes + kCountAt);
  if (count > FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_INDEX;
  out->count = count;
  FIDecodeBlockHeader(bytes, length, &out->block);
  std::memcpy(out->userData, bytes + 20, FI_USER_DATA_SIZE);
  for (int32_t n = 0; n < FI_MAX_INDEXES; ++n)
    GetDescriptor(bytes + kDescriptorsAt + kDescriptorSize * n, n < count, &out->descriptors[n]);
  return NV3_OK;
}

// --- List blocks ---

static constexpr int32_t kListFlagsAt = 20;
// The list header follows the 20-byte block header: flags at 20, count at 22, span at 24, first at
// 28, parent at 32.
static constexpr int32_t kListCountAt = 22;
static constexpr int32_t kListSpanAt = 24;
static constexpr int32_t kListFirstAt = 28;
static constexpr int32_t kListParentAt = 32;

// Nothing is checked here: the type, self, count and span are the caller's to verify before using
// the list.
ErrorCode FIDecodeListHeader(const uint8_t *bytes, int32_t length, FIListHeader *out) {
  if (bytes == nullptr || out == nullptr || length < FI_LIST_HEADER_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIDecodeBlockHeader(bytes, length, &out->block);
  out->flags = BIOGetBE16(bytes + kListFlagsAt);
  out->count = BIOGetBE16(bytes + kListCountAt);
  out->span = BIOGetBE32(bytes + kListSpanAt);
  out->first = BIOGetBE32(bytes + kListFirstAt);
  out->parent = BIOGetBE32(bytes + kListParentAt);
  return NV3_OK;
}

ErrorCode FIEncodeListHeader(const FIListHeader *header, uint8_t *out) {
  if (header == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIEncodeBlockHeader(&header->block, out);
  BIOPutBE16(out + kListFlagsAt, header->flags);
  BIOPutBE16(out + kListCountAt, header->count);
  BIOPutBE32(out + kListSpanAt, header->span);
  BIOPutBE32(out + kListFirstAt, header->first);
  BIOPutBE32(out + kListParentAt, header->parent);
  return NV3_OK;
}

// Entry i is the big-endian word at FI_LIST_HEADER_SIZE + 4 * i. The range assert stops only
// builds without NDEBUG; others read wherever i points.
uint32_t FIGetListEntry(const uint8_t *block, int32_t i) {
  assert(block != nullptr && i >= 0 && i < FI_LIST_ENTRIES);
  return BIOGetBE32(block + FI_LIST_HEADER_SIZE + 4 * i);
}

void FIPutListEntry(uint8_t *block, int32_t i, uint32_t offset) {
  assert(block != nullptr && i >= 0 && i < FI_LIST_ENTRIES);
  BIOPutBE32(block + FI_LIST_HEADER_SIZE + 4 * i, offset);
}

// --- Volume record ---

// Process-wide, under the engine lock. A live volume with id n sits at
// place n mod 256: ids are handed out so that their place is free, which
// makes a look-up one comparison.
static uint32_t gLastVolumeId = 0;

namespace {
// One place of the live table; id 0 marks it free, and volume is the record bound under that id.
struct LiveVolume {
  uint32_t id; // 0: a free place
  FIEngineVolume *volume;
};
} // namespace

// Indexed by id modulo FI_MAX_LIVE_VOLUMES, so each id has exactly one place it can occupy.
static LiveVolume gLive[FI_MAX_LIVE_VOLUMES];

static LiveVolume &PlaceOf(uint32_t id) { return gLive[id % uint32_t(FI_MAX_LIVE_VOLUMES)]; }

// Every place that names the record, whatever id it has now: a record bound
// again, or one at the address of a record that never unbound, kills them.
static void Forget(const FIEngineVolume *volume) {
  // Scans every place rather than only the one volume->id points at, since that id may be stale or
  // zero.
  for (LiveVolume &live : gLive)
    if (live.volume == volume) live = LiveVolume{};
}

// Forgets the record first, so it holds at most one place. It then tries up to FI_MAX_LIVE_VOLUMES
// consecutive ids, skipping 0 on wrap, and takes the first whose place is free. With 256 places,
// last id 300 and place 45 taken, id 301 at place 46 is bound. When every try finds its place
// taken, the result is General none free and the id stays 0.
ErrorCode FIBindVolume(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Forget(volume);
  volume->id = 0;
  for (int32_t tries = 0; tries < FI_MAX_LIVE_VOLUMES; ++tries) {
    if (++gLastVolumeId == 0) ++gLastVolumeId;
    LiveVolume &place = PlaceOf(gLastVolumeId);
    if (place.id != 0) continue;
    place = LiveVolume{gLastVolumeId, volume};
    volume->id = gLastVolumeId;
    return NV3_OK;
  }
  return NV3_ERR_GEN_NONE_FREE;
}

// Leaves the id 0, which FILiveVolume never resolves.
ErrorCode FIUnbindVolume(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Forget(volume);
  volume->id = 0;
  return NV3_OK;
}

// One comparison: a stale id whose place now holds a different id gives null, as does 0.
FIEngineVolume *FILiveVolume(uint32_t id) {
  if (id == 0) return nullptr;
  const LiveVolume &place = PlaceOf(id);
  return place.id == id ? place.volume : nullptr;
}

// --- Links ---

ErrorCode FICheckOffset(const FIEngineVolume *volume, uint32_t offset) {
  // FI_NO_BLOCK means no link and passes. Every other offset must be a multiple of 256. With a
  // volume, it must also be a whole block below endOfData, so a null volume gets only the coarse
  // test.
  if (offset == FI_NO_BLOCK) return NV3_OK;
  if (offset % 256 != 0) return NV3_ERR_FI_BAD_OFFSET;
  if (volume != nullptr && (offset % FI_BLOCK_SIZE != 0 || offset >= volume->header.fields.endOfData))
    return NV3_ERR_FI_BAD_OFFSET;
  return NV3_OK;
}

// --- Raw transfers ---

ErrorCode FIReadAt(FAFile *file, uint32_t offset, void *buffer, int32_t length) {
  // Moves between 0 and FI_BLOCK_SIZE bytes; a null buffer is accepted only for length 0.
  if (file == nullptr || (buffer == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < 0 || length > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FAReadAt(file, offset, buffer, length, nullptr);
}

ErrorCode FIWriteAt(FAFile *file, uint32_t offset, const void *buffer, int32_t length) {
  if (file == nullptr || (buffer == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < 0 || length > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FAWriteAt(file, offset, buffer, length, nullptr);
}

// A block transfer moves 1 to FI_BLOCK_SIZE bytes at a whole-block offset. A bad length gives
// General bad index, a bad offset FI bad offset.
static ErrorCode CheckBlockTransfer(FIEngineVolume *volume, uint32_t offset, const void *buffer, int32_t length) {
  if (volume == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < 1 || length > FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  if (!IsBlockOffset(offset)) return NV3_ERR_FI_BAD_OFFSET;
  return NV3_OK;
}

// The read is counted before the arguments are checked. Only a full block's self word, at byte 4,
// is compared with its offset; a shorter read such as the volume header is checked by its caller.
ErrorCode FIReadBlock(FIEngineVolume *volume, uint32_t offset, void *buffer, int32_t length) {
  FICountBlockRead();
  if (ErrorCode e = CheckBlockTransfer(volume, offset, buffer, length)) return e;
  if (ErrorCode e = FIReadAt(&volume->file, offset, buffer, length)) return e;
  if (length == FI_BLOCK_SIZE && BIOGetBE32(static_cast<const uint8_t *>(buffer) + 4) != offset)
    return NV3_ERR_FI_WRONG_SELF;
  return NV3_OK;
}

// A run of `count` blocks from `offset`: every block addressable.
static ErrorCode CheckRun(FIEngineVolume *volume, uint32_t offset, const void *buffer, int32_t count) {
  // The count is capped so count * FI_BLOCK_SIZE fits the int32 length given to FAReadAt and
  // FAWriteAt. The last block's offset is computed in 64 bits so a long run cannot wrap past
  // FI_LAST_BLOCK.
  if (volume == nullptr || buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count < 1 || count > INT32_MAX / FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_INDEX;
  const uint64_t last = uint64_t(offset) + uint64_t(count - 1) * FI_BLOCK_SIZE;
  if (!IsBlockOffset(offset) || last > FI_LAST_BLOCK) return NV3_ERR_FI_BAD_OFFSET;
  return NV3_OK;
}

// One read for the whole run, then block i must carry offset + i * FI_BLOCK_SIZE as its self. The
// buffer is filled even when that check fails.
ErrorCode FIReadBlocks(FIEngineVolume *volume, uint32_t offset, void *buffer, int32_t count) {
  if (ErrorCode e = CheckRun(volume, offset, buffer, count)) return e;
  for (int32_t i = 0; i < count; ++i)
    FICountBlockRead();
  if (ErrorCode e = FAReadAt(&volume->file, offset, buffer, count * FI_BLOCK_SIZE, nullptr)) return e;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  for (int32_t i = 0; i < count; ++i)
    if (BIOGetBE32(bytes + size_t(i) * FI_BLOCK_SIZE + 4) != offset + uint32_t(i) * FI_BLOCK_SIZE)
      return NV3_ERR_FI_WRONG_SELF;
  return NV3_OK;
}

// The full-block self check is made before anything reaches the disk. When a saveBlock hook is
// set, any offset but the volume header is refused: the assert stops builds without NDEBUG, and
// others return General null handle unwritten.
ErrorCode FIWriteBlock(FIEngineVolume *volume, uint32_t offset, const void *buffer, int32_t length) {
  FICountBlockWritten();
  if (ErrorCode e = CheckBlockTransfer(volume, offset, buffer, length)) return e;
  if (length == FI_BLOCK_SIZE && BIOGetBE32(static_cast<const uint8_t *>(buffer) + 4) != offset)
    return NV3_ERR_FI_WRONG_SELF;
  // Invariant 7: past the journal only the volume header, or a volume the
  // journal does not watch.
  const bool bypass = volume->saveBlock != nullptr && offset != FI_VOLUME_HEADER_AT;
  assert(!bypass && "a block the journal protects is written through FIWriteBlocksJournaled");
  if (bypass) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  return FIWriteAt(&volume->file, offset, buffer, length);
}

// `reached` stays 0 through the checks and journal saves, and becomes 1 only when the data write
// itself starts, so a caller can tell which step failed. Without FI_WRITE_SAVED, before-images go
// to the batch hook if one is set, else one block at a time to saveBlock.
ErrorCode FIWriteBlocksJournaled(FIEngineVolume *volume, uint32_t offset, const void *images, int32_t count,
                                 uint32_t flags, int32_t *reached) {
  if (reached != nullptr) *reached = 0;
  if (ErrorCode e = CheckRun(volume, offset, images, count)) return e;
  const auto *bytes = static_cast<const uint8_t *>(images);
  for (int32_t i = 0; i < count; ++i)
    if (BIOGetBE32(bytes + size_t(i) * FI_BLOCK_SIZE + 4) != offset + uint32_t(i) * FI_BLOCK_SIZE)
      return NV3_ERR_FI_WRONG_SELF;
  if ((flags & FI_WRITE_SAVED) == 0 && volume->saveBlocks != nullptr) {
    // The run's offsets, a bounded piece at a time: each piece reaches the
    // journal's disk before the next is asked for, and all before the write.
    constexpr int32_t kPiece = 64;
    uint32_t offsets[kPiece];
    for (int32_t done = 0; done < count;) {
      // Pieces of at most 64 offsets: a run of 150 blocks is saved as 64, 64 and 22, and a failing
      // piece stops the write.
      const int32_t n = count - done < kPiece ? count - done : kPiece;
      for (int32_t i = 0; i < n; ++i)
        offsets[i] = offset + uint32_t(done + i) * FI_BLOCK_SIZE;
      if (ErrorCode e = volume->saveBlocks(volume, offsets, n)) return e;
      done += n;
    }
  } else if ((flags & FI_WRITE_SAVED) == 0 && volume->saveBlock != nullptr) {
    for (int32_t i = 0; i < count; ++i)
      if (ErrorCode e = volume->saveBlock(volume, offset + uint32_t(i) * FI_BLOCK_SIZE)) return e;
  }
  if (reached != nullptr) *reached = 1;
  for (int32_t i = 0; i < count; ++i)
    FICountBlockWritten();
  return FAWriteAt(&volume->file, offset, images, count * FI_BLOCK_SIZE, nullptr);
}

ErrorCode FIWriteBlockJournaled(FIEngineVolume *volume, const void *image) {
  if (volume == nullptr || image == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The target offset is the image's own self word, so the run's self check always matches and one
  // block is written with its before-image saved.
  const uint32_t offset = BIOGetBE32(static_cast<const uint8_t *>(image) + 4);
  return FIWriteBlocksJournaled(volume, offset, image, 1, 0, nullptr);
}

ErrorCode FIGetContainerLength(FAFile *file, uint64_t *length) {
  if (file == nullptr || length == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FAGetSize64(file, length);
}

ErrorCode FISetContainerLength(FAFile *file, uint64_t length) {
  if (file == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FASetSize64(file, length);
}

// --- Volume header ---

ErrorCode FIWriteVolumeHeader(FIEngineVolume *volume, int32_t force) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Without a change or `force`, nothing is written. The beforeHeader hook runs first, and its
  // error stops the write with headerChanged still set. The header offset is the one FIWriteBlock
  // lets past a journal.
  if (volume->headerChanged == 0 && force == 0) return NV3_OK;
  if (volume->beforeHeader != nullptr)
    if (ErrorCode e = volume->beforeHeader(volume)) return e;
  uint8_t bytes[FI_VOLUME_HEADER_SIZE];
  FIEncodeVolumeHeader(&volume->header, bytes);
  if (ErrorCode e = FIWriteBlock(volume, FI_VOLUME_HEADER_AT, bytes, FI_VOLUME_HEADER_SIZE)) return e;
  volume->headerChanged = 0;
  return NV3_OK;
}

// The header is decoded into a local copy and checked before being stored, so a bad or unreadable
// header leaves volume->header and headerChanged as they were.
ErrorCode FIReadVolumeHeader(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t bytes[FI_VOLUME_HEADER_SIZE];
  if (ErrorCode e = FIReadBlock(volume, FI_VOLUME_HEADER_AT, bytes, FI_VOLUME_HEADER_SIZE)) return e;
  FIVolumeHeader header;
  FIDecodeVolumeHeader(bytes, FI_VOLUME_HEADER_SIZE, &header);
  if (ErrorCode e = FICheckVolumeHeader(&header)) return e;
  volume->header = header;
  volume->headerChanged = 0;
  return NV3_OK;
}
