// The packet cipher: TEA block by block on big-endian words, with the XOR or padding rule for a short tail.

#include "client/network/tea.h"

#include <bit>
#include <cstring>

#include "platform/byte_io.h"

static constexpr uint32_t kDelta = 0x9E3779B9;
static constexpr uint8_t kTailMask = 0xAA;

static void EncipherWords(uint32_t *v0, uint32_t *v1, const uint32_t *k, int32_t cycles) {
  uint32_t a = *v0, b = *v1, sum = 0;
  for (int32_t i = 0; i < cycles; ++i) {
    sum += kDelta;
    a += ((b << 4) + k[0]) ^ (b + sum) ^ ((b >> 5) + k[1]);
    b += ((a << 4) + k[2]) ^ (a + sum) ^ ((a >> 5) + k[3]);
  }
  *v0 = a;
  *v1 = b;
}

static void DecipherWords(uint32_t *v0, uint32_t *v1, const uint32_t *k, int32_t cycles) {
  if (cycles <= 0) return;
  uint32_t a = *v0, b = *v1, sum = uint32_t(cycles) * kDelta;
  for (int32_t i = 0; i < cycles; ++i) {
    b -= ((a << 4) + k[2]) ^ (a + sum) ^ ((a >> 5) + k[3]);
    a -= ((b << 4) + k[0]) ^ (b + sum) ^ ((b >> 5) + k[1]);
    sum -= kDelta;
  }
  *v0 = a;
  *v1 = b;
}

// One block from `from` to `to` (the same address or apart), forwards or back.
static void CipherBlock(uint8_t *to, const uint8_t *from, const TEAKey *key, int32_t cycles, bool encipher) {
  uint32_t v0 = BIOGetBE32(from), v1 = BIOGetBE32(from + 4);
  if (encipher)
    EncipherWords(&v0, &v1, key->k, cycles);
  else
    DecipherWords(&v0, &v1, key->k, cycles);
  BIOPutBE32(to, v0);
  BIOPutBE32(to + 4, v1);
}

// Whole blocks are independent (ECB), so they go through the rounds sixteen
// abreast: the round chain of one block is serial, and the machine's vector
// units carry the others side by side, in two chains of eight lanes that
// keep each other's latency busy. The words of the blocks are gathered into
// lanes (v0 of each in one vector, v1 in the other), run through the
// rounds, and scattered back; a last group of fewer blocks fills the rest of
// its lanes with zeros and writes back only its own.
typedef uint32_t Lanes __attribute__((vector_size(32)));
constexpr int32_t kLanes = 8;
constexpr int32_t kGroup = 2 * kLanes;

// Lanes from eight words and back, without the vector's address being taken
// (which would keep it in memory through the rounds).
__attribute__((always_inline)) static inline void LanesOf(Lanes &v, const uint32_t *w) {
  v = Lanes{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}
__attribute__((always_inline)) static inline void WordsOf(const Lanes &v, uint32_t *w) {
  for (int i = 0; i < kLanes; ++i)
    w[i] = v[i];
}

// A big-endian word in one load and one byte swap.
__attribute__((always_inline)) static inline uint32_t LoadBE(const uint8_t *at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  return word;
}
__attribute__((always_inline)) static inline void StoreBE(uint8_t *at, uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(at, &word, 4);
}

template <bool Encipher>
__attribute__((always_inline)) static inline void Group(uint8_t *to, const uint8_t *from, int32_t count,
                                                        const TEAKey *key, int32_t cycles) {
  uint32_t v0[kGroup] = {}, v1[kGroup] = {};
  for (int32_t i = 0; i < count; ++i) {
    v0[i] = LoadBE(from + 8 * i);
    v1[i] = LoadBE(from + 8 * i + 4);
  }
  Lanes a, b, c, d;
  LanesOf(a, v0);
  LanesOf(b, v1);
  LanesOf(c, v0 + kLanes);
  LanesOf(d, v1 + kLanes);
  const uint32_t k0 = key->k[0], k1 = key->k[1], k2 = key->k[2], k3 = key->k[3];
  if (Encipher) {
    uint32_t sum = 0;
    for (int32_t n = 0; n < cycles; ++n) {
      sum += kDelta;
      a += ((b << 4) + k0) ^ (b + sum) ^ ((b >> 5) + k1);
      c += ((d << 4) + k0) ^ (d + sum) ^ ((d >> 5) + k1);
      b += ((a << 4) + k2) ^ (a + sum) ^ ((a >> 5) + k3);
      d += ((c << 4) + k2) ^ (c + sum) ^ ((c >> 5) + k3);
    }
  } else if (cycles > 0) {
    uint32_t sum = uint32_t(cycles) * kDelta;
    for (int32_t n = 0; n < cycles; ++n) {
      b -= ((a << 4) + k2) ^ (a + sum) ^ ((a >> 5) + k3);
      d -= ((c << 4) + k2) ^ (c + sum) ^ ((c >> 5) + k3);
      a -= ((b << 4) + k0) ^ (b + sum) ^ ((b >> 5) + k1);
      c -= ((d << 4) + k0) ^ (d + sum) ^ ((d >> 5) + k1);
      sum -= kDelta;
    }
  }
  WordsOf(a, v0);
  WordsOf(b, v1);
  WordsOf(c, v0 + kLanes);
  WordsOf(d, v1 + kLanes);
  for (int32_t i = 0; i < count; ++i) {
    StoreBE(to + 8 * i, v0[i]);
    StoreBE(to + 8 * i + 4, v1[i]);
  }
}

template <bool Encipher>
__attribute__((always_inline)) static inline void AllGroups(uint8_t *to, const uint8_t *from, int32_t count,
                                                            const TEAKey *key, int32_t cycles) {
  for (int32_t done = 0; done < count; done += kGroup) {
    const int32_t n = count - done < kGroup ? count - done : kGroup;
    Group<Encipher>(to + 8 * done, from + 8 * done, n, key, cycles);
  }
}

static void BlocksPlain(uint8_t *to, const uint8_t *from, int32_t count, const TEAKey *key, int32_t cycles,
                        bool encipher) {
  if (encipher)
    AllGroups<true>(to, from, count, key, cycles);
  else
    AllGroups<false>(to, from, count, key, cycles);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with the eight lanes in one 256-bit register, where the processor
// has them.
__attribute__((target("avx2"))) static void BlocksWide(uint8_t *to, const uint8_t *from, int32_t count,
                                                       const TEAKey *key, int32_t cycles, bool encipher) {
  if (encipher)
    AllGroups<true>(to, from, count, key, cycles);
  else
    AllGroups<false>(to, from, count, key, cycles);
}

static bool HasWide() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Whole blocks from `from` to `to`, `count` of them.
static void CipherBlocks(uint8_t *to, const uint8_t *from, int32_t count, const TEAKey *key, int32_t cycles,
                         bool encipher) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HasWide()) return BlocksWide(to, from, count, key, cycles, encipher);
#endif
  BlocksPlain(to, from, count, key, cycles, encipher);
}

ErrorCode TEASetKey(TEAKey *key, const void *text, int32_t length) {
  if (key == nullptr || length < 0 || (text == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t bytes[TEA_KEY_SIZE] = {};
  if (length > 0) std::memcpy(bytes, text, size_t(length < TEA_KEY_SIZE ? length : TEA_KEY_SIZE));
  for (int i = 0; i < 4; ++i)
    key->k[i] = BIOGetBE32(bytes + 4 * i);
  return NV3_OK;
}

ErrorCode TEAEncipherBlock(uint8_t *block, const TEAKey *key, int32_t cycles) {
  if (block == nullptr || key == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  CipherBlock(block, block, key, cycles, true);
  return NV3_OK;
}

ErrorCode TEADecipherBlock(uint8_t *block, const TEAKey *key, int32_t cycles) {
  if (block == nullptr || key == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  CipherBlock(block, block, key, cycles, false);
  return NV3_OK;
}

// The length the output takes: rounded up to whole blocks only when the
// padded tail was asked for and there is a tail.
static int32_t OutputLength(int32_t length, uint32_t mode) {
  int32_t tail = length % TEA_BLOCK_SIZE;
  return (tail != 0 && (mode & TEA_PAD_TAIL) != 0) ? length - tail + TEA_BLOCK_SIZE : length;
}

// What one call works on, once its arguments have been checked.
struct CipherJob {
  const uint8_t *from;
  uint8_t *to;
  int32_t cycles, whole, tail;
};

// Checks a call's arguments and lays out its work. Returns the output
// length, or the bad-argument code; `job->from` stays null when there is
// nothing to do.
static int32_t BeginJob(CipherJob *job, void *destination, const void *source, int32_t length, const TEAKey *key,
                        uint32_t mode) {
  *job = CipherJob{};
  if (length < 0 || (length > INT32_MAX - TEA_BLOCK_SIZE && (mode & TEA_PAD_TAIL) != 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t result = OutputLength(length, mode);
  if (source == nullptr || length == 0) return result;
  if (key == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  job->from = static_cast<const uint8_t *>(source);
  job->to = destination != nullptr ? static_cast<uint8_t *>(destination) : const_cast<uint8_t *>(job->from);
  job->cycles = int32_t(mode & TEA_CYCLES_MASK);
  job->whole = length / TEA_BLOCK_SIZE * TEA_BLOCK_SIZE;
  job->tail = length - job->whole;
  return result;
}

ErrorCode TEAEncrypt(void *destination, const void *source, int32_t length, const TEAKey *key, uint32_t mode) {
  CipherJob job;
  const int32_t result = BeginJob(&job, destination, source, length, key, mode);
  if (result < 0 || job.from == nullptr) return result;
  const uint8_t *from = job.from;
  uint8_t *to = job.to;
  const int32_t cycles = job.cycles, whole = job.whole, tail = job.tail;

  CipherBlocks(to, from, whole / TEA_BLOCK_SIZE, key, cycles, true);
  if (tail == 0) return result;

  if ((mode & TEA_PAD_TAIL) != 0) {
    uint8_t padded[TEA_BLOCK_SIZE] = {};
    std::memcpy(padded, from + whole, size_t(tail));
    CipherBlock(to + whole, padded, key, cycles, true);
    return result;
  }
  const uint8_t zero[TEA_BLOCK_SIZE] = {};
  const uint8_t *last = whole > 0 ? to + whole - TEA_BLOCK_SIZE : zero;
  for (int32_t i = 0; i < tail; ++i)
    to[whole + i] = uint8_t(from[whole + i] ^ last[i] ^ kTailMask);
  return result;
}

ErrorCode TEADecrypt(void *destination, const void *source, int32_t length, const TEAKey *key, uint32_t mode) {
  CipherJob job;
  const int32_t result = BeginJob(&job, destination, source, length, key, mode);
  if (result < 0 || job.from == nullptr) return result;
  const uint8_t *from = job.from;
  uint8_t *to = job.to;
  const int32_t cycles = job.cycles, whole = job.whole, tail = job.tail;

  // The tail first: its XOR needs the last block as it was received, which
  // deciphering in place would overwrite.
  if (tail != 0) {
    if ((mode & TEA_PAD_TAIL) != 0) {
      uint8_t padded[TEA_BLOCK_SIZE];
      CipherBlock(padded, from + whole, key, cycles, false);
      std::memcpy(to + whole, padded, size_t(tail));
    } else {
      const uint8_t zero[TEA_BLOCK_SIZE] = {};
      const uint8_t *last = whole > 0 ? from + whole - TEA_BLOCK_SIZE : zero;
      for (int32_t i = 0; i < tail; ++i)
        to[whole + i] = uint8_t(from[whole + i] ^ last[i] ^ kTailMask);
    }
  }
  CipherBlocks(to, from, whole / TEA_BLOCK_SIZE, key, cycles, false);
  return result;
}
