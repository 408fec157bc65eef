// The whole stand-in server end to end: the client library against
// zelkoserver run as its own program, and against the same server
// in-process packing every answer that packs smaller, with requests and
// answers of several packets (a note of 8,000 bytes, a record of 10,000
// bytes, a search of many matches); and two sessions of hand-built packets
// whose long requests and answers interleave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client/api/action_codes.h"
#include "client/api/lifecycle.h"
#include "client/api/notes.h"
#include "client/api/records.h"
#include "client/api/scans.h"
#include "client/network/socket_layer.h"
#include "hosttest/mgmt_full.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr const char *kKey = "full-server-key-01";
constexpr uint32_t kDBAD = 0x44424144;
constexpr uint32_t kTBNC = 0x54424E43;
constexpr uint32_t kCMMN = 0x434D4D4E;
constexpr uint32_t kSYST = 0x53595354;
constexpr uint32_t kNoteOwner = 7; // a database number
constexpr int32_t kWaitTenths = 200;

// zelkoserver as its own program, on the first free ports, enciphered with
// kKey; what it prints goes to a file of its own.
class ServerProgram {
public:
  ~ServerProgram() {
    Stop();
    if (!log.empty()) std::remove(log.c_str());
  }
  // Starts it and waits (20 s at most) for the line that names its base
  // port. The port; 0 when it did not start.
  uint16_t Start() {
    static int runs = 0;
    log = testing::TempDir() + "zelkoserver-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char *argv[] = {ZELKOSERVER_PATH, "--key", kKey, nullptr};
    const int spawned = posix_spawn(&pid, ZELKOSERVER_PATH, &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid = -1;
      return 0;
    }
    for (int tenth = 0; tenth < kWaitTenths; ++tenth) {
      const std::string text = Log();
      const size_t at = text.find("listening on base port ");
      if (at != std::string::npos) return uint16_t(std::stoul(text.substr(at + 23)));
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return 0;
      }
      usleep(100000);
    }
    return 0;
  }
  // Stops it with SIGTERM and waits (20 s at most): its exit status; -1
  // when it had to be killed, or was not running.
  int Stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    for (int tenth = 0; tenth < kWaitTenths; ++tenth) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
  std::string Log() const {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  pid_t pid = -1;
  std::string log;
};

enum ServerKind { kProgram, kInProcessPackingSmaller };

std::string KindName(const testing::TestParamInfo<ServerKind> &info) {
  return info.param == kProgram ? "zelkoserver" : "InProcessPackingSmaller";
}

// A growable buffer, disposed of with its owner.
struct BufferGone {
  void operator()(GrowBuffer *buffer) const {
    BUFDispose(buffer);
    delete buffer;
  }
};
typedef std::unique_ptr<GrowBuffer, BufferGone> Buffer;

Buffer NewBuffer(const std::string &text = "") {
  Buffer buffer(new GrowBuffer);
  BUFInitDefault(buffer.get());
  if (!text.empty()) BUFAppend(buffer.get(), text.data(), int32_t(text.size()));
  return buffer;
}

std::string Contents(GrowBuffer *buffer) {
  const int32_t n = BUFGetLength(buffer);
  std::string text(size_t(std::max(n, 0)), '\0');
  if (n > 0) BUFReadAt(buffer, text.data(), 0, n);
  return text;
}

class FullServer : public testing::TestWithParam<ServerKind> {
protected:
  void SetUp() override {
    gHost.Reset();
    uint16_t port = 0;
    if (GetParam() == kProgram) {
      port = program.Start();
      ASSERT_NE(port, 0) << program.Log();
    } else {
      MGSOptions options;
      options.key = kKey;
      ASSERT_EQ(MGFStart(options, &full), 0);
      ASSERT_EQ(MGFSetPacking(full, MGP_PACK_SMALLER), 0);
      port = MGSBasePort(full->server);
    }
    ASSERT_EQ(KSVExtOpenServices(0), 0x17600);
    KSVInit(RecordingHost);
    ASSERT_EQ(KSVStart(2, 0, 2), 0);
    started = true;
    ASSERT_NO_FATAL_FAILURE(MgmtLogin(port, kKey));
    if (GetParam() == kInProcessPackingSmaller) {
      // A sample record's answer packs to less than a header.
      uint8_t record[38];
      ASSERT_EQ(KSVGetRecordFromRecID(kDBAD, 1, record, sizeof record), 0);
      ASSERT_EQ(BIOGetLE32(record + 34), 100u);
    }
  }
  void TearDown() override {
    if (started) MgmtClientEnd();
    if (full != nullptr) MGFStop(full);
    // The program ends well after a test's sessions.
    if (program.pid > 0) {
      EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
  }
  // The packets the client sent for `call`: one per packet of a request,
  // and one per answer packet it took.
  template <typename Call> uint32_t Packets(Call call) {
    const uint32_t before = KSVTransportSequence();
    call();
    return KSVTransportSequence() - before;
  }

  ServerProgram program;
  MGFServer *full = nullptr;
  bool started = false;
};

// Bytes for a text that keeps every one of them: no blank (a note's last
// slice loses its trailing blanks) and no NUL; they hardly pack.
std::string NoteText(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < n) {
    const char c = char(1 + random() % 255);
    if (c != ' ') text.push_back(c);
  }
  return text;
}

// A note of 8,000 bytes is a request of more than 8192 bytes (a chunk and
// its head) and comes back in an answer of several packets.
TEST_P(FullServer, ANoteOfEightThousandBytesIsWrittenAndReadBackWhole) {
  const std::string note = NoteText(8000, 1);
  const Buffer text = NewBuffer(note);
  EXPECT_EQ(Packets([&] { EXPECT_EQ(KSVWrite_Notes(kNoteOwner, 4711, "long note", 9, 5, 1, text.get()), 1); }), 2u);
  const Buffer byOwner = NewBuffer();
  EXPECT_EQ(Packets([&] { EXPECT_EQ(KSVRead_Notes(kNoteOwner, 4711, byOwner.get()), 0); }), 2u);
  EXPECT_TRUE(Contents(byOwner.get()) == note);
  const Buffer byName = NewBuffer();
  EXPECT_EQ(KSVRead_Notes2(kNoteOwner, "long note", 9, byName.get()), 0);
  EXPECT_TRUE(Contents(byName.get()) == note);
  // Written again, shorter, as an existing note.
  const Buffer shorter = NewBuffer(note.substr(0, 300));
  EXPECT_EQ(KSVWrite_Notes(kNoteOwner, 4711, "long note", 9, 5, 0, shorter.get()), 1);
  EXPECT_EQ(KSVRead_Notes(kNoteOwner, 4711, byOwner.get()), 0);
  EXPECT_TRUE(Contents(byOwner.get()) == note.substr(0, 300));
}

// The stand-in's database records are as long as their layouts (3,788
// bytes at most); the record of 10,000 bytes is the common data, written
// and read as common data and through the record-read path (KSVGetData).
TEST_P(FullServer, ARecordOfTenThousandBytesIsWrittenAndReadBackWhole) {
  const Bytes record = RandomBytes(10000, 2);
  EXPECT_EQ(Packets([&] { EXPECT_EQ(KSVWrite_CmmnData(record.data(), int32_t(record.size())), 0); }), 2u);
  Bytes back(record.size(), 0xEE);
  EXPECT_EQ(Packets([&] { EXPECT_EQ(KSVUpdate_Local_CmmnData(back.data(), int32_t(back.size())), 0); }), 2u);
  EXPECT_TRUE(back == record);

  uint8_t keyBlock[KSV_KEY_BLOCK_SIZE] = {};
  Bytes data(record.size(), 0xEE);
  EXPECT_EQ(KSVGetData(kCMMN, 0, KSV_GET_CMMNDATA, 0, keyBlock, data.data(), int32_t(data.size())), 1);
  EXPECT_TRUE(data == record);
}

// A search whose matches fill more than 64 KB: more than even a packed
// first packet carries, so its answer takes several packets.
TEST_P(FullServer, ASearchOfManyMatchesComesBackInSeveralPackets) {
  constexpr int32_t kRecords = 850;
  constexpr size_t kRecordSize = 204, kKeyAt = 48, kKeySize = 80;
  std::mt19937 random(3);
  std::vector<std::string> keys;
  for (int32_t i = 0; i < kRecords + 20; ++i) {
    Bytes record(kRecordSize, 0);
    std::string key(kKeySize, ' ');
    for (char &c : key)
      c = char('A' + random() % 26);
    key[0] = i < kRecords ? 'Q' : 'R'; // the last 20 do not match
    std::memcpy(record.data() + kKeyAt, key.data(), kKeySize);
    ASSERT_EQ(KSVPutRecordFromRecID(kTBNC, 0, record.data(), int32_t(record.size())), 0) << i;
    if (i < kRecords) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  std::string expected;
  for (const std::string &key : keys)
    expected += key + '\0';

  const Buffer found = NewBuffer();
  int32_t out[2] = {};
  EXPECT_GE(Packets([&] { EXPECT_EQ(KSVFindPartialKeys(kTBNC, 3, "Q", 1, 1, found.get(), out), kRecords); }), 3u);
  EXPECT_TRUE(Contents(found.get()) == expected);
  EXPECT_GT(out[1], 0) << "the first match's record id";
}

INSTANTIATE_TEST_SUITE_P(Servers, FullServer, testing::Values(kProgram, kInProcessPackingSmaller), KindName);

// A client of its own: an XNet context and session that sends packets it
// builds by hand.
class RawClient {
public:
  ~RawClient() { Close(); }
  void Connect(uint16_t basePort) {
    ASSERT_EQ(XNETClientInit(&context, 4, nullptr, nullptr, 0), 0);
    ASSERT_EQ(XNETClientOpen(&context, basePort, "probe", "signature", 1), 0);
    open = true;
    ASSERT_EQ(XNETSetKey(&context, kKey, -2), 0);
    const std::string where = "127.0.0.1:" + std::to_string(basePort + 1);
    NLAddress address = {};
    ASSERT_EQ(NLParseAddress(NL_KIND_TCP, where.c_str(), &address), 0);
    ASSERT_EQ(NLConnect(context.endpoint, &address, &context.session), 0);
    ASSERT_EQ(NLSetRecvTimeout(&context.session, 2000), 0);
    ASSERT_GE(XNETOpenSession(&context, XNET_PROTOCOL_VERSION, 9, 0, 2, "raw", nullptr), 0);
    ASSERT_EQ(XNETLogin(&context, "", ""), 0);
  }
  void Close() {
    if (!open) return;
    NLDisconnect(context.endpoint, &context.session);
    XNETClientClose(&context);
    XNETClientTerm(&context);
    open = false;
  }
  // Sends one packet (its CRC-32 stamped here): the answer, empty when the
  // exchange failed.
  Bytes Send(Bytes packet) {
    BIOPutBE32(&packet[30], 0);
    BIOPutBE32(&packet[30], uint32_t(crc32(0L, packet.data(), uInt(packet.size()))));
    Bytes answer(8192);
    const ErrorCode n = XNETSendRequest(&context, packet.data(), int32_t(packet.size()), answer.data(),
                                        int32_t(answer.size()), 1, XNET_PT_REQUEST, 0);
    if (n < 38) return {};
    answer.resize(size_t(n));
    return answer;
  }

  XNetContext context = {};
  bool open = false;
};

// A request in wire order of one action on a target: `entry` as its one
// master entry.
Bytes Request(uint16_t action, uint32_t target, uint32_t value, const Bytes &entry) {
  Bytes r(226, 0);
  r.insert(r.end(), entry.begin(), entry.end());
  BIOPutBE32(&r[50], target);
  BIOPutBE16(&r[60], action);
  BIOPutBE32(&r[66], value);
  if (!entry.empty()) {
    BIOPutBE16(&r[78], 1);
    BIOPutBE32(&r[86], uint32_t(entry.size()));
  }
  BIOPutBE16(&r[112], 8);
  BIOPutBE32(&r[118], uint32_t(r.size()));
  BIOPutBE16(&r[224], 32);
  return r;
}

// The one chunk of a request of 8193 to 16158 bytes (action 30, number 1),
// and its head carrying chunk 1's answer value `id`.
Bytes ChunkOf(const Bytes &request) {
  Bytes chunk(request.begin(), request.begin() + 226);
  chunk.insert(chunk.end(), request.begin() + 8192, request.end());
  BIOPutBE16(&chunk[60], KSV_PUT_IN_QUEUE);
  BIOPutBE32(&chunk[66], 1);
  BIOPutBE16(&chunk[78], 0);
  BIOPutBE32(&chunk[86], 0);
  BIOPutBE32(&chunk[118], uint32_t(chunk.size()));
  return chunk;
}
Bytes HeadOf(const Bytes &request, uint32_t id) {
  Bytes head(request.begin(), request.begin() + 8192);
  BIOPutBE32(&head[38], id);
  BIOPutBE16(&head[110], 1);
  BIOPutBE32(&head[118], 8192);
  return head;
}
Bytes Fetch(uint32_t number) {
  Bytes r = Request(KSV_GET_LEFTOVER, 0, 0, {});
  BIOPutBE32(&r[38], number);
  return r;
}

int32_t Code(const Bytes &answer) { return answer.size() >= 38 ? int32_t(BIOGetBE32(&answer[10])) : INT32_MIN; }
Bytes Payload(const Bytes &answer) { return answer.size() > 226 ? Bytes(answer.begin() + 226, answer.end()) : Bytes(); }

// Each session holds its own conversation: two sessions that cut long
// requests and fetch long answers in turns each get their own, and the
// packets a session leaves unfetched are not another's to fetch.
TEST(FullServerSessions, LongRequestsAndAnswersOfTwoSessionsInterleave) {
  MGSOptions options;
  options.key = kKey;
  MGFServer *full = nullptr;
  ASSERT_EQ(MGFStart(options, &full), 0);
  ASSERT_EQ(MGFSetPacking(full, MGP_PACK_NONE), 0);
  const uint16_t port = MGSBasePort(full->server);
  {
    RawClient a, b;
    ASSERT_NO_FATAL_FAILURE(a.Connect(port));
    ASSERT_NO_FATAL_FAILURE(b.Connect(port));
    const Bytes common = RandomBytes(10000, 4), status = RandomBytes(9000, 5);
    const Bytes writeA = Request(KSV_DB_WRITE, kCMMN, 0, common);
    const Bytes writeB = Request(KSV_DB_WRITE, kSYST, 1, status);

    const Bytes chunkA = a.Send(ChunkOf(writeA));
    const Bytes chunkB = b.Send(ChunkOf(writeB));
    ASSERT_EQ(Code(chunkA), 0);
    ASSERT_EQ(Code(chunkB), 0);
    EXPECT_EQ(Code(a.Send(HeadOf(writeA, BIOGetBE32(&chunkA[14])))), 0);
    EXPECT_EQ(Code(b.Send(HeadOf(writeB, BIOGetBE32(&chunkB[14])))), 0);

    const Bytes firstA = a.Send(Request(KSV_GET_CMMNDATA, kCMMN, 0, {}));
    const Bytes firstB = b.Send(Request(KSV_GET_SYSTATUS, kSYST, 1, {}));
    ASSERT_EQ(Code(firstA), 1);
    ASSERT_EQ(Code(firstB), 1);
    const Bytes restB = b.Send(Fetch(1));
    const Bytes restA = a.Send(Fetch(1));
    EXPECT_EQ(Code(restA), 0);
    EXPECT_EQ(Code(restB), 0);
    Bytes joinedA = Payload(firstA), joinedB = Payload(firstB);
    const Bytes tailA = Payload(restA), tailB = Payload(restB);
    joinedA.insert(joinedA.end(), tailA.begin(), tailA.end());
    joinedB.insert(joinedB.end(), tailB.begin(), tailB.end());
    EXPECT_TRUE(joinedA == common);
    EXPECT_TRUE(joinedB == status);

    // A goes with the second packet of an answer unfetched.
    ASSERT_EQ(Code(a.Send(Request(KSV_GET_CMMNDATA, kCMMN, 0, {}))), 1);
    a.Close();
    RawClient c;
    ASSERT_NO_FATAL_FAILURE(c.Connect(port));
    EXPECT_EQ(Code(c.Send(Fetch(1))), NV3_ERR_GEN_BAD_ARGUMENT);
    EXPECT_EQ(Code(b.Send(Fetch(1))), NV3_ERR_GEN_BAD_ARGUMENT);
  }
  MGFStop(full);
}

} // namespace
