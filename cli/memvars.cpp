/*
** Memory variables: where they live (memvars.h), the commands that make,
** show and release them, and the hooks that let expressions read them and
** call the program's functions.
**
** Layout: names and lookup, storing, the hooks, the commands.
*/
#include "cli/memvars.h"

#include <cctype>
#include <ostream>

#include "cli/error.h"
#include "cli/format.h"
#include "cli/program.h"

namespace zx::cli {

/* Names and lookup. */

namespace {

std::string variableKey(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The slot of the visible variable name, nil ones (declared, no value yet)
// included, since they hide those further out; nullptr when none.
const Value* variableSlot(const Session& s, const std::string& name) {
  if (!s.frames.empty()) {
    auto local = s.frames.back().locals.find(name);
    if (local != s.frames.back().locals.end()) return &local->second;
  }
  for (auto f = s.frames.rbegin(); f != s.frames.rend(); ++f) {
    auto it = f->privates.find(name);
    if (it != f->privates.end()) return &it->second;
  }
  auto it = s.variables.find(name);
  return it == s.variables.end() ? nullptr : &it->second;
}

// Whether name matches a RELEASE ALL LIKE skeleton: '*' any run of
// characters, '?' one.
bool likeMatches(const std::string& name, const std::string& skel, size_t i = 0, size_t j = 0) {
  if (j == skel.size()) return i == name.size();
  if (skel[j] == '*') {
    for (size_t k = i; k <= name.size(); ++k)
      if (likeMatches(name, skel, k, j + 1)) return true;
    return false;
  }
  if (i == name.size()) return false;
  return (skel[j] == '?' || skel[j] == name[i]) && likeMatches(name, skel, i + 1, j + 1);
}

}  // namespace

bool validVariableName(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::optional<Value> findVariable(const Session& session, const std::string& name) {
  const Value* v = variableSlot(session, variableKey(name));
  if (!v || v->isNil()) return std::nullopt;
  return *v;
}

/* Storing. */

namespace {

// Whether PRIVATE ALL of the innermost frame makes name a variable of its
// own, rather than one of a caller's.
bool privateHere(const Session& s, const std::string& name) {
  if (s.frames.empty()) return false;
  const VariableFrame& f = s.frames.back();
  if (f.privates.count(name) || f.locals.count(name)) return false;
  for (const auto& [pattern, except] : f.privateLike)
    if (likeMatches(name, pattern) != except) return true;
  return false;
}

}  // namespace

void storeVariable(Session& session, const std::string& name, const Value& value) {
  std::string k = variableKey(name);
  if (privateHere(session, k)) {
    session.frames.back().privates[k] = value;
    return;
  }
  if (Value* v = const_cast<Value*>(variableSlot(session, k))) {
    *v = value;
    return;
  }
  if (session.frames.empty()) session.variables[k] = value;
  else session.frames.back().privates[k] = value;
}

void declarePrivate(Session& session, const std::string& name, const Value& value) {
  std::string k = variableKey(name);
  if (session.frames.empty()) session.variables[k] = value;
  else session.frames.back().privates[k] = value;
}

/* The hooks. */

void connectNames(Session& session) {
  if (session.program && session.program->namesConnected) return;
  programState(session).namesConnected = true;
  Session* s = &session;
  ExpressionNames names;
  names.variable = [s](const std::string& name) -> std::optional<Value> {
    ProgramState& ps = programState(*s);
    if (ps.refusing && findVariable(*s, name)) {
      // not seen: the command tells why (program.cpp)
      if (ps.refusedVariable.empty()) ps.refusedVariable = name;
      return std::nullopt;
    }
    return findVariable(*s, name);
  };
  names.hasFunction = [s](const std::string& name) { return hasUserFunction(*s, name); };
  names.call = [s](const std::string& name, const std::vector<Value>& args) { return callUserFunction(*s, name, args); };
  zx::setExpressionNames(names);
}

/* The commands. */

namespace {

// A list of variable names, as PUBLIC, PRIVATE, LOCAL and RELEASE take them.
std::vector<std::string> variableNames(Parser& p, const char* cmd) {
  std::vector<std::string> out;
  do {
    std::string n = p.name("a variable name");
    if (!validVariableName(n))
      throw ShellError(std::string(cmd) + ": " + n + " is not a variable name (1 to 10 letters, digits or '_')");
    out.push_back(variableKey(n));
  } while (p.acceptSymbol(","));
  p.expectEnd(cmd);
  return out;
}

char variableType(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return 'C';
    case Value::Kind::Number: return 'N';
    case Value::Kind::Date: return 'D';
    case Value::Kind::Logical: return 'L';
    default: return 'U';
  }
}

}  // namespace

// STORE expr TO a [, b ...]: the value is worked out once, then stored in each.
void cmdStore(Session& s, Parser& p) {
  std::string expr = p.expression("an expression after STORE", {"TO"});
  p.expectKeyword("TO", "STORE");
  std::vector<std::string> names = variableNames(p, "STORE");
  Value v = zx::evaluate(expr);
  for (const std::string& n : names) storeVariable(s, n, v);
}

// PUBLIC a, b: public variables, .F. until given a value; one public already keeps its value.
void cmdPublic(Session& s, Parser& p) {
  for (const std::string& n : variableNames(p, "PUBLIC")) {
    for (const VariableFrame& f : s.frames)
      if (f.privates.count(n) || f.locals.count(n))
        throw ShellError("PUBLIC: " + n + " is a private variable of a running program; RELEASE it first");
    if (!s.variables.count(n) || s.variables[n].isNil()) s.variables[n] = Value(false);
  }
}

// PRIVATE a, b: new at this level, hiding the caller's of those names
// until this level returns.  PRIVATE ALL [LIKE p | EXCEPT p]: every
// variable (of those names) this level stores in from now on is its own,
// even when a caller has one of that name.
void cmdPrivate(Session& s, Parser& p) {
  if (p.acceptKeyword("ALL")) {
    std::string pattern = "*";
    bool except = false;
    if (p.acceptKeyword("LIKE")) pattern = variableKey(p.fileName("a name pattern after LIKE"));
    else if (p.acceptKeyword("EXCEPT")) {
      pattern = variableKey(p.fileName("a name pattern after EXCEPT"));
      except = true;
    }
    p.expectEnd("PRIVATE ALL");
    if (!s.frames.empty()) s.frames.back().privateLike.push_back({pattern, except});
    return;
  }
  for (const std::string& n : variableNames(p, "PRIVATE")) {
    if (s.frames.empty()) continue;  // at the prompt every variable is public
    if (!s.frames.back().privates.count(n)) s.frames.back().privates[n] = Value();
  }
}

// LOCAL a, b: seen by this level alone, .F. until given a value.
void cmdLocal(Session& s, Parser& p) {
  for (const std::string& n : variableNames(p, "LOCAL")) {
    if (s.frames.empty()) throw ShellError("LOCAL: " + n + ": LOCAL is for programs and procedures (use STORE at the prompt)");
    s.frames.back().locals[n] = Value(false);
  }
}

// RELEASE a, b: the visible variables of those names; RELEASE ALL [LIKE
// skel | EXCEPT skel]: those of this level (every one at the prompt).
void cmdRelease(Session& s, Parser& p) {
  if (p.acceptKeyword("ALL")) {
    std::string skel;
    bool except = false;
    if (p.acceptKeyword("LIKE")) skel = variableKey(p.fileName("a name pattern after LIKE"));
    else if (p.acceptKeyword("EXCEPT")) {
      skel = variableKey(p.fileName("a name pattern after EXCEPT"));
      except = true;
    }
    p.expectEnd("RELEASE ALL");
    auto drop = [&](std::map<std::string, Value>& m) {
      for (auto it = m.begin(); it != m.end();)
        if (skel.empty() || likeMatches(it->first, skel) != except) it = m.erase(it);
        else ++it;
    };
    if (s.frames.empty()) drop(s.variables);
    else {
      drop(s.frames.back().privates);
      drop(s.frames.back().locals);
    }
    return;
  }
  for (const std::string& n : variableNames(p, "RELEASE")) {
    if (!s.frames.empty() && s.frames.back().locals.erase(n)) continue;
    bool done = false;
    for (auto f = s.frames.rbegin(); f != s.frames.rend() && !done; ++f) done = f->privates.erase(n) > 0;
    if (!done && !s.variables.erase(n)) throw ShellError("RELEASE: there is no memory variable " + n);
  }
}

// DISPLAY MEMORY, LIST MEMORY: each visible variable, its scope, type and value.
void cmdDisplayMemory(Session& s, Parser& p) {
  p.expectEnd("DISPLAY MEMORY");
  struct Row {
    std::string name, scope;
    Value value;
  };
  std::vector<Row> rows;
  std::map<std::string, bool> seen;
  auto add = [&](const std::map<std::string, Value>& m, const std::string& scope) {
    for (const auto& [name, value] : m) {
      if (seen[name]) continue;  // hidden by one nearer
      seen[name] = true;
      if (!value.isNil()) rows.push_back({name, scope, value});
    }
  };
  if (!s.frames.empty()) add(s.frames.back().locals, "local");
  for (auto f = s.frames.rbegin(); f != s.frames.rend(); ++f) add(f->privates, "private");
  add(s.variables, "public");
  for (const Row& r : rows) {
    std::string name = r.name;
    name.resize(11, ' ');
    std::string scope = r.scope;
    scope.resize(8, ' ');
    std::string shown = r.value.isString() ? "\"" + r.value.string() + "\"" : displayText(r.value);
    *s.out << name << scope << variableType(r.value) << "  " << shown << '\n';
  }
  *s.out << rows.size() << (rows.size() == 1 ? " variable\n" : " variables\n");
}

}  // namespace zx::cli
