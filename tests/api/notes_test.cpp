// Notes, common data, system status, fixed data and the server logs against
// the stand-in server's notes answerer on loopback, with the cipher on. The
// requests are kept as they reached the server (header in wire order) and
// their entries checked at the offsets of the entry layouts.
#include "client/api/notes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/api/request.h"
#include "hosttest/mgmt_notes.h"
#include "hosttest/mgmt_requests.h"
#include "platform/byte_io.h"
#include "tests/support/mgmt_session.h"
#include "toolkit/foundation/dates.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The key StartSession is given; the requests below go out under it.
constexpr const char *kKey = "notes-key-0123456789";
constexpr uint32_t kDatabase = 7; // an owner that is a database number, not a known type

// Reads pairs of hex digits, skipping single blanks that group fields; it stops when fewer than
// two characters remain, so a trailing lone digit is ignored.
Bytes Hex(const char *text) {
  Bytes bytes;
  for (const char *p = text; p[0] != 0 && p[1] != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A growable buffer holding the text, disposed of with the test.
struct Text {
  GrowBuffer buffer;
  explicit Text(const std::string &text = "") {
    BUFInitDefault(&buffer);
    if (!text.empty()) BUFAppend(&buffer, text.data(), int32_t(text.size()));
  }
  ~Text() { BUFDispose(&buffer); }
  // Copies the buffer's bytes out between BUFLock and BUFUnlock; an empty or negative length
  // returns "" without locking.
  std::string Get() {
    const int32_t n = BUFGetLength(&buffer);
    if (n <= 0) return "";
    std::string out(static_cast<const char *>(BUFLock(&buffer, 0)), size_t(n));
    BUFUnlock(&buffer);
    return out;
  }
};

// Letters that never end in a blank, with blanks inside.
std::string Letters(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i)
    text += i % 7 == 3 ? ' ' : char('a' + i % 26);
  if (!text.empty() && text.back() == ' ') text.back() = 'z';
  return text;
}

class Notes : public MgmtSession {
protected:
  // Sets company 3, user 0x0102 and session number 0x0A0B, then routes each request first to the
  // login answerer, then to the notes answerer. Each request is recorded under the lock, since the
  // handler and the test both touch the list.
  void SetUp() override {
    StartSession(kKey);
    KSVClientSetCurrentAzienda(3);
    KSVClientSetUserID(0x0102);
    KSVGetSession()->header.sessionNumber = 0x0A0B;
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, Bytes *answer) -> ErrorCode {
      {
        std::lock_guard<std::mutex> hold(lock);
        requests.emplace_back(request, request + length);
      }
      if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return 0;
      const ErrorCode r = MGNAnswer(&state, request, length, answer);
      // Anything the notes answerer does not take becomes NV3_ERR_GEN_BAD_ARGUMENT, so an
      // unexpected request fails its call instead of going unanswered.
      return r == MG_NOT_MINE ? NV3_ERR_GEN_BAD_ARGUMENT : r;
    });
  }
  // Returns a copy taken under the lock, so the caller can read it while the server keeps
  // recording.
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }
  Bytes LastRequest() {
    std::lock_guard<std::mutex> hold(lock);
    return requests.empty() ? Bytes() : requests.back();
  }
  size_t RequestCount() {
    std::lock_guard<std::mutex> hold(lock);
    return requests.size();
  }
  // A system-status record of 874 bytes whose CRC is right.
  static Bytes Systatus(uint8_t seed) {
    // Random bytes, then every ranged word set to seed % 7, a value from 0 to 6 that the write's
    // range check accepts. Last, the CRC of bytes 0 to 43 is stored little-endian at
    // KSV_SYST_CRC_AT.
    Bytes record = RandomBytes(KSV_SYST_SIZE, seed);
    for (int32_t at : KSV_SYST_RANGED)
      BIOPutLE16(&record[size_t(at)], uint16_t(seed % 7));
    BIOPutLE32(&record[KSV_SYST_CRC_AT], uint32_t(crc32(0L, record.data(), 44)));
    return record;
  }

  MGNState state;
  std::mutex lock;
  std::vector<Bytes> requests;
};

// Header fields of a request as it reached the server (wire order).
uint16_t Action(const Bytes &r) { return BIOGetBE16(&r[60]); }
uint32_t Target(const Bytes &r) { return BIOGetBE32(&r[50]); }
int16_t EntryCount(const Bytes &r) { return int16_t(BIOGetBE16(&r[78])); }
uint32_t EntryLength(const Bytes &r) { return BIOGetBE32(&r[86]); }
uint32_t RawLength(const Bytes &r) { return BIOGetBE32(&r[82]); }

// Slices travel with their text reversed; this builds the expected bytes.
std::string Reversed(std::string text) { return std::string(text.rbegin(), text.rend()); }

// 1000 characters need 5 slices of 216 text bytes, each a 292-byte entry, so 226 + 5 * 292 = 1686
// bytes go out. The note is then read back by owner (action 83) and by name (action 101).
TEST_F(Notes, ALongNoteIsWrittenAndReadBackByOwnerAndByName) {
  const std::string note = Letters(1000);
  Text text(note);
  // A last-but-one argument of 1 writes a new note: action 2. Return value 1 means the note was
  // sent.
  ASSERT_EQ(KSVWrite_Notes(kDatabase, 4711, "memo", 4, 99, 1, &text.buffer), 1);

  const Bytes sent = LastRequest();
  EXPECT_EQ(Target(sent), KSVFourCC('D', 'B', 'N', 'O'));
  EXPECT_EQ(Action(sent), 2); // a new note
  EXPECT_EQ(EntryCount(sent), 5);
  EXPECT_EQ(EntryLength(sent), 292u);
  ASSERT_EQ(sent.size(), 226u + 5 * 292);
  for (int i = 0; i < 5; ++i) {
    const uint8_t *e = &sent[226 + size_t(i) * 292];
    SCOPED_TRACE(i);
    EXPECT_EQ(Bytes(e, e + 26), Bytes(26, 0));
    // Bytes 26 to 37 are the company, database and owner as little-endian words, as passed to the
    // write; then the 1-based slice number.
    EXPECT_EQ(Bytes(e + 26, e + 38), (Hex("0300 07000000 67120000") + Bytes({uint8_t(i + 1), 0})));
    EXPECT_EQ(Bytes(e + 38, e + 54), Hex("6d656d6f 00000000 00000000 00000000"));
    // Slice i is characters 216 * i onward; the fifth holds 1000 - 4 * 216 = 136 characters,
    // padded with 80 blanks.
    std::string slice = note.substr(size_t(i) * 216, 216);
    slice.resize(216, ' ');
    EXPECT_EQ(std::string(e + 54, e + 270), Reversed(slice));
    // The tail holds the number 99, the name blank-padded to 16, and the count of name bytes
    // copied.
    EXPECT_EQ(Bytes(e + 270, e + 292), Hex("63000000 6d656d6f 20202020 20202020 20202020 0400"));
  }

  // The buffer starts with text, so a read that matches the note shows it replaces rather than
  // appends.
  Text byOwner("left over");
  EXPECT_EQ(KSVRead_Notes(kDatabase, 4711, &byOwner.buffer), 0);
  EXPECT_EQ(byOwner.Get(), note);
  const Bytes ownerRead = LastRequest();
  EXPECT_EQ(Action(ownerRead), 83);
  EXPECT_EQ(BIOGetBE16(&ownerRead[62]), 1);  // sub-mode
  EXPECT_EQ(BIOGetBE32(&ownerRead[70]), 1u); // key number
  EXPECT_EQ(EntryLength(ownerRead), 12u);
  EXPECT_EQ(RawLength(ownerRead), 12u);
  // The owner key is 12 bytes: company, database, owner, then slice 1.
  EXPECT_EQ(Bytes(ownerRead.begin() + 226, ownerRead.end()), Hex("0300 07000000 67120000 0100"));

  Text byName;
  EXPECT_EQ(KSVRead_Notes2(kDatabase, "memo", 4, &byName.buffer), 0);
  EXPECT_EQ(byName.Get(), note);
  const Bytes nameRead = LastRequest();
  EXPECT_EQ(Action(nameRead), 101);
  EXPECT_EQ(BIOGetBE32(&nameRead[70]), 2u);
  EXPECT_EQ(EntryLength(nameRead), 24u);
  // The name key is company, database, the name blank-padded to 16, then slice 1: 24 bytes, read
  // by key number 2.
  EXPECT_EQ(Bytes(nameRead.begin() + 226, nameRead.end()), Hex("0300 07000000 6d656d6f202020202020202020202020 0100"));
}

TEST_F(Notes, AnEmptyTextClearsAnExistingNoteAndSendsNothingForANewOne) {
  Text text("short note");
  // A 0 in that argument writes over an existing note, action 84, even when the text is not empty.
  ASSERT_EQ(KSVWrite_Notes(kDatabase, 1, nullptr, 0, 5, 0, &text.buffer), 1);
  EXPECT_EQ(Action(LastRequest()), 84);

  Text empty;
  const size_t before = RequestCount();
  // An empty text for a new note returns 0 and sends nothing at all.
  EXPECT_EQ(KSVWrite_Notes(kDatabase, 1, nullptr, 0, 5, 1, &empty.buffer), 0);
  EXPECT_EQ(RequestCount(), before);

  // An empty text for an existing note still sends one all-blank entry with a count of 0, so the
  // server clears the note.
  EXPECT_EQ(KSVWrite_Notes(kDatabase, 1, nullptr, 0, 5, 0, &empty.buffer), 0);
  const Bytes clear = LastRequest();
  EXPECT_EQ(Action(clear), 84);
  EXPECT_EQ(EntryCount(clear), 0);
  ASSERT_EQ(clear.size(), 226u + 292);
  EXPECT_EQ(std::string(&clear[226 + 54], &clear[226 + 270]), std::string(216, ' '));
  // Without a name the label is the number in decimal.
  EXPECT_EQ(std::string(&clear[226 + 274], &clear[226 + 290]), "5               ");

  // After the clear a read finds no record, returns MGN_NO_RECORD and empties the buffer.
  Text read("stale");
  EXPECT_EQ(KSVRead_Notes(kDatabase, 1, &read.buffer), MGN_NO_RECORD);
  EXPECT_EQ(read.Get(), "");
}

// Each slice is blank-padded and reversed; the last one read back loses
// only its own trailing blanks.
TEST_F(Notes, SlicesArePaddedAndOnlyTheLastLosesItsTrailingBlanks) {
  const std::string first = std::string(200, 'q') + std::string(16, ' '); // ends in blanks
  // 216 + 4 = 220 characters make two slices. The second holds "x   ", padded to 216 and reversed,
  // so it reads 212 blanks and then "   x".
  Text text(first + "x   ");
  ASSERT_EQ(KSVWrite_Notes(KSVFourCC('T', 'B', 'X', 'F'), 2, "n", 1, 0, 0, &text.buffer), 1);
  const Bytes sent = LastRequest();
  ASSERT_EQ(EntryCount(sent), 2);
  const uint8_t *second = &sent[226 + 292];
  EXPECT_EQ(BIOGetLE16(second + 26), 0); // a known record type carries company 0
  EXPECT_EQ(BIOGetLE16(second + 36), 2);
  EXPECT_EQ(std::string(second + 54, second + 270), std::string(212, ' ') + "   x");

  Text read;
  EXPECT_EQ(KSVRead_Notes(KSVFourCC('T', 'B', 'X', 'F'), 2, &read.buffer), 0);
  // The first slice keeps its 16 trailing blanks; only the last slice's blanks go, so "x   " comes
  // back as "x".
  EXPECT_EQ(read.Get(), first + "x");
}

// The name field takes bytes up to the first NUL, at most 16 and at most the length given. The
// label is the name blank-padded, or the number in decimal when there is no name. The word at 290
// counts the bytes copied.
TEST_F(Notes, NamesAreReadUpToTheirNulWithinSixteenBytes) {
  struct Case {
    const char *name;
    int32_t length;
    const char *nameField; // hex of the 16 bytes
    const char *label;
    uint16_t copied;
  };
  const char padded[] = "abc\0garbage-after-nul";
  const Case cases[] = {
      {padded, 20, "61626300000000000000000000000000", "abc             ", 3},
      {"a-name-of-twenty-chars", 22, "612d6e616d652d6f662d7477656e7479", "a-name-of-twenty", 16},
      {"abcdef", 2, "61620000000000000000000000000000", "ab              ", 2},
      {nullptr, 8, "00000000000000000000000000000000", "-12             ", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Text text("t");
    ASSERT_EQ(KSVWrite_Notes(kDatabase, 3, c.name, c.length, -12, 0, &text.buffer), 1);
    const Bytes sent = LastRequest();
    const uint8_t *e = &sent[226];
    EXPECT_EQ(Bytes(e + 38, e + 54), Hex(c.nameField));
    EXPECT_EQ(std::string(e + 274, e + 290), c.label);
    EXPECT_EQ(BIOGetLE16(e + 290), c.copied);
  }
}

// A note cut to what fits would be stored as if whole: it is refused before
// anything goes out. So is a text that cannot be read at all.
TEST_F(Notes, ANoteThatCannotGoWholeSendsNothing) {
  // One slice more than fits in a pool block beside the header: (capacity - 226) / 292 + 1.
  const int32_t capacity = KSVPoolBlockSize();
  const int32_t slices = (capacity - 226) / 292 + 1;
  Text big(std::string(size_t(slices) * 216, 'b'));
  const size_t before = RequestCount();
  // Refused with -7003 before any request goes out.
  EXPECT_EQ(KSVWrite_Notes(kDatabase, 8, nullptr, 0, 1, 0, &big.buffer), -7003);
  EXPECT_EQ(RequestCount(), before);

  GrowBuffer unset;
  // A zeroed GrowBuffer was never initialised, so its text cannot be read: the write is refused
  // and reported once under WRNO.
  BUFZero(&unset);
  EXPECT_EQ(KSVWrite_Notes(kDatabase, 8, nullptr, 0, 1, 0, &unset), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(RequestCount(), before);
  EXPECT_EQ(gHost.Reports(NV3_ERR_GEN_BAD_ARGUMENT, KSVFourCC('W', 'R', 'N', 'O')), 1);
  // A read into a buffer that cannot be emptied asks nothing either.
  EXPECT_EQ(KSVRead_Notes(kDatabase, 8, &unset), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVRead_Notes2(kDatabase, "n", 1, &unset), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(RequestCount(), before);

  // One slice less fits and goes.
  Text fits(std::string(size_t(slices - 1) * 216, 'b'));
  // Only the absence of -7003 is checked; the request goes out, whatever the server answers.
  EXPECT_NE(KSVWrite_Notes(kDatabase, 8, nullptr, 0, 1, 0, &fits.buffer), -7003);
  EXPECT_GT(RequestCount(), before);
}

// Each add sends one 82-byte entry to LGLG, action 50: four zero bytes, the day at 4, then from 10
// the session number, user id, four values and the kind as little-endian words, and 48 bytes of
// text.
TEST_F(Notes, JournalEntriesReachTheServerAtTheirOffsets) {
  const char text48[] = "0123456789abcdefGHIJKLMNOPQRSTUVWXYZ0123456789++tail";
  DateTimeStamp now;
  DTGetNow(&now);
  // The top byte 0x40 holds the long-text bit and is not sent; the low 24 bits, 0xABCDEF, are the
  // kind.
  ASSERT_EQ(KSVAdd2Journal(1, -2, 0x30405060, 4, 0x40ABCDEF, text48), 0);
  ASSERT_EQ(KSVAdd2Journal(5, 6, 7, 8, 0x7F000001, "short"), 0);
  ASSERT_EQ(KSVAdd2Journal(0, 0, 0, 0, 0x12, text48), 0);

  const std::vector<Bytes> sent = Requests();
  ASSERT_GE(sent.size(), 3u);
  const Bytes &first = sent[sent.size() - 3];
  EXPECT_EQ(Target(first), KSVFourCC('L', 'G', 'L', 'G'));
  EXPECT_EQ(Action(first), 50);
  EXPECT_EQ(EntryCount(first), 1);
  EXPECT_EQ(EntryLength(first), 82u);
  ASSERT_EQ(first.size(), 226u + 82);
  const uint8_t *e = &first[226];
  EXPECT_EQ(Bytes(e, e + 4), Bytes(4, 0));
  EXPECT_EQ(BIOGetLE16(e + 4), now.day);
  EXPECT_EQ(Bytes(e + 10, e + 34), Hex("0b0a 0201 01000000 feffffff 60504030 04000000 efcdab00"));
  EXPECT_EQ(std::string(e + 34, e + 82), std::string(text48, 48));

  // The server's own parse of the same three entries, read under its lock.
  std::lock_guard<std::mutex> hold(state.lock);
  ASSERT_EQ(state.journal.size(), 3u);
  const MGNJournalEntry &long_ = state.journal[0];
  EXPECT_EQ(long_.entryLength, 82u);
  EXPECT_EQ(long_.sessionNumber, 0x0A0B);
  EXPECT_EQ(long_.userId, 0x0102);
  EXPECT_EQ(long_.values[1], -2);
  EXPECT_EQ(long_.kind, 0xABCDEFu);
  const MGNJournalEntry &short_ = state.journal[1];
  EXPECT_EQ(short_.kind, 0x000001u);
  EXPECT_EQ(Bytes(short_.text, short_.text + 48), Bytes({'s', 'h', 'o', 'r', 't'}) + Bytes(43, 0));
  // Without the long-text bit only 16 bytes of the text go.
  const MGNJournalEntry &cut = state.journal[2];
  EXPECT_EQ(Bytes(cut.text, cut.text + 48), Bytes(text48, text48 + 16) + Bytes(32, 0));
}

// The 52-byte entry of the internal-error log, as the error log's add sends
// it, read by the server at its offsets.
TEST_F(Notes, InternalErrorEntriesAreParsedAtTheirOffsets) {
  // 52 bytes: day, time of day, user id, code, place and target, then 32 bytes of text with its
  // NUL.
  const Bytes entry = Hex("3412 78563412 0201 f9ffffff 4b4c4e55 4f4e4244 "
                          "746578742d6f662d7468652d6572726f72000000000000000000000000000000");
  ASSERT_EQ(entry.size(), 52u);
  MGNInternalError parsed;
  ASSERT_EQ(MGNParseInternalError(entry.data(), 52, &parsed), 0);
  EXPECT_EQ(parsed.day, 0x1234);
  EXPECT_EQ(parsed.timeOfDay, 0x12345678u);
  EXPECT_EQ(parsed.userId, 0x0102);
  EXPECT_EQ(parsed.code, -7);
  EXPECT_EQ(parsed.place, KSVFourCC('U', 'N', 'L', 'K'));
  EXPECT_EQ(parsed.target, KSVFourCC('D', 'B', 'N', 'O'));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(parsed.text)), "text-of-the-error");
  // 51 bytes is one short of the layout, so it is refused.
  EXPECT_EQ(MGNParseInternalError(entry.data(), 51, &parsed), NV3_ERR_GEN_BAD_ARGUMENT);

  // Over loopback, in a request laid out as the add lays it.
  KSVReqHeader header;
  // Built the way the error log's add builds it: target IERR, action 46, one 52-byte entry, sent
  // over loopback through the client's request path.
  KSVFillSimpleHeader(&header, KSVFourCC('I', 'E', 'R', 'R'), 46, 0);
  KSVReqPut16(&header, KSV_HDR_ENTRY_COUNT, 1);
  KSVReqPut32(&header, KSV_HDR_ENTRY_LENGTH, 52);
  KSVRequest *block = KSVInitNewReq(&header);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(KSVAppendData2Req(block, entry.data(), 52), nullptr);
  EXPECT_EQ(KSVProcessReq(block), 0);
  KSVDestroyReq(block);
  std::lock_guard<std::mutex> hold(state.lock);
  ASSERT_EQ(state.internalErrors.size(), 1u);
  EXPECT_EQ(state.internalErrors[0].entryLength, 52u);
  EXPECT_EQ(state.internalErrors[0].code, -7);
  EXPECT_EQ(state.internalErrors[0].place, KSVFourCC('U', 'N', 'L', 'K'));
}

// The read copies whatever record the server holds into the buffer and leaves the bytes past it
// alone. It reports a SYS1 CRC error when the CRC is wrong, or when the record is too short to
// hold it.
TEST_F(Notes, SystemStatusIsReadWithItsCrcCheckedAndReportedWhenWrong) {
  struct Case {
    const char *name;
    size_t size;    // of the record the server holds
    bool damage;    // its CRC word made wrong
    int32_t report; // SYS1 reports expected
  };
  const Case cases[] = {
      {"good CRC", 874, false, 0},
      {"bad CRC", 874, true, 1},
      {"too short to check", 600, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record = Systatus(uint8_t(c.size));
    record.resize(c.size);
    if (c.damage) record[KSV_SYST_CRC_AT] ^= 1;
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.systemStatus[3] = record; // the current company, 1-based
    }
    gHost.calls.clear();
    // 900 bytes of 0xEE, so the byte just past the record shows nothing more was written.
    Bytes buffer(900, 0xEE);
    EXPECT_EQ(KSVUpdate_Local_Systatus(buffer.data(), 874), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + long(c.size)), record);
    EXPECT_EQ(buffer[c.size], 0xEE);
    EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, KSV_ERR_SYST_CRC, intptr_t(KSVFourCC('S', 'Y', 'S', '1'))), c.report);
    // Target 'SYST', company word 2 (0-based, as in every header), REF,
    // action 24, sub-mode and variant 0, value word 3: the company, 1-based.
    const Bytes sent = LastRequest();
    // The read sends a bare header with no payload.
    ASSERT_EQ(sent.size(), 226u);
    EXPECT_EQ(Bytes(sent.begin() + 50, sent.begin() + 70),
              Bytes({'S', 'Y', 'S', 'T', 0, 2, 0, 0, 0x30, 0x31, 0, 24, 0, 0, 0, 0, 0, 0, 0, 3}));
  }
  // A company without a record: refused, reported, the buffer untouched.
  KSVClientSetCurrentAzienda(4);
  gHost.calls.clear();
  Bytes untouched(874, 0x5A);
  EXPECT_EQ(KSVUpdate_Local_Systatus(untouched.data(), 874), MGN_NO_RECORD);
  EXPECT_EQ(untouched, Bytes(874, 0x5A));
  EXPECT_EQ(gHost.Reports(MGN_NO_RECORD, KSVFourCC('G', 'E', 'S', 'Y')), 1);
  EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, KSV_ERR_SYST_CRC), 0);

  // Only bytes 0 to 43 are covered.
  Bytes record = Systatus(9);
  // Flipping bytes 44 and 869 leaves the CRC unchanged and equal to the stamp Systatus stored.
  record[44] ^= 0xFF;
  record[869] ^= 0xFF;
  EXPECT_EQ(KSVSystatusCrc(record.data()), BIOGetLE32(&record[870]));
}

// The CRC is stamped into the request, never into the caller's record. Records with a ranged word
// out of range are still sent after a severe SYS2 report.
TEST_F(Notes, SystemStatusWriteStampsTheRequestAndWritesOutOfRangeRecordsAfterReportingThem) {
  Bytes record = Systatus(4);
  BIOPutLE32(&record[870], 0xDEADBEEF); // the caller's stamp is not trusted
  const Bytes given = record;
  ASSERT_EQ(KSVWrite_Systatus(record.data(), 874), 0);
  // The caller's record, wrong stamp included, is left as given.
  EXPECT_EQ(record, given);
  const Bytes sent = LastRequest();
  // Target 'SYST', company word 2, REF, action 4, value word 3 (the company,
  // 1-based); one entry of 874 bytes.
  EXPECT_EQ(Bytes(sent.begin() + 50, sent.begin() + 70),
            Bytes({'S', 'Y', 'S', 'T', 0, 2, 0, 0, 0x30, 0x31, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3}));
  // Entry count 1, no detail rows, raw length 0, entry length 874 (0x036A).
  EXPECT_EQ(Bytes(sent.begin() + 78, sent.begin() + 90), Bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x6A}));
  ASSERT_EQ(sent.size(), 226u + 874);
  // The sent stamp is recomputed over bytes 0 to 43, replacing the wrong one.
  EXPECT_EQ(BIOGetLE32(&sent[226 + 870]), uint32_t(crc32(0L, record.data(), 44)));
  EXPECT_EQ(Bytes(sent.begin() + 226, sent.begin() + 226 + 870), Bytes(record.begin(), record.begin() + 870));
  {
    std::lock_guard<std::mutex> hold(state.lock);
    ASSERT_EQ(state.systemStatus.count(3), 1u); // the current company's record
    EXPECT_EQ(state.systemStatus[3], Bytes(sent.begin() + 226, sent.end()));
  }

  struct Bad {
    const char *name;
    int32_t at;
    int16_t value;
  };
  // Each case puts one ranged word outside 0 to 6.
  const Bad bad[] = {{"632 above 6", 632, 7}, {"764 negative", 764, -1}, {"766 far out", 766, 300}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    Bytes wrong = Systatus(5);
    BIOPutLE16(&wrong[size_t(b.at)], uint16_t(b.value));
    gHost.calls.clear();
    const size_t before = RequestCount();
    EXPECT_EQ(KSVWrite_Systatus(wrong.data(), 874), 0);
    // Exactly one request still goes out for an out-of-range record.
    EXPECT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(gHost.Count(KSV_HOST_ERROR, KSV_ERR_SYST_RANGE, intptr_t(KSVFourCC('S', 'Y', 'S', '2'))), 1);
    for (const HostCall &call : gHost.calls) {
      if (call.code == KSV_HOST_ERROR && call.b == KSV_ERR_SYST_RANGE) {
        EXPECT_EQ(call.d, 1); // severe
      }
    }
    std::lock_guard<std::mutex> hold(state.lock);
    // The server stores the out-of-range word as it was sent.
    EXPECT_EQ(BIOGetLE16(&state.systemStatus[3][size_t(b.at)]), uint16_t(b.value));
  }
  const size_t before = RequestCount();
  // 873 bytes is one short of a record: refused with nothing sent.
  EXPECT_EQ(KSVWrite_Systatus(record.data(), 873), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(RequestCount(), before);

  MGRScript *script = nullptr;
  // The attached script answers the next request; its code 9 becomes the write's result and is
  // reported once under PUSY.
  ASSERT_EQ(MGRAttach(server, &script), 0);
  MGRAnswer refused;
  refused.code = 9;
  MGRPush(script, refused);
  EXPECT_EQ(KSVWrite_Systatus(record.data(), 874), 9);
  EXPECT_EQ(gHost.Reports(9, KSVFourCC('P', 'U', 'S', 'Y')), 1);
  MGRDetach(server, script);
}

TEST_F(Notes, CommonDataIsWrittenAndReadAndARefusalIsReported) {
  Bytes buffer(64, 0xAB);
  // Before any write the server holds no common data: MGN_NO_RECORD, the buffer untouched, one
  // report under GEMN.
  EXPECT_EQ(KSVUpdate_Local_CmmnData(buffer.data(), 64), MGN_NO_RECORD);
  EXPECT_EQ(buffer, Bytes(64, 0xAB));
  EXPECT_EQ(gHost.Reports(MGN_NO_RECORD, KSVFourCC('G', 'E', 'M', 'N')), 1);

  const Bytes record = RandomBytes(100, 3);
  ASSERT_EQ(KSVWrite_CmmnData(record.data(), 100), 0);
  const Bytes sent = LastRequest();
  EXPECT_EQ(Target(sent), KSVFourCC('C', 'M', 'M', 'N'));
  EXPECT_EQ(Action(sent), 4);
  EXPECT_EQ(EntryCount(sent), 1);
  EXPECT_EQ(EntryLength(sent), 100u);
  EXPECT_EQ(Bytes(sent.begin() + 226, sent.end()), record);

  // Reading 64 bytes returns the first 64 of the 100 written, with action 47.
  EXPECT_EQ(KSVUpdate_Local_CmmnData(buffer.data(), 64), 0);
  EXPECT_EQ(buffer, Bytes(record.begin(), record.begin() + 64));
  EXPECT_EQ(Action(LastRequest()), 47);

  MGRScript *script = nullptr;
  ASSERT_EQ(MGRAttach(server, &script), 0);
  MGRAnswer refused;
  refused.code = -12;
  MGRPush(script, refused);
  EXPECT_EQ(KSVWrite_CmmnData(record.data(), 100), -12);
  EXPECT_EQ(gHost.Reports(-12, KSVFourCC('P', 'U', 'C', 'M')), 1);
  MGRDetach(server, script);
}

// The fixed data is the record of 'TBXF' whose id is the company; a failed
// read comes back as its code, never as 0.
TEST_F(Notes, FixedDataReadsTheCompanysRecordAndReturnsAFailure) {
  MGRScript *script = nullptr;
  ASSERT_EQ(MGRAttach(server, &script), 0);
  MGRNewSession(script);
  MGRAnswer answer;
  // The scripted 40-byte payload is what the read copies into the buffer.
  answer.payload = RandomBytes(40, 8);
  MGRPush(script, answer);
  Bytes buffer(40, 0);
  EXPECT_EQ(KSVUpdate_Local_CoFix(buffer.data(), 40), 0);
  EXPECT_EQ(buffer, answer.payload);
  std::vector<Bytes> sent;
  ASSERT_EQ(MGRRequests(script, &sent), 1);
  EXPECT_EQ(Target(sent[0]), KSVFourCC('T', 'B', 'X', 'F'));
  EXPECT_EQ(Action(sent[0]), 3);
  // The value word at 66 holds 3, the current company, as the record id.
  EXPECT_EQ(BIOGetBE32(&sent[0][66]), 3u);

  MGRAnswer refused;
  refused.code = -5;
  refused.payload = RandomBytes(40, 9);
  MGRPush(script, refused);
  EXPECT_EQ(KSVUpdate_Local_CoFix(buffer.data(), 40), -5);
  // The refused read leaves the buffer as the earlier read left it, even though the refusal
  // carried a payload.
  EXPECT_EQ(buffer, answer.payload);
  EXPECT_EQ(gHost.Reports(-5, KSVFourCC('C', 'O', 'F', 'I')), 1);
  std::vector<std::string> violations;
  EXPECT_EQ(MGRViolations(script, &violations), 0);
  MGRDetach(server, script);
}

// Appends each entry's 216 text bytes in reading order and trims trailing blanks from the last one
// only. It refuses when count * 292 exceeds what is available, or when either is negative. Two
// entries: 216 bytes of "x" and blanks, then "y" alone, 217 in all.
TEST(NoteAnswers, ClaimsBeyondWhatCameAreRefused) {
  struct Case {
    const char *name;
    int32_t available;
    int32_t count;
    ErrorCode result;
    size_t appended;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0},
      {"two whole entries", 584, 2, 0, 216 + 1},
      {"one byte short", 583, 2, NV3_ERR_XNT_WRONG_LENGTH, 0},
      {"negative count", 584, -1, NV3_ERR_XNT_WRONG_LENGTH, 0},
      {"negative length", -292, 1, NV3_ERR_XNT_WRONG_LENGTH, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes entries(584, ' ');
    entries[54 + 215] = 'x'; // reversed: the first entry's text ends in x
    entries[292 + 54 + 215] = 'y';
    Text text;
    EXPECT_EQ(KSVNotesTakeAnswer(entries.data(), c.available, c.count, &text.buffer), c.result);
    EXPECT_EQ(text.Get().size(), c.appended);
    if (c.appended > 0) {
      EXPECT_EQ(text.Get(), "x" + std::string(215, ' ') + "y");
    }
  }
}

// A request packet in wire order as the server receives it.
Bytes Packet(const char *target, uint16_t action, int16_t count, uint32_t raw, uint32_t entryLength,
             const Bytes &payload) {
  // Company 3 at 54, mark 8 at 112, the used length at 118 set after the payload is appended, so
  // it covers the whole packet, and mark 32 at 224; other words stay zero.
  Bytes p(226, 0);
  BIOPutBE32(&p[50], KSVFourCC(target[0], target[1], target[2], target[3]));
  BIOPutBE16(&p[54], 3);
  BIOPutBE16(&p[60], action);
  BIOPutBE16(&p[78], uint16_t(count));
  BIOPutBE32(&p[82], raw);
  BIOPutBE32(&p[86], entryLength);
  BIOPutBE16(&p[112], 8);
  p.insert(p.end(), payload.begin(), payload.end());
  BIOPutBE32(&p[118], uint32_t(p.size()));
  BIOPutBE16(&p[224], 32);
  return p;
}

// A blank 292-byte entry filled by KSVNoteEntryFill, with its slice word at 36 then overwritten.
Bytes NoteEntry(uint16_t slice) {
  Bytes e(292, ' ');
  KSVNoteEntryFill(e.data(), 3, kDatabase, 1, "n", 1, 0);
  BIOPutLE16(&e[36], slice);
  return e;
}

// Each packet is refused while the answer's marker bytes stay, and no part of the state gains a
// record, so each refusal comes before anything is stored.
TEST(NotesAnswerer, MalformedRequestsAreRefusedAndNothingIsStored) {
  Bytes wrongUsed = Packet("LGLG", 50, 1, 0, 82, Bytes(82, 0));
  // A used length at 118 that is not the packet's real size.
  BIOPutBE32(&wrongUsed[118], 9999);
  const struct {
    const char *name;
    Bytes packet;
    ErrorCode result;
  } cases[] = {
      {"short of a header", Bytes(225, 0), MG_NOT_MINE},
      {"another target", Packet("TBXF", 3, 0, 0, 0, {}), MG_NOT_MINE},
      {"another action", Packet("DBNO", 3, 0, 0, 0, {}), MG_NOT_MINE},
      {"used length not the packet's", wrongUsed, NV3_ERR_GEN_BAD_ARGUMENT},
      {"raw part past the packet", Packet("DBNO", 83, 0, 13, 12, Bytes(12, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"note entry length not 292", Packet("DBNO", 84, 1, 0, 291, NoteEntry(1)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"more notes claimed than sent", Packet("DBNO", 84, 2, 0, 292, NoteEntry(1)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"negative note count", Packet("DBNO", 84, -1, 0, 292, NoteEntry(1)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"slices out of order", Packet("DBNO", 84, 2, 0, 292, NoteEntry(2) + NoteEntry(1)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"clear without its entry", Packet("DBNO", 84, 0, 0, 292, {}), NV3_ERR_GEN_BAD_ARGUMENT},
      {"owner key too short", Packet("DBNO", 83, 0, 11, 12, Bytes(11, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"name key too short", Packet("DBNO", 101, 0, 12, 24, Bytes(12, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"journal entry length 52", Packet("LGLG", 50, 1, 0, 52, Bytes(82, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"journal entry cut", Packet("LGLG", 50, 1, 0, 82, Bytes(81, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"two journal entries", Packet("LGLG", 50, 2, 0, 82, Bytes(164, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"error entry cut", Packet("IERR", 46, 1, 0, 52, Bytes(51, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"record longer than sent", Packet("CMMN", 4, 1, 0, 11, Bytes(10, 0)), NV3_ERR_GEN_BAD_ARGUMENT},
      {"status without a record", Packet("SYST", 4, 0, 0, 0, {}), NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MGNState state;
    Bytes answer = {1, 2, 3};
    EXPECT_EQ(MGNAnswer(&state, c.packet.data(), int32_t(c.packet.size()), &answer), c.result);
    EXPECT_EQ(answer, Bytes({1, 2, 3}));
    EXPECT_TRUE(state.notes.empty());
    EXPECT_TRUE(state.commonData.empty());
    EXPECT_TRUE(state.journal.empty());
    EXPECT_TRUE(state.internalErrors.empty());
    for (const auto &[company, record] : state.systemStatus)
      EXPECT_TRUE(record.empty()) << company;
  }
  // The two entry lengths a log entry may carry: the layout's, and 0 from a
  // client that leaves it unset.
  for (uint32_t entryLength : {0u, 52u}) {
    MGNState state;
    Bytes answer;
    const Bytes packet = Packet("IERR", 46, 1, 0, entryLength, Bytes(52, 0));
    EXPECT_EQ(MGNAnswer(&state, packet.data(), int32_t(packet.size()), &answer), 0);
    ASSERT_EQ(state.internalErrors.size(), 1u);
    EXPECT_EQ(state.internalErrors[0].entryLength, entryLength);
    ASSERT_EQ(answer.size(), 226u);
    // Code 0 and a bare header, 226 bytes long.
    EXPECT_EQ(BIOGetBE32(&answer[10]), 0u);
    EXPECT_EQ(BIOGetBE32(&answer[22]), 226u);
  }
}

// The stand-in server keeps one system-status record per company and finds
// it by the 1-based company in the value word; the company word is the
// session's own and does not choose the record.
TEST(NotesAnswerer, SystemStatusIsTheCompanyNamedByTheValueWord) {
  MGNState state;
  state.systemStatus[3] = Bytes(874, 0x33);
  state.systemStatus[2] = Bytes(874, 0x22);
  auto read = [&](uint32_t value) {
    Bytes packet = Packet("SYST", 24, 0, 0, 0, {});
    BIOPutBE16(&packet[54], 2); // company word: 0-based company 2
    BIOPutBE32(&packet[66], value);
    Bytes answer;
    EXPECT_EQ(MGNAnswer(&state, packet.data(), int32_t(packet.size()), &answer), 0);
    return answer;
  };
  const Bytes found = read(3);
  ASSERT_EQ(found.size(), 226u + 874);
  EXPECT_EQ(Bytes(found.begin() + 10, found.begin() + 26),
            Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x4C, 0, 0, 0x04, 0x4C})); // code 0, 1100 bytes
  // One entry of 874 bytes, laid out as in the write's request.
  EXPECT_EQ(Bytes(found.begin() + 78, found.begin() + 90), Bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x6A}));
  EXPECT_EQ(Bytes(found.begin() + 226, found.end()), Bytes(874, 0x33));
  const Bytes missing = read(4);
  ASSERT_EQ(missing.size(), 226u);
  EXPECT_EQ(Bytes(missing.begin() + 10, missing.begin() + 14), Bytes({0, 0, 0, 3})); // MGN_NO_RECORD

  // A value word that names no company is refused; nothing is stored.
  for (uint32_t value : {0u, 0x10000u}) {
    Bytes packet = Packet("SYST", 4, 1, 0, 874, Bytes(874, 0x44));
    BIOPutBE32(&packet[66], value);
    Bytes answer;
    EXPECT_EQ(MGNAnswer(&state, packet.data(), int32_t(packet.size()), &answer), NV3_ERR_GEN_BAD_ARGUMENT) << value;
  }
  // The refused writes left no record under 0, and company 3 keeps its record.
  EXPECT_EQ(state.systemStatus.count(0), 0u);
  EXPECT_EQ(state.systemStatus[3], Bytes(874, 0x33));
}

// Each of the 41 known types is known, and KSVRecTypeFlag gives -1 only for its one listed bit
// among bits 0 to 2, or none where the table has -1, and 0 for mask 0. Unknown types, among them a
// lower-case type and the bare number 7, give -1 for any mask.
TEST(RecordTypes, EachKnownTypeAndItsFlag) {
  const struct {
    const char *type;
    int32_t bit; // -1: none
  } known[] = {
      {"CMMN", -1}, {"DBAG", 0},  {"DBBA", -1}, {"DBCF", 0}, {"DBLI", 0},  {"DBLP", 2},  {"DBMG", 2},
      {"DBMX", 2},  {"DBNO", -1}, {"DBPE", 0},  {"DBSK", 1}, {"IERR", -1}, {"LGAT", 2},  {"LGLG", -1},
      {"SYST", -1}, {"TBAI", -1}, {"TBCB", 1},  {"TBCC", 1}, {"TBCM", 2},  {"TBCO", 1},  {"TBCP", 2},
      {"TBCT", 2},  {"TBDE", 2},  {"TBGS", -1}, {"TBMF", 2}, {"TBNC", -1}, {"TBOL", 2},  {"TBPG", -1},
      {"TBPU", -1}, {"TBQA", -1}, {"TBQC", -1}, {"TBRG", 0}, {"TBSC", -1}, {"TBTC", -1}, {"TBTP", 2},
      {"TBUT", -1}, {"TBVA", -1}, {"TBVE", -1}, {"TBXE", 1}, {"TBXF", -1}, {"TBZO", 0},
  };
  // Keeps the table at exactly 41 entries.
  static_assert(std::size(known) == 41);
  for (const auto &k : known) {
    SCOPED_TRACE(k.type);
    const uint32_t type = KSVFourCC(k.type[0], k.type[1], k.type[2], k.type[3]);
    EXPECT_EQ(KSVIsKnownRecType(type), 1);
    for (int bit = 0; bit < 3; ++bit)
      EXPECT_EQ(KSVRecTypeFlag(type, 1u << bit), bit == k.bit ? -1 : 0) << bit;
    EXPECT_EQ(KSVRecTypeFlag(type, 0), 0);
  }
  for (uint32_t unknown : {KSVFourCC('A', 'B', 'C', 'D'), uint32_t(7), KSVFourCC('d', 'b', 'n', 'o')}) {
    EXPECT_EQ(KSVIsKnownRecType(unknown), 0);
    EXPECT_EQ(KSVRecTypeFlag(unknown, 0), -1);
    EXPECT_EQ(KSVRecTypeFlag(unknown, 0xFFFFFFFF), -1);
  }
}

} // namespace
