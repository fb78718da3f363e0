/*
** Dates as the expression language writes and reads them: the two literal
** forms, the American MM/DD/YY text of DTOC and CTOD, and the names of days
** and months.  Day numbers and calendar checks come from the host's date
** services, so one calendar governs the whole runtime.
**
** Two-digit years: 00 to 49 are 2000 to 2049, 50 to 99 are 1950 to 1999.
*/
#ifndef ZX_RUNTIME_EXPR_DATETEXT_H
#define ZX_RUNTIME_EXPR_DATETEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zx::rt::expr {

constexpr int32_t kPivotYear = 50;  // two-digit years below are 20YY, the others 19YY

// The content of a date literal {...}: "" (the empty date), YYYY-MM-DD,
// MM/DD/YY or MM/DD/YYYY.  True with *julian set (0 for the empty date);
// false with *why set when it names no date.
bool parseDateLiteral(std::string_view text, int32_t* julian, std::string* why);

// CTOD: "MM/DD/YY" or "MM/DD/YYYY", any one non-digit as separator.  Blank
// text and text that names no date give the empty date (0).
int32_t parseAmericanDate(std::string_view text);

// DTOC: "MM/DD/YY"; "  /  /  " for the empty date.
std::string americanDate(int32_t julian);

// The year of a two-digit year under the pivot rule.
int32_t expandYear(int32_t yy);

// 1 (Sunday) to 7 (Saturday); 0 for the empty date.
int32_t dayOfWeek(int32_t julian);
const char* dayName(int32_t dow);      // "Sunday" ... ; "" for 0
const char* monthName(int32_t month);  // "January" ... ; "" outside 1..12

// Bounds of the day numbers a date may hold: 0001-01-01 and 9999-12-31.
int32_t minJulian();
int32_t maxJulian();

}  // namespace zx::rt::expr

#endif
