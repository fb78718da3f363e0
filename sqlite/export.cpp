/*
** The export of a table to a plain SQLite database (zeltix export --format
** sqlite): the same columns and values as the virtual table gives
** (columns.h), the record numbers as rowids, and a real index for each tag
** that keys a column.  The database is built under a temporary name in the
** target's directory and renamed over the target when complete, so that a
** failure leaves no partial file and the target as it was.
*/
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "sqlite/columns.h"
#include "sqlite/sqlite_api.h"
#include "zeltix/sqlite.h"
#include "zeltix/zeltix.h"

namespace zx::sqlite {
namespace {

[[noreturn]] void refuse(const std::string& file, const std::string& what) {
  throw Error("SQL", 0, 0, 0, file, what, file + ": " + what);
}

std::string sqlName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The database being built: closed, and removed unless kept, on the way out.
struct Building {
  sqlite3* db = nullptr;   // the open connection
  std::string path;        // the temporary file
  bool keep = false;       // renamed into place
  ~Building() {
    if (db != nullptr) sqlite3_close(db);
    if (!keep && !path.empty()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      std::filesystem::remove(path + "-journal", ec);
    }
  }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string what = msg != nullptr ? msg : sqlite3_errmsg(db);
      sqlite3_free(msg);
      refuse(path, "SQLite refused " + sql + ": " + what);
    }
  }
};

}  // namespace

void exportTable(const std::string& tablePath, const std::string& dbPath, const std::string& table,
                 const std::string& forExpr, bool replace) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!replace && fs::exists(dbPath, ec))
    refuse(dbPath, "exists already; remove it or name another file (nothing was written)");
  OpenOptions options;
  options.driver = "ZELTIX";
  options.alias = freshAlias();
  options.shared = true;
  options.readOnly = true;
  Table t = openTable(tablePath, options);
  struct Closer {
    Table& t;
    ~Closer() {
      try {
        t.close();
      } catch (const Error&) {  // read-only: nothing of ours was to be written
      }
    }
  } closer{t};
  std::vector<Column> columns = columnsOf(t);
  Building b;
  fs::path target(dbPath);
  b.path = (target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(getpid()))).string();
  fs::remove(b.path, ec);
  if (sqlite3_open_v2(b.path.c_str(), &b.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    refuse(dbPath, std::string("cannot be created: ") + (b.db != nullptr ? sqlite3_errmsg(b.db) : "out of memory"));
  std::string create = "CREATE TABLE " + sqlName(table) + "(";
  std::string insert = "INSERT INTO " + sqlName(table) + "(rowid";
  std::string marks = "?";
  for (size_t i = 0; i < columns.size(); ++i) {
    create += (i ? ", " : "") + sqlName(columns[i].name) + " " + columns[i].sqlType();
    insert += ", " + sqlName(columns[i].name);
    marks += ", ?";
  }
  b.exec(create + ")");
  b.exec("BEGIN");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(b.db, (insert + ") VALUES(" + marks + ")").c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    refuse(b.path, std::string("SQLite refused the insert: ") + sqlite3_errmsg(b.db));
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{stmt};
  uint32_t n = t.reccount();
  for (uint32_t r = 1; r <= n; ++r) {
    RuntimeLock hold;
    t.go(r);
    if (t.deleted()) continue;
    if (!forExpr.empty()) {
      Value keep = t.evaluate(forExpr);
      if (!keep.isLogical()) refuse(t.path(), "the condition " + forExpr + " is not logical");
      if (!keep.logical()) continue;
    }
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, r);
    for (size_t i = 0; i < columns.size(); ++i) {
      Cell c = readCell(t, columns[i]);
      int at = static_cast<int>(i + 2);
      switch (c.kind) {
        case Cell::Null: sqlite3_bind_null(stmt, at); break;
        case Cell::Integer: sqlite3_bind_int64(stmt, at, c.integer); break;
        case Cell::Real: sqlite3_bind_double(stmt, at, c.real); break;
        case Cell::Text:
          sqlite3_bind_text(stmt, at, c.text.data(), static_cast<int>(c.text.size()), SQLITE_TRANSIENT);
          break;
      }
    }
    if (sqlite3_step(stmt) != SQLITE_DONE)
      refuse(b.path, std::string("cannot be written: ") + sqlite3_errmsg(b.db));
  }
  sqlite3_finalize(stmt);
  finalize.s = nullptr;
  b.exec("COMMIT");
  // the tags that key a column become indexes; a UNIQUE tag keeps only the
  // first record of equal keys, so its index is not UNIQUE: the rows may repeat a key
  for (const ColumnTag& tag : columnTagsOf(t, columns)) {
    std::string key = sqlName(columns[tag.column].name);
    if (tag.upper) key = "upper(" + key + ")";
    b.exec("CREATE INDEX " + sqlName(table + "_" + tag.name) + " ON " + sqlName(table) + "(" + key +
           (tag.descending ? " DESC" : "") + ")");
  }
  if (sqlite3_close(b.db) != SQLITE_OK) refuse(b.path, std::string("cannot be closed: ") + sqlite3_errmsg(b.db));
  b.db = nullptr;
  fs::rename(b.path, dbPath, ec);
  if (ec) refuse(dbPath, "cannot be put in place of " + b.path + ": " + ec.message());
  b.keep = true;
}

}  // namespace zx::sqlite
