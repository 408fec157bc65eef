// Commands 6, 7, 19, 20, 23 and 24 against a stand-in client library that
// records every call, run through the stand-in host as 4D runs them.
#include "plugin/record_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hosttest/host.h"
#include "platform/byte_io.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"
#include "plugin/record_buffer.h"
#include "plugin/record_image.h"
#include "plugin/status.h"
#include "tests/support/plugin_commands.h"

namespace {

using Calls = std::vector<std::string>;

// Holds the result every fake library call returns, plus the log of calls in order, which the
// tests compare as whole lists; a default-constructed one gives success everywhere.
struct FakeLibrary {
  // Returned only for company 1 and up; FakeCompany answers -1 for anything below 1, which the
  // company 0 cases expect to become EXT_ERR_COMPANY.
  int32_t companyResult = 1;
  int32_t readResult = 0;
  // Written to *id only when readResult is 0, so a refused read leaves the command's id untouched.
  uint32_t readId = 77;
  // Both stored in out[0] and returned; 0 is what the read test treats as not found.
  int32_t locateId = 0;
  // The id FakeKey2RecID returns; the delete test sets it to 0 to get EXT_ERR_NOT_FOUND with no
  // delete call.
  int32_t keyId = 5;
  int32_t lockResult = 0;
  std::vector<int32_t> updateResults; // one per KSVUpdateArch call, then 0
  int32_t putResult = 0;
  int32_t deleteResult = 0;
  int32_t confirmResult = 0;
  Calls calls;
  std::string lastKey;
};
// Every fake function reads and logs through this one global; SetUp resets it, and the write test
// also resets it per case.
FakeLibrary gFake;

// Two upper-case hex digits per byte, so key bytes compare as text; "ad1" padded to eight bytes
// logs as 4144312020202020.
std::string Hex(const void *bytes, int32_t n) {
  std::string text;
  char two[3];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const uint8_t *>(bytes)[i]);
    text += two;
  }
  return text;
}
// Turns a tag back into its four characters, top byte first, so 0x44424144 logs as DBAD.
std::string Tag(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

int32_t FakeCompany(int32_t company) {
  gFake.calls.push_back("company " + std::to_string(company));
  return company < 1 ? -1 : gFake.companyResult;
}
// The 0xAB fill, like each read's own fill byte below, shows in the image which library read
// produced the record bytes.
int32_t FakeRecordById(uint32_t target, uint32_t id, void *buffer, int32_t size) {
  gFake.calls.push_back("record " + Tag(target) + " " + std::to_string(id) + " " + std::to_string(size));
  std::memset(buffer, 0xAB, size_t(size));
  return gFake.readResult;
}
int32_t FakeArchById(uint32_t target, uint32_t id, void *buffer, int32_t size) {
  gFake.calls.push_back("arch " + Tag(target) + " " + std::to_string(id) + " " + std::to_string(size));
  std::memset(buffer, 0xCD, size_t(size));
  return gFake.readResult;
}
// Fills with 0x11 whatever readResult is, so even a refused read overwrites the buffer; the read
// test expects 38 bytes of 0x11 after the header.
int32_t FakeRecData(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer, int32_t size,
                    uint32_t *id) {
  gFake.calls.push_back("rec data " + Tag(target) + " " + std::to_string(keyNumber) + " " + Hex(key, keyLength) + " " +
                        std::to_string(size));
  std::memset(buffer, 0x11, size_t(size));
  if (gFake.readResult == 0) *id = gFake.readId;
  return gFake.readResult;
}
int32_t FakeArchData(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer, int32_t size,
                     uint32_t *id) {
  gFake.calls.push_back("arch data " + Tag(target) + " " + std::to_string(keyNumber) + " " + Hex(key, keyLength) + " " +
                        std::to_string(size));
  std::memset(buffer, 0x22, size_t(size));
  if (gFake.readResult == 0) *id = gFake.readId;
  return gFake.readResult;
}
// Command 6 uses the returned value; with 0 it makes no read by id, as the not-found case shows
// with only two calls logged.
int32_t FakeLocate(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, uint32_t *out) {
  gFake.calls.push_back("locate " + Tag(target) + " " + std::to_string(keyNumber) + " " + Hex(key, keyLength));
  out[0] = uint32_t(gFake.locateId);
  return gFake.locateId;
}
int32_t FakeKey2RecID(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength) {
  gFake.calls.push_back("key id " + Tag(target) + " " + std::to_string(keyNumber) + " " + Hex(key, keyLength));
  return gFake.keyId;
}
int32_t FakePut(uint32_t target, uint32_t id, const void *, int32_t length) {
  gFake.calls.push_back("put " + Tag(target) + " " + std::to_string(id) + " " + std::to_string(length));
  return gFake.putResult;
}
// Pops one queued result per call and answers 0 once the queue is empty. The write test expects
// check -1 on the first pass and 0 on the second.
int32_t FakeUpdateArch(uint32_t target, int32_t value, const void *, int32_t length, uint32_t id, int32_t check) {
  gFake.calls.push_back("update " + Tag(target) + " " + std::to_string(value) + " " + std::to_string(length) + " " +
                        std::to_string(id) + " " + std::to_string(check));
  if (gFake.updateResults.empty()) return 0;
  const int32_t r = gFake.updateResults.front();
  gFake.updateResults.erase(gFake.updateResults.begin());
  return r;
}
int32_t FakeLock(uint32_t target, uint32_t id) {
  gFake.calls.push_back("lock " + Tag(target) + " " + std::to_string(id));
  return gFake.lockResult;
}
// Command 20 must still return 0, which LockUnlockDeleteAndConfirm checks.
int32_t FakeUnlock(uint32_t target, uint32_t id) {
  gFake.calls.push_back("unlock " + Tag(target) + " " + std::to_string(id));
  return -99; // never looked at
}
int32_t FakeDeleteArc(uint32_t target, uint32_t id) {
  gFake.calls.push_back("delete " + Tag(target) + " " + std::to_string(id));
  return gFake.deleteResult;
}
int32_t FakeConfirm(uint32_t target, uint32_t value) {
  gFake.calls.push_back("confirm " + Tag(target) + " " + std::to_string(value));
  return gFake.confirmResult;
}

// Fills only the entries the commands here use; "= {}" leaves every other entry zero.
ExtLibraryCalls FakeCalls() {
  ExtLibraryCalls calls = {};
  calls.clientSetCurrentAzienda = FakeCompany;
  calls.getRecordFromRecID = FakeRecordById;
  calls.getArchFromRecID = FakeArchById;
  calls.getRecDataFromKey = FakeRecData;
  calls.getArchDataFromKey = FakeArchData;
  calls.keyLocateRecSpec = FakeLocate;
  calls.key2RecID = FakeKey2RecID;
  calls.putRecordFromRecID = FakePut;
  calls.updateArch = FakeUpdateArch;
  calls.lock = FakeLock;
  calls.unlock = FakeUnlock;
  calls.deleteArc = FakeDeleteArc;
  calls.confirmDOC = FakeConfirm;
  return calls;
}

// An image as command 6 would hand it out.
std::string Image(const char *database, int32_t recordLength, int32_t state = EXT_IMAGE_HOLDS_RECORD, int32_t id = 77) {
  // The record bytes are 0x33, unlike every fake read fill, so a write test never depends on a
  // read.
  std::string image(size_t(36 + recordLength), '\x33');
  uint8_t *bytes = reinterpret_cast<uint8_t *>(image.data());
  // Packs the first four characters top byte first, the reverse of Tag; the database name must
  // have at least four characters.
  const uint32_t tag = uint32_t(uint8_t(database[0])) << 24 | uint32_t(uint8_t(database[1])) << 16 |
                       uint32_t(uint8_t(database[2])) << 8 | uint8_t(database[3]);
  // Nine little-endian words making the 36-byte header: magic, state, company 1, tag, id, a zero,
  // record length, two zeros; HeaderOf reads back the state, company, id and length.
  const uint32_t words[9] = {EXT_IMAGE_MAGIC, uint32_t(state), 1, tag, uint32_t(id), 0, uint32_t(recordLength), 0, 0};
  for (int i = 0; i < 9; ++i)
    BIOPutLE32(bytes + 4 * i, words[i]);
  return image;
}

class RecordCommands : public ::testing::Test {
protected:
  // gFake is reset before the calls are installed, so no fake answers with a previous test's
  // results; the buffer is created last because the image commands refuse without it.
  void SetUp() override {
    gFake = FakeLibrary{};
    calls = FakeCalls();
    ExtSetLibraryCalls(&calls);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
  }
  void TearDown() override {
    ExtRecordBufferFree();
    // ExtSetLibraryCalls was given the address of the member calls, which ends with the fixture,
    // so it is set back to null here.
    ExtSetLibraryCalls(nullptr);
  }
  // Command 6; the image handed back in *image.
  int32_t Read(int32_t company, const std::string &database, int32_t keyNumber, const std::string &key,
               std::string *image) {
    return PSReadRecord(company, database, keyNumber, key, image, "old text");
  }
  // Commands 7, 19, 20 with a company and an image.
  int32_t RunImage(int32_t command, int32_t company, const std::string &image) {
    return PSRunOnImage(command, company, image);
  }
  // Command 24 takes the key as a string, unlike command 23, which takes a long.
  int32_t Delete(int32_t company, const std::string &database, const std::string &key) {
    HTCommand cmd;
    HTAddLong(cmd, company);
    HTAddString(cmd, database);
    HTAddString(cmd, key);
    return HTRun(cmd, 24);
  }

  ExtLibraryCalls calls = {};
};

// A header that fails to parse is both a test failure and a zeroed result, so later field checks
// fail too.
RecordImageHeader HeaderOf(const std::string &image) {
  RecordImageHeader h = {};
  EXPECT_EQ(ExtImageGetHeader(reinterpret_cast<const uint8_t *>(image.data()), int32_t(image.size()), &h), 0);
  return h;
}

// Command 6's road by database and key: which library read it asks, with
// which key bytes, and the image it hands back.
TEST_F(RecordCommands, ReadBuildsTheKeyAndTheImage) {
  std::string image;
  // A text key: upper case, blank-padded to its 8 bytes.
  EXPECT_EQ(Read(3, "DBAD", 2, "ad1", &image), 0);
  // Key 2 of DBAD is text, so "ad1" goes out upper-cased and blank-padded, and 38 is the record
  // size asked of the library.
  EXPECT_EQ(gFake.calls, (Calls{"company 3", "rec data DBAD 2 4144312020202020 38"}));
  ASSERT_EQ(image.size(), 36u + 38u);
  RecordImageHeader h = HeaderOf(image);
  const uint8_t expectedHeader[36] = {0x58, 0x74, 0x44, 0x34, 0xE1, 0x02, 0, 0, 3, 0, 0, 0,
                                      0x44, 0x41, 0x42, 0x44, 77,   0,    0, 0, 0, 0, 0, 0,
                                      38,   0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
  // The header is compared byte for byte so that a change to any field or its order shows.
  EXPECT_EQ(image.substr(0, 36), std::string(reinterpret_cast<const char *>(expectedHeader), 36));
  EXPECT_EQ(image.substr(36), std::string(38, '\x11'));

  // An archive database goes by the archive read.
  gFake.calls.clear();
  EXPECT_EQ(Read(1, "DBAG", 1, "12", &image), 0);
  // DBAG goes through the archive read; "12" as an integer key is the four little-endian bytes 0C
  // 00 00 00, and 192 is DBAG's record size.
  EXPECT_EQ(gFake.calls, (Calls{"company 1", "arch data DBAG 1 0C000000 192"}));

  // A 10-byte integer key locates the record by its specification; found,
  // the record is read by the id found.
  gFake.calls.clear();
  gFake.locateId = 4321;
  // 258 is 0x0102, so the ten key bytes are 02 01 and eight zeros; DBMG is an archive database, so
  // the read by id is the archive one.
  EXPECT_EQ(Read(1, "DBMG", 2, "258", &image), 0);
  ASSERT_EQ(gFake.calls.size(), 3u);
  EXPECT_EQ(gFake.calls[1], "locate DBMG 2 02010000000000000000");
  EXPECT_EQ(gFake.calls[2].rfind("arch DBMG 4321 ", 0), 0u);
  // The id comes from the locate, not from readId, whose 77 is ignored on this road.
  EXPECT_EQ(HeaderOf(image).recordId, 4321);
  // Not found: status 0 and a held, all-zero record.
  gFake.calls.clear();
  gFake.locateId = 0;
  EXPECT_EQ(Read(1, "DBMG", 2, "258", &image), 0);
  // Only the company and the locate are logged: no read follows a failed locate, yet the image
  // holds a zeroed record of the layout's length.
  EXPECT_EQ(gFake.calls.size(), 2u);
  h = HeaderOf(image);
  EXPECT_EQ(h.state, EXT_IMAGE_HOLDS_RECORD);
  EXPECT_EQ(image.substr(36), std::string(size_t(h.recordLength), '\0'));

  // SYST goes by record id 1 whatever the key: a 978-byte image.
  gFake.calls.clear();
  // SYST ignores the key number and key and reads id 1; 942 record bytes plus the 36-byte header
  // give 978.
  EXPECT_EQ(Read(2, "SYST", 9, "anything", &image), 0);
  EXPECT_EQ(gFake.calls, (Calls{"company 2", "record SYST 1 942"}));
  ASSERT_EQ(image.size(), 978u);
  h = HeaderOf(image);
  EXPECT_EQ(h.recordId, 1);
  EXPECT_EQ(h.recordLength, 942);
  EXPECT_EQ(h.state, EXT_IMAGE_HOLDS_RECORD);

  // A refused read passes its code on; the image keeps state 0.
  gFake.calls.clear();
  gFake.readResult = -1001;
  // The library's own code comes back unchanged, and the image keeps its full length with state 0.
  EXPECT_EQ(Read(3, "DBAD", 2, "ad1", &image), -1001);
  h = HeaderOf(image);
  EXPECT_EQ(h.state, 0);
  EXPECT_EQ(image.size(), 36u + 38u);
}

// Bad input to the commands, each stopped where it is found: the status,
// the library calls made before, and for command 6 the header handed back.
TEST_F(RecordCommands, BadInputIsRefusedBeforeTheLibraryIsAsked) {
  // Each refusal comes at a later check than the one before: the name, then the company, the
  // layout, the common header, the key. The header fields show how far it got: company once set,
  // record length once the layout is known.
  struct ReadCase {
    const char *what;
    int32_t company;
    const char *database;
    int32_t keyNumber;
    int32_t status;
    Calls calls;
    int32_t headerCompany, headerLength;
  } const reads[] = {
      {"a database name that is not a tag", 1, "DB", 1, EXT_ERR_BAD_NAME, {}, 0, 0},
      {"company 0", 0, "DBAD", 1, EXT_ERR_COMPANY, {"company 0"}, 0, 0},
      {"no layout", 1, "ZZZZ", 1, EXT_ERR_NO_LAYOUT, {"company 1"}, 1, 0},
      {"CMMN as a database", 1, "CMMN", 1, EXT_ERR_COMMON_HEADER, {"company 1"}, 1, 0},
      {"a key number with no key", 1, "DBAD", 3, EXT_ERR_BAD_KEY, {"company 1"}, 1, 38},
      {"key number 0", 1, "DBAD", 0, EXT_ERR_BAD_KEY, {"company 1"}, 1, 38},
  };
  for (const ReadCase &c : reads) {
    SCOPED_TRACE(c.what);
    gFake.calls.clear();
    std::string image;
    // The key "1" is the same for every case, since each refusal comes before the key is used.
    EXPECT_EQ(Read(c.company, c.database, c.keyNumber, "1", &image), c.status);
    EXPECT_EQ(gFake.calls, c.calls);
    // A refused read still returns a bare 36-byte header carrying the magic and state 0.
    ASSERT_EQ(image.size(), 36u);
    const RecordImageHeader h = HeaderOf(image);
    EXPECT_EQ(h.magic, EXT_IMAGE_MAGIC);
    EXPECT_EQ(h.state, 0);
    EXPECT_EQ(h.company, c.headerCompany);
    EXPECT_EQ(h.recordLength, c.headerLength);
  }

  // The state, magic and size of the image are checked before the company call. A negative state
  // is given back as the status. A length that differs from DBAD's 38 in either direction, or a
  // missing layout, is found only after the lock, so an unlock follows.
  struct ImageCase {
    const char *what;
    int32_t command;
    int32_t company;
    std::string image;
    int32_t status;
    Calls calls;
  } const images[] = {
      {"write: state 0", 7, 1, Image("DBAD", 38, 0), EXT_ERR_BAD_IMAGE, {}},
      {"lock: state 0", 19, 1, Image("DBAD", 38, 0), EXT_ERR_BAD_IMAGE, {}},
      {"unlock: a negative state is given back", 20, 1, Image("DBAD", 38, -30), -30, {}},
      {"write: a negative state", 7, 1, Image("DBAD", 38, -30), -30, {}},
      {"write: wrong magic", 7, 1, "XXXX" + Image("DBAD", 38).substr(4), EXT_ERR_BAD_IMAGE, {}},
      {"lock: shorter than a header", 19, 1, "abc", EXT_ERR_BAD_IMAGE, {}},
      {"write: company 0", 7, 0, Image("DBAD", 38), EXT_ERR_COMPANY, {"company 0"}},
      {"write: one byte cut, still unlocked",
       7,
       1,
       Image("DBAD", 37),
       EXT_ERR_IMAGE_LENGTH,
       {"company 1", "lock DBAD 77", "unlock DBAD 77"}},
      {"write: one byte more, still unlocked",
       7,
       1,
       Image("DBAD", 39),
       EXT_ERR_IMAGE_LENGTH,
       {"company 1", "lock DBAD 77", "unlock DBAD 77"}},
      {"write: no layout for the image's database",
       7,
       1,
       Image("ZZZZ", 38),
       EXT_ERR_NO_LAYOUT,
       {"company 1", "lock ZZZZ 77", "unlock ZZZZ 77"}},
  };
  for (const ImageCase &c : images) {
    SCOPED_TRACE(c.what);
    gFake.calls.clear();
    EXPECT_EQ(RunImage(c.command, c.company, c.image), c.status);
    EXPECT_EQ(gFake.calls, c.calls);
  }

  // The name check comes before the company call. CMMN is refused after it, and so is SYST, which
  // has no key 1 to delete by.
  struct NameCase {
    const char *what;
    int32_t command;
    int32_t company;
    const char *database;
    int32_t status;
    Calls calls;
  } const names[] = {
      {"delete: not a tag", 24, 1, "12345", EXT_ERR_BAD_NAME, {}},
      {"delete: company 0", 24, 0, "DBAD", EXT_ERR_COMPANY, {"company 0"}},
      {"delete: CMMN", 24, 1, "CMMN", EXT_ERR_COMMON_HEADER, {"company 1"}},
      {"delete: SYST has no key 1", 24, 1, "SYST", EXT_ERR_BAD_KEY, {"company 1"}},
      {"confirm: not a tag", 23, 1, "D", EXT_ERR_BAD_NAME, {}},
      {"confirm: company 0", 23, 0, "DBAD", EXT_ERR_COMPANY, {"company 0"}},
  };
  for (const NameCase &c : names) {
    SCOPED_TRACE(c.what);
    gFake.calls.clear();
    HTCommand cmd;
    HTAddLong(cmd, c.company);
    HTAddString(cmd, c.database);
    // Command 24 takes the key as a string; command 23 takes a long in its place, here 5.
    if (c.command == 24) {
      HTAddString(cmd, "K1");
    } else {
      HTAddLong(cmd, 5);
    }
    EXPECT_EQ(HTRun(cmd, c.command), c.status);
    EXPECT_EQ(gFake.calls, c.calls);
  }
}

// A database with a detail database is written in one pass; any other in a
// check pass and the write, a warning of the check letting the write go
// ahead; the record stays locked only while it is written.
TEST_F(RecordCommands, WriteChecksArchivesAndAlwaysUnlocks) {
  // DBAC, which has a detail database, gets a single put. DBAD gets a check pass then a write
  // pass. -4500 on the check and -4001 on the write are let through, while -3000 on the check and
  // -6000 on the write come back as the status. Every locked case ends with an unlock; a refused
  // lock makes no further call.
  struct Case {
    const char *what;
    std::string image;
    std::vector<int32_t> updateResults;
    int32_t lockResult;
    int32_t status;
    Calls calls;
  } const cases[] = {
      {"DBAC has a detail database",
       Image("DBAC", 911),
       {},
       0,
       0,
       {"company 1", "lock DBAC 77", "put DBAC 77 911", "unlock DBAC 77"}},
      {"DBAD: check, then write",
       Image("DBAD", 38),
       {},
       0,
       0,
       {"company 1", "lock DBAD 77", "update DBAD 0 38 77 -1", "update DBAD 0 38 77 0", "unlock DBAD 77"}},
      {"a check warning of -4500 is accepted",
       Image("DBAD", 38),
       {-4500, 0},
       0,
       0,
       {"company 1", "lock DBAD 77", "update DBAD 0 38 77 -1", "update DBAD 0 38 77 0", "unlock DBAD 77"}},
      {"a write warning is success",
       Image("DBAD", 38),
       {0, -4001},
       0,
       0,
       {"company 1", "lock DBAD 77", "update DBAD 0 38 77 -1", "update DBAD 0 38 77 0", "unlock DBAD 77"}},
      {"a check refusal of -3000 ends the write",
       Image("DBAD", 38),
       {-3000},
       0,
       -3000,
       {"company 1", "lock DBAD 77", "update DBAD 0 38 77 -1", "unlock DBAD 77"}},
      {"-6000 is no warning",
       Image("DBAD", 38),
       {0, -6000},
       0,
       -6000,
       {"company 1", "lock DBAD 77", "update DBAD 0 38 77 -1", "update DBAD 0 38 77 0", "unlock DBAD 77"}},
      {"a refused lock writes nothing", Image("DBAD", 38), {}, -1002, EXT_ERR_LOCK, {"company 1", "lock DBAD 77"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh FakeLibrary per case clears the call log and any lock result set by the previous
    // case.
    gFake = FakeLibrary{};
    gFake.updateResults = c.updateResults;
    gFake.lockResult = c.lockResult;
    EXPECT_EQ(RunImage(7, 1, c.image), c.status);
    EXPECT_EQ(gFake.calls, c.calls);
  }
}

TEST_F(RecordCommands, LockUnlockDeleteAndConfirm) {
  // A lock result of 0 or a positive 3 comes back as it is, while -1002 becomes EXT_ERR_LOCK.
  EXPECT_EQ(RunImage(19, 1, Image("DBAD", 38)), 0);
  gFake.lockResult = 3;
  EXPECT_EQ(RunImage(19, 1, Image("DBAD", 38)), 3);
  gFake.lockResult = -1002;
  EXPECT_EQ(RunImage(19, 1, Image("DBAD", 38)), EXT_ERR_LOCK);
  // The unlock's own answer (-99 here) is not the command's.
  EXPECT_EQ(RunImage(20, 1, Image("DBAD", 38)), 0);
  EXPECT_EQ(gFake.calls.back(), "unlock DBAD 77");

  gFake.calls.clear();
  gFake.deleteResult = -7;
  // "5" is looked up by key 1 as the bytes 05 00 00 00, and the default keyId of 5 is then
  // deleted; the delete's -7 comes back as the status.
  EXPECT_EQ(Delete(2, "DBAD", "5"), -7);
  EXPECT_EQ(gFake.calls, (Calls{"company 2", "key id DBAD 1 05000000", "delete DBAD 5"}));
  gFake.calls.clear();
  gFake.keyId = 0;
  // With key id 0 the command stops at EXT_ERR_NOT_FOUND without asking for a delete.
  EXPECT_EQ(Delete(2, "DBAD", "12"), EXT_ERR_NOT_FOUND);
  EXPECT_EQ(gFake.calls, (Calls{"company 2", "key id DBAD 1 0C000000"}));

  gFake.calls.clear();
  gFake.confirmResult = 12;
  HTCommand confirm;
  HTAddLong(confirm, 4);
  HTAddString(confirm, "DBAC");
  HTAddLong(confirm, 9876);
  // Confirm passes the company, tag and value through and returns the library's answer, here 12,
  // unchanged.
  EXPECT_EQ(HTRun(confirm, 23), 12);
  EXPECT_EQ(gFake.calls, (Calls{"company 4", "confirm DBAC 9876"}));
}

// Before command 1 there is no record buffer: the image commands refuse
// with -7 and ask nothing of the library.
TEST_F(RecordCommands, ImageCommandsNeedTheRecordBuffer) {
  // SetUp created the buffer, so it is freed here to bring back the state before command 1.
  ExtRecordBufferFree();
  std::string image;
  EXPECT_EQ(Read(1, "DBAD", 2, "x", &image), EXT_ERR_NO_RECORD_BUFFER);
  for (int32_t command : {7, 19, 20})
    EXPECT_EQ(RunImage(command, 1, Image("DBAD", 38)), EXT_ERR_NO_RECORD_BUFFER) << command;
  EXPECT_TRUE(gFake.calls.empty());
}

// The image, header included, must fit the record buffer: the largest
// record it takes is 36 bytes short of it.
TEST(RecordImageSize, TheHeaderCountsAgainstTheBuffer) {
  // 3788 fits; EXT_RECORD_BUFFER_SIZE - 36 is the largest that fits, one byte more does not, and a
  // negative length is refused.
  EXPECT_EQ(ExtImageFitsBuffer(3788), 1);
  EXPECT_EQ(ExtImageFitsBuffer(EXT_RECORD_BUFFER_SIZE - 36), 1);
  EXPECT_EQ(ExtImageFitsBuffer(EXT_RECORD_BUFFER_SIZE - 35), 0);
  EXPECT_EQ(ExtImageFitsBuffer(EXT_RECORD_BUFFER_SIZE), 0);
  EXPECT_EQ(ExtImageFitsBuffer(-1), 0);
}

TEST(DetailDatabases, MastersAndTheirDetails) {
  EXPECT_EQ(ExtDetailDatabaseOf(0x44424143), 0x44425251u); // DBAC -> DBRQ
  EXPECT_EQ(ExtDetailDatabaseOf(0x44424D4C), 0x44425254u); // DBML -> DBRT
  EXPECT_EQ(ExtDetailDatabaseOf(0x44425251), 0u);          // a detail has none
  EXPECT_EQ(ExtDetailDatabaseOf(0x44424144), 0u);          // DBAD
  // DBMG's archive flag is why the read test's locate road ends in the archive read by id.
  EXPECT_EQ(ExtIsArchiveDatabase(0x44424D47), 1);          // DBMG
  EXPECT_EQ(ExtIsArchiveDatabase(0x44424144), 0);
}

} // namespace
