// Scans, partial-key searches and SQL queries of the client library: the
// requests as bytes on the wire, the answers taken (hostile ones included),
// and whole walks against the stand-in server's scan answerer on loopback.
#include "client/api/scans.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/api/lifecycle.h"
#include "hosttest/mgmt_requests.h"
#include "hosttest/mgmt_scans.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"

namespace {

// Byte strings, compared whole so a failure prints both sides.
typedef std::vector<uint8_t> Bytes;

// The session key given to StartSession.
constexpr const char *kKey = "scan-key-0123456789";
// Sent big-endian at offset 50; the list source below accepts it for live scans only.
constexpr uint32_t kDBAC = 0x44424143;
// Accepted by the list source for archive scans only.
constexpr uint32_t kDBMG = 0x44424D47;
// Requests carry it 0-based (2) at offset 54 but as 3 in the value field at 66 for searches and
// queries.
constexpr int32_t kCompany = 3;

// Each int is cut to its low byte, so char constants and small numbers mix in one list.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes)
    out.push_back(uint8_t(b));
  return out;
}
// No NUL is added; texts with NULs inside are built with an explicit length by the callers.
Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string BufferText(GrowBuffer *buffer) {
  const int32_t n = BUFGetLength(buffer);
  // An empty buffer gives an empty string without locking.
  if (n <= 0) return std::string();
  // The lock gives the data's address; it is released after the copy.
  const char *at = static_cast<const char *>(BUFLock(buffer, 0));
  std::string text(at, size_t(n));
  BUFUnlock(buffer);
  return text;
}

// --- The requests and the answers taken, against a scripted server ---

// A session whose server checks every packet (MGRScript) and answers it
// from the script, or, when the test queued one, with a whole answer made
// by MGCMakeAnswer, whose header fields the script cannot set.
class ScanWire : public MgmtSession {
protected:
  // Opens the session first, then attaches the script, then sets the handler that uses both, then
  // the company.
  void SetUp() override {
    StartSession(kKey);
    ASSERT_EQ(MGRAttach(nullptr, &script), 0);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
      // Login packets are answered by the session's server before the script sees them.
      if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return ErrorCode(0);
      // The script checks and records each packet and produces its own answer.
      const ErrorCode handled = MGRHandlePacket(script, request, length, answer);
      // The action is read big-endian from offset 60 only when a whole 226-byte header came;
      // shorter packets count as action 0.
      const uint16_t action = length >= 226 ? BIOGetBE16(request + 60) : 0;
      // The queue is shared between Answer/WordsAnswer and the handler, so both lock it.
      std::lock_guard<std::mutex> hold(lock);
      // A queued answer replaces the script's only when the script accepted the packet and the
      // action is neither 29 nor 30, so those packets keep their scripted answers and do not use
      // up the queue.
      if (handled == 0 && action != 29 && action != 30 && !crafted.empty()) {
        *answer = crafted.front();
        crafted.pop_front();
      }
      return handled;
    });
    // The call returns the company it set, 3.
    ASSERT_EQ(KSVClientSetCurrentAzienda(kCompany), kCompany);
  }
  void TearDown() override {
    // Clears the handler before detaching, so it no longer reaches the script when it goes.
    if (server != nullptr) MGSSetRequestHandler(server, nullptr);
    if (script != nullptr) MGRDetach(nullptr, script);
    EndSession();
  }
  // Queues a whole answer with these header fields and payload.
  void Answer(const MGCAnswerFields &fields, const Bytes &payload) {
    Bytes answer;
    // MGCMakeAnswer builds the header fields the script cannot set.
    ASSERT_EQ(MGCMakeAnswer(fields, payload.data(), int32_t(payload.size()), &answer), 0);
    std::lock_guard<std::mutex> hold(lock);
    crafted.push_back(answer);
  }
  // Queues an answer of the 38 transport bytes alone.
  void WordsAnswer(int32_t code, int32_t value) {
    // Only the 38 transport bytes, with no header behind them.
    Bytes answer(38, 0);
    BIOPutBE32(&answer[10], uint32_t(code));
    BIOPutBE32(&answer[14], uint32_t(value));
    // The CRC-32 covers all 38 bytes while its own slot at 30 is still zero, then is stored there
    // big-endian.
    BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), uInt(answer.size()))));
    std::lock_guard<std::mutex> hold(lock);
    crafted.push_back(answer);
  }
  // Every request the script recorded, in the order sent.
  std::vector<Bytes> Received() {
    std::vector<Bytes> requests;
    MGRRequests(script, &requests);
    return requests;
  }
  // The script's complaints about packets that did not match it; empty means every packet passed.
  std::vector<std::string> Violations() {
    std::vector<std::string> lines;
    MGRViolations(script, &lines);
    return lines;
  }

  MGRScript *script = nullptr;
  std::mutex lock;
  std::deque<Bytes> crafted;
};

// Expected bytes at one offset of a request.
struct Field {
  int offset;
  Bytes bytes;
};

// One request-building call with the header bytes and payload it must send.
struct WireCase {
  const char *name;
  std::function<int32_t()> call;
  std::vector<Field> fields; // header bytes in wire order
  Bytes payload;             // the whole payload behind the header
};

TEST_F(ScanWire, EveryRequestCarriesItsFieldsAsTheTablesGiveThem) {
  static const uint8_t kKeyAB[] = {'A', 'B'};
  // Receives partial-key results; the calls here only send and their results are not checked.
  GrowBuffer found;
  ASSERT_EQ(BUFInitDefault(&found), 0);
  KSVSqlRow *row = KSVNewSqlRow();
  ASSERT_NE(row, nullptr);
  // Calls pass a record size of 0, so nothing is copied into it.
  uint8_t record[16];
  const Bytes dbac = B({0x44, 0x42, 0x41, 0x43});
  const Bytes zero4 = B({0, 0, 0, 0});
  // The REF the session puts at 56 when a call gives none.
  const Bytes sessionRef = B({0, 0, 0x30, 0x31});
  const Bytes company = B({0, kCompany - 1});
  const Bytes companyValue = B({0, 0, 0, kCompany});
  // Used length 226 (0xE2): a header with no payload.
  const Bytes used226 = B({0, 0, 0, 0xE2});
  // Traces of the used length at 118: locate sends 226 + 2 key bytes = 228 (0xE4); the query sends
  // 226 + 8 text bytes + NUL = 235 (0xEB).
  const WireCase cases[] = {
      {"scan open",
       [] { return KSVScanOpen(kDBAC, 2); },
       {{50, dbac},
        {54, company},
        {56, sessionRef},
        {60, B({0, 21})},
        {62, B({0, 0})},
        {66, zero4},
        {70, B({0, 0, 0, 2})},
        {78, B({0, 0})},
        {82, zero4},
        {118, used226}},
       {}},
      {"archive scan open",
       [] { return KSVScanArchOpen(kDBMG, 1); },
       {{50, B({0x44, 0x42, 0x4D, 0x47})}, {56, sessionRef}, {60, B({0, 22})}, {70, B({0, 0, 0, 1})}},
       {}},
      {"archive scan open with a REF",
       [] { return KSVScanArchOpenREF(kDBMG, 1, 0x01020304); },
       {{56, B({1, 2, 3, 4})}, {60, B({0, 22})}, {66, zero4}, {70, B({0, 0, 0, 1})}},
       {}},
      {"archive scan open with REF 0 keeps the session's",
       [] { return KSVScanArchOpenREF(kDBMG, 1, 0); },
       {{56, sessionRef}},
       {}},
      {"scan close",
       [] { return KSVScanClose(7); },
       {{50, zero4}, {60, B({0, 23})}, {66, B({0, 0, 0, 7})}, {118, used226}},
       {}},
      {"next",
       [&] { return KSVScanNext(kDBAC, 7, record, 0); },
       {{50, dbac}, {60, B({0, 3})}, {62, B({0, 3})}, {64, B({0, 0})}, {66, B({0, 0, 0, 7})}, {86, zero4}},
       {}},
      {"next, variant",
       [&] { return KSVScanNextVariant(kDBAC, 7, record, 0); },
       {{60, B({0, 3})}, {62, B({0, 3})}, {64, B({0xFF, 0xFF})}, {66, B({0, 0, 0, 7})}},
       {}},
      {"next with the key block",
       [&] { return KSVScanNextKey(kDBAC, 7, record, 0, nullptr); },
       {{60, B({0, 3})}, {62, B({0, 3})}, {64, B({0, 0})}},
       {}},
      {"locate",
       [&] { return KSVScanLocate(kDBAC, 7, kKeyAB, 2, record, 0); },
       {{60, B({0, 3})},
        {62, B({0, 2})},
        {66, B({0, 0, 0, 7})},
        {78, B({0, 0})},
        {82, B({0, 0, 0, 2})},
        {86, B({0, 0, 0, 2})},
        {118, B({0, 0, 0, 0xE4})}},
       Text("AB")},
      {"locate with the key block",
       [&] { return KSVScanLocateKey(kDBAC, 7, kKeyAB, 2, record, 0, nullptr); },
       {{60, B({0, 3})}, {62, B({0, 2})}, {86, B({0, 0, 0, 2})}},
       Text("AB")},
      {"find",
       [&] { return KSVScanFind(kDBAC, 7, kKeyAB, 2, record, 0); },
       {{60, B({0, 3})}, {62, B({0, 54})}, {82, B({0, 0, 0, 2})}, {86, B({0, 0, 0, 2})}},
       Text("AB")},
      {"archive next",
       [&] { return KSVScanArchNext(kDBMG, 8, record, 0); },
       {{60, B({0, 9})}, {62, B({0, 3})}, {66, B({0, 0, 0, 8})}},
       {}},
      {"archive next with the key block",
       [&] { return KSVScanArchNextKey(kDBMG, 8, record, 0, nullptr); },
       {{60, B({0, 9})}, {62, B({0, 3})}},
       {}},
      {"archive locate",
       [&] { return KSVScanArchLocate(kDBMG, 8, kKeyAB, 2, record, 0); },
       {{60, B({0, 9})}, {62, B({0, 2})}, {82, B({0, 0, 0, 2})}, {86, B({0, 0, 0, 2})}},
       Text("AB")},
      {"keys that start with",
       [&] { return KSVFindPartialKeys(kDBAC, 2, kKeyAB, 2, 1, &found, nullptr); },
       {{50, dbac},
        {54, company},
        {60, B({0, 19})},
        {66, companyValue},
        {70, B({0, 0, 0, 2})},
        {82, B({0, 0, 0, 2})},
        {86, B({0, 0, 0, 2})}},
       Text("AB")},
      {"keys that contain",
       [&] { return KSVFindPartialKeys(kDBAC, 3, kKeyAB, 2, 0, &found, nullptr); },
       {{60, B({0, 20})}, {66, companyValue}, {70, B({0, 0, 0, 3})}},
       Text("AB")},
      {"search from SD",
       [&] { return KSVFindFromSD(kDBAC, kKeyAB, 2, &found, nullptr); },
       {{50, dbac}, {60, B({0, 45})}, {66, companyValue}, {70, zero4}, {86, B({0, 0, 0, 2})}},
       Text("AB")},
      {"query open",
       [] { return KSVSqlQueryOpen("SELECT 1"); },
       {{50, zero4},
        {60, B({0, 76})},
        {66, companyValue},
        {82, B({0, 0, 0, 9})},
        {86, B({0, 0, 0, 9})},
        {118, B({0, 0, 0, 0xEB})}},
       B({'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0})},
      {"query close",
       [] { return KSVSqlQueryClose(5); },
       {{56, B({0, 0, 0, 5})}, {60, B({0, 77})}, {118, used226}},
       {}},
      {"row count", [] { return KSVNumRowsInQuery(5); }, {{56, B({0, 0, 0, 5})}, {60, B({0, 78})}}, {}},
      {"row fetch", [&] { return KSVFetchNextRowFromQuery(5, row); }, {{56, B({0, 0, 0, 5})}, {60, B({0, 79})}}, {}},
  };
  // Counts the requests already checked; each call must add exactly one more.
  size_t seen = 0;
  for (const WireCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The result is ignored; only the bytes sent are checked.
    c.call();
    const std::vector<Bytes> requests = Received();
    ASSERT_EQ(requests.size(), seen + 1);
    const Bytes &request = requests[seen++];
    // Header plus payload, nothing more.
    ASSERT_EQ(request.size(), 226 + c.payload.size());
    for (const Field &f : c.fields) {
      SCOPED_TRACE(f.offset);
      EXPECT_EQ(Bytes(request.begin() + f.offset, request.begin() + f.offset + long(f.bytes.size())), f.bytes);
    }
    EXPECT_EQ(Bytes(request.begin() + 226, request.end()), c.payload);
  }
  // Every packet also passed the script's own checks.
  EXPECT_EQ(Violations(), std::vector<std::string>());
  KSVDisposeSqlRow(row);
  BUFDispose(&found);
}

TEST_F(ScanWire, QueryTextUpTo32768BytesWithItsNulIsSentLongerIsRefused) {
  // 32767 characters plus the NUL make 32768 bytes sent.
  std::string text(32767, 'x');
  // The answer's value 9 becomes the query handle.
  MGRAnswer opened;
  opened.value = 9;
  MGRPush(script, opened);
  EXPECT_EQ(KSVSqlQueryOpen(text.c_str()), 9);
  std::vector<Bytes> requests = Received();
  ASSERT_EQ(requests.size(), 1u);
  // The head packet's header, then the whole text with its NUL.
  ASSERT_EQ(requests[0].size(), 226u + 32768u);
  // Both length fields at 82 and 86 carry the 32768 bytes.
  EXPECT_EQ(BIOGetBE32(&requests[0][82]), 32768u);
  EXPECT_EQ(BIOGetBE32(&requests[0][86]), 32768u);
  EXPECT_EQ(requests[0].back(), 0);

  text.push_back('x');
  // One byte more is refused before anything is sent: the request count stays 1.
  EXPECT_EQ(KSVSqlQueryOpen(text.c_str()), KSV_ERR_SQL_TOO_LONG);
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(KSVSqlQueryOpen(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(Violations(), std::vector<std::string>());
}

TEST_F(ScanWire, HandlesAndCountsComeFromTheAnswerValueOnlyOnSuccess) {
  struct Case {
    const char *name;
    std::function<int32_t()> call;
    int32_t code, value, expected;
  };
  // Traces: on code 0 the value becomes the result (5, 12, 50), but a close gives 0 whatever the
  // value; on a negative code that code is returned and the value ignored.
  const Case cases[] = {
      {"open", [] { return KSVScanOpen(kDBAC, 1); }, 0, 5, 5},
      {"open refused", [] { return KSVScanOpen(kDBAC, 1); }, -9, 5, -9},
      {"archive open", [] { return KSVScanArchOpen(kDBMG, 1); }, 0, 6, 6},
      {"close", [] { return KSVScanClose(5); }, 0, 77, 0},
      {"close refused", [] { return KSVScanClose(5); }, -4, 0, -4},
      {"query open", [] { return KSVSqlQueryOpen("SELECT KEY FROM DBAC"); }, 0, 12, 12},
      {"query open refused", [] { return KSVSqlQueryOpen("nonsense"); }, -8388612, 12, -8388612},
      {"row count", [] { return KSVNumRowsInQuery(12); }, 0, 50, 50},
      {"row count refused", [] { return KSVNumRowsInQuery(12); }, -3, 50, -3},
      {"query close", [] { return KSVSqlQueryClose(12); }, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MGRAnswer answer;
    answer.code = c.code;
    answer.value = c.value;
    MGRPush(script, answer);
    EXPECT_EQ(c.call(), c.expected);
  }
}

TEST_F(ScanWire, StepCopiesTheRecordFromTheMasterPositionAndTheKeyBlockFromTheStart) {
  // 112 bytes of raw part, then one 40-byte record.
  Bytes payload(112 + 40);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = uint8_t(i);
  MGCAnswerFields fields;
  fields.rawLength = 112;
  fields.entryCount = 1;
  fields.entryLength = 40;
  Answer(fields, payload);
  uint8_t record[40];
  uint8_t keyBlock[KSV_SCAN_KEY_BLOCK_SIZE];
  // The record comes from the master position (offset 112), the key block from the payload's
  // start.
  ASSERT_EQ(KSVScanNextKey(kDBAC, 7, record, 40, keyBlock), 0);
  EXPECT_EQ(Bytes(record, record + 40), Bytes(payload.begin() + 112, payload.end()));
  EXPECT_EQ(Bytes(keyBlock, keyBlock + 112), Bytes(payload.begin(), payload.begin() + 112));

  // A raw part of another length moves the master position with it.
  fields.rawLength = 5;
  Answer(fields, payload);
  ASSERT_EQ(KSVScanLocate(kDBAC, 7, "K", 1, record, 40), 0);
  EXPECT_EQ(Bytes(record, record + 40), Bytes(payload.begin() + 5, payload.begin() + 45));
}

TEST_F(ScanWire, HostileStepAnswersFillNothing) {
  struct Case {
    const char *name;
    uint32_t rawLength;
    size_t payload; // bytes that come
    int32_t size;   // the caller's record size
    bool keyBlock;
    bool wordsOnly;
    int32_t code;
    int32_t expected;
  };
  // Traces: raw 200 is past 150 bytes; 0xFFFFFFF0 + 10 wraps in 32 bits yet is refused; 112 + 40 =
  // 152 is past 142; a key block wanted from only 100 bytes is refused; 38 transport bytes alone
  // have no header; a refusal returns its code though 152 bytes came.
  const Case cases[] = {
      {"raw length beyond the payload", 200, 150, 10, false, false, 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"raw length near 2^32", 0xFFFFFFF0u, 150, 10, false, false, 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"record beyond what came", 112, 142, 40, false, false, 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"key block beyond what came", 0, 100, 10, true, false, 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"transport words alone", 0, 0, 10, false, true, 0, NV3_ERR_XNT_SHORT_PAYLOAD},
      {"the server's refusal", 112, 152, 40, true, false, -4321, -4321},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wordsOnly) {
      WordsAnswer(c.code, 0);
    } else {
      MGCAnswerFields fields;
      fields.code = c.code;
      fields.rawLength = c.rawLength;
      // The entry length is the caller's record size, so the size check rests on raw length and
      // bytes received.
      fields.entryLength = uint32_t(c.size);
      Answer(fields, Bytes(c.payload, 0x5A));
    }
    uint8_t record[64];
    uint8_t keyBlock[KSV_SCAN_KEY_BLOCK_SIZE];
    std::memset(record, 0xEE, sizeof record);
    std::memset(keyBlock, 0xEE, sizeof keyBlock);
    EXPECT_EQ(KSVScanNextKey(kDBAC, 7, record, c.size, c.keyBlock ? keyBlock : nullptr), c.expected);
    // Nothing is written into the record or the key block on any of these answers.
    EXPECT_EQ(Bytes(record, record + sizeof record), Bytes(sizeof record, 0xEE));
    EXPECT_EQ(Bytes(keyBlock, keyBlock + sizeof keyBlock), Bytes(sizeof keyBlock, 0xEE));
  }
}

TEST_F(ScanWire, BadArgumentsSendNothing) {
  uint8_t record[8];
  GrowBuffer buffer;
  ASSERT_EQ(BUFInitDefault(&buffer), 0);
  // A negative size and a null record are refused before sending.
  EXPECT_EQ(KSVScanNext(kDBAC, 7, record, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVScanNext(kDBAC, 7, nullptr, 8), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVScanLocate(kDBAC, 7, nullptr, 4, record, 8), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVScanFind(kDBAC, 7, "K", -1, record, 8), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVFindPartialKeys(kDBAC, 1, "K", 1, 1, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVFindPartialKeys(kDBAC, 1, nullptr, 1, 1, &buffer, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVFetchNextRowFromQuery(1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  // A key larger than the block cannot be sent.
  const Bytes huge(400000, 'k');
  // 400000 key bytes fit no block, so the call fails with KSV_ERR_NO_BLOCK before anything is
  // sent.
  EXPECT_EQ(KSVScanLocate(kDBAC, 7, huge.data(), int32_t(huge.size()), record, 8), KSV_ERR_NO_BLOCK);
  // None of these calls sent a packet.
  EXPECT_EQ(Received().size(), 0u);
  BUFDispose(&buffer);
}

TEST_F(ScanWire, SearchAppendsTheResultBytesAndGivesTheValueAndSecondValue) {
  struct Case {
    const char *name;
    int32_t code;
    uint32_t entryLength;
    Bytes payload;
    bool wordsOnly;
    int32_t expected;
    std::string buffer; // after the call, which starts with "pre"
    int32_t second;     // out[1] after the call, which starts at -1
  };
  // Traces: 8 result bytes are appended behind "pre"; 9 claimed bytes against 8 received, or
  // 0xFFFFFFFF, are refused and the buffer keeps "pre"; out[1] gets the second value 77 only when
  // the answer is taken.
  const Case cases[] = {
      {"two keys", 0, 8, Text(std::string("K01\0K02\0", 8)), false, 2, std::string("preK01\0K02\0", 11), 77},
      {"none", 0, 0, {}, false, 0, "pre", 77},
      {"result bytes beyond the payload", 0, 9, Text(std::string("K01\0K02\0", 8)), false, NV3_ERR_XNT_SHORT_PAYLOAD,
       "pre", -1},
      {"result bytes near 2^32", 0, 0xFFFFFFFFu, Text("K01"), false, NV3_ERR_XNT_SHORT_PAYLOAD, "pre", -1},
      {"transport words alone", 0, 0, {}, true, NV3_ERR_XNT_SHORT_PAYLOAD, "pre", -1},
      {"the server's refusal", -42, 8, Text(std::string("K01\0K02\0", 8)), false, -42, "pre", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wordsOnly) {
      WordsAnswer(c.code, 0);
    } else {
      MGCAnswerFields fields;
      fields.code = c.code;
      fields.entryLength = c.entryLength;
      // The answer's value carries the count only on success.
      fields.value = c.code == 0 ? c.expected : 0;
      fields.secondValue = 77;
      Answer(fields, c.payload);
    }
    GrowBuffer buffer;
    ASSERT_EQ(BUFInitDefault(&buffer), 0);
    BUFAppend(&buffer, "pre", 3);
    int32_t out[2] = {-1, -1};
    EXPECT_EQ(KSVFindPartialKeys(kDBAC, 2, "K0", 2, 1, &buffer, out), c.expected);
    EXPECT_EQ(BufferText(&buffer), c.buffer);
    // out[0] is not written by this call.
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], c.second);
    BUFDispose(&buffer);
  }
}

TEST_F(ScanWire, FetchReplacesTheRowOnlyWithARowThatCameWhole) {
  KSVSqlRow *row = KSVNewSqlRow();
  ASSERT_NE(row, nullptr);
  // An old row whose bytes and number must survive a refused fetch.
  BUFAppend(&row->buffer, "old\0", 4);
  row->rowNumber = 99;

  MGCAnswerFields fields;
  fields.answerValue = 7;
  fields.entryLength = 6; // one byte more than came
  Answer(fields, Text(std::string("A\0BC\0", 5)));
  // Six bytes claimed but five came: refused, and the row stays as it was.
  EXPECT_EQ(KSVFetchNextRowFromQuery(3, row), NV3_ERR_XNT_SHORT_PAYLOAD);
  EXPECT_EQ(row->rowNumber, 99u);
  EXPECT_EQ(BufferText(&row->buffer), std::string("old\0", 4));

  // An end-of-rows code with no payload also leaves the row alone.
  fields.code = NV3_ERR_GEN_PAST_END;
  Answer(fields, {});
  EXPECT_EQ(KSVFetchNextRowFromQuery(3, row), NV3_ERR_GEN_PAST_END);
  EXPECT_EQ(row->rowNumber, 99u);

  fields.code = 0;
  fields.entryLength = 5;
  Answer(fields, Text(std::string("A\0BC\0", 5)));
  // A whole row replaces the buffer and takes its number from the answer value, 7.
  EXPECT_EQ(KSVFetchNextRowFromQuery(3, row), 0);
  EXPECT_EQ(row->rowNumber, 7u);
  EXPECT_EQ(BufferText(&row->buffer), std::string("A\0BC\0", 5));
  char text[8];
  // Fields count from 1; field 2 of "A\0BC\0" is "BC".
  EXPECT_EQ(KSVGetFieldFromSqlRow(2, text, row, sizeof text), 0);
  EXPECT_STREQ(text, "BC");
  KSVDisposeSqlRow(row);
}

// --- Fields of a row ---

TEST(SqlRow, FieldsAreCutToTheBufferAndMissingOnesFail) {
  struct Case {
    const char *name;
    std::string row;
    int32_t n, size;
    std::string text;
    int32_t expected;
  };
  // Traces on "A\0BC\0": field 3 lies past the last NUL, giving an empty text, which succeeds only
  // when size is at least the row's length + 1 (6 does, 5 gives -1); field 0 gives -1; "ABCDEF"
  // cut into 4 bytes gives "ABC" and -1.
  const Case cases[] = {
      {"second field, room enough", std::string("A\0BC\0", 5), 2, 4, "BC", 0},
      {"second field, room for its text but not its place", std::string("A\0BC\0", 5), 2, 3, "BC", -1},
      {"first field", std::string("A\0BC\0", 5), 1, 2, "A", 0},
      {"a field past the last", std::string("A\0BC\0", 5), 3, 64, "", 0},
      {"past the last, the row's length + 1 just fits", std::string("A\0BC\0", 5), 3, 6, "", 0},
      {"past the last, the row's length + 1 does not fit", std::string("A\0BC\0", 5), 3, 5, "", -1},
      {"past the last, right after the last NUL", std::string("A\0BC\0", 5), 4, 64, "", 0},
      {"field 0", std::string("A\0BC\0", 5), 0, 64, "", -1},
      {"last field without its NUL", std::string("A\0BC", 4), 2, 64, "BC", 0},
      {"row without any NUL", "ABC", 1, 64, "ABC", 0},
      {"a field cut to the buffer", std::string("ABCDEF\0", 7), 1, 4, "ABC", -1},
      {"an empty field", std::string("A\0\0C\0", 5), 2, 64, "", 0},
      {"the field after an empty one", std::string("A\0\0C\0", 5), 3, 64, "C", 0},
      {"an empty row", "", 1, 64, "", 0},
  };
  KSVSqlRow *row = KSVNewSqlRow();
  ASSERT_NE(row, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BUFClear(&row->buffer);
    BUFAppend(&row->buffer, c.row.data(), int32_t(c.row.size()));
    // 8 guard bytes of 'Q' beyond the given size catch writes past it.
    std::vector<char> text(size_t(c.size) + 8, 'Q');
    EXPECT_EQ(KSVGetFieldFromSqlRow(c.n, text.data(), row, c.size), c.expected);
    EXPECT_STREQ(text.data(), c.text.c_str());
    // The whole buffer is zero behind the text; nothing past it is touched.
    for (int32_t i = int32_t(c.text.size()); i < c.size; ++i)
      EXPECT_EQ(text[size_t(i)], 0) << i;
    // The byte just past the given size is still the guard.
    EXPECT_EQ(text[size_t(c.size)], 'Q');
  }
  char text[4];
  // A size of 0, a null buffer or a null row is a bad argument.
  EXPECT_EQ(KSVGetFieldFromSqlRow(1, text, row, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVGetFieldFromSqlRow(1, nullptr, row, 4), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVGetFieldFromSqlRow(1, text, nullptr, 4), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVDisposeSqlRow(row), 0);
  // Disposing of a null row is accepted.
  EXPECT_EQ(KSVDisposeSqlRow(nullptr), 0);
}

// --- Whole walks against the stand-in server's answerer ---

constexpr int32_t kRecords = 50;
constexpr int32_t kRecordSize = 40;

// A store of 50 DBAC records of company 3 (0-based 2): key 1 is the record
// id (4 bytes, big-endian so that byte order is number order), key 2 a
// 12-byte text "K000".."K049" blank-padded. Ids are given out of key order.
struct Store {
  // Entries for one key: 4-byte big-endian ids for key 1, 12-byte texts for key 2.
  std::vector<MGCEntry> Entries(int32_t keyNumber) const {
    std::vector<MGCEntry> entries;
    // Built from the last record down, so the list is out of key order.
    for (int32_t i = kRecords - 1; i >= 0; --i) {
      MGCEntry e;
      // 7 and 50 share no factor, so the ids cover 1000 to 1049 once each: record 1 gets 1007,
      // record 10 gets 1020.
      e.recordId = 1000 + (i * 7) % kRecords;
      // Every byte of record i is i, so record[0] names the record.
      e.record.assign(kRecordSize, uint8_t(i));
      char text[16];
      // "K%03d" and 8 blanks make 12 characters; only those 12 are taken, without the NUL.
      std::snprintf(text, sizeof text, "K%03d        ", i);
      if (keyNumber == 1) {
        e.key.resize(4);
        BIOPutBE32(e.key.data(), uint32_t(e.recordId));
      } else {
        e.key.assign(text, text + 12);
      }
      entries.push_back(e);
    }
    return entries;
  }
};

class ScanServer : public MgmtSession {
protected:
  void SetUp() override {
    StartSession(kKey);
    ASSERT_EQ(MGCNew(MGCListSource([this](uint32_t database, uint16_t company, int32_t keyNumber, bool archive,
                                          std::vector<MGCEntry> *entries) -> ErrorCode {
                       // DBAC's records are live, DBMG's archived: each only
                       // where it is kept.
                       if (database != (archive ? kDBMG : kDBAC) || (keyNumber != 1 && keyNumber != 2))
                         return NV3_ERR_GEN_NO_FIELD;
                       // Only 0-based company 2 has entries; another company gets an empty list
                       // with success.
                       if (company == kCompany - 1) *entries = store.Entries(keyNumber);
                       return 0;
                     }),
                     &scans),
              0);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
      if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return ErrorCode(0);
      const ErrorCode result = MGCAnswer(scans, request, length, answer);
      // A request the scan answerer does not handle is answered as a bad argument.
      return result == MG_NOT_MINE ? NV3_ERR_GEN_BAD_ARGUMENT : result;
    });
    ASSERT_EQ(KSVClientSetCurrentAzienda(kCompany), kCompany);
  }
  void TearDown() override {
    if (server != nullptr) MGSSetRequestHandler(server, nullptr);
    EndSession();
    // Freed after the session ends, when the handler no longer uses it.
    MGCFree(scans);
  }
  // The first 4 bytes of the key block, enough to tell "K025" from its neighbours.
  static std::string KeyOf(const uint8_t *keyBlock) { return std::string(reinterpret_cast<const char *>(keyBlock), 4); }

  Store store;
  MGCState *scans = nullptr;
};

TEST_F(ScanServer, ScanByKeyWalksEveryRecordInKeyOrderThenEnds) {
  const int32_t handle = KSVScanOpen(kDBAC, 1);
  ASSERT_GT(handle, 0);
  uint32_t last = 0;
  for (int32_t n = 0; n < kRecords; ++n) {
    uint8_t record[kRecordSize];
    uint8_t keyBlock[KSV_SCAN_KEY_BLOCK_SIZE];
    ASSERT_EQ(KSVScanNextKey(kDBAC, handle, record, kRecordSize, keyBlock), 0) << n;
    const uint32_t id = BIOGetBE32(keyBlock);
    // In key order the ids climb from 1000 to 1049, though the store lists them otherwise.
    EXPECT_EQ(id, uint32_t(1000 + n));
    EXPECT_GT(id, last);
    last = id;
  }
  uint8_t record[kRecordSize];
  std::memset(record, 0xEE, sizeof record);
  EXPECT_EQ(KSVScanNext(kDBAC, handle, record, kRecordSize), NV3_ERR_GEN_PAST_END);
  // A step past the end leaves the record untouched.
  EXPECT_EQ(Bytes(record, record + kRecordSize), Bytes(kRecordSize, 0xEE));
  EXPECT_EQ(KSVScanClose(handle), 0);
}

TEST_F(ScanServer, LocateInTheMiddleGoesOnFromThere) {
  const int32_t handle = KSVScanOpen(kDBAC, 2);
  ASSERT_GT(handle, 0);
  uint8_t record[kRecordSize];
  uint8_t keyBlock[KSV_SCAN_KEY_BLOCK_SIZE];
  // An exact locate: record 25.
  ASSERT_EQ(KSVScanLocateKey(kDBAC, handle, "K025", 4, record, kRecordSize, keyBlock), 0);
  EXPECT_EQ(KeyOf(keyBlock), "K025");
  EXPECT_EQ(record[0], 25);
  for (int32_t n = 26; n < kRecords; ++n) {
    ASSERT_EQ(KSVScanNextKey(kDBAC, handle, record, kRecordSize, keyBlock), 0);
    EXPECT_EQ(record[0], n);
  }
  EXPECT_EQ(KSVScanNext(kDBAC, handle, record, kRecordSize), NV3_ERR_GEN_PAST_END);
  // Back to an earlier key; a locate past every key finds nothing and
  // leaves the scan where it was.
  ASSERT_EQ(KSVScanLocate(kDBAC, handle, "K01", 3, record, kRecordSize), 0);
  EXPECT_EQ(record[0], 10);
  // "L" is past every key: no field, and the scan stays on "K010", so the next step gives 11.
  EXPECT_EQ(KSVScanLocate(kDBAC, handle, "L", 1, record, kRecordSize), NV3_ERR_GEN_NO_FIELD);
  ASSERT_EQ(KSVScanNext(kDBAC, handle, record, kRecordSize), 0);
  EXPECT_EQ(record[0], 11);
  // Find wants a key that starts with the bytes.
  ASSERT_EQ(KSVScanFind(kDBAC, handle, "K04", 3, record, kRecordSize), 0);
  EXPECT_EQ(record[0], 40);
  // No key starts with "K0491".
  EXPECT_EQ(KSVScanFind(kDBAC, handle, "K0491", 5, record, kRecordSize), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(KSVScanClose(handle), 0);
}

TEST_F(ScanServer, TwoScansOfOneSessionStayApartAndCloseReleasesEach) {
  const int32_t byText = KSVScanOpen(kDBAC, 2);
  const int32_t byId = KSVScanOpen(kDBAC, 1);
  ASSERT_GT(byText, 0);
  ASSERT_GT(byId, 0);
  ASSERT_NE(byText, byId);
  // Both scans count against session 0 at the server.
  EXPECT_EQ(MGCCursorCount(scans, 0), 2);
  uint8_t record[kRecordSize];
  uint8_t keyBlock[KSV_SCAN_KEY_BLOCK_SIZE];
  // The text scan moves to "K030" while the id scan starts from the beginning; each keeps its own
  // place.
  ASSERT_EQ(KSVScanLocate(kDBAC, byText, "K030", 4, record, kRecordSize), 0);
  for (int32_t n = 0; n < 5; ++n) {
    ASSERT_EQ(KSVScanNextKey(kDBAC, byId, record, kRecordSize, keyBlock), 0);
    EXPECT_EQ(BIOGetBE32(keyBlock), uint32_t(1000 + n));
    ASSERT_EQ(KSVScanNext(kDBAC, byText, record, kRecordSize), 0);
    EXPECT_EQ(record[0], 31 + n);
  }
  EXPECT_EQ(KSVScanClose(byText), 0);
  EXPECT_EQ(MGCCursorCount(scans, 0), 1);
  // The closed handle is gone at the server; the other scan goes on.
  EXPECT_EQ(KSVScanNext(kDBAC, byText, record, kRecordSize), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVScanClose(byText), NV3_ERR_GEN_BAD_ARGUMENT);
  ASSERT_EQ(KSVScanNextKey(kDBAC, byId, record, kRecordSize, keyBlock), 0);
  EXPECT_EQ(BIOGetBE32(keyBlock), 1005u);
  EXPECT_EQ(KSVScanClose(byId), 0);
  EXPECT_EQ(MGCCursorCount(scans, 0), 0);
  // A database or key the store does not have is refused at the open.
  EXPECT_EQ(KSVScanOpen(kDBAC, 9), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(MGCCursorCount(scans, 0), 0);
}

TEST_F(ScanServer, ArchiveScansWalkTheArchiveAndRefuseThePlainSteps) {
  // DBAC is only live and DBMG only archived, so each open of the wrong kind is refused.
  EXPECT_EQ(KSVScanArchOpen(kDBAC, 2), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(KSVScanOpen(kDBMG, 2), NV3_ERR_GEN_NO_FIELD);
  // An archive open with REF 0x55 still gets a positive handle.
  const int32_t handle = KSVScanArchOpenREF(kDBMG, 2, 0x55);
  ASSERT_GT(handle, 0);
  uint8_t record[kRecordSize];
  uint8_t keyBlock[KSV_SCAN_KEY_BLOCK_SIZE];
  ASSERT_EQ(KSVScanArchNextKey(kDBMG, handle, record, kRecordSize, keyBlock), 0);
  EXPECT_EQ(KeyOf(keyBlock), "K000");
  ASSERT_EQ(KSVScanArchLocate(kDBMG, handle, "K048", 4, record, kRecordSize), 0);
  EXPECT_EQ(record[0], 48);
  ASSERT_EQ(KSVScanArchNext(kDBMG, handle, record, kRecordSize), 0);
  EXPECT_EQ(record[0], 49);
  // A plain step on an archive handle is refused.
  EXPECT_EQ(KSVScanNext(kDBMG, handle, record, kRecordSize), NV3_ERR_GEN_BAD_ARGUMENT);
  // After "K049" the archive scan is at its end.
  EXPECT_EQ(KSVScanArchNext(kDBMG, handle, record, kRecordSize), NV3_ERR_GEN_PAST_END);
  EXPECT_EQ(KSVScanClose(handle), 0);
}

TEST_F(ScanServer, PartialKeysAppendTheTextsOfEveryMatchingKey) {
  GrowBuffer buffer;
  ASSERT_EQ(BUFInitDefault(&buffer), 0);
  int32_t out[2] = {0, 0};
  // Keys "K010" to "K019": 10 matches.
  EXPECT_EQ(KSVFindPartialKeys(kDBAC, 2, "K01", 3, 1, &buffer, out), 10);
  std::string expected;
  for (int32_t i = 10; i < 20; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%03d        ", i);
    // Each match is its 12-byte text plus a NUL: 13 bytes.
    expected += std::string(text, 12) + std::string(1, '\0');
  }
  EXPECT_EQ(BufferText(&buffer), expected);
  // out[1] is the id of the first match: 1000 + (10 * 7) % 50 = 1020.
  EXPECT_EQ(out[1], 1000 + (10 * 7) % kRecords);

  // Contains: every key with a 7 in it, appended behind what is there.
  EXPECT_EQ(KSVFindPartialKeys(kDBAC, 2, "7", 1, 0, &buffer, out), 5);
  EXPECT_EQ(BufferText(&buffer).size(), expected.size() + 5 * 13);

  // None: the buffer stays as it was and the result is 0.
  GrowBuffer empty;
  ASSERT_EQ(BUFInitDefault(&empty), 0);
  out[1] = -1;
  // No key starts with "Z": the buffer stays empty and out[1] is set to 0.
  EXPECT_EQ(KSVFindPartialKeys(kDBAC, 2, "Z", 1, 1, &empty, out), 0);
  EXPECT_EQ(BUFGetLength(&empty), 0);
  EXPECT_EQ(out[1], 0);
  BUFDispose(&empty);
  BUFDispose(&buffer);
}

TEST_F(ScanServer, QueryRowsComeAsNulSeparatedTexts) {
  const int32_t query = KSVSqlQueryOpen("SELECT ID, KEY FROM DBAC");
  ASSERT_GT(query, 0);
  EXPECT_EQ(KSVNumRowsInQuery(query), kRecords);
  // One open query for session 0.
  EXPECT_EQ(MGCQueryCount(scans, 0), 1);
  KSVSqlRow *row = KSVNewSqlRow();
  ASSERT_NE(row, nullptr);
  char text[32];
  for (int32_t n = 1; n <= kRecords; ++n) {
    ASSERT_EQ(KSVFetchNextRowFromQuery(query, row), 0);
    EXPECT_EQ(row->rowNumber, uint32_t(n));
    ASSERT_EQ(KSVGetFieldFromSqlRow(1, text, row, sizeof text), 0);
    // Rows come in id order: row n holds id 1000 + n - 1.
    EXPECT_EQ(std::string(text), std::to_string(1000 + n - 1));
    ASSERT_EQ(KSVGetFieldFromSqlRow(2, text, row, sizeof text), 0);
    EXPECT_EQ(text[0], '.'); // the key's first byte is 0: shown as a point
    // No third field: an empty text.
    EXPECT_EQ(KSVGetFieldFromSqlRow(3, text, row, sizeof text), 0);
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(KSVFetchNextRowFromQuery(query, row), NV3_ERR_GEN_PAST_END);
  EXPECT_EQ(KSVSqlQueryClose(query), 0);
  EXPECT_EQ(MGCQueryCount(scans, 0), 0);
  // A closed query's handle is refused.
  EXPECT_EQ(KSVNumRowsInQuery(query), NV3_ERR_GEN_BAD_ARGUMENT);
  // This statement is refused at open.
  EXPECT_EQ(KSVSqlQueryOpen("DROP TABLE DBAC"), NV3_ERR_GEN_BAD_ARGUMENT);
  KSVDisposeSqlRow(row);
}

} // namespace
