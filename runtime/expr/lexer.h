/*
** The lexer of the expression language: turns the text into tokens one at a
** time, on demand.  Case does not matter for names and dot words.
**
** Layout: token kinds, the token, the lexer.
*/
#ifndef ZX_RUNTIME_EXPR_LEXER_H
#define ZX_RUNTIME_EXPR_LEXER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zx::rt::expr {

enum class Tok : uint8_t {
  End,        // no more text
  Error,      // a malformed token; message says why
  Ident,      // a name: field, function or alias
  Number,     // 12, 3.14, .5
  String,     // "..." '...' [...]; text is the content
  Date,       // {...}; text is the content between the braces
  True,       // .T. .Y.
  False,      // .F. .N.
  LParen,     // (
  RParen,     // )
  Comma,      // ,
  Plus,       // +
  Minus,      // -
  Star,       // *
  Slash,      // /
  Percent,    // %
  Power,      // ^ or **
  Eq,         // =
  ExactEq,    // ==
  Ne,         // <> # !=
  Lt,         // <
  Le,         // <=
  Gt,         // >
  Ge,         // >=
  Dollar,     // $
  And,        // .AND.
  Or,         // .OR.
  Not,        // .NOT. or !
  Arrow,      // ->
  Dot,        // the dot of alias.field
  BlockOpen,  // the { of {|| ...}
  Pipe,       // |
  RBrace      // } closing a code block
};

struct Token {
  Tok kind = Tok::End;     // what was read
  uint32_t pos = 0;        // offset of the first character in the text
  uint32_t len = 0;        // characters the token spans
  std::string_view text;   // the token as written (String, Date: the content)
  std::string message;     // Error: what is wrong
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Reads the next token.
  Token next();
  // The token next() would give, without consuming it.
  const Token& peek();
  // Offset just past the last token consumed.
  uint32_t position() const { return pos_; }

 private:
  Token scan();
  Token make(Tok kind, size_t start, size_t end);
  Token error(size_t start, std::string message);
  Token scanDot(size_t start);
  Token scanNumber(size_t start);
  Token scanQuoted(size_t start, char close);
  Token scanBrace(size_t start);

  std::string_view text_;   // the whole expression
  size_t pos_ = 0;          // where scanning goes on
  bool peeked_ = false;     // ahead_ holds the next token
  Token ahead_;             // the token peek() read
};

// Human form of a token for messages: "')'", "number 12", "end of text".
std::string describeToken(const Token& token);

}  // namespace zx::rt::expr

#endif
