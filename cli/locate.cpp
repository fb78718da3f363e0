/*
** LOCATE [scope] [FOR cond] [WHILE cond] and CONTINUE.
**
** LOCATE walks its scope (ALL by default) in the controlling order and
** stops on the first record that holds FOR; CONTINUE goes on from the
** record after it with the same conditions and what is left of the scope.
** Each work area keeps its own search, so a LOCATE in one area and another
** in a second go on apart.  FOUND() answers whether the last one stopped
** on a record; when none was found the table is where the scope ended
** (the end of the file after ALL or REST, the last record of NEXT n, the
** record on which WHILE failed), as other commands leave it.
**
** Layout: 1. the searches of the work areas, 2. the walk, 3. the commands.
*/
#include "cli/locate.h"

#include <climits>
#include <map>
#include <string>

#include "cli/commands.h"
#include "cli/error.h"
#include "cli/interrupt.h"
#include "cli/settings.h"

namespace zx::cli {
namespace locate {
namespace {

/* 1. Searches. */

struct Search {
  std::string path;            // the table searched, to tell a later table in the same area
  std::string condition;       // FOR; "" = every record
  std::string whileCondition;  // WHILE; "" = none
  uint32_t left = 0;           // records of the scope not yet visited; UINT32_MAX = up to the end
};

// The last LOCATE of each work area, by area number.
std::map<uint32_t, Search>& searches() {
  static std::map<uint32_t, Search> all;
  return all;
}

/* 2. The walk. */

bool holds(Table& t, const std::string& condition, const char* clause) {
  if (condition.empty()) return true;
  Value v = t.evaluate(condition);
  if (!v.isLogical())
    throw ShellError(std::string(clause) + " condition " + condition + " does not give a logical value");
  return v.logical();
}

// From the current record on, the first that holds the condition, within
// what is left of the scope.  Stops on it and answers true; else stops
// where the scope ends.
bool walk(Table& t, Search& s, const char* cmd) {
  uint64_t seen = 0;
  while (!t.eof() && s.left > 0) {
    checkInterrupt(cmd, seen);
    if (!holds(t, s.whileCondition, "WHILE")) {
      s.left = 0;
      return false;
    }
    if (s.left != UINT32_MAX) --s.left;
    ++seen;
    if (holds(t, s.condition, "FOR")) return true;
    if (s.left == 0) return false;  // NEXT n stays on its last record
    t.skip(1);
  }
  return false;
}

void report(Session& session, Table& t, bool found) {
  t.setFound(found);
  talk(session, found ? "Record = " + std::to_string(t.recno()) : "End of LOCATE scope");
}

/* 3. The commands. */

void locateCommand(Session& session, Parser& p) {
  Scope scope = parseScope(p, true);
  p.expectEnd("LOCATE");
  Table t = currentTable("LOCATE");
  Search s{t.path(), scope.condition, scope.whileCondition, UINT32_MAX};
  // the search is kept before it runs, so that CONTINUE after an
  // interrupted or failed LOCATE goes on with it rather than with an older one
  bool found = false;
  if (scope.record) {
    uint32_t count = t.reccount();
    if (scope.record > count)
      throw ShellError("LOCATE: record " + std::to_string(scope.record) + " does not exist; " + t.path() + " has " +
                       std::to_string(count) + (count == 1 ? " record" : " records"));
    t.go(scope.record);
    s.left = 1;
    searches()[t.area()] = s;
    found = walk(t, searches()[t.area()], "LOCATE");
  } else {
    if (scope.all) t.top();
    if (scope.next) s.left = scope.next;
    searches()[t.area()] = s;
    found = walk(t, searches()[t.area()], "LOCATE");
  }
  report(session, t, found);
}

void continueCommand(Session& session, Parser& p) {
  p.expectEnd("CONTINUE");
  Table t = currentTable("CONTINUE");
  auto it = searches().find(t.area());
  if (it == searches().end() || it->second.path != t.path())
    throw ShellError("CONTINUE: no LOCATE was given for " + t.path() + " (LOCATE FOR cond first)");
  Search& s = it->second;
  bool found = false;
  if (!t.eof() && s.left > 0) {
    t.skip(1);
    found = walk(t, s, "CONTINUE");
  }
  report(session, t, found);
}

}  // namespace
}  // namespace locate

void cmdLocate(Session& s, Parser& p) { locate::locateCommand(s, p); }
void cmdContinue(Session& s, Parser& p) { locate::continueCommand(s, p); }

}  // namespace zx::cli
