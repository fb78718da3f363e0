/*
** Helpers that command handlers share: the current table, file names,
** record scopes (ALL, NEXT n, RECORD n, REST, FOR, WHILE), changing a
** record under its lock, and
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

// Which records a command works on, as dBASE scopes them: a range (the
// current record, ALL from the top, NEXT n or REST from the current record,
// RECORD n), in the controlling order, narrowed by FOR (records for which
// it is false are passed over) and WHILE (the first record for which it is
// false ends the scope).  Without a range, FOR means ALL and WHILE means
// REST.
struct Scope {
  bool all = false;            // ALL, or implied by FOR
  std::string condition;       // FOR expression; "" = every record
  uint32_t next = 0;           // NEXT n: n records from the current one; 0 = not given
  uint32_t record = 0;         // RECORD n: that record alone; 0 = not given
  bool rest = false;           // REST, or implied by WHILE: the current record to the end
  std::string whileCondition;  // WHILE expression; "" = none
};

// Words that end an expression before a scope clause.
extern const std::initializer_list<const char*> kScopeWords;

// Takes one scope clause into scope, when one comes next: ALL, NEXT n,
// RECORD n, REST, FOR cond or WHILE cond; the conditions end at a top-level
// comma or one of stops.  A word followed by WITH is a field of REPLACE,
// not a clause.  Throws when the clause repeats or contradicts one taken
// before.
bool takeScopeClause(Parser& p, Scope& scope, std::initializer_list<const char*> stops = kScopeWords);

// Fills in the range the clauses imply once all are taken: FOR alone means
// ALL, WHILE means REST, and no clause at all ALL when allByDefault.
void settleScope(Scope& scope, bool allByDefault);

// Takes scope clauses in any order, then settles them.
Scope parseScope(Parser& p, bool allByDefault);

// Calls fn on each record of the scope.  A scope of the current record
// needs one: at the end of the file that is an error, not a silent no-op.
// changes: fn changes the record, which may move it in the controlling
// order; every record of the scope is still visited exactly once.
// Afterwards the table is where dBASE leaves it: at the end of the file
// after ALL and REST (and after NEXT or WHILE that reached it), on the last
// record of NEXT n, on the record that ended WHILE, on record n of RECORD n.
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

// Refuses to write over a file of an open table: its .dbf, its memo file
// or one of its open order bags, whatever SET SAFETY says.
void checkNotInUse(const std::string& path, const char* cmd);

// One order as DISPLAY STATUS shows it: "NAME: key UPPER(NAME), for ...,
// unique, descending".
std::string orderText(const OrderInfo& o);

}  // namespace zx::cli

#endif
