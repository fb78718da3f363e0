/*
** Record, file, header and append locks on a shared table, and the bounded
** header-byte lock that the memo and index writers share.
**
** The offsets, the retry of the header byte and the lock timeout are the
** dBASE IV lock protocol of host/lock_protocol.h, which the DBF parent
** follows too, so that they, we and other dBASE IV programs exclude each
** other.  The file lock is held as two one-byte regions, which others see
** as one (see lock/locks.cpp).
**
** Each work area lists the records it holds (lpa->lockList, in locking
** order, without duplicates).  See docs/design/locking.md for the protocol and the
** lock timeout.
**
** Layout of this file:
**   1. primitives (header byte, record bytes, file lock, record count)
**   2. the lock list
**   3. the four lock methods (method table slots 78 to 81)
*/
#ifndef ZX_LOCK_LOCK_H
#define ZX_LOCK_LOCK_H

#include <stdint.h>

#include "host/host.h"
#include "host/lock_protocol.h"

/* 1. Primitives.  Handles are host file handles; n is a record number. */

/* Milliseconds that a busy header byte is waited for: setting 200, or
** LOCK_TIMEOUT_DEFAULT when the setting holds no number; negative counts as 0. */
int32_t lockTimeout(void);

/* The header byte of any table, memo or index file: LOCK_IMMEDIATE_TRIES
** attempts in a row, then further attempts with short sleeps until the lock
** timeout has passed; a refusal that waiting cannot cure (a bad handle) is
** not waited for.  1 locked, 0 not (nothing is raised; see lockRaiseBusy). */
[[nodiscard]] int32_t lockLockHeaderByte(int32_t handle);
void lockUnlockHeaderByte(int32_t handle);

/* Record n's byte, for a record lock of lpa: 1 at once when n is listed;
** one attempt when lpa already holds the header byte or the file lock;
** otherwise one attempt with the header byte held around it.  Does not list n. */
[[nodiscard]] int32_t lockLockRecordByte(WorkArea* lpa, uint32_t n);
/* lockLockRecordByte, then lists n; 0 (and n's byte unlocked) when the list
** cannot grow. */
[[nodiscard]] int32_t lockLockAndList(WorkArea* lpa, uint32_t n);
void lockUnlockRecordByte(int32_t handle, uint32_t n);

/* One attempt on the file lock: 1 holding it, 0 when its bytes or any
** record byte are held elsewhere (then it leaves nothing locked but a
** header byte the work area held before).  With the file lock's bytes
** held, the record count is read again, so that records appended by
** others are inside the test of the record bytes. */
[[nodiscard]] int32_t lockTryFileLock(WorkArea* lpa);

/* lpa->recordCount from the table file's size; unchanged when the size
** cannot be had or the record length is 0. */
void lockCountRecords(WorkArea* lpa);

/* Raises error 1124 (general code 40, the host's lock-failure code as
** system code) naming fileText: for writers whose header byte could not be
** had within the lock timeout and that therefore change nothing.  Returns
** the raise result, never 0. */
[[nodiscard]] int32_t lockRaiseBusy(WorkArea* lpa, const char* fileText);

/* 2. The lock list (lpa->lockList and lpa->lockCount; NULL when empty). */
int32_t lockListFind(const WorkArea* lpa, uint32_t n);  /* 1 when n is listed */
[[nodiscard]] int32_t lockListAdd(WorkArea* lpa, uint32_t n);  /* 1 listed, 0 the list cannot grow */
void lockListRemove(WorkArea* lpa, uint32_t n);         /* keeps the others' order */
/* Unlocks every listed record in list order and frees the list. */
void lockReleaseAll(WorkArea* lpa);

/* 3. Methods, with the signatures of their method table slots. */
int32_t lockAppendLock(WorkArea* lpa, uint32_t release);   /* slot 78 */
int32_t lockHeaderLock(WorkArea* lpa, uint32_t release);   /* slot 79 */
int32_t lockTakeLock(WorkArea* lpa, LockRequest* request); /* slot 80 */
int32_t lockReleaseLock(WorkArea* lpa, Item* record);      /* slot 81 */

#endif
