/*
** The read side of the engine: node pages reached through the host page
** cache, a tag's position as a descent stack, and the searches and steps
** over a tag's keys (FindKey in five modes, NextKey, PrevKey, SkipKeys,
** LocateRecord).
**
** Nothing here trusts the file: every page position is checked against the
** file before it is read, every key count against the page's capacity, and
** a descent stops after MDX_STACK_DEPTH levels, so a damaged or looping
** tree ends the search with nothing found, never a read outside a page or
** a walk without end.  What was found damaged is kept in the bag
** (MdxFile.damage) for the caller, which reports it as an error naming
** the file and the tag: an empty answer from a damaged tag is never taken
** for an empty tag.  An assertion report marks the place as well.
**
** Layout of this file:
**   1. reports and checks
**   2. items in a page
**   3. the descent
**   4. FindKey, NextKey, PrevKey, SkipKeys, LocateRecord
**   5. mdxSeekEntry: a record's entry among equal keys
*/
#include <string.h>

#include "error/assert.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* 1. Reports and checks. */

TagInfo* mdxActiveTag(MdxFile* mdx) {
  if (mdx == NULL || mdx->ActiveTag == 0 || mdx->ActiveTag > MDX_MAX_TAGS) return NULL;
  TagInfo* tag = mdx->TagInfo[mdx->ActiveTag];
  if (tag == NULL) return NULL;
  /* The same limits as mdxTagHeaderUsable, on the fields in use. */
  if (tag->keyLength == 0 || tag->keyLength > MDX_KEY_MAX) return NULL;
  if ((tag->keyType == 'N' || tag->keyType == 'F') && tag->keyLength < MDX_NUMERIC_KEY_LEN)
    return NULL;
  if (tag->keyType == 'D' && tag->keyLength < MDX_DATE_KEY_LEN) return NULL;
  if (tag->itemLength < tag->keyLength + 4 || tag->keysPerPage < 2) return NULL;
  if (MDX_NODE_ITEMS + (uint64_t)tag->keysPerPage * tag->itemLength + 4 > MDX_PAGE_SIZE)
    return NULL;
  return tag;
}

void mdxNoteDamage(MdxFile* mdx, uint32_t kind, uint64_t position, uint32_t detail) {
  if (mdx->damage.kind != MDX_DAMAGE_NONE) return;
  mdx->damage.kind = kind;
  mdx->damage.slot = mdx->ActiveTag;
  mdx->damage.position = position;
  mdx->damage.detail = detail;
}

MdxDamage mdxTakeDamage(MdxFile* mdx) {
  MdxDamage d = mdx->damage;
  memset(&mdx->damage, 0, sizeof mdx->damage);
  return d;
}

/* Blocks 0..3 are the header and the tag table, so a node page starts at
** block 4 or later; the end of the file is the header's next free block,
** or the file's size when another process has grown it since. */
int32_t mdxPagePositionValid(MdxFile* mdx, uint64_t position) {
  if (position == 0 || position % MDX_PAGE_SIZE != 0) return 0;
  if (position < (uint64_t)MDX_FIRST_TAG_BLOCK * MDX_BLOCK_SIZE) return 0;
  if (position > UINT32_MAX - MDX_PAGE_SIZE) return 0;
  uint64_t end = position / MDX_BLOCK_SIZE + MDX_PAGE_BLOCKS;
  if (end <= mdx->nextFreeBlock || end <= mdx->fileBlocks) return 1;
  int64_t size = zxHost()->seekFile(mdx->handle, 0, 2);
  if (size > 0) mdx->fileBlocks = (uint32_t)((uint64_t)size / MDX_BLOCK_SIZE);
  return end <= mdx->fileBlocks;
}

/* 2. Items in a page.  Callers keep index <= the page's capacity. */
static inline const uint8_t* itemAt(const TagInfo* tag, const uint8_t* page, uint32_t index) {
  return page + MDX_NODE_ITEMS + (size_t)index * tag->itemLength;
}

static inline uint32_t itemNumber(const TagInfo* tag, const uint8_t* page, uint32_t index) {
  return leGet32(itemAt(tag, page, index) + MDX_ITEM_NUMBER);
}

static inline const uint8_t* itemKey(const TagInfo* tag, const uint8_t* page, uint32_t index) {
  return itemAt(tag, page, index) + MDX_ITEM_KEY;
}

/* The item's record and key become the tag's current key.  The key is
** copied even when the record is the current one already: another process
** sharing the bag may have given that record a new key since, and seeks
** and scopes compare with the key that is in the page.  An entry naming
** record 0 would read as the end of the tag: it is damage. */
static uint32_t land(MdxFile* mdx, TagInfo* tag, const uint8_t* page, uint64_t position,
                     uint32_t index) {
  uint32_t recno = itemNumber(tag, page, index);
  if (recno == 0) mdxNoteDamage(mdx, MDX_DAMAGE_ENTRY, position, index);
  tag->currentRecno = recno;
  if (tag->currentKey != NULL) memcpy(tag->currentKey, itemKey(tag, page, index), tag->keyLength);
  return recno;
}

/* 3. The descent. */

/* A search in a page reads a few items spread over it, one after the
** other; asking for all the lines its items lie in at once lets a page
** that is not in the processor's cache arrive in one wait. */
static inline void prefetchItems(const TagInfo* tag, const uint8_t* page, uint32_t n) {
  size_t end = MDX_NODE_ITEMS + ((size_t)n + 1) * tag->itemLength;
  if (end > MDX_PAGE_SIZE) end = MDX_PAGE_SIZE;
  for (size_t at = 0; at < end; at += 64) __builtin_prefetch(page + at);
}

/* A page key that compared as c with the search key comes before the place
** sought: for exact and soft searches when it sorts before the search key,
** for after searches also when it is equal. */
static inline int sortsBefore(int32_t c, int descending, int orEqual) {
  if (descending) return orEqual ? c >= 0 : c > 0;
  return orEqual ? c <= 0 : c < 0;
}

/* From the page at position, continuing the Stack at Top. */
static uint32_t descend(MdxFile* mdx, TagInfo* tag, uint64_t position, const uint8_t* key,
                        uint32_t length, int32_t mode) {
  const HostServices* host = zxHost();
  /* The host's file error is sticky: one left by an earlier call (a table
  ** write that failed, say) is not this descent's and must not end it. */
  host->resetFileError();
  for (;;) {
    if (!mdxPagePositionValid(mdx, position)) {
      zxAssertInvalidPage();
      mdxNoteDamage(mdx, tag->Top == 0 ? MDX_DAMAGE_ROOT : MDX_DAMAGE_CHILD, position, 0);
      tag->Top = 0;
      return 0;
    }
    const uint8_t* page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE);
    if (page == NULL || host->lastFileError()) {
      mdxNoteDamage(mdx, MDX_DAMAGE_READ, position, (uint32_t)host->lastFileError());
      tag->Top = 0;
      return 0;
    }
    uint32_t n = leGet16(page + MDX_NODE_COUNT);
    if (n > tag->keysPerPage) {
      zxAssertInvalidPage();
      mdxNoteDamage(mdx, MDX_DAMAGE_COUNT, position, n);
      tag->Top = 0;
      return 0;
    }
    prefetchItems(tag, page, n);
    int leaf = itemNumber(tag, page, n) == 0;
    /* A leaf's entries name records, never record 0; the terminator is
    ** item n.  A page whose last entry names 0 is no leaf at all: a
    ** search that ends behind it would find nothing in silence. */
    if (leaf && n > 0 && itemNumber(tag, page, n - 1) == 0)
      mdxNoteDamage(mdx, MDX_DAMAGE_ENTRY, position, n - 1);

    uint32_t i = 0;
    if (n > 0) {
      switch (mode) {
        case MDX_FIND_EXACT:
        case MDX_FIND_SOFT:
        case MDX_FIND_AFTER: {
          int orEqual = mode == MDX_FIND_AFTER;
          uint32_t lo = 0, hi = n - 1;
          while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            int32_t c = CompareKeys(itemKey(tag, page, mid), key, length, tag->keyType);
            if (sortsBefore(c, tag->fDescending, orEqual))
              lo = mid + 1;
            else
              hi = mid;
          }
          if (lo == n - 1 &&
              sortsBefore(CompareKeys(itemKey(tag, page, lo), key, length, tag->keyType),
                          tag->fDescending, orEqual))
            lo = n;
          i = lo;
          break;
        }
        case MDX_FIND_LAST:
          i = leaf ? n - 1 : n;
          break;
        default:
          i = 0;
          break;
      }
    }

    if (tag->Top >= MDX_STACK_DEPTH) {
      /* Deeper than any real tree: the pages form a loop. */
      zxAssertInvalidPage();
      mdxNoteDamage(mdx, MDX_DAMAGE_LOOP, position, 0);
      tag->Top = 0;
      return 0;
    }
    tag->Top++;
    tag->Stack[tag->Top].page = (uint32_t)position;
    tag->Stack[tag->Top].index = (uint16_t)i;
    tag->Stack[tag->Top].count = (uint16_t)n;

    if (!leaf) {
      position = (uint64_t)itemNumber(tag, page, i) * MDX_BLOCK_SIZE;
      continue;
    }
    if (i >= n) return 0;
    switch (mode) {
      case MDX_FIND_EXACT:
        if (CompareKeys(itemKey(tag, page, i), key, length, tag->keyType) != 0) return 0;
        return land(mdx, tag, page, position, i);
      case MDX_FIND_AFTER:
        return 0;
      default:
        return land(mdx, tag, page, position, i);
    }
  }
}

/* 4. Searches and steps. */
uint32_t FindKey(MdxFile* mdx, const uint8_t* key, uint32_t length, int32_t mode) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL) return 0;
  tag->Top = 0;
  if (length > tag->keyLength) length = tag->keyLength;
  return descend(mdx, tag, tag->rootPosition, key, length, mode);
}

uint32_t NextKey(MdxFile* mdx) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL) return 0;
  const HostServices* host = zxHost();
  for (;;) {
    if (tag->Top == 0) return 0;
    StackEntry* e = &tag->Stack[tag->Top];
    const uint8_t* page = host->readPage(mdx->handle, e->page, MDX_PAGE_SIZE);
    if (page == NULL) {
      mdxNoteDamage(mdx, MDX_DAMAGE_READ, e->page, (uint32_t)host->lastFileError());
      tag->Top = 0;
      return 0;
    }
    e->index++;
    if (itemNumber(tag, page, e->count) == 0) {
      /* A position behind the last key (after a search that ran off the
      ** leaf) climbs as well, rather than reading behind the terminator. */
      if (e->index >= e->count) {
        while (tag->Top != 0 && tag->Stack[tag->Top].index >= tag->Stack[tag->Top].count)
          tag->Top--;
        continue;
      }
      return land(mdx, tag, page, e->page, e->index);
    }
    if (e->index > e->count) {
      tag->Top = 0;
      return 0;
    }
    return descend(mdx, tag, (uint64_t)itemNumber(tag, page, e->index) * MDX_BLOCK_SIZE, NULL, 0,
                   MDX_FIND_FIRST);
  }
}

uint32_t PrevKey(MdxFile* mdx) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL) return 0;
  const HostServices* host = zxHost();
  for (;;) {
    if (tag->Top == 0) return 0;
    StackEntry* e = &tag->Stack[tag->Top];
    const uint8_t* page = host->readPage(mdx->handle, e->page, MDX_PAGE_SIZE);
    if (page == NULL) {
      mdxNoteDamage(mdx, MDX_DAMAGE_READ, e->page, (uint32_t)host->lastFileError());
      tag->Top = 0;
      return 0;
    }
    if (e->index > e->count) {
      tag->Top = 0;
      return 0;
    }
    if (itemNumber(tag, page, e->count) == 0) {
      if (e->index == 0) {
        while (tag->Top != 0 && tag->Stack[tag->Top].index == 0) tag->Top--;
        if (tag->Top == 0) return 0;
        tag->Stack[tag->Top].index--;
        continue;
      }
      e->index--;
      return land(mdx, tag, page, e->page, e->index);
    }
    return descend(mdx, tag, (uint64_t)itemNumber(tag, page, e->index) * MDX_BLOCK_SIZE, NULL, 0,
                   MDX_FIND_LAST);
  }
}

uint32_t SkipKeys(MdxFile* mdx, int32_t n) {
  if (n == 0) return 0;
  if (n == 1) return NextKey(mdx);
  uint32_t recno = 0;
  int64_t steps = n < 0 ? -(int64_t)n : n;
  for (int64_t k = 0; k < steps; k++) {
    recno = n > 0 ? NextKey(mdx) : PrevKey(mdx);
    if (recno == 0) return 0;
  }
  return recno;
}

/* The walk goes on to the end of the tag when it must.  A sound tag holds
** at most keys-per-page keys in each page of the file; a walk longer than
** that goes round pages that are reached more than once, and is ended. */
uint32_t LocateRecord(MdxFile* mdx, const uint8_t* key, uint32_t length, uint32_t recno) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL) return 0;
  uint64_t end = mdx->nextFreeBlock > mdx->fileBlocks ? mdx->nextFreeBlock : mdx->fileBlocks;
  uint64_t limit = (end / MDX_PAGE_BLOCKS + 1) * tag->keysPerPage;
  uint32_t r = FindKey(mdx, key, length, MDX_FIND_EXACT);
  for (uint64_t steps = 0; r != 0 && r != recno; steps++) {
    if (steps > limit) {
      zxAssertInvalidPage();
      mdxNoteDamage(mdx, MDX_DAMAGE_LOOP, tag->Top != 0 ? tag->Stack[tag->Top].page : 0, 0);
      tag->Top = 0;
      return 0;
    }
    r = NextKey(mdx);
  }
  return r;
}

/* 5. Seeking a record's entry among equal keys.
**
** Equal keys are kept in the order they were inserted, which is record
** order for every key a build or an append put in: a tag built, or
** appended to, holds each run of equal keys in record order, and only an
** entry moved by a key change goes behind the records after it.  So the
** entry (key, recno) is first sought as if the run were in record order:
** in a branch, among the children whose greatest key is the key, the
** first whose last entry names a record not below recno (each such probe
** reads the pages down the right edge of that child); in the leaf, the
** first entry not before (key, recno).  That costs a few pages per level
** whatever the number of equal keys.  When the entry is not where record
** order puts it, nothing is claimed: the caller walks the run. */

/* The record of the last entry under the page at position, 0 when the
** way down is not sound (the walk the caller falls back on reports it). */
static uint32_t lastRecordUnder(MdxFile* mdx, TagInfo* tag, uint64_t position, uint32_t levels) {
  const HostServices* host = zxHost();
  for (uint32_t d = 0; d < levels; d++) {
    if (!mdxPagePositionValid(mdx, position)) return 0;
    const uint8_t* page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE);
    if (page == NULL || host->lastFileError()) return 0;
    uint32_t n = leGet16(page + MDX_NODE_COUNT);
    if (n > tag->keysPerPage) return 0;
    if (itemNumber(tag, page, n) == 0) return n > 0 ? itemNumber(tag, page, n - 1) : 0;
    position = (uint64_t)itemNumber(tag, page, n) * MDX_BLOCK_SIZE;
  }
  return 0;
}

/* The first item of from..to - 1 whose key does not sort before key (nor,
** with orEqual, equal it); to when there is none. */
static uint32_t firstNotBefore(const TagInfo* tag, const uint8_t* page, uint32_t from, uint32_t to,
                               const uint8_t* key, int orEqual) {
  while (from < to) {
    uint32_t mid = (from + to) / 2;
    int32_t c = CompareKeys(itemKey(tag, page, mid), key, tag->keyLength, tag->keyType);
    if (sortsBefore(c, tag->fDescending, orEqual))
      from = mid + 1;
    else
      to = mid;
  }
  return from;
}

uint32_t mdxSeekEntry(MdxFile* mdx, const uint8_t* key, uint32_t recno) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL || recno == 0) return 0;
  const HostServices* host = zxHost();
  host->resetFileError();
  tag->Top = 0;
  uint64_t position = tag->rootPosition;
  for (;;) {
    if (tag->Top >= MDX_STACK_DEPTH || !mdxPagePositionValid(mdx, position)) break;
    const uint8_t* page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE);
    if (page == NULL || host->lastFileError()) break;
    uint32_t n = leGet16(page + MDX_NODE_COUNT);
    if (n > tag->keysPerPage) break;
    prefetchItems(tag, page, n);
    int leaf = itemNumber(tag, page, n) == 0;
    if (leaf) {
      /* The first entry not before (key, recno). */
      uint32_t lo = 0, hi = n;
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int32_t c = CompareKeys(itemKey(tag, page, mid), key, tag->keyLength, tag->keyType);
        int before = c == 0 ? itemNumber(tag, page, mid) < recno : sortsBefore(c, tag->fDescending, 0);
        if (before)
          lo = mid + 1;
        else
          hi = mid;
      }
      tag->Top++;
      tag->Stack[tag->Top].page = (uint32_t)position;
      tag->Stack[tag->Top].index = (uint16_t)lo;
      tag->Stack[tag->Top].count = (uint16_t)n;
      if (lo < n && itemNumber(tag, page, lo) == recno &&
          CompareKeys(itemKey(tag, page, lo), key, tag->keyLength, tag->keyType) == 0)
        return land(mdx, tag, page, position, lo);
      break;
    }
    /* The children lo..end - 1 end with the key; child end ends after it.
    ** Mostly no child ends with it (keys that repeat across pages are
    ** few), which one comparison tells. */
    uint32_t lo = firstNotBefore(tag, page, 0, n, key, 0);
    uint32_t end = lo;
    if (lo < n && CompareKeys(itemKey(tag, page, lo), key, tag->keyLength, tag->keyType) == 0)
      end = firstNotBefore(tag, page, lo + 1, n, key, 1);
    uint32_t below = MDX_STACK_DEPTH - tag->Top;
    int sound = 1;
    const int probes = lo < end;
    while (lo < end) {
      /* Pages read by the probes may outlive the cached copy of this one. */
      uint32_t mid = (lo + end) / 2;
      page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE);
      if (page == NULL) {
        sound = 0;
        break;
      }
      uint32_t last = lastRecordUnder(mdx, tag, (uint64_t)itemNumber(tag, page, mid) * MDX_BLOCK_SIZE, below);
      if (last == 0) {
        sound = 0;
        break;
      }
      if (last < recno)
        lo = mid + 1;
      else
        end = mid;
    }
    if (!sound) break;
    if (probes && (page = host->readPage(mdx->handle, position, MDX_PAGE_SIZE)) == NULL) break;
    tag->Top++;
    tag->Stack[tag->Top].page = (uint32_t)position;
    tag->Stack[tag->Top].index = (uint16_t)lo;
    tag->Stack[tag->Top].count = (uint16_t)n;
    position = (uint64_t)itemNumber(tag, page, lo) * MDX_BLOCK_SIZE;
  }
  tag->Top = 0;
  host->resetFileError();
  return 0;
}
