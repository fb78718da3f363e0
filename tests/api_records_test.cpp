// Loops over records through Table::records(): the order and condition
// they follow, each record met once when the body moves records in that
// order, the record view, and the refusals.
#include <string>
#include <vector>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

class ApiRecords : public DbfTest {
 protected:
  // PEOPLE with six rows on ZELTIX, AGE 10..60 and tags NAME and AGE
  // (descending); natural order controls.
  zx::Table open() {
    zx::Table t = zx::openTable(makePeople("p.dbf", 6), dbftest::options("P", false, false, "ZELTIX"));
    t.go(3);
    t.put("NAME", "ZED");  // record 3 sorts last by NAME
    t.createOrder("NAME", "NAME");
    zx::OrderOptions down;
    down.descending = true;
    t.createOrder("AGE", "AGE", down);
    t.setOrder(0u);
    return t;
  }
};

using Recnos = std::vector<uint32_t>;

TEST_F(ApiRecords, EachRecordOnceInTheOrderGivenWhereTheConditionHolds) {
  zx::Table t = open();
  struct Case {
    const char* controlling;  // set before the loop
    const char* order;        // given to records()
    const char* condition;
    Recnos visited;
  } cases[] = {
      {"", "", "", {1, 2, 3, 4, 5, 6}},
      {"NAME", "", "", {1, 2, 4, 5, 6, 3}},
      {"", "AGE", "", {6, 5, 4, 3, 2, 1}},
      {"NAME", "age", "AGE > 20 .AND. AGE < 60", {5, 4, 3}},
      {"AGE", "NAME", "OK", {1, 5, 3}},
  };
  for (const Case& c : cases) {
    t.setOrder(std::string(c.controlling));
    Recnos seen;
    for (zx::Record& rec : t.records(c.order, c.condition)) {
      seen.push_back(rec.recno());
      EXPECT_EQ(t.order(), c.controlling) << "the loop keeps the controlling order";
    }
    EXPECT_EQ(seen, c.visited) << c.controlling << " / " << c.order << " / " << c.condition;
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.order(), c.controlling);
  }
  Recnos natural;
  t.setOrder("NAME");
  for (zx::Record& rec : t.records(0u)) natural.push_back(rec.recno());
  EXPECT_EQ(natural, (Recnos{1, 2, 3, 4, 5, 6}));

  // The controlling order's scope limits a loop in it and outlives a loop
  // in another order.
  t.setScope(zx::Value("NAME2"), zx::Value("NAME5"));
  Recnos scoped, byAge;
  for (zx::Record& rec : t.records()) scoped.push_back(rec.recno());
  for (zx::Record& rec : t.records("AGE")) byAge.push_back(rec.recno());
  EXPECT_EQ(scoped, (Recnos{2, 4, 5}));
  EXPECT_EQ(byAge, (Recnos{6, 5, 4, 3, 2, 1}));
  ASSERT_TRUE(t.scope().top.has_value());
  EXPECT_EQ(t.scope().bottom->string(), "NAME5");
  EXPECT_EQ(t.keyCount(), 3u);
}

// A body that moves its record in the order (a new key), takes it out of
// the walk (deleted under SET DELETED) or appends still meets each listed
// record once and no other; the condition is tested on the record as it
// is when it is reached.
TEST_F(ApiRecords, ABodyThatMovesRecordsMeetsEachOnce) {
  zx::Table t = open();
  zx::setDeleted(true);
  t.setOrder("AGE");
  Recnos seen;
  for (zx::Record& rec : t.records("", "AGE < 100")) {
    seen.push_back(rec.recno());
    rec.put("AGE", rec.get("AGE").number() + 900);  // from the last keys to the first
    if (rec.recno() == 6) {
      t.go(2);
      t.put("AGE", 500);  // record 2 fails the condition before it is reached
      t.append();         // a new record is not in the list
      t.put("AGE", 1);
    }
    if (rec.recno() == 4) rec.table().remove();
  }
  EXPECT_EQ(seen, (Recnos{6, 5, 4, 3, 1}));
  zx::setDeleted(false);
  std::vector<double> ages;
  for (zx::Record& rec : t.records(0u)) ages.push_back(rec.get("AGE").number());
  EXPECT_EQ(ages, (std::vector<double>{910, 500, 930, 940, 950, 960, 1}));
  EXPECT_TRUE(t.checkOrders().empty());
}

// rec reads and writes its own record, also after the body moved the
// table; a loop left by break stays on its record.
TEST_F(ApiRecords, TheRecordViewStaysOnItsRecord) {
  zx::Table t = open();
  for (zx::Record& rec : t.records("NAME")) {
    t.go(1);
    std::string name = rec.recno() == 3 ? "ZED" : std::string("NAME").append(std::to_string(rec.recno()));
    EXPECT_EQ(rec["NAME"].string(), name.append(10 - name.size(), ' '));
    rec.put("PAY", zx::Value::number(rec.recno() * 100.0, 8, 2));
    EXPECT_FALSE(rec.deleted());
    if (rec.recno() == 4) break;
  }
  EXPECT_EQ(t.recno(), 4u);
  std::vector<double> pays;
  for (zx::Record& rec : t.records(0u)) pays.push_back(rec.get(3u).number());
  EXPECT_EQ(pays, (std::vector<double>{100, 200, 4.5, 400, 7.5, 9}));
}

TEST_F(ApiRecords, RefusalsNameTheTableAndWhatIsWrong) {
  zx::Table t = open();
  struct Case {
    std::string order, condition;
    const char* message;  // part of the error
  } cases[] = {
      {"NOSUCH", "", "no open order is named NOSUCH"},
      {"", "AGE >", "AGE >"},
      {"", "AGE", "the FOR condition AGE gives a number at record 1, not a logical value"},
  };
  for (const Case& c : cases) {
    std::string err = errorOf([&] {
      for (zx::Record& rec : t.records(c.order, c.condition)) (void)rec;
    });
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("p.dbf"), std::string::npos) << err;
    EXPECT_EQ(t.order(), "");
  }
}

}  // namespace

// validate() refuses whatever put() would, for values of every kind, so
// that a caller can check every value of a change before writing the
// first; it writes nothing, also at the end of file.
TEST_F(ApiRecords, ValidateRefusesWhatPutWould) {
  zx::Table t = open();
  t.go(2);
  struct Case {
    const char* field;
    zx::Value value;
    uint32_t code;  // 0: passes
  } cases[] = {
      {"AGE", zx::Value(1234), 2008},      // wider than N(3)
      {"PAY", zx::Value(-0.5), 0},         // fits N(8,2)
      {"PAY", zx::Value(1e9), 2008},
      {"AGE", zx::Value("old"), 2009},     // a string for a number
      {"BORN", zx::Value(true), 2009},
      {"OK", zx::Value(zx::Date::fromYmd(2020, 1, 1)), 2009},
      {"OK", zx::Value(), 0},              // nothing blanks a field
      {"NAME", zx::Value(5), 2009},
      {"NAME", zx::Value("ABCDEFGHIJK"), 2008},
  };
  for (const Case& c : cases) {
    uint32_t got = 0;
    try {
      t.validate(c.field, c.value);
    } catch (const zx::Error& e) {
      got = e.driverCode();
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
    EXPECT_EQ(got, c.code) << c.field << " " << c.value.text();
  }
  EXPECT_EQ(t.get("AGE").number(), 20);
  t.go(t.reccount() + 1);  // whatever the record: at the end of file too
  std::optional<zx::Error> wide = dbftest::errorFrom([&] { t.validate("AGE", zx::Value(1234)); });
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->driverCode(), 2008u);
  t.close();
}
