// Chunk files and the Small DB beside SQLite, the reference, in the same
// run (ratio.h; which side goes first alternates), both on files of the
// same temporary folder, SQLite with its default synchronous mode:
//
// - ReadByKeyBesideSQLite: a 200-byte record read by its key (a chunk by
//   type and id through the map, a row by its integer key) out of 500;
// - RewriteInPlaceBesideSQLite: a record rewritten with the same size (the
//   chunk lands in place; the row is updated inside one transaction that
//   spans the run, as the chunk file has none; neither side flushes per
//   record);
// - SmallDBSaveBesideSQLite: a whole store written durably: 500 items of a
//   Small DB saved into a new chunk file, beside the same rows written into
//   a new SQLite database in one transaction;
// - RewriteAnotherLengthBesideSQLite: a durable session that gives 50
//   records another length (200 and 210 bytes by turns from session to
//   session): the chunk file opened, the records written, closed; beside the
//   rows updated in one transaction and committed (the chunk file appends
//   every new copy and retires the old one);
// - ReplaceRecordsBesideSQLite: a durable session that adds 50 new records
//   and deletes the 50 oldest: the new chunks take the room the chunks
//   deleted by the session before left; beside the rows inserted and
//   deleted in one transaction and committed.
//
// Counters: ours_ns and ref_ns per record (per save, per session), ratio =
// ours / SQLite; for the durable runs also flushes, the flushes our side asks
// of the disk per save or session (each costs a disk round trip that a
// machine with a write cache hides).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/local_file.h"
#include "toolkit/storage/chunk_file.h"
#include "toolkit/storage/small_db.h"

namespace {

constexpr uint32_t kType = 0x42454E43; // 'BENC'
constexpr int kRecords = 500;
constexpr int kRecordSize = 200;

struct Folder {
  std::string root;
  Folder() {
    char pattern[] = "/tmp/nv3-chunk-bench-XXXXXX";
    root = mkdtemp(pattern);
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
  }
  ~Folder() {
    PLFileSetDriveRoot('C', nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  FAFileSpec Spec(const char *name) const {
    FAFileSpec spec;
    FAMakeSpec(&spec, (std::string("C:\\") + name).c_str(), 1);
    return spec;
  }
  std::string Host(const char *name) const { return root + "/" + name; }
};

std::string Record(int i) { return std::string(kRecordSize, char('a' + i % 26)); }

sqlite3 *OpenSqlite(const std::string &path) {
  sqlite3 *db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS r(id INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr);
  return db;
}

bool FillSqlite(sqlite3 *db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r VALUES(?, ?)", -1, &insert, nullptr);
  bool done = true;
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_blob(insert, 2, v.data(), int(v.size()), SQLITE_TRANSIENT);
    done &= sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && done;
}

// A chunk file of kRecords records with room in its map for all of them,
// open for reading and writing.
bool MakeChunkFile(const FAFileSpec &spec, CFChunkFile *file) {
  if (CFCreateEx(nullptr, &spec, 0, 0, 0, kRecords + 1) != 0) return false;
  if (CFOpen(file, &spec, 3) != 0) return false;
  bool done = true;
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    done &= CFWriteChunk(file, kType, uint32_t(i), 0, v.data(), uint32_t(v.size())) == 0;
  }
  return done;
}

// A chunk file (closed) and an open SQLite database of kRecords records
// each, for runs of durable sessions of kSession records; `made` is false
// (and the run skipped) when either could not be made.
constexpr int kSession = 50;
struct SessionFiles {
  Folder folder;
  FAFileSpec spec;
  sqlite3 *db = nullptr;
  bool made = false;
  SessionFiles(benchmark::State &state, const std::string &name) {
    spec = folder.Spec((name + ".cf").c_str());
    db = OpenSqlite(folder.Host((name + ".db").c_str()));
    CFChunkFile file;
    made = MakeChunkFile(spec, &file) && CFClose(&file) == 0 && FillSqlite(db);
    if (!made) state.SkipWithError("the files could not be made");
  }
  ~SessionFiles() { sqlite3_close(db); }
};

// The flushes our side asks of the disk, per run of `work`.
struct Flushes {
  uint64_t flushes = 0;
  int64_t runs = 0;
  template <class Work> void Run(Work work) {
    const uint64_t before = PLFileFlushCount();
    work();
    flushes += PLFileFlushCount() - before;
    ++runs;
  }
  void Report(benchmark::State &state) const {
    if (runs > 0) state.counters["flushes"] = double(flushes) / double(runs);
  }
};

void ReadByKeyBesideSQLite(benchmark::State &state) {
  Folder folder;
  CFChunkFile file;
  sqlite3 *db = OpenSqlite(folder.Host("read.db"));
  sqlite3_stmt *select = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM r WHERE id = ?", -1, &select, nullptr);
  if (!MakeChunkFile(folder.Spec("read.cf"), &file) || !FillSqlite(db)) {
    state.SkipWithError("the files could not be made");
    return;
  }
  char buffer[kRecordSize];
  bool failed = false;
  BenchRatio(
      state, kRecords,
      [&](int64_t i) {
        failed |= CFGetChunkData(&file, kType, uint32_t(i * 7 % kRecords), buffer, sizeof buffer) != 0;
        benchmark::DoNotOptimize(buffer);
      },
      [&](int64_t i) {
        sqlite3_bind_int(select, 1, int(i * 7 % kRecords));
        if (sqlite3_step(select) == SQLITE_ROW)
          std::memcpy(buffer, sqlite3_column_blob(select, 0), size_t(sqlite3_column_bytes(select, 0)));
        else
          failed = true;
        sqlite3_reset(select);
        benchmark::DoNotOptimize(buffer);
      });
  if (failed) state.SkipWithError("a read failed");
  sqlite3_finalize(select);
  sqlite3_close(db);
  CFClose(&file);
}
BENCHMARK(ReadByKeyBesideSQLite);

void RewriteInPlaceBesideSQLite(benchmark::State &state) {
  Folder folder;
  CFChunkFile file;
  sqlite3 *db = OpenSqlite(folder.Host("write.db"));
  if (!MakeChunkFile(folder.Spec("write.cf"), &file) || !FillSqlite(db)) {
    state.SkipWithError("the files could not be made");
    return;
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE r SET v = ? WHERE id = ?", -1, &update, nullptr);
  const std::string v = Record(3);
  bool failed = false;
  BenchRatio(
      state, kRecords,
      [&](int64_t i) {
        failed |= CFWriteChunk(&file, kType, uint32_t(i * 7 % kRecords), 0, v.data(), uint32_t(v.size())) != 0;
      },
      [&](int64_t i) {
        sqlite3_bind_blob(update, 1, v.data(), int(v.size()), SQLITE_STATIC);
        sqlite3_bind_int(update, 2, int(i * 7 % kRecords));
        failed |= sqlite3_step(update) != SQLITE_DONE;
        sqlite3_reset(update);
      });
  if (failed) state.SkipWithError("a rewrite failed");
  sqlite3_finalize(update);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  CFClose(&file);
}
BENCHMARK(RewriteInPlaceBesideSQLite);

void SmallDBSaveBesideSQLite(benchmark::State &state) {
  Folder folder;
  SDBDatabase db;
  SDBInit(&db, 0, 0);
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    const std::string name = "item" + std::to_string(i);
    SDBCreateItem(&db, kType, uint32_t(i + 2), 0, name.c_str(), v.data(), int32_t(v.size()));
  }
  const FAFileSpec spec = folder.Spec("store.sdb");
  const std::string path = folder.Host("store.db");
  bool failed = false;
  Flushes flushes;
  BenchRatio(
      state, 1,
      [&](int64_t) { flushes.Run([&] { failed |= SDBSaveToChunkFile(&db, &spec, 0, 0, SDB_SAVE_USED_ONLY) != 0; }); },
      [&](int64_t) {
        std::filesystem::remove(path);
        sqlite3 *sql = OpenSqlite(path);
        failed |= !FillSqlite(sql);
        sqlite3_close(sql);
      });
  if (failed) state.SkipWithError("a save failed");
  flushes.Report(state);
  SDBDispose(&db);
}
BENCHMARK(SmallDBSaveBesideSQLite)->Unit(benchmark::kMillisecond);

void RewriteAnotherLengthBesideSQLite(benchmark::State &state) {
  SessionFiles files(state, "lengths");
  if (!files.made) return;
  sqlite3 *db = files.db;
  sqlite3_stmt *update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE r SET v = ? WHERE id = ?", -1, &update, nullptr);
  CFChunkFile file;
  int64_t oursDone = 0, refDone = 0; // sessions on each side
  Flushes flushes;
  auto value = [](int64_t session) { return std::string(kRecordSize + 10 * (1 - session % 2), 'v'); };
  bool failed = false;
  BenchRatio(
      state, 1,
      [&](int64_t) {
        const std::string v = value(oursDone++);
        flushes.Run([&] {
          failed |= CFOpen(&file, &files.spec, 3) != 0;
          for (int i = 0; i < kSession; ++i)
            failed |= CFWriteChunk(&file, kType, uint32_t(i * 7 % kRecords), 0, v.data(), uint32_t(v.size())) != 0;
          failed |= CFClose(&file) != 0;
        });
      },
      [&](int64_t) {
        const std::string v = value(refDone++);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kSession; ++i) {
          sqlite3_bind_blob(update, 1, v.data(), int(v.size()), SQLITE_STATIC);
          sqlite3_bind_int(update, 2, i * 7 % kRecords);
          failed |= sqlite3_step(update) != SQLITE_DONE;
          sqlite3_reset(update);
        }
        failed |= sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
      });
  if (failed) state.SkipWithError("a session failed");
  flushes.Report(state);
  sqlite3_finalize(update);
}
BENCHMARK(RewriteAnotherLengthBesideSQLite)->Unit(benchmark::kMillisecond);

void ReplaceRecordsBesideSQLite(benchmark::State &state) {
  SessionFiles files(state, "replace");
  if (!files.made) return;
  sqlite3 *db = files.db;
  sqlite3_stmt *insert = nullptr, *erase = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?, ?)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM r WHERE id = ?", -1, &erase, nullptr);
  CFChunkFile file;
  // The ids each side holds, oldest first, and the next new one.
  std::deque<uint32_t> ours, reference;
  for (uint32_t i = 0; i < uint32_t(kRecords); ++i) {
    ours.push_back(i);
    reference.push_back(i);
  }
  uint32_t oursNext = kRecords, referenceNext = kRecords;
  Flushes flushes;
  const std::string v = Record(5);
  bool failed = false;
  BenchRatio(
      state, 1,
      [&](int64_t) {
        flushes.Run([&] {
          failed |= CFOpen(&file, &files.spec, 3) != 0;
          for (int i = 0; i < kSession; ++i) {
            failed |= CFWriteChunk(&file, kType, oursNext, 0, v.data(), uint32_t(v.size())) != 0;
            ours.push_back(oursNext++);
          }
          for (int i = 0; i < kSession; ++i) {
            failed |= CFDeleteChunk(&file, kType, ours.front()) != 0;
            ours.pop_front();
          }
          failed |= CFClose(&file) != 0;
        });
      },
      [&](int64_t) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kSession; ++i) {
          sqlite3_bind_int(insert, 1, int(referenceNext));
          sqlite3_bind_blob(insert, 2, v.data(), int(v.size()), SQLITE_STATIC);
          failed |= sqlite3_step(insert) != SQLITE_DONE;
          sqlite3_reset(insert);
          reference.push_back(referenceNext++);
        }
        for (int i = 0; i < kSession; ++i) {
          sqlite3_bind_int(erase, 1, int(reference.front()));
          failed |= sqlite3_step(erase) != SQLITE_DONE;
          sqlite3_reset(erase);
          reference.pop_front();
        }
        failed |= sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
      });
  if (failed) state.SkipWithError("a session failed");
  flushes.Report(state);
  sqlite3_finalize(insert);
  sqlite3_finalize(erase);
}
BENCHMARK(ReplaceRecordsBesideSQLite)->Unit(benchmark::kMillisecond);

} // namespace
