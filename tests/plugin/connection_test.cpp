// Commands 1 and 2 against a stand-in client library that records what it is
// asked, with the plug-in's code linked in.
#include "plugin/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosttest/host.h"
#include "platform/local_memory.h"
#include "plugin/dispatcher.h"
#include "plugin/record_buffer.h"
#include "plugin/status.h"

namespace {

// The stand-in library: what it answers, and the calls it saw.
struct FakeLibrary {
  int32_t version = EXT_VERSION;
  int32_t startResult = 0;
  int32_t closeResult = 0;
  std::vector<std::string> calls;
};
FakeLibrary gFake;

int32_t FakeOpenServices(int32_t mode) {
  gFake.calls.push_back("open " + std::to_string(mode));
  return gFake.version;
}
int32_t FakeCloseServices() {
  gFake.calls.push_back("close");
  return gFake.closeResult;
}
int32_t FakeInit(void *callback) {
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

class ConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    gFake = FakeLibrary{};
    static const ExtLibraryCalls kFake = {FakeOpenServices, FakeCloseServices, FakeInit, FakeStart, FakeEnd};
    ExtSetLibraryCalls(&kFake);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    ExtSetClientType(0);
  }
  void TearDown() override {
    PLFailAllocation(0);
    ExtRecordBufferFree();
    ExtSetLibraryCalls(nullptr);
  }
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gFake = FakeLibrary{};
    gFake.version = c.version;
    gFake.startResult = c.startResult;
    ExtSetClientType(0);
    if (c.failBuffer) PLFailAllocation(1);
    EXPECT_EQ(Run(1), c.status);
    PLFailAllocation(0);
    EXPECT_EQ(gFake.calls, c.calls);
    EXPECT_EQ(ExtRecordBuffer() != nullptr, c.buffer);
    EXPECT_EQ(ExtClientType(), c.clientType);
    ExtRecordBufferFree();
  }
}

TEST_F(ConnectionTest, Command2FreesTheBufferThenEndsAndClosesTheLibrary) {
  ASSERT_EQ(Run(1), EXT_OK);
  ASSERT_NE(ExtRecordBuffer(), nullptr);
  gFake.calls.clear();
  gFake.closeResult = -12;
  EXPECT_EQ(Run(2), -12); // the close's result is the status
  EXPECT_EQ(gFake.calls, (Calls{"end", "close"}));
  EXPECT_EQ(ExtRecordBuffer(), nullptr);
}

TEST_F(ConnectionTest, ALibraryWithoutItsSessionCallsIsNeitherOpenedNorClosed) {
  ExtSetLibraryCalls(nullptr);
  EXPECT_EQ(Run(1), EXT_ERR_NOT_BUILT);
  EXPECT_EQ(ExtRecordBuffer(), nullptr);
  EXPECT_EQ(Run(2), EXT_ERR_NOT_BUILT);
  EXPECT_TRUE(gFake.calls.empty());
}

} // namespace
