// Records on disk: append and commit keep the count, the header and the
// end-of-file byte right; delete and recall set the flag; pack, zap and
// sort rewrite the table; a table is not created over one in use or over
// the files of an old one.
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
  t.commit();
  EXPECT_EQ(zx::test::readBytes(path)[kHeader + kRecord], '*');
  EXPECT_TRUE(t.deleted());
  t.recall();
  t.commit();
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
