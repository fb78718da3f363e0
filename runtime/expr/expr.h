/*
** The expression language for runtime units: compiling a text into a block
** (a type 6 Item), evaluating a block into a value, and the errors of both.
** The C entry points of the DBF driver's CompileText and EvaluateBlock slots
** (runtime/expr.h) are built on these.
**
** A work area may be null (the shell's `? 1+2` with no table open): field
** names are then unknown and the table functions (RECNO(), EOF(), ...)
** answer as for an empty work area.  These calls report nothing: a failure
** comes back in an ExprError, and the caller decides whether to raise it
** (reportError) or to show its message.
**
** Layout of this file:
**   1. error codes (subsystem "EXPR")
**   2. the error record
**   3. compiling and evaluating
**   4. limits
*/
#ifndef ZX_RUNTIME_EXPR_EXPR_H
#define ZX_RUNTIME_EXPR_EXPR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"
#include "runtime/charset.h"

namespace zx::rt::expr {

/* 1. Driver codes of errors with subsystem "EXPR" (docs/expressions.md). */
enum : uint32_t {
  EXPR_ERR_SYNTAX = 4001,     // the text is not an expression
  EXPR_ERR_FIELD = 4002,      // no field of that name
  EXPR_ERR_FUNCTION = 4003,   // no function of that name
  EXPR_ERR_ARGCOUNT = 4004,   // a function called with too few or too many arguments
  EXPR_ERR_TYPE = 4005,       // an operand or argument of the wrong type
  EXPR_ERR_ALIAS = 4006,      // no work area has that alias
  EXPR_ERR_COMPLEX = 4007,    // the text is too long or too deeply nested
  EXPR_ERR_TOO_LONG = 4008,   // a string result would pass kMaxStringLength
  EXPR_ERR_RANGE = 4009,      // an argument out of its range (width, character code, ...)
  EXPR_ERR_ZERO_DIVIDE = 4010,// division or modulus by zero
  EXPR_ERR_OVERFLOW = 4011,   // a number or date outside what can be held
  EXPR_ERR_DATE = 4012,       // a date literal that names no date
  EXPR_ERR_BLOCK = 4013,      // not a block, or a block evaluated within itself
  EXPR_ERR_METHOD = 4014,     // a work-area method failed (it has reported why)
  EXPR_ERR_PROGRAM = 4015,    // a function of the program failed, or may not run here (names.h)
  EXPR_ERR_VARIABLE = 4016    // no memory variable of that name
};

/* 2. What went wrong. */
struct ExprError {
  uint32_t code = 0;     // EXPR_ERR_*, 0 = no error
  uint32_t column = 0;   // 1-based column in the text; 0 = not tied to a place
  int32_t status = 0;    // EXPR_ERR_METHOD: the failing method's status
  std::string message;   // e.g. syntax error in "UPPER(NAME" at column 11: ')' expected
};

/* 3. Compiling and evaluating. */

// Compiles text.  On success *block (released first) holds a new type 6
// block with one reference (give it back with the releaseValue service)
// and true is returned.  Field names are resolved in lpa now, once.
// Texts are bytes of lpa's table's code page (of Windows-1252 with no
// table), which gives the case of their letters: see casesFor.
bool compile(WorkArea* lpa, std::string_view text, Item* block, ExprError* error);
// The same with the texts in code page page, whatever lpa holds: for
// expressions the program evaluates with no table.
bool compile(WorkArea* lpa, std::string_view text, int page, Item* block, ExprError* error);

// The case maps of the texts an expression compiled in lpa works on: those
// of its table's code page, or, when the table's texts are brought into
// the program's set (option 1), the same taken through that conversion;
// Windows-1252's with no table.
const CaseMaps& casesFor(const WorkArea* lpa);

// Evaluates a block of type 6 (compiled here) or 9 (a NativeBlock: it is
// called) on lpa's current record.  *result (released first) receives the
// value; it never shares a string with the block.
bool evaluate(WorkArea* lpa, const Item* block, Item* result, ExprError* error);

// compile and evaluate in one step, for one-off texts such as `? DATE()`.
bool evaluateText(WorkArea* lpa, std::string_view text, Item* result, ExprError* error);

// Raises the error through lpa's ReportError (the runtime's own when lpa
// is null), subsystem "EXPR", severity 2, general code 33 for a wrong
// type, the message as description and the table's name as file text;
// returns what ReportError returned.  An
// EXPR_ERR_METHOD error has been reported by the method already: its
// status is returned and nothing is raised again.
int32_t reportError(WorkArea* lpa, const ExprError& error);

// The text a type 6 block was compiled from; "" for anything else.
std::string blockText(const Item* block);

// The name of the first function a type 6 block calls (code blocks inside
// it included) that has effects: it locks, unlocks or changes something,
// as a function of the program may (names.h).
// nullptr when it calls none, and for anything that is not such a block.
const char* blockEffect(const Item* block);

// The type code a block's value always has (ITEM_STRING, ITEM_DATE, ...),
// ITEM_FLOAT for any number, or ITEM_NONE when it depends on the data.
uint32_t blockResultType(const Item* block);

// rtCompileText with the texts in code page page (compile above).
int32_t compileText(WorkArea* lpa, const char* text, int page);

/* 4. Limits: beyond them compiling or evaluating fails with an error. */
constexpr size_t kMaxTextLength = 65536;        // bytes of expression text
constexpr size_t kMaxDepth = 200;               // nesting of operators, calls, parentheses
constexpr size_t kMaxStringLength = 1u << 20;   // bytes of a string the language builds

}  // namespace zx::rt::expr

#endif
