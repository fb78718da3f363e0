/*
** MoveFirst, MoveLast, MoveToRecord and MoveBy in the controlling order,
** and the scope test that follows each move.  Without a controlling order
** each is the parent's method.
**
** Frame of MoveFirst, MoveLast and MoveBy with an order: commit the record
** buffer (every tag is then current), lock a shared bag, work out the
** record number in the tag, load it through the parent's MoveToRecord,
** unlock.  MoveFirst and MoveLast pass over hidden records with SkipHidden
** inside the lock; MoveBy leaves that to its caller (the parent's Skip and
** SkipHidden step through this MoveBy).
**
** A record that the tag does not hold (a FOR condition it fails, a unique
** tag's duplicate) is stepped from the place its key gives it: the first
** step forward is the entry after that place, the first step back the
** entry before it.
**
** Layout: order and lock helpers, the methods.  The scope rules are in
** nav/scope.cpp.
*/
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "driver/hostview.h"
#include "lock/baglock.h"
#include "orders/maintain.h"
#include "nav/nav.h"

/* 1. Helpers. */

int32_t navControllingOrder(WorkArea* lpa, NavOrder* nav) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || ext->activeBag == 0 || ext->activeBag > ext->bagCount ||
      ext->activeBag > ZX_MAX_BAGS)
    return 0;
  MdxFile* mdx = ext->bagList[ext->activeBag - 1];
  if (mdx == NULL || mdx->ActiveTag == 0) return 0;
  nav->ext = ext;
  nav->mdx = mdx;
  nav->tag = mdxActiveTag(mdx);
  nav->top = nav->bottom = NULL;
  /* Scopes count only for the order they were set for, and only at its
  ** key length: a key of another tag is never compared. */
  if (nav->tag != NULL && ext->scopeBag == mdx && ext->scopeTag == nav->tag) {
    if (ext->topScopeLength == nav->tag->keyLength) nav->top = ext->topScope;
    if (ext->bottomScopeLength == nav->tag->keyLength) nav->bottom = ext->bottomScope;
  }
  return 1;
}

int32_t navLock(WorkArea* lpa, MdxFile* mdx) {
  mdxTakeDamage(mdx);  /* what earlier work met was that work's to report */
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext != NULL) ext->fOpeningBag = 0;
  return mdx->fShared ? LockForRead(lpa, mdx) : 0;
}

void navUnlock(MdxFile* mdx) {
  /* A read lock writes nothing, so letting it go cannot fail. */
  if (mdx->fShared) (void)UnlockMdx(mdx);
}

/* GO TOP or GO BOTTOM that ends on the phantom record found no record to
** show (an empty or conditional tag without keys, every key hidden): both
** ends at once, as the parent leaves record-number order. */
static void noVisibleRecord(WorkArea* lpa) {
  if (lpa->fEof) lpa->fBof = 1;
}

/* 2. The methods. */

int32_t zxMoveFirst(WorkArea* lpa) {
  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) return PARENT_MoveFirst(lpa);
  SELF_CommitRecord(lpa);
  lpa->fTop = 1;
  lpa->fBottom = 0;
  uint32_t opening = nav.ext->fOpeningBag;
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  uint32_t r = FindKey(nav.mdx, NULL, 0, MDX_FIND_FIRST);
  TagInfo* tag = nav.tag;
  /* An empty tag has no current key to hold against the scopes. */
  if (r != 0 && tag != NULL && (nav.top != NULL || nav.bottom != NULL)) {
    if (navBeforeTop(&nav)) r = FindKey(nav.mdx, nav.top, tag->keyLength, MDX_FIND_SOFT);
    if (r == 0 || navAfterBottom(&nav)) {
      r = 0;
      lpa->fTop = lpa->fBottom = 1;
    }
  }
  status = navMoveToEntry(lpa, nav.mdx, r);
  if (status == 0 && nav.mdx->damage.kind != MDX_DAMAGE_NONE) {
    if (!opening) return navFailDamaged(lpa, nav.mdx);
    /* The first position after a bag was opened: damage does not refuse
    ** the bag or the table, so that the index can still be checked and
    ** rebuilt; the table stands on the phantom record, and the first walk
    ** or seek in the tag meets the damage again and reports it. */
    mdxTakeDamage(nav.mdx);
    status = PARENT_MoveToRecord(lpa, 0);
  }
  if (status == 0) status = SELF_SkipHidden(lpa, 1);
  if (status == 0) noVisibleRecord(lpa);
  navUnlock(nav.mdx);
  return status;
}

int32_t zxMoveLast(WorkArea* lpa) {
  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) return PARENT_MoveLast(lpa);
  SELF_CommitRecord(lpa);
  lpa->fTop = 0;
  lpa->fBottom = 1;
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  uint32_t r = FindKey(nav.mdx, NULL, 0, MDX_FIND_LAST);
  TagInfo* tag = nav.tag;
  if (r != 0 && tag != NULL && (nav.top != NULL || nav.bottom != NULL)) {
    /* One search: behind every key up to the bottom scope, one step back. */
    if (navAfterBottom(&nav)) r = navLastNotAfter(nav.mdx, nav.bottom);
    if (r == 0 || navBeforeTop(&nav)) {
      r = 0;
      lpa->fTop = lpa->fBottom = 1;
    }
  }
  status = navMoveToEntry(lpa, nav.mdx, r);
  if (status == 0 && nav.mdx->damage.kind != MDX_DAMAGE_NONE) return navFailDamaged(lpa, nav.mdx);
  if (status == 0) status = SELF_SkipHidden(lpa, -1);
  if (status == 0) noVisibleRecord(lpa);
  navUnlock(nav.mdx);
  return status;
}

int32_t zxMoveToRecord(WorkArea* lpa, uint32_t recno) {
  SELF_CommitRecord(lpa);
  NavOrder nav;
  if (navControllingOrder(lpa, &nav) && nav.tag != NULL) nav.tag->Top = 0;
  return PARENT_MoveToRecord(lpa, recno);
}

int32_t zxMoveBy(WorkArea* lpa, int32_t n) {
  NavOrder nav;
  if (n == 0 || !navControllingOrder(lpa, &nav)) return PARENT_MoveBy(lpa, n);
  SELF_CommitRecord(lpa);
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  MdxFile* mdx = nav.mdx;
  uint32_t r = lpa->recno;
  if (lpa->fEof && nav.bottom != NULL && n < 0) {
    status = SELF_MoveLast(lpa);
    if (status != 0) {
      navUnlock(mdx);
      return status;
    }
    n++;
    r = lpa->recno;
  }
  TagInfo* tag = nav.tag;
  int32_t backFromPhantom = 0;
  int32_t side = 0;
  if (!lpa->fRecordExists) {
    if (n < 0) {
      r = FindKey(mdx, NULL, 0, MDX_FIND_LAST);
      backFromPhantom = 1;
      n++;
    } else {
      r = 0;
      n = 0;
    }
  } else if (tag != NULL && (tag->Top == 0 || tag->currentRecno != lpa->recno)) {
    /* No position, or one that another walk left on a different record.
    ** A record missing from a tag that must hold every record (reported)
    ** has no place to step from: the work area stays on it. */
    status = RelocateRecord(lpa, mdx, lpa->recno, &side);
    if (status != 0 && mdx->damage.kind != MDX_DAMAGE_NONE) return navFailDamaged(lpa, mdx);
    if (status != 0) {
      navUnlock(mdx);
      return status;
    }
  }
  /* A record the tag does not hold stands between two entries: the one
  ** the tag was left on is already the first step in its direction. */
  int32_t steps = n;
  if (tag != NULL && ((side > 0 && steps > 0) || (side < 0 && steps < 0))) {
    steps += side > 0 ? -1 : 1;
    r = tag->currentRecno;
  }
  if (steps != 0) r = SkipKeys(mdx, steps);
  int32_t hitTop = 0;
  r = ApplyScopes(&nav, n, r, &hitTop);
  status = navMoveToEntry(lpa, mdx, r);
  if (status == 0 && mdx->damage.kind != MDX_DAMAGE_NONE) return navFailDamaged(lpa, mdx);
  /* A step back from the phantom record that reaches no record (an empty
  ** tag) is before the first key; without BOF a backward walk would land
  ** on the phantom record again and again. */
  if (hitTop || (backFromPhantom && status == 0 && !lpa->fRecordExists)) lpa->fBof = 1;
  navUnlock(mdx);
  return status;
}
