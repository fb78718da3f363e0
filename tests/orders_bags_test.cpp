// Order bags of a work area: names resolved beside the table, a new bag's
// bytes, bags opened with the table (production index) and on request,
// sixteen at most, closed one by one or all together and written back,
// orders looked up and focused across bags, and damaged bags refused
// whole.  Tables are real files in a work area of the DBF driver with the
// driver stacked on it; one test goes through the workspace and the
// loaded module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "host/lock_protocol.h"
#include "util/fieldnames.h"
#include "util/le.h"
#include "orders/orders.h"
#include "tests/support/dbf_support.h"
#include "tests/support/mdx_support.h"
#include "tests/support/orders_support.h"

namespace {

using dbftest::le16;
using dbftest::le32;

// The default key length of 10 suits tags over NAME, whose keys here are ten characters padded
// with blanks. A tag over STR(AGE,3) has to pass 3 instead.
mdxt::FixtureTag tagOver(const std::string& name, const std::string& expression,
                         uint32_t keyLength = 10) {
  mdxt::FixtureTag t;
  t.name = name;
  t.expression = expression;
  t.keyLength = keyLength;
  return t;
}

// Gives a test its own people.dbf in the temporary directory and holds at most one open area in
// the fixture. No bag exists at first; a test writes the bags it needs before it opens the table
// or adds them.
class BagsTest : public dbftest::DbfTest {
 protected:
  void SetUp() override {
    table = dir.file("people.dbf");
    ordt::makeTable(table, 5);
  }
  void TearDown() override {
    // The area is closed before the base class tears down, because its table and bags are files of
    // the directory that base class provides.
    area.reset();
    dbftest::DbfTest::TearDown();
  }
  // Opens the table in a new area and returns a reference that is good until the next open() or
  // area.reset(). The new area is built before the old one is destroyed, so a test that opens the
  // table again first calls close() or area.reset(); otherwise both openings would exist at once.
  ordt::Area& open(bool shared = false, bool readOnly = false) {
    area = std::make_unique<ordt::Area>(table, 941, shared, readOnly);
    return *area;
  }
  // Writes a bag whose header names "people" as its table, whatever the file itself is called.
  void writeBag(const std::string& file, const std::vector<mdxt::FixtureTag>& tags) {
    mdxt::writeMdx(dir.file(file), "people", tags);
  }
  std::string table;
  std::unique_ptr<ordt::Area> area;
};

// A bag name without a directory takes the table's directory, and one with a directory is kept as
// given. The result is 1 when the bag is the table's production index, 0 for another bag and -1
// when the path does not fit.
TEST(BagNames, ResolveBesideTheTable) {
  struct Case {
    const char* table;
    const char* bag;
    const char* bagPath;
    const char* tablePath;
    // Expected return value: 1 when the bag path equals the table path with its extension
    // exchanged, ignoring case. So "cust" beside CUST.DBF gives 1, while ../x/people beside
    // /srv/data/people.dbf gives 0.
    int32_t production;
  };
  // The default extension follows the case of the table's: .DBF gives .MDX and .dbf gives .mdx. A
  // table without an extension gets .DBF and its bag .MDX. The dot in /srv/V1.0/people belongs to
  // a directory and does not count as an extension.
  const Case cases[] = {
      {"C:\\DATA\\ORDERS.DBF", "SALES", "C:\\DATA\\SALES.MDX", "C:\\DATA\\ORDERS.DBF", 0},
      {"C:\\DATA\\ORDERS.DBF", "", "C:\\DATA\\ORDERS.MDX", "C:\\DATA\\ORDERS.DBF", 1},
      {"C:\\DATA\\CUST.DBF", "cust", "C:\\DATA\\cust.MDX", "C:\\DATA\\CUST.DBF", 1},
      {"C:\\DATA\\ORDERS.DBF", "X.IDX", "C:\\DATA\\X.IDX", "C:\\DATA\\ORDERS.DBF", 0},
      {"C:\\DATA\\ORDERS.DBF", "D:\\OTHER\\B.NDX", "D:\\OTHER\\B.NDX", "C:\\DATA\\ORDERS.DBF", 0},
      {"/srv/data/people.dbf", "", "/srv/data/people.mdx", "/srv/data/people.dbf", 1},
      {"/srv/data/people.dbf", "../x/people", "../x/people.mdx", "/srv/data/people.dbf", 0},
      {"/srv/data/people", "tags", "/srv/data/tags.MDX", "/srv/data/people.DBF", 0},
      {"/srv/V1.0/people", "", "/srv/V1.0/people.MDX", "/srv/V1.0/people.DBF", 1},
      // The other separator, a doubled one or a "." component name the same file.
      {"C:\\DATA\\ORDERS.DBF", "C:/DATA/ORDERS", "C:/DATA/ORDERS.MDX", "C:\\DATA\\ORDERS.DBF", 1},
      {"/srv/data/people.dbf", "/srv//data/./people", "/srv//data/./people.mdx", "/srv/data/people.dbf", 1},
      {"/srv/data/people.dbf", "srv/data/people", "srv/data/people.mdx", "/srv/data/people.dbf", 0},
  };
  char bagPath[HOST_PATH_MAX], tablePath[HOST_PATH_MAX], base[HOST_PATH_MAX];
  for (const Case& c : cases) {
    HostSymbol t = zxHost()->symbolFromText(c.table);
    EXPECT_EQ(ResolveBagPath(t, c.bag, bagPath, tablePath, base), c.production) << c.table << " " << c.bag;
    EXPECT_STREQ(bagPath, c.bagPath);
    EXPECT_STREQ(tablePath, c.tablePath);
  }
  // The buffers still hold the last case's results, so this checks the base name of
  // /srv/data/people.dbf, without directory or extension.
  EXPECT_STREQ(base, "people");
  // The directory "/d/" and HOST_PATH_MAX - 3 characters already make HOST_PATH_MAX, which leaves
  // no room for the terminator, let alone the extension. The call must report -1 and leave an
  // empty path, not a shortened one that could name another file. It also shows that the base
  // buffer may be null.
  std::string longName(HOST_PATH_MAX - 3, 'x');
  EXPECT_EQ(ResolveBagPath(zxHost()->symbolFromText("/d/t.dbf"), longName.c_str(), bagPath, tablePath, nullptr), -1);
  EXPECT_STREQ(bagPath, "");
}

// The names an expression uses as fields of its own table, which a bag
// refused for a field the table lacks names.
TEST(FieldNames, AreTheNamesNotCalledQuotedOrOfAnotherArea) {
  // Left out are function names, dotted operators and constants, text in any of the three quoting
  // styles, block parameters and the E of 1E5. FIELD->ZIP counts as a field of the own table, but
  // other->CODE does not, nor does M -> X with blanks around the arrow.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"UPPER(NAME) + DTOS(born)", {"NAME", "born"}},
      {"AMT > 0 .AND. .NOT. OK .OR. .T.", {"AMT", "OK"}},
      {"'NAME' + \"AGE\" + [PAY] + CITY", {"CITY"}},
      {"STR(QTY, 10, 2) + other->CODE + FIELD->ZIP + M -> X", {"QTY", "ZIP"}},
      {"EVAL({|a, b| a + b + REST}, 1.5, 2)", {"REST"}},
      {"1E5 + 12.5 + N1", {"N1"}},
      {"", {}},
  };
  for (const auto& [text, names] : cases) {
    std::vector<std::string> found;
    size_t at = 0, n = 0;
    // The scan position is kept in "at" between calls, so repeated calls walk the text until null
    // is returned. A name is taken with its length n, since it is a stretch of the expression and
    // not a string of its own.
    for (const char* name; (name = zxNextFieldName(text, &at, &n)) != nullptr;) found.emplace_back(name, n);
    EXPECT_EQ(found, names) << text;
  }
}

// The extension is looked for in the last path component alone, after either separator. V1.0/bag
// therefore becomes V1.0/bag.MDX although its directory has a dot.
TEST(BagNames, DefaultExtensionOnlyWithoutOne) {
  zx::test::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("V1.0").c_str(), 0755), 0);
  struct Case {
    std::string name;   // as given
    std::string tried;  // what the host was asked to open
  };
  // The last case also shows a backslash turned into the slash that the host really opens, so the
  // reported name differs from the given one by more than its extension.
  const Case cases[] = {{dir.file("V1.0/bag"), dir.file("V1.0/bag.MDX")},
                        {dir.file("bag.idx"), dir.file("bag.idx")},
                        {dir.file("V1.0\\bag2"), dir.file("V1.0/bag2.MDX")}};
  char tried[HOST_PATH_MAX];
  for (const Case& c : cases) {
    ErrorInfo err{};
    // HOST_OPEN_CREATE makes the file, so a failure here cannot mean that the name is merely
    // absent.
    int32_t h = OpenWithDefaultExtension(c.name.c_str(), ".MDX", HOST_OPEN_CREATE, &err, tried);
    ASSERT_GT(h, 0) << c.name;
    EXPECT_EQ(std::string(tried), c.tried);
    zxHost()->closeFile(h);
  }
  // A name whose only dot is its first character has no extension.
  ErrorInfo err{};
  // A relative name is reported with the working directory in front, so the expected text is built
  // from the directory entered next.
  std::string cwd = dir.path() + "/";
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int32_t h = OpenWithDefaultExtension(".x", ".MDX", HOST_OPEN_CREATE, &err, tried);
  ASSERT_GT(h, 0);
  EXPECT_EQ(std::string(tried), cwd + ".x.MDX");
  zxHost()->closeFile(h);
  // The working directory belongs to the whole process; leaving it inside the temporary directory
  // would affect later tests.
  ASSERT_EQ(chdir("/"), 0);
}

// Checks a new bag in memory and then byte for byte on disk, and after that the two ways in which
// CreateBag can meet a file that already exists.
TEST_F(BagsTest, NewBagBytesAndItsMdxFile) {
  ordt::Area& a = open();
  ASSERT_EQ(CreateBag(a.lpa(), dir.file("people.mdx").c_str(), 1, "people"), 0);
  // The second creation closes the first bag, so people.mdx is complete on disk while other.mdx
  // stays open as bag 1. No tag exists yet, which is why no bag is active.
  ASSERT_EQ(CreateBag(a.lpa(), dir.file("other.mdx").c_str(), 0, "people"), 0);
  EXPECT_EQ(a.ext()->bagCount, 1u) << "creating closes the bags open before";
  EXPECT_EQ(a.ext()->activeBag, 0u);
  MdxFile* mdx = a.bag(1);
  EXPECT_EQ(mdx->fHeaderDirty, 1u);
  // The next free block is the first one after the new file's contents: 4 blocks of 512 bytes are
  // the 2048 bytes checked below.
  EXPECT_EQ(mdx->nextFreeBlock, 4u);
  EXPECT_EQ(mdx->blockSize, 512u);
  EXPECT_STREQ(mdx->bagPath, dir.file("other.mdx").c_str());
  a.close();

  for (const auto& [file, production] : {std::pair{"people.mdx", 1}, std::pair{"other.mdx", 0}}) {
    std::string b = zx::test::readBytes(dir.file(file));
    ASSERT_EQ(b.size(), 2048u) << file;
    // Starting from zeros and comparing the whole file means that a stray byte anywhere fails the
    // test, not just a wrong header field. The tag table begins at byte 512, and 48 entries of 32
    // bytes end at 512 + 1536 = 2048.
    std::string expected(2048, '\0');
    expected[0] = 2;
    std::memcpy(&expected[4], "people", 6);
    expected[20] = 2;
    // The page size is stored with its low byte first: 0 + 4 * 256 = 1024.
    expected[22] = 0;
    expected[23] = 4;  // 1024
    expected[24] = static_cast<char>(production);
    expected[25] = 48;
    expected[26] = 32;
    expected[32] = 4;
    EXPECT_EQ(b, expected) << file;
  }
  // An existing file is opened, not written over.
  std::string before = zx::test::readBytes(dir.file("other.mdx"));
  ordt::Area& again = open();
  // The call asks for a production index, but the file on disk says it is none, and the file wins:
  // the flag read back is 0 and closing leaves the bytes as they were.
  ASSERT_EQ(CreateBag(again.lpa(), dir.file("other.mdx").c_str(), 1, "people"), 0);
  EXPECT_EQ(again.ext()->bagCount, 1u);
  EXPECT_EQ(again.bag(1)->header[MDX_HDR_PRODUCTION], 0u);
  again.close();
  EXPECT_EQ(zx::test::readBytes(dir.file("other.mdx")), before);

  // Nor when it exists but cannot be opened: another opening holds it.
  ErrorInfo err{};
  // An exclusive opening makes the next attempt fail although the file exists. CreateBag must not
  // take that failure for a missing file and create over it.
  int32_t holder = zxHost()->openFile(dir.file("other.mdx").c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, &err, nullptr);
  ASSERT_GT(holder, 0);
  ordt::Errors errors;
  ordt::Area& held = open();
  EXPECT_NE(CreateBag(held.lpa(), dir.file("other.mdx").c_str(), 0, "people"), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1106u);
  EXPECT_EQ(errors.list[0].fileText, dir.file("other.mdx"));
  EXPECT_EQ(held.ext()->bagCount, 0u);
  zxHost()->closeFile(holder);
  EXPECT_EQ(zx::test::readBytes(dir.file("other.mdx")), before);
}

// Builds two tags and one key through the area, closes it, and checks that a fresh opening reads
// the same structure back from the file.
TEST_F(BagsTest, TagsBuiltInANewBagSurviveCloseAndReopen) {
  {
    ordt::Area& a = open();
    ASSERT_EQ(CreateBag(a.lpa(), dir.file("people.mdx").c_str(), 1, "people"), 0);
    MdxFile* mdx = a.bag(1);
    ASSERT_EQ(ordt::addTag(a.lpa(), mdx, "BYNAME", "NAME"), 1u);
    ASSERT_EQ(ordt::addTag(a.lpa(), mdx, "AGE", "STR(AGE,3)", 3), 2u);
    uint8_t key[10];
    std::memcpy(key, "N97       ", 10);
    // mdxInsertKey works on the bag's active tag, so BYNAME is chosen before the key for record 3
    // goes in. The key is padded to the tag's full length of 10.
    mdx->ActiveTag = 1;
    ASSERT_EQ(mdxInsertKey(mdx, key, 3), 1);
    a.close();
  }
  // The flag in the table is set after the bag was built and closed; the next opening then finds
  // people.mdx without being asked for it.
  ordt::setProductionFlag(table, true);
  ordt::Area& a = open();
  ASSERT_EQ(a.ext()->bagCount, 1u) << "the production index opens with the table";
  MdxFile* mdx = a.bag(1);
  EXPECT_EQ(ordt::tagNames(mdx), (std::vector<std::string>{"BYNAME", "AGE"}));
  EXPECT_EQ(a.ext()->activeBag, 1u);
  EXPECT_EQ(mdx->ActiveTag, 1u);
  EXPECT_EQ(mdx->TagInfo[2]->keyLength, 3u);
  EXPECT_EQ(mdx->TagInfo[1]->keyBlock.type, uint32_t{ITEM_BLOCK});
  // The count went from 4 in the empty bag to 12 with two tags and a key. If it were lost at
  // close, the next allocation would hand out blocks already in use.
  EXPECT_EQ(mdx->nextFreeBlock, 12u);
  EXPECT_STREQ(mdx->openedName, dir.file("people.mdx").c_str());
  uint8_t key[10];
  std::memcpy(key, "N97       ", 10);
  // The search returns the record number stored with the key, which is the 3 inserted before
  // closing.
  EXPECT_EQ(FindKey(mdx, key, 10, MDX_FIND_EXACT), 3u);
  EXPECT_EQ(mdx->tagHeader[1][MDX_TH_HAS_KEYS], 1u) << "the tag holding a key says so on disk";
  EXPECT_EQ(mdx->tagHeader[2][MDX_TH_HAS_KEYS], 0u);
}

// The production index opens when the table's flag is set and the setting is not a logical false.
// A number or an empty value leaves opening switched on, as the cases show.
TEST_F(BagsTest, ProductionIndexFollowsSetting104) {
  writeBag("people.mdx", {tagOver("BYNAME", "NAME")});
  ordt::setProductionFlag(table, true);
  struct Case {
    zx::Value setting;
    uint32_t bags;
  };
  const Case cases[] = {{zx::Value(true), 1}, {zx::Value(false), 0}, {zx::Value(7), 1}, {zx::Value(), 1}};
  for (const Case& c : cases) {
    zx::setSetting(HOST_SETTING_AUTOOPEN, c.setting);
    EXPECT_EQ(open().ext()->bagCount, c.bags) << c.setting.text();
    // Closes the table before the next round, because the setting takes effect when a table is
    // opened.
    area.reset();
  }
  // Switched on again so that the missing flag alone explains why no bag opens below.
  zx::setSetting(HOST_SETTING_AUTOOPEN, zx::Value(true));
  ordt::setProductionFlag(table, false);
  EXPECT_EQ(open().ext()->bagCount, 0u) << "no flag, no production index";
}

// The table is named without an extension in a directory that has a dot. Cutting the name at its
// last dot would turn data.v1/people into data and miss the bag.
TEST_F(BagsTest, AProductionBagNameKeepsADottedDirectory) {
  ASSERT_EQ(mkdir(dir.file("data.v1").c_str(), 0755), 0);
  std::string dotted = dir.file("data.v1/people");
  ordt::makeTable(dotted + ".dbf", 2, true);
  mdxt::writeMdx(dotted + ".mdx", "people", {tagOver("BYNAME", "NAME")});
  ordt::Area a(dotted, 942);  // named without its extension
  ASSERT_EQ(a.ext()->bagCount, 1u);
  EXPECT_STREQ(a.bag(1)->bagPath, (dotted + ".mdx").c_str());
}

// A bag found under another case than the name resolved is named as it is
// on disk, in its path and in every error.
TEST_F(BagsTest, ABagFoundUnderAnotherCaseIsNamedAsOnDisk) {
  // The table ends in .dbf, so "extra" resolves to extra.mdx, while the file on disk is Extra.MDX.
  ordt::Area& a = open();
  writeBag("Extra.MDX", {tagOver("BYNAME", "NAME")});
  ASSERT_EQ(a.addBag("extra"), 0);
  EXPECT_STREQ(a.bag(1)->bagPath, dir.file("Extra.MDX").c_str());
  // The resolved name still finds the bag for closing, although the stored path has the case found
  // on disk.
  ASSERT_EQ(a.removeBags("extra"), 0);

  // The second tag names a field the table lacks, which makes the opening fail, so the path can be
  // checked in the error's file and in its text.
  writeBag("Extra.MDX", {tagOver("BYNAME", "NAME"), tagOver("BAD", "NOSUCH")});
  ordt::Errors errors;
  EXPECT_NE(a.addBag("extra"), 0);
  ASSERT_FALSE(errors.list.empty());
  EXPECT_EQ(errors.list.back().fileText, dir.file("Extra.MDX"));
  EXPECT_NE(errors.list.back().description.find(dir.file("Extra.MDX")), std::string::npos)
      << errors.list.back().description;
}

// Fills the area to its limit, names a bag that is already open in two ways, and then asks for one
// bag too many.
TEST_F(BagsTest, SixteenBagsAtMostAndNoSecondOpeningOfOne) {
  ordt::Errors errors;
  ordt::Area& a = open();
  // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
  // (-Wrestrict) inside std::string on a literal plus a temporary string.
  for (int i = 1; i <= 16; i++) {
    std::string name = std::string("bag").append(std::to_string(i));
    writeBag(name + ".mdx", {tagOver(std::string("T").append(std::to_string(i)), "NAME")});
    ASSERT_EQ(a.addBag(name), 0) << name;
  }
  EXPECT_EQ(a.addBag("BAG3"), 0) << "already open: only moves to the top";
  EXPECT_EQ(a.ext()->bagCount, 16u);
  {
    // Naming an order the open bag lacks opens no second copy of it.
    BagRequest request{};
    // The request names a bag that is open and an order it lacks. This must succeed without an
    // error and leave the count at 16, since a file counts as open whether or not it holds that
    // order.
    request.bagName = zxHost()->symbolFromText("bag3");
    zxHost()->putString(&request.order, "NOSUCH", 6);
    EXPECT_EQ(SELF_AddBag(a.lpa(), &request), 0);
    zxHost()->releaseValue(&request.order);
    EXPECT_EQ(a.ext()->bagCount, 16u);
    EXPECT_TRUE(errors.list.empty());
  }
  writeBag("bag17.mdx", {tagOver("T17", "NAME")});
  EXPECT_NE(a.addBag("bag17"), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  // The refusal names the table and not bag17, because the limit belongs to the area and the file
  // itself is in order.
  EXPECT_EQ(errors.list[0].driverCode, 1127u);
  EXPECT_EQ(errors.list[0].fileText, table);
  EXPECT_EQ(a.ext()->bagCount, 16u);
  // Bag 16 still controls: neither naming bag 3 again nor the refused opening moved the focus.
  EXPECT_EQ(a.ext()->activeBag, 16u);
  // append(): the same -Wrestrict false positive.
  for (uint32_t i = 1; i <= 16; i++)
    EXPECT_EQ(ordt::tagNames(a.bag(i))[0], std::string("T").append(std::to_string(i)));
}

// The same file named with the other separator, doubled separators, a "."
// component, another case or relative to the working directory is the
// open bag: it is not opened again (shared, a second copy would wait on the
// first's lock at every commit; exclusive, the open failed as busy).  Focus
// and close find it under the names that resolve alike.
TEST_F(BagsTest, ABagSpelledAnotherWayIsTheOpenBag) {
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  writeBag("sub/extra.mdx", {tagOver("BYNAME", "NAME")});
  struct Case {
    std::string name;
    // False for the relative name: it reaches the same file, but the resolved text differs from
    // the stored path, so focus by that name is not tried.
    bool resolvesAlike;  // the same path once separators and "." are set aside
  };
  const Case cases[] = {{dir.file("sub\\extra"), true},
                        {dir.file("sub//./extra.mdx"), true},
                        {dir.file("sub/EXTRA.MDX"), true},
                        {"sub/extra", false}};
  // Makes the relative name sub/extra reach the file that the other cases name by full path.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Both modes are run because a second opening would show differently in each: as an error when
  // exclusive, as a count of 2 when shared.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    ordt::Errors errors;
    ordt::Area& a = open(shared);
    ASSERT_EQ(a.addBag(dir.file("sub/extra")), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(a.addBag(c.name), 0);
      EXPECT_EQ(a.ext()->bagCount, 1u);
      if (!c.resolvesAlike) continue;
      EXPECT_EQ(a.focus("BYNAME", c.name), 0);
      EXPECT_EQ(a.controllingTag(), "BYNAME");
    }
    EXPECT_TRUE(errors.list.empty()) << errors.list[0].description;
    // Closing uses the spelling with a backslash, though the bag was opened with a slash.
    EXPECT_EQ(a.removeBags(cases[0].name), 0);
    EXPECT_EQ(a.ext()->bagCount, 0u);
    // The first round holds the table exclusively, so it has to be closed before open() builds the
    // shared area.
    area.reset();
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(BagsTest, RemovingBagsKeepsTheOthersInOrderAndTheActiveBagValid) {
  for (const char* n : {"one", "two", "three"}) writeBag(std::string(n) + ".mdx", {tagOver(std::string("T") + n, "NAME")});
  ordt::Area& a = open();
  for (const char* n : {"one", "two", "three"}) ASSERT_EQ(a.addBag(n), 0);
  ASSERT_EQ(a.ext()->activeBag, 3u);
  // Closing a bag that is not open is no error and changes nothing.
  EXPECT_EQ(a.removeBags("nosuch"), 0);
  EXPECT_EQ(a.ext()->bagCount, 3u);

  ASSERT_EQ(a.removeBags("TWO"), 0);  // before the active bag: the index follows it
  EXPECT_EQ(a.ext()->bagCount, 2u);
  EXPECT_STREQ(a.bag(1)->bagPath, dir.file("one.mdx").c_str());
  EXPECT_STREQ(a.bag(2)->bagPath, dir.file("three.mdx").c_str());
  // Bag three was number 3; with two gone from before it, the index drops to 2 and still means the
  // same bag.
  EXPECT_EQ(a.ext()->activeBag, 2u);
  EXPECT_EQ(a.controllingTag(), "Tthree");

  // Closing the active bag does not pass control to a neighbour, although bag one is still open.
  ASSERT_EQ(a.removeBags(dir.file("three.mdx")), 0);  // the active one: natural order
  EXPECT_EQ(a.ext()->activeBag, 0u);
  EXPECT_EQ(a.ext()->bagCount, 1u);
  ASSERT_EQ(a.addBag("two"), 0);
  // An empty name closes all the bags: one and two are open here and none remains.
  ASSERT_EQ(a.removeBags(""), 0);
  EXPECT_EQ(a.ext()->bagCount, 0u);
  EXPECT_EQ(a.ext()->activeBag, 0u);
  // Every file was closed: each opens exclusively again.
  for (const char* n : {"one.mdx", "two.mdx", "three.mdx"}) {
    ErrorInfo err{};
    // An exclusive opening fails while a forgotten handle is still open, so success shows that the
    // bag was let go.
    int32_t h = zxHost()->openFile(dir.file(n).c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, &err, nullptr);
    EXPECT_GT(h, 0) << n;
    zxHost()->closeFile(h);
  }
}

TEST_F(BagsTest, TheFirstTagInUseControlsAnOpenedBag) {
  // A file from elsewhere whose only tag sits in slot 2.
  std::vector<uint8_t> image = mdxt::mdxImage("people", {tagOver("LATE", "NAME")});
  // The tag table starts at 512 with the sentinel in slot 0, so slot 1 is at 544 and slot 2 at
  // 576. The entry is copied to slot 2 and slot 1 is cleared, which leaves a gap before the tag.
  std::memcpy(image.data() + 512 + 64, image.data() + 512 + 32, 32);
  std::memset(image.data() + 512 + 32, 0, 32);
  image[512 + 17] = 2;  // the sentinel's right link
  zx::test::writeBytes(dir.file("gap.mdx"), std::string(image.begin(), image.end()));
  writeBag("empty.mdx", {});
  ordt::Area& a = open();
  ASSERT_EQ(a.addBag("gap"), 0);
  EXPECT_EQ(a.bag(1)->ActiveTag, 2u);
  EXPECT_EQ(a.controllingTag(), "LATE");
  std::string previous;
  // Order numbers count tags in use, not slots: number 1 is the tag in slot 2.
  EXPECT_EQ(a.focus(1, &previous), 0);
  EXPECT_EQ(a.bag(1)->ActiveTag, 2u) << "order 1 is the first tag in use";
  // The empty bag still becomes the active one, with active tag 0, and LATE in the first bag no
  // longer controls.
  ASSERT_EQ(a.addBag("empty"), 0);
  EXPECT_EQ(a.ext()->activeBag, 2u);
  EXPECT_EQ(a.bag(2)->ActiveTag, 0u) << "a bag without tags gives natural order";
  EXPECT_EQ(a.controllingTag(), "");
}

TEST_F(BagsTest, FocusByNameNumberAndBag) {
  writeBag("first.mdx", {tagOver("BYNAME", "NAME"), tagOver("BYAGE", "STR(AGE,3)", 3)});
  writeBag("second.mdx", {tagOver("OTHER", "NAME"), tagOver("byname", "NAME")});
  ordt::Errors errors;
  ordt::Area& a = open();
  std::string previous;
  ASSERT_EQ(a.addBag("first"), 0);
  ASSERT_EQ(a.addBag("second"), 0);
  // The bag opened last takes control with its first tag.
  EXPECT_EQ(a.controllingTag(), "OTHER");

  // Without a bag name the bags are searched in the order they were opened, ignoring case. BYNAME
  // in the first bag is found before byname in the second.
  EXPECT_EQ(a.focus("byName", "", &previous), 0);
  EXPECT_EQ(previous, "OTHER");
  EXPECT_EQ(a.ext()->activeBag, 1u);
  EXPECT_EQ(a.controllingTag(), "BYNAME");
  // Naming the bag limits the search to it and so reaches the second tag of the same name.
  EXPECT_EQ(a.focus("BYNAME", "second", &previous), 0);
  EXPECT_EQ(previous, "BYNAME");
  EXPECT_EQ(a.ext()->activeBag, 2u);
  EXPECT_EQ(a.bag(2)->ActiveTag, 2u);
  // Numbers run on across the bags: 1 and 2 are in the first, 3 and 4 in the second. The previous
  // order is reported in its stored spelling, "byname".
  EXPECT_EQ(a.focus(2, &previous), 0);
  EXPECT_EQ(previous, "byname");
  EXPECT_EQ(a.controllingTag(), "BYAGE");
  EXPECT_EQ(a.bag(2)->ActiveTag, 2u) << "a bag keeps its last tag";
  // A name padded with blanks, as a character field holds it, names its
  // tag: names are stored without trailing blanks.
  EXPECT_EQ(a.focus("other     ", "second", &previous), 0);
  EXPECT_EQ(a.controllingTag(), "OTHER");
  Item padded{};
  zxHost()->putString(&padded, "BYAGE  ", 7);
  EXPECT_EQ(LookupOrder(a.lpa(), &padded, nullptr), 2u);
  zxHost()->releaseValue(&padded);

  // A scope is put on the area to show that a failed focus drops it along with the order. The
  // first failing call clears it, and the later ones check that it stays null.
  a.ext()->topScope = static_cast<uint8_t*>(zxHost()->allocate(4));
  a.ext()->topScopeLength = 4;
  EXPECT_EQ(errors.list.size(), 0u);
  // Four ways to miss: an unknown name, a name that exists but not in the given bag, a number past
  // the 2 + 2 = 4 orders, and a negative number.
  for (auto focus : {std::function<int32_t()>([&] { return a.focus("NOSUCH", "", &previous); }),
                     std::function<int32_t()>([&] { return a.focus("BYAGE", "second", &previous); }),
                     std::function<int32_t()>([&] { return a.focus(5, &previous); }),
                     std::function<int32_t()>([&] { return a.focus(-1, &previous); })}) {
    // The failure before has set this to 0, so a bag is made active again; otherwise the check
    // below would hold without the call doing anything.
    a.ext()->activeBag = 1;
    EXPECT_NE(focus(), 0);
    EXPECT_EQ(a.ext()->activeBag, 0u) << "a failed focus leaves natural order";
    EXPECT_EQ(a.ext()->topScope, nullptr);
  }
  ASSERT_EQ(errors.list.size(), 4u);
  for (const auto& e : errors.list) {
    EXPECT_EQ(e.driverCode, 1152u);
    EXPECT_EQ(e.fileText, table);
  }
  // Order 4 is the second tag of the second bag, which the next call reports as the order it
  // replaced.
  EXPECT_EQ(a.focus(4, &previous), 0);
  EXPECT_EQ(a.focus(0, &previous), 0);
  EXPECT_EQ(previous, "byname");
  EXPECT_EQ(a.ext()->activeBag, 0u);
  EXPECT_EQ(a.focus(0, &previous), 0);
  EXPECT_EQ(previous, "");
}

TEST_F(BagsTest, FocusWithoutBagsAndLookupAcrossBags) {
  ordt::Errors errors;
  ordt::Area& a = open();
  // Preset to a value no order has, so the empty result shows that focus wrote it.
  std::string previous = "x";
  // Natural order can be asked for with no bag open, whereas a name fails with 1152.
  EXPECT_EQ(a.focus(0, &previous), 0);
  EXPECT_EQ(previous, "");
  EXPECT_NE(a.focus("BYNAME", "", &previous), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1152u);

  writeBag("first.mdx", {tagOver("A1", "NAME"), tagOver("A2", "NAME")});
  writeBag("second.mdx", {tagOver("B1", "NAME")});
  ASSERT_EQ(a.addBag("first"), 0);
  ASSERT_EQ(a.addBag("second"), 0);
  const HostServices* host = zxHost();
  HostSymbol first = host->symbolFromText("first"), second = host->symbolFromText("SECOND");
  struct Case {
    const char* what;
    Item order;
    HostSymbol bag;
    uint32_t position;
  };
  // The string items own host memory and are released once at the end. The cases hold plain copies
  // of them and must not be released as well.
  Item none{}, one{}, three{}, b1{}, a2{};
  host->putInteger(&one, 1);
  host->putInteger(&three, 3);
  host->putString(&b1, "b1", 2);
  host->putString(&a2, "A2", 2);
  // Positions count over all bags, and 0 means not found. B1 is the first tag after the two of bag
  // 1, so 2 + 1 = 3. Number 1 looked for in the second bag gives 0, because the number is not
  // restarted there. A bag without an order means that bag's active tag.
  const Case cases[] = {
      {"a name", b1, nullptr, 3},        {"a name in its bag", b1, second, 3},
      {"a name in another bag", b1, first, 0}, {"a number", three, nullptr, 3},
      {"bag 1's order in bag 2", one, second, 0}, {"a number in its bag", three, second, 3},
      {"no order, a bag", none, second, 3}, {"the controlling order", none, nullptr, 3},
      {"a name in bag 1", a2, nullptr, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupOrder(a.lpa(), &c.order, c.bag), c.position) << c.what;
  EXPECT_EQ(BagOfOrder(a.lpa(), &a2, nullptr), a.bag(1));
  EXPECT_EQ(TagOfOrder(a.lpa(), &b1, nullptr), a.bag(2)->TagInfo[1]);
  EXPECT_EQ(a.bag(2)->ActiveTag, 1u);
  ASSERT_EQ(a.focus(0), 0);
  EXPECT_EQ(LookupOrder(a.lpa(), &none, nullptr), 0u) << "natural order, bag 1 no production index";
  // With natural order and no order named, the lookup falls back to bag 1 if its header marks it
  // as the production index. Changing the byte in memory is enough to turn the answer from 0 into
  // 1.
  a.bag(1)->header[MDX_HDR_PRODUCTION] = 1;
  EXPECT_EQ(LookupOrder(a.lpa(), &none, nullptr), 1u);
  host->releaseValue(&b1);
  host->releaseValue(&a2);
}

// Each case changes one thing in a sound image, so the refusal can be put down to that change. A
// refused bag must leave the area as it was and its file closed.
TEST_F(BagsTest, DamagedBagsAreRefusedWhole) {
  // Builds a new image with two tags, lets the case alter it, and overwrites bad.mdx, so no damage
  // carries over from the case before.
  auto damage = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> image = mdxt::mdxImage("people", {tagOver("T1", "NAME"), tagOver("T2", "NAME")});
    change(image);
    zx::test::writeBytes(dir.file("bad.mdx"), std::string(image.begin(), image.end()));
  };
  // Table slots count from 0 with the sentinel first, so slot 2 is T2. Tag headers count from 0
  // without it, so header 1 is also T2.
  auto entry = [](std::vector<uint8_t>& image, uint32_t slot) { return image.data() + 512 + 32 * slot; };
  auto tagHeader = [](std::vector<uint8_t>& image, size_t k) { return image.data() + mdxt::fixtureHeaderBlock(k) * 512; };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t code;  // driver code of the refusal
  };
  // Some cases rest on arithmetic. Block 2 starts at byte 1024, inside the tag table that runs
  // from 512 to 2048. 200 items with keys of 10 bytes need at least 2000 bytes, more than a page
  // of 1024. A file of 300 bytes ends before its 512-byte header does.
  const Case cases[] = {
      {"tag count 3, tree of 2", [](auto& im) { im[28] = 3; }, 1112},
      {"tree loops", [&](auto& im) { entry(im, 2)[16] = 1; }, 1112},
      {"link past 47", [&](auto& im) { entry(im, 2)[17] = 60; }, 1112},
      {"page size 512", [](auto& im) { lePut16(im.data() + 22, 512); }, 1112},
      {"tag header beyond the file", [&](auto& im) { lePut32(entry(im, 2), 400); }, 1112},
      {"two tags on one header page", [&](auto& im) { lePut32(entry(im, 2), mdxt::fixtureHeaderBlock(0)); }, 1112},
      {"tag header on the tag table", [&](auto& im) { lePut32(entry(im, 2), 2); }, 1112},
      {"key length 0", [&](auto& im) { lePut16(tagHeader(im, 1) + 12, 0); }, 1112},
      {"items past the page", [&](auto& im) { lePut16(tagHeader(im, 1) + 14, 200); }, 1112},
      {"condition does not compile",
       [&](auto& im) {
         tagHeader(im, 1)[245] = 1;
         std::strcpy(reinterpret_cast<char*>(tagHeader(im, 1) + 762), "NAME +* ");
       },
       1112},
      {"a numeric key over a character field", [&](auto& im) { tagHeader(im, 1)[9] = 'N'; lePut16(tagHeader(im, 1) + 12, 12); }, 1112},
      {"key does not compile", [&](auto& im) { std::strcpy(reinterpret_cast<char*>(tagHeader(im, 1) + 24), "NOFIELD"); }, 1112},
      {"truncated header", [](auto& im) { im.resize(300); }, 1112},
  };
  ordt::Area& a = open();
  writeBag("good.mdx", {tagOver("G", "NAME")});
  // A good bag is open first, so the counts below show that a refusal neither removes it nor takes
  // its control away.
  ASSERT_EQ(a.addBag("good"), 0);
  for (const Case& c : cases) {
    damage(c.change);
    // The collector is new in each round, so an error left from an earlier case cannot pass for
    // this one's.
    ordt::Errors errors;
    EXPECT_NE(a.addBag("bad"), 0) << c.what;
    ASSERT_FALSE(errors.list.empty()) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(errors.list.back().driverCode, c.code) << c.what;
      EXPECT_EQ(errors.list.back().fileText, dir.file("bad.mdx")) << c.what;
      EXPECT_NE(errors.list.back().description, "") << c.what;
    } else {
      EXPECT_NE(errors.list.back().subsystem, "MDX") << c.what << ": the compiler's own error";
    }
    EXPECT_EQ(a.ext()->bagCount, 1u) << c.what;
    EXPECT_EQ(a.ext()->activeBag, 1u) << c.what;
    ErrorInfo err{};
    int32_t h = zxHost()->openFile(dir.file("bad.mdx").c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, &err, nullptr);
    EXPECT_GT(h, 0) << c.what << ": the file was left open";
    zxHost()->closeFile(h);
  }
  // For comparison, a file that does not exist gives 1103 and not the 1112 of a damaged one, and
  // the error names the path that was tried.
  ordt::Errors errors;
  EXPECT_NE(a.addBag("missing"), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1103u);
  EXPECT_EQ(errors.list[0].fileText, dir.file("missing.mdx"));
}

// A bag written elsewhere whose key or condition calls a lock function is
// refused before its key is first evaluated: opening it takes no lock.
TEST_F(BagsTest, ATagWhoseExpressionHasEffectsIsRefusedAndLocksNothing) {
  // Puts a sound tag first and the given tag second. A condition is written straight into the
  // second tag's header, with its flag at 245 and its text at 762; null leaves the tag without
  // one.
  auto withCondition = [](mdxt::FixtureTag tag, const char* condition) {
    std::vector<uint8_t> image = mdxt::mdxImage("people", {tagOver("G", "NAME"), tag});
    uint8_t* header = image.data() + mdxt::fixtureHeaderBlock(1) * 512;
    if (condition != nullptr) {
      header[245] = 1;
      std::strcpy(reinterpret_cast<char*>(header + 762), condition);
    }
    return std::string(image.begin(), image.end());
  };
  struct Case {
    std::string image;     // the bag file
    const char* which;     // the expression the refusal names
    const char* function;  // and the function
  };
  // The calls sit at different depths: inside an IIF argument, as the whole condition, and within
  // a code block. The last shows that the check looks into blocks too.
  const Case cases[] = {
      {withCondition(tagOver("R", "IIF(RLOCK(), NAME, NAME)"), nullptr), "key expression of tag R", "RLOCK()"},
      {withCondition(tagOver("R", "NAME"), "RLOCK()"), "FOR condition of tag R", "RLOCK()"},
      {withCondition(tagOver("R", "NAME"), "EVAL({|| FLOCK()})"), "FOR condition of tag R", "FLOCK()"},
  };
  // The table is shared and starts without locks, so the lock counts checked below would show that
  // RLOCK() or FLOCK() had run.
  ordt::Area& a = open(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    zx::test::writeBytes(dir.file("fx.mdx"), c.image);
    ordt::Errors errors;
    EXPECT_NE(a.addBag("fx"), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1112u);
    EXPECT_EQ(errors.list[0].fileText, dir.file("fx.mdx"));
    const std::string& d = errors.list[0].description;
    EXPECT_NE(d.find(c.which), std::string::npos) << d;
    EXPECT_NE(d.find(c.function), std::string::npos) << d;
    EXPECT_EQ(a.ext()->bagCount, 0u);
    EXPECT_EQ(a.lpa()->lockCount, 0u) << "the key was evaluated";
    EXPECT_EQ(a.lpa()->fFileLock, 0u);
    // Refusing the bag must not have changed its file either.
    EXPECT_EQ(zx::test::readBytes(dir.file("fx.mdx")), c.image);
  }
}

TEST_F(BagsTest, ReadOnlyAndSharedBagsCloseCleanly) {
  writeBag("people.mdx", {tagOver("BYNAME", "NAME")});
  ordt::setProductionFlag(table, true);
  std::string before = zx::test::readBytes(dir.file("people.mdx"));
  {
    ordt::Area& a = open(false, true);
    ASSERT_EQ(a.ext()->bagCount, 1u);
    // Marks the header and a tag as changed and moves the free block to 100, so that any write at
    // close would show up in the file's bytes.
    a.bag(1)->fHeaderDirty = 1;
    a.bag(1)->TagInfo[1]->fDirty = 1;
    a.bag(1)->nextFreeBlock = 100;
    area.reset();
  }
  EXPECT_EQ(zx::test::readBytes(dir.file("people.mdx")), before) << "a read-only bag is never written";
  ordt::Area& a = open(true);
  ASSERT_EQ(a.ext()->bagCount, 1u);
  EXPECT_EQ(a.bag(1)->fShared, 1u);
  // The header byte is let go once the bag is open.
  ErrorInfo err{};
  int32_t other = zxHost()->openFile(dir.file("people.mdx").c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, &err, nullptr);
  ASSERT_GT(other, 0);
  // The lock is tried through a second handle. It succeeds because the area took the header byte
  // just for the time of opening.
  EXPECT_EQ(zxHost()->lockRegion(other, LOCK_HEADER_BYTE, 1), 1);
  zxHost()->unlockRegion(other, LOCK_HEADER_BYTE, 1);
  zxHost()->closeFile(other);
  EXPECT_EQ(a.removeBags("people"), 0);
  EXPECT_EQ(a.bag(1), nullptr);
}

TEST_F(BagsTest, ASharedBagWhoseLockIsHeldElsewhereIsNotWrittenAtClose) {
  writeBag("people.mdx", {tagOver("BYNAME", "NAME")});
  ordt::setProductionFlag(table, true);
  // With a timeout of 0 a lock held elsewhere fails at once and does not hold up the test.
  zx::setSetting(HOST_SETTING_LOCKTIMEOUT, zx::Value(0));
  std::string before = zx::test::readBytes(dir.file("people.mdx"));
  ordt::Area& a = open(true);
  ASSERT_EQ(a.ext()->bagCount, 1u);
  // A bag without changes would have nothing to write and no need of the lock; this forces the
  // write-back at close.
  a.bag(1)->fHeaderDirty = 1;
  a.bag(1)->nextFreeBlock = 100;
  // Another opening of the file holds the header byte.
  ErrorInfo err{};
  int32_t other = zxHost()->openFile(dir.file("people.mdx").c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, &err, nullptr);
  ASSERT_GT(other, 0);
  ASSERT_EQ(zxHost()->lockRegion(other, LOCK_HEADER_BYTE, 1), 1);
  ordt::Errors errors;
  // The close reports 1124, yet the bag leaves the area. The change is given up, since writing
  // without the lock could damage what the holder is doing.
  EXPECT_NE(a.removeBags("people"), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1124u);
  EXPECT_EQ(a.ext()->bagCount, 0u) << "the bag is released all the same";
  // Opening needs the same lock as writing back, because a header read during another process's
  // write could be half old and half new.
  EXPECT_NE(a.addBag("people"), 0) << "nor is it read while another process may be writing it";
  ASSERT_EQ(errors.list.size(), 2u);
  EXPECT_EQ(errors.list[1].driverCode, 1124u);
  EXPECT_EQ(errors.list[1].fileText, dir.file("people.mdx"));
  EXPECT_EQ(a.ext()->bagCount, 0u);
  zxHost()->unlockRegion(other, LOCK_HEADER_BYTE, 1);
  zxHost()->closeFile(other);
  // Neither the failed close nor the failed opening touched the file.
  EXPECT_EQ(zx::test::readBytes(dir.file("people.mdx")), before);
}

// The same failure reached through closing the whole table: the error has to come out of
// SELF_CloseTable, but it must not stop the remaining steps and leave the bag or the table open.
TEST_F(BagsTest, CloseTableReportsABagItCouldNotWriteBackAndClosesAllTheSame) {
  writeBag("people.mdx", {tagOver("BYNAME", "NAME")});
  ordt::setProductionFlag(table, true);
  zx::setSetting(HOST_SETTING_LOCKTIMEOUT, zx::Value(0));
  ordt::Area& a = open(true);
  ASSERT_EQ(a.ext()->bagCount, 1u);
  a.bag(1)->fHeaderDirty = 1;
  ErrorInfo err{};
  int32_t other = zxHost()->openFile(dir.file("people.mdx").c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, &err, nullptr);
  ASSERT_GT(other, 0);
  // While this byte is held, the bag's write-back cannot get its lock and the close below returns
  // the error.
  ASSERT_EQ(zxHost()->lockRegion(other, 0xEFFFFFFEu, 1), 1);
  ordt::Errors errors;
  EXPECT_NE(SELF_CloseTable(a.lpa()), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1124u);
  EXPECT_EQ(a.ext()->bagCount, 0u);
  EXPECT_LE(a.lpa()->tableHandle, 0) << "the table is closed all the same";
  zxHost()->unlockRegion(other, 0xEFFFFFFEu, 1);
  zxHost()->closeFile(other);
}

TEST_F(BagsTest, WorkspaceOpensTheProductionIndexThroughTheModule) {
  writeBag("people.mdx", {tagOver("BYNAME", "NAME")});
  ordt::setProductionFlag(table, true);
  // Tells the workspace where to find the driver module, and so comes before the first openTable
  // that names the driver.
  zx::setDriverDirectory(ZX_BINARY_DIR);
  zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
  writeBag("extra.mdx", {tagOver("BYAGE", "STR(AGE,3)", 3)});
  // The production index is already open, so its tag can be chosen without openBag, in any case of
  // letters.
  t.setOrder("byname");
  t.setOrder(0u);
  // Through the workspace a failure arrives as an exception; errorOf gives its text, in which the
  // driver code is looked for.
  std::string err = dbftest::errorOf([&] { t.setOrder("NOSUCH"); });
  EXPECT_NE(err.find("1152"), std::string::npos) << err;
  t.openBag("extra");
  t.setOrder("BYAGE");
  t.setOrder(1u);
  // BYAGE was in the extra bag alone, so after this close the name is unknown again and gives
  // 1152.
  t.closeBags("EXTRA");
  err = dbftest::errorOf([&] { t.setOrder("BYAGE"); });
  EXPECT_NE(err.find("1152"), std::string::npos) << err;
  err = dbftest::errorOf([&] { t.openBag("missing"); });
  EXPECT_NE(err.find("1103"), std::string::npos) << err;
  EXPECT_NE(err.find("missing.mdx"), std::string::npos) << err;
  t.closeBags();
  // The table and its bags are closed before people.mdx is replaced by the damaged image.
  t.close();

  std::vector<uint8_t> image = mdxt::mdxImage("people", {tagOver("BYNAME", "NAME")});
  // The header now claims two tags while the table holds one, which is refused with 1112.
  image[28] = 2;
  zx::test::writeBytes(dir.file("people.mdx"), std::string(image.begin(), image.end()));
  // A refused production index makes the whole openTable fail. The exception must carry the driver
  // code and the bag's file, not the table's.
  try {
    zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
    ADD_FAILURE() << "a damaged production index opened";
  } catch (const zx::Error& e) {
    EXPECT_EQ(e.driverCode(), 1112u) << e.what();
    EXPECT_NE(e.file().find("people.mdx"), std::string::npos) << e.what();
  }
  // The failed opening must not leave a half-open table behind in the workspace.
  EXPECT_TRUE(zx::tables().empty());
}

}  // namespace
