/*
** Moving records between tables and files.
**
** COPY TO writes the records of a scope to a new table, through the source
** table's own driver so that memo texts go into the new table's memo file,
** or to a text file: CSV, SDF (fixed width) or DELIMITED.  APPEND FROM
** reads the same kinds back into the current table, a table's fields
** matched by name.  COPY STRUCTURE TO makes an empty table of the fields;
** SORT TO has the table's driver write a sorted copy.  `zeltix export` and
** `zeltix import` are COPY TO and APPEND FROM for one table from the
** command line.
**
** Two rules hold for every command here:
**   (1) Every value read is converted and checked before the first record
**       is written, so a bad value leaves the table as it was.
**   (2) A file written is complete before it has its name: a text file is
**       written beside it and renamed into place; a table that replaces
**       another keeps the old one's files aside until it is done.
**
** Layout of this file:
**   1. file kinds: the TYPE clause, the kind a file name's extension gives
**   2. the record scope
**   3. field lists, files in use, tables opened for a moment
**   4. writing: text records, text files, table copies
**   5. reading: the rows of a file or table, FOR on them, appending them
**   6. the commands
**   7. zeltix export and zeltix import
**   then the commands' entry points, which call into the above.
*/
#include "cli/transfer.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/error.h"
#include "cli/format.h"
#include "cli/interrupt.h"
#include "cli/message.h"
#ifdef ZX_HAVE_SQLITE
#include "zeltix/sqlite.h"
#endif

namespace zx::cli {

namespace fs = std::filesystem;

// The shell's tests compile several of its units into one program, so the
// helpers here live in a namespace of their own; the commands, at the end,
// call into it.
namespace transfer {
namespace {

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// What leads a message of the command cmd: "APPEND FROM: "; nothing for
// zeltix import (nullptr), whose messages the subcommand leads.
std::string lead(const char* cmd) { return cmd ? std::string(cmd) + ": " : ""; }

/* 1. File kinds. */

enum class Kind { Dbf, Csv, Sdf, Delimited, Jsonl };

struct Format {
  Kind kind = Kind::Dbf;
  char delimiter = '"';  // DELIMITED: what encloses character values
  bool blank = false;    // DELIMITED WITH BLANK: one blank between values, nothing enclosed
};

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Dbf: return "DBF";
    case Kind::Csv: return "CSV";
    case Kind::Sdf: return "SDF";
    case Kind::Delimited: return "DELIMITED";
    case Kind::Jsonl: return "JSON lines";
  }
  return "?";
}

// [TYPE] DBF|CSV|SDF|DELIMITED [WITH c|BLANK]; false when the parser does
// not stand at one.
bool parseTypeClause(Parser& p, std::optional<Format>& format, const char* cmd) {
  bool typeWord = p.acceptKeyword("TYPE");
  Format f;
  if (p.acceptKeyword("DBF")) f.kind = Kind::Dbf;
  else if (p.acceptKeyword("CSV")) f.kind = Kind::Csv;
  else if (p.acceptKeyword("SDF")) f.kind = Kind::Sdf;
  else if (p.acceptKeyword("DELIMITED")) f.kind = Kind::Delimited;
  else if (typeWord) throw ShellError(std::string(cmd) + ": TYPE takes DBF, CSV, SDF or DELIMITED");
  else return false;
  if (format) throw ShellError(std::string(cmd) + ": the file type is given twice");
  if (f.kind == Kind::Delimited && p.acceptKeyword("WITH")) {
    if (p.acceptKeyword("BLANK")) {
      f.blank = true;
    } else {
      const Token* t = p.peek();
      std::string c = t ? t->value : "";
      if (c.size() != 1 || c == "," || c == " ")
        throw ShellError(std::string(cmd) +
                         ": DELIMITED WITH takes one character to enclose the texts in (not a comma), or BLANK");
      p.rewind(p.position() + 1);
      f.delimiter = c[0];
    }
  }
  format = f;
  return true;
}

const char* defaultExtension(Kind k) {
  switch (k) {
    case Kind::Dbf: return ".dbf";
    case Kind::Csv: return ".csv";
    default: return ".txt";
  }
}

// The files of a table, which text is never written to or read from.
bool tableFileName(const std::string& path) {
  std::string ext = lowerCase(fs::path(path).extension().string());
  return ext == ".dbf" || ext == ".dbt" || ext == ".mdx";
}

struct FileSpec {
  std::string path;  // as the command named it, with the extension its kind gives
  Format format;     // what the file holds
};

// The file a command names and its kind: from the TYPE clause when one was
// given, else from the extension (.dbf, .csv, .txt for SDF; none is a
// table, as in dBASE).  writing: for COPY TO, else APPEND FROM.
FileSpec resolveFile(const std::string& name, const std::optional<Format>& given, const char* cmd, bool writing) {
  fs::path p(name);
  if (given) {
    std::string path = p.has_extension() ? name : name + defaultExtension(given->kind);
    if (given->kind != Kind::Dbf && tableFileName(path))
      throw ShellError(lead(cmd) + path + " is named like a table's file; " +
                       (writing ? std::string(kindName(given->kind)) +
                                      " text is not written under that name (name it .csv or .txt, or leave out "
                                      "TYPE to copy the table)"
                                : std::string("it is not read as ") + kindName(given->kind) +
                                      " text (leave out TYPE to append its records)"));
    return {path, *given};
  }
  std::string ext = lowerCase(p.extension().string());
  Format f;
  if (ext.empty()) return {name + ".dbf", f};
  if (ext == ".dbf") return {name, f};
  if (ext == ".csv") f.kind = Kind::Csv;
  else if (ext == ".txt") f.kind = Kind::Sdf;
  else
    throw ShellError(lead(cmd) + name + ": the extension " + p.extension().string() +
                     " does not say what the file holds; add TYPE DBF, CSV, SDF or DELIMITED");
  return {name, f};
}

/* 2. The record scope: the shell's own (commands.h), with these commands'
** clause words. */

// Words that end a condition before the next clause of these commands:
// the scope's (kScopeWords, with their short forms) and the others'.
const std::initializer_list<const char*> kClauseWords = {"ALL",  "FOR", "NEXT",      "RECORD", "RECO", "REST",
                                                         "WHILE", "WHIL", "FIELDS", "TYPE", "SDF", "DELIMITED",
                                                         "CSV", "ON", "ASCENDING", "DESCENDING"};

bool holds(Table& t, const std::string& condition, const char* clause) {
  Value v = t.evaluate(condition);
  if (!v.isLogical())
    throw ShellError(std::string(clause) + " condition " + condition + " does not give a logical value");
  return v.logical();
}

// The records of the scope, as every command walks them (forEachRecord);
// a Ctrl-C between two of them adds note, what the command leaves behind.
void walkScope(Table& t, const Scope& scope, const char* cmd, const std::function<void()>& fn,
               const std::string& note) {
  try {
    forEachRecord(t, scope, cmd, fn);
  } catch (const Interrupted& e) {
    if (note.empty()) throw;
    throw Interrupted(e.what() + note);
  }
}

// A scope of the clauses taken, ALL when none gave a range.
Scope settled(Scope scope) {
  settleScope(scope, true);
  return scope;
}

/* 3. Field lists, files in use, tables opened for a moment. */

// One field of a table, by number.
struct Column {
  uint32_t index;  // 1-based field number in its table
  FieldInfo info;  // the field
};

std::vector<std::string> parseFieldList(Parser& p) {
  std::vector<std::string> names;
  do names.push_back(p.name("a field name after FIELDS"));
  while (p.acceptSymbol(","));
  return names;
}

// The fields names gives, in its order; every field when it is empty.
std::vector<Column> columnsOf(const Table& t, const std::vector<std::string>& names, const char* cmd) {
  std::vector<FieldInfo> fields = t.fields();
  std::vector<Column> out;
  if (names.empty()) {
    for (uint32_t i = 0; i < fields.size(); ++i) out.push_back({i + 1, fields[i]});
    return out;
  }
  for (const std::string& n : names) {
    uint32_t i = t.fieldIndex(n);
    if (i == 0) throw ShellError(std::string(cmd) + ": " + t.path() + " has no field " + upperCase(n));
    for (const Column& c : out)
      if (c.index == i) throw ShellError(std::string(cmd) + ": field " + upperCase(n) + " is named twice in FIELDS");
    out.push_back({i, fields[i - 1]});
  }
  return out;
}

// The files a table at path is made of.
std::vector<std::string> tableFiles(const std::string& path) {
  return {path, fs::path(path).replace_extension(".dbt").string(), fs::path(path).replace_extension(".mdx").string()};
}

// Before a new table is written at path: SAFETY and the files of open
// tables, for the table and the memo and index files it would replace.
void checkTableTarget(const Session& s, const std::string& path, const char* cmd) {
  for (const std::string& f : tableFiles(path)) {
    checkOverwrite(s, f, cmd);
    checkNotInUse(f, cmd);
  }
}

// Calls make, which creates the table path and fills it.  A table of that
// name, with its .mdx and .dbt files, is moved aside while make runs:
// removed when it returns, put back when it throws (and whatever make left
// is removed), so a command that fails leaves the old files as they were.
void replaceTable(const std::string& path, const char* cmd, const std::function<void()>& make) {
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> aside;  // file, its name while aside
  // the table itself under its own name, which may not end in .dbf
  const std::vector<std::string> files = tableFiles(path);
  auto putBack = [&]() {
    for (const std::string& f : files)
      if (std::optional<std::string> made = existingFile(f)) fs::remove(*made, ec);
    for (const auto& [file, moved] : aside) fs::rename(moved, file, ec);
  };
  for (const std::string& f : files) {
    std::optional<std::string> file = existingFile(f);
    if (!file) continue;
    std::string moved = *file + ".zeltix-old";
    fs::rename(*file, moved, ec);
    if (ec) {
      std::string why = ec.message();
      putBack();
      throw ShellError(std::string(cmd) + ": cannot replace " + *file + ": " + why);
    }
    aside.push_back({*file, moved});
  }
  try {
    make();
  } catch (...) {
    putBack();
    throw;
  }
  for (const auto& [file, moved] : aside) fs::remove(moved, ec);
}

// A table a command opens for a moment, in a free work area under an alias
// of its own.  The work area selected before stays selected.  The table is
// closed when this goes; close() first to hear of a failure, since a
// destructor can only drop it (it runs when an error is on its way out).
class SideTable {
 public:
  SideTable(const std::string& path, OpenOptions options, const Table& back) {
    for (int i = 1; options.alias.empty(); ++i)
      if (!zx::findTable("ZX_SIDE" + std::to_string(i))) options.alias = "ZX_SIDE" + std::to_string(i);
    table_ = openTable(path, options);
    zx::select(back.area());
  }
  SideTable(const SideTable&) = delete;
  SideTable& operator=(const SideTable&) = delete;
  ~SideTable() {
    if (!table_.isOpen()) return;
    try {
      table_.close();
    } catch (const std::exception&) {  // an error is already on its way out
    }
  }
  Table& table() { return table_; }
  void close() { table_.close(); }

 private:
  Table table_;  // the table opened
};

// A memo text the table's driver cannot read (the DBF driver keeps no memo
// file) would be copied as empty: refused instead.  raw is the field's
// memo reference.
void checkMemoReadable(const Table& t, const Column& c, const std::string& raw) {
  if (c.info.type != 'M' || t.hasMemoFile()) return;
  if (raw.find_first_not_of(" 0") == std::string::npos) return;
  throw ShellError(t.path() + " record " + std::to_string(t.recno()) + ": " + c.info.name +
                   ": the memo text cannot be read on the " +
                   t.driver() + " driver, which keeps no memo file (USE the table VIA ZELTIX)");
}

// The text of a field for a text file (see fieldOutText).
std::string outText(Table& t, const Column& c, bool isoDates) {
  std::string raw = t.fieldText(c.index);
  checkMemoReadable(t, c, raw);
  return fieldOutText(t.get(c.index), raw, c.info, isoDates);
}

/* 4. Writing. */

// A JSON string of table text: valid UTF-8 passes as it is; a byte that is
// not part of a UTF-8 character is written as the character of that number.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  auto escaped = [&out](unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      escaped(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      bool valid = n > 0 && i + n <= s.size();
      for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (valid && n > 2) {  // no overlong forms, surrogates or code points past U+10FFFF
        unsigned char second = static_cast<unsigned char>(s[i + 1]);
        valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second > 0x9F) && !(c == 0xF0 && second < 0x90) &&
                !(c == 0xF4 && second > 0x8F);
      }
      if (valid) {
        out.append(s, i, n);
        i += n - 1;
      } else {
        escaped(c);
      }
    }
  }
  return out + "\"";
}

std::string jsonValue(Table& t, const Column& c) {
  std::string text = outText(t, c, true);
  switch (c.info.type) {
    case 'C':
    case 'M': return jsonString(text);
    case 'N':
    case 'F': {
      if (text.empty()) return "null";
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return "null";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(c.info.decimals), v);
      return buf;
    }
    case 'L': return text.empty() ? "null" : text == "T" ? "true" : "false";
    default: return text.empty() ? "null" : jsonString(text);
  }
}

// A field of an SDF record: exactly its width.
// A field of an SDF record: its width in characters (the file is UTF-8).
std::string sdfField(Table& t, const Column& c) {
  // numbers as the record holds them; the others in their text form, so
  // that a blank stays blank
  std::string text = c.info.type == 'N' || c.info.type == 'F' ? t.fieldText(c.index) : outText(t, c, false);
  size_t shown = characterCount(text);
  if (shown < c.info.length) text.append(c.info.length - shown, ' ');
  return text;
}

std::string delimitedField(Table& t, const Column& c, const Format& f) {
  std::string text = outText(t, c, false);
  if (f.blank || (c.info.type != 'C' && c.info.type != 'M')) return text;
  std::string out(1, f.delimiter);
  for (char ch : text) {
    if (ch == f.delimiter) out += ch;
    out += ch;
  }
  return out + f.delimiter;
}

// What a text file holds before its records: CSV's header row.
std::string textHeader(const std::vector<Column>& cols, const Format& f) {
  if (f.kind != Kind::Csv) return "";
  std::vector<std::string> names;
  for (const Column& c : cols) names.push_back(c.info.name);
  return csvRecord(names);
}

// The current record as a line (or, for CSV and DELIMITED values with
// line ends, lines) of a text file.
std::string textRecord(Table& t, const std::vector<Column>& cols, const Format& f) {
  std::string line;
  switch (f.kind) {
    case Kind::Csv: {
      std::vector<std::string> cells;
      for (const Column& c : cols) cells.push_back(outText(t, c, true));
      return csvRecord(cells);
    }
    case Kind::Sdf:
      for (const Column& c : cols) line += sdfField(t, c);
      return line + "\r\n";
    case Kind::Delimited:
      for (size_t k = 0; k < cols.size(); ++k) line += (k ? (f.blank ? " " : ",") : "") + delimitedField(t, cols[k], f);
      return line + "\r\n";
    case Kind::Jsonl:
      for (size_t k = 0; k < cols.size(); ++k)
        line += (k ? ", " : "{") + jsonString(cols[k].info.name) + ": " + jsonValue(t, cols[k]);
      return (cols.empty() ? "{" : line) + "}\n";
    case Kind::Dbf: break;
  }
  return line;
}

void writeText(Table& t, const std::vector<Column>& cols, const Scope& scope, const Format& f,
               std::ostream& out, const char* cmd, const std::string& note) {
  out << textHeader(cols, f);
  walkScope(t, scope, cmd, [&]() { out << textRecord(t, cols, f); }, note);
}

// Writes path through fill, under a temporary name beside it that is
// renamed to path when the file is complete, so a failure leaves no part
// of a file under its name.
void writeTextFile(const std::string& path, const char* cmd, const std::function<void(std::ostream&)>& fill) {
  std::string part = path + ".part";
  std::error_code ec;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw ShellError(std::string(cmd) + ": cannot create " + path + ": " + std::strerror(errno));
    try {
      fill(out);
    } catch (...) {
      out.close();
      fs::remove(part, ec);
      throw;
    }
    out.flush();
    if (!out) {
      int e = errno;
      out.close();
      fs::remove(part, ec);
      throw ShellError(std::string(cmd) + ": cannot write " + path + ": " + std::strerror(e));
    }
  }
  fs::rename(part, path, ec);
  if (ec) {
    std::string why = ec.message();
    fs::remove(part, ec);
    throw ShellError(std::string(cmd) + ": cannot create " + path + ": " + why);
  }
}

// A field holds nothing: its bytes are blank (or, for a logical, the ? of
// a value never given), or a memo has no text.
bool blankField(const std::string& raw, const Value& v, char type) {
  if (type == 'M') return !v.isString() || v.string().empty();
  if (type == 'L' && raw == "?") return true;
  return isBlank(raw);
}

// The code page byte of a table made from t: t's own, or for a table that
// marks none (read as code page 437) the byte of that page, so that the
// new table's texts are read as t's are.
uint8_t languageOf(const Table& t) {
  return t.languageDriver() != 0 ? t.languageDriver() : zx::languageDriverFor(t.codePage());
}

std::vector<FieldSpec> specsOf(const std::vector<Column>& cols) {
  std::vector<FieldSpec> specs;
  for (const Column& c : cols) specs.push_back({c.info.name, c.info.type, c.info.length, c.info.decimals});
  return specs;
}

// Copies the records of the scope to a new table at path on the source's
// driver: the fields of cols, each record's deleted mark, memo texts into
// the new table's memo file.  A blank field stays blank.
void copyToTable(Table& src, const std::vector<Column>& cols, const Scope& scope, const std::string& path,
                 const char* cmd) {
  CreateOptions create;
  create.driver = src.driver();
  create.languageDriver = languageOf(src);
  OpenOptions open;
  open.driver = src.driver();
  replaceTable(path, cmd, [&]() {
    createTable(path, specsOf(cols), create);
    SideTable out(path, open, src);
    Table& n = out.table();
    walkScope(src, scope, cmd, [&]() {
      n.append();
      for (uint32_t k = 0; k < cols.size(); ++k) {
        std::string raw = src.fieldText(cols[k].index);
        checkMemoReadable(src, cols[k], raw);
        Value v = src.get(cols[k].index);
        if (!blankField(raw, v, cols[k].info.type)) n.put(k + 1, v);
      }
      if (src.deleted()) n.remove();
      n.commit();
    }, "; " + path + " was not written");
    out.close();
  });
}

/* 5. Reading. */

// What a file or table gives the current table: for each row the text of
// each column, checked and converted before anything is written.
struct IncomingRow {
  std::string where;               // "line 3", "record 3": where it came from, for messages
  std::vector<std::string> cells;  // one text per column; a short row leaves the rest blank
  bool deleted = false;            // a table's record marked deleted
};

struct Incoming {
  std::string file;               // the source, for messages
  std::vector<Column> columns;    // the field of the current table each cell goes to
  std::vector<IncomingRow> rows;  // in the source's order
};

std::string lineLabel(int line) { return "line " + std::to_string(line); }

// A trailing end-of-file mark (Ctrl-Z), which dBASE text files may end in.
std::string withoutEofMark(std::string text) {
  if (!text.empty() && text.back() == '\x1A') text.pop_back();
  return text;
}

Incoming readCsvSource(const std::string& path, const Table& t, const std::vector<std::string>& names) {
  columnsOf(t, names, "APPEND FROM");  // every field listed is the table's
  CsvTable csv = readCsvFile(path);
  std::vector<FieldInfo> fields = t.fields();
  Incoming in{path, {}, {}};
  std::vector<int> target;  // the column each CSV column goes to, -1 none
  std::map<std::string, bool> seen;
  for (const std::string& h : csv.header.fields) {
    std::string u = upperCase(h);
    while (!u.empty() && u.back() == ' ') u.pop_back();
    while (!u.empty() && u.front() == ' ') u.erase(0, 1);
    std::string where = path + " line " + std::to_string(csv.header.line) + ": ";
    if (seen[u]) throw ShellError(where + "field " + u + " is named twice");
    seen[u] = true;
    // with FIELDS, the columns of other fields are passed over, named like
    // a field of the table or not
    bool wanted = names.empty();
    for (const std::string& n : names) wanted = wanted || upperCase(n) == u;
    uint32_t i = t.fieldIndex(u);
    if (wanted && i == 0) throw ShellError(where + t.path() + " has no field " + u);
    target.push_back(wanted ? static_cast<int>(in.columns.size()) : -1);
    if (wanted) in.columns.push_back({i, fields[i - 1]});
  }
  for (const std::string& n : names)
    if (!seen[upperCase(n)]) throw ShellError(path + ": no column is named " + upperCase(n) + ", which FIELDS lists");
  for (CsvRow& row : csv.rows) {
    IncomingRow r{lineLabel(row.line), std::vector<std::string>(in.columns.size()), false};
    for (size_t k = 0; k < row.fields.size(); ++k)
      if (target[k] >= 0) r.cells[static_cast<size_t>(target[k])] = std::move(row.fields[k]);
    in.rows.push_back(std::move(r));
  }
  return in;
}

// The byte at which the UTF-8 text s has taken n more characters from at.
size_t afterCharacters(const std::string& s, size_t at, size_t n) {
  while (at < s.size() && n > 0) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    --n;
  }
  return at;
}

// SDF: one record a line, each column at its field's width in characters,
// blank lines left out.
Incoming readSdfSource(const std::string& path, std::vector<Column> cols) {
  std::string text = withoutEofMark(readTextFile(path));
  Incoming in{path, std::move(cols), {}};
  size_t width = 0;
  for (const Column& c : in.columns) width += c.info.length;
  int line = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    size_t fieldsEnd = afterCharacters(l, 0, width);
    if (fieldsEnd < l.size() && !isBlank(l.substr(fieldsEnd)))
      throw ShellError(path + " line " + std::to_string(line) + ": " + std::to_string(characterCount(l)) +
                       " characters, more than the " + std::to_string(width) + " of a record's fields");
    IncomingRow r{lineLabel(line), {}, false};
    size_t at = 0;
    for (const Column& c : in.columns) {
      size_t next = afterCharacters(l, at, c.info.length);
      std::string cell = l.substr(at, next - at);
      at = next;
      size_t e = cell.find_last_not_of(' ');
      cell.resize(e == std::string::npos ? 0 : e + 1);
      r.cells.push_back(std::move(cell));
    }
    in.rows.push_back(std::move(r));
  }
  return in;
}

Incoming readDelimitedSource(const std::string& path, std::vector<Column> cols, const Format& f) {
  std::string text = withoutEofMark(readTextFile(path));
  Incoming in{path, std::move(cols), {}};
  for (CsvRow& row : parseRecords(text, path, f.blank ? ' ' : ',', f.blank ? 0 : f.delimiter)) {
    if (row.fields.size() > in.columns.size())
      throw ShellError(path + " line " + std::to_string(row.line) + ": " + std::to_string(row.fields.size()) +
                       " values, but " + std::to_string(in.columns.size()) +
                       (in.columns.size() == 1 ? " field takes them" : " fields take them"));
    in.rows.push_back({lineLabel(row.line), std::move(row.fields), false});
  }
  return in;
}

// Another table's records, opened on the current table's driver, read-only
// and shared; the fields of the current table (or those FIELDS names) that
// it has, matched by name.  FOR is evaluated on its records.
Incoming readTableSource(const std::string& path, Table& t, const std::vector<std::string>& names,
                         const std::string& forCondition, const char* cmd) {
  std::optional<std::string> found = existingFile(path);
  if (!found) throw ShellError(lead(cmd) + path + " does not exist");
  std::error_code ec;
  if (fs::equivalent(*found, t.path(), ec))
    throw ShellError(lead(cmd) + path + " is the table itself (" + t.path() + ")");
  for (const Table& open : zx::tables())
    if (!open.shared() && fs::equivalent(*found, open.path(), ec))
      throw ShellError(lead(cmd) + path + " is open in work area " + std::to_string(open.area()) +
                       " for exclusive use; close it, or open it SHARED");
  OpenOptions options;
  options.driver = t.driver();
  options.shared = true;
  options.readOnly = true;
  SideTable side(*found, options, t);
  Table& src = side.table();
  if (src.orderCount() > 0) src.setOrder(0u);  // the records in the order they were added
  Incoming in{path, {}, {}};
  std::vector<Column> sources;  // the field of src each column is read from
  for (const Column& c : columnsOf(t, names, "APPEND FROM")) {
    uint32_t i = src.fieldIndex(c.info.name);
    if (i == 0) continue;  // left blank, as the table has no such field
    in.columns.push_back(c);
    sources.push_back({i, src.fields()[i - 1]});
  }
  if (in.columns.empty())
    throw ShellError(lead(cmd) + path + " has none of the fields " +
                     (names.empty() ? "of " + t.path() : "named"));
  Scope scope;
  scope.condition = forCondition;
  walkScope(src, settled(scope), "APPEND FROM", [&]() {
    IncomingRow r{"record " + std::to_string(src.recno()), {}, src.deleted()};
    for (const Column& c : sources) r.cells.push_back(outText(src, c, false));
    in.rows.push_back(std::move(r));
  }, "; nothing was added");
  side.close();
  return in;
}

using RowValues = std::vector<std::optional<Value>>;  // a row's values; nothing = blank

// The values of every row for t, each checked as put would check it (the
// table takes texts into its code page, which may lack a character).
std::vector<RowValues> convertRows(const Table& t, const Incoming& in) {
  std::vector<RowValues> rows;
  rows.reserve(in.rows.size());
  for (const IncomingRow& row : in.rows) {
    RowValues values;
    for (size_t k = 0; k < row.cells.size(); ++k) {
      try {
        values.push_back(fieldValueFromText(row.cells[k], in.columns[k].info));
      } catch (const ShellError& e) {
        throw ShellError(in.file + " " + row.where + ": " + in.columns[k].info.name + ": " + e.what());
      }
      try {
        if (values.back()) t.validate(in.columns[k].index, *values.back());
      } catch (const zx::Error& e) {
        throw ShellError(in.file + " " + row.where + ": " + messageOf(e));
      }
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

// A private directory for scratch files, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "zeltix-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw ShellError("cannot make a scratch directory in " + fs::temp_directory_path().string() + ": " +
                       std::strerror(errno));
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;  // the directory
};

// Which rows of a text file pass FOR.  The condition names the current
// table's fields, so each row is first written to a scratch table of those
// fields on the same driver, where it is evaluated; the table itself is not
// touched.
std::vector<bool> rowsPassing(Table& t, const Incoming& in, const std::vector<RowValues>& rows,
                              const std::string& condition) {
  ScratchDir dir;
  std::string path = dir.file("rows.dbf");
  std::vector<FieldInfo> fields = t.fields();
  std::vector<Column> all;
  for (uint32_t i = 0; i < fields.size(); ++i) all.push_back({i + 1, fields[i]});
  CreateOptions create;
  create.driver = t.driver();
  create.languageDriver = languageOf(t);
  createTable(path, specsOf(all), create);
  OpenOptions open;
  open.driver = t.driver();
  SideTable side(path, open, t);
  Table& scratch = side.table();
  std::vector<bool> pass;
  for (size_t r = 0; r < rows.size(); ++r) {
    checkInterrupt("APPEND FROM", r, "; nothing was added");
    scratch.append();
    for (size_t k = 0; k < rows[r].size(); ++k)
      if (rows[r][k]) scratch.put(in.columns[k].index, *rows[r][k]);
    try {
      pass.push_back(holds(scratch, condition, "FOR"));
    } catch (const ShellError& e) {
      throw ShellError(in.file + " " + in.rows[r].where + ": " + e.what());
    }
  }
  side.close();
  return pass;
}

// Appends the rows that pass, each record locked (on a shared table) while
// it is written and released after.
void appendRows(Table& t, const Incoming& in, const std::vector<RowValues>& rows, const std::vector<bool>& pass,
                const char* cmd) {
  const std::string from = cmd ? std::string(cmd) + " " + in.file : in.file;
  std::vector<size_t> chosen;
  for (size_t r = 0; r < rows.size(); ++r)
    if (pass.empty() || pass[r]) chosen.push_back(r);
  size_t done = 0;
  for (size_t r : chosen) {
    if (interrupted())
      throw Interrupted(from + ": interrupted after " + std::to_string(done) + " of " +
                        std::to_string(chosen.size()) + " records; those are in the table");
    bool begun = false;
    try {
      t.append();
      begun = true;
      changeRecord(t, "APPEND FROM", [&]() {
        for (size_t k = 0; k < rows[r].size(); ++k)
          if (rows[r][k]) t.put(in.columns[k].index, *rows[r][k]);
        if (in.rows[r].deleted) t.remove();
        t.commit();
      });
      // the append locked the new record; it is released like any change
      releaseRecord(t, t.recno());
      ++done;
    } catch (const std::exception& e) {
      // Only the runtime can fail here, every value having been checked.  A
      // record it left half written is marked deleted rather than kept as data.
      std::string note;
      if (begun) {
        try {
          t.remove();
          t.commit();
          note = "; the record begun for " + in.rows[r].where + " is marked deleted";
        } catch (const std::exception&) {
          note = "; the record begun for " + in.rows[r].where + " is incomplete";
        }
      }
      throw ShellError(from + ": stopped after " + std::to_string(done) + " of " +
                       std::to_string(chosen.size()) + " records" + note + ": " + messageOf(e));
    }
  }
}

// SDF has no place for memo texts: memo fields are left out of its
// records, and naming one in FIELDS is an error.
std::vector<Column> sdfColumns(std::vector<Column> cols, bool named, const char* cmd) {
  std::vector<Column> out;
  for (Column& c : cols) {
    if (c.info.type != 'M') out.push_back(std::move(c));
    else if (named)
      throw ShellError(std::string(cmd) + ": " + c.info.name + " is a memo field, which an SDF file has no place for");
  }
  return out;
}

// APPEND FROM and zeltix import (cmd nullptr): the records of src appended to t.
void appendFrom(Table& t, const FileSpec& src, const std::vector<std::string>& names, const std::string& condition,
                const char* cmd) {
  if (t.readOnly()) throw ShellError(lead(cmd) + t.path() + " is open read-only");
  Incoming in;
  switch (src.format.kind) {
    case Kind::Csv: in = readCsvSource(src.path, t, names); break;
    case Kind::Sdf:
      in = readSdfSource(src.path, sdfColumns(columnsOf(t, names, "APPEND FROM"), !names.empty(), "APPEND FROM"));
      break;
    case Kind::Delimited: in = readDelimitedSource(src.path, columnsOf(t, names, "APPEND FROM"), src.format); break;
    case Kind::Dbf: in = readTableSource(src.path, t, names, condition, cmd); break;
    case Kind::Jsonl: throw ShellError(lead(cmd) + "JSON lines are not read");
  }
  std::vector<RowValues> rows = convertRows(t, in);
  // A memo text needs a memo file; the DBF driver has none and would refuse
  // it half way through the rows.
  if (!t.hasMemoFile())
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t k = 0; k < rows[r].size(); ++k)
        if (in.columns[k].info.type == 'M' && rows[r][k])
          throw ShellError(in.file + " " + in.rows[r].where + ": " + in.columns[k].info.name + ": " + t.path() +
                           " has no memo file open (the DBF driver keeps no memo texts; USE it VIA ZELTIX)");
  std::vector<bool> pass;
  if (!condition.empty() && src.format.kind != Kind::Dbf) pass = rowsPassing(t, in, rows, condition);
  appendRows(t, in, rows, pass, cmd);
}

/* 6. The commands. */

// FIELDS, given at most once.
bool parseFieldsClause(Parser& p, std::optional<std::vector<std::string>>& names, const char* cmd) {
  if (!p.acceptKeyword("FIELDS")) return false;
  if (names) throw ShellError(std::string(cmd) + ": FIELDS is given twice");
  names = parseFieldList(p);
  return true;
}

void copyTo(Session& s, Parser& p) {
  std::string name = p.fileName("a file name after COPY TO");
  std::optional<Format> format;
  std::optional<std::vector<std::string>> names;
  Scope scope;
  while (!p.atEnd())
    if (!parseTypeClause(p, format, "COPY TO") && !parseFieldsClause(p, names, "COPY TO") &&
        !takeScopeClause(p, scope, kClauseWords))
      p.expectEnd("COPY TO");
  Table t = currentTable("COPY TO");
  // a file of an open table is named as such, whatever kind of file was asked for
  if (fs::path(name).has_extension()) checkNotInUse(name, "COPY TO");
  FileSpec target = resolveFile(name, format, "COPY TO", true);
  std::vector<Column> cols = columnsOf(t, names.value_or(std::vector<std::string>{}), "COPY TO");
  if (target.format.kind == Kind::Dbf) {
    checkTableTarget(s, target.path, "COPY TO");
    copyToTable(t, cols, settled(scope), target.path, "COPY TO");
    return;
  }
  if (target.format.kind == Kind::Sdf) cols = sdfColumns(cols, names.has_value(), "COPY TO");
  checkOverwrite(s, target.path, "COPY TO");
  checkNotInUse(target.path, "COPY TO");
  writeTextFile(target.path, "COPY TO", [&](std::ostream& out) {
    writeText(t, cols, settled(scope), target.format, out, "COPY TO", "; " + target.path + " was not written");
  });
}

void copyStructure(Session& s, Parser& p) {
  p.expectKeyword("TO", "COPY STRUCTURE");
  std::string path = withExtension(p.fileName("a table name after COPY STRUCTURE TO"), ".dbf");
  std::optional<std::vector<std::string>> names;
  while (!p.atEnd())
    if (!parseFieldsClause(p, names, "COPY STRUCTURE")) p.expectEnd("COPY STRUCTURE");
  Table t = currentTable("COPY STRUCTURE");
  std::vector<Column> cols = columnsOf(t, names.value_or(std::vector<std::string>{}), "COPY STRUCTURE");
  checkTableTarget(s, path, "COPY STRUCTURE");
  CreateOptions create;
  create.driver = t.driver();
  create.languageDriver = languageOf(t);
  replaceTable(path, "COPY STRUCTURE", [&]() { createTable(path, specsOf(cols), create); });
}

void appendFromCommand(Parser& p) {
  std::string name = p.fileName("a file name after APPEND FROM");
  std::optional<Format> format;
  std::optional<std::vector<std::string>> names;
  std::string condition;
  while (!p.atEnd()) {
    if (parseTypeClause(p, format, "APPEND FROM") || parseFieldsClause(p, names, "APPEND FROM")) continue;
    if (!p.acceptKeyword("FOR")) p.expectEnd("APPEND FROM");
    if (!condition.empty()) throw ShellError("APPEND FROM: FOR is given twice");
    condition = p.expression("a condition after FOR", kClauseWords);
  }
  Table t = currentTable("APPEND FROM");
  appendFrom(t, resolveFile(name, format, "APPEND FROM", false), names.value_or(std::vector<std::string>{}),
             condition, "APPEND FROM");
}

// SORT TO file ON field [/A|/D][/C] [, field ...] [ASCENDING|DESCENDING]
// [scope]: the driver writes the copy; the shell names the records.
void sortCommand(Session& s, Parser& p) {
  struct KeyField {
    std::string name;                 // as written
    std::optional<bool> descending;   // /A or /D; else the command's direction
    bool caseless = false;            // /C: upper and lower case sort alike
  };
  std::string path;
  std::vector<KeyField> keys;
  std::optional<bool> descending;  // ASCENDING or DESCENDING
  Scope scope;
  while (!p.atEnd()) {
    if (p.acceptKeyword("TO")) {
      if (!path.empty()) throw ShellError("SORT: TO is given twice");
      path = withExtension(p.fileName("a table name after SORT TO"), ".dbf");
    } else if (p.acceptKeyword("ON")) {
      if (!keys.empty()) throw ShellError("SORT: ON is given twice");
      do {
        KeyField k{p.name("a field name after ON"), std::nullopt, false};
        while (p.acceptSymbol("/"))
          for (char c : upperCase(p.name("A, D or C after /"))) {
            if (c == 'A' || c == 'D') k.descending = c == 'D';
            else if (c == 'C') k.caseless = true;
            else
              throw ShellError("SORT: /" + std::string(1, c) +
                               " is not A (ascending), D (descending) or C (case ignored)");
          }
        keys.push_back(k);
      } while (p.acceptSymbol(","));
    } else if (p.acceptKeyword("ASCENDING")) {
      descending = false;
    } else if (p.acceptKeyword("DESCENDING")) {
      descending = true;
    } else if (!takeScopeClause(p, scope, kClauseWords)) {
      p.expectEnd("SORT");
    }
  }
  if (path.empty()) throw ShellError("SORT: no TO names the new table (SORT TO file ON field)");
  if (keys.empty()) throw ShellError("SORT TO " + path + ": ON names no field to sort by");
  Table t = currentTable("SORT");
  std::vector<SortKey> sortKeys;
  for (const KeyField& k : keys) {
    uint32_t i = t.fieldIndex(k.name);
    if (i == 0) throw ShellError("SORT: " + t.path() + " has no field " + upperCase(k.name));
    FieldInfo f = t.fields()[i - 1];
    if (f.type == 'M') throw ShellError("SORT: " + f.name + " is a memo field, which cannot be sorted on");
    sortKeys.push_back({k.caseless && f.type == 'C' ? "UPPER(" + f.name + ")" : f.name,
                        k.descending.value_or(descending.value_or(false))});
  }
  checkTableTarget(s, path, "SORT");
  std::vector<uint32_t> records;
  walkScope(t, settled(scope), "SORT", [&]() { records.push_back(t.recno()); }, "; nothing was written");
  // equal keys keep record-number order, not that of the controlling order
  std::sort(records.begin(), records.end());
  replaceTable(path, "SORT", [&]() { t.sortTo(path, sortKeys, "", records); });
}

/* 7. zeltix export and zeltix import. */

// Opens a table named on the command line on the ZELTIX driver, shared.
Table openNamed(const std::string& name, bool readOnly) {
  std::string path = withExtension(name, ".dbf");
  std::optional<std::string> found = existingFile(path);
  if (!found) throw ShellError(path + " does not exist");
  OpenOptions options;
  options.driver = "ZELTIX";
  options.shared = true;
  options.readOnly = readOnly;
  return openTable(*found, options);
}

int failed(std::ostream& err, const char* sub, const std::string& message) {
  try {
    zx::closeAll();
  } catch (const std::exception&) {  // the first failure is the one reported
  }
  err << "zeltix: " << sub << ": " << message << '\n';
  return 1;
}

// zeltix export TABLE --format sqlite --out FILE.db: a plain SQLite
// database with the table, its rows and an index for each tag that keys a
// field (zx::sqlite::exportTable).
void exportSqlite(const std::string& table, const std::string& order, const std::string& condition,
                  const std::string& outPath) {
  if (outPath.empty()) throw ShellError("--format sqlite needs --out FILE.db, the database to write");
  if (!order.empty())
    throw ShellError("--order does not apply to --format sqlite: the rows keep their record numbers as rowids, "
                     "and each tag that keys a field becomes an index");
#ifdef ZX_HAVE_SQLITE
  std::string path = withExtension(table, ".dbf");
  std::optional<std::string> found = existingFile(path);
  if (!found) throw ShellError(path + " does not exist");
  std::string name;
  for (char c : fs::path(*found).stem().string())
    name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
  zx::sqlite::exportTable(*found, outPath, name, condition);
#else
  (void)table;
  (void)condition;
  throw ShellError("this zeltix was built without SQLite (libsqlite3-dev), so it cannot write --format sqlite");
#endif
}

int exportTable(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    std::string table, order, condition, format = "csv", outPath;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--order" || a == "--for" || a == "--format" || a == "--out") {
        if (i + 1 == args.size()) throw ShellError(a + " needs a value");
        (a == "--order" ? order : a == "--for" ? condition : a == "--format" ? format : outPath) = args[++i];
      } else if (a.size() > 1 && a[0] == '-') {
        throw ShellError("unknown option " + a + " (zeltix --help shows the usage)");
      } else if (table.empty()) {
        table = a;
      } else {
        throw ShellError("one table at a time: " + a + " is one too many");
      }
    }
    if (table.empty())
      throw ShellError(
          "no table given (zeltix export TABLE [--order TAG] [--for COND] [--format csv|jsonl], "
          "or zeltix export TABLE --format sqlite --out FILE.db)");
    if (format == "sqlite") {
      exportSqlite(table, order, condition, outPath);
      return 0;
    }
    if (!outPath.empty()) throw ShellError("--out goes with --format sqlite; csv and jsonl go to standard output");
    Format f;
    if (format == "csv") f.kind = Kind::Csv;
    else if (format == "jsonl") f.kind = Kind::Jsonl;
    else throw ShellError("--format takes csv, jsonl or sqlite, not " + format);
    Table t = openNamed(table, true);
    if (!order.empty()) {
      bool known = false;
      for (const OrderInfo& o : t.orderList()) known = known || upperCase(o.tag) == upperCase(order);
      if (!known) throw ShellError(t.path() + " has no order " + upperCase(order) + " in its production index");
      t.setOrder(upperCase(order));
    } else if (t.orderCount() > 0) {
      t.setOrder(0u);
    }
    Scope scope;
    scope.condition = condition;
    writeText(t, columnsOf(t, {}, "export"), settled(scope), f, out, "export", "");
    t.close();
    out.flush();
    if (!out) throw ShellError("cannot write the output");
    return 0;
  } catch (const std::exception& e) {
    return failed(err, "export", messageOf(e));
  }
}

int importFile(const std::vector<std::string>& args, std::ostream& err) {
  try {
    if (args.size() != 2 || args[0].empty() || args[0][0] == '-' || args[1].empty() || args[1][0] == '-')
      throw ShellError("give a table and a file: zeltix import TABLE FILE");
    std::string ext = lowerCase(fs::path(args[1]).extension().string());
    if (!ext.empty() && ext != ".dbf" && ext != ".csv" && ext != ".txt")
      throw ShellError(args[1] + ": the extension " + ext +
                       " does not say what the file holds; import reads a table (.dbf), CSV (.csv) or SDF (.txt)");
    Table t = openNamed(args[0], false);
    appendFrom(t, resolveFile(args[1], std::nullopt, nullptr, false), {}, "", nullptr);
    t.close();
    return 0;
  } catch (const std::exception& e) {
    return failed(err, "import", messageOf(e));
  }
}

}  // namespace
}  // namespace transfer

void cmdCopyTo(Session& s, Parser& p) { transfer::copyTo(s, p); }
void cmdCopyStructure(Session& s, Parser& p) { transfer::copyStructure(s, p); }
void cmdAppendFrom(Session&, Parser& p) { transfer::appendFromCommand(p); }
void cmdSort(Session& s, Parser& p) { transfer::sortCommand(s, p); }

void writeNewTable(const Session& s, const Table& like, const std::string& path, const std::vector<FieldSpec>& fields,
                   const char* cmd, const std::function<void(Table&)>& fill) {
  transfer::checkTableTarget(s, path, cmd);
  CreateOptions create;
  create.driver = like.driver();
  create.languageDriver = transfer::languageOf(like);
  OpenOptions open;
  open.driver = like.driver();
  transfer::replaceTable(path, cmd, [&]() {
    createTable(path, fields, create);
    transfer::SideTable out(path, open, like);
    fill(out.table());
    out.close();
  });
}

int runExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return transfer::exportTable(args, out, err);
}
int runImport(const std::vector<std::string>& args, std::ostream& err) { return transfer::importFile(args, err); }

}  // namespace zx::cli
