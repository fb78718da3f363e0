/*
** The driver's four lock slots (AppendLock, HeaderLock, TakeLock,
** ReleaseLock): the lock unit's methods take the place of the parent's.
*/
#include "driver/methods.h"
#include "lock/lock.h"

extern "C" {

int32_t zxAppendLock(WorkArea* lpa, uint32_t release) { return lockAppendLock(lpa, release); }
int32_t zxHeaderLock(WorkArea* lpa, uint32_t release) { return lockHeaderLock(lpa, release); }
int32_t zxTakeLock(WorkArea* lpa, LockRequest* request) { return lockTakeLock(lpa, request); }
int32_t zxReleaseLock(WorkArea* lpa, Item* record) { return lockReleaseLock(lpa, record); }

}
