/*
** libFuzzer entry for the shell's program reader: every input is a program
** text, read as a program file and as lines at the prompt, and never run.
** The text is cut into commands (and asked what it leaves unfinished), every
** command is cut into tokens, named from the command table as the shell
** names it, and its clauses are taken with the parser's own calls (names,
** numbers, file names, expressions up to clause words, symbols) in an
** order the input chooses; and the whole is parsed as a program's
** structure (blocks, procedures, the commands named).  Every failure is a
** ShellError; nothing may crash, read out of bounds or stop making progress.
**
** Byte 0 seeds the order of the clause calls; the rest is the program.
*/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/error.h"
#include "cli/lexer.h"
#include "cli/parser.h"
#include "cli/program.h"
#include "cli/shell.h"

namespace {

using zx::cli::Parser;

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* c = text;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (*c == '\0') return out;
    } else {
      w += *c;
    }
  }
}

// The words of the longest command-table row the command starts with, as
// the shell finds the command to run; 0 when none.
size_t commandWords(const Parser& p) {
  size_t best = 0;
  for (const zx::cli::CommandEntry& e : zx::cli::commandTable()) {
    std::vector<std::string> ws = words(e.words);
    size_t k = 0;
    while (k < ws.size() && p.peekKeyword(ws[k].c_str(), k)) ++k;
    if (k == ws.size() && k > best) best = k;
  }
  return best;
}

void clauses(const std::string& text, uint32_t seed) {
  Parser p(text);
  p.rewind(commandWords(p));
  for (int guard = 0; !p.atEnd(); ++guard) {
    if (static_cast<size_t>(guard) > text.size()) std::abort();  // more steps than tokens
    size_t before = p.position();
    seed = seed * 1103515245u + 12345u;
    try {
      switch ((seed >> 16) % 9) {
        case 0: p.name("a name"); break;
        case 1: p.integer("a number"); break;
        case 2: p.fileName("a file"); break;
        case 3: p.expression("an expression"); break;
        case 4: p.expression("a condition", {"FOR", "WHILE", "TAG", "OF", "TO", "WITH", "ALL", "NEXT"}); break;
        case 5: p.acceptSymbol(",") || p.acceptSymbol("(") || p.acceptKeyword("TO") || p.acceptKeyword("FOR"); break;
        case 6: p.expectKeyword("WITH", "REPLACE"); break;
        case 7: p.rest(); break;
        default: p.expectEnd("the command"); break;
      }
    } catch (const zx::cli::ShellError&) {
    }
    if (p.position() > before) continue;
    if (p.position() < before) std::abort();  // a call that went back
    if (const zx::cli::Token* t = p.peek()) {
      if (t->begin > t->end || t->end > text.size()) std::abort();
    }
    p.rewind(before + 1);  // nothing taken: step over the token
  }
}

void program(const std::string& source, bool stringsSpanLines, uint32_t seed) {
  zx::cli::unfinished(source, stringsSpanLines);
  std::vector<zx::cli::Command> commands;
  try {
    commands = zx::cli::splitCommands(source, 1, stringsSpanLines);
  } catch (const zx::cli::ShellError&) {
    return;
  }
  // the program's structure: blocks, procedures, commands named; a fault
  // is a ShellError with the line it names among the program's lines
  zx::cli::blockOpen(source, !stringsSpanLines);
  zx::cli::Session session;
  try {
    zx::cli::parseProgram(session, commands, !stringsSpanLines);
  } catch (const zx::cli::ShellError& e) {
    if (e.line() < 0 || (!commands.empty() && e.line() > commands.back().line)) std::abort();
  }
  int line = 0;
  for (const zx::cli::Command& c : commands) {
    if (c.line < line) std::abort();  // lines run backwards
    line = c.line;
    try {
      clauses(c.text, seed);
    } catch (const zx::cli::ShellError&) {  // tokenizing the command
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  program(source, false, data[0]);
  program(source, true, data[0]);
  return 0;
}
