/*
** Messages of the expression language and their delivery to the host
** error system.
**
** Layout: kind words, message building, raising through ReportError.
*/
#include "runtime/expr/errors.h"

#include <mutex>

#include "runtime/report.h"

namespace zx::rt::expr {

/* Kind words, one per code; they also describe the code to the host. */

const char* errorKind(uint32_t code) {
  switch (code) {
    case EXPR_ERR_SYNTAX: return "syntax error";
    case EXPR_ERR_FIELD: return "unknown field";
    case EXPR_ERR_FUNCTION: return "unknown function";
    case EXPR_ERR_ARGCOUNT: return "wrong argument count";
    case EXPR_ERR_TYPE: return "wrong argument type";
    case EXPR_ERR_ALIAS: return "unknown alias";
    case EXPR_ERR_COMPLEX: return "expression too complex";
    case EXPR_ERR_TOO_LONG: return "string too long";
    case EXPR_ERR_RANGE: return "argument out of range";
    case EXPR_ERR_ZERO_DIVIDE: return "division by zero";
    case EXPR_ERR_OVERFLOW: return "numeric overflow";
    case EXPR_ERR_DATE: return "invalid date";
    case EXPR_ERR_BLOCK: return "block error";
    case EXPR_ERR_METHOD: return "work-area method failed";
    case EXPR_ERR_PROGRAM: return "program function failed";
    case EXPR_ERR_VARIABLE: return "unknown memory variable";
    default: return "expression error";
  }
}

void registerErrorCodes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The loop relies on the codes being consecutive. A code added after EXPR_ERR_VARIABLE needs a
    // new upper bound here as well as its own words in errorKind.
    for (uint32_t code = EXPR_ERR_SYNTAX; code <= EXPR_ERR_VARIABLE; code++) {
      registerErrorCode("EXPR", code, errorKind(code));
    }
  });
}

/* Message building. */

namespace {

constexpr size_t kQuoteLimit = 200;  // characters of the expression shown

std::string quoted(std::string_view text) {
  std::string out = "\"";
  size_t n = text.size() < kQuoteLimit ? text.size() : kQuoteLimit;
  for (size_t i = 0; i < n; i++) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast keeps accented letters readable.
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  // The dots go inside the closing quote and come on top of the 200 characters.
  if (n < text.size()) out += "...";
  out += '"';
  return out;
}

}  // namespace

std::string formatMessage(uint32_t code, std::string_view text, uint32_t column,
                          const std::string& detail) {
  // Each part is left out when it has nothing to say, so a code with no text, column or detail
  // gives just its kind words.
  std::string m = errorKind(code);
  if (!text.empty()) {
    m += " in ";
    m += quoted(text);
  }
  if (column > 0) {
    m += " at column ";
    m += std::to_string(column);
  }
  if (!detail.empty()) {
    m += ": ";
    m += detail;
  }
  return m;
}

bool setError(ExprError* error, uint32_t code, std::string_view text, uint32_t column,
              const std::string& detail) {
  if (error) {
    error->code = code;
    error->column = column;
    // Clears a status left by an earlier failure; failMethod therefore sets its own status after
    // calling setError.
    error->status = 0;
    error->message = formatMessage(code, text, column, detail);
  }
  return false;
}

/* Raising. */

int32_t reportError(WorkArea* lpa, const ExprError& error) {
  // A failed work-area method is not reported here; its status goes back to the caller. A status
  // of 0 becomes -1 so that the failure cannot be taken for success.
  if (error.code == EXPR_ERR_METHOD) return error.status != 0 ? error.status : -1;
  registerErrorCodes();
  const HostServices* hs = HostServicesGet();
  // info.fileText points into this string, so it has to live until the report call has returned.
  std::string file;
  if (lpa && lpa->tableName) file = hs->symbolText(lpa->tableName);
  ErrorInfo info{};
  info.subsystem = "EXPR";
  info.driverCode = error.code;
  info.generalCode = error.code == EXPR_ERR_TYPE ? 33 : 0;  // the host's "argument of the wrong type"
  info.severity = 2;
  info.marker48 = 1;
  info.fileText = file.empty() ? nullptr : file.c_str();
  info.description = error.message.c_str();
  // A work area with its own ReportError method gets the error first hand; without an area or such
  // a method the runtime's general routine takes it.
  if (lpa && lpa->methods && lpa->methods[SLOT_ReportError]) {
    return SELF_ReportError(lpa, &info, 0);
  }
  return rtReportError(lpa, &info, 0);
}

}  // namespace zx::rt::expr
