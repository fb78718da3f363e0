/*
** Order bags of a work area: opening the production index with the table,
** opening further bags, closing one or all of them, and the write-back and
** release of one bag.
**
** A bag is opened whole or not at all: the header, the tag table, the tag
** directory and every tag header are read and checked, every key and
** condition compiled (and refused when it calls a function with effects),
** before the bag joins the work area's list.  Any
** failure releases everything built so far and leaves the list as it was.
**
** Layout of this file:
**   1. helpers
**   2. WriteMdxHeaders, WriteBackBag, FreeBag
**   3. opening one bag (AddBag and its steps)
**   4. OpenTable
**   5. RemoveBags, CloseAllBags, CloseTable
*/
#include <stdio.h>
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "host/dbf_format.h"
#include "lock/lock.h"
#include "util/le.h"
#include "lock/baglock.h"
#include "memo/dbt_format.h"
#include "nav/nav.h"
#include "orders/orders.h"
#include "util/fieldnames.h"

/* 1. Helpers. */
static const char* tableText(const WorkArea* lpa) { return zxHost()->symbolText(lpa->tableName); }

static char* copyText(const char* text) {
  size_t n = strlen(text);
  char* copy = (char*)zxHost()->allocate(n + 1);
  if (copy != NULL) memcpy(copy, text, n + 1);
  return copy;
}

MdxFile* zxBagAt(WorkArea* lpa, uint32_t n) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || n == 0 || n > ext->bagCount || n > ZX_MAX_BAGS) return NULL;
  return ext->bagList[n - 1];
}

/* The open mode of a bag of this work area. */
static uint32_t bagMode(const WorkArea* lpa) {
  return (lpa->fShared ? HOST_OPEN_SHARED : HOST_OPEN_EXCLUSIVE) |
         (lpa->fReadOnly ? 0u : HOST_OPEN_READWRITE);
}

/* 2. Write-back and release.
**
** One write-back for every bag, exclusive or shared, in an order that
** never lets the file name what it does not hold:
**   (1) the bag's dirty pages (the page cache writes the pages it made
**       first, then the changed ones in the order of the changes);
**   (2) every dirty tag header, straight to the file;
**   (3) the bag header: tag count, next free block, free list and, for an
**       exclusive bag, the tag directory, in one write;
**   (4) the pages of removed tags onto the free list (FreeRemovedPages),
**       their links flushed, then the free-list fields again;
**   (5) the file committed.
** Headers never go through the page cache, so neither an eviction nor a
** flush writes one before the pages it names.  A step that fails ends the
** write-back there: the file keeps the headers of the last write-back,
** which name only pages already on disk.  What was not written stays dirty
** (a later write-back tries again) and is raised as error 1112 naming the
** bag, with the system's reason; the failure is returned, so no caller
** goes on as if the bag were written.  A shared bag's update is abandoned
** instead (AbandonUpdate): its cached pages dropped and the header copies
** read again, so the bag is what the file holds. */

/* Raises error 1112 naming the bag: what of it could not be written, with
** the system's reason.  The raise result, never 0; -1 without a work
** area, when nothing is raised. */
[[nodiscard]] static int32_t raiseUnwritten(WorkArea* lpa, const MdxFile* mdx, const char* what) {
  if (lpa == NULL) return -1;
  const char* path = mdx->bagPath ? mdx->bagPath : "";
  int32_t reason = mdx->writeError != 0 ? mdx->writeError : zxHost()->lastFileError();
  zxErrorInfo.systemCode = reason > 0 ? (uint32_t)reason : 0;
  const char* shown = path[0] ? path : "the order bag";
  if (mdx->fShared)
    return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, path,
                    "%s could not all be written to %s; the change was taken back and no index "
                    "header names what is missing: make room on the disk and try again",
                    what, shown);
  return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, path,
                  "%s could not all be written to %s; no index header names what is missing, so "
                  "the file keeps the index as last written: make room on the disk and flush or "
                  "close again, or rebuild the orders (REINDEX) for the keys of later changes",
                  what, shown);
}

static uint64_t tagHeaderPosition(const MdxFile* mdx, uint32_t slot) {
  return (uint64_t)leGet32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE) *
         MDX_BLOCK_SIZE;
}

/* Writes slot's header copy over its page; 1 done, 0 not.  The copy is
** the page as read (at the open, or for a shared bag at the update lock)
** with the engine's changes since, or the whole header of a new tag. */
static int writeTagHeader(MdxFile* mdx, uint32_t slot) {
  uint8_t* copy = mdx->tagHeader[slot];
  uint64_t position = tagHeaderPosition(mdx, slot);
  if (!mdxPagePositionValid(mdx, position)) return 0;
  copy[MDX_TH_FLAG22] = 0;
  return zxWriteAt(mdx->handle, position, copy, MDX_PAGE_SIZE);
}

/* Writes the bag header: the free-list fields into the copy, then bytes
** 28..43 of it (tag count, flag 29 cleared, next free block, free-list
** head, free block count) and, for an exclusive bag, the tag table behind
** them, in one write from byte 28 to the table's end (the bytes between
** as the file holds them): a tag count and a directory that disagree make
** a bag no one can open.  1 done, 0 not. */
static int writeBagHeader(MdxFile* mdx) {
  lePut32(mdx->header + MDX_HDR_NEXT_FREE, mdx->nextFreeBlock);
  lePut32(mdx->header + MDX_HDR_FREE_HEAD, mdx->freeListHead);
  lePut32(mdx->header + MDX_HDR_FREE_COUNT, mdx->freeBlockCount);
  mdx->header[MDX_HDR_FLAG29] = 0;
  const uint32_t first = MDX_HDR_TAG_COUNT;
  const uint32_t length = MDX_HDR_FREE_COUNT + 4 - MDX_HDR_TAG_COUNT;
  if (mdx->fShared) return zxWriteAt(mdx->handle, first, mdx->header + first, length);
  uint8_t block[MDX_TAGTABLE_OFFSET + MDX_TAGTABLE_SIZE];
  if (!zxReadAt(mdx->handle, 0, block, MDX_TAGTABLE_OFFSET)) return 0;
  memcpy(block + first, mdx->header + first, length);
  memcpy(block + MDX_TAGTABLE_OFFSET, mdx->tagTable, MDX_TAGTABLE_SIZE);
  return zxWriteAt(mdx->handle, first, block + first, sizeof block - first);
}

int32_t WriteMdxHeaders(WorkArea* lpa, MdxFile* mdx) {
  if (mdx == NULL || mdx->fReadOnly) return 0;
  /* A shared bag is written only under its lock: without the header byte
  ** another process may be changing the same pages. */
  int unlocked = mdx->fShared && mdx->isLocked == 0;
  int failed = 0;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    TagInfo* tag = mdx->TagInfo[slot];
    if (!mdx->tagInUse[slot] || tag == NULL || mdx->tagHeader[slot] == NULL || !tag->fDirty) continue;
    if (!unlocked && !failed && writeTagHeader(mdx, slot))
      tag->fDirty = 0;
    else
      failed = 1;
  }
  /* The bag header names the pages the tag headers name: it follows them. */
  if (mdx->fHeaderDirty) {
    if (!unlocked && !failed && writeBagHeader(mdx))
      mdx->fHeaderDirty = 0;
    else
      failed = 1;
  }
  if (!failed) return 0;
  return raiseUnwritten(lpa, mdx, unlocked ? "the index headers (the bag was not locked)" : "the index headers");
}

/* Step (4): the removed tags' pages onto the free list.  Their links reach
** the file before the free-list fields that lead to them; when they
** cannot, the pages stay noted and the list stays as it was.  1 done. */
static int freeRemoved(MdxFile* mdx) {
  const HostServices* host = zxHost();
  uint32_t head = mdx->freeListHead, count = mdx->freeBlockCount, noted = mdx->removedCount;
  MdxRemovedTag removed[MDX_REMOVED_MAX];
  memcpy(removed, mdx->removed, sizeof removed);
  FreeRemovedPages(mdx);
  if (host->flushPages(mdx->handle, 0) != 0) {
    mdx->freeListHead = head;
    mdx->freeBlockCount = count;
    memcpy(mdx->removed, removed, sizeof removed);
    mdx->removedCount = noted;
    return 0;
  }
  mdx->fHeaderDirty = 1;
  return writeBagHeader(mdx) ? (mdx->fHeaderDirty = 0, 1) : 0;
}

/* A failed write-back: a shared bag's update is abandoned; the failure is
** raised, or with lpa NULL left to the caller (the system's reason in
** writeError). */
static int32_t writeBackFailed(WorkArea* lpa, MdxFile* mdx, const char* what) {
  mdx->writeError = zxHost()->lastFileError();
  int32_t r = raiseUnwritten(lpa, mdx, what);
  if (mdx->fShared) AbandonUpdate(mdx);
  zxHost()->resetFileError();
  return r;
}

int32_t WriteBackBag(WorkArea* lpa, MdxFile* mdx) {
  if (mdx == NULL || mdx->fReadOnly) return 0;
  const HostServices* host = zxHost();
  mdx->writeError = 0;
  if (mdx->fShared && mdx->isLocked == 0) return WriteMdxHeaders(lpa, mdx);  /* refused there */
  if (host->flushPages(mdx->handle, 0) != 0) return writeBackFailed(lpa, mdx, "the index pages");
  if (WriteMdxHeaders(NULL, mdx) != 0) return writeBackFailed(lpa, mdx, "the index headers");
  if (mdx->removedCount > 0 && !freeRemoved(mdx))
    return writeBackFailed(lpa, mdx, "the pages of removed tags");
  if (host->commitFile(mdx->handle) != 0) return writeBackFailed(lpa, mdx, "the index");
  mdx->fModified = 0;  /* nothing is left for the unlock to write */
  return 0;
}

void FreeBag(MdxFile* mdx) {
  if (mdx == NULL) return;
  const HostServices* host = zxHost();
  if (mdx->handle > 0) {
    host->dropPages(mdx->handle);
    host->closeFile(mdx->handle);
    mdx->handle = 0;
  }
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) zxReleaseTag(mdx, slot);
  host->free(mdx->bagPath);
  host->free(mdx->openedName);
  host->free(mdx);
}

/* Writes back and releases one bag; a shared bag under its update lock.
** A lock that cannot be had writes nothing (the error is raised); a failed
** write-back is raised naming the bag.  0, or the raise result. */
static int32_t closeBag(WorkArea* lpa, MdxFile* mdx) {
  int32_t result = 0;
  if (mdx->fShared && !mdx->fReadOnly) {
    result = LockForUpdate(lpa, mdx);
    if (result == 0) {
      result = WriteBackBag(lpa, mdx);
      if (UnlockMdx(mdx) != 0 && result == 0) result = raiseUnwritten(lpa, mdx, "the index pages");
    }
  } else {
    result = WriteBackBag(lpa, mdx);
  }
  FreeBag(mdx);
  return result;
}

/* 3. Opening a bag. */

/* Raises 1112 naming the bag, with what is wrong, after releasing it. */
[[nodiscard]] static int32_t refuseBag(WorkArea* lpa, MdxFile* mdx, const char* path,
                                       const char* what) {
  char refused[HOST_PATH_MAX];  /* the path outlives the bag that owned it */
  snprintf(refused, sizeof refused, "%s", path ? path : "");
  FreeBag(mdx);
  zxHost()->resetFileError();
  return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, refused, "%s: %s", refused, what);
}

/* Digits after the point in the host's text of a number. */
static uint32_t numberDecimals(const Item* value) {
  const HostServices* host = zxHost();
  char text[64];
  size_t n = host->__Str(value, -1, 0, text, sizeof text);
  size_t dot = host->findText(".", 1, text, n);
  if (dot == 0) return 0;
  uint32_t decimals = (uint32_t)(n - dot);
  return decimals > 254 ? 254 : decimals;
}

/* 1 with what is wrong in what when a tag's compiled expression calls a
** function that has effects (RLOCK, FLOCK, ...), else 0. */
static int effectsRefused(char* what, size_t size, const char* tag, const char* which,
                          const Item* block) {
  const char* effect = zxHost()->blockEffect(block);
  if (effect == NULL) return 0;
  snprintf(what, size,
           "the %s of tag %s calls %s(), which locks, unlocks or changes something; an index "
           "expression may only compute a value: make the bag again without it",
           which, tag, effect);
  return 1;
}

/* The first name text uses as a field that the table lacks, into field
** (size bytes); 0 when the table has every field it names. */
static int missingField(WorkArea* lpa, const char* text, char* field, size_t size) {
  size_t at = 0, n = 0;
  for (const char* name; (name = zxNextFieldName(text, &at, &n)) != NULL;) {
    char given[64];
    size_t kept = n < sizeof given ? n : sizeof given - 1;
    memcpy(given, name, kept);
    given[kept] = 0;
    uint32_t index = 0;
    /* Field names have at most 10 characters. */
    if (n > 10 || SELF_FieldIndex(lpa, given, &index) != 0 || index == 0) {
      snprintf(field, size, "%s", given);
      return 1;
    }
  }
  return 0;
}

/* What is wrong with an expression of tag that does not compile: the
** field it names that the table lacks (the bag was made for another
** table), or else that it does not compile. */
static void notCompiled(WorkArea* lpa, char* what, size_t size, const char* tag, const char* which,
                        const char* text) {
  char field[64];
  if (missingField(lpa, text, field, sizeof field))
    snprintf(what, size,
             "the %s %s of tag %s names the field %s, which the table %s does not have; the bag "
             "was made for another table: use it with that table, or make the tag again for this one",
             which, text, tag, field, tableText(lpa));
  else
    snprintf(what, size, "the %s of tag %s does not compile", which, tag);
}

/* Builds the TagInfo of slot.  0, or the result to return (the bag still
** to be released by the caller unless refused: *refused then). */
static int32_t openTag(WorkArea* lpa, MdxFile* mdx, uint32_t slot, int* refused) {
  const HostServices* host = zxHost();
  const char* path = mdx->bagPath;
  char name[MDX_TE_NAME_LEN + 1];
  char what[HOST_PATH_MAX + 600];
  zxTagName(mdx, slot, name);
  *refused = 0;
  TagInfo* tag = (TagInfo*)host->allocate(sizeof(TagInfo));
  uint8_t* copy = (uint8_t*)host->allocate(MDX_PAGE_SIZE);
  mdx->TagInfo[slot] = tag;
  mdx->tagHeader[slot] = copy;
  if (tag == NULL || copy == NULL) {
    *refused = 1;
    return refuseBag(lpa, mdx, path, "no memory for its tags");
  }
  uint32_t block = leGet32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
  uint64_t position = (uint64_t)block * MDX_BLOCK_SIZE;
  const uint8_t* page = NULL;
  if (block % MDX_PAGE_BLOCKS == 0 && mdxPagePositionValid(mdx, position)) {
    host->resetFileError();
    page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE);
    if (host->lastFileError()) page = NULL;
  }
  if (page == NULL) {
    snprintf(what, sizeof what, "the header of tag %s (block %u) cannot be read", name,
             (unsigned)block);
    *refused = 1;
    return refuseBag(lpa, mdx, path, what);
  }
  memcpy(copy, page, MDX_PAGE_SIZE);
  /* Both texts end inside their fields whatever the file holds. */
  copy[MDX_TH_KEY_EXPR + MDX_TH_KEY_EXPR_MAX] = 0;
  copy[MDX_TH_CONDITION + MDX_TH_CONDITION_MAX] = 0;
  if (mdxTagInfoFromHeader(tag, copy) != 0) {
    snprintf(what, sizeof what, "tag %s has a key type or key geometry that cannot be read", name);
    *refused = 1;
    return refuseBag(lpa, mdx, path, what);
  }
  tag->currentKey = (uint8_t*)host->allocate(tag->keyLength + MDX_KEY_SPARE);
  tag->newKey = (uint8_t*)host->allocate(tag->keyLength + MDX_KEY_SPARE);
  if (tag->currentKey == NULL || tag->newKey == NULL) {
    *refused = 1;
    return refuseBag(lpa, mdx, path, "no memory for its tags");
  }

  /* The key expression comes from the file: one that does not compile or
  ** evaluate on this table (damaged bytes, a field the table lacks) makes
  ** the bag unusable, and the refusal names the bag, not only the table. */
  if (SELF_CompileText(lpa, (const char*)copy + MDX_TH_KEY_EXPR) != 0) {
    notCompiled(lpa, what, sizeof what, name, "key expression", (const char*)copy + MDX_TH_KEY_EXPR);
    *refused = 1;
    return refuseBag(lpa, mdx, path, what);
  }
  /* Nor may it have effects: evaluating it would take locks (or change
  ** something) for every record, here already for the first. */
  if (effectsRefused(what, sizeof what, name, "key expression", &lpa->compiled)) {
    *refused = 1;
    return refuseBag(lpa, mdx, path, what);
  }
  host->copyValue(&tag->keyBlock, &lpa->compiled);
  if (SELF_EvaluateBlock(lpa, &tag->keyBlock) != 0) {
    snprintf(what, sizeof what, "the key expression of tag %s cannot be evaluated", name);
    *refused = 1;
    return refuseBag(lpa, mdx, path, what);
  }
  uint32_t type = lpa->result.value.type;
  tag->decimals = type == ITEM_FLOAT ? numberDecimals(&lpa->result.value) : 0;
  /* Keys built from a value of another kind than the tag's would all be
  ** blank or zero, and maintaining the tag would corrupt its order. */
  int number = type == ITEM_INTEGER || type == ITEM_FLOAT || type == ITEM_LONG;
  int fits = (tag->keyType == 'C' && type == ITEM_STRING) ||
             ((tag->keyType == 'N' || tag->keyType == 'F') && number) ||
             (tag->keyType == 'D' && type == ITEM_DATE);
  if (!fits) {
    snprintf(what, sizeof what, "the key expression of tag %s does not give a value of its key type %c",
             name, tag->keyType);
    *refused = 1;
    return refuseBag(lpa, mdx, path, what);
  }

  if (copy[MDX_TH_HAS_CONDITION]) {
    if (SELF_CompileText(lpa, (const char*)copy + MDX_TH_CONDITION) != 0) {
      notCompiled(lpa, what, sizeof what, name, "FOR condition", (const char*)copy + MDX_TH_CONDITION);
      *refused = 1;
      return refuseBag(lpa, mdx, path, what);
    }
    if (effectsRefused(what, sizeof what, name, "FOR condition", &lpa->compiled)) {
      *refused = 1;
      return refuseBag(lpa, mdx, path, what);
    }
    host->copyValue(&tag->conditionBlock, &lpa->compiled);
  }
  tag->fDirty = 0;
  tag->Top = 0;
  return 0;
}

/* Reads and checks header, tag table and directory of an opened bag file.
** 0, or a refusal (the bag is released then). */
static int32_t readBagHeader(WorkArea* lpa, MdxFile* mdx) {
  const HostServices* host = zxHost();
  const char* path = mdx->bagPath;
  host->resetFileError();
  const uint8_t* page0 = host->readPage(mdx->handle, 0, MDX_PAGE_SIZE);
  if (page0 == NULL || host->lastFileError())
    return refuseBag(lpa, mdx, path, "the file header cannot be read");
  memcpy(mdx->header, page0, MDX_HDR_KEPT);
  if (!zxReadAt(mdx->handle, MDX_TAGTABLE_OFFSET, mdx->tagTable, MDX_TAGTABLE_SIZE))
    return refuseBag(lpa, mdx, path, "the tag table cannot be read");
  if (mdxHeaderLoad(mdx) != 0)
    return refuseBag(lpa, mdx, path, "its page size is not 1024 bytes");
  int64_t size = host->seekFile(mdx->handle, 0, 2);
  mdx->fileBlocks = size > 0 ? (uint32_t)((uint64_t)size / MDX_BLOCK_SIZE) : 0;
  int32_t reached = MarkTagTree(mdx);
  if (reached < 0)
    return refuseBag(lpa, mdx, path, "its tag directory links outside the tag table or loops");
  if ((uint32_t)reached != mdx->header[MDX_HDR_TAG_COUNT]) {
    char what[96];
    snprintf(what, sizeof what, "its header counts %u tags, its tag directory holds %d",
             (unsigned)mdx->header[MDX_HDR_TAG_COUNT], (int)reached);
    return refuseBag(lpa, mdx, path, what);
  }
  /* Two tags on one header page would change each other's header, and
  ** removing both would put the page on the free list twice. */
  for (uint32_t i = 1; i <= MDX_MAX_TAGS; i++) {
    if (!mdx->tagInUse[i]) continue;
    uint32_t a = leGet32(mdx->tagTable + i * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
    for (uint32_t j = i + 1; j <= MDX_MAX_TAGS; j++) {
      if (mdx->tagInUse[j] &&
          leGet32(mdx->tagTable + j * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE) == a)
        return refuseBag(lpa, mdx, path, "two of its tags name the same header page");
    }
  }
  return 0;
}

/* The first record of the controlling order, where opening a bag (or
** naming one already open) ends.  Damage met there does not refuse the
** bag (see zxMoveFirst). */
static int32_t firstPosition(WorkArea* lpa, AreaExtension* ext) {
  ext->fOpeningBag = 1;
  return SELF_MoveFirst(lpa);
}

/* Whether the file the host names in full is an open bag's. */
static int openedAlready(const AreaExtension* ext, const char* fullName) {
  if (fullName[0] == 0) return 0;
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS; i++) {
    const MdxFile* open = ext->bagList[i - 1];
    if (open != NULL && open->openedName != NULL && strcmp(open->openedName, fullName) == 0) return 1;
  }
  return 0;
}

int32_t zxAddBag(WorkArea* lpa, BagRequest* request) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return zxNoParent(lpa, SLOT_AddBag);
  if (LookupOrder(lpa, &request->order, request->bagName) != 0) return firstPosition(lpa, ext);

  SELF_CommitRecord(lpa);
  /* The tags' key expressions are tried on record 1. */
  int32_t r = PARENT_MoveToRecord(lpa, 1);
  if (r != 0) return r;

  const char* bagName = host->symbolText(request->bagName);
  char* paths = (char*)host->allocate(2 * HOST_PATH_MAX);
  if (paths == NULL) {
    return zxRaisef(lpa, ZX_ERR_BAG_OPEN, 0, tableText(lpa), "no memory to open an order bag");
  }
  char* bagPath = paths;
  char* tablePath = paths + HOST_PATH_MAX;
  if (ResolveBagPath(lpa->tableName, bagName, bagPath, tablePath, NULL) < 0) {
    host->free(paths);
    return zxRaisef(lpa, ZX_ERR_BAG_OPEN, 0, bagName, "the order bag's path is too long");
  }
  /* A bag already open is not opened a second time (whatever order the
  ** request named): two copies of one bag's state would overwrite each
  ** other's changes. */
  for (uint32_t i = 1; i <= ext->bagCount; i++) {
    if (zxSamePath(ext->bagList[i - 1]->bagPath, bagPath)) {
      host->free(paths);
      return firstPosition(lpa, ext);
    }
  }
  if (ext->bagCount >= ZX_MAX_BAGS) {
    host->free(paths);
    return zxRaise(lpa, ZX_ERR_TOO_MANY_BAGS, 0, tableText(lpa));
  }

  MdxFile* mdx = (MdxFile*)host->allocate(sizeof(MdxFile));
  if (mdx == NULL) {
    host->free(paths);
    return zxRaisef(lpa, ZX_ERR_BAG_OPEN, 0, tableText(lpa), "no memory to open an order bag");
  }
  PresetError(ZX_ERR_PRESET);
  mdx->handle = OpenWithDefaultExtension(bagPath, ZX_BAG_EXT, bagMode(lpa), &zxErrorInfo, zxTriedName);
  /* The host names the file it opened (or found busy) in full: a bag named
  ** another way (relative to the working directory, say) is one already
  ** open when that name is an open bag's.  A shared second copy would wait
  ** on the first's lock at every commit. */
  if (openedAlready(ext, zxTriedName)) {
    if (mdx->handle > 0) host->closeFile(mdx->handle);
    host->resetFileError();
    memset(&zxErrorInfo, 0, sizeof zxErrorInfo);
    host->free(mdx);
    host->free(paths);
    return firstPosition(lpa, ext);
  }
  if (mdx->handle < 0) {
    host->resetFileError();
    mdx->handle = 0;
    host->free(mdx);
    host->free(paths);
    return zxRaise(lpa, ZX_ERR_BAG_OPEN, 0, zxTriedName);
  }
  zxTakeFoundName(bagPath, zxTriedName);
  mdx->bagPath = copyText(bagPath);
  mdx->openedName = copyText(zxTriedName);
  host->free(paths);
  if (mdx->bagPath == NULL || mdx->openedName == NULL) {
    FreeBag(mdx);
    return zxRaisef(lpa, ZX_ERR_BAG_OPEN, 0, tableText(lpa), "no memory to open an order bag");
  }
  mdx->fShared = lpa->fShared;
  mdx->fReadOnly = lpa->fReadOnly;
  mdx->isLocked = 0;
  /* Another process changes a shared bag only while it holds the header
  ** byte: holding it while the headers are read gives a consistent view.
  ** Closing the file on a failure lets it go. */
  if (mdx->fShared && !lockLockHeaderByte(mdx->handle)) {
    char busy[HOST_PATH_MAX];  /* the path outlives the bag */
    snprintf(busy, sizeof busy, "%s", mdx->bagPath);
    FreeBag(mdx);
    return lockRaiseBusy(lpa, busy);
  }
  r = readBagHeader(lpa, mdx);
  if (r != 0) return r;

  uint32_t first = 0;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    if (!mdx->tagInUse[slot]) continue;
    int refused = 0;
    r = openTag(lpa, mdx, slot, &refused);
    if (r != 0) {
      if (!refused) FreeBag(mdx);
      return r;
    }
    if (first == 0) first = slot;
  }

  /* The new bag's first tag becomes the controlling order. */
  navReleaseScopes(ext);
  ext->bagList[ext->bagCount++] = mdx;
  ext->activeBag = ext->bagCount;
  mdx->ActiveTag = mdx->header[MDX_HDR_TAG_COUNT] != 0 ? first : 0;
  if (mdx->fShared) {
    host->dropPages(mdx->handle);
    lockUnlockHeaderByte(mdx->handle);
  }
  return firstPosition(lpa, ext);
}

/* 4. OpenTable. */

int32_t zxOpenTable(WorkArea* lpa, OpenRequest* request) {
  int32_t r = PARENT_OpenTable(lpa, request);
  if (r != 0) return r;
  const HostServices* host = zxHost();
  Item setting = {};
  host->getSetting(HOST_SETTING_AUTOOPEN, &setting);
  int automatic = setting.type == ITEM_LOGICAL ? setting.v.l != 0 : 1;
  if (setting.type != ITEM_NONE) host->releaseValue(&setting);
  if (!automatic || !(lpa->tableHeader[DBF_HDR_PRODUCTION] & DBF_PRODUCTION_BIT)) return 0;

  /* The bag name is the file name without its extension; a dot in a
  ** directory name is no extension. */
  char name[HOST_PATH_MAX];
  size_t n = strnlen(request->fileName, HOST_PATH_MAX - 1);
  memcpy(name, request->fileName, n);
  name[n] = 0;
  for (size_t i = n; i > 1; i--) {
    char c = name[i - 1];
    if (c == '\\' || c == '/') break;
    if (c == '.') {
      name[i - 1] = 0;
      break;
    }
  }
  BagRequest bag = {};
  bag.bagName = host->symbolFromText(name);
  r = SELF_AddBag(lpa, &bag);
  if (bag.result.type != ITEM_NONE) host->releaseValue(&bag.result);
  /* The host positions the table it opened once more: that is still the
  ** opening's position. */
  AreaExtension* ext = zxAreaExtension(lpa);
  if (r == 0 && ext != NULL && ext->bagCount > 0) ext->fOpeningBag = 1;
  return r == -1 ? 1 : 0;
}

/* 5. Closing. */
int32_t zxRemoveBags(WorkArea* lpa, BagRequest* request) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return zxNoParent(lpa, SLOT_RemoveBags);
  const char* bagName = host->symbolText(request->bagName);
  if (bagName[0] == 0) return CloseAllBags(lpa);

  char* paths = (char*)host->allocate(2 * HOST_PATH_MAX);
  if (paths == NULL) return zxRaise(lpa, ZX_ERR_BAG_OPEN, 0, bagName);
  int32_t resolved = ResolveBagPath(lpa->tableName, bagName, paths, paths + HOST_PATH_MAX, NULL);
  int32_t r = 0;
  if (resolved >= 0 && ext->bagCount > 0) r = SELF_CommitRecord(lpa);
  uint32_t found = 0;
  if (resolved >= 0 && r == 0) {
    for (uint32_t i = 1; i <= ext->bagCount && found == 0; i++) {
      MdxFile* mdx = ext->bagList[i - 1];
      if (mdx != NULL && mdx->bagPath != NULL && zxSamePath(mdx->bagPath, paths)) found = i;
    }
  }
  host->free(paths);
  if (found == 0) return r;

  MdxFile* mdx = ext->bagList[found - 1];
  for (uint32_t i = found; i < ext->bagCount; i++) ext->bagList[i - 1] = ext->bagList[i];
  ext->bagList[--ext->bagCount] = NULL;
  /* The active bag index follows the bag it named; closing the active bag
  ** returns to natural order. */
  if (ext->activeBag == found) {
    ext->activeBag = 0;
    navReleaseScopes(ext);
  } else if (ext->activeBag > found) {
    ext->activeBag--;
  }
  return closeBag(lpa, mdx);
}

int32_t CloseAllBags(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || ext->bagCount == 0) return 0;
  int32_t r = SELF_CommitRecord(lpa);
  /* Even after a failed commit every bag is written back and released:
  ** its pages and headers then agree on disk and nothing is left open. */
  uint32_t count = ext->bagCount < ZX_MAX_BAGS ? ext->bagCount : ZX_MAX_BAGS;
  ext->bagCount = 0;
  ext->activeBag = 0;
  navReleaseScopes(ext);
  for (uint32_t i = 0; i < count; i++) {
    MdxFile* mdx = ext->bagList[i];
    ext->bagList[i] = NULL;
    if (mdx == NULL) continue;
    int32_t c = closeBag(lpa, mdx);
    if (r == 0) r = c;
  }
  return r;
}

/* Releases every bag without writing it, each reported as not written
** (1112, naming it).  The first raise result. */
static int32_t DiscardAllBags(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return 0;
  uint32_t count = ext->bagCount < ZX_MAX_BAGS ? ext->bagCount : ZX_MAX_BAGS;
  ext->bagCount = 0;
  ext->activeBag = 0;
  navReleaseScopes(ext);
  int32_t r = 0;
  for (uint32_t i = 0; i < count; i++) {
    MdxFile* mdx = ext->bagList[i];
    ext->bagList[i] = NULL;
    if (mdx == NULL) continue;
    int32_t c = mdx->fReadOnly ? 0 : raiseUnwritten(lpa, mdx, "the keys of records the table could not hold");
    if (r == 0) r = c;
    FreeBag(mdx);
  }
  return r;
}

int32_t zxCloseTable(WorkArea* lpa) {
  /* The table is closed whatever became of its bags; a bag that could not
  ** be written back is reported and its failure is the result. */
  uint32_t bags = zxAreaExtension(lpa) != NULL ? zxAreaExtension(lpa)->bagCount : 0;
  /* The changed record (with its keys) and the records the parent keeps
  ** waiting reach the table file before the bags are written, so that no
  ** bag on disk names a record the file lacks. */
  Item none{};
  int32_t written = bags > 0 && !lpa->fReadOnly ? SELF_TableInfo(lpa, TABLE_INFO_WRITE_RECORDS, &none) : 0;
  int32_t r;
  if (written != 0 && !lpa->fShared) {
    /* Records whose keys the bags hold could not reach the table: the bags
    ** are given up unwritten and keep the index as last written, which
    ** REINDEX completes; each is reported. */
    lpa->fHotBuffer = 0;
    r = DiscardAllBags(lpa);
  } else {
    r = CloseAllBags(lpa);
  }
  if (written != 0) r = written;
  /* A record that could not be committed with its keys (the commit took
  ** itself back, and its error, naming the bag, is the close's) would be
  ** written by the parent's close without them, the bags being gone: it
  ** is given up instead, and the table keeps the record as it was. */
  if (r != 0 && bags > 0 && lpa->fHotBuffer) lpa->fHotBuffer = 0;
  int32_t closed = PARENT_CloseTable(lpa);
  /* A record that could not be written keeps naming its old memos: they
  ** stay where they are. */
  dbtForgetPending(lpa);
  return r != 0 ? r : closed;
}
