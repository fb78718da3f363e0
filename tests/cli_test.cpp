/*
** Tests of the zeltix shell.
**
** Layout:
**   1. the lexer and clause parser, compiled in from cli/
**   2. the CSV reader and writer, compiled in from cli/
**   3. the built program: arguments, output of ? and LIST, tables, CSV
**      import and export, errors and exit status; the table commands run
**      on the DBF and on the ZELTIX driver alike
*/
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The units without table access are tested directly.
#include "cli/csv.cpp"
#include "cli/lexer.cpp"
#include "cli/parser.cpp"
#include "tests/support/cli_run.h"
#include "zeltix/zeltix.h"

using zx::cli::Command;
using zx::cli::Parser;
using zx::cli::ShellError;

namespace {

/* 1. Lexer and parser. */

std::vector<std::string> texts(const std::vector<Command>& cs) {
  // Only the text of each command is kept, so a case can list plain strings. The line numbers that
  // each Command also carries are checked on their own in the tests below.
  std::vector<std::string> out;
  for (const Command& c : cs) out.push_back(c.text);
  return out;
}

// A semicolon or a line end separates commands, but neither does so inside quotes, square
// brackets, parentheses or braces. A line end within parentheses turns into one blank, which is
// why "(1 +\n 2)" comes back with two blanks after the plus sign. Empty commands are dropped: "USE
// t\n? 1\r\n\n;;" holds two. A comment runs to the end of its line and takes a semicolon along
// with it.
TEST(CliLexer, SplitsCommandsOnlyOutsideStringsAndParentheses) {
  struct Case {
    const char* source;                 // a program text
    std::vector<std::string> commands;  // the commands it holds
  } cases[] = {
      {"USE t; ? 1", {"USE t", "? 1"}},
      {"USE t\n? 1\r\n\n;;", {"USE t", "? 1"}},
      {"? 'a;b', \"c;d\", [e;f]", {"? 'a;b', \"c;d\", [e;f]"}},
      {"? 'it''s'", {"? 'it''s'"}},
      {"? (1 +\n 2); ? {1;2}", {"? (1 +  2)", "? {1;2}"}},
      {"* a comment; still comment\n? 1 && trailing; comment", {"? 1"}},
      {"? '&&' && x", {"? '&&'"}},
      {"  ? 2 * 3", {"? 2 * 3"}},
      {"\xEF\xBB\xBF? 1\r\n\t? 2\t&& note\r\n? 3", {"? 1", "? 2", "? 3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(zx::cli::splitCommands(c.source)), c.commands) << c.source;
}

TEST(CliLexer, CommandsKeepTheirLineNumbers) {
  std::vector<Command> cs = zx::cli::splitCommands("\n* note\nUSE t\n? (1,\n2); ? 3\n");
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].line, 3);
  EXPECT_EQ(cs[1].line, 4);
  EXPECT_EQ(cs[2].line, 5);
}

TEST(CliLexer, UnbalancedTextIsRefusedWithItsLine) {
  struct Case {
    const char* source;  // a program text that does not split
    int line;            // the line the error names
  } cases[] = {{"? 1\n? 'open\n? 2", 2}, {"? 1\n? (1,\n2", 2}, {"? 1)\n", 1}, {"\n\n? [x", 3}};
  for (const Case& c : cases) {
    try {
      zx::cli::splitCommands(c.source);
      // This is reached only when splitCommands returns normally. Without it, text that is wrongly
      // accepted would pass the test unnoticed, because the expectation on the line number stands
      // in the handler alone.
      ADD_FAILURE() << "accepted " << c.source;
    } catch (const ShellError& e) {
      EXPECT_EQ(e.line(), c.line) << c.source << ": " << e.what();
    }
  }
}

// An open string outranks an open parenthesis, since the string is what the next line would
// continue: "? (1, [a\nb" gives String. Parentheses inside strings and comments are not counted,
// so "('(' + \"(\"" leaves just the first one open. A text that closes before it opens, as "? ),
// (" does, gives None because no further line could mend it.
TEST(CliLexer, UnfinishedTellsWhetherTheNextLineGoesOn) {
  using zx::cli::Unfinished;
  struct Case {
    const char* text;     // the lines read so far
    // This decides whether a quote can still be closed later: "? 'ab" is an open String when true,
    // but None when false, where a string has to end on its own line.
    bool spanStrings;     // strings may run over lines (the prompt)
    Unfinished expected;  // what the text leaves open
  } cases[] = {
      {"? 1", false, Unfinished::None},
      {"? (1,", false, Unfinished::Parenthesis},
      {"? (1,\n2", false, Unfinished::Parenthesis},
      {"? (1,\n2)", false, Unfinished::None},
      {"? {1;", true, Unfinished::Parenthesis},
      {"? 'ab", true, Unfinished::String},
      {"? 'ab\ncd", true, Unfinished::String},
      {"? 'ab\ncd'", true, Unfinished::None},
      {"? (1, [a\nb", true, Unfinished::String},
      {"? ('(' + \"(\"", true, Unfinished::Parenthesis},
      {"? 1 && (", true, Unfinished::None},
      {"* (comment", true, Unfinished::None},
      // wrong whatever follows: run, so that the fault is named at once
      {"? 'ab", false, Unfinished::None},
      {"? 1)", true, Unfinished::None},
      {"? ), (", true, Unfinished::None},
  };
  for (const Case& c : cases) EXPECT_EQ(zx::cli::unfinished(c.text, c.spanStrings), c.expected) << c.text;
}

TEST(CliLexer, StringsSpanLinesOnlyWhereAsked) {
  std::vector<Command> cs = zx::cli::splitCommands("? 'a;\n* b' ; ? 2\n? 3", 10, true);
  EXPECT_EQ(texts(cs), (std::vector<std::string>{"? 'a;\n* b'", "? 2", "? 3"}));
  EXPECT_EQ(cs[0].line, 10);
  EXPECT_EQ(cs[1].line, 11);
  EXPECT_EQ(cs[2].line, 12);
  for (bool span : {false, true}) {
    try {
      zx::cli::splitCommands("? 1\n? 'open\n? 2", 5, span);
      ADD_FAILURE() << "an open string was accepted";
    } catch (const ShellError& e) {
      EXPECT_EQ(e.line(), 6) << e.what();
    }
  }
}

TEST(CliParser, ExpressionsEndAtTopLevelCommasAndClauseWords) {
  Parser p("REPLACE A WITH f(1, 2) + 'x, FOR', B WITH x->FOR FOR a .AND. b ALL");
  // The argument counts the parts of the command and not its characters, so 1 steps over the word
  // REPLACE. The later rewind to position() + 1 steps over the field B in the same way, without
  // reading it as a name.
  p.rewind(1);
  EXPECT_EQ(p.name("field"), "A");
  p.expectKeyword("WITH", "REPLACE");
  // The comma between 1 and 2 is inside parentheses, and the ", FOR" is inside a string, so
  // neither ends the expression. The comma before B does, and it is left for acceptSymbol to take.
  EXPECT_EQ(p.expression("e", {"FOR", "ALL"}), "f(1, 2) + 'x, FOR'");
  EXPECT_TRUE(p.acceptSymbol(","));
  p.rewind(p.position() + 1);
  p.expectKeyword("WITH", "REPLACE");
  // The first FOR follows -> and is therefore a field name, while the second one is the clause
  // word that ends the expression. The caller passes the words that may end it, so a word missing
  // from that list would be read as part of the expression.
  EXPECT_EQ(p.expression("e", {"FOR", "ALL"}), "x->FOR");
  EXPECT_TRUE(p.acceptKeyword("FOR"));
  EXPECT_EQ(p.expression("e", {"FOR", "ALL"}), "a .AND. b");
  EXPECT_TRUE(p.acceptKeyword("ALL"));
  EXPECT_TRUE(p.atEnd());
}

// A short form needs at least four letters and has to be a beginning of the keyword, so "repl"
// matches but "rep" does not. Keywords shorter than four letters must be given in full. "go" fails
// against GOTO because it is only two letters of a longer word.
TEST(CliParser, KeywordsIgnoreCaseAndShortenToFourLetters) {
  EXPECT_TRUE(zx::cli::keywordMatches("repl", "REPLACE"));
  EXPECT_TRUE(zx::cli::keywordMatches("Replace", "REPLACE"));
  EXPECT_TRUE(zx::cli::keywordMatches("go", "GO"));
  EXPECT_FALSE(zx::cli::keywordMatches("rep", "REPLACE"));
  EXPECT_FALSE(zx::cli::keywordMatches("replaces", "REPLACE"));
  EXPECT_FALSE(zx::cli::keywordMatches("go", "GOTO"));
}

// An unquoted file name runs to the next blank, so dots, slashes and the minus sign in
// "../out/x-1.csv" are not taken as operators. A name that holds a blank must be quoted, and comes
// back without its quotes. In both cases the parser stands right after the name, ready for the
// next clause.
TEST(CliParser, FileNamesRunUntilABlank) {
  Parser p("COPY TO ../out/x-1.csv FOR a");
  p.rewind(2);
  EXPECT_EQ(p.fileName("file"), "../out/x-1.csv");
  Parser q("USE 'my table.dbf' ALIAS t");
  q.rewind(1);
  EXPECT_EQ(q.fileName("file"), "my table.dbf");
  EXPECT_TRUE(q.acceptKeyword("ALIAS"));
}

/* 2. CSV. */

TEST(CliCsv, ReadsQuotedFieldsAndBothLineEnds) {
  zx::cli::CsvTable t = zx::cli::parseCsv(
      "\xEF\xBB\xBFNAME,NOTE\r\nann,\"a, \"\"b\"\"\"\r\n\nbob,\"two\nlines\"\ncy\n", "x.csv");
  EXPECT_EQ(t.header.fields, (std::vector<std::string>{"NAME", "NOTE"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].fields, (std::vector<std::string>{"ann", "a, \"b\""}));
  EXPECT_EQ(t.rows[0].line, 2);
  EXPECT_EQ(t.rows[1].fields, (std::vector<std::string>{"bob", "two\nlines"}));
  EXPECT_EQ(t.rows[1].line, 4);
  EXPECT_EQ(t.rows[2].fields, (std::vector<std::string>{"cy"}));
  EXPECT_EQ(t.rows[2].line, 6);
}

// Too many values in a row is an error, while too few is not. Each message begins with the file
// name given to parseCsv, followed by the line where there is one to name. An empty text has none,
// so its message has only the name.
TEST(CliCsv, BadFilesAreRefusedNamingFileAndLine) {
  struct Case {
    const char* text;     // CSV text
    const char* message;  // how the error starts
  } cases[] = {
      {"A,B\n1,2\n1,2,3\n", "x.csv line 3: 3 values, but the header names 2 fields"},
      {"A\n\"open\n", "x.csv line 2: quoted value is never closed"},
      {"A,B\n\"x\"y,2\n", "x.csv line 2: unexpected text after a closing quote"},
      {"A\nx\"y\n", "x.csv line 2: a quote inside an unquoted value"},
      {"", "x.csv: no header row"},
      {"A,,B\n", "x.csv line 1: column 2 of the header has no name"},
  };
  for (const Case& c : cases) {
    try {
      zx::cli::parseCsv(c.text, "x.csv");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ShellError& e) {
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the text begins with the expected message. The same check is used for standard
      // error further down, and it leaves the rest of a message free to change.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// Commas, quotes, line ends and a leading blank call for quotes, and a quote inside is doubled. An
// empty value among others stays bare, as the last one here shows.
TEST(CliCsv, WriterQuotesWhatNeedsIt) {
  EXPECT_EQ(zx::cli::csvRecord({"a", "b,c", "say \"hi\"", "x\ny", " pad", ""}),
            "a,\"b,c\",\"say \"\"hi\"\"\",\"x\ny\",\" pad\",\r\n");
  // A record of one empty value would otherwise be a blank line, which parseCsv skips, and the
  // record would be lost when the file is read back.
  EXPECT_EQ(zx::cli::csvRecord({""}), "\"\"\r\n");
  // Reading back what was written checks the two sides against each other, with a value that holds
  // a quote and a line end at once and another that is nothing but a comma.
  std::string text = zx::cli::csvRecord({"H1", "H2"}) + zx::cli::csvRecord({"q\"\r\n", ","});
  zx::cli::CsvTable t = zx::cli::parseCsv(text, "r.csv");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].fields, (std::vector<std::string>{"q\"\r\n", ","}));
}

}  // namespace

/* 3. The built program. */

namespace {

using zx::test::ShellRun;

using CliShell = zx::test::ShellTest;

// Lines of output, each with its line end.
std::string lines(std::initializer_list<const char*> each) {
  std::string out;
  for (const char* l : each) out += std::string(l) + "\n";
  return out;
}

// The table commands run once on each driver: the shell must behave the
// same on the plain DBF driver and on ZELTIX stacked over it.
class CliShellOn : public CliShell, public ::testing::WithParamInterface<const char*> {
 protected:
  // For the parameter ZELTIX the prefix reads "SET DRIVER TO ZELTIX; ". The closing semicolon
  // allows the commands of a test to follow in the same text.
  void SetUp() override {
    CliShell::SetUp();
    prefix = std::string("SET DRIVER TO ") + GetParam() + "; ";
  }
};

// The driver name is used as the suffix of each test name, so a failure tells which driver it
// happened on. Google Test accepts only letters, digits and underscores there, so a driver with
// another character in its name would need a different suffix.
INSTANTIATE_TEST_SUITE_P(Drivers, CliShellOn, ::testing::Values("DBF", "ZELTIX"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A character field is printed at its full width and a number without padding. 'ab' fills ten
// places, one blank separates it from the next value, and 2.5 follows directly although its field
// is five wide.
TEST_P(CliShellOn, PrintsFieldsAndExpressions) {
  EXPECT_EQ(ok("CREATE t (NAME C(10), N N(5,1)); USE t; APPEND BLANK; "
               "REPLACE NAME WITH 'ab', N WITH 2.5; ? NAME, N, RECNO()"),
            "ab         2.5 1\n");
  // 2024 is a leap year, so the day after 29 February is 1 March. STR gives a text of five
  // characters, whose two leading blanks are kept, unlike the padding of a numeric field. The ==
  // operator counts the trailing blank, so the comparison is false.
  EXPECT_EQ(ok("? DTOS(STOD('20240229')+1), STR(2.5,5,1), 'ab' == 'ab '"), "20240301   2.5 .F.\n");
}

// An empty date is shown as ten blanks, as wide as a date in the form YYYY-MM-DD, so that columns
// stay in line. Blanks around a text are printed as they are.
TEST_F(CliShell, FormatsEachKindOfValue) {
  struct Case {
    const char* expr;   // what ? prints
    const char* shown;  // the line it prints
  } cases[] = {
      {"1+2", "3"},
      {"-7", "-7"},
      {"'  a  '", "  a  "},
      {".T.", ".T."},
      {"1 > 2", ".F."},
      {"STOD('20240301')", "2024-03-01"},
      {"STOD('')", "          "},
      {"'x', 'y'", "x y"},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(std::string("? ") + c.expr), std::string(c.shown) + "\n") << c.expr;
  EXPECT_EQ(ok("?"), "\n");
}

// ? ends the line left open and leaves its own open; ?? prints on it.  The
// open line ends before another command's output and at the end.
TEST_F(CliShell, PrintAndPrintOnTheSameLine) {
  struct Case {
    const char* commands;  // a -c text
    const char* out;       // what it prints
  } cases[] = {
      {"? 'a'; ?? 'b', 1", "ab 1\n"},
      {"?? 'x'; ? 'y'", "x\ny\n"},
      {"?? 'x'; ?? 'y'", "xy\n"},
      {"? 1; SET EXACT ON; ?? 2", "12\n"},
      {"?? 'x'; DISPLAY STATUS; ? 'y'", "x\nNo table is open\ny\n"},
      {"?; ?", "\n\n"},
      {"? 'a'; ?? 'b'; QUIT; ? 'c'", "ab\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(c.commands), c.out) << c.commands;
  ShellRun r = run("?? 'x'; GO TOP");
  EXPECT_EQ(r.out, "x\n");
  EXPECT_EQ(r.err, "zeltix: GO: no table is open in the current work area (USE one first)\n");
  EXPECT_EQ(fails("?? 1, 'x' + 1; ? 2").rfind("zeltix: ?? 1, 'x' + 1: ", 0), 0u) << "nothing printed first";
  EXPECT_EQ(fails("??"), "zeltix: expected an expression after ??, found the end of the command\n");
}

TEST_F(CliShell, ArgumentsAndUsage) {
  ShellRun help = zx::test::runShell(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: zeltix"), std::string::npos);
  EXPECT_NE(help.out.find("APPEND FROM file [[TYPE] DBF|CSV|SDF|DELIMITED"), std::string::npos);
  struct Case {
    std::vector<std::string> args;  // arguments after the program name
    const char* message;            // how standard error starts
  } cases[] = {
      {{"-c"}, "zeltix: -c needs the commands to run"},
      {{"-x"}, "zeltix: unknown option -x"},
      {{"missing.prg"}, "zeltix: missing.prg: cannot open: No such file or directory"},
  };
  for (const Case& c : cases) {
    ShellRun r = zx::test::runShell(dir.path(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
  // A lone minus sign as the argument makes the shell read its program from standard input, and
  // errors then call it "(standard input)". Commands given as text have no name, so their errors
  // show the line alone.
  ShellRun in = zx::test::runShell(dir.path(), {"-"}, "? 'from'\n? 'stdin'\n");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "from\nstdin\n");
  in = zx::test::runShell(dir.path(), {"-"}, "? 1\nFROB\n");
  EXPECT_EQ(in.err, "zeltix: (standard input) line 2: unknown command FROB (HELP lists the commands)\n");
  EXPECT_EQ(run("? 1\n\nFROB").err, "zeltix: line 3: unknown command FROB (HELP lists the commands)\n");
}

TEST_F(CliShell, AProgramStopsAtItsFirstFailureNamingTheLine) {
  dir.write("p.prg", "* demo\n? 'before'\n\nGO TOP\n? 'after'\n");
  ShellRun r = zx::test::runShell(dir.path(), {"p.prg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.err, "zeltix: p.prg line 4: GO: no table is open in the current work area (USE one first)\n");
  dir.write("q.prg", "? 1\n? (2,\n'open)\n");
  r = zx::test::runShell(dir.path(), {"q.prg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // nothing runs from a program that does not parse
  EXPECT_EQ(r.err.rfind("zeltix: q.prg line 3: ", 0), 0u) << r.err;
}

// Under a file-size limit (ulimit -f) a write past it fails like one on a
// full disk: a message naming the file and exit status 1, not a death by
// signal without a word; the records written before stay readable.
TEST_F(CliShell, AWritePastTheFileSizeLimitIsReported) {
  // Each row is 199 letters for a field of 200, and a record in the table takes 201 bytes with its
  // deletion mark. A thousand of them come to about 201,000 bytes, far past the limit set below,
  // so the import has to fail partway.
  std::string rows = "A\n";
  for (int i = 0; i < 1000; ++i) rows += std::string(199, 'a' + i % 26) + "\n";
  dir.write("big.csv", rows);
  zx::test::ShellRun r = zx::test::runShell(dir.path(), {"-c", "CREATE t (A C(200)); USE t; APPEND FROM big.csv"}, "", [] {
    // Both the soft and the hard limit are 65,536 bytes, which leaves room for at most 326 records
    // of 201 bytes. By default the system ends a process that writes past this limit with SIGXFSZ;
    // only when that signal is ignored or handled does the write fail with the error "File too
    // large".
    struct rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.status, 1) << "the shell did not exit by itself";
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("t.dbf"), std::string::npos) << r.err;
  // Another run of the shell has to open the table that the failed import left. The count lies
  // strictly between none and all, which shows that the import got under way, was cut off, and
  // left a header that can still be read.
  std::string count = ok("USE t; ? RECCOUNT()");
  EXPECT_GT(std::stoi(count), 0);
  EXPECT_LT(std::stoi(count), 1000);
}

// The texts range from single signs and half commands to 5,000 nested parentheses and 100,000
// semicolons. It does not matter which of them succeed. What is required is an ordinary exit:
// status 0, or status 1 with a message that begins with the program's name. The explicit length 2
// keeps the zero byte in its string.
TEST_F(CliShell, HostileTextFailsCleanly) {
  const std::string texts[] = {
      "'", "[", ")", "(((", "\"\"\"", ".", "..", ".A", "1.", "&&&", "*", std::string("?\0", 2),
      "? .AND.", "? ,", "?,,", "GO", "GO -1", "SKIP x", "CREATE", "CREATE t (", "CREATE t ()", "CREATE t (A C(999999999999999))",
      "CREATE t (A N(3,-1))", "USE", "USE ''", "SET", "SET FILTER", "REPLACE", "LIST FOR", "COPY TO",
      "? " + std::string(5000, '(') + "1" + std::string(5000, ')'), std::string(100000, ';'),
  };
  for (const std::string& t : texts) {
    ShellRun r = run(t);
    EXPECT_TRUE(r.status == 0 || (r.status == 1 && r.err.rfind("zeltix: ", 0) == 0))
        << t.substr(0, 40) << "\nstatus " << r.status << "\n" << r.err;
  }
}

// The last two cases differ in what follows QUIT. "? 1/0" is not evaluated, so the run succeeds,
// but the unknown word FROB is still refused, because command words are checked even where they
// would not be reached.
TEST_P(CliShellOn, CommandErrorsAreClear) {
  const std::string t = "CREATE t (NAME C(10), N N(3)); USE t; ";
  struct Case {
    std::string commands;  // a -c text
    std::string message;   // how standard error starts; "" = success
  } cases[] = {
      {"FROB", "zeltix: unknown command FROB (HELP lists the commands)\n"},
      {"APPEND", "zeltix: APPEND: incomplete or unknown form; use APPEND BLANK; APPEND FROM file ["},
      {"CREATE u (A X(3))", "zeltix: CREATE u: field A: unknown type X (use C, N, F, D, L or M)\n"},
      {"CREATE u (A C)", "zeltix: CREATE u: field A: type C needs a length, as in C(20)\n"},
      {"CREATE u (A N(3), a D)", "zeltix: CREATE u: field A is named twice\n"},
      {"CREATE u (LONGFIELDNAME C(1))",
       "zeltix: CREATE u: field name LONGFIELDNAME is not 1 to 10 letters, digits or '_' starting with a letter\n"},
      {"USE nosuch", "zeltix: USE: nosuch.dbf does not exist\n"},
      {t + "GO 3", "zeltix: GO: record 3 does not exist; "},
      {t + "REPLACE N WITH 1", "zeltix: REPLACE: no current record in "},
      {t + "REPLACE X WITH 1", "zeltix: REPLACE: "},
      {t + "SKIP", "zeltix: SKIP: already at the end of "},
      {t + "APPEND BLANK; REPLACE N WITH 'x'", "zeltix: REPLACE N WITH 'x': " + dir.file("t.dbf") + ": field 2 (N) "},
      {t + "COPY TO nodir/x.csv", "zeltix: COPY TO: cannot create nodir/x.csv: No such file or directory\n"},
      {t + "APPEND BLANK; LIST FOR N", "zeltix: FOR condition N does not give a logical value\n"},
      {t + "SET FILTER TO N + 1", "zeltix: SET FILTER: the condition N + 1 does not give a logical value\n"},
      {t + "CREATE t (A C(1))", "zeltix: CREATE: t.dbf already exists (SET SAFETY OFF to overwrite it)\n"},
      {"? 1; QUIT; ? 1/0", ""},
      {"? 1; QUIT; FROB", "zeltix: unknown command FROB (HELP lists the commands)\n"},
  };
  for (const Case& c : cases) {
    ShellRun r = run(c.commands);
    // An empty message stands for success. The check of the message below then holds for whatever
    // is on standard error, so for such a case the status is the real test.
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << c.commands;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.commands << "\n" << r.err;
    std::error_code ec;
    // CREATE refuses a table that already exists, so the file has to go before the next case makes
    // it again. Cases that never create it leave nothing to remove, and the error code overload
    // keeps that from throwing.
    std::filesystem::remove(dir.file("t.dbf"), ec);
  }
}

TEST_P(CliShellOn, AppendFromCsvAndCopyToCsvRoundTrip) {
  dir.write("in.csv",
            "name,age,born,ok\r\n"
            "ann,30,2024-02-29,T\r\n"
            "\"lee, b\",4,19991231,n\r\n"
            "\"say \"\"hi\"\"\",,,\r\n");
  std::string make = "CREATE t (NAME C(10), AGE N(3), BORN D, OK L); USE t; ";
  // Header names are matched to fields whatever their case, and a date may be written with or
  // without hyphens. Missing values leave the fields of the third record blank, and LIST shows
  // these as 0, blanks and .F.
  EXPECT_EQ(ok(make + "APPEND FROM in.csv; LIST; LIST NAME FOR AGE > 10"),
            lines({"Record#  NAME       AGE BORN       OK",
                   "      1  ann         30 2024-02-29 .T.",
                   "      2  lee, b       4 1999-12-31 .F.",
                   "      3  say \"hi\"     0            .F.",
                   "Record#  NAME",
                   "      1  ann"}));
  EXPECT_EQ(ok("USE t; COPY TO out.csv; COPY TO few TYPE CSV FOR OK"), "");
  // Blank fields are written as empty values and not as 0 or F, although LIST shows them that way.
  // The difference between blank and zero thus survives the export. Dates are written with
  // hyphens, even the one that was read as 19991231.
  EXPECT_EQ(dir.read("out.csv"),
            "NAME,AGE,BORN,OK\r\n"
            "ann,30,2024-02-29,T\r\n"
            "\"lee, b\",4,1999-12-31,F\r\n"
            "\"say \"\"hi\"\"\",,,\r\n");
  EXPECT_EQ(dir.read("few.csv"), "NAME,AGE,BORN,OK\r\nann,30,2024-02-29,T\r\n");
  // Importing the exported file into a second table of the same structure has to give the same
  // listing, which covers the quoted comma, the doubled quotes and the blank values in one
  // comparison.
  EXPECT_EQ(ok("CREATE u (NAME C(10), AGE N(3), BORN D, OK L); USE u; APPEND FROM out.csv; LIST"),
            ok("USE t; LIST"));
}

// Several of the files have a good row before the bad one. The count must still be 1, the blank
// record made here, so no row may be added until the whole file has been checked. That is also why
// the cases can share one table without making it anew.
TEST_P(CliShellOn, ABadCsvRowLeavesTheTableAsItWas) {
  ok("CREATE t (NAME C(5), AGE N(3), BORN D, OK L); USE t; APPEND BLANK");
  struct Case {
    const char* csv;      // the file APPEND FROM reads
    const char* message;  // how standard error starts
  } cases[] = {
      {"name,age\nann,1\nbob,x\n", "zeltix: bad.csv line 3: AGE: 'x' is not a number\n"},
      {"name,age\nann,1\nbob,1,2\n", "zeltix: bad.csv line 3: 3 values, but the header names 2 fields\n"},
      {"name\nann,1\n", "zeltix: bad.csv line 2: 2 values, but the header names 1 field\n"},
      {"name,age\nann,1000\n", "zeltix: bad.csv line 2: AGE: '1000' does not fit the field's width 3\n"},
      {"name\nannabel\n", "zeltix: bad.csv line 2: NAME: 'annabel' is longer than the field's 5 characters\n"},
      {"born\n2023-02-29\n", "zeltix: bad.csv line 2: BORN: '2023-02-29' is not a valid date\n"},
      {"born\n1.2.2023\n", "zeltix: bad.csv line 2: BORN: '1.2.2023' is not a date (write YYYY-MM-DD or YYYYMMDD)\n"},
      {"ok\nT\nmaybe\n", "zeltix: bad.csv line 3: OK: 'maybe' is not a logical (write T, F, Y or N)\n"},
      {"nome\nx\n", "zeltix: bad.csv line 1: "},
      {"name,NAME\nx,y\n", "zeltix: bad.csv line 1: field NAME is named twice\n"},
  };
  for (const Case& c : cases) {
    dir.write("bad.csv", c.csv);
    EXPECT_EQ(fails("USE t; APPEND FROM bad.csv").rfind(c.message, 0), 0u) << c.csv;
    EXPECT_EQ(ok("USE t; ? RECCOUNT()"), "1\n") << c.csv;
  }
  EXPECT_EQ(fails("USE t; APPEND FROM none.csv").rfind("zeltix: none.csv: cannot open: ", 0), 0u);
  // the DBF driver keeps no memo texts: a memo value is refused before any record is added
  if (std::string(GetParam()) == "DBF") {
    dir.write("memo.csv", "n,m\n1,\n2,text\n");
    EXPECT_EQ(fails("CREATE m (N N(1), M M); USE m; APPEND FROM memo.csv"),
              "zeltix: memo.csv line 3: M: " + dir.file("m.dbf") +
                  " has no memo file open (the DBF driver keeps no memo texts; USE it VIA ZELTIX)\n");
    EXPECT_EQ(ok("USE m; ? RECCOUNT()"), "0\n");
  }
}

TEST_P(CliShellOn, ReplaceDeleteRecallPackAndFilters) {
  dir.write("in.csv", "name,n\na,1\nb,2\nc,3\nd,4\n");
  ok("CREATE t (NAME C(3), N N(4)); USE t; APPEND FROM in TYPE CSV");
  // Each ok() call is a separate run of the shell, so what carries over between these steps is the
  // table on disk and not settings or the record pointer. Here 3 and 4 become 30 and 40, and later
  // steps build on that.
  EXPECT_EQ(ok("USE t; REPLACE N WITH N * 10 FOR N > 2; LIST OFF N"), lines({" N", "    1", "    2", "   30", "   40"}));
  // The fields are replaced from left to right, and a later WITH sees the earlier change. N goes
  // from 2 to 3, and STR(N, 3) then puts "  3" into NAME and not "  2".
  EXPECT_EQ(ok("USE t; GO 2; REPLACE N WITH N + 1, NAME WITH STR(N, 3); DISPLAY"),
            lines({"Record#  NAME N", "      2    3     3"}));
  EXPECT_EQ(ok("USE t; DELETE FOR N > 20; LIST DELETED()"),
            lines({"Record#  DELETED()", "      1  .F.", "      2  .F.", "      3 *.T.", "      4 *.T."}));
  // RECALL brings back record 4, the filter then hides it because 40 is not below 35, and record 3
  // is listed with its deletion star. Once the filter is cleared, GO BOTTOM reaches record 4
  // again.
  EXPECT_EQ(ok("USE t; GO 4; RECALL; SET FILTER TO N < 35; LIST N; SET FILTER TO; GO BOTTOM; ? RECNO()"),
            lines({"Record#  N", "      1     1", "      2     3", "      3 *  30", "4"}));
  // PACK removes the deleted record 3 and closes the gap, so d moves from record 4 to record 3.
  EXPECT_EQ(ok("USE t; PACK; LIST NAME; ? RECCOUNT()"), lines({"Record#  NAME", "      1  a", "      2    3", "      3  d", "3"}));
  // Three records are left. SKIP goes to record 2, and SKIP 2 from there passes the last record,
  // which makes EOF() true.
  EXPECT_EQ(ok("USE t; GO TOP; SKIP; ? RECNO(); SKIP 2; ? EOF(); ZAP; ? RECCOUNT()"), "2\n.T.\n0\n");
}

// ALL, FOR and WITH may name fields; before WITH they are field names.
TEST_P(CliShellOn, FieldsNamedLikeClauseWords) {
  // In "REPLACE ALL ALL WITH" the first ALL is the scope and the second the field, since WITH
  // follows it. The FOR after RECNO() is the clause, so only record 2 is changed, and its field
  // ALL gets 2.
  EXPECT_EQ(ok("CREATE t (FOR C(3), ALL N(2), WITH C(2)); USE t; APPEND BLANK; APPEND BLANK; "
               "GO 1; REPLACE FOR WITH 'x', ALL WITH 2, WITH WITH 'w'; REPLACE ALL ALL WITH RECNO() FOR RECNO() > 1; "
               "GO TOP; ? FOR, ALL, WITH; LIST"),
            lines({"x   2 w ", "Record#  FOR ALL WITH", "      1  x     2 w", "      2        2"}));
}

TEST_P(CliShellOn, AFailedReplaceLeavesTheRecordAsItWas) {
  // A change is whole for each record, not for the whole command. In the second REPLACE, record 1
  // takes both values, but 1000 does not fit N(3) in record 2, so its A stays 'old' although A
  // comes first in the list. The message says how many records were changed before the stop.
  ok("CREATE t (A C(3), N N(3)); USE t; APPEND BLANK; APPEND BLANK; REPLACE ALL A WITH 'old'");
  EXPECT_NE(fails("USE t; REPLACE A WITH 'new', N WITH 'x'").find("(error 2009)"), std::string::npos);
  EXPECT_EQ(fails("USE t; REPLACE ALL A WITH 'new', N WITH IIF(RECNO() = 2, 1000, 1)")
                .rfind("zeltix: REPLACE: stopped at record 2 after changing 1 record: ", 0),
            0u);
  EXPECT_EQ(ok("USE t; LIST"), lines({"Record#  A   N", "      1  new   1", "      2  old   0"}));
}

TEST_P(CliShellOn, SafetyOffLetsCreateAndCopyReplaceFiles) {
  ok("CREATE t (A C(1)); USE t; APPEND BLANK; COPY TO t.csv");
  EXPECT_EQ(fails("USE t; COPY TO t.csv"),
            "zeltix: COPY TO: t.csv already exists (SET SAFETY OFF to overwrite it)\n");
  // The one field of the record is blank, and it is written as a pair of quotes. A blank line
  // would be skipped on import, and the count of 1 checked next would be 0.
  EXPECT_EQ(dir.read("t.csv"), "A\r\n\"\"\r\n");
  EXPECT_EQ(ok("CREATE u (A C(1)); USE u; APPEND FROM t.csv; ? RECCOUNT()"), "1\n");
  std::string out = ok("SET SAFETY OFF; CREATE t (B N(2)); USE t; LIST STRUCTURE; COPY TO t.csv");
  EXPECT_NE(out.find("\nNumber of data records: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    1  B           Numeric        2      0  N\n"), std::string::npos) << out;
  EXPECT_EQ(dir.read("t.csv"), "B\r\n");
}

// A CREATE or COPY TO that cannot be done, or would write over a file of a
// table in use, leaves that table's files as they were, whatever SAFETY says.
TEST_P(CliShellOn, CreateAndCopyNeverDestroyATable) {
  const bool zeltix = std::string(GetParam()) == "ZELTIX";
  ok(std::string("CREATE t (N N(3)") + (zeltix ? ", M M" : "") + "); USE t; APPEND BLANK; REPLACE N WITH 7" +
     (zeltix ? ", M WITH 'memo text'; INDEX ON N TAG N" : "") + "; CREATE u (A C(1))");
  // The names must stand in sorted order, because the last check compares this list with the
  // sorted contents of the folder. The memo and index files exist only under ZELTIX, where the
  // table was made with a memo field and a tag.
  std::vector<std::string> names = {"t.dbf", "u.dbf"};
  if (zeltix) names = {"t.dbf", "t.dbt", "t.mdx", "u.dbf"};
  // All the contents are joined into one text, with "(missing)" in place of a file that is gone.
  // One comparison therefore notices a changed file as well as a deleted one.
  auto files = [&] {
    std::string all;
    for (const std::string& n : names) all += (dir.exists(n) ? dir.read(n) : "(missing)") + "|";
    return all;
  };
  const std::string before = files(), listed = ok("USE t; LIST");
  struct Case {
    std::string commands;  // a -c text that must fail
    const char* message;   // part of its error
  } cases[] = {
      {"USE t; SET SAFETY OFF; COPY TO t.dbf", "t.dbf is a file of the table open in work area 1"},
      {"USE t; SET SAFETY OFF; COPY TO T.DBF", "is a file of the table open in work area 1"},
      {"USE t; SELECT 2; USE u; SET SAFETY OFF; COPY TO t.dbf", "is a file of the table open in work area 1"},
      {"USE t; SET SAFETY OFF; CREATE T (A C(1))", "is open in work area 1; close it first"},
      {"SET SAFETY OFF; CREATE t (A C(1)) VIA NOPE", "NOPE"},
      {"SET SAFETY OFF; CREATE t (A C(1), M M) VIA NOPE", "NOPE"},
  };
  // Comparing bytes shows that nothing was written, and listing the table again shows that it
  // still opens. The cases with an unknown driver matter because SAFETY is off: the driver has to
  // be refused before the old table is removed to make room.
  for (const Case& c : cases) {
    std::string err = fails(c.commands);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.commands << "\n" << err;
    EXPECT_EQ(files(), before) << c.commands;
    EXPECT_EQ(ok("USE t; LIST"), listed) << c.commands;
  }
  if (zeltix) {
    for (const char* other : {"t.dbt", "t.mdx"}) {
      std::string err = fails(std::string("USE t; SET SAFETY OFF; COPY TO ") + other);
      EXPECT_NE(err.find("is a file of the table open in work area 1"), std::string::npos) << other << "\n" << err;
      EXPECT_EQ(files(), before) << other;
    }
  }
  // A folder gives its entries in no fixed order, so they are sorted first. An extra name here
  // would be a temporary or half-made file that a refused command had left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, names) << "no file is left behind";
}

// The bundled example runs as the Quick start runs it: from a folder of its
// own, where it writes everything, reading people.csv from beside itself,
// twice over, printing people.out each time.
TEST_F(CliShell, TheBundledExampleRunsTwice) {
  const std::string examples = std::string(ZX_SOURCE_DIR) + "/examples/";
  const std::string expected = zx::test::readBytes(examples + "people.out");
  ASSERT_FALSE(expected.empty()) << "examples/people.out is missing";
  // The second run finds the tables and the exported file of the first in its folder, and still
  // has to print the same text with no error.
  for (int i = 0; i < 2; ++i) {
    ShellRun r = zx::test::runShell(dir.path(), {examples + "people.prg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected) << "run " << i + 1;
  }
  EXPECT_FALSE(zx::test::fileExists(examples + "people.dbf")) << "the example wrote beside itself";
  // its changes kept both tags of the production index current
  ShellRun check = zx::test::runShell(dir.path(), {"check", "people.dbf"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, dir.file("people.dbf") + ": 2 orders, no faults\n");
  EXPECT_EQ(zx::test::readBytes(dir.file("people_members.csv")),
            "NAME,CITY,BORN,KIDS,MEMBER,NOTES\r\n"
            "Ada Lovelace,London,1815-12-10,3,T,Wrote the first published program.\r\n"
            "Donald Knuth,Milwaukee,1938-01-10,3,T,\r\n"
            "Edsger Dijkstra,Rotterdam,1930-05-11,4,T,\r\n"
            "Grace Hopper,New York,1906-12-09,0,T,\r\n");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"people.dbf", "people.dbt", "people.mdx", "people_members.csv"}));
}

}  // namespace

namespace {

TEST_P(CliShellOn, DeletedAndExactSettings) {
  // After two APPEND BLANK the current record is 2, so REPLACE and DELETE touch that one alone.
  // With DELETED ON the listing passes over it; with DELETED OFF it comes back, marked with a
  // star.
  EXPECT_EQ(ok("CREATE d (A C(2)); USE d; APPEND BLANK; APPEND BLANK; REPLACE A WITH 'x'; DELETE; "
               "SET DELETED ON; LIST A; GO TOP; ? RECNO(); SET DELETED OFF; LIST A"),
            lines({"Record#  A", "      1", "1", "Record#  A", "      1", "      2 *x"}));
  // With EXACT off, = compares only as far as the text on the right goes, so 'ab' = 'a' is true.
  // With EXACT on, the lengths count too.
  EXPECT_EQ(ok("SET EXACT ON; ? 'ab' = 'a'; SET EXACT OFF; ? 'ab' = 'a'"), ".F.\n.T.\n");
  EXPECT_EQ(fails("SET DELETED MAYBE"), "zeltix: SET DELETED: expected ON or OFF\n");
}

TEST_P(CliShellOn, WorkAreasAndOpenModes) {
  ok("CREATE t (N N(3)); USE t; APPEND BLANK; REPLACE N WITH 7");
  // The same table is open in two work areas, each with its own record pointer. The 8 written
  // through b has to be seen through a as well, not the 7 that was there when a opened it.
  EXPECT_EQ(ok("USE t ALIAS a SHARED; SELECT 2; USE t ALIAS b SHARED; REPLACE N WITH 8; "
               "SELECT a; GO TOP; ? N; SELECT b; ? N"),
            "8\n8\n");
  EXPECT_EQ(fails("USE t; SELECT zz"), "zeltix: SELECT: no table is open with the alias ZZ\n");
  // USE without SHARED opens for exclusive use, so a second opening is refused outright. If the
  // first one is shared, the message instead asks for SHARED on the second, since both openings
  // have to agree.
  EXPECT_EQ(fails("USE t; SELECT 2; USE t"), "zeltix: USE: t.dbf is already open in work area 1 (alias T) for exclusive use\n");
  EXPECT_EQ(fails("USE t SHARED; SELECT 2; USE t"),
            "zeltix: USE: t.dbf is already open in work area 1 (alias T); open it SHARED here too\n");
  EXPECT_NE(fails("USE t READONLY; REPLACE N WITH 1").find("read-only"), std::string::npos);
  EXPECT_NE(fails("USE t VIA NOPE").find("NOPE"), std::string::npos);
  // USE with no name closes the table in the current area, and RECNO() then gives 0 and not an
  // error.
  EXPECT_EQ(ok("USE t; ? N; USE; SELECT 1; ? RECNO()"), "8\n0\n");
  ok("CREATE u (M N(1))");
  // SELECT 0 picks a free work area, here number 2, as the later SELECT 2 finds u there. The order
  // of the two listings shows that each one describes the table of the area selected at that
  // moment.
  std::string out = ok("USE t; SELECT 0; USE u; SELECT 1; LIST STRUCTURE; SELECT 2; LIST STRUCTURE");
  EXPECT_NE(out.find("t.dbf\nTable type: "), std::string::npos) << out;
  EXPECT_LT(out.find("t.dbf\nTable type: "), out.find("u.dbf\nTable type: ")) << out;
  EXPECT_LT(out.find("Number of data records: 1\n"), out.find("Number of data records: 0\n")) << out;
}

TEST_P(CliShellOn, AReadOnlyTableIsNeverWritten) {
  ok("CREATE t (N N(3)); USE t; APPEND BLANK; APPEND BLANK; REPLACE ALL N WITH RECNO(); GO 2; DELETE");
  if (std::string(GetParam()) == "ZELTIX") ok("USE t; INDEX ON N TAG N");
  dir.write("in.csv", "n\n5\n");
  // The index file is included because a refused change could still have reached it. Under DBF
  // there is none, and an empty text takes its place, so the same comparison serves both drivers.
  auto files = [&] { return dir.read("t.dbf") + "|" + (dir.exists("t.mdx") ? dir.read("t.mdx") : ""); };
  const std::string before = files();
  for (const char* change : {"APPEND BLANK", "APPEND FROM in.csv", "REPLACE N WITH 9", "REPLACE ALL N WITH 9",
                             "DELETE", "RECALL ALL", "PACK", "ZAP"}) {
    std::string err = fails(std::string("USE t READONLY; GO TOP; ") + change);
    EXPECT_NE(err.find("read-only"), std::string::npos) << change << ": " << err;
    EXPECT_NE(err.find("t.dbf"), std::string::npos) << change << ": " << err;
    EXPECT_EQ(files(), before) << change;
  }
  EXPECT_EQ(ok("USE t READONLY; LIST N, DELETED()"), lines({"Record#  N   DELETED()", "      1    1 .F.", "      2 *  2 .T."}));
  EXPECT_EQ(files(), before);
}

// APPEND FROM on a shared table releases each record it wrote, as every
// other change does; APPEND BLANK keeps its new record locked for the
// REPLACE that follows.
TEST_P(CliShellOn, AppendFromASharedTableHoldsNoLocks) {
  dir.write("x.csv", "n\n1\n2\n");
  // The import adds records 1 and 2 and leaves no lock. The blank record added afterwards is
  // number 3, and this is the lock that the second status has to show.
  std::string out = ok("CREATE t (N N(3)); USE t SHARED; APPEND FROM x.csv; DISPLAY STATUS; APPEND BLANK; DISPLAY STATUS");
  EXPECT_NE(out.find("  Locks: none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Locks: record 3\n"), std::string::npos) << out;
  // the file lock stays: neither the records written nor a record not locked release it
  out = ok("USE t SHARED; ? FLOCK(); APPEND FROM x.csv; DISPLAY STATUS; UNLOCK 99; DISPLAY STATUS");
  // The output holds two statuses, one after the import and one after UNLOCK 99. Searching the
  // whole text for "Locks: none" therefore covers both moments at which the file lock could have
  // been lost.
  EXPECT_EQ(out.find("Locks: none"), std::string::npos) << out;
  EXPECT_NE(out.find("  Locks: the file\n"), std::string::npos) << out;
}

// LIST and DISPLAY: a header line, columns as wide as their header or
// field (an expression: its value on the first record), numbers to the
// right, '*' for a deleted record; OFF leaves out the record numbers.
TEST_P(CliShellOn, ListAndDisplayShowAHeaderAndColumns) {
  dir.write("in.csv", "name,n,d,l\nann,1.5,2024-01-02,T\nbob,-20,,F\ncy,300.25,2000-12-31,T\n");
  ok("CREATE t (NAME C(6), N N(6,2), D D, L L); USE t; APPEND FROM in.csv; GO 2; DELETE");
  EXPECT_EQ(ok("USE t; LIST"), lines({"Record#  NAME   N      D          L",
                                      "      1  ann      1.50 2024-01-02 .T.",
                                      "      2 *bob    -20.00            .F.",
                                      "      3  cy     300.25 2000-12-31 .T."}));
  // a value wider than its column is shown whole
  EXPECT_EQ(ok("USE t; LIST OFF NAME, N * 2, UPPER(NAME) + '?'"), lines({" NAME   N * 2 UPPER(NAME) + '?'",
                                                                        " ann     3.00 ANN   ?",
                                                                        "*bob    -40.00 BOB   ?",
                                                                        " cy     600.50 CY    ?"}));
  EXPECT_EQ(ok("USE t; GO 3; DISPLAY; DISPLAY FIELDS L, D"),
            lines({"Record#  NAME   N      D          L", "      3  cy     300.25 2000-12-31 .T.",
                   "Record#  L   D", "      3  .T. 2000-12-31"}));
  // A listing that finds no record still prints its header. With no first record to measure, the
  // column of an expression is just as wide as its heading.
  EXPECT_EQ(ok("USE t; LIST FOR .F.; LIST OFF N * 2 FOR .F."), lines({"Record#  NAME   N      D          L", " N * 2"}));
  EXPECT_EQ(ok("USE t; SET DELETED ON; DISPLAY ALL OFF L"), lines({" L", " .T.", " .T."}));
}

// Scopes as dBASE takes them: a range from the top or the current record,
// FOR passing records over, WHILE ending the scope; and where the table is
// left afterwards.  REPLACE, DELETE and RECALL take the same clauses.
TEST_P(CliShellOn, ScopesPickTheRecordsAndLeaveThePointerAsDbaseDoes) {
  // NEXT counts records before FOR picks among them: from record 2, NEXT 2 FOR N > 2 looks at 2
  // and 3 and shows only 3. The pointer stays on the last record of a NEXT, stops on the record
  // that fails a WHILE, and ends at 7, one past the six records, when the scope runs out. FOR
  // without a scope starts from the top, not from record 2.
  struct Case {
    const char* command;  // after GO 2 on N = 1 to 6
    std::string out;      // what it and ? RECNO() print
  } cases[] = {
      {"LIST OFF N NEXT 3", lines({" N", "  2", "  3", "  4", "4"})},
      {"LIST OFF N REST", lines({" N", "  2", "  3", "  4", "  5", "  6", "7"})},
      {"LIST OFF N WHILE N < 4", lines({" N", "  2", "  3", "4"})},
      {"LIST OFF N WHILE N < 6 FOR MOD(N, 2) = 0", lines({" N", "  2", "  4", "6"})},
      {"LIST OFF N NEXT 2 FOR N > 2", lines({" N", "  3", "3"})},
      {"LIST OFF N RECORD 5", lines({" N", "  5", "5"})},
      {"LIST OFF N FOR N > 4", lines({" N", "  5", "  6", "7"})},
      {"LIST OFF N WHILE N > 5", lines({" N", "2"})},
      {"DISPLAY OFF N NEXT 2", lines({" N", "  2", "  3", "3"})},
      {"REPLACE N WITH N * 10 REST WHILE N < 5; ? RECNO(); LIST OFF N", lines({"5", " N", "  1", " 20", " 30", " 40", "  5", "  6", "7"})},
      {"REPLACE NEXT 2 N WITH 0", lines({"3"})},
      {"DELETE NEXT 2; RECALL RECORD 3; ? RECNO(); LIST OFF N", lines({"3", " N", "  1", "* 2", "  3", "  4", "  5", "  6", "7"})},
  };
  // Some cases change or delete records, so each starts from a fresh table with N equal to the
  // record number. The old file is removed first, because CREATE would refuse to overwrite it.
  auto make = [&] {
    std::error_code ec;
    std::filesystem::remove(dir.file("t.dbf"), ec);
    ok("CREATE t (N N(2)); USE t; APPEND BLANK; APPEND BLANK; APPEND BLANK; APPEND BLANK; APPEND BLANK; "
       "APPEND BLANK; REPLACE ALL N WITH RECNO()");
  };
  for (const Case& c : cases) {
    make();
    EXPECT_EQ(ok(std::string("USE t; GO 2; ") + c.command + "; ? RECNO()"), c.out) << c.command;
  }
  make();
  const std::string t = "USE t; GO 2; ";
  struct Refusal {
    const char* command;  // after GO 2
    const char* message;  // the whole error
  } refusals[] = {
      {"LIST ALL NEXT 2", "zeltix: ALL and NEXT are both given; a command takes one scope\n"},
      {"LIST NEXT 0", "zeltix: NEXT 0: a number of records is a whole number from 1\n"},
      {"LIST WHILE N > 1 WHILE N > 2", "zeltix: WHILE is given twice\n"},
      {"LIST WHILE N", "zeltix: WHILE condition N does not give a logical value\n"},
      {"REPLACE NEXT 1 N WITH 0 REST", "zeltix: REPLACE: NEXT and REST are both given; a command takes one scope\n"},
      {"LIST TO PRINTER", "zeltix: LIST: there is no printer; use TO FILE name\n"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(fails(t + r.command), r.message) << r.command;
  EXPECT_EQ(fails(t + "DELETE RECORD 9"), "zeltix: DELETE: record 9 does not exist; " + dir.file("t.dbf") + " has 6 records\n");
  // The refusals all ran against one table, and DELETE RECORD 9 was among them. A listing of
  // deleted records that shows only its header means none of them got as far as marking a record.
  EXPECT_EQ(ok("USE t; LIST OFF N FOR DELETED()"), lines({" N"})) << "a refused command changes nothing";
}

// TO FILE writes what the screen would show, under SET SAFETY, never over
// a file of an open table, and whole or not at all.
TEST_P(CliShellOn, ListToFileWritesTheListingInstead) {
  ok("CREATE t (A C(2), N N(3)); USE t; APPEND BLANK; REPLACE A WITH 'x', N WITH 7; APPEND BLANK");
  const std::string listed = ok("USE t; LIST");
  // A name without an extension gets .txt, while s.lst keeps its own. Nothing appears on the
  // screen, as the listing goes to the file instead.
  EXPECT_EQ(ok("USE t; LIST TO FILE out; LIST STRUCTURE TO FILE s.lst"), "");
  EXPECT_EQ(dir.read("out.txt"), listed);
  EXPECT_EQ(dir.read("s.lst"), ok("USE t; DISPLAY STRUCTURE"));
  EXPECT_EQ(fails("USE t; LIST NEXT 1 TO FILE out"),
            "zeltix: LIST: out.txt already exists (SET SAFETY OFF to overwrite it)\n");
  EXPECT_EQ(dir.read("out.txt"), listed);
  EXPECT_EQ(ok("SET SAFETY OFF; USE t; LIST OFF A NEXT 1 TO FILE out"), "");
  EXPECT_EQ(dir.read("out.txt"), lines({" A", " x"}));
  // With SAFETY off, the rule against writing over a file of an open table is all that stands in
  // the way here, so the bytes of the table are compared before and after.
  const std::string table = dir.read("t.dbf");
  EXPECT_NE(fails("SET SAFETY OFF; USE t; LIST TO FILE t.dbf").find("t.dbf is a file of the table open in work area 1"),
            std::string::npos);
  EXPECT_EQ(dir.read("t.dbf"), table);
  EXPECT_EQ(fails("USE t; LIST TO FILE nodir/x"), "zeltix: LIST: cannot create nodir/x.txt: No such file or directory\n");
  // The condition is found not to be logical only when it is evaluated, by which time output may
  // have begun. Neither the final name nor the same name with .part added may be left in the
  // folder.
  EXPECT_EQ(fails("USE t; LIST N FOR N TO FILE part"), "zeltix: FOR condition N does not give a logical value\n");
  EXPECT_FALSE(dir.exists("part.txt")) << "a listing that fails leaves no file";
  EXPECT_FALSE(dir.exists("part.txt.part"));
}

std::string today() {
  // The date comes from the library's own clock function and is written as YYYY-MM-DD, ten
  // characters and a closing zero, which fit the buffer of 16.
  zx::Date d = zx::Date::today();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  return buf;
}

// The sizes follow from the DBF layout. The header is 32 bytes, plus 32 for each of the four
// fields, plus one end mark: 161. The record is 10 + 5 + 8 + 1 = 24 bytes of fields plus one for
// the deletion mark, so the total line says 25 and not the sum of the widths above it.
TEST_P(CliShellOn, DisplayStructureNamesWhatTheHeaderSays) {
  ok("CREATE t (NAME C(10), N N(5,1), D D, L L); USE t; APPEND BLANK; APPEND BLANK");
  EXPECT_EQ(ok("USE t; DISPLAY STRUCTURE"),
            "Structure for table: " + dir.file("t.dbf") + "\n" +
                lines({"Table type: 0x03, dBASE III or dBASE IV, no memo file",
                       "Code page: 0x57, Windows ANSI, code page 1252",
                       "Texts: converted between code page 1252 and UTF-8",
                       "Number of data records: 2"}) +
                "Date of last update: " + today() + "\n" +
                lines({"Header length: 161 bytes, record length: 25 bytes",
                       "Production index: none",
                       "Field  Field Name  Type       Width    Dec  Index",
                       "    1  NAME        Character     10         N",
                       "    2  N           Numeric        5      1  N",
                       "    3  D           Date           8         N",
                       "    4  L           Logical        1         N",
                       "** Total **                      25"}));
  EXPECT_EQ(ok("USE t; LIST STRUCTURE"), ok("USE t; DISPLAY STRUCTURE"));
  EXPECT_EQ(fails("LIST STRUCTURE"), "zeltix: LIST STRUCTURE: no table is open in the current work area (USE one first)\n");
}

TEST_P(CliShellOn, ARecordLockedElsewhereIsNeverChanged) {
  ok("CREATE t (N N(3)); USE t; APPEND BLANK; APPEND BLANK");
  // The test process opens the table itself through the library, with the driver under test, and
  // holds the lock while the shell runs as another process. The lock therefore has to work between
  // processes, not just between work areas.
  zx::OpenOptions shared;
  shared.shared = true;
  shared.driver = GetParam();
  zx::Table t = zx::openTable(dir.file("t.dbf"), shared);
  t.go(1);
  // Without this lock the REPLACE below would simply succeed, so the test stops here if it was not
  // granted.
  ASSERT_TRUE(t.lock());
  // The 8 is the length of "zeltix: ", so the message about the record has to follow directly
  // after the program's name.
  EXPECT_EQ(fails("USE t SHARED; GO 1; REPLACE N WITH 5").find("REPLACE: record 1 of "), 0u + 8);
  EXPECT_EQ(ok("USE t SHARED; GO 2; REPLACE N WITH 6; LIST OFF N"), lines({" N", "   0", "   6"}));
  t.unlock();
  // Record 1 goes from 0 to 1, which shows both that the refused REPLACE had not stored its 5 and
  // that the shell can write the record once the lock is released.
  EXPECT_EQ(ok("USE t SHARED; REPLACE ALL N WITH N + 1; LIST OFF N"), lines({" N", "   1", "   7"}));
  // The table was opened in the test process, so the end of a shell run does not close it. Closing
  // it here keeps it from staying open into the next test.
  zx::closeAll();
}

}  // namespace
