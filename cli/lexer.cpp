/*
** The shell's lexer: program text to commands (splitCommands), command text
** to tokens (tokenize).  See lexer.h for the rules.
*/
#include "cli/lexer.h"

#include <cctype>

#include "cli/error.h"

namespace zx::cli {

namespace {

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

char closingQuote(char open) { return open == '[' ? ']' : open; }

bool blankText(const std::string& s) {
  for (char c : s)
    if (!isBlank(c) && c != '\n') return false;
  return true;
}

// Trims blanks and line ends from both ends.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (isBlank(s[b]) || s[b] == '\n')) ++b;
  while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Two-character operators that must stay whole.
const char* const kLongSymbols[] = {"->", "==", "!=", "<>", "<=", ">=", "**", ":=", "++", "--", "??"};

}  // namespace

namespace {

// Where a scan of program text stopped: what it leaves open at the end.
struct ScanEnd {
  int depth = 0;      // parentheses and braces still open
  int depthLine = 0;  // line of the outermost of them
  char quote = 0;     // opening quote of a string still open; 0 = none
  int quoteLine = 0;  // line that string starts on
};

// Cuts source into commands, appended to out when it is given.  Throws
// ShellError, line numbered from firstLine, on what no further text could
// mend: a closing parenthesis without its opening one, or (unless
// stringsSpanLines) a string not closed on its line.  What is still open
// at the end is returned; the command it belongs to is not in out.
ScanEnd scan(const std::string& source, int firstLine, bool stringsSpanLines, std::vector<Command>* out) {
  ScanEnd end;
  std::string current;   // text of the command being gathered
  int startLine = 0;     // line of its first non-blank character, 0 = none yet
  int line = firstLine;
  auto finish = [&]() {
    if (out && !blankText(current)) out->push_back({trimmed(current), startLine});
    current.clear();
    startLine = 0;
  };
  size_t i = 0;
  const size_t n = source.size();
  if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // a UTF-8 byte-order mark, as editors write it
  while (i < n) {
    char c = source[i];
    if (c == '\n') {
      if (end.depth == 0) finish();
      else current += ' ';
      ++line;
      ++i;
      continue;
    }
    if (startLine == 0 && isBlank(c)) {
      ++i;
      continue;
    }
    if (startLine == 0 && c == '*') {
      // a comment line: skip to its end
      while (i < n && source[i] != '\n') ++i;
      continue;
    }
    if (c == '&' && i + 1 < n && source[i + 1] == '&') {
      while (i < n && source[i] != '\n') ++i;
      continue;
    }
    if (startLine == 0) startLine = line;
    if (c == '\'' || c == '"' || c == '[') {
      const char close = closingQuote(c);
      const int opened = line;
      size_t j = i + 1;
      while (j < n && source[j] != close && (stringsSpanLines || source[j] != '\n')) {
        if (source[j] == '\n') ++line;
        ++j;
      }
      if (j >= n || source[j] != close) {
        if (!stringsSpanLines || j < n)
          throw ShellError(std::string("string started with ") + c + " is not closed on its line", opened);
        end.quote = c;
        end.quoteLine = opened;
        return end;
      }
      current.append(source, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (c == '(' || c == '{') {
      if (end.depth == 0) end.depthLine = line;
      ++end.depth;
    } else if (c == ')' || c == '}') {
      if (end.depth == 0) throw ShellError(std::string("'") + c + "' without a matching opening one", line);
      --end.depth;
    } else if (c == ';' && end.depth == 0) {
      finish();
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (end.depth == 0) finish();
  return end;
}

}  // namespace

std::vector<Command> splitCommands(const std::string& source, int firstLine, bool stringsSpanLines) {
  std::vector<Command> commands;
  ScanEnd end = scan(source, firstLine, stringsSpanLines, &commands);
  if (end.quote)
    throw ShellError(std::string("string started with ") + end.quote + " is never closed", end.quoteLine);
  if (end.depth != 0) throw ShellError("parenthesis opened here is never closed", end.depthLine);
  return commands;
}

Unfinished unfinished(const std::string& text, bool stringsSpanLines) {
  try {
    ScanEnd end = scan(text, 1, stringsSpanLines, nullptr);
    if (end.quote) return Unfinished::String;
    if (end.depth != 0) return Unfinished::Parenthesis;
  } catch (const ShellError&) {
    // wrong already: more lines cannot mend it, and running it names the fault
  }
  return Unfinished::None;
}

std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  int depth = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (isBlank(c) || c == '\n') {
      ++i;
      continue;
    }
    size_t begin = i;
    if (isNameStart(c)) {
      while (i < n && isNameChar(text[i])) ++i;
      tokens.push_back({TokenKind::Word, text.substr(begin, i - begin), begin, i, depth});
      continue;
    }
    if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(text[i + 1]))) {
      bool point = false;
      while (i < n && (isDigit(text[i]) || (text[i] == '.' && !point && i + 1 < n && isDigit(text[i + 1])))) {
        if (text[i] == '.') point = true;
        ++i;
      }
      tokens.push_back({TokenKind::Number, text.substr(begin, i - begin), begin, i, depth});
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      size_t close = text.find(closingQuote(c), i + 1);
      if (close == std::string::npos)
        throw ShellError(std::string("string started with ") + c + " is not closed");
      tokens.push_back({TokenKind::String, text.substr(i + 1, close - i - 1), begin, close + 1, depth});
      i = close + 1;
      continue;
    }
    // a logical literal or dotted operator such as .T. or .AND.
    std::string sym(1, c);
    if (c == '.') {
      size_t j = i + 1;
      while (j < n && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
      if (j < n && j > i + 1 && text[j] == '.') sym = text.substr(i, j + 1 - i);
    }
    if (sym.size() == 1) {
      for (const char* s : kLongSymbols) {
        if (text.compare(i, 2, s) == 0) {
          sym = s;
          break;
        }
      }
    }
    if (c == '(' || c == '{') {
      tokens.push_back({TokenKind::Symbol, sym, begin, i + 1, depth});
      ++depth;
      ++i;
      continue;
    }
    if (c == ')' || c == '}') {
      if (depth == 0) throw ShellError(std::string("'") + c + "' without a matching opening one");
      --depth;
    }
    i += sym.size();
    tokens.push_back({TokenKind::Symbol, sym, begin, i, depth});
  }
  if (depth != 0) throw ShellError("a parenthesis is never closed");
  return tokens;
}

}  // namespace zx::cli
