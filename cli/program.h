/*
** The program language of the shell: a program is parsed whole before
** anything of it runs, into blocks of statements (IF, DO WHILE, DO CASE,
** FOR, SCAN, procedures and functions), so that a fault in its structure,
** or a command the shell does not know, is told with its line while
** nothing has run; then its main part runs statement by statement.
**
** A procedure or function runs from its PROCEDURE or FUNCTION line to the
** next one or the end of the file; the program's main part is what comes
** before the first.  Each call has a frame of variables of its own
** (memvars.h).  User functions are called from expressions through the
** hooks connectNames sets (memvars.cpp).
**
** Layout: the parsed program, parsing, running, user functions.
*/
#ifndef ZX_CLI_PROGRAM_H
#define ZX_CLI_PROGRAM_H

#include <zeltix/zeltix.h>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/lexer.h"
#include "cli/lineedit.h"
#include "cli/shell.h"

namespace zx::cli {

struct Statement;
using Block = std::vector<Statement>;

// One statement: a command, or a block with the statements it holds.
struct Statement {
  enum class Kind {
    Command,     // a command of the table (text)
    Assign,      // name = expr (name, exprs[0])
    If,          // exprs: IF and ELSEIF conditions; blocks: one each, then ELSE's when there is one
    Case,        // DO CASE: the same with CASE and OTHERWISE
    While,       // DO WHILE exprs[0]: blocks[0]
    For,         // FOR name = exprs[0] TO exprs[1] [STEP exprs[2]]: blocks[0]
    Scan,        // SCAN text (the scope clauses): blocks[0]
    Loop,        // LOOP
    Exit,        // EXIT
    Return,      // RETURN [exprs[0]]
    Do,          // DO name [WITH text]
    Parameters,  // PARAMETERS names
    Cancel       // CANCEL
  };
  Kind kind = Kind::Command;
  int line = 0;                    // the line it starts on
  std::string text;                // the command as written; Scan: its clauses; Do: the WITH list
  std::string name;                // Assign, For: the variable; Do: the procedure (upper case)
  std::vector<std::string> exprs;  // expressions, by kind
  std::vector<std::string> names;  // Parameters: the names
  std::vector<Block> blocks;       // bodies, by kind
};

// A PROCEDURE or FUNCTION.
struct Routine {
  std::string name;                 // upper case
  bool function = false;            // FUNCTION: callable in expressions
  int line = 0;                     // its PROCEDURE or FUNCTION line
  std::vector<std::string> params;  // FUNCTION name(a, b): the names in the parentheses
  bool takesParameters = false;     // it has a PARAMETERS statement or parameters in its head
  Block body;
};

// One running call of a procedure or function.
struct RunningCall {
  std::vector<Value> args;          // the values it was given
  std::vector<std::string> params;  // the names PARAMETERS bound them to
};

// The routines a session knows, the calls that are running, and where
// WAIT, ACCEPT and INPUT read.
struct ProgramState {
  std::map<std::string, Routine> routines;  // by upper-case name
  std::vector<RunningCall> calls;           // innermost last; none in the main part
  std::exception_ptr failed;                // a failure inside a user function, with its line
  Value returned;                           // the value of the last RETURN expr
  bool cancelled = false;                   // CANCEL was given: the running program stops
  bool namesConnected = false;              // connectNames ran for the session
  const char* refusing = nullptr;           // the command during whose checks user functions and variables are refused
  std::string refusedVariable;              // the variable such a check met
  LineReader* reader = nullptr;             // the reader of the prompt or standard input, when it reads commands
  std::unique_ptr<LineReader> ownReader;    // else this one (main.cpp: standard input); else std::cin

  ProgramState() = default;
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;
  ~ProgramState();  // takes the session's names out of the expression language again
};

ProgramState& programState(Session& s);

// A program parsed: its main part (procedures and functions go to the
// session's routines).
struct ParsedProgram {
  Block main;
};

// Parses commands whole.  Throws ShellError with the line of the fault:
// an unknown command, a block not closed or an end without its start, a
// procedure named twice, DO naming no procedure.  allowRoutines: a
// PROCEDURE or FUNCTION may come (not at the interactive prompt).
ParsedProgram parseProgram(Session& s, const std::vector<Command>& commands, bool allowRoutines);

// Whether text, as read so far, leaves a block open (IF without its ENDIF;
// with allowRoutines a PROCEDURE, whose end is the end of the input): a
// reader that runs what it reads reads on.
bool blockOpen(const std::string& text, bool allowRoutines);

// Whether the command line begins a PROCEDURE or FUNCTION, after which a
// reader of standard input reads to the end before it runs anything.
bool startsRoutine(const std::string& line);

// Runs the main part.  Throws ShellError (or Interrupted) with the line of
// the statement that failed; a command's API error comes as its message
// with the command in front.  Returns true when RETURN or CANCEL ended it
// (QUIT sets Session::quit).
bool runParsed(Session& s, const ParsedProgram& program);

// User functions, for the expression hooks.
bool hasUserFunction(Session& s, const std::string& name);
Value callUserFunction(Session& s, const std::string& name, const std::vector<Value>& args);

// While it lives, the program's functions refuse to run, with an error
// naming cmd, and its variables are not seen: for the key and condition
// INDEX ON tries before it stores them in a bag, which every program that
// opens the bag evaluates, without this program's variables, and which
// must give each record the key it had when it was stored.
class UserCallsRefused {
 public:
  UserCallsRefused(Session& s, const char* cmd);
  ~UserCallsRefused();
  UserCallsRefused(const UserCallsRefused&) = delete;
  UserCallsRefused& operator=(const UserCallsRefused&) = delete;

 private:
  Session& session_;
  const char* outer_;  // what refused them before
};

// The commands of the language that are rows of the command table: their
// handlers refuse them outside a program's structure (ENDIF alone, say),
// which parseProgram has already seen to; WAIT, ACCEPT and INPUT read a line.
void cmdStructure(Session& s, Parser& p);
void cmdWait(Session& s, Parser& p);
void cmdAccept(Session& s, Parser& p);
void cmdInput(Session& s, Parser& p);

}  // namespace zx::cli

#endif
