/*
 * Checks the special-folder, resource-folder and disk-space calls against a temporary drive C:
 * whose host folder holds an installed system for user u. Each test runs FAGetSpecialFolder,
 * FAGetResourceFolder or FAGetDiskFree through a table of cases. Before each call it sets the
 * system version, special-folder paths, registry values or disk figures through the platform
 * layer. Outputs are prefilled with '#' so untouched bytes and overruns show. The fixture clears
 * the special-folder, registry and system-info overrides in TearDown, so each test starts from the
 * installed layout.
 */
#include "toolkit/foundation/special_folders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "tests/support/temp_drive.h"

namespace {

class SpecialFolders : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    PLSetUserName("u");
    ASSERT_EQ(PLMakeSpecialFolders(), 0); // the folders of an installed system
    // The resource cases need Nv3Res under Common Files; one failing case deletes it to make its
    // lookup fail.
    Folder("Program Files/Common Files/Nv3Res");
  }
  void TearDown() override {
    // Undoing the overrides before the drive goes keeps a later test from seeing this test's
    // paths, registry values or version.
    PLSpecialFoldersReset();
    PLRegistryReset();
    PLSystemInfoReset();
    TempDrive::TearDown();
  }

  static void SetVersion(uint32_t major, uint32_t minor) {
    // An NT answer with build 1, with both the plain and the extended version record filled.
    const PLVersionAnswer answer = {PL_PLATFORM_NT, major, minor, 1, true, true};
    PLSetVersionAnswer(&answer);
  }

  static std::string PathOf(const FAFileSpec &spec) {
    char path[FA_PATH_MAX + 1];
    FASpecToPath(&spec, path, sizeof path, 0);
    return path;
  }

  // The host folder of a Windows folder on drive C:.
  std::string HostOf(const std::string &windows) const {
    std::string relative = windows.substr(3);
    for (char &c : relative)
      if (c == '\\') c = '/';
    return Host(relative);
  }
};

TEST_F(SpecialFolders, EachFlagCombinationFindsAndMakesItsFolder) {
  struct Case {
    const char *what;
    int32_t flags;
    uint32_t major, minor; // the system's version
    const char *common;    // the common application-data folder, null: the default
    const char *folder;
    bool fresh; // missing until this case
  };
  // Flags as the cases use them: 0x1000 logs, 0x400 prefs, 0x80 documents, 0x4000 the common
  // instead of the user's folder, 0x8000 the Nv3Res folder. When several are asked, documents beat
  // logs and logs beat prefs, while resource with documents gives the resource Prefs folder.
  const Case cases[] = {
      {"common logs on 6.1: inside ProgramData", 0x1000 | 0x4000, 6, 1, nullptr, "C:\\ProgramData\\Logs\\", true},
      {"common prefs on 6.2", 0x400 | 0x4000, 6, 2, nullptr, "C:\\ProgramData\\Prefs\\", true},
      {"user logs: beside Roaming", 0x1000, 6, 1, nullptr, "C:\\Users\\u\\AppData\\Logs\\", true},
      {"user prefs on 5.1", 0x400, 5, 1, nullptr, "C:\\Users\\u\\AppData\\Prefs\\", true},
      {"logs win over prefs", 0x1000 | 0x400, 6, 1, nullptr, "C:\\Users\\u\\AppData\\Logs\\", false},
      {"documents", 0x80, 6, 1, nullptr, "C:\\Users\\u\\Documents\\", true},
      {"documents before logs", 0x80 | 0x1000 | 0x4000, 6, 1, nullptr, "C:\\Users\\u\\Documents\\", false},
      {"common logs on 5.1: beside the system's folder", 0x1000 | 0x4000, 5, 1,
       "C:\\Documents and Settings\\All Users\\Application Data", "C:\\Documents and Settings\\All Users\\Logs\\",
       true},
      {"common prefs on 6.0", 0x400 | 0x4000, 6, 0, nullptr, "C:\\Prefs\\", true},
      {"resource logs", 0x8000 | 0x1000, 6, 1, nullptr, "C:\\Program Files\\Common Files\\Nv3Res\\Logs\\", true},
      {"resources before documents", 0x8000 | 0x80, 6, 1, nullptr, "C:\\Program Files\\Common Files\\Nv3Res\\Prefs\\",
       true},
      {"bits above the low 24 do not count", 0x1000 | 0x1000000, 6, 1, nullptr, "C:\\Users\\u\\AppData\\Logs\\", false},
  };
  // Removes the Documents folder that PLMakeSpecialFolders made, so the documents case finds it
  // missing and must create it.
  std::filesystem::remove(Host("Users/u/Documents"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetVersion(c.major, c.minor);
    // A null path restores the default common application-data folder. A given one is made on disk
    // by rerunning PLMakeSpecialFolders, so the 5.1 case can put Logs beside it.
    PLSetSpecialFolder(PL_CSIDL_COMMON_APPDATA, c.common);
    if (c.common != nullptr) {
      ASSERT_EQ(PLMakeSpecialFolders(), 0);
    }
    const std::string host = HostOf(c.folder);
    // Fresh cases expect no folder yet, and the others reuse one an earlier case made, so the
    // table's order matters.
    EXPECT_EQ(std::filesystem::exists(host), !c.fresh);
    for (int round = 0; round < 2; ++round) { // made or found, then found
      FAFileSpec spec;
      // The '#' fill shows that the call writes an empty name instead of leaving the bytes as they
      // were.
      std::memset(&spec, '#', sizeof spec);
      ASSERT_EQ(FAGetSpecialFolder(c.flags, &spec), 0);
      EXPECT_EQ(PathOf(spec), c.folder);
      EXPECT_EQ(spec.name[0], '\0');
      EXPECT_TRUE(std::filesystem::is_directory(host));
      // The last error reads 0 after every success.
      EXPECT_EQ(FAGetError(nullptr), 0);
    }
  }
}

TEST_F(SpecialFolders, OnlyTestingFindsWithoutMaking) {
  FAFileSpec spec;
  std::memset(&spec, '#', sizeof spec);
  const FAFileSpec untouched = spec;
  // With 0x10000 the call only looks. A missing Logs folder gives NV3_ERR_GEN_NO_FIELD, leaves the
  // spec byte for byte and makes nothing. Once a plain 0x1000 call has made the folder, the same
  // looking call finds it.
  EXPECT_EQ(FAGetSpecialFolder(0x10000 | 0x1000, &spec), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(std::memcmp(&spec, &untouched, sizeof spec), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("Users/u/AppData/Logs")));
  EXPECT_EQ(FAGetSpecialFolder(0x1000, &spec), 0);
  std::memset(&spec, '#', sizeof spec);
  EXPECT_EQ(FAGetSpecialFolder(0x10000 | 0x1000, &spec), 0);
  EXPECT_EQ(PathOf(spec), "C:\\Users\\u\\AppData\\Logs\\");
}

TEST_F(SpecialFolders, AFailingStepGivesItsErrorAndLeavesTheOutputAlone) {
  struct Case {
    const char *what;
    int32_t flags;
    void (*arrange)(const std::string &root); // the drive's host folder
    ErrorCode result;
  };
  // Each case breaks one step: the flags, the registry's Common Files entry, the Nv3Res folder,
  // the Documents path, a file in place of Logs, or an overlong application-data path.
  const Case cases[] = {
      {"no folder asked", 0x4000 | 0x8000, nullptr, NV3_ERR_GEN_BAD_ARGUMENT},
      {"a folder bit above the low 24", static_cast<int32_t>(0x81000000u), nullptr, NV3_ERR_GEN_BAD_ARGUMENT},
      {"no resource folder in the registry", 0x8000 | 0x1000,
       [](const std::string &) { PLRegSetText(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr); },
       -PL_ERROR_FILE_NOT_FOUND},
      {"no Nv3Res folder", 0x8000 | 0x400,
       [](const std::string &root) { std::filesystem::remove_all(root + "/Program Files/Common Files/Nv3Res"); },
       NV3_ERR_OS_PATH_NOT_FOUND},
      {"the system has no Documents", 0x80, [](const std::string &) { PLSetSpecialFolder(PL_CSIDL_PERSONAL, ""); },
       -PL_ERROR_FILE_NOT_FOUND},
      {"a file where the folder goes", 0x1000,
       [](const std::string &root) { std::ofstream(root + "/Users/u/AppData/Logs") << "not a folder"; },
       NV3_ERR_OS_ALREADY_EXISTS},
      {"a base too long for a spec", 0x1000,
       [](const std::string &) {
         // 250 characters plus the drive and \R make a base too long, so its parent joined with
         // Logs cannot fit in a spec.
         PLSetSpecialFolder(PL_CSIDL_APPDATA, ("C:\\" + std::string(250, 'a') + "\\R").c_str());
       },
       NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange != nullptr) c.arrange(root_);
    FAFileSpec spec;
    std::memset(&spec, '#', sizeof spec);
    const FAFileSpec untouched = spec;
    // The return value and the last error carry the same code, and the spec keeps every '#'.
    EXPECT_EQ(FAGetSpecialFolder(c.flags, &spec), c.result);
    EXPECT_EQ(FAGetError(nullptr), c.result);
    EXPECT_EQ(std::memcmp(&spec, &untouched, sizeof spec), 0);
    // Resetting after each case keeps one case's broken registry value or folder path out of the
    // next.
    PLRegistryReset();
    PLSpecialFoldersReset();
  }
  // The deleted Nv3Res stays gone, so no later failing call recreated it.
  EXPECT_FALSE(std::filesystem::exists(Host("Program Files/Common Files/Nv3Res")));
  // A null spec is refused with the bad-argument code.
  EXPECT_EQ(FAGetSpecialFolder(0x1000, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(SpecialFolders, TheResourceFolderIsCommonFilesAndNv3Res) {
  struct Case {
    const char *what;
    std::string stored; // the value's bytes; empty: no value
    int32_t size;
    ErrorCode result;
    const char *path;
  };
  // C:\CF is 5 characters; with its NUL it is 6 bytes.
  const std::string terminated = std::string("C:\\CF", 6); // with its NUL
  const Case cases[] = {
      {"a backslash is added", terminated, 64, 0, "C:\\CF\\Nv3Res\\"},
      {"a backslash is kept", std::string("C:\\CF\\", 7), 64, 0, "C:\\CF\\Nv3Res\\"},
      {"stored without its NUL", "C:\\CF", 64, 0, "C:\\CF\\Nv3Res\\"},
      {"an exact fit", terminated, 14, 0, "C:\\CF\\Nv3Res\\"},
      {"one byte short", terminated, 13, NV3_ERR_GEN_BAD_SIZE, ""},
      {"no room for the backslash", terminated, 6, NV3_ERR_GEN_BAD_SIZE, ""},
      {"the value itself does not fit", terminated, 5, NV3_ERR_GEN_BAD_SIZE, ""},
      {"a NUL-less value filling the buffer", "C:\\CF", 5, NV3_ERR_GEN_BAD_SIZE, ""},
      {"no value", "", 64, -PL_ERROR_FILE_NOT_FOUND, ""},
      {"no buffer room at all", terminated, 0, NV3_ERR_GEN_BAD_ARGUMENT, "#"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An empty stored string passes no data, which the call sees as no value.
    PLRegSetValue(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", PL_REG_SZ,
                  c.stored.empty() ? nullptr : c.stored.data(), static_cast<uint32_t>(c.stored.size()));
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(FAGetResourceFolder(buffer, c.size), c.result);
    // Reads at most the room given and at least one byte, so for size 0 the untouched '#' is read.
    EXPECT_EQ(std::string(buffer, strnlen(buffer, c.size > 0 ? c.size : 1)), c.path);
    EXPECT_EQ(buffer[c.size > 0 ? c.size : 1], '#'); // nothing past the room
  }
  EXPECT_EQ(FAGetResourceFolder(nullptr, 64), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(SpecialFolders, DiskFreeCountsKilobytesOfTheSpecsVolume) {
  struct Case {
    const char *what;
    PLDiskSpace space;
    uint32_t freeKB, totalKB;
  };
  // The first two figures multiply to a cluster's bytes. For example, 8 × 512 = 4096 bytes, 4 KB,
  // so 1000 free clusters give 4000 KB and 1500000 give 6000000 KB. With 512-byte clusters, 3
  // clusters round down to 1 KB and 1025 to 512 KB. 64 KB clusters times 0xFFFFFFFF pass 32 bits
  // and stop at 0xFFFFFFFF, as does a product past 64 bits, while 0 clusters still give 0.
  const Case cases[] = {
      {"a small volume keeps its last clusters", {8, 512, 1000, 1500000}, 4000, 6000000},
      {"half-kilobyte clusters", {1, 512, 3, 1025}, 1, 512},
      {"past 4 TB the figures stop at the top", {128, 512, 0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, 0xFFFFFFFF},
      {"a product past 64 bits", {0xFFFFFFFF, 0xFFFFFFFF, 2, 0}, 0xFFFFFFFF, 0},
  };
  FAFileSpec spec;
  ASSERT_EQ(FAMakeSpec(&spec, "C:\\Users\\u\\file.txt", 1), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(PLFileSetDiskSpace('C', &c.space), 0);
    // Both outputs start at 1, so a skipped write shows even where the expected total is 0.
    uint32_t freeKB = 1, totalKB = 1;
    EXPECT_EQ(FAGetDiskFree(&spec, &freeKB, &totalKB), 0);
    EXPECT_EQ(freeKB, c.freeKB);
    EXPECT_EQ(totalKB, c.totalKB);
    // The drive scan counts the same way.
    FADriveScan scan;
    FAOpenDriveScan(&scan);
    // The scan's first drive must report C:'s figures, computed with the same arithmetic.
    ASSERT_EQ(FANextDrive(&scan, nullptr), 0);
    EXPECT_EQ(scan.freeKB, c.freeKB);
    EXPECT_EQ(scan.totalKB, c.totalKB);
  }
  // A spec without a drive is on the current folder's; other drives must be there.
  FAFileSpec relative;
  ASSERT_EQ(FAMakeSpec(&relative, "file.txt", 1), 0);
  // Both outputs may be null.
  EXPECT_EQ(FAGetDiskFree(&relative, nullptr, nullptr), 0);
  FAFileSpec other;
  ASSERT_EQ(FAMakeSpec(&other, "D:\\x", 1), 0);
  // D: does not exist on this system.
  EXPECT_EQ(FAGetDiskFree(&other, nullptr, nullptr), NV3_ERR_OS_PATH_NOT_FOUND);
  FAFileSpec network;
  ASSERT_EQ(FAMakeSpec(&network, "\\\\server\\share\\x", 1), 0);
  EXPECT_EQ(FAGetDiskFree(&network, nullptr, nullptr), -PL_ERROR_BAD_NETPATH);
  // Null drops the override, so C: answers with the figures of the volume holding the temporary
  // folder.
  PLFileSetDiskSpace('C', nullptr);
  uint32_t freeKB = 0, totalKB = 0;
  EXPECT_EQ(FAGetDiskFree(&spec, &freeKB, &totalKB), 0); // the host volume's own figures
  EXPECT_GT(totalKB, 0u);
}

} // namespace
