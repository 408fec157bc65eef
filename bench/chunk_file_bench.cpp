// Chunk files and the Small DB beside SQLite, the reference: reading a
// record by its key (a chunk by type and id through the map, a row by its
// integer key), rewriting a record of the same size in place, and saving a
// whole store (a Small DB into a new chunk file, the rows into a new
// database in one transaction). Both sides work on files of the same
// temporary folder, with SQLite's synchronous mode left at its default.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

void FillSqlite(sqlite3 *db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r VALUES(?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_blob(insert, 2, v.data(), int(v.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_ChunkFileReadByKey(benchmark::State &state) {
  Folder folder;
  const FAFileSpec spec = folder.Spec("read.cf");
  CFCreateEx(nullptr, &spec, 0, 0, 0, kRecords + 1);
  CFChunkFile file;
  CFOpen(&file, &spec, 3);
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    CFWriteChunk(&file, kType, uint32_t(i), 0, v.data(), uint32_t(v.size()));
  }
  char buffer[kRecordSize];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CFGetChunkData(&file, kType, uint32_t(i), buffer, sizeof buffer));
    i = (i + 7) % kRecords;
  }
  CFClose(&file);
}
BENCHMARK(BM_ChunkFileReadByKey);

void BM_SqliteReadByKey(benchmark::State &state) {
  Folder folder;
  sqlite3 *db = OpenSqlite(folder.Host("read.db"));
  FillSqlite(db);
  sqlite3_stmt *select = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM r WHERE id = ?", -1, &select, nullptr);
  char buffer[kRecordSize];
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, i);
    if (sqlite3_step(select) == SQLITE_ROW)
      std::memcpy(buffer, sqlite3_column_blob(select, 0), size_t(sqlite3_column_bytes(select, 0)));
    sqlite3_reset(select);
    benchmark::DoNotOptimize(buffer);
    i = (i + 7) % kRecords;
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteReadByKey);

// Same-size rewrites land in place; neither side flushes per record.
void BM_ChunkFileRewriteInPlace(benchmark::State &state) {
  Folder folder;
  const FAFileSpec spec = folder.Spec("write.cf");
  CFCreateEx(nullptr, &spec, 0, 0, 0, kRecords + 1);
  CFChunkFile file;
  CFOpen(&file, &spec, 3);
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    CFWriteChunk(&file, kType, uint32_t(i), 0, v.data(), uint32_t(v.size()));
  }
  const std::string v = Record(3);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CFWriteChunk(&file, kType, uint32_t(i), 0, v.data(), uint32_t(v.size())));
    i = (i + 7) % kRecords;
  }
  CFClose(&file);
}
BENCHMARK(BM_ChunkFileRewriteInPlace);

void BM_SqliteRewriteInPlace(benchmark::State &state) {
  Folder folder;
  sqlite3 *db = OpenSqlite(folder.Host("write.db"));
  FillSqlite(db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); // one transaction, as the chunk file has none
  sqlite3_stmt *update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE r SET v = ? WHERE id = ?", -1, &update, nullptr);
  const std::string v = Record(3);
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_blob(update, 1, v.data(), int(v.size()), SQLITE_STATIC);
    sqlite3_bind_int(update, 2, i);
    benchmark::DoNotOptimize(sqlite3_step(update));
    sqlite3_reset(update);
    i = (i + 7) % kRecords;
  }
  sqlite3_finalize(update);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteRewriteInPlace);

// A whole store written durably: kRecords items of a Small DB saved into a
// new chunk file, against the same rows written into a new SQLite database
// in one transaction.
void BM_SmallDBSave(benchmark::State &state) {
  Folder folder;
  SDBDatabase db;
  SDBInit(&db, 0, 0);
  for (int i = 0; i < kRecords; ++i) {
    const std::string v = Record(i);
    const std::string name = "item" + std::to_string(i);
    SDBCreateItem(&db, kType, uint32_t(i + 2), 0, name.c_str(), v.data(), int32_t(v.size()));
  }
  const FAFileSpec spec = folder.Spec("store.sdb");
  for (auto _ : state)
    benchmark::DoNotOptimize(SDBSaveToChunkFile(&db, &spec, 0, 0, SDB_SAVE_USED_ONLY));
  SDBDispose(&db);
}
BENCHMARK(BM_SmallDBSave)->Unit(benchmark::kMillisecond);

void BM_SqliteSave(benchmark::State &state) {
  Folder folder;
  const std::string path = folder.Host("store.db");
  for (auto _ : state) {
    std::filesystem::remove(path);
    sqlite3 *db = OpenSqlite(path);
    FillSqlite(db);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SqliteSave)->Unit(benchmark::kMillisecond);

} // namespace
