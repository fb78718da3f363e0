/*
** CSV files as RFC 4180 writes them: fields separated by commas, records
** by CRLF or LF; a field in double quotes may hold commas, line ends and
** doubled quotes.  The first record is the header and names the fields.
**
** Layout: CsvRow and CsvTable, parseCsv and readCsvFile, the writer.
*/
#ifndef ZX_CLI_CSV_H
#define ZX_CLI_CSV_H

#include <string>
#include <vector>

namespace zx::cli {

struct CsvRow {
  std::vector<std::string> fields;  // the values, unquoted
  int line = 0;                     // 1-based line the record starts on
};

struct CsvTable {
  CsvRow header;              // the names
  std::vector<CsvRow> rows;   // the data records, blank lines left out
};

// Parses CSV text; file names the source in error messages ("file.csv line
// 7: ...").  Throws ShellError on an unclosed quote, text after a closing
// quote, a missing or empty header, or a record with more values than the
// header has names.
CsvTable parseCsv(const std::string& text, const std::string& file);

// Reads and parses a file; throws ShellError naming it when it cannot be read.
CsvTable readCsvFile(const std::string& path);

// One field as CSV: quoted when it holds a comma, a quote, a line end or
// leading or trailing blanks.
std::string csvField(const std::string& value);
// One record: the fields joined by commas, ended by CRLF.
std::string csvRecord(const std::vector<std::string>& fields);

}  // namespace zx::cli

#endif
