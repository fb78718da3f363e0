/*
** Deleting an order: DeleteOrder removes one tag from an open bag of an
** exclusively opened table.  The tag's pages go onto the bag's free list,
** its entry leaves the tag directory, the tags after it move down a slot,
** and the bag's header and tag table are written back at once.  Deleting
** the controlling order leaves the work area in natural order; the record
** stays current either way.
*/
#include <string.h>
#include <strings.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "error/error.h"
#include "host/view.h"
#include "orders/create.h"
#include "orders/orders.h"

static char deleteText[120];  /* description of the raise; outlives it */

/* The bag (1-based) and slot of order position n; 0 when there is none. */
static uint32_t slotOfPosition(AreaExtension* ext, uint32_t n, uint32_t* bag) {
  uint32_t count = 0;
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS && n != 0; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
      if (!mdx->tagInUse[slot]) continue;
      if (++count == n) {
        *bag = i;
        return slot;
      }
    }
  }
  return 0;
}

/* The bag whose path is bagName resolved beside the table; 0 when none. */
static uint32_t bagNamed(WorkArea* lpa, AreaExtension* ext, const char* bagName) {
  static char path[HOST_PATH_MAX];
  static char tablePath[HOST_PATH_MAX];
  if (ResolveBagPath(lpa->tableName, bagName, path, tablePath, NULL) < 0) return 0;
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (mdx != NULL && mdx->bagPath != NULL && strcasecmp(mdx->bagPath, path) == 0) return i;
  }
  return 0;
}

int32_t zxDeleteOrder(WorkArea* lpa, BagRequest* request) {
  const HostServices* host = zxHost();
  if (lpa->fShared) {
    strncpy(deleteText, "orders are deleted only on a table opened exclusively", sizeof deleteText - 1);
    zxErrorInfo.description = deleteText;
    int32_t r = zxRaise(lpa, ZX_ERR_SHARED, 0, host->symbolText(lpa->tableName));
    return r != 0 ? r : -1;
  }
  int32_t r = SELF_CommitRecord(lpa);
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || ext->bagCount == 0 || request == NULL) return r;

  const char* bagName = request->bagName ? host->symbolText(request->bagName) : "";
  const Item* order = &request->order;
  uint32_t bag = 0;
  uint32_t orderSlot = 0;
  if (bagName[0] != 0) {
    bag = bagNamed(lpa, ext, bagName);
  } else {
    uint32_t n = LookupOrder(lpa, order, 0);
    orderSlot = slotOfPosition(ext, n, &bag);
  }
  if (bag == 0) return r;
  MdxFile* mdx = ext->bagList[bag - 1];

  char name[MDX_TE_NAME_LEN + 1];
  char* text = NULL;
  if (order->type == ITEM_STRING) {
    size_t n = host->stringValueLength(order);
    text = (char*)host->allocate(n + 1);
    if (text == NULL) return -1;
    host->stringCopy(order, text, n + 1);
  } else if (bagName[0] == 0 && orderSlot != 0) {
    zxTagName(mdx, orderSlot, name);
  } else {
    if (mdx->ActiveTag == 0) return 0;
    zxTagName(mdx, mdx->ActiveTag, name);
  }

  r = RemoveTag(mdx, text != NULL ? text : name);
  host->free(text);
  mdx->fHeaderDirty = 1;
  if (r == 0 && ext->activeBag == bag && mdx->ActiveTag == 0) ext->activeBag = 0;
  if (CommitBag(mdx) != 0 && r == 0) {
    strncpy(deleteText, "the order bag could not be written back after the deletion", sizeof deleteText - 1);
    zxErrorInfo.description = deleteText;
    r = zxRaise(lpa, ZX_ERR_CORRUPT, 0, mdx->bagPath ? mdx->bagPath : "");
    if (r == 0) r = -1;
  }
  return r;
}
