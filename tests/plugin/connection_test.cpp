// Commands 1 to 5 against a stand-in client library that records what it is
// asked, with the plug-in's code linked in.
#include "plugin/connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hosttest/host.h"
#include "platform/local_memory.h"
#include "plugin/dispatcher.h"
#include "plugin/record_buffer.h"
#include "plugin/status.h"

namespace {

// One server entry as the library lays it out: the plug-in reads the
// protocol, address, port and the two texts; the rest stays as filled.
struct FakeServer {
  // EntryBytes writes this field at byte 8 of the entry, the port at byte 12 and the protocol at
  // byte 28; the plug-in reads them from those same places.
  int32_t address;
  int32_t port;
  int32_t protocol;
  std::string hostName;    // its bytes fill the 32-byte field; no NUL when 32 long
  std::string description; // likewise
};
// Fills the entry with 'Z', zeroes bytes 8 to 31 and 32 to 95, then copies the three numbers and
// the two texts (host name at 32, description at 64). A shorter text therefore ends in a NUL. A
// 32-character text fills its field and runs straight into the next bytes, so a reader that
// ignored the field width would pick up the description or the 'Z' bytes.
std::vector<uint8_t> EntryBytes(const FakeServer &s) {
  // Bytes that would join the name if a text ran past its field.
  std::vector<uint8_t> e(EXT_SERVER_ENTRY_SIZE, 'Z');
  // Clearing first leaves the unused bytes between the port and the protocol at zero.
  std::memset(e.data() + 8, 0, 24);
  std::memcpy(e.data() + 8, &s.address, 4);
  std::memcpy(e.data() + 12, &s.port, 4);
  std::memcpy(e.data() + 28, &s.protocol, 4);
  std::memset(e.data() + 32, 0, 64);
  std::memcpy(e.data() + 32, s.hostName.data(), s.hostName.size());
  std::memcpy(e.data() + 64, s.description.data(), s.description.size());
  return e;
}

// The stand-in library: what it answers, and the calls it saw.
struct FakeLibrary {
  // The default is the version command 1 expects, so the version check passes unless a case
  // changes it.
  int32_t version = EXT_VERSION;
  int32_t startResult = 0;
  int32_t closeResult = 0;
  std::vector<FakeServer> servers;
  int32_t listResult = 0; // what the server list call answers
  // Command 4 goes on to ask about a user name after a positive login answer; the cases use 3 for
  // this, and -7031 ends the command with that value as its status.
  int32_t loginResult = 1;
  // In command 4, 2 ends the login without authenticating and 1 leads to the authenticate call.
  int32_t needsUserName = 2;
  int32_t authResult = 0;
  int32_t logoutResult = 0;
  // Each fake function appends one line, so a test can check both which calls were made and their
  // order in one comparison.
  std::vector<std::string> calls;
};
// The library table holds plain function pointers, so the fakes reach their answers through this
// global. It is reset in SetUp and at the start of each case.
FakeLibrary gFake;

// The plug-in checks this answer: another version, or a negative value, makes command 1 close the
// services again and return EXT_ERR_LIBRARY_VERSION.
int32_t FakeOpenServices(int32_t mode) {
  gFake.calls.push_back("open " + std::to_string(mode));
  return gFake.version;
}
int32_t FakeCloseServices() {
  gFake.calls.push_back("close");
  return gFake.closeResult;
}
int32_t FakeInit(KSVHostCallback callback) {
  gFake.calls.push_back(callback == nullptr ? "init null" : "init callback");
  return 0;
}
int32_t FakeStart(int32_t kind, int32_t unused, int32_t flags) {
  gFake.calls.push_back("start " + std::to_string(kind) + " " + std::to_string(unused) + " " + std::to_string(flags));
  return gFake.startResult;
}
int32_t FakeEnd() {
  gFake.calls.push_back("end");
  return 0;
}
// Records every argument, then copies raw entries for as many servers as fit in capacity. It
// returns listResult whatever it copied, so a test can claim more servers than it supplied.
int32_t FakeGetServerList(KSVServerEntry *entries, int32_t capacity, int32_t seconds, KSVProgressCallback progress,
                          int32_t portCount, int32_t portStep, intptr_t user) {
  gFake.calls.push_back("list " + std::to_string(capacity) + " " + std::to_string(seconds) + " " +
                        (progress == nullptr ? "null " : "callback ") + std::to_string(portCount) + " " +
                        std::to_string(portStep) + " " + std::to_string(user));
  // The plug-in's table is read as bytes with a stride of EXT_SERVER_ENTRY_SIZE, the same layout
  // EntryBytes produces.
  uint8_t *at = reinterpret_cast<uint8_t *>(entries);
  for (size_t i = 0; i < gFake.servers.size() && int32_t(i) < capacity; i++)
    std::memcpy(at + i * EXT_SERVER_ENTRY_SIZE, EntryBytes(gFake.servers[i]).data(), EXT_SERVER_ENTRY_SIZE);
  return gFake.listResult;
}
int32_t FakeSetClientType(uint32_t type) {
  gFake.calls.push_back("client type " + std::to_string(type));
  return 0;
}
// Logs the four 32-bit words at bytes 4 to 19. It adds "with stray bytes" unless bytes 0 to 3 and
// all bytes from 20 on are zero, which checks that the plug-in clears the rest of the entry it
// passes.
int32_t FakeSetServer(const KSVServerEntry *entry) {
  const uint8_t *e = reinterpret_cast<const uint8_t *>(entry);
  int32_t w[4];
  std::memcpy(w, e + 4, 16);
  bool restZero = e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0;
  for (int i = 20; i < EXT_SERVER_ENTRY_SIZE; i++)
    restZero = restZero && e[i] == 0;
  gFake.calls.push_back("server " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) +
                        " " + std::to_string(w[3]) + (restZero ? "" : " with stray bytes"));
  return 0;
}
int32_t FakeExtLogin() {
  gFake.calls.push_back("login");
  return gFake.loginResult;
}
int32_t FakeNeedsUserName() {
  gFake.calls.push_back("needs user");
  return gFake.needsUserName;
}
// Reads exactly 40 bytes of user and 16 of password. The plug-in must therefore hand over
// fixed-width buffers, and the expected lines show them padded with blanks.
int32_t FakeAuthenticate(const char *user, const char *password, int32_t *value) {
  gFake.calls.push_back("auth [" + std::string(user, 40) + "][" + std::string(password, 16) + "]" +
                        (value != nullptr ? "" : " no value"));
  return gFake.authResult;
}
int32_t FakeLogout() {
  gFake.calls.push_back("logout");
  return gFake.logoutResult;
}

// Aggregate initialisation is positional, so this order must follow the field order of
// ExtLibraryCalls.
const ExtLibraryCalls kFake = {FakeOpenServices, FakeCloseServices, FakeInit,          FakeStart,
                               FakeEnd,          FakeGetServerList, FakeSetClientType, FakeSetServer,
                               FakeExtLogin,     FakeNeedsUserName, FakeAuthenticate,  FakeLogout};

class ConnectionTest : public ::testing::Test {
protected:
  // Each test starts with an empty call log, the recording table installed, the host initialised
  // and client type 0.
  void SetUp() override {
    gFake = FakeLibrary{};
    ExtSetLibraryCalls(&kFake);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    ExtSetClientType(0);
  }
  // Clears any forced allocation failure and frees a record buffer a test left behind before
  // uninstalling the table.
  void TearDown() override {
    PLFailAllocation(0);
    ExtRecordBufferFree();
    ExtSetLibraryCalls(nullptr);
  }
  // Presets the result to 555, a value no case expects, so a command that never set its result
  // cannot pass.
  static int32_t Run(int32_t n) {
    HTCommand cmd;
    HTSetResult(cmd, 555);
    return HTRun(cmd, n);
  }
};

using Calls = std::vector<std::string>;

TEST_F(ConnectionTest, Command1OpensTheLibraryOrLeavesItAsItMustBeLeft) {
  const Calls opened = {"open 0", "init null", "start 2 0 2"};
  struct Case {
    const char *what;
    int32_t version;
    int32_t startResult;
    bool failBuffer;
    int32_t status;
    Calls calls;
    bool buffer;
    int32_t clientType; // set once the library is open and started
  } const cases[] = {
      {"all goes well", EXT_VERSION, 0, false, EXT_OK, opened, true, 2},
      {"a start answering a count is success", EXT_VERSION, 3, false, EXT_OK, opened, true, 2},
      // The services stay open: command 2 ends and closes them.
      {"start fails", EXT_VERSION, -7003, false, -7003, opened, false, 0},
      {"library of another version", 0x17500, 0, false, EXT_ERR_LIBRARY_VERSION, {"open 0", "close"}, false, 0},
      {"library answering an error", -5, 0, false, EXT_ERR_LIBRARY_VERSION, {"open 0", "close"}, false, 0},
      // Without the record buffer no command can work: the library opened
      // for nothing is ended and closed again.
      {"no memory for the record buffer",
       EXT_VERSION,
       0,
       true,
       EXT_ERR_NO_RECORD_BUFFER,
       {"open 0", "init null", "start 2 0 2", "end", "close"},
       false,
       2},
  };
  // gFake, the client type and the record buffer persist across loop passes, so each case resets
  // them itself.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gFake = FakeLibrary{};
    gFake.version = c.version;
    gFake.startResult = c.startResult;
    ExtSetClientType(0);
    // Makes the record buffer's allocation fail. It is switched off straight after the command so
    // the checks below are not affected.
    if (c.failBuffer) PLFailAllocation(1);
    EXPECT_EQ(Run(1), c.status);
    PLFailAllocation(0);
    EXPECT_EQ(gFake.calls, c.calls);
    EXPECT_EQ(ExtRecordBuffer() != nullptr, c.buffer);
    EXPECT_EQ(ExtClientType(), c.clientType);
    ExtRecordBufferFree();
  }
}

// The order is end, then close, and the close's -12 comes back unchanged as the command's status.
TEST_F(ConnectionTest, Command2FreesTheBufferThenEndsAndClosesTheLibrary) {
  ASSERT_EQ(Run(1), EXT_OK);
  ASSERT_NE(ExtRecordBuffer(), nullptr);
  gFake.calls.clear();
  gFake.closeResult = -12;
  EXPECT_EQ(Run(2), -12); // the close's result is the status
  EXPECT_EQ(gFake.calls, (Calls{"end", "close"}));
  EXPECT_EQ(ExtRecordBuffer(), nullptr);
}

// With every entry null, each command returns EXT_TEST_TABLE_INCOMPLETE without calling anything,
// so the call log stays empty.
TEST_F(ConnectionTest, ALibraryWithoutItsSessionCallsIsNeitherOpenedNorClosed) {
  static const ExtLibraryCalls kNone = {};
  ExtSetLibraryCalls(&kNone);
  EXPECT_EQ(Run(1), EXT_TEST_TABLE_INCOMPLETE);
  EXPECT_EQ(ExtRecordBuffer(), nullptr);
  EXPECT_EQ(Run(2), EXT_TEST_TABLE_INCOMPLETE);
  HTCommand list;
  // Command 3 takes one text array followed by three number arrays.
  for (int i = 0; i < 4; ++i)
    i == 0 ? HTAddStringArray(list, {}) : HTAddLongArray(list, {});
  EXPECT_EQ(HTRun(list, 3), EXT_TEST_TABLE_INCOMPLETE);
  HTReleaseParams(list);
  // Command 4 takes a number, user, password and three numbers.
  HTCommand login;
  HTAddLong(login, 0);
  HTAddString(login, "ann");
  HTAddString(login, "pw");
  for (int i = 0; i < 3; ++i)
    HTAddLong(login, 1);
  EXPECT_EQ(HTRun(login, 4), EXT_TEST_TABLE_INCOMPLETE);
  HTReleaseParams(login);
  EXPECT_EQ(Run(5), EXT_TEST_TABLE_INCOMPLETE);
  EXPECT_TRUE(gFake.calls.empty());
}

TEST_F(ConnectionTest, Command3ListsTheServersOrLeavesTheArraysAsTheyWere) {
  const std::string h32(32, 'h'), d32(32, 'd');
  struct Case {
    const char *what;
    std::vector<FakeServer> servers;
    int32_t listResult;
    std::vector<std::string> names; // empty: the arrays stay as they were
    std::vector<int32_t> protocols, addresses, ports;
  } const cases[] = {
      {"two servers",
       {{0x7F000001, 8001, 0, "alpha", "main office"}, {int32_t(0xC0A80101), 9051, 3, "beta", ""}},
       2,
       {"alpha - main office", "beta - "},
       {0, 3},
       {0x7F000001, int32_t(0xC0A80101)},
       {8001, 9051}},
      // Texts that fill their fields end there, not in the bytes behind them.
      {"host name and description without their NUL", {{1, 2, 0, h32, d32}}, 1, {h32 + " - " + d32}, {0}, {1}, {2}},
      {"no server found", {}, 0, {}, {}, {}, {}},
      {"discovery failing", {}, -7007, {}, {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gFake = FakeLibrary{};
    gFake.servers = c.servers;
    gFake.listResult = c.listResult;
    HTCommand cmd;
    HTAddStringArray(cmd, {"old"});
    HTAddLongArray(cmd, {7});
    HTAddLongArray(cmd, {8});
    HTAddLongArray(cmd, {9});
    // The old values "old", 7, 8 and 9 show whether command 3 replaced the arrays.
    HTSetResult(cmd, 555);
    EXPECT_EQ(HTRun(cmd, 3), c.listResult);
    // Every case makes the same request: capacity 12, 3 seconds, no progress callback, 12 ports,
    // step 50, user value 0.
    EXPECT_EQ(gFake.calls, (Calls{"list 12 3 null 12 50 0"}));
    // A zero count or a negative result must leave all four arrays as they were.
    bool kept = c.names.empty();
    EXPECT_EQ(HTStringArray(cmd, 1), kept ? std::vector<std::string>{"old"} : c.names);
    EXPECT_EQ(HTLongArray(cmd, 2), kept ? std::vector<int32_t>{7} : c.protocols);
    EXPECT_EQ(HTLongArray(cmd, 3), kept ? std::vector<int32_t>{8} : c.addresses);
    EXPECT_EQ(HTLongArray(cmd, 4), kept ? std::vector<int32_t>{9} : c.ports);
    HTReleaseParams(cmd);
  }
}

TEST_F(ConnectionTest, TheServerListStaysInsideTheCallersRoom) {
  gFake.servers = {{1, 2, 0, "alpha", "main office"}, {3, 4, 0, "beta", "backup"}, {5, 6, 0, "gamma", "lab"}};
  // A library that claims more servers than the table holds, and a caller
  // with room for two names of 10 bytes.
  gFake.listResult = 40;
  // Three rows of 10 bytes are filled with '#', so a write past the two allowed rows would show in
  // the third.
  char names[3][10];
  std::memset(names, '#', sizeof names);
  int32_t protocols[3] = {-1, -1, -1}, addresses[3] = {-1, -1, -1}, ports[3] = {-1, -1, -1};
  int32_t count = 0;
  // With a width of 10, "alpha - main office" is cut to 9 characters plus a NUL, giving "alpha -
  // m". A maximum of 2 stops before the third server.
  ExtGetServerList(&count, names[0], 10, protocols, addresses, ports, 2);
  EXPECT_EQ(count, 40); // the library's count unchanged
  EXPECT_STREQ(names[0], "alpha - m");
  EXPECT_STREQ(names[1], "beta - ba");
  EXPECT_EQ(std::string(names[2], 10), std::string(10, '#'));
  EXPECT_EQ(addresses[1], 3);
  EXPECT_EQ(ports[1], 4);
  EXPECT_EQ(addresses[2], -1);
  EXPECT_EQ(protocols[2], -1);
  // A maximum above the table: only the table's entries are read.
  std::vector<int32_t> many(40, -1);
  // Null arrays are skipped. A maximum of 40 is limited to the table: the entries the library did
  // not fill read as 0, and the slot at EXT_SERVER_TABLE_SIZE keeps -1.
  ExtGetServerList(&count, nullptr, 0, nullptr, many.data(), nullptr, 40);
  EXPECT_EQ(many[2], 5);
  EXPECT_EQ(many[EXT_SERVER_TABLE_SIZE - 1], 0);
  EXPECT_EQ(many[EXT_SERVER_TABLE_SIZE], -1);
}

TEST_F(ConnectionTest, Command4ChoosesTheServerLogsInAndAuthenticates) {
  // The words logged are 7, 0x7F000001 (2130706433) and the port 8001 twice, and the client type
  // set beforehand comes first.
  const Calls chosen = {"client type 2", "server 7 2130706433 8001 8001", "login", "needs user"};
  // "ann" is padded with 37 blanks to the 40-byte user width, and "pw" with 14 blanks to the
  // 16-byte password width.
  const std::string annPadded = "ann" + std::string(37, ' ');
  const std::string pwPadded = "pw" + std::string(14, ' ');
  auto with = [&](const std::string &auth) {
    Calls c = chosen;
    c.push_back(auth);
    return c;
  };
  struct Case {
    const char *what;
    std::string user, password;
    int32_t loginResult, needsUserName, authResult;
    int32_t status;
    Calls calls;
  } const cases[] = {
      {"no user to name", "ann", "pw", 3, 2, 0, EXT_OK, chosen},
      {"user accepted", "ann", "pw", 3, 1, 0, EXT_OK, with("auth [" + annPadded + "][" + pwPadded + "]")},
      {"long name and password cut to their widths", std::string(50, 'n'), std::string(20, 'p'), 3, 1, 0, EXT_OK,
       with("auth [" + std::string(40, 'n') + "][" + std::string(16, 'p') + "]")},
      {"login refused", "ann", "pw", -7031, 2, 0, -7031, {"client type 2", "server 7 2130706433 8001 8001", "login"}},
      {"user refused by the server", "ann", "pw", 3, 1, -5, EXT_ERR_AUTHENTICATION,
       with("auth [" + annPadded + "][" + pwPadded + "]")},
      // An answer code that is not 0 is no login, whatever its sign.
      {"a positive answer code", "ann", "pw", 3, 1, 5, EXT_ERR_AUTHENTICATION,
       with("auth [" + annPadded + "][" + pwPadded + "]")},
      {"authentication exchange failing", "ann", "pw", 3, 1, -7060, EXT_ERR_AUTHENTICATION,
       with("auth [" + annPadded + "][" + pwPadded + "]")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gFake = FakeLibrary{};
    gFake.loginResult = c.loginResult;
    gFake.needsUserName = c.needsUserName;
    gFake.authResult = c.authResult;
    // Sets the client type that command 1 would leave behind, since command 4 passes it to the
    // library.
    ExtSetClientType(2);
    HTCommand cmd;
    HTAddLong(cmd, 0);
    HTAddString(cmd, c.user);
    HTAddString(cmd, c.password);
    HTAddLong(cmd, 7);
    HTAddLong(cmd, 0x7F000001);
    HTAddLong(cmd, 8001);
    HTSetResult(cmd, 555);
    EXPECT_EQ(HTRun(cmd, 4), c.status);
    EXPECT_EQ(gFake.calls, c.calls);
    HTReleaseParams(cmd);
  }
}

// The logout's answer is recorded but never becomes the status: 0, -7017 and 4 all give EXT_OK.
TEST_F(ConnectionTest, Command5LogsOutWhateverTheLibraryAnswers) {
  for (int32_t answer : {0, -7017, 4}) {
    SCOPED_TRACE(answer);
    gFake = FakeLibrary{};
    gFake.logoutResult = answer;
    EXPECT_EQ(Run(5), EXT_OK);
    EXPECT_EQ(gFake.calls, (Calls{"logout"}));
  }
}

} // namespace
