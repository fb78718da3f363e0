/*
** Relations: a parent work area drives its children.  Every move of the
** parent marks each child's relation pending; the child resolves it
** before its next access (ResolveRelation, through the child's table so
** that a stacked driver can seek in its order).  In record-number order
** the relation's value is the record number to go to.
**
** RelationInfo records are allocated with the host's allocate service;
** the parent work area owns them from SetRelation on.
*/
#include <cstring>

#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

// A child that will move makes its own children pending too, so that a
// chain A -> B -> C follows A even when C is read before B.  Relations
// never form a cycle (SetRelation refuses one), so this ends.
void syncChildren(WorkArea* lpa) {
  for (RelationInfo* rel = lpa->relations; rel != nullptr; rel = rel->next) {
    if (rel->child == nullptr) continue;
    rel->child->lpdbriPending = rel;
    syncChildren(rel->child);
  }
}

namespace {

// True when following relations from child leads back to target.
bool reaches(WorkArea* from, WorkArea* target, int depth) {
  if (from == target) return true;
  if (depth > WA_MAX_AREAS) return true;
  for (RelationInfo* rel = from->relations; rel != nullptr; rel = rel->next)
    if (reaches(rel->child, target, depth + 1)) return true;
  return false;
}

}  // namespace

int32_t dbfSetRelation(WorkArea* lpa, RelationInfo* rel) {
  if (rel == nullptr || rel->child == nullptr)
    return raise(lpa, DBF_ERR_RELATION, "a relation needs a child work area");
  auto refuse = [&](const std::string& why) {
    if (rel->block.type != ITEM_NONE) hs()->releaseValue(&rel->block);
    hs()->free(rel);
    return raise(lpa, DBF_ERR_RELATION, why);
  };
  if (!isOpen(lpa)) return refuse("no table is open in the parent work area");
  if (!isOpen(rel->child)) return refuse("no table is open in the child work area");
  if (rel->block.type != ITEM_BLOCK && rel->block.type != ITEM_NATIVE)
    return refuse(std::string("the relation \"") + rel->text + "\" is not compiled");
  if (reaches(rel->child, lpa, 0))
    return refuse(std::string("the relation \"") + rel->text + "\" would make a cycle of relations");
  rel->parent = lpa;
  rel->next = nullptr;
  RelationInfo** tail = &lpa->relations;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = rel;
  rel->child->lpdbriPending = rel;
  return 0;
}

int32_t dbfClearRelations(WorkArea* lpa) {
  RelationInfo* rel = lpa->relations;
  lpa->relations = nullptr;
  while (rel != nullptr) {
    RelationInfo* next = rel->next;
    if (rel->child != nullptr && rel->child->lpdbriPending == rel) rel->child->lpdbriPending = nullptr;
    if (rel->block.type != ITEM_NONE) hs()->releaseValue(&rel->block);
    hs()->free(rel);
    rel = next;
  }
  return 0;
}

int32_t dbfRelationText(WorkArea* lpa, uint32_t n, Item* out) {
  RelationInfo* rel = lpa->relations;
  for (uint32_t i = 1; rel != nullptr && i < n; ++i) rel = rel->next;
  const char* text = (n >= 1 && rel != nullptr) ? rel->text : "";
  hs()->putString(out, text, std::strlen(text));
  return 0;
}

int32_t dbfRelationCount(WorkArea* lpa, uint32_t* count) {
  uint32_t n = 0;
  for (RelationInfo* rel = lpa->relations; rel != nullptr; rel = rel->next) ++n;
  *count = n;
  return 0;
}

int32_t dbfSyncChildren(WorkArea* lpa) {
  syncChildren(lpa);
  return 0;
}

int32_t dbfForceRelations(WorkArea* lpa) {
  for (RelationInfo* rel = lpa->relations; rel != nullptr; rel = rel->next) {
    if (rel->child == nullptr || rel->child->lpdbriPending == nullptr) continue;
    int32_t r = SELF_ResolveRelation(rel->child);
    if (r != 0) return r;
  }
  return 0;
}

// lpa is the child: the value goes to its result record.
int32_t dbfEvalRelation(WorkArea* lpa, RelationInfo* rel) {
  if (rel == nullptr || rel->parent == nullptr) return raise(lpa, DBF_ERR_RELATION, "EvalRelation without a relation");
  WorkArea* parent = rel->parent;
  int32_t r = SELF_EvaluateBlock(parent, &rel->block);
  if (r != 0) return r;
  if (parent == lpa) return 0;
  if (lpa->result.value.type != ITEM_NONE) hs()->releaseValue(&lpa->result.value);
  lpa->result.type = parent->result.type;
  lpa->result.length = parent->result.length;
  lpa->result.reserved = 0;
  hs()->copyValue(&lpa->result.value, &parent->result.value);
  return 0;
}

int32_t dbfResolveRelation(WorkArea* lpa) {
  RelationInfo* rel = lpa->lpdbriPending;
  if (rel == nullptr) return 0;
  lpa->lpdbriPending = nullptr;
  // The parent may itself wait for its own parent.
  int32_t r = rel->parent->lpdbriPending ? SELF_ResolveRelation(rel->parent) : 0;
  if (r == 0) r = SELF_EvalRelation(lpa, rel);
  if (r != 0 || rel->parent->fEof) {
    int32_t m = SELF_MoveToRecord(lpa, 0);
    return r != 0 ? r : m;
  }
  const Item& v = lpa->result.value;
  double n = 0;
  if (v.type == ITEM_INTEGER || v.type == ITEM_LONG) {
    n = static_cast<double>(v.v.l);
  } else if (v.type == ITEM_FLOAT) {
    n = v.v.d;
  } else {
    SELF_MoveToRecord(lpa, 0);
    return raise(lpa, DBF_ERR_EXPR_TYPE, std::string("the relation \"") + rel->text +
                                             "\" must give a record number while the child has no controlling order");
  }
  uint32_t recno = n >= 1 && n <= 4294967295.0 ? static_cast<uint32_t>(n) : 0;
  return SELF_MoveToRecord(lpa, recno);
}

}  // namespace zx::rt::dbf
