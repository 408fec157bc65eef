// The stand-in server's request side: each packet checked, chunked requests joined, answers from a script.

#include "hosttest/mgmt_requests.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "client/api/action_codes.h"
#include "client/network/packed_block.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr int32_t kHeader = 226;
constexpr int32_t kPacketMax = 8192;
constexpr int32_t kWords = 38;
constexpr int32_t kAnswerMore = 1;
constexpr int32_t kAnswerQueued = 4;
constexpr int32_t kAnswerSendAgain = -7023;
constexpr int32_t kDefaultSlowMs = 400;
constexpr size_t kLargestRequest = 1048576;

// Widths of the header fields from byte 38 to 225 as they are turned
// between memory and wire order; a negative entry is a run of bytes kept.
constexpr int8_t kBodyLayout[] = {4, 4, 4, 4, 2, 4, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 4, -12, 2, 2, -4, 4, -78, -24, 2};

struct Reserved {
  int32_t from, to; // [from, to)
};
constexpr Reserved kReserved[] = {{0, 10}, {34, 38}, {98, 110}};

} // namespace

struct MGRState {
  std::mutex lock;
  uint32_t lastSequence = 0;
  uint32_t nextId = 1000;
  std::deque<MGRAnswer> script;
  std::vector<std::string> violations;
  std::vector<Bytes> requests;
  // A chunked request being put together.
  uint32_t chunkId = 0;
  std::vector<Bytes> chunks;
  // Answer packets still to be fetched, and the packet number the next
  // fetch must carry.
  std::deque<Bytes> leftovers;
  uint32_t nextLeftover = 0;
  // Requests the server queued: id -> the final answer.
  std::map<uint32_t, MGRAnswer> queued;
  // A request answered with "send again", and the answer it gets then.
  bool resendPending = false;
  Bytes resendOf;
  MGRAnswer resendAnswer;
};

struct MGRScript {
  std::shared_ptr<MGRState> state;
};

static void Note(std::vector<std::string> *lines, uint32_t sequence, const char *what) {
  char line[160];
  std::snprintf(line, sizeof line, "packet %u: %s", unsigned(sequence), what);
  lines->push_back(line);
}

// Turns bytes 38 to 225 of a header between memory and wire order; the turn
// is its own inverse.
static void FlipBody(uint8_t *header) {
  int32_t at = kWords;
  for (int8_t width : kBodyLayout) {
    if (width < 0) {
      at -= width;
      continue;
    }
    for (int32_t i = 0; i < width / 2; ++i)
      std::swap(header[at + i], header[at + width - 1 - i]);
    at += width;
  }
}

static void StampCrc(Bytes *answer, bool damage) {
  BIOPutBE32(answer->data() + 30, 0);
  uint32_t crc = uint32_t(crc32(0L, answer->data(), uInt(answer->size())));
  BIOPutBE32(answer->data() + 30, damage ? crc ^ 0x80000001u : crc);
}

// An answer of the transport words only.
static Bytes WordsAnswer(int32_t code, int32_t value) {
  Bytes answer(kWords, 0);
  BIOPutBE32(&answer[10], uint32_t(code));
  BIOPutBE32(&answer[14], uint32_t(value));
  StampCrc(&answer, false);
  return answer;
}

// A whole answer in wire order: a header and `length` payload bytes, with
// the script's further header fields (those outside the header are
// skipped).
static Bytes FullAnswer(int32_t code, int32_t value, const uint8_t *payload, size_t length, bool damage,
                        const std::vector<MGRField> &fields) {
  length = std::min(length, size_t(kPacketMax - kHeader)); // callers cut pieces to fit a packet
  Bytes answer(size_t(kHeader) + length, 0);
  const uint32_t total = uint32_t(answer.size());
  BIOPutBE32(&answer[10], uint32_t(code));
  BIOPutBE32(&answer[14], uint32_t(value));
  BIOPutBE32(&answer[18], total);
  BIOPutBE32(&answer[22], total);
  BIOPutBE16(&answer[112], 8);
  BIOPutBE32(&answer[118], total);
  BIOPutBE16(&answer[224], 32);
  if (length > 0) std::memcpy(answer.data() + kHeader, payload, length);
  for (const MGRField &field : fields) {
    if (field.offset < kWords || field.offset + field.width > kHeader) continue;
    if (field.width == 2) BIOPutBE16(&answer[size_t(field.offset)], uint16_t(field.value));
    if (field.width == 4) BIOPutBE32(&answer[size_t(field.offset)], field.value);
  }
  StampCrc(&answer, damage);
  return answer;
}

// The first packet of a packed answer: the transport words, then the header
// (memory order) and the first bytes of the payload packed from byte 38 on,
// as many as pack into one packet. The packed bytes lie where the header
// would and are turned as a header, as every answer with a length is.
// Empty when not even the header packs small enough; *taken the payload
// bytes it holds.
static Bytes PackedAnswer(int32_t code, int32_t value, const Bytes &payload, size_t *taken) {
  size_t part = std::min<size_t>(payload.size(), size_t(64) << 10); // packs to 8 KB at 1:8
  for (;;) {
    Bytes plain(size_t(kHeader) + part, 0);
    BIOPutLE32(&plain[14], uint32_t(value));
    BIOPutLE16(&plain[112], 8);
    BIOPutLE32(&plain[118], uint32_t(plain.size()));
    BIOPutLE16(&plain[224], 32);
    if (part > 0) std::memcpy(plain.data() + kHeader, payload.data(), part);
    void *packed = nullptr;
    int32_t packedLength = 0;
    if (ZPPack(plain.data() + kWords, int32_t(plain.size()) - kWords, &packed, &packedLength) != 0) return {};
    const size_t total = size_t(kWords) + size_t(packedLength);
    if (total <= size_t(kPacketMax)) {
      Bytes answer(std::max<size_t>(total, size_t(kHeader)), 0);
      std::memcpy(answer.data() + kWords, packed, size_t(packedLength));
      ZPFree(packed);
      answer.resize(total);
      if (total < size_t(kHeader)) return {};
      FlipBody(answer.data());
      const bool more = part < payload.size();
      BIOPutBE32(&answer[10], uint32_t(more ? kAnswerMore : code));
      BIOPutBE32(&answer[14], uint32_t(value));
      BIOPutBE32(&answer[18], uint32_t(plain.size()));
      BIOPutBE32(&answer[22], uint32_t(total));
      StampCrc(&answer, false);
      *taken = part;
      return answer;
    }
    ZPFree(packed);
    if (part == 0) return {};
    part /= 2;
  }
}

// Lays the payload from `from` on out as unpacked packets of `piece` bytes
// that wait to be fetched; the last carries the answer's own code.
static void QueuePieces(MGRState *state, const MGRAnswer &answer, size_t from, int32_t piece) {
  const size_t step = size_t(std::max(1, std::min(piece, kPacketMax - kHeader)));
  const Bytes &payload = answer.payload;
  while (from < payload.size()) {
    const size_t n = std::min(step, payload.size() - from);
    const bool last = from + n == payload.size();
    state->leftovers.push_back(
        FullAnswer(last ? answer.code : kAnswerMore, answer.value, payload.data() + from, n, false, answer.fields));
    from += n;
  }
}

// The answer that ends a request, as one packet or as the first of several.
static Bytes FinalAnswer(MGRState *state, const MGRAnswer &answer) {
  state->leftovers.clear();
  state->nextLeftover = 1;
  const Bytes &payload = answer.payload;
  size_t first = payload.size();
  int32_t piece = kPacketMax - kHeader;
  if (answer.kind == MGR_SPLIT) piece = std::max(1, std::min(answer.piece, piece));
  if (answer.kind == MGR_PACKED) {
    size_t taken = 0;
    Bytes packed = PackedAnswer(answer.code, answer.value, payload, &taken);
    if (!packed.empty()) {
      QueuePieces(state, answer, taken, piece);
      return packed;
    }
    state->violations.push_back("script: the packed answer does not fit one packet or is under 226 bytes");
  }
  if (payload.size() > size_t(piece)) first = size_t(piece);
  QueuePieces(state, answer, first, piece);
  const int32_t code = state->leftovers.empty() ? answer.code : kAnswerMore;
  return FullAnswer(code, answer.value, payload.data(), first, answer.kind == MGR_BAD_CRC, answer.fields);
}

// Whether two requests are the same but for their sequence numbers and
// CRC-32 words, as a request sent again must be.
static bool SameButStamps(const Bytes &first, const Bytes &again) {
  if (first.size() != again.size() || first.size() < size_t(kHeader)) return false;
  return std::equal(first.begin(), first.begin() + 26, again.begin()) &&
         std::equal(first.begin() + 34, first.end(), again.begin() + 34);
}

// Answers a whole request from the next script entry.
static ErrorCode AnswerRequest(MGRState *state, std::unique_lock<std::mutex> *hold, const Bytes &request,
                               Bytes *answer) {
  if (state->resendPending) {
    state->resendPending = false;
    if (!SameButStamps(state->resendOf, request))
      state->violations.push_back("a request sent again differs from the first");
    *answer = FinalAnswer(state, state->resendAnswer);
    return 0;
  }
  MGRAnswer entry;
  if (!state->script.empty()) {
    entry = state->script.front();
    state->script.pop_front();
  }
  switch (entry.kind) {
  case MGR_QUEUED: {
    const uint32_t id = state->nextId++;
    entry.kind = MGR_PLAIN;
    state->queued[id] = entry;
    *answer = WordsAnswer(kAnswerQueued, int32_t(id));
    return 0;
  }
  case MGR_SEND_AGAIN:
    entry.kind = MGR_PLAIN;
    state->resendPending = true;
    state->resendOf = request;
    state->resendAnswer = entry;
    *answer = WordsAnswer(kAnswerSendAgain, 0);
    return 0;
  case MGR_SLOW: {
    const int32_t ms = entry.delayMs > 0 ? entry.delayMs : kDefaultSlowMs;
    hold->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    hold->lock();
    *answer = FinalAnswer(state, entry);
    return 0;
  }
  case MGR_CLOSED: MGSDropConnection(); return NV3_ERR_NL_RESET;
  default: *answer = FinalAnswer(state, entry); return 0;
  }
}

static ErrorCode Handle(MGRState *state, const uint8_t *packet, int32_t length, Bytes *answer) {
  std::unique_lock<std::mutex> hold(state->lock);
  std::vector<std::string> &lines = state->violations;
  if (packet == nullptr || length < kHeader) {
    lines.push_back("a packet shorter than its header");
    *answer = WordsAnswer(NV3_ERR_GEN_BAD_SIZE, 0);
    return 0;
  }
  const uint32_t sequence = BIOGetLE32(packet + 26);
  MGRCheckPacket(packet, length, state->lastSequence + 1, &lines);
  state->lastSequence = sequence;

  const uint16_t action = BIOGetBE16(packet + 60);
  const uint32_t value = BIOGetBE32(packet + 66);
  const uint32_t bodyWord = BIOGetBE32(packet + 38);
  const uint16_t chunkCount = BIOGetBE16(packet + 110);
  if (action == KSV_PUT_IN_QUEUE) {
    if (value == 1) {
      if (!state->chunks.empty()) Note(&lines, sequence, "a new chunked request before the last one's head");
      if (bodyWord != 0) Note(&lines, sequence, "chunk 1 carries a body word");
      state->chunks.clear();
      state->chunkId = state->nextId++;
    } else if (value != state->chunks.size() + 1 || bodyWord != state->chunkId || state->chunks.empty()) {
      Note(&lines, sequence, "a chunk out of order or without chunk 1's id");
    }
    size_t collected = size_t(kPacketMax) + size_t(length - kHeader);
    for (const Bytes &chunk : state->chunks)
      collected += chunk.size();
    if (collected > kLargestRequest) {
      Note(&lines, sequence, "a chunked request over 1 MB");
      state->chunks.clear();
      *answer = WordsAnswer(NV3_ERR_GEN_BAD_SIZE, 0);
      return 0;
    }
    state->chunks.emplace_back(packet + kHeader, packet + length);
    *answer = WordsAnswer(0, int32_t(state->chunkId));
    return 0;
  }
  if (action == KSV_GET_LEFTOVER) {
    if (state->leftovers.empty()) {
      Note(&lines, sequence, "a fetch of an answer packet that does not exist");
      *answer = WordsAnswer(NV3_ERR_GEN_BAD_ARGUMENT, 0);
      return 0;
    }
    if (bodyWord != state->nextLeftover) Note(&lines, sequence, "a fetch with the wrong packet number");
    if (length != kHeader) Note(&lines, sequence, "a fetch with a payload");
    state->nextLeftover++;
    *answer = state->leftovers.front();
    state->leftovers.pop_front();
    return 0;
  }
  if (!state->leftovers.empty()) {
    Note(&lines, sequence, "a request while answer packets wait to be fetched");
    state->leftovers.clear();
  }
  if (action == KSV_GET_RESPONSE) {
    auto found = state->queued.find(value);
    if (found == state->queued.end()) {
      Note(&lines, sequence, "a poll for a request id that was not given");
      *answer = WordsAnswer(NV3_ERR_GEN_BAD_ARGUMENT, 0);
      return 0;
    }
    if (length != kHeader) Note(&lines, sequence, "a poll with a payload");
    const MGRAnswer entry = found->second;
    state->queued.erase(found);
    *answer = FinalAnswer(state, entry);
    return 0;
  }

  Bytes whole(packet, packet + length);
  if (chunkCount != state->chunks.size()) {
    Note(&lines, sequence, "a head whose chunk count differs from the chunks received");
  } else if (chunkCount > 0) {
    if (bodyWord != state->chunkId) Note(&lines, sequence, "a head without chunk 1's id");
    if (length != kPacketMax) Note(&lines, sequence, "a head of a chunked request under 8192 bytes");
    for (const Bytes &chunk : state->chunks)
      whole.insert(whole.end(), chunk.begin(), chunk.end());
  }
  state->chunks.clear();
  state->requests.push_back(whole);
  return AnswerRequest(state, &hold, whole, answer);
}

int32_t MGRCheckPacket(const uint8_t *packet, int32_t length, uint32_t expectedSequence,
                       std::vector<std::string> *lines) {
  if (lines == nullptr) return 0;
  const size_t before = lines->size();
  const uint32_t sequence = packet != nullptr && length >= kWords ? BIOGetLE32(packet + 26) : 0;
  if (packet == nullptr || length < kHeader || length > kPacketMax) {
    Note(lines, sequence, "a length outside 226 to 8192 bytes");
    return int32_t(lines->size() - before);
  }
  Bytes copy(packet, packet + length);
  BIOPutBE32(copy.data() + 30, 0);
  if (uint32_t(crc32(0L, copy.data(), uInt(length))) != BIOGetBE32(packet + 30)) Note(lines, sequence, "bad CRC-32");
  if (sequence != expectedSequence) Note(lines, sequence, "sequence number out of order");
  if (BIOGetBE16(packet + 112) != 8) Note(lines, sequence, "byte-order mark is not 8");
  if (BIOGetBE16(packet + 224) != 32) Note(lines, sequence, "header mark is not 32");
  for (const Reserved &r : kReserved)
    for (int32_t i = r.from; i < r.to; ++i)
      if (packet[i] != 0) {
        Note(lines, sequence, "a reserved byte is set");
        i = r.to;
      }
  if (BIOGetBE32(packet + 118) != uint32_t(length)) Note(lines, sequence, "used length differs from the length");
  return int32_t(lines->size() - before);
}

ErrorCode MGRAttach(MGSServer *server, MGRScript **out) {
  if (out == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  auto *script = new (std::nothrow) MGRScript();
  if (script == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  try {
    script->state = std::make_shared<MGRState>();
  } catch (...) {
    delete script;
    return NV3_ERR_GEN_NO_MEMORY;
  }
  *out = script;
  if (server == nullptr) return 0;
  std::shared_ptr<MGRState> state = script->state;
  MGSSetRequestHandler(server, [state](const uint8_t *packet, int32_t length, Bytes *answer) {
    return Handle(state.get(), packet, length, answer);
  });
  return 0;
}

ErrorCode MGRDetach(MGSServer *server, MGRScript *script) {
  if (script == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  if (server != nullptr) MGSSetRequestHandler(server, nullptr);
  delete script;
  return 0;
}

ErrorCode MGRPush(MGRScript *script, const MGRAnswer &answer) {
  std::lock_guard<std::mutex> hold(script->state->lock);
  script->state->script.push_back(answer);
  return 0;
}

ErrorCode MGRNewSession(MGRScript *script) {
  MGRState *state = script->state.get();
  std::lock_guard<std::mutex> hold(state->lock);
  state->lastSequence = 0;
  state->chunks.clear();
  state->leftovers.clear();
  state->queued.clear();
  state->resendPending = false;
  return 0;
}

int32_t MGRViolations(MGRScript *script, std::vector<std::string> *lines) {
  std::lock_guard<std::mutex> hold(script->state->lock);
  if (lines != nullptr) *lines = script->state->violations;
  return int32_t(script->state->violations.size());
}

int32_t MGRRequests(MGRScript *script, std::vector<std::vector<uint8_t>> *requests) {
  std::lock_guard<std::mutex> hold(script->state->lock);
  if (requests != nullptr) *requests = script->state->requests;
  return int32_t(script->state->requests.size());
}

ErrorCode MGRHandlePacket(MGRScript *script, const uint8_t *packet, int32_t length, std::vector<uint8_t> *answer) {
  if (script == nullptr || answer == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  return Handle(script->state.get(), packet, length, answer);
}
