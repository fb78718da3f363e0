/*
** Order creation: the driver's CreateOrder method (driver/methods.h), the
** filling of a tag with the keys of every record, and the write-back of a
** bag whose tag directory changed.
**
** Layout of this file: BuildTag, CommitBag.
*/
#ifndef ZX_ORDERS_CREATE_H
#define ZX_ORDERS_CREATE_H

#include "host/host.h"
#include "mdx/mdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Table information code through which the driver asks the table to
** record that it has a production index (header byte 28). */
#define ZX_TABLE_INFO_PRODUCTION 1005u

/* 1: builds insert the keys one record at a time through the update that
** keeps tags current (the reference the sorted build is compared with in
** tests); 0 (the default): an empty tag is loaded in one sorted pass. */
extern int32_t zxBuildByRecord;

/* Inserts the key of every record, in record order, into the bag's
** ActiveTag, as for appended records (FOR condition, unique keys).  With a
** progress block in cond (type 6 or 9), it is evaluated after every
** step-th record; a false answer stops the build early.  0, the failure
** of the progress block, the raise of error 1202 for a non-logical
** answer, or the failure of a key or condition evaluation or of a move
** to the next record (the build stops there; the tag then lacks records,
** and order creation removes it).  cond may be NULL. */
[[nodiscard]] int32_t BuildTag(WorkArea* lpa, MdxFile* mdx, const ConditionInfo* cond);

/* Writes back a bag whose tag directory changed: WriteBackBag with the
** bag header (and so the tag table) marked dirty.  Nothing is raised: 0,
** or -1 for the caller to report (error 1112 naming the bag). */
[[nodiscard]] int32_t CommitBag(MdxFile* mdx);

#ifdef __cplusplus
}
#endif

#endif
