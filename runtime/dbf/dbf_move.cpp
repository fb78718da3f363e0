/*
** Navigation in record-number order and the filter: the position flags,
** MoveFirst/MoveLast/MoveToRecord/MoveBy, SkipHidden over records hidden
** by the filter or the deleted setting, Skip as single steps through the
** work area (so that a stacked driver's order is followed), and the
** filter methods.
**
** Flags: MoveFirst sets fTop, MoveLast fBottom; fBof is set when a move
** tries to pass the first record (the position stays on it) and whenever
** the table is empty or shows no record; fEof is set on the phantom record.
**
** Layout: queries, positioning, hiding, Skip, filter.
*/
#include <cstring>

#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

/* Queries answer for the resolved position. */

int32_t dbfBof(WorkArea* lpa, uint32_t* flag) {
  int32_t r = resolvePending(lpa);
  *flag = lpa->fBof;
  return r;
}

int32_t dbfEof(WorkArea* lpa, uint32_t* flag) {
  int32_t r = resolvePending(lpa);
  *flag = lpa->fEof;
  return r;
}

int32_t dbfFound(WorkArea* lpa, uint32_t* flag) {
  int32_t r = resolvePending(lpa);
  *flag = lpa->fFound;
  return r;
}

int32_t dbfRecordNumber(WorkArea* lpa, uint32_t* recno) {
  int32_t r = resolvePending(lpa);
  *recno = lpa->recno;
  return r;
}

int32_t dbfRecordCount(WorkArea* lpa, uint32_t* count) {
  int32_t r = refreshCount(lpa);
  *count = lpa->recordCount;
  return r;
}

/* Positioning. */

int32_t dbfMoveToRecord(WorkArea* lpa, uint32_t recno) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  lpa->lpdbriPending = nullptr;  // an explicit position wins over a pending relation
  if (recno > lpa->recordCount && (r = refreshCount(lpa)) != 0) return r;
  return goTo(lpa, recno);
}

int32_t dbfGoToValue(WorkArea* lpa, Item* value) {
  if (value == nullptr ||
      (value->type != ITEM_INTEGER && value->type != ITEM_LONG && value->type != ITEM_FLOAT))
    return raise(lpa, DBF_ERR_TYPE, "GoTo needs a record number");
  double n = value->type == ITEM_FLOAT ? value->v.d : static_cast<double>(value->v.l);
  uint32_t recno = n >= 1 && n <= 4294967295.0 ? static_cast<uint32_t>(n) : 0;
  lpa->fTop = lpa->fBottom = 0;
  return SELF_MoveToRecord(lpa, recno);
}

int32_t dbfMoveFirst(WorkArea* lpa) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  lpa->lpdbriPending = nullptr;
  if ((r = refreshCount(lpa)) != 0) return r;
  lpa->fTop = 1;
  lpa->fBottom = 0;
  if ((r = goTo(lpa, lpa->recordCount > 0 ? 1 : 0)) != 0) return r;
  if ((r = SELF_SkipHidden(lpa, 1)) != 0) return r;
  // No visible record: both ends at once, as in an empty table (and as
  // MoveLast leaves it).
  if (lpa->fEof) lpa->fBof = 1;
  return 0;
}

int32_t dbfMoveLast(WorkArea* lpa) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  lpa->lpdbriPending = nullptr;
  if ((r = refreshCount(lpa)) != 0) return r;
  lpa->fTop = 0;
  lpa->fBottom = 1;
  if ((r = goTo(lpa, lpa->recordCount)) != 0) return r;
  return SELF_SkipHidden(lpa, -1);
}

int32_t dbfMoveBy(WorkArea* lpa, int32_t n) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = resolvePending(lpa);
  if (r != 0) return r;
  if ((r = SELF_CommitRecord(lpa)) != 0) return r;
  if (n == 0) return goTo(lpa, lpa->recno);  // re-read the current record
  lpa->fTop = lpa->fBottom = 0;
  int64_t target = static_cast<int64_t>(lpa->recno) + n;
  if (target > static_cast<int64_t>(lpa->recordCount) && (r = refreshCount(lpa)) != 0) return r;
  if (!lpa->fRecordExists && n < 0) target = static_cast<int64_t>(lpa->recordCount) + 1 + n;
  if (target < 1) {
    r = goTo(lpa, lpa->recordCount > 0 ? 1 : 0);
    lpa->fBof = 1;
    return r;
  }
  if (target > static_cast<int64_t>(lpa->recordCount)) return goTo(lpa, 0);
  return goTo(lpa, static_cast<uint32_t>(target));
}

/* Hidden records. */

// The result record survives a filter evaluation: callers such as a seek
// after a relation keep their value in it.
bool isHiddenRecord(WorkArea* lpa, int32_t* status) {
  *status = 0;
  if (!lpa->fRecordExists) return false;
  Item setting{};
  hs()->getSetting(HOST_SETTING_DELETED, &setting);
  bool hideDeleted = setting.type == ITEM_LOGICAL && setting.v.l != 0;
  hs()->releaseValue(&setting);
  if (hideDeleted && lpa->fDeleted) return true;
  if (!lpa->fFilter) return false;
  ResultRecord saved = lpa->result;
  Item keep{};
  hs()->copyValue(&keep, &saved.value);
  int32_t r = SELF_EvaluateBlock(lpa, &lpa->filter.block);
  bool hidden = false;
  if (r != 0) {
    *status = r;
  } else if (lpa->result.value.type != ITEM_LOGICAL) {
    *status = raise(lpa, DBF_ERR_EXPR_TYPE, std::string("the filter \"") + lpa->filter.text +
                                                "\" does not give a logical value");
  } else {
    hidden = lpa->result.value.v.l == 0;
  }
  hs()->releaseValue(&lpa->result.value);
  lpa->result = saved;
  lpa->result.value = keep;
  return hidden;
}

int32_t dbfSkipHidden(WorkArea* lpa, int32_t direction) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = resolvePending(lpa);
  if (r != 0) return r;
  int32_t step = direction < 0 ? -1 : 1;
  uint32_t guard = 0;
  while (true) {
    bool hidden = isHiddenRecord(lpa, &r);
    if (r != 0) return r;
    if (!hidden) return 0;
    uint32_t before = lpa->recno;
    if ((r = SELF_MoveBy(lpa, step)) != 0) return r;
    if (step < 0 && (lpa->fBof || !lpa->fRecordExists)) {
      // Passed the first record: the first visible one, reporting BOF.
      if ((r = SELF_MoveFirst(lpa)) != 0) return r;
      lpa->fBof = 1;
      return 0;
    }
    // An order that does not advance would loop for ever.
    if (lpa->recno == before && ++guard > 2) return 0;
  }
}

/* Skip: single steps, each followed by passing hidden records. */
int32_t dbfSkip(WorkArea* lpa, int32_t n) {
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = resolvePending(lpa);
  if (r != 0) return r;
  if ((r = SELF_CommitRecord(lpa)) != 0) return r;
  lpa->fTop = lpa->fBottom = 0;
  if (n == 0) return SELF_MoveBy(lpa, 0);
  int32_t step = n < 0 ? -1 : 1;
  for (int64_t left = n < 0 ? -static_cast<int64_t>(n) : n; left > 0; --left) {
    if (step > 0 && lpa->fEof) break;
    bool wasReal = lpa->fRecordExists != 0;
    if ((r = SELF_MoveBy(lpa, step)) != 0) return r;
    if (step < 0 && (lpa->fBof || (wasReal && !lpa->fRecordExists))) {
      // Before the first record: stay on the first visible one with BOF.
      if ((r = SELF_MoveFirst(lpa)) != 0) return r;
      lpa->fBof = 1;
      break;
    }
    if ((r = SELF_SkipHidden(lpa, step)) != 0) return r;
    if (step < 0 && lpa->fBof) break;
    if (step > 0 && lpa->fEof) break;
  }
  return 0;
}

/* Filter. */

int32_t dbfSetFilter(WorkArea* lpa, FilterInfo* filter) {
  if (filter == nullptr) return raise(lpa, DBF_ERR_ARGUMENT, "SetFilter without a filter");
  if (filter->block.type != ITEM_BLOCK && filter->block.type != ITEM_NATIVE)
    return raise(lpa, DBF_ERR_ARGUMENT, "SetFilter needs a compiled condition");
  dbfClearFilter(lpa);
  hs()->copyValue(&lpa->filter.block, &filter->block);
  std::memcpy(lpa->filter.text, filter->text, sizeof lpa->filter.text);
  lpa->filter.text[sizeof lpa->filter.text - 1] = 0;
  lpa->fFilter = 1;
  return 0;
}

int32_t dbfClearFilter(WorkArea* lpa) {
  if (lpa->filter.block.type != ITEM_NONE) hs()->releaseValue(&lpa->filter.block);
  lpa->filter.block = Item{};
  lpa->filter.text[0] = 0;
  lpa->fFilter = 0;
  return 0;
}

int32_t dbfFilterText(WorkArea* lpa, Item* out) {
  const char* text = lpa->fFilter ? lpa->filter.text : "";
  hs()->putString(out, text, std::strlen(text));
  return 0;
}

int32_t dbfEvalFilter(WorkArea* lpa, uint32_t* visible) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  *visible = 1;
  if (!lpa->fFilter || !lpa->fRecordExists) return 0;
  // Only the filter: the deleted flag is set aside while it is evaluated.
  uint32_t deleted = lpa->fDeleted;
  lpa->fDeleted = 0;
  bool hidden = isHiddenRecord(lpa, &r);
  lpa->fDeleted = deleted;
  *visible = hidden ? 0 : 1;
  return r;
}

int32_t dbfIsHidden(WorkArea* lpa, uint32_t* hidden) {
  int32_t r = ensureLoaded(lpa);
  if (r != 0) return r;
  *hidden = isHiddenRecord(lpa, &r) ? 1 : 0;
  return r;
}

int32_t dbfCountVisible(WorkArea* lpa, uint32_t* count) {
  *count = 0;
  if (!isOpen(lpa)) return raiseNotOpen(lpa);
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  uint32_t saved = lpa->recno;
  if ((r = SELF_MoveFirst(lpa)) != 0) return r;
  uint32_t n = 0;
  while (!lpa->fEof) {
    ++n;
    if ((r = SELF_Skip(lpa, 1)) != 0) break;
  }
  *count = n;
  int32_t back = SELF_MoveToRecord(lpa, saved);
  return r != 0 ? r : back;
}

}  // namespace zx::rt::dbf
