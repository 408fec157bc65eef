// The stand-in server's packet conversation on its own: answers laid out as
// the packets a client fetches, chunks put together into the request the
// client built, refusals that leave nothing behind, and packed first
// packets read back the way the client reads them (its own turn of the
// header, then zlib), whatever lies in its area past what was sent.
#include "hosttest/mgmt_packets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/api/action_codes.h"
#include "client/api/request.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<const char *> Faults;

constexpr int32_t kValue = 77;
constexpr uint32_t kSecond = 0x01020304;

// Bytes of a small alphabet, blanks among them: they pack well, but not to
// nothing.
Bytes Text(size_t n, uint32_t seed) {
  static const char kLetters[] = "abcdefgh  ";
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t &b : bytes)
    b = uint8_t(kLetters[random() % 10]);
  return bytes;
}

// A whole answer as an answerer makes it, with a few header fields that
// every packet must carry.
Bytes Whole(int32_t code, const Bytes &payload) {
  MGWAnswerFields fields;
  fields.code = code;
  fields.answerValue = kValue;
  fields.secondValue = int32_t(kSecond);
  fields.entryCount = 1;
  fields.entryLength = uint32_t(payload.size());
  Bytes whole;
  EXPECT_EQ(MGWMakeAnswer(fields, payload.data(), int32_t(payload.size()), &whole), 0);
  return whole;
}

// A packet as a client sends it, in wire order, with what the conversation
// reads: action, value, body word, chunk count and used length.
Bytes ClientPacket(uint16_t action, uint32_t value, uint32_t bodyWord, uint16_t chunks, const Bytes &payload) {
  Bytes packet(226, 0);
  packet.insert(packet.end(), payload.begin(), payload.end());
  BIOPutBE32(&packet[38], bodyWord);
  BIOPutBE16(&packet[60], action);
  BIOPutBE32(&packet[66], value);
  BIOPutBE16(&packet[110], chunks);
  BIOPutBE16(&packet[112], 8);
  BIOPutBE32(&packet[118], uint32_t(packet.size()));
  BIOPutBE16(&packet[224], 32);
  return packet;
}

Bytes Fetch(uint32_t number) { return ClientPacket(KSV_GET_LEFTOVER, 0, number, 0, {}); }

bool CrcHolds(const Bytes &packet) {
  Bytes zeroed = packet;
  BIOPutBE32(&zeroed[30], 0);
  return BIOGetBE32(&packet[30]) == uint32_t(crc32(0L, zeroed.data(), uInt(zeroed.size())));
}

bool IsPacked(const Bytes &packet) { return packet.size() >= 26 && BIOGetBE32(&packet[22]) != BIOGetBE32(&packet[18]); }

// Reads a packed packet as the client does: the area beyond what came holds
// `beyond`, bytes 38 to 225 are turned to memory order, and the block from
// 38 on is unpacked. The unpacked bytes, or empty when they do not unpack.
Bytes ReadPacked(const Bytes &packet, uint8_t beyond) {
  const uint32_t sent = BIOGetBE32(&packet[22]);
  if (sent != packet.size() || sent < 42) return {};
  Bytes area(std::max<size_t>(packet.size(), 226), beyond);
  std::memcpy(area.data(), packet.data(), packet.size());
  KSVReqFlipBody(reinterpret_cast<KSVReqHeader *>(area.data()));
  const uint32_t declared = BIOGetBE32(&area[38]);
  if (declared > uint32_t(MGW_ANSWER_MAX)) return {};
  Bytes out(declared);
  uLongf n = declared;
  if (uncompress(out.data(), &n, &area[42], uLong(sent - 42)) != Z_OK || n != declared) return {};
  return out;
}

// What a packed first packet carrying `part` payload bytes of the answer
// must unpack to: the answer's header with that packet's code and used
// length, then those bytes, from 38 on in memory order.
Bytes ExpectedBody(const Bytes &whole, size_t part) {
  Bytes plain(whole.begin(), whole.begin() + 226 + std::ptrdiff_t(part));
  BIOPutBE32(&plain[118], uint32_t(plain.size()));
  KSVReqFlipBody(reinterpret_cast<KSVReqHeader *>(plain.data()));
  return Bytes(plain.begin() + 38, plain.end());
}

// Fetches the packets left after `first` and joins the payload, the first
// packet's read back when it is packed. Checks every packet on the way.
Bytes Collect(MGPConversation *conversation, const Bytes &whole, Bytes packet, size_t *packets) {
  const int32_t code = int32_t(BIOGetBE32(&whole[10]));
  const size_t payload = whole.size() - 226;
  Bytes joined;
  *packets = 0;
  for (;;) {
    ++*packets;
    EXPECT_LE(packet.size(), 8192u);
    EXPECT_TRUE(CrcHolds(packet));
    EXPECT_EQ(int32_t(BIOGetBE32(&packet[14])), kValue);
    if (IsPacked(packet)) {
      EXPECT_EQ(*packets, 1u) << "only the first packet goes packed";
      const size_t part = BIOGetBE32(&packet[18]) - 226;
      const Bytes body = ReadPacked(packet, 0x00);
      EXPECT_EQ(body, ExpectedBody(whole, part));
      EXPECT_EQ(ReadPacked(packet, 0xEE), body) << "bytes never sent must not matter";
      joined.insert(joined.end(), whole.begin() + 226, whole.begin() + 226 + std::ptrdiff_t(part));
    } else {
      EXPECT_GE(packet.size(), 226u);
      for (int32_t at : {18, 22, 118})
        EXPECT_EQ(BIOGetBE32(&packet[size_t(at)]), packet.size()) << "at " << at;
      EXPECT_EQ(BIOGetBE32(&packet[74]), kSecond);
      EXPECT_EQ(BIOGetBE32(&packet[86]), payload);
      joined.insert(joined.end(), packet.begin() + 226, packet.end());
    }
    const int32_t now = int32_t(BIOGetBE32(&packet[10]));
    if (now != 1 || *packets > payload / 1000 + 2) {
      EXPECT_EQ(now, code);
      return joined;
    }
    Faults faults;
    Bytes unused;
    const Bytes fetch = Fetch(uint32_t(*packets));
    EXPECT_EQ(MGPTake(conversation, fetch.data(), int32_t(fetch.size()), &faults, &packet, &unused), MGP_ANSWERED);
    EXPECT_TRUE(faults.empty());
  }
}

TEST(MgmtPackets, LongAnswersGoAsPacketsThatJoinBackWhole) {
  const struct {
    size_t payload;
    int32_t piece;
    size_t packets;
  } cases[] = {
      {0, MGP_PIECE, 1},
      {7966, MGP_PIECE, 1},
      {7967, MGP_PIECE, 2},
      {3 * 7966, MGP_PIECE, 3},
      {300000, MGP_PIECE, 38},
      {2500, 1000, 3},
      {1, 1, 1},
      {MGW_ANSWER_MAX - 226, MGP_PIECE, 132},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.payload << " bytes in pieces of " << c.piece);
    const Bytes payload = RandomBytes(c.payload, uint32_t(c.payload));
    const Bytes whole = Whole(-5, payload);
    MGPConversation conversation;
    MGPLayout how;
    how.piece = c.piece;
    Bytes first;
    ASSERT_EQ(MGPLayOut(&conversation, whole, how, &first), 0);
    size_t packets = 0;
    EXPECT_TRUE(Collect(&conversation, whole, first, &packets) == payload);
    EXPECT_EQ(packets, c.packets);
    // Nothing is left: a fetch past the last packet is refused.
    Faults faults;
    Bytes answer, unused;
    const Bytes fetch = Fetch(uint32_t(packets));
    EXPECT_EQ(MGPTake(&conversation, fetch.data(), int32_t(fetch.size()), &faults, &answer, &unused), MGP_ANSWERED);
    ASSERT_EQ(answer.size(), 38u);
    EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), NV3_ERR_GEN_BAD_ARGUMENT);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(std::string(faults[0]).find("does not exist"), std::string::npos);
  }
}

// What cannot be laid out drops the packets of the answer before it; the
// transport words alone go as they are.
TEST(MgmtPackets, ShortAndOverlongAnswersDropWhatWasLeft) {
  Bytes words;
  MGWWordsAnswer(4, 9, &words);
  const struct {
    const char *name;
    Bytes whole;
    ErrorCode result;
  } cases[] = {
      {"transport words", words, 0},
      {"nothing", {}, 0},
      {"more than the words, less than a header", Bytes(100, 0), NV3_ERR_GEN_BAD_SIZE},
      {"longer than the longest answer", Bytes(MGW_ANSWER_MAX + 1, 0), NV3_ERR_GEN_BAD_SIZE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MGPConversation conversation;
    Bytes first;
    ASSERT_EQ(MGPLayOut(&conversation, Whole(0, RandomBytes(9000, 1)), MGPLayout(), &first), 0);
    ASSERT_EQ(conversation.leftovers.size(), 1u);
    Bytes answer = {1};
    EXPECT_EQ(MGPLayOut(&conversation, c.whole, MGPLayout(), &answer), c.result);
    EXPECT_TRUE(conversation.leftovers.empty());
    EXPECT_EQ(answer, c.result == 0 ? c.whole : Bytes{1});
  }
}

// Sends the request as the client cuts one over 8192 bytes: its bytes past
// the first 8192 as chunks of at most 7966 (action 30, numbered from 1, the
// later ones carrying chunk 1's answer value), then its first 8192 bytes as
// the head with the chunk count and used length 8192. The conversation's
// last result, with the whole request or the refusal.
int32_t SendCut(MGPConversation *conversation, const Bytes &request, Faults *faults, Bytes *answer, Bytes *whole) {
  uint32_t id = 0;
  uint16_t count = 0;
  for (size_t at = 8192; at < request.size(); at += 7966) {
    const size_t n = std::min<size_t>(7966, request.size() - at);
    ++count;
    const Bytes chunk =
        ClientPacket(KSV_PUT_IN_QUEUE, count, id, 0,
                     Bytes(request.begin() + std::ptrdiff_t(at), request.begin() + std::ptrdiff_t(at + n)));
    const int32_t r = MGPTake(conversation, chunk.data(), int32_t(chunk.size()), faults, answer, whole);
    if (r != MGP_ANSWERED || BIOGetBE32(&(*answer)[10]) != 0) return r;
    if (count == 1) id = BIOGetBE32(&(*answer)[14]);
  }
  Bytes head(request.begin(), request.begin() + std::ptrdiff_t(std::min<size_t>(request.size(), 8192)));
  if (count > 0) {
    BIOPutBE32(&head[38], id);
    BIOPutBE16(&head[110], count);
    BIOPutBE32(&head[118], 8192);
  }
  return MGPTake(conversation, head.data(), int32_t(head.size()), faults, answer, whole);
}

TEST(MgmtPackets, ChunksJoinIntoTheRequestTheClientBuilt) {
  for (size_t total : {size_t(8192), size_t(8193), size_t(8192 + 7966 + 1), size_t(MGP_REQUEST_MAX)}) {
    SCOPED_TRACE(total);
    const Bytes request = ClientPacket(KSV_DB_WRITE, 9, 0, 0, RandomBytes(total - 226, uint32_t(total)));
    MGPConversation conversation;
    Faults faults;
    Bytes answer, whole;
    ASSERT_EQ(SendCut(&conversation, request, &faults, &answer, &whole), MGP_WHOLE);
    EXPECT_TRUE(faults.empty());
    ASSERT_EQ(whole.size(), total);
    EXPECT_TRUE(std::equal(whole.begin() + 226, whole.end(), request.begin() + 226));
    EXPECT_EQ(BIOGetBE32(&whole[118]), total);
    const uint16_t chunks = uint16_t((total - 8192 + 7965) / 7966);
    EXPECT_EQ(BIOGetBE16(&whole[110]), chunks);
    EXPECT_EQ(BIOGetBE32(&whole[38]), chunks > 0 ? MGP_FIRST_CHUNK_ID : 0u);
    EXPECT_TRUE(conversation.chunks.empty());
  }
  // One byte more than the largest request block is refused at its last
  // chunk, and nothing of it is kept.
  const Bytes request = ClientPacket(KSV_DB_WRITE, 9, 0, 0, RandomBytes(MGP_REQUEST_MAX - 225, 3));
  MGPConversation conversation;
  Faults faults;
  Bytes answer, whole;
  EXPECT_EQ(SendCut(&conversation, request, &faults, &answer, &whole), MGP_ANSWERED);
  EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_TRUE(conversation.chunks.empty());
  EXPECT_EQ(conversation.chunkBytes, 0u);
}

// Each fault is written down once. A refused packet leaves nothing held (a
// plain request after it is itself, whole); a fault that is not a refusal
// lets the packet be taken.
TEST(MgmtPackets, FaultsAreToldAndRefusalsLeaveNothingBehind) {
  const Bytes piece = RandomBytes(100, 5);
  const Bytes fullHead = RandomBytes(8192 - 226, 6);
  const Bytes chunk1 = ClientPacket(KSV_PUT_IN_QUEUE, 1, 0, 0, piece);
  const struct {
    const char *name;
    std::vector<Bytes> packets;
    int32_t code; // the last packet's answer code; 1: taken as a whole request
    const char *fault;
  } cases[] = {
      {"chunk 2 first", {ClientPacket(KSV_PUT_IN_QUEUE, 2, 1000, 0, piece)}, NV3_ERR_GEN_BAD_ARGUMENT, "out of order"},
      {"chunk 2 without chunk 1's id",
       {chunk1, ClientPacket(KSV_PUT_IN_QUEUE, 2, 7, 0, piece)},
       NV3_ERR_GEN_BAD_ARGUMENT,
       "out of order"},
      {"chunk 3 after chunk 1",
       {chunk1, ClientPacket(KSV_PUT_IN_QUEUE, 3, 1000, 0, piece)},
       NV3_ERR_GEN_BAD_ARGUMENT,
       "out of order"},
      {"a head counting more chunks",
       {chunk1, ClientPacket(KSV_DB_WRITE, 0, 1000, 2, fullHead)},
       NV3_ERR_GEN_BAD_ARGUMENT,
       "chunk count"},
      {"a plain request while chunks are held",
       {chunk1, ClientPacket(KSV_DB_READ, 0, 0, 0, {})},
       NV3_ERR_GEN_BAD_ARGUMENT,
       "chunk count"},
      {"a head without chunk 1's id",
       {chunk1, ClientPacket(KSV_DB_WRITE, 0, 5, 1, fullHead)},
       NV3_ERR_GEN_BAD_ARGUMENT,
       "chunk 1's id"},
      {"a head of chunks under 8192 bytes",
       {chunk1, ClientPacket(KSV_DB_WRITE, 0, 1000, 1, piece)},
       NV3_ERR_GEN_BAD_ARGUMENT,
       "under 8192"},
      {"a fetch of nothing", {Fetch(1)}, NV3_ERR_GEN_BAD_ARGUMENT, "does not exist"},
      {"chunk 1 with a body word, taken", {ClientPacket(KSV_PUT_IN_QUEUE, 1, 44, 0, piece)}, 0, "body word"},
      {"chunk 1 again, taken afresh",
       {chunk1, chunk1, ClientPacket(KSV_PUT_IN_QUEUE, 2, 1001, 0, piece)},
       0,
       "before the last one's head"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MGPConversation conversation;
    Faults faults;
    Bytes answer, whole;
    int32_t r = MGP_ANSWERED;
    for (const Bytes &packet : c.packets)
      r = MGPTake(&conversation, packet.data(), int32_t(packet.size()), &faults, &answer, &whole);
    ASSERT_EQ(r, MGP_ANSWERED);
    ASSERT_EQ(answer.size(), 38u);
    EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), c.code);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(std::string(faults[0]).find(c.fault), std::string::npos) << faults[0];
    if (c.code < 0) {
      const Bytes plain = ClientPacket(KSV_DB_READ, 3, 0, 0, piece);
      faults.clear();
      EXPECT_EQ(MGPTake(&conversation, plain.data(), int32_t(plain.size()), &faults, &answer, &whole), MGP_WHOLE);
      EXPECT_EQ(whole, plain);
      EXPECT_TRUE(faults.empty());
    }
  }
  // Answer packets left when another request comes are dropped, and the
  // fetch of a wrong number or with a payload is served all the same.
  MGPConversation conversation;
  Bytes first, answer, whole;
  ASSERT_EQ(MGPLayOut(&conversation, Whole(0, RandomBytes(10000, 7)), MGPLayout(), &first), 0);
  Faults faults;
  const Bytes oddFetch = ClientPacket(KSV_GET_LEFTOVER, 0, 5, 0, piece);
  EXPECT_EQ(MGPTake(&conversation, oddFetch.data(), int32_t(oddFetch.size()), &faults, &answer, &whole), MGP_ANSWERED);
  EXPECT_EQ(BIOGetBE32(&answer[10]), 0u) << "the second packet is the last";
  EXPECT_EQ(faults.size(), 2u);
  ASSERT_EQ(MGPLayOut(&conversation, Whole(0, RandomBytes(20000, 7)), MGPLayout(), &first), 0);
  faults.clear();
  const Bytes plain = ClientPacket(KSV_DB_READ, 3, 0, 0, {});
  EXPECT_EQ(MGPTake(&conversation, plain.data(), int32_t(plain.size()), &faults, &answer, &whole), MGP_WHOLE);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(std::string(faults[0]).find("wait to be fetched"), std::string::npos);
  EXPECT_TRUE(conversation.leftovers.empty());
}

// Each rule packs what it says, and what it packs reads back: the first
// packet unpacks to the plain one's bytes, the rest follows plain. Every
// answer with a header packs smaller, noise too: the header's zeros pack.
TEST(MgmtPackets, PackedFirstPacketsReadBackAsThePlainOnes) {
  const struct {
    const char *name;
    Bytes payload;
  } contents[] = {
      {"a header alone", {}},
      {"100 bytes of text", Text(100, 1)},
      {"500 bytes of noise", RandomBytes(500, 2)},
      {"2000 bytes of text", Text(2000, 3)},
      {"one packet of text", Text(7966, 4)},
      {"200 KB of text", Text(200000, 5)},
      {"20 KB of noise", RandomBytes(20000, 6)},
      {"100 KB of zeros", Bytes(100000, 0)},
  };
  for (const auto &content : contents) {
    const Bytes whole = Whole(-3, content.payload);
    for (MGPPacking packing : {MGP_PACK_NONE, MGP_PACK_LARGE, MGP_PACK_SMALLER, MGP_PACK_FORCED}) {
      SCOPED_TRACE(testing::Message() << content.name << ", packing " << packing);
      MGPConversation conversation;
      MGPLayout how;
      how.packing = packing;
      Bytes first;
      const ErrorCode r = MGPLayOut(&conversation, whole, how, &first);
      ASSERT_GE(r, 0);
      const bool packed = IsPacked(first);
      const uint32_t sent = BIOGetBE32(&first[22]);
      switch (packing) {
      case MGP_PACK_NONE: EXPECT_FALSE(packed); break;
      case MGP_PACK_LARGE:
        EXPECT_TRUE(!packed || sent >= 226u);
        // A few KB of text or noise pack to more than a header's length.
        if (content.payload.size() >= 500 && content.payload[0] != 0) {
          EXPECT_TRUE(packed);
        }
        break;
      case MGP_PACK_SMALLER: EXPECT_TRUE(packed); break;
      case MGP_PACK_FORCED: EXPECT_EQ(packed, r != MGP_NOT_PACKED); break;
      }
      if (packed && content.payload.size() > 64000) {
        EXPECT_GT(BIOGetBE32(&first[18]), 8192u) << "more than a plain packet";
      }
      size_t packets = 0;
      EXPECT_TRUE(Collect(&conversation, whole, first, &packets) == content.payload);
    }
  }
  // A header alone packs to less than a header, which only the rule for
  // every smaller answer sends.
  const Bytes header = Whole(0, {});
  for (MGPPacking packing : {MGP_PACK_LARGE, MGP_PACK_SMALLER, MGP_PACK_FORCED}) {
    MGPConversation conversation;
    MGPLayout how;
    how.packing = packing;
    Bytes first;
    const ErrorCode r = MGPLayOut(&conversation, header, how, &first);
    EXPECT_EQ(r, packing == MGP_PACK_FORCED ? MGP_NOT_PACKED : 0) << packing;
    EXPECT_EQ(first.size() < 226, packing == MGP_PACK_SMALLER) << packing;
  }
}

// A packed block that would end inside one of the header's turned fields
// is followed by zeros up to the field's end: the client's turn then moves
// no byte of it past what was sent.
TEST(MgmtPackets, SmallPackedAnswersEndWhereNoFieldIsCut) {
  int32_t padded = 0;
  for (size_t n = 0; n < 400; ++n) {
    SCOPED_TRACE(n);
    const Bytes whole = Whole(0, Text(n, uint32_t(n)));
    Bytes packed;
    ASSERT_EQ(MGPPack(whole.data(), int32_t(whole.size()), &packed), 0);
    const uint32_t sent = BIOGetBE32(&packed[22]);
    ASSERT_EQ(sent, packed.size());
    EXPECT_EQ(BIOGetBE32(&packed[18]), whole.size());
    EXPECT_TRUE(CrcHolds(packed));
    if (sent >= 226) continue;
    EXPECT_EQ(MGWFieldEnd(int32_t(sent)), int32_t(sent));
    const Bytes body = ReadPacked(packed, 0xEE);
    EXPECT_EQ(body, ExpectedBody(whole, n));
    // What the stream took: the rest of what was sent is the padding.
    Bytes area(226, 0);
    std::memcpy(area.data(), packed.data(), packed.size());
    KSVReqFlipBody(reinterpret_cast<KSVReqHeader *>(area.data()));
    Bytes out(body.size() + 1);
    uLongf outLength = uLongf(out.size());
    uLong streamLength = uLong(sent - 42);
    ASSERT_EQ(uncompress2(out.data(), &outLength, &area[42], &streamLength), Z_OK);
    EXPECT_LE(sent - 42 - streamLength, 3u);
    padded += sent - 42 > streamLength;
  }
  EXPECT_GT(padded, 0) << "no length fell inside a field";
}

} // namespace
