/*
** Running a program: commands one after another, each failure turned into
** one message that names where it happened (runProgram).
*/
#include <zeltix/zeltix.h>

#include <ostream>

#include "cli/error.h"
#include "cli/shell.h"

namespace zx::cli {

namespace {

// Where a failure happened, for the front of its message: the program and
// line; nothing for -c, where the message itself names the command.
std::string place(const std::string& name, int line) {
  if (name.empty()) return line > 0 ? "line " + std::to_string(line) + ": " : "";
  return line > 0 ? name + " line " + std::to_string(line) + ": " : name + ": ";
}

// The command as shown in front of a runtime error, which does not name it.
std::string shown(const std::string& command) {
  return (command.size() > 60 ? command.substr(0, 57) + "..." : command) + ": ";
}

int fail(Session& s, std::ostream& err, const std::string& where, const char* message) {
  s.out->flush();
  err << "zeltix: " << where << message << '\n';
  err.flush();
  return 1;
}

}  // namespace

int runProgram(Session& session, const std::string& source, const std::string& name, std::ostream& err) {
  // a one-line -c text needs no line numbers
  const bool numbered = !name.empty() || source.find('\n') != std::string::npos;
  std::vector<Command> commands;
  try {
    commands = splitCommands(source);
  } catch (const ShellError& e) {
    return fail(session, err, place(name, numbered ? e.line() : 0), e.what());
  }
  int status = 0;
  for (const Command& c : commands) {
    const int line = numbered ? c.line : 0;
    try {
      runCommand(session, c.text);
    } catch (const ShellError& e) {
      status = fail(session, err, place(name, line), e.what());
    } catch (const std::exception& e) {
      status = fail(session, err, place(name, line) + shown(c.text), e.what());
    }
    if (status != 0 || session.quit) break;
  }
  // Closing writes what the tables still hold; a failure there is a failure
  // of the program too.
  try {
    zx::closeAll();
  } catch (const std::exception& e) {
    if (status == 0) status = fail(session, err, name.empty() ? "" : name + ": ", e.what());
  }
  session.out->flush();
  if (status == 0 && !*session.out) {
    err << "zeltix: cannot write the output\n";
    status = 1;
  }
  return status;
}

}  // namespace zx::cli
