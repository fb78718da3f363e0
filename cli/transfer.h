/*
** Moving records between tables and files: the commands COPY TO, COPY
** STRUCTURE TO, APPEND FROM and SORT TO (rows of the command table in
** commands.cpp), and the record scope they take.  `zeltix export` and
** `zeltix import` (shell.h) run the same code as COPY TO and APPEND FROM.
*/
#ifndef ZX_CLI_TRANSFER_H
#define ZX_CLI_TRANSFER_H

#include <zeltix/zeltix.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

// Which records a command reads: [ALL | NEXT n | RECORD n | REST]
// [FOR cond] [WHILE cond].  Without a range the scope is ALL, or REST when
// WHILE is given (ALL written with WHILE starts at the top).
struct RecordScope {
  enum class Range { All, Next, Record, Rest };
  Range range = Range::All;    // where the walk starts and how far it goes
  bool rangeGiven = false;     // a range clause was written
  uint32_t count = 0;          // NEXT: records to visit; RECORD: the record number
  std::string forCondition;    // FOR: records for which it is false are passed over; "" none
  std::string whileCondition;  // WHILE: the walk stops at the first record where it is false; "" none
};

// Takes one scope clause when the parser stands at one; false otherwise.
// cmd names the command for errors (a clause given twice).
bool parseScopeClause(Parser& p, RecordScope& scope, const char* cmd);

// Calls fn on every record of the scope, in the controlling order, with
// the table on that record; records hidden by the filter or SET DELETED are
// passed over.  A condition that does not give a logical value, or RECORD
// naming no record, throws ShellError; Ctrl-C between two records throws
// Interrupted, naming cmd and ending in note (what the command left).
void forEachInScope(Table& t, const RecordScope& scope, const char* cmd, const std::function<void()>& fn,
                    const std::string& note = "");

void cmdCopyTo(Session& session, Parser& args);
void cmdCopyStructure(Session& session, Parser& args);
void cmdAppendFrom(Session& session, Parser& args);
void cmdSort(Session& session, Parser& args);

}  // namespace zx::cli

#endif
