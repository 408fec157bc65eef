// The record commands end to end: the stand-in host runs the plug-in, whose
// own client library talks, enciphered, to the stand-in server's record
// store on loopback. A second client with its own session shares the store.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "client/network/socket_layer.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_records.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"
#include "plugin/status.h"
#include "tests/support/plugin_server.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr uint32_t kDBAD = 0x44424144;

// A second client of the same server: its own XNet context and session,
// sending requests it builds itself.
class SecondClient {
public:
  ~SecondClient() {
    NLDisconnect(context.endpoint, &context.session);
    XNETClientClose(&context);
    XNETClientTerm(&context);
  }
  void Connect(uint16_t basePort, const char *key) {
    ASSERT_EQ(XNETClientInit(&context, 4, nullptr, nullptr, 0), 0);
    ASSERT_EQ(XNETClientOpen(&context, basePort, "probe", "signature", 1), 0);
    context.sessionRecvMs = 200;
    ASSERT_EQ(XNETSetKey(&context, key, -2), 0);
    // Connected by hand: the status channel beside a session is the
    // process's one, which the plug-in's client already uses.
    const std::string where = "127.0.0.1:" + std::to_string(basePort + 1);
    NLAddress address = {};
    ASSERT_EQ(NLParseAddress(NL_KIND_TCP, where.c_str(), &address), 0);
    ASSERT_EQ(NLConnect(context.endpoint, &address, &context.session), 0);
    ASSERT_EQ(NLSetRecvTimeout(&context.session, 200), 0);
    uint32_t words[3] = {};
    ASSERT_GE(XNETOpenSession(&context, XNET_PROTOCOL_VERSION, 9, 0, 2, "second", words), 0);
    session = words[1];
    ASSERT_EQ(XNETLogin(&context, "", ""), 0);
  }
  // One request about a record of company 1: the answer code.
  int32_t Send(uint16_t action, uint32_t database, uint32_t recordId) {
    Bytes request(226, 0);
    uint8_t *r = request.data();
    BIOPutBE32(r + 42, session);
    BIOPutBE32(r + 50, database);
    BIOPutBE16(r + 60, action);
    BIOPutBE32(r + 66, recordId);
    BIOPutBE16(r + 112, 8);
    BIOPutBE32(r + 118, 226);
    BIOPutBE16(r + 224, 32);
    BIOPutBE32(r + 30, uint32_t(crc32(0L, r, 226)));
    Bytes answer(8192);
    const ErrorCode n = XNETSendRequest(&context, r, 226, answer.data(), 8192, 1, XNET_PT_REQUEST, 0);
    if (n < 14) return n < 0 ? n : NV3_ERR_GEN_BAD_SIZE;
    return int32_t(BIOGetBE32(answer.data() + 10));
  }

  XNetContext context = {};
  uint32_t session = 0;
};

class RecordServer : public PluginServerTest {
protected:
  void SetUp() override {
    MGSOptions options;
    options.needsUserName = 1;
    options.userName = "ann";
    options.password = "pw";
    ASSERT_NO_FATAL_FAILURE(StartServer(options, true));
    ASSERT_EQ(MGDStoreNew(&store), 0);
    ASSERT_EQ(MGDAddSamples(store), 0);
    router = MGRouterNew();
    MGRouterAdd(router, MGLoginAnswerer(server));
    MGRouterAdd(router, MGDAnswerer(store));
    MGRouterInstall(server, router);
    ASSERT_EQ(PSRun(1), EXT_OK);
    ASSERT_EQ(PSLogin("ann", "pw", SessionPort()), EXT_OK);
  }
  void TearDown() override {
    PSRun(5);
    PSRun(2);
    PluginServerTest::TearDown();
    MGRouterFree(router);
    MGDStoreFree(store);
  }
  static int32_t Read(int32_t company, const std::string &database, int32_t keyNumber, const std::string &key,
                      std::string *image) {
    return PSReadRecord(company, database, keyNumber, key, image);
  }
  static int32_t RunImage(int32_t command, const std::string &image) { return PSRunOnImage(command, 1, image); }
  static int32_t Delete(const std::string &key) {
    HTCommand cmd;
    HTAddLong(cmd, 1);
    HTAddString(cmd, "DBAD");
    HTAddString(cmd, key);
    return HTRun(cmd, 24);
  }

  MGDStore *store = nullptr;
  MGRouter *router = nullptr;
};

int32_t ImageWord(const std::string &image, size_t at) {
  return int32_t(BIOGetLE32(reinterpret_cast<const uint8_t *>(image.data()) + at));
}

TEST_F(RecordServer, ReadWriteLockAndDeleteThroughTheWholeRoad) {
  // Read by key 2 (the 8-byte code): the image is the header, then the
  // store's record byte for byte.
  std::string image;
  ASSERT_EQ(Read(1, "DBAD", 2, "ad02", &image), 0);
  ASSERT_EQ(image.size(), 36u + 38u);
  const uint8_t header[36] = {0x58, 0x74, 0x44, 0x34, 0xE1, 0x02, 0,  0, 1, 0, 0, 0, 0x44, 0x41, 0x42, 0x44, 2, 0,
                              0,    0,    0,    0,    0,    0,    38, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0};
  EXPECT_EQ(image.substr(0, 36), std::string(reinterpret_cast<const char *>(header), 36));
  Bytes stored;
  ASSERT_EQ(MGDGet(store, 1, kDBAD, 2, &stored), 0);
  EXPECT_EQ(image.substr(36), std::string(stored.begin(), stored.end()));
  EXPECT_EQ(image.substr(36 + 26, 8), "AD02    ");
  EXPECT_EQ(ImageWord(image, 36 + 34), 250);

  // The system record by record id 1, whatever the key.
  std::string system;
  ASSERT_EQ(Read(1, "SYST", 5, "x", &system), 0);
  ASSERT_EQ(system.size(), 978u);
  EXPECT_EQ(ImageWord(system, 4), 737);
  EXPECT_EQ(ImageWord(system, 16), 1);
  EXPECT_EQ(ImageWord(system, 24), 942);

  // A changed image is written back (check pass, then the write) and read
  // back changed.
  BIOPutLE32(reinterpret_cast<uint8_t *>(image.data()) + 36 + 34, 275);
  ASSERT_EQ(RunImage(7, image), 0);
  std::string again;
  ASSERT_EQ(Read(1, "DBAD", 2, "AD02", &again), 0);
  EXPECT_EQ(ImageWord(again, 36 + 34), 275);
  EXPECT_EQ(again, image);
  EXPECT_EQ(MGDLockHolder(store, 1, kDBAD, 2), -1) << "the write's lock is given back";

  // A check pass that warns lets the write through; one that refuses
  // stops it.
  MGDSetCheckAnswer(store, kDBAD, -4500);
  BIOPutLE32(reinterpret_cast<uint8_t *>(image.data()) + 36 + 34, 300);
  EXPECT_EQ(RunImage(7, image), 0);
  MGDSetCheckAnswer(store, kDBAD, -3000);
  BIOPutLE32(reinterpret_cast<uint8_t *>(image.data()) + 36 + 34, 301);
  EXPECT_EQ(RunImage(7, image), -3000);
  ASSERT_EQ(MGDGet(store, 1, kDBAD, 2, &stored), 0);
  EXPECT_EQ(BIOGetLE32(stored.data() + 34), 300u);
  MGDSetCheckAnswer(store, kDBAD, 0);

  // A lock taken by this client is seen by a second one, and gone for it
  // once unlocked.
  SecondClient second;
  second.Connect(MGSBasePort(server), sessionKey.c_str());
  ASSERT_EQ(RunImage(19, image), 0);
  EXPECT_EQ(second.Send(35, kDBAD, 2), MGD_LOCKED);
  EXPECT_EQ(second.Send(11, kDBAD, 2), MGD_LOCKED);
  ASSERT_EQ(RunImage(20, image), 0);
  EXPECT_EQ(second.Send(35, kDBAD, 2), 0);
  // Now the second client holds it: this client's write and lock fail.
  EXPECT_EQ(RunImage(7, image), EXT_ERR_LOCK);
  EXPECT_EQ(RunImage(19, image), EXT_ERR_LOCK);
  EXPECT_EQ(second.Send(37, kDBAD, 2), 0);

  // Delete by key 1 (the record number): a second read gets the server's
  // "not found", and a second delete finds no record.
  EXPECT_EQ(Delete("2"), 0);
  EXPECT_EQ(Read(1, "DBAD", 2, "AD02", &again), MGD_NOT_FOUND);
  EXPECT_EQ(ImageWord(again, 4), 0);
  EXPECT_EQ(Delete("2"), EXT_ERR_NOT_FOUND);
  EXPECT_EQ(MGDCount(store, 1, kDBAD), 2);

  // The other company has no records.
  EXPECT_EQ(Read(2, "DBAD", 2, "AD01", &again), MGD_NOT_FOUND);
}

} // namespace

namespace {

// A request in wire order with the given fields and payload.
Bytes Request(uint16_t action, uint32_t database, uint32_t value, const Bytes &payload,
              std::vector<std::pair<int32_t, uint32_t>> words = {}) {
  Bytes r(226, 0);
  BIOPutBE32(&r[50], database);
  BIOPutBE16(&r[60], action);
  BIOPutBE32(&r[66], value);
  BIOPutBE16(&r[112], 8);
  BIOPutBE16(&r[224], 32);
  for (const auto &[offset, word] : words)
    if (offset == 78 || offset == 62) {
      BIOPutBE16(&r[size_t(offset)], uint16_t(word));
    } else {
      BIOPutBE32(&r[size_t(offset)], word);
    }
  r.insert(r.end(), payload.begin(), payload.end());
  BIOPutBE32(&r[118], uint32_t(r.size()));
  return r;
}

int32_t AnswerCode(const Bytes &answer) { return answer.size() >= 14 ? int32_t(BIOGetBE32(&answer[10])) : 1; }

// Requests a hostile client may send, each with what the store makes of
// it: a refusal of the bytes themselves (General 18, nothing answered) or
// an answer with a code. Nothing in the store changes.
TEST(RecordStore, MalformedRequestsAreRefused) {
  MGDStore *store = nullptr;
  ASSERT_EQ(MGDStoreNew(&store), 0);
  ASSERT_EQ(MGDAddSamples(store), 0);
  const Bytes key = {'A', 'D', '0', '1', ' ', ' ', ' ', ' '};
  Bytes shortHeader = Request(3, kDBAD, 1, {});
  shortHeader.resize(225);
  Bytes wrongUsed = Request(3, kDBAD, 1, {});
  BIOPutBE32(&wrongUsed[118], 300);
  const Bytes record37(37, 0), record38(38, 0);
  struct Case {
    const char *what;
    Bytes request;
    ErrorCode result;
    int32_t code; // when answered
  } const cases[] = {
      {"shorter than a header", shortHeader, NV3_ERR_GEN_BAD_SIZE, 0},
      {"used length is not the length", wrongUsed, NV3_ERR_GEN_BAD_SIZE, 0},
      {"raw part past the end", Request(3, kDBAD, 0, key, {{62, 1}, {70, 2}, {82, 9}}), NV3_ERR_GEN_BAD_SIZE, 0},
      {"an action that is not the store's", Request(99, kDBAD, 1, {}), MG_NOT_MINE, 0},
      {"a database without a layout", Request(3, 0x5A5A5A5A, 1, {}), 0, MGD_NO_DATABASE},
      {"a key number with no key", Request(3, kDBAD, 0, key, {{62, 1}, {70, 7}, {82, 8}}), 0, MGD_NOT_FOUND},
      {"key number 0 to a key look-up", Request(12, kDBAD, 0, key, {{70, 0}, {82, 8}}), 0, MG_BAD_REQUEST},
      {"a record shorter than the layout's", Request(4, kDBAD, 1, record37, {{78, 1}, {86, 37}}), 0, MGD_WRONG_LENGTH},
      {"an entry longer than the payload", Request(4, kDBAD, 1, record38, {{78, 1}, {86, 39}}), 0, MG_BAD_REQUEST},
      {"no entry", Request(2, kDBAD, 0, record38, {{86, 38}}), 0, MG_BAD_REQUEST},
      {"a write to a record that is not there", Request(4, kDBAD, 9, record38, {{78, 1}, {86, 38}}), 0, MGD_NOT_FOUND},
      {"an internal-error entry cut short", Request(46, 0x49455252, 0, Bytes(51, 0), {{78, 1}, {86, 52}}), 0,
       MG_BAD_REQUEST},
      {"a lock on a record that is not there", Request(35, kDBAD, 9, {}), 0, MGD_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes answer = {0xEE};
    EXPECT_EQ(MGDAnswer(store, c.request.data(), int32_t(c.request.size()), &answer), c.result);
    if (c.result == 0) {
      ASSERT_EQ(answer.size(), 226u);
      EXPECT_EQ(AnswerCode(answer), c.code);
      EXPECT_EQ(BIOGetBE32(&answer[118]), 226u);
    } else {
      EXPECT_EQ(answer, Bytes{0xEE});
    }
  }
  EXPECT_EQ(MGDCount(store, 1, kDBAD), 3);
  EXPECT_TRUE(MGDErrorLog(store).empty());
  MGDStoreFree(store);
}

// Keys are the record's bytes at the key's parts; an add takes the next id;
// a locate finds the first key not below the one asked for.
TEST(RecordStore, KeysAddsAndLocates) {
  MGDStore *store = nullptr;
  ASSERT_EQ(MGDStoreNew(&store), 0);
  ASSERT_EQ(MGDAddSamples(store), 0);
  Bytes answer;
  const Bytes ad02 = {'A', 'D', '0', '2', ' ', ' ', ' ', ' '};
  Bytes r = Request(12, kDBAD, 0, ad02, {{70, 2}, {82, 8}});
  ASSERT_EQ(MGDAnswer(store, r.data(), int32_t(r.size()), &answer), 0);
  EXPECT_EQ(AnswerCode(answer), 0);
  EXPECT_EQ(BIOGetBE32(&answer[66]), 2u);

  const Bytes ad015 = {'A', 'D', '0', '1', '5', ' ', ' ', ' '};
  r = Request(57, kDBAD, 0, ad015, {{70, 2}, {82, 8}});
  ASSERT_EQ(MGDAnswer(store, r.data(), int32_t(r.size()), &answer), 0);
  EXPECT_EQ(BIOGetBE32(&answer[66]), 2u);
  r = Request(12, kDBAD, 0, ad015, {{70, 2}, {82, 8}});
  ASSERT_EQ(MGDAnswer(store, r.data(), int32_t(r.size()), &answer), 0);
  EXPECT_EQ(AnswerCode(answer), MGD_NOT_FOUND);

  Bytes record(38, 0);
  std::memcpy(&record[26], "AD09    ", 8);
  r = Request(8, kDBAD, 0, record, {{78, 1}, {86, 38}});
  ASSERT_EQ(MGDAnswer(store, r.data(), int32_t(r.size()), &answer), 0);
  EXPECT_EQ(AnswerCode(answer), 0);
  EXPECT_EQ(BIOGetBE32(&answer[14]), 4u);
  Bytes stored;
  ASSERT_EQ(MGDGet(store, 1, kDBAD, 4, &stored), 0);
  EXPECT_EQ(stored, record);

  // A read answers the record behind its header, one entry of its length.
  r = Request(3, kDBAD, 4, {});
  ASSERT_EQ(MGDAnswer(store, r.data(), int32_t(r.size()), &answer), 0);
  ASSERT_EQ(answer.size(), 226u + 38u);
  EXPECT_EQ(BIOGetBE16(&answer[78]), 1);
  EXPECT_EQ(BIOGetBE32(&answer[86]), 38u);
  EXPECT_EQ(BIOGetBE32(&answer[82]), 0u);
  EXPECT_EQ(Bytes(answer.begin() + 226, answer.end()), record);
  MGDStoreFree(store);
}

// Every look-up by key goes through the key's index, which must follow
// each write, add and delete: a changed key is found under its new bytes
// only, equal keys answer the lowest id, a deleted record leaves its key.
TEST(RecordStore, TheKeyIndexFollowsEveryChange) {
  MGDStore *store = nullptr;
  ASSERT_EQ(MGDStoreNew(&store), 0);
  ASSERT_EQ(MGDAddSamples(store), 0);
  auto code = [](const char *text) { return Bytes(text, text + 8); };
  auto record = [&](const char *text) {
    Bytes r(38, 0);
    std::memcpy(&r[26], text, 8);
    return r;
  };
  Bytes answer;
  auto ask = [&](const Bytes &request) {
    EXPECT_EQ(MGDAnswer(store, request.data(), int32_t(request.size()), &answer), 0);
    return AnswerCode(answer);
  };
  // The record id that key 2 `text` gives, or the answer code.
  auto idOf = [&](const char *text) -> int64_t {
    const int32_t c = ask(Request(12, kDBAD, 0, code(text), {{70, 2}, {82, 8}}));
    return c != 0 ? c : int64_t(BIOGetBE32(&answer[66]));
  };
  ASSERT_EQ(ask(Request(4, kDBAD, 2, record("AD07    "), {{78, 1}, {86, 38}})), 0);
  EXPECT_EQ(idOf("AD02    "), MGD_NOT_FOUND);
  EXPECT_EQ(idOf("AD07    "), 2);
  ASSERT_EQ(ask(Request(2, kDBAD, 0, record("AD03    "), {{78, 1}, {86, 38}})), 0);
  EXPECT_EQ(BIOGetBE32(&answer[66]), 4u);
  EXPECT_EQ(idOf("AD03    "), 3);

  // The walk in key order, equal keys by id; a seek after a key passes
  // every record of that key.
  auto walk = [&] {
    std::vector<std::pair<uint32_t, std::string>> seen;
    EXPECT_EQ(
        MGDEachKey(store, 1, kDBAD, 2,
                   [&](uint32_t id, const Bytes &key) { seen.emplace_back(id, std::string(key.begin(), key.end())); }),
        0);
    return seen;
  };
  typedef std::vector<std::pair<uint32_t, std::string>> Walk;
  EXPECT_EQ(walk(), (Walk{{1, "AD01    "}, {3, "AD03    "}, {4, "AD03    "}, {2, "AD07    "}}));
  const Bytes ad03 = code("AD03    ");
  uint32_t id = 0;
  Bytes key, bytes;
  EXPECT_EQ(MGDSeek(store, 1, kDBAD, 2, &ad03, false, 0, &id, &key, &bytes), 0);
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(key, ad03);
  ASSERT_EQ(bytes.size(), 38u);
  EXPECT_EQ(BIOGetLE32(bytes.data()), 3u) << "the sample's own record";
  // From record to record: the other AD03, then the next key.
  EXPECT_EQ(MGDSeek(store, 1, kDBAD, 2, &ad03, true, 3, &id, nullptr, nullptr), 0);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(MGDSeek(store, 1, kDBAD, 2, &ad03, true, 4, &id, nullptr, nullptr), 0);
  EXPECT_EQ(id, 2u);

  ASSERT_EQ(ask(Request(5, kDBAD, 3, {})), 0);
  EXPECT_EQ(idOf("AD03    "), 4);
  EXPECT_EQ(walk(), (Walk{{1, "AD01    "}, {4, "AD03    "}, {2, "AD07    "}}));

  const Bytes last = code("AD07    ");
  EXPECT_EQ(MGDSeek(store, 1, kDBAD, 2, &last, true, 2, &id, nullptr, nullptr), MGD_PAST_END);
  EXPECT_EQ(MGDSeek(store, 7, kDBAD, 2, nullptr, false, 0, &id, nullptr, nullptr), MGD_PAST_END);
  EXPECT_EQ(MGDSeek(store, 1, kDBAD, 9, nullptr, false, 0, &id, nullptr, nullptr), MG_BAD_REQUEST);
  EXPECT_EQ(MGDSeek(store, 1, 0x5A5A5A5A, 1, nullptr, false, 0, &id, nullptr, nullptr), MGD_NO_DATABASE);
  EXPECT_EQ(MGDEachKey(store, 1, kDBAD, 0, [](uint32_t, const Bytes &) {}), MG_BAD_REQUEST);
  MGDStoreFree(store);
}

// A locate by an integer key goes by the number, not by its bytes: 300 is
// followed by 512, though the bytes of 255 (FF 00 ..) sort after those of
// 300 (2C 01 ..).
TEST(RecordStore, AnIntegerKeyLocatesByItsValue) {
  MGDStore *store = nullptr;
  ASSERT_EQ(MGDStoreNew(&store), 0);
  for (const uint32_t number : {255u, 512u}) {
    Bytes record(38, ' ');
    BIOPutLE32(record.data(), number);
    ASSERT_EQ(MGDPut(store, 1, kDBAD, number, record.data(), 38, nullptr), 0);
  }
  struct Case {
    uint32_t key;
    uint32_t found; // 0: none
  } const cases[] = {{300, 512}, {200, 255}, {255, 255}, {513, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    Bytes key(4);
    BIOPutLE32(key.data(), c.key);
    const Bytes r = Request(57, kDBAD, 0, key, {{70, 1}, {82, 4}});
    Bytes answer;
    ASSERT_EQ(MGDAnswer(store, r.data(), int32_t(r.size()), &answer), 0);
    if (c.found == 0) {
      EXPECT_EQ(AnswerCode(answer), MGD_NOT_FOUND);
    } else {
      EXPECT_EQ(AnswerCode(answer), 0);
      EXPECT_EQ(BIOGetBE32(&answer[66]), c.found);
    }
  }
  MGDStoreFree(store);
}

// The router reads a request's header once and asks its answerers in
// order; the first that takes the request answers it; one that none takes
// is refused, and one shorter than a header reaches none of them.
TEST(Router, TheFirstAnswererThatTakesTheRequestAnswersIt) {
  MGRouter *router = MGRouterNew();
  std::vector<int> asked;
  auto answerer = [&asked](uint16_t action) -> MGAnswerer {
    return [&asked, action](const MGWHeader &header, const uint8_t *, int32_t, Bytes *answer) -> ErrorCode {
      asked.push_back(action);
      if (header.action != action) return MG_NOT_MINE;
      *answer = {uint8_t(action), uint8_t(header.value)};
      return 0;
    };
  };
  ASSERT_EQ(MGRouterAdd(router, answerer(1)), 0);
  ASSERT_EQ(MGRouterAdd(router, answerer(2)), 0);
  Bytes request(226, 0);
  BIOPutBE16(&request[60], 2);
  BIOPutBE32(&request[66], 7);
  Bytes answer;
  EXPECT_EQ(MGRouterAnswer(router, request.data(), int32_t(request.size()), &answer), 0);
  EXPECT_EQ(answer, (Bytes{2, 7}));
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  BIOPutBE16(&request[60], 3);
  EXPECT_EQ(MGRouterAnswer(router, request.data(), int32_t(request.size()), &answer), MG_BAD_REQUEST);
  asked.clear();
  EXPECT_EQ(MGRouterAnswer(router, request.data(), 225, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_TRUE(asked.empty());
  MGRouterFree(router);
}

} // namespace
