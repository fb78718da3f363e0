/*
** SET RELATION: tables that follow the record of the current one, so that
** alias->field reads the matching record of another work area.  A row of
** the command table in commands.cpp.
*/
#ifndef ZX_CLI_RELATIONS_H
#define ZX_CLI_RELATIONS_H

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

void cmdSetRelation(Session& session, Parser& args);

}  // namespace zx::cli

#endif
