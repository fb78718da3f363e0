/*
** Locks on shared tables, by the dBASE IV lock protocol of
** host/lock_protocol.h that the driver module follows too: the header byte
** (a short-held semaphore, also the append lock), one byte per record
** counted down from it, and the two-byte file lock.  The locks are the
** host's byte-range locks, so other processes see them.  An exclusive
** table reports every record and file lock as held without locking.
**
** Record and file locks make one attempt; only the header byte is waited
** for (see lockHeaderByte).
**
** Layout: region primitives, the lock list, the four lock methods, queries.
*/
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/lock_protocol.h"
#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

namespace {

// The setting arrives in an Item that must be released, so the milliseconds are taken out of it
// first.
int32_t lockTimeout() {
  Item setting{};
  hs()->getSetting(HOST_SETTING_LOCKTIMEOUT, &setting);
  int32_t ms = LockTimeoutOf(&setting);
  hs()->releaseValue(&setting);
  return ms;
}

// Asks the host about a lock failure, so it has a meaning only after an attempt was refused.
bool refusedForGood() { return LockRefusedForGood(hs()->lockFailureCode(0, 0, 0)) != 0; }

bool tryHeaderByte(int32_t handle) {
  return hs()->lockRegion(handle, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH) != 0;
}

// The header byte is held only for an instant by anyone, so a busy byte
// is waited for, up to the lock timeout, with growing naps.
bool lockHeaderByte(int32_t handle) {
  // These tries come without a pause and before the timeout setting is read, so a free or briefly
  // held byte costs little.
  for (int i = 0; i < LOCK_IMMEDIATE_TRIES; ++i)
    if (tryHeaderByte(handle)) return true;
  int32_t timeout = lockTimeout();
  // With a timeout of 0 the immediate tries are all there is, and a refusal that waiting cannot
  // cure ends the attempt here.
  if (timeout == 0 || refusedForGood()) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  int32_t nap = LOCK_NAP_FIRST_MS;
  for (;;) {
    auto left = until - std::chrono::steady_clock::now();
    // Decided before the nap, so that one more try follows the deadline. With 30 ms left and a nap
    // of 50, the thread sleeps 30 and tries; the next round finds no time left, tries once without
    // sleeping and gives up.
    bool last = left <= std::chrono::steady_clock::duration::zero();
    if (!last) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(nap)));
      nap = LockNextNap(nap);
    }
    if (tryHeaderByte(handle)) return true;
    if (last || refusedForGood()) return false;
  }
}

void unlockHeaderByte(int32_t handle) { hs()->unlockRegion(handle, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH); }

// A record byte is taken while the header byte is held, which keeps it from slipping in beside
// another process's append or file lock. If the area already holds the header lock, that lock is
// used and stays held; otherwise it is taken and given back here.
bool lockRecordByte(WorkArea* lpa, uint32_t recno) {
  if (holdsRecordLock(lpa, recno)) return true;
  if (lpa->fHeaderLock) return hs()->lockRegion(lpa->tableHandle, LockRecordByte(recno), LOCK_RECORD_LENGTH) != 0;
  if (!lockHeaderByte(lpa->tableHandle)) return false;
  bool ok = hs()->lockRegion(lpa->tableHandle, LockRecordByte(recno), LOCK_RECORD_LENGTH) != 0;
  unlockHeaderByte(lpa->tableHandle);
  return ok;
}

// A record already listed counts as success and is not entered twice. The list grows by one entry
// in a new block, and the old block is freed only after the copy, so a failed allocation leaves
// the list intact.
bool addToList(WorkArea* lpa, uint32_t recno) {
  for (uint32_t i = 0; i < lpa->lockCount; ++i)
    if (lpa->lockList[i] == recno) return true;
  uint32_t* grown = static_cast<uint32_t*>(hs()->allocate(sizeof(uint32_t) * (lpa->lockCount + 1)));
  if (grown == nullptr) return false;
  if (lpa->lockCount > 0) std::memcpy(grown, lpa->lockList, sizeof(uint32_t) * lpa->lockCount);
  hs()->free(lpa->lockList);
  lpa->lockList = grown;
  lpa->lockList[lpa->lockCount++] = recno;
  return true;
}

bool lockAndList(WorkArea* lpa, uint32_t recno) {
  if (!lockRecordByte(lpa, recno)) return false;
  if (addToList(lpa, recno)) return true;
  // A locked byte missing from the list would not be found by the release functions, so it is
  // given back at once.
  hs()->unlockRegion(lpa->tableHandle, LockRecordByte(recno), LOCK_RECORD_LENGTH);
  return false;
}

void releaseRecordLocks(WorkArea* lpa) {
  for (uint32_t i = 0; i < lpa->lockCount; ++i)
    hs()->unlockRegion(lpa->tableHandle, LockRecordByte(lpa->lockList[i]), LOCK_RECORD_LENGTH);
  hs()->free(lpa->lockList);
  lpa->lockList = nullptr;
  lpa->lockCount = 0;
}

void releaseOne(WorkArea* lpa, uint32_t recno) {
  for (uint32_t i = 0; i < lpa->lockCount; ++i) {
    if (lpa->lockList[i] != recno) continue;
    hs()->unlockRegion(lpa->tableHandle, LockRecordByte(recno), LOCK_RECORD_LENGTH);
    // Closes the gap and keeps the order: releasing 9 from 4, 9, 12 moves one entry and leaves 4,
    // 12. The block keeps its size; lockCount says how much of it is valid.
    std::memmove(lpa->lockList + i, lpa->lockList + i + 1, sizeof(uint32_t) * (lpa->lockCount - i - 1));
    --lpa->lockCount;
    return;
  }
}

// The caller must refresh recordCount first, since it sets how many record bytes are tested.
bool tryFileLock(WorkArea* lpa) {
  if (!hs()->lockRegion(lpa->tableHandle, LOCK_HEADER_BYTE, LOCK_FILE_LENGTH)) return false;
  if (lpa->recordCount == 0) return true;
  // Record bytes count down from the header byte, so the last record has the lowest one. With 3
  // records the region starts at the byte of record 3 and its 3 bytes reach record 1. A refusal
  // means somebody holds a record, and the file lock is given back.
  uint64_t first = LockRecordByte(lpa->recordCount);
  if (!hs()->lockRegion(lpa->tableHandle, first, lpa->recordCount)) {
    hs()->unlockRegion(lpa->tableHandle, LOCK_HEADER_BYTE, LOCK_FILE_LENGTH);
    return false;
  }
  // The record bytes were only a test. The file lock region includes the header byte, which others
  // need before they can lock a record.
  hs()->unlockRegion(lpa->tableHandle, first, lpa->recordCount);
  return true;
}

// After a lock the record is read again, so that changes by others show.
int32_t reloadAfterLock(WorkArea* lpa, uint32_t recno) {
  // A hot buffer is not read again, because loading would overwrite it; a lock on another record
  // does not concern the buffer.
  if (lpa->fHotBuffer || lpa->recno != recno) return 0;
  if (lpa->recno >= 1 && lpa->recno <= lpa->recordCount) return loadRecord(lpa, lpa->recno);
  return 0;
}

// Leaves given false when no record is named. A number outside the record range becomes 0 with
// given true: 12.7 gives 12, while 0.5 and -3 give 0. Other types raise.
int32_t recordOf(WorkArea* lpa, const Item* value, bool* given, uint32_t* recno) {
  *given = false;
  *recno = 0;
  if (value == nullptr || value->type == ITEM_NONE) return 0;
  double n = 0;
  if (value->type == ITEM_INTEGER || value->type == ITEM_LONG) n = static_cast<double>(value->v.l);
  else if (value->type == ITEM_FLOAT) n = value->v.d;
  else return raise(lpa, DBF_ERR_TYPE, "a lock names its record by number", 33);
  *given = true;
  *recno = n >= 1 && n <= 4294967295.0 ? static_cast<uint32_t>(n) : 0;
  return 0;
}

}  // namespace

void releaseAllLocks(WorkArea* lpa) {
  releaseRecordLocks(lpa);
  // The file lock region contains the header byte, so one unlock covers both and the header byte
  // is released alone only without a file lock.
  if (lpa->fFileLock) hs()->unlockRegion(lpa->tableHandle, LOCK_HEADER_BYTE, LOCK_FILE_LENGTH);
  else if (lpa->fHeaderLock) unlockHeaderByte(lpa->tableHandle);
  lpa->fFileLock = lpa->fHeaderLock = 0;
}

int32_t dbfHeaderLock(WorkArea* lpa, uint32_t release) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  if (release) {
    // Under the file lock the header byte belongs to the file lock region.
    if (lpa->fHeaderLock && !lpa->fFileLock) unlockHeaderByte(lpa->tableHandle);
    lpa->fHeaderLock = 0;
    return 0;
  }
  // Header locks are not counted: a second request changes nothing, and one release ends them all.
  if (lpa->fHeaderLock) return 0;
  lpa->fHeaderLock = (lpa->fFileLock || lockHeaderByte(lpa->tableHandle)) ? 1 : 0;
  // Read after the lock attempt, so that with the lock held an append numbers its record from a
  // count that others following the protocol cannot change.
  int32_t r = refreshCount(lpa);
  if (r != 0) return r;
  // A busy header gives 1 without raising, which lets the caller choose the message.
  return lpa->fHeaderLock ? 0 : 1;
}

int32_t dbfAppendLock(WorkArea* lpa, uint32_t release) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  // Only the header lock is given back; the new record's own lock stays in the list.
  if (release) return SELF_HeaderLock(lpa, release);
  if (!lpa->fShared) return 0;
  int32_t h = SELF_HeaderLock(lpa, 0);
  if (h < 0) return h;
  if (h != 0)
    return raise(lpa, DBF_ERR_LOCK, "the header is locked by another process; the append is refused", 40);
  // The header lock has just refreshed the count: with 12 records the append needs record 13.
  uint32_t recno = lpa->recordCount + 1;
  if (lpa->fFileLock || holdsRecordLock(lpa, recno)) return 0;
  if (lockAndList(lpa, recno)) return 0;
  // The append will not happen, so the header byte is freed for other processes.
  SELF_HeaderLock(lpa, 1);
  return raise(lpa, DBF_ERR_LOCK, "record " + std::to_string(recno) +
                                      " is locked by another process; the append is refused",
               40, static_cast<uint32_t>(hs()->lockFailureCode(0, 0, 0)));
}

// A refused lock is no error: the status is 0 and req->result is 0. Method 3 locks the file,
// method 1 makes a record the only one locked, and method 2 adds a record to those held.
int32_t dbfTakeLock(WorkArea* lpa, LockRequest* req) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  if (req == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "TakeLock without a request");
  // A pending relation may still move the area, and a request without a record number means the
  // current record.
  int32_t r = resolvePending(lpa);
  if (r != 0) return r;
  if (req->method == 3) {
    if (!lpa->fShared || lpa->fFileLock) {
      req->result = 1;
      return 0;
    }
    if (lpa->lockCount > 0) {
      // Changes are written while their record locks still hold. The record locks are then gone
      // even if the file lock is refused.
      if ((r = SELF_CommitRecord(lpa)) != 0) return r;
      releaseRecordLocks(lpa);
    }
    if ((r = refreshCount(lpa)) != 0) return r;
    lpa->fFileLock = tryFileLock(lpa) ? 1 : 0;
    if (lpa->fFileLock && (r = reloadAfterLock(lpa, lpa->recno)) != 0) return r;
    req->result = lpa->fFileLock;
    return 0;
  }
  if (req->method != 1 && req->method != 2) return 0;
  bool given = false;
  uint32_t recno = 0;
  if ((r = recordOf(lpa, &req->record, &given, &recno)) != 0) return r;
  if (!given) recno = lpa->recno;
  // A record past the known count may have been appended by another process, so the count is read
  // again before the request is refused.
  if (given && lpa->fShared && recno > lpa->recordCount && (r = refreshCount(lpa)) != 0) return r;
  if (recno < 1 || recno > lpa->recordCount) {
    req->result = 0;
    return 0;
  }
  if (!lpa->fShared || holdsRecordLock(lpa, recno)) {
    req->result = 1;
    return 0;
  }
  bool ok;
  if (req->method == 1) {
    // The new record is locked before the old ones are released, so a refusal leaves the listed
    // locks in place.
    ok = lockRecordByte(lpa, recno);
    if (ok) {
      if ((r = SELF_ReleaseLock(lpa, nullptr)) != 0) {
        // The new byte is not in the list yet, so it has to be released by hand.
        hs()->unlockRegion(lpa->tableHandle, LockRecordByte(recno), LOCK_RECORD_LENGTH);
        return r;
      }
      // ReleaseLock keeps a file lock when it had record locks to release, so one still held is
      // dropped here.
      if (lpa->fFileLock) {
        hs()->unlockRegion(lpa->tableHandle, LOCK_HEADER_BYTE, LOCK_FILE_LENGTH);
        lpa->fFileLock = 0;
      }
      // Listed only now, because the release above empties the list and would have taken the new
      // lock with it.
      ok = addToList(lpa, recno);
      if (!ok) hs()->unlockRegion(lpa->tableHandle, LockRecordByte(recno), LOCK_RECORD_LENGTH);
    }
  } else {
    ok = lockAndList(lpa, recno);
  }
  if (ok && (r = reloadAfterLock(lpa, recno)) != 0) return r;
  req->result = ok ? 1 : 0;
  return 0;
}

int32_t dbfReleaseLock(WorkArea* lpa, Item* record) {
  if (!isOpen(lpa) || !lpa->fShared) return 0;
  // Committed while the locks still hold. A failure is kept in r and returned at the end, but the
  // locks are released all the same.
  int32_t r = SELF_CommitRecord(lpa);
  bool given = false;
  uint32_t recno = 0;
  int32_t t = recordOf(lpa, record, &given, &recno);
  if (t != 0) return t;
  if (lpa->lockCount == 0) {
    // Naming a record does not end a file lock; only a release without a record does. The header
    // flag goes too, since its byte lay in the released region.
    if (lpa->fFileLock && !given) {
      hs()->unlockRegion(lpa->tableHandle, LOCK_HEADER_BYTE, LOCK_FILE_LENGTH);
      lpa->fFileLock = 0;
      lpa->fHeaderLock = 0;
    }
    return r;
  }
  if (!given || recno == 0) releaseRecordLocks(lpa);  // a held file lock stays
  else releaseOne(lpa, recno);
  return r;
}

// Record 0 stands for the current record; a closed area answers 0.
int32_t dbfIsRecordLocked(WorkArea* lpa, uint32_t recno, uint32_t* flag) {
  *flag = isOpen(lpa) && holdsRecordLock(lpa, recno == 0 ? lpa->recno : recno) ? 1 : 0;
  return 0;
}

// Counts listed record locks only; a file lock adds nothing to the number.
int32_t dbfLockedRecords(WorkArea* lpa, Item* out) {
  hs()->putInteger(out, lpa->lockCount);
  return 0;
}

// Entries are numbered from 1 in the order they were locked; a number outside the list gives 0,
// which is no record.
int32_t dbfLockList(WorkArea* lpa, uint32_t n, uint32_t* recno) {
  *recno = n >= 1 && n <= lpa->lockCount ? lpa->lockList[n - 1] : 0;
  return 0;
}

}  // namespace zx::rt::dbf
