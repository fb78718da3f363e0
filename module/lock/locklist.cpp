/*
** The work area's lock list: the record numbers it holds record locks on,
** in locking order, without duplicates (lpa->lockList, lpa->lockCount).
**
** The work area has no capacity field; the host's memory service knows the
** size of every block it gave out, so an addition asks it whether the
** array has room and otherwise replaces the array by one twice the size.
** A long run of appends (each listing its new record) so costs amortised
** constant time.  The array is freed when the list becomes empty, so a
** NULL list and a count of 0 always go together.
**
** Every append asks whether the next record number is listed, and the
** answer is almost always no.  So that this does not cost a scan of a list
** that grows with every append, the largest listed number is kept per
** work-area index together with the list address and count it was taken
** on; a number above it is not listed.  The summary is trusted only while
** address and count match, and it is dropped by every removal.
**
** Layout: the summary, find, add, remove, release all.
*/
#include <string.h>

#include "driver/hostview.h"
#include "lock/lock.h"

#define LOCKLIST_FIRST 16u            /* entries of a new list */
#define LOCKLIST_MAX (1u << 28)       /* entries beyond which the list never grows */

typedef struct ListSummary {
  const uint32_t* list;  /* lpa->lockList it was taken on; NULL = none */
  uint32_t count;        /* lpa->lockCount it was taken on */
  uint32_t max;          /* the largest listed number */
} ListSummary;

static ListSummary listSummary[WA_MAX_AREAS];  /* by work-area index */

static ListSummary* summaryOf(const WorkArea* lpa) {
  return lpa->areaIndex < WA_MAX_AREAS ? &listSummary[lpa->areaIndex] : NULL;
}

static int summaryHolds(const ListSummary* s, const WorkArea* lpa) {
  return s && s->list && s->list == lpa->lockList && s->count == lpa->lockCount;
}

static uint32_t scanMax(const WorkArea* lpa) {
  uint32_t max = 0;
  for (uint32_t i = 0; i < lpa->lockCount; i++)
    if (lpa->lockList[i] > max) max = lpa->lockList[i];
  return max;
}

/* The largest listed number; the list is not empty. */
static uint32_t listMax(const WorkArea* lpa) {
  ListSummary* s = summaryOf(lpa);
  if (summaryHolds(s, lpa)) return s->max;
  uint32_t max = scanMax(lpa);
  if (s) *s = ListSummary{lpa->lockList, lpa->lockCount, max};
  return max;
}

static void dropSummary(const WorkArea* lpa) {
  ListSummary* s = summaryOf(lpa);
  if (s) *s = ListSummary{NULL, 0, 0};
}

int32_t lockListFind(const WorkArea* lpa, uint32_t n) {
  if (lpa->lockCount == 0 || n > listMax(lpa)) return 0;
  for (uint32_t i = lpa->lockCount; i > 0; i--)  /* the latest locks are asked for most */
    if (lpa->lockList[i - 1] == n) return 1;
  return 0;
}

int32_t lockListAdd(WorkArea* lpa, uint32_t n) {
  if (lockListFind(lpa, n)) return 1;
  const HostServices* host = zxHost();
  ListSummary* s = summaryOf(lpa);
  int summed = summaryHolds(s, lpa);
  uint32_t count = lpa->lockCount;
  size_t needed = (size_t)(count + 1) * sizeof(uint32_t);
  if (count == 0 || !host->blockIsValid(lpa->lockList, needed)) {
    if (count >= LOCKLIST_MAX) return 0;
    uint32_t capacity = count < LOCKLIST_FIRST / 2 ? LOCKLIST_FIRST : count * 2;
    uint32_t* grown = (uint32_t*)host->allocate((size_t)capacity * sizeof(uint32_t));
    if (!grown) return 0;
    if (count) memcpy(grown, lpa->lockList, (size_t)count * sizeof(uint32_t));
    host->free(lpa->lockList);
    lpa->lockList = grown;
  }
  lpa->lockList[count] = n;
  lpa->lockCount = count + 1;
  if (s) {
    uint32_t max = summed ? (s->max > n ? s->max : n) : scanMax(lpa);
    *s = ListSummary{lpa->lockList, lpa->lockCount, max};
  }
  return 1;
}

void lockListRemove(WorkArea* lpa, uint32_t n) {
  for (uint32_t i = 0; i < lpa->lockCount; i++) {
    if (lpa->lockList[i] != n) continue;
    memmove(&lpa->lockList[i], &lpa->lockList[i + 1],
            (size_t)(lpa->lockCount - i - 1) * sizeof(uint32_t));
    dropSummary(lpa);
    if (--lpa->lockCount == 0) {
      zxHost()->free(lpa->lockList);
      lpa->lockList = NULL;
    }
    return;
  }
}

void lockReleaseAll(WorkArea* lpa) {
  for (uint32_t i = 0; i < lpa->lockCount; i++)
    lockUnlockRecordByte(lpa->tableHandle, lpa->lockList[i]);
  zxHost()->free(lpa->lockList);
  lpa->lockList = NULL;
  lpa->lockCount = 0;
  dropSummary(lpa);
}
