// The File Index container's block format and its raw block transfers.
//
// Design note
//
// A container is one file of 1024-byte blocks, each named by its byte
// offset. Block 0 is the volume header, block 1024 the volume's index
// header; a new volume's first free block is 2048. Offset 0xFFFFFFFF (-1)
// means "no block" in every link field. Every block begins with a 20-byte
// header, big-endian, whose second word is the block's own offset.
//
// Invariants this package keeps:
//  1. A 1024-byte transfer moves a block only where its self offset says it
//     lives: a read whose bytes carry another self offset is refused (File
//     Index 9) after the read, a write whose image carries another one is
//     refused before anything is written. A block can therefore never be
//     written over another block's place, nor read as another block.
//  2. Every block transfer is at a multiple of the block size below
//     0xFFFFFC00; an offset from a damaged link (-1, a stray number) is
//     refused (File Index 6) before the file is touched.
//  3. Every call of FIReadBlock and FIWriteBlock counts one transfer in the
//     I/O counters (file_index_io.h), whatever its length or outcome.
//  4. The volume header keeps its mixture of byte orders: the codec below
//     reads and writes each word in its own order, so a header written here
//     reads back the same and one written by an older build reads right.
//  5. Bytes read from a file are checked before they are believed: a volume
//     header whose offsets are not aligned, lie before the first free block
//     or past the last addressable one is refused (FICheckVolumeHeader); an
//     index header count above 24 is refused.
//  6. A volume header's lengths are believed only as far as the container
//     bears them out (FICheckVolumeReach): an end of data past the blocks
//     the file holds (or a journal brings back) is damage, and so is a
//     length at the last commit farther past them than one growth step. An
//     open therefore never grows a container by what a header says; it
//     grows only by the free chain's steps.
//  7. A block of a volume with a journal seam (a volume in safe mode)
//     changes only through FIWriteBlocksJournaled, which has its
//     before-image saved first: the cache's write-backs, the free chain's
//     pushes and empty blocks, new index headers and count repairs all go
//     through it. The plain FIWriteBlock reaches only the volume header (the
//     journal never saves it: its committed copy serves instead) and the
//     blocks of a volume without a seam.
//
// The volume record (FIEngineVolume) below holds only what the block
// transfers, the cache and the free chain need: the open container, the
// volume header's image in the machine's order, the header-changed byte, a
// volume id and the journal's seam. The volume life cycle adds the index
// header, the contexts, the write mode and the open flags when it is built;
// until then a caller opens the container itself, reads the header
// (FIReadVolumeHeader), binds the record (FIBindVolume) and at the end
// releases its cache slots (FICacheReleaseVolume) before closing the file.
// A record must be unbound before it goes away (releasing the slots, or
// closing the container through FICloseContainerFile, unbinds it): the
// table of live volumes below is all the cache trusts.
//
// Every routine returns 0 or a negative ErrorCode unless its comment says
// otherwise; all of them run under the engine lock held by the caller.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"

constexpr int32_t FI_BLOCK_SIZE = 1024;
constexpr uint32_t FI_NO_BLOCK = 0xFFFFFFFF;
constexpr uint32_t FI_VOLUME_HEADER_AT = 0;
constexpr uint32_t FI_INDEX_HEADER_AT = 1024;
constexpr uint32_t FI_FIRST_FREE = 2048;
// The highest block a container can hold: its end, 0xFFFFFC00, is the last
// offset below "no block" that is a multiple of the block size.
constexpr uint32_t FI_LAST_BLOCK = 0xFFFFF800;
constexpr uint32_t FI_ADDRESS_END = FI_LAST_BLOCK + FI_BLOCK_SIZE;

// A container grows by this many blocks at a time (file_index_free.h).
constexpr uint32_t FI_GROWTH_BLOCKS = 32;

constexpr int32_t FI_BLOCK_HEADER_SIZE = 20;
constexpr int32_t FI_VOLUME_HEADER_SIZE = 124;
constexpr int32_t FI_INDEX_HEADER_SIZE = 534;
constexpr int32_t FI_USER_DATA_SIZE = 128;
constexpr int32_t FI_MAX_INDEXES = 24;

// Block types (FourCCs as big-endian words).
enum : uint32_t {
  FI_TYPE_VOLUME = 0x2A424A4D,       // '*BJM' volume header of the package's volumes
  FI_TYPE_VOLUME_OLD = 0x2A434C55,   // '*CLU' volume header without the package's flag
  FI_TYPE_INDEX_HEADER = 0x2A43484B, // '*CHK'
  FI_TYPE_FREE = 0x2A465245,         // '*FRE'
  FI_TYPE_EMPTY = 0x2A4E554C,        // '*NUL'
  FI_TYPE_ROOT = 0x2A42524F,         // '*BRO'
  FI_TYPE_NODE = 0x2A425452,         // '*BTR'
  FI_TYPE_LIST_ROOT = 0x2A4C5352,    // '*LSR'
  FI_TYPE_LIST = 0x2A4C5341,         // '*LSA'
  FI_TYPE_DATA = 0x2A444154,         // '*DAT'
};

// The File Index package's own codes, for the engine and every package
// over it. The engine's General codes keep their toolkit names, in these
// senses: NV3_ERR_GEN_NO_FIELD, a block asked for with mode 0x8000 that is
// not cached; NV3_ERR_GEN_BAD_INDEX, a length outside 0..1024 or an index
// outside 0..23; NV3_ERR_GEN_BAD_ARGUMENT, a missing argument or a value out
// of range; NV3_ERR_GEN_NULL_HANDLE, a state that forbids it (free-chain
// head 0); NV3_ERR_GEN_BUSY, the index is open in a context;
// NV3_ERR_GEN_NOT_SET_UP, no journal is open; NV3_ERR_GEN_NOT_STARTED, the
// engine is not started.
enum : ErrorCode {
  NV3_ERR_FI_NOT_FOUND = ERRMakeCode(ERR_PKG_FILE_INDEX, 1),      // key not found
  NV3_ERR_FI_END = ERRMakeCode(ERR_PKG_FILE_INDEX, 2),            // no entry beyond the first or last
  NV3_ERR_FI_UNDEFINED = ERRMakeCode(ERR_PKG_FILE_INDEX, 3),      // the index is not defined
  NV3_ERR_FI_DEFINED = ERRMakeCode(ERR_PKG_FILE_INDEX, 4),        // the index is already defined
  NV3_ERR_FI_DUPLICATE = ERRMakeCode(ERR_PKG_FILE_INDEX, 5),      // key present in an index without duplicates
  NV3_ERR_FI_BAD_OFFSET = ERRMakeCode(ERR_PKG_FILE_INDEX, 6),     // not a block offset, or beyond the end of data
  NV3_ERR_FI_ENTRY_LENGTH = ERRMakeCode(ERR_PKG_FILE_INDEX, 7),   // an entry or used length that does not fit its node
  NV3_ERR_FI_WRONG_TYPE = ERRMakeCode(ERR_PKG_FILE_INDEX, 8),     // a block of the wrong type
  NV3_ERR_FI_WRONG_SELF = ERRMakeCode(ERR_PKG_FILE_INDEX, 9),     // a self offset other than the block's place
  NV3_ERR_FI_REPAIR_FAILED = ERRMakeCode(ERR_PKG_FILE_INDEX, 11), // an index of a file could not be repaired
  NV3_ERR_FI_NO_SPACE = ERRMakeCode(ERR_PKG_FILE_INDEX, 12),      // no block can be allocated
  NV3_ERR_FI_JOURNAL_DAMAGED = ERRMakeCode(ERR_PKG_FILE_INDEX, 13), // a record a flush made lasting fails its checks
};

// --- Codecs of the on-disk layouts (pure; the fuzz targets feed them) ---

struct FIBlockHeader {
  uint32_t type;
  uint32_t self;
  uint32_t link;
  uint32_t count;
  uint16_t used;
  uint16_t check;
};

// Reads the 20 big-endian header bytes at `bytes` (length bytes present).
// 0; General 4 for a null argument or fewer than 20 bytes.
ErrorCode FIDecodeBlockHeader(const uint8_t *bytes, int32_t length, FIBlockHeader *out);
// Writes the header's 20 bytes big-endian at out. 0; General 4 for null.
ErrorCode FIEncodeBlockHeader(const FIBlockHeader *header, uint8_t *out);
// The type's index in the engine's table ('*BJM' 0 ... '*DAT' 9); -1 for a
// type the engine does not know.
int32_t FIBlockTypeIndex(uint32_t type);
// The index of one of the engine's own seven types ('*BJM' 0 ... '*BTR' 6);
// -1 for any other type, the file layer's three ('*LSR', '*LSA', '*DAT')
// included.
int32_t FIEngineBlockTypeIndex(uint32_t type);

// The 13 words at bytes 20..71 of the volume header, and again (the copy at
// the last commit) at 72..123.
struct FIVolumeFields {
  uint32_t blockSize;       // big-endian
  uint32_t freeHead;        // big-endian; FI_NO_BLOCK when the chain is empty
  uint32_t endOfData;       // big-endian; the next never-used block
  uint32_t allocatedEnd;    // big-endian; the length reserved by the last growth
  uint32_t reserved36;      // big-endian
  uint32_t reserved40;      // big-endian
  uint32_t committedEnd;    // least significant byte first
  uint32_t committedLength; // big-endian
  uint32_t reserved52;      // least significant byte first
  uint32_t commitStamp;     // least significant byte first
  uint32_t reserved60[3];   // least significant byte first
};
static_assert(sizeof(FIVolumeFields) == 52);

// The volume header in the machine's order.
struct FIVolumeHeader {
  FIBlockHeader block;
  FIVolumeFields fields;
  FIVolumeFields committed;
};

// Writes the 124 header bytes, each word in its own order. 0; General 4 for null.
ErrorCode FIEncodeVolumeHeader(const FIVolumeHeader *header, uint8_t *out);
// Reads 124 bytes (length present) into *out; the values are not judged
// (FICheckVolumeHeader does). 0; General 4 for null or fewer than 124 bytes.
ErrorCode FIDecodeVolumeHeader(const uint8_t *bytes, int32_t length, FIVolumeHeader *out);
// Judges a header read from a file: 0 when it may be used; File Index 8 for
// a type other than '*BJM' or '*CLU'; File Index 9 for a self offset other
// than 0; File Index 6 for a block size other than 1024, an end of data
// that is not a block offset in 2048..0xFFFFFC00, an allocated end that is
// not a multiple of the block size, or a free head other than -1 that is not
// a block offset in 2048 .. end of data - 1024.
ErrorCode FICheckVolumeHeader(const FIVolumeHeader *header);
// Judges a volume's fields against the container they describe. `reach` is
// the length up to which every block is there: the file's length rounded up
// to whole blocks, or farther where a journal's records bring the blocks
// that follow back. 0 when the fields fit; File Index 6 when the end of data
// lies past the reach, or when the length at the last commit (believed only
// when it is not below the end of data, as the open and the rollback do)
// lies more than one growth step (32 blocks) past it: no sound container is
// longer than its last block plus the room its last growth reserved, and an
// open must not grow one by a number it read. General 4 for null.
ErrorCode FICheckVolumeReach(const FIVolumeFields *fields, uint64_t reach);
// The container's length rounded up to whole blocks: the reach of a file
// without a journal to restore anything.
uint64_t FIBlockReach(uint64_t length);
// The header of a new volume: type, self 0, block size 1024, free head -1,
// end of data 2048, allocated end 0, the rest 0, copied to the committed
// copy. 0; General 4 for null.
ErrorCode FINewVolumeHeader(uint32_t type, FIVolumeHeader *out);

struct FIIndexDescriptor {
  uint8_t keyLength;
  uint8_t keyType;
  uint8_t flags;
  uint8_t workFlags;
  int16_t dataLength;
  uint16_t depth;
  uint32_t root; // 0: the index is not defined
  uint32_t entries;
};

// The 534 bytes of an index header block in the machine's order.
struct FIIndexHeaderImage {
  FIBlockHeader block;
  uint8_t userData[FI_USER_DATA_SIZE];
  uint16_t count;
  FIIndexDescriptor descriptors[FI_MAX_INDEXES];
};

// Writes the 534 bytes: descriptors 0 .. count - 1 with their four wide
// fields big-endian, those at higher places least significant byte first
// (the order a count that lags behind a definition leaves them in), then the
// count big-endian. 0; General 4 for null or a count above 24.
ErrorCode FIEncodeIndexHeader(const FIIndexHeaderImage *image, uint8_t *out);
// Writes descriptor n of a header whose count is `count` in place at `at`
// (16 bytes), by the rule above. Nothing else of the block changes.
void FIPutIndexDescriptor(const FIIndexDescriptor *d, int32_t n, int32_t count, uint8_t *at);
// Reads 534 bytes (length present) by the same rule, the count first.
// 0; General 4 for null or fewer than 534 bytes; General 3 for a count above
// 24 (nothing believed from such a block).
ErrorCode FIDecodeIndexHeader(const uint8_t *bytes, int32_t length, FIIndexHeaderImage *out);

// --- List blocks ---

// A stored file's block lists: the root '*LSR' and the '*LSA' lists below
// it. Behind the block header: u16 flags at 20, u16 entry count at 22, u32
// span at 24, u32 first data block number at 28, u32 parent list at 32,
// then up to 247 u32 block offsets from 36 to the end of the block, all
// big-endian.
constexpr int32_t FI_LIST_HEADER_SIZE = 36;
constexpr int32_t FI_LIST_ENTRIES = 247; // entries of one list block
enum : uint16_t {
  FI_LIST_LEAF = 1, // the entries name data blocks; 0: they name lists
};

// The fields of a list block ahead of its entries, in the machine's order.
struct FIListHeader {
  FIBlockHeader block;
  uint16_t flags;  // FI_LIST_LEAF or 0
  uint16_t count;  // entries in use
  uint32_t span;   // data blocks one entry covers: 1 in a leaf
  uint32_t first;  // the number of the first data block the list covers
  uint32_t parent; // the list that names this one; 0 in the root
};

// Reads the 36 bytes ahead of the entries (length present); the values are
// not judged. 0; General 4 for null or fewer than 36 bytes.
ErrorCode FIDecodeListHeader(const uint8_t *bytes, int32_t length, FIListHeader *out);
// Writes the 36 bytes at out; the entries behind them stay as they are.
// 0; General 4 for null.
ErrorCode FIEncodeListHeader(const FIListHeader *header, uint8_t *out);
// Entry i (0..246; the caller bounds it by a checked count) of the list
// block image `block`: a block offset. And the same entry written.
uint32_t FIGetListEntry(const uint8_t *block, int32_t i);
void FIPutListEntry(uint8_t *block, int32_t i, uint32_t offset);

// --- The volume record ---

struct FIEngineVolume;

// The journal's seams: saves the before-image of the block at `offset`
// before it is overwritten; saves those of `count` blocks at once, their
// offsets ascending, the journal reaching the disk once for all of them;
// and is told before the volume header is written (the header itself is
// never saved). Null in a volume without a journal; a volume with the
// single seam but not the batch one has its blocks saved one by one.
typedef ErrorCode (*FISaveBlockProc)(FIEngineVolume *volume, uint32_t offset);
typedef ErrorCode (*FISaveBlocksProc)(FIEngineVolume *volume, const uint32_t *offsets, int32_t count);
typedef ErrorCode (*FIBeforeHeaderProc)(FIEngineVolume *volume);

struct FIJournal;

struct FIEngineVolume {
  FAFile file;           // the open container, kept in place
  FIVolumeHeader header; // the volume header, machine order
  uint8_t headerChanged; // the header differs from what block 0 holds
  uint32_t id;           // 0 until bound and after unbinding; never the id of an earlier volume
  FISaveBlockProc saveBlock;
  FISaveBlocksProc saveBlocks;
  FIBeforeHeaderProc beforeHeader;
  FIJournal *journal;    // this volume's own journal; null without one
  uint32_t journalFlags; // the journal's flags, kept while the journal is closed
  uint32_t openFlags;    // the flags the volume was opened with (0x100 safe mode)
};

// The table of live volumes: a volume is live from FIBindVolume to
// FIUnbindVolume (closing its container unbinds it). The cache keys its
// slots by volume id and finds a slot's volume only through this table, so
// a slot left behind by a volume that is gone is dropped, never written
// through a record that may be freed or reused.
constexpr int32_t FI_MAX_LIVE_VOLUMES = 256;

// Gives the volume a new id and enters it in the table of live volumes; an
// id the record had before, and any id of an earlier record at the same
// address, is dead from then on. The cache tells volumes apart by their id,
// never by the record's address, which a later volume may get again. Ids
// run from 1 and are never handed out twice in a process (0 is skipped on
// wrapping). 0; General 4 for null; General 13 (the id 0) when 256
// volumes are live.
ErrorCode FIBindVolume(FIEngineVolume *volume);
// Takes the volume out of the table (its id becomes 0); its cache slots are
// dead from then on and are dropped unwritten wherever the cache meets
// them. 0; General 4 for null.
ErrorCode FIUnbindVolume(FIEngineVolume *volume);
// The live volume with this id; null for 0 or an id that is not live. The
// table keeps the record's address, owned by its caller.
FIEngineVolume *FILiveVolume(uint32_t id);

// --- Links ---

// Judges a link read from a block before it is followed: -1 (no block)
// passes; an offset that is not a multiple of 256, or (with a volume) of the
// block size, or that lies at or beyond the end of data, is File Index 6.
ErrorCode FICheckOffset(const FIEngineVolume *volume, uint32_t offset);

// --- Raw transfers ---

// Plain transfers at an offset: no check, no count. 0; the file's error
// (Local OS -38 for a short read); General 4 for a null argument or a
// length outside 0..1024.
ErrorCode FIReadAt(FAFile *file, uint32_t offset, void *buffer, int32_t length);
ErrorCode FIWriteAt(FAFile *file, uint32_t offset, const void *buffer, int32_t length);

// Reads `length` (1..1024) bytes of the block at `offset` and counts one
// read. A 1024-byte read whose self offset is not `offset` gives File Index
// 9 (the bytes are left in the buffer). General 3 for another length,
// General 4 for a null argument, File Index 6 for an offset that is not a
// block offset below 0xFFFFFC00; else 0 or the file's error.
ErrorCode FIReadBlock(FIEngineVolume *volume, uint32_t offset, void *buffer, int32_t length);
// Reads the run of `count` contiguous blocks from `offset` into `buffer`
// (count x 1024 bytes) in one positional read and counts one read per
// block. 0; File Index 9 when a block's self offset is not its place (the
// bytes are left in the buffer); General 4 for a null argument, General 3
// for a count below 1 or a run longer than 2 GiB, File Index 6 for an
// offset that is no block offset or a run past the last addressable block;
// else the file's error (Local OS -38 when the file ends inside the run).
ErrorCode FIReadBlocks(FIEngineVolume *volume, uint32_t offset, void *buffer, int32_t count);
// Writes `length` (1..1024) bytes at `offset` and counts one write,
// bypassing the journal: for the volume header (block 0), which the journal
// never saves, and for a volume without a journal seam (a container being
// made). A 1024-byte image whose self offset is not `offset` is refused with
// File Index 9, nothing written; any other block of a volume with a journal
// seam with General 6 (invariant 7: such a block changes only through
// FIWriteBlocksJournaled). Other results as FIReadBlock.
ErrorCode FIWriteBlock(FIEngineVolume *volume, uint32_t offset, const void *buffer, int32_t length);

// Flags of FIWriteBlocksJournaled.
enum : uint32_t {
  // The before-images of the run's blocks were saved through the volume's
  // journal seam since the blocks were last written (the cache saves ahead
  // of an eviction and clears its journal-first flags): no save is asked.
  FI_WRITE_SAVED = 0x1,
};

// The one way to change a block that a commit may hold (invariant 7).
// Writes a run of `count` contiguous blocks from `offset`, their 1024-byte
// images back to back in `images`, each carrying its own offset as its self
// offset (File Index 9 otherwise, nothing written). Unless `flags` has
// FI_WRITE_SAVED, the before-image of every block of the run is saved first
// through the volume's journal seam (the batch seam when there is one,
// else block by block in order); the first failure is returned and nothing
// is written. Then one positional write of the file
// package carries the whole run, and each block counts as one block
// written. *reached (may be null) = 1 once the saves are done and the write
// was tried (after an error the run's blocks may hold anything), 0 when the
// call failed before the container was touched. 0; General 4 for a null
// argument, General 3 for a count below 1 or a run longer than 2 GiB, File
// Index 6 for an offset that is no block offset or a run that passes the
// last addressable block; else the save's or the write's error.
ErrorCode FIWriteBlocksJournaled(FIEngineVolume *volume, uint32_t offset, const void *images, int32_t count,
                                 uint32_t flags, int32_t *reached);
// FIWriteBlocksJournaled of one block at the image's own self offset.
ErrorCode FIWriteBlockJournaled(FIEngineVolume *volume, const void *image);

// The container's length in bytes; 0 or the file's error.
ErrorCode FIGetContainerLength(FAFile *file, uint64_t *length);
// Sets the container's length; 0 or the file's error.
ErrorCode FISetContainerLength(FAFile *file, uint64_t length);

// --- Volume header ---

// When the header changed or `force` is nonzero, tells the journal seam
// (beforeHeader; its error is returned, nothing written), writes the 124 bytes
// at offset 0 and clears the changed byte; 0 when nothing had to be
// written, else the write's result (the byte stays set after a failure).
ErrorCode FIWriteVolumeHeader(FIEngineVolume *volume, int32_t force);
// Reads the 124 bytes at 0 and, when they pass FICheckVolumeHeader, takes
// them as the volume's header and clears the changed byte; otherwise the
// read's or the check's error and the volume's header stays as it was.
ErrorCode FIReadVolumeHeader(FIEngineVolume *volume);
