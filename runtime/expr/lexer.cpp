/*
** The lexer of the expression language.
**
** Layout: character classes, the scanner (operators, dot words and
** numbers, quoted strings, braces), token descriptions.
**
** A dot is the hard character: ".5" is a number, ".T." and ".AND." are dot
** words, and after a name ("PEOPLE.NAME") it joins an alias to a field.
** A dot word needs its closing dot, so "A.T" is the alias A and field T.
*/
#include "runtime/expr/lexer.h"

#include <cctype>
#include <cstring>

namespace zx::rt::expr {

namespace {

// Spelled out as ASCII ranges, so the locale has no say and a byte of 0x80 or more is never part
// of a name: outside quotes and braces it ends in the error at the bottom of scan().
bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only a is folded to upper case, so b must be given in upper case or nothing matches.
bool equalsNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

/* The scanner. */

const Token& Lexer::peek() {
  if (!peeked_) {
    ahead_ = scan();
    peeked_ = true;
  }
  // The reference is to ahead_, which next() moves from and a later peek() overwrites: read what
  // is needed from it before consuming the token.
  return ahead_;
}

Token Lexer::next() {
  if (peeked_) {
    peeked_ = false;
    return std::move(ahead_);
  }
  return scan();
}

// Besides filling the token this moves pos_ to end, so scanning goes on there. text is a view into
// the expression, which must outlive the token.
Token Lexer::make(Tok kind, size_t start, size_t end) {
  Token t;
  t.kind = kind;
  t.pos = static_cast<uint32_t>(start);
  t.len = static_cast<uint32_t>(end - start);
  t.text = text_.substr(start, end - start);
  pos_ = end;
  return t;
}

Token Lexer::error(size_t start, std::string message) {
  Token t;
  t.kind = Tok::Error;
  t.pos = static_cast<uint32_t>(start);
  t.len = 1;
  t.message = std::move(message);
  pos_ = text_.size();  // nothing after a malformed token is trusted
  return t;
}

Token Lexer::scan() {
  while (pos_ < text_.size() && isBlank(text_[pos_])) pos_++;
  size_t s = pos_;
  // pos_ stays at the end, so asking again after the last token gives End again.
  if (s >= text_.size()) return make(Tok::End, s, s);
  char c = text_[s];
  // At the last character d is '\0', which matches no second half of an operator, so the cases
  // below need no bounds check.
  char d = s + 1 < text_.size() ? text_[s + 1] : '\0';

  if (isNameStart(c)) {
    size_t e = s + 1;
    while (e < text_.size() && isNameChar(text_[e])) e++;
    return make(Tok::Ident, s, e);
  }
  if (isDigit(c)) return scanNumber(s);
  switch (c) {
    case '.': return scanDot(s);
    case '"': return scanQuoted(s, '"');
    case '\'': return scanQuoted(s, '\'');
    case '[': return scanQuoted(s, ']');
    case '{': return scanBrace(s);
    case '}': return make(Tok::RBrace, s, s + 1);
    case '|': return make(Tok::Pipe, s, s + 1);
    case '(': return make(Tok::LParen, s, s + 1);
    case ')': return make(Tok::RParen, s, s + 1);
    case ',': return make(Tok::Comma, s, s + 1);
    case '+': return make(Tok::Plus, s, s + 1);
    case '-': return d == '>' ? make(Tok::Arrow, s, s + 2) : make(Tok::Minus, s, s + 1);
    case '*': return d == '*' ? make(Tok::Power, s, s + 2) : make(Tok::Star, s, s + 1);
    case '/': return make(Tok::Slash, s, s + 1);
    case '%': return make(Tok::Percent, s, s + 1);
    case '^': return make(Tok::Power, s, s + 1);
    case '$': return make(Tok::Dollar, s, s + 1);
    case '#': return make(Tok::Ne, s, s + 1);
    case '=': return d == '=' ? make(Tok::ExactEq, s, s + 2) : make(Tok::Eq, s, s + 1);
    case '!': return d == '=' ? make(Tok::Ne, s, s + 2) : make(Tok::Not, s, s + 1);
    case '<':
      if (d == '>') return make(Tok::Ne, s, s + 2);
      return d == '=' ? make(Tok::Le, s, s + 2) : make(Tok::Lt, s, s + 1);
    case '>': return d == '=' ? make(Tok::Ge, s, s + 2) : make(Tok::Gt, s, s + 1);
    case '&': return error(s, "macro substitution (&) is not supported");
    default: break;
  }
  // Plain char may be signed; without the cast byte 0xE9 could be reported as a negative code
  // instead of 233.
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) return error(s, "unexpected character code " + std::to_string(u));
  return error(s, std::string("unexpected character '") + c + "'");
}

// The digit test comes first, so ".5" goes to scanNumber. For ".AND." e stops on the second dot,
// word is "AND" and the token spans all five characters.
Token Lexer::scanDot(size_t s) {
  if (s + 1 < text_.size() && isDigit(text_[s + 1])) return scanNumber(s);
  size_t e = s + 1;
  while (e < text_.size() && isNameStart(text_[e])) e++;
  if (e > s + 1 && e < text_.size() && text_[e] == '.') {
    std::string_view word = text_.substr(s + 1, e - s - 1);
    Tok kind = Tok::Error;
    if (equalsNoCase(word, "T") || equalsNoCase(word, "Y")) kind = Tok::True;
    else if (equalsNoCase(word, "F") || equalsNoCase(word, "N")) kind = Tok::False;
    else if (equalsNoCase(word, "AND")) kind = Tok::And;
    else if (equalsNoCase(word, "OR")) kind = Tok::Or;
    else if (equalsNoCase(word, "NOT")) kind = Tok::Not;
    if (kind != Tok::Error) return make(kind, s, e + 1);
  }
  // An unknown word such as ".X." gives up only its first dot; X is then scanned again as a name.
  return make(Tok::Dot, s, s + 1);
}

// s is at a digit or at the dot of ".5", where the first loop takes nothing. "12." is taken with
// its dot, while "1.AND.x" gives the number 1 and leaves ".AND." for scanDot.
Token Lexer::scanNumber(size_t s) {
  size_t e = s;
  while (e < text_.size() && isDigit(text_[e])) e++;
  // "1." is a number only when the dot does not start a dot word (1.AND.x)
  if (e < text_.size() && text_[e] == '.') {
    bool letter = e + 1 < text_.size() && isNameStart(text_[e + 1]);
    if (!letter) {
      e++;
      while (e < text_.size() && isDigit(text_[e])) e++;
    }
  }
  // This refuses "12AB" and also exponents: in "1.5E3" the error points at the E.
  if (e < text_.size() && isNameStart(text_[e])) {
    return error(e, "a number cannot be followed by a letter");
  }
  return make(Tok::Number, s, e);
}

// There is no escape character: the first close ends the string, so a text holding one kind of
// quote has to be written between delimiters of another kind.
Token Lexer::scanQuoted(size_t s, char close) {
  size_t e = s + 1;
  while (e < text_.size() && text_[e] != close) e++;
  if (e >= text_.size()) {
    return error(s, std::string("unterminated string: ") + close + " expected");
  }
  // pos and len keep covering the delimiters, while text is narrowed to the content, which is
  // empty for "".
  Token t = make(Tok::String, s, e + 1);
  t.text = text_.substr(s + 1, e - s - 1);
  return t;
}

Token Lexer::scanBrace(size_t s) {
  size_t e = s + 1;
  while (e < text_.size() && isBlank(text_[e])) e++;
  // Only the brace is consumed; the blanks and the first '|' are scanned again as the next token,
  // which blockNode expects.
  if (e < text_.size() && text_[e] == '|') return make(Tok::BlockOpen, s, s + 1);
  // The content is not examined here beyond refusing a nested '{'; even "{}" becomes a Date token
  // with empty text, and parseDateLiteral judges it.
  while (e < text_.size() && text_[e] != '}') {
    if (text_[e] == '{') return error(e, "'}' expected to close the date literal");
    e++;
  }
  if (e >= text_.size()) return error(s, "'}' expected to close the date literal");
  Token t = make(Tok::Date, s, e + 1);
  t.text = text_.substr(s + 1, e - s - 1);
  return t;
}

/* Token descriptions. */

std::string describeToken(const Token& t) {
  switch (t.kind) {
    case Tok::End: return "end of text";
    case Tok::Error: return "malformed text";
    case Tok::Ident: return "name " + std::string(t.text);
    case Tok::Number: return "number " + std::string(t.text);
    case Tok::String: return "string";
    case Tok::Date: return "date literal";
    default: break;
  }
  // Operators and punctuation are shown as written, so .and. appears in the case the user typed.
  std::string s(1, '\'');
  s.append(t.text);
  s.append(1, '\'');
  return s;
}

}  // namespace zx::rt::expr
