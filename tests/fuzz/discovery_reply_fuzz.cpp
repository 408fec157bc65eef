// Discovery datagrams from anyone on the network: a reply is read (a short
// one as if padded with zeros), its texts are checked to stay terminated
// inside their fields, and what was read is written and read again to the
// same record. The same bytes are offered as a probe to a server.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/network/xnet_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const auto length = int32_t(size);

  XNetDiscoveryReply reply;
  const ErrorCode r = XNETGetDiscoveryReply(data, length, &reply);
  if (r >= 0) {
    if (r != length || length > XNET_REPLY_SIZE) std::abort();
    if (std::strlen(reply.signature) > 32 || std::strlen(reply.hostName) > 32 || std::strlen(reply.description) > 32)
      std::abort();
    // A short reply reads as the same bytes padded with zeros to 130.
    uint8_t padded[XNET_REPLY_SIZE] = {};
    std::memcpy(padded, data, size);
    XNetDiscoveryReply whole;
    if (XNETGetDiscoveryReply(padded, sizeof padded, &whole) != XNET_REPLY_SIZE) std::abort();
    if (whole.serverAddress != reply.serverAddress || whole.sessionPort != reply.sessionPort ||
        whole.value != reply.value || std::strcmp(whole.signature, reply.signature) != 0 ||
        std::strcmp(whole.hostName, reply.hostName) != 0 || std::strcmp(whole.description, reply.description) != 0 ||
        std::memcmp(whole.reserved32, reply.reserved32, sizeof whole.reserved32) != 0 ||
        std::memcmp(whole.reserved48, reply.reserved48, sizeof whole.reserved48) != 0)
      std::abort();
    XNETReplyHasSignature(&reply, "ZELKO-SERVER");
    uint8_t again[XNET_REPLY_SIZE];
    if (XNETPutDiscoveryReply(again, sizeof again, &reply) != XNET_REPLY_SIZE) std::abort();
    XNetDiscoveryReply back;
    if (XNETGetDiscoveryReply(again, sizeof again, &back) != XNET_REPLY_SIZE) std::abort();
    if (back.serverAddress != reply.serverAddress || back.sessionPort != reply.sessionPort ||
        back.value != reply.value || std::strncmp(back.hostName, reply.hostName, 31) != 0 ||
        std::strncmp(back.signature, reply.signature, 31) != 0)
      std::abort();
  } else if (r != NV3_ERR_XNT_WRONG_LENGTH || length <= XNET_REPLY_SIZE) {
    std::abort();
  }

  XNetDiscoveryProbe probe;
  XNETPutDiscoveryProbe(&probe, sizeof probe, "ZELKO-PROBE");
  const int32_t accepted = XNETIsDiscoveryProbe(data, length, &probe);
  if (accepted != (length == XNET_PROBE_SIZE && std::memcmp(data, probe.text, XNET_PROBE_SIZE) == 0 ? 1 : 0))
    std::abort();
  return 0;
}
