// Records on disk: append and commit keep the count, the header and the
// end-of-file byte right; delete and recall set the flag; pack, zap and
// sort rewrite the table; a table is not created over one in use or over
// the files of an old one.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;
using dbftest::le16;
using dbftest::le32;

const size_t kHeader = 32 + 5 * 32 + 1;  // the people table's header length
const size_t kRecord = 1 + 10 + 3 + 8 + 8 + 1;

TEST_F(DbfTest, AppendedRecordsReachTheFileWithCountAndEofByte) {
  std::string path = makePeople("a.dbf", 0);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  t.append();
  EXPECT_EQ(t.recno(), 1u);
  EXPECT_EQ(t.reccount(), 1u);
  t.put("NAME", "Ann");
  t.append();
  t.put("AGE", 7);
  t.flush();
  std::string b = zx::test::readBytes(path);
  ASSERT_EQ(b.size(), kHeader + 2 * kRecord + 1);
  EXPECT_EQ(le32(b, 4), 2u);
  EXPECT_EQ(b.substr(kHeader, 11), " Ann       ");
  EXPECT_EQ(b.substr(kHeader + kRecord + 11, 3), "  7");
  EXPECT_EQ(static_cast<uint8_t>(b.back()), 0x1A);
  zx::Date today = zx::Date::today();
  EXPECT_EQ(static_cast<uint8_t>(b[1]) + 1900, today.year());
  t.close();
  zx::Table again = zx::openTable(path, dbftest::dbfOpen());
  EXPECT_EQ(again.reccount(), 2u);
  again.bottom();
  EXPECT_EQ(again.get("AGE"), zx::Value(7));
}

// The records on disk as a reader of the file finds them: the count, and
// whether the file holds exactly that many records and its end byte.
struct OnDisk {
  uint32_t count;
  bool fits;
};
// NAME as record recno holds it: "N" and the number, padded to 10.
std::string nameOf(uint32_t recno) {
  std::string name(10, ' '), digits = std::to_string(recno);
  name[0] = 'N';
  name.replace(1, digits.size(), digits);
  return name;
}

OnDisk onDisk(const std::string& path) {
  std::string b = zx::test::readBytes(path);
  uint32_t count = le32(b, 4);
  return {count, b.size() == kHeader + count * kRecord + 1 && static_cast<uint8_t>(b.back()) == 0x1A};
}

// An exclusive table's appends wait in memory and reach the file a run at
// a time, each run followed by the header with its count: the file always
// holds exactly the records it counts.  The records waiting read back in
// any order, a change to one stays in memory with it, and a change to a
// record the file holds waits in the page cache until the flush.
TEST_F(DbfTest, ExclusiveAppendsReachTheFileInRunsWithTheirCount) {
  std::string path = makePeople("w.dbf", 0);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  const uint32_t n = 5000;  // more than two runs of 64 KiB
  for (uint32_t i = 1; i <= n; ++i) {
    t.append();
    t.put("NAME", nameOf(i));
    t.put("AGE", static_cast<int>(i % 1000));
  }
  OnDisk d = onDisk(path);
  EXPECT_TRUE(d.fits) << d.count;
  EXPECT_GT(d.count, 0u);
  EXPECT_LT(d.count, n);
  EXPECT_EQ(t.reccount(), n);
  auto name = [&](uint32_t recno) {
    t.go(recno);
    return t.get("NAME").string();
  };
  for (uint32_t recno : {n, 1u, n - 1, d.count, d.count + 1, 2u})
    EXPECT_EQ(name(recno), nameOf(recno)) << recno;
  uint32_t seen = 0;
  for (t.bottom(); !t.bof(); t.skip(-1)) {
    ++seen;
    if (t.recno() != n + 1 - seen) break;
  }
  EXPECT_EQ(seen, n);

  t.go(n - 2);
  t.put("NAME", "WAITING");
  t.go(3);  // a record the file holds: changed in its cached page
  t.put("NAME", "ONDISK");
  t.commit();
  EXPECT_EQ(zx::test::readBytes(path).substr(kHeader + 2 * kRecord + 1, 6), nameOf(3).substr(0, 6));
  EXPECT_EQ(name(n - 2).substr(0, 7), "WAITING");
  EXPECT_EQ(name(3).substr(0, 6), "ONDISK");  // a jump, through the cached page the write changed

  t.flush();
  d = onDisk(path);
  EXPECT_TRUE(d.fits);
  EXPECT_EQ(d.count, n);
  EXPECT_EQ(zx::test::readBytes(path).substr(kHeader + 2 * kRecord + 1, 6), "ONDISK");
  t.close();
  t = zx::openTable(path, dbftest::dbfOpen());
  EXPECT_EQ(name(n - 2).substr(0, 7), "WAITING");
  EXPECT_EQ(name(n), "N5000     ");
  EXPECT_EQ(t.checkTable(), std::vector<std::string>{});
}

// A process that dies before the flush of its exclusive table leaves the
// runs written so far, counted: the table opens and reads them back, sound,
// and no record the file holds lies past the count.
TEST_F(DbfTest, ACrashBeforeTheFlushLeavesTheRecordsWrittenCounted) {
  std::string path = makePeople("c.dbf", 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      zx::Table t = zx::openTable(path, dbftest::dbfOpen());
      for (uint32_t i = 1; i <= 5000; ++i) {
        t.append();
        t.put("NAME", nameOf(i));
      }
    } catch (...) {
      _exit(1);
    }
    _exit(0);  // no close, no flush, no destructor: as a crash
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  OnDisk d = onDisk(path);
  EXPECT_TRUE(d.fits) << d.count;
  EXPECT_GT(d.count, 0u);
  EXPECT_LT(d.count, 5000u);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  EXPECT_EQ(t.reccount(), d.count);
  uint32_t good = 0;
  for (t.top(); !t.eof(); t.skip())
    good += t.get("NAME").string() == nameOf(t.recno());
  EXPECT_EQ(good, d.count);
  EXPECT_EQ(t.checkTable(), std::vector<std::string>{});
}

// A shared table keeps no records in memory: after another process
// changed a record under its lock and appended one, this one reads both,
// also right after a scan that read every record before.
TEST_F(DbfTest, ASharedTableSeesAnotherProcesssChangesUnderTheLocks) {
  std::string path = makePeople("s2.dbf", 3);
  zx::Table t = zx::openTable(path, dbftest::options("MINE", true, false, "DBF"));
  uint32_t seen = 0;
  for (t.top(); !t.eof(); t.skip()) ++seen;
  ASSERT_EQ(seen, 3u);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool good = false;
    try {
      zx::Table o = zx::openTable(path, dbftest::options("OTHER", true, false, "DBF"));
      o.go(2);
      good = o.lock(2);
      o.put("NAME", "CHANGED");
      o.commit();
      o.unlock();
      o.append();
      o.put("NAME", "ADDED");
      o.commit();
      o.close();
    } catch (...) {
      good = false;
    }
    _exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(t.lock(2));
  t.go(2);
  EXPECT_EQ(t.get("NAME").string(), "CHANGED   ");
  t.unlock();
  EXPECT_EQ(t.reccount(), 4u);
  t.go(4);
  EXPECT_EQ(t.get("NAME").string(), "ADDED     ");
  seen = 0;
  for (t.top(); !t.eof(); t.skip()) ++seen;
  EXPECT_EQ(seen, 4u);
}

TEST_F(DbfTest, SharedAppendWritesTheCountAtOnce) {
  std::string path = makePeople("s.dbf", 1);
  zx::Table t = zx::openTable(path, dbftest::options("", true, false, "DBF"));
  t.append();
  EXPECT_EQ(le32(zx::test::readBytes(path), 4), 2u);
  EXPECT_EQ(t.locks(), std::vector<uint32_t>{2});
  t.put("NAME", "held");  // the append's lock allows the change
  t.commit();
}

TEST_F(DbfTest, DeleteAndRecallSetTheFlagByte) {
  std::string path = makePeople("d.dbf", 2);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  t.go(2);
  t.remove();
  t.flush();
  EXPECT_EQ(zx::test::readBytes(path)[kHeader + kRecord], '*');
  EXPECT_TRUE(t.deleted());
  t.recall();
  t.flush();
  EXPECT_EQ(zx::test::readBytes(path)[kHeader + kRecord], ' ');
  EXPECT_FALSE(t.deleted());
}

TEST_F(DbfTest, PackRemovesDeletedRecordsAndCutsTheFile) {
  std::string path = makePeople("p.dbf", 6);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  for (uint32_t r : {1u, 4u, 5u}) {
    t.go(r);
    t.remove();
  }
  t.pack();
  EXPECT_EQ(t.reccount(), 3u);
  EXPECT_EQ(t.recno(), 1u);
  std::vector<std::string> names;
  for (t.top(); !t.eof(); t.skip()) names.push_back(t.get("NAME").string());
  EXPECT_EQ(names, (std::vector<std::string>{"NAME2     ", "NAME3     ", "NAME6     "}));
  t.close();
  std::string b = zx::test::readBytes(path);
  EXPECT_EQ(b.size(), kHeader + 3 * kRecord + 1);
  EXPECT_EQ(le32(b, 4), 3u);
  EXPECT_EQ(static_cast<uint8_t>(b.back()), 0x1A);
}

TEST_F(DbfTest, ZapLeavesAnEmptyTable) {
  std::string path = makePeople("z.dbf", 4);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  t.zap();
  EXPECT_EQ(t.reccount(), 0u);
  EXPECT_TRUE(t.eof());
  EXPECT_TRUE(t.bof());
  t.close();
  std::string b = zx::test::readBytes(path);
  EXPECT_EQ(b.size(), kHeader + 1);
  EXPECT_EQ(le32(b, 4), 0u);
}

TEST_F(DbfTest, PackAndZapNeedExclusiveUse) {
  std::string path = makePeople("x.dbf", 2);
  zx::Table t = zx::openTable(path, dbftest::options("", true, false, "DBF"));
  std::string before = zx::test::readBytes(path);
  for (auto op : {&zx::Table::pack, &zx::Table::zap}) {
    std::string err = errorOf([&] { (t.*op)(); });
    EXPECT_NE(err.find("exclusively"), std::string::npos) << err;
    EXPECT_NE(err.find("x.dbf"), std::string::npos) << err;
  }
  EXPECT_EQ(zx::test::readBytes(path), before);
}

TEST_F(DbfTest, SortCopiesVisibleRecordsInKeyOrderStably) {
  std::string path = dir.file("s.dbf");
  zx::createTable(path, {{"GRP", 'C', 2}, {"SEQ", 'N', 3}}, dbftest::dbfCreate());
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  const char* groups[] = {"b", "a", "b", "c", "a", "b"};
  for (int i = 0; i < 6; ++i) {
    t.append();
    t.put("GRP", groups[i]);
    t.put("SEQ", i + 1);
  }
  t.go(4);
  t.remove();  // "c" is deleted but still copied: only the filter hides records
  t.setFilter("SEQ <> 3");
  t.go(2);
  t.sortTo(dir.file("sorted.dbf"), "GRP");
  EXPECT_EQ(t.recno(), 2u);  // the source keeps its position
  t.sortTo(dir.file("desc.dbf"), "GRP", "SEQ > 1", true);

  auto read = [](const std::string& p) {
    zx::Table s = zx::openTable(p, dbftest::options("SORTED", false, false, "DBF"));
    std::string out;
    for (s.top(); !s.eof(); s.skip())
      out += s.get("GRP").string().substr(0, 1) + std::to_string(static_cast<int>(s.get("SEQ").number())) +
             (s.deleted() ? "*" : "") + " ";
    s.close();
    return out;
  };
  EXPECT_EQ(read(dir.file("sorted.dbf")), "a2 a5 b1 b6 c4* ");
  EXPECT_EQ(read(dir.file("desc.dbf")), "c4* b6 a2 a5 ");
}

TEST_F(DbfTest, SortWithABadKeyOrOntoItselfWritesNothing) {
  std::string path = makePeople("k.dbf", 2);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  std::string before = zx::test::readBytes(path);
  EXPECT_FALSE(errorOf([&] { t.sortTo(dir.file("never.dbf"), "NOSUCHFIELD"); }).empty());
  EXPECT_FALSE(zx::test::fileExists(dir.file("never.dbf")));
  std::string err = errorOf([&] { t.sortTo(dir.file("k"), "NAME"); });
  EXPECT_NE(err.find("is the table itself"), std::string::npos) << err;
  EXPECT_EQ(zx::test::readBytes(path), before);
}

TEST_F(DbfTest, AnOpenTableIsNotCreatedOver) {
  std::string path = makePeople("open.dbf", 2);
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  zx::CreateOptions replace = dbftest::dbfCreate();
  replace.replace = true;
  std::string err = errorOf([&] { zx::createTable(path, {{"X", 'C', 1}}, replace); });
  EXPECT_NE(err.find("is open in work area"), std::string::npos) << err;
  EXPECT_EQ(t.reccount(), 2u);
  EXPECT_EQ(t.fields().size(), 5u);
}

// A new table never takes over the files of one removed before it: any of
// the table's files (the .dbf, and its .mdx and .dbt in any case) refuses
// the creation, naming the file and what to do, unless replace is asked;
// then they all go, or all stay when the creation fails.
TEST_F(DbfTest, ANewTableRefusesOrReplacesTheFilesOfAnOldOne) {
  zx::setDriverDirectory(ZX_BINARY_DIR);
  zx::CreateOptions zeltix;
  zeltix.driver = "ZELTIX";
  const std::vector<zx::FieldSpec> oldFields = {{"NAME", 'C', 10}, {"QTY", 'N', 5}, {"NOTES", 'M'}};
  auto makeOld = [&] {
    zx::CreateOptions o = zeltix;
    o.replace = true;
    zx::createTable(dir.file("t.dbf"), oldFields, o);
    zx::Table t = zx::openTable(dir.file("t.dbf"), dbftest::options("", false, false, "ZELTIX"));
    t.append();
    t.put("NAME", "old");
    t.commit();
    t.createOrder("NAME", "NAME");
    t.createOrder("QTY", "QTY");
    t.close();
  };
  struct Case {
    const char* left;     // the old file left behind ("" the table itself)
    const char* renamed;  // its name on disk
  } cases[] = {{"t.dbf", "t.dbf"}, {"t.mdx", "t.mdx"}, {"t.mdx", "T.MDX"}, {"t.dbt", "t.dbt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renamed);
    makeOld();
    for (const char* f : {"t.dbf", "t.mdx", "t.dbt"})
      if (std::string(f) != c.left) std::filesystem::remove(dir.file(f));
    std::filesystem::rename(dir.file(c.left), dir.file(c.renamed));
    const std::string before = zx::test::readBytes(dir.file(c.renamed));
    std::string err = errorOf([&] { zx::createTable(dir.file("t.dbf"), {{"NAME", 'C', 10}}, zeltix); });
    // the file first, named once; the code last
    EXPECT_EQ(err.rfind(dir.file(c.renamed) + " already exists", 0), 0u) << err;
    EXPECT_EQ(err.find(dir.file(c.renamed), 1), std::string::npos) << err;
    EXPECT_NE(err.find("(error 3011)"), std::string::npos) << err;
    EXPECT_NE(err.find("remove it first, or create with CreateOptions::replace"), std::string::npos) << err;
    EXPECT_EQ(zx::test::readBytes(dir.file(c.renamed)), before) << "left as it was";
    std::filesystem::remove(dir.file(c.renamed));
  }

  // Replacing: a failed creation puts every old file back; one that works
  // leaves no old file, so the first new order makes a bag of its own.
  makeOld();
  const std::string dbf = zx::test::readBytes(dir.file("t.dbf")), mdx = zx::test::readBytes(dir.file("t.mdx"));
  zx::CreateOptions replace = zeltix;
  replace.replace = true;
  replace.driver = "NOPE";
  EXPECT_NE(errorOf([&] { zx::createTable(dir.file("t.dbf"), {{"NAME", 'C', 10}}, replace); }), "");
  EXPECT_EQ(zx::test::readBytes(dir.file("t.dbf")), dbf);
  EXPECT_EQ(zx::test::readBytes(dir.file("t.mdx")), mdx);
  EXPECT_TRUE(zx::test::fileExists(dir.file("t.dbt")));
  replace.driver = "ZELTIX";
  zx::createTable(dir.file("t.dbf"), {{"NAME", 'C', 10}}, replace);
  EXPECT_FALSE(zx::test::fileExists(dir.file("t.mdx")));
  EXPECT_FALSE(zx::test::fileExists(dir.file("t.dbt")));
  zx::Table t = zx::openTable(dir.file("t.dbf"), dbftest::options("", false, false, "ZELTIX"));
  t.createOrder("NAME", "NAME");
  EXPECT_EQ(t.orderCount(), 1u);
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"t.dbf", "t.mdx"})) << "nothing is left aside";
}

}  // namespace
