/*
** The SQLite virtual-table module "zeltix": a table of ours as an SQL table
** whose rowid is the record number, planned with the table's tags and
** written through the driver, so that every open tag stays current and
** memo texts go to the memo file.
**
** Layout: 1. the connection's registry of tables; 2. opening (xCreate,
** xConnect) and closing; 3. planning (xBestIndex); 4. cursors (xFilter,
** xNext, xColumn); 5. writing (xUpdate); 6. the functions zeltix_pack,
** zeltix_reindex, zeltix_check and zeltix_eval; 7. registration.
**
** Rules the module keeps:
**  (1) A cursor returns every row that satisfies the constraints it was
**      given and maybe more: no constraint is marked omitted, so SQLite
**      tests each one again on every row.  A tag only narrows the walk,
**      and where the tag's order of keys and SQLite's order of values may
**      disagree (texts outside printable ASCII, LIKE, which ignores the case
**      of ASCII letters) the bound is widened or given up, never narrowed.
**  (2) A cursor lists its record numbers when it starts (xFilter), in the
**      tag's order within its scope, and visits them by number; so several
**      cursors over one table (a self-join) share its work area without
**      disturbing each other, and a statement that changes keys meets each
**      row once.  A walk in record-number order lists nothing; it stops at
**      the record count it started with.
**  (3) An ORDER BY is claimed as done (orderByConsumed) only for a walk
**      over an ascending tag, or a descending tag for DESC, and the claim
**      is made true: while listing, the cursor compares each row's value
**      with the one before in SQLite's order, and when it finds one out of
**      place (trailing blanks and control characters, texts of a code page
**      whose order is not that of UTF-8, blank numbers as NULL) it sorts
**      the list itself, stably, before the first row goes out.
**  (4) Tags with a FOR condition, and UNIQUE tags, hold only some records,
**      so they are never used.
**  (5) Deleted records are passed over unless the query constrains the
**      hidden column _deleted (any constraint on it, e.g. _deleted = 1).
**  (6) Writes go to the files as each row changes: there is no undo.  So a
**      write inside an explicit transaction (BEGIN ... or a SAVEPOINT) is
**      refused with an error before anything is written, and ROLLBACK never
**      has changes of ours to take back.  On a shared table each row change
**      takes the record's lock and releases it; a lock another program
**      holds fails the statement with SQLITE_BUSY before that row changes.
*/
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sqlite/columns.h"
#include "sqlite/sqlite_api.h"
#include "zeltix/sqlite.h"
#include "zeltix/zeltix.h"

namespace zx::sqlite {
namespace {

/* 1. The registry: the module's tables on one connection, by name, for the
** functions that name a table. */
struct VTable;

struct Registry {
  sqlite3* db = nullptr;                    // the connection
  std::map<std::string, VTable*> tables;    // lower-case SQL name -> table
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value as text, whole (it may hold NUL bytes); "" for NULL.
std::string textOf(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  if (p == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
}

struct VTable : sqlite3_vtab {
  Registry* registry = nullptr;  // the connection's registry
  std::string name;              // the SQL name, lower case
  Table table;                   // the table, open in a work area of its own
  std::string path;              // full path of the .dbf, for messages
  std::vector<Column> columns;   // the fields; the hidden _deleted follows them
  std::vector<ColumnTag> tags;   // the tags a query may use
  bool shared = false;           // opened 'shared'
  bool readOnly = false;         // opened 'readonly'
  uint32_t currentRow = 0;       // the row a cursor of this table stood on last (zeltix_eval)
};

void setError(sqlite3_vtab* vt, const std::string& message) {
  sqlite3_free(vt->zErrMsg);
  vt->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// Whether an error of ours is a lock another program holds.
bool lockRefused(const Error& e) {
  return e.subsystem() == "DBF" && (e.driverCode() == 2012 || e.driverCode() == 2013);
}

/* 2. Opening and closing. */

// An argument of CREATE VIRTUAL TABLE as written, its quotes taken off.
std::string dequoted(const char* arg) {
  std::string s = arg;
  size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
  if (b == std::string::npos) return "";
  s = s.substr(b, e - b + 1);
  if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0]) {
    char q = s[0];
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return out;
  }
  return s;
}

std::string quotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

int open(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto fail = [&](const std::string& message) {
    *err = sqlite3_mprintf("%s", message.c_str());
    return SQLITE_ERROR;
  };
  if (argc < 4)
    return fail("zeltix: name the table: CREATE VIRTUAL TABLE name USING zeltix('file.dbf' [, 'shared'] "
                "[, 'readonly'] [, 'bag=file.mdx'])");
  std::string file = dequoted(argv[3]);
  OpenOptions options;
  options.driver = "ZELTIX";
  options.alias = freshAlias();
  std::vector<std::string> bags;
  for (int i = 4; i < argc; ++i) {
    std::string arg = dequoted(argv[i]);
    std::string word = lower(arg);
    if (word == "shared") options.shared = true;
    else if (word == "readonly" || word == "read-only") options.readOnly = true;
    else if (word.compare(0, 4, "bag=") == 0 && arg.size() > 4) bags.push_back(arg.substr(4));
    else
      return fail("zeltix: " + file + ": unknown option '" + arg +
                  "'; the options are 'shared', 'readonly' and 'bag=file.mdx'");
  }
  auto vt = std::make_unique<VTable>();
  vt->registry = static_cast<Registry*>(aux);
  vt->name = lower(argv[2]);
  vt->shared = options.shared;
  vt->readOnly = options.readOnly;
  try {
    RuntimeLock hold;
    vt->table = openTable(file, options);
    try {
      for (const std::string& bag : bags) vt->table.openBag(bag);
      vt->path = vt->table.path();
      vt->columns = columnsOf(vt->table);
      for (const ColumnTag& tag : columnTagsOf(vt->table, vt->columns))
        if (!tag.unique && vt->tags.size() < 200) vt->tags.push_back(tag);  // idxNum has room for 254
    } catch (...) {
      try {
        vt->table.close();
      } catch (const Error&) {  // the first error is the one reported
      }
      throw;
    }
  } catch (const Error& e) {
    std::string hint;
    if (e.subsystem() == "DBF" && e.driverCode() == 2001 && e.systemCode() == EBUSY)
      hint = "; another program or virtual table has it open: open every one of them 'shared', "
             "or close the other first";
    return fail(std::string("zeltix: ") + e.what() + hint);
  }
  std::string schema = "CREATE TABLE x(";
  for (const Column& c : vt->columns) schema += quotedName(c.name) + " " + c.sqlType() + ", ";
  schema += "\"_deleted\" INTEGER HIDDEN)";
  int rc = sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) {
    try {
      vt->table.close();
    } catch (const Error&) {
    }
    return fail("zeltix: " + vt->path + ": SQLite refused the columns (" + schema + "): " + sqlite3_errmsg(db));
  }
#ifdef SQLITE_VTAB_DIRECTONLY
  // the table writes files: only statements the user runs may reach it,
  // not the triggers and views of a database file that names it
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
#endif
  vt->registry->tables[vt->name] = vt.get();
  *out = vt.release();
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* base) {
  std::unique_ptr<VTable> vt(static_cast<VTable*>(base));
  auto it = vt->registry->tables.find(vt->name);
  if (it != vt->registry->tables.end() && it->second == vt.get()) vt->registry->tables.erase(it);
  try {
    vt->table.close();
  } catch (const Error& e) {
    // nothing is left to report it to but SQLite's log: the table is closed all the same
    sqlite3_log(SQLITE_IOERR, "zeltix: %s", e.what());
  }
  return SQLITE_OK;
}

int rename(sqlite3_vtab* base, const char* name) {
  VTable* vt = static_cast<VTable*>(base);
  vt->registry->tables.erase(vt->name);
  vt->name = lower(name);
  vt->registry->tables[vt->name] = vt;
  return SQLITE_OK;
}

/* 3. Planning.  idxNum holds the plan: which tag (or the rowid) and which
** bounds the arguments of xFilter carry, in this order: the value of =,
** the lower bound, the upper bound, the LIKE pattern.  idxStr says the
** same in words, which EXPLAIN QUERY PLAN shows: "tag NAME (=)". */
enum : int {
  kPlanTag = 0xFF,          // tag index + 1; 0 = record-number order
  kPlanRowid = 0xFF,        // in kPlanTag: rowid = ?
  kPlanEq = 1 << 8,         // argument: the value of =
  kPlanLower = 1 << 9,      // argument: the lower bound (> or >=)
  kPlanUpper = 1 << 10,     // argument: the upper bound (< or <=)
  kPlanLike = 1 << 11,      // argument: the LIKE pattern
  kPlanOrdered = 1 << 12,   // the rows go out in the ORDER BY's order
  kPlanDeleted = 1 << 13,   // deleted records too
};

struct Candidate {
  int plan = 0;             // idxNum
  double cost = 0;          // estimatedCost
  double rows = 0;          // estimatedRows
  std::vector<int> args;    // constraint indexes in argument order
  std::string words;        // idxStr
  bool ordered = false;     // orderByConsumed
  bool unique = false;      // at most one row
};

int bestIndex(sqlite3_vtab* base, sqlite3_index_info* info) {
  VTable* vt = static_cast<VTable*>(base);
  const int deletedColumn = static_cast<int>(vt->columns.size());
  double n = 1;
  try {
    n = std::max<double>(1, vt->table.reccount());
  } catch (const Error&) {
  }
  bool withDeleted = false;
  int rowidEq = -1, rowidLo = -1, rowidHi = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == deletedColumn) withDeleted = true;
    if (!c.usable || c.iColumn != -1) continue;
    if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) rowidEq = i;
    if (rowidLo < 0 && (c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE)) rowidLo = i;
    if (rowidHi < 0 && (c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE)) rowidHi = i;
  }
  Candidate best;
  best.cost = n + 10;
  best.rows = n;
  best.words = "record-number order";
  if (rowidLo >= 0 || rowidHi >= 0) {
    // a range of record numbers: the walk in record-number order from and to them
    best.words = "record-number order (rowid";
    if (rowidLo >= 0) {
      best.plan |= kPlanLower;
      best.args.push_back(rowidLo);
      best.words += info->aConstraint[rowidLo].op == SQLITE_INDEX_CONSTRAINT_GT ? " >" : " >=";
    }
    if (rowidHi >= 0) {
      best.plan |= kPlanUpper;
      best.args.push_back(rowidHi);
      best.words += info->aConstraint[rowidHi].op == SQLITE_INDEX_CONSTRAINT_LT ? " <" : " <=";
    }
    best.words += ")";
    best.rows = rowidLo >= 0 && rowidHi >= 0 ? n / 16 : n / 4;
    best.cost = 10 + best.rows;
  }
  if (rowidEq >= 0) {
    Candidate r;
    r.plan = kPlanRowid | kPlanEq;
    r.cost = 1;
    r.rows = 1;
    r.args = {rowidEq};
    r.words = "rowid (=)";
    r.unique = true;
    best = r;
  }
  double logN = std::log2(n) + 1;
  for (size_t t = 0; t < vt->tags.size(); ++t) {
    const ColumnTag& tag = vt->tags[t];
    const Column& col = vt->columns[tag.column];
    int eq = -1, lo = -1, hi = -1, like = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || c.iColumn != static_cast<int>(tag.column)) continue;
      // texts compared in another collation than BINARY match other rows
      // than the tag's keys; NOCASE folds ASCII letters only, as an UPPER
      // tag's keys are folded, so = NOCASE may use that tag
      const char* collation = col.type == 'C' ? sqlite3_vtab_collation(info, i) : "BINARY";
      bool binary = collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0;
      bool nocase = collation != nullptr && sqlite3_stricmp(collation, "NOCASE") == 0;
      switch (c.op) {
        case SQLITE_INDEX_CONSTRAINT_EQ:
          if (eq < 0 && (binary || (nocase && tag.upper))) eq = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_GT:
        case SQLITE_INDEX_CONSTRAINT_GE:
          if (lo < 0 && !tag.upper && binary) lo = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_LT:
        case SQLITE_INDEX_CONSTRAINT_LE:
          if (hi < 0 && !tag.upper && binary) hi = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_LIKE:
          if (like < 0 && col.type == 'C') {
            // a pattern known now must begin with a literal to narrow anything
#if SQLITE_VERSION_NUMBER >= 3038000
            sqlite3_value* v = nullptr;
            if (sqlite3_vtab_rhs_value(info, i, &v) == SQLITE_OK && v != nullptr) {
              const unsigned char* p = sqlite3_value_text(v);
              if (p == nullptr || p[0] == '%' || p[0] == '_' || p[0] == 0) break;
            }
#endif
            like = i;
          }
          break;
        default:
          break;
      }
    }
    bool orderBy = info->nOrderBy == 1 && info->aOrderBy[0].iColumn == static_cast<int>(tag.column) &&
                   !tag.upper && (info->aOrderBy[0].desc != 0) == tag.descending;
    Candidate c;
    c.plan = static_cast<int>(t + 1);
    std::string ops;
    if (eq >= 0) {
      c.plan |= kPlanEq;
      c.args = {eq};
      c.cost = 10 + logN + (tag.upper ? 5 : 0);
      c.rows = tag.upper ? 20 : 10;
      ops = "=";
    } else if (like >= 0) {
      c.plan |= kPlanLike;
      c.args = {like};
      c.cost = 10 + logN + n / (tag.upper ? 50 : 10);
      c.rows = n / (tag.upper ? 50 : 10);
      ops = "LIKE";
    } else if (lo >= 0 || hi >= 0) {
      if (lo >= 0) {
        c.plan |= kPlanLower;
        c.args.push_back(lo);
        ops = info->aConstraint[lo].op == SQLITE_INDEX_CONSTRAINT_GT ? ">" : ">=";
      }
      if (hi >= 0) {
        c.plan |= kPlanUpper;
        c.args.push_back(hi);
        ops += std::string(ops.empty() ? "" : " ") +
               (info->aConstraint[hi].op == SQLITE_INDEX_CONSTRAINT_LT ? "<" : "<=");
      }
      c.rows = lo >= 0 && hi >= 0 ? n / 16 : n / 4;
      c.cost = 10 + logN + c.rows * 1.5;
    } else if (orderBy) {
      c.cost = n + 5;  // a walk of the tag costs about what a scan does, and saves the sort
      c.rows = n;
    } else {
      continue;
    }
    if (orderBy && eq < 0) {
      c.plan |= kPlanOrdered;
      c.ordered = true;
      c.cost *= 0.9;  // of two tags alike, the one that saves the sort
      ops += std::string(ops.empty() ? "" : ", ") + "ORDER BY";
    }
    c.words = "tag " + tag.name + " (" + ops + ")";
    if (c.cost < best.cost) best = c;
  }
  if (withDeleted) best.plan |= kPlanDeleted;
  for (size_t a = 0; a < best.args.size(); ++a) {
    info->aConstraintUsage[best.args[a]].argvIndex = static_cast<int>(a + 1);
    info->aConstraintUsage[best.args[a]].omit = 0;  // rule (1): SQLite tests it again
  }
  info->idxNum = best.plan;
  info->idxStr = sqlite3_mprintf("%s", best.words.c_str());
  info->needToFreeIdxStr = 1;
  info->orderByConsumed = best.ordered ? 1 : 0;
  info->estimatedCost = best.cost;
  info->estimatedRows = static_cast<sqlite3_int64>(std::max(1.0, best.rows));
  if (best.unique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  return SQLITE_OK;
}

/* 4. Cursors. */
struct Cursor : sqlite3_vtab_cursor {
  bool listedRows = false;        // rows holds the record numbers to visit
  std::vector<uint32_t> rows;     // listed: the records, in order
  size_t at = 0;                  // listed: index into rows
  uint32_t recno = 0;             // the record the cursor stands on; 0 = none
  uint32_t last = 0;              // record-number order: the record count when it began
  bool withDeleted = false;       // deleted records are visited too
};

VTable* tableOf(sqlite3_vtab_cursor* cur) { return static_cast<VTable*>(cur->pVtab); }

int openCursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = new Cursor();
  return SQLITE_OK;
}

int closeCursor(sqlite3_vtab_cursor* cur) {
  delete static_cast<Cursor*>(cur);
  return SQLITE_OK;
}

// Whether a text holds only printable ASCII, where the tags' order of C keys
// and SQLite's order of UTF-8 texts agree.
bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string upperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Characters in a text as the table counts them: UTF-8 characters where the
// table converts its texts, else bytes.
size_t characters(const Table& t, const std::string& s) {
  if (!t.convertsText()) return s.size();
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The sides of a range a key bounds.
enum class Side { Whole, Lower, Upper };

// A text as the lower side of a scope.  A scope's top is compared with the
// keys padded with blanks, so a key that continues the text with a control
// character ("A" then a tab) sorts before it although SQLite puts it
// after; the top is therefore the text without its trailing blanks and with
// its last character one less ("Smitg" for "Smith", "@" for "A"), which
// every text from it on in SQLite's order reaches or passes.
std::optional<Value> lowerSide(std::string s) {
  size_t end = s.find_last_not_of(' ');
  if (end == std::string::npos) return std::nullopt;
  s.resize(end + 1);
  s.back() = static_cast<char>(s.back() - 1);  // printable and not a blank, so still printable
  return Value(s);
}

// A value of SQL as a key of the column's tag, on the given side; nothing
// when the value cannot be one (a text that is no number, no date, one
// outside printable ASCII), so that the bound is given up (rule 1).
// Side::Whole, for =: a C key padded to the field's length, so that only
// the whole key matches.
std::optional<Value> keyFor(const VTable& vt, const ColumnTag& tag, sqlite3_value* v, Side side) {
  bool whole = side == Side::Whole;
  const Column& col = vt.columns[tag.column];
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return std::nullopt;
  switch (col.type) {
    case 'C': {
      std::string s = textOf(v);
      if (tag.upper) {
        // LIKE and = on an UPPER tag: only ASCII letters are sure to fold
        // alike, so the key stops at the first other character
        size_t i = 0;
        while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x7F) ++i;
        if (i < s.size()) {
          // only the beginning is known: every key from it through all that begin with it
          whole = false;
          if (side == Side::Whole) side = Side::Lower;
        }
        s = upperAscii(s.substr(0, i));
      } else if (!whole && !printable(s)) {
        return std::nullopt;
      }
      if (side == Side::Lower) return lowerSide(s);
      if (whole) {
        if (s.find('\0') != std::string::npos) return std::nullopt;
        size_t have = characters(vt.table, s);
        if (have > col.length) return std::nullopt;
        s.append(col.length - have, ' ');
      }
      if (s.empty()) return std::nullopt;
      return Value(s);
    }
    case 'N':
    case 'F': {
      if (type == SQLITE_TEXT) type = sqlite3_value_numeric_type(v);
      if (type == SQLITE_INTEGER) return Value(static_cast<double>(sqlite3_value_int64(v)));
      if (type == SQLITE_FLOAT) return Value(sqlite3_value_double(v));
      return std::nullopt;
    }
    case 'D': {
      if (type != SQLITE_TEXT) return std::nullopt;
      std::string s = textOf(v);
      if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
      for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      try {
        return Value(Date::fromYmd(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2))));
      } catch (const Error&) {
        return std::nullopt;
      }
    }
    default:
      return std::nullopt;
  }
}

// The literal beginning of a LIKE pattern, up to its first wildcard.
std::string likePrefix(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  std::string out;
  for (; p != nullptr && *p != 0 && *p != '%' && *p != '_'; ++p) out += static_cast<char>(*p);
  return out;
}

// Lists the records of the tag within the scope [top, bottom] (the tag's
// own sides: on a descending tag top is the greatest), rule (2), and puts
// them in SQLite's order when the tag's order is not (rule 3).
void listTag(VTable* vt, Cursor* cur, const ColumnTag& tag, const std::optional<Value>& top,
             const std::optional<Value>& bottom, bool ordered) {
  Table& t = vt->table;
  const Column& col = vt->columns[tag.column];
  RuntimeLock hold;
  t.setOrder(tag.position);
  bool sortNeeded = false;
  try {
    if (top || bottom) t.setScope(top, bottom);
    Cell previous;
    bool first = true;
    for (t.top(); !t.eof(); t.skip()) {
      if (!cur->withDeleted && t.deleted()) continue;
      cur->rows.push_back(t.recno());
      if (ordered && !sortNeeded) {
        Cell here = readCell(t, col);
        int order = first ? 0 : compareCells(previous, here);
        if (tag.descending ? order < 0 : order > 0) sortNeeded = true;
        previous = std::move(here);
        first = false;
      }
    }
  } catch (const Error& e) {
    t.setOrder(0u);
    // a text the table's code page cannot hold equals no record's
    if (e.subsystem() == "API" && e.driverCode() == kTextRefused) {
      cur->rows.clear();
      return;
    }
    throw;
  }
  t.setOrder(0u);
  if (!sortNeeded) return;
  std::vector<std::pair<Cell, uint32_t>> keyed;
  keyed.reserve(cur->rows.size());
  for (uint32_t r : cur->rows) {
    t.go(r);
    keyed.emplace_back(readCell(t, col), r);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    int order = compareCells(a.first, b.first);
    return tag.descending ? order > 0 : order < 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) cur->rows[i] = keyed[i].second;
}

// Moves a record-number walk to the next record it shows, from recno on.
void settleNatural(VTable* vt, Cursor* cur) {
  RuntimeLock hold;
  for (; cur->recno <= cur->last; ++cur->recno) {
    if (cur->withDeleted) return;
    vt->table.go(cur->recno);
    if (!vt->table.deleted()) return;
  }
}

int filter(sqlite3_vtab_cursor* base, int plan, const char*, int argc, sqlite3_value** argv) {
  Cursor* cur = static_cast<Cursor*>(base);
  VTable* vt = tableOf(base);
  cur->rows.clear();
  cur->at = 0;
  cur->recno = 0;
  cur->listedRows = false;
  cur->withDeleted = (plan & kPlanDeleted) != 0;
  try {
    int tagIndex = plan & kPlanTag;
    if (tagIndex == kPlanRowid) {
      cur->listedRows = true;
      sqlite3_value* v = argc > 0 ? argv[0] : nullptr;
      int type = v == nullptr ? SQLITE_NULL : sqlite3_value_numeric_type(v);
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        double r = sqlite3_value_double(v);
        RuntimeLock hold;
        if (r >= 1 && r <= vt->table.reccount() && r == std::floor(r)) {
          vt->table.go(static_cast<uint32_t>(r));
          if (cur->withDeleted || !vt->table.deleted()) cur->rows.push_back(static_cast<uint32_t>(r));
        }
      }
    } else if (tagIndex != 0 && static_cast<size_t>(tagIndex) <= vt->tags.size()) {
      const ColumnTag& tag = vt->tags[static_cast<size_t>(tagIndex - 1)];
      const Column& col = vt->columns[tag.column];
      cur->listedRows = true;
      int a = 0;
      std::optional<Value> low, high;
      bool nothing = false;  // the bound can match no record
      if (plan & kPlanEq) {
        sqlite3_value* v = argv[a++];
        if (sqlite3_value_type(v) == SQLITE_NULL) nothing = true;
        low = keyFor(*vt, tag, v, Side::Whole);
        high = low;
        if (tag.upper && col.type == 'C' && sqlite3_value_type(v) == SQLITE_TEXT) {
          // an UPPER tag's key of a text beyond ASCII: only its ASCII beginning bounds it
          std::string text = textOf(v);
          if (!printable(text)) high = keyFor(*vt, tag, v, Side::Upper);
        }
        // a text longer than the field matches no record
        if (!low && col.type == 'C' && !tag.upper && sqlite3_value_type(v) != SQLITE_NULL) {
          std::string s = textOf(v);
          size_t end = s.find_last_not_of(' ');
          s.resize(end == std::string::npos ? 0 : end + 1);
          if (characters(vt->table, s) > col.length && s.find('\0') == std::string::npos) nothing = true;
        }
      }
      if (plan & kPlanLower) {
        sqlite3_value* v = argv[a++];
        if (sqlite3_value_type(v) == SQLITE_NULL) nothing = true;
        low = keyFor(*vt, tag, v, Side::Lower);
      }
      if (plan & kPlanUpper) {
        sqlite3_value* v = argv[a++];
        if (sqlite3_value_type(v) == SQLITE_NULL) nothing = true;
        high = keyFor(*vt, tag, v, Side::Upper);
      }
      if (plan & kPlanLike) {
        sqlite3_value* v = argv[a++];
        std::string prefix = likePrefix(v);
        // LIKE ignores the case of ASCII letters: on an UPPER tag the
        // prefix in capitals; on the field itself every key from the
        // prefix in capitals to the prefix in small letters (rule 1)
        size_t i = 0;
        while (i < prefix.size() && static_cast<unsigned char>(prefix[i]) >= 0x20 &&
               static_cast<unsigned char>(prefix[i]) < 0x7F)
          ++i;
        prefix.resize(i);
        if (!prefix.empty()) {
          low = lowerSide(upperAscii(prefix));
          high = Value(tag.upper ? upperAscii(prefix) : lower(prefix));
        }
      }
      if (!nothing) {
        std::optional<Value> top = tag.descending ? high : low, bottom = tag.descending ? low : high;
        listTag(vt, cur, tag, top, bottom, (plan & kPlanOrdered) != 0);
      }
    } else {
      RuntimeLock hold;
      cur->last = vt->table.reccount();
      cur->recno = 1;
      // a range of record numbers narrows the walk; SQLite tests the
      // bounds again, so a bound is only rounded outwards
      int a = 0;
      auto bound = [&](sqlite3_value* v, bool lowerSide) {
        int type = sqlite3_value_numeric_type(v);
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return;
        double r = lowerSide ? std::floor(sqlite3_value_double(v)) : std::ceil(sqlite3_value_double(v));
        if (lowerSide && r > 1) cur->recno = r > cur->last ? cur->last + 1 : static_cast<uint32_t>(r);
        if (!lowerSide && r < cur->last) cur->last = r < 0 ? 0 : static_cast<uint32_t>(r);
      };
      if (plan & kPlanLower) bound(argv[a++], true);
      if (plan & kPlanUpper) bound(argv[a++], false);
      settleNatural(vt, cur);
    }
  } catch (const Error& e) {
    setError(base->pVtab, std::string("zeltix: ") + e.what());
    return lockRefused(e) ? SQLITE_BUSY : SQLITE_ERROR;
  }
  if (cur->listedRows) cur->recno = cur->rows.empty() ? 0 : cur->rows[0];
  vt->currentRow = cur->listedRows ? cur->recno : (cur->recno <= cur->last ? cur->recno : 0);
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
  Cursor* cur = static_cast<Cursor*>(base);
  return cur->listedRows ? cur->at >= cur->rows.size() : cur->recno > cur->last || cur->recno == 0;
}

int next(sqlite3_vtab_cursor* base) {
  Cursor* cur = static_cast<Cursor*>(base);
  VTable* vt = tableOf(base);
  if (cur->listedRows) {
    if (++cur->at < cur->rows.size()) cur->recno = cur->rows[cur->at];
  } else {
    ++cur->recno;
    try {
      settleNatural(vt, cur);
    } catch (const Error& e) {
      setError(base->pVtab, std::string("zeltix: ") + e.what());
      return SQLITE_ERROR;
    }
  }
  if (!eof(base)) vt->currentRow = cur->recno;
  return SQLITE_OK;
}

void resultCell(sqlite3_context* ctx, const Cell& c) {
  switch (c.kind) {
    case Cell::Null:
      sqlite3_result_null(ctx);
      break;
    case Cell::Integer:
      sqlite3_result_int64(ctx, c.integer);
      break;
    case Cell::Real:
      sqlite3_result_double(ctx, c.real);
      break;
    case Cell::Text:
      sqlite3_result_text(ctx, c.text.data(), static_cast<int>(c.text.size()), SQLITE_TRANSIENT);
      break;
  }
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
  Cursor* cur = static_cast<Cursor*>(base);
  VTable* vt = tableOf(base);
  try {
    RuntimeLock hold;
    if (vt->table.recno() != cur->recno) vt->table.go(cur->recno);
    if (i == static_cast<int>(vt->columns.size())) {
      sqlite3_result_int(ctx, vt->table.deleted() ? 1 : 0);
    } else {
      resultCell(ctx, readCell(vt->table, vt->columns[static_cast<size_t>(i)]));
    }
  } catch (const Error& e) {
    sqlite3_result_error(ctx, (std::string("zeltix: ") + e.what()).c_str(), -1);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = static_cast<Cursor*>(base)->recno;
  return SQLITE_OK;
}

/* 5. Writing. */

// A value of SQL for a field: what put() takes, or a refusal naming the
// field and saying what the field takes.
Value valueFor(const VTable& vt, const Column& col, sqlite3_value* v) {
  auto refuse = [&](const std::string& what) -> Value {
    throw Error("SQL", 0, 0, 0, vt.path, "field " + upperAscii(col.name) + " " + what,
                vt.path + ": field " + upperAscii(col.name) + " " + what + "; nothing was changed");
  };
  int type = sqlite3_value_type(v);
  switch (col.type) {
    case 'C':
    case 'M':
      if (type == SQLITE_NULL) return Value(std::string());
      if (type == SQLITE_BLOB) return refuse("takes a text, not a blob");
      return Value(textOf(v));
    case 'N':
    case 'F': {
      if (type == SQLITE_TEXT) type = sqlite3_value_numeric_type(v);
      if (type == SQLITE_INTEGER) return Value(static_cast<double>(sqlite3_value_int64(v)));
      if (type == SQLITE_FLOAT) return Value(sqlite3_value_double(v));
      if (type == SQLITE_NULL) return refuse("is a number and cannot be set to NULL");
      return refuse("takes a number, not '" + textOf(v) + "'");
    }
    case 'D': {
      if (type == SQLITE_NULL) return Value(Date());
      std::string s = type == SQLITE_TEXT ? textOf(v) : "";
      bool shape = s.size() == 10 && s[4] == '-' && s[7] == '-';
      for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) shape = shape && std::isdigit(static_cast<unsigned char>(s[i]));
      if (shape) {
        try {
          return Value(Date::fromYmd(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2))));
        } catch (const Error&) {
        }
      }
      return refuse("takes a date as 'YYYY-MM-DD', not '" +
                    textOf(v) + "'");
    }
    case 'L':
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return Value(sqlite3_value_int64(v) != 0);
      if (type == SQLITE_NULL) return refuse("is logical and cannot be set to NULL; give 1 or 0");
      return refuse("is logical: give 1 or 0");
    default:
      return refuse("has a type this module does not write");
  }
}

// Whether the current record's field holds that value already.
bool unchanged(const Table& t, const Column& col, const Value& v) {
  Cell now = readCell(t, col);
  switch (col.type) {
    case 'C': {
      std::string s = v.string();
      size_t end = s.find_last_not_of(' ');
      s.resize(end == std::string::npos ? 0 : end + 1);
      return now.kind == Cell::Text && now.text == s;
    }
    case 'M':
      return now.kind == Cell::Text && now.text == v.string();
    case 'D':
      return v.date().empty() ? now.kind == Cell::Null : now.kind != Cell::Null && t.get(col.field).date() == v.date();
    default:
      return now.kind != Cell::Null && t.get(col.field) == v;
  }
}

int update(sqlite3_vtab* base, int argc, sqlite3_value** argv, sqlite3_int64* newRowid) {
  VTable* vt = static_cast<VTable*>(base);
  Table& t = vt->table;
  if (vt->readOnly) {
    setError(base, "zeltix: " + vt->path + " is open read-only ('readonly'): nothing was changed");
    return SQLITE_READONLY;
  }
  // rule (6): no change of ours inside a transaction that could be rolled back
  if (!sqlite3_get_autocommit(vt->registry->db)) {
    setError(base, "zeltix: " + vt->path +
                       ": changes to this table are written as each statement runs and cannot be rolled back, "
                       "so they are refused inside BEGIN ... COMMIT or a SAVEPOINT; run the statement on its "
                       "own, outside the transaction (nothing was changed)");
    return SQLITE_ERROR;
  }
  const bool isDelete = argc == 1;
  const bool isInsert = !isDelete && sqlite3_value_type(argv[0]) == SQLITE_NULL;
  uint32_t recno = 0;
  if (!isInsert) {
    sqlite3_int64 r = sqlite3_value_int64(argv[0]);
    recno = static_cast<uint32_t>(r);
    if (!isDelete && (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_int64(argv[1]) != r)) {
      setError(base, "zeltix: " + vt->path + ": the rowid is the record number and cannot be changed (nothing was changed)");
      return SQLITE_CONSTRAINT;
    }
  } else if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
    setError(base, "zeltix: " + vt->path +
                       ": a new row takes the next record number; leave rowid out of the INSERT (nothing was changed)");
    return SQLITE_CONSTRAINT;
  }
  bool locked = false;
  try {
    RuntimeLock hold;
    // every value is converted and tried before the first one is written
    std::vector<std::optional<Value>> values(vt->columns.size());
    std::optional<bool> deleted;
    if (!isInsert) {
      if (recno < 1 || recno > t.reccount()) {
        setError(base, "zeltix: " + vt->path + ": no record " + std::to_string(recno) + " (nothing was changed)");
        return SQLITE_NOTFOUND;
      }
      t.go(recno);
    }
    if (!isDelete) {
      for (size_t i = 0; i < vt->columns.size(); ++i) {
        sqlite3_value* v = argv[2 + i];
        // NULL leaves a new record's field blank, and a blank one as it is
        if (sqlite3_value_type(v) == SQLITE_NULL &&
            (isInsert || readCell(t, vt->columns[i]).kind == Cell::Null))
          continue;
        values[i] = valueFor(*vt, vt->columns[i], v);
        t.validate(vt->columns[i].field, *values[i]);
      }
      sqlite3_value* d = argv[2 + vt->columns.size()];
      if (sqlite3_value_type(d) != SQLITE_NULL) deleted = sqlite3_value_int64(d) != 0;
    }
    if (isInsert) {
      t.append();  // on a shared table this locks the new record
      locked = vt->shared;
      recno = t.recno();
    } else {
      if (vt->shared) {
        if (!t.lock(recno, true)) {
          setError(base, "zeltix: " + vt->path + ": record " + std::to_string(recno) +
                             " is locked by another program; the statement stopped before changing it "
                             "(rows changed before it stay changed)");
          return SQLITE_BUSY;
        }
        locked = true;
      }
      t.go(recno);
    }
    if (isDelete) {
      if (!t.deleted()) t.remove();
    } else {
      for (size_t i = 0; i < vt->columns.size(); ++i) {
        if (!values[i]) continue;
        const Column& col = vt->columns[i];
        // only what changed is written, so that an unchanged memo keeps its blocks
        if (!isInsert && unchanged(t, col, *values[i])) continue;
        t.put(col.field, *values[i]);
      }
      if (deleted && *deleted != t.deleted()) {
        if (*deleted) t.remove();
        else t.recall();
      }
    }
    t.commit();
    if (locked) t.unlock(recno);
    *newRowid = recno;
  } catch (const Error& e) {
    if (locked) {
      try {
        t.unlock(recno);
      } catch (const Error&) {
      }
    }
    setError(base, std::string("zeltix: ") + e.what());
    return lockRefused(e) ? SQLITE_BUSY : SQLITE_ERROR;
  }
  return SQLITE_OK;
}

// Begin and the rest of the transaction methods exist so that SQLite knows
// the module takes part; the refusal itself is in update() (rule 6).
int begin(sqlite3_vtab*) { return SQLITE_OK; }
int sync(sqlite3_vtab* base) {
  try {
    static_cast<VTable*>(base)->table.flush();
  } catch (const Error& e) {
    setError(base, std::string("zeltix: ") + e.what());
    return SQLITE_IOERR;
  }
  return SQLITE_OK;
}
int commit(sqlite3_vtab*) { return SQLITE_OK; }
int rollback(sqlite3_vtab*) { return SQLITE_OK; }

/* 6. Functions.  Each names a table of the module on this connection. */
VTable* namedTable(sqlite3_context* ctx, sqlite3_value* name, const char* function) {
  Registry* reg = static_cast<Registry*>(sqlite3_user_data(ctx));
  const unsigned char* n = sqlite3_value_text(name);
  std::string key = lower(n == nullptr ? "" : reinterpret_cast<const char*>(n));
  auto it = reg->tables.find(key);
  if (it == reg->tables.end()) {
    std::string message = std::string(function) + ": no zeltix table is named '" + key +
                          "' on this connection; give the name of a CREATE VIRTUAL TABLE ... USING zeltix(...)";
    sqlite3_result_error(ctx, message.c_str(), -1);
    return nullptr;
  }
  return it->second;
}

bool refuseInTransaction(sqlite3_context* ctx, const VTable* vt, const char* function) {
  if (sqlite3_get_autocommit(vt->registry->db)) return false;
  std::string message = std::string(function) + ": " + vt->path +
                        ": cannot run inside BEGIN ... COMMIT, since it cannot be rolled back; run it on its own";
  sqlite3_result_error(ctx, message.c_str(), -1);
  return true;
}

void fail(sqlite3_context* ctx, const char* function, const Error& e) {
  std::string message = std::string(function) + ": " + e.what();
  sqlite3_result_error(ctx, message.c_str(), -1);
  if (lockRefused(e)) sqlite3_result_error_code(ctx, SQLITE_BUSY);
}

void packFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  VTable* vt = namedTable(ctx, argv[0], "zeltix_pack");
  if (vt == nullptr || refuseInTransaction(ctx, vt, "zeltix_pack")) return;
  try {
    RuntimeLock hold;
    uint32_t before = vt->table.reccount();
    vt->table.pack();
    vt->currentRow = 0;
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(before) - vt->table.reccount());
  } catch (const Error& e) {
    fail(ctx, "zeltix_pack", e);
  }
}

void reindexFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  VTable* vt = namedTable(ctx, argv[0], "zeltix_reindex");
  if (vt == nullptr || refuseInTransaction(ctx, vt, "zeltix_reindex")) return;
  try {
    RuntimeLock hold;
    vt->table.reindex();
    sqlite3_result_int64(ctx, vt->table.orderCount());
  } catch (const Error& e) {
    fail(ctx, "zeltix_reindex", e);
  }
}

void checkFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  VTable* vt = namedTable(ctx, argv[0], "zeltix_check");
  if (vt == nullptr) return;
  try {
    std::vector<std::string> faults = vt->table.check();
    if (faults.empty()) {
      sqlite3_result_text(ctx, "ok", -1, SQLITE_STATIC);
      return;
    }
    std::string text;
    for (const std::string& f : faults) text += (text.empty() ? "" : "\n") + f;
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } catch (const Error& e) {
    fail(ctx, "zeltix_check", e);
  }
}

void evalFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  VTable* vt = namedTable(ctx, argv[0], "zeltix_eval");
  if (vt == nullptr) return;
  const unsigned char* e = sqlite3_value_text(argv[1]);
  if (e == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  uint32_t recno = vt->currentRow;
  if (argc == 3) {
    sqlite3_int64 r = sqlite3_value_int64(argv[2]);
    recno = r < 1 || r > 0xFFFFFFFFLL ? 0 : static_cast<uint32_t>(r);
  }
  try {
    RuntimeLock hold;
    if (recno == 0 || recno > vt->table.reccount()) {
      std::string message = "zeltix_eval: " + vt->path +
                            (argc == 3 ? ": no record " + std::to_string(sqlite3_value_int64(argv[2]))
                                       : std::string(": no current row; use it in a query over the table, or give "
                                                     "the rowid: zeltix_eval(table, expr, rowid)"));
      sqlite3_result_error(ctx, message.c_str(), -1);
      return;
    }
    vt->table.go(recno);
    Value v = vt->table.evaluate(reinterpret_cast<const char*>(e));
    switch (v.kind()) {
      case Value::Kind::String:
        sqlite3_result_text(ctx, v.string().data(), static_cast<int>(v.string().size()), SQLITE_TRANSIENT);
        break;
      case Value::Kind::Number: {
        double d = v.number();
        if (v.decimals() == 0 && d == std::floor(d) && std::fabs(d) < 9e18)
          sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d));
        else
          sqlite3_result_double(ctx, d);
        break;
      }
      case Value::Kind::Date: {
        Date d = v.date();
        if (d.empty()) {
          sqlite3_result_null(ctx);
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
          sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
        }
        break;
      }
      case Value::Kind::Logical:
        sqlite3_result_int(ctx, v.logical() ? 1 : 0);
        break;
      case Value::Kind::Nil:
        sqlite3_result_null(ctx);
        break;
    }
  } catch (const Error& err) {
    fail(ctx, "zeltix_eval", err);
  }
}

/* 7. Registration. */
sqlite3_module moduleTable() {
  sqlite3_module m{};
  m.iVersion = 2;
  m.xCreate = open;
  m.xConnect = open;
  m.xBestIndex = bestIndex;
  m.xDisconnect = disconnect;
  m.xDestroy = disconnect;  // DROP TABLE forgets the virtual table; the files stay
  m.xOpen = openCursor;
  m.xClose = closeCursor;
  m.xFilter = filter;
  m.xNext = next;
  m.xEof = eof;
  m.xColumn = column;
  m.xRowid = rowid;
  m.xUpdate = update;
  m.xBegin = begin;
  m.xSync = sync;
  m.xCommit = commit;
  m.xRollback = rollback;
  m.xRename = rename;
  return m;
}

const sqlite3_module kModule = moduleTable();

void freeRegistry(void* p) { delete static_cast<Registry*>(p); }

}  // namespace

int registerModule(sqlite3* db) {
  auto* reg = new Registry();
  reg->db = db;
  int rc = sqlite3_create_module_v2(db, "zeltix", &kModule, reg, freeRegistry);
  if (rc != SQLITE_OK) return rc;  // SQLite freed the registry
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  const Fn fns[] = {{"zeltix_pack", 1, packFunction},     {"zeltix_reindex", 1, reindexFunction},
                    {"zeltix_check", 1, checkFunction},   {"zeltix_eval", 2, evalFunction},
                    {"zeltix_eval", 3, evalFunction}};
  for (const Fn& f : fns) {
    rc = sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | SQLITE_DIRECTONLY, reg, f.fn, nullptr,
                                    nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace zx::sqlite
