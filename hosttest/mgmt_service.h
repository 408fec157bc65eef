// The stand-in management server's side of the service and administration
// operations: an answerer that the server's request handler chains after
// MGSAnswerLoginRequest.
//
// Design note.
//
// The answerer sees each request packet in wire order and trusts none of
// it: the header's raw length is checked against the bytes that came, and
// every raw part is taken apart within its length. A request it cannot take
// apart is written down as a violation and answered with MGV_BAD_REQUEST,
// so a test asserts "no violation" instead of hanging.
//
// Each action the answerer takes has one handler in a table, which does
// what the request asks to the state and makes the reply; the table is
// also what says whether a request is the answerer's.
//
// The answers are laid out as the client must read them: a full header in
// wire order (answer code, value, second value, lengths, byte-order mark),
// then the raw part. A test scripts the server's data in MGVState, reads
// back what each request did to it, and can make the answers lie about
// their lengths.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hosttest/mgmt_router.h"
#include "hosttest/mgmt_wire.h"
#include "toolkit/foundation/errors.h"
// Answer codes of the stand-in: a request it cannot take apart, a client
// number it does not know.
constexpr int32_t MGV_BAD_REQUEST = -11;
constexpr int32_t MGV_NO_SUCH_CLIENT = -12;

// The ways an answer can lie about its lengths.
enum MGVLie : int32_t {
  MGV_TRUTH,           // every length as it is
  MGV_LIE_RAW_LENGTH,  // the raw length 64 bytes beyond the raw part sent
  MGV_LIE_COUNT,       // the client statistics count 3 beyond the records sent
  MGV_LIE_TEXT_LENGTH, // the configuration's and the log's text length 5000 beyond the text
  MGV_WORDS_ONLY,      // only the 38 transport bytes, code and value as they are
};

// A request as the server read it: its header, and its raw part.
struct MGVRequest : MGWHeader {
  std::vector<uint8_t> raw;
};

// A job block as the server reads it, and the data behind it.
struct MGVJob {
  uint32_t kind = 0, value = 0, flags = 0;
  std::vector<uint8_t> record; // the 16 bytes of the buffer record at 28
  std::vector<uint8_t> data;
};

struct MGVState {
  std::mutex lock; // MGVAnswer holds it; tests read between requests

  // --- Script ---
  MGVLie lie = MGV_TRUTH;
  // Actions answered with another code than their own (the value and raw
  // part are sent all the same, so a client that copies them shows it).
  std::map<uint16_t, int32_t> codes;
  int32_t clientNumber = 0;                                 // action 40's value
  std::map<int32_t, std::vector<uint8_t>> clients;          // 154 bytes by number
  int32_t displayLength = -1;                               // -1: the display as long as it comes out
  std::vector<uint8_t> config = std::vector<uint8_t>(1202); // the 1202-byte configuration
  int32_t configValue = 0;
  std::string configText;
  std::string log;            // the log that action 91 pages through
  bool logOtherOrder = false; // answer the log as a big-endian server does
  std::vector<uint8_t> serverStats = std::vector<uint8_t>(102);
  std::vector<std::vector<uint8_t>> clientStats; // 158 bytes each
  std::vector<uint8_t> serverStatus;
  int32_t statusValue = 0;
  int32_t programFlags = 0;
  std::vector<uint8_t> jobAnswer;     // the raw part of every job's answer
  std::vector<uint8_t> commandAnswer; // the raw part of every command's answer
  int32_t customValue = 0;

  // --- What the requests did ---
  int32_t tbpu = 0; // 1 on, 2 off
  int32_t autoExport = -1, journalMode = -1, logLevel = -1, declaredState = -1;
  std::set<uint32_t> commonFlags;
  std::vector<uint32_t> ulmg, ulcf;
  std::string admFirst, admSecond;
  bool dataFileOpen = false;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::vector<int32_t> removed;
  std::vector<MGVJob> jobs;
  std::vector<std::string> commands;
  std::vector<MGVRequest> requests; // every request answered, in order
  std::vector<std::string> violations;
};

// Reads a job request's raw part: the 366-byte block, then the data. 0;
// XNet 6 when the raw part is shorter than the block; General 4 for null.
ErrorCode MGVParseJob(const uint8_t *raw, uint32_t length, MGVJob *job);
// Answers one request packet of `length` bytes from the state: 0 with the
// answer in *answer; MG_NOT_MINE, no answer made, for an action that is not
// a service operation (and action 49 with REF 0, the user-name question);
// General 4 for a null argument or a packet shorter than its header.
ErrorCode MGVAnswer(MGVState *state, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);
// The answerer as one of a router's answerers: MGVAnswer on the decoded
// header. The state must outlive the answerer.
MGAnswerer MGVAnswerer(MGVState *state);
