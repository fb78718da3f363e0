// Positioning, skipping and seeking in key order on the ZELTIX driver,
// held against a model of each order built in memory: ascending,
// descending, conditional and unique tags over character, numeric and
// date keys; hidden records; key changes between steps; relations; the
// evaluation hook's character-set conversion; and the shell's LIST, SEEK
// and FOUND() following SET ORDER.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"
#include "zeltix/zeltix.h"

namespace {

using dbftest::errorOf;

/* 1. The table and its model. */

struct Row {
  uint32_t recno;
  std::string name;  // as stored, blank-padded to 10
  double amt;
  int32_t day;       // Julian day
};

std::string pad(std::string s) {
  s.resize(10, ' ');
  return s;
}

// Rows with repeated names and amounts, so that equal keys are common.
std::vector<Row> makeRows(int count) {
  std::vector<Row> rows;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const int32_t base = zx::Date::fromYmd(2020, 1, 1).julian;
  for (int i = 1; i <= count; ++i) {
    std::string name;
    for (unsigned len = 1 + next() % 3, k = 0; k < len; ++k) name += static_cast<char>('A' + next() % 5);
    double amt = static_cast<int>(next() % 400) / 2.0 - 100.0;  // -100.0 .. 99.5
    rows.push_back({static_cast<uint32_t>(i), pad(name), amt, base + static_cast<int32_t>(next() % 90)});
  }
  return rows;
}

struct Tag {
  const char* name;
  const char* key;
  zx::OrderOptions options;
};

// Each tag's records in key order; equal keys keep record order.
std::vector<uint32_t> modelOrder(const std::vector<Row>& rows, const std::string& tag) {
  std::vector<Row> r = rows;
  auto by = [&](auto key, bool descending) {
    std::stable_sort(r.begin(), r.end(), [&](const Row& a, const Row& b) {
      return descending ? key(b) < key(a) : key(a) < key(b);
    });
  };
  if (tag == "NAME" || tag == "UNAME") by([](const Row& x) { return x.name; }, false);
  if (tag == "AMTD") by([](const Row& x) { return x.amt; }, true);
  if (tag == "DAYP") {
    r.erase(std::remove_if(r.begin(), r.end(), [](const Row& x) { return !(x.amt > 0); }), r.end());
    by([](const Row& x) { return x.day; }, false);
  }
  if (tag == "UNAME")
    r.erase(std::unique(r.begin(), r.end(), [](const Row& a, const Row& b) { return a.name == b.name; }),
            r.end());
  std::vector<uint32_t> out;
  for (const Row& x : r) out.push_back(x.recno);
  return out;
}

class NavTest : public dbftest::DbfTest {
 protected:
  void SetUp() override { zx::setDriverDirectory(ZX_BINARY_DIR); }

  // t.dbf with the rows and the four tags in its production index.
  zx::Table open(const std::vector<Row>& rows, const std::string& file = "t.dbf") {
    std::string path = dir.file(file);
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(path, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 6, 1}, {"DAY", 'D', 0, 0}}, create);
    zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
    for (const Row& r : rows) {
      t.append();
      t.put("NAME", r.name);
      t.put("AMT", zx::Value::number(r.amt, 6, 1));
      t.put("DAY", zx::Date{r.day});
    }
    t.commit();
    zx::OrderOptions descending, positive, unique;
    descending.descending = true;
    positive.forExpr = "AMT > 0";
    unique.unique = true;
    t.createOrder("NAME", "NAME");
    t.createOrder("AMTD", "AMT", descending);
    t.createOrder("DAYP", "DAY", positive);
    t.createOrder("UNAME", "NAME", unique);
    return t;
  }

  static std::vector<uint32_t> walkForward(zx::Table& t) {
    std::vector<uint32_t> seen;
    for (t.top(); !t.eof() && seen.size() < 10000; t.skip(1)) seen.push_back(t.recno());
    return seen;
  }
  static std::vector<uint32_t> walkBackward(zx::Table& t) {
    std::vector<uint32_t> seen;
    t.bottom();
    while (!t.eof() && seen.size() < 10000) {
      seen.push_back(t.recno());
      t.skip(-1);
      if (t.bof()) break;
    }
    return seen;
  }
};

const char* const kTags[] = {"NAME", "AMTD", "DAYP", "UNAME"};

/* 2. Walking. */

TEST_F(NavTest, WalksFollowEveryOrderBothWaysWithFlagsAtTheEnds) {
  std::vector<Row> rows = makeRows(300);
  zx::Table t = open(rows);
  for (const char* tag : kTags) {
    SCOPED_TRACE(tag);
    t.setOrder(tag);
    std::vector<uint32_t> model = modelOrder(rows, tag);
    ASSERT_FALSE(model.empty());
    EXPECT_EQ(walkForward(t), model);
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recno(), 301u);
    t.skip(-1);  // back from the end lands on the last key
    EXPECT_EQ(t.recno(), model.back());
    std::vector<uint32_t> back = walkBackward(t);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, model);
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.recno(), model.front()) << "BOF stays on the first key";
    t.top();
    EXPECT_FALSE(t.bof());
    t.skip(-3);
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.recno(), model.front());
    t.bottom();
    t.skip(2);
    EXPECT_TRUE(t.eof());
  }
  t.setOrder("");
  std::vector<uint32_t> natural(300);
  for (uint32_t i = 0; i < 300; ++i) natural[i] = i + 1;
  EXPECT_EQ(walkForward(t), natural) << "natural order again";
}

TEST_F(NavTest, ASharedBagIsWalkedUnderItsLockFromEachRecordsKey) {
  std::vector<Row> rows = makeRows(150);
  zx::Table t = open(rows);
  t.close();
  zx::Table s = zx::openTable(dir.file("t.dbf"), dbftest::options("S", true, false, "ZELTIX"));
  ASSERT_EQ(s.orderCount(), 4u) << "the production index opens with the table";
  for (const char* tag : {"NAME", "DAYP"}) {
    SCOPED_TRACE(tag);
    s.setOrder(tag);
    std::vector<uint32_t> model = modelOrder(rows, tag);
    EXPECT_EQ(walkForward(s), model);
    std::vector<uint32_t> back = walkBackward(s);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, model);
    const Row& probe = rows[model[5] - 1];
    zx::Value key = tag == std::string("NAME") ? zx::Value(probe.name) : zx::Value(zx::Date{probe.day});
    EXPECT_TRUE(s.seek(key));
  }
}

TEST_F(NavTest, SkipsByMoreThanOneLandWhereSingleStepsDo) {
  std::vector<Row> rows = makeRows(200);
  zx::Table t = open(rows);
  t.setOrder("AMTD");
  std::vector<uint32_t> model = modelOrder(rows, "AMTD");
  t.top();
  t.skip(17);
  EXPECT_EQ(t.recno(), model[17]);
  t.skip(-9);
  EXPECT_EQ(t.recno(), model[8]);
  t.skip(1000);
  EXPECT_TRUE(t.eof());
}

TEST_F(NavTest, GoThenSkipContinuesFromThatRecordsEntry) {
  std::vector<Row> rows = makeRows(300);
  zx::Table t = open(rows);
  for (const char* tag : {"NAME", "AMTD", "DAYP"}) {
    SCOPED_TRACE(tag);
    t.setOrder(tag);
    std::vector<uint32_t> model = modelOrder(rows, tag);
    // every tenth entry, equal keys included: the step is to the entry
    // beside the one that carries the record
    for (size_t i = 1; i + 1 < model.size(); i += 10) {
      t.go(model[i]);
      t.skip(1);
      EXPECT_EQ(t.recno(), model[i + 1]) << "after " << model[i];
      t.go(model[i]);
      t.skip(-1);
      EXPECT_EQ(t.recno(), model[i - 1]) << "before " << model[i];
    }
  }
  // a record the tag does not hold (it fails the FOR condition, or is a
  // unique tag's duplicate) steps from the place its key gives it: after
  // every entry with a smaller key, or an equal key and a smaller number
  for (const char* tag : {"DAYP", "UNAME"}) {
    SCOPED_TRACE(tag);
    t.setOrder(tag);
    std::vector<uint32_t> model = modelOrder(rows, tag);
    auto keyLess = [&](uint32_t a, uint32_t b) {
      const Row& x = rows[a - 1];
      const Row& y = rows[b - 1];
      if (tag == std::string("DAYP")) return x.day != y.day ? x.day < y.day : a < b;
      return x.name != y.name ? x.name < y.name : a < b;
    };
    size_t outside = 0;
    for (const Row& r : rows) {
      if (std::find(model.begin(), model.end(), r.recno) != model.end()) continue;
      ++outside;
      size_t place = std::partition_point(model.begin(), model.end(),
                                          [&](uint32_t n) { return keyLess(n, r.recno); }) -
                     model.begin();
      t.go(r.recno);
      t.skip(1);
      if (place == model.size()) {
        EXPECT_TRUE(t.eof()) << "after " << r.recno;
      } else {
        EXPECT_EQ(t.recno(), model[place]) << "after " << r.recno;
      }
      t.go(r.recno);
      t.skip(-1);
      EXPECT_EQ(t.recno(), place == 0 ? model.front() : model[place - 1]) << "before " << r.recno;
      EXPECT_EQ(t.bof(), place == 0) << "before " << r.recno;
    }
    EXPECT_GT(outside, 10u);
  }
}

TEST_F(NavTest, HiddenRecordsArePassedOverInKeyOrder) {
  std::vector<Row> rows = makeRows(250);
  zx::Table t = open(rows);
  std::vector<bool> deleted(rows.size() + 1, false);
  for (uint32_t n = 3; n <= rows.size(); n += 7) {
    t.go(n);
    t.remove();
    deleted[n] = true;
  }
  t.setOrder("NAME");
  std::vector<uint32_t> model = modelOrder(rows, "NAME");
  // deleted records hidden, and a filter on top of that
  zx::setSetting(HOST_SETTING_DELETED, zx::Value(true));
  t.setFilter("AMT < 50");
  std::vector<uint32_t> visible;
  for (uint32_t n : model)
    if (!deleted[n] && rows[n - 1].amt < 50) visible.push_back(n);
  EXPECT_EQ(walkForward(t), visible);
  std::vector<uint32_t> back = walkBackward(t);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, visible);
  // the first record in key order hidden: GO TOP lands on the first visible
  t.clearFilter();
  t.go(model.front());
  t.remove();
  t.top();
  EXPECT_NE(t.recno(), model.front());
  EXPECT_FALSE(t.deleted());
}

TEST_F(NavTest, ChangedKeysAreFollowedByTheNextStep) {
  std::vector<Row> rows = makeRows(120);
  zx::Table t = open(rows);
  t.setOrder("NAME");
  std::vector<uint32_t> model = modelOrder(rows, "NAME");
  t.top();
  uint32_t moved = t.recno();
  t.put("NAME", "ZZZZ");  // now sorts after every other name
  t.skip(1);
  EXPECT_TRUE(t.eof()) << "the record stands last now";
  t.bottom();
  EXPECT_EQ(t.recno(), moved);
  t.skip(-1);
  EXPECT_EQ(t.recno(), model.back());
  // to the front again (blanks sort before every name), then one step on
  // reaches the old second record
  t.go(moved);
  t.put("NAME", "");
  t.commit();
  t.skip(1);
  EXPECT_EQ(t.recno(), model[1]);
  // an appended record takes its place in the order at once: behind the
  // equal key of the moved record
  t.append();
  t.put("NAME", "");
  t.skip(-1);
  EXPECT_EQ(t.recno(), moved);
}

TEST_F(NavTest, AnEmptyOrderPutsEveryMoveAtTheEnd) {
  zx::Table t = open({});
  t.setOrder("NAME");
  t.top();
  EXPECT_TRUE(t.eof());
  EXPECT_TRUE(t.bof());
  t.bottom();
  EXPECT_TRUE(t.eof());
  t.skip(-1);
  EXPECT_TRUE(t.eof());
  EXPECT_FALSE(t.seek(zx::Value("A")));
  EXPECT_TRUE(t.bof()) << "a seek in an empty table reports BOF";
  EXPECT_TRUE(t.eof());
}

TEST_F(NavTest, NoVisibleRecordPutsTopAndBottomAtBothEnds) {
  // As in record-number order: when nothing can be shown, GO TOP and GO
  // BOTTOM both end on the phantom record with BOF and EOF set.
  std::vector<Row> rows = makeRows(40);
  zx::Table t = open(rows);
  t.createOrder("NONE", "NAME", [] {
    zx::OrderOptions o;
    o.forExpr = "AMT > 1000";
    return o;
  }());
  struct Case {
    const char* what;    // for the trace
    const char* order;   // "" record-number order
    const char* filter;  // "" none
    bool hideDeleted;    // SET DELETED ON with every record deleted
  } cases[] = {
      {"filter, natural order", "", "AMT > 1000", false},
      {"filter, key order", "NAME", "AMT > 1000", false},
      {"filter, descending", "AMTD", "AMT > 1000", false},
      {"a FOR tag holding no key", "NONE", "", false},
      {"every record deleted, natural order", "", "", true},
      {"every record deleted, key order", "UNAME", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.setOrder(c.order);
    if (*c.filter) t.setFilter(c.filter);
    if (c.hideDeleted) {
      for (uint32_t n = 1; n <= rows.size(); ++n) {
        t.go(n);
        t.remove();
      }
      zx::setSetting(HOST_SETTING_DELETED, zx::Value(true));
    }
    t.top();
    EXPECT_TRUE(t.eof() && t.bof()) << "top: eof " << t.eof() << " bof " << t.bof();
    t.bottom();
    EXPECT_TRUE(t.eof() && t.bof()) << "bottom: eof " << t.eof() << " bof " << t.bof();
    t.clearFilter();
    if (c.hideDeleted) {
      zx::setSetting(HOST_SETTING_DELETED, zx::Value(false));
      for (uint32_t n = 1; n <= rows.size(); ++n) {
        t.go(n);
        t.recall();
      }
    }
  }
}

/* 3. Seeking. */

TEST_F(NavTest, SeeksFindTheFirstEqualOrNextKey) {
  std::vector<Row> rows = makeRows(300);
  zx::Table t = open(rows);
  std::vector<uint32_t> byName = modelOrder(rows, "NAME");
  auto firstWith = [&](const std::string& prefix) -> uint32_t {
    for (uint32_t n : byName)
      if (rows[n - 1].name.compare(0, prefix.size(), prefix) >= 0) return n;
    return 0;
  };
  struct Case {
    const char* key;
    bool soft;
    bool found;
    uint32_t recno;  // 0: the end of the file
  } cases[] = {
      {"B", false, true, firstWith("B")},          // a prefix finds the first key beginning with it
      {"CA", false, true, firstWith("CA")},
      {"", false, true, byName.front()},           // the empty string: the first key
      {"BBZ", false, false, 0},                    // absent: the end, not found
      {"BBZ", true, false, firstWith("BBZ")},      // soft: the next greater key
      {"ZZ", true, false, 0},                      // beyond the last key
      {"AAAAAAAAAAAAAAAA", false, false, 0},      // longer than the key: cut to its length
  };
  t.setOrder("NAME");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.soft ? " soft" : ""));
    ASSERT_NE(std::string(c.key) != "" && c.found ? firstWith(c.key) : 1u, 0u);
    EXPECT_EQ(t.seek(zx::Value(c.key), c.soft), c.found);
    EXPECT_EQ(t.found(), c.found);
    if (c.recno == 0) {
      EXPECT_TRUE(t.eof());
    } else {
      EXPECT_EQ(t.recno(), c.recno);
    }
    EXPECT_FALSE(t.bof());
  }
  // after a seek the walk goes on in key order from the key found
  t.seek(zx::Value("C"));
  size_t at = std::find(byName.begin(), byName.end(), t.recno()) - byName.begin();
  t.skip(1);
  EXPECT_EQ(t.recno(), byName[at + 1]);

  // numbers and dates in their own orders
  std::vector<uint32_t> byAmt = modelOrder(rows, "AMTD");
  t.setOrder("AMTD");
  Row probe = rows[byAmt[40] - 1];
  EXPECT_TRUE(t.seek(zx::Value(probe.amt)));
  EXPECT_EQ(t.get("AMT").number(), probe.amt);
  EXPECT_EQ(t.recno(), *std::find_if(byAmt.begin(), byAmt.end(),
                                     [&](uint32_t n) { return rows[n - 1].amt == probe.amt; }));
  std::vector<uint32_t> byDay = modelOrder(rows, "DAYP");
  t.setOrder("DAYP");
  Row day = rows[byDay[10] - 1];
  EXPECT_TRUE(t.seek(zx::Value(zx::Date{day.day})));
  EXPECT_EQ(t.get("DAY").date().julian, day.day);
  EXPECT_FALSE(t.seek(zx::Value(zx::Date{day.day + 1000})));
  EXPECT_TRUE(t.eof());
}

TEST_F(NavTest, SeekWithHiddenRecordsFindsOnlyAVisibleMatch) {
  std::vector<Row> rows = makeRows(200);
  zx::Table t = open(rows);
  t.setOrder("NAME");
  std::vector<uint32_t> byName = modelOrder(rows, "NAME");
  // hide every record of the first name: the seek then reaches another
  std::string first = rows[byName.front() - 1].name;
  for (uint32_t n : byName)
    if (rows[n - 1].name == first) {
      t.go(n);
      t.remove();
    }
  zx::setSetting(HOST_SETTING_DELETED, zx::Value(true));
  std::string trimmed = first.substr(0, first.find(' '));
  EXPECT_FALSE(t.seek(zx::Value(pad(trimmed))));
  EXPECT_TRUE(t.eof()) << "no visible record has the key";
  zx::setSetting(HOST_SETTING_DELETED, zx::Value(false));
  EXPECT_TRUE(t.seek(zx::Value(pad(trimmed))));
  EXPECT_EQ(t.recno(), byName.front());
}

TEST_F(NavTest, SeekRefusesAValueOfAnotherTypeAndNeedsAnOrder) {
  std::vector<Row> rows = makeRows(20);
  zx::Table t = open(rows);
  t.setOrder("AMTD");
  t.go(5);
  std::optional<zx::Error> e = dbftest::errorFrom([&] { t.seek(zx::Value("12")); });
  ASSERT_TRUE(e.has_value());
  std::string err = e->what();
  std::string lower = err;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(lower.find("t.mdx"), std::string::npos) << err;
  EXPECT_EQ(e->generalCode(), 33u) << "a data type error: " << err;
  EXPECT_EQ(t.recno(), 5u) << "a refused seek does not move";
  t.setOrder("");
  EXPECT_FALSE(t.seek(zx::Value(1.0)));
  EXPECT_TRUE(t.eof()) << "no order: the end of the file";
}

/* 4. Relations. */

TEST_F(NavTest, ARelationSeeksInTheChildsOrder) {
  std::vector<Row> rows = makeRows(100);
  zx::Table child = open(rows, "child.dbf");
  child.setOrder("NAME");
  std::string parentPath = dir.file("parent.dbf");
  zx::createTable(parentPath, {{"CODE", 'C', 10, 0}});
  zx::Table parent = zx::openTable(parentPath, dbftest::options("PARENT"));
  std::vector<uint32_t> byName = modelOrder(rows, "NAME");
  std::string present = rows[byName[30] - 1].name;
  for (const std::string& code : {present, pad("QQQ")}) {
    parent.append();
    parent.put("CODE", code);
  }
  parent.commit();
  parent.setRelation(child, "CODE");
  parent.top();
  EXPECT_EQ(child.get("NAME").string(), present);
  EXPECT_EQ(child.recno(), *std::find_if(byName.begin(), byName.end(),
                                         [&](uint32_t n) { return rows[n - 1].name == present; }));
  EXPECT_TRUE(child.found());
  parent.skip(1);
  EXPECT_TRUE(child.eof()) << "no child for QQQ";
  EXPECT_FALSE(child.found());
  parent.skip(1);
  ASSERT_TRUE(parent.eof());
  EXPECT_TRUE(child.eof()) << "parent at the end: child at the end";
}

/* 5. Character sets. */

TEST_F(NavTest, StringResultsAndSeekKeysComeInTheTablesCharacterSet) {
  zx::setOption(HOST_OPTION_CONVERT, 1);
  std::string path = dir.file("cs.dbf");
  zx::CreateOptions create = dbftest::createOptions(0x01);  // code page 437
  create.driver = "ZELTIX";
  zx::createTable(path, {{"NAME", 'C', 10, 0}}, create);
  zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  for (const char* name : {"Äpfel", "Birne", "Öl"}) {
    t.append();
    t.put("NAME", name);
  }
  t.commit();
  t.createOrder("NAME", "NAME");
  t.setOrder("NAME");
  EXPECT_TRUE(t.seek(zx::Value("Öl")));
  EXPECT_EQ(t.recno(), 3u);
  EXPECT_TRUE(t.seek(zx::Value("Ä")));
  EXPECT_EQ(t.recno(), 1u);
  // Table::evaluate gives the program's text back, the same on every call:
  // converting must not change a constant of the expression itself
  EXPECT_EQ(t.evaluate("\"Ä\"").string(), "Ä");
  EXPECT_EQ(t.evaluate("\"Ä\"").string(), "Ä");
  // through the work area the text is the table's (CP437 0x8E for Ä) ...
  WorkArea* lpa = t.workArea();
  zx::Value converted = t.evaluate("\"Ä\"");
  (void)converted;
  Item block{};
  ASSERT_EQ(SELF_CompileText(lpa, "\"\xC4x\""), 0);
  block = lpa->compiled;
  lpa->compiled = Item{};
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &block), 0);
  EXPECT_EQ(std::string(HostServicesGet()->stringText(&lpa->result.value)), "\x8Ex");
  // ... and unchanged with the work area's no-conversion flag
  lpa->fNoConversion = 1;
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &block), 0);
  EXPECT_EQ(std::string(HostServicesGet()->stringText(&lpa->result.value)), "\xC4x");
  lpa->fNoConversion = 0;
  HostServicesGet()->releaseValue(&block);

  // a relation from a parent on the same driver: its text is converted
  // once, not once in the parent and again in the child's seek
  std::string parentPath = dir.file("cp.dbf");
  zx::createTable(parentPath, {{"CODE", 'C', 10, 0}}, create);
  zx::Table parent = zx::openTable(parentPath, dbftest::options("CP", false, false, "ZELTIX"));
  parent.append();
  parent.put("CODE", "Öl");
  parent.commit();
  parent.setRelation(t, "CODE");
  parent.top();
  EXPECT_EQ(t.recno(), 3u);
  EXPECT_TRUE(t.found());
}

/* 6. The shell. */

TEST(NavShell, ListSeekAndFoundFollowTheOrder) {
  zx::test::TempDir dir;
  dir.write("c.csv", "NAME,AMT\nbob,5\nAnn,-2\ncy,7.5\ndan,1\n");
  zx::test::ShellRun r = zx::test::runShell(
      dir.path(), {"-c",
                   "CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; "
                   "INDEX ON UPPER(NAME) TAG NAME; INDEX ON AMT TAG AMT DESCENDING; "
                   "SET ORDER TO TAG NAME; LIST NAME; SET ORDER TO TAG AMT; LIST NAME; "
                   "SET ORDER TO TAG NAME; SEEK \"CY\"; ? RECNO(), FOUND(); SEEK \"BX\"; ? EOF(), FOUND(); "
                   "SET SOFTSEEK ON; SEEK \"BX\"; ? RECNO(), FOUND(); GO TOP; SKIP; ? RECNO(); "
                   "SET ORDER TO; SEEK \"CY\""});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "Record#  NAME\n      2  Ann\n      1  bob\n      3  cy\n      4  dan\n"   // by UPPER(NAME)
            "Record#  NAME\n      3  cy\n      1  bob\n      4  dan\n      2  Ann\n"   // by AMT, descending
            "3 .T.\n"   // SEEK "CY" finds cy
            ".T. .F.\n" // BX is absent: the end
            "3 .F.\n"   // soft: cy, the next greater key, not found
            "1\n");     // GO TOP is Ann; SKIP reaches bob
  EXPECT_NE(r.err.find("no controlling order"), std::string::npos) << r.err;
}

}  // namespace
