/*
** Helpers that command handlers share: the current table, file names,
** record scopes ([ALL] [FOR cond]), changing a record under its lock, and
** finding existing files before one is overwritten.  A new command is a
** handler using these and one row in the table of commands.cpp.
*/
#ifndef ZX_CLI_COMMANDS_H
#define ZX_CLI_COMMANDS_H

#include <zeltix/zeltix.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

// The table of the selected work area; cmd names the command in the error.
Table currentTable(const char* cmd);

// name with ext added when its last part has no extension.
std::string withExtension(const std::string& name, const char* ext);

// Which records a command works on: the current one, or all of them (in the
// controlling order) that satisfy the FOR condition.
struct Scope {
  bool all = false;       // ALL, or implied by FOR
  std::string condition;  // FOR expression; "" = every record
};

// Words that end an expression before a scope clause.
extern const std::initializer_list<const char*> kScopeWords;

// Takes [ALL] [FOR cond] in any order.  allByDefault: no clause means ALL.
Scope parseScope(Parser& p, bool allByDefault);

// Calls fn on each record of the scope.  A scope of the current record
// needs one: at the end of the file that is an error, not a silent no-op.
// changes: fn changes the record, which may move it in the controlling
// order; every record of the scope is still visited exactly once.
void forEachRecord(Table& t, const Scope& scope, const char* cmd, const std::function<void()>& fn,
                   bool changes = false);

// Runs change on the current record.  On a shared table the record is
// locked first, unless this program holds its lock already, and released
// after; when the lock cannot be had nothing is changed and it throws.
void changeRecord(Table& t, const char* cmd, const std::function<void()>& change);

// Releases the lock of record recno when this program holds it; a record
// not locked is left alone, and so is a file lock (the ZELTIX driver gives
// up the file lock on a release that finds no record locked).
void releaseRecord(Table& t, uint32_t recno);

// The file path names, or the one whose name differs from it only in case
// (the runtime opens PEOPLE.DBF for people.dbf); nothing when neither exists.
std::optional<std::string> existingFile(const std::string& path);

// Refuses to overwrite path (or its case variant) while SET SAFETY is ON.
void checkOverwrite(const Session& s, const std::string& path, const char* cmd);

}  // namespace zx::cli

#endif
