// DBF tables on disk: the bytes a new table has, field lists that are
// refused, damaged headers that are refused, and read-only tables that
// are never written.
#include <cstring>
#include <functional>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;
using dbftest::le16;
using dbftest::le32;

TEST_F(DbfTest, NewTableHasTheDbaseLayout) {
  std::string path = dir.file("t.dbf");
  zx::createTable(path, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"WHEN", 'D'}, {"OK", 'L'}},
                  dbftest::createOptions(0x57));
  std::string b = zx::test::readBytes(path);
  const size_t header = 32 + 4 * 32 + 1;
  ASSERT_EQ(b.size(), header + 1);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x03);
  EXPECT_EQ(le32(b, 4), 0u);
  EXPECT_EQ(le16(b, 8), header);
  EXPECT_EQ(le16(b, 10), 1 + 10 + 8 + 8 + 1);
  EXPECT_EQ(static_cast<uint8_t>(b[29]), 0x57);
  EXPECT_EQ(b.substr(32, 5), std::string("NAME\0", 5));
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(static_cast<uint8_t>(b[32 + 32 + 16]), 8);  // AMOUNT length
  EXPECT_EQ(static_cast<uint8_t>(b[32 + 32 + 17]), 2);  // and decimals
  EXPECT_EQ(static_cast<uint8_t>(b[header - 1]), 0x0D);
  EXPECT_EQ(static_cast<uint8_t>(b[header]), 0x1A);
  int month = b[2], day = b[3];
  zx::Date today = zx::Date::today();
  EXPECT_EQ(static_cast<uint8_t>(b[1]) + 1900, today.year());
  EXPECT_EQ(month, today.month());
  EXPECT_EQ(day, today.day());
}

TEST_F(DbfTest, MemoFieldsMakeAMemoTableWithItsFile) {
  std::string path = dir.file("m.dbf");
  zx::createTable(path, {{"NOTE", 'M'}}, dbftest::dbfCreate());
  std::string b = zx::test::readBytes(path);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x83);
  EXPECT_EQ(static_cast<uint8_t>(b[32 + 16]), 10);
  std::string memo = zx::test::readBytes(dir.file("m.dbt"));
  ASSERT_EQ(memo.size(), 512u);
  EXPECT_EQ(le32(memo, 0), 1u);  // next free block
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  t.append();
  EXPECT_EQ(t.get("NOTE").string(), "");
  std::string err = errorOf([&] { t.put("NOTE", "some text"); });
  EXPECT_NE(err.find("m.dbf"), std::string::npos) << err;
  EXPECT_NE(err.find("NOTE"), std::string::npos) << err;
}

struct BadSpec {
  const char* why;                      // what the case shows
  std::vector<zx::FieldSpec> fields;    // the request
  const char* expected;                 // part of the message
};

TEST_F(DbfTest, BadFieldListsAreRefusedNamingFileAndField) {
  const BadSpec cases[] = {
      {"no fields", {}, "at least one field"},
      {"empty name", {{"", 'C', 5}}, "field 1 has no name"},
      {"digit first", {{"1ST", 'C', 5}}, "(1ST)"},
      {"bad character", {{"A-B", 'C', 5}}, "(A-B)"},
      {"name too long", {{"ABCDEFGHIJK", 'C', 5}}, "(ABCDEFGHIJK)"},
      {"duplicate, any case", {{"NAME", 'C', 5}, {"name", 'C', 5}}, "already used"},
      {"unknown type", {{"X", 'Q', 5}}, "unknown field type 'Q'"},
      {"C of 0", {{"X", 'C', 0}}, "(X)"},
      {"C of 255", {{"X", 'C', 255}}, "(X)"},
      {"N of 21", {{"X", 'N', 21}}, "(X)"},
      {"decimals without room", {{"X", 'N', 3, 2}}, "(X)"},
      {"16 decimals", {{"X", 'N', 20, 16}}, "(X)"},
      {"D of 6", {{"X", 'D', 6}}, "(X)"},
      {"L of 2", {{"X", 'L', 2}}, "(X)"},
      {"M of 4", {{"X", 'M', 4}}, "(X)"},
  };
  for (const BadSpec& c : cases) {
    std::string path = dir.file("bad.dbf");
    std::string err = errorOf([&] { zx::createTable(path, c.fields, dbftest::dbfCreate()); });
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.why << ": " << err;
    EXPECT_NE(err.find("bad.dbf"), std::string::npos) << c.why << ": " << err;
    EXPECT_FALSE(zx::test::fileExists(path)) << c.why;
  }
}

TEST_F(DbfTest, WidestFieldsAreAccepted) {
  std::string path = dir.file("wide.dbf");
  zx::createTable(path, {{"C", 'C', 254}, {"N", 'N', 20, 15}, {"F", 'F', 20, 18 - 3}, {"ABCDEFGHIJ", 'L'}}, dbftest::dbfCreate());
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  std::vector<zx::FieldInfo> f = t.fields();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].length, 254u);
  EXPECT_EQ(f[1].decimals, 15u);
  EXPECT_EQ(f[2].type, 'F');
  EXPECT_EQ(f[3].name, "ABCDEFGHIJ");
}

struct Damage {
  const char* why;               // what is wrong
  void (*apply)(std::string&);   // how the bytes are damaged
  const char* expected;          // part of the message
};

TEST_F(DbfTest, DamagedHeadersAreRefusedNamingTheFile) {
  std::string good = zx::test::readBytes(makePeople("good.dbf", 3));
  const Damage cases[] = {
      {"shorter than a header", [](std::string& b) { b.resize(20); }, "too short"},
      {"foreign version", [](std::string& b) { b[0] = 0x30; }, "version byte 0x30"},
      {"header length too small", [](std::string& b) { b[8] = 40; b[9] = 0; }, "no room for a field"},
      {"header length past the end", [](std::string& b) { b[8] = static_cast<char>(0xff); b[9] = 0x7f; }, "exceeds the file size"},
      {"no terminator", [](std::string& b) { b[32 + 5 * 32] = 'X'; }, "terminator"},
      {"record length wrong", [](std::string& b) { b[10] = 5; b[11] = 0; }, "record length 5"},
      {"more records than the file", [](std::string& b) { b[4] = 9; }, "counts 9 records"},
      {"unknown field type", [](std::string& b) { b[32 + 32 + 11] = 'X'; }, "(AGE): unknown field type"},
      {"date of length 6", [](std::string& b) { b[32 + 3 * 32 + 16] = 6; }, "(BORN)"},
      {"name with control byte", [](std::string& b) { b[32 + 1] = 0x01; }, "field 1 has a name with byte"},
      {"no fields", [](std::string& b) { b[32] = 0x0D; }, "no fields"},
  };
  for (const Damage& c : cases) {
    std::string bytes = good;
    c.apply(bytes);
    std::string path = dir.file("damaged.dbf");
    zx::test::writeBytes(path, bytes);
    std::string err = errorOf([&] { zx::openTable(path, dbftest::dbfOpen()); });
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.why << ": " << err;
    EXPECT_NE(err.find("damaged.dbf"), std::string::npos) << c.why << ": " << err;
    EXPECT_EQ(zx::test::readBytes(path), bytes) << c.why;
    EXPECT_TRUE(zx::tables().empty()) << c.why;
  }
}

// Tables of other writers are refused with what they are, and left as they were.
TEST_F(DbfTest, ForeignTablesAreRefusedSayingWhatTheyAre) {
  std::string good = zx::test::readBytes(makePeople("good.dbf", 2));
  const struct {
    uint8_t version;
    const char* says;
  } cases[] = {
      {0x30, "marks a Visual FoxPro table, which is not read here"},
      {0x31, "a Visual FoxPro table"},
      {0xF5, "a FoxPro table with a memo file"},
      {0xFB, "a FoxBASE table"},
      {0x8C, "a dBASE 7 table"},
      {0x45, "version byte 0x45 is not a dBASE III or IV table"},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    bytes[0] = static_cast<char>(c.version);
    std::string path = dir.file("other.dbf");
    zx::test::writeBytes(path, bytes);
    std::string err = errorOf([&] { zx::openTable(path, dbftest::dbfOpen()); });
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("other.dbf"), std::string::npos) << err;
    EXPECT_EQ(zx::test::readBytes(path), bytes) << err;
  }
}

TEST_F(DbfTest, RandomlyDamagedHeadersAreReadSafelyOrRefused) {
  std::string good = zx::test::readBytes(makePeople("r.dbf", 4));
  std::string path = dir.file("random.dbf");
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  int refused = 0, opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int k = 0, n = 1 + next() % 4; k < n; ++k)
      bytes[next() % (32 + 5 * 32 + 1)] = static_cast<char>(next() & 0xff);
    if (next() % 8 == 0) bytes.resize(next() % bytes.size());
    zx::test::writeBytes(path, bytes);
    try {
      zx::Table t = zx::openTable(path, dbftest::options("R", false, true));
      for (t.top(); !t.eof(); t.skip())
        for (uint32_t f = 1; f <= t.fieldCount(); ++f) t.get(f);
      t.close();
      ++opened;
    } catch (const zx::Error& e) {
      EXPECT_NE(std::string(e.what()).find("random.dbf"), std::string::npos) << e.what();
      ++refused;
    }
    zx::closeAll();
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(opened, 0);
}

TEST_F(DbfTest, OtherWritersVariantsAreRead) {
  std::string good = zx::test::readBytes(makePeople("v.dbf", 2));
  std::string path = dir.file("v.dbf");
  // No end-of-file byte, and a dBASE IV memo version byte.
  std::string bytes = good.substr(0, good.size() - 1);
  bytes[0] = static_cast<char>(0x8B);
  zx::test::writeBytes(path, bytes);
  zx::Table t = zx::openTable(path, dbftest::options("", false, true, "DBF"));
  EXPECT_EQ(t.reccount(), 2u);
  EXPECT_EQ(t.version(), 0x8B);
  t.bottom();
  EXPECT_EQ(t.get("NAME").string(), "NAME2     ");
}

TEST_F(DbfTest, MissingTableNamesTheFileAndTheSystemError) {
  std::string path = dir.file("absent.dbf");
  try {
    zx::openTable(path, dbftest::dbfOpen());
    FAIL() << "opened a missing table";
  } catch (const zx::Error& e) {
    EXPECT_EQ(e.subsystem(), "DBF");
    EXPECT_EQ(e.driverCode(), 2001u);
    EXPECT_EQ(e.systemCode(), 2u);
    EXPECT_NE(std::string(e.what()).find("absent.dbf"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
}

TEST_F(DbfTest, ReadOnlyTablesRefuseEveryChange) {
  std::string path = makePeople("ro.dbf", 3);
  zx::Table rw = zx::openTable(path, dbftest::options("RW", false, false, "DBF"));
  rw.go(2);
  rw.remove();
  rw.close();
  std::string before = zx::test::readBytes(path);
  zx::Table t = zx::openTable(path, dbftest::options("", false, true, "DBF"));
  t.go(1);
  struct Change {
    const char* what;
    std::function<void()> run;
  } changes[] = {
      {"put", [&] { t.put("NAME", "X"); }},
      {"append", [&] { t.append(); }},
      {"delete", [&] { t.remove(); }},
      {"recall", [&] { t.go(2); t.recall(); }},
      {"pack", [&] { t.pack(); }},
      {"zap", [&] { t.zap(); }},
  };
  for (const Change& c : changes) {
    std::string err = errorOf(c.run);
    EXPECT_NE(err.find("read-only"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find("ro.dbf"), std::string::npos) << c.what << ": " << err;
  }
  t.flush();
  t.close();
  EXPECT_EQ(zx::test::readBytes(path), before);
}

}  // namespace
