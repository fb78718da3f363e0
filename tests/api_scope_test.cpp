// The public API's scopes, key positions, last-record seeks, order count
// and flush on the ZELTIX driver, and what the DBF driver, which has no
// orders, makes of them.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;

// The driver code and file of the zx::Error body throws; code 0 when none.
struct Refusal {
  uint32_t code = 0;
  std::string file;
};
template <typename F>
Refusal refusalOf(F body) {
  try {
    body();
  } catch (const zx::Error& e) {
    return {e.driverCode(), e.file()};
  }
  return {};
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ApiScope : public DbfTest {
 protected:
  // n.dbf: NAME C(10) holding names, N N(4) the record number; open
  // exclusive on ZELTIX with the tag NAME on NAME controlling.
  zx::Table open(const std::vector<std::string>& names) {
    path = dir.file("n.dbf");
    zx::createTable(path, {{"NAME", 'C', 10, 0}, {"N", 'N', 4, 0}});
    zx::Table t = zx::openTable(path, dbftest::options("N", false, false, "ZELTIX"));
    for (size_t i = 0; i < names.size(); ++i) {
      t.append();
      t.put("NAME", names[i]);
      t.put("N", static_cast<int>(i + 1));
    }
    t.commit();
    t.createOrder("NAME", "NAME");
    return t;
  }
  std::string path;
};

const std::vector<std::string> kNames = {"Dan", "Bea", "Cy", "Al", "Bob", "Cid", "Bob", "Ed", "Cz", "B"};

// The names of kNames from low through every name beginning with high, in
// key order (byte order with the record number among equal names).
std::vector<std::string> namesBetween(const std::string& low, const std::string& high) {
  std::vector<std::string> in;
  for (const std::string& n : kNames)
    if (n >= low && (n.compare(0, high.size(), high) <= 0)) in.push_back(n);
  std::stable_sort(in.begin(), in.end());
  return in;
}

TEST_F(ApiScope, ScopesLimitTheControllingOrderAndReadBackAsGiven) {
  zx::Table t = open(kNames);
  EXPECT_FALSE(t.scope().top.has_value());
  EXPECT_FALSE(t.scope().bottom.has_value());

  t.setScope(zx::Value("B"), zx::Value("C"));
  zx::ScopeRange s = t.scope();
  ASSERT_TRUE(s.top && s.bottom);
  EXPECT_EQ(*s.top, zx::Value("B"));
  EXPECT_EQ(*s.bottom, zx::Value("C"));
  std::vector<std::string> shown = namesBetween("B", "C");
  EXPECT_EQ(t.keyCount(), shown.size());
  std::vector<std::string> walked;
  for (t.top(); !t.eof(); t.skip()) walked.push_back(trimmed(t.get("NAME").string()));
  EXPECT_EQ(walked, shown);

  // one side open
  t.setScope(std::nullopt, zx::Value("B"));
  EXPECT_FALSE(t.scope().top.has_value());
  EXPECT_EQ(t.keyCount(), namesBetween("", "B").size());
  t.setScope(zx::Value("Cy"), zx::Value());  // a nil value opens that side too
  EXPECT_EQ(t.keyCount(), namesBetween("Cy", "~").size());
  EXPECT_FALSE(t.scope().bottom.has_value());

  t.clearScope();
  EXPECT_EQ(t.keyCount(), kNames.size());
  EXPECT_FALSE(t.scope().top.has_value());

  // scopes belong to the order they were set for
  t.setScope(zx::Value("B"), zx::Value("C"));
  t.setOrder("NAME");
  EXPECT_FALSE(t.scope().top.has_value());
  EXPECT_EQ(t.keyCount(), kNames.size());
}

TEST_F(ApiScope, ARefusedScopeLeavesBothSidesAsTheyWere) {
  zx::Table t = open(kNames);
  t.setScope(zx::Value("B"), zx::Value("C"));
  std::string bag = t.orderInfo(0).bag;
  struct Case {
    const char* what;
    std::optional<zx::Value> top, bottom;
  } cases[] = {
      {"a number as the top", zx::Value(5), zx::Value("D")},
      {"a number as the bottom, after a good top", zx::Value("A"), zx::Value(5)},
      {"a date as the bottom", std::nullopt, zx::Value(zx::Date::fromYmd(2020, 1, 1))},
  };
  for (const Case& c : cases) {
    Refusal r = refusalOf([&] { t.setScope(c.top, c.bottom); });
    EXPECT_EQ(r.code, 1120u) << c.what;
    EXPECT_EQ(r.file, bag) << c.what;
    zx::ScopeRange s = t.scope();
    EXPECT_EQ(s.top, std::optional<zx::Value>(zx::Value("B"))) << c.what;
    EXPECT_EQ(s.bottom, std::optional<zx::Value>(zx::Value("C"))) << c.what;
    EXPECT_EQ(t.keyCount(), namesBetween("B", "C").size()) << c.what;
  }

  // In record-number order a scope has nothing to limit; opening both
  // sides is no error.
  t.setOrder(0u);
  Refusal r = refusalOf([&] { t.setScope(zx::Value("A"), std::nullopt); });
  EXPECT_EQ(r.code, 1152u);
  EXPECT_EQ(r.file, path);
  t.setScope(std::nullopt, std::nullopt);
  t.clearScope();
}

TEST_F(ApiScope, KeyPositionsCountWithinTheScopesAndGoBack) {
  zx::Table t = open(kNames);
  t.setScope(zx::Value("B"), zx::Value("C"));
  std::vector<std::string> shown = namesBetween("B", "C");
  for (uint32_t n = 1; n <= shown.size(); ++n) {
    ASSERT_TRUE(t.goToKeyPosition(n)) << n;
    EXPECT_EQ(t.keyPosition(), n);
    EXPECT_EQ(trimmed(t.keyValue().string()), shown[n - 1]) << n;
  }
  uint32_t count = static_cast<uint32_t>(shown.size());
  for (uint32_t n : {0u, count + 1}) {
    EXPECT_FALSE(t.goToKeyPosition(n)) << n;
    EXPECT_TRUE(t.eof()) << n;
    EXPECT_EQ(t.keyPosition(), count + 1) << "the end of the file has no key: " << n;
  }
  // a record outside the scopes has no position inside them
  t.go(1);  // Dan
  EXPECT_EQ(t.keyPosition(), count + 1);

  // In record-number order there are no keys to count or go to.
  t.setOrder(0u);
  EXPECT_EQ(t.keyCount(), 0u);
  EXPECT_EQ(t.keyPosition(), 0u);
  EXPECT_TRUE(t.keyValue().isNil());
  Refusal r = refusalOf([&] { t.goToKeyPosition(1); });
  EXPECT_EQ(r.code, 1152u);
  EXPECT_EQ(r.file, path);
  EXPECT_EQ(t.recno(), 1u) << "a refused move does not move";
}

TEST_F(ApiScope, ASeekForTheLastRecordPassesTheEqualKeys) {
  zx::Table t = open(kNames);
  struct Case {
    const char* key;
    bool soft, last;
    bool found;
    uint32_t recno;  // 0: the end of the file
  } cases[] = {
      {"Bob", false, false, true, 5},
      {"Bob", false, true, true, 7},
      {"B", false, true, true, 7},     // a prefix: the last name beginning with it
      {"C", false, true, true, 9},     // Cz
      {"Bz", false, true, false, 0},
      {"Bz", true, true, false, 6},    // soft: the next greater key, Cid
  };
  for (const Case& c : cases) {
    t.go(2);
    EXPECT_EQ(t.seek(zx::Value(c.key), c.soft, c.last), c.found) << c.key << " last " << c.last;
    EXPECT_EQ(c.recno == 0 ? t.eof() : t.recno() == c.recno, true) << c.key << " at " << t.recno();
  }
  // inside a scope the last key is that of the scope
  t.setScope(zx::Value("B"), zx::Value("Bea"));
  EXPECT_TRUE(t.seek(zx::Value("B"), false, true));
  EXPECT_EQ(t.recno(), 2u);
}

TEST_F(ApiScope, TheOrderCountIsTheDriversOverEveryBag) {
  zx::Table t = open(kNames);
  zx::OrderOptions other;
  other.bag = t.bagPath("x");
  t.createOrder("N", "N", other);
  t.createOrder("N2", "-N", other);
  EXPECT_EQ(t.orderCount(), 3u);
  EXPECT_EQ(t.orderList().size(), 3u);
  t.close();

  // The DBF driver has no orders: nothing to count, scope or go to.
  zx::Table plain = zx::openTable(path, dbftest::options("P", false, false, "DBF"));
  EXPECT_EQ(plain.orderCount(), 0u);
  EXPECT_EQ(plain.keyCount(), 0u);
  EXPECT_TRUE(plain.keyValue().isNil());
  EXPECT_FALSE(plain.scope().top.has_value());
  plain.clearScope();
  EXPECT_NE(refusalOf([&] { plain.setScope(zx::Value("B"), std::nullopt); }).code, 0u);
  Refusal r = refusalOf([&] { plain.goToKeyPosition(1); });
  EXPECT_NE(r.code, 0u);
  EXPECT_EQ(r.file, path);
}

// After flush() the files on disk are what the close leaves: nothing of
// the change waits in memory.
TEST_F(ApiScope, AFlushPutsTheIndexPagesOnDisk) {
  zx::Table t = open(kNames);
  std::string mdx = t.orderInfo(1).file;
  t.close();
  t = zx::openTable(path, dbftest::options("N", false, false, "ZELTIX"));
  for (int i = 0; i < 30; ++i) {
    t.append();
    t.put("NAME", "New" + std::to_string(i));
  }
  t.commit();
  std::string before = zx::test::readBytes(mdx);
  t.flush();
  std::string flushedDbf = zx::test::readBytes(path), flushedMdx = zx::test::readBytes(mdx);
  // compared as wholes: the bytes of a failure would fill the screen
  EXPECT_TRUE(flushedMdx != before) << "the new keys reach the file";
  t.close();
  EXPECT_TRUE(zx::test::readBytes(path) == flushedDbf) << path;
  EXPECT_TRUE(zx::test::readBytes(mdx) == flushedMdx) << mdx;
}

}  // namespace
