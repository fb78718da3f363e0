/*
** Navigation in key order: the positioning methods (position.cpp), seek
** and relation resolution (seek.cpp) and the evaluation hook that brings
** string results into the table's character set (evaluate.cpp).
**
** A work area has a controlling order when its active bag index names an
** open bag and that bag's ActiveTag is non-zero.  The tag's descent stack
** is the cursor in key order; it is valid only while Top is non-zero, and
** MoveBy re-finds the current record when it is not.
**
** Scopes (AreaExtension topScope/bottomScope) are keys in the controlling
** tag's encoding and full key length; no method sets them, every rule
** here is inactive while they are empty.
*/
#ifndef ZX_NAV_NAV_H
#define ZX_NAV_NAV_H

#include "driver/area.h"
#include "host/host.h"
#include "mdx/mdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The controlling order of a work area. */
typedef struct NavOrder {
  AreaExtension* ext;
  MdxFile* mdx;   /* the active bag */
} NavOrder;

/* 1 and nav filled when lpa has a controlling order, else 0. */
int32_t navControllingOrder(WorkArea* lpa, NavOrder* nav);

/* Bag lock around an engine step: 0 locked (or nothing to lock, for an
** exclusive bag), else the raise result of the failed lock. */
int32_t navLock(WorkArea* lpa, MdxFile* mdx);
void navUnlock(MdxFile* mdx);

/* Checks the tag's current key against the scopes after a move by n that
** ended on record r; the record to go to.  *hitTop is set when a backward
** move left the top of the scope. */
uint32_t ApplyScopes(AreaExtension* ext, MdxFile* mdx, int32_t n, uint32_t r, int32_t* hitTop);

/* SeekKey of this driver, for callers that must not go through the
** method table (relation resolution). */
int32_t navSeekKey(WorkArea* lpa, SeekRequest* request);

#ifdef __cplusplus
}
#endif

#endif
