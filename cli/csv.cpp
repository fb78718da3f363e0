/*
** Delimited text: reading records (parseRecords, and parseCsv with its
** header on top), reading files (readTextFile, readCsvFile) and writing
** (csvField, csvRecord).
*/
#include "cli/csv.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/error.h"

namespace zx::cli {

namespace {

// A line holding only a quoted empty value also parses to one empty field, so parseRecords must
// check quotedField beside this test.
bool blankRecord(const CsvRow& row) { return row.fields.size() == 1 && row.fields[0].empty(); }

}  // namespace

// Each pass of the outer loop reads one record. The inner loop takes one step per pass: a whole
// quoted value, a record end, a separator or one plain character.
std::vector<CsvRow> parseRecords(const std::string& text, const std::string& file, char separator, char quote) {
  std::vector<CsvRow> records;
  size_t i = 0;
  const size_t n = text.size();
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // a UTF-8 byte-order mark
  int line = 1;
  while (i < n) {
    CsvRow row;
    row.line = line;
    std::string field;
    // Stays set from a closing quote to the next separator, so at the record end it describes the
    // last field.
    bool quotedField = false;
    for (;;) {
      if (quote && i < n && text[i] == quote && field.empty() && !quotedField) {
        // Kept apart because line moves on inside the value; an unclosed quote is reported where
        // it opened.
        int openLine = line;
        ++i;
        for (;;) {
          if (i >= n)
            throw ShellError(file + " line " + std::to_string(openLine) + ": quoted value is never closed");
          // A doubled quote stands for one and the value goes on, so "a""b" reads as a"b; a lone
          // one closes it.
          if (text[i] == quote) {
            if (i + 1 < n && text[i + 1] == quote) {
              field += quote;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // Line ends inside quotes are data but still count, so later messages name the right
          // line.
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        quotedField = true;
        // Only a separator, a line end or the end of the text may follow the closing quote. The
        // branches below then store the field.
        if (i < n && text[i] != separator && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') &&
            !(text[i] == '\r' && i + 1 == n))
          throw ShellError(file + " line " + std::to_string(line) + ": unexpected text after a closing quote");
        continue;
      }
      // A CR that is neither followed by LF nor last in the text is ordinary data. Text ending in
      // a separator still gets its last empty field: a, gives two values.
      if (i >= n || text[i] == '\n' || (text[i] == '\r' && (i + 1 == n || text[i + 1] == '\n'))) {
        row.fields.push_back(std::move(field));
        if (i < n) {
          i += text[i] == '\r' ? 2 : 1;
          // A CR as the very last byte was stepped over as if an LF followed.
          if (i > n) i = n;
          ++line;
        }
        break;
      }
      if (text[i] == separator) {
        row.fields.push_back(std::move(field));
        field.clear();
        quotedField = false;
        ++i;
        continue;
      }
      if (quotedField)
        throw ShellError(file + " line " + std::to_string(line) + ": unexpected text after a closing quote");
      if (quote && text[i] == quote) {
        std::string mark = quote == '"' ? "quote" : std::string("delimiter ") + quote;
        throw ShellError(file + " line " + std::to_string(line) + ": a " + mark + " inside an unquoted value (" +
                         (quote == '"' ? "quote" : "delimit") + " the whole value and double the " + mark + ")");
      }
      field += text[i++];
    }
    // A line holding just "" is a record with one empty value and is kept; an empty line is
    // dropped.
    if (!blankRecord(row) || quotedField) records.push_back(std::move(row));
  }
  return records;
}

CsvTable parseCsv(const std::string& text, const std::string& file) {
  std::vector<CsvRow> records = parseRecords(text, file, ',', '"');
  // Blank lines are already gone, so the header is the first record with content, and text of
  // blank lines alone fails here.
  if (records.empty()) throw ShellError(file + ": no header row naming the fields");
  CsvTable table;
  table.header = std::move(records.front());
  for (size_t k = 0; k < table.header.fields.size(); ++k) {
    if (table.header.fields[k].empty())
      throw ShellError(file + " line " + std::to_string(table.header.line) + ": column " +
                       std::to_string(k + 1) + " of the header has no name");
  }
  for (size_t r = 1; r < records.size(); ++r) {
    // Shorter records are accepted as they are, so a row may hold fewer fields than the header;
    // check its size before indexing by column.
    if (records[r].fields.size() > table.header.fields.size())
      throw ShellError(file + " line " + std::to_string(records[r].line) + ": " +
                       std::to_string(records[r].fields.size()) + " values, but the header names " +
                       std::to_string(table.header.fields.size()) +
                       (table.header.fields.size() == 1 ? " field" : " fields"));
    table.rows.push_back(std::move(records[r]));
  }
  return table;
}

std::string readTextFile(const std::string& path) {
  // Binary mode leaves CRLF and all other bytes untranslated for the parser.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ShellError(path + ": cannot open: " + std::strerror(errno));
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on text alone; the result is still the empty
  // string.
  text << in.rdbuf();
  if (in.bad()) throw ShellError(path + ": cannot read: " + std::strerror(errno));
  return text.str();
}

CsvTable readCsvFile(const std::string& path) { return parseCsv(readTextFile(path), path); }

std::string csvField(const std::string& value) {
  // A value that starts with a byte-order mark is quoted too: first in a
  // file, the reader would take the mark for the file's own and drop it.
  bool quote = value.find_first_of(",\"\r\n") != std::string::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' ')) ||
               value.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    // Doubling is what parseRecords undoes: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csvRecord(const std::vector<std::string>& fields) {
  // a lone empty value is quoted, or the record would read back as a blank line
  if (fields.size() == 1 && fields[0].empty()) return "\"\"\r\n";
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csvField(fields[i]);
  }
  out += "\r\n";
  return out;
}

}  // namespace zx::cli
