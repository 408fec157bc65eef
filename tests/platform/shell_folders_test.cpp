/*
 * Tests special-folder paths, which follow the user name and registry text unless a folder is
 * overridden, and their creation level by level on a temporary drive. TempDrive supplies the drive
 * and the Folder, Put and Host helpers. TearDown resets folders, registry and system info, so
 * overrides cannot leak into later tests.
 */
#include "platform/shell_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "platform/system_info.h"
#include "tests/support/temp_drive.h"

namespace {

class ShellFolders : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    PLSetUserName("anna");
  }
  void TearDown() override {
    PLSpecialFoldersReset();
    PLRegistryReset();
    PLSystemInfoReset();
    TempDrive::TearDown();
  }

  static std::string PathOf(int32_t folder) {
    char path[PL_MAX_PATH];
    const int32_t e = PLGetSpecialFolderPath(folder, path, sizeof path);
    // Turning errors into "error N" text lets one string comparison check either outcome.
    return e == 0 ? path : "error " + std::to_string(e);
  }
};

TEST_F(ShellFolders, PathsAreThoseOfAnInstalledSystemUnlessSet) {
  EXPECT_EQ(PathOf(PL_CSIDL_APPDATA), "C:\\Users\\anna\\AppData\\Roaming");
  EXPECT_EQ(PathOf(PL_CSIDL_COMMON_APPDATA), "C:\\ProgramData");
  EXPECT_EQ(PathOf(PL_CSIDL_PERSONAL), "C:\\Users\\anna\\Documents");
  EXPECT_EQ(PathOf(0x7777), "error 87");

  PLSetSpecialFolder(PL_CSIDL_PERSONAL, "D:\\Docs");
  // An empty path marks the folder as absent and gives error 2, while null later restores the
  // default.
  PLSetSpecialFolder(PL_CSIDL_APPDATA, ""); // a system without it
  EXPECT_EQ(PathOf(PL_CSIDL_PERSONAL), "D:\\Docs");
  EXPECT_EQ(PathOf(PL_CSIDL_APPDATA), "error 2");
  char small[8] = "#######";
  // "D:\\Docs" needs 8 bytes with its NUL, so 7 bytes fail and the buffer stays untouched.
  EXPECT_EQ(PLGetSpecialFolderPath(PL_CSIDL_PERSONAL, small, 7),
            PL_ERROR_INSUFFICIENT_BUFFER); // 7 characters and the NUL
  EXPECT_STREQ(small, "#######");
  PLSetSpecialFolder(PL_CSIDL_PERSONAL, nullptr);
  EXPECT_EQ(PathOf(PL_CSIDL_PERSONAL), "C:\\Users\\anna\\Documents");
}

TEST_F(ShellFolders, MakingThemCreatesEveryLevelOnTheDrive) {
  PLRegSetText(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", "C:\\Programmi\\File comuni");
  // Creating Users beforehand checks that an existing level is not an error.
  Folder("Users"); // a level that exists already is no error
  ASSERT_EQ(PLMakeSpecialFolders(), 0);
  for (const char *folder :
       {"Users/anna/AppData/Roaming", "Users/anna/Documents", "ProgramData", "Programmi/File comuni"})
    EXPECT_TRUE(std::filesystem::is_directory(Host(folder))) << folder;
  // A second run finds every folder already there and still succeeds.
  ASSERT_EQ(PLMakeSpecialFolders(), 0); // again: all there

  // A file named blocked takes the place of a needed folder level, so creation fails with
  // path-not-found.
  Put("blocked", "");
  PLSetSpecialFolder(PL_CSIDL_PERSONAL, "C:\\blocked\\Documents");
  EXPECT_EQ(PLMakeSpecialFolders(), PL_ERROR_PATH_NOT_FOUND); // a file where a folder should be
}

} // namespace
