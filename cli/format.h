/*
** How the shell shows values: on the screen (? and LIST) and in text files
** (COPY TO, zeltix export), and how text becomes a field value (APPEND
** FROM, zeltix import).
*/
#ifndef ZX_CLI_FORMAT_H
#define ZX_CLI_FORMAT_H

#include <optional>
#include <string>

#include <zeltix/zeltix.h>

namespace zx::cli {

// Characters of a UTF-8 text (the shell's texts are UTF-8): what a field's
// length and a column's width count.
size_t characterCount(const std::string& text);

// The form ? prints: strings as they are, numbers without leading blanks,
// logicals .T./.F., dates as SET DATE shows them (YYYY-MM-DD by default;
// blanks for the empty date).
std::string displayText(const Value& value);

// The text a text file (COPY TO, zeltix export) holds for a field: raw is
// the field's bytes (Table::fieldText), value what get() reads.  A blank
// field gives "" (so it reads back blank, not as 0 or false); character
// values (value's UTF-8 text) lose their trailing padding, numbers their
// leading blanks, memo texts stay whole; dates are YYYY-MM-DD when isoDates, else YYYYMMDD;
// logicals T or F.
std::string fieldOutText(const Value& value, const std::string& raw, const FieldInfo& field, bool isoDates);

// The value CSV text gives a field, or nothing for a blank cell (the
// field keeps its blank).  Throws ShellError saying what is wrong with text.
std::optional<Value> fieldValueFromText(const std::string& text, const FieldInfo& field);

}  // namespace zx::cli

#endif
