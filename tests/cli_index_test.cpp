/*
** Tests of the shell's index and lock commands: INDEX ON, SET ORDER,
** SET INDEX, CLOSE INDEXES and DISPLAY STATUS on .mdx order bags, USE
** with INDEX and ORDER, zeltix check (tables, memo-less here, and orders),
** check --repair and zeltix info, and the lock functions RLOCK() and
** FLOCK() with UNLOCK, seen by a second process.
**
** The built zeltix program runs as a child process; for locks that must
** stay held between commands, this process runs the shell's commands itself
** (the command units are compiled in) and a child zeltix asks for the same
** locks.
**
** Layout:
**   1. fixtures
**   2. index commands and DISPLAY STATUS
**   3. lock functions and UNLOCK across processes
**   4. USE with its order, and zeltix info
*/
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
#include "cli/runner.cpp"
#include "cli/settings.cpp"
#include "cli/transfer.cpp"
#include "tests/support/cli_run.h"
#include "zeltix/zeltix.h"

namespace {

using zx::test::ShellRun;

/* 1. Fixtures. */

class CliIndex : public zx::test::ShellTest {
 protected:
  void SetUp() override {
    zx::setDriverDirectory(ZX_BINARY_DIR);
    dir.write("c.csv", "NAME,AMT\nbob,5\nAnn,-2\ncy,7.5\n");
  }
  void TearDown() override { zx::closeAll(); }
  static const char* const kMake;  // c.dbf with NAME and AMT tags in c.mdx
};

const char* const CliIndex::kMake =
    "CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; "
    "INDEX ON UPPER(NAME) TAG NAME; INDEX ON AMT TAG AMT FOR AMT > 0; ";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/* 2. Index commands. */

TEST_F(CliIndex, AProductionIndexOpensWithItsTable) {
  std::string out = ok(std::string(kMake) + "CLOSE ALL; USE c; DISPLAY STATUS");
  std::string mdx = dir.file("c.mdx");
  EXPECT_TRUE(has(out, "Index " + mdx + " (production)\n")) << out;
  EXPECT_TRUE(has(out, "1 NAME: key UPPER(NAME)\n")) << out;
  EXPECT_TRUE(has(out, "2 AMT: key AMT, for AMT > 0\n")) << out;
  EXPECT_EQ(out.find("Index "), out.rfind("Index ")) << "one bag: " << out;
  EXPECT_TRUE(has(out, "Locks: none\n")) << out;
}

// Sets bit 0 of byte 28 of a table's header: it has a production index.
void flagProductionIndex(const std::string& dbf) {
  std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(28);
  char flag = 0;
  f.read(&flag, 1);
  flag = static_cast<char>(flag | 1);
  f.seekp(28);
  f.write(&flag, 1);
  ASSERT_TRUE(f.good()) << dbf;
}

TEST_F(CliIndex, UseOpensTheIndexTheTableHeaderFlags) {
  // a bag made under another name and given the table's: only the header
  // flag decides whether USE opens it
  ok("CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; "
     "INDEX ON UPPER(NAME) TAG NAME OF p; INDEX ON AMT TAG AMT OF p FOR AMT > 0");
  std::filesystem::rename(dir.file("p.mdx"), dir.file("c.mdx"));
  EXPECT_FALSE(has(ok("USE c; DISPLAY STATUS"), "Index ")) << "not flagged: not opened";
  flagProductionIndex(dir.file("c.dbf"));
  std::string out = ok("USE c; DISPLAY STATUS; SET ORDER TO 2; CLOSE INDEXES; DISPLAY STATUS");
  EXPECT_TRUE(has(out, "  Index " + dir.file("c.mdx") + " (production)\n    1 NAME: key UPPER(NAME)\n"
                       "    2 AMT: key AMT, for AMT > 0\n  Controlling order: none (record order)\n")) << out;
  EXPECT_TRUE(has(out, "(production)\n    1 NAME: key UPPER(NAME)\n  * 2 AMT: key AMT, for AMT > 0\n"
                       "  Controlling order: AMT\n")) << "CLOSE INDEXES keeps it: " << out;
}

TEST_F(CliIndex, SetOrderChoosesTheControllingOrder) {
  ok("CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; "
     "INDEX ON UPPER(NAME) TAG NAME OF x; INDEX ON AMT TAG AMT OF x FOR AMT > 0 DESCENDING");
  ASSERT_TRUE(dir.exists("x.mdx"));
  struct Case {
    const char* command;   // run after USE c
    const char* marked;    // the line DISPLAY STATUS marks, "" for none
    const char* controls;  // its "Controlling order:" text
  } cases[] = {
      {"SET ORDER TO TAG AMT", "* 2 AMT:", "AMT"},
      {"set order to name", "* 1 NAME:", "NAME"},
      {"SET ORDER TO 2", "* 2 AMT:", "AMT"},
      {"SET ORDER TO AMT OF x", "* 2 AMT:", "AMT"},
      {"SET ORDER TO 0", "", "none (record order)"},
      {"SET ORDER TO", "", "none (record order)"},
  };
  for (const Case& c : cases) {
    std::string out = ok(std::string("USE c; SET INDEX TO x; ") + c.command + "; DISPLAY STATUS");
    EXPECT_TRUE(has(out, "  Index " + dir.file("x.mdx") + "\n")) << out;
    EXPECT_TRUE(has(out, "1 NAME: key UPPER(NAME)\n")) << out;
    EXPECT_TRUE(has(out, "2 AMT: key AMT, for AMT > 0, descending\n")) << out;
    if (*c.marked) EXPECT_TRUE(has(out, c.marked)) << c.command << "\n" << out;
    else EXPECT_FALSE(has(out, "* ")) << c.command << "\n" << out;
    EXPECT_TRUE(has(out, std::string("Controlling order: ") + c.controls + "\n")) << c.command << "\n" << out;
  }
}

TEST_F(CliIndex, FurtherBagsOpenAndCloseBesideTheProductionIndex) {
  ok(std::string(kMake) + "INDEX ON NAME TAG RAW OF extra UNIQUE DESCENDING");
  ASSERT_TRUE(dir.exists("extra.mdx") || dir.exists("EXTRA.MDX"));
  std::string out = ok("USE c; SET INDEX TO extra; DISPLAY STATUS; CLOSE INDEXES; DISPLAY STATUS");
  // a new tag in one bag leaves the others open, and controls
  std::string added = ok("USE c; SET INDEX TO extra; INDEX ON AMT TAG AMT2 OF extra; DISPLAY STATUS");
  EXPECT_TRUE(has(added, "(production)")) << added;
  EXPECT_TRUE(has(added, "AMT2: key AMT")) << added;
  EXPECT_TRUE(has(added, "Controlling order: AMT2\n")) << added;
  size_t second = out.find("Work area", 1);
  ASSERT_NE(second, std::string::npos) << out;
  std::string both = out.substr(0, second), after = out.substr(second);
  EXPECT_TRUE(has(both, "(production)")) << both;
  EXPECT_TRUE(has(both, "RAW: key NAME, unique, descending\n")) << both;
  EXPECT_FALSE(has(after, "RAW")) << after;
  EXPECT_TRUE(has(after, "NAME: key UPPER(NAME)")) << after;
}

TEST_F(CliIndex, ANewTagKeepsTheOtherBagsOpen) {
  std::string out = ok("CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; "
                       "INDEX ON NAME TAG NAME OF x; INDEX ON AMT TAG AMT OF y UNIQUE; DISPLAY STATUS; "
                       "SET ORDER TO NAME; CLOSE INDEXES; DISPLAY STATUS");
  size_t second = out.find("Work area", 1);
  ASSERT_NE(second, std::string::npos) << out;
  std::string both = out.substr(0, second), after = out.substr(second);
  EXPECT_LT(both.find("Index " + dir.file("x.mdx")), both.find("Index " + dir.file("y.mdx"))) << both;
  EXPECT_TRUE(has(both, "  * 2 AMT: key AMT, unique\n")) << both;
  EXPECT_FALSE(has(after, "Index ")) << "neither is a production index: " << after;
  EXPECT_TRUE(has(after, "Controlling order: none (record order)\n")) << after;
}

// A change that moves a record in the controlling order must not make the
// scan skip records or meet one twice: each is changed exactly once.
TEST_F(CliIndex, ChangesUnderAnOrderReachEachRecordOnce) {
  const std::string make =
      "CREATE t (N N(4)); USE t; APPEND BLANK; APPEND BLANK; APPEND BLANK; APPEND BLANK; "
      "REPLACE ALL N WITH RECNO(); ";
  struct Case {
    const char* index;   // the controlling order
    const char* change;  // the command run under it
    const char* listed;  // LIST OFF N, DELETED() in record order afterwards, without its header
  } cases[] = {
      {"INDEX ON N TAG N", "REPLACE ALL N WITH N + 10", "   11 .F.\n   12 .F.\n   13 .F.\n   14 .F.\n"},
      {"INDEX ON N TAG N", "REPLACE N WITH N + 10 FOR N < 3", "   11 .F.\n   12 .F.\n    3 .F.\n    4 .F.\n"},
      {"INDEX ON N TAG N DESCENDING", "REPLACE ALL N WITH N - 10", "   -9 .F.\n   -8 .F.\n   -7 .F.\n   -6 .F.\n"},
      {"INDEX ON N TAG N", "REPLACE ALL N WITH 5 - N", "    4 .F.\n    3 .F.\n    2 .F.\n    1 .F.\n"},
      {"INDEX ON N TAG N FOR N < 3", "REPLACE ALL N WITH N + 10", "   11 .F.\n   12 .F.\n    3 .F.\n    4 .F.\n"},
      // USE opens the production index in record order: ALL is every record, not those the FOR tag holds
      {"INDEX ON N TAG N FOR N < 3; USE t", "REPLACE ALL N WITH N + 10", "   11 .F.\n   12 .F.\n   13 .F.\n   14 .F.\n"},
      {"INDEX ON N TAG N FOR .NOT. DELETED()", "DELETE ALL", "*   1 .T.\n*   2 .T.\n*   3 .T.\n*   4 .T.\n"},
      {"INDEX ON N TAG N; SET DELETED ON", "DELETE FOR N > 1", "    1 .F.\n*   2 .T.\n*   3 .T.\n*   4 .T.\n"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    std::filesystem::remove(dir.file("t.dbf"), ec);
    std::filesystem::remove(dir.file("t.mdx"), ec);
    EXPECT_EQ(ok(make + c.index + "; " + c.change + "; ? EOF(); SET DELETED OFF; SET ORDER TO; LIST OFF N, DELETED()"),
              std::string(".T.\n N    DELETED()\n") + c.listed)
        << c.index << "; " << c.change;
    EXPECT_EQ(zx::test::runShell(dir.path(), {"check", "t.dbf"}).status, 0) << c.index << "; " << c.change;
  }
}

TEST_F(CliIndex, BadIndexCommandsNameWhatIsWrong) {
  ok("CREATE t (N N(3)); USE t; APPEND BLANK");
  struct Case {
    const char* command;  // after USE t
    const char* message;  // part of the error
  } cases[] = {
      {"INDEX ON N", "expected TAG name"},
      {"INDEX ON N TAG", "expected a tag name after TAG"},
      {"INDEX ON N TAG ABCDEFGHIJK", "tag name ABCDEFGHIJK is not 1 to 10 letters"},
      {"INDEX ON NOSUCH TAG X", "NOSUCH"},
      {"INDEX ON N TAG X FOR N + 1", "does not give a logical value"},
      {"INDEX ON N TAG X FOR N > 0 FOR N < 9", "FOR is given twice"},
      {"SET ORDER TO NOPE", "has no open order NOPE"},
      {"SET ORDER TO 3", "has 0 open orders"},
      {"UNLOCK 0", "is not a record number"},
      {"SET INDEX TO nothere", "nothere.mdx does not exist"},
  };
  for (const Case& c : cases) {
    std::string err = fails(std::string("USE t; ") + c.command);
    EXPECT_TRUE(has(err, c.message)) << c.command << "\n" << err;
  }
  EXPECT_TRUE(has(fails("USE t READONLY; INDEX ON N TAG X"), "is open read-only"));
  EXPECT_TRUE(has(fails("USE t SHARED; INDEX ON N TAG X"), "needs it open EXCLUSIVE"));
  EXPECT_TRUE(has(fails("INDEX ON N TAG X"), "no table is open"));
  EXPECT_FALSE(dir.exists("t.mdx"));
}

// zeltix check: every order of the production index and of the bags
// named, against the table; it writes nothing.
TEST_F(CliIndex, CheckFindsTheFaultsOfStaleTagsAndWritesNothing) {
  ok(std::string(kMake) + "INDEX ON NAME TAG N2 OF other");
  auto check = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all{"check"};
    all.insert(all.end(), args.begin(), args.end());
    return zx::test::runShell(dir.path(), all);
  };
  std::string table = dir.file("c.dbf");
  ShellRun r = check({"c", "other"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, table + ": 3 orders, no faults\n");

  // The DBF driver keeps no index: the change leaves two tags stale.
  ok("USE c VIA DBF; GO 2; REPLACE NAME WITH 'zed'");
  std::string dbf = dir.read("c.dbf"), mdx = dir.read("c.mdx"), other = dir.read("other.mdx");
  r = check({"c.dbf", "other"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dir.file("c.mdx") + ": tag NAME: record 2 is entered under a key that is not its key\n" +
                       dir.file("other.mdx") + ": tag N2: record 2 is entered under a key that is not its key\n" +
                       table + ": 3 orders, 2 faults\n");
  EXPECT_EQ(dir.read("c.dbf"), dbf);
  EXPECT_EQ(dir.read("c.mdx"), mdx);
  EXPECT_EQ(dir.read("other.mdx"), other);
  EXPECT_EQ(check({"c"}).status, 1) << "the production index alone is stale too";
  ok("USE c; REINDEX");
  EXPECT_EQ(check({"c", "other"}).status, 1) << "other.mdx was not open at REINDEX";

  r = check({"missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, dir.file("missing.dbf"))) << r.err;
  r = check({"c", "nobag"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "nobag")) << r.err;
  EXPECT_EQ(check({}).status, 1);
}

// Replaces the first occurrence of from in a file with to (of the same length).
void patchFile(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  f.seekp(static_cast<std::streamoff>(at));
  f.write(to.data(), static_cast<std::streamsize>(to.size()));
  ASSERT_TRUE(f.good()) << path;
}

// Writes a little-endian number of width bytes at offset of a table's header.
void putHeader(const std::string& dbf, std::streamoff offset, uint32_t value, int width) {
  char bytes[4];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes, width);
  ASSERT_TRUE(f.good()) << dbf;
}
void putCount(const std::string& dbf, uint32_t count) { putHeader(dbf, 4, count, 4); }

// A bag written elsewhere with FOR RLOCK(): the check evaluated it for
// every record and, while another program held a record, reported that
// record's entry as a fault.  Now the bag is refused as a fault of its
// own, and the table is checked without it.
TEST_F(CliIndex, CheckReportsABagWithALockFunctionInsteadOfRunningIt) {
  ok("CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; INDEX ON NAME TAG R FOR .NOT. DELETED()");
  patchFile(dir.file("c.mdx"), ".NOT. DELETED()", "RLOCK()" + std::string(8, '\0'));
  // the DBF driver holds a record lock without reading the bag
  zx::OpenOptions viaDbf;
  viaDbf.driver = "DBF";
  viaDbf.shared = true;
  zx::Table mine = zx::openTable(dir.file("c.dbf"), viaDbf);
  ASSERT_TRUE(mine.lock(2));
  std::string dbf = dir.read("c.dbf"), mdx = dir.read("c.mdx");
  ShellRun r = zx::test::runShell(dir.path(), {"check", "c"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, dir.file("c.mdx") + ": the FOR condition of tag R calls RLOCK(), which locks, unlocks or "
                   "changes something; an index expression may only compute a value: make the bag again without it\n" +
                   dir.file("c.dbf") + ": no orders, 1 fault\n");
  EXPECT_EQ(mine.locks(), std::vector<uint32_t>{2});
  mine.close();
  EXPECT_EQ(dir.read("c.dbf"), dbf);
  EXPECT_EQ(dir.read("c.mdx"), mdx);
  EXPECT_TRUE(has(fails("USE c; INDEX ON NAME TAG L FOR RLOCK() OF new"), "calls RLOCK()"));
  EXPECT_FALSE(dir.exists("new.mdx"));
}

// Tables USE refuses, and tables it opens that are not what their header
// says, are faults of the check, one line each; --repair leaves them alone.
TEST_F(CliIndex, CheckReportsTheTableItselfAndRepairLeavesADamagedTableAlone) {
  ok(std::string(kMake));
  const std::string dbf = dir.read("c.dbf"), mdx = dir.read("c.mdx"), table = dir.file("c.dbf");
  struct Case {
    std::function<void()> damage;
    const char* fault;    // the line after "<table>: "
    const char* summary;  // the check's last line after "<table>: "
    const char* repair;   // the repair's last line after "<table>: "
  } cases[] = {
      {[&] { putCount(table, 1300); }, "the header counts 1300 records but the file holds only 3",
       "2 orders, 1 fault", "cannot be opened; nothing was repaired"},
      {[&] { putCount(table, 0xFFFFFFFFu); }, "the header counts 4294967295 records but the file holds only 3",
       "2 orders, 1 fault", "cannot be opened; nothing was repaired"},
      {[&] { putCount(table, 2); },
       "the header counts 2 records but the file holds 3 whole records; those after record 2 are lost to every reader",
       "2 orders, 3 faults", "the table itself is damaged; nothing was repaired"},
      {[&] { putHeader(table, 10, 20, 2); },
       "record length 20 does not match the fields, which need 19", "cannot be opened, 1 fault",
       "cannot be opened; nothing was repaired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    dir.write("c.dbf", dbf);
    c.damage();
    const std::string damaged = dir.read("c.dbf");
    ShellRun r = zx::test::runShell(dir.path(), {"check", "c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.out, table + ": " + c.fault + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, table + ": " + c.summary + "\n")) << r.out;
    r = zx::test::runShell(dir.path(), {"check", "--repair", "c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.out, table + ": " + c.fault + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, table + ": " + c.repair + "\n")) << r.out;
    EXPECT_EQ(dir.read("c.dbf"), damaged);
    EXPECT_EQ(dir.read("c.mdx"), mdx);
  }
  // A production index or memo file gone is a fault of the table; without
  // the index, the table is still checked.
  dir.write("c.dbf", dbf);
  std::filesystem::rename(dir.file("c.mdx"), dir.file("gone.mdx"));
  ShellRun r = zx::test::runShell(dir.path(), {"check", "c"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, dir.file("c.mdx") + ": order bag cannot be opened: No such file or directory\n" + table +
                       ": no orders, 1 fault\n");
  ok("CREATE m (NOTES M); USE m; APPEND BLANK; REPLACE NOTES WITH 'text'");
  std::filesystem::rename(dir.file("m.dbt"), dir.file("gone.dbt"));
  r = zx::test::runShell(dir.path(), {"check", "m"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, dir.file("m.dbt") + ": memo file cannot be opened or its header read: No such file or directory\n" +
                       dir.file("m.dbf") + ": cannot be opened, 1 fault\n");
}

TEST_F(CliIndex, RepairRebuildsTheOrdersOfASoundTableAndSaysWhichThenChecksThem) {
  ok(std::string(kMake) + "INDEX ON NAME TAG N2 OF other");
  ok("USE c VIA DBF; GO 2; REPLACE NAME WITH 'zed'");  // both NAME tags stale
  ASSERT_EQ(zx::test::runShell(dir.path(), {"check", "c", "other"}).status, 1);
  ShellRun r = zx::test::runShell(dir.path(), {"check", "--repair", "c", "other"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.file("c.mdx") + ": rebuilt NAME, AMT\n" + dir.file("other.mdx") + ": rebuilt N2\n" +
                       dir.file("c.dbf") + ": 3 orders, no faults\n");
  r = zx::test::runShell(dir.path(), {"check", "c", "other"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ok("USE c ORDER NAME; LIST TRIM(NAME)"), "Record#  TRIM(NAME)\n      1  bob\n      3  cy\n      2  zed\n");
  EXPECT_EQ(zx::test::runShell(dir.path(), {"check", "--repair"}).status, 1);
}

// A table created where an old one was removed does not take over the
// index and memo files it left (here under another case): SAFETY refuses,
// SAFETY OFF replaces them, and the new table's first tag is its only one.
TEST_F(CliIndex, CreateDealsWithTheIndexAndMemoFilesOfARemovedTable) {
  ok("CREATE t (N N(3), M M); USE t; APPEND BLANK; REPLACE N WITH 1, M WITH 'old'; "
     "INDEX ON N TAG OLD1; INDEX ON N * 2 TAG OLD2");
  std::filesystem::remove(dir.file("t.dbf"));
  std::filesystem::rename(dir.file("t.mdx"), dir.file("T.MDX"));
  const std::string mdx = dir.read("T.MDX"), dbt = dir.read("t.dbt");
  EXPECT_EQ(fails("CREATE t (A C(1))"), "zeltix: CREATE: T.MDX already exists (SET SAFETY OFF to overwrite it)\n");
  std::filesystem::remove(dir.file("T.MDX"));
  EXPECT_EQ(fails("CREATE t (A C(1))"), "zeltix: CREATE: t.dbt already exists (SET SAFETY OFF to overwrite it)\n");
  dir.write("T.MDX", mdx);
  EXPECT_EQ(dir.read("t.dbt"), dbt);
  EXPECT_FALSE(dir.exists("t.dbf"));

  std::string out = ok("SET SAFETY OFF; CREATE t (A C(1)); USE t; APPEND BLANK; INDEX ON A TAG A; DISPLAY STATUS");
  EXPECT_TRUE(has(out, "* 1 A: key A\n")) << out;
  EXPECT_FALSE(has(out, "OLD")) << out;
  EXPECT_FALSE(dir.exists("T.MDX"));
  EXPECT_FALSE(dir.exists("t.dbt"));
  EXPECT_EQ(zx::test::runShell(dir.path(), {"check", "t"}).status, 0);
}

// A bag made for another table, whose key or FOR condition names a field
// this table lacks, is refused naming the bag, the tag and the field.
TEST_F(CliIndex, ABagOfAnotherTableIsRefusedNamingTagAndField) {
  ok("CREATE c (NAME C(10), AMT N(8,2)); USE c; APPEND FROM c.csv; "
     "INDEX ON UPPER(NAME) TAG NAME; INDEX ON NAME TAG POS FOR AMT > 0");
  const std::string bag = dir.read("c.mdx");
  struct Case {
    const char* create;  // the other table
    const char* what;    // part of the refusal
  } cases[] = {
      {"CREATE u (NAME C(10))", "the FOR condition AMT > 0 of tag POS names the field AMT, which the table "},
      {"CREATE u (X C(10))", "the key expression UPPER(NAME) of tag NAME names the field NAME, which the table "},
  };
  for (const Case& c : cases) {
    ok(std::string("SET SAFETY OFF; ") + c.create);
    dir.write("u.mdx", bag);
    flagProductionIndex(dir.file("u.dbf"));
    std::string err = fails("USE u");
    for (const std::string& part : {dir.file("u.mdx"), std::string(c.what) + dir.file("u.dbf") + " does not have"})
      EXPECT_TRUE(has(err, part)) << c.create << ": no " << part << " in\n" << err;
    EXPECT_EQ(dir.read("u.mdx"), bag) << "left as it was";
  }
}

// A damaged index met while LIST walks or SEEK searches stops the program
// with an error that names the file and the tag and says what to do; the
// table still opens, so that zeltix check and REINDEX can be used.
TEST_F(CliIndex, DamageMetByListOrSeekIsAnError) {
  std::string rows = "NAME\n";
  for (int i = 0; i < 150; ++i) rows += 'n' + std::to_string(i * 37 % 150) + '\n';
  dir.write("many.csv", rows);
  ok("CREATE c (NAME C(10)); USE c; APPEND FROM many.csv; INDEX ON NAME TAG NAME");
  const std::string sound = dir.read("c.mdx");
  auto le32 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                                 static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint8_t>(b[at + 3]) << 24);
  };
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  const size_t header = le32(sound, 512 + 32) * 512ull;  // tag 1's header page
  const uint32_t root = le32(sound, header);
  ASSERT_NE(le32(sound, root * 512ull + 8), 0u);
  ASSERT_GT(le32(sound, root * 512ull), 0u) << "the root is a branch page with keys";
  struct Case {
    const char* what;
    size_t at;       // the word damaged
    uint32_t value;  // what it becomes
  } cases[] = {
      {"its root page (block 0) is not a page of the file", header, 0},
      {"is not a page of the file", header, static_cast<uint32_t>(sound.size() / 512 + 8)},
      {"its pages lead back to themselves", root * 512ull + 8, root},  // the first child is the root
      {"counts 1000 keys, more than a page holds", root * 512ull, 1000},
  };
  for (const Case& c : cases) {
    std::string bag = sound;
    put32(bag, c.at, c.value);
    dir.write("c.mdx", bag);
    for (const char* command : {"USE c; SET ORDER TO NAME; LIST", "USE c; SET ORDER TO NAME; SEEK 'n0'; ? FOUND()",
                                "USE c; SET ORDER TO NAME; GO 1; SKIP", "USE c ORDER NAME"}) {
      ShellRun r = run(command);
      EXPECT_EQ(r.status, 1) << c.what << ": " << command;
      EXPECT_EQ(r.out, "") << c.what << ": " << command;
      for (const std::string& part : {dir.file("c.mdx"), std::string("tag NAME"), std::string(c.what),
                                      std::string("zeltix check"), std::string("REINDEX")})
        EXPECT_TRUE(has(r.err, part)) << c.what << ": " << command << ": no " << part << " in\n" << r.err;
    }
    EXPECT_EQ(zx::test::runShell(dir.path(), {"check", "c"}).status, 1) << c.what;
    ShellRun rebuilt = run("USE c; REINDEX; SET ORDER TO NAME; SEEK 'n7'; ? FOUND()");
    EXPECT_EQ(rebuilt.status, 0) << c.what << "\n" << rebuilt.err;
    EXPECT_EQ(rebuilt.out, ".T.\n") << c.what;
  }
}

/* 3. Locks. */

TEST_F(CliIndex, LockFunctionsSeeLocksOfAnotherProcess) {
  ok("CREATE t (N N(3)); USE t; APPEND BLANK; APPEND BLANK; APPEND BLANK");
  EXPECT_EQ(ok("USE t; ? RLOCK(), RLOCK(2), FLOCK()"), ".T. .T. .T.\n") << "exclusive: every lock is held";
  EXPECT_EQ(ok("USE t SHARED; ? RLOCK(0), RLOCK(4), RLOCK(-1)"), ".F. .F. .F.\n") << "no such record";
  EXPECT_TRUE(has(fails("USE t SHARED; ? RLOCK(1.5)"), "whole record number"));
  EXPECT_TRUE(has(fails("? FLOCK()"), "no table is open"));

  zx::OpenOptions shared;
  shared.shared = true;
  zx::Table mine = zx::openTable(dir.file("t.dbf"), shared);
  ASSERT_TRUE(mine.lock(2));
  EXPECT_EQ(ok("USE t SHARED; ? RLOCK(), RLOCK(2), RLOCK(3), FLOCK()"), ".T. .F. .T. .F.\n");
  mine.unlock();
  ASSERT_TRUE(mine.lockFile());
  EXPECT_EQ(ok("USE t SHARED; ? RLOCK(1), FLOCK()"), ".F. .F.\n");
  mine.unlock();
  EXPECT_EQ(ok("USE t SHARED; ? RLOCK(2), FLOCK()"), ".T. .T.\n");
}

// Runs shell commands in this process, so that the locks they take stay
// held between them.
class InProcessShell {
 public:
  explicit InProcessShell(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
    session_.out = &out_;
  }
  ~InProcessShell() {
    zx::closeAll();
    std::filesystem::current_path(old_);
  }
  std::string operator()(const std::string& command) {
    out_.str("");
    zx::cli::runCommand(session_, command);
    zx::cli::endLine(session_);
    return out_.str();
  }

 private:
  std::filesystem::path old_;    // directory to go back to
  std::ostringstream out_;       // output of the last command
  zx::cli::Session session_;     // the shell's state
};

TEST_F(CliIndex, UnlockReleasesWhatRlockAndFlockTook) {
  ok("CREATE t (N N(3)); USE t; APPEND BLANK; APPEND BLANK; APPEND BLANK");
  const std::string probe = "USE t SHARED; ? RLOCK(1), RLOCK(2), RLOCK(3)";
  InProcessShell shell(dir.path());
  shell("USE t SHARED");
  EXPECT_EQ(shell("? RLOCK(1), RLOCK(2)"), ".T. .T.\n");
  EXPECT_TRUE(has(shell("DISPLAY STATUS"), "Locks: records 1, 2\n"));
  EXPECT_EQ(ok(probe), ".F. .F. .T.\n");
  shell("UNLOCK 1");
  EXPECT_EQ(ok(probe), ".T. .F. .T.\n");
  shell("UNLOCK");
  EXPECT_EQ(ok(probe), ".T. .T. .T.\n");
  EXPECT_EQ(shell("? FLOCK()"), ".T.\n");
  EXPECT_EQ(ok(probe), ".F. .F. .F.\n");
  EXPECT_TRUE(has(shell("DISPLAY STATUS"), "Locks: the file\n"));
  shell("UNLOCK ALL");
  EXPECT_EQ(ok(probe), ".T. .T. .T.\n");
  shell("? RLOCK(3)");
  EXPECT_TRUE(has(shell("DISPLAY STATUS"), "Locks: record 3\n"));
}

// Ctrl-C (here a SIGINT this process sends itself first) stops the build
// of a tag that replaces nothing, and nothing of it is left; a build that
// replaces a tag, or goes to a bag on disk that is not open and may hold
// one, finishes, and the interrupt is left for what comes after it.
TEST_F(CliIndex, CtrlCStopsTheBuildOfANewTagOnlyWhereThatLosesNothing) {
  ok(std::string(kMake) + "INDEX ON AMT TAG AMT OF other");
  ASSERT_TRUE(zx::cli::catchInterrupts());
  InProcessShell shell(dir.path());
  shell("USE c");
  struct Case {
    const char* command;
    const char* stopped;  // the message; "" = the tag is made
  } cases[] = {
      {"INDEX ON NAME TAG NEW", "INDEX ON: interrupted after 1 of 3 records; tag NEW was not made"},
      {"INDEX ON NAME TAG NEW OF fresh", "INDEX ON: interrupted after 1 of 3 records; tag NEW was not made"},
      {"INDEX ON NAME TAG AMT", ""},
      {"INDEX ON NAME TAG NEW OF other", ""},
  };
  for (const Case& c : cases) {
    raise(SIGINT);
    std::string message;
    try {
      shell(c.command);
    } catch (const zx::cli::Interrupted& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.stopped) << c.command;
    EXPECT_TRUE(zx::cli::interrupted()) << c.command;
    zx::cli::clearInterrupt();
  }
  std::string status = shell("DISPLAY STATUS");
  EXPECT_TRUE(has(status, "1 NAME: key UPPER(NAME)\n    2 AMT: key NAME\n")) << status;
  EXPECT_TRUE(has(status, "other.mdx\n    3 AMT: key AMT\n  * 4 NEW: key NAME\n")) << status;
  EXPECT_FALSE(has(status, "fresh")) << status;
  EXPECT_EQ(shell("? ORDKEYCOUNT()"), "3\n");
  zx::Table t = *zx::current();
  EXPECT_EQ(t.checkOrders(), std::vector<std::string>{});
}

/* 4. USE with its order, and zeltix info. */

// USE opens the production index in record order on record 1; INDEX adds
// bags and gives the first tag of the first one named; ORDER names the
// controlling order, by tag (of a bag) or by number.
TEST_F(CliIndex, UseOpensInRecordOrderOrInTheOrderNamed) {
  ok(std::string(kMake) + "INDEX ON AMT TAG DAMT OF x DESCENDING; INDEX ON NAME TAG NAME OF y");
  struct Case {
    const char* use;     // the USE command
    const char* recno;   // RECNO() after it
    const char* names;   // the records in the order it chose
  } cases[] = {
      {"USE c", "1", "bob Ann cy"},
      {"USE c ORDER NAME", "2", "Ann bob cy"},
      {"USE c ORDER TAG AMT", "1", "bob cy"},  // its FOR leaves Ann out
      {"USE c ORDER 1", "2", "Ann bob cy"},
      {"USE c INDEX x", "3", "cy bob Ann"},
      {"USE c INDEX x, y", "3", "cy bob Ann"},
      {"USE c INDEX y, x", "2", "Ann bob cy"},
      {"USE c INDEX x ORDER NAME", "2", "Ann bob cy"},
      {"USE c INDEX x, y ORDER TAG NAME OF y", "2", "Ann bob cy"},
      {"USE c INDEX x ORDER 3", "3", "cy bob Ann"},
      {"USE c ORDER NAME SHARED READONLY", "2", "Ann bob cy"},
  };
  for (const Case& c : cases) {
    std::string want = std::string(c.recno) + "\n TRIM(NAME)\n";
    std::istringstream names(c.names);
    for (std::string n; names >> n;) want += " " + n + "\n";
    EXPECT_EQ(ok(std::string(c.use) + "; ? RECNO(); LIST OFF TRIM(NAME)"), want) << c.use;
  }
  // DISPLAY STATUS names the order USE chose
  EXPECT_TRUE(has(ok("USE c INDEX x, y; DISPLAY STATUS"), "Controlling order: DAMT\n"));

  // An order or bag that is not there is an error, and the table is closed again.
  struct Refusal {
    const char* use;      // the USE command
    std::string message;  // its error
  } refusals[] = {
      {"USE c ORDER NOPE", "USE: " + dir.file("c.dbf") + " has no open order NOPE (INDEX ON or SET INDEX TO first)"},
      {"USE c ORDER DAMT OF y", "USE: " + dir.file("c.dbf") + " has no open order DAMT in " + dir.file("y.mdx") +
                                    " (INDEX ON or SET INDEX TO first)"},
      {"USE c ORDER 3", "USE: ORDER 3: " + dir.file("c.dbf") + " has 2 open orders"},
      {"USE c INDEX x, nope", "USE: " + dir.file("nope.mdx") + " does not exist"},
      {"USE c ORDER NAME ORDER AMT", "USE: ORDER is given twice"},
  };
  InProcessShell shell(dir.path());
  for (const Refusal& r : refusals) {
    try {
      shell(r.use);
      ADD_FAILURE() << r.use << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), r.message) << r.use;
    }
    EXPECT_EQ(shell("DISPLAY STATUS"), "No table is open\n") << r.use;
  }
}

// zeltix info: the structure, then every bag with its tags and key counts;
// read-only and shared, so the files keep their bytes and times, also while
// another program has the table open.
TEST_F(CliIndex, InfoShowsTheStructureAndEveryTagAndWritesNothing) {
  ok("CREATE c (NAME C(10), AMT N(8,2), NOTES M); USE c; APPEND FROM c.csv; REPLACE NOTES WITH 'n'; "
     "INDEX ON UPPER(NAME) TAG NAME; INDEX ON AMT TAG AMT FOR AMT > 0 UNIQUE; INDEX ON NAME TAG DN OF x DESCENDING");
  const std::vector<std::string> files = {"c.dbf", "c.dbt", "c.mdx", "x.mdx"};
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::vector<std::string> bytes;
  for (const std::string& f : files) {
    std::filesystem::last_write_time(dir.file(f), old);
    bytes.push_back(dir.read(f));
  }
  zx::Date d = zx::Date::today();
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  const std::string want =
      "Structure for table: " + dir.file("c.dbf") + "\n"
      "Table type: 0x8B, dBASE IV with a memo file\n"
      "Code page: 0x57, Windows ANSI, code page 1252\n"
      "Texts: converted between code page 1252 and UTF-8\n"
      "Number of data records: 3\n"
      "Date of last update: " + day + "\n"
      "Header length: 129 bytes, record length: 29 bytes\n"
      "Memo file: " + dir.file("c.dbt") + ", blocks of 512 bytes\n"
      "Production index: " + dir.file("c.mdx") + "\n"
      "Field  Field Name  Type       Width    Dec  Index\n"
      "    1  NAME        Character     10         Y\n"
      "    2  AMT         Numeric        8      2  Y\n"
      "    3  NOTES       Memo          10         N\n"
      "** Total **                      29\n"
      "Index " + dir.file("c.mdx") + " (production)\n"
      "  1 NAME: key UPPER(NAME), 3 keys\n"
      "  2 AMT: key AMT, for AMT > 0, unique, 2 keys\n"
      "Index " + dir.file("x.mdx") + "\n"
      "  3 DN: key NAME, descending, 3 keys\n";
  ShellRun r = zx::test::runShell(dir.path(), {"info", "c", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  zx::OpenOptions shared;
  shared.shared = true;
  shared.driver = "ZELTIX";
  zx::Table mine = zx::openTable(dir.file("c.dbf"), shared);
  r = zx::test::runShell(dir.path(), {"info", "c", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << "while another program has it open";
  mine.close();
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(dir.read(files[i]) == bytes[i]) << files[i] << " changed";
    EXPECT_EQ(std::filesystem::last_write_time(dir.file(files[i])), old) << files[i] << " written";
  }
  struct Refusal {
    std::vector<std::string> args;  // after zeltix
    std::string message;            // how the error starts
  } refusals[] = {
      {{"info"}, "zeltix: info needs a table\n"},
      {{"info", "nope"},
       "zeltix: info: " + dir.file("nope.dbf") + ": cannot open the table: No such file or directory (error 2001)\n"},
      {{"info", "c", "none"}, "zeltix: info: " + dir.file("none.mdx") + ": "},
  };
  for (const Refusal& f : refusals) {
    r = zx::test::runShell(dir.path(), f.args);
    EXPECT_EQ(r.status, 1) << f.message;
    EXPECT_EQ(r.err.rfind(f.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  zx::OpenOptions exclusive;
  exclusive.driver = "ZELTIX";
  mine = zx::openTable(dir.file("c.dbf"), exclusive);
  r = zx::test::runShell(dir.path(), {"info", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, dir.file("c.dbf"))) << "in exclusive use elsewhere: " << r.err;
  mine.close();
}

}  // namespace
