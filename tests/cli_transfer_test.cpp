/*
** Tests of moving data in and out of tables with the shell: COPY TO,
** APPEND FROM, COPY STRUCTURE TO, SORT TO, zeltix export and zeltix import
** (cli/transfer.cpp), run as the built program.
**
** Tables written here are read back with python3-dbfread, an independent
** reader: a copy through a table, CSV, SDF or DELIMITED must give it the
** same values as the original.
**
** Layout:
**   1. fixtures and the dbfread reader
**   2. round trips through every kind of file, read by dbfread
**   3. the kind of a file, and the files never overwritten or left behind
**   4. scopes and field lists
**   5. the text formats byte for byte, and reading them back
**   6. APPEND FROM a table and FOR on a text file
**   7. COPY STRUCTURE and SORT
**   8. zeltix export and zeltix import
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"

namespace {

using zx::test::ShellRun;

/* 1. Fixtures. */

// Every field type, a memo with a line end, commas and quotes, one longer
// than a memo block, UTF-8 bytes, blank numbers, dates and logicals, and a
// wholly blank record.
const std::string kRows =
    "NAME,QTY,PRICE,DAY,PAID,NOTES\n"
    "Ann Smith,42,1234.50,1999-12-31,T,\"two\nlines, a \"\"quote\"\"\"\n"
    "Bob,-7,,,F,short\n"
    ",,,,,\n"
    "Zo\xC3\xAB,0,0.05,2024-02-29,,\"" + std::string(700, 'x') + " end\"\n";

class CliTransfer : public zx::test::ShellTest {
 protected:
  void SetUp() override {
    dir.write("in.csv", kRows);
    ok("CREATE t (NAME C(12), QTY N(5), PRICE N(9,2), DAY D, PAID L, NOTES M); USE t; APPEND FROM in.csv");
  }

  // What dbfread reads from each table, one line per table: its records as
  // dicts, the fields in drop (a Python tuple) left out.  dbfread reads 8
  // bytes past the text of a dBASE IV memo (it takes the block's length,
  // which counts the block header, for the text's), so a memo is cut at the
  // end-of-text mark 0x1A the driver writes after it.
  std::vector<std::string> dbfread(const std::vector<std::string>& tables, const std::string& drop = "()") {
    std::string script =
        "import dbfread\n"
        "def rows(p):\n"
        "    out = []\n"
        "    for r in dbfread.DBF(p, load=True).records:\n"
        "        out.append({k: (v.split('\\x1a')[0] if isinstance(v, str) else v)\n"
        "                    for k, v in r.items() if k not in " + drop + "})\n"
        "    return out\n";
    for (const std::string& t : tables) script += "print(repr(rows('" + dir.file(t) + "')))\n";
    std::string out;
    EXPECT_EQ(dbftest::runPython(script, &out), 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/* 2. Round trips. */

TEST_F(CliTransfer, EveryKindOfFileRoundTripsForDbfread) {
  NEED_PYTHON_MODULE("dbfread");
  const std::vector<std::string> original = dbfread({"t.dbf"});
  ASSERT_EQ(original.size(), 1u);
  // the reader sees what was stored, so equal lines below mean equal values
  EXPECT_TRUE(has(original[0], "'NAME': 'Ann Smith', 'QTY': 42, 'PRICE': 1234.5, 'DAY': datetime.date(1999, 12, 31), "
                               "'PAID': True, 'NOTES': 'two\\nlines, a \"quote\"'"))
      << original[0];
  EXPECT_TRUE(has(original[0], "'QTY': -7, 'PRICE': None, 'DAY': None, 'PAID': False, 'NOTES': 'short'")) << original[0];
  EXPECT_TRUE(has(original[0], "'PAID': None, 'NOTES': '" + std::string(700, 'x') + " end'")) << original[0];
  struct Case {
    const char* copy;    // writes r.* from t
    const char* append;  // reads it into back, a table of t's structure
  } cases[] = {
      {"COPY TO r.dbf", "APPEND FROM r.dbf"},
      {"COPY TO r.csv", "APPEND FROM r.csv"},
      {"COPY TO r DELIMITED", "APPEND FROM r.txt DELIMITED"},
      {"COPY TO r.txt TYPE DELIMITED WITH |", "APPEND FROM r.txt TYPE DELIMITED WITH |"},
      {"COPY TO r.txt", "APPEND FROM r.txt"},  // SDF, which has no memo fields
  };
  for (const Case& c : cases) {
    ok(std::string("SET SAFETY OFF; USE t; ") + c.copy + "; COPY STRUCTURE TO back; USE back; " + c.append);
    if (has(c.copy, "r.dbf")) {
      EXPECT_EQ(dbfread({"r.dbf"}), original) << "the copy itself";
    }
    if (std::string(c.copy) == "COPY TO r.txt") {
      std::vector<std::string> without = dbfread({"t.dbf", "back.dbf"}, "('NOTES',)");
      ASSERT_EQ(without.size(), 2u);
      EXPECT_EQ(without[1], without[0]) << c.copy;
      EXPECT_EQ(ok("USE back; ? RECCOUNT(); LIST OFF NOTES FOR LEN(NOTES) > 0"), "4\n NOTES\n") << "SDF carries no memo";
    } else {
      EXPECT_EQ(dbfread({"back.dbf"}), original) << c.copy;
    }
  }
}

// Peer files: a dBASE III table with dBASE III memos, written elsewhere,
// copied here (into a dBASE IV memo file) reads the same.  It marks no code
// page, so it is read as code page 437, and its copy says so (byte 0x01).
TEST_F(CliTransfer, ATableWrittenElsewhereCopiesWithItsMemos) {
  NEED_PYTHON_MODULE("dbfread");
  for (const char* f : {"dbase_83.dbf", "dbase_83.dbt"})
    dir.write(f, zx::test::readBytes(std::string("/work/shared/peer-files/") + f));
  const std::string before = dir.read("dbase_83.dbf") + dir.read("dbase_83.dbt");
  EXPECT_EQ(ok("USE dbase_83 READONLY; COPY TO copy; SORT TO sorted ON ID /D; USE copy; ? RECCOUNT()"), "67\n");
  EXPECT_EQ(dir.read("dbase_83.dbf") + dir.read("dbase_83.dbt"), before);
  EXPECT_EQ(dir.read("copy.dbf").at(29), '\x01');
  EXPECT_EQ(dir.read("sorted.dbf").at(29), '\x01');
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbfread\n"
                               "def rows(p):\n"
                               "    return [{k: (v.split('\\x1a')[0] if isinstance(v, str) else v) for k, v in r.items()}\n"
                               "            for r in dbfread.DBF(p, load=True, encoding='cp437').records]\n"
                               "a, b = rows('" + dir.file("dbase_83.dbf") + "'), rows('" + dir.file("copy.dbf") + "')\n"
                               "s = rows('" + dir.file("sorted.dbf") + "')\n"
                               "print(len(a), a == b, sum(1 for r in a if r['DESC']),\n"
                               "      sorted(a, key=lambda r: -r['ID']) == s)\n",
                               &out),
            0)
      << out;
  EXPECT_EQ(out, "67 True 67 True\n");
}

/* 3. The kind of a file; files never overwritten or left behind. */

// COPY TO people.dbf once wrote CSV text over a real table, and APPEND FROM
// people.dbf read one as CSV: a .dbf is a table both ways.
TEST_F(CliTransfer, ADbfNameIsATableWhateverSafetySays) {
  ok("CREATE people (NAME C(12), NOTES M); USE people; APPEND BLANK; REPLACE NAME WITH 'old', NOTES WITH 'old memo'");
  ok("SET SAFETY OFF; USE t; COPY TO people.dbf");
  EXPECT_EQ(dir.read("people.dbf").at(0), '\x8B') << "a dBASE IV table with a memo file, not text";
  EXPECT_EQ(ok("USE people; ? RECCOUNT(); GO 1; ? NAME, NOTES"), "4\nAnn Smith    two\nlines, a \"quote\"\n");
  EXPECT_FALSE(has(dir.read("people.dbt"), "old memo")) << "the old memo file went with its table";

  const std::string before = dir.read("people.dbf") + dir.read("people.dbt");
  for (const char* refused : {"COPY TO people.dbf TYPE CSV", "COPY TO people.dbf SDF", "COPY TO people.dbt DELIMITED"}) {
    std::string err = fails(std::string("SET SAFETY OFF; USE t; ") + refused);
    EXPECT_TRUE(has(err, "is named like a table's file")) << refused << "\n" << err;
  }
  EXPECT_EQ(fails("USE t; COPY TO people.dbf"), "zeltix: COPY TO: people.dbf already exists (SET SAFETY OFF to overwrite it)\n");
  EXPECT_EQ(fails("USE t; APPEND FROM people.dbf TYPE CSV"),
            "zeltix: APPEND FROM: people.dbf is named like a table's file; it is not read as CSV text (leave out TYPE "
            "to append its records)\n");
  EXPECT_EQ(dir.read("people.dbf") + dir.read("people.dbt"), before);
  EXPECT_EQ(ok("CREATE u (NAME C(12), NOTES M); USE u; APPEND FROM people.dbf; ? RECCOUNT(); GO 4; ? NAME, LEN(NOTES)"),
            "4\nZo\xC3\xAB          704\n");
}

TEST_F(CliTransfer, TheKindComesFromTypeOrTheExtension) {
  ok("USE t; COPY TO plain; COPY TO a.csv; COPY TO b.txt; COPY TO c TYPE CSV; COPY TO d SDF; COPY TO e DELIMITED; "
     "COPY TO f.dat TYPE SDF");
  EXPECT_EQ(ok("USE plain; ? RECCOUNT()"), "4\n");
  EXPECT_EQ(dir.read("a.csv"), dir.read("c.csv"));
  EXPECT_EQ(dir.read("b.txt"), dir.read("d.txt"));
  EXPECT_EQ(dir.read("b.txt"), dir.read("f.dat"));
  EXPECT_EQ(dir.read("e.txt").rfind("\"Ann Smith\",42,", 0), 0u) << dir.read("e.txt");
  // a table under another extension; the .dbf of that name is another table
  ok("CREATE x (A C(1)); USE t; COPY TO x.csv TYPE DBF FIELDS NAME");
  EXPECT_EQ(ok("USE x.csv; ? RECCOUNT(), NAME; USE x; ? RECCOUNT(), LEN(A)"), "4 Ann Smith   \n0 1\n");
  EXPECT_EQ(fails("USE t; COPY TO x.json"),
            "zeltix: COPY TO: x.json: the extension .json does not say what the file holds; add TYPE DBF, CSV, SDF or "
            "DELIMITED\n");
  EXPECT_EQ(fails("USE t; COPY TO x TYPE XML"), "zeltix: COPY TO: TYPE takes DBF, CSV, SDF or DELIMITED\n");
  EXPECT_EQ(fails("USE t; COPY TO x SDF CSV"), "zeltix: COPY TO: the file type is given twice\n");
  EXPECT_EQ(fails("USE t; COPY TO x DELIMITED WITH ,"),
            "zeltix: COPY TO: DELIMITED WITH takes one character to enclose the texts in (not a comma), or BLANK\n");
  EXPECT_EQ(fails("USE t; APPEND FROM none.csv").rfind("zeltix: none.csv: cannot open: ", 0), 0u);
  EXPECT_EQ(fails("USE t; APPEND FROM none"), "zeltix: APPEND FROM: none.dbf does not exist\n");
}

// A copy that fails part way (here a condition that stops being logical at
// record 3) leaves the file it would replace as it was, and nothing else.
TEST_F(CliTransfer, AFailedCopyLeavesTheOldFilesAndNoOthers) {
  ok("USE t; COPY TO old.dbf; COPY TO old.csv; COPY TO old.txt");
  const std::vector<std::string> names = files();
  std::string before;
  for (const std::string& n : names) before += dir.read(n) + "|";
  for (const char* copy : {"COPY TO old.dbf", "COPY TO old.csv", "COPY TO old.txt", "SORT TO old ON NAME",
                           "COPY TO new.dbf", "COPY TO new.csv"}) {
    std::string err = fails(std::string("SET SAFETY OFF; USE t; ") + copy + " FOR IIF(RECNO() < 3, .T., 0)");
    EXPECT_EQ(err, "zeltix: FOR condition IIF(RECNO() < 3, .T., 0) does not give a logical value\n") << copy;
    std::string after;
    for (const std::string& n : names) after += dir.read(n) + "|";
    EXPECT_EQ(after, before) << copy;
    EXPECT_EQ(files(), names) << copy;
  }
}

// The DBF driver keeps no memo file: a memo text it cannot read is an
// error, not an empty value in the copy.
TEST_F(CliTransfer, AMemoTheDriverCannotReadIsNotCopiedAsEmpty) {
  for (const char* copy : {"COPY TO x.csv", "COPY TO x.dbf", "COPY TO x DELIMITED"}) {
    std::string err = fails(std::string("USE t VIA DBF; ") + copy);
    EXPECT_EQ(err, "zeltix: " + dir.file("t.dbf") +
                       " record 1: NOTES: the memo text cannot be read on the DBF driver, which keeps no memo file "
                       "(USE the table VIA ZELTIX)\n")
        << copy;
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"in.csv", "t.dbf", "t.dbt"}));
  ok("USE t VIA DBF; COPY TO x.txt; COPY TO y FIELDS NAME");  // without the memo field it works
  EXPECT_EQ(ok("USE y VIA DBF; ? RECCOUNT(), NAME"), "4 Ann Smith   \n");
}

/* 4. Scopes and field lists. */

// The values of N that COPY TO wrote to s.csv, blank-separated.
class CliScope : public CliTransfer {
 protected:
  void SetUp() override {
    dir.write("n.csv", "N\n1\n2\n3\n4\n5\n");
    ok("CREATE n (N N(2)); USE n; APPEND FROM n.csv; INDEX ON -N TAG DOWN");
  }
  std::string copied() const {
    std::string text = dir.read("s.csv"), out;
    for (size_t at = text.find("\r\n"); at != std::string::npos && at + 2 < text.size();) {
      size_t end = text.find("\r\n", at + 2);
      if (!out.empty()) out += ' ';
      out.append(text, at + 2, end - at - 2);
      at = end;
    }
    return out;
  }
};

TEST_F(CliScope, ScopesChooseTheRecords) {
  struct Case {
    const char* before;   // commands run first
    const char* scope;    // the clauses of COPY TO
    const char* records;  // the values of N copied
  } cases[] = {
      {"SET ORDER TO 0", "", "1 2 3 4 5"},
      {"SET ORDER TO DOWN", "", "5 4 3 2 1"},
      {"GO 2", "NEXT 2", "2 3"},
      {"GO 2", "NEXT 2 FOR N = 3", "3"},
      {"SET ORDER TO DOWN; GO TOP; SKIP", "NEXT 2", "4 3"},
      {"", "RECORD 4", "4"},
      {"", "RECORD 4 FOR N = 1", ""},
      {"GO 4", "REST", "4 5"},
      {"GO TOP", "WHILE N < 3", "1 2"},
      {"GO 2", "WHILE N < 5 FOR N <> 3", "2 4"},
      {"GO 2", "FOR N <> 3 WHILE N < 5 ALL", "1 2 4"},  // ALL: from the top
      {"GO 3", "ALL FOR N > 3", "4 5"},
      {"SET FILTER TO N <> 3", "", "1 2 4 5"},
  };
  for (const Case& c : cases) {
    ok(std::string("SET SAFETY OFF; USE n; SET ORDER TO 0; ") + c.before + "; COPY TO s.csv " + c.scope);
    EXPECT_EQ(copied(), c.records) << c.before << " / " << c.scope;
  }
  EXPECT_EQ(ok("SET SAFETY OFF; USE n; SET ORDER TO 0; GO 2; COPY TO s.csv NEXT 2; ? RECNO()"), "3\n")
      << "on the last record taken";
  // the clauses are the shell's scope (its own tests hold its errors); these
  // are the ones met while the file is being written, which is then not left
  EXPECT_EQ(fails("SET SAFETY OFF; USE n; COPY TO s.csv RECORD 9"),
            "zeltix: COPY TO: record 9 does not exist; " + dir.file("n.dbf") + " has 5 records\n");
  EXPECT_EQ(fails("SET SAFETY OFF; USE n; COPY TO s.csv WHILE N"), "zeltix: WHILE condition N does not give a logical value\n");
  EXPECT_EQ(fails("USE n; COPY TO s.csv SDF FOR N > 1 CSV"), "zeltix: COPY TO: the file type is given twice\n")
      << "the clause words end a condition";
}

TEST_F(CliTransfer, FieldsChooseAndOrderTheColumns) {
  ok("USE t; COPY TO f.csv FIELDS QTY, name NEXT 2; COPY TO f FIELDS PAID, NOTES, NAME");
  EXPECT_EQ(dir.read("f.csv"), "QTY,NAME\r\n42,Ann Smith\r\n-7,Bob\r\n");
  std::string structure = ok("USE f; LIST STRUCTURE; GO 1; ? NOTES");
  EXPECT_TRUE(has(structure, "\n    1  PAID        Logical        1         N\n"
                             "    2  NOTES       Memo          10         N\n"
                             "    3  NAME        Character     12         N\n"))
      << structure;
  EXPECT_TRUE(has(structure, "\ntwo\nlines, a \"quote\"\n")) << structure;
  EXPECT_EQ(ok("CREATE g (NAME C(12), QTY N(5)); USE g; APPEND FROM t.dbf FIELDS QTY; LIST OFF"),
            " NAME         QTY\n                 42\n                 -7\n                  0\n                  0\n");
  // with FIELDS, the other columns are passed over, also those the table lacks
  EXPECT_EQ(ok("USE g; ZAP; APPEND FROM in.csv FIELDS NAME; LIST OFF FOR RECNO() < 3"),
            " NAME         QTY\n Ann Smith        0\n Bob              0\n");
  struct Case {
    const char* command;  // fails
    std::string message;  // its whole error
  } cases[] = {
      {"COPY TO x.csv FIELDS NAME, NOPE", "zeltix: COPY TO: " + dir.file("t.dbf") + " has no field NOPE\n"},
      {"COPY TO x.csv FIELDS NAME, Name", "zeltix: COPY TO: field NAME is named twice in FIELDS\n"},
      {"COPY TO x.csv FIELDS NAME FIELDS QTY", "zeltix: COPY TO: FIELDS is given twice\n"},
      {"COPY TO x.txt FIELDS NAME, NOTES", "zeltix: COPY TO: NOTES is a memo field, which an SDF file has no place for\n"},
      {"APPEND FROM in.csv FIELDS NAME, NOPE", "zeltix: APPEND FROM: " + dir.file("t.dbf") + " has no field NOPE\n"},
      {"APPEND FROM n.csv FIELDS NAME", "zeltix: n.csv: no column is named NAME, which FIELDS lists\n"},
  };
  dir.write("n.csv", "QTY\n1\n");
  for (const Case& c : cases) EXPECT_EQ(fails(std::string("USE t; ") + c.command), c.message) << c.command;
  EXPECT_EQ(ok("USE t; ? RECCOUNT()"), "4\n");
}

/* 5. The text formats. */

TEST_F(CliTransfer, TextFormatsByteForByteAndBack) {
  dir.write("s.csv", "NAME,N,D,L,M\nab,-1.5,2024-02-29,T,\"x,\"\"y\"\"\"\n,,,,\n\"c\"\"d\",12,,F,\n");
  ok("CREATE s (NAME C(6), N N(6,2), D D, L L, M M); USE s; APPEND FROM s.csv");
  struct Case {
    const char* copy;      // COPY TO clauses writing out.txt or out.csv
    const char* file;      // the file written
    std::string bytes;     // what it holds
    const char* append;    // APPEND FROM clauses reading it back
  } cases[] = {
      {"out.csv", "out.csv", "NAME,N,D,L,M\r\nab,-1.50,2024-02-29,T,\"x,\"\"y\"\"\"\r\n,,,,\r\n\"c\"\"d\",12.00,,F,\r\n",
       "out.csv"},
      {"out.txt", "out.txt",
       "ab     -1.5020240229T\r\n" + std::string(21, ' ') + "\r\nc\"d    12.00        F\r\n", "out.txt SDF"},
      {"out DELIMITED", "out.txt", "\"ab\",-1.50,20240229,T,\"x,\"\"y\"\"\"\r\n\"\",,,,\"\"\r\n\"c\"\"d\",12.00,,F,\"\"\r\n",
       "out.txt DELIMITED"},
      {"out DELIMITED WITH |", "out.txt", "|ab|,-1.50,20240229,T,|x,\"y\"|\r\n||,,,,||\r\n|c\"d|,12.00,,F,||\r\n",
       "out.txt DELIMITED WITH |"},
      {"out DELIMITED WITH BLANK", "out.txt", "ab -1.50 20240229 T x,\"y\"\r\n    \r\nc\"d 12.00  F \r\n",
       "out.txt DELIMITED WITH BLANK"},
  };
  const std::string all = ok("USE s; LIST"), withoutMemo = ok("USE s; LIST NAME, N, D, L");
  for (const Case& c : cases) {
    ok(std::string("SET SAFETY OFF; USE s; COPY TO ") + c.copy + "; COPY STRUCTURE TO b; USE b; APPEND FROM " + c.append);
    EXPECT_EQ(dir.read(c.file), c.bytes) << c.copy;
    bool sdf = std::string(c.append).find("SDF") != std::string::npos;
    EXPECT_EQ(ok(sdf ? "USE b; LIST NAME, N, D, L" : "USE b; LIST"), sdf ? withoutMemo : all) << c.append;
  }
}

// Reading SDF and DELIMITED: short lines, a closing Ctrl-Z, and what is
// refused, naming the file and line, with the table left as it was.
TEST_F(CliTransfer, TextFilesThatDoNotFitAreRefused) {
  ok("CREATE s (NAME C(3), N N(3), D D); USE s");
  // widths count characters: the file is UTF-8, the table code page 1252
  dir.write("short.txt", "ab\r\nZo\xC3\xAB 1220240101\r\n\x1A");
  EXPECT_EQ(ok("USE s; APPEND FROM short.txt; LIST OFF; COPY TO back.txt"),
            " NAME N   D\n ab     0\n Zo\xC3\xAB   12 2024-01-01\n");
  EXPECT_EQ(dir.read("back.txt"), "ab" + std::string(12, ' ') + "\r\nZo\xC3\xAB 1220240101\r\n");
  struct Case {
    const char* file;     // written as bad.txt
    const char* clauses;  // of APPEND FROM bad.txt
    const char* message;  // the whole error
  } cases[] = {
      {"abc  1220240101   x\n", "", "zeltix: bad.txt line 1: 19 characters, more than the 14 of a record's fields\n"},
      {"abc 1x20240101\n", "", "zeltix: bad.txt line 1: N: '1x' is not a number\n"},
      {"ok\nabc 1220240230\n", "SDF", "zeltix: bad.txt line 2: D: '20240230' is not a valid date\n"},
      {"\"a\",1,20240101,4\n", "DELIMITED", "zeltix: bad.txt line 1: 4 values, but 3 fields take them\n"},
      {"\"abcd\",1\n", "DELIMITED", "zeltix: bad.txt line 1: NAME: 'abcd' is longer than the field's 3 characters\n"},
      {"\"ab\"c,1\n", "DELIMITED", "zeltix: bad.txt line 1: unexpected text after a closing quote\n"},
      {"|a|b|,1\n", "DELIMITED WITH |", "zeltix: bad.txt line 1: unexpected text after a closing quote\n"},
      {"a|b,1\n", "DELIMITED WITH |",
       "zeltix: bad.txt line 1: a delimiter | inside an unquoted value (delimit the whole value and double the delimiter |)\n"},
  };
  for (const Case& c : cases) {
    dir.write("bad.txt", c.file);
    EXPECT_EQ(fails(std::string("USE s; APPEND FROM bad.txt ") + c.clauses), c.message) << c.file;
  }
  // a character the table's code page lacks, found before anything is written
  dir.write("bad.txt", "ok  1\n\xD0\x96o  2\n");
  std::string err = fails("USE s; APPEND FROM bad.txt");
  EXPECT_EQ(err.rfind("zeltix: bad.txt line 2: ", 0), 0u) << err;
  EXPECT_TRUE(has(err, "NAME")) << err;
  EXPECT_EQ(ok("USE s; ? RECCOUNT()"), "2\n");
}

/* 6. APPEND FROM a table; FOR on a text file. */

TEST_F(CliTransfer, AppendFromATableMatchesFieldsByName) {
  // another order, a field t lacks, a number kept as text
  ok("CREATE src (EXTRA C(3), QTY C(6), NAME C(20), NOTES M); USE src; "
     "APPEND BLANK; REPLACE QTY WITH ' 12', NAME WITH 'from src', NOTES WITH 'its memo'; "
     "APPEND BLANK; REPLACE QTY WITH '5', NAME WITH 'gone'; DELETE; "
     "APPEND BLANK; REPLACE NAME WITH 'third', QTY WITH '9'");
  const char* list = "; LIST OFF NAME, QTY, NOTES FOR RECNO() > 4";
  EXPECT_EQ(ok(std::string("USE t; APPEND FROM src") + list),
            " NAME         QTY   NOTES\n from src        12 its memo\n*gone             5\n third            9\n");
  // FOR is the other table's: QTY is text there
  EXPECT_EQ(ok("USE t; SET DELETED ON; ZAP; APPEND FROM src FOR VAL(QTY) < 10; LIST OFF NAME"), " NAME\n third\n");
  ok("CREATE long (NAME C(20), QTY C(5)); USE long; APPEND BLANK; REPLACE NAME WITH 'short'; "
     "APPEND BLANK; REPLACE NAME WITH 'a name of 14ch'; APPEND BLANK; REPLACE QTY WITH 'abc'");
  ok("CREATE z (ZZ C(1))");
  struct Case {
    const char* command;  // fails
    std::string message;  // its whole error
  } cases[] = {
      {"APPEND FROM long", "zeltix: long.dbf record 2: NAME: 'a name of 14ch' is longer than the field's 12 characters\n"},
      {"APPEND FROM long FIELDS QTY", "zeltix: long.dbf record 3: QTY: 'abc' is not a number\n"},
      {"APPEND FROM t", "zeltix: APPEND FROM: t.dbf is the table itself (" + dir.file("t.dbf") + ")\n"},
      {"APPEND FROM z", "zeltix: APPEND FROM: z.dbf has none of the fields of " + dir.file("t.dbf") + "\n"},
      {"SELECT 2; USE long; SELECT 1; APPEND FROM long",
       "zeltix: APPEND FROM: long.dbf is open in work area 2 for exclusive use; close it, or open it SHARED\n"},
      {"APPEND FROM src FOR QTY", "zeltix: FOR condition QTY does not give a logical value\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(std::string("USE t; ") + c.command), c.message) << c.command;
  EXPECT_EQ(ok("USE t; ? RECCOUNT()"), "1\n");
  EXPECT_EQ(ok("USE t; SELECT 2; USE long SHARED; SELECT 1; APPEND FROM long FIELDS NAME FOR RECNO() = 1; ? RECCOUNT()"),
            "2\n");
}

TEST_F(CliTransfer, ForOnATextFileSeesEachRowAsTheTableWouldHoldIt) {
  EXPECT_EQ(ok("USE t; ZAP; APPEND FROM in.csv FOR QTY > 0 .OR. 'short' $ NOTES; APPEND FROM in.csv FOR DAY > STOD('20000101'); "
               "LIST OFF NAME"),
            " NAME\n Ann Smith\n Bob\n Zo\xC3\xAB\n");
  EXPECT_EQ(fails("USE t; APPEND FROM in.csv FOR QTY"), "zeltix: in.csv line 2: FOR condition QTY does not give a logical value\n");
  EXPECT_EQ(fails("USE t; APPEND FROM in.csv FOR NOSUCH > 1").rfind("zeltix: in.csv line 2: ", 0), std::string::npos)
      << "an unknown name is the expression's own error";
  EXPECT_EQ(ok("USE t; ? RECCOUNT()"), "3\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"in.csv", "t.dbf", "t.dbt"})) << "the scratch table is elsewhere";
}

/* 7. COPY STRUCTURE and SORT. */

TEST_F(CliTransfer, CopyStructureMakesAnEmptyTableOfTheFields) {
  ok("USE t; COPY STRUCTURE TO e; COPY STRUCTURE TO e2 FIELDS NOTES, NAME");
  std::string e = ok("USE e; LIST STRUCTURE"), e2 = ok("USE e2; LIST STRUCTURE");
  EXPECT_TRUE(has(e, "Number of data records: 0\n")) << e;
  EXPECT_TRUE(has(e, "\n    1  NAME        Character     12         N\n"
                     "    2  QTY         Numeric        5      0  N\n"
                     "    3  PRICE       Numeric        9      2  N\n"
                     "    4  DAY         Date           8         N\n"
                     "    5  PAID        Logical        1         N\n"
                     "    6  NOTES       Memo          10         N\n"))
      << e;
  EXPECT_TRUE(has(e2, "Number of data records: 0\n")) << e2;
  EXPECT_TRUE(has(e2, "\n    1  NOTES       Memo          10         N\n    2  NAME        Character     12         N\n"))
      << e2;
  EXPECT_TRUE(dir.exists("e.dbt"));
  EXPECT_EQ(fails("USE t; COPY STRUCTURE TO e"), "zeltix: COPY STRUCTURE: e.dbf already exists (SET SAFETY OFF to overwrite it)\n");
  EXPECT_EQ(fails("SET SAFETY OFF; USE t; COPY STRUCTURE TO t"),
            "zeltix: COPY STRUCTURE: t.dbf is a file of the table open in work area 1 (" + dir.file("t.dbf") +
                "); it is not overwritten\n");
}

TEST_F(CliTransfer, SortOrdersByEachFieldInItsDirection) {
  dir.write("s.csv", "NAME,QTY,NOTES\nbob,1,m1\nAnn,2,m2\ncy,3,m3\nann,4,m4\nBob,5,m5\n");
  ok("CREATE s (NAME C(5), QTY N(2), NOTES M); USE s; APPEND FROM s.csv; GO 2; DELETE");
  struct Case {
    const char* clauses;  // of SORT TO so
    const char* order;    // NAME, QTY and * for deleted, memo, of each record of so
  } cases[] = {
      {"ON NAME", "Ann2*m2 Bob5m5 ann4m4 bob1m1 cy3m3"},
      {"ON NAME/C", "Ann2*m2 ann4m4 bob1m1 Bob5m5 cy3m3"},
      {"ON NAME /DC", "cy3m3 bob1m1 Bob5m5 Ann2*m2 ann4m4"},
      {"ON NAME/C, QTY/D", "ann4m4 Ann2*m2 Bob5m5 bob1m1 cy3m3"},
      {"ON QTY DESCENDING", "Bob5m5 ann4m4 cy3m3 Ann2*m2 bob1m1"},
      {"ON NAME /A, QTY DESCENDING", "Ann2*m2 Bob5m5 ann4m4 bob1m1 cy3m3"},
      {"ON NAME/C FOR QTY > 2", "ann4m4 Bob5m5 cy3m3"},
      {"ON QTY /D NEXT 2", "ann4m4 cy3m3"},
      {"ON NAME WHILE QTY < 5", "ann4m4 cy3m3"},
  };
  for (const Case& c : cases) {
    std::string out = ok(std::string("SET SAFETY OFF; USE s; GO 3; SORT TO so ") + c.clauses +
                         "; USE so; LIST OFF TRIM(NAME) + STR(QTY, 1) + IIF(DELETED(), '*', '') + NOTES");
    std::string order;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      if (!order.empty()) order += ' ';
      order.append(line, 1);  // after the column that marks deleted records
    }
    EXPECT_EQ(order, c.order) << c.clauses;
  }
  EXPECT_EQ(ok("USE so; ? RECNO()"), "1\n");
  struct Error {
    const char* command;  // fails
    std::string message;  // its whole error
  } errors[] = {
      {"SORT TO x ON NOTES", "zeltix: SORT: NOTES is a memo field, which cannot be sorted on\n"},
      {"SORT TO x ON NOPE", "zeltix: SORT: " + dir.file("s.dbf") + " has no field NOPE\n"},
      {"SORT TO x ON NAME/X", "zeltix: SORT: /X is not A (ascending), D (descending) or C (case ignored)\n"},
      {"SORT ON NAME", "zeltix: SORT: no TO names the new table (SORT TO file ON field)\n"},
      {"SORT TO x", "zeltix: SORT TO x.dbf: ON names no field to sort by\n"},
      {"SORT TO so ON NAME", "zeltix: SORT: so.dbf already exists (SET SAFETY OFF to overwrite it)\n"},
      {"SET SAFETY OFF; SORT TO s ON NAME",
       "zeltix: SORT: s.dbf is a file of the table open in work area 1 (" + dir.file("s.dbf") + "); it is not overwritten\n"},
  };
  for (const Error& e : errors) EXPECT_EQ(fails(std::string("USE s; ") + e.command), e.message) << e.command;
  EXPECT_FALSE(dir.exists("x.dbf"));
}

/* 8. zeltix export and zeltix import. */

TEST_F(CliTransfer, ExportWritesWhatCopyToWrites) {
  ok("USE t; COPY TO all.csv; INDEX ON UPPER(NAME) TAG NAME; COPY TO byname.csv FOR QTY >= 0");
  ShellRun r = zx::test::runShell(dir.path(), {"export", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.read("all.csv"));
  r = zx::test::runShell(dir.path(), {"export", "t.dbf", "--order", "name", "--for", "QTY >= 0", "--format", "csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.read("byname.csv"));
  r = zx::test::runShell(dir.path(), {"export", "t", "--format", "jsonl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"NAME\": \"Ann Smith\", \"QTY\": 42, \"PRICE\": 1234.50, \"DAY\": \"1999-12-31\", \"PAID\": true, "
            "\"NOTES\": \"two\\nlines, a \\\"quote\\\"\"}\n"
            "{\"NAME\": \"Bob\", \"QTY\": -7, \"PRICE\": null, \"DAY\": null, \"PAID\": false, \"NOTES\": \"short\"}\n"
            "{\"NAME\": \"\", \"QTY\": null, \"PRICE\": null, \"DAY\": null, \"PAID\": null, \"NOTES\": \"\"}\n"
            "{\"NAME\": \"Zo\xC3\xAB\", \"QTY\": 0, \"PRICE\": 0.05, \"DAY\": \"2024-02-29\", \"PAID\": null, \"NOTES\": \"" +
                std::string(700, 'x') + " end\"}\n");
  // a table whose texts pass byte for byte (code page 932, byte 0x7B, is not
  // converted): bytes that are no UTF-8 are written as the characters of
  // their numbers
  ok("CREATE j (S C(6))");
  std::string j = dir.read("j.dbf");
  j[29] = '\x7B';
  dir.write("j.dbf", j);
  ok("USE j; APPEND BLANK; REPLACE S WITH 'a' + CHR(233) + CHR(9) + CHR(1) + CHR(195)");
  r = zx::test::runShell(dir.path(), {"export", "j", "--format", "jsonl"});
  EXPECT_EQ(r.out, "{\"S\": \"a\\u00e9\\t\\u0001\\u00c3\"}\n") << r.err;
  struct Case {
    std::vector<std::string> args;  // after "export"
    std::string message;            // the whole error
  } cases[] = {
      {{}, "no table given (zeltix export TABLE [--order TAG] [--for COND] [--format csv|jsonl], "
           "or zeltix export TABLE --format sqlite --out FILE.db)"},
      {{"nosuch"}, "nosuch.dbf does not exist"},
      {{"t", "u"}, "one table at a time: u is one too many"},
      {{"t", "--format", "xml"}, "--format takes csv, jsonl or sqlite, not xml"},
      {{"t", "--out", "t.db"}, "--out goes with --format sqlite; csv and jsonl go to standard output"},
      {{"t", "--format", "sqlite"}, "--format sqlite needs --out FILE.db, the database to write"},
      {{"t", "--order", "nope"}, dir.file("t.dbf") + " has no order NOPE in its production index"},
      {{"t", "--bogus"}, "unknown option --bogus (zeltix --help shows the usage)"},
      {{"t", "--for"}, "--for needs a value"},
      {{"t", "--for", "QTY"}, "FOR condition QTY does not give a logical value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = zx::test::runShell(dir.path(), args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "zeltix: export: " + c.message + "\n");
  }
}

TEST_F(CliTransfer, ImportAppendsAsAppendFromDoes) {
  ok("USE t; COPY TO back.csv");
  ShellRun r = zx::test::runShell(dir.path(), {"import", "t", "back.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ok("USE t; GO TOP; COPY TO first.csv NEXT 4; GO 5; COPY TO again.csv REST");
  EXPECT_EQ(dir.read("again.csv"), dir.read("first.csv"));
  EXPECT_EQ(dir.read("again.csv"), dir.read("back.csv"));
  dir.write("bad.csv", "QTY\n1\nx\n");
  r = zx::test::runShell(dir.path(), {"import", "t", "bad.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zeltix: import: bad.csv line 3: QTY: 'x' is not a number\n");
  struct Case {
    std::vector<std::string> args;  // after "import"
    std::string message;            // the whole error
  } cases[] = {
      {{"t"}, "give a table and a file: zeltix import TABLE FILE"},
      {{"t", "x.json"}, "x.json: the extension .json does not say what the file holds; import reads a table (.dbf), "
                        "CSV (.csv) or SDF (.txt)"},
      {{"t", "nosuch.dbf"}, "nosuch.dbf does not exist"},
      {{"t", "t.dbf"}, "t.dbf is the table itself (" + dir.file("t.dbf") + ")"},
      {{"nosuch", "back.csv"}, "nosuch.dbf does not exist"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = zx::test::runShell(dir.path(), args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "zeltix: import: " + c.message + "\n");
  }
  EXPECT_EQ(ok("USE t; ? RECCOUNT()"), "8\n");
}

}  // namespace
