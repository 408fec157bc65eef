// Command 22 against a stand-in library table, the stand-in server's
// document store on fixed request bytes, and a document carried by the
// client library's transport to the stand-in server on loopback.
#include "plugin/document_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/request.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_documents.h"
#include "hosttest/mgmt_server.h"
#include "platform/byte_io.h"
#include "platform/local_memory.h"
#include "plugin/connection.h"
#include "plugin/dispatcher.h"
#include "plugin/record_buffer.h"
#include "plugin/status.h"
#include "tests/support/plugin_server.h"

namespace {

// Packs a four-letter tag big-endian into one word, so "DBMG" gives 0x44424D47, the same four
// bytes the check request below carries at offset 50.
constexpr uint32_t Code(const char *t) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// Record lengths of the three databases; the command refuses a master or row whose image is not
// exactly 36 header bytes plus this length.
constexpr int32_t kMgRecord = 3788; // DBMG
constexpr int32_t kMxRecord = 171;  // DBMX
constexpr int32_t kRaRecord = 213;  // DBRA

// An image holding a record of `database`, its record bytes all `fill`.
std::string Image(const char *database, int32_t recordLength, char fill, int32_t state = 737) {
  // Image layout: a 36-byte header followed by recordLength record bytes, so a DBMX image is 36 +
  // 171 = 207 bytes.
  std::string image(36 + size_t(recordLength), fill);
  uint8_t *b = reinterpret_cast<uint8_t *>(image.data());
  std::memset(b, 0, 36);
  BIOPutLE32(b, 0x34447458);
  // The state word: 0 means the image holds no record and a negative value is an error state,
  // which command 22 returns as its status (-30 in the refusal cases).
  BIOPutLE32(b + 4, uint32_t(state));
  // The database tag sits little-endian at offset 12 and the record length at 24; the rest of the
  // header stays zero.
  BIOPutLE32(b + 12, Code(database));
  BIOPutLE32(b + 24, uint32_t(recordLength));
  return image;
}

// The stand-in library: what it answers and what it was asked.
struct AddCall {
  uint32_t target;
  int32_t value;
  std::string master;
  std::string rows;
  int32_t rowLength, rowCount, check, extra;
  bool hasId;
};
// All fields are reset to these defaults before each test and before each table case.
struct FakeLibrary {
  int32_t companyResult = 1;
  std::vector<int32_t> companies;
  // Indexed by the pass number, so the first call gets results[0] and the second results[1]; calls
  // beyond the vector get 0.
  std::vector<int32_t> results = {0, 0}; // check pass, real pass
  int32_t id = 0;                        // what the real pass gives as the id
  std::vector<AddCall> adds;
  // With a store, results and id are ignored and each pass is laid out as a wire request and
  // answered by the store.
  MGMStore *store = nullptr; // when set, the passes go to the store as wire requests
};
// Global because the library table holds plain function pointers that carry no context.
FakeLibrary gFake;

// A document request as the library lays it out (header numbers
// big-endian, as they travel).
std::vector<uint8_t> DocumentRequest(uint32_t target, uint16_t company, int32_t value, const void *master,
                                     int32_t masterLength, const void *rows, int32_t rowLength, int32_t rowCount,
                                     int32_t check, int32_t extra) {
  // A 226-byte header followed by the master and then the rows; a 4-byte master with two 3-byte
  // rows gives 236.
  const size_t used = 226 + size_t(masterLength) + size_t(rowLength) * size_t(rowCount);
  std::vector<uint8_t> r(used, 0);
  BIOPutBE32(&r[50], target);
  BIOPutBE16(&r[54], company);
  // A nonzero check value marks the check pass (0x8006), which the store parses as
  // MGM_ACTION_CHECK; 0 marks the real pass (8).
  BIOPutBE16(&r[60], check != 0 ? 0x8006 : 8);
  BIOPutBE16(&r[64], uint16_t(value));
  // The extra value lands at 70, which the parser reports as keyNumber, so -1 travels as
  // 0xFFFFFFFF.
  BIOPutBE32(&r[70], uint32_t(extra));
  // Exactly one master entry; the store refuses 0 or 2 here as a bad size.
  BIOPutBE16(&r[78], 1);
  BIOPutBE16(&r[80], uint16_t(rowCount));
  BIOPutBE32(&r[86], uint32_t(masterLength));
  BIOPutBE32(&r[94], uint32_t(rowLength));
  // The byte-order mark at 112 and the header mark at 224 are fixed values the parser expects.
  BIOPutBE16(&r[112], 8);
  BIOPutBE32(&r[118], uint32_t(used));
  BIOPutBE16(&r[224], 32);
  std::memcpy(&r[226], master, size_t(masterLength));
  std::memcpy(&r[226 + size_t(masterLength)], rows, size_t(rowLength) * size_t(rowCount));
  return r;
}

int32_t FakeSetCompany(int32_t company) {
  gFake.companies.push_back(company);
  return gFake.companyResult;
}
int32_t FakeAdd(uint32_t target, int32_t value, const void *master, int32_t masterLength, const void *rows,
                int32_t rowLength, int32_t rowCount, int32_t check, uint32_t extra, int32_t *id) {
  gFake.adds.push_back({target, value, std::string(static_cast<const char *>(master), size_t(masterLength)),
                        std::string(static_cast<const char *>(rows), size_t(rowLength) * size_t(rowCount)), rowLength,
                        rowCount, check, int32_t(extra), id != nullptr});
  if (gFake.store != nullptr) {
    // The store sees the company 0-based: the last company handed to FakeSetCompany, minus 1.
    const uint16_t company = uint16_t(gFake.companies.back() - 1);
    std::vector<uint8_t> request =
        DocumentRequest(target, company, value, master, masterLength, rows, rowLength, rowCount, check, extra);
    std::vector<uint8_t> answer;
    EXPECT_EQ(MGMAnswer(gFake.store, request.data(), int32_t(request.size()), &answer), 0);
    // The answer carries the result code big-endian at 10 and, on success, the new id at 14.
    const int32_t code = int32_t(BIOGetBE32(&answer[10]));
    if (code == 0 && id != nullptr) *id = int32_t(BIOGetBE32(&answer[14]));
    return code;
  }
  // Zero-based index of this call, since it was just appended to adds.
  const size_t pass = gFake.adds.size() - 1;
  // Only the real pass (check 0) gets an id, and only when the command passes a pointer for it.
  if (check == 0 && id != nullptr) *id = gFake.id;
  return pass < gFake.results.size() ? gFake.results[pass] : 0;
}

// Only the two entries command 22 uses are filled; the value-initialized table leaves every other
// entry null.
ExtLibraryCalls FakeTable() {
  ExtLibraryCalls calls{};
  calls.clientSetCurrentAzienda = FakeSetCompany;
  calls.addMasterDetailEx = FakeAdd;
  return calls;
}

class DocumentCommands : public ::testing::Test {
protected:
  // The table must be installed and the record buffer created before any command runs; without the
  // buffer, command 22 answers EXT_ERR_NO_RECORD_BUFFER.
  void SetUp() override {
    gFake = FakeLibrary{};
    const ExtLibraryCalls calls = FakeTable();
    ExtSetLibraryCalls(&calls);
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
  }
  void TearDown() override {
    // Clears any allocation failure a test requested, so it cannot reach the buffer release or the
    // next test.
    PLFailAllocation(0);
    ExtRecordBufferFree();
    ExtSetLibraryCalls(nullptr);
  }
  // Command 22 with its six parameters.
  static int32_t Add(int32_t company, const std::string &name, int32_t value, const std::string &master,
                     const std::vector<std::string> &details, int32_t count) {
    // The parameters go in command 22's order: company, database name, document value, master
    // image, array of row images, row count.
    HTCommand cmd;
    HTAddLong(cmd, company);
    HTAddString(cmd, name);
    HTAddLong(cmd, value);
    HTAddText(cmd, master);
    HTAddTextArray(cmd, details);
    HTAddLong(cmd, count);
    const int32_t status = HTRun(cmd, 22);
    HTReleaseParams(cmd);
    return status;
  }
  // Each row is filled with its own letter ('a', 'b', 'c'), so the concatenated rows show whether
  // their order survived.
  static std::vector<std::string> Rows(const char *database, int32_t recordLength, int32_t n) {
    std::vector<std::string> rows;
    for (int32_t i = 0; i < n; i++)
      rows.push_back(Image(database, recordLength, char('a' + i)));
    return rows;
  }
};

// Company 4 reaches the library as 4 and is stored under 3; the status 1 is the id the new store
// gives its first document.
TEST_F(DocumentCommands, ADocumentWithThreeRowsIsCheckedThenAddedAndTheServerHoldsIt) {
  ASSERT_EQ(MGMNew(&gFake.store), 0);
  const std::string master = Image("DBMG", kMgRecord, 'M');
  const std::vector<std::string> rows = Rows("DBMX", kMxRecord, 3);
  EXPECT_EQ(Add(4, "DBMG", 77, master, rows, 3), 1) << "the new record's internal number";

  EXPECT_EQ(gFake.companies, std::vector<int32_t>{4});
  ASSERT_EQ(gFake.adds.size(), 2u);
  for (const AddCall &call : gFake.adds) {
    EXPECT_EQ(call.target, Code("DBMG"));
    EXPECT_EQ(call.value, 77);
    // The command passes only the record bytes, dropping each image's 36-byte header.
    EXPECT_EQ(call.master, master.substr(36));
    EXPECT_EQ(call.rowLength, kMxRecord);
    EXPECT_EQ(call.rowCount, 3);
    EXPECT_EQ(call.extra, -1);
  }
  // The check pass sends check -1 with no id pointer; the real pass sends 0 with one.
  EXPECT_EQ(gFake.adds[0].check, -1);
  EXPECT_FALSE(gFake.adds[0].hasId);
  EXPECT_EQ(gFake.adds[1].check, 0);
  EXPECT_TRUE(gFake.adds[1].hasId);
  EXPECT_EQ(gFake.adds[1].rows, rows[0].substr(36) + rows[1].substr(36) + rows[2].substr(36));

  std::vector<MGMDocument> held;
  // The store returns how many documents it holds for company 3 and this target, filling held when
  // it is not null.
  ASSERT_EQ(MGMDocuments(gFake.store, 3, Code("DBMG"), &held), 1);
  EXPECT_EQ(held[0].id, 1);
  EXPECT_EQ(held[0].value, 77);
  EXPECT_EQ(std::string(held[0].master.begin(), held[0].master.end()), master.substr(36));
  ASSERT_EQ(held[0].rows.size(), 3u);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(std::string(held[0].rows[i].begin(), held[0].rows[i].end()), rows[i].substr(36)) << i;
  EXPECT_EQ(MGMDocuments(gFake.store, 4, Code("DBMG"), nullptr), 0) << "the company travels 0-based";
  MGMFree(gFake.store);
}

TEST_F(DocumentCommands, RefusedDocumentsMakeNoDocumentCall) {
  const std::string mg = Image("DBMG", kMgRecord, 'M');
  const std::vector<std::string> mx = Rows("DBMX", kMxRecord, 3);
  std::vector<std::string> mixed = mx;
  mixed[1] = Image("DBRA", kMxRecord, 'r');
  std::vector<std::string> unequal = mx;
  unequal[2] += "x";
  std::vector<std::string> empty = mx;
  // State 0 marks an image holding no record.
  empty[1] = Image("DBMX", kMxRecord, 'e', 0);
  std::vector<std::string> failed = mx;
  failed[2] = Image("DBMX", kMxRecord, 'e', -30);
  // 10240 - 36 + 1 record bytes make a 10241-byte image, one byte more than a 10240-byte work
  // area.
  std::vector<std::string> huge = {Image("DBMX", 10240 - 36 + 1, 'h')};
  // 35 bytes, one fewer than an image header.
  std::vector<std::string> stub = {std::string(35, 's')};
  // DBAD has no detail database in the document table; mgShort drops the master's last record
  // byte.
  const std::string ad = Image("DBAD", 38, 'm'), mgShort = mg.substr(0, mg.size() - 1);
  struct Case {
    const char *what;
    int32_t company;
    const char *name;
    std::string master;
    std::vector<std::string> details;
    int32_t count;
    int32_t status;
    bool companySet; // the company was handed to the library first
  } cases[] = {
      {"a row of another database", 1, "DBMG", mg, mixed, 3, EXT_ERR_DETAIL_DATABASE, true},
      {"rows of the master's own database", 1, "DBMG", mg, Rows("DBMG", kMgRecord, 1), 1, EXT_ERR_DETAIL_DATABASE,
       true},
      {"a master without detail database", 1, "DBAD", Image("DBAD", 38, 'm'), Rows("DBMX", kMxRecord, 1), 1,
       EXT_ERR_DETAIL_DATABASE, true},
      {"DBAC with rows of DBRA", 1, "DBAC", Image("DBAC", 911, 'm'), Rows("DBRA", kRaRecord, 2), 2,
       EXT_ERR_DETAIL_DATABASE, true},
      {"rows of unequal lengths", 1, "DBMG", mg, unequal, 3, EXT_ERR_IMAGE_LENGTH, false},
      {"a row holding no record", 1, "DBMG", mg, empty, 3, EXT_ERR_BAD_IMAGE, true},
      {"a row with an error state", 1, "DBMG", mg, failed, 3, -30, true},
      {"a negative count", 1, "DBMG", mg, mx, -1, EXT_ERR_BAD_IMAGE, true},
      // The name, the master and the company are judged before the count.
      {"a negative count and a name that is not a tag", 1, "DB", mg, mx, -1, EXT_ERR_BAD_NAME, false},
      {"a negative count and a name other than the master's", 1, "DBAC", mg, mx, -1, EXT_ERR_MASTER_DATABASE, false},
      {"a negative count and a refused company", 0, "DBMG", mg, mx, -1, EXT_ERR_COMPANY, true},
      {"no rows and a name that is not a tag", 1, "DB", mg, {}, 0, EXT_ERR_BAD_NAME, false},
      {"no rows and a refused company", 0, "DBMG", mg, {}, 0, EXT_ERR_COMPANY, true},
      {"no rows for a master without detail database", 1, "DBAD", ad, {}, 0, EXT_ERR_DETAIL_DATABASE, true},
      {"no rows and a master one byte short", 1, "DBMG", mgShort, {}, 0, EXT_ERR_IMAGE_LENGTH, true},
      // Rows the array does not hold are no images.
      {"a count above the array", 1, "DBMG", mg, mx, 4, EXT_ERR_BAD_IMAGE, false},
      {"a row longer than the work area", 1, "DBMG", mg, huge, 1, EXT_ERR_IMAGE_LENGTH, false},
      {"a first row shorter than a header", 1, "DBMG", mg, stub, 1, EXT_ERR_BAD_IMAGE, false},
      {"rows of the wrong record length", 1, "DBMG", mg, Rows("DBMX", kMxRecord - 1, 2), 2, EXT_ERR_IMAGE_LENGTH, true},
      {"a master one byte short", 1, "DBMG", mg.substr(0, mg.size() - 1), mx, 3, EXT_ERR_IMAGE_LENGTH, true},
      {"a master holding no record", 1, "DBMG", Image("DBMG", kMgRecord, 'M', 0), mx, 3, EXT_ERR_BAD_IMAGE, false},
      {"a name other than the master's", 1, "DBAC", mg, mx, 3, EXT_ERR_MASTER_DATABASE, false},
      {"a name that is not a tag", 1, "DB", mg, mx, 3, EXT_ERR_BAD_NAME, false},
      {"a refused company", 0, "DBMG", mg, mx, 3, EXT_ERR_COMPANY, true},
  };
  // The companySet column shows the order of checks: name, master database and state, and the row
  // array's own shape are judged before the company is set; the detail database, row states,
  // record lengths, the master's length and the company's own answer come after.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gFake = FakeLibrary{};
    // The fake answers the company with its own number, so company 0 makes the library return 0,
    // which the command reports as EXT_ERR_COMPANY, while company 1 is accepted.
    gFake.companyResult = c.company;
    EXPECT_EQ(Add(c.company, c.name, 5, c.master, c.details, c.count), c.status);
    // Every case must fail before either pass reaches the library.
    EXPECT_TRUE(gFake.adds.empty());
    EXPECT_EQ(gFake.companies.size(), c.companySet ? 1u : 0u);
  }
}

// A count of 0 reads no element and adds the master alone, checked and then
// for real, with no rows of the detail database's length.
TEST_F(DocumentCommands, ADocumentWithoutRowsIsTheMasterAlone) {
  const std::string master = Image("DBMG", kMgRecord, 'M');
  // An element longer than the work area would be refused, were it read.
  const std::vector<std::string> unread = {Image("DBMX", 10240 - 36 + 1, 'h')};
  // Both the empty array and the unread oversized element must give the same result when the count
  // is 0.
  for (const std::vector<std::string> &details : {std::vector<std::string>{}, unread}) {
    SCOPED_TRACE(details.size());
    gFake = FakeLibrary{};
    gFake.id = 31;
    // With both passes answering 0, the status is the id the real pass returned, 31.
    EXPECT_EQ(Add(3, "DBMG", 9, master, details, 0), 31);
    ASSERT_EQ(gFake.adds.size(), 2u);
    for (const AddCall &call : gFake.adds) {
      EXPECT_EQ(call.target, Code("DBMG"));
      EXPECT_EQ(call.master, master.substr(36));
      EXPECT_EQ(call.rowCount, 0);
      // The row length is the detail database's record length (DBMX for a DBMG master) even though
      // no row is sent.
      EXPECT_EQ(call.rowLength, kMxRecord);
      EXPECT_EQ(call.rows, "");
    }
  }
  // The worker takes the same without a block.
  gFake = FakeLibrary{};
  int32_t status = 555;
  // The status comes back through the first pointer; the array pointer is null and nothing else
  // about the rows is given.
  ExtAddMasterDetail(&status, 3, "DBMG", 9, reinterpret_cast<const uint8_t *>(master.data()), int32_t(master.size()),
                     nullptr, 0, 0);
  // The reset fake hands back id 0, and a non-positive id gives EXT_OK, as the table of passes
  // also shows.
  EXPECT_EQ(status, EXT_OK);
  EXPECT_EQ(gFake.adds.size(), 2u);
}

TEST_F(DocumentCommands, TheCheckPassDecidesWhetherTheRealPassFollows) {
  // A check of 0, or a warning from -4001 to -5999, leads to the real pass; any other check code
  // is returned after one pass, as -4000 and -6000 show. After the real pass a code outside 0 and
  // that range is returned, otherwise the id, or EXT_OK when the id is not positive (0 or -8).
  struct Case {
    std::vector<int32_t> results;
    int32_t id;
    int32_t status;
    size_t passes;
  } cases[] = {
      {{0, 0}, 0, EXT_OK, 2},       {{-4200, 0}, 1234, 1234, 2}, // a check accepted with a warning
      {{-4001, -5999}, 99, 99, 2},                               // the warning range's two ends
      {{0, -4500}, 0, EXT_OK, 2},   {{0, 0}, -8, EXT_OK, 2},     // an id that is no internal number
      {{-2020, 0}, 1234, -2020, 1}, {{-6000, 0}, 0, -6000, 1},
      {{-4000, 0}, 0, -4000, 1},    {{0, -7000}, 1234, -7000, 2},
  };
  const std::string master = Image("DBMG", kMgRecord, 'M');
  for (const Case &c : cases) {
    gFake = FakeLibrary{};
    gFake.results = c.results;
    gFake.id = c.id;
    // The streamed value is the check code, so a failing case can be told apart.
    EXPECT_EQ(Add(2, "DBMG", 0, master, Rows("DBMX", kMxRecord, 2), 2), c.status) << c.results[0];
    EXPECT_EQ(gFake.adds.size(), c.passes) << c.results[0];
  }
}

TEST_F(DocumentCommands, WithoutTheLibraryCallOrMemoryNothingIsSent) {
  const std::string master = Image("DBMG", kMgRecord, 'M');
  const std::vector<std::string> rows = Rows("DBMX", kMxRecord, 2);
  ExtLibraryCalls calls = FakeTable();
  // A table missing the document call is refused before the company is handed over.
  calls.addMasterDetailEx = nullptr;
  ExtSetLibraryCalls(&calls);
  EXPECT_EQ(Add(1, "DBMG", 0, master, rows, 2), EXT_TEST_TABLE_INCOMPLETE);
  EXPECT_TRUE(gFake.companies.empty());

  calls = FakeTable();
  ExtSetLibraryCalls(&calls);
  // The first allocation is the block of concatenated rows; its failure gives EXT_ERR_NO_LAYOUT
  // and no pass is made.
  PLFailAllocation(1); // the block of rows
  EXPECT_EQ(Add(1, "DBMG", 0, master, rows, 2), EXT_ERR_NO_LAYOUT);
  EXPECT_TRUE(gFake.adds.empty());

  // Without the record buffer the command stops at once with EXT_ERR_NO_RECORD_BUFFER.
  ExtRecordBufferFree();
  EXPECT_EQ(Add(1, "DBMG", 0, master, rows, 2), EXT_ERR_NO_RECORD_BUFFER);
}

// Each master database maps to the one database its rows must come from; the refusal cases rely on
// this mapping.
TEST(DocumentTable, MastersAndTheirDetailDatabases) {
  const char *pairs[][2] = {{"DBAC", "DBRQ"}, {"DBAQ", "DBRA"}, {"DBCA", "DBRF"}, {"DBCE", "DBRC"}, {"DBCS", "DBRL"},
                            {"DBDF", "DBRI"}, {"DBDR", "DBRH"}, {"DBFD", "DBRD"}, {"DBMC", "DBRB"}, {"DBML", "DBRT"},
                            {"DBMV", "DBRM"}, {"DBOR", "DBRO"}, {"DBPA", "DBRP"}, {"DBPM", "DBRE"}, {"DBPN", "DBRN"},
                            {"DBSN", "DBRS"}, {"DBMG", "DBMX"}};
  for (const auto &pair : pairs)
    EXPECT_EQ(ExtDocumentDetailOf(Code(pair[0])), Code(pair[1])) << pair[0];
  // Detail databases, masters without rows and unrelated tags all map to 0, which the command
  // treats as having no detail database.
  for (const char *other : {"DBMX", "DBRA", "DBAD", "SYST", "CMMN"})
    EXPECT_EQ(ExtDocumentDetailOf(Code(other)), 0u) << other;
}

// A check pass of a DBMG document for company 2 (3 - 1), document value 7,
// extra value -1: a 4-byte master and two rows of 3 bytes.
const uint8_t kCheckRequest[] = {
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0,                   // reserved
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,             // answer words
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // sequence, CRC, reserved
    0,    0,    0,    0,                                        // 38 body word
    0,    0,    0,    0,    0, 0, 0, 0,                         // 42 session, 46 user
    0x44, 0x42, 0x4D, 0x47,                                     // 50 target DBMG
    0x00, 0x02,                                                 // 54 company
    0,    0,    0,    0,                                        // 56 REF
    0x80, 0x06,                                                 // 60 action: the check
    0,    0,                                                    // 62 sub-mode
    0x00, 0x07,                                                 // 64 document value
    0,    0,    0,    0,                                        // 66 record id 0
    0xFF, 0xFF, 0xFF, 0xFF,                                     // 70 extra value
    0,    0,    0,    0,                                        // 74 second value
    0x00, 0x01,                                                 // 78 entry count
    0x00, 0x02,                                                 // 80 detail rows
    0,    0,    0,    0,                                        // 82 raw length
    0x00, 0x00, 0x00, 0x04,                                     // 86 entry length
    0,    0,    0,    0,                                        // 90 entry extra length
    0x00, 0x00, 0x00, 0x03,                                     // 94 detail row length
};

// Pads the 98-byte header prefix out to the 226-byte header and appends ten payload bytes: the
// master "MAST" and the rows "row" and "ROW".
std::vector<uint8_t> CheckRequest() {
  std::vector<uint8_t> r(kCheckRequest, kCheckRequest + sizeof kCheckRequest);
  r.resize(226 + 10, 0);
  r[112] = 0x00, r[113] = 0x08;                     // byte-order mark
  // 226 + 4 + 2 × 3 = 236.
  r[118] = 0, r[119] = 0, r[120] = 0, r[121] = 236; // used length
  r[224] = 0x00, r[225] = 0x20;                     // header mark
  const uint8_t payload[10] = {'M', 'A', 'S', 'T', 'r', 'o', 'w', 'R', 'O', 'W'};
  std::memcpy(&r[226], payload, 10);
  return r;
}

TEST(DocumentStore, ParsesTheRequestAsItTravels) {
  static_assert(sizeof kCheckRequest == 98, "the header up to its reserved bytes");
  std::vector<uint8_t> r = CheckRequest();
  // Company 2, value 7, check -1 (the 0x8006 action) and extra -1 must reproduce the hand-laid
  // bytes, which ties the fake's builder to the fixed layout.
  EXPECT_EQ(r, DocumentRequest(Code("DBMG"), 2, 7, "MAST", 4, "rowROW", 3, 2, -1, -1))
      << "the test's own builder lays a request out the same way";
  MGMRequest parsed;
  ASSERT_EQ(MGMParseRequest(r.data(), int32_t(r.size()), &parsed), 0);
  EXPECT_EQ(parsed.header.action, MGM_ACTION_CHECK);
  EXPECT_EQ(parsed.header.target, Code("DBMG"));
  EXPECT_EQ(parsed.header.company, 2);
  EXPECT_EQ(parsed.header.variant, 7);
  EXPECT_EQ(parsed.header.keyNumber, 0xFFFFFFFFu);
  EXPECT_EQ(parsed.masterOffset, 226);
  EXPECT_EQ(parsed.masterLength, 4);
  EXPECT_EQ(parsed.rowOffset, 230);
  EXPECT_EQ(parsed.rowLength, 3);
  EXPECT_EQ(parsed.rowCount, 2);

  // A raw part before the master moves it along.
  std::vector<uint8_t> raw = r;
  // The raw length at 82 counts bytes between the header and the master, so three raw bytes move
  // the master from 226 to 229 and the rows from 230 to 233; the used length is raised to match.
  raw.insert(raw.begin() + 226, {'k', 'e', 'y'});
  BIOPutBE32(&raw[82], 3);
  BIOPutBE32(&raw[118], uint32_t(raw.size()));
  ASSERT_EQ(MGMParseRequest(raw.data(), int32_t(raw.size()), &parsed), 0);
  EXPECT_EQ(parsed.masterOffset, 229);
  EXPECT_EQ(parsed.rowOffset, 233);
}

TEST(DocumentStore, MalformedOrForeignRequestsAreRefused) {
  struct Case {
    const char *what;
    int32_t at;    // a word to change; -1: none
    int32_t width; // 2 or 4
    uint32_t value;
    int32_t cut; // bytes taken off the end
    ErrorCode result;
  } cases[] = {
      {"another action", 60, 2, 3, 0, MG_NOT_MINE},
      {"an archive write without rows", 80, 2, 0, 0, MG_NOT_MINE},
      {"shorter than a header", -1, 0, 0, 11, MG_NOT_MINE},
      {"two master entries", 78, 2, 2, 0, NV3_ERR_GEN_BAD_SIZE},
      {"no master entry", 78, 2, 0, 0, NV3_ERR_GEN_BAD_SIZE},
      {"a used length other than the bytes", 118, 4, 237, 0, NV3_ERR_GEN_BAD_SIZE},
      {"bytes missing", -1, 0, 0, 1, NV3_ERR_GEN_BAD_SIZE},
      {"more rows than bytes", 80, 2, 3, 0, NV3_ERR_GEN_BAD_SIZE},
      {"a row length that wraps", 94, 4, 0x80000002u, 0, NV3_ERR_GEN_BAD_SIZE},
      {"a raw length that wraps", 82, 4, 0xFFFFFFFFu, 0, NV3_ERR_GEN_BAD_SIZE},
      {"an extra length that wraps", 90, 4, 0xFFFFFFFCu, 0, NV3_ERR_GEN_BAD_SIZE},
      {"an empty master", 86, 4, 0, 0, NV3_ERR_GEN_BAD_SIZE},
      {"rows of no bytes", 94, 4, 0, 0, NV3_ERR_GEN_BAD_SIZE},
  };
  MGMStore *store;
  ASSERT_EQ(MGMNew(&store), 0);
  // Each case starts from a real-pass request, since an add request without rows is not claimed;
  // the cut and the changed word then break one rule. A row length of 0x80000002 times 2 rows
  // would wrap to 4 in 32 bits, and 226 + 0xFFFFFFFF wraps too; both must be caught rather than
  // read as small lengths.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> r = CheckRequest();
    BIOPutBE16(&r[60], MGM_ACTION_ADD);
    if (c.at >= 0 && c.width == 2) BIOPutBE16(&r[size_t(c.at)], uint16_t(c.value));
    if (c.at >= 0 && c.width == 4) BIOPutBE32(&r[size_t(c.at)], c.value);
    // Taking 11 bytes off the 236 leaves 225, shorter than the 226-byte header.
    r.resize(r.size() - size_t(c.cut));
    MGMRequest parsed{};
    EXPECT_EQ(MGMParseRequest(r.data(), int32_t(r.size()), &parsed), c.result);
    // A sentinel byte that shows whether MGMAnswer wrote an answer.
    std::vector<uint8_t> answer = {9};
    const ErrorCode answered = MGMAnswer(store, r.data(), int32_t(r.size()), &answer);
    if (c.result == MG_NOT_MINE) {
      EXPECT_EQ(answered, MG_NOT_MINE);
      EXPECT_EQ(answer, std::vector<uint8_t>{9}) << "another answerer's request is left alone";
    } else {
      // A malformed request that the store claims is still answered, with a 38-byte answer whose
      // code at 10 is the parse error.
      EXPECT_EQ(answered, 0);
      ASSERT_EQ(answer.size(), 38u);
      EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), c.result);
    }
  }
  EXPECT_EQ(MGMDocuments(store, 2, Code("DBMG"), nullptr), 0) << "nothing malformed is stored";
  // A null request is refused as a bad argument before its length is used.
  EXPECT_EQ(MGMParseRequest(nullptr, 300, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  MGMFree(store);
}

TEST(DocumentStore, TheChecksStoreNothingAndTheRealPassStoresWithANewId) {
  MGMStore *store;
  ASSERT_EQ(MGMNew(&store), 0);
  std::vector<uint8_t> request = CheckRequest();
  std::vector<uint8_t> answer;
  ASSERT_EQ(MGMAnswer(store, request.data(), int32_t(request.size()), &answer), 0);
  // Code 0, value 0, and the CRC-32 of the 38 bytes at 30.
  std::vector<uint8_t> expect(38, 0);
  BIOPutBE32(&expect[30], 0x98F99BB3);
  EXPECT_EQ(answer, expect);
  // A passed check answers with code 0 but stores nothing.
  EXPECT_EQ(MGMDocuments(store, 2, Code("DBMG"), nullptr), 0);

  BIOPutBE16(&request[60], MGM_ACTION_ADD);
  // Each real pass stores the document again and answers the next id, 1 then 2.
  for (int32_t id = 1; id <= 2; id++) {
    ASSERT_EQ(MGMAnswer(store, request.data(), int32_t(request.size()), &answer), 0);
    ASSERT_EQ(answer.size(), 38u);
    EXPECT_EQ(BIOGetBE32(&answer[10]), 0u);
    EXPECT_EQ(BIOGetBE32(&answer[14]), uint32_t(id));
  }
  std::vector<MGMDocument> held;
  ASSERT_EQ(MGMDocuments(store, 2, Code("DBMG"), &held), 2);
  EXPECT_EQ(held[1].id, 2);
  EXPECT_EQ(held[1].master, (std::vector<uint8_t>{'M', 'A', 'S', 'T'}));
  EXPECT_EQ(held[1].rows, (std::vector<std::vector<uint8_t>>{{'r', 'o', 'w'}, {'R', 'O', 'W'}}));
  // The extra value -1 is kept as sent, 0xFFFFFFFF.
  EXPECT_EQ(held[1].extra, 0xFFFFFFFFu);
  // Documents are counted per company and target, so company 1 or target DBAC find none.
  EXPECT_EQ(MGMDocuments(store, 1, Code("DBMG"), nullptr), 0);
  EXPECT_EQ(MGMDocuments(store, 2, Code("DBAC"), nullptr), 0);

  // The scripted codes: a warning keeps the document, an error does not.
  ASSERT_EQ(MGMSetAnswerCodes(store, -4200, -4300), 0);
  BIOPutBE16(&request[60], MGM_ACTION_CHECK);
  ASSERT_EQ(MGMAnswer(store, request.data(), int32_t(request.size()), &answer), 0);
  EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), -4200);
  BIOPutBE16(&request[60], MGM_ACTION_ADD);
  ASSERT_EQ(MGMAnswer(store, request.data(), int32_t(request.size()), &answer), 0);
  EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), -4300);
  EXPECT_EQ(BIOGetBE32(&answer[14]), 3u);
  // An error code (-2020) on the real pass stores nothing, so the count stays at 3.
  ASSERT_EQ(MGMSetAnswerCodes(store, 0, -2020), 0);
  ASSERT_EQ(MGMAnswer(store, request.data(), int32_t(request.size()), &answer), 0);
  EXPECT_EQ(int32_t(BIOGetBE32(&answer[10])), -2020);
  EXPECT_EQ(MGMDocuments(store, 2, Code("DBMG"), nullptr), 3);
  MGMFree(store);
}

class DocumentServer : public PluginServerTest {
protected:
  void SetUp() override {
    MGSOptions options;
    options.probe = "Zelko176MasterQuery";
    options.signature = "Zelko176Here";
    ASSERT_NO_FATAL_FAILURE(StartServer(options, false));
    ASSERT_EQ(MGMNew(&store), 0);
    MGSSetRequestHandler(server, [this](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
      // Login requests are answered first; anything else goes to the document store.
      if (MGSAnswerLoginRequest(server, request, length, answer) == 0) return ErrorCode(0);
      const ErrorCode r = MGMAnswer(store, request, length, answer);
      // A request the store does not claim is answered as a bad argument.
      return r == MG_NOT_MINE ? NV3_ERR_GEN_BAD_ARGUMENT : r;
    });
  }
  void TearDown() override {
    PluginServerTest::TearDown();
    MGMFree(store);
  }
  // Runs command n and releases its parameters, returning the command's status.
  int32_t Run(int32_t n, HTCommand &cmd) {
    const int32_t status = HTRun(cmd, n);
    HTReleaseParams(cmd);
    return status;
  }

  MGMStore *store = nullptr;
};

TEST_F(DocumentServer, ADocumentTravelsToTheServerWhichHoldsItWithItsRows) {
  // Command 1 must succeed before the login can reach the server.
  ASSERT_EQ(PSRun(1), EXT_OK);
  ASSERT_EQ(PSLogin("", "", SessionPort()), EXT_OK);

  const std::string master = Image("DBMG", kMgRecord, 'M');
  std::vector<std::string> rows;
  for (int32_t i = 0; i < 3; i++)
    rows.push_back(Image("DBMX", kMxRecord, char('a' + i)));
  HTCommand add;
  HTAddLong(add, 5);
  HTAddString(add, "DBMG");
  HTAddLong(add, 300);
  HTAddText(add, master);
  HTAddTextArray(add, rows);
  HTAddLong(add, 3);
  // Company 5 is stored under 4, and the status is the store's first id, 1.
  EXPECT_EQ(Run(22, add), 1);

  std::vector<MGMDocument> held;
  ASSERT_EQ(MGMDocuments(store, 4, Code("DBMG"), &held), 1);
  EXPECT_EQ(held[0].value, 300);
  EXPECT_EQ(held[0].extra, 0xFFFFFFFFu);
  EXPECT_EQ(std::string(held[0].master.begin(), held[0].master.end()), master.substr(36));
  ASSERT_EQ(held[0].rows.size(), 3u);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(std::string(held[0].rows[i].begin(), held[0].rows[i].end()), rows[i].substr(36)) << i;

  // A check the server accepts with a warning goes on to the real pass.
  MGMSetAnswerCodes(store, -4200, 0);
  HTCommand again;
  HTAddLong(again, 5);
  HTAddString(again, "DBMG");
  HTAddLong(again, 301);
  HTAddText(again, master);
  HTAddTextArray(again, rows);
  // A count of 2 sends only the first two of the three rows in the array.
  HTAddLong(again, 2);
  EXPECT_EQ(Run(22, again), 2);
  ASSERT_EQ(MGMDocuments(store, 4, Code("DBMG"), &held), 2);
  EXPECT_EQ(held[1].rows.size(), 2u);

  EXPECT_EQ(PSRun(5), EXT_OK);
  EXPECT_EQ(PSRun(2), EXT_OK);
}

} // namespace
