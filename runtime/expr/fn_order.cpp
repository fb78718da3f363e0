/*
** Order functions: what the work area's orders are (ORDCOUNT, ORDNAME,
** TAG, ORDNUMBER, INDEXORD, ORDKEY, ORDFOR, ORDBAGNAME, ORDDESCEND,
** ORDUNIQUE), where the current record stands in the controlling order
** (ORDKEYCOUNT, ORDKEYNO, ORDKEYVAL, ORDSCOPE), and the two that move the
** record pointer (SEEK, ORDKEYGOTO).
**
** Every answer is asked of the work area through its method table
** (OrderQuery, OrderCount, ScopeInfo, SeekKey, FocusOrder, SetScope), so
** the index driver on top answers; the table driver, which has no orders,
** gives empty answers.  An omitted order argument is the controlling order,
** passed as order number 0: the index driver reads "no order at all" as its
** first order when the table is in record-number order.  Without a work
** area (nothing open) the answers are those of a table without orders.
**
** Layout: requests and arguments, order information, positions and keys,
** the moving functions.
*/
#include <cmath>
#include <initializer_list>
#include <string>

#include "host/order_query.h"
#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

/* 1. Requests and arguments. */

bool haveArea(const Ctx& c) { return c.lpa != nullptr && c.lpa->methods != nullptr; }

// One OrderQuery or FocusOrder request; its values go back with it.
struct Request {
  const HostServices* hs;
  BagRequest req{};
  explicit Request(const HostServices* services) : hs(services) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    for (Item* v : {&req.order, &req.value, &req.result})
      if (v->type != ITEM_NONE) hs->releaseValue(v);
  }
};

// The order an argument names, as order requests take it: a tag name as
// written, a position truncated (one outside 0..2^32-1 names no order), and
// no argument the controlling order.
void putOrder(Ctx& c, Item* order, const Item* arg) {
  if (arg == nullptr) {
    c.hs->putInteger(order, 0);
  } else if (arg->type == ITEM_STRING) {
    c.hs->putString(order, strText(arg), strLen(arg));
  } else {
    double d = std::trunc(numOf(arg));
    c.hs->putInteger(order, d >= 0 && d <= 4294967295.0 ? static_cast<int64_t>(d) : -1);
  }
}

const Item* orderArg(Node& n, const Item* const* a) { return n.kidCount > 0 ? a[0] : nullptr; }

// Asks code about the order arg names; the answer, or nullptr after a failure.
const Item* ask(Ctx& c, Node& n, Request& r, uint32_t code, const Item* arg) {
  putOrder(c, &r.req.order, arg);
  int32_t status = SELF_OrderQuery(c.lpa, code, &r.req);
  if (status != 0) return failMethod(c, n, status, "OrderQuery");
  return &r.req.result;
}

int64_t wholeOf(const Item* v) {
  if (isWhole(v)) return v->v.l;
  return v->type == ITEM_FLOAT && std::fabs(v->v.d) < 9.2e18 ? static_cast<int64_t>(v->v.d) : 0;
}

const Item* askNumber(Ctx& c, Node& n, uint32_t code, const Item* arg) {
  if (!haveArea(c)) return putInt(c, n, 0);
  Request r(c.hs);
  const Item* v = ask(c, n, r, code, arg);
  if (!v) return nullptr;
  return putInt(c, n, isNumber(v) ? wholeOf(v) : 0);
}

const Item* askText(Ctx& c, Node& n, uint32_t code, const Item* arg) {
  if (!haveArea(c)) return putStr(c, n, "", 0);
  Request r(c.hs);
  const Item* v = ask(c, n, r, code, arg);
  if (!v) return nullptr;
  return putStr(c, n, c.hs->stringText(v), c.hs->stringValueLength(v));
}

const Item* askFlag(Ctx& c, Node& n, uint32_t code, const Item* arg) {
  if (!haveArea(c)) return putLog(c, n, false);
  Request r(c.hs);
  const Item* v = ask(c, n, r, code, arg);
  if (!v) return nullptr;
  return putLog(c, n, v->type == ITEM_LOGICAL && v->v.l != 0);
}

// A value of any kind into the node: a string as a copy of its own, so the
// node never shares the driver's payload; no value as NIL.
const Item* putAny(Ctx& c, Node& n, const Item* v) {
  if (v->type == ITEM_STRING) return putStr(c, n, strText(v), strLen(v));
  c.hs->copyValue(&n.val, v);
  return &n.val;
}

const Item* putNil(Ctx& c, Node& n) {
  c.hs->releaseValue(&n.val);
  return &n.val;
}

// Position of the order arg names among the open orders, 0 for none
// (nullptr arg: the controlling order, 0 in record-number order); -1 after
// a failure.
int64_t positionOf(Ctx& c, Node& n, const Item* arg) {
  Request r(c.hs);
  const Item* v = ask(c, n, r, ORDER_QUERY_NUMBER, arg);
  if (!v) return -1;
  return isNumber(v) ? wholeOf(v) : 0;
}

}  // namespace

/* 2. Order information. */

ZX_EXPR_FN(fnOrdCount) {
  (void)a;
  uint32_t count = 0;
  if (haveArea(c)) {
    int32_t status = SELF_OrderCount(c.lpa, &count);
    if (status != 0) return failMethod(c, n, status, "OrderCount");
  }
  return putInt(c, n, count);
}

ZX_EXPR_FN(fnOrdName) { return askText(c, n, ORDER_QUERY_NAME, orderArg(n, a)); }
ZX_EXPR_FN(fnOrdKey) { return askText(c, n, ORDER_QUERY_KEY, orderArg(n, a)); }
ZX_EXPR_FN(fnOrdFor) { return askText(c, n, ORDER_QUERY_CONDITION, orderArg(n, a)); }
ZX_EXPR_FN(fnOrdNumber) { return askNumber(c, n, ORDER_QUERY_NUMBER, orderArg(n, a)); }
ZX_EXPR_FN(fnOrdDescend) { return askFlag(c, n, ORDER_QUERY_DESCENDING, orderArg(n, a)); }
ZX_EXPR_FN(fnOrdUnique) { return askFlag(c, n, ORDER_QUERY_UNIQUE, orderArg(n, a)); }

ZX_EXPR_FN(fnIndexOrd) {
  (void)a;
  return askNumber(c, n, ORDER_QUERY_NUMBER, nullptr);
}

// The bag's file name without its directory, as it was found on disk.
ZX_EXPR_FN(fnOrdBagName) {
  if (!haveArea(c)) return putStr(c, n, "", 0);
  std::string path;
  {
    Request r(c.hs);
    const Item* v = ask(c, n, r, ORDER_QUERY_OPENED_NAME, orderArg(n, a));
    if (!v) return nullptr;
    path = c.hs->stringText(v);
  }
  if (path.empty()) {
    Request r(c.hs);
    const Item* v = ask(c, n, r, ORDER_QUERY_BAG_PATH, orderArg(n, a));
    if (!v) return nullptr;
    path = c.hs->stringText(v);
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) path.erase(0, slash + 1);
  return putStr(c, n, path);
}

/* 3. Positions and keys.  The counts walk the order's keys. */

ZX_EXPR_FN(fnOrdKeyCount) { return askNumber(c, n, ORDER_QUERY_KEY_COUNT, orderArg(n, a)); }
ZX_EXPR_FN(fnOrdKeyNo) { return askNumber(c, n, ORDER_QUERY_POSITION, orderArg(n, a)); }

// The current record's key in the controlling order; NIL in record-number order.
ZX_EXPR_FN(fnOrdKeyVal) {
  (void)a;
  if (!haveArea(c)) return putNil(c, n);
  {
    Request r(c.hs);
    const Item* name = ask(c, n, r, ORDER_QUERY_NAME, nullptr);
    if (!name) return nullptr;
    if (c.hs->stringValueLength(name) == 0) return putNil(c, n);
  }
  Request r(c.hs);
  const Item* v = ask(c, n, r, ORDER_QUERY_KEY_VALUE, nullptr);
  if (!v) return nullptr;
  return putAny(c, n, v);
}

// ORDSCOPE(0) the top scope, ORDSCOPE(1) the bottom: the value it was set
// to, NIL when that side is open.
ZX_EXPR_FN(fnOrdScope) {
  double which = std::trunc(numOf(a[0]));
  if (which != 0.0 && which != 1.0)
    return failAt(c, c.prog->nodes[static_cast<size_t>(n.kid[0])], EXPR_ERR_RANGE,
                  "ORDSCOPE needs 0 (the top scope) or 1 (the bottom scope)");
  if (!haveArea(c)) return putNil(c, n);
  Item out{};
  int32_t status = SELF_ScopeInfo(c.lpa, static_cast<uint32_t>(which), &out);
  if (status != 0) {
    if (out.type != ITEM_NONE) c.hs->releaseValue(&out);
    return failMethod(c, n, status, "ScopeInfo");
  }
  const Item* v = out.type == ITEM_NONE ? putNil(c, n) : putAny(c, n, &out);
  if (out.type != ITEM_NONE) c.hs->releaseValue(&out);
  return v;
}

/* 4. Moving.  Both change the work area's position: evaluated inside a
** LIST or a filter they move the table under the command. */

namespace {

// Makes the order at position focus the controlling one (0: record-number
// order); 0 or the method's status.
int32_t focusOn(Ctx& c, int64_t focus) {
  Request r(c.hs);
  c.hs->putInteger(&r.req.order, focus);
  return SELF_FocusOrder(c.lpa, &r.req);
}

// The scopes of the controlling order, kept while another order is
// searched (changing the order gives them up) and set again after.
struct SavedScopes {
  const HostServices* hs;
  Item side[2] = {};  // SCOPE_TOP, SCOPE_BOTTOM; type 0 when open
  explicit SavedScopes(const HostServices* services) : hs(services) {}
  SavedScopes(const SavedScopes&) = delete;
  SavedScopes& operator=(const SavedScopes&) = delete;
  ~SavedScopes() {
    for (Item& v : side)
      if (v.type != ITEM_NONE) hs->releaseValue(&v);
  }
  int32_t save(WorkArea* lpa) {
    for (uint32_t which : {SCOPE_TOP, SCOPE_BOTTOM}) {
      int32_t status = SELF_ScopeInfo(lpa, which, &side[which]);
      if (status != 0) return status;
    }
    return 0;
  }
  int32_t restore(WorkArea* lpa) {
    for (uint32_t which : {SCOPE_TOP, SCOPE_BOTTOM}) {
      if (side[which].type == ITEM_NONE) continue;
      ScopeRequest req{};
      req.which = which;
      hs->copyValue(&req.value, &side[which]);
      int32_t status = SELF_SetScope(lpa, &req);
      hs->releaseValue(&req.value);
      if (status != 0) return status;
    }
    return 0;
  }
};

}  // namespace

// SEEK(value [, order]): an exact seek in the controlling order, or in the
// order named, which controls only for the seek: the controlling order and
// its scopes are as before afterwards, the record is the one found.  The
// value of FOUND().
ZX_EXPR_FN(fnSeek) {
  if (!haveArea(c)) return putLog(c, n, false);
  int64_t controlling = 0, wanted = 0;
  bool other = false;
  if (n.kidCount > 1) {
    controlling = positionOf(c, n, nullptr);
    if (controlling < 0) return nullptr;
    wanted = positionOf(c, n, a[1]);
    if (wanted < 0) return nullptr;
    if (wanted == 0)
      return failAt(c, c.prog->nodes[static_cast<size_t>(n.kid[1])], EXPR_ERR_RANGE,
                    "argument 2 of SEEK() names no open order of the table");
    other = wanted != controlling;
  }
  SavedScopes scopes(c.hs);
  if (other) {
    int32_t status = scopes.save(c.lpa);
    if (status != 0) return failMethod(c, n, status, "ScopeInfo");
    status = focusOn(c, wanted);
    if (status != 0) return failMethod(c, n, status, "FocusOrder");
  }

  ResultRecord key{};
  c.hs->copyValue(&key.value, a[0]);
  key.type = key.value.type;
  key.length = a[0]->type == ITEM_STRING ? static_cast<uint32_t>(strLen(a[0])) : 0;
  SeekRequest req{};
  req.key = &key;
  int32_t status = SELF_SeekKey(c.lpa, &req);
  c.hs->releaseValue(&key.value);
  uint32_t found = 0;
  if (status == 0) status = SELF_Found(c.lpa, &found);
  const char* failed = status != 0 ? "SeekKey" : nullptr;

  if (other) {
    const char* step = "FocusOrder";
    int32_t back = focusOn(c, controlling);
    if (back == 0) {
      step = "SetScope";
      back = scopes.restore(c.lpa);
    }
    if (back != 0 && status == 0) {
      status = back;
      failed = step;
    }
  }
  if (status != 0) return failMethod(c, n, status, failed);
  return putLog(c, n, found != 0);
}

// ORDKEYGOTO(n): to the n-th key (from 1) of the controlling order within
// its scopes; .T. on a record, .F. at the end of the file.
ZX_EXPR_FN(fnOrdKeyGoto) {
  if (!haveArea(c)) return putLog(c, n, false);
  Request r(c.hs);
  c.hs->copyValue(&r.req.value, a[0]);
  int32_t status = SELF_OrderQuery(c.lpa, ORDER_QUERY_GOTO_POSITION, &r.req);
  if (status != 0) return failMethod(c, n, status, "OrderQuery");
  return putLog(c, n, r.req.result.type == ITEM_LOGICAL && r.req.result.v.l != 0);
}

}  // namespace zx::rt::expr
