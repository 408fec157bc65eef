// Two packed answers as a server sends them, byte for byte, for the tests of
// the transport and the pump: each answers a read with a record of 3,000
// bytes, code 0 and value 4242.
//
// Their layout: the transport words big-endian (answer length unpacked at
// 18: 3,226; answer length sent at 22: the packet's length; the CRC-32 at
// 30 over the packet with that word 0), then from byte 38 the packed block
// of bytes 38 to 3,225 (its 4-byte length, 3,188, then the zlib stream),
// laid where the header would lie and turned as a header is, field by
// field, as if the packet went on with zeros up to byte 226. The unpacked
// header names 'CMMN', one entry of 3,000 bytes and a used length of 3,226.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace packed_answers {

// 3,000 blank-padded bytes pack into a packet of 109 bytes, shorter than a
// header; its last byte lies inside the reserved bytes 98 to 109, which no
// turn touches.
inline constexpr const char *kSmallHex =
    "00000000000000000000000000000000109200000c9a0000006d00000000733f802a00000000740c00006063da785f3f0040"
    "1c06675f1180c6e0ef4a82a54c03e2ce5013a0610ff20860f054f60e0c75f4f2a3051857828c1460460a3051051828c1a360"
    "140c4e0000febb7b95";

// A record that packs into a packet of exactly 226 bytes.
inline constexpr const char *kWholeHex =
    "00000000000000000000000000000000109200000c9a000000e2000000009cffdde500000000740c0000ceedda7820c46e31"
    "d25005104a45ccabe10ed80c8180b031f6d1f060a25e3924b6ada568934dc579be2fcdff46294f523dbc2f52d5e3ebfae2fd"
    "37ef9fea8f2caa70ad6e50892f1c680db5dd0a815b5555eb6cb71a076ce62c8c78ad7ccb2651b3218f46d30cde86f7ab717c"
    "cc061cc69590f5d9fc8991674dc66d5ee7755ebaedf61ac80e0a1d31e8ee5ab16666869ee808da6f7b5d7f7e9863ec387a4c"
    "70c22d68440ddd539cc3435e841042082184f8bfbe019ec9d196";

inline std::vector<uint8_t> FromHex(const char *hex) {
  std::vector<uint8_t> bytes;
  for (const char *at = hex; at[0] != '\0' && at[1] != '\0'; at += 2)
    bytes.push_back(uint8_t(std::stoi(std::string(at, 2), nullptr, 16)));
  return bytes;
}

inline std::vector<uint8_t> Record(const std::string &text) {
  std::vector<uint8_t> record(3000, ' ');
  std::copy(text.begin(), text.end(), record.begin());
  return record;
}

// The answers and the records they carry.
inline std::vector<uint8_t> SmallAnswer() { return FromHex(kSmallHex); }
inline std::vector<uint8_t> SmallRecord() { return Record("ROSSI MARIO"); }
inline std::vector<uint8_t> WholeAnswer() { return FromHex(kWholeHex); }
inline std::vector<uint8_t> WholeRecord() {
  return Record("ROSSI MARIO BHECUKISHSACRCSHIHVHDBXAGEWROBBZFOTQENCUHLQXUCYEXOGXJJFEIOPYUAOLXZNBODWUJWBMOYSNEIGJDQF"
                "YZDUKHZXBOIARCPMLDVIURHEYQOAVNCPLDJGKSFSSIEPXKBXVMNAWATLDBBDAVJCMYXJAQ");
}

} // namespace packed_answers
