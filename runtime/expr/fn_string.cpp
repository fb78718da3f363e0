/*
** String functions: case, parts, trimming, length, padding, searching,
** character codes and character classes.
**
** Layout: shared helpers (counts, value text), case, parts,
** trimming, building, searching, characters.
**
** Counts and positions are taken from numbers by truncation; a count below
** 0 is 0.  A function whose result is its argument unchanged hands the
** argument's Item on rather than copying it.
*/
#include <cmath>
#include <cstring>

#include "runtime/expr/datetext.h"
#include "runtime/expr/functions.h"

namespace zx::rt::expr {

/* Shared helpers. */

namespace {

// A whole count or position from a number, truncated and kept within a
// range where sums of two of them cannot overflow.
int64_t toCount(const Item* v) {
  double d = std::trunc(numOf(v));
  if (!(d > -4e18)) return INT64_C(-4000000000000000000);
  if (!(d < 4e18)) return INT64_C(4000000000000000000);
  return static_cast<int64_t>(d);
}

const Item* tooLong(Ctx& c, Node& n, int64_t length) {
  return fail(c, n, EXPR_ERR_TOO_LONG,
              "the result would be " + std::to_string(length) + " bytes long; at most " +
                  std::to_string(kMaxStringLength) + " are allowed");
}

const Item* sub(Ctx& c, Node& n, const Item* s, size_t from, size_t count) {
  if (from == 0 && count == strLen(s)) return s;
  return putStr(c, n, strText(s) + from, count);
}

}  // namespace

void numberText(const HostServices* hs, const Item* number, int32_t width, int32_t decimals,
                std::string* out) {
  char buf[1024];
  size_t len = hs->__Str(number, width, decimals, buf, sizeof buf);
  if (len >= sizeof buf) len = std::strlen(buf);
  out->assign(buf, len);
}

void valueText(Ctx& c, const Item* v, std::string* out) {
  switch (v->type) {
    case ITEM_STRING: out->assign(strText(v), strLen(v)); return;
    case ITEM_INTEGER:
    case ITEM_LONG:
    case ITEM_FLOAT:
      // width 0: as long as the digits need, so that a number wider than
      // its own width still shows them rather than asterisks
      numberText(c.hs, v, 0, decOf(v), out);
      return;
    case ITEM_DATE: out->assign(americanDate(dateOf(v))); return;
    case ITEM_LOGICAL: out->assign(1, v->v.l ? 'T' : 'F'); return;
    default: out->clear(); return;
  }
}

/* Case: the letters of the code page the texts are in (casesOf). */

namespace {

const Item* mapCase(Ctx& c, Node& n, const Item* s, const uint8_t (&map)[256]) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(strText(s));
  size_t len = strLen(s);
  size_t i = 0;
  while (i < len && map[t[i]] == t[i]) i++;
  if (i == len) return s;
  std::string& out = c.prog->scratch;
  out.resize(len);
  std::memcpy(out.data(), t, i);
  for (; i < len; i++) out[i] = static_cast<char>(map[t[i]]);
  return putStr(c, n, out);
}

}  // namespace

ZX_EXPR_FN(fnUpper) { return mapCase(c, n, a[0], casesOf(c).upper); }
ZX_EXPR_FN(fnLower) { return mapCase(c, n, a[0], casesOf(c).lower); }

/* Parts.  SUBSTR's start counts from 1; 0 is taken as 1 and a negative
** start counts from the end. */

ZX_EXPR_FN(fnSubstr) {
  int64_t len = static_cast<int64_t>(strLen(a[0]));
  int64_t start = toCount(a[1]);
  if (start < 0) start = len + start + 1;
  if (start < 1) start = 1;
  if (start > len) return putStr(c, n, "", 0);
  int64_t rest = len - start + 1;
  int64_t count = n.kidCount > 2 ? toCount(a[2]) : rest;
  if (count <= 0) return putStr(c, n, "", 0);
  if (count > rest) count = rest;
  return sub(c, n, a[0], static_cast<size_t>(start - 1), static_cast<size_t>(count));
}

ZX_EXPR_FN(fnLeft) {
  int64_t len = static_cast<int64_t>(strLen(a[0]));
  int64_t count = toCount(a[1]);
  if (count <= 0) return putStr(c, n, "", 0);
  return sub(c, n, a[0], 0, static_cast<size_t>(count < len ? count : len));
}

ZX_EXPR_FN(fnRight) {
  int64_t len = static_cast<int64_t>(strLen(a[0]));
  int64_t count = toCount(a[1]);
  if (count <= 0) return putStr(c, n, "", 0);
  if (count > len) count = len;
  return sub(c, n, a[0], static_cast<size_t>(len - count), static_cast<size_t>(count));
}

/* Trimming: blanks are spaces. */

ZX_EXPR_FN(fnTrim) {
  const char* t = strText(a[0]);
  size_t len = strLen(a[0]);
  while (len > 0 && t[len - 1] == ' ') len--;
  return sub(c, n, a[0], 0, len);
}

ZX_EXPR_FN(fnLtrim) {
  const char* t = strText(a[0]);
  size_t len = strLen(a[0]), i = 0;
  while (i < len && t[i] == ' ') i++;
  return sub(c, n, a[0], i, len - i);
}

ZX_EXPR_FN(fnAlltrim) {
  const char* t = strText(a[0]);
  size_t len = strLen(a[0]), i = 0;
  while (len > 0 && t[len - 1] == ' ') len--;
  while (i < len && t[i] == ' ') i++;
  return sub(c, n, a[0], i, len - i);
}

ZX_EXPR_FN(fnLen) { return putInt(c, n, static_cast<int64_t>(strLen(a[0]))); }

/* Building. */

ZX_EXPR_FN(fnSpace) {
  int64_t count = toCount(a[0]);
  if (count <= 0) return putStr(c, n, "", 0);
  if (count > static_cast<int64_t>(kMaxStringLength)) return tooLong(c, n, count);
  std::string& out = c.prog->scratch;
  out.assign(static_cast<size_t>(count), ' ');
  return putStr(c, n, out);
}

ZX_EXPR_FN(fnReplicate) {
  int64_t times = toCount(a[1]);
  int64_t len = static_cast<int64_t>(strLen(a[0]));
  if (times <= 0 || len == 0) return putStr(c, n, "", 0);
  if (times > static_cast<int64_t>(kMaxStringLength) / len) {
    return fail(c, n, EXPR_ERR_TOO_LONG,
                "the result would be longer than the " + std::to_string(kMaxStringLength) +
                    " bytes allowed");
  }
  std::string& out = c.prog->scratch;
  out.clear();
  for (int64_t i = 0; i < times; i++) out.append(strText(a[0]), static_cast<size_t>(len));
  return putStr(c, n, out);
}

namespace {

enum class Pad { Left, Right, Centre };

const Item* pad(Ctx& c, Node& n, const Item* const* a, Pad how) {
  int64_t width = toCount(a[1]);
  if (width <= 0) return putStr(c, n, "", 0);
  if (width > static_cast<int64_t>(kMaxStringLength)) return tooLong(c, n, width);
  char fill = ' ';
  if (n.kidCount > 2 && strLen(a[2]) > 0) fill = strText(a[2])[0];
  size_t w = static_cast<size_t>(width);
  if (a[0]->type == ITEM_STRING && strLen(a[0]) >= w) return sub(c, n, a[0], 0, w);
  std::string_view text;
  if (a[0]->type == ITEM_STRING) {
    text = std::string_view(strText(a[0]), strLen(a[0]));
  } else {
    valueText(c, a[0], &c.prog->side);
    text = c.prog->side;
  }
  std::string& out = c.prog->scratch;
  if (text.size() >= w) return putStr(c, n, text.data(), w);
  size_t gap = w - text.size();
  size_t left = how == Pad::Left ? gap : (how == Pad::Centre ? gap / 2 : 0);
  out.assign(left, fill);
  out += text;
  out.append(gap - left, fill);
  return putStr(c, n, out);
}

}  // namespace

ZX_EXPR_FN(fnPadl) { return pad(c, n, a, Pad::Left); }
ZX_EXPR_FN(fnPadr) { return pad(c, n, a, Pad::Right); }
ZX_EXPR_FN(fnPadc) { return pad(c, n, a, Pad::Centre); }

ZX_EXPR_FN(fnStuff) {
  int64_t len = static_cast<int64_t>(strLen(a[0]));
  int64_t start = toCount(a[1]);
  int64_t del = toCount(a[2]);
  if (start < 1) start = 1;
  if (start > len + 1) start = len + 1;
  if (del < 0) del = 0;
  if (del > len - start + 1) del = len - start + 1;
  size_t insLen = strLen(a[3]);
  size_t total = static_cast<size_t>(len - del) + insLen;
  if (total > kMaxStringLength) return tooLong(c, n, static_cast<int64_t>(total));
  std::string& out = c.prog->scratch;
  out.assign(strText(a[0]), static_cast<size_t>(start - 1));
  out.append(strText(a[3]), insLen);
  out.append(strText(a[0]) + start - 1 + del, static_cast<size_t>(len - (start - 1) - del));
  return putStr(c, n, out);
}

/* Searching: positions count from 1, 0 = not found; an empty needle is
** never found. */

ZX_EXPR_FN(fnAt) {
  size_t ln = strLen(a[0]);
  if (ln == 0) return putInt(c, n, 0);
  return putInt(c, n, static_cast<int64_t>(
                          c.hs->findText(strText(a[0]), ln, strText(a[1]), strLen(a[1]))));
}

ZX_EXPR_FN(fnRat) {
  size_t ln = strLen(a[0]), lh = strLen(a[1]);
  if (ln == 0 || ln > lh) return putInt(c, n, 0);
  const char* needle = strText(a[0]);
  const char* hay = strText(a[1]);
  for (size_t i = lh - ln + 1; i-- > 0;) {
    if (std::memcmp(hay + i, needle, ln) == 0) return putInt(c, n, static_cast<int64_t>(i + 1));
  }
  return putInt(c, n, 0);
}

/* Sound and patterns. */

namespace {

char soundexDigit(unsigned char ch) {
  switch (ch) {
    case 'B': case 'F': case 'P': case 'V': return '1';
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
    case 'D': case 'T': return '3';
    case 'L': return '4';
    case 'M': case 'N': return '5';
    case 'R': return '6';
    default: return 0;  // vowels, H, W, Y
  }
}

bool isAsciiLetter(unsigned char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
unsigned char asciiUpper(unsigned char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<unsigned char>(ch - 32) : ch; }

// '*' any run of characters, '?' any one character.
bool like(const char* p, size_t lp, const char* t, size_t lt) {
  size_t i = 0, j = 0, star = SIZE_MAX, mark = 0;
  while (j < lt) {
    if (i < lp && (p[i] == '?' || p[i] == t[j])) {
      i++;
      j++;
    } else if (i < lp && p[i] == '*') {
      star = i++;
      mark = j;
    } else if (star != SIZE_MAX) {
      i = star + 1;
      j = ++mark;
    } else {
      return false;
    }
  }
  while (i < lp && p[i] == '*') i++;
  return i == lp;
}

}  // namespace

// The American sound code: the first letter and three digits.  Leading
// blanks are skipped, the first character that is not a letter ends the
// word, and a word that does not start with a letter gives "0000".
ZX_EXPR_FN(fnSoundex) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(strText(a[0]));
  size_t len = strLen(a[0]), i = 0;
  while (i < len && t[i] == ' ') i++;
  char code[5] = {'0', '0', '0', '0', '\0'};
  if (i < len && isAsciiLetter(t[i])) {
    code[0] = static_cast<char>(asciiUpper(t[i]));
    char last = soundexDigit(static_cast<unsigned char>(code[0]));
    int k = 1;
    for (i++; i < len && k < 4 && isAsciiLetter(t[i]); i++) {
      unsigned char ch = asciiUpper(t[i]);
      char d = soundexDigit(ch);
      if (d && d != last) code[k++] = d;
      if (ch != 'H' && ch != 'W') last = d;  // H and W do not separate equal codes
    }
  }
  return putStr(c, n, code, 4);
}

ZX_EXPR_FN(fnLike) {
  return putLog(c, n, like(strText(a[0]), strLen(a[0]), strText(a[1]), strLen(a[1])));
}

/* Characters. */

ZX_EXPR_FN(fnAsc) {
  if (strLen(a[0]) == 0) return putInt(c, n, 0);
  return putInt(c, n, static_cast<unsigned char>(strText(a[0])[0]));
}

ZX_EXPR_FN(fnChr) {
  double v = std::trunc(numOf(a[0]));
  if (!(v >= 0 && v <= 255)) {
    return failAt(c, c.prog->nodes[static_cast<size_t>(n.kid[0])], EXPR_ERR_RANGE,
                  "CHR() takes a character code from 0 to 255");
  }
  char ch = static_cast<char>(static_cast<unsigned char>(v));
  return putStr(c, n, &ch, 1);
}

namespace {

bool hasKind(const Ctx& c, const Item* s, uint8_t kind) {
  return strLen(s) && (casesOf(c).kind[static_cast<unsigned char>(strText(s)[0])] & kind) != 0;
}

unsigned char firstChar(const Item* s) {
  return strLen(s) ? static_cast<unsigned char>(strText(s)[0]) : 0;
}

}  // namespace

ZX_EXPR_FN(fnIsAlpha) { return putLog(c, n, hasKind(c, a[0], CASE_LETTER)); }
ZX_EXPR_FN(fnIsDigit) {
  unsigned char ch = firstChar(a[0]);
  return putLog(c, n, ch >= '0' && ch <= '9');
}
ZX_EXPR_FN(fnIsUpper) { return putLog(c, n, hasKind(c, a[0], CASE_UPPER)); }
ZX_EXPR_FN(fnIsLower) { return putLog(c, n, hasKind(c, a[0], CASE_LOWER)); }

}  // namespace zx::rt::expr
