// Fixed-order loads and stores of 16-, 32- and 64-bit numbers.
//
// Every layout that leaves the process (wire packets, datagrams, request
// headers, host variables, record images, file blocks) is read and written
// through these, whatever the machine's own byte order and whatever the
// alignment of the address: LE for little-endian fields, BE for big-endian.
// They read or write exactly the bytes their width names and nothing else;
// the caller has checked that those bytes lie inside its buffer.
#pragma once

#include <cstdint>

inline uint16_t BIOGetLE16(const void *at) {
  const auto *p = static_cast<const uint8_t *>(at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t BIOGetLE32(const void *at) {
  const auto *p = static_cast<const uint8_t *>(at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t BIOGetLE64(const void *at) {
  const auto *p = static_cast<const uint8_t *>(at);
  return uint64_t(BIOGetLE32(p)) | uint64_t(BIOGetLE32(p + 4)) << 32;
}

inline uint16_t BIOGetBE16(const void *at) {
  const auto *p = static_cast<const uint8_t *>(at);
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t BIOGetBE32(const void *at) {
  const auto *p = static_cast<const uint8_t *>(at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t BIOGetBE64(const void *at) {
  const auto *p = static_cast<const uint8_t *>(at);
  return uint64_t(BIOGetBE32(p)) << 32 | uint64_t(BIOGetBE32(p + 4));
}

inline void BIOPutLE16(void *at, uint16_t v) {
  auto *p = static_cast<uint8_t *>(at);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void BIOPutLE32(void *at, uint32_t v) {
  auto *p = static_cast<uint8_t *>(at);
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

inline void BIOPutLE64(void *at, uint64_t v) {
  auto *p = static_cast<uint8_t *>(at);
  BIOPutLE32(p, uint32_t(v));
  BIOPutLE32(p + 4, uint32_t(v >> 32));
}

inline void BIOPutBE16(void *at, uint16_t v) {
  auto *p = static_cast<uint8_t *>(at);
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

inline void BIOPutBE32(void *at, uint32_t v) {
  auto *p = static_cast<uint8_t *>(at);
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (24 - 8 * i));
}

inline void BIOPutBE64(void *at, uint64_t v) {
  auto *p = static_cast<uint8_t *>(at);
  BIOPutBE32(p, uint32_t(v >> 32));
  BIOPutBE32(p + 4, uint32_t(v));
}

// The FourCC of a four-character tag written in the code ("DBMG" gives
// 0x44424D47): the first character in the highest byte.
constexpr uint32_t BIOFourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
         uint32_t(uint8_t(text[3]));
}
