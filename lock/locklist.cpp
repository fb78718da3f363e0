/*
** The work area's lock list: the record numbers it holds record locks on,
** in locking order, without duplicates (lpa->lockList, lpa->lockCount).
**
** The work area has no capacity field, so the capacity follows from the
** count: 16 entries up to 16, then the next power of two.  The array is
** replaced by one twice the size whenever an addition finds it full, so a
** long run of appends (each listing its new record) costs amortised
** constant time.  The array is freed when the list becomes empty, so a
** NULL list and a count of 0 always go together.
**
** Layout: capacity rule, find, add, remove, release all.
*/
#include <string.h>

#include "host/view.h"
#include "lock/lock.h"

#define LOCKLIST_FIRST 16u            /* entries of a new list */
#define LOCKLIST_MAX (1u << 28)       /* entries beyond which the list never grows */

/* Whether an array holding count entries has no room for one more. */
static int listIsFull(uint32_t count) {
  if (count == 0) return 1;
  if (count < LOCKLIST_FIRST) return 0;
  return (count & (count - 1)) == 0;
}

int32_t lockListFind(const WorkArea* lpa, uint32_t n) {
  for (uint32_t i = 0; i < lpa->lockCount; i++)
    if (lpa->lockList[i] == n) return 1;
  return 0;
}

int32_t lockListAdd(WorkArea* lpa, uint32_t n) {
  if (lockListFind(lpa, n)) return 1;
  uint32_t count = lpa->lockCount;
  if (listIsFull(count)) {
    if (count >= LOCKLIST_MAX) return 0;
    uint32_t capacity = count == 0 ? LOCKLIST_FIRST : count * 2;
    uint32_t* grown = (uint32_t*)zxHost()->allocate((size_t)capacity * sizeof(uint32_t));
    if (!grown) return 0;
    if (count) memcpy(grown, lpa->lockList, (size_t)count * sizeof(uint32_t));
    zxHost()->free(lpa->lockList);
    lpa->lockList = grown;
  }
  lpa->lockList[count] = n;
  lpa->lockCount = count + 1;
  return 1;
}

void lockListRemove(WorkArea* lpa, uint32_t n) {
  for (uint32_t i = 0; i < lpa->lockCount; i++) {
    if (lpa->lockList[i] != n) continue;
    memmove(&lpa->lockList[i], &lpa->lockList[i + 1],
            (size_t)(lpa->lockCount - i - 1) * sizeof(uint32_t));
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
}
