/*
** LOCATE and CONTINUE: the first record of a scope that holds a condition,
** and the next one.  FOUND() tells whether one was found.  Rows of the
** command table in commands.cpp.
*/
#ifndef ZX_CLI_LOCATE_H
#define ZX_CLI_LOCATE_H

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

void cmdLocate(Session& session, Parser& args);
void cmdContinue(Session& session, Parser& args);

}  // namespace zx::cli

#endif
