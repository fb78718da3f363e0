/*
** Number functions and the functions that take a value of any kind:
** STR and STRZERO, VAL, ABS, INT, ROUND, MOD, SQRT, MAX, MIN, EMPTY,
** VALTYPE and EVAL.
**
** Layout: number text, number arithmetic, values of any kind, blocks.
**
** Number text always comes from the host's __Str service, the one rule for
** writing numbers in the runtime (index keys are built from the same text).
*/
#include <charconv>
#include <cmath>
#include <string>

#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

constexpr int64_t kDefaultStrWidth = 10;  // STR() without a width
constexpr int64_t kMaxStrWidth = 255;     // widest STR() text
constexpr int32_t kMaxRoundDigits = 15;   // ROUND() rounds to at most this many places

const Node& kidNode(Ctx& c, const Node& n, int k) {
  return c.prog->nodes[static_cast<size_t>(n.kid[k])];
}

int64_t truncated(const Item* v) {
  double d = std::trunc(numOf(v));
  if (!(d > -1e9)) return -1000000000;
  if (!(d < 1e9)) return 1000000000;
  return static_cast<int64_t>(d);
}

// Width and decimals of STR and STRZERO, checked; false after a failure.
bool strShape(Ctx& c, Node& n, const Item* const* a, int32_t* width, int32_t* decimals) {
  int64_t w = n.kidCount > 1 ? truncated(a[1]) : kDefaultStrWidth;
  int64_t d = n.kidCount > 2 ? truncated(a[2]) : 0;
  if (w < 1 || w > kMaxStrWidth) {
    failAt(c, kidNode(c, n, 1), EXPR_ERR_RANGE,
           "the width must be from 1 to " + std::to_string(kMaxStrWidth) + ", not " +
               std::to_string(w));
    return false;
  }
  if (d < 0 || d >= w) {
    failAt(c, kidNode(c, n, 2), EXPR_ERR_RANGE,
           "the decimals must be from 0 to one less than the width, not " + std::to_string(d));
    return false;
  }
  *width = static_cast<int32_t>(w);
  *decimals = static_cast<int32_t>(d);
  return true;
}

}  // namespace

/* Number text. */

ZX_EXPR_FN(fnStr) {
  int32_t w = 0, d = 0;
  if (!strShape(c, n, a, &w, &d)) return nullptr;
  numberText(c.hs, a[0], w, d, &c.prog->scratch);
  return putStr(c, n, c.prog->scratch);
}

// STR with leading zeros: a sign goes before them.
ZX_EXPR_FN(fnStrZero) {
  int32_t w = 0, d = 0;
  if (!strShape(c, n, a, &w, &d)) return nullptr;
  std::string& out = c.prog->scratch;
  numberText(c.hs, a[0], w, d, &out);
  size_t lead = out.find_first_not_of(' ');
  if (lead == std::string::npos) lead = out.size();
  if (lead < out.size() && out[lead] == '-') {
    out[lead] = '0';
    for (size_t i = 0; i < lead; i++) out[i] = '0';
    out[0] = '-';
  } else {
    for (size_t i = 0; i < lead; i++) out[i] = '0';
  }
  return putStr(c, n, out);
}

// The number at the front of a text: blanks, a sign, digits, a point and
// digits; whatever follows is ignored, and no digits at all give 0.
ZX_EXPR_FN(fnVal) {
  const char* t = strText(a[0]);
  size_t len = strLen(a[0]), i = 0;
  while (i < len && (t[i] == ' ' || t[i] == '\t')) i++;
  bool negative = false;
  if (i < len && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::string digits;
  size_t whole = 0;
  while (i < len && t[i] >= '0' && t[i] <= '9') {
    digits += t[i++];
    whole++;
  }
  int32_t decimals = 0;
  if (i < len && t[i] == '.') {
    digits += t[i++];
    while (i < len && t[i] >= '0' && t[i] <= '9') {
      digits += t[i++];
      decimals++;
    }
  }
  if (whole + static_cast<size_t>(decimals) == 0) return putInt(c, n, 0);
  if (decimals == 0 && whole <= 18) {
    int64_t v = 0;
    for (size_t k = 0; k < whole; k++) v = v * 10 + (digits[k] - '0');
    return putInt(c, n, negative ? -v : v);
  }
  if (whole == 0) digits.insert(digits.begin(), '0');
  double v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc()) {
    // Out of range: too small to hold when no digit before the point is
    // more than 0, which is 0; otherwise too large.
    if (digits.find_first_not_of('0') < digits.find('.')) {
      return fail(c, n, EXPR_ERR_OVERFLOW, "the number is too large");
    }
    v = 0;
  }
  return putNum(c, n, negative ? -v : v, decimals);
}

/* Number arithmetic. */

ZX_EXPR_FN(fnAbs) {
  const Item* v = a[0];
  if (isWhole(v)) {
    if (v->v.l >= 0) return v;
    if (v->v.l != INT64_MIN) return putInt(c, n, -v->v.l);
    return putNum(c, n, -numOf(v), 0);
  }
  if (v->v.d >= 0) return v;
  c.hs->putNumber(&n.val, -v->v.d, v->width, v->decimals);
  return &n.val;
}

ZX_EXPR_FN(fnInt) {
  if (isWhole(a[0])) return a[0];
  return putWholeOrNum(c, n, std::trunc(a[0]->v.d));
}

// Half away from zero, decided on the number's shortest decimal text (the
// host's number-to-text rule), so that 2.675 rounds to 2.68 as typed.
ZX_EXPR_FN(fnRound) {
  double x = numOf(a[0]);
  int64_t places = truncated(a[1]);
  if (places > kMaxRoundDigits) places = kMaxRoundDigits;
  if (places < -kMaxRoundDigits) places = -kMaxRoundDigits;
  if (isWhole(a[0]) && places >= 0) return a[0];
  double scale = places < 0 ? std::pow(10.0, static_cast<double>(-places)) : 1.0;
  char buf[512];
  size_t len = c.hs->numberToText(x / scale, 0, places < 0 ? 0 : static_cast<int32_t>(places),
                                  buf, sizeof buf);
  double v = 0;
  auto res = std::from_chars(buf, buf + len, v);
  if (len == 0 || res.ec != std::errc()) {
    return fail(c, n, EXPR_ERR_OVERFLOW, "the number is too large to be rounded");
  }
  v *= scale;
  if (places <= 0) return putWholeOrNum(c, n, v);
  return putNum(c, n, v, static_cast<int32_t>(places));
}

ZX_EXPR_FN(fnCeiling) {
  if (isWhole(a[0])) return a[0];
  return putWholeOrNum(c, n, std::ceil(a[0]->v.d));
}

ZX_EXPR_FN(fnFloor) {
  if (isWhole(a[0])) return a[0];
  return putWholeOrNum(c, n, std::floor(a[0]->v.d));
}

ZX_EXPR_FN(fnSign) {
  double x = numOf(a[0]);
  return putInt(c, n, x > 0 ? 1 : (x < 0 ? -1 : 0));
}

// MOD: the remainder has the sign of the divisor (the '%' operator's has
// the sign of the dividend).
ZX_EXPR_FN(fnMod) {
  if (numOf(a[1]) == 0) {
    return failAt(c, kidNode(c, n, 1), EXPR_ERR_ZERO_DIVIDE, "the divisor of MOD() is 0");
  }
  if (isWhole(a[0]) && isWhole(a[1])) {
    int64_t x = a[0]->v.l, y = a[1]->v.l;
    if (y == -1) return putInt(c, n, 0);
    int64_t r = x % y;
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return putInt(c, n, r);
  }
  double x = numOf(a[0]), y = numOf(a[1]);
  double r = std::fmod(x, y);
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  int32_t d = decOf(a[0]) > decOf(a[1]) ? decOf(a[0]) : decOf(a[1]);
  return putNum(c, n, r, d);
}

ZX_EXPR_FN(fnSqrt) {
  double x = numOf(a[0]);
  if (x < 0) {
    return failAt(c, kidNode(c, n, 0), EXPR_ERR_RANGE, "SQRT() of a negative number");
  }
  return putInexact(c, n, std::sqrt(x), decOf(a[0]));
}

/* Values of any kind. */

namespace {

// Orders two values of the same kind; false when the kinds differ.
bool order(Ctx& c, const Item* x, const Item* y, int* result) {
  if (isNumber(x) && isNumber(y)) {
    double p = numOf(x), q = numOf(y);
    if (isWhole(x) && isWhole(y)) *result = x->v.l < y->v.l ? -1 : (x->v.l > y->v.l);
    else *result = p < q ? -1 : (p > q);
    return true;
  }
  if (x->type == ITEM_DATE && y->type == ITEM_DATE) {
    *result = x->v.l < y->v.l ? -1 : (x->v.l > y->v.l);
    return true;
  }
  if (x->type == ITEM_STRING && y->type == ITEM_STRING) {
    size_t lx = strLen(x), ly = strLen(y);
    size_t common = lx < ly ? lx : ly;
    int r = common ? c.hs->compareBytes(strText(x), strText(y), common) : 0;
    *result = r != 0 ? r : (lx < ly ? -1 : (lx > ly));
    return true;
  }
  return false;
}

const Item* pick(Ctx& c, Node& n, const Item* const* a, bool largest) {
  int r = 0;
  if (!order(c, a[0], a[1], &r)) {
    return failAt(c, kidNode(c, n, 1), EXPR_ERR_TYPE,
                  std::string("the arguments of ") + n.fn->name + "() must be of one kind, not " +
                      kindName(kindOfType(a[0]->type)) + " and " +
                      kindName(kindOfType(a[1]->type)));
  }
  if (largest) return r >= 0 ? a[0] : a[1];
  return r <= 0 ? a[0] : a[1];
}

}  // namespace

ZX_EXPR_FN(fnMax) { return pick(c, n, a, true); }
ZX_EXPR_FN(fnMin) { return pick(c, n, a, false); }

// Blank text (spaces, tabs, line ends), 0, the empty date, .F. and no value.
ZX_EXPR_FN(fnEmpty) {
  const Item* v = a[0];
  bool empty;
  switch (v->type) {
    case ITEM_STRING: {
      const char* t = strText(v);
      size_t len = strLen(v), i = 0;
      while (i < len && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) i++;
      empty = i == len;
      break;
    }
    case ITEM_INTEGER:
    case ITEM_LONG: empty = v->v.l == 0; break;
    case ITEM_FLOAT: empty = v->v.d == 0; break;
    case ITEM_DATE:
    case ITEM_LOGICAL: empty = v->v.l == 0; break;
    case ITEM_BLOCK:
    case ITEM_NATIVE: empty = false; break;
    default: empty = true; break;
  }
  return putLog(c, n, empty);
}

ZX_EXPR_FN(fnValType) {
  const char* letter;
  switch (kindOfType(a[0]->type)) {
    case K_STRING: letter = "C"; break;
    case K_NUMBER: letter = "N"; break;
    case K_DATE: letter = "D"; break;
    case K_LOGICAL: letter = "L"; break;
    case K_BLOCK: letter = "B"; break;
    default: letter = "U"; break;
  }
  return putStr(c, n, letter, 1);
}

/* Blocks. */

ZX_EXPR_FN(fnEval) {
  const Item* b = a[0];
  if (b->type == ITEM_NATIVE) {
    const NativeBlock* nb = static_cast<const NativeBlock*>(b->v.p);
    if (!nb || !nb->call) return fail(c, n, EXPR_ERR_BLOCK, "the native block has no function");
    int32_t status = nb->call(c.lpa, nb->user, &n.val);
    if (status != 0) return failMethod(c, n, status, "the native block");
    return &n.val;
  }
  Program* inner = programOf(b);
  if (!inner) return fail(c, n, EXPR_ERR_BLOCK, "the block was not compiled by this runtime");
  return evalProgram(c, inner);
}

}  // namespace zx::rt::expr
