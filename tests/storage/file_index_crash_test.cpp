// Crashes at every mutating file call of a run of frees, takes and
// write-backs, in forked children: whatever the child left, the container
// read back either is refused or hands out only blocks that hold no data.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/local_file.h"
#include "tests/storage/file_index_fixture.h"
#include "tests/support/crash_child.h"
#include "toolkit/storage/file_index_free.h"

namespace {

constexpr uint32_t B(uint32_t block) { return block * FI_BLOCK_SIZE; }

// Frees three blocks; takes two back through the cache, fills them as data
// blocks and writes them back before the volume header; then takes two
// more (the last from the chain, one by growth) the same way and flushes.
// Between a take from the chain and the next header write, the header on
// disk still names blocks that already hold data.
void TakeAndFill(FIEngineVolume *volume, int n, uint8_t fill) {
  for (int i = 0; i < n; ++i) {
    uint8_t *image = nullptr;
    uint32_t offset = 0;
    if (FICacheGetBlock(volume, FI_NO_BLOCK, &image, &offset, 0) != 0) return;
    BIOPutBE32(image, FI_TYPE_DATA);
    std::memset(image + 20, fill + i, FI_BLOCK_SIZE - 20);
    FICacheMarkDirty(image, 0);
  }
  FICacheFlush(volume, 0);
  FIWriteVolumeHeader(volume, 0);
}

void Scenario(FIEngineVolume *volume) {
  for (uint32_t b : {4u, 6u, 8u})
    FIFreeBlock(volume, B(b), 1);
  TakeAndFill(volume, 2, 0xD0);
  TakeAndFill(volume, 2, 0xE0);
  FAFlush(&volume->file);
}

class FICrash : public FIContainer {
protected:
  // Runs the scenario in a child that crashes as told (kind 0: no crash);
  // returns the child's exit status.
  int RunChild(uint64_t at, int32_t kind, int32_t value) {
    return RunCrashChild(
        [&] {
          const uint64_t before = PLFileMutationCount();
          Scenario(&volume_);
          return kind == PL_CRASH_NONE ? int(PLFileMutationCount() - before) : 0;
        },
        at, kind, value);
  }
};

TEST_F(FICrash, NoCrashPointHandsOutLiveData) {
  const int mutations = RunChild(0, PL_CRASH_NONE, 0);
  ASSERT_GT(mutations, 8);
  ASSERT_LT(mutations, 200);
  const struct {
    int32_t kind;
    int32_t value;
  } kinds[] = {{PL_CRASH_EXIT_BEFORE, 0},
               {PL_CRASH_EXIT_AFTER, 0},
               {PL_CRASH_TEAR, 10},
               {PL_CRASH_TEAR, 30},
               {PL_CRASH_TEAR, 600}};
  for (const auto &kind : kinds) {
    for (int at = 1; at <= mutations; ++at) {
      SCOPED_TRACE("kind " + std::to_string(kind.kind) + "/" + std::to_string(kind.value) + " at " +
                   std::to_string(at));
      Make(8);
      ASSERT_EQ(RunChild(uint64_t(at), kind.kind, kind.value), PL_CRASH_STATUS);
      Close();
      // Read back what the child left.
      const std::string left = Get("vol.fi");
      std::memset(&volume_, 0, sizeof volume_);
      FAFileSpec spec;
      FAMakeSpec(&spec, "C:\\vol.fi", 1);
      ASSERT_EQ(FAOpenFileInPlace(&volume_.file, &spec, 0), 0);
      open_ = true;
      FICacheOpen(-1, FI_BLOCK_SIZE);
      FIBindVolume(&volume_);
      if (FIReadVolumeHeader(&volume_) != 0) continue; // refused, never believed
      std::set<uint32_t> taken;
      for (int i = 0; i < 40; ++i) {
        const uint32_t t = FITakeBlock(&volume_);
        if (t == 0) break;
        EXPECT_TRUE(taken.insert(t).second) << "handed out twice: " << t;
        if (t + FI_BLOCK_SIZE <= left.size()) {
          const uint32_t type = Word(left, t);
          EXPECT_TRUE(type == FI_TYPE_FREE || type == 0) << "live block handed out: " << t << " type " << type;
        }
      }
    }
  }
}

// The crash point itself: which calls pass it, and what each kind does to
// the second of two writes.
class PLCrashPoint : public TempDrive {};

TEST_F(PLCrashPoint, EveryMutatingCallPassesItOnce) {
  PLFile f = PL_NO_FILE;
  struct Call {
    const char *what;
    int32_t (*run)(PLFile *f);
    uint64_t mutations;
  };
  const Call calls[] = {
      {"open creating", [](PLFile *f) { return PLFileOpen("C:\\m.bin", 3, 0, PL_OPEN_ALWAYS, f); }, 1},
      {"write",
       [](PLFile *f) {
         uint32_t done = 0;
         return PLFileWrite(*f, "abc", 3, &done);
       },
       1},
      {"read",
       [](PLFile *f) {
         char b[3];
         uint32_t done = 0;
         PLFileSeek(*f, 0, 0, nullptr);
         return PLFileRead(*f, b, 3, &done);
       },
       0},
      {"size", [](PLFile *f) { return PLFileSetSize(*f, 4096); }, 1},
      {"flush", [](PLFile *f) { return PLFileFlush(*f); }, 1},
      {"close", [](PLFile *f) { return PLFileClose(*f); }, 0},
      {"open existing", [](PLFile *f) { return PLFileOpen("C:\\m.bin", 1, 3, PL_OPEN_EXISTING, f); }, 0},
      {"close again", [](PLFile *f) { return PLFileClose(*f); }, 0},
      {"rename", [](PLFile *) { return PLFileMove("C:\\m.bin", "C:\\n.bin", 0); }, 1},
      {"delete", [](PLFile *) { return PLFileDelete("C:\\n.bin"); }, 1},
      {"folder", [](PLFile *) { return PLFileCreateFolder("C:\\sub"); }, 1},
  };
  for (const Call &c : calls) {
    const uint64_t before = PLFileMutationCount();
    EXPECT_EQ(c.run(&f), 0) << c.what;
    EXPECT_EQ(PLFileMutationCount() - before, c.mutations) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_directory(Host("sub")));
}

TEST_F(PLCrashPoint, KindsActOnTheChosenCall) {
  const struct {
    const char *what;
    int32_t kind;
    int32_t value;
    int status;
    std::string content;
  } cases[] = {
      {"fail", PL_CRASH_FAIL, 29, 29, std::string(100, 'A')},
      {"end before", PL_CRASH_EXIT_BEFORE, 0, PL_CRASH_STATUS, std::string(100, 'A')},
      {"end after", PL_CRASH_EXIT_AFTER, 0, PL_CRASH_STATUS, std::string(100, 'A') + std::string(100, 'B')},
      {"tear", PL_CRASH_TEAR, 30, PL_CRASH_STATUS, std::string(100, 'A') + std::string(30, 'B')},
      {"none", PL_CRASH_NONE, 0, 0, std::string(100, 'A') + std::string(100, 'B')},
  };
  for (const auto &c : cases) {
    PLFile f = PL_NO_FILE;
    ASSERT_EQ(PLFileOpen("C:\\k.bin", 3, 0, PL_CREATE_ALWAYS, &f), 0);
    const int status = RunCrashChild(
        [f] {
          const std::string a(100, 'A'), b(100, 'B');
          uint32_t done = 0;
          if (PLFileWrite(f, a.data(), 100, &done) != 0) return 1;
          return int(PLFileWrite(f, b.data(), 100, &done));
        },
        2, c.kind, c.value);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(Get("k.bin"), c.content) << c.what;
    PLFileClose(f);
  }
}

// A power cut keeps what was flushed and, of the changes after it, the
// subset the policy chooses: a prefix in the order they were made, or only
// those of the file changed last. A shrink that is undone brings its bytes
// back.
TEST_F(PLCrashPoint, PowerCutKeepsFlushedAndTheChosenUnflushed) {
  const std::string a(100, 'A'), b(100, 'B'), c(100, 'C'), z(60, 'Z'), q(10, 'Q');
  const struct {
    const char *what;
    int32_t policy;
    std::string content;
    std::string other;
  } cases[] = {
      {"none", PL_POWER_KEEP_NONE, a + z, ""},
      {"all", PL_POWER_KEEP_ALL, a + b + c, q},
      {"half: the other file and the shrink", PL_POWER_KEEP_HALF, a, q},
      {"torn last", PL_POWER_TEAR_LAST, a + b + c.substr(0, 50), q},
      {"the last file only", PL_POWER_LAST_FILE, a + b + c, ""},
  };
  for (const auto &k : cases) {
    std::remove(Host("p.bin").c_str());
    std::remove(Host("q.bin").c_str());
    // The crash point comes once the files hold what the cut acts on.
    const int status = RunCrashChild(
        [&] {
          PLFileSimulateDurability(1);
          PLFile f = PL_NO_FILE, g = PL_NO_FILE;
          uint32_t done = 0;
          if (PLFileOpen("C:\\p.bin", 3, 0, PL_CREATE_ALWAYS, &f) != 0) return 1;
          if (PLFileOpen("C:\\q.bin", 3, 0, PL_CREATE_ALWAYS, &g) != 0) return 1;
          PLFileWrite(f, (a + z).data(), 160, &done);
          PLFileFlush(f);
          PLFileWrite(g, q.data(), 10, &done);
          PLFileSetSize(f, 100);
          PLFileSeek(f, 100, 0, nullptr);
          PLFileWrite(f, b.data(), 100, &done);
          PLFileWrite(f, c.data(), 100, &done);
          if (PLFileUnflushedCount() != 4) return 2;
          PLFileCrashAt(1, PL_CRASH_POWER_CUT, k.policy);
          PLFileFlush(f);
          return 3;
        },
        0, PL_CRASH_NONE, 0);
    EXPECT_EQ(status, PL_CRASH_STATUS) << k.what;
    EXPECT_EQ(Get("p.bin"), k.content) << k.what;
    EXPECT_EQ(Get("q.bin"), k.other) << k.what;
  }
}

// A growth reserves its blocks: the file's space is allocated, not a hole.
TEST_F(PLCrashPoint, GrowthReservesItsSpace) {
  PLFile f = PL_NO_FILE;
  ASSERT_EQ(PLFileOpen("C:\\g.bin", 3, 0, PL_CREATE_NEW, &f), 0);
  ASSERT_EQ(PLFileSetSize(f, 1 << 20), 0);
  struct stat sb;
  ASSERT_EQ(stat(Host("g.bin").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 1 << 20);
  EXPECT_GE(int64_t(sb.st_blocks) * 512, int64_t(1) << 20);
  ASSERT_EQ(PLFileSetSize(f, 1024), 0);
  ASSERT_EQ(stat(Host("g.bin").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 1024);
  PLFileClose(f);
}

} // namespace
