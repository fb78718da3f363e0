// The write-back of order bags as it meets an interruption or a refusing
// disk: a change stopped before any of its writes (an append that keeps
// three tags, a key change, a new tag, on exclusive and shared tables)
// leaves, reopened, every earlier change and a sound tree, and REINDEX
// puts back whatever key is missing; a full disk or a file-size limit is
// reported where it is met and publishes nothing (a failed shared update
// leaves the bag as it was, a failed close writes no header that names
// unwritten pages, a failed INDEX ON leaves the table openable, a failed
// commit writes no record); the lock bytes of a killed process go with it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/lock_protocol.h"
#include "host/services.h"
#include "runtime/io_cache.h"
#include "runtime/syscalls.h"
#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"
#include "tests/support/io_support.h"
#include "tests/support/dying_writes.h"

namespace {

using dbftest::DbfTest;

/* ---- a process that dies in the middle of its writes ---- */

// The first writesBeforeDeath writes still reach the disk; every later
// write and truncation fails, as if nothing after that point happened.
using zx::test::died;
using zx::test::dyingTruncate;
using zx::test::dyingWrite;
using zx::test::writesBeforeDeath;

/* ---- the fixture: a table of four records with three tags ---- */

// LONG's keys are 200 bytes, four to a page: the four records fill the
// root leaf of BYLONG, and a fifth key splits it.
std::string longText(char c) { return std::string(1, c) + std::string(199, c == ' ' ? ' ' : 'x'); }

struct Row {
  std::string name;
  double amt;
  std::string longer;
};

class WriteBackTest : public DbfTest {
 protected:
  void SetUp() override {
    path = dir.file("t.dbf");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(path, {{"NAME", 'C', 10}, {"AMT", 'N', 8, 2}, {"LONG", 'C', 200}}, create);
    zx::Table t = open(false);
    for (const Row& r : rows) {
      t.append();
      put(t, r);
      t.commit();
    }
    t.createOrder("BYNAME", "NAME");
    t.createOrder("BYAMT", "AMT");
    t.createOrder("BYLONG", "LONG");
    mdx = t.orderInfo(1).file;
    t.close();
    table = zx::test::readBytes(path);
    bag = zx::test::readBytes(mdx);
  }
  zx::Table open(bool shared) { return zx::openTable(path, dbftest::options("T", shared, false, "ZELTIX")); }
  static void put(zx::Table& t, const Row& r) {
    t.put("NAME", r.name);
    t.put("AMT", zx::Value::number(r.amt, 8, 2));
    t.put("LONG", r.longer);
  }
  static Row row(zx::Table& t, uint32_t n) {
    t.go(n);
    std::string longer = t.get("LONG").string();
    return Row{t.get("NAME").string(), t.get("AMT").number(), longer};
  }
  void restore() {
    zx::test::writeBytes(path, table);
    zx::test::writeBytes(mdx, bag);
  }
  std::string path, mdx, table, bag;
  std::vector<Row> rows = {{"DELTA", 40, longText('D')},
                           {"ALPHA", 10, longText('A')},
                           {"CHARLIE", 30, longText('C')},
                           {"BRAVO", 20, longText('B')}};
};

bool sameRow(const Row& a, const Row& b) {
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  return trim(a.name) == trim(b.name) && a.amt == b.amt && trim(a.longer) == trim(b.longer);
}

// A line of the index checker about one record's entries (missing,
// doubled, under another key): the number of that record, else 0 (a fault
// of the tree itself).
uint32_t recordOfFault(const std::string& line) {
  static const std::regex entry(
      "record ([0-9]+) (has no entry|is entered [0-9]+ times|is entered under a key that is not its key)");
  std::smatch m;
  return std::regex_search(line, m, entry) ? static_cast<uint32_t>(std::stoul(m[1])) : 0;
}

/* ---- a change stopped before each of its writes ---- */

class WriteBackCrashTest : public WriteBackTest {
 protected:
  void SetUp() override {
    WriteBackTest::SetUp();
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = dyingWrite;
    zx::rt::syscalls().ftruncate = dyingTruncate;
  }
  void TearDown() override {
    writesBeforeDeath = -1;
    zx::rt::syscalls() = saved;
    WriteBackTest::TearDown();
  }
  zx::rt::Syscalls saved;
};

enum class Change { Append, KeyChange, NewTag };

// Each change, on an exclusive and on a shared table, stopped before its
// first, second, ... write (the record, the index pages, the tag headers,
// the bag header, the table header).  Reopened fresh: the table opens, the
// four earlier records read back exactly, the changed record reads as it
// was or as it became, the index checker finds no fault of a tree and no
// missing or wrong entry but the changed record's (a split that was cut
// between its pages may also leave keys of the split page out), and
// REINDEX leaves no fault at all.
TEST_F(WriteBackCrashTest, AChangeStoppedAtAnyWriteLeavesEveryEarlierChangeAndASoundTree) {
  struct Case {
    const char* what;
    Change change;
    bool shared;
    bool splits;  // the change splits the root of BYLONG
  };
  const Case cases[] = {
      {"append, exclusive", Change::Append, false, true},
      {"append, shared", Change::Append, true, true},
      {"key change, exclusive", Change::KeyChange, false, false},
      {"key change, shared", Change::KeyChange, true, false},
      {"new tag, exclusive", Change::NewTag, false, false},
  };
  const Row added{"ECHO", 50, longText('E')};
  const Row changed{"ZULU", 45, std::string(1, 'D') + std::string(199, 'y')};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool completed = false;
    for (int k = 0; !completed && k < 60; ++k) {
      SCOPED_TRACE("writes before the death: " + std::to_string(k));
      restore();
      {
        zx::Table t = open(c.shared);
        died = false;
        writesBeforeDeath = k;
        dbftest::errorOf([&] {
          switch (c.change) {
            case Change::Append:
              t.append();
              put(t, added);
              t.commit();
              break;
            case Change::KeyChange:
              t.go(1);
              if (c.shared) t.lock(1);
              put(t, changed);
              t.commit();
              break;
            case Change::NewTag:
              t.createOrder("BYBOTH", "NAME+STR(AMT,8,2)");
              break;
          }
        });
        dbftest::errorOf([&] { t.close(); });
        writesBeforeDeath = -1;
        completed = !died;
        zx::closeAll();
      }

      zx::Table t;
      ASSERT_EQ(dbftest::errorOf([&] { t = open(false); }), "");
      uint32_t touched = c.change == Change::Append ? 5 : c.change == Change::KeyChange ? 1 : 0;
      ASSERT_GE(t.reccount(), 4u);
      for (uint32_t n = 1; n <= 4; ++n) {
        Row got = row(t, n);
        bool ok = sameRow(got, rows[n - 1]) || (n == touched && sameRow(got, changed));
        EXPECT_TRUE(ok) << "record " << n << " reads " << got.name;
      }
      if (t.reccount() == 5) {
        Row got = row(t, 5);
        EXPECT_TRUE(sameRow(got, added) || sameRow(got, Row{"", 0, ""})) << "record 5 reads " << got.name;
      }
      std::vector<std::string> faults = t.checkOrders();
      for (const std::string& line : faults) {
        uint32_t record = recordOfFault(line);
        bool missing = line.find("has no entry") != std::string::npos;
        EXPECT_TRUE(record != 0 && (record == touched || (c.splits && missing))) << line;
      }
      if (completed) {
        EXPECT_TRUE(faults.empty());
        if (c.change == Change::NewTag) {
          EXPECT_EQ(t.orderCount(), 4u);
        }
      }
      ASSERT_EQ(dbftest::errorOf([&] { t.reindex(); }), "");
      EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
      t.close();
    }
    EXPECT_TRUE(completed);
  }
}

/* ---- a disk that refuses ---- */

// Whether fd is open on an .MDX file.
bool onMdx(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 4) return false;
  target[n] = 0;
  return strcasecmp(target + n - 4, ".mdx") == 0;
}

// The index's disk as a full disk or a file-size limit treats it: a write
// that would take a .MDX file past room bytes fails with code (ENOSPC or
// EFBIG), a write inside it goes through.  code 0: no limit.
int gRefusal = 0;
off_t gRoom = 0;

ssize_t refusingWrite(int fd, const void* buffer, size_t length, off_t position) {
  if (gRefusal != 0 && position + static_cast<off_t>(length) > gRoom && onMdx(fd)) {
    errno = gRefusal;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

off_t sizeOf(const std::string& file) { return static_cast<off_t>(zx::test::readBytes(file).size()); }

class WriteBackFailureTest : public WriteBackTest {
 protected:
  void SetUp() override {
    WriteBackTest::SetUp();
    zx::rt::syscalls().pwrite = refusingWrite;
  }
  void TearDown() override {
    gRefusal = 0;
    WriteBackTest::TearDown();
  }
  // From now on the .MDX cannot grow.
  void fill(int code) {
    gRefusal = code;
    gRoom = sizeOf(mdx);
  }
  zx::Error errorIn(const std::function<void()>& body) {
    try {
      body();
    } catch (const zx::Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return zx::Error("", 0, 0, 0, "", "", "");
  }
  // The table reopened: every record as rows holds it, no fault.
  void expectSound(size_t records) {
    zx::Table t = open(false);
    ASSERT_EQ(t.reccount(), records);
    for (uint32_t n = 1; n <= records; ++n) EXPECT_TRUE(sameRow(row(t, n), rows[n - 1])) << n;
    EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
    t.close();
  }
  zx::test::IoSyscallGuard guard;
};

const int kRefusals[] = {ENOSPC, EFBIG};

Row newRow(int i) {
  return Row{"NEW" + std::to_string(i), 100.0 + i, longText(static_cast<char>('F' + i % 20))};
}

// A shared commit whose index cannot grow fails with 1112 naming the bag
// and the system's reason, writes no record and leaves the bag byte for
// byte as it was (not a root or a page count naming pages that are not
// there); once there is room, the same commit goes through.
TEST_F(WriteBackFailureTest, ASharedCommitTheDiskRefusesLeavesTheBagAsItWas) {
  for (int code : kRefusals) {
    SCOPED_TRACE(code);
    restore();
    rows.resize(4);
    zx::Table t = open(true);
    std::string before;
    std::string failure;
    for (int i = 0; i < 30 && failure.empty(); ++i) {
      if (i == 2) fill(code);
      before = zx::test::readBytes(mdx);
      rows.push_back(newRow(i));
      t.append();
      put(t, rows.back());
      failure = dbftest::errorOf([&] { t.commit(); });
    }
    ASSERT_NE(failure, "") << "the index never needed another page";
    zx::Error e = errorIn([&] { t.commit(); });
    EXPECT_EQ(e.driverCode(), 1112u);
    EXPECT_EQ(e.file(), mdx);
    EXPECT_EQ(e.systemCode(), static_cast<uint32_t>(code)) << e.what();
    EXPECT_NE(e.description().find("make room"), std::string::npos) << e.description();
    EXPECT_TRUE(zx::test::readBytes(mdx) == before) << "the bag changed";
    std::string table = zx::test::readBytes(path);
    uint32_t headerLength = dbftest::le16(table, 8), recordLength = dbftest::le16(table, 10);
    size_t at = headerLength + (rows.size() - 1) * recordLength;
    EXPECT_EQ(table.substr(at, recordLength), std::string(recordLength, ' ')) << "the record was written";

    gRefusal = 0;
    EXPECT_EQ(dbftest::errorOf([&] { t.commit(); }), "");
    t.close();
    expectSound(rows.size());
  }
}

// An exclusive table keeps its index pages in the cache until it is
// closed.  A close that cannot write them fails with 1112 naming the bag
// and the system's reason (the program learns of it), and writes no
// header: the file keeps the index it had, whose tree is sound and lacks
// only the keys of the records added since, which REINDEX puts back.
TEST_F(WriteBackFailureTest, AnExclusiveCloseThatCannotWriteTheIndexFailsAndWritesNoHeader) {
  for (int code : kRefusals) {
    SCOPED_TRACE(code);
    restore();
    rows.resize(4);
    std::string before = zx::test::readBytes(mdx);
    zx::Table t = open(false);
    for (int i = 0; i < 20; ++i) {
      rows.push_back(newRow(i));
      t.append();
      put(t, rows.back());
      t.commit();
    }
    fill(code);
    zx::Error e = errorIn([&] { t.close(); });
    EXPECT_EQ(e.driverCode(), 1112u);
    EXPECT_EQ(e.file(), mdx);
    EXPECT_EQ(e.systemCode(), static_cast<uint32_t>(code)) << e.what();
    EXPECT_NE(e.description().find("REINDEX"), std::string::npos) << e.description();
    gRefusal = 0;
    EXPECT_TRUE(zx::test::readBytes(mdx).substr(0, 2048) == before.substr(0, 2048)) << "a header was written";

    t = open(false);
    EXPECT_EQ(t.reccount(), rows.size());
    for (const std::string& line : t.checkOrders()) {
      uint32_t record = recordOfFault(line);
      EXPECT_TRUE(record > 4 && line.find("has no entry") != std::string::npos) << line;
    }
    t.reindex();
    t.append();
    rows.push_back(newRow(99));
    put(t, rows.back());
    t.close();
    expectSound(rows.size());
  }
}

// INDEX ON that the disk refuses fails with 1106 naming the bag and the
// system's reason and leaves the bag as it was: it opens, with the tags it
// had and no fault; with room again the tag is made.
TEST_F(WriteBackFailureTest, ANewTagTheDiskRefusesLeavesTheBagAsItWas) {
  for (int code : kRefusals) {
    SCOPED_TRACE(code);
    restore();
    rows.resize(4);
    zx::Table t = open(false);
    fill(code);
    zx::Error e = errorIn([&] { t.createOrder("BYBOTH", "NAME+STR(AMT,8,2)"); });
    EXPECT_EQ(e.driverCode(), 1106u);
    EXPECT_EQ(e.file(), mdx);
    EXPECT_EQ(e.systemCode(), static_cast<uint32_t>(code)) << e.what();
    EXPECT_TRUE(zx::test::readBytes(mdx) == bag) << "the bag changed";
    EXPECT_EQ(t.orderCount(), 3u);
    gRefusal = 0;
    t.close();
    expectSound(4);

    t = open(false);
    t.createOrder("BYBOTH", "NAME+STR(AMT,8,2)");
    t.close();
    t = open(false);
    EXPECT_EQ(t.orderCount(), 4u);
    t.close();
    expectSound(4);
  }
}

// An exclusive commit whose key cannot be stored (the page cache is full
// of pages it cannot write) fails and takes back the keys it stored in the
// other tags; the record is not written, and the same commit goes through
// once there is room.
TEST_F(WriteBackFailureTest, AnExclusiveCommitWhoseKeyCannotBeStoredWritesNoRecord) {
  zx::rt::setPageCacheLimit(zx::rt::kMinPageCachePages * HOST_PAGE_SIZE);
  zx::Table t = open(false);
  for (int i = 0; i < 200; ++i) {
    rows.push_back(newRow(i));
    t.append();
    put(t, rows.back());
    t.commit();
  }
  gRefusal = ENOSPC;
  gRoom = 0;  // not a page of the index can be written
  std::string failure;
  for (int i = 200; i < 260 && failure.empty(); ++i) {
    rows.push_back(newRow(i));
    t.append();
    put(t, rows.back());
    failure = dbftest::errorOf([&] { t.commit(); });
  }
  ASSERT_NE(failure, "") << "every key found a page";
  EXPECT_NE(failure.find("could not be stored"), std::string::npos) << failure;
  // The appended record waits in memory; the file holds it, if at all, blank.
  std::string table = zx::test::readBytes(path);
  uint32_t headerLength = dbftest::le16(table, 8), recordLength = dbftest::le16(table, 10);
  size_t at = headerLength + (rows.size() - 1) * recordLength;
  EXPECT_TRUE(table.size() <= at + 1 || table.substr(at, recordLength) == std::string(recordLength, ' '))
      << "the record was written";
  gRefusal = 0;
  EXPECT_EQ(dbftest::errorOf([&] { t.commit(); }), "");
  t.close();
  zx::rt::setPageCacheLimit(zx::rt::kDefaultPageCacheLimit);
  expectSound(rows.size());
}

/* ---- the shell under a file-size limit, and a killed process ---- */

// Runs the shell with -c commands in dir, every file it writes limited to
// limit bytes (SIGXFSZ ignored, so that a write past the limit fails with
// EFBIG); its exit status (-1 when it did not exit) and standard error.
zx::test::ShellRun runLimited(const std::string& dir, const std::string& commands, rlim_t limit) {
  zx::test::ShellRun run;
  std::string program = zx::test::shellProgram();
  std::string errPath = dir + "/shell.err";
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit size = {limit, limit};
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(127);
    signal(SIGXFSZ, SIG_IGN);
    dup2(err, 2);
    execl(program.c_str(), "zeltix", "-c", commands.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.err = zx::test::readBytes(errPath);
  return run;
}

// A shell program on an exclusive table that outgrows the file-size limit:
// its appends, which wait in memory, and its index pages, which wait in the
// cache, meet the limit at the close at the program's end.  The program
// fails naming the table and the records that could not be written; those
// that fit are counted, the bag is left as last written (it never names a
// record the table lacks): the table opens, its tree is sound, appends go
// on, and REINDEX puts back the missing keys.
TEST_F(WriteBackTest, AShellProgramWhoseCloseCannotWriteItsRecordsFailsAndSaysSo) {
  if (zx::test::shellProgram().empty()) GTEST_SKIP() << "the zeltix program is not built";
  std::string program = "SET DRIVER TO ZELTIX; USE t";
  for (int i = 1; i <= 100; ++i)
    program += "; APPEND BLANK; REPLACE NAME WITH 'N" + std::to_string(i) + "', LONG WITH REPLICATE('L', 199) + STR(" +
               std::to_string(i % 10) + ", 1)";
  zx::test::ShellRun run = runLimited(dir.path(), program, static_cast<rlim_t>(sizeOf(mdx)) + 4096);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("t.dbf: records "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot be written: File too large"), std::string::npos) << run.err;

  zx::Table t = open(false);
  uint32_t records = t.reccount();
  EXPECT_GT(records, 4u);
  EXPECT_LT(records, 104u);
  for (const std::string& line : t.checkOrders()) {
    uint32_t record = recordOfFault(line);
    EXPECT_TRUE(record > 4 && line.find("has no entry") != std::string::npos) << line;
  }
  t.append();
  t.put("NAME", "LATER");
  t.commit();
  t.close();
  zx::test::ShellRun reindex = zx::test::runShell(dir.path(), {"-c", "SET DRIVER TO ZELTIX; USE t; REINDEX"});
  EXPECT_EQ(reindex.status, 0) << reindex.err;
  t = open(false);
  EXPECT_EQ(t.reccount(), records + 1);
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
}

// Two processes append to a shared table, one of them under a file-size
// limit its index soon outgrows.  Its first commit that cannot be written
// fails and leaves nothing behind; it gives up.  The other goes on.
// Afterwards every tag holds every record's key but for the one record
// whose commit failed (its blank record stays, counted by its append):
// no failed update reached the file later, under the other's pages.
TEST_F(WriteBackTest, AWriterThatRunsOutOfRoomDamagesNoOtherWritersKeys) {
  constexpr int kAppends = 40;
  const rlim_t limit = static_cast<rlim_t>(sizeOf(mdx)) + 4 * 1024;
  const std::string table = path;
  auto writer = [&](char tag, bool limited) -> pid_t {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (limited) {
      struct rlimit size = {limit, limit};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(10);
    }
    zx::setSetting(zx::Setting::LockTimeout, zx::Value(20000));
    int failed = 0;
    try {
      zx::Table t = zx::openTable(table, dbftest::options("T", true, false, "ZELTIX"));
      for (int i = 0; i < kAppends && failed == 0; ++i) {
        t.append();
        t.put("NAME", std::string(1, tag) + std::to_string(i));
        t.put("LONG", std::string(1, tag) + std::string(150, 'x') + std::to_string(i));
        if (!dbftest::errorOf([&] { t.commit(); }).empty()) failed = 1;
      }
      dbftest::errorOf([&] { t.close(); });
    } catch (const zx::Error&) {
      _exit(11);
    }
    _exit(failed ? 1 : 0);
  };
  pid_t limited = writer('A', true);
  pid_t free = writer('B', false);
  ASSERT_GT(limited, 0);
  ASSERT_GT(free, 0);
  int status = 0;
  ASSERT_EQ(waitpid(limited, &status, 0), limited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the limited writer never ran out of room";
  ASSERT_EQ(waitpid(free, &status, 0), free);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  zx::Table t = open(false);
  uint32_t blank = 0;
  for (uint32_t n = 5; n <= t.reccount(); ++n) {
    t.go(n);
    if (t.get("NAME").string().find_first_not_of(' ') == std::string::npos) {
      EXPECT_EQ(blank, 0u) << "a second blank record";
      blank = n;
    }
  }
  EXPECT_NE(blank, 0u);
  std::vector<std::string> faults = t.checkOrders();
  EXPECT_EQ(faults.size(), 3u);
  for (const std::string& line : faults) {
    EXPECT_EQ(recordOfFault(line), blank) << line;
    EXPECT_NE(line.find("has no entry"), std::string::npos) << line;
  }
}

// The same on a real disk that fills: a 1 MB tmpfs, mounted when the test
// may.  Shared appends go on until the disk refuses one; the table and
// its index then hold every record committed before, each with its keys,
// and nothing of the refused one but, when its append got through, its
// blank record.
TEST_F(WriteBackTest, OnAFullTmpfsEveryCommittedRecordKeepsItsKeys) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  zx::test::TempDir disk;
  if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  std::string table = disk.file("t.dbf"), index = disk.file("t.mdx");
  zx::test::writeBytes(table, zx::test::readBytes(path));
  zx::test::writeBytes(index, zx::test::readBytes(mdx));

  zx::Table t = zx::openTable(table, dbftest::options("T", true, false, "ZELTIX"));
  std::string failure;
  int committed = 0;
  for (int i = 0; i < 20000 && failure.empty(); ++i) {
    failure = dbftest::errorOf([&] {
      t.append();
      put(t, newRow(i));
      t.commit();
    });
    if (failure.empty()) committed = i + 1;
  }
  ASSERT_NE(failure, "") << "the disk never filled";
  dbftest::errorOf([&] { t.close(); });

  t = zx::openTable(table, dbftest::options("T", false, true, "ZELTIX"));
  ASSERT_GE(t.reccount(), static_cast<uint32_t>(4 + committed));
  ASSERT_LE(t.reccount(), static_cast<uint32_t>(4 + committed + 1));
  for (int i = 0; i < committed; ++i) EXPECT_TRUE(sameRow(row(t, 5 + i), newRow(i))) << 5 + i;
  for (const std::string& line : t.checkOrders()) {
    EXPECT_EQ(recordOfFault(line), static_cast<uint32_t>(4 + committed + 1)) << line << " (after " << failure << ")";
    EXPECT_NE(line.find("has no entry"), std::string::npos) << line;
  }
  t.close();
}

// The locks a process holds go with it when it is killed: another process
// locks the record and commits (which takes the bag's header byte) at once.
TEST_F(WriteBackTest, TheLocksOfAKilledProcessGoWithIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    zx::Table t = open(true);
    const HostServices* host = HostServicesGet();
    int32_t bagHandle = host->openFile(mdx.c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, nullptr, nullptr);
    if (!t.lock(2) || bagHandle <= 0 || host->lockRegion(bagHandle, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH) != 1)
      _exit(1);
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not take its locks";
  close(ready[0]);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  zx::setSetting(zx::Setting::LockTimeout, zx::Value(0));
  zx::Table t = open(true);
  ASSERT_TRUE(t.lock(2));
  t.go(2);
  t.put("NAME", "AFTER");
  EXPECT_EQ(dbftest::errorOf([&] { t.commit(); }), "");
  t.close();
  rows[1].name = "AFTER";
  t = open(false);
  EXPECT_TRUE(sameRow(row(t, 2), rows[1]));
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
}

}  // namespace
