/*
** The interactive prompt: "." for a new command, ".." while the command
** typed is unfinished (an open string or parenthesis; see unfinished() in
** lexer.h), line editing and history when the shell has them.  A failing
** command is reported and the session goes on; Ctrl-C gives up the line
** being typed or stops the running command, and QUIT or the end of input
** (Ctrl-D) ends the session.
*/
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/history.h"
#include "cli/interrupt.h"
#include "cli/lineedit.h"
#include "cli/program.h"
#include "cli/runner.h"
#include "cli/settings.h"
#include "cli/shell.h"
#include "zeltix/zeltix.h"

namespace zx::cli {

std::string versionText() {
  std::string text = std::string("zeltix ") + zx::version();
  const char* editing = lineEditingLibrary();
  return text + (*editing ? std::string(" (line editing: ") + editing + ")" : " (no line editing)");
}

int runPrompt(Session& session, std::ostream& err) {
  setTalk(session, true);  // at the prompt commands say what they did
  Report r{"", false, "", &err, true};
  History history(historyPath(), err);
  std::unique_ptr<LineReader> reader;
  if (isatty(STDOUT_FILENO)) reader = editingReader(history.entries());
  // With the output going elsewhere (zeltix > file), the prompt stays on
  // the terminal, with the messages.
  std::ostream& terminal = isatty(STDOUT_FILENO) ? *session.out : err;
  if (!reader) reader = plainReader(STDIN_FILENO, &terminal);
  programState(session).reader = reader.get();  // ACCEPT and the like read the next lines typed
  terminal << versionText() << "\nHELP lists the commands and functions; QUIT or Ctrl-D ends the session.\n";
  std::vector<std::string> lines;  // the lines of the entry being typed
  bool lineEndInString = false;    // a line end of the entry is inside a string
  std::string pending;             // those lines, joined by line ends
  for (;;) {
    clearInterrupt();
    std::string text;
    ReadStatus got = reader->read(pending.empty() ? ". " : ".. ", text);
    if (got == ReadStatus::Interrupted) {
      lines.clear();
      pending.clear();
      lineEndInString = false;
      continue;
    }
    if (got == ReadStatus::End) {
      if (!pending.empty()) runText(session, pending, 1, true, r);
      break;
    }
    if (!lines.empty() && unfinished(pending, true) == Unfinished::String) lineEndInString = true;
    lines.push_back(text);
    pending += pending.empty() ? text : "\n" + text;
    if (unfinished(pending, true) != Unfinished::None || blockOpen(pending, false)) continue;
    // The history keeps an entry on one line: lines continued inside
    // parentheses are joined (a line end there is a blank); lines that a
    // string or a "&&" comment runs over stay apart.
    bool joinable = !lineEndInString;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i].find("&&") != std::string::npos) joinable = false;
    std::string joined;
    for (const std::string& l : lines) joined += (joined.empty() ? "" : " ") + l;
    for (const std::string& entry : joinable ? std::vector<std::string>{joined} : lines)
      if (history.add(entry)) reader->remember(entry);
    runText(session, pending, 1, true, r);
    endLine(session);  // the prompt starts a line of its own, also after ? and ??
    lines.clear();
    pending.clear();
    lineEndInString = false;
    if (session.quit) break;
  }
  programState(session).reader = nullptr;
  return finish(session, 0, r);
}

}  // namespace zx::cli
