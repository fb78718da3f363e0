/*
** Tests of the shell's record commands of programs: COUNT, SUM, AVERAGE,
** CALCULATE, LOCATE and CONTINUE, TOTAL ON, and SET RELATION.
**
** The commands run in this process (the shell's units are compiled in), so
** that the memory variables their TO clauses fill can be read back.  The
** expected figures are worked out here from the rows written to the table,
** not asked of the shell; COUNT is also checked against python3-dbfread's
** reading of the same file.
**
** Layout:
**   1. the fixture: a table of orders and one of customers
**   2. COUNT, SUM, AVERAGE, CALCULATE
**   3. LOCATE and CONTINUE
**   4. TOTAL ON
**   5. SET RELATION
**   6. COUNT against python3-dbfread
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/aggregate.cpp"
#include "cli/commands.cpp"
#include "cli/csv.cpp"
#include "cli/format.cpp"
#include "cli/help.cpp"
#include "cli/helptext.cpp"
#include "cli/interrupt.cpp"
#include "cli/lexer.cpp"
#include "cli/listing.cpp"
#include "cli/locate.cpp"
#include "cli/memvars.cpp"
#include "cli/message.cpp"
#include "cli/parser.cpp"
#include "cli/program.cpp"
#include "cli/progress.cpp"
#include "cli/relations.cpp"
#include "cli/runner.cpp"
#include "cli/settings.cpp"
#include "cli/transfer.cpp"
#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"
#include "tests/support/temp_dir.h"
#include "zeltix/zeltix.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/* 1. The fixture. */

struct Order {
  std::string name, city;
  double amt;
  int custno;
  bool deleted;
};

// Rows with cities that test the comparison's edges: "Oslo" and the
// longer "Oslofjord" (which = 'Oslo' takes in, as EXACT is OFF), "oslo"
// and " Oslo" (which it does not).
std::vector<Order> makeOrders() {
  static const char* const kCities[] = {"Oslo", "Bergen", "Oslofjord", "oslo", " Oslo", "Rome", "Oslo", ""};
  std::vector<Order> rows;
  uint32_t seed = 4711;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < 60; ++i) {
    Order o;
    o.name = "N";
    o.name += std::to_string(i + 1);  // (not "N" + ...: GCC 12 at -O3 warns falsely of an overlap)
    o.city = kCities[next(8)];
    o.amt = static_cast<double>(next(20000)) / 100.0;  // 0.00 to 199.99
    o.custno = 1 + static_cast<int>(next(5));          // 5 has no customer
    o.deleted = next(7) == 0;
    rows.push_back(o);
  }
  return rows;
}

// Runs programs in this process, in the fixture's directory.
class CliRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    zx::setDriverDirectory(ZX_BINARY_DIR);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    session.out = &out_;
    orders = makeOrders();
    std::string csv = "NAME,CITY,AMT,CUSTNO\n";
    for (const Order& o : orders)
      csv += o.name + ",\"" + o.city + "\"," + std::to_string(o.amt) + "," + std::to_string(o.custno) + "\n";
    dir.write("o.csv", csv);
    dir.write("c.csv", "CUSTNO,CITY\n3,Rome\n1,Oslo\n4,Turku\n2,Bergen\n");
    std::string deletions;
    for (size_t i = 0; i < orders.size(); ++i)
      if (orders[i].deleted) deletions += "GO " + std::to_string(i + 1) + "; DELETE; ";
    run("CREATE o (NAME C(10), CITY C(10), AMT N(8,2), CUSTNO N(3), NOTE M); USE o; APPEND FROM o.csv; " + deletions +
        "INDEX ON AMT TAG AMT; INDEX ON CITY TAG CITY; SET ORDER TO; "
        "CREATE c (CUSTNO N(3), CITY C(10)); SELECT 2; USE c; APPEND FROM c.csv; INDEX ON CUSTNO TAG CUSTNO; "
        "CLOSE ALL");
  }
  void TearDown() override {
    zx::closeAll();
    zx::setDeleted(false);
    std::filesystem::current_path(old_);
  }

  // Runs the commands of text one by one, as the prompt does, so that the
  // variables they store stay in the session to be read back; then closes
  // every table, as the end of a program does.  The message of the first
  // command that fails, "" when none does.
  std::string attempt(const std::string& text) {
    out_.str("");
    std::string message;
    try {
      for (const zx::cli::Command& c : zx::cli::splitCommands(text)) zx::cli::runCommand(session, c.text);
    } catch (const std::exception& e) {
      message = zx::cli::messageOf(e);
    }
    zx::cli::endLine(session);
    zx::closeAll();
    return message;
  }
  // Runs commands that must succeed; what they printed.
  std::string run(const std::string& text) {
    std::string message = attempt(text);
    EXPECT_EQ(message, "") << text;
    return out_.str();
  }
  // Runs commands that must fail; the error message.
  std::string fails(const std::string& text) {
    std::string message = attempt(text);
    EXPECT_NE(message, "") << text;
    return message;
  }
  // Runs each command of the list in turn, the tables staying open; the
  // message of the first that fails, "" when none does.
  std::string commands(const std::vector<std::string>& list) {
    out_.str("");
    for (const std::string& c : list) {
      try {
        zx::cli::runCommand(session, c);
      } catch (const std::exception& e) {
        return e.what();
      }
    }
    return "";
  }
  std::string printed() const { return out_.str(); }
  zx::Value var(const std::string& name) {
    std::optional<zx::Value> v = zx::cli::findVariable(session, name);
    EXPECT_TRUE(v.has_value()) << name;
    return v.value_or(zx::Value());
  }
  double number(const std::string& name) {
    zx::Value v = var(name);
    EXPECT_TRUE(v.isNumber()) << name;
    return v.isNumber() ? v.number() : NAN;
  }

  // Record numbers (1-based) of the rows that pass, in record order.
  template <typename F>
  std::vector<uint32_t> where(F pass) const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < orders.size(); ++i)
      if (pass(orders[i])) out.push_back(static_cast<uint32_t>(i + 1));
    return out;
  }
  // Record numbers in the order of the AMT tag.
  std::vector<uint32_t> byAmount() const {
    std::vector<uint32_t> all = where([](const Order&) { return true; });
    std::stable_sort(all.begin(), all.end(),
                     [&](uint32_t a, uint32_t b) { return orders[a - 1].amt < orders[b - 1].amt; });
    return all;
  }

  static bool oslo(const Order& o) { return o.city.rfind("Oslo", 0) == 0; }

  zx::test::TempDir dir;
  std::vector<Order> orders;  // record 1, 2, ...
  zx::cli::Session session;   // the shell's state

 private:
  std::filesystem::path old_;  // directory to go back to
  std::ostringstream out_;     // what the programs print
};

/* 2. COUNT, SUM, AVERAGE, CALCULATE. */

TEST_F(CliRecords, CountSumAndAverageTakeEveryScope) {
  auto amounts = [&](const std::vector<uint32_t>& recs) {
    double s = 0;
    for (uint32_t r : recs) s += orders[r - 1].amt;
    return s;
  };
  std::vector<uint32_t> all = where([](const Order&) { return true; });
  std::vector<uint32_t> inOslo = where(oslo);
  std::vector<uint32_t> next10(all.begin() + 4, all.begin() + 14);  // records 5 to 14
  size_t firstRome = std::find_if(orders.begin(), orders.end(), [](const Order& o) { return o.city == "Rome"; }) -
                     orders.begin();
  ASSERT_LT(firstRome, orders.size());
  std::vector<uint32_t> untilRome(all.begin(), all.begin() + static_cast<long>(firstRome));
  std::vector<uint32_t> live = where([](const Order& o) { return !o.deleted && oslo(o); });
  std::vector<uint32_t> big;
  for (uint32_t r : next10)
    if (orders[r - 1].amt > 50) big.push_back(r);
  struct Case {
    std::string program;
    std::vector<uint32_t> records;  // the records the figures are made of
  } cases[] = {
      {"COUNT FOR CITY = 'Oslo' TO n; SUM AMT, AMT * 2 FOR CITY = 'Oslo' TO s, s2; "
       "AVERAGE AMT FOR CITY = 'Oslo' TO a",
       inOslo},
      {"GO 5; COUNT NEXT 10 FOR AMT > 50 TO n; GO 5; SUM NEXT 10 FOR AMT > 50 TO s, c; "
       "GO 5; AVERAGE AMT, AMT * 2 NEXT 10 FOR AMT > 50 TO a, a2",
       big},
      {"GO 5; COUNT REST TO n; GO 5; SUM AMT, AMT * 2 REST TO s, s2; GO 5; AVERAGE REST TO a, c",
       std::vector<uint32_t>(all.begin() + 4, all.end())},
      {"GO TOP; COUNT WHILE CITY <> 'Rome' TO n; GO TOP; SUM AMT WHILE CITY <> 'Rome' TO s; "
       "GO TOP; AVERAGE AMT WHILE CITY <> 'Rome' TO a",
       untilRome},
      {"COUNT RECORD 7 TO n; SUM AMT RECORD 7 TO s; AVERAGE AMT RECORD 7 TO a", {7}},
      {"SET DELETED ON; COUNT FOR CITY = 'Oslo' TO n; SUM AMT FOR CITY = 'Oslo' TO s; "
       "AVERAGE AMT FOR CITY = 'Oslo' TO a; SET DELETED OFF",
       live},
      {"COUNT FOR .F. TO n; SUM AMT FOR .F. TO s; AVERAGE AMT FOR .F. TO a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    run("USE o; " + c.program);
    double sum = amounts(c.records);
    double n = static_cast<double>(c.records.size());
    EXPECT_EQ(number("n"), n);
    EXPECT_NEAR(number("s"), sum, 1e-6);
    EXPECT_NEAR(number("a"), n ? sum / n : 0, 1e-6);
  }
  // a sum keeps its field's decimals, an average shows at least two
  run("USE o; SUM AMT TO s; AVERAGE AMT TO a; COUNT TO n");
  EXPECT_EQ(var("s").decimals(), 2);
  EXPECT_EQ(var("a").decimals(), 2);
  EXPECT_EQ(number("n"), static_cast<double>(orders.size()));
  // each leaves the table where the scope ends, as LIST does
  EXPECT_EQ(run("USE o; GO 5; COUNT NEXT 3; ? RECNO(); COUNT; ? EOF(); GO TOP; SUM AMT WHILE RECNO() < 4; ? RECNO()"),
            "7\n.T.\n4\n");
}

TEST_F(CliRecords, CalculateWorksOutSeveralFiguresInOneWalk) {
  std::vector<uint32_t> inOslo = where(oslo);
  double sum = 0, squares = 0, lo = 1e9, hi = -1e9;
  std::string firstName = "~";
  for (uint32_t r : inOslo) {
    const Order& o = orders[r - 1];
    sum += o.amt;
    squares += o.amt * o.amt;
    lo = std::min(lo, o.amt);
    hi = std::max(hi, o.amt);
    firstName = std::min(firstName, o.name);
  }
  double n = static_cast<double>(inOslo.size()), mean = sum / n, variance = squares / n - mean * mean;
  run("USE o; CALCULATE CNT(), SUM(AMT), AVG(AMT), MIN(AMT), MAX(AMT), STD(AMT), VAR(AMT), MIN(NAME), "
      "max(CTOD('01/02/2003') + RECNO()) FOR CITY = 'Oslo' TO c, s, a, lo, hi, sd, v, nm, d");
  EXPECT_EQ(number("c"), n);
  EXPECT_NEAR(number("s"), sum, 1e-6);
  EXPECT_NEAR(number("a"), mean, 1e-6);
  EXPECT_NEAR(number("lo"), lo, 1e-9);
  EXPECT_NEAR(number("hi"), hi, 1e-9);
  EXPECT_NEAR(number("v"), variance, 1e-6);
  EXPECT_NEAR(number("sd"), std::sqrt(variance), 1e-6);
  ASSERT_TRUE(var("nm").isString());
  EXPECT_EQ(var("nm").string().substr(0, firstName.size()), firstName);
  ASSERT_TRUE(var("d").isDate());
  EXPECT_EQ(var("d").date().julian, zx::Date::fromYmd(2003, 1, 2).julian + static_cast<int32_t>(inOslo.back()));
}

TEST_F(CliRecords, AFailingFigureStoresNothingAndSaysWhy) {
  run("USE o; COUNT TO n; SUM AMT TO s");
  double n = number("n"), s = number("s");
  struct Case {
    const char* program;
    const char* message;
  } cases[] = {
      {"SUM AMT, IIF(RECNO() = 9, NAME, AMT) TO n, s", "IIF(RECNO() = 9, NAME, AMT) does not give a number (record 9 of"},
      {"COUNT TO n, s", "TO names 2 variables for 1 result"},
      {"SUM AMT, AMT TO n", "TO names 1 variable for 2 results"},
      {"COUNT TO n TO s", "TO is given twice"},
      {"COUNT NEXT 2 ALL TO n", "NEXT and ALL are both given"},
      {"CALCULATE CNT(AMT) TO n", "CNT(AMT) takes no argument"},
      {"CALCULATE TOTAL(AMT) TO n", "TOTAL(AMT) is not a function of CALCULATE"},
      {"CALCULATE SUM(AMT) + 1 TO n", "SUM(AMT) + 1 is not a function of CALCULATE"},
      {"CALCULATE SUM(AMT) + MAX(1, 2) TO n", "is not one function call"},
      {"CALCULATE MAX(IIF(RECNO() < 5, AMT, NAME)) TO n", "changes its kind of value at record 5"},
      {"COUNT FOR AMT TO n", "does not give a logical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string err = fails(std::string("USE o; ") + c.program);
    EXPECT_TRUE(has(err, c.message)) << err;
    EXPECT_EQ(number("n"), n);
    EXPECT_EQ(number("s"), s);
  }
  EXPECT_TRUE(has(fails("CLOSE ALL; COUNT"), "COUNT: no table is open"));
}

TEST_F(CliRecords, TalkSaysWhatACommandDidOnlyWhenOn) {
  EXPECT_EQ(run("USE o; COUNT; SUM AMT; LOCATE FOR .T."), "");
  std::string said = run("SET TALK ON; USE o; COUNT FOR CITY = 'Oslo'; SUM AMT FOR RECNO() < 3; LOCATE FOR RECNO() = 4; "
                         "CONTINUE; SET TALK OFF; COUNT");
  char sum[64];
  std::snprintf(sum, sizeof sum, "AMT = %.2f\n", orders[0].amt + orders[1].amt);
  EXPECT_EQ(said, std::to_string(where(oslo).size()) + " records counted\n2 records summed\n" + sum +
                      "Record = 4\nEnd of LOCATE scope\n");
}

/* 3. LOCATE and CONTINUE. */

TEST_F(CliRecords, LocateAndContinueVisitTheMatchesInTheControllingOrder) {
  std::vector<uint32_t> expected;
  for (uint32_t r : byAmount())
    if (oslo(orders[r - 1])) expected.push_back(r);
  ASSERT_GT(expected.size(), 3u);
  std::string program = "USE o; SET ORDER TO AMT; LOCATE FOR CITY = 'Oslo'; ? RECNO(), FOUND()";
  std::string want = std::to_string(expected[0]) + " .T.\n";
  for (size_t i = 1; i < expected.size(); ++i) {
    program += "; CONTINUE; ? RECNO(), FOUND()";
    want += std::to_string(expected[i]) + " .T.\n";
  }
  program += "; CONTINUE; ? FOUND(), EOF(); CONTINUE; ? FOUND(), EOF()";
  want += ".F. .T.\n.F. .T.\n";
  EXPECT_EQ(run(program), want);
}

TEST_F(CliRecords, LocateKeepsToItsScopeAndEachWorkAreaToItsOwnSearch) {
  std::vector<uint32_t> rome = where([](const Order& o) { return o.city == "Rome"; });
  std::vector<uint32_t> bergen = where([](const Order& o) { return o.city == "Bergen"; });
  ASSERT_GE(rome.size(), 2u);
  ASSERT_GE(bergen.size(), 2u);
  // NEXT n that finds nothing stays on its last record, WHILE on the record
  // that ended it; CONTINUE keeps to what is left of the scope
  size_t i = 0;
  while (i + 1 < rome.size() && rome[i + 1] - rome[i] < 2) ++i;
  ASSERT_LT(i + 1, rome.size());
  std::string a = std::to_string(rome[i]), b = std::to_string(rome[i + 1]), before = std::to_string(rome[i + 1] - 1);
  std::string gap = std::to_string(rome[i + 1] - rome[i] - 1), reach = std::to_string(rome[i + 1] - rome[i]);
  EXPECT_EQ(run("USE o; GO " + a + "; SKIP; LOCATE NEXT " + gap + " FOR CITY = 'Rome'; ? FOUND(), RECNO(); "
                "GO " + a + "; SKIP; LOCATE FOR CITY = 'Rome' WHILE RECNO() < " + b + "; ? FOUND(), RECNO(); "
                "GO " + a + "; SKIP; LOCATE NEXT " + reach + " FOR CITY = 'Rome'; ? FOUND(), RECNO(); "
                "CONTINUE; ? FOUND(), RECNO()"),
            ".F. " + before + "\n.F. " + b + "\n.T. " + b + "\n.F. " + b + "\n");
  EXPECT_EQ(run("USE o; LOCATE RECORD " + std::to_string(rome[1]) + " FOR CITY = 'Rome'; ? FOUND(), RECNO(); "
                "CONTINUE; ? FOUND()"),
            ".T. " + std::to_string(rome[1]) + "\n.F.\n");
  // two areas, two searches; any other move ends FOUND()
  EXPECT_EQ(run("USE o SHARED; LOCATE FOR CITY = 'Rome'; SELECT 2; USE o SHARED ALIAS o2; LOCATE FOR CITY = 'Bergen'; "
                "SELECT 1; CONTINUE; ? RECNO(); SELECT 2; CONTINUE; ? RECNO(); SKIP; ? FOUND()"),
            std::to_string(rome[1]) + "\n" + std::to_string(bergen[1]) + "\n.F.\n");
  EXPECT_TRUE(has(fails("USE c; CONTINUE"), "CONTINUE: no LOCATE was given for"));
  EXPECT_TRUE(has(fails("USE o; LOCATE FOR CITY"), "FOR condition CITY does not give a logical value"));
  EXPECT_TRUE(has(fails("USE o; LOCATE RECORD 999 FOR .T."), "record 999 does not exist"));
}

/* 4. TOTAL ON. */

TEST_F(CliRecords, TotalOnWritesOneRecordForEachRunOfAKey) {
  run("USE o; SET ORDER TO CITY; TOTAL ON CITY TO t FIELDS AMT; SET ORDER TO; TOTAL ON CUSTNO TO u");
  // by city: the first record of each city in the CITY order, its AMT the city's total
  std::map<std::string, std::pair<double, uint32_t>> byCity;  // city -> total, first record in the order
  std::vector<uint32_t> inOrder = where([](const Order&) { return true; });
  std::stable_sort(inOrder.begin(), inOrder.end(), [&](uint32_t a, uint32_t b) {
    return orders[a - 1].city < orders[b - 1].city;
  });
  for (uint32_t r : inOrder) {
    auto [it, fresh] = byCity.insert({orders[r - 1].city, {0, r}});
    it->second.first += orders[r - 1].amt;
  }
  zx::Table t = zx::openTable("t.dbf");
  EXPECT_EQ(t.fieldIndex("NOTE"), 0u) << "memo fields are left out";
  ASSERT_EQ(t.reccount(), byCity.size());
  t.top();
  for (const auto& [city, figures] : byCity) {
    SCOPED_TRACE(city);
    std::string got = t.get("CITY").string();
    EXPECT_EQ(got.substr(0, got.find_last_not_of(' ') + 1), city);
    EXPECT_NEAR(t.get("AMT").number(), figures.first, 1e-6);
    EXPECT_EQ(t.get("CUSTNO").number(), orders[figures.second - 1].custno) << "not named in FIELDS: the first record's";
    EXPECT_EQ(t.get("NAME").string().substr(0, orders[figures.second - 1].name.size()), orders[figures.second - 1].name);
    t.skip();
  }
  t.close();
  // without FIELDS every numeric field adds up: runs of CUSTNO in record order
  zx::Table u = zx::openTable("u.dbf");
  size_t runs = 0;
  for (size_t i = 0; i < orders.size(); ++i)
    if (i == 0 || orders[i].custno != orders[i - 1].custno) ++runs;
  EXPECT_EQ(u.reccount(), runs);
  u.go(1);
  size_t end = 0;
  double amt = 0;
  while (end < orders.size() && orders[end].custno == orders[0].custno) amt += orders[end++].amt;
  EXPECT_EQ(u.get("CUSTNO").number(), orders[0].custno * static_cast<double>(end));
  EXPECT_NEAR(u.get("AMT").number(), amt, 1e-6);
}

TEST_F(CliRecords, TotalOnLeavesFilesAsTheyWereWhenItCannotWrite) {
  run("CREATE w (K C(1), N N(4)); USE w; APPEND BLANK; REPLACE K WITH 'a', N WITH 9000; APPEND BLANK; "
      "REPLACE K WITH 'a', N WITH 2000; APPEND BLANK; REPLACE K WITH 'b', N WITH 1");
  std::string err = fails("USE w; TOTAL ON K TO t");
  EXPECT_TRUE(has(err, "the total 11000 of N for the key a does not fit N's width of 4; t.dbf was not written")) << err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.dbf")));
  // SAFETY refuses an existing table; with it OFF the table is replaced, and
  // a failing TOTAL leaves the old one
  run("USE w; TOTAL ON K TO t FOR N < 5000");
  std::string before = zx::test::readBytes(dir.file("t.dbf"));
  EXPECT_TRUE(has(fails("USE w; TOTAL ON K TO t FOR N < 5000"), "TOTAL: t.dbf already exists (SET SAFETY OFF to overwrite it)"));
  EXPECT_TRUE(has(fails("SET SAFETY OFF; USE w; TOTAL ON K TO t"), "does not fit"));
  EXPECT_EQ(zx::test::readBytes(dir.file("t.dbf")), before);
  EXPECT_TRUE(has(fails("SET SAFETY OFF; USE w; TOTAL ON K TO w FOR N < 5000"), "is a file of the table open in work area 1"));
  EXPECT_TRUE(has(fails("USE w; TOTAL ON K TO x FIELDS K"), "FIELDS K: only numeric fields are added up"));
  EXPECT_TRUE(has(fails("USE w; TOTAL ON K TO x FIELDS Q"), "has no field Q"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.dbf")));
  run("SET SAFETY OFF; USE w; TOTAL ON K TO t FOR N > 5000");
  zx::Table t = zx::openTable("t.dbf");
  ASSERT_EQ(t.reccount(), 1u);
  EXPECT_EQ(t.get("N").number(), 9000);
}

/* 5. SET RELATION. */

TEST_F(CliRecords, AChildFollowsByKeyOrByRecordNumber) {
  static const std::map<int, std::string> kCity = {{1, "Oslo"}, {2, "Bergen"}, {3, "Rome"}, {4, "Turku"}};
  std::string byKey = "Record#  NAME C->CITY\n", byNumber = byKey;
  for (size_t i = 0; i < orders.size(); ++i) {
    auto line = [&](const std::string& city) {
      std::string num = std::to_string(i + 1);
      std::string l = std::string(7 - num.size(), ' ') + num + (orders[i].deleted ? " *" : "  ") + orders[i].name;
      if (!city.empty()) l += std::string(5 - orders[i].name.size(), ' ') + city;
      return l + "\n";
    };
    auto it = kCity.find(orders[i].custno);
    byKey += line(it == kCity.end() ? "" : it->second);
    // by number the record of c that CUSTNO names: 3 Rome, 1 Oslo, 4 Turku, 2 Bergen
    static const char* const kByRecord[] = {"", "Rome", "Oslo", "Turku", "Bergen", ""};
    byNumber += line(kByRecord[orders[i].custno]);
  }
  auto trimmed = [](std::string s) {  // the columns as LIST pads them, collapsed
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == ' ' && i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\n') && i > 8)) out += s[i];
    return out;
  };
  std::string setUp = "USE c ORDER CUSTNO; SELECT 2; USE o; SET RELATION TO CUSTNO INTO c; ";
  EXPECT_EQ(trimmed(run(setUp + "LIST NAME, C->CITY")), trimmed(byKey));
  EXPECT_EQ(trimmed(run("USE c; SELECT 2; USE o; SET RELATION TO CUSTNO INTO c; LIST NAME, C->CITY")),
            trimmed(byNumber));
  // no child record: the child is at its end of file; SET RELATION TO ends the relation
  uint32_t five = where([](const Order& o) { return o.custno == 5; }).at(0);
  EXPECT_EQ(run(setUp + "GO " + std::to_string(five) + "; SELECT c; ? EOF(), FOUND(); SELECT o; GO 1; SELECT c; "
                "? FOUND(); SELECT o; SET RELATION TO; GO " + std::to_string(five) + "; SELECT c; ? EOF()"),
            ".T. .F.\n" + std::string(orders[0].custno == 5 ? ".F." : ".T.") + "\n.F.\n");
  // ADDITIVE keeps the relations set before; without it they are replaced
  run("USE c; COPY TO c2");
  static const int kCustnoOfRecord[] = {0, 3, 1, 4, 2, 0};  // c2 in record order; 5 is its end of file
  auto byKeyOf = [](int custno) { return custno <= 4 ? custno : 0; };
  int k2 = orders[1].custno;
  EXPECT_EQ(run("USE c ORDER CUSTNO; SELECT 2; USE c2; SELECT 3; USE o; SET RELATION TO CUSTNO INTO c; "
                "SET RELATION TO CUSTNO INTO c2 ADDITIVE; GO 2; ? C->CUSTNO, C2->CUSTNO; "
                "SET RELATION TO 1 INTO c2; GO 3; ? C->CUSTNO, C2->CUSTNO"),
            std::to_string(byKeyOf(k2)) + " " + std::to_string(kCustnoOfRecord[k2]) + "\n" +
                std::to_string(byKeyOf(k2)) + " 3\n");
}

TEST_F(CliRecords, ARefusedRelationLeavesTheRelationsAsTheyWere) {
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"SET RELATION TO NAME INTO c", "NAME gives a text, but the controlling order CUSTNO of C has a number key"},
      {"SET RELATION TO CUSTNO INTO o", "O cannot follow itself"},
      {"SET RELATION TO CUSTNO INTO nowhere", "no table is open with the alias NOWHERE (USE it first)"},
      {"SET RELATION TO CUSTNO INTO 9", "no table is open in work area 9"},
      {"SET RELATION TO CUSTNO c", "expected INTO alias after CUSTNO c"},
      {"SELECT c; SET RELATION TO CUSTNO INTO o", "would make a cycle of relations"},
      {"SET RELATION TO CUSTNO INTO c, NAME INTO c", "NAME gives a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(commands({"USE c ORDER CUSTNO", "SELECT 2", "USE o", "SET RELATION TO CUSTNO INTO c"}), "");
    std::vector<std::string> steps;
    std::string text = c.command;
    for (size_t at; (at = text.find("; ")) != std::string::npos; text = text.substr(at + 2))
      steps.push_back(text.substr(0, at));
    steps.push_back(text);
    std::string err = commands(steps);
    EXPECT_TRUE(has(err, c.message)) << err;
    // o still drives c by CUSTNO
    EXPECT_EQ(commands({"SELECT o", "GO 1", "? C->CUSTNO = CUSTNO .OR. CUSTNO = 5", "SKIP", "? C->CUSTNO = CUSTNO .OR. CUSTNO = 5"}), "");
    std::string shown = printed();
    EXPECT_EQ(shown.substr(shown.find_first_not_of('\n')), ".T.\n.T.");
    zx::closeAll();
  }
  EXPECT_TRUE(has(fails("USE o; SET RELATION TO CUSTNO INTO 1"), "cannot follow itself"));
  EXPECT_TRUE(has(fails("USE c; SELECT 2; USE o; SET RELATION TO NAME INTO c"),
                  "C has no controlling order and follows by record number"));
}

/* 6. COUNT against python3-dbfread. */

TEST_F(CliRecords, CountAgreesWithDbfread) {
  NEED_PYTHON_MODULE("dbfread");
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbfread\n"
                               "t = dbfread.DBF('" + dir.file("o.dbf") + "')\n"
                               "live = sum(1 for r in t if r['CITY'].startswith('Oslo'))\n"
                               "gone = sum(1 for r in t.deleted if r['CITY'].startswith('Oslo'))\n"
                               "print(live, live + gone)\n",
                               &out),
            0)
      << out;
  // what ? shows of the variables, in the shell as users run it, is what the other reader counts
  zx::test::ShellRun shell = zx::test::runShell(
      dir.path(), {"-c", "USE o; COUNT FOR CITY = 'Oslo' TO every; SET DELETED ON; COUNT FOR CITY = 'Oslo' TO n; "
                         "? n, every"});
  EXPECT_EQ(shell.out, out) << shell.err;
  run("USE o; COUNT FOR CITY = 'Oslo' TO every; SET DELETED ON; COUNT FOR CITY = 'Oslo' TO n");
  // and both agree with the rows written
  EXPECT_EQ(number("every"), static_cast<double>(where(oslo).size()));
  EXPECT_LT(number("n"), number("every")) << "some Oslo rows are deleted";
}

}  // namespace
