/*
** The upkeep of every tag's keys as records change (orders/maintain.cpp).
** BeginEdit remembers each tag's key of the current record before it
** changes; CommitRecord brings every tag of every open bag up to date for
** the changed record; UpdateTagKey does that for the ActiveTag of one bag;
** RelocateRecord finds a record's entry again, or its place.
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
[[nodiscard]] int32_t UpdateTagKey(WorkArea* lpa, MdxFile* mdx, uint32_t recno, uint32_t appended);

/* Leaves the ActiveTag positioned for a step from record recno; *side
** (may be NULL) says where:
**    0  on the record's entry;
**   +1  on the first entry after the place the record's key gives it, for
**       a record a unique or conditional tag does not hold: an entry with
**       a greater key, or an equal key and a greater record number;
**   -1  on the last entry, when that place is behind every entry.
** Top is 0 when there is no place: an empty tag, a page that cannot be
** read, or no entry in a tag that must hold every record (error 1112).
** 0, or the raise result. */
[[nodiscard]] int32_t RelocateRecord(WorkArea* lpa, MdxFile* mdx, uint32_t recno, int32_t* side);

#ifdef __cplusplus
}
#endif

#endif
