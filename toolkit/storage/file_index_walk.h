// The File Index package's walks, checks and repairs of a stored file, its
// checked and raw block reads, the export of an open file into a native file,
// and the recovery of a file's data from a damaged container.
//
// Design note
//
// Walks. A file's list tree is walked from its root ('*LSR') down through
// its '*LSA' lists to the '*DAT' blocks the leaves name. Each list is judged
// by FICheckListBlock before anything in it is believed; its children are
// visited only when its type, flags and count let it be read as a list.
// Every block the walk reads is taken from the block cache when the cache
// holds it (it may be newer than the disk) and otherwise read from the
// container without entering the cache, so a hostile block never stays in
// a slot.
//
// Invariants:
//  1. Nothing read from the container is believed before it is judged: a
//     list's count is at most 247 before an entry is read, an offset is a
//     block offset below the end of data before it is read, a header offset
//     is a block offset before the header is read.
//  2. Every walk ends: each block is reached at most once per walk (a list
//     that names itself, an ancestor or a block reached before is a bad
//     link, never followed), and lists lie at most 32 levels deep.
//  3. A cancel (a nonzero callback answer) ends a walk at once with General
//     7, whatever the flags.
//
// Recovery. FIRecoverFile reads a container opened natively, never through a
// volume, and never writes, cuts or extends it. It places the file's data
// in two ways:
//  a. By the file's own header: the id is the offset of the file's '*CHK'
//     block; its user data gives the entry (size, root list, block count),
//     the list tree gives the offset of every data block k, and block k's
//     1004 data bytes go to k x 1004 of the destination, which is then cut
//     to the entry's size. Every list and data block is read checked (its
//     self offset and type), each list judged as a walk judges it, each data
//     block's owner (the id's low half at 18) and number (the word at 12)
//     must match.
//  b. By scanning, when the header or its list tree cannot be read or
//     believed: every block of the container is read checked, and a '*DAT'
//     block is the file's when its word at 18 is the id's low half and its
//     word at 16 is either the id's high half or a used count (1 to 1004);
//     it is placed by its block number (the word at 12) when that number's
//     bytes fit within what the container could hold; the first block met
//     for a number wins. The size is the highest block's start plus its used
//     count (1004 when its word at 16 is no used count).
// The writes of the package keep a block's used count in the word at 16
// once the file grew through it, so the id's high half cannot be trusted
// there; the low half at 18 and the block number at 12 stay as made. The
// low half alone cannot tell apart files whose headers lie a multiple of
// 64 KB apart, which is why way a, which needs no owner words to find the
// blocks and knows the exact size, is tried first, and the scan fills in
// only what it could not place. A container's tail that cannot be read is
// left off: up to 16 blocks are tried from its end.
//
// Every routine here is an entry point of the package: it takes the package
// lock (General 30 when the package is not started) and notes its result as
// the package's last error and, where it has one, the volume's or the
// file's.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/storage/file_index.h"

// Results of FIReadCheckedBlock and FIRecoverFile: plain values outside the
// package numbering.
enum : ErrorCode {
  NV3_ERR_FI_UNKNOWN_TYPE = -1,      // a block type the engine does not know
  NV3_ERR_FI_NOT_ALIGNED = -10000,   // an offset or file id that is no block offset
  NV3_ERR_FI_SELF_MISMATCH = -10001, // the block says it lives elsewhere
  NV3_ERR_FI_TYPE_MISMATCH = -10002, // a known type, not the one expected
};

// Problem bits of FIWalkInfo::problems.
enum : uint32_t {
  FI_WALK_BAD_HEADER_OFFSET = 0x1, // the file's header offset is no block offset
  FI_WALK_NO_HEADER = 0x2,         // the file's header cannot be read
  FI_WALK_BAD_ROOT = 0x4,          // the root offset given is no block offset
  FI_WALK_WRONG_TYPE = 0x20,       // a block of another type than expected
  FI_WALK_BAD_LINK = 0x40,         // a self, link, parent or entry offset that is wrong, or reached before
  FI_WALK_BAD_FIRST = 0x80,        // a list's first block number or a data block's number not the one its place gives
  FI_WALK_BAD_FLAGS = 0x200,       // list flags other than 0 or 1, or a leaf whose span is not 1
  FI_WALK_BAD_COUNT = 0x400,       // more than 247 entries
  FI_WALK_READ_FAILED = 0x800,     // a block that could not be read
};

// Flags of FIWalkBlocks and FIWalkFile.
enum : uint32_t {
  FI_WALK_GO_ON = 1, // go on after problems and end with 0
};

// Callback codes.
enum : int32_t {
  FI_CB_INDEX_COUNT = 0,    // extra: the header's index count
  FI_CB_INDEX = 1,          // extra: the index number, 1 to the count
  FI_CB_HEADER = 2,         // record: the file's FIIndexHeader; extra: the name (const char *)
  FI_CB_DATA_BLOCK = 10,    // record: the info, its offset and found type those of the data block
  FI_CB_LIST_BLOCK = 11,    // record: the info, its offset, depth and types those of the list
  FI_CB_EXPORT_START = 20,  // record: the info; extra: the file's size
  FI_CB_EXPORT_PIECE = 21,  // record: the info; extra: the bytes copied so far
  FI_CB_RECOVER_START = 22, // record: the info; extra: the container's whole blocks
  FI_CB_RECOVER_BLOCK = 23, // record: the info (the block's offset); extra: the blocks placed so far
};

// What a walk, an export or a recovery tells: fields in this order.
// `words` by call: walks [0] the root list's offset, [1] the data blocks
// met; export [0] the file's size, [1] the bytes copied; recovery [0] the
// container's whole blocks, [1] the data blocks placed.
struct FIWalkInfo {
  uint32_t words[2];
  int32_t depth;         // of the current block: the root 0, its children 1, ...
  uint32_t offset;       // the current block
  uint32_t problems;     // FI_WALK_* bits met so far
  ErrorCode error;       // the first error met (0 when none)
  uint32_t expectedType; // of the current block
  uint32_t foundType;    // of the current block
};

// The one callback of the walks, the export and the recovery, as a plain C
// routine: code (FI_CB_*), the caller's user word, the volume (null in a
// recovery), the target (the volume again in the walks, the native
// destination in the export and the recovery), the record (an FIWalkInfo,
// or the FIIndexHeader for FI_CB_HEADER) and an extra word as the code
// tells. A nonzero answer stops the run with General 7.
typedef int32_t (*FIWalkCallback)(int32_t code, uintptr_t user, FIVolume *volume, void *target, const void *record,
                                  intptr_t extra);

// Judges a list block image (1024 bytes) read at `offset` where a list of
// `expectedType` ('*LSR' or '*LSA') covering data blocks from `expectedFirst`
// belongs: the type (FI_WALK_WRONG_TYPE); the self offset equal to `offset`,
// the link and parent words block offsets (FI_WALK_BAD_LINK); flags 0 or 1,
// a span above 0 and 1 in a leaf (FI_WALK_BAD_FLAGS); at most 247 entries
// (FI_WALK_BAD_COUNT); the first block number `expectedFirst`, 0 in an
// '*LSR' (FI_WALK_BAD_FIRST). Returns the bits found (0 when sound);
// General 4 for a null image. With `info`, its offset and types are set and
// the bits added to its problems. Pure: it reads nothing but the image.
ErrorCode FICheckListBlock(const uint8_t *image, uint32_t offset, uint32_t expectedType, uint32_t expectedFirst,
                           FIWalkInfo *info);

// Walks the list tree at `rootOffset` of an open volume: callback
// FI_CB_LIST_BLOCK for each list (also a bad one, before the walk stops on
// it), FI_CB_DATA_BLOCK for each data block a leaf names (its header read and
// judged: a '*DAT' at its place with the number its place gives). The info
// (may be null; then a scratch one serves) is cleared first. Returns 0; a
// root that is no block offset gives FI_WALK_BAD_ROOT and General 8; without
// FI_WALK_GO_ON the first problem ends the walk with General 8, with it the
// walk goes on and ends with 0; a cancel gives General 7; General 2 without
// memory.
ErrorCode FIWalkBlocks(FIVolume *volume, uint32_t rootOffset, uint32_t flags, FIWalkInfo *info, FIWalkCallback callback,
                       uintptr_t user);
// Walks the named file's list tree (its open record's root when it is open)
// with FIWalkBlocks. -2 when the name is absent; 0 without calling back for
// a file without data; else FIWalkBlocks's result.
ErrorCode FIWalkFile(FIVolume *volume, const char *name, FIWalkInfo *info, uint32_t flags, FIWalkCallback callback,
                     uintptr_t user);
// Tells the named file's header and indexes: FI_CB_HEADER, FI_CB_INDEX_COUNT,
// then FI_CB_INDEX for 1 to the count. The info (may be null) gets the root
// list's offset in words[0]. -2 when the name is absent; a header offset
// that is no block offset gives FI_WALK_BAD_HEADER_OFFSET, a header that
// cannot be read FI_WALK_NO_HEADER with its error, both General 8; a cancel
// General 7; else 0. `reserved` is not read.
ErrorCode FIWalkFileIndexes(FIVolume *volume, const char *name, FIWalkInfo *info, uint32_t reserved,
                            FIWalkCallback callback, uintptr_t user);
// Repairs the counts of every index of the named file (FIRepairIndex). 0;
// -2 when the name is absent; General 8 for a header offset that is no
// block offset or a header that cannot be read; File Index 11 when any
// index fails (each is tried).
ErrorCode FIRepairFile(FIVolume *volume, const char *name);

// Reads `size` (20 to 1024) bytes at `offset` of a natively opened file into
// `buffer` and judges them as a block: NV3_ERR_FI_NOT_ALIGNED for an offset that
// is no multiple of `size`; the file's error for a read that fails or comes
// short (Local OS -38); NV3_ERR_FI_SELF_MISMATCH when the self offset is not
// `offset`; NV3_ERR_FI_UNKNOWN_TYPE for a type out of the engine's table;
// NV3_ERR_FI_TYPE_MISMATCH when `expectedType` is not 0xFFFFFFFF (-1) and the
// type differs; else 0. General 4 for a null argument, General 3 for
// another size.
ErrorCode FIReadCheckedBlock(FAFile *file, void *buffer, int32_t size, uint32_t offset, uint32_t expectedType);
// Reads the 1024 bytes at `offset` of the volume's container as they lie on
// disk, unjudged. 0; the file's error (Local OS -38 past the end).
ErrorCode FIReadRawBlock(FIVolume *volume, void *buffer, uint32_t offset);

// Copies the whole open file from its position 0 into the native file at
// that file's position, through a buffer of 16384 bytes (halved down to 1024
// while it cannot be had; General 2 below that). Callback FI_CB_EXPORT_START
// first, FI_CB_EXPORT_PIECE after each piece; a nonzero answer stops with
// General 7. *count (may be null) gets the bytes copied, *info (may be null)
// the last state. 0 or the first error.
ErrorCode FIExportToFile(FIFile *file, FAFile *native, int32_t *count, FIWalkInfo *info, FIWalkCallback callback,
                         uintptr_t user);
// Recovers the data of the file whose header lies at `fileId` from a
// container opened natively (read only suffices; it is never written) into
// the native destination, which is emptied first (see the design note).
// Callback FI_CB_RECOVER_START once, FI_CB_RECOVER_BLOCK after each block
// placed; a nonzero answer stops with General 7. *count (may be null) gets
// the data blocks placed, *info (may be null) what was met. NV3_ERR_FI_NOT_ALIGNED
// for an id that is no block offset of a file header (a multiple of 1024
// from 2048); General 4 for a null file or a destination that names the
// container itself; else 0 or the destination's first error.
ErrorCode FIRecoverFile(FAFile *container, FAFile *destination, uint32_t fileId, int32_t *count, FIWalkInfo *info,
                        FIWalkCallback callback, uintptr_t user);
