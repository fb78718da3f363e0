/*
** The shell's session and its command table.
**
** A Session holds what lasts from one command to the next: where output
** goes, the shell's own settings (SAFETY, the default driver), the
** program's arguments, its memory variables (memvars.h) and procedures
** (program.h), and whether QUIT was given.  Tables, work areas and
** settings of the runtime live in the runtime's workspace.
**
** Commands are rows of one table (kCommands in commands.cpp): the words
** that name the command, its handler and its syntax for help and errors.
** Adding a command is adding a row.
**
** Layout: Session, CommandEntry and the table, running commands,
** programs, standard input and the prompt.
*/
#ifndef ZX_CLI_SHELL_H
#define ZX_CLI_SHELL_H

#include <zeltix/zeltix.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/parser.h"

namespace zx::cli {
class LineReader;
}

namespace zx::cli {

// The variables of one running program or procedure (memvars.h).
struct VariableFrame {
  std::map<std::string, Value> privates;  // its private variables; nil: declared PRIVATE, no value yet
  std::map<std::string, Value> locals;    // LOCAL: seen by this level alone; nil: no value yet
  std::vector<std::pair<std::string, bool>> privateLike;  // PRIVATE ALL [LIKE|EXCEPT]: pattern, true for EXCEPT
};

struct ProgramState;  // procedures and calls of the running program (program.h)

struct Session {
  std::ostream* out = nullptr;     // where ?, LIST and the like write
  bool safety = true;              // SET SAFETY: refuse to overwrite files
  bool softSeek = false;           // SET SOFTSEEK: SEEK stops at the next greater key
  bool talk = false;               // SET TALK: commands say what they did; ON at the prompt
  bool console = true;             // SET CONSOLE: output reaches out; OFF drops it
  std::string driver = "ZELTIX";   // driver of CREATE and USE without VIA
  bool quit = false;               // QUIT was given
  std::vector<std::string> args;   // the arguments after the program's name (zeltix FILE.prg ARG ...)
  bool lineOpen = false;           // ? or ?? left the output inside a line, without its end
  std::map<std::string, Value> variables;  // public memory variables by upper-case name (memvars.h)
  std::vector<VariableFrame> frames;       // one per program and procedure running, innermost last
  std::shared_ptr<ProgramState> program;   // procedures, calls, what WAIT and ACCEPT read (program.h)
};

// Ends the line ? or ?? left open, so that what comes next starts a line
// of its own.  runCommand does it before any output of another command.
void endLine(Session& session);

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

// Runs a program text: parsed whole first (program.h), so that a program
// with a fault anywhere does nothing, then command by command, until the
// end, RETURN, QUIT, CANCEL or the first failure.  name says where the text came from ("people.prg";
// "" for -c) and leads each error message, with the line when there is one.
// Returns 0, or 1 after writing "zeltix: " and the message to err.
int runProgram(Session& session, const std::string& source, const std::string& name, std::ostream& err);

// Runs commands as reader gives them, each as soon as its last line is
// read, with output flushed after each, until the end of input, QUIT, an
// interrupt or the first failure; the lines are counted as in a program.
int runStream(Session& session, LineReader& reader, const std::string& name, std::ostream& err);

// The interactive prompt on the terminal: reads with line editing when the
// shell has it, and history (history.h); a failure is written to err and
// the session goes on.  Returns 0 after QUIT or the end of input, 1 when
// closing the tables fails.
int runPrompt(Session& session, std::ostream& err);

// The version line of --version and of the prompt's greeting.
std::string versionText();

// HELP [name]: the entries of the documentation (helptext.h).
void cmdHelp(Session& session, Parser& args);

// `zeltix check [--repair] TABLE [BAG ...]`: the table, its memo file and
// the orders of its production index and the bags named, checked; with
// --repair those orders rebuilt when the table is sound.  Writes each fault
// and a summary line to out; returns 0 when no fault was found (or left),
// else 1 (errors to err).
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// `zeltix info TABLE [BAG ...]`: the table's structure, as DISPLAY
// STRUCTURE shows it, and every tag of its production index and of the
// bags named, with its key count; the files are opened read-only and
// shared, and nothing is written.  Returns 0, or 1 after an error to err.
int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// `zeltix export TABLE [--order TAG] [--for COND] [--format csv|jsonl]`:
// the records of the table, in that order and passing that condition, to
// out as CSV (what COPY TO writes) or JSON lines.  `zeltix import TABLE
// FILE`: FILE's records appended to the table, as APPEND FROM does.  Both
// return 0, or 1 after writing "zeltix: " and the message to err.
int runExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runImport(const std::vector<std::string>& args, std::ostream& err);

}  // namespace zx::cli

#endif
