/*
** The dBASE IV lock protocol, shared by the DBF parent driver in the
** runtime and the driver module, which lock the same files and must
** exclude each other and every other program following the convention.
**
** Every lock is a byte-range lock (host lock-region service) far beyond
** the end of any real file:
**
**   header byte   LOCK_HEADER_BYTE, 1 byte: a short-held semaphore taken
**                 around record locking and appends, and by memo and index
**                 writers on their own files
**   record n      LOCK_HEADER_BYTE - n, 1 byte (n >= 1)
**   file lock     LOCK_HEADER_BYTE, 2 bytes
**   trial region  LOCK_HEADER_BYTE - N, N bytes (N = record count): locked
**                 and released at once to see that nobody holds a record
**
** Retry.  Only the header byte is waited for, since anybody holds it for
** an instant only: LOCK_IMMEDIATE_TRIES attempts in a row, then further
** attempts with naps of LOCK_NAP_FIRST_MS doubling up to LOCK_NAP_MAX_MS
** until the lock timeout has passed.  A refusal that waiting cannot cure
** (LockRefusedForGood) ends the wait at once.  Record and file locks get
** one attempt.
**
** The lock timeout is host setting 200 in milliseconds (LockTimeoutOf):
** LOCK_TIMEOUT_DEFAULT when the setting holds no number, a fraction cut
** off, a negative value counted as 0 (the immediate attempts only).
**
** Layout of this file: offsets, retry, the rules as functions.
*/
#ifndef ZX_HOST_LOCK_PROTOCOL_H
#define ZX_HOST_LOCK_PROTOCOL_H

#include <errno.h>
#include <math.h>
#include <stdint.h>

#include "host/item.h"

/* Offsets and lengths. */
#define LOCK_HEADER_BYTE 0xEFFFFFFEu   /* header byte; record n's byte lies n below */
#define LOCK_HEADER_LENGTH 1u          /* bytes of the header-byte lock */
#define LOCK_RECORD_LENGTH 1u          /* bytes of one record lock */
#define LOCK_FILE_LENGTH 2u            /* bytes of the file lock, from the header byte */

/* Retry of the header byte. */
#define LOCK_IMMEDIATE_TRIES 12        /* attempts before any waiting */
#define LOCK_NAP_FIRST_MS 1            /* first nap between later attempts */
#define LOCK_NAP_MAX_MS 16             /* naps double up to this */
#define LOCK_TIMEOUT_DEFAULT 5000      /* ms of waiting when setting 200 gives no number */

/* Offset of record n's byte. */
static inline uint64_t LockRecordByte(uint32_t n) { return (uint64_t)LOCK_HEADER_BYTE - n; }

/* Whether record n has a byte within the lock area. */
static inline int LockRecordHasByte(uint32_t n) { return n >= 1 && n <= LOCK_HEADER_BYTE; }

/* The lock timeout in ms for the value of setting 200. */
static inline int32_t LockTimeoutOf(const Item* setting) {
  double ms = LOCK_TIMEOUT_DEFAULT;
  if (setting != 0 && (setting->type == ITEM_INTEGER || setting->type == ITEM_LONG))
    ms = (double)setting->v.l;
  else if (setting != 0 && setting->type == ITEM_FLOAT && isfinite(setting->v.d))
    ms = setting->v.d;
  if (ms < 0) return 0;
  if (ms > 2147483647.0) return 2147483647;
  return (int32_t)ms;
}

/* The nap after one of nap ms. */
static inline int32_t LockNextNap(int32_t nap) {
  return nap < LOCK_NAP_FIRST_MS ? LOCK_NAP_FIRST_MS : nap >= LOCK_NAP_MAX_MS / 2 ? LOCK_NAP_MAX_MS : nap * 2;
}

/* Whether a refused lock (the host's lock-failure code) is refused for
** good: no such handle, a region the host cannot lock, or one overlapping
** the handle's own locks.  Only a lock held by somebody else is worth
** waiting for. */
static inline int LockRefusedForGood(int32_t failureCode) {
  return failureCode == EBADF || failureCode == EINVAL || failureCode == EDEADLK;
}

#endif
