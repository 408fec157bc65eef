#include "client/api/lifecycle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/api/queue.h"
#include "client/api/trace.h"
#include "client/network/xnet_client.h"
#include "platform/local_memory.h"

namespace {

struct HostCall {
  int32_t code;
  intptr_t a, b, c, d;
  // Field by field: the padding after `code` holds whatever was there.
  bool operator==(const HostCall &other) const {
    return code == other.code && a == other.a && b == other.b && c == other.c && d == other.d;
  }
};
std::vector<HostCall> gHostCalls;

int32_t RecordingHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  gHostCalls.push_back({code, a, b, c, d});
  return code == KSV_HOST_CONFIG ? -1 : 0;
}

std::vector<HostCall> ErrorReports() {
  std::vector<HostCall> out;
  for (const HostCall &call : gHostCalls)
    if (call.code == KSV_HOST_ERROR) out.push_back(call);
  return out;
}

std::vector<uint8_t> LibraryConf() {
  std::vector<uint8_t> conf(KSV_CONF_SIZE);
  EXPECT_EQ(KSVClientGetConfPGM(conf.data(), KSV_CONF_SIZE), 0);
  return conf;
}

// The defaults as they lie in the record, little-endian at their offsets.
const std::vector<uint8_t> kDefaults = {
    0,    0,    0,    0,    0,  0, // not used
    0,    0,                       // flags
    19,   0,    8,    0,    10, 0, // three kept values
    0,    0,    0,    0,           // 0 is valid at 14
    0x00, 0xB0, 0x04, 0x00,        // pool block size 307200
    8,    0,                       // pool block count
    20,   0,                       // wait-dialog delay
    180,  0,                       // busy-cursor delay
    0,    0,    0,    0,           // port: 0 means 1132
    0,    0,    0,    0,           // not used
};

// Each test leaves the client closed and the request package as it found it.
class Lifecycle : public ::testing::Test {
protected:
  void SetUp() override {
    gHostCalls.clear();
    saved = LibraryConf();
    KSVInit(RecordingHost);
  }
  void TearDown() override {
    KSVEnd();
    KSVExtCloseServices();
    PLFailAllocation(0);
    std::vector<uint8_t> conf = saved;
    KSVClientSetConfPGM(conf.data(), KSV_CONF_SIZE);
    KSVInit(nullptr);
    KSVClientSetCurrentAzienda(1);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
  }
  std::vector<uint8_t> saved;
};

TEST_F(Lifecycle, ZeroRecordValidatesToTheDefaults) {
  std::vector<uint8_t> record(KSV_CONF_SIZE, 0);
  EXPECT_EQ(KSVClientValidateConfPGM(record.data(), KSV_CONF_SIZE), 0);
  EXPECT_EQ(record, kDefaults);
}

TEST_F(Lifecycle, OutOfRangeFieldsTakeTheirDefaultsInPlace) {
  struct Case {
    uint32_t offset;
    int32_t width;
    uint32_t given, expected;
  };
  const Case cases[] = {
      {8, 2, 0, 19},
      {8, 2, 30000, 30000},
      {8, 2, 30001, 19},
      {8, 2, 0xFFFF, 19},
      {10, 2, 1, 1},
      {12, 2, 0x8000, 10},
      {14, 4, 0, 0},
      {14, 4, 0xFFFFFFFF, 25},
      {14, 4, 30001, 25},
      {18, 4, 30719, 307200},
      {18, 4, 30720, 30720},
      {18, 4, 1048576, 1048576},
      {18, 4, 1048577, 307200},
      {22, 2, 7, 8},
      {22, 2, 30000, 30000},
      {24, 2, 0, 20},
      {26, 2, 0, 180},
      {26, 2, 5, 5},
      {28, 4, 99999, 99999},  // the port is never checked
      {6, 2, 0x1802, 0x1802}, // nor are the flags
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> record = kDefaults;
    record[0] = 0xA1; // unused bytes are left as they are
    record[35] = 0xA2;
    for (int32_t i = 0; i < c.width; ++i)
      record[c.offset + i] = uint8_t(c.given >> (8 * i));
    std::vector<uint8_t> expected = record;
    for (int32_t i = 0; i < c.width; ++i)
      expected[c.offset + i] = uint8_t(c.expected >> (8 * i));
    EXPECT_EQ(KSVClientValidateConfPGM(record.data(), KSV_CONF_SIZE), 0) << c.offset;
    EXPECT_EQ(record, expected) << "offset " << c.offset << " given " << c.given;
  }
}

// A record shorter than 36 bytes is refused before any byte is read or
// written; the buffers are exactly as long as claimed, so a read past them
// is caught.
TEST_F(Lifecycle, ShortRecordIsRefusedAndNothingIsCopied) {
  std::vector<uint8_t> before = LibraryConf();
  for (int32_t length : {0, 1, 35}) {
    std::unique_ptr<uint8_t[]> record(new uint8_t[length > 0 ? length : 1]);
    std::memset(record.get(), 0xEE, size_t(length));
    EXPECT_EQ(KSVClientValidateConfPGM(record.get(), length), -7045) << length;
    EXPECT_EQ(KSVClientSetConfPGM(record.get(), length), -7045) << length;
    for (int32_t i = 0; i < length; ++i)
      ASSERT_EQ(record[i], 0xEE) << length;
    EXPECT_EQ(LibraryConf(), before) << length;
    EXPECT_EQ(KSVClientGetConfPGM(record.get(), length), -7045) << length;
  }
  EXPECT_EQ(KSVClientValidateConfPGM(nullptr, 36), -7045);
  EXPECT_EQ(KSVClientSetConfPGM(nullptr, 36), -7045);
}

TEST_F(Lifecycle, SetConfValidatesTheCallersRecordThenCopiesIt) {
  std::vector<uint8_t> record(KSV_CONF_SIZE, 0);
  record[28] = 0x34; // port 0x1234
  record[29] = 0x12;
  EXPECT_EQ(KSVClientSetConfPGM(record.data(), KSV_CONF_SIZE), 0);
  std::vector<uint8_t> expected = kDefaults;
  expected[28] = 0x34;
  expected[29] = 0x12;
  EXPECT_EQ(record, expected); // validated in the caller's storage
  EXPECT_EQ(LibraryConf(), expected);
}

TEST_F(Lifecycle, DefaultHostCallbackNamesTheAdministrator) {
  KSVInit(nullptr);
  struct Case {
    uint32_t b;
    const char *text;
  };
  for (const Case &c :
       {Case{KSVFourCC('A', 'D', 'M', 'I'), "*Amministratore"}, Case{KSVFourCC('U', 'S', 'E', 'R'), ""}}) {
    char text[41];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(KSVCallHost(KSV_HOST_TEXT, 48, intptr_t(c.b), intptr_t(text), 41), 0);
    EXPECT_STREQ(text, c.text);
  }
  // A size too small for the name still ends the text inside it.
  char small[4];
  EXPECT_EQ(KSVCallHost(KSV_HOST_TEXT, 48, intptr_t(KSVFourCC('A', 'D', 'M', 'I')), intptr_t(small), 4), 0);
  EXPECT_STREQ(small, "*Am");
  for (int32_t code : {9, 11, 13, 20, 28})
    EXPECT_EQ(KSVCallHost(code, 0, 0, 0, 0), 0) << code;
}

TEST_F(Lifecycle, ServicesSetUpTheSessionThatFillsEveryHeader) {
  EXPECT_EQ(KSVExtOpenServices(0), 0x17600);
  ASSERT_NE(KSVGetSession(), nullptr);
  KSVClientSetUserID(0x01020304);
  struct Case {
    int32_t given, result;
    uint16_t company;
  };
  const Case cases[] = {{1, 1, 0}, {3, 3, 2}, {0, -1, 2}, {-4, -1, 2}, {65536, 65536, 65535}};
  for (const Case &c : cases) {
    EXPECT_EQ(KSVSetCurrentAzienda(c.given), c.result) << c.given;
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, KSVFourCC('C', 'M', 'M', 'N'), 3, 0);
    EXPECT_EQ(KSVReqGet16(&header, KSV_HDR_COMPANY), c.company) << c.given;
    EXPECT_EQ(KSVReqGet32(&header, KSV_HDR_REF), 0x3031u);
    EXPECT_EQ(KSVReqGet32(&header, KSV_HDR_USER_ID), 0x01020304u);
  }
  EXPECT_EQ(KSVClientSetCurrentAzienda(2), 2);
  EXPECT_EQ(KSVGetSession()->header.company, 1);
}

// Before the client opens and after it closes a request still gets a
// block, from the heap and as large as the next pool's blocks; nothing
// carries it (the pump works only while the client is open), so it ends
// with -7060 and is not left on the queue.
TEST_F(Lifecycle, RequestOutsideTheOpenClientGetsAHeapBlockAndNoAnswer) {
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0, 3, 0);
  auto expectUnanswered = [&](const char *when) {
    SCOPED_TRACE(when);
    gHostCalls.clear();
    KSVRequest *block = KSVInitNewReq(&header);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), KSV_REQ_FLAG_HEAP);
    EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), uint32_t(KSVPoolNextBlockSize()));
    EXPECT_EQ(KSVProcessReq(block), KSV_ERR_NO_ANSWER);
    EXPECT_EQ(KSVClientQueueCount(), 0);
    EXPECT_EQ(KSVDestroyReq(block), KSV_ERR_NO_ANSWER);
    EXPECT_TRUE(ErrorReports().empty());
  };
  expectUnanswered("before the start");
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_EQ(KSVIsOpen(), 1);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_CAPACITY), 307200u);
  EXPECT_EQ(KSVReqGet32(block, KSV_HDR_FLAGS), 0u);
  EXPECT_EQ(KSVDestroyReq(block), 0);
  ASSERT_NE(KSVAnswerBuffer(), nullptr);
  ASSERT_NE(KSVChunkBuffer(), nullptr);
  EXPECT_EQ(KSVClose(), 0);
  EXPECT_EQ(KSVIsOpen(), 0);
  EXPECT_EQ(KSVAnswerBuffer(), nullptr);
  expectUnanswered("after the close");
}

// A host that gives its configuration block, naming a dump folder.
int32_t GivingHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  if (code == KSV_HOST_CONFIG) std::strcpy(reinterpret_cast<KSVHostConfig *>(b)->folder, "C:\\dumps\\");
  return code == KSV_HOST_CONFIG ? 0 : RecordingHost(code, a, b, c, d);
}

// The host's configuration block is the opening's: it goes with the close
// (and so with the end), and an opening whose host gives none has no dump
// folder rather than an earlier host's.
TEST_F(Lifecycle, TheHostConfigurationLivesFromTheOpeningToTheClose) {
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  KSVInit(GivingHost);
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_STREQ(KSVGetHostConfig()->folder, "C:\\dumps\\");
  KSVEnd();
  EXPECT_STREQ(KSVGetHostConfig()->folder, "");
  KSVInit(RecordingHost);
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_STREQ(KSVGetHostConfig()->folder, "");

  KSVInit(GivingHost);
  EXPECT_EQ(KSVClose(), 0);
  ASSERT_EQ(KSVOpen(), 0);
  EXPECT_STREQ(KSVGetHostConfig()->folder, "C:\\dumps\\");
  EXPECT_EQ(KSVClose(), 0);
  EXPECT_STREQ(KSVGetHostConfig()->folder, "");
}

TEST_F(Lifecycle, OpenTakesPoolAndPortFromTheConfiguration) {
  std::vector<uint8_t> record(KSV_CONF_SIZE, 0);
  record[18] = 0x00; // 40960-byte blocks
  record[19] = 0xA0;
  record[22] = 9; // 9 of them
  ASSERT_EQ(KSVClientSetConfPGM(record.data(), KSV_CONF_SIZE), 0);
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_EQ(KSVPoolBlockSize(), 40960);
  EXPECT_EQ(KSVPoolFreeCount(), 9);
  EXPECT_EQ(XNETDefaultContext()->clientBasePort, 1132);
  KSVEnd();

  record[28] = 0x88; // port 5000
  record[29] = 0x13;
  ASSERT_EQ(KSVClientSetConfPGM(record.data(), KSV_CONF_SIZE), 0);
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_EQ(XNETDefaultContext()->clientBasePort, 5000);
}

// A size set while the client is open never changes the live pool; the
// next open keeps the configuration's size before it makes its pool.
TEST_F(Lifecycle, PoolBlockSizeIsKeptForTheNextOpen) {
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  EXPECT_EQ(KSVPoolNextBlockSize(), 307200);
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0, 3, 0);
  KSVRequest *before = KSVInitNewReq(&header);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(KSVSetPoolBlockSize(40960), 0);
  EXPECT_EQ(KSVPoolNextBlockSize(), 40960);
  EXPECT_EQ(KSVPoolBlockSize(), 307200);
  KSVRequest *after = KSVInitNewReq(&header);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(KSVReqGet32(after, KSV_HDR_CAPACITY), 307200u);
  EXPECT_EQ(KSVDestroyReq(before), 0);
  EXPECT_EQ(KSVDestroyReq(after), 0);
  EXPECT_EQ(KSVPoolFreeCount(), 8); // both went back whole

  EXPECT_EQ(KSVClose(), 0);
  ASSERT_EQ(KSVOpen(), 0);
  EXPECT_EQ(KSVPoolBlockSize(), 307200);
  EXPECT_EQ(KSVPoolNextBlockSize(), 307200);
}

TEST_F(Lifecycle, StateCallbackIsTheNetworkClientsWaitCallback) {
  ASSERT_EQ(KSVRegisterStateCallback(), 0);
  const XNetContext *context = XNETDefaultContext();
  EXPECT_EQ(context->waitCallback, KSVStateCallback);
  EXPECT_EQ(context->logCallback, nullptr);
  EXPECT_EQ(context->debugLevel, 0);
  EXPECT_EQ(context->clientTable.capacity, 4);
  EXPECT_EQ(context->clientTable.count, 0);
  EXPECT_EQ(XNETClientTerm(nullptr), 0);
}

TEST_F(Lifecycle, ServerKindChoosesTheDiscoveryTexts) {
  struct Case {
    int32_t kind;
    const char *probe, *signature;
  };
  const Case cases[] = {
      {4, "Quorl476MasterQuery_win", "Quorl476Here_win"},
      {2, "Zelko176MasterQuery", "Zelko176Here"},
      {0, "DefaultMasterQuery", "DefaultHere"},
      {7, "DefaultMasterQuery", "DefaultHere"},
  };
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  for (const Case &c : cases) {
    ASSERT_EQ(KSVStart(c.kind, 0, 2), 0) << c.kind;
    EXPECT_STREQ(XNETDefaultContext()->probeText, c.probe);
    EXPECT_STREQ(XNETDefaultContext()->replySignature, c.signature);
    KSVEnd();
  }
}

// Whichever allocation of the start fails, the client either opened whole
// or failed with a negative code that the host heard of as severe 'KSV1',
// with the session pointer cleared and no pool left open.
TEST_F(Lifecycle, FailedStartLeavesNothingHalfOpen) {
  ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
  const uint64_t before = PLAllocationCount();
  ASSERT_EQ(KSVStart(2, 0, 2), 0);
  const uint64_t count = PLAllocationCount() - before;
  KSVEnd();
  int32_t failures = 0;
  for (uint64_t n = 1; n <= count; ++n) {
    gHostCalls.clear();
    PLFailAllocation(n);
    const ErrorCode result = KSVStart(2, 0, 2);
    PLFailAllocation(0);
    if (result < 0) {
      ++failures;
      std::vector<HostCall> reports = ErrorReports();
      ASSERT_FALSE(reports.empty()) << n;
      EXPECT_EQ(reports.back().b, result) << n;
      EXPECT_EQ(reports.back().c, intptr_t(KSVFourCC('K', 'S', 'V', '1'))) << n;
      EXPECT_EQ(reports.back().d, 1) << n;
      EXPECT_EQ(KSVGetSession(), nullptr) << n;
      EXPECT_EQ(KSVIsOpen(), 0) << n;
      EXPECT_EQ(KSVPoolIsOpen(), 0) << n;
    } else {
      EXPECT_EQ(KSVIsOpen(), 1) << n;
    }
    KSVEnd();
  }
  EXPECT_GT(failures, 0); // the pool and the packet buffers can fail
}

TEST_F(Lifecycle, VersionText) {
  char text[64];
  const int32_t length = KSVClientGetLibVersionCString(text, sizeof text);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(text).rfind("ksvlink 17600 - ", 0), 0u) << text;
  EXPECT_EQ(int32_t(std::strlen(text)), length);
  char small[8];
  KSVClientGetLibVersionCString(small, sizeof small);
  EXPECT_STREQ(small, "ksvlink");
  EXPECT_EQ(KSVClientGetLibVersion(), 0x17600);
}

} // namespace
