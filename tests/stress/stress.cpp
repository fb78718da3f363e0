/*
** The multi-process stress test of shared tables, a program on the public
** C++ API.  Writer processes work at once on one table opened shared on
** the ZELTIX driver: a character tag, a numeric tag with a FOR condition, a
** descending date tag and a memo field.  Each change is made under its
** record lock (an append under the append lock the API takes) and raises
** the record's version field; each is written to the writer's own log
** (O_APPEND, one write a line) as an intent before the commit and as done
** after it.  When the time is up a checker proves, from the logs and the
** files alone, that every record holds the values and the memo of its
** highest committed version, that no committed version was lost or
** committed twice, that the record count is the number of appends, that
** the header agrees with the file size, that every tag is exact and that
** no memo block is shared or free.
**
** Modes (each prints one summary line, "faults: 0" when all is well, and
** exits 1 on a fault):
**   run   N writers for S seconds;
**   run --kill   the same, with writers killed (SIGKILL) at random moments
**         and started again: what was logged done holds, the one change in
**         flight per kill is whole or absent, and a restarted writer gets
**         the record its predecessor held at once.  A change in flight may
**         leave a record without its tag entries (an append killed before
**         its commit leaves a blank record that no tag holds): the checker
**         then runs "zeltix check --repair" before it checks, and proves
**         that every index fault the repair mended, and every missing
**         entry a writer met during the run (the writer then stops and is
**         started again), lies at a record a killed writer was changing;
**   bags  processes with the same two bags, half of them opened in one
**         order and half in the other, commit at once: none may wait for
**         another until the lock timeout;
**   disk  (root only) writers on a 2 MB file system (their logs beside it)
**         until it is full, then
**         space is freed: nothing committed is lost, the checker is clean
**         (after the repair, as for a kill: the change the full disk
**         stopped is the one in flight) and the table takes changes again.
**         Exit status 77: skipped.
** The files lie in /dev/shm when it has room (commits there come many
** times faster, so that more of them meet), else under $TMPDIR or /tmp,
** or in --dir; they are removed unless a fault was found or --keep.
**
** The log lines of one writer (w<N>.log), one generation (start) after
** another:
**   S gen pid            a writer starts
**   A seq                an append begins (the record number is not known yet)
**   I seq op rec ver name amt julian deleted mseed
**                        the record's whole state once the change is committed
**   D seq                the change of intent seq is committed
**   F seq                a failure ended the writer (the change may or may not be there)
**   X rec                (after F) the failure was a missing entry of record rec
**   M rec tag            a seek did not find record rec's key in tag (kill mode)
**   E                    the writer ended normally
** A memo's text follows from its seed (memoText); the record holds the
** seed in MSEED, so that the checker knows which text each record names.
**
** Layout of this file:
**   1. common: options, shared counters, values, log lines
**   2. the writer
**   3. the checker
**   4. the modes: run, bags, disk
**   5. main
*/
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zeltix/zeltix.h"

namespace {

/* 1. Common. */

constexpr int kMaxWriters = 64;
constexpr int kProbeLimitMs = 3000;  // longest a restarted writer may wait for its predecessor's record
constexpr long kForAmount = 5000;    // the AMT tag holds the records with AMT >= this
constexpr uint32_t kBusy = 1124;     // the driver's lock timeout
constexpr uint32_t kDamaged = 1112;  // the driver's index damage, a missing entry among it
constexpr int kExitFault = 4;        // a writer's exit status: it found a fault
constexpr int kExitFull = 3;         // disk mode: an error ended it, the disk being full
constexpr int kExitDamage = 5;       // kill mode: it met an entry a killed writer left out

struct Options {
  std::string mode;          // run, bags, disk
  std::string dir;           // where the files lie; "" = a new temporary directory
  std::string logs;          // where the writers' logs lie; "" = dir
  int writers = 8;           // writer processes
  double seconds = 20;       // how long they work
  bool kill = false;         // run: kill and restart writers
  uint64_t seed = 0;         // 0 = from the clock
  bool keep = false;         // keep the directory even when all is well
  uint64_t maxOps = 0;       // a writer ends after this many operations; 0 = when stopped
  bool afterCuts = false;    // writers were cut short before, so blank records may be met
  bool fullDisk = false;     // disk mode
  std::string self;          // this program's directory (driver and shell beside it)
};

// What the processes share: one anonymous shared mapping made before the
// first fork.
struct Shared {
  std::atomic<int> stop;                     // 1: writers end after their current operation
  std::atomic<uint32_t> maxRecno;            // the highest record number appended
  std::atomic<uint32_t> held[kMaxWriters];   // the record writer w holds locked, 0 none
  std::atomic<uint64_t> ops[kMaxWriters];    // operations writer w (all its generations) completed
  std::atomic<uint64_t> lockMisses;          // record locks refused (another writer held it)
  std::atomic<uint64_t> faults;              // faults the writers found
  std::atomic<uint64_t> probes;              // records of killed writers taken by their successors
  std::atomic<uint64_t> probeMaxUs;          // the longest such wait
  std::atomic<uint64_t> commits;             // bags mode: commits done
  std::atomic<uint64_t> timeouts;            // bags mode: lock timeouts (1124)
  std::atomic<uint32_t> records;             // the checker: the table's record count
  std::atomic<uint64_t> mended;              // the checker: index faults the repair mended
};

Shared* shared = nullptr;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void fault(const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "stress: fault: %s\n", text);
  if (shared != nullptr) shared->faults++;
}

// A record's state: its fields as the change leaves them.
struct State {
  std::string name;      // NAME, without trailing blanks
  long amt = 0;          // AMT
  int32_t julian = 0;    // DT, 0 = empty
  bool deleted = false;  // the delete flag
  uint64_t mseed = 0;    // MSEED: the seed of the text in NOTES, 0 = no text
  uint32_t ver = 0;      // VER
  bool operator==(const State& o) const {
    return name == o.name && amt == o.amt && julian == o.julian && deleted == o.deleted &&
           mseed == o.mseed && ver == o.ver;
  }
};

std::string describe(const State& s) {
  char text[256];
  snprintf(text, sizeof text, "ver %u name '%s' amt %ld date %d%s memo seed %llu", s.ver, s.name.c_str(),
           s.amt, s.julian, s.deleted ? " deleted" : "", static_cast<unsigned long long>(s.mseed));
  return text;
}

// The text of memo seed; "" for 0.  From one byte to five blocks.
std::string memoText(uint64_t seed) {
  if (seed == 0) return "";
  std::string text(1 + seed % 2600, ' ');
  uint64_t x = seed;
  for (char& c : text) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>('a' + (x >> 40) % 26);
  }
  return text;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const std::vector<zx::FieldSpec> kFields = {
    {"NAME", 'C', 16, 0}, {"AMT", 'N', 6, 0},    {"DT", 'D', 0, 0},
    {"VER", 'N', 9, 0},   {"MSEED", 'N', 15, 0}, {"NOTES", 'M', 0, 0},
};

// The table with its production index: NAME, AMT FOR AMT >= 5000, DT descending.
void createStressTable(const std::string& path) {
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  create.replace = true;
  zx::createTable(path, kFields, create);
  zx::OpenOptions open;
  open.driver = "ZELTIX";
  zx::Table t = zx::openTable(path, open);
  t.createOrder("NAME", "NAME");
  zx::OrderOptions forAmt;
  forAmt.forExpr = "AMT >= " + std::to_string(kForAmount);
  t.createOrder("AMT", "AMT", forAmt);
  zx::OrderOptions descending;
  descending.descending = true;
  t.createOrder("DT", "DT", descending);
  t.close();
}

std::string logPath(const Options& o, int writer) {
  return (o.logs.empty() ? o.dir : o.logs) + "/w" + std::to_string(writer) + ".log";
}

/* 2. The writer. */

class Writer {
 public:
  Writer(const Options& o, int id, int generation, uint32_t probe, bool diskFull)
      : o_(o), id_(id), generation_(generation), probe_(probe), diskFull_(diskFull),
        rng_(o.seed * 1000003u + static_cast<uint64_t>(id) * 7919u + static_cast<uint64_t>(generation)) {}

  // Never returns: the process ends with 0 (stopped) or one of the
  // kExit statuses.
  [[noreturn]] void run() {
    log_ = open(logPath(o_, id_).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (log_ < 0) {
      fault("writer %d: cannot open its log: %s", id_, strerror(errno));
      _exit(kExitFault);
    }
    line("S %d %d\n", generation_, static_cast<int>(getpid()));
    try {
      zx::setSetting(zx::Setting::LockTimeout, zx::Value(10000));
      zx::OpenOptions open;
      open.driver = "ZELTIX";
      open.shared = true;
      t_ = zx::openTable(o_.dir + "/stress.dbf", open);
      if (probe_ != 0) takeOver(probe_);
      for (uint64_t n = 0; !shared->stop.load() && (o_.maxOps == 0 || n < o_.maxOps); ++n) {
        step();
        shared->ops[id_]++;
      }
      t_.close();
    } catch (const zx::Error& e) {
      // Nothing more is written, as if the process had died here: the
      // change in flight stays whole or absent.
      line("F %llu\n", static_cast<unsigned long long>(seq_));
      if (diskFull_) {
        fprintf(stderr, "stress: writer %d stopped: %s\n", id_, e.what());
        _exit(kExitFull);
      }
      // A change to a record whose entry a killed writer's change in
      // flight left out of a tag is refused until the index is rebuilt;
      // the checker matches the record with the index faults it finds.
      if (o_.kill && e.driverCode() == kDamaged) {
        line("X %u\n", current_);
        _exit(kExitDamage);
      }
      fault("writer %d: %s", id_, e.what());
      _exit(kExitFault);
    }
    line("E\n");
    _exit(0);
  }

 private:
  void line(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (write(log_, text, static_cast<size_t>(n)) != n) {
      fault("writer %d: cannot write its log: %s", id_, strerror(errno));
      _exit(kExitFault);
    }
  }

  void intent(char op, uint32_t recno, const State& s) {
    line("I %llu %c %u %u %s %ld %d %d %llu\n", static_cast<unsigned long long>(seq_), op, recno, s.ver,
         s.name.empty() ? "-" : s.name.c_str(), s.amt, s.julian, s.deleted ? 1 : 0,
         static_cast<unsigned long long>(s.mseed));
  }

  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  std::string newName() {
    std::string s(1 + pick(12), 'A');
    for (char& c : s) c = static_cast<char>('A' + pick(26));
    return s;
  }
  long newAmount() { return static_cast<long>(pick(10000)); }
  int32_t newDate() { return zx::Date::fromYmd(2000, 1, 1).julian + static_cast<int32_t>(pick(11000)); }
  uint64_t newSeed() {
    if (pick(10) == 0) return 0;
    uint64_t seed = 1 + pick(1ULL << 40);
    // On the small disk texts of at most 200 bytes, so that the table and
    // its index, not only the memo file, meet the full disk.
    if (o_.fullDisk) seed -= seed % 2600 - seed % 200;
    return seed;
  }

  State read() {
    State s;
    s.name = rtrim(t_.get("NAME").string());
    s.amt = static_cast<long>(t_.get("AMT").number());
    s.julian = t_.get("DT").date().julian;
    s.deleted = t_.deleted();
    s.mseed = static_cast<uint64_t>(t_.get("MSEED").number());
    s.ver = static_cast<uint32_t>(t_.get("VER").number());
    return s;
  }

  // Puts what differs between have and want (want.deleted included) into
  // the record buffer.
  void put(const State& have, const State& want) {
    if (want.name != have.name) t_.put("NAME", want.name);
    if (want.amt != have.amt) t_.put("AMT", zx::Value(want.amt));
    if (want.julian != have.julian) t_.put("DT", zx::Date{want.julian});
    if (want.mseed != have.mseed) {
      t_.put("NOTES", memoText(want.mseed));
      t_.put("MSEED", zx::Value(static_cast<long long>(want.mseed)));
    }
    if (want.deleted && !have.deleted) t_.remove();
    if (!want.deleted && have.deleted) t_.recall();
    t_.put("VER", zx::Value(static_cast<long>(want.ver)));
  }

  void commit(char op, uint32_t recno, const State& have, const State& want) {
    intent(op, recno, want);
    put(have, want);
    t_.commit();
    line("D %llu\n", static_cast<unsigned long long>(seq_));
  }

  void release() {
    t_.unlock();
    shared->held[id_] = 0;
  }

  uint32_t anyRecord() {
    uint32_t n = std::max(shared->maxRecno.load(), t_.reccount());
    return n == 0 ? 0 : static_cast<uint32_t>(1 + pick(n));
  }

  // Locks recno for this writer; false when another holds it.
  bool take(uint32_t recno) {
    if (!t_.lock(recno)) {
      shared->lockMisses++;
      return false;
    }
    shared->held[id_] = current_ = recno;
    t_.go(recno);
    return true;
  }

  // The record a killed predecessor held: free as soon as the process is
  // gone, so it is had at the first attempt unless a survivor took it
  // meanwhile for one short change.
  void takeOver(uint32_t recno) {
    double start = nowSeconds();
    for (;;) {
      if (t_.lock(recno)) break;
      if (nowSeconds() - start > kProbeLimitMs / 1000.0) {
        fault("writer %d: record %u, locked by its killed predecessor, is still locked after %d ms", id_, recno,
              kProbeLimitMs);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    uint64_t us = static_cast<uint64_t>((nowSeconds() - start) * 1e6);
    shared->probes++;
    uint64_t seen = shared->probeMaxUs.load();
    while (us > seen && !shared->probeMaxUs.compare_exchange_weak(seen, us)) {
    }
    t_.unlock();
  }

  void step() {
    ++seq_;
    uint64_t roll = pick(100);
    uint32_t recno = roll < 20 ? 0 : anyRecord();
    if (recno == 0) return append();
    if (roll < 45) return change(recno, 'k');
    if (roll < 60) return change(recno, 'm');
    if (roll < 68) return change(recno, 'd');
    if (roll < 75) return change(recno, 'r');
    seek(recno);
  }

  void append() {
    line("A %llu\n", static_cast<unsigned long long>(seq_));
    t_.append();
    uint32_t recno = t_.recno();
    shared->held[id_] = current_ = recno;
    uint32_t seen = shared->maxRecno.load();
    while (recno > seen && !shared->maxRecno.compare_exchange_weak(seen, recno)) {
    }
    State blank;
    State want{newName(), newAmount(), newDate(), false, newSeed(), 1};
    commit('a', recno, blank, want);
    release();
  }

  // k: key change, m: memo change, d: delete, r: recall.
  void change(uint32_t recno, char op) {
    if (!take(recno)) return;
    State have = read();
    State want = have;
    want.ver = have.ver + 1;
    if (have.ver == 0) {
      // A record whose append was cut short by a kill: it gets a whole state.
      if (!o_.kill && !diskFull_ && !o_.afterCuts) fault("writer %d: record %u has version 0 under its lock", id_, recno);
      want.name = newName();
      want.amt = newAmount();
      want.julian = newDate();
      want.mseed = newSeed();
      op = 'k';
    } else if (op == 'k') {
      uint64_t which = 1 + pick(7);  // at least one of the three keys
      if (which & 1) want.name = newName();
      if (which & 2) want.amt = newAmount();
      if (which & 4) want.julian = newDate();
    } else if (op == 'm') {
      want.mseed = newSeed();
    } else {
      want.deleted = op == 'd';
    }
    commit(op, recno, have, want);
    release();
  }

  // A key of a record locked here that its tag lacks.  With kills, a
  // killed writer's change in flight may have left it out: the checker
  // matches the record with the index faults it finds.
  void missing(uint32_t recno, const char* tag, const std::string& key) {
    if (o_.kill) line("M %u %s\n", recno, tag);
    else fault("writer %d: record %u: %s %s not found in its tag", id_, recno, tag, key.c_str());
  }

  // Under the record's lock nobody changes it, so each of its keys must be
  // found in its tag at any moment, whatever the others commit meanwhile;
  // and the AMT tag holds no key below its FOR condition's bound.
  void seek(uint32_t recno) {
    if (!take(recno)) return;
    State have = read();
    if (have.ver != 0) {
      std::string padded = have.name;
      padded.resize(16, ' ');
      t_.setOrder("NAME");
      if (!t_.seek(zx::Value(padded))) missing(recno, "NAME", have.name);
      t_.setOrder("DT");
      if (!t_.seek(zx::Value(zx::Date{have.julian}))) missing(recno, "DT", std::to_string(have.julian));
      t_.setOrder("AMT");
      bool found = t_.seek(zx::Value(static_cast<double>(have.amt)));
      if (found && have.amt < kForAmount)
        fault("writer %d: record %u: AMT %ld found in its tag, below its FOR condition", id_, recno, have.amt);
      if (!found && have.amt >= kForAmount) missing(recno, "AMT", std::to_string(have.amt));
      t_.setOrder("");
    }
    release();
  }

  const Options& o_;
  int id_;               // writer number, 0-based
  int generation_;       // how many times this writer was started before
  uint32_t probe_;       // the record the killed predecessor held, 0 none
  bool diskFull_;        // disk mode: an error ends the writer (status 3), the disk being full
  std::mt19937_64 rng_;
  int log_ = -1;         // the log, opened O_APPEND
  uint64_t seq_ = 0;     // number of the current operation
  uint32_t current_ = 0; // the record it works on
  zx::Table t_;
};

// Runs fn in a process of its own, so that this one never holds a table
// when it forks writers; false when fn failed (the fault is reported).
bool inChild(const std::function<void()>& fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(2);
  }
  if (pid == 0) {
    try {
      fn();
    } catch (const zx::Error& e) {
      fault("%s", e.what());
      _exit(4);
    }
    zx::closeAll();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t startWriter(const Options& o, int id, int generation, uint32_t probe, bool diskFull) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(2);
  }
  if (pid == 0) Writer(o, id, generation, probe, diskFull).run();
  return pid;
}

/* 3. The checker. */

struct Change {
  char op = 0;           // a (append), k, m, d, r
  uint32_t recno = 0;
  State state;           // what the record holds once it is committed
  bool done = false;     // logged done
  bool inFlight = false; // its writer died or failed before done: whole or absent
  bool metDamage = false; // in flight because it met damage left by another's change in flight
  int writer = 0;
};

struct Logs {
  std::vector<Change> changes;
  int generations = 0;       // starts
  int ended = 0;             // generations that ended normally
  int died = 0;              // generations without an end (killed, or failed)
  int appendsCut = 0;        // died with an append begun and no record number logged
  int failed = 0;            // F lines
  uint64_t undone = 0;       // intents without done in generations that ended normally
  std::vector<std::pair<uint32_t, std::string>> metDamage;  // M (record, tag) and X (record, "") lines
};

bool parseState(std::istringstream& in, State* s) {
  int deleted = 0;
  unsigned long long mseed = 0;
  in >> s->ver >> s->name >> s->amt >> s->julian >> deleted >> mseed;
  if (s->name == "-") s->name.clear();
  s->deleted = deleted != 0;
  s->mseed = mseed;
  return !in.fail();
}

Logs readLogs(const Options& o, int writers) {
  Logs logs;
  for (int w = 0; w < writers; ++w) {
    std::ifstream in(logPath(o, w));
    std::string text;
    bool open = false;          // a generation is running
    bool appendBegun = false;   // its last line is an A
    long pending = -1;          // index of its change without done
    auto finish = [&](bool ended) {
      if (!open) return;
      if (pending >= 0) {
        if (ended) logs.undone++;
        logs.changes[static_cast<size_t>(pending)].inFlight = true;
      }
      if (!ended && appendBegun) logs.appendsCut++;
      (ended ? logs.ended : logs.died)++;
      open = appendBegun = false;
      pending = -1;
    };
    while (std::getline(in, text)) {
      std::istringstream ln(text);
      char kind = 0;
      ln >> kind;
      if (kind == 'S') {
        finish(false);
        open = true;
        logs.generations++;
      } else if (kind == 'A') {
        appendBegun = true;
      } else if (kind == 'I') {
        unsigned long long seq;
        Change c;
        c.writer = w;
        ln >> seq >> c.op >> c.recno;
        if (!parseState(ln, &c.state)) {
          fault("log of writer %d: unreadable line '%s'", w, text.c_str());
          continue;
        }
        appendBegun = false;
        pending = static_cast<long>(logs.changes.size());
        logs.changes.push_back(c);
      } else if (kind == 'D') {
        if (pending >= 0) logs.changes[static_cast<size_t>(pending)].done = true;
        pending = -1;
      } else if (kind == 'F') {
        logs.failed++;
      } else if (kind == 'M' || kind == 'X') {
        uint32_t recno = 0;
        std::string tag;
        ln >> recno >> tag;
        logs.metDamage.emplace_back(recno, tag);
        if (kind == 'X' && pending >= 0) logs.changes[static_cast<size_t>(pending)].metDamage = true;
      } else if (kind == 'E') {
        finish(true);
      } else {
        fault("log of writer %d: unreadable line '%s'", w, text.c_str());
      }
    }
    finish(false);
  }
  return logs;
}

// Runs the shell; its exit status, its output in *out.
int shell(const Options& o, const std::string& args, std::string* out) {
  std::string command = "'" + o.self + "/zeltix' " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t countLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The header's record count, header and record lengths against the file size.
void checkHeader(const std::string& path, uint32_t count) {
  unsigned char h[12];
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr || fread(h, 1, sizeof h, f) != sizeof h) {
    fault("%s: the header cannot be read", path.c_str());
    if (f) fclose(f);
    return;
  }
  fclose(f);
  struct stat st;
  stat(path.c_str(), &st);
  uint64_t headerLength = h[8] | (h[9] << 8), recordLength = h[10] | (h[11] << 8);
  uint64_t end = headerLength + static_cast<uint64_t>(le32(h + 4)) * recordLength;
  if (le32(h + 4) != count) fault("%s: the header counts %u records, the table %u", path.c_str(), le32(h + 4), count);
  if (static_cast<uint64_t>(st.st_size) != end && static_cast<uint64_t>(st.st_size) != end + 1)
    fault("%s: %lld bytes, but the header's count ends the records at %llu", path.c_str(),
          static_cast<long long>(st.st_size), static_cast<unsigned long long>(end));
}

// Every index fault found before the repair, and every missing key a
// writer met during the run, must lie at a record that a change in flight
// of a writer that died was about (or one appended by an append cut
// short): damage elsewhere was made by the writers that lived.  (A
// missing entry met during the run may be gone by the end: a change that
// keeps a key puts the record's entry back.)  On a full disk the same
// holds: an index write-back the disk refused leaves the tree sound.
void explainDamage(const Logs& logs, const std::string& damage,
                   const std::vector<std::vector<const Change*>>& byRecord, const std::vector<int>& claimed) {
  auto explained = [&](uint32_t recno) {
    if (recno == 0 || recno >= byRecord.size()) return false;
    bool yes = claimed[recno] == 0;
    for (const Change* c : byRecord[recno]) yes = yes || (c->inFlight && !c->metDamage);
    return yes;
  };
  std::istringstream lines(damage);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find(": tag ");
    if (at == std::string::npos) continue;  // the summary, or a fault of the table's own (reported after the repair)
    std::istringstream words(line.substr(at + 6));
    std::string tag, record;
    uint32_t recno = 0;
    words >> tag >> record >> recno;
    if (!tag.empty() && tag.back() == ':') tag.pop_back();
    if (record != "record" || recno == 0 || recno >= byRecord.size())
      fault("index damage left by writers cut short is not a record's entry: %s", line.c_str());
    else if (!explained(recno))
      fault("index damage at a record no writer cut short was changing: %s", line.c_str());
  }
  for (const auto& [recno, tag] : logs.metDamage)
    if (!explained(recno))
      fault("a writer met a missing entry of record %u%s%s, which no killed writer was changing", recno,
            tag.empty() ? "" : " in tag ", tag.c_str());
}

struct Verdict {
  uint32_t records = 0;    // the table's record count
  size_t mended = 0;       // fault lines the repair mended
};

// The proofs.  mayHaveCuts: writers died (killed, or at a full disk), so
// their changes in flight may be whole or absent and the index may need
// the repair.
void proofs(const Options& o, bool mayHaveCuts, Verdict& v) {
  const std::string table = o.dir + "/stress.dbf";
  Logs logs = readLogs(o, o.writers);
  if (!mayHaveCuts && logs.died > 0) fault("%d writer runs ended without their end", logs.died);
  if (!mayHaveCuts && logs.failed > 0) fault("%d writer runs failed", logs.failed);
  if (logs.undone > 0) fault("%llu changes logged without done by writers that ended normally",
                             static_cast<unsigned long long>(logs.undone));

  std::string out;
  std::string damage;  // the index faults before the repair
  if (mayHaveCuts) {
    if (shell(o, "check '" + table + "'", &damage) != 0) v.mended = countLines(damage) - 1;
    int status = shell(o, "check --repair '" + table + "'", &out);
    if (status != 0) fault("zeltix check --repair exits %d:\n%s", status, out.c_str());
  }
  int status = shell(o, "check '" + table + "'", &out);
  if (status != 0) fault("zeltix check exits %d:\n%s", status, out.c_str());

  zx::OpenOptions open;
  open.driver = "ZELTIX";
  zx::Table t = zx::openTable(table, open);
  v.records = t.reccount();
  checkHeader(table, v.records);
  for (const std::string& line : t.check()) fault("%s", line.c_str());

  // The changes by record; appends claim their record numbers.
  std::vector<std::vector<const Change*>> byRecord(v.records + 1);
  std::vector<int> claimed(v.records + 1, 0);
  for (const Change& c : logs.changes) {
    if (c.recno == 0 || c.recno > v.records) {
      fault("record %u was changed (%s) but the table has %u records", c.recno, describe(c.state).c_str(), v.records);
      continue;
    }
    byRecord[c.recno].push_back(&c);
    if (c.op == 'a' && ++claimed[c.recno] == 2) fault("record %u was appended twice", c.recno);
  }
  uint32_t unclaimed = 0;
  for (uint32_t r = 1; r <= v.records; ++r) unclaimed += claimed[r] == 0;
  if (unclaimed > static_cast<uint32_t>(logs.appendsCut))
    fault("%u records were appended by no logged append (%d appends were cut short)", unclaimed, logs.appendsCut);
  explainDamage(logs, damage, byRecord, claimed);

  for (uint32_t r = 1; r <= v.records; ++r) {
    t.go(r);
    State have;
    have.name = rtrim(t.get("NAME").string());
    have.amt = static_cast<long>(t.get("AMT").number());
    have.julian = t.get("DT").date().julian;
    have.deleted = t.deleted();
    have.mseed = static_cast<uint64_t>(t.get("MSEED").number());
    have.ver = static_cast<uint32_t>(t.get("VER").number());
    if (t.get("NOTES").text() != memoText(have.mseed))
      fault("record %u: the memo is not the text of seed %llu", r, static_cast<unsigned long long>(have.mseed));

    std::map<uint32_t, const Change*> done;
    std::multimap<uint32_t, const Change*> inFlight;
    for (const Change* c : byRecord[r]) {
      if (c->done) {
        if (!done.emplace(c->state.ver, c).second)
          fault("record %u: version %u was committed twice", r, c->state.ver);
      } else if (c->inFlight) {
        inFlight.emplace(c->state.ver, c);
      }
    }
    for (const auto& [ver, c] : done)
      if (ver > have.ver)
        fault("record %u: committed version %u (writer %d) is lost; the record holds %s", r, ver, c->writer,
              describe(have).c_str());
    for (uint32_t ver = 1; ver <= have.ver; ++ver)
      if (!done.count(ver) && !inFlight.count(ver)) fault("record %u: version %u was never logged", r, ver);
    if (have.ver == 0) {
      if (!(have == State{})) fault("record %u: version 0 but not blank: %s", r, describe(have).c_str());
      continue;
    }
    auto d = done.find(have.ver);
    if (d != done.end()) {
      if (!(d->second->state == have))
        fault("record %u holds %s; its committed version is %s", r, describe(have).c_str(),
              describe(d->second->state).c_str());
      continue;
    }
    bool whole = false;
    auto range = inFlight.equal_range(have.ver);
    for (auto i = range.first; i != range.second; ++i) whole = whole || i->second->state == have;
    if (!whole) fault("record %u holds %s, which no change logged whole", r, describe(have).c_str());
  }
  t.close();
}

Verdict verify(const Options& o, bool mayHaveCuts) {
  bool ran = inChild([&] {
    Verdict v;
    proofs(o, mayHaveCuts, v);
    shared->records = v.records;
    shared->mended = v.mended;
  });
  if (!ran) fault("the checker failed");
  Verdict v;
  v.records = shared->records;
  v.mended = shared->mended;
  return v;
}

/* 4. The modes. */

// A new directory for the files: o.dir; or else in memory (/dev/shm),
// where the commits come many times faster than on a disk, so that far
// more of them meet; or else in $TMPDIR or /tmp.
std::string makeDirectory(const Options& o, bool inMemory) {
  if (!o.dir.empty()) {
    mkdir(o.dir.c_str(), 0755);
    return o.dir;
  }
  const char* tmp = getenv("TMPDIR");
  const char* parent = tmp && *tmp ? tmp : "/tmp";
  struct statvfs room;
  if (inMemory && access("/dev/shm", W_OK) == 0 && statvfs("/dev/shm", &room) == 0 &&
      static_cast<uint64_t>(room.f_bavail) * room.f_frsize >= (1ULL << 30))
    parent = "/dev/shm";
  std::string pattern = std::string(parent) + "/zx-stress-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    exit(2);
  }
  return pattern;
}

void removeDirectory(const std::string& dir) {
  std::string command = "rm -rf '" + dir + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "stress: cannot remove %s\n", dir.c_str());
}

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Judges how a writer ended; false (a fault) when it should not have.
bool judge(int status, int writer, bool fullDiskIsFine) {
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0 || (fullDiskIsFine && code == kExitFull)) return true;
  if (code == kExitFault) return false;  // its fault was reported
  fault("writer %d ended with status %d", writer, status);
  return false;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool reap(pid_t pid, int writer, bool fullDiskIsFine) { return judge(waitFor(pid), writer, fullDiskIsFine); }

uint64_t totalOps(int writers) {
  uint64_t n = 0;
  for (int w = 0; w < writers; ++w) n += shared->ops[w];
  return n;
}

int runMode(Options o) {
  o.dir = makeDirectory(o, true);
  if (!inChild([&] { createStressTable(o.dir + "/stress.dbf"); })) return 1;
  std::vector<pid_t> pids(o.writers);
  std::vector<int> generation(o.writers, 0);
  for (int w = 0; w < o.writers; ++w) pids[w] = startWriter(o, w, 0, 0, false);

  std::mt19937_64 rng(o.seed);
  double start = nowSeconds(), end = start + o.seconds;
  int kills = 0, damageStops = 0;
  // A writer that ended: one that met damage a kill left is started again.
  auto ended = [&](int w, int status) {
    if (o.kill && WIFEXITED(status) && WEXITSTATUS(status) == kExitDamage) {
      ++damageStops;
      shared->held[w] = 0;
      pids[w] = startWriter(o, w, ++generation[w], 0, false);
    } else {
      judge(status, w, false);
      pids[w] = 0;
    }
  };
  while (nowSeconds() < end) {
    if (!o.kill) {
      sleepSeconds(std::min(0.1, std::max(0.0, end - nowSeconds())));
      continue;
    }
    sleepSeconds(0.02 + std::uniform_real_distribution<double>(0, 0.3)(rng));
    if (nowSeconds() >= end) break;
    int status = 0;
    for (int w = 0; w < o.writers; ++w)
      if (pids[w] > 0 && waitpid(pids[w], &status, WNOHANG) == pids[w]) ended(w, status);
    int w = static_cast<int>(rng() % static_cast<uint64_t>(o.writers));
    if (pids[w] <= 0) continue;
    kill(pids[w], SIGKILL);
    status = waitFor(pids[w]);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
      ended(w, status);
      continue;
    }
    ++kills;
    uint32_t held = shared->held[w].exchange(0);
    pids[w] = startWriter(o, w, ++generation[w], held, false);
  }
  shared->stop = 1;
  for (int w = 0; w < o.writers; ++w)
    if (pids[w] > 0) {
      int status = waitFor(pids[w]);
      if (!(o.kill && WIFEXITED(status) && WEXITSTATUS(status) == kExitDamage)) judge(status, w, false);
    }
  double elapsed = nowSeconds() - start;

  Verdict v = verify(o, o.kill);
  uint64_t faults = shared->faults;
  if (o.kill) {
    printf("stress (kill): %llu operations, %d writers, %.0f s, %d kills, %d restarts at their damage, %u records, "
           "%zu index faults mended, %llu locks of killed writers taken over within %.1f ms, faults: %llu\n",
           static_cast<unsigned long long>(totalOps(o.writers)), o.writers, elapsed, kills, damageStops, v.records,
           v.mended,
           static_cast<unsigned long long>(shared->probes.load()), shared->probeMaxUs / 1000.0,
           static_cast<unsigned long long>(faults));
  } else {
    printf("stress: %llu operations, %d writers, %.0f s, %u records, %llu lock refusals, faults: %llu\n",
           static_cast<unsigned long long>(totalOps(o.writers)), o.writers, elapsed, v.records,
           static_cast<unsigned long long>(shared->lockMisses.load()), static_cast<unsigned long long>(faults));
  }
  if (faults == 0 && !o.keep) removeDirectory(o.dir);
  else fprintf(stderr, "stress: the files are in %s\n", o.dir.c_str());
  return faults == 0 ? 0 : 1;
}

std::string pairKey(uint64_t n) {
  char text[24];
  snprintf(text, sizeof text, "K%llu", static_cast<unsigned long long>(n));
  return text;
}

// bags: processes with the same two bags, opened in one order by half of
// them and in the other by the rest, committing as fast as they can.
// Locked in the order of opening, two of them would soon each hold one
// bag's header byte and wait for the other's until the lock timeout; in
// memory that happens within a second.
int bagsMode(Options o) {
  o.dir = makeDirectory(o, true);
  const std::string table = o.dir + "/pair.dbf";
  bool made = inChild([&] {
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    create.replace = true;
    zx::createTable(table, {{"K", 'C', 8, 0}, {"N", 'N', 6, 0}}, create);
    zx::OpenOptions open;
    open.driver = "ZELTIX";
    zx::Table t = zx::openTable(table, open);
    for (int i = 0; i < 40; ++i) {
      t.append();
      t.put("K", pairKey(static_cast<uint64_t>(i)));
      t.put("N", zx::Value(i));
    }
    t.commit();
    zx::OrderOptions a, b;
    a.bag = "a";
    b.bag = "b";
    t.createOrder("K", "K", a);
    t.createOrder("N", "N", b);
    t.close();
  });
  if (!made) return 1;
  std::vector<pid_t> pids;
  for (int p = 0; p < o.writers; ++p) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      std::mt19937_64 rng(o.seed + static_cast<uint64_t>(p));
      try {
        zx::setSetting(zx::Setting::LockTimeout, zx::Value(5000));
        zx::OpenOptions open;
        open.driver = "ZELTIX";
        open.shared = true;
        zx::Table t = zx::openTable(table, open);
        t.openBag(p % 2 == 0 ? "a" : "b");
        t.openBag(p % 2 == 0 ? "b" : "a");
        while (!shared->stop) {
          uint32_t r = 1 + static_cast<uint32_t>(rng() % 40);
          if (!t.lock(r)) continue;
          t.go(r);
          t.put("K", pairKey(rng() % 1000));
          t.put("N", zx::Value(static_cast<int>(rng() % 1000)));
          try {
            t.commit();
            shared->commits++;
          } catch (const zx::Error& e) {
            if (e.driverCode() != kBusy) throw;
            shared->timeouts++;
            fault("process %d (bags opened %s): %s", p, p % 2 == 0 ? "a, b" : "b, a", e.what());
            _exit(4);  // the buffer is still changed: leave it unwritten
          }
          t.unlock();
        }
        t.close();
      } catch (const zx::Error& e) {
        fault("process %d: %s", p, e.what());
        _exit(4);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  double start = nowSeconds();
  sleepSeconds(o.seconds);
  shared->stop = 1;
  for (int p = 0; p < o.writers; ++p) reap(pids[p], p, false);
  double elapsed = nowSeconds() - start;
  inChild([&] {
    zx::OpenOptions open;
    open.driver = "ZELTIX";
    zx::Table t = zx::openTable(table, open);
    t.openBag("a");
    t.openBag("b");
    for (const std::string& line : t.check()) fault("%s", line.c_str());
    t.close();
  });
  uint64_t faults = shared->faults;
  printf("stress (bag order): %llu commits, %d processes with two bags opened in opposite orders, %.0f s, "
         "lock timeouts: %llu, faults: %llu\n",
         static_cast<unsigned long long>(shared->commits.load()), o.writers, elapsed,
         static_cast<unsigned long long>(shared->timeouts.load()), static_cast<unsigned long long>(faults));
  if (faults == 0 && !o.keep) removeDirectory(o.dir);
  return faults == 0 ? 0 : 1;
}

// disk: in a mount namespace of its own, so that the small file system
// goes with the process whatever becomes of it.
int diskMode(Options o) {
  auto skip = [](const std::string& why) {
    printf("stress (full disk): skipped: %s\n", why.c_str());
    return 77;
  };
  if (geteuid() != 0) return skip("not running as root, so no file system can be mounted");
  std::string base = makeDirectory(o, false);
  o.dir = base + "/small";
  o.logs = base;  // not on the small file system, whose being full would cut them short
  o.fullDisk = true;
  mkdir(o.dir.c_str(), 0755);
  if (unshare(CLONE_NEWNS) != 0) return skip(std::string("no mount namespace: ") + strerror(errno));
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return skip(std::string("mounts cannot be made private: ") + strerror(errno));
  if (mount("tmpfs", o.dir.c_str(), "tmpfs", 0, "size=2m") != 0)
    return skip(std::string("a 2 MB tmpfs cannot be mounted: ") + strerror(errno));

  int result = 1;
  {
    inChild([&] { createStressTable(o.dir + "/stress.dbf"); });
    // The room that is given back once the disk is full.
    const std::string spare = o.dir + "/spare";
    {
      std::ofstream f(spare, std::ios::binary);
      f << std::string(256 * 1024, 'x');
    }
    o.writers = 2;
    std::vector<pid_t> pids;
    for (int w = 0; w < o.writers; ++w) pids.push_back(startWriter(o, w, 0, 0, true));
    double start = nowSeconds();
    bool full = false;
    while (!full && nowSeconds() - start < 30) {
      sleepSeconds(0.05);
      for (int w = 0; w < o.writers; ++w) {
        int status = 0;
        if (pids[w] > 0 && waitpid(pids[w], &status, WNOHANG) == pids[w]) {
          pids[w] = 0;
          if (WIFEXITED(status) && WEXITSTATUS(status) == 3) full = true;
          else fault("writer %d ended with status %d before the disk was full", w, status);
        }
      }
    }
    shared->stop = 1;
    for (int w = 0; w < o.writers; ++w)
      if (pids[w] > 0) reap(pids[w], w, true);
    if (!full) fault("the disk never filled up in 30 s");
    unlink(spare.c_str());

    Verdict v = verify(o, true);
    // The table takes changes again: a few, which the room freed holds.
    shared->stop = 0;
    for (int w = 0; w < o.writers; ++w) shared->ops[w] = 0;
    o.maxOps = 40;
    o.afterCuts = true;
    reap(startWriter(o, 0, 1, 0, false), 0, false);
    uint64_t after = totalOps(o.writers);
    Verdict later = verify(o, true);
    if (after == 0) fault("no operation succeeded once space was freed");
    uint64_t faults = shared->faults;
    printf("stress (full disk): %u records committed until the 2 MB disk was full, %zu index faults mended, "
           "%llu operations after space was freed, %u records, faults: %llu\n",
           v.records, v.mended, static_cast<unsigned long long>(after), later.records,
           static_cast<unsigned long long>(faults));
    result = faults == 0 ? 0 : 1;
  }
  if (umount(o.dir.c_str()) != 0) fprintf(stderr, "stress: cannot unmount %s: %s\n", o.dir.c_str(), strerror(errno));
  if (result == 0 && !o.keep) removeDirectory(base);
  else fprintf(stderr, "stress: the files are in %s\n", base.c_str());
  return result;
}

}  // namespace

/* 5. main. */

int main(int argc, char** argv) {
  Options o;
  auto usage = [&]() {
    fprintf(stderr,
            "usage: %s run [--kill] [--seconds S] [--writers N] [--seed X] [--dir D] [--keep]\n"
            "       %s bags [--seconds S] [--writers N]\n"
            "       %s disk\n",
            argv[0], argv[0], argv[0]);
    return 2;
  };
  if (argc < 2) return usage();
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--kill") o.kill = true;
    else if (a == "--keep") o.keep = true;
    else if (a == "--seconds") o.seconds = atof(next());
    else if (a == "--writers") o.writers = atoi(next());
    else if (a == "--seed") o.seed = strtoull(next(), nullptr, 10);
    else if (a == "--dir") o.dir = next();
    else return usage();
  }
  if (o.writers < 1 || o.writers > kMaxWriters || o.seconds <= 0) return usage();
  if (o.seed == 0) o.seed = static_cast<uint64_t>(time(nullptr));
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 2;
  exe[n] = 0;
  o.self = std::string(exe).substr(0, std::string(exe).rfind('/'));
  zx::setDriverDirectory(o.self);

  void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return 2;
  shared = new (map) Shared();
  fprintf(stderr, "stress: seed %llu\n", static_cast<unsigned long long>(o.seed));
  if (o.mode == "run") return runMode(o);
  if (o.mode == "bags") return bagsMode(o);
  if (o.mode == "disk") return diskMode(o);
  return usage();
}
