/*
** The numbered list of orders of a work area and the choice of the
** controlling order.  Orders count from 1 over the open bags in their
** order, within a bag over its tag slots; a bag passed over counts its
** header's tag count.  Tag names compare without regard to case, bag
** names as resolved paths.
**
** Layout of this file:
**   1. helpers
**   2. LookupOrder, CopyOrderName, TagOfOrder, BagOfOrder
**   3. FocusOrder
*/
#include <string.h>
#include <strings.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "nav/nav.h"
#include "orders/orders.h"

/* 1. Helpers. */

/* The bag name resolved beside the table, in host memory; NULL when no
** name is given or it cannot be resolved (*failed then). */
static char* resolvedBag(WorkArea* lpa, HostSymbol bagName, int* failed) {
  const HostServices* host = zxHost();
  *failed = 0;
  // NULL with *failed at 0 means that any bag will do, so callers must test *failed and not the
  // pointer alone.
  if (bagName == NULL) return NULL;
  // One block holds two path buffers. The first half becomes the result, so the pointer returned
  // is the start of the block and freeing it releases both halves.
  char* paths = (char*)host->allocate(2 * HOST_PATH_MAX);
  if (paths == NULL ||
      ResolveBagPath(lpa->tableName, host->symbolText(bagName), paths, paths + HOST_PATH_MAX, NULL) < 0) {
    host->free(paths);
    *failed = 1;
    return NULL;
  }
  return paths;
}

static int bagIs(const MdxFile* mdx, const char* path) {
  return mdx != NULL && mdx->bagPath != NULL && zxSamePath(mdx->bagPath, path);
}

/* Whether the tag-table name of slot equals name (case ignored; both cut
** at 11 characters). */
static int tagNamed(const MdxFile* mdx, uint32_t slot, const char* name) {
  char stored[MDX_TE_NAME_LEN + 1];
  zxTagName(mdx, slot, stored);
  return strncasecmp(stored, name, MDX_TE_NAME_LEN) == 0;
}

// Turns an order value into a list position, dropping any fraction: 2.9 gives 2. A negative value
// also returns 0, so *negative is what separates it from a real 0, which asks for natural order.
// Floats above 4294967295 are held at UINT32_MAX, because converting them directly would be
// undefined.
static uint32_t valueNumber(const Item* order, int* negative) {
  *negative = 0;
  double d = order->type == ITEM_FLOAT ? order->v.d : (double)order->v.l;
  if (d < 0) {
    *negative = 1;
    return 0;
  }
  return d > 4294967295.0 ? UINT32_MAX : (uint32_t)d;
}

static int isNumber(const Item* order) {
  return order->type == ITEM_INTEGER || order->type == ITEM_FLOAT || order->type == ITEM_LONG;
}

/* Position of the controlling order, 0 in natural order. */
static uint32_t controllingPosition(AreaExtension* ext) {
  if (ext->activeBag == 0 || ext->activeBag > ext->bagCount) return 0;
  uint32_t count = 0;
  // Earlier bags add their header's tag count, while the active bag is counted slot by slot. With
  // 3 tags in bag 1 and slots 1, 2 and 5 in use in bag 2, active slot 5 is position 3 + 3 = 6.
  for (uint32_t i = 1; i < ext->activeBag; i++) count += ext->bagList[i - 1]->header[MDX_HDR_TAG_COUNT];
  MdxFile* mdx = ext->bagList[ext->activeBag - 1];
  if (mdx->ActiveTag == 0 || mdx->ActiveTag > MDX_MAX_TAGS || !mdx->tagInUse[mdx->ActiveTag]) return 0;
  for (uint32_t slot = 1; slot <= mdx->ActiveTag; slot++)
    if (mdx->tagInUse[slot]) count++;
  return count;
}

// Turns a position back into a bag and slot by counting in-use slots. With slots 1 and 4 used in
// bag 1 and slot 2 in bag 2, position 3 gives bag 2, slot 2. *bag is written only on success, so
// callers set it to 0 first.
uint32_t zxSlotOfPosition(AreaExtension* ext, uint32_t n, uint32_t* bag) {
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

/* 2. Lookup. */
char* CopyOrderName(const Item* order) {
  const HostServices* host = zxHost();
  if (order == NULL || order->type != ITEM_STRING) return NULL;
  size_t n = host->stringValueLength(order);
  char* copy = (char*)host->allocate(n + 1);
  if (copy == NULL) return NULL;
  host->stringCopy(order, copy, n + 1);
  // The name is adjusted in the copy, so the caller's value keeps its text. The caller frees the
  // copy.
  host->nameAdjust(copy);
  /* Tags are named without trailing blanks (creation drops them); a name
  ** taken from a character field carries them. */
  while (n > 0 && copy[n - 1] == ' ') copy[--n] = 0;
  return copy;
}

// Answers a 1-based position in the whole list, or 0 for no order. What is searched depends on the
// type of the order value and on whether a bag is named.
uint32_t LookupOrder(WorkArea* lpa, const Item* order, HostSymbol bagName) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || ext->bagCount == 0) return 0;
  int failed = 0;
  char* path = resolvedBag(lpa, bagName, &failed);
  // A bag name that cannot be resolved ends the search here; going on with a NULL path would
  // search every bag instead.
  if (failed) return 0;
  uint32_t result = 0;
  uint32_t count = 0;

  if (order->type == ITEM_STRING) {
    char* name = CopyOrderName(order);
    // The first match wins, so a tag name present in two bags gives the earlier one unless a bag
    // is named. An empty name matches nothing.
    for (uint32_t i = 1; name != NULL && name[0] != 0 && i <= ext->bagCount && result == 0; i++) {
      MdxFile* mdx = ext->bagList[i - 1];
      if (path != NULL && !bagIs(mdx, path)) {
        count += mdx->header[MDX_HDR_TAG_COUNT];
        continue;
      }
      for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
        if (!mdx->tagInUse[slot]) continue;
        count++;
        if (tagNamed(mdx, slot, name)) {
          result = count;
          break;
        }
      }
    }
    host->free(name);
  } else if (path != NULL) {
    for (uint32_t i = 1; i <= ext->bagCount; i++) {
      MdxFile* mdx = ext->bagList[i - 1];
      if (!bagIs(mdx, path)) {
        count += mdx->header[MDX_HDR_TAG_COUNT];
        continue;
      }
      if (isNumber(order)) {
        int negative;
        uint32_t n = valueNumber(order, &negative);
        // The number still counts over the whole list, not within the named bag. If bag 1 holds 3
        // tags and bag 2 is named, 4 finds its first tag, while 2 finds nothing because counting
        // there starts at 4.
        for (uint32_t slot = 1; n != 0 && slot <= MDX_MAX_TAGS; slot++) {
          if (mdx->tagInUse[slot] && ++count == n) {
            result = n;
            break;
          }
        }
      } else {
        // A bag named without a name or number stands for its first order.
        result = count + 1;
      }
      break;
    }
  } else if (isNumber(order)) {
    int negative;
    uint32_t n = valueNumber(order, &negative);
    // Zero asks for the controlling order; a negative number leaves the result at 0.
    if (n != 0) {
      uint32_t bag = 0;
      result = zxSlotOfPosition(ext, n, &bag) != 0 ? n : 0;
    } else if (!negative) {
      result = controllingPosition(ext);
    }
  } else {
    result = controllingPosition(ext);
    // With no order in control, a production bag in first place makes order 1 the default.
    if (ext->activeBag == 0 && ext->bagList[0]->header[MDX_HDR_PRODUCTION] != 0) result = 1;
  }
  host->free(path);
  return result;
}

TagInfo* TagOfOrder(WorkArea* lpa, const Item* order, HostSymbol bagName) {
  AreaExtension* ext = zxAreaExtension(lpa);
  uint32_t n = LookupOrder(lpa, order, bagName);
  uint32_t bag = 0;
  // ext can be NULL only when LookupOrder gave 0, and then it is not used.
  uint32_t slot = n != 0 ? zxSlotOfPosition(ext, n, &bag) : 0;
  return slot != 0 ? ext->bagList[bag - 1]->TagInfo[slot] : NULL;
}

MdxFile* BagOfOrder(WorkArea* lpa, const Item* order, HostSymbol bagName) {
  AreaExtension* ext = zxAreaExtension(lpa);
  uint32_t n = LookupOrder(lpa, order, bagName);
  uint32_t bag = 0;
  uint32_t slot = n != 0 ? zxSlotOfPosition(ext, n, &bag) : 0;
  return slot != 0 ? ext->bagList[bag - 1] : NULL;
}

/* 3. Focus. */
static int32_t noSuchOrder(WorkArea* lpa, AreaExtension* ext) {
  // A failed choice leaves the area in natural order; the former order is not restored.
  ext->activeBag = 0;
  return zxRaise(lpa, ZX_ERR_NO_ORDER, 0, zxHost()->symbolText(lpa->tableName));
}

int32_t zxFocusOrder(WorkArea* lpa, BagRequest* request) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return zxNoParent(lpa, SLOT_FocusOrder);
  const Item* order = &request->order;
  int negative = 0;

  if (ext->bagCount == 0) {
    host->putString(&request->result, "", 0);
    if (order->type == ITEM_NONE || (isNumber(order) && valueNumber(order, &negative) == 0 && !negative))
      return 0;
    return noSuchOrder(lpa, ext);
  }

  /* The name of the order in focus before this call. */
  char previous[MDX_TE_NAME_LEN + 1] = "";
  if (ext->activeBag != 0 && ext->activeBag <= ext->bagCount) {
    MdxFile* active = ext->bagList[ext->activeBag - 1];
    if (active->ActiveTag <= MDX_MAX_TAGS) zxTagName(active, active->ActiveTag, previous);
  }
  host->putString(&request->result, previous, strlen(previous));
  // Without an order value the call only asks for the name, so scopes, record and focus stay
  // untouched.
  if (order->type == ITEM_NONE) return 0;

  // The scopes belong to the order being left, so they go before the focus changes, even if the
  // new order is then not found.
  navReleaseScopes(ext);

  uint32_t bag = 0, slot = 0;
  if (order->type == ITEM_STRING) {
    int failed = 0;
    char* path = resolvedBag(lpa, request->bagName, &failed);
    char* name = CopyOrderName(order);
    for (uint32_t i = 1; !failed && name != NULL && name[0] != 0 && i <= ext->bagCount && slot == 0; i++) {
      MdxFile* mdx = ext->bagList[i - 1];
      if (path != NULL && !bagIs(mdx, path)) continue;
      for (uint32_t s = 1; s <= MDX_MAX_TAGS; s++) {
        if (mdx->tagInUse[s] && tagNamed(mdx, s, name)) {
          bag = i;
          slot = s;
          break;
        }
      }
    }
    host->free(name);
    host->free(path);
  } else if (isNumber(order)) {
    uint32_t n = valueNumber(order, &negative);
    // Choosing 0 commits the record and returns to natural order, whatever the commit returned.
    if (n == 0 && !negative) {
      int32_t r = zxCommitRecord(lpa);
      ext->activeBag = 0;
      return r;
    }
    if (!negative) slot = zxSlotOfPosition(ext, n, &bag);
  }
  // Slot 0 gathers all the misses: an unknown or empty name, an unresolved bag, a negative or too
  // large number, or a value of another type.
  if (slot == 0) return noSuchOrder(lpa, ext);

  // Pending changes are committed while the old order is still in focus. The switch goes ahead
  // even when the commit fails, and its status is returned.
  int32_t r = zxCommitRecord(lpa);
  ext->activeBag = bag;
  MdxFile* mdx = ext->bagList[bag - 1];
  mdx->ActiveTag = slot;
  // Dropping the tag's position makes the next move look up the current record's key afresh; the
  // record itself does not move.
  if (mdx->TagInfo[slot] != NULL) mdx->TagInfo[slot]->Top = 0;
  return r;
}
