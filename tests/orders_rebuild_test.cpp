// Rebuild, pack, zap, flush and order deletion through the driver's methods
// on real tables in a work area with the driver stacked on the DBF driver:
// a bag of character, numeric and date tags with a FOR tag and a unique
// tag, and a second bag.  After each operation the index checker must find
// nothing, and the bags must hold no lost pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/area.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "orders/create.h"
#include "orders/orders.h"
#include "tests/support/cli_run.h"
#include "tests/support/io_support.h"
#include "tests/support/keys_support.h"
#include "tests/support/orders_support.h"
#include "zeltix/zeltix.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using keyst::create;
using keyst::joined;
using ordt::tagNames;

const HostServices* host() { return zxHost(); }

int32_t addBag(keyst::Area& area, const char* name) {
  BagRequest open{};
  open.bagName = host()->symbolFromText(name);
  return SELF_AddBag(area.lpa(), &open);
}

// Deletes an order: a tag name (or "" for none given) and a bag name ("" = none).
int32_t deleteOrder(keyst::Area& area, const std::string& tag, const char* bag = "") {
  BagRequest req{};
  if (bag[0] != 0) req.bagName = host()->symbolFromText(bag);
  if (!tag.empty()) host()->putString(&req.order, tag.data(), tag.size());
  int32_t r = SELF_DeleteOrder(area.lpa(), &req);
  if (req.order.type != ITEM_NONE) host()->releaseValue(&req.order);
  return r;
}

// Deletes order number n (counted over all open bags), within bag when given.
int32_t deleteNumber(keyst::Area& area, int64_t n, const char* bag = "") {
  BagRequest req{};
  if (bag[0] != 0) req.bagName = host()->symbolFromText(bag);
  req.order.type = ITEM_INTEGER;
  req.order.v.l = n;
  return SELF_DeleteOrder(area.lpa(), &req);
}

uint32_t recordCount(keyst::Area& area) {
  uint32_t n = 0;
  EXPECT_EQ(SELF_RecordCount(area.lpa(), &n), 0);
  return n;
}

uint32_t tagCount(MdxFile* mdx) { return mdx->header[MDX_HDR_TAG_COUNT]; }

class RebuildTest : public ::testing::Test {
 protected:
  // A table of records rows; bag "main" with five tags, bag "second" with
  // one, both open in area (main first).
  void build(keyst::Area& area) {
    ASSERT_EQ(create(area, {.tag = "BYAMT2", .key = "AMT", .bag = "second", .forExpr = "AMT > 0"}), 0);
    ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "main"}), 0);
    ASSERT_EQ(create(area, {.tag = "BYAMT", .key = "AMT", .bag = "main"}), 0);
    ASSERT_EQ(create(area, {.tag = "BYBORN", .key = "BORN", .bag = "main"}), 0);
    ASSERT_EQ(create(area, {.tag = "ACT", .key = "NAME", .bag = "main", .forExpr = "ACTIVE"}), 0);
    ASSERT_EQ(create(area, {.tag = "UNAME", .key = "NAME", .bag = "main", .unique = true}), 0);
    ASSERT_EQ(addBag(area, "second"), 0);
    ASSERT_EQ(zxAreaExtension(area.lpa())->bagCount, 2u);
  }
  void fill(uint32_t records) {
    table = path("stock.dbf");
    keyst::makeStockTable(table, records, 950);
  }
  std::string path(const char* name) { return dir.file(name); }

  // A rebuilt bag has no free pages and ends where its pages end.
  void expectCompact(MdxFile* mdx, const std::string& file) {
    EXPECT_EQ(mdx->freeListHead, 0u);
    EXPECT_EQ(mdx->freeBlockCount, 0u);
    EXPECT_EQ(std::filesystem::file_size(file), uint64_t{mdx->nextFreeBlock} * MDX_BLOCK_SIZE);
  }

  zx::test::TempDir dir;
  std::string table;
};

TEST_F(RebuildTest, PackRemovesDeletedRecordsKeysFromEveryTagOfEveryBag) {
  fill(300);
  keyst::Area area(table, 951);
  build(area);
  MdxFile* main = area.bag(1);
  uint32_t controlling = FindTag(main, 0, "BYBORN", nullptr);
  main->ActiveTag = controlling;
  zxAreaExtension(area.lpa())->activeBag = 1;
  for (uint32_t r = 1; r <= 300; r += 3) ASSERT_EQ(area.remove(r), 0);
  for (uint32_t r = 2; r <= 300; r += 7) ASSERT_EQ(area.change(r, keyst::stockRecord(r + 500)), 0);

  ASSERT_EQ(SELF_PackTable(area.lpa()), 0);
  EXPECT_EQ(recordCount(area), 200u);
  EXPECT_EQ(joined(area.verify()), "");
  EXPECT_EQ(keyst::entries(main, FindTag(main, 0, "BYNAME", nullptr)).size(), 200u);
  expectCompact(main, path("main.mdx"));
  expectCompact(area.bag(2), path("second.mdx"));
  // The controlling order stays, and the work area is on a record.
  EXPECT_EQ(zxAreaExtension(area.lpa())->activeBag, 1u);
  EXPECT_EQ(main->ActiveTag, controlling);
  EXPECT_FALSE(area.lpa()->fEof);

  // The rebuilt tags stay current and read back from the files.
  for (uint32_t i = 1; i <= 120; i++) ASSERT_EQ(area.append(keyst::stockRecord(i * 5)), 0);
  for (uint32_t r = 1; r <= 320; r += 11) ASSERT_EQ(area.change(r, keyst::stockRecord(r * 3)), 0);
  EXPECT_EQ(joined(area.verify()), "");
  area.close();
  keyst::Area again(table, 952);
  ASSERT_EQ(addBag(again, "main"), 0);
  ASSERT_EQ(addBag(again, "second"), 0);
  EXPECT_EQ(tagCount(again.bag(1)), 5u);
  EXPECT_EQ(joined(again.verify()), "");
}

TEST_F(RebuildTest, ZapLeavesEmptyTagsInACompactFileAndThePhantomRecord) {
  fill(250);
  keyst::Area area(table, 953);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "three"}), 0);
  ASSERT_EQ(create(area, {.tag = "BYAMT", .key = "AMT", .bag = "three", .forExpr = "AMT > 0"}), 0);
  ASSERT_EQ(create(area, {.tag = "BYBORN", .key = "BORN", .bag = "three", .unique = true}), 0);
  for (uint32_t r = 1; r <= 250; r += 2) ASSERT_EQ(area.remove(r), 0);
  ASSERT_EQ(SELF_ClearTable(area.lpa()), 0);

  EXPECT_EQ(recordCount(area), 0u);
  EXPECT_TRUE(area.lpa()->fEof);
  MdxFile* bag = area.bag(1);
  EXPECT_EQ(std::filesystem::file_size(path("three.mdx")), 8192u);
  for (uint32_t slot = 1; slot <= 3; slot++) {
    EXPECT_TRUE(keyst::entries(bag, slot).empty()) << slot;
    EXPECT_EQ(leGet32(bag->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE), 2 + 2 * slot);
    EXPECT_EQ(leGet32(bag->tagHeader[slot] + MDX_TH_ROOT), 8 + 2 * slot);
  }
  expectCompact(bag, path("three.mdx"));
  EXPECT_EQ(joined(area.verify()), "");

  // An emptied bag takes new records and reads back after a reopen.
  for (uint32_t i = 1; i <= 200; i++) ASSERT_EQ(area.append(keyst::stockRecord(i)), 0);
  EXPECT_EQ(joined(area.verify()), "");
  area.close();
  keyst::Area again(table, 954);
  ASSERT_EQ(addBag(again, "three"), 0);
  EXPECT_EQ(keyst::entries(again.bag(1), 1).size(), 200u);
  EXPECT_EQ(joined(again.verify()), "");
}

TEST_F(RebuildTest, RebuildRefillsStaleTagsAndDropsFreePages) {
  fill(300);
  keyst::Area area(table, 955);
  build(area);
  MdxFile* main = area.bag(1);
  // Stale tags: keys taken out behind the driver's back, a tag removed
  // (its pages on the free list).
  ASSERT_EQ(RemoveTag(main, "BYAMT"), 0);
  ASSERT_EQ(CommitBag(main), 0);
  EXPECT_GT(main->freeBlockCount, 0u);
  main->ActiveTag = FindTag(main, 0, "ACT", nullptr);
  for (uint32_t r = 1; r <= 60; r++) {
    ASSERT_EQ(EvaluateCurrentKey(area.lpa(), main, r) == 0 ? 0 : 1, 0);
    (void)mdxRemoveKey(main, main->TagInfo[main->ActiveTag]->currentKey, r);
  }
  EXPECT_NE(joined(area.verify()), "");

  ASSERT_EQ(SELF_RebuildOrders(area.lpa()), 0);
  EXPECT_EQ(joined(area.verify()), "");
  // Only the records passing the condition are entered; one per name in the unique tag.
  EXPECT_EQ(keyst::entries(main, FindTag(main, 0, "ACT", nullptr)).size(), 225u);
  EXPECT_EQ(keyst::entries(main, FindTag(main, 0, "UNAME", nullptr)).size(), 97u);
  expectCompact(main, path("main.mdx"));
  expectCompact(area.bag(2), path("second.mdx"));
  area.close();
  keyst::Area again(table, 956);
  ASSERT_EQ(addBag(again, "main"), 0);
  EXPECT_EQ(joined(again.verify()), "");
}

// A shared table is refused by the driver (1123); a read-only one by the
// parent for pack and zap, by the driver for rebuild and deletion (1106,
// general code 20).  A flush in between writes nothing either.
TEST_F(RebuildTest, ASharedOrReadOnlyTableIsRefusedAndEveryFileStaysAsItWas) {
  fill(120);
  {
    keyst::Area area(table, 957);
    build(area);
  }
  std::vector<uint8_t> dbf = mdxt::readFile(table), main = mdxt::readFile(path("main.mdx")),
                       second = mdxt::readFile(path("second.mdx"));
  struct Case {
    const char* what;
    int32_t (*call)(keyst::Area&);
    uint32_t readOnlyCode;  // the refusal of a read-only table
  };
  const Case cases[] = {
      {"pack", [](keyst::Area& a) { return SELF_PackTable(a.lpa()); }, 2010},
      {"zap", [](keyst::Area& a) { return SELF_ClearTable(a.lpa()); }, 2010},
      {"rebuild", [](keyst::Area& a) { return SELF_RebuildOrders(a.lpa()); }, 1106},
      {"delete order", [](keyst::Area& a) { return deleteOrder(a, "BYNAME"); }, 1106},
  };
  for (bool readOnly : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (readOnly ? ", read-only" : ", shared"));
      {
        keyst::Area area(table, 958, !readOnly, readOnly);
        ASSERT_EQ(addBag(area, "main"), 0);
        ASSERT_EQ(addBag(area, "second"), 0);
        if (!readOnly) {
          ASSERT_EQ(area.remove(5), 0);
          ASSERT_EQ(area.recall(5), 0);
        }
        EXPECT_EQ(SELF_FlushArea(area.lpa()), 0);
        keyst::Errors errors;
        EXPECT_NE(c.call(area), 0);
        ASSERT_EQ(errors.list.size(), 1u);
        EXPECT_EQ(errors.list[0].driverCode, readOnly ? c.readOnlyCode : 1123u);
        EXPECT_EQ(errors.list[0].fileText, table);
        EXPECT_FALSE(errors.list[0].description.empty());
        EXPECT_EQ(tagCount(area.bag(1)), 5u);
        EXPECT_EQ(recordCount(area), 120u);
        EXPECT_EQ(joined(area.verify()), "");
      }
      EXPECT_EQ(mdxt::readFile(path("main.mdx")), main);
      EXPECT_EQ(mdxt::readFile(path("second.mdx")), second);
    }
  }
  EXPECT_EQ(mdxt::readFile(table).size(), dbf.size());
}

TEST_F(RebuildTest, DeleteOrderFreesTheTagsPagesAndKeepsTheOthers) {
  fill(400);
  keyst::Area area(table, 959);
  build(area);
  AreaExtension* ext = zxAreaExtension(area.lpa());
  MdxFile* main = area.bag(1);
  // BYBORN (slot 3) controls.
  ext->activeBag = 1;
  main->ActiveTag = FindTag(main, 0, "BYBORN", nullptr);
  ASSERT_EQ(main->ActiveTag, 3u);
  uint32_t freeBefore = main->freeBlockCount;
  uint32_t endBefore = main->nextFreeBlock;

  // Another tag, before the controlling one: it stays controlling, a slot lower.
  ASSERT_EQ(deleteOrder(area, "byname"), 0);
  EXPECT_EQ(tagNames(main), (std::vector<std::string>{"BYAMT", "BYBORN", "ACT", "UNAME"}));
  EXPECT_EQ(main->ActiveTag, 2u);
  EXPECT_EQ(ext->activeBag, 1u);
  EXPECT_EQ(tagCount(main), 4u);
  uint32_t freed = main->freeBlockCount - freeBefore;
  EXPECT_GE(freed, 4u);  // header page and at least one node page
  EXPECT_EQ(main->nextFreeBlock, endBefore);
  EXPECT_EQ(joined(area.verify()), "");  // includes the free list's walk

  // The freed pages take the next tag: the file does not grow.
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "main"}), 0);
  EXPECT_EQ(main->nextFreeBlock, endBefore);
  EXPECT_LT(main->freeBlockCount, freeBefore + freed);
  ext->activeBag = 1;
  main->ActiveTag = FindTag(main, 0, "BYBORN", nullptr);

  // No order value: the controlling order goes, natural order follows.
  uint32_t recno = area.lpa()->recno;
  ASSERT_EQ(deleteOrder(area, ""), 0);
  EXPECT_EQ(FindTag(main, 0, "BYBORN", nullptr), 0u);
  EXPECT_EQ(ext->activeBag, 0u);
  EXPECT_EQ(main->ActiveTag, 0u);
  EXPECT_EQ(area.lpa()->recno, recno);
  EXPECT_EQ(joined(area.verify()), "");
  EXPECT_EQ(deleteOrder(area, ""), 0);  // nothing controls: nothing goes
  EXPECT_EQ(tagCount(main), 4u);

  // A name both bags hold goes from the named bag, or else from the first.
  ASSERT_EQ(create(area, {.tag = "BYAMT2", .key = "AMT", .bag = "main"}), 0);
  ASSERT_EQ(addBag(area, "second"), 0);
  ASSERT_EQ(deleteOrder(area, "BYAMT2", "second"), 0);
  EXPECT_EQ(tagCount(area.bag(2)), 0u);
  EXPECT_NE(FindTag(area.bag(1), 0, "BYAMT2", nullptr), 0u);
  ASSERT_EQ(create(area, {.tag = "BYAMT2", .key = "AMT", .bag = "second"}), 0);
  ASSERT_EQ(addBag(area, "main"), 0);
  ASSERT_EQ(deleteOrder(area, "BYAMT2"), 0);
  EXPECT_EQ(FindTag(area.bag(1), 0, "BYAMT2", nullptr), 0u);
  EXPECT_NE(FindTag(area.bag(2), 0, "BYAMT2", nullptr), 0u);
  EXPECT_EQ(joined(area.verify()), "");

  // The last tag of a bag: the bag stays open with none; the files agree on reopen.
  ASSERT_EQ(deleteOrder(area, "BYAMT2", "second"), 0);
  EXPECT_EQ(tagCount(area.bag(2)), 0u);
  std::vector<std::string> left = tagNames(area.bag(1));
  area.close();
  keyst::Area again(table, 960);
  ASSERT_EQ(addBag(again, "main"), 0);
  ASSERT_EQ(addBag(again, "second"), 0);
  EXPECT_EQ(tagNames(again.bag(1)), left);
  EXPECT_EQ(tagCount(again.bag(2)), 0u);
  EXPECT_EQ(joined(again.verify()), "");
}

// Orders named by number count over all bags; with a bag name the number
// must lie in that bag.  No value means the controlling order: in natural
// order nothing goes, whatever tag a bag remembers.
TEST_F(RebuildTest, DeleteOrderByNumberOrWithoutValueTakesOnlyTheOrderMeant) {
  fill(150);
  keyst::Area area(table, 964);
  ASSERT_EQ(create(area, {.tag = "X", .key = "NAME", .bag = "second"}), 0);
  ASSERT_EQ(create(area, {.tag = "Y", .key = "AMT", .bag = "second"}), 0);
  ASSERT_EQ(create(area, {.tag = "A", .key = "NAME", .bag = "stock"}), 0);  // the production index
  ASSERT_EQ(create(area, {.tag = "B", .key = "AMT", .bag = "stock"}), 0);
  ASSERT_EQ(create(area, {.tag = "C", .key = "BORN", .bag = "stock"}), 0);
  ASSERT_EQ(addBag(area, "second"), 0);  // orders: A 1, B 2, C 3, X 4, Y 5
  AreaExtension* ext = area.ext();
  MdxFile* first = area.bag(1);
  MdxFile* other = area.bag(2);
  ASSERT_NE(first->header[MDX_HDR_PRODUCTION], 0);

  // Natural order; the production index remembers B, the other bag X.
  ext->activeBag = 0;
  first->ActiveTag = 2;
  other->ActiveTag = 1;
  std::vector<uint8_t> stock = mdxt::readFile(path("stock.mdx"));
  EXPECT_EQ(deleteOrder(area, ""), 0);
  EXPECT_EQ(deleteOrder(area, "", "second"), 0);
  EXPECT_EQ(tagNames(first), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(tagNames(other), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(mdxt::readFile(path("stock.mdx")), stock);

  // Order 5 of the second bag is Y, not the tag that bag remembers.
  ASSERT_EQ(deleteNumber(area, 5, "second"), 0);
  EXPECT_EQ(tagNames(other), (std::vector<std::string>{"X"}));
  // Order 2 without a bag name is B; the controlling order X stays.
  ext->activeBag = 2;
  ASSERT_EQ(deleteNumber(area, 2), 0);
  EXPECT_EQ(tagNames(first), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(ext->activeBag, 2u);
  EXPECT_EQ(other->ActiveTag, 1u);
  // Without a value, with the name of a bag that does not control: nothing.
  EXPECT_EQ(deleteOrder(area, "", "stock"), 0);
  EXPECT_EQ(tagCount(first), 2u);
  EXPECT_EQ(joined(area.verify()), "");

  area.close();
  keyst::Area again(table, 965);
  ASSERT_EQ(addBag(again, "stock"), 0);
  ASSERT_EQ(addBag(again, "second"), 0);
  EXPECT_EQ(tagNames(again.bag(1)), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(tagNames(again.bag(2)), (std::vector<std::string>{"X"}));
  EXPECT_EQ(joined(again.verify()), "");
}

// An order that is not there is an error naming the table and the order;
// no bag is written.
TEST_F(RebuildTest, DeleteOrderOfAnOrderNotOpenIsRefusedAndWritesNothing) {
  fill(60);
  keyst::Area area(table, 966);
  build(area);  // main: BYNAME BYAMT BYBORN ACT UNAME (1-5); second: BYAMT2 (6)
  ASSERT_EQ(SELF_FlushArea(area.lpa()), 0);
  ASSERT_EQ(host()->flushPages(area.bag(1)->handle, 1), 0);
  ASSERT_EQ(host()->flushPages(area.bag(2)->handle, 1), 0);
  std::vector<uint8_t> main = mdxt::readFile(path("main.mdx")), second = mdxt::readFile(path("second.mdx"));
  struct Case {
    const char* what;
    int32_t (*call)(keyst::Area&);
    const char* named;  // in the description
  };
  const Case cases[] = {
      {"a name no bag holds", [](keyst::Area& a) { return deleteOrder(a, "NOSUCH"); }, "NOSUCH"},
      {"a name the named bag lacks", [](keyst::Area& a) { return deleteOrder(a, "BYNAME", "second"); },
       "second.mdx"},
      {"a bag not open", [](keyst::Area& a) { return deleteOrder(a, "BYNAME", "nobag"); }, "nobag.mdx"},
      {"a number beyond the orders", [](keyst::Area& a) { return deleteNumber(a, 7); }, "order 7"},
      {"a number in another bag", [](keyst::Area& a) { return deleteNumber(a, 2, "second"); }, "order 2"},
      {"a negative number", [](keyst::Area& a) { return deleteNumber(a, -1); }, "order -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyst::Errors errors;
    EXPECT_NE(c.call(area), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1152u);
    EXPECT_EQ(errors.list[0].fileText, table);
    EXPECT_NE(errors.list[0].description.find(c.named), std::string::npos) << errors.list[0].description;
    EXPECT_EQ(tagCount(area.bag(1)), 5u);
    EXPECT_EQ(tagCount(area.bag(2)), 1u);
  }
  EXPECT_EQ(mdxt::readFile(path("main.mdx")), main);
  EXPECT_EQ(mdxt::readFile(path("second.mdx")), second);
  EXPECT_EQ(joined(area.verify()), "");
}

// A bag that cannot be written while it is rebuilt is reported (1112,
// naming the bag); the next rebuild mends it.
TEST_F(RebuildTest, AFailedWriteDuringARebuildIsReportedAndTheNextRebuildMendsTheBag) {
  fill(150);
  keyst::Area area(table, 967);
  build(area);
  {
    zx::test::IoSyscallGuard guard;
    zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    keyst::Errors errors;
    EXPECT_NE(SELF_RebuildOrders(area.lpa()), 0);
    ASSERT_FALSE(errors.list.empty());
    EXPECT_EQ(errors.list[0].driverCode, 1112u);
    EXPECT_EQ(errors.list[0].fileText, area.bag(1)->bagPath);
  }
  ASSERT_EQ(SELF_RebuildOrders(area.lpa()), 0);
  EXPECT_EQ(joined(area.verify()), "");
  expectCompact(area.bag(1), path("main.mdx"));
  area.close();
  keyst::Area again(table, 968);
  ASSERT_EQ(addBag(again, "main"), 0);
  ASSERT_EQ(addBag(again, "second"), 0);
  EXPECT_EQ(joined(again.verify()), "");
}

// The parent sorts in record order while the controlling order is set
// aside; the order controls again afterwards, from the same record.
TEST_F(RebuildTest, SortTableLeavesTheControllingOrderInPlace) {
  fill(120);
  keyst::Area area(table, 969);
  ASSERT_EQ(create(area, {.tag = "BYBORN", .key = "BORN", .bag = "main"}), 0);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "main"}), 0);
  AreaExtension* ext = area.ext();
  MdxFile* bag = area.bag(1);
  ASSERT_EQ(bag->ActiveTag, 2u);
  ASSERT_EQ(SELF_MoveFirst(area.lpa()), 0);
  ASSERT_EQ(SELF_Skip(area.lpa(), 10), 0);
  uint32_t recno = area.lpa()->recno;

  SortRequest req{};
  std::snprintf(req.fileName, sizeof req.fileName, "%s", path("sorted.dbf").c_str());
  std::snprintf(req.keyExpr, sizeof req.keyExpr, "AMT");
  ASSERT_EQ(SELF_SortTable(area.lpa(), &req), 0);
  EXPECT_EQ(ext->activeBag, 1u);
  EXPECT_EQ(bag->ActiveTag, 2u);
  EXPECT_EQ(bag->TagInfo[2]->Top, 0u);
  EXPECT_EQ(area.lpa()->recno, recno);

  // The copy holds every record by AMT, equal amounts in record order.
  std::vector<uint8_t> source = mdxt::readFile(table), sorted = mdxt::readFile(path("sorted.dbf"));
  auto records = [](const std::vector<uint8_t>& f) {
    uint32_t count = leGet32(f.data() + 4), header = f[8] | f[9] << 8, length = f[10] | f[11] << 8;
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; i++)
      out.emplace_back(reinterpret_cast<const char*>(f.data()) + header + i * length, length);
    return out;
  };
  std::vector<std::string> in = records(source), expected = in;
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::stod(a.substr(11, 8)) < std::stod(b.substr(11, 8));
  });
  EXPECT_EQ(records(sorted), expected);

  // The next step follows the controlling order from the current record.
  std::vector<uint32_t> order = keyst::entries(bag, 2);
  auto at = std::find(order.begin(), order.end(), recno);
  ASSERT_NE(at + 1, order.end());
  ASSERT_EQ(SELF_Skip(area.lpa(), 1), 0);
  EXPECT_EQ(area.lpa()->recno, *(at + 1));
  EXPECT_EQ(joined(area.verify()), "");
}

TEST_F(RebuildTest, FlushAreaPutsTheTagHeadersWhereAnotherReaderFindsThem) {
  fill(5);
  keyst::Area area(table, 961);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "flush"}), 0);
  ASSERT_EQ(create(area, {.tag = "BYAMT", .key = "AMT", .bag = "flush"}), 0);
  MdxFile* bag = area.bag(1);
  uint32_t rootBefore = bag->TagInfo[1]->rootPosition;
  // Enough records to split the roots, and a tag deleted behind them.
  for (uint32_t i = 1; i <= 400; i++) ASSERT_EQ(area.append(keyst::stockRecord(i)), 0);
  ASSERT_NE(bag->TagInfo[1]->rootPosition, rootBefore);
  ASSERT_TRUE(bag->TagInfo[1]->fDirty);

  ASSERT_EQ(SELF_FlushArea(area.lpa()), 0);
  EXPECT_FALSE(bag->TagInfo[1]->fDirty);
  EXPECT_FALSE(bag->fHeaderDirty);
  ASSERT_EQ(host()->flushPages(bag->handle, 1), 0);

  // A copy of the file as it is on disk now holds the tags as they are.
  std::filesystem::copy_file(path("flush.mdx"), path("copy.mdx"));
  MdxFile* reader = keyst::openBag(path("copy.mdx"), false);
  EXPECT_EQ(reader->nextFreeBlock, bag->nextFreeBlock);
  for (uint32_t slot = 1; slot <= 2; slot++) {
    EXPECT_EQ(reader->TagInfo[slot]->rootPosition, bag->TagInfo[slot]->rootPosition) << slot;
    EXPECT_EQ(keyst::entries(reader, slot).size(), 405u) << slot;
  }
  keyst::closeBag(reader);
}

// Whether fd is open on an .MDX file.
bool onMdx(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 4) return false;
  target[n] = 0;
  return strcasecmp(target + n - 4, ".mdx") == 0;
}

// A bag the flush cannot write fails the flush with error 1112 naming the
// bag and the system's reason, once, and stays dirty: the next flush
// writes it.
TEST_F(RebuildTest, ABagTheFlushCannotWriteIsReportedAndStaysDirty) {
  fill(5);
  keyst::Area area(table, 962);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "flush"}), 0);
  MdxFile* bag = area.bag(1);
  for (uint32_t i = 1; i <= 400; i++) ASSERT_EQ(area.append(keyst::stockRecord(i)), 0);  // the root splits
  ASSERT_TRUE(bag->TagInfo[1]->fDirty);
  {
    zx::test::IoSyscallGuard guard;
    static ssize_t (*realWrite)(int, const void*, size_t, off_t) = zx::rt::syscalls().pwrite;
    zx::rt::syscalls().pwrite = [](int fd, const void* buffer, size_t length, off_t position) -> ssize_t {
      if (onMdx(fd)) {
        errno = ENOSPC;
        return -1;
      }
      return realWrite(fd, buffer, length, position);
    };
    keyst::Errors errors;
    EXPECT_NE(SELF_FlushArea(area.lpa()), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1112u);
    EXPECT_EQ(errors.list[0].systemCode, uint32_t{ENOSPC}) << errors.list[0].description;
    EXPECT_EQ(errors.list[0].fileText, bag->bagPath);
  }
  EXPECT_TRUE(bag->TagInfo[1]->fDirty);
  EXPECT_TRUE(bag->fHeaderDirty);
  ASSERT_EQ(SELF_FlushArea(area.lpa()), 0);
  EXPECT_FALSE(bag->TagInfo[1]->fDirty);
  EXPECT_FALSE(bag->fHeaderDirty);
  EXPECT_EQ(joined(area.verify()), "");
}

// The shell's PACK, ZAP, REINDEX and DELETE TAG on the driver's bags; the
// files are checked afterwards through the driver.
class RebuildInTheShell : public RebuildTest {
 protected:
  void SetUp() override { dir.write("c.csv", "NAME,AMT\nbob,5\nAnn,-2\ncy,7.5\ndee,3\n"); }
  zx::test::ShellRun run(const std::string& commands) {
    return zx::test::runShell(dir.path(), {"-c", commands});
  }
  // The tag names of each bag, after the checker found nothing.
  std::vector<std::vector<std::string>> checked(uint32_t records, std::vector<const char*> bags) {
    keyst::Area area(path("c.dbf"), 962);
    for (const char* b : bags) EXPECT_EQ(addBag(area, b), 0) << b;
    EXPECT_EQ(recordCount(area), records);
    EXPECT_EQ(joined(area.verify()), "");
    std::vector<std::vector<std::string>> names;
    for (uint32_t i = 1; i <= bags.size(); i++) names.push_back(tagNames(area.bag(i)));
    return names;
  }
};

TEST_F(RebuildInTheShell, PackReindexDeleteTagAndZapKeepTheOrders) {
  zx::test::ShellRun r = run(
      "CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; INDEX ON UPPER(NAME) TAG NAME; "
      "INDEX ON AMT TAG AMT FOR AMT > 0; INDEX ON AMT TAG NAME OF x; INDEX ON NAME TAG N2 OF x; "
      "GO 2; DELETE; PACK; REINDEX");
  ASSERT_EQ(r.status, 0) << r.err;
  using Names = std::vector<std::vector<std::string>>;
  EXPECT_EQ(checked(3, {"c", "x"}), (Names{{"NAME", "AMT"}, {"NAME", "N2"}}));

  // OF reaches the later bag; without it the first bag holding the name loses it.
  r = run("USE c; SET INDEX TO x; DELETE TAG NAME OF x; DELETE TAG AMT; DISPLAY STATUS");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("AMT:"), std::string::npos) << r.out;
  EXPECT_EQ(checked(3, {"c", "x"}), (Names{{"NAME"}, {"N2"}}));

  r = run("USE c; SET INDEX TO x; ZAP; APPEND FROM c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(checked(4, {"c", "x"}), (Names{{"NAME"}, {"N2"}}));

  // Refusals name the table and what is wrong, and write nothing.
  struct Case {
    const char* commands;
    const char* message;
  } cases[] = {
      {"USE c; DELETE TAG NOPE", "has no open order NOPE"},
      {"USE c; DELETE TAG NAME OF x", "has no open order NAME in"},
      {"USE c SHARED; DELETE TAG NAME", "needs it open EXCLUSIVE"},
      {"USE c SHARED; REINDEX", "needs it open EXCLUSIVE"},
      {"USE c SHARED; PACK", "opened exclusively"},
      {"USE c SHARED; ZAP", "opened exclusively"},
      {"USE c READONLY; SET INDEX TO x; DELETE TAG N2 OF x", "is open read-only"},
      {"USE c READONLY; REINDEX", "is open read-only"},
      {"USE c READONLY; PACK", "is open read-only"},
      {"USE c READONLY; ZAP", "is open read-only"},
  };
  const std::vector<uint8_t> dbf = mdxt::readFile(path("c.dbf")), mdx = mdxt::readFile(path("c.mdx")),
                             x = mdxt::readFile(path("x.mdx"));
  for (const Case& c : cases) {
    r = run(c.commands);
    EXPECT_EQ(r.status, 1) << c.commands;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.commands << "\n" << r.err;
    EXPECT_NE(r.err.find(path("c.dbf")), std::string::npos) << c.commands << "\n" << r.err;
    EXPECT_EQ(mdxt::readFile(path("c.dbf")), dbf) << c.commands;
    EXPECT_EQ(mdxt::readFile(path("c.mdx")), mdx) << c.commands;
    EXPECT_EQ(mdxt::readFile(path("x.mdx")), x) << c.commands;
  }
  EXPECT_EQ(checked(4, {"c", "x"}), (Names{{"NAME"}, {"N2"}}));
}

}  // namespace
