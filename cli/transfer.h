/*
** Moving records between tables and files: the commands COPY TO, COPY
** STRUCTURE TO, APPEND FROM and SORT TO (rows of the command table in
** commands.cpp).  `zeltix export` and `zeltix import` (shell.h) run the
** same code as COPY TO and APPEND FROM.
*/
#ifndef ZX_CLI_TRANSFER_H
#define ZX_CLI_TRANSFER_H

#include <zeltix/zeltix.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

void cmdCopyTo(Session& session, Parser& args);
void cmdCopyStructure(Session& session, Parser& args);
void cmdAppendFrom(Session& session, Parser& args);
void cmdSort(Session& session, Parser& args);

// Writes a new table at path with fields, on like's driver and in its code
// page, as COPY TO writes one: SAFETY and the files of open tables are
// checked first (cmd leads the messages); fill gets the new table open in
// a work area of its own, with like still selected.  An old table of that
// name is replaced only when fill returns; when it throws, the files are
// as they were.
void writeNewTable(const Session& session, const Table& like, const std::string& path,
                   const std::vector<FieldSpec>& fields, const char* cmd, const std::function<void(Table&)>& fill);

}  // namespace zx::cli

#endif
