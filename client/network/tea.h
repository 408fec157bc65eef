// The packet cipher: TEA (64-bit block, 128-bit key, round constant
// 0x9E3779B9) with a caller-chosen number of cycles, block by block, plus a
// rule of our own for a tail shorter than one block.
//
// Blocks are read and written as two big-endian words, so the bytes that
// leave the process do not depend on the machine's byte order. XNet payloads
// use 16 cycles; the library's buffer routines use 8.
//
// Tail rule (mode without TEA_PAD_TAIL): the t = length mod 8 bytes after the
// last whole block are each XORed with the byte at the same place of the last
// enciphered block (8 zero bytes when there is none) and with 0xAA. The
// length never changes. With TEA_PAD_TAIL the tail is zero-padded to a block
// and enciphered whole, so the output is rounded up to a multiple of 8.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

struct TEAKey {
  uint32_t k[4];
};

enum : uint32_t {
  TEA_CYCLES_MASK = 0xFF, // the cycle count is the mode's low 8 bits
  TEA_PAD_TAIL = 0x100,   // pad a short tail to a whole block instead of XORing it
  TEA_XNET_CYCLES = 16,
  TEA_BUFFER_CYCLES = 8,
};

constexpr int32_t TEA_BLOCK_SIZE = 8;
constexpr int32_t TEA_KEY_SIZE = 16;

// Builds a key from text: 16 zero bytes, then min(length, 16) bytes of the
// text over them, read as four big-endian words (text byte 0 is the highest
// byte of k[0]). A shorter text is padded with zeros, a longer one cut. 0;
// General 4 for a null key, a negative length, or a null text with a
// positive length.
ErrorCode TEASetKey(TEAKey *key, const void *text, int32_t length);

// Enciphers or deciphers one 8-byte block in place with `cycles` rounds of
// the pair (0 or fewer: the block is left as it is). 0; General 4 for a null
// block or key.
ErrorCode TEAEncipherBlock(uint8_t *block, const TEAKey *key, int32_t cycles);
ErrorCode TEADecipherBlock(uint8_t *block, const TEAKey *key, int32_t cycles);

// Enciphers `length` bytes of `source` into `destination` (null: in place;
// the two may also be the same buffer, but must not otherwise overlap).
// Returns the output length: `length`, or with TEA_PAD_TAIL and a short tail
// the length rounded up to a multiple of 8, and then the destination must
// hold that many bytes. A null source only reports that length and touches
// nothing. General 4 for a negative length or a null key with work to do.
ErrorCode TEAEncrypt(void *destination, const void *source, int32_t length, const TEAKey *key, uint32_t mode);

// The inverse of TEAEncrypt with the same key, mode and plain `length`. With
// TEA_PAD_TAIL and a short tail the source holds the rounded length, the
// destination receives `length` bytes, and the rounded length is returned.
// Results and errors as TEAEncrypt.
ErrorCode TEADecrypt(void *destination, const void *source, int32_t length, const TEAKey *key, uint32_t mode);
