/*
** Tests of the shell's program language, through the built zeltix program:
** a program is parsed whole before it runs; blocks, loops and SCAN;
** procedures, functions and their variables; memory variables in
** expressions; user functions and where they may not run; WAIT, ACCEPT
** and INPUT on standard input; blocks read from standard input; the
** month-end example of docs/programs.md.
**
** Layout:
**   1. parsing before running
**   2. control flow
**   3. procedures, functions and the scopes of variables
**   4. memory variables in expressions and commands
**   5. SCAN
**   6. user functions in stored expressions and filters
**   7. reading answers; standard input
**   8. the month-end example
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"

namespace {

using zx::test::runShell;
using zx::test::ShellRun;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliProgram : public zx::test::ShellTest {
 protected:
  // Runs text as the program p.prg with args.
  ShellRun program(const std::string& text, const std::vector<std::string>& args = {}, const std::string& input = "") {
    dir.write("p.prg", text);
    std::vector<std::string> all{"p.prg"};
    all.insert(all.end(), args.begin(), args.end());
    return runShell(dir.path(), all, input);
  }
};

/* 1. Parsing before running. */

// A fault anywhere stops the program before its first line runs, and the
// message names the line of the fault.
TEST_F(CliProgram, AFaultAnywhereIsToldWithItsLineBeforeAnythingRuns) {
  std::string lines = "CREATE made (N N(3))\n? 'ran'\n";
  for (int i = 3; i <= 39; ++i) lines.append("x").append(std::to_string(i)).append(" = ").append(std::to_string(i)).append("\n");
  ShellRun r = program(lines + "ENDIF\n? 'end'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zeltix: p.prg line 40: ENDIF without IF before it\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/made.dbf"));

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"? 1\nIF .T.\n  ? 2\n", "p.prg line 2: IF has no ENDIF (the program ends at line 3)"},
      {"? 1\nFROB 3\n", "p.prg line 2: unknown command FROB (HELP lists the commands)"},
      {"DO WHILE .T.\nELSE\nENDDO\n", "p.prg line 2: ELSE without IF before it; the DO WHILE of line 1 is open here"},
      {"IF .T.\nELSE\nELSE\nENDIF\n", "p.prg line 3: ELSE without IF before it; the IF of line 1 is open here"},
      {"DO CASE\n? 1\nCASE .T.\nENDCASE\n", "p.prg line 2: DO CASE: only CASE, OTHERWISE or ENDCASE may follow DO CASE, not a command"},
      {"LOOP\n", "p.prg line 1: LOOP outside DO WHILE, FOR and SCAN; it ends or repeats a loop"},
      {"DO report\n", "p.prg line 1: DO REPORT: there is no PROCEDURE or FUNCTION REPORT in the program"},
      {"IF .T.\nPROCEDURE p\nENDIF\n",
       "p.prg line 2: PROCEDURE inside the IF of line 1, which has no end before it; close the block first"},
      {"? 1\nPROCEDURE a\nRETURN\nFUNCTION A\nRETURN 1\n",
       "p.prg line 4: FUNCTION A: the name is given twice, at line 2 and here; give one of them another name"},
      {"FOR i = 1 TO\nNEXT\n", "p.prg line 1: expected a last value after TO, found the end of the command"},
      {"SCAN NEXT 0\nENDSCAN\n", "p.prg line 1: NEXT 0: a number of records is a whole number from 1"},
      {"PARAMETERS a, a\n", "p.prg line 1: PARAMETERS: A is named twice"},
      {"IF .F.\nELSEIF\nENDIF\n", "p.prg line 2: ELSEIF: expected a condition"},
  };
  for (const Case& c : cases) {
    r = program(c.text);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_EQ(r.err, std::string("zeltix: ") + c.error + "\n") << c.text;
  }
}

/* 2. Control flow. */

TEST_F(CliProgram, BlocksAndLoopsRunAsWritten) {
  ShellRun r = program(
      "FOR n = 1 TO 4\n"
      "  IF n = 1\n    ?? 'one'\n  ELSEIF n = 2\n    ?? 'two'\n  ELSE\n    ?? 'many'\n  ENDIF\n"
      "  DO CASE\n  CASE n % 2 = 0\n    ?? '/even'\n  CASE n = 3\n    ?? '/three'\n  OTHERWISE\n    ?? '/odd'\n  ENDCASE\n"
      "  ?? ' '\n"
      "NEXT\n"
      "? n\n"                                     // one past the last value
      "?\n"
      "FOR k = 10 TO 1 STEP -4\n  ?? k, ''\nENDFOR\n"  // downwards
      "?\n"
      "i = 0\n"
      "DO WHILE .T.\n  i = i + 1\n  IF i % 2 = 0\n    LOOP\n  ENDIF\n  IF i > 7\n    EXIT\n  ENDIF\n  ?? i, ''\nENDDO\n"
      "? 'after', i\n"
      "?\n"
      "FOR a = 1 TO 3\n  FOR b = 1 TO 3\n    IF b > a\n      EXIT\n    ENDIF\n    ?? a * 10 + b, ''\n  NEXT\nNEXT\n"
      "FOR x = 1 TO 0\n  ? 'never'\nNEXT\n"
      "? 'end'\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "one/odd two/even many/three many/even \n5\n10 6 2 \n1 3 5 7 \nafter 9\n11 21 22 31 32 33 \nend\n");
}

// RETURN in the main part and QUIT anywhere end the program with status
// 0; CANCEL does too; what comes after does not run.
TEST_F(CliProgram, ReturnQuitAndCancelEndTheProgram) {
  for (const char* end : {"RETURN", "QUIT", "CANCEL", "DO stop"}) {
    ShellRun r = program(std::string("? 'a'\nIF .T.\n  ") + end + "\nENDIF\n? 'b'\nPROCEDURE stop\nCANCEL\n");
    EXPECT_EQ(r.status, 0) << end << r.err;
    EXPECT_EQ(r.out, "a\n") << end;
  }
}

// Conditions and loop bounds of the wrong type are named with their line.
TEST_F(CliProgram, WrongConditionsAndBoundsAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"? 1\nIF 'yes'\nENDIF\n", "p.prg line 2: IF 'yes': the condition gives a character value, not a logical one"},
      {"DO WHILE 0\nENDDO\n", "p.prg line 1: DO WHILE 0: the condition gives a numeric value, not a logical one"},
      {"FOR i = 'a' TO 3\nNEXT\n", "p.prg line 1: FOR: the first value 'a' gives a character value, not a number"},
      {"FOR i = 1 TO 3 STEP 0\nNEXT\n", "p.prg line 1: FOR I: STEP 0 is 0; the loop would never end"},
      {"FOR i = 1 TO 3\n  RELEASE i\nNEXT\n",
       "p.prg line 1: FOR I: the loop variable I was released or given a value that is no number"},
  };
  for (const Case& c : cases) {
    ShellRun r = program(c.text);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.err, std::string("zeltix: ") + c.error + "\n") << c.text;
  }
}

/* 3. Procedures, functions, scopes. */

TEST_F(CliProgram, ProceduresTakeParametersAndSeeTheirCallersVariables) {
  ShellRun r = program(
      "total = 1\n"
      "DO add WITH 5, total\n"      // total passed by reference: it comes back changed
      "? total\n"
      "DO add WITH 5, total + 0\n"  // an expression is a value
      "? total\n"
      "DO scopes\n"
      "? total, shared\n"           // the PRIVATE total of scopes was another; the PUBLIC stays
      "? fact(10), fact(1)\n"
      "PROCEDURE add\n"
      "PARAMETERS n, acc\n"
      "acc = acc + n\n"
      "RETURN\n"
      "PROCEDURE scopes\n"
      "PRIVATE total\n"
      "LOCAL mine\n"
      "total = 100\n"
      "mine = 'local'\n"
      "PUBLIC shared\n"
      "shared = 'kept'\n"
      "DO inner\n"
      "? total, mine\n"
      "PROCEDURE inner\n"
      "? total\n"                   // the private of its caller
      "FUNCTION fact(n)\n"
      "IF n <= 1\n  RETURN 1\nENDIF\n"
      "RETURN n * fact(n - 1)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "6\n6\n100\n100 local\n6 kept\n3628800 1\n");
}

// PRIVATE ALL makes what a procedure stores its own; LIKE and EXCEPT
// choose the names.
TEST_F(CliProgram, PrivateAllKeepsTheCallersVariables) {
  ShellRun r = program(
      "STORE 1 TO a, b, tmp1\n"
      "DO work\n"
      "? a, b, tmp1\n"
      "PROCEDURE work\n"
      "PRIVATE ALL LIKE tmp*\n"
      "tmp1 = 50\n"      // its own
      "a = 2\n"          // the caller's
      "DO deeper\n"
      "PROCEDURE deeper\n"
      "PRIVATE ALL EXCEPT b\n"
      "a = 3\n"          // its own
      "b = 4\n");       // the caller's
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "2 4 1\n");
}

TEST_F(CliProgram, VariablesOfACallAreGoneAfterItAndLocalsAreNotSeenBelow) {
  ShellRun r = program("DO make\n? made\nPROCEDURE make\nmade = 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "p.prg line 2: ? made: ")) << r.err;
  EXPECT_TRUE(has(r.err, "MADE is not a field nor a memory variable: no table is open")) << r.err;
  r = program("DO outer\nPROCEDURE outer\nLOCAL x\nx = 1\nDO inner\nPROCEDURE inner\n? x\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "p.prg line 7: ? x: ")) << r.err;
}

// The program's arguments arrive as character values; more than
// PARAMETERS names is an error.
TEST_F(CliProgram, ProgramArgumentsArriveThroughParameters) {
  ShellRun r = program("PARAMETERS city, n\n? city + '/' + n, VAL(n) * 2\n", {"Oslo", "21"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Oslo/21 42\n");
  r = program("PARAMETERS city, n\n? n\n", {"Oslo"});
  EXPECT_EQ(r.out, ".F.\n");
  r = program("PARAMETERS city\n", {"a", "b"});
  EXPECT_EQ(r.err, "zeltix: p.prg line 1: PARAMETERS: 2 arguments were given to the program, 1 parameter takes them\n");
  r = program("DO p WITH 1, 2\nPROCEDURE p\nPARAMETERS a\n");
  EXPECT_EQ(r.err, "zeltix: p.prg line 3: PARAMETERS: 2 arguments were given, 1 parameter takes them\n");
  r = program("DO p WITH 1\nPROCEDURE p\n? 'no parameters'\n");
  EXPECT_EQ(r.err,
            "zeltix: p.prg line 1: P: 1 argument was given, but PROCEDURE P (line 2) has no PARAMETERS for them\n");
}

// An error inside a function is told with the line where it happened; a
// function calling itself without end stops at the nesting limit.
TEST_F(CliProgram, ErrorsInsideFunctionsNameTheirLine) {
  ShellRun r = program("? 'a'\n? half(3)\nFUNCTION half(n)\nx = n\nRETURN x / 0\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a\n");
  EXPECT_TRUE(has(r.err, "zeltix: p.prg line 5: RETURN x / 0: division by zero")) << r.err;
  r = program("? forever(1)\nFUNCTION forever(n)\nRETURN forever(n + 1)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "FOREVER: calls are nested 100 deep; a procedure or function that calls itself needs a "
                         "RETURN that ends it")) << r.err;
}

/* 4. Memory variables. */

// A field of the selected table wins over a variable of its name; M->
// reads the variable.  STORE fills several; DISPLAY MEMORY lists them.
TEST_F(CliProgram, FieldsWinOverVariablesAndDisplayMemoryListsThem) {
  ShellRun r = program(
      "CREATE t (AMT N(5,1), NAME C(8))\nUSE t\nAPPEND BLANK\nREPLACE AMT WITH 2.5, NAME WITH 'Ann'\n"
      "AMT = 10\n"
      "? AMT, M->AMT, MEMVAR->amt * 2, AMT + M->AMT\n"
      "STORE 'x' TO a, b\n"
      "d = {2024-02-29}\n"
      "flag = AMT > 1\n"
      "DO show\n"
      "RELEASE a\n"
      "? b\n"
      "PROCEDURE show\n"
      "PRIVATE b\n"
      "b = 7\n"
      "DISPLAY MEMORY\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "2.5 10 20 12.5\n"
            "B          private N  7\n"
            "A          private C  \"x\"\n"
            "AMT        private N  10\n"
            "D          private D  2024-02-29\n"
            "FLAG       private L  .T.\n"
            "_PROGRAM   public  C  \"p.prg\"\n"
            "6 variables\n"
            "x\n");
  r = program("x = 1\nRELEASE x\nRELEASE x\n");
  EXPECT_EQ(r.err, "zeltix: p.prg line 3: RELEASE: there is no memory variable X\n");
  r = program("a1 = 1\nab = 2\nb = 3\nRELEASE ALL LIKE a*\nDISPLAY MEMORY\nRELEASE ALL\nDISPLAY MEMORY\n");
  EXPECT_EQ(r.out,
            "B          private N  3\n_PROGRAM   public  C  \"p.prg\"\n2 variables\n"
            "_PROGRAM   public  C  \"p.prg\"\n1 variable\n");
  r = program("? M->nothing\n");
  EXPECT_TRUE(has(r.err, "there is no memory variable NOTHING")) << r.err;
}

// Texts of variables go into a table's code page and come back whole.
TEST_F(CliProgram, VariableTextsMeetTheTablesCodePage) {
  ShellRun r = program(
      "x = 'ÿ'\n"
      "CREATE c (NAME C(10)) CODEPAGE 866\nUSE c\nAPPEND BLANK\n"
      "who = 'Дарья'\n"
      "REPLACE NAME WITH who\n"
      "? TRIM(NAME) == who, UPPER(who), LEN(who)\n"
      "REPLACE NAME WITH x\n");
  EXPECT_EQ(r.out, ".T. ДАРЬЯ 5\n");
  EXPECT_TRUE(has(r.err, "p.prg line 8: REPLACE NAME WITH x: ")) << r.err;
  EXPECT_TRUE(has(r.err, "is not a character of code page 866")) << r.err;
}

/* 5. SCAN. */

// Under an order on AMT, a body that doubles AMT moves the record further
// on in the order; each record the condition picks is visited once.
TEST_F(CliProgram, ScanVisitsEachRecordOnceWhenTheBodyChangesItsKey) {
  ShellRun r = program(
      "CREATE t (AMT N(8,2))\nUSE t\n"
      "FOR i = 1 TO 8\n  APPEND BLANK\n  REPLACE AMT WITH i * 40\nNEXT\n"
      "INDEX ON AMT TAG AMT\n"
      "n = 0\n"
      "SCAN FOR AMT > 100\n"
      "  n = n + 1\n"
      "  ?? RECNO()\n"
      "  REPLACE AMT WITH AMT * 2\n"
      "ENDSCAN\n"
      "? n, EOF()\n"
      "SET ORDER TO\n"
      "LIST OFF AMT\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "345678\n6 .T.\n AMT\n    40.00\n    80.00\n   240.00\n   320.00\n   400.00\n   480.00\n   560.00\n   640.00\n");
}

// Scopes and WHILE as other record commands take them; EXIT leaves the
// table on its record; the body runs in the scanned table's work area.
TEST_F(CliProgram, ScanTakesScopesAndExitStaysOnItsRecord) {
  std::string make = "SET SAFETY OFF\nCREATE t (N N(3))\nUSE t\nFOR i = 1 TO 6\n  APPEND BLANK\n  REPLACE N WITH i\nNEXT\n";
  struct Case {
    const char* scan;
    const char* out;
  } cases[] = {
      {"GO 2\nSCAN NEXT 3\n  ?? N\nENDSCAN\n? RECNO()", "234\n4"},
      {"SCAN WHILE N < 4\n  ?? N\nENDSCAN\n? RECNO()", "123\n4"},
      {"SCAN FOR N % 2 = 0\n  IF N = 4\n    EXIT\n  ENDIF\n  ?? N\nENDSCAN\n? RECNO()", "2\n4"},
      {"SCAN\n  IF N < 5\n    LOOP\n  ENDIF\n  ?? N\nENDSCAN\n? EOF()", "56\n.T."},
      {"SELECT 2\nUSE t ALIAS u SHARED\nSELECT 1\nSCAN FOR N > 4\n  SELECT 2\n  GO 1\nENDSCAN\n? RECNO(), u->N", "7 1"},
  };
  for (const Case& c : cases) {
    ShellRun r = program(make + "CLOSE ALL\nUSE t SHARED\n" + c.scan + "\n");
    EXPECT_EQ(r.err, "") << c.scan;
    EXPECT_EQ(r.out, std::string(c.out) + "\n") << c.scan;
  }
}

/* 6. User functions in stored expressions and filters. */

// A key or FOR condition that calls a user function is refused before it
// runs, and no tag is made; a filter refuses it as the table moves.
TEST_F(CliProgram, UserFunctionsAreRefusedWhereTheTableEvaluatesOnItsOwn) {
  std::string make = "SET SAFETY OFF\nCREATE t (N N(3))\nUSE t\nAPPEND BLANK\nREPLACE N WITH 4\n";
  for (const char* index : {"INDEX ON twice(N) TAG T", "INDEX ON N TAG T FOR twice(N) > 1"}) {
    ShellRun r = program(make + index + "\nFUNCTION twice(x)\n? 'ran'\nRETURN x * 2\n");
    EXPECT_EQ(r.status, 1) << index;
    EXPECT_EQ(r.out, "") << index;
    EXPECT_TRUE(has(r.err, "p.prg line 6: INDEX ON")) << r.err;
    EXPECT_TRUE(has(r.err, "TWICE() is a function of the program, and INDEX ON stores its expressions in the order "
                           "bag, where every program that opens the bag evaluates them")) << r.err;
    EXPECT_EQ(runShell(dir.path(), {"-c", "USE t; ? ORDCOUNT()"}).out, "0\n") << index;
  }
  // nor a variable: other programs evaluate the key without it, and the
  // keys stored would no longer match once it changed
  ShellRun r = program(make + "sfx = 'a'\nINDEX ON STR(N) + sfx TAG T\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "p.prg line 7: INDEX ON STR(N) + sfx TAG T: the memory variable SFX is not for an index"))
      << r.err;
  EXPECT_EQ(runShell(dir.path(), {"-c", "USE t; ? ORDCOUNT()"}).out, "0\n");
  r = program(make + "? twice(N)\nSET FILTER TO twice(N) > 1\nGO TOP\nFUNCTION twice(x)\nRETURN x * 2\n");
  EXPECT_EQ(r.out, "8\n");
  EXPECT_TRUE(has(r.err, "p.prg line 8: GO TOP: ")) << r.err;
  EXPECT_TRUE(has(r.err, "TWICE() is a function of the program; it runs only in an expression a command evaluates "
                         "itself, not in a filter, relation or condition evaluated as the table moves (error 4015)"))
      << r.err;
}

/* 7. Reading answers; standard input. */

TEST_F(CliProgram, WaitAcceptAndInputReadStandardInput) {
  ShellRun r = program(
      "ACCEPT 'City? ' TO city\nINPUT 'Count? ' TO n\nWAIT 'More? ' TO key\nWAIT\n? city, n * 2, key\n", {},
      "Oslo\n\n20 + 1\nyes\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "City? \nCount? \nCount? \nMore? \nPress Enter to go on...\nOslo 42 y\n");
  r = program("ACCEPT 'City? ' TO city\n", {}, "");
  EXPECT_EQ(r.err, "zeltix: p.prg line 1: ACCEPT: the input ended before an answer came; city was not given a value\n");
  r = program("INPUT TO n\n", {}, "1 +\n");
  EXPECT_TRUE(has(r.err, "p.prg line 1: INPUT: the answer 1 + is not an expression")) << r.err;
}

// From standard input a block runs once its end is read, and procedures
// go on to the end of the input.
TEST_F(CliProgram, StandardInputRunsEachBlockWhenItIsWhole) {
  ShellRun r = runShell(dir.path(), {"-"},
                        "? 'first'\nFOR i = 1 TO 2\n  ?? i\nNEXT\nDO greet WITH 'you'\nPROCEDURE greet\n"
                        "PARAMETERS who\n? 'hi', who\n");
  // the DO comes before its procedure is read: it is refused, and what ran before stays
  EXPECT_EQ(r.out, "first\n12\n");
  EXPECT_EQ(r.err, "zeltix: (standard input) line 5: DO GREET: there is no PROCEDURE or FUNCTION GREET in the program\n");
  r = runShell(dir.path(), {"-"}, "IF .T.\n  ? 'in'\nELSE\n  ? 'out'\nENDIF\nx = 3\n? x * x\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "in\n9\n");
}

/* 8. The month-end example. */

// docs/programs.md's example program prints its expected output, run
// from another directory, and writes only into the folder it is given.
TEST_F(CliProgram, TheMonthEndExamplePrintsItsExpectedOutput) {
  std::string example = std::string(ZX_SOURCE_DIR) + "/examples/monthend";
  std::ifstream in(example + "/monthend.out", std::ios::binary);
  ASSERT_TRUE(in) << example;
  std::stringstream expected;
  expected << in.rdbuf();
  std::filesystem::create_directories(dir.path() + "/work");
  ShellRun r = runShell(dir.path(), {example + "/monthend.prg", "work"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected.str());
  // docs/programs.md shows the program and its output as they are
  std::ifstream docIn(std::string(ZX_SOURCE_DIR) + "/docs/programs.md", std::ios::binary);
  std::ifstream prgIn(example + "/monthend.prg", std::ios::binary);
  std::stringstream doc, prg;
  doc << docIn.rdbuf();
  prg << prgIn.rdbuf();
  EXPECT_TRUE(has(doc.str(), "```\n" + prg.str() + "```\n")) << "docs/programs.md lacks monthend.prg as it is";
  EXPECT_TRUE(has(doc.str(), "```\n" + expected.str() + "```\n")) << "docs/programs.md lacks monthend.out as it is";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"work"});
}

}  // namespace
