// File Index tree checks, count repair, tree walks, freeing a whole tree
// and deleting an index, and the block check.
//
// Design note
//
// A check reads the nodes of one index straight from the container file,
// not through the cache, so it sees what is on disk, and judges each against
// the node rules: the root '*BRO' and every other node '*BTR' (code 1), its
// self offset where it was reached and child links that are block offsets
// (code 2), a used length within the node's 1004 bytes of room (code 4),
// entries that tile the used length (code 8), and in a counted index the
// subtree counts (code 16). Repair mode rewrites the counts from what it
// finds.
//
// Invariants:
//  1. Nothing read is believed before it is judged: a node is never read
//     past its used length, nor an entry past its node.
//  2. Every node is visited at most once per check, walk or free: a child
//     link to a node already reached (a cycle, a link upwards, two parents)
//     is a bad link, never followed again; depth is bounded as well, so
//     recursion always ends.
//  3. A free run pushes each block at most once and never a block it could
//     not judge as a node of this tree.
//  4. A repaired node reaches the disk whenever any of its counts changed,
//     and the cache forgets its older copy.
//
// Every routine returns 0, a positive check code or a negative ErrorCode
// as told; the caller holds the engine lock.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_tree.h"

// Check result codes (positive; combined with | when mode 0x400 goes on).
enum : int32_t {
  FI_CHECK_WRONG_TYPE = 1,
  FI_CHECK_BAD_LINK = 2,
  FI_CHECK_BAD_USED = 4,
  FI_CHECK_BAD_ENTRY = 8,
  FI_CHECK_BAD_COUNT = 16,
};

// Check modes.
enum : uint32_t {
  FI_CHECK_REPAIR = 0x100,
  FI_CHECK_GO_ON = 0x400, // go on with a node's other entries after a child's error
};

// The depth limit of a check from its root.
constexpr int32_t FI_CHECK_DEPTH = 5000;

// Eight words, cleared at the start: [3] the node being checked, [5] a
// negative error met, [7] the wrong type found for code 1.
struct FICheckReport {
  uint32_t words[8];
};

// Called once for every node after it was checked: its result (0, a code or
// an error), offset, image (null when none could be read), the depth left.
typedef int32_t (*FICheckProc)(int32_t result, uint32_t offset, const uint8_t *node, int32_t depthLeft, void *data);
// Called for every node a walk reaches, after its children: the node's
// result (0 or an error), offset, image, depth (0 at the root). Nonzero ends
// the walk.
typedef int32_t (*FIWalkProc)(int32_t result, uint32_t offset, const uint8_t *node, int32_t depth, void *data);

// Checks the tree at `offset` for the descriptor (recursively, each node
// read from the file): the first code met, or the codes met combined with
// mode 0x400; a negative error for a read that fails (File Index 6 for an
// offset that is not a block offset, General 6 for repair mode without
// `total`, General 2 without memory). `expected` is the subtree size the
// parent records (-1: not checked). *total receives the entries found; in
// repair mode the counts are rewritten. lastOffset, total, report, callback
// may be null.
ErrorCode FICheckTree(FIEngineVolume *volume, const FIIndexDescriptor *descriptor, uint32_t mode, uint32_t offset,
                      int32_t isRoot, int64_t expected, int32_t depthLeft, uint32_t *lastOffset, uint32_t *total,
                      FICheckReport *report, FICheckProc callback, void *data);
// Checks index n of the index header at `headerOffset` from its root with a
// depth limit of 5000. In repair mode of a counted index the cache is
// flushed first, the counts found rewritten and the total stored as the
// entry count (the header written unless the volume is in safe mode).
// General 3 for n outside 0..23; General 12 when the index is open in a
// context (nothing read); File Index 3 when undefined; else FICheckTree's.
ErrorCode FICheckIndex(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, uint32_t mode, uint32_t *lastOffset,
                       FICheckReport *report, FICheckProc callback, void *data, const FIIndexVolumeSettings *settings);
// FICheckIndex without report and callback.
ErrorCode FICheckIndexes(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, uint32_t mode, uint32_t *lastOffset,
                         const FIIndexVolumeSettings *settings);
// Repairs the counts of a counted index (FICheckIndex in repair mode); 0 for
// an index that is not counted. General 12 when open.
ErrorCode FIRepairIndex(FIEngineVolume *volume, uint32_t headerOffset, int32_t n,
                        const FIIndexVolumeSettings *settings);
// Walks index n read-only, each node read from the file and judged, its
// children before it, the callback told of every node. Without a callback
// the first error ends the walk; with one its nonzero answer does. General
// 12 when open; File Index 6 for a bad node or child offset (also a node
// reached twice), File Index 7 for entries that do not fit their node, File
// Index 8 for a node that is no B-tree node or lies deeper than 32 levels.
ErrorCode FIIndexWalk(FIEngineVolume *volume, uint32_t headerOffset, int32_t n, FIWalkProc callback, void *data);
// Called for every node FIDeleteIndex frees (see FIFreeTree).
typedef int32_t (*FIFreeTreeProc)(FIEngineVolume *volume, int32_t event, int32_t detail, int32_t depth, uint32_t offset,
                                  const uint8_t *node, void *data);

// Frees the tree at `offset` through the cache, children first, each node
// pushed onto the free chain. The callback (may be null) is asked first with
// event 0 for every node (nonzero ends the freeing with that answer); a node
// that fails its checks is reported with event 1 and the error as detail and
// the answer returned (0 keeps the node and its subtree); a child link that
// is not a block offset, leads to a node already reached or lies past 32
// levels is reported with event 2 and the entry's position (-1 for the
// leftmost link), a nonzero answer ends. The first push error otherwise.
ErrorCode FIFreeTree(FIEngineVolume *volume, const FIIndexDescriptor *descriptor, uint32_t offset,
                     FIFreeTreeProc callback, void *data, int32_t depth);
// Flushes the volume's blocks, frees index n's tree (n = -1: every defined
// index in order, stopping at the first error), sets its root to 0 and
// lowers the header's count; the header is written outside safe mode.
// General 12 when the index is open in a context; File Index 3 when undefined.
ErrorCode FIDeleteIndex(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, FIFreeTreeProc callback, void *data,
                        const FIIndexVolumeSettings *settings);
// Judges a block image: a B-tree node type ('*BRO' or '*BTR') or, unless
// btreeOnly, one of the engine's seven types (File Index 8); the self
// offset equal to `expected` unless that is -1 (File Index 9); with a
// volume a used length within the block (General 4); then FICheckOffset
// (file_index_block.h).
ErrorCode FICheckBlock(const FIEngineVolume *volume, const uint8_t *node, uint32_t expected, int32_t btreeOnly);
