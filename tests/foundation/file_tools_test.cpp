/*
 * Tests the file tools against a temporary drive: reading lines in plain and buffered modes,
 * writing line ends, turning extensions into type codes and back, creating files under options,
 * and copying files. Each test writes host files with Put, reaches them through specs built by At,
 * and checks bytes with Get and leftover files with Names. Injected failures of file operations
 * and allocations let the copy tests fail at each step in turn. At each step they check that the
 * source is untouched and the target is either old or whole.
 */
#include "toolkit/foundation/file_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/local_memory.h"
#include "tests/support/temp_drive.h"

namespace {

// Builds a spec for the path and expects FAMakeSpec to return 0. Each spec is kept in a static
// deque, whose push_back never moves earlier elements, so every pointer handed out stays valid
// while later calls add more.
const FAFileSpec *At(const char *path) {
  static std::deque<FAFileSpec> kept;
  FAFileSpec spec;
  FAInitSpec(&spec);
  EXPECT_EQ(FAMakeSpec(&spec, path, 0), 0);
  kept.push_back(spec);
  return &kept.back();
}

// --- Text lines ---

struct LineCase {
  const char *what;
  std::string bytes;
  // mode is the flag set passed to FAReadLine, and size is the count passed in n, which is also
  // the room in the buffer.
  uint32_t mode;
  int32_t size;
  // Each line read: the result, the count, the text stored (up to the count
  // or the size, whichever is smaller).
  std::vector<std::tuple<int32_t, int32_t, std::string>> lines;
};

// Short aliases keep each table row on one line.
const uint32_t ANY = FA_LINE_ANY, MAC = FA_LINE_MAC, NO_END = FA_LINE_NO_END;
// The result once the file has no more bytes; the count is then 0.
const int32_t EOF38 = NV3_ERR_OS_END_OF_FILE;

// Each row is read line by line. The count is the whole line even when fewer bytes fit. In the
// 'abcdefgh' row, size 3 stores "abc" but counts 9: eight bytes plus the LF.
const LineCase kLineCases[] = {
    {"CR LF, then a last line without end", "ab\r\ncd", ANY, 16, {{257, 4, "ab\r\n"}, {0, 2, "cd"}, {EOF38, 0, ""}}},
    {"the same without the ends", "ab\r\ncd", ANY | NO_END, 16, {{257, 2, "ab"}, {0, 2, "cd"}, {EOF38, 0, ""}}},
    {"LF ends, and a final LF", "a\nb\n", ANY | NO_END, 16, {{258, 1, "a"}, {258, 1, "b"}, {EOF38, 0, ""}}},
    {"a lone CR gives the next byte back", "a\rxy\r", ANY, 16, {{256, 2, "a\r"}, {256, 3, "xy\r"}, {EOF38, 0, ""}}},
    {"CR mode: LF is data, CR LF one end",
     "a\nb\r\nc",
     MAC | NO_END,
     16,
     {{257, 3, "a\nb"}, {0, 1, "c"}, {EOF38, 0, ""}}},
    {"a line longer than the buffer is counted whole", "abcdefgh\nz", ANY, 3, {{258, 9, "abc"}, {0, 1, "z"}}},
    {"an empty line", "\n\r\n", ANY | NO_END, 4, {{258, 0, ""}, {257, 0, ""}, {EOF38, 0, ""}}},
    {"a byte of the caller's ends the line",
     "a,b,c",
     uint32_t{','} | NO_END,
     8,
     {{',', 1, "a"}, {',', 1, "b"}, {'c', 1, "c"}, {EOF38, 0, ""}}},
    {"an empty file", "", ANY, 8, {{EOF38, 0, ""}}},
};

// Runs every line case once with plain reads (0) and once with FA_MODE_BUFFERED, so both read
// paths must agree.
class FAReadLineTest : public TempDrive, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FAReadLineTest, LinesEndAtCRLFOrCRLFAndCountWhatTheyTake) {
  for (const LineCase &c : kLineCases) {
    // The same file is rewritten for each case and then opened anew, so no position or buffer
    // carries over between cases.
    Put("lines.txt", c.bytes);
    FAFile *f = FAOpenFile(At("C:\\lines.txt"), FA_MODE_READ | GetParam());
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const auto &[result, count, text] = c.lines[i];
      // One byte more than size, all '#', so the check on the last byte catches any write past the
      // size.
      std::string buffer(static_cast<size_t>(c.size) + 1, '#');
      // In: the room in the buffer. Out: the length of the line.
      int32_t n = c.size;
      EXPECT_EQ(FAReadLine(f, buffer.data(), &n, c.mode), result) << c.what << ", line " << i;
      EXPECT_EQ(n, count) << c.what << ", line " << i;
      EXPECT_EQ(buffer.substr(0, text.size()), text) << c.what << ", line " << i;
      EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#') << c.what; // never past the size
    }
    FACloseFile(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FAReadLineTest, ::testing::Values(0u, FA_MODE_BUFFERED),
                         [](const auto &info) { return info.param ? "Buffered" : "Plain"; });

TEST_F(TempDrive, ReadLineEndsTheTextWithANulWithinTheBuffer) {
  Put("nul.txt", "abcdef\nxy");
  FAFile *f = FAOpenFile(At("C:\\nul.txt"), FA_MODE_READ);
  ASSERT_NE(f, nullptr);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  int32_t n = 4; // full: the NUL goes over the last byte
  EXPECT_EQ(FAReadLine(f, buf, &n, FA_LINE_ANY | FA_LINE_NO_END | FA_LINE_NUL), FA_LINE_LF);
  // The count is still the whole line without its end (6), though only three bytes plus the NUL
  // were stored.
  EXPECT_EQ(n, 6);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');
  std::memset(buf, '#', sizeof buf);
  n = 8; // the last line keeps its last byte and gets its NUL after it
  EXPECT_EQ(FAReadLine(f, buf, &n, FA_LINE_ANY | FA_LINE_NO_END | FA_LINE_NUL), 0);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(buf, "xy");
  // Rewinds so the first line is read again, now with no room at all.
  ASSERT_EQ(FASetPosition(f, FA_FROM_START, 0), 0);
  std::memset(buf, '#', sizeof buf);
  n = 0; // no room: no NUL either
  EXPECT_EQ(FAReadLine(f, buf, &n, FA_LINE_ANY | FA_LINE_NUL), FA_LINE_LF);
  // Without FA_LINE_NO_END the count includes the LF: 6 + 1 = 7.
  EXPECT_EQ(n, 7);
  EXPECT_EQ(buf[0], '#');
  // A negative room is refused.
  n = -1;
  EXPECT_EQ(FAReadLine(f, buf, &n, FA_LINE_ANY), NV3_ERR_GEN_BAD_ARGUMENT);
  FACloseFile(f);
}

TEST_F(TempDrive, LineEndsAreWrittenByKind) {
  FAFile *f = FACreateFileEx(At("C:\\ends.txt"), 0, 0, FA_CREATE_OPEN);
  ASSERT_NE(f, nullptr);
  struct Case {
    int32_t kind;
    int32_t written;
  };
  // The second number is the byte count each kind writes. Kinds 260 and 0 write nothing.
  const Case cases[] = {{FA_LINE_CR, 1}, {FA_LINE_CRLF, 2}, {FA_LINE_LF, 1}, {FA_LINE_CRLF_TOO, 2}, {260, 0}, {0, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(FAWriteLineEnd(f, c.kind), c.written) << c.kind;
  // Fails the second file operation from now. The CR of the CR LF is written and the LF is not, so
  // 1 is returned and the CR stays in the file.
  PLFailFileOperation(2, PL_ERROR_DISK_FULL); // the LF of a CR LF
  EXPECT_EQ(FAWriteLineEnd(f, FA_LINE_CRLF), 1);
  // The first operation fails, so nothing is written and 0 is returned. The file ends as CR, CR
  // LF, LF, CR LF, then the lone CR of the partial write.
  PLFailFileOperation(1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(FAWriteLineEnd(f, FA_LINE_LF), 0);
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("ends.txt"), "\r\r\n\n\r\n\r");
}

// --- Type codes ---

TEST(FATypes, ExtensionsGiveTypeCodes) {
  struct Case {
    const char *name;
    uint32_t type;
    const char *extension;
  };
  // A null extension means FAGetExtension returns null. A name ending in a point still gets an
  // all-blank type.
  const Case cases[] = {
      {"report.txt", 0x54585420, "txt"},              // 'TXT '
      {"a.jpeg", 0x4A504547, "jpeg"},                 // 'JPEG'
      {"arch.tar.gz", 0x475A2020, "gz"},              // 'GZ  ', after the last point
      {"x.abcdefghij", 0x45464748, "abcdefghij"},     // eight taken, the last four kept: 'EFGH'
      {"caf\xE9.\xE9t\xE9", 0xC954C920, "\xE9t\xE9"}, // Windows-1252 capitals
      {"noext", 0, nullptr},
      {"trailing.", 0x20202020, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FAExtensionToType(c.name), c.type) << c.name;
    const char *ext = FAGetExtension(c.name);
    if (c.extension == nullptr) {
      EXPECT_EQ(ext, nullptr) << c.name;
    } else {
      EXPECT_STREQ(ext, c.extension);
    }
  }
  // A null name gives type 0.
  EXPECT_EQ(FAExtensionToType(nullptr), 0u);
}

TEST(FATypes, TypeAndExtensionTextGoBothWays) {
  // The zero entry ends the table.
  const FATypeExtension table[] = {{0x54455854, "txt"}, {0x4A504547, "jpg"}, {0, nullptr}};
  struct ToText {
    uint32_t type;
    uint32_t options;
    const FATypeExtension *table;
    const char *text;
  };
  const ToText toText[] = {
      {0x54455854, 0, table, "txt"},   // 'TEXT' from the table
      {0x54455854, 0, nullptr, "TEX"}, // three characters
      {0x54455854, STR_EXT_FOUR, nullptr, "TEXT"},
      {0x47490000, STR_EXT_FOUR, nullptr, "GI"}, // ends before a zero byte
      {0x44415420, 0, table, "DAT"},
  };
  for (const ToText &c : toText) {
    // Filled with '#', so STREQ also proves where the NUL was put.
    char out[8] = "#######";
    EXPECT_EQ(STRTypeToExtension(c.type, out, sizeof out, c.options, c.table),
              static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
    // With no buffer, the length that would be written is still returned.
    EXPECT_EQ(STRTypeToExtension(c.type, nullptr, 0, c.options, c.table), static_cast<int32_t>(std::strlen(c.text)));
  }
  char tiny[3];
  // Three bytes cannot hold "txt" and its NUL, so the call is refused.
  EXPECT_EQ(STRTypeToExtension(0x54455854, tiny, sizeof tiny, 0, table), NV3_ERR_GEN_BAD_ARGUMENT);

  struct ToType {
    const char *name;
    uint32_t options;
    // newType is the type given for the rewritten name, type is the type read from the old
    // extension, and out is the name as rewritten.
    uint32_t newType;
    uint32_t type;
    const char *out;
  };
  const ToType toType[] = {
      {"a.txt", 0, 0, 0x74787400, "a.txt"},
      {"a.txt", STR_EXT_BLANKS, 0, 0x74787420, "a.txt"},
      {"a.jpeg", STR_EXT_DROP | STR_EXT_APPEND, 0x4A504547, 0x6A706567, "a.jpg"},
      {"a.long.ext5x", STR_EXT_DROP, 0, 0, "a.long"},                    // a long extension has no type but is dropped
      {"dir.d\\name", STR_EXT_APPEND, 0x54455854, 0, "dir.d\\name.txt"}, // not across a backslash
      {"c:x", 0, 0, 0, "c:x"},
      {"a.TEXT", STR_EXT_DROP_SAME | STR_EXT_APPEND | STR_EXT_FOUR, 0x54455854, 0x54455854, "a.txt"},
      {"a.TEX", STR_EXT_DROP_SAME, 0x54455854, 0x54455800, "a.TEX"}, // not the same type: kept
      {"a", STR_EXT_APPEND | STR_EXT_TYPE_AS_TEXT, 0x4D4F4F56, 0, "a.MOOV"},
  };
  for (const ToType &c : toType) {
    char out[32] = {};
    EXPECT_EQ(STRExtensionToType(c.name, -2, c.options, c.newType, out, sizeof out, table), c.type) << c.name;
    EXPECT_STREQ(out, c.out) << c.name;
  }
  // Five bytes cannot hold "name.txt", so 0 is returned and the buffer is left as it was.
  char small[5] = "####";
  EXPECT_EQ(STRExtensionToType("name.txt", 0, 0, 0, small, sizeof small, table), 0u);
  EXPECT_STREQ(small, "####");
  EXPECT_EQ(STRExtensionToType("name.txt:zz", 8, 0, 0, nullptr, 0, table), 0x74787400u); // a byte count
}

// --- Creating and copying ---

using FACopy = TempDrive;

TEST_F(FACopy, CreateFileExFollowsItsOptions) {
  Put("old.txt", "old");
  // With no options, the call returns FA_CREATED instead of an open file.
  EXPECT_EQ(FACreateFileEx(At("C:\\new.txt"), 0, 0, 0), FA_CREATED);
  EXPECT_TRUE(There("new.txt"));
  // FA_CREATE_OPEN on an existing file, without replace or append, fails. The error is read back
  // through FAGetError(nullptr).
  EXPECT_EQ(FACreateFileEx(At("C:\\old.txt"), 0, 0, FA_CREATE_OPEN), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_FILE_EXISTS);
  EXPECT_EQ(FACreateFileEx(At("C:\\nodir\\x.txt"), 0, 0, 0), nullptr);
  EXPECT_EQ(FAGetError(nullptr), NV3_ERR_OS_PATH_NOT_FOUND);

  // Append keeps the old bytes, and writes from the current position land after them.
  FAFile *f = FACreateFileEx(At("C:\\old.txt"), 0, 0, FA_CREATE_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FAWrite(f, "+1", 2, FA_FROM_CURRENT, 0), 2);
  EXPECT_EQ(FACloseFile(f), 0);
  EXPECT_EQ(Get("old.txt"), "old+1");

  // Replace empties the file when it opens, before any write.
  f = FACreateFileEx(At("C:\\old.txt"), 0, 0, FA_CREATE_REPLACE | FA_CREATE_OPEN | FA_MODE_WRITE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Get("old.txt"), "");
  char c;
  EXPECT_EQ(FARead(f, &c, 1, 0, 0), 0); // opened for writing only
  EXPECT_EQ(FACloseFile(f), 0);
}

// Records every progress call.
struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;
  // With stopAt 0 the copy is never stopped, since the call count is at least 1 when compared.
  int32_t stopAt = 0; // the call (1-based) that stops the copy
};

// The progress callback turns user back into the Progress it points to and records the call. A
// nonzero return asks the copy to stop.
int32_t Record(uintptr_t user, int32_t done, int32_t total) {
  auto *p = reinterpret_cast<Progress *>(user);
  p->calls.emplace_back(done, total);
  return static_cast<int32_t>(p->calls.size()) == p->stopAt ? 1 : 0;
}

TEST_F(FACopy, ACopyReportsItsStepsAndLeavesAnIdenticalFile) {
  std::string bytes;
  for (int i = 0; i < 10; ++i)
    bytes += static_cast<char>(i * 37);
  Put("src.bin", bytes);
  Progress p;
  ASSERT_EQ(FACopyFile(At("C:\\dst.bin"), At("C:\\src.bin"), 0, 4, Record, reinterpret_cast<uintptr_t>(&p)), 0);
  EXPECT_EQ(Get("dst.bin"), bytes);
  // With a buffer of 4 the first call comes before any data (-1), then one call after each block:
  // 4, 8 and finally 10.
  EXPECT_EQ(p.calls, (std::vector<std::pair<int32_t, int32_t>>{{-1, 10}, {4, 10}, {8, 10}, {10, 10}}));
  // No working files are left beside the source and target.
  EXPECT_EQ(Names(), (std::set<std::string>{"src.bin", "dst.bin"}));

  // An exact multiple of the buffer, no callback, a buffer size from the rules.
  Put("src.bin", std::string(8, 'x'));
  // Zero, negative, huge and exact buffer sizes all copy correctly. Replace is needed because the
  // target now exists.
  for (int32_t size : {0, -5, 0x7FFFFFFF, 8}) {
    ASSERT_EQ(FACopyFile(At("C:\\dst.bin"), At("C:\\src.bin"), FA_CREATE_REPLACE, size, nullptr, 0), 0);
    EXPECT_EQ(Get("dst.bin"), std::string(8, 'x'));
  }
  Put("empty", "");
  ASSERT_EQ(FACopyFile(At("C:\\empty2"), At("C:\\empty"), 0, 0, nullptr, 0), 0);
  EXPECT_EQ(Get("empty2"), "");
}

TEST_F(FACopy, TheTargetIsOnlyEverReplacedByAWholeCopy) {
  Put("src.txt", "source");
  Put("dst.txt", "target");
  Folder("dir");
  struct Case {
    const char *what;
    const char *source;
    const char *target;
    uint32_t options;
    int32_t stopAt;
    ErrorCode result;
    const char *after; // the target's bytes after; null: no target
  };
  const Case cases[] = {
      {"an existing target is refused", "C:\\src.txt", "C:\\dst.txt", 0, 0, NV3_ERR_OS_FILE_EXISTS, "target"},
      {"a missing source costs nothing", "C:\\none.txt", "C:\\dst.txt", FA_CREATE_REPLACE, 0, NV3_ERR_OS_FILE_NOT_FOUND,
       "target"},
      {"stopped at the first call", "C:\\src.txt", "C:\\dst.txt", FA_CREATE_REPLACE, 1, NV3_ERR_GEN_STOPPED, "target"},
      {"stopped after a block", "C:\\src.txt", "C:\\dst.txt", FA_CREATE_REPLACE, 2, NV3_ERR_GEN_STOPPED, "target"},
      {"stopped, no target", "C:\\src.txt", "C:\\new.txt", 0, 1, NV3_ERR_GEN_STOPPED, nullptr},
      {"a folder is never replaced", "C:\\src.txt", "C:\\dir", FA_CREATE_REPLACE, 0, -PL_ERROR_ACCESS_DENIED, nullptr},
      {"into a missing folder", "C:\\src.txt", "C:\\nodir\\x.txt", 0, 0, NV3_ERR_OS_PATH_NOT_FOUND, nullptr},
      {"append", "C:\\src.txt", "C:\\dst.txt", FA_CREATE_APPEND, 0, 0, "targetsource"},
      {"replace", "C:\\src.txt", "C:\\dst.txt", FA_CREATE_REPLACE | FA_CREATE_APPEND, 0, 0, "source"},
  };
  for (const Case &c : cases) {
    Put("dst.txt", "target");
    Progress p;
    p.stopAt = c.stopAt;
    // Buffer size 3 gives several blocks for "source". The callback is passed only when a case
    // stops the copy.
    EXPECT_EQ(FACopyFile(At(c.target), At(c.source), c.options, 3, c.stopAt ? Record : nullptr,
                         reinterpret_cast<uintptr_t>(&p)),
              c.result)
        << c.what;
    // The last error matches the returned result, success included.
    EXPECT_EQ(FAGetError(nullptr), c.result) << c.what;
    if (c.after != nullptr) {
      // Skips the three characters of "C:\\" to get the host name.
      EXPECT_EQ(Get(std::string(c.target + 3)), c.after) << c.what;
    }
    // Whatever the outcome, no extra files remain. A stopped copy to new.txt leaves no new.txt.
    EXPECT_EQ(Names(), (std::set<std::string>{"src.txt", "dst.txt", "dir"})) << c.what;
  }
  EXPECT_EQ(Get("src.txt"), "source");

  // The target in use by another: the copy fails and leaves it alone.
  Put("dst.txt", "target");
  FAFile *reader = FAOpenFile(At("C:\\dst.txt"), FA_MODE_READ);
  ASSERT_NE(reader, nullptr);
  // The target is held open for reading, so the copy fails with a sharing error.
  EXPECT_EQ(FACopyFile(At("C:\\dst.txt"), At("C:\\src.txt"), FA_CREATE_REPLACE, 0, nullptr, 0), NV3_ERR_OS_SHARING);
  FACloseFile(reader);
  EXPECT_EQ(Get("dst.txt"), "target");

  // Fails the copy's first allocation. The target must keep its bytes.
  PLFailAllocation(1);
  EXPECT_EQ(FACopyFile(At("C:\\dst.txt"), At("C:\\src.txt"), FA_CREATE_REPLACE, 0, nullptr, 0), NV3_ERR_GEN_NO_MEMORY);
  EXPECT_EQ(Get("dst.txt"), "target");
}

TEST_F(FACopy, TimesAreCopiedOnRequest) {
  Put("src.txt", "s");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}}; // September 2001
  // Sets both times of the host source file, so a copied write time can be told from the time of
  // the copy.
  ASSERT_EQ(utimensat(AT_FDCWD, Host("src.txt").c_str(), times, 0), 0);
  ASSERT_EQ(FACopyFile(At("C:\\a.txt"), At("C:\\src.txt"), FA_CREATE_COPY_TIMES, 0, nullptr, 0), 0);
  ASSERT_EQ(FACopyFile(At("C:\\b.txt"), At("C:\\src.txt"), 0, 0, nullptr, 0), 0);
  FAFileInfo src, a, b;
  ASSERT_EQ(FAGetFileInfo(At("C:\\src.txt"), &src), 0);
  ASSERT_EQ(FAGetFileInfo(At("C:\\a.txt"), &a), 0);
  ASSERT_EQ(FAGetFileInfo(At("C:\\b.txt"), &b), 0);
  EXPECT_EQ(a.writeTime, src.writeTime);
  // Without FA_CREATE_COPY_TIMES the target gets its own write time.
  EXPECT_NE(b.writeTime, src.writeTime);
}

TEST_F(FACopy, UnderEveryFailureTheTargetIsOldOrWhole) {
  std::string source;
  for (int i = 0; i < 1000; ++i)
    source += static_cast<char>('a' + i % 26);
  struct Setup {
    const char *what;
    uint32_t options;
    const char *before; // the target's bytes before; null: no target
    std::string after;
  };
  const Setup setups[] = {
      {"a new target", 0, nullptr, source},
      {"a replaced target", FA_CREATE_REPLACE, "old target", source},
      {"an extended target", FA_CREATE_APPEND, "old target", "old target" + source},
  };
  for (const Setup &s : setups) {
    int failures = 0;
    // Fails the nth file operation of each copy, for n = 1, 2, …, until a copy finishes without
    // reaching it.
    for (uint64_t n = 1; n < 200; ++n) {
      Put("src.bin", source);
      std::filesystem::remove(Host("dst.bin"));
      if (s.before != nullptr) Put("dst.bin", s.before);
      Progress p;
      const uint64_t start = PLFileOperationCount();
      PLFailFileOperation(n, PL_ERROR_IO_DEVICE);
      const ErrorCode e =
          FACopyFile(At("C:\\dst.bin"), At("C:\\src.bin"), s.options, 256, Record, reinterpret_cast<uintptr_t>(&p));
      // The failure fired only if the copy made at least n operations since start.
      const bool hit = PLFileOperationCount() - start >= n;
      // Clears the injection so the checks below run normally.
      PLFailFileOperation(0, 0);
      EXPECT_EQ(Get("src.bin"), source) << s.what << " " << n;
      // The copy needed fewer than n operations, so it ran to the end. It must succeed and leave
      // the expected target.
      if (!hit) {
        EXPECT_EQ(e, 0) << s.what;
        EXPECT_EQ(Get("dst.bin"), s.after) << s.what;
        break;
      }
      ++failures;
      EXPECT_EQ(e, -PL_ERROR_IO_DEVICE) << s.what << " " << n;
      if (s.before != nullptr) {
        EXPECT_EQ(Get("dst.bin"), s.before) << s.what << " " << n;
      } else {
        EXPECT_FALSE(There("dst.bin")) << s.what << " " << n;
      }
      std::set<std::string> expected{"src.bin"};
      if (s.before != nullptr) expected.insert("dst.bin");
      EXPECT_EQ(Names(), expected) << s.what << " " << n;
    }
    // With 1000 bytes and a buffer of 256, each setup must fail at no fewer than ten distinct
    // points.
    EXPECT_GE(failures, 10) << s.what;
  }
}

} // namespace
