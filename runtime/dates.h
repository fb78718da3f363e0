/*
** The calendar behind the date services, for runtime code and tests.
** Dates are Julian day numbers of the proleptic Gregorian calendar, years
** 1 to 9999; 0 is the empty date.
*/
#ifndef ZX_RUNTIME_DATES_H
#define ZX_RUNTIME_DATES_H

#include <cstdint>

namespace zx::rt {

constexpr int32_t kJulianFirst = 1721426;  // 0001-01-01
constexpr int32_t kJulianLast = 5373484;   // 9999-12-31
constexpr int32_t kJulian2000 = 2451545;   // 2000-01-01

// The day number of a calendar date, 0 when there is no such date.
int32_t julianFromDate(int32_t year, int32_t month, int32_t day);
// The calendar date of a day number; 0, 0, 0 for the empty date and for
// numbers outside years 1 to 9999.  Returns whether it was a date.
bool dateFromJulian(int32_t julian, int32_t* year, int32_t* month, int32_t* day);

// The local date today, or the fixed date when one is set.
int32_t today();
// Makes today() answer julian (tests that need a known date of last
// update); 0 goes back to the clock.
void setFixedToday(int32_t julian);

}  // namespace zx::rt

#endif
