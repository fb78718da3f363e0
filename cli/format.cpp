/*
** Value formatting for the screen and for text files, and the conversion
** of text into field values: displayText, fieldOutText, fieldValueFromText.
*/
#include "cli/format.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "cli/error.h"
#include "cli/settings.h"

namespace zx::cli {

namespace {

// The empty date gives an empty string rather than a row of zeros.
std::string isoDate(const Date& d) {
  if (d.empty()) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  return buf;
}

std::string leftTrimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

std::string blankTrimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e + 1 - b);
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the array; dateFromText tests the month before it calls this.
int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

bool allDigits(const std::string& s, size_t from, size_t count) {
  // Keeps the loop inside the string, so callers may ask for positions past its end.
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

Value dateFromText(const std::string& t) {
  int y, m, d;
  // The digit tests come before the conversions, so std::stoi never meets text it would throw on.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && allDigits(t, 0, 4) && allDigits(t, 5, 2) &&
      allDigits(t, 8, 2)) {
    y = std::stoi(t.substr(0, 4));
    m = std::stoi(t.substr(5, 2));
    d = std::stoi(t.substr(8, 2));
  } else if (t.size() == 8 && allDigits(t, 0, 8)) {
    y = std::stoi(t.substr(0, 4));
    m = std::stoi(t.substr(4, 2));
    d = std::stoi(t.substr(6, 2));
  } else {
    throw ShellError("'" + t + "' is not a date (write YYYY-MM-DD or YYYYMMDD)");
  }
  // The tests run left to right, so daysInMonth sees only a valid month. 2024-02-29 passes,
  // 2023-02-29 does not, and neither does year 0000.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
    throw ShellError("'" + t + "' is not a valid date");
  return Value(Date::fromYmd(y, m, d));
}

// The scan admits a sign, digits and one point, which is narrower than strtod: 1e5 and hexadecimal
// forms are refused, while .5 and 5. pass.
Value numberFromText(const std::string& t, const FieldInfo& f) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) ++digits;
    else if (t[i] == '.' && !point) point = true;
    else break;
  }
  // Without the digit count a lone sign or point would pass as a number.
  if (digits == 0 || i != t.size()) throw ShellError("'" + t + "' is not a number");
  double v = std::strtod(t.c_str(), nullptr);
  char buf[64];
  // The width is tested on the rounded text, sign and point included. With length 5 and 2
  // decimals, 99.999 becomes 100.00, six characters, and is refused. snprintf returns the full
  // length even when buf is too small, so long numbers are caught too.
  int len = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(f.decimals), v);
  if (len < 0 || static_cast<uint32_t>(len) > f.length)
    throw ShellError("'" + t + "' does not fit the field's width " + std::to_string(f.length) +
                     (f.decimals ? " with " + std::to_string(f.decimals) + " decimals" : ""));
  return Value::number(v, static_cast<int>(f.length), static_cast<int>(f.decimals));
}

Value logicalFromText(const std::string& t) {
  // Folded to upper case first, so t, y and .f. are accepted as well.
  std::string u;
  for (char c : t) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (u == "T" || u == "Y" || u == ".T." || u == ".Y.") return Value(true);
  if (u == "F" || u == "N" || u == ".F." || u == ".N.") return Value(false);
  throw ShellError("'" + t + "' is not a logical (write T, F, Y or N)");
}

}  // namespace

// the bytes that start a character
size_t characterCount(const std::string& text) {
  size_t n = 0;
  // In UTF-8 the bytes 0x80 to 0xBF only continue a character; é is two bytes, C3 A9, and counts
  // once.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string displayText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::String: return value.string();
    case Value::Kind::Number: return leftTrimmed(value.text());
    case Value::Kind::Logical: return value.logical() ? ".T." : ".F.";
    case Value::Kind::Date: return shownDate(value.date());
    case Value::Kind::Nil: return "NIL";
  }
  return "";
}

std::string fieldOutText(const Value& value, const std::string& raw, const FieldInfo& field, bool isoDates) {
  // A memo is settled before raw is looked at, and its blanks and line ends are kept.
  if (field.type == 'M') return value.isString() ? value.string() : "";
  std::string trimmed = blankTrimmed(raw);
  if (field.type == 'C') {
    // the text as get() gives it, in UTF-8; raw holds the table's code page
    const std::string& text = value.isString() ? value.string() : raw;
    // Only trailing spaces go; leading ones are part of the value.
    size_t e = text.find_last_not_of(' ');
    return e == std::string::npos ? "" : text.substr(0, e + 1);
  }
  // Blankness is judged by the raw bytes, before value is asked for a number, date or logical.
  if (trimmed.empty()) return "";
  switch (field.type) {
    case 'N':
    // Numbers go out as the digits stored in the field, with no conversion that could change their
    // decimals.
    case 'F': return trimmed;
    case 'D':
      if (!value.isDate() || value.date().empty()) return "";
      return isoDates ? isoDate(value.date()) : value.date().digits();
    case 'L':
      // A question mark in a logical field counts as not filled in and is written like a blank.
      if (trimmed == "?" || !value.isLogical()) return "";
      return value.logical() ? "T" : "F";
  }
  // Other field types can be written out as trimmed raw text, but fieldValueFromText refuses to
  // read them back.
  return trimmed;
}

// Nothing returned means the cell is blank; text that does not suit the field throws instead.
std::optional<Value> fieldValueFromText(const std::string& text, const FieldInfo& field) {
  if (field.type == 'M') return text.empty() ? std::nullopt : std::optional<Value>(Value(text));
  if (field.type == 'C') {
    // Only a truly empty cell is blank here. Text made of spaces is a value and must fit the
    // length, which is counted in characters, not bytes.
    if (text.empty()) return std::nullopt;
    if (characterCount(text) > field.length)
      throw ShellError("'" + text + "' is longer than the field's " + std::to_string(field.length) +
                       " characters");
    return Value(text);
  }
  // Blanks and tabs around numbers, dates and logicals are ignored, and a cell of nothing else
  // counts as blank.
  std::string t = blankTrimmed(text);
  if (t.empty()) return std::nullopt;
  switch (field.type) {
    case 'N':
    case 'F': return numberFromText(t, field);
    case 'D': return dateFromText(t);
    case 'L': return logicalFromText(t);
  }
  throw ShellError(std::string("field type ") + field.type + " cannot be read from text");
}

}  // namespace zx::cli
