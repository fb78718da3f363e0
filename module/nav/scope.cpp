/*
** Scopes: the range of keys of the controlling order that positioning,
** seeking and counting show.  SetScope (slot 42), ClearScope (51) and
** ScopeInfo (55); the comparisons every scope rule makes; ApplyScopes,
** which holds a move's result against the range.
**
** Rules:
**   (1) A scope key is a key of the controlling tag, built from the value
**       as a seek key is (type checked, converted to the table's character
**       set), over the tag's full key length; every comparison with it is
**       made over that length and in the tag's order.
**   (2) A character value shorter than the key stands for every key that
**       begins with it.  The end of the range that comes first in tag order
**       keeps the blanks a key is padded with; the end that comes last is
**       padded with 0xFF.  On an ascending tag that pads the bottom scope,
**       on a descending one the top scope: top "B", bottom "C" shows every
**       key from "B" through the last that begins with "C".
**   (3) Scopes belong to the order they were set for (extension fields
**       scopeBag and scopeTag).  They are given back whenever the
**       controlling order changes; until then navControllingOrder hands
**       them out only while that order controls, and only when their
**       length is still the tag's key length, so a key of another tag is
**       never compared.
**   (4) An inverted range (top after bottom) shows no key: every
**       positioning ends on the phantom record.
**
** Layout: ownership, comparisons, ApplyScopes, the methods.
*/
#include <string.h>

#include "driver/area.h"
#include "driver/hostview.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "nav/nav.h"
#include "orders/orders.h"

/* 1. Ownership. */

void navReleaseScopes(AreaExtension* ext) {
  const HostServices* host = zxHost();
  host->free(ext->topScope);
  host->free(ext->bottomScope);
  ext->topScope = ext->bottomScope = NULL;
  ext->topScopeLength = ext->bottomScopeLength = 0;
  if (ext->topScopeValue.type != ITEM_NONE) host->releaseValue(&ext->topScopeValue);
  if (ext->bottomScopeValue.type != ITEM_NONE) host->releaseValue(&ext->bottomScopeValue);
  ext->scopeBag = NULL;
  ext->scopeTag = NULL;
}

/* One side given back; the owner goes with the last side. */
static void releaseSide(AreaExtension* ext, uint32_t which) {
  const HostServices* host = zxHost();
  uint8_t** key = which == SCOPE_TOP ? &ext->topScope : &ext->bottomScope;
  Item* value = which == SCOPE_TOP ? &ext->topScopeValue : &ext->bottomScopeValue;
  host->free(*key);
  *key = NULL;
  if (which == SCOPE_TOP) ext->topScopeLength = 0;
  else ext->bottomScopeLength = 0;
  if (value->type != ITEM_NONE) host->releaseValue(value);
  if (ext->topScope == NULL && ext->bottomScope == NULL) {
    ext->scopeBag = NULL;
    ext->scopeTag = NULL;
  }
}

/* 2. Comparisons. */

int32_t navCompareScope(const TagInfo* tag, const uint8_t* key, const uint8_t* scope) {
  int32_t c = CompareKeys(key, scope, tag->keyLength, tag->keyType);
  return tag->fDescending ? -c : c;
}

int32_t navBeforeTop(const NavOrder* nav) {
  return nav->top != NULL && nav->tag != NULL &&
         navCompareScope(nav->tag, nav->tag->currentKey, nav->top) < 0;
}

int32_t navAfterBottom(const NavOrder* nav) {
  return nav->bottom != NULL && nav->tag != NULL &&
         navCompareScope(nav->tag, nav->tag->currentKey, nav->bottom) > 0;
}

/* The search behind every key that does not come after key lands on no
** entry; the step back from there is the last such key. */
uint32_t navLastNotAfter(MdxFile* mdx, const uint8_t* key) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL) return 0;
  FindKey(mdx, key, tag->keyLength, MDX_FIND_AFTER);
  return PrevKey(mdx);
}

/* 3. ApplyScopes.  After a walk that passed an end the current key is the
** last key reached.  A move that ends before the top scope enters the
** range at its first key (a backward one reports beginning of file); a
** backward move that ends after the bottom scope enters it at its last
** key, as a forward one enters at the first; a forward move that ends
** after the bottom scope is at the end. */
uint32_t ApplyScopes(const NavOrder* nav, int32_t n, uint32_t r, int32_t* hitTop) {
  TagInfo* tag = nav->tag;
  *hitTop = 0;
  if (tag == NULL || tag->currentKey == NULL || (nav->top == NULL && nav->bottom == NULL)) return r;
  if (navBeforeTop(nav)) {
    if (navAfterBottom(nav)) {
      r = 0;
    } else {
      r = FindKey(nav->mdx, nav->top, tag->keyLength, MDX_FIND_SOFT);
      if (n < 0) *hitTop = 1;
    }
  } else if (n < 0 && navAfterBottom(nav)) {
    r = navLastNotAfter(nav->mdx, nav->bottom);
    if (r != 0 && navBeforeTop(nav)) r = 0;
  }
  if (navAfterBottom(nav)) r = 0;
  return r;
}

/* 4. The methods. */

int32_t zxSetScope(WorkArea* lpa, ScopeRequest* request) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return PARENT_SetScope(lpa, request);
  if (request == NULL) return -1;
  const char* table = host->symbolText(lpa->tableName);
  if (request->which != SCOPE_TOP && request->which != SCOPE_BOTTOM) {
    return zxRaisef(lpa, ZX_ERR_TYPE, 0, table,
                    "scope side %u is neither the top (0) nor the bottom (1); no scope was changed",
                    (unsigned)request->which);
  }
  uint32_t type = host->valueType(&request->value);
  if (type == ITEM_NONE) {
    releaseSide(ext, request->which);
    return 0;
  }

  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) {
    return zxRaisef(lpa, ZX_ERR_NO_ORDER, 0, table,
                    "a scope limits the controlling order, and the table is in record-number order; "
                    "choose an order first");
  }
  char name[MDX_TE_NAME_LEN + 1];
  zxTagName(nav.mdx, nav.mdx->ActiveTag, name);
  TagInfo* tag = nav.tag;
  if (tag == NULL) {
    return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, nav.mdx->bagPath ? nav.mdx->bagPath : "",
                    "the header of tag %s is damaged, so no scope can be set on it; rebuild the index",
                    name);
  }
  if (!navValueFitsKey(type, tag->keyType)) {
    zxPresetError(ZX_ERR_TYPE);
    zxErrorInfo.typeDetail = type;
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_DATATYPE, nav.mdx->bagPath ? nav.mdx->bagPath : "",
                    "the scope of tag %s is given as %s, but the tag's keys are %s; give a %s value",
                    name, navValueKind(type), navKeyKind(tag->keyType), navKeyKind(tag->keyType));
  }
  uint8_t* key = (uint8_t*)host->allocate(tag->keyLength + MDX_KEY_SPARE);
  if (key == NULL) {
    return zxRaisef(lpa, ZX_ERR_NO_MEMORY, 0, nav.mdx->bagPath ? nav.mdx->bagPath : "",
                    "no memory for a scope key of tag %s; no scope was changed", name);
  }
  navBuildSeekKey(lpa, tag, &request->value, key);
  if (type == ITEM_STRING) {
    size_t n = host->stringValueLength(&request->value);
    if (n > tag->keyLength) n = tag->keyLength;
    int lastInTagOrder = (request->which == SCOPE_BOTTOM) != (tag->fDescending != 0);
    if (lastInTagOrder) memset(key + n, 0xFF, tag->keyLength - n);
  }

  /* Scopes left from another order are given up with the new one. */
  if (ext->scopeBag != nav.mdx || ext->scopeTag != tag) navReleaseScopes(ext);
  releaseSide(ext, request->which);
  if (request->which == SCOPE_TOP) {
    ext->topScope = key;
    ext->topScopeLength = tag->keyLength;
    host->copyValue(&ext->topScopeValue, &request->value);
  } else {
    ext->bottomScope = key;
    ext->bottomScopeLength = tag->keyLength;
    host->copyValue(&ext->bottomScopeValue, &request->value);
  }
  ext->scopeBag = nav.mdx;
  ext->scopeTag = tag;
  return 0;
}

int32_t zxClearScope(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return PARENT_ClearScope(lpa);
  navReleaseScopes(ext);
  return 0;
}

int32_t zxScopeInfo(WorkArea* lpa, uint32_t which, Item* out) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return PARENT_ScopeInfo(lpa, which, out);
  if (out == NULL) return -1;
  const HostServices* host = zxHost();
  NavOrder nav;
  const Item* value = NULL;
  if (navControllingOrder(lpa, &nav)) {
    if (which == SCOPE_TOP && nav.top != NULL) value = &ext->topScopeValue;
    if (which == SCOPE_BOTTOM && nav.bottom != NULL) value = &ext->bottomScopeValue;
  }
  if (value != NULL)
    host->copyValue(out, value);
  else if (out->type != ITEM_NONE)
    host->releaseValue(out);
  return 0;
}
