// File Index B-tree indexes beside SQLite on the same keys in the same run:
// inserts, point finds, a full scan and deletes of N keys, N from 10^3 to
// 10^6, keys of 4 bytes (type 2) or of 8 to 40 letters (type 5), given in
// sorted or in random order. SQLite works on a WITHOUT ROWID table with
// 1 KiB pages and a 64-page cache, no journal and no syncs, each phase in
// one transaction; the index works through its 64-slot block cache, no
// journal, every entry's value 0 (keys are unique), so a delete needs only
// the key as SQLite's does. Each run reports per phase the operations per second of both,
// their time ratio (index / SQLite), and for the index the blocks read and
// written per operation and the cache hit rate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_cache.h"
#include "toolkit/storage/file_index_io.h"
#include "toolkit/storage/file_index_tree.h"

namespace {

// The values double as the benchmark's second argument (0 for 4-byte numbers, 1 for words) and
// choose the index's key type and SQLite's key column.
enum KeyKind { kInt4 = 0, kText = 1 };

// Both lists hold the same keys; only `probe` is shuffled, and only for random order.
struct Keys {
  std::vector<std::string> insert; // in the order they go in
  std::vector<std::string> probe;  // in the order they are found and deleted
};

// Unique keys: 4-byte big-endian numbers, or lower-case words of 8 to 40
// letters led by a unique stem.
Keys MakeKeys(KeyKind kind, int64_t n, bool sorted) {
  // The seed comes from N and the kind alone, so every run of one argument set makes the same
  // keys.
  std::mt19937_64 rng(uint64_t(n) * 31 + uint64_t(kind));
  std::vector<std::string> keys;
  keys.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    if (kind == kInt4) {
      std::string k(4, '\0');
      // The multiplier is odd, so multiplying modulo 2^32 maps distinct i to distinct values; the
      // numbers come out scattered rather than ascending even before any shuffle.
      BIOPutBE32(reinterpret_cast<uint8_t *>(k.data()), uint32_t(i * 2654435761u));
      keys.push_back(k);
    } else {
      std::string k;
      // The stem is i*7919+1 written in base 26, lowest digit first; e.g. i = 1 gives 7920 =
      // 11*676 + 18*26 + 16, so "qsl". Even at N = 10^6 the stem has at most 7 letters, below the
      // shortest length.
      for (uint64_t v = uint64_t(i) * 7919 + 1; v != 0; v /= 26)
        k += char('a' + v % 26);
      // rng() % 33 gives 0 to 32, so lengths run from 8 to 40, the key length the text index is
      // created with.
      const size_t length = 8 + size_t(rng() % 33);
      while (k.size() < length)
        k += char('a' + rng() % 26);
      keys.push_back(k);
    }
  }
  Keys out;
  // std::sort orders by bytes; the words are all lower case, so this is also SQLite's NOCASE
  // order.
  if (sorted) std::sort(keys.begin(), keys.end());
  out.insert = keys;
  out.probe = keys;
  // Unsorted runs insert in generation order and probe in a shuffle drawn from the same generator.
  if (!sorted) std::shuffle(out.probe.begin(), out.probe.end(), rng);
  return out;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The SQLite side fills only `seconds`; its other fields stay 0.
struct Phase {
  double seconds = 0;
  double reads = 0, writes = 0, hitRate = 0; // per operation; hits / lookups
};

// --- The File Index side ---

struct IndexRun {
  std::string root;
  FIEngineVolume volume{};
  FIIndexHeader header{};
  FIIndexContext context{};

  // Writes a two-block file (a volume header, then an empty index header at FI_INDEX_HEADER_AT)
  // into a fresh folder mapped as drive C. The volume is then opened, bound and cached, the header
  // read back, and the index created and opened on it.
  explicit IndexRun(KeyKind kind) {
    char pattern[] = "/tmp/nv3-btree-XXXXXX";
    root = mkdtemp(pattern);
    PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED);
    std::string bytes(2 * FI_BLOCK_SIZE, '\0');
    auto *p = reinterpret_cast<uint8_t *>(bytes.data());
    FIVolumeHeader vh;
    FINewVolumeHeader(FI_TYPE_VOLUME, &vh);
    FIEncodeVolumeHeader(&vh, p);
    FIIndexHeaderImage ih{};
    ih.block.type = FI_TYPE_INDEX_HEADER;
    ih.block.self = FI_INDEX_HEADER_AT;
    FIEncodeIndexHeader(&ih, p + FI_INDEX_HEADER_AT);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened below.
    std::ofstream(root + "/bench.fi", std::ios::binary) << bytes;
    FAFileSpec spec;
    FAMakeSpec(&spec, "C:\\bench.fi", 1);
    FAOpenFileInPlace(&volume.file, &spec, 0);
    FIReadVolumeHeader(&volume);
    FIBindVolume(&volume);
    FICacheOpen(-1, FI_BLOCK_SIZE);
    header.offset = FI_INDEX_HEADER_AT;
    FIReadIndexHeader(&volume, &header);
    if (kind == kInt4)
      FICreateIndex(&volume, &header, 0, 0, 2, 4, FI_NO_DATA, nullptr);
    else
      FICreateIndex(&volume, &header, 0, 0, 5, 40, FI_NO_DATA, nullptr);
    FIOpenIndex(&volume, &header, &context, 0, 0, nullptr);
  }
  // Undoes the constructor in reverse: index, cache binding, cache, file, drive mapping, folder.
  ~IndexRun() {
    FICloseIndex(&context);
    FICacheReleaseVolume(&volume);
    FICacheClose();
    FACloseFile(&volume.file);
    PLFileSetDriveRoot('C', nullptr, 0);
    std::filesystem::remove_all(root);
  }
  void Entry(const std::string &key, uint32_t value, uint8_t *entry) { FIMakeKey(&context, entry, key.c_str(), value); }
  // Takes the I/O counters and cache statistics before and after `work` and divides the
  // differences by `ops`. E.g. 1000 finds reading 250 blocks give reads 0.25; the hit rate is 0
  // when no lookup happened.
  template <typename Work> Phase Measure(size_t ops, Work work) {
    FIIOCounters io0{}, io1{};
    FICacheStats c0{}, c1{};
    FIGetIOCounters(&io0);
    FICacheGetStats(&c0);
    const auto start = Clock::now();
    work();
    Phase p;
    p.seconds = Seconds(start);
    FIGetIOCounters(&io1);
    FICacheGetStats(&c1);
    p.reads = double(io1.blocksRead - io0.blocksRead) / double(ops);
    p.writes = double(io1.blocksWritten - io0.blocksWritten) / double(ops);
    const double lookups = double(c1.lookups - c0.lookups);
    p.hitRate = lookups > 0 ? double(c1.hits - c0.hits) / lookups : 0;
    return p;
  }
};

// --- The SQLite side ---

struct SqliteRun {
  std::string root;
  sqlite3 *db = nullptr;
  sqlite3_stmt *insert = nullptr, *find = nullptr, *scan = nullptr, *erase = nullptr;

  explicit SqliteRun(KeyKind kind) {
    char pattern[] = "/tmp/nv3-sqlite-XXXXXX";
    root = mkdtemp(pattern);
    sqlite3_open((root + "/bench.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA page_size=1024; PRAGMA cache_size=64; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 kind == kInt4 ? "CREATE TABLE t(k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
                               : "CREATE TABLE t(k TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES(?1, ?2)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?1", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &scan, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?1", -1, &erase, nullptr);
    kind_ = kind;
  }
  ~SqliteRun() {
    for (sqlite3_stmt *s : {insert, find, scan, erase})
      sqlite3_finalize(s);
    sqlite3_close(db);
    std::filesystem::remove_all(root);
  }
  // SQLITE_STATIC means SQLite keeps no copy, so the key string must live until the step is done;
  // the keys live in Keys for the whole run. Number keys go in as blobs, compared by bytes, which
  // matches their big-endian order.
  void Bind(sqlite3_stmt *s, const std::string &key) {
    if (kind_ == kInt4)
      sqlite3_bind_blob(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
    else
      sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
  }
  // BEGIN and COMMIT fall inside the timing, so the commit's cost counts toward the phase.
  template <typename Work> Phase Measure(Work work) {
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    work();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    Phase p;
    p.seconds = Seconds(start);
    return p;
  }
  KeyKind kind_;
};

// The counters are named per phase. The ratio is index time over SQLite time, so 2 s against 1 s
// gives 2, meaning the index is slower.
void Report(benchmark::State &state, const char *name, size_t ops, const Phase &index, const Phase &sql) {
  state.counters[std::string(name) + "_fi_ops/s"] = double(ops) / index.seconds;
  state.counters[std::string(name) + "_sqlite_ops/s"] = double(ops) / sql.seconds;
  state.counters[std::string(name) + "_ratio"] = index.seconds / sql.seconds;
  state.counters[std::string(name) + "_fi_reads/op"] = index.reads;
  state.counters[std::string(name) + "_fi_writes/op"] = index.writes;
  state.counters[std::string(name) + "_fi_hit"] = index.hitRate;
}

// state.range(0): N; range(1): key kind; range(2): 1 sorted, 0 random.
void BM_IndexBesideSqlite(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto kind = KeyKind(state.range(1));
  const bool sorted = state.range(2) != 0;
  const Keys keys = MakeKeys(kind, n, sorted);
  const size_t ops = keys.insert.size();
  // Both stores are built anew in each iteration, outside any Measure, so every insert phase
  // starts from an empty store.
  for (auto _ : state) {
    IndexRun fi(kind);
    SqliteRun sql(kind);
    uint8_t entry[FI_ENTRY_MAX];
    bool failed = false;

    // In each phase the index goes first and SQLite right after, on the same keys in the same
    // order.
    const Phase fiInsert = fi.Measure(ops, [&] {
      for (size_t i = 0; i < ops; ++i) {
        fi.Entry(keys.insert[i], 0, entry);
        failed |= FIIndexInsert(&fi.context, entry) != 0;
      }
    });
    const Phase sqlInsert = sql.Measure([&] {
      for (size_t i = 0; i < ops; ++i) {
        sql.Bind(sql.insert, keys.insert[i]);
        // The value column gets the position i; the index entries all carry 0.
        sqlite3_bind_int64(sql.insert, 2, int64_t(i));
        // Failures are only gathered here; the skip comes after all four phases, so their counters
        // are reported anyway.
        failed |= sqlite3_step(sql.insert) != SQLITE_DONE;
        sqlite3_reset(sql.insert);
      }
    });
    Report(state, "insert", ops, fiInsert, sqlInsert);

    const Phase fiFind = fi.Measure(ops, [&] {
      for (const std::string &k : keys.probe) {
        fi.Entry(k, 0, entry);
        failed |= FIIndexFind(&fi.context, entry) != 0;
      }
    });
    const Phase sqlFind = sql.Measure([&] {
      for (const std::string &k : keys.probe) {
        sql.Bind(sql.find, k);
        // A missing key yields SQLITE_DONE instead of a row and counts as a failure.
        failed |= sqlite3_step(sql.find) != SQLITE_ROW;
        benchmark::DoNotOptimize(sqlite3_column_int64(sql.find, 0));
        sqlite3_reset(sql.find);
      }
    });
    Report(state, "find", ops, fiFind, sqlFind);

    // A scan must see exactly N entries on each side, or the run counts as failed.
    size_t seenFi = 0, seenSql = 0;
    const Phase fiScan = fi.Measure(ops, [&] {
      FIIndexFirst(&fi.context);
      while (FIIndexNext(&fi.context, entry) == 0)
        ++seenFi;
    });
    const Phase sqlScan = sql.Measure([&] {
      while (sqlite3_step(sql.scan) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_blob(sql.scan, 0));
        ++seenSql;
      }
      // The reset lets the statement run again from the first row in a later iteration.
      sqlite3_reset(sql.scan);
    });
    failed |= seenFi != ops || seenSql != ops;
    Report(state, "scan", ops, fiScan, sqlScan);

    // Deleting every key in probe order leaves both stores empty again.
    const Phase fiDelete = fi.Measure(ops, [&] {
      for (const std::string &k : keys.probe) {
        fi.Entry(k, 0, entry);
        failed |= FIIndexDelete(&fi.context, entry) != 0;
      }
    });
    const Phase sqlDelete = sql.Measure([&] {
      for (const std::string &k : keys.probe) {
        sql.Bind(sql.erase, k);
        failed |= sqlite3_step(sql.erase) != SQLITE_DONE;
        sqlite3_reset(sql.erase);
      }
    });
    Report(state, "delete", ops, fiDelete, sqlDelete);
    if (failed) state.SkipWithError("an operation failed");
  }
}

// Four sizes times two kinds times two orders give 16 argument sets.
void Sizes(benchmark::internal::Benchmark *b) {
  for (int64_t n : {1000, 10000, 100000, 1000000})
    for (int kind : {kInt4, kText})
      for (int sorted : {1, 0})
        b->Args({n, kind, sorted});
}
// Each set runs a single iteration; at N = 10^6 one pass of the four phases is long enough on its
// own.
BENCHMARK(BM_IndexBesideSqlite)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
