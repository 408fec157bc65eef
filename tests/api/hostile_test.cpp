// The client library against servers that do not play by the rules: a
// server that asks for a request again for ever, answers with frames of
// another type or of no possible length, trickles, or refuses a login; and a
// status server too slow to hold up the host's cancel. Whatever the server
// does, every call returns in bounded time and no socket stays open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "client/api/queue.h"
#include "client/api/trace.h"
#include "client/api/transport.h"
#include "client/network/status_channel.h"
#include "client/network/tick_timer.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "platform/byte_io.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback_interfaces.h"
#include "tests/support/mgmt_session.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef HostileServer::Frame Frame;

constexpr uint32_t kCMMN = 0x434D4D4E;

// What the wait callback was told, and what it answers to its phase-1 calls
// in turn (0 after the last).
struct Turns {
  std::vector<int32_t> phases;
  std::vector<int32_t> answers;
  size_t given = 0;
};
Turns gTurns;

int32_t RecordTurn(XNetContext *, int32_t, int32_t phase, uint32_t, intptr_t) {
  gTurns.phases.push_back(phase);
  if (phase != XNET_WAIT_PHASE_WAITING) return 0;
  return gTurns.given < gTurns.answers.size() ? gTurns.answers[gTurns.given++] : 0;
}

int32_t Count(const std::vector<int32_t> &phases, int32_t phase) {
  return int32_t(std::count(phases.begin(), phases.end(), phase));
}

// The answers of a server that does everything right, for each packet type.
void AnswerWell(HostileServer &server, const Frame &frame) {
  switch (frame.type) {
  case XNET_PT_OPEN_SESSION_REQ: server.Send(server.MakeFrame(XNET_PT_ANSWER, HostileWords({0, 1, 1}))); break;
  case XNET_PT_REQUEST: server.Send(server.MakeFrame(XNET_PT_ANSWER, HostileRequestAnswer(0, 0))); break;
  default: server.Send(server.MakeFrame(XNET_PT_ANSWER, HostileWords({0})));
  }
}

// --- In-process: the handler plays the server.

std::function<int32_t(const void *, int32_t, void *, int32_t)> gHandler;
int32_t Handler(const void *packet, int32_t length, void *answer, int32_t capacity) {
  return gHandler(packet, length, answer, capacity);
}

class HostileInProcess : public ::testing::Test {
protected:
  void SetUp() override {
    gHost.Reset();
    gTurns = Turns{};
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    ASSERT_EQ(KSVStart(2, 0, 0x82), 0);
    KSVClientSetProtocol(1, nullptr, Handler);
    XNETDefaultContext()->waitCallback = RecordTurn;
  }
  void TearDown() override {
    gHandler = nullptr;
    KSVClientSetProtocol(0, nullptr, nullptr);
    KSVEnd();
    KSVExtCloseServices();
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
  }
};

// A server that answers "send again" every time would keep KSVProcessReq
// resending for ever. The resends are bounded; before each one the wait
// callback has its turn, so the host can cancel, and once the request is
// over the turns are closed with an answered phase.
TEST_F(HostileInProcess, SendAgainIsBoundedAndTheHostMayCancelBetweenResends) {
  struct Case {
    const char *name;
    int32_t sendAgains;             // answers of -7023 before a final 0
    std::vector<int32_t> decisions; // of the wait callback's turns
    int32_t code;
    int32_t sends;
    int32_t waitingTurns;
    int32_t answeredTurns;
  } cases[] = {
      {"asked for ever", 1000, {}, KSV_ERR_SEND_AGAIN, 1 + KSV_SEND_AGAIN_LIMIT, KSV_SEND_AGAIN_LIMIT, 1},
      {"asked as often as allowed", KSV_SEND_AGAIN_LIMIT, {}, 0, 1 + KSV_SEND_AGAIN_LIMIT, KSV_SEND_AGAIN_LIMIT, 1},
      {"cancelled at the second turn", 1000, {0, -7009}, -7009, 2, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gTurns = Turns{};
    gTurns.answers = c.decisions;
    int32_t sends = 0;
    gHandler = [&](const void *, int32_t, void *answer, int32_t) {
      const Bytes words = HostileRequestAnswer(++sends <= c.sendAgains ? KSV_ERR_SEND_AGAIN : 0, 0);
      std::memcpy(answer, words.data(), words.size());
      return 0;
    };
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, kCMMN, 3, 0);
    KSVRequest *block = KSVInitNewReq(&header);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KSVProcessReq(block), c.code);
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(Count(gTurns.phases, XNET_WAIT_PHASE_WAITING), c.waitingTurns);
    EXPECT_EQ(Count(gTurns.phases, XNET_WAIT_PHASE_ANSWERED), c.answeredTurns);
    EXPECT_EQ(KSVClientQueueCount(), 0);
    KSVDestroyReq(block);
  }
}

// --- Over the network, against the scripted server.

class Hostile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready());
    gHost.Reset();
    gTurns = Turns{};
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    KSVClientGetConfPGM(savedConf, sizeof savedConf);
    uint8_t conf[KSV_CONF_SIZE];
    std::memcpy(conf, savedConf, sizeof conf);
    BIOPutLE16(conf + KSV_CONF_FLAGS, uint16_t(KSV_CONF_FLAG_NO_KEY));
    ASSERT_EQ(KSVClientSetConfPGM(conf, sizeof conf), 0);
  }
  void TearDown() override {
    server.Finish();
    KSVEnd();
    KSVExtCloseServices();
    KSVClientSetConfPGM(savedConf, sizeof savedConf);
    KSVInit(nullptr);
    KSVReqSetHeaderSource(nullptr);
    KSVReqSetReporters(nullptr, nullptr);
    NLMultiClientDefault()->recvMs = 0;
  }
  // Starts the client with short waits, pointed at the scripted server.
  void StartClient() {
    ASSERT_EQ(KSVStart(2, 0, 2), 0);
    XNETDefaultContext()->sessionRecvMs = 30;
    XNETDefaultContext()->emptyRecvSleepMs = 1;
    NLMultiClientDefault()->recvMs = 30;
    KSVServerEntry entry = {};
    entry.address = kLoopbackAddress;
    entry.port = server.port();
    ASSERT_EQ(KSVSetServer(&entry), 0);
  }
  static int32_t Read() {
    KSVReqHeader header;
    KSVFillSimpleHeader(&header, kCMMN, 3, 0);
    KSVRequest *block = KSVInitNewReq(&header);
    if (block == nullptr) return KSV_ERR_NO_BLOCK;
    const int32_t code = KSVProcessReq(block);
    KSVDestroyReq(block);
    return code;
  }

  HostileServer server;
  uint8_t savedConf[KSV_CONF_SIZE] = {};
};

// Each way of refusing a login, met twice in a row and then followed by a
// logout and the end of the client: the process holds the same descriptors
// as before the client started. A failed login used to leave its session
// and status connections open, and the second login put its own over them.
TEST_F(Hostile, RefusedLoginsLeaveNoDescriptorOpen) {
  struct Case {
    const char *name;
    std::function<void(HostileServer &, const Frame &)> open;  // answers OPEN_SESSION_REQ
    std::function<void(HostileServer &, const Frame &)> login; // answers LOGIN
  } cases[] = {
      {"open refused",
       [](HostileServer &s, const Frame &) {
         s.Send(s.MakeFrame(XNET_PT_ANSWER, HostileWords({-5, 0, 0})));
       },
       AnswerWell},
      {"login refused", AnswerWell,
       [](HostileServer &s, const Frame &) { s.Send(s.MakeFrame(XNET_PT_ANSWER, HostileWords({-3}))); }},
      {"open refused in a frame of another type",
       [](HostileServer &s, const Frame &) {
         s.Send(s.MakeFrame(XNET_PT_LOGIN, HostileWords({-5, 0, 0})));
       },
       AnswerWell},
      {"open answered by a frame of no possible length",
       [](HostileServer &s, const Frame &) {
         s.Send(s.MakeFrame(XNET_PT_ANSWER, {1, 2, 3}, 0xFFFFFFFF));
       },
       AnswerWell},
      {"closed at the open", [](HostileServer &s, const Frame &) { s.CloseSession(); }, AnswerWell},
      {"silent at the login", AnswerWell, [](HostileServer &, const Frame &) {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t before = CountOpenDescriptors();
    server.Serve(
        [&c](HostileServer &s, const Frame &frame) {
          if (frame.type == XNET_PT_OPEN_SESSION_REQ) {
            c.open(s, frame);
          } else if (frame.type == XNET_PT_LOGIN) {
            c.login(s, frame);
          } else {
            AnswerWell(s, frame);
          }
        },
        nullptr, nullptr, 0);
    StartClient();
    // A host that cancels the wait at its third turn.
    gTurns = Turns{};
    gTurns.answers = {0, 0, -7009};
    XNETDefaultContext()->waitCallback = RecordTurn;
    EXPECT_LT(KSVLogin(), 0);
    EXPECT_EQ(XNETIsConnected(nullptr), 0);
    gTurns = Turns{};
    gTurns.answers = {0, 0, -7009};
    EXPECT_LT(KSVLogin(), 0);
    KSVLogout();
    KSVEnd();
    server.Finish();
    EXPECT_EQ(CountOpenDescriptors(), before);
    EXPECT_EQ(server.sessionsAccepted(), 2);
  }
}

// A server that frames its answers with another packet type than ANSWER:
// the client does not look at the type, so the session opens, logs in and
// carries requests as with any server, and stays in step.
TEST_F(Hostile, AnswersFramedWithAnotherTypeAreTheAnswers) {
  for (uint16_t type : {uint16_t(0), uint16_t(XNET_PT_REQUEST), uint16_t(XNET_PT_ERR), uint16_t(99)}) {
    SCOPED_TRACE(type);
    server.Serve(
        [type](HostileServer &s, const Frame &frame) {
          switch (frame.type) {
          case XNET_PT_OPEN_SESSION_REQ: s.Send(s.MakeFrame(type, HostileWords({0, 1, 1}))); break;
          case XNET_PT_REQUEST: s.Send(s.MakeFrame(type, HostileRequestAnswer(0, 7))); break;
          default: s.Send(s.MakeFrame(type, HostileWords({0})));
          }
        },
        nullptr, nullptr, 0);
    StartClient();
    ASSERT_GE(KSVLogin(), 0);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(KSVTransportIsBroken(), 0);
    EXPECT_EQ(XNETIsConnected(nullptr), 1);
    EXPECT_EQ(KSVLogout(), 0);
    KSVEnd();
    server.Finish();
  }
}

// An answer to a request that announces a length no frame may have, or
// that only trickles in: the request fails with an XNet code or the host's
// cancel, at once or at the wait callback's turn, and the session is given
// up (its stream is out of step), so a later answer can never be taken for
// a later request's.
TEST_F(Hostile, HostileAnswersToARequestEndTheSession) {
  struct Case {
    const char *name;
    std::function<void(HostileServer &)> answer;
    int32_t code;
  } cases[] = {
      {"a frame of 4 GiB trickled",
       [](HostileServer &s) {
         s.Send(s.MakeFrame(XNET_PT_ANSWER, {}, 0xFFFFFFFF));
         s.Trickle(Bytes(200, 0x41), 2);
       },
       NV3_ERR_XNT_WRONG_LENGTH},
      {"a good answer trickled past the host's patience",
       [](HostileServer &s) { s.Trickle(s.MakeFrame(XNET_PT_ANSWER, HostileRequestAnswer(0, 7)), 20); }, -7009},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server.Serve(
        [&c](HostileServer &s, const Frame &frame) {
          if (frame.type == XNET_PT_REQUEST) {
            c.answer(s);
          } else {
            AnswerWell(s, frame);
          }
        },
        nullptr, nullptr, 2000);
    StartClient();
    ASSERT_GE(KSVLogin(), 0);
    gTurns = Turns{};
    gTurns.answers = {0, -7009};
    XNETDefaultContext()->waitCallback = RecordTurn;
    EXPECT_EQ(Read(), c.code);
    // The read ends at the host's cancel, or sooner: it never waits on
    // through further turns after the cancel.
    EXPECT_LE(Count(gTurns.phases, XNET_WAIT_PHASE_WAITING), 2);
    EXPECT_EQ(KSVTransportIsBroken(), 1);
    EXPECT_EQ(XNETIsConnected(nullptr), 0);
    KSVLogout();
    KSVEnd();
    server.Finish();
  }
}

// While the host's wait dialog is open, its cancel is polled before the
// status server is asked anything: a status server that never answers
// costs the cancel nothing.
TEST_F(Hostile, TheCancelIsPolledBeforeTheStatusServerIsAsked) {
  std::atomic<int32_t> queries{0};
  server.Serve(
      AnswerWell, [&queries](HostileServer &, const uint8_t *) { ++queries; }, nullptr, 0);
  StartClient();
  NLMultiClientDefault()->recvMs = 300;
  ASSERT_GE(KSVLogin(), 0);
  KSVSession *session = KSVGetSession();
  ASSERT_NE(session, nullptr);
  // Long past the wait-dialog delay: the first turn asks the status server,
  // hears nothing, and opens the dialog.
  const uint32_t longAgo = TKNow() - 100000;
  EXPECT_EQ(KSVStateCallback(nullptr, XNET_WAIT_REQUEST, XNET_WAIT_PHASE_WAITING, longAgo, 0), 0);
  EXPECT_TRUE(std::any_of(gHost.calls.begin(), gHost.calls.end(),
                          [](const HostCall &call) { return call.code == KSV_HOST_WAIT_OPEN; }));
  gHost.pollAnswer = 0;
  // The cancel ends the turn before the silent status server is asked
  // again (the count of its questions below stays at the first turn's).
  EXPECT_EQ(KSVStateCallback(nullptr, XNET_WAIT_REQUEST, XNET_WAIT_PHASE_WAITING, longAgo, 0), KSV_ERR_CANCELLED);
  gHost.pollAnswer = -1;
  KSVLogout();
  KSVEnd();
  server.Finish();
  EXPECT_EQ(queries.load(), 1);
}

} // namespace
