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
#include "client/api/queue.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Every packet is checked against this header size and the 8192-byte ceiling below.
constexpr int32_t kHeader = 226;
constexpr int32_t kPacketMax = 8192;
// MGRCheckPacket reads the sequence number at offset 26 only when at least this many bytes
// arrived, so that word lies inside the packet.
constexpr int32_t kWords = 38;
// MGR_SLOW waits this long when its entry's delayMs is zero or negative.
constexpr int32_t kDefaultSlowMs = 400;

struct Reserved {
  int32_t from, to; // [from, to)
};
// Half-open ranges, so {34, 38} covers bytes 34 to 37; the first set byte of a range gives one
// violation for that range.
constexpr Reserved kReserved[] = {{0, 10}, {34, 38}, {98, 110}};

} // namespace

// Shared by the script handle and the server's handler lambda through a shared_ptr; `lock` guards
// every field, and Handle holds it for the whole packet except during an MGR_SLOW wait.
struct MGRState {
  std::mutex lock;
  // Each packet's own sequence number is stored even when it was out of order. For example, after
  // 3 a packet numbered 5 gives one violation and the next must be 6, so a skipped number is
  // reported once.
  uint32_t lastSequence = 0;
  // Ids given to MGR_QUEUED requests count up from here and are not reset by MGRNewSession.
  uint32_t nextId = 1000;
  std::deque<MGRAnswer> script;
  std::vector<std::string> violations;
  std::vector<Bytes> requests;
  // The chunks of a request being put together and the answer packets
  // still to be fetched.
  MGPConversation conversation;
  // Requests the server queued: id -> the final answer.
  std::map<uint32_t, MGRAnswer> queued;
  // A request answered with "send again", and the answer it gets then.
  bool resendPending = false;
  // Kept whole so that SameButStamps can compare the next request against it.
  Bytes resendOf;
  MGRAnswer resendAnswer;
};

struct MGRScript {
  // The handler lambda holds its own reference, so the state outlives the handle freed by
  // MGRDetach.
  std::shared_ptr<MGRState> state;
};

// snprintf cuts the line at 159 characters.
static void Note(std::vector<std::string> *lines, uint32_t sequence, const char *what) {
  char line[160];
  std::snprintf(line, sizeof line, "packet %u: %s", unsigned(sequence), what);
  lines->push_back(line);
}

// The answer that ends a request, as one packet or as the first of several
// (the others wait in the conversation).
static Bytes FinalAnswer(MGRState *state, const MGRAnswer &answer) {
  MGWAnswerFields header;
  header.code = answer.code;
  header.answerValue = answer.value;
  MGPLayout how;
  if (answer.kind == MGR_SPLIT) how.piece = answer.piece;
  if (answer.kind == MGR_PACKED) how.packing = MGP_PACK_FORCED;
  how.fields = answer.fields;
  Bytes head, first;
  MGWMakeAnswer(header, nullptr, 0, &head);
  const ErrorCode r =
      MGPLayOutParts(&state->conversation, head.data(), answer.payload.data(), answer.payload.size(), how, &first);
  // A negative result means the answer could not be laid out; the client gets a bad-size word
  // answer instead, and the violation records it.
  if (r < 0) {
    state->violations.push_back("script: an answer longer than the largest request block");
    MGWWordsAnswer(NV3_ERR_GEN_BAD_SIZE, 0, &first);
    return first;
  }
  if (r == MGP_NOT_PACKED)
    state->violations.push_back("script: the packed answer does not fit one packet or is under 226 bytes");
  // Runs after the packet is laid out, so the stamped CRC word at 30 changes; flipping bits 0 and
  // 31 makes 0x12345678 become 0x92345679.
  if (answer.kind == MGR_BAD_CRC) BIOPutBE32(&first[30], BIOGetBE32(&first[30]) ^ 0x80000001u);
  return first;
}

// Whether two requests are the same but for their sequence numbers and
// CRC-32 words, as a request sent again must be.
static bool SameButStamps(const Bytes &first, const Bytes &again) {
  // The size check keeps both ranges in bounds; bytes 26 to 33 (the sequence number at 26, the CRC
  // at 30) are the only ones skipped.
  if (first.size() != again.size() || first.size() < size_t(kHeader)) return false;
  return std::equal(first.begin(), first.begin() + 26, again.begin()) &&
         std::equal(first.begin() + 34, first.end(), again.begin() + 34);
}

// Answers a whole request from the next script entry.
static ErrorCode AnswerRequest(MGRState *state, std::unique_lock<std::mutex> *hold, const Bytes &request,
                               Bytes *answer) {
  // A pending resend comes before the script: the repeated request gets its stored answer and no
  // script entry is used.
  if (state->resendPending) {
    state->resendPending = false;
    if (!SameButStamps(state->resendOf, request))
      state->violations.push_back("a request sent again differs from the first");
    *answer = FinalAnswer(state, state->resendAnswer);
    return 0;
  }
  // With an empty script, the default entry gives a plain answer of code 0 and no payload.
  MGRAnswer entry;
  if (!state->script.empty()) {
    entry = state->script.front();
    state->script.pop_front();
  }
  switch (entry.kind) {
  case MGR_QUEUED: {
    // The entry is stored as MGR_PLAIN, so a later poll for this id gets the final answer and is
    // not queued again.
    const uint32_t id = state->nextId++;
    entry.kind = MGR_PLAIN;
    state->queued[id] = entry;
    MGWWordsAnswer(KSV_ANSWER_QUEUED, int32_t(id), answer);
    return 0;
  }
  case MGR_SEND_AGAIN:
    entry.kind = MGR_PLAIN;
    state->resendPending = true;
    state->resendOf = request;
    state->resendAnswer = entry;
    MGWWordsAnswer(KSV_ERR_SEND_AGAIN, 0, answer);
    return 0;
  case MGR_SLOW: {
    const int32_t ms = entry.delayMs > 0 ? entry.delayMs : kDefaultSlowMs;
    // Releasing the lock lets MGRPush and the other readers run during the wait; the answer is
    // built only after the lock is taken back.
    hold->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    hold->lock();
    *answer = FinalAnswer(state, entry);
    return 0;
  }
  // *answer is left untouched; the caller sees the reset code instead.
  case MGR_CLOSED: MGSDropConnection(); return NV3_ERR_NL_RESET;
  default: *answer = FinalAnswer(state, entry); return 0;
  }
}

static ErrorCode Handle(MGRState *state, const uint8_t *packet, int32_t length, Bytes *answer) {
  std::unique_lock<std::mutex> hold(state->lock);
  std::vector<std::string> &lines = state->violations;
  // Too short to read a sequence number, so lastSequence stays as it was.
  if (packet == nullptr || length < kHeader) {
    lines.push_back("a packet shorter than its header");
    MGWWordsAnswer(NV3_ERR_GEN_BAD_SIZE, 0, answer);
    return 0;
  }
  const uint32_t sequence = BIOGetLE32(packet + 26);
  MGRCheckPacket(packet, length, state->lastSequence + 1, &lines);
  state->lastSequence = sequence;

  std::vector<const char *> faults;
  Bytes whole;
  // Any result other than MGP_WHOLE returns at once, with whatever MGPTake put in *answer; the
  // faults it met are noted first.
  const int32_t taken = MGPTake(&state->conversation, packet, length, &faults, answer, &whole);
  for (const char *fault : faults)
    Note(&lines, sequence, fault);
  if (taken != MGP_WHOLE) return 0;

  // A poll, identified by the action at 60, takes the queued answer by the id at 66. Erasing the
  // entry makes a second poll for the same id a violation, and polls are never added to
  // `requests`.
  if (BIOGetBE16(whole.data() + 60) == KSV_GET_RESPONSE) {
    auto found = state->queued.find(BIOGetBE32(whole.data() + 66));
    if (found == state->queued.end()) {
      Note(&lines, sequence, "a poll for a request id that was not given");
      MGWWordsAnswer(NV3_ERR_GEN_BAD_ARGUMENT, 0, answer);
      return 0;
    }
    if (whole.size() != size_t(kHeader)) Note(&lines, sequence, "a poll with a payload");
    const MGRAnswer entry = found->second;
    state->queued.erase(found);
    *answer = FinalAnswer(state, entry);
    return 0;
  }
  // Each other whole request is recorded, a resent one included, before it is answered.
  state->requests.push_back(whole);
  return AnswerRequest(state, &hold, whole, answer);
}

int32_t MGRCheckPacket(const uint8_t *packet, int32_t length, uint32_t expectedSequence,
                       std::vector<std::string> *lines) {
  // With nowhere to write, nothing is checked.
  if (lines == nullptr) return 0;
  const size_t before = lines->size();
  const uint32_t sequence = packet != nullptr && length >= kWords ? BIOGetLE32(packet + 26) : 0;
  if (packet == nullptr || length < kHeader || length > kPacketMax) {
    Note(lines, sequence, "a length outside 226 to 8192 bytes");
    return int32_t(lines->size() - before);
  }
  Bytes copy(packet, packet + length);
  // The CRC is taken over a copy with the CRC word zeroed, as the sender computed it, and compared
  // with the big-endian word in the packet.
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
  // The handler is taken off the server first, so no packet reaches it while the script is freed.
  if (server != nullptr) MGSSetRequestHandler(server, nullptr);
  delete script;
  return 0;
}

ErrorCode MGRPush(MGRScript *script, const MGRAnswer &answer) {
  std::lock_guard<std::mutex> hold(script->state->lock);
  script->state->script.push_back(answer);
  return 0;
}

// Resets only per-login state; the script entries, violations, recorded requests and nextId carry
// over to the new session.
ErrorCode MGRNewSession(MGRScript *script) {
  MGRState *state = script->state.get();
  std::lock_guard<std::mutex> hold(state->lock);
  state->lastSequence = 0;
  state->conversation = MGPConversation();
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

// The same path the server's handler takes, for a script attached with no server.
ErrorCode MGRHandlePacket(MGRScript *script, const uint8_t *packet, int32_t length, std::vector<uint8_t> *answer) {
  if (script == nullptr || answer == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  return Handle(script->state.get(), packet, length, answer);
}
