// Safe-mode work of a File Index volume beside SQLite in rollback-journal
// mode (journal_mode=TRUNCATE, synchronous=FULL, 1 KiB pages, a 64-page
// cache), both reaching the disk for real (fsync), in the same run:
//
// - BM_SafeInsertsBesideSQLite: 100,000 records of a 16-byte random key and
//   a 100-byte value, a commit after every 1000. The volume appends each
//   value to a file and enters the key into an index of that file with the
//   value's place (a data file and its key index); SQLite inserts the rows
//   into a table whose key is its primary key (a table and its key index).
//   Each iteration is one commit of 1000 records on each side.
// - BM_CommitBesideSQLite: commits of 1, 100 and 10,000 block changes: the
//   volume changes whole data blocks through its cache, SQLite updates as
//   many rows of an 800-byte blob (one row per page).
//
// Counters: ours_ns and ref_ns per record (per change), ratio = ours /
// SQLite, and the volume's flushes per commit (the stand-in counts them).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "toolkit/storage/file_index.h"
#include "toolkit/storage/file_index_engine.h"

namespace {

std::string TempFolder() {
  char pattern[] = "/tmp/nv3-commit-bench-XXXXXX";
  const char *made = mkdtemp(pattern);
  return made != nullptr ? made : "/tmp";
}

void RemoveFolder(const std::string &root) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

sqlite3 *OpenRollbackJournal(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return db;
  sqlite3_exec(db,
               "PRAGMA page_size=1024; PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;"
               "PRAGMA cache_size=64;",
               nullptr, nullptr, nullptr);
  return db;
}

// --- Inserts with a commit per 1000 ---

constexpr int kBatch = 1000;
constexpr int kBatches = 100;
constexpr int kKeyBytes = 16;
constexpr int kValueBytes = 100;

struct Records {
  std::vector<std::string> keys;
  std::string value = std::string(kValueBytes, 'v');
  Records() {
    std::mt19937_64 rng(16100);
    keys.resize(size_t(kBatch) * kBatches);
    for (std::string &k : keys) {
      k.resize(kKeyBytes);
      for (int i = 0; i < kKeyBytes; i += 8) {
        const uint64_t r = rng();
        std::memcpy(k.data() + i, &r, 8);
      }
    }
  }
};

// A safe-mode volume with one file: the values in its data, the keys in its
// index 0 (16 bytes compared as bytes, no data part; the entry's value is
// the record's place in the file).
struct SafeVolume {
  std::string root = TempFolder();
  FIVolume volume{};
  FIFile *file = nullptr;
  FIIndexContext index{};
  bool ok = false;

  SafeVolume() {
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
    FIInit();
    FAFileSpec spec;
    FAMakeSpec(&spec, "C:\\records.fi", 1);
    if (FICreateVolume(nullptr, &spec, 0, 0) != 0) return;
    if (FIOpenVolume(&volume, &spec, FI_OPEN_SAFE) != 0) return;
    if (FICreateFile(&volume, "records", 1, 0) != 0) return;
    file = FIOpenFile(&volume, "records", 3);
    if (file == nullptr) return;
    if (FICreateFileIndex(file, 0, 0, 0, kKeyBytes, FI_NO_DATA) != 0) return;
    if (FIOpenFileIndex(file, &index, 0, 0) != 0) return;
    ok = FICommitVolume(&volume, 0) == 0;
  }
  ~SafeVolume() {
    if (file != nullptr) FICloseFile(file);
    FICloseVolume(&volume);
    PLFileSetDriveRoot('C', nullptr, 0);
    RemoveFolder(root);
  }
  bool Insert(const std::string &key, const std::string &value) {
    const ErrorCode at = FIGetSize(file);
    if (at < 0 || FIWrite(file, value.data(), int32_t(value.size()), 2, 0) != int32_t(value.size())) return false;
    uint8_t entry[FI_ENTRY_MAX];
    FIMakeKey(&index, entry, key.data(), uint32_t(at));
    return FIIndexInsert(&index, entry) == 0;
  }
  bool Commit(uint32_t stamp) { return FICommitVolume(&volume, stamp) == 0; }
};

struct SqliteTable {
  std::string root = TempFolder();
  sqlite3 *db = OpenRollbackJournal(root + "/records.db");
  sqlite3_stmt *insert = nullptr;
  bool ok = false;

  SqliteTable() {
    if (sqlite3_exec(db, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    ok = sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES(?1, ?2)", -1, &insert, nullptr) == SQLITE_OK;
  }
  ~SqliteTable() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
    RemoveFolder(root);
  }
  bool Insert(const std::string &key, const std::string &value) {
    sqlite3_bind_blob(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, value.data(), int(value.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return done;
  }
};

void BM_SafeInsertsBesideSQLite(benchmark::State &state) {
  const Records records;
  SafeVolume ours;
  SqliteTable reference;
  if (!ours.ok || !reference.ok) {
    state.SkipWithError("the volume or the database could not be made");
    return;
  }
  size_t next = 0;
  uint64_t flushes = 0;
  bool failed = false;
  auto oursBatch = [&](size_t first) {
    const uint64_t f0 = PLFileFlushCount();
    for (size_t i = first; i < first + kBatch; ++i)
      failed |= !ours.Insert(records.keys[i], records.value);
    failed |= !ours.Commit(uint32_t(first / kBatch + 1));
    flushes += PLFileFlushCount() - f0;
  };
  auto referenceBatch = [&](size_t first) {
    sqlite3_exec(reference.db, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t i = first; i < first + kBatch; ++i)
      failed |= !reference.Insert(records.keys[i], records.value);
    failed |= sqlite3_exec(reference.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
  };
  BenchRatioTimes times;
  for (auto _ : state) {
    if (next + kBatch > records.keys.size()) {
      state.SkipWithError("more iterations than records");
      return;
    }
    times.Both([&] { oursBatch(next); }, [&] { referenceBatch(next); });
    next += kBatch;
    if (failed) {
      state.SkipWithError("an insert or a commit failed");
      return;
    }
  }
  times.Report(state, double(state.iterations()) * kBatch);
  state.counters["flushes/commit"] = double(flushes) / double(state.iterations());
}
// 100 iterations: the 100,000 records, a commit per 1000.
BENCHMARK(BM_SafeInsertsBesideSQLite)->Iterations(kBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Commits of n block changes ---

constexpr int kRows = 10000;

// A safe-mode volume of kRows data blocks, committed.
struct BlockVolume {
  std::string root = TempFolder();
  FAFileSpec spec{};
  FIEngineVolumePart part{};
  std::vector<uint32_t> blocks;
  bool ok = false;

  BlockVolume() {
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
    FIEngineInit();
    FAMakeSpec(&spec, "C:\\bench.fi", 1);
    FIEngineVolumePart scratch;
    if (FIEngineCreateVolume(&scratch, &spec, 0, FI_CREATE_PACKAGE) != 0) return;
    // No directory: the volume has none, and the package's hooks (installed
    // by the insert benchmark before) would look for one.
    if (FIEngineOpenVolume(&part, &spec, FI_OPEN_SAFE | FI_OPEN_NO_DIRECTORY) != 0) return;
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
  ~BlockVolume() {
    FIEngineCloseVolume(&part, 0xFFFFFFFF);
    PLFileSetDriveRoot('C', nullptr, 0);
    RemoveFolder(root);
  }
};

struct BlobTable {
  std::string root = TempFolder();
  sqlite3 *db = OpenRollbackJournal(root + "/bench.db");
  sqlite3_stmt *update = nullptr;
  bool ok = false;

  BlobTable() {
    if (sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)", nullptr, nullptr, nullptr) != SQLITE_OK)
      return;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, zeroblob(800))", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    ok = sqlite3_prepare_v2(db, "UPDATE t SET b = ? WHERE id = ?", -1, &update, nullptr) == SQLITE_OK;
  }
  ~BlobTable() {
    sqlite3_finalize(update);
    sqlite3_close(db);
    RemoveFolder(root);
  }
};

void BM_CommitBesideSQLite(benchmark::State &state) {
  static BlockVolume *volume = new BlockVolume; // made once, kept for every run
  static BlobTable *table = new BlobTable;
  if (!volume->ok || !table->ok) {
    state.SkipWithError("the volume or the database could not be made");
    return;
  }
  const int changes = int(state.range(0));
  uint32_t nextBlock = 0;
  int nextRow = 0;
  uint8_t fill = 0x20;
  std::vector<uint8_t> blob(800);
  uint64_t flushes = 0;
  bool failed = false;
  auto oursCommit = [&] {
    const uint64_t f0 = PLFileFlushCount();
    for (int i = 0; i < changes && !failed; ++i) {
      uint8_t *image = nullptr;
      const uint32_t at = volume->blocks[nextBlock++ % uint32_t(kRows)];
      failed |= FICacheGetBlock(&volume->part.volume, at, &image, nullptr, 0) != 0;
      if (failed) break;
      std::memset(image + 20, fill, FI_BLOCK_SIZE - 20);
      FICacheMarkDirty(image, 0);
    }
    failed |= FIEngineCommit(&volume->part, 1) != 0;
    flushes += PLFileFlushCount() - f0;
  };
  auto referenceCommit = [&] {
    sqlite3_exec(table->db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < changes; ++i) {
      sqlite3_bind_blob(table->update, 1, blob.data(), int(blob.size()), SQLITE_STATIC);
      sqlite3_bind_int(table->update, 2, nextRow++ % kRows);
      failed |= sqlite3_step(table->update) != SQLITE_DONE;
      sqlite3_reset(table->update);
    }
    failed |= sqlite3_exec(table->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
  };
  BenchRatioTimes times;
  for (auto _ : state) {
    ++fill;
    std::memset(blob.data(), fill, blob.size());
    times.Both(oursCommit, referenceCommit);
    if (failed) {
      state.SkipWithError("a change or a commit failed");
      return;
    }
  }
  times.Report(state, double(state.iterations()) * changes);
  state.counters["flushes/commit"] = double(flushes) / double(state.iterations());
}
BENCHMARK(BM_CommitBesideSQLite)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
