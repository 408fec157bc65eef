// Chunk files: a flat run of tagged chunks, each a 16-byte header (type, id,
// a free word, data length) followed by its data, with a chunk map near the
// start that lists where every chunk lies. All file work goes through the
// virtual file layer (virtual_file.h).
//
// Layout (every number a u32 in the file's byte order):
//   0        first header  {'mapl', 0xFFFFFFFF, map position (0: no map), 0}
//   16       map chunk     {'rmap', 0xFFFFFFFF, entries in use, slot size}
//                          then the slot: 16-byte entries {type, id, header
//                          position, length}, zero bytes to the slot's end
//   then     chunks        header, then `length` data bytes, unaligned
// A deleted chunk keeps its id and length; its type becomes 'rdel' and its
// third word keeps the old type. A new file is created in the machine's own
// order (little-endian: it starts 6C 70 61 6D); a file of the other order is
// opened with CF_MODE_SWAP (or CF_MODE_DETECT_ORDER), and then every header
// and map entry is reversed word by word on its way to and from the file.
// Chunk data is never touched here.
//
// Design note.
// A power cut keeps, of the writes since the file's last flush, any set of
// 512-byte sectors, one of them perhaps torn; so no write may count on an
// unflushed one before it. What a flush made last is the commit: a close,
// CFUpdateChunk and the flushes below.
// Invariants:
//  1. A header the file holds is only trusted as far as the file reaches: a
//     length that would carry a walk past the end stops the walk with
//     NV3_ERR_GEN_BAD_ARGUMENT, a partial header at the end reads as the end, and a
//     chunk length beyond the file is refused before anything is allocated.
//  2. The map is a hint, the headers are the truth. A look-up reads the
//     header a map entry names and uses it only when type, id and length
//     agree with the entry; otherwise it scans. A slot is rewritten in place
//     only after its header was read back and found to be what the map says.
//  3. Before the first change in a session the headers are walked once.
//     The walk finds the logical end of the file: the file's end, or the
//     start of a torn trailing header. What the loaded map vouches for (its
//     own chunk and the chunks its entries name) was on the disk before the
//     map was written (5); past that lie the appends since the last commit,
//     which a power cut may have left with zeros where a header was, or with
//     a header whose length was lost, so that data reads as headers. There a
//     header of zeros, or one past the first whose length reaches far beyond
//     the end, shows such a cut: with a map everything past what it vouches
//     for is retired (a torn header before may have led there), without one
//     the run ends there. With a map, a last header there whose third word
//     and length are zeros (torn before its length, its data never written)
//     goes alone. A last chunk cut short (anywhere) ends the run too. Such a
//     run's end is marked deleted, its length cut to what the file holds;
//     reads before the first change stop at it too.
//     Of several live copies of one type and id one stays and the others are
//     marked deleted: in a file with a map the first (a replaced copy stays
//     live until the commit after its successor's, 4), without one the last
//     (older writers appended every rewrite and marked nothing). A map chunk
//     other than the one the first header names (left by a move of the map
//     that stopped at its last writes) is marked deleted; a map that
//     disagrees with the headers is rebuilt from them. These repairs go to
//     the disk between flushes, the marks before the cut lengths. Appends go
//     to the logical end, so no append lands inside another chunk and the
//     file grows by what is written. A file whose first header's fourth word
//     is not 0, whose run of headers does not meet its map chunk, or whose
//     last chunk reaches more than 16 MB past the end (the first past what
//     the map vouches for included), is damaged: it is read, but every
//     change is refused with NV3_ERR_GEN_BAD_ARGUMENT.
//     Every walk steps from the first header to offset 16: it holds no data,
//     whatever its fourth word says.
//  4. A chunk rewritten with another length is appended whole; its old copy
//     stays live on the disk until the next commit, which first flushes (the
//     new copy is then on the disk) and only then marks the old one deleted.
//     Until then the record keeps the old copy as retired: every read in the
//     session sees it deleted. A cut before leaves both copies, never
//     neither, and the walk keeps one that is whole (3): the old one in a
//     file with a map; the last without one, where the new copy is live only
//     once it is on the disk (below). A chunk rewritten with its own length
//     is written over in place: until the next flush a cut may leave it any
//     mix of its old and new sectors.
//     A chunk written over a deleted chunk's room, or appended as a new copy
//     in a file without a map, goes in under a deleted header with its data,
//     is flushed, and only then gets its type: no header names data that is
//     not on the disk. Room marked deleted since the last flush, or retired,
//     is reused only after a commit. Calls that write a header ahead of its
//     data (CFAllocChunk, CFWriteChunkHeader) never reuse deleted room; in a
//     file without a map the new copy they place is live at once, so a
//     power cut before the next flush may leave it without its data.
//  5. A map is written only after a flush: at every commit where it
//     changed (before a reuse too while appends are not vouched for, and
//     after the walk's repairs), with the marks of the retired copies, then
//     flushed; so what it vouches for is what the last commit made last. A
//     map that moves is written at its new place and flushed, then the first
//     header is pointed at it (with the retired copies' marks) and flushed,
//     and only then is the old map marked deleted and flushed. A map that
//     cannot be read at open (a bad header, a count beyond its slot, a slot
//     beyond the file) reads as no map.
// States of a CFChunkFile: closed (tag 0) --CFOpen/CFOpenEx--> open (tag
// 'pors', map loaded or none) --first change--> open and walked
// --CFUpdateChunk--> committed (flushed, retired copies marked) --CFClose-->
// closed (flushed; map written when it changed). A failed open leaves it
// closed.
//
// Results: 0 success, negative errors; CFIterNext gives 1 at the end. The
// file's error is the virtual file layer's (Local OS -38 at the end).
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/growbuffer.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/storage/virtual_file.h"

constexpr uint32_t CF_TYPE_FIRST = 0x6D61706C;   // 'mapl'
constexpr uint32_t CF_TYPE_MAP = 0x726D6170;     // 'rmap'
constexpr uint32_t CF_TYPE_DELETED = 0x7264656C; // 'rdel'
constexpr uint32_t CF_TYPE_PREFS = 0x54505246;   // 'TPRF'
constexpr uint32_t CF_ANY = 0xFFFFFFFF;
constexpr uint32_t CF_RECORD_TAG = 0x73726F70; // 'pors'
constexpr int32_t CF_DEFAULT_ENTRIES = 64;
constexpr int32_t CF_MAX_ENTRIES = 4095; // a slot must stay below 65536 bytes
constexpr int32_t CF_HEADER_SIZE = 16;

// The package reports General codes: NV3_ERR_GEN_NO_FIELD for no such chunk
// or map entry; NV3_ERR_GEN_BAD_ARGUMENT for a closed record, a reserved
// type or not a chunk file, and also for a damaged file (lengths in the file
// that do not fit the file); NV3_ERR_GEN_NO_MEMORY; NV3_ERR_GEN_NOT_MADE when
// the map buffer cannot be locked.

// CFModeFlags: the low 16 bits are the open mode (1 read, 2 write, 0 or 3 both).
enum : uint32_t {
  CF_MODE_SWAP = 0x20000,          // headers and map entries in the other byte order
  CF_MODE_MAP_CHANGED = 0x40000,   // the map changed since it was loaded
  CF_MODE_NATIVE_ORDER = 0x200000, // after CF_MODE_DETECT_ORDER: the file was in our order
  CF_MODE_DETECT_ORDER = 0x400000, // open: take the byte order from the first header
};

// Options of CFCreateEx.
enum : uint32_t {
  CF_CREATE_REPLACE = 1, // delete an existing file first
  CF_CREATE_NO_MAP = 2,
};

// Flags of CFFindChunk.
enum : uint32_t {
  CF_FIND_HERE = 0,     // test only the header at the position
  CF_FIND_SCAN = 1,     // scan from the position
  CF_FIND_MAP = 0x8000, // the map first, then a scan from the start
};

struct CFChunkHeader {
  uint32_t type;
  uint32_t id;
  uint32_t word3;
  uint32_t length;
};
static_assert(sizeof(CFChunkHeader) == 16);

struct CFMapEntry {
  uint32_t type;
  uint32_t id;
  uint32_t position;
  uint32_t length;
};
static_assert(sizeof(CFMapEntry) == 16);

struct CFChunkFile {
  VFFile *file;
  GrowBuffer map; // the entries as the file stores them; no block: no map
  int32_t mapSlotSize;
  uint32_t mapPosition;
  int32_t mapCount;
  uint32_t tag;
  uint32_t regionBase; // always 0: a chunk file of its own
  uint32_t regionLength;
  uint32_t mode;
  // Set by the walk before the first change of a session (invariant 3).
  uint32_t walked;
  uint32_t logicalEnd;
  uint32_t runEnd; // before the walk: how far reads trust the headers (0: not surveyed yet)
  // Since the last flush: whether anything was written, and the rooms that
  // are retired or were marked deleted (invariant 4).
  uint32_t unflushed;
  GrowBuffer retired;
  uint32_t unvouched; // chunks appended since the map was last written (invariant 5)
};

struct CFIterator {
  uint32_t position; // of the current header; 0xFFFFFFFF after the end
  uint32_t type;
  uint32_t id;
  uint32_t step;
  CFChunkHeader header; // native order
};

// Called by CFForEachChunk with the file positioned on the chunk's data; a
// negative result ends the walk and is returned.
typedef ErrorCode (*CFChunkProc)(CFChunkFile *file, const CFChunkHeader *header, uint32_t position, uintptr_t user);
// CFCopy's question (phase 0: nonzero skips the chunk) and report (phase 1).
typedef int32_t (*CFCopyCallback)(int32_t phase, const CFChunkHeader *header);
// CFOpenPrefsFile's set-up of a new preferences file (phase 1).
typedef ErrorCode (*CFPrefsInit)(int32_t phase, CFChunkFile *file, uintptr_t user);

// --- Creation and opening ---

// Creates a chunk file (volume null: a native path) with room for `entries`
// map entries (below 1: 64). CF_CREATE_REPLACE deletes an existing file
// first; CF_CREATE_NO_MAP writes the first header only. 4096 entries or more
// is General 4 with nothing done. The file creation's error as it is; an
// open failure the virtual file layer's error; else the first error of the
// writes, the flush and the close. The new file is 16 + 16 + entries x 16
// bytes (16 without a map).
ErrorCode CFCreateEx(const VFVolume *volume, const FAFileSpec *spec, uint32_t creator, uint32_t fileType,
                     uint32_t options, int32_t entries);
ErrorCode CFCreate(const FAFileSpec *spec, uint32_t creator, uint32_t fileType, uint32_t options);
ErrorCode CFCreateInVolume(const VFVolume *volume, const FAFileSpec *spec, uint32_t creator, uint32_t fileType,
                           uint32_t options);

// Opens a chunk file into *file (cleared first) and loads its map. mode: the
// CFModeFlags above. With CF_MODE_DETECT_ORDER the order comes from the first
// header's magic (CF_MODE_SWAP set or cleared; CF_MODE_NATIVE_ORDER set for
// our own order). A file too short for its first header, or one that does
// not start with 'mapl' in the order used, is General 4. Any failure closes
// the file again; the record is then closed.
ErrorCode CFOpenEx(CFChunkFile *file, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode,
                   uint32_t regionBase, uint32_t regionLength);
ErrorCode CFOpen(CFChunkFile *file, const FAFileSpec *spec, uint32_t mode);
ErrorCode CFOpenInVolume(CFChunkFile *file, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode);
// Commits and closes: what the session wrote is flushed, the copies it
// replaced are marked deleted, a changed map is written back (CFWriteMap)
// and flushed; then the map is freed and the file closed. The record is
// closed afterwards whatever the result. The first error, else 0; General 4
// for a closed record.
ErrorCode CFClose(CFChunkFile *file);
ErrorCode CFDispose(CFChunkFile *file);

// --- Finding and reading ---

// Finds the chunk whose type and id (each CF_ANY: any) *header names and
// copies its header (native order) into *header, the position left on its
// first data byte. CF_FIND_MAP asks the map first and scans from the start
// when the map has no entry that agrees with the header it names (in a file
// without a map, for one type and id, to the last copy: the one a walk
// keeps); otherwise the scan starts at the position and CF_FIND_HERE tests
// one header only. General 1 when none (a torn header at the end included);
// General 4 for a closed record; the file's error for a failed read.
ErrorCode CFFindChunk(CFChunkFile *file, CFChunkHeader *header, uint32_t flags);
// Reads n bytes at the position: 0 when all came, else the file's error.
ErrorCode CFReadData(CFChunkFile *file, void *buffer, int32_t n, int32_t *count);
// Reads `length` bytes at the position into a new handle the caller owns.
// A length beyond the rest of the file is NV3_ERR_GEN_BAD_ARGUMENT before anything is
// allocated; General 2 without memory; *handle null on every failure.
ErrorCode CFReadToHandle(CFChunkFile *file, uint32_t length, MemHandle *handle);
// CFFindChunk, then the chunk's data into a new handle the caller owns.
ErrorCode CFReadChunkHandle(CFChunkFile *file, CFChunkHeader *header, uint32_t flags, MemHandle *handle);
// The chunk of that type and id (through the map) into a new handle the
// caller owns; *size (may be null) its length.
ErrorCode CFGetChunk(CFChunkFile *file, uint32_t type, uint32_t id, MemHandle *handle, int32_t *size);
// Copies min(length, size) bytes of the chunk into buffer.
ErrorCode CFGetChunkData(CFChunkFile *file, uint32_t type, uint32_t id, void *buffer, int32_t size);
// Appends the chunk's data to the buffer (cleared first without `append`);
// *size (may be null) its length.
ErrorCode CFReadChunkToBuffer(CFChunkFile *file, CFChunkHeader *header, uint32_t flags, GrowBuffer *buffer,
                              int32_t append, int32_t *size);
ErrorCode CFGetChunkToBuffer(CFChunkFile *file, uint32_t type, uint32_t id, GrowBuffer *buffer, int32_t append,
                             int32_t *size);

// Iterates over the headers from the first header on, keeping those whose
// type and id match (CF_ANY: any). CFIterNext: 0 with the next match in
// iterator->header; 1 at the end (a torn header at the end included);
// NV3_ERR_GEN_BAD_ARGUMENT when a length would carry the walk past the file's end;
// the file's error; General 4 for a closed record.
void CFIterInit(CFIterator *iterator, uint32_t type, uint32_t id);
ErrorCode CFIterNext(CFChunkFile *file, CFIterator *iterator);
// Calls proc for every header from the start that matches the query's type
// and id (CF_ANY: any), with the position on the chunk's data (and put back
// there afterwards). 0 at the end; a negative result of proc; NV3_ERR_GEN_BAD_ARGUMENT
// as CFIterNext; the file's error.
ErrorCode CFForEachChunk(CFChunkFile *file, const CFChunkHeader *query, CFChunkProc proc, uintptr_t user);

// --- Writing ---

// Places a chunk of that type, id and length (CFAllocChunk), writes its
// header and data. Over a deleted chunk's room, or as a new copy in a file
// without a map, the chunk is flushed before its header gets its type; a
// copy it replaces is marked deleted at the next commit. 0 or the file's
// error; General 4 for a closed record.
ErrorCode CFWriteChunk(CFChunkFile *file, uint32_t type, uint32_t id, uint32_t word3, const void *data,
                       uint32_t length);
// Places the header and writes it; the position is left for the data. The
// header goes ahead of its data, so it never takes a deleted chunk's room.
ErrorCode CFWriteChunkHeader(CFChunkFile *file, const CFChunkHeader *header);
// Writes n bytes at the position. 0 or the file's error.
ErrorCode CFWriteChunkData(CFChunkFile *file, const void *data, int32_t n);
// The block is a native header with its data right behind it, written as
// CFWriteChunk writes; flags 1 writes the header only, as
// CFWriteChunkHeader. The block is unchanged afterwards.
ErrorCode CFWriteChunkBlock(CFChunkFile *file, CFChunkHeader *block, uint32_t flags);
// CFWriteChunkBlock of {type, id, 0, length} and a copy of the data; -1 when
// the block cannot be had.
ErrorCode CFPutChunk(CFChunkFile *file, uint32_t type, uint32_t id, const void *data, uint32_t length);
// Overwrites the data of the chunk *header names (through the map) in place
// with its stored length's worth of `data` and commits (flushes, marks the
// copies replaced since the last commit deleted, flushes them). General 4,
// nothing written, when `size` is below the stored length. 0 or the
// result of the commit.
ErrorCode CFUpdateChunk(CFChunkFile *file, CFChunkHeader *header, const void *data, uint32_t size);
// Marks the chunk of that type and id deleted. General 4 for a reserved
// type; General 1 when the map does not list it (without a map: when no
// live header names it); NV3_ERR_GEN_BAD_ARGUMENT in a damaged file.
ErrorCode CFDeleteChunk(CFChunkFile *file, uint32_t type, uint32_t id);
// Copies every chunk of the source (reserved types and deleted chunks
// skipped) into the destination; both must exist. The first error.
ErrorCode CFCopy(const FAFileSpec *destination, const FAFileSpec *source, CFCopyCallback callback);
// Opens (or finds in the Prefs folder, or creates there as a 'TPRF' file)
// the preferences file `name`; a new file is handed to init(1, file, user).
ErrorCode CFOpenPrefsFile(CFChunkFile *file, const char *name, FAFileSpec folder, CFPrefsInit init, uint32_t creator,
                          uintptr_t user, int32_t folderFlags);

// --- The map and the placement (used by the writes above) ---

// Leaves the position where a header of that type, id and length goes and
// keeps the map: in place over the same chunk of the same length; else at
// the logical end with a new map entry. Without a map the chunk is found by
// its header and only its own room is reused. A chunk of another length is
// retired: deleted in the map and for every read at once, marked deleted on
// the disk at the next commit. The caller writes the header ahead of its
// data, so no deleted chunk's room is given (CFWriteChunk reuses it).
// NV3_ERR_GEN_BAD_ARGUMENT in a damaged file.
ErrorCode CFAllocChunk(CFChunkFile *file, const CFChunkHeader *header);
// Marks the header at position deleted: 'rdel', third word the old type.
// With `expected`, its type and id must be those read (else General 4); a
// map index of 1 or more turns that entry to 'rdel'. The room is reused
// only after the mark was flushed.
ErrorCode CFMarkDeleted(CFChunkFile *file, uint32_t position, const CFChunkHeader *expected, int32_t mapIndex);
// The 1-based index of the first entry whose type, id (CF_ANY: any) and
// length (-1: any) match, the entry in native order into *entry; 0 when none
// or without a map.
ErrorCode CFMapFind(CFChunkFile *file, CFMapEntry *entry, int32_t length);
// Entry `index` (1-based) in native order; General 1 without a map; General 4
// outside 1..count.
ErrorCode CFMapGetEntry(CFChunkFile *file, int32_t index, CFMapEntry *entry);
ErrorCode CFMapSetEntry(CFChunkFile *file, int32_t index, const CFMapEntry *entry);
// Inserts a native entry before `index` (-1 or the count: append).
ErrorCode CFMapInsert(CFChunkFile *file, int32_t index, const CFMapEntry *entry);
// Writes the map back after a flush and the marks of the retired copies
// (moving it to the logical end when it outgrew its slot, in the order of
// invariant 5) and flushes. 0 or the error.
ErrorCode CFWriteMap(CFChunkFile *file);
// Writes the map chunk at position, then the first header pointing there;
// flags 1 flushes between the two.
ErrorCode CFWriteMapAt(CFChunkFile *file, uint32_t position, uint32_t flags);
// The first header's map position; -1 (as 0xFFFFFFFF) when it is no 'mapl'.
ErrorCode CFReadFirstHeader(CFChunkFile *file, uint32_t *mapPosition);
ErrorCode CFWriteFirstHeader(CFChunkFile *file, uint32_t mapPosition, uint32_t word3);
// 16 raw bytes at an absolute position, unconverted.
ErrorCode CFReadHeaderAt(CFChunkFile *file, void *buffer, uint32_t position);
// Writes a native header at the absolute position (absolute set) or the
// current one.
ErrorCode CFWriteHeaderAt(CFChunkFile *file, const CFChunkHeader *header, int32_t absolute, uint32_t position);
