/*
** The shell's commands.  Each command is one handler taking its clauses
** from the Parser, and one row of the command table at the end of this
** file.
**
** Layout of this file:
**   1. helpers: the current table, file names, scopes and conditions
**   2. tables: CREATE, USE, SELECT, CLOSE, FLUSH
**   3. records: APPEND BLANK, REPLACE, DELETE, RECALL, PACK, ZAP
**   4. moving: GO, GOTO, SKIP, SEEK, SET SCOPE
**   5. settings: SET ...
**   6. output (?, ??, LIST, DISPLAY and the structure: listing.cpp; COPY TO,
**      COPY STRUCTURE, APPEND FROM and SORT: transfer.cpp)
**   7. indexes and locks: INDEX ON, SET ORDER, SET INDEX, CLOSE INDEXES,
**      UNLOCK, DISPLAY STATUS
**   8. QUIT, the command table (HELP lives in help.cpp), dispatch
*/
#include <zeltix/zeltix.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "cli/aggregate.h"
#include "cli/commands.h"
#include "cli/error.h"
#include "cli/format.h"
#include "cli/interrupt.h"
#include "cli/listing.h"
#include "cli/locate.h"
#include "cli/memvars.h"
#include "cli/message.h"
#include "cli/program.h"
#include "cli/progress.h"
#include "cli/relations.h"
#include "cli/settings.h"
#include "cli/shell.h"
#include "cli/transfer.h"

namespace zx::cli {

namespace fs = std::filesystem;

/* 1. Helpers. */
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Table currentTable(const char* cmd) {
  std::optional<Table> t = zx::current();
  if (!t) throw ShellError(std::string(cmd) + ": no table is open in the current work area (USE one first)");
  return *t;
}

std::string withExtension(const std::string& name, const char* ext) {
  fs::path p(name);
  return p.has_extension() ? name : name + ext;
}

const std::initializer_list<const char*> kScopeWords = {"ALL", "FOR", "NEXT", "RECORD", "RECO", "REST", "WHILE", "WHIL"};

namespace {

// The range clause a scope has taken, for the message when a second comes.
const char* rangeWord(const Scope& s) {
  if (s.all) return "ALL";
  if (s.next) return "NEXT";
  if (s.record) return "RECORD";
  if (s.rest) return "REST";
  return nullptr;
}

// A record count or number after NEXT or RECORD: a whole number from 1.
uint32_t positiveCount(Parser& p, const char* word, const char* what) {
  long long n = p.integer(what);
  if (n < 1 || n > UINT32_MAX)
    throw ShellError(std::string(word) + " " + std::to_string(n) + ": " + what + " is a whole number from 1");
  return static_cast<uint32_t>(n);
}

}  // namespace

bool takeScopeClause(Parser& p, Scope& s, std::initializer_list<const char*> stops) {
  // a word followed by WITH is a field of REPLACE, even one named ALL or FOR
  if (p.peekKeyword("WITH", 1)) return false;
  const char* given = rangeWord(s);
  auto range = [&](const char* word) {
    if (given) throw ShellError(std::string(given) + " and " + word + " are both given; a command takes one scope");
  };
  if (p.acceptKeyword("ALL")) {
    range("ALL");
    s.all = true;
  } else if (p.acceptKeyword("NEXT")) {
    range("NEXT");
    s.next = positiveCount(p, "NEXT", "a number of records");
  } else if (p.acceptKeyword("RECORD")) {
    range("RECORD");
    s.record = positiveCount(p, "RECORD", "a record number");
  } else if (p.acceptKeyword("REST")) {
    range("REST");
    s.rest = true;
  } else if (p.peek() && p.peek()->kind == TokenKind::Word && upper(p.peek()->value) == "FOR" &&
             p.peek()->depth == 0) {
    p.rewind(p.position() + 1);
    if (!s.condition.empty()) throw ShellError("FOR is given twice");
    s.condition = p.expression("a condition after FOR", stops);
  } else if (p.acceptKeyword("WHILE")) {
    if (!s.whileCondition.empty()) throw ShellError("WHILE is given twice");
    s.whileCondition = p.expression("a condition after WHILE", stops);
  } else {
    return false;
  }
  return true;
}

void settleScope(Scope& s, bool allByDefault) {
  if (rangeWord(s)) return;
  if (!s.whileCondition.empty()) s.rest = true;
  else if (!s.condition.empty() || allByDefault) s.all = true;
}

Scope parseScope(Parser& p, bool allByDefault) {
  Scope s;
  while (takeScopeClause(p, s)) {
  }
  settleScope(s, allByDefault);
  return s;
}

namespace {

// A table's name for messages: its path as the runtime resolved it.
std::string tableName(const Table& t) { return t.path(); }

bool conditionHolds(Table& t, const std::string& condition, const char* clause = "FOR") {
  if (condition.empty()) return true;
  Value v = t.evaluate(condition);
  if (!v.isLogical())
    throw ShellError(std::string(clause) + " condition " + condition + " does not give a logical value");
  return v.logical();
}

}  // namespace

void forEachRecord(Table& t, const Scope& scope, const char* cmd, const std::function<void()>& fn, bool changes) {
  if (scope.record) {
    uint32_t count = t.reccount();
    if (scope.record > count)
      throw ShellError(std::string(cmd) + ": record " + std::to_string(scope.record) + " does not exist; " +
                       t.path() + " has " + std::to_string(count) + (count == 1 ? " record" : " records"));
    t.go(scope.record);
    if (conditionHolds(t, scope.whileCondition, "WHILE") && conditionHolds(t, scope.condition)) fn();
    return;
  }
  if (!scope.all && !scope.next && !scope.rest) {
    if (t.eof())
      throw ShellError(std::string(cmd) + ": no current record in " + t.path() +
                       " (at the end of the file; use GO or ALL)");
    fn();
    return;
  }
  // A change may move the record in the controlling order (its key
  // changed) or out of it (a FOR tag, SET DELETED), so skipping on from it
  // would pass over records or meet one again.  With changes the records
  // are taken in order first, then visited by number, each exactly once;
  // WHILE is tried as they are taken (a change to one record does not
  // change the fields of the next).  Ctrl-C is looked for between
  // records, so a record is done or not begun.
  uint64_t done = 0;  // records fn was called on
  const char* rest = changes ? "; the other records are as they were" : "";
  if (scope.all) t.top();
  const uint32_t limit = scope.next ? scope.next : UINT32_MAX;
  std::vector<uint32_t> records;
  uint32_t taken = 0, stop = 0;  // stop: the record the scope ended on, 0 = the end of the file
  while (!t.eof()) {
    checkInterrupt(cmd, done, rest);
    if (!conditionHolds(t, scope.whileCondition, "WHILE")) {
      stop = t.recno();
      break;
    }
    ++taken;
    if (changes) {
      records.push_back(t.recno());
    } else if (conditionHolds(t, scope.condition)) {
      fn();
      ++done;
    }
    if (taken == limit) {  // NEXT n stays on its last record
      stop = t.recno();
      break;
    }
    t.skip(1);
  }
  if (!changes) return;
  for (uint32_t recno : records) {
    checkInterrupt(cmd, done, rest);
    t.go(recno);
    if (conditionHolds(t, scope.condition)) {
      fn();
      ++done;
    }
  }
  if (stop != 0) {
    t.go(stop);
  } else {
    t.bottom();
    if (!t.eof()) t.skip(1);
  }
}

std::optional<std::string> existingFile(const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  fs::path p(path);
  fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::string want = upper(p.filename().string());
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (upper(it->path().filename().string()) == want)
      return p.has_parent_path() ? (dir / it->path().filename()).string() : it->path().filename().string();
  return std::nullopt;
}

void checkOverwrite(const Session& s, const std::string& path, const char* cmd) {
  if (!s.safety) return;
  if (std::optional<std::string> found = existingFile(path))
    throw ShellError(std::string(cmd) + ": " + *found + " already exists (SET SAFETY OFF to overwrite it)");
}

// SET SAFETY OFF does not lift this: the table would lose its data under
// the program's feet.
void checkNotInUse(const std::string& path, const char* cmd) {
  std::optional<std::string> target = existingFile(path);
  if (!target) return;
  std::error_code ec;
  for (const Table& t : zx::tables()) {
    std::vector<std::string> files = {t.path(), fs::path(t.path()).replace_extension(".dbt").string()};
    for (const OrderInfo& o : t.orderList()) files.push_back(o.file.empty() ? o.bag : o.file);
    for (const std::string& f : files) {
      std::optional<std::string> inUse = existingFile(f);
      if (inUse && fs::equivalent(*inUse, *target, ec))
        throw ShellError(std::string(cmd) + ": " + *target + " is a file of the table open in work area " +
                         std::to_string(t.area()) + " (" + t.path() + "); it is not overwritten");
    }
  }
}

std::string orderText(const OrderInfo& o) {
  std::string text = o.tag + ": key " + o.key;
  if (!o.forExpr.empty()) text += ", for " + o.forExpr;
  if (o.unique) text += ", unique";
  if (o.descending) text += ", descending";
  return text;
}

void releaseRecord(Table& t, uint32_t recno) {
  std::vector<uint32_t> held = t.locks();
  if (std::find(held.begin(), held.end(), recno) != held.end()) t.unlock(recno);
}

void changeRecord(Table& t, const char* cmd, const std::function<void()>& change) {
  if (!t.shared()) {
    change();
    return;
  }
  uint32_t recno = t.recno();
  std::vector<uint32_t> held = t.locks();
  bool mine = std::find(held.begin(), held.end(), recno) != held.end();
  if (!mine && !t.lock(0, true))
    throw ShellError(std::string(cmd) + ": record " + std::to_string(recno) + " of " + t.path() +
                     " is locked by another program; it was not changed");
  try {
    change();
    t.commit();
  } catch (...) {
    if (!mine) t.unlock(recno);
    throw;
  }
  if (!mine) t.unlock(recno);
}

namespace {

// Names a driver by a word: DBF, ZELTIX, ...
std::string driverName(Parser& p) { return upper(p.name("a driver name")); }

// The order named by [TAG] name [OF bag] must be open, for a clear message.
// bag is a bagPath(); an open bag is named by its file as found on disk.
void checkOrderOpen(const Table& t, const std::string& tag, const std::string& bag, const char* cmd) {
  std::string shown = bag;
  for (const OrderInfo& o : t.orderList()) {
    if (upper(o.tag) == upper(tag) && (bag.empty() || o.bag == bag)) return;
    if (o.bag == bag && !o.file.empty()) shown = o.file;
  }
  throw ShellError(std::string(cmd) + ": " + tableName(t) + " has no open order " + upper(tag) +
                   (bag.empty() ? "" : " in " + shown) + " (INDEX ON or SET INDEX TO first)");
}

// An order as SET ORDER TO and USE ... ORDER name it: by its number, or
// [TAG] name [OF bag].  The bag is found once the table is open.
struct OrderChoice {
  long long number = -1;  // the order's number, -1 = named by its tag
  std::string tag;        // its tag name
  std::string bag;        // the bag as written, "" = the first open bag that has the tag
};

OrderChoice parseOrderChoice(Parser& p, const char* what) {
  OrderChoice o;
  const Token* first = p.peek();
  if (first && first->kind == TokenKind::Number) {
    o.number = p.integer("an order number");
    return o;
  }
  // TAG is the keyword only when a name follows it
  if (p.peek(1) && p.peek(1)->kind == TokenKind::Word && p.peekKeyword("TAG")) p.acceptKeyword("TAG");
  o.tag = p.name(what);
  if (p.acceptKeyword("OF")) o.bag = p.fileName("an order bag name after OF");
  return o;
}

// Makes the chosen order the controlling one; an order not open is an error.
void applyOrderChoice(Table& t, const OrderChoice& o, const char* cmd) {
  if (o.number >= 0) {
    uint32_t count = t.orderCount();
    if (o.number > static_cast<long long>(count))
      throw ShellError(std::string(cmd) + (std::string(cmd) == "USE" ? ": ORDER " : " TO ") +
                       std::to_string(o.number) + ": " + tableName(t) + " has " + std::to_string(count) +
                       (count == 1 ? " open order" : " open orders"));
    t.setOrder(static_cast<uint32_t>(o.number));
    return;
  }
  std::string bag = o.bag.empty() ? "" : t.bagPath(o.bag);
  checkOrderOpen(t, o.tag, bag, cmd);
  if (bag.empty()) t.setOrder(upper(o.tag));
  else t.setOrder(upper(o.tag), bag);
}

// Opens the bags named (a name without extension gets .mdx, one without
// directory lies beside the table), in their order, keeping those open
// already; the first tag of the first bag named becomes the controlling
// order.  Every bag must exist before any is opened.
void openNamedBags(Table& t, const std::vector<std::string>& names, const char* cmd) {
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(t.bagPath(name));
    if (!existingFile(paths.back())) throw ShellError(std::string(cmd) + ": " + paths.back() + " does not exist");
  }
  for (const std::string& path : paths) t.openBag(path);
  // each bag opened takes the focus; the first named is the one to keep it
  if (paths.size() > 1) {
    std::string first = t.bagPath(names.front());
    for (const OrderInfo& o : t.orderList())
      if (o.bag == first) {
        t.setOrder(o.tag, o.bag);
        break;
      }
  }
}

/* 2. Tables. */

// The field type letter for a word: one letter, or the type's full name.
char fieldType(const std::string& word) {
  static const std::pair<const char*, char> kTypes[] = {
      {"CHARACTER", 'C'}, {"NUMERIC", 'N'}, {"FLOAT", 'F'}, {"DATE", 'D'}, {"LOGICAL", 'L'}, {"MEMO", 'M'}};
  std::string u = upper(word);
  for (const auto& [name, letter] : kTypes)
    if (u == std::string(1, letter) || u == name) return letter;
  return 0;
}

bool validFieldName(const std::string& name) {
  if (name.empty() || name.size() > 10 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

void cmdCreate(Session& s, Parser& p) {
  std::string name = p.fileName("a table name after CREATE");
  std::string path = withExtension(name, ".dbf");
  p.expectSymbol("(", "CREATE");
  std::vector<FieldSpec> fields;
  std::map<std::string, bool> seen;
  do {
    FieldSpec f;
    f.name = p.name("a field name");
    if (!validFieldName(f.name))
      throw ShellError("CREATE " + name + ": field name " + f.name +
                       " is not 1 to 10 letters, digits or '_' starting with a letter");
    if (seen[upper(f.name)]) throw ShellError("CREATE " + name + ": field " + upper(f.name) + " is named twice");
    seen[upper(f.name)] = true;
    std::string typeWord = p.name("a field type (C, N, F, D, L or M)");
    f.type = fieldType(typeWord);
    if (!f.type)
      throw ShellError("CREATE " + name + ": field " + upper(f.name) + ": unknown type " + typeWord +
                       " (use C, N, F, D, L or M)");
    bool sized = p.acceptSymbol("(");
    if (sized) {
      long long len = p.integer("a field length");
      long long dec = 0;
      if (p.acceptSymbol(",")) dec = p.integer("a number of decimals");
      p.expectSymbol(")", "CREATE");
      if (len < 1 || len > 254)
        throw ShellError("CREATE " + name + ": field " + upper(f.name) + ": length " + std::to_string(len) +
                         " is out of range (1 to 254)");
      if (dec < 0 || dec > 254)
        throw ShellError("CREATE " + name + ": field " + upper(f.name) + ": " + std::to_string(dec) +
                         " decimals are out of range");
      f.length = static_cast<uint32_t>(len);
      f.decimals = static_cast<uint32_t>(dec);
    }
    std::string what = "CREATE " + name + ": field " + upper(f.name) + ": ";
    switch (f.type) {
      case 'C':
        if (!sized) throw ShellError(what + "type C needs a length, as in C(20)");
        if (f.decimals) throw ShellError(what + "type C has no decimals");
        break;
      case 'N':
      case 'F':
        if (!sized) throw ShellError(what + "type " + f.type + " needs a length, as in N(5) or N(8,2)");
        if (f.length > 20) throw ShellError(what + "numeric fields are at most 20 wide");
        if (f.decimals && f.decimals + 2 > f.length)
          throw ShellError(what + std::to_string(f.decimals) + " decimals need a width of at least " +
                           std::to_string(f.decimals + 2));
        break;
      default:
        if (sized) throw ShellError(what + "type " + f.type + " has a fixed length; write it without one");
    }
    fields.push_back(f);
  } while (p.acceptSymbol(","));
  p.expectSymbol(")", "CREATE");
  CreateOptions options;
  options.driver = s.driver;
  while (!p.atEnd()) {
    if (p.acceptKeyword("VIA")) {
      options.driver = driverName(p);
    } else if (p.acceptKeyword("CODEPAGE")) {
      long long page = p.integer("a code page number after CODEPAGE");
      options.languageDriver = page > 0 && page < 100000 ? zx::languageDriverFor(static_cast<int>(page)) : 0;
      if (!options.languageDriver) {
        std::string known;
        for (int n : zx::codePages()) known += (known.empty() ? "" : ", ") + std::to_string(n);
        throw ShellError("CREATE " + name + ": code page " + std::to_string(page) +
                         " is not one a table can be created in (use one of " + known + ")");
      }
    } else {
      p.expectEnd("CREATE");
    }
  }
  // The table's index and memo files count as the table's: left by a table
  // removed before, they would be taken for the new table's.
  for (const char* ext : {".dbf", ".mdx", ".dbt"})
    checkOverwrite(s, fs::path(path).replace_extension(ext).string(), "CREATE");
  std::optional<std::string> old = existingFile(path);
  std::error_code ec;
  if (old)
    for (const Table& t : zx::tables())
      if (fs::equivalent(t.path(), *old, ec))
        throw ShellError("CREATE: " + *old + " is open in work area " + std::to_string(t.area()) +
                         "; close it first");
  // With SAFETY off the old files go; a failed CREATE puts them back.
  options.replace = true;
  createTable(path, fields, options);
}

void cmdUse(Session& s, Parser& p) {
  if (p.atEnd()) {
    if (std::optional<Table> t = zx::current()) t->close();
    return;
  }
  std::string name = p.fileName("a table name after USE");
  OpenOptions options;
  options.driver = s.driver;
  std::vector<std::string> bags;     // INDEX
  std::optional<OrderChoice> order;  // ORDER
  while (!p.atEnd()) {
    if (p.acceptKeyword("INDEX")) {
      if (!bags.empty()) throw ShellError("USE: INDEX is given twice");
      do bags.push_back(p.fileName("an order bag name after INDEX"));
      while (p.acceptSymbol(","));
    } else if (p.acceptKeyword("ORDER")) {
      if (order) throw ShellError("USE: ORDER is given twice");
      order = parseOrderChoice(p, "a tag name or number after ORDER");
    } else if (p.acceptKeyword("ALIAS")) options.alias = p.name("an alias after ALIAS");
    else if (p.acceptKeyword("EXCLUSIVE")) options.shared = false;
    else if (p.acceptKeyword("SHARED")) options.shared = true;
    else if (p.acceptKeyword("READONLY") || p.acceptKeyword("NOUPDATE")) options.readOnly = true;
    else if (p.acceptKeyword("VIA")) options.driver = driverName(p);
    else p.expectEnd("USE");
  }
  std::string path = withExtension(name, ".dbf");
  std::optional<std::string> found = existingFile(path);
  if (!found) throw ShellError("USE: " + path + " does not exist");
  std::optional<Table> here = zx::current();
  std::error_code ec;
  for (const Table& t : zx::tables()) {
    if (here && t.area() == here->area()) continue;
    if (fs::equivalent(t.path(), *found, ec) && (!options.shared || !t.shared()))
      throw ShellError("USE: " + path + " is already open in work area " + std::to_string(t.area()) + " (alias " +
                       t.alias() + ")" + (t.shared() ? "; open it SHARED here too" : " for exclusive use"));
  }
  // the table replaces whatever the current work area had open
  if (here) here->close();
  // It opens in record order on record 1 (with its production index open),
  // unless INDEX or ORDER choose an order.  A bag or order that is not
  // there closes the table again; damage met on the way to the order's
  // first record leaves it open, for REINDEX.
  std::optional<Table> opened;
  try {
    opened = openTable(path, options);
  } catch (const zx::Error& e) {
    std::string hint = openHint(e, *found, options.shared);
    if (hint.empty()) throw;
    throw HintedError(e, hint);
  }
  Table t = *opened;
  if (bags.empty() && !order) return;
  try {
    if (!bags.empty()) openNamedBags(t, bags, "USE");
    if (order) applyOrderChoice(t, *order, "USE");
  } catch (...) {
    t.close();
    throw;
  }
  t.top();
}

void cmdSelect(Session&, Parser& p) {
  const Token* t = p.peek();
  if (t && t->kind == TokenKind::Number) {
    long long n = p.integer("a work area number");
    p.expectEnd("SELECT");
    if (n == 0) {
      // the lowest area with no table open
      std::vector<Table> open = zx::tables();
      n = 1;
      for (const Table& t : open)
        if (t.area() == n) ++n;
    }
    if (n < 1 || n > 1023) throw ShellError("SELECT: work area " + std::to_string(n) + " does not exist (1 to 1023)");
    zx::select(static_cast<uint32_t>(n));
    return;
  }
  std::string alias = p.name("a work area number or alias after SELECT");
  p.expectEnd("SELECT");
  if (!zx::findTable(alias)) throw ShellError("SELECT: no table is open with the alias " + upper(alias));
  zx::select(alias);
}

void cmdCloseAll(Session&, Parser& p) {
  p.expectEnd("CLOSE ALL");
  zx::closeAll();
}

// Every open table writes its record buffer, header and index pages.
void cmdFlush(Session&, Parser& p) {
  p.expectEnd("FLUSH");
  for (Table& t : zx::tables()) t.flush();
}

/* 3. Records. */

void cmdAppendBlank(Session&, Parser& p) {
  p.expectEnd("APPEND BLANK");
  Table t = currentTable("APPEND BLANK");
  t.append();
  t.commit();
}

// The value of a REPLACE expression.  Its texts are in the table's code
// page, so a character the page lacks is refused as the expression is
// taken in; the message names the field it was meant for.
Value replacement(Table& t, const std::pair<std::string, std::string>& assignment) {
  try {
    return t.evaluate(assignment.second);
  } catch (const zx::Error& e) {
    if (e.subsystem() != "API" || e.driverCode() != zx::kTextRefused) throw;
    throw ShellError("REPLACE " + upper(assignment.first) + ": " + e.what());
  }
}

void cmdReplace(Session&, Parser& p) {
  Table t = currentTable("REPLACE");
  // the scope may come first (REPLACE ALL N WITH 0), last, or on both sides
  Scope scope;
  while (takeScopeClause(p, scope)) {
  }
  std::vector<std::pair<std::string, std::string>> assignments;  // field, expression
  do {
    std::string field = p.name("a field name after REPLACE");
    if (t.fieldIndex(field) == 0) throw ShellError("REPLACE: " + tableName(t) + " has no field " + upper(field));
    p.expectKeyword("WITH", "REPLACE");
    assignments.push_back({field, p.expression("an expression after WITH", kScopeWords)});
  } while (p.acceptSymbol(","));
  try {
    while (takeScopeClause(p, scope)) {
    }
  } catch (const ShellError& e) {
    throw ShellError(std::string("REPLACE: ") + e.what());
  }
  settleScope(scope, false);
  p.expectEnd("REPLACE");
  uint32_t changed = 0;
  forEachRecord(t, scope, "REPLACE", [&]() {
    changeRecord(t, "REPLACE", [&]() {
      // A failing assignment puts back what the earlier ones stored, so that
      // no record is left half replaced.
      std::vector<Value> before;
      for (const auto& a : assignments) before.push_back(t.get(t.fieldIndex(a.first)));
      size_t k = 0;
      try {
        for (; k < assignments.size(); ++k) t.put(assignments[k].first, replacement(t, assignments[k]));
        t.commit();
      } catch (const std::exception& e) {
        for (size_t j = 0; j < k; ++j) t.put(assignments[j].first, before[j]);
        t.commit();
        if (changed == 0) throw;
        throw ShellError("REPLACE: stopped at record " + std::to_string(t.recno()) + " after changing " +
                         std::to_string(changed) + (changed == 1 ? " record: " : " records: ") + messageOf(e));
      }
    });
    ++changed;
  }, true);
}

void cmdDelete(Session&, Parser& p) {
  Table t = currentTable("DELETE");
  Scope scope = parseScope(p, false);
  p.expectEnd("DELETE");
  forEachRecord(t, scope, "DELETE", [&]() { changeRecord(t, "DELETE", [&]() { t.remove(); }); }, true);
}

void cmdRecall(Session&, Parser& p) {
  Table t = currentTable("RECALL");
  Scope scope = parseScope(p, false);
  p.expectEnd("RECALL");
  forEachRecord(t, scope, "RECALL", [&]() { changeRecord(t, "RECALL", [&]() { t.recall(); }); }, true);
}

// "3 tags" and the like, for Working lines.
std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void cmdPack(Session&, Parser& p) {
  p.expectEnd("PACK");
  Table t = currentTable("PACK");
  // the driver packs and rebuilds in one call, with nothing to count along the way
  uint32_t tags = t.orderCount();
  Working working("PACK: " + counted(t.reccount(), "record", "records") +
                  (tags == 0 ? "" : ", then rebuilding " + counted(tags, "tag", "tags")));
  t.pack();
}

void cmdZap(Session&, Parser& p) {
  p.expectEnd("ZAP");
  currentTable("ZAP").zap();
}

/* 4. Moving. */

// A whole number from an expression; cmd names the command for errors.
long long wholeNumber(Table* t, const std::string& expr, const char* cmd) {
  Value v = t ? t->evaluate(expr) : zx::evaluate(expr);
  if (!v.isNumber()) throw ShellError(std::string(cmd) + ": " + expr + " is not a number");
  double d = v.number();
  if (d != std::floor(d) || std::fabs(d) > 4e9)
    throw ShellError(std::string(cmd) + ": " + expr + " is not a whole record count");
  return static_cast<long long>(d);
}

void cmdGo(Session&, Parser& p) {
  Table t = currentTable("GO");
  if (p.acceptKeyword("TOP")) {
    p.expectEnd("GO TOP");
    t.top();
    return;
  }
  if (p.acceptKeyword("BOTTOM")) {
    p.expectEnd("GO BOTTOM");
    t.bottom();
    return;
  }
  p.acceptKeyword("RECORD");
  std::string expr = p.expression("TOP, BOTTOM or a record number after GO");
  p.expectEnd("GO");
  long long n = wholeNumber(&t, expr, "GO");
  uint32_t count = t.reccount();
  if (n < 1 || n > static_cast<long long>(count))
    throw ShellError("GO: record " + std::to_string(n) + " does not exist; " + tableName(t) + " has " +
                     std::to_string(count) + (count == 1 ? " record" : " records"));
  t.go(static_cast<uint32_t>(n));
}

void cmdSkip(Session&, Parser& p) {
  Table t = currentTable("SKIP");
  long long n = 1;
  if (!p.atEnd()) n = wholeNumber(&t, p.expression("a number of records after SKIP"), "SKIP");
  p.expectEnd("SKIP");
  if (n > 0 && t.eof()) throw ShellError("SKIP: already at the end of " + tableName(t));
  if (n < 0 && t.bof()) throw ShellError("SKIP: already at the beginning of " + tableName(t));
  // past either end the table stops there anyway
  t.skip(static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN + 1, INT32_MAX)));
}

void requireOrder(const Table& t, const char* cmd) {
  if (t.order().empty())
    throw ShellError(std::string(cmd) + ": " + tableName(t) + " has no controlling order (SET ORDER TO a tag first)");
}

// The value is sought in the controlling order; FOUND() tells the outcome.
// LAST goes to the last record with the key.
void cmdSeek(Session& s, Parser& p) {
  Table t = currentTable("SEEK");
  std::string expr = p.expression("a key value after SEEK", {"LAST"});
  bool last = p.acceptKeyword("LAST");
  p.expectEnd("SEEK");
  requireOrder(t, "SEEK");
  t.seek(t.evaluate(expr), s.softSeek, last);
}

// SET SCOPE TO top, bottom; TO value alone: both sides the value, the keys
// that begin with it; TO , bottom: no top; TO alone: no scope.
void cmdSetScope(Session&, Parser& p) {
  p.expectKeyword("TO", "SET SCOPE");
  Table t = currentTable("SET SCOPE");
  if (p.atEnd()) {
    t.clearScope();
    return;
  }
  std::string top, bottom;
  if (!p.acceptSymbol(",")) {
    top = p.expression("a top scope value after SET SCOPE TO");
    bottom = p.acceptSymbol(",") ? p.expression("a bottom scope value after the comma") : top;
  } else {
    bottom = p.expression("a bottom scope value after the comma");
  }
  p.expectEnd("SET SCOPE");
  requireOrder(t, "SET SCOPE");
  std::optional<Value> topValue, bottomValue;
  if (!top.empty()) topValue = t.evaluate(top);
  bottomValue = t.evaluate(bottom);
  t.setScope(topValue, bottomValue);
}

// SET SCOPETOP / SET SCOPEBOTTOM TO [value]: one side; the other stays.
void setScopeSide(Parser& p, const char* cmd, bool top) {
  p.expectKeyword("TO", cmd);
  Table t = currentTable(cmd);
  std::optional<Value> value;
  if (!p.atEnd()) {
    std::string expr = p.expression(top ? "a top scope value" : "a bottom scope value");
    p.expectEnd(cmd);
    requireOrder(t, cmd);
    value = t.evaluate(expr);
  }
  ScopeRange now = t.scope();
  if (top) t.setScope(value, now.bottom);
  else t.setScope(now.top, value);
}

void cmdSetScopeTop(Session&, Parser& p) { setScopeSide(p, "SET SCOPETOP", true); }
void cmdSetScopeBottom(Session&, Parser& p) { setScopeSide(p, "SET SCOPEBOTTOM", false); }

/* 5. Settings. */


void cmdSetDeleted(Session&, Parser& p) { zx::setSetting(Setting::Deleted, Value(onOff(p, "SET DELETED"))); }

void cmdSetExact(Session&, Parser& p) { zx::setSetting(Setting::Exact, Value(onOff(p, "SET EXACT"))); }

// Whether USE opens a table's production index with it; off, a table whose
// production index is missing or refused can still be opened.
void cmdSetAutoOpen(Session&, Parser& p) { zx::setSetting(Setting::AutoOpen, Value(onOff(p, "SET AUTOOPEN"))); }

// SET SAFETY, SET SOFTSEEK and the settings of programs: settings.cpp.

void cmdSetFilter(Session&, Parser& p) {
  p.expectKeyword("TO", "SET FILTER");
  Table t = currentTable("SET FILTER");
  std::string cond = p.rest();
  if (cond.empty()) {
    t.clearFilter();
    return;
  }
  // tried on the current record, so that a condition that cannot filter is
  // refused here rather than by the next command that moves
  if (!t.evaluate(cond).isLogical())
    throw ShellError("SET FILTER: the condition " + cond + " does not give a logical value");
  t.setFilter(cond);
}

void cmdSetDriver(Session& s, Parser& p) {
  p.expectKeyword("TO", "SET DRIVER");
  std::string name = driverName(p);
  p.expectEnd("SET DRIVER");
  s.driver = name;
}

/* 6. Output: ?, ??, LIST, DISPLAY and the structure are in listing.cpp; COPY TO,
** COPY STRUCTURE, APPEND FROM and SORT in transfer.cpp. */

/* 7. Indexes and locks. */

// A tag name as the driver keeps it: 1 to 10 letters, digits or '_',
// starting with a letter.
bool validTagName(const std::string& name) { return validFieldName(name); }

void cmdIndexOn(Session& s, Parser& p) {
  Table t = currentTable("INDEX ON");
  std::string key = p.expression("a key expression after INDEX ON", {"TAG"});
  if (!p.acceptKeyword("TAG")) throw ShellError("INDEX ON " + key + ": expected TAG name after the key expression");
  std::string tag = p.name("a tag name after TAG");
  if (!validTagName(tag))
    throw ShellError("INDEX ON: tag name " + tag + " is not 1 to 10 letters, digits or '_' starting with a letter");
  OrderOptions options;
  bool forGiven = false;
  static const std::initializer_list<const char*> kClauseWords = {"OF", "FOR", "UNIQUE", "DESCENDING", "ASCENDING"};
  while (!p.atEnd()) {
    if (p.acceptKeyword("OF")) {
      if (!options.bag.empty()) throw ShellError("INDEX ON: OF is given twice");
      options.bag = t.bagPath(p.fileName("an order bag name after OF"));
    } else if (p.peek() && p.peek()->kind == TokenKind::Word && upper(p.peek()->value) == "FOR") {
      p.rewind(p.position() + 1);
      if (forGiven) throw ShellError("INDEX ON: FOR is given twice");
      options.forExpr = p.expression("a condition after FOR", kClauseWords);
      forGiven = true;
    } else if (p.acceptKeyword("UNIQUE")) {
      options.unique = true;
    } else if (p.acceptKeyword("DESCENDING")) {
      options.descending = true;
    } else if (p.acceptKeyword("ASCENDING")) {
      options.descending = false;
    } else {
      p.expectEnd("INDEX ON");
    }
  }
  if (t.readOnly()) throw ShellError("INDEX ON: " + tableName(t) + " is open read-only");
  if (t.shared())
    throw ShellError("INDEX ON: " + tableName(t) + " is open SHARED; creating an order needs it open EXCLUSIVE");
  // the production index is named like its table: c.mdx beside c.dbf
  if (options.bag.empty()) options.bag = t.bagPath();
  // the key and the condition are checked here so that a mistake is named
  // before any index file is touched; a user function in them is one
  UserCallsRefused stored(s, "INDEX ON");
  t.evaluate(key);
  if (forGiven) {
    Value v = t.evaluate(options.forExpr);
    if (!v.isLogical()) throw ShellError("INDEX ON: FOR condition " + options.forExpr + " does not give a logical value");
  }
  // Ctrl-C stops the build only when that loses nothing: the tag is new to
  // an open bag or to a bag not there yet.  A tag it replaces is gone once
  // the build begins, and a bag not open may hold one; such a build finishes,
  // and the interrupt stops what comes after it.
  std::string name = upper(tag);
  bool bagOpen = false, replaces = false;
  for (const OrderInfo& o : t.orderList())
    if (o.bag == options.bag) {
      bagOpen = true;
      replaces = replaces || upper(o.tag) == name;
    }
  bool stoppable = !replaces && (bagOpen || !existingFile(options.bag));
  uint64_t total = t.reccount();
  Progress bar("INDEX ON TAG " + name, total);
  // the bags open before stay open, in their order, with a new one last
  bool made = t.createOrder(name, key, options, [&](uint64_t done, uint64_t) {
    bar.at(done);
    return !(stoppable && interrupted());
  });
  bar.finish();
  if (!made)
    throw Interrupted("INDEX ON: interrupted after " + std::to_string(bar.done()) + " of " + std::to_string(total) +
                      " records; tag " + name + " was not made");
}

// Every tag of every open bag is built again from the records.
void cmdReindex(Session&, Parser& p) {
  p.expectEnd("REINDEX");
  Table t = currentTable("REINDEX");
  if (t.readOnly()) throw ShellError("REINDEX: " + tableName(t) + " is open read-only; its orders cannot be rebuilt");
  if (t.shared()) throw ShellError("REINDEX: " + tableName(t) + " is open SHARED; rebuilding orders needs it open EXCLUSIVE");
  // the driver rebuilds every tag in one call, with nothing to count along the way
  Working working("REINDEX: rebuilding " + counted(t.orderCount(), "tag", "tags") + " over " +
                  counted(t.reccount(), "record", "records"));
  t.reindex();
}

// The tag leaves its bag; without OF, the first open bag that holds it.
void cmdDeleteTag(Session&, Parser& p) {
  Table t = currentTable("DELETE TAG");
  std::string tag = upper(p.name("a tag name after DELETE TAG"));
  std::string bag;
  if (p.acceptKeyword("OF")) bag = t.bagPath(p.fileName("an order bag name after OF"));
  p.expectEnd("DELETE TAG");
  checkOrderOpen(t, tag, bag, "DELETE TAG");
  if (t.readOnly()) throw ShellError("DELETE TAG: " + tableName(t) + " is open read-only; no order can be deleted");
  if (t.shared()) throw ShellError("DELETE TAG: " + tableName(t) + " is open SHARED; deleting an order needs it open EXCLUSIVE");
  t.deleteOrder(tag, bag);
}

void cmdSetOrder(Session&, Parser& p) {
  p.expectKeyword("TO", "SET ORDER");
  Table t = currentTable("SET ORDER");
  if (p.atEnd()) {
    t.setOrder(0u);
    return;
  }
  OrderChoice order = parseOrderChoice(p, "a tag name or number after SET ORDER TO");
  p.expectEnd("SET ORDER");
  applyOrderChoice(t, order, "SET ORDER");
}

void cmdSetIndex(Session&, Parser& p) {
  p.expectKeyword("TO", "SET INDEX");
  Table t = currentTable("SET INDEX");
  if (p.atEnd()) {
    t.closeBags();
    return;
  }
  std::vector<std::string> bags;
  do bags.push_back(p.fileName("an order bag name after SET INDEX TO"));
  while (p.acceptSymbol(","));
  p.expectEnd("SET INDEX");
  openNamedBags(t, bags, "SET INDEX");
}

void cmdCloseIndexes(Session&, Parser& p) {
  p.expectEnd("CLOSE INDEXES");
  Table t = currentTable("CLOSE INDEXES");
  // the production index stays open with its table; so does the
  // controlling order when it is one of its tags
  OrderInfo controlling = t.orderInfo(0);
  std::vector<std::string> closing;
  for (const OrderInfo& o : t.orderList())
    if (!o.production && std::find(closing.begin(), closing.end(), o.bag) == closing.end())
      closing.push_back(o.bag);
  if (closing.empty()) return;
  for (const std::string& bag : closing) t.closeBags(bag);
  if (controlling.position != 0 && controlling.production) t.setOrder(controlling.tag, controlling.bag);
  else t.setOrder(0u);
}

void cmdUnlock(Session&, Parser& p) {
  if (p.acceptKeyword("ALL")) {
    p.expectEnd("UNLOCK ALL");
    for (Table& t : zx::tables()) t.unlock();
    return;
  }
  Table t = currentTable("UNLOCK");
  if (p.atEnd()) {
    t.unlock();
    return;
  }
  std::string expr = p.expression("a record number after UNLOCK");
  p.expectEnd("UNLOCK");
  long long n = wholeNumber(&t, expr, "UNLOCK");
  if (n < 1 || n > UINT32_MAX) throw ShellError("UNLOCK: " + expr + " is not a record number");
  releaseRecord(t, static_cast<uint32_t>(n));
}

void cmdDisplayStatus(Session& s, Parser& p) {
  p.expectEnd("DISPLAY STATUS");
  std::optional<Table> current = zx::current();
  std::vector<Table> open = zx::tables();
  if (open.empty()) *s.out << "No table is open\n";
  for (Table& t : open) {
    bool isCurrent = current && current->area() == t.area();
    *s.out << "Work area " << t.area() << (isCurrent ? " (current)" : "") << ": " << t.path() << ", alias "
           << t.alias() << ", driver " << t.driver() << ", " << (t.shared() ? "shared" : "exclusive")
           << (t.readOnly() ? ", read-only" : "") << '\n';
    if (!t.filter().empty()) *s.out << "  Filter: " << t.filter() << '\n';
    uint32_t controlling = t.orderInfo(0).position;
    std::string bag;
    for (const OrderInfo& o : t.orderList()) {
      if (o.bag != bag) {
        bag = o.bag;
        *s.out << "  Index " << (o.file.empty() ? bag : o.file) << (o.production ? " (production)" : "")
               << '\n';
      }
      *s.out << (o.position == controlling ? "  * " : "    ") << o.position << ' ' << orderText(o) << '\n';
    }
    *s.out << "  Controlling order: " << (controlling ? t.orderName(controlling) : std::string("none (record order)"))
           << '\n';
    std::vector<uint32_t> locks = t.locks();
    std::string held = t.fileLocked() ? "the file" : "";
    if (!locks.empty()) {
      held += std::string(held.empty() ? "" : ", ") + (locks.size() == 1 ? "record " : "records ");
      for (size_t i = 0; i < locks.size(); ++i) held += (i ? ", " : "") + std::to_string(locks[i]);
    }
    *s.out << "  Locks: " << (held.empty() ? "none" : held) << '\n';
  }
}

/* 8. QUIT, the table, dispatch. */

void cmdQuit(Session& s, Parser& p) {
  p.expectEnd("QUIT");
  s.quit = true;
}

// Passes what is written on to the session's output, with the end of the
// line ? or ?? left open in front of the first byte.
class LineEndFirst : public std::streambuf {
 public:
  explicit LineEndFirst(Session& s) : session_(s), to_(*s.out) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    endOpenLine();
    to_.put(static_cast<char>(c));
    return to_ ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    endOpenLine();
    to_.write(text, n);
    return to_ ? n : 0;
  }
  int sync() override { return to_.flush() ? 0 : -1; }

 private:
  void endOpenLine() { endLine(session_); }

  Session& session_;  // whose open line this ends
  std::ostream& to_;  // the session's own output
};

std::vector<std::string> splitWords(const char* words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

const std::vector<CommandEntry>& commandTable() {
  static const std::vector<CommandEntry> kCommands = {
      {"CREATE", cmdCreate, "CREATE name (FIELD TYPE[(LEN[,DEC])], ...) [VIA driver] [CODEPAGE n]"},
      {"USE", cmdUse, "USE [name [INDEX bag [, bag ...]] [ORDER [TAG] name [OF bag] | ORDER n] [ALIAS a] [EXCLUSIVE|SHARED] [READONLY] [VIA driver]]"},
      {"SELECT", cmdSelect, "SELECT n|alias  (0: the lowest free area)"},
      {"CLOSE ALL", cmdCloseAll, "CLOSE ALL"},
      {"CLOSE DATABASES", cmdCloseAll, "CLOSE DATABASES"},
      {"FLUSH", cmdFlush, "FLUSH"},
      {"APPEND BLANK", cmdAppendBlank, "APPEND BLANK"},
      {"APPEND FROM", cmdAppendFrom,
       "APPEND FROM file [[TYPE] DBF|CSV|SDF|DELIMITED [WITH c|BLANK]] [FIELDS list] [FOR cond]"},
      {"REPLACE", cmdReplace, "REPLACE field WITH expr [, field WITH expr ...] [scope] [FOR cond] [WHILE cond]"},
      {"DELETE", cmdDelete, "DELETE [scope] [FOR cond] [WHILE cond]"},
      {"RECALL", cmdRecall, "RECALL [scope] [FOR cond] [WHILE cond]"},
      {"COUNT", cmdCount, "COUNT [scope] [FOR cond] [WHILE cond] [TO var]"},
      {"SUM", cmdSum, "SUM [expr, ...] [scope] [FOR cond] [WHILE cond] [TO var, ...]"},
      {"AVERAGE", cmdAverage, "AVERAGE [expr, ...] [scope] [FOR cond] [WHILE cond] [TO var, ...]"},
      {"CALCULATE", cmdCalculate,
       "CALCULATE CNT()|SUM(expr)|AVG(expr)|MIN(expr)|MAX(expr)|STD(expr)|VAR(expr), ... [scope] [FOR cond] [WHILE cond] [TO var, ...]"},
      {"LOCATE", cmdLocate, "LOCATE [scope] [FOR cond] [WHILE cond]"},
      {"CONTINUE", cmdContinue, "CONTINUE"},
      {"TOTAL ON", cmdTotal, "TOTAL ON key TO file [FIELDS field, ...] [scope] [FOR cond] [WHILE cond]"},
      {"SET RELATION", cmdSetRelation, "SET RELATION TO [expr INTO alias [, expr INTO alias ...] [ADDITIVE]]"},
      {"PACK", cmdPack, "PACK"},
      {"ZAP", cmdZap, "ZAP"},
      {"GO", cmdGo, "GO TOP|BOTTOM|n"},
      {"GOTO", cmdGo, "GOTO n"},
      {"SKIP", cmdSkip, "SKIP [n]"},
      {"SEEK", cmdSeek, "SEEK expr [LAST]"},
      {"SET SCOPE", cmdSetScope, "SET SCOPE TO [top] [, bottom]"},
      {"SET SCOPETOP", cmdSetScopeTop, "SET SCOPETOP TO [value]"},
      {"SET SCOPEBOTTOM", cmdSetScopeBottom, "SET SCOPEBOTTOM TO [value]"},
      {"SET AUTOOPEN", cmdSetAutoOpen, "SET AUTOOPEN ON|OFF"},
      {"SET DELETED", cmdSetDeleted, "SET DELETED ON|OFF"},
      {"SET EXACT", cmdSetExact, "SET EXACT ON|OFF"},
      {"SET SAFETY", cmdSetSafety, "SET SAFETY ON|OFF"},
      {"SET SOFTSEEK", cmdSetNear, "SET SOFTSEEK ON|OFF"},
      {"SET NEAR", cmdSetNear, "SET NEAR ON|OFF"},
      {"SET FILTER", cmdSetFilter, "SET FILTER TO [cond]"},
      {"SET DRIVER", cmdSetDriver, "SET DRIVER TO name"},
      {"SET TALK", cmdSetTalk, "SET TALK ON|OFF"},
      {"SET CONSOLE", cmdSetConsole, "SET CONSOLE ON|OFF"},
      {"SET DATE", cmdSetDate, "SET DATE [TO] ISO|ANSI|AMERICAN|BRITISH|FRENCH|GERMAN|ITALIAN|YMD|DMY|MDY"},
      {"SET CENTURY", cmdSetCentury, "SET CENTURY ON|OFF"},
      {"SET DECIMALS", cmdSetDecimals, "SET DECIMALS TO n"},
      {"?", cmdPrint, "? [expr, ...]"},
      {"??", cmdPrintOnLine, "?? expr [, expr ...]"},
      {"LIST", cmdList, "LIST [[FIELDS] expr, ...] [OFF] [scope] [FOR cond] [WHILE cond] [TO FILE name]"},
      {"LIST STRUCTURE", cmdListStructure, "LIST STRUCTURE [TO FILE name]"},
      {"DISPLAY", cmdDisplay, "DISPLAY [[FIELDS] expr, ...] [OFF] [scope] [FOR cond] [WHILE cond] [TO FILE name]"},
      {"DISPLAY STRUCTURE", cmdListStructure, "DISPLAY STRUCTURE [TO FILE name]"},
      {"COPY TO", cmdCopyTo,
       "COPY TO file [[TYPE] DBF|CSV|SDF|DELIMITED [WITH c|BLANK]] [FIELDS list] [scope] [FOR cond] [WHILE cond]"},
      {"COPY STRUCTURE", cmdCopyStructure, "COPY STRUCTURE TO file [FIELDS list]"},
      {"SORT", cmdSort, "SORT TO file ON field [/A|/D][/C] [, ...] [ASCENDING|DESCENDING] [scope] [FOR cond] [WHILE cond]"},
      {"INDEX ON", cmdIndexOn, "INDEX ON expr TAG name [OF bag] [FOR cond] [UNIQUE] [DESCENDING]"},
      {"REINDEX", cmdReindex, "REINDEX"},
      {"DELETE TAG", cmdDeleteTag, "DELETE TAG name [OF bag]"},
      {"SET ORDER", cmdSetOrder, "SET ORDER TO [[TAG] name [OF bag] | n]"},
      {"SET INDEX", cmdSetIndex, "SET INDEX TO [bag [, bag ...]]"},
      {"CLOSE INDEXES", cmdCloseIndexes, "CLOSE INDEXES"},
      {"UNLOCK", cmdUnlock, "UNLOCK [n | ALL]"},
      {"DISPLAY STATUS", cmdDisplayStatus, "DISPLAY STATUS"},
      {"HELP", cmdHelp, "HELP [name]"},
      {"QUIT", cmdQuit, "QUIT"},
      {"STORE", cmdStore, "STORE expr TO var [, var ...]"},
      {"PUBLIC", cmdPublic, "PUBLIC var [, var ...]"},
      {"PRIVATE", cmdPrivate, "PRIVATE var [, var ...] | PRIVATE ALL [LIKE pattern | EXCEPT pattern]"},
      {"LOCAL", cmdLocal, "LOCAL var [, var ...]"},
      {"RELEASE", cmdRelease, "RELEASE var [, var ...] | RELEASE ALL [LIKE pattern | EXCEPT pattern]"},
      {"DISPLAY MEMORY", cmdDisplayMemory, "DISPLAY MEMORY"},
      {"LIST MEMORY", cmdDisplayMemory, "LIST MEMORY"},
      {"WAIT", cmdWait, "WAIT [prompt] [TO var]"},
      {"ACCEPT", cmdAccept, "ACCEPT [prompt] TO var"},
      {"INPUT", cmdInput, "INPUT [prompt] TO var"},
      {"IF", cmdStructure, "IF cond ... [ELSEIF cond ...] [ELSE ...] ENDIF"},
      {"DO CASE", cmdStructure, "DO CASE  CASE cond ... [OTHERWISE ...] ENDCASE"},
      {"DO WHILE", cmdStructure, "DO WHILE cond ... [LOOP] [EXIT] ENDDO"},
      {"FOR", cmdStructure, "FOR var = first TO last [STEP step] ... NEXT"},
      {"SCAN", cmdStructure, "SCAN [scope] [FOR cond] [WHILE cond] ... ENDSCAN"},
      {"PROCEDURE", cmdStructure, "PROCEDURE name ... RETURN"},
      {"FUNCTION", cmdStructure, "FUNCTION name[(param, ...)] ... RETURN expr"},
      {"DO", cmdStructure, "DO name [WITH expr, ...]"},
      {"PARAMETERS", cmdStructure, "PARAMETERS var [, var ...]"},
      {"RETURN", cmdStructure, "RETURN [expr]"},
      {"CANCEL", cmdStructure, "CANCEL"},
  };
  return kCommands;
}

void runCommand(Session& session, const std::string& text) {
  Parser p(text);
  const CommandEntry* best = nullptr;
  size_t bestWords = 0;
  bool firstWordKnown = false;
  for (const CommandEntry& e : commandTable()) {
    std::vector<std::string> words = splitWords(e.words);
    size_t k = 0;
    while (k < words.size() && p.peekKeyword(words[k].c_str(), k)) ++k;
    if (k >= 1) firstWordKnown = true;
    if (k == words.size() && k > bestWords) {
      best = &e;
      bestWords = k;
    }
  }
  if (!best) {
    const Token* t = p.peek();
    std::string word = t ? upper(t->value) : "";
    if (!firstWordKnown) throw ShellError("unknown command " + word + " (HELP lists the commands)");
    std::string forms;
    for (const CommandEntry& e : commandTable())
      if (p.peekKeyword(splitWords(e.words)[0].c_str())) forms += std::string(forms.empty() ? "" : "; ") + e.syntax;
    throw ShellError(word + ": incomplete or unknown form; use " + forms);
  }
  p.rewind(bestWords);
  ConsoleGate console(session);  // SET CONSOLE OFF: what the command writes is not shown
  if (!session.lineOpen || best->run == cmdPrint || best->run == cmdPrintOnLine) {
    best->run(session, p);
    return;
  }
  // The line ? or ?? left open ends before the first byte another command
  // writes; a command that writes nothing leaves it open for a ?? after it.
  LineEndFirst ending(session);
  std::ostream out(&ending);
  std::ostream* was = session.out;
  session.out = &out;
  try {
    best->run(session, p);
  } catch (...) {
    session.out = was;
    throw;
  }
  session.out = was;
}

}  // namespace zx::cli
