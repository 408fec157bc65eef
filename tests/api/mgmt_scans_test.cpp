// The stand-in server's scan answerer fed packets directly: the answers'
// bytes, the requests it leaves to others, and hostile requests.
#include "hosttest/mgmt_scans.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The only database the fixture's list source answers for; a default Packet targets it.
constexpr uint32_t kDBAC = 0x44424143;
// A database other than kDBAC: the fixture's source refuses it with NV3_ERR_GEN_NO_FIELD, and as a
// step's target it differs from the database the scan was opened on.
constexpr uint32_t kDBZZ = 0x44425A5A;

// A request packet in wire order.
struct Packet {
  uint16_t action = 0, subMode = 0, company = 0;
  // The defaults name session 1, the accepted database and key number 1, so each test sets only
  // the fields it changes.
  uint32_t session = 1, target = kDBAC, ref = 0, value = 0, keyNumber = 1;
  Bytes raw;
  int64_t rawLength = -1;   // -1: the raw part's size
  int64_t entryLength = -1; // -1: the raw part's size

  // Builds a zeroed 226-byte header, writes each field big-endian at its fixed offset, then
  // appends raw. The length words at 82 and 86 follow raw's size unless overridden, which lets
  // hostile cases claim more or less than was sent; words not written here, such as the CRC and
  // the marks, stay zero.
  Bytes Wire() const {
    Bytes p(226, 0);
    BIOPutBE32(&p[42], session);
    BIOPutBE32(&p[50], target);
    BIOPutBE16(&p[54], company);
    BIOPutBE32(&p[56], ref);
    BIOPutBE16(&p[60], action);
    BIOPutBE16(&p[62], subMode);
    BIOPutBE32(&p[66], value);
    BIOPutBE32(&p[70], keyNumber);
    // A negative override means the real size; a large override such as 0xFFFFFFFF is sent as its
    // low 32 bits.
    BIOPutBE32(&p[82], uint32_t(rawLength < 0 ? raw.size() : size_t(rawLength)));
    BIOPutBE32(&p[86], uint32_t(entryLength < 0 ? raw.size() : size_t(entryLength)));
    p.insert(p.end(), raw.begin(), raw.end());
    return p;
  }
};

// Each test gets a fresh MGCState whose source yields three two-byte keys, each record ten copies
// of its key's first letter and its record id that letter's code, so a step's answer can be
// checked by its content alone.
class ScanAnswerer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(MGCNew(MGCListSource([](uint32_t database, uint16_t, int32_t keyNumber, bool,
                                      std::vector<MGCEntry> *entries) -> ErrorCode {
                       // Any other database or key number is refused with NV3_ERR_GEN_NO_FIELD,
                       // which the provider's-refusal case expects to get back as the answer code.
                       if (database != kDBAC || keyNumber != 1) return NV3_ERR_GEN_NO_FIELD;
                       // Given out of key order, so a first step that lands on AA shows the scan
                       // sorts its entries.
                       for (const char *key : {"BB", "AA", "CC"}) {
                         MGCEntry e;
                         e.key.assign(key, key + 2);
                         e.recordId = key[0];
                         e.record.assign(10, uint8_t(key[0]));
                         entries->push_back(e);
                       }
                       return ErrorCode(0);
                     }),
                     &state),
              0);
  }
  // Releases the state SetUp made; the IntegerKeyScan subclass relies on this same teardown.
  void TearDown() override { MGCFree(state); }
  // Answers the packet: the answer code, with the answer in `answer`.
  int32_t Ask(const Packet &packet) {
    const Bytes bytes = packet.Wire();
    answer.clear();
    EXPECT_EQ(MGCAnswer(state, bytes.data(), int32_t(bytes.size()), &answer), 0);
    if (answer.size() < 226) return 1;
    return int32_t(BIOGetBE32(&answer[10]));
  }
  // Action 21 opens a scan for the session; the handle comes back in the answer word at 14 and is
  // sent as the value word of later step requests.
  int32_t Open(uint32_t session) {
    Packet p;
    p.action = 21;
    p.session = session;
    EXPECT_EQ(Ask(p), 0);
    return int32_t(BIOGetBE32(&answer[14]));
  }

  MGCState *state = nullptr;
  Bytes answer;
};

// The open answer carries 226 in both length words at 18 and 22, the mark 8 at 112 and 32 at 224,
// and a CRC at 30; then a step answer's fields are checked at their offsets.
TEST_F(ScanAnswerer, AnswersCarryTheirFieldsInWireOrder) {
  const int32_t handle = Open(1);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(answer.size(), 226u);
  EXPECT_EQ(Bytes(answer.begin() + 18, answer.begin() + 26), (Bytes{0, 0, 0, 0xE2, 0, 0, 0, 0xE2}));
  EXPECT_EQ(Bytes(answer.begin() + 112, answer.begin() + 114), (Bytes{0, 8}));
  EXPECT_EQ(Bytes(answer.begin() + 224, answer.begin() + 226), (Bytes{0, 32}));
  // The CRC covers the whole answer with its own word taken as zero, so it is recomputed over a
  // copy with bytes 30 to 33 cleared.
  Bytes unstamped = answer;
  BIOPutBE32(&unstamped[30], 0);
  EXPECT_EQ(BIOGetBE32(&answer[30]), uint32_t(crc32(0L, unstamped.data(), uInt(unstamped.size()))));

  Packet next;
  // Action 3 with sub-mode 3 steps the scan to its next entry; the first step of a fresh scan
  // lands on key AA, record id 'A'.
  next.action = 3;
  next.subMode = 3;
  next.value = uint32_t(handle);
  ASSERT_EQ(Ask(next), 0);
  // A step answer is the header, a 112-byte key block, then the 10-byte record: 226 + 112 + 10 =
  // 348 bytes.
  ASSERT_EQ(answer.size(), 226u + 112u + 10u);
  // 74 the record id, 78 one entry, 80 no detail rows, 82 the key block's
  // 112 bytes, 86 the record's 10.
  EXPECT_EQ(Bytes(answer.begin() + 74, answer.begin() + 90),
            (Bytes{0, 0, 0, 'A', 0, 1, 0, 0, 0, 0, 0, 112, 0, 0, 0, 10}));
  // The key block begins with the key itself, followed by a zero byte.
  EXPECT_EQ(Bytes(answer.begin() + 226, answer.begin() + 229), (Bytes{'A', 'A', 0}));
  // The record starts right after the key block, at 226 + 112 = 338.
  EXPECT_EQ(Bytes(answer.begin() + 338, answer.end()), Bytes(10, 'A'));
}

// A scan by a key that several records share steps through every one of
// them, in record id order, then on to the next key.
TEST(ScanAnswererKeys, StepsPassEveryRecordOfAnEqualKey) {
  // A source of its own: AA under ids 5, 2 and 9 and BB under id 1, given unsorted. It ignores
  // database and key number, so the default packet fields pass.
  MGCState *state = nullptr;
  ASSERT_EQ(MGCNew(MGCListSource([](uint32_t, uint16_t, int32_t, bool, std::vector<MGCEntry> *entries) -> ErrorCode {
                     for (const auto &[key, id] : {std::pair{"AA", 5}, {"BB", 1}, {"AA", 2}, {"AA", 9}}) {
                       MGCEntry e;
                       e.key.assign(key, key + 2);
                       e.recordId = id;
                       e.record.assign(4, uint8_t(id));
                       entries->push_back(e);
                     }
                     return ErrorCode(0);
                   }),
                   &state),
            0);
  // Same logic as the fixture's Ask, kept local because this test builds its state outside the
  // fixture.
  auto ask = [&](const Packet &p, Bytes *answer) {
    const Bytes bytes = p.Wire();
    EXPECT_EQ(MGCAnswer(state, bytes.data(), int32_t(bytes.size()), answer), 0);
    return answer->size() >= 226 ? int32_t(BIOGetBE32(&(*answer)[10])) : 1;
  };
  Bytes answer;
  Packet open;
  open.action = 21;
  ASSERT_EQ(ask(open, &answer), 0);
  Packet next;
  next.action = 3;
  next.subMode = 3;
  next.value = BIOGetBE32(&answer[14]);
  std::vector<uint32_t> ids;
  // Steps until the answer code is non-zero; the cap of 10 ends the loop if the scan never reports
  // its end. The expected order is the three AA records by id, 2, 5, 9, then BB's 1.
  while (ask(next, &answer) == 0 && ids.size() < 10)
    ids.push_back(BIOGetBE32(&answer[74]));
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 5, 9, 1}));
  MGCFree(state);
}

// None of these action and sub-mode pairs is a request this answerer takes, so it returns
// MG_NOT_MINE and leaves the answer vector as given; the three marker bytes show it was not even
// cleared.
TEST_F(ScanAnswerer, OtherActionsAreLeftToTheOtherAnswerers) {
  struct Case {
    uint16_t action, subMode;
  };
  for (const Case c : {Case{3, 1}, Case{3, 0}, Case{9, 1}, Case{39, 0}, Case{45, 0}, Case{2, 3}}) {
    SCOPED_TRACE(c.action);
    Packet p;
    p.action = c.action;
    p.subMode = c.subMode;
    const Bytes bytes = p.Wire();
    Bytes untouched = {1, 2, 3};
    EXPECT_EQ(MGCAnswer(state, bytes.data(), int32_t(bytes.size()), &untouched), MG_NOT_MINE);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
  }
  // 225 bytes is one short of a header: refused with NV3_ERR_GEN_BAD_ARGUMENT rather than passed
  // on, as is a null state.
  const Bytes shortPacket(225, 0);
  EXPECT_EQ(MGCAnswer(state, shortPacket.data(), 225, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(MGCAnswer(nullptr, shortPacket.data(), 225, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Each packet is malformed or aimed at the wrong owner; each must come back as a bare 226-byte
// header carrying its code, while the scan opened here stays open and in place.
TEST_F(ScanAnswerer, HostileRequestsAreRefusedWithGeneral4) {
  const int32_t handle = Open(1);
  struct Case {
    const char *name;
    Packet packet;
    int32_t code;
  };
  // Builds a request on the scan opened above: sub-mode 2 locates by the raw key, sub-mode 3 steps
  // on.
  auto step = [&](uint16_t subMode, Bytes raw) {
    Packet p;
    p.action = 3;
    p.subMode = subMode;
    p.value = uint32_t(handle);
    p.raw = raw;
    return p;
  };
  Packet locateLong = step(2, {'A'});
  // One key byte came, but the key length word claims 2.
  locateLong.entryLength = 2;
  Packet locateBeyondRaw = step(2, {'A', 'A'});
  // Two bytes came and the key length is 2, but the raw length says only 1 of them belongs to the
  // raw part.
  locateBeyondRaw.rawLength = 1;
  Packet locateHuge = step(2, {'A'});
  // A key length word near 2^32, far past anything sent.
  locateHuge.entryLength = 0xFFFFFFFFu;
  Packet otherSession = step(3, {});
  // Session 2 did not open this handle.
  otherSession.session = 2;
  Packet otherTarget = step(3, {});
  // The handle was opened on kDBAC, so a step naming another database is refused.
  otherTarget.target = kDBZZ;
  Packet archiveStep = step(3, {});
  // Action 9 with sub-mode 3 on a handle opened by action 21.
  archiveStep.action = 9;
  Packet unknownHandle = step(3, {});
  // 999 is not a handle that Open returned.
  unknownHandle.value = 999;
  Packet searchNoCompany;
  // Action 19 with company left at 0.
  searchNoCompany.action = 19;
  searchNoCompany.raw = {'A'};
  Packet searchLong = searchNoCompany;
  searchLong.value = 1;
  // Copies the search with value 1 set, but its key length word claims 5 bytes where one came.
  searchLong.entryLength = 5;
  Packet queryNoNul;
  // Action 76 carries a query text; these three letters have no terminating NUL.
  queryNoNul.action = 76;
  queryNoNul.value = 1;
  queryNoNul.raw = {'S', 'E', 'L'};
  Packet queryEmpty = queryNoNul;
  queryEmpty.raw = {};
  Packet queryUnknown = queryNoNul;
  // NUL-terminated, but not one of the texts the answerer accepts.
  queryUnknown.raw = {'S', 'E', 'L', 0};
  Packet closeOtherSession;
  // A close (action 23) of the real handle, sent from session 2.
  closeOtherSession.action = 23;
  closeOtherSession.value = uint32_t(handle);
  closeOtherSession.session = 2;
  Packet openUnknownDatabase;
  // The source refuses kDBZZ, and its code comes back unchanged as the answer code.
  openUnknownDatabase.action = 21;
  openUnknownDatabase.target = kDBZZ;
  const Case cases[] = {
      {"locate key longer than what came", locateLong, NV3_ERR_GEN_BAD_ARGUMENT},
      {"locate key beyond the raw part", locateBeyondRaw, NV3_ERR_GEN_BAD_ARGUMENT},
      {"locate key length near 2^32", locateHuge, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a handle of another session", otherSession, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a handle with another database", otherTarget, NV3_ERR_GEN_BAD_ARGUMENT},
      {"an archive step on a plain scan", archiveStep, NV3_ERR_GEN_BAD_ARGUMENT},
      {"an unknown handle", unknownHandle, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a search without a company", searchNoCompany, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a search key longer than what came", searchLong, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a query text without its NUL", queryNoNul, NV3_ERR_GEN_BAD_ARGUMENT},
      {"an empty query text", queryEmpty, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a query text not in the set", queryUnknown, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a close from another session", closeOtherSession, NV3_ERR_GEN_BAD_ARGUMENT},
      {"the provider's refusal", openUnknownDatabase, NV3_ERR_GEN_NO_FIELD},
  };
  // Every refusal is a bare header: no key block or record follows it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(c.packet), c.code);
    EXPECT_EQ(answer.size(), 226u);
  }
  // None of them moved or closed the scan.
  EXPECT_EQ(MGCCursorCount(state, 1), 1);
  EXPECT_EQ(MGCCursorCount(state, 2), 0);
  // The first real step still lands on AA, so no refused locate or step moved the cursor.
  ASSERT_EQ(Ask(step(3, {})), 0);
  EXPECT_EQ(answer[226], 'A');
}

// Header plus payload may be at most MGW_ANSWER_MAX: one byte over is NV3_ERR_GEN_BAD_SIZE,
// exactly the maximum fits, and a null payload with a non-zero length is an argument error.
TEST_F(ScanAnswerer, MakeAnswerRefusesWhatIsLongerThanTheLongestAnswer) {
  MGCAnswerFields fields;
  const Bytes payload(MGW_ANSWER_MAX - 226 + 1, 0);
  EXPECT_EQ(MGCMakeAnswer(fields, payload.data(), int32_t(payload.size()), &answer), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(MGCMakeAnswer(fields, payload.data(), int32_t(payload.size()) - 1, &answer), 0);
  EXPECT_EQ(answer.size(), size_t(MGW_ANSWER_MAX));
  EXPECT_EQ(MGCMakeAnswer(fields, nullptr, 4, &answer), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Integer keys are little-endian numbers: bytewise, 256 (00 01 00 00) would
// come before 255 (FF 00 00 00) and -1 after everything.
class IntegerKeyScan : public ScanAnswerer {
protected:
  // Replaces the fixture's source with seven ids, each stored as its own four-byte little-endian
  // key, unsorted, with integerKey set; TearDown is inherited and frees this state.
  void SetUp() override {
    ASSERT_EQ(MGCNew(MGCListSource([](uint32_t, uint16_t, int32_t, bool, std::vector<MGCEntry> *entries) -> ErrorCode {
                       for (int32_t id : {65536, 256, -1, 255, 1, 257, 65535}) {
                         MGCEntry e;
                         e.key.resize(4);
                         BIOPutLE32(e.key.data(), uint32_t(id));
                         e.recordId = id;
                         e.record.assign(4, 0);
                         e.integerKey = true;
                         entries->push_back(e);
                       }
                       return ErrorCode(0);
                     }),
                     &state),
              0);
  }
  // The record id of the scan's next step of `subMode` with `key`.
  int32_t Step(int32_t handle, uint16_t subMode, const Bytes &key) {
    Packet p;
    p.action = 3;
    p.subMode = subMode;
    p.value = uint32_t(handle);
    p.raw = key;
    const int32_t code = Ask(p);
    return code != 0 ? code : int32_t(BIOGetBE32(&answer[74]));
  }
};

// Signed numeric order: -1 first, 65536 last; an eighth step gives NV3_ERR_GEN_PAST_END.
TEST_F(IntegerKeyScan, ScanWalksTheNumbersInNumericOrder) {
  const int32_t handle = Open(1);
  ASSERT_GT(handle, 0);
  for (int32_t id : {-1, 1, 255, 256, 257, 65535, 65536})
    EXPECT_EQ(Step(handle, 3, {}), id);
  EXPECT_EQ(Step(handle, 3, {}), NV3_ERR_GEN_PAST_END);
}

TEST_F(IntegerKeyScan, LocateFindsTheFirstNumberNotBelowTheKey) {
  const int32_t handle = Open(1);
  ASSERT_GT(handle, 0);
  // 255 and 256 as four little-endian bytes; then keys of other lengths,
  // taken as the numbers they hold.
  EXPECT_EQ(Step(handle, 2, {0xFF, 0, 0, 0}), 255);
  // A step after a locate moves on to the next number, 256.
  EXPECT_EQ(Step(handle, 3, {}), 256);
  EXPECT_EQ(Step(handle, 2, {0, 1, 0, 0}), 256);
  // Two bytes 02 01 hold 0x0102 = 258; the first id not below it is 65535.
  EXPECT_EQ(Step(handle, 2, {2, 1}), 65535);
  // Three bytes 00 00 01 hold 0x010000 = 65536, found exactly.
  EXPECT_EQ(Step(handle, 2, {0, 0, 1}), 65536);
  // 0xFFFFFFFE is -2 as a signed number; the first id not below it is -1.
  EXPECT_EQ(Step(handle, 2, {0xFE, 0xFF, 0xFF, 0xFF}), -1);
  // A single zero byte holds 0; the first id not below it is 1.
  EXPECT_EQ(Step(handle, 2, {0}), 1);
  // 0x00010001 = 65537 is above every id, so the locate finds nothing.
  EXPECT_EQ(Step(handle, 2, {1, 0, 1, 0}), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(Step(handle, 3, {}), 255); // the locate that failed left the cursor at 1
}

} // namespace
