// The File Index package: volumes, named files, their block lists and data, and the index calls for callers.

#include "toolkit/storage/file_index.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/byte_io.h"
#include "platform/critical_section.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/storage/file_index_check.h"
#include "toolkit/storage/file_index_free.h"

static bool gStarted = false;
static PLCriticalSection *gLock = nullptr;
static ErrorCode gLastError = 0;

bool FIEnterPackage() {
  if (!gStarted || gLock == nullptr) return false;
  PLCriticalSectionEnter(gLock);
  FIEngineLock();
  return true;
}

void FILeavePackage() {
  FIEngineUnlock();
  PLCriticalSectionLeave(gLock);
}

using Locked = FIPackageLock;

static ErrorCode First(ErrorCode first, ErrorCode next) { return first != NV3_OK ? first : next; }

ErrorCode FINoteError(FIVolume *volume, ErrorCode e) {
  gLastError = e;
  if (volume != nullptr) volume->lastError = e;
  return e;
}

ErrorCode FINoteFileError(FIFile *file, ErrorCode e) {
  gLastError = e;
  if (file != nullptr) {
    file->lastError = e;
    if (file->volume != nullptr) file->volume->lastError = e;
  }
  return e;
}

// --- The index hooks: the B-tree package joined to the engine ---

static FIIndexVolumeSettings SettingsOf(const FIEngineVolumePart *part) {
  return FIIndexVolumeSettings{part->volume.openFlags, part->writeMode};
}

static ErrorCode HookCreateIndex(FIEngineVolumePart *part, FIIndexHeader *header, int32_t index,
                                 const FIIndexDescriptor *d) {
  const FIIndexVolumeSettings settings = SettingsOf(part);
  return FICreateIndex(&part->volume, header, index, d->flags, d->keyType, d->keyLength, d->dataLength, &settings);
}

static ErrorCode HookOpenDirectory(FIEngineVolumePart *part, uint32_t) {
  auto *context = new (std::nothrow) FIIndexContext{};
  if (context == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  const FIIndexVolumeSettings settings = SettingsOf(part);
  if (ErrorCode e = FIOpenIndex(&part->volume, &part->header, context, 0, 0, &settings)) {
    delete context;
    return e;
  }
  part->directory = context;
  return NV3_OK;
}

static bool On(const FIIndexContext *c, const FIEngineVolumePart *part, const FIIndexHeader *header) {
  return c->volume == &part->volume && c->header == header;
}

static ErrorCode HookSaveContexts(FIEngineVolumePart *part, FIIndexHeader *header) {
  ErrorCode first = NV3_OK;
  for (FIIndexContext *c = FIFirstOpenContext(); c != nullptr; c = c->next)
    if (On(c, part, header) && (c->state & FI_CONTEXT_DESCRIPTOR_CHANGED) != 0) {
      first = First(first, FISaveDescriptor(c));
      c->state &= ~uint32_t(FI_CONTEXT_DESCRIPTOR_CHANGED);
    }
  return first;
}

static int32_t HookContextsChanged(FIEngineVolumePart *part, FIIndexHeader *header) {
  for (const FIIndexContext *c = FIFirstOpenContext(); c != nullptr; c = c->next)
    if (On(c, part, header) && (c->state & FI_CONTEXT_DESCRIPTOR_CHANGED) != 0) return 1;
  return 0;
}

static ErrorCode HookCloseContexts(FIEngineVolumePart *part, FIIndexHeader *header) {
  ErrorCode first = NV3_OK;
  for (FIIndexContext *c = FIFirstOpenContext(); c != nullptr;) {
    FIIndexContext *next = c->next;
    if (On(c, part, header)) first = First(first, FICloseIndex(c));
    c = next;
  }
  if (header == &part->header && part->directory != nullptr) {
    delete static_cast<FIIndexContext *>(part->directory);
    part->directory = nullptr;
  }
  return first;
}

static ErrorCode HookDeleteIndexes(FIEngineVolumePart *part, FIIndexHeader *header) {
  const FIIndexVolumeSettings settings = SettingsOf(part);
  return FIDeleteIndex(&part->volume, header, -1, nullptr, nullptr, &settings);
}

static const FIEngineIndexHooks kHooks{HookCreateIndex,     HookOpenDirectory, HookSaveContexts,
                                       HookContextsChanged, HookCloseContexts, HookDeleteIndexes};

// --- Entries ---

ErrorCode FIEncodeDirEntry(const FIDirEntry *e, uint8_t *out) {
  if (e == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  BIOPutBE32(out + 0, e->typeWord);
  BIOPutBE32(out + 4, e->size);
  BIOPutBE16(out + 8, e->flags);
  BIOPutBE16(out + 10, e->createdDay);
  BIOPutBE32(out + 12, e->createdTime);
  BIOPutBE16(out + 16, e->modifiedDay);
  BIOPutBE32(out + 18, e->modifiedTime);
  BIOPutBE32(out + 22, e->reserved);
  const uint32_t words[7] = {e->list.root,     e->list.bytesPerBlock, e->list.unused1, e->list.unused2,
                             e->list.leafRoom, e->list.blockCount,    e->list.lastLeaf};
  for (int i = 0; i < 7; ++i)
    BIOPutBE32(out + 26 + 4 * i, words[i]);
  return NV3_OK;
}

ErrorCode FIDecodeDirEntry(const uint8_t *b, FIDirEntry *e) {
  if (e == nullptr || b == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  e->typeWord = BIOGetBE32(b + 0);
  e->size = BIOGetBE32(b + 4);
  e->flags = BIOGetBE16(b + 8);
  e->createdDay = BIOGetBE16(b + 10);
  e->createdTime = BIOGetBE32(b + 12);
  e->modifiedDay = BIOGetBE16(b + 16);
  e->modifiedTime = BIOGetBE32(b + 18);
  e->reserved = BIOGetBE32(b + 22);
  uint32_t *words[7] = {&e->list.root,     &e->list.bytesPerBlock, &e->list.unused1, &e->list.unused2,
                        &e->list.leafRoom, &e->list.blockCount,    &e->list.lastLeaf};
  for (int i = 0; i < 7; ++i)
    *words[i] = BIOGetBE32(b + 26 + 4 * i);
  return NV3_OK;
}

// --- Package ---

ErrorCode FIInit() {
  if (gStarted) return 0;
  gLock = PLCriticalSectionNew();
  if (gLock == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  ErrorCode e = FIEngineInit();
  if (e < 0) {
    PLCriticalSectionDispose(gLock);
    gLock = nullptr;
    return e;
  }
  FIEngineSetIndexHooks(&kHooks);
  gStarted = true;
  return 1;
}

ErrorCode FITerm() {
  if (!gStarted) return 0;
  gStarted = false;
  FIEngineSetIndexHooks(nullptr);
  FIEngineTerm();
  PLCriticalSectionDispose(gLock);
  gLock = nullptr;
  return 1;
}

ErrorCode FIGetError(const FIVolume *volume) { return volume != nullptr ? volume->lastError : gLastError; }

ErrorCode FIClearError(FIVolume *volume) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  volume->lastError = 0;
  return NV3_OK;
}

// --- Volumes ---

bool FIVolumeIsOpen(const FIVolume *v) { return v != nullptr && v->engine.open != 0 && v->directory != nullptr; }

ErrorCode FICreateVolume(FIVolume *volume, const FAFileSpec *spec, uint32_t, uint32_t) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (spec == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  FIVolume *temp = nullptr;
  if (volume == nullptr) {
    temp = new (std::nothrow) FIVolume{};
    if (temp == nullptr) return FINoteError(nullptr, NV3_ERR_GEN_NO_MEMORY);
  }
  FIVolume *v = temp != nullptr ? temp : volume;
  FIEngineVolumePart *part = &v->engine;
  ErrorCode e = FIEngineCreateVolume(part, spec, 0, FI_CREATE_PACKAGE);
  if (e == NV3_OK) e = FIEngineOpenVolume(part, spec, FI_OPEN_NO_DIRECTORY);
  if (e == NV3_OK) {
    // The directory: names compared without case, no data part.
    const FIIndexVolumeSettings settings = SettingsOf(part);
    e = FICreateIndex(&part->volume, &part->header, 0, 0, 5, 0, 0, &settings);
    e = First(e, FIEngineCloseVolume(part, 0xFFFFFFFF));
  }
  delete temp;
  return FINoteError(volume, e);
}

static void FreeWork(FIVolume *v) {
  std::free(v->work);
  v->work = nullptr;
}

// The directory's key types: length-prefixed text, compared without case
// (5, as the package makes it) or with (4, as the engine makes it).
static bool IsTextKeyType(uint8_t keyType) { return keyType == 4 || keyType == 5; }

static ErrorCode OpenVolumeLocked(FIVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  std::memset(static_cast<void *>(volume), 0, sizeof *volume);
  volume->openFlags = mode | 2;
  // The directory is opened here, not by the engine, so that a failure is
  // ours to undo.
  if (ErrorCode e = FIEngineOpenVolume(&volume->engine, spec, volume->openFlags)) return FINoteError(volume, e);
  ErrorCode e = HookOpenDirectory(&volume->engine, 0);
  // Names are looked up as text: a directory whose keys are not text would
  // read a name as a key of its own length, past the name's end.
  if (e == NV3_OK && !IsTextKeyType(static_cast<FIIndexContext *>(volume->engine.directory)->descriptor.keyType))
    e = NV3_ERR_GEN_NOT_MADE; // a damaged list
  if (e == NV3_OK) {
    volume->directory = static_cast<FIIndexContext *>(volume->engine.directory);
    QUEInit(&volume->files, 0);
    volume->work = static_cast<uint8_t *>(std::calloc(1, FI_WORK_BUFFER_SIZE));
    if (volume->work == nullptr) e = NV3_ERR_GEN_NO_MEMORY;
  }
  if (e != NV3_OK) {
    FIEngineCloseVolume(&volume->engine, 0xFFFFFFFF);
    FreeWork(volume);
    volume->directory = nullptr;
  }
  return e;
}

ErrorCode FIOpenVolume(FIVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (volume == nullptr || spec == nullptr) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, OpenVolumeLocked(volume, spec, mode));
}

ErrorCode FIRollbackVolume(FIVolume *volume) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  const FIEngineVolume *engine = &volume->engine.volume;
  if ((engine->openFlags & FI_OPEN_SAFE) == 0 || engine->journal == nullptr || engine->journal->open == 0)
    return FINoteError(volume, NV3_ERR_GEN_NOT_SET_UP);
  // An open file's record would outlive the state it was read from.
  if (QUEFirst(&volume->files) != nullptr) return FINoteError(volume, NV3_ERR_GEN_BUSY);
  // Everything since the last commit is dropped unwritten; the reopen
  // returns the container to that commit from the journal, as after a crash.
  FAFileSpec spec;
  if (ErrorCode e = FAGetFileSpecOfFile(&engine->file, &spec)) return FINoteError(volume, e);
  const uint32_t mode = volume->openFlags;
  const ErrorCode dropped = FIEngineDropVolume(&volume->engine);
  volume->directory = nullptr;
  FreeWork(volume);
  const ErrorCode reopened = OpenVolumeLocked(volume, &spec, mode);
  return FINoteError(volume, First(dropped, reopened));
}

ErrorCode FIGetSafeMode(FIVolume *volume, int32_t leave) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  const ErrorCode word = FIEngineGetSafeMode(&volume->engine, leave);
  FINoteError(volume, word < 0 ? word : NV3_OK);
  return word;
}

ErrorCode FISetSafeMode(FIVolume *volume, uint32_t word) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, FIEngineSetSafeMode(&volume->engine, word));
}

// Modes of FlushFileLocked, those of FIFlushHeader.
enum : uint32_t {
  kHandOver = 0, // the header written through the cache
  kToDisk = 4,   // and the volume's cache written back, the container flushed
};

static ErrorCode CloseFileLocked(FIFile *file);
static ErrorCode FlushFileLocked(FIFile *file, uint32_t mode);
static ErrorCode SyncFileLocked(FIFile *file);

ErrorCode FICloseVolume(FIVolume *volume) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  ErrorCode first = NV3_OK;
  while (auto *f = static_cast<FIFile *>(QUEFirst(&volume->files)))
    first = First(first, CloseFileLocked(f));
  first = First(first, FIEngineCloseVolume(&volume->engine, 0xFFFFFFFF));
  volume->directory = nullptr;
  FreeWork(volume);
  return FINoteError(volume, first);
}

ErrorCode FIFlushVolume(FIVolume *volume) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  ErrorCode first = NV3_OK;
  // The files hand their changes over; the engine's flush then writes back
  // and flushes every attached header's blocks, the files' included, with
  // one container flush instead of one per file.
  for (void *f = QUEFirst(&volume->files); f != nullptr; f = QUENext(&volume->files, f))
    first = First(first, FlushFileLocked(static_cast<FIFile *>(f), kHandOver));
  return FINoteError(volume, First(first, FIEngineFlushVolume(&volume->engine)));
}

ErrorCode FICommitVolume(FIVolume *volume, uint32_t stamp) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  ErrorCode first = NV3_OK;
  for (void *f = QUEFirst(&volume->files); f != nullptr; f = QUENext(&volume->files, f))
    first = First(first, SyncFileLocked(static_cast<FIFile *>(f)));
  // A commit after a failed write-back would make a half state the last
  // commit.
  if (first != NV3_OK) return FINoteError(volume, first);
  return FINoteError(volume, FIEngineCommit(&volume->engine, stamp));
}

ErrorCode FIHasChanges(FIVolume *volume) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  for (void *p = QUEFirst(&volume->files); p != nullptr; p = QUENext(&volume->files, p)) {
    const auto *f = static_cast<const FIFile *>(p);
    if ((f->openFlags & FI_FILE_HAS_DATA) != 0 && (f->blockDirty != 0 || f->entryChanged != 0)) return 1;
  }
  return FIEngineHasChanges(&volume->engine);
}

ErrorCode FIGetCommitStamp(FIVolume *volume, uint32_t *stamp) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (volume == nullptr) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, FIEngineGetCommitStamp(&volume->engine, stamp));
}

// --- Directory ---

ErrorCode FIDirFirst(FIVolume *volume) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, FIIndexFirst(volume->directory));
}

// Reads the file's entry out of its header's user data. A value that is no
// block offset is refused before it is read.
static ErrorCode ReadDirEntry(FIVolume *v, uint32_t offset, FIDirEntry *out) {
  if (offset % FI_BLOCK_SIZE != 0 || offset < FI_FIRST_FREE) return NV3_ERR_GEN_NOT_MADE; // a damaged list
  FIIndexHeader header{};
  if (ErrorCode e = FIOpenFileHeader(&v->engine, &header, offset)) return e;
  return FIDecodeDirEntry(header.image.userData, out);
}

ErrorCode FIDirNext(FIVolume *volume, FIDirListEntry *out) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume) || out == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  uint8_t entry[FI_ENTRY_MAX] = {};
  if (ErrorCode e = FIIndexNext(volume->directory, entry)) return FINoteError(volume, e);
  std::memset(out, 0, sizeof *out);
  char name[FI_TEXT_KEY_DEFAULT + 1] = {};
  const ErrorCode n = FIGetEntryKey(volume->directory, entry, name, FI_TEXT_KEY_DEFAULT);
  if (n < 0) return FINoteError(volume, n);
  // Long names come back cut and always terminated.
  const int32_t keep = n < FI_DIR_NAME_SIZE - 1 ? n : FI_DIR_NAME_SIZE - 1;
  std::memcpy(out->name, name, size_t(keep));
  out->name[keep] = 0;
  out->headerOffset = FIEntryValue(entry);
  return FINoteError(volume, ReadDirEntry(volume, out->headerOffset, &out->entry));
}

// Looks the name up: 0 and the header offset, -2 when absent, else the error.
ErrorCode FIFindFile(FIVolume *v, const char *name, uint32_t *offset) {
  if (name == nullptr || name[0] == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t entry[FI_ENTRY_MAX] = {};
  if (ErrorCode e = FIMakeKey(v->directory, entry, name, 0); e < 0) return e;
  const ErrorCode e = FIIndexFind(v->directory, entry);
  if (e == NV3_ERR_FI_NOT_FOUND) return NV3_ERR_OS_FILE_NOT_FOUND;
  if (e != NV3_OK) return e;
  *offset = FIEntryValue(entry);
  return NV3_OK;
}

static void Now(uint16_t *day, uint32_t *time) {
  DateTimeStamp stamp{};
  DTGetNow(&stamp);
  *day = stamp.day;
  *time = stamp.ms;
}

// A new list block with the fields of `list` (its block header but the
// type made anew) and, unless `entry` is FI_NO_BLOCK, that one entry; the
// rest zero, written dirty through the cache.
static ErrorCode NewList(FIEngineVolume *volume, FIListHeader list, uint32_t entry, uint32_t *offset) {
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(volume, FI_NO_BLOCK, &image, offset, 0)) return e;
  std::memset(image, 0, FI_BLOCK_SIZE);
  list.block = FIBlockHeader{list.block.type, *offset, 0, 0, 0, 0};
  list.count = 0;
  if (entry != FI_NO_BLOCK) {
    FIPutListEntry(image, 0, entry);
    list.count = 1;
  }
  FIEncodeListHeader(&list, image);
  return FICacheMarkDirty(image, 0);
}

// The fields of a list: type, flags, span, first data block, parent.
static FIListHeader ListFields(uint32_t type, uint16_t flags, uint32_t span, uint32_t first, uint32_t parent) {
  FIListHeader list{};
  list.block.type = type;
  list.flags = flags;
  list.span = span;
  list.first = first;
  list.parent = parent;
  return list;
}

static ErrorCode CreateLocked(FIVolume *v, const char *name, uint16_t flags, uint32_t typeWord, bool withData) {
  uint32_t existing = 0;
  const ErrorCode found = FIFindFile(v, name, &existing);
  if (found == NV3_OK) return NV3_ERR_GEN_ALREADY_MADE;
  if (found != NV3_ERR_OS_FILE_NOT_FOUND) return found;
  FIDirEntry entry{};
  entry.typeWord = typeWord;
  Now(&entry.createdDay, &entry.createdTime);
  entry.modifiedDay = entry.createdDay;
  entry.modifiedTime = entry.createdTime;
  if (withData) {
    entry.flags = flags;
    uint32_t root = 0;
    if (ErrorCode e =
            NewList(&v->engine.volume, ListFields(FI_TYPE_LIST_ROOT, FI_LIST_LEAF, 1, 0, 0), FI_NO_BLOCK, &root))
      return e;
    entry.list = FIBlockList{root, FI_DATA_PER_BLOCK, 0xFFFFFFFF, 0, 0, 0, root};
  }
  uint8_t user[FI_DIR_ENTRY_SIZE];
  FIEncodeDirEntry(&entry, user);
  uint32_t header = 0;
  if (ErrorCode e = FICreateFileHeader(&v->engine, user, FI_DIR_ENTRY_SIZE, &header)) return e;
  uint8_t key[FI_ENTRY_MAX] = {};
  if (ErrorCode e = FIMakeKey(v->directory, key, name, header); e < 0) return e;
  return FIIndexInsert(v->directory, key);
}

ErrorCode FICreateFile(FIVolume *volume, const char *name, uint16_t flags, uint32_t typeWord) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, CreateLocked(volume, name, flags, typeWord, true));
}

ErrorCode FICreateFileNoData(FIVolume *volume, const char *name, uint32_t typeWord) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteError(volume, CreateLocked(volume, name, 0, typeWord, false));
}

// Reads a list block and checks what a walk down the tree relies on: *out
// the cached image, *list its fields.
static ErrorCode GetList(FIEngineVolume *volume, uint32_t offset, bool root, uint8_t **out, FIListHeader *list) {
  if (offset % FI_BLOCK_SIZE != 0 || offset < FI_FIRST_FREE) return NV3_ERR_GEN_NOT_MADE; // a damaged list
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(volume, offset, &image, nullptr, 0)) return e;
  FIListHeader h;
  FIDecodeListHeader(image, FI_BLOCK_SIZE, &h);
  if (h.block.type != (root ? FI_TYPE_LIST_ROOT : FI_TYPE_LIST) || h.flags > FI_LIST_LEAF ||
      h.count > FI_LIST_ENTRIES || h.span == 0 || (h.flags == FI_LIST_LEAF && h.span != 1))
    return NV3_ERR_GEN_NOT_MADE; // a damaged list
  *out = image;
  *list = h;
  return NV3_OK;
}

bool FIDataBlockOwnedBy(const uint8_t *block, uint32_t fileId) {
  FIBlockHeader h;
  if (FIDecodeBlockHeader(block, FI_BLOCK_HEADER_SIZE, &h) != NV3_OK) return false;
  return h.check == uint16_t(fileId) &&
         (h.used == uint16_t(fileId >> 16) || (h.used >= 1 && h.used <= FI_DATA_PER_BLOCK));
}

// The 20 header bytes of the block at `offset`: the cached image's when the
// cache holds the block (it may be newer than the disk), else the disk's.
static ErrorCode ReadBlockHeader(FIEngineVolume *volume, uint32_t offset, uint8_t *out) {
  uint8_t *image = nullptr;
  if (FICacheGetBlock(volume, offset, &image, nullptr, FI_CACHE_ONLY_CACHED) == NV3_OK) {
    std::memcpy(out, image, FI_BLOCK_HEADER_SIZE);
    return NV3_OK;
  }
  return FIReadBlock(volume, offset, out, FI_BLOCK_HEADER_SIZE);
}

// Whether the block at `offset` is data block `number` of the file `fileId`:
// a '*DAT' block at its own offset, carrying that number and the file's id.
// 0, General 8 when it is not, or the read's error.
static ErrorCode CheckOwnDataBlock(FIEngineVolume *volume, uint32_t offset, uint32_t fileId, uint32_t number) {
  if (offset % FI_BLOCK_SIZE != 0 || offset < FI_FIRST_FREE) return NV3_ERR_GEN_NOT_MADE; // a damaged list
  uint8_t bytes[FI_BLOCK_HEADER_SIZE];
  if (ErrorCode e = ReadBlockHeader(volume, offset, bytes)) return e;
  FIBlockHeader header;
  FIDecodeBlockHeader(bytes, FI_BLOCK_HEADER_SIZE, &header);
  if (header.type != FI_TYPE_DATA || header.self != offset || header.count != number ||
      !FIDataBlockOwnedBy(bytes, fileId))
    return NV3_ERR_GEN_NOT_MADE; // a damaged list
  return NV3_OK;
}

// Frees the file's list tree below and with the list at `offset`: every
// entry first (lists recursively, data blocks with FIFreeBlock), then the
// list itself. Only what proves to be the file's is freed: a list must have
// the type, the first data block number and the span its place gives it
// (`first`, and `span` for a list below another: its parent's span over
// 247; 0 at the root), a data block must be the file's (`fileId`) with the
// number its place gives it. The first thing that is not, or the first
// error, stops the freeing: General 8 or the error, and the lists that named
// it stay allocated. A damaged list so loses space but never frees another
// file's block, nor one block twice (each place has its own numbers).
static ErrorCode FIFreeBlockTree(FIEngineVolume *volume, uint32_t fileId, uint32_t offset, uint32_t first,
                                 uint64_t span, int32_t depth) {
  if (depth > FI_MAX_LEVELS) return NV3_ERR_GEN_NOT_MADE; // a damaged list
  uint8_t *image = nullptr;
  FIListHeader list;
  if (ErrorCode e = GetList(volume, offset, depth == 0, &image, &list)) return e;
  // The image may leave the cache while the entries are freed.
  uint8_t copy[FI_BLOCK_SIZE];
  std::memcpy(copy, image, FI_BLOCK_SIZE);
  const bool leaf = list.flags == FI_LIST_LEAF;
  const uint32_t ownSpan = list.span;
  if (list.first != first || (depth > 0 && uint64_t(ownSpan) * FI_LIST_ENTRIES != span))
    return NV3_ERR_GEN_NOT_MADE; // a damaged list
  for (uint16_t i = 0; i < list.count; ++i) {
    const uint32_t child = FIGetListEntry(copy, i);
    const uint64_t childFirst = uint64_t(first) + uint64_t(i) * ownSpan;
    if (childFirst > 0xFFFFFFFFu) return NV3_ERR_GEN_NOT_MADE; // a damaged list
    if (!leaf) {
      if (ErrorCode e = FIFreeBlockTree(volume, fileId, child, uint32_t(childFirst), ownSpan, depth + 1)) return e;
      continue;
    }
    if (ErrorCode e = CheckOwnDataBlock(volume, child, fileId, uint32_t(childFirst))) return e;
    FICacheDrop(volume, child);
    if (ErrorCode e = FIFreeBlock(volume, child, 1)) return e;
  }
  FICacheDrop(volume, offset);
  return FIFreeBlock(volume, offset, 1);
}

FIFile *FIOpenRecordOf(FIVolume *v, uint32_t header) {
  for (void *p = QUEFirst(&v->files); p != nullptr; p = QUENext(&v->files, p))
    if (static_cast<FIFile *>(p)->headerOffset == header) return static_cast<FIFile *>(p);
  return nullptr;
}

// The header of the file named `name`, which must not be open: deleting or
// clearing an open file would free blocks its cursor still reads.
static ErrorCode FindClosedFile(FIVolume *volume, const char *name, uint32_t *header) {
  if (ErrorCode e = FIFindFile(volume, name, header)) return e;
  return FIOpenRecordOf(volume, *header) != nullptr ? NV3_ERR_GEN_BUSY : NV3_OK;
}

ErrorCode FIDeleteFile(FIVolume *volume, const char *name) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  uint32_t header = 0;
  if (ErrorCode e = FindClosedFile(volume, name, &header)) return FINoteError(volume, e);
  // The name goes first: whatever fails later can only leak blocks.
  uint8_t key[FI_ENTRY_MAX] = {};
  if (ErrorCode e = FIMakeKey(volume->directory, key, name, header); e < 0) return FINoteError(volume, e);
  if (ErrorCode e = FIIndexDelete(volume->directory, key)) return FINoteError(volume, e);
  FIDirEntry entry{};
  ErrorCode first = ReadDirEntry(volume, header, &entry);
  if (first == NV3_OK && entry.list.root != 0)
    first = FIFreeBlockTree(&volume->engine.volume, header, entry.list.root, 0, 0, 0);
  if (first == NV3_OK) first = FIDeleteFileHeader(&volume->engine, header);
  return FINoteError(volume, first);
}

ErrorCode FIGetFileInfo(FIVolume *volume, const char *name, FIDirEntry *entry, uint32_t *headerOffset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  uint32_t header = 0;
  if (ErrorCode e = FIFindFile(volume, name, &header)) return FINoteError(volume, e);
  FIDirEntry scratch{};
  if (ErrorCode e = ReadDirEntry(volume, header, entry != nullptr ? entry : &scratch)) return FINoteError(volume, e);
  if (headerOffset != nullptr) *headerOffset = header;
  return FINoteError(volume, NV3_OK);
}

// --- Open files ---

static void Unpin(FIFile *f) {
  if (f->block != nullptr) FICacheUnpin(f->block);
  f->block = nullptr;
  f->blockNumber = -1;
  f->blockDirty = 0;
}

// Opens `name` into `f`; `flags` say whether the record is the package's
// (FI_FILE_ALLOCATED) and whether a data part is wanted (FI_FILE_HAS_DATA).
static ErrorCode OpenLocked(FIFile *f, FIVolume *v, const char *name, uint16_t flags) {
  std::memset(static_cast<void *>(f), 0, sizeof *f);
  f->tag = FI_FILE_TAG;
  f->volume = v;
  f->blockNumber = -1;
  f->perBlock = FI_DATA_PER_BLOCK;
  f->openFlags = flags & uint16_t(FI_FILE_ALLOCATED);
  uint32_t header = 0;
  if (ErrorCode e = FIFindFile(v, name, &header)) return e;
  if (header % FI_BLOCK_SIZE != 0 || header < FI_FIRST_FREE) return NV3_ERR_GEN_NOT_MADE; // a damaged list
  if (FIOpenRecordOf(v, header) != nullptr) return NV3_ERR_GEN_BUSY;
  f->openFlags |= FI_FILE_FOUND;
  if (ErrorCode e = FIAttachHeader(&v->engine, &f->header, header)) return e;
  f->openFlags |= FI_FILE_ATTACHED;
  f->headerOffset = header;
  f->fileId = header;
  FIDecodeDirEntry(f->header.image.userData, &f->entry);
  f->list = &f->entry.list;
  const auto fail = [&](ErrorCode e) {
    FIDetachHeader(&v->engine, &f->header);
    f->openFlags &= ~uint16_t(FI_FILE_ATTACHED);
    return e;
  };
  if ((flags & FI_FILE_HAS_DATA) != 0) {
    // A file made without data has no blocks to read or write.
    if (f->entry.list.root == 0) return fail(NV3_ERR_GEN_NULL_HANDLE); // made without a data part
    // What the entry says is checked against what it must be before any
    // position is computed from it.
    const uint64_t room = uint64_t(f->entry.list.blockCount) * FI_DATA_PER_BLOCK;
    if (f->entry.list.bytesPerBlock != FI_DATA_PER_BLOCK || f->entry.size > room)
      return fail(NV3_ERR_GEN_NOT_MADE); // a damaged list
    f->openFlags |= FI_FILE_HAS_DATA;
    f->dataReady = 255;
  }
  f->size = f->entry.size;
  QUEAdd(&v->files, f);
  return NV3_OK;
}

// Allocates a record and opens `name` into it with `flags`; null when the
// record cannot be had or, unless `keepFailed`, when the open fails.
static FIFile *OpenAllocated(FIVolume *volume, const char *name, uint16_t flags, bool keepFailed) {
  Locked lock;
  if (!lock.held) {
    gLastError = NV3_ERR_GEN_NOT_STARTED;
    return nullptr;
  }
  if (!FIVolumeIsOpen(volume)) {
    FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
    return nullptr;
  }
  auto *f = static_cast<FIFile *>(std::malloc(sizeof(FIFile)));
  if (f == nullptr) {
    FINoteError(volume, NV3_ERR_GEN_NO_MEMORY);
    return nullptr;
  }
  const ErrorCode e = OpenLocked(f, volume, name, flags);
  f->lastError = e;
  FINoteError(volume, e);
  if (e != NV3_OK && !keepFailed) {
    std::free(f);
    return nullptr;
  }
  return f;
}

FIFile *FIOpenFile(FIVolume *volume, const char *name, uint32_t) {
  return OpenAllocated(volume, name, FI_FILE_ALLOCATED | FI_FILE_HAS_DATA, false);
}

FIFile *FIOpenFileNoData(FIVolume *volume, const char *name, uint32_t) {
  return OpenAllocated(volume, name, FI_FILE_ALLOCATED, true);
}

static ErrorCode OpenInPlace(FIFile *file, FIVolume *volume, const char *name, uint16_t flags) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (file == nullptr || !FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  const ErrorCode e = OpenLocked(file, volume, name, flags);
  file->lastError = e;
  return FINoteError(volume, e);
}

ErrorCode FIOpenFileInPlace(FIFile *file, FIVolume *volume, const char *name, uint32_t) {
  return OpenInPlace(file, volume, name, FI_FILE_HAS_DATA);
}

ErrorCode FIOpenFileNoDataInPlace(FIFile *file, FIVolume *volume, const char *name, uint32_t) {
  return OpenInPlace(file, volume, name, 0);
}

bool FIFileIsOpen(const FIFile *f) {
  return f != nullptr && f->tag == FI_FILE_TAG && FIVolumeIsOpen(f->volume) && (f->openFlags & FI_FILE_ATTACHED) != 0;
}

// Hands the current block's changes to the cache and writes the entry back
// into the header. Once a commit has taken both, nothing of the file is
// left to write: a later close writes (and journals) no unchanged block.
static ErrorCode SyncFileLocked(FIFile *f) {
  ErrorCode first = NV3_OK;
  if (f->block != nullptr && f->blockDirty != 0) {
    first = FICacheMarkDirty(f->block, 0);
    f->blockDirty = 0;
  }
  if (f->entryChanged == 0) return first;
  f->entry.size = f->size;
  uint8_t user[FI_DIR_ENTRY_SIZE];
  FIEncodeDirEntry(&f->entry, user);
  if (ErrorCode e = FIWriteUserData(&f->volume->engine, &f->header, 0, user, FI_DIR_ENTRY_SIZE)) return First(first, e);
  f->entryChanged = 0;
  return first;
}

// The file's changes handed over and its header written through the cache;
// with kToDisk the volume's cache is written back as well (before-images
// first) and the container flushed, so that what was written is in the
// container file when this returns.
static ErrorCode FlushFileLocked(FIFile *f, uint32_t mode) {
  const ErrorCode first = SyncFileLocked(f);
  return First(first, FIFlushHeader(&f->volume->engine, &f->header, mode));
}

static ErrorCode CloseFileLocked(FIFile *f) {
  // Detaching the header writes back the volume's cache and flushes the
  // container: the close needs no flush of its own before it.
  ErrorCode first = FlushFileLocked(f, kHandOver);
  Unpin(f);
  QUERemove(&f->volume->files, f);
  first = First(first, FIDetachHeader(&f->volume->engine, &f->header));
  f->openFlags &= ~uint16_t(FI_FILE_ATTACHED);
  f->tag = 0;
  gLastError = first;
  f->volume->lastError = first;
  if ((f->openFlags & FI_FILE_ALLOCATED) != 0) std::free(f);
  return first;
}

ErrorCode FICloseFile(FIFile *file) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (file != nullptr && file->tag == FI_FILE_TAG && FIVolumeIsOpen(file->volume) &&
      (file->openFlags & FI_FILE_ATTACHED) == 0 && (file->openFlags & FI_FILE_ALLOCATED) != 0) {
    // A record whose open failed (FIOpenFileNoData returns it): only freed.
    file->tag = 0;
    std::free(file);
    return FINoteError(nullptr, NV3_OK);
  }
  if (!FIFileIsOpen(file)) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  return CloseFileLocked(file);
}

ErrorCode FICloseFileLocked(FIFile *file) { return FICloseFile(file); }

ErrorCode FIFlushFile(FIFile *file) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIFileIsOpen(file)) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteFileError(file, FlushFileLocked(file, kToDisk));
}

ErrorCode FISyncFile(FIFile *file) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIFileIsOpen(file)) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  return FINoteFileError(file, SyncFileLocked(file));
}

// --- The list tree ---

// The data block k: from the root down, k / span picks the child and k mod
// span goes on; at a leaf the entry k.
static ErrorCode FIListLookup(FIFile *f, uint32_t k, uint32_t *out) {
  FIEngineVolume *volume = &f->volume->engine.volume;
  uint32_t offset = f->entry.list.root;
  for (int32_t depth = 0; depth <= FI_MAX_LEVELS; ++depth) {
    uint8_t *image = nullptr;
    FIListHeader list;
    if (ErrorCode e = GetList(volume, offset, depth == 0, &image, &list)) return e;
    const bool leaf = list.flags == FI_LIST_LEAF;
    const uint32_t index = leaf ? k : k / list.span;
    if (index >= list.count) return NV3_ERR_GEN_BAD_INDEX;
    const uint32_t child = FIGetListEntry(image, int32_t(index));
    if (leaf) {
      if (child % FI_BLOCK_SIZE != 0 || child < FI_FIRST_FREE) return NV3_ERR_GEN_NOT_MADE; // a damaged list
      *out = child;
      return NV3_OK;
    }
    k %= list.span;
    offset = child;
  }
  return NV3_ERR_GEN_NOT_MADE; // a damaged list
}

// The root gains a level: a new '*LSR' above the old root, which becomes an
// '*LSA' under it.
static ErrorCode FIListAddLevel(FIFile *f) {
  FIEngineVolume *volume = &f->volume->engine.volume;
  const uint32_t old = f->entry.list.root;
  uint8_t *image = nullptr;
  FIListHeader below;
  if (ErrorCode e = GetList(volume, old, true, &image, &below)) return e;
  const uint32_t span = below.span * below.count;
  FICachePin(image);
  uint32_t root = 0;
  ErrorCode e = NewList(volume, ListFields(FI_TYPE_LIST_ROOT, 0, span, 0, 0), old, &root);
  if (e == NV3_OK) {
    below.block.type = FI_TYPE_LIST;
    below.parent = root;
    FIEncodeListHeader(&below, image);
    e = FICacheMarkDirty(image, 0);
  }
  FICacheUnpin(image);
  if (e == NV3_OK) {
    f->entry.list.root = root;
    f->entryChanged = 1;
  }
  return e;
}

// Enters `child` into the list at `offset` (the last of its level), or into
// a new list that follows it when it is full; *holder receives the list that
// took the entry.
static ErrorCode ListAppendAt(FIFile *f, uint32_t offset, uint32_t child, int32_t depth, uint32_t *holder) {
  if (depth > FI_MAX_LEVELS) return NV3_ERR_GEN_NOT_MADE; // a damaged list
  FIEngineVolume *volume = &f->volume->engine.volume;
  const bool isRoot = offset == f->entry.list.root;
  uint8_t *image = nullptr;
  FIListHeader list;
  if (ErrorCode e = GetList(volume, offset, isRoot, &image, &list)) return e;
  if (list.count < FI_LIST_ENTRIES) {
    FIPutListEntry(image, list.count, child);
    ++list.count;
    FIEncodeListHeader(&list, image);
    *holder = offset;
    return FICacheMarkDirty(image, 0);
  }
  const uint32_t span = list.span;
  const uint32_t first = list.first;
  if (isRoot) {
    if (ErrorCode e = FIListAddLevel(f)) return e;
  } else if (ErrorCode e = GetList(volume, offset, false, &image, &list)) {
    return e;
  }
  const uint32_t parent = isRoot ? f->entry.list.root : list.parent;
  uint32_t next = 0;
  const uint16_t flags = span == 1 ? uint16_t(FI_LIST_LEAF) : uint16_t(0);
  if (ErrorCode e =
          NewList(volume, ListFields(FI_TYPE_LIST, flags, span, first + FI_LIST_ENTRIES * span, parent), child, &next))
    return e;
  uint32_t parentHolder = 0;
  if (ErrorCode e = ListAppendAt(f, parent, next, depth + 1, &parentHolder)) return e;
  if (parentHolder != parent) {
    uint8_t *again = nullptr;
    FIListHeader moved;
    if (ErrorCode e = GetList(volume, next, false, &again, &moved)) return e;
    moved.parent = parentHolder;
    FIEncodeListHeader(&moved, again);
    if (ErrorCode e = FICacheMarkDirty(again, 0)) return e;
  }
  if (span == 1) {
    f->entry.list.lastLeaf = next;
    f->entry.list.leafRoom += FI_LIST_ENTRIES;
  }
  *holder = next;
  return NV3_OK;
}

static ErrorCode FIListAppend(FIFile *f, uint32_t dataBlock) {
  uint32_t holder = 0;
  if (ErrorCode e = ListAppendAt(f, f->entry.list.lastLeaf, dataBlock, 0, &holder)) return e;
  ++f->entry.list.blockCount;
  f->entryChanged = 1;
  return NV3_OK;
}

static ErrorCode FIWriteData(FIFile *f, const uint8_t *source, uint32_t count, uint32_t *moved);

// Makes data block k current, reading or (with extend) making it.
static ErrorCode FISeekBlock(FIFile *f, uint32_t position, bool extend) {
  if ((f->openFlags & FI_FILE_HAS_DATA) == 0) return NV3_ERR_OS_END_OF_FILE;
  if (position > f->size) {
    if (!extend) return NV3_ERR_OS_END_OF_FILE;
    f->position = f->size;
    while (f->position < position) {
      const uint32_t piece = position - f->position < uint32_t(FI_WORK_BUFFER_SIZE) ? position - f->position
                                                                                    : uint32_t(FI_WORK_BUFFER_SIZE);
      uint32_t moved = 0;
      if (ErrorCode e = FIWriteData(f, f->volume->work, piece, &moved)) return e;
    }
  }
  const uint32_t k = position / FI_DATA_PER_BLOCK;
  const uint32_t at = position % FI_DATA_PER_BLOCK;
  if (f->block == nullptr || int32_t(k) != f->blockNumber) {
    FIEngineVolume *volume = &f->volume->engine.volume;
    uint32_t offset = 0;
    uint8_t *image = nullptr;
    if (k > f->entry.list.blockCount) return NV3_ERR_GEN_NOT_NEXT; // beyond the next block
    if (k < f->entry.list.blockCount) {
      if (ErrorCode e = FIListLookup(f, k, &offset)) return e;
      if (ErrorCode e = FICacheGetBlock(volume, offset, &image, nullptr, 0)) return e;
      // A damaged list may name another file's block, or one of this file's
      // at another place: reading it would give the wrong bytes, writing it
      // would overwrite them.
      FIBlockHeader data;
      FIDecodeBlockHeader(image, FI_BLOCK_SIZE, &data);
      if (data.type != FI_TYPE_DATA || data.count != k || !FIDataBlockOwnedBy(image, f->fileId))
        return NV3_ERR_GEN_NOT_MADE; // a damaged list
    } else {
      if (!extend) return NV3_ERR_OS_END_OF_FILE;
      if (ErrorCode e = FICacheGetBlock(volume, FI_NO_BLOCK, &image, &offset, 0)) return e;
      // A new data block: its number in the count word, the file's id split
      // into the used word (high half) and the check word (low half).
      std::memset(image, 0, FI_BLOCK_SIZE);
      const FIBlockHeader data{FI_TYPE_DATA, offset, 0, k, uint16_t(f->fileId >> 16), uint16_t(f->fileId)};
      FIEncodeBlockHeader(&data, image);
      if (ErrorCode e = FICacheMarkDirty(image, 0)) return e;
      FICachePin(image);
      const ErrorCode e = FIListAppend(f, offset);
      FICacheUnpin(image);
      if (e != NV3_OK) return e;
      // The append may have moved the block out of its slot.
      if (ErrorCode e2 = FICacheGetBlock(volume, offset, &image, nullptr, 0)) return e2;
    }
    if (f->block != nullptr && f->blockDirty != 0) FICacheMarkDirty(f->block, 0);
    Unpin(f);
    FICachePin(image);
    f->block = image;
    f->blockOffset = offset;
    f->blockNumber = int32_t(k);
  }
  f->inBlock = at;
  f->leftInBlock = FI_DATA_PER_BLOCK - at;
  return NV3_OK;
}

static ErrorCode FIWriteData(FIFile *f, const uint8_t *source, uint32_t count, uint32_t *moved) {
  *moved = 0;
  while (*moved < count) {
    if (f->position > 0xFFFFFFFFu - FI_DATA_PER_BLOCK) return NV3_ERR_GEN_BAD_SIZE;
    if (ErrorCode e = FISeekBlock(f, f->position, true)) return e;
    const uint32_t piece = count - *moved < f->leftInBlock ? count - *moved : f->leftInBlock;
    std::memcpy(f->block + FI_DATA_AT + f->inBlock, source + *moved, piece);
    *moved += piece;
    f->position += piece;
    if (f->position > f->size) {
      f->size = f->position;
      // The bytes the block now holds go into its used word.
      FIBlockHeader data;
      FIDecodeBlockHeader(f->block, FI_BLOCK_HEADER_SIZE, &data);
      data.used = uint16_t(f->inBlock + piece);
      FIEncodeBlockHeader(&data, f->block);
    }
    f->blockDirty = 1;
    f->dataChanged = 1;
    if (ErrorCode e = FICacheMarkDirty(f->block, 0)) return e;
  }
  Now(&f->entry.modifiedDay, &f->entry.modifiedTime);
  f->entry.size = f->size;
  f->entryChanged = 1;
  return NV3_OK;
}

// The position a mode and offset name, or the error.
static ErrorCode Target(const FIFile *f, int32_t mode, int32_t offset, int64_t *out) {
  int64_t base = 0;
  if (mode == 1)
    base = f->position;
  else if (mode == 2)
    base = f->size;
  else if (mode != 0)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const int64_t target = base + offset;
  if (target < 0) return NV3_ERR_GEN_BAD_INDEX;
  if (target > int64_t(0x7FFFFFFF)) return NV3_ERR_GEN_BAD_SIZE;
  *out = target;
  return NV3_OK;
}

ErrorCode FISetPosition(FIFile *file, int32_t mode, int32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIFileIsOpen(file)) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  int64_t target = 0;
  ErrorCode e = Target(file, mode, offset, &target);
  // A place before the start is a bad argument to a seek (reads and writes
  // call it General 3, a bad index).
  if (e == NV3_ERR_GEN_BAD_INDEX) e = NV3_ERR_GEN_BAD_ARGUMENT;
  if (e == NV3_OK && target > int64_t(file->size)) e = NV3_ERR_OS_END_OF_FILE;
  if (e == NV3_OK) file->position = uint32_t(target);
  return FINoteFileError(file, e);
}

ErrorCode FIGetPosition(const FIFile *file) {
  return file != nullptr && file->tag == FI_FILE_TAG ? ErrorCode(file->position) : NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode FIGetSize(const FIFile *file) {
  return file != nullptr && file->tag == FI_FILE_TAG ? ErrorCode(file->size) : NV3_ERR_GEN_BAD_ARGUMENT;
}

ErrorCode FIGetFileError(const FIFile *file) { return file != nullptr ? file->lastError : gLastError; }

// What a read and a write both check first: an open file, a buffer for a
// count above 0 and no negative count (General 4), a file that keeps data
// (an end-of-file error), then the place the mode and offset name (Target's
// errors). 0 with *target set; else the error, already noted as the last
// error.
static ErrorCode TransferTarget(FIFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset,
                                int64_t *target) {
  if (!FIFileIsOpen(file) || (buffer == nullptr && count > 0) || count < 0)
    return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  if ((file->openFlags & FI_FILE_HAS_DATA) == 0) return FINoteFileError(file, NV3_ERR_OS_END_OF_FILE);
  if (ErrorCode e = Target(file, mode, offset, target)) return FINoteFileError(file, e);
  return NV3_OK;
}

int32_t FIRead(FIFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  int64_t target = 0;
  if (ErrorCode e = TransferTarget(file, buffer, count, mode, offset, &target)) return e;
  if (target > int64_t(file->size)) return FINoteFileError(file, NV3_ERR_OS_END_OF_FILE);
  file->position = uint32_t(target);
  auto *out = static_cast<uint8_t *>(buffer);
  int32_t done = 0;
  while (done < count) {
    if (file->position >= file->size) {
      FINoteFileError(file, NV3_ERR_OS_END_OF_FILE);
      return done;
    }
    if (ErrorCode e = FISeekBlock(file, file->position, false)) {
      FINoteFileError(file, e);
      return done > 0 ? done : e;
    }
    uint32_t piece = uint32_t(count - done);
    if (piece > file->leftInBlock) piece = file->leftInBlock;
    if (piece > file->size - file->position) piece = file->size - file->position;
    std::memcpy(out + done, file->block + FI_DATA_AT + file->inBlock, piece);
    done += int32_t(piece);
    file->position += piece;
  }
  FINoteFileError(file, NV3_OK);
  return done;
}

int32_t FIWrite(FIFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  int64_t target = 0;
  if (ErrorCode e = TransferTarget(file, buffer, count, mode, offset, &target)) return e;
  // In immediate write mode what one write changed reaches the container
  // before it returns: its blocks carry a stamp of their own.
  const bool immediate = file->volume->engine.writeMode == 3;
  const uint32_t stamp = immediate ? FICacheNextStamp() : 0;
  uint32_t moved = 0;
  ErrorCode e = NV3_OK;
  if (target > int64_t(file->size)) e = FISeekBlock(file, uint32_t(target), true);
  if (e == NV3_OK) {
    file->position = uint32_t(target);
    e = FIWriteData(file, static_cast<const uint8_t *>(buffer), uint32_t(count), &moved);
  }
  if (immediate) {
    e = First(e, FlushFileLocked(file, kHandOver));
    e = First(e, FICacheFlushStamps(&file->volume->engine.volume, 0, stamp, 0xFFFFFFFF));
  }
  FINoteFileError(file, e);
  return moved > 0 || e == NV3_OK ? int32_t(moved) : e;
}

// --- Copies in and out ---

// The copy buffer's size as the caller asked for it.
static int32_t CopyBufferSize(int32_t asked) {
  constexpr int32_t kMax = 0x200000;
  if (asked == 0) return kMax / 2;
  if (asked < 0) return kMax - 100000;
  return asked > kMax ? kMax : asked;
}

// The copy buffer and the volume's file of a copy in or out: 0, or the
// error with neither left behind.
static ErrorCode StartCopy(FIVolume *volume, const char *name, int32_t size, uint8_t **buffer, FIFile **file) {
  *buffer = static_cast<uint8_t *>(std::malloc(size_t(size)));
  if (*buffer == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  *file = FIOpenFile(volume, name, 3);
  if (*file != nullptr) return NV3_OK;
  std::free(*buffer);
  *buffer = nullptr;
  return FIGetError(volume);
}

ErrorCode FIImportFile(FIVolume *volume, const char *name, const FAFileSpec *source, uint16_t flags, uint32_t typeWord,
                       uint32_t options, int32_t bufferSize, FACopyProgress progress, uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume) || source == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  if ((options & FI_COPY_DELETE_FIRST) != 0) {
    const ErrorCode e = FIDeleteFile(volume, name);
    if (e != NV3_OK && e != NV3_ERR_OS_FILE_NOT_FOUND) return FINoteError(volume, e);
  }
  if ((options & FI_COPY_CREATE) != 0)
    if (ErrorCode e = FICreateFile(volume, name, flags, typeWord)) return FINoteError(volume, e);
  const int32_t size = CopyBufferSize(bufferSize);
  uint8_t *buffer = nullptr;
  FIFile *file = nullptr;
  if (ErrorCode e = StartCopy(volume, name, size, &buffer, &file)) return FINoteError(volume, e);
  ErrorCode first = NV3_OK;
  FAFile *native = FAOpenFile(source, FA_MODE_READ);
  if (native == nullptr) first = FAGetError(nullptr);
  if (first == NV3_OK) {
    const int32_t total = FAGetSize(native);
    int32_t done = 0;
    if (progress != nullptr && progress(user, -1, total) != 0) first = NV3_ERR_GEN_STOPPED;
    while (first == NV3_OK) {
      const int32_t n = FARead(native, buffer, size, FA_FROM_CURRENT, 0);
      if (n < 0) {
        first = n;
        break;
      }
      if (n > 0) {
        const int32_t written = FIWrite(file, buffer, n, 1, 0);
        if (written != n) {
          first = written < 0 ? written : FIGetFileError(file);
          break;
        }
        done += n;
        if (progress != nullptr && progress(user, done, total) != 0) first = NV3_ERR_GEN_STOPPED;
      }
      if (n < size) {
        // A short read ends the copy at the source's end; any other reason
        // is the copy's error.
        const ErrorCode why = FAGetError(native);
        if (why != NV3_OK && why != NV3_ERR_OS_END_OF_FILE) first = First(first, why);
        break;
      }
    }
  }
  if (native != nullptr) first = First(first, FACloseFile(native));
  first = First(first, FICloseFile(file));
  std::free(buffer);
  return FINoteError(volume, first);
}

ErrorCode FIExportFile(FIVolume *volume, const FAFileSpec *destination, const char *name, uint32_t creator,
                       uint32_t fileType, uint32_t options, int32_t bufferSize, FACopyProgress progress,
                       uintptr_t user) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume) || destination == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  const int32_t size = CopyBufferSize(bufferSize);
  uint8_t *buffer = nullptr;
  FIFile *file = nullptr;
  if (ErrorCode e = StartCopy(volume, name, size, &buffer, &file)) return FINoteError(volume, e);
  ErrorCode first = NV3_OK;
  FAFile *native = FACreateFileEx(destination, creator, fileType, (options & FA_CREATE_REPLACE) | FA_CREATE_OPEN);
  if (native == nullptr || native == FA_CREATED) {
    first = native == nullptr ? FAGetError(nullptr) : NV3_ERR_GEN_BAD_ARGUMENT;
    native = nullptr;
  }
  if (first == NV3_OK) {
    const int32_t total = FIGetSize(file);
    int32_t done = 0;
    if (progress != nullptr && progress(user, -1, total) != 0) first = NV3_ERR_GEN_STOPPED;
    while (first == NV3_OK && done < total) {
      const int32_t n = FIRead(file, buffer, size, 1, 0);
      if (n <= 0) {
        first = n < 0 ? n : FIGetFileError(file);
        break;
      }
      const int32_t written = FAWrite(native, buffer, n, FA_FROM_CURRENT, 0);
      if (written != n) {
        first = written < 0 ? written : FAGetError(native);
        if (first == NV3_OK) first = NV3_ERR_OS_END_OF_FILE;
        break;
      }
      done += n;
      if (progress != nullptr && progress(user, done, total) != 0) first = NV3_ERR_GEN_STOPPED;
    }
  }
  if (native != nullptr) first = First(first, FACloseFile(native));
  first = First(first, FICloseFile(file));
  std::free(buffer);
  return FINoteError(volume, first);
}

// --- Per-file indexes ---

ErrorCode FICreateFileIndex(FIFile *file, int32_t n, uint8_t flags, uint8_t keyType, uint8_t keyLength,
                            int16_t dataLength) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIFileIsOpen(file)) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  const FIIndexVolumeSettings settings = SettingsOf(&file->volume->engine);
  return FINoteFileError(file, FICreateIndex(&file->volume->engine.volume, &file->header, n, flags, keyType, keyLength,
                                             dataLength, &settings));
}

ErrorCode FIOpenFileIndex(FIFile *file, FIIndexContext *context, int32_t n, uint32_t mode) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIFileIsOpen(file) || context == nullptr) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  const FIIndexVolumeSettings settings = SettingsOf(&file->volume->engine);
  return FINoteFileError(file, FIOpenIndex(&file->volume->engine.volume, &file->header, context, n, mode, &settings));
}

int32_t FIProgressStub(FIEngineVolume *, int32_t event, int32_t, int32_t, uint32_t, const uint8_t *, void *data) {
  if (event >= 1 && data != nullptr) ++*static_cast<int32_t *>(data);
  return 0;
}

ErrorCode FIDeleteIndexOf(FIFile *file, int32_t n) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIFileIsOpen(file)) return FINoteError(nullptr, NV3_ERR_GEN_BAD_ARGUMENT);
  const FIIndexVolumeSettings settings = SettingsOf(&file->volume->engine);
  int32_t freed = 0;
  return FINoteFileError(
      file, FIDeleteIndex(&file->volume->engine.volume, &file->header, n, FIProgressStub, &freed, &settings));
}

ErrorCode FIDeleteFileIndex(FIVolume *volume, const char *name, int32_t n) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  uint32_t offset = 0;
  if (ErrorCode e = FindClosedFile(volume, name, &offset)) return FINoteError(volume, e);
  FIIndexHeader header{};
  if (ErrorCode e = FIAttachHeader(&volume->engine, &header, offset)) return FINoteError(volume, e);
  const FIIndexVolumeSettings settings = SettingsOf(&volume->engine);
  int32_t freed = 0;
  ErrorCode e = FIDeleteIndex(&volume->engine.volume, &header, n, FIProgressStub, &freed, &settings);
  e = First(e, FIDetachHeader(&volume->engine, &header));
  return FINoteError(volume, e);
}

ErrorCode FIGetFileIndexDescriptor(FIVolume *volume, const char *name, int32_t n, FIIndexDescriptor *out) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume) || out == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  if (n < 0 || n >= FI_MAX_INDEXES) return FINoteError(volume, NV3_ERR_GEN_BAD_INDEX);
  uint32_t offset = 0;
  if (ErrorCode e = FIFindFile(volume, name, &offset)) return FINoteError(volume, e);
  if (offset % FI_BLOCK_SIZE != 0 || offset < FI_FIRST_FREE)
    return FINoteError(volume, NV3_ERR_GEN_NOT_MADE); // a damaged list
  FIIndexHeader header{};
  if (ErrorCode e = FIOpenFileHeader(&volume->engine, &header, offset)) return FINoteError(volume, e);
  *out = header.image.descriptors[n];
  return FINoteError(volume, NV3_OK);
}

ErrorCode FIOpenFileIndexes(FIVolume *volume, FIHeaderIterator *iterator, uint32_t headerOffset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume) || iterator == nullptr) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  iterator->header = nullptr;
  iterator->next = 0;
  if (headerOffset % FI_BLOCK_SIZE != 0 || headerOffset < FI_FIRST_FREE)
    return FINoteError(volume, NV3_ERR_GEN_NOT_MADE); // a damaged list
  auto *header = new (std::nothrow) FIIndexHeader{};
  if (header == nullptr) return FINoteError(volume, NV3_ERR_GEN_NO_MEMORY);
  if (ErrorCode e = FIOpenFileHeader(&volume->engine, header, headerOffset)) {
    delete header;
    return FINoteError(volume, e);
  }
  iterator->header = header;
  int32_t count = 0;
  for (const FIIndexDescriptor &d : header->image.descriptors)
    count += d.root != 0 ? 1 : 0;
  FINoteError(volume, NV3_OK);
  return count;
}

ErrorCode FINextFileIndex(FIVolume *volume, FIHeaderIterator *iterator, FIIndexDescriptor *out) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (iterator == nullptr || iterator->header == nullptr || out == nullptr)
    return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  while (iterator->next >= 0 && iterator->next < FI_MAX_INDEXES) {
    const int32_t n = iterator->next++;
    if (iterator->header->image.descriptors[n].root == 0) continue;
    *out = iterator->header->image.descriptors[n];
    return n + 1;
  }
  return FI_NO_MORE_INDEXES;
}

ErrorCode FICloseFileIndexes(FIHeaderIterator *iterator) {
  if (iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  delete iterator->header;
  iterator->header = nullptr;
  return NV3_OK;
}

ErrorCode FIClearFile(FIVolume *volume, const char *name) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!FIVolumeIsOpen(volume)) return FINoteError(volume, NV3_ERR_GEN_BAD_ARGUMENT);
  uint32_t header = 0;
  if (ErrorCode e = FindClosedFile(volume, name, &header)) return FINoteError(volume, e);
  FIDirEntry entry{};
  if (ErrorCode e = ReadDirEntry(volume, header, &entry)) return FINoteError(volume, e);
  if (entry.list.root == 0) return FINoteError(volume, NV3_OK);
  FIEngineVolume *v = &volume->engine.volume;
  // The entry is pointed at the new empty list before the old one is freed:
  // a failure in between leaks blocks, never leaves freed ones in use.
  uint32_t root = 0;
  if (ErrorCode e = NewList(v, ListFields(FI_TYPE_LIST_ROOT, FI_LIST_LEAF, 1, 0, 0), FI_NO_BLOCK, &root))
    return FINoteError(volume, e);
  const uint32_t old = entry.list.root;
  entry.size = 0;
  entry.list = FIBlockList{root, FI_DATA_PER_BLOCK, 0xFFFFFFFF, 0, 0, 0, root};
  uint8_t user[FI_DIR_ENTRY_SIZE];
  FIEncodeDirEntry(&entry, user);
  if (ErrorCode e = FIWriteUserData(&volume->engine, nullptr, header, user, FI_DIR_ENTRY_SIZE))
    return FINoteError(volume, e);
  return FINoteError(volume, FIFreeBlockTree(v, header, old, 0, 0, 0));
}
