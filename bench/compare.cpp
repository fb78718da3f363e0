// ZELTIX against SQLite on the same generated data, one work after the
// other, each engine in a process of its own so that its peak memory is
// its own.  The works, in this order, on N records of NAME C(20) (few
// distinct names, about 4,700 records each, sharing prefixes), CITY
// C(12), AMT N(10,2) and BORN D:
//
//   load      N appends into a table without index (one transaction)
//   build     three indexes: UPPER(NAME), AMT, BORN
//   seek      100k exact seeks on UPPER(NAME), reading AMT
//   byname    a scan of every record in name order, reading AMT
//   byrecno   a scan of every record in record order, reading AMT
//   append    100k appends with the three indexes kept (one transaction)
//   update    100k changes of AMT at random records (one transaction)
//   shared    4 processes appending N/40 records each to the shared table,
//             each record its own commit (ZELTIX: record lock, commit with
//             fsync; SQLite: WAL, synchronous FULL, one transaction each)
//
// SQLite runs with cache_size 64 MiB, prepared statements, journal_mode
// OFF and synchronous OFF for the exclusive works (an exclusive ZELTIX
// table writes no journal either).  Every work runs three times on fresh
// files (--runs), the medians are printed with the ratio ZELTIX / SQLite,
// and the table's checker runs on the ZELTIX files at the end.
//
//   compare [N] [--runs R] [--dir DIR] [--shared K] [--batch K]   N: 100k, 1M, 4M, ...
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/io_cache.h"
#include "zeltix/zeltix.h"

namespace {

enum Work { kLoad, kBuild, kSeek, kByName, kByRecno, kAppend, kUpdate, kShared, kWorks };
const char* const kWorkNames[kWorks] = {"load N, no index", "build 3 indexes",   "seeks, read AMT",
                                        "scan in name order", "scan in record order", "appends, 3 indexes kept",
                                        "AMT updates", "4 processes shared appends"};
long kBatch = 100000;  // seeks, appends, updates (--batch, for quick looks)
constexpr int kProcesses = 4;

struct Config {
  long n = 1000000;
  int runs = 3;
  long shared = 0;  // per process; 0 = n / 40
  std::string dir;
};

// Deterministic data: record i of the table (0-based) and the i-th draw of
// the works that pick records.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Row {
  char name[24];
  const char* city;
  double amt;
  int32_t julian;
};

const char* const kPrefixes[] = {"Mac", "Mc", "van der ", "van ", "de la ", "O'", "St ", "von "};
const char* const kSurnames[] = {"Donald", "Dougal", "Berg", "Bergen", "Mar", "Martin", "Brien", "Brian",
                                 "John", "Johns", "Hoff", "Hoffmann", "Kenzie", "Kenna", "Leod", "Lean",
                                 "Grath", "Graw", "Neil", "Neill", "Intyre", "Innes", "Kay", "Kee",
                                 "Laren", "Lachlan", "Millan", "Milan", "Pherson", "Phail"};
const char* const kCities[] = {"Aberdeen", "Boston", "Cork", "Dundee", "Edinburgh", "Frankfurt", "Galway",
                               "Hamburg", "Inverness", "Jena", "Kiel", "Leiden", "Munich", "Nantes"};

Row row(long i, long n) {
  Row r{};
  long distinct = std::max(1L, n / 4700);
  uint64_t h = mix(static_cast<uint64_t>(i));
  long k = static_cast<long>(h % static_cast<uint64_t>(distinct));
  const long nPre = sizeof kPrefixes / sizeof *kPrefixes, nSur = sizeof kSurnames / sizeof *kSurnames;
  std::snprintf(r.name, sizeof r.name, "%s%s", kPrefixes[k % nPre], kSurnames[(k / nPre) % nSur]);
  if (k >= nPre * nSur) {
    size_t len = std::strlen(r.name);
    std::snprintf(r.name + len, sizeof r.name - len, " %ld", k / (nPre * nSur));
  }
  r.name[20] = 0;
  r.city = kCities[(h >> 20) % (sizeof kCities / sizeof *kCities)];
  r.amt = static_cast<double>((h >> 24) % 10000000) / 100.0;
  r.julian = zx::Date::fromYmd(1930, 1, 1).julian + static_cast<int32_t>((h >> 48) % 30000);
  return r;
}

// Appends r to t, whose fields are the generated table's; the field numbers
// are looked up once per table, not once per record.
struct RowFields {
  uint32_t name, city, amt, born;
  explicit RowFields(const zx::Table& t)
      : name(t.fieldIndex("NAME")), city(t.fieldIndex("CITY")), amt(t.fieldIndex("AMT")), born(t.fieldIndex("BORN")) {}
};

void appendRow(zx::Table& t, const RowFields& f, const Row& r) {
  t.append();
  t.put(f.name, r.name);
  t.put(f.city, r.city);
  t.put(f.amt, zx::Value::number(r.amt, 10, 2));
  t.put(f.born, zx::Date{r.julian});
}

std::string upper(const char* s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs fn in a child process; returns false when it failed.
template <typename Fn>
bool inChild(Fn fn) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    bool good = fn();
    std::fflush(stdout);  // _exit does not
    _exit(good ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The shared appends: kProcesses processes started together, each running
// fn(p); the time from the start to the last one's end.
template <typename Fn>
double sharedWork(Fn fn) {
  int go[2];
  if (pipe(go) != 0) return -1;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(2);  // wait for the start
      _exit(fn(p) ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  auto t0 = Clock::now();
  close(go[1]);  // every child starts
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok ? since(t0) : -1;
}

/* ZELTIX through the public API. */

bool zeltixRun(const Config& cfg, const std::string& path, double* t) {
  try {
    zx::CreateOptions create;
    create.replace = true;
    zx::createTable(path, {{"NAME", 'C', 20}, {"CITY", 'C', 12}, {"AMT", 'N', 10, 2}, {"BORN", 'D'}}, create);
    const long n = cfg.n;
    auto t0 = Clock::now();
    {
      zx::Table tb = zx::openTable(path);
      const RowFields fields(tb);
      for (long i = 0; i < n; ++i) {
        appendRow(tb, fields, row(i, n));
      }
      tb.close();
    }
    t[kLoad] = since(t0);

    zx::Table tb = zx::openTable(path);
    const RowFields fields(tb);
    const uint32_t fAmt = fields.amt;
    t0 = Clock::now();
    tb.createOrder("NAME", "UPPER(NAME)");
    tb.createOrder("AMT", "AMT");
    tb.createOrder("BORN", "BORN");
    tb.flush();
    t[kBuild] = since(t0);

    tb.setOrder("NAME");
    double sum = 0;
    t0 = Clock::now();
    for (long i = 0; i < kBatch; ++i) {
      Row r = row(static_cast<long>(mix(static_cast<uint64_t>(i) + 7777777) % static_cast<uint64_t>(n)), n);
      std::string key = upper(r.name);
      key.resize(20, ' ');
      if (!tb.seek(zx::Value(key))) return std::fprintf(stderr, "zeltix: seek %s failed\n", key.c_str()), false;
      sum += tb.get(fAmt).number();
    }
    t[kSeek] = since(t0);

    t0 = Clock::now();
    long seen = 0;
    zx::Rows rows;
    for (tb.top(); tb.fetch({fAmt}, 512, rows) > 0;)
      for (size_t r = 0; r < rows.size(); ++r) sum += rows.at(r, 0).number(), ++seen;
    t[kByName] = since(t0);
    if (seen != n) return std::fprintf(stderr, "zeltix: name order has %ld of %ld\n", seen, n), false;

    tb.setOrder(0u);
    t0 = Clock::now();
    seen = 0;
    for (tb.top(); tb.fetch({fAmt}, 512, rows) > 0;)
      for (size_t r = 0; r < rows.size(); ++r) sum += rows.at(r, 0).number(), ++seen;
    t[kByRecno] = since(t0);
    if (seen != n) return std::fprintf(stderr, "zeltix: record order has %ld of %ld\n", seen, n), false;

    t0 = Clock::now();
    for (long i = 0; i < kBatch; ++i) {
      appendRow(tb, fields, row(n + i, n));
    }
    tb.flush();
    t[kAppend] = since(t0);

    const uint64_t count = static_cast<uint64_t>(n) + kBatch;
    t0 = Clock::now();
    for (long i = 0; i < kBatch; ++i) {
      uint64_t h = mix(static_cast<uint64_t>(i) + 99999999);
      tb.go(static_cast<uint32_t>(h % count) + 1);
      tb.put(fAmt, zx::Value::number(static_cast<double>((h >> 24) % 10000000) / 100.0, 10, 2));
    }
    tb.flush();
    t[kUpdate] = since(t0);
    tb.close();
    if (sum == 0.5) std::printf(" ");  // keeps the reads

    const long each = cfg.shared > 0 ? cfg.shared : std::max(1L, n / 40);
    t[kShared] = sharedWork([&](int p) {
      try {
        // As SQLite's busy timeout: four writers with an fsync per commit
        // on a loaded machine may wait longer than the default 5 s.
        zx::setLockTimeout(std::chrono::seconds(60));
        zx::OpenOptions o;
        o.shared = true;
        zx::Table s = zx::openTable(path, o);
        const uint32_t sName = s.fieldIndex("NAME"), sAmt = s.fieldIndex("AMT");
        for (long i = 0; i < each; ++i) {
          Row r = row(2 * n + p * each + i, n);
          s.append();
          s.put(sName, r.name);
          s.put(sAmt, zx::Value::number(r.amt, 10, 2));
          s.commit();
          s.unlock();
        }
        s.close();
        return true;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zeltix shared appends: %s\n", e.what());
        return false;
      }
    });
    return t[kShared] >= 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zeltix: %s\n", e.what());
    return false;
  }
}

/* SQLite through its C API. */

bool ok(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

bool exec(sqlite3* db, const char* sql) { return ok(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (!ok(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), sql)) return nullptr;
  return st;
}

bool insertRows(sqlite3* db, long from, long count, long n) {
  sqlite3_stmt* ins = prepare(db, "INSERT INTO t(name, city, amt, born) VALUES(?1, ?2, ?3, ?4)");
  if (ins == nullptr) return false;
  for (long i = from; i < from + count; ++i) {
    Row r = row(i, n);
    sqlite3_bind_text(ins, 1, r.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, r.city, -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, r.amt);
    sqlite3_bind_int(ins, 4, r.julian);
    if (!ok(db, sqlite3_step(ins), "insert")) return false;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  return true;
}

sqlite3* openDb(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 60000);
  return db;
}

bool sqliteRun(const Config& cfg, const std::string& path, double* t) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  sqlite3* db = openDb(path);
  if (db == nullptr) return false;
  const long n = cfg.n;
  if (!exec(db, "PRAGMA cache_size = -65536; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;") ||
      !exec(db, "CREATE TABLE t(name TEXT, city TEXT, amt REAL, born INTEGER)"))
    return false;
  auto t0 = Clock::now();
  if (!exec(db, "BEGIN") || !insertRows(db, 0, n, n) || !exec(db, "COMMIT")) return false;
  t[kLoad] = since(t0);

  t0 = Clock::now();
  if (!exec(db, "BEGIN; CREATE INDEX t_name ON t(upper(name)); CREATE INDEX t_amt ON t(amt);"
                "CREATE INDEX t_born ON t(born); COMMIT"))
    return false;
  t[kBuild] = since(t0);

  double sum = 0;
  sqlite3_stmt* seek = prepare(db, "SELECT amt FROM t WHERE upper(name) = ?1 LIMIT 1");
  t0 = Clock::now();
  for (long i = 0; i < kBatch; ++i) {
    Row r = row(static_cast<long>(mix(static_cast<uint64_t>(i) + 7777777) % static_cast<uint64_t>(n)), n);
    std::string key = upper(r.name);
    sqlite3_bind_text(seek, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(seek) != SQLITE_ROW) return std::fprintf(stderr, "sqlite: seek %s failed\n", key.c_str()), false;
    sum += sqlite3_column_double(seek, 0);
    sqlite3_reset(seek);
  }
  t[kSeek] = since(t0);
  sqlite3_finalize(seek);

  for (int w : {kByName, kByRecno}) {
    sqlite3_stmt* scan = prepare(db, w == kByName ? "SELECT amt FROM t ORDER BY upper(name)" : "SELECT amt FROM t");
    t0 = Clock::now();
    long seen = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_double(scan, 0), ++seen;
    t[w] = since(t0);
    sqlite3_finalize(scan);
    if (seen != n) return std::fprintf(stderr, "sqlite: scan has %ld of %ld\n", seen, n), false;
  }

  t0 = Clock::now();
  if (!exec(db, "BEGIN") || !insertRows(db, n, kBatch, n) || !exec(db, "COMMIT")) return false;
  t[kAppend] = since(t0);

  const uint64_t count = static_cast<uint64_t>(n) + kBatch;
  sqlite3_stmt* upd = prepare(db, "UPDATE t SET amt = ?1 WHERE rowid = ?2");
  t0 = Clock::now();
  if (!exec(db, "BEGIN")) return false;
  for (long i = 0; i < kBatch; ++i) {
    uint64_t h = mix(static_cast<uint64_t>(i) + 99999999);
    sqlite3_bind_double(upd, 1, static_cast<double>((h >> 24) % 10000000) / 100.0);
    sqlite3_bind_int64(upd, 2, static_cast<sqlite3_int64>(h % count) + 1);
    if (!ok(db, sqlite3_step(upd), "update")) return false;
    sqlite3_reset(upd);
  }
  if (!exec(db, "COMMIT")) return false;
  t[kUpdate] = since(t0);
  sqlite3_finalize(upd);
  if (!exec(db, "PRAGMA journal_mode = WAL")) return false;
  sqlite3_close(db);
  if (sum == 0.5) std::printf(" ");

  const long each = cfg.shared > 0 ? cfg.shared : std::max(1L, n / 40);
  t[kShared] = sharedWork([&](int p) {
    sqlite3* s = openDb(path);
    if (s == nullptr || !exec(s, "PRAGMA cache_size = -65536; PRAGMA synchronous = FULL;")) return false;
    // Each record its own transaction, as each ZELTIX commit is.
    bool good = insertRows(s, 2 * n + p * each, each, n);
    sqlite3_close(s);
    return good;
  });
  return t[kShared] >= 0;
}

/* Runs and figures. */

// One engine's pipeline in a child process: the times through a pipe, the
// peak resident memory from the child's usage.
bool runEngine(bool zeltix, const Config& cfg, double* t, long* peakKib) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double times[kWorks] = {};
    bool good = zeltix ? zeltixRun(cfg, cfg.dir + "/z.dbf", times) : sqliteRun(cfg, cfg.dir + "/s.db", times);
    ssize_t w = write(fds[1], times, sizeof times);
    _exit(good && w == static_cast<ssize_t>(sizeof times) ? 0 : 1);
  }
  close(fds[1]);
  ssize_t got = read(fds[0], t, sizeof(double) * kWorks);
  close(fds[0]);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  *peakKib = use.ru_maxrss;
  return got == static_cast<ssize_t>(sizeof(double) * kWorks) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long parseCount(const char* s) {
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end && (*end == 'k' || *end == 'K')) v *= 1e3;
  if (end && (*end == 'm' || *end == 'M')) v *= 1e6;
  return static_cast<long>(v);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) cfg.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) cfg.dir = argv[++i];
    else if (a == "--shared" && i + 1 < argc) cfg.shared = parseCount(argv[++i]);
    else if (a == "--batch" && i + 1 < argc) kBatch = std::max(1L, parseCount(argv[++i]));
    else if (!a.empty() && a[0] != '-') cfg.n = parseCount(a.c_str());
    else return std::fprintf(stderr, "usage: compare [N] [--runs R] [--dir DIR] [--shared K] [--batch K]\n"), 2;
  }
  if (cfg.n < 1 || cfg.n > 100000000) return std::fprintf(stderr, "compare: N from 1 to 100M\n"), 2;
  bool madeDir = cfg.dir.empty();
  if (madeDir) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zx_compare_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return std::perror("mkdtemp"), 1;
    cfg.dir = pattern;
  }
  const long each = cfg.shared > 0 ? cfg.shared : std::max(1L, cfg.n / 40);
  std::printf("N = %ld records, %d runs, batches of %ld, shared appends %d x %ld, files in %s\n", cfg.n, cfg.runs,
              kBatch, kProcesses, each, cfg.dir.c_str());
  std::fflush(stdout);

  std::vector<double> z[kWorks], s[kWorks];
  long zPeak = 0, sPeak = 0;
  for (int run = 0; run < cfg.runs; ++run) {
    double tz[kWorks], ts[kWorks];
    long pz = 0, ps = 0;
    if (!runEngine(true, cfg, tz, &pz)) return std::fprintf(stderr, "compare: the ZELTIX run failed\n"), 1;
    if (!runEngine(false, cfg, ts, &ps)) return std::fprintf(stderr, "compare: the SQLite run failed\n"), 1;
    for (int w = 0; w < kWorks; ++w) z[w].push_back(tz[w]), s[w].push_back(ts[w]);
    zPeak = std::max(zPeak, pz);
    sPeak = std::max(sPeak, ps);
    std::printf("run %d done\n", run + 1);
    std::fflush(stdout);
  }

  std::printf("\n| work | ZELTIX s | SQLite s | ZELTIX / SQLite |\n|---|---:|---:|---:|\n");
  for (int w = 0; w < kWorks; ++w) {
    double a = median(z[w]), b = median(s[w]);
    std::printf("| %s | %.3f | %.3f | %.2f |\n", kWorkNames[w], a, b, b > 0 ? a / b : 0.0);
  }
  std::printf("\npeak memory: ZELTIX %.1f MiB (page cache bound %.0f MiB), SQLite %.1f MiB\n", zPeak / 1024.0,
              zx::rt::pageCacheLimit() / 1048576.0, sPeak / 1024.0);

  // The checker on the files of the last run: the table against its file,
  // every tag against the table.
  bool clean = inChild([&] {
    try {
      zx::Table t = zx::openTable(cfg.dir + "/z.dbf");
      std::vector<std::string> faults = t.check();
      for (const std::string& f : faults) std::printf("check: %s\n", f.c_str());
      std::printf("check: %s (%u records, %u tags)\n", faults.empty() ? "clean" : "FAULTS", t.reccount(),
                  t.orderCount());
      t.close();
      return faults.empty();
    } catch (const std::exception& e) {
      std::printf("check: %s\n", e.what());
      return false;
    }
  });
  // And the shell's checker, when the shell lies beside this program.
  std::error_code ec;
  std::filesystem::path shell = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "zeltix";
  if (!ec && std::filesystem::exists(shell)) {
    std::string command = shell.string() + " check " + cfg.dir + "/z.dbf";
    std::printf("%s\n", command.c_str());
    std::fflush(stdout);
    clean = std::system(command.c_str()) == 0 && clean;
  }
  if (madeDir) std::filesystem::remove_all(cfg.dir);
  return clean ? 0 : 1;
}
