/*
** Tests of the settings of programs in the shell: SET DATE and SET
** CENTURY (how dates are shown, and what they leave alone), SET DECIMALS,
** SET CONSOLE, SET NEAR with its other name SET SOFTSEEK, and SET() reading
** each back.  The shell runs as a program of its own, as users run it.
*/
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cli_run.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliSettings : public zx::test::ShellTest {};

TEST_F(CliSettings, SetDateAndCenturyShowDatesInEachForm) {
  struct Case {
    const char* form;
    const char* shown;    // 2026-12-05 with CENTURY OFF
    const char* century;  // with CENTURY ON
    const char* empty;    // the empty date
  } cases[] = {
      {"ISO", "2026-12-05", "2026-12-05", "          "}, {"ANSI", "26.12.05", "2026.12.05", "  .  .  "},
      {"AMERICAN", "12/05/26", "12/05/2026", "  /  /  "}, {"MDY", "12/05/26", "12/05/2026", "  /  /  "},
      {"BRITISH", "05/12/26", "05/12/2026", "  /  /  "},  {"FRENCH", "05/12/26", "05/12/2026", "  /  /  "},
      {"DMY", "05/12/26", "05/12/2026", "  /  /  "},      {"GERMAN", "05.12.26", "05.12.2026", "  .  .  "},
      {"ITALIAN", "05-12-26", "05-12-2026", "  -  -  "},  {"YMD", "26/12/05", "2026/12/05", "  /  /  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    std::string form = c.form;
    // DTOC and CTOD keep MM/DD/YY whatever the form, so keys made with them do not change
    EXPECT_EQ(ok("SET DATE TO " + form + "; ? {2026-12-05}, SET('DATE'), DTOC({2026-12-05}), CTOD('12/05/26') = "
                 "{2026-12-05}; SET CENTURY ON; ? {2026-12-05}, SET('CENTURY'); SET CENTURY OFF; ?? '|' + "
                 "DTOC({}) + '|'; ? CTOD('')"),
              std::string(c.shown) + " " + form + " 12/05/26 .T.\n" + c.century + " ON|  /  /  |\n" + c.empty + "\n");
  }
  EXPECT_EQ(ok("? SET('DATE'), SET('CENT'); SET DATE german; SET DATE ISO; ? {2026-12-05}"), "ISO OFF\n2026-12-05\n");
  EXPECT_TRUE(has(fails("SET DATE TO JAPAN"), "SET DATE: JAPAN is not a date form (use one of ISO, ANSI,"));
  EXPECT_TRUE(has(fails("SET CENTURY 1"), "SET CENTURY: expected ON or OFF"));
}

TEST_F(CliSettings, ListShowsTheFormButFilesKeepTheirs) {
  dir.write("d.csv", "NAME,DAY\nann,2026-12-05\nbob,\n");
  ok("CREATE d (NAME C(4), DAY D); USE d; APPEND FROM d.csv");
  EXPECT_EQ(ok("SET DATE BRITISH; USE d; LIST; COPY TO out.csv"),
            "Record#  NAME DAY\n      1  ann  05/12/26\n      2  bob    /  /\n");
  EXPECT_EQ(zx::test::readBytes(dir.file("out.csv")), "NAME,DAY\r\nann,2026-12-05\r\nbob,\r\n");
}

TEST_F(CliSettings, SetDecimalsIsTheLeastOfAQuotient) {
  EXPECT_EQ(ok("? 10/3, SQRT(2), 2 ^ 0.5, 10/4, 1.250/2, SET('DECIMALS')"), "3.33 1.41 1.41 2.50 0.625 2\n");
  // with 0 a quotient is shown whole but keeps its fraction
  EXPECT_EQ(ok("SET DECIMALS TO 5; ? 10/3, SQRT(2), 10/4, 1.250/2, SET('DECIMALS'); SET DECIMALS TO 0; "
               "? 10/3, 8/3, (10/3) * 3 = 10, 1.5/3"),
            "3.33333 1.41421 2.50000 0.62500 5\n3 3 .T. 0.5\n");
  ok("CREATE n (X N(3)); USE n; APPEND BLANK; REPLACE X WITH 1; APPEND BLANK; REPLACE X WITH 2");
  EXPECT_EQ(ok("SET TALK ON; USE n; SET DECIMALS TO 3; AVERAGE X"), "2 records averaged\nX = 1.500\n");
  for (const char* wrong : {"SET DECIMALS TO 16", "SET DECIMALS TO -1"})
    EXPECT_TRUE(has(fails(wrong), "give a whole number of decimals from 0 to 15")) << wrong;
  EXPECT_TRUE(has(fails("SET DECIMALS 3"), "SET DECIMALS"));
}

TEST_F(CliSettings, SetConsoleOffShowsNothingButStillWritesFiles) {
  ok("CREATE t (N N(2)); USE t; APPEND BLANK; REPLACE N WITH 7");
  EXPECT_EQ(ok("? 1; SET CONSOLE OFF; ? 2; USE t; LIST; LIST TO FILE l.txt; SET TALK ON; COUNT; ?? 3; "
               "SET CONSOLE ON; ?? 4; ? SET('CONSOLE')"),
            "1\n4\nON\n");
  EXPECT_EQ(zx::test::readBytes(dir.file("l.txt")), "Record#  N\n      1   7\n");
  // an error is still told while nothing is shown
  zx::test::ShellRun r = run("SET CONSOLE OFF; ?? SET('CONSOLE'); USE nosuch");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "USE: nosuch.dbf does not exist")) << r.err;
}

TEST_F(CliSettings, SetNearIsSoftSeekUnderItsDbaseName) {
  dir.write("k.csv", "K\nb\nd\nf\n");
  ok("CREATE k (K C(1)); USE k; APPEND FROM k.csv; INDEX ON K TAG K");
  EXPECT_EQ(ok("USE k ORDER K; SEEK 'c'; ? EOF(), SET('NEAR'); SET NEAR ON; SEEK 'c'; ? K, FOUND(), SET('SOFTSEEK'); "
               "SET SOFTSEEK OFF; SEEK 'e'; ? EOF(), SET('NEAR')"),
            ".T. OFF\nd .F. ON\n.T. OFF\n");
}

TEST_F(CliSettings, SetReadsEverySettingBack) {
  EXPECT_EQ(ok("? SET('talk'), SET('CONSOLE'), SET('SAFETY'), SET('EXACT'), SET('DELETED'), SET('AUTOOPEN'), "
               "SET('NEAR'), SET('DATE'), SET('DECIMALS'), SET('CENTURY')"),
            "OFF ON ON OFF OFF ON OFF ISO 2 OFF\n");
  EXPECT_EQ(ok("SET TALK ON; SET SAFETY OFF; SET EXACT ON; SET DELETED ON; SET AUTOOPEN OFF; SET CENTURY ON; "
               "SET TALK OFF; ? SET('TALK'), SET('SAFE'), SET('EXAC'), SET('DELETED'), SET('AUTOOPEN'), "
               "SET('CENTURY')"),
            "OFF OFF ON ON OFF ON\n");
  std::string err = fails("? SET('PRINTER')");
  EXPECT_TRUE(has(err, "SET() knows no setting 'PRINTER' (it knows AUTOOPEN, CENTURY,")) << err;
  EXPECT_TRUE(has(fails("? SET('TA')"), "no setting 'TA'"));
  EXPECT_TRUE(has(fails("? SET(1)"), "SET"));
}

}  // namespace
