// The File Index free-block chain and block allocation.
//
// Design note
//
// A container never shrinks and keeps no bitmap. Its free space is a stack
// of '*FRE' blocks linked through their link words, the head kept in the
// volume header (-1 when empty), plus the never-used blocks between the end
// of data and the allocated end. Taking prefers the chain (last freed,
// first reused); only an empty chain takes from the never-used space, and
// only when that is used up does the file grow, by 32 blocks measured from
// its actual length (blocks between an older end of data and that length
// are skipped, never reused).
//
// Invariants:
//  1. Only a block that proves to be free is handed out: the head must be a
//     block offset in 2048 .. end of data - 1024, and the 20 bytes read there
//     must say '*FRE', carry the head as their self offset and link to -1 or
//     to such a block offset. Anything else (a link into live data, into the
//     headers, past the end, a cycle back to a live block) is refused with
//     no block, the head untouched, never followed.
//  2. No block at or past 0xFFFFFC00 is ever handed out: growth that would
//     pass the last addressable block (0xFFFFF800) is refused.
//  3. Offsets 0 and 1024 (the headers) are never handed out nor pushed.
//  4. A push writes the freed block through the journaled write path
//     before the head moves to it; the volume header follows the head only
//     when the write worked.
//
// The asserts of the test build check 1 to 3 on every block handed out and
// on the head a take leaves.
//
// The block cache stands above the chain: it takes its new blocks here. What
// the chain asks of the cache (whether it holds a block, and to forget one
// that is freed) goes through FIFreeCacheHooks, which the cache installs
// when it opens; with the cache closed no block is cached, and the chain
// asks nothing.
//
// States of a volume's free space: chain non-empty --FITakeBlock--> head
// moves to the link; chain empty, end of data below allocated end
// --FITakeBlock--> end of data moves one block; chain empty, end reached
// --FITakeBlock--> file grows 32 blocks; any --FIPushFreeBlock--> the block
// is the new head.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/storage/file_index_block.h"

// What the free chain asks of the block cache; any entry may be null.
struct FIFreeCacheHooks {
  // 1 when the cache holds the volume's block at `offset`, else 0: a block
  // the cache holds is in use, whatever its bytes on disk still say.
  int32_t (*holds)(FIEngineVolume *volume, uint32_t offset);
  // Forgets the volume's block at `offset` without writing it (a block just
  // freed). 0.
  ErrorCode (*drop)(FIEngineVolume *volume, uint32_t offset);
};

// Installs the cache's hooks (copied); null removes them. 0.
ErrorCode FISetFreeCacheHooks(const FIFreeCacheHooks *hooks);

// Gives the offset of a block the caller may use, or 0 when none can be had
// (a failed read, a damaged chain, a failed growth or header write, the
// address space used up). From the chain: the head moves to the taken
// block's link, the header-changed byte is set, the volume header is not
// written. From never-used space: the end of data moves one block and the
// volume header is written.
uint32_t FITakeBlock(FIEngineVolume *volume);
// Returns the block at `offset` to the chain through the caller's 1024-byte
// image: sets its type '*FRE', self offset `offset` and link the current
// head; saves its before-image (journal seam), writes it, makes it the
// head, has the cache drop it (its hook) and, when the write worked, writes the
// volume header. General 6 for a head of 0; File Index 6 for an offset that
// is not a block offset at or after 2048 and below the end of data, or that
// is the head already (a block freed twice); General
// 4 for null; else the write's or the header write's result.
ErrorCode FIPushFreeBlock(FIEngineVolume *volume, uint32_t offset, uint8_t *image);
// Takes a block; with writeEmpty writes it as an empty '*NUL' block
// (journaled), with writeHeader writes the volume header. The offset, or 0
// when taking or a write failed. A block taken and then not handed out goes
// back where it came from: the never-used space, or the chain (as it was
// when nothing reached the block, pushed again when something may have), so
// an I/O error loses no block.
uint32_t FIAllocBlock(FIEngineVolume *volume, int32_t writeEmpty, int32_t writeHeader);
// Pushes the block at `offset` through a scratch image; on success and with
// writeHeader writes the volume header. 0 or the error.
ErrorCode FIFreeBlock(FIEngineVolume *volume, uint32_t offset, int32_t writeHeader);
