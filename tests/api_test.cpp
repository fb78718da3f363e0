// The public C++ API: the workspace of aliased work areas, errors as
// zx::Error, values and dates, expressions, and the DBF driver's method
// table as the workspace builds it.
#include "host/error_codes.h"
#include "host/host.h"
#include "runtime/dbf/dbf.h"
#include "runtime/report.h"
#include "runtime/workspace.h"
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

// A null entry is reported with its slot number, which is what ties a failure to one method of the
// table.
TEST(DbfMethods, EverySlotIsFilled) {
  RddMethod table[RDD_METHOD_COUNT];
  zx::rt::dbf::fillMethods(table);
  for (int i = 0; i < RDD_METHOD_COUNT; ++i) EXPECT_NE(table[i], nullptr) << "slot " << i;
}

// Two tables are opened under different aliases, then looked up, selected, refused and closed. An
// alias not given comes from the file name in capitals, people.dbf giving PEOPLE, and opening a
// table also selects its area.
TEST_F(DbfTest, AliasesSelectAreasWithoutRegardToCase) {
  zx::Table p = zx::openTable(makePeople("people.dbf", 2));
  EXPECT_EQ(p.alias(), "PEOPLE");
  zx::Table q = zx::openTable(makePeople("other.dbf", 1), dbftest::options("Second", false, false, "DBF"));
  EXPECT_EQ(zx::current()->area(), q.area());
  EXPECT_EQ(zx::select("people").area(), p.area());
  EXPECT_EQ(zx::current()->alias(), "PEOPLE");
  EXPECT_EQ(zx::findTable("SECOND")->area(), q.area());
  EXPECT_FALSE(zx::findTable("nobody").has_value());
  EXPECT_EQ(zx::tables().size(), 2u);
  // Aliases are unique without regard to case, so "people" collides with the PEOPLE taken from
  // people.dbf, and the message gives the alias in capitals.
  std::string err = errorOf([&] { zx::openTable(dir.file("other.dbf"), dbftest::options("people", false, false, "DBF")); });
  EXPECT_NE(err.find("alias PEOPLE is already in use"), std::string::npos) << err;
  // An alias has to be a name, and 9x begins with a digit.
  err = errorOf([&] { zx::openTable(dir.file("other.dbf"), dbftest::options("9x", false, false, "DBF")); });
  EXPECT_NE(err.find("not a name"), std::string::npos) << err;
  err = errorOf([&] { zx::select("nobody"); });
  EXPECT_NE(err.find("nobody"), std::string::npos) << err;
  // Selecting an empty area within the range is no error; it only leaves the thread without a
  // current table. An unknown alias, by contrast, is refused above.
  zx::select(500);
  EXPECT_FALSE(zx::current().has_value());
  p.close();
  EXPECT_FALSE(p.isOpen());
  // A handle outlives its table: after close() it still answers isOpen() and area(), but a call
  // that needs the table throws.
  err = errorOf([&] { p.recno(); });
  EXPECT_NE(err.find("no table is open"), std::string::npos) << err;
  // The new table lands in the area p had, so the area number alone cannot tell whether a handle
  // is still good. If it could, p would come back to life here and read another opening's records.
  zx::Table reuse = zx::openTable(dir.file("people.dbf"), dbftest::options("AGAIN"));
  EXPECT_EQ(reuse.area(), p.area());  // the lowest free area again
  EXPECT_FALSE(p.isOpen());           // but not for the old handle
  EXPECT_FALSE(errorOf([&] { p.recno(); }).empty());
}

// Work areas 1 to 1023 hold tables, each with the driver stacked in it; a
// table past the last is refused naming its file, and area numbers outside
// the range are not selected.
TEST_F(DbfTest, EveryWorkAreaFromOneTo1023HoldsATable) {
  // Every area opens this one file, which is why the options ask for shared use.
  std::string path = makePeople("many.dbf", 1);
  // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
  // (-Wrestrict) inside std::string on a literal plus a temporary string.
  for (uint32_t i = 1; i < WA_MAX_AREAS; ++i) {
    // The handle t goes out of scope at the end of each round without closing its table. If
    // dropping a handle closed it, area 1 would be free again each time and the check on the area
    // number would fail at i = 2.
    zx::Table t = zx::openTable(path, dbftest::options(std::string("A").append(std::to_string(i)), true, false, "ZELTIX"));
    ASSERT_EQ(t.area(), i);
  }
  std::string err = errorOf([&] { zx::openTable(path, dbftest::options("LAST", true, false, "ZELTIX")); });
  EXPECT_NE(err.find("every work area is in use"), std::string::npos) << err;
  EXPECT_NE(err.find("many.dbf"), std::string::npos) << err;
  // The last area answers like any other: makePeople gives record n the AGE n * 10, so its single
  // record holds 10.
  EXPECT_EQ(zx::select(1023).get("AGE"), zx::Value(10));
  // The two numbers lie just outside either end of the range. They throw, unlike an empty area
  // inside it, which can be selected.
  for (uint32_t bad : {0u, 1024u}) EXPECT_NE(errorOf([&] { zx::select(bad); }).find("outside 1..1023"), std::string::npos);
}

// A number too wide for AGE makes the driver fail, and the exception is then taken apart:
// subsystem, code, file and description each have their own accessor, and what() joins them.
TEST_F(DbfTest, ErrorsCarryTheirParts) {
  zx::Table t = zx::openTable(makePeople("e.dbf", 1));
  try {
    t.put("AGE", 12345);
    // Reached only when put() did not throw; FAIL() then ends the test, since the checks depend on
    // a caught error.
    FAIL();
  } catch (const zx::Error& e) {
    EXPECT_EQ(e.subsystem(), "DBF");
    EXPECT_EQ(e.driverCode(), zx::rt::DBF_ERR_WIDTH);
    EXPECT_NE(e.file().find("e.dbf"), std::string::npos);
    EXPECT_NE(e.description().find("(AGE)"), std::string::npos);
    // what is wrong first, naming the file once, the code last
    std::string what = e.what();
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the file and a colon.
    EXPECT_EQ(what.rfind(e.file() + ": ", 0), 0u) << what;
    // The search starts at 1 to pass over the file name at the front; a hit would be a second
    // mention.
    EXPECT_EQ(what.find(e.file(), 1), std::string::npos) << what;
    // The last 12 characters are exactly the length of "(error 2008)", so nothing may follow the
    // code.
    EXPECT_EQ(what.substr(what.size() - 12), "(error 2008)") << what;
  }
}

// The cases vary the file, the description and the system code, while subsystem, driver code and
// general code stay the same. The expected text therefore shows how errorText joins the parts:
// file, description or else the code's meaning, system reason if there is one, then the code.
TEST(ErrorText, SaysWhatIsWrongOnceAndTheCodeLast) {
  struct Case {
    const char* what;
    const char* file;
    const char* description;
    uint32_t systemCode;
    const char* text;
  } cases[] = {
      {"no description: the code's meaning, the system's reason", "/data/SALES.MDX", "", 2,
       "/data/SALES.MDX: order bag cannot be opened: No such file or directory (error 1103)"},
      {"a description that names the file and the reason says each once", "/d/t.dbf",
       "/d/t.dbf: cannot open the table: No such file or directory", 2,
       "/d/t.dbf: cannot open the table: No such file or directory (error 1103)"},
      {"a description without them gets the reason added", "/d/t.mdx", "the tag NAME cannot be written", 28,
       "/d/t.mdx: the tag NAME cannot be written: No space left on device (error 1103)"},
      {"a description that begins with the file is not given it again", "/d/t.mdx",
       "/d/t.mdx already exists", 0, "/d/t.mdx already exists (error 1103)"},
      {"no file", "", "order bag cannot be opened", 0, "order bag cannot be opened (error 1103)"},
  };
  for (const Case& c : cases) {
    zx::rt::ErrorRecord r;
    r.subsystem = "MDX";
    r.driverCode = 1103;
    r.generalCode = 21;
    r.systemCode = c.systemCode;
    r.fileText = c.file;
    r.description = c.description;
    EXPECT_EQ(zx::rt::errorText(r), c.text) << c.what;
  }
  // With neither description nor file, and a subsystem and code nobody describes, the text still
  // names both, so that an error is never reported as an empty message.
  zx::rt::ErrorRecord unknown;
  unknown.subsystem = "XYZ";
  unknown.driverCode = 9999;
  EXPECT_EQ(zx::rt::errorText(unknown), "an undescribed XYZ error (error 9999)");
}

TEST(ErrorText, DriverCodesReadAsTheDriverDescribesThem) {
  // Every code the driver raises, RDDINIT's refusals included, is named in
  // the readable text, by the meaning the driver gives an error raised
  // without a description.
  for (uint32_t code : {1101u, 1102u, 1103u, 1105u, 1106u, 1110u, 1111u, 1112u, 1115u, 1116u, 1117u,
                        1118u, 1120u, 1121u, 1123u, 1124u, 1127u, 1128u, 1152u, 1202u}) {
    // Both subsystem names have to lead to the same driver texts, whichever of the two an error
    // was raised under.
    for (const char* subsystem : {"MDX", "ZELTIX"}) {
      zx::rt::ErrorRecord r;
      r.subsystem = subsystem;
      r.driverCode = code;
      EXPECT_EQ(zx::rt::errorText(r), std::string(zxErrorText(code, 0)) + " (error " + std::to_string(code) + ")");
    }
  }
  // The general code takes part in choosing the text: 1106 reads differently with 21 than with 0.
  zx::rt::ErrorRecord noName;
  noName.subsystem = "MDX";
  noName.driverCode = 1106;
  noName.generalCode = 21;
  EXPECT_EQ(zx::rt::errorText(noName), std::string(zxErrorText(1106, 21)) + " (error 1106)");
  // Without this difference the check above would also pass if errorText ignored the general code.
  EXPECT_STRNE(zxErrorText(1106, 21), zxErrorText(1106, 0));
}

// The loops run from the first code to the last of each group, so a code added inside a range
// without a description fails here.
TEST(ErrorText, EveryRuntimeCodeIsDescribed) {
  for (uint32_t code = zx::rt::DBF_ERR_OPEN; code <= zx::rt::DBF_ERR_MEMORY; ++code)
    EXPECT_NE(zx::rt::describeErrorCode("DBF", code), "") << code;
  for (uint32_t code = zx::rt::API_ERR_NO_TABLE; code <= zx::rt::API_ERR_EXISTS; ++code)
    EXPECT_NE(zx::rt::describeErrorCode("API", code), "") << code;
  // One past the last code gives an empty text, which shows that the comparisons with "" above can
  // really fail.
  EXPECT_EQ(zx::rt::describeErrorCode("DBF", zx::rt::DBF_ERR_MEMORY + 1), "");
}

// A handler of the program's own receives the report first, and its return value becomes the
// answer of rtReportError. Then the previous handler is put back and the same error goes to it.
TEST(ErrorHandler, KeepsEveryFieldAndItsAnswerIsReturned) {
  std::vector<zx::rt::ErrorRecord> seen;
  zx::rt::ErrorHandler old = zx::rt::setErrorHandler([&](const zx::rt::ErrorRecord& r) {
    seen.push_back(r);
    return 7;
  });
  std::string file = "x.dbf";
  // The braces zero the fields that are not set below, so the report carries no stray values.
  ErrorInfo e{};
  e.subsystem = "MDX";
  e.driverCode = 1120;
  e.generalCode = 33;
  e.severity = 2;
  e.flag1 = 1;
  e.typeDetail = 3;
  e.marker48 = 1;
  e.fileText = file.c_str();
  // The third argument arrives as the record's flags (5), and the handler's 7 comes back
  // unchanged.
  EXPECT_EQ(rtReportError(nullptr, &e, 5), 7);
  file = "changed";  // the kept record owns its texts
  // The handler refers to the local seen, so it must be replaced before the test can end; the
  // ASSERT below may return early.
  zx::rt::setErrorHandler(old);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fileText, "x.dbf");
  EXPECT_EQ(seen[0].typeDetail, 3u);
  EXPECT_EQ(seen[0].flag1, 1u);
  EXPECT_EQ(seen[0].flags, 5u);
  // Clears what earlier reports may have left, so that the error found below can only be the one
  // reported next.
  zx::rt::clearLastError();
  EXPECT_EQ(rtReportError(nullptr, &e, 0), -1);  // the default handler keeps it and fails the call
  ASSERT_NE(zx::rt::lastError(), nullptr);
  EXPECT_EQ(zx::rt::lastError()->driverCode, 1120u);
}

TEST_F(DbfTest, UnknownDriverIsAnError) {
  std::string path = makePeople("u.dbf", 1);
  std::string err = errorOf([&] { zx::openTable(path, dbftest::options("", false, false, "NOPE")); });
  EXPECT_NE(err.find("NOPE"), std::string::npos) << err;
  // The refused opening must not leave a work area taken.
  EXPECT_TRUE(zx::tables().empty());
}

// Without options a table is made and opened on ZELTIX, so memo fields and
// orders work at once; DBF stays available by name.
TEST_F(DbfTest, TheDefaultDriverIsZeltixAndDbfIsNamed) {
  std::string path = dir.file("d.dbf");
  zx::createTable(path, {{"NAME", 'C', 10}, {"NOTES", 'M'}});
  // The memo field alone makes createTable write a memo file beside the table.
  EXPECT_TRUE(dir.exists("d.dbt"));
  zx::Table t = zx::openTable(path);
  EXPECT_EQ(t.driver(), "ZELTIX");
  EXPECT_TRUE(t.hasMemoFile());
  t.append();
  t.put("NAME", "Ann");
  t.put("NOTES", "a memo text");
  // The new order is in control at once, so the seek that follows needs no setOrder().
  t.createOrder("NAME", "NAME");
  EXPECT_TRUE(t.seek("Ann"));
  EXPECT_EQ(t.get("NOTES").string(), "a memo text");
  t.close();
  zx::Table plain = zx::openTable(path, dbftest::dbfOpen());
  EXPECT_EQ(plain.driver(), "DBF");
  // The plain DBF driver has no orders to seek in; it answers with an error that names the table's
  // file.
  EXPECT_NE(errorOf([&] { plain.seek("Ann"); }).find("d.dbf"), std::string::npos);
}

// Records written through ZELTIX are read back through plain DBF, so the stacked driver must leave
// the table in the form the base driver reads.
TEST_F(DbfTest, TablesOpenOnAStackedDriver) {
  std::string path = makePeople("stack.dbf", 3);
  zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  EXPECT_EQ(t.driver(), "ZELTIX");
  t.bottom();
  EXPECT_EQ(t.recno(), 3u);
  t.append();
  t.put("NAME", "stacked");
  t.put("AGE", 99);
  t.close();
  zx::Table plain = zx::openTable(path, dbftest::dbfOpen());
  EXPECT_EQ(plain.driver(), "DBF");
  plain.bottom();
  // NAME is 10 characters wide and get() keeps the padding: "stacked" is 7, followed by 3 spaces.
  EXPECT_EQ(plain.get("NAME").string(), "stacked   ");
  EXPECT_EQ(plain.get("AGE"), zx::Value(99));
}

TEST_F(DbfTest, ExpressionsEvaluateInTheSelectedArea) {
  // No table is open yet; an expression without fields does not need one.
  zx::Value v = zx::evaluate("1 + 2");
  EXPECT_EQ(v, zx::Value(3));
  zx::Table t = zx::openTable(makePeople("x.dbf", 2));
  t.go(2);
  // Record 2 holds AGE 20, so the product is 40. The free function takes fields from the selected
  // area, the method below from its own table.
  EXPECT_EQ(zx::evaluate("AGE * 2"), zx::Value(40));
  EXPECT_EQ(t.evaluate("TRIM(NAME)"), zx::Value("NAME2"));
  EXPECT_FALSE(errorOf([&] { zx::evaluate("AGE +"); }).empty());
}

// The named settings are the numbers the drivers read; a value of another
// kind is refused and the setting keeps its value.
TEST_F(DbfTest, NamedSettingsReachTheDriversAndRefuseOtherKinds) {
  zx::Table t = zx::openTable(makePeople("s.dbf", 3));
  t.go(2);
  t.remove();
  t.commit();
  // Counts the records a walk from top to end meets. The walk goes through the driver, so the
  // count shows whether a change of Deleted really took effect there, not just in the stored
  // setting.
  auto visible = [&] {
    uint32_t n = 0;
    for (t.top(); !t.eof(); t.skip()) ++n;
    return n;
  };
  EXPECT_EQ(visible(), 3u);
  zx::setSetting(zx::Setting::Deleted, true);
  EXPECT_EQ(visible(), 2u);
  EXPECT_EQ(zx::setting(zx::Setting::Deleted), zx::Value(true));
  zx::setSetting(zx::Setting::LockTimeout, 250);
  EXPECT_EQ(zx::setting(zx::Setting::LockTimeout).number(), 250);
  // the settings of programs, which only the expressions and the shell read
  EXPECT_EQ(zx::setting(zx::Setting::DateFormat), zx::Value("ISO"));
  zx::setSetting(zx::Setting::DateFormat, zx::Value("BRITISH"));
  zx::setSetting(zx::Setting::Decimals, zx::Value(4));
  // Three texts are joined: "BRITISH", then 3.3333 right-aligned in 8 places as "  3.3333", then
  // "4" for the decimals. The last 4 of the result is the setting, not a digit of the quotient.
  EXPECT_EQ(zx::evaluate("SET('DATE') + STR(10/3, 8, 4) + SET('DECIMALS')"), zx::Value("BRITISH  3.33334"));
  EXPECT_EQ(zx::evaluate("10/3").decimals(), 4);

  struct Case {
    zx::Setting setting;
    zx::Value value;
    const char* named;  // in the message
  } refused[] = {
      {zx::Setting::Deleted, zx::Value(0), "Deleted cannot hold 0; give true or false"},
      {zx::Setting::Exact, zx::Value("ON"), "Exact cannot hold ON"},
      {zx::Setting::LockTimeout, zx::Value(-1), "LockTimeout cannot hold -1; give a whole number"},
      {zx::Setting::LockTimeout, zx::Value(2.5), "LockTimeout cannot hold"},
      {zx::Setting::LockTimeout, zx::Value(true), "LockTimeout cannot hold .T."},
      {zx::Setting::Decimals, zx::Value(16), "Decimals cannot hold 16; give a whole number from 0 to 15"},
      {zx::Setting::Decimals, zx::Value(1.5), "Decimals cannot hold"},
      {zx::Setting::DateFormat, zx::Value("british"), "DateFormat cannot hold british; give ISO, ANSI,"},
      {zx::Setting::DateFormat, zx::Value(1), "DateFormat cannot hold 1"},
      {zx::Setting::Talk, zx::Value("ON"), "Talk cannot hold ON; give true or false"},
  };
  // Each value is compared with the one read just before the call, so a refusal may neither store
  // the new value nor reset the setting to a default.
  for (const Case& c : refused) {
    zx::Value before = zx::setting(c.setting);
    std::string err = errorOf([&] { zx::setSetting(c.setting, c.value); });
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_EQ(zx::setting(c.setting), before) << c.named;
  }
  // Deleted is still on after the refused 0, so the removed record stays hidden.
  EXPECT_EQ(visible(), 2u);

  // The typed setters reach the same settings; a negative wait is refused.
  zx::setDeleted(false);
  EXPECT_EQ(visible(), 3u);
  zx::setExact(true);
  // With Exact on, texts of different length are not equal; with it off, the comparison stops at
  // the end of the right-hand text, so "AB" = "A" holds.
  EXPECT_EQ(zx::evaluate("\"AB\" = \"A\""), zx::Value(false));
  zx::setExact(false);
  EXPECT_EQ(zx::evaluate("\"AB\" = \"A\""), zx::Value(true));
  zx::setAutoOpen(false);
  EXPECT_EQ(zx::setting(zx::Setting::AutoOpen), zx::Value(false));
  zx::setLockTimeout(std::chrono::milliseconds(40));
  EXPECT_EQ(zx::setting(zx::Setting::LockTimeout).number(), 40);
  EXPECT_NE(errorOf([] { zx::setLockTimeout(std::chrono::milliseconds(-1)); }).find("LockTimeout cannot hold -1"),
            std::string::npos);
  // The refused -1 leaves the 40 set before it.
  EXPECT_EQ(zx::setting(zx::Setting::LockTimeout).number(), 40);
}

TEST_F(DbfTest, MemoFileAndFileLockAreReported) {
  zx::Table plain = zx::openTable(makePeople("plain.dbf", 1), dbftest::dbfOpen());
  EXPECT_FALSE(plain.hasMemoFile());
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  zx::createTable(dir.file("memo.dbf"), {{"T", 'M'}}, create);
  // Opened shared, since a file lock matters only where others can have the file open too.
  zx::Table memo = zx::openTable(dir.file("memo.dbf"), dbftest::options("MEMO", true, false, "ZELTIX"));
  EXPECT_TRUE(memo.hasMemoFile());
  EXPECT_FALSE(memo.fileLocked());
  // The remaining checks make sense only with the lock held, so failing to get it ends the test.
  ASSERT_TRUE(memo.lockFile());
  EXPECT_TRUE(memo.fileLocked());
  memo.unlock();
  EXPECT_FALSE(memo.fileLocked());
}

TEST(Values, KindsAndTexts) {
  EXPECT_EQ(zx::Value().text(), "NIL");
  EXPECT_EQ(zx::Value(true).text(), ".T.");
  // The width and decimals given shape the text: 3.5 with 2 decimals is "3.50", padded on the left
  // to 6 characters.
  EXPECT_EQ(zx::Value::number(3.5, 6, 2).text(), "  3.50");
  EXPECT_EQ(zx::Value(42).text(), "42");
  zx::Date d = zx::Date::fromYmd(2024, 2, 29);
  EXPECT_EQ(zx::Value(d).text(), "20240229");
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(zx::Date::fromDigits("20240229"), d);
  // Eight blanks are how a table stores a missing date; they give an empty date rather than an
  // error.
  EXPECT_TRUE(zx::Date::fromDigits("        ").empty());
  // 2023 is no leap year, so the day does not exist and is refused, not moved on to March 1.
  EXPECT_FALSE(errorOf([] { zx::Date::fromYmd(2023, 2, 29); }).empty());
  // Asking a value for another kind throws instead of converting: a number has no string().
  EXPECT_FALSE(errorOf([] { zx::Value(1).string(); }).empty());
}

}  // namespace
