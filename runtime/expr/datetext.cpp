/*
** Date texts of the expression language: literal forms, MM/DD/YY, names.
**
** Layout: digit scanning, literals, American dates, days and months.
*/
#include "runtime/expr/datetext.h"

#include "host/services.h"

namespace zx::rt::expr {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 'text' followed by what is wrong with it.
std::string quotedWith(std::string_view t, const char* what) {
  std::string s(1, '\'');
  s.append(t);
  s.append(1, '\'');
  s.append(what);
  return s;
}

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// Reads 1 to maxDigits digits at t[*i]; false when there are none.
bool readNumber(std::string_view t, size_t* i, size_t maxDigits, int32_t* out, size_t* count) {
  // Digits past maxDigits stay unread at *i, so the caller rejects them when it tests the next
  // character. The limits in use here, 2 and 4, keep v far from overflow.
  size_t start = *i;
  int32_t v = 0;
  while (*i < t.size() && isDigit(t[*i]) && *i - start < maxDigits) {
    v = v * 10 + (t[*i] - '0');
    (*i)++;
  }
  *count = *i - start;
  *out = v;
  return *count > 0;
}

int32_t julianOf(int32_t y, int32_t m, int32_t d) {
  // Year 0 can be typed as 0000, so the range is tested before the host is asked. 0 serves the
  // callers as "no such day".
  if (y < 1 || y > 9999) return 0;
  return HostServicesGet()->julianFromDate(y, m, d);
}

// MM/DD/YY or MM/DD/YYYY with the separator sep (0: any non-digit);
// 0 when it names no date.
int32_t readAmerican(std::string_view t, char sep) {
  size_t i = 0, n = 0;
  int32_t m = 0, d = 0, y = 0;
  if (!readNumber(t, &i, 2, &m, &n)) return 0;
  // A third digit is refused even when sep is 0: "123/4/99" stops at the 3.
  if (i >= t.size() || isDigit(t[i]) || (sep && t[i] != sep)) return 0;
  char used = t[i++];
  if (!readNumber(t, &i, 2, &d, &n)) return 0;
  // Both separators must be the same character, so "12-31-99" is read but "12-31/99" gives 0.
  if (i >= t.size() || t[i] != used) return 0;
  i++;
  if (!readNumber(t, &i, 4, &y, &n) || i != t.size()) return 0;
  // n now holds the digit count of the year, the last number read. "49" becomes 2049 and "50"
  // becomes 1950, while "0049" has four digits and stays year 49.
  if (n == 2) y = expandYear(y);
  else if (n != 4) return 0;
  return julianOf(y, m, d);
}

// Digits, '/', digits, '/', two or four digits.
bool americanShape(std::string_view t) {
  // Tests the form only, so that parseDateLiteral can tell bad form from a missing day: 02/30/99
  // passes here and gets its error from the day number 0.
  size_t i = 0, n = 0;
  int32_t v = 0;
  if (!readNumber(t, &i, 2, &v, &n) || i >= t.size() || t[i] != '/') return false;
  i++;
  if (!readNumber(t, &i, 2, &v, &n) || i >= t.size() || t[i] != '/') return false;
  i++;
  return readNumber(t, &i, 4, &v, &n) && i == t.size() && (n == 2 || n == 4);
}

}  // namespace

int32_t expandYear(int32_t yy) { return yy < kPivotYear ? 2000 + yy : 1900 + yy; }

/* Literals. */

bool parseDateLiteral(std::string_view text, int32_t* julian, std::string* why) {
  std::string_view t = trimmed(text);
  *julian = 0;
  if (t.empty()) return true;
  int32_t j = 0;
  // Four digits and a dash settle the form; from here on a mistake is reported against YYYY-MM-DD
  // alone.
  if (t.size() >= 5 && isDigit(t[0]) && isDigit(t[1]) && isDigit(t[2]) && isDigit(t[3]) &&
      t[4] == '-') {
    size_t i = 0, n = 0;
    int32_t y = 0, m = 0, d = 0;
    // The result needs no test, since the four digits were just seen; the step after it skips the
    // dash.
    readNumber(t, &i, 4, &y, &n);
    i++;
    // One digit is enough for month and day, so 2024-1-5 is accepted.
    bool ok = readNumber(t, &i, 2, &m, &n) && i < t.size() && t[i] == '-';
    if (ok) {
      i++;
      ok = readNumber(t, &i, 2, &d, &n) && i == t.size();
    }
    if (!ok) {
      *why = quotedWith(t, " is not of the form YYYY-MM-DD");
      return false;
    }
    j = julianOf(y, m, d);
  } else if (americanShape(t)) {
    j = readAmerican(t, '/');
  } else {
    *why = quotedWith(t, " is not of the form YYYY-MM-DD, MM/DD/YY or MM/DD/YYYY");
    return false;
  }
  // The empty date has already returned, so 0 can only mean failure here; *julian keeps the 0 set
  // at the start.
  if (j == 0) {
    *why = "there is no day " + std::string(t);
    return false;
  }
  *julian = j;
  return true;
}

/* American dates. */

int32_t parseAmericanDate(std::string_view text) {
  std::string_view t = trimmed(text);
  if (t.empty()) return 0;
  return readAmerican(t, 0);
}

std::string americanDate(int32_t julian) {
  if (julian == 0) return "  /  /  ";
  int32_t y = 0, m = 0, d = 0;
  HostServicesGet()->dateFromJulian(julian, &y, &m, &d);
  char buf[9];
  buf[0] = static_cast<char>('0' + m / 10);
  buf[1] = static_cast<char>('0' + m % 10);
  buf[2] = '/';
  buf[3] = static_cast<char>('0' + d / 10);
  buf[4] = static_cast<char>('0' + d % 10);
  buf[5] = '/';
  // The century is dropped: 1987 gives 87, then '8' and '7'. Because of the pivot, a date in 1949
  // written this way reads back as 2049.
  buf[6] = static_cast<char>('0' + (y % 100) / 10);
  buf[7] = static_cast<char>('0' + y % 10);
  buf[8] = '\0';
  return std::string(buf, 8);
}

/* Days and months. */

int32_t dayOfWeek(int32_t julian) {
  if (julian <= 0) return 0;
  // Day 0 gives 1 % 7 + 1 = 2, Monday in dayName's numbering; day 6 gives 7 % 7 + 1 = 1, Sunday.
  return (julian + 1) % 7 + 1;  // Julian day 0 was a Monday
}

const char* dayName(int32_t dow) {
  static const char* const names[] = {"",         "Sunday", "Monday", "Tuesday",
                                      "Wednesday", "Thursday", "Friday", "Saturday"};
  return dow >= 1 && dow <= 7 ? names[dow] : "";
}

const char* monthName(int32_t month) {
  static const char* const names[] = {"",        "January",  "February", "March",  "April",
                                      "May",     "June",     "July",     "August", "September",
                                      "October", "November", "December"};
  return month >= 1 && month <= 12 ? names[month] : "";
}

int32_t minJulian() {
  // The host is asked on the first call and the answer is kept, so the host services must be in
  // place by then.
  static const int32_t j = HostServicesGet()->julianFromDate(1, 1, 1);
  return j;
}

int32_t maxJulian() {
  static const int32_t j = HostServicesGet()->julianFromDate(9999, 12, 31);
  return j;
}

}  // namespace zx::rt::expr
