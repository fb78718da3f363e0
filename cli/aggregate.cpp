/*
** COUNT, SUM, AVERAGE, CALCULATE and TOTAL ON.
**
** Each takes its scope as every record command does (commands.h: ALL by
** default here, NEXT n, RECORD n, REST, FOR, WHILE) and walks it with
** forEachRecord, so the table ends where dBASE leaves it.  Figures are
** worked out for the whole scope before the first variable is stored or
** the first byte of a new table is written: a command that fails halfway
** changes nothing.
**
** Layout: 1. the clauses (expressions, scope, TO), 2. COUNT, SUM and
** AVERAGE, 3. CALCULATE, 4. TOTAL ON.
*/
#include "cli/aggregate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/format.h"
#include "cli/lexer.h"
#include "cli/memvars.h"
#include "cli/settings.h"
#include "cli/transfer.h"

namespace zx::cli {
namespace aggregate {
namespace {

/* 1. Clauses. */

// Words that end an expression of these commands: the scope's and TO.
const std::initializer_list<const char*> kStops = {"ALL",   "FOR",  "NEXT", "RECORD", "RECO",
                                                   "REST", "WHILE", "WHIL", "TO"};

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string records(uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// Whether what comes next starts a clause rather than an expression.
bool atClause(const Parser& p) {
  if (p.atEnd()) return true;
  for (const char* w : kStops)
    if (p.peekKeyword(w) && !p.peekKeyword("WITH", 1)) return true;
  return false;
}

// Comma-separated expressions up to the first clause.
std::vector<std::string> expressionList(Parser& p, const char* what) {
  std::vector<std::string> out;
  if (atClause(p)) return out;
  do out.push_back(p.expression(what, kStops));
  while (p.acceptSymbol(","));
  return out;
}

// The clauses after the expressions: scope clauses and TO var, ..., in any
// order.  The scope is ALL without a range.
struct Tail {
  Scope scope;                    // the records
  std::vector<std::string> vars;  // TO: the variables, in order; none = not given
};

Tail parseTail(Parser& p, const char* cmd) {
  Tail tail;
  while (!p.atEnd()) {
    try {
      if (takeScopeClause(p, tail.scope, kStops)) continue;
    } catch (const ShellError& e) {
      throw ShellError(std::string(cmd) + ": " + e.what());
    }
    if (!p.acceptKeyword("TO")) p.expectEnd(cmd);
    if (!tail.vars.empty()) throw ShellError(std::string(cmd) + ": TO is given twice");
    do tail.vars.push_back(p.name("a memory variable name after TO"));
    while (p.acceptSymbol(","));
  }
  settleScope(tail.scope, true);
  return tail;
}

// TO must name one variable for each result.
void checkVariables(const Tail& tail, size_t results, const char* cmd) {
  if (tail.vars.empty() || tail.vars.size() == results) return;
  throw ShellError(std::string(cmd) + ": TO names " + std::to_string(tail.vars.size()) +
                   (tail.vars.size() == 1 ? " variable" : " variables") + " for " + std::to_string(results) +
                   (results == 1 ? " result" : " results") + "; name one for each");
}

void storeAll(Session& s, const Tail& tail, const std::vector<Value>& values) {
  for (size_t i = 0; i < tail.vars.size(); ++i) storeVariable(s, tail.vars[i], values[i]);
}

// A number expression's value on the current record.
Value numberOf(Table& t, const std::string& expr, const char* cmd) {
  Value v = t.evaluate(expr);
  if (!v.isNumber())
    throw ShellError(std::string(cmd) + ": " + expr + " does not give a number (record " +
                     std::to_string(t.recno()) + " of " + t.path() + ")");
  return v;
}

// A figure with at least the decimals of what it was made from.
Value figure(double value, int decimals) { return Value::number(value, 0, decimals); }

// The talk line of results: "AMT = 12.50, QTY = 4".
std::string resultLine(const std::vector<std::string>& names, const std::vector<Value>& values) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i)
    line += (i ? ", " : "") + names[i] + " = " + displayText(values[i]);
  return line;
}

// Every numeric field, for SUM and AVERAGE without expressions.
std::vector<std::string> numericFields(const Table& t) {
  std::vector<std::string> out;
  for (const FieldInfo& f : t.fields())
    if (f.type == 'N' || f.type == 'F') out.push_back(f.name);
  return out;
}

/* 2. COUNT, SUM, AVERAGE. */

void count(Session& s, Parser& p) {
  Tail tail = parseTail(p, "COUNT");
  checkVariables(tail, 1, "COUNT");
  Table t = currentTable("COUNT");
  uint64_t n = 0;
  forEachRecord(t, tail.scope, "COUNT", [&]() { ++n; });
  storeAll(s, tail, {Value(static_cast<double>(n))});
  talk(s, records(n) + " counted");
}

// SUM and AVERAGE: the totals of the expressions over the scope.
void sumOrAverage(Session& s, Parser& p, const char* cmd, bool average) {
  std::vector<std::string> exprs = expressionList(p, "an expression to add up");
  Tail tail = parseTail(p, cmd);
  Table t = currentTable(cmd);
  if (exprs.empty()) exprs = numericFields(t);
  if (exprs.empty()) throw ShellError(std::string(cmd) + ": " + t.path() + " has no numeric field; name an expression");
  checkVariables(tail, exprs.size(), cmd);
  std::vector<double> sums(exprs.size(), 0);
  std::vector<int> decimals(exprs.size(), 0);
  uint64_t n = 0;
  forEachRecord(t, tail.scope, cmd, [&]() {
    for (size_t i = 0; i < exprs.size(); ++i) {
      Value v = numberOf(t, exprs[i], cmd);
      sums[i] += v.number();
      if (n == 0) decimals[i] = v.decimals();
    }
    ++n;
  });
  std::vector<Value> values;
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (!average) values.push_back(figure(sums[i], decimals[i]));
    else values.push_back(figure(n ? sums[i] / static_cast<double>(n) : 0, std::max(decimals[i], decimalPlaces())));
  }
  storeAll(s, tail, values);
  talk(s, records(n) + (average ? " averaged" : " summed"));
  talk(s, resultLine(exprs, values));
}

/* 3. CALCULATE. */

enum class Fn { Cnt, Sum, Avg, Min, Max, Std, Var };

struct Item {
  std::string text;  // as written: SUM(AMT)
  Fn fn;             // which figure
  std::string expr;  // the argument; "" for CNT()
};

// One item of CALCULATE: a name and its argument in parentheses.
Item parseItem(const std::string& text) {
  static const std::pair<const char*, Fn> kNames[] = {{"CNT", Fn::Cnt}, {"SUM", Fn::Sum}, {"AVG", Fn::Avg},
                                                      {"MIN", Fn::Min}, {"MAX", Fn::Max}, {"STD", Fn::Std},
                                                      {"VAR", Fn::Var}};
  std::vector<Token> tokens = tokenize(text);
  auto refuse = [&](const std::string& why) -> Item {
    throw ShellError("CALCULATE: " + text + " " + why +
                     " (write CNT(), SUM(expr), AVG(expr), MIN(expr), MAX(expr), STD(expr) or VAR(expr))");
  };
  if (tokens.size() < 3 || tokens[0].kind != TokenKind::Word || tokens[1].value != "(" || tokens.back().value != ")")
    return refuse("is not a function of CALCULATE");
  for (size_t i = 2; i + 1 < tokens.size(); ++i)
    if (tokens[i].depth == 0) return refuse("is not one function call");
  std::optional<Fn> fn;
  for (const auto& [name, which] : kNames)
    if (upperCase(tokens[0].value) == name) fn = which;
  if (!fn) return refuse("is not a function of CALCULATE");
  Item item{text, *fn, ""};
  size_t from = tokens[1].end, to = tokens.back().begin;
  item.expr = text.substr(from, to - from);
  size_t b = item.expr.find_first_not_of(" \t");
  item.expr = b == std::string::npos ? "" : item.expr.substr(b, item.expr.find_last_not_of(" \t") + 1 - b);
  if (*fn == Fn::Cnt && !item.expr.empty()) return refuse("takes no argument");
  if (*fn != Fn::Cnt && item.expr.empty()) return refuse("needs an expression");
  return item;
}

// Orders values of one kind for MIN and MAX: numbers, dates, texts.
bool before(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Value::Kind::Number: return a.number() < b.number();
    case Value::Kind::Date: return a.date().julian < b.date().julian;
    case Value::Kind::String: return a.string() < b.string();
    default: return false;
  }
}

struct Figure {
  double sum = 0, squares = 0;  // SUM, AVG, STD, VAR
  int decimals = 0;             // the decimals of the first value
  std::optional<Value> best;    // MIN, MAX
};

void calculate(Session& s, Parser& p) {
  std::vector<Item> items;
  for (const std::string& text : expressionList(p, "a function such as SUM(expr) after CALCULATE"))
    items.push_back(parseItem(text));
  if (items.empty()) throw ShellError("CALCULATE: name what to work out, as in CALCULATE CNT(), SUM(AMT)");
  Tail tail = parseTail(p, "CALCULATE");
  checkVariables(tail, items.size(), "CALCULATE");
  Table t = currentTable("CALCULATE");
  std::vector<Figure> figures(items.size());
  uint64_t n = 0;
  forEachRecord(t, tail.scope, "CALCULATE", [&]() {
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      Figure& f = figures[i];
      if (it.fn == Fn::Cnt) continue;
      if (it.fn == Fn::Min || it.fn == Fn::Max) {
        Value v = t.evaluate(it.expr);
        if (!v.isNumber() && !v.isDate() && !v.isString())
          throw ShellError("CALCULATE: " + it.text + ": " + it.expr + " gives neither a number, a date nor a text");
        if (f.best && f.best->kind() != v.kind())
          throw ShellError("CALCULATE: " + it.text + ": " + it.expr + " changes its kind of value at record " +
                           std::to_string(t.recno()) + " of " + t.path());
        if (!f.best || (it.fn == Fn::Min ? before(v, *f.best) : before(*f.best, v))) f.best = v;
        continue;
      }
      Value v = numberOf(t, it.expr, "CALCULATE");
      double x = v.number();
      if (n == 0) f.decimals = v.decimals();
      f.sum += x;
      f.squares += x * x;
    }
    ++n;
  });
  std::vector<Value> values;
  std::vector<std::string> names;
  const double count = static_cast<double>(n);
  for (size_t i = 0; i < items.size(); ++i) {
    const Figure& f = figures[i];
    int places = std::max(f.decimals, decimalPlaces());
    double mean = n ? f.sum / count : 0;
    // the variance of the records themselves (not an estimate for a larger population)
    double variance = n ? std::max(0.0, f.squares / count - mean * mean) : 0;
    switch (items[i].fn) {
      case Fn::Cnt: values.push_back(Value(count)); break;
      case Fn::Sum: values.push_back(figure(f.sum, f.decimals)); break;
      case Fn::Avg: values.push_back(figure(mean, places)); break;
      case Fn::Var: values.push_back(figure(variance, places)); break;
      case Fn::Std: values.push_back(figure(std::sqrt(variance), places)); break;
      case Fn::Min:
      case Fn::Max: values.push_back(f.best.value_or(Value(0))); break;
    }
    names.push_back(items[i].text);
  }
  storeAll(s, tail, values);
  talk(s, records(n) + " calculated");
  talk(s, resultLine(names, values));
}

/* 4. TOTAL ON. */

// Whether a number, written with the field's decimals, fits its width.
bool fits(double value, const FieldInfo& f) {
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(f.decimals), value);
  return len > 0 && static_cast<uint32_t>(len) <= f.length;
}

// TOTAL ON key TO file [FIELDS list] [scope]: one record for each run of
// records with the same key, in the order they are met (an order on the
// key makes each key one run).  It holds the fields of the run's first
// record, with the numeric fields of FIELDS (every numeric field without
// it) added up over the run.  Memo fields are left out of the new table.
void total(Session& s, Parser& p) {
  static const std::initializer_list<const char*> kTotalStops = {"ALL",   "FOR",  "NEXT", "RECORD", "RECO",
                                                                 "REST", "WHILE", "WHIL", "TO",    "FIELDS"};
  std::string key = p.expression("a key expression after TOTAL ON", {"TO"});
  if (!p.acceptKeyword("TO")) throw ShellError("TOTAL ON " + key + ": expected TO file after the key");
  std::string path = withExtension(p.fileName("a table name after TO"), ".dbf");
  std::optional<std::vector<std::string>> named;
  Scope scope;
  while (!p.atEnd()) {
    if (p.acceptKeyword("FIELDS")) {
      if (named) throw ShellError("TOTAL: FIELDS is given twice");
      named.emplace();
      do named->push_back(p.name("a field name after FIELDS"));
      while (p.acceptSymbol(","));
      continue;
    }
    try {
      if (!takeScopeClause(p, scope, kTotalStops)) p.expectEnd("TOTAL");
    } catch (const ShellError& e) {
      throw ShellError(std::string("TOTAL: ") + e.what());
    }
  }
  settleScope(scope, true);
  Table t = currentTable("TOTAL");
  std::vector<FieldInfo> all = t.fields();
  std::vector<FieldSpec> specs;
  std::vector<uint32_t> source;  // the field of t behind each field of the new table
  for (uint32_t i = 0; i < all.size(); ++i) {
    if (all[i].type == 'M') continue;
    specs.push_back({all[i].name, all[i].type, all[i].length, all[i].decimals});
    source.push_back(i + 1);
  }
  std::vector<bool> summed(source.size(), false);
  for (size_t k = 0; k < source.size(); ++k)
    summed[k] = !named && (specs[k].type == 'N' || specs[k].type == 'F');
  if (named)
    for (const std::string& name : *named) {
      uint32_t i = t.fieldIndex(name);
      if (i == 0) throw ShellError("TOTAL: " + t.path() + " has no field " + upperCase(name));
      const FieldInfo& f = all[i - 1];
      if (f.type != 'N' && f.type != 'F')
        throw ShellError("TOTAL: FIELDS " + f.name + ": only numeric fields are added up; " + f.name + " is of type " +
                         f.type);
      for (size_t k = 0; k < source.size(); ++k)
        if (source[k] == i) summed[k] = true;
    }
  t.evaluate(key);  // a key that does not compile is named before any record is read

  struct Run {
    Value key;                                // the key of its records
    std::vector<std::optional<Value>> cells;  // the first record's fields; none = blank
    std::vector<double> sums;                 // the summed fields' totals
  };
  std::vector<Run> runs;
  uint64_t n = 0;
  forEachRecord(t, scope, "TOTAL", [&]() {
    Value k = t.evaluate(key);
    if (runs.empty() || !(runs.back().key == k)) {
      Run r{k, {}, std::vector<double>(source.size(), 0)};
      for (uint32_t f : source) {
        std::string raw = t.fieldText(f);
        bool blank = raw.find_first_not_of(' ') == std::string::npos || (all[f - 1].type == 'L' && raw == "?");
        r.cells.push_back(blank ? std::nullopt : std::optional<Value>(t.get(f)));
      }
      runs.push_back(std::move(r));
    }
    for (size_t k2 = 0; k2 < source.size(); ++k2)
      if (summed[k2]) runs.back().sums[k2] += t.get(source[k2]).number();
    ++n;
  });
  // a total too wide for its field is refused before the new table is made
  for (const Run& r : runs)
    for (size_t k = 0; k < source.size(); ++k)
      if (summed[k] && !fits(r.sums[k], all[source[k] - 1]))
        throw ShellError("TOTAL: the total " + displayText(figure(r.sums[k], static_cast<int>(specs[k].decimals))) +
                         " of " + specs[k].name + " for the key " + displayText(r.key) + " does not fit " +
                         specs[k].name + "'s width of " + std::to_string(specs[k].length) + "; " + path +
                         " was not written (make the field wider with COPY STRUCTURE and a table of your own)");
  writeNewTable(s, t, path, specs, "TOTAL", [&](Table& out) {
    for (const Run& r : runs) {
      out.append();
      for (size_t k = 0; k < source.size(); ++k) {
        if (summed[k]) out.put(static_cast<uint32_t>(k + 1), Value::number(r.sums[k], static_cast<int>(specs[k].length),
                                                                          static_cast<int>(specs[k].decimals)));
        else if (r.cells[k]) out.put(static_cast<uint32_t>(k + 1), *r.cells[k]);
      }
      out.commit();
    }
  });
  talk(s, records(n) + " totaled, " + records(runs.size()) + " written to " + path);
}

}  // namespace
}  // namespace aggregate

void cmdCount(Session& s, Parser& p) { aggregate::count(s, p); }
void cmdSum(Session& s, Parser& p) { aggregate::sumOrAverage(s, p, "SUM", false); }
void cmdAverage(Session& s, Parser& p) { aggregate::sumOrAverage(s, p, "AVERAGE", true); }
void cmdCalculate(Session& s, Parser& p) { aggregate::calculate(s, p); }
void cmdTotal(Session& s, Parser& p) { aggregate::total(s, p); }

}  // namespace zx::cli
