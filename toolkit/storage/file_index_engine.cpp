// The File Index engine: its lock, container volumes, commits, index header blocks, safe mode and alerts.

#include "toolkit/storage/file_index_engine.h"

#include <cstdio>
#include <cstring>

#include "platform/critical_section.h"
#include "toolkit/storage/file_index_free.h"
#include "toolkit/storage/file_index_io.h"

// Process-wide engine state; all but the started flag and the lock itself
// only under the engine lock.
static bool gStarted = false;
static PLCriticalSection *gLock = nullptr;
static FIEngineIndexHooks gHooks{};
static FIEngineAlertProc gAlert = nullptr;
// The open volumes, so that a failed journal flush can break every journal
// that waited for it.
static FIEngineVolumePart *gOpen[FI_MAX_ATTACHED];

namespace {

// Holds the engine lock for one entry point.
struct Locked {
  bool held = false;
  Locked() {
    if (gStarted && gLock != nullptr) {
      PLCriticalSectionEnter(gLock);
      held = true;
    }
  }
  ~Locked() {
    if (held) PLCriticalSectionLeave(gLock);
  }
};

} // namespace

static void Alert(const char *tag, ErrorCode code) {
  if (gAlert != nullptr)
    gAlert(tag, code);
  else
    std::fprintf(stderr, "File Index %s: err = %d\n", tag, int(code));
}

static ErrorCode First(ErrorCode first, ErrorCode next) { return first != NV3_OK ? first : next; }

ErrorCode FIEngineSetIndexHooks(const FIEngineIndexHooks *hooks) {
  gHooks = hooks != nullptr ? *hooks : FIEngineIndexHooks{};
  return NV3_OK;
}

ErrorCode FIEngineSetAlertSink(FIEngineAlertProc sink) {
  gAlert = sink;
  return NV3_OK;
}

// --- Engine ---

ErrorCode FIEngineInit() {
  if (gStarted) return 0;
  gLock = PLCriticalSectionNew();
  if (gLock == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  if (FIFlushGroupInit(FIFlushGroupDefault()) != NV3_OK || FIFlushGroupInit(FIFlushGroupJournal()) != NV3_OK) {
    FIFlushGroupDelete(FIFlushGroupDefault());
    FIFlushGroupDelete(FIFlushGroupJournal());
    PLCriticalSectionDispose(gLock);
    gLock = nullptr;
    return NV3_ERR_GEN_NO_MEMORY;
  }
  std::memset(gOpen, 0, sizeof gOpen);
  gStarted = true;
  return 1;
}

ErrorCode FIEngineTerm() {
  if (!gStarted) return 0;
  gStarted = false;
  FIFlushGroupDelete(FIFlushGroupDefault());
  FIFlushGroupDelete(FIFlushGroupJournal());
  PLCriticalSectionDispose(gLock);
  gLock = nullptr;
  return 1;
}

ErrorCode FIEngineLock() {
  if (!gStarted) return NV3_ERR_GEN_NOT_STARTED;
  PLCriticalSectionEnter(gLock);
  return NV3_OK;
}

ErrorCode FIEngineUnlock() {
  if (!gStarted) return NV3_ERR_GEN_NOT_STARTED;
  PLCriticalSectionLeave(gLock);
  return NV3_OK;
}

// --- Container file ---

ErrorCode FICreateContainerFile(const FAFileSpec *spec) {
  if (spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode e = FACreateFile(spec);
  if (e != NV3_OK) Alert("OX", e);
  return e;
}

ErrorCode FIOpenContainerFile(FIEngineVolume *volume, const FAFileSpec *spec) {
  if (volume == nullptr || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode e = FAOpenFileInPlace(&volume->file, spec, 0);
  if (e != NV3_OK) Alert("OX", e);
  return e;
}

ErrorCode FIFlushContainerFile(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIFlushGroupBegin(FIFlushGroupDefault());
  ErrorCode e = FIFlushRequest(FIFlushGroupDefault(), &volume->file);
  e = First(e, FIFlushGroupEnd(FIFlushGroupDefault()));
  if (e != NV3_OK) Alert("HX", e);
  return e;
}

ErrorCode FICloseContainerFile(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A closed volume is gone for the cache, whether or not its slots were
  // released: what it left is dropped, never written through this record.
  FIUnbindVolume(volume);
  const ErrorCode e = FACloseFile(&volume->file);
  if (e != NV3_OK) Alert("FX", e);
  return e;
}

// --- Write-back ---

// Writes back the dirty blocks of every volume, volume by volume: all the
// before-images due saved and the journal flushed once, and only then the
// blocks written, contiguous ones together; after a failed save or flush
// none of that volume is written (the journal breaks itself when its flush
// fails: records it may have lost must never be taken for lasting).
static ErrorCode WriteBackAll(uint32_t mode = 0) { return FICacheFlush(nullptr, mode); }

// A volume header write that changes only the committed copy: it needs no
// generation mark, since the live fields it leaves are the truth already.
static ErrorCode WriteHeaderCopy(FIEngineVolume *volume) {
  const uint32_t flags = volume->journalFlags;
  volume->journalFlags |= FI_JOURNAL_SUSPENDED;
  volume->headerChanged = 1;
  const ErrorCode e = FIWriteVolumeHeader(volume, 1);
  volume->journalFlags = flags;
  return e;
}

// The current state becomes the last commit: end of data and file length
// recorded, the fields copied to the committed copy, written and flushed.
static ErrorCode FICommitPoint(FIEngineVolume *volume) {
  uint64_t length = 0;
  if (ErrorCode e = FIGetContainerLength(&volume->file, &length)) return e;
  FIVolumeFields &fields = volume->header.fields;
  fields.committedEnd = fields.endOfData;
  fields.committedLength = uint32_t(length);
  volume->header.committed = fields;
  if (ErrorCode e = WriteHeaderCopy(volume)) return e;
  return FIFlushContainerFile(volume);
}

static ErrorCode SaveAndWriteHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t mode) {
  ErrorCode e = gHooks.saveContexts != nullptr ? gHooks.saveContexts(part, header) : NV3_OK;
  return First(e, FIWriteIndexHeader(&part->volume, header, mode));
}

static ErrorCode CommitAll(FIEngineVolumePart *part, uint32_t stamp, uint32_t mode) {
  FIEngineVolume *volume = &part->volume;
  FIVolumeFields &fields = volume->header.fields;
  // Phase (a): everything written, the volume header's live fields new.
  if (ErrorCode e = WriteBackAll(mode)) return e;
  for (int32_t i = 0; i < part->attachedCount; ++i)
    if (ErrorCode e = SaveAndWriteHeader(part, part->attached[i], 4)) return e;
  uint64_t length = 0;
  if (ErrorCode e = FIGetContainerLength(&volume->file, &length)) return e;
  const FIVolumeFields before = fields;
  if (stamp != 0xFFFFFFFF) fields.commitStamp = stamp;
  fields.committedEnd = fields.endOfData;
  fields.committedLength = uint32_t(length);
  volume->headerChanged = 1;
  ErrorCode e = FIWriteVolumeHeader(volume, 1);
  if (e == NV3_OK) e = FIFlushContainerFile(volume);
  if (e != NV3_OK) {
    // The last commit stands: the session's saves go on against its end.
    fields.committedEnd = before.committedEnd;
    fields.committedLength = before.committedLength;
    fields.commitStamp = before.commitStamp;
    volume->headerChanged = 1;
    return e;
  }
  // Phase (b), the decisive step.
  if (volume->journal != nullptr && volume->journal->open != 0)
    if (ErrorCode r = FIJournalReset(volume)) return r;
  // Phase (c).
  volume->header.committed = fields;
  if (ErrorCode w = WriteHeaderCopy(volume)) return w;
  return FIFlushContainerFile(volume);
}

// --- Volumes ---

static bool Registered(FIEngineVolumePart *part) {
  for (FIEngineVolumePart *p : gOpen)
    if (p == part) return true;
  return false;
}

static void Register(FIEngineVolumePart *part, bool on) {
  for (FIEngineVolumePart *&p : gOpen)
    if (on ? p == nullptr : p == part) {
      p = on ? part : nullptr;
      return;
    }
}

static bool Usable(FIEngineVolumePart *part) { return part != nullptr && part->open != 0 && Registered(part); }

ErrorCode FIEngineCreateVolume(FIEngineVolumePart *part, const FAFileSpec *spec, int32_t makeDirectory,
                               uint32_t createFlags) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (part == nullptr || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (makeDirectory != 0 && gHooks.createIndex == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  std::memset(part, 0, sizeof *part);
  FIEngineVolume *volume = &part->volume;
  if (ErrorCode e = FADeleteFile(spec)) return e;
  if (ErrorCode e = FICreateContainerFile(spec)) return e;
  if (ErrorCode e = FIOpenContainerFile(volume, spec)) return e;
  // A journal left beside an older container of that name belongs to it:
  // the next open must never roll it back onto the new one.
  if (ErrorCode e = FIJournalDelete(volume)) {
    FICloseContainerFile(volume);
    return e;
  }
  const uint32_t type = (createFlags & FI_CREATE_PACKAGE) != 0 ? FI_TYPE_VOLUME : FI_TYPE_VOLUME_OLD;
  FINewVolumeHeader(type, &volume->header);
  // The new volume is its own first commit.
  volume->header.fields.committedEnd = FI_FIRST_FREE;
  volume->header.fields.committedLength = FI_FIRST_FREE;
  volume->header.committed = volume->header.fields;
  uint8_t block[FI_BLOCK_SIZE] = {};
  FIBlockHeader head{type, FI_VOLUME_HEADER_AT, 0, 0, 0, 0};
  FIEncodeBlockHeader(&head, block);
  ErrorCode first = FIWriteBlock(volume, FI_VOLUME_HEADER_AT, block, FI_BLOCK_SIZE);
  head = FIBlockHeader{FI_TYPE_INDEX_HEADER, FI_INDEX_HEADER_AT, 0, 0, 0, 0};
  FIEncodeBlockHeader(&head, block);
  first = First(first, FIWriteBlock(volume, FI_INDEX_HEADER_AT, block, FI_BLOCK_SIZE));
  part->header.offset = FI_INDEX_HEADER_AT;
  part->header.image.block = head;
  if (first == NV3_OK && makeDirectory != 0) {
    first = FIBindVolume(volume);
    if (first == NV3_OK) first = FICacheOpen(-1, FI_BLOCK_SIZE);
    if (first == NV3_OK) {
      FIIndexDescriptor descriptor{0, 4, uint8_t(createFlags & 0xFF), 0, 0, 1, 0, 0};
      first = gHooks.createIndex(part, &part->header, 0, &descriptor);
      first = First(first, FIWriteIndexHeader(volume, &part->header, 1));
      first = First(first, FICacheReleaseVolume(volume));
      FICacheClose();
    }
  }
  volume->headerChanged = 1;
  if (first == NV3_OK) first = FIWriteVolumeHeader(volume, 1);
  if (first == NV3_OK) first = FIFlushContainerFile(volume);
  return First(first, FICloseContainerFile(volume));
}

// Reads block 0 and keeps it whatever its fields say; only its block header
// is judged here, the fields by whoever needs them (design note, 3).
static ErrorCode ReadHeaderAsItIs(FIEngineVolume *volume) {
  uint8_t bytes[FI_VOLUME_HEADER_SIZE];
  if (ErrorCode e = FIReadBlock(volume, FI_VOLUME_HEADER_AT, bytes, FI_VOLUME_HEADER_SIZE)) return e;
  FIVolumeHeader header;
  FIDecodeVolumeHeader(bytes, FI_VOLUME_HEADER_SIZE, &header);
  if (header.block.type != FI_TYPE_VOLUME && header.block.type != FI_TYPE_VOLUME_OLD) return NV3_ERR_FI_WRONG_TYPE;
  if (header.block.self != FI_VOLUME_HEADER_AT) return NV3_ERR_FI_WRONG_SELF;
  volume->header = header;
  volume->headerChanged = 0;
  return NV3_OK;
}

// The live fields as a file holds them, without a journal to restore
// anything: sound in themselves and borne out by the file's length (design
// note, 3). 0 and *length the file's; File Index 6 (8, 9 for a header that
// is none) or the file's error.
static ErrorCode CheckLiveFields(FIEngineVolume *volume, uint64_t *length) {
  if (ErrorCode e = FICheckVolumeHeader(&volume->header)) return e;
  if (ErrorCode e = FIGetContainerLength(&volume->file, length)) return e;
  return FICheckVolumeReach(&volume->header.fields, FIBlockReach(*length));
}

// An empty journal: the container holds a commit, which the live fields
// describe (their record of the end of data and the file length at it).
static ErrorCode TakeLiveCommit(FIEngineVolume *volume) {
  if (ErrorCode e = FICheckVolumeHeader(&volume->header)) return e;
  FIVolumeFields &fields = volume->header.fields;
  const uint32_t end = fields.committedEnd;
  if (end % FI_BLOCK_SIZE == 0 && end >= FI_FIRST_FREE && end <= fields.endOfData) fields.endOfData = end;
  if (fields.freeHead != FI_NO_BLOCK && fields.freeHead >= fields.endOfData) return NV3_ERR_FI_BAD_OFFSET;
  uint64_t length = 0;
  // Nothing is written, the length least of all, for a commit the file
  // does not bear out.
  if (ErrorCode e = CheckLiveFields(volume, &length)) return e;
  if (fields.committedLength >= fields.endOfData && length != fields.committedLength)
    if (ErrorCode e = FISetContainerLength(&volume->file, fields.committedLength)) return e;
  return FICommitPoint(volume);
}

// The journal's part of an open (design note, 2).
static ErrorCode JournalSteps(FIEngineVolumePart *part, bool safe) {
  FIEngineVolume *volume = &part->volume;
  // A volume last used without safe mode may hold more than the commit its
  // header records. That record is brought up to date before the journal
  // file comes into being: a crash leaves an empty journal then, and an
  // empty journal makes the next open cut the container back to the record.
  bool recorded = false;
  if (safe) {
    FAFileSpec journal;
    uint64_t length = 0;
    if (FIJournalSpec(volume, &journal) == NV3_OK && FAExists(&journal) == 0) {
      if (ErrorCode e = CheckLiveFields(volume, &length)) return e;
      if (ErrorCode e = FICommitPoint(volume)) return e;
      recorded = true;
    }
  }
  uint32_t blocks = 0;
  ErrorCode r = FIJournalOpen(volume, 0, &blocks);
  if (r < 0) return r;
  if (r == 1) {
    if (ErrorCode e = FIJournalRollback(volume)) return e;
    if (!safe) return NV3_OK;
    r = FIJournalOpen(volume, 0, &blocks);
    if (r < 0) return r;
    return FICommitPoint(volume);
  }
  if (r == 2) {
    if (ErrorCode e = TakeLiveCommit(volume)) return e;
    // What the journal held brought nothing back; the session starts a
    // generation of its own.
    if (safe)
      if (ErrorCode e = FIJournalReset(volume)) return e;
  } else if (safe && (volume->journal == nullptr || volume->journal->open == 0)) {
    // Something else holds the journal's name: the volume cannot be
    // protected, and says so rather than seem to be. What it holds now is
    // all there is.
    if (!recorded) {
      uint64_t length = 0;
      if (ErrorCode e = CheckLiveFields(volume, &length)) return e;
      if (ErrorCode e = FICommitPoint(volume)) return e;
    }
    Alert("JX", NV3_ERR_GEN_NOT_SET_UP);
    FIJournalClose(volume);
    volume->openFlags &= ~FI_OPEN_SAFE;
    part->writeMode = 3;
    return NV3_OK;
  }
  if (safe) return NV3_OK;
  const bool isFile = volume->journal != nullptr && volume->journal->open != 0;
  ErrorCode e = FIJournalClose(volume);
  if (isFile) e = First(e, FIJournalDelete(volume));
  return e;
}

ErrorCode FIEngineOpenVolume(FIEngineVolumePart *part, const FAFileSpec *spec, uint32_t openFlags) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (part == nullptr || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (Registered(part)) return NV3_ERR_GEN_BUSY;
  if (!Registered(nullptr)) return NV3_ERR_GEN_NONE_FREE;
  std::memset(part, 0, sizeof *part);
  FIEngineVolume *volume = &part->volume;
  FIResetIOCounters();
  if (ErrorCode e = FICacheOpen(-1, FI_BLOCK_SIZE)) return e;
  if (ErrorCode e = FIOpenContainerFile(volume, spec)) {
    FICacheClose();
    return e;
  }
  if (ErrorCode e = FIBindVolume(volume)) {
    FICloseContainerFile(volume);
    FICacheClose();
    return e;
  }
  const bool safe = (openFlags & FI_OPEN_SAFE) != 0;
  volume->openFlags = openFlags;
  part->writeMode = safe ? 0 : (openFlags & FI_OPEN_WRITE_MODE_1) != 0 ? 1 : 3;
  ErrorCode e = ReadHeaderAsItIs(volume);
  if (e == NV3_OK) e = JournalSteps(part, safe);
  uint64_t length = 0;
  if (e == NV3_OK) e = CheckLiveFields(volume, &length);
  if (e == NV3_OK) {
    part->header.offset = FI_INDEX_HEADER_AT;
    e = FIReadIndexHeader(volume, &part->header);
  }
  if (e == NV3_OK) {
    part->attached[0] = &part->header;
    part->attachedCount = 1;
    part->open = 1;
    Register(part, true);
    if ((openFlags & FI_OPEN_NO_DIRECTORY) == 0 && gHooks.openDirectory != nullptr)
      e = gHooks.openDirectory(part, openFlags);
    if (e != NV3_OK) Register(part, false);
  }
  if (e != NV3_OK) {
    // Nothing of a failed open reaches the container; a journal stays for
    // the next open to use.
    part->open = 0;
    FICacheForgetVolume(volume);
    FICacheClose();
    FIJournalClose(volume);
    FICloseContainerFile(volume);
    return e;
  }
  return NV3_OK;
}

ErrorCode FIEngineFlushVolume(FIEngineVolumePart *part) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  ErrorCode first = NV3_OK;
  for (int32_t i = 0; i < part->attachedCount; ++i)
    first = First(first, SaveAndWriteHeader(part, part->attached[i], 0));
  first = First(first, FIWriteVolumeHeader(&part->volume, 0));
  first = First(first, WriteBackAll());
  return First(first, FIFlushContainerFile(&part->volume));
}

ErrorCode FIEngineCommitAll(FIEngineVolumePart *part, uint32_t stamp, uint32_t mode) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return CommitAll(part, stamp, mode);
}

ErrorCode FIEngineCommit(FIEngineVolumePart *part, uint32_t stamp) {
  return FIEngineCommitAll(part, stamp, FI_CACHE_MODE_10);
}

// Takes the header off the volume's list.
static void Unlist(FIEngineVolumePart *part, FIIndexHeader *header) {
  for (int32_t i = 0; i < part->attachedCount; ++i)
    if (part->attached[i] == header) {
      std::memmove(&part->attached[i], &part->attached[i + 1], sizeof(FIIndexHeader *) * (part->attachedCount - i - 1));
      --part->attachedCount;
      return;
    }
}

static ErrorCode DetachLocked(FIEngineVolumePart *part, FIIndexHeader *header) {
  FIEngineVolume *volume = &part->volume;
  ErrorCode first = gHooks.closeContexts != nullptr ? gHooks.closeContexts(part, header) : NV3_OK;
  Unlist(part, header);
  first = First(first, FIWriteIndexHeader(volume, header, 0));
  first = First(first, WriteBackAll());
  first = First(first, FIWriteVolumeHeader(volume, 0));
  return First(first, FIFlushContainerFile(volume));
}

// Closes the volume's contexts and drops its blocks unwritten.
static void ForgetChanges(FIEngineVolumePart *part) {
  for (int32_t i = part->attachedCount; i > 0; --i)
    if (gHooks.closeContexts != nullptr) gHooks.closeContexts(part, part->attached[i - 1]);
  part->attachedCount = 0;
  FICacheForgetVolume(&part->volume);
}

ErrorCode FIEngineCloseVolume(FIEngineVolumePart *part, uint32_t stamp) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIEngineVolume *volume = &part->volume;
  const bool safe = (volume->openFlags & FI_OPEN_SAFE) != 0;
  ErrorCode first = safe ? CommitAll(part, stamp, FI_CACHE_MODE_10) : NV3_OK;
  const bool committed = first == NV3_OK;
  if (committed) {
    while (part->attachedCount > 0)
      first = First(first, DetachLocked(part, part->attached[part->attachedCount - 1]));
    if (!safe) {
      first = First(first, FIWriteVolumeHeader(volume, 0));
      first = First(first, WriteBackAll());
    }
    first = First(first, FICacheReleaseVolume(volume));
  } else {
    // The journal brings the last commit back; nothing more is written.
    ForgetChanges(part);
  }
  FICacheClose();
  Register(part, false);
  part->open = 0;
  // A journal that is still needed must outlive the close: only a clean
  // close of a committed volume deletes it.
  const bool keep = first != NV3_OK;
  const bool hadJournal = volume->journal != nullptr && volume->journal->open != 0;
  first = First(first, FIJournalClose(volume));
  first = First(first, FICloseContainerFile(volume));
  if (safe && hadJournal && !keep && first == NV3_OK) first = FIJournalDelete(volume);
  return first;
}

ErrorCode FIEngineHasChanges(FIEngineVolumePart *part) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  for (int32_t i = 0; i < part->attachedCount; ++i) {
    if (gHooks.contextsChanged != nullptr && gHooks.contextsChanged(part, part->attached[i]) != 0) return 1;
    if ((part->attached[i]->flags & FI_HEADER_CHANGED) != 0) return 1;
  }
  return FICacheAnyDirty();
}

ErrorCode FIEngineGetCommitStamp(FIEngineVolumePart *part, uint32_t *out) {
  if (part == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = part->volume.header.fields.commitStamp;
  return NV3_OK;
}

FIIndexContext *FIEngineDefaultContext(FIEngineVolumePart *part) {
  Locked lock;
  if (!lock.held || !Usable(part)) return nullptr;
  return static_cast<FIIndexContext *>(part->directory);
}

ErrorCode FIEngineGetSafeMode(FIEngineVolumePart *part, int32_t leave) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (part == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const bool safe = (part->volume.openFlags & FI_OPEN_SAFE) != 0;
  const ErrorCode word = ErrorCode((part->writeMode & 3) | (safe ? FI_SAFE_MODE_BIT : 0));
  part->volume.openFlags &= ~FI_OPEN_SAFE;
  if (leave != 0) part->writeMode = 0;
  return word;
}

ErrorCode FIEngineSetSafeMode(FIEngineVolumePart *part, uint32_t word) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (part == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const FIJournal *journal = part->volume.journal;
  const bool hasJournal = journal != nullptr && journal->open != 0;
  if ((word & FI_SAFE_MODE_BIT) != 0 && !hasJournal) {
    // Safe mode without a journal would protect nothing.
    part->volume.openFlags &= ~FI_OPEN_SAFE;
    return NV3_ERR_GEN_NOT_SET_UP;
  }
  if ((word & FI_SAFE_MODE_BIT) != 0)
    part->volume.openFlags |= FI_OPEN_SAFE;
  else
    part->volume.openFlags &= ~FI_OPEN_SAFE;
  part->writeMode = uint8_t(word & 3);
  return NV3_OK;
}

ErrorCode FIEngineDropVolume(FIEngineVolumePart *part) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIEngineVolume *volume = &part->volume;
  ForgetChanges(part);
  FICacheClose();
  Register(part, false);
  part->open = 0;
  const ErrorCode e = FIJournalClose(volume);
  return First(e, FICloseContainerFile(volume));
}

// --- The block cache for the package's callers ---

ErrorCode FIGetBlockImage(FIEngineVolume *volume, uint32_t offset, uint8_t **image, uint32_t *newOffset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheGetBlock(volume, offset, image, newOffset, FI_CACHE_MODE_10000);
}

ErrorCode FIFlushAllBlocks() {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return WriteBackAll(FI_CACHE_MODE_10000);
}

ErrorCode FIWriteBlockImageNow(uint8_t *image) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheWriteNow(image);
}

ErrorCode FIMarkBlockImageDirty(uint8_t *image, uint32_t mode) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheMarkDirty(image, mode);
}

ErrorCode FIPinBlockImage(uint8_t *image) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICachePin(image);
}

ErrorCode FIUnpinBlockImage(uint8_t *image) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheUnpin(image);
}

uint32_t FINextStamp() {
  Locked lock;
  if (!lock.held) return 0;
  return FICacheNextStamp();
}

ErrorCode FIFlushStamps(FIEngineVolume *volume, uint32_t low, uint32_t high) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheFlushStamps(volume, FI_CACHE_MODE_10000, low, high);
}

ErrorCode FIAddCacheBuffer(FICacheSlot *slot) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheAddBuffer(slot);
}

ErrorCode FIMarkCacheBuffer(FICacheSlot *slot) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return FICacheMarkBuffer(slot);
}

// --- Index headers of files ---

ErrorCode FICreateFileHeader(FIEngineVolumePart *part, const void *userData, int32_t length, uint32_t *offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part) || offset == nullptr || length < 0 || length > FI_USER_DATA_SIZE ||
      (length > 0 && userData == nullptr))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  FIEngineVolume *volume = &part->volume;
  const uint32_t at = FITakeBlock(volume);
  if (at == 0) return NV3_ERR_FI_NO_SPACE;
  FIIndexHeaderImage image{};
  image.block = FIBlockHeader{FI_TYPE_INDEX_HEADER, at, 0, 0, 0, 0};
  if (length > 0) std::memcpy(image.userData, userData, size_t(length));
  uint8_t block[FI_BLOCK_SIZE] = {};
  FIEncodeIndexHeader(&image, block);
  FICacheDrop(volume, at);
  if (ErrorCode e = FIWriteBlockJournaled(volume, block)) return e;
  if (ErrorCode e = FIWriteVolumeHeader(volume, 0)) return e;
  *offset = at;
  return NV3_OK;
}

static ErrorCode OpenHeaderLocked(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset) {
  if (!Usable(part) || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIIndexHeader read{};
  read.offset = offset;
  if (ErrorCode e = FIReadIndexHeader(&part->volume, &read)) return e;
  *header = read;
  return NV3_OK;
}

ErrorCode FIOpenFileHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  return OpenHeaderLocked(part, header, offset);
}

ErrorCode FIAttachHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (Usable(part) && part->attachedCount >= FI_MAX_ATTACHED) return NV3_ERR_GEN_NONE_FREE;
  if (ErrorCode e = OpenHeaderLocked(part, header, offset)) return e;
  part->attached[part->attachedCount++] = header;
  return NV3_OK;
}

ErrorCode FIDetachHeader(FIEngineVolumePart *part, FIIndexHeader *header) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part) || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return DetachLocked(part, header);
}

ErrorCode FIFlushHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t mode) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (header == nullptr) header = &part->header;
  ErrorCode first = SaveAndWriteHeader(part, header, 0);
  if ((mode & 4) == 0) return first;
  first = First(first, WriteBackAll());
  return First(first, FIFlushContainerFile(&part->volume));
}

ErrorCode FIDeleteFileHeader(FIEngineVolumePart *part, uint32_t offset) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (offset == FI_INDEX_HEADER_AT) return NV3_ERR_FI_UNDEFINED; // the volume's own index header stays
  for (int32_t i = 0; i < part->attachedCount; ++i)
    if (part->attached[i]->offset == offset) return NV3_ERR_GEN_BUSY;
  FIIndexHeader header{};
  if (ErrorCode e = OpenHeaderLocked(part, &header, offset)) return e;
  bool any = false;
  for (const FIIndexDescriptor &d : header.image.descriptors)
    any = any || d.root != 0;
  if (any) {
    if (gHooks.deleteIndexes == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
    if (ErrorCode e = gHooks.deleteIndexes(part, &header)) return e;
  }
  FICacheDrop(&part->volume, offset);
  return FIFreeBlock(&part->volume, offset, 1);
}

// The header user data goes to or comes from: the given one, the one at
// `offset` read into `scratch`, or the volume's own.
static ErrorCode HeaderFor(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset, FIIndexHeader *scratch,
                           FIIndexHeader **out) {
  if (header != nullptr) {
    *out = header;
    return NV3_OK;
  }
  if (offset == 0 || offset == FI_INDEX_HEADER_AT) {
    *out = &part->header;
    return NV3_OK;
  }
  *out = scratch;
  return OpenHeaderLocked(part, scratch, offset);
}

ErrorCode FIReadUserData(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset, void *buffer,
                         int32_t length) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part) || buffer == nullptr || length < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIIndexHeader scratch{};
  FIIndexHeader *target = nullptr;
  if (ErrorCode e = HeaderFor(part, header, offset, &scratch, &target)) return e;
  const int32_t n = length < FI_USER_DATA_SIZE ? length : FI_USER_DATA_SIZE;
  std::memcpy(buffer, target->image.userData, size_t(n));
  return n;
}

ErrorCode FIWriteUserData(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset, const void *buffer,
                          int32_t length) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part) || buffer == nullptr || length < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  FIIndexHeader scratch{};
  FIIndexHeader *target = nullptr;
  if (ErrorCode e = HeaderFor(part, header, offset, &scratch, &target)) return e;
  const int32_t n = length < FI_USER_DATA_SIZE ? length : FI_USER_DATA_SIZE;
  std::memcpy(target->image.userData, buffer, size_t(n));
  target->flags |= FI_HEADER_CHANGED;
  return FIWriteIndexHeader(&part->volume, target, 0);
}

ErrorCode FIGetIndexCount(FIEngineVolumePart *part, FIIndexHeader *header) {
  Locked lock;
  if (!lock.held) return NV3_ERR_GEN_NOT_STARTED;
  if (!Usable(part)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return ErrorCode((header != nullptr ? header : &part->header)->image.count);
}
