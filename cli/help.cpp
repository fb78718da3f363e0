/*
** HELP and HELP name: the entries of docs/shell.md and docs/expressions.md
** (helptext.h), as the build put them into the program.
*/
#include <ostream>

#include "cli/error.h"
#include "cli/helptext.h"
#include "cli/shell.h"

namespace zx::cli {

namespace {

const std::vector<HelpEntry>& entries() {
  static const std::vector<HelpEntry> all = [] {
    std::vector<HelpEntry> e = parseHelp(shellDoc(), "docs/shell.md");
    std::vector<HelpEntry> f = parseHelp(expressionDoc(), "docs/expressions.md");
    e.insert(e.end(), f.begin(), f.end());
    return e;
  }();
  return all;
}

}  // namespace

void cmdHelp(Session& s, Parser& p) {
  std::string name = p.rest();
  if (name.empty()) {
    *s.out << helpIndex(entries());
    return;
  }
  std::vector<const HelpEntry*> found = findHelp(entries(), name);
  if (found.empty())
    throw ShellError("HELP: no command or function is named " + name + " (HELP alone lists them)");
  for (size_t i = 0; i < found.size(); ++i) *s.out << (i ? "\n" : "") << helpText(*found[i]);
}

}  // namespace zx::cli
