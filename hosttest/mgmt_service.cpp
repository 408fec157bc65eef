// The stand-in server's service and administration operations: one handler per action over a scripted state.

#include "hosttest/mgmt_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/api/action_codes.h"
#include "hosttest/mgmt_wire.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The longest raw part an answer carries; BuildAnswer cuts a longer one to it, so MGWMakeAnswer's
// size check never refuses the answer.
constexpr size_t kRawMax = MGW_ANSWER_MAX - MGW_HEADER_SIZE; // the longest answer
// The longest log page: what one answer packet carries. A client asks page
// by page from the offset the last one reached, so a page no longer than
// that loses nothing.
constexpr size_t kLogPageMax = MGW_PACKET_MAX - MGW_HEADER_SIZE - 8;
// A job's raw part is this fixed block followed by the job's data, so a raw part of exactly 366
// bytes is a job with no data.
constexpr uint32_t kJobBlock = 366;
constexpr uint32_t kJobRecordAt = 28;
// The record is raw bytes 28 to 43, which lie inside the block.
constexpr uint32_t kJobRecordSize = 16;
// ReadConfig pads or cuts the configuration to this size, and RefreshConfig takes only a raw part
// of exactly this size.
constexpr uint32_t kConfigSize = 1202;
// ClientData pads with zeros or cuts each client's bytes to this size.
constexpr uint32_t kClientDataSize = 154;
// KillPluArchive compares the request's target against this word.
constexpr uint32_t kLGAT = 0x4C474154; // 'LGAT'
constexpr int32_t kDefaultLogPage = 512;
constexpr uint32_t kLieExtra = 64;
constexpr uint32_t kCountExtra = 3;
constexpr uint32_t kTextExtra = 5000;

// What one action answers: code, value, second value and raw part.
struct Reply {
  // Stays 0 for a plain success; a handler sets it for a refusal it still answers with a reply,
  // and AnswerRequest may replace it with a scripted code.
  int32_t code = 0;
  int32_t value = 0;
  uint32_t secondValue = 0;
  Bytes raw;
  bool otherOrder = false; // the byte-order mark as a big-endian server writes it
};

} // namespace

// The text is cut to fit the 160-byte line. AnswerRequest holds the state's lock on every path
// that reaches this.
static void Violation(MGVState *state, const MGVRequest &request, const char *what) {
  char line[160];
  std::snprintf(line, sizeof line, "action %u: %s", unsigned(request.action), what);
  state->violations.push_back(line);
}

// Raw parts are little-endian, unlike the header, which MGWMakeAnswer writes big-endian.
static void PutLE32(Bytes *bytes, uint32_t value) {
  uint8_t word[4];
  BIOPutLE32(word, value);
  bytes->insert(bytes->end(), word, word + 4);
}

// The answer in wire order: transport words and header big-endian, then the
// raw part, with the lie the state asks for.
static Bytes BuildAnswer(const MGVState &state, const Reply &reply) {
  // MGV_WORDS_ONLY drops the header and the raw part altogether, so the client gets only the code
  // and the value.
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
  // Under MGV_LIE_RAW_LENGTH the header names 64 more bytes than are sent: a 100-byte raw part
  // goes out as 100 bytes with a raw length of 164.
  fields.rawLength = uint32_t(rawSize) + (state.lie == MGV_LIE_RAW_LENGTH ? kLieExtra : 0);
  // A big-endian server's 8 reads as 0x0800 after the client turns it.
  if (reply.otherOrder) fields.orderMark = 0x0800;
  MGWMakeAnswer(fields, reply.raw.data(), int32_t(rawSize), &answer);
  return answer;
}

// Kind, value and flags are little-endian words at 0, 4 and 8. The data is everything after byte
// 366: a 400-byte raw part gives 34 bytes of data.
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
  // Each text is a little-endian 4-byte length and then that many bytes. Comparing n with the
  // bytes left, not at + n with the size, keeps a huge length from wrapping. For example, 3 "abc"
  // 5 "hello" fills 16 bytes and gives true.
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
  // The four lengths come from header fields. The raw part is laid out as buffer, data 3, data 1,
  // data 2. Summing in 64 bits keeps four 32-bit lengths from wrapping past the check. rawLength
  // equals raw.size(), because AnswerRequest takes exactly that many bytes.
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
  // For example, with data "abc", "de", "z": a length of 4 gives "abc|", and 10 gives
  // "abc|de|z..".
  if (state.displayLength >= 0) out->resize(size_t(state.displayLength), '.');
  return true;
}

// A page of the log from the offset asked for, of the size asked for
// (512 for 0 or less): the next offset, the text's length, the text.
static Bytes LogPage(const MGVState &state, const MGVRequest &request) {
  // GetLog has checked that the raw part is 8 bytes. A negative size asked for is read as signed
  // and falls back to the default.
  const int32_t asked = int32_t(BIOGetLE32(&request.raw[0]));
  // Clamping the offset to the log's size keeps the subtraction below from wrapping. An offset at
  // or past the end gives an empty page whose next offset is the log's size.
  const uint32_t from = std::min<uint32_t>(BIOGetLE32(&request.raw[4]), uint32_t(state.log.size()));
  const size_t page = std::min<size_t>(asked > 0 ? size_t(asked) : size_t(kDefaultLogPage), kLogPageMax);
  // For example, a 1000-byte log read from 800 with a page of 512 gives n = 200 and a next offset
  // of 1000.
  const size_t n = std::min(page, state.log.size() - from);
  // The lie raises only the stated length; just n bytes of text follow.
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

// A client's data by the number in the second value.
static ErrorCode ClientData(MGVState *state, const MGVRequest &request, Reply *reply) {
  // The number comes from the second value here, while RemoveClient takes it from the value.
  const auto found = state->clients.find(int32_t(request.secondValue));
  if (found == state->clients.end()) {
    // An unknown number still returns 0, so the refusal code goes out in a normal answer with an
    // empty raw part.
    reply->code = MGV_NO_SUCH_CLIENT;
  } else {
    reply->raw = found->second;
    reply->raw.resize(kClientDataSize);
  }
  return 0;
}

static ErrorCode DataToDisplay(MGVState *state, const MGVRequest &request, Reply *reply) {
  // Display writes nothing when the lengths do not add up, so the refusal carries no raw part.
  if (Display(*state, request, &reply->raw)) return 0;
  Violation(state, request, "raw length is not the sum of the four lengths");
  return MGV_BAD_REQUEST;
}

// Action 49 with REF 0 never gets here, because HandlerOf hands it to the login-time answerer, so
// this sees only nonzero REFs.
static ErrorCode TbpuMode(MGVState *state, const MGVRequest &request, Reply *) {
  if (request.ref != 1 && request.ref != 2) {
    Violation(state, request, "TBPU mode other than 1 or 2");
    return MGV_BAD_REQUEST;
  }
  state->tbpu = int32_t(request.ref);
  return 0;
}

static ErrorCode CommonFlag(MGVState *state, const MGVRequest &request, Reply *) {
  if (request.subMode == 1) {
    // The set keeps one copy of a flag set twice, and erasing a flag that is not set changes
    // nothing.
    state->commonFlags.insert(request.ref);
  } else if (request.subMode == 0) {
    state->commonFlags.erase(request.ref);
  } else {
    Violation(state, request, "common flag sub-mode other than 0 or 1");
    return MGV_BAD_REQUEST;
  }
  return 0;
}

static ErrorCode ReadConfig(MGVState *state, const MGVRequest &, Reply *reply) {
  // The layout is the 1202-byte configuration, the value, the text's length, then the text with no
  // terminator: 1210 bytes plus the text.
  reply->raw = state->config;
  reply->raw.resize(kConfigSize);
  PutLE32(&reply->raw, uint32_t(state->configValue));
  PutLE32(&reply->raw, uint32_t(state->configText.size()) + (state->lie == MGV_LIE_TEXT_LENGTH ? kTextExtra : 0));
  reply->raw.insert(reply->raw.end(), state->configText.begin(), state->configText.end());
  return 0;
}

static ErrorCode RefreshConfig(MGVState *state, const MGVRequest &request, Reply *) {
  if (request.raw.size() != kConfigSize) {
    Violation(state, request, "configuration not of 1202 bytes");
    return MGV_BAD_REQUEST;
  }
  // The whole 1202 bytes replace the configuration that later reads send back.
  state->config = request.raw;
  return 0;
}

static ErrorCode GetLog(MGVState *state, const MGVRequest &request, Reply *reply) {
  if (request.raw.size() != 8) {
    Violation(state, request, "log request not of 8 bytes");
    return MGV_BAD_REQUEST;
  }
  reply->raw = LogPage(*state, request);
  // The header's order mark is turned as well, so the client sees the same byte order in the mark
  // and in the page's two words.
  reply->otherOrder = state->logOtherOrder;
  return 0;
}

static ErrorCode LogLevel(MGVState *state, const MGVRequest &request, Reply *) {
  if (request.raw.size() != 4) {
    Violation(state, request, "log level not of 4 bytes");
    return MGV_BAD_REQUEST;
  }
  // The 4 bytes are read as a signed little-endian level.
  state->logLevel = int32_t(BIOGetLE32(request.raw.data()));
  return 0;
}

static ErrorCode AdminPassword(MGVState *state, const MGVRequest &request, Reply *) {
  if (TakePasswords(request.raw, &state->admFirst, &state->admSecond)) return 0;
  Violation(state, request, "password texts do not fill the raw part");
  return MGV_BAD_REQUEST;
}

static ErrorCode RemoveClient(MGVState *state, const MGVRequest &request, Reply *reply) {
  // The removed numbers are recorded in the order their removals came.
  const auto found = state->clients.find(int32_t(request.value));
  if (found == state->clients.end()) {
    reply->code = MGV_NO_SUCH_CLIENT;
  } else {
    state->clients.erase(found);
    state->removed.push_back(int32_t(request.value));
  }
  return 0;
}

static ErrorCode ClientStats(MGVState *state, const MGVRequest &, Reply *reply) {
  for (const Bytes &record : state->clientStats) {
    Bytes fixed = record;
    // Each record is padded with zeros or cut to 158 bytes.
    fixed.resize(158);
    reply->raw.insert(reply->raw.end(), fixed.begin(), fixed.end());
  }
  // Under MGV_LIE_COUNT the count names 3 more records than are sent.
  reply->secondValue = uint32_t(state->clientStats.size()) + (state->lie == MGV_LIE_COUNT ? kCountExtra : 0);
  return 0;
}

static ErrorCode RunJob(MGVState *state, const MGVRequest &request, Reply *reply) {
  MGVJob job;
  if (MGVParseJob(request.raw.data(), uint32_t(request.raw.size()), &job) < 0) {
    Violation(state, request, "job shorter than its block");
    return MGV_BAD_REQUEST;
  }
  // The answer's value is the length of the data after the block, so a 400-byte raw part answers
  // 34.
  reply->value = int32_t(job.data.size());
  reply->raw = state->jobAnswer;
  state->jobs.push_back(std::move(job));
  return 0;
}

static ErrorCode KillPluArchive(MGVState *state, const MGVRequest &request, Reply *) {
  if (request.target == kLGAT) return 0;
  Violation(state, request, "PLU archive kill not aimed at LGAT");
  return MGV_BAD_REQUEST;
}

static ErrorCode RunCommand(MGVState *state, const MGVRequest &request, Reply *reply) {
  // The last byte must be the NUL. The stored text stops at the first NUL, so "ls\0x\0" is
  // recorded as "ls".
  if (request.raw.empty() || request.raw.back() != 0) {
    Violation(state, request, "command text without its NUL");
    return MGV_BAD_REQUEST;
  }
  state->commands.emplace_back(reinterpret_cast<const char *>(request.raw.data()));
  reply->raw = state->commandAnswer;
  return 0;
}

// An action that changes nothing and answers its code.
static ErrorCode Acknowledge(MGVState *, const MGVRequest &, Reply *) { return 0; }

// What one action does to the state and answers: 0 with the reply made;
// MGV_BAD_REQUEST, with a violation written down, for a request it cannot
// take apart.
typedef ErrorCode (*ServiceHandler)(MGVState *state, const MGVRequest &request, Reply *reply);

// HandlerOf scans the table in order and takes the first entry whose action matches, so a repeated
// action would never reach its later entry.
struct ServiceAction {
  uint16_t action;
  ServiceHandler serve;
};

// Every action the answerer takes, and what it does.
static const ServiceAction kServiceActions[] = {
    {KSV_CLIENT_NUM,
     [](MGVState *s, const MGVRequest &, Reply *reply) {
       reply->value = s->clientNumber;
       return ErrorCode(0);
     }},
    {KSV_CLIENT_DATA, ClientData},
    {KSV_DATA2DISPLAY, DataToDisplay},
    {KSV_NEED_USERNM, TbpuMode},
    {KSV_SET_AUTOEXP,
     [](MGVState *s, const MGVRequest &r, Reply *) {
       // The REF is stored without a range check; the same holds for the journal mode below.
       s->autoExport = int32_t(r.ref);
       return ErrorCode(0);
     }},
    {KSV_SET_JOURNALMODE,
     [](MGVState *s, const MGVRequest &r, Reply *) {
       s->journalMode = int32_t(r.ref);
       return ErrorCode(0);
     }},
    {KSV_CHNG_CMMNFLAG, CommonFlag},
    {KSV_UPDATE_ULMG,
     [](MGVState *s, const MGVRequest &r, Reply *) {
       // Every update is appended, repeats included, so a test sees how many came and in what
       // order.
       s->ulmg.push_back(r.ref);
       return ErrorCode(0);
     }},
    {KSV_UPDATE_ULCF,
     [](MGVState *s, const MGVRequest &r, Reply *) {
       s->ulcf.push_back(r.ref);
       return ErrorCode(0);
     }},
    {KSV_READ_CONFIG, ReadConfig},
    {KSV_REFRESH_CONFIG, RefreshConfig},
    {KSV_GET_LOG, GetLog},
    {KSV_CHANGE_LEVELLOG, LogLevel},
    {KSV_CHANGE_ADM_PASS, AdminPassword},
    {KSV_DEL_ADMIN_JOUR, Acknowledge},
    {KSV_DUMP_JOURNAL, Acknowledge},
    {KSV_TEST_PROGRESS, Acknowledge},
    {KSV_OPEN_DATAFILE,
     [](MGVState *s, const MGVRequest &, Reply *) {
       s->dataFileOpen = true;
       return ErrorCode(0);
     }},
    {KSV_CLOSE_DATAFILE,
     [](MGVState *s, const MGVRequest &, Reply *) {
       s->dataFileOpen = false;
       return ErrorCode(0);
     }},
    {KSV_SEND_MSG,
     [](MGVState *s, const MGVRequest &r, Reply *) {
       // The raw part is kept whole as text, NULs included, together with the request's value.
       s->messages.emplace_back(int32_t(r.value), std::string(r.raw.begin(), r.raw.end()));
       return ErrorCode(0);
     }},
    {KSV_REMOVE_CLIENT, RemoveClient},
    {KSV_DECLARE_STATE,
     [](MGVState *s, const MGVRequest &r, Reply *) {
       s->declaredState = int32_t(r.value);
       return ErrorCode(0);
     }},
    {KSV_GET_SERVER_STAT,
     [](MGVState *s, const MGVRequest &, Reply *reply) {
       reply->raw = s->serverStats;
       // The server statistics are padded with zeros or cut to 102 bytes.
       reply->raw.resize(102);
       return ErrorCode(0);
     }},
    {KSV_GET_CLIENT_STAT, ClientStats},
    {KSV_SERVER_STATUS,
     [](MGVState *s, const MGVRequest &, Reply *reply) {
       // Unlike the other fixed-size answers, the status bytes are sent at whatever length the
       // test scripts.
       reply->raw = s->serverStatus;
       reply->secondValue = uint32_t(s->statusValue);
       return ErrorCode(0);
     }},
    {KSV_GET_PROGRAM_FLAGS,
     [](MGVState *s, const MGVRequest &, Reply *reply) {
       reply->value = s->programFlags;
       return ErrorCode(0);
     }},
    {KSV_JOB_EXEC, RunJob},
    {KSV_KILL_LGAT, KillPluArchive},
    {KSV_INTERNAL_CMD, RunCommand},
    {KSV_EXTRA_CUSTOM,
     [](MGVState *s, const MGVRequest &, Reply *reply) {
       reply->value = s->customValue;
       return ErrorCode(0);
     }},
};

// The handler of the request's action, or null when it is not the
// answerer's (action 49 with REF 0 is the user-name question, which the
// login-time answerer takes).
static ServiceHandler HandlerOf(const MGWHeader &h) {
  // This check must come before the table lookup, because action 49 also appears there as the TBPU
  // mode.
  if (h.action == KSV_NEED_USERNM && h.ref == 0) return nullptr;
  for (const ServiceAction &entry : kServiceActions)
    if (entry.action == h.action) return entry.serve;
  return nullptr;
}

// The answerer's answer to a request whose header is read.
static ErrorCode AnswerRequest(MGVState *state, const MGWHeader &h, const uint8_t *request, int32_t length,
                               Bytes *answer) {
  const ServiceHandler serve = HandlerOf(h);
  // Foreign actions return before the lock is taken, so they leave no trace in the state and no
  // entry in requests.
  if (serve == nullptr) return MG_NOT_MINE;
  std::lock_guard<std::mutex> hold(state->lock);
  MGVRequest taken;
  static_cast<MGWHeader &>(taken) = h;
  Reply reply;
  // The subtraction assumes the packet is at least a header long. A request that claims more raw
  // bytes than came is answered with MGV_BAD_REQUEST and is not added to requests.
  if (h.rawLength > uint32_t(length - MGW_HEADER_SIZE)) {
    Violation(state, taken, "raw length beyond the packet");
    reply.code = MGV_BAD_REQUEST;
    *answer = BuildAnswer(*state, reply);
    return 0;
  }
  taken.raw.assign(request + MGW_HEADER_SIZE, request + MGW_HEADER_SIZE + h.rawLength);
  // The handler runs before the header checks below, so its own violation is written first. The
  // checks only write violations and never change the answer.
  const ErrorCode served = serve(state, taken, &reply);
  if (h.usedLength != uint32_t(length)) Violation(state, taken, "used length is not the packet's length");
  if (h.orderMark != 8 || h.headerMark != 32) Violation(state, taken, "marks other than 8 and 32");
  if (h.entryCount != 0) Violation(state, taken, "entry count other than 0");
  if (served < 0) {
    // A negative result throws away whatever the handler put in the reply and answers that code
    // alone.
    reply = Reply();
    reply.code = served;
  } else {
    const auto scripted = state->codes.find(h.action);
    // A scripted code replaces only the code. The value and raw part stay, and the code also
    // overrides a refusal such as MGV_NO_SUCH_CLIENT.
    if (scripted != state->codes.end()) reply.code = scripted->second;
  }
  // The request is kept even when its handler refused it.
  state->requests.push_back(std::move(taken));
  *answer = BuildAnswer(*state, reply);
  return 0;
}

ErrorCode MGVAnswer(MGVState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  return MGAreaAnswerBytes(state, AnswerRequest, request, length, answer, NV3_ERR_GEN_BAD_ARGUMENT,
                           NV3_ERR_GEN_BAD_ARGUMENT);
}

MGAnswerer MGVAnswerer(MGVState *state) { return MGAreaAnswerer(state, AnswerRequest); }
