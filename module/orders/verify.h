/*
** The index checker: compares every tag of every open bag of a work area
** with the table it indexes.
**
** For each tag it reports, as lines of text handed to a sink:
**   - the structural faults of the tag's tree (mdxCheckTag);
**   - entries out of key order, and equal keys in a unique tag;
**   - records that pass the tag's FOR condition but have no entry
**     (unique tags excepted: a unique tag keeps one record of each key,
**     and which one depends on the order of the changes);
**   - entries of records that do not pass the condition, that lie beyond
**     the table, or whose key is not the record's key now;
**   - records entered more than once.
** Every line starts with the bag's path and "tag NAME: ".
**
** The table is read through the parent driver record by record; the work
** area's record is committed first and its position restored afterwards.
** Shared bags are read under the bag's read lock.
*/
#ifndef ZX_ORDERS_VERIFY_H
#define ZX_ORDERS_VERIFY_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VerifySink)(void* user, const char* text);

/* The number of faults found (0: every tag matches the table), or -1 when
** the work area has no driver extension, the record could not be
** committed, memory ran out (nothing reported then) or the record could
** not be made current again (reported by the parent). */
int32_t VerifyOrders(WorkArea* lpa, VerifySink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif
