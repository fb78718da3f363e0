/*
** The dBASE settings of programs and what the commands read of them.
**
** Layout: 1. talk, 2. the settings' values.
*/
#include "cli/settings.h"

#include <ostream>

#include "cli/error.h"

namespace zx::cli {

/* 1. Talk. */

namespace settings {
namespace {

bool onOff(Parser& p, const char* cmd) {
  bool on;
  if (p.acceptKeyword("ON")) on = true;
  else if (p.acceptKeyword("OFF")) on = false;
  else throw ShellError(std::string(cmd) + ": expected ON or OFF");
  p.expectEnd(cmd);
  return on;
}

}  // namespace
}  // namespace settings

void cmdSetTalk(Session& s, Parser& p) { s.talk = settings::onOff(p, "SET TALK"); }

void talk(Session& s, const std::string& line) {
  if (s.talk) *s.out << line << '\n';
}

/* 2. Values. */

int decimalPlaces() { return 2; }

}  // namespace zx::cli
