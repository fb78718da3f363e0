/*
** How a table looks from SQL, shared by the virtual table (vtab.cpp) and
** the export (export.cpp): the columns the fields become, the value a field
** gives as an SQLite value (a Cell), SQLite's order of such values, and the
** tags whose whole key is a column.
**
** Fields become columns of these types (the declared type decides the
** affinity SQLite gives compared values):
**   C  TEXT, without the trailing blanks of the field
**   N  INTEGER with 0 decimals, else REAL; NULL for a blank field
**   F  the same
**   D  TEXT 'YYYY-MM-DD'; NULL for the empty date
**   L  INTEGER 1 or 0; NULL for a field never given a value ('?', blank)
**   M  TEXT, '' for no memo
*/
#ifndef ZELTIX_SQLITE_COLUMNS_H
#define ZELTIX_SQLITE_COLUMNS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zeltix/zeltix.h"

namespace zx::sqlite {

struct Column {
  std::string name;       // the field's name in lower case
  uint32_t field = 0;     // 1-based field number
  char type = 'C';        // the field's type
  uint32_t length = 0;    // bytes in the record
  uint32_t decimals = 0;  // N and F
  const char* sqlType() const;  // "TEXT", "INTEGER" or "REAL"
};

std::vector<Column> columnsOf(const Table& t);

// A value as SQLite holds it.
struct Cell {
  enum Kind { Null, Integer, Real, Text } kind = Null;
  int64_t integer = 0;  // Integer
  double real = 0;      // Real
  std::string text;     // Text, UTF-8
};

// The current record's value of the column.
Cell readCell(const Table& t, const Column& c);
// SQLite's order of values (BINARY collation): NULL, then numbers by
// value, then texts byte by byte, a shorter text first when it begins the
// longer one.  Negative, zero or positive.
int compareCells(const Cell& a, const Cell& b);

// A tag whose whole key is one column (the field, or UPPER(field) of a C
// field) and that has no FOR condition, so that it holds every record: the
// only tags a query or an export can use.
struct ColumnTag {
  std::string name;        // tag name
  uint32_t position = 0;   // order position across the open bags
  size_t column = 0;       // index into the columns
  bool upper = false;      // key UPPER(field)
  bool descending = false; // largest key first
  bool unique = false;     // first record of equal keys only: not every record
};
// The open orders of the table that are such tags.  Unique tags are
// listed too (unique set); they hold only the first record of equal keys,
// so a query must not take them for every record.
std::vector<ColumnTag> columnTagsOf(const Table& t, const std::vector<Column>& columns);

// A fresh alias for a table the module or the export opens, so that two
// openings of one file name never clash with each other or with a
// program's own aliases.
std::string freshAlias();

}  // namespace zx::sqlite

#endif
