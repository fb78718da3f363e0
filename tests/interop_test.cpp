// Interop with other dBASE readers and writers: tables written here, by
// the DBF driver and by ZELTIX with a production index, are read with the
// same values by python3-dbfread and python3-dbf, and tables python3-dbf
// writes open here with the same values.  The Python packages are run as
// peers (/usr/bin/python3); a test is skipped when its package is missing,
// except under ZX_REQUIRE_INTEROP (set by .ci/run, which installs them),
// where a missing package fails.
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;

class InteropTest : public DbfTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // A table with every field type the DBF driver writes, blanks included;
  // on ZELTIX with a tag in its production index, kept as records change.
  std::string writeSample() {
    std::string path = dir.file("sample.dbf");
    zx::CreateOptions create;
    create.driver = GetParam();
    zx::createTable(path, {{"NAME", 'C', 12}, {"QTY", 'N', 5}, {"PRICE", 'N', 9, 2}, {"RATE", 'F', 10, 4},
                           {"DAY", 'D'}, {"PAID", 'L'}},
                    create);
    zx::Table t = zx::openTable(path, dbftest::options("", false, false, GetParam()));
    if (std::string(GetParam()) == "ZELTIX") t.createOrder("NAME", "UPPER(NAME)");
    t.append();
    t.put("NAME", "Ann Smith");
    t.put("QTY", 42);
    t.put("PRICE", 1234.5);
    t.put("RATE", -0.125);
    t.put("DAY", zx::Date::fromYmd(1999, 12, 31));
    t.put("PAID", true);
    t.append();
    t.put("NAME", "Zoë");  // stored as 0xEB in a 0x57 (Windows-1252) table
    t.append();
    t.put("NAME", "Bob");
    t.put("QTY", -7);
    t.put("PAID", false);
    t.append();  // all blank
    t.append();
    t.put("NAME", "deleted");
    t.remove();
    t.close();
    if (std::string(GetParam()) == "ZELTIX") {
      EXPECT_TRUE(zx::test::fileExists(dir.file("sample.MDX")) || zx::test::fileExists(dir.file("sample.mdx")));
      EXPECT_EQ(zx::test::readBytes(path).at(28), '\x01');  // the production-index flag the readers meet
    }
    return path;
  }
};

TEST_P(InteropTest, DbfreadReadsOurValues) {
  NEED_PYTHON_MODULE("dbfread");
  std::string path = writeSample();
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbfread\n"
                               "t = dbfread.DBF('" + path + "')\n"
                               "print(t.dbversion if hasattr(t, 'dbversion') else '', len(t))\n"
                               "for r in t:\n"
                               "    print('|'.join(repr(r[k]) for k in ('NAME','QTY','PRICE','RATE','DAY','PAID')))\n",
                               &out),
            0)
      << out;
  EXPECT_NE(out.find(" 4\n"), std::string::npos) << out;  // the deleted record is not counted as live
  EXPECT_NE(out.find("'Ann Smith'|42|1234.5|-0.125|datetime.date(1999, 12, 31)|True\n"), std::string::npos) << out;
  EXPECT_NE(out.find("'Bob'|-7|None|None|None|False\n"), std::string::npos) << out;
  EXPECT_NE(out.find("'Zo\xC3\xAB'|"), std::string::npos) << out;  // read back as the same character
  EXPECT_NE(out.find("''|None|None|None|None|None\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("deleted"), std::string::npos) << out;
}

TEST_P(InteropTest, PythonDbfReadsOurValues) {
  NEED_PYTHON_MODULE("dbf");
  std::string path = writeSample();
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbf\n"
                               "t = dbf.Table('" + path + "')\n"
                               "t.open(dbf.READ_ONLY)\n"
                               "print(len(t), t.field_names)\n"
                               "for r in t:\n"
                               "    print(dbf.is_deleted(r), '|'.join(repr(v) for v in r))\n"
                               "t.close()\n",
                               &out),
            0)
      << out;
  EXPECT_NE(out.find("5 ['name', 'qty', 'price', 'rate', 'day', 'paid']"), std::string::npos) << out;
  EXPECT_NE(out.find("False 'Ann Smith   '|42|1234.5|-0.125|datetime.date(1999, 12, 31)|True"), std::string::npos)
      << out;
  EXPECT_NE(out.find("True 'deleted     '"), std::string::npos) << out;
}

TEST_P(InteropTest, TablesPythonDbfWritesOpenHere) {
  NEED_PYTHON_MODULE("dbf");
  std::string path = dir.file("theirs.dbf");
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbf, datetime\n"
                               "t = dbf.Table('" + path + "', 'name C(10); qty N(4,0); price N(8,2); day D; paid L',"
                               " dbf_type='db3')\n"
                               "t.open(dbf.READ_WRITE)\n"
                               "t.append(('Zed', 12, 3.25, datetime.date(2024, 2, 29), True))\n"
                               "t.append(('Blank', None, None, None, None))\n"
                               "t.append(('Gone', 1, 1, None, False))\n"
                               "dbf.delete(t[2])\n"
                               "t.close()\n",
                               &out),
            0)
      << out;
  zx::Table t = zx::openTable(path, dbftest::options("", false, false, GetParam()));
  ASSERT_EQ(t.reccount(), 3u);
  EXPECT_EQ(t.get("NAME"), zx::Value("Zed       "));
  EXPECT_EQ(t.get("QTY"), zx::Value(12));
  EXPECT_EQ(t.get("PRICE"), zx::Value(3.25));
  EXPECT_EQ(t.get("DAY"), zx::Value(zx::Date::fromYmd(2024, 2, 29)));
  EXPECT_EQ(t.get("PAID"), zx::Value(true));
  t.skip();
  EXPECT_EQ(t.get("QTY"), zx::Value(0));
  EXPECT_TRUE(t.get("DAY").date().empty());
  EXPECT_EQ(t.get("PAID"), zx::Value(false));
  t.skip();
  EXPECT_TRUE(t.deleted());
  // And a change made here is read back there.
  t.go(1);
  t.put("QTY", 13);
  t.close();
  ASSERT_EQ(dbftest::runPython("import dbf\n"
                               "t = dbf.Table('" + path + "')\n"
                               "t.open(dbf.READ_ONLY)\n"
                               "print(t[0].qty, len(t))\n"
                               "t.close()\n",
                               &out),
            0)
      << out;
  EXPECT_EQ(out, "13 3\n");
}

// What the Python readers make of a dBASE IV memo file written here, as
// docs/formats.md tells it: dbfread takes a memo's length field, which
// counts the block's 8 header bytes too, for the text's length, so it
// returns up to 8 bytes that follow the text (here the 0x1A and zeros that
// pad the block; fewer at the end of the file); python3-dbf refuses a table
// with a dBASE IV memo file.
TEST_F(DbfTest, WhatThePythonReadersMakeOfOurMemos) {
  NEED_PYTHON_MODULE("dbfread");
  NEED_PYTHON_MODULE("dbf");
  std::string path = dir.file("memos.dbf");
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  zx::createTable(path, {{"NAME", 'C', 5}, {"NOTES", 'M'}}, create);
  zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  t.append();
  t.put("NOTES", "Hello");
  t.append();
  t.put("NOTES", "last");  // the last memo of the file: nothing follows it
  t.close();
  ASSERT_EQ(zx::test::readBytes(path).at(0), '\x8B');
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbfread\n"
                               "for r in dbfread.DBF('" + path + "'):\n"
                               "    print(repr(r['NOTES']))\n",
                               &out),
            0)
      << out;
  EXPECT_EQ(out, "'Hello\\x1a\\x00\\x00\\x00\\x00\\x00\\x00\\x00'\n'last'\n");
  EXPECT_NE(dbftest::runPython("import dbf\nt = dbf.Table('" + path + "')\n", &out), 0) << out;
  EXPECT_NE(out.find("not supported"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Drivers, InteropTest, ::testing::Values("DBF", "ZELTIX"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
