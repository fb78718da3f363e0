// The SQLite module (sqlite/): queries on each key type against a plain
// SQLite copy of the same rows (the same rows in the same order), the plan
// naming the tag for each constraint it serves, writes through SQL followed
// by the checkers, the refusals, a shared table written by SQL here and by
// the shell in another process, and the export to SQLite.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"
#include "zeltix/sqlite.h"

namespace {

using dbftest::DbfTest;

// A connection with the module registered; rows come back as "a|b|NULL".
class Db {
 public:
  explicit Db(const std::string& path = ":memory:") {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(zx::sqlite::registerModule(db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  // Runs sql; rc() and error() tell how it ended.
  std::vector<std::string> query(const std::string& sql) {
    std::vector<std::string> rows;
    error_.clear();
    const char* tail = sql.c_str();
    rc_ = SQLITE_OK;
    while (rc_ == SQLITE_OK && *tail != 0) {
      sqlite3_stmt* st = nullptr;
      rc_ = sqlite3_prepare_v2(db_, tail, -1, &st, &tail);
      if (rc_ != SQLITE_OK || st == nullptr) break;
      while ((rc_ = sqlite3_step(st)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) row += '|';
          const unsigned char* t = sqlite3_column_text(st, i);
          row += t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
        }
        rows.push_back(row);
      }
      if (rc_ == SQLITE_DONE) rc_ = SQLITE_OK;
      sqlite3_finalize(st);
    }
    if (rc_ != SQLITE_OK) error_ = sqlite3_errmsg(db_);
    return rows;
  }
  // Runs sql, which must succeed.
  std::vector<std::string> ok(const std::string& sql) {
    std::vector<std::string> rows = query(sql);
    EXPECT_EQ(rc_, SQLITE_OK) << sql << ": " << error_;
    return rows;
  }
  std::string plan(const std::string& sql) {
    std::string out;
    for (const std::string& r : ok("EXPLAIN QUERY PLAN " + sql)) out += r + "\n";
    return out;
  }
  int rc() const { return rc_; }
  const std::string& error() const { return error_; }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
  std::string error_;
};

class SqliteTest : public DbfTest {
 protected:
  // t.dbf on ZELTIX with values that sort differently in a tag and in
  // SQLite (a tab before the padding, a letter of Windows-1252 beyond
  // ASCII, blank numbers and dates), tags on each key type, a tag with a
  // FOR condition and a UNIQUE one, and record 9 deleted.
  std::string makeTable() {
    std::string path = dir.file("t.dbf");
    zx::createTable(path, {{"NAME", 'C', 8, 0}, {"QTY", 'N', 5, 0}, {"PRICE", 'N', 8, 2},
                           {"DAY", 'D', 0, 0}, {"FLAG", 'L', 0, 0}, {"NOTE", 'M', 0, 0}});
    zx::Table t = zx::openTable(path);
    struct Row {
      const char* name;
      int qty;  // -999: blank
      double price;
      const char* day;  // "" blank
      int flag;         // -1 blank
    };
    const Row rows[] = {{"Bob", 5, 2.5, "20240301", 1},   {"A\t", 0, -1, "20231231", 0},  {"A", -3, 10, "", 1},
                        {"ab", 5, 2.5, "20240301", -1},   {"\xc3\xa9t\xc3\xa9", 12, 0.01, "20250101", 0},
                        {"Zed", -999, 99.99, "20240302", 1}, {"", 7, 3, "19991231", 0},     {"b", 1, 2.5, "20240229", 1},
                        {"Bob", 2, 4, "20240301", 0},     {" lead", 40, 7.25, "20000101", 1}, {"zz", 3, 1, "20240301", 0}};
    for (const Row& r : rows) {
      t.append();
      t.put("NAME", std::string(r.name));
      if (r.qty != -999) t.put("QTY", r.qty);
      t.put("PRICE", r.price);
      if (*r.day) t.put("DAY", zx::Date::fromDigits(r.day));
      if (r.flag >= 0) t.put("FLAG", r.flag == 1);
      t.put("NOTE", std::string("note of ") + r.name);
    }
    t.commit();
    t.go(9);
    t.remove();
    t.createOrder("NAME", "NAME");
    t.createOrder("UNAME", "UPPER(NAME)");
    zx::OrderOptions down;
    down.descending = true;
    t.createOrder("DNAME", "NAME", down);
    t.createOrder("QTY", "QTY");
    zx::OrderOptions desc;
    desc.descending = true;
    t.createOrder("PRICE", "PRICE", desc);
    t.createOrder("DAY", "DAY");
    zx::OrderOptions pos;
    pos.forExpr = "QTY > 0";
    t.createOrder("QPOS", "QTY", pos);
    zx::OrderOptions uniq;
    uniq.unique = true;
    t.createOrder("UDAY", "DAY", uniq);
    t.close();
    return path;
  }
  // The virtual table t over path, and p, a plain SQLite table with the
  // same rows (those not deleted) and an index on each column.
  void attach(Db& db, const std::string& path, const std::string& options = "") {
    db.ok("CREATE VIRTUAL TABLE t USING zeltix('" + path + "'" + options + ")");
    db.ok("CREATE TABLE p(rid INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, day TEXT, flag INTEGER, "
          "note TEXT)");
    db.ok("INSERT INTO p SELECT rowid, * FROM t");
    for (const char* c : {"name", "qty", "price", "day", "flag"})
      db.ok(std::string("CREATE INDEX p_") + c + " ON p(" + c + ")");
  }
};

TEST_F(SqliteTest, ColumnsTypesAndDeletedRows) {
  std::string path = makeTable();
  Db db;
  attach(db, path);
  EXPECT_EQ(db.ok("SELECT rowid, name, qty, price, day, flag, note, typeof(qty), typeof(price) FROM t WHERE rowid IN (1, 3, 6)"),
            (std::vector<std::string>{"1|Bob|5|2.5|2024-03-01|1|note of Bob|integer|real",
                                      "3|A|-3|10.0|NULL|1|note of A|integer|real",
                                      "6|Zed|NULL|99.99|2024-03-02|1|note of Zed|null|real"}));
  // record 9 is deleted: passed over unless _deleted is asked for
  EXPECT_EQ(db.ok("SELECT count(*) FROM t"), std::vector<std::string>{"10"});
  EXPECT_EQ(db.ok("SELECT rowid FROM t WHERE name = 'Bob'"), std::vector<std::string>{"1"});
  EXPECT_EQ(db.ok("SELECT rowid FROM t WHERE _deleted = 1"), std::vector<std::string>{"9"});
  EXPECT_EQ(db.ok("SELECT rowid FROM t WHERE rowid = 9"), std::vector<std::string>{});
  EXPECT_EQ(db.ok("SELECT count(*) FROM t WHERE _deleted IN (0, 1)"), std::vector<std::string>{"11"});
  EXPECT_EQ(db.ok("SELECT rowid, flag FROM t WHERE rowid IN (2, 4)"), (std::vector<std::string>{"2|0", "4|NULL"}));
  // zeltix_eval on the row the query stands on
  EXPECT_EQ(db.ok("SELECT rowid, zeltix_eval('t', 'UPPER(NAME) + STR(QTY, 3)') FROM t WHERE qty = 5"),
            (std::vector<std::string>{"1|BOB       5", "4|AB        5"}));
}

// 'bag=' opens a further order bag, whose tags serve queries as well.
TEST_F(SqliteTest, FurtherBagServesQueries) {
  std::string path = makeTable();
  {
    zx::Table t = zx::openTable(path);
    zx::OrderOptions own;
    own.bag = "extra";
    t.createOrder("PUP", "PRICE", own);
    t.close();
  }
  {
    Db other;
    other.query("CREATE VIRTUAL TABLE u USING zeltix('" + path + "', 'bag=missing.mdx')");
    EXPECT_NE(other.error().find("missing"), std::string::npos) << other.error();
  }
  Db db;
  attach(db, path, ", 'bag=extra.mdx'");
  std::string q = "SELECT rowid, price FROM t WHERE price > 2 ORDER BY price";
  EXPECT_NE(db.plan(q).find("tag PUP (>, ORDER BY)"), std::string::npos) << db.plan(q);
  EXPECT_EQ(db.ok("SELECT price FROM t WHERE price > 2 ORDER BY price"),
            db.ok("SELECT price FROM p WHERE price > 2 ORDER BY price"));
  // open exclusively once already: a second opening is refused, saying why
  db.query("CREATE VIRTUAL TABLE u USING zeltix('" + path + "')");
  EXPECT_NE(db.error().find("'shared'"), std::string::npos) << db.error();
}

// Each query on the virtual table against the plain copy (the rows in the
// same order where the query orders them, else as sets), and the plan
// naming the tag, or record-number order where no tag may serve.
TEST_F(SqliteTest, QueriesMatchAPlainCopyAndNameTheTag) {
  std::string path = makeTable();
  Db db;
  attach(db, path);
  struct Case {
    const char* where;  // after FROM x
    const char* plan;   // in the plan of the virtual table
    bool ordered;       // the query has an ORDER BY
  };
  const Case cases[] = {
      // C keys
      {"WHERE name = 'Bob'", "tag NAME (=)", false},
      {"WHERE name = 'A'", "tag NAME (=)", false},
      {"WHERE name = 'too long for it'", "tag NAME (=)", false},
      {"WHERE name > 'B'", "tag NAME (>)", false},
      {"WHERE name >= 'A' AND name < 'Z'", "tag NAME (>= <)", false},
      {"WHERE name BETWEEN 'A' AND 'b'", "tag NAME (>= <=)", false},
      {"WHERE name > '\xc3\xa9'", "tag NAME (>)", false},
      {"WHERE name < 'B'", "tag NAME (<)", false},
      {"WHERE name IN ('A', 'zz', 'nope')", "tag NAME (=)", false},
      {"WHERE name = '\xe6\x97\xa5'", "tag NAME (=)", false},  // a letter Windows-1252 lacks
      {"WHERE name LIKE 'b%'", "tag UNAME (LIKE)", false},
      {"WHERE name LIKE 'A_'", "tag UNAME (LIKE)", false},
      {"WHERE name = 'bob' COLLATE NOCASE", "tag UNAME (=)", false},
      {"WHERE name > 'b' COLLATE NOCASE", "record-number order", false},
      {"ORDER BY name", "tag NAME (ORDER BY)", true},
      {"WHERE name > 'A' ORDER BY name", "tag NAME (>, ORDER BY)", true},
      {"ORDER BY name DESC", "tag DNAME (ORDER BY)", true},
      {"WHERE name >= 'A' AND name <= 'b' ORDER BY name DESC", "tag DNAME (>= <=, ORDER BY)", true},
      {"WHERE name < 'Bob' ORDER BY name DESC", "tag DNAME (<, ORDER BY)", true},
      {"ORDER BY name COLLATE NOCASE, rowid", "", true},
      // N keys
      {"WHERE qty = 5", "tag QTY (=)", false},
      {"WHERE qty = '5'", "tag QTY (=)", false},
      {"WHERE qty > 0", "tag QTY (>)", false},
      {"WHERE qty BETWEEN -3 AND 5", "tag QTY (>= <=)", false},
      {"WHERE qty IN (1, 2, 40)", "tag QTY (=)", false},
      {"WHERE qty < 4.5", "tag QTY (<)", false},
      {"ORDER BY qty, rowid", "", true},
      {"ORDER BY qty", "tag QTY (ORDER BY)", true},
      {"WHERE price <= 2.5", "tag PRICE (<=)", false},
      {"ORDER BY price DESC", "tag PRICE (ORDER BY)", true},
      {"WHERE price > 1 ORDER BY price DESC", "tag PRICE (>, ORDER BY)", true},
      // D keys
      {"WHERE day = '2024-03-01'", "tag DAY (=)", false},
      {"WHERE day > '2024-01-01'", "tag DAY (>)", false},
      {"WHERE day < '2030'", "tag DAY (<)", false},
      {"WHERE day BETWEEN '2000-01-01' AND '2024-02-29'", "tag DAY (>= <=)", false},
      {"ORDER BY day", "tag DAY (ORDER BY)", true},
      // L: no tag holds logical keys; the query scans
      {"WHERE flag = 1", "record-number order", false},
      {"WHERE flag = 0 ORDER BY flag", "record-number order", true},
      // the rowid is the record number
      {"WHERE rowid = 4", "rowid (=)", false},
      {"WHERE rowid > 8", "record-number order (rowid >)", false},
      {"WHERE rowid BETWEEN 2.5 AND 7.5", "record-number order (rowid >= <=)", false},
      {"WHERE rowid < 3 OR rowid > 99", "", false},
      {"WHERE rowid <= -1", "record-number order (rowid <=)", false},
  };
  for (const Case& c : cases) {
    std::string cols = "SELECT rowid, name, qty, price, day, flag FROM ";
    std::vector<std::string> got = db.ok(cols + "t " + c.where);
    std::vector<std::string> want = db.ok(cols + "p " + c.where);
    if (c.ordered) {
      // the order of rows with equal keys is SQLite's choice: the keys in
      // the same order, and the same rows
      std::string by = c.where;
      by = by.substr(by.find("ORDER BY ") + 9);
      by = by.substr(0, by.find(','));
      if (by.size() > 5 && by.compare(by.size() - 5, 5, " DESC") == 0) by.resize(by.size() - 5);
      EXPECT_EQ(db.ok("SELECT " + by + " FROM t " + c.where), db.ok("SELECT " + by + " FROM p " + c.where))
          << c.where;
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.where;
    std::string plan = db.plan(cols + "t " + c.where);
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.where << "\n" << plan;
  }
  // the FOR tag QPOS and the UNIQUE tag UDAY hold only some records: never used
  for (const char* q : {"WHERE qty > 0", "WHERE qty = 5", "WHERE day = '2024-03-01'", "ORDER BY day"}) {
    std::string plan = db.plan(std::string("SELECT * FROM t ") + q);
    EXPECT_EQ(plan.find("QPOS"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("UDAY"), std::string::npos) << plan;
  }
  // an equality on the tag is cheaper for SQLite than the scan of a join
  db.ok("CREATE TABLE k(name TEXT)");
  db.ok("INSERT INTO k VALUES ('Bob'), ('zz'), ('none')");
  std::string join = db.plan("SELECT * FROM k JOIN t ON t.name = k.name");
  EXPECT_NE(join.find("tag NAME (=)"), std::string::npos) << join;
  EXPECT_EQ(db.ok("SELECT t.rowid FROM k JOIN t ON t.name = k.name ORDER BY 1"), (std::vector<std::string>{"1", "11"}));
  // a self-join: two cursors over one table do not disturb each other
  EXPECT_EQ(db.ok("SELECT a.rowid, b.rowid FROM t a JOIN t b ON a.qty = b.qty ORDER BY 1, 2"),
            db.ok("SELECT a.rowid, b.rowid FROM p a JOIN p b ON a.qty = b.qty ORDER BY 1, 2"));
  EXPECT_EQ(db.ok("SELECT count(*) FROM t a JOIN t b ON a.name < b.name"),
            db.ok("SELECT count(*) FROM p a JOIN p b ON a.name < b.name"));
}

// Writes through SQL keep every tag current and memos in the .dbt: the
// checkers (the API's and zeltix check) find nothing, and the queries
// still match the plain copy changed alike.
TEST_F(SqliteTest, WritesKeepTagsAndMemosCurrent) {
  std::string path = makeTable();
  {
    Db db;
    attach(db, path);
    const char* writes[] = {
        "UPDATE {} SET name = 'Aaron', qty = 100 WHERE name = 'Zed'",
        "UPDATE {} SET day = '2026-12-25', price = price * 2 WHERE qty > 4",
        "UPDATE {} SET note = 'a longer note, written to the memo file ' || rowid WHERE rowid <= 3",
        "INSERT INTO {}(name, qty, price, day, flag, note) VALUES ('New', 8, 1.5, '2020-02-02', 1, 'fresh memo')",
        "INSERT INTO {}(name, note) VALUES ('Only', '')",
        "DELETE FROM {} WHERE name = 'ab'",
    };
    for (const char* w : writes) {
      std::string sql = w;
      size_t at = sql.find("{}");
      db.ok(sql.substr(0, at) + "t" + sql.substr(at + 2));
      db.ok(sql.substr(0, at) + "p" + sql.substr(at + 2));
    }
    db.ok("UPDATE p SET rid = 12 WHERE name = 'New'");
    db.ok("UPDATE p SET rid = 13 WHERE name = 'Only'");
    // a deleted record is met only where _deleted is asked for: recalled
    db.ok("UPDATE t SET _deleted = 0 WHERE rowid = 9");
    EXPECT_EQ(sqlite3_changes(db.handle()), 0);
    db.ok("UPDATE t SET _deleted = 0 WHERE rowid = 9 AND _deleted = 1");
    db.ok("INSERT INTO p SELECT rowid, * FROM t WHERE rowid = 9");
    EXPECT_EQ(db.ok("SELECT zeltix_check('t')"), std::vector<std::string>{"ok"});
    for (const char* q : {"ORDER BY name", "WHERE name = 'Aaron'", "ORDER BY qty", "WHERE day = '2026-12-25'",
                          "ORDER BY price DESC", "WHERE name LIKE 'n%'"}) {
      std::string cols = "SELECT rowid, name, qty, price, day, flag, note FROM ";
      std::vector<std::string> got = db.ok(cols + "t " + q), want = db.ok(cols + "p " + q);
      if (std::string(q).rfind("WHERE", 0) == 0) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want) << q;
    }
    EXPECT_EQ(db.ok("SELECT rowid, note FROM t WHERE rowid IN (2, 12)"),
              (std::vector<std::string>{"2|a longer note, written to the memo file 2", "12|fresh memo"}));
    EXPECT_EQ(db.ok("SELECT zeltix_eval('t', 'TRIM(NAME) + STR(QTY, 4)', 12), zeltix_eval('t', 'DAY', 12)"),
              std::vector<std::string>{"New   8|2020-02-02"});
    EXPECT_EQ(db.ok("SELECT zeltix_pack('t')"), std::vector<std::string>{"1"});
    EXPECT_EQ(db.ok("SELECT count(*), zeltix_check('t') FROM t"), std::vector<std::string>{"12|ok"});
    EXPECT_EQ(db.ok("SELECT zeltix_reindex('t')"), std::vector<std::string>{"8"});
  }
  zx::Table t = zx::openTable(path);
  EXPECT_EQ(t.check(), std::vector<std::string>{});
  t.close();
  zx::test::ShellRun check = zx::test::runShell(dir.path(), {"check", path});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Every refusal names the file, says what to do, and changes nothing.
TEST_F(SqliteTest, RefusalsChangeNothing) {
  std::string path = makeTable();
  std::string before = dir.read("t.dbf") + dir.read("t.mdx") + dir.read("t.dbt");
  {
    Db db;
    attach(db, path);
    struct Case {
      const char* sql;
      const char* says;  // in the error
    };
    const Case cases[] = {
        {"UPDATE t SET name = 'much too long' WHERE rowid = 1", "t.dbf"},
        {"UPDATE t SET qty = 'many' WHERE rowid = 1", "field QTY takes a number"},
        {"UPDATE t SET qty = NULL WHERE rowid = 1", "cannot be set to NULL"},
        {"UPDATE t SET day = '1 March' WHERE rowid = 1", "'YYYY-MM-DD'"},
        {"UPDATE t SET rowid = 50 WHERE rowid = 1", "cannot be changed"},
        {"INSERT INTO t(rowid, name) VALUES (40, 'x')", "leave rowid out"},
        {"BEGIN; UPDATE t SET qty = 1 WHERE rowid = 1", "outside the transaction"},
        {"SELECT zeltix_pack('t')", "BEGIN"},
        {"ROLLBACK; SELECT zeltix_eval('t', 'NOSUCHFIELD + 1', 1)", "NOSUCHFIELD"},
        {"SELECT zeltix_check('nosuch')", "no zeltix table is named 'nosuch'"},
        // a trigger or view in the database file never reaches the table
        {"CREATE TRIGGER tr AFTER INSERT ON p BEGIN DELETE FROM t; END; INSERT INTO p(name) VALUES ('x')", "unsafe use"},
        {"CREATE VIEW v AS SELECT * FROM t; SELECT * FROM v", "unsafe use"},
    };
    for (const Case& c : cases) {
      db.query(c.sql);
      EXPECT_NE(db.rc(), SQLITE_OK) << c.sql;
      EXPECT_NE(db.error().find(c.says), std::string::npos) << c.sql << ": " << db.error();
    }
    db.query("ROLLBACK");
    db.query("CREATE VIRTUAL TABLE bad USING zeltix('" + dir.file("none.dbf") + "')");
    EXPECT_NE(db.error().find("none.dbf"), std::string::npos) << db.error();
    db.query("CREATE VIRTUAL TABLE bad USING zeltix('" + path + "', 'fast')");
    EXPECT_NE(db.error().find("unknown option 'fast'"), std::string::npos) << db.error();
  }
  {
    Db db;
    db.ok("CREATE VIRTUAL TABLE r USING zeltix('" + path + "', 'readonly')");
    db.query("DELETE FROM r");
    EXPECT_EQ(db.rc(), SQLITE_READONLY);
    EXPECT_NE(db.error().find("read-only"), std::string::npos) << db.error();
    EXPECT_EQ(db.ok("SELECT count(*) FROM r WHERE qty = 5"), std::vector<std::string>{"2"});
  }
  EXPECT_EQ(dir.read("t.dbf") + dir.read("t.mdx") + dir.read("t.dbt"), before);
}

// A shared table: another process holds record 2 locked, so an UPDATE over
// records 1 to 3 changes record 1 and stops with SQLITE_BUSY at record 2;
// then the shell in another process and SQL here write the same table, and
// each sees the other's change.
TEST_F(SqliteTest, SharedTableWithAnotherProcess) {
  std::string path = makeTable();
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 'x';
    try {
      zx::OpenOptions o;
      o.shared = true;
      zx::Table t = zx::openTable(path, o);
      c = t.lock(2) ? 'L' : 'n';
      if (write(toParent[1], &c, 1) != 1) _exit(2);
      if (read(toChild[0], &c, 1) != 1) _exit(2);
      t.unlock();
      t.close();
    } catch (const std::exception&) {
      if (write(toParent[1], &c, 1) != 1) _exit(2);
      _exit(1);
    }
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  {
    Db db;
    db.ok("CREATE VIRTUAL TABLE t USING zeltix('" + path + "', 'shared')");
    zx::setLockTimeout(std::chrono::milliseconds(0));
    db.query("UPDATE t SET qty = 99 WHERE rowid BETWEEN 1 AND 3");
    EXPECT_EQ(db.rc(), SQLITE_BUSY);
    EXPECT_NE(db.error().find("record 2 is locked by another program"), std::string::npos) << db.error();
    EXPECT_EQ(db.ok("SELECT rowid, qty FROM t WHERE rowid <= 3"), (std::vector<std::string>{"1|99", "2|0", "3|-3"}));
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    zx::test::ShellRun shell = zx::test::runShell(
        dir.path(), {"-c", "USE t SHARED; GO 3; REPLACE QTY WITH 33, NAME WITH 'Shell'"});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(db.ok("SELECT rowid, name, qty FROM t WHERE name = 'Shell'"), std::vector<std::string>{"3|Shell|33"});
    db.ok("UPDATE t SET name = 'Sql', qty = 44 WHERE rowid = 4");
    shell = zx::test::runShell(dir.path(), {"-c", "USE t SHARED; SET ORDER TO NAME; SEEK 'Sql'; ? RECNO(), QTY"});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_NE(shell.out.find("4"), std::string::npos) << shell.out;
    EXPECT_NE(shell.out.find("44"), std::string::npos) << shell.out;
    db.ok("INSERT INTO t(name, qty, note) VALUES ('Both', 5, 'from SQL')");
    shell = zx::test::runShell(dir.path(), {"-c", "USE t SHARED; GO BOTTOM; ? RECNO(), NAME, NOTE; APPEND BLANK; "
                                                  "REPLACE NAME WITH 'Shell2'"});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_NE(shell.out.find("12 Both"), std::string::npos) << shell.out;
    EXPECT_NE(shell.out.find("from SQL"), std::string::npos) << shell.out;
    EXPECT_EQ(db.ok("SELECT rowid FROM t WHERE name = 'Shell2'"), std::vector<std::string>{"13"});
    EXPECT_EQ(db.ok("SELECT zeltix_check('t')"), std::vector<std::string>{"ok"});
    db.query("SELECT zeltix_pack('t')");  // shared: packing needs the table alone
    EXPECT_NE(db.rc(), SQLITE_OK);
  }
  zx::test::ShellRun check = zx::test::runShell(dir.path(), {"check", path});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// zeltix export --format sqlite: the same rows under their record numbers,
// an index for each tag that keys a field, and no partial file on failure.
TEST_F(SqliteTest, ExportWritesARealTableWithIndexes) {
  std::string path = makeTable();
  std::string out = dir.file("t.db");
  zx::test::ShellRun run = zx::test::runShell(dir.path(), {"export", "t", "--format", "sqlite", "--out", out});
  ASSERT_EQ(run.status, 0) << run.err;
  Db db;
  db.ok("CREATE VIRTUAL TABLE t USING zeltix('" + path + "', 'readonly')");
  db.ok("ATTACH '" + out + "' AS x");
  std::string cols = "SELECT rowid, name, qty, price, day, flag, note FROM ";
  EXPECT_EQ(db.ok(cols + "x.t ORDER BY rowid"), db.ok(cols + "main.t ORDER BY rowid"));
  EXPECT_EQ(db.ok("SELECT typeof(qty), typeof(price), typeof(day) FROM x.t WHERE rowid = 1"),
            std::vector<std::string>{"integer|real|text"});
  EXPECT_EQ(db.ok("SELECT name FROM x.sqlite_schema WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"t_DAY", "t_DNAME", "t_NAME", "t_PRICE", "t_QTY", "t_UDAY", "t_UNAME"}));
  std::string plan = db.plan("SELECT * FROM x.t WHERE name = 'Bob'");
  EXPECT_NE(plan.find("INDEX t_NAME (name=?)") + plan.find("INDEX t_DNAME (name=?)"), 2 * std::string::npos) << plan;
  EXPECT_EQ(db.ok("SELECT rowid FROM x.t WHERE upper(name) = 'BOB'"), std::vector<std::string>{"1"});
  run = zx::test::runShell(dir.path(), {"export", "t", "--format", "sqlite", "--out", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("exists already"), std::string::npos) << run.err;
  run = zx::test::runShell(dir.path(), {"export", "t", "--format", "sqlite"});
  EXPECT_NE(run.err.find("--out"), std::string::npos) << run.err;
}

}  // namespace
