// The request transport: one packet stamped, sent in wire order with its CRC-32, and its answer checked.

#include "client/api/transport.h"

#include <zlib.h>

#include <cstring>

#include "client/api/busy_cursors.h"
#include "client/api/client_state.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/file_tools.h"
#include "toolkit/foundation/printf.h"

namespace {

constexpr int32_t kKindRequest = 1;

// The ring of recent requests: 32 entries and the index of the next entry
// to write, which is the oldest.
struct KSVRequestRing {
  KSVRingEntry entries[KSV_RING_SIZE];
  int32_t index;
};

KSVRequestRing gRing = {};
int32_t gInFlight = 0;
uint32_t gSequence = 0;
int32_t gBroken = 0;

} // namespace

static uint32_t Crc32(const uint8_t *bytes, int32_t length) { return uint32_t(crc32(0L, bytes, uInt(length))); }

// Failures after which the session's stream can no longer be trusted to be
// in step: anything but a refusal before sending and an answer that was
// read whole but did not fit; and any failure after which the network
// layer closed the session connection itself (a frame too long to read).
static bool AbandonsSession(ErrorCode code) {
  if (!XNETIsConnected(nullptr)) return true;
  return code != NV3_ERR_GEN_NO_MEMORY && code != NV3_ERR_GEN_BAD_ARGUMENT && code != NV3_ERR_XNT_WRONG_LENGTH;
}

static ErrorCode Fail(KSVRequest *packet, ErrorCode code) {
  KSVReqPut32(packet, KSV_HDR_ANSWER_CODE, uint32_t(code));
  return code;
}

// Writes the ring dump "log555_<time><date>.txt" into the host's dump
// folder (the current folder when the host names none) for the developer to
// see which requests led to a refused one. Failures to write are ignored:
// the refusal itself is reported to the host in any case.
static void KSVDumpRecentRequests() {
  char text[KSV_RING_SIZE * 16 + 1];
  const int32_t length = KSVFormatRecentRequests(text, int32_t(sizeof text));
  char name[65];
  DTGetNow(nullptr);
  if (STRFormat(name, 64, "log555_%#+T%#D.txt", uint32_t(DTTimeOfDay()), uint32_t(DTToday())) <= 0) return;
  KSVHostConfig config;
  std::memset(&config, 0, sizeof config);
  const bool hostFolder = KSVCallHost(KSV_HOST_CONFIG, 0, intptr_t(&config), 0, 0) >= 0;
  config.folder[KSV_HOST_FOLDER_SIZE - 1] = '\0';
  char path[KSV_HOST_FOLDER_SIZE + 64];
  if (STRFormat(path, int32_t(sizeof path) - 1, "%s%s", hostFolder ? config.folder : "", name) <= 0) return;
  FAFileSpec spec;
  if (FAMakeSpec(&spec, path, 1) < 0) return;
  FAFile *file = FACreateFileEx(&spec, KSVFourCC('Z', 'E', 'L', 'K'), KSVFourCC('T', 'E', 'X', 'T'),
                                FA_CREATE_REPLACE | FA_CREATE_OPEN | FA_MODE_WRITE);
  if (file == nullptr || file == FA_CREATED) return;
  if (length > 0) FAWriteAll(file, text, length, FA_FROM_CURRENT, 0);
  FACloseFile(file);
}

// Checks the answer's claimed lengths against what came and against the
// area, then turns its header into memory order. The received length, or
// XNet 6.
//
// A sent length (22) that is not 0 lies within what came. A plain answer
// (sent length equal to the unpacked one at 18) holds at least its header;
// a packed one holds the transport words, then its stream where the header
// would lie, and is shorter than a header whenever it packs well, so its
// only bounds are the packet and, where it is unpacked, the unpacked
// length's. Either way bytes 38 to 225 turn as a header, the server having
// turned them alike; of a packed answer shorter than 226 bytes the bytes
// that did not come turn as zeros, never as what an earlier answer left in
// the area.
static ErrorCode TakeAnswer(uint8_t *answer, int32_t received, int32_t capacity, int32_t inProcess) {
  if (!inProcess && received < KSV_TRANSPORT_WORDS) return NV3_ERR_XNT_WRONG_LENGTH;
  // The transport words are read in wire order where they lie; the area
  // holds at least 38 bytes (the caller's capacity).
  const uint32_t crc = BIOGetBE32(answer + KSV_HDR_CRC);
  const uint32_t unpacked = BIOGetBE32(answer + KSV_HDR_ANSWER_UNPACKED);
  const uint32_t sent = BIOGetBE32(answer + KSV_HDR_ANSWER_SENT);
  BIOPutLE32(answer + KSV_HDR_CRC, 0);
  if (inProcess) {
    if (sent > uint32_t(capacity)) return NV3_ERR_XNT_WRONG_LENGTH;
    received = sent != 0 ? int32_t(sent) : KSV_TRANSPORT_WORDS;
  }
  if (received > capacity) return NV3_ERR_XNT_WRONG_LENGTH;
  if (sent != 0) {
    const uint32_t least = sent == unpacked ? KSV_HEADER_SIZE : uint32_t(KSV_TRANSPORT_WORDS);
    if (sent < least || sent > uint32_t(received) || capacity < int32_t(KSV_HEADER_SIZE))
      return NV3_ERR_XNT_WRONG_LENGTH;
  }

  if (Crc32(answer, received) != crc) KSVReport(KSV_ERR_ANSWER_CRC, KSVFourCC('C', 'R', 'C', '1'), 1);
  // The transport words turn in place (the CRC word stays 0, as it was
  // checked); the rest of the header only when the answer carries one.
  KSVReqFlipTransportWords(reinterpret_cast<KSVReqHeader *>(answer));
  BIOPutLE32(answer + KSV_HDR_CRC, 0);
  if (sent != 0) {
    if (received < int32_t(KSV_HEADER_SIZE)) std::memset(answer + received, 0, KSV_HEADER_SIZE - size_t(received));
    KSVReqFlipBody(reinterpret_cast<KSVReqHeader *>(answer));
  }
  return received;
}

ErrorCode KSVSendPacket(KSVRequest *packet, int32_t length, void *answer, int32_t capacity) {
  if (packet == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (answer == nullptr || length < int32_t(KSV_HEADER_SIZE) || length > KSV_PACKET_MAX ||
      capacity < KSV_TRANSPORT_WORDS) {
    return Fail(packet, NV3_ERR_GEN_BAD_ARGUMENT);
  }
  gRing.entries[gRing.index].action = KSVReqGet16(packet, KSV_HDR_ACTION);
  gRing.entries[gRing.index].target = KSVReqGet32(packet, KSV_HDR_TARGET);
  gRing.index = (gRing.index + 1) % KSV_RING_SIZE;
  if (gInFlight) {
    KSVDumpRecentRequests();
    KSVReport(KSV_ERR_IN_FLIGHT, KSVFourCC('R', 'E', 'Q', 'P'), 0);
    return Fail(packet, KSV_ERR_IN_FLIGHT);
  }
  const KSVSession *session = KSVGetSession();
  const int32_t inProcess = session != nullptr && session->protocolMode == 1;
  if (inProcess && session->requestHandler == nullptr) return Fail(packet, NV3_ERR_GEN_NOT_SET_UP);
  if (!inProcess && gBroken) return Fail(packet, NV3_ERR_NL_RESET);

  // The packet goes out in wire order from a frame of its own, built in one
  // pass: its bytes, the header turned, the CRC over the result. The packet
  // keeps its memory order; of the stamp it takes the sequence number and
  // the CRC word as sent. An answer received into the packet itself finds
  // the packet in wire order, as sent.
  uint8_t *bytes = packet->header.bytes;
  KSVReqPut32(packet, KSV_HDR_SEQUENCE, ++gSequence);
  uint8_t frame[XNET_FRAME_HEADER_SIZE + KSV_PACKET_MAX];
  uint8_t *wire = frame + XNET_FRAME_HEADER_SIZE;
  std::memcpy(wire, bytes, size_t(length));
  KSVReqFlipBody(reinterpret_cast<KSVReqHeader *>(wire));
  KSVReqPut32(wire, KSV_HDR_CRC, 0);
  BIOPutBE32(wire + KSV_HDR_CRC, Crc32(wire, length));
  std::memcpy(bytes + KSV_HDR_CRC, wire + KSV_HDR_CRC, 4);
  if (answer == packet) std::memcpy(bytes, wire, size_t(length));

  gInFlight = 1;
  ErrorCode result;
  if (inProcess) {
    result = session->requestHandler(answer == packet ? bytes : wire, length, answer, capacity);
    if (result > 0) result = 0;
  } else {
    KSVCursorsSave();
    result = XNETSendFramed(nullptr, frame, length, answer, capacity, kKindRequest, XNET_PT_REQUEST, 0);
    KSVCursorsRestore();
    if (result < 0 && AbandonsSession(result)) {
      gBroken = 1;
      XNETDisconnect(nullptr);
    }
  }
  gInFlight = 0;

  if (result >= 0) result = TakeAnswer(static_cast<uint8_t *>(answer), result, capacity, inProcess);
  if (result < 0) Fail(packet, result);
  return result;
}

ErrorCode KSVTransportNewSession() {
  gSequence = 0;
  gBroken = 0;
  return 0;
}

int32_t KSVTransportIsBroken() { return gBroken; }
int32_t KSVTransportInFlight() { return gInFlight; }
uint32_t KSVTransportSequence() { return gSequence; }

ErrorCode KSVTransportClearRing() {
  std::memset(gRing.entries, 0, sizeof gRing.entries);
  gRing.index = 0;
  return 0;
}

int32_t KSVTransportGetRing(KSVRingEntry *entries) {
  if (entries != nullptr) std::memcpy(entries, gRing.entries, sizeof gRing.entries);
  return gRing.index;
}

ErrorCode KSVFormatRecentRequests(char *text, int32_t size) {
  if (text == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t used = 0;
  text[0] = '\0';
  for (int32_t step = 0; step < KSV_RING_SIZE; ++step) {
    gRing.index = (gRing.index + 1) % KSV_RING_SIZE;
    const KSVRingEntry &entry = gRing.entries[gRing.index];
    if (entry.action == 0) continue;
    char target[5];
    for (int32_t i = 0; i < 4; ++i) {
      const char c = char(entry.target >> (24 - 8 * i));
      target[i] = c == '\0' ? ' ' : c;
    }
    target[4] = '\0';
    if (size - 1 - used <= 0) continue;
    const ErrorCode written = STRFormat(text + used, size - 1 - used, "%8d\t%s\n", int32_t(entry.action), target);
    if (written > 0) used += written;
  }
  return used;
}
