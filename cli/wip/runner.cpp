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

// Where a failure happened, for the front of its message.
std::string place(const std::string& name, int line, const std::string& command) {
  if (!name.empty()) return line > 0 ? name + " line " + std::to_string(line) + ": " : name + ": ";
  if (command.empty()) return "";
  std::string shown = command.size() > 60 ? command.substr(0, 57) + "..." : command;
  return shown + ": ";
}

int fail(Session& s, std::ostream& err, const std::string& where, const char* message) {
  s.out->flush();
  err << "zeltix: " << where << message << '\n';
  err.flush();
  return 1;
}

}  // namespace

int runProgram(Session& session, const std::string& source, const std::string& name, std::ostream& err) {
  std::vector<Command> commands;
  try {
    commands = splitCommands(source);
  } catch (const ShellError& e) {
    return fail(session, err, place(name.empty() ? "command line" : name, e.line(), ""), e.what());
  }
  int status = 0;
  for (const Command& c : commands) {
    try {
      runCommand(session, c.text);
    } catch (const ShellError& e) {
      status = fail(session, err, place(name, c.line, c.text), e.what());
    } catch (const zx::Error& e) {
      status = fail(session, err, place(name, c.line, c.text), e.what());
    } catch (const std::exception& e) {
      status = fail(session, err, place(name, c.line, c.text), e.what());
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
  return status;
}

}  // namespace zx::cli
