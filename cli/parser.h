/*
** Clause parsing for shell commands.  A Parser walks the tokens of one
** command; command handlers take from it keywords, names, file names and
** expressions, in the order their syntax gives them.
**
** Keywords are matched without regard to case and may be shortened to
** their first four letters (REPL for REPLACE).  An expression is the
** command text from the current token up to the next comma or clause
** keyword outside parentheses, handed on as written.
*/
#ifndef ZX_CLI_PARSER_H
#define ZX_CLI_PARSER_H

#include <initializer_list>
#include <string>
#include <vector>

#include "cli/lexer.h"

namespace zx::cli {

// Whether word (as written) names keyword (upper case): the whole word, or
// at least its first four letters.
bool keywordMatches(const std::string& word, const char* keyword);

class Parser {
 public:
  explicit Parser(const std::string& text);

  const std::string& text() const { return text_; }
  bool atEnd() const { return pos_ >= tokens_.size(); }
  size_t position() const { return pos_; }
  void rewind(size_t position) { pos_ = position; }
  const Token* peek(size_t ahead = 0) const;

  // Keywords, which may be shortened to four letters.
  bool peekKeyword(const char* keyword, size_t ahead = 0) const;
  bool acceptKeyword(const char* keyword);
  void expectKeyword(const char* keyword, const char* context);
  bool acceptSymbol(const char* symbol);
  void expectSymbol(const char* symbol, const char* context);

  // A name: one word.  what says what it names, for the error message.
  std::string name(const char* what);
  // A whole number, optionally signed.
  long long integer(const char* what);
  // A file name: a quoted string, or the run of tokens written without
  // blanks between them (people.csv, ../data/x.csv).
  std::string fileName(const char* what);
  // The expression text up to a top-level comma, the end, or one of the
  // clause words in stops (whole words only).
  std::string expression(const char* what, std::initializer_list<const char*> stops = {});
  // The rest of the command as written, trimmed; "" at the end.
  std::string rest();

  // Throws unless every token has been taken.
  void expectEnd(const char* context);

 private:
  std::string text_;           // the command as written
  std::vector<Token> tokens_;  // its tokens
  size_t pos_ = 0;             // next token to take
};

}  // namespace zx::cli

#endif
