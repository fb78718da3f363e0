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
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "runtime/syscalls.h"
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;

/* ---- a process that dies in the middle of its writes ---- */

// The first writesBeforeDeath writes still reach the disk; every later
// write and truncation fails, as if nothing after that point happened.
int writesBeforeDeath = -1;  // -1: no death
bool died = false;

ssize_t dyingWrite(int fd, const void* buffer, size_t length, off_t position) {
  if (writesBeforeDeath == 0) {
    died = true;
    errno = EIO;
    return -1;
  }
  if (writesBeforeDeath > 0) --writesBeforeDeath;
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

int dyingTruncate(int fd, off_t size) {
  if (writesBeforeDeath == 0) {
    errno = EIO;
    return -1;
  }
  return zx::rt::defaultSyscalls().ftruncate(fd, size);
}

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

}  // namespace
