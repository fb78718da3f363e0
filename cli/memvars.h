/*
** Memory variables of the shell's programs: values of the expression
** language kept by name between commands.  Commands that leave a result in
** a variable (COUNT ... TO n, SUM ... TO a, STORE) store it here; names are
** kept in upper case, as dBASE compares them.
**
** Where a variable lives: PUBLIC ones, and those made at the prompt, in
** Session::variables; the others in the frame of the program or procedure
** that made them (Session::frames), private to it and the procedures it
** calls, and released when it returns.  PRIVATE name makes a new one at
** this level that hides a caller's of that name; LOCAL name one that the
** procedures this level calls do not see.  A name is looked up in the
** innermost frame's LOCAL variables, then in the frames' private ones from
** the innermost out, then among the public ones.
**
** The commands STORE, PUBLIC, PRIVATE, LOCAL, RELEASE and DISPLAY MEMORY
** live here too; `name = expr` is STORE (program.cpp sees it).
*/
#ifndef ZX_CLI_MEMVARS_H
#define ZX_CLI_MEMVARS_H

#include <zeltix/zeltix.h>

#include <optional>
#include <string>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

// Stores value in the memory variable name: the visible variable of that
// name, or a new one when there is none.
void storeVariable(Session& session, const std::string& name, const Value& value);

// The value of the visible memory variable name, when there is one.
std::optional<Value> findVariable(const Session& session, const std::string& name);

// Makes name a new variable of the innermost frame (the public ones with
// no frame), hiding any of that name further out, with value (nil: no
// value yet).
void declarePrivate(Session& session, const std::string& name, const Value& value = Value());

// Whether name is a memory variable's name: 1 to 10 letters, digits or
// '_', starting with a letter or '_'.
bool validVariableName(const std::string& name);

// Lets the expressions of the session read its variables and call its
// user functions, for as long as the session lives.
void connectNames(Session& session);

// The commands.
void cmdStore(Session& s, Parser& p);
void cmdPublic(Session& s, Parser& p);
void cmdPrivate(Session& s, Parser& p);
void cmdLocal(Session& s, Parser& p);
void cmdRelease(Session& s, Parser& p);
void cmdDisplayMemory(Session& s, Parser& p);

}  // namespace zx::cli

#endif
