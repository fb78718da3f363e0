/*
** Moving records between tables and files: the commands COPY TO, COPY
** STRUCTURE TO, APPEND FROM and SORT TO (rows of the command table in
** commands.cpp).  `zeltix export` and `zeltix import` (shell.h) run the
** same code as COPY TO and APPEND FROM.
*/
#ifndef ZX_CLI_TRANSFER_H
#define ZX_CLI_TRANSFER_H

#include <zeltix/zeltix.h>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

void cmdCopyTo(Session& session, Parser& args);
void cmdCopyStructure(Session& session, Parser& args);
void cmdAppendFrom(Session& session, Parser& args);
void cmdSort(Session& session, Parser& args);

}  // namespace zx::cli

#endif
