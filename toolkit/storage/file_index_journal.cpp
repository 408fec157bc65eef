// The File Index before-image journal: records, batched saves, and the rollback at open.

#include "toolkit/storage/file_index_journal.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "platform/byte_io.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/bit_array.h"

// Bytes 18..19 of a block: the check word.
static constexpr int32_t kCheckAt = 18;

static uint16_t BlockCrc(const uint8_t *block) { return uint16_t(crc32(0L, block, uInt(FI_BLOCK_SIZE)) & 0xFFFF); }

// The low 16 bits of the CRC-32 of the block with bytes 18..19 cleared, the
// bytes it held there folded in by exclusive or. Every block but a data
// block holds 0 there, so its check word is the CRC of the block as it was;
// a data block holds the low half of its file's header offset there, which
// its record so carries back instead of losing it under the CRC.
static uint16_t CheckWord(const uint8_t *block) {
  uint8_t copy[FI_BLOCK_SIZE];
  std::memcpy(copy, block, FI_BLOCK_SIZE);
  BIOPutBE16(copy + kCheckAt, 0);
  return uint16_t(BlockCrc(copy) ^ BIOGetBE16(block + kCheckAt));
}

// --- Records ---

ErrorCode FIJournalMakeRecord(const uint8_t *block, uint8_t *out) {
  if (block == nullptr || out == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  const uint16_t crc = CheckWord(block);
  if (out != block) std::memcpy(out, block, FI_BLOCK_SIZE);
  out[0] = FI_JOURNAL_MARK;
  BIOPutBE16(out + kCheckAt, crc);
  return NV3_OK;
}

ErrorCode FIJournalCheckRecord(const uint8_t *record, int32_t length, uint32_t committedEnd, uint8_t *restored) {
  if (record == nullptr || length != FI_BLOCK_SIZE) return NV3_ERR_FI_BAD_ARGUMENT;
  if (record[0] != FI_JOURNAL_MARK) return NV3_ERR_FI_WRONG_TYPE;
  const uint32_t type = (uint32_t(FI_BLOCK_MARK) << 24) | (BIOGetBE32(record) & 0x00FFFFFF);
  if (FIBlockTypeIndex(type) < 0) return NV3_ERR_FI_WRONG_TYPE;
  const uint32_t self = BIOGetBE32(record + 4);
  if (self % FI_BLOCK_SIZE != 0 || self < FI_INDEX_HEADER_AT || self >= committedEnd) return NV3_ERR_FI_BAD_OFFSET;
  // The check word covers the block as the container held it: the '*'
  // mark, and bytes 18..19 cleared and folded in (CheckWord). What comes
  // back for them must be 0, or in a data block the low half of a header
  // offset.
  uint8_t block[FI_BLOCK_SIZE];
  std::memcpy(block, record, FI_BLOCK_SIZE);
  block[0] = FI_BLOCK_MARK;
  BIOPutBE16(block + kCheckAt, 0);
  const uint16_t held = uint16_t(BlockCrc(block) ^ BIOGetBE16(record + kCheckAt));
  if (held != 0 && (type != FI_TYPE_DATA || held % FI_BLOCK_SIZE != 0)) return NV3_ERR_FI_JOURNAL_DAMAGED;
  BIOPutBE16(block + kCheckAt, held);
  if (restored != nullptr) std::memcpy(restored, block, FI_BLOCK_SIZE);
  return NV3_OK;
}

// --- The volume's journal ---

ErrorCode FIJournalSpec(FIEngineVolume *volume, FAFileSpec *out) {
  if (volume == nullptr || out == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  FAFileSpec spec;
  if (FAGetFileSpecOfFile(&volume->file, &spec) != NV3_OK) return NV3_ERR_FI_BAD_ARGUMENT;
  if (FAResolveSpec(&spec, nullptr, nullptr, nullptr) != NV3_OK) return NV3_ERR_FI_BAD_ARGUMENT;
  if (FADecorateName(&spec, "\xFE", nullptr) < 0) return NV3_ERR_FI_BAD_ARGUMENT;
  *out = spec;
  return NV3_OK;
}

static bool Active(const FIEngineVolume *volume) {
  const FIJournal *j = volume->journal;
  return (volume->openFlags & FI_OPEN_SAFE) != 0 && j != nullptr && j->open != 0 &&
         (volume->journalFlags & FI_JOURNAL_SUSPENDED) == 0;
}

// Breaks the journal with `e` (the first error is kept) and returns it.
static ErrorCode Break(FIJournal *j, ErrorCode e) {
  if (j->broken == NV3_OK) j->broken = e;
  return e;
}

// Whether the block at `offset` is saved since the last reset (only the
// first 24000 blocks are remembered).
static bool Held(const FIJournal *j, uint32_t offset) {
  const uint32_t number = offset / FI_BLOCK_SIZE;
  return number < uint32_t(FI_JOURNAL_MAP_BITS) && BITTest(j->map, int32_t(number)) == 1;
}

// Appends the records of `count` blocks (offsets ascending, none held, at
// most FI_JOURNAL_RUN) with one write: contiguous blocks are read together.
// Part of a record is no record: after a failed append the journal goes
// back to its whole records, and none of the blocks may be written over.
static ErrorCode AppendRecords(FIEngineVolume *volume, const uint32_t *offsets, int32_t count) {
  FIJournal *j = volume->journal;
  assert(count >= 1 && count <= FI_JOURNAL_RUN);
  // The last record must start below 4 GiB, where a record can be read back.
  if (uint64_t(j->records) + uint64_t(count) > (FI_NO_BLOCK / FI_BLOCK_SIZE) - 1) return Break(j, NV3_ERR_FI_NO_SPACE);
  for (int32_t i = 0; i < count;) {
    int32_t n = 1;
    while (i + n < count && offsets[i + n] == offsets[i] + uint32_t(n) * FI_BLOCK_SIZE)
      ++n;
    if (ErrorCode e = FIReadBlocks(volume, offsets[i], j->run[i], n)) return e;
    i += n;
  }
  for (int32_t i = 0; i < count; ++i)
    FIJournalMakeRecord(j->run[i], j->run[i]);
  const uint64_t at = uint64_t(j->records) * uint32_t(FI_BLOCK_SIZE);
  if (ErrorCode e = FAWriteAt(&j->file, at, j->run, count * FI_BLOCK_SIZE, nullptr)) {
    if (FISetContainerLength(&j->file, at) != NV3_OK) Break(j, e);
    return e;
  }
  j->records += uint32_t(count);
  return NV3_OK;
}

// Saves the blocks not held yet (offsets ascending, no repeats): their
// records appended, the journal flushed once, then marked held.
static ErrorCode SaveDue(FIEngineVolume *volume, const uint32_t *due, int32_t count) {
  FIJournal *j = volume->journal;
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < FI_JOURNAL_RUN ? count - done : FI_JOURNAL_RUN;
    if (ErrorCode e = AppendRecords(volume, due + done, n)) return e;
    done += n;
  }
  if (ErrorCode e = FIFlushRequest(FIFlushGroupJournal(), &j->file)) return Break(j, e);
  for (int32_t i = 0; i < count; ++i)
    if (due[i] / FI_BLOCK_SIZE < uint32_t(FI_JOURNAL_MAP_BITS)) BITSet(j->map, int32_t(due[i] / FI_BLOCK_SIZE));
  j->saved += uint32_t(count);
  // Every save since the reset is one whole record of the file.
  assert(j->saved <= j->records && j->broken == NV3_OK);
  return NV3_OK;
}

ErrorCode FIJournalSaveBlocks(FIEngineVolume *volume, const uint32_t *offsets, int32_t count) {
  if (volume == nullptr || count < 0 || (offsets == nullptr && count > 0)) return NV3_ERR_FI_BAD_ARGUMENT;
  if (!Active(volume) || count == 0) return NV3_OK;
  FIJournal *j = volume->journal;
  if (j->broken != NV3_OK) return j->broken;
  const uint32_t committedEnd = volume->header.fields.committedEnd;
  for (int32_t i = 0; i < count; ++i)
    if (offsets[i] < committedEnd && (offsets[i] % FI_BLOCK_SIZE != 0 || offsets[i] < FI_INDEX_HEADER_AT))
      return NV3_ERR_FI_BAD_OFFSET;
  // The blocks still due, ascending and each once, a bounded number at a
  // time.
  constexpr int32_t kPiece = 256;
  uint32_t due[kPiece];
  for (int32_t from = 0; from < count;) {
    const int32_t upto = count - from < kPiece ? count : from + kPiece;
    int32_t n = 0;
    for (int32_t i = from; i < upto; ++i) {
      const uint32_t offset = offsets[i];
      if (offset >= committedEnd || Held(j, offset)) continue;
      int32_t at = n;
      while (at > 0 && due[at - 1] > offset)
        --at;
      if (at > 0 && due[at - 1] == offset) continue;
      std::memmove(due + at + 1, due + at, sizeof(uint32_t) * size_t(n - at));
      due[at] = offset;
      ++n;
    }
    if (n > 0)
      if (ErrorCode e = SaveDue(volume, due, n)) return e;
    from = upto;
  }
  // Invariant 1: once the save answered, every block may be written over.
  assert([&] {
    for (int32_t i = 0; i < count; ++i)
      if (FIJournalHolds(volume, offsets[i]) == 0) return false;
    return true;
  }());
  return NV3_OK;
}

ErrorCode FIJournalSaveBlock(FIEngineVolume *volume, uint32_t offset) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  return FIJournalSaveBlocks(volume, &offset, 1);
}

int32_t FIJournalHolds(const FIEngineVolume *volume, uint32_t offset) {
  if (volume == nullptr || !Active(volume)) return 1;
  if (offset >= volume->header.fields.committedEnd || offset / FI_BLOCK_SIZE >= uint32_t(FI_JOURNAL_MAP_BITS)) return 1;
  return BITTest(volume->journal->map, int32_t(offset / FI_BLOCK_SIZE)) == 1 ? 1 : 0;
}

ErrorCode FIJournalBeforeHeader(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if (!Active(volume)) return NV3_OK;
  FIJournal *j = volume->journal;
  if (j->broken != NV3_OK) return j->broken;
  if (j->records > 0 || volume->header.fields.committedEnd <= FI_INDEX_HEADER_AT) return NV3_OK;
  const uint32_t mark = FI_INDEX_HEADER_AT;
  const ErrorCode e = SaveDue(volume, &mark, 1);
  // Invariant 2: the header is written only over a journal that holds a
  // record.
  assert(e != NV3_OK || j->records > 0);
  return e;
}

static void ClearRecords(FIJournal *j) {
  std::memset(j->map, 0, sizeof j->map);
  j->records = 0;
  j->saved = 0;
}

ErrorCode FIJournalOpen(FIEngineVolume *volume, int32_t, uint32_t *blocks) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  if (blocks != nullptr) *blocks = 0;
  if (volume->journal != nullptr) FIJournalClose(volume);
  FAFileSpec spec;
  if (ErrorCode e = FIJournalSpec(volume, &spec)) return e;
  auto *j = static_cast<FIJournal *>(MMNewPtrClear(int32_t(sizeof(FIJournal))));
  if (j == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  volume->journal = j;
  volume->saveBlock = FIJournalSaveBlock;
  volume->saveBlocks = FIJournalSaveBlocks;
  volume->beforeHeader = FIJournalBeforeHeader;
  const ErrorCode exists = FAExists(&spec);
  if (exists < 0) return exists;
  if (exists == 2) return 0;
  if (exists == 0)
    if (ErrorCode e = FACreateFile(&spec)) return e;
  if (ErrorCode e = FAOpenFileInPlace(&j->file, &spec, 0)) return e;
  j->open = 1;
  uint64_t length = 0;
  if (ErrorCode e = FIGetContainerLength(&j->file, &length)) return e;
  if (exists == 0 || length == 0) {
    if (exists == 0)
      if (ErrorCode e = FIJournalReset(volume)) return e;
    return exists == 0 ? 0 : 2;
  }
  const uint64_t whole = length / FI_BLOCK_SIZE;
  j->records = whole > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(whole);
  if (blocks != nullptr) *blocks = j->records;
  return 1;
}

ErrorCode FIJournalReset(FIEngineVolume *volume) {
  if (volume == nullptr || volume->journal == nullptr || volume->journal->open == 0) return NV3_ERR_FI_NO_JOURNAL;
  FIJournal *j = volume->journal;
  if ((volume->journalFlags & FI_JOURNAL_NO_RESET) != 0) return NV3_OK;
  ErrorCode first = FISetContainerLength(&j->file, 0);
  const ErrorCode flushed = FAFlush(&j->file);
  if (first == NV3_OK) first = flushed;
  const ErrorCode drive = FAFlushVolume();
  if (first == NV3_OK) first = drive;
  if (first != NV3_OK) return Break(j, first);
  ClearRecords(j);
  assert(j->records == 0 && j->saved == 0);
  return NV3_OK;
}

// A header whose live fields are the committed copy, judged as one read
// from a file.
static ErrorCode CheckCommitted(const FIVolumeHeader &header) {
  FIVolumeHeader committed = header;
  committed.fields = header.committed;
  if (FICheckVolumeHeader(&committed) != NV3_OK) return NV3_ERR_FI_BAD_ARGUMENT;
  if (header.committed.committedLength < header.committed.endOfData) return NV3_ERR_FI_BAD_ARGUMENT;
  return NV3_OK;
}

// How far the container reaches with the records' blocks: from the file's
// reach on, as long as each next block is one a record brings back.
static uint64_t Reach(uint64_t fileReach, std::vector<uint32_t> *beyond) {
  std::sort(beyond->begin(), beyond->end());
  uint64_t reach = fileReach;
  for (uint32_t self : *beyond)
    if (self == reach) reach += FI_BLOCK_SIZE;
  return reach;
}

ErrorCode FIJournalRollback(FIEngineVolume *volume) {
  if (volume == nullptr || volume->journal == nullptr || volume->journal->open == 0) return NV3_ERR_FI_NO_JOURNAL;
  FIJournal *j = volume->journal;
  if (ErrorCode e = CheckCommitted(volume->header)) return e;
  const uint32_t committedEnd = volume->header.committed.endOfData;
  uint64_t length = 0;
  if (ErrorCode e = FIGetContainerLength(&j->file, &length)) return e;
  uint64_t whole = length / FI_BLOCK_SIZE;
  if (whole > FI_NO_BLOCK / FI_BLOCK_SIZE) whole = FI_NO_BLOCK / FI_BLOCK_SIZE;
  uint32_t count = uint32_t(whole);
  uint64_t fileLength = 0;
  if (ErrorCode e = FIGetContainerLength(&volume->file, &fileLength)) return e;
  const uint64_t fileReach = FIBlockReach(fileLength);
  // The blocks the records bring back past the file's end.
  std::vector<uint32_t> beyond;
  // Every record is judged before any is written back.
  for (uint32_t i = 0; i < count; ++i) {
    if (ErrorCode e = FIReadAt(&j->file, i * uint32_t(FI_BLOCK_SIZE), j->work, FI_BLOCK_SIZE)) return e;
    if (FIJournalCheckRecord(j->work, FI_BLOCK_SIZE, committedEnd, nullptr) == NV3_OK) {
      const uint32_t self = BIOGetBE32(j->work + 4);
      if (self >= fileReach) {
        try {
          beyond.push_back(self);
        } catch (const std::bad_alloc &) {
          return NV3_ERR_GEN_NO_MEMORY;
        }
      }
      continue;
    }
    if (i + 1 < count) return NV3_ERR_FI_JOURNAL_DAMAGED;
    --count; // the last append, never flushed whole: its block was not touched
  }
  // The commit must be whole: every block below its end in the file or in
  // a record, its length no farther past them than one growth step.
  // Otherwise the header is damaged (or the container lost its tail), and
  // nothing is written, the length least of all.
  if (ErrorCode e = FICheckVolumeReach(&volume->header.committed, Reach(fileReach, &beyond))) return e;
  // The saves of the rollback's own header write must not add records.
  const uint32_t flags = volume->journalFlags;
  volume->journalFlags |= FI_JOURNAL_SUSPENDED;
  ErrorCode first = NV3_OK;
  for (uint32_t i = count; i > 0 && first == NV3_OK; --i) {
    uint8_t block[FI_BLOCK_SIZE];
    first = FIReadAt(&j->file, (i - 1) * uint32_t(FI_BLOCK_SIZE), j->work, FI_BLOCK_SIZE);
    if (first == NV3_OK) first = FIJournalCheckRecord(j->work, FI_BLOCK_SIZE, committedEnd, block);
    if (first == NV3_OK) first = FIWriteAt(&volume->file, BIOGetBE32(block + 4), block, FI_BLOCK_SIZE);
  }
  if (first == NV3_OK) first = FAFlush(&volume->file);
  if (first == NV3_OK) first = FISetContainerLength(&volume->file, volume->header.committed.committedLength);
  if (first == NV3_OK) {
    volume->header.fields = volume->header.committed;
    volume->headerChanged = 1;
    first = FIWriteVolumeHeader(volume, 1);
  }
  if (first == NV3_OK) first = FAFlush(&volume->file);
  volume->journalFlags = flags;
  if (first != NV3_OK) return first;
  const ErrorCode closed = FIJournalClose(volume);
  const ErrorCode deleted = FIJournalDelete(volume);
  return closed != NV3_OK ? closed : deleted;
}

ErrorCode FIJournalClose(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  FIJournal *j = volume->journal;
  if (j == nullptr) return NV3_OK;
  const ErrorCode e = j->open != 0 ? FACloseFile(&j->file) : NV3_OK;
  MMDisposePtr(j);
  volume->journal = nullptr;
  volume->saveBlock = nullptr;
  volume->saveBlocks = nullptr;
  volume->beforeHeader = nullptr;
  return e;
}

ErrorCode FIJournalKeptSpec(FIEngineVolume *volume, FAFileSpec *out) {
  if (volume == nullptr || out == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  FAFileSpec spec;
  if (FAGetFileSpecOfFile(&volume->file, &spec) != NV3_OK) return NV3_ERR_FI_BAD_ARGUMENT;
  if (FAResolveSpec(&spec, nullptr, nullptr, nullptr) != NV3_OK) return NV3_ERR_FI_BAD_ARGUMENT;
  if (FADecorateName(&spec, "\xFD", nullptr) < 0) return NV3_ERR_FI_BAD_ARGUMENT;
  *out = spec;
  return NV3_OK;
}

ErrorCode FIJournalDelete(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_FI_BAD_ARGUMENT;
  FAFileSpec spec;
  if (ErrorCode e = FIJournalSpec(volume, &spec)) return e;
  if ((volume->journalFlags & FI_JOURNAL_KEEP_FILE) != 0) {
    // Kept for a test to read, but never where the next open would roll
    // it back a second time: it moves aside, replacing an older copy. When
    // it cannot move, it goes as it would without the flag.
    FARenameBlock move{spec, {}};
    if (FIJournalKeptSpec(volume, &move.to) == NV3_OK && FADeleteFile(&move.to) == NV3_OK && FAExists(&spec) == 1 &&
        FARename(&move) == NV3_OK)
      return NV3_OK;
  }
  return FADeleteFile(&spec);
}

uint32_t FIJournalSetFlags(FIEngineVolume *volume, uint32_t flags) {
  if (volume == nullptr) return 0;
  const uint32_t previous = volume->journalFlags;
  volume->journalFlags = flags;
  return previous;
}
