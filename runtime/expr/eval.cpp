/*
** The evaluator: walks a program's tree from the root, building each
** node's value in the node's own Item, and hands back a pointer to the
** Item that holds the result.  A node whose value is one of its operands
** (IIF, unary +, a function that changes nothing) passes the operand's
** pointer on instead of copying it, so that no string gets a second
** reference: a second reference would stop the next evaluation from
** rewriting that string in place.
**
** Layout of this file:
**   1. storing values and failing
**   2. comparisons (strings under the exact setting, numbers, dates)
**   3. arithmetic
**   4. fields of this and of other work areas
**   5. function calls and IIF
**   6. the node dispatch and the program entry
*/
#include "runtime/expr/eval.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/expr/datetext.h"
#include "runtime/expr/errors.h"
#include "runtime/expr/functions.h"
#include "runtime/expr/names.h"
#include "runtime/expr/parser.h"
#include "runtime/workspace.h"

namespace zx::rt::expr {

namespace {
// Multiplication adds the decimals of its operands, so 8 and 9 would give 17; putNum cuts that to
// 15.
constexpr int32_t kMaxDerivedDecimals = 15;  // decimals an operation gives at most
constexpr uint16_t kInexactWholeWidth = 20;  // width of a quotient shown without decimals
}  // namespace

/* 1. Storing values and failing. */

const Item* putStr(Ctx& c, Node& n, const char* text, size_t length) {
  // The length is tested before text is touched, which lets evalAdd and evalSub pass a null text
  // with an excessive length just to get this error.
  if (length > kMaxStringLength) {
    return fail(c, n, EXPR_ERR_TOO_LONG,
                "the result would be " + std::to_string(length) + " bytes long; at most " +
                    std::to_string(kMaxStringLength) + " are allowed");
  }
  c.hs->putString(&n.val, text, length);
  // Success is judged by the type the Item has afterwards: anything but a string is taken as a
  // failed allocation.
  if (n.val.type != ITEM_STRING) return fail(c, n, EXPR_ERR_TOO_LONG, "out of memory for the result");
  return &n.val;
}

const Item* putStr(Ctx& c, Node& n, const std::string& text) {
  return putStr(c, n, text.data(), text.size());
}

const Item* putInt(Ctx& c, Node& n, int64_t value) {
  c.hs->putInteger(&n.val, value);
  return &n.val;
}

const Item* putNum(Ctx& c, Node& n, double value, int32_t decimals) {
  // Catches infinity and NaN alike, so an overflowing sum or product ends as an error and not as a
  // stored value.
  if (!std::isfinite(value)) {
    return fail(c, n, EXPR_ERR_OVERFLOW, "the result is too large to be held");
  }
  if (decimals > kMaxDerivedDecimals) decimals = kMaxDerivedDecimals;
  if (decimals < 0) decimals = 0;
  // -0.0 == 0 is true, so a negative zero is replaced as well.
  c.hs->putNumber(&n.val, value == 0 ? 0.0 : value, 0, decimals);  // no negative zero
  return &n.val;
}

const Item* putInexact(Ctx& c, Node& n, double value, int32_t decimals) {
  // The context's least number of decimals is a floor: with a floor of 2, 1 / 4 gets 2 decimals,
  // while an operand with 4 decimals keeps all 4.
  int32_t least = leastDecimals(c);
  const Item* v = putNum(c, n, value, decimals > least ? decimals : least);
  if (v && n.val.decimals == 0) n.val.width = kInexactWholeWidth;
  return v;
}

const Item* putWholeOrNum(Ctx& c, Node& n, double value) {
  // The bound lies just under the int64_t limit of about 9.223e18, so the cast is always defined.
  // Larger or fractional values are stored as floating numbers.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18) {
    return putInt(c, n, static_cast<int64_t>(value));
  }
  return putNum(c, n, value, 0);
}

const Item* putLog(Ctx& c, Node& n, bool flag) {
  c.hs->putLogical(&n.val, flag ? 1 : 0);
  return &n.val;
}

const Item* putDate(Ctx& c, Node& n, int64_t julian) {
  // 0 is the empty date and skips the bounds. The parameter is 64 bits wide so that an excessive
  // day number is caught here, before the narrowing cast.
  if (julian != 0 && (julian < minJulian() || julian > maxJulian())) {
    return fail(c, n, EXPR_ERR_OVERFLOW, "the date would lie outside the years 1 to 9999");
  }
  c.hs->putDate(&n.val, static_cast<int32_t>(julian));
  return &n.val;
}

const Item* fail(Ctx& c, const Node& n, uint32_t code, const std::string& detail) {
  // The null result lets callers write "return fail(...)"; evalNode's callers pass a null on
  // upwards, so the first error recorded is the one that stands. failAt differs only in pointing
  // at the node's start.
  setError(c.err, code, c.prog->text, n.column, detail);
  return nullptr;
}

const Item* failAt(Ctx& c, const Node& n, uint32_t code, const std::string& detail) {
  setError(c.err, code, c.prog->text, n.start, detail);
  return nullptr;
}

const Item* failMethod(Ctx& c, const Node& n, int32_t status, const char* method) {
  if (c.err) {
    setError(c.err, EXPR_ERR_METHOD, c.prog->text, n.column,
             std::string(method) + " failed with status " + std::to_string(status));
    // Must follow setError, which resets the status to 0. reportError later hands this status back
    // to its caller.
    c.err->status = status;
  }
  return nullptr;
}

namespace {

const Item* typeMismatch(Ctx& c, const Node& n, const Item* a, const Item* b) {
  std::string what = std::string("'") + operatorText(n.op) + "' cannot be applied to ";
  // Unary operators pass a null b, and the message then names one kind only.
  if (b) {
    what += std::string(kindName(kindOfType(a->type))) + " and " + kindName(kindOfType(b->type)) +
            " values";
  } else {
    what += std::string("a ") + kindName(kindOfType(a->type)) + " value";
  }
  return fail(c, n, EXPR_ERR_TYPE, what);
}

/* 2. Comparisons.  Each gives a negative number, 0 or a positive number. */

bool exactSetting(Ctx& c) {
  Item v{};
  c.hs->getSetting(HOST_SETTING_EXACT, &v);
  // A setting that comes back as anything but a logical counts as off.
  bool on = v.type == ITEM_LOGICAL && v.v.l != 0;
  c.hs->releaseValue(&v);
  return on;
}

// Compares text[0, length) with as many blanks, in the host's order.
int compareWithBlanks(const HostServices* hs, const char* text, size_t length) {
  static const char blanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (length > 0) {
    // The tail is compared in pieces of up to 64 bytes: 150 bytes take 64, 64 and 22. The first
    // piece that differs from blanks decides.
    size_t n = length < sizeof blanks ? length : sizeof blanks;
    int r = hs->compareBytes(text, blanks, n);
    if (r != 0) return r;
    text += n;
    length -= n;
  }
  return 0;
}

// Strings under =, <>, <, <=, >, >= (exactOp false) or == (exactOp true).
//  ==          : same length and bytes; trailing blanks count.
//  exact on    : the shorter is taken as padded with blanks.
//  exact off   : only as many characters as the right operand has are
//                compared; an empty right operand equals anything.
int compareStrings(Ctx& c, const Item* a, const Item* b, bool exactOp) {
  const char* ta = strText(a);
  const char* tb = strText(b);
  size_t la = strLen(a), lb = strLen(b);
  size_t common = la < lb ? la : lb;
  // With an empty operand there is nothing in common, and the host is not asked.
  int r = common ? c.hs->compareBytes(ta, tb, common) : 0;
  if (r != 0 || la == lb) return r;
  // The common part is equal here, so the longer string counts as greater; for == it matters only
  // that the result is not 0.
  if (exactOp) return la < lb ? -1 : 1;
  if (exactSetting(c)) {
    // When the tail belongs to b the sign is turned round: for "AB" against "ABC", "C" sorts above
    // a blank, so a is the lesser.
    return la > lb ? compareWithBlanks(c.hs, ta + common, la - common)
                   : -compareWithBlanks(c.hs, tb + common, lb - common);
  }
  // The order of the operands matters: "SMITH" = "SM" gives 0 and holds, "SM" = "SMITH" gives -1
  // and does not.
  return la < lb ? -1 : 0;
}

// Floats agree when they differ by no more than rounding in the last bits,
// so that 0.1 + 0.2 = 0.3 holds as it does in decimal arithmetic.
int compareNumbers(const Item* a, const Item* b) {
  // Whole numbers are compared as integers, because a double cannot tell neighbouring values apart
  // above 2^53.
  if (isWhole(a) && isWhole(b)) return a->v.l < b->v.l ? -1 : (a->v.l > b->v.l ? 1 : 0);
  double x = numOf(a), y = numOf(b);
  if (x == y) return 0;
  // The tolerance grows with the operands. For 0.1 + 0.2 against 0.3 the difference is about
  // 5.6e-17 and the allowance about 2.7e-16. Against 0 the allowance is far smaller than the other
  // operand, so tiny values still differ from 0.
  double scale = std::fmax(std::fabs(x), std::fabs(y));
  if (std::fabs(x - y) <= 4 * DBL_EPSILON * scale) return 0;
  return x < y ? -1 : 1;
}

const Item* evalCompare(Ctx& c, Node& n, const Item* a, const Item* b) {
  int r;
  if (a->type == ITEM_STRING && b->type == ITEM_STRING) {
    if (n.op == Op::Contains) {
      size_t la = strLen(a);
      // An empty left operand is contained in nothing; the test on la settles that before the host
      // searches.
      bool in = la > 0 && c.hs->findText(strText(a), la, strText(b), strLen(b)) > 0;
      return putLog(c, n, in);
    }
    r = compareStrings(c, a, b, n.op == Op::ExactEq);
  } else if (n.op == Op::Contains) {
    return typeMismatch(c, n, a, b);
  } else if (isNumber(a) && isNumber(b)) {
    r = compareNumbers(a, b);
  } else if ((a->type == ITEM_DATE && b->type == ITEM_DATE) ||
             (a->type == ITEM_LOGICAL && b->type == ITEM_LOGICAL)) {
    // Logicals are reduced to 0 or 1 first, so two true values stored as different non-zero
    // numbers are still equal.
    int64_t x = a->type == ITEM_LOGICAL ? (a->v.l != 0) : a->v.l;
    int64_t y = b->type == ITEM_LOGICAL ? (b->v.l != 0) : b->v.l;
    r = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    return typeMismatch(c, n, a, b);
  }
  bool v;
  switch (n.op) {
    case Op::Eq:
    case Op::ExactEq: v = r == 0; break;
    case Op::Ne: v = r != 0; break;
    case Op::Lt: v = r < 0; break;
    case Op::Le: v = r <= 0; break;
    case Op::Gt: v = r > 0; break;
    default: v = r >= 0; break;
  }
  return putLog(c, n, v);
}

/* 3. Arithmetic. */

int32_t maxDec(const Item* a, const Item* b) {
  return decOf(a) > decOf(b) ? decOf(a) : decOf(b);
}

// date + days; the empty date stays empty.
const Item* shiftDate(Ctx& c, Node& n, const Item* date, double days, int sign) {
  if (dateOf(date) == 0) return putDate(c, n, 0);
  // Fractions of a day are dropped towards zero before the sign is applied: adding 1.9 moves the
  // date by 1 day, adding -1.9 moves it back by 1.
  double d = std::trunc(days) * sign;
  // Written as a negated "less than" so that NaN fails too. The bound keeps the cast below
  // defined; putDate then applies the exact calendar limits.
  if (!(std::fabs(d) < 1e8)) {
    return fail(c, n, EXPR_ERR_OVERFLOW, "the date would lie outside the years 1 to 9999");
  }
  return putDate(c, n, dateOf(date) + static_cast<int64_t>(d));
}

const Item* evalAdd(Ctx& c, Node& n, const Item* a, const Item* b) {
  if (a->type == ITEM_STRING && b->type == ITEM_STRING) {
    size_t la = strLen(a), lb = strLen(b);
    if (la + lb > kMaxStringLength) return putStr(c, n, nullptr, la + lb);  // fails
    // The program's additions and subtractions share this buffer. Both operands are already
    // evaluated, so nested ones have finished with it, and each stores its result in its own Item
    // before returning.
    std::string& s = c.prog->scratch;
    s.assign(strText(a), la);
    s.append(strText(b), lb);
    return putStr(c, n, s);
  }
  if (isNumber(a) && isNumber(b)) {
    int64_t r;
    // When the integer sum overflows, the addition falls through to doubles and gives an
    // approximate result instead of an error.
    if (isWhole(a) && isWhole(b) && !__builtin_add_overflow(a->v.l, b->v.l, &r)) {
      return putInt(c, n, r);
    }
    return putNum(c, n, numOf(a) + numOf(b), maxDec(a, b));
  }
  if (a->type == ITEM_DATE && isNumber(b)) return shiftDate(c, n, a, numOf(b), 1);
  if (isNumber(a) && b->type == ITEM_DATE) return shiftDate(c, n, b, numOf(a), 1);
  return typeMismatch(c, n, a, b);
}

const Item* evalSub(Ctx& c, Node& n, const Item* a, const Item* b) {
  if (a->type == ITEM_STRING && b->type == ITEM_STRING) {
    // the left operand's trailing blanks move to the end of the result
    size_t la = strLen(a), lb = strLen(b);
    if (la + lb > kMaxStringLength) return putStr(c, n, nullptr, la + lb);  // fails
    const char* ta = strText(a);
    // "AB  " - "C" keeps 2 characters, appends "C" and then the 2 blanks: "ABC  ". The length is
    // always la + lb.
    size_t kept = la;
    while (kept > 0 && ta[kept - 1] == ' ') kept--;
    std::string& s = c.prog->scratch;
    s.assign(ta, kept);
    s.append(strText(b), lb);
    s.append(la - kept, ' ');
    return putStr(c, n, s);
  }
  if (isNumber(a) && isNumber(b)) {
    int64_t r;
    if (isWhole(a) && isWhole(b) && !__builtin_sub_overflow(a->v.l, b->v.l, &r)) {
      return putInt(c, n, r);
    }
    return putNum(c, n, numOf(a) - numOf(b), maxDec(a, b));
  }
  if (a->type == ITEM_DATE && isNumber(b)) return shiftDate(c, n, a, numOf(b), -1);
  if (a->type == ITEM_DATE && b->type == ITEM_DATE) {
    // An empty date has no distance to another date; without this test its 0 would be subtracted
    // as if it were a day number.
    if (dateOf(a) == 0 || dateOf(b) == 0) return putInt(c, n, 0);
    return putInt(c, n, static_cast<int64_t>(dateOf(a)) - dateOf(b));
  }
  return typeMismatch(c, n, a, b);
}

const Item* evalNumeric(Ctx& c, Node& n, const Item* a, const Item* b) {
  if (!isNumber(a) || !isNumber(b)) return typeMismatch(c, n, a, b);
  bool whole = isWhole(a) && isWhole(b);
  int64_t r;
  switch (n.op) {
    case Op::Mul:
      if (whole && !__builtin_mul_overflow(a->v.l, b->v.l, &r)) return putInt(c, n, r);
      // A product has as many decimals as both operands together: 1.25 * 0.5 gives 0.625 with 3.
      return putNum(c, n, numOf(a) * numOf(b), decOf(a) + decOf(b));
    case Op::Div: {
      if (numOf(b) == 0) return fail(c, n, EXPR_ERR_ZERO_DIVIDE, "the divisor is 0");
      // Whole operands take this way too, so 6 / 2 is stored as a floating number with the least
      // decimals and not as an integer.
      return putInexact(c, n, numOf(a) / numOf(b), maxDec(a, b));
    }
    case Op::Mod:
      if (numOf(b) == 0) return fail(c, n, EXPR_ERR_ZERO_DIVIDE, "the divisor of '%' is 0");
      if (whole) {
        if (b->v.l == -1) return putInt(c, n, 0);  // INT64_MIN % -1 traps
        // The remainder takes the sign of the left operand, as fmod below does: -7 % 3 is -1.
        return putInt(c, n, a->v.l % b->v.l);
      }
      return putNum(c, n, std::fmod(numOf(a), numOf(b)), maxDec(a, b));
    default: {  // Pow
      double x = numOf(a), y = numOf(b);
      double v = std::pow(x, y);
      // pow gives NaN for cases such as -8 to the power 0.5; this has to be tested before the test
      // for infinity, which NaN would also meet.
      if (std::isnan(v)) {
        return fail(c, n, EXPR_ERR_RANGE, "a negative number has no real power of a fraction");
      }
      if (!std::isfinite(v)) {
        // pow gives infinity both for 0 to the power -1 and for 10 to the power 400; the base
        // tells the two errors apart.
        if (x == 0) return fail(c, n, EXPR_ERR_ZERO_DIVIDE, "0 raised to a negative power");
        return fail(c, n, EXPR_ERR_OVERFLOW, "the power is too large to be held");
      }
      // Below 2^53 a double holds each integer exactly, so 2 to the power 10 can be stored as the
      // integer 1024. A negative exponent, as in 2 to the power -1, goes to putInexact even with
      // whole operands.
      if (whole && y >= 0 && std::fabs(v) < 9.007199254740992e15) return putWholeOrNum(c, n, v);
      return putInexact(c, n, v, maxDec(a, b));
    }
  }
}

/* 4. Fields. */

const Item* readField(Ctx& c, Node& n, WorkArea* area, uint32_t field) {
  int32_t status = SELF_ReadField(area, field, &n.val);
  if (status != 0) return failMethod(c, n, status, "ReadField");
  return &n.val;
}

const Item* evalField(Ctx& c, Node& n) {
  if (!c.lpa) return fail(c, n, EXPR_ERR_FIELD, "no table is open to read the field from");
  // The node carries a fixed field number, while the work area comes with the context and may have
  // fewer fields.
  if (n.field > c.lpa->fieldCount) {
    return fail(c, n, EXPR_ERR_FIELD, "the table has no field " + std::to_string(n.field));
  }
  return readField(c, n, c.lpa, n.field);
}

const Item* evalAliasField(Ctx& c, Node& n) {
  AliasRef& r = c.prog->aliases[static_cast<size_t>(n.aliasRef)];
  WorkArea* area = workspaceFindAlias(r.alias.c_str());
  if (!area) return failAt(c, n, EXPR_ERR_ALIAS, "no work area has the alias " + r.alias);
  // The alias is looked up at each evaluation, but the field number is kept while the area and its
  // field array are the same ones. Another table under the alias changes a pointer and forces a
  // new search by name.
  if (area != r.area || area->fields != r.fields || r.fieldNo == 0) {
    uint32_t no = 0;
    if (SELF_FieldIndex(area, r.field.c_str(), &no) != 0) no = 0;
    if (no == 0) return fail(c, n, EXPR_ERR_FIELD, r.field + " is not a field of " + r.alias);
    // The three are stored together and only after the field was found, so a failed search leaves
    // no half-updated entry behind.
    r.area = area;
    r.fields = area->fields;
    r.fieldNo = no;
  }
  return readField(c, n, area, r.fieldNo);
}

/* 5. Calls. */

const Item* evalCall(Ctx& c, Node& n) {
  const Item* args[kMaxArgs] = {nullptr, nullptr, nullptr, nullptr};
  const Function* fn = n.fn;
  for (int i = 0; i < n.kidCount; i++) {
    const Item* v = evalNode(c, n.kid[i]);
    if (!v) return nullptr;
    // fn->args[i] is a set of kind bits, so one parameter can accept several kinds. The test
    // follows each evaluation directly: a wrong first argument is reported before the second is
    // evaluated.
    if (!(kindOfType(v->type) & fn->args[i])) {
      const Node& arg = c.prog->nodes[static_cast<size_t>(n.kid[i])];
      return failAt(c, arg, EXPR_ERR_TYPE,
                    "argument " + std::to_string(i + 1) + " of " + fn->name + "() must be " +
                        kindList(fn->args[i]) + ", not " + kindName(kindOfType(v->type)));
    }
    args[i] = v;
  }
  // Arguments that were not given are still null in args, so an implementation with optional ones
  // can test for them.
  return fn->impl(c, n, args);
}

/* The program's variables and functions (names.h). */

const Item* evalVariable(Ctx& c, Node& n) {
  const std::string& name = c.prog->names[n.field];
  // The shared pointer keeps this set of names alive until the function returns, even if another
  // set is installed during the call.
  std::shared_ptr<const Names> names = expr::names();
  std::string why;
  if (!names || !names->variable) return failAt(c, n, EXPR_ERR_VARIABLE, "there is no memory variable " + name);
  if (!names->variable(c.lpa, name, &n.val, &why)) return failAt(c, n, EXPR_ERR_VARIABLE, why);
  return &n.val;
}

const Item* evalUserCall(Ctx& c, Node& n) {
  const std::string& name = c.prog->names[n.field];
  // Tested before any argument is evaluated, so a refused call has no side effects.
  if (!c.userCalls) {
    return failAt(c, n, EXPR_ERR_PROGRAM,
                  name + "() is a function of the program; it runs only in an expression a command "
                         "evaluates itself, not in a filter, relation or condition evaluated as the table moves");
  }
  std::shared_ptr<const Names> names = expr::names();
  if (!names || !names->call) return failAt(c, n, EXPR_ERR_PROGRAM, "there is no function " + name + "()");
  // The arguments are copied out of their nodes: the body may evaluate
  // this very text again (a function calling itself compiles it anew, but
  // a copy keeps each call's arguments its own all the same).
  Item held[kMaxArgs] = {};
  const Item* args[kMaxArgs] = {nullptr, nullptr, nullptr, nullptr};
  int count = n.kidCount;
  for (int i = 0; i < count; i++) {
    const Item* v = evalNode(c, n.kid[i]);
    if (!v) {
      // Only the copies made so far are released; held[i] has not been filled yet.
      for (int j = 0; j < i; j++) c.hs->releaseValue(&held[j]);
      return nullptr;
    }
    c.hs->copyValue(&held[i], v);
    args[i] = &held[i];
  }
  std::string why;
  bool ok = names->call(c.lpa, name, args, count, &n.val, &why);
  // The copies are released before ok is looked at, so success and failure both free them.
  for (int i = 0; i < count; i++) c.hs->releaseValue(&held[i]);
  if (!ok) return failAt(c, n, EXPR_ERR_PROGRAM, why);
  return &n.val;
}

const Item* evalIif(Ctx& c, Node& n) {
  const Item* cond = evalNode(c, n.kid[0]);
  if (!cond) return nullptr;
  if (cond->type != ITEM_LOGICAL) {
    const Node& arg = c.prog->nodes[static_cast<size_t>(n.kid[0])];
    return failAt(c, arg, EXPR_ERR_TYPE,
                  std::string("the condition of IIF() must be logical, not ") +
                      kindName(kindOfType(cond->type)));
  }
  // Only the chosen branch is evaluated: IIF(X = 0, 0, 1 / X) does not divide by zero when X is 0.
  return evalNode(c, n.kid[cond->v.l ? 1 : 2]);
}

}  // namespace

/* 6. Dispatch. */

const Item* evalNode(Ctx& c, int32_t i) {
  // References and Item pointers into the nodes are held across nested evaluations, so the
  // program's nodes must not be added to or moved while it runs.
  Node& n = c.prog->nodes[static_cast<size_t>(i)];
  switch (n.op) {
    case Op::Const: return &n.val;
    case Op::Field: return evalField(c, n);
    case Op::AliasField: return evalAliasField(c, n);
    case Op::Call: return evalCall(c, n);
    case Op::Iif: return evalIif(c, n);
    case Op::Variable: return evalVariable(c, n);
    case Op::UserCall: return evalUserCall(c, n);
    case Op::And:
    case Op::Or: {
      const Item* a = evalNode(c, n.kid[0]);
      if (!a) return nullptr;
      if (a->type != ITEM_LOGICAL) {
        // The right operand is evaluated here just so the message can name both kinds. If it
        // fails, its own error stands instead.
        const Item* b = evalNode(c, n.kid[1]);
        return b ? typeMismatch(c, n, a, b) : nullptr;
      }
      bool decided = n.op == Op::And ? a->v.l == 0 : a->v.l != 0;
      // A false left side settles And as false, a true one settles Or as true, which is what n.op
      // == Op::Or yields. The right side is then not evaluated, so an error or wrong type in it
      // goes unnoticed.
      if (decided) return putLog(c, n, n.op == Op::Or);
      const Item* b = evalNode(c, n.kid[1]);
      if (!b) return nullptr;
      if (b->type != ITEM_LOGICAL) return typeMismatch(c, n, a, b);
      // An undecided left side leaves the result to the right one alone, for And and Or alike.
      return putLog(c, n, b->v.l != 0);
    }
    case Op::Not: {
      const Item* a = evalNode(c, n.kid[0]);
      if (!a) return nullptr;
      if (a->type != ITEM_LOGICAL) return typeMismatch(c, n, a, nullptr);
      return putLog(c, n, a->v.l == 0);
    }
    case Op::Neg:
    case Op::Plus: {
      const Item* a = evalNode(c, n.kid[0]);
      if (!a) return nullptr;
      if (!isNumber(a)) return typeMismatch(c, n, a, nullptr);
      if (n.op == Op::Plus) return a;
      // The lowest int64_t has no positive counterpart, so it is negated as a double on the next
      // line.
      if (isWhole(a) && a->v.l != INT64_MIN) return putInt(c, n, -a->v.l);
      if (isWhole(a)) return putNum(c, n, -numOf(a), 0);
      // Negation keeps the operand's width and decimals, which putNum would not: it passes a width
      // of 0.
      c.hs->putNumber(&n.val, a->v.d == 0 ? 0.0 : -a->v.d, a->width, a->decimals);
      return &n.val;
    }
    default: break;
  }
  // The remaining operators are binary. Both sides are evaluated, left first, before their types
  // are looked at, so an error inside an operand comes ahead of a type mismatch.
  const Item* a = evalNode(c, n.kid[0]);
  if (!a) return nullptr;
  const Item* b = evalNode(c, n.kid[1]);
  if (!b) return nullptr;
  switch (n.op) {
    case Op::Add: return evalAdd(c, n, a, b);
    case Op::Sub: return evalSub(c, n, a, b);
    case Op::Mul:
    case Op::Div:
    case Op::Mod:
    case Op::Pow: return evalNumeric(c, n, a, b);
    default: return evalCompare(c, n, a, b);
  }
}

const Item* evalProgram(Ctx& c, Program* prog) {
  // A second run inside the first would overwrite the node Items the outer one is still using, so
  // it is refused before anything is changed.
  if (prog->busy) {
    setError(c.err, EXPR_ERR_BLOCK, prog->text, 0, "the block is evaluated within itself");
    return nullptr;
  }
  // One program can run inside another with the same context, so the outer program and its case
  // maps are put back afterwards, also when evalNode returns null.
  Program* outer = c.prog;
  const CaseMaps* outerCases = c.cases;
  c.prog = prog;
  c.cases = prog->cases;
  prog->busy = true;
  const Item* v = evalNode(c, prog->root);
  prog->busy = false;
  c.prog = outer;
  c.cases = outerCases;
  // The result points into the program's own nodes, so it holds only until that program is
  // evaluated again or destroyed.
  return v;
}

}  // namespace zx::rt::expr
