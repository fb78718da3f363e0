/*
** The program language: parsing a program whole into blocks, running
** them, procedures and user functions, and WAIT, ACCEPT and INPUT.  See
** program.h.
**
** Layout of this file:
**   1. the words that shape a program, and what the command table knows
**   2. parsing
**   3. running: statements, loops, SCAN, calls
**   4. user functions
**   5. the commands: the structure words alone, WAIT, ACCEPT, INPUT
*/
#include "cli/program.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <ostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/format.h"
#include "cli/interrupt.h"
#include "cli/lineedit.h"
#include "cli/memvars.h"
#include "cli/message.h"
#include "cli/parser.h"

namespace zx::cli {

namespace {

/* 1. Words. */

// What a command is to the structure of a program.
enum class Word {
  Command, Assign, If, ElseIf, Else, EndIf, DoCase, Case, Otherwise, EndCase, DoWhile, EndDo,
  For, Next, EndFor, Scan, EndScan, Loop, Exit, Return, Do, Procedure, Function, Parameters, Cancel
};

std::string upperWord(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares the whole word. acceptKeyword() would not do for ELSE, since it tells nothing about
// where ELSEIF begins.
bool firstIs(const Parser& p, const char* word) {
  const Token* t = p.peek();
  return t && t->kind == TokenKind::Word && upperWord(t->value) == word;
}

// Takes the words that say what the command is; the parser is left on
// what follows them.
Word classify(Parser& p) {
  const Token* t = p.peek();
  if (!t) return Word::Command;
  // The = is looked for before any keyword, so next = 5 stores in NEXT and closes no FOR. FOR
  // itself is left out and goes on to be read as a loop. Nothing is taken here: statement() reads
  // the name and the = itself.
  if (t->kind == TokenKind::Word && p.peek(1) && p.peek(1)->kind == TokenKind::Symbol && p.peek(1)->value == "=" &&
      !firstIs(p, "FOR"))
    return Word::Assign;
  struct Entry {
    const char* word;
    Word kind;
  };
  // ELSE comes before ELSEIF, which its four letters would abbreviate
  static const Entry kWords[] = {
      {"IF", Word::If},           {"ENDIF", Word::EndIf},         {"CASE", Word::Case},
      {"OTHERWISE", Word::Otherwise}, {"ENDCASE", Word::EndCase}, {"ENDDO", Word::EndDo},
      {"FOR", Word::For},         {"NEXT", Word::Next},           {"ENDFOR", Word::EndFor},
      {"SCAN", Word::Scan},       {"ENDSCAN", Word::EndScan},     {"LOOP", Word::Loop},
      {"EXIT", Word::Exit},       {"RETURN", Word::Return},       {"PROCEDURE", Word::Procedure},
      {"FUNCTION", Word::Function}, {"PARAMETERS", Word::Parameters}, {"CANCEL", Word::Cancel}};
  if (firstIs(p, "ELSE")) {
    // rewind() is used to step forward here, over the one word just recognized.
    p.rewind(p.position() + 1);
    return Word::Else;
  }
  if (p.acceptKeyword("ELSEIF")) return Word::ElseIf;
  if (firstIs(p, "DO")) {
    p.rewind(p.position() + 1);
    // WHILE and CASE are tried before a procedure name, also in their shortened forms, so DO
    // cannot call a routine of either name.
    if (p.acceptKeyword("WHILE")) return Word::DoWhile;
    if (p.acceptKeyword("CASE")) return Word::DoCase;
    return Word::Do;
  }
  // The first entry that matches wins. At four letters the end words are still distinct (ENDI,
  // ENDC, ENDD, ENDF, ENDS), while END alone matches none and falls through to Command.
  for (const Entry& e : kWords)
    if (p.acceptKeyword(e.word)) return e.kind;
  return Word::Command;
}

// The full spelling for messages, however the program shortened the word. Words that reach no
// message through here give "".
const char* wordText(Word w) {
  switch (w) {
    case Word::If: return "IF";
    case Word::ElseIf: return "ELSEIF";
    case Word::Else: return "ELSE";
    case Word::EndIf: return "ENDIF";
    case Word::DoCase: return "DO CASE";
    case Word::Case: return "CASE";
    case Word::Otherwise: return "OTHERWISE";
    case Word::EndCase: return "ENDCASE";
    case Word::DoWhile: return "DO WHILE";
    case Word::EndDo: return "ENDDO";
    case Word::For: return "FOR";
    case Word::Next: return "NEXT";
    case Word::EndFor: return "ENDFOR";
    case Word::Scan: return "SCAN";
    case Word::EndScan: return "ENDSCAN";
    case Word::Loop: return "LOOP";
    case Word::Exit: return "EXIT";
    case Word::Procedure: return "PROCEDURE";
    case Word::Function: return "FUNCTION";
    default: return "";
  }
}

// The word that opens the block an end word belongs to.
const char* openerOf(Word w) {
  switch (w) {
    case Word::ElseIf:
    case Word::Else:
    case Word::EndIf: return "IF";
    case Word::Case:
    case Word::Otherwise:
    case Word::EndCase: return "DO CASE";
    case Word::EndDo: return "DO WHILE";
    case Word::Next:
    case Word::EndFor: return "FOR";
    case Word::EndScan: return "SCAN";
    default: return "";
  }
}

// ELSEIF, ELSE, CASE and OTHERWISE count as ends too, since each closes the block of statements
// before it. A word added here needs its opener in openerOf() and its spelling in wordText().
bool isEnd(Word w) {
  return w == Word::ElseIf || w == Word::Else || w == Word::EndIf || w == Word::Case || w == Word::Otherwise ||
         w == Word::EndCase || w == Word::EndDo || w == Word::Next || w == Word::EndFor || w == Word::EndScan;
}

std::vector<std::string> tableWords(const char* words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Refuses a command the command table does not name, as running it would.
void checkCommand(Parser& p) {
  // firstKnown: the first word of some entry matches; whole: all words of some entry do. The pair
  // decides between accepting the command, calling it unknown, and listing the forms that share
  // its first word. This runs while parsing, so a wrong command in a branch that is never taken is
  // still refused before anything runs.
  bool firstKnown = false, whole = false;
  for (const CommandEntry& e : commandTable()) {
    std::vector<std::string> words = tableWords(e.words);
    size_t k = 0;
    while (k < words.size() && p.peekKeyword(words[k].c_str(), k)) ++k;
    if (k >= 1) firstKnown = true;
    if (k == words.size()) whole = true;
  }
  if (whole) return;
  const Token* t = p.peek();
  std::string word = t ? upperWord(t->value) : "";
  if (!firstKnown) throw ShellError("unknown command " + word + " (HELP lists the commands)");
  std::string forms;
  // Collects the syntax of every entry whose first word matches, separated by "; ".
  for (const CommandEntry& e : commandTable())
    if (p.peekKeyword(tableWords(e.words)[0].c_str())) forms += std::string(forms.empty() ? "" : "; ") + e.syntax;
  throw ShellError(word + ": incomplete or unknown form; use " + forms);
}

/* 2. Parsing. */

// The command's tokens; a fault in them is told with its line.
Parser parserOf(const Command& c) {
  try {
    return Parser(c.text);
  } catch (const ShellError& e) {
    // A line of 0 means the error has none yet; one that is already set is kept.
    throw ShellError(e.what(), e.line() ? e.line() : c.line);
  }
}

// Reads the flat list of commands into nested blocks by recursive descent: block() collects
// statements, and statement() calls block() again for the body of an IF, a loop or a DO CASE. Both
// move the same cursor at_, so after a nested call it stands just past the word that closed the
// body. One object serves one run().
class StructureParser {
 public:
  StructureParser(const std::vector<Command>& commands, bool allowRoutines)
      : commands_(commands), allowRoutines_(allowRoutines) {}

  ParsedProgram run(std::map<std::string, Routine>& known);

 private:
  // The statements up to one of ends, which is taken and told in *ended;
  // with no ends, up to a PROCEDURE, a FUNCTION or the end.  opener and
  // line name the block for the message when its end is missing.
  Block block(std::initializer_list<Word> ends, Word* ended, const char* opener, int line);
  Statement statement(const Command& c, Parser& p, Word w);
  Routine routine(const Command& c, Parser& p, Word w);
  std::vector<std::string> names(Parser& p, const char* cmd);

  // Held by reference: the list must outlive the parser.
  const std::vector<Command>& commands_;
  bool allowRoutines_;
  size_t at_ = 0;        // next command
  int loops_ = 0;        // loops open around the statement being read, in this routine
  std::vector<std::pair<std::string, int>> calls_;  // DO name, line: checked once every routine is known
};

// Whether a PARAMETERS statement is anywhere in the block.
bool hasParameters(const Block& b) {
  // Looks into nested blocks as well, so a PARAMETERS under an IF is enough for call() to let
  // arguments through.
  for (const Statement& s : b) {
    if (s.kind == Statement::Kind::Parameters) return true;
    for (const Block& inner : s.blocks)
      if (hasParameters(inner)) return true;
  }
  return false;
}

ParsedProgram StructureParser::run(std::map<std::string, Routine>& known) {
  ParsedProgram program;
  Word ended = Word::Command;
  // With no end words block() stops only at a PROCEDURE, a FUNCTION or the end of the commands, so
  // each command the loop below takes itself is the head of a routine.
  program.main = block({}, &ended, "", 0);
  // New routines are gathered apart and join known only after every check has passed. An error on
  // the way leaves the session's table as it was.
  std::map<std::string, Routine> made;
  while (at_ < commands_.size()) {
    const Command& c = commands_[at_++];
    Parser p = parserOf(c);
    Word w = classify(p);
    Routine r = routine(c, p, w);
    auto same = made.find(r.name);
    if (same == made.end()) same = known.find(r.name);
    if (same != made.end() && same != known.end())
      throw ShellError(std::string(wordText(w)) + " " + r.name + ": the name is given twice, at line " +
                           std::to_string(same->second.line) + " and here; give one of them another name",
                       c.line);
    loops_ = 0;
    r.body = block({}, &ended, "", 0);
    // Either form makes the routine take arguments: a list in parentheses after its name, or a
    // PARAMETERS statement in its body.
    r.takesParameters = r.takesParameters || hasParameters(r.body);
    made[r.name] = std::move(r);
  }
  // Checked last, because a DO may come before the routine it names, or name one kept from an
  // earlier parse.
  for (const auto& [name, line] : calls_)
    if (!made.count(name) && !known.count(name))
      throw ShellError("DO " + name + ": there is no PROCEDURE or FUNCTION " + name + " in the program", line);
  for (auto& [name, r] : made) known[name] = std::move(r);
  return program;
}

Routine StructureParser::routine(const Command& c, Parser& p, Word w) {
  const char* cmd = wordText(w);
  if (!allowRoutines_)
    throw ShellError(std::string(cmd) + ": procedures and functions are written in a program file", c.line);
  Routine r;
  r.function = w == Word::Function;
  r.line = c.line;
  try {
    // Routine names are kept in upper case, so DO finds them however the call is written.
    r.name = upperWord(p.name((std::string("a name after ") + cmd).c_str()));
    if (!validVariableName(r.name))
      throw ShellError(std::string(cmd) + " " + r.name + ": a name is 1 to 10 letters, digits or '_'");
    if (p.acceptSymbol("(")) {
      if (!p.acceptSymbol(")")) {
        r.params = names(p, cmd);
        p.expectSymbol(")", cmd);
      }
      r.takesParameters = true;
    }
    p.expectEnd(cmd);
  } catch (const ShellError& e) {
    // Faults in the head get the line of the PROCEDURE or FUNCTION command, since run() calls this
    // outside the handler in block() that adds lines.
    throw ShellError(e.what(), c.line);
  }
  return r;
}

std::vector<std::string> StructureParser::names(Parser& p, const char* cmd) {
  std::vector<std::string> out;
  do {
    std::string n = upperWord(p.name("a variable name"));
    if (!validVariableName(n))
      throw ShellError(std::string(cmd) + ": " + n + " is not a variable name (1 to 10 letters, digits or '_')");
    // The names are compared in upper case, so a, A is refused as naming one variable twice.
    if (std::find(out.begin(), out.end(), n) != out.end())
      throw ShellError(std::string(cmd) + ": " + n + " is named twice");
    out.push_back(n);
  } while (p.acceptSymbol(","));
  return out;
}

Block StructureParser::block(std::initializer_list<Word> ends, Word* ended, const char* opener, int line) {
  Block out;
  while (at_ < commands_.size()) {
    // The command is only looked at so far. at_ moves on after the test for PROCEDURE and
    // FUNCTION, so that a routine's head is left for run().
    const Command& c = commands_[at_];
    Parser p = parserOf(c);
    Word w = classify(p);
    if (w == Word::Procedure || w == Word::Function) {
      if (ends.size() == 0) return out;  // the routine's own parse takes it
      throw ShellError(std::string(wordText(w)) + " inside the " + opener + " of line " + std::to_string(line) +
                           ", which has no end before it; close the block first",
                       c.line);
    }
    ++at_;
    if (std::find(ends.begin(), ends.end(), w) != ends.end()) {
      *ended = w;
      // what follows an end word (ENDIF comment) is passed over, as dBASE does;
      // ELSEIF and CASE carry their condition
      if (w == Word::ElseIf || w == Word::Case) out.push_back(Statement{Statement::Kind::Command, c.line, p.rest(), "", {}, {}, {}});
      return out;
    }
    if (isEnd(w)) {
      std::string where = ends.size() == 0 ? "" : std::string("; the ") + opener + " of line " + std::to_string(line) + " is open here";
      throw ShellError(std::string(wordText(w)) + " without " + openerOf(w) + " before it" + where, c.line);
    }
    try {
      out.push_back(statement(c, p, w));
    } catch (const ShellError& e) {
      // An error from a nested block already has the line of its own command; only one without a
      // line gets the line of this statement.
      if (e.line()) throw;
      throw ShellError(e.what(), c.line);
    }
  }
  if (ends.size() != 0) {
    std::string want;
    for (Word e : ends) want += std::string(want.empty() ? "" : " or ") + wordText(e);
    // The message names the last word of ends, so callers put the word that really closes the
    // block last: with ELSEIF, ELSE, ENDIF an open IF is told to have no ENDIF. The error points
    // to the line of the opener.
    throw ShellError(std::string(opener) + " has no " + wordText(*(ends.end() - 1)) + " (the program ends at line " +
                         std::to_string(commands_.empty() ? line : commands_.back().line) + ")",
                     line);
  }
  return out;
}

// The condition an ELSEIF or CASE carried, kept by block() as the text of
// a last statement.
std::string takeCondition(Block& b, const char* word) {
  // Call this only when block() has just ended on ELSEIF or CASE. The block then holds at least
  // that one extra statement; on an empty block back() would be undefined. The extra statement
  // must go before the block is stored, or it would be run as a command.
  std::string cond = b.back().text;
  int line = b.back().line;
  b.pop_back();
  if (cond.empty()) throw ShellError(std::string(word) + ": expected a condition", line);
  return cond;
}

// Turns one classified command into a statement. For a word that opens a block it also reads on
// through the matching end, so the cursor then stands after the whole construct. Errors are thrown
// mostly without a line, and block() adds it.
Statement StructureParser::statement(const Command& c, Parser& p, Word w) {
  Statement s;
  s.line = c.line;
  // Kept for running a plain command and for naming the statement in error messages. SCAN and DO
  // put their clauses or arguments here instead.
  s.text = c.text;
  using K = Statement::Kind;
  Word ended = Word::Command;
  switch (w) {
    case Word::Assign: {
      s.kind = K::Assign;
      s.name = upperWord(p.name("a variable name"));
      if (!validVariableName(s.name))
        throw ShellError(s.name + " = ...: " + s.name + " is not a variable name (1 to 10 letters, digits or '_')");
      p.expectSymbol("=", "assignment");
      s.exprs.push_back(p.expression(("an expression to store in " + s.name).c_str()));
      // expression() stops at a comma, so a = 1, 2 is refused here instead of losing the 2.
      p.expectEnd(("assignment to " + s.name).c_str());
      return s;
    }
    case Word::If: {
      s.kind = K::If;
      std::string cond = p.rest();
      if (cond.empty()) throw ShellError("IF: expected a condition");
      s.exprs.push_back(cond);
      // exprs[i] is the condition of blocks[i], and ELSE adds a block with no condition. IF,
      // ELSEIF, ELSE thus gives two conditions and three blocks, and runStatement() knows the ELSE
      // by that surplus. The condition of an ELSEIF arrives at the tail of the block before it, so
      // it is taken off before that block is stored and added in the next round.
      for (;;) {
        Block b = block({Word::ElseIf, Word::Else, Word::EndIf}, &ended, "IF", c.line);
        std::string next = ended == Word::ElseIf ? takeCondition(b, "ELSEIF") : "";
        s.blocks.push_back(std::move(b));
        if (ended == Word::EndIf) return s;
        if (ended == Word::Else) {
          s.blocks.push_back(block({Word::EndIf}, &ended, "IF", c.line));
          return s;
        }
        s.exprs.push_back(next);
      }
    }
    case Word::DoCase: {
      s.kind = K::Case;
      p.expectEnd("DO CASE");
      // Reads up to the first CASE. Once the condition is taken off, nothing may be left, since a
      // command here would belong to no case.
      Block before = block({Word::Case, Word::Otherwise, Word::EndCase}, &ended, "DO CASE", c.line);
      std::string cond = ended == Word::Case ? takeCondition(before, "CASE") : "";
      if (!before.empty())
        throw ShellError("DO CASE: only CASE, OTHERWISE or ENDCASE may follow DO CASE, not a command", before.front().line);
      // Pairs conditions and blocks as IF does, with OTHERWISE as the block without a condition. A
      // DO CASE closed at once has neither and does nothing when run.
      while (ended == Word::Case) {
        s.exprs.push_back(cond);
        Block b = block({Word::Case, Word::Otherwise, Word::EndCase}, &ended, "DO CASE", c.line);
        if (ended == Word::Case) cond = takeCondition(b, "CASE");
        s.blocks.push_back(std::move(b));
      }
      if (ended == Word::Otherwise) s.blocks.push_back(block({Word::EndCase}, &ended, "DO CASE", c.line));
      return s;
    }
    case Word::DoWhile: {
      s.kind = K::While;
      std::string cond = p.rest();
      if (cond.empty()) throw ShellError("DO WHILE: expected a condition");
      s.exprs.push_back(cond);
      // Raised only while the body is read, so that LOOP and EXIT are accepted there, also inside
      // an IF within the loop. An error skips the decrement, but it also ends the whole parse.
      ++loops_;
      s.blocks.push_back(block({Word::EndDo}, &ended, "DO WHILE", c.line));
      --loops_;
      return s;
    }
    case Word::For: {
      s.kind = K::For;
      s.name = upperWord(p.name("a variable name after FOR"));
      if (!validVariableName(s.name)) throw ShellError("FOR: " + s.name + " is not a variable name");
      p.expectSymbol("=", "FOR");
      // exprs holds the first value, the last value and, only when STEP is written, the step.
      // runStatement() tells a given step from the default by the size of exprs.
      s.exprs.push_back(p.expression("a first value after =", {"TO"}));
      p.expectKeyword("TO", "FOR");
      s.exprs.push_back(p.expression("a last value after TO", {"STEP"}));
      if (p.acceptKeyword("STEP")) s.exprs.push_back(p.expression("a step after STEP"));
      p.expectEnd("FOR");
      ++loops_;
      s.blocks.push_back(block({Word::Next, Word::EndFor}, &ended, "FOR", c.line));
      --loops_;
      return s;
    }
    case Word::Scan: {
      s.kind = K::Scan;
      s.text = p.rest();
      // The clauses are parsed here only to tell a fault before the program starts. The result is
      // dropped, and runStatement() parses the same text again when the scan runs.
      Parser clauses(s.text);
      parseScope(clauses, true);
      clauses.expectEnd("SCAN");
      ++loops_;
      s.blocks.push_back(block({Word::EndScan}, &ended, "SCAN", c.line));
      --loops_;
      return s;
    }
    case Word::Loop:
    case Word::Exit:
      // loops_ counts only loops that are open around this command, so a LOOP or EXIT that got
      // past here always has a loop to return to.
      if (loops_ == 0)
        throw ShellError(std::string(wordText(w)) + " outside DO WHILE, FOR and SCAN; it ends or repeats a loop");
      p.expectEnd(wordText(w));
      s.kind = w == Word::Loop ? K::Loop : K::Exit;
      return s;
    case Word::Return:
      s.kind = K::Return;
      // The expression is kept as text and evaluated when the RETURN is reached. No expression
      // means .T.
      if (!p.atEnd()) s.exprs.push_back(p.rest());
      return s;
    case Word::Cancel:
      p.expectEnd("CANCEL");
      s.kind = K::Cancel;
      return s;
    case Word::Do: {
      s.kind = K::Do;
      s.name = upperWord(p.name("a procedure name, WHILE or CASE after DO"));
      // From here text holds the arguments alone, and "" means a call without any.
      s.text.clear();
      if (p.acceptKeyword("WITH")) {
        s.text = p.rest();
        if (s.text.empty()) throw ShellError("DO " + s.name + " WITH: expected the arguments");
        // A trial walk over the arguments, which checks their form before the program runs.
        // arguments() evaluates them at the call.
        Parser args(s.text);
        do args.expression("an argument");
        while (args.acceptSymbol(","));
        args.expectEnd(("DO " + s.name).c_str());
      }
      p.expectEnd(("DO " + s.name).c_str());
      // Only noted: the routine may be defined further down.
      calls_.push_back({s.name, c.line});
      return s;
    }
    case Word::Parameters:
      s.kind = K::Parameters;
      s.names = names(p, "PARAMETERS");
      p.expectEnd("PARAMETERS");
      return s;
    default:
      // checkCommand() matches the words of the command table from the first token on.
      p.rewind(0);
      checkCommand(p);
      s.kind = K::Command;
      return s;
  }
}

}  // namespace

ProgramState::~ProgramState() {
  // The installed hooks hold a bare pointer to the session. They are taken away together with this
  // state, or a later evaluation would follow a dangling pointer. A state that never connected
  // them leaves the hooks alone.
  if (namesConnected) zx::setExpressionNames({});
}

ProgramState& programState(Session& s) {
  // Made on first use, so callers need not test s.program.
  if (!s.program) s.program = std::make_shared<ProgramState>();
  return *s.program;
}

ParsedProgram parseProgram(Session& s, const std::vector<Command>& commands, bool allowRoutines) {
  StructureParser parser(commands, allowRoutines);
  // Routines go into the session's own table, where later parses and runs find them; only the main
  // block is returned.
  return parser.run(programState(s).routines);
}

bool blockOpen(const std::string& text, bool allowRoutines) {
  std::vector<Command> commands;
  try {
    // Text that cannot be split into commands counts as not open, here and below: reading more
    // lines is not asked for, and the parse proper tells the fault.
    commands = splitCommands(text, 1, true);
  } catch (const ShellError&) {
    return false;
  }
  // Only the balance is counted, not which end closes which opener: an IF followed by ENDDO counts
  // as closed, and the parse proper refuses it. ELSE, ELSEIF, CASE and OTHERWISE leave the depth
  // unchanged.
  int depth = 0;
  for (const Command& c : commands) {
    try {
      Parser p(c.text);
      switch (classify(p)) {
        case Word::If:
        case Word::DoCase:
        case Word::DoWhile:
        case Word::For:
        case Word::Scan: ++depth; break;
        case Word::EndIf:
        case Word::EndCase:
        case Word::EndDo:
        case Word::Next:
        case Word::EndFor:
        case Word::EndScan:
          // A stray end word must not go below zero, or it would hide an opener that follows it.
          if (depth > 0) --depth;
          break;
        case Word::Procedure:
        case Word::Function:
          // A routine has no end word, so text that starts one is open whatever follows.
          if (allowRoutines) return true;
          break;
        default: break;
      }
    } catch (const ShellError&) {
      return false;
    }
  }
  return depth > 0;
}

bool startsRoutine(const std::string& line) {
  try {
    Parser p(line);
    Word w = classify(p);
    return w == Word::Procedure || w == Word::Function;
  } catch (const ShellError&) {
    return false;
  }
}

/* 3. Running. */

namespace {

// What a statement tells the block around it. Loop and Exit pass up through IF and CASE to the
// nearest loop, Return goes up to call() or runParsed(), and Stop ends every level.
enum class Flow { Next, Loop, Exit, Return, Stop };

// How SCAN's body ends the record loop early: thrown through forEachRecord.
struct ScanStop {
  Flow flow;  // Exit, Return or Stop
};

constexpr size_t kMaxCallDepth = 100;  // calls nested at most: a procedure calling itself without end stops here

Flow runBlock(Session& s, const Block& b);

std::string commandShown(const std::string& command) {
  // Up to 60 characters are shown whole; a longer command is cut to 57 and "...", which makes 60
  // again.
  return (command.size() > 60 ? command.substr(0, 57) + "..." : command) + ": ";
}

// A failure inside a user function, kept with its line, is the one to tell.
void rethrowFailed(Session& s) {
  ProgramState& st = programState(s);
  // Set by callUserFunction() when the error already had a line. Without this the user would see
  // only the failure of the outer expression, with the line of the caller.
  if (!st.failed) return;
  std::exception_ptr f = st.failed;
  // Cleared before the throw, so that the same failure is not told again by the next statement
  // that fails.
  st.failed = nullptr;
  std::rethrow_exception(f);
}

const char* valueKind(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return "character";
    case Value::Kind::Number: return "numeric";
    case Value::Kind::Date: return "date";
    case Value::Kind::Logical: return "logical";
    default: return "undefined";
  }
}

bool holds(const std::string& expr, const char* cmd) {
  Value v = zx::evaluate(expr);
  // No other kind is read as true or false: a condition that gives 1 is an error.
  if (!v.isLogical())
    throw ShellError(std::string(cmd) + " " + expr + ": the condition gives a " + valueKind(v) +
                     " value, not a logical one");
  return v.logical();
}

double number(const std::string& expr, const char* what) {
  Value v = zx::evaluate(expr);
  if (!v.isNumber()) throw ShellError(std::string("FOR: ") + what + " " + expr + " gives a " + valueKind(v) + " value, not a number");
  return v.number();
}

// Arguments as DO ... WITH gives them: each expression's value; a bare
// name of a variable is passed by reference (refs: its name; "" for the others).
std::vector<Value> arguments(const std::string& text, std::vector<std::string>* refs) {
  std::vector<Value> out;
  if (text.empty()) return out;
  Parser p(text);
  do {
    std::string e = p.expression("an argument");
    out.push_back(zx::evaluate(e));
    // The argument is parsed again on its own to see whether it is one single word.
    Parser one(e);
    const Token* t = one.peek();
    bool bare = t && t->kind == TokenKind::Word && !one.peek(1);
    std::optional<Table> table = zx::current();
    // A field of the current table with this name rules out passing by reference, since there is
    // no variable to give the result back to. fieldIndex() is 0 when the table has no such field.
    bool field = bare && table && table->fieldIndex(t->value) != 0;
    // One entry for each argument, so refs and the values keep the same positions: n, n + 1 gives
    // "N" and "", if n is no field.
    refs->push_back(bare && !field ? upperWord(t->value) : "");
  } while (p.acceptSymbol(","));
  return out;
}

// Binds a call's parameters: the arguments in order, .F. for those not given.
void bind(Session& s, const std::vector<std::string>& params, const char* cmd) {
  ProgramState& st = programState(s);
  std::vector<Value> args;
  // Outside any call these are the parameters of the main program, whose arguments come from the
  // session and are all character values.
  if (st.calls.empty()) {
    for (const std::string& a : s.args) args.push_back(Value(a));
  } else {
    args = st.calls.back().args;
    // Remembered for call(), which matches them by position with the variables passed by
    // reference. This is how parameters named by a PARAMETERS statement in the body become known
    // there.
    st.calls.back().params = params;
  }
  if (args.size() > params.size())
    throw ShellError(std::string(cmd) + ": " + std::to_string(args.size()) +
                     (st.calls.empty() ? " arguments were given to the program, " : " arguments were given, ") +
                     std::to_string(params.size()) + (params.size() == 1 ? " parameter takes them" : " parameters take them"));
  // Each parameter is made anew in the innermost frame, so it hides a caller's private variable of
  // that name. With parameters A, B, C and two arguments, C becomes .F.
  for (size_t i = 0; i < params.size(); ++i) declarePrivate(s, params[i], i < args.size() ? args[i] : Value(false));
}

// Calls r: a frame of its own, its arguments, its body.  Returns RETURN's
// value (.T. when it gives none); refs: the variables to give back the
// final values of the parameters passed by reference.
Value call(Session& s, const Routine& r, const std::vector<Value>& args, const std::vector<std::string>& refs) {
  ProgramState& st = programState(s);
  const char* cmd = r.function ? "FUNCTION" : "PROCEDURE";
  // Tested before anything is pushed: with 100 calls open, the next is refused and the caller's
  // state is untouched.
  if (st.calls.size() >= kMaxCallDepth)
    throw ShellError(r.name + ": calls are nested " + std::to_string(kMaxCallDepth) +
                     " deep; a procedure or function that calls itself needs a RETURN that ends it");
  if (!args.empty() && !r.takesParameters)
    throw ShellError(r.name + ": " + std::to_string(args.size()) + (args.size() == 1 ? " argument was" : " arguments were") +
                     " given, but " + cmd + " " + r.name + " (line " + std::to_string(r.line) +
                     ") has no PARAMETERS for them");
  // The frame and the call record are pushed together and dropped together. bind(),
  // storeVariable() and the PARAMETERS statement all work on the last of each, so the two stacks
  // must stay in step.
  s.frames.emplace_back();
  st.calls.push_back({args, {}});
  struct Leave {  // the frame and the call go however the body ends
    Session& s;
    // now() is called by hand on the normal way out and again by the destructor. The flag keeps
    // the second call from popping the caller's frame.
    bool done = false;
    void now() {
      if (done) return;
      done = true;
      s.frames.pop_back();
      programState(s).calls.pop_back();
    }
    ~Leave() { now(); }
  } leave{s};
  // Only for parameters listed in the routine's head. Those of a PARAMETERS statement are bound
  // when the body reaches it.
  if (!r.params.empty()) bind(s, r.params, r.name.c_str());
  st.returned = Value(true);
  Flow f = runBlock(s, r.body);
  // Copied before the values are given back. A body that runs to its end without RETURN gives .T.,
  // whatever a nested call left in st.returned.
  Value result = f == Flow::Return ? st.returned : Value(true);
  // the values the parameters passed by reference hold at the end
  const std::vector<std::string>& params = st.calls.back().params;
  // The values are read while the routine's frame is still there, and stored only after it is
  // gone. Stored earlier, they could land in a variable of the routine with the same name.
  // Example: DO inc WITH n, where n is 4 and parameter X is raised to 5: back holds N and 5, the
  // frame goes, and n becomes 5. A parameter released in the body gives nothing back, and an error
  // in the body leaves the caller's variables as they are.
  std::vector<std::pair<std::string, Value>> back;
  for (size_t i = 0; i < refs.size() && i < params.size(); ++i)
    if (!refs[i].empty())
      if (std::optional<Value> v = findVariable(s, params[i])) back.push_back({refs[i], *v});
  leave.now();
  for (const auto& [name, v] : back) storeVariable(s, name, v);
  return result;
}

Flow loopBody(Session& s, const Block& body, const char* cmd, uint64_t rounds) {
  // rounds counts the rounds finished before this one, which is what the message tells.
  if (interrupted())
    throw Interrupted(std::string(cmd) + ": interrupted after " +
                      std::to_string(rounds) + (rounds == 1 ? " round" : " rounds"));
  return runBlock(s, body);
}

// The command with each &name outside its strings replaced by the text
// of the character variable name (a '.' right after the name ends it and
// goes too): USE &table, COPY TO &out.
std::string expandMacros(const Session& s, const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Inside a string text is copied unchanged up to the matching quote, so an & there stands for
    // itself.
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    // An & counts only when a letter or '_' comes right after it; any other is copied.
    bool nameFollows = i + 1 < text.size() && (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_');
    if (c != '&' || !nameFollows) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
    std::string name = upperWord(text.substr(i + 1, j - i - 1));
    std::optional<Value> v = findVariable(s, name);
    if (!v || !v->isString())
      throw ShellError("&" + name + ": there is no character memory variable " + name + " to put in its place");
    // The inserted text is not scanned again, so an & in the value stays as it is.
    out += v->string();
    // With OUT holding people, &out.csv becomes peoplecsv, since the '.' only ends the name;
    // &out..csv gives people.csv.
    if (j < text.size() && text[j] == '.') ++j;
    // The loop's own ++i then lands on j, the first character not yet handled.
    i = j - 1;
  }
  return out;
}

Flow runStatement(Session& s, const Statement& st) {
  using K = Statement::Kind;
  ProgramState& ps = programState(s);
  switch (st.kind) {
    case K::Command:
      // Macros are put in at each run of the statement, so a command in a loop follows the
      // variable as it changes. Only plain commands get this; conditions, assignments and
      // arguments are evaluated as written.
      runCommand(s, expandMacros(s, st.text));
      return Flow::Next;
    case K::Assign:
      storeVariable(s, st.name, zx::evaluate(st.exprs[0]));
      return Flow::Next;
    case K::If:
    case K::Case: {
      const char* cmd = st.kind == K::If ? "IF" : "CASE";
      // Conditions are evaluated in order up to the first that holds, so the later ones, and any
      // user functions in them, are not run.
      for (size_t i = 0; i < st.exprs.size(); ++i)
        if (holds(st.exprs[i], i == 0 ? cmd : (st.kind == K::If ? "ELSEIF" : "CASE"))) return runBlock(s, st.blocks[i]);
      // One block more than conditions: the last belongs to ELSE or OTHERWISE.
      if (st.blocks.size() > st.exprs.size()) return runBlock(s, st.blocks.back());
      return Flow::Next;
    }
    case K::While: {
      for (uint64_t rounds = 0;; ++rounds) {
        if (interrupted()) loopBody(s, st.blocks[0], "DO WHILE", rounds);
        if (!holds(st.exprs[0], "DO WHILE")) return Flow::Next;
        Flow f = loopBody(s, st.blocks[0], "DO WHILE", rounds);
        // EXIT is used up here and the program goes on after the loop. Next and Loop both fall
        // through to the next test of the condition.
        if (f == Flow::Exit) return Flow::Next;
        if (f == Flow::Return || f == Flow::Stop) return f;
      }
    }
    case K::For: {
      Value from = zx::evaluate(st.exprs[0]);
      if (!from.isNumber())
        throw ShellError("FOR: the first value " + st.exprs[0] + " gives a " + valueKind(from) + " value, not a number");
      double to = number(st.exprs[1], "the last value");
      double step = st.exprs.size() > 2 ? number(st.exprs[2], "the step") : 1;
      // With a step of 0 the variable would never pass the last value.
      if (step == 0) throw ShellError("FOR " + st.name + ": STEP " + st.exprs[2] + " is 0; the loop would never end");
      storeVariable(s, st.name, from);
      for (uint64_t rounds = 0;; ++rounds) {
        // Read back in every round rather than kept in a C++ variable, because the body may store
        // in it, and that changes how often the loop runs. It may also have been released or given
        // another kind of value.
        std::optional<Value> now = findVariable(s, st.name);
        if (!now || !now->isNumber())
          throw ShellError("FOR " + st.name + ": the loop variable " + st.name + " was released or given a value that is no number");
        double i = now->number();
        // Tested before the body: FOR i = 5 TO 1 runs no round, and with STEP -1 it runs five. FOR
        // i = 1 TO 3 leaves 4 in the variable.
        if (step > 0 ? i > to : i < to) return Flow::Next;
        Flow f = loopBody(s, st.blocks[0], "FOR", rounds);
        if (f == Flow::Exit) return Flow::Next;
        if (f == Flow::Return || f == Flow::Stop) return f;
        now = findVariable(s, st.name);
        if (!now || !now->isNumber())
          throw ShellError("FOR " + st.name + ": the loop variable " + st.name + " was released or given a value that is no number");
        // Keeps the larger count of decimals of the variable and the step: from 1, a step with two
        // decimals makes the next value one with two. The step expression is evaluated again here,
        // but only for its decimals; the amount added is the one worked out before the first
        // round. A user function in STEP therefore runs once more after each round.
        int decimals = std::max(now->decimals(), st.exprs.size() > 2 ? zx::evaluate(st.exprs[2]).decimals() : 0);
        double next = now->number() + step;
        storeVariable(s, st.name, decimals ? Value::number(next, 0, decimals) : Value(next));
      }
    }
    case K::Scan: {
      Table t = currentTable("SCAN");
      // This text passed the same parse when the program was read. It is parsed again to get a
      // scope for this run.
      Parser p(st.text);
      Scope scope = parseScope(p, true);
      try {
        // the record numbers are taken first, then visited once each
        // (forEachRecord with changes), so a body that changes the key
        // of the controlling order meets no record twice
        forEachRecord(t, scope, "SCAN", [&]() {
          zx::select(t.area());  // the body runs in the scanned table's area, whatever it selected before
          Flow f = runBlock(s, st.blocks[0]);
          // Loop is not thrown: it only ends the body for this record, and the scan goes on with
          // the next.
          if (f == Flow::Exit || f == Flow::Return || f == Flow::Stop) throw ScanStop{f};
        }, true);
      } catch (const ScanStop& stop) {
        // EXIT ends just the scan, while Return and Stop go on to the blocks outside.
        return stop.flow == Flow::Exit ? Flow::Next : stop.flow;
      }
      // The body may have selected another area for the last record.
      zx::select(t.area());
      return Flow::Next;
    }
    case K::Loop: return Flow::Loop;
    case K::Exit: return Flow::Exit;
    case K::Return:
      // The value travels beside the flow, in the program state, where call() picks it up. It is
      // set after the expression is evaluated, since functions called in that expression set it
      // too.
      ps.returned = st.exprs.empty() ? Value(true) : zx::evaluate(st.exprs[0]);
      return Flow::Return;
    case K::Cancel:
      // The flag is needed besides Stop: a CANCEL inside a user function has to pass through the
      // expression that called it, which carries a value and no flow. runBlock() looks at the flag
      // after each statement.
      ps.cancelled = true;
      return Flow::Stop;
    case K::Do: {
      auto it = ps.routines.find(st.name);
      if (it == ps.routines.end()) throw ShellError("DO " + st.name + ": there is no PROCEDURE or FUNCTION " + st.name);
      std::vector<std::string> refs;
      std::vector<Value> args = arguments(st.text, &refs);
      const Routine& r = it->second;  // the table of routines changes only between runs (parseProgram)
      call(s, r, args, refs);
      // call() gives back a value, not a flow, so a QUIT or CANCEL in the routine is seen from the
      // state. The value itself is dropped.
      return s.quit || ps.cancelled ? Flow::Stop : Flow::Next;
    }
    case K::Parameters:
      bind(s, st.names, "PARAMETERS");
      return Flow::Next;
  }
  return Flow::Next;
}

// Runs the statements in order until one gives a flow other than Next. It is also where errors get
// their line: the innermost block that sees an error without a line adds that of its statement,
// and outer blocks pass it on unchanged.
Flow runBlock(Session& s, const Block& b) {
  ProgramState& ps = programState(s);
  for (const Statement& st : b) {
    if (interrupted())
      throw Interrupted("interrupted; this command and those after it were not run", st.line);
    // Traces of an earlier statement must not explain a failure of this one.
    ps.failed = nullptr;
    ps.refusedVariable.clear();
    Flow f;
    try {
      f = runStatement(s, st);
    } catch (const Interrupted& e) {
      if (e.line()) throw;
      throw Interrupted(e.what(), st.line);
    } catch (const ShellError& e) {
      if (e.line()) throw;
      rethrowFailed(s);
      throw ShellError(e.what(), st.line);
    } catch (const std::exception& e) {
      // errors of the API, with a remedy from the command (HintedError) or without
      rethrowFailed(s);
      // While an index command is at work, the variable hook hides memory variables and notes the
      // first one asked for. What then fails is just an unknown name in the expression, so the
      // real reason is told here.
      if (!ps.refusedVariable.empty())
        throw ShellError(commandShown(st.text) + "the memory variable " + ps.refusedVariable +
                             " is not for an index: the bag keeps the key and condition, which other programs "
                             "evaluate without the variable, and a key that changed with it would no longer "
                             "match the tag; use only fields and the functions of the expression language",
                         st.line);
      throw ShellError(commandShown(st.text) + messageOf(e), st.line);
    }
    // The output of each statement is out before the next one starts.
    s.out->flush();
    // Tested before f, since a plain command gives Next even when it has set s.quit.
    if (s.quit || ps.cancelled) return Flow::Stop;
    if (f != Flow::Next) return f;
  }
  return Flow::Next;
}

}  // namespace

bool runParsed(Session& s, const ParsedProgram& program) {
  // Before the first statement, since expressions reach variables and user functions only through
  // these hooks.
  connectNames(s);
  ProgramState& ps = programState(s);
  // Left over from an earlier run, the flag would stop this one after its first statement.
  ps.cancelled = false;
  Flow f = runBlock(s, program.main);
  ps.cancelled = false;
  // true when RETURN, CANCEL or quitting ended the program, false when it ran off its end.
  return f == Flow::Return || f == Flow::Stop;
}

/* 4. User functions. */

bool hasUserFunction(Session& s, const std::string& name) {
  // Asks s.program directly, so that a mere question does not create the program state.
  if (!s.program) return false;
  auto it = s.program->routines.find(name);
  // A PROCEDURE is not callable in an expression; DO takes both kinds.
  return it != s.program->routines.end() && it->second.function;
}

Value callUserFunction(Session& s, const std::string& name, const std::vector<Value>& args) {
  ProgramState& ps = programState(s);
  auto it = ps.routines.find(name);
  if (it == ps.routines.end() || !it->second.function) throw ShellError("there is no FUNCTION " + name);
  if (ps.refusing)
    throw ShellError(name + "() is a function of the program, and " + ps.refusing +
                     " stores its expressions in the order bag, where every program that opens the bag evaluates "
                     "them; use only fields and the functions of the expression language");
  const Routine& r = it->second;
  try {
    // No references are passed: a function called in an expression gets values only and cannot
    // change the caller's variables through its parameters.
    Value v = call(s, r, args, {});
    if (v.isNil()) throw ShellError(name + "() gives no value");
    return v;
  } catch (const ShellError& e) {
    // told with its own line by the statement whose expression called it
    if (e.line()) ps.failed = std::current_exception();
    throw;
  }
}

// Forbids user functions and hides memory variables for as long as the object lives. The former
// value is put back by the destructor, so these objects may be nested and an exception lifts the
// ban too. cmd is kept as a pointer, so the text must outlive the object.
UserCallsRefused::UserCallsRefused(Session& s, const char* cmd) : session_(s), outer_(programState(s).refusing) {
  programState(s).refusing = cmd;
}

UserCallsRefused::~UserCallsRefused() { programState(session_).refusing = outer_; }

/* 5. The commands. */

void cmdStructure(Session&, Parser&) {
  throw ShellError("this word belongs to a block of a program (docs/programs.md); it is not a command of its own here");
}

namespace {

// Shows prompt and reads a line of the answer from the terminal, or from
// standard input when that is no terminal.  false at the end of the input.
bool readAnswer(Session& s, const std::string& prompt, std::string& line, const char* cmd) {
  ProgramState& ps = programState(s);
  endLine(s);
  *s.out << prompt;
  s.out->flush();
  // A reader lent to the program state goes before one it owns; with neither, the answer comes
  // from standard input.
  LineReader* reader = ps.reader ? ps.reader : ps.ownReader.get();
  // Stands when getline() below fails, so a failed read counts as the end of the input.
  ReadStatus got = ReadStatus::End;
  // The prompt is already written to the session's output, so the reader gets an empty one and
  // does not show it twice.
  if (reader) got = reader->read("", line);
  else if (std::getline(std::cin, line)) got = ReadStatus::Line;
  // what is printed next starts a line of its own, after the answer
  s.lineOpen = !prompt.empty();
  if (got == ReadStatus::Interrupted) throw Interrupted(std::string(cmd) + ": interrupted while waiting for an answer");
  return got == ReadStatus::Line;
}

// [prompt] [TO var]: the prompt's text (a character expression) and the variable.
std::string promptAndTarget(Parser& p, const char* cmd, std::string* var, bool needTarget, const char* fallback) {
  // Stays when the command gives no prompt of its own.
  std::string prompt = fallback;
  // A command that begins with TO has no prompt.
  if (!p.atEnd() && !p.peekKeyword("TO")) {
    std::string e = p.expression("a prompt", {"TO"});
    Value v = zx::evaluate(e);
    if (!v.isString()) throw ShellError(std::string(cmd) + ": the prompt " + e + " is not a character value");
    prompt = v.string();
  }
  if (p.acceptKeyword("TO")) {
    *var = p.name("a variable name after TO");
    if (!validVariableName(*var)) throw ShellError(std::string(cmd) + ": " + *var + " is not a variable name");
  } else if (needTarget) {
    // Without TO and without needTarget, *var is left as it was; cmdWait() relies on this to see
    // that no variable was named.
    throw ShellError(std::string(cmd) + ": expected TO and the variable that takes the answer");
  }
  p.expectEnd(cmd);
  return prompt;
}

}  // namespace

// WAIT [prompt] [TO var]: waits for a line; TO keeps its first character.
void cmdWait(Session& s, Parser& p) {
  std::string var;
  std::string prompt = promptAndTarget(p, "WAIT", &var, false, "Press Enter to go on...");
  std::string line;
  // The end of the input counts as an empty answer here, so a program run without a terminal goes
  // on, whereas ACCEPT and INPUT fail.
  if (!readAnswer(s, prompt, line, "WAIT")) line.clear();
  // The answer yes stores "y", an empty line stores "".
  if (!var.empty()) storeVariable(s, var, Value(line.empty() ? std::string() : line.substr(0, 1)));
}

// ACCEPT [prompt] TO var: the line as a character value.
void cmdAccept(Session& s, Parser& p) {
  std::string var;
  std::string prompt = promptAndTarget(p, "ACCEPT", &var, true, "");
  std::string line;
  if (!readAnswer(s, prompt, line, "ACCEPT"))
    throw ShellError("ACCEPT: the input ended before an answer came; " + var + " was not given a value");
  // Stored as typed and always as a character value: the answer 42 gives "42", not a number.
  storeVariable(s, var, Value(line));
}

// INPUT [prompt] TO var: the line is an expression, and its value is kept;
// an empty line asks again.
void cmdInput(Session& s, Parser& p) {
  std::string var;
  std::string prompt = promptAndTarget(p, "INPUT", &var, true, "");
  std::string line;
  for (;;) {
    if (!readAnswer(s, prompt, line, "INPUT"))
      throw ShellError("INPUT: the input ended before an answer came; " + var + " was not given a value");
    // A line of nothing but blanks, tabs or a carriage return counts as empty; the prompt is then
    // shown again.
    if (line.find_first_not_of(" \t\r") != std::string::npos) break;
  }
  Value v;
  try {
    // The answer 2 + 3 stores the number 5. Names in it are looked up as in any expression, so
    // text has to be typed in quotes.
    v = zx::evaluate(line);
  } catch (const zx::Error& e) {
    throw ShellError("INPUT: the answer " + line + " is not an expression: " + e.what());
  }
  storeVariable(s, var, v);
}

}  // namespace zx::cli
