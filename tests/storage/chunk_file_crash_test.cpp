// Crashes at every write of a session that adds chunks past the map's room
// (so that its close moves the map), rewrites one chunk with another length,
// deletes one and fills its room again, in forked children. Whatever the
// child left: the file opens, every chunk whose header was written is found,
// no look-up gives another chunk's bytes, a later session's writes leave
// every chunk found before as it was, and after that session the only map
// chunk in the file is the one its first header names (a move of the map
// cut short at its last writes leaves another, which the later session
// marks deleted).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/storage/chunk_file_fixture.h"
#include "tests/support/crash_child.h"

namespace {

constexpr uint32_t kType = 0x43484B31; // 'CHK1'

uint32_t Length(uint32_t id) { return 10 + (id % 7) * 3; }
std::string Fill(uint32_t seed, uint32_t length) {
  std::string s(length, '\0');
  for (uint32_t i = 0; i < length; ++i)
    s[i] = char(seed * 13 + i + 1);
  return s;
}

// The session the children run; mark(id) after each chunk's writes.
template <typename Mark> void Session(const FAFileSpec *spec, Mark mark) {
  CFChunkFile file;
  if (CFOpen(&file, spec, 3) != 0) return;
  for (uint32_t id = 61; id <= 75; ++id) {
    const std::string data = Fill(id, Length(id));
    CFWriteChunk(&file, kType, id, 0, data.data(), uint32_t(data.size()));
    mark(id);
  }
  const std::string five = Fill(105, Length(5) + 5);
  CFWriteChunk(&file, kType, 5, 0, five.data(), uint32_t(five.size()));
  mark(5);
  CFDeleteChunk(&file, kType, 7);
  mark(7);
  const std::string hundred = Fill(100, Length(7));
  CFWriteChunk(&file, kType, 100, 0, hundred.data(), uint32_t(hundred.size()));
  mark(100);
  CFClose(&file);
}

class CFCrash : public ChunkFileTest {
protected:
  void SetUp() override {
    ChunkFileTest::SetUp();
    ASSERT_EQ(CFCreate(&spec_, 0, 0, 0), 0);
    CFChunkFile file;
    ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
    for (uint32_t id = 1; id <= 60; ++id) {
      const std::string data = Fill(id, Length(id));
      ASSERT_EQ(CFWriteChunk(&file, kType, id, 0, data.data(), uint32_t(data.size())), 0);
    }
    ASSERT_EQ(CFClose(&file), 0);
    base_ = Get(name_);
  }

  int RunChild(uint64_t at, int32_t kind, int32_t value) {
    Put(name_, base_);
    return RunCrashChild(
        [this] {
          Session(&spec_, [](uint32_t) {});
          return 0;
        },
        at, kind, value);
  }

  // What a look-up may give for each id, and whether it must be found.
  struct Want {
    std::vector<std::string> allowed;
    bool mustFind = false;
    bool mustRead = false;
  };

  std::map<uint32_t, Want> Wants(uint64_t done) {
    std::map<uint32_t, Want> wants;
    for (uint32_t id = 1; id <= 60; ++id)
      wants[id] = {{Fill(id, Length(id))}, true, true};
    wants[5] = {{Fill(5, Length(5)), Fill(105, Length(5) + 5)}, true, true};
    wants[7] = {{Fill(7, Length(7))}, false, false};
    for (uint32_t id = 61; id <= 75; ++id) {
      // Appended: the header is the first write of its step, the data the second.
      const uint64_t header = marks_[id - 1] + 1;
      wants[id] = {{Fill(id, Length(id))}, header <= done, header + 1 <= done};
    }
    // Written over a deleted chunk's room, header last.
    wants[100] = {{Fill(100, Length(7))}, marks_[100] <= done, marks_[100] <= done};
    return wants;
  }

  std::string base_;
  std::map<uint32_t, uint64_t> marks_; // mutations done after each id's step
};

// The positions of the map chunks ('rmap' headers) in the file's run of
// headers, from its first header on (little-endian, as created here).
std::vector<uint32_t> MapChunks(const std::string &bytes) {
  std::vector<uint32_t> found;
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  for (uint64_t at = 0; at + CF_HEADER_SIZE <= bytes.size();) {
    if (BIOGetLE32(p + at) == CF_TYPE_MAP) found.push_back(uint32_t(at));
    at += CF_HEADER_SIZE + uint64_t(BIOGetLE32(p + at + 12));
  }
  return found;
}

// Every byte is the expected one or zero (room that a torn write left).
bool Consistent(const std::string &data, const std::string &expected) {
  if (data.size() != expected.size()) return false;
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] != expected[i] && data[i] != 0) return false;
  return true;
}

TEST_F(CFCrash, EveryCrashPointLeavesAFileThatKeepsItsChunks) {
  // The session once without a crash, counting its writes.
  {
    const uint64_t before = PLFileMutationCount();
    marks_[60] = 0;
    Session(&spec_, [&](uint32_t id) { marks_[id] = PLFileMutationCount() - before; });
    marks_[0] = PLFileMutationCount() - before;
  }
  const uint64_t total = marks_[0];
  ASSERT_GT(total, marks_[100]); // the close moves the map
  const struct {
    int32_t kind;
    int32_t value;
  } kinds[] = {{PL_CRASH_EXIT_BEFORE, 0},
               {PL_CRASH_EXIT_AFTER, 0},
               {PL_CRASH_TEAR, 3},
               {PL_CRASH_TEAR, 10},
               {PL_CRASH_TEAR, 600}};
  for (const auto &kind : kinds) {
    for (uint64_t at = 1; at <= total; ++at) {
      SCOPED_TRACE("kind " + std::to_string(kind.kind) + "/" + std::to_string(kind.value) + " at " +
                   std::to_string(at));
      ASSERT_EQ(RunChild(at, kind.kind, kind.value), PL_CRASH_STATUS);
      const uint64_t done = kind.kind == PL_CRASH_EXIT_AFTER ? at : at - 1;
      std::map<uint32_t, Want> wants = Wants(done);

      CFChunkFile file;
      ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
      std::map<uint32_t, std::string> exact;
      for (const auto &[id, want] : wants) {
        SCOPED_TRACE(id);
        MemHandle h = nullptr;
        int32_t size = 0;
        const ErrorCode r = CFGetChunk(&file, kType, id, &h, &size);
        if (r == 0) {
          const std::string data(static_cast<const char *>(MMLockHandle(h)), size_t(size));
          MMDisposeHandle(h);
          bool known = false;
          for (const std::string &a : want.allowed)
            known = known || data == a;
          EXPECT_TRUE(known);
          // A chunk rewritten with another length when the crash came may
          // read as either copy until the next session settles on one.
          exact[id] = want.allowed.size() > 1 ? "" : data;
        } else {
          EXPECT_TRUE(r == NV3_ERR_GEN_NO_FIELD || r == NV3_ERR_GEN_BAD_ARGUMENT) << r;
          EXPECT_FALSE(want.mustRead) << r;
        }
        CFChunkHeader header = {kType, id, 0, 0};
        if (want.mustFind) {
          EXPECT_EQ(CFFindChunk(&file, &header, CF_FIND_MAP), 0);
        }
      }
      // A later session: new chunks of every length the crashed one freed
      // or used, and a rewrite in place.
      for (uint32_t id = 200; id < 214; ++id) {
        const std::string data = Fill(id, Length(id - 200));
        ASSERT_EQ(CFWriteChunk(&file, kType, id, 0, data.data(), uint32_t(data.size())), 0);
      }
      const std::string ten = Fill(110, Length(10));
      ASSERT_EQ(CFWriteChunk(&file, kType, 10, 0, ten.data(), uint32_t(ten.size())), 0);
      exact[10] = ten;
      ASSERT_EQ(CFClose(&file), 0);
      const std::string after = Get(name_);
      ASSERT_GE(after.size(), 16u);
      EXPECT_EQ(MapChunks(after), std::vector<uint32_t>{BIOGetLE32(after.data() + 8)});

      ASSERT_EQ(CFOpen(&file, &spec_, 1), 0);
      for (uint32_t id = 200; id < 214; ++id)
        exact[id] = Fill(id, Length(id - 200));
      for (const auto &[id, data] : exact) {
        SCOPED_TRACE(id);
        MemHandle h = nullptr;
        int32_t size = 0;
        ASSERT_EQ(CFGetChunk(&file, kType, id, &h, &size), 0);
        const std::string got(static_cast<const char *>(MMLockHandle(h)), size_t(size));
        MMDisposeHandle(h);
        if (data.empty()) {
          EXPECT_TRUE(got == wants[id].allowed[0] || got == wants[id].allowed[1]);
        } else {
          EXPECT_EQ(got, data);
        }
      }
      // Chunks cut short by the crash read as their own bytes or zeros.
      for (const auto &[id, want] : wants) {
        if (exact.count(id)) continue;
        MemHandle h = nullptr;
        int32_t size = 0;
        if (CFGetChunk(&file, kType, id, &h, &size) != 0) continue;
        const std::string data(static_cast<const char *>(MMLockHandle(h)), size_t(size));
        MMDisposeHandle(h);
        EXPECT_TRUE(Consistent(data, want.allowed.back())) << id;
      }
      ASSERT_EQ(CFClose(&file), 0);
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

// A power cut at every write of the session, the sector model choosing
// which of the unflushed sectors last (nothing, a seeded choice, everything,
// a seeded choice with stale sectors and a torn one, by turns). Every write
// of the session is on the disk once its close has flushed: a cut before
// that may keep any part of them, a cut after it keeps them all. Whatever the cut left, the file opens, the chunks the
// session never touched are found with their bytes, chunk 5 reads as one of
// its two copies, the session's chunks are found once flushed and, when
// found before, read as their bytes or zeros; a later session can change
// the file and settles on one map.
TEST_F(CFCrash, APowerCutAtAnyWriteKeepsTheFlushedChunks) {
  {
    const uint64_t before = PLFileMutationCount();
    marks_[60] = 0;
    Session(&spec_, [&](uint32_t id) { marks_[id] = PLFileMutationCount() - before; });
    marks_[0] = PLFileMutationCount() - before;
  }
  // The close's first call flushes what the session wrote.
  const uint64_t flushed = marks_[100] + 1;
  for (uint64_t at = 1; at <= marks_[0]; ++at) {
    for (const CrashSectorCut &cut : CrashSectorCuts(at, false)) {
      SCOPED_TRACE("power cut (" + cut.what + ") before call " + std::to_string(at));
      Put(name_, base_);
      ASSERT_EQ(RunPowerCutChild(
                    [this] {
                      PLFileSimulateDurability(1);
                      Session(&spec_, [](uint32_t) {});
                      return 0;
                    },
                    at, cut.cut),
                PL_CRASH_STATUS);
      std::map<uint32_t, Want> wants = Wants(at > flushed ? marks_[100] : 0);
      CFChunkFile file;
      ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
      for (const auto &[id, want] : wants) {
        SCOPED_TRACE(id);
        MemHandle h = nullptr;
        int32_t size = 0;
        const ErrorCode r = CFGetChunk(&file, kType, id, &h, &size);
        if (r != 0) {
          EXPECT_FALSE(want.mustRead) << r;
          continue;
        }
        const std::string data(static_cast<const char *>(MMLockHandle(h)), size_t(size));
        MMDisposeHandle(h);
        bool known = false;
        for (const std::string &a : want.allowed)
          known = known || data == a || (!want.mustRead && Consistent(data, a));
        EXPECT_TRUE(known);
      }
      for (uint32_t id = 200; id < 204; ++id) {
        const std::string data = Fill(id, Length(id - 200));
        ASSERT_EQ(CFWriteChunk(&file, kType, id, 0, data.data(), uint32_t(data.size())), 0);
      }
      ASSERT_EQ(CFClose(&file), 0);
      const std::string after = Get(name_);
      ASSERT_GE(after.size(), 16u);
      EXPECT_EQ(MapChunks(after), std::vector<uint32_t>{BIOGetLE32(after.data() + 8)});
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

// A file call that fails anywhere in a session: every chunk whose write
// reported success is found with its bytes afterwards.
TEST_F(CFCrash, AFailedFileCallLosesNoChunkWrittenBeforeIt) {
  const uint64_t before = PLFileOperationCount();
  Session(&spec_, [](uint32_t) {});
  const uint64_t calls = PLFileOperationCount() - before;
  for (uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    Put(name_, base_);
    std::map<uint32_t, std::string> written;
    for (uint32_t id = 1; id <= 60; ++id)
      if (id != 5 && id != 7) written[id] = Fill(id, Length(id));
    PLFailFileOperation(n, 5);
    CFChunkFile file;
    if (CFOpen(&file, &spec_, 3) == 0) {
      for (uint32_t id = 61; id <= 75; ++id) {
        const std::string data = Fill(id, Length(id));
        if (CFWriteChunk(&file, kType, id, 0, data.data(), uint32_t(data.size())) == 0) written[id] = data;
      }
      CFClose(&file);
    }
    PLFailFileOperation(0, 0);
    ASSERT_EQ(CFOpen(&file, &spec_, 3), 0);
    for (const auto &[id, data] : written) {
      MemHandle h = nullptr;
      int32_t size = 0;
      ASSERT_EQ(CFGetChunk(&file, kType, id, &h, &size), 0) << id;
      EXPECT_EQ(std::string(static_cast<const char *>(MMLockHandle(h)), size_t(size)), data) << id;
      MMDisposeHandle(h);
    }
    ASSERT_EQ(CFClose(&file), 0);
  }
}

} // namespace
