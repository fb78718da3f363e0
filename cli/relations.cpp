/*
** SET RELATION TO expr INTO alias [, expr INTO alias ...] [ADDITIVE], and
** SET RELATION TO alone, which ends the relations of the current table.
**
** The driver resolves a relation when the child is next read after the
** parent moved: with a controlling order the value of expr is sought as a
** key in it, without one it is the record number to go to; a value that
** finds nothing puts the child at its end of file.  The shell checks
** before setting any relation what it can check at once: the child is
** open and is another table, and expr gives a value of the kind the child
** looks up.  Without ADDITIVE the relations given replace those the table
** had; when the driver refuses one (it would make a cycle of relations),
** the table keeps the relations it had before.
**
** Layout: 1. the relations each table was given, 2. the command.
*/
#include "cli/relations.h"

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/message.h"

namespace zx::cli {
namespace relations {
namespace {

/* 1. The relations set. */

struct Relation {
  std::string expr;  // as written
  Table child;       // the table that follows
};

// What SET RELATION gave each table, by its work area, to put back when a
// later SET RELATION fails.  A child closed since has lost its relation in
// the runtime too and is left out then.
struct Given {
  std::string parent;              // the table's path, to tell a later table in the same area
  std::vector<Relation> relations;  // in the order they were set
};
std::map<uint32_t, Given>& given() {
  static std::map<uint32_t, Given> all;
  return all;
}

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* kindWord(Value::Kind k) {
  switch (k) {
    case Value::Kind::String: return "a text";
    case Value::Kind::Number: return "a number";
    case Value::Kind::Date: return "a date";
    case Value::Kind::Logical: return "a logical";
    default: return "no value";
  }
}

// The child named after INTO: an alias or a work area number.
Table childOf(Parser& p) {
  const Token* tok = p.peek();
  if (tok && tok->kind == TokenKind::Number) {
    long long n = p.integer("a work area number after INTO");
    Table t(n >= 1 && n <= 1023 ? static_cast<uint32_t>(n) : 0u);
    if (!t.isOpen()) throw ShellError("SET RELATION: no table is open in work area " + std::to_string(n));
    return t;
  }
  std::string alias = p.name("an alias after INTO");
  std::optional<Table> t = zx::findTable(alias);
  if (!t) throw ShellError("SET RELATION: no table is open with the alias " + upperCase(alias) + " (USE it first)");
  return *t;
}

// expr must give what the child looks up: a key of its controlling order's
// kind, or a record number.
void checkKind(Table& parent, Table& child, const std::string& expr) {
  Value v = parent.evaluate(expr);
  std::string order = child.order();
  if (order.empty()) {
    if (!v.isNumber())
      throw ShellError("SET RELATION: " + expr + " gives " + kindWord(v.kind()) + ", but " + child.alias() +
                       " has no controlling order and follows by record number (SET ORDER in " + child.alias() +
                       " first, or relate by a number)");
    return;
  }
  Value key = child.evaluate(child.orderInfo(0).key);
  if (key.kind() != v.kind())
    throw ShellError("SET RELATION: " + expr + " gives " + kindWord(v.kind()) + ", but the controlling order " +
                     order + " of " + child.alias() + " has " + kindWord(key.kind()) + " key");
}

void setAll(Table& parent, const std::vector<Relation>& list) {
  for (const Relation& r : list) parent.setRelation(r.child, r.expr);
}

/* 2. The command. */

void setRelation(Session&, Parser& p) {
  p.expectKeyword("TO", "SET RELATION");
  Table parent = currentTable("SET RELATION");
  Given& g = given()[parent.area()];
  if (g.parent != parent.path()) g = Given{parent.path(), {}};
  std::vector<Relation>& had = g.relations;
  // a child closed since has lost its relation
  for (auto it = had.begin(); it != had.end();)
    it = it->child.isOpen() ? it + 1 : had.erase(it);
  if (p.atEnd()) {
    parent.clearRelations();
    had.clear();
    return;
  }
  std::vector<Relation> adding;
  bool additive = false;
  do {
    std::string expr = p.expression("a relation expression after SET RELATION TO", {"INTO"});
    if (!p.acceptKeyword("INTO")) throw ShellError("SET RELATION: expected INTO alias after " + expr);
    Table child = childOf(p);
    if (child.area() == parent.area())
      throw ShellError("SET RELATION: " + parent.alias() + " cannot follow itself; name another table after INTO");
    adding.push_back({expr, child});
  } while (p.acceptSymbol(","));
  if (p.acceptKeyword("ADDITIVE")) additive = true;
  p.expectEnd("SET RELATION");
  for (Relation& r : adding) checkKind(parent, r.child, r.expr);
  std::vector<Relation> before = had;
  std::vector<Relation> after = additive ? had : std::vector<Relation>{};
  after.insert(after.end(), adding.begin(), adding.end());
  try {
    parent.clearRelations();
    setAll(parent, after);
  } catch (const std::exception& e) {
    parent.clearRelations();
    setAll(parent, before);
    throw ShellError("SET RELATION: " + messageOf(e) + "; " + parent.alias() + " keeps the relations it had");
  }
  had = after;
}

}  // namespace
}  // namespace relations

void cmdSetRelation(Session& s, Parser& p) { relations::setRelation(s, p); }

}  // namespace zx::cli
