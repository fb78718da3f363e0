/*
** File names: resolving a bag name beside its table, comparing two paths,
** and opening a file with a default extension (util/names.cpp).  '\' and
** '/' both separate directories, so names written by programs of either
** convention resolve alike.
*/
#ifndef ZX_UTIL_NAMES_H
#define ZX_UTIL_NAMES_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZX_BAG_EXT ".MDX"    /* default extension of an order bag (".mdx" beside a table
                                whose extension has a lower-case letter) */
#define ZX_TABLE_EXT ".DBF"  /* default extension of a table */

/* Resolves bagName beside the table named by tableName: the bag's drive,
** directory and base name, each taken from the table where the bag has
** none, plus the bag's extension, or else ".mdx" when the table's
** extension has a lower-case letter and ".MDX" when not (c.mdx beside
** c.dbf, C.MDX beside C.DBF or a table without one).  tablePath gets the table's
** path with its extension or ".DBF"; baseName (optional) the table's base
** name.  Each output needs HOST_PATH_MAX bytes.  1 when the bag is the
** table's production index (the paths without extension are equal,
** regardless of case), 0 when not, -1 when a path would not fit (the
** outputs are then empty). */
[[nodiscard]] int32_t ResolveBagPath(HostSymbol tableName, const char* bagName, char* bagPath,
                                     char* tablePath, char* baseName);

/* 1 when the two names name the same path: case ignored, '\\' and '/'
** alike, repeated separators and "." components left out; 0 when not.
** ".." is compared as written (a link may stand before it). */
int32_t zxSamePath(const char* a, const char* b);

/* After the host opened or created path under the full name found: when
** found's file name differs from path's only in case (the host found the
** file under another case), path takes found's, so that every message
** names the file as it is on disk.  The directory part of path stays. */
void zxTakeFoundName(char* path, const char* found);

/* Opens (or, with HOST_OPEN_CREATE, creates) name through the host, adding
** defaultExt when the name has no extension of its own.  tried receives
** the full name the host opened or tried.  A handle, or -1. */
[[nodiscard]] int32_t OpenWithDefaultExtension(const char* name, const char* defaultExt,
                                               uint32_t mode, ErrorInfo* err, char* tried);

#ifdef __cplusplus
}
#endif

#endif
