/*
** Numbers as text, and the small text services: find-text, compare-bytes,
** name-adjust.
**
** A number's text is the xBase form: an optional '-', the integer digits
** (at least "0"), and '.' with the given number of decimals, right-aligned
** in the width; a text longer than the width is the width in asterisks.
** Rounding is half away from zero and is decided on the shortest decimal
** text that reads back as the same double, so 2.675 (stored as
** 2.67499999...) rounds to 2.68 as the user who typed it expects.  Whole
** numbers of types 1 and 12 are written from their 64-bit value, without a
** detour through double.
**
** Layout of this file:
**   1. decimal digits of a value
**   2. rounding and layout
**   3. number-to-text and __Str
**   4. find, compare, name-adjust
**   5. installation
*/
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/install.h"

namespace zx::rt {
namespace {

constexpr int32_t kDefaultWidth = 10;  // xBase STR() width of a number without its own

/* 1. Decimal digits of a value: magnitude = 0.digits x 10^point.  Fixed
** room and no heap: number text is made for every numeric field written
** and every numeric key built. */
constexpr int kMaxDigits = 24;  // a double's shortest text has 17, an int64 19, plus a carry

struct Decimal {
  bool negative = false;         // sign of the value
  char digits[kMaxDigits] = {};  // significant digits, no leading or trailing zero
  int count = 0;                 // digits used; 0 for zero
  int point = 0;                 // digits before the decimal point
};

void trimZeros(Decimal& d) {
  while (d.count > 0 && d.digits[d.count - 1] == '0') d.count--;
}

Decimal decimalOf(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  char buf[64];
  // Shortest round-trip form, e.g. "2.675e+00".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.' && d.count < kMaxDigits - 1) d.digits[d.count++] = *p;
  int exponent = 0;
  if (p < res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exponent);
  d.point = exponent + 1;
  trimZeros(d);
  return d;
}

Decimal decimalOf(int64_t value) {
  Decimal d;
  d.negative = value < 0;
  uint64_t magnitude = d.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (magnitude == 0) return d;
  auto res = std::to_chars(d.digits, d.digits + kMaxDigits - 1, magnitude);
  d.count = static_cast<int>(res.ptr - d.digits);
  d.point = d.count;
  trimZeros(d);
  return d;
}

/* 2. Rounding and layout. */

// Keeps `decimals` digits after the point, rounding half away from zero.
void roundTo(Decimal& d, int32_t decimals) {
  int64_t keep = int64_t{d.point} + decimals;  // significant digits that stay
  if (keep < 0) {
    d.count = 0;  // below half of the last place kept
    return;
  }
  if (keep >= d.count) return;
  bool up = d.digits[keep] >= '5';
  d.count = static_cast<int>(keep);
  if (up) {
    int i = d.count;
    while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
    if (i == 0) {
      // All nines (or nothing kept): the value becomes 1 in the next place.
      d.digits[0] = '1';
      d.count = 1;
      d.point++;
    } else {
      d.digits[i - 1]++;
    }
  }
  trimZeros(d);
}

// The digit at a position of the significant digits; zeros lie beyond them.
char digitAt(const Decimal& d, int64_t position) {
  return position >= 0 && position < d.count ? d.digits[position] : '0';
}

// Writes the rounded value right-aligned in width (width <= 0: its own
// length); a text wider than the width is the width in asterisks.  A value
// that rounds to zero has no sign.  Returns the length written, or 0 with
// an empty buffer when the buffer cannot hold the text and its NUL.
size_t emit(const Decimal& d, int32_t decimals, int32_t width, char* buffer, size_t size) {
  bool sign = d.negative && d.count > 0;
  bool wholePart = d.point > 0 && d.count > 0;  // else the integer part is "0"
  uint64_t integerDigits = wholePart ? static_cast<uint64_t>(d.point) : 1;
  uint64_t length = (sign ? 1 : 0) + integerDigits + (decimals > 0 ? 1 + uint64_t(decimals) : 0);
  uint64_t total = width > 0 ? static_cast<uint64_t>(width) : length;
  if (total + 1 > size) {
    buffer[0] = 0;
    return 0;
  }
  if (length > total) {
    std::memset(buffer, '*', total);
    buffer[total] = 0;
    return total;
  }
  char* out = buffer;
  std::memset(out, ' ', total - length);
  out += total - length;
  if (sign) *out++ = '-';
  if (wholePart) {
    for (int64_t i = 0; i < d.point; ++i) *out++ = digitAt(d, i);
  } else {
    *out++ = '0';
  }
  if (decimals > 0) {
    *out++ = '.';
    for (int64_t i = 0; i < decimals; ++i) *out++ = digitAt(d, d.point + i);
  }
  *out = 0;
  return total;
}

/* 3. number-to-text and __Str. */

// decimals < 0: as many as the value's shortest exact text needs.
size_t decimalToText(Decimal d, int32_t width, int32_t decimals, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  if (decimals < 0) decimals = d.count > d.point ? d.count - d.point : 0;
  roundTo(d, decimals);
  return emit(d, decimals, width, buffer, size);
}

// A value that is not a number (infinite, NaN) has no digits to show.
size_t notANumber(int32_t width, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  if (width <= 0) width = kDefaultWidth;
  if (static_cast<size_t>(width) + 1 > size) {
    buffer[0] = 0;
    return 0;
  }
  std::memset(buffer, '*', static_cast<size_t>(width));
  buffer[width] = 0;
  return static_cast<size_t>(width);
}

// The digits of a value that an integer n over 10^decimals gives exactly
// (n / 10^decimals, both exact, rounds to the value), as a field's number
// nearly always is; false for any other value.  Below 2^52 two texts with
// that many decimals lie further apart than the value's rounding, so the
// value's shortest text is n's digits (its zeros trimmed), and rounding it
// to `decimals` places changes nothing: the same digits decimalOf and
// roundTo give, without the search for the shortest text.
bool exactDecimal(double value, int32_t decimals, Decimal* d) {
  static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (decimals < 0 || decimals > 15 || value == 0) return false;
  double x = std::fabs(value) * kPowers[decimals];
  if (!(x < 4503599627370496.0)) return false;  // 2^52
  double n = std::nearbyint(x);
  if (n == 0 || n / kPowers[decimals] != std::fabs(value)) return false;
  *d = decimalOf(static_cast<int64_t>(n));
  d->negative = value < 0;
  d->point -= decimals;
  return true;
}

size_t hostNumberToText(double value, int32_t width, int32_t decimals, char* buffer, size_t size) {
  if (!std::isfinite(value)) return notANumber(width, buffer, size);
  Decimal d;
  if (!exactDecimal(value, decimals, &d)) d = decimalOf(value);
  return decimalToText(d, width, decimals, buffer, size);
}

// Width < 0 takes the value's own layout: its width and decimals when it
// carries them; a whole number without a width is 10 wide, a float
// without one is 10 wide plus its point and decimals.
size_t hostStr(const Item* number, int32_t width, int32_t decimals, char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (number == nullptr) return 0;
  bool whole = number->type == ITEM_INTEGER || number->type == ITEM_LONG;
  if (!whole && number->type != ITEM_FLOAT) return 0;
  if (width < 0) {
    decimals = whole ? 0 : number->decimals;
    width = number->width != 0 ? number->width
                               : kDefaultWidth + (decimals > 0 ? decimals + 1 : 0);
  }
  if (whole) return decimalToText(decimalOf(number->v.l), width, decimals < 0 ? 0 : decimals, buffer, size);
  return hostNumberToText(number->v.d, width, decimals, buffer, size);
}

/* 4. find, compare, name-adjust.  A length above PTRDIFF_MAX is a
** negative one passed as size_t; it names no buffer, so nothing is read. */

bool impossibleLength(size_t length) { return length > static_cast<size_t>(PTRDIFF_MAX); }

size_t hostFindText(const char* needle, size_t needleLength, const char* text, size_t textLength) {
  if (needle == nullptr || text == nullptr || needleLength == 0) return 0;
  if (impossibleLength(needleLength) || impossibleLength(textLength)) return 0;
  size_t at = std::string_view(text, textLength).find(std::string_view(needle, needleLength));
  return at == std::string_view::npos ? 0 : at + 1;
}

// Byte order, unsigned; a missing operand sorts first.  An impossible
// length compares nothing, like length 0.
int32_t hostCompareBytes(const void* a, const void* b, size_t length) {
  if (length == 0 || a == b || impossibleLength(length)) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  int c = std::memcmp(a, b, length);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Names (orders, aliases, fields) are looked up without regard to case,
// so they are kept in one case.  Only ASCII letters change: the upper
// half of the character set differs between the program's code page and
// the table's, and a name must read the same in both.
void hostNameAdjust(char* text) {
  if (text == nullptr) return;
  for (char* p = text; *p != 0; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

}  // namespace

/* 5. Installation. */

void installText(HostServices* s) {
  s->numberToText = hostNumberToText;
  s->__Str = hostStr;
  s->findText = hostFindText;
  s->compareBytes = hostCompareBytes;
  s->nameAdjust = hostNameAdjust;
}

}  // namespace zx::rt
