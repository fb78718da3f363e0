/*
** The write side of a tag's B-tree: putting an item into a page, splitting
** full pages up to a new root, taking pages for the tag, and removing the
** item at the current position with the repair of the ancestors' greatest
** keys.  Every branch item carries the greatest key of its child's
** subtree; a split keeps the old page as the right half.
**
** Items are moved with overlapping block moves inside the cached page and
** are never re-encoded.  Every move is clipped to the page: the items a
** page may hold end at byte 8 + keys per page x item length + 4, but a full
** branch page's rightmost item, and the item behind it, need not fit, so a
** move that would reach past byte 1024 carries only the bytes inside it
** (the key bytes of a rightmost item, which no reader uses).
**
** Layout of this file:
**   1. module-wide scratch and page helpers
**   2. InsertItem, AllocateTagPage
**   3. __AddKey
**   4. DeleteKey
**   5. whole insertions and removals
*/
#include <string.h>

#include "error/assert.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* 1. Scratch and helpers. */
uint32_t mdxPendingNumber = 0;
uint8_t mdxPendingKey[MDX_KEY_MAX + MDX_KEY_SPARE];
uint8_t mdxRemovedKey[MDX_KEY_MAX + MDX_KEY_SPARE];

static inline uint8_t* itemAt(const TagInfo* tag, uint8_t* page, uint32_t index) {
  return page + MDX_NODE_ITEMS + (size_t)index * tag->itemLength;
}

static inline uint32_t numberAt(const TagInfo* tag, uint8_t* page, uint32_t index) {
  return leGet32(itemAt(tag, page, index) + MDX_ITEM_NUMBER);
}

/* The greatest key stored under a page: its last key in a leaf, the key
** of its rightmost item in a branch.  Copied into out; a full branch's
** rightmost key lies past the page and no reader uses it, so it is given
** as zeros then. */
static void greatestKey(const TagInfo* tag, uint8_t* page, int leaf, uint8_t* out) {
  uint32_t n = leGet32(page + MDX_NODE_COUNT);
  size_t at = MDX_NODE_ITEMS + (size_t)(leaf ? n - 1 : n) * tag->itemLength + MDX_ITEM_KEY;
  if (at + tag->keyLength <= MDX_PAGE_SIZE)
    memmove(out, page + at, tag->keyLength);
  else
    memset(out, 0, tag->keyLength);
}

/* memmove inside one page, clipped so that neither end passes the page. */
static void moveInPage(uint8_t* page, size_t to, size_t from, size_t bytes) {
  size_t far = to > from ? to : from;
  if (far >= MDX_PAGE_SIZE) return;
  if (far + bytes > MDX_PAGE_SIZE) bytes = MDX_PAGE_SIZE - far;
  memmove(page + to, page + from, bytes);
}

static uint8_t* pageForUpdate(MdxFile* mdx, uint32_t position) {
  return zxHost()->updatePage(mdx->handle, position, MDX_PAGE_SIZE);
}

/* 2. InsertItem and AllocateTagPage. */
void InsertItem(MdxFile* mdx, uint8_t* page, uint32_t index) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL || page == NULL) return;
  uint32_t n = leGet32(page + MDX_NODE_COUNT);
  size_t at = MDX_NODE_ITEMS + (size_t)index * tag->itemLength;
  if (index > n || at + tag->itemLength > MDX_PAGE_SIZE) {
    zxAssertInvalidPage();
    return;
  }
  moveInPage(page, at + tag->itemLength, at, (size_t)(n - index) * tag->itemLength + 4);
  lePut32(page + at + MDX_ITEM_NUMBER, mdxPendingNumber);
  memcpy(page + at + MDX_ITEM_KEY, mdxPendingKey, tag->keyLength);
  lePut32(page + MDX_NODE_COUNT, n + 1);
}

uint32_t AllocateTagPage(MdxFile* mdx) {
  TagInfo* tag = mdxActiveTag(mdx);
  uint8_t* th = tag ? mdx->tagHeader[mdx->ActiveTag] : NULL;
  if (th == NULL) return 0;
  uint32_t block = AllocatePage(mdx);
  if (block == 0) return 0;
  uint8_t* page = pageForUpdate(mdx, block * MDX_BLOCK_SIZE);
  if (page == NULL) return 0;
  lePut32(page + MDX_NODE_CHAIN, leGet32(th + MDX_TH_CHAIN_HEAD));
  lePut32(th + MDX_TH_CHAIN_HEAD, block);
  lePut32(th + MDX_TH_BLOCKS_USED, leGet32(th + MDX_TH_BLOCKS_USED) + MDX_PAGE_BLOCKS);
  tag->fDirty = 1;
  mdx->fHeaderDirty = 1;
  return block;
}

/* 3. __AddKey: the pending item into the page at the top Stack entry,
** splitting full pages level by level up to a new root. */
int32_t __AddKey(MdxFile* mdx) {
  const HostServices* host = zxHost();
  TagInfo* tag = mdxActiveTag(mdx);
  uint8_t* th = tag ? mdx->tagHeader[mdx->ActiveTag] : NULL;
  if (tag == NULL || th == NULL || tag->Top == 0) return -1;
  th[MDX_TH_HAS_KEYS] = 1;

  for (;;) {
    StackEntry* e = &tag->Stack[tag->Top];
    if (e->page == 0) {
      if (tag->Top == 1)
        zxAssertAddKeyRootPage(e->page);
      else
        zxAssertAddKeyTreePage(e->page);
      tag->Top = 0;
      return -1;
    }
    if (!mdxPagePositionValid(mdx, e->page)) {
      zxAssertInvalidPage();
      tag->Top = 0;
      return -1;
    }
    uint8_t* page = pageForUpdate(mdx, e->page);
    if (page == NULL || host->lastFileError()) {
      tag->Top = 0;
      host->resetFileError();
      return -1;
    }
    uint32_t n = leGet32(page + MDX_NODE_COUNT);
    uint32_t i = e->index;
    uint32_t h = tag->halfKeysPerPage;
    if (n > tag->keysPerPage || i > n) {
      zxAssertInvalidPage();
      tag->Top = 0;
      return -1;
    }
    int leaf = numberAt(tag, page, n) == 0;

    if (n < tag->keysPerPage) {
      InsertItem(mdx, page, i);
      if (leaf) lePut32(itemAt(tag, page, n + 1) + MDX_ITEM_NUMBER, 0);
      tag->Top = 0;
      return 0;
    }

    /* Split.  The new pages are taken before the full page is touched, so
    ** that a page that cannot be had leaves the tree as it was. */
    uint32_t rootBlock = 0;
    if (tag->Top == 1) {
      rootBlock = AllocateTagPage(mdx);
      if (rootBlock == 0) {
        tag->Top = 0;
        return -1;
      }
    }
    uint32_t leftBlock = AllocateTagPage(mdx);
    if (leftBlock == 0) {
      tag->Top = 0;
      return -1;
    }
    uint8_t* left = pageForUpdate(mdx, leftBlock * MDX_BLOCK_SIZE);
    uint8_t* root = rootBlock ? pageForUpdate(mdx, rootBlock * MDX_BLOCK_SIZE) : NULL;
    page = pageForUpdate(mdx, e->page);
    if (left == NULL || page == NULL || (rootBlock != 0 && root == NULL)) {
      tag->Top = 0;
      return -1;
    }
    uint32_t len = tag->itemLength;

    /* Items 0..h with the number of item h + 1 go left; items h..n - 1
    ** with the number of item n move to the front of the full page. */
    memcpy(left + MDX_NODE_ITEMS, page + MDX_NODE_ITEMS, (size_t)(h + 1) * len + 4);
    lePut32(left + MDX_NODE_COUNT, h);
    moveInPage(page, MDX_NODE_ITEMS, MDX_NODE_ITEMS + (size_t)h * len, (size_t)(n - h) * len + 4);
    lePut32(page + MDX_NODE_COUNT, n - h);
    if (leaf) {
      lePut32(itemAt(tag, page, n - h) + MDX_ITEM_NUMBER, 0);
      lePut32(itemAt(tag, left, h) + MDX_ITEM_NUMBER, 0);
    } else {
      /* The last copied item becomes the left page's rightmost child and
      ** keeps its key, the greatest key of the left subtree. */
      lePut32(left + MDX_NODE_COUNT, h - 1);
    }

    if (i < h) {
      /* Counting the item behind the last key as one more makes it move
      ** along whole: the terminator, or the rightmost child with its key. */
      lePut32(left + MDX_NODE_COUNT, leGet32(left + MDX_NODE_COUNT) + 1);
      InsertItem(mdx, left, i);
      lePut32(left + MDX_NODE_COUNT, leGet32(left + MDX_NODE_COUNT) - 1);
    } else {
      InsertItem(mdx, page, i - h);
    }

    if (tag->Top == 1) {
      lePut32(root + MDX_NODE_COUNT, 1);
      lePut32(itemAt(tag, root, 0) + MDX_ITEM_NUMBER, leftBlock);
      greatestKey(tag, left, leaf, itemAt(tag, root, 0) + MDX_ITEM_KEY);
      lePut32(itemAt(tag, root, 1) + MDX_ITEM_NUMBER, e->page / MDX_BLOCK_SIZE);
      greatestKey(tag, page, leaf, itemAt(tag, root, 1) + MDX_ITEM_KEY);
      tag->rootPosition = rootBlock * MDX_BLOCK_SIZE;
      lePut32(th + MDX_TH_ROOT, rootBlock);
      tag->fDirty = 1;
      tag->Top = 0;
      return 0;
    }

    /* The left half hangs in the parent in front of the item that led to
    ** the full page. */
    mdxPendingNumber = leftBlock;
    greatestKey(tag, left, leaf, mdxPendingKey);
    tag->Top--;
  }
}

/* 4. DeleteKey: the leaf item at the current position. */
int32_t DeleteKey(MdxFile* mdx) {
  TagInfo* tag = mdxActiveTag(mdx);
  uint8_t* th = tag ? mdx->tagHeader[mdx->ActiveTag] : NULL;
  if (tag == NULL || th == NULL || tag->Top == 0) return -1;

  uint8_t* page = NULL;
  uint32_t i = 0, n = 0, m = 0;
  int leaf = 0;
  for (;;) {
    StackEntry* e = &tag->Stack[tag->Top];
    page = mdxPagePositionValid(mdx, e->page) ? pageForUpdate(mdx, e->page) : NULL;
    if (page == NULL) {
      tag->Top = 0;
      return -1;
    }
    i = e->index;
    n = leGet32(page + MDX_NODE_COUNT);
    if (n > tag->keysPerPage) {
      zxAssertInvalidPage();
      tag->Top = 0;
      return -1;
    }
    leaf = numberAt(tag, page, n) == 0;
    m = leaf ? n : n + 1;
    if (i >= m) {
      /* Behind the last key: there is no item to remove. */
      tag->Top = 0;
      return -1;
    }
    if (m != 1) break;
    if (tag->Top == 1) {
      /* The tag's last key: the root becomes an empty leaf. */
      tag->Top = 0;
      th[MDX_TH_HAS_KEYS] = 0;
      lePut32(page + MDX_NODE_COUNT, 0);
      lePut32(itemAt(tag, page, 0) + MDX_ITEM_NUMBER, 0);
      return 0;
    }
    /* The page would be empty: remove the parent's item for it instead
    ** and leave the page as it is. */
    tag->Top--;
  }

  size_t at = MDX_NODE_ITEMS + (size_t)i * tag->itemLength;
  moveInPage(page, at, at + tag->itemLength, (size_t)(m - 1 - i) * tag->itemLength + 4);
  lePut32(page + MDX_NODE_COUNT, n - 1);
  if (leaf) lePut32(itemAt(tag, page, n - 1) + MDX_ITEM_NUMBER, 0);

  if (i == m - 1) {
    /* The page's greatest key changed: the first ancestor that does not
    ** reach this page through its rightmost child carries it. */
    memcpy(mdxRemovedKey, itemAt(tag, page, i - 1) + MDX_ITEM_KEY, tag->keyLength);
    for (uint32_t level = tag->Top - 1; level >= 1; level--) {
      StackEntry* a = &tag->Stack[level];
      uint8_t* up = mdxPagePositionValid(mdx, a->page) ? pageForUpdate(mdx, a->page) : NULL;
      if (up == NULL) break;
      uint32_t count = leGet32(up + MDX_NODE_COUNT);
      if (count > tag->keysPerPage || a->index > count) break;
      if (a->index == count) continue;
      memcpy(itemAt(tag, up, a->index) + MDX_ITEM_KEY, mdxRemovedKey, tag->keyLength);
      break;
    }
  }
  tag->Top = 0;
  return 0;
}

/* 5. Whole insertions and removals. */
int32_t mdxInsertKey(MdxFile* mdx, const uint8_t* key, uint32_t recno) {
  const HostServices* host = zxHost();
  TagInfo* tag = mdxActiveTag(mdx);
  uint8_t* th = tag ? mdx->tagHeader[mdx->ActiveTag] : NULL;
  if (tag == NULL || th == NULL || recno == 0) return -1;
  mdxPendingNumber = recno;
  memmove(mdxPendingKey, key, tag->keyLength);
  tag->Top = 0;
  if (tag->fUnique) {
    uint32_t length = leGet16(th + MDX_TH_KEY_LENGTH);
    if (FindKey(mdx, mdxPendingKey, length, MDX_FIND_EXACT) != 0) {
      tag->Top = 0;
      return 0;
    }
  } else {
    FindKey(mdx, mdxPendingKey, tag->keyLength, MDX_FIND_AFTER);
  }
  if (host->lastFileError()) {
    host->resetFileError();
    tag->Top = 0;
    return -1;
  }
  /* No position: the descent met a damaged page (already reported). */
  if (tag->Top == 0) return -1;
  int32_t rc = __AddKey(mdx);
  tag->Top = 0;
  return rc == 0 ? 1 : -1;
}

int32_t mdxRemoveKey(MdxFile* mdx, const uint8_t* key, uint32_t recno) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL || recno == 0) return 0;
  if (mdxSeekEntry(mdx, key, recno) != recno && LocateRecord(mdx, key, tag->keyLength, recno) != recno) {
    tag->Top = 0;
    return 0;
  }
  int32_t rc = DeleteKey(mdx);
  tag->Top = 0;
  return rc == 0 ? 1 : 0;
}
