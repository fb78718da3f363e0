/*
** Damage met while walking or seeking, raised as an error.
**
** The engine's searches and steps end with nothing found when they meet a
** page that cannot be sound (mdx/mdx1.cpp), and note what they met in the
** bag.  Navigation takes that note after its engine work: nothing found in
** a damaged tag is not an empty order or a key that is absent, so the
** method fails with error 1112 naming the index file and the tag, saying
** what is wrong and what to do.
*/
#include <stdio.h>

#include "driver/parent.h"
#include "error/error.h"
#include "nav/nav.h"
#include "orders/orders.h"
#include "util/le.h"

static void describe(const MdxFile* mdx, const MdxDamage* d, char* what, size_t size) {
  uint64_t block = d->position / MDX_BLOCK_SIZE;
  switch (d->kind) {
    case MDX_DAMAGE_ROOT: {
      const uint8_t* th = d->slot <= MDX_MAX_TAGS ? mdx->tagHeader[d->slot] : NULL;
      snprintf(what, size, "its root page (block %u) is not a page of the file",
               th != NULL ? (unsigned)leGet32(th + MDX_TH_ROOT) : (unsigned)block);
      break;
    }
    case MDX_DAMAGE_CHILD:
      snprintf(what, size, "a branch page names block %llu, which is not a page of the file",
               (unsigned long long)block);
      break;
    case MDX_DAMAGE_COUNT:
      snprintf(what, size, "the page at block %llu counts %u keys, more than a page holds",
               (unsigned long long)block, (unsigned)d->detail);
      break;
    case MDX_DAMAGE_LOOP:
      snprintf(what, size, "its pages lead back to themselves (at block %llu)",
               (unsigned long long)block);
      break;
    case MDX_DAMAGE_ENTRY:
      snprintf(what, size, "entry %u of the page at block %llu names record 0", (unsigned)d->detail,
               (unsigned long long)block);
      break;
    case MDX_DAMAGE_RECORD:
      snprintf(what, size, "an entry names record %u, which the table does not have",
               (unsigned)d->detail);
      break;
    default:
      snprintf(what, size, "the page at block %llu cannot be read", (unsigned long long)block);
      break;
  }
}

int32_t navRaiseDamage(WorkArea* lpa, MdxFile* mdx) {
  if (mdx == NULL || mdx->damage.kind == MDX_DAMAGE_NONE) return 0;
  MdxDamage d = mdxTakeDamage(mdx);
  char name[MDX_TE_NAME_LEN + 1] = "";
  if (d.slot >= 1 && d.slot <= MDX_MAX_TAGS) zxTagName(mdx, d.slot, name);
  char what[160];
  describe(mdx, &d, what, sizeof what);
  const char* file = mdx->bagPath != NULL ? mdx->bagPath : "";
  if (d.kind == MDX_DAMAGE_READ) {
    zxErrorInfo.systemCode = d.detail;
    return zxRaisef(lpa, ZX_ERR_CORRUPT, ZX_GENERAL_READ, file,
                    "tag %s of %s cannot be read: %s; nothing was changed", name, file, what);
  }
  return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, file,
                  "tag %s of %s is damaged: %s; zeltix check on the table shows the damage, and "
                  "REINDEX rebuilds the index from the table",
                  name, file, what);
}

int32_t navMoveToEntry(WorkArea* lpa, MdxFile* mdx, uint32_t recno) {
  int32_t r = PARENT_MoveToRecord(lpa, recno);
  if (r == 0 && recno != 0 && !lpa->fRecordExists) {
    TagInfo* tag = mdxActiveTag(mdx);
    uint64_t page = tag != NULL && tag->Top != 0 ? tag->Stack[tag->Top].page : 0;
    mdxNoteDamage(mdx, MDX_DAMAGE_RECORD, page, recno);
  }
  return r;
}

int32_t navFailDamaged(WorkArea* lpa, MdxFile* mdx) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag != NULL) tag->Top = 0;
  /* The damage is the error to report; the phantom record needs no read
  ** that could fail. */
  (void)PARENT_MoveToRecord(lpa, 0);
  lpa->fFound = 0;
  navUnlock(mdx);
  return navRaiseDamage(lpa, mdx);
}
