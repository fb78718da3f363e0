/*
** Clause parsing for shell commands: keyword matching, then the Parser's
** takers (names, numbers, file names, expressions).
*/
#include "cli/parser.h"

#include <cctype>
#include <cstring>

#include "cli/error.h"

namespace zx::cli {

bool keywordMatches(const std::string& word, const char* keyword) {
  size_t kl = std::strlen(keyword);
  if (word.size() > kl) return false;
  // Only a word cut short needs four letters: REPL and REPLA both name REPLACE, REP does not. A
  // keyword of two or three letters, such as TO or FOR, therefore has to be written whole.
  if (word.size() < kl && word.size() < 4) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  return true;
}

namespace {

// Takes no shortened form, unlike keywordMatches(), so a name that merely begins like a clause
// word does not end the expression it stands in.
bool sameWord(const std::string& word, const char* keyword) {
  if (word.size() != std::strlen(keyword)) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  return true;
}

// Accepts nullptr, so that callers can pass on what peek() gives at the end of the command.
std::string describe(const Token* t) {
  if (!t) return "the end of the command";
  if (t->kind == TokenKind::String) return "a string";
  return "'" + t->value + "'";
}

}  // namespace

Parser::Parser(const std::string& text) : text_(text), tokens_(tokenize(text)) {}

// The pointer leads into tokens_ and stays good while the parser lives; nullptr means there is no
// such token.
const Token* Parser::peek(size_t ahead) const {
  return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
}

bool Parser::peekKeyword(const char* keyword, size_t ahead) const {
  const Token* t = peek(ahead);
  // Inside parentheses a word belongs to an expression, never to a clause.
  if (!t || t->depth != 0) return false;
  if (t->kind == TokenKind::Symbol) return t->value == keyword;
  return t->kind == TokenKind::Word && keywordMatches(t->value, keyword);
}

bool Parser::acceptKeyword(const char* keyword) {
  if (!peekKeyword(keyword)) return false;
  ++pos_;
  return true;
}

void Parser::expectKeyword(const char* keyword, const char* context) {
  if (!acceptKeyword(keyword))
    throw ShellError(std::string(context) + ": expected " + keyword + ", found " + describe(peek()));
}

bool Parser::acceptSymbol(const char* symbol) {
  const Token* t = peek();
  if (!t || t->kind != TokenKind::Symbol || t->value != symbol) return false;
  ++pos_;
  return true;
}

void Parser::expectSymbol(const char* symbol, const char* context) {
  if (!acceptSymbol(symbol))
    throw ShellError(std::string(context) + ": expected '" + symbol + "', found " + describe(peek()));
}

std::string Parser::name(const char* what) {
  const Token* t = peek();
  if (!t || t->kind != TokenKind::Word)
    throw ShellError(std::string("expected ") + what + ", found " + describe(t));
  ++pos_;
  return t->value;
}

long long Parser::integer(const char* what) {
  bool negative = acceptSymbol("-");
  if (!negative) acceptSymbol("+");
  const Token* t = peek();
  // At most 12 characters are let through, which keeps std::stoll far within the range of long
  // long. A '.' is refused even when no digits follow it.
  if (!t || t->kind != TokenKind::Number || t->value.find('.') != std::string::npos ||
      t->value.size() > 12)
    throw ShellError(std::string("expected ") + what + " (a whole number), found " + describe(t));
  ++pos_;
  long long v = std::stoll(t->value);
  return negative ? -v : v;
}

std::string Parser::fileName(const char* what) {
  const Token* t = peek();
  if (!t) throw ShellError(std::string("expected ") + what + ", found " + describe(t));
  if (t->kind == TokenKind::String) {
    ++pos_;
    if (t->value.empty()) throw ShellError(std::string("expected ") + what + ", found an empty name");
    return t->value;
  }
  if (t->kind == TokenKind::Symbol && (t->value == "(" || t->value == ","))
    throw ShellError(std::string("expected ") + what + ", found " + describe(t));
  size_t begin = t->begin, end = t->end;
  ++pos_;
  while (const Token* n = peek()) {
    // A token that does not begin where the last one ended has a blank before it, and that ends
    // the name: of ../data/x.csv TO the name is ../data/x.csv.
    if (n->begin != end || n->kind == TokenKind::String || n->value == "," || n->value == "(") break;
    end = n->end;
    ++pos_;
  }
  return text_.substr(begin, end - begin);
}

std::string Parser::expression(const char* what, std::initializer_list<const char*> stops) {
  size_t first = pos_;
  while (const Token* t = peek()) {
    if (t->depth == 0) {
      if (t->kind == TokenKind::Symbol && t->value == ",") break;
      // After -> comes a field name, even one spelled like a clause word: in people->to TO n only
      // the second TO ends the expression.
      bool afterAlias = pos_ > first && tokens_[pos_ - 1].value == "->";
      if (t->kind == TokenKind::Word && !afterAlias) {
        bool stop = false;
        for (const char* s : stops)
          if (sameWord(t->value, s)) stop = true;
        if (stop) break;
      }
    }
    ++pos_;
  }
  if (pos_ == first) throw ShellError(std::string("expected ") + what + ", found " + describe(peek()));
  // Cut from the command text rather than joined from tokens, so blanks and quotes come out as
  // they were written: STORE a + 1 TO b gives "a + 1".
  return text_.substr(tokens_[first].begin, tokens_[pos_ - 1].end - tokens_[first].begin);
}

std::string Parser::rest() {
  if (atEnd()) return "";
  std::string r = text_.substr(tokens_[pos_].begin);
  // Every token counts as taken, so expectEnd() passes after this.
  pos_ = tokens_.size();
  while (!r.empty() && std::isspace(static_cast<unsigned char>(r.back()))) r.pop_back();
  return r;
}

void Parser::expectEnd(const char* context) {
  if (!atEnd()) throw ShellError(std::string(context) + ": unexpected " + describe(peek()));
}

}  // namespace zx::cli
