/*
** ZELTIX tables in SQLite: the virtual-table module "zeltix" and the export
** of a table to a plain SQLite database.  docs/sql.md is the guide.
**
** Link libzxsqlite.so (the CMake target zeltix::sqlite) and SQLite; the
** loadable extension zeltix_sqlite.so carries the same module for programs
** that load it (".load zeltix_sqlite" in the sqlite3 shell).
**
** The module opens each table in the process-wide workspace of the C++ API
** (zeltix.h), on the ZELTIX driver, under an alias of its own.
*/
#ifndef ZELTIX_SQLITE_H
#define ZELTIX_SQLITE_H

#include <string>

#include "zeltix/export.h"

struct sqlite3;

// Exported from libzxsqlite.so; inside the extension, which exports only
// its entry point, these stay its own.
#ifdef ZX_SQLITE_EXTENSION
#define ZX_SQLITE_API
#else
#define ZX_SQLITE_API ZX_API
#endif

namespace zx::sqlite {

// Registers the module "zeltix" and the functions zeltix_pack,
// zeltix_reindex, zeltix_check and zeltix_eval on the connection.
// Returns an SQLite result code (SQLITE_OK, 0, when all is registered).
ZX_SQLITE_API int registerModule(sqlite3* db);

// Writes the table at tablePath (opened read-only and shared) to a new
// SQLite database at dbPath: one table named table holding every record
// that is not deleted, in record-number order, with the record number as
// rowid, and an index for each tag of the production index whose key is a
// field and that has no FOR condition.  The database is written under a
// temporary name and renamed when complete; one that exists already is
// refused unless replace.  forExpr: when given, only the records for which
// that condition is true.  Throws zx::Error naming the file and the fault.
ZX_SQLITE_API void exportTable(const std::string& tablePath, const std::string& dbPath, const std::string& table,
                               const std::string& forExpr = "", bool replace = false);

}  // namespace zx::sqlite

#endif
