/*
** The columns of a table as SQL sees them, their values, SQLite's order of
** values, and the tags that key a column (see columns.h).
*/
#include "sqlite/columns.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zx::sqlite {

// Turns a table's fields into SQL columns, its records into SQLite values and its index orders
// into tags usable for a column. columnsOf gives the list the rest depends on: readCell takes one
// of its columns and reads whichever record the table stands on, so the caller must move there
// first. compareCells ranks the resulting cells, and columnTagsOf stores indexes into that same
// list, which must therefore keep its order while the tags are in use.
const char* Column::sqlType() const {
  switch (type) {
    case 'N':
    case 'F':
      return decimals == 0 ? "INTEGER" : "REAL";
    case 'L':
      return "INTEGER";
    default:
      return "TEXT";
  }
}

std::vector<Column> columnsOf(const Table& t) {
  std::vector<Column> out;
  uint32_t n = 0;
  for (const FieldInfo& f : t.fields()) {
    Column c;
    c.name = f.name;
    for (char& ch : c.name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c.field = ++n;
    c.type = f.type;
    c.length = f.length;
    c.decimals = f.decimals;
    out.push_back(c);
  }
  return out;
}

namespace {

bool blank(const std::string& s) {
  for (char ch : s)
    if (ch != ' ') return false;
  return true;
}

}  // namespace

Cell readCell(const Table& t, const Column& c) {
  Cell cell;
  switch (c.type) {
    case 'N':
    case 'F': {
      // The test is on the field's text, so a blank field stays NULL while a written 0 goes on to
      // become a number.
      if (blank(t.fieldText(c.field))) return cell;
      double v = t.get(c.field).number();
      // 2^63 is exact as a double; every smaller whole number of a field
      // (at most 20 digits) that fits fits an int64.
      if (c.decimals == 0 && v == std::floor(v) && std::fabs(v) < 9223372036854775808.0) {
        cell.kind = Cell::Integer;
        cell.integer = static_cast<int64_t>(v);
      } else {
        // Whole numbers of 2^63 and beyond land here too, so a column declared INTEGER can still
        // give a Real.
        cell.kind = Cell::Real;
        cell.real = v;
      }
      return cell;
    }
    case 'D': {
      Date d = t.get(c.field).date();
      if (d.empty()) return cell;
      char buf[16];
      // Zero padding makes the byte order of these texts the order of the dates.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
      cell.kind = Cell::Text;
      cell.text = buf;
      return cell;
    }
    case 'L': {
      std::string raw = t.fieldText(c.field);
      char f = raw.empty() ? ' ' : raw[0];
      if (f == ' ' || f == '?') return cell;
      cell.kind = Cell::Integer;
      cell.integer = t.get(c.field).logical() ? 1 : 0;
      return cell;
    }
    case 'M':
      cell.kind = Cell::Text;
      cell.text = t.get(c.field).string();
      return cell;
    default: {
      cell.kind = Cell::Text;
      cell.text = t.get(c.field).string();
      // "AB  " gives end 1 and is cut to 2 bytes; an all-blank text gives npos and becomes empty,
      // not NULL.
      size_t end = cell.text.find_last_not_of(' ');
      cell.text.resize(end == std::string::npos ? 0 : end + 1);
      return cell;
    }
  }
}

int compareCells(const Cell& a, const Cell& b) {
  // Integer and Real share rank 1, so they are compared by value with each other.
  auto rank = [](const Cell& c) { return c.kind == Cell::Null ? 0 : c.kind == Cell::Text ? 2 : 1; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 1) {
    if (a.kind == Cell::Integer && b.kind == Cell::Integer)
      return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    double x = a.kind == Cell::Integer ? static_cast<double>(a.integer) : a.real;
    double y = b.kind == Cell::Integer ? static_cast<double>(b.integer) : b.real;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  size_t n = std::min(a.text.size(), b.text.size());
  // memcmp compares bytes as unsigned, so a UTF-8 lead byte such as 0xC3 sorts after 'z'.
  int r = n == 0 ? 0 : std::memcmp(a.text.data(), b.text.data(), n);
  if (r != 0) return r < 0 ? -1 : 1;
  return a.text.size() < b.text.size() ? -1 : a.text.size() > b.text.size() ? 1 : 0;
}

namespace {

// The key expression without blanks, in upper case.
std::string squeezed(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch != ' ' && ch != '\t') out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

std::vector<ColumnTag> columnTagsOf(const Table& t, const std::vector<Column>& columns) {
  std::vector<ColumnTag> out;
  for (const OrderInfo& o : t.orderList()) {
    if (!o.forExpr.empty()) continue;
    std::string key = squeezed(o.key);
    bool upper = false;
    // "UPPER(" and ")" take 7 characters, so a longer key leaves at least one for the name:
    // "UPPER(NAME)" has 11, and substr(6, 4) gives "NAME".
    if (key.size() > 7 && key.compare(0, 6, "UPPER(") == 0 && key.back() == ')') {
      key = key.substr(6, key.size() - 7);
      upper = true;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string name = squeezed(columns[i].name);
      // The whole key must equal the name, so a compound key such as "NAME+CITY" yields no tag.
      if (name != key || columns[i].type == 'M' || columns[i].type == 'L') continue;
      if (upper && columns[i].type != 'C') continue;
      ColumnTag tag;
      tag.name = o.tag;
      tag.position = o.position;
      tag.column = i;
      tag.upper = upper;
      tag.descending = o.descending;
      tag.unique = o.unique;
      out.push_back(tag);
      break;
    }
  }
  return out;
}

std::string freshAlias() {
  // The counter is atomic, so concurrent callers get different numbers; the first alias is
  // ZXSQL_1.
  static std::atomic<uint32_t> next{0};
  return "ZXSQL_" + std::to_string(++next);
}

}  // namespace zx::sqlite
