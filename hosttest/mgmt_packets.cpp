// The stand-in server's packet side: chunked requests joined, long answers laid out as packets, first packets packed.

#include "hosttest/mgmt_packets.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/api/action_codes.h"
#include "client/network/packed_block.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<const char *> Faults;

constexpr int32_t kAnswerMore = 1;
// The most payload a packed first packet is tried with: what packs into
// one packet at 1:8.
constexpr size_t kPackedPartMax = size_t(64) << 10;

} // namespace

static void StampCrc(Bytes *packet) {
  BIOPutBE32(packet->data() + 30, 0);
  BIOPutBE32(packet->data() + 30, uint32_t(crc32(0L, packet->data(), uInt(packet->size()))));
}

static void DropChunks(MGPConversation *c) {
  c->chunks.clear();
  c->chunkBytes = 0;
  c->chunkId = 0;
}

// A chunk: kept and acknowledged with its request's id, or its request
// refused.
static void TakeChunk(MGPConversation *c, const uint8_t *packet, int32_t length, Faults *faults, Bytes *answer) {
  const uint32_t number = BIOGetBE32(packet + 66);
  const uint32_t bodyWord = BIOGetBE32(packet + 38);
  if (number == 1) {
    if (!c->chunks.empty()) faults->push_back("a new chunked request before the last one's head");
    if (bodyWord != 0) faults->push_back("chunk 1 carries a body word");
    DropChunks(c);
    c->chunkId = c->nextChunkId++;
  } else if (c->chunkId == 0 || number != c->chunks.size() + 1 || bodyWord != c->chunkId) {
    faults->push_back("a chunk out of order or without chunk 1's id");
    DropChunks(c);
    MGWWordsAnswer(NV3_ERR_GEN_BAD_ARGUMENT, 0, answer);
    return;
  }
  // The head that ends the request brings 8192 bytes of its own.
  const size_t piece = size_t(length - MGW_HEADER_SIZE);
  if (size_t(MGW_PACKET_MAX) + c->chunkBytes + piece > size_t(MGP_REQUEST_MAX)) {
    faults->push_back("a chunked request over 1 MB");
    DropChunks(c);
    MGWWordsAnswer(NV3_ERR_GEN_BAD_SIZE, 0, answer);
    return;
  }
  c->chunks.emplace_back(packet + MGW_HEADER_SIZE, packet + length);
  c->chunkBytes += piece;
  MGWWordsAnswer(0, int32_t(c->chunkId), answer);
}

// A fetch of the next answer packet.
static void TakeFetch(MGPConversation *c, const uint8_t *packet, int32_t length, Faults *faults, Bytes *answer) {
  if (c->leftovers.empty()) {
    faults->push_back("a fetch of an answer packet that does not exist");
    MGWWordsAnswer(NV3_ERR_GEN_BAD_ARGUMENT, 0, answer);
    return;
  }
  if (BIOGetBE32(packet + 38) != c->nextLeftover) faults->push_back("a fetch with the wrong packet number");
  if (length != MGW_HEADER_SIZE) faults->push_back("a fetch with a payload");
  c->nextLeftover++;
  *answer = std::move(c->leftovers.front());
  c->leftovers.pop_front();
}

// Any other packet: a whole request, by itself or with the chunks held.
static int32_t TakeHead(MGPConversation *c, const uint8_t *packet, int32_t length, Faults *faults, Bytes *answer,
                        Bytes *whole) {
  if (!c->leftovers.empty()) {
    faults->push_back("a request while answer packets wait to be fetched");
    c->leftovers.clear();
  }
  const uint16_t count = BIOGetBE16(packet + 110);
  const char *cause = nullptr;
  if (count != c->chunks.size()) {
    cause = "a head whose chunk count differs from the chunks received";
  } else if (count > 0 && BIOGetBE32(packet + 38) != c->chunkId) {
    cause = "a head without chunk 1's id";
  } else if (count > 0 && length != MGW_PACKET_MAX) {
    cause = "a head of a chunked request under 8192 bytes";
  }
  if (cause != nullptr) {
    faults->push_back(cause);
    DropChunks(c);
    MGWWordsAnswer(NV3_ERR_GEN_BAD_ARGUMENT, 0, answer);
    return MGP_ANSWERED;
  }
  whole->assign(packet, packet + length);
  if (count > 0) {
    whole->reserve(size_t(length) + c->chunkBytes);
    for (const Bytes &chunk : c->chunks)
      whole->insert(whole->end(), chunk.begin(), chunk.end());
    BIOPutBE32(whole->data() + 118, uint32_t(whole->size()));
  }
  DropChunks(c);
  return MGP_WHOLE;
}

int32_t MGPTake(MGPConversation *conversation, const uint8_t *packet, int32_t length, Faults *faults, Bytes *answer,
                Bytes *whole) {
  if (conversation == nullptr || packet == nullptr || faults == nullptr || answer == nullptr || whole == nullptr ||
      length < MGW_HEADER_SIZE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  switch (BIOGetBE16(packet + 60)) {
  case KSV_PUT_IN_QUEUE: TakeChunk(conversation, packet, length, faults, answer); return MGP_ANSWERED;
  case KSV_GET_LEFTOVER: TakeFetch(conversation, packet, length, faults, answer); return MGP_ANSWERED;
  default: return TakeHead(conversation, packet, length, faults, answer, whole);
  }
}

ErrorCode MGPPack(const uint8_t *plain, int32_t length, Bytes *packed) {
  if (plain == nullptr || packed == nullptr || length < MGW_HEADER_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The client unpacks into its block from byte 38 on, where it reads the
  // header in memory order.
  Bytes memory(plain, plain + length);
  MGWFlipBody(memory.data());
  void *block = nullptr;
  int32_t blockLength = 0;
  const ErrorCode r = ZPPack(memory.data() + MGW_TRANSPORT_WORDS, length - MGW_TRANSPORT_WORDS, &block, &blockLength);
  if (r != 0) return r;
  int32_t sent = MGW_TRANSPORT_WORDS + blockLength;
  if (sent < MGW_HEADER_SIZE) sent = MGWFieldEnd(sent);
  Bytes out(size_t(std::max(sent, MGW_HEADER_SIZE)), 0);
  std::memcpy(out.data(), plain, size_t(MGW_TRANSPORT_WORDS));
  std::memcpy(out.data() + MGW_TRANSPORT_WORDS, block, size_t(blockLength));
  ZPFree(block);
  MGWFlipBody(out.data());
  out.resize(size_t(sent));
  BIOPutBE32(out.data() + 18, uint32_t(length));
  BIOPutBE32(out.data() + 22, uint32_t(sent));
  StampCrc(&out);
  packed->swap(out);
  return 0;
}

// One plain packet of an answer: its header with `code` and the packet's
// own lengths, the fields, then `n` payload bytes from `payload`.
static Bytes Packet(const uint8_t *header, const uint8_t *payload, size_t n, int32_t code,
                    const std::vector<MGPField> &fields) {
  Bytes packet(size_t(MGW_HEADER_SIZE) + n);
  std::memcpy(packet.data(), header, size_t(MGW_HEADER_SIZE));
  const uint32_t total = uint32_t(packet.size());
  BIOPutBE32(packet.data() + 10, uint32_t(code));
  BIOPutBE32(packet.data() + 18, total);
  BIOPutBE32(packet.data() + 22, total);
  BIOPutBE32(packet.data() + 118, total);
  for (const MGPField &field : fields) {
    if (field.offset < MGW_TRANSPORT_WORDS || field.offset + field.width > MGW_HEADER_SIZE) continue;
    if (field.width == 2) BIOPutBE16(packet.data() + field.offset, uint16_t(field.value));
    if (field.width == 4) BIOPutBE32(packet.data() + field.offset, field.value);
  }
  if (n > 0) std::memcpy(packet.data() + MGW_HEADER_SIZE, payload, n);
  StampCrc(&packet);
  return packet;
}

// Whether a packed first packet of `packedSize` bytes may go in place of
// plain bytes of `plainSize` (which may be longer than one packet).
static bool Acceptable(size_t packedSize, size_t plainSize, MGPPacking packing) {
  if (packedSize > size_t(MGW_PACKET_MAX)) return false;
  switch (packing) {
  case MGP_PACK_LARGE: return packedSize < plainSize && packedSize >= size_t(MGW_HEADER_SIZE);
  case MGP_PACK_SMALLER: return packedSize < plainSize;
  case MGP_PACK_FORCED: return packedSize >= size_t(MGW_HEADER_SIZE);
  default: return false;
  }
}

// The packed first packet with as much of the payload as packs into one
// packet, from 64 KB down by halves: below a plain packet's piece only
// when forced, since a packed packet that carries less than a plain one is
// no gain. 0 with *packed and *part (its payload bytes); MGP_NOT_PACKED
// when the rule takes none; the packer's error.
static ErrorCode PackFirst(const uint8_t *header, const uint8_t *payload, size_t length, const MGPLayout &how,
                           size_t piece, Bytes *packed, size_t *part) {
  const size_t plainPart = std::min(length, piece);
  const int32_t code = int32_t(BIOGetBE32(header + 10));
  const bool forced = how.packing == MGP_PACK_FORCED;
  size_t tried = std::min(length, kPackedPartMax);
  for (;;) {
    const Bytes plain = Packet(header, payload, tried, tried < length ? kAnswerMore : code, how.fields);
    // A plain packet of a header alone cannot pack smaller and long.
    if (how.packing == MGP_PACK_LARGE && plain.size() <= size_t(MGW_HEADER_SIZE)) return MGP_NOT_PACKED;
    Bytes candidate;
    const ErrorCode r = MGPPack(plain.data(), int32_t(plain.size()), &candidate);
    if (r < 0) return r;
    if (Acceptable(candidate.size(), plain.size(), how.packing)) {
      packed->swap(candidate);
      *part = tried;
      return 0;
    }
    // Less payload packs shorter still: a packed packet already under a
    // header's length stays under it.
    if (how.packing != MGP_PACK_SMALLER && candidate.size() < size_t(MGW_HEADER_SIZE)) return MGP_NOT_PACKED;
    if (forced ? tried == 0 : tried <= plainPart) return MGP_NOT_PACKED;
    tried = forced ? tried / 2 : std::max(tried / 2, plainPart);
  }
}

ErrorCode MGPLayOutParts(MGPConversation *conversation, const uint8_t *header, const uint8_t *payload, size_t length,
                         const MGPLayout &how, Bytes *first) {
  if (conversation == nullptr || first == nullptr || header == nullptr || (payload == nullptr && length > 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  conversation->leftovers.clear();
  conversation->nextLeftover = 1;
  if (length > size_t(MGW_ANSWER_MAX - MGW_HEADER_SIZE)) return NV3_ERR_GEN_BAD_SIZE;
  const size_t piece = size_t(std::clamp(how.piece, 1, MGP_PIECE));
  const int32_t code = int32_t(BIOGetBE32(header + 10));
  Bytes packed;
  size_t part = std::min(length, piece);
  ErrorCode result = 0;
  if (how.packing != MGP_PACK_NONE) {
    result = PackFirst(header, payload, length, how, piece, &packed, &part);
    if (result < 0) return result;
  }
  try {
    for (size_t from = part; from < length;) {
      const size_t n = std::min(piece, length - from);
      conversation->leftovers.push_back(
          Packet(header, payload + from, n, from + n == length ? code : kAnswerMore, how.fields));
      from += n;
    }
  } catch (...) {
    conversation->leftovers.clear();
    return NV3_ERR_GEN_NO_MEMORY;
  }
  if (packed.empty()) packed = Packet(header, payload, part, part < length ? kAnswerMore : code, how.fields);
  first->swap(packed);
  return how.packing == MGP_PACK_FORCED ? result : 0;
}

ErrorCode MGPLayOut(MGPConversation *conversation, const Bytes &whole, const MGPLayout &how, Bytes *first) {
  if (conversation == nullptr || first == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (whole.size() <= size_t(MGW_TRANSPORT_WORDS)) {
    conversation->leftovers.clear();
    *first = whole;
    return 0;
  }
  if (whole.size() < size_t(MGW_HEADER_SIZE)) {
    conversation->leftovers.clear();
    return NV3_ERR_GEN_BAD_SIZE;
  }
  return MGPLayOutParts(conversation, whole.data(), whole.data() + MGW_HEADER_SIZE, whole.size() - MGW_HEADER_SIZE, how,
                        first);
}

MGSRequestHandler MGPHandler(MGSRequestHandler answer, MGPPacking packing) {
  return [answer = std::move(answer), packing](const uint8_t *packet, int32_t length, Bytes *out) -> ErrorCode {
    std::shared_ptr<void> *place = MGSSessionData();
    std::shared_ptr<MGPConversation> conversation;
    if (place != nullptr) {
      if (*place == nullptr) *place = std::make_shared<MGPConversation>();
      conversation = std::static_pointer_cast<MGPConversation>(*place);
    } else {
      conversation = std::make_shared<MGPConversation>();
    }
    Faults faults;
    Bytes whole;
    const int32_t taken = MGPTake(conversation.get(), packet, length, &faults, out, &whole);
    if (taken != MGP_WHOLE) return taken;
    Bytes full;
    const ErrorCode r = answer ? answer(whole.data(), int32_t(whole.size()), &full) : 0;
    if (r < 0) return r;
    MGPLayout how;
    how.packing = packing;
    const ErrorCode laid = MGPLayOut(conversation.get(), full, how, out);
    return laid < 0 ? laid : 0;
  };
}
