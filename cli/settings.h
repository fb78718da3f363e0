/*
** The dBASE settings programs use: SET TALK, SET CONSOLE, SET DATE, SET
** CENTURY, SET DECIMALS and SET NEAR (rows of the command table in
** commands.cpp), what the other commands read of them, and the talk line
** a command writes while SET TALK is ON.
*/
#ifndef ZX_CLI_SETTINGS_H
#define ZX_CLI_SETTINGS_H

#include <string>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

void cmdSetTalk(Session& session, Parser& args);

// Writes line and a line end to the session's output while SET TALK is
// ON ("3 records counted"); says nothing otherwise.
void talk(Session& session, const std::string& line);

// SET DECIMALS: the decimals an average or a quotient shows at least.
int decimalPlaces();

}  // namespace zx::cli

#endif
