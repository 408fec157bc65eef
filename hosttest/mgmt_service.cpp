#include "hosttest/mgmt_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr size_t kRawMax = MGW_PACKET_MAX - MGW_HEADER_SIZE; // one answer packet
constexpr uint32_t kJobBlock = 366;
constexpr uint32_t kJobRecordAt = 28;
constexpr uint32_t kJobRecordSize = 16;
constexpr uint32_t kConfigSize = 1202;
constexpr uint32_t kClientDataSize = 154;
constexpr uint32_t kLGAT = 0x4C474154; // 'LGAT'
constexpr int32_t kDefaultLogPage = 512;
constexpr uint32_t kLieExtra = 64;
constexpr uint32_t kCountExtra = 3;
constexpr uint32_t kTextExtra = 5000;

// What one action answers: code, value, second value and raw part.
struct Reply {
  int32_t code = 0;
  int32_t value = 0;
  uint32_t secondValue = 0;
  Bytes raw;
  bool otherOrder = false; // the byte-order mark as a big-endian server writes it
};

} // namespace

static void Violation(MGVState *state, const MGVRequest &request, const char *what) {
  char line[160];
  std::snprintf(line, sizeof line, "action %u: %s", unsigned(request.action), what);
  state->violations.push_back(line);
}

static void PutLE32(Bytes *bytes, uint32_t value) {
  uint8_t word[4];
  BIOPutLE32(word, value);
  bytes->insert(bytes->end(), word, word + 4);
}

// The answer in wire order: transport words and header big-endian, then the
// raw part, with the lie the state asks for.
static Bytes BuildAnswer(const MGVState &state, const Reply &reply) {
  Bytes answer;
  if (state.lie == MGV_WORDS_ONLY) {
    MGWWordsAnswer(reply.code, reply.value, &answer);
    return answer;
  }
  const size_t rawSize = std::min(reply.raw.size(), kRawMax);
  MGWAnswerFields fields;
  fields.code = reply.code;
  fields.answerValue = reply.value;
  fields.secondValue = int32_t(reply.secondValue);
  fields.rawLength = uint32_t(rawSize) + (state.lie == MGV_LIE_RAW_LENGTH ? kLieExtra : 0);
  // A big-endian server's 8 reads as 0x0800 after the client turns it.
  if (reply.otherOrder) fields.orderMark = 0x0800;
  MGWMakeAnswer(fields, reply.raw.data(), int32_t(rawSize), &answer);
  return answer;
}

ErrorCode MGVParseRequest(const uint8_t *packet, int32_t length, MGVRequest *request) {
  MGWHeader h;
  if (request == nullptr || MGWReadHeader(packet, length, &h) < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  MGVRequest r;
  r.action = h.action;
  r.target = h.target;
  r.ref = h.ref;
  r.subMode = h.subMode;
  r.value = h.value;
  r.keyNumber = h.keyNumber;
  r.secondValue = h.secondValue;
  r.entryCount = h.entryCount;
  r.rawLength = h.rawLength;
  r.entryLength = h.entryLength;
  r.detailLength = h.detailLength;
  r.orderMark = h.orderMark;
  r.usedLength = h.usedLength;
  r.headerMark = h.headerMark;
  if (r.rawLength > uint32_t(length - MGW_HEADER_SIZE)) return NV3_ERR_XNT_WRONG_LENGTH;
  r.raw.assign(packet + MGW_HEADER_SIZE, packet + MGW_HEADER_SIZE + r.rawLength);
  *request = std::move(r);
  return 0;
}

ErrorCode MGVParseJob(const uint8_t *raw, uint32_t length, MGVJob *job) {
  if (raw == nullptr || job == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length < kJobBlock) return NV3_ERR_XNT_WRONG_LENGTH;
  job->kind = BIOGetLE32(raw);
  job->value = BIOGetLE32(raw + 4);
  job->flags = BIOGetLE32(raw + 8);
  job->record.assign(raw + kJobRecordAt, raw + kJobRecordAt + kJobRecordSize);
  job->data.assign(raw + kJobBlock, raw + length);
  return 0;
}

// Reads the two length-prefixed texts of a password change: true when they
// fill the raw part exactly.
static bool TakePasswords(const Bytes &raw, std::string *first, std::string *second) {
  size_t at = 0;
  std::string *texts[] = {first, second};
  for (std::string *text : texts) {
    if (raw.size() - at < 4) return false;
    const uint32_t n = BIOGetLE32(&raw[at]);
    at += 4;
    if (n > raw.size() - at) return false;
    text->assign(reinterpret_cast<const char *>(&raw[at]), n);
    at += n;
  }
  return at == raw.size();
}

// The display the stand-in makes of a Data2Display request: data 1, data 2
// and data 3 joined by '|', padded with '.' or cut to the state's length.
static bool Display(const MGVState &state, const MGVRequest &request, Bytes *out) {
  const uint64_t bufferLength = request.entryLength, length3 = request.detailLength;
  const uint64_t length1 = request.value, length2 = request.keyNumber;
  if (bufferLength + length3 + length1 + length2 != request.rawLength) return false;
  const uint8_t *at = request.raw.data();
  const uint8_t *data3 = at + bufferLength;
  const uint8_t *data1 = data3 + length3;
  const uint8_t *data2 = data1 + length1;
  out->assign(data1, data1 + length1);
  out->push_back('|');
  out->insert(out->end(), data2, data2 + length2);
  out->push_back('|');
  out->insert(out->end(), data3, data3 + length3);
  if (state.displayLength >= 0) out->resize(size_t(state.displayLength), '.');
  return true;
}

// A page of the log from the offset asked for, of the size asked for
// (512 for 0 or less): the next offset, the text's length, the text.
static Bytes LogPage(const MGVState &state, const MGVRequest &request) {
  const int32_t asked = int32_t(BIOGetLE32(&request.raw[0]));
  const uint32_t from = std::min<uint32_t>(BIOGetLE32(&request.raw[4]), uint32_t(state.log.size()));
  const size_t page = std::min<size_t>(asked > 0 ? size_t(asked) : size_t(kDefaultLogPage), kRawMax - 8);
  const size_t n = std::min(page, state.log.size() - from);
  const uint32_t textLength = uint32_t(n) + (state.lie == MGV_LIE_TEXT_LENGTH ? kTextExtra : 0);
  Bytes raw(8 + n);
  if (state.logOtherOrder) {
    BIOPutBE32(&raw[0], from + uint32_t(n));
    BIOPutBE32(&raw[4], textLength);
  } else {
    BIOPutLE32(&raw[0], from + uint32_t(n));
    BIOPutLE32(&raw[4], textLength);
  }
  if (n > 0) std::memcpy(raw.data() + 8, state.log.data() + from, n);
  return raw;
}

// Does what the request asks to the state and makes its reply: 0;
// MGV_NOT_MINE for another action; MGV_BAD_REQUEST (with a violation) for
// a request it cannot take apart.
static ErrorCode Serve(MGVState *state, const MGVRequest &request, Reply *reply) {
  const Bytes &raw = request.raw;
  switch (request.action) {
  case 40: reply->value = state->clientNumber; break;
  case 41: {
    const auto found = state->clients.find(int32_t(request.secondValue));
    if (found == state->clients.end()) {
      reply->code = MGV_NO_SUCH_CLIENT;
    } else {
      reply->raw = found->second;
      reply->raw.resize(kClientDataSize);
    }
    break;
  }
  case 33:
    if (!Display(*state, request, &reply->raw)) {
      Violation(state, request, "raw length is not the sum of the four lengths");
      return MGV_BAD_REQUEST;
    }
    break;
  case 49:
    if (request.ref == 0) return MGV_NOT_MINE; // the user-name question
    if (request.ref != 1 && request.ref != 2) {
      Violation(state, request, "TBPU mode other than 1 or 2");
      return MGV_BAD_REQUEST;
    }
    state->tbpu = int32_t(request.ref);
    break;
  case 74: state->autoExport = int32_t(request.ref); break;
  case 80: state->journalMode = int32_t(request.ref); break;
  case 51:
    if (request.subMode == 1) {
      state->commonFlags.insert(request.ref);
    } else if (request.subMode == 0) {
      state->commonFlags.erase(request.ref);
    } else {
      Violation(state, request, "common flag sub-mode other than 0 or 1");
      return MGV_BAD_REQUEST;
    }
    break;
  case 64: state->ulmg.push_back(request.ref); break;
  case 73: state->ulcf.push_back(request.ref); break;
  case 86: {
    reply->raw = state->config;
    reply->raw.resize(kConfigSize);
    PutLE32(&reply->raw, uint32_t(state->configValue));
    PutLE32(&reply->raw, uint32_t(state->configText.size()) + (state->lie == MGV_LIE_TEXT_LENGTH ? kTextExtra : 0));
    reply->raw.insert(reply->raw.end(), state->configText.begin(), state->configText.end());
    break;
  }
  case 87:
    if (raw.size() != kConfigSize) {
      Violation(state, request, "configuration not of 1202 bytes");
      return MGV_BAD_REQUEST;
    }
    state->config = raw;
    break;
  case 91:
    if (raw.size() != 8) {
      Violation(state, request, "log request not of 8 bytes");
      return MGV_BAD_REQUEST;
    }
    reply->raw = LogPage(*state, request);
    reply->otherOrder = state->logOtherOrder;
    break;
  case 93:
    if (raw.size() != 4) {
      Violation(state, request, "log level not of 4 bytes");
      return MGV_BAD_REQUEST;
    }
    state->logLevel = int32_t(BIOGetLE32(raw.data()));
    break;
  case 90:
    if (!TakePasswords(raw, &state->admFirst, &state->admSecond)) {
      Violation(state, request, "password texts do not fill the raw part");
      return MGV_BAD_REQUEST;
    }
    break;
  case 94:
  case 100:
  case 99: break;
  case 88: state->dataFileOpen = true; break;
  case 89: state->dataFileOpen = false; break;
  case 55: state->messages.emplace_back(int32_t(request.value), std::string(raw.begin(), raw.end())); break;
  case 75: {
    const auto found = state->clients.find(int32_t(request.value));
    if (found == state->clients.end()) {
      reply->code = MGV_NO_SUCH_CLIENT;
    } else {
      state->clients.erase(found);
      state->removed.push_back(int32_t(request.value));
    }
    break;
  }
  case 65: state->declaredState = int32_t(request.value); break;
  case 66:
    reply->raw = state->serverStats;
    reply->raw.resize(102);
    break;
  case 67:
    for (const Bytes &record : state->clientStats) {
      Bytes fixed = record;
      fixed.resize(158);
      reply->raw.insert(reply->raw.end(), fixed.begin(), fixed.end());
    }
    reply->secondValue = uint32_t(state->clientStats.size()) + (state->lie == MGV_LIE_COUNT ? kCountExtra : 0);
    break;
  case 98:
    reply->raw = state->serverStatus;
    reply->secondValue = uint32_t(state->statusValue);
    break;
  case 92: reply->value = state->programFlags; break;
  case 72: {
    MGVJob job;
    if (MGVParseJob(raw.data(), uint32_t(raw.size()), &job) < 0) {
      Violation(state, request, "job shorter than its block");
      return MGV_BAD_REQUEST;
    }
    reply->value = int32_t(job.data.size());
    reply->raw = state->jobAnswer;
    state->jobs.push_back(std::move(job));
    break;
  }
  case 70:
    if (request.target != kLGAT) {
      Violation(state, request, "PLU archive kill not aimed at LGAT");
      return MGV_BAD_REQUEST;
    }
    break;
  case 102:
    if (raw.empty() || raw.back() != 0) {
      Violation(state, request, "command text without its NUL");
      return MGV_BAD_REQUEST;
    }
    state->commands.emplace_back(reinterpret_cast<const char *>(raw.data()));
    reply->raw = state->commandAnswer;
    break;
  case 82: reply->value = state->customValue; break;
  default: return MGV_NOT_MINE;
  }
  return 0;
}

static bool IsMine(const MGVRequest &request) {
  static constexpr uint16_t kActions[] = {33, 40, 41, 49, 51, 55, 64, 65, 66, 67, 70, 72, 73, 74,  75,
                                          80, 82, 86, 87, 88, 89, 90, 91, 92, 93, 94, 98, 99, 100, 102};
  if (request.action == 49 && request.ref == 0) return false;
  return std::find(std::begin(kActions), std::end(kActions), request.action) != std::end(kActions);
}

ErrorCode MGVAnswer(MGVState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  if (state == nullptr || request == nullptr || answer == nullptr || length < MGW_HEADER_SIZE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(state->lock);
  MGVRequest parsed;
  const ErrorCode taken = MGVParseRequest(request, length, &parsed);
  Reply reply;
  if (taken < 0) {
    parsed.action = BIOGetBE16(request + 60);
    parsed.ref = BIOGetBE32(request + 56);
    if (!IsMine(parsed)) return MGV_NOT_MINE;
    Violation(state, parsed, "raw length beyond the packet");
    reply.code = MGV_BAD_REQUEST;
    *answer = BuildAnswer(*state, reply);
    return 0;
  }
  const ErrorCode served = Serve(state, parsed, &reply);
  if (served == MGV_NOT_MINE) return MGV_NOT_MINE;
  if (parsed.usedLength != uint32_t(length)) Violation(state, parsed, "used length is not the packet's length");
  if (parsed.orderMark != 8 || parsed.headerMark != 32) Violation(state, parsed, "marks other than 8 and 32");
  if (parsed.entryCount != 0) Violation(state, parsed, "entry count other than 0");
  if (served < 0) {
    reply = Reply();
    reply.code = served;
  } else {
    const auto scripted = state->codes.find(parsed.action);
    if (scripted != state->codes.end()) reply.code = scripted->second;
  }
  state->requests.push_back(std::move(parsed));
  *answer = BuildAnswer(*state, reply);
  return 0;
}
