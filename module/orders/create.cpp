/*
** Order creation: CreateOrder makes a tag from a key expression (and an
** optional FOR condition) in the bag the request names, creating or
** opening that bag when it is not open, and fills it with BuildTag, which
** inserts the key of every record in record order through the same update
** that keeps tags current for appended records.  CommitBag writes a bag
** whose tag directory changed.
**
** The key is compiled (when the caller gives no block), and key and FOR
** expressions that call a function with effects (one that locks, unlocks
** or changes something) are refused, before any file is touched.
**
** A new tag reaches the file whole or not at all: it is built in the page
** cache and in memory, and the build's write-back writes its pages, its
** header and then the tag directory that names it.  A creation that fails
** after its slot in the tag directory was taken (a key that does not
** evaluate, a key of an unusable type or length, no page, a write the disk
** refuses) removes the half-made tag again and writes the bag back, so
** that the bag holds the tags it held before and no lost pages.
**
** Layout of this file:
**   1. file texts
**   2. the key type, length and decimals of a first value
**   3. BuildTag
**   4. CommitBag
**   5. choosing the bag
**   6. CreateOrder: refusing effects, making the tag, the method
*/
#include <stdio.h>
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "lock/baglock.h"
#include "nav/nav.h"
#include "orders/maintain.h"
#include "orders/create.h"
#include "orders/orders.h"

/* 1. The texts that name the table and the bag in errors. */
static const char* tableText(const WorkArea* lpa) { return zxHost()->symbolText(lpa->tableName); }
static const char* bagText(const MdxFile* mdx) { return mdx->bagPath ? mdx->bagPath : ""; }

/* 2. Key type, length and decimals from the key's value on the first record. */
typedef struct KeyShape {
  char type;          /* 'C', 'N' or 'D'; 0 when the value cannot be a key */
  uint32_t length;    /* bytes per key */
  uint32_t decimals;  /* numbers: digits after the point of the value's text */
} KeyShape;

static KeyShape shapeOf(const Item* value) {
  const HostServices* host = zxHost();
  KeyShape shape = {0, 0, 0};
  switch (host->valueType(value)) {
    case ITEM_INTEGER:
    case ITEM_FLOAT:
    case ITEM_LONG: {
      char text[64];
      size_t n = host->__Str(value, -1, -1, text, sizeof text);
      if (n > sizeof text - 1) n = sizeof text - 1;
      size_t dot = host->findText(".", 1, text, n);
      uint32_t decimals = dot == 0 ? 0 : (uint32_t)(n - dot);
      shape.type = 'N';
      shape.length = MDX_NUMERIC_KEY_LEN;
      shape.decimals = decimals > 254 ? 254 : decimals;
      break;
    }
    case ITEM_DATE:
      shape.type = 'D';
      shape.length = MDX_DATE_KEY_LEN;
      break;
    case ITEM_STRING:
      shape.type = 'C';
      shape.length = (uint32_t)host->stringValueLength(value);
      break;
    default:
      break;
  }
  return shape;
}

/* 3. BuildTag.
**
** An empty tag gets its keys gathered record by record (FOR condition and
** progress block as below) and is then loaded in one sorted pass
** (mdxLoad*): the same keys in the same order as inserting each record's
** key as for an appended record, which a tag that already holds keys
** still gets. */

int32_t zxBuildByRecord = 0;

/* The current record's key for a load, as UpdateTagKey would insert it
** for an appended record: 0 (also for a record the FOR condition leaves
** out), the evaluation's failure, or -1 with *storeFailed set when the
** key could not be kept. */
static int32_t gatherKey(WorkArea* lpa, MdxFile* mdx, MdxLoad* load, uint32_t recno,
                         int* storeFailed) {
  TagInfo* tag = mdxActiveTag(mdx);
  *storeFailed = 1;
  if (tag == NULL || tag->newKey == NULL) return -1;
  *storeFailed = 0;
  if (tag->fHasCondition) {
    int32_t r = SELF_EvaluateBlock(lpa, &tag->conditionBlock);
    if (r != 0) return r;
    if (lpa->result.value.type != ITEM_LOGICAL || lpa->result.value.v.l == 0) return 0;
  }
  int32_t r = SELF_EvaluateBlock(lpa, &tag->keyBlock);
  if (r != 0) return r;
  BuildKey(&lpa->result.value, tag->keyLength, tag->decimals, NULL, tag->newKey);
  if (mdxLoadAdd(load, tag->newKey, recno) == 0) return 0;
  *storeFailed = 1;
  return -1;
}

[[nodiscard]] static int32_t raiseLoadFailure(WorkArea* lpa, MdxFile* mdx) {
  char name[MDX_TE_NAME_LEN + 1];
  zxTagName(mdx, mdx->ActiveTag, name);
  zxErrorInfo.systemCode = 0;
  return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, bagText(mdx),
                  "the keys of tag %s could not be stored in %s: a page of the bag could not be "
                  "had, or its sorted keys written behind its end",
                  name, bagText(mdx));
}

/* keyFailed is set when a key or condition could not be evaluated (or a
** key stored), writeFailed when the tag could not be written back. */
static int32_t build(WorkArea* lpa, MdxFile* mdx, const ConditionInfo* cond, int creating,
                     int* keyFailed, int* writeFailed) {
  *keyFailed = 0;
  *writeFailed = 0;
  int32_t r = 0;
  if (mdx->fShared && (r = LockForUpdate(lpa, mdx)) != 0) return r;
  uint32_t remembered = lpa->recno;
  const Item* progress = NULL;
  int32_t step = 1;
  if (cond != NULL &&
      (cond->progressBlock.type == ITEM_BLOCK || cond->progressBlock.type == ITEM_NATIVE)) {
    progress = &cond->progressBlock;
    step = cond->progressStep > 1 ? cond->progressStep : 1;
  }

  MdxLoad* load = NULL;
  if (!zxBuildByRecord) {
    uint32_t records = 0;
    if (PARENT_RecordCount(lpa, &records) != 0) records = 0;
    load = mdxLoadBegin(mdx, records);
  }
  /* A record the build cannot reach would be missing from the tag. */
  if ((r = PARENT_MoveToRecord(lpa, 1)) != 0) *keyFailed = 1;
  uint32_t done = 0;
  while (r == 0 && lpa->fRecordExists && !lpa->fEof) {
    uint32_t recno = lpa->recno;
    if (load != NULL) {
      int storeFailed = 0;
      int32_t g = gatherKey(lpa, mdx, load, recno, &storeFailed);
      if (g != 0) {
        *keyFailed = 1;
        r = storeFailed ? raiseLoadFailure(lpa, mdx) : g;
        if (r == 0) r = -1;
        break;
      }
    } else if (UpdateTagKey(lpa, mdx, recno, 1) != 0) {
      TagInfo* tag = mdxActiveTag(mdx);
      /* A page that could not be had leaves the record out as well. */
      *keyFailed = 1;
      r = -1;
      if (tag != NULL) tag->Top = 0;
      break;
    }
    done++;
    if (progress != NULL && done % (uint32_t)step == 0) {
      r = SELF_EvaluateBlock(lpa, (Item*)progress);
      if (r != 0) break;
      if (lpa->result.value.type != ITEM_LOGICAL) {
        r = zxRaisef(lpa, ZX_ERR_PROGRESS, 0, zxTriedName,
                     "the progress block of an order build must answer true or false");
        break;
      }
      if (lpa->result.value.v.l == 0) break;
    }
    if ((r = PARENT_MoveToRecord(lpa, recno + 1)) != 0) *keyFailed = 1;
  }
  if (load != NULL) {
    /* A build stopped by its progress block keeps the keys gathered so
    ** far, as one record at a time would have inserted them. */
    if (*keyFailed) {
      mdxLoadAbandon(load);
    } else if (mdxLoadFinish(load) != 0) {
      *keyFailed = 1;
      int32_t raised = raiseLoadFailure(lpa, mdx);
      if (r == 0) r = raised != 0 ? raised : -1;
    }
    TagInfo* loaded = mdxActiveTag(mdx);
    if (loaded != NULL) loaded->currentRecno = 0;
  }
  if (progress != NULL) {
    int32_t restored = PARENT_MoveToRecord(lpa, remembered);
    if (r == 0) r = restored;
  }

  TagInfo* tag = mdxActiveTag(mdx);
  if (tag != NULL) {
    tag->Top = 0;
    /* The tag's whole header is this build's: it is written whole, after
    ** the pages it names. */
    tag->fDirty = 1;
  }
  int32_t written = WriteBackBag(NULL, mdx);
  if (mdx->fShared && UnlockMdx(mdx) != 0) written = -1;
  if (written != 0) {
    *writeFailed = 1;
    /* Only the first failure is reported. */
    if (r == 0) {
      char name[MDX_TE_NAME_LEN + 1];
      zxTagName(mdx, mdx->ActiveTag, name);
      zxErrorInfo.systemCode = mdx->writeError > 0 ? (uint32_t)mdx->writeError : 0;
      if (creating)
        r = zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, bagText(mdx),
                     "the new tag %s cannot be written to %s; the bag keeps the tags it had: make "
                     "room on the disk and create the tag again",
                     name, bagText(mdx));
      else
        r = zxRaisef(lpa, ZX_ERR_CORRUPT, 0, bagText(mdx),
                     "the keys of tag %s could not all be written to %s: make room on the disk and "
                     "build the tag again",
                     name, bagText(mdx));
    }
  }
  return r;
}

int32_t BuildTag(WorkArea* lpa, MdxFile* mdx, const ConditionInfo* cond) {
  int keyFailed = 0, writeFailed = 0;
  return build(lpa, mdx, cond, 0, &keyFailed, &writeFailed);
}

/* 4. CommitBag. */
int32_t CommitBag(MdxFile* mdx) {
  /* The tag table changed: it is written whether or not the flag says so. */
  if (!mdx->fShared) mdx->fHeaderDirty = 1;
  return WriteBackBag(NULL, mdx);
}

/* 5. Choosing the bag: leaves the bag in ext->activeBag; 0 or a failure.
** resolvedPath receives the path resolved (empty when none was). */
static int32_t chooseBag(WorkArea* lpa, AreaExtension* ext, const CreateRequest* request,
                         char* resolvedPath) {
  const HostServices* host = zxHost();
  char tablePath[HOST_PATH_MAX];
  char baseName[HOST_PATH_MAX];
  resolvedPath[0] = 0;
  const char* bagName = request->bagName ? host->symbolText(request->bagName) : "";

  if (bagName[0] == 0 && ext->bagCount > 0 && ext->bagList[0] != NULL &&
      ext->bagList[0]->header[MDX_HDR_PRODUCTION]) {
    ext->activeBag = 1;
    return 0;
  }
  const char* name = bagName[0] ? bagName : request->fileName;
  int32_t production = ResolveBagPath(lpa->tableName, name, resolvedPath, tablePath, baseName);
  if (production < 0) {
    resolvedPath[0] = 0;
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, name,
                    "the order bag's path is too long");
  }
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS; i++) {
    MdxFile* open = ext->bagList[i - 1];
    if (open != NULL && open->bagPath != NULL && zxSamePath(open->bagPath, resolvedPath)) {
      ext->activeBag = i;
      return 0;
    }
  }
  /* A bag is the table's production index only when it is the table's own
  ** .MDX: the table is told so only then, and only once the bag exists. */
  int32_t r = CreateBag(lpa, resolvedPath, production ? 1 : 0, baseName);
  if (r != 0) return r;
  if (ext->bagCount == 0) return -1;
  ext->activeBag = ext->bagCount;
  if (production) {
    Item flag;
    memset(&flag, 0, sizeof flag);
    host->putLogical(&flag, 1);
    r = SELF_TableInfo(lpa, ZX_TABLE_INFO_PRODUCTION, &flag);
    host->releaseValue(&flag);
    if (r != 0) return r;
  }
  return 0;
}

/* 6. CreateOrder. */

/* The bag a request creates its tag in, for messages: the open production
** index, or the path the request's bag name resolves to (into path,
** HOST_PATH_MAX bytes). */
static const char* requestBagText(WorkArea* lpa, AreaExtension* ext, const CreateRequest* request,
                                  char* path) {
  char tablePath[HOST_PATH_MAX];
  const HostServices* host = zxHost();
  const char* bagName = request->bagName ? host->symbolText(request->bagName) : "";
  if (bagName[0] == 0 && ext->bagCount > 0 && ext->bagList[0] != NULL &&
      ext->bagList[0]->header[MDX_HDR_PRODUCTION] && ext->bagList[0]->bagPath != NULL)
    return ext->bagList[0]->bagPath;
  const char* name = bagName[0] ? bagName : request->fileName;
  if (ResolveBagPath(lpa->tableName, name, path, tablePath, NULL) < 0) return name;
  return path;
}

/* Refuses an expression of a new tag that calls a function with effects
** (RLOCK, FLOCK, ...): 0 when it calls none, else the raise result. */
static int32_t refuseEffects(WorkArea* lpa, AreaExtension* ext, const CreateRequest* request,
                             const Item* block, const char* what, const char* text) {
  const char* effect = zxHost()->blockEffect(block);
  if (effect == NULL) return 0;
  char path[HOST_PATH_MAX];
  return zxRaisef(lpa, ZX_ERR_EFFECTS, ZX_GENERAL_CREATE, requestBagText(lpa, ext, request, path),
                  "the %s %s calls %s(), which locks, unlocks or changes something; an index "
                  "expression may only compute a value: leave %s() out of it",
                  what, text, effect, effect);
}

/* Takes back a tag whose creation failed after its slot was taken, and
** writes the bag back without it.  The file's tag directory names the new
** tag only once it is built and written whole, so the file never held the
** half-made tag: a write-back that fails too (a full disk) leaves the file
** as it was and the creation's own failure, reported by its site, is the
** one to report. */
static void undoTag(MdxFile* mdx, const char* name) {
  RemoveTag(mdx, name);
  (void)CommitBag(mdx);
  zxHost()->resetFileError();
}

static void takeBlock(Item* dest, const Item* source) {
  if (source->type == ITEM_BLOCK)
    zxHost()->copyValue(dest, source);
  else
    *dest = *source;
}

/* Makes the tag in the bag the request names, the key block in the request. */
static int32_t makeTag(WorkArea* lpa, AreaExtension* ext, CreateRequest* request, uint8_t keyFormat,
                       int hasCondition) {
  const HostServices* host = zxHost();
  const ConditionInfo* cond = request->condition;
  int32_t r = 0;
  char bagPath[HOST_PATH_MAX];
  if ((r = chooseBag(lpa, ext, request, bagPath)) != 0) return r;
  /* The new order becomes the controlling one: the scopes of the order
  ** that controlled go. */
  navReleaseScopes(ext);
  MdxFile* mdx = ext->bagList[ext->activeBag - 1];

  /* The tag's name: the request's, or the base name of the bag's path. */
  char name[HOST_PATH_MAX];
  name[0] = 0;
  if (host->valueType(&request->tagName) == ITEM_STRING)
    host->stringCopy(&request->tagName, name, sizeof name);
  size_t n = strlen(name);
  while (n > 0 && name[n - 1] == ' ') name[--n] = 0;
  if (name[0] == 0) {
    PathParts parts;
    if (bagPath[0] == 0 || host->splitPath(bagPath, &parts) != 0 || parts.name[0] == 0)
      return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_OPEN, bagText(mdx),
                      "the order has no name, and none can be taken from the bag's name");
    snprintf(name, sizeof name, "%s", parts.name);
  }

  /* A tag of the same name is replaced; the new one hangs where the name
  ** sorts once the old one is gone. */
  TagPlace place;
  if (FindTag(mdx, 0, name, &place) != 0) {
    RemoveTag(mdx, name);
    FindTag(mdx, 0, name, &place);
  }
  if (mdx->header[MDX_HDR_TAG_COUNT] >= MDX_MAX_TAGS)
    return zxRaisef(lpa, ZX_ERR_TOO_MANY_TAGS, 0, bagText(mdx),
                    "the order bag already holds 47 tags");

  if ((r = PARENT_MoveToRecord(lpa, 0)) != 0) return r;
  uint32_t slot = InsertTag(mdx, &place, name, keyFormat);
  if (slot == 0)
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, bagText(mdx),
                    "no room for the new tag in the order bag");

  uint8_t* th = (uint8_t*)host->allocate(MDX_PAGE_SIZE);
  TagInfo* tag = (TagInfo*)host->allocate(sizeof(TagInfo));
  mdx->tagHeader[slot] = th;
  mdx->TagInfo[slot] = tag;
  if (th == NULL || tag == NULL) {
    undoTag(mdx, name);
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, bagText(mdx),
                    "no memory for the new tag");
  }

  takeBlock(&tag->keyBlock, &request->keyBlock);
  if (hasCondition) takeBlock(&tag->conditionBlock, &cond->conditionBlock);

  /* A failing move or evaluation was reported by the work area. */
  if ((r = PARENT_MoveToRecord(lpa, 1)) != 0 || (r = SELF_EvaluateBlock(lpa, &tag->keyBlock)) != 0) {
    undoTag(mdx, name);
    return r;
  }
  KeyShape shape = shapeOf(&lpa->result.value);
  if (shape.type == 0) {
    undoTag(mdx, name);
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_CREATE, bagText(mdx),
                    "the key expression %s gives a value that is neither a string, a number nor a date",
                    request->keyExpr);
  }
  if (shape.length == 0 || shape.length > MDX_KEY_MAX) {
    undoTag(mdx, name);
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_CREATE, bagText(mdx),
                    "the key expression %s gives a key of %u characters on the first record; an index "
                    "key holds 1 to %u characters",
                    request->keyExpr, (unsigned)shape.length, (unsigned)MDX_KEY_MAX);
  }

  mdx->tagTable[slot * MDX_TAG_ENTRY_LEN + MDX_TE_KEY_TYPE] = (uint8_t)shape.type;
  uint32_t root = AllocatePage(mdx);
  uint8_t* rootPage =
      root ? host->updatePage(mdx->handle, (uint64_t)root * MDX_BLOCK_SIZE, MDX_PAGE_SIZE) : NULL;
  if (rootPage == NULL) {
    if (root != 0) FreePage(mdx, root);
    undoTag(mdx, name);
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, bagText(mdx),
                    "no page for the new tag's root");
  }
  memset(rootPage, 0, 12);
  mdxNewTagHeader(th, shape.type, shape.length, keyFormat, (uint8_t)request->unique,
                  request->keyExpr, hasCondition ? cond->conditionText : NULL, root);
  /* A condition given as a block alone still marks the tag conditional. */
  th[MDX_TH_HAS_CONDITION] = hasCondition ? 1 : 0;

  int usable = mdxTagInfoFromHeader(tag, th) == 0;
  tag->fHasCondition = hasCondition ? 1 : 0;
  tag->fDirty = 1;
  tag->decimals = shape.decimals;
  tag->currentKey = (uint8_t*)host->allocate(shape.length + MDX_KEY_SPARE);
  tag->newKey = (uint8_t*)host->allocate(shape.length + MDX_KEY_SPARE);
  if (!usable || tag->currentKey == NULL || tag->newKey == NULL) {
    undoTag(mdx, name);
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, bagText(mdx),
                    "no memory for the new tag");
  }

  /* The tag reaches the file once, built: its pages, its header, then the
  ** directory that names it (the build's write-back).  Until then the
  ** file's directory does not name it, so an interruption leaves the bag
  ** as it was, with at worst pages nothing names. */
  mdx->ActiveTag = slot;
  mdx->fHeaderDirty = 1;
  int keyFailed = 0, writeFailed = 0;
  r = build(lpa, mdx, cond, 1, &keyFailed, &writeFailed);
  if (keyFailed || writeFailed) {
    /* A tag without the keys of some records would answer wrongly, and
    ** one the file could not take would appear at a later write-back
    ** after the creation failed. */
    undoTag(mdx, name);
    /* The build's failure is returned; the parent reports its own. */
    (void)PARENT_MoveToRecord(lpa, 1);
    return r;
  }
  /* A build stopped by its progress block still leaves the table at the
  ** top of the new order. */
  int32_t moved = SELF_MoveFirst(lpa);
  return r != 0 ? r : moved;
}

int32_t zxCreateOrder(WorkArea* lpa, CreateRequest* request) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  if (ext == NULL || request == NULL || request->condition == NULL) return -1;
  if (lpa->fShared)
    return zxRaisef(lpa, ZX_ERR_SHARED, 0, tableText(lpa),
                    "orders are created only on a table opened exclusively");
  if (lpa->fReadOnly)
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, tableText(lpa),
                    "the table is open read-only; no order can be created");

  const ConditionInfo* cond = request->condition;
  uint8_t keyFormat = MDX_KF_BASE | (cond->descending ? MDX_KF_DESCENDING : 0) |
                      (request->unique ? MDX_KF_UNIQUE : 0);
  int hasCondition = cond->active && (cond->conditionBlock.type == ITEM_BLOCK ||
                                      cond->conditionBlock.type == ITEM_NATIVE);

  /* A text cut to fit the tag header would give another key (or a text
  ** that no longer compiles) when the bag is opened again. */
  const char* tooLong = NULL;
  if (strlen(request->keyExpr) > MDX_TH_KEY_EXPR_MAX)
    tooLong = "the key expression is longer than the 220 characters a tag header holds";
  else if (hasCondition && strlen(cond->conditionText) > MDX_TH_CONDITION_MAX)
    tooLong = "the FOR condition is longer than the 261 characters a tag header holds";
  if (tooLong != NULL)
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, tableText(lpa), "%s", tooLong);

  /* The key block: the request's, or the expression compiled here, before
  ** any file is touched; it stays in the request while the tag is made. */
  int compiledHere = request->keyBlock.type != ITEM_BLOCK && request->keyBlock.type != ITEM_NATIVE;
  if (compiledHere) {
    if ((r = SELF_CompileText(lpa, request->keyExpr)) != 0) return r;
    host->copyValue(&request->keyBlock, &lpa->compiled);
  }

  /* Keys are evaluated for every record, by every program that opens the
  ** bag, and by the index checker: an expression that takes locks would
  ** take them there too.  Refused before any file is touched. */
  if ((r = refuseEffects(lpa, ext, request, &request->keyBlock, "key expression", request->keyExpr)) == 0 &&
      hasCondition)
    r = refuseEffects(lpa, ext, request, &cond->conditionBlock, "FOR condition", cond->conditionText);
  if (r == 0) r = makeTag(lpa, ext, request, keyFormat, hasCondition);
  if (compiledHere) host->releaseValue(&request->keyBlock);
  return r;
}

