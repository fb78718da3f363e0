// Field conversions of the DBF driver: values written and read back, the
// bytes they leave in the record, bytes other writers leave, and values
// that do not fit (refused, the field keeps its value).
#include <cstring>
#include <map>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

// Gives each test a new table with one appended record that is current. A record is 38 bytes: the
// deletion flag at offset 0, then C at 1, N at 7, M2 at 12, F at 19, D at 29 and L at 37. Tests
// put values through the open table and compare what get returns with what stored finds in the
// file, so both directions of a conversion are checked.
class FieldTest : public DbfTest {
 protected:
  void SetUp() override {
    path = dir.file("f.dbf");
    // The widths given here are repeated as plain numbers in stored and in the offsets map of the
    // raw-byte test, so a changed field must be carried into both.
    zx::createTable(path, {{"C", 'C', 6}, {"N", 'N', 5, 0}, {"M2", 'N', 7, 2}, {"F", 'F', 10, 3},
                           {"D", 'D'}, {"L", 'L'}}, dbftest::dbfCreate());
    t = zx::openTable(path, dbftest::dbfOpen());
    t.append();
  }
  // The record's bytes of field n (1-based) as stored in the file (an
  // appended record is written at the flush).
  std::string stored(uint32_t field) {
    t.flush();
    std::string b = zx::test::readBytes(path);
    // A DBF header keeps its own length at byte 8 and the record length at byte 10, low byte
    // first. Records count from 1, so record 1 starts right after the header.
    size_t header = dbftest::le16(b, 8), length = dbftest::le16(b, 10);
    std::string rec = b.substr(header + (t.recno() - 1) * length, length);
    // The first offset is 1 because byte 0 of a record is its deletion flag; each further offset
    // adds the width before it, as 7 + 5 = 12 for the third field.
    static const size_t offsets[] = {1, 7, 12, 19, 29, 37}, lengths[] = {6, 5, 7, 10, 8, 1};
    return rec.substr(offsets[field - 1], lengths[field - 1]);
  }
  std::string path;
  zx::Table t;
};

struct RoundTrip {
  const char* field;    // field name
  zx::Value value;      // written
  const char* bytes;    // stored
  zx::Value back;       // read back
};

TEST_F(FieldTest, ValuesRoundTripThroughTheirXbaseForm) {
  // Text is padded with blanks, and trailing blanks beyond the width are dropped without a
  // refusal. Numbers are right-aligned and rounded to the field's decimals: 2.6 in N(5,0) becomes
  // 3. An empty date is stored as eight blanks.
  const RoundTrip cases[] = {
      {"C", zx::Value("ab"), "ab    ", zx::Value("ab    ")},
      {"C", zx::Value("abcdef  "), "abcdef", zx::Value("abcdef")},
      {"C", zx::Value(""), "      ", zx::Value("      ")},
      {"N", zx::Value(42), "   42", zx::Value(42)},
      {"N", zx::Value(-1234), "-1234", zx::Value(-1234)},
      {"N", zx::Value(2.6), "    3", zx::Value(3)},
      {"M2", zx::Value(3.14159), "   3.14", zx::Value(3.14)},
      {"M2", zx::Value(-0.5), "  -0.50", zx::Value(-0.5)},
      {"F", zx::Value(1234.5), "  1234.500", zx::Value(1234.5)},
      {"D", zx::Value(zx::Date::fromYmd(1999, 12, 31)), "19991231", zx::Value(zx::Date::fromYmd(1999, 12, 31))},
      {"D", zx::Value(zx::Date{}), "        ", zx::Value(zx::Date{})},
      {"L", zx::Value(true), "T", zx::Value(true)},
      {"L", zx::Value(false), "F", zx::Value(false)},
  };
  // The cases share one record, so a later case also shows that nothing of the earlier value
  // stays: -1234 fills all five bytes of N, then 2.6 must leave four blanks and a 3.
  for (const RoundTrip& c : cases) {
    t.put(c.field, c.value);
    uint32_t n = t.fieldIndex(c.field);
    EXPECT_EQ(stored(n), c.bytes) << c.field << " " << c.value.text();
    zx::Value got = t.get(c.field);
    EXPECT_EQ(got, c.back) << c.field << " " << c.value.text() << " read " << got.text();
  }
}

TEST_F(FieldTest, NumbersKeepTheirFieldShape) {
  t.put("M2", 7.25);
  zx::Value v = t.get("M2");
  // Width and decimals come from the field's definition, N(7,2), not from the number put, which is
  // why the text of 7.25 has three leading blanks.
  EXPECT_EQ(v.width(), 7);
  EXPECT_EQ(v.decimals(), 2);
  EXPECT_EQ(v.text(), "   7.25");
}

TEST_F(FieldTest, NilBlanksAField) {
  t.put("N", 12);
  // Nil leaves blanks rather than a zero digit, yet blanks read back as 0, so get alone does not
  // tell an emptied number from a stored zero.
  t.put("N", zx::Value());
  EXPECT_EQ(stored(2), "     ");
  EXPECT_EQ(t.get("N"), zx::Value(0));
}

struct Refusal {
  const char* field;      // field name
  zx::Value value;        // refused
  const char* expected;   // part of the message
};

TEST_F(FieldTest, ValuesThatDoNotFitAreRefusedAndTheFieldKept) {
  t.put("C", "keep");
  t.put("N", 7);
  t.put("M2", 1.5);
  t.put("D", zx::Date::fromYmd(2020, 2, 29));
  t.put("L", true);
  t.commit();
  // Both images of the file are taken right after a commit, so a difference can only come from the
  // refused puts between them.
  std::string before = zx::test::readBytes(path);
  // Some values are too wide: 123456 needs six characters in N(5,0), and so does -99999 because of
  // its sign. The others have the wrong type, and even text that spells a valid number or date is
  // not converted.
  const Refusal cases[] = {
      {"N", zx::Value(123456), "123456 does not fit"},
      {"M2", zx::Value(100000.0), "does not fit"},
      {"N", zx::Value(-99999), "does not fit"},
      {"C", zx::Value("toolongtext"), "11 characters does not fit"},
      {"N", zx::Value("12"), "a string cannot be stored"},
      {"C", zx::Value(12), "a number cannot be stored"},
      {"D", zx::Value("20200101"), "a string cannot be stored"},
      {"L", zx::Value(1), "a number cannot be stored"},
      {"D", zx::Value(true), "a logical cannot be stored"},
  };
  for (const Refusal& c : cases) {
    std::string err = errorOf([&] { t.put(c.field, c.value); });
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.field << ": " << err;
    EXPECT_NE(err.find("f.dbf"), std::string::npos) << c.field << ": " << err;
    // The parentheses matter: a bare "C" or "N" could match a letter elsewhere in the message.
    EXPECT_NE(err.find(std::string("(") + c.field + ")"), std::string::npos) << c.field << ": " << err;
  }
  t.commit();
  EXPECT_EQ(zx::test::readBytes(path), before);
  // The file comparison does not show what the work area holds, so the value is read through the
  // table too; three refused puts went to N after the 7.
  EXPECT_EQ(t.get("N"), zx::Value(7));
}

TEST_F(FieldTest, BytesOtherWritersLeaveAreRead) {
  struct Raw {
    const char* field;   // field name
    const char* bytes;   // in the file
    zx::Value value;     // read
  } cases[] = {
      {"N", "     ", zx::Value(0)},
      {"N", "  +12", zx::Value(12)},
      {"N", "*****", zx::Value(0)},
      {"N", "  nan", zx::Value(0)},
      {"M2", "   -inf", zx::Value(0)},
      {"F", "  infinity", zx::Value(0)},
      {"M2", "  12.5 ", zx::Value(12.5)},
      {"F", " 1.5E+02  ", zx::Value(150.0)},
      {"D", "00000000", zx::Value(zx::Date{})},
      {"D", "20230230", zx::Value(zx::Date{})},
      {"L", "y", zx::Value(true)},
      {"L", "N", zx::Value(false)},
      {"L", "?", zx::Value(false)},
      {"L", " ", zx::Value(false)},
  };
  t.commit();
  for (const Raw& c : cases) {
    // The file is changed behind the driver's back, so the table must be closed first and opened
    // again afterwards to read the new bytes.
    t.close();
    std::string b = zx::test::readBytes(path);
    static const std::map<std::string, size_t> offsets = {{"N", 7}, {"M2", 12}, {"F", 19}, {"D", 29}, {"L", 37}};
    // Each raw text is exactly as long as its field, so the replacement keeps the file's length.
    // No record number enters the offset because the table has a single record.
    b.replace(dbftest::le16(b, 8) + offsets.at(c.field), std::strlen(c.bytes), c.bytes);
    zx::test::writeBytes(path, b);
    t = zx::openTable(path, dbftest::dbfOpen());
    EXPECT_EQ(t.get(c.field), c.value) << c.field << " '" << c.bytes << "'";
  }
}

// A fraction that fills its field drops the zero before the point, as
// dBASE stores it: -0.5 is "-.50" in N(4,2).
TEST_F(DbfTest, FractionsAtFullWidthDropTheLeadingZero) {
  std::string path = dir.file("w.dbf");
  zx::createTable(path, {{"A", 'N', 4, 2}, {"B", 'N', 3, 1}, {"C", 'N', 5, 2}}, dbftest::dbfCreate());
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  t.append();
  struct Case {
    const char* field;  // field name
    double value;       // written
    const char* bytes;  // stored; nullptr = refused
  } cases[] = {
      {"A", -0.5, "-.50"}, {"A", -0.994, "-.99"}, {"A", 0.5, "0.50"}, {"A", -0.996, nullptr},
      {"B", -0.5, "-.5"},  {"B", -0.04, "0.0"},   {"C", -0.5, "-0.50"},
  };
  for (const Case& c : cases) {
    std::string err = errorOf([&] { t.put(c.field, c.value); });
    t.flush();
    std::string b = zx::test::readBytes(path);
    // A, B and C are 4, 3 and 5 bytes wide and follow the deletion flag, hence the offsets 1, 5
    // and 8.
    size_t at = dbftest::le16(b, 8) + (c.field[0] == 'A' ? 1 : c.field[0] == 'B' ? 5 : 8);
    std::string stored = b.substr(at, c.field[0] == 'A' ? 4 : c.field[0] == 'B' ? 3 : 5);
    // A refused case must leave the loop here, since the checks below would pass a null pointer to
    // std::stod.
    if (c.bytes == nullptr) {
      EXPECT_NE(err.find("does not fit"), std::string::npos) << c.field << " " << c.value << ": " << err;
      continue;
    }
    EXPECT_EQ(err, "") << c.field << " " << c.value;
    EXPECT_EQ(stored, c.bytes) << c.field << " " << c.value;
    // The number read back is compared with the stored text, not with the value put, because
    // rounding has already changed it: -0.994 reads as -0.99.
    EXPECT_NEAR(t.get(c.field).number(), std::stod(c.bytes), 1e-9) << c.field << " " << c.value;
  }
}

TEST_F(FieldTest, FieldsAreFoundByNameInAnyCase) {
  EXPECT_EQ(t.fieldIndex("m2"), 3u);
  // Field numbers start at 1, which leaves 0 free to mean that no field has the name; get reports
  // the same case as an error instead.
  EXPECT_EQ(t.fieldIndex("nope"), 0u);
  std::string err = errorOf([&] { t.get("nope"); });
  EXPECT_NE(err.find("no field nope"), std::string::npos) << err;
  err = errorOf([&] { t.get(99u); });
  EXPECT_NE(err.find("field 99 does not exist"), std::string::npos) << err;
}

TEST_F(FieldTest, NothingIsWrittenPastTheLastRecord) {
  t.commit();
  // Going to record 0 leaves the table at its end, where there is no record that a put could
  // change.
  t.go(0);
  EXPECT_TRUE(t.eof());
  std::string before = zx::test::readBytes(path);
  std::string err = errorOf([&] { t.put("C", "x"); });
  EXPECT_NE(err.find("end of file"), std::string::npos) << err;
  EXPECT_EQ(zx::test::readBytes(path), before);
}

TEST_F(DbfTest, CharacterFieldsAreStoredInTheTablesCodePage) {
  zx::setOption(1, 1);
  std::string path = dir.file("cp.dbf");
  zx::createTable(path, {{"A", 'C', 4}, {"B", 'C', 2}, {"N", 'N', 2}}, dbftest::createOptions(0x01));
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  t.append();
  t.put("A", "été");  // the work area holds it in Windows-1252
  t.put("B", "ok");
  t.flush();
  std::string b = zx::test::readBytes(path);
  size_t rec = dbftest::le16(b, 8);
  // In code page 437 the letter é is the byte 0x82, so the three characters take three bytes and
  // one blank fills the field.
  EXPECT_EQ(b.substr(rec + 1, 4), "\x82t\x82 ");  // code page 437
  EXPECT_EQ(t.get("A").string(), "été ");
  t.close();
  // A byte with no counterpart in the program's set survives a change of another field.
  b = zx::test::readBytes(path);
  // Offset 5 is the first byte of B, after the flag and the four bytes of A. The put below goes to
  // N, so B must be written back as it was read and not converted there and back.
  b[rec + 5] = static_cast<char>(0xB3);  // box drawing in 437
  zx::test::writeBytes(path, b);
  t = zx::openTable(path, dbftest::dbfOpen());
  t.put("N", 5);
  t.close();
  // The cast is needed because plain char may be signed, and 0xB3 would then compare as a negative
  // number.
  EXPECT_EQ(static_cast<uint8_t>(zx::test::readBytes(path)[rec + 5]), 0xB3);
}

}  // namespace
