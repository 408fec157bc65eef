// The File Index before-image journal and its rollback.
//
// Design note
//
// A volume in safe mode keeps, beside its container, a journal file whose
// name is the container's with the byte 0xFE in front. It starts with a
// header of two 512-byte slots; records follow from byte 1024 on, appended
// in the order blocks were saved, each FI_JOURNAL_RECORD_SIZE bytes:
//  - the block as it stood at the last commit, its type's first character
//    turned from '*' into '%', and its check word (bytes 18..19) holding the
//    low 16 bits of the CRC-32 of the block's 1024 bytes as the container
//    held them. Bytes 18..19 are 0 in every block but a data block ('*DAT'),
//    which keeps the low half of its file's header offset there: the CRC is
//    taken with them cleared and they are folded into it by exclusive or, so
//    that the record brings them back. The self offset names the block the
//    record restores.
//  - its seal: the CRC-32 of the generation's nonce, the record's index and
//    the 1024 bytes above, big-endian.
// A slot (big-endian): a magic of 8 bytes, version 1, the record size, the
// nonce (8 bytes), a sequence number, the count of records known to be on
// the disk, and at 508 the CRC-32 of bytes 0..507. The slot with the higher
// sequence among those that pass counts; the two take turns, so that a torn
// slot write leaves the other one, with the count before.
//
// A generation runs from one commit point to the next: FIJournalReset cuts
// the file back to a header of a new nonce and a count of 0. A disk keeps
// no order among the sectors of unflushed writes, so an append cut by a
// power failure before its flush may leave any of its records zero, half
// written or reading back what the blocks held before (an earlier
// generation's records). The count tells such a tail from damage: it is
// written, and made lasting, only after the records it counts, and before
// any block they protect is written.
//
// The journal belongs to its volume (FIEngineVolume::journal): two volumes
// in safe mode never share records, map or state.
//
// Invariants:
//  1. Before a block below the end of data at the last commit is written
//     over for the first time since that commit, its record is whole in the
//     journal, the journal is flushed, and a slot counting it is written and
//     flushed (two flushes per append, whatever its number of records). A
//     record counts only once all its bytes are written; a short append is
//     cut back to the last whole record and reported, and the block is not
//     written.
//  2. Before the volume header is first written after a commit, the journal
//     counts at least one record (the index header block's, which serves as
//     the generation's mark). So a journal that brings back no block means
//     the container holds a commit: the last one, or the one whose journal
//     reset was its decisive step.
//  3. A generation's header reaches the disk with its reset, before any of
//     its records is appended; each generation has a nonce of its own,
//     never the one before. A record passes only under its generation's
//     nonce and its own index, so nothing an earlier generation left passes
//     for one of this one.
//  4. After a failed journal flush, count write or cut-back the journal is
//     broken: every later save returns that error, so no block is ever
//     written without a lasting before-image. Only a close, and the
//     rollback at the next open, end that state.
//  5. A rollback believes nothing it has not checked. A record must carry
//     its seal, the '%' mark on a known type, a self offset that is a
//     multiple of 1024, at least 1024 and below the committed end of data,
//     and a check word that matches its CRC. A counted record that fails,
//     a count past the records the file holds, or records without a slot
//     that passes, are damage: the rollback stops before anything is
//     written, with the journal kept. A record past the count that fails is
//     the tail of an append the power cut: its block was never written over
//     (by 1), and it is dropped. A trailing part of a record is not a
//     record. Nor is the committed copy believed further than the container
//     bears it out: its end of data must lie within the blocks the file and
//     the records hold, so a rollback never writes past them nor sets a
//     length a header made up.
//  6. A rollback runs in an order each of whose steps can be repeated after
//     a crash: every record written back, the container flushed, its length
//     set to the committed one, the volume header written with the fields
//     of the committed copy and flushed, and only then the journal deleted
//     (which flushes its folder).
//
// A journal that an older build left has no header: records of 1024 bytes
// without seals from byte 0, the first starting with '%'. It is rolled back
// by the rules it was written under: every record but the last must pass.
//
// The asserts of the test build check 1 after every save (FIJournalHolds,
// also before every write-back the cache makes without a save), 2 after the
// generation's mark, and the map against the records and their counts
// before and after every save: the blocks an append adds are each due once
// (ascending, none of them marked saved), and the blocks marked saved are
// no more than the saves since the reset, which are no more than the
// records the slot that counts says are on the disk, which are no more than
// the whole records in the file; a reset leaves none of them.
//
// States of a volume's journal and the routines that move it:
//
//   none --FIJournalOpen--> open (a fresh generation; or records found,
//        for the rollback; or nothing to bring back, the generation started
//        by FIJournalReset or the first save)
//   open --FIJournalSaveBlocks--> open (records appended, flushed, counted)
//   open --FIJournalReset--> open (a new generation, no record)
//   open --FIJournalRollback--> none (the journal file deleted)
//   open --a failed flush, count or cut-back--> broken --FIJournalClose--> none
//   open / broken --FIJournalClose--> none (the file kept)
//
// Every routine returns 0 or a negative ErrorCode unless its comment says
// otherwise; the caller holds the engine lock.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_flush.h"

constexpr int32_t FI_JOURNAL_MAP_BITS = 24000;
constexpr uint8_t FI_JOURNAL_MARK = '%';
constexpr uint8_t FI_BLOCK_MARK = '*';

// Journal flags.
enum : uint32_t {
  FI_JOURNAL_SUSPENDED = 1, // saving suspended
  FI_JOURNAL_KEEP_FILE = 2, // the journal file is kept (moved aside) when it would be deleted
  FI_JOURNAL_NO_RESET = 4,  // a commit does not empty the journal
};
// The flags are for tests that look at a journal's records. A journal kept
// by FI_JOURNAL_KEEP_FILE is renamed to FIJournalKeptSpec's name, so that no
// later open takes it for a live journal and rolls it back a second time.
// FI_JOURNAL_NO_RESET leaves a commit undecided: a crash after it returns
// the volume to the commit before.

// The open flag that puts a volume in safe mode.
constexpr uint32_t FI_OPEN_SAFE = 0x100;

// The journal file's layout.
constexpr int32_t FI_JOURNAL_SLOT_SIZE = 512;
constexpr int32_t FI_JOURNAL_HEADER_SIZE = 2 * FI_JOURNAL_SLOT_SIZE;
constexpr int32_t FI_JOURNAL_RECORD_SIZE = FI_BLOCK_SIZE + 4; // the marked block and its seal
constexpr uint32_t FI_JOURNAL_VERSION = 1;

// Records a save appends with one write.
constexpr int32_t FI_JOURNAL_RUN = 32;

// What a header slot says.
struct FIJournalSlot {
  uint64_t nonce;    // the generation's
  uint32_t sequence; // higher in the later of the two slots
  uint32_t count;    // records known to be on the disk
};

struct FIJournal {
  FAFile file; // the open journal file, kept in place
  int32_t open;
  uint32_t records;  // whole records in the file
  uint32_t counted;  // records the slot that counts says are on the disk
  uint32_t saved;    // records saved since the last reset
  uint64_t nonce;    // this generation's
  uint32_t sequence; // of the slot that counts
  int32_t started;   // a generation of this session's is on the disk (FIJournalReset)
  ErrorCode broken;  // the error that broke it; 0 while sound
  uint8_t work[FI_JOURNAL_RECORD_SIZE];
  uint8_t map[FI_JOURNAL_MAP_BITS / 8];                 // bit n: the block at n x 1024 is saved
  uint8_t blocks[FI_JOURNAL_RUN][FI_BLOCK_SIZE];        // the blocks of one append, as read
  uint8_t run[FI_JOURNAL_RUN * FI_JOURNAL_RECORD_SIZE]; // its records, as written
};

// --- Records (pure; the fuzz target feeds them) ---

// Turns the 1024 bytes of a block as the container holds it into its
// journal record in `out` (may be the same buffer): the check word gets the
// low 16 bits of the CRC-32 of the bytes with the check word cleared, xor
// what the block held there (0 but in a data block, where the record so
// keeps it), the type's first byte the '%' mark. 0; General 4 for null.
ErrorCode FIJournalMakeRecord(const uint8_t *block, uint8_t *out);
// Checks one record of `length` bytes against the committed end of data and,
// when it passes, writes into `restored` (may be null) the block it brings
// back: the '*' mark again and its bytes 18..19 as they were. 0 when it
// passes; General 4 for a null record or a length other than 1024; File
// Index 8 for a missing mark or an unknown type; File Index 6 for a self
// offset that is not a multiple of 1024, below 1024 or not below
// `committedEnd`; File Index 13 for a check word that does not give back 0
// (in a data block: the low half of a block offset).
ErrorCode FIJournalCheckRecord(const uint8_t *record, int32_t length, uint32_t committedEnd, uint8_t *restored);
// The seal of record `index` of the generation of `nonce`: the CRC-32 of the
// nonce and the index (big-endian) and the record's first 1024 bytes.
uint32_t FIJournalSeal(uint64_t nonce, uint32_t index, const uint8_t *record);
// Turns a block into record `index` of the generation of `nonce` in `out`
// (FI_JOURNAL_RECORD_SIZE bytes; it may be the block's buffer when that is
// as large): FIJournalMakeRecord, then the seal. 0; General 4 for null.
ErrorCode FIJournalMakeEntry(const uint8_t *block, uint64_t nonce, uint32_t index, uint8_t *out);
// Checks `length` bytes as record `index` of the generation of `nonce`: its
// seal, then FIJournalCheckRecord of its first 1024 bytes (`restored` as
// there). 0 when it passes; General 4 for a null record or a length other
// than FI_JOURNAL_RECORD_SIZE; File Index 13 for a seal that does not
// match; else FIJournalCheckRecord's result.
ErrorCode FIJournalCheckEntry(const uint8_t *entry, int32_t length, uint64_t nonce, uint32_t index,
                              uint32_t committedEnd, uint8_t *restored);
// Writes a header slot (FI_JOURNAL_SLOT_SIZE bytes) into `out`. 0; General
// 4 for null.
ErrorCode FIJournalMakeSlot(const FIJournalSlot *slot, uint8_t *out);
// Reads `length` bytes as a header slot into `out` (may be null). 0 when it
// passes; General 4 for a null slot or a length other than
// FI_JOURNAL_SLOT_SIZE; File Index 13 for a magic, version, record size or
// CRC that is not this journal's.
ErrorCode FIJournalReadSlot(const uint8_t *bytes, int32_t length, FIJournalSlot *out);

// --- The volume's journal ---

// The journal's specification: the container's, resolved, with 0xFE in
// front of the name. 0; General 4 for a null argument or a name that would
// reach 64 characters.
ErrorCode FIJournalSpec(FIEngineVolume *volume, FAFileSpec *out);

// Gives the volume a cleared journal record (General 2 without memory) and
// looks at the journal file:
//  - missing: creates and opens it, with a fresh generation; result 0;
//  - a folder of that name: result 0, no journal opened;
//  - a file that brings back no block (no record, or only records of an
//    append the power cut): opens it as it is, *blocks = 0, result 2; the
//    first save starts a generation in it;
//  - a file with records that pass their seals (or, from an older build,
//    their checks): opens it; *blocks = their number; result 1, for the
//    rollback to judge them against the committed end of data;
//  - File Index 13, the file left as it is, for damage: a counted record
//    that fails, a count past the file's records, records without a slot
//    that passes.
// The file package's error when creating, opening or reading fails.
// `blocks` may be null. The volume's journal seams are set to
// FIJournalSaveBlock, FIJournalSaveBlocks and FIJournalBeforeHeader.
ErrorCode FIJournalOpen(FIEngineVolume *volume, int32_t unused, uint32_t *blocks);
// Saves the before-image of the block at `offset` (see invariants 1 and
// 4). Does nothing (0) unless the volume is in safe mode with an open
// journal whose saving is not suspended; an offset at or past the end of
// data at the last commit is not saved; a block of the first 24000 that was saved since the reset
// is not saved again. Else the block read's error (FIReadBlock, self offset
// checked), the append's (after cutting the journal back to its whole
// records), the flush's, or the broken journal's error.
ErrorCode FIJournalSaveBlock(FIEngineVolume *volume, uint32_t offset);
// Saves the before-images of `count` blocks (offsets ascending or not,
// repeats allowed) as FIJournalSaveBlock saves one, with the journal made
// lasting once for all of them: the records are appended FI_JOURNAL_RUN at
// a time, each append one write (contiguous blocks read with one read), the
// journal flushed, a slot counting them written and flushed, and only then
// do the blocks count as saved. Nothing is saved (0) in the cases where
// FIJournalSaveBlock saves nothing; File Index 6 for an offset below the end
// of data at the last commit that is no block offset past the volume header
// (nothing saved); General 4 for null with a count or a negative count;
// else the first error of the reads (nothing counts as saved), the appends
// (the journal cut back to its whole records before the failed one) or the
// flushes and the count (the journal broken).
ErrorCode FIJournalSaveBlocks(FIEngineVolume *volume, const uint32_t *offsets, int32_t count);
// Whether the block at `offset` may be written over now as far as the
// journal can tell (invariant 1): 1 when the volume keeps no active journal,
// the block lies at or past the end of data at the last commit or past the
// blocks the map covers, or its record was saved since the last reset; 0
// when its before-image is still due. No I/O: the asserts check
// invariant 1 with it, and the cache writes back without a save the blocks
// it holds.
int32_t FIJournalHolds(const FIEngineVolume *volume, uint32_t offset);
// The volume header is about to be written: an empty journal first gets
// the generation's mark, the record of the index header block (invariant
// 2). 0 when nothing is due; else as FIJournalSaveBlock.
ErrorCode FIJournalBeforeHeader(FIEngineVolume *volume);
// Starts a new generation (unless FI_JOURNAL_NO_RESET): the journal cut
// back to a header with a new nonce and a count of 0, flushed, and the drive
// flushed; the map and the counts cleared. General 24 when no journal is
// open; else the first error met, which also breaks the journal.
ErrorCode FIJournalReset(FIEngineVolume *volume);
// Returns the container to its last commit from the journal (invariants 5
// and 6), then closes and deletes the journal (unless FI_JOURNAL_KEEP_FILE).
// General 24 when no journal is open; General 4 (nothing written) when the
// committed copy of the volume header is not sound; File Index 6 (nothing
// written, the journal kept) when the commit's end of data lies past the
// blocks the container and the records hold together, or its length more
// than one growth step past them (FICheckVolumeReach); File Index 13
// (nothing written, the journal kept) for damage (invariant 5); else the
// first transfer's error, the journal kept. The volume header in memory
// holds the committed fields afterwards, also on block 0.
ErrorCode FIJournalRollback(FIEngineVolume *volume);
// Closes the journal file (its error returned) and frees the record.
ErrorCode FIJournalClose(FIEngineVolume *volume);
// Deletes the volume's journal file; with FI_JOURNAL_KEEP_FILE it is
// renamed to the kept name instead (an older kept copy replaced), and
// deleted when that fails. A missing file is success.
ErrorCode FIJournalDelete(FIEngineVolume *volume);
// Where a kept journal goes: the container's specification, resolved, with
// 0xFD in front of the name. 0; General 4 as FIJournalSpec.
ErrorCode FIJournalKeptSpec(FIEngineVolume *volume, FAFileSpec *out);
// Sets the volume's journal flags; returns the previous ones (0 for null).
uint32_t FIJournalSetFlags(FIEngineVolume *volume, uint32_t flags);
