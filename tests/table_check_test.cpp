// The table checker (zx::Table::checkTable): a table's header against its
// file, on the DBF driver and under ZELTIX, and the memo file of a ZELTIX
// table against its records -- memo block headers and lengths, the chain
// of free runs, no block held by two memos or by a memo and the chain,
// dBASE III memos included.  Each case damages a sound table the way a
// crash or another writer could; the checker opens it read-only and
// shared, as zeltix check does, and leaves the files as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dbf_support.h"

namespace {

using Bytes = std::string;

void putLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void putLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

class TableCheck : public dbftest::DbfTest {
 protected:
  // T: NAME C(10), NOTES M.  Memos: record 1 at block 1, record 2 at
  // blocks 2-3, record 3 at 5-6 (it left block 4, now a free run of one
  // block ending the chain at 7), record 4 none.
  void make() {
    table = dir.file("t.dbf");
    memo = dir.file("t.dbt");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(table, {{"NAME", 'C', 10}, {"NOTES", 'M'}}, create);
    zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
    const char* texts[] = {"hello", nullptr, "three", ""};
    for (const char* text : texts) {
      t.append();
      t.put("NOTES", text ? std::string(text) : std::string(700, 'x'));
    }
    t.go(3);
    t.put("NOTES", std::string(900, 'y'));
    t.close();
    Bytes dbt = zx::test::readBytes(memo);
    ASSERT_EQ(dbt.size(), 3468u);
    ASSERT_EQ(dbftest::le32(dbt, 0), 4u) << "the free run at block 4 heads the chain";
    ASSERT_EQ(dbftest::le32(dbt, 4 * 512), 7u);
    ASSERT_EQ(field(zx::test::readBytes(table), 3), "         5");
  }
  static size_t fieldAt(const Bytes& dbf, uint32_t recno) {
    return dbftest::le16(dbf, 8) + (recno - 1) * dbftest::le16(dbf, 10) + 11;
  }
  static std::string field(const Bytes& dbf, uint32_t recno) { return dbf.substr(fieldAt(dbf, recno), 10); }
  static void setField(Bytes& dbf, uint32_t recno, const std::string& digits) {
    std::string f = std::string(10 - digits.size(), ' ') + digits;
    dbf.replace(fieldAt(dbf, recno), 10, f);
  }
  std::vector<std::string> check(const std::string& driver = "ZELTIX") {
    zx::Table t = zx::openTable(table, dbftest::options("", true, true, driver));
    std::vector<std::string> lines = t.checkTable();
    t.close();
    return lines;
  }
  std::string table, memo;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

TEST_F(TableCheck, EachDamageIsOneLineNamingItsFile) {
  make();
  const Bytes dbf = zx::test::readBytes(table), dbt = zx::test::readBytes(memo);
  EXPECT_EQ(joined(check()), "");
  struct Case {
    const char* what;
    std::function<void(Bytes& dbf, Bytes& dbt)> damage;
    const char* file;  // the file the line names
    const char* line;  // what follows "<file>: "
  };
  const Case cases[] = {
      {"a count the file cannot hold", [](Bytes& d, Bytes&) { putLe32(d, 4, 1300); }, "t.dbf",
       "the header counts 1300 records but the file holds only 4"},
      {"the largest count", [](Bytes& d, Bytes&) { putLe32(d, 4, 0xFFFFFFFFu); }, "t.dbf",
       "the header counts 4294967295 records but the file holds only 4"},
      {"a record the count leaves out", [](Bytes& d, Bytes&) { putLe32(d, 4, 3); }, "t.dbf",
       "the header counts 3 records but the file holds 4 whole records; those after record 3 are lost to every reader"},
      {"two records, one memo", [](Bytes& d, Bytes&) { setField(d, 3, "1"); }, "t.dbt",
       "record 3 field NOTES: the memo at block 1 shares block 1 with the memo of record 1 field NOTES"},
      {"a memo in the free run", [](Bytes& d, Bytes&) { setField(d, 1, "4"); }, "t.dbt",
       "record 1 field NOTES: the memo at block 4 lies in a free run (block 4)"},
      {"the chain over a memo", [](Bytes&, Bytes& m) { putLe32(m, 0, 2); }, "t.dbt",
       "record 2 field NOTES: the memo at block 2 lies in a free run (block 2)"},
      {"a block past the end", [](Bytes& d, Bytes&) { setField(d, 2, "99"); }, "t.dbt",
       "record 2 field NOTES names block 99, past the end of the file (7 blocks)"},
      {"no block number", [](Bytes& d, Bytes&) { setField(d, 2, "12ab"); }, "t.dbt",
       "record 2 field NOTES holds \"      12ab\", which is no block number"},
      {"a length past the end", [](Bytes&, Bytes& m) { putLe32(m, 512 + 4, 100000); }, "t.dbt",
       "record 1 field NOTES: the memo at block 1 is 99992 bytes long and reaches past the end of the file"},
      {"a text offset inside the block header", [](Bytes&, Bytes& m) { putLe16(m, 512 + 2, 4); }, "t.dbt",
       "record 1 field NOTES: the memo at block 1 gives text offset 4 and length 13"},
      {"a chain that loops", [](Bytes&, Bytes& m) { putLe32(m, 4 * 512, 4); }, "t.dbt",
       "the free-block chain loops or points backwards at block 4"},
      {"a run of no size", [](Bytes&, Bytes& m) { putLe32(m, 4 * 512 + 4, 0); }, "t.dbt",
       "the free run at block 4 has a size of 0 bytes"},
      {"a run past the end", [](Bytes&, Bytes& m) { putLe32(m, 4 * 512 + 4, 5000); }, "t.dbt",
       "the free run at block 4 of 10 blocks reaches past the end of the file (7 blocks)"},
      {"a first free block past the end", [](Bytes&, Bytes& m) { putLe32(m, 0, 50); }, "t.dbt",
       "the header's first free block 50 lies past the end of the file (7 blocks)"},
      {"the chain at the header", [](Bytes&, Bytes& m) { putLe32(m, 0, 0); }, "t.dbt",
       "the free-block chain names block 0, which holds the file's header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = dbf, m = dbt;
    c.damage(d, m);
    zx::test::writeBytes(table, d);
    zx::test::writeBytes(memo, m);
    EXPECT_EQ(joined(check()), dir.file(c.file) + ": " + c.line + "\n");
    EXPECT_EQ(zx::test::readBytes(table), d);
    EXPECT_EQ(zx::test::readBytes(memo), m);
  }
  // The header check is the DBF driver's own.
  Bytes d = dbf;
  putLe32(d, 4, 1300);
  zx::test::writeBytes(table, d);
  EXPECT_EQ(joined(check("DBF")), table + ": the header counts 1300 records but the file holds only 4\n");
}

// A dBASE III memo runs to its first 0x1A: a sound file has no fault, a
// field naming a block inside another's text is one.
TEST_F(TableCheck, DbaseThreeMemosHoldTheBlocksUpToTheirEndMark) {
  table = dir.file("old.dbf");
  memo = dir.file("old.dbt");
  zx::createTable(table, {{"NOTES", 'M'}}, dbftest::createOptions(0));  // DBF driver: dBASE III memo file
  {
    zx::Table t = zx::openTable(table, dbftest::options("", false, false, "DBF"));
    t.append();
    t.append();
    t.close();
  }
  // Record 1: blocks 1-2, 700 bytes and 0x1A; record 2: block 3.
  Bytes dbt(512, '\0');
  dbt[0] = 4;
  dbt += std::string(700, 'q') + "\x1A";
  dbt.resize(3 * 512, '\0');
  dbt += "short\x1A";
  dbt.resize(4 * 512, '\0');
  zx::test::writeBytes(memo, dbt);
  Bytes dbf = zx::test::readBytes(table);
  uint32_t header = dbftest::le16(dbf, 8);
  std::memcpy(&dbf[header + 1], "         1", 10);
  std::memcpy(&dbf[header + 12], "         3", 10);
  zx::test::writeBytes(table, dbf);
  EXPECT_EQ(joined(check()), "");
  {
    // Texts another program adds after the checker opened the file are
    // memos too, not free runs of a chain the file does not have.
    zx::Table checker = zx::openTable(table, dbftest::options("C", true, true, "ZELTIX"));
    zx::Table writer = zx::openTable(table, dbftest::options("W", true, false, "ZELTIX"));
    writer.go(2);
    ASSERT_TRUE(writer.lock());
    writer.put("NOTES", std::string(600, 'n'));
    writer.commit();
    writer.close();
    EXPECT_EQ(joined(checker.checkTable()), "");
    checker.close();
    zx::test::writeBytes(table, dbf);
    zx::test::writeBytes(memo, dbt);
  }
  std::memcpy(&dbf[header + 12], "         2", 10);
  zx::test::writeBytes(table, dbf);
  EXPECT_EQ(joined(check()), memo + ": record 2 field NOTES: the memo at block 2 shares block 2 with the memo of "
                                    "record 1 field NOTES\n");
  EXPECT_EQ(zx::test::readBytes(memo), dbt);
}

}  // namespace
