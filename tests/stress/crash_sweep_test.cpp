// PACK and REINDEX stopped at every one of their writes, as a process that
// dies there: the k-th write and every later write and truncation fail
// (through the runtime's system-call table), the table is opened again
// afresh with its bags, and every record that was in it reads back with
// its values and its memo, PACK having taken away at most the deleted
// ones; REINDEX then leaves every tag of every bag exact.  The table
// checker finds the table and its memo file sound, except for what a pack
// stopped between moving records down and writing the new count leaves: a
// record moved down is in the table twice (both copies naming one memo),
// and the places after the new count hold whole records until the file is
// cut.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "runtime/syscalls.h"
#include "tests/support/dbf_support.h"
#include "tests/support/dying_writes.h"

namespace {

using dbftest::DbfTest;

using zx::test::died;
using zx::test::dyingTruncate;
using zx::test::dyingWrite;
using zx::test::writesBeforeDeath;

// One record as the test knows it, by its ID.
struct Row {
  std::string name;
  long amt = 0;
  int32_t julian = 0;
  std::string notes;
  bool deleted = false;
  bool operator==(const Row& o) const {
    return name == o.name && amt == o.amt && julian == o.julian && notes == o.notes && deleted == o.deleted;
  }
};

class CrashSweep : public DbfTest {
 protected:
  void SetUp() override {
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = dyingWrite;
    zx::rt::syscalls().ftruncate = dyingTruncate;
  }
  void TearDown() override {
    writesBeforeDeath = -1;
    zx::rt::syscalls() = saved;
    DbfTest::TearDown();
  }

  zx::Table open() {
    zx::Table t = zx::openTable(dir.file("c.dbf"), dbftest::options("", false, false, "ZELTIX"));
    t.openBag("extra");
    return t;
  }

  // C: ID, NAME, AMT, DT and NOTES; every third record deleted, most with
  // a memo of one to three blocks.  The production index holds NAME, AMT
  // FOR AMT >= 500 and DT descending; the bag extra.mdx holds ID.
  void make(int rows) {
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    create.replace = true;
    zx::createTable(dir.file("c.dbf"),
                    {{"ID", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 6, 0}, {"DT", 'D', 0, 0}, {"NOTES", 'M', 0, 0}},
                    create);
    zx::Table t = zx::openTable(dir.file("c.dbf"), dbftest::options("", false, false, "ZELTIX"));
    rows_.clear();
    for (int i = 1; i <= rows; ++i) {
      Row row;
      row.name = std::to_string(i * 7919 % 1000);
      row.name.insert(row.name.begin(), 'N');
      row.amt = i * 37 % 1000;
      row.julian = zx::Date::fromYmd(2020, 1, 1).julian + i * 11 % 400;
      if (i % 5 != 0 && rows <= 100) row.notes = std::string(static_cast<size_t>(100 + i * 97 % 1200), static_cast<char>('a' + i % 26));
      row.deleted = i % 3 == 0;
      t.append();
      t.put("ID", zx::Value(i));
      t.put("NAME", row.name);
      t.put("AMT", zx::Value(row.amt));
      t.put("DT", zx::Date{row.julian});
      if (!row.notes.empty()) t.put("NOTES", row.notes);
      if (row.deleted) t.remove();
      t.commit();
      rows_[i] = row;
    }
    t.createOrder("NAME", "NAME");
    zx::OrderOptions forAmt;
    forAmt.forExpr = "AMT >= 500";
    t.createOrder("AMT", "AMT", forAmt);
    zx::OrderOptions descending;
    descending.descending = true;
    t.createOrder("DT", "DT", descending);
    zx::OrderOptions extra;
    extra.bag = "extra";
    t.createOrder("ID", "ID", extra);
    t.close();
    for (const char* name : {"c.dbf", "c.dbt", "c.mdx", "extra.mdx"}) files_[name] = dir.read(name);
  }

  void restore() {
    for (const auto& [name, bytes] : files_) dir.write(name, bytes);
  }

  // Runs op on the files as made, with the death after k writes; true
  // when op needed no more than k writes.
  bool runDying(int k, const std::function<void(zx::Table&)>& op) {
    restore();
    {
      zx::Table t = open();
      died = false;
      writesBeforeDeath = k;
      dbftest::errorOf([&] { op(t); });
      dbftest::errorOf([&] { t.close(); });
      writesBeforeDeath = -1;
      zx::closeAll();
    }
    return !died;
  }

  // The table as it reads now, in record order: (ID, row).
  std::vector<std::pair<int, Row>> contents(zx::Table& t) {
    std::vector<std::pair<int, Row>> out;
    t.setOrder("");
    for (uint32_t r = 1; r <= t.reccount(); ++r) {
      t.go(r);
      Row row;
      row.name = t.get("NAME").string();
      while (!row.name.empty() && row.name.back() == ' ') row.name.pop_back();
      row.amt = static_cast<long>(t.get("AMT").number());
      row.julian = t.get("DT").date().julian;
      row.notes = t.get("NOTES").text();
      row.deleted = t.deleted();
      out.emplace_back(static_cast<int>(t.get("ID").number()), row);
    }
    return out;
  }

  // After the stopped op: every record read back is one of the table's
  // (a record moved down by a stopped PACK may be read twice), every live
  // record is there, and the deleted ones too unless packed may drop
  // them.  Then REINDEX makes every tag exact.
  void expectSound(bool packed, bool completed) {
    zx::Table t = open();
    std::map<int, int> seen;
    const std::vector<std::pair<int, Row>> now = contents(t);
    for (const auto& [id, row] : now) {
      auto want = rows_.find(id);
      if (want == rows_.end()) {
        ADD_FAILURE() << "a record with ID " << id << " that the table never had";
        continue;
      }
      // A blank left by a stopped PACK in place of a record moved down is
      // deleted; any other record is one of the table's, as it was.
      if (!(row == want->second))
        ADD_FAILURE() << "record with ID " << id << " reads '" << row.name << "' " << row.amt << " "
                      << row.julian << " memo " << row.notes.size() << (row.deleted ? " deleted" : "");
      seen[id]++;
    }
    for (const auto& [id, row] : rows_) {
      bool may = packed && row.deleted;
      if (!may && seen[id] == 0) ADD_FAILURE() << "record with ID " << id << " is lost";
      if (completed && seen[id] != (packed && row.deleted ? 0 : 1))
        ADD_FAILURE() << "record with ID " << id << " is there " << seen[id] << " times after the whole operation";
    }
    std::string reindexed = dbftest::errorOf([&] { t.reindex(); });
    EXPECT_EQ(reindexed, "");
    for (const std::string& line : t.checkOrders()) ADD_FAILURE() << line;
    for (const std::string& line : t.checkTable())
      if (completed || !packed || !leftByStoppedPack(line, now)) ADD_FAILURE() << line;
    t.close();
  }

  // "record A field NOTES: ... with the memo of record B field NOTES" of
  // two copies of one record, or whole records after the count.
  static bool leftByStoppedPack(const std::string& line, const std::vector<std::pair<int, Row>>& now) {
    if (line.find("whole records; those after record") != std::string::npos) return true;
    unsigned a = 0, b = 0;
    size_t at = line.find(": record "), with = line.find("with the memo of record ");
    if (at == std::string::npos || with == std::string::npos) return false;
    a = static_cast<unsigned>(std::stoul(line.substr(at + 9)));
    b = static_cast<unsigned>(std::stoul(line.substr(with + 24)));
    return a >= 1 && b >= 1 && a <= now.size() && b <= now.size() && now[a - 1].first == now[b - 1].first;
  }

  zx::rt::Syscalls saved;
  std::map<int, Row> rows_;                 // the records as made, by ID
  std::map<std::string, std::string> files_;  // the files as made
};

TEST_F(CrashSweep, ReindexStoppedAtAnyWrite) {
  make(60);
  bool completed = false;
  for (int k = 0; !completed && k < 400; ++k) {
    SCOPED_TRACE(testing::Message() << "writes before the death: " << k);
    completed = runDying(k, [](zx::Table& t) { t.reindex(); });
    expectSound(false, completed);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(completed);
}

TEST_F(CrashSweep, PackStoppedAtAnyWrite) {
  make(60);
  bool completed = false;
  for (int k = 0; !completed && k < 400; ++k) {
    SCOPED_TRACE(testing::Message() << "writes before the death: " << k);
    completed = runDying(k, [](zx::Table& t) { t.pack(); });
    expectSound(true, completed);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(completed);
}

// A table of several chunks: the pack moves them down one write each.
TEST_F(CrashSweep, PackOfManyChunksStoppedAtItsFirstWrites) {
  make(12000);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(testing::Message() << "writes before the death: " << k);
    runDying(k, [](zx::Table& t) { t.pack(); });
    expectSound(true, false);
    if (HasFailure()) break;
  }
}

}  // namespace
