// Tests of the date services: day numbers of calendar dates and back,
// validation, the eight digits of a date, and today.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "host/services.h"
#include "runtime/dates.h"

namespace {

// Checks the conversion between calendar dates and day numbers in both directions, the eight-digit
// text and the current day. The table cases go through the host services that hs() returns, while
// the walk over the whole range calls zx::rt directly. A day number of 0 means no date throughout.
// The fixed day set in the last test is shared state, so that test clears it again.
const HostServices* hs() { return HostServicesGet(); }

TEST(Dates, DayNumbersOfCalendarDates) {
  struct Case {
    int32_t year, month, day;
    int32_t julian;  // 0: no such date
  } cases[] = {
      {2000, 1, 1, 2451545},   {1970, 1, 1, 2440588},  {1858, 11, 17, 2400001},
      {1, 1, 1, 1721426},      {9999, 12, 31, 5373484}, {1582, 10, 15, 2299161},
      {1582, 10, 4, 2299150},  // proleptic Gregorian: no gap before the reform
      {2024, 2, 29, 2460370},  {2000, 2, 29, 2451604},  {1999, 12, 31, 2451544},
      {1900, 2, 29, 0},        // not a leap year (century)
      {2023, 2, 29, 0},        {2000, 2, 30, 0},         {2000, 4, 31, 0},
      {2000, 13, 1, 0},        {2000, 0, 1, 0},          {2000, 1, 0, 0},
      {0, 1, 1, 0},            {10000, 1, 1, 0},         {-5, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hs()->julianFromDate(c.year, c.month, c.day), c.julian)
        << c.year << "-" << c.month << "-" << c.day;
    if (c.julian == 0) continue;
    // No valid date has a part of -1, so an output left unwritten shows up as a mismatch.
    int32_t y = -1, m = -1, d = -1;
    hs()->dateFromJulian(c.julian, &y, &m, &d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

// Every day of the range goes there and back, one day after the other.
TEST(Dates, EveryDayRoundTrips) {
  // One before the first day, so that the first date found must be kJulianFirst itself.
  int32_t prev = zx::rt::kJulianFirst - 1;
  for (int32_t y = 1; y <= 9999; ++y)
    for (int32_t m = 1; m <= 12; ++m)
      for (int32_t d = 1; d <= 31; ++d) {
        int32_t j = zx::rt::julianFromDate(y, m, d);
        // Each month is tried up to 31, so dates such as April 31 give 0 and are passed over
        // without moving prev.
        if (j == 0) continue;
        ASSERT_EQ(j, prev + 1) << y << "-" << m << "-" << d;
        int32_t yy, mm, dd;
        ASSERT_TRUE(zx::rt::dateFromJulian(j, &yy, &mm, &dd));
        ASSERT_TRUE(yy == y && mm == m && dd == d) << j;
        prev = j;
      }
  EXPECT_EQ(prev, zx::rt::kJulianLast);
}

TEST(Dates, OutsideTheRangeIsNoDate) {
  for (int32_t j : {0, -1, zx::rt::kJulianFirst - 1, zx::rt::kJulianLast + 1, INT32_MAX, INT32_MIN}) {
    int32_t y = -1, m = -1, d = -1;
    hs()->dateFromJulian(j, &y, &m, &d);
    EXPECT_TRUE(y == 0 && m == 0 && d == 0) << j;
    char digits[9];
    hs()->dateDigits(j, digits);
    EXPECT_STREQ(digits, "        ") << j;
  }
  hs()->dateFromJulian(2451545, nullptr, nullptr, nullptr);
  hs()->dateDigits(2451545, nullptr);
}

TEST(Dates, Digits) {
  struct Case {
    int32_t julian;
    const char* digits;
  } cases[] = {{2451545, "20000101"}, {2460370, "20240229"}, {1721426, "00010101"},
               {5373484, "99991231"}, {2440588, "19700101"}};
  for (const Case& c : cases) {
    char digits[9];
    // With no zero byte in the buffer, the comparison holds only if the service writes the
    // terminator into digits[8].
    std::memset(digits, 'x', sizeof digits);
    hs()->dateDigits(c.julian, digits);
    EXPECT_STREQ(digits, c.digits);
  }
}

TEST(Dates, TodayIsTheLocalDateUnlessFixed) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int32_t expect = hs()->julianFromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  int32_t got = hs()->today();
  EXPECT_TRUE(got == expect || got == expect + 1);  // midnight may pass between the two
  zx::rt::setFixedToday(2460370);
  EXPECT_EQ(hs()->today(), 2460370);
  // 0 returns to the clock; the fixed day would otherwise stay for whatever asks next.
  zx::rt::setFixedToday(0);
  EXPECT_GE(hs()->today(), expect);
}

}  // namespace
