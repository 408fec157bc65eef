// The File Index before-image journal: records, batched saves, and the rollback at open.

#include "toolkit/storage/file_index_journal.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <random>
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
  if (block == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint16_t crc = CheckWord(block);
  if (out != block) std::memcpy(out, block, FI_BLOCK_SIZE);
  out[0] = FI_JOURNAL_MARK;
  BIOPutBE16(out + kCheckAt, crc);
  return NV3_OK;
}

ErrorCode FIJournalCheckRecord(const uint8_t *record, int32_t length, uint32_t committedEnd, uint8_t *restored) {
  if (record == nullptr || length != FI_BLOCK_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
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

uint32_t FIJournalSeal(uint64_t nonce, uint32_t index, const uint8_t *record) {
  uint8_t prefix[12];
  BIOPutBE32(prefix, uint32_t(nonce >> 32));
  BIOPutBE32(prefix + 4, uint32_t(nonce));
  BIOPutBE32(prefix + 8, index);
  const uLong seed = crc32(0L, prefix, uInt(sizeof prefix));
  return uint32_t(crc32(seed, record, uInt(FI_BLOCK_SIZE)));
}

ErrorCode FIJournalMakeEntry(const uint8_t *block, uint64_t nonce, uint32_t index, uint8_t *out) {
  if (ErrorCode e = FIJournalMakeRecord(block, out)) return e;
  BIOPutBE32(out + FI_BLOCK_SIZE, FIJournalSeal(nonce, index, out));
  return NV3_OK;
}

ErrorCode FIJournalCheckEntry(const uint8_t *entry, int32_t length, uint64_t nonce, uint32_t index,
                              uint32_t committedEnd, uint8_t *restored) {
  if (entry == nullptr || length != FI_JOURNAL_RECORD_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (BIOGetBE32(entry + FI_BLOCK_SIZE) != FIJournalSeal(nonce, index, entry)) return NV3_ERR_FI_JOURNAL_DAMAGED;
  return FIJournalCheckRecord(entry, FI_BLOCK_SIZE, committedEnd, restored);
}

// A slot: magic, version, record size, nonce, sequence, count; its CRC last.
static constexpr uint8_t kMagic[8] = {0xD9, 'F', 'I', 'J', 0x0D, 0x0A, 0x1A, 0x0A};
static constexpr int32_t kSlotCrcAt = FI_JOURNAL_SLOT_SIZE - 4;

ErrorCode FIJournalMakeSlot(const FIJournalSlot *slot, uint8_t *out) {
  if (slot == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(out, 0, FI_JOURNAL_SLOT_SIZE);
  std::memcpy(out, kMagic, sizeof kMagic);
  BIOPutBE32(out + 8, FI_JOURNAL_VERSION);
  BIOPutBE32(out + 12, FI_JOURNAL_RECORD_SIZE);
  BIOPutBE32(out + 16, uint32_t(slot->nonce >> 32));
  BIOPutBE32(out + 20, uint32_t(slot->nonce));
  BIOPutBE32(out + 24, slot->sequence);
  BIOPutBE32(out + 28, slot->count);
  BIOPutBE32(out + kSlotCrcAt, uint32_t(crc32(0L, out, uInt(kSlotCrcAt))));
  return NV3_OK;
}

ErrorCode FIJournalReadSlot(const uint8_t *bytes, int32_t length, FIJournalSlot *out) {
  if (bytes == nullptr || length != FI_JOURNAL_SLOT_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || BIOGetBE32(bytes + 8) != FI_JOURNAL_VERSION ||
      BIOGetBE32(bytes + 12) != uint32_t(FI_JOURNAL_RECORD_SIZE) ||
      BIOGetBE32(bytes + kSlotCrcAt) != uint32_t(crc32(0L, bytes, uInt(kSlotCrcAt))))
    return NV3_ERR_FI_JOURNAL_DAMAGED;
  if (out != nullptr) {
    out->nonce = (uint64_t(BIOGetBE32(bytes + 16)) << 32) | BIOGetBE32(bytes + 20);
    out->sequence = BIOGetBE32(bytes + 24);
    out->count = BIOGetBE32(bytes + 28);
  }
  return NV3_OK;
}

// --- The volume's journal ---

ErrorCode FIJournalSpec(FIEngineVolume *volume, FAFileSpec *out) {
  if (volume == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec spec;
  if (FAGetFileSpecOfFile(&volume->file, &spec) != NV3_OK) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (FAResolveSpec(&spec, nullptr, nullptr, nullptr) != NV3_OK) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (FADecorateName(&spec, "\xFE", nullptr) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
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

// The map against the records and their counts (for asserts): no more
// blocks marked saved than saves since the reset (a block beyond the map
// is saved anew each time, one within it once), no more saves than records
// the slot that counts says are on the disk, no more of those than whole
// records in the file (an append that failed midway leaves whole records
// that no slot counts yet).
[[maybe_unused]] static bool CountsAgree(const FIJournal *j) {
  uint32_t marked = 0;
  for (uint8_t byte : j->map)
    marked += uint32_t(std::popcount(byte));
  return marked <= j->saved && j->saved <= j->counted && j->counted <= j->records;
}

// Where record `index` begins.
static uint64_t RecordAt(uint32_t index) {
  return uint64_t(FI_JOURNAL_HEADER_SIZE) + uint64_t(index) * uint32_t(FI_JOURNAL_RECORD_SIZE);
}

// The most records a journal holds, so that every index fits its seal.
static constexpr uint32_t kMaxRecords = 0x7FFFFFFF;

// Appends the records of `count` blocks (offsets ascending, none held, at
// most FI_JOURNAL_RUN) with one write: contiguous blocks are read together.
// Part of a record is no record: after a failed append the journal goes
// back to its whole records, and none of the blocks may be written over.
static ErrorCode AppendRecords(FIEngineVolume *volume, const uint32_t *offsets, int32_t count) {
  FIJournal *j = volume->journal;
  assert(count >= 1 && count <= FI_JOURNAL_RUN);
  // Each block is due once: saved records below the committed end of data,
  // past the volume header, not held yet, ascending.
  assert([&] {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t offset = offsets[i];
      if (offset % FI_BLOCK_SIZE != 0 || offset < FI_INDEX_HEADER_AT ||
          offset >= volume->header.fields.committedEnd || Held(j, offset) || (i > 0 && offsets[i - 1] >= offset))
        return false;
    }
    return true;
  }());
  if (uint64_t(j->records) + uint64_t(count) > kMaxRecords) return Break(j, NV3_ERR_FI_NO_SPACE);
  for (int32_t i = 0; i < count;) {
    int32_t n = 1;
    while (i + n < count && offsets[i + n] == offsets[i] + uint32_t(n) * FI_BLOCK_SIZE)
      ++n;
    if (ErrorCode e = FIReadBlocks(volume, offsets[i], j->blocks[i], n)) return e;
    i += n;
  }
  for (int32_t i = 0; i < count; ++i)
    FIJournalMakeEntry(j->blocks[i], j->nonce, j->records + uint32_t(i), j->run + size_t(i) * FI_JOURNAL_RECORD_SIZE);
  const uint64_t at = RecordAt(j->records);
  if (ErrorCode e = FAWriteAt(&j->file, at, j->run, count * FI_JOURNAL_RECORD_SIZE, nullptr)) {
    if (FISetContainerLength(&j->file, at) != NV3_OK) Break(j, e);
    return e;
  }
  j->records += uint32_t(count);
  return NV3_OK;
}

// Writes the slot after the one that counts, saying that `count` records
// are on the disk, and flushes it. The slots take turns: a write the power
// cuts leaves the other one whole.
static ErrorCode WriteSlot(FIJournal *j, uint32_t sequence, uint32_t count) {
  uint8_t bytes[FI_JOURNAL_SLOT_SIZE];
  const FIJournalSlot slot{j->nonce, sequence, count};
  FIJournalMakeSlot(&slot, bytes);
  const uint64_t at = uint64_t(sequence % 2) * FI_JOURNAL_SLOT_SIZE;
  if (ErrorCode e = FAWriteAt(&j->file, at, bytes, FI_JOURNAL_SLOT_SIZE, nullptr)) return e;
  return FAFlush(&j->file);
}

// Saves the blocks not held yet (offsets ascending, no repeats): their
// records appended, the journal flushed, the count written and flushed,
// then marked held. Both flushes are made at once, never deferred to a
// flush group: the count may be written only over records on the disk, and
// a block only once the count holding its record is on the disk too.
static ErrorCode SaveDue(FIEngineVolume *volume, const uint32_t *due, int32_t count) {
  FIJournal *j = volume->journal;
  if (j->started == 0)
    if (ErrorCode e = FIJournalReset(volume)) return e;
  assert(CountsAgree(j));
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < FI_JOURNAL_RUN ? count - done : FI_JOURNAL_RUN;
    if (ErrorCode e = AppendRecords(volume, due + done, n)) return e;
    done += n;
  }
  if (ErrorCode e = FAFlush(&j->file)) return Break(j, e);
  if (ErrorCode e = WriteSlot(j, j->sequence + 1, j->records)) return Break(j, e);
  ++j->sequence;
  j->counted = j->records;
  for (int32_t i = 0; i < count; ++i)
    if (due[i] / FI_BLOCK_SIZE < uint32_t(FI_JOURNAL_MAP_BITS)) BITSet(j->map, int32_t(due[i] / FI_BLOCK_SIZE));
  j->saved += uint32_t(count);
  // Every save since the reset is one counted record of the file.
  assert(CountsAgree(j) && j->broken == NV3_OK);
  return NV3_OK;
}

ErrorCode FIJournalSaveBlocks(FIEngineVolume *volume, const uint32_t *offsets, int32_t count) {
  if (volume == nullptr || count < 0 || (offsets == nullptr && count > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FIJournalSaveBlocks(volume, &offset, 1);
}

int32_t FIJournalHolds(const FIEngineVolume *volume, uint32_t offset) {
  if (volume == nullptr || !Active(volume)) return 1;
  if (offset >= volume->header.fields.committedEnd || offset / FI_BLOCK_SIZE >= uint32_t(FI_JOURNAL_MAP_BITS)) return 1;
  return BITTest(volume->journal->map, int32_t(offset / FI_BLOCK_SIZE)) == 1 ? 1 : 0;
}

ErrorCode FIJournalBeforeHeader(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  j->counted = 0;
  j->saved = 0;
  j->sequence = 0;
}

// A nonce for a new generation, never the one before: drawn from the
// system's random source where there is one, mixed with a count and the
// clock, so that two generations, of one process or of two, hardly ever
// share one.
static uint64_t NewNonce(uint64_t previous) {
  static uint64_t drawn = 0;
  uint64_t x = ++drawn * 0x9E3779B97F4A7C15ull;
  try {
    std::random_device device;
    x ^= (uint64_t(device()) << 32) | device();
  } catch (const std::exception &) {
    // The count and the clock serve alone.
  }
  x ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 31)) * 0x94D049BB133111EBull;
  x ^= x >> 29;
  return x != previous ? x : x + 1;
}

namespace {

// What a journal file holds, judged before anything is written back.
struct Survey {
  bool legacy = false;  // an older build's: no header, no seals
  uint64_t nonce = 0;   // the generation's
  uint32_t whole = 0;   // whole records in the file
  uint32_t counted = 0; // records that must pass
  uint32_t passing = 0; // records that pass
};

} // namespace

// Reads record `index` into the work buffer and checks it; *passes tells
// whether it did, `restored` (may be null) gets its block. 0 or the read's
// error.
static ErrorCode ReadRecord(FIJournal *j, const Survey &s, uint32_t index, uint32_t committedEnd, uint8_t *restored,
                            bool *passes) {
  const int32_t size = s.legacy ? FI_BLOCK_SIZE : FI_JOURNAL_RECORD_SIZE;
  const uint64_t at = s.legacy ? uint64_t(index) * FI_BLOCK_SIZE : RecordAt(index);
  if (ErrorCode e = FAReadAt(&j->file, at, j->work, size, nullptr)) return e;
  const ErrorCode check = s.legacy ? FIJournalCheckRecord(j->work, size, committedEnd, restored)
                                   : FIJournalCheckEntry(j->work, size, s.nonce, index, committedEnd, restored);
  *passes = check == NV3_OK;
  return NV3_OK;
}

// Reads the journal's header and judges every record against the committed
// end of data (invariant 5). The self offsets at or past `reach` of the
// records that pass go to `beyond` (may be null). 0; File Index 13 for
// damage; the file's error; General 2 without memory.
static ErrorCode SurveyJournal(FIJournal *j, uint32_t committedEnd, uint64_t reach, Survey *out,
                               std::vector<uint32_t> *beyond) {
  Survey s;
  uint64_t length = 0;
  if (ErrorCode e = FIGetContainerLength(&j->file, &length)) return e;
  uint8_t head[FI_JOURNAL_HEADER_SIZE] = {};
  const int32_t headLength = int32_t(std::min<uint64_t>(length, FI_JOURNAL_HEADER_SIZE));
  if (headLength > 0)
    if (ErrorCode e = FAReadAt(&j->file, 0, head, headLength, nullptr)) return e;
  if (length > 0 && head[0] == FI_JOURNAL_MARK) {
    // An older build's: every record but the last had reached the disk.
    s.legacy = true;
    s.whole = uint32_t(std::min<uint64_t>(length / FI_BLOCK_SIZE, kMaxRecords));
    s.counted = s.whole > 0 ? s.whole - 1 : 0;
  } else if (length > uint64_t(FI_JOURNAL_HEADER_SIZE)) {
    s.whole = uint32_t(std::min<uint64_t>((length - FI_JOURNAL_HEADER_SIZE) / FI_JOURNAL_RECORD_SIZE, kMaxRecords));
  }
  // No record: a header alone, or the reset of a commit the power cut
  // (whatever its slots read) before anything of the new generation.
  if (!s.legacy && s.whole > 0) {
    bool found = false;
    FIJournalSlot best{};
    for (int32_t k = 0; k < 2; ++k) {
      FIJournalSlot slot;
      if (FIJournalReadSlot(head + k * FI_JOURNAL_SLOT_SIZE, FI_JOURNAL_SLOT_SIZE, &slot) != NV3_OK) continue;
      if (!found || slot.sequence > best.sequence) best = slot;
      found = true;
    }
    if (!found || best.count > s.whole) return NV3_ERR_FI_JOURNAL_DAMAGED;
    s.nonce = best.nonce;
    s.counted = best.count;
  }
  for (uint32_t i = 0; i < s.whole; ++i) {
    bool passes = false;
    if (ErrorCode e = ReadRecord(j, s, i, committedEnd, nullptr, &passes)) return e;
    if (!passes) {
      // Past the count: an append the power cut, its blocks untouched.
      if (i < s.counted) return NV3_ERR_FI_JOURNAL_DAMAGED;
      continue;
    }
    ++s.passing;
    const uint32_t self = BIOGetBE32(j->work + 4);
    if (beyond != nullptr && self >= reach) {
      try {
        beyond->push_back(self);
      } catch (const std::bad_alloc &) {
        return NV3_ERR_GEN_NO_MEMORY;
      }
    }
  }
  *out = s;
  return NV3_OK;
}

ErrorCode FIJournalOpen(FIEngineVolume *volume, int32_t, uint32_t *blocks) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (exists == 0) return FIJournalReset(volume);
  // Which records pass is judged here by their seals alone; the rollback
  // judges them against the committed end of data as well.
  Survey s;
  if (ErrorCode e = SurveyJournal(j, FI_NO_BLOCK, 0, &s, nullptr)) return e;
  // Nothing to bring back: the file stays as it is until the first save
  // starts a generation in it, so that an open refused after this changes
  // nothing.
  if (s.passing == 0) return 2;
  if (blocks != nullptr) *blocks = s.passing;
  return 1;
}

ErrorCode FIJournalReset(FIEngineVolume *volume) {
  if (volume == nullptr || volume->journal == nullptr || volume->journal->open == 0) return NV3_ERR_GEN_NOT_SET_UP;
  FIJournal *j = volume->journal;
  if ((volume->journalFlags & FI_JOURNAL_NO_RESET) != 0 && j->started != 0) return NV3_OK;
  // The new header rides on the flush of the cut: whichever of the two the
  // power cut leaves, the journal brings back the commit before or none.
  const uint64_t nonce = NewNonce(j->nonce);
  uint8_t head[FI_JOURNAL_HEADER_SIZE];
  const FIJournalSlot slot{nonce, 0, 0};
  FIJournalMakeSlot(&slot, head);
  FIJournalMakeSlot(&slot, head + FI_JOURNAL_SLOT_SIZE);
  ErrorCode first = FISetContainerLength(&j->file, 0);
  if (first == NV3_OK) first = FAWriteAt(&j->file, 0, head, FI_JOURNAL_HEADER_SIZE, nullptr);
  const ErrorCode flushed = FAFlush(&j->file);
  if (first == NV3_OK) first = flushed;
  const ErrorCode drive = FAFlushVolume();
  if (first == NV3_OK) first = drive;
  if (first != NV3_OK) return Break(j, first);
  ClearRecords(j);
  j->nonce = nonce;
  j->started = 1;
  assert(j->records == 0 && j->counted == 0 && j->saved == 0);
  return NV3_OK;
}

// A header whose live fields are the committed copy, judged as one read
// from a file.
static ErrorCode CheckCommitted(const FIVolumeHeader &header) {
  FIVolumeHeader committed = header;
  committed.fields = header.committed;
  if (FICheckVolumeHeader(&committed) != NV3_OK) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (header.committed.committedLength < header.committed.endOfData) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (volume == nullptr || volume->journal == nullptr || volume->journal->open == 0) return NV3_ERR_GEN_NOT_SET_UP;
  FIJournal *j = volume->journal;
  if (ErrorCode e = CheckCommitted(volume->header)) return e;
  const uint32_t committedEnd = volume->header.committed.endOfData;
  uint64_t fileLength = 0;
  if (ErrorCode e = FIGetContainerLength(&volume->file, &fileLength)) return e;
  const uint64_t fileReach = FIBlockReach(fileLength);
  // Every record is judged before any is written back; the blocks the
  // records bring back past the file's end are noted.
  std::vector<uint32_t> beyond;
  Survey s;
  if (ErrorCode e = SurveyJournal(j, committedEnd, fileReach, &s, &beyond)) return e;
  // The commit must be whole: every block below its end in the file or in
  // a record, its length no farther past them than one growth step.
  // Otherwise the header is damaged (or the container lost its tail), and
  // nothing is written, the length least of all.
  if (ErrorCode e = FICheckVolumeReach(&volume->header.committed, Reach(fileReach, &beyond))) return e;
  // The saves of the rollback's own header write must not add records.
  const uint32_t flags = volume->journalFlags;
  volume->journalFlags |= FI_JOURNAL_SUSPENDED;
  ErrorCode first = NV3_OK;
  for (uint32_t i = s.whole; i > 0 && first == NV3_OK; --i) {
    uint8_t block[FI_BLOCK_SIZE];
    bool passes = false;
    first = ReadRecord(j, s, i - 1, committedEnd, block, &passes);
    if (first != NV3_OK || !passes) continue; // a record past the count, dropped
    first = FIWriteAt(&volume->file, BIOGetBE32(block + 4), block, FI_BLOCK_SIZE);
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
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (volume == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec spec;
  if (FAGetFileSpecOfFile(&volume->file, &spec) != NV3_OK) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (FAResolveSpec(&spec, nullptr, nullptr, nullptr) != NV3_OK) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (FADecorateName(&spec, "\xFD", nullptr) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  *out = spec;
  return NV3_OK;
}

ErrorCode FIJournalDelete(FIEngineVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
