/*
** The shell's output commands, as the dBASE dot prompt has them.
**
** ? and ?? share one line discipline: ? ends the line left open (by ? or
** ??) and prints its values, leaving its own line open; ?? prints on the
** open line.  So `? "Total:"` followed by `?? N` gives one line.  The open
** line ends before anything else is written (runCommand) and when the
** program ends (runProgram).
**
** LIST and DISPLAY print a header line, then one line per record, in
** columns: the record number under "Record#" (left out with OFF), a '*'
** for a deleted record, then each field or expression.  A column is as
** wide as its header or its field (an expression: its value on the first
** record listed); numbers are aligned right, and a value wider than its
** column is shown whole.  In the listing of every field a memo field shows
** "Memo" when it holds a text and "memo" when not; named, it shows the
** text, its line ends made blanks.  TO FILE sends the same text to a file
** instead of the screen.
**
** Layout of this file:
**   1. the open line, ? and ??
**   2. where a listing goes: the screen, or a file made whole or not at all
**   3. LIST and DISPLAY
**   4. the names of version and language-driver bytes
**   5. the structure: DISPLAY STRUCTURE, LIST STRUCTURE
*/
#include "cli/listing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/format.h"
#include "cli/settings.h"

namespace zx::cli {

namespace fs = std::filesystem;

namespace {

std::string upperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string updateDate(const Date& d) {
  if (d.empty()) return "none";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  return buf;
}

std::string countOf(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

/* 1. The open line, ? and ??. */

void endLine(Session& s) {
  if (!s.lineOpen) return;
  s.lineOpen = false;
  *s.out << '\n';
}

namespace {

// The values of ? and ??, separated by one blank.  All are evaluated
// before anything is printed, so a failing one prints nothing.
std::string printedValues(Parser& p, const char* cmd, bool needOne) {
  std::vector<std::string> exprs;
  if (!p.atEnd() || needOne) {
    do exprs.push_back(p.expression((std::string("an expression after ") + cmd).c_str()));
    while (p.acceptSymbol(","));
  }
  p.expectEnd(cmd);
  std::string text;
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (i) text += ' ';
    text += displayText(zx::evaluate(exprs[i]));
  }
  return text;
}

}  // namespace

void cmdPrint(Session& s, Parser& p) {
  std::string text = printedValues(p, "?", false);
  endLine(s);
  *s.out << text;
  s.lineOpen = true;
}

void cmdPrintOnLine(Session& s, Parser& p) {
  std::string text = printedValues(p, "??", true);
  *s.out << text;
  s.lineOpen = true;
}

/* 2. Where a listing goes. */

namespace {

// The screen, or with TO FILE a file: written under a temporary name
// beside it and renamed over it when complete, so that a failure leaves
// no half file under the name.  SET SAFETY guards an existing file, and a
// file of an open table is never written over.
class Listing {
 public:
  Listing(Session& s, const std::string& file, const char* cmd) : session_(s), file_(file), cmd_(cmd) {
    if (file_.empty()) return;
    checkOverwrite(s, file_, cmd);
    checkNotInUse(file_, cmd);
    part_ = file_ + ".part";
    out_.open(part_, std::ios::binary | std::ios::trunc);
    if (!out_) throw ShellError(std::string(cmd) + ": cannot create " + file_ + ": " + std::strerror(errno));
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (part_.empty()) return;
    out_.close();
    std::error_code ec;
    fs::remove(part_, ec);
  }

  std::ostream& out() { return file_.empty() ? *session_.out : out_; }

  // The file takes its name; nothing to do for the screen.
  void finish() {
    if (file_.empty()) return;
    out_.flush();
    if (!out_) throw ShellError(std::string(cmd_) + ": cannot write " + file_ + ": " + std::strerror(errno));
    out_.close();
    std::error_code ec;
    fs::rename(part_, file_, ec);
    if (ec) throw ShellError(std::string(cmd_) + ": cannot create " + file_ + ": " + ec.message());
    part_.clear();
  }

 private:
  Session& session_;   // whose screen
  std::string file_;   // TO FILE name, "" = the screen
  const char* cmd_;    // the command, for messages
  std::string part_;   // the file being written, "" once renamed
  std::ofstream out_;  // open on part_
};

// TO FILE name, after TO: the file's name with .txt when it has no extension.
std::string toFile(Parser& p, const char* cmd) {
  if (p.acceptKeyword("PRINTER"))
    throw ShellError(std::string(cmd) + ": there is no printer; use TO FILE name");
  if (!p.acceptKeyword("FILE")) throw ShellError(std::string(cmd) + ": expected FILE name after TO");
  return withExtension(p.fileName("a file name after TO FILE"), ".txt");
}

/* 3. LIST and DISPLAY. */

// Words that end an expression of LIST and DISPLAY: the scope's and their own.
const std::initializer_list<const char*> kListWords = {"ALL",   "FOR",  "NEXT", "RECORD", "RECO",
                                                       "REST",  "WHILE", "WHIL", "OFF",    "TO"};

struct ListRequest {
  std::vector<std::string> exprs;  // as written; none = every field
  bool off = false;                // OFF: no record numbers
  Scope scope;                     // which records
  std::string file;                // TO FILE, "" = the screen
};

// [[FIELDS] expr, ...] [OFF] [scope] [FOR cond] [WHILE cond] [TO FILE name],
// in any order.
ListRequest parseList(Parser& p, const char* cmd, bool allByDefault) {
  ListRequest r;
  bool listed = false;
  while (!p.atEnd()) {
    if (takeScopeClause(p, r.scope, kListWords)) continue;
    if (p.acceptKeyword("OFF")) {
      r.off = true;
    } else if (p.acceptKeyword("TO")) {
      if (!r.file.empty()) throw ShellError(std::string(cmd) + ": TO is given twice");
      r.file = toFile(p, cmd);
    } else if (!listed) {
      p.acceptKeyword("FIELDS");
      do r.exprs.push_back(p.expression("an expression to list", kListWords));
      while (p.acceptSymbol(","));
      listed = true;
    } else {
      p.expectEnd(cmd);
    }
  }
  settleScope(r.scope, allByDefault);
  return r;
}

std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// One column of a listing.
struct Column {
  std::string header;   // the field name, or the expression as written
  std::string expr;     // the expression; "" for a field
  uint32_t field = 0;   // the field shown, 0 = an expression
  bool memoMark = false;  // a memo field in the listing of every field: Memo or memo
  size_t width = 0;     // characters; 0 until the first record is seen
};

// The width a field's values take on the screen.
size_t fieldWidth(const FieldInfo& f) {
  switch (f.type) {
    case 'D': return shownDate(Date{}).size();  // as SET DATE shows it: YYYY-MM-DD, 25/12/26, ...
    case 'L': return 3;   // .T.
    case 'M': return 4;   // Memo
    default: return f.length;
  }
}

std::vector<Column> columnsFor(const Table& t, const std::vector<std::string>& exprs) {
  std::vector<FieldInfo> fields = t.fields();
  std::vector<Column> columns;
  if (exprs.empty()) {
    for (uint32_t i = 0; i < fields.size(); ++i) {
      Column c;
      c.header = fields[i].name;
      c.field = i + 1;
      c.memoMark = fields[i].type == 'M';
      c.width = std::max(characterCount(c.header), fieldWidth(fields[i]));
      columns.push_back(c);
    }
    return columns;
  }
  for (const std::string& e : exprs) {
    Column c;
    c.header = e;
    // a field named alone keeps its field's width; a memo's text has none
    uint32_t field = t.fieldIndex(e);
    if (field != 0 && fields[field - 1].type != 'M') {
      c.field = field;
      c.width = std::max(characterCount(c.header), fieldWidth(fields[field - 1]));
    } else {
      c.expr = e;
    }
    columns.push_back(c);
  }
  return columns;
}

struct Cell {
  std::string text;    // as shown
  bool right = false;  // a number: aligned right
};

Cell cellOf(Table& t, const Column& c) {
  if (c.memoMark) return {t.get(c.field).string().empty() ? "memo" : "Memo", false};
  Value v = c.field ? t.get(c.field) : t.evaluate(c.expr);
  return {oneLine(displayText(v)), v.isNumber()};
}

std::string padded(const std::string& text, size_t width, bool right) {
  size_t shown = characterCount(text);
  if (shown >= width) return text;
  std::string pad(width - shown, ' ');
  return right ? pad + text : text + pad;
}

void trimEnd(std::string& line) {
  size_t e = line.find_last_not_of(' ');
  line.erase(e == std::string::npos ? 0 : e + 1);
}

// Prints the header line once the widths are known: before the first
// record, or alone when the scope holds none.
class RecordLines {
 public:
  RecordLines(std::ostream& out, std::vector<Column> columns, bool off)
      : out_(out), columns_(std::move(columns)), off_(off) {}

  void record(Table& t) {
    std::vector<Cell> cells;
    for (const Column& c : columns_) cells.push_back(cellOf(t, c));
    if (!headed_) {
      for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].width == 0)
          columns_[i].width = std::max(characterCount(columns_[i].header), characterCount(cells[i].text));
      header();
    }
    std::string line = off_ ? "" : padded(std::to_string(t.recno()), kRecnoWidth, true) + " ";
    line += t.deleted() ? '*' : ' ';
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) line += ' ';
      line += padded(cells[i].text, columns_[i].width, cells[i].right);
    }
    trimEnd(line);
    out_ << line << '\n';
  }

  void finish() {
    if (!headed_) {
      for (Column& c : columns_)
        if (c.width == 0) c.width = characterCount(c.header);
      header();
    }
  }

 private:
  static constexpr size_t kRecnoWidth = 7;  // "Record#"

  void header() {
    std::string line = off_ ? " " : "Record#  ";
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) line += ' ';
      line += padded(columns_[i].header, columns_[i].width, false);
    }
    trimEnd(line);
    out_ << line << '\n';
    headed_ = true;
  }

  std::ostream& out_;             // where the lines go
  std::vector<Column> columns_;   // what each record shows
  bool off_;                      // OFF: no record numbers
  bool headed_ = false;           // the header line is out
};

void listRecords(Session& s, Parser& p, const char* cmd, bool allByDefault) {
  Table t = currentTable(cmd);
  ListRequest r = parseList(p, cmd, allByDefault);
  std::vector<Column> columns = columnsFor(t, r.exprs);
  Listing listing(s, r.file, cmd);
  RecordLines lines(listing.out(), std::move(columns), r.off);
  forEachRecord(t, r.scope, cmd, [&]() { lines.record(t); });
  lines.finish();
  listing.finish();
}

}  // namespace

void cmdList(Session& s, Parser& p) { listRecords(s, p, "LIST", true); }

void cmdDisplay(Session& s, Parser& p) { listRecords(s, p, "DISPLAY", false); }

/* 4. Names of header bytes. */

std::string versionName(uint8_t version) {
  static const std::pair<uint8_t, const char*> kVersions[] = {
      {0x02, "FoxBASE"},
      {0x03, "dBASE III or dBASE IV, no memo file"},
      {0x04, "dBASE 7, no memo file"},
      {0x05, "dBASE 5, no memo file"},
      {0x30, "Visual FoxPro"},
      {0x31, "Visual FoxPro with an autoincrement field"},
      {0x43, "dBASE IV SQL table, no memo file"},
      {0x63, "dBASE IV SQL system table, no memo file"},
      {0x83, "dBASE III with a memo file"},
      {0x8B, "dBASE IV with a memo file"},
      {0x8C, "dBASE 7 with a memo file"},
      {0xCB, "dBASE IV SQL table with a memo file"},
      {0xF5, "FoxPro with a memo file"},
  };
  for (const auto& [byte, name] : kVersions)
    if (byte == version) return hexByte(version) + ", " + name;
  return hexByte(version) + ", a version byte this program does not know";
}

std::string languageDriverName(uint8_t languageDriver) {
  struct Driver {
    uint8_t byte;      // header byte 29
    const char* name;  // what the byte names
    int codePage;      // the code page of its texts
  };
  static const Driver kDrivers[] = {
      {0x01, "DOS USA", 437},
      {0x02, "DOS Multilingual", 850},
      {0x03, "Windows ANSI", 1252},
      {0x04, "Standard Macintosh", 10000},
      {0x08, "Danish OEM", 865},
      {0x09, "Dutch OEM", 437},
      {0x0A, "Dutch OEM", 850},
      {0x0B, "Finnish OEM", 437},
      {0x0D, "French OEM", 437},
      {0x0E, "French OEM", 850},
      {0x0F, "German OEM", 437},
      {0x10, "German OEM", 850},
      {0x11, "Italian OEM", 437},
      {0x12, "Italian OEM", 850},
      {0x13, "Japanese Shift-JIS", 932},
      {0x14, "Spanish OEM", 850},
      {0x15, "Swedish OEM", 437},
      {0x16, "Swedish OEM", 850},
      {0x17, "Norwegian OEM", 865},
      {0x18, "Spanish OEM", 437},
      {0x19, "English OEM (Britain)", 437},
      {0x1A, "English OEM (Britain)", 850},
      {0x1B, "English OEM (US)", 437},
      {0x1C, "French OEM (Canada)", 863},
      {0x1D, "French OEM", 850},
      {0x1F, "Czech OEM", 852},
      {0x22, "Hungarian OEM", 852},
      {0x23, "Polish OEM", 852},
      {0x24, "Portuguese OEM", 860},
      {0x25, "Portuguese OEM", 850},
      {0x26, "Russian OEM", 866},
      {0x37, "English OEM (US)", 850},
      {0x40, "Romanian OEM", 852},
      {0x4D, "Chinese GBK (PRC)", 936},
      {0x4E, "Korean", 949},
      {0x4F, "Chinese Big5 (Taiwan)", 950},
      {0x50, "Thai", 874},
      {0x57, "Windows ANSI", 1252},
      {0x58, "Western European ANSI", 1252},
      {0x59, "Spanish ANSI", 1252},
      {0x64, "Eastern European DOS", 852},
      {0x65, "Russian DOS", 866},
      {0x66, "Nordic DOS", 865},
      {0x67, "Icelandic DOS", 861},
      {0x68, "Kamenicky (Czech) DOS", 895},
      {0x69, "Mazovia (Polish) DOS", 620},
      {0x6A, "Greek DOS", 737},
      {0x6B, "Turkish DOS", 857},
      {0x6C, "French-Canadian DOS", 863},
      {0x78, "Taiwan Big5", 950},
      {0x79, "Hangul (Wansung)", 949},
      {0x7A, "PRC GBK", 936},
      {0x7B, "Japanese Shift-JIS", 932},
      {0x7C, "Thai Windows/DOS", 874},
      {0x86, "Greek OEM", 737},
      {0x87, "Slovenian OEM", 852},
      {0x88, "Turkish OEM", 857},
      {0x96, "Russian Macintosh", 10007},
      {0x97, "Eastern European Macintosh", 10029},
      {0x98, "Greek Macintosh", 10006},
      {0xC8, "Eastern European Windows", 1250},
      {0xC9, "Russian Windows", 1251},
      {0xCA, "Turkish Windows", 1254},
      {0xCB, "Greek Windows", 1253},
      {0xCC, "Baltic Windows", 1257},
  };
  if (languageDriver == 0) return hexByte(0) + ", none marked";
  for (const Driver& d : kDrivers)
    if (d.byte == languageDriver) return hexByte(d.byte) + ", " + d.name + ", code page " + std::to_string(d.codePage);
  return hexByte(languageDriver) + ", a language driver this program does not know";
}

/* 5. The structure. */

namespace {

// Whether the shell's UTF-8 meets the table's texts converted or as bytes.
std::string textsLine(const Table& t) {
  int page = t.codePage();
  if (t.convertsText())
    return "Texts: converted between code page " + std::to_string(page) +
           (t.languageDriver() == 0 ? " (taken when none is marked)" : "") + " and UTF-8";
  if (page != 0) return "Texts: byte for byte (code page " + std::to_string(page) + " is not converted)";
  return "Texts: byte for byte (the code page is not known)";
}

const char* typeName(char type) {
  switch (type) {
    case 'C': return "Character";
    case 'N': return "Numeric";
    case 'F': return "Float";
    case 'D': return "Date";
    case 'L': return "Logical";
    case 'M': return "Memo";
    default: return "?";
  }
}

// The names an expression uses: its words outside string literals, upper case.
std::vector<std::string> namesIn(const std::string& expr) {
  std::vector<std::string> names;
  for (size_t i = 0; i < expr.size();) {
    char c = expr[i];
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t end = expr.find(close, i + 1);
      i = end == std::string::npos ? expr.size() : end + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = i;
      while (i < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[i])) || expr[i] == '_')) ++i;
      names.push_back(upperText(expr.substr(b, i - b)));
    } else {
      ++i;
    }
  }
  return names;
}

}  // namespace

std::string structureText(const Table& t) {
  TableStructure st = t.structure();
  std::vector<OrderInfo> orders = t.orderList();
  std::ostringstream out;
  out << "Structure for table: " << st.path << '\n'
      << "Table type: " << versionName(st.version) << '\n'
      << "Code page: " << languageDriverName(st.languageDriver) << '\n'
      << textsLine(t) << '\n'
      << "Number of data records: " << st.records << '\n'
      << "Date of last update: " << updateDate(st.lastUpdate) << '\n'
      << "Header length: " << countOf(st.headerLength, "byte", "bytes")
      << ", record length: " << countOf(st.recordLength, "byte", "bytes") << '\n';
  if (!st.memoFile.empty())
    out << "Memo file: " << st.memoFile << ", blocks of " << countOf(st.memoBlockSize, "byte", "bytes") << '\n';
  else if (st.version & 0x80)
    out << "Memo file: none open (the header says the table has one)\n";
  std::vector<std::string> keyNames;  // what the production index's keys use
  std::string production;
  for (const OrderInfo& o : orders)
    if (o.production) {
      production = o.file.empty() ? o.bag : o.file;
      for (std::string& n : namesIn(o.key)) keyNames.push_back(std::move(n));
    }
  if (!production.empty()) out << "Production index: " << production << '\n';
  else if (st.productionIndex) out << "Production index: none open (the header says the table has one)\n";
  else out << "Production index: none\n";
  out << "Field  Field Name  Type       Width    Dec  Index\n";
  char line[96];
  uint32_t i = 0;
  for (const FieldInfo& f : st.fields) {
    bool indexed = std::find(keyNames.begin(), keyNames.end(), f.name) != keyNames.end();
    std::string dec = f.type == 'N' || f.type == 'F' ? std::to_string(f.decimals) : "";
    std::snprintf(line, sizeof line, "%5u  %-10s  %-9s  %5u  %5s  %s", ++i, f.name.c_str(), typeName(f.type),
                  f.length, dec.c_str(), indexed ? "Y" : "N");
    out << line << '\n';
  }
  std::snprintf(line, sizeof line, "** Total **                   %5u", st.recordLength);
  out << line << '\n';
  return out.str();
}

void cmdListStructure(Session& s, Parser& p) {
  std::string file;
  if (p.acceptKeyword("TO")) file = toFile(p, "LIST STRUCTURE");
  p.expectEnd("LIST STRUCTURE");
  Table t = currentTable("LIST STRUCTURE");
  std::string text = structureText(t);
  Listing listing(s, file, "LIST STRUCTURE");
  listing.out() << text;
  listing.finish();
}

}  // namespace zx::cli
