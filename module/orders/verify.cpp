/*
** The index checker (see orders/verify.h).  For one tag: the structural
** check of the engine, then a walk of all entries in key order (kept with
** their keys, checked for order), then the table read record by record,
** each record's FOR condition and key evaluated and compared with the
** entries the walk found for it.
**
** Layout of this file:
**   1. fault lines
**   2. the entries of a tag
**   3. one tag against the table
**   4. VerifyOrders
*/
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/area.h"
#include "driver/parent.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "lock/baglock.h"
#include "orders/verify.h"

/* 1. Fault lines: "<bag path>: tag NAME: what". */
typedef struct Checker {
  WorkArea* lpa;                       /* table read */
  MdxFile* mdx;                        /* bag checked */
  TagInfo* tag;                        /* its ActiveTag */
  VerifySink sink;                     /* receives each line */
  void* user;                          /* handed to sink */
  int32_t faults;                      /* found so far, all tags */
  char name[MDX_TE_NAME_LEN + 1];      /* the tag's name */
} Checker;

static void emit(Checker* c, const char* line) {
  if (c->sink == NULL) return;
  char text[600];
  /* The file as it was found (the name's case may differ from the resolved
  ** path's), so that the line names a file that exists. */
  const char* file = c->mdx->openedName && *c->mdx->openedName ? c->mdx->openedName : c->mdx->bagPath;
  snprintf(text, sizeof text, "%s: %s", file ? file : "(bag)", line);
  c->sink(c->user, text);
}

static void fault(Checker* c, const char* format, ...) {
  c->faults++;
  char line[500];
  va_list args;
  va_start(args, format);
  mdxTagFault(line, sizeof line, c->name, format, args);
  va_end(args);
  emit(c, line);
}

static void structuralFault(void* user, const char* text) {
  Checker* c = (Checker*)user;
  emit(c, text);
}

/* 2. The entries of a tag, in key order. */
typedef struct Entry {
  uint32_t recno;  /* record the entry names */
  uint32_t order;  /* place in key order; its key is keys[order] */
} Entry;

typedef struct EntryList {
  Entry* entries;  /* host memory */
  uint8_t* keys;   /* count keys of keyLength bytes, host memory */
  uint32_t count;  /* entries held */
  uint32_t room;   /* entries there is room for */
} EntryList;

static void freeEntries(EntryList* list) {
  zxHost()->free(list->entries);
  zxHost()->free(list->keys);
  memset(list, 0, sizeof *list);
}

static int grow(EntryList* list, uint32_t keyLength) {
  const HostServices* host = zxHost();
  uint32_t room = list->room ? list->room * 2 : 1024;
  Entry* entries = (Entry*)host->allocate((size_t)room * sizeof(Entry));
  uint8_t* keys = (uint8_t*)host->allocate((size_t)room * keyLength);
  if (entries == NULL || keys == NULL) {
    host->free(entries);
    host->free(keys);
    return 0;
  }
  if (list->count) {
    memcpy(entries, list->entries, (size_t)list->count * sizeof(Entry));
    memcpy(keys, list->keys, (size_t)list->count * keyLength);
  }
  host->free(list->entries);
  host->free(list->keys);
  list->entries = entries;
  list->keys = keys;
  list->room = room;
  return 1;
}

/* The key of the entry the tag stands on; NULL when it cannot be read. */
static const uint8_t* keyAtPosition(MdxFile* mdx, TagInfo* tag) {
  if (tag->Top == 0) return NULL;
  const StackEntry* e = &tag->Stack[tag->Top];
  const uint8_t* page = zxHost()->readPage(mdx->handle, e->page, MDX_PAGE_SIZE);
  size_t at = MDX_NODE_ITEMS + (size_t)e->index * tag->itemLength + MDX_ITEM_KEY;
  if (page == NULL || at + tag->keyLength > MDX_PAGE_SIZE) return NULL;
  return page + at;
}

/* Walks the tag and checks the key order; 0, or -1 when memory ran out. */
static int32_t collect(Checker* c, EntryList* list) {
  MdxFile* mdx = c->mdx;
  TagInfo* tag = c->tag;
  uint32_t length = tag->keyLength;
  uint64_t end = mdx->nextFreeBlock > mdx->fileBlocks ? mdx->nextFreeBlock : mdx->fileBlocks;
  uint64_t limit = (end / MDX_PAGE_BLOCKS + 1) * tag->keysPerPage;
  for (uint32_t r = FindKey(mdx, NULL, 0, MDX_FIND_FIRST); r != 0; r = NextKey(mdx)) {
    if (list->count > limit) {
      fault(c, "the walk in key order does not end; entries are reached more than once");
      break;
    }
    const uint8_t* key = keyAtPosition(mdx, tag);
    if (key == NULL) {
      fault(c, "the entry of record %u cannot be read", (unsigned)r);
      break;
    }
    if (list->count == list->room && !grow(list, length)) return -1;
    uint8_t* slot = list->keys + (size_t)list->count * length;
    memcpy(slot, key, length);
    if (list->count > 0) {
      const Entry* prev = &list->entries[list->count - 1];
      int32_t cmp = CompareKeys(slot - length, slot, length, tag->keyType);
      if (tag->fDescending ? cmp < 0 : cmp > 0)
        fault(c, "entries out of order: record %u comes after record %u but sorts before it",
              (unsigned)r, (unsigned)prev->recno);
      else if (cmp == 0 && tag->fUnique)
        fault(c, "records %u and %u have equal keys in a unique tag", (unsigned)prev->recno,
              (unsigned)r);
    }
    list->entries[list->count].recno = r;
    list->entries[list->count].order = list->count;
    list->count++;
  }
  tag->Top = 0;
  return 0;
}

static int byRecord(const void* a, const void* b) {
  const Entry* x = (const Entry*)a;
  const Entry* y = (const Entry*)b;
  if (x->recno != y->recno) return x->recno < y->recno ? -1 : 1;
  return x->order < y->order ? -1 : x->order > y->order;
}

/* 3. One tag against the table: 0, or -1 when memory ran out. */
static int32_t checkTag(Checker* c, uint32_t records) {
  WorkArea* lpa = c->lpa;
  TagInfo* tag = c->tag;
  uint32_t length = tag->keyLength;
  EntryList list;
  memset(&list, 0, sizeof list);
  if (collect(c, &list) != 0) {
    freeEntries(&list);
    return -1;
  }
  if (list.count > 1) qsort(list.entries, list.count, sizeof(Entry), byRecord);

  uint8_t expected[MDX_KEY_MAX + MDX_KEY_SPARE];
  uint32_t j = 0;
  for (uint32_t r = 1; r <= records; r++) {
    uint32_t first = j;
    while (j < list.count && list.entries[j].recno == r) j++;
    uint32_t entered = j - first;
    if (PARENT_MoveToRecord(lpa, r) != 0) {
      fault(c, "record %u cannot be read", (unsigned)r);
      continue;
    }
    int include = 1;
    if (tag->fHasCondition) {
      if (SELF_EvaluateBlock(lpa, &tag->conditionBlock) != 0) {
        fault(c, "the FOR condition cannot be evaluated for record %u", (unsigned)r);
        continue;
      }
      /* A condition that gives no logical value leaves a record as it is. */
      if (lpa->result.value.type != ITEM_LOGICAL) continue;
      include = lpa->result.value.v.l != 0;
    }
    if (SELF_EvaluateBlock(lpa, &tag->keyBlock) != 0) {
      fault(c, "the key cannot be evaluated for record %u", (unsigned)r);
      continue;
    }
    BuildKey(&lpa->result.value, length, tag->decimals, NULL, expected);

    if (entered > 1) fault(c, "record %u is entered %u times", (unsigned)r, (unsigned)entered);
    if (!include) {
      if (entered > 0)
        fault(c, "record %u has an entry but does not pass the FOR condition", (unsigned)r);
      continue;
    }
    if (entered == 0) {
      if (!tag->fUnique) fault(c, "record %u has no entry", (unsigned)r);
      continue;
    }
    for (uint32_t k = first; k < j; k++)
      if (memcmp(list.keys + (size_t)list.entries[k].order * length, expected, length) != 0) {
        fault(c, "record %u is entered under a key that is not its key", (unsigned)r);
        break;
      }
  }
  for (; j < list.count; j++)
    fault(c, "an entry names record %u, beyond the %u records of the table",
          (unsigned)list.entries[j].recno, (unsigned)records);
  freeEntries(&list);
  return 0;
}

/* 4. VerifyOrders. */
int32_t VerifyOrders(WorkArea* lpa, VerifySink sink, void* user) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return -1;
  if (lpa->fHotBuffer && SELF_CommitRecord(lpa) != 0) return -1;
  uint32_t records = 0;
  if (PARENT_RecordCount(lpa, &records) != 0) return -1;
  uint32_t recno = lpa->recno;

  Checker c;
  memset(&c, 0, sizeof c);
  c.lpa = lpa;
  c.sink = sink;
  c.user = user;
  int32_t result = 0;
  for (uint32_t i = 0; i < ext->bagCount && i < ZX_MAX_BAGS && result == 0; i++) {
    MdxFile* mdx = ext->bagList[i];
    if (mdx == NULL) continue;
    c.mdx = mdx;
    uint32_t active = mdx->ActiveTag;
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS && result == 0; slot++) {
      if (!mdx->tagInUse[slot] || mdx->TagInfo[slot] == NULL) continue;
      mdx->ActiveTag = slot;
      memcpy(c.name, mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_NAME, MDX_TE_NAME_LEN);
      c.name[MDX_TE_NAME_LEN] = 0;
      c.tag = mdxActiveTag(mdx);
      if (c.tag == NULL) {
        fault(&c, "the tag's key geometry is unusable");
        continue;
      }
      if (mdx->fShared && LockForRead(NULL, mdx) != 0) {
        fault(&c, "the bag cannot be locked for reading");
        continue;
      }
      c.faults += mdxCheckTag(mdx, slot, structuralFault, &c, NULL);
      if (checkTag(&c, records) != 0) result = -1;
      /* A read lock writes nothing, so letting it go cannot fail. */
      if (mdx->fShared) (void)UnlockMdx(mdx);
      c.tag->Top = 0;
      c.tag->currentRecno = 0;
    }
    mdx->ActiveTag = active;
  }
  /* A position that cannot be restored fails the check (the parent
  ** reported why). */
  if (PARENT_MoveToRecord(lpa, recno) != 0 && result == 0) result = -1;
  return result != 0 ? result : c.faults;
}
