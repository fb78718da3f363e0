/*
** How the shell shows an error of the table API (zx::Error): the file as it
** is on disk, what is wrong, what to do where the shell knows a remedy in
** its own commands, and the code last:
**
**   /d/people.dbf: cannot open the table: Device or resource busy; another
**   program has the table open: ... (USE people SHARED) ... (error 2001)
**
** A remedy that only the failing command knows (an open asked exclusive or
** shared, a production index that opens with its table) is given by that
** command through HintedError; one that follows from the error alone (a
** table that must be open exclusive, or not read-only) is added here.
*/
#ifndef ZX_CLI_MESSAGE_H
#define ZX_CLI_MESSAGE_H

#include <zeltix/zeltix.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace zx::cli {

// e as the shell shows it: e.what() with its file as found on disk and,
// before the code, hint (when not empty) or the remedy the error implies.
std::string errorMessage(const zx::Error& e, const std::string& hint = "");

// The text of any failure: errorMessage() for a zx::Error, else what().
std::string messageOf(const std::exception& e);

// An error of the API with the remedy of the command that met it.  The
// runner shows it as it shows a zx::Error: after the failing command.
class HintedError : public std::runtime_error {
 public:
  HintedError(const zx::Error& e, const std::string& hint) : std::runtime_error(errorMessage(e, hint)) {}
};

// Whether e is an open refused because another program has the table
// (its share lock).
bool heldElsewhere(const zx::Error& e);

// What to do when opening the table at path (as the user named it) failed
// with e: another program has it (shared: the open asked for shared use),
// or its production index is missing or refused.  "" when none applies.
std::string openHint(const zx::Error& e, const std::string& path, bool shared);

// The name to give USE for the table at path: without its extension, and
// without its directory when that is the current one.
std::string useName(const std::string& path);

}  // namespace zx::cli

#endif
