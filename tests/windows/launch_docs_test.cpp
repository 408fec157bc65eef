// The launch-document list: paths found on a command line, the list block
// the shell keeps, and the check of each entry against the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_memory.h"
#include "tests/support/temp_drive.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/launch_docs.h"

namespace {

std::vector<std::string> Paths(const std::string &line) {
  APPLaunchToken tokens[APP_MAX_LAUNCH_DOCUMENTS];
  const ErrorCode count = APPScanLaunchPaths(line.c_str(), -2, tokens, APP_MAX_LAUNCH_DOCUMENTS);
  std::vector<std::string> out;
  for (int32_t k = 0; k < count; ++k)
    out.push_back(line.substr(size_t(tokens[k].start), size_t(tokens[k].length)));
  return out;
}

TEST(LaunchPaths, FoundOnTheCommandLine) {
  struct Case {
    std::string line;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"C:\\a.txt D:\\b c.txt", {"C:\\a.txt", "D:\\b c.txt"}},
      {"\"C:\\My Files\\x.doc\"", {"C:\\My Files\\x.doc"}},
      {"C:\\x ab:c", {"C:\\x"}},             // two characters before the colon: not a path, and it ends the one before
      {"prog.exe -flag C:\\a  ", {"C:\\a"}}, // words before the first path, trailing blanks
      {"", {}},
      {"no paths at all", {}},
      {"1:\\x", {}}, // a digit is no drive letter
      {":", {}},
      {"C:", {"C:"}},
      // Quoted and unquoted paths side by side: every one is kept, whatever
      // stands after it. A quoted path ends at its closing quote.
      {"\"C:\\q\" ", {"C:\\q"}},
      {"\"C:\\a b.doc\" \"D:\\c d.doc\"", {"C:\\a b.doc", "D:\\c d.doc"}},
      {"prog.exe \"C:\\a b.doc\"   D:\\c.doc \"E:\\f g.txt\" F:\\h i.txt",
       {"C:\\a b.doc", "D:\\c.doc", "E:\\f g.txt", "F:\\h i.txt"}},
      {"\"C:\\a b.doc\" /p", {"C:\\a b.doc"}},      // a word after a quoted path is not part of it
      {"\"C:\\a b.doc\" \"x y\"", {"C:\\a b.doc"}}, // nor is a quoted word
      {"\"C:\\open b.doc", {"C:\\open b.doc"}},     // no closing quote: to the line's end
  };
  for (const Case &c : cases)
    EXPECT_EQ(Paths(c.line), c.paths) << c.line;

  std::string many;
  for (int32_t i = 0; i < 70; ++i)
    many += "C:\\f" + std::to_string(i) + " ";
  const std::vector<std::string> got = Paths(many);
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.front(), "C:\\f6") << "the 64 nearest the end";
  EXPECT_EQ(got.back(), "C:\\f69");

  EXPECT_EQ(APPScanLaunchPaths(nullptr, 3, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(APPScanLaunchPaths("C:\\x", -3, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(APPScanLaunchPaths("C:\\x D:\\y", 4, nullptr, 0), 1) << "a counted line stops at its length";
}

class LaunchDocuments : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    APPClearRecord();
  }
  void TearDown() override {
    PLFailAllocation(0);
    MemHandle list = nullptr;
    APPTakeLaunchDocuments(&list);
    if (list != nullptr) MMDisposeHandle(list);
    APPClearRecord();
    TempDrive::TearDown();
  }
  static APPLaunchDoc Entry(MemHandle list, int32_t n) {
    APPLaunchDoc e = {};
    EXPECT_EQ(APPGetLaunchDocument(list, n, &e), 0);
    return e;
  }
};

TEST_F(LaunchDocuments, ParsedCheckedAndTaken) {
  Folder("Docs");
  Put("Docs/Report.txt", "r");
  ASSERT_EQ(APPParseLaunchDocuments("prog C:\\Docs\\REPORT.TXT C:\\Docs C:\\missing file.doc"), 0);
  APPRecord *app = APPGetRecord();
  ASSERT_NE(app->launchDocuments, nullptr);
  EXPECT_EQ(app->launchCount, 3);
  MemHandle list = app->launchDocuments;
  EXPECT_EQ(MMGetHandleSize(list), 4 + 3 * 356);
  EXPECT_EQ(BIOGetLE32(MMLockHandle(list)), 3u);
  MMUnlockHandle(list);
  EXPECT_STREQ(Entry(list, 1).spec.name, "Report.txt") << "the spelling on disk";
  EXPECT_STREQ(Entry(list, 1).spec.folder, "\\Docs\\");
  EXPECT_STREQ(Entry(list, 3).spec.name, "missing file.doc") << "as typed";

  EXPECT_EQ(APPCheckLaunchDocuments(list), -2) << "the first error: the missing file";
  const uint32_t status[] = {APP_LAUNCH_FILE, APP_LAUNCH_FOLDER, APP_LAUNCH_ERROR};
  const int32_t errors[] = {0, 0, -2};
  for (int32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(Entry(list, n).status, status[n - 1]) << n;
    EXPECT_EQ(Entry(list, n).error, errors[n - 1]) << n;
  }
  EXPECT_EQ(Entry(list, 1).info.size, 1u);

  // A line without paths leaves the list; errors of the accessors.
  EXPECT_EQ(APPParseLaunchDocuments(""), 0);
  EXPECT_EQ(APPParseLaunchDocuments("just words"), 0);
  EXPECT_EQ(app->launchDocuments, list);
  APPLaunchDoc e;
  EXPECT_EQ(APPGetLaunchDocument(nullptr, 1, &e), -8388614);
  EXPECT_EQ(APPGetLaunchDocument(list, 0, &e), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(APPGetLaunchDocument(list, 4, &e), NV3_ERR_GEN_BAD_INDEX);
  void *locked = MMLockHandle(list);
  EXPECT_EQ(APPCountLaunchDocuments(locked), 3);
  EXPECT_EQ(APPLaunchDocumentPtr(locked, 4), nullptr);
  EXPECT_EQ(APPLaunchDocumentPtr(locked, 2)->spec.name[0], 'D');
  MMUnlockHandle(list);

  MemHandle taken = nullptr;
  EXPECT_EQ(APPTakeLaunchDocuments(&taken), 3);
  EXPECT_EQ(taken, list);
  EXPECT_EQ(app->launchDocuments, nullptr);
  EXPECT_EQ(app->launchCount, 0);
  MMDisposeHandle(taken);
  EXPECT_EQ(APPAddLaunchDocument(&e), 0) << "no list: nothing to add to";
}

TEST_F(LaunchDocuments, AddGrowsByOneAndCountsAreChecked) {
  ASSERT_EQ(APPClearLaunchDocuments(1), 0);
  MemHandle list = APPGetRecord()->launchDocuments;
  APPLaunchDoc e = {};
  for (int32_t n = 1; n <= 3; ++n) {
    e.error = n;
    ASSERT_EQ(APPAddLaunchDocument(&e), 0);
    EXPECT_EQ(MMGetHandleSize(list), 4 + 356 * std::max(1, n));
    EXPECT_EQ(APPGetRecord()->launchCount, n);
  }
  EXPECT_EQ(Entry(list, 3).error, 3);
  // A count that passes the block is refused, not followed.
  BIOPutLE32(MMLockHandle(list), 4);
  MMUnlockHandle(list);
  EXPECT_EQ(APPGetLaunchDocument(list, 4, &e), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(APPCheckLaunchDocuments(list), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(APPAddLaunchDocument(&e), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(APPClearLaunchDocuments(-5), 0);
  EXPECT_EQ(MMGetHandleSize(APPGetRecord()->launchDocuments), 4);
}

TEST_F(LaunchDocuments, NoMemoryLeavesNoList) {
  ASSERT_EQ(APPParseLaunchDocuments("C:\\a"), 0);
  PLFailAllocation(1);
  EXPECT_EQ(APPParseLaunchDocuments("C:\\b"), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(APPGetRecord()->launchDocuments, nullptr);
  EXPECT_EQ(APPGetRecord()->launchCount, 0);
  PLFailAllocation(1);
  EXPECT_EQ(APPClearLaunchDocuments(2), NV3_ERR_GEN_NO_MEMORY);
}

} // namespace
