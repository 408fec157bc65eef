// Interface entries for the socket layer's test interface list, so that
// discovery broadcasts stay on loopback (127.0.0.1, broadcast
// 127.255.255.255 or whatever a test gives).
#pragma once

#include <cstdint>

#include "platform/sockets.h"

constexpr uint32_t kLoopbackAddress = 0x7F000001;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;

// One IPv4 interface with `flags`, its address and broadcast address (first
// dotted number high) and the mask 255.0.0.0.
inline PLInterface LoopbackInterface(uint32_t flags, uint32_t address, uint32_t broadcast) {
  PLInterface entry = {};
  entry.flags = flags;
  auto put = [](uint8_t *at, uint32_t ip) {
    at[0] = PL_AF_INET;
    at[4] = uint8_t(ip >> 24), at[5] = uint8_t(ip >> 16), at[6] = uint8_t(ip >> 8), at[7] = uint8_t(ip);
  };
  put(entry.address, address);
  put(entry.broadcast, broadcast);
  put(entry.netmask, 0xFF000000);
  return entry;
}

// Makes the test interface list two broadcast-capable loopback interfaces,
// so that every probe reaches a loopback server twice, and one that is not
// broadcast capable and is never probed, although its address would reach
// the servers. UseRealInterfaces goes back to the platform's list.
inline void UseLoopbackInterfaces() {
  const PLInterface list[] = {
      LoopbackInterface(PL_IFF_UP | PL_IFF_BROADCAST | PL_IFF_LOOPBACK, kLoopbackAddress, kLoopbackBroadcast),
      LoopbackInterface(PL_IFF_UP | PL_IFF_LOOPBACK, kLoopbackAddress, kLoopbackAddress),
      LoopbackInterface(PL_IFF_UP | PL_IFF_BROADCAST, kLoopbackAddress, kLoopbackBroadcast),
  };
  PLSocketSetInterfaces(list, 3);
}
inline void UseRealInterfaces() { PLSocketSetInterfaces(nullptr, -1); }
