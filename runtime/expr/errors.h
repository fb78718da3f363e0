/*
** Messages of the expression language: every one names what is wrong,
** quotes the expression and shows the column, as in
**   syntax error in "UPPER(NAME" at column 11: ')' expected
**
** Layout: the kind words of each code, building a message, filling an error.
*/
#ifndef ZX_RUNTIME_EXPR_ERRORS_H
#define ZX_RUNTIME_EXPR_ERRORS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/expr/expr.h"

namespace zx::rt::expr {

// The words that open a message of this code: "syntax error", "unknown field", ...
const char* errorKind(uint32_t code);

// "<kind> in "<text>" at column <column>: <detail>"; column 0 leaves out the
// column.  Long texts are shortened and control characters shown as '?'.
std::string formatMessage(uint32_t code, std::string_view text, uint32_t column,
                          const std::string& detail);

// Fills *error (when not null) and returns false, for the compiler's use.
bool setError(ExprError* error, uint32_t code, std::string_view text, uint32_t column,
              const std::string& detail);

// Makes the EXPR codes known to the host error system (once).
void registerErrorCodes();

}  // namespace zx::rt::expr

#endif
