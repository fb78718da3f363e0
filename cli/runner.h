/*
** What the program runner and the prompt share: how failures are told, and
** running a text of commands and ending a run the same way.
*/
#ifndef ZX_CLI_RUNNER_H
#define ZX_CLI_RUNNER_H

#include <iosfwd>
#include <string>

#include "cli/shell.h"

namespace zx::cli {

// How failures are told.
struct Report {
  std::string name;   // where the text came from: "people.prg"; "" for -c and the prompt
  bool numbered;      // whether messages name the line
  const char* lead;   // in front of every message: "zeltix: ", or "" at the prompt
  std::ostream* err;  // where messages go
  bool atPrompt;      // at the prompt, where the terminal has echoed a Ctrl-C as "^C"
};

// Cuts text (its lines numbered from firstLine) into commands and runs
// them until the end, QUIT, an interrupt or the first failure, which it
// reports.  Returns 0 or 1.
int runText(Session& s, const std::string& text, int firstLine, bool stringsSpanLines, const Report& r);

// Ends a run that returned status: closes every table, which writes what
// they still hold (a failure there is a failure of the run), and checks
// that the output was written.  Returns the run's status.
int finish(Session& s, int status, const Report& r);

}  // namespace zx::cli

#endif
