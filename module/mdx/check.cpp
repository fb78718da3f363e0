/*
** The structural checker: walks one tag of an open bag and reports every
** way in which it departs from a sound tree.  It checks
**   - that every page position lies inside the file and no page is reached
**     twice (so a looping tree or chain is reported, not walked forever);
**   - that key counts fit the page, every leaf lies at the same depth and
**     only its terminator has record number 0;
**   - that keys run in the tag's order (descending tags included), with no
**     equal keys in a unique tag;
**   - that each branch item except the rightmost carries the greatest key
**     of its child's subtree, and that only the root may be an empty leaf;
**   - the tag's page chain: no loop, every tree page on it, ending at the
**     first page, and two blocks in use per page;
**   - the bag's free list: no loop, inside the file, its block count, and
**     none of its pages in use by the tag;
**   - the has-keys byte and the root position.
** Every fault begins with "tag NAME: "; the caller adds the bag's path.
** Pages are copied out of the cache level by level, because a deep walk
** makes more page calls than a cached page outlives.
**
** Layout of this file:
**   1. the walk's state and fault reports
**   2. the tree
**   3. chain and free list
**   4. mdxCheckTag
*/
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* 1. State. */
#define MAX_REPORTED 200  /* faults passed to the sink; the rest are only counted */

typedef struct CheckState {
  MdxFile* mdx;                  /* bag checked */
  TagInfo* tag;                  /* its tag */
  uint8_t* th;                   /* the tag header copy */
  MdxFaultSink sink;             /* receives each fault */
  void* user;                    /* handed to sink */
  int32_t faults;                /* faults found */
  uint32_t pages;                /* pages in the file (bits in each map) */
  uint8_t* inTree;               /* bit per page: reached in the tree */
  uint8_t* inChain;              /* bit per page: on the tag's page chain */
  uint8_t prevKey[MDX_KEY_MAX];  /* last key met in key order */
  int havePrev;                  /* prevKey holds a key */
  uint32_t keys;                 /* keys counted */
  uint32_t leafDepth;            /* depth of the first leaf, 0 = none yet */
  char name[MDX_TE_NAME_LEN + 1]; /* the tag's name, which starts every fault */
} CheckState;

static void fault(CheckState* s, const char* format, ...) {
  s->faults++;
  if (s->faults > MAX_REPORTED || s->sink == NULL) return;
  char text[300];
  va_list args;
  va_start(args, format);
  mdxTagFault(text, sizeof text, s->name, format, args);
  va_end(args);
  s->sink(s->user, text);
}

void mdxTagFault(char* text, size_t size, const char* name, const char* format, va_list args) {
  int head = snprintf(text, size, "tag %s: ", name);
  if (head < 0) head = 0;
  if ((size_t)head >= size) return;
  vsnprintf(text + head, size - (size_t)head, format, args);
}

static int bitGet(const uint8_t* map, uint32_t page) { return (map[page >> 3] >> (page & 7)) & 1; }
static void bitSet(uint8_t* map, uint32_t page) { map[page >> 3] |= (uint8_t)(1u << (page & 7)); }

/* The page number of a block, or -1 (reported) when it names no page. */
static int64_t pageOf(CheckState* s, uint64_t block, const char* what) {
  uint64_t position = block * MDX_BLOCK_SIZE;
  if (!mdxPagePositionValid(s->mdx, position) || block / MDX_PAGE_BLOCKS >= s->pages) {
    fault(s, "%s: block %llu is not a page of the file", what, (unsigned long long)block);
    return -1;
  }
  return (int64_t)(block / MDX_PAGE_BLOCKS);
}

static int readCopy(CheckState* s, uint64_t block, uint8_t* copy) {
  zxHost()->resetFileError(); /* an earlier call's error is not this page's */
  const uint8_t* page =
      zxHost()->readPage(s->mdx->handle, block * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  if (page == NULL || zxHost()->lastFileError()) {
    zxHost()->resetFileError();
    fault(s, "block %llu: page cannot be read", (unsigned long long)block);
    return 0;
  }
  memcpy(copy, page, MDX_PAGE_SIZE);
  return 1;
}

/* 2. The tree.  Returns 1 when the subtree holds keys, its greatest key
** then in greatest. */
static int checkPage(CheckState* s, uint64_t block, uint32_t depth, uint8_t* greatest) {
  TagInfo* tag = s->tag;
  if (depth > MDX_STACK_DEPTH) {
    fault(s, "block %llu: tree deeper than %d levels", (unsigned long long)block, MDX_STACK_DEPTH);
    return 0;
  }
  int64_t pg = pageOf(s, block, "tree page");
  if (pg < 0) return 0;
  if (bitGet(s->inTree, (uint32_t)pg)) {
    fault(s, "block %llu: page reached twice in the tree", (unsigned long long)block);
    return 0;
  }
  bitSet(s->inTree, (uint32_t)pg);

  uint8_t page[MDX_PAGE_SIZE];
  if (!readCopy(s, block, page)) return 0;
  uint32_t n = leGet32(page + MDX_NODE_COUNT);
  if (n > tag->keysPerPage) {
    fault(s, "block %llu: %u keys, more than the %u a page holds", (unsigned long long)block, n,
          tag->keysPerPage);
    return 0;
  }
  const size_t len = tag->itemLength;
#define ITEM(j) (page + MDX_NODE_ITEMS + (size_t)(j) * len)
  int leaf = leGet32(ITEM(n)) == 0;

  if (leaf) {
    if (s->leafDepth == 0) s->leafDepth = depth;
    if (depth != s->leafDepth)
      fault(s, "block %llu: leaf at depth %u, other leaves at %u", (unsigned long long)block,
            depth, s->leafDepth);
    if (n == 0) {
      if (depth != 1) fault(s, "block %llu: empty leaf below the root", (unsigned long long)block);
      return 0;
    }
    for (uint32_t j = 0; j < n; j++) {
      const uint8_t* key = ITEM(j) + MDX_ITEM_KEY;
      if (leGet32(ITEM(j)) == 0)
        fault(s, "block %llu item %u: record number 0 before the terminator",
              (unsigned long long)block, j);
      if (s->havePrev) {
        int32_t c = CompareKeys(s->prevKey, key, tag->keyLength, tag->keyType);
        if (tag->fDescending) c = -c;
        if (c > 0)
          fault(s, "block %llu item %u: key out of order (record %u)", (unsigned long long)block, j,
                leGet32(ITEM(j)));
        else if (c == 0 && tag->fUnique)
          fault(s, "block %llu item %u: equal keys in a unique tag", (unsigned long long)block, j);
      }
      memcpy(s->prevKey, key, tag->keyLength);
      s->havePrev = 1;
    }
    s->keys += n;
    memcpy(greatest, ITEM(n - 1) + MDX_ITEM_KEY, tag->keyLength);
    return 1;
  }

  int any = 0;
  uint8_t childGreatest[MDX_KEY_MAX];
  for (uint32_t j = 0; j <= n; j++) {
    uint32_t child = leGet32(ITEM(j));
    if (!checkPage(s, child, depth + 1, childGreatest)) {
      fault(s, "block %llu item %u: child %u holds no keys", (unsigned long long)block, j, child);
      continue;
    }
    any = 1;
    if (j < n && memcmp(ITEM(j) + MDX_ITEM_KEY, childGreatest, tag->keyLength) != 0)
      fault(s, "block %llu item %u: key is not the greatest key of child %u",
            (unsigned long long)block, j, child);
    memcpy(greatest, childGreatest, tag->keyLength);
  }
#undef ITEM
  return any;
}

/* 3. Chain and free list.  Each walk ends after as many steps as the file
** has pages. */
static void checkChain(CheckState* s) {
  uint32_t block = leGet32(s->th + MDX_TH_CHAIN_HEAD);
  uint32_t last = 0, count = 0;
  while (block != 0) {
    int64_t pg = pageOf(s, block, "page chain");
    if (pg < 0) return;
    if (bitGet(s->inChain, (uint32_t)pg)) {
      fault(s, "page chain: loops at block %u", block);
      return;
    }
    bitSet(s->inChain, (uint32_t)pg);
    count++;
    last = block;
    uint8_t page[MDX_PAGE_SIZE];
    if (!readCopy(s, block, page)) return;
    block = leGet32(page + MDX_NODE_CHAIN);
  }
  uint32_t first = leGet32(s->th + MDX_TH_FIRST_PAGE);
  if (last != first) fault(s, "page chain: ends at block %u, not at the first page %u", last, first);
  uint32_t used = leGet32(s->th + MDX_TH_BLOCKS_USED);
  if (used != count * MDX_PAGE_BLOCKS)
    fault(s, "blocks in use %u, but the page chain holds %u pages", used, count);
  for (uint32_t pg = 0; pg < s->pages; pg++)
    if (bitGet(s->inTree, pg) && !bitGet(s->inChain, pg))
      fault(s, "block %u: tree page missing from the page chain", pg * MDX_PAGE_BLOCKS);
}

static void checkFreeList(CheckState* s) {
  uint32_t block = s->mdx->freeListHead;
  uint32_t count = 0;
  while (block != 0) {
    int64_t pg = pageOf(s, block, "free list");
    if (pg < 0) return;
    if (bitGet(s->inTree, (uint32_t)pg) || bitGet(s->inChain, (uint32_t)pg)) {
      fault(s, "free list: block %u is in use by the tag", block);
      return;
    }
    if (++count > s->pages) {
      fault(s, "free list: loops");
      return;
    }
    uint8_t page[MDX_PAGE_SIZE];
    if (!readCopy(s, block, page)) return;
    block = leGet32(page + MDX_FREE_NEXT);
  }
  if (s->mdx->freeBlockCount != count * MDX_PAGE_BLOCKS)
    fault(s, "free block count %u, but the free list holds %u pages", s->mdx->freeBlockCount,
          count);
}

/* 4. mdxCheckTag. */
int32_t mdxCheckTag(MdxFile* mdx, uint32_t slot, MdxFaultSink sink, void* user, uint32_t* keys) {
  CheckState s;
  memset(&s, 0, sizeof s);
  s.mdx = mdx;
  s.sink = sink;
  s.user = user;
  if (keys) *keys = 0;
  if (slot >= 1 && slot <= MDX_MAX_TAGS)
    memcpy(s.name, mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_NAME, MDX_TE_NAME_LEN);
  if (slot == 0 || slot > MDX_MAX_TAGS || mdx->TagInfo[slot] == NULL || mdx->tagHeader[slot] == NULL) {
    fault(&s, "tag slot %u: no tag", slot);
    return s.faults;
  }
  uint32_t saved = mdx->ActiveTag;
  mdx->ActiveTag = slot;
  s.tag = mdxActiveTag(mdx);
  mdx->ActiveTag = saved;
  s.th = mdx->tagHeader[slot];
  if (s.tag == NULL || !mdxTagHeaderUsable(s.th)) {
    fault(&s, "tag slot %u: key type, key length, item length or keys per page unusable", slot);
    return s.faults;
  }

  uint32_t end = mdx->nextFreeBlock > mdx->fileBlocks ? mdx->nextFreeBlock : mdx->fileBlocks;
  s.pages = end / MDX_PAGE_BLOCKS + 1;
  size_t mapBytes = s.pages / 8 + 1;
  const HostServices* host = zxHost();
  s.inTree = (uint8_t*)host->allocate(mapBytes);
  s.inChain = (uint8_t*)host->allocate(mapBytes);
  if (s.inTree == NULL || s.inChain == NULL) {
    fault(&s, "no memory for the check");
  } else {
    uint32_t root = leGet32(s.th + MDX_TH_ROOT);
    if (s.tag->rootPosition != (uint64_t)root * MDX_BLOCK_SIZE)
      fault(&s, "root position %u differs from the header's root block %u", s.tag->rootPosition,
            root);
    uint8_t greatest[MDX_KEY_MAX];
    int any = checkPage(&s, root, 1, greatest);
    uint8_t hasKeys = s.th[MDX_TH_HAS_KEYS];
    if (any && hasKeys != 1) fault(&s, "the tag holds keys but its has-keys byte is %u", hasKeys);
    if (!any && hasKeys != 0) fault(&s, "the tag holds no keys but its has-keys byte is %u", hasKeys);
    checkChain(&s);
    checkFreeList(&s);
  }
  host->free(s.inTree);
  host->free(s.inChain);
  if (keys) *keys = s.keys;
  return s.faults;
}
