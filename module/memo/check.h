/*
** The memo checker: compares a table's memo fields with its .DBT file and
** walks the file's chain of free runs, reading only.
**
** It reports, as lines naming the memo file:
**   - a header whose block size cannot hold a block header, or whose first
**     free block lies past the end of the file;
**   - free runs that start at the header, lie past the end of the file,
**     have no size, or a chain that loops or points backwards;
**   - memo fields that hold no block number, or name a block past the end
**     of the file;
**   - memo block headers whose text offset or length is impossible, or
**     whose text reaches past the end of the file;
**   - a block held by two memos, or by a memo and a free run.
** A memo field that names a block while the table has no memo file is
** reported naming the table.
**
** Every record is read through the parent driver; the work area's record
** is committed first and its position restored afterwards.  A shared file
** is read as it is now: its header is read again, as every write does.
*/
#ifndef ZX_MEMO_CHECK_H
#define ZX_MEMO_CHECK_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the memo checker's lines, each ending in '\n', to the string in
** *lines (a string, or nothing: then it becomes one).  0, or -1 when the
** record could not be committed, memory ran out or the record could not
** be made current again (reported by the parent); *lines is left as it
** was then. */
int32_t dbtAppendMemoFaults(WorkArea* lpa, Item* lines);

#ifdef __cplusplus
}
#endif

#endif
