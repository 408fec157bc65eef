// Commits of a File Index volume in safe mode with 1, 100 and 10,000 block
// changes each, beside SQLite in rollback-journal mode (journal_mode=TRUNCATE,
// synchronous=FULL, 1 KiB pages, a 64-page cache) making the same changes:
// one row of an 800-byte blob per page, each change an update of one row.
// Both reach the disk for real (fsync). Counters: flushes and mutating file
// calls per commit for the volume (the stand-in counts them; SQLite's are
// not counted), and changes per second for both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "toolkit/storage/file_index_engine.h"

namespace {

constexpr int kRows = 10000;

std::string TempFolder() {
  char pattern[] = "/tmp/nv3-commit-bench-XXXXXX";
  const char *made = mkdtemp(pattern);
  return made != nullptr ? made : "/tmp";
}

// A safe-mode volume of kRows data blocks, committed.
struct Volume {
  std::string root = TempFolder();
  FAFileSpec spec{};
  FIEngineVolumePart part{};
  std::vector<uint32_t> blocks;
  bool ok = false;

  Volume() {
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
    FIEngineInit();
    FAMakeSpec(&spec, "C:\\bench.fi", 1);
    FIEngineVolumePart scratch;
    if (FIEngineCreateVolume(&scratch, &spec, 0, FI_CREATE_PACKAGE) != 0) return;
    if (FIEngineOpenVolume(&part, &spec, FI_OPEN_SAFE) != 0) return;
    for (int i = 0; i < kRows; ++i) {
      uint8_t *image = nullptr;
      uint32_t at = 0;
      if (FICacheGetBlock(&part.volume, FI_NO_BLOCK, &image, &at, 0) != 0) return;
      BIOPutBE32(image, FI_TYPE_DATA);
      std::memset(image + 20, 0x11, FI_BLOCK_SIZE - 20);
      FICacheMarkDirty(image, 0);
      blocks.push_back(at);
    }
    ok = FIEngineCommit(&part, 0) == 0;
  }
  ~Volume() {
    FIEngineCloseVolume(&part, 0xFFFFFFFF);
    PLFileSetDriveRoot('C', nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

void BM_FileIndexCommit(benchmark::State &state) {
  static Volume *volume = new Volume; // made once, kept for every run
  if (!volume->ok) {
    state.SkipWithError("the volume could not be made");
    return;
  }
  const int changes = int(state.range(0));
  uint32_t next = 0;
  uint8_t fill = 0x20;
  uint64_t flushes = 0, mutations = 0;
  for (auto _ : state) {
    const uint64_t f0 = PLFileFlushCount(), m0 = PLFileMutationCount();
    ++fill;
    for (int i = 0; i < changes; ++i) {
      uint8_t *image = nullptr;
      const uint32_t at = volume->blocks[next++ % uint32_t(kRows)];
      if (FICacheGetBlock(&volume->part.volume, at, &image, nullptr, 0) != 0) {
        state.SkipWithError("a block could not be read");
        return;
      }
      std::memset(image + 20, fill, FI_BLOCK_SIZE - 20);
      FICacheMarkDirty(image, 0);
    }
    if (FIEngineCommit(&volume->part, 1) != 0) {
      state.SkipWithError("the commit failed");
      return;
    }
    flushes += PLFileFlushCount() - f0;
    mutations += PLFileMutationCount() - m0;
  }
  const double n = double(state.iterations());
  state.counters["flushes/commit"] = double(flushes) / n;
  state.counters["calls/commit"] = double(mutations) / n;
  state.counters["changes/s"] = benchmark::Counter(double(changes) * n, benchmark::Counter::kIsRate);
}

struct Database {
  std::string root = TempFolder();
  sqlite3 *db = nullptr;
  bool ok = false;

  Database() {
    if (sqlite3_open((root + "/bench.db").c_str(), &db) != SQLITE_OK) return;
    const char *setup = "PRAGMA page_size=1024; PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;"
                        "PRAGMA cache_size=64; CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB);";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, zeroblob(800))", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Database() {
    sqlite3_close(db);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

void BM_SQLiteCommit(benchmark::State &state) {
  static Database *database = new Database;
  if (!database->ok) {
    state.SkipWithError("the database could not be made");
    return;
  }
  sqlite3 *db = database->db;
  const int changes = int(state.range(0));
  sqlite3_stmt *update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET b = ? WHERE id = ?", -1, &update, nullptr);
  std::vector<uint8_t> blob(800);
  int next = 0;
  uint8_t fill = 0x20;
  for (auto _ : state) {
    std::memset(blob.data(), ++fill, blob.size());
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < changes; ++i) {
      sqlite3_bind_blob(update, 1, blob.data(), int(blob.size()), SQLITE_STATIC);
      sqlite3_bind_int(update, 2, next++ % kRows);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("the commit failed");
      break;
    }
  }
  sqlite3_finalize(update);
  state.counters["changes/s"] =
      benchmark::Counter(double(changes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_FileIndexCommit)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteCommit)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
