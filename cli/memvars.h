/*
** Memory variables of the shell's programs: values of the expression
** language kept by name between commands.  Commands that leave a result in
** a variable (COUNT ... TO n, SUM ... TO a, STORE) store it here; names are
** kept in upper case, as dBASE compares them.
*/
#ifndef ZX_CLI_MEMVARS_H
#define ZX_CLI_MEMVARS_H

#include <zeltix/zeltix.h>

#include <optional>
#include <string>

#include "cli/shell.h"

namespace zx::cli {

// Stores value in the memory variable name: the visible variable of that
// name, or a new one when there is none.
void storeVariable(Session& session, const std::string& name, const Value& value);

// The value of the visible memory variable name, when there is one.
std::optional<Value> findVariable(const Session& session, const std::string& name);

}  // namespace zx::cli

#endif
