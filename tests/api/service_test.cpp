// The service and administration operations against the stand-in server on
// loopback (cipher on): what each request carries, what the client makes of
// each answer, and answers that lie about their lengths.
#include "client/api/service.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/api/request.h"
#include "hosttest/mgmt_service.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"
#include "toolkit/foundation/growbuffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The key SetUp opens the session with; no test reads it back.
constexpr const char *kKey = "service-key-0123456789";
// The REF that most service requests carry in their header; Request below defaults to the same
// number.
constexpr uint32_t kSessionRef = 0x3031;
// Fills the bytes past what a call may write, so any overrun shows up as a changed byte.
constexpr uint8_t kCanary = 0xA5;
constexpr int64_t kAny = -1; // a header field the row does not check

// Copies the characters without a terminating NUL, so B("ciao") is 4 bytes; rows that expect the
// NUL build a std::string with an explicit length instead.
Bytes B(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Reads the whole content of a GrowBuffer into a string, sized from BUFGetLength.
std::string Text(const GrowBuffer &buffer) {
  std::string text(size_t(BUFGetLength(&buffer)), '\0');
  // An empty buffer skips the read, so BUFReadAt is never asked for zero bytes.
  if (!text.empty()) BUFReadAt(&buffer, text.data(), 0, int32_t(text.size()));
  return text;
}

// Starts a session with kKey and installs a handler that records every packet, then answers it
// from `state`. TearDown fails the test if the server wrote down any violation while answering.
class Service : public MgmtSession {
protected:
  void SetUp() override {
    StartSession(kKey);
    // Login-time actions first, then the service operations; the packets
    // are kept as they came for the tests of their bytes.
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
      {
        // The lock guards `packets`, which the handler fills while PacketCount and LastPacket read
        // it.
        std::lock_guard<std::mutex> hold(packetLock);
        packets.emplace_back(request, request + length);
      }
      // A zero from the login answerer means it took the packet, so the service answerer is not
      // consulted.
      if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return 0;
      const ErrorCode served = MGVAnswer(&state, request, length, answer);
      // A packet neither answerer claims gets MGV_BAD_REQUEST back rather than MG_NOT_MINE.
      return served == MG_NOT_MINE ? MGV_BAD_REQUEST : served;
    });
  }
  void TearDown() override {
    // Only the first violation is streamed; the ternary keeps an empty vector from being indexed.
    EXPECT_TRUE(state.violations.empty()) << (state.violations.empty() ? "" : state.violations[0]);
    EndSession();
  }
  // The one request the server answered since the last call.
  MGVRequest Last() {
    // Returns the newest recorded request and clears the list, so the next call sees only requests
    // made after this one; with none it flags a failure and returns a default MGVRequest.
    EXPECT_FALSE(state.requests.empty());
    if (state.requests.empty()) return MGVRequest();
    MGVRequest request = state.requests.back();
    state.requests.clear();
    return request;
  }
  size_t PacketCount() {
    std::lock_guard<std::mutex> hold(packetLock);
    return packets.size();
  }
  Bytes LastPacket() {
    // Returns a copy, so the caller can use it after the lock is released.
    std::lock_guard<std::mutex> hold(packetLock);
    return packets.empty() ? Bytes() : packets.back();
  }

  // What the test server holds, answers with and records; tests set its fields before a call and
  // read them afterwards.
  MGVState state;
  std::mutex packetLock;
  std::vector<Bytes> packets;
};

// --- Requests whose answer is its code (and value) ---

struct SimpleCase {
  // One call and what its request header and raw part must hold; the 64-bit fields let kAny (-1)
  // stand apart from every 32-bit value.
  const char *name;
  std::function<int32_t()> call;
  int32_t result;
  uint16_t action;
  int64_t ref, subMode, value, secondValue, target;
  Bytes raw;
};

TEST_F(Service, EachSimpleOperationSendsItsFieldsAndReturnsTheAnswer) {
  // A 1202-byte configuration, the same size the ReadConfig tests use.
  const Bytes config = RandomBytes(1202, 7);
  // Client 7 exists, so "remove client" with 0x10007 succeeds, while client 8 does not.
  state.clients[7] = Bytes(154, 1);
  // clientNumber and customValue are what "client number" and "custom call" must return as their
  // results.
  state.clientNumber = 23;
  state.programFlags = 0x5A;
  state.customValue = 4242;
  // Worked rows: TBPU 0 sends REF 2 and any nonzero mode REF 1; the journal mode -3 travels as
  // 0xFFFFFFFD; ULXX's second argument picks action 73 or 64; the log level goes in raw
  // little-endian; each password is a 4-byte little-endian length and its bytes; a message value
  // keeps its low 16 bits sign-extended, so 0xFFFF becomes 0xFFFFFFFF and 0x12345 becomes 0x2345;
  // RemoveClient sends only the low 16 bits (0x10007 becomes 7), whereas DeclareClientState sends
  // the whole 0x10005.
  const SimpleCase cases[] = {
      {"TBPU off", [] { return KSVSetTBPUMode(0); }, 0, 49, 2, 0, 0, 0, 0, {}},
      {"TBPU on", [] { return KSVSetTBPUMode(5); }, 0, 49, 1, 0, 0, 0, 0, {}},
      {"auto export on", [] { return KSVSetAutoExpMode(3); }, 0, 74, 1, 0, 0, 0, 0, {}},
      {"auto export off", [] { return KSVSetAutoExpMode(0); }, 0, 74, 0, 0, 0, 0, 0, {}},
      {"journal mode", [] { return KSVSetJournalMode(-3); }, 0, 80, 0xFFFFFFFD, 0, 0, 0, 0, {}},
      {"set common flag", [] { return KSVSetCommonFlag(9); }, 0, 51, 9, 1, 0, 0, 0, {}},
      {"clear common flag", [] { return KSVClearCommonFlag(9); }, 0, 51, 9, 0, 0, 0, 0, {}},
      {"ULCF update", [] { return KSVUpdateULXX(7, 0); }, 0, 73, 7, 0, 0, 0, 0, {}},
      {"ULMG update", [] { return KSVUpdateULXX(8, 1); }, 0, 64, 8, 0, 0, 0, 0, {}},
      {"refresh config", [&] { return KSVRefreshConfig(config.data()); }, 0, 87, kSessionRef, 0, 0, 0, 0, config},
      {"log level",
       [] { return KSVChangeLevelLog(0x01020304); },
       0,
       93,
       kSessionRef,
       0,
       0,
       0,
       0,
       {0x04, 0x03, 0x02, 0x01}},
      {"admin password",
       [] { return KSVChangeAdmPassword("abc", "de"); },
       0,
       90,
       kSessionRef,
       0,
       0,
       0,
       0,
       {3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e'}},
      {"empty admin password",
       [] { return KSVChangeAdmPassword("", ""); },
       0,
       90,
       kSessionRef,
       0,
       0,
       0,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"delete admin journal", [] { return KSVDelAdminJourn(); }, 0, 94, kSessionRef, 0, 0, 0, 0, {}},
      {"dump journal", [] { return KSVDumpJournal(); }, 0, 100, kSessionRef, 0, 0, 0, 0, {}},
      {"open data file", [] { return KSVOpenDataFile(); }, 0, 88, kSessionRef, 0, 0, 0, 0, {}},
      {"close data file", [] { return KSVCloseDataFile(); }, 0, 89, kSessionRef, 0, 0, 0, 0, {}},
      {"message, value 0xFFFF", [] { return KSVSendMessage("ciao", 0xFFFF); }, 0, 55, kSessionRef, 0, 0xFFFFFFFF, 0, 0,
       B("ciao")},
      {"message, value above 16 bits",
       [] { return KSVSendMessage("", 0x12345); },
       0,
       55,
       kSessionRef,
       0,
       0x2345,
       0,
       0,
       {}},
      {"remove client", [] { return KSVRemoveClient(0x10007); }, 0, 75, kSessionRef, 0, 7, 0, 0, {}},
      {"remove unknown client", [] { return KSVRemoveClient(8); }, MGV_NO_SUCH_CLIENT, 75, kAny, 0, 8, 0, 0, {}},
      {"declare state", [] { return KSVDeclareClientState(0x10005); }, 0, 65, kSessionRef, 0, 0x10005, 0, 0, {}},
      {"feedback test", [] { return KSVTestFeedback(); }, 0, 99, kSessionRef, 0, 0, 0, 0, {}},
      {"PLU archive kill", [] { return KSVKillArchivioPLU(); }, 0, 70, kSessionRef, 0, 0, 0, 0x4C474154, {}},
      {"client number", [] { return KSVClientNum(); }, 23, 40, kSessionRef, 0, 0, 0, 0, {}},
      {"program flags", [] { return KSVGetProgramFlags(nullptr); }, 0, 92, kSessionRef, 0, 0, 0, 0, {}},
      {"custom call", [] { return KSVExtraCustom(3, 0x1234); }, 4242, 82, 0x1234, 3, 0, 0, 0, {}},
  };
  // Each row must produce exactly one request, which Last consumes before the next row.
  for (const SimpleCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    const MGVRequest r = Last();
    EXPECT_EQ(r.action, c.action);
    // Only the unknown-client row skips the REF check.
    if (c.ref != kAny) {
      EXPECT_EQ(r.ref, uint32_t(c.ref));
    }
    EXPECT_EQ(r.subMode, uint16_t(c.subMode));
    EXPECT_EQ(r.value, uint32_t(c.value));
    EXPECT_EQ(r.secondValue, uint32_t(c.secondValue));
    EXPECT_EQ(r.target, uint32_t(c.target));
    // None of these operations sends entries.
    EXPECT_EQ(r.entryCount, 0);
    EXPECT_EQ(r.raw, c.raw);
  }
  // What the requests did on the server.
  EXPECT_EQ(state.tbpu, 1);
  EXPECT_EQ(state.autoExport, 0);
  EXPECT_EQ(state.journalMode, -3);
  EXPECT_TRUE(state.commonFlags.empty());
  EXPECT_EQ(state.ulcf, std::vector<uint32_t>{7});
  EXPECT_EQ(state.ulmg, std::vector<uint32_t>{8});
  EXPECT_EQ(state.config, config);
  EXPECT_EQ(state.logLevel, 0x01020304);
  EXPECT_EQ(state.admFirst, "");
  EXPECT_FALSE(state.dataFileOpen);
  ASSERT_EQ(state.messages.size(), 2u);
  EXPECT_EQ(state.messages[0], std::make_pair(-1, std::string("ciao")));
  EXPECT_EQ(state.removed, std::vector<int32_t>{7});
  EXPECT_EQ(state.declaredState, 0x10005);
}

// The value -2 must travel as 0xFFFFFFFE; the 228-byte packet is the 226-byte header followed by
// the 2 message bytes.
TEST_F(Service, HeaderFieldsTravelBigEndianAtTheirOffsets) {
  ASSERT_EQ(KSVSendMessage("hi", -2), 0);
  const Bytes packet = LastPacket();
  ASSERT_EQ(packet.size(), 228u);
  // REF (56), action 55 (60), sub-mode (62), variant (64), value 0xFFFFFFFE
  // (66), key number (70), second value (74), entry count (78), detail
  // count (80), raw length 2 (82).
  const Bytes fields(packet.begin() + 56, packet.begin() + 86);
  const Bytes expected = {0, 0, 0x30, 0x31, 0, 55, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0,
                          0, 0, 0,    0,    0, 0,  0, 0, 0, 0, 0,    0,    0,    0,    2};
  EXPECT_EQ(fields, expected);
  // The raw part begins right after the 226-byte header.
  EXPECT_EQ(Bytes(packet.begin() + 226, packet.end()), B("hi"));

  ASSERT_EQ(KSVUpdateULXX(0x0A0B0C0D, 0), 0);
  const Bytes ul = LastPacket();
  // ULXX puts its first argument in the REF slot at 56, ahead of action 73 at 60, both big-endian.
  EXPECT_EQ(Bytes(ul.begin() + 56, ul.begin() + 62), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0, 73}));
}

TEST_F(Service, AnswerValuesComeBackWhateverTheCode) {
  state.clientNumber = 31;
  // codes[action] is the code the server answers for that action; ClientNum still returns the
  // answer's value.
  state.codes[40] = -5;
  EXPECT_EQ(KSVClientNum(), 31); // the value, though the code is an error

  state.programFlags = 0x77;
  int32_t flags = -1;
  EXPECT_EQ(KSVGetProgramFlags(&flags), 0);
  EXPECT_EQ(flags, 0x77);
  // With a nonzero code GetProgramFlags returns the code and leaves the caller's int untouched.
  state.codes[92] = -6;
  flags = -1;
  EXPECT_EQ(KSVGetProgramFlags(&flags), -6);
  EXPECT_EQ(flags, -1); // filled only on code 0

  // A refused custom call gives its code rather than an answer value.
  state.codes[82] = -8;
  EXPECT_EQ(KSVExtraCustom(1, 2), -8);
}

// --- Answers that fill the caller's buffers ---

TEST_F(Service, ClientDataCopiesItsRecordOnlyOnSuccess) {
  // 154 bytes is one client record; the buffer has 8 canary bytes beyond it.
  const Bytes record = RandomBytes(154, 3);
  state.clients[9] = record;
  Bytes buffer(154 + 8, kCanary);
  // The client number goes in secondValue and the third argument in subMode of action 41.
  EXPECT_EQ(KSVClientDataFromNum(buffer.data(), 9, 2), 0);
  const MGVRequest r = Last();
  EXPECT_EQ(r.action, 41);
  EXPECT_EQ(r.secondValue, 9u);
  EXPECT_EQ(r.subMode, 2);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 154), record);
  EXPECT_EQ(Bytes(buffer.begin() + 154, buffer.end()), Bytes(8, kCanary));

  Bytes untouched(154, kCanary);
  // An unknown client gives MGV_NO_SUCH_CLIENT, and no byte of the buffer is written.
  EXPECT_EQ(KSVClientDataFromNum(untouched.data(), 10, 0), MGV_NO_SUCH_CLIENT);
  EXPECT_EQ(untouched, Bytes(154, kCanary));
}

TEST_F(Service, Data2DisplaySendsItsPiecesAndRefillsTheBufferWithinItsLength) {
  Bytes buffer(16 + 8, kCanary);
  std::memcpy(buffer.data(), "0123456789abcdef", 16);
  // The header carries the lengths of the three pieces in value, keyNumber and detailLength, and
  // the raw part is the buffer, then the third piece, then the first, then the second: 16 + 1 + 2
  // + 3 = 22 bytes.
  EXPECT_EQ(KSVData2Display(77, "AB", 2, "CDE", 3, buffer.data(), 16, "F", 1), 0);
  const MGVRequest r = Last();
  EXPECT_EQ(r.action, 33);
  EXPECT_EQ(r.value, 2u);        // length 1
  EXPECT_EQ(r.keyNumber, 3u);    // length 2
  EXPECT_EQ(r.secondValue, 77u); // the value
  EXPECT_EQ(r.entryLength, 16u); // the buffer's length
  EXPECT_EQ(r.detailLength, 1u); // length 3
  EXPECT_EQ(r.raw, B("0123456789abcdefFABCDE"));
  // A shorter display replaces only its own bytes.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 16), "AB|CDE|F89abcdef");

  // A longer one is cut at the buffer's length.
  state.displayLength = 40;
  // The server pads the display to 40 bytes, but only 16 are copied, and the canary after them
  // stays.
  EXPECT_EQ(KSVData2Display(1, "xy", 2, "", 0, buffer.data(), 16, nullptr, 0), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 16), "xy||............");
  EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(8, kCanary));
  // A successful display adds no report at KSV_PLACE_D2DS.
  EXPECT_EQ(gHost.Reports(0, KSV_PLACE_D2DS), 0);

  // A refusal leaves the buffer and is reported.
  state.codes[33] = -9;
  const Bytes before = buffer;
  EXPECT_EQ(KSVData2Display(1, "zz", 2, "", 0, buffer.data(), 16, nullptr, 0), -9);
  EXPECT_EQ(buffer, before);
  // Reports(code, place) counts the reports the host received with that code at that place.
  EXPECT_EQ(gHost.Reports(-9, KSV_PLACE_D2DS), 1);
}

TEST_F(Service, ReadConfigCopiesConfigurationValueAndBoundedText) {
  state.config = RandomBytes(1202, 11);
  state.configValue = -77;
  // 17 text bytes, so the raw length expected below is 1210 + 17 = 1227.
  state.configText = "porta=1132\nlog=2\n";
  const int32_t textLength = int32_t(state.configText.size());

  Bytes config(1202 + 4, kCanary);
  int32_t value = 0, length = 0;
  char text[64];
  // The raw answer is the 1202-byte configuration, a 4-byte value, a 4-byte text length and then
  // the text, which is why the reported length is 1210 plus the text.
  EXPECT_EQ(KSVReadConfig(config.data(), &value, text, sizeof text, &length), 0);
  EXPECT_EQ(Last().action, 86);
  EXPECT_EQ(Bytes(config.begin(), config.begin() + 1202), state.config);
  EXPECT_EQ(Bytes(config.begin() + 1202, config.end()), Bytes(4, kCanary));
  EXPECT_EQ(value, -77);
  EXPECT_EQ(length, 1210 + textLength); // the raw length
  EXPECT_STREQ(text, state.configText.c_str());

  // A buffer shorter than the text takes size - 1 bytes and its NUL.
  char small[8];
  std::memset(small, 'Z', sizeof small);
  char after[4] = {'Q', 'Q', 'Q', 'Q'};
  // Size 5 gives "port" and its NUL, and small[5] is never written.
  EXPECT_EQ(KSVReadConfig(config.data(), nullptr, small, 5, &length), 0);
  EXPECT_STREQ(small, "port");
  EXPECT_EQ(small[5], 'Z');
  EXPECT_EQ(after[0], 'Q');
  // Size 0 takes no text at all.
  EXPECT_EQ(KSVReadConfig(config.data(), nullptr, nullptr, 0, &length), 0);

  // A refusal: the length is the code too, nothing copied.
  state.codes[86] = -4;
  std::fill(config.begin(), config.end(), kCanary);
  // Values preset before the call must survive the refusal.
  EXPECT_EQ(KSVReadConfig(config.data(), &value, text, sizeof text, &length), -4);
  EXPECT_EQ(length, -4);
  EXPECT_EQ(config, Bytes(1202 + 4, kCanary));
}

TEST_F(Service, GetLogReadsALogOfSeveralPages) {
  // Each line is 31 bytes for i below 10 and 32 bytes after that, 310 + 1600 = 1910 bytes in all:
  // three 512-byte pages, a fourth of 374 bytes, and then an empty page.
  for (int i = 0; i < 60; ++i)
    state.log += "riga " + std::to_string(i) + " del registro del server\n";
  ASSERT_GT(state.log.size(), 1500u);
  for (bool otherOrder : {false, true}) {
    SCOPED_TRACE(otherOrder ? "big-endian server" : "little-endian server");
    // logOtherOrder makes the server write the log answer's numbers in the other byte order, and
    // the client must read both.
    state.logOtherOrder = otherOrder;
    std::string whole;
    int32_t first = 0, pages = 0, textLength = -1;
    char page[600];
    for (;;) {
      const int32_t from = first;
      ASSERT_EQ(KSVGetLog(page, sizeof page, 512, &first, &textLength), 0);
      const MGVRequest r = Last();
      EXPECT_EQ(r.action, 91);
      // Each log request's raw part is the page size and the start offset, both little-endian.
      Bytes expected(8);
      BIOPutLE32(&expected[0], 512);
      BIOPutLE32(&expected[4], uint32_t(from));
      EXPECT_EQ(r.raw, expected);
      // The NUL comes right after the text, so strlen equals the reported length.
      ASSERT_EQ(size_t(textLength), std::strlen(page));
      if (textLength == 0) break;
      whole += page;
      EXPECT_EQ(first, from + textLength);
      // Bounds the loop if `first` stops advancing.
      ASSERT_LT(++pages, 10);
    }
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(whole, state.log);
  }

  // A buffer smaller than a page: size - 1 bytes and the NUL, and the
  // page's own length, which tells the caller that the text was cut.
  state.logOtherOrder = false;
  char small[10];
  std::memset(small, 'Z', sizeof small);
  int32_t first = 0, textLength = 0;
  // Size 6 gives "riga " and its NUL; small[6] stays 'Z'.
  EXPECT_EQ(KSVGetLog(small, 6, 512, &first, &textLength), 0);
  EXPECT_STREQ(small, "riga ");
  EXPECT_EQ(small[6], 'Z');
  // The length and `first` both come from the whole 512-byte page, not from the 5 bytes copied.
  EXPECT_EQ(textLength, 512);
  EXPECT_EQ(first, 512); // the page the server gave
  EXPECT_EQ(Last().action, 91);
}

TEST_F(Service, StatisticsAndStatusCopyWithinTheirBuffers) {
  // Server statistics are 102 bytes and each client's are 158.
  state.serverStats = RandomBytes(102, 5);
  Bytes stats(102 + 4, kCanary);
  EXPECT_EQ(KSVGetServerStats(stats.data()), 0);
  EXPECT_EQ(Last().action, 66);
  EXPECT_EQ(Bytes(stats.begin(), stats.begin() + 102), state.serverStats);
  EXPECT_EQ(Bytes(stats.begin() + 102, stats.end()), Bytes(4, kCanary));

  for (uint32_t i = 0; i < 3; ++i)
    state.clientStats.push_back(RandomBytes(158, 20 + i));
  Bytes all(3 * 158, 0);
  // The result is the answer's record count, 3.
  EXPECT_EQ(KSVGetClientStats(all.data(), int32_t(all.size())), 3);
  EXPECT_EQ(Last().action, 67);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Bytes(all.begin() + long(i * 158), all.begin() + long(i * 158 + 158)), state.clientStats[i]);
  // Room for two and a half: two whole records, the rest untouched, and
  // the answer's count, which tells the caller that the list was cut.
  Bytes part(2 * 158 + 79, kCanary);
  EXPECT_EQ(KSVGetClientStats(part.data(), int32_t(part.size())), 3);
  EXPECT_EQ(Bytes(part.begin(), part.begin() + 158), state.clientStats[0]);
  EXPECT_EQ(Bytes(part.begin() + 158, part.begin() + 316), state.clientStats[1]);
  EXPECT_EQ(Bytes(part.begin() + 316, part.end()), Bytes(79, kCanary));
  // Consumes the request of the cut call.
  Last();

  state.serverStatus = RandomBytes(300, 9);
  state.statusValue = 12;
  Bytes status(100 + 4, kCanary);
  // Copies min(status length, 100) bytes and returns statusValue, 12.
  EXPECT_EQ(KSVGetServerStatus(status.data(), 100), 12);
  EXPECT_EQ(Last().action, 98);
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 100),
            Bytes(state.serverStatus.begin(), state.serverStatus.begin() + 100));
  EXPECT_EQ(Bytes(status.begin() + 100, status.end()), Bytes(4, kCanary));
  // A status shorter than the buffer copies its own length.
  state.serverStatus = {1, 2, 3};
  std::fill(status.begin(), status.end(), kCanary);
  EXPECT_EQ(KSVGetServerStatus(status.data(), 100), 12);
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 4), (Bytes{1, 2, 3, kCanary}));
  Last();

  // Refusals copy nothing and give the code.
  state.codes[66] = state.codes[67] = state.codes[98] = -3;
  std::fill(stats.begin(), stats.end(), kCanary);
  std::fill(all.begin(), all.end(), kCanary);
  std::fill(status.begin(), status.end(), kCanary);
  EXPECT_EQ(KSVGetServerStats(stats.data()), -3);
  EXPECT_EQ(KSVGetClientStats(all.data(), int32_t(all.size())), -3);
  EXPECT_EQ(KSVGetServerStatus(status.data(), 100), -3);
  // 106 and 104 are the record sizes plus their 4 canary bytes, all unchanged.
  EXPECT_EQ(stats, Bytes(106, kCanary));
  EXPECT_EQ(all, Bytes(3 * 158, kCanary));
  EXPECT_EQ(status, Bytes(104, kCanary));
  // Drops the three refused requests, which no Last call consumed.
  state.requests.clear();
}

// --- Jobs and commands ---

TEST_F(Service, JobBlockImageLaysOutItsWords) {
  KSVJobBlock job;
  // Zeroing first makes the expected image's zero bytes deterministic; 0xEE in the image shows
  // that every checked byte was written.
  std::memset(&job, 0, sizeof job);
  job.kind = 0x01020304;
  job.value = 0x0A0B0C0D;
  job.flags = 1;
  job.buffer.capacity = 0x400;
  job.buffer.length = 0x12;
  job.buffer.step = 0x400;
  uint8_t image[KSV_JOB_BLOCK_SIZE];
  std::memset(image, 0xEE, sizeof image);
  ASSERT_EQ(KSVJobBlockImage(&job, image), 0);
  Bytes expected(366, 0);
  // kind, value and flags as little-endian 32-bit words at 0, 4 and 8; bytes 12 to 27 stay zero.
  const Bytes head = {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 0, 0};
  std::copy(head.begin(), head.end(), expected.begin());
  // The buffer record at 28: four zero bytes, capacity 0x400 at 32, length 0x12 at 36, two zero
  // bytes, and step 0x400 as a 16-bit word at 42.
  const Bytes record = {0, 0, 0, 0, 0x00, 0x04, 0, 0, 0x12, 0, 0, 0, 0, 0, 0x00, 0x04};
  std::copy(record.begin(), record.end(), expected.begin() + 28);
  EXPECT_EQ(Bytes(image, image + 366), expected);
}

TEST_F(Service, JobAnswersGrowTheJobsBuffer) {
  state.jobAnswer = RandomBytes(3000, 31);
  KSVJobBlock job;
  std::memset(&job, 0, sizeof job);
  job.kind = 5;
  job.value = 6;
  job.flags = KSV_JOB_FLAG_COLLECT;
  ASSERT_EQ(BUFInitDefault(&job.buffer), 0);
  ASSERT_EQ(BUFAppend(&job.buffer, "head:", 5), 0);
  // Action 72; with the collect flag the answer bytes are appended after what the buffer already
  // held.
  EXPECT_EQ(KSVJobExec(&job, "data", 4), 4); // the answer value: the data length the server got
  EXPECT_EQ(Last().action, 72);
  ASSERT_EQ(state.jobs.size(), 1u);
  EXPECT_EQ(state.jobs[0].kind, 5u);
  EXPECT_EQ(state.jobs[0].value, 6u);
  EXPECT_EQ(state.jobs[0].flags, 1u);
  EXPECT_EQ(state.jobs[0].data, B("data"));
  EXPECT_EQ(Text(job.buffer), "head:" + std::string(state.jobAnswer.begin(), state.jobAnswer.end()));
  // 5 bytes of "head:" plus the 3000-byte answer.
  EXPECT_GE(BUFGetCapacity(&job.buffer), 3005);

  // Without the collect flag the buffer stays as it is; no data, no bytes.
  job.flags = 0;
  // With no data the answer value, the data length, is 0.
  EXPECT_EQ(KSVJobExec(&job, nullptr, 0), 0);
  EXPECT_EQ(BUFGetLength(&job.buffer), 3005);
  EXPECT_TRUE(state.jobs[1].data.empty());
  // A refusal is the result and appends nothing.
  job.flags = KSV_JOB_FLAG_COLLECT;
  state.codes[72] = -21;
  // The refusal's code is the result, and the length stays 3005.
  EXPECT_EQ(KSVJobExec(&job, "x", 1), -21);
  EXPECT_EQ(BUFGetLength(&job.buffer), 3005);
  BUFDispose(&job.buffer);
  // Collecting into a buffer that was never set up: the append's code.
  state.codes.clear();
  // BUFZero leaves a buffer that is not valid, so the append fails and its code becomes the
  // result.
  BUFZero(&job.buffer);
  EXPECT_EQ(KSVJobExec(&job, "x", 1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_FALSE(BUFIsValid(&job.buffer));
  state.requests.clear();
}

TEST_F(Service, CLQueryIsAJobOfKindOne) {
  state.jobAnswer = B("riga 1\nriga 2\n");
  GrowBuffer buffer;
  ASSERT_EQ(BUFInitDefault(&buffer), 0);
  // The query travels with its NUL, 9 bytes, and the answer value is that length; the third
  // argument becomes the job's value.
  EXPECT_EQ(KSVCLQuery("SELECT *", &buffer, 4), 9);
  ASSERT_EQ(state.jobs.size(), 1u);
  EXPECT_EQ(state.jobs[0].kind, 1u);
  EXPECT_EQ(state.jobs[0].value, 4u);
  EXPECT_EQ(state.jobs[0].flags, 1u);
  EXPECT_EQ(state.jobs[0].data, B(std::string("SELECT *", 9)));
  EXPECT_EQ(Text(buffer), "riga 1\nriga 2\n");

  // Without a buffer the job does not collect.
  EXPECT_EQ(KSVCLQuery("", nullptr, 0), 1);
  EXPECT_EQ(state.jobs[1].flags, 0u);
  EXPECT_EQ(state.jobs[1].data, Bytes(1, 0));
  BUFDispose(&buffer);
  state.requests.clear();
}

TEST_F(Service, RemoteCommandsSendTheirTextAndCollectTheAnswer) {
  state.commandAnswer = B("fatto");
  GrowBuffer buffer;
  ASSERT_EQ(BUFInitDefault(&buffer), 0);
  EXPECT_EQ(KSVClientEXECMD("reindex", &buffer), 0);
  const MGVRequest r = Last();
  EXPECT_EQ(r.action, 102);
  // The command travels with its NUL, 8 bytes for "reindex", but the server records it without the
  // NUL.
  EXPECT_EQ(r.raw, B(std::string("reindex", 8)));
  EXPECT_EQ(Text(buffer), "fatto");
  // A null buffer is accepted; the answer is simply not collected.
  EXPECT_EQ(KSVClientEXECMD("again", nullptr), 0);
  EXPECT_EQ(state.commands, (std::vector<std::string>{"reindex", "again"}));
  state.codes[102] = -2;
  // The refused command appends nothing: the buffer still holds only the first answer.
  EXPECT_EQ(KSVClientEXECMD("no", &buffer), -2);
  EXPECT_EQ(Text(buffer), "fatto");
  BUFDispose(&buffer);
  state.requests.clear();
}

// --- Lying answers and payloads that do not fit ---

struct LieCase {
  // The lie the server tells, a call that is handed a buffer and its size, and the result it must
  // give.
  const char *name;
  MGVLie lie;
  std::function<int32_t(uint8_t *buffer, int32_t size)> call;
  int32_t result;
};

TEST_F(Service, AnswersThatLieAboutTheirLengthsCopyNothing) {
  // Every operation gets something to answer, so a bad copy would show in the buffer.
  state.clients[1] = Bytes(154, 1);
  state.configText = "abc";
  state.log = "una riga\n";
  for (int i = 0; i < 2; ++i)
    state.clientStats.push_back(Bytes(158, uint8_t(i)));
  state.serverStatus = Bytes(40, 4);
  state.jobAnswer = B("job");
  state.commandAnswer = B("cmd");
  // The code every lie must produce, unless its row expects a success.
  constexpr ErrorCode kLie = NV3_ERR_XNT_WRONG_LENGTH;
  // Each call writes what it copies into the buffer; a job or command
  // buffer's new bytes are written there too.
  auto collected = [](const GrowBuffer &grown, uint8_t *buffer) {
    const int32_t n = BUFGetLength(&grown);
    // An empty grown buffer skips the read.
    if (n > 0) BUFReadAt(&grown, buffer, 0, n);
  };
  const auto clientData = [](uint8_t *b, int32_t) { return KSVClientDataFromNum(b, 1, 0); };
  const auto display = [](uint8_t *b, int32_t size) { return KSVData2Display(0, "a", 1, "", 0, b, size, "", 0); };
  const auto config = [](uint8_t *b, int32_t size) {
    int32_t length = 0;
    // The configuration takes the first 1202 bytes and the text the rest: 2000 - 1202 = 798 bytes.
    return KSVReadConfig(b, nullptr, reinterpret_cast<char *>(b) + 1202, size - 1202, &length);
  };
  const auto log = [](uint8_t *b, int32_t size) {
    int32_t first = 0;
    // A null text-length pointer is accepted here, unlike a null `first`.
    return KSVGetLog(reinterpret_cast<char *>(b), size, 100, &first, nullptr);
  };
  const auto serverStats = [](uint8_t *b, int32_t) { return KSVGetServerStats(b); };
  const auto clientStats = [](uint8_t *b, int32_t size) { return KSVGetClientStats(b, size); };
  const auto status = [](uint8_t *b, int32_t size) { return KSVGetServerStatus(b, size); };
  const auto job = [collected](uint8_t *b, int32_t) {
    GrowBuffer grown;
    BUFInitDefault(&grown);
    // The query "q" is 2 bytes with its NUL, which is the 2 the job's words-only row expects.
    const int32_t result = KSVCLQuery("q", &grown, 0);
    collected(grown, b);
    BUFDispose(&grown);
    return result;
  };
  const auto command = [collected](uint8_t *b, int32_t) {
    GrowBuffer grown;
    BUFInitDefault(&grown);
    const int32_t result = KSVClientEXECMD("c", &grown);
    collected(grown, b);
    BUFDispose(&grown);
    return result;
  };
  // Whatever the lie, each row must leave all 2016 bytes as canary; the words-only display, job
  // and command still succeed but copy nothing.
  const LieCase cases[] = {
      {"client data, raw length", MGV_LIE_RAW_LENGTH, clientData, kLie},
      {"display, raw length", MGV_LIE_RAW_LENGTH, display, kLie},
      {"config, raw length", MGV_LIE_RAW_LENGTH, config, kLie},
      {"log, raw length", MGV_LIE_RAW_LENGTH, log, kLie},
      {"server stats, raw length", MGV_LIE_RAW_LENGTH, serverStats, kLie},
      {"client stats, raw length", MGV_LIE_RAW_LENGTH, clientStats, kLie},
      {"status, raw length", MGV_LIE_RAW_LENGTH, status, kLie},
      {"job, raw length", MGV_LIE_RAW_LENGTH, job, kLie},
      {"command, raw length", MGV_LIE_RAW_LENGTH, command, kLie},
      {"client stats, count x 158", MGV_LIE_COUNT, clientStats, kLie},
      {"config, text length", MGV_LIE_TEXT_LENGTH, config, kLie},
      {"log, text length", MGV_LIE_TEXT_LENGTH, log, kLie},
      // Only the transport words: the block's other header fields and its
      // payload are still the request's, and must not be read as answer.
      {"client data, words only", MGV_WORDS_ONLY, clientData, kLie},
      {"config, words only", MGV_WORDS_ONLY, config, kLie},
      {"log, words only", MGV_WORDS_ONLY, log, kLie},
      {"server stats, words only", MGV_WORDS_ONLY, serverStats, kLie},
      {"client stats, words only", MGV_WORDS_ONLY, clientStats, kLie},
      {"status, words only", MGV_WORDS_ONLY, status, kLie},
      {"display, words only", MGV_WORDS_ONLY, display, 0},
      {"job, words only", MGV_WORDS_ONLY, job, 2}, // the value: 2 data bytes; nothing collected
      {"command, words only", MGV_WORDS_ONLY, command, 0},
  };
  for (const LieCase &c : cases) {
    SCOPED_TRACE(c.name);
    state.lie = c.lie;
    // The call is told 2000 bytes; the 16 after that catch writes past the stated size.
    Bytes buffer(2000 + 16, kCanary);
    EXPECT_EQ(c.call(buffer.data(), 2000), c.result);
    EXPECT_EQ(buffer, Bytes(2016, kCanary));
  }
  state.requests.clear();
}

TEST_F(Service, PayloadsThatDoNotFitTheBlockSendNothing) {
  // A message of a whole block's size, plus its 226-byte header, cannot fit.
  const std::string huge(KSV_POOL_DEFAULT_BLOCK_SIZE, 'm');
  const size_t before = PacketCount();
  EXPECT_EQ(KSVSendMessage(huge.c_str(), 1), KSV_ERR_NO_BLOCK);
  EXPECT_EQ(KSVChangeAdmPassword(huge.c_str(), "x"), KSV_ERR_NO_BLOCK);
  EXPECT_EQ(KSVClientEXECMD(huge.c_str(), nullptr), KSV_ERR_NO_BLOCK);
  EXPECT_EQ(KSVCLQuery(huge.c_str(), nullptr, 0), KSV_ERR_NO_BLOCK);
  Bytes buffer(16, 0);
  EXPECT_EQ(KSVData2Display(0, huge.data(), int32_t(huge.size()), "", 0, buffer.data(), 16, "", 0), KSV_ERR_NO_BLOCK);
  // Only Data2Display reports its failure, once, at KSV_PLACE_D2DS.
  EXPECT_EQ(gHost.Reports(KSV_ERR_NO_BLOCK, KSV_PLACE_D2DS), 1);
  // No packet went out and the server recorded no request.
  EXPECT_EQ(PacketCount(), before);
  EXPECT_TRUE(state.requests.empty());
  // The pool has every block back.
  EXPECT_EQ(KSVPoolFreeCount(), int32_t(KSV_POOL_DEFAULT_COUNT));
  // Just within the block, a message goes out (in chunks, which this
  // server does not put together, so only its leaving is seen here).
  const std::string fits(KSV_POOL_DEFAULT_BLOCK_SIZE - 226, 'm');
  EXPECT_NE(KSVSendMessage(fits.c_str(), 1), KSV_ERR_NO_BLOCK);
  EXPECT_GT(PacketCount(), before);
  // The server gets the whole 7000-character message back in one piece.
  const std::string whole(7000, 'w');
  EXPECT_EQ(KSVSendMessage(whole.c_str(), 1), 0);
  ASSERT_FALSE(state.messages.empty());
  EXPECT_EQ(state.messages.back().second, whole);
  state.requests.clear();
}

TEST_F(Service, MissingArgumentsSendNothing) {
  const size_t before = PacketCount();
  uint8_t buffer[8];
  int32_t out = 0;
  const std::function<int32_t()> calls[] = {
      [] { return KSVClientDataFromNum(nullptr, 1, 0); },
      [&] { return KSVData2Display(0, nullptr, 1, "", 0, buffer, 8, "", 0); },
      [&] { return KSVData2Display(0, "", -1, "", 0, buffer, 8, "", 0); },
      [&] { return KSVData2Display(0, "", 0, "", 0, nullptr, 8, "", 0); },
      [&] { return KSVReadConfig(nullptr, nullptr, nullptr, 0, &out); },
      [&] { return KSVReadConfig(buffer, nullptr, nullptr, 8, &out); },
      [] { return KSVRefreshConfig(nullptr); },
      [&] { return KSVGetLog(nullptr, 8, 0, &out, nullptr); },
      [&] { return KSVGetLog(reinterpret_cast<char *>(buffer), 0, 0, &out, nullptr); },
      [&] { return KSVGetLog(reinterpret_cast<char *>(buffer), 8, 0, nullptr, nullptr); },
      [] { return KSVChangeAdmPassword(nullptr, ""); },
      [] { return KSVSendMessage(nullptr, 0); },
      [] { return KSVGetServerStats(nullptr); },
      [&] { return KSVGetClientStats(buffer, -1); },
      [] { return KSVGetServerStatus(nullptr, 8); },
      [] { return KSVJobExec(nullptr, nullptr, 0); },
      [] { return KSVCLQuery(nullptr, nullptr, 0); },
      [] { return KSVClientEXECMD(nullptr, nullptr); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    // SCOPED_TRACE(i) names the failing row by its index.
    EXPECT_EQ(calls[i](), NV3_ERR_GEN_BAD_ARGUMENT);
  }
  // A rejected argument means no packet is sent.
  EXPECT_EQ(PacketCount(), before);
}

TEST(ServiceStateNames, NamesEveryStateAndCutsToTheBuffer) {
  struct {
    int32_t state;
    int32_t size;
    const char *name;
  } const cases[] = {
      {1, 32, "CREATING_THREAD"}, {8, 32, "WAITING_REQ"},  {17, 32, "REQUEST_RUNNING"},
      {26, 32, "LOGIN_AFT_ANSW"}, {0, 32, "??UNKNOWN: 0"}, {27, 32, "??UNKNOWN: 27"},
      {-4, 32, "??UNKNOWN: -4"},  {1, 5, "CREA"},          {1, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[40];
    std::memset(buffer, 'Z', sizeof buffer);
    // The result is the length of what was written, not counting the NUL.
    EXPECT_EQ(KSVClientDataState2String(buffer, c.size, c.state), int32_t(std::strlen(c.name)));
    EXPECT_STREQ(buffer, c.name);
    // The byte at index size stays 'Z', so nothing is written at or past the size.
    EXPECT_EQ(buffer[c.size], 'Z');
  }
  char buffer[4];
  // A null buffer or a size of 0 is rejected before anything is written.
  EXPECT_EQ(KSVClientDataState2String(nullptr, 4, 1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVClientDataState2String(buffer, 0, 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

// --- The answer readers on fixed bytes ---

// An answer in memory order: header with the answer length (22) and raw
// length (82), then `payload` bytes.
Bytes Answer(uint32_t answerLength, uint32_t rawLength, size_t payload) {
  // Payload bytes hold their own index, so a read from the wrong offset gives different bytes.
  Bytes answer(226 + payload, 0);
  BIOPutLE32(&answer[22], answerLength);
  BIOPutLE32(&answer[82], rawLength);
  for (size_t i = 0; i < payload; ++i)
    answer[226 + i] = uint8_t(i);
  return answer;
}

TEST(ServiceAnswers, RawPartIsBoundedByTheAnswer) {
  struct {
    const char *name;
    Bytes answer;
    uint32_t available;
    ErrorCode result;
    uint32_t rawLength;
  } const cases[] = {
      {"words only", Answer(0, 99, 0), 38, 0, 0},
      {"header and 10 raw bytes", Answer(246, 10, 20), 246, 1, 10},
      {"raw length up to the answer's end", Answer(246, 20, 20), 246, 1, 20},
      {"raw length one beyond", Answer(246, 21, 20), 246, NV3_ERR_XNT_WRONG_LENGTH, 0},
      {"raw length near 2^32", Answer(246, 0xFFFFFFF0, 20), 246, NV3_ERR_XNT_WRONG_LENGTH, 0},
      {"answer length inside the header", Answer(100, 0, 0), 226, NV3_ERR_XNT_WRONG_LENGTH, 0},
      {"answer length beyond what may be read", Answer(300, 0, 20), 246, NV3_ERR_XNT_WRONG_LENGTH, 0},
      {"fewer than 38 bytes", Answer(0, 0, 0), 37, NV3_ERR_XNT_WRONG_LENGTH, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t *raw = nullptr;
    // Preset to 99 so the test sees it reset to 0 on every result other than 1.
    uint32_t rawLength = 99;
    EXPECT_EQ(KSVAnswerRawPart(c.answer.data(), c.available, &raw, &rawLength), c.result);
    EXPECT_EQ(rawLength, c.rawLength);
    EXPECT_EQ(raw, c.result == 1 ? c.answer.data() + 226 : nullptr);
  }
}

TEST(ServiceAnswers, LogAndConfigTextsAreBounded) {
  // Log: first value 0x100, text length 3, "abc"; reversed as a big-endian
  // server sends it.
  const Bytes little = {0x00, 0x01, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  const Bytes big = {0, 0, 0x01, 0x00, 0, 0, 0, 3, 'a', 'b', 'c'};
  struct {
    const char *name;
    Bytes raw;
    uint16_t mark;
    int32_t size;
    ErrorCode result;
    const char *text;
  } const logs[] = {
      {"mark 8", little, 8, 16, 3, "abc"},
      {"other mark", big, 0x0800, 16, 3, "abc"},
      {"cut to the buffer", little, 8, 3, 3, "ab"},
      {"one byte buffer", little, 8, 1, 3, ""},
      {"text length beyond", Bytes(little.begin(), little.end() - 1), 8, 16, NV3_ERR_XNT_WRONG_LENGTH, "ZZ"},
      {"wrong order for its mark", big, 8, 16, NV3_ERR_XNT_WRONG_LENGTH, "ZZ"},
      {"shorter than its numbers", Bytes(little.begin(), little.begin() + 7), 8, 16, NV3_ERR_XNT_WRONG_LENGTH, "ZZ"},
  };
  for (const auto &c : logs) {
    SCOPED_TRACE(c.name);
    // On failure the text keeps "ZZ" and `first` keeps -1.
    char text[20] = "ZZ";
    int32_t first = -1;
    EXPECT_EQ(KSVReadLogAnswer(c.raw.data(), uint32_t(c.raw.size()), c.mark, text, c.size, &first), c.result);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(first, c.result >= 0 ? 0x100 : -1);
  }

  Bytes raw(1210 + 4, 0);
  // The configuration answer: 1202 configuration bytes, the value at 1202, the text length at
  // 1206, the text at 1210.
  raw[0] = 0x11;
  BIOPutLE32(&raw[1202], 0xCAFE);
  BIOPutLE32(&raw[1206], 4);
  std::memcpy(&raw[1210], "wxyz", 4);
  uint8_t config[1202] = {};
  int32_t value = 0;
  char text[8];
  EXPECT_EQ(KSVReadConfigAnswer(raw.data(), uint32_t(raw.size()), config, &value, text, 3), 0);
  EXPECT_EQ(config[0], 0x11);
  EXPECT_EQ(value, 0xCAFE);
  EXPECT_STREQ(text, "wx");
  // A text length of 5 with 4 bytes present is refused before the configuration is copied.
  BIOPutLE32(&raw[1206], 5);
  config[0] = 0;
  EXPECT_EQ(KSVReadConfigAnswer(raw.data(), uint32_t(raw.size()), config, &value, text, 8), NV3_ERR_XNT_WRONG_LENGTH);
  EXPECT_EQ(config[0], 0);
  // 1209 bytes cannot hold the 1210 bytes before the text.
  EXPECT_EQ(KSVReadConfigAnswer(raw.data(), 1209, config, &value, text, 8), NV3_ERR_XNT_WRONG_LENGTH);
}

TEST(ServiceAnswers, ClientStatsCountIsCheckedInSixtyFourBits) {
  const Bytes raw(2 * 158, 7);
  uint8_t buffer[2 * 158];
  // Two records are 316 bytes, exactly the raw length; three need 474.
  EXPECT_EQ(KSVReadClientStats(raw.data(), uint32_t(raw.size()), 2, buffer, sizeof buffer), 2);
  EXPECT_EQ(KSVReadClientStats(raw.data(), uint32_t(raw.size()), 3, buffer, sizeof buffer), NV3_ERR_XNT_WRONG_LENGTH);
  // 0x19EC8EA x 158 wraps to 108 in 32 bits.
  EXPECT_EQ(KSVReadClientStats(raw.data(), uint32_t(raw.size()), 0x19EC8EAu, buffer, sizeof buffer),
            NV3_ERR_XNT_WRONG_LENGTH);
  // Room for none: none copied, and still the answer's count.
  std::memset(buffer, 0x5A, sizeof buffer);
  // 157 bytes cannot hold one 158-byte record, so none is copied, but the answer's count is still
  // returned.
  EXPECT_EQ(KSVReadClientStats(raw.data(), uint32_t(raw.size()), 2, buffer, 157), 2);
  EXPECT_EQ(buffer[0], 0x5A);
}

} // namespace

namespace {

// A request packet in wire order as a client sends it.
Bytes Request(uint16_t action, const Bytes &raw, uint32_t ref = 0x3031, uint32_t target = 0) {
  // The wire packet is big-endian: target at 50, REF at 56, action at 60, raw length at 82, the
  // used length (header plus raw) at 118, and fixed values at 112 and 224.
  Bytes packet(226, 0);
  BIOPutBE32(&packet[50], target);
  BIOPutBE32(&packet[56], ref);
  BIOPutBE16(&packet[60], action);
  BIOPutBE32(&packet[82], uint32_t(raw.size()));
  BIOPutBE16(&packet[112], 8);
  BIOPutBE32(&packet[118], uint32_t(226 + raw.size()));
  BIOPutBE16(&packet[224], 32);
  packet.insert(packet.end(), raw.begin(), raw.end());
  return packet;
}

// The server's answerer alone: malformed service packets are answered with MGV_BAD_REQUEST and
// written down as one violation, while packets that are not service requests get MG_NOT_MINE and
// no answer.
TEST(ServiceStandIn, RequestsItCannotTakeApartAreRefusedAndWrittenDown) {
  Bytes beyond = Request(91, {1, 2, 3, 4, 5, 6, 7, 8});
  // Claims 9 raw bytes while the packet carries 8.
  BIOPutBE32(&beyond[82], 9);
  Bytes wrongUsed = Request(94, {});
  // The used length at 118 says 300 where the packet has 226 bytes; the server still answers code
  // 0 but records the violation.
  BIOPutBE32(&wrongUsed[118], 300);
  Bytes lyingRead = Request(3, {});
  // A record read is not its packet, so even a lying raw length gives MG_NOT_MINE and no
  // violation.
  BIOPutBE32(&lyingRead[82], 50);
  struct {
    const char *name;
    Bytes packet;
    ErrorCode result;
    int32_t code; // the answer's code, when answered
    bool violation;
  } const cases[] = {
      {"log request of 7 bytes", Request(91, Bytes(7, 0)), 0, MGV_BAD_REQUEST, true},
      {"raw length beyond the packet", beyond, 0, MGV_BAD_REQUEST, true},
      {"password lengths beyond their bytes", Request(90, {9, 0, 0, 0, 'a'}), 0, MGV_BAD_REQUEST, true},
      {"password bytes left over", Request(90, {0, 0, 0, 0, 0, 0, 0, 0, 'x'}), 0, MGV_BAD_REQUEST, true},
      {"display lengths that do not add up", Request(33, B("abc")), 0, MGV_BAD_REQUEST, true},
      {"command without its NUL", Request(102, B("dir")), 0, MGV_BAD_REQUEST, true},
      {"PLU kill of another target", Request(70, {}, 0x3031, 0x434D4D4E), 0, MGV_BAD_REQUEST, true},
      {"job shorter than its block", Request(72, Bytes(365, 0)), 0, MGV_BAD_REQUEST, true},
      {"TBPU mode 3", Request(49, {}, 3), 0, MGV_BAD_REQUEST, true},
      {"wrong used length, answered all the same", wrongUsed, 0, 0, true},
      {"user-name question", Request(49, {}, 0), MG_NOT_MINE, 0, false},
      {"a chunk", Request(30, Bytes(100, 1)), MG_NOT_MINE, 0, false},
      {"a record read", Request(3, {}), MG_NOT_MINE, 0, false},
      {"a record read with a lying raw length", lyingRead, MG_NOT_MINE, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MGVState state;
    Bytes answer;
    EXPECT_EQ(MGVAnswer(&state, c.packet.data(), int32_t(c.packet.size()), &answer), c.result);
    EXPECT_EQ(state.violations.size(), c.violation ? 1u : 0u);
    if (c.result != 0) {
      EXPECT_TRUE(answer.empty());
      continue;
    }
    // An answer here is a bare 226-byte header, read big-endian as sent: the code at 10, the
    // answer length at 22 (226), and a raw length of 0.
    ASSERT_EQ(answer.size(), 226u);
    EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), c.code);
    EXPECT_EQ(BIOGetBE32(&answer[22]), 226u);
    EXPECT_EQ(BIOGetBE32(&answer[82]), 0u);
  }
  Bytes answer;
  // A null state is rejected, and so is 225 bytes, one short of a header.
  EXPECT_EQ(MGVAnswer(nullptr, beyond.data(), int32_t(beyond.size()), &answer), NV3_ERR_GEN_BAD_ARGUMENT);
  MGVState state;
  EXPECT_EQ(MGVAnswer(&state, beyond.data(), 225, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
