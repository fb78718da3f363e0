/*
** Functions about the work area's position: DELETED, RECNO, RECCOUNT,
** BOF, EOF and FOUND.  Each asks through the work area's method table, so
** that a driver stacked on the table driver answers.  Without a work area
** (nothing open) they answer as for an unused area: .F. and 0.
*/
#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

using FlagMethod = int32_t (*)(WorkArea*, uint32_t*);

const Item* ask(Ctx& c, Node& n, uint32_t slot, const char* method, bool logical) {
  uint32_t answer = 0;
  if (c.lpa && c.lpa->methods && c.lpa->methods[slot]) {
    int32_t status = RDD_CALL(c.lpa->methods, slot, FlagMethod)(c.lpa, &answer);
    if (status != 0) return failMethod(c, n, status, method);
  }
  if (logical) return putLog(c, n, answer != 0);
  return putInt(c, n, answer);
}

}  // namespace

ZX_EXPR_FN(fnDeleted) {
  (void)a;
  return ask(c, n, SLOT_IsDeleted, "IsDeleted", true);
}
ZX_EXPR_FN(fnRecno) {
  (void)a;
  return ask(c, n, SLOT_RecordNumber, "RecordNumber", false);
}
ZX_EXPR_FN(fnReccount) {
  (void)a;
  return ask(c, n, SLOT_RecordCount, "RecordCount", false);
}
ZX_EXPR_FN(fnBof) {
  (void)a;
  return ask(c, n, SLOT_Bof, "Bof", true);
}
ZX_EXPR_FN(fnEof) {
  (void)a;
  return ask(c, n, SLOT_Eof, "Eof", true);
}
ZX_EXPR_FN(fnFound) {
  (void)a;
  return ask(c, n, SLOT_Found, "Found", true);
}

}  // namespace zx::rt::expr
