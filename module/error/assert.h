/*
** Consistency checks of the index engine and the record access, reported
** through the host's assertion-report service.  Each check point has its
** own helper with its fixed expression text, message and line, so that
** every report names the same place whoever makes the check.  A report
** returns and processing goes on as if the check had held.
**
** Helpers that take the checked value report only when it fails; the
** invalid-page one is called where the failure is found.
*/
#ifndef ZX_ERROR_ASSERT_H
#define ZX_ERROR_ASSERT_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZX_ASSERT_SOURCE ".\\mdx1"  /* source-file text of every report */

/* Unlocking an index file: reports when isLocked is 0. */
void zxAssertMdxLocked(uint32_t isLocked);

/* A descent met a page that is not a valid index page: always reports. */
void zxAssertInvalidPage(void);

/* __AddKey writing the root page / a tree page: reports when the page
** number at the top of the active tag's descent stack is 0. */
void zxAssertAddKeyRootPage(uint32_t stackTopPage);
void zxAssertAddKeyTreePage(uint32_t stackTopPage);

/* ResolveRelation: reports when the record buffer holds unwritten changes. */
void zxAssertNotHotBuffer(const WorkArea* lpa);

/* ReadRecord: reports when a relation is still pending. */
void zxAssertNoPendingRelation(const WorkArea* lpa);

#ifdef __cplusplus
}
#endif

#endif
