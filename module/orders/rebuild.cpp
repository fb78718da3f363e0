/*
** Rebuilding every tag of every open bag, and the table operations that
** need it: PackTable and ClearTable have the parent rewrite or empty the
** table and then rebuild; SortTable lets the parent sort in natural order;
** FlushArea, after the parent's flush, writes exclusive bags back
** (WriteBackBag: their pages, then the headers that name them, then the
** commit).
**
** A rebuild writes each bag file anew from its start: header block, tag
** table, one header page per tag and one empty root page per tag, so the
** file holds no free pages.  Every tag is then filled with the keys of all
** records, in record order.  Rebuild, pack and zap need the table opened
** exclusively (1123).
**
** Layout of this file:
**   1. helpers
**   2. ResetBag
**   3. RebuildOrders, PackTable, ClearTable
**   4. SortTable, FlushArea
*/
#include <stdio.h>
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "orders/create.h"
#include "orders/orders.h"
#include "orders/rebuild.h"

/* 1. Helpers. */
static const char* tableText(const WorkArea* lpa) { return zxHost()->symbolText(lpa->tableName); }

/* 2. ResetBag.
**
** The bag is written anew over the old file, and a process that stops at
** any of these writes (a crash, a full disk) must leave a bag that still
** opens with its tags as they are defined, so that the next rebuild makes
** them again: a file cut to nothing, or a tag table naming pages that hold
** something else, would be no bag at all, and no table would open with it.
** So the directory (the header block and the tag table, one write) names
** only tag headers that are whole on disk: the new ones are written first,
** each with its empty root, and the directory after them.  When the tags'
** header pages move, the new headers would land on pages the old directory
** still names; they are then written first past the end of the file and
** named there (one directory write), and only then in their places at the
** front, named by a second directory write.  The file is cut to its new
** end last. */

/* Writes each tag's header, with an empty root, from block first on: the
** headers one page after another, then the roots. */
static int writeTags(MdxFile* mdx, uint32_t tags, uint32_t first, const uint8_t* zeroPage) {
  int failed = 0;
  uint32_t page = first;
  uint32_t root = first + MDX_PAGE_BLOCKS * tags;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    TagInfo* tag = mdx->TagInfo[slot];
    uint8_t* th = mdx->tagHeader[slot];
    if (!mdx->tagInUse[slot] || th == NULL || tag == NULL) continue;
    lePut32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE, page);
    tag->fDirty = 1;
    tag->rootPosition = root * MDX_BLOCK_SIZE;
    tag->Top = 0;
    tag->currentRecno = 0;  /* its key is no longer in the tag */
    lePut32(th + MDX_TH_ROOT, root);
    lePut32(th + MDX_TH_BLOCKS_USED, MDX_TH_BLOCKS_NEW);
    lePut32(th + MDX_TH_FIRST_PAGE, root);
    lePut32(th + MDX_TH_CHAIN_HEAD, root);
    th[MDX_TH_HAS_KEYS] = 0;  /* the root is empty; the first key inserted sets it */
    th[MDX_TH_FLAG22] = 0;
    if (!zxWriteAt(mdx->handle, (uint64_t)page * MDX_BLOCK_SIZE, th, MDX_PAGE_SIZE)) failed = 1;
    if (!zxWriteAt(mdx->handle, (uint64_t)root * MDX_BLOCK_SIZE, zeroPage, MDX_PAGE_SIZE)) failed = 1;
    page += MDX_PAGE_BLOCKS;
    root += MDX_PAGE_BLOCKS;
  }
  return failed;
}

/* Writes the header block, next free block nextFree, and the tag table in
** one write. */
static int writeDirectory(MdxFile* mdx, uint32_t nextFree, uint8_t* buffer) {
  lePut32(mdx->header + MDX_HDR_NEXT_FREE, nextFree);
  memset(buffer, 0, MDX_BLOCK_SIZE);
  memcpy(buffer, mdx->header, MDX_HDR_KEPT);
  memcpy(buffer + MDX_BLOCK_SIZE, mdx->tagTable, MDX_TAGTABLE_SIZE);
  return zxWriteAt(mdx->handle, 0, buffer, MDX_BLOCK_SIZE + MDX_TAGTABLE_SIZE) ? 0 : 1;
}

int32_t ResetBag(MdxFile* mdx) {
  const HostServices* host = zxHost();
  uint8_t* buffer = (uint8_t*)host->allocate(MDX_BLOCK_SIZE + MDX_TAGTABLE_SIZE);
  uint8_t* zeroPage = (uint8_t*)host->allocate(MDX_PAGE_SIZE);
  if (buffer == NULL || zeroPage == NULL) {
    host->free(buffer);
    host->free(zeroPage);
    return -1;
  }
  memset(zeroPage, 0, MDX_PAGE_SIZE);

  /* A file error left from an earlier step (reported there) would make
  ** the engine refuse the first key of the rebuilt tags. */
  host->resetFileError();
  /* Nothing changes, in memory or on disk, when the file's end cannot be
  ** found. */
  host->dropPages(mdx->handle);
  int64_t size = host->seekFile(mdx->handle, 0, 2);
  if (size < 0) {
    host->free(buffer);
    host->free(zeroPage);
    return -1;
  }

  /* The tags in slot order; the header's count is the number of slots the
  ** tag directory reaches, which is what gets pages below.  Whether any
  ** tag's header page moves. */
  uint32_t tags = 0;
  int moves = 0;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    if (!mdx->tagInUse[slot] || mdx->tagHeader[slot] == NULL || mdx->TagInfo[slot] == NULL) continue;
    uint32_t page = leGet32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
    if (page != MDX_FIRST_TAG_BLOCK + MDX_PAGE_BLOCKS * tags) moves = 1;
    tags++;
  }
  uint32_t end = MDX_FIRST_TAG_BLOCK + 2 * MDX_PAGE_BLOCKS * tags;

  mdx->header[MDX_HDR_TAG_COUNT] = (uint8_t)tags;
  int failed = 0;
  if (moves) {
    /* Past the end of the file and of the pages the header counts. */
    uint64_t past = ((uint64_t)size + MDX_PAGE_SIZE - 1) / MDX_PAGE_SIZE * MDX_PAGE_BLOCKS;
    if (past < mdx->nextFreeBlock) past = mdx->nextFreeBlock;
    if (past < end) past = end;
    if (past + 2 * MDX_PAGE_BLOCKS * tags > UINT32_MAX) failed = 1;
    if (!failed) failed = writeTags(mdx, tags, (uint32_t)past, zeroPage);
    if (!failed) failed = writeDirectory(mdx, (uint32_t)past + 2 * MDX_PAGE_BLOCKS * tags, buffer);
  }

  mdx->nextFreeBlock = end;
  mdx->freeListHead = 0;
  mdx->freeBlockCount = 0;
  lePut32(mdx->header + MDX_HDR_FREE_HEAD, 0);
  lePut32(mdx->header + MDX_HDR_FREE_COUNT, 0);
  mdx->header[MDX_HDR_FLAG29] = 0;
  if (!failed) failed = writeTags(mdx, tags, MDX_FIRST_TAG_BLOCK, zeroPage);
  if (!failed) failed = writeDirectory(mdx, end, buffer);
  /* The file ends where its last page ends. */
  if (!failed && host->truncateFile(mdx->handle, (int64_t)end * MDX_BLOCK_SIZE) != 0) failed = 1;

  mdx->fileBlocks = mdx->nextFreeBlock;
  mdx->fHeaderDirty = 1;
  mdx->removedCount = 0;  /* their pages are gone with the old file */
  host->free(buffer);
  host->free(zeroPage);
  return failed ? -1 : 0;
}

/* 3. Rebuild. */

/* Rebuilds every bag; the work area is exclusive and its record committed. */
static int32_t rebuildAll(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return -1;
  int32_t result = 0;
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (mdx == NULL || mdx->fReadOnly) continue;
    zxHost()->dropPages(mdx->handle);
    int written = ResetBag(mdx) == 0;
    uint32_t remembered = mdx->ActiveTag;
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS && written; slot++) {
      if (!mdx->tagInUse[slot] || mdx->TagInfo[slot] == NULL) continue;
      mdx->ActiveTag = slot;
      /* A key that cannot be evaluated was reported by the build. */
      int32_t r = BuildTag(lpa, mdx, NULL);
      if (r != 0 && result == 0) result = r;
    }
    mdx->ActiveTag = remembered;
    if (CommitBag(mdx) != 0) written = 0;
    if (!written && result == 0) {
      result = zxRaisef(lpa, ZX_ERR_CORRUPT, 0, mdx->bagPath ? mdx->bagPath : "",
                        "the order bag could not be written anew; its tags do not match the table");
    }
    /* The failure is reported; the host's error state must not fail the
    ** next bag or the next key change as well. */
    if (!written) zxHost()->resetFileError();
  }
  int32_t r = SELF_MoveFirst(lpa);
  return result != 0 ? result : r;
}

int32_t zxRebuildOrders(WorkArea* lpa) {
  if (lpa->fShared)
    return zxRaisef(lpa, ZX_ERR_SHARED, 0, tableText(lpa),
                    "orders are rebuilt only on a table opened exclusively");
  /* Read-only bags cannot be written anew; a rebuild that skipped them
  ** would report tags rebuilt that are not. */
  if (lpa->fReadOnly)
    return zxRaisef(lpa, ZX_ERR_BAG_CREATE, ZX_GENERAL_CREATE, tableText(lpa),
                    "the table is open read-only; its orders cannot be rebuilt");
  int32_t r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  return rebuildAll(lpa);
}

static int32_t rewriteThenRebuild(WorkArea* lpa, int zap) {
  if (lpa->fShared)
    return zxRaisef(lpa, ZX_ERR_SHARED, 0, tableText(lpa), "%s",
                    zap ? "a table is zapped only when opened exclusively"
                        : "a table is packed only when opened exclusively");
  int32_t r = zap ? PARENT_ClearTable(lpa) : PARENT_PackTable(lpa);
  if (r != 0) return r;
  r = SELF_CommitRecord(lpa);
  if (r != 0) return r;
  return rebuildAll(lpa);
}

int32_t zxPackTable(WorkArea* lpa) { return rewriteThenRebuild(lpa, 0); }
int32_t zxClearTable(WorkArea* lpa) { return rewriteThenRebuild(lpa, 1); }

/* 4. Sort and flush. */
int32_t zxSortTable(WorkArea* lpa, SortRequest* request) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return PARENT_SortTable(lpa, request);
  uint32_t active = ext->activeBag;
  ext->activeBag = 0;
  int32_t r = PARENT_SortTable(lpa, request);
  ext->activeBag = active;
  if (active != 0 && active <= ext->bagCount) {
    MdxFile* mdx = ext->bagList[active - 1];
    TagInfo* tag = mdx != NULL ? mdxActiveTag(mdx) : NULL;
    if (tag != NULL) tag->Top = 0;
  }
  return r;
}

int32_t zxFlushArea(WorkArea* lpa) {
  int32_t r = PARENT_FlushArea(lpa);
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || lpa->fShared) return r;
  /* An exclusive bag's pages stay in the page cache until they are evicted
  ** or the bag closes, so a flush writes it back as a shared commit does:
  ** pages, then the headers that name them, then the commit; a shared
  ** table's bags are written at every commit.  Every bag is written even
  ** after a failure; only the first is reported. */
  for (uint32_t i = 1; i <= ext->bagCount && i <= ZX_MAX_BAGS; i++) {
    int32_t w = WriteBackBag(r == 0 ? lpa : NULL, ext->bagList[i - 1]);
    if (r == 0) r = w;
  }
  return r;
}
