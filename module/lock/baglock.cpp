/*
** The bag lock of shared .MDX files (see lock/baglock.h): the nesting lock
** on the file's header byte, the refresh of what other processes may have
** changed, and the direct writes of the changed headers before the byte is
** let go.
**
** Other processes change a shared bag only while they hold its header
** byte, so at the outermost lock every cached page may be stale: they are
** dropped, and the headers are read again straight from the file (not
** through the cache, whose copy of a header page could be older than the
** file).  While the lock is held the bag's own copies are the truth; they
** reach the file through WriteBackBag (orders/bags.cpp, the one
** write-back of a bag: pages, then the headers that name them, then the
** commit), before the byte goes.  An update whose write-back fails is
** abandoned (AbandonUpdate): its cached pages are dropped and the copies
** read again, so that nothing of it is written later, when the byte is
** gone.  A lock that cannot be had changes nothing: the caller gets the
** error and must not write.
**
** Layout of this file:
**   1. tag headers from the file
**   2. LockForRead, LockForUpdate, LockBagsForUpdate, UnlockMdx, AbandonUpdate
**   3. RefreshTagHeader, ReadMdxHeader
*/
#include <string.h>

#include "driver/area.h"
#include "error/assert.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "lock/lock.h"
#include "util/le.h"
#include "lock/baglock.h"

/* 1. Tag headers from the file. */

static uint64_t tagHeaderPosition(const MdxFile* mdx, uint32_t slot) {
  return (uint64_t)leGet32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE) *
         MDX_BLOCK_SIZE;
}

/* Reads slot's tag header from the file into its copy.  A header whose key
** geometry is not the one the bag opened with is not taken: the TagInfo
** (and every key buffer) was sized for that geometry.  0, or -1 with the
** copy untouched. */
static int32_t reloadTagHeader(MdxFile* mdx, uint32_t slot) {
  TagInfo* tag = mdx->TagInfo[slot];
  uint8_t* copy = mdx->tagHeader[slot];
  if (tag == NULL || copy == NULL) return -1;
  uint8_t page[MDX_PAGE_SIZE];
  uint64_t position = tagHeaderPosition(mdx, slot);
  if (position < (uint64_t)MDX_FIRST_TAG_BLOCK * MDX_BLOCK_SIZE ||
      !zxReadAt(mdx->handle, position, page, sizeof page))
    return -1;
  if (!mdxTagHeaderUsable(page) || (char)page[MDX_TH_KEY_TYPE] != copy[MDX_TH_KEY_TYPE] ||
      leGet16(page + MDX_TH_KEY_LENGTH) != tag->keyLength ||
      leGet16(page + MDX_TH_ITEM_LENGTH) != tag->itemLength ||
      leGet16(page + MDX_TH_KEYS_PER_PAGE) != tag->keysPerPage)
    return -1;
  memcpy(copy, page, MDX_PAGE_SIZE);
  uint64_t root = (uint64_t)leGet32(copy + MDX_TH_ROOT) * MDX_BLOCK_SIZE;
  tag->rootPosition = root > UINT32_MAX ? 0 : (uint32_t)root;
  return 0;
}

static void forgetPositions(MdxFile* mdx) {
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++)
    if (mdx->tagInUse[slot] && mdx->TagInfo[slot] != NULL) mdx->TagInfo[slot]->Top = 0;
}

/* 2. The lock. */

[[nodiscard]] static int32_t refuse(WorkArea* lpa, MdxFile* mdx, uint32_t code,
                                    const char* description) {
  if (lpa == NULL) return -1;
  const char* path = mdx->bagPath ? mdx->bagPath : "";
  if (code == ZX_ERR_APPEND_LOCK) return lockRaiseBusy(lpa, path);
  return zxRaisef(lpa, code, ZX_GENERAL_READ, path, "%s", description);
}

/* Takes the header byte for the outermost level; 0, or the failure. */
static int32_t takeByte(WorkArea* lpa, MdxFile* mdx) {
  if (!lockLockHeaderByte(mdx->handle)) return refuse(lpa, mdx, ZX_ERR_APPEND_LOCK, NULL);
  mdx->isLocked = 1;
  zxHost()->dropPages(mdx->handle);
  return 0;
}

int32_t LockForRead(WorkArea* lpa, MdxFile* mdx) {
  if (mdx->isLocked > 0) {
    mdx->isLocked++;
    return 0;
  }
  int32_t r = takeByte(lpa, mdx);
  if (r != 0) return r;
  /* A search needs the current root of the tag it reads (the other tags
  ** are read again when they are worked on), and the file's current end,
  ** so that pages other processes added count as pages of the file.  A
  ** search from a stale root could walk pages another process has freed,
  ** so headers that cannot be read end the lock before anything is read. */
  int failed = ReadMdxHeader(mdx) != 0;
  uint32_t slot = mdx->ActiveTag;
  if (!failed && slot >= 1 && slot <= MDX_MAX_TAGS && mdx->tagInUse[slot])
    failed = reloadTagHeader(mdx, slot) != 0;
  zxHost()->resetFileError();
  if (failed) {
    mdx->isLocked = 0;
    lockUnlockHeaderByte(mdx->handle);
    return refuse(lpa, mdx, ZX_ERR_CORRUPT,
                  "the index header cannot be read again under the lock; nothing was read");
  }
  forgetPositions(mdx);
  mdx->fModified = 0;
  return 0;
}

int32_t LockForUpdate(WorkArea* lpa, MdxFile* mdx) {
  if (mdx->isLocked > 0) {
    mdx->isLocked++;
    return 0;
  }
  int32_t r = takeByte(lpa, mdx);
  if (r != 0) return r;
  /* Pages are allocated from the free list and the file's end as the file
  ** says now, and every tag header is written back at the unlock: a stale
  ** copy of either would overwrite what another process made.  So a
  ** header that cannot be read ends the lock before anything is changed. */
  int failed = ReadMdxHeader(mdx) != 0;
  for (uint32_t slot = 1; !failed && slot <= MDX_MAX_TAGS; slot++)
    if (mdx->tagInUse[slot] && reloadTagHeader(mdx, slot) != 0) failed = 1;
  zxHost()->resetFileError();
  if (failed) {
    mdx->isLocked = 0;
    lockUnlockHeaderByte(mdx->handle);
    return refuse(lpa, mdx, ZX_ERR_CORRUPT,
                  "the index header cannot be read again under the lock; nothing was changed");
  }
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    if (!mdx->tagInUse[slot] || mdx->TagInfo[slot] == NULL) continue;
    mdx->TagInfo[slot]->Top = 0;
    uint8_t* th = mdx->tagHeader[slot];
    th[MDX_TH_CHANGES] = (uint8_t)(th[MDX_TH_CHANGES] + 1);
  }
  mdx->fModified = 1;
  return 0;
}

/* The name bags are locked by; the full name the host opened is the same
** in every process, whatever name the bag was opened by. */
static const char* lockName(const MdxFile* mdx) {
  if (mdx->openedName != NULL) return mdx->openedName;
  return mdx->bagPath != NULL ? mdx->bagPath : "";
}

int32_t LockBagsForUpdate(WorkArea* lpa, MdxFile* const* bags, uint32_t count) {
  MdxFile* order[ZX_MAX_BAGS];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < ZX_MAX_BAGS; i++) {
    MdxFile* mdx = bags[i];
    if (mdx == NULL || mdx->fReadOnly || !mdx->fShared) continue;
    uint32_t at = n++;
    for (; at > 0 && strcmp(lockName(order[at - 1]), lockName(mdx)) > 0; at--) order[at] = order[at - 1];
    order[at] = mdx;
  }
  for (uint32_t i = 0; i < n; i++) {
    int32_t r = LockForUpdate(lpa, order[i]);
    if (r != 0) {
      while (i > 0) (void)UnlockMdx(order[--i]);
      return r;
    }
  }
  return 0;
}

int32_t UnlockMdx(MdxFile* mdx) {
  if (mdx->isLocked == 0) {
    zxAssertMdxLocked(0);
    return -1;
  }
  if (--mdx->isLocked > 0) return 0;
  int32_t r = 0;
  if (mdx->fModified) {
    const HostServices* host = zxHost();
    if (host->flushPages(mdx->handle, 0) != 0) {
      /* Pages that could not be written stay dirty in the cache, to be
      ** written at an eviction or a close, long after the byte is gone
      ** and over whatever another process has put into those blocks by
      ** then.  They are forgotten instead; the failure is reported. */
      host->dropPages(mdx->handle);
      r = -1;
    }
    if (host->commitFile(mdx->handle) != 0) r = -1;
    mdx->fModified = 0;
  }
  lockUnlockHeaderByte(mdx->handle);
  return r;
}

void AbandonUpdate(MdxFile* mdx) {
  const HostServices* host = zxHost();
  host->dropPages(mdx->handle);
  /* What cannot be read again now is read at the next outermost lock,
  ** which reads every header again anyway. */
  (void)ReadMdxHeader(mdx);
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    if (!mdx->tagInUse[slot] || mdx->TagInfo[slot] == NULL) continue;
    (void)reloadTagHeader(mdx, slot);
    mdx->TagInfo[slot]->fDirty = 0;
    mdx->TagInfo[slot]->Top = 0;
  }
  mdx->fHeaderDirty = 0;
  mdx->fModified = 0;
  host->resetFileError();
}

/* 3. Headers. */

int32_t RefreshTagHeader(MdxFile* mdx) {
  uint32_t slot = mdx->ActiveTag;
  if (slot < 1 || slot > MDX_MAX_TAGS || !mdx->tagInUse[slot]) return -1;
  /* An exclusive bag's copy is the newest there is; under an update lock
  ** the copy was read at the lock and holds this process's changes since. */
  if (!mdx->fShared || (mdx->isLocked > 0 && mdx->fModified)) return 0;
  int32_t r = reloadTagHeader(mdx, slot);
  zxHost()->resetFileError();
  return r;
}

int32_t ReadMdxHeader(MdxFile* mdx) {
  uint8_t header[MDX_HDR_KEPT];
  if (!zxReadAt(mdx->handle, 0, header, sizeof header)) return -1;
  if (leGet16(header + MDX_HDR_PAGE_BYTES) != MDX_PAGE_SIZE) return -1;
  memcpy(mdx->header, header, sizeof header);
  return mdxHeaderLoad(mdx);
}
