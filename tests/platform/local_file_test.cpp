#include "platform/local_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/crash_child.h"
#include "tests/support/temp_drive.h"

namespace {

using LocalFile = TempDrive;

TEST(LocalFilePaths, FullPathFoldsDotsAndKeepsTheRoot) {
  ASSERT_EQ(PLFileSetCurrentFolder("C:\\cur\\rent"), 0);
  struct Case {
    const char *path;
    const char *full;
    int32_t namePart;
  };
  const Case cases[] = {
      {"x.txt", "C:\\cur\\rent\\x.txt", 12},
      {"..\\x.txt", "C:\\cur\\x.txt", 7},
      {"\\a\\b", "C:\\a\\b", 5},
      {"C:/a/./b/", "C:\\a\\b\\", -1},
      {"c:\\..\\..\\a", "C:\\a", 3},
      {"D:x", "D:\\x", 3}, // another drive: from its root
      {"C:x", "C:\\cur\\rent\\x", 12},
      {"\\\\srv\\share\\..\\..\\a", "\\\\srv\\share\\a", 12},
      {"C:", "C:\\cur\\rent", 7}, // the drive alone is its current folder
      {"C:\\", "C:\\", -1},
  };
  for (const Case &c : cases) {
    char out[64];
    int32_t part = 99;
    EXPECT_EQ(PLFileFullPath(c.path, out, sizeof out, &part), static_cast<int32_t>(std::strlen(c.full))) << c.path;
    EXPECT_STREQ(out, c.full) << c.path;
    EXPECT_EQ(part, c.namePart) << c.path;
  }
  char small[4] = "###";
  EXPECT_EQ(PLFileFullPath("\\abc", small, sizeof small, nullptr), 7); // "C:\abc" and its NUL
  EXPECT_STREQ(small, "###");
  EXPECT_EQ(PLFileFullPath("", small, sizeof small, nullptr), 0);
  PLFileSetCurrentFolder("C:\\");
}

TEST(LocalFilePaths, OnlyLettersNameDrives) {
  struct Case {
    int32_t c;
    char drive;
  };
  const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'Z', 'Z'}, {'@', 0},   {'[', 0},   {'`', 0},
                        {'{', 0},   {0, 0},     {':', 0},   {'1', 0},   {0x141, 0}, {-0x3F, 0}, {0xE1, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(PLFileDriveLetter(c.c), c.drive) << c.c;
  // Where a drive is given, each of them is taken or refused alike.
  EXPECT_EQ(PLFileSetDriveRoot('[', "/tmp", PL_DRIVE_FIXED), PL_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PLFileDriveType('@'), PL_DRIVE_NO_ROOT);
  char out[16];
  EXPECT_EQ(PLFileFullPath("[:x", out, sizeof out, nullptr), 6); // no drive: a name from the current folder
  EXPECT_STREQ(out, "C:\\[:x");
}

// Drive C:'s default folder comes from NV3_DRIVE_C, else XDG_DATA_HOME,
// else HOME; it is made, with the folders above it, at the first use of a
// path on the drive, and a mapping of the drive's own replaces it.
TEST(LocalFileDefaultDrive, DriveCStandsForTheUsersDataFolder) {
  char pattern[] = "/tmp/nv3-default-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string tmp = pattern;
  const char *names[] = {PL_DRIVE_C_VARIABLE, "XDG_DATA_HOME", "HOME"};
  std::vector<std::pair<bool, std::string>> saved;
  for (const char *name : names) {
    const char *value = std::getenv(name);
    saved.emplace_back(value != nullptr, value != nullptr ? value : "");
  }
  struct Case {
    const char *what;
    const char *own, *xdg, *home; // null: unset
    std::string root;             // empty: C: unmapped
  };
  const std::string own = tmp + "/own/drive", xdg = tmp + "/xdg", home = tmp + "/home";
  const Case cases[] = {
      {"its own variable first", own.c_str(), xdg.c_str(), home.c_str(), own},
      {"the user's data folder", nullptr, xdg.c_str(), home.c_str(), xdg + "/nv3/drive_c"},
      {"below the home folder", nullptr, nullptr, home.c_str(), home + "/.local/share/nv3/drive_c"},
      {"a data folder that is not absolute", nullptr, "rel", home.c_str(), home + "/.local/share/nv3/drive_c"},
      {"its own variable empty: none", "", xdg.c_str(), home.c_str(), ""},
      {"nothing to go by", nullptr, nullptr, nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const char *values[] = {c.own, c.xdg, c.home};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    ASSERT_EQ(PLFileMapDefaultDrive(), c.root.empty() ? PL_ERROR_PATH_NOT_FOUND : 0);
    EXPECT_EQ(PLFileDriveIsDefault('C'), c.root.empty() ? 0 : 1);
    EXPECT_EQ(PLFileDriveType('C'), c.root.empty() ? PL_DRIVE_NO_ROOT : PL_DRIVE_FIXED);
    PLFile file = PL_NO_FILE;
    const int32_t made = PLFileOpen("C:\\trace.txt", PL_FILE_WRITE, 0, PL_CREATE_ALWAYS, &file);
    if (c.root.empty()) {
      EXPECT_EQ(made, PL_ERROR_PATH_NOT_FOUND);
    } else {
      ASSERT_EQ(made, 0);
      PLFileClose(file);
      EXPECT_TRUE(std::filesystem::exists(c.root + "/trace.txt"));
    }
  }
  // A folder given for the drive is no longer its default one.
  ASSERT_EQ(PLFileSetDriveRoot('C', tmp.c_str(), PL_DRIVE_FIXED), 0);
  EXPECT_EQ(PLFileDriveIsDefault('C'), 0);
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].first) {
      setenv(names[i], saved[i].second.c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
  PLFileMapDefaultDrive();
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
}

TEST_F(LocalFile, EachFailureGivesThePlatformsNumber) {
  Put("file.txt", "data");
  Folder("dir");
  PLFile open = PL_NO_FILE;
  ASSERT_EQ(PLFileOpen("C:\\file.txt", PL_FILE_READ | PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &open), 0);
  PLFile f = PL_NO_FILE;
  uint32_t attributes = 0;
  struct Case {
    const char *what;
    int32_t got;
    int32_t expected;
  };
  const Case cases[] = {
      {"open missing file", PLFileOpen("C:\\none.txt", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 2},
      {"open in missing folder", PLFileOpen("C:\\no\\x.txt", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 3},
      {"create in missing folder", PLFileOpen("C:\\no\\x.txt", PL_FILE_WRITE, 0, PL_CREATE_NEW, &f), 3},
      {"create existing", PLFileOpen("C:\\dir", PL_FILE_WRITE, 0, PL_CREATE_NEW, &f), 80},
      {"open a folder", PLFileOpen("C:\\dir", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 5},
      {"second writer", PLFileOpen("C:\\file.txt", PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &f), 32},
      {"unmapped drive", PLFileOpen("Q:\\x", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 3},
      {"network path", PLFileOpen("\\\\srv\\s\\x", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 53},
      {"bad character", PLFileOpen("C:\\a|b", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 123},
      {"wildcard outside a search", PLFileOpen("C:\\*.txt", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 123},
      {"delete missing file", PLFileDelete("C:\\none.txt"), 2},
      {"delete in missing folder", PLFileDelete("C:\\no\\none.txt"), 3},
      {"delete open file", PLFileDelete("C:\\file.txt"), 32},
      {"delete a folder", PLFileDelete("C:\\dir"), 5},
      {"rename open file", PLFileMove("C:\\file.txt", "C:\\other.txt", 0), 32},
      {"rename onto a folder", PLFileMove("C:\\dir", "C:\\file.txt", 0), 183},
      {"rename missing", PLFileMove("C:\\none.txt", "C:\\x.txt", 0), 2},
      {"rename into missing folder", PLFileMove("C:\\dir", "C:\\no\\dir", 0), 3},
      {"folder exists", PLFileCreateFolder("C:\\dir"), 183},
      {"folder's parent missing", PLFileCreateFolder("C:\\no\\dir"), 3},
      {"attributes of missing", PLFileGetAttributes("C:\\dir\\none", &attributes), 2},
      {"attributes in missing folder", PLFileGetAttributes("C:\\no\\none", &attributes), 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(f, PL_NO_FILE);
  EXPECT_EQ(PLFileClose(open), 0);
  EXPECT_EQ(PLFileClose(open), PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(Get("file.txt"), "data");
}

TEST_F(LocalFile, SharingFollowsAccessAgainstWhatOthersAllow) {
  Put("s.bin", "x");
  const uint32_t R = PL_FILE_READ, W = PL_FILE_WRITE, RW = R | W;
  struct Case {
    uint32_t access1, share1, access2, share2;
    bool allowed;
  };
  const Case cases[] = {
      {R, RW, R, RW, true},  // readers together
      {RW, R, R, RW, true},  // one writer, then a reader
      {R, RW, RW, R, true},  // a reader, then one writer
      {RW, R, RW, R, false}, // two writers
      {RW, R, R, R, false},  // a reader that refuses the writer already there
      {R, R, W, RW, false},  // a writer that the reader refuses
      {W, 0, R, RW, false},  // an open that shares nothing
      {R, RW, R, 0, false},  // a newcomer that wants to share nothing
  };
  for (const Case &c : cases) {
    PLFile a = PL_NO_FILE, b = PL_NO_FILE;
    ASSERT_EQ(PLFileOpen("C:\\s.bin", c.access1, c.share1, PL_OPEN_EXISTING, &a), 0);
    EXPECT_EQ(PLFileOpen("C:\\s.bin", c.access2, c.share2, PL_OPEN_EXISTING, &b), c.allowed ? 0 : 32)
        << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (b != PL_NO_FILE) PLFileClose(b);
    PLFileClose(a);
  }
  // A closed open leaves nothing behind, and emptying waits for the check.
  PLFile w = PL_NO_FILE, e = PL_NO_FILE;
  ASSERT_EQ(PLFileOpen("C:\\s.bin", RW, R, PL_OPEN_EXISTING, &w), 0);
  EXPECT_EQ(PLFileOpen("C:\\s.bin", W, R, PL_CREATE_ALWAYS, &e), 32);
  EXPECT_EQ(Get("s.bin"), "x");
  PLFileClose(w);
  EXPECT_EQ(PLFileOpen("C:\\s.bin", W, R, PL_CREATE_ALWAYS, &e), 0);
  PLFileClose(e);
  EXPECT_EQ(Get("s.bin"), "");
}

TEST_F(LocalFile, AnotherProcessSeesTheSharing) {
  Put("p.bin", "x");
  PLFile w = PL_NO_FILE;
  ASSERT_EQ(PLFileOpen("C:\\p.bin", PL_FILE_READ | PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &w), 0);
  pid_t child = fork();
  if (child == 0) {
    PLFile f = PL_NO_FILE;
    int32_t writer = PLFileOpen("C:\\p.bin", PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &f);
    int32_t reader = PLFileOpen("C:\\p.bin", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f);
    _exit(writer == 32 && reader == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  PLFileClose(w);
}

TEST_F(LocalFile, ReadWriteSeekAndSize) {
  PLFile f = PL_NO_FILE;
  ASSERT_EQ(PLFileOpen("C:\\rw.bin", PL_FILE_READ | PL_FILE_WRITE, PL_FILE_READ, PL_CREATE_NEW, &f), 0);
  uint32_t done = 0;
  EXPECT_EQ(PLFileWrite(f, "hello world", 11, &done), 0);
  EXPECT_EQ(done, 11u);
  int64_t at = -1;
  EXPECT_EQ(PLFileSeek(f, -5, 2, &at), 0);
  EXPECT_EQ(at, 6);
  char buf[16] = {};
  EXPECT_EQ(PLFileRead(f, buf, sizeof buf, &done), 0); // the end is no error
  EXPECT_EQ(done, 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(PLFileSeek(f, -1, 0, &at), PL_ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(PLFileSetSize(f, 5), 0);
  int64_t size = 0;
  EXPECT_EQ(PLFileGetSize(f, &size), 0);
  EXPECT_EQ(size, 5);
  PLFileClose(f);
  EXPECT_EQ(Get("rw.bin"), "hello");

  ASSERT_EQ(PLFileOpen("C:\\rw.bin", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 0);
  EXPECT_EQ(PLFileWrite(f, "x", 1, &done), PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(PLFileSetSize(f, 0), PL_ERROR_ACCESS_DENIED);
  PLFileClose(f);
}

TEST_F(LocalFile, MoveNeverReplacesUnlessAskedAndFilesOnly) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  EXPECT_EQ(PLFileMove("C:\\a.txt", "C:\\b.txt", 0), PL_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Get("b.txt"), "B");
  EXPECT_EQ(PLFileMove("C:\\a.txt", "C:\\b.txt", 1), 0);
  EXPECT_EQ(Get("b.txt"), "A");
  EXPECT_FALSE(There("a.txt"));
  Folder("d");
  EXPECT_EQ(PLFileMove("C:\\b.txt", "C:\\d", 1), PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(PLFileMove("C:\\b.txt", "C:\\d\\b.txt", 0), 0);
  EXPECT_EQ(PLFileMove("C:\\d", "C:\\e", 0), 0); // folders move too
  EXPECT_EQ(Get("e/b.txt"), "A");
}

TEST_F(LocalFile, ReplaceSwapsTheContentUnderAnOpenHandle) {
  Put("doc.txt", "old content");
  Put("new.tmp", "NEW");
  PLFile f = PL_NO_FILE, reader = PL_NO_FILE;
  ASSERT_EQ(PLFileOpen("C:\\doc.txt", PL_FILE_READ | PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &f), 0);
  ASSERT_EQ(PLFileSeek(f, 2, 0, nullptr), 0);

  ASSERT_EQ(PLFileOpen("C:\\doc.txt", PL_FILE_READ, 3, PL_OPEN_EXISTING, &reader), 0);
  EXPECT_EQ(PLFileReplace(f, "C:\\new.tmp"), PL_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Get("doc.txt"), "old content");
  PLFileClose(reader);

  ASSERT_EQ(PLFileReplace(f, "C:\\new.tmp"), 0);
  EXPECT_FALSE(There("new.tmp"));
  EXPECT_EQ(Get("doc.txt"), "NEW");
  char c = 0;
  uint32_t done = 0;
  EXPECT_EQ(PLFileRead(f, &c, 1, &done), 0); // the position stayed at 2
  EXPECT_EQ(c, 'W');
  // The handle still holds its sharing.
  EXPECT_EQ(PLFileOpen("C:\\doc.txt", PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &reader), 32);
  PLFileClose(f);
}

// Each step of a replace can fail: up to the rename nothing changes; after
// it (the folders' flush) the new content is in place. Either way the handle
// stays on the file that has the name, never on a nameless one.
TEST_F(LocalFile, ReplaceFailingAtEachStepKeepsTheHandleOnTheNamedFile) {
  struct Case {
    const char *step;
    bool replaced;
  };
  const Case steps[] = {
      {"the call", false},   {"opening the replacement", false}, {"flushing it", false},
      {"the rename", false}, {"flushing the folder", true},
  };
  for (uint64_t n = 1; n <= std::size(steps) + 1; ++n) {
    const char *step = n <= std::size(steps) ? steps[n - 1].step : "none";
    const bool replaced = n > std::size(steps) || steps[n - 1].replaced;
    Put("doc.txt", "old content");
    Put("new.tmp", "NEW");
    PLFile f = PL_NO_FILE;
    ASSERT_EQ(PLFileOpen("C:\\doc.txt", PL_FILE_READ | PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &f), 0);
    ASSERT_EQ(PLFileSeek(f, 1, 0, nullptr), 0);
    PLFailFileOperation(n, PL_ERROR_IO_DEVICE);
    EXPECT_EQ(PLFileReplace(f, "C:\\new.tmp"), n <= std::size(steps) ? PL_ERROR_IO_DEVICE : 0) << step;
    PLFailFileOperation(0, 0);
    EXPECT_EQ(Get("doc.txt"), replaced ? "NEW" : "old content") << step;
    EXPECT_EQ(There("new.tmp"), !replaced) << step;
    // The handle reads what the name holds, from where it stood.
    char c = 0;
    uint32_t done = 0;
    EXPECT_EQ(PLFileRead(f, &c, 1, &done), 0) << step;
    EXPECT_EQ(c, replaced ? 'E' : 'l') << step;
    EXPECT_EQ(PLFileWrite(f, "!", 1, &done), 0) << step;
    EXPECT_EQ(PLFileClose(f), 0) << step;
    EXPECT_EQ(Get("doc.txt"), replaced ? "NE!" : "ol! content") << step;
    // Nothing of the handle's sharing is left behind.
    EXPECT_EQ(PLFileDelete("C:\\doc.txt"), 0) << step;
    PLFileDelete("C:\\new.tmp");
  }
}

TEST_F(LocalFile, FindListsMatchesInNameOrder) {
  Put("b.TXT", "");
  Put("a.txt", "");
  Put("c.dat", "");
  Folder("sub");
  Put("sub/z.txt", "");
  auto list = [](const char *pattern) {
    std::vector<std::string> names;
    PLFindHandle find = nullptr;
    PLFileEntry entry;
    int32_t e = PLFileFindFirst(pattern, &find, &entry);
    while (e == 0) {
      names.push_back(std::string(entry.name) + ((entry.attributes & PL_ATTR_DIRECTORY) ? "\\" : ""));
      e = PLFileFindNext(find, &entry);
    }
    PLFileFindClose(find);
    if (e != PL_ERROR_NO_MORE_FILES) names.push_back("error " + std::to_string(e));
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(list("C:\\*"), (V{"a.txt", "b.TXT", "c.dat", "sub\\"})); // no dots at the root
  EXPECT_EQ(list("C:\\*.txt"), (V{"a.txt", "b.TXT"}));
  EXPECT_EQ(list("C:\\?.*"), (V{"a.txt", "b.TXT", "c.dat"}));
  EXPECT_EQ(list("C:\\sub\\*"), (V{".\\", "..\\", "z.txt"}));
  EXPECT_EQ(list("C:\\*.none"), (V{"error 2"}));
  EXPECT_EQ(list("C:\\nosub\\*"), (V{"error 3"}));
}

TEST_F(LocalFile, TheNthOperationFailsOnceWithTheChosenError) {
  Put("f.txt", "abc");
  PLFile f = PL_NO_FILE;
  const uint64_t before = PLFileOperationCount();
  PLFailFileOperation(2, PL_ERROR_IO_DEVICE);
  ASSERT_EQ(PLFileOpen("C:\\f.txt", PL_FILE_READ, 3, PL_OPEN_EXISTING, &f), 0);
  char buf[4] = {};
  uint32_t done = 9;
  EXPECT_EQ(PLFileRead(f, buf, 3, &done), PL_ERROR_IO_DEVICE);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(PLFileRead(f, buf, 3, &done), 0); // nothing moved by the failed call
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(PLFileOperationCount(), before + 3);

  PLFailFileOperation(1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(PLFileClose(f), PL_ERROR_DISK_FULL); // the handle is given up all the same
  EXPECT_EQ(PLFileClose(f), PL_ERROR_INVALID_HANDLE);

  PLFailFileOperation(1, PL_ERROR_ACCESS_DENIED);
  PLFailFileOperation(0, 0);
  EXPECT_EQ(PLFileDelete("C:\\f.txt"), 0);
}

TEST_F(LocalFile, FlushVolumeTakesOnlyADevicePathOfAMappedDrive) {
  // Each text in a block of exactly its own size, so that a look past its
  // NUL is caught.
  struct Case {
    const char *path;
    int32_t expected;
  };
  const Case cases[] = {
      {"\\\\.\\c:", 0},
      {"\\\\.\\C:", 0},
      {"\\\\.\\q:", PL_ERROR_PATH_NOT_FOUND}, // no root for Q:
      {"\\\\.\\", PL_ERROR_INVALID_PARAMETER},
      {"\\\\.\\c", PL_ERROR_INVALID_PARAMETER},
      {"\\\\.\\c:\\", PL_ERROR_INVALID_PARAMETER},
      {"C:\\", PL_ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    const std::vector<char> exact(c.path, c.path + std::strlen(c.path) + 1);
    EXPECT_EQ(PLFileFlushVolume(exact.data()), c.expected) << c.path;
  }
  EXPECT_EQ(PLFileFlushVolume(nullptr), PL_ERROR_INVALID_PARAMETER);
}

// --- The sector model of a power cut ---

// Bytes as runs, "a*100 b*50 \0*512", so that a difference reads short.
std::string Runs(const std::string &bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 1;
    while (i + n < bytes.size() && bytes[i + n] == bytes[i])
      ++n;
    out += (out.empty() ? "" : " ") + (bytes[i] == '\0' ? std::string("\\0") : std::string(1, bytes[i])) + "*" +
           std::to_string(n);
    i += n;
  }
  return out;
}

// Two files with flushed and unflushed writes, cut by the sector model in a
// child. p.bin: 1024 'a' flushed, then 50 'b' at 100 (sector 0) and 1024
// 'c' appended (sectors 1024 and 1536); q.bin: created, 100 'q' written.
// The units in order: p's length (0), p's sectors 0, 1024, 1536 (1 to 3),
// q's length (4), q's sector 0 (5).
class PowerCut : public TempDrive {
protected:
  void TearDown() override {
    PLFileSetSectorCut(nullptr);
    TempDrive::TearDown();
  }
  // Runs the writes in a child that the cut ends at p's next flush; the
  // child's status.
  int Cut(const PLSectorCut &cut) {
    std::remove(Host("p.bin").c_str());
    std::remove(Host("q.bin").c_str());
    return RunCrashChild(
        [&] {
          PLFileSimulateDurability(1);
          PLFileSetSectorCut(&cut);
          PLFile p = PL_NO_FILE, q = PL_NO_FILE;
          uint32_t done = 0;
          if (PLFileOpen("C:\\p.bin", 3, 0, PL_CREATE_ALWAYS, &p) != 0) return 1;
          PLFileWrite(p, std::string(1024, 'a').data(), 1024, &done);
          PLFileFlush(p);
          if (PLFileOpen("C:\\q.bin", 3, 0, PL_CREATE_ALWAYS, &q) != 0) return 1;
          PLFileWriteAt(p, 100, std::string(50, 'b').data(), 50, &done);
          PLFileWriteAt(p, 1024, std::string(1024, 'c').data(), 1024, &done);
          PLFileWrite(q, std::string(100, 'q').data(), 100, &done);
          if (PLFileCutUnits() != 6) return 2;
          PLFileCrashAt(1, PL_CRASH_POWER_CUT, PL_POWER_SECTORS);
          PLFileFlush(p);
          return 3;
        },
        0, PL_CRASH_NONE, 0);
  }
  static PLSectorCut Mask(uint64_t bits, int32_t tear = -1, int32_t tearBytes = 0) {
    return PLSectorCut{0, bits, tear, tearBytes, nullptr, nullptr};
  }
};

TEST_F(PowerCut, EachSectorAndEachLengthLastsOrNotOnItsOwn) {
  const std::string a(1024, 'a'), b(50, 'b'), c(512, 'c'), z(512, '\0');
  const std::string pNew = a.substr(0, 100) + b + a.substr(0, 874);
  const struct {
    const char *what;
    PLSectorCut cut;
    std::string p, q;
  } cases[] = {
      {"nothing lasts", Mask(0), a, ""},
      {"everything lasts", Mask(0x3F), pNew + c + c, std::string(100, 'q')},
      {"the sectors without the lengths", Mask(0x2E), pNew, ""},
      {"a later sector without an earlier one", Mask(0x09), a + z + c, ""},
      {"a length without its sector", Mask(0x10), a, std::string(100, '\0')},
      {"a torn sector: its first half", Mask(0x01, 3), a + z + c.substr(0, 256) + z.substr(256), ""},
      {"a sector torn after 10 bytes", Mask(0x01, 2, 10), a + c.substr(0, 10) + z.substr(10) + z, ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(Cut(k.cut), PL_CRASH_STATUS);
    EXPECT_EQ(Runs(Get("p.bin")), Runs(k.p));
    EXPECT_EQ(Runs(Get("q.bin")), Runs(k.q));
  }
  // Every subset of the six units leaves files of their own, each sector as
  // written or as the disk had it, except that the sectors past a length
  // that was lost are lost with it: p ends in 8 ways with its length and 2
  // without, q in 2 and 1.
  std::set<std::string> outcomes;
  for (uint64_t mask = 0; mask < 64; ++mask) {
    ASSERT_EQ(Cut(Mask(mask)), PL_CRASH_STATUS);
    const std::string p = Get("p.bin"), q = Get("q.bin");
    outcomes.insert(p + "|" + q);
    for (size_t s = 0; s < p.size(); s += 512) {
      const std::string sector = p.substr(s, 512);
      EXPECT_TRUE(sector == (pNew + c + c).substr(s, 512) || sector == (a + z + z).substr(s, 512)) << mask << " " << s;
    }
  }
  EXPECT_EQ(outcomes.size(), size_t((8 + 2) * (2 + 1)));
}

TEST_F(PowerCut, ASeedChoosesTheSameSectorsEveryTime) {
  std::set<std::string> outcomes;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const PLSectorCut cut{PL_CUT_SEED, seed, -1, 0, nullptr, nullptr};
    ASSERT_EQ(Cut(cut), PL_CRASH_STATUS);
    const std::string first = Get("p.bin") + "|" + Get("q.bin");
    ASSERT_EQ(Cut(cut), PL_CRASH_STATUS);
    EXPECT_EQ(Get("p.bin") + "|" + Get("q.bin"), first) << seed;
    outcomes.insert(first);
  }
  EXPECT_GT(outcomes.size(), 2u);
}

// A routine may choose by file and place: here q's units and p's last
// sector last, p's other sectors are torn, p's length is lost.
int32_t KeepQAndPsLastSector(const PLCutUnit *unit, void *) {
  const std::string host = unit->host;
  const bool p = host.size() >= 5 && host.compare(host.size() - 5, 5, "p.bin") == 0;
  if (!p || unit->offset == 1536) return PL_CUT_KEEP;
  return unit->offset < 0 ? PL_CUT_LOSE : PL_CUT_TEAR;
}

TEST_F(PowerCut, AChoiceRoutineDecidesByFileAndPlace) {
  ASSERT_EQ(Cut(PLSectorCut{0, 0, -1, 0, KeepQAndPsLastSector, nullptr}), PL_CRASH_STATUS);
  EXPECT_EQ(Runs(Get("p.bin")), "a*100 b*50 a*874") << "cut to its flushed length";
  EXPECT_EQ(Runs(Get("q.bin")), "q*100");
}

int32_t KeepLengthsOnly(const PLCutUnit *unit, void *) { return unit->offset < 0 ? PL_CUT_KEEP : PL_CUT_LOSE; }

// A lost sector past what a file kept reads zeros, or with the stale flag
// what the freed block held before: the bytes a flushed shrink cut off, the
// content of a deleted file of that name, and the bytes a truncation in the
// same window freed.
TEST_F(PowerCut, ALostSectorPastTheKeptDataReadsZerosOrAFreedBlock) {
  const std::string o(2048, 'o'), n(1024, 'n'), z(2048, '\0');
  const struct {
    const char *what;
    uint32_t flags;
    std::string shrunk, deleted, truncated;
  } cases[] = {
      {"zeros", 0, o.substr(0, 512) + z.substr(0, 1536), z.substr(0, 1024), z.substr(0, 1024)},
      {"stale", PL_CUT_STALE, o, o.substr(0, 1024), o.substr(0, 1024)},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    for (const char *name : {"s.bin", "d.bin", "t.bin"})
      std::remove(Host(name).c_str());
    const int status = RunCrashChild(
        [&] {
          PLFileSimulateDurability(1);
          // Only the lengths last.
          const PLSectorCut cut{k.flags, 0, -1, 0, KeepLengthsOnly, nullptr};
          PLFileSetSectorCut(&cut);
          PLFile s = PL_NO_FILE, d = PL_NO_FILE, t = PL_NO_FILE;
          uint32_t done = 0;
          if (PLFileOpen("C:\\s.bin", 3, 0, PL_CREATE_ALWAYS, &s) != 0) return 1;
          if (PLFileOpen("C:\\d.bin", 3, 0, PL_CREATE_ALWAYS, &d) != 0) return 1;
          if (PLFileOpen("C:\\t.bin", 3, 0, PL_CREATE_ALWAYS, &t) != 0) return 1;
          PLFileWrite(s, o.data(), 2048, &done);
          PLFileWrite(d, o.data(), 1024, &done);
          PLFileWrite(t, o.data(), 1024, &done);
          PLFileFlushVolume("\\\\.\\C:");
          PLFileSetSize(s, 512);
          PLFileFlush(s);
          PLFileWriteAt(s, 512, n.data(), 1024, &done);
          PLFileWriteAt(s, 1536, n.data(), 512, &done);
          PLFileClose(d);
          if (PLFileDelete("C:\\d.bin") != 0) return 2;
          if (PLFileOpen("C:\\d.bin", 3, 0, PL_CREATE_ALWAYS, &d) != 0) return 1;
          PLFileWrite(d, n.data(), 1024, &done);
          PLFileSetSize(t, 0);
          PLFileWriteAt(t, 0, n.data(), 1024, &done);
          PLFileCrashAt(1, PL_CRASH_POWER_CUT, PL_POWER_SECTORS);
          PLFileFlush(s);
          return 3;
        },
        0, PL_CRASH_NONE, 0);
    ASSERT_EQ(status, PL_CRASH_STATUS);
    EXPECT_EQ(Runs(Get("s.bin")), Runs(k.shrunk));
    EXPECT_EQ(Runs(Get("d.bin")), Runs(k.deleted));
    EXPECT_EQ(Runs(Get("t.bin")), Runs(k.truncated));
  }
}

} // namespace
