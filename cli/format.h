/*
** How the shell shows values: on the screen (? and LIST) and in CSV files
** (COPY TO), and how CSV text becomes a field value (APPEND FROM).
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
// logicals .T./.F., dates YYYY-MM-DD (blanks for the empty date).
std::string displayText(const Value& value);

// The form COPY TO writes for a field of the given type: character values
// without their trailing padding, empty dates as "", logicals T/F.
std::string csvText(const Value& value, char fieldType);

// The value CSV text gives a field, or nothing for a blank cell (the
// field keeps its blank).  Throws ShellError saying what is wrong with text.
std::optional<Value> fieldValueFromText(const std::string& text, const FieldInfo& field);

}  // namespace zx::cli

#endif
