/*
** CSV files as RFC 4180 writes them: fields separated by commas, records
** by CRLF or LF; a field in double quotes may hold commas, line ends and
** doubled quotes.  The first record is the header and names the fields.
** The record reader also takes other separators and quotes, for the
** delimited files of COPY TO and APPEND FROM.
**
** Layout: CsvRow and CsvTable, parseRecords, parseCsv and the file
** readers, the writer.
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

// Cuts delimited text into records: values separated by separator, records
// by CRLF or LF; a value that starts with quote (0: none) runs to the next
// lone quote and may hold separators, line ends and doubled quotes.  Blank
// lines are left out.  Throws ShellError naming file and line on an
// unclosed quote, text after a closing quote or a quote inside a value.
std::vector<CsvRow> parseRecords(const std::string& text, const std::string& file, char separator, char quote);

// Parses CSV text; file names the source in error messages ("file.csv line
// 7: ...").  Throws ShellError on an unclosed quote, text after a closing
// quote, a missing or empty header, or a record with more values than the
// header has names.
CsvTable parseCsv(const std::string& text, const std::string& file);

// Reads a whole file; throws ShellError naming it when it cannot be read.
std::string readTextFile(const std::string& path);

// Reads and parses a CSV file.
CsvTable readCsvFile(const std::string& path);

// One field as CSV: quoted when it holds a comma, a quote, a line end or
// leading or trailing blanks, or starts with a UTF-8 byte-order mark.
std::string csvField(const std::string& value);
// One record: the fields joined by commas, ended by CRLF.
std::string csvRecord(const std::vector<std::string>& fields);

}  // namespace zx::cli

#endif
