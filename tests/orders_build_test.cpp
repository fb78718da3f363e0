// Tag builds: the sorted build (keys sorted, pages filled from the left,
// sorted runs behind the bag's end when the keys exceed the memory budget)
// gives every tag the keys of the record-by-record insertion, in the same
// order: equal keys in record order, FOR conditions, unique tags keeping
// the first record of each key, descending tags, character, numeric and
// date keys, keys so long that a page holds two.  Both for order creation
// and for the rebuild of every tag; the index checker finds nothing in
// bags built either way.  A record's entry among thousands of equal keys
// is found without walking them, also once key changes have put entries
// out of record order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/hostview.h"
#include "driver/methods.h"
#include "mdx/mdx.h"
#include "orders/create.h"
#include "orders/orders.h"
#include "runtime/syscalls.h"
#include "tests/support/dying_writes.h"
#include "tests/support/keys_support.h"
#include "tests/support/temp_dir.h"

// Orders are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using keyst::create;
using keyst::joined;

// The stock table repeats 97 names, 50 amounts and a year of dates, so
// that every key is shared by dozens of records.
const uint32_t kRecords = 6000;

const keyst::Order kOrders[] = {
    {.tag = "NAME", .key = "NAME"},
    {.tag = "AMT", .key = "AMT"},
    {.tag = "BORN", .key = "BORN"},
    {.tag = "ACTNAME", .key = "NAME", .forExpr = "ACTIVE"},
    {.tag = "UAMT", .key = "AMT", .unique = true},
    {.tag = "DNAME", .key = "NAME", .descending = true},
    {.tag = "DUBORN", .key = "BORN", .forExpr = "AMT > 0", .unique = true, .descending = true},
    {.tag = "DAMT", .key = "AMT", .descending = true},
    // 450 bytes: two keys a page, a tree of many levels whose full branch
    // pages cannot hold their rightmost key.  (Inserted one record at a
    // time, a few thousand such keys make a tree deeper than a descent
    // follows; a fifth of the records is what both builds manage.)
    {.tag = "LONG", .key = "REPLICATE(NAME, 45)", .forExpr = "RECNO() % 5 = 0"},
};

using Entries = std::vector<std::pair<uint32_t, std::string>>;

// (record, key) of every entry of the tag, in key order.
Entries walk(MdxFile* bag, const std::string& name) {
  uint32_t slot = FindTag(bag, 0, name.c_str(), nullptr);
  EXPECT_NE(slot, 0u) << name;
  Entries out;
  if (slot == 0) return out;
  uint32_t active = bag->ActiveTag;
  bag->ActiveTag = slot;
  TagInfo* tag = bag->TagInfo[slot];
  for (uint32_t r = FindKey(bag, nullptr, 0, MDX_FIND_FIRST); r != 0; r = NextKey(bag))
    out.emplace_back(r, std::string(reinterpret_cast<const char*>(tag->currentKey), tag->keyLength));
  bag->ActiveTag = active;
  return out;
}

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = dir.file("stock.dbf");
    keyst::makeStockTable(table, kRecords, 930);
  }
  void TearDown() override {
    zxBuildByRecord = 0;
    mdxLoadBudget = savedBudget;
  }
  // Creates every order in the named bag, built the way byRecord says.
  void createAll(keyst::Area& area, const char* bag, bool byRecord) {
    zxBuildByRecord = byRecord ? 1 : 0;
    for (keyst::Order order : kOrders) {
      order.bag = bag;
      ASSERT_EQ(create(area, order), 0) << order.tag;
    }
    zxBuildByRecord = 0;
  }

  zx::test::TempDir dir;
  std::string table;
  uint32_t savedBudget = mdxLoadBudget;
};

TEST_F(BuildTest, SortedBuildsGiveTheKeysOfRecordByRecordInsertion) {
  struct Budget {
    const char* what;
    uint32_t bytes;
  };
  // The whole table in memory, and runs of a few hundred keys merged.
  const Budget budgets[] = {{"in memory", mdxLoadBudget}, {"in runs", 4096}};
  for (const Budget& b : budgets) {
    SCOPED_TRACE(b.what);
    std::string byRecord = std::string("byrec_") + (b.bytes < 8192 ? "r" : "m");
    std::string sorted = std::string("sorted_") + (b.bytes < 8192 ? "r" : "m");
    keyst::Area area(table, 931);
    // A new bag closes the bags open before it: each is walked while open.
    createAll(area, byRecord.c_str(), true);
    EXPECT_EQ(joined(area.verify()), "");
    MdxFile* reference = area.bag(1);
    ASSERT_NE(reference, nullptr);
    std::vector<Entries> expected;
    for (const keyst::Order& order : kOrders) expected.push_back(walk(reference, order.tag));
    mdxLoadBudget = b.bytes;
    createAll(area, sorted.c_str(), false);
    mdxLoadBudget = savedBudget;
    MdxFile* built = area.bag(1);
    ASSERT_NE(built, nullptr);
    for (size_t i = 0; i < expected.size(); i++) {
      SCOPED_TRACE(kOrders[i].tag);
      Entries got = walk(built, kOrders[i].tag);
      EXPECT_FALSE(expected[i].empty());
      EXPECT_TRUE(got == expected[i]) << got.size() << " entries, " << expected[i].size() << " expected";
    }
    EXPECT_EQ(joined(area.verify()), "");
    // The runs behind the bag's end are gone: the file ends with its pages.
    EXPECT_EQ(std::filesystem::file_size(dir.file(sorted + ".mdx")),
              static_cast<uintmax_t>(built->nextFreeBlock) * MDX_BLOCK_SIZE);
  }
}

TEST_F(BuildTest, RebuildsSortedAndRecordByRecordAgree) {
  keyst::Area area(table, 932);
  createAll(area, "both", false);
  // Deleted records keep their keys; a pack would drop them alike.
  for (uint32_t r = 5; r <= kRecords; r += 11) ASSERT_EQ(area.remove(r), 0);
  MdxFile* bag = area.bag(1);
  ASSERT_NE(bag, nullptr);
  std::vector<Entries> sorted;
  std::vector<Entries> byRecord;
  ASSERT_EQ(SELF_RebuildOrders(area.lpa()), 0);
  EXPECT_EQ(joined(area.verify()), "");
  for (const keyst::Order& order : kOrders) sorted.push_back(walk(bag, order.tag));
  zxBuildByRecord = 1;
  ASSERT_EQ(SELF_RebuildOrders(area.lpa()), 0);
  zxBuildByRecord = 0;
  EXPECT_EQ(joined(area.verify()), "");
  for (const keyst::Order& order : kOrders) byRecord.push_back(walk(bag, order.tag));
  for (size_t i = 0; i < sorted.size(); i++) {
    SCOPED_TRACE(kOrders[i].tag);
    EXPECT_TRUE(sorted[i] == byRecord[i]);
  }
}

// A sorted build leaves room in its pages: keys added after it fill them
// before any splits, and the tag stays sound.
TEST_F(BuildTest, KeysAddedAfterASortedBuildKeepTheTagSound) {
  keyst::Area area(table, 933);
  ASSERT_EQ(create(area, {.tag = "NAME", .key = "NAME", .bag = "after"}), 0);
  MdxFile* bag = area.bag(1);
  ASSERT_NE(bag, nullptr);
  uint32_t before = bag->nextFreeBlock;
  for (uint32_t i = 1; i <= 200; i++) ASSERT_EQ(area.append(keyst::stockRecord(i)), 0);
  EXPECT_EQ(joined(area.verify()), "");
  // 200 keys spread over about a hundred leaves with room for 7 more each.
  EXPECT_LT(bag->nextFreeBlock - before, 20u * MDX_PAGE_BLOCKS);
  for (uint32_t r = 1; r <= kRecords; r += 3)
    ASSERT_EQ(area.change(r, {{"NAME", keyst::text("Z" + std::to_string(r % 50))}}), 0);
  EXPECT_EQ(joined(area.verify()), "");
}

// A rebuild whose keys go through sorted runs behind the bag's end, stopped
// at each of its writes as a process that dies there: the bag opens again
// afresh, and the next rebuild makes every tag exact and cuts the runs
// away.
TEST_F(BuildTest, ARebuildWithSortedRunsStoppedAtAnyWriteIsMendedByTheNext) {
  std::string small = dir.file("small.dbf");
  keyst::makeStockTable(small, 300, 935);
  std::string bagPath = dir.file("sweep.mdx");
  {
    keyst::Area area(small, 936);
    for (keyst::Order order : {keyst::Order{.tag = "NAME", .key = "NAME"},
                               keyst::Order{.tag = "UAMT", .key = "AMT", .unique = true},
                               keyst::Order{.tag = "DBORN", .key = "BORN", .descending = true}}) {
      order.bag = "sweep";
      ASSERT_EQ(create(area, order), 0);
    }
  }
  const std::string tableBytes = dir.read("small.dbf");
  const std::string bagBytes = dir.read("sweep.mdx");
  zx::rt::Syscalls saved = zx::rt::syscalls();
  mdxLoadBudget = 1024;  // runs of a few dozen keys
  bool completed = false;
  for (int k = 0; !completed && k < 1000; ++k) {
    SCOPED_TRACE(k);
    dir.write("small.dbf", tableBytes);
    dir.write("sweep.mdx", bagBytes);
    {
      keyst::Errors errors;
      keyst::Area area(small, 937);
      area.attach(keyst::openBag(bagPath, false, area.lpa()));
      zx::rt::syscalls().pwrite = zx::test::dyingWrite;
      zx::rt::syscalls().ftruncate = zx::test::dyingTruncate;
      zx::test::died = false;
      zx::test::writesBeforeDeath = k;
      (void)SELF_RebuildOrders(area.lpa());
      area.close();
      zx::test::writesBeforeDeath = -1;
      zx::rt::syscalls() = saved;
      completed = !zx::test::died;
    }
    keyst::Area again(small, 938);
    MdxFile* bag = nullptr;
    ASSERT_NO_THROW(bag = keyst::openBag(bagPath, false, again.lpa()));
    again.attach(bag);
    ASSERT_EQ(SELF_RebuildOrders(again.lpa()), 0);
    EXPECT_EQ(joined(again.verify()), "");
    EXPECT_EQ(std::filesystem::file_size(bagPath), static_cast<uintmax_t>(bag->nextFreeBlock) * MDX_BLOCK_SIZE);
  }
  EXPECT_TRUE(completed);
}

// Page requests of one file, counted through the host services.
int gPages = 0;
int32_t gCountedHandle = -1;
HostServices gCounting;
uint8_t* countedRead(int32_t h, uint64_t position, size_t size) {
  if (h == gCountedHandle) gPages++;
  return HostServicesGet()->readPage(h, position, size);
}
uint8_t* countedUpdate(int32_t h, uint64_t position, size_t size) {
  if (h == gCountedHandle) gPages++;
  return HostServicesGet()->updatePage(h, position, size);
}

TEST_F(BuildTest, AnEntryAmongThousandsOfEqualKeysIsFoundWithoutWalkingThem) {
  keyst::Area area(table, 934);
  // Every record but those with large amounts shares one key.
  ASSERT_EQ(create(area, {.tag = "SAME", .key = "IIF(AMT < 1000, 'SAME', NAME)", .bag = "same"}), 0);
  MdxFile* bag = area.bag(1);
  ASSERT_NE(bag, nullptr);
  gCounting = *HostServicesGet();
  gCounting.readPage = countedRead;
  gCounting.updatePage = countedUpdate;
  gCountedHandle = bag->handle;
  struct Step {
    uint32_t recno;
    double amount;
    int mostPages;  // page requests the change may make in the bag (a walk of
                    // the run would make thousands)
  };
  const Step steps[] = {
      {3001, 5000, 60},    // out of the run of 6000 equal keys, from its middle
      {17, 5000, 60},      // from its start
      {5999, 5000, 60},    // from its end
      {3001, 1, 60},       // back in: behind every record of the run
      {3001, 5000, 60},    // out again: behind the run, where the walk back starts
      {2500, 5000, 60},    // the others are still found directly
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.recno);
    gPages = 0;
    zxHostOverride(&gCounting);
    int32_t r = area.change(s.recno, {{"AMT", keyst::number(s.amount)}});
    zxHostOverride(nullptr);
    ASSERT_EQ(r, 0);
    EXPECT_LE(gPages, s.mostPages);
    EXPECT_EQ(joined(area.verify()), "");
  }
}

}  // namespace
