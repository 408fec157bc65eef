// The plug-in's main roads end to end: the stand-in host runs the real
// commands, whose own client library talks, enciphered, to the full
// stand-in server on loopback, which keeps records, scans them and takes
// documents.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hosttest/mgmt_full.h"
#include "platform/byte_io.h"
#include "tests/support/plugin_server.h"

namespace {

constexpr uint32_t kDBAD = 0x44424144;
constexpr uint32_t kDBCF = 0x44424346;
constexpr uint32_t kDBMG = 0x44424D47;
constexpr int32_t kDBADRecord = 38;
constexpr int32_t kDBCFRecord = 1860;

class MainRoad : public PluginServerTest {
protected:
  void SetUp() override {
    MGSOptions options;
    options.needsUserName = 1;
    options.userName = "ann";
    options.password = "pw";
    ASSERT_NO_FATAL_FAILURE(StartFullServer(options, true));
    ASSERT_EQ(PSRun(1), EXT_OK);
    ASSERT_EQ(PSLogin("ann", "pw", SessionPort()), EXT_OK);
  }
  void TearDown() override {
    PSRun(5);
    PSRun(2);
    PluginServerTest::TearDown();
  }
};

TEST_F(MainRoad, FieldsOfARecordReadAreSetWrittenBackAndReadAgain) {
  // A DBCF account of company 1 whose key 2 is its code "C100".
  std::vector<uint8_t> record(kDBCFRecord, 0);
  BIOPutLE32(record.data(), 7);
  std::memcpy(record.data() + 26, "C100        ", 12);
  uint32_t id = 0;
  ASSERT_EQ(MGDPut(full->records, 1, kDBCF, 7, record.data(), kDBCFRecord, &id), 0);

  struct Case {
    const char *path;
    const char *text; // what is set
    const char *read; // what command 8 gives after the read again
  } cases[] = {
      {"CFDA", "-123456", "-123456"},                     // an integer
      {"CFIM", "24/12/25", "24/12/25"},                   // a date
      {"CFQT", "12.5", "12,5"},                           // a decimal
      {"CFPC[2].CFPD", "second", "second              "}, // a text in a group
      {"CFPC[3].CFPI", "77", "77"},                       // an integer in a group
      {"CFPC[4].DARE", "01/03/00", "01/03/00"},           // a date in a group
      {"CFPC[2].AVER", "-3.25", "-3,25"},                 // a decimal in a group
  };
  std::string image;
  ASSERT_EQ(PSReadRecord(1, "DBCF", 2, "c100", &image), EXT_OK);
  ASSERT_EQ(image.size(), size_t(36 + kDBCFRecord));
  std::string value;
  ASSERT_EQ(PSGetField(image, "CFCO", &value), EXT_OK);
  EXPECT_EQ(value, "C100        ");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(PSGetField(image, c.path, &value), EXT_OK);
    EXPECT_NE(value, c.read) << "the stored record held it already";
    ASSERT_EQ(PSSetField(&image, c.path, c.text), EXT_OK);
  }
  ASSERT_EQ(PSRunOnImage(7, 1, image), EXT_OK);

  std::string again;
  ASSERT_EQ(PSReadRecord(1, "DBCF", 2, "C100", &again), EXT_OK);
  EXPECT_EQ(again, image) << "the record read again is the one written";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(PSGetField(again, c.path, &value), EXT_OK);
    EXPECT_EQ(value, c.read);
  }
  // The server holds the new bytes where the layout places them.
  std::vector<uint8_t> stored;
  ASSERT_EQ(MGDGet(full->records, 1, kDBCF, 7, &stored), 0);
  EXPECT_EQ(int32_t(BIOGetLE32(stored.data() + 244)), -123456);
  EXPECT_EQ(BIOGetLE32(stored.data() + 108 + 2 * 34), 77u);
  EXPECT_EQ(std::string(stored.begin() + 88 + 34, stored.begin() + 88 + 34 + 6), "second");
  EXPECT_EQ(MGDLockHolder(full->records, 1, kDBCF, 7), -1) << "the write let its lock go";
  EXPECT_EQ(MGDCount(full->records, 1, kDBCF), 1);
}

TEST_F(MainRoad, ANewMasterWithThreeRowsIsStoredAsOneDocument) {
  std::string master;
  ASSERT_EQ(PSNewRecord("DBMG", &master), EXT_OK);
  ASSERT_EQ(PSSetField(&master, "MGNT[1]", "a master"), EXT_OK);
  std::vector<std::string> rows(3);
  for (size_t i = 0; i < rows.size(); i++) {
    ASSERT_EQ(PSNewRecord("DBMX", &rows[i]), EXT_OK);
    // Each row's own number in its first field, so their order shows.
    BIOPutLE32(reinterpret_cast<uint8_t *>(rows[i].data()) + 36, uint32_t(i + 1));
  }
  HTCommand add;
  HTAddLong(add, 5);
  HTAddString(add, "DBMG");
  HTAddLong(add, 300);
  HTAddText(add, master);
  HTAddTextArray(add, rows);
  HTAddLong(add, 3);
  EXPECT_EQ(HTRun(add, 22), 1) << "the document's new id";
  HTReleaseParams(add);

  std::vector<MGMDocument> held;
  ASSERT_EQ(MGMDocuments(full->documents, 4, kDBMG, &held), 1);
  EXPECT_EQ(held[0].value, 300);
  EXPECT_EQ(std::string(held[0].master.begin(), held[0].master.end()), master.substr(36));
  ASSERT_EQ(held[0].rows.size(), 3u);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(std::string(held[0].rows[i].begin(), held[0].rows[i].end()), rows[i].substr(36)) << i;
  // The document went to the documents, not into the record store.
  EXPECT_EQ(MGDCount(full->records, 5, kDBMG), 0);
}

TEST_F(MainRoad, AScanByKeyOneWalksTheStoredRecordsInKeyOrderAndLocatesInTheMiddle) {
  // 50 DBAD records of company 2, stored in another order than their key 1
  // (the record number at offset 0).
  constexpr int32_t kStored = 50;
  for (uint32_t id = 1; id <= kStored; id++) {
    std::vector<uint8_t> record(kDBADRecord, 0);
    const uint32_t number = (id * 17) % kStored + 1;
    BIOPutLE32(record.data(), number);
    BIOPutLE32(record.data() + 34, number * 10);
    ASSERT_EQ(MGDPut(full->records, 2, kDBAD, id, record.data(), kDBADRecord, nullptr), 0);
  }
  std::string image;
  ASSERT_EQ(PSScanOpen(2, "DBAD", 1, &image), EXT_OK);
  ASSERT_EQ(image.size(), size_t(36 + kDBADRecord));

  auto number = [](const std::string &image) {
    return int32_t(BIOGetLE32(reinterpret_cast<const uint8_t *>(image.data()) + 36));
  };
  for (int32_t i = 1; i <= kStored; ++i) {
    ASSERT_EQ(PSScanStep(&image, 17), EXT_SCAN_FOUND) << i;
    EXPECT_EQ(number(image), i);
    EXPECT_EQ(BIOGetLE32(reinterpret_cast<const uint8_t *>(image.data()) + 36 + 34), uint32_t(i * 10));
  }
  EXPECT_EQ(PSScanStep(&image, 17), NV3_ERR_GEN_PAST_END);

  ASSERT_EQ(PSScanStep(&image, 18, "25"), EXT_SCAN_FOUND);
  EXPECT_EQ(number(image), 25);
  ASSERT_EQ(PSScanStep(&image, 17), EXT_SCAN_FOUND);
  EXPECT_EQ(number(image), 26);

  HTCommand close;
  HTAddText(close, image);
  EXPECT_EQ(HTRun(close, 16), EXT_OK);
  HTReleaseParams(close);
  EXPECT_EQ(PSScanStep(&image, 17), NV3_ERR_GEN_BAD_ARGUMENT) << "the closed scan is gone";
}

// --- The chain of the full server on its own ---

// A request in wire order: the header with `words` ({offset, width in
// bytes, value}, big-endian) and the used length, then `master`.
std::vector<uint8_t> Request(uint32_t target, uint16_t action, std::vector<std::vector<uint32_t>> words,
                             const std::vector<uint8_t> &master = {}) {
  std::vector<uint8_t> r(226, 0);
  BIOPutBE32(&r[50], target);
  BIOPutBE16(&r[60], action);
  BIOPutBE16(&r[112], 8);
  BIOPutBE16(&r[224], 32);
  for (const std::vector<uint32_t> &w : words) {
    if (w[1] == 2) {
      BIOPutBE16(&r[w[0]], uint16_t(w[2]));
    } else {
      BIOPutBE32(&r[w[0]], w[2]);
    }
  }
  r.insert(r.end(), master.begin(), master.end());
  BIOPutBE32(&r[118], uint32_t(r.size()));
  return r;
}

// The record store takes every record action whatever its target; the
// requests that are a note's, the common data's, the system status's or a
// log's must reach their own answerer all the same, and leave the store as
// it was.
TEST(FullServer, EachRequestReachesItsOwnAnswerer) {
  MGFServer *full = nullptr;
  ASSERT_EQ(MGFStart(MGSOptions(), &full), 0);
  std::vector<uint8_t> systemBefore;
  ASSERT_EQ(MGDGet(full->records, 1, BIOFourCC("SYST"), 1, &systemBefore), 0);
  auto entry = [](uint32_t length) { return std::vector<std::vector<uint32_t>>{{78, 2, 1}, {86, 4, length}}; };
  struct Case {
    const char *what;
    std::vector<uint8_t> request;
    std::function<bool(MGFServer *)> reached;
  } cases[] = {
      {"an internal-error entry", Request(BIOFourCC("IERR"), 46, entry(52), std::vector<uint8_t>(52, 1)),
       [](MGFServer *f) { return f->notes->internalErrors.size() == 1 && MGDErrorLog(f->records).empty(); }},
      {"a system-status write",
       Request(BIOFourCC("SYST"), 4, {{78, 2, 1}, {86, 4, 874}, {66, 4, 1}}, std::vector<uint8_t>(874, 2)),
       [](MGFServer *f) {
         return !f->notes->systemStatus.empty() && f->notes->systemStatus.begin()->second.size() == 874;
       }},
      {"a common-data write", Request(BIOFourCC("CMMN"), 4, entry(100), std::vector<uint8_t>(100, 3)),
       [](MGFServer *f) { return f->notes->commonData.size() == 100; }},
      {"a journal entry", Request(BIOFourCC("LGLG"), 50, entry(82), std::vector<uint8_t>(82, 4)),
       [](MGFServer *f) { return f->notes->journal.size() == 1; }},
      {"a service request", Request(0, 40, {}), [](MGFServer *f) { return f->service->requests.size() == 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> answer;
    ASSERT_EQ(MGRouterAnswer(full->router, c.request.data(), int32_t(c.request.size()), &answer), 0);
    ASSERT_GE(answer.size(), 14u);
    EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), 0);
    EXPECT_TRUE(c.reached(full));
  }
  std::vector<uint8_t> systemAfter;
  ASSERT_EQ(MGDGet(full->records, 1, BIOFourCC("SYST"), 1, &systemAfter), 0);
  EXPECT_EQ(systemAfter, systemBefore) << "the store's system record is not the system status";

  // A record read by id is the store's; an action nobody knows is refused.
  std::vector<uint8_t> answer;
  std::vector<uint8_t> read = Request(kDBAD, 3, {{66, 4, 2}});
  ASSERT_EQ(MGRouterAnswer(full->router, read.data(), int32_t(read.size()), &answer), 0);
  ASSERT_EQ(answer.size(), size_t(226 + kDBADRecord));
  EXPECT_EQ(std::string(answer.begin() + 226 + 26, answer.begin() + 226 + 30), "AD02");
  std::vector<uint8_t> unknown = Request(kDBAD, 999, {});
  EXPECT_EQ(MGRouterAnswer(full->router, unknown.data(), int32_t(unknown.size()), &answer), MG_BAD_REQUEST);
  EXPECT_EQ(MGFStop(full), 0);
}

} // namespace
