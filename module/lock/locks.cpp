/*
** Record, file, header and append locks (see lock/lock.h for the offsets
** and docs/design/locking.md for the protocol).
**
** The host's lock-region service gives per-handle, never-waiting locks.
** How it treats a handle's own regions differs between systems: some
** merge and split them like POSIX locks, ours refuses a region overlapping
** one the handle holds and unlocks only exactly a held region.  The code
** here is right under both, by keeping three rules:
**   - every region is locked and unlocked whole and never overlaps another
**     of the same handle, so the file lock is held as two one-byte regions
**     (the header byte and the byte above it), which other programs see
**     exactly as one two-byte lock;
**   - the header byte is never unlocked while the file lock holds it, and
**     the file lock's release keeps it when the work area holds it on its
**     own account (the header-lock flag);
**   - a record lock under the file lock or the header-lock flag does not
**     take the header byte again.
**
** Layout of this file:
**   1. names for messages
**   2. the lock timeout and the clock
**   3. primitives
**   4. record values of lock requests
**   5. TakeLock
**   6. ReleaseLock, HeaderLock, AppendLock
*/
#include <chrono>
#include <cmath>
#include <thread>

#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "lock/lock.h"

/* 1. Names for messages. */

static const char* tableText(const WorkArea* lpa) {
  return zxHost()->symbolText(lpa->tableName);
}

/* 2. The lock timeout and the clock. */

int32_t lockTimeout(void) {
  Item value = {};
  zxHost()->getSetting(HOST_SETTING_LOCKTIMEOUT, &value);
  int32_t ms = LockTimeoutOf(&value);
  zxHost()->releaseValue(&value);
  return ms;
}

typedef std::chrono::steady_clock::time_point LockDeadline;

static LockDeadline deadlineAfter(int32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

static int deadlinePassed(LockDeadline deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

/* Sleeps a little, growing over successive calls as the protocol says,
** and never past the deadline. */
static void napBeforeRetry(LockDeadline deadline, int32_t* nap) {
  auto left = deadline - std::chrono::steady_clock::now();
  auto wait = std::chrono::milliseconds(*nap);
  if (left <= std::chrono::steady_clock::duration::zero()) return;
  std::this_thread::sleep_for(left < wait ? left : wait);
  *nap = LockNextNap(*nap);
}

/* 3. Primitives. */

/* Whether the last failed lock attempt was refused for good. */
static int refusedForGood(void) { return LockRefusedForGood(zxHost()->lockFailureCode(0, 0, 0)); }

int32_t lockLockHeaderByte(int32_t handle) {
  const HostServices* host = zxHost();
  for (int i = 0; i < LOCK_IMMEDIATE_TRIES; i++)
    if (host->lockRegion(handle, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH)) return 1;
  int32_t timeout = lockTimeout();
  if (timeout == 0 || refusedForGood()) return 0;
  LockDeadline deadline = deadlineAfter(timeout);
  int32_t nap = LOCK_NAP_FIRST_MS;
  for (;;) {
    int last = deadlinePassed(deadline);
    if (!last) napBeforeRetry(deadline, &nap);
    if (host->lockRegion(handle, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH)) return 1;
    if (last || refusedForGood()) return 0;
  }
}

void lockUnlockHeaderByte(int32_t handle) {
  zxHost()->unlockRegion(handle, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH);
}

void lockUnlockRecordByte(int32_t handle, uint32_t n) {
  if (LockRecordHasByte(n)) zxHost()->unlockRegion(handle, LockRecordByte(n), LOCK_RECORD_LENGTH);
}

int32_t lockLockRecordByte(WorkArea* lpa, uint32_t n) {
  if (lockListFind(lpa, n)) return 1;
  if (!LockRecordHasByte(n)) return 0;
  const HostServices* host = zxHost();
  int32_t h = lpa->tableHandle;
  /* Under the header-lock flag or the file lock the handle holds the
  ** header byte already; taking and dropping it here would let it go. */
  if (lpa->fHeaderLock || lpa->fFileLock)
    return host->lockRegion(h, LockRecordByte(n), LOCK_RECORD_LENGTH) ? 1 : 0;
  if (!lockLockHeaderByte(h)) return 0;
  int32_t locked = host->lockRegion(h, LockRecordByte(n), LOCK_RECORD_LENGTH) ? 1 : 0;
  lockUnlockHeaderByte(h);
  return locked;
}

int32_t lockLockAndList(WorkArea* lpa, uint32_t n) {
  if (!lockLockRecordByte(lpa, n)) return 0;
  if (lockListAdd(lpa, n)) return 1;
  lockUnlockRecordByte(lpa->tableHandle, n);
  return 0;
}

static const uint64_t FILE_SECOND_BYTE = (uint64_t)LOCK_HEADER_BYTE + LOCK_HEADER_LENGTH;
static const uint64_t FILE_SECOND_LENGTH = LOCK_FILE_LENGTH - LOCK_HEADER_LENGTH;

/* Unlocks the file lock, keeping the header byte when the work area holds
** it on its own account. */
static void unlockFileRegion(WorkArea* lpa) {
  zxHost()->unlockRegion(lpa->tableHandle, FILE_SECOND_BYTE, FILE_SECOND_LENGTH);
  if (!lpa->fHeaderLock) lockUnlockHeaderByte(lpa->tableHandle);
}

int32_t lockTryFileLock(WorkArea* lpa) {
  const HostServices* host = zxHost();
  int32_t h = lpa->tableHandle;
  if (!host->lockRegion(h, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH)) return 0;
  if (!host->lockRegion(h, FILE_SECOND_BYTE, FILE_SECOND_LENGTH)) {
    if (!lpa->fHeaderLock) lockUnlockHeaderByte(h);
    return 0;
  }
  /* Holding the header byte, nobody can append now; records appended
  ** before must be inside the trial, so the count is taken afresh. */
  lockCountRecords(lpa);
  uint32_t count = lpa->recordCount;
  if (count == 0) return 1;
  if (count > LOCK_HEADER_BYTE) count = LOCK_HEADER_BYTE;
  uint64_t first = (uint64_t)LOCK_HEADER_BYTE - count;
  if (!host->lockRegion(h, first, count)) {
    unlockFileRegion(lpa);
    return 0;
  }
  host->unlockRegion(h, first, count);
  return 1;
}

void lockCountRecords(WorkArea* lpa) {
  if (lpa->recordLength == 0) return;
  int64_t size = zxHost()->seekFile(lpa->tableHandle, 0, 2);
  if (size < 0) return;
  uint64_t count = (uint64_t)size > lpa->headerLength
                       ? ((uint64_t)size - lpa->headerLength) / lpa->recordLength
                       : 0;
  lpa->recordCount = count > UINT32_MAX ? UINT32_MAX : (uint32_t)count;
}

#define BUSY_TEXT "another program held the file's lock byte for the whole lock timeout; nothing was changed"
#define APPEND_TEXT "another program holds the lock of the record the append would add"

/* Raises the lock error with the system code of the failed attempt. */
[[nodiscard]] static int32_t raiseBusy(WorkArea* lpa, const char* fileText,
                                       const char* description, int32_t systemCode) {
  zxErrorInfo.systemCode = (uint32_t)systemCode;
  zxErrorInfo.flag1 = 1;
  zxErrorInfo.flag2 = 1;
  return zxRaisef(lpa, ZX_ERR_APPEND_LOCK, ZX_GENERAL_APPEND_LOCK, fileText, "%s", description);
}

int32_t lockRaiseBusy(WorkArea* lpa, const char* fileText) {
  return raiseBusy(lpa, fileText, BUSY_TEXT, zxHost()->lockFailureCode(0, 0, 0));
}

/* 4. Record values of lock requests. */

enum { RECORD_NONE = 0, RECORD_NUMBER = 1, RECORD_BAD = -1 };

/* Reads a lock request's record value: none (NULL or type 0), a number
** (any numeric type; fractions are cut off), or a value naming no record. */
static int recordFromValue(const Item* value, int64_t* n) {
  *n = 0;
  if (!value || value->type == ITEM_NONE) return RECORD_NONE;
  switch (value->type) {
    case ITEM_INTEGER:
    case ITEM_LONG:
      *n = value->v.l;
      return RECORD_NUMBER;
    case ITEM_FLOAT:
      if (!std::isfinite(value->v.d)) return RECORD_BAD;
      *n = (int64_t)std::fmin(std::fmax(value->v.d, -1.0), 9.0e18);
      return RECORD_NUMBER;
    default:
      return RECORD_BAD;
  }
}

[[nodiscard]] static int32_t raiseTypeError(WorkArea* lpa) {
  zxErrorInfo.typeDetail = 1;
  return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_DATATYPE, tableText(lpa),
                  "a lock request names its record by a value that is not a number");
}

/* 5. TakeLock. */

/* After a lock attempt the record buffer is read again from the file, so
** that the lock holder sees what other processes wrote before. */
static void reloadRecord(WorkArea* lpa, int32_t locked) {
  /* The lock's answer is the caller's result; a record the parent cannot
  ** read is reported by the parent. */
  if (!lpa->fRecordExists)
    (void)PARENT_MoveToRecord(lpa, lpa->recno);
  else if (locked)
    lpa->fBufferLoaded = 0;
}

/* Method 1 on a record already listed: the record stays locked, every
** other record lock and the file lock go.  1, or 0 when n could not be
** listed again (its byte is then unlocked too). */
static int32_t keepOnly(WorkArea* lpa, uint32_t n) {
  if (lpa->lockCount == 1 && !lpa->fFileLock) return 1;
  lockListRemove(lpa, n);
  SELF_ReleaseLock(lpa, NULL);
  if (lpa->fFileLock) SELF_ReleaseLock(lpa, NULL);
  if (lockListAdd(lpa, n)) return 1;
  lockUnlockRecordByte(lpa->tableHandle, n);
  return 0;
}

static int32_t takeRecordLock(WorkArea* lpa, LockRequest* request) {
  if (lpa->lpdbriPending) SELF_ResolveRelation(lpa);
  int64_t value;
  int kind = recordFromValue(&request->record, &value);
  if (kind == RECORD_BAD) return raiseTypeError(lpa);
  uint32_t n;
  if (kind == RECORD_NONE) {
    n = lpa->recno;
    if (n == 0) {  /* never positioned: there is no record and no byte to lock */
      request->result = 0;
      return 0;
    }
  } else {
    if (lpa->fShared && value > (int64_t)lpa->recordCount) lockCountRecords(lpa);
    if (value < 1 || value > (int64_t)lpa->recordCount) {
      request->result = 0;
      return 0;
    }
    n = (uint32_t)value;
  }
  if (!lpa->fShared) {
    request->result = 1;
    return 0;
  }
  if (lockListFind(lpa, n)) {
    request->result = request->method == 1 ? keepOnly(lpa, n) : 1;
    return 0;
  }
  int32_t locked;
  if (request->method == 1) {
    if (lpa->fFileLock) SELF_ReleaseLock(lpa, NULL);
    locked = lockLockRecordByte(lpa, n);
    if (locked) {
      SELF_ReleaseLock(lpa, NULL);
      if (!lockListAdd(lpa, n)) {
        lockUnlockRecordByte(lpa->tableHandle, n);
        locked = 0;
      }
    }
  } else {
    locked = lockLockAndList(lpa, n);
  }
  reloadRecord(lpa, locked);
  request->result = (uint32_t)locked;
  return 0;
}

static int32_t takeFileLock(WorkArea* lpa, LockRequest* request) {
  if (!lpa->fShared || lpa->fFileLock) {
    request->result = 1;
    return 0;
  }
  if (lpa->lpdbriPending) SELF_ResolveRelation(lpa);
  if (lpa->lockCount) {
    SELF_CommitRecord(lpa);
    lockReleaseAll(lpa);
  }
  lpa->fFileLock = (uint32_t)lockTryFileLock(lpa);
  reloadRecord(lpa, 1);
  request->result = lpa->fFileLock;
  return 0;
}

int32_t lockTakeLock(WorkArea* lpa, LockRequest* request) {
  if (!request) return 0;
  switch (request->method) {
    case 1:
    case 2:
      return takeRecordLock(lpa, request);
    case 3:
      return takeFileLock(lpa, request);
    default:
      return 0;
  }
}

/* 6. ReleaseLock, HeaderLock, AppendLock. */

int32_t lockReleaseLock(WorkArea* lpa, Item* record) {
  int64_t n;
  if (recordFromValue(record, &n) == RECORD_BAD) return raiseTypeError(lpa);
  if (!lpa->fShared) return 0;
  if (lpa->lockCount == 0) {
    if (!lpa->fFileLock) return 0;
    int32_t result = SELF_CommitRecord(lpa);
    unlockFileRegion(lpa);
    lpa->fFileLock = 0;
    return result;
  }
  int32_t result = SELF_CommitRecord(lpa);
  if (n < 1) {
    lockReleaseAll(lpa);
  } else if (n <= (int64_t)UINT32_MAX && lockListFind(lpa, (uint32_t)n)) {
    lockUnlockRecordByte(lpa->tableHandle, (uint32_t)n);
    lockListRemove(lpa, (uint32_t)n);
  }
  return result;
}

int32_t lockHeaderLock(WorkArea* lpa, uint32_t release) {
  if (release) {
    /* Under the file lock the byte stays held as part of it. */
    if (!lpa->fFileLock) lockUnlockHeaderByte(lpa->tableHandle);
    lpa->fHeaderLock = 0;
    return 0;
  }
  lpa->fHeaderLock = (uint32_t)lockLockHeaderByte(lpa->tableHandle);
  int32_t code = lpa->fHeaderLock ? 0 : zxHost()->lockFailureCode(0, 0, 0);
  lockCountRecords(lpa);
  if (lpa->fHeaderLock) return 0;
  /* HeaderLock answers 1 for a byte it could not have, whatever the
  ** report returned: callers test the answer, not a status. */
  (void)raiseBusy(lpa, tableText(lpa), BUSY_TEXT, code);
  return 1;
}

int32_t lockAppendLock(WorkArea* lpa, uint32_t release) {
  if (release) return SELF_HeaderLock(lpa, release);
  LockDeadline deadline = deadlineAfter(lockTimeout());
  int32_t nap = LOCK_NAP_FIRST_MS;
  for (;;) {
    SELF_HeaderLock(lpa, 0);
    /* HeaderLock has waited out the lock timeout and reported the busy
    ** byte; appending without it could overwrite another's record. */
    if (!lpa->fHeaderLock) return -1;
    lockCountRecords(lpa);
    uint32_t n = lpa->recordCount + 1;
    int listed = lockListFind(lpa, n);
    if (listed) {
      Item value = {};
      zxHost()->putInteger(&value, n);
      SELF_ReleaseLock(lpa, &value);
      zxHost()->releaseValue(&value);
    }
    if (lpa->fFileLock || lockListFind(lpa, n)) return 0;
    if (!listed) {
      if (lockLockAndList(lpa, n)) return 0;
      /* Somebody holds the new record's byte.  Let go of the header byte
      ** so that they can finish, and try again until the timeout. */
      int32_t code = zxHost()->lockFailureCode(0, 0, 0);
      SELF_HeaderLock(lpa, 1);
      if (deadlinePassed(deadline)) return raiseBusy(lpa, tableText(lpa), APPEND_TEXT, code);
      napBeforeRetry(deadline, &nap);
    }
  }
}
