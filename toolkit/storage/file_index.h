// The File Index package: one container file as a small file system of
// named files, each with its data kept in block lists and data blocks.
//
// Design note
//
// The package stands on the engine (file_index_engine.h) and joins the
// B-tree package to it: FIInit installs the engine's index hooks, so that a
// volume's directory is index 0 of its index header, opened into the
// volume's directory context.
//
// A directory entry's value is the offset of the file's own '*CHK' header,
// whose user data holds the file's FIDirEntry (54 bytes, big-endian). A
// file's bytes lie in '*DAT' blocks of 1004 data bytes behind the block
// header; data block k holds bytes k x 1004 to k x 1004 + 1003 and is found
// through the file's list tree ('*LSR' root, '*LSA' below): a list holds up
// to 247 entries, a leaf's entries are data blocks, an inner list's entries
// are lists each covering span data blocks.
//
// Invariants:
//  1. Nothing read from the container is believed before it is checked: a
//     list block's type, self offset, count and span, a directory value's
//     alignment, a descent's depth (at most 32 levels).
//  2. A delete removes the directory entry first: a later failure can only
//     leak blocks, never leave a name that leads to freed blocks.
//  3. Closes and deletes try every step and return the first error.
//  4. Freeing a file's blocks frees only the file's own: each list where its
//     place puts it, each data block carrying the file's id and its number.
//     Whatever a damaged list names beyond that is left alone (General 8).
//
// Concurrency: one recursive package lock around every entry point but
// FIInit, FITerm, FIGetError, FIGetPosition and FIGetSize; the engine lock
// is taken inside it.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/file_tools.h"
#include "toolkit/foundation/queue.h"
#include "toolkit/storage/file_index_engine.h"
#include "toolkit/storage/file_index_tree.h"

constexpr uint32_t FI_FILE_TAG = 0x424A4648; // the bytes H F J B in memory
constexpr int32_t FI_DATA_PER_BLOCK = 1004;
constexpr int32_t FI_DATA_AT = 20;        // data bytes start behind the block header
constexpr int32_t FI_DIR_ENTRY_SIZE = 54; // an FIDirEntry in a header's user data
constexpr int32_t FI_WORK_BUFFER_SIZE = 2000;
constexpr int32_t FI_DIR_NAME_SIZE = 32;

// Besides the engine's codes, the package reports: NV3_ERR_GEN_NOT_STARTED
// when it was not started; NV3_ERR_GEN_ALREADY_MADE when the name is in the
// directory; NV3_ERR_GEN_NOT_NEXT for a data block beyond the next one;
// NV3_ERR_OS_FILE_NOT_FOUND when the name is not in the directory;
// NV3_ERR_OS_END_OF_FILE past the end; NV3_ERR_GEN_NOT_MADE for a list block
// that fails its checks; NV3_ERR_GEN_NULL_HANDLE for a data part asked of a
// file made without one.

// File open flags (FIFile::openFlags).
enum : uint16_t {
  FI_FILE_HAS_DATA = 0x4000,
  FI_FILE_ALLOCATED = 0x8000,
  FI_FILE_FOUND = 0x800,
  FI_FILE_ATTACHED = 0x400,
};

// The block-list descriptor: bytes 26..53 of an FIDirEntry.
struct FIBlockList {
  uint32_t root;          // the '*LSR' block; 0 for a file without data
  uint32_t bytesPerBlock; // 1004
  uint32_t unused1;       // 0xFFFFFFFF at creation
  uint32_t unused2;       // 0
  uint32_t leafRoom;      // grows by 247 with each new leaf list
  uint32_t blockCount;    // data blocks of the file
  uint32_t lastLeaf;      // where the next data block is entered
};

// A file's entry, in the machine's order.
struct FIDirEntry {
  uint32_t typeWord;
  uint32_t size;
  uint16_t flags;
  uint16_t createdDay;
  uint32_t createdTime;
  uint16_t modifiedDay;
  uint32_t modifiedTime;
  uint32_t reserved;
  FIBlockList list;
};

// Whether a data block's owner words name the file `fileId` (its header
// offset): the low half at 18 as the block was made, and at 16 the high half
// as made or the used byte count (1 to 1004) a write has stored there since.
// `block` holds at least the 20 header bytes; false for null.
bool FIDataBlockOwnedBy(const uint8_t *block, uint32_t fileId);

// The 54 big-endian bytes of an entry, and back. 0; General 4 for null.
ErrorCode FIEncodeDirEntry(const FIDirEntry *entry, uint8_t *out);
ErrorCode FIDecodeDirEntry(const uint8_t *bytes, FIDirEntry *out);

struct FIVolume {
  FIEngineVolumePart engine;
  FIIndexContext *directory; // index 0 of the volume's header (the engine's `directory` too)
  ErrorCode lastError;
  QueueHeader files; // the open FIFile records
  uint32_t openFlags;
  uint8_t *work; // FI_WORK_BUFFER_SIZE zero bytes
};

struct FIFile {
  void *link;
  uint32_t tag; // FI_FILE_TAG
  uint32_t headerOffset;
  FIVolume *volume;
  ErrorCode lastError;
  FIDirEntry entry;
  uint16_t openFlags;
  uint8_t dataReady;
  FIIndexHeader header;
  uint8_t entryChanged;
  uint32_t position;
  uint32_t size;
  uint32_t blockOffset; // of the current data block
  int32_t blockNumber;  // -1: none
  uint32_t inBlock;     // the position's offset in the block's data
  uint32_t leftInBlock;
  uint32_t perBlock;
  uint8_t *block; // the current block's image, pinned in the cache
  uint8_t blockDirty;
  uint8_t dataChanged;
  FIBlockList *list;
  uint32_t fileId;
};

struct FIDirListEntry {
  char name[FI_DIR_NAME_SIZE];
  uint32_t headerOffset;
  FIDirEntry entry;
};

// --- Package ---

// Starts the package: its lock, the engine, the engine's index hooks. 1 the
// first time, 0 when already started; General 2 without memory.
ErrorCode FIInit();
// Stops it. 1 when it was started, else 0.
ErrorCode FITerm();
// The package's last error (null), or the volume's.
ErrorCode FIGetError(const FIVolume *volume);
ErrorCode FIClearError(FIVolume *volume);

// --- Volumes ---

// Makes a new container at spec with an empty directory. `volume` may be
// null (a temporary record is used). 0 or the first error.
ErrorCode FICreateVolume(FIVolume *volume, const FAFileSpec *spec, uint32_t creator, uint32_t fileType);
// Opens the container into the caller's record (cleared first); mode | 2
// are the engine's open flags (0x100: safe mode). 0 or the error; the
// record stays closed on failure.
ErrorCode FIOpenVolume(FIVolume *volume, const FAFileSpec *spec, uint32_t mode);
// Closes every open file, then the volume; the first error.
ErrorCode FICloseVolume(FIVolume *volume);
// Flushes every open file, then the engine volume; the first error.
ErrorCode FIFlushVolume(FIVolume *volume);
// Writes back every open file's entry, then a commit point.
ErrorCode FICommitVolume(FIVolume *volume, uint32_t stamp);
// 1 when something is unwritten, else 0.
ErrorCode FIHasChanges(FIVolume *volume);
ErrorCode FIGetCommitStamp(FIVolume *volume, uint32_t *stamp);
// Returns the container to its last commit: everything since is dropped
// unwritten and the volume is opened again as it was (the journal's records
// written back, a fresh journal). General 24 outside safe mode (no
// journal); General 12 while a file is open (its record would outlive what
// it was read from); else 0 or the first error (the volume is closed when
// the reopen fails).
ErrorCode FIRollbackVolume(FIVolume *volume);
// The write mode plus 0x8000 when safe mode is on; switches safe mode off
// (and with `leave` nonzero the write mode to 0) until FISetSafeMode.
ErrorCode FIGetSafeMode(FIVolume *volume, int32_t leave);
// Safe mode := word & 0x8000, write mode := word & 3. 0; General 24 (safe
// mode stays off) when safe mode is asked of a volume without a journal.
ErrorCode FISetSafeMode(FIVolume *volume, uint32_t word);

// --- Directory ---

// Before the first entry.
ErrorCode FIDirFirst(FIVolume *volume);
// The next entry (name cut to 31 characters and terminated); File Index 2
// after the last.
ErrorCode FIDirNext(FIVolume *volume, FIDirListEntry *out);

// --- Files by name ---

// General 10 when the name exists; else a header with the entry and a root
// list, and the name in the directory.
ErrorCode FICreateFile(FIVolume *volume, const char *name, uint16_t flags, uint32_t typeWord);
// The same without data (no block list).
ErrorCode FICreateFileNoData(FIVolume *volume, const char *name, uint32_t typeWord);
// Removes the name first, then frees the file's blocks, indexes and header.
// Only blocks that prove to be the file's are freed (see FIDataBlockOwnedBy):
// a list that names another's block is damage, General 8, and what is left
// of the file stays allocated. -2 when the name is absent; else the first
// error.
ErrorCode FIDeleteFile(FIVolume *volume, const char *name);
// The file's entry and header offset (either out may be null). -2 when absent.
ErrorCode FIGetFileInfo(FIVolume *volume, const char *name, FIDirEntry *entry, uint32_t *headerOffset);

// --- Open files ---

// Opens the file with its data part (mode unused but kept); the record is
// the package's, freed at close. Null on failure, the reason in
// FIGetError(volume): -2 absent, General 6 for a file made without data,
// General 12 when it is open already, General 8 for an entry that cannot
// be right.
FIFile *FIOpenFile(FIVolume *volume, const char *name, uint32_t mode);
// Into the caller's record. 0 or the error.
ErrorCode FIOpenFileInPlace(FIFile *file, FIVolume *volume, const char *name, uint32_t mode);
// Opens the file's header and entry only (per-file indexes, the entry):
// reads and writes give -38. The record is returned even when the open
// failed (null only without memory or package); FIGetFileError tells, and
// FICloseFile frees it in either case.
FIFile *FIOpenFileNoData(FIVolume *volume, const char *name, uint32_t mode);
// The same into the caller's record. 0 or the error.
ErrorCode FIOpenFileNoDataInPlace(FIFile *file, FIVolume *volume, const char *name, uint32_t mode);
// Writes back and closes; the first error of every step.
ErrorCode FICloseFile(FIFile *file);
// The same (an entry for callers that hold the package lock already).
ErrorCode FICloseFileLocked(FIFile *file);
// Writes the file's changes to the disk: the current block and the entry
// handed over, the header written, the volume's cache written back (each
// block's before-image in the journal first) and the container flushed.
// 0 or the first error.
ErrorCode FIFlushFile(FIFile *file);
// Hands the current block's changes to the cache and writes the entry back
// into the header (no block is written).
ErrorCode FISyncFile(FIFile *file);
// Mode 0 from the start, 1 from the position, 2 from the end. 0 when the
// position is set; -38 past the end and General 4 before the start (the
// position unchanged in both).
ErrorCode FISetPosition(FIFile *file, int32_t mode, int32_t offset);
ErrorCode FIGetPosition(const FIFile *file);
ErrorCode FIGetSize(const FIFile *file);
// Positions (as FISetPosition, a write may extend with zeros), then moves up
// to count bytes. The count moved; a short read leaves -38 as the file's
// error. A negative result is the error.
int32_t FIRead(FIFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset);
int32_t FIWrite(FIFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset);
// The file's last error.
ErrorCode FIGetFileError(const FIFile *file);

// --- Copies in and out ---

// Options of FIImportFile.
enum : uint32_t {
  FI_COPY_DELETE_FIRST = 0x1000, // the file in the volume is deleted first
  FI_COPY_CREATE = 0x8000,       // and created (with flags and type word)
};

// Copies the native file into the volume's file (options above), through a
// buffer of bufferSize bytes (0: 1 MB; negative: 1,997,152; at most 2 MB).
// progress(user, -1, total) first, then after each piece with the bytes
// copied; a nonzero answer stops with General 7. Both files are closed; the
// first error, else 0.
ErrorCode FIImportFile(FIVolume *volume, const char *name, const FAFileSpec *source, uint16_t flags, uint32_t typeWord,
                       uint32_t options, int32_t bufferSize, FACopyProgress progress, uintptr_t user);
// Copies the volume's file into a new native file (options & 0x1000 replaces
// an existing one), the same way; the total is the file's size.
ErrorCode FIExportFile(FIVolume *volume, const FAFileSpec *destination, const char *name, uint32_t creator,
                       uint32_t fileType, uint32_t options, int32_t bufferSize, FACopyProgress progress,
                       uintptr_t user);

// --- Per-file indexes ---

// Walks the descriptors of a file's header.
struct FIHeaderIterator {
  FIIndexHeader *header; // the package's copy, freed by FICloseFileIndexes
  int32_t next;          // the slot looked at next
};
constexpr ErrorCode FI_NO_MORE_INDEXES = 32000;

// Defines index n (0..23) of the open file's header (FICreateIndex's
// results); it is written with the file's header.
ErrorCode FICreateFileIndex(FIFile *file, int32_t n, uint8_t flags, uint8_t keyType, uint8_t keyLength,
                            int16_t dataLength);
// Opens index n of the open file into the caller's context, which stays
// open until FICloseIndex or the file's close (FIOpenIndex's results).
ErrorCode FIOpenFileIndex(FIFile *file, FIIndexContext *context, int32_t n, uint32_t mode);
// Frees index n (-1: all) of the open file (FIDeleteIndex's results).
ErrorCode FIDeleteIndexOf(FIFile *file, int32_t n);
// The same by name, for a file that is not open: -2 when absent, General 12
// while it is open.
ErrorCode FIDeleteFileIndex(FIVolume *volume, const char *name, int32_t n);
// Descriptor n (0..23) of the named file's header; an undefined one has
// root 0. -2 when absent; General 3 for n outside 0..23.
ErrorCode FIGetFileIndexDescriptor(FIVolume *volume, const char *name, int32_t n, FIIndexDescriptor *out);
// The freeing callback of the deletes above: counts, in the int32_t at
// `data`, the calls whose event is 1 or more. 0.
int32_t FIProgressStub(FIEngineVolume *volume, int32_t event, int32_t detail, int32_t depth, uint32_t offset,
                       const uint8_t *node, void *data);
// Reads the header at `headerOffset` into the iterator; the number of
// defined indexes, or the error (nothing to close then).
ErrorCode FIOpenFileIndexes(FIVolume *volume, FIHeaderIterator *iterator, uint32_t headerOffset);
// The next defined descriptor and its 1-based number; FI_NO_MORE_INDEXES
// after the last.
ErrorCode FINextFileIndex(FIVolume *volume, FIHeaderIterator *iterator, FIIndexDescriptor *out);
ErrorCode FICloseFileIndexes(FIHeaderIterator *iterator);

// Empties a file: a new empty root list, size 0, the entry written back,
// then the old blocks freed as FIDeleteFile frees them (General 8 for a list
// that names another's block; the file is empty all the same). -2 when
// absent; General 12 while the file is open; a file without data is left as
// it is (0).
ErrorCode FIClearFile(FIVolume *volume, const char *name);

// --- For the package's own files (walks, checks, recovery) ---

// Enters the package lock, then the engine lock; false (nothing held) when
// the package is not started. Every true is paired with FILeavePackage.
bool FIEnterPackage();
void FILeavePackage();
// Holds the package lock for one entry point; `held` is false when the
// package is not started.
struct FIPackageLock {
  bool held = FIEnterPackage();
  FIPackageLock() = default;
  FIPackageLock(const FIPackageLock &) = delete;
  FIPackageLock &operator=(const FIPackageLock &) = delete;
  ~FIPackageLock() {
    if (held) FILeavePackage();
  }
};
// The directory's value for `name`, its header offset (not yet checked):
// 0; -2 when absent; General 4 for an empty name; else the index's error.
ErrorCode FIFindFile(FIVolume *volume, const char *name, uint32_t *offset);
// The volume's open record of the file whose header lies at `header`, or
// null.
FIFile *FIOpenRecordOf(FIVolume *volume, uint32_t header);
// An open volume with its directory; an open file of an open volume.
bool FIVolumeIsOpen(const FIVolume *volume);
bool FIFileIsOpen(const FIFile *file);
// Stores `e` as the package's last error and the volume's (null: the
// package's only), or the file's and its volume's; returns `e`.
ErrorCode FINoteError(FIVolume *volume, ErrorCode e);
ErrorCode FINoteFileError(FIFile *file, ErrorCode e);
