/*
** Tests of the driver's order information (OrderQuery, slot 66) on a real
** table with two order bags opened through the ZELTIX driver: each code
** asked by name, by number and with a bag name, for an order that exists
** and one that does not, and codes the driver leaves to its parent; the
** key count of a shared tag another process has grown.
**
** Layout: the fixture, answers about one order, the numbered list.
*/
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/host.h"
#include "tests/support/temp_dir.h"
#include "zeltix/zeltix.h"

namespace {

using zx::test::TempDir;

const HostServices* hs() { return HostServicesGet(); }

// One request: order value, optional bag name; released when it goes.
struct Query {
  BagRequest req{};  // the request
  Query(const zx::Value& order, const std::string& bag = "") {
    if (order.isString()) hs()->putString(&req.order, order.string().data(), order.string().size());
    else if (order.isNumber()) hs()->putInteger(&req.order, static_cast<int64_t>(order.number()));
    if (!bag.empty()) req.bagName = hs()->symbolFromText(bag.c_str());
  }
  ~Query() {
    if (req.order.type != ITEM_NONE) hs()->releaseValue(&req.order);
    if (req.result.type != ITEM_NONE) hs()->releaseValue(&req.result);
  }
  std::string text() const { return hs()->stringText(&req.result); }
  int64_t number() const { return req.result.type == ITEM_FLOAT ? (int64_t)req.result.v.d : req.result.v.l; }
};

class OrderInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zx::setDriverDirectory(ZX_BINARY_DIR);
    path = dir.file("t.dbf");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(path, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}}, create);
    zx::OpenOptions open;
    open.driver = "ZELTIX";
    t = zx::openTable(path, open);
    t.append();
    t.put("NAME", zx::Value("bob"));
    t.put("AMT", zx::Value::number(5, 8, 2));
    t.commit();
    t.append();
    t.put("NAME", zx::Value("Ann"));
    t.put("AMT", zx::Value::number(-2, 8, 2));
    t.commit();
    // bag a: NAME, AMT; bag b: LOW (descending, unique)
    zx::OrderOptions a;
    a.bag = dir.file("a.mdx");
    t.createOrder("NAME", "UPPER(NAME)", a);
    a.forExpr = "AMT > 0";
    t.createOrder("AMT", "AMT", a);
    zx::OrderOptions b;
    b.bag = dir.file("b.mdx");
    b.unique = true;
    b.descending = true;
    t.createOrder("LOW", "LOWER(NAME)", b);
    t.closeBags();
    t.openBag(dir.file("a.mdx"));
    t.openBag(dir.file("b.mdx"));
    t.setOrder("AMT");
    t.go(1);
  }
  void TearDown() override { zx::closeAll(); }
  int32_t ask(uint32_t code, Query& q) { return SELF_OrderQuery(t.workArea(), code, &q.req); }

  TempDir dir;
  std::string path;
  zx::Table t;
};

TEST_F(OrderInfoTest, AnswersAboutOneOrder) {
  struct Case {
    uint32_t code;         // information code
    zx::Value order;       // order value
    const char* bag;       // bag name, "" none
    uint32_t resultType;   // type of the answer
    const char* text;      // string answers
    int64_t number;        // other answers
  } cases[] = {
      {2, zx::Value("name"), "", ITEM_STRING, "UPPER(NAME)", 0},
      {2, zx::Value(), "", ITEM_STRING, "AMT", 0},               // the controlling order
      {1, zx::Value(2), "", ITEM_STRING, "AMT > 0", 0},
      {1, zx::Value(1), "", ITEM_STRING, "", 0},
      {5, zx::Value(0), "", ITEM_STRING, "AMT", 0},
      {5, zx::Value(3), "", ITEM_STRING, "LOW", 0},
      {5, zx::Value(4), "", ITEM_STRING, "", 0},
      {6, zx::Value("LOW"), "", ITEM_INTEGER, "", 3},
      {6, zx::Value(1), "b", ITEM_INTEGER, "", 0},               // order 1 is not in bag b
      {6, zx::Value(3), "b", ITEM_INTEGER, "", 3},
      {6, zx::Value("NOPE"), "", ITEM_INTEGER, "", 0},
      {7, zx::Value("LOW"), "", ITEM_STRING, "", 0},             // checked below
      {22, zx::Value("LOW"), "", ITEM_LOGICAL, "", 1},
      {22, zx::Value("NAME"), "", ITEM_LOGICAL, "", 0},
      {23, zx::Value("AMT"), "", ITEM_LOGICAL, "", 1},
      {43, zx::Value("LOW"), "", ITEM_LOGICAL, "", 1},
      {43, zx::Value("NOPE"), "", ITEM_LOGICAL, "", 0},
      {25, zx::Value("NAME"), "", ITEM_INTEGER, "", 10},
      {25, zx::Value("AMT"), "", ITEM_INTEGER, "", 12},
      {28, zx::Value("AMT"), "", ITEM_INTEGER, "", 2},
      {24, zx::Value("NAME"), "", ITEM_INTEGER, "", ITEM_STRING},
      {38, zx::Value("NAME"), "", ITEM_STRING, "BOB       ", 0},
      {26, zx::Value("NAME"), "", ITEM_INTEGER, "", 2},
      {26, zx::Value("AMT"), "", ITEM_INTEGER, "", 1},           // only AMT > 0
      {3, zx::Value("NAME"), "", ITEM_INTEGER, "", 2},           // BOB after ANN
      {4, zx::Value("AMT"), "", ITEM_INTEGER, "", 1},
      {3, zx::Value("NOPE"), "", ITEM_INTEGER, "", 0},
      {44, zx::Value(), "", ITEM_INTEGER, "", 3},                // every bag
      {44, zx::Value(3), "", ITEM_INTEGER, "", 1},               // bag b
      {44, zx::Value("AMT"), "", ITEM_INTEGER, "", 2},           // bag a
  };
  for (const Case& c : cases) {
    Query q(c.order, c.bag);
    std::string what = "code " + std::to_string(c.code) + " " + c.order.text() + " " + c.bag;
    ASSERT_EQ(ask(c.code, q), 0) << what;
    ASSERT_EQ(q.req.result.type, c.resultType) << what;
    if (c.code == 7) {
      EXPECT_EQ(q.text(), dir.file("b.mdx")) << what;
    } else if (c.resultType == ITEM_STRING) {
      EXPECT_EQ(q.text(), c.text) << what;
    } else {
      EXPECT_EQ(q.number(), c.number) << what;
    }
  }
}

TEST_F(OrderInfoTest, MissingOrdersAndOtherCodes) {
  {
    Query q(zx::Value("NOPE"));
    EXPECT_EQ(ask(38, q), -1) << "no key value without an order";
    EXPECT_EQ(q.req.result.type, static_cast<uint32_t>(ITEM_NONE)) << "result left alone";
    EXPECT_EQ(ask(25, q), 0);
    EXPECT_EQ(q.req.result.type, static_cast<uint32_t>(ITEM_NONE));
  }
  {
    Query q(zx::Value("LOW"));
    ASSERT_EQ(ask(21, q), 0);
    EXPECT_EQ(q.req.result.type, static_cast<uint32_t>(ITEM_HANDLE));
    EXPECT_GT(q.req.result.v.l, 0);
    ASSERT_EQ(ask(20, q), 0);
    EXPECT_NE(q.text().find("b."), std::string::npos) << q.text();
  }
  Query ext(zx::Value{});
  EXPECT_EQ(SELF_OrderQuery(t.workArea(), 8, &ext.req), 0);
  EXPECT_EQ(ext.text(), ".MDX");
  Query none(zx::Value{});
  const RddMethod* methods = t.workArea()->methods;
  EXPECT_EQ(RDD_CALL(methods, SLOT_OrderQuery, METHOD_OrderQuery)(nullptr, 8, &none.req), 0);
  EXPECT_EQ(none.text(), ".MDX") << "code 8 needs no work area";
  EXPECT_NE(RDD_CALL(methods, SLOT_OrderQuery, METHOD_OrderQuery)(nullptr, 2, &none.req), 0);
  // a record without a key stands behind every key; the phantom too
  t.go(2);
  Query amt(zx::Value("AMT"));
  ASSERT_EQ(ask(3, amt), 0);
  EXPECT_EQ(amt.number(), 2);
  t.skip(1);  // from the place its key -2 gives it: the key 5 of record 1
  EXPECT_EQ(t.recno(), 1u);
  t.skip(1);
  ASSERT_TRUE(t.eof());
  Query name(zx::Value("NAME"));
  ASSERT_EQ(ask(3, name), 0);
  EXPECT_EQ(name.number(), 3);
  // the parent answers codes the driver leaves to it
  Query other(zx::Value(1));
  EXPECT_EQ(ask(9, other), 0);
  EXPECT_EQ(other.number(), 0);
}

TEST_F(OrderInfoTest, TheApiListsEveryOrder) {
  std::vector<zx::OrderInfo> list = t.orderList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].tag, "NAME");
  EXPECT_EQ(list[1].forExpr, "AMT > 0");
  EXPECT_EQ(list[1].bag, dir.file("a.mdx"));
  EXPECT_TRUE(list[2].unique && list[2].descending);
  EXPECT_EQ(t.orderInfo(0).tag, "AMT");
  t.setOrder(0u);
  EXPECT_EQ(t.orderInfo(0).position, 0u);
  t.setOrder("LOW", dir.file("b.mdx"));
  EXPECT_EQ(t.orderInfo(0).position, 3u);
}

// The key count of a shared tag that is not the controlling one, after
// another process has grown it past its first root page: the count walks
// the tag's tree as it is in the file now.
TEST(OrderInfoShared, KeyCountOfAnotherTagSeesTheTreeAnotherProcessGrew) {
  zx::setDriverDirectory(ZX_BINARY_DIR);
  TempDir dir;
  std::string path = dir.file("s.dbf");
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  zx::createTable(path, {{"NAME", 'C', 10, 0}, {"N", 'N', 6, 0}}, create);
  zx::OpenOptions open;
  open.driver = "ZELTIX";
  {
    zx::Table t = zx::openTable(path, open);
    t.createOrder("NAME", "NAME");
    t.createOrder("N", "N");
    t.append();
    t.put("N", zx::Value(1));
    t.commit();
    t.close();
  }
  open.shared = true;
  zx::Table t = zx::openTable(path, open);
  t.setOrder("NAME");
  Query before(zx::Value("N"));
  ASSERT_EQ(SELF_OrderQuery(t.workArea(), 26, &before.req), 0);
  ASSERT_EQ(before.number(), 1);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int ok = 0;
    try {
      zx::OpenOptions second = open;
      second.alias = "OTHER";
      zx::Table other = zx::openTable(path, second);
      for (int i = 2; i <= 400; ++i) {
        other.append();
        other.put("N", zx::Value(i));
        other.commit();
        other.unlock();
      }
      other.close();
      ok = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Query after(zx::Value("N"));
  ASSERT_EQ(SELF_OrderQuery(t.workArea(), 26, &after.req), 0);
  EXPECT_EQ(after.number(), 400);
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
  zx::closeAll();
}

// With texts converted to the table's code page, the key value comes back
// in the program's character set.
TEST(OrderInfoConversion, KeyValueIsInTheProgramsCharacterSet) {
  zx::setDriverDirectory(ZX_BINARY_DIR);
  TempDir dir;
  int64_t before = zx::option(1);
  zx::setOption(1, 1);
  std::string path = dir.file("w.dbf");
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  zx::createTable(path, {{"NAME", 'C', 4, 0}}, create);
  zx::OpenOptions open;
  open.driver = "ZELTIX";
  zx::Table t = zx::openTable(path, open);
  t.append();
  t.put("NAME", zx::Value("été"));  // the work area holds it in Windows-1252
  t.commit();
  zx::OrderOptions bag;
  bag.bag = dir.file("w2.mdx");
  t.createOrder("NAME", "NAME", bag);
  t.go(1);
  Query q(zx::Value("NAME"));
  EXPECT_EQ(SELF_OrderQuery(t.workArea(), 38, &q.req), 0);
  EXPECT_EQ(q.text(), "\xE9t\xE9 ");
  zx::closeAll();
  zx::setOption(1, before);
}

}  // namespace
