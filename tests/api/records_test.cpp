// The record operations against the stand-in server's scripted handler on
// loopback with the cipher on: the request each one sends, field by field
// in wire order, and what each does with the answer.
#include "client/api/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/api/internal_error.h"
#include "client/api/request.h"
#include "hosttest/mgmt_requests.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr const char *kKey = "records-key-0123456789";
// The database identifier passed to every record call here; each request must carry it big-endian
// at offset 50, as the first test checks for every export.
constexpr uint32_t kDBAD = 0x44424144;
// All four bytes differ, so a request that put the id in the wrong byte order would fail the
// comparison at offset 66.
constexpr uint32_t kRecordId = 0x01020304;
// Expected at offset 56 whenever an operation sets no REF of its own. It is also expected when a
// REF of 0 is passed, as the first test's fourth case shows.
constexpr uint32_t kSessionRef = 0x3031; // the session's REF after the services open

// A header field of a request as it went on the wire (big-endian).
struct Field {
  // Byte offset from the start of the request, where the fixed header runs to 226.
  int32_t offset;
  // 2 reads a 16-bit field; WireField reads four bytes for any other width.
  int32_t width;
  // The value the field must hold, compared after big-endian decoding.
  uint32_t value;
};

// The caller must keep offset plus width inside `request`. The first test asserts at least 226
// bytes before any field is read, and every offset it checks lies below that.
uint32_t WireField(const Bytes &request, const Field &f) {
  return f.width == 2 ? BIOGetBE16(&request[size_t(f.offset)]) : BIOGetBE32(&request[size_t(f.offset)]);
}

// Ends every line, the last included, with a newline. An empty vector gives the empty string,
// which is what Violations is compared against.
std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

// Each test runs against a fresh session with one script attached, so the answers pushed and the
// requests recorded belong to that test alone.
class Records : public MgmtSession {
protected:
  // The session is started before the script is attached. An ASSERT failure here stops SetUp, so
  // `script` can stay null, which TearDown allows for.
  void SetUp() override {
    StartSession(kKey);
    ASSERT_EQ(MGRAttach(server, &script), 0);
    // The neutral value 2 checked at offset 54 in the first test follows from this call.
    ASSERT_EQ(KSVClientSetCurrentAzienda(3), 3); // company 2 in the header
  }
  // Undoes SetUp in reverse order: detach first, and only if MGRAttach filled in a script, then
  // end the session.
  void TearDown() override {
    if (script != nullptr) MGRDetach(server, script);
    EndSession();
  }
  // The list holds every request the script has seen since SetUp, not just the latest. Tests
  // compare its size before and after a call to count what that call sent.
  std::vector<Bytes> Received() {
    std::vector<Bytes> requests;
    MGRRequests(script, &requests);
    return requests;
  }
  // Queues one answer. Answers are taken in the order pushed, one per request, which the unlock
  // and archive-delete tests rely on. `fields` gives header values of the answer by offset, such
  // as 66 for a record id or 82 for a raw length.
  void Push(int32_t code, int32_t value = 0, Bytes payload = {}, std::vector<MGRField> fields = {}) {
    MGRAnswer answer;
    answer.code = code;
    answer.value = value;
    answer.payload = std::move(payload);
    answer.fields = std::move(fields);
    MGRPush(script, answer);
  }
  // The error reports (13) the host has heard.
  static int32_t ErrorReports() {
    // Only host calls coded as errors are counted. Server refusals that an operation simply
    // returns must leave this at 0.
    int32_t n = 0;
    for (const HostCall &call : gHost.calls)
      n += call.code == KSV_HOST_ERROR ? 1 : 0;
    return n;
  }
  // An answer of code 0 whose payload comes in `packets` packets.
  void PushInPackets(int32_t packets, Bytes payload, std::vector<MGRField> fields) {
    MGRAnswer answer;
    answer.kind = MGR_SPLIT;
    // Rounds up, so the last packet takes the remainder. For example, 10,000 bytes in 3 packets
    // gives pieces of 3,334, 3,334 and 3,332; in 2 packets, two of 5,000.
    answer.piece = int32_t((payload.size() + size_t(packets) - 1) / size_t(packets));
    answer.value = 0;
    answer.payload = std::move(payload);
    answer.fields = std::move(fields);
    MGRPush(script, answer);
  }
  // The empty string means the script recorded no violation at all.
  std::string Violations() {
    std::vector<std::string> lines;
    MGRViolations(script, &lines);
    return Joined(lines);
  }

  // Null until MGRAttach in SetUp fills it in; TearDown detaches only a non-null script.
  MGRScript *script = nullptr;
};

// Eight bytes, so key cases expect 8 at both offset 86 and offset 82 and send these bytes as the
// whole payload.
const Bytes kKeyBytes = {'A', 'D', '0', '1', ' ', ' ', ' ', ' '};
// Thirteen bytes, the length that writes expect at offset 86 and behind the header.
const Bytes kRecord = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
// Sent whole behind kRecord when a master-detail call passes 3 and 2; those counts appear at
// offsets 94 and 80.
const Bytes kRows = {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3};

// Every export's request: the action at 60, the fields the operation sets,
// and the payload behind the header, byte for byte. Fields not named in a
// row are checked at their neutral value by the common fields below.
TEST_F(Records, EachExportSendsItsHeaderFieldsAndPayload) {
  // No answer is pushed in this test, so results are ignored. Only the request each call sends is
  // checked.
  uint8_t buffer[64];
  uint32_t id = 0;
  uint32_t spec[2] = {};
  int32_t out = 0;
  // Each of the KSV_KEY_BLOCK_SIZE bytes holds its own index, so a shifted or partial copy of the
  // block into the payload fails the byte comparison.
  uint8_t keyBlock[KSV_KEY_BLOCK_SIZE];
  for (int32_t i = 0; i < KSV_KEY_BLOCK_SIZE; ++i)
    keyBlock[i] = uint8_t(i);
  const Bytes keyBlockBytes(keyBlock, keyBlock + KSV_KEY_BLOCK_SIZE);
  // The master-detail payload order: the record first, then the rows directly behind it.
  Bytes masterAndRows = kRecord;
  masterAndRows.insert(masterAndRows.end(), kRows.begin(), kRows.end());
  const char *key = reinterpret_cast<const char *>(kKeyBytes.data());
  const int32_t keyLength = int32_t(kKeyBytes.size());
  const int32_t recordLength = int32_t(kRecord.size());

  // One export per case. `call` must send exactly one request, and `payload` is everything
  // expected from byte 226 onward.
  struct Case {
    const char *name;
    std::function<void()> call;
    uint16_t action;
    std::vector<Field> fields; // besides the action
    Bytes payload;
  };
  // Neutral values: sub-mode 0, variant 0, value 0, key number 0, second
  // value 0, entry count 0, detail count 0, raw length 0, entry length 0,
  // detail length 0, REF the session's, company 2.
  const Case cases[] = {
      {"KSVGetRecordFromRecID",
       [&] { KSVGetRecordFromRecID(kDBAD, kRecordId, buffer, 8); },
       3,
       {{66, 4, kRecordId}},
       {}},
      {"KSVGetArchFromRecID", [&] { KSVGetArchFromRecID(kDBAD, kRecordId, buffer, 8); }, 9, {{66, 4, kRecordId}}, {}},
      {"KSVGetArchFromREFRecID swaps the REF's low bytes",
       [&] { KSVGetArchFromREFRecID(kDBAD, kRecordId, 0x1234, buffer, 8); },
       9,
       {{66, 4, kRecordId}, {56, 4, 0x3412}},
       {}},
      {"KSVGetArchFromREFRecID with REF 0 keeps the session's",
       [&] { KSVGetArchFromREFRecID(kDBAD, kRecordId, 0, buffer, 8); },
       9,
       {{66, 4, kRecordId}, {56, 4, kSessionRef}},
       {}},
      {"KSVGetVariantFromRecID",
       [&] { KSVGetVariantFromRecID(kDBAD, kRecordId, buffer, 8); },
       3,
       {{66, 4, kRecordId}, {64, 2, 0xFFFF}},
       {}},
      {"KSVGetRecordFromKey",
       [&] { KSVGetRecordFromKey(kDBAD, 2, key, keyLength, buffer, 8); },
       3,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVDBDecode",
       [&] { KSVDBDecode(kDBAD, 2, key, keyLength, buffer, 8); },
       3,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVGetRecDataFromKey",
       [&] { KSVGetRecDataFromKey(kDBAD, 2, key, keyLength, buffer, 8, &id); },
       3,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVGetArchFromKey",
       [&] { KSVGetArchFromKey(kDBAD, 2, key, keyLength, buffer, 8); },
       9,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVGetArchDataFromKey",
       [&] { KSVGetArchDataFromKey(kDBAD, 2, key, keyLength, buffer, 8, &id); },
       9,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVGetArchFromREFKey swaps the REF's low bytes",
       [&] { KSVGetArchFromREFKey(kDBAD, 2, key, keyLength, 0x1234, buffer, 8); },
       9,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}, {56, 4, 0x3412}},
       kKeyBytes},
      {"KSVGetArchDataFromREFKey keeps the REF as given",
       [&] { KSVGetArchDataFromREFKey(kDBAD, 2, key, keyLength, 0x1234, buffer, 8, &id); },
       9,
       {{62, 2, 1}, {70, 4, 2}, {86, 4, 8}, {82, 4, 8}, {56, 4, 0x1234}},
       kKeyBytes},
      {"KSVGetNthDetail",
       [&] { KSVGetNthDetail(kDBAD, kRecordId, 7, buffer, 8); },
       3,
       {{62, 2, 1}, {70, 4, 0x524F5753}, {86, 4, 6}, {82, 4, 6}},
       {0x04, 0x03, 0x02, 0x01, 0x07, 0x00}},
      {"KSVGetNthVariantDetail",
       [&] { KSVGetNthVariantDetail(kDBAD, kRecordId, 7, buffer, 8); },
       3,
       {{62, 2, 1}, {64, 2, 0xFFFF}, {70, 4, 0x524F5753}, {86, 4, 6}, {82, 4, 6}},
       {0x04, 0x03, 0x02, 0x01, 0x07, 0x00}},
      {"KSVPutRecordFromRecID with record id 0 adds",
       [&] { KSVPutRecordFromRecID(kDBAD, 0, kRecord.data(), recordLength); },
       2,
       {{78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVPutRecordFromRecID with a record id writes",
       [&] { KSVPutRecordFromRecID(kDBAD, kRecordId, kRecord.data(), recordLength); },
       4,
       {{66, 4, kRecordId}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVPutArchFromRecID with record id 0",
       [&] { KSVPutArchFromRecID(kDBAD, 0, kRecord.data(), recordLength); },
       8,
       {{78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVPutArchFromRecID",
       [&] { KSVPutArchFromRecID(kDBAD, kRecordId, kRecord.data(), recordLength); },
       10,
       {{66, 4, kRecordId}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVPutArchFromREFRecID keeps the REF as given",
       [&] { KSVPutArchFromREFRecID(kDBAD, kRecordId, kRecord.data(), recordLength, 0x1234); },
       10,
       {{66, 4, kRecordId}, {56, 4, 0x1234}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVUpdateArch without a check, record id 0",
       [&] { KSVUpdateArch(kDBAD, 0x55, kRecord.data(), recordLength, 0, 0); },
       8,
       {{64, 2, 0x55}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVUpdateArch without a check",
       [&] { KSVUpdateArch(kDBAD, 0x55, kRecord.data(), recordLength, kRecordId, 0); },
       10,
       {{64, 2, 0x55}, {66, 4, kRecordId}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVUpdateArch with a check, record id 0",
       [&] { KSVUpdateArch(kDBAD, 0x55, kRecord.data(), recordLength, 0, -1); },
       0x8006,
       {{64, 2, 0x55}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVUpdateArch with a check",
       [&] { KSVUpdateArch(kDBAD, 0x55, kRecord.data(), recordLength, kRecordId, -1); },
       0x8007,
       {{64, 2, 0x55}, {66, 4, kRecordId}, {78, 2, 1}, {86, 4, 13}},
       kRecord},
      {"KSVAddMasterDetailEx with a check",
       [&] { KSVAddMasterDetailEx(kDBAD, 0x66, kRecord.data(), recordLength, kRows.data(), 3, 2, 1, 0x77, &out); },
       0x8006,
       {{64, 2, 0x66}, {78, 2, 1}, {86, 4, 13}, {80, 2, 2}, {94, 4, 3}, {70, 4, 0x77}},
       masterAndRows},
      {"KSVAddMasterDetail without a check",
       [&] { KSVAddMasterDetail(kDBAD, 0x66, kRecord.data(), recordLength, kRows.data(), 3, 2, 0, &out); },
       8,
       {{64, 2, 0x66}, {78, 2, 1}, {86, 4, 13}, {80, 2, 2}, {94, 4, 3}},
       masterAndRows},
      {"KSVKey2RecSpec",
       [&] { KSVKey2RecSpec(kDBAD, 2, key, keyLength, spec); },
       12,
       {{70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVKeyLocateRecSpec",
       [&] { KSVKeyLocateRecSpec(kDBAD, 2, key, keyLength, spec); },
       57,
       {{70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVKeyExists",
       [&] { KSVKeyExists(kDBAD, 2, key, keyLength); },
       12,
       {{70, 4, 2}, {86, 4, 8}, {82, 4, 8}},
       kKeyBytes},
      {"KSVGetData",
       [&] { KSVGetData(kDBAD, 2, 14, 9, keyBlock, buffer, 8); },
       14,
       {{66, 4, 9}, {70, 4, 2}, {74, 4, 1}, {82, 4, 112}},
       keyBlockBytes},
      {"KSVGetCache",
       [&] { KSVGetCache(kDBAD, 2, 9, keyBlock, buffer, 8, 5); },
       28,
       {{66, 4, 9}, {70, 4, 2}, {74, 4, 5}, {82, 4, 112}},
       keyBlockBytes},
      {"KSVGetKey",
       [&] { KSVGetKey(kDBAD, 2, 15, 9, keyBlock); },
       15,
       {{66, 4, 9}, {70, 4, 2}, {82, 4, 112}},
       keyBlockBytes},
      {"KSVLock", [&] { KSVLock(kDBAD, kRecordId); }, 35, {{66, 4, kRecordId}}, {}},
      {"KSVLockEx", [&] { KSVLockEx(kDBAD, kRecordId, &out); }, 35, {{66, 4, kRecordId}}, {}},
      {"KSVUnlock", [&] { KSVUnlock(kDBAD, kRecordId); }, 37, {{66, 4, kRecordId}}, {}},
      {"KSVDeleteRecordFromRecID", [&] { KSVDeleteRecordFromRecID(kDBAD, kRecordId); }, 5, {{66, 4, kRecordId}}, {}},
      {"KSVKillArchFromRecID", [&] { KSVKillArchFromRecID(kDBAD, kRecordId); }, 43, {{66, 4, kRecordId}}, {}},
      {"KSVAskDelete", [&] { KSVAskDelete(kDBAD, kRecordId); }, 32, {{66, 4, kRecordId}}, {}},
      {"KSVKillDeleting", [&] { KSVKillDeleting(kDBAD, kRecordId); }, 53, {{66, 4, kRecordId}}, {}},
      {"KSVConfirmDOC puts the document at the REF",
       [&] { KSVConfirmDOC(kDBAD, 0x0A0B0C0D); },
       81,
       {{56, 4, 0x0A0B0C0D}},
       {}},
      {"KSVGetKeyInfo", [&] { KSVGetKeyInfo(kDBAD, buffer, 8, &out); }, 68, {}, {}},
      {"KSVGetDBStatus puts the given company at 54", [&] { KSVGetDBStatus(kDBAD, 7, buffer); }, 69, {{54, 2, 7}}, {}},
  };
  // A neutral field is skipped whenever a case names any field at the same offset, whatever its
  // width. Every other header field must keep these values.
  const std::vector<Field> neutral = {{62, 2, 0}, {64, 2, 0}, {66, 4, 0},          {70, 4, 0}, {74, 4, 0},
                                      {78, 2, 0}, {80, 2, 0}, {82, 4, 0},          {86, 4, 0}, {90, 4, 0},
                                      {94, 4, 0}, {54, 2, 2}, {56, 4, kSessionRef}};
  // Cases share the session and the script. Request counts are therefore taken relative to
  // `before`, since Received keeps everything sent earlier in the loop.
  for (const Case &c : cases) {
    const size_t before = Received().size();
    c.call();
    const std::vector<Bytes> received = Received();
    // ASSERT returns from the whole test, so one case that sends nothing, or sends two requests,
    // hides every case after it.
    ASSERT_EQ(received.size(), before + 1) << c.name;
    const Bytes &request = received.back();
    // The header is 226 bytes; any payload follows it. Field reads below stay inside this length.
    ASSERT_GE(request.size(), 226u) << c.name;
    EXPECT_EQ(BIOGetBE32(&request[50]), kDBAD) << c.name;
    EXPECT_EQ(BIOGetBE16(&request[60]), c.action) << c.name;
    for (const Field &f : neutral) {
      bool named = false;
      for (const Field &g : c.fields)
        named |= g.offset == f.offset;
      if (!named) {
        EXPECT_EQ(WireField(request, f), f.value) << c.name << " at " << f.offset;
      }
    }
    for (const Field &f : c.fields)
      EXPECT_EQ(WireField(request, f), f.value) << c.name << " at " << f.offset;
    // Offset 118 holds the total length, header plus payload. For KSVPutRecordFromRecID that is
    // 226 + 13 = 239; for KSVGetData, 226 + KSV_KEY_BLOCK_SIZE.
    EXPECT_EQ(BIOGetBE32(&request[118]), 226 + c.payload.size()) << c.name;
    EXPECT_EQ(Bytes(request.begin() + 226, request.end()), c.payload) << c.name;
  }
  // Checked once, after all cases, so it covers every request sent in the loop.
  EXPECT_EQ(Violations(), "");
}

// Reads copy the answer's record from the master position (behind the
// answer's raw part) and touch the caller's buffer only on answer code 0.
TEST_F(Records, ReadsCopyTheRecordAtTheMasterPositionOnlyOnSuccess) {
  Bytes answer = {0xEE, 0xEE}; // a raw part of 2 bytes, then the record
  answer.insert(answer.end(), kRecord.begin(), kRecord.end());
  // Field 82 gives a raw length of 2, so the record is read from payload offset 2. Field 66
  // supplies the record id returned by the Data form.
  Push(0, 0, answer, {{82, 4, 2}, {66, 4, 4242}});
  uint8_t buffer[13];
  uint32_t id = 0;
  EXPECT_EQ(KSVGetRecDataFromKey(kDBAD, 2, kKeyBytes.data(), 8, buffer, 13, &id), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 13), kRecord);
  EXPECT_EQ(id, 4242u);

  // A refusal carrying a full record and an id of 99. Neither may reach the caller.
  Push(-1234, 0, kRecord, {{66, 4, 99}});
  // The 0x5A fill and the id of 7 are sentinels; they must survive the refused read unchanged.
  std::memset(buffer, 0x5A, sizeof buffer);
  id = 7;
  EXPECT_EQ(KSVGetArchDataFromKey(kDBAD, 2, kKeyBytes.data(), 8, buffer, 13, &id), -1234);
  EXPECT_EQ(Bytes(buffer, buffer + 13), Bytes(13, 0x5A));
  EXPECT_EQ(id, 7u);
  // A server refusal is only returned to the caller; it does not count as a host error report.
  EXPECT_EQ(ErrorReports(), 0);
}

// A read whose answer carries a record shorter than the caller's size (or
// none at all) fails as a scan step over the same answer does, with XNet 5
// and the caller's buffer as it was; a longer record fills the buffer and
// goes no further. Nothing of it is reported to the host.
TEST_F(Records, AShortRecordFailsReadsAndScanStepsAlike) {
  struct Case {
    const char *name;
    // Bytes in the answer's payload. No raw length is pushed, so the record starts at payload
    // offset 0.
    size_t answerLength;
    int32_t size;
    int32_t result;
  };
  // The boundary is an answer of exactly the caller's size. At 13 the read succeeds; at 12 it
  // fails.
  const Case cases[] = {{"longer", 20, 13, 0},
                        {"exact", 13, 13, 0},
                        {"one byte short", 12, 13, NV3_ERR_XNT_SHORT_PAYLOAD},
                        {"shorter", 5, 13, NV3_ERR_XNT_SHORT_PAYLOAD},
                        {"empty", 0, 13, NV3_ERR_XNT_SHORT_PAYLOAD}};
  // Two reads and two scan steps, run over identical answers so that their results and buffer
  // handling can be compared case by case.
  const std::function<int32_t(uint8_t *, int32_t)> steps[] = {
      [](uint8_t *b, int32_t n) { return KSVGetRecordFromRecID(kDBAD, 1, b, n); },
      [](uint8_t *b, int32_t n) { return KSVGetArchFromKey(kDBAD, 2, kKeyBytes.data(), 8, b, n); },
      [](uint8_t *b, int32_t n) { return KSVScanNext(kDBAD, 5, b, n); },
      [](uint8_t *b, int32_t n) { return KSVScanArchLocate(kDBAD, 5, kKeyBytes.data(), 8, b, n); },
  };
  // Baseline for the final check that none of these failures produced a host call.
  const size_t calls = gHost.calls.size();
  // The seed is advanced on each push, so every answer's bytes differ from the one before.
  uint32_t seed = 3;
  for (const Case &c : cases) {
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(std::string(c.name) + " in step " + std::to_string(i));
      const Bytes answer = RandomBytes(c.answerLength, seed++);
      Push(0, 0, answer);
      // 32 bytes is larger than any size passed. Bytes past `c.size` therefore show whether a copy
      // ran beyond the caller's size.
      uint8_t buffer[32];
      std::memset(buffer, 0x5A, sizeof buffer);
      EXPECT_EQ(steps[i](buffer, c.size), c.result);
      // On success exactly `c.size` bytes are copied, otherwise none. For "longer", 20 answer
      // bytes with size 13 copy 13, and bytes 13 to 31 stay 0x5A.
      const size_t copied = c.result == 0 ? size_t(c.size) : 0;
      EXPECT_EQ(Bytes(buffer, buffer + copied), Bytes(answer.begin(), answer.begin() + long(copied)));
      EXPECT_EQ(Bytes(buffer + copied, buffer + sizeof buffer), Bytes(sizeof buffer - copied, 0x5A));
    }
  }
  EXPECT_EQ(gHost.calls.size(), calls);
}

// Every read takes its record from the answer as the pump put it together:
// a record of 10,000 bytes that comes in two or three packets arrives whole,
// with the record id of the "Data" forms, and so do the entries and key
// blocks of the key-block requests and the key information.
TEST_F(Records, ReadsOfEachKindTakeAnAnswerOfSeveralPackets) {
  uint8_t buffer[10000 + 16];
  uint32_t id = 0;
  const Bytes record = RandomBytes(10000, 41);
  struct Read {
    const char *name;
    std::function<int32_t()> call;
    // Only the "Data" forms write the id; the others must leave it at the 0 set before each call.
    bool givesId;
  };
  const Read reads[] = {
      {"KSVGetRecordFromRecID", [&] { return KSVGetRecordFromRecID(kDBAD, 1, buffer, 10000); }, false},
      {"KSVGetArchFromRecID", [&] { return KSVGetArchFromRecID(kDBAD, 1, buffer, 10000); }, false},
      {"KSVGetArchFromREFRecID", [&] { return KSVGetArchFromREFRecID(kDBAD, 1, 0x1234, buffer, 10000); }, false},
      {"KSVGetVariantFromRecID", [&] { return KSVGetVariantFromRecID(kDBAD, 1, buffer, 10000); }, false},
      {"KSVGetRecordFromKey", [&] { return KSVGetRecordFromKey(kDBAD, 2, kKeyBytes.data(), 8, buffer, 10000); }, false},
      {"KSVGetRecDataFromKey", [&] { return KSVGetRecDataFromKey(kDBAD, 2, kKeyBytes.data(), 8, buffer, 10000, &id); },
       true},
      {"KSVGetArchFromKey", [&] { return KSVGetArchFromKey(kDBAD, 2, kKeyBytes.data(), 8, buffer, 10000); }, false},
      {"KSVGetArchDataFromKey",
       [&] { return KSVGetArchDataFromKey(kDBAD, 2, kKeyBytes.data(), 8, buffer, 10000, &id); }, true},
      {"KSVGetArchFromREFKey", [&] { return KSVGetArchFromREFKey(kDBAD, 2, kKeyBytes.data(), 8, 7, buffer, 10000); },
       false},
      {"KSVGetArchDataFromREFKey",
       [&] { return KSVGetArchDataFromREFKey(kDBAD, 2, kKeyBytes.data(), 8, 7, buffer, 10000, &id); }, true},
      {"KSVGetNthDetail", [&] { return KSVGetNthDetail(kDBAD, 1, 3, buffer, 10000); }, false},
      {"KSVGetNthVariantDetail", [&] { return KSVGetNthVariantDetail(kDBAD, 1, 3, buffer, 10000); }, false},
  };
  for (const Read &r : reads) {
    for (int32_t packets : {2, 3}) {
      SCOPED_TRACE(std::string(r.name) + " in " + std::to_string(packets) + " packets");
      // Every read gets field 66 as 4242. Forms that do not return an id must ignore it.
      PushInPackets(packets, record, {{66, 4, 4242}});
      std::memset(buffer, 0x5A, sizeof buffer);
      id = 0;
      // The transport sequence must advance by exactly the number of packets pushed, 2 or 3, for
      // one request.
      const uint32_t sequence = KSVTransportSequence();
      EXPECT_EQ(r.call(), 0);
      EXPECT_EQ(KSVTransportSequence() - sequence, uint32_t(packets));
      EXPECT_TRUE(Bytes(buffer, buffer + 10000) == record);
      EXPECT_EQ(Bytes(buffer + 10000, buffer + sizeof buffer), Bytes(16, 0x5A));
      EXPECT_EQ(id, r.givesId ? 4242u : 0u);
    }
  }

  // A key block, then 100 entries of 100 bytes; key information of 9,000.
  Bytes keyed = RandomBytes(KSV_KEY_BLOCK_SIZE, 42);
  const Bytes entries = RandomBytes(100 * 100, 43);
  keyed.insert(keyed.end(), entries.begin(), entries.end());
  const Bytes info = RandomBytes(9000, 44);
  // 10,000 bytes of entries plus a 16-byte guard, reused for all three kinds of request.
  std::vector<uint8_t> area(10000 + 16);
  uint8_t keyBlock[KSV_KEY_BLOCK_SIZE];
  int32_t length = 0;
  for (int32_t packets : {2, 3}) {
    SCOPED_TRACE(std::to_string(packets) + " packets");
    // A raw length of KSV_KEY_BLOCK_SIZE places the entries right after the block, and field 78
    // gives an entry count of 100.
    PushInPackets(packets, keyed, {{82, 4, KSV_KEY_BLOCK_SIZE}, {78, 2, 100}});
    std::fill(area.begin(), area.end(), 0x5A);
    // The result is the entry count from field 78. 100 entries of 100 bytes fill exactly the first
    // 10,000 bytes of the area.
    EXPECT_EQ(KSVGetCache(kDBAD, 1, 0, keyBlock, area.data(), 100, 100), 100);
    EXPECT_EQ(Bytes(keyBlock, keyBlock + KSV_KEY_BLOCK_SIZE), Bytes(keyed.begin(), keyed.begin() + 112));
    EXPECT_TRUE(Bytes(area.begin(), area.begin() + 10000) == entries);
    EXPECT_EQ(Bytes(area.begin() + 10000, area.end()), Bytes(16, 0x5A));

    // The same answer with a count of 1. KSVGetData is given a size of 10,000 and returns that
    // count.
    PushInPackets(packets, keyed, {{82, 4, KSV_KEY_BLOCK_SIZE}, {78, 2, 1}});
    std::fill(area.begin(), area.end(), 0x5A);
    EXPECT_EQ(KSVGetData(kDBAD, 1, 15, 0, keyBlock, area.data(), 10000), 1);
    EXPECT_TRUE(Bytes(area.begin(), area.begin() + 10000) == entries);

    // The raw length 9,000 is what the length out-parameter reports. The result, 6, comes from
    // field 74.
    PushInPackets(packets, info, {{82, 4, 9000}, {74, 4, 6}});
    std::fill(area.begin(), area.end(), 0x5A);
    EXPECT_EQ(KSVGetKeyInfo(kDBAD, area.data(), 9000, &length), 6);
    EXPECT_TRUE(Bytes(area.begin(), area.begin() + 9000) == info);
    EXPECT_EQ(length, 9000);
  }
  EXPECT_EQ(Violations(), "");
}

// A key turns into the record id (66) and the second value (74); a key the
// server does not know gives 0 and leaves the second word alone.
TEST_F(Records, KeysTurnIntoRecordSpecifications) {
  // The sentinels 55 and 66 show which words a call writes.
  uint32_t spec[2] = {55, 66};
  // Field 66 becomes spec[0] and the result; field 74 becomes spec[1].
  Push(0, 0, {}, {{66, 4, 321}, {74, 4, 654}});
  EXPECT_EQ(KSVKey2RecSpec(kDBAD, 2, kKeyBytes.data(), 8, spec), 321);
  EXPECT_EQ(spec[0], 321u);
  EXPECT_EQ(spec[1], 654u);

  spec[0] = 55;
  spec[1] = 66;
  // The refusal still carries 321 at 66. The result of 0 and spec[0] of 0 show that the value is
  // ignored when the code is not 0.
  Push(-1001, 0, {}, {{66, 4, 321}});
  EXPECT_EQ(KSVKeyLocateRecSpec(kDBAD, 2, kKeyBytes.data(), 8, spec), 0);
  EXPECT_EQ(spec[0], 0u);
  EXPECT_EQ(spec[1], 66u);

  Push(0, 0, {}, {{66, 4, 321}});
  // KSVKey2RecID returns field 66 directly.
  EXPECT_EQ(KSVKey2RecID(kDBAD, 2, kKeyBytes.data(), 8), 321);
  Push(0, 0, {}, {{66, 4, 321}});
  // KSVKeyExists gives 1 on code 0 and ignores the id the answer carries.
  EXPECT_EQ(KSVKeyExists(kDBAD, 2, kKeyBytes.data(), 8), 1);
  Push(-1001);
  EXPECT_EQ(KSVKeyExists(kDBAD, 2, kKeyBytes.data(), 8), 0);
}

// The key information is copied only when it fits: one byte short of the
// answer's raw part is -7027 with nothing copied; a raw length the answer
// does not carry is refused too.
TEST_F(Records, KeyInfoIsCopiedOnlyWhenItFits) {
  // Ten bytes form the whole payload, so the raw part is the entire answer.
  const Bytes info = RandomBytes(10, 8);
  uint8_t buffer[16];
  int32_t length = -1;

  Push(0, 0, info, {{82, 4, 10}, {74, 4, 3}});
  std::memset(buffer, 0x5A, sizeof buffer);
  // A size of 9 against a raw length of 10 is refused before copying. The buffer and `length`
  // (still -1) are left unchanged.
  EXPECT_EQ(KSVGetKeyInfo(kDBAD, buffer, 9, &length), KSV_ERR_KEY_INFO_SIZE);
  EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0x5A));
  EXPECT_EQ(length, -1);

  Push(0, 0, info, {{82, 4, 10}, {74, 4, 3}});
  // With an exact fit the result is field 74's value, 3, and `length` reports the raw length, 10.
  EXPECT_EQ(KSVGetKeyInfo(kDBAD, buffer, 10, &length), 3);
  EXPECT_EQ(Bytes(buffer, buffer + 10), info);
  EXPECT_EQ(length, 10);

  // The header claims a raw length of 5,000, but only 10 bytes came. The claim is refused however
  // large the caller's size is.
  Push(0, 0, info, {{82, 4, 5000}, {74, 4, 3}});
  std::memset(buffer, 0x5A, sizeof buffer);
  EXPECT_EQ(KSVGetKeyInfo(kDBAD, buffer, 100000, &length), NV3_ERR_XNT_SHORT_PAYLOAD);
  EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0x5A));
}

// The key-block requests hand the key block back from the raw part and the
// entries from the master position; their result is the entry count.
TEST_F(Records, KeyBlockRequestsGiveBackTheBlockAndTheEntries) {
  // The answer is the key block first, which field 82 marks as the raw part, then the entries.
  Bytes answer = RandomBytes(KSV_KEY_BLOCK_SIZE, 11);
  const Bytes entries = RandomBytes(3 * 8, 12);
  answer.insert(answer.end(), entries.begin(), entries.end());
  Push(0, 0, answer, {{82, 4, KSV_KEY_BLOCK_SIZE}, {78, 2, 3}});
  uint8_t keyBlock[KSV_KEY_BLOCK_SIZE] = {};
  uint8_t buffer[24] = {};
  // Arguments after `keyBlock`: the entry buffer, an entry length of 8 and a capacity of 3
  // entries. The result is field 78's count.
  EXPECT_EQ(KSVGetCache(kDBAD, 1, 0, keyBlock, buffer, 8, 3), 3);
  EXPECT_EQ(Bytes(keyBlock, keyBlock + KSV_KEY_BLOCK_SIZE), Bytes(answer.begin(), answer.begin() + 112));
  EXPECT_EQ(Bytes(buffer, buffer + 24), entries);
  // Fewer entries than room for them: the rest is zero, and nothing is
  // reported, as a cache may hold fewer.
  Push(0, 0, answer, {{82, 4, KSV_KEY_BLOCK_SIZE}, {78, 2, 3}});
  uint8_t roomy[40];
  std::memset(roomy, 0x5A, sizeof roomy);
  // There is room for 5 entries of 8 bytes, 40 in all. The answer has 3, so 24 bytes are copied
  // and the remaining 16 are set to zero rather than left as 0x5A.
  EXPECT_EQ(KSVGetCache(kDBAD, 1, 0, keyBlock, roomy, 8, 5), 3);
  EXPECT_EQ(Bytes(roomy, roomy + 24), entries);
  EXPECT_EQ(Bytes(roomy + 24, roomy + 40), Bytes(16, 0));
  EXPECT_EQ(ErrorReports(), 0);

  // A refused KSVGetKey returns the server's code as it is, with the block left all zero.
  Push(-77, 0, answer, {{82, 4, KSV_KEY_BLOCK_SIZE}});
  uint8_t untouched[KSV_KEY_BLOCK_SIZE] = {};
  EXPECT_EQ(KSVGetKey(kDBAD, 1, 15, 0, untouched), -77);
  EXPECT_EQ(Bytes(untouched, untouched + KSV_KEY_BLOCK_SIZE), Bytes(KSV_KEY_BLOCK_SIZE, 0));
}

// A refused unlock is logged on the server as one internal-error entry and
// its own code reaches the caller, even when the log entry is accepted.
TEST_F(Records, ARefusedUnlockIsLoggedAndStillReported) {
  // This user id must appear little-endian at offset 6 of the logged entry.
  KSVClientSetUserID(0x0BCD);
  // The first answer refuses the unlock; the second accepts the log request that follows it.
  Push(-1002);
  Push(0);
  EXPECT_EQ(KSVUnlock(kDBAD, kRecordId), -1002);
  const std::vector<Bytes> received = Received();
  // Exactly two requests: the unlock itself, then one log entry.
  ASSERT_EQ(received.size(), 2u);
  const Bytes &log = received[1];
  EXPECT_EQ(BIOGetBE32(&log[50]), 0x49455252u); // 'IERR'
  // The log request's action is 46, with field 78 at 1 and field 86 giving the entry length of 52.
  EXPECT_EQ(BIOGetBE16(&log[60]), 46);
  EXPECT_EQ(BIOGetBE16(&log[78]), 1);
  EXPECT_EQ(BIOGetBE32(&log[86]), 52u);
  ASSERT_EQ(log.size(), 226u + 52u);
  // The entry is little-endian, unlike the big-endian header. It holds the user at 6, the refusal
  // code at 8, an operation tag at 12 and the database at 16.
  const uint8_t *entry = &log[226];
  EXPECT_EQ(BIOGetLE16(entry + 6), 0x0BCD);
  EXPECT_EQ(int32_t(BIOGetLE32(entry + 8)), -1002);
  EXPECT_EQ(BIOGetLE32(entry + 12), 0x554E4C4Bu); // 'UNLK'
  EXPECT_EQ(BIOGetLE32(entry + 16), kDBAD);
  // No text accompanies an unlock refusal, so all 32 text bytes are zero.
  EXPECT_EQ(Bytes(entry + 20, entry + 52), Bytes(32, 0));

  Push(0);
  EXPECT_EQ(KSVUnlock(kDBAD, kRecordId), 0);
  // Three requests in all: the earlier two, then this unlock.
  EXPECT_EQ(Received().size(), 3u); // no log entry for an accepted unlock
}

// The value arguments do not map to offsets in order. The first goes to 0, the second to 2 and the
// third to 6; the fourth goes to 16, the fifth to 8 and the sixth to 12. The text fills 20 to 51.
TEST(InternalErrorEntry, LaysOutItsFieldsLittleEndian) {
  uint8_t entry[KSV_IERR_ENTRY_SIZE];
  ASSERT_EQ(KSVMakeInternalErrorEntry(entry, 0x1122, 0x33445566, 0x7788, 0x44424144, -2, 0x554E4C4B,
                                      "a text that is longer than thirty-two bytes"),
            0);
  // Offsets 20 to 51 hold the first 32 bytes of the text, "a text that is longer than thirt". It
  // is cut without a terminator, so the entry is 52 bytes.
  const Bytes expected = {0x22, 0x11, 0x66, 0x55, 0x44, 0x33, 0x88, 0x77, 0xFE, 0xFF, 0xFF, 0xFF, 0x4B,
                          0x4C, 0x4E, 0x55, 0x44, 0x41, 0x42, 0x44, 'a',  ' ',  't',  'e',  'x',  't',
                          ' ',  't',  'h',  'a',  't',  ' ',  'i',  's',  ' ',  'l',  'o',  'n',  'g',
                          'e',  'r',  ' ',  't',  'h',  'a',  'n',  ' ',  't',  'h',  'i',  'r',  't'};
  EXPECT_EQ(Bytes(entry, entry + KSV_IERR_ENTRY_SIZE), expected);
}

// An archive delete locks, deletes and unlocks; a refused lock stops it
// before anything is deleted.
TEST_F(Records, AnArchiveDeleteRunsInsideItsLock) {
  // The answers go in order to the lock, the delete and the unlock.
  Push(0);
  Push(-55);
  Push(0);
  // The delete's code is returned even though the unlock succeeded, and the unlock is still sent
  // after the failed delete.
  EXPECT_EQ(KSVDeleteArc(kDBAD, kRecordId), -55);
  std::vector<Bytes> received = Received();
  ASSERT_EQ(received.size(), 3u);
  // The actions in order: 35 for the lock, 11 for the delete, 37 for the unlock. Each request
  // carries the record id at 66.
  EXPECT_EQ(BIOGetBE16(&received[0][60]), 35);
  EXPECT_EQ(BIOGetBE16(&received[1][60]), 11);
  EXPECT_EQ(BIOGetBE16(&received[2][60]), 37);
  for (const Bytes &r : received)
    EXPECT_EQ(BIOGetBE32(&r[66]), kRecordId);

  // A refused lock yields KSV_ERR_LOCK_BEFORE_DELETE in place of the server's code. Only the lock
  // request is sent, taking the count from 3 to 4.
  Push(-1002);
  EXPECT_EQ(KSVDelRecordFromRecID(kDBAD, kRecordId), KSV_ERR_LOCK_BEFORE_DELETE);
  EXPECT_EQ(Received().size(), 4u);
}

// Answer values that operations hand out: the lock's and a new master's.
TEST_F(Records, AnswerValuesReachTheirOutWords) {
  int32_t value = 0;
  // The answer's value, 808, is what KSVLockEx writes to its out-word.
  Push(0, 808);
  EXPECT_EQ(KSVLockEx(kDBAD, kRecordId, &value), 0);
  EXPECT_EQ(value, 808);
  int32_t newId = -1;
  // The new master's id comes from the answer value when the code is 0.
  Push(0, 909);
  EXPECT_EQ(KSVAddMasterDetail(kDBAD, 0, kRecord.data(), 13, kRows.data(), 3, 2, 0, &newId), 0);
  EXPECT_EQ(newId, 909);
  newId = -1;
  // On a refusal the value 909 is not written, so the sentinel -1 remains.
  Push(-3, 909);
  EXPECT_EQ(KSVAddMasterDetail(kDBAD, 0, kRecord.data(), 13, kRows.data(), 3, 2, 0, &newId), -3);
  EXPECT_EQ(newId, -1);
}

// A record or master-detail payload that does not fit a block is refused
// with -7003 before anything is sent; so are lengths no block can hold.
TEST_F(Records, PayloadsThatDoNotFitAreNeverSent) {
  // 400,000 bytes, more than any block takes, used as the record or as the rows.
  const Bytes big(400000, 1);
  EXPECT_EQ(KSVPutRecordFromRecID(kDBAD, 1, big.data(), int32_t(big.size())), KSV_ERR_NO_BLOCK);
  EXPECT_EQ(KSVUpdateArch(kDBAD, 0, big.data(), int32_t(big.size()), 1, -1), KSV_ERR_NO_BLOCK);
  // Rows of 1,000 times 400 come to 400,000 bytes, behind a 13-byte master.
  EXPECT_EQ(KSVAddMasterDetail(kDBAD, 0, kRecord.data(), 13, big.data(), 1000, 400, 0, nullptr), KSV_ERR_NO_BLOCK);
  // 0x10000 times 0x10000 is 2^32, which would wrap to 0 in 32-bit arithmetic; the call is still
  // refused.
  EXPECT_EQ(KSVAddMasterDetail(kDBAD, 0, kRecord.data(), 13, big.data(), 0x10000, 0x10000, 0, nullptr),
            KSV_ERR_NO_BLOCK);
  // Negative lengths are refused too. The key read with length -1 and a null buffer never sends a
  // request.
  EXPECT_EQ(KSVPutRecordFromRecID(kDBAD, 1, kRecord.data(), -1), KSV_ERR_NO_BLOCK);
  EXPECT_EQ(KSVGetRecordFromKey(kDBAD, 1, kKeyBytes.data(), -1, nullptr, 0), KSV_ERR_NO_BLOCK);
  // None of the calls above reached the server.
  EXPECT_EQ(Received().size(), 0u);
}

} // namespace
