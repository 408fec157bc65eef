/*
 * Tests the file-access layer on a temporary drive: splitting specs from and joining them into
 * drive, folder and name; the code each file operation gives; plain and memory-buffered reads and
 * writes; positional transfers past 4 GiB; replacing moves; write-back when a flush or close
 * fails; temp names, file information, folder scans, walks and drive scans. Specs on drive C name
 * the files that the fixture's Put, Get, Folder and Names handle through the host.
 * PLFailFileOperation and PLFailAllocation make a coming platform call fail so error paths run.
 * FAGetError(nullptr) reads the error left by calls that give no file record.
 */
#include "toolkit/foundation/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/alert_sink.h"
#include "platform/local_memory.h"
#include "tests/support/temp_drive.h"
#include "toolkit/foundation/file_tools.h"

namespace {

// Starts from an initialised spec, so a path without a drive keeps the one FAInitSpec gives, and
// fails the calling test if the path is refused.
FAFileSpec Spec(const char *path) {
  FAFileSpec spec;
  FAInitSpec(&spec);
  EXPECT_EQ(FAMakeSpec(&spec, path, 0), 0) << path;
  return spec;
}

// A spec that lives as long as the test program (the operations take pointers).
const FAFileSpec *At(const char *path) {
  // Operations keep the pointers they are given, so each spec needs a fixed address: a deque never
  // moves its elements when another is pushed on the back, and the specs stay until the program
  // ends.
  static std::deque<FAFileSpec> kept;
  kept.push_back(Spec(path));
  return &kept.back();
}

std::string PathOf(const FAFileSpec &spec) {
  char path[300];
  // Parts 0 asks for drive, folder and name together.
  FASpecToPath(&spec, path, sizeof path, 0);
  return path;
}

// Gathers the arguments into a va_list so FAVPrintf can be called with a buffer of the test's own.
int32_t FAVPrintfOf(FAFile *file, char *buffer, int32_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = FAVPrintf(file, format, args, buffer, size);
  va_end(args);
  return result;
}

// Compares every byte, including padding and bytes past each terminator, so a refused call must
// leave the whole record as it was.
bool SameSpec(const FAFileSpec &a, const FAFileSpec &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- Specifications (no files) ---

TEST(FASpec, PathSplitsIntoDriveFolderAndName) {
  // A byte count of -2 takes the path up to its NUL. With clear 0 a path without a drive keeps the
  // spec's drive C; with 1 the drive goes to 0. The folder runs to the last backslash, and a
  // network path keeps its server and share in the folder.
  struct Case {
    const char *path;
    int32_t clear;
    uint16_t drive;
    const char *folder;
    const char *name;
  };
  const Case cases[] = {
      {"D:\\data\\x.txt", 0, 'D', "\\data\\", "x.txt"},
      {"x.txt", 0, 'C', "", "x.txt"}, // the drive stays
      {"x.txt", 1, 0, "", "x.txt"},   // cleared: no drive
      {"\\\\srv\\share\\f", 1, 0, "\\\\srv\\share\\", "f"},
      {"e:rel\\y", 0, 'e', "rel\\", "y"},
      {"C:\\only\\", 0, 'C', "\\only\\", ""},
      {"", 0, 'C', "", ""},
  };
  for (const Case &c : cases) {
    FAFileSpec spec;
    FAInitSpec(&spec);
    ASSERT_EQ(FAPathToSpec(&spec, c.path, -2, c.clear), 0) << c.path;
    EXPECT_EQ(spec.drive, c.drive) << c.path;
    EXPECT_STREQ(spec.folder, c.folder) << c.path;
    EXPECT_STREQ(spec.name, c.name) << c.path;
  }
  // A byte count stops the path where it says.
  FAFileSpec spec;
  // Seven bytes of the path are "C:\a\bc", so the name stops at "bc".
  ASSERT_EQ(FAPathToSpec(&spec, "C:\\a\\bcdef", 7, 1), 0);
  EXPECT_STREQ(spec.folder, "\\a\\");
  EXPECT_STREQ(spec.name, "bc");
  // A count of 0 reads nothing: the path may end where it starts.
  const std::vector<char> block(1, 'D');
  // A pointer one past the block's end is fine because a count of 0 reads nothing; clear 1 still
  // empties the drive.
  ASSERT_EQ(FAPathToSpec(&spec, block.data() + 1, 0, 1), 0);
  EXPECT_EQ(spec.drive, 0);
  EXPECT_STREQ(spec.folder, "");
  EXPECT_STREQ(spec.name, "");
}

// A folder of 255 characters and a name of 63 fit, and one more character in either is refused. A
// refused spec must stay unchanged, with the error left for FAGetError(nullptr).
TEST(FASpec, PartsOverTheirLimitsAreRefusedAndChangeNothing) {
  // A backslash, 253 characters and a backslash: 255 characters in all.
  const std::string folder255 = "\\" + std::string(253, 'f') + "\\";
  const std::string name63(63, 'n');
  struct Case {
    std::string path;
    bool fits;
  };
  const Case cases[] = {
      {"C:" + folder255 + name63, true},
      {"C:" + folder255 + "x\\" + name63, false}, // folder of 257
      {"C:" + folder255.substr(1) + "\\" + name63, true},
      {"C:\\" + name63 + "n", false}, // name of 64
  };
  for (const Case &c : cases) {
    FAFileSpec spec = Spec("C:\\keep\\me.txt");
    const FAFileSpec before = spec;
    EXPECT_EQ(FAMakeSpec(&spec, c.path.c_str(), 1), c.fits ? 0 : NV3_ERR_GEN_BAD_ARGUMENT) << c.path.size();
    EXPECT_EQ(FAGetError(nullptr), c.fits ? 0 : NV3_ERR_GEN_BAD_ARGUMENT);
    if (!c.fits) {
      EXPECT_TRUE(SameSpec(spec, before));
    }
  }
  FAFileSpec spec;
  // Counts below -2 are refused, as is a missing spec.
  EXPECT_EQ(FAPathToSpec(&spec, "x", -3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FAPathToSpec(nullptr, "x", -2, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Parts select what is written; the return is the number of characters written, and nothing goes
// past size. Worked: size 9 leaves room for the 8 characters of "D:\data\" and the NUL; with size
// 2 "D:" does not fit, so only one folder character is written.
TEST(FASpec, SpecToPathWritesTheAskedPartsWithinTheBuffer) {
  const FAFileSpec local = Spec("D:\\data\\x.txt");
  const FAFileSpec network = Spec("\\\\srv\\share\\y.txt");
  struct Case {
    const FAFileSpec *spec;
    uint32_t parts;
    int32_t size;
    const char *text;
  };
  const Case cases[] = {
      {&local, 0, 64, "D:\\data\\x.txt"},
      {&local, FA_PART_DRIVE, 64, "D:"},
      {&local, FA_PART_FOLDER, 64, "D:\\data\\"},
      {&local, FA_PART_NAME, 64, "\\data\\x.txt"}, // the drive only with drive or folder
      {&local, FA_PART_DRIVE | FA_PART_NAME, 64, "D:\\data\\x.txt"},
      {&local, 0, 9, "D:\\data\\"}, // cut to the room
      {&local, 0, 2, "\\"},         // no room for the drive
      {&network, 0, 64, "\\\\srv\\share\\y.txt"},
  };
  for (const Case &c : cases) {
    char out[65];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(FASpecToPath(c.spec, out, c.size, c.parts), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
    // The byte at size stays '#', so even the NUL is kept inside the buffer.
    EXPECT_EQ(out[c.size], '#');
  }
  char out[4];
  // A buffer size of 0 leaves no room even for the NUL and is refused.
  EXPECT_EQ(FASpecToPath(&local, out, 0, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Resolving moves any folder part of the name into the folder. isFolder and wasEmpty report
// whether the spec names a folder and whether its name was empty, and container is the parent for
// a folder, the own folder for a file. FA_RESOLVE_FOLD takes a plain name as a folder, while
// FA_RESOLVE_BACKSLASH only adds a missing trailing backslash. A name holding a drive and a full
// folder replaces the folder.
TEST(FASpec, ResolveBringsASpecIntoItsPlainForm) {
  struct Case {
    const char *folder;
    const char *name;
    int32_t mode;
    const char *outFolder, *outName, *container;
    int32_t isFolder, wasEmpty;
  };
  const Case cases[] = {
      {"\\a\\", "b.txt", 0, "\\a\\", "b.txt", "\\a\\", 0, 0},
      {"\\a\\", "b\\c\\d.txt", 0, "\\a\\b\\c\\", "d.txt", "\\a\\b\\c\\", 0, 0},
      {"\\a\\", "sub\\", 0, "\\a\\sub\\", "", "\\a\\", 1, 0},
      {"\\a\\b\\", "", 0, "\\a\\b\\", "", "\\a\\", 1, 1},
      {"\\", "", 0, "\\", "", "\\", 1, 1},
      {"\\a\\", "E:\\x\\y.txt", 0, "\\x\\", "y.txt", "\\x\\", 0, 0},
      {"\\a\\", "b", FA_RESOLVE_FOLD, "\\a\\b\\", "", "\\a\\", 1, 0},
      {"\\a", "b", FA_RESOLVE_FOLD, "\\a\\b\\", "", "\\a\\", 1, 0},
      {"\\a", "b", FA_RESOLVE_BACKSLASH, "\\a\\", "b", "\\a\\", 0, 0},
      {"rel", "", FA_RESOLVE_BACKSLASH, "rel\\", "", "rel\\", 1, 1},
  };
  for (const Case &c : cases) {
    FAFileSpec spec;
    FAInitSpec(&spec);
    std::strcpy(spec.folder, c.folder);
    std::strcpy(spec.name, c.name);
    FAFileSpec container;
    int32_t isFolder = -1, wasEmpty = -1;
    ASSERT_EQ(FAResolveSpecEx(&spec, &container, &isFolder, &wasEmpty, c.mode), 0) << c.folder << c.name;
    EXPECT_STREQ(spec.folder, c.outFolder) << c.folder << c.name;
    EXPECT_STREQ(spec.name, c.outName) << c.folder << c.name;
    EXPECT_STREQ(container.folder, c.container) << c.folder << c.name;
    EXPECT_STREQ(container.name, "");
    EXPECT_EQ(isFolder, c.isFolder) << c.folder << c.name;
    EXPECT_EQ(wasEmpty, c.wasEmpty) << c.folder << c.name;
  }
  // Moving the name's folder part into a full folder is refused, spec kept.
  FAFileSpec spec;
  FAInitSpec(&spec);
  // 250 characters of folder plus "sub\more\" would make 259, past the 255 a folder holds.
  std::memset(spec.folder, 'f', 250);
  std::strcpy(spec.name, "sub\\more\\x");
  const FAFileSpec before = spec;
  EXPECT_EQ(FAResolveSpec(&spec, nullptr, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_TRUE(SameSpec(spec, before));
}

// Mode 0 returns the length without trailing backslashes and leaves the text alone. Mode 1 keeps
// exactly one trailing backslash and returns the new length, so a text without one needs room to
// add it.
TEST(FASpec, BackslashTrimmingNamePartsAndDecoration) {
  char text[8] = "ab\\\\";
  EXPECT_EQ(FATrimBackslashes(text, sizeof text, 0), 2);
  EXPECT_STREQ(text, "ab\\\\");
  EXPECT_EQ(FATrimBackslashes(text, sizeof text, 1), 3);
  EXPECT_STREQ(text, "ab\\");
  char full[4] = "abc";
  EXPECT_EQ(FATrimBackslashes(full, sizeof full, 1), NV3_ERR_GEN_BAD_ARGUMENT); // no room for the backslash
  EXPECT_STREQ(full, "abc");

  char c[] = "x\\";
  // -2 marks a NUL-terminated string, -1 a string whose first byte is its length, which drops from
  // 2 to 1.
  EXPECT_EQ(FAStripTrailingBackslash(c, -2), 1);
  EXPECT_STREQ(c, "x");
  unsigned char p[] = {2, 'y', '\\'};
  EXPECT_EQ(FAStripTrailingBackslash(reinterpret_cast<char *>(p), -1), 1);
  EXPECT_EQ(p[0], 1);
  // "x" has no trailing backslash, so its length 1 comes back unchanged.
  EXPECT_EQ(FAStripTrailingBackslash(c, 1), 1);

  struct Part {
    const char *name;
    int32_t size;
    const char *part;
    int32_t result;
  };
  // The part after the last backslash is copied, and '/' counts as part of the name. When the part
  // does not fit, what fits is written and the return is the room needed: "long.name" and its NUL
  // take 10.
  const Part parts[] = {
      {"x.txt", 16, "x.txt", 5},
      {"sub\\y.txt", 16, "y.txt", 5},
      {"a/b.txt", 16, "a/b.txt", 7}, // '/' belongs to the name
      {"long.name", 5, "long", 10},  // cut: the room it needs
  };
  for (const Part &t : parts) {
    FAFileSpec spec = Spec("C:\\f\\");
    std::strcpy(spec.name, t.name);
    char out[16];
    EXPECT_EQ(FAGetNamePart(&spec, out, t.size), t.result) << t.name;
    EXPECT_STREQ(out, t.part);
  }

  FAFileSpec spec = Spec("C:\\f\\sub\\x.txt");
  std::strcpy(spec.name, "sub\\x.txt");
  // The prefix goes before the last name part and the suffix after it: "sub\pre_x.txt.bak" is 17
  // characters. No prefix and no suffix changes nothing and returns the same length.
  EXPECT_EQ(FADecorateName(&spec, "pre_", ".bak"), 17);
  EXPECT_STREQ(spec.name, "sub\\pre_x.txt.bak");
  EXPECT_EQ(FADecorateName(&spec, nullptr, nullptr), 17);
  const std::string longSuffix(47, 's');
  // 17 + 47 = 64 characters, one past a name's 63: refused, and the name is kept.
  EXPECT_EQ(FADecorateName(&spec, nullptr, longSuffix.c_str()), -1); // 64 characters
  EXPECT_STREQ(spec.name, "sub\\pre_x.txt.bak");
}

// parts names what comes from the arguments, and everything else is copied from source. Drive 0
// removes the drive, and a null folder with FA_PART_FOLDER empties it. A refused call changes no
// part, not even the valid ones, and none of these cases raises an alert.
TEST(FASpec, SetFileSpecChangesOnlyTheAskedParts) {
  // Alerts are counted rather than echoed, and the count starts from zero.
  PLAlertSetEcho(false);
  PLAlertClear();
  const FAFileSpec source = Spec("D:\\src\\a.txt");
  struct Case {
    const char *what;
    uint32_t parts;
    int32_t drive;
    const char *folder;
    const char *name;
    ErrorCode result;
    const char *path; // the spec afterwards
  };
  const std::string longFolder(256, 'f');
  const std::string longName(64, 'n');
  const Case cases[] = {
      {"copy only", 0, 0, nullptr, nullptr, 0, "D:\\src\\a.txt"},
      {"drive", FA_PART_DRIVE, 'E', nullptr, nullptr, 0, "E:\\src\\a.txt"},
      {"no drive", FA_PART_DRIVE, 0, nullptr, nullptr, 0, "\\src\\a.txt"},
      {"folder emptied", FA_PART_FOLDER, 0, nullptr, nullptr, 0, "D:a.txt"},
      {"folder and name", FA_PART_FOLDER | FA_PART_NAME, 0, "\\x\\", "y.dat", 0, "D:\\x\\y.dat"},
      {"bad drive", FA_PART_DRIVE | FA_PART_NAME, '1', nullptr, "z", NV3_ERR_GEN_BAD_ARGUMENT, "C:\\keep\\k.txt"},
      {"folder too long", FA_PART_FOLDER, 0, longFolder.c_str(), nullptr, NV3_ERR_GEN_BAD_ARGUMENT, "C:\\keep\\k.txt"},
      {"name too long", FA_PART_NAME, 0, nullptr, longName.c_str(), NV3_ERR_GEN_BAD_ARGUMENT, "C:\\keep\\k.txt"},
  };
  for (const Case &c : cases) {
    FAFileSpec spec = Spec("C:\\keep\\k.txt");
    EXPECT_EQ(FASetFileSpec(&spec, &source, c.parts, c.drive, c.folder, c.name), c.result) << c.what;
    EXPECT_EQ(PathOf(spec), c.path) << c.what;
  }
  EXPECT_EQ(PLAlertCount(), 0u);

  FAFileSpec spec = Spec("C:\\logs\\");
  // With FA_PART_FORMAT the name is the format applied to the trailing arguments, and a null
  // source keeps the spec's own drive and folder.
  ASSERT_EQ(FASetFileSpec(&spec, nullptr, FA_PART_FORMAT, 0, nullptr, "log%03d_%s.txt", 7, "x"), 0);
  EXPECT_EQ(PathOf(spec), "C:\\logs\\log007_x.txt");
  const FAFileSpec before = spec;
  // 63 + 1 characters make a 64-character name: refused, spec unchanged, and this case alone
  // raises an alert.
  EXPECT_EQ(FASetFileSpec(&spec, nullptr, FA_PART_FORMAT, 0, nullptr, "%s%s", longName.c_str() + 1, "1"),
            NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_TRUE(SameSpec(spec, before));
  ASSERT_EQ(PLAlertCount(), 1u);
  EXPECT_EQ(PLAlertText(0), "FASetFileSpec: NAME TOO LONG\rerr = -665");
  // The same 63 characters without the extra one fit.
  ASSERT_EQ(FASetFileSpec(&spec, nullptr, FA_PART_FORMAT, 0, nullptr, "%s", longName.c_str() + 1), 0); // 63 fit
  EXPECT_EQ(FASetFileSpec(nullptr, nullptr, 0, 0, nullptr, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  PLAlertClear();
  PLAlertSetEcho(true);
}

// --- Files ---

using FAFiles = TempDrive;

// Each failure has its own code: a missing file differs from a missing folder, and a rename never
// replaces an existing name and takes only a plain name. Deleting what is not there succeeds.
// FAExists gives 0, 1 or 2 for nothing, a file and a folder, and FAFolderExists folds a name into
// the folder. A null info pointer is refused. The braced initialiser makes the calls in order, so
// each case sees the files as the cases before it left them.
TEST_F(FAFiles, EachOutcomeGivesItsCode) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  Folder("dir");
  const FAFileSpec a = Spec("C:\\a.txt"), b = Spec("C:\\b.txt");

  EXPECT_EQ(FAOpenFile(At("C:\\none.txt"), 0), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(FAOpenFile(At("C:\\nodir\\a.txt"), 0), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_PATH_NOT_FOUND);

  FARenameBlock rename = {a, b};
  struct Case {
    const char *what;
    ErrorCode got, expected;
  };
  const Case cases[] = {
      {"create existing", FACreateFile(&a), NV3_ERR_OS_FILE_EXISTS},
      {"create in missing folder", FACreateFile(At("C:\\nodir\\n.txt")), NV3_ERR_OS_PATH_NOT_FOUND},
      {"rename onto a file", FARename(&rename), NV3_ERR_OS_ALREADY_EXISTS},
      {"rename to an existing name", FARenameTo(&b, "a.txt"), NV3_ERR_OS_ALREADY_EXISTS},
      {"rename to a path", FARenameTo(&b, "dir\\b.txt"), NV3_ERR_GEN_BAD_ARGUMENT},
      {"rename missing", FARenameTo(At("C:\\none"), "x"), NV3_ERR_OS_FILE_NOT_FOUND},
      {"delete missing file", FADeleteFile(At("C:\\none.txt")), 0},
      {"delete in missing folder", FADeleteFile(At("C:\\nodir\\none.txt")), 0},
      {"folder over a file", FACreateFolder(&a, 1, nullptr), NV3_ERR_OS_ALREADY_EXISTS},
      {"folder missing, not made", FACreateFolder(At("C:\\new\\"), 0, nullptr), NV3_ERR_OS_FILE_NOT_FOUND},
      {"folder's parent missing", FACreateFolder(At("C:\\no\\new\\"), 1, nullptr), NV3_ERR_OS_PATH_NOT_FOUND},
      {"exists: missing", FAExists(At("C:\\none")), 0},
      {"exists: missing folder", FAExists(At("C:\\nodir\\none")), 0},
      {"exists: file", FAExists(&a), 1},
      {"exists: folder", FAExists(At("C:\\dir\\")), 2},
      {"folder exists: a file", FAFolderExists(&a, nullptr), NV3_ERR_GEN_NO_FIELD},
      {"folder exists: name folded", FAFolderExists(At("C:\\dir"), nullptr), 0},
      {"available: missing", FAIsFileAvailable(At("C:\\none")), NV3_ERR_OS_FILE_NOT_FOUND},
      {"available", FAIsFileAvailable(&a), 1},
      {"info of missing", FAGetFileInfo(At("C:\\none"), nullptr), NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(Get("a.txt"), "A");
  EXPECT_EQ(Get("b.txt"), "B"); // a rename never replaces

  // One writer: a second open for writing, a delete and a rename all meet it.
  FAFile *w = FAOpenFile(&a, 0);
  // Mode 0 opens for writing. While it is open, a second writer, a delete and a rename fail with
  // NV3_ERR_OS_SHARING and availability reads 0, yet readers still get in.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FAOpenFile(&a, FA_MODE_WRITE), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_SHARING);
  EXPECT_EQ(FAIsFileAvailable(&a), 0);
  EXPECT_EQ(FADeleteFile(&a), NV3_ERR_OS_SHARING);
  EXPECT_EQ(FARenameTo(&a, "c.txt"), NV3_ERR_OS_SHARING);
  FAFile *r = FAOpenFile(&a, FA_MODE_READ); // many readers
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FACloseFile(r), 0);
  EXPECT_EQ(FACloseFile(w), 0);
  // Once both are closed the rename goes through.
  EXPECT_EQ(FARenameTo(&a, "c.txt"), 0);
  EXPECT_EQ(Get("c.txt"), "A");
}

// A new name or a temporary name's parts come from callers as plain names:
// a separator or a colon in them would reach another folder or drive.
TEST_F(FAFiles, NamesWithSeparatorsOrAColonAreRefused) {
  // Names with '/', '\' or ':' are refused for a rename and as a temp name's prefix or extension.
  // The last error is set and the folders are left unchanged.
  Folder("f/sub");
  Put("f/a.txt", "A");
  const FAFileSpec a = Spec("C:\\f\\a.txt");
  const char *const notPlain[] = {"../moved.txt",  "sub/moved.txt", "moved/",      "/moved.txt", "sub\\moved.txt",
                                  "..\\moved.txt", "C:moved.txt",   "moved.txt:x", ":"};
  for (const char *name : notPlain) {
    EXPECT_EQ(FARenameTo(&a, name), NV3_ERR_GEN_BAD_ARGUMENT) << name;
    EXPECT_EQ(FAGetError(nullptr), NV3_ERR_GEN_BAD_ARGUMENT) << name;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"f"}));
  EXPECT_EQ(Names("f"), (std::set<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(Names("f/sub"), (std::set<std::string>{}));

  struct Temp {
    const char *prefix;
    const char *extension;
  };
  const Temp bad[] = {{"../t", nullptr}, {"sub/t", nullptr}, {"sub\\t", nullptr}, {"C:t", nullptr},
                      {"t", "/.x"},      {"t", "\\.x"},      {"t", ".x:"}};
  for (const Temp &t : bad) {
    FAFileSpec spec = a;
    EXPECT_EQ(FAMakeTempName(&spec, t.prefix, t.extension, 20), NV3_ERR_GEN_BAD_ARGUMENT)
        << t.prefix << (t.extension != nullptr ? t.extension : "");
    EXPECT_TRUE(SameSpec(spec, a)) << t.prefix;
  }

  // Plain names still go through.
  FAFileSpec spec = a;
  // Dots are fine: "t." + number 1 + ".x".
  ASSERT_EQ(FAMakeTempName(&spec, "t.", ".x", 20), 0);
  EXPECT_STREQ(spec.name, "t.1.x");
  EXPECT_EQ(FARenameTo(&a, "moved.txt"), 0);
  EXPECT_EQ(Get("f/moved.txt"), "A");
}

// The first 255 characters of this 256-character path name an existing file. Every operation must
// fail with NV3_ERR_OS_PATH_TOO_LONG and leave that file in place.
TEST_F(FAFiles, APathPastTheLimitIsRefusedNeverCut) {
  // A path of 256 characters, and the file its first 255 would name.
  const std::string folderName(200, 'd');
  Folder(folderName);
  // Worked: 256 - 2 for "C:" - 1 - 200 for the folder - 1 = 52 characters of name.
  const std::string name(256 - 2 - 1 - 200 - 1, 'n'); // "C:" "\" folder "\" name
  Put(folderName + "/" + name.substr(0, name.size() - 1), "other file");
  FAFileSpec longSpec;
  FAInitSpec(&longSpec);
  std::strcpy(longSpec.folder, ("\\" + folderName + "\\").c_str());
  std::strcpy(longSpec.name, name.c_str());
  ASSERT_EQ(PathOf(longSpec).size(), 256u);

  FARenameBlock rename = {longSpec, Spec("C:\\x")};
  const ErrorCode results[] = {FACreateFile(&longSpec), FADeleteFile(&longSpec), FAExists(&longSpec), FARename(&rename),
                               FAIsFileAvailable(&longSpec)};
  for (ErrorCode e : results)
    EXPECT_EQ(e, NV3_ERR_OS_PATH_TOO_LONG);
  EXPECT_EQ(FAOpenFile(&longSpec, 0), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_PATH_TOO_LONG);
  EXPECT_EQ(Get(folderName + "/" + name.substr(0, name.size() - 1)), "other file");
  EXPECT_EQ(Names(folderName).size(), 1u);

  // Dropping the last character gives 255, which names the file that was put, so it exists and can
  // be deleted.
  longSpec.name[name.size() - 1] = '\0'; // 255 characters: fine
  EXPECT_EQ(FAExists(&longSpec), 1);
  EXPECT_EQ(FADeleteFile(&longSpec), 0);
}

// Plain and memory-buffered files behave alike for the caller.
class FAReadWrite : public TempDrive, public ::testing::WithParamInterface<uint32_t> {};

// Runs against plain and buffered files alike. Worked on "0123456789": "AB" at 3 leaves the
// position at 5, FAWriteByte writes 0xE9 at 5, and FROM_END -4 reads from 6, giving "678".
TEST_P(FAReadWrite, WriteReadPositionAndSize) {
  Put("rw.bin", "0123456789");
  FAFile *f = FAOpenFile(At("C:\\rw.bin"), GetParam());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FAGetSize(f), 10);
  EXPECT_EQ(FAWrite(f, "AB", 2, FA_FROM_START, 3), 2);
  EXPECT_EQ(f->state & (FA_STATE_WRITTEN | FA_STATE_DIRTY), FA_STATE_WRITTEN | FA_STATE_DIRTY);
  EXPECT_EQ(FAGetPosition(f), 5);
  // Only the low 8 bits of the value are written and returned.
  EXPECT_EQ(FAWriteByte(f, 0x1E9), 0xE9);
  char buf[16] = {};
  EXPECT_EQ(FARead(f, buf, 3, FA_FROM_END, -4), 3);
  EXPECT_STREQ(buf, "678");
  // The record keeps the last call's asked count, done count and offset.
  EXPECT_EQ(f->callAsked, 3);
  EXPECT_EQ(f->callDone, 3);
  EXPECT_EQ(f->callOffset, -4);
  EXPECT_EQ(FAReadByte(f), '9');
  EXPECT_EQ(FAReadByte(f), NV3_ERR_OS_END_OF_FILE);
  // A short read gives what came, and the end of file stays in the file.
  EXPECT_EQ(FARead(f, buf, 8, FA_FROM_START, 7), 3);
  // Asked for 8 from 7, it got three; the end-of-file error stays in the file for FAGetError.
  EXPECT_EQ(FAGetError(f), NV3_ERR_OS_END_OF_FILE);
  // FAReadAll gives 0 only when every byte came; 4 bytes from 8 meet the end.
  EXPECT_EQ(FAReadAll(f, buf, 4, FA_FROM_START, 8), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(FAReadAll(f, buf, 4, FA_FROM_START, 0), 0);
  EXPECT_EQ(std::string(buf, 4), "012A");
  // Writing at the end grows the file.
  EXPECT_EQ(FAWriteAll(f, "XY", 2, FA_FROM_END, 0), 0);
  // Writing at the end grew the file from 10 to 12.
  EXPECT_EQ(FAGetSize(f), 12);
  EXPECT_EQ(FASetSize(f, 4), 0);
  // A negative size is refused, and the size stays 4.
  EXPECT_EQ(FASetSize(f, -1), NV3_ERR_GEN_BEFORE_START);
  EXPECT_EQ(FAGetSize(f), 4);
  // 7 is not a positioning mode.
  EXPECT_EQ(FASetPosition(f, 7, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_LT(FASetPosition(f, FA_FROM_START, -1), 0);
  // When positioning fails the write returns 0 and writes nothing, so the file keeps "012A".
  EXPECT_EQ(FAWrite(f, "z", 1, FA_FROM_START, -1), 0); // positioning failed: nothing written
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("rw.bin"), "012A");
}

// Parameter 0 is a plain file and FA_MODE_BUFFERED a buffered one; the names label the two runs.
INSTANTIATE_TEST_SUITE_P(Modes, FAReadWrite, ::testing::Values(0u, FA_MODE_BUFFERED),
                         [](const auto &info) { return info.param ? "Buffered" : "Plain"; });

// A buffered file's changes live in memory until a flush or close writes them, and the write-back
// sets the file's end, so a shrunk buffer leaves no old tail. FA_MODE_NO_WRITE_BACK drops changes
// at close. A buffer opened for reading cannot be written back: flush and close fail with access
// denied and keep it until FAReopenFile gives write access.
TEST_F(FAFiles, MemoryBufferHoldsTheFileUntilWrittenBack) {
  Put("m.txt", "old content here");
  FAFile file;
  ASSERT_EQ(FAOpenFileInPlace(&file, At("C:\\m.txt"), FA_MODE_BUFFERED), 0);
  // The position starts at 0, so one past the end and one before the start are both refused.
  EXPECT_EQ(FABufferSetPosition(&file, FA_FROM_END, 1), NV3_ERR_GEN_PAST_END);
  EXPECT_EQ(FABufferSetPosition(&file, FA_FROM_CURRENT, -1), NV3_ERR_GEN_BEFORE_START);
  EXPECT_EQ(FABufferSetPosition(&file, 3, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  // Only the low bits choose the mode: 16 - 4 = 12.
  EXPECT_EQ(FABufferSetPosition(&file, 0x1000 | FA_FROM_END, -4), 12); // flags above the mode are ignored
  // Shrinking to 3 moves the position from 12 back to 3.
  EXPECT_EQ(FABufferSetSize(&file, 3), 0);
  EXPECT_EQ(FAGetPosition(&file), 3);
  EXPECT_EQ(FAWrite(&file, "NEW", 3, FA_FROM_START, 0), 3);
  EXPECT_EQ(Get("m.txt"), "old content here"); // nothing reached the disk yet
  EXPECT_EQ(FAFlush(&file), 0);
  EXPECT_EQ(Get("m.txt"), "NEW"); // a shrunk buffer leaves no old tail
  EXPECT_EQ(file.state & FA_STATE_DIRTY, 0u);
  EXPECT_EQ(FABufferSetSize(&file, 5), 0); // grows with zeros
  EXPECT_EQ(FACloseFile(&file), 0);
  EXPECT_EQ(Get("m.txt"), std::string("NEW\0\0", 5));
  // The write-back left no other file in the folder.
  EXPECT_EQ(Names(), (std::set<std::string>{"m.txt"}));

  // Never written back under FA_MODE_NO_WRITE_BACK.
  ASSERT_EQ(FAOpenFileInPlace(&file, At("C:\\m.txt"), FA_MODE_BUFFERED | FA_MODE_NO_WRITE_BACK), 0);
  EXPECT_EQ(FAWrite(&file, "zzzzzzz", 7, FA_FROM_START, 0), 7);
  EXPECT_EQ(FACloseFile(&file), 0);
  EXPECT_EQ(Get("m.txt"), std::string("NEW\0\0", 5));

  // A buffer the file opened for reading cannot be written back: the close
  // keeps it until the file is opened for writing.
  ASSERT_EQ(FAOpenFileInPlace(&file, At("C:\\m.txt"), FA_MODE_BUFFERED | FA_MODE_READ), 0);
  // The byte goes into the buffer at position 0 even though the file is open for reading.
  EXPECT_EQ(FAWriteByte(&file, 'q'), 'q');
  EXPECT_EQ(FAFlush(&file), -PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(FACloseFile(&file), -PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get("m.txt"), std::string("NEW\0\0", 5));
  // The failed close kept the buffered mode and the buffer.
  EXPECT_NE(file.mode & FA_MODE_BUFFERED, 0u);
  ASSERT_EQ(FAReopenFile(&file, 0), 0);
  EXPECT_EQ(FACloseFile(&file), 0);
  EXPECT_EQ(Get("m.txt"), std::string("qEW\0\0", 5));
  EXPECT_EQ(Names(), (std::set<std::string>{"m.txt"}));
}

// Positions past 2 GiB and past 4 GiB are reached; several blocks move in
// one positional system write and one read, whatever their number, and the
// file's position stays where it was.
TEST_F(FAFiles, PositionalTransfersReachEveryPositionInOneCall) {
  // Writes three 1024-byte blocks at 4096, past 2 GiB and past 4 GiB. Each transfer must be one
  // platform operation and leave the position as it was, and the size grows to at + 3072. A read
  // of 2048 from at + 2048 meets the end after the 1024 'c' bytes.
  Put("big.bin", "");
  FAFile file;
  ASSERT_EQ(FAOpenFileInPlace(&file, At("C:\\big.bin"), 0), 0);
  const std::string blocks = std::string(1024, 'a') + std::string(1024, 'b') + std::string(1024, 'c');
  const uint64_t far[] = {4096, 0x80000400ull, 0x100000800ull};
  for (uint64_t at : far) {
    SCOPED_TRACE(at);
    int32_t done = -1;
    const ErrorCode position = FAGetPosition(&file);
    const uint64_t before = PLFileOperationCount();
    ASSERT_EQ(FAWriteAt(&file, at, blocks.data(), 3072, &done), 0);
    EXPECT_EQ(done, 3072);
    EXPECT_EQ(PLFileOperationCount() - before, 1u) << "one positional write, no seek";
    EXPECT_EQ(FAGetPosition(&file), position) << "the file's position stays";
    EXPECT_EQ(file.state & (FA_STATE_WRITTEN | FA_STATE_DIRTY), FA_STATE_WRITTEN | FA_STATE_DIRTY);
    std::string back(3072, '\0');
    ASSERT_EQ(FAReadAt(&file, at, back.data(), 3072, &done), 0);
    EXPECT_EQ(back, blocks);
    uint64_t size = 0;
    ASSERT_EQ(FAGetSize64(&file, &size), 0);
    EXPECT_EQ(size, at + 3072);
    // A read that meets the end gives what came and says so.
    ASSERT_EQ(FAReadAt(&file, at + 2048, back.data(), 2048, &done), NV3_ERR_OS_END_OF_FILE);
    EXPECT_EQ(done, 1024);
    EXPECT_EQ(FAGetError(&file), NV3_ERR_OS_END_OF_FILE);
    EXPECT_EQ(back.substr(0, 1024), std::string(1024, 'c'));
  }
  // The size is cut past 4 GiB too (a shrink: no space is reserved).
  ASSERT_EQ(FASetSize64(&file, 0x100000801ull), 0);
  uint64_t size = 0;
  ASSERT_EQ(FAGetSize64(&file, &size), 0);
  EXPECT_EQ(size, 0x100000801ull);
  char c = 0;
  // The size 0x100000801 kept one byte of the block written at 0x100000800, its first 'a'.
  EXPECT_EQ(FAReadAt(&file, 0x100000800ull, &c, 1, nullptr), 0);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(FASetSize64(&file, 10), 0);
  EXPECT_EQ(FAGetSize64(&file, &size), 0);
  EXPECT_EQ(size, 10u);

  // A zero count with a null buffer succeeds, while a null buffer with a count, a negative count,
  // a null file or a null size pointer is refused.
  const struct {
    const char *what;
    ErrorCode got, expected;
  } cases[] = {
      {"null buffer", FAReadAt(&file, 0, nullptr, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT},
      {"negative count", FAWriteAt(&file, 0, "x", -1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT},
      {"no record", FAReadAt(nullptr, 0, &c, 1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT},
      {"no size out", FAGetSize64(&file, nullptr), NV3_ERR_GEN_BAD_ARGUMENT},
      {"nothing asked", FAReadAt(&file, 1 << 20, nullptr, 0, nullptr), 0},
  };
  for (const auto &k : cases)
    EXPECT_EQ(k.got, k.expected) << k.what;
  EXPECT_EQ(FACloseFile(&file), 0);

  // A memory-buffered file holds at most 2 GiB.
  Put("m.bin", "0123456789");
  // Writing "XYZ" at 8 on "0123456789" grows the buffer to 11: "01234567XYZ". An offset of 2^31 is
  // past the end, and growing to 2^31 is refused, so the size stays 11.
  ASSERT_EQ(FAOpenFileInPlace(&file, At("C:\\m.bin"), FA_MODE_BUFFERED), 0);
  EXPECT_EQ(FAWriteAt(&file, 8, "XYZ", 3, nullptr), 0);
  char buf[4] = {};
  EXPECT_EQ(FAReadAt(&file, 7, buf, 4, nullptr), 0);
  EXPECT_EQ(std::string(buf, 4), "7XYZ");
  EXPECT_EQ(FAReadAt(&file, 0x80000000ull, buf, 1, nullptr), NV3_ERR_GEN_PAST_END);
  EXPECT_EQ(FASetSize64(&file, 0x80000000ull), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(FAGetSize64(&file, &size), 0);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(FACloseFile(&file), 0);
  EXPECT_EQ(Get("m.bin"), "01234567XYZ");
}

// A replacing move puts the new file under the name in one step.
TEST_F(FAFiles, AReplacingMoveTakesTheNameWhole) {
  // FAReplaceFile puts from under to's name, replacing an existing file, and without one it is a
  // plain move. It fails when from is gone, when to is a folder and when to is open, and leaves to
  // unchanged.
  Put("new.txt", "new");
  Put("old.txt", "old");
  Folder("dir");
  FARenameBlock move = {Spec("C:\\new.txt"), Spec("C:\\old.txt")};
  ASSERT_EQ(FAReplaceFile(&move), 0);
  EXPECT_EQ(Get("old.txt"), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"old.txt", "dir"}));
  Put("new.txt", "newer");
  move.to = Spec("C:\\fresh.txt"); // no file of that name: a plain move
  ASSERT_EQ(FAReplaceFile(&move), 0);
  EXPECT_EQ(Get("fresh.txt"), "newer");

  EXPECT_EQ(FAReplaceFile(&move), NV3_ERR_OS_FILE_NOT_FOUND); // `from` is gone
  Put("new.txt", "n");
  move.to = Spec("C:\\dir");
  EXPECT_EQ(FAReplaceFile(&move), -PL_ERROR_ACCESS_DENIED); // a folder is never replaced
  FAFile *open = FAOpenFile(At("C:\\old.txt"), FA_MODE_READ);
  ASSERT_NE(open, nullptr);
  move.to = Spec("C:\\old.txt");
  EXPECT_EQ(FAReplaceFile(&move), NV3_ERR_OS_SHARING);
  EXPECT_EQ(FACloseFile(open), 0);
  EXPECT_EQ(Get("old.txt"), "new");
  EXPECT_EQ(FAReplaceFile(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A file opened into a buffer that holds new content, shorter than the old.
class FAWriteBack : public TempDrive {
protected:
  // Puts the old text, opens the file buffered, empties the buffer and writes the new text, so the
  // buffer is dirty and shorter than the file on disk. It returns null when any step fails, so a
  // test can assert once.
  FAFile *OpenChanged(uint32_t mode = 0) {
    Put("doc.txt", oldText);
    FAFile *f = FAOpenFile(At("C:\\doc.txt"), FA_MODE_BUFFERED | mode);
    const int32_t n = static_cast<int32_t>(newText.size());
    if (f == nullptr || FABufferSetSize(f, 0) != 0 || FAWrite(f, newText.data(), n, FA_FROM_START, 0) != n)
      return nullptr;
    return f;
  }
  // What the buffer holds.
  static std::string Buffer(FAFile *f) {
    const int32_t size = FAGetSize(f);
    // A negative size reads as 0 bytes.
    std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
    return FAReadAll(f, text.data(), size, FA_FROM_START, 0) == 0 ? text : "(no read)";
  }

  const std::string oldText = "the old content, longer than the new";
  // newText is 9 characters, so overOld below is those followed by the old text from its tenth
  // character: what the disk holds when the write went through but setting the end did not.
  const std::string newText = "brand new";
  // The new content over the start of the old, when the end was not set.
  const std::string overOld = newText + oldText.substr(newText.size());
};

// A reader that the sharing lets in beside the buffered file does not keep
// its changes out: they go through the file's own open.
TEST_F(FAWriteBack, ChangesReachTheFileBesideAReader) {
  // A flush and a close each reach the disk while a reader holds the file open, and the reader
  // then sees the final content.
  FAFile *f = OpenChanged();
  ASSERT_NE(f, nullptr);
  FAFile *reader = FAOpenFile(At("C:\\doc.txt"), FA_MODE_READ);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(FAFlush(f), 0);
  EXPECT_EQ(Get("doc.txt"), newText);
  ASSERT_EQ(FAWrite(f, "B", 1, FA_FROM_START, 0), 1);
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("doc.txt"), "Brand new");
  char seen[64] = {};
  EXPECT_EQ(FARead(reader, seen, sizeof seen, FA_FROM_START, 0), 9);
  EXPECT_EQ(std::string(seen), "Brand new");
  EXPECT_EQ(FACloseFile(reader), 0);
}

// A flush of changed content takes three file operations: the write of the
// buffer, setting the end, the system's flush. Whichever fails, the buffer
// and the record stay as they were, and a later flush writes them.
TEST_F(FAWriteBack, AFailedFlushKeepsTheChangesForTheNextOne) {
  // Operation 1 is the write, 2 setting the end and 3 the system flush, and the disk shows how far
  // the flush got. On a failure the error is kept, the buffer stays dirty, the file stays open
  // with its sharing, and a second flush writes it. A clean flush takes exactly three operations.
  const struct {
    uint64_t op;
    const char *step;
    bool failed;
    const std::string &onDisk;
  } steps[] = {{1, "the write", true, oldText},
               {2, "the end", true, overOld},
               {3, "the system flush", true, newText},
               {4, "none", false, newText}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.step);
    FAFile *f = OpenChanged();
    ASSERT_NE(f, nullptr);
    const uint64_t start = PLFileOperationCount();
    // Makes the s.op-th coming file operation fail; (0, 0) stops the failing.
    PLFailFileOperation(s.op, PL_ERROR_DISK_FULL);
    const ErrorCode flushed = FAFlush(f);
    PLFailFileOperation(0, 0);
    EXPECT_EQ(Get("doc.txt"), s.onDisk);
    if (s.failed) {
      EXPECT_EQ(flushed, -PL_ERROR_DISK_FULL);
      EXPECT_EQ(FAGetError(f), -PL_ERROR_DISK_FULL);
      EXPECT_NE(f->state & FA_STATE_DIRTY, 0u); // still to be written
      EXPECT_EQ(Buffer(f), newText);
      EXPECT_EQ(FAOpenFile(At("C:\\doc.txt"), FA_MODE_WRITE), nullptr); // still open, with its sharing
      EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_SHARING);
      EXPECT_EQ(FAFlush(f), 0); // a second try succeeds
    } else {
      EXPECT_EQ(flushed, 0);
      EXPECT_EQ(PLFileOperationCount() - start, 3u);
    }
    EXPECT_EQ(f->state & FA_STATE_DIRTY, 0u);
    EXPECT_EQ(Get("doc.txt"), newText);
    EXPECT_EQ(FACloseFile(f), 0);
    EXPECT_EQ(Get("doc.txt"), newText);
    EXPECT_EQ(Names(), (std::set<std::string>{"doc.txt"}));
  }
}

// A close whose write-back fails never frees the changes: the file stays
// open with its buffer, and the next close writes them. Only a failed system
// close (after the write-back) lets the buffer go.
TEST_F(FAWriteBack, ACloseWhoseWriteBackFailsKeepsTheFileOpenWithItsChanges) {
  // If operation 1 or 2 of the close's write-back fails, the file stays open, dirty and in use,
  // and a second close writes the changes. If operation 3, the system close, fails, the record is
  // still closed and the buffer freed, and a second close returns 0. The live handle count must
  // end where it started.
  const size_t handles = PLHandleLiveCount();
  const struct {
    uint64_t op;
    const char *step;
    const std::string &onDisk;
  } steps[] = {{1, "the write", oldText}, {2, "the end", overOld}, {3, "the system close", newText}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.step);
    FAFile *f = OpenChanged();
    ASSERT_NE(f, nullptr);
    PLFailFileOperation(s.op, PL_ERROR_IO_DEVICE);
    EXPECT_EQ(FACloseFile(f), -PL_ERROR_IO_DEVICE);
    PLFailFileOperation(0, 0);
    EXPECT_EQ(FAGetError(nullptr), -PL_ERROR_IO_DEVICE);
    EXPECT_EQ(Get("doc.txt"), s.onDisk);
    if (s.op < 3) {
      EXPECT_EQ(FAGetError(f), -PL_ERROR_IO_DEVICE);
      EXPECT_NE(f->state & FA_STATE_OPEN, 0u);
      EXPECT_NE(f->state & FA_STATE_DIRTY, 0u);
      EXPECT_EQ(Buffer(f), newText);
      EXPECT_EQ(FAIsFileAvailable(At("C:\\doc.txt")), 0); // still in use
    } else {
      EXPECT_EQ(f->state & FA_STATE_OPEN, 0u);
      EXPECT_EQ(f->buffer, nullptr);
    }
    EXPECT_EQ(FACloseFile(f), 0);
    EXPECT_EQ(Get("doc.txt"), newText);
    EXPECT_EQ(FAIsFileAvailable(At("C:\\doc.txt")), 1);
    EXPECT_EQ(PLHandleLiveCount(), handles);
  }

  // Changes the caller lets go: the close then leaves the file as it was.
  FAFile *f = OpenChanged();
  ASSERT_NE(f, nullptr);
  PLFailFileOperation(1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(FACloseFile(f), -PL_ERROR_DISK_FULL);
  PLFailFileOperation(0, 0);
  // Setting FA_MODE_NO_WRITE_BACK lets the close drop the changes, so the old text stays.
  f->mode |= FA_MODE_NO_WRITE_BACK;
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("doc.txt"), oldText);
  EXPECT_EQ(PLHandleLiveCount(), handles);
}

// A record filled with 0x5A lacks the marker the functions look for; each refuses it and writes
// nothing into it.
TEST_F(FAFiles, ARecordWithoutItsMagicIsRefusedUntouched) {
  FAFile bogus;
  std::memset(&bogus, 0x5A, sizeof bogus);
  const FAFile before = bogus;
  char buf[4];
  EXPECT_EQ(FARead(&bogus, buf, 4, 0, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FAWrite(&bogus, buf, 4, 0, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FACloseFile(&bogus), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FAGetSize(&bogus), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FAGetError(&bogus), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&bogus, &before, sizeof bogus), 0);
  EXPECT_EQ(FACloseFile(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(FAFiles, OpenRecordsComeFromTheHeapAndGoBackAtClose) {
  Put("h.txt", "h");
  // With the first allocation failing, the open fails with no-memory and leaves the file free.
  PLFailAllocation(1);
  EXPECT_EQ(FAOpenFile(At("C:\\h.txt"), 0), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(FAIsFileAvailable(At("C:\\h.txt")), 1); // nothing left open

  // A failed system close keeps the record, closed; closing again frees it.
  FAFile *f = FAOpenFile(At("C:\\h.txt"), 0);
  ASSERT_NE(f, nullptr);
  // A failed system close leaves the record closed but kept. The file is free, and a second close
  // frees the record.
  PLFailFileOperation(1, PL_ERROR_IO_DEVICE);
  EXPECT_EQ(FACloseFile(f), -PL_ERROR_IO_DEVICE);
  EXPECT_EQ(f->state & FA_STATE_OPEN, 0u);
  EXPECT_EQ(FAIsFileAvailable(At("C:\\h.txt")), 1);
  EXPECT_EQ(FACloseFile(f), 0);

  // A buffered open whose load fails leaves nothing open behind.
  PLFailAllocation(2);
  // With the second allocation failing during a buffered open, the open fails and the file is left
  // free.
  EXPECT_EQ(FAOpenFile(At("C:\\h.txt"), FA_MODE_BUFFERED), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(FAIsFileAvailable(At("C:\\h.txt")), 1);
}

// A write on a read-only open returns 0 and leaves access denied as the file's error. Reopening
// with mode 0 gives read and write access, so the write then goes through.
TEST_F(FAFiles, ReopenChangesTheAccess) {
  Put("re.txt", "abc");
  FAFile *f = FAOpenFile(At("C:\\re.txt"), FA_MODE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FAWrite(f, "x", 1, 0, 0), 0);
  EXPECT_EQ(FAGetError(f), -PL_ERROR_ACCESS_DENIED);
  ASSERT_EQ(FAReopenFile(f, 0), 0);
  EXPECT_EQ(f->callMode, static_cast<int32_t>(PL_FILE_READ | PL_FILE_WRITE)); // the access rights
  EXPECT_EQ(FAWrite(f, "x", 1, 0, 0), 1);
  FAFileSpec spec;
  EXPECT_EQ(FAGetFileSpecOfFile(f, &spec), 0);
  EXPECT_STREQ(spec.name, "re.txt");
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("re.txt"), "xbc");
}

// A record opened in place and closed can be opened again from its own spec field, though that
// field lies inside the record being opened.
TEST_F(FAFiles, AClosedRecordOpensAgainFromItsOwnSpec) {
  Put("own.txt", "abc");
  FAFile file;
  ASSERT_EQ(FAOpenFileInPlace(&file, At("C:\\own.txt"), FA_MODE_READ), 0);
  ASSERT_EQ(FACloseFile(&file), 0);
  // The record is cleared on the way: the spec it holds must be taken first.
  ASSERT_EQ(FAOpenFileInPlace(&file, &file.spec, FA_MODE_READ), 0);
  EXPECT_STREQ(file.spec.name, "own.txt");
  char got[4] = {};
  EXPECT_EQ(FARead(&file, got, 3, FA_FROM_START, 0), 3);
  EXPECT_STREQ(got, "abc");
  EXPECT_EQ(FACloseFile(&file), 0);
}

// FAPrintf returns the characters written at the position: "n=42;" is 5. FAVPrintf formats into
// the caller's buffer, cut to its size less the NUL, and a size of 1 leaves no room and is
// refused. Without a caller buffer the text is cut to 511 characters. A failing write returns the
// platform error and adds nothing.
TEST_F(FAFiles, PrintfWritesTheFormattedTextAtThePosition) {
  FAFile *f = FACreateFileEx(At("C:\\p.txt"), 0, 0, FA_CREATE_OPEN);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FAPrintf(f, "%s=%d;", "n", 42), 5);
  char mine[6];
  EXPECT_EQ(FAVPrintfOf(f, mine, sizeof mine, "%s", "abcdefgh"), 5); // cut to the caller's buffer
  EXPECT_STREQ(mine, "abcde");
  EXPECT_EQ(FAVPrintfOf(f, mine, 1, "%s", "x"), NV3_ERR_GEN_BAD_ARGUMENT);
  const std::string wide(600, 'w');
  EXPECT_EQ(FAPrintf(f, wide.c_str()), 511); // the own buffer holds 511 and a NUL
  PLFailFileOperation(1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(FAPrintf(f, "lost"), -PL_ERROR_DISK_FULL);
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("p.txt"), "n=42;abcde" + wide.substr(0, 511));
}

// A temp name is prefix, number and extension, with the lowest free number, and max is the longest
// name allowed. Worked: "averylongprefix" and ".x" within 8 cut the prefix to 3, so three digits
// fit: "ave1.x".
TEST_F(FAFiles, TempNamesAreTheFirstFreeNumber) {
  FAFileSpec spec = Spec("C:\\");
  ASSERT_EQ(FAMakeTempName(&spec, nullptr, ".tmp", 27), 0);
  EXPECT_STREQ(spec.name, "_$$_$1.tmp");
  Put("_$$_$1.tmp", "");
  Put("_$$_$2.tmp", "");
  ASSERT_EQ(FAMakeTempName(&spec, nullptr, ".tmp", 27), 0);
  EXPECT_STREQ(spec.name, "_$$_$3.tmp");
  ASSERT_EQ(FAMakeTempName(&spec, "averylongprefix", ".x", 8), 0); // the prefix leaves three digits
  EXPECT_STREQ(spec.name, "ave1.x");

  struct Bad {
    const char *prefix;
    const char *extension;
    int32_t max;
  };
  // Refused: a five-character extension, max 0 or 28, an empty prefix, and "p" with ".tmp" in 7,
  // which leaves only two digits.
  const Bad bad[] = {
      {nullptr, ".long", 20}, {nullptr, ".tmp", 0}, {nullptr, ".tmp", 28}, {"", nullptr, 10}, {"p", ".tmp", 7}};
  for (const Bad &b : bad) {
    FAFileSpec s = Spec("C:\\");
    EXPECT_EQ(FAMakeTempName(&s, b.prefix, b.extension, b.max), NV3_ERR_GEN_BAD_ARGUMENT) << b.max;
  }

  // A failing look ends the search with its error.
  PLFailFileOperation(1, PL_ERROR_IO_DEVICE);
  EXPECT_EQ(FAMakeTempName(&spec, nullptr, ".tmp", 27), -PL_ERROR_IO_DEVICE);
  // When every number of its digits is taken, the search ends.
  Folder("full");
  // With t1 to t999 taken, max 4 leaves "t" and three digits, none of them free; max 5 allows four
  // digits and finds t1000.
  for (int i = 1; i <= 999; ++i)
    Put("full/t" + std::to_string(i), "");
  spec = Spec("C:\\full\\");
  EXPECT_EQ(FAMakeTempName(&spec, "t", nullptr, 4), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(FAMakeTempName(&spec, "t", nullptr, 5), 0);
  EXPECT_STREQ(spec.name, "t1000");
}

// --- Information and folders ---

TEST_F(FAFiles, InfoTellsSizeTypeTimesAndFlags) {
  // Gives the file a set modification time and read-only mode, then checks both info calls: size
  // 5, type from the extension, writeTime in seconds from epoch1904, the read-only flag and zeroed
  // reserved fields. Info takes one look at the entry, and a folder shows FA_INFO_FOLDER and type
  // 0.
  Put("report.txt", "12345");
  Folder("sub");
  // 3 February 2001, 04:05:06 UTC.
  const auto when = std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} + std::chrono::hours{4} +
                    std::chrono::minutes{5} + std::chrono::seconds{6};
  // The same moment in Unix seconds, for utimensat.
  const int64_t unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const auto epoch1904 = std::chrono::sys_days{std::chrono::year{1904} / 1 / 1};
  // writeTime counts whole seconds from epoch1904 in 32 bits.
  const uint32_t expected = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(when - std::chrono::sys_seconds{epoch1904}).count());
  struct timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("report.txt").c_str(), times, 0), 0);
  ASSERT_EQ(chmod(Host("report.txt").c_str(), 0444), 0);

  for (auto get : {FAGetFileInfo, FAGetOpenFileInfo}) {
    FAFileInfo info;
    // 0xEE in every byte shows that each field, the reserved ones included, is written.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(get(At("C:\\report.txt"), &info), 0);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.type, 0x54585420u); // 'TXT '
    EXPECT_EQ(info.writeTime, expected);
    EXPECT_EQ(info.flags, FA_INFO_READONLY);
    EXPECT_EQ(info.reserved1, 0u);
    EXPECT_EQ(info.reserved2, 0u);
  }
  // One look at the entry: what it tells belongs to one moment.
  FAFileInfo info;
  const uint64_t before = PLFileOperationCount();
  ASSERT_EQ(FAGetFileInfo(At("C:\\report.txt"), &info), 0);
  EXPECT_EQ(PLFileOperationCount() - before, 1u);
  ASSERT_EQ(FAGetFileInfo(At("C:\\sub\\"), &info), 0);
  EXPECT_EQ(info.flags, FA_INFO_FOLDER);
  EXPECT_EQ(info.type, 0u);
  EXPECT_EQ(FAGetFileInfo(At("C:\\none"), &info), NV3_ERR_OS_FILE_NOT_FOUND);
}

// A name without a trailing backslash is folded into the folder, so out names "\logs\" with an
// empty name. Making a folder that exists succeeds, and FAFolderExists fills out with it, drive C
// included.
TEST_F(FAFiles, FoldersAreMadeOneLevelAndFound) {
  FAFileSpec out;
  EXPECT_EQ(FACreateFolder(At("C:\\logs"), 1, &out), 0);
  EXPECT_STREQ(out.folder, "\\logs\\");
  EXPECT_STREQ(out.name, "");
  EXPECT_TRUE(std::filesystem::is_directory(Host("logs")));
  EXPECT_EQ(FACreateFolder(At("C:\\logs\\"), 1, &out), 0); // there already
  std::memset(&out, 0, sizeof out);
  EXPECT_EQ(FAFolderExists(At("C:\\logs\\"), &out), 0);
  EXPECT_STREQ(out.folder, "\\logs\\");
  EXPECT_EQ(out.drive, 'C');
}

// A scan gives each entry of one folder, "." and ".." included, and sets FA_SCAN_FOLDER for
// folders; its end is 1 and stays 1. A pattern filters the names. A spec naming a file is no
// folder, while a missing folder opens and fails on the first item. FAWalkFolder with 1 descends
// and reports files only, and with 0 it reports the files and subfolders of one level. A non-zero
// callback result stops the walk and is returned, 1 included.
TEST_F(FAFiles, ScanGivesEveryEntryAndWalkVisitsTheTree) {
  Folder("t/a/b");
  Put("t/1.txt", "");
  Put("t/a/2.txt", "");
  Put("t/a/b/3.txt", "");
  Put("t/a/b/4.dat", "");

  FAFolderScan scan;
  ASSERT_EQ(FAOpenFolderScan(&scan, At("C:\\t\\"), nullptr), 0);
  std::vector<std::string> items;
  FAFileSpec item;
  ErrorCode e;
  while ((e = FANextFolderItem(&scan, &item)) == 0)
    items.push_back(PathOf(item) + ((scan.state & FA_SCAN_FOLDER) ? "/" : ""));
  EXPECT_EQ(e, 1);
  EXPECT_EQ(FANextFolderItem(&scan, &item), 1);
  FACloseFolderScan(&scan);
  EXPECT_EQ(items, (std::vector<std::string>{"C:\\t\\./", "C:\\t\\../", "C:\\t\\1.txt", "C:\\t\\a/"}));

  ASSERT_EQ(FAOpenFolderScan(&scan, At("C:\\t\\a\\b\\"), "*.txt"), 0);
  EXPECT_EQ(FANextFolderItem(&scan, &item), 0);
  EXPECT_STREQ(item.name, "3.txt");
  EXPECT_EQ(FANextFolderItem(&scan, nullptr), 1);
  FACloseFolderScan(&scan);

  EXPECT_EQ(FAOpenFolderScan(&scan, At("C:\\t\\1.txt"), nullptr), NV3_ERR_FA_NO_FOLDER);
  ASSERT_EQ(FAOpenFolderScan(&scan, At("C:\\none\\"), nullptr), 0);
  EXPECT_EQ(FANextFolderItem(&scan, &item), NV3_ERR_OS_PATH_NOT_FOUND);
  FACloseFolderScan(&scan);

  struct Seen {
    std::vector<std::string> items;
    int32_t stopAt;
  };
  // user carries a pointer to the Seen record, and returning 77 at stopAt ends the walk.
  auto record = [](const FAFileSpec *spec, int32_t isFolder, uintptr_t user) -> int32_t {
    auto *seen = reinterpret_cast<Seen *>(user);
    seen->items.push_back(PathOf(*spec) + (isFolder ? "/" : ""));
    return static_cast<int32_t>(seen->items.size()) == seen->stopAt ? 77 : 0;
  };
  Seen deep{{}, 0};
  EXPECT_EQ(FAWalkFolder(At("C:\\t\\"), 1, record, reinterpret_cast<uintptr_t>(&deep)), 0);
  EXPECT_EQ(deep.items,
            (std::vector<std::string>{"C:\\t\\1.txt", "C:\\t\\a\\2.txt", "C:\\t\\a\\b\\3.txt", "C:\\t\\a\\b\\4.dat"}));
  Seen flat{{}, 0};
  EXPECT_EQ(FAWalkFolder(At("C:\\t\\"), 0, record, reinterpret_cast<uintptr_t>(&flat)), 0);
  EXPECT_EQ(flat.items, (std::vector<std::string>{"C:\\t\\1.txt", "C:\\t\\a/"}));
  Seen stopped{{}, 3};
  EXPECT_EQ(FAWalkFolder(At("C:\\t\\"), 1, record, reinterpret_cast<uintptr_t>(&stopped)), 77);
  EXPECT_EQ(stopped.items.size(), 3u);
  Seen one{{}, 1}; // a result of 1 is the callback's too
  EXPECT_EQ(FAWalkFolder(
                At("C:\\t\\"), 1, [](const FAFileSpec *, int32_t, uintptr_t) { return 1; }, 0),
            1);
  EXPECT_EQ(FAWalkFolder(At("C:\\none\\"), 1, record, reinterpret_cast<uintptr_t>(&one)), NV3_ERR_OS_PATH_NOT_FOUND);
}

// The host lists names of up to 255 bytes; a spec's name holds 63. Such an
// entry cannot be reached through a spec, so a scan and a walk pass over it
// instead of giving a spec that names something else (or overrunning one).
TEST_F(FAFiles, EntriesWithNamesTooLongForASpecArePassedOver) {
  // A 64-character folder with a file inside, a 255-character file, a 63-character file and a
  // short one. The scan gives ".", "..", the 63-character name and z.txt, and the walk never
  // enters the long folder.
  const std::string fits(63, 'f'), tooLong(64, 'l'), longest(255, 'x');
  Folder("t/" + tooLong); // a folder, with a file a walk must not reach
  Put("t/" + tooLong + "/inside.txt", "");
  Put("t/" + longest, "");
  Put("t/" + fits, "");
  Put("t/z.txt", "");

  FAFolderScan scan;
  ASSERT_EQ(FAOpenFolderScan(&scan, At("C:\\t\\"), nullptr), 0);
  std::vector<std::string> names;
  FAFileSpec item;
  std::memset(&item, 0, sizeof item);
  ErrorCode e;
  while ((e = FANextFolderItem(&scan, &item)) == 0) {
    names.push_back(item.name);
    EXPECT_STREQ(item.folder, "\\t\\");
    // Only "." and ".." are folders here, because the 64-character folder is passed over.
    EXPECT_EQ((scan.state & FA_SCAN_FOLDER) != 0, names.back() == "." || names.back() == "..") << names.back();
  }
  EXPECT_EQ(e, 1);
  FACloseFolderScan(&scan);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", fits, "z.txt"}));

  std::vector<std::string> walked;
  auto record = [](const FAFileSpec *spec, int32_t, uintptr_t user) -> int32_t {
    reinterpret_cast<std::vector<std::string> *>(user)->push_back(spec->name);
    return 0;
  };
  EXPECT_EQ(FAWalkFolder(At("C:\\t\\"), 1, record, reinterpret_cast<uintptr_t>(&walked)), 0);
  EXPECT_EQ(walked, (std::vector<std::string>{fits, "z.txt"}));
}

// A null callback ends the process with exit code 255 and a "Reality Check" message naming
// FAWalkFolder rather than returning an error.
TEST(FAWalkDeath, ANullCallbackIsARealityCheck) {
  FAFileSpec spec;
  FAInitSpec(&spec);
  EXPECT_EXIT(FAWalkFolder(&spec, 0, nullptr, 0), ::testing::ExitedWithCode(255), "Reality Check: FAWalkFolder");
}

// Maps drive E onto the fixture's root as a CD-ROM. The scan gives the drive roots C then E, each
// with its type bits and total and free space in KB, then 1 at the end; E is unmapped afterwards.
TEST_F(FAFiles, DriveScanGivesEachMappedDriveWithItsType) {
  ASSERT_EQ(PLFileSetDriveRoot('E', root_.c_str(), PL_DRIVE_CDROM), 0);
  FADriveScan scan;
  ASSERT_EQ(FAOpenDriveScan(&scan), 0);
  FAFileSpec root;
  ASSERT_EQ(FANextDrive(&scan, &root), 0);
  EXPECT_EQ(root.drive, 'C');
  EXPECT_STREQ(root.folder, "\\");
  EXPECT_EQ(scan.typeBits, FA_DRIVE_FIXED);
  EXPECT_GT(scan.totalKB, 0u);
  EXPECT_LE(scan.freeKB, scan.totalKB);
  ASSERT_EQ(FANextDrive(&scan, &root), 0);
  EXPECT_EQ(root.drive, 'E');
  EXPECT_EQ(scan.typeBits, FA_DRIVE_CDROM);
  EXPECT_EQ(FANextDrive(&scan, &root), 1);
  PLFileSetDriveRoot('E', nullptr, 0);
  EXPECT_EQ(FAFlushVolume(), 0);
}

// Without a module name there is no app spec; with one, the spec is that path split into drive,
// folder and name. The name is cleared again afterwards.
TEST_F(FAFiles, AppSpecIsTheModulesFile) {
  FAFileSpec spec;
  PLFileSetModuleName(nullptr);
  EXPECT_EQ(FAGetAppSpec(&spec), NV3_ERR_GEN_NO_FIELD);
  PLFileSetModuleName("C:\\Program\\Nv3\\zelko.dll");
  ASSERT_EQ(FAGetAppSpec(&spec), 0);
  EXPECT_EQ(spec.drive, 'C');
  EXPECT_STREQ(spec.folder, "\\Program\\Nv3\\");
  EXPECT_STREQ(spec.name, "zelko.dll");
  PLFileSetModuleName(nullptr);
}

} // namespace
