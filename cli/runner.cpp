/*
** Running commands: a whole program text (runProgram) and commands as they
** are read from standard input (runStream); the prompt (prompt.cpp) runs
** what is typed with the same pieces (runner.h).  Each failure becomes one
** message that names where it happened.
**
** Layout: messages, running a list of commands, running a text, ending a
** run, the two ways to run a program.
*/
#include <zeltix/zeltix.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/error.h"
#include "cli/interrupt.h"
#include "cli/lineedit.h"
#include "cli/message.h"
#include "cli/program.h"
#include "cli/runner.h"
#include "cli/shell.h"

namespace zx::cli {

namespace {

// Where a failure happened, for the front of its message: the program and
// line; nothing for -c, where the message itself names the command.
std::string place(const Report& r, int line) {
  if (!r.numbered) line = 0;
  if (r.name.empty()) return line > 0 ? "line " + std::to_string(line) + ": " : "";
  return line > 0 ? r.name + " line " + std::to_string(line) + ": " : r.name + ": ";
}

int fail(Session& s, const Report& r, const std::string& where, const char* message) {
  endLine(s);
  s.out->flush();
  *r.err << r.lead << where << message << '\n';
  r.err->flush();
  return 1;
}

}  // namespace

// The text is cut into commands and parsed whole (program.h) before any
// of it runs, so that a fault anywhere in it stops it with nothing done.
// Output is flushed after each command, so that what reads it sees each
// result as it comes.
int runText(Session& s, const std::string& text, int firstLine, bool stringsSpanLines, const Report& r) {
  ParsedProgram program;
  try {
    program = parseProgram(s, splitCommands(text, firstLine, stringsSpanLines), !r.atPrompt);
  } catch (const ShellError& e) {
    return fail(s, r, place(r, e.line()), e.what());
  }
  int status = 0;
  try {
    // RETURN or CANCEL in the main part ends the program; at the prompt, the entry
    if (runParsed(s, program) && !r.atPrompt) s.quit = true;
  } catch (const Interrupted& e) {
    if (r.atPrompt) *r.err << '\n';  // after the "^C"
    status = fail(s, r, place(r, e.line()), e.what());
  } catch (const ShellError& e) {
    status = fail(s, r, place(r, e.line()), e.what());
  }
  s.out->flush();
  return status;
}

// Closing writes what the tables still hold; a failure there is a failure
// of the program too, and is told also after a failed command: what the
// close could not write is lost.
int finish(Session& s, int status, const Report& r) {
  try {
    zx::closeAll();
  } catch (const std::exception& e) {
    status = fail(s, r, r.name.empty() ? "" : r.name + ": ", messageOf(e).c_str());
  }
  endLine(s);
  s.out->flush();
  if (status == 0 && !*s.out) {
    *r.err << "zeltix: cannot write the output\n";
    status = 1;
  }
  return status;
}

int runProgram(Session& session, const std::string& source, const std::string& name, std::ostream& err) {
  // a one-line -c text needs no line numbers
  Report r{name, !name.empty() || source.find('\n') != std::string::npos, "zeltix: ", &err, false};
  // _PROGRAM names the program file, so that it can find its files beside it
  if (!name.empty()) session.variables["_PROGRAM"] = Value(name);
  // the program's variables are its own, released when it ends
  session.frames.emplace_back();
  int status = runText(session, source, 1, false, r);
  session.frames.pop_back();
  return finish(session, status, r);
}

int runStream(Session& session, LineReader& reader, const std::string& name, std::ostream& err) {
  Report r{name, true, "zeltix: ", &err, false};
  programState(session).reader = &reader;  // ACCEPT and the like read the next lines
  std::string pending;  // lines of a command not yet complete
  int firstLine = 1;    // line the pending text starts on
  int line = 0;         // lines read
  int status = 0;
  bool routines = false;  // a PROCEDURE or FUNCTION has been read
  for (;;) {
    std::string text;
    ReadStatus got = reader.read("", text);
    if (got == ReadStatus::Interrupted) {
      status = fail(session, r, place(r, line + 1), "interrupted; the commands from here on were not run");
      break;
    }
    if (got == ReadStatus::End) {
      // an unfinished last command is run to have its fault named
      if (!pending.empty()) status = runText(session, pending, firstLine, false, r);
      break;
    }
    ++line;
    pending += pending.empty() ? text : "\n" + text;
    // a block runs once it is whole; procedures go on to the end of the
    // input, so from the first one on nothing more is asked of the text
    routines = routines || startsRoutine(text);
    if (routines || unfinished(pending, false) != Unfinished::None || blockOpen(pending, true)) continue;
    status = runText(session, pending, firstLine, false, r);
    // what reads the output as it comes reads it by lines: a ? or ?? of
    // this line ends its line, as at the prompt
    endLine(session);
    session.out->flush();
    pending.clear();
    firstLine = line + 1;
    if (status != 0 || session.quit) break;
  }
  programState(session).reader = nullptr;
  return finish(session, status, r);
}

}  // namespace zx::cli
