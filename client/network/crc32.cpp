#include "client/network/crc32.h"

#include <zlib.h>

#include <array>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CRC32_FOLDING 1
#endif

// Tables of the reflected polynomial for the bytes after the last whole
// sixteen: row 0 takes one byte; row k gives the effect of a byte followed
// by k zero bytes, so that eight bytes go in one step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
static constexpr CrcTables MakeTables() {
  CrcTables tables = {};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (size_t row = 1; row < 8; ++row)
    for (uint32_t n = 0; n < 256; ++n)
      tables[row][n] = (tables[row - 1][n] >> 8) ^ tables[0][tables[row - 1][n] & 0xFF];
  return tables;
}
static constexpr CrcTables kTables = MakeTables();

// Runs the register (already inverted) over the bytes: eight at a step, then
// one at a time.
static uint32_t ByBytes(uint32_t reg, const uint8_t *at, size_t length) {
  for (; length >= 8; at += 8, length -= 8) {
    const uint32_t low = reg ^ (uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
    const uint32_t high = uint32_t(at[4]) | uint32_t(at[5]) << 8 | uint32_t(at[6]) << 16 | uint32_t(at[7]) << 24;
    reg = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (size_t i = 0; i < length; ++i)
    reg = kTables[0][(reg ^ at[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

#ifdef CRC32_FOLDING

// Folds the register (already inverted) over `length` bytes, a multiple of
// 16 and at least 64: four lanes of 128 bits folded 512 bits at a step, then
// into one, then 128 bits at a step, then reduced to 32 bits (Barrett). The
// constants are x^(k) mod P for the fold distances, and P and its quotient
// for the reduction, in the reflected domain.
__attribute__((target("pclmul,sse2"))) static uint32_t Fold(uint32_t reg, const uint8_t *at, size_t length) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(reg)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
  at += 64;
  length -= 64;
  while (length >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 48)));
    at += 64;
    length -= 64;
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
  const __m128i lanes[] = {x2, x3, x4};
  for (const __m128i &next : lanes) {
    const __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, next), low);
  }
  while (length >= 16) {
    const __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(at))), low);
    at += 16;
    length -= 16;
  }

  // 128 bits to 64, then Barrett's reduction to 32.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask);
  x1 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
  x2 = _mm_and_si128(x1, mask);
  x2 = _mm_clmulepi64_si128(x2, k, 0x10);
  x2 = _mm_and_si128(x2, mask);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

static bool HasFolding() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

#endif

uint32_t CRC32Update(uint32_t crc, const void *bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return crc;
  const auto *at = static_cast<const uint8_t *>(bytes);
  size_t left = size_t(length);
#ifdef CRC32_FOLDING
  if (left >= 64 && HasFolding()) {
    const size_t whole = left & ~size_t(15);
    const uint32_t reg = Fold(~crc, at, whole);
    return ~ByBytes(reg, at + whole, left - whole);
  }
  if (left < 64) return ~ByBytes(~crc, at, left);
#endif
  return uint32_t(crc32(uLong(crc), at, uInt(left)));
}
