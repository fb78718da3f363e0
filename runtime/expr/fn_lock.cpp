/*
** Lock functions: RLOCK() and RLOCK(n) lock the current record or record n
** in addition to the locks already held, FLOCK() locks the whole table.
** Each asks the work area's TakeLock, so that the driver on top takes the
** locks other programs sharing the file see, and gives .T. when the lock
** is held.  A table opened exclusively reports every lock as held; a work
** area without a table reports that through TakeLock, which fails.
**
** Layout: the request, RLOCK, FLOCK.
*/
#include <cmath>

#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

constexpr uint32_t kLockInAddition = 2;  // TakeLock method: this record, keeping the others
constexpr uint32_t kLockFile = 3;        // TakeLock method: the file

// Runs one lock request; record is nullptr for the current record.
const Item* takeLock(Ctx& c, Node& n, uint32_t method, const Item* record) {
  // evaluated without any work area (a bare compile), there is nothing to lock
  if (!c.lpa || !c.lpa->methods || !c.lpa->methods[SLOT_TakeLock]) return putLog(c, n, false);
  LockRequest req{};
  if (record) c.hs->putInteger(&req.record, static_cast<int64_t>(numOf(record)));
  req.method = method;
  int32_t status = SELF_TakeLock(c.lpa, &req);
  if (req.record.type != ITEM_NONE) c.hs->releaseValue(&req.record);
  if (status != 0) return failMethod(c, n, status, "TakeLock");
  return putLog(c, n, req.result != 0);
}

}  // namespace

ZX_EXPR_FN(fnRlock) {
  if (n.kidCount == 0) return takeLock(c, n, kLockInAddition, nullptr);
  const Item* record = a[0];
  double d = numOf(record);
  // a record number is whole; anything else names no record rather than
  // silently locking a neighbour
  if (d != std::floor(d) || std::fabs(d) > 4294967295.0)
    return failAt(c, c.prog->nodes[static_cast<size_t>(n.kid[0])], EXPR_ERR_RANGE,
                  "RLOCK needs a whole record number");
  if (d < 1) return putLog(c, n, false);
  return takeLock(c, n, kLockInAddition, record);
}

ZX_EXPR_FN(fnFlock) {
  (void)a;
  return takeLock(c, n, kLockFile, nullptr);
}

}  // namespace zx::rt::expr
