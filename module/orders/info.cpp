/*
** Order information: OrderQuery (slot 66) answers the host's questions
** about one order of the work area (its expressions, name, number, bag,
** flags, key size and the current record's key value) from the open bags'
** in-memory state.  Codes it does not answer go to the parent's OrderQuery
** with the same arguments.
**
** The key count and the current record's position among the keys (codes 3,
** 4 and 26) walk the order asked about in key order, under the bag lock
** when the bag is shared; asked of the controlling order they count only
** the keys inside its scopes.  The walk leaves that tag without a position,
** so the next move in it finds the current record's key again.
**
** ORDER_QUERY_GOTO_POSITION, a code of this host's own, goes the other
** way: to the n-th key of the controlling order, within its scopes, by the
** same walk.  It goes to the key's record as GO TO does, without passing
** over hidden records, so that the position read back is the one asked
** for.  OrderCount (slot 63) answers the number of orders of all bags.
**
** Layout of this file:
**   1. walking the numbered list of orders
**   2. numbers in order values
**   3. the answers
**   4. OrderQuery, OrderCount
*/
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "host/order_query.h"
#include "lock/baglock.h"
#include "mdx/mdx.h"
#include "mdx/mdx_format.h"
#include "nav/nav.h"
#include "orders/orders.h"
#include "orders/maintain.h"
#include "orders/verify.h"
#include "util/le.h"

/* An order found in the numbered list. */
typedef struct OrderPlace {
  MdxFile* mdx;   /* its bag; NULL when there is no such order */
  uint32_t slot;  /* its tag slot, 1..47 */
} OrderPlace;

/* 1. The numbered list: the bags in slot order, each bag's in-use slots in
** ascending order. */

static uint32_t infoBagOrders(const MdxFile* mdx) {
  uint32_t count = 0;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; ++slot)
    if (mdx->tagInUse[slot] && mdx->TagInfo[slot] && mdx->tagHeader[slot]) ++count;
  return count;
}

static int infoSlotUsable(const MdxFile* mdx, uint32_t slot) {
  return mdx->tagInUse[slot] && mdx->TagInfo[slot] && mdx->tagHeader[slot];
}

static uint32_t infoAllOrders(const AreaExtension* ext) {
  uint32_t count = 0;
  for (uint32_t b = 0; b < ext->bagCount && b < ZX_MAX_BAGS; ++b)
    if (ext->bagList[b]) count += infoBagOrders(ext->bagList[b]);
  return count;
}

/* The n-th order (1-based). */
static OrderPlace infoOrderAt(const AreaExtension* ext, uint32_t n) {
  OrderPlace place = {NULL, 0};
  uint32_t count = 0;
  if (n == 0) return place;
  for (uint32_t b = 0; b < ext->bagCount && b < ZX_MAX_BAGS; ++b) {
    MdxFile* mdx = ext->bagList[b];
    if (!mdx) continue;
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; ++slot) {
      if (!infoSlotUsable(mdx, slot)) continue;
      if (++count == n) {
        place.mdx = mdx;
        place.slot = slot;
        return place;
      }
    }
  }
  return place;
}

/* Position of the controlling order; 0 in natural order. */
static uint32_t infoControllingPosition(const AreaExtension* ext) {
  uint32_t active = ext->activeBag;
  if (active == 0 || active > ext->bagCount || active > ZX_MAX_BAGS) return 0;
  MdxFile* mdx = ext->bagList[active - 1];
  if (!mdx || mdx->ActiveTag == 0 || mdx->ActiveTag > MDX_MAX_TAGS || !infoSlotUsable(mdx, mdx->ActiveTag))
    return 0;
  uint32_t count = 0;
  for (uint32_t b = 0; b + 1 < active; ++b)
    if (ext->bagList[b]) count += infoBagOrders(ext->bagList[b]);
  for (uint32_t slot = 1; slot <= mdx->ActiveTag; ++slot)
    if (infoSlotUsable(mdx, slot)) ++count;
  return count;
}

/* 2. Numbers in order values. */

static int infoIsNumber(const Item* v) {
  return v->type == ITEM_INTEGER || v->type == ITEM_LONG || v->type == ITEM_FLOAT;
}

/* The value as a whole number; -1 for a float out of the 32-bit range. */
static int64_t infoNumber(const Item* v) {
  if (v->type == ITEM_FLOAT) {
    double d = v->v.d;
    if (!(d > -2147483648.0 && d < 4294967296.0)) return -1;
    return (int64_t)d;
  }
  return v->v.l;
}

/* 3. Answers. */

static void infoPutText(Item* result, const char* text, size_t limit) {
  if (!text) text = "";
  zxHost()->putString(result, text, strnlen(text, limit));
}

/* The current record's key value into the result; the EvaluateBlock status. */
static int32_t infoKeyValue(WorkArea* lpa, TagInfo* tag, Item* result) {
  /* The key value in the program's character set is what the evaluation
  ** gives before this driver's own EvaluateBlock turns texts into the
  ** table's set for the index: so the parent evaluates it, and no text is
  ** converted there and back (a conversion that need not give back the
  ** same text). */
  int32_t r = PARENT_EvaluateBlock(lpa, &tag->keyBlock);
  if (r != 0) return r;
  zxHost()->copyValue(result, &lpa->result.value);
  return 0;
}

/* Walks before a damaged tag could loop: the keys the file can hold as it
** is now (read under the lock). */
static uint64_t infoWalkLimit(const MdxFile* mdx, const TagInfo* tag) {
  uint64_t keysPerPage = tag->keysPerPage ? tag->keysPerPage : 1;
  uint64_t blocks = mdx->nextFreeBlock > mdx->fileBlocks ? mdx->nextFreeBlock : mdx->fileBlocks;
  return (blocks / MDX_PAGE_BLOCKS + 1) * keysPerPage;
}

/* The first key of the tag inside the scopes of scoped (NULL: the tag's
** first key); its record or 0. */
static uint32_t infoFirstKey(MdxFile* mdx, const NavOrder* scoped) {
  uint32_t r = FindKey(mdx, NULL, 0, MDX_FIND_FIRST);
  if (scoped == NULL) return r;
  if (r != 0 && navBeforeTop(scoped)) r = FindKey(mdx, scoped->top, scoped->tag->keyLength, MDX_FIND_SOFT);
  return r != 0 && navAfterBottom(scoped) ? 0 : r;
}

/* Walks the keys of the tag in slot of mdx from the first, within the
** scopes of scoped (NULL: all keys).  With recno non-zero the walk stops at
** that record's key and *answer is its 1-based position (the number of
** keys plus 1 when it has none); otherwise *answer is the number of keys.
** A walk longer than the file could hold keys means a damaged tag: error
** 1112 naming the bag.  0 or the raise result. */
static int32_t infoWalkKeys(WorkArea* lpa, MdxFile* mdx, uint32_t slot, uint32_t recno,
                            const NavOrder* scoped, uint32_t* answer) {
  TagInfo* tag = mdx->TagInfo[slot];
  /* The tag walked is the active one while the lock is taken, so that the
  ** lock reads its header (root) again, not the previously active tag's. */
  uint32_t saved = mdx->ActiveTag;
  mdx->ActiveTag = slot;
  if (mdx->fShared) {
    int32_t r = LockForRead(lpa, mdx);
    if (r != 0) {
      mdx->ActiveTag = saved;
      return r;
    }
  }
  uint64_t limit = infoWalkLimit(mdx, tag);
  uint64_t count = 0;
  int hit = 0;
  mdxTakeDamage(mdx);
  for (uint32_t found = infoFirstKey(mdx, scoped); found != 0 && count <= limit; found = NextKey(mdx)) {
    if (scoped != NULL && navAfterBottom(scoped)) break;
    ++count;
    if (recno != 0 && found == recno) {
      hit = 1;
      break;
    }
  }
  tag->Top = 0;
  /* A read lock writes nothing, so letting it go cannot fail. */
  if (mdx->fShared) (void)UnlockMdx(mdx);
  mdx->ActiveTag = saved;
  /* A count that stopped at a damaged page is no count. */
  if (mdx->damage.kind != MDX_DAMAGE_NONE) return navRaiseDamage(lpa, mdx);
  if (count > limit) return zxRaise(lpa, 1112, 0, mdx->bagPath);
  *answer = (uint32_t)(recno != 0 && !hit ? count + 1 : count);
  return 0;
}

/* ORDER_QUERY_GOTO_POSITION: the work area to the n-th key of the
** controlling order within its scopes, or to the phantom record. */
static int32_t infoGotoPosition(WorkArea* lpa, BagRequest* request) {
  const HostServices* hs = zxHost();
  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) {
    return zxRaisef(lpa, ZX_ERR_NO_ORDER, 0, hs->symbolText(lpa->tableName),
                    "a key position counts in the controlling order, and the table is in "
                    "record-number order; choose an order first");
  }
  const Item* value = &request->value;
  if (!infoIsNumber(value)) {
    zxPresetError(ZX_ERR_TYPE);
    zxErrorInfo.typeDetail = value->type;
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_DATATYPE, nav.mdx->bagPath,
                    "a key position is a number; give the position (1 for the first key)");
  }
  int64_t n = infoNumber(value);
  SELF_CommitRecord(lpa);
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  uint32_t r = 0;
  if (n >= 1 && nav.tag != NULL) {
    uint64_t limit = infoWalkLimit(nav.mdx, nav.tag);
    r = (uint64_t)n <= limit ? infoFirstKey(nav.mdx, &nav) : 0;
    for (int64_t k = 1; r != 0 && k < n && !navAfterBottom(&nav); k++) r = NextKey(nav.mdx);
    if (r != 0 && navAfterBottom(&nav)) r = 0;
  }
  status = navMoveToEntry(lpa, nav.mdx, r);
  if (status == 0 && nav.mdx->damage.kind != MDX_DAMAGE_NONE) return navFailDamaged(lpa, nav.mdx);
  lpa->fTop = lpa->fBottom = 0;
  if (nav.tag != NULL && !lpa->fRecordExists) nav.tag->Top = 0;
  navUnlock(nav.mdx);
  hs->putLogical(&request->result, lpa->fRecordExists != 0);
  return status;
}

/* ORDER_QUERY_NEXT_RECORDS: the records of up to n keys after the current
** record's in the controlling order, within its scopes, as zxMoveBy would
** reach them one step at a time; the work area stays where it is.  The
** tag is left on the last key listed, so the next move finds the current
** record's entry again. */
static int32_t infoNextRecords(WorkArea* lpa, BagRequest* request) {
  const HostServices* hs = zxHost();
  NavOrder nav;
  uint8_t listed[ORDER_QUERY_NEXT_LIMIT * 4];
  uint32_t count = 0;
  int64_t n = infoIsNumber(&request->value) ? infoNumber(&request->value) : 0;
  if (n > ORDER_QUERY_NEXT_LIMIT) n = ORDER_QUERY_NEXT_LIMIT;
  if (n < 1 || !navControllingOrder(lpa, &nav) || nav.tag == NULL || !lpa->fRecordExists) {
    hs->putString(&request->result, "", 0);
    return 0;
  }
  SELF_CommitRecord(lpa);
  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  MdxFile* mdx = nav.mdx;
  TagInfo* tag = nav.tag;
  int32_t side = 0;
  if (tag->Top == 0 || tag->currentRecno != lpa->recno) status = RelocateRecord(lpa, mdx, lpa->recno, &side);
  /* A record the tag does not hold stands before the entry the tag was
  ** left on (side +1), which is then the first step; behind every entry
  ** (side -1) there is none. */
  if (status == 0 && tag->Top != 0 && side >= 0) {
    uint32_t r = side > 0 ? tag->currentRecno : NextKey(mdx);
    while (r != 0 && !navAfterBottom(&nav)) {
      lePut32(listed + 4 * count, r);
      if (++count == (uint32_t)n) break;
      r = NextKey(mdx);
    }
  }
  navUnlock(mdx);
  if (status != 0) return mdx->damage.kind != MDX_DAMAGE_NONE ? navRaiseDamage(lpa, mdx) : status;
  if (mdx->damage.kind != MDX_DAMAGE_NONE) return navRaiseDamage(lpa, mdx);
  hs->putString(&request->result, (const char*)listed, 4 * count);
  return 0;
}

/* The checker's findings, one line each, gathered in host memory. */
typedef struct VerifyText {
  char* text;       /* NUL-terminated; NULL until the first line */
  size_t length;    /* bytes before the NUL */
  size_t capacity;  /* bytes allocated */
  int failed;       /* memory ran out: the answer is an error */
} VerifyText;

static void verifyLine(void* user, const char* line) {
  const HostServices* hs = zxHost();
  VerifyText* v = (VerifyText*)user;
  size_t n = strlen(line);
  if (v->failed) return;
  if (v->length + n + 2 > v->capacity) {
    size_t want = (v->length + n + 2) * 2;
    char* grown = (char*)hs->allocate(want);
    if (grown == NULL) {
      v->failed = 1;
      return;
    }
    if (v->text != NULL) {
      memcpy(grown, v->text, v->length);
      hs->free(v->text);
    }
    v->text = grown;
    v->capacity = want;
  }
  memcpy(v->text + v->length, line, n);
  v->length += n;
  v->text[v->length++] = '\n';
  v->text[v->length] = 0;
}

static int32_t verifyText(WorkArea* lpa, Item* result) {
  const HostServices* hs = zxHost();
  VerifyText v = {NULL, 0, 0, 0};
  int32_t found = VerifyOrders(lpa, verifyLine, &v);
  int32_t r = 0;
  if (found < 0 || v.failed)
    r = -1;
  else
    hs->putString(result, v.text != NULL ? v.text : "", v.length);
  if (v.text != NULL) hs->free(v.text);
  return r;
}

/* 4. OrderQuery, OrderCount. */

extern "C" int32_t zxOrderQuery(WorkArea* lpa, uint32_t code, BagRequest* request) {
  const HostServices* hs = zxHost();
  if (!request) return -1;
  if (code == ORDER_QUERY_EXTENSION) {
    hs->putString(&request->result, ".MDX", 4);
    return 0;
  }
  if (!lpa) return -1;  /* nothing else is known without a work area */
  AreaExtension* ext = zxAreaExtension(lpa);
  if (!ext) return PARENT_OrderQuery(lpa, code, request);
  Item* result = &request->result;
  int bagNamed = request->bagName && *hs->symbolText(request->bagName);

  switch (code) {
    case ORDER_QUERY_VERIFY:
      return verifyText(lpa, result);
    case ORDER_QUERY_GOTO_POSITION:
      return infoGotoPosition(lpa, request);
    case ORDER_QUERY_NEXT_RECORDS:
      return infoNextRecords(lpa, request);
    case ORDER_QUERY_NAME: {
      OrderPlace place = {NULL, 0};
      int64_t n = infoIsNumber(&request->order) ? infoNumber(&request->order) : 0;
      if (n == 0) {
        uint32_t active = infoControllingPosition(ext);
        if (active) place = infoOrderAt(ext, active);
      } else if (n > 0 && n <= 0xFFFFFFFF) {
        place = infoOrderAt(ext, (uint32_t)n);
      }
      if (!place.mdx) {
        hs->putString(result, "", 0);
        return 0;
      }
      char name[12];
      zxTagName(place.mdx, place.slot, name);
      hs->putString(result, name, strlen(name));
      return 0;
    }
    case ORDER_QUERY_BAG_ORDERS: {
      uint32_t n;
      if (!bagNamed && (request->order.type == ITEM_NONE || infoIsNumber(&request->order))) {
        int64_t v = request->order.type == ITEM_NONE ? 0 : infoNumber(&request->order);
        n = v > 0 && v <= 0xFFFFFFFF ? (uint32_t)v : 0;
      } else {
        n = LookupOrder(lpa, &request->order, request->bagName);
      }
      OrderPlace place = infoOrderAt(ext, n);
      hs->putInteger(result, place.mdx ? infoBagOrders(place.mdx) : infoAllOrders(ext));
      return 0;
    }
    case ORDER_QUERY_CONDITION: case ORDER_QUERY_KEY: case ORDER_QUERY_NUMBER:
    case ORDER_QUERY_BAG_PATH: case ORDER_QUERY_OPENED_NAME: case ORDER_QUERY_HANDLE:
    case ORDER_QUERY_DESCENDING: case ORDER_QUERY_HAS_FOR: case ORDER_QUERY_KEY_TYPE:
    case ORDER_QUERY_KEY_LENGTH: case ORDER_QUERY_DECIMALS: case ORDER_QUERY_KEY_VALUE:
    case ORDER_QUERY_UNIQUE: case ORDER_QUERY_POSITION: case ORDER_QUERY_POSITION_TOO:
    case ORDER_QUERY_KEY_COUNT:
      break;
    default:
      return PARENT_OrderQuery(lpa, code, request);
  }

  uint32_t n = LookupOrder(lpa, &request->order, request->bagName);
  OrderPlace place = infoOrderAt(ext, n);
  MdxFile* mdx = place.mdx;
  TagInfo* tag = mdx ? mdx->TagInfo[place.slot] : NULL;
  const uint8_t* header = mdx ? mdx->tagHeader[place.slot] : NULL;

  switch (code) {
    case ORDER_QUERY_CONDITION:
      if (tag && tag->fHasCondition)
        infoPutText(result, (const char*)header + MDX_TH_CONDITION, MDX_TH_CONDITION_MAX);
      else
        hs->putString(result, "", 0);
      return 0;
    case ORDER_QUERY_KEY:
      if (tag) infoPutText(result, (const char*)header + MDX_TH_KEY_EXPR, MDX_TH_KEY_EXPR_MAX);
      else hs->putString(result, "", 0);
      return 0;
    case ORDER_QUERY_NUMBER:
      hs->putInteger(result, mdx ? n : 0);
      return 0;
    case ORDER_QUERY_BAG_PATH:
      infoPutText(result, mdx ? mdx->bagPath : NULL, HOST_PATH_MAX);
      return 0;
    case ORDER_QUERY_OPENED_NAME:
      infoPutText(result, mdx ? mdx->openedName : NULL, HOST_PATH_MAX);
      return 0;
    case ORDER_QUERY_HANDLE:
      hs->releaseValue(result);
      result->type = ITEM_HANDLE;
      result->v.l = mdx ? mdx->handle : 0;
      return 0;
    case ORDER_QUERY_DESCENDING:
      hs->putLogical(result, tag ? tag->fDescending != 0 : 0);
      return 0;
    case ORDER_QUERY_HAS_FOR:
      hs->putLogical(result, tag ? tag->fHasCondition != 0 : 0);
      return 0;
    case ORDER_QUERY_UNIQUE:
      hs->putLogical(result, tag ? tag->fUnique != 0 : 0);
      return 0;
    case ORDER_QUERY_KEY_LENGTH:
      if (tag) hs->putInteger(result, tag->keyLength);
      return 0;
    case ORDER_QUERY_DECIMALS:
      if (tag) hs->putInteger(result, tag->decimals);
      return 0;
    case ORDER_QUERY_KEY_COUNT:
    case ORDER_QUERY_POSITION:
    case ORDER_QUERY_POSITION_TOO: {
      uint32_t answer = 0;
      if (tag) {
        /* the position needs the record's own number: the phantom has no key */
        uint32_t recno = code == ORDER_QUERY_KEY_COUNT ? 0 : (lpa->fRecordExists ? lpa->recno : 0xFFFFFFFFu);
        /* The scopes belong to the controlling order alone. */
        NavOrder nav;
        int controlling = navControllingOrder(lpa, &nav) && nav.mdx == mdx &&
                          nav.mdx->ActiveTag == place.slot && nav.tag == tag;
        const NavOrder* scoped = controlling && (nav.top != NULL || nav.bottom != NULL) ? &nav : NULL;
        int32_t r = infoWalkKeys(lpa, mdx, place.slot, recno, scoped, &answer);
        if (r != 0) return r;
      }
      hs->putInteger(result, answer);
      return 0;
    }
    case ORDER_QUERY_KEY_VALUE:
    case ORDER_QUERY_KEY_TYPE: {
      if (!tag) return -1;
      int32_t r = infoKeyValue(lpa, tag, result);
      if (r == 0 && code == ORDER_QUERY_KEY_TYPE) {
        uint32_t type = result->type;
        hs->putInteger(result, type);
      }
      return r;
    }
  }
  return 0;
}

extern "C" int32_t zxOrderCount(WorkArea* lpa, uint32_t* count) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return PARENT_OrderCount(lpa, count);
  if (count == NULL) return -1;
  *count = infoAllOrders(ext);
  return 0;
}
