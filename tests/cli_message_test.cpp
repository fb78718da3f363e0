/*
** Tests of how the shell words an error of the table API: the file first,
** as it is on disk, what is wrong said once, the remedy the shell knows,
** the code last; and that following the remedy works.  A table another
** program has open is held by this process, which opens it through the
** API while the built zeltix runs as a child.
**
** Layout:
**   1. the message from its parts
**   2. what the shell says to do: tables in use elsewhere, exclusive and
**      read-only use, a missing production index, zeltix check
*/
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/aggregate.cpp"
#include "cli/commands.cpp"
#include "cli/csv.cpp"
#include "cli/format.cpp"
#include "cli/help.cpp"
#include "cli/helptext.cpp"
#include "cli/interrupt.cpp"
#include "cli/lexer.cpp"
#include "cli/listing.cpp"
#include "cli/locate.cpp"
#include "cli/memvars.cpp"
#include "cli/message.cpp"
#include "cli/parser.cpp"
#include "cli/program.cpp"
#include "cli/progress.cpp"
#include "cli/relations.cpp"
#include "cli/settings.cpp"
#include "cli/transfer.cpp"
#include "tests/support/cli_run.h"
#include "zeltix/zeltix.h"

namespace {

using zx::test::ShellRun;

/* 1. The message from its parts. */

TEST(ErrorMessage, NamesTheFileAsOnDiskAndPutsTheRemedyBeforeTheCode) {
  zx::test::TempDir dir;
  dir.write("t.mdx", "");
  std::string asked = dir.path() + "/T.MDX";  // as the runtime was asked for it
  zx::Error e("MDX", 1103, 21, ENOENT, asked, "order bag cannot be opened",
              asked + ": order bag cannot be opened (error 1103)");
  EXPECT_EQ(zx::cli::errorMessage(e), dir.file("t.mdx") + ": order bag cannot be opened (error 1103)");
  EXPECT_EQ(zx::cli::errorMessage(e, "do this"),
            dir.file("t.mdx") + ": order bag cannot be opened; do this (error 1103)");
  // a file that is not there stays as the runtime named it
  zx::Error gone("MDX", 1103, 21, ENOENT, dir.file("u.mdx"), "", dir.file("u.mdx") + ": x (error 1103)");
  EXPECT_EQ(zx::cli::errorMessage(gone), dir.file("u.mdx") + ": x (error 1103)");
  EXPECT_EQ(zx::cli::messageOf(std::runtime_error("plain")), "plain");
}

/* 2. What the shell says to do. */

class Messages : public zx::test::ShellTest {
 protected:
  void SetUp() override {
    zx::setDriverDirectory(ZX_BINARY_DIR);
    ok("CREATE t (NAME C(10)); USE t; APPEND BLANK; REPLACE NAME WITH 'ann'; INDEX ON NAME TAG NAME");
  }
  void TearDown() override { zx::closeAll(); }
  // Holds t.dbf open in this process, as another program would.
  void hold(bool shared) {
    zx::OpenOptions options;
    options.driver = "ZELTIX";
    options.shared = shared;
    zx::openTable(dir.file("t.dbf"), options);
  }
};

TEST_F(Messages, ATableAnotherProgramHasOpenSaysHowToUseItAnyway) {
  const std::string table = dir.file("t.dbf");
  hold(true);
  std::string err = fails("USE t");
  EXPECT_EQ(err.rfind("zeltix: USE t: " + table + ": cannot open the table: ", 0), 0u) << err;
  EXPECT_NE(err.find("another program has the table open: open it SHARED to work beside that program "
                     "(USE t SHARED), or wait until it closes the table (error 2001)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ok("USE t SHARED; ? TRIM(NAME)"), "ann\n") << "the remedy works";
  zx::closeAll();

  hold(false);
  err = fails("USE t SHARED");
  EXPECT_NE(err.find("; another program has the table open for exclusive use; wait until it closes the table "
                     "(error 2001)\n"),
            std::string::npos)
      << err;
  // zeltix check opens shared and read-only; its repair exclusive
  ShellRun check = zx::test::runShell(dir.path(), {"check", "t"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("for exclusive use; wait until it closes the table"), std::string::npos) << check.err;
  ShellRun repair = zx::test::runShell(dir.path(), {"check", "--repair", "t"});
  EXPECT_NE(repair.err.find("the repair needs the table to itself"), std::string::npos) << repair.err;
}

TEST_F(Messages, ACommandRefusedForHowTheTableIsOpenSaysHowToOpenIt) {
  struct Case {
    const char* commands;
    const char* remedy;
  } cases[] = {
      {"USE t SHARED; PACK", "; open it EXCLUSIVE (USE t EXCLUSIVE) (error 1123)\n"},
      {"USE t VIA DBF SHARED; ZAP", "; open it EXCLUSIVE (USE t EXCLUSIVE) (error 2011)\n"},
      {"USE t READONLY; APPEND BLANK", "; open it without READONLY to change it (USE t) (error 2010)\n"},
  };
  for (const Case& c : cases) {
    std::string err = fails(c.commands);
    EXPECT_NE(err.find(": " + dir.file("t.dbf") + ": "), std::string::npos) << c.commands << "\n" << err;
    EXPECT_NE(err.find(c.remedy), std::string::npos) << c.commands << "\n" << err;
  }
}

TEST_F(Messages, AMissingProductionIndexSaysHowToOpenTheTableWithoutIt) {
  std::filesystem::remove(dir.file("t.mdx"));
  std::string err = fails("USE t");
  EXPECT_EQ(err, "zeltix: USE t: " + dir.file("t.mdx") +
                     ": order bag cannot be opened: No such file or directory; it is the table's production index: "
                     "open the table without it (SET AUTOOPEN OFF, then USE t) and make its tags again with "
                     "INDEX ON (error 1103)\n");
  // the remedy works, and the table has its production index again
  EXPECT_EQ(ok("SET AUTOOPEN OFF; USE t; ? ORDCOUNT(); INDEX ON NAME TAG NAME"), "0\n");
  EXPECT_EQ(ok("USE t; ? ORDCOUNT(), TRIM(NAME)"), "1 ann\n");
}

TEST_F(Messages, ADamagedProductionIndexPointsToTheCheck) {
  // the tag's header page number out of the file
  {
    std::fstream f(dir.file("t.mdx"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(544);
    f.write("\xff\xff\xff\xff", 4);
  }
  std::string err = fails("USE t");
  EXPECT_NE(err.find("; it is the table's production index: open the table without it (SET AUTOOPEN OFF, then "
                     "USE t); zeltix check t says what is wrong"),
            std::string::npos)
      << err;
  EXPECT_EQ(ok("SET AUTOOPEN OFF; USE t; ? TRIM(NAME)"), "ann\n");
}

TEST_F(Messages, CheckOfAMissingTableSaysItOnce) {
  ShellRun r = zx::test::runShell(dir.path(), {"check", "nosuch.dbf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zeltix: check: " + dir.file("nosuch.dbf") +
                       ": cannot open the table: No such file or directory (error 2001)\n");
}

}  // namespace
