#include "client/api/trace.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "client/api/queue.h"
#include "client/network/xnet_client.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/local_file.h"
#include "platform/local_memory.h"
#include "platform/local_time.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "tests/support/loopback_interfaces.h"
#include "tests/support/temp_drive.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct HostCall {
  int32_t code;
  intptr_t a, b, c, d;
};
std::vector<HostCall> gHostCalls;
// What the host answers to a wait-dialog poll: 0 or more cancels.
int32_t gPollAnswer = -1;
// The dump folder the host names; null: it gives no configuration block.
const char *gHostFolder = nullptr;

int32_t RecordingHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  gHostCalls.push_back({code, a, b, c, d});
  if (code == KSV_HOST_WAIT_OPEN || code == KSV_HOST_PROGRESS_OPEN) *reinterpret_cast<intptr_t *>(b) = 1;
  if (code == KSV_HOST_WAIT_POLL) return gPollAnswer;
  if (code == KSV_HOST_CONFIG) {
    if (gHostFolder == nullptr) return -1;
    std::strcpy(reinterpret_cast<KSVHostConfig *>(b)->folder, gHostFolder);
  }
  return 0;
}

// A 38-byte answer of transport words with its CRC-32.
Bytes AnswerWords(int32_t code, int32_t value) {
  Bytes answer(38, 0);
  BIOPutBE32(&answer[10], uint32_t(code));
  BIOPutBE32(&answer[14], uint32_t(value));
  BIOPutBE32(&answer[30], uint32_t(crc32(0L, answer.data(), uInt(answer.size()))));
  return answer;
}

int32_t AnswerZero(const void *, int32_t, void *answer, int32_t) {
  const Bytes bytes = AnswerWords(0, 0);
  std::memcpy(answer, bytes.data(), bytes.size());
  return 0;
}

void SetFlags(uint32_t flags) {
  uint8_t conf[KSV_CONF_SIZE];
  KSVClientGetConfPGM(conf, sizeof conf);
  BIOPutLE16(conf + KSV_CONF_FLAGS, uint16_t(flags));
  KSVClientSetConfPGM(conf, sizeof conf);
}

// 4 March 2026, 05:06:07, with the tick count at 600 (10 seconds).
const PLLocalTime kNow = {2026, 3, 0, 4, 5, 6, 7, 0};
constexpr const char *kLogs = "Users/u/AppData/Logs";
constexpr const char *kTraceName = "ksvtl050607040326.txt";
constexpr const char *kPrefix = "##** 040326 050607 00000600 ";

// A client in in-process mode on a temporary drive with the Logs folder of
// an installed system, the clocks fixed.
class Trace : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    gHostCalls.clear();
    PLSetUserName("u");
    ASSERT_EQ(PLMakeSpecialFolders(), 0);
    PLSetLocalTime(&kNow);
    PLClockSetMs(10000);
    PLClockSetCounter(0, 1000);
    KSVClientGetConfPGM(savedConf, sizeof savedConf);
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
  }
  void Start(uint32_t flags) {
    SetFlags(flags);
    ASSERT_EQ(KSVStart(2, 0, 0x80), 0); // bit 7: in-process
    KSVClientSetProtocol(1, nullptr, AnswerZero);
  }
  void TearDown() override {
    SetFlags(KSV_TRACE_CLOSE_FLAGS);
    KSVEnd();
    KSVExtCloseServices();
    KSVClientSetConfPGM(savedConf, sizeof savedConf);
    KSVClientSetProtocol(0, nullptr, nullptr);
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
    gHostFolder = nullptr;
    PLSetLocalTime(nullptr);
    PLClockUseReal();
    PLSpecialFoldersReset();
    PLSystemInfoReset();
    TempDrive::TearDown();
  }
  static int32_t PlainRequest() {
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, KSVFourCC('C', 'M', 'M', 'N'), 3, 0);
    KSVRequest *block = KSVInitNewReq(&header);
    if (block == nullptr) return -1;
    const int32_t code = KSVProcessReq(block);
    KSVDestroyReq(block);
    return code;
  }
  std::string TraceText() const { return Get(std::string(kLogs) + "/" + kTraceName); }

  uint8_t savedConf[KSV_CONF_SIZE] = {};
};

TEST_F(Trace, PlainRequestWritesItsLinesAndTheTimingLine) {
  Start(KSV_CONF_FLAG_TRACE | KSV_CONF_FLAG_TIMING);
  ASSERT_EQ(KSVTraceIsOpen(), 1);
  ASSERT_EQ(PlainRequest(), 0);
  KSVClose();
  EXPECT_EQ(KSVTraceIsOpen(), 0);
  const std::string p = kPrefix;
  EXPECT_EQ(TraceText(), p + "KSVProcessReq< action = 00000003 total_len = 00000226\n" + p +
                             "KSVAsyncReq# action = 00000003 total_len = 00000226\n" + p +
                             "REQUEST    < action = 00000003 total_len = 00000226\n" + p +
                             "REQUEST    > code = 00000000 reqid = 00000000\n" + p + "KSV_REQ_PROCESSED#\n" +
                             "       3\t       0\t       0\t       0\n" + p +
                             "KSVProcessReq> action = 00000003 total_len = 00000226 code = 00000000\n");
}

// Which flags open the file, whether the client's close closes it, and
// whether lines are written: only on a file that is really open.
TEST_F(Trace, FlagsOpenCloseAndWriteOnlyAnOpenFile) {
  struct Case {
    const char *what;
    uint32_t atOpen, afterOpen;
    bool opened, closedByClose;
    std::string text;
  };
  const std::string p = kPrefix;
  const Case cases[] = {
      {"trace flag alone", 0x800, 0x800, true, true, p + "STATE_OPEN#\n"},
      {"flag 8 alone opens and never closes", 0x8, 0x8, true, false, ""},
      {"opened by flag 8, traced later", 0x8, 0x800, true, true, p + "STATE_OPEN#\n"},
      {"nothing open, trace and timing asked later", 0, 0x802, false, false, ""},
  };
  for (const Case &c : cases) {
    Start(c.atOpen);
    EXPECT_EQ(KSVTraceIsOpen(), c.opened ? 1 : 0) << c.what;
    SetFlags(c.afterOpen);
    EXPECT_EQ(KSVTrace("STATE_OPEN#\n"), int32_t(c.text.size())) << c.what;
    EXPECT_EQ(KSVTraceFlush(), 0) << c.what;
    EXPECT_EQ(KSVTraceTiming(1, 2, 3, 4), c.opened ? 36 : 0) << c.what;
    EXPECT_EQ(KSVClose(), 0) << c.what;
    EXPECT_EQ(KSVTraceIsOpen(), c.opened && !c.closedByClose ? 1 : 0) << c.what;
    SetFlags(KSV_TRACE_CLOSE_FLAGS);
    EXPECT_EQ(KSVTraceClose(), 0) << c.what;
    EXPECT_EQ(There(std::string(kLogs) + "/" + kTraceName), c.opened) << c.what;
    if (c.opened) {
      const std::string text = TraceText();
      EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.what;
    }
    std::filesystem::remove(Host(std::string(kLogs) + "/" + kTraceName));
    KSVEnd();
  }
}

// A Logs folder where the file cannot be made: the client opens all the
// same and its trace lines go nowhere.
TEST_F(Trace, UnmakeableTraceFileLeavesNothingOpen) {
  Folder(std::string(kLogs) + "/" + kTraceName); // a folder in the file's place
  Start(KSV_CONF_FLAG_TRACE | KSV_CONF_FLAG_TIMING);
  EXPECT_EQ(KSVTraceIsOpen(), 0);
  EXPECT_EQ(PlainRequest(), 0);
  EXPECT_EQ(KSVTrace("X\n"), 0);
  EXPECT_EQ(KSVTraceFlush(), 0);
  EXPECT_EQ(KSVClose(), 0);
}

TEST_F(Trace, CoreDumpGoesToTheHostFolder) {
  gHostFolder = "C:\\dumps\\";
  Folder("dumps");
  Start(0);
  struct Case {
    const char *message;
    Bytes bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"ERR_IN_KSV_DISPOSE_REQ (-20037)",
       {1, 0, 0xFF},
       std::string("ERR_IN_KSV_DISPOSE_REQ (-20037)\r\n\x01\x00\xFF", 36)},
      {nullptr, {7, 8}, "\x07\x08"},
      {"only a message", {}, "only a message\r\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KSVWriteCoreDump(c.bytes.data(), int32_t(c.bytes.size()), c.message), 0);
    EXPECT_EQ(Get("dumps/ksvcore050607040326.dmp"), c.expected);
  }
  // A block the host sets later moves the dumps; its folder is bounded.
  KSVHostConfig config;
  std::memset(config.folder, 'a', sizeof config.folder);
  std::memcpy(config.folder, "C:\\later\\", 10);
  config.folder[10] = '\0';
  Folder("later");
  ASSERT_EQ(KSVSetHostConfig(&config), 0);
  EXPECT_EQ(KSVWriteCoreDump("z", 1, nullptr), 0);
  EXPECT_EQ(Get("later/ksvcore050607040326.dmp"), "z");
  std::memset(config.folder, 'a', sizeof config.folder);
  ASSERT_EQ(KSVSetHostConfig(&config), 0);
  EXPECT_EQ(std::strlen(KSVGetHostConfig()->folder), size_t(KSV_HOST_FOLDER_SIZE - 1));

  EXPECT_EQ(KSVWriteCoreDump(nullptr, 3, "x"), NV3_ERR_GEN_BAD_ARGUMENT);
  const uint8_t one = 1;
  EXPECT_EQ(KSVWriteCoreDump(&one, -1, "x"), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A block given back twice cannot be taken by the pool: its line and
// header go to a core dump for the developer.
TEST_F(Trace, BlockThatCannotBeGivenBackIsDumped) {
  gHostFolder = "C:\\dumps\\";
  Folder("dumps");
  Start(0);
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, KSVFourCC('C', 'M', 'M', 'N'), 3, 0);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(KSVDisposeReq(block, 0), 0);
  const std::string bytes(reinterpret_cast<const char *>(block), 226);
  EXPECT_LT(KSVDisposeReq(block, -20037), 0);
  EXPECT_EQ(Get("dumps/ksvcore050607040326.dmp"), "ERR_IN_KSV_DISPOSE_REQ (-20037)\r\n" + bytes);
}

// The in-process server of the next test: answers in turn from a list of
// answer codes (value 900 each), the last one repeated.
std::vector<int32_t> gCodes;
size_t gAnswered = 0;
int32_t AnswerInTurn(const void *, int32_t, void *answer, int32_t) {
  const int32_t code = gCodes[std::min(gAnswered++, gCodes.size() - 1)];
  const Bytes bytes = AnswerWords(code, 900);
  std::memcpy(answer, bytes.data(), bytes.size());
  return 0;
}

// The reports and trace lines of the situations that produce them, word for
// word: a request the server queues and answers at the next pass; one it
// keeps queued through all 60 pumps (a line between two pumps, none after
// the last, then the abandonment); a session key the network layer refuses;
// a network client that cannot open.
TEST_F(Trace, ReportsAndLinesOfTheQueueTheKeyAndTheNetworkClient) {
  const std::string p = kPrefix;
  const std::string queuedOnce =
      p + "KSVProcessReq< action = 00000003 total_len = 00000226\n" + p +
      "KSVAsyncReq# action = 00000003 total_len = 00000226\n" + p +
      "REQUEST    < action = 00000003 total_len = 00000226\n" + p + "REQUEST    > code = 00000004 reqid = 00000900\n" +
      p + "QUEAddSAFE# reqid = 00000900\n" + p +
      "REQUEST_INQUEUE# action = 00000003 total_len = 00000226 result = 00000000 task = 00000001\n" + p +
      "CHK_WAITING< reqid = 00000900\n" + p + "CHK_WAITING> code = 00000000\n" + p + "KSV_REQ_PROCESSED#\n" + p +
      "KSVProcessReq> action = 00000056 total_len = 00000226 code = 00000000\n";
  std::string neverFinal = p + "KSVProcessReq< action = 00000003 total_len = 00000226\n" + p +
                           "KSVAsyncReq# action = 00000003 total_len = 00000226\n" + p +
                           "REQUEST    < action = 00000003 total_len = 00000226\n" + p +
                           "REQUEST    > code = 00000004 reqid = 00000900\n" + p + "QUEAddSAFE# reqid = 00000900\n";
  for (int32_t task = 1; task < 60; ++task) {
    if (task > 1)
      neverFinal += p + "CHK_WAITING< reqid = 00000900\n" + p + "CHK_WAITING> code = 00000004\n" + p +
                    "QUEAddSAFE# reqid = 00000900\n";
    char line[128];
    std::snprintf(line, sizeof line,
                  "REQUEST_INQUEUE# action = %8.8d total_len = 00000226 result = 00000000 task = %8.8d\n",
                  task == 1 ? 3 : 56, task);
    neverFinal += p + line;
  }
  neverFinal += p + "CHK_WAITING< reqid = 00000900\n" + p + "CHK_WAITING> code = 00000004\n" + p +
                "QUEAddSAFE# reqid = 00000900\n" + p +
                "**REQ_ABORTED** action = 00000056 total_len = 00000226 result = 00000000\n" + p +
                "KSVProcessReq> action = 00000056 total_len = 00000226 code = -00007060\n";

  struct Report {
    ErrorCode code;
    uint32_t place;
  };
  struct Case {
    const char *what;
    std::function<void()> run; // on a client started with the trace flag, or starting it itself
    bool startsItself;
    std::string text;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"queued, then final at the next pass",
       [] {
         gCodes = {4, 0};
         EXPECT_EQ(PlainRequest(), 0);
       },
       false,
       queuedOnce,
       {}},
      {"queued through all 60 pumps",
       [] {
         gCodes = {4};
         EXPECT_EQ(PlainRequest(), KSV_ERR_NO_ANSWER);
         EXPECT_EQ(KSVClientQueueCount(), 0);
       },
       false,
       neverFinal,
       {}},
      {"a session key the network layer refuses",
       [] { EXPECT_EQ(KSVApplySessionKey("key", -1), NV3_ERR_GEN_BAD_ARGUMENT); },
       false,
       "",
       {{NV3_ERR_GEN_BAD_ARGUMENT, KSVFourCC('N', 'T', 'K', 'Y')}}},
      {"a network client that cannot open its endpoint",
       [] {
         // The first allocation of a start whose failure the opening reports
         // as the network client's: the start goes on all the same.
         for (uint64_t n = 1; n < 64; ++n) {
           gHostCalls.clear();
           PLFailAllocation(n);
           const int32_t started = KSVStart(2, 0, 0x80);
           PLFailAllocation(0);
           const bool reported = std::any_of(gHostCalls.begin(), gHostCalls.end(), [](const HostCall &call) {
             return call.code == KSV_HOST_ERROR && call.c == intptr_t(KSVFourCC('N', 'T', 'O', 'C'));
           });
           if (reported) {
             EXPECT_EQ(started, 0);
             EXPECT_EQ(KSVIsOpen(), 1);
             return;
           }
           KSVEnd();
         }
         ADD_FAILURE() << "no allocation's failure was reported as the network client's";
       },
       true,
       "",
       {{NV3_ERR_GEN_NO_MEMORY, KSVFourCC('N', 'T', 'O', 'C')}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gCodes = {0};
    gAnswered = 0;
    SetFlags(KSV_CONF_FLAG_TRACE);
    if (!c.startsItself) {
      ASSERT_EQ(KSVStart(2, 0, 0x80), 0);
      KSVClientSetProtocol(1, nullptr, AnswerInTurn);
      gHostCalls.clear();
    }
    c.run();
    KSVClose();
    EXPECT_EQ(TraceText(), c.text);
    std::vector<HostCall> reports;
    for (const HostCall &call : gHostCalls)
      if (call.code == KSV_HOST_ERROR) reports.push_back(call);
    ASSERT_EQ(reports.size(), c.reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].a, 0);
      EXPECT_EQ(reports[i].b, c.reports[i].code);
      EXPECT_EQ(reports[i].c, intptr_t(c.reports[i].place));
      EXPECT_EQ(reports[i].d, 0);
    }
    std::filesystem::remove(Host(std::string(kLogs) + "/" + kTraceName));
    KSVEnd();
  }
}

// Without a drive set up by anyone, drive C: is the user's data folder (here
// the one NV3_DRIVE_C names, not there yet): a client started with the trace
// flag makes its trace file in the Logs folder below it and writes its lines,
// and a dump without a host folder lands at the drive's root.
TEST(TraceOnTheDefaultDrive, StartWithTheTraceFlagWritesTheFileAndItsLines) {
  char pattern[] = "/tmp/nv3-default-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = std::string(pattern) + "/data/nv3";
  const char *before = std::getenv(PL_DRIVE_C_VARIABLE);
  const std::string saved = before != nullptr ? before : "";
  setenv(PL_DRIVE_C_VARIABLE, root.c_str(), 1);
  ASSERT_EQ(PLFileMapDefaultDrive(), 0);
  ASSERT_EQ(PLFileSetCurrentFolder("C:\\"), 0);
  PLSetUserName("u");
  PLSetLocalTime(&kNow);
  PLClockSetMs(10000);
  uint8_t savedConf[KSV_CONF_SIZE];
  KSVClientGetConfPGM(savedConf, sizeof savedConf);
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  KSVInit(RecordingHost);
  SetFlags(KSV_CONF_FLAG_TRACE);
  ASSERT_EQ(KSVStart(2, 0, 0x80), 0);
  KSVClientSetProtocol(1, nullptr, AnswerZero);
  EXPECT_EQ(KSVTraceIsOpen(), 1);
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, KSVFourCC('C', 'M', 'M', 'N'), 3, 0);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  KSVDestroyReq(block);
  EXPECT_EQ(KSVWriteCoreDump("xyz", 3, "line"), 0);
  KSVEnd();
  KSVExtCloseServices();

  const std::string p = kPrefix;
  std::ifstream in(root + "/Users/u/AppData/Logs/" + kTraceName, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, p + "KSVProcessReq< action = 00000003 total_len = 00000226\n" + p +
                      "KSVAsyncReq# action = 00000003 total_len = 00000226\n" + p +
                      "REQUEST    < action = 00000003 total_len = 00000226\n" + p +
                      "REQUEST    > code = 00000000 reqid = 00000000\n" + p + "KSV_REQ_PROCESSED#\n" + p +
                      "KSVProcessReq> action = 00000003 total_len = 00000226 code = 00000000\n");
  std::ifstream dump(root + "/ksvcore050607040326.dmp", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>()), "line\r\nxyz");

  KSVClientSetConfPGM(savedConf, sizeof savedConf);
  KSVClientSetProtocol(0, nullptr, nullptr);
  KSVInit(nullptr);
  KSVReqSetHeaderSource(nullptr);
  KSVReqSetReporters(nullptr, nullptr);
  PLSetLocalTime(nullptr);
  PLClockUseReal();
  PLSystemInfoReset();
  if (before != nullptr) {
    setenv(PL_DRIVE_C_VARIABLE, saved.c_str(), 1);
  } else {
    unsetenv(PL_DRIVE_C_VARIABLE);
  }
  PLFileMapDefaultDrive();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

} // namespace

namespace {

// The stand-in server on loopback with a client logged in to it without the
// cipher, the wait dialog due after one second and the session's receive
// time-out short, so the wait callback runs often while the server is slow.
class WaitFeedback : public ::testing::Test {
protected:
  void SetUp() override {
    gHostCalls.clear();
    gPollAnswer = -1;
    UseLoopbackInterfaces();
    MGSOptions options;
    options.probe = "Zelko176MasterQuery";
    options.signature = "Zelko176Here";
    ASSERT_EQ(MGSStart(options, &server), 0);
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    KSVClientGetConfPGM(savedConf, sizeof savedConf);
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, savedConf, sizeof conf);
    BIOPutLE16(conf + KSV_CONF_FLAGS, uint16_t(KSV_CONF_FLAG_NO_KEY));
    BIOPutLE16(conf + KSV_CONF_WAIT_DELAY, 1);
    BIOPutLE32(conf + KSV_CONF_PORT, MGSBasePort(server));
    ASSERT_EQ(KSVClientSetConfPGM(conf, sizeof conf), 0);
    ASSERT_EQ(KSVStart(2, 0, 2), 0);
    XNETDefaultContext()->sessionRecvMs = 50;
    KSVServerEntry entry = {};
    entry.address = kLoopbackAddress;
    entry.port = uint32_t(MGSBasePort(server) + 1);
    ASSERT_EQ(KSVSetServer(&entry), 0);
    ASSERT_GE(KSVExtLogin(), 0);
    // A slow request: the server reports progress 5 of 10 and then stands
    // still for a second and a half.
    MGSSetRequestHandler(server, [](const uint8_t *, int32_t, Bytes *answer) -> ErrorCode {
      MGSReportProgress(5, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      *answer = AnswerWords(0, 0);
      return 0;
    });
  }
  void TearDown() override {
    XNETDisconnect(nullptr);
    // The session record outlives the client: a login value left behind
    // would make later waits ask the server about this session.
    if (KSVGetSession() != nullptr) {
      KSVGetSession()->loginValue = 0;
      KSVGetSession()->header.sessionNumber = 0;
    }
    KSVEnd();
    KSVExtCloseServices();
    KSVClientSetConfPGM(savedConf, sizeof savedConf);
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
    MGSStop(server);
    UseRealInterfaces();
    gPollAnswer = -1;
  }
  static int32_t SlowRequest() {
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, KSVFourCC('C', 'M', 'M', 'N'), 3, 0);
    KSVRequest *block = KSVInitNewReq(&header);
    if (block == nullptr) return -1;
    const int32_t code = KSVProcessReq(block);
    KSVDestroyReq(block);
    return code;
  }
  // The host calls of the wait feedback, in order.
  static std::vector<HostCall> WaitCalls() {
    std::vector<HostCall> calls;
    for (const HostCall &call : gHostCalls)
      if (call.code == KSV_HOST_PROGRESS_OPEN || call.code == KSV_HOST_PROGRESS_SET ||
          call.code == KSV_HOST_PROGRESS_CLOSE || call.code == KSV_HOST_WAIT_OPEN || call.code == KSV_HOST_WAIT_CLOSE ||
          call.code == KSV_HOST_WAIT_POLL || call.code == KSV_HOST_WAIT_ENDED ||
          (call.code == KSV_HOST_IDLE && call.b == 0))
        calls.push_back(call);
    return calls;
  }
  static size_t First(const std::vector<HostCall> &calls, int32_t code) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].code == code) return i;
    return calls.size();
  }

  MGSServer *server = nullptr;
  uint8_t savedConf[KSV_CONF_SIZE] = {};
};

// The progress display opens with the server's values, the server stands
// still, so the wait dialog opens after the delay; idle turns go on all
// along; the answer closes both.
TEST_F(WaitFeedback, SlowServerOpensProgressAndDialogThenClosesThem) {
  EXPECT_EQ(SlowRequest(), 0);
  const std::vector<HostCall> calls = WaitCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].code, KSV_HOST_PROGRESS_OPEN);
  EXPECT_EQ(calls[0].c, 10); // the second value, then the current one
  EXPECT_EQ(calls[0].d, 5);
  const size_t idle = First(calls, KSV_HOST_IDLE);
  const size_t dialog = First(calls, KSV_HOST_WAIT_OPEN);
  const size_t adjust = First(calls, KSV_HOST_PROGRESS_SET);
  EXPECT_LT(idle, dialog);
  EXPECT_LT(adjust, dialog);
  EXPECT_LT(dialog, First(calls, KSV_HOST_WAIT_POLL));
  int32_t dialogs = 0;
  for (const HostCall &call : calls) {
    dialogs += call.code == KSV_HOST_WAIT_OPEN;
    if (call.code == KSV_HOST_PROGRESS_SET) {
      EXPECT_EQ(call.c, 5);
    }
  }
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(calls[calls.size() - 2].code, KSV_HOST_PROGRESS_CLOSE);
  EXPECT_EQ(calls.back().code, KSV_HOST_WAIT_CLOSE);
  EXPECT_EQ(First(calls, KSV_HOST_WAIT_ENDED), calls.size());
}

// A host that reports a cancel at its first poll ends the request with
// -7009 and has its windows closed.
TEST_F(WaitFeedback, CancelEndsTheRequest) {
  gPollAnswer = 0;
  EXPECT_EQ(SlowRequest(), KSV_ERR_CANCELLED);
  const std::vector<HostCall> calls = WaitCalls();
  const size_t poll = First(calls, KSV_HOST_WAIT_POLL);
  ASSERT_LT(poll + 3, calls.size());
  EXPECT_EQ(calls[poll + 1].code, KSV_HOST_WAIT_ENDED);
  EXPECT_EQ(calls[poll + 2].code, KSV_HOST_WAIT_CLOSE);
  EXPECT_EQ(calls[poll + 3].code, KSV_HOST_PROGRESS_CLOSE);
  EXPECT_EQ(calls.size(), poll + 4);
}

} // namespace
