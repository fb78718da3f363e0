/*
** Texts through the public API: the program's UTF-8 in tables of several
** code pages, with the host's conversion (option 1) off and on; what the
** files hold; keys, seeks and string functions in the table's code page;
** refusals that change nothing; tables whose texts are kept byte for
** byte; expressions with no table.
**
** Layout: round trips, refusals, byte-for-byte tables, no table.
*/
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Pads to a field's width counted in characters, since utf8.size() would count an accented letter
// twice: "José Müller" is 11 characters but 13 bytes, and width 12 adds one space. characters must
// not exceed width, or the unsigned difference wraps around.
std::string padded(const std::string& utf8, size_t characters, size_t width) {
  return utf8 + std::string(width - characters, ' ');
}

/* Round trips. */

struct Sample {
  int page;           // CREATE's code page
  const char* name;   // UTF-8
  size_t characters;  // of name
  const char* bytes;  // name in the page, as the file holds it
  const char* upper;  // UPPER(name), UTF-8
  // upper in the page, looked for in the index file as the key of UPPER(NAME).
  const char* upperBytes;
  const char* middle;  // its third and fourth characters
};

// The same letter has different bytes from page to page, é being E9 in 1252 and 82 in 437, so a
// conversion through the wrong page shows up in the file's bytes.
const Sample kSamples[] = {
    {1252, "José Müller", 11, "Jos\xE9 M\xFCller", "JOSÉ MÜLLER", "JOS\xC9 M\xDCLLER", "sé"},
    {866, "Жора", 4, "\x86\xAE\xE0\xA0", "ЖОРА", "\x86\x8E\x90\x80", "ра"},
    {1250, "Dvořák", 6, "Dvo\xF8\xE1k", "DVOŘÁK", "DVO\xD8\xC1K", "oř"},
    {437, "café", 4, "caf\x82", "CAFÉ", "CAF\x90", "fé"},
};

// The parameter is the value given to option 1.
class TextRoundTrip : public DbfTest, public ::testing::WithParamInterface<int> {};

// The same texts come back whether the work area holds the table's bytes
// or (option 1) Windows-1252: the file, the keys and what the program
// reads are the same either way.
TEST_P(TextRoundTrip, UtfEightIsStoredInTheTablesCodePageAndReadBack) {
  // Set before any table of the test is made or opened, so the whole round trip runs under one
  // setting.
  zx::setOption(zx::Option::ConvertText, GetParam());
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(std::to_string(s.page) + " option " + std::to_string(GetParam()));
    std::string path = dir.file("t" + std::to_string(s.page) + ".dbf");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    create.languageDriver = zx::languageDriverFor(s.page);
    zx::createTable(path, {{"NAME", 'C', 12}, {"NOTES", 'M'}}, create);
    zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
    EXPECT_EQ(t.codePage(), s.page);
    EXPECT_TRUE(t.convertsText());
    // The order is made on the empty table, so its key comes from the append and puts that follow,
    // not from building an index over existing records.
    t.createOrder("U", "UPPER(NAME)");
    t.append();
    t.put("NAME", s.name);
    t.put("NOTES", std::string(s.name) + " again");
    t.commit();
    // Both the path of the bag and the closing come before the files are read: the path is asked
    // of the open table, and closing leaves the files complete on disk.
    std::string bag = t.bagPath();
    t.close();

    std::string file = zx::test::readBytes(path);
    // The 16-bit number at offset 8 of a DBF header is the header's length, where the first record
    // starts. The 1 skips that record's deletion mark, and NAME's 12 bytes follow.
    EXPECT_EQ(file.substr(dbftest::le16(file, 8) + 1, 12), padded(s.bytes, s.characters, 12));
    EXPECT_TRUE(has(zx::test::readBytes(bag), s.upperBytes));

    // Opening again makes the texts below come from the files and not from a record still held in
    // memory.
    t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
    t.setOrder("U");
    t.go(1);
    EXPECT_EQ(t.get("NAME").string(), padded(s.name, s.characters, 12));
    EXPECT_EQ(t.get("NOTES").string(), std::string(s.name) + " again");
    EXPECT_EQ(t.evaluate("TRIM(NAME)").string(), s.name);
    // Lengths count characters of the table's page: Жора gives 4, although it takes 8 bytes in
    // UTF-8.
    EXPECT_EQ(t.evaluate("LEN(TRIM(NAME))").number(), static_cast<double>(s.characters));
    EXPECT_EQ(t.evaluate("UPPER(TRIM(NAME))").string(), s.upper);
    EXPECT_EQ(t.evaluate("TRANSFORM(TRIM(NAME), '@!')").string(), s.upper);
    EXPECT_EQ(t.evaluate("LOWER(UPPER(NAME)) == LOWER(NAME)").logical(), true);
    EXPECT_EQ(t.evaluate("SUBSTR(NAME, 3, 2)").string(), s.middle);
    EXPECT_EQ(t.evaluate("ISUPPER(UPPER(NAME)) .AND. ISLOWER(SUBSTR(NAME, 2))").logical(), true);
    // The key is as wide as NAME, so it comes back in UTF-8 with its padding up to 12 characters.
    EXPECT_EQ(t.keyValue().string(), padded(s.upper, s.characters, 12));
    // Moves off record 1, so that the record number checked after the seek is the seek's own
    // doing.
    t.go(0);
    EXPECT_TRUE(t.seek(zx::Value(s.upper)));
    EXPECT_EQ(t.recno(), 1u);
    // With the same text as top and bottom, the scope holds just the one record's key.
    t.setScope(zx::Value(s.upper), zx::Value(s.upper));
    EXPECT_EQ(t.scope().top->string(), s.upper);
    EXPECT_EQ(t.keyCount(), 1u);
    t.close();
  }
}

INSTANTIATE_TEST_SUITE_P(Option1, TextRoundTrip, ::testing::Values(0, 1));

TEST_F(DbfTest, SeekingAnAccentedKeyFindsItsRecord) {
  std::string path = dir.file("names.dbf");
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  zx::createTable(path, {{"NAME", 'C', 10}}, create);
  zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  // Josef and Joseph share their first three letters with José, so the seek succeeds on the right
  // record only if É is compared as a letter of its own.
  for (const char* name : {"Josef", "José", "Joseph", "Zoë"}) {
    t.append();
    t.put("NAME", name);
  }
  t.commit();
  t.createOrder("NAME", "UPPER(NAME)");
  EXPECT_TRUE(t.seek(zx::Value("JOSÉ")));
  EXPECT_EQ(t.get("NAME").string(), "José      ");
  EXPECT_TRUE(t.seek(zx::Value("ZOË")));
  EXPECT_EQ(t.recno(), 4u);
  // the tag's FOR condition and the filter are kept in the table's code page
  zx::OrderOptions notJose;
  // Three of the four names pass the condition. A condition whose é did not match the byte stored
  // in the table would let José through and give 4 keys.
  notJose.forExpr = "NAME <> 'José'";
  t.createOrder("OTHERS", "NAME", notJose);
  EXPECT_EQ(t.orderInfo(0).forExpr, "NAME <> 'José'");
  EXPECT_EQ(t.keyCount(), 3u);
  t.setFilter("NAME = 'Zoë'");
  EXPECT_EQ(t.filter(), "NAME = 'Zoë'");
  std::string bag = t.bagPath();
  t.close();
  EXPECT_TRUE(has(zx::test::readBytes(bag), "NAME <> 'Jos\xE9'"));
}

/* Refusals: nothing changes. */

TEST_F(DbfTest, ATextTheCodePageCannotHoldIsRefusedAndChangesNothing) {
  std::string path = dir.file("latin.dbf");
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  zx::createTable(path, {{"NAME", 'C', 10}, {"NOTES", 'M'}}, create);
  zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  t.createOrder("NAME", "NAME");
  t.append();
  t.put("NAME", "José");
  // Writes the appended record and its key out first. Otherwise the copies taken below would lack
  // them, and the comparison at the end would fail through no fault of a refusal.
  t.flush();
  std::string bagPath = t.bagPath();
  std::string table = zx::test::readBytes(path), bag = zx::test::readBytes(bagPath);

  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<const char*> said;  // parts of the message
  } cases[] = {
      {"put", [&] { t.put("NAME", "Жора"); }, {"latin.dbf", "field 1 (NAME)", "'Ж' (U+0416", "code page 1252", "1251"}},
      {"memo", [&] { t.put("NOTES", "ok Жора"); }, {"field 2 (NOTES)", "'Ж'"}},
      {"not UTF-8", [&] { t.put("NAME", "Jos\xE9"); }, {"field 1 (NAME)", "0xE9", "not UTF-8"}},
      {"validate", [&] { t.validate("NAME", "Жора"); }, {"field 1 (NAME)", "'Ж'"}},
      {"too long", [&] { t.validate("NAME", "Müller-Lüdenscheidt"); }, {"C(10)", "19 characters"}},
      {"expression", [&] { t.evaluate("NAME = 'Жора'"); }, {"expression NAME = 'Жора'", "'Ж'"}},
      {"seek", [&] { t.seek(zx::Value("Ж")); }, {"seek key", "'Ж'"}},
      {"scope", [&] { t.setScope(zx::Value("A"), zx::Value("Я")); }, {"bottom scope", "'Я'"}},
      {"filter", [&] { t.setFilter("NAME = 'Ж'"); }, {"filter", "'Ж'"}},
      {"order", [&] { t.createOrder("X", "NAME + 'Ж'"); }, {"key", "'Ж'"}},
  };
  for (const Case& c : cases) {
    std::string err;
    // A call that does not throw leaves err empty, so the checks of the message parts fail for it.
    try {
      c.call();
    } catch (const zx::Error& e) {
      err = e.what();
      // A text that is too long is a matter of width, not of the code page, and keeps the driver's
      // code 2008. Müller-Lüdenscheidt is measured in characters, 19 against the field's 10.
      EXPECT_EQ(e.driverCode(), c.what == std::string("too long") ? 2008u : zx::kTextRefused) << c.what;
    }
    for (const char* part : c.said) EXPECT_TRUE(has(err, part)) << c.what << ": " << err;
  }
  EXPECT_EQ(t.get("NAME").string(), "José      ");
  EXPECT_EQ(t.filter(), "");
  EXPECT_FALSE(t.scope().top.has_value());
  // Only the order NAME made above; the refused X has not been added.
  EXPECT_EQ(t.orderCount(), 1u);
  t.validate("NAME", "Müller");  // a text it holds passes
  t.close();
  // Compared inside EXPECT_TRUE so that a failure does not print the whole binary file.
  EXPECT_TRUE(zx::test::readBytes(path) == table);
  EXPECT_TRUE(zx::test::readBytes(bagPath) == bag);
}

// A message that quotes a table's text gives it in UTF-8.
TEST_F(DbfTest, MessagesQuoteTheTablesTextsInUtfEight) {
  std::string path = dir.file("m.dbf");
  zx::CreateOptions create;
  create.languageDriver = zx::languageDriverFor(866);
  zx::createTable(path, {{"NAME", 'C', 10}}, create);
  zx::Table t = zx::openTable(path);
  // The expression ends in an operator, so the parser quotes it. The quotation has to be turned
  // back from code page 866 to UTF-8.
  std::string err = errorOf([&] { t.evaluate("NAME + 'Жора' +"); });
  EXPECT_TRUE(has(err, "\"NAME + 'Жора' +\"")) << err;
  // This one parses and fails only when evaluated, adding a number to a text, which is another
  // path to a quoting message.
  err = errorOf([&] { t.evaluate("'Жора' + 1"); });
  EXPECT_TRUE(has(err, "'Жора' + 1")) << err;
}

/* Tables whose texts are kept byte for byte. */

TEST_F(DbfTest, TablesOfACodePageWithoutConversionKeepTheirBytes) {
  struct Case {
    uint8_t languageDriver;
    int page;
  } cases[] = {{0x13, 932}, {0xEE, 0}};
  // One page is known but not converted, the other is not known at all and reads as 0; both must
  // behave alike.
  for (const Case& c : cases) {
    std::string path = dir.file("raw" + std::to_string(c.languageDriver) + ".dbf");
    zx::createTable(path, {{"NAME", 'C', 6}}, dbftest::createOptions(c.languageDriver));
    zx::Table t = zx::openTable(path);
    EXPECT_EQ(t.codePage(), c.page);
    EXPECT_FALSE(t.convertsText());
    t.append();
    t.put("NAME", "ab\x82\xA0");  // Shift-JIS hiragana a: not UTF-8, kept as it is
    t.commit();
    // The four bytes come back as they went in, with two spaces to fill the six of the field.
    EXPECT_EQ(t.get("NAME").string(), "ab\x82\xA0  ");
    EXPECT_EQ(t.evaluate("UPPER(NAME)").string(), "AB\x82\xA0  ");  // ASCII letters only
    t.close();
    std::string file = zx::test::readBytes(path);
    EXPECT_EQ(file.substr(dbftest::le16(file, 8) + 1, 6), "ab\x82\xA0  ");
  }
}

/* No table. */

TEST_F(DbfTest, ExpressionsWithoutATableWorkOnCharacters) {
  struct Case {
    const char* expr;
    zx::Value value;
  } cases[] = {
      {"UPPER('Dvořák')", zx::Value("DVOŘÁK")},
      {"LOWER('DVOŘÁK')", zx::Value("dvořák")},
      {"LEN('Жора')", zx::Value(4)},
      {"SUBSTR('Жора', 2, 2)", zx::Value("ор")},
      {"PADL('é', 3, '*')", zx::Value("**é")},
      {"ISUPPER('Жора')", zx::Value(true)},
      {"ISALPHA('ß')", zx::Value(true)},
      {"'José' + ' €'", zx::Value("José €")},
  };
  for (const Case& c : cases) {
    zx::Value v = zx::evaluate(c.expr);
    if (c.value.isNumber()) EXPECT_EQ(v.number(), c.value.number()) << c.expr;
    else EXPECT_EQ(v, c.value) << c.expr << " gave " << v.text();
  }
  // Cyrillic letters and é share no single code page here, so the expression as a whole is refused
  // even though each text would work alone.
  std::string err = errorOf([] { zx::evaluate("'Жора' + 'é'"); });
  EXPECT_TRUE(has(err, "no other code page holds them all")) << err;
  // A lone E9 byte begins a longer UTF-8 sequence, and the quote after it cannot continue one.
  err = errorOf([] { zx::evaluate("'\xE9'"); });
  EXPECT_TRUE(has(err, "not UTF-8")) << err;
  err = errorOf([] { zx::evaluate("'Dvořák' +"); });
  EXPECT_TRUE(has(err, "\"'Dvořák' +\"")) << err;
}

}  // namespace
