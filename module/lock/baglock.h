/*
** The bag lock of shared order bags (lock/baglock.cpp).  Every engine step
** on a bag opened shared is bracketed by LockForRead or LockForUpdate and
** one UnlockMdx.  The lock nests: only the outermost level takes the .MDX
** file's header byte (through the lock unit, waiting up to the lock
** timeout), drops the cached pages and re-reads what other processes may
** have changed; only the release of the outermost level writes and lets
** go.  The changed pages and headers reach the file before that through
** WriteBackBag (orders/orders.h), which whoever changed the bag under the
** lock calls.  A header byte that cannot be had fails the lock with
** error 1124 naming the bag, and then nothing is locked and nothing may be
** changed: the caller must not go on and must not call UnlockMdx.
** Exclusive bags are never locked.
*/
#ifndef ZX_LOCK_BAGLOCK_H
#define ZX_LOCK_BAGLOCK_H

#include "host/host.h"
#include "mdx/mdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lpa receives the error of a failed lock; with lpa NULL
** nothing is raised and the failure is only returned. */

/* 0: locked (or one level deeper).  Otherwise the raise result (-1 without
** lpa), and nothing is locked: the header byte could not be had (1124), or
** the file header or the ActiveTag's header could not be read again (1112
** naming the bag, the byte let go again). */
[[nodiscard]] int32_t LockForRead(WorkArea* lpa, MdxFile* mdx);

/* As LockForRead, and the outermost level re-reads the file header (next
** free block and free list) and every tag header from the file, and raises
** each tag's change counter.  A header that cannot be read fails the lock
** with error 1112 naming the bag, with the header byte let go again. */
[[nodiscard]] int32_t LockForUpdate(WorkArea* lpa, MdxFile* mdx);

/* Takes the update lock of every bag of the list that is open shared and
** for writing (NULL entries and the others are passed over), in one order
** every process agrees on: by the full name of the file.  Two processes
** that opened the same bags in different orders so never hold one each
** while waiting for the other's.  0 with all of them locked; otherwise the
** failure of the first lock refused, with none of them locked. */
[[nodiscard]] int32_t LockBagsForUpdate(WorkArea* lpa, MdxFile* const* bags, uint32_t count);

/* One level off.  The outermost release of an update lock flushes the
** dirty pages and commits the file before the header byte goes.  0, or -1
** when the flush or the commit failed (the byte is let go all the same).
** Unlocking an unlocked bag is reported as "mdx->isLocked" and does
** nothing. */
[[nodiscard]] int32_t UnlockMdx(MdxFile* mdx);

/* Takes back an update made under the update lock whose write-back
** failed: the file's cached pages are dropped (so that none of them is
** written later, when another process may own those blocks), the header
** copies are read again from the file, and nothing is left dirty or
** modified.  The lock stays held. */
void AbandonUpdate(MdxFile* mdx);

/* Re-reads the ActiveTag's header from the file into its copy (root
** position included).  Under an update lock the copy is already the file's
** (LockForUpdate read it, and the bag's own changes since are newer), so
** nothing is read then.  0, or -1 when the header could not be read. */
[[nodiscard]] int32_t RefreshTagHeader(MdxFile* mdx);

/* Reads bytes 0..47 of the file into the header copy and takes next free
** block, free-list head and free block count from it.  0, or -1 when they
** cannot be read or the header is not one of an .MDX file. */
[[nodiscard]] int32_t ReadMdxHeader(MdxFile* mdx);

#ifdef __cplusplus
}
#endif

#endif
