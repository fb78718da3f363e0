/*
** Commands that work out figures over the records of a scope: COUNT, SUM,
** AVERAGE, CALCULATE, and TOTAL ON, which writes a table of one record per
** key.  Their results go to memory variables (TO var, ...) and, with SET
** TALK ON, to the screen.  Rows of the command table in commands.cpp.
*/
#ifndef ZX_CLI_AGGREGATE_H
#define ZX_CLI_AGGREGATE_H

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

void cmdCount(Session& session, Parser& args);
void cmdSum(Session& session, Parser& args);
void cmdAverage(Session& session, Parser& args);
void cmdCalculate(Session& session, Parser& args);
void cmdTotal(Session& session, Parser& args);

}  // namespace zx::cli

#endif
