/*
** Dates: today, date-digits, julian-from-date and date-from-julian.
**
** Day numbers are Julian day numbers (2451545 is 2000-01-01) over the
** proleptic Gregorian calendar, years 1 to 9999, the range the eight
** YYYYMMDD digits of a .DBF date field can hold; 0 is the empty date.
** The conversions are the integer algorithms of Fliegel and Van Flandern
** (to a day number) and Richards (back), exact over the whole range.
**
** Layout: 1. the calendar, 2. today, 3. the services, 4. installation.
*/
#include "runtime/dates.h"

#include <atomic>
#include <ctime>

#include "runtime/install.h"

namespace zx::rt {

/* 1. The calendar. */

namespace {

bool leapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t daysInMonth(int32_t y, int32_t m) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

std::atomic<int32_t> fixedToday{0};  // 0: the clock decides

}  // namespace

int32_t julianFromDate(int32_t year, int32_t month, int32_t day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  if (day < 1 || day > daysInMonth(year, month)) return 0;
  int32_t a = (14 - month) / 12;
  int32_t y = year + 4800 - a;
  int32_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

bool dateFromJulian(int32_t julian, int32_t* year, int32_t* month, int32_t* day) {
  int32_t y = 0, m = 0, d = 0;
  bool valid = julian >= kJulianFirst && julian <= kJulianLast;
  if (valid) {
    int32_t a = julian + 32044;
    int32_t b = (4 * a + 3) / 146097;
    int32_t c = a - 146097 * b / 4;
    int32_t e = (4 * c + 3) / 1461;
    int32_t f = c - 1461 * e / 4;
    int32_t g = (5 * f + 2) / 153;
    d = f - (153 * g + 2) / 5 + 1;
    m = g + 3 - 12 * (g / 10);
    y = 100 * b + e - 4800 + g / 10;
  }
  if (year != nullptr) *year = y;
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
  return valid;
}

/* 2. Today. */

int32_t today() {
  int32_t fixed = fixedToday.load();
  if (fixed != 0) return fixed;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return julianFromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void setFixedToday(int32_t julian) { fixedToday.store(julian); }

namespace {

/* 3. The services. */

int32_t hostToday() { return today(); }

// Blanks for the empty date, as a blank date field holds, and for any
// number that is no date of years 1 to 9999.
void hostDateDigits(int32_t julian, char digits[9]) {
  if (digits == nullptr) return;
  int32_t y, m, d;
  if (!dateFromJulian(julian, &y, &m, &d)) {
    for (int i = 0; i < 8; ++i) digits[i] = ' ';
    digits[8] = 0;
    return;
  }
  // Each part written from its last digit: [0..3] year, [4..5] month, [6..7] day.
  const int32_t parts[3] = {y, m, d};
  const int ends[3] = {3, 5, 7};
  int start = 0;
  for (int k = 0; k < 3; ++k) {
    int32_t v = parts[k];
    for (int i = ends[k]; i >= start; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    start = ends[k] + 1;
  }
  digits[8] = 0;
}

int32_t hostJulianFromDate(int32_t year, int32_t month, int32_t day) {
  return julianFromDate(year, month, day);
}

void hostDateFromJulian(int32_t julian, int32_t* year, int32_t* month, int32_t* day) {
  dateFromJulian(julian, year, month, day);
}

}  // namespace

/* 4. Installation. */

void installDates(HostServices* s) {
  s->today = hostToday;
  s->dateDigits = hostDateDigits;
  s->julianFromDate = hostJulianFromDate;
  s->dateFromJulian = hostDateFromJulian;
}

}  // namespace zx::rt
