// Order creation through the driver's CreateOrder on real tables in a work
// area with the driver stacked on the DBF driver: the key types and the
// geometry they give, conditional, unique and descending tags, several
// bags, replacing a tag, the 47-tag limit, refused keys (each leaving the
// bag as it was), the progress block, an empty table, a shared table, and
// the production index, and keys and conditions with effects.  The index
// checker runs after each creation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/area.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "orders/orders.h"
#include "tests/support/io_support.h"
#include "tests/support/keys_support.h"
#include "tests/support/temp_dir.h"
#include "zeltix/zeltix.h"

// Orders are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using keyst::create;
using keyst::joined;

const HostServices* host() { return zxHost(); }

class CreateTest : public ::testing::Test {
 protected:
  void fill(uint32_t records) {
    table = dir.file("stock.dbf");
    keyst::makeStockTable(table, records, 910);
  }
  std::string path(const char* name) { return dir.file(name); }

  zx::test::TempDir dir;
  std::string table;  // stock.dbf
};

uint32_t tagCount(MdxFile* mdx) { return mdx->header[MDX_HDR_TAG_COUNT]; }

TEST_F(CreateTest, KeyTypesGiveTheirGeometryAndEveryRecordsKey) {
  fill(250);
  keyst::Area area(table, 911);
  struct Case {
    const char* tag;
    const char* key;
    char type;
    uint32_t keyLength, itemLength, keysPerPage, decimals;
  };
  const Case cases[] = {
      {"PREFIX", "SUBSTR(NAME,1,3)", 'C', 3, 8, 126, 0},
      {"AMOUNT", "AMT", 'N', 12, 16, 63, 2},
      {"WHOLE", "RECNO()", 'N', 12, 16, 63, 0},
      {"BORN", "BORN", 'D', 8, 12, 84, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ASSERT_EQ(create(area, {.tag = c.tag, .key = c.key, .bag = "extra"}), 0);
    MdxFile* bag = area.bag(1);
    ASSERT_NE(bag, nullptr);
    uint32_t slot = FindTag(bag, 0, c.tag, nullptr);
    ASSERT_NE(slot, 0u);
    EXPECT_EQ(bag->ActiveTag, slot);
    const uint8_t* th = bag->tagHeader[slot];
    EXPECT_EQ(th[MDX_TH_KEY_TYPE], c.type);
    EXPECT_EQ(leGet16(th + MDX_TH_KEY_LENGTH), c.keyLength);
    EXPECT_EQ(leGet16(th + MDX_TH_ITEM_LENGTH), c.itemLength);
    EXPECT_EQ(leGet16(th + MDX_TH_KEYS_PER_PAGE), c.keysPerPage);
    EXPECT_EQ(th[MDX_TH_KEY_FORMAT], MDX_KF_BASE);
    EXPECT_STREQ(reinterpret_cast<const char*>(th + MDX_TH_KEY_EXPR), c.key);
    EXPECT_EQ(bag->TagInfo[slot]->decimals, c.decimals);
    EXPECT_EQ(bag->tagTable[slot * MDX_TAG_ENTRY_LEN + MDX_TE_KEY_TYPE], c.type);
    std::vector<uint32_t> keys = keyst::entries(bag, slot);
    EXPECT_EQ(keys.size(), 250u);
  }
  EXPECT_EQ(tagCount(area.bag(1)), 4u);
  EXPECT_EQ(joined(area.verify()), "");

  // The tags stay current through later changes, and reopen from the file.
  for (uint32_t r = 1; r <= 250; r += 9) ASSERT_EQ(area.change(r, keyst::stockRecord(r + 1000)), 0);
  ASSERT_EQ(area.append(keyst::stockRecord(7)), 0);
  EXPECT_EQ(joined(area.verify()), "");
  area.close();
  keyst::Area again(table, 912);
  BagRequest open{};
  open.bagName = host()->symbolFromText("extra");
  ASSERT_EQ(SELF_AddBag(again.lpa(), &open), 0);
  EXPECT_EQ(tagCount(again.bag(1)), 4u);
  EXPECT_EQ(joined(again.verify()), "");
}

TEST_F(CreateTest, ConditionalUniqueDescendingAndABlockGivenByTheCaller) {
  fill(400);
  keyst::Area area(table, 913);
  ASSERT_EQ(create(area, {.tag = "ACT", .key = "NAME", .bag = "flags", .forExpr = "ACTIVE"}), 0);
  ASSERT_EQ(create(area, {.tag = "UNAME", .key = "NAME", .bag = "flags", .unique = true}), 0);
  ASSERT_EQ(create(area, {.tag = "DBORN", .key = "BORN", .bag = "flags", .descending = true,
                          .compileKey = true}),
            0);
  MdxFile* bag = area.bag(1);
  EXPECT_EQ(keyst::entries(bag, FindTag(bag, 0, "ACT", nullptr)).size(), 300u);
  uint32_t unique = FindTag(bag, 0, "UNAME", nullptr);
  EXPECT_EQ(bag->tagHeader[unique][MDX_TH_UNIQUE], 1);
  EXPECT_EQ(bag->tagHeader[unique][MDX_TH_KEY_FORMAT], MDX_KF_BASE | MDX_KF_UNIQUE);
  std::vector<uint32_t> firsts = keyst::entries(bag, unique);
  EXPECT_EQ(firsts.size(), 97u);  // one per distinct name, its lowest record
  for (uint32_t r : firsts) EXPECT_LE(r, 97u);
  uint32_t down = FindTag(bag, 0, "DBORN", nullptr);
  EXPECT_EQ(bag->tagHeader[down][MDX_TH_KEY_FORMAT], MDX_KF_BASE | MDX_KF_DESCENDING);
  EXPECT_EQ(bag->tagHeader[FindTag(bag, 0, "ACT", nullptr)][MDX_TH_HAS_CONDITION], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(bag->tagHeader[FindTag(bag, 0, "ACT", nullptr)] + MDX_TH_CONDITION),
               "ACTIVE");
  EXPECT_EQ(joined(area.verify()), "");  // the checker also checks the descending order
  for (uint32_t r = 2; r <= 400; r += 5) ASSERT_EQ(area.change(r, keyst::stockRecord(r * 3)), 0);
  EXPECT_EQ(joined(area.verify()), "");
}

TEST_F(CreateTest, ANameInAnyCaseReplacesItsTagAndFreesItsPages) {
  fill(300);
  keyst::Area area(table, 914);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "one"}), 0);
  ASSERT_EQ(create(area, {.tag = "OTHER", .key = "BORN", .bag = "one"}), 0);
  MdxFile* bag = area.bag(1);
  uint32_t freeBefore = bag->freeBlockCount;
  ASSERT_EQ(create(area, {.tag = "byName", .key = "AMT", .bag = "one"}), 0);
  EXPECT_EQ(tagCount(bag), 2u);
  EXPECT_GT(bag->freeBlockCount, freeBefore);
  uint32_t slot = FindTag(bag, 0, "BYNAME", nullptr);
  EXPECT_EQ(bag->tagHeader[slot][MDX_TH_KEY_TYPE], 'N');
  EXPECT_EQ(joined(area.verify()), "");
}

TEST_F(CreateTest, TheFortyEighthTagIsRefused) {
  fill(5);
  keyst::Area area(table, 915);
  // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
  // (-Wrestrict) inside std::string on a literal plus a temporary string.
  for (int i = 1; i <= 47; i++)
    ASSERT_EQ(create(area, {.tag = std::string("T").append(std::to_string(i)), .key = "NAME", .bag = "many"}), 0) << i;
  MdxFile* bag = area.bag(1);
  keyst::Errors errors;
  EXPECT_NE(create(area, {.tag = "T48", .key = "NAME", .bag = "many"}), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1128u);
  EXPECT_EQ(errors.list[0].fileText, path("many.mdx"));
  // No system call failed: the missing file the bag was created for is
  // no part of this error.
  EXPECT_EQ(errors.list[0].systemCode, 0u);
  EXPECT_EQ(tagCount(bag), 47u);
  ASSERT_EQ(RemoveTag(bag, "T20"), 0);
  EXPECT_EQ(create(area, {.tag = "T48", .key = "NAME", .bag = "many"}), 0);
  EXPECT_EQ(tagCount(bag), 47u);
  EXPECT_EQ(joined(area.verify()), "");
}

// Keys that cannot be indexed are refused after the slot was taken; the
// half-made tag goes again, and the bag's pages are all accounted for.
TEST_F(CreateTest, RefusedKeysLeaveTheBagAsItWas) {
  fill(20);
  keyst::Area area(table, 916);
  ASSERT_EQ(create(area, {.tag = "KEEP", .key = "NAME", .bag = "refuse"}), 0);
  MdxFile* bag = area.bag(1);
  struct Case {
    const char* key;
    uint32_t code;     // driver code expected, 0 = the expression language's own
    const char* text;  // part of the description
  };
  const Case cases[] = {
      {"ACTIVE", 1120, "neither a string, a number nor a date"},
      {"REPLICATE('X', 600)", 1120, "REPLICATE('X', 600)"},
      {"TRIM(SUBSTR(NAME,9,2))", 1120, "0 characters"},
      {"NAME +", 0, ""},
      {"NOSUCHFIELD", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    uint32_t inUse = bag->nextFreeBlock - bag->freeBlockCount;
    keyst::Errors errors;
    EXPECT_NE(create(area, {.tag = "BAD", .key = c.key, .bag = "refuse"}), 0);
    ASSERT_FALSE(errors.list.empty());
    if (c.code != 0) {
      EXPECT_EQ(errors.list[0].driverCode, c.code);
      EXPECT_EQ(errors.list[0].generalCode, 20u);
      EXPECT_EQ(errors.list[0].systemCode, 0u);
      EXPECT_EQ(errors.list[0].fileText, path("refuse.mdx"));
      EXPECT_NE(errors.list[0].description.find(c.text), std::string::npos)
          << errors.list[0].description;
    }
    EXPECT_EQ(tagCount(bag), 1u);
    EXPECT_EQ(FindTag(bag, 0, "BAD", nullptr), 0u);
    // Every page taken for the tag is on the free list again.
    EXPECT_EQ(bag->nextFreeBlock - bag->freeBlockCount, inUse);
    EXPECT_EQ(joined(area.verify()), "");
  }
  // A key expression longer than a tag header holds is refused before
  // anything changes.
  keyst::Errors errors;
  std::string longKey = "NAME" + std::string(230, ' ');
  EXPECT_NE(create(area, {.tag = "LONG", .key = longKey, .bag = "refuse"}), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1106u);
  EXPECT_NE(errors.list[0].description.find("220 characters"), std::string::npos);
  EXPECT_EQ(tagCount(bag), 1u);

  std::vector<std::string> faults;
  EXPECT_EQ(mdxCheckTag(bag, 1, [](void* u, const char* t) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                        &faults, nullptr),
            0)
      << joined(faults);
}

// A key or FOR condition that would take locks for every record it is
// evaluated on is refused before any file changes: no bag is made, no
// production flag set, an open bag keeps its bytes.
TEST_F(CreateTest, ExpressionsWithEffectsAreRefusedBeforeAnyFileChanges) {
  fill(12);
  keyst::Area area(table, 918);
  ASSERT_EQ(create(area, {.tag = "KEEP", .key = "NAME", .bag = "held"}), 0);
  std::vector<uint8_t> held = mdxt::readFile(path("held.mdx"));
  std::vector<uint8_t> dbf = mdxt::readFile(table);
  struct Case {
    keyst::Order order;
    const char* bagFile;   // the file text of the refusal
    const char* function;  // named in the description
  };
  const Case cases[] = {
      {{.tag = "R", .key = "IIF(RLOCK(), NAME, NAME)"}, "stock.mdx", "RLOCK()"},
      {{.tag = "R", .key = "IIF(RLOCK(), NAME, NAME)", .compileKey = true}, "stock.mdx", "RLOCK()"},
      {{.tag = "R", .key = "NAME", .bag = "fx", .forExpr = "RLOCK()"}, "fx.mdx", "RLOCK()"},
      {{.tag = "R", .key = "NAME", .bag = "fx", .forExpr = "EVAL({|| FLOCK()})"}, "fx.mdx", "FLOCK()"},
      {{.tag = "R", .key = "NAME", .bag = "held", .forExpr = "FLOCK() .OR. .T."}, "held.mdx", "FLOCK()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order.key + " FOR " + c.order.forExpr);
    keyst::Errors errors;
    EXPECT_NE(create(area, c.order), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1121u);
    EXPECT_EQ(errors.list[0].generalCode, 20u);
    EXPECT_EQ(errors.list[0].fileText, path(c.bagFile));
    EXPECT_NE(errors.list[0].description.find(c.function), std::string::npos)
        << errors.list[0].description;
    EXPECT_FALSE(std::filesystem::exists(path("stock.mdx")));
    EXPECT_FALSE(std::filesystem::exists(path("fx.mdx")));
    EXPECT_EQ(mdxt::readFile(path("held.mdx")), held);
    EXPECT_EQ(mdxt::readFile(table), dbf);
  }
  // A key that does not compile is refused as early: no bag is made for it.
  keyst::Errors errors;
  EXPECT_NE(create(area, {.tag = "C", .key = "NAME +"}), 0);
  EXPECT_EQ(errors.list.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("stock.mdx")));
  EXPECT_EQ(mdxt::readFile(table), dbf);
  EXPECT_EQ(tagCount(area.bag(1)), 1u);
  EXPECT_EQ(joined(area.verify()), "");
}

// A bag the disk takes no writes for fails the creation, naming the bag,
// and the half-made tag is gone from the bag in memory.
TEST_F(CreateTest, ABagThatCannotBeWrittenFailsTheCreation) {
  fill(30);
  keyst::Area area(table, 922);
  ASSERT_EQ(create(area, {.tag = "KEEP", .key = "NAME", .bag = "full"}), 0);
  MdxFile* bag = area.bag(1);
  {
    zx::test::IoSyscallGuard guard;
    zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    keyst::Errors errors;
    EXPECT_NE(create(area, {.tag = "NEW", .key = "NAME", .bag = "full"}), 0);
    ASSERT_FALSE(errors.list.empty());
    for (const auto& e : errors.list) EXPECT_EQ(e.fileText, path("full.mdx")) << e.description;
    EXPECT_EQ(errors.list.back().driverCode, 1106u);
    EXPECT_EQ(FindTag(bag, 0, "NEW", nullptr), 0u);
    EXPECT_EQ(tagCount(bag), 1u);
  }
  zxHost()->resetFileError();
}

Item logicalItem(bool b) {
  Item i{};
  i.type = ITEM_LOGICAL;
  i.v.l = b ? 1 : 0;
  return i;
}

int32_t progressCall(WorkArea* lpa, void* user, Item* result) {
  auto* answers = static_cast<std::vector<Item>*>(user);
  (void)lpa;
  Item next = answers->empty() ? logicalItem(true) : answers->front();
  if (!answers->empty()) answers->erase(answers->begin());
  // The put services give back what result held before.
  if (next.type == ITEM_LOGICAL)
    host()->putLogical(result, static_cast<int32_t>(next.v.l));
  else
    host()->putInteger(result, next.v.l);
  return 0;
}

TEST_F(CreateTest, TheProgressBlockRunsEveryStepAndMayStopTheBuild) {
  fill(250);
  keyst::Area area(table, 917);
  std::vector<Item> answers = {logicalItem(true), logicalItem(true), logicalItem(true)};
  NativeBlock native{progressCall, &answers};
  Item block{};
  block.type = ITEM_NATIVE;
  block.v.p = &native;
  ASSERT_EQ(create(area, {.tag = "ALL", .key = "NAME", .bag = "prog", .progress = &block, .step = 100}), 0);
  EXPECT_EQ(answers.size(), 1u);  // after records 100 and 200
  EXPECT_EQ(keyst::entries(area.bag(1), 1).size(), 250u);

  answers = {logicalItem(false)};
  ASSERT_EQ(create(area, {.tag = "PART", .key = "NAME", .bag = "prog", .progress = &block, .step = 100}), 0);
  std::vector<uint32_t> part = keyst::entries(area.bag(1), FindTag(area.bag(1), 0, "PART", nullptr));
  ASSERT_EQ(part.size(), 100u);
  for (uint32_t r : part) EXPECT_LE(r, 100u);

  Item number{};
  number.type = ITEM_INTEGER;
  number.v.l = 3;
  answers = {number};
  keyst::Errors errors;
  EXPECT_NE(create(area, {.tag = "ODD", .key = "NAME", .bag = "prog", .progress = &block, .step = 1}), 0);
  ASSERT_FALSE(errors.list.empty());
  EXPECT_EQ(errors.list[0].driverCode, 1202u);
  EXPECT_EQ(keyst::entries(area.bag(1), FindTag(area.bag(1), 0, "ODD", nullptr)).size(), 1u);
}

TEST_F(CreateTest, AnEmptyTableTakesTheKeyOfTheEndOfTheTable) {
  fill(0);
  keyst::Area area(table, 918);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "empty"}), 0);
  MdxFile* bag = area.bag(1);
  EXPECT_EQ(leGet16(bag->tagHeader[1] + MDX_TH_KEY_LENGTH), 10u);
  EXPECT_TRUE(keyst::entries(bag, 1).empty());
  ASSERT_EQ(area.append(keyst::stockRecord(1)), 0);
  EXPECT_EQ(keyst::entries(bag, 1).size(), 1u);
  EXPECT_EQ(joined(area.verify()), "");
}

TEST_F(CreateTest, ASharedTableIsRefused) {
  fill(3);
  keyst::Area area(table, 919, true);
  keyst::Errors errors;
  EXPECT_NE(create(area, {.tag = "X", .key = "NAME", .bag = "shared"}), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1123u);
  EXPECT_EQ(errors.list[0].fileText, table);
  EXPECT_FALSE(std::filesystem::exists(path("shared.mdx")));
}

TEST_F(CreateTest, AnotherBagClosesTheOpenOnesAndBothStayCurrent) {
  fill(1500);
  keyst::Area area(table, 920);
  ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME", .bag = "first"}), 0);
  ASSERT_EQ(create(area, {.tag = "BYAMT", .key = "AMT", .bag = "second", .forExpr = "AMT > 0"}), 0);
  AreaExtension* ext = zxAreaExtension(area.lpa());
  EXPECT_EQ(ext->bagCount, 1u);
  BagRequest open{};
  open.bagName = host()->symbolFromText("first");
  ASSERT_EQ(SELF_AddBag(area.lpa(), &open), 0);
  ASSERT_EQ(ext->bagCount, 2u);
  for (uint32_t i = 1; i <= 300; i++) ASSERT_EQ(area.append(keyst::stockRecord(i * 11)), 0);
  for (uint32_t r = 1; r <= 1800; r += 13) ASSERT_EQ(area.change(r, keyst::stockRecord(r + 3)), 0);
  for (uint32_t r = 1; r <= 1800; r += 17) ASSERT_EQ(area.remove(r), 0);
  EXPECT_EQ(joined(area.verify()), "");
}

TEST_F(CreateTest, WithoutABagNameTheProductionIndexIsUsedOrCreated) {
  fill(30);
  {
    keyst::Area area(table, 921);
    {
      // The table header records the production index (code 1005).
      keyst::Errors errors;
      Item flag{};
      host()->putLogical(&flag, 1);
      ASSERT_EQ(SELF_TableInfo(area.lpa(), 1005, &flag), 0);
      EXPECT_TRUE(errors.list.empty());
    }
    ASSERT_EQ(create(area, {.tag = "BYNAME", .key = "NAME"}), 0);
    ASSERT_EQ(create(area, {.tag = "BYBORN", .key = "BORN"}), 0);
    MdxFile* bag = area.bag(1);
    EXPECT_EQ(bag->header[MDX_HDR_PRODUCTION], 1);
    EXPECT_EQ(tagCount(bag), 2u);
    // No tag name: the bag's base name.
    ASSERT_EQ(create(area, {.key = "AMT", .bag = "named"}), 0);
    EXPECT_NE(FindTag(area.bag(1), 0, "named", nullptr), 0u);
    EXPECT_EQ(joined(area.verify()), "");
  }
  std::vector<uint8_t> header = mdxt::readFile(path("stock.mdx"));
  ASSERT_GE(header.size(), 2048u);
  EXPECT_EQ(header[MDX_HDR_PRODUCTION], 1);
  EXPECT_EQ(header[MDX_HDR_TAG_COUNT], 2);
}

}  // namespace

namespace {

// The public API creates orders through the loaded driver module.
TEST(CreateThroughTheApi, OrdersAreCreatedAndRefusalsThrowNamingTheBag) {
  zx::test::TempDir dir;
  std::string table = dir.file("parts.dbf");
  zx::setDriverDirectory(ZX_BINARY_DIR);
  zx::createTable(table, {{"NAME", 'C', 8, 0}, {"QTY", 'N', 5, 0}, {"OK", 'L', 0, 0}});
  {
    zx::OpenOptions options;
    options.driver = "ZELTIX";
    zx::Table t = zx::openTable(table, options);
    for (int i = 1; i <= 200; i++) {
      t.append();
      // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
      // (-Wrestrict) inside std::string on a literal plus a temporary string.
      t.put("NAME", zx::Value(std::string("P").append(std::to_string(i % 37))));
      t.put("QTY", zx::Value(i % 11));
      t.commit();
    }
    zx::OrderOptions bag;
    bag.bag = "parts2";
    t.createOrder("BYNAME", "NAME", bag);
    bag.forExpr = "QTY > 5";
    bag.descending = true;
    t.createOrder("BYQTY", "QTY", bag);
    EXPECT_EQ(t.orderCount(), 2u);
    try {
      t.createOrder("BAD", "OK", bag);
      ADD_FAILURE() << "a logical key was accepted";
    } catch (const zx::Error& e) {
      EXPECT_EQ(e.driverCode(), 1120u);
      EXPECT_NE(e.file().find("parts2"), std::string::npos) << e.file();
    }
    EXPECT_EQ(t.orderCount(), 2u);
    t.close();
  }
  zx::closeAll();
  zx::setDriverDirectory("");
  std::vector<uint8_t> file = mdxt::readFile(dir.file("parts2.mdx"));
  ASSERT_GE(file.size(), 2048u);
  EXPECT_EQ(file[MDX_HDR_TAG_COUNT], 2);
}

}  // namespace
