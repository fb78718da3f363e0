/*
** Reports of faults the driver meets at run time, through the host's
** assertion-report service: damage in an index file (a page position or
** page that cannot be a valid index page, a tree deeper than any real
** one) and calls made in a state that should not occur (an unlock without
** a lock, a record read while a relation is pending, a key written
** without a page to write it to).  Files and callers outside the driver
** can bring these about, so they are checked in every build; a report
** returns and processing goes on as if the check had held.
**
** Each report carries the fixed expression text and message of its check
** point and names the place that made the check: its function and source
** file as the report's file text ("descend at module/mdx/mdx1.cpp", the
** file from the root of the source tree) and its line there.  The macros
** pass the caller's __func__, __FILE__ and __LINE__.
**
** Invariants of the driver's own code, which no file and no caller can
** break, do not belong here: they are written as assert() beside the
** code that relies on them and are compiled out of release builds.  A
** damaged file is never such an invariant.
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

/* The place of a check: the caller's function, source file and line. */
#define ZX_HERE __func__, __FILE__, __LINE__

/* Unlocking an index file: reports when isLocked is 0. */
#define zxAssertMdxLocked(isLocked) zxAssertMdxLockedAt((isLocked), ZX_HERE)

/* A descent met a page that is not a valid index page: always reports. */
#define zxAssertInvalidPage() zxAssertInvalidPageAt(ZX_HERE)

/* __AddKey writing the root page / a tree page: reports when the page
** number at the top of the active tag's descent stack is 0. */
#define zxAssertAddKeyRootPage(stackTopPage) zxAssertAddKeyRootPageAt((stackTopPage), ZX_HERE)
#define zxAssertAddKeyTreePage(stackTopPage) zxAssertAddKeyTreePageAt((stackTopPage), ZX_HERE)

/* ResolveRelation: reports when the record buffer holds unwritten changes. */
#define zxAssertNotHotBuffer(lpa) zxAssertNotHotBufferAt((lpa), ZX_HERE)

/* ReadRecord: reports when a relation is still pending. */
#define zxAssertNoPendingRelation(lpa) zxAssertNoPendingRelationAt((lpa), ZX_HERE)

/* Any other check point: reports expression and message (NULL for none). */
#define zxAssertReport(expression, message) zxAssertReportAt((expression), (message), ZX_HERE)

void zxAssertMdxLockedAt(uint32_t isLocked, const char* function, const char* file, int32_t line);
void zxAssertInvalidPageAt(const char* function, const char* file, int32_t line);
void zxAssertAddKeyRootPageAt(uint32_t stackTopPage, const char* function, const char* file,
                              int32_t line);
void zxAssertAddKeyTreePageAt(uint32_t stackTopPage, const char* function, const char* file,
                              int32_t line);
void zxAssertNotHotBufferAt(const WorkArea* lpa, const char* function, const char* file,
                            int32_t line);
void zxAssertNoPendingRelationAt(const WorkArea* lpa, const char* function, const char* file,
                                 int32_t line);
void zxAssertReportAt(const char* expression, const char* message, const char* function,
                      const char* file, int32_t line);

#ifdef __cplusplus
}
#endif

#endif
