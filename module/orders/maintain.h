/*
** The upkeep of every tag's keys as records change (orders/maintain.cpp).
** BeginEdit remembers each tag's key of the current record before it
** changes; CommitRecord brings every tag of every open bag up to date for
** the changed record; UpdateTagKey does that for the ActiveTag of one bag;
** RelocateRecord finds a record's entry again.
*/
#ifndef ZX_ORDERS_MAINTAIN_H
#define ZX_ORDERS_MAINTAIN_H

#include "host/host.h"
#include "mdx/mdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brings the ActiveTag of mdx up to date for record recno: its old key
** (the tag's current key) goes where the key changed or the record no
** longer passes the FOR condition, the new key goes in where it passes.
** appended: the record is new and has no old key.  0, or non-zero when
** the update failed (evaluation failures are reported by the host, a
** missing old key as error 1112 naming the table). */
int32_t UpdateTagKey(WorkArea* lpa, MdxFile* mdx, uint32_t recno, uint32_t appended);

/* Leaves the ActiveTag positioned on record recno's entry, or Top at 0
** when it has none (error 1112 when the tag is neither unique nor
** conditional, so every record should have one).  0, or the raise result. */
int32_t RelocateRecord(WorkArea* lpa, MdxFile* mdx, uint32_t recno);

#ifdef __cplusplus
}
#endif

#endif
