// The CRC-32 of request packets: the very function of zlib's crc32 (the
// reflected polynomial 0xEDB88320, the register inverted before and after),
// computed by carry-less multiplication where the processor has it, sixteen
// bytes at a step, and otherwise by zlib itself.
#pragma once

#include <cstdint>

// Continues `crc` (0 to begin) over `length` bytes, as zlib's
// crc32(crc, bytes, length) does: the CRC so far. A null or empty run
// leaves `crc` as it is.
uint32_t CRC32Update(uint32_t crc, const void *bytes, int32_t length);
