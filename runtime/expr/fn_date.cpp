/*
** Date functions: DTOS and STOD (the sortable YYYYMMDD form), DTOC and
** CTOD (the American MM/DD/YY form), DATE, and the parts and names of a
** date.  The empty date gives blanks, 0 or "" as each function's kind of
** value has it.
*/
#include "runtime/expr/datetext.h"
#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

void parts(Ctx& c, const Item* d, int32_t* y, int32_t* m, int32_t* day) {
  *y = *m = *day = 0;
  if (dateOf(d) != 0) c.hs->dateFromJulian(dateOf(d), y, m, day);
}

}  // namespace

ZX_EXPR_FN(fnDtos) {
  char digits[9];
  c.hs->dateDigits(dateOf(a[0]), digits);
  return putStr(c, n, digits, 8);
}

// YYYYMMDD; blank text and text that names no day give the empty date.
ZX_EXPR_FN(fnStod) {
  const char* t = strText(a[0]);
  size_t len = strLen(a[0]);
  if (len < 8) return putDate(c, n, 0);
  int32_t v[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  size_t i = 0;
  for (int p = 0; p < 3; p++) {
    for (int k = 0; k < widths[p]; k++, i++) {
      if (t[i] < '0' || t[i] > '9') return putDate(c, n, 0);
      v[p] = v[p] * 10 + (t[i] - '0');
    }
  }
  if (v[0] < 1) return putDate(c, n, 0);
  return putDate(c, n, c.hs->julianFromDate(v[0], v[1], v[2]));
}

ZX_EXPR_FN(fnDtoc) { return putStr(c, n, americanDate(dateOf(a[0]))); }

ZX_EXPR_FN(fnCtod) {
  return putDate(c, n, parseAmericanDate(std::string_view(strText(a[0]), strLen(a[0]))));
}

ZX_EXPR_FN(fnDate) {
  (void)a;
  return putDate(c, n, c.hs->today());
}

ZX_EXPR_FN(fnYear) {
  int32_t y, m, d;
  parts(c, a[0], &y, &m, &d);
  return putInt(c, n, y);
}

ZX_EXPR_FN(fnMonth) {
  int32_t y, m, d;
  parts(c, a[0], &y, &m, &d);
  return putInt(c, n, m);
}

ZX_EXPR_FN(fnDay) {
  int32_t y, m, d;
  parts(c, a[0], &y, &m, &d);
  return putInt(c, n, d);
}

ZX_EXPR_FN(fnDow) { return putInt(c, n, dayOfWeek(dateOf(a[0]))); }

ZX_EXPR_FN(fnCdow) { return putStr(c, n, dayName(dayOfWeek(dateOf(a[0])))); }

ZX_EXPR_FN(fnCmonth) {
  int32_t y, m, d;
  parts(c, a[0], &y, &m, &d);
  return putStr(c, n, monthName(m));
}

}  // namespace zx::rt::expr
