/*
** SeekKey in the controlling order and ResolveRelation by seek.
**
** The seek key is built like a stored key (in the table's character set
** when conversion is on), into the tag's new-key buffer.  A string shorter
** than the key length is sought as a prefix: the search compares only its
** own characters.  When the program does not order texts by bytes, a short
** string is searched as a soft search with the byte 0x01 behind it, and the
** key reached is verified with sentinel bytes at the first position past
** the string, so that a key which differs from it only in weights the
** program ignores still counts as found.  On a descending tag the search
** puts 0xFF behind the string instead, the byte that comes first there.
**
** A seek never leaves the scopes: the key reached is held against them,
** one that lies before the top scope is replaced by the scope's first key
** and one after the bottom scope by nothing (the phantom record); the key
** reached is then verified, so an exact seek finds only a key inside the
** scopes.  With the request's last flag the seek goes to the last record
** with the key: behind every key that does not come after it, one step
** back (compared over the value's own characters; the sentinel method is
** not used).  A soft seek with the last flag that finds no such key goes
** where a soft seek goes.
**
** Layout: helpers, the two searches, SeekKey, ResolveRelation.
*/
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/assert.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "host/dbf_format.h"

#include "nav/nav.h"
#include "orders/orders.h"

/* 1. Helpers. */

void navBuildSeekKey(WorkArea* lpa, TagInfo* tag, const Item* value, uint8_t* out) {
  const HostServices* host = zxHost();
  KeyConversion conversion;
  conversion.toTable = (lpa->fNoConversion == 0 && host->readOption(HOST_OPTION_CONVERT) != 0) ? 1 : 0;
  conversion.language = lpa->tableHeader[DBF_HDR_LANGUAGE];
  BuildKey(value, tag->keyLength, tag->decimals, &conversion, out);
}

/* The seek key from value into tag->newKey. */
static void buildSeekKey(WorkArea* lpa, TagInfo* tag, const Item* value) {
  navBuildSeekKey(lpa, tag, value, tag->newKey);
}

int32_t navValueFitsKey(uint32_t type, char keyType) {
  switch (keyType) {
    case 'C': return type == ITEM_STRING;
    case 'N':
    case 'F': return type == ITEM_INTEGER || type == ITEM_FLOAT || type == ITEM_LONG;
    case 'D': return type == ITEM_DATE;
    default: return 0;
  }
}

const char* navKeyKind(char keyType) {
  switch (keyType) {
    case 'C': return "character";
    case 'D': return "date";
    default: return "numeric";
  }
}

const char* navValueKind(uint32_t type) {
  switch (type) {
    case ITEM_STRING: return "a character value";
    case ITEM_DATE: return "a date";
    case ITEM_INTEGER: case ITEM_FLOAT: case ITEM_LONG: return "a number";
    case ITEM_LOGICAL: return "a logical value";
    default: return "a value of another type";
  }
}

/* The relation's value as the program's text.  A parent on this driver
** hands strings back in its table's character set; the seek key is
** converted while it is built, so that text would be converted twice. */
static void relationTextToProgram(WorkArea* lpa, WorkArea* parent) {
  const HostServices* host = zxHost();
  if (parent == NULL || lpa->result.type != ITEM_STRING || parent->fNoConversion != 0 ||
      parent->methods == NULL || parent->methods[SLOT_EvaluateBlock] != RDD_ENTRY(zxEvaluateBlock) ||
      host->readOption(HOST_OPTION_CONVERT) == 0)
    return;
  size_t length = host->stringValueLength(&lpa->result.value);
  if (length == 0) return;
  char* text = (char*)host->allocate(length);
  if (text == NULL) return;
  memcpy(text, host->stringText(&lpa->result.value), length);
  host->textFromTable(text, text, length, parent->tableHeader[DBF_HDR_LANGUAGE]);
  host->releaseValue(&lpa->result.value);
  host->putString(&lpa->result.value, text, length);
  lpa->result.type = ITEM_STRING;
  lpa->result.length = (uint32_t)length;
  host->free(text);
}

/* 2. The two searches.  Each leaves the tag on the entry it returns. */

/* The first entry inside the scopes whose key does not come before key
** (over length; mode soft or exact); 0 when there is none. */
static uint32_t seekFirst(const NavOrder* nav, const uint8_t* key, uint32_t length, int32_t mode) {
  uint32_t r = FindKey(nav->mdx, key, length, mode);
  if (r != 0 && navBeforeTop(nav)) r = FindKey(nav->mdx, nav->top, nav->tag->keyLength, MDX_FIND_SOFT);
  if (r != 0 && navAfterBottom(nav)) r = 0;
  return r;
}

/* The last entry inside the scopes whose key does not come after key
** (over length); 0 when there is none. */
static uint32_t seekLast(const NavOrder* nav, const uint8_t* key, uint32_t length) {
  FindKey(nav->mdx, key, length, MDX_FIND_AFTER);
  uint32_t r = PrevKey(nav->mdx);
  if (r != 0 && navAfterBottom(nav)) r = navLastNotAfter(nav->mdx, nav->bottom);
  if (r != 0 && navBeforeTop(nav)) r = 0;
  return r;
}

/* 3. SeekKey. */
int32_t navSeekKey(WorkArea* lpa, SeekRequest* request) {
  const HostServices* host = zxHost();
  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) return PARENT_MoveToRecord(lpa, 0);
  const Item* value = &request->key->value;
  uint32_t soft = request->soft != 0;
  int32_t last = request->last != 0;
  SELF_CommitRecord(lpa);

  TagInfo* tag = nav.tag;
  if (tag == NULL || tag->newKey == NULL || tag->currentKey == NULL) {
    int32_t moved = PARENT_MoveToRecord(lpa, 0);
    lpa->fFound = 0;
    return moved;
  }
  /* A value of another type than the order's keys would be compared as
  ** bytes of a different encoding and land anywhere. */
  uint32_t type = host->valueType(value);
  if (!navValueFitsKey(type, tag->keyType)) {
    const char* bag = nav.mdx->bagPath != NULL ? nav.mdx->bagPath : "";
    char name[MDX_TE_NAME_LEN + 1];
    zxTagName(nav.mdx, nav.mdx->ActiveTag, name);
    zxPresetError(ZX_ERR_TYPE);
    zxErrorInfo.typeDetail = type;
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_DATATYPE, bag,
                    "the key sought in tag %s is %s, but the tag's keys are %s; seek a %s value", name,
                    navValueKind(type), navKeyKind(tag->keyType), navKeyKind(tag->keyType));
  }

  Item setting;
  memset(&setting, 0, sizeof setting);
  host->getSetting(HOST_SETTING_DELETED, &setting);
  int64_t hideDeleted = setting.type == ITEM_LOGICAL || setting.type == ITEM_INTEGER ? setting.v.l : 0;
  host->releaseValue(&setting);

  int32_t status = navLock(lpa, nav.mdx);
  if (status != 0) return status;
  MdxFile* mdx = nav.mdx;

  buildSeekKey(lpa, tag, value);
  uint32_t keyLength = tag->keyLength;
  uint32_t L = keyLength, M = keyLength;
  int32_t sentinel = 0;
  uint32_t rememberedSoft = soft;
  if (host->valueType(value) == ITEM_STRING) {
    size_t n = host->stringValueLength(value);
    L = M = n > keyLength ? keyLength : (uint32_t)n;
    if (!last && host->seekCompareFlag(0, 0, 0) != 0 && L < keyLength) {
      sentinel = 1;
      /* The byte that comes first in tag order: on a descending tag 0x01
      ** would put the search behind every key that begins with the value. */
      tag->newKey[L] = tag->fDescending ? 0xFF : 0x01;
      M = L + 1;
      soft = 1;
    }
  }

  /* matched: a record found carries the key and lies inside the scopes. */
  int32_t scoped = nav.top != NULL || nav.bottom != NULL;
  int32_t matched;
  uint32_t r;
  if (last) {
    r = seekLast(&nav, tag->newKey, L);
    if (r != 0 && host->compareBytes(tag->newKey, tag->currentKey, L) != 0) r = 0;
    matched = 1;
    if (r == 0 && soft) {
      r = seekFirst(&nav, tag->newKey, M, MDX_FIND_SOFT);
      matched = 0;
    }
  } else {
    /* Inside scopes the key reached may be the scope's first: verified. */
    r = seekFirst(&nav, tag->newKey, M, soft || scoped ? MDX_FIND_SOFT : MDX_FIND_EXACT);
    matched = !soft && !scoped;
  }
  /* Nothing found in a damaged tag is no answer: the key may be there. */
  status = navMoveToEntry(lpa, mdx, r);
  if (status != 0) {
    tag->Top = 0;
    navUnlock(mdx);
    lpa->fFound = 0;
    return status;
  }
  if (mdx->damage.kind != MDX_DAMAGE_NONE) return navFailDamaged(lpa, mdx);
  if (hideDeleted != 0 || lpa->fFilter) SELF_SkipHidden(lpa, last ? -1 : 1);

  uint32_t found = 0;
  if (!lpa->fRecordExists) {
    found = 0;
  } else if (hideDeleted == 0 && !lpa->fFilter && matched) {
    found = 1;
  } else {
    buildSeekKey(lpa, tag, value);
    int32_t first = host->compareBytes(tag->newKey, tag->currentKey, L);
    found = first == 0;
    if (sentinel && !found) {
      uint8_t kept = tag->currentKey[L];
      tag->newKey[L] = 0x01;
      tag->currentKey[L] = 0xFF;
      if (first > 0 && host->compareBytes(tag->newKey, tag->currentKey, M) < 0) found = 1;
      if (!found) {
        tag->newKey[L] = 0xFF;
        tag->currentKey[L] = 0x01;
        if (first < 0 && host->compareBytes(tag->newKey, tag->currentKey, M) > 0) found = 1;
      }
      tag->newKey[L] = 0;
      tag->currentKey[L] = kept;
    }
    if (sentinel) soft = rememberedSoft;
    if (!found && !soft) status = PARENT_MoveToRecord(lpa, 0);
  }
  if (!lpa->fRecordExists) tag->Top = 0;
  navUnlock(mdx);
  lpa->fBof = lpa->recordCount == 0 ? 1 : 0;
  lpa->fFound = found;
  return status;
}

int32_t zxSeekKey(WorkArea* lpa, SeekRequest* request) { return navSeekKey(lpa, request); }

/* 4. ResolveRelation. */
int32_t zxResolveRelation(WorkArea* lpa) {
  if (lpa->lpdbriPending == NULL) return 0;
  NavOrder nav;
  if (!navControllingOrder(lpa, &nav)) return PARENT_ResolveRelation(lpa);
  zxAssertNotHotBuffer(lpa);
  RelationInfo* relation = lpa->lpdbriPending;
  lpa->lpdbriPending = NULL;
  /* A parent that waits for its own parent is put in place first, so that
  ** its end-of-file flag and fields are current. */
  int32_t r = 0;
  if (relation->parent != NULL && relation->parent != lpa && relation->parent->lpdbriPending != NULL)
    r = SELF_ResolveRelation(relation->parent);
  if (r == 0) r = SELF_EvalRelation(lpa, relation);
  if (r == 0) relationTextToProgram(lpa, relation->parent);
  if (r == 0 && relation->parent != NULL && !relation->parent->fEof) {
    SeekRequest request;
    memset(&request, 0, sizeof request);
    request.key = &lpa->result;
    request.soft = 0;
    r = navSeekKey(lpa, &request);
  } else {
    r = SELF_MoveToRecord(lpa, 0);
  }
  return r;
}
