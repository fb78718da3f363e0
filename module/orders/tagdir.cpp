/*
** The tag directory of an open bag: the binary search tree over the tag
** names that the 48 tag-table entries form through their left, right and
** parent bytes, with entry 0 as the fixed top (its right link holds the
** root).  Everything works on the bag's in-memory tag table; the file gets
** it at the next write-back.
**
** A directory read from a file is not trusted: the walk at open refuses
** links outside 1..47, a slot reached twice and loops, and the searches
** stop after as many steps as there are slots.
**
** A removed tag's pages are not freed at once: until the write-back has
** put the directory without the tag on disk, the file still names the tag
** and its pages, and a page rewritten as a free page (or reused by a new
** tag) would damage what the file holds.  RemoveTag notes the tag's page
** chain and header page; FreeRemovedPages, which the write-back calls once
** the directory is written, puts them on the free list.
**
** Layout of this file:
**   1. entry access and name comparison
**   2. MarkTagTree, FindTag
**   3. InsertTag
**   4. releasing a tag, RemoveTag, FreeRemovedPages
*/
#include <string.h>

#include "driver/hostview.h"
#include "util/le.h"
#include "orders/orders.h"

/* 1. Entries and names. */
static uint8_t* entryOf(MdxFile* mdx, uint32_t slot) {
  return mdx->tagTable + slot * MDX_TAG_ENTRY_LEN;
}

void zxTagName(const MdxFile* mdx, uint32_t slot, char* out) {
  memcpy(out, mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_NAME, MDX_TE_NAME_LEN);
  out[MDX_TE_NAME_LEN] = 0;
}

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

/* <0, 0, >0 as name sorts before, with or after the entry's name; at most
** the 11 characters of the field take part, and the field may lack a
** terminator. */
static int compareName(const char* name, const uint8_t* entry) {
  const uint8_t* field = entry + MDX_TE_NAME;
  for (uint32_t i = 0; i < MDX_TE_NAME_LEN; i++) {
    int a = upper((unsigned char)name[i]);
    int b = upper(field[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

/* 2. Walking and searching. */
int32_t MarkTagTree(MdxFile* mdx) {
  uint8_t reached[MDX_TAG_ENTRIES] = {0};
  uint32_t pending[2 * MDX_TAG_ENTRIES];
  uint32_t depth = 0;
  int32_t count = 0;
  memset(mdx->tagInUse, 0, sizeof mdx->tagInUse);
  /* Pre-order: a node, then its left subtree, then its right one. */
  pending[depth++] = 0;
  reached[0] = 1;
  while (depth > 0) {
    uint32_t node = pending[--depth];
    if (node != 0) {
      mdx->tagInUse[node] = 1;
      count++;
    }
    const uint8_t* entry = entryOf(mdx, node);
    uint32_t children[2] = {entry[MDX_TE_RIGHT], entry[MDX_TE_LEFT]};
    for (uint32_t c = 0; c < 2; c++) {
      uint32_t child = children[c];
      if (child == 0) continue;
      if (child > MDX_MAX_TAGS || reached[child]) {
        memset(mdx->tagInUse, 0, sizeof mdx->tagInUse);
        return -1;
      }
      reached[child] = 1;
      pending[depth++] = child;
    }
  }
  return count;
}

uint32_t FindTag(MdxFile* mdx, uint32_t start, const char* name, TagPlace* place) {
  TagPlace at = {0, 1};
  uint32_t found = 0;
  uint32_t node = start <= MDX_MAX_TAGS ? start : 0;
  for (uint32_t steps = 0; name != NULL && name[0] != 0 && steps <= MDX_TAG_ENTRIES; steps++) {
    const uint8_t* entry = entryOf(mdx, node);
    int c = node == 0 ? 1 : compareName(name, entry);
    if (c == 0) {
      found = node;
      break;
    }
    at.node = node;
    at.right = c > 0;
    uint32_t next = entry[c > 0 ? MDX_TE_RIGHT : MDX_TE_LEFT];
    if (next == 0 || next > MDX_MAX_TAGS) break;
    node = next;
  }
  if (place != NULL) *place = at;
  return found;
}

/* 3. Inserting. */
uint32_t InsertTag(MdxFile* mdx, const TagPlace* place, const char* name, uint8_t keyFormat) {
  if (name == NULL || name[0] == 0 || place == NULL) return 0;
  uint32_t slot = 1;
  while (slot <= MDX_MAX_TAGS && mdx->tagInUse[slot]) slot++;
  if (slot > MDX_MAX_TAGS) return 0;
  uint32_t parent = place->node <= MDX_MAX_TAGS ? place->node : 0;
  uint32_t right = place->right;
  uint8_t* parentEntry = entryOf(mdx, parent);
  /* The place must still be free, or the link would cut off a subtree. */
  if (parentEntry[right ? MDX_TE_RIGHT : MDX_TE_LEFT] != 0) return 0;
  uint32_t block = AllocatePage(mdx);
  if (block == 0) return 0;

  uint8_t* entry = entryOf(mdx, slot);
  memset(entry, 0, MDX_TAG_ENTRY_LEN);
  lePut32(entry + MDX_TE_HEADER_PAGE, block);
  size_t n = strlen(name);
  memcpy(entry + MDX_TE_NAME, name, n < MDX_TE_NAME_LEN ? n : MDX_TE_NAME_LEN);
  entry[MDX_TE_KEY_FORMAT] = keyFormat;
  entry[MDX_TE_PARENT] = (uint8_t)parent;
  parentEntry[right ? MDX_TE_RIGHT : MDX_TE_LEFT] = (uint8_t)slot;
  mdx->header[MDX_HDR_TAG_COUNT]++;
  mdx->tagInUse[slot] = 1;
  mdx->fHeaderDirty = 1;
  return slot;
}

/* 4. Removing. */
void zxReleaseTag(MdxFile* mdx, uint32_t slot) {
  const HostServices* host = zxHost();
  TagInfo* tag = mdx->TagInfo[slot];
  if (tag != NULL) {
    if (tag->keyBlock.type == ITEM_BLOCK) host->releaseValue(&tag->keyBlock);
    if (tag->conditionBlock.type == ITEM_BLOCK) host->releaseValue(&tag->conditionBlock);
    host->free(tag->currentKey);
    host->free(tag->newKey);
    host->free(tag);
  }
  host->free(mdx->tagHeader[slot]);
  mdx->TagInfo[slot] = NULL;
  mdx->tagHeader[slot] = NULL;
}

/* Puts every page of a removed tag's chain and then its header page on
** the free list.  The chain ends at 0 (never block 0, the file header) and
** is followed no further than the file has pages, so a looping chain
** ends. */
static void freeTagPages(MdxFile* mdx, const MdxRemovedTag* removed) {
  const HostServices* host = zxHost();
  uint32_t headerBlock = removed->headerBlock;
  uint32_t block = removed->chainHead;
  uint32_t limit = mdx->nextFreeBlock / MDX_PAGE_BLOCKS + 1;
  while (block != 0 && limit-- > 0) {
    uint64_t position = (uint64_t)block * MDX_BLOCK_SIZE;
    if (block == headerBlock || !mdxPagePositionValid(mdx, position)) break;
    const uint8_t* page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE);
    if (page == NULL) break;
    uint32_t next = leGet32(page + MDX_NODE_CHAIN);
    FreePage(mdx, block);
    block = next;
  }
  if (headerBlock != 0) FreePage(mdx, headerBlock);
}

void FreeRemovedPages(MdxFile* mdx) {
  for (uint32_t i = 0; i < mdx->removedCount && i < MDX_REMOVED_MAX; i++)
    freeTagPages(mdx, &mdx->removed[i]);
  mdx->removedCount = 0;
}

/* Notes slot's pages for FreeRemovedPages.  With no room left to note
** them (write-backs that keep failing), they are freed now. */
static void noteRemovedPages(MdxFile* mdx, uint32_t slot) {
  MdxRemovedTag removed;
  removed.headerBlock = leGet32(entryOf(mdx, slot) + MDX_TE_HEADER_PAGE);
  removed.chainHead = mdx->tagHeader[slot] ? leGet32(mdx->tagHeader[slot] + MDX_TH_CHAIN_HEAD) : 0;
  if (mdx->removedCount < MDX_REMOVED_MAX)
    mdx->removed[mdx->removedCount++] = removed;
  else
    freeTagPages(mdx, &removed);
}

static void setLink(MdxFile* mdx, uint32_t node, uint32_t right, uint32_t child) {
  entryOf(mdx, node)[right ? MDX_TE_RIGHT : MDX_TE_LEFT] = (uint8_t)child;
  if (child != 0) entryOf(mdx, child)[MDX_TE_PARENT] = (uint8_t)node;
}

/* Takes slot out of the tree; parent/right say where it hangs. */
static void unlink(MdxFile* mdx, uint32_t slot, uint32_t parent, uint32_t right) {
  uint8_t* entry = entryOf(mdx, slot);
  uint32_t left = entry[MDX_TE_LEFT];
  uint32_t rightChild = entry[MDX_TE_RIGHT];
  uint32_t replacement;
  if (left == 0 || rightChild == 0) {
    replacement = left ? left : rightChild;
  } else {
    /* The leftmost node of the right subtree takes the slot's place. */
    uint32_t successor = rightChild;
    uint32_t successorParent = slot;
    for (uint32_t steps = 0; steps < MDX_TAG_ENTRIES; steps++) {
      uint32_t next = entryOf(mdx, successor)[MDX_TE_LEFT];
      if (next == 0 || next > MDX_MAX_TAGS) break;
      successorParent = successor;
      successor = next;
    }
    if (successorParent != slot) {
      setLink(mdx, successorParent, 0, entryOf(mdx, successor)[MDX_TE_RIGHT]);
      setLink(mdx, successor, 1, rightChild);
    }
    setLink(mdx, successor, 0, left);
    replacement = successor;
  }
  entryOf(mdx, parent)[right ? MDX_TE_RIGHT : MDX_TE_LEFT] = (uint8_t)replacement;
  if (replacement != 0) entryOf(mdx, replacement)[MDX_TE_PARENT] = (uint8_t)parent;
}

/* Moves the tag in slot from into the free slot to, and every link that
** named from now names to. */
static void moveSlot(MdxFile* mdx, uint32_t from, uint32_t to) {
  memcpy(entryOf(mdx, to), entryOf(mdx, from), MDX_TAG_ENTRY_LEN);
  memset(entryOf(mdx, from), 0, MDX_TAG_ENTRY_LEN);
  mdx->TagInfo[to] = mdx->TagInfo[from];
  mdx->tagHeader[to] = mdx->tagHeader[from];
  mdx->TagInfo[from] = NULL;
  mdx->tagHeader[from] = NULL;
  mdx->tagInUse[to] = 1;
  mdx->tagInUse[from] = 0;
  for (uint32_t k = 0; k < MDX_TAG_ENTRIES; k++) {
    uint8_t* entry = entryOf(mdx, k);
    if (entry[MDX_TE_LEFT] == from) entry[MDX_TE_LEFT] = (uint8_t)to;
    if (entry[MDX_TE_RIGHT] == from) entry[MDX_TE_RIGHT] = (uint8_t)to;
    if (k != 0 && entry[MDX_TE_PARENT] == from) entry[MDX_TE_PARENT] = (uint8_t)to;
  }
}

int32_t RemoveTag(MdxFile* mdx, const char* name) {
  uint32_t remembered = mdx->ActiveTag;
  TagPlace place;
  uint32_t slot = FindTag(mdx, 0, name, &place);
  mdx->ActiveTag = slot;
  if (slot != 0) {
    noteRemovedPages(mdx, slot);
    zxReleaseTag(mdx, slot);
    unlink(mdx, slot, place.node, place.right);
    memset(entryOf(mdx, slot), 0, MDX_TAG_ENTRY_LEN);
    if (mdx->header[MDX_HDR_TAG_COUNT] > 0) mdx->header[MDX_HDR_TAG_COUNT]--;
    mdx->tagInUse[slot] = 0;
    if (remembered == slot) remembered = 0;

    for (uint32_t i = 1; i <= MDX_MAX_TAGS; i++) {
      if (mdx->tagInUse[i]) continue;
      uint32_t j = i + 1;
      while (j <= MDX_MAX_TAGS && !mdx->tagInUse[j]) j++;
      if (j > MDX_MAX_TAGS) break;
      moveSlot(mdx, j, i);
      if (remembered == j) remembered = i;
    }
  }
  mdx->ActiveTag = remembered;
  mdx->fHeaderDirty = 1;
  return 0;
}
