// The library's auxiliary routines on a temporary drive C:.
#include "client/api/aux_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/network/tea.h"
#include "platform/shell_folders.h"
#include "tests/support/temp_drive.h"
#include "toolkit/foundation/special_folders.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Each test runs on a temporary drive whose special folders are made in SetUp, so Prefs() can be
// asked for.
class AuxFiles : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    ASSERT_EQ(PLMakeSpecialFolders(), 0);
  }
  // The Prefs folder's host path below the root, with its slash.
  std::string Prefs() {
    FAFileSpec spec;
    EXPECT_EQ(FAGetSpecialFolder(FA_FOLDER_COMMON | FA_FOLDER_PREFS, &spec), 0);
    std::string folder = spec.folder; // "\...\Prefs\"
    // Backslashes become slashes, and the leading one is dropped, so the path can be used relative
    // to the drive's root by Get and Put.
    for (char &c : folder)
      if (c == '\\') c = '/';
    return folder.substr(1);
  }
};

// Pads with '.' up to size, or cuts a longer text, so every slot is filled exactly and no
// terminator shows in the file.
std::string Field(const char *text, size_t size) {
  std::string field(text);
  field.resize(size, '.');
  return field;
}

// Each set is 30 + 40 + 16 = 86 bytes, and set n lies at n * 86. Three sets make 258 bytes, and
// set 1's second field starts at 86 + 30 = 116.
TEST_F(AuxFiles, SlotSetsRoundTripAtTheirOffsets) {
  const std::string sets[3][3] = {
      {Field("first-a", 30), Field("second-a", 40), Field("third-a", 16)},
      {Field("first-b", 30), Field("second-b", 40), Field("third-b", 16)},
      {Field("first-c", 30), Field("second-c", 40), Field("third-c", 16)},
  };
  for (int32_t n : {2, 0, 1}) // out of order: the file is made by the first and kept
    ASSERT_EQ(KSVWriteSlotSet("slots.dat", sets[n][0].data(), sets[n][1].data(), sets[n][2].data(), n, nullptr), 0)
        << n;
  const std::string file = Get(Prefs() + "slots.dat");
  ASSERT_EQ(file.size(), 258u);
  const struct {
    size_t offset;
    const std::string &text;
  } layout[] = {{0, sets[0][0]},   {30, sets[0][1]},  {70, sets[0][2]},  {86, sets[1][0]}, {116, sets[1][1]},
                {156, sets[1][2]}, {172, sets[2][0]}, {202, sets[2][1]}, {242, sets[2][2]}};
  for (const auto &slot : layout)
    EXPECT_EQ(file.substr(slot.offset, slot.text.size()), slot.text) << slot.offset;

  for (int32_t n = 0; n < 3; ++n) {
    char first[30], second[40], third[16];
    ASSERT_EQ(KSVReadSlotSet("slots.dat", first, second, third, n, nullptr), 0);
    EXPECT_EQ(std::string(first, 30), sets[n][0]);
    EXPECT_EQ(std::string(second, 40), sets[n][1]);
    EXPECT_EQ(std::string(third, 16), sets[n][2]);
  }
}

// When the first field starts with '+', the read answers -1 and fills the first buffer with 30
// spaces. The other two buffers keep their 'x' and 'y' fill, which shows they are never written. A
// missing file also gives -1.
TEST_F(AuxFiles, AFirstSlotBeginningWithPlusIsBlankedAndTheOthersAreNotRead) {
  const std::string plus = Field("+withheld", 30), second = Field("kept", 40), third = Field("kept too", 16);
  ASSERT_EQ(KSVWriteSlotSet("slots.dat", plus.data(), second.data(), third.data(), 1, nullptr), 0);
  char first[30], secondBack[40], thirdBack[16];
  std::memset(secondBack, 'x', sizeof secondBack);
  std::memset(thirdBack, 'y', sizeof thirdBack);
  EXPECT_EQ(KSVReadSlotSet("slots.dat", first, secondBack, thirdBack, 1, nullptr), -1);
  EXPECT_EQ(std::string(first, 30), std::string(30, ' '));
  EXPECT_EQ(std::string(secondBack, 40), std::string(40, 'x'));
  EXPECT_EQ(std::string(thirdBack, 16), std::string(16, 'y'));
  EXPECT_EQ(KSVReadSlotSet("missing.dat", first, secondBack, thirdBack, 0, nullptr), -1);
}

// Without a Prefs folder the slot file lies in the fallback folder; without
// either nothing is written.
TEST_F(AuxFiles, SlotFileFallsBackToTheGivenFolder) {
  // A file where the Prefs folder would be keeps the folder from being had.
  std::string prefs = Prefs();
  // The trailing slash is dropped so the path names the folder itself, which is then replaced by a
  // plain file.
  prefs.pop_back();
  std::filesystem::remove_all(Host(prefs));
  Put(prefs, "in the way");
  const std::string first = Field("one", 30), second = Field("two", 40), third = Field("three", 16);
  // With the Prefs folder blocked and no fallback given, the write must fail with a negative code.
  EXPECT_LT(KSVWriteSlotSet("slots.dat", first.data(), second.data(), third.data(), 0, nullptr), 0);
  Folder("fallback");
  FAFileSpec fallback;
  ASSERT_EQ(FAMakeSpec(&fallback, "C:\\fallback\\", 1), 0);
  ASSERT_EQ(KSVWriteSlotSet("slots.dat", first.data(), second.data(), third.data(), 0, &fallback), 0);
  // Set 0 lies at offset 0 of the fallback file, the three fields back to back.
  EXPECT_EQ(Get("fallback/slots.dat").substr(0, 86), first + second + third);
  char back[86];
  // The pointers at 0, 30 and 70 make the three fields land contiguously in one 86-byte buffer.
  ASSERT_EQ(KSVReadSlotSet("slots.dat", back, back + 30, back + 70, 0, &fallback), 0);
  EXPECT_EQ(std::string(back, 86), first + second + third);
}

// The backup is written beside the source under a "Backup_" prefix. A second backup replaces the
// first, a missing source is file-not-found, and a 60-character name is refused as a bad argument.
TEST_F(AuxFiles, BackupCopiesThePrefsFileBesideIt) {
  Folder(Prefs());
  Put(Prefs() + "settings.cfg", "the settings");
  ASSERT_EQ(KSVBackupFile(nullptr, "settings.cfg", FA_FOLDER_COMMON), 0);
  EXPECT_EQ(Get(Prefs() + "Backup_settings.cfg"), "the settings");
  Put(Prefs() + "settings.cfg", "changed");
  ASSERT_EQ(KSVBackupFile(nullptr, "settings.cfg", FA_FOLDER_COMMON), 0);
  EXPECT_EQ(Get(Prefs() + "Backup_settings.cfg"), "changed");
  EXPECT_EQ(KSVBackupFile(nullptr, "absent.cfg", FA_FOLDER_COMMON), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(KSVBackupFile(nullptr, std::string(60, 'n').c_str(), FA_FOLDER_COMMON), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(AuxFiles, BenchLogHoldsDateTimeLabelAndTicks) {
  KSVBenchRecord *bench = KSVBenchOpen(nullptr, nullptr, 1);
  ASSERT_NE(bench, nullptr);
  EXPECT_STREQ(bench->fileName, "BenchResult.txt");
  EXPECT_EQ(KSVBenchStart(bench), 0);
  EXPECT_EQ(KSVBenchStop(bench), 0);
  EXPECT_EQ(bench->elapsedTicks, bench->stopTick - bench->startTick);
  EXPECT_EQ(KSVBenchClose(bench), 0);
  const std::string log = Get("BenchResult.txt");
  // dd/mm/yyyy TAB hh:mm TAB label ticks
  ASSERT_GE(log.size(), 10u + 1 + 5 + 1 + 14 + 1);
  EXPECT_EQ(log[2], '/');
  EXPECT_EQ(log[5], '/');
  EXPECT_EQ(log[10], '\t');
  EXPECT_EQ(log[13], ':');
  EXPECT_EQ(log[16], '\t');
  // The label starts at 17 and is 14 characters long, so the ticks start at 31 and must be digits
  // only.
  EXPECT_EQ(log.substr(17, 14), "BencheResult: ");
  const std::string ticks = log.substr(31);
  EXPECT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << ticks;

  // With the last argument 0, the record works but no log file is written. A null record gives
  // -7003 from each step.
  KSVBenchRecord *quiet = KSVBenchOpen("other.txt", "x", 0);
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(KSVBenchStop(quiet), 0);
  EXPECT_EQ(KSVBenchClose(quiet), 0);
  EXPECT_FALSE(There("other.txt"));
  for (auto *step : {KSVBenchStart, KSVBenchStop, KSVBenchClose})
    EXPECT_EQ(step(nullptr), -7003);
}

TEST_F(AuxFiles, ReadWriteTestLeavesNoFile) {
  // The result is the sentence's length, and the file used for the test is gone afterwards.
  EXPECT_EQ(KSVTestReadWrite(50), int32_t(std::strlen(KSV_TEST_SENTENCE)));
  EXPECT_FALSE(There("TestReadWrite.txt"));
}

TEST(AuxRoutines, BubbleSortAndItsBench) {
  std::vector<int32_t> values = {2, 1, 0};
  EXPECT_EQ(KSVBubbleSort(values.data(), 3), 0);
  EXPECT_EQ(values, (std::vector<int32_t>{0, 1, 2}));
  // Duplicates and both int32 extremes must sort without overflow. A null array is accepted only
  // with a count of 0.
  values = {5, -3, 5, 0, 2147483647, -2147483647 - 1};
  EXPECT_EQ(KSVBubbleSort(values.data(), int32_t(values.size())), 0);
  EXPECT_EQ(values, (std::vector<int32_t>{-2147483647 - 1, -3, 0, 5, 5, 2147483647}));
  EXPECT_EQ(KSVBubbleSort(nullptr, 0), 0);
  EXPECT_EQ(KSVBubbleSort(nullptr, 2), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(KSVSortBench(3), 0);
  EXPECT_EQ(KSVSortBench(500), 0);
}

TEST(AuxRoutines, PaddedNumbers) {
  const struct {
    int32_t number, width;
    const char *field;
  } cases[] = {
      {42, 5, "00042"}, {0, 3, "000"}, {123456, 4, "1234"}, {-5, 4, "00-5"}, {7, 0, ""}, {99, 2, "99"},
  };
  for (const auto &c : cases) {
    char field[16];
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(KSVFormatPaddedNumber(c.number, field, c.width), 0);
    EXPECT_EQ(std::string(field, size_t(c.width)), c.field);
    // The '#' fill past the width must survive, so no terminator or extra digit is written.
    EXPECT_EQ(field[c.width], '#'); // nothing past the width
  }
  EXPECT_EQ(KSVFormatPaddedNumber(1, nullptr, 3), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The flip turns exactly the listed words: every other byte stays.
TEST(AuxRoutines, AuxFlipTurnsExactlyTheListedWords) {
  Bytes record(120);
  // Each byte holds its own index, so any moved byte shows where it came from.
  for (size_t i = 0; i < record.size(); ++i)
    record[i] = uint8_t(i);
  Bytes expected = record;
  // Four-byte words at the listed offsets are reversed and two-byte words at 20 and 114 are
  // swapped. For example, bytes 0 to 3 become 3, 2, 1, 0.
  for (size_t at : {0, 4, 8, 12, 16, 22, 90, 94, 98, 102, 106, 110})
    std::reverse(expected.begin() + long(at), expected.begin() + long(at) + 4);
  for (size_t at : {20, 114})
    std::swap(expected[at], expected[at + 1]);
  ASSERT_EQ(KSVFlipAuxRecord(record.data(), 120), 0);
  EXPECT_EQ(record, expected);
  // Bytes 26 to 89 and from 116 on are no word of the record.
  EXPECT_EQ(Bytes(record.begin() + 26, record.begin() + 90), Bytes(expected.begin() + 26, expected.begin() + 90));
  EXPECT_EQ(record[116], 116);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), Bytes({3, 2, 1, 0, 7, 6, 5, 4}));
  EXPECT_EQ(Bytes(record.begin() + 20, record.begin() + 26), Bytes({21, 20, 25, 24, 23, 22}));
  // A second flip restores every byte, so the flip is its own inverse.
  ASSERT_EQ(KSVFlipAuxRecord(record.data(), 120), 0);
  for (size_t i = 0; i < record.size(); ++i)
    EXPECT_EQ(record[i], uint8_t(i));
  // 115 bytes cannot hold the word at 114 to 115. The call is refused as a bad argument and the
  // bytes stay unchanged.
  Bytes short_(115, 1);
  EXPECT_EQ(KSVFlipAuxRecord(short_.data(), 115), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(short_, Bytes(115, 1));
}

TEST(AuxRoutines, BlockCipherIsTheEightCycleTeaOfTheKeyText) {
  const char key[] = "a key text longer than sixteen";
  Bytes plain(21);
  for (size_t i = 0; i < plain.size(); ++i)
    plain[i] = uint8_t(i * 7);
  Bytes bytes = plain;
  // The result is the byte count, and the bytes must equal TEAEncrypt with eight cycles under a
  // key built from the first 16 characters of the text.
  EXPECT_EQ(KSVEncryptBlock(bytes.data(), 21, key, int32_t(sizeof key - 1)), 21);
  TEAKey teaKey;
  ASSERT_EQ(TEASetKey(&teaKey, key, 16), 0);
  Bytes expected = plain;
  TEAEncrypt(nullptr, expected.data(), 21, &teaKey, 8);
  EXPECT_EQ(bytes, expected);
  EXPECT_NE(bytes, plain);
  EXPECT_EQ(KSVDecryptBlock(bytes.data(), 21, key, int32_t(sizeof key - 1)), 21);
  EXPECT_EQ(bytes, plain);
  // A negative key length is refused as a bad argument.
  EXPECT_EQ(KSVEncryptBlock(bytes.data(), 8, key, -1), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
