/*
** Tests of text in the shell: its strings are UTF-8 and a table's are in
** the table's code page (CREATE ... CODEPAGE n, Windows-1252 without), so
** names with accents and Cyrillic letters are stored in those pages and
** read back unchanged, string functions and seeks work on characters, a
** CSV field is measured in characters, and a character a table cannot
** hold is refused naming the field and the character, with the table left
** as it was.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"

namespace {

using CliText = zx::test::ShellTest;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first record's bytes of a field at offset (after the delete flag).
std::string recordBytes(const std::string& file, size_t offset, size_t length) {
  size_t header = static_cast<uint8_t>(file[8]) | static_cast<uint8_t>(file[9]) << 8;
  return file.substr(header + 1 + offset, length);
}

TEST_F(CliText, NamesAreStoredInTheTablesCodePageAndReadBackUnchanged) {
  struct Case {
    const char* clause;   // after CREATE's fields
    uint8_t language;     // header byte 29
    const char* name;     // UTF-8
    const char* bytes;    // as the table holds it, padded to 8
  } cases[] = {
      {"", 0x57, "José", "Jos\xE9    "},
      {"CODEPAGE 1252", 0x57, "Zoë Müß", "Zo\xEB M\xFC\xDF "},
      {"CODEPAGE 866", 0x65, "Жора", "\x86\xAE\xE0\xA0    "},
      {"CODEPAGE 1251", 0xC9, "Дворжак", "\xC4\xE2\xEE\xF0\xE6\xE0\xEA "},
      {"CODEPAGE 1250", 0xC8, "Dvořák", "Dvo\xF8\xE1k  "},
      {"CODEPAGE 852", 0x64, "Dvořák", "Dvo\xFD\xA0k  "},
      {"CODEPAGE 437", 0x01, "Müller", "M\x81ller  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    ok(std::string("SET SAFETY OFF; CREATE t (NAME C(8)) ") + c.clause + "; USE t; APPEND BLANK; REPLACE NAME WITH '" +
       c.name + "'");
    std::string file = dir.read("t.dbf");
    EXPECT_EQ(static_cast<uint8_t>(file[29]), c.language);
    EXPECT_EQ(recordBytes(file, 0, 8), c.bytes);
    EXPECT_EQ(ok("USE t; ? TRIM(NAME) + '|', LEN(TRIM(NAME))"), std::string(c.name) + "| " +
                                                                   std::to_string(std::string(c.bytes).find_last_not_of(' ') + 1) + "\n");
  }
}

TEST_F(CliText, SeekFindsAnAccentedNameUnderAnUpperCaseTag) {
  std::string out = ok(
      "CREATE t (NAME C(10)); USE t; APPEND BLANK; REPLACE NAME WITH 'Josef'; APPEND BLANK; "
      "REPLACE NAME WITH 'José'; APPEND BLANK; REPLACE NAME WITH 'Joseph'; INDEX ON UPPER(NAME) TAG N; "
      "SEEK 'JOSÉ'; ? FOUND(), RECNO(), NAME");
  EXPECT_EQ(out, ".T. 2 José      \n");
  EXPECT_EQ(ok("CREATE r (NAME C(10)) CODEPAGE 866; USE r; APPEND BLANK; REPLACE NAME WITH 'жора'; "
               "INDEX ON UPPER(NAME) TAG N; SEEK 'ЖОРА'; ? FOUND(), NAME"),
            ".T. жора      \n");
}

TEST_F(CliText, StringFunctionsWorkOnCharacters) {
  // with no table, and in a table of the code page the text needs
  for (const char* setup : {"", "CREATE cz (NAME C(10)) CODEPAGE 1250; USE cz; "}) {
    SCOPED_TRACE(setup);
    EXPECT_EQ(ok(std::string(setup) + "? UPPER('Dvořák'); ? LOWER('DVOŘÁK'), LEN('Dvořák'), SUBSTR('Dvořák', 4, 2), "
                                      "PADR('ř', 3) + '|'"),
              "DVOŘÁK\ndvořák 6 řá ř  |\n");
  }
  // a table of another code page cannot take the literal in
  std::string err = fails("CREATE w (NAME C(10)); USE w; ? UPPER('Dvořák')");
  EXPECT_TRUE(has(err, "'ř' (U+0159")) << err;
  EXPECT_TRUE(has(err, "code page 1252")) << err;
  EXPECT_TRUE(has(err, "code page 1250 holds this text")) << err;
}

TEST_F(CliText, ACsvFieldIsMeasuredInCharacters) {
  const std::string name = "Zoë Lüdenscheid-Nord";  // 20 characters, 22 bytes of UTF-8
  ASSERT_EQ(name.size(), 22u);
  dir.write("in.csv", "NAME\n" + name + "x\n");
  dir.write("fits.csv", "NAME\n" + name + "\n");
  ok("CREATE t (NAME C(20))");
  std::string err = fails("USE t; APPEND FROM in.csv");
  EXPECT_TRUE(has(err, "in.csv line 2")) << err;
  EXPECT_TRUE(has(err, "longer than the field's 20 characters")) << err;
  EXPECT_EQ(ok("USE t; APPEND FROM fits.csv; ? NAME + '|', LEN(NAME); COPY TO out.csv"), name + "| 20\n");
  EXPECT_EQ(dir.read("out.csv"), "NAME\r\n" + name + "\r\n");
}

TEST_F(CliText, ACharacterTheTableCannotHoldIsRefusedAndTheRecordIsUnchanged) {
  ok("CREATE t (NAME C(10), CITY C(10)); USE t; APPEND BLANK; REPLACE NAME WITH 'José', CITY WITH 'Köln'");
  std::string before = dir.read("t.dbf");

  std::string err = fails("USE t; REPLACE CITY WITH 'Berlin', NAME WITH 'Жора'");
  for (const char* part : {"REPLACE NAME", "t.dbf", "'Ж' (U+0416", "code page 1252", "1251"})
    EXPECT_TRUE(has(err, part)) << part << ": " << err;

  dir.write("more.csv", "NAME,CITY\nAnn,Paris\nЖора,Moskva\n");
  err = fails("USE t; APPEND FROM more.csv");
  for (const char* part : {"more.csv line 3", "field 1 (NAME)", "'Ж' (U+0416"})
    EXPECT_TRUE(has(err, part)) << part << ": " << err;

  EXPECT_TRUE(dir.read("t.dbf") == before);
  EXPECT_EQ(ok("USE t; ? RECCOUNT(), NAME, CITY"), "1 José       Köln      \n");
}

TEST_F(CliText, ListingsLineUpAndTheStructureSaysHowTextsAreTaken) {
  ok("CREATE t (NAME C(6), N N(2)) CODEPAGE 866; USE t; APPEND BLANK; REPLACE NAME WITH 'Жора', N WITH 1; "
     "APPEND BLANK; REPLACE NAME WITH 'Bob', N WITH 2");
  EXPECT_EQ(ok("USE t; LIST"), "Record#  NAME   N\n      1  Жора    1\n      2  Bob     2\n");
  EXPECT_TRUE(has(ok("USE t; DISPLAY STRUCTURE"), "\nTexts: converted between code page 866 and UTF-8\n"));

  // a table marked Shift-JIS (a multi-byte set) and one with a byte no one
  // knows: their bytes are shown as they are
  for (const auto& [byte, says] : {std::pair<char, const char*>{'\x13', "code page 932 is not converted"},
                                   std::pair<char, const char*>{'\xEE', "the code page is not known"}}) {
    std::string file = dir.read("t.dbf");
    file[29] = byte;
    dir.write("raw.dbf", file);
    EXPECT_TRUE(has(ok("USE raw; DISPLAY STRUCTURE"), std::string("\nTexts: byte for byte (") + says + ")\n"));
    EXPECT_EQ(ok("USE raw; ? NAME"), "\x86\xAE\xE0\xA0  \n");
  }
}

TEST_F(CliText, CreateRefusesACodePageItCannotConvert) {
  for (const char* page : {"999", "932", "0"}) {
    std::string err = fails(std::string("CREATE t (NAME C(5)) CODEPAGE ") + page);
    EXPECT_TRUE(has(err, std::string("code page ") + page + " is not one")) << err;
    EXPECT_TRUE(has(err, "866")) << err;  // the pages it can use are listed
  }
  EXPECT_TRUE(has(fails("CREATE t (NAME C(5)) CODEPAGE"), "code page number")) << "no number";
  EXPECT_FALSE(dir.exists("t.dbf"));
}

}  // namespace
