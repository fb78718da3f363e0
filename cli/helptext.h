/*
** The text of HELP, taken from the documentation itself: the tables of
** commands in docs/shell.md and of functions in docs/expressions.md, whose
** text the build puts into the program (shellDoc, expressionDoc).  So HELP
** says what the documentation says, and a command the documentation does
** not describe is a command HELP does not know (a test checks every
** command of the table).
**
** A table counts when its header is "| Command | Does |", "| Function or
** command | Does |" or "| Function | Value |".  Each row is one entry: its
** first cell holds the forms, each in backticks, the second the text.  An
** entry is found by the leading upper-case words of its forms ("SET ORDER
** TO", "RLOCK"), each of which may be shortened to four letters.
*/
#ifndef ZX_CLI_HELPTEXT_H
#define ZX_CLI_HELPTEXT_H

#include <string>
#include <vector>

namespace zx::cli {

struct HelpEntry {
  std::string document;  // the file it comes from, "docs/shell.md"
  std::string section;   // the "## " heading it stands under
  bool function;         // a function of expressions, not a command
  std::vector<std::vector<std::string>> names;  // each form's leading words, upper case
  std::string forms;     // the first cell as shown: "GO n, GOTO n"
  std::string text;      // the second cell as plain text
};

// The entries of one Markdown document; document names it in the entries.
std::vector<HelpEntry> parseHelp(const std::string& markdown, const std::string& document);

// The entries a name asks for ("SET ORDER", "subs", "RLOCK()"): those
// whose words it names exactly when there are any, else those it names by
// shortened words.  Nothing when it names none.
std::vector<const HelpEntry*> findHelp(const std::vector<HelpEntry>& entries, const std::string& name);

// HELP alone: every command form by section, then the function names.
std::string helpIndex(const std::vector<HelpEntry>& entries);

// One entry: its forms, then its text indented and filled to 78 columns,
// then where the documentation has it.
std::string helpText(const HelpEntry& entry);

// The documentation's text, put into the program by the build.
const char* shellDoc();
const char* expressionDoc();

}  // namespace zx::cli

#endif
