/*
** What the evaluator and the function library share: the evaluation
** context, reading values out of Items, storing results in a node's Item
** and failing with a message.
**
** Layout: the context, reading values, storing values, failing.
*/
#ifndef ZX_RUNTIME_EXPR_EVAL_H
#define ZX_RUNTIME_EXPR_EVAL_H

#include <cstdint>
#include <string>

#include "runtime/expr/expr.h"
#include "runtime/expr/program.h"

namespace zx::rt::expr {

/* The context of one evaluation. */
struct Ctx {
  WorkArea* lpa;             // area whose record is evaluated; may be null
  Program* prog;             // program being evaluated
  ExprError* err;            // receives the failure
  const HostServices* hs;    // the host services
  const CaseMaps* cases = nullptr;  // the case maps of the program being evaluated
  bool userCalls = false;    // the program's own functions may run (names.h: a direct evaluation)
};

// Evaluates node index i of c.prog; nullptr after a failure (c.err set).
const Item* evalNode(Ctx& c, int32_t i);
// Evaluates a whole program (its root) in the context's work area.
const Item* evalProgram(Ctx& c, Program* prog);

// The case of letters in the texts being evaluated.
inline const CaseMaps& casesOf(const Ctx& c) { return c.cases ? *c.cases : caseMaps(1252); }

/* Reading values.  Strings are read straight from their payload. */
inline const char* strText(const Item* v) {
  const HostString* s = static_cast<const HostString*>(v->v.p);
  return s ? s->text : "";
}
inline size_t strLen(const Item* v) {
  const HostString* s = static_cast<const HostString*>(v->v.p);
  return s ? s->length : 0;
}
inline bool isNumber(const Item* v) {
  return v->type == ITEM_INTEGER || v->type == ITEM_FLOAT || v->type == ITEM_LONG;
}
inline bool isWhole(const Item* v) { return v->type == ITEM_INTEGER || v->type == ITEM_LONG; }
inline double numOf(const Item* v) {
  return v->type == ITEM_FLOAT ? v->v.d : static_cast<double>(v->v.l);
}
inline int32_t decOf(const Item* v) { return v->type == ITEM_FLOAT ? v->decimals : 0; }
inline int32_t dateOf(const Item* v) { return static_cast<int32_t>(v->v.l); }

/* Storing values in a node's Item.  Each returns the Item, or nullptr after
** a failure: a string over kMaxStringLength, a number that is not finite. */
const Item* putStr(Ctx& c, Node& n, const char* text, size_t length);
const Item* putStr(Ctx& c, Node& n, const std::string& text);
const Item* putInt(Ctx& c, Node& n, int64_t value);
// A number with decimals: a float (type 3) with the default width.
const Item* putNum(Ctx& c, Node& n, double value, int32_t decimals);
// A quotient, a power or a root: a float with decimals, at least those of
// SET DECIMALS.  With 0 decimals it gets a width of its own, so that it is
// shown as a whole number (as SET DECIMALS TO 0 asks), not with every
// digit a float without decimals shows; the value keeps its fraction.
const Item* putInexact(Ctx& c, Node& n, double value, int32_t decimals);
// A whole result of an operation on numbers: an integer when the value is
// whole and in range, otherwise a float with 0 decimals.
const Item* putWholeOrNum(Ctx& c, Node& n, double value);
const Item* putLog(Ctx& c, Node& n, bool flag);
// A Julian day number; outside 0001-01-01 .. 9999-12-31 is an overflow.
const Item* putDate(Ctx& c, Node& n, int64_t julian);

/* Failing: fills c.err with a message that quotes the text and shows the
** node's column, and returns nullptr. */
const Item* fail(Ctx& c, const Node& n, uint32_t code, const std::string& detail);
// A failure at the node's start column (arguments rather than operators).
const Item* failAt(Ctx& c, const Node& n, uint32_t code, const std::string& detail);
// A work-area method failed with status and has reported why.
const Item* failMethod(Ctx& c, const Node& n, int32_t status, const char* method);

}  // namespace zx::rt::expr

#endif
