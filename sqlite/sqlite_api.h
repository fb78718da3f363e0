/*
** Which SQLite interface the module's sources call.  Built into a program
** or libzxsqlite.so they call SQLite directly (sqlite3.h); built as the
** loadable extension zeltix_sqlite.so (ZX_SQLITE_EXTENSION) they call
** through the table of routines the loading program hands over
** (sqlite3ext.h), so that the extension uses that program's SQLite, even
** one linked into it statically.  extension.cpp holds the table's pointer.
*/
#ifndef ZELTIX_SQLITE_SQLITE_API_H
#define ZELTIX_SQLITE_SQLITE_API_H

#ifdef ZX_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#endif
