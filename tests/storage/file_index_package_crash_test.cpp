// The promise of safe mode for the whole package, tried at every mutating
// file call: a seeded workload through the package's own calls (files
// created, written in place and at their end, extended by a write beyond
// the size, cleared and deleted; one file past one list block of data so its
// list tree gains a level; per-file indexes defined, filled, thinned and
// deleted; a file kept open across a commit), with a commit every few
// operations and a close, is ended in a child process before (and
// separately after) its k-th call, or by a power cut there that keeps what
// was flushed and, of what was not, the sectors a mask or a seed chooses
// (tests/support/crash_child.h). The next open in safe mode
// must succeed, leave no record in the journal, and give back exactly the
// last commit (or the commit in flight once its decisive step was taken):
// the directory's names, every file's bytes by hash and every file index's
// entries; the directory's and every index's tree must pass its checks, every
// list tree lead to its data blocks in order, and every block be owned once.
// The volume must then go on: more operations, a commit, a close, a reopen,
// the same checks.
//
// NV3_PKG_CRASH_OPS (operations, default 60), NV3_PKG_CRASH_EVERY
// (operations per commit, default 12) and NV3_PKG_CRASH_FULL=1 (every crash
// point, each with every sector cut, instead of the points near the commits
// and a sample of the rest, the cuts in rotation) widen the run locally.
#include <algorithm>
#include <cstdio>
#include <set>

#include "tests/storage/file_index_volume_fixture.h"
#include "toolkit/storage/file_index.h"
#include "toolkit/storage/file_index_check.h"

namespace {

uint64_t Fnv64(const std::string &bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// A file index as the workload sees it: even numbers hold unique text keys,
// odd ones 4-byte keys with duplicates and 4 bytes of data made from the
// value. An entry is its key bytes and its value.
struct IndexModel {
  bool text = true;
  std::set<std::pair<std::string, uint32_t>> entries;
  bool operator==(const IndexModel &o) const { return text == o.text && entries == o.entries; }
};

struct FileModel {
  std::string content;
  std::map<int, IndexModel> indexes;
};
using LiveModel = std::map<std::string, FileModel>;

// What a commit holds of a file: its size, the hash of its bytes, its
// indexes.
struct FileShot {
  uint32_t size = 0;
  uint64_t hash = 0;
  std::map<int, IndexModel> indexes;
};
using Shot = std::map<std::string, FileShot>;

Shot ShotOf(const LiveModel &live) {
  Shot shot;
  for (const auto &[name, file] : live)
    shot[name] = FileShot{uint32_t(file.content.size()), Fnv64(file.content), file.indexes};
  return shot;
}

std::string DataOf(uint32_t value) {
  const uint32_t word = value * 2654435761u;
  return std::string{char(word >> 24), char(word >> 16), char(word >> 8), char(word)};
}

constexpr const char *kNames[] = {"alpha", "Bravo", "charlie", "Delta", "echo", "foxtrot"};
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);
// Past 247 data blocks: the root list of the file holding it gains a level.
constexpr uint32_t kBigSize = (FI_LIST_ENTRIES + 2) * FI_DATA_PER_BLOCK + 321;

class FIPackageCrash : public FIVolumeTest {
protected:
  void SetUp() override {
    FIVolumeTest::SetUp();
    ASSERT_GE(FIInit(), 0);
    ops_ = FIEnvInt("NV3_PKG_CRASH_OPS", 60);
    every_ = FIEnvInt("NV3_PKG_CRASH_EVERY", 12);
    full_ = FIEnvInt("NV3_PKG_CRASH_FULL", 0) != 0;
    ASSERT_EQ(FICreateVolume(nullptr, &spec_, 0, 0), 0);
    template_ = Get("vol.fi");
  }
  void TearDown() override {
    if (volume_.engine.open != 0) FICloseVolume(&volume_);
    FITerm();
    FIVolumeTest::TearDown();
  }

  ErrorCode OpenVolume() { return FIOpenVolume(&volume_, &spec_, FI_OPEN_SAFE); }

  void Fresh() {
    Put("vol.fi", template_);
    std::remove(Host(JournalName()).c_str());
  }

  // --- The workload ---

  struct Work {
    FIVolume *volume;
    LiveModel live;
    std::mt19937 rng;
    FIFile *held = nullptr; // kept open until the next commit has passed
    std::string heldName;
  };

  static std::string Bytes(std::mt19937 &rng, uint32_t n) {
    std::string s(n, '\0');
    const uint32_t seed = rng();
    for (uint32_t i = 0; i < n; ++i)
      s[i] = char(seed + i * 31 + (i >> 7));
    return s;
  }

  static FIFile *OpenFile(Work &w, const std::string &name) {
    return name == w.heldName ? w.held : FIOpenFile(w.volume, name.c_str(), 3);
  }
  static ErrorCode Done(Work &w, FIFile *f) { return f == w.held ? NV3_OK : FICloseFile(f); }

  // Writes `data` at `at` (beyond the end: the gap reads as zeros), in the
  // volume and in the model. 0 or 1 after a failure.
  static int Write(Work &w, const std::string &name, uint32_t at, const std::string &data) {
    FIFile *f = OpenFile(w, name);
    if (f == nullptr) return 1;
    const int32_t n = FIWrite(f, data.data(), int32_t(data.size()), 0, int32_t(at));
    const ErrorCode closed = Done(w, f);
    std::string &content = w.live[name].content;
    if (at > content.size()) content.resize(at, '\0');
    content.replace(at, std::min(data.size(), content.size() - at), data);
    return n == int32_t(data.size()) && closed == NV3_OK ? 0 : 1;
  }

  // Makes `changes` inserts and deletes (about `removals` in a hundred) in
  // index n, then closes the context itself or leaves that to the file's
  // close. 0 or 1 after a failure.
  static int ChangeIndex(Work &w, const std::string &name, int n, int changes, uint32_t removals) {
    IndexModel &model = w.live[name].indexes[n];
    FIFile *f = OpenFile(w, name);
    if (f == nullptr) return 1;
    FIIndexContext c{};
    if (FIOpenFileIndex(f, &c, n, 0) != 0) {
      Done(w, f);
      return 1;
    }
    int failed = 0;
    for (int i = 0; i < changes && failed == 0; ++i) {
      uint8_t entry[FI_ENTRY_MAX] = {};
      const bool remove = !model.entries.empty() && w.rng() % 100 < removals;
      std::pair<std::string, uint32_t> item;
      if (remove) {
        item = *std::next(model.entries.begin(), long(w.rng() % model.entries.size()));
      } else if (model.text) {
        char key[16];
        std::snprintf(key, sizeof key, "key%03u", unsigned(w.rng() % 400));
        item = {key, uint32_t(Fnv64(key) & 0xFFFF)};
      } else {
        const uint32_t k = w.rng() % 30;
        item = {std::string{0, 0, char(k >> 8), char(k)}, w.rng() % 50};
      }
      const std::string data = DataOf(item.second);
      if (FIMakeEntry(&c, entry, item.first.c_str(), item.second, data.data()) <= 0) failed = 1;
      if (failed != 0) break;
      if (remove) {
        failed = FIIndexDelete(&c, entry) == 0 ? 0 : 1;
        model.entries.erase(item);
        continue;
      }
      // A text key entered before is refused; an entry entered before in an
      // index with duplicates is kept once.
      const bool present = model.entries.count(item) != 0;
      const ErrorCode e = FIIndexInsert(&c, entry);
      failed = e == (present && model.text ? ErrorCode(NV3_ERR_FI_DUPLICATE) : NV3_OK) ? 0 : 1;
      model.entries.insert(item);
    }
    if (f == w.held || w.rng() % 2 == 0)
      if (FICloseIndex(&c) != 0) failed = 1;
    if (Done(w, f) != 0) failed = 1;
    return failed;
  }

  // One seeded operation through the package's calls, applied to the volume
  // and to the model alike. 0, or the number of the step that failed.
  static int Step(Work &w) {
    const uint32_t r = w.rng() % 100;
    const std::string name = kNames[w.rng() % kNameCount];
    const auto it = w.live.find(name);
    if (it == w.live.end()) {
      if (r >= 50) return 0;
      if (FICreateFile(w.volume, name.c_str(), 1, 0x44415441) != 0) return 1;
      w.live[name] = FileModel{};
      return 0;
    }
    const uint32_t size = uint32_t(it->second.content.size());
    const bool held = name == w.heldName;
    if (r < 20 && size > 0) {
      const uint32_t at = w.rng() % size;
      const uint32_t room = std::min<uint32_t>(size - at, 3000);
      return Write(w, name, at, Bytes(w.rng, 1 + w.rng() % room)) == 0 ? 0 : 2;
    }
    if (r < 35) return Write(w, name, size, Bytes(w.rng, 1 + w.rng() % 3000)) == 0 ? 0 : 3;
    if (r < 42) return Write(w, name, size + 1 + w.rng() % 4000, Bytes(w.rng, 1 + w.rng() % 200)) == 0 ? 0 : 4;
    if (r < 48) {
      const ErrorCode e = FIClearFile(w.volume, name.c_str());
      if (held) return e == NV3_ERR_GEN_BUSY ? 0 : 5;
      it->second.content.clear();
      return e == 0 ? 0 : 5;
    }
    if (r < 54) {
      const ErrorCode e = FIDeleteFile(w.volume, name.c_str());
      if (held) return e == NV3_ERR_GEN_BUSY ? 0 : 6;
      w.live.erase(it);
      return e == 0 ? 0 : 6;
    }
    if (r < 62) {
      const int n = int(w.rng() % 4);
      const bool text = n % 2 == 0;
      const bool defined = it->second.indexes.count(n) != 0;
      FIFile *f = OpenFile(w, name);
      if (f == nullptr) return 7;
      const ErrorCode e =
          text ? FICreateFileIndex(f, n, 0, 4, 0, 0) : FICreateFileIndex(f, n, FI_INDEX_DUPLICATES, 0, 4, 4);
      if (Done(w, f) != 0 || e != (defined ? ErrorCode(NV3_ERR_FI_DEFINED) : NV3_OK)) return 7;
      if (!defined) it->second.indexes[n] = IndexModel{text, {}};
      return 0;
    }
    if (r < 88 && !it->second.indexes.empty()) {
      const int n = std::next(it->second.indexes.begin(), long(w.rng() % it->second.indexes.size()))->first;
      if (r >= 85) {
        FIFile *f = OpenFile(w, name);
        if (f == nullptr) return 8;
        const ErrorCode e = FIDeleteIndexOf(f, n);
        if (Done(w, f) != 0 || e != 0) return 8;
        it->second.indexes.erase(n);
        return 0;
      }
      return ChangeIndex(w, name, n, 1 + int(w.rng() % 40), 35) == 0 ? 0 : 9;
    }
    if (r >= 93 && w.held == nullptr) {
      w.held = FIOpenFile(w.volume, name.c_str(), 3);
      if (w.held == nullptr) return 10;
      w.heldName = name;
      return Write(w, name, size, Bytes(w.rng, 1 + w.rng() % 1500)) == 0 ? 0 : 10;
    }
    return 0;
  }

  // Writes the big file: past one list block of data blocks.
  static int Big(Work &w) {
    const std::string name = kNames[1];
    if (w.live.count(name) == 0) {
      if (FICreateFile(w.volume, name.c_str(), 1, 0x42494720) != 0) return 1;
      w.live[name] = FileModel{};
    }
    const uint32_t size = uint32_t(w.live[name].content.size());
    if (size >= kBigSize) return 0;
    return Write(w, name, size, Bytes(w.rng, kBigSize - size));
  }

  // Fills a text index of the fourth name's file past one node: its tree
  // gains a level.
  static int Many(Work &w) {
    const std::string name = kNames[3];
    if (w.live.count(name) == 0) {
      if (FICreateFile(w.volume, name.c_str(), 1, 0x4D414E59) != 0) return 1;
      w.live[name] = FileModel{};
    }
    if (w.live[name].indexes.count(0) == 0) {
      FIFile *f = OpenFile(w, name);
      if (f == nullptr) return 1;
      const ErrorCode e = FICreateFileIndex(f, 0, 0, 4, 0, 0);
      if (Done(w, f) != 0 || e != 0) return 1;
      w.live[name].indexes[0] = IndexModel{true, {}};
    }
    return ChangeIndex(w, name, 0, 160, 0);
  }

  static ErrorCode ReleaseHeld(Work &w) {
    if (w.held == nullptr) return NV3_OK;
    const ErrorCode e = FICloseFile(w.held);
    w.held = nullptr;
    w.heldName.clear();
    return e;
  }

  // The workload from open to close, recording the commit windows and the
  // shots they make (the first one the empty start). The big file is written
  // in the middle of the third commit's operations, the big index in the
  // middle of the second's. 0, or the step that failed.
  struct Record : FICommitWindows {
    std::vector<Shot> shots{Shot{}};
  };
  int Workload(Record *record) {
    const uint64_t start = PLFileMutationCount();
    Work w{&volume_, {}, std::mt19937(4321), nullptr, {}};
    if (OpenVolume() != 0) return 100;
    for (int i = 1; i <= ops_; ++i) {
      const int s = i == 2 * every_ + every_ / 2 ? Big(w) : i == every_ + every_ / 2 ? Many(w) : Step(w);
      if (s != 0) return 100 + s;
      if (i % every_ != 0) continue;
      const uint64_t before = PLFileMutationCount() - start;
      if (FICommitVolume(&volume_, uint32_t(i)) != 0) return 120;
      if (record != nullptr) {
        record->windows.push_back({before, PLFileMutationCount() - start});
        record->shots.push_back(ShotOf(w.live));
      }
      if (ReleaseHeld(w) != 0) return 121;
    }
    const uint64_t before = PLFileMutationCount() - start;
    if (FICloseVolume(&volume_) != 0) return 122;
    if (record != nullptr) {
      record->windows.push_back({before, PLFileMutationCount() - start});
      record->shots.push_back(ShotOf(w.live));
    }
    return 0;
  }

  // --- The checks ---

  // The entries of index n of the open file, read through a context.
  static std::string IndexWrong(FIFile *f, int n, const IndexModel &want, uint32_t count) {
    FIIndexContext c{};
    if (FIOpenFileIndex(f, &c, n, 0) != 0) return "index " + std::to_string(n) + " does not open";
    IndexModel got{c.descriptor.keyType == 4, {}};
    uint8_t entry[FI_ENTRY_MAX];
    std::string wrong;
    ErrorCode e = 0;
    while ((e = FIIndexNext(&c, entry)) == 0) {
      char key[FI_ENTRY_MAX] = {};
      const ErrorCode length = FIGetEntryKey(&c, entry, key, FI_ENTRY_MAX - 1);
      uint8_t data[FI_ENTRY_MAX] = {};
      const ErrorCode dataLength = FIGetEntryData(&c, entry, data);
      const std::string expected = got.text ? std::string() : DataOf(FIEntryValue(entry));
      if (length < 0 || std::string(reinterpret_cast<char *>(data), size_t(std::max(dataLength, 0))) != expected)
        wrong = "entry data of index " + std::to_string(n);
      got.entries.insert({std::string(key, size_t(std::max(length, 0))), FIEntryValue(entry)});
    }
    if (e != NV3_ERR_FI_END) wrong = "walk of index " + std::to_string(n) + ": " + std::to_string(e);
    if (FICloseIndex(&c) != 0) wrong = "close of index " + std::to_string(n);
    if (!wrong.empty()) return wrong;
    if (!(got == want)) return "entries of index " + std::to_string(n);
    if (count != want.entries.size()) return "entry count of index " + std::to_string(n);
    return std::string();
  }

  // What is wrong with the open volume against the shot, read through the
  // package's calls; empty when nothing is. The files' bytes and header
  // offsets are handed back for the work that follows and the structure
  // checks.
  std::string ShotWrong(const Shot &shot, LiveModel *live, std::map<std::string, uint32_t> *headers) {
    if (FIDirFirst(&volume_) != 0) return "directory";
    std::vector<FIDirListEntry> listed;
    FIDirListEntry item{};
    ErrorCode e = 0;
    while ((e = FIDirNext(&volume_, &item)) == 0)
      listed.push_back(item);
    if (e != NV3_ERR_FI_END) return "directory walk: " + std::to_string(e);
    if (listed.size() != shot.size()) return "directory holds " + std::to_string(listed.size()) + " names";
    for (const FIDirListEntry &l : listed) {
      const std::string name = l.name;
      const auto it = shot.find(name);
      if (it == shot.end()) return "name " + name + " not in the commit";
      const FileShot &want = it->second;
      if (l.entry.size != want.size) return "size of " + name;
      FIHeaderIterator iterator{};
      const ErrorCode defined = FIOpenFileIndexes(&volume_, &iterator, l.headerOffset);
      if (defined < 0) return "indexes of " + name;
      std::map<int, uint32_t> counts;
      FIIndexDescriptor d{};
      for (ErrorCode n; (n = FINextFileIndex(&volume_, &iterator, &d)) != FI_NO_MORE_INDEXES;)
        counts[n - 1] = d.entries;
      FICloseFileIndexes(&iterator);
      if (counts.size() != want.indexes.size() || size_t(defined) != counts.size()) return "index count of " + name;
      FIFile *f = FIOpenFile(&volume_, name.c_str(), 1);
      if (f == nullptr) return "open of " + name;
      std::string content(want.size, '\0');
      std::string wrong;
      if (FIRead(f, content.data(), int32_t(want.size), 0, 0) != int32_t(want.size))
        wrong = "read of " + name;
      else if (Fnv64(content) != want.hash)
        wrong = "content of " + name;
      for (const auto &[n, index] : want.indexes) {
        if (!wrong.empty()) break;
        if (counts.count(n) == 0)
          wrong = "index " + std::to_string(n) + " of " + name + " missing";
        else if (std::string bad = IndexWrong(f, n, index, counts[n]); !bad.empty())
          wrong = bad + " of " + name;
      }
      if (FICloseFile(f) != 0 && wrong.empty()) wrong = "close of " + name;
      if (!wrong.empty()) return wrong;
      if (live != nullptr) (*live)[name] = FileModel{content, want.indexes};
      if (headers != nullptr) (*headers)[name] = l.headerOffset;
    }
    return std::string();
  }

  // Walks a list tree from the container: the right types and self offsets,
  // each data block numbered as its place, its used bytes as the size says.
  // Every block it reaches goes into `owners`.
  static std::string ListWrong(FIEngineVolume *v, uint32_t at, bool root, int depth, uint32_t header, uint32_t size,
                               uint32_t *next, std::map<uint32_t, int> &owners) {
    if (depth > FI_MAX_LEVELS) return "list tree too deep";
    uint8_t block[FI_BLOCK_SIZE];
    ++owners[at];
    if (FIReadBlock(v, at, block, FI_BLOCK_SIZE) != 0) return "list block unread";
    if (BIOGetBE32(block) != (root ? FI_TYPE_LIST_ROOT : FI_TYPE_LIST) || BIOGetBE32(block + 4) != at)
      return "list block " + std::to_string(at);
    const bool leaf = BIOGetBE16(block + 20) == 1;
    const uint16_t count = BIOGetBE16(block + 22);
    if (count > FI_LIST_ENTRIES) return "list count";
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t child = BIOGetBE32(block + 36 + 4 * i);
      if (!leaf) {
        if (std::string wrong = ListWrong(v, child, false, depth + 1, header, size, next, owners); !wrong.empty())
          return wrong;
        continue;
      }
      ++owners[child];
      uint8_t data[FI_BLOCK_SIZE];
      const uint32_t k = (*next)++;
      if (FIReadBlock(v, child, data, FI_BLOCK_SIZE) != 0 || BIOGetBE32(data) != FI_TYPE_DATA ||
          BIOGetBE32(data + 4) != child)
        return "data block " + std::to_string(k);
      const uint32_t used =
          std::min<uint32_t>(FI_DATA_PER_BLOCK, size > k * FI_DATA_PER_BLOCK ? size - k * FI_DATA_PER_BLOCK : 0);
      if (BIOGetBE32(data + 12) != k || BIOGetBE16(data + 16) != used || BIOGetBE16(data + 18) != uint16_t(header))
        return "header of data block " + std::to_string(k);
    }
    return std::string();
  }

  static int32_t Own(int32_t, uint32_t offset, const uint8_t *, int32_t, void *data) {
    ++(*static_cast<std::map<uint32_t, int> *>(data))[offset];
    return 0;
  }

  // Closes the package's volume and opens the container as an engine volume
  // without a directory context, so that the tree checks may read every
  // index: the directory's and every file index's tree checked and walked,
  // every list tree walked, the free chain, and every block owned once.
  // Empty when nothing is wrong.
  std::string StructureWrong(const std::map<std::string, uint32_t> &headers) {
    if (FICloseVolume(&volume_) != 0) return "close before the checks";
    if (Open(FI_OPEN_SAFE | FI_OPEN_NO_DIRECTORY) != 0) return "engine open";
    std::string wrong = HeaderWrong(&part_);
    FIEngineVolume *v = V();
    const FIIndexVolumeSettings settings{v->openFlags, part_.writeMode};
    std::map<uint32_t, int> owners;
    auto tree = [&](uint32_t header, int32_t n) {
      if (FICheckIndexes(v, header, n, 0, nullptr, &settings) != 0 || FIIndexWalk(v, header, n, Own, &owners) != 0)
        return "tree of index " + std::to_string(n) + " at " + std::to_string(header);
      return std::string();
    };
    if (wrong.empty()) wrong = tree(FI_INDEX_HEADER_AT, 0);
    for (const auto &[name, at] : headers) {
      if (!wrong.empty()) break;
      ++owners[at];
      FIIndexHeader header{};
      FIDirEntry entry{};
      if (FIOpenFileHeader(&part_, &header, at) != 0 || FIDecodeDirEntry(header.image.userData, &entry) != 0) {
        wrong = "header of " + name;
        break;
      }
      uint32_t blocks = 0;
      wrong = ListWrong(v, entry.list.root, true, 0, at, entry.size, &blocks, owners);
      if (wrong.empty() &&
          (blocks != entry.list.blockCount || blocks != (entry.size + FI_DATA_PER_BLOCK - 1) / FI_DATA_PER_BLOCK))
        wrong = "block count";
      if (!wrong.empty()) wrong += " of " + name;
      for (int32_t n = 0; n < FI_MAX_INDEXES && wrong.empty(); ++n)
        if (header.image.descriptors[n].root != 0) wrong = tree(at, n);
    }
    if (wrong.empty()) wrong = OwnersWrong(&part_, owners);
    if (Close() != 0 && wrong.empty()) wrong = "engine close";
    return wrong;
  }

  // Opens what a crash left, checks it against the acceptable shots, goes on
  // with more work, commits, closes, reopens and checks again. The shot
  // found, or -1 after a failure (reported).
  int Recover(const std::vector<int> &acceptable, uint32_t seed) {
    EXPECT_EQ(OpenVolume(), 0);
    if (volume_.engine.open == 0) return -1;
    EXPECT_TRUE(There(JournalName())) << "the session after a recovery has no journal";
    EXPECT_EQ(JournalRecords(), "") << "records left in the journal";
    int found = -1;
    std::string why;
    LiveModel live;
    std::map<std::string, uint32_t> headers;
    for (int m : acceptable) {
      live.clear();
      headers.clear();
      const std::string wrong = ShotWrong(record_.shots[size_t(m)], &live, &headers);
      if (wrong.empty()) {
        found = m;
        break;
      }
      why += " [" + std::to_string(m) + ": " + wrong + "]";
    }
    EXPECT_NE(found, -1) << "content matches no acceptable commit:" << why;
    if (found == -1) {
      FICloseVolume(&volume_);
      return -1;
    }
    EXPECT_EQ(StructureWrong(headers), "");
    EXPECT_EQ(OpenVolume(), 0);
    if (volume_.engine.open == 0) return -1;
    Work w{&volume_, live, std::mt19937(seed), nullptr, {}};
    for (int i = 0; i < 12; ++i)
      if (const int s = Step(w)) {
        ADD_FAILURE() << "operation " << i << " after the recovery failed at step " << s;
        break;
      }
    EXPECT_EQ(ReleaseHeld(w), 0);
    EXPECT_EQ(FICommitVolume(&volume_, 7), 0);
    EXPECT_EQ(FICloseVolume(&volume_), 0);
    EXPECT_FALSE(There(JournalName()));
    EXPECT_EQ(OpenVolume(), 0);
    if (volume_.engine.open == 0) return -1;
    headers.clear();
    EXPECT_EQ(ShotWrong(ShotOf(w.live), nullptr, &headers), "");
    EXPECT_EQ(StructureWrong(headers), "");
    return ::testing::Test::HasFailure() ? -1 : found;
  }

  // Records the workload and checks that it ends where its model does.
  void RecordWorkload() {
    Fresh();
    ASSERT_EQ(Workload(&record_), 0);
    bool big = false;
    for (const Shot &shot : record_.shots)
      big = big || (shot.count(kNames[1]) != 0 && shot.at(kNames[1]).size >= kBigSize);
    ASSERT_TRUE(big) << "no commit holds the big file";
    ASSERT_EQ(OpenVolume(), 0);
    std::map<std::string, uint32_t> headers;
    ASSERT_EQ(ShotWrong(record_.shots.back(), nullptr, &headers), "");
    ASSERT_EQ(StructureWrong(headers), "");
    calls_ = record_.windows.back().second;
    ASSERT_GT(calls_, 100u);
  }

  // Whether crash point k is tried (with `turn` telling the runs over the
  // points apart): every one in the full run; else every one up to the end
  // of the first commit and near each commit, and every eighth of the rest,
  // which are write-backs of the cache much like their neighbours.
  bool Tried(uint64_t k, uint64_t turn) const {
    if (full_ || k <= record_.windows.front().second) return true;
    for (const auto &[before, after] : record_.windows)
      if (k + 2 > before && k <= after + 2) return true;
    return (k + turn) % 8 == 0;
  }

  int ops_ = 0;
  int every_ = 0;
  bool full_ = false;
  std::string template_;
  Record record_;
  uint64_t calls_ = 0;
  FIVolume volume_{};
};

TEST_F(FIPackageCrash, EveryCrashPointReturnsToACommit) {
  RecordWorkload();
  struct Mode {
    const char *what;
    int32_t kind;
    int32_t lastDone; // calls done when the crash comes at call k: k - 1 + lastDone
  };
  const Mode modes[] = {{"end before", PL_CRASH_EXIT_BEFORE, 0}, {"end after", PL_CRASH_EXIT_AFTER, 1}};
  for (const Mode &mode : modes) {
    int lastFound = 0;
    for (uint64_t k = 1; k <= calls_; ++k) {
      if (!Tried(k, uint64_t(mode.kind))) continue;
      SCOPED_TRACE(std::string(mode.what) + " call " + std::to_string(k));
      Fresh();
      ASSERT_EQ(RunCrashChild([this] { return Workload(nullptr); }, k, mode.kind, 0), PL_CRASH_STATUS);
      const int found = Recover(record_.Acceptable(k - 1 + uint64_t(mode.lastDone)), uint32_t(k));
      ASSERT_NE(found, -1);
      // Inside a commit the outcome turns from old to new once, at its
      // decisive step, never back.
      ASSERT_GE(found, lastFound) << "a later crash went back to an older commit";
      lastFound = found;
    }
  }
}

TEST_F(FIPackageCrash, PowerCutKeepsACommitWhateverPartOfTheUnflushedLasts) {
  RecordWorkload();
  for (uint64_t k = 1; k <= calls_; ++k) {
    if (!Tried(k, 5)) continue;
    for (const CrashSectorCut &cut : CrashSectorCuts(k, full_)) {
      SCOPED_TRACE("power cut (" + cut.what + ") at call " + std::to_string(k));
      Fresh();
      ASSERT_EQ(RunPowerCutChild([this] { return Workload(nullptr); }, k, cut.cut), PL_CRASH_STATUS);
      ASSERT_NE(Recover(record_.Acceptable(k - 1), uint32_t(k)), -1);
    }
  }
}

} // namespace
