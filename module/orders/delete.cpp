/*
** Deleting an order: DeleteOrder removes one tag from an open bag of an
** exclusively opened, writable table.  The tag's pages go onto the bag's
** free list, its entry leaves the tag directory, the tags after it move
** down a slot, and the bag's header and tag table are written back at
** once.  Deleting the controlling order leaves the work area in natural
** order; the record stays current either way.
**
** The order is named as for focus: a tag name, optionally within a named
** bag; an order number, which with a bag name must lie in that bag; or no
** value, which means the controlling order.  A tag name or number that no
** open bag holds, and a bag name that names no open bag, are refused with
** 1152 and nothing is written; without a value in natural order (or when
** the named bag does not hold the controlling order) nothing is deleted.
*/
#include <stdio.h>
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "nav/nav.h"
#include "orders/create.h"
#include "orders/orders.h"

static const char* tableText(const WorkArea* lpa) { return zxHost()->symbolText(lpa->tableName); }

/* The bag whose path is bagName resolved beside the table (into path,
** HOST_PATH_MAX bytes); 0 when none. */
static uint32_t bagNamed(WorkArea* lpa, AreaExtension* ext, const char* bagName, char* path) {
  char tablePath[HOST_PATH_MAX];
  if (ResolveBagPath(lpa->tableName, bagName, path, tablePath, NULL) < 0) {
    snprintf(path, HOST_PATH_MAX, "%s", bagName);
    return 0;
  }
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (mdx != NULL && mdx->bagPath != NULL && zxSamePath(mdx->bagPath, path)) return i;
  }
  return 0;
}

static int isNumber(const Item* order) {
  return order->type == ITEM_INTEGER || order->type == ITEM_FLOAT || order->type == ITEM_LONG;
}

static int isZero(const Item* order) {
  return order->type == ITEM_FLOAT ? order->v.d == 0 : order->v.l == 0;
}

/* The order the request names, as a text for messages. */
static void describeOrder(const Item* order, char* out, size_t size) {
  const HostServices* host = zxHost();
  if (order->type == ITEM_STRING) {
    char name[MDX_TE_NAME_LEN * 4 + 1];
    host->stringCopy(order, name, sizeof name);
    snprintf(out, size, "tag %s", name);
  } else if (order->type == ITEM_FLOAT) {
    snprintf(out, size, "order %g", order->v.d);
  } else {
    snprintf(out, size, "order %lld", (long long)order->v.l);
  }
}

int32_t zxDeleteOrder(WorkArea* lpa, BagRequest* request) {
  const HostServices* host = zxHost();
  if (lpa->fShared) {
    return zxRaisef(lpa, ZX_ERR_SHARED, 0, tableText(lpa),
                    "orders are deleted only on a table opened exclusively");
  }
  /* A read-only bag cannot take the change: refused before the tag
  ** directory in memory parts from the file. */
  if (lpa->fReadOnly) {
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, tableText(lpa),
                    "the table is open read-only; no order can be deleted");
  }
  int32_t r = SELF_CommitRecord(lpa);
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || request == NULL) return r;

  const Item* order = &request->order;
  int named = order->type == ITEM_STRING || (isNumber(order) && !isZero(order));
  const char* bagName = request->bagName ? host->symbolText(request->bagName) : "";
  HostSymbol bagSymbol = bagName[0] != 0 ? request->bagName : NULL;
  char what[MDX_TE_NAME_LEN * 4 + 32];
  describeOrder(order, what, sizeof what);

  /* The bag named must be open. */
  char path[HOST_PATH_MAX];
  uint32_t bag = 0;
  if (bagSymbol != NULL && (bag = bagNamed(lpa, ext, bagName, path)) == 0) {
    if (!named) return r;
    return zxRaisef(lpa, ZX_ERR_NO_ORDER, 0, tableText(lpa), "no open order bag is %s; %s is not deleted",
                    path, what);
  }

  uint32_t slot = 0;
  if (named) {
    /* A number with a bag name counts across all bags and must lie in
    ** that bag, as for focus. */
    uint32_t n = ext->bagCount != 0 ? LookupOrder(lpa, order, bagSymbol) : 0;
    uint32_t found = 0;
    slot = zxSlotOfPosition(ext, n, &found);
    if (slot == 0 || (bag != 0 && found != bag)) {
      if (bag != 0)
        return zxRaisef(lpa, ZX_ERR_NO_ORDER, 0, tableText(lpa), "order bag %s holds no %s",
                        ext->bagList[bag - 1]->bagPath, what);
      return zxRaisef(lpa, ZX_ERR_NO_ORDER, 0, tableText(lpa), "no open order bag holds %s", what);
    }
    bag = found;
  } else {
    /* No order named: the controlling order, when there is one (in the
    ** named bag, when one is named).  A bag that is not active does not
    ** control, whatever tag it remembers. */
    if (ext->activeBag == 0 || ext->activeBag > ext->bagCount || (bag != 0 && bag != ext->activeBag))
      return r;
    bag = ext->activeBag;
    slot = ext->bagList[bag - 1]->ActiveTag;
    if (slot == 0 || slot > MDX_MAX_TAGS || !ext->bagList[bag - 1]->tagInUse[slot]) return r;
  }

  MdxFile* mdx = ext->bagList[bag - 1];
  char name[MDX_TE_NAME_LEN + 1];
  zxTagName(mdx, slot, name);
  /* Scopes set for the tag go with it (its memory may hold the next tag). */
  if (ext->scopeTag != NULL && ext->scopeTag == mdx->TagInfo[slot]) navReleaseScopes(ext);
  r = RemoveTag(mdx, name);
  mdx->fHeaderDirty = 1;
  if (r == 0 && ext->activeBag == bag && mdx->ActiveTag == 0) ext->activeBag = 0;
  if (CommitBag(mdx) != 0 && r == 0) {
    r = zxRaisef(lpa, ZX_ERR_CORRUPT, 0, mdx->bagPath ? mdx->bagPath : "",
                 "the order bag could not be written back after tag %s was deleted", name);
    /* Reported; the host's error state must not fail the next key change. */
    host->resetFileError();
  }
  return r;
}
