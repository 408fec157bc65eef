// Commands 8, 9, 14 and 21 through the entry point and the stand-in host,
// on images of the real layouts; the path parser and the layout walk on
// their own.
#include "plugin/field_commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hosttest/host.h"
#include "platform/byte_io.h"
#include "plugin/dispatcher.h"
#include "plugin/field_paths.h"
#include "plugin/layouts.h"
#include "plugin/record_buffer.h"
#include "plugin/record_image.h"
#include "plugin/status.h"
#include "tests/support/plugin_commands.h"

namespace {

// Packs four characters into one word with the first character in the top byte, so "ABCD" gives
// 0x41424344. Tags in paths, in headers and in the layouts are compared as such words.
constexpr uint32_t Code(const char *t) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

class FieldCommands : public ::testing::Test {
protected:
  void SetUp() override {
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    // The field commands need the record buffer. Tests that free it on purpose then expect
    // EXT_ERR_NO_RECORD_BUFFER from the commands that follow.
    ASSERT_EQ(ExtRecordBufferCreate(), EXT_OK);
  }
  void TearDown() override { ExtRecordBufferFree(); }

  // Command 21: the status, and the image in *image.
  static int32_t NewRecord(const std::string &name, std::string *image) { return PSNewRecord(name, image); }
  // Builds a cleared image of a database with command 21. A failure is recorded, but the image is
  // still returned (on failure it holds the fresh header alone), so the caller carries on.
  static std::string NewImage(const std::string &name) {
    std::string image;
    EXPECT_EQ(NewRecord(name, &image), EXT_OK) << name;
    return image;
  }
  // Command 8: the status; *value receives string parameter 3 as written
  // back (it goes in as "unread").
  static int32_t GetField(const std::string &image, const std::string &path, std::string *value) {
    return PSGetField(image, path, value);
  }
  // Command 9: the status; *image becomes text parameter 1 as written back.
  static int32_t SetField(std::string *image, const std::string &path, const std::string &value) {
    return PSSetField(image, path, value);
  }
  // Overwrites one little-endian 32-bit word at byte `at` of the image. The tests use it on header
  // words (4 holds the state, 12 the database tag) or on integers of the system record.
  static void SetWord(std::string *image, int32_t at, uint32_t v) {
    BIOPutLE32(reinterpret_cast<uint8_t *>(image->data()) + at, v);
  }
};

TEST_F(FieldCommands, FieldsOfEveryKindAreSetFromTextAndReadBack) {
  // Offsets count from the start of the record, after the 36-byte header. Group elements of CFPC
  // lie 34 bytes apart, so CFPC[2].CFPI sits at 108 + 34 = 142 in the record, image byte 178.
  struct Case {
    const char *database;
    const char *path;
    const char *text;           // what is set
    const char *read;           // what command 8 then gives
    int32_t offset;             // where the field lies in the record
    std::vector<uint8_t> bytes; // its bytes afterwards; empty: not looked at
  } cases[] = {
      // Decimals come back with the Italian decimal comma and take a point too.
      {"DBCF", "CFCO", "C001", "C001        ", 26, {'C', '0', '0', '1', ' ', ' '}},
      {"DBCF", "CFDA", "-123456", "-123456", 244, {0xC0, 0x1D, 0xFE, 0xFF}},
      {"DBCF", "CFIM", "24/12/25", "24/12/25", 248, {}},
      {"DBCF", "CFQT", "12.5", "12,5", 250, {}},
      {"DBCF", "CFPC[2].CFPI", "77", "77", 108 + 34, {77, 0, 0, 0}},
      {"DBCF", "CFPC[3].CFPD", "third", "third               ", 88 + 2 * 34, {'t', 'h', 'i', 'r', 'd', ' '}},
      {"DBCF", "CFPC[4].DARE", "01/03/00", "01/03/00", 78 + 3 * 34, {}},
      {"DBCF", "CFPC[2].AVER", "-3.25", "-3,25", 80 + 34, {}},
      {"DBMG", "MGSC[2].DTSC[3]", "15/08/24", "15/08/24", 512 + 36 + 2 * 2, {}},
      {"DBMG",
       "MGNT[12]",
       "last note",
       "last note                               ",
       944 + 11 * 40,
       {'l', 'a', 's', 't'}},
      {"DBMG", "0011", "42", "42", 30, {42, 0, 0, 0, 0, 0}}, // a field by its number: MGND
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.database) + " " + c.path);
    std::string image = NewImage(c.database);
    const std::string before = image;
    // A set writes the field in place, so the image keeps its length.
    ASSERT_EQ(SetField(&image, c.path, c.text), EXT_OK);
    ASSERT_EQ(image.size(), before.size());
    // The byte check uses the stored form: CFDA's -123456 is 0xFFFE1DC0, stored little-endian as
    // C0 1D FE FF.
    if (!c.bytes.empty()) {
      EXPECT_EQ(image.substr(36 + size_t(c.offset), c.bytes.size()), std::string(c.bytes.begin(), c.bytes.end()));
    }
    // Nothing outside the field moved: the first differing and the last
    // differing byte lie inside it.
    size_t first = 0, last = 0;
    // `first` stays 0 while no byte differs. Every offset here lies past the header, so a set that
    // changed nothing fails the EXPECT_GE below.
    for (size_t i = 0; i < image.size(); i++) {
      if (image[i] == before[i]) continue;
      if (first == 0) first = i;
      last = i;
    }
    EXPECT_GE(first, 36 + size_t(c.offset));
    // The bound allows 40 bytes from the field's start, the width of the widest texts set here (a
    // MGNT element reads back as 40 characters).
    EXPECT_LT(last, 36 + size_t(c.offset) + 40);
    std::string value;
    // Command 8 gives the field as text: texts are padded with blanks to their width, and decimals
    // come back with a comma.
    ASSERT_EQ(GetField(image, c.path, &value), EXT_OK);
    EXPECT_EQ(value, c.read);
  }
}

TEST_F(FieldCommands, PathTextsParseIntoWordsOrTheirError) {
  struct Case {
    const char *text;
    ErrorCode result;
    std::vector<uint32_t> words;
  } cases[] = {
      {"CFCO", 0, {Code("CFCO")}},
      {"CFPC[2].AVER", 0, {Code("CFPC"), 2, Code("AVER")}},
      {"MGSC[1].DTSC[3]", 0, {Code("MGSC"), 1, Code("DTSC"), 3}},
      {"0012", 0, {12}},
      {"CFCO.X", 0, {Code("CFCO")}}, // one or two trailing characters are ignored
      {"CFCOxy", 0, {Code("CFCO")}},
      {"CFPC[2", 0, {Code("CFPC")}},
      {"CFCO[7]", 0, {Code("CFCO"), 7}}, // an index after any tag is passed on
      {"ABC", 0, {}},                    // a tag of three letters gives no word
      {"", 0, {}},
      {"AAAA[1].BBBB[2].CCCC[3]", 0, {Code("AAAA"), 1, Code("BBBB"), 2, Code("CCCC"), 3}},
      {"CFPC[16777215].AVER", 0, {Code("CFPC"), 16777215, Code("AVER")}},
      {"AAAA[1].BBBB[2].CCCC[3].DDDD", EXT_ERR_PATH_SYNTAX, {}}, // a seventh word
      {"AAAA.BBBB.CCCC.DDDD.EEEE.FFFF.GGGG", EXT_ERR_PATH_SYNTAX, {}},
      {"CFPC[16777216].AVER", EXT_ERR_PATH_SYNTAX, {}}, // would read as a tag
      {"CFPC[x].AVER", EXT_ERR_PATH_SYNTAX, {}},
      {"CFPC[23", EXT_ERR_PATH_SYNTAX, {}},
      {"CFPC[2]AVER", EXT_ERR_PATH_SYNTAX, {}},
      {"CFCO;AVER", EXT_ERR_PATH_SYNTAX, {}},
      {"ABCDE.FGHI", EXT_ERR_PATH_SYNTAX, {}}, // a tag of five letters
      {"ABC.DEFG", EXT_ERR_PATH_SYNTAX, {}},   // "ABC." is four characters of a tag
      {"1ABC", EXT_ERR_NO_LAYOUT, {}},
      {"CFPC[2].1BCD", EXT_ERR_NO_LAYOUT, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FieldPath path;
    // No parse can give a count of -5, so a refused path is seen to leave the structure as it was.
    path.count = -5;
    ASSERT_EQ(ExtParseFieldPath(c.text, &path), c.result);
    if (c.result != 0) {
      EXPECT_EQ(path.count, -5) << "a refused path is not written";
      continue;
    }
    // A tag gives its Code word, and an index follows as its own word. Four digits give the field
    // number itself: "0012" gives 12.
    EXPECT_EQ(std::vector<uint32_t>(path.words, path.words + path.count), c.words);
  }
  FieldPath path;
  // A null text is an argument error, apart from the path's own syntax errors.
  EXPECT_EQ(ExtParseFieldPath(nullptr, &path), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(FieldCommands, CommandsEightAndNineReportThePathsFailures) {
  // Command 8 passes the parser's code on; command 9 turns any into -5.
  struct Case {
    const char *path;
    int32_t get, set;
  } cases[] = {
      {"AAAA[1].BBBB[2].CCCC[3].DDDD", EXT_ERR_PATH_SYNTAX, EXT_ERR_BAD_NAME},
      {"CFPC[x].AVER", EXT_ERR_PATH_SYNTAX, EXT_ERR_BAD_NAME},
      {"ABCDE.FGHI", EXT_ERR_PATH_SYNTAX, EXT_ERR_BAD_NAME},
      {"1ABC", EXT_ERR_NO_LAYOUT, EXT_ERR_BAD_NAME},
      {"ABC", EXT_ERR_NOT_FOUND, EXT_ERR_NOT_FOUND}, // no word names no field
      {"ZZZZ", EXT_ERR_NOT_FOUND, EXT_ERR_NOT_FOUND},
      {"CFPC[5].AVER", EXT_ERR_NOT_FOUND, EXT_ERR_NOT_FOUND}, // the group has 4 elements
      {"CFCO[2]", EXT_ERR_NOT_FOUND, EXT_ERR_NOT_FOUND},
      {"CFPC[0].AVER", EXT_ERR_NOT_FOUND, EXT_ERR_NOT_FOUND},
  };
  // One image serves every case. Each set works on a copy, which must come back byte for byte
  // unchanged when the command fails.
  const std::string image = NewImage("DBCF");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string value;
    EXPECT_EQ(GetField(image, c.path, &value), c.get);
    EXPECT_EQ(value, "unread") << "string 3 goes back as it came";
    std::string copy = image;
    EXPECT_EQ(SetField(&copy, c.path, "1"), c.set);
    EXPECT_EQ(copy, image);
  }
}

TEST_F(FieldCommands, ImagesThatCannotBeReadOrWrittenAreRefused) {
  std::string image = NewImage("DBCF");
  std::string value;

  std::string empty = image;
  // A state word of 0 marks an image that is neither read nor written.
  SetWord(&empty, 4, 0);
  EXPECT_EQ(GetField(empty, "CFCO", &value), EXT_ERR_BAD_IMAGE);
  EXPECT_EQ(SetField(&empty, "CFCO", "x"), EXT_ERR_BAD_IMAGE);
  std::string failed = image;
  // A negative state is handed back as the command's status, here -30.
  SetWord(&failed, 4, uint32_t(-30));
  EXPECT_EQ(GetField(failed, "CFCO", &value), -30);
  EXPECT_EQ(SetField(&failed, "CFCO", "x"), -30);

  std::string unknown = image;
  // An unknown database tag in the header gives EXT_ERR_NO_IMAGE_LAYOUT here, while command 14
  // reports EXT_ERR_NO_LAYOUT for the same header.
  SetWord(&unknown, 12, Code("ZZZZ"));
  EXPECT_EQ(GetField(unknown, "CFCO", &value), EXT_ERR_NO_IMAGE_LAYOUT);
  EXPECT_EQ(SetField(&unknown, "CFCO", "x"), EXT_ERR_NO_IMAGE_LAYOUT);

  // A value the field cannot take leaves it as it was.
  std::string copy = image;
  // The numeric field refuses a trailing letter, and the date field refuses both an impossible
  // date and trailing text.
  EXPECT_EQ(SetField(&copy, "CFDA", "12x"), EXT_ERR_CONVERSION);
  EXPECT_EQ(copy, image);
  EXPECT_EQ(SetField(&copy, "CFIM", "31/02/2024x"), EXT_ERR_CONVERSION);
  EXPECT_EQ(copy, image);

  // A field beyond the end of a cut image lies in what an earlier command
  // left in the record buffer: it is neither read nor written.
  ASSERT_EQ(SetField(&image, "CFRF", "9.5"), EXT_OK);
  // The cut keeps the header plus 425 record bytes: CFRF runs past that end while CFRI lies inside
  // it, as the checks below show.
  std::string cut = image.substr(0, 36 + 418 + 7);
  EXPECT_EQ(GetField(cut, "CFRF", &value), EXT_ERR_IMAGE_LENGTH);
  EXPECT_EQ(value, "unread");
  EXPECT_EQ(SetField(&cut, "CFRF", "1"), EXT_ERR_IMAGE_LENGTH);
  EXPECT_EQ(cut, image.substr(0, 36 + 418 + 7));
  EXPECT_EQ(GetField(cut, "CFRI", &value), EXT_OK) << "a field inside the cut image still reads";

  // Without the record buffer nothing is read.
  ExtRecordBufferFree();
  EXPECT_EQ(GetField(image, "CFCO", &value), EXT_ERR_NO_RECORD_BUFFER);
  EXPECT_EQ(SetField(&image, "CFCO", "x"), EXT_ERR_NO_RECORD_BUFFER);
}

TEST_F(FieldCommands, ALongValueIsCutToTheCapacityAndItsLengthReported) {
  std::string image = NewImage("DBCF");
  // CFDE is 40 characters wide, and this value is exactly 40 characters long.
  ASSERT_EQ(SetField(&image, "CFDE", "a forty character description of account"), EXT_OK);
  std::vector<uint8_t> bytes(image.begin(), image.end());
  char value[8];
  std::memset(value, 'Z', sizeof value);
  int32_t capacity = 5;
  int32_t status;
  // The routine is called directly on a raw byte copy of the image. `capacity` goes in as the room
  // in `value` and comes back as the field's length.
  ExtGetFieldText(&status, bytes.data(), int32_t(bytes.size()), "CFDE", value, &capacity);
  ASSERT_EQ(status, EXT_OK);
  // A capacity of 5 takes four characters and the terminator. value[5] keeps its 'Z', so nothing
  // is written past the capacity, and the full length, 40, is reported.
  EXPECT_STREQ(value, "a fo");
  EXPECT_EQ(value[5], 'Z');
  EXPECT_EQ(capacity, 40);
}

TEST_F(FieldCommands, SystemFieldsComeFromTheirTable) {
  std::string image = NewImage("SYST");
  // The system record image is 978 bytes: the 36-byte header and 942 record bytes, the same size
  // IndexesIntegersAndSystemFieldsAsText builds by hand.
  ASSERT_EQ(image.size(), 978u);
  // Record offsets of the integers read below: SYPN.UREG at 26, SYLO.ULML at 548 and SYDF.ULDF at
  // 484.
  SetWord(&image, 36 + 26, uint32_t(-42));
  SetWord(&image, 36 + 548, 123456);
  SetWord(&image, 36 + 484, 0);
  struct Case {
    const char *path;
    int32_t status;
    const char *value;
  } cases[] = {
      {"SYPN.UREG", EXT_OK, "-42"},
      {"SYLO.ULML", EXT_OK, "123456"},
      {"SYLO.ULMLmore", EXT_OK, "123456"},
      {"SYDF.ULDF", EXT_OK, "0"},
      {"SYLO.ULXX", EXT_ERR_NOT_FOUND, "unread"},
      {"SYLO", EXT_ERR_NOT_FOUND, "unread"},
      {"NREC", EXT_ERR_NOT_FOUND, "unread"}, // the layout is not asked
  };
  // System paths are looked up in the plug-in's own table, not in the layout. "SYLO.ULMLmore"
  // matches on its first nine characters, and NREC, a field of the other layouts, is not found.
  for (const Case &c : cases) {
    std::string value;
    EXPECT_EQ(GetField(image, c.path, &value), c.status) << c.path;
    EXPECT_EQ(value, c.value) << c.path;
  }
  // An image cut before the integer does not read past its end.
  std::string value;
  // ULML takes record bytes 548 to 551. A record cut at 550 bytes is two short and refused, while
  // 552 is just enough.
  EXPECT_EQ(GetField(image.substr(0, 36 + 550), "SYLO.ULML", &value), EXT_ERR_IMAGE_LENGTH);
  EXPECT_EQ(GetField(image.substr(0, 36 + 552), "SYLO.ULML", &value), EXT_OK);
  EXPECT_EQ(value, "123456");
}

TEST_F(FieldCommands, NewRecordsAreClearedImagesOfTheirLayout) {
  std::string image;
  ASSERT_EQ(NewRecord("DBAD", &image), EXT_OK);
  // In little-endian words, state 737 is 0x2E1 and record length 38 is 0x26.
  const uint8_t header[36] = {
      0x58, 0x74, 0x44, 0x34, // magic
      0xE1, 0x02, 0x00, 0x00, // state 737
      0x00, 0x00, 0x00, 0x00, // company 0
      0x44, 0x41, 0x42, 0x44, // DBAD
      0x00, 0x00, 0x00, 0x00, // record id 0
      0x00, 0x00, 0x00, 0x00, // no detail database
      0x26, 0x00, 0x00, 0x00, // record length 38
  };
  std::string expect(reinterpret_cast<const char *>(header), 36);
  // The record is 38 bytes: ADCD is an 8-byte text at offset 26 filled with blanks, and the
  // numeric bytes around it are cleared; 26 + 8 + 4 = 38, with ADVL at 34 as the listing below
  // shows.
  expect += std::string(26, '\0') + std::string(8, ' ') + std::string(4, '\0'); // ADCD is text: blanks
  EXPECT_EQ(image, expect);

  ASSERT_EQ(NewRecord("CMMN", &image), EXT_OK);
  // Tags are stored as the little-endian word of Code's value, which is why the DBAD bytes above
  // appear reversed.
  EXPECT_EQ(BIOGetLE32(reinterpret_cast<const uint8_t *>(image.data()) + 12), Code("CMMN"));
  ASSERT_EQ(NewRecord("SYST", &image), EXT_OK);
  EXPECT_EQ(image.size(), 978u);

  // A name or layout that fails hands back the fresh header alone.
  const std::string fresh = std::string("XtD4") + std::string(32, '\0');
  // Names of two, five or no characters, or names opening with a digit, are refused as bad names.
  for (const char *name : {"DB", "DBADX", "1BCD", ""}) {
    EXPECT_EQ(NewRecord(name, &image), EXT_ERR_BAD_NAME) << name;
    EXPECT_EQ(image, fresh) << name;
  }
  // A well-formed tag that has no layout gives EXT_ERR_NO_LAYOUT, again with the header-only
  // image.
  EXPECT_EQ(NewRecord("ZZZZ", &image), EXT_ERR_NO_LAYOUT);
  EXPECT_EQ(image, fresh);

  ExtRecordBufferFree();
  EXPECT_EQ(NewRecord("DBAD", &image), EXT_ERR_NO_RECORD_BUFFER);
}

// Command 14: the string and longint arrays of a listing.
struct Listing {
  int32_t status;
  std::vector<std::string> names;
  std::vector<int32_t> offsets;
};
// Runs command 14 with the image as text parameter 1 and two arrays as parameters 2 and 3. The
// arrays go in holding "stale" and -1, so a failed listing is seen to leave them as they came.
Listing ListFields(const std::string &image) {
  HTCommand cmd;
  HTAddText(cmd, image);
  HTAddStringArray(cmd, {"stale"});
  HTAddLongArray(cmd, {-1});
  Listing l;
  l.status = HTRun(cmd, 14);
  l.names = HTStringArray(cmd, 2);
  l.offsets = HTLongArray(cmd, 3);
  // Gives back the host handles that the command's parameters hold.
  HTReleaseParams(cmd);
  return l;
}

TEST_F(FieldCommands, ListingUnfoldsGroupsAndRepeatsInLayoutOrder) {
  Listing cf = ListFields(NewImage("DBCF"));
  ASSERT_EQ(cf.status, EXT_OK);
  ASSERT_EQ(cf.names.size(), 184u);
  ASSERT_EQ(cf.offsets.size(), 184u);
  const std::vector<std::string> group = {
      "CFPC[1].DARE", "CFPC[2].DARE", "CFPC[3].DARE", "CFPC[4].DARE", "CFPC[1].AVER", "CFPC[2].AVER",
      "CFPC[3].AVER", "CFPC[4].AVER", "CFPC[1].CFPD", "CFPC[2].CFPD", "CFPC[3].CFPD", "CFPC[4].CFPD",
      "CFPC[1].CFPI", "CFPC[2].CFPI", "CFPC[3].CFPI", "CFPC[4].CFPI", "CFNT"};
  EXPECT_EQ(std::vector<std::string>(cf.names.begin() + 9, cf.names.begin() + 11),
            (std::vector<std::string>{"CFCO", "CFDE"}));
  // Inside the group the listing runs member by member, each over all four elements, before it
  // moves on to CFNT. Elements lie 34 bytes apart: CFPC[1].AVER is at 80 and CFPC[2].AVER at 114.
  EXPECT_EQ(std::vector<std::string>(cf.names.begin() + 11, cf.names.begin() + 28), group);
  const std::vector<int32_t> groupOffsets = {78,  112, 146, 180, 80,  114, 148, 182, 88,
                                             122, 156, 190, 108, 142, 176, 210, 214};
  EXPECT_EQ(std::vector<int32_t>(cf.offsets.begin() + 11, cf.offsets.begin() + 28), groupOffsets);

  Listing mg = ListFields(NewImage("DBMG"));
  ASSERT_EQ(mg.status, EXT_OK);
  EXPECT_EQ(mg.names.size(), 567u);
  // Position of a name in the listing, or -1 when it is absent.
  auto at = [&mg](const std::string &name) {
    for (size_t i = 0; i < mg.names.size(); i++)
      if (mg.names[i] == name) return int32_t(i);
    return int32_t(-1);
  };
  // A repeated member in a repeated group: all its elements, then the next member.
  const int32_t first = at("MGSC[1].DTSC[1]");
  ASSERT_GE(first, 0);
  EXPECT_EQ(mg.names[size_t(first) + 1], "MGSC[1].DTSC[2]");
  EXPECT_EQ(mg.names[size_t(first) + 3], "MGSC[2].DTSC[1]");
  EXPECT_EQ(mg.names[size_t(first) + 36], "MGSC[1].IMSC");
  // first + 5 is MGSC[2].DTSC[3]. The group starts at 512, its elements are 36 bytes apart and
  // DTSC's are 2 bytes apart, giving 512 + 36 + 2 × 2.
  EXPECT_EQ(mg.offsets[size_t(first) + 5], 512 + 36 + 4);
  // MGNT elements are 40 bytes apart from 944, so element 12 lies at 944 + 11 × 40 = 1384.
  EXPECT_EQ(mg.offsets[size_t(at("MGNT[12]"))], 944 + 11 * 40);

  // The listing takes the database from the header, without the image check.
  std::string fresh = NewImage("DBAD");
  // A state of 0, which commands 8 and 9 refuse, does not stop a listing.
  SetWord(&fresh, 4, 0);
  Listing ad = ListFields(fresh);
  EXPECT_EQ(ad.status, EXT_OK);
  EXPECT_EQ(ad.names, (std::vector<std::string>{"NREC", "DTCR", "DTUM", "WHOM", "USFL", "ORCR", "ORUM", "WHOC", "NRWS",
                                                "ADCD", "ADVL"}));
  EXPECT_EQ(ad.offsets, (std::vector<int32_t>{0, 4, 6, 8, 10, 12, 16, 20, 22, 26, 34}));

  // Without a layout the arrays stay as they came.
  SetWord(&fresh, 12, Code("ZZZZ"));
  Listing none = ListFields(fresh);
  EXPECT_EQ(none.status, EXT_ERR_NO_LAYOUT);
  EXPECT_EQ(none.names, std::vector<std::string>{"stale"});
  // An image too short to hold the header is refused outright.
  EXPECT_EQ(ListFields("short").status, EXT_ERR_BAD_IMAGE);
}

TEST_F(FieldCommands, EveryListedPathOfEveryLayoutNamesTheElementAtItsOffset) {
  int32_t count = 0;
  const LYResource *table = LYResourceTable(&count);
  size_t longest = 0;
  // Static, so the full listing table lives outside the test's stack frame; it is reused for every
  // layout.
  static char names[EXT_LIST_SLOTS][EXT_LIST_SLOT_SIZE];
  static int32_t offsets[EXT_LIST_SLOTS];
  // A zeroed 64 KiB record gives FLDRefByPath a base address, and each offset is recovered by
  // subtracting that base.
  std::vector<uint8_t> record(65536);
  for (int32_t r = 0; r < count; r++) {
    const uint32_t type = table[r].type;
    SCOPED_TRACE(std::string(table[r].name) + " of " + std::to_string(type));
    int32_t status = 1;
    // Paths are written into slots EXT_LIST_SLOT_SIZE bytes apart, starting at names[0].
    const int32_t n = LYListFieldPaths(&status, type, names[0], EXT_LIST_SLOT_SIZE, offsets, EXT_LIST_SLOTS);
    ASSERT_EQ(status, EXT_OK);
    ASSERT_GT(n, 0);
    // Having fewer paths than slots shows the listing was not cut short at its capacity.
    ASSERT_LT(n, EXT_LIST_SLOTS);
    MemHandle layout;
    ASSERT_EQ(LYLoadLayout(type, &layout), EXT_OK);
    FieldTable *view = LYLockLayout(layout);
    FLDSetRecordBase(view, record.data());
    for (int32_t i = 0; i < n; i++) {
      longest = std::max(longest, std::strlen(names[i]));
      FieldPath path;
      ASSERT_EQ(ExtParseFieldPath(names[i], &path), EXT_OK) << names[i];
      FieldRef ref;
      // Each listed path must parse and resolve in the locked layout to an element that starts at
      // the listed offset and ends inside the record.
      ASSERT_EQ(FLDRefByPath(&ref, view, &path, 0), NV3_OK) << names[i];
      EXPECT_EQ(intptr_t(ref.address - uintptr_t(record.data())), offsets[i]) << names[i];
      EXPECT_LE(offsets[i] + int32_t(ref.length), int32_t(view->recordLength)) << names[i];
    }
    // The view is unlocked before its layout is freed.
    LYUnlockLayout(layout, view);
    LYFreeLayout(layout);
  }
  EXPECT_EQ(longest, 16u) << "the longest path of the shipped layouts";
}

TEST_F(FieldCommands, AListingStopsAtItsCapacity) {
  constexpr int32_t kRoom = 10;
  // The extra slot and extra offset, filled with 'Z' and -7, show that nothing is written past the
  // tenth entry.
  char names[kRoom + 1][EXT_LIST_SLOT_SIZE];
  int32_t offsets[kRoom + 1];
  std::memset(names, 'Z', sizeof names);
  offsets[kRoom] = -7;
  int32_t status = 1;
  EXPECT_EQ(LYListFieldPaths(&status, Code("DBCF"), names[0], EXT_LIST_SLOT_SIZE, offsets, kRoom), kRoom);
  EXPECT_EQ(status, EXT_OK);
  // The tenth path of DBCF is CFCO, as the listing test also shows.
  EXPECT_STREQ(names[kRoom - 1], "CFCO");
  EXPECT_EQ(names[kRoom][0], 'Z');
  EXPECT_EQ(offsets[kRoom], -7);
  // A room of zero lists nothing.
  EXPECT_EQ(LYListFieldPaths(&status, Code("DBCF"), names[0], EXT_LIST_SLOT_SIZE, offsets, 0), 0);

  // A slot too small for a path is left empty, never overrun.
  char small[3][6];
  std::memset(small, 'Z', sizeof small);
  // A 5-byte slot holds a four-character tag and its terminator, so three entries pack into 15
  // bytes. The offsets array may be null.
  EXPECT_EQ(LYListFieldPaths(&status, Code("DBCF"), small[0], 5, nullptr, 3), 3);
  EXPECT_STREQ(small[0], "NREC");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(small), 15), std::string("NREC\0DTCR\0DTUM\0", 15));

  // An unknown type lists nothing and sets EXT_ERR_NO_LAYOUT in the status.
  EXPECT_EQ(LYListFieldPaths(&status, Code("ZZZZ"), names[0], EXT_LIST_SLOT_SIZE, offsets, kRoom), 0);
  EXPECT_EQ(status, EXT_ERR_NO_LAYOUT);
}

TEST_F(FieldCommands, TheWalkEndsOnceAndStaysEnded) {
  MemHandle layout;
  ASSERT_EQ(LYLoadLayout(Code("DBAD"), &layout), EXT_OK);
  FieldPathIterator *it = LYOpenFieldIterator(layout);
  ASSERT_NE(it, nullptr);
  FieldPath path;
  int32_t n = 0;
  // DBAD gives the same 11 fields its listing shows.
  while (LYNextFieldPath(it, &path, nullptr) == EXT_OK)
    n++;
  EXPECT_EQ(n, 11);
  path.count = -3;
  // A walk already at its end answers the end again and leaves the path as it was given.
  EXPECT_EQ(LYNextFieldPath(it, &path, nullptr), LY_WALK_END);
  EXPECT_EQ(path.count, -3);
  LYCloseFieldIterator(it);
  LYFreeLayout(layout);
  // A null layout gives no iterator.
  EXPECT_EQ(LYOpenFieldIterator(nullptr), nullptr);

  FieldPath words{4, {Code("MGSC"), 2, Code("DTSC"), 3}};
  char text[16];
  // The 15 characters plus the terminator fill all 16 bytes, and 16 is returned. With 15 bytes the
  // path does not fit, and the buffer is left holding an empty string.
  EXPECT_EQ(LYFormatFieldPath(&words, text, sizeof text), 16);
  EXPECT_STREQ(text, "MGSC[2].DTSC[3]");
  EXPECT_EQ(LYFormatFieldPath(&words, text, 15), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_STREQ(text, "");
}

// The walk's two steps on their own: the current element's path (the walk
// stays put) and the move to the next; together they give what a listing
// gives, the end sticks, and a group member's path is group, index, tag.
TEST_F(FieldCommands, TheWalkIsTheCurrentPathThenTheAdvance) {
  MemHandle layout;
  ASSERT_EQ(LYLoadLayout(Code("DBCF"), &layout), EXT_OK);
  // Two iterators over the same layout at once. One is driven by LYNextFieldPath, the other by
  // LYCurrentFieldPath followed by LYAdvanceFieldIterator, and both must give the same sequence.
  FieldPathIterator *stepped = LYOpenFieldIterator(layout);
  FieldPathIterator *listed = LYOpenFieldIterator(layout);
  ASSERT_NE(stepped, nullptr);
  ASSERT_NE(listed, nullptr);
  FieldPath path, again, expected;
  int32_t offset = -1, expectedOffset = -1, n = 0;
  bool sawGroupMember = false;
  while (LYNextFieldPath(listed, &expected, &expectedOffset) == EXT_OK) {
    ASSERT_EQ(LYCurrentFieldPath(stepped, &path, &offset), EXT_OK);
    // A second read without an advance gives the same path, so reading does not move the walk. The
    // offset pointer may be null.
    ASSERT_EQ(LYCurrentFieldPath(stepped, &again, nullptr), EXT_OK);
    ASSERT_EQ(path.count, expected.count);
    ASSERT_EQ(again.count, path.count);
    for (int32_t i = 0; i < path.count; ++i) {
      EXPECT_EQ(path.words[i], expected.words[i]);
      EXPECT_EQ(again.words[i], path.words[i]);
    }
    EXPECT_EQ(offset, expectedOffset);
    // The first group member met is CFPC[1].DARE, in three words: the group tag, the index and the
    // member tag.
    if (!sawGroupMember && path.count == 3 && path.words[0] == Code("CFPC")) {
      sawGroupMember = true;
      EXPECT_EQ(path.words[1], 1u);
      EXPECT_EQ(path.words[2], Code("DARE"));
    }
    const ErrorCode moved = LYAdvanceFieldIterator(stepped);
    // The advance off the last element returns LY_WALK_END rather than an error, so the loop
    // counts all 184 elements.
    ASSERT_TRUE(moved == EXT_OK || moved == LY_WALK_END);
    n++;
  }
  EXPECT_EQ(n, 184);
  EXPECT_TRUE(sawGroupMember);
  path.count = -3;
  // After the end, both the current path and a further advance answer LY_WALK_END, and the path is
  // left unwritten.
  EXPECT_EQ(LYCurrentFieldPath(stepped, &path, nullptr), LY_WALK_END);
  EXPECT_EQ(path.count, -3);
  EXPECT_EQ(LYAdvanceFieldIterator(stepped), LY_WALK_END);
  EXPECT_EQ(LYAdvanceFieldIterator(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(LYCurrentFieldPath(nullptr, &path, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(LYCurrentFieldPath(stepped, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  LYCloseFieldIterator(stepped);
  LYCloseFieldIterator(listed);
  LYFreeLayout(layout);

  const struct {
    uint32_t word;
    const char *text;
  } tags[] = {{Code("DBMG"), "DBMG"}, {0x41000142, "A..B"}, {0, "...."}, {0x7F20217E, ". !~"}};
  for (const auto &t : tags) {
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(LYFourCCToText(t.word, text), 4);
    EXPECT_STREQ(text, t.text);
  }
}

// The pieces of a path and of the system record's answers: an index read
// from its digits, an integer as text, a row of the system field table.
TEST_F(FieldCommands, IndexesIntegersAndSystemFieldsAsText) {
  const struct {
    const char *text;
    ErrorCode result;
    int32_t used;
    uint32_t index;
  } indexes[] = {
      {"3]", EXT_OK, 1, 3},
      {"0012]", EXT_OK, 4, 12},
      {"]", EXT_OK, 0, 0},
      {"", EXT_OK, 0, 0},
      {"16777215", EXT_OK, 8, 0xFFFFFF},
      {"16777216", EXT_ERR_PATH_SYNTAX, -1, 0},
      {"99999999999", EXT_ERR_PATH_SYNTAX, -1, 0},
  };
  for (const auto &c : indexes) {
    SCOPED_TRACE(c.text);
    int32_t used = -1;
    uint32_t index = 0;
    EXPECT_EQ(ExtParseIndex(c.text, &used, &index), c.result);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(index, c.index);
  }
  int32_t used;
  uint32_t index;
  EXPECT_EQ(ExtParseIndex(nullptr, &used, &index), NV3_ERR_GEN_BAD_ARGUMENT);

  const struct {
    int32_t value;
    const char *text;
  } numbers[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {1234567890, "1234567890"}, {INT32_MIN, "-2147483648"}};
  for (const auto &c : numbers) {
    char text[12];
    EXPECT_EQ(ExtIntToText(c.value, text), int32_t(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }

  // An all-zero image of the system record's size, built without command 21.
  std::vector<uint8_t> image(EXT_IMAGE_HEADER_SIZE + 942, 0);
  BIOPutLE32(image.data() + EXT_IMAGE_HEADER_SIZE + 26, uint32_t(-42));
  BIOPutLE32(image.data() + EXT_IMAGE_HEADER_SIZE + 548, 1000);
  const int32_t whole = int32_t(image.size());
  // The first nine characters of a path pick the row, so "SYLO.ULM", with eight, matches none, and
  // CFCO is no system field. ULML's four bytes at 548 need an image of header + 552 bytes.
  const struct {
    const char *path;
    int32_t imageLength;
    ErrorCode result;
    const char *text;
  } rows[] = {
      {"SYPN.UREG", whole, EXT_OK, "-42"},
      {"SYLO.ULMLxyz", whole, EXT_OK, "1000"}, // the first nine characters pick the row
      {"SYPO.ULSC", whole, EXT_OK, "0"},
      {"SYLO.ULM", whole, EXT_ERR_NOT_FOUND, nullptr},
      {"CFCO", whole, EXT_ERR_NOT_FOUND, nullptr},
      {"SYLO.ULML", EXT_IMAGE_HEADER_SIZE + 551, EXT_ERR_IMAGE_LENGTH, nullptr},
      {"SYLO.ULML", EXT_IMAGE_HEADER_SIZE + 552, EXT_OK, "1000"},
  };
  for (const auto &c : rows) {
    SCOPED_TRACE(c.path);
    // "stale" shows that a failed lookup writes nothing.
    char text[16] = "stale";
    int32_t length = -1;
    EXPECT_EQ(ExtGetSysField(image.data(), c.imageLength, c.path, text, &length), c.result);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
      EXPECT_EQ(length, int32_t(std::strlen(c.text)));
    } else {
      EXPECT_STREQ(text, "stale");
    }
  }
  char text[16];
  int32_t length;
  // A null path gives EXT_ERR_NOT_FOUND, not the argument error the path parser returns.
  EXPECT_EQ(ExtGetSysField(image.data(), whole, nullptr, text, &length), EXT_ERR_NOT_FOUND);
}

} // namespace
