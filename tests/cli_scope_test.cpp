/*
** Tests of the shell's scopes and key positions: SET SCOPE, SET SCOPETOP,
** SET SCOPEBOTTOM, SEEK ... LAST, FLUSH, and the order functions of the
** expression language (ORDKEYCOUNT, ORDKEYNO, ORDSCOPE, SEEK(),
** ORDKEYGOTO and the order information) on the ZELTIX driver.
**
** The expected keys are worked out here from the names written to the
** table, not asked of the driver.  FLUSH runs in this process (the command
** units are compiled in), so that the files can be read between it and
** the close.
**
** Layout:
**   1. the fixture: a table of names
**   2. scopes: counts, descending tags, skips, the commands
**   3. seeks and the order functions
**   4. errors
**   5. FLUSH
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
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

/* 1. The fixture. */

std::string upperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Names of 1 to 10 letters, unique in capitals, in mixed case: a fixed
// set at the edges of a scope from B to C, and a run of made-up ones.
std::vector<std::string> makeNames() {
  std::vector<std::string> names = {"A", "AZZZZZZZZZ", "B", "ba", "BZZZZZZZZZ", "C",
                                    "CZZ", "czech", "CZZZZZZZZZ", "D", "DA"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  while (names.size() < 70) {
    std::string name(1, static_cast<char>("ABCDE"[next(5)]));
    for (uint32_t k = 1 + next(6); k > 0; --k) name += static_cast<char>((next(2) ? 'a' : 'A') + next(26));
    bool seen = false;
    for (const std::string& n : names) seen = seen || upperText(n) == upperText(name);
    if (!seen) names.push_back(name);
  }
  return names;
}

class CliScope : public zx::test::ShellTest {
 protected:
  void SetUp() override {
    names = makeNames();
    std::string csv = "NAME,N\n";
    for (size_t i = 0; i < names.size(); ++i) csv += names[i] + "," + std::to_string(i + 1) + "\n";
    dir.write("c.csv", csv);
    ok("CREATE c (NAME C(10), N N(4)); USE c; APPEND FROM c.csv; INDEX ON UPPER(NAME) TAG NAME; "
       "INDEX ON UPPER(NAME) TAG DNAME DESCENDING; INDEX ON N TAG N FOR N > 10");
  }
  void TearDown() override { zx::closeAll(); }

  // The keys (names in capitals) from every name beginning with low through
  // every name beginning with high, in ascending order.
  std::vector<std::string> keysBetween(char low, char high) const {
    std::vector<std::string> keys;
    for (const std::string& n : names) {
      std::string key = upperText(n);
      if (key[0] >= low && key[0] <= high) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::vector<std::string> names;  // NAME of record 1, 2, ...
};

/* 2. Scopes. */

TEST_F(CliScope, AScopeCountsEveryKeyFromTheTopThroughThoseBeginningWithTheBottom) {
  size_t expected = keysBetween('B', 'C').size();
  ASSERT_GT(expected, 11u);
  EXPECT_EQ(ok("USE c; SET ORDER TO NAME; SET SCOPE TO 'B', 'C'; ? ORDKEYCOUNT()"),
            std::to_string(expected) + "\n");
}

TEST_F(CliScope, OnADescendingTagTheSameKeysRunFromTheGreatestDown) {
  size_t expected = keysBetween('B', 'C').size();
  EXPECT_EQ(ok("USE c; SET ORDER TO DNAME; SET SCOPE TO 'C', 'B'; ? ORDKEYCOUNT()"),
            std::to_string(expected) + "\n");
  // the top is the first key shown, the greatest: from B up to C shows none
  EXPECT_EQ(ok("USE c; SET ORDER TO DNAME; SET SCOPE TO 'B', 'C'; ? ORDKEYCOUNT(); GO TOP; ? EOF()"),
            "0\n.T.\n");
}

TEST_F(CliScope, SkipsInsideAScopeStepThroughItsKeys) {
  std::vector<std::string> up = keysBetween('B', 'C');
  std::vector<std::string> down(up.rbegin(), up.rend());
  size_t n = up.size();
  struct Case {
    const char* order;
    const char* scope;
    const char* moves;
    std::string key;  // the key reached
    size_t position;  // its ORDKEYNO()
  } cases[] = {
      {"NAME", "'B', 'C'", "GO TOP; SKIP 10", up[10], 11},
      {"DNAME", "'C', 'B'", "GO TOP; SKIP 10", down[10], 11},
      {"NAME", "'B', 'C'", "GO BOTTOM; SKIP -10", up[n - 11], n - 10},
      {"NAME", "'B', 'C'", "GO TOP; SKIP -1", up[0], 1},  // stays on the first key, BOF
  };
  for (const Case& c : cases) {
    std::string cmds = std::string("USE c; SET ORDER TO ") + c.order + "; SET SCOPE TO " + c.scope + "; " +
                       c.moves + "; ? TRIM(UPPER(NAME)), ORDKEYNO()";
    EXPECT_EQ(ok(cmds), c.key + " " + std::to_string(c.position) + "\n") << cmds;
  }
  // past the last key of the scope is the end of the file
  EXPECT_EQ(ok("USE c; SET ORDER TO NAME; SET SCOPE TO 'B', 'C'; GO BOTTOM; SKIP; ? EOF(), ORDKEYNO()"),
            ".T. " + std::to_string(n + 1) + "\n");
}

TEST_F(CliScope, ScopeCommandsSetAndClearEachSide) {
  auto count = [&](char low, char high) { return std::to_string(keysBetween(low, high).size()); };
  struct Step {
    const char* command;
    std::string shown;  // ORDSCOPE(0), ORDSCOPE(1), ORDKEYCOUNT() after it
  } steps[] = {
      {"SET SCOPE TO 'B', 'C'", "B C " + count('B', 'C')},
      {"SET SCOPE TO 'B'", "B B " + count('B', 'B')},  // one value: the keys beginning with it
      {"SET SCOPEBOTTOM TO 'C'", "B C " + count('B', 'C')},
      {"SET SCOPETOP TO", "NIL C " + count('A', 'C')},
      {"SET SCOPE TO , 'B'", "NIL B " + count('A', 'B')},
      {"SET SCOPETOP TO 'C'", "C B 0"},  // inverted: no key
      {"SET SCOPEBOTTOM TO", "C NIL " + count('C', 'E')},
      {"SET SCOPE TO", "NIL NIL " + count('A', 'E')},
  };
  std::string cmds = "USE c; SET ORDER TO NAME", expected;
  for (const Step& s : steps) {
    cmds += std::string("; ") + s.command + "; ? ORDSCOPE(0), ORDSCOPE(1), ORDKEYCOUNT()";
    expected += s.shown + "\n";
  }
  EXPECT_EQ(ok(cmds), expected);

  // The scopes belong to their order: a change of order gives them up.
  EXPECT_EQ(ok("USE c; SET ORDER TO NAME; SET SCOPE TO 'B'; SET ORDER TO DNAME; ? ORDSCOPE(0), ORDKEYCOUNT()"),
            "NIL " + count('A', 'E') + "\n");
}

/* 3. Seeks and the order functions. */

TEST_F(CliScope, SeekLastGoesToTheLastRecordWithTheKey) {
  dir.write("d.csv", "NAME,N\nbob,1\nann,2\nbob,3\nbea,4\nbob,5\ncy,6\n");
  ok("CREATE d (NAME C(10), N N(4)); USE d; APPEND FROM d.csv; INDEX ON NAME TAG NAME");
  struct Case {
    const char* seek;
    const char* shown;  // RECNO(), FOUND(), EOF()
  } cases[] = {
      {"SEEK 'bob'", "1 .T. .F."},
      {"SEEK 'bob' LAST", "5 .T. .F."},
      {"SEEK 'b' LAST", "5 .T. .F."},  // a prefix: the last key beginning with it
      {"SEEK 'bz' LAST", "7 .F. .T."},
      {"SET SOFTSEEK ON; SEEK 'bz' LAST", "6 .F. .F."},  // the next greater key
      {"SET SCOPE TO 'a', 'bea'; SEEK 'b' LAST", "4 .T. .F."},  // the last inside the scope
  };
  for (const Case& c : cases)
    EXPECT_EQ(ok(std::string("USE d ORDER NAME; ") + c.seek + "; ? RECNO(), FOUND(), EOF()"), std::string(c.shown) + "\n")
        << c.seek;
}

TEST_F(CliScope, OrderFunctionsDescribeTheOrders) {
  // record 5 holds BZZZZZZZZZ
  std::vector<std::string> keys = keysBetween('A', 'E');
  std::string position = std::to_string(std::find(keys.begin(), keys.end(), "BZZZZZZZZZ") - keys.begin() + 1);
  std::string all = std::to_string(names.size()), overTen = std::to_string(names.size() - 10);
  struct Case {
    const char* expr;
    std::string value;
  } cases[] = {
      {"ORDCOUNT()", "3"},
      {"INDEXORD()", "1"},
      {"ORDNAME(2)", "DNAME"},
      {"ORDNAME(0)", "NAME"},
      {"TAG(3)", "N"},
      {"ORDNAME(4)", ""},
      {"ORDNUMBER('DNAME')", "2"},
      {"ORDNUMBER('NOPE')", "0"},
      {"ORDKEY()", "UPPER(NAME)"},
      {"ORDKEY('N')", "N"},
      {"ORDFOR(3)", "N > 10"},
      {"ORDFOR(1)", ""},
      {"ORDDESCEND(2)", ".T."},
      {"ORDDESCEND()", ".F."},
      {"ORDUNIQUE(1)", ".F."},
      {"ORDBAGNAME()", "c.mdx"},
      {"ORDKEYCOUNT()", all},
      {"ORDKEYCOUNT('N')", overTen},
      {"ORDKEYCOUNT(3)", overTen},
      {"ORDKEYNO()", position},
      {"ORDKEYVAL()", "BZZZZZZZZZ"},
      {"ORDSCOPE(0)", "NIL"},
  };
  std::string cmds = "USE c ORDER NAME; GO 5", expected;
  for (const Case& c : cases) {
    cmds += std::string("; ? ") + c.expr;
    expected += c.value + "\n";
  }
  EXPECT_EQ(ok(cmds), expected);

  // In record-number order, and on the DBF driver, there are no orders to ask about.
  const char* none = "; ? INDEXORD(), ORDNAME(0), ORDKEYCOUNT(), ORDKEYNO(), ORDKEYVAL(), ORDSCOPE(1)";
  EXPECT_EQ(ok(std::string("USE c; SET ORDER TO") + none), "0  0 0 NIL NIL\n");
  EXPECT_EQ(ok(std::string("USE c VIA DBF") + none + ", ORDCOUNT()"), "0  0 0 NIL NIL 0\n");
}

TEST_F(CliScope, SeekAndOrdKeyGotoMoveTheRecordPointer) {
  std::vector<std::string> keys = keysBetween('B', 'C');
  auto recnoOf = [&](const std::string& key) {
    for (size_t i = 0; i < names.size(); ++i)
      if (upperText(names[i]) == key) return std::to_string(i + 1);
    return std::string("?");
  };
  std::string scoped = "USE c; SET ORDER TO NAME; SET SCOPE TO 'B', 'C'; ";
  struct Case {
    const char* commands;
    std::string shown;
  } cases[] = {
      {"? SEEK('CZZ'), RECNO(), FOUND()", ".T. " + recnoOf("CZZ") + " .T."},
      {"? SEEK('DA'), EOF()", ".F. .T."},  // outside the scope
      {"? ORDKEYGOTO(3), RECNO(), ORDKEYNO()", ".T. " + recnoOf(keys[2]) + " 3"},
      {"? ORDKEYGOTO(0), EOF()", ".F. .T."},
      {"? ORDKEYGOTO(999), EOF()", ".F. .T."},
      // another order searched for the seek alone: the controlling order
      // and its scopes are as before, the record the one found
      {"? SEEK(12, 'N'), RECNO(), ORDNAME(0), ORDSCOPE(0), ORDSCOPE(1)", ".T. 12 NAME B C"},
      {"? SEEK(5, 'N')", ".F."},  // the N tag holds only N > 10
  };
  for (const Case& c : cases) EXPECT_EQ(ok(scoped + c.commands), c.shown + "\n") << c.commands;
}

/* 4. Errors. */

TEST_F(CliScope, BadScopesAndSeeksNameWhatIsWrong) {
  std::string table = dir.file("c.dbf");
  struct Case {
    const char* commands;
    std::vector<std::string> parts;  // in the message
  } cases[] = {
      {"USE c; SET ORDER TO; SET SCOPE TO 'B'", {"SET SCOPE", table, "no controlling order", "SET ORDER TO"}},
      {"USE c; SET ORDER TO; SET SCOPETOP TO 'B'", {"SET SCOPETOP", table, "no controlling order"}},
      {"USE c; SET ORDER TO; SEEK 'B' LAST", {"SEEK", table, "no controlling order"}},
      {"USE c ORDER NAME; SET SCOPE TO 'A', 5", {"c.mdx", "NAME", "character"}},
      {"USE c ORDER NAME; SET SCOPEBOTTOM TO {2020-01-01}", {"c.mdx", "date"}},
      {"USE c; SET SCOPE 'B'", {"SET SCOPE", "TO"}},
      {"USE c; SET SCOPE TO 'B',", {"bottom scope value"}},
      {"USE c; SEEK 'B' LAST 1", {"SEEK", "unexpected"}},
      {"USE c; ? ORDSCOPE(2)", {"ORDSCOPE", "0 (the top scope) or 1"}},
      {"USE c; ? SEEK('B', 'NOPE')", {"SEEK", "names no open order"}},
      {"USE c; ? SEEK('B', 'N')", {"c.mdx", "1120", "numeric"}},
      {"USE c; SET ORDER TO; ? ORDKEYGOTO(1)", {table, "choose an order"}},
      {"USE c VIA DBF; ? ORDKEYGOTO(1)", {table, "no orders"}},
      // they move the record pointer, which no index expression may do
      {"USE c; INDEX ON IIF(SEEK('B'), NAME, NAME) TAG S", {"c.mdx", "1121", "SEEK()"}},
  };
  for (const Case& c : cases) {
    std::string err = fails(c.commands);
    for (const std::string& part : c.parts)
      EXPECT_TRUE(has(upperText(err), upperText(part))) << c.commands << "\n" << err;
  }
  // A SEEK() refused in another order leaves the controlling order and
  // its scopes, and the next command works in them.
  zx::setDriverDirectory(ZX_BINARY_DIR);
  zx::Table t = zx::openTable(table, [] {
    zx::OpenOptions o;
    o.driver = "ZELTIX";
    return o;
  }());
  t.setOrder("NAME");
  t.setScope(zx::Value("B"), zx::Value("C"));
  EXPECT_THROW(t.evaluate("SEEK('B', 'N')"), zx::Error);
  EXPECT_EQ(t.order(), "NAME");
  EXPECT_EQ(t.scope().top, std::optional<zx::Value>(zx::Value("B")));
  EXPECT_EQ(t.keyCount(), keysBetween('B', 'C').size());
}

/* 5. FLUSH. */

// After FLUSH the files of every open table are what the close leaves:
// none of the changes waits in memory.
// Runs commands in this process, in dir; the directory is given back.
class InProcess {
 public:
  explicit InProcess(const std::string& dir) : old_(std::filesystem::current_path()) {
    zx::setDriverDirectory(ZX_BINARY_DIR);
    std::filesystem::current_path(dir);
    session_.out = &out_;
  }
  ~InProcess() {
    zx::closeAll();
    std::filesystem::current_path(old_);
  }
  void operator()(const std::string& command) { zx::cli::runCommand(session_, command); }

 private:
  std::filesystem::path old_;  // directory to go back to
  std::ostringstream out_;     // what the commands print
  zx::cli::Session session_;   // the shell's state
};

TEST_F(CliScope, FlushWritesEveryOpenTable) {
  ok("CREATE e (NAME C(10)); USE e; APPEND BLANK; INDEX ON NAME TAG NAME");
  dir.write("more.csv", "NAME,N\nnew1,101\nnew2,102\nnew3,103\n");
  const char* files[] = {"c.dbf", "c.mdx", "e.dbf", "e.mdx"};
  std::vector<std::string> before, flushed;
  {
    InProcess shell(dir.path());
    for (const char* command : {"USE c", "APPEND FROM more.csv", "SELECT 2", "USE e", "REPLACE NAME WITH 'x'"})
      shell(command);
    for (const char* f : files) before.push_back(dir.read(f));
    shell("FLUSH");
    for (const char* f : files) flushed.push_back(dir.read(f));
  }
  EXPECT_TRUE(before[1] != flushed[1]) << "c.mdx: the new keys reach the file";
  EXPECT_TRUE(before[3] != flushed[3]) << "e.mdx: the changed key reaches the file";
  for (size_t i = 0; i < flushed.size(); ++i)
    EXPECT_TRUE(dir.read(files[i]) == flushed[i]) << files[i] << " changed at the close";
}

}  // namespace
