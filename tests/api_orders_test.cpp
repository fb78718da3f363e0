// The public API's order bags on the ZELTIX driver: bag names resolved
// beside the table, the production flag, new orders that keep the open
// bags open (also when the creation fails), and deleting the tag of one
// bag when another holds the same name.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

class ApiOrders : public DbfTest {
 protected:
  // p.dbf with five PEOPLE rows, open exclusive on ZELTIX.
  zx::Table open() {
    path = makePeople("p.dbf", 5);
    return zx::openTable(path, dbftest::options("P", false, false, "ZELTIX"));
  }
  static zx::OrderOptions in(const std::string& bag) {
    zx::OrderOptions o;
    o.bag = bag;
    return o;
  }
  // "TAG@bag-file-name" for each order, by position.
  static std::vector<std::string> layout(const zx::Table& t) {
    std::vector<std::string> out;
    for (const zx::OrderInfo& o : t.orderList())
      out.push_back(o.tag + "@" + std::filesystem::path(o.file.empty() ? o.bag : o.file).filename().string());
    return out;
  }
  std::string path;
};

using Layout = std::vector<std::string>;

TEST_F(ApiOrders, BagNamesResolveBesideTheTable) {
  zx::Table t = open();
  zx::test::writeBytes(dir.file("V.MDX"), "");
  std::string sub = dir.file("sub");
  std::filesystem::create_directory(sub);
  struct Case {
    std::string name;  // as given
    std::string path;  // bagPath()
  } cases[] = {
      {"", dir.file("p.mdx")},                // the production index
      {"v", dir.file("V.MDX")},               // an existing file under another case
      {"new", dir.file("new.mdx")},           // a new file gets .mdx
      {"new.idx", dir.file("new.idx")},       // an extension given stays
      {sub + "/q", sub + "/q.mdx"},           // a directory given stays
  };
  for (const Case& c : cases) EXPECT_EQ(t.bagPath(c.name), c.path) << "'" << c.name << "'";

  // Capitals in the table's extension give a new bag capitals.
  zx::Table upper = zx::openTable(makePeople("U.DBF", 1), dbftest::options("U"));
  EXPECT_EQ(upper.bagPath(), dir.file("U.MDX"));
  EXPECT_EQ(upper.bagPath("other"), dir.file("other.MDX"));

  // A name of an open bag answers what orderInfo() reports for it.
  t.createOrder("NAME", "NAME", in(t.bagPath()));
  t.createOrder("AGE", "AGE", in(t.bagPath("x")));
  t.close();
  t = zx::openTable(path, dbftest::options("P", false, false, "ZELTIX"));  // the production index opens itself
  t.openBag(dir.file("x.mdx"));
  zx::OrderInfo production = t.orderInfo(1), other = t.orderInfo(2);
  for (const char* name : {"", "P", "p.mdx"}) EXPECT_EQ(t.bagPath(name), production.bag) << name;
  EXPECT_EQ(t.bagPath("X"), other.bag);
  EXPECT_TRUE(production.production);
  EXPECT_FALSE(other.production);
}

// The driver makes the production index's first tag the controlling order
// when it opens it with the table; a program gets the table in record
// order on record 1 all the same, with the tags open to choose from.
TEST_F(ApiOrders, ATableOpensInRecordOrderWithItsProductionIndexOpen) {
  zx::Table t = open();
  t.createOrder("AGE", "AGE", zx::OrderOptions{"", "", false, true});  // record 5 first
  t.close();
  t = zx::openTable(path, dbftest::options("P", false, false, "ZELTIX"));
  EXPECT_EQ(t.order(), "");
  EXPECT_EQ(t.orderCount(), 1u);
  EXPECT_EQ(t.recno(), 1u);
  t.skip(1);
  EXPECT_EQ(t.recno(), 2u);
  EXPECT_EQ(t.orderKeyCount(1), 5u);
  t.setOrder("AGE");
  t.top();
  EXPECT_EQ(t.recno(), 5u);
  zx::TableStructure st = t.structure();
  EXPECT_TRUE(st.productionIndex);
  EXPECT_EQ(st.records, 5u);
  EXPECT_EQ(st.recordLength, 31u);
  EXPECT_EQ(st.memoBlockSize, 0u);
  EXPECT_EQ(st.fields.size(), 5u);
}

TEST_F(ApiOrders, ANewOrderKeepsTheOpenBagsInTheirOrder) {
  zx::Table t = open();
  t.createOrder("NAME", "NAME", in(t.bagPath()));
  t.createOrder("AGE", "AGE", in(t.bagPath("x")));
  t.createOrder("PAY", "PAY", in(t.bagPath("y")));
  EXPECT_EQ(layout(t), (Layout{"NAME@p.mdx", "AGE@x.mdx", "PAY@y.mdx"}));
  EXPECT_EQ(t.order(), "PAY");

  // a bag not open comes last, on the new order's first record; one open
  // takes the tag where it is
  t.createOrder("BORN", "BORN", in(t.bagPath("z")));
  t.closeBags(t.bagPath("z"));
  t.setOrder("NAME");
  zx::OrderOptions latest = in(t.bagPath("z"));
  latest.descending = true;
  t.createOrder("DBORN", "BORN", latest);
  EXPECT_EQ(layout(t), (Layout{"NAME@p.mdx", "AGE@x.mdx", "PAY@y.mdx", "BORN@z.mdx", "DBORN@z.mdx"}));
  EXPECT_EQ(t.orderInfo(0).position, 5u);
  EXPECT_EQ(t.recno(), 5u);
  t.createOrder("AGE2", "AGE", in(t.bagPath("x")));
  EXPECT_EQ(layout(t),
            (Layout{"NAME@p.mdx", "AGE@x.mdx", "AGE2@x.mdx", "PAY@y.mdx", "BORN@z.mdx", "DBORN@z.mdx"}));
  EXPECT_EQ(t.order(), "AGE2");

  // A key the driver refuses in a new bag: the bags and the controlling
  // order are those of before.
  t.setOrder("PAY");
  std::string err = errorOf([&] { t.createOrder("BAD", "OK", in(t.bagPath("w"))); });
  EXPECT_NE(err.find("w.mdx"), std::string::npos) << err;
  EXPECT_EQ(layout(t),
            (Layout{"NAME@p.mdx", "AGE@x.mdx", "AGE2@x.mdx", "PAY@y.mdx", "BORN@z.mdx", "DBORN@z.mdx"}));
  EXPECT_EQ(t.orderInfo(0).position, 4u);
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
}

// A new bag takes the case of its table's extension, named or not, and is
// reported under the name it has on disk.
TEST_F(ApiOrders, ANewBagTakesTheCaseOfItsTablesExtension) {
  struct Case {
    const char* table;       // created
    const char* production;  // its production index
    const char* more;        // the bag "more" beside it
  } cases[] = {{"kid.dbf", "kid.mdx", "more.mdx"}, {"BIG.DBF", "BIG.MDX", "more.MDX"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    zx::Table t = zx::openTable(makePeople(c.table, 2), dbftest::options("", false, false, "ZELTIX"));
    t.createOrder("NAME", "NAME");
    t.createOrder("AGE", "AGE", in("more"));
    EXPECT_TRUE(zx::test::fileExists(dir.file(c.production)));
    EXPECT_TRUE(zx::test::fileExists(dir.file(c.more)));
    EXPECT_EQ(t.orderInfo(1).bag, dir.file(c.production));
    EXPECT_EQ(t.orderInfo(2).bag, dir.file(c.more));
    t.close();
    std::filesystem::remove(dir.file(c.more));
  }
}

TEST_F(ApiOrders, DeletingTheTagOfOneBagLeavesTheSameNameInAnother) {
  zx::Table t = open();
  t.createOrder("NAME", "NAME", in(t.bagPath()));
  t.createOrder("AGE", "AGE", in(t.bagPath()));
  t.createOrder("NAME", "AGE", in(t.bagPath("x")));
  t.setOrder("AGE");
  t.go(3);
  t.deleteOrder("NAME", t.bagPath("x"));
  EXPECT_EQ(layout(t), (Layout{"NAME@p.mdx", "AGE@p.mdx"}));
  EXPECT_EQ(t.order(), "AGE");
  EXPECT_EQ(t.recno(), 3u);

  std::string err = errorOf([&] { t.deleteOrder("NAME", t.bagPath("nope")); });
  EXPECT_NE(err.find("nope.mdx"), std::string::npos) << err;
  EXPECT_EQ(layout(t), (Layout{"NAME@p.mdx", "AGE@p.mdx"}));
}

// A build tells its callback how far it has come; one the callback stops
// leaves nothing half built: the tag is deleted, and the bags and the
// controlling order are those of before.
TEST_F(ApiOrders, AProgressCallbackIsToldHowFarTheBuildIsAndMayStopIt) {
  path = makePeople("p.dbf", 2500);
  zx::Table t = zx::openTable(path, dbftest::options("P", false, false, "ZELTIX"));
  std::vector<uint64_t> told;
  auto record = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 2500u);
    told.push_back(done);
    return true;
  };
  EXPECT_TRUE(t.createOrder("NAME", "NAME", in(t.bagPath()), record));
  ASSERT_GE(told.size(), 500u) << "often enough for a bar";
  EXPECT_LE(told.size(), 2500u);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_LE(told.back(), 2500u);
  EXPECT_EQ(t.keyCount(), 2500u);
  t.createOrder("AGE", "AGE", in(t.bagPath("x")));
  t.setOrder("NAME");

  struct Case {
    const char* what;
    const char* tag;   // the tag to make in x.mdx
    bool throws;       // the callback throws instead of answering false
    Layout after;      // the orders left
  } cases[] = {
      {"a new tag stopped", "PAY", false, {"NAME@p.mdx", "AGE@x.mdx"}},
      {"a new tag whose callback throws", "PAY", true, {"NAME@p.mdx", "AGE@x.mdx"}},
      {"a tag that replaces one of its name", "AGE", false, {"NAME@p.mdx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    auto stop = [&](uint64_t, uint64_t) {
      if (++calls < 10) return true;
      if (c.throws) throw std::runtime_error("enough");
      return false;
    };
    bool made = true;
    std::string thrown;
    try {
      made = t.createOrder(c.tag, "PAY", in(t.bagPath("x")), stop);
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_FALSE(made && thrown.empty());
    EXPECT_EQ(thrown, c.throws ? "enough" : "");
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(layout(t), c.after);
    EXPECT_EQ(t.order(), "NAME");
    EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
  }
  t.close();
  t = zx::openTable(path, dbftest::options("P", false, false, "ZELTIX"));
  t.openBag(dir.file("x.mdx"));
  EXPECT_EQ(layout(t), (Layout{"NAME@p.mdx"})) << "nothing half built on disk either";
}

}  // namespace
