/*
** The entry point of the loadable extension zeltix_sqlite.so: SQLite finds
** sqlite3_zeltixsqlite_init from the file's name (".load zeltix_sqlite"),
** keeps the table of routines it hands over, and registers the module.
** Compiled only into the extension, where every other source calls SQLite
** through that table (sqlite_api.h).
*/
#include "sqlite/sqlite_api.h"
#include "zeltix/sqlite.h"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_zeltixsqlite_init(
    sqlite3* db, char** err, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  int rc = zx::sqlite::registerModule(db);
  if (rc != SQLITE_OK && err != nullptr)
    *err = sqlite3_mprintf("zeltix: the module could not be registered: %s", sqlite3_errstr(rc));
  return rc;
}
