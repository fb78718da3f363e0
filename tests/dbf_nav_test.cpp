// Navigation in record-number order: the BOF/EOF/top/bottom flags an xBase
// program expects, skipping over records a filter hides, and relations
// that make a child follow its parent.
#include "host/host.h"
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

// The three answers are checked together because a move can change a flag without changing the
// record number, as a skip back from the first record does.
struct Pos {
  uint32_t recno;  // expected record number
  bool bof;        // expected BOF()
  bool eof;        // expected EOF()
};

// The step text names the move in a failure message. The checks do not stop the test, so one wrong
// step may be followed by failures of the moves that build on it.
void expectAt(const zx::Table& t, Pos p, const char* step) {
  EXPECT_EQ(t.recno(), p.recno) << step;
  EXPECT_EQ(t.bof(), p.bof) << step;
  EXPECT_EQ(t.eof(), p.eof) << step;
}

// With three records the end of file is position 4, one past the last. Moves beyond either end are
// held there: going back 5 from record 3 stops at record 1 with BOF set, and go 99 lands on 4.
TEST_F(DbfTest, NavigationFlagsFollowXbase) {
  zx::Table t = zx::openTable(makePeople("p.dbf", 3), dbftest::dbfOpen());
  expectAt(t, {1, false, false}, "after open");
  t.skip(-1);
  expectAt(t, {1, true, false}, "skip before the first");
  t.skip(1);
  // BOF is only a flag on record 1, not a position before it, so one step forward reaches record
  // 2.
  expectAt(t, {2, false, false}, "skip forward clears BOF");
  t.bottom();
  expectAt(t, {3, false, false}, "bottom");
  // fTop and fBottom are read from the work area itself, as they record how the position was
  // reached and not just which record it is.
  EXPECT_EQ(t.workArea()->fBottom, 1u);
  t.skip(1);
  expectAt(t, {4, false, true}, "skip past the last");
  t.skip(1);
  expectAt(t, {4, false, true}, "skip at the end stays");
  t.skip(-1);
  expectAt(t, {3, false, false}, "back from the end");
  t.skip(-5);
  expectAt(t, {1, true, false}, "far back");
  t.top();
  EXPECT_EQ(t.workArea()->fTop, 1u);
  t.skip(2);
  expectAt(t, {3, false, false}, "skip 2");
  t.go(0);
  expectAt(t, {4, false, true}, "go 0");
  t.go(99);
  expectAt(t, {4, false, true}, "go past the end");
  EXPECT_EQ(t.workArea()->fRecordExists, 0u);  // the phantom record: blank, not a record
  EXPECT_EQ(t.get("NAME").string(), "          ");
  EXPECT_EQ(t.get("AGE"), zx::Value(0));
  t.go(2);
  expectAt(t, {2, false, false}, "go 2");
  EXPECT_EQ(t.get("NAME").string(), "NAME2     ");
  t.skip(0);
  expectAt(t, {2, false, false}, "skip 0");
}

// Without records the position past the last is 1, and both flags are set there. Every move must
// keep them both, and fields read as blanks.
TEST_F(DbfTest, EmptyTableIsAtBothEnds) {
  zx::Table t = zx::openTable(makePeople("e.dbf", 0), dbftest::dbfOpen());
  expectAt(t, {1, true, true}, "open");
  t.bottom();
  expectAt(t, {1, true, true}, "bottom");
  t.skip(1);
  expectAt(t, {1, true, true}, "skip");
  EXPECT_EQ(t.get("NAME").string(), "          ");
}

TEST_F(DbfTest, FilterHidesRecordsInBothDirections) {
  zx::Table t = zx::openTable(makePeople("f.dbf", 5), dbftest::dbfOpen());
  // AGE is ten times the record number in these tables, so of five records the filter leaves 2, 3
  // and 5 visible.
  t.setFilter("AGE >= 20 .AND. AGE <> 40");
  EXPECT_EQ(t.filter(), "AGE >= 20 .AND. AGE <> 40");
  t.top();
  expectAt(t, {2, false, false}, "top");
  t.skip(-1);
  // The position returns to the first visible record with BOF set; it must not rest on the hidden
  // record 1.
  expectAt(t, {2, true, false}, "before the first visible");
  t.skip(1);
  expectAt(t, {3, false, false}, "next");
  t.skip(1);
  expectAt(t, {5, false, false}, "over a hidden one");
  t.skip(1);
  expectAt(t, {6, false, true}, "past the last");
  t.bottom();
  expectAt(t, {5, false, false}, "bottom");
  t.skip(-1);
  expectAt(t, {3, false, false}, "back over a hidden one");
  t.setFilter("AGE > 100");  // nothing visible: at both ends, as in an empty table
  t.top();
  expectAt(t, {6, true, true}, "top with nothing visible");
  t.bottom();
  expectAt(t, {6, true, true}, "bottom with nothing visible");
  // go ignores the filter and can stand on a hidden record. A skip from there that finds nothing
  // visible sets only EOF, unlike top and bottom above, which set both flags.
  t.go(2);
  t.skip(1);
  expectAt(t, {6, false, true}, "skip from a hidden record with nothing after it");
  t.clearFilter();
  t.top();
  expectAt(t, {1, false, false}, "no filter");
}

TEST_F(DbfTest, DeletedRecordsHiddenByAFilterOnDeleted) {
  zx::Table t = zx::openTable(makePeople("d.dbf", 4), dbftest::dbfOpen());
  t.go(1);
  t.remove();
  t.go(3);
  t.remove();
  // Removing only marks the record: it stays current and readable, and nothing hides it until the
  // filter is set.
  EXPECT_TRUE(t.deleted());
  t.setFilter(".NOT. DELETED()");
  t.top();
  expectAt(t, {2, false, false}, "first live");
  t.skip(1);
  expectAt(t, {4, false, false}, "over the deleted");
}

TEST_F(DbfTest, DeletedSettingHidesDeletedRecords) {
  zx::Table t = zx::openTable(makePeople("s.dbf", 5), dbftest::dbfOpen());
  for (uint32_t r : {1u, 3u, 5u}) {
    t.go(r);
    t.remove();
  }
  // This setting belongs to the program and not to the table, and hides deleted records without a
  // filter. Records 2 and 4 remain visible.
  zx::setSetting(11, true);
  t.top();
  expectAt(t, {2, false, false}, "top");
  t.skip(1);
  expectAt(t, {4, false, false}, "skip");
  t.skip(1);
  expectAt(t, {6, false, true}, "past the last live one");
  t.bottom();
  expectAt(t, {4, false, false}, "bottom");
  t.skip(-1);
  expectAt(t, {2, false, false}, "back");
  t.skip(-1);
  expectAt(t, {2, true, false}, "before the first live one");
  // Only relative moves and the two ends pass over deleted records; a direct go still reaches
  // record 3.
  t.go(3);
  expectAt(t, {3, false, false}, "go reaches a hidden record");
  zx::setSetting(11, false);
  // Record 1 is still marked deleted, so reaching it shows that the setting alone had hidden it.
  t.top();
  expectAt(t, {1, false, false}, "setting off");
}

TEST_F(DbfTest, FilterOfTheWrongTypeIsAnError) {
  zx::Table t = zx::openTable(makePeople("w.dbf", 2), dbftest::dbfOpen());
  // Setting a filter that yields text succeeds; its type is checked when a move evaluates it, so
  // the error comes from top.
  t.setFilter("NAME");
  std::string err = errorOf([&] { t.top(); });
  EXPECT_NE(err.find("logical"), std::string::npos) << err;
}

TEST_F(DbfTest, ChildFollowsItsParentByRecordNumber) {
  std::string custPath = makePeople("cust.dbf", 3);
  std::string ordPath = dir.file("orders.dbf");
  zx::createTable(ordPath, {{"CUSTNO", 'N', 4}}, dbftest::dbfCreate());
  zx::Table orders = zx::openTable(ordPath, dbftest::dbfOpen());
  // The three orders point at customer 3, customer 1 and a customer 7 that the three-record table
  // does not have.
  for (int c : {3, 1, 7}) {
    orders.append();
    orders.put("CUSTNO", c);
  }
  zx::Table cust = zx::openTable(custPath, dbftest::options("CUST", false, false, "DBF"));
  // The child has no order, so the value of the expression is taken as a record number: CUSTNO 3
  // puts cust on record 3.
  orders.setRelation(cust, "CUSTNO");
  orders.top();
  EXPECT_EQ(cust.recno(), 3u);
  EXPECT_EQ(cust.get("NAME").string(), "NAME3     ");
  orders.skip(1);
  EXPECT_EQ(cust.get("AGE"), zx::Value(10));
  orders.skip(1);  // customer 7 does not exist
  EXPECT_TRUE(cust.eof());
  orders.skip(1);  // the parent at its end puts the child at its end
  EXPECT_TRUE(cust.eof());
  // This move asks for customer 3, but the child's own go comes before anything reads it and must
  // not be overridden by the waiting relation.
  orders.go(1);
  cust.go(2);  // an explicit move of the child wins until the parent moves
  EXPECT_EQ(cust.recno(), 2u);
  orders.go(2);
  EXPECT_EQ(cust.recno(), 1u);
  cust.close();  // closing the child drops the relation
  // The parent must still move freely from 2 to 3 without following a relation into the closed
  // child.
  orders.skip(1);
  EXPECT_EQ(orders.recno(), 3u);
}

TEST_F(DbfTest, AChainOfRelationsFollowsItsHead) {
  zx::Table a = zx::openTable(makePeople("a.dbf", 3), dbftest::options("A"));
  zx::Table b = zx::openTable(makePeople("b.dbf", 3), dbftest::options("B"));
  zx::Table c = zx::openTable(makePeople("c.dbf", 3), dbftest::options("C"));
  // With a on record 1, b goes to 4 - 1 = 3 and c follows to 3; with a on record 3, b and c both
  // go to 1.
  a.setRelation(b, "4 - RECNO()");
  b.setRelation(c, "RECNO()");
  a.go(1);
  EXPECT_EQ(c.recno(), 3u);  // read before b: c still follows a through b
  a.go(3);
  // c is read first on purpose: its position is right only if b's waiting relation is resolved
  // before its own.
  EXPECT_EQ(c.recno(), 1u);
  EXPECT_EQ(b.recno(), 1u);
}

TEST_F(DbfTest, RelationsThatMakeACycleAreRefused) {
  zx::Table a = zx::openTable(makePeople("a.dbf", 1), dbftest::options("A", false, false, "DBF"));
  zx::Table b = zx::openTable(makePeople("b.dbf", 1), dbftest::options("B", false, false, "DBF"));
  a.setRelation(b, "RECNO()");
  // a already leads to b, so leading b back to a would make each position depend on the other
  // without end. A table related to itself, below, is the shortest such loop.
  std::string err = errorOf([&] { b.setRelation(a, "RECNO()"); });
  EXPECT_NE(err.find("cycle"), std::string::npos) << err;
  err = errorOf([&] { a.setRelation(a, "RECNO()"); });
  EXPECT_NE(err.find("cycle"), std::string::npos) << err;
}

}  // namespace
