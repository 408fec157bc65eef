// Scan commands 15 to 18: the workers and the commands against a stand-in
// client library that records what it is asked, and a whole scan through
// the plug-in's own library against the stand-in server on loopback.
#include "plugin/scan_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_scans.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"
#include "plugin/keys.h"
#include "plugin/record_buffer.h"
#include "plugin/record_image.h"
#include "plugin/status.h"
#include "tests/support/plugin_server.h"

namespace {

// Byte strings for images, record bytes and keys.
typedef std::vector<uint8_t> Bytes;

// Each tag packs four characters high byte first, so Tag() renders it as the four-letter name seen
// in the expected call strings such as "open DBAC 2".
constexpr uint32_t kDBAC = 0x44424143;
constexpr uint32_t kDBMG = 0x44424D47;
constexpr uint32_t kDBRN = 0x4442524E;
constexpr int32_t kDBACRecord = 911;
constexpr int32_t kDBRNRecord = 182;
constexpr int32_t kDBMGRecord = 3788;
// The handle the fake open hands back unless a case changes openResult.
constexpr int32_t kHandle = 41;

// The stand-in library: what it answers, and the calls it saw.
struct FakeScans {
  // A nonzero value replaces the company FakeCompany echoes, which is how the "company refused"
  // case gets its -1.
  int32_t companyResult = 0; // 0: the company itself
  int32_t openResult = kHandle;
  int32_t stepResult = 0;
  int32_t closeResult = 0;
  // Holds the bytes of the most recent locate only, so a test reads it after the command it
  // checks.
  Bytes key; // the last key a locate was given
  // Every fake appends one line here, which makes call order and arguments comparable as a vector
  // of strings.
  std::vector<std::string> calls;
};
// A global because the fakes are plain function pointers in the library table and cannot capture
// state; each test and each case resets it.
FakeScans gFake;

std::string Tag(uint32_t tag) {
  // Takes the bytes from the most significant down and adds a terminating zero, giving a
  // four-character string.
  char text[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
  return text;
}
// A negative b leaves the buffer size off the line, so a size of 0 still shows, as in "next DBAC
// 41 0".
void Call(const char *what, uint32_t target, int32_t a, int32_t b = -1) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %s %d", what, Tag(target).c_str(), a);
  std::string text = line;
  if (b >= 0) text += " " + std::to_string(b);
  gFake.calls.push_back(text);
}
int32_t FakeCompany(int32_t company) {
  gFake.calls.push_back("company " + std::to_string(company));
  // With companyResult left at 0 the given company comes back unchanged.
  return gFake.companyResult != 0 ? gFake.companyResult : company;
}
int32_t FakeOpen(uint32_t target, int32_t key) {
  Call("open", target, key);
  return gFake.openResult;
}
int32_t FakeArchOpen(uint32_t target, int32_t key) {
  Call("arch open", target, key);
  return gFake.openResult;
}
int32_t FakeClose(int32_t handle) {
  gFake.calls.push_back("close " + std::to_string(handle));
  return gFake.closeResult;
}
int32_t Step(const char *what, uint32_t target, int32_t handle, void *buffer, int32_t size) {
  Call(what, target, handle, size);
  // The buffer is filled with 0x5A only when the step succeeds, so failing steps leave the record
  // bytes as the test put them; this is how tests see a kept record.
  if (gFake.stepResult >= 0) std::memset(buffer, 0x5A, size_t(size));
  return gFake.stepResult;
}
int32_t FakeNext(uint32_t target, int32_t handle, void *buffer, int32_t size) {
  return Step("next", target, handle, buffer, size);
}
int32_t FakeArchNext(uint32_t target, int32_t handle, void *buffer, int32_t size) {
  return Step("arch next", target, handle, buffer, size);
}
int32_t FakeLocate(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer, int32_t size) {
  // The key is copied before the step runs, so a failing locate still records what it was given.
  gFake.key.assign(static_cast<const uint8_t *>(key), static_cast<const uint8_t *>(key) + keyLength);
  return Step("locate", target, handle, buffer, size);
}
int32_t FakeArchLocate(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                       int32_t size) {
  gFake.key.assign(static_cast<const uint8_t *>(key), static_cast<const uint8_t *>(key) + keyLength);
  return Step("arch locate", target, handle, buffer, size);
}

// Zero-initialised, so any library entry not set here stays null.
ExtLibraryCalls FakeTable() {
  ExtLibraryCalls calls = {};
  calls.clientSetCurrentAzienda = FakeCompany;
  calls.scanOpen = FakeOpen;
  calls.scanArchOpen = FakeArchOpen;
  calls.scanClose = FakeClose;
  calls.scanNext = FakeNext;
  calls.scanArchNext = FakeArchNext;
  calls.scanLocate = FakeLocate;
  calls.scanArchLocate = FakeArchLocate;
  return calls;
}

RecordImageHeader HeaderOf(const uint8_t *image) {
  RecordImageHeader h = {};
  // The failure is reported in place, and a zeroed header comes back so the caller's checks still
  // run.
  EXPECT_EQ(ExtImageGetHeader(image, EXT_IMAGE_HEADER_SIZE, &h), 0);
  return h;
}

// A scan image as command 15 leaves it, with the record bytes behind.
Bytes ScanImage(uint32_t database, int32_t recordLength, int32_t keyType, int32_t keyLength, uint32_t handle) {
  // Record bytes are 0x11, distinct from the fake's 0x5A fill and the work area's 0xCC, so each
  // check can tell who wrote a byte.
  Bytes image(size_t(EXT_IMAGE_HEADER_SIZE + recordLength), 0x11);
  // The key type goes into the field the open test reads as recordId.
  RecordImageHeader h = {EXT_IMAGE_MAGIC, 0, 0, database, keyType, 0, recordLength, keyLength, handle};
  ExtImagePutHeader(image.data(), &h);
  return image;
}

class ScanCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // Resets the fake before the host is initialised, so calls made during set-up start from a
    // clean record.
    gFake = FakeScans{};
    table = FakeTable();
    // The table is a member, so the pointer handed to the library stays valid until TearDown
    // clears it.
    ExtSetLibraryCalls(&table);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    // Commands need the record buffer; the last part of CommandsReadAndHandBackTheirParameters
    // frees it to show the refusal.
    ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
    // A record-buffer-sized area filled with 0xCC, so bytes no command touched are recognisable.
    work.assign(EXT_RECORD_BUFFER_SIZE, 0xCC);
  }
  void TearDown() override {
    ExtRecordBufferFree();
    ExtSetLibraryCalls(nullptr);
  }
  // A worker's image in a record-buffer-sized area, as the commands give it.
  uint8_t *Work(const Bytes &image) {
    // Only the image's own bytes are copied; the rest keep 0xCC. Callers must keep the image
    // within EXT_RECORD_BUFFER_SIZE, which is why the next test trims its long image.
    std::memcpy(work.data(), image.data(), image.size());
    return work.data();
  }

  ExtLibraryCalls table;
  Bytes work;
};

TEST_F(ScanCommands, OpenChecksItsArgumentsAndFillsTheScanImage) {
  struct Case {
    const char *name;
    int32_t company;
    const char *database;
    int32_t key;
    int32_t companyResult, openResult;
    int32_t status;
    std::vector<std::string> calls;
    // The header handed back: database, key type, record length, key
    // length, handle; and the length out.
    uint32_t headerDatabase;
    int32_t keyType, recordLength, keyLength;
    uint32_t handle;
    int32_t length;
  };
  // A refusal before the library call leaves only the magic, zeroed fields and length 36. "no such
  // key" still carries the record length, with key length -1. A handle of 0 or a negative open
  // result is stored as handle 0, and the negative result becomes the status.
  const Case cases[] = {
      {"key number 0", 3, "DBAC", 0, 0, kHandle, EXT_ERR_KEY_NUMBER, {}, 0, 0, 0, 0, 0, 36},
      {"not a database name", 3, "DB", 1, 0, kHandle, EXT_ERR_BAD_NAME, {}, 0, 0, 0, 0, 0, 36},
      {"company refused", 0, "DBAC", 1, -1, kHandle, EXT_ERR_COMPANY, {"company 0"}, 0, 0, 0, 0, 0, 36},
      {"no layout", 3, "DBZZ", 1, 0, kHandle, EXT_ERR_NO_LAYOUT, {"company 3"}, 0, 0, 0, 0, 0, 36},
      {"no such key", 3, "DBAC", 9, 0, kHandle, EXT_ERR_NO_SUCH_KEY, {"company 3"}, 0, 0, kDBACRecord, -1, 0, 36},
      {"a text key",
       3,
       "DBAC",
       2,
       0,
       kHandle,
       EXT_OK,
       {"company 3", "open DBAC 2"},
       kDBAC,
       0,
       kDBACRecord,
       12,
       kHandle,
       kDBACRecord + 36},
      {"an archive database",
       5,
       "DBMG",
       1,
       0,
       kHandle,
       EXT_OK,
       {"company 5", "arch open DBMG 1"},
       kDBMG,
       3,
       kDBMGRecord,
       4,
       kHandle,
       kDBMGRecord + 36},
      {"DBRN's key 3 is its fourth entry",
       3,
       "DBRN",
       3,
       0,
       kHandle,
       EXT_OK,
       {"company 3", "open DBRN 3"},
       kDBRN,
       5,
       kDBRNRecord,
       2,
       kHandle,
       kDBRNRecord + 36},
      {"DBRN's other keys are their own entries",
       3,
       "DBRN",
       2,
       0,
       kHandle,
       EXT_OK,
       {"company 3", "open DBRN 2"},
       kDBRN,
       0,
       kDBRNRecord,
       12,
       kHandle,
       kDBRNRecord + 36},
      {"handle 0",
       3,
       "DBAC",
       2,
       0,
       0,
       EXT_ERR_SCAN_NOT_OPEN,
       {"company 3", "open DBAC 2"},
       kDBAC,
       0,
       kDBACRecord,
       12,
       0,
       36},
      {"the library's refusal is its code",
       3,
       "DBAC",
       2,
       0,
       -7003,
       -7003,
       {"company 3", "open DBAC 2"},
       kDBAC,
       0,
       kDBACRecord,
       12,
       0,
       36},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFake = FakeScans{};
    gFake.companyResult = c.companyResult;
    gFake.openResult = c.openResult;
    // Refilled per case so the previous case's header cannot pass for this one's.
    work.assign(EXT_RECORD_BUFFER_SIZE, 0xCC);
    // The 555 values prove the command writes both outputs, even on failure.
    int32_t status = 555, length = 555;
    ExtScanOpen(&status, c.company, c.database, c.key, work.data(), &length);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(gFake.calls, c.calls);
    const RecordImageHeader h = HeaderOf(work.data());
    EXPECT_EQ(h.magic, EXT_IMAGE_MAGIC);
    EXPECT_EQ(h.state, 0);
    // The header's company stays 0 even for the company 5 case.
    EXPECT_EQ(h.company, 0);
    EXPECT_EQ(h.database, c.headerDatabase);
    EXPECT_EQ(h.recordId, c.keyType);
    EXPECT_EQ(h.recordLength, c.recordLength);
    EXPECT_EQ(h.keyLength, c.keyLength);
    EXPECT_EQ(h.scanHandle, c.handle);
    EXPECT_EQ(h.detailDatabase, 0u);
    if (c.status == EXT_OK) {
      // On success the record bytes after the 36-byte header are zeroed, not left as 0xCC.
      EXPECT_EQ(Bytes(work.begin() + 36, work.begin() + length), Bytes(size_t(length - 36), 0));
    }
  }
}

TEST_F(ScanCommands, NextStepsThroughThePlainOrTheArchiveCall) {
  struct Case {
    const char *name;
    Bytes image;
    // Lets a case pass a text length shorter than the image it placed in the work area.
    int32_t imageLength; // -1: the image's size
    int32_t stepResult;
    int32_t status;
    std::vector<std::string> calls;
    int32_t state;
    int32_t length;
  };
  // A DBAC scan image with key type 0, key length 12 and handle 41.
  const Bytes dbac = ScanImage(kDBAC, kDBACRecord, 0, 12, kHandle);
  const Case cases[] = {
      {"found", dbac, -1, 0, EXT_SCAN_FOUND, {"next DBAC 41 911"}, EXT_IMAGE_HOLDS_RECORD, kDBACRecord + 36},
      {"found in the archive",
       ScanImage(kDBMG, kDBMGRecord, 3, 4, kHandle),
       -1,
       0,
       EXT_SCAN_FOUND,
       {"arch next DBMG 41 3788"},
       EXT_IMAGE_HOLDS_RECORD,
       kDBMGRecord + 36},
      {"the end of the scan",
       dbac,
       -1,
       NV3_ERR_GEN_PAST_END,
       NV3_ERR_GEN_PAST_END,
       {"next DBAC 41 911"},
       0,
       kDBACRecord + 36},
      {"no scan open", ScanImage(kDBAC, kDBACRecord, 0, 12, 0), -1, 0, EXT_ERR_SCAN_NOT_OPEN, {}, 0, 36},
      {"a text shorter than a header", dbac, 35, 0, EXT_ERR_SCAN_NOT_OPEN, {}, 0, 36},
      {"a record length beyond the buffer",
       ScanImage(kDBAC, EXT_RECORD_BUFFER_SIZE - 35, 0, 12, kHandle),
       100,
       0,
       EXT_ERR_IMAGE_LENGTH,
       {},
       0,
       36},
      {"an empty record",
       ScanImage(kDBAC, 0, 0, 12, kHandle),
       -1,
       0,
       EXT_OK,
       {"next DBAC 41 0"},
       EXT_IMAGE_HOLDS_RECORD,
       36},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFake = FakeScans{};
    gFake.stepResult = c.stepResult;
    work.assign(EXT_RECORD_BUFFER_SIZE, 0xCC);
    Bytes image = c.image;
    // The beyond-the-buffer image is EXT_RECORD_BUFFER_SIZE + 1 bytes. Only 1000 of them are
    // copied so Work stays inside the area, while its header still claims a record 35 bytes short
    // of the buffer size, which is 1 byte too many with the header.
    if (image.size() > 1000) image.resize(1000);
    uint8_t *at = Work(image);
    int32_t status = 555, length = 555;
    const int32_t imageLength = c.imageLength < 0 ? int32_t(image.size()) : c.imageLength;
    ExtScanNext(&status, at, imageLength, &length);
    // A table status of EXT_OK stands for a step that found a record, which the command reports as
    // EXT_SCAN_FOUND.
    EXPECT_EQ(status, c.status == EXT_OK ? EXT_SCAN_FOUND : c.status);
    EXPECT_EQ(gFake.calls, c.calls);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(HeaderOf(at).state, c.state);
    // A found record starts with the fake's 0x5A. Otherwise byte 36 keeps the image's 0x11 when
    // the image carried record bytes, or the area's 0xCC when it was only a header.
    const uint8_t expected = status == EXT_SCAN_FOUND ? 0x5A : (image.size() > 36 ? 0x11 : 0xCC);
    if (length > 36) {
      EXPECT_EQ(at[36], expected);
    }
  }
  // A negative record length in a hostile image is refused too.
  Bytes hostile = ScanImage(kDBAC, 0, 0, 12, kHandle);
  // Overwrites the record-length field at offset 24 with -5, little-endian; the 36-byte text
  // passes the header-size check, so only the length test can refuse it.
  BIOPutLE32(hostile.data() + 24, uint32_t(-5));
  int32_t status = 0, length = 0;
  gFake = FakeScans{};
  ExtScanNext(&status, Work(hostile), 36, &length);
  EXPECT_EQ(status, EXT_ERR_IMAGE_LENGTH);
  EXPECT_TRUE(gFake.calls.empty());
}

TEST_F(ScanCommands, LocateBuildsTheKeyByTheImagesKeyTypeAndLength) {
  uint8_t dateKey[2];
  // The expected date key comes from the plug-in's own conversion, so the test does not depend on
  // how a date is encoded.
  ASSERT_EQ(ExtDateKeyFromText(dateKey, "150323"), 0);
  const Bytes dateImage = ScanImage(kDBRN, kDBRNRecord, 5, 2, kHandle);
  const std::vector<std::string> locateDBRN = {"locate DBRN 41 182"};
  struct Case {
    const char *name;
    Bytes image;
    const char *text;
    int32_t status;
    std::vector<std::string> calls;
    Bytes key;
  };
  // Text keys (type 0) are upper-cased and blank-padded to the header's key length. Number keys of
  // length 4 are little-endian: -2 gives FE FF FF FF, and 258 = 0x102 gives 02 01 00 00. A key
  // length of 0, one too large, or a date key of 1 byte is refused before any call.
  const Case cases[] = {
      {"a text key upper-cased and blank-padded",
       ScanImage(kDBAC, kDBACRecord, 0, 12, kHandle),
       "k1",
       EXT_OK,
       {"locate DBAC 41 911"},
       Bytes{'K', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}},
      {"a date key",
       ScanImage(kDBRN, kDBRNRecord, 5, 2, kHandle),
       "150323",
       EXT_OK,
       {"locate DBRN 41 182"},
       Bytes(dateKey, dateKey + 2)},
      // An empty text and a text that is no date both give the key 0.
      {"an empty date", dateImage, "", EXT_OK, locateDBRN, Bytes{0, 0}},
      {"a date text that is no date", dateImage, "15x323", EXT_OK, locateDBRN, Bytes{0, 0}},
      {"a number key by its length",
       ScanImage(kDBRN, kDBRNRecord, 3, 4, kHandle),
       "-2",
       EXT_OK,
       {"locate DBRN 41 182"},
       Bytes{0xFE, 0xFF, 0xFF, 0xFF}},
      {"an archive database",
       ScanImage(kDBMG, kDBMGRecord, 3, 4, kHandle),
       "258",
       EXT_OK,
       {"arch locate DBMG 41 3788"},
       Bytes{2, 1, 0, 0}},
      {"a key length of 0", ScanImage(kDBAC, kDBACRecord, 0, 0, kHandle), "k", EXT_ERR_BAD_KEY, {}, {}},
      {"a key length beyond any key", ScanImage(kDBAC, kDBACRecord, 0, 100000, kHandle), "k", EXT_ERR_BAD_KEY, {}, {}},
      // A header whose date key is too short to hold a day: refused, never
      // built from whatever the key's room held.
      {"a date key of 1 byte", ScanImage(kDBRN, kDBRNRecord, 5, 1, kHandle), "150323", EXT_ERR_BAD_KEY, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFake = FakeScans{};
    int32_t status = 555, length = 555;
    uint8_t *at = Work(c.image);
    ExtScanLocate(&status, c.text, at, int32_t(c.image.size()), &length);
    EXPECT_EQ(status, c.status == EXT_OK ? EXT_SCAN_FOUND : c.status);
    EXPECT_EQ(gFake.calls, c.calls);
    EXPECT_EQ(gFake.key, c.key);
    // For every case, refused or found, the length handed back is the image's size.
    EXPECT_EQ(length, int32_t(c.image.size()));
    // The header's state is set to EXT_IMAGE_HOLDS_RECORD only when the locate finds a record.
    EXPECT_EQ(HeaderOf(at).state, c.status == EXT_OK ? EXT_IMAGE_HOLDS_RECORD : 0);
  }
  // Without a scan the length stays as it was read.
  int32_t status = 0, length = 77;
  // Handle 0 means no scan, so the length output keeps 77.
  ExtScanLocate(&status, "k", Work(ScanImage(kDBAC, kDBACRecord, 0, 12, 0)), kDBACRecord + 36, &length);
  EXPECT_EQ(status, EXT_ERR_SCAN_NOT_OPEN);
  EXPECT_EQ(length, 77);
  // A locate that finds nothing keeps the record and the state.
  gFake = FakeScans{};
  // The fake fails without filling the buffer, so the check below proves the command does not
  // clear the record itself.
  gFake.stepResult = NV3_ERR_GEN_NO_FIELD;
  Bytes image = ScanImage(kDBAC, kDBACRecord, 0, 12, kHandle);
  uint8_t *at = Work(image);
  ExtScanLocate(&status, "zz", at, int32_t(image.size()), &length);
  EXPECT_EQ(status, NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(HeaderOf(at).state, 0);
  EXPECT_EQ(at[36], 0x11);
}

TEST_F(ScanCommands, CloseNeedsAScanAndGivesTheLibrarysResult) {
  int32_t status = 555;
  // Handle 0 in the header: refused without a library call.
  ExtScanClose(&status, Work(ScanImage(kDBAC, kDBACRecord, 0, 12, 0)), kDBACRecord + 36);
  EXPECT_EQ(status, EXT_ERR_SCAN_NOT_OPEN);
  // A stale handle behind a text too short for a header is no scan.
  ExtScanClose(&status, Work(ScanImage(kDBAC, kDBACRecord, 0, 12, kHandle)), 20);
  EXPECT_EQ(status, EXT_ERR_SCAN_NOT_OPEN);
  // Neither refusal reached the library.
  EXPECT_TRUE(gFake.calls.empty());
  // The library's close result, here -4, is passed through as the status.
  gFake.closeResult = -4;
  ExtScanClose(&status, Work(ScanImage(kDBAC, kDBACRecord, 0, 12, kHandle)), kDBACRecord + 36);
  EXPECT_EQ(status, -4);
  EXPECT_EQ(gFake.calls, std::vector<std::string>{"close 41"});
}

TEST_F(ScanCommands, ALibraryWithoutTheScanCallsIsNotBuilt) {
  // An all-null table: each of the four workers answers EXT_TEST_TABLE_INCOMPLETE instead of
  // calling through it.
  ExtLibraryCalls none = {};
  ExtSetLibraryCalls(&none);
  int32_t status = 0, length = 0;
  ExtScanOpen(&status, 3, "DBAC", 1, work.data(), &length);
  EXPECT_EQ(status, EXT_TEST_TABLE_INCOMPLETE);
  const Bytes image = ScanImage(kDBAC, kDBACRecord, 0, 12, kHandle);
  ExtScanNext(&status, Work(image), int32_t(image.size()), &length);
  EXPECT_EQ(status, EXT_TEST_TABLE_INCOMPLETE);
  ExtScanLocate(&status, "k", Work(image), int32_t(image.size()), &length);
  EXPECT_EQ(status, EXT_TEST_TABLE_INCOMPLETE);
  ExtScanClose(&status, Work(image), int32_t(image.size()));
  EXPECT_EQ(status, EXT_TEST_TABLE_INCOMPLETE);
}

// Runs the workers as host commands 15 open, 16 close, 17 next and 18 locate, with parameters
// built and read back through the harness.
TEST_F(ScanCommands, CommandsReadAndHandBackTheirParameters) {
  HTCommand open;
  HTAddLong(open, 3);
  HTAddString(open, "DBAC");
  HTAddLong(open, 2);
  HTAddText(open, "");
  EXPECT_EQ(HTRun(open, 15), EXT_OK);
  // The open command's fourth parameter carries the new scan image out.
  const std::string image = HTText(open, 4);
  HTReleaseParams(open);
  ASSERT_EQ(image.size(), size_t(kDBACRecord + 36));
  EXPECT_EQ(HeaderOf(reinterpret_cast<const uint8_t *>(image.data())).scanHandle, uint32_t(kHandle));

  HTCommand next;
  HTAddText(next, image);
  EXPECT_EQ(HTRun(next, 17), EXT_SCAN_FOUND);
  const std::string found = HTText(next, 1);
  HTReleaseParams(next);
  ASSERT_EQ(found.size(), image.size());
  EXPECT_EQ(HeaderOf(reinterpret_cast<const uint8_t *>(found.data())).state, EXT_IMAGE_HOLDS_RECORD);
  // Every record byte is 'Z', the fake's 0x5A fill.
  EXPECT_EQ(found.substr(36), std::string(kDBACRecord, 'Z'));

  HTCommand locate;
  HTAddText(locate, found);
  HTAddString(locate, "ab");
  EXPECT_EQ(HTRun(locate, 18), EXT_SCAN_FOUND);
  EXPECT_EQ(HTText(locate, 1).size(), image.size());
  HTReleaseParams(locate);
  // "ab" reaches the library upper-cased and padded to the 12-byte key length.
  EXPECT_EQ(gFake.key, (Bytes{'A', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));

  // A locate given only the image's header that finds nothing hands back
  // zero record bytes, never those an earlier command left in the buffer.
  gFake.stepResult = NV3_ERR_GEN_NO_FIELD;
  HTCommand bare;
  // Only the 36-byte header is passed, while the record buffer still holds the 'Z' bytes the
  // earlier next left there.
  HTAddText(bare, image.substr(0, 36));
  HTAddString(bare, "zz");
  EXPECT_EQ(HTRun(bare, 18), NV3_ERR_GEN_NO_FIELD);
  // The text comes back grown to header plus record length, with the record bytes zeroed.
  EXPECT_EQ(HTText(bare, 1).substr(36), std::string(kDBACRecord, '\0'));
  HTReleaseParams(bare);
  gFake.stepResult = 0;

  // Next on an image without a scan hands back its 36-byte header.
  HTCommand stale;
  // 20 bytes are too few for a header, so no scan is seen and no library call is made.
  HTAddText(stale, image.substr(0, 20));
  EXPECT_EQ(HTRun(stale, 17), EXT_ERR_SCAN_NOT_OPEN);
  EXPECT_EQ(HTText(stale, 1).size(), 36u);
  HTReleaseParams(stale);

  HTCommand close;
  HTAddText(close, found);
  EXPECT_EQ(HTRun(close, 16), EXT_OK);
  // The close command leaves its text parameter as it was given.
  EXPECT_EQ(HTText(close, 1), found); // not handed back
  HTReleaseParams(close);
  // Locate appears twice, for the found key and the bare header's failed one; the stale next made
  // no call.
  EXPECT_EQ(gFake.calls, (std::vector<std::string>{"company 3", "open DBAC 2", "next DBAC 41 911", "locate DBAC 41 911",
                                                   "locate DBAC 41 911", "close 41"}));

  // Without the record buffer the commands answer -7 and call nothing.
  ExtRecordBufferFree();
  gFake.calls.clear();
  for (int32_t n : {15, 16, 17, 18}) {
    HTCommand cmd;
    HTAddLong(cmd, 3);
    HTAddString(cmd, "DBAC");
    HTAddLong(cmd, 2);
    HTAddText(cmd, "");
    EXPECT_EQ(HTRun(cmd, n), EXT_ERR_NO_RECORD_BUFFER) << n;
    HTReleaseParams(cmd);
  }
  EXPECT_TRUE(gFake.calls.empty());
}

// --- A whole scan through the plug-in's own library on loopback ---

constexpr int32_t kStored = 20;

class ScanThroughServer : public PluginServerTest {
protected:
  void SetUp() override {
    MGSOptions options;
    options.probe = "Zelko176MasterQuery";
    options.signature = "Zelko176Here";
    ASSERT_NO_FATAL_FAILURE(StartServer(options, false));
    // DBAC records of company 3 shaped by the layout: key 2 is the 12-byte
    // text at offset 26, "K000".."K019" blank-padded.
    ASSERT_EQ(MGCNew(MGCListSource([](uint32_t database, uint16_t company, int32_t keyNumber, bool,
                                      std::vector<MGCEntry> *entries) -> ErrorCode {
                       // Only DBAC key 2 has a list; any other database or key answers
                       // NV3_ERR_GEN_NO_FIELD.
                       if (database != kDBAC || keyNumber != 2) return NV3_ERR_GEN_NO_FIELD;
                       // A company other than 2 gets success with no entries.
                       if (company != 2) return 0;
                       // Entries are pushed from 19 down to 0, so the ascending order the scan
                       // test steps through is not the push order.
                       for (int32_t i = kStored - 1; i >= 0; --i) {
                         MGCEntry e;
                         e.recordId = 500 + i;
                         // Every byte of record i is i, so the first record byte identifies the
                         // entry; the key overwrite below starts at offset 26 and leaves byte 0
                         // alone.
                         e.record.assign(kDBACRecord, uint8_t(i));
                         char key[16];
                         // "K" plus three digits plus eight blanks makes the 12 key bytes copied
                         // next; the 16-byte buffer also holds snprintf's terminator.
                         std::snprintf(key, sizeof key, "K%03d        ", i);
                         std::memcpy(e.record.data() + 26, key, 12);
                         e.key.assign(key, key + 12);
                         entries->push_back(e);
                       }
                       return 0;
                     }),
                     &scans),
              0);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
      // Login requests are answered first; everything else goes to the scan state.
      if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return ErrorCode(0);
      const ErrorCode result = MGCAnswer(scans, request, length, answer);
      // A request the scan state does not claim answers NV3_ERR_GEN_BAD_ARGUMENT.
      return result == MG_NOT_MINE ? NV3_ERR_GEN_BAD_ARGUMENT : result;
    });
  }
  void TearDown() override {
    PluginServerTest::TearDown();
    // scans is freed only after the base class tear-down, since the request handler set in SetUp
    // reads it.
    MGCFree(scans);
  }
  // The first record byte, just past the 36-byte header; at() throws if the image is shorter.
  static int32_t RecordTag(const std::string &image) { return uint8_t(image.at(36)); }

  MGCState *scans = nullptr;
};

TEST_F(ScanThroughServer, OpenNextLocateAndClose) {
  ASSERT_EQ(PSRun(1), EXT_OK);
  ASSERT_EQ(PSLogin("", "", SessionPort()), EXT_OK);

  std::string image;
  ASSERT_EQ(PSScanOpen(3, "DBAC", 2, &image), EXT_OK);
  ASSERT_EQ(image.size(), size_t(kDBACRecord + 36));
  // Opening the scan creates exactly one server cursor for this session.
  EXPECT_EQ(MGCCursorCount(scans, KSVGetSession()->header.sessionNumber), 1);

  for (int32_t i = 0; i < kStored; ++i) {
    ASSERT_EQ(PSScanStep(&image, 17), EXT_SCAN_FOUND) << i;
    EXPECT_EQ(RecordTag(image), i);
    // The key sits at record offset 26, image offset 62; its first four characters run "K000" to
    // "K019".
    EXPECT_EQ(image.substr(36 + 26, 4), "K0" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  // The end: the library's code, the image keeping its last record.
  EXPECT_EQ(PSScanStep(&image, 17), NV3_ERR_GEN_PAST_END);
  // Reaching the end hands back the library's code and keeps the last record, tag 19, in the
  // image.
  EXPECT_EQ(RecordTag(image), kStored - 1);
  EXPECT_EQ(image.size(), size_t(kDBACRecord + 36));

  // A lower-case key text is upper-cased as the key rules say.
  ASSERT_EQ(PSScanStep(&image, 18, "k010"), EXT_SCAN_FOUND);
  EXPECT_EQ(RecordTag(image), 10);
  ASSERT_EQ(PSScanStep(&image, 17), EXT_SCAN_FOUND);
  EXPECT_EQ(RecordTag(image), 11);

  HTCommand close;
  HTAddText(close, image);
  EXPECT_EQ(HTRun(close, 16), EXT_OK);
  HTReleaseParams(close);
  // Command 16 closed the server's cursor.
  EXPECT_EQ(MGCCursorCount(scans, KSVGetSession()->header.sessionNumber), 0);
  // The image still names the closed scan; the server no longer knows it.
  EXPECT_EQ(PSScanStep(&image, 17), NV3_ERR_GEN_BAD_ARGUMENT);

  EXPECT_EQ(PSRun(5), EXT_OK);
  EXPECT_EQ(PSRun(2), EXT_OK);
}

} // namespace
