// The File Index engine: its start and lock, container volumes (create,
// open, flush, commit, close), the index header blocks of files, the
// safe-mode switches and the engine's alerts.
//
// Design note
//
// A volume is open from FIEngineOpenVolume to FIEngineCloseVolume, with
// commit points between. In safe mode (open flag 0x100) its journal
// (file_index_journal.h) keeps the before-image of every committed block
// changed since the last commit point, and the promise is: after any crash,
// the next open returns the container to its last commit, exactly.
//
// Invariants:
//  1. A commit runs in three phases. (a) Every dirty block is written back
//     (all before-images saved, the journal flushed and their count written
//     and flushed, then the blocks), the index headers are written, and the
//     volume header is written with its live fields new (end of data and
//     file length at the last commit included) and its committed copy old;
//     the container is flushed. (b) The journal is cut back to the header
//     of a new generation and flushed: this is the decisive step. (c) The
//     committed copy is written and flushed. A crash before (b) rolls back
//     to the old commit (the copy is old); after it, the journal brings no
//     block back and the open takes the live fields (invariant 2 of the
//     journal: such a journal means the container holds a commit). Under a
//     power cut each phase ends in a flush, and nothing of a later phase is
//     written before it: whatever sectors of a phase's writes the disk
//     kept, the journal (flushed before the phase) decides.
//  2. An open never reads a block through the cache before the journal has
//     done its work: a rollback first, or with a journal that brings no
//     block back the end of data and the file length put back to the last
//     commit's (the live fields' own record of them); then a new commit
//     point and a fresh generation of the journal, so the session after a
//     recovery is protected too.
//  3. The volume header is believed only as far as it is needed: with a
//     journal to roll back only its committed copy must be sound (the live
//     fields may be a torn write), otherwise the live fields must be. Sound
//     includes borne out by the file (FICheckVolumeReach): an end of data
//     past the file's blocks (and the records' ones), or a length at the
//     last commit more than one growth step past them, is damage (File
//     Index 6), refused before anything is written. No open grows a
//     container by what its header says.
//  4. A live journal is never deleted unread: an open without safe mode
//     rolls a non-empty journal back before it deletes it; a close whose
//     commit failed keeps the journal and writes nothing more, so the next
//     open returns to the last commit.
//  5. Flushes, commits and closes try every step they must and return the
//     first error met, never 0 after a failure.
//
// States: engine not started --FIEngineInit--> started --FIEngineTerm-->
// not started. Volume: closed --FIEngineOpenVolume--> open
// --FIEngineCommit--> open (a new commit point) --FIEngineCloseVolume-->
// closed.
//
// Concurrency: one engine lock, taken for the whole run of every entry
// point below (the caller of the cache, free-chain and journal routines
// holds it; FIEngineLock and FIEngineUnlock give it to them). Entry points
// return General 30 when the engine is not started.
//
// The B-tree indexes live in another package. The engine keeps their
// descriptors as data in the '*CHK' blocks and calls the index package
// through FIEngineIndexHooks for what needs a tree: defining index 0 of a
// new volume, opening it into the built-in context, saving and closing the
// contexts open on a header, deleting a header's indexes. Without hooks no
// context is ever open, and what needs a tree is refused with General 6.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_cache.h"
#include "toolkit/storage/file_index_journal.h"

struct FIIndexContext; // the index package's (file_index_tree.h)

// Open flags.
enum : uint32_t {
  FI_OPEN_NO_DIRECTORY = 0x2, // index 0 is not opened
  FI_OPEN_WRITE_MODE_1 = 0x200,
  FI_OPEN_NO_COUNTS = 0x400,
};
// The create flag that makes the volume header '*BJM' (else '*CLU').
constexpr uint32_t FI_CREATE_PACKAGE = 0x4000;
// Safe-mode word of FIEngineGetSafeMode and FIEngineSetSafeMode.
constexpr uint32_t FI_SAFE_MODE_BIT = 0x8000;
constexpr int32_t FI_MAX_ATTACHED = 64;

// The engine part of a volume record.
struct FIEngineVolumePart {
  FIEngineVolume volume;                    // the container, its header, its journal
  FIIndexHeader header;                     // the volume's own '*CHK' at 1024
  void *directory;                          // the built-in index context, the index package's
  FIIndexHeader *attached[FI_MAX_ATTACHED]; // the volume's own first
  int32_t attachedCount;
  uint8_t writeMode; // 0 to 3
  uint32_t openContexts;
  int32_t open;
};

// What the engine asks of the index package; any entry may be null.
struct FIEngineIndexHooks {
  // Defines index `index` of `header` as `descriptor` says (the root block
  // made and the descriptor stored in the header).
  ErrorCode (*createIndex)(FIEngineVolumePart *part, FIIndexHeader *header, int32_t index,
                           const FIIndexDescriptor *descriptor);
  // Opens index 0 of the volume's header into part->directory.
  ErrorCode (*openDirectory)(FIEngineVolumePart *part, uint32_t openFlags);
  // Copies the changed descriptors of the contexts open on `header` into it
  // (marking it changed).
  ErrorCode (*saveContexts)(FIEngineVolumePart *part, FIIndexHeader *header);
  // 1 when a context open on `header` has a changed descriptor.
  int32_t (*contextsChanged)(FIEngineVolumePart *part, FIIndexHeader *header);
  // Closes the contexts open on `header` (the directory's too for the own).
  ErrorCode (*closeContexts)(FIEngineVolumePart *part, FIIndexHeader *header);
  // Deletes every index of `header`, freeing its blocks.
  ErrorCode (*deleteIndexes)(FIEngineVolumePart *part, FIIndexHeader *header);
};

// Installs the index package's hooks (copied); null removes them. 0.
ErrorCode FIEngineSetIndexHooks(const FIEngineIndexHooks *hooks);

// Where the engine's alerts go ("OX" open, "HX" flush, "FX" close failed):
// a line in the error log, never a box that waits for a user. The default
// writes "File Index <tag>: err = <code>" to the standard error; null puts
// the default back. 0.
typedef void (*FIEngineAlertProc)(const char *tag, ErrorCode code);
ErrorCode FIEngineSetAlertSink(FIEngineAlertProc sink);

// --- Engine ---

// Starts the engine: lock and both flush groups made. 1 when started now,
// 0 when it was already; General 2 without memory.
ErrorCode FIEngineInit();
// Stops it: groups and lock deleted. 1 when stopped now, 0 when it was not
// started.
ErrorCode FIEngineTerm();
// The engine lock, for callers of the routines below the entry points.
// General 30 when not started.
ErrorCode FIEngineLock();
ErrorCode FIEngineUnlock();

// --- Volumes ---

// Makes a new container at `spec` (any file there, and any journal beside
// it, is deleted first): block
// 0 the volume header ('*BJM' with FI_CREATE_PACKAGE, else '*CLU'), block
// 1024 an empty '*CHK'; block size 1024, free head -1, end of data 2048,
// that end and the length 2048 recorded as the last commit's, the fields
// copied into the committed copy. With makeDirectory, index 0 is defined
// (flags the create flags' low byte, key type 4, key length 0, data length
// 0) through the index hooks (General 6 without them). The file is closed
// again. 0 or the first error. `part` is scratch while it runs.
ErrorCode FIEngineCreateVolume(FIEngineVolumePart *part, const FAFileSpec *spec, int32_t makeDirectory,
                               uint32_t createFlags);
// Opens the container at `spec` into `part` (cleared first); resets the
// I/O counters and opens the block cache. In safe mode: rollback of a
// journal holding records (its error returned, the journal kept), or the
// last commit's end of data and length put back for an empty one; a fresh
// journal and a commit point. Without safe mode: a journal holding records
// is rolled back, then any journal file is deleted. Then the volume's index
// header is attached and, unless FI_OPEN_NO_DIRECTORY, index 0 opened
// through the hooks. A failed open of the container raises the alert "OX".
// When a folder holds the journal's name, a safe-mode open goes on without
// safe mode (FIEngineGetSafeMode reads it off) and raises the alert "JX"
// with General 24. A header whose lengths the file does not bear out (see
// the design note, 3) is refused with File Index 6 before anything is
// written.
// 0 or the first error (the volume then stays closed, its files closed).
ErrorCode FIEngineOpenVolume(FIEngineVolumePart *part, const FAFileSpec *spec, uint32_t openFlags);
// Writes every attached header (with its contexts' descriptors), the
// volume header and the cache of every volume (before-images first), and
// flushes the container. 0 or the first error.
ErrorCode FIEngineFlushVolume(FIEngineVolumePart *part);
// A commit point in three phases (see the design note); a stamp other than
// 0xFFFFFFFF is stored as the commit stamp. `mode` is handed to the cache's
// write-back of every volume. 0 or the first error; after an error before
// the decisive step the last commit stands (the journal brings it back at
// the next open).
ErrorCode FIEngineCommitAll(FIEngineVolumePart *part, uint32_t stamp, uint32_t mode);
// FIEngineCommitAll with mode FI_CACHE_MODE_10 (16).
ErrorCode FIEngineCommit(FIEngineVolumePart *part, uint32_t stamp);
// Closes the volume: in safe mode commits first; detaches every header;
// outside safe mode writes the volume header and the cache; releases the
// cache; closes the container ("FX" alert on failure); in safe mode closes
// the journal and deletes it. When the commit fails, nothing more is
// written, the volume's blocks are dropped and the journal is kept, so the
// next open returns to the last commit. The volume is closed in every case;
// the result is the first error.
ErrorCode FIEngineCloseVolume(FIEngineVolumePart *part, uint32_t stamp);
// 1 when a context of an attached header has a changed descriptor, an
// attached header is changed or a cache slot is dirty; else 0.
ErrorCode FIEngineHasChanges(FIEngineVolumePart *part);
// The commit stamp (no lock). 0; General 4 for null.
ErrorCode FIEngineGetCommitStamp(FIEngineVolumePart *part, uint32_t *out);
// The volume's built-in index context (the directory's, opened by the
// index package's hooks); null when the volume is not open, has none open
// or the engine is not started. The volume keeps it.
FIIndexContext *FIEngineDefaultContext(FIEngineVolumePart *part);
// Returns the write mode plus 0x8000 when safe mode was on, and switches
// safe mode off; with `leave` nonzero the write mode becomes 0.
ErrorCode FIEngineGetSafeMode(FIEngineVolumePart *part, int32_t leave);
// Safe mode := word & 0x8000, write mode := word & 3. 0; General 24 (safe
// mode left off, the write mode unchanged) when the word asks for safe mode
// and the volume has no journal open.
ErrorCode FIEngineSetSafeMode(FIEngineVolumePart *part, uint32_t word);
// Closes the volume without writing anything: its contexts closed, its
// blocks dropped, the journal file kept. The next open in safe mode returns
// the container to its last commit. 0 or the first error of closing the
// journal and the container.
ErrorCode FIEngineDropVolume(FIEngineVolumePart *part);

// --- Index headers of files ---

// Takes a block and writes there (journaled) a '*CHK' with `length` (0 to
// 128) bytes of user data, no index, its self offset; writes the volume
// header. 0 and *offset; File Index 12 when no block can be had; General 4
// for a length outside 0..128 or a null out.
ErrorCode FICreateFileHeader(FIEngineVolumePart *part, const void *userData, int32_t length, uint32_t *offset);
// Reads the header block at `offset` into the caller's record, not
// attached. General 4 for null; File Index 8 for a block that is no '*CHK';
// else the read's error.
ErrorCode FIOpenFileHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset);
// The same, then attached to the volume (General 13 when 64 are).
ErrorCode FIAttachHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset);
// Closes its contexts, detaches it, writes it, writes back the volume's
// cache and header and flushes the container. 0 or the first error.
ErrorCode FIDetachHeader(FIEngineVolumePart *part, FIIndexHeader *header);
// Saves the contexts' descriptors into the header (null: the volume's) and
// writes it; with mode 4 also writes back the volume's cache (before-images
// first) and flushes the container. 0 or the first error.
ErrorCode FIFlushHeader(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t mode);
// Deletes the header at `offset`: its indexes (through the hooks; General 6
// without them when it has any) and its block, freed as FIFreeBlock does.
// File Index 3 for the volume's own header at 1024.
ErrorCode FIDeleteFileHeader(FIEngineVolumePart *part, uint32_t offset);
// Copy user data out of / into a header: `header`, else the one at
// `offset`, else (offset 0) the volume's own. At most 128 bytes are copied;
// General 4 for a length below 1 or a null buffer. Reading gives the count
// copied; writing marks the header changed and writes it, 0.
ErrorCode FIReadUserData(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset, void *buffer,
                         int32_t length);
ErrorCode FIWriteUserData(FIEngineVolumePart *part, FIIndexHeader *header, uint32_t offset, const void *buffer,
                          int32_t length);
// The header's number of defined indexes (null: the volume's own).
ErrorCode FIGetIndexCount(FIEngineVolumePart *part, FIIndexHeader *header);

// --- The block cache for the package's callers ---
//
// Each takes the engine lock for its run; those with a result give General
// 30 when the engine is not started, the others do nothing then. Images
// are slot images of the cache (file_index_cache.h); a volume is an open
// volume's engine part.

// FICacheGetBlock with FI_CACHE_MODE_10000: the block at `offset`, or a
// new block for FI_NO_BLOCK (its offset in *newOffset). The image belongs
// to the cache and stays valid until its slot goes to another block.
ErrorCode FIGetBlockImage(FIEngineVolume *volume, uint32_t offset, uint8_t **image, uint32_t *newOffset);
// Writes back the dirty blocks of every volume, the before-images of all
// first and the journals flushed once (as a flush or a commit does). 0 or
// the first error.
ErrorCode FIFlushAllBlocks();
// FICacheWriteNow, FICacheMarkDirty, FICachePin and FICacheUnpin of an
// image: 0, or the write-back's error.
ErrorCode FIWriteBlockImageNow(uint8_t *image);
ErrorCode FIMarkBlockImageDirty(uint8_t *image, uint32_t mode);
ErrorCode FIPinBlockImage(uint8_t *image);
ErrorCode FIUnpinBlockImage(uint8_t *image);
// The next cache stamp; 0 (never a stamp) when the engine is not started.
uint32_t FINextStamp();
// FICacheFlushStamps with FI_CACHE_MODE_10000: writes back the volume's
// blocks (every volume's for null) whose stamp lies in [low, high]
// (0xFFFFFFFF: the current stamp). 0 or the first error.
ErrorCode FIFlushStamps(FIEngineVolume *volume, uint32_t low, uint32_t high);
// FICacheAddBuffer and FICacheMarkBuffer: 0; General 4 for null.
ErrorCode FIAddCacheBuffer(FICacheSlot *slot);
ErrorCode FIMarkCacheBuffer(FICacheSlot *slot);

// --- Container file ---

// Create, open (read and write, in place), flush (through the default flush
// group) and close the container; a failure raises the alert "OX", "HX" or
// "FX" and is returned. Closing also unbinds the volume (FIUnbindVolume):
// cache slots it did not release are dead from then on.
ErrorCode FICreateContainerFile(const FAFileSpec *spec);
ErrorCode FIOpenContainerFile(FIEngineVolume *volume, const FAFileSpec *spec);
ErrorCode FIFlushContainerFile(FIEngineVolume *volume);
ErrorCode FICloseContainerFile(FIEngineVolume *volume);
