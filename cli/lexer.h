/*
** The shell's lexer.  A program text is first cut into commands, then each
** command into tokens.
**
** Commands are separated by ';' or a line end, except inside a string
** literal ('...', "..." or [...]) or inside parentheses or braces, so that a
** long expression may run over several lines inside its parentheses.  A
** string ends on its line, except at the interactive prompt, where an open
** string goes on over the next line (stringsSpanLines).  A
** line whose first character is '*', and the rest of a line after "&&", is
** a comment.
**
** Tokens keep their place in the command text: clause parsers hand whole
** expressions on to the expression language as the text between two tokens,
** exactly as the user wrote it.
**
** Layout: the records (Command, Token), splitCommands and unfinished,
** tokenize.
*/
#ifndef ZX_CLI_LEXER_H
#define ZX_CLI_LEXER_H

#include <cstddef>
#include <string>
#include <vector>

namespace zx::cli {

// One command of a program, without its separator.
struct Command {
  std::string text;  // the command as written, comments removed
  int line = 0;      // 1-based line of its first character
};

enum class TokenKind {
  Word,    // a name: letter or '_' first, then letters, digits, '_'
  Number,  // digits with at most one '.'
  String,  // a literal in '', "" or []; value holds the text between
  Symbol   // anything else: an operator, '(', ',', ".AND.", ...
};

struct Token {
  TokenKind kind;     // what the token is
  std::string value;  // Word and Symbol: as written; String: the contents
  size_t begin;       // offset of its first byte in the command text
  size_t end;         // offset just past its last byte
  int depth;          // parentheses and braces open before it
};

// Splits a program into commands; blank commands are dropped, and so is a
// UTF-8 byte-order mark at the start.  Lines are numbered from firstLine
// (a text read piece by piece goes on counting).  Throws ShellError (line
// numbered) on parentheses that do not balance and on a string that is not
// closed on its line, or, when stringsSpanLines, not closed at all; such a
// string keeps its line ends.
std::vector<Command> splitCommands(const std::string& source, int firstLine = 1, bool stringsSpanLines = false);

// What the text read so far leaves unfinished at its end: a command that
// the next line goes on with.  A reader that takes a program line by line
// reads on while this is not None, and then hands the whole text to
// splitCommands.  A text that is wrong in a way no further line can mend
// (a stray ')') is None: splitCommands names the fault.
enum class Unfinished {
  None,        // every command is whole
  String,      // inside a string (only when strings may span lines)
  Parenthesis  // inside parentheses or braces
};
Unfinished unfinished(const std::string& text, bool stringsSpanLines);

// Cuts one command into tokens.  Throws ShellError on an unclosed string
// or an unbalanced parenthesis.
std::vector<Token> tokenize(const std::string& text);

}  // namespace zx::cli

#endif
