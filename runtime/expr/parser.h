/*
** The compiler: text to program.  A recursive-descent parser over the
** lexer's tokens builds the node tree, resolves field names in the work
** area once, looks functions up, infers each node's kind and refuses what
** can be seen to be wrong before any record is read.
*/
#ifndef ZX_RUNTIME_EXPR_PARSER_H
#define ZX_RUNTIME_EXPR_PARSER_H

#include <memory>
#include <string_view>

#include "runtime/expr/expr.h"
#include "runtime/expr/program.h"

namespace zx::rt::expr {

// The program of text, or nullptr with *error filled.  lpa may be null.
std::unique_ptr<Program> compileProgram(WorkArea* lpa, std::string_view text,
                                        ExprError* error);

// The kinds an operator can give for operands of kinds a and b (masks);
// 0 when no combination is allowed.  Unary operators ignore b.
uint8_t operatorResult(Op op, uint8_t a, uint8_t b);
// The operator as written, for messages: "+", ".AND.", "$", ...
const char* operatorText(Op op);

}  // namespace zx::rt::expr

#endif
