/*
** The shell's session and its command table.
**
** A Session holds what lasts from one command to the next: where output
** goes, the shell's own settings (SAFETY, the default driver) and whether
** QUIT was given.  Tables, work areas and settings of the runtime live in
** the runtime's workspace.
**
** Commands are rows of one table (kCommands in commands.cpp): the words
** that name the command, its handler and its syntax for help and errors.
** Adding a command is adding a row.
**
** Layout: Session, CommandEntry and the table, running commands and
** programs.
*/
#ifndef ZX_CLI_SHELL_H
#define ZX_CLI_SHELL_H

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/parser.h"

namespace zx::cli {

struct Session {
  std::ostream* out = nullptr;     // where ?, LIST and the like write
  bool safety = true;              // SET SAFETY: refuse to overwrite files
  bool softSeek = false;           // SET SOFTSEEK: SEEK stops at the next greater key
  std::string driver = "ZELTIX";   // driver of CREATE and USE without VIA
  bool quit = false;               // QUIT was given
};

// One command of the shell.
struct CommandEntry {
  const char* words;    // the words that name it, upper case, blank-separated ("APPEND BLANK")
  void (*run)(Session& session, Parser& args);  // takes the rest of the command from args
  const char* syntax;   // shown by --help and in errors
};

// Every command, one row each.
const std::vector<CommandEntry>& commandTable();

// Runs one command.  Throws ShellError or zx::Error when it fails.
void runCommand(Session& session, const std::string& text);

// Runs a program text: commands one after another, until the end, QUIT or
// the first failure.  name says where the text came from ("people.prg";
// "" for -c) and leads each error message, with the line when there is one.
// Returns 0, or 1 after writing "zeltix: " and the message to err.
int runProgram(Session& session, const std::string& source, const std::string& name, std::ostream& err);

// `zeltix check [--repair] TABLE [BAG ...]`: the table, its memo file and
// the orders of its production index and the bags named, checked; with
// --repair those orders rebuilt when the table is sound.  Writes each fault
// and a summary line to out; returns 0 when no fault was found (or left),
// else 1 (errors to err).
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zx::cli

#endif
