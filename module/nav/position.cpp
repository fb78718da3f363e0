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
** Layout: order and lock helpers, ApplyScopes, the methods.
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
  return 1;
}

int32_t navLock(WorkArea* lpa, MdxFile* mdx) {
  return mdx->fShared ? LockForRead(lpa, mdx) : 0;
}

void navUnlock(MdxFile* mdx) {
  if (mdx->fShared) UnlockMdx(mdx);
}

/* The current key compared with a scope key, over the full key length. */
static int32_t compareScope(const TagInfo* tag, const uint8_t* scope) {
  return CompareKeys(tag->currentKey, scope, tag->keyLength, tag->keyType);
}

/* GO TOP or GO BOTTOM that ends on the phantom record found no record to
** show (an empty or conditional tag without keys, every key hidden): both
** ends at once, as the parent leaves record-number order. */
static void noVisibleRecord(WorkArea* lpa) {
  if (lpa->fEof) lpa->fBof = 1;
}

/* 2. ApplyScopes. */
uint32_t ApplyScopes(AreaExtension* ext, MdxFile* mdx, int32_t n, uint32_t r, int32_t* hitTop) {
  TagInfo* tag = mdxActiveTag(mdx);
  *hitTop = 0;
  if (tag == NULL || tag->currentKey == NULL) return r;
  if (ext->topScope != NULL) {
    if (compareScope(tag, ext->topScope) < 0) {
      if (ext->bottomScope != NULL && compareScope(tag, ext->bottomScope) > 0) {
        r = 0;
      } else {
        r = FindKey(mdx, ext->topScope, tag->keyLength, MDX_FIND_SOFT);
        if (n < 0) *hitTop = 1;
      }
    } else if (ext->bottomScope != NULL && compareScope(tag, ext->bottomScope) > 0) {
      r = 0;
    }
  }
  if (ext->bottomScope != NULL && compareScope(tag, ext->bottomScope) > 0) r = 0;
  return r;
}

/* 3. The methods. */

int32_t zxMoveFirst(WorkArea* lpa) {
  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) return PARENT_MoveFirst(lpa);
  SELF_CommitRecord(lpa);
  lpa->fTop = 1;
  lpa->fBottom = 0;
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  AreaExtension* ext = nav.ext;
  uint32_t r = FindKey(nav.mdx, NULL, 0, MDX_FIND_FIRST);
  TagInfo* tag = mdxActiveTag(nav.mdx);
  /* An empty tag has no current key to hold against the scopes. */
  if (r != 0 && tag != NULL) {
    if (ext->topScope != NULL && compareScope(tag, ext->topScope) < 0)
      r = FindKey(nav.mdx, ext->topScope, tag->keyLength, MDX_FIND_SOFT);
    if (ext->bottomScope != NULL && (r == 0 || compareScope(tag, ext->bottomScope) > 0)) {
      r = 0;
      lpa->fTop = lpa->fBottom = 1;
    }
  }
  status = PARENT_MoveToRecord(lpa, r);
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
  AreaExtension* ext = nav.ext;
  uint32_t r = FindKey(nav.mdx, NULL, 0, MDX_FIND_LAST);
  TagInfo* tag = mdxActiveTag(nav.mdx);
  if (r != 0 && tag != NULL) {
    if (ext->bottomScope != NULL && compareScope(tag, ext->bottomScope) > 0) {
      r = FindKey(nav.mdx, ext->bottomScope, ext->bottomScopeLength, MDX_FIND_EXACT);
      /* The walk ends: the last key lies beyond the scope.  A failed step
      ** (end of tag, damaged page) ends it as well. */
      while (compareScope(tag, ext->bottomScope) <= 0) {
        uint32_t next = SkipKeys(nav.mdx, 1);
        if (next == 0) break;
        r = next;
      }
      if (compareScope(tag, ext->bottomScope) != 0) r = SkipKeys(nav.mdx, -1);
    }
    if (ext->topScope != NULL && (r == 0 || compareScope(tag, ext->topScope) < 0)) {
      r = 0;
      lpa->fTop = lpa->fBottom = 1;
    }
  }
  status = PARENT_MoveToRecord(lpa, r);
  if (status == 0) status = SELF_SkipHidden(lpa, -1);
  if (status == 0) noVisibleRecord(lpa);
  navUnlock(nav.mdx);
  return status;
}

int32_t zxMoveToRecord(WorkArea* lpa, uint32_t recno) {
  SELF_CommitRecord(lpa);
  NavOrder nav;
  if (navControllingOrder(lpa, &nav)) {
    TagInfo* tag = mdxActiveTag(nav.mdx);
    if (tag != NULL) tag->Top = 0;
  }
  return PARENT_MoveToRecord(lpa, recno);
}

int32_t zxMoveBy(WorkArea* lpa, int32_t n) {
  NavOrder nav;
  if (n == 0 || !navControllingOrder(lpa, &nav)) return PARENT_MoveBy(lpa, n);
  SELF_CommitRecord(lpa);
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  AreaExtension* ext = nav.ext;
  MdxFile* mdx = nav.mdx;
  uint32_t r = lpa->recno;
  if (lpa->fEof && ext->bottomScope != NULL && n < 0) {
    SELF_MoveLast(lpa);
    n++;
    r = lpa->recno;
  }
  TagInfo* tag = mdxActiveTag(mdx);
  int32_t backFromPhantom = 0;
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
    /* No position, or one that another walk left on a different record. */
    RelocateRecord(lpa, mdx, lpa->recno);
  }
  if (n != 0) r = SkipKeys(mdx, n);
  int32_t hitTop = 0;
  r = ApplyScopes(ext, mdx, n, r, &hitTop);
  status = PARENT_MoveToRecord(lpa, r);
  /* A step back from the phantom record that reaches no record (an empty
  ** tag, a page that cannot be read, a last key naming a record the table
  ** does not hold) is before the first key; without BOF a backward walk
  ** would land on the phantom record again and again. */
  if (hitTop || (backFromPhantom && status == 0 && !lpa->fRecordExists)) lpa->fBof = 1;
  navUnlock(mdx);
  return status;
}
