// File Index B-tree indexes: key comparators, entries, index contexts,
// search, traversal, ranks, insertion and deletion.
//
// Design note
//
// Every index is a B-tree of 1024-byte nodes ('*BRO' for the root, '*BTR'
// below it) whose root block never moves. A node is the 20-byte block header
// (link = leftmost child, -1 in a leaf; count = size of the leftmost subtree
// in a counted index; used = bytes of entries) followed by its entries, packed
// in ascending key order. An entry is {u32 right child, u32 value, u32 count,
// key, data}, big-endian in the node; key and data lengths come from the
// index descriptor (types 4 and 5 carry a length byte first). Entries
// travel in 112-byte buffers whose three prefix words are in the machine's
// order.
//
// Invariants:
//  1. No node is believed before it is checked: its offset is a block
//     offset inside the data, its type is '*BRO' at level 0 and '*BTR'
//     below, its self offset is where it was reached, used is at most 1004
//     and its entries tile exactly `used` bytes, each no longer than the
//     index allows. A node that fails is an error, never a read past it.
//  2. A descent never goes below 32 levels, the path's room, and never
//     meets a node already on its path: a cycle or a link upwards ends with
//     an error, never a loop. The descriptor's depth does not bound it: a
//     depth left behind the tree must not make a whole tree unreadable.
//  3. No node ever holds more than 1004 bytes of entries: every place where
//     an entry grows a node (insertion, a successor or a borrowed entry
//     taking a shorter one's place) tests the fit first and splits through
//     the insertion path when it does not fit.
//  4. An index whose largest entry would pass 112 bytes is never created
//     nor opened.
//  5. In a counted index, after every insert and delete, each entry's count
//     is 1 + its right subtree's size and each node's count word its
//     leftmost subtree's size.
//  6. The rank of the current entry is the context's own.
//  7. A split is finished once its nodes are changed: a failed write of
//     them (outside safe mode they are written at once) is reported when
//     the insert or delete ends, never left with a node cut off the tree.
//  8. Contexts open on one index share its depth and entry count: whenever
//     one saves its descriptor into the header, the others take both, so no
//     context works from, or writes back, a count another has changed.
//
// Debug builds assert invariant 3, with the node's type and self offset,
// wherever a node is stored, that a split leaves entries in both halves,
// and that an insertion that splits no node leaves its entry where its
// search put it. What is read is judged, never asserted (invariant 1); nor
// is the key order of a whole node, since a damaged container, or keys
// that compare inconsistently, can leave a node out of order whatever the
// changes do.
//
// Context states: closed --FIOpenIndex--> open, before the first entry;
// FIIndexFirst / FIIndexLast / FIIndexNext / FIIndexPrev / finds / inserts /
// deletes move the path; --FICloseIndex--> closed (descriptor saved).
//
// The volume record the contexts work on is FIEngineVolume; what the engine's
// own volume record adds (open flags, write mode) reaches a context through
// FIIndexVolumeSettings at open time, and the open contexts are listed here
// so checks and walks can refuse an index that is open (FIIndexIsOpen).
//
// Every routine returns 0 or a negative ErrorCode unless told otherwise; the
// caller holds the engine lock.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_cache.h"

constexpr int32_t FI_ENTRY_MAX = 112;       // an entry buffer
constexpr int32_t FI_ENTRY_PREFIX = 12;     // right child, value, count
constexpr int32_t FI_NODE_ROOM = 1004;      // bytes of entries a node holds
constexpr int32_t FI_NODE_HALF = 502;       // below this a node is rebalanced
constexpr int32_t FI_MAX_LEVELS = 32;       // levels of a context's path
constexpr int32_t FI_TEXT_KEY_DEFAULT = 99; // characters of a type 4/5 key of length 0
constexpr uint8_t FI_NO_DATA = 255;         // descriptor data length: no data part

// Descriptor flags.
enum : uint8_t {
  FI_INDEX_DUPLICATES = 1, // equal keys allowed, told apart by the value
  FI_INDEX_COUNTED = 8,    // nodes keep subtree counts
};

// Open-mode bits of FIOpenIndex.
enum : uint32_t {
  FI_OPEN_STOP_AT_EXACT = 1, // finds stop at the first exact match on the way down
  FI_OPEN_FIND_BY_VALUE = 2, // finds in a duplicates index look for the entry's value too
  FI_OPEN_MODE_16 = 16,      // recorded in the descriptor's working flags
};

// Context state and mode bits.
enum : uint32_t {
  FI_CONTEXT_DESCRIPTOR_CHANGED = 4,
  FI_CONTEXT_FLUSH_EACH = 32, // every insert and delete flushes its own stamp's blocks
};

// Volume open flags the index layer follows.
enum : uint32_t {
  FI_VOLUME_SAFE = 0x100,        // before-image journal on
  FI_VOLUME_LAZY_SPLITS = 0x200, // split nodes are not written at once
  FI_VOLUME_COUNTS_OFF = 0x400,  // subtree counts are not kept; ranks read 0
};

// Compares the caller's key a with a node's key b: negative, 0 or positive.
// Both point at the key bytes (types 4 and 5: at the length byte).
typedef int32_t (*FIKeyCompareProc)(const uint8_t *a, const uint8_t *b, int32_t keyLength);

// Types 0, 2, 9 and above: unsigned bytes over the key length.
int32_t FIKeyCompareBytes(const uint8_t *a, const uint8_t *b, int32_t keyLength);
// Types 1 and 6: a key whose first byte has its top bit set is greater than
// one without; two such keys compare their bytes descending, two without
// ascending.
int32_t FIKeyCompareSigned(const uint8_t *a, const uint8_t *b, int32_t keyLength);
int32_t FIKeyCompareSigned2(const uint8_t *a, const uint8_t *b, int32_t keyLength);
int32_t FIKeyCompareUnsigned(const uint8_t *a, const uint8_t *b, int32_t keyLength);
// Type 3: bytes over the whole key length with ASCII letters lowered (the
// process locale plays no part); a zero byte does not stop it.
int32_t FIKeyCompareNoCase(const uint8_t *a, const uint8_t *b, int32_t keyLength);
// Type 4: length-prefixed; bytes over the shorter length, then the shorter
// key first. Type 5: the same with ASCII letters lowered.
int32_t FIKeyComparePascal(const uint8_t *a, const uint8_t *b, int32_t keyLength);
int32_t FIKeyComparePascalNoCase(const uint8_t *a, const uint8_t *b, int32_t keyLength);
// Type 7: a 6-character code (lowered), a two-digit year (below 32 counts
// 100 more) and a number of up to 10 digits compared by value, then the rest
// and the run lengths. Bytes past the key length read as 0.
int32_t FIKeyCompareCodeYearNumber(const uint8_t *a, const uint8_t *b, int32_t keyLength);
// Type 8: keys that both start with digits compare their leading 32-bit
// numbers, then the first key's digits against the second's bytes, then the
// run lengths; otherwise bytes over the key length. The sign comes from a
// comparison, never from a subtraction.
int32_t FIKeyCompareNatural(const uint8_t *a, const uint8_t *b, int32_t keyLength);
// The comparator of a key type (types 9 and above: FIKeyCompareBytes).
FIKeyCompareProc FIKeyComparator(uint8_t keyType);

// The largest entry an index with this descriptor can hold, in bytes.
int32_t FIMaxEntryLength(const FIIndexDescriptor *descriptor);
// Judges the entries of a node image (1024 bytes) for the descriptor: used
// at most 1004, entries tiling exactly `used` bytes, every length byte of a
// type 4/5 key within what the index allows. 0 or File Index 7; General 4
// for null. The header's type and self offset are not looked at.
ErrorCode FICheckNodeEntries(const FIIndexDescriptor *descriptor, const uint8_t *node);
// The length of the entry at `entry` (prefix first) for the descriptor, or
// File Index 7 when it would pass `room` bytes or its key's length byte is
// beyond what the index allows.
ErrorCode FIEntryLength(const FIIndexDescriptor *descriptor, const uint8_t *entry, int32_t room);

// --- Index contexts ---

struct FIPathLevel {
  uint32_t node;
  int32_t position; // byte offset of the current entry in the node's entry area; -1 before the first
};

// What the engine's volume record tells an index about the volume.
struct FIIndexVolumeSettings {
  uint32_t openFlags; // FI_VOLUME_*
  int32_t writeMode;  // 3 every change flushed, 2 flushed when opened with mode 16
};

struct FIIndexContext {
  FIIndexContext *next; // the list of open contexts
  uint32_t state;
  uint32_t mode; // FI_CONTEXT_FLUSH_EACH
  uint32_t openMode;
  FIIndexDescriptor descriptor; // workFlags: the effective flags
  uint32_t index;
  FIKeyCompareProc compare;
  uint8_t plainCompare;
  int32_t entrySize; // 0: entries stepped by their own lengths
  FIEngineVolume *volume;
  FIIndexHeader *header;
  uint32_t volumeFlags;
  uint8_t isOpen;
  int32_t level;
  FIPathLevel path[FI_MAX_LEVELS];
  int32_t rank; // of the current entry: -1 before the first, the entry count after the last
  ErrorCode deferred; // a failed write of split nodes, reported when the insert or delete ends
};

// Defines index n (0..23) of the header: a new empty root, depth 1, entry
// count 0; the header's count goes up and the header is written; outside
// safe mode the volume header too. General 3 for n outside 0..23; File
// Index 4 when index n is defined; General 4 for a null argument, a data
// length below 0 (other than 255) or an entry that could pass 112 bytes;
// else the cache's errors.
ErrorCode FICreateIndex(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, uint8_t flags, uint8_t keyType,
                        uint8_t keyLength, int16_t dataLength, const FIIndexVolumeSettings *settings);
// Copies descriptor n into the context and sets it up (comparator, fixed
// entry size, effective flags). General 3 for n outside 0..23; File Index 3
// when n is not defined; General 4 for a descriptor whose entries could pass
// 112 bytes, a negative data length or a depth outside 1..32.
ErrorCode FISelectIndex(FIIndexContext *context, FIEngineVolume *volume, FIIndexHeader *header, int32_t n,
                        uint32_t openMode, const FIIndexVolumeSettings *settings);
// Selects index n, positions before its first entry and lists the context
// as open. Settings may be null (flags 0, write mode 0). Results of
// FISelectIndex and FIIndexFirst; General 12 when the context is open.
ErrorCode FIOpenIndex(FIEngineVolume *volume, FIIndexHeader *header, FIIndexContext *context, int32_t n,
                      uint32_t openMode, const FIIndexVolumeSettings *settings);
// Saves the descriptor (when changed) and takes the context off the list.
// The header write's result.
ErrorCode FICloseIndex(FIIndexContext *context);
// Copies a changed descriptor into the header and writes the header.
ErrorCode FISaveIndexContext(FIIndexContext *context);
// Copies the descriptor into the header's slot without writing it; the
// other contexts open on the same index take its depth and entry count.
ErrorCode FISaveDescriptor(FIIndexContext *context);
// Replaces the context's copy of the descriptor and marks it changed.
ErrorCode FISetDescriptor(FIIndexContext *context, const FIIndexDescriptor *descriptor);
// Descriptor n: from an open context on it when there is one, else from the
// header. File Index 3 when undefined; General 3 for n outside 0..23.
ErrorCode FIGetIndexDescriptor(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, FIIndexDescriptor *out);
// The descriptor's entry count; the header's index count (both >= 0), or
// General 4 for null.
ErrorCode FIGetEntryCount(const FIIndexContext *context);
ErrorCode FIGetIndexCount(const FIIndexHeader *header);
// 1 when index n of the header at `headerOffset` is open in a context on
// the volume, else 0.
int32_t FIIndexIsOpen(const FIEngineVolume *volume, uint32_t headerOffset, int32_t n);
// The number of contexts open on the volume.
int32_t FICountOpenIndexes(const FIEngineVolume *volume);
// The first open context (follow `next` for the others), or null.
FIIndexContext *FIFirstOpenContext();

// --- Entries (112-byte buffers, prefix in the machine's order) ---

// Fills the prefix (right child -1, value, count 0) and the key: types 4 and
// 5 take the zero-terminated text, at most key-length characters (99 for
// length 0) without its trailing blanks, behind a length byte; other types
// copy key-length bytes. The entry's length without data; General 4 for null.
ErrorCode FIMakeKey(const FIIndexContext *context, uint8_t *entry, const void *key, uint32_t value);
// FIMakeKey, then data-length bytes of data (none for 255). The entry's length.
ErrorCode FIMakeEntry(const FIIndexContext *context, uint8_t *entry, const void *key, uint32_t value, const void *data);
// Copies at most `max` key bytes (the characters for types 4 and 5); their number.
ErrorCode FIGetEntryKey(const FIIndexContext *context, const uint8_t *entry, void *out, int32_t max);
// Copies the data part; its length (0 without one).
ErrorCode FIGetEntryData(const FIIndexContext *context, const uint8_t *entry, void *out);
uint32_t FIEntryValue(const uint8_t *entry);
uint32_t FIEntryRank(const uint8_t *entry);

// --- Search and traversal (out entries may be null) ---

// Before the first entry (rank -1) / after the last (rank = entry count).
ErrorCode FIIndexFirst(FIIndexContext *context);
ErrorCode FIIndexLast(FIIndexContext *context);
// Moves one entry and copies it; File Index 2 past either end, the context
// then after the last or before the first entry.
ErrorCode FIIndexNext(FIIndexContext *context, uint8_t *out);
ErrorCode FIIndexPrev(FIIndexContext *context, uint8_t *out);
// Finds the key (a duplicates index: its first entry, or with open mode 2
// the one with the entry's value) and copies the entry found over `entry`.
// File Index 1 when absent.
ErrorCode FIIndexFind(FIIndexContext *context, uint8_t *entry);
// Finds the entry with the key and the value; File Index 1 when absent.
ErrorCode FIIndexFindExact(FIIndexContext *context, uint8_t *entry);
// FIIndexFindExact, then FIIndexNext into `entry`.
ErrorCode FIIndexFindNext(FIIndexContext *context, uint8_t *entry);
// FIIndexFind; when absent the next greater entry (File Index 2 when none).
ErrorCode FIIndexSeek(FIIndexContext *context, uint8_t *entry);
// From the key's exact entry (null: before the first) copies up to n of the
// entries after it into consecutive 112-byte slots. The number copied, or
// the find's error.
ErrorCode FIIndexReadEntries(FIIndexContext *context, const uint8_t *key, uint8_t *slots, int32_t n);
// Moves n (1 or more) entries forward and copies the entry reached.
ErrorCode FIIndexSkip(FIIndexContext *context, uint8_t *out, int32_t n);
// The entry of 1-based rank; General 4 unless the index is counted with
// counts on; File Index 1 for a rank outside 1..entry count.
ErrorCode FIIndexGotoRank(FIIndexContext *context, int32_t rank, uint8_t *out);

// --- Changes ---

// Inserts the entry. File Index 5 when its key is present in an index
// without duplicates; 0 and nothing changed when an identical entry (key and
// value) is present in one with duplicates. Nodes split as needed; the root
// keeps its offset. The descriptor's count goes up and the header is
// written. The first error met (nodes already changed stay dirty).
ErrorCode FIIndexInsert(FIIndexContext *context, const uint8_t *entry);
// Deletes the entry with the key and the value; File Index 1 when absent.
// Nodes are rebalanced, merged and freed as needed; the root keeps its
// offset. The descriptor's count goes down and the header is written.
ErrorCode FIIndexDelete(FIIndexContext *context, const uint8_t *entry);
