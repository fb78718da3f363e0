/*
** Loading an empty tag from its keys in one pass: the keys are sorted by
** key and then record number (equal keys in record order, as insertion
** one record at a time leaves them; a unique tag keeps the first record of
** each key), and the pages are filled from the left, level by level, with
** every page allocated for the tag as insertion allocates them (linked
** into the tag's page chain, counted in its blocks in use).
**
** Keys are sorted in an encoded form that compares byte by byte: character
** keys as they are (they compare byte by byte), numeric keys as sign,
** exponent and digits (a negative number's bytes inverted), date keys as
** the bits of their day number; a descending tag's keys inverted whole.
** The record number follows, most significant byte first, so equal keys
** sort in record order in either direction.  The encoding is undone as
** each key goes into its page.
**
** Pages are filled to 7/8 of what they hold (mdxLoadFill), so that the first
** inserts after a build do not split every page at once, and the keys are
** spread evenly over the pages of each level, so that no page is nearly
** empty; every leaf holds at least one key and every branch at least two
** children, as a tree made by splits does.
**
** Memory: the keys are gathered in a buffer of at most mdxLoadBudget bytes.
** When it is full it is sorted and written as a run behind the end of the
** bag file, past every page the tag can take; the runs are then merged.
** The file is cut back to its pages when the load ends, whether it
** succeeded or not (a crash in between leaves bytes behind the bag's end,
** which its header does not count and the next rebuild cuts away).
**
** Layout of this file:
**   1. the loader's state
**   2. sorting a buffer
**   3. the pages: levels filled from the left
**   4. runs and their merge
**   5. begin, add, finish
*/
#include <algorithm>
#include <string.h>

#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* 1. State. */

#define LOAD_WRITE_BUFFER (64u << 10) /* bytes written at once to a run */
#define LOAD_READ_BUFFER (64u << 10) /* bytes read at once from each run while merging */
#define LOAD_MAX_RUNS 4096u

/* One level of the tree being filled: the page in the making, kept here
** until it is whole (pages of the cache stay valid for a few calls only). */
typedef struct LoadLevel {
  uint8_t page[MDX_PAGE_SIZE];
  uint8_t greatest[MDX_KEY_MAX + MDX_KEY_SPARE]; /* key of the last item put */
  uint64_t pages;     /* pages this level gets */
  uint64_t items;     /* items (keys, or children) this level gets */
  uint64_t done;      /* pages of this level finished */
  uint32_t inPage;    /* items in the page in the making */
  uint32_t target;    /* items the page in the making gets */
} LoadLevel;

typedef struct MdxRun {
  uint64_t position;  /* in the bag file */
  uint64_t records;
} MdxRun;

struct MdxLoad {
  MdxFile* mdx;
  TagInfo* tag;
  uint32_t slot;
  uint32_t keyLength;
  char keyType;          /* 'C', 'N' or 'D' ('F' taken as 'N') */
  uint32_t descending;
  uint32_t codeLength;   /* bytes of a key's encoded form */
  uint32_t sortLength;   /* bytes records are sorted by: the code and the record number */
  uint32_t record;       /* bytes per gathered record: code, record number, and for
                            numeric keys the byte of sign and digit count */
  uint32_t unique;
  uint32_t repeatLength; /* bytes of the code two keys of a unique tag are equal over */
  uint32_t fill;         /* items per page the levels aim at */
  uint32_t reserveRecords; /* records the scratch space was placed for */
  uint8_t* buffer;       /* gathered records */
  struct SortEntry* order; /* the buffer's records in sorted order */
  uint8_t* staging;      /* LOAD_WRITE_BUFFER bytes for writing runs */
  uint32_t capacity;     /* records the buffer holds */
  uint32_t count;        /* records in the buffer */
  uint64_t total;        /* records gathered */
  uint64_t scratch;      /* file position of the first run; 0 = none written */
  uint64_t scratchEnd;
  uint64_t fileSize;     /* the file's size when the load began */
  MdxRun runs[LOAD_MAX_RUNS];
  uint32_t runCount;
  /* The pages. */
  LoadLevel levels[MDX_STACK_DEPTH + 1];
  uint32_t height;       /* levels in use; 1 = the root is a leaf */
  uint32_t firstBlock;   /* the tag's empty root page, which becomes its first leaf */
  uint8_t lastCode[MDX_KEY_MAX + 16]; /* for unique tags: the code of the last key put */
  uint8_t key[MDX_KEY_MAX + MDX_KEY_SPARE]; /* a key decoded for its page */
  uint32_t anyPut;
  int32_t failed;
};

/* Bytes of keys and their sort entries gathered before a run is written. */
uint32_t mdxLoadBudget = 16u << 20;

int32_t mdxLoadFill(uint32_t keysPerPage) {
  uint32_t fill = keysPerPage - keysPerPage / 8;
  return (int32_t)(fill < 2 ? 2 : fill);
}

/* 2. Encoding and sorting. */

/* A record's sort entry: the first 8 bytes of its sort bytes behind the
** prefix all records of the buffer share, most significant first, so that
** most comparisons are one of integers. */
typedef struct SortEntry {
  uint64_t head;
  uint32_t index;  /* the record's number in the buffer */
  uint32_t recno;  /* its record number, which orders equal keys */
} SortEntry;

/* Bytes of the record of one key besides its code and record number. */
static uint32_t extraBytes(char keyType) { return keyType == 'N' ? 1u : 0u; }

static uint32_t codeLengthOf(char keyType, uint32_t keyLength) {
  if (keyType == 'N') return MDX_NUMERIC_KEY_LEN;
  if (keyType == 'D') return MDX_DATE_KEY_LEN;
  return keyLength;
}

static void encode(const MdxLoad* load, const uint8_t* key, uint32_t recno, uint8_t* out) {
  uint32_t n = load->codeLength;
  switch (load->keyType) {
    case 'N': {
      /* Sign first (negative numbers before the others), then exponent and
      ** the ten digit bytes, inverted for a negative number so that the
      ** greater magnitude sorts first.  Digits beyond the digit count are 0
      ** in every key built, as the comparison of keys takes them. */
      int negative = (key[1] & 0x80) != 0;
      uint8_t flip = negative ? 0xFF : 0x00;
      out[0] = negative ? 0x00 : 0x80;
      out[1] = key[0] ^ flip;
      for (uint32_t i = 0; i < 10; i++) out[2 + i] = key[2 + i] ^ flip;
      out[n + 4] = key[1];
      break;
    }
    case 'D': {
      /* The day number's bits: for the non-negative doubles of dates (and
      ** the empty date's 1e100) their order is the numbers' order. */
      double day = leGetDouble(key);
      uint64_t bits;
      memcpy(&bits, &day, sizeof bits);
      bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
      for (uint32_t i = 0; i < 8; i++) out[i] = (uint8_t)(bits >> (56 - 8 * i));
      break;
    }
    default:
      memcpy(out, key, n);
      break;
  }
  if (load->descending)
    for (uint32_t i = 0; i < n; i++) out[i] = (uint8_t)~out[i];
  out[n] = (uint8_t)(recno >> 24);
  out[n + 1] = (uint8_t)(recno >> 16);
  out[n + 2] = (uint8_t)(recno >> 8);
  out[n + 3] = (uint8_t)recno;
}

/* The key and record number of a record. */
static uint32_t decode(const MdxLoad* load, const uint8_t* record, uint8_t* key) {
  uint32_t n = load->codeLength;
  uint8_t code[16];
  const uint8_t* c = record;
  if (load->keyType == 'N' || load->keyType == 'D') {
    memcpy(code, record, n);
    if (load->descending)
      for (uint32_t i = 0; i < n; i++) code[i] = (uint8_t)~code[i];
    c = code;
  }
  switch (load->keyType) {
    case 'N': {
      uint8_t flip = c[0] == 0x00 ? 0xFF : 0x00;
      memset(key, 0, load->keyLength);
      key[0] = c[1] ^ flip;
      key[1] = record[n + 4];
      for (uint32_t i = 0; i < 10; i++) key[2 + i] = c[2 + i] ^ flip;
      break;
    }
    case 'D': {
      uint64_t bits = 0;
      for (uint32_t i = 0; i < 8; i++) bits = (bits << 8) | c[i];
      bits = (bits & 0x8000000000000000ull) ? bits & ~0x8000000000000000ull : ~bits;
      double day;
      memcpy(&day, &bits, sizeof day);
      memset(key, 0, load->keyLength);
      lePutDouble(key, day);
      break;
    }
    default:
      if (load->descending)
        for (uint32_t i = 0; i < n; i++) key[i] = (uint8_t)~record[i];
      else
        memcpy(key, record, n);
      break;
  }
  return ((uint32_t)record[n] << 24) | ((uint32_t)record[n + 1] << 16) | ((uint32_t)record[n + 2] << 8) |
         record[n + 3];
}

static inline int32_t orderOf(const MdxLoad* load, const uint8_t* a, const uint8_t* b) {
  return memcmp(a, b, load->sortLength);
}

/* Sorts the buffer's records: order gets them in sorted order (the
** records stay where they are). */
static int32_t sortBuffer(MdxLoad* load) {
  uint32_t n = load->count;
  SortEntry* order = load->order;
  const uint8_t* base = load->buffer;
  uint32_t width = load->record;
  uint32_t length = load->sortLength;
  /* The prefix every record shares (a tag's keys often begin alike). */
  uint32_t shared = n > 1 ? length : 0;
  for (uint32_t i = 1; i < n && shared > 0; i++) {
    const uint8_t* r = base + (size_t)i * width;
    uint32_t k = 0;
    while (k < shared && r[k] == base[k]) k++;
    shared = k;
  }
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* r = base + (size_t)i * width + shared;
    uint64_t head = 0;
    for (uint32_t k = 0; k < 8; k++) head = (head << 8) | (shared + k < length ? r[k] : 0);
    order[i].head = head;
    order[i].index = i;
    const uint8_t* rn = base + (size_t)i * width + load->codeLength;
    order[i].recno = ((uint32_t)rn[0] << 24) | ((uint32_t)rn[1] << 16) | ((uint32_t)rn[2] << 8) | rn[3];
  }
  /* Equal heads: the code bytes behind the head, then the record number. */
  uint32_t from = shared + 8;
  uint32_t rest = load->codeLength > from ? load->codeLength - from : 0;
  std::sort(order, order + n, [base, width, from, rest](const SortEntry& a, const SortEntry& b) {
    if (a.head != b.head) return a.head < b.head;
    const uint8_t* x = base + (size_t)a.index * width + from;
    const uint8_t* y = base + (size_t)b.index * width + from;
    for (uint32_t k = 0; k < rest; k++)
      if (x[k] != y[k]) return x[k] < y[k];
    return a.recno < b.recno;
  });
  return 0;
}

static inline const uint8_t* sortedAt(const MdxLoad* load, uint32_t i) {
  return load->buffer + (size_t)load->order[i].index * load->record;
}

/* 1 when two records hold equal keys of a unique tag. */
static inline int repeats(const MdxLoad* load, const uint8_t* a, const uint8_t* b) {
  return memcmp(a, b, load->repeatLength) == 0;
}

/* 3. The pages. */

/* Plans the levels for n items at the leaves: how many pages each level
** gets, up to one root. */
static void planLevels(MdxLoad* load, uint64_t n) {
  uint64_t items = n;
  uint32_t level = 0;
  uint32_t fill = load->fill;
  for (;;) {
    LoadLevel* l = &load->levels[level];
    /* A branch page with fill keys has fill + 1 children. */
    uint64_t per = level == 0 ? fill : (uint64_t)fill + 1;
    uint64_t pages = items == 0 ? 1 : (items + per - 1) / per;
    l->pages = pages;
    l->items = items;
    l->done = 0;
    l->inPage = 0;
    l->target = (uint32_t)(items / pages + (items % pages != 0 ? 1 : 0));
    memset(l->page, 0, sizeof l->page);
    level++;
    if (pages == 1 || level >= MDX_STACK_DEPTH) break;
    items = pages;
  }
  load->height = level;
}

/* Items page j of a level gets: the items spread evenly, the first pages
** one more. */
static uint32_t targetOf(const LoadLevel* l, uint64_t j) {
  uint64_t base = l->items / l->pages;
  return (uint32_t)(base + (j < l->items % l->pages ? 1 : 0));
}

static uint8_t* itemIn(const TagInfo* tag, uint8_t* page, uint32_t index) {
  return page + MDX_NODE_ITEMS + (size_t)index * tag->itemLength;
}

static void putItem(MdxLoad* load, uint32_t level, uint32_t number, const uint8_t* key);

/* The page of a level is whole: it goes to the file (through the page
** cache) and its parent gets an item for it. */
static void finishPage(MdxLoad* load, uint32_t level) {
  const HostServices* host = zxHost();
  MdxFile* mdx = load->mdx;
  TagInfo* tag = load->tag;
  LoadLevel* l = &load->levels[level];
  uint8_t* page = l->page;
  uint32_t items = l->inPage;
  int leaf = level == 0;
  /* Leaf: items 0..n-1 keys, item n the terminator (number 0).  Branch:
  ** the last child is the rightmost item, its key kept where it fits. */
  uint32_t count = leaf ? items : items - 1;
  lePut32(page + MDX_NODE_COUNT, count);
  if (leaf) lePut32(itemIn(tag, page, count) + MDX_ITEM_NUMBER, 0);
  uint8_t greatest[MDX_KEY_MAX + MDX_KEY_SPARE];
  memcpy(greatest, leaf ? itemIn(tag, page, items - 1) + MDX_ITEM_KEY : l->greatest, tag->keyLength);

  uint32_t block;
  if (load->firstBlock != 0) {
    /* The tag's first page, its root while it was empty, ends its chain. */
    block = load->firstBlock;
    load->firstBlock = 0;
  } else {
    block = AllocateTagPage(mdx);
  }
  uint8_t* target = block ? host->updatePage(mdx->handle, (uint64_t)block * MDX_BLOCK_SIZE, MDX_PAGE_SIZE) : NULL;
  if (target == NULL || host->lastFileError()) {
    load->failed = 1;
    return;
  }
  uint32_t chain = leGet32(target + MDX_NODE_CHAIN);
  memcpy(target, page, MDX_PAGE_SIZE);
  lePut32(target + MDX_NODE_CHAIN, chain);

  memset(page, 0, MDX_PAGE_SIZE);
  l->done++;
  l->inPage = 0;
  l->target = targetOf(l, l->done);
  if (level + 1 < load->height) {
    putItem(load, level + 1, block, greatest);
  } else {
    /* The root. */
    uint8_t* th = mdx->tagHeader[load->slot];
    lePut32(th + MDX_TH_ROOT, block);
    tag->rootPosition = block * MDX_BLOCK_SIZE;
    tag->fDirty = 1;
  }
}

static void putItem(MdxLoad* load, uint32_t level, uint32_t number, const uint8_t* key) {
  if (load->failed) return;
  LoadLevel* l = &load->levels[level];
  uint8_t* item = itemIn(load->tag, l->page, l->inPage);
  /* A full branch's rightmost item may end past the page: only its number
  ** must fit, and its key is kept as far as it does. */
  size_t at = (size_t)(item - l->page);
  lePut32(item + MDX_ITEM_NUMBER, number);
  size_t keyBytes = load->keyLength;
  if (at + MDX_ITEM_KEY + keyBytes > MDX_PAGE_SIZE)
    keyBytes = at + MDX_ITEM_KEY < MDX_PAGE_SIZE ? MDX_PAGE_SIZE - at - MDX_ITEM_KEY : 0;
  memcpy(item + MDX_ITEM_KEY, key, keyBytes);
  if (level > 0) memcpy(l->greatest, key, load->keyLength);
  l->inPage++;
  if (l->inPage >= l->target) finishPage(load, level);
}

/* One key for the leaves, in order; a unique tag's repeated keys are left
** out (the first record of each key stays). */
static void putKey(MdxLoad* load, const uint8_t* record) {
  if (load->unique) {
    if (load->anyPut && repeats(load, record, load->lastCode)) return;
    memcpy(load->lastCode, record, load->repeatLength);
  }
  load->anyPut = 1;
  uint32_t recno = decode(load, record, load->key);
  putItem(load, 0, recno, load->key);
}

/* Counts the keys the sorted buffer keeps (all but a unique tag's repeats). */
static uint64_t keptInBuffer(MdxLoad* load) {
  if (!load->unique) return load->count;
  uint64_t kept = 0;
  for (uint32_t i = 0; i < load->count; i++) {
    if (i == 0 || !repeats(load, sortedAt(load, i), sortedAt(load, i - 1)))
      kept++;
  }
  return kept;
}

/* 4. Runs. */

/* Pages a tag of n keys can take at most: every level spread as planned. */
static uint64_t pagesFor(uint32_t fill, uint64_t n) {
  uint64_t pages = 0;
  uint64_t items = n;
  for (uint32_t level = 0; level < MDX_STACK_DEPTH; level++) {
    uint64_t per = level == 0 ? fill : (uint64_t)fill + 1;
    uint64_t p = items == 0 ? 1 : (items + per - 1) / per;
    pages += p;
    if (p == 1) break;
    items = p;
  }
  return pages;
}

/* Writes the buffer, sorted, as a run behind every page the tag can take. */
static int32_t writeRun(MdxLoad* load) {
  MdxFile* mdx = load->mdx;
  if (load->runCount >= LOAD_MAX_RUNS) return -1;
  if (sortBuffer(load) != 0) return -1;
  if (load->scratch == 0) {
    uint64_t end = (uint64_t)mdx->nextFreeBlock * MDX_BLOCK_SIZE;
    if (load->fileSize > end) end = load->fileSize;
    uint64_t bound = load->reserveRecords > load->total ? load->reserveRecords : load->total;
    /* Twice the bound: the runs of records gathered beyond it (the table
    ** grew) still lie behind the tag's pages. */
    load->scratch = end + (pagesFor(load->fill, bound) * 2 + 2) * MDX_PAGE_SIZE;
    load->scratchEnd = load->scratch;
  }
  /* In sorted order through a staging buffer; a unique tag's repeats are
  ** left out already. */
  uint32_t per = LOAD_WRITE_BUFFER / load->record;
  uint64_t position = load->scratchEnd;
  uint64_t records = 0;
  uint32_t staged = 0;
  const uint8_t* last = NULL;
  for (uint32_t i = 0; i < load->count; i++) {
    const uint8_t* r = sortedAt(load, i);
    if (load->unique && last != NULL && repeats(load, r, last)) continue;
    last = r;
    memcpy(load->staging + (size_t)staged * load->record, r, load->record);
    records++;
    if (++staged == per || i + 1 == load->count) {
      if (!zxWriteAt(mdx->handle, position, load->staging, (size_t)staged * load->record)) return -1;
      position += (uint64_t)staged * load->record;
      staged = 0;
    }
  }
  if (staged != 0) {
    if (!zxWriteAt(mdx->handle, position, load->staging, (size_t)staged * load->record)) return -1;
    position += (uint64_t)staged * load->record;
  }
  load->runs[load->runCount].position = load->scratchEnd;
  load->runs[load->runCount].records = records;
  load->runCount++;
  load->scratchEnd = position;
  load->count = 0;
  return 0;
}

/* A run being read in the merge. */
typedef struct RunReader {
  uint64_t position;  /* next bytes to read */
  uint64_t left;      /* records not yet read into the window */
  uint8_t* window;
  uint32_t inWindow;  /* records in the window */
  uint32_t at;        /* record of the window at the head */
} RunReader;

static int refill(MdxLoad* load, RunReader* r, uint32_t windowRecords) {
  uint32_t n = r->left < windowRecords ? (uint32_t)r->left : windowRecords;
  r->inWindow = n;
  r->at = 0;
  if (n == 0) return 1;
  size_t bytes = (size_t)n * load->record;
  if (!zxReadAt(load->mdx->handle, r->position, r->window, bytes)) return 0;
  r->position += bytes;
  r->left -= n;
  return 1;
}

static const uint8_t* headOf(const MdxLoad* load, const RunReader* r) {
  return r->at < r->inWindow ? r->window + (size_t)r->at * load->record : NULL;
}

/* Merges the runs in order: to the leaves (toFile 0), or as one more run
** into the scratch space (toFile 1, a unique tag's keys counted first).
** The output of toFile goes through the gathering buffer. */
static int32_t mergeRuns(MdxLoad* load, int toFile) {
  const HostServices* host = zxHost();
  uint32_t k = load->runCount;
  uint32_t windowRecords = (uint32_t)(LOAD_READ_BUFFER / load->record);
  uint64_t allWindows = (uint64_t)k * windowRecords * load->record;
  if (allWindows > mdxLoadBudget / 4) windowRecords = (uint32_t)(mdxLoadBudget / 4 / k / load->record);
  if (windowRecords == 0) windowRecords = 1;
  RunReader* readers = (RunReader*)host->allocate((size_t)k * sizeof(RunReader));
  uint32_t* heap = (uint32_t*)host->allocate((size_t)k * sizeof(uint32_t));
  uint8_t* windows = (uint8_t*)host->allocate((size_t)k * windowRecords * load->record);
  int32_t result = 0;
  if (readers == NULL || heap == NULL || windows == NULL) result = -1;
  uint32_t heapSize = 0;
  for (uint32_t i = 0; i < k && result == 0; i++) {
    readers[i].position = load->runs[i].position;
    readers[i].left = load->runs[i].records;
    readers[i].window = windows + (size_t)i * windowRecords * load->record;
    if (!refill(load, &readers[i], windowRecords)) result = -1;
    if (headOf(load, &readers[i]) != NULL) heap[heapSize++] = i;
  }
  /* A heap of run numbers by their heads; ties go to the earlier run,
  ** which never happens for equal (key, record) pairs. */
  auto less = [&](uint32_t a, uint32_t b) {
    return orderOf(load, headOf(load, &readers[a]), headOf(load, &readers[b])) < 0;
  };
  auto sift = [&](uint32_t i) {
    for (;;) {
      uint32_t l = 2 * i + 1, r = l + 1, m = i;
      if (l < heapSize && less(heap[l], heap[m])) m = l;
      if (r < heapSize && less(heap[r], heap[m])) m = r;
      if (m == i) return;
      std::swap(heap[i], heap[m]);
      i = m;
    }
  };
  for (uint32_t i = heapSize; i-- > 0;) sift(i);
  uint64_t runEnd = load->scratchEnd;
  uint64_t written = 0;
  uint8_t last[MDX_KEY_MAX + 16];
  int any = 0;
  while (result == 0 && heapSize > 0 && !load->failed) {
    RunReader* r = &readers[heap[0]];
    const uint8_t* head = headOf(load, r);
    if (toFile) {
      if (!any || !repeats(load, head, last)) {
        memcpy(last, head, load->repeatLength);
        any = 1;
        memcpy(load->buffer + (size_t)load->count * load->record, head, load->record);
        if (++load->count == load->capacity) {
          if (!zxWriteAt(load->mdx->handle, runEnd, load->buffer, (size_t)load->count * load->record))
            result = -1;
          runEnd += (uint64_t)load->count * load->record;
          written += load->count;
          load->count = 0;
        }
      }
    } else {
      putKey(load, head);
    }
    r->at++;
    if (r->at >= r->inWindow && !refill(load, r, windowRecords)) result = -1;
    if (headOf(load, r) == NULL) heap[0] = heap[--heapSize];
    sift(0);
  }
  if (toFile && result == 0 && load->count != 0) {
    if (!zxWriteAt(load->mdx->handle, runEnd, load->buffer, (size_t)load->count * load->record))
      result = -1;
    runEnd += (uint64_t)load->count * load->record;
    written += load->count;
    load->count = 0;
  }
  if (toFile && result == 0) {
    load->runs[0].position = load->scratchEnd;
    load->runs[0].records = written;
    load->runCount = 1;
    load->scratchEnd = runEnd;
  }
  host->free(readers);
  host->free(heap);
  host->free(windows);
  return result;
}

/* 5. Begin, add, finish. */

MdxLoad* mdxLoadBegin(MdxFile* mdx, uint32_t records) {
  const HostServices* host = zxHost();
  TagInfo* tag = mdxActiveTag(mdx);
  uint8_t* th = tag ? mdx->tagHeader[mdx->ActiveTag] : NULL;
  if (tag == NULL || th == NULL || th[MDX_TH_HAS_KEYS] != 0) return NULL;
  /* Only an empty tag whose root is its first page, an empty leaf. */
  uint32_t root = leGet32(th + MDX_TH_ROOT);
  if (root == 0 || root != leGet32(th + MDX_TH_FIRST_PAGE) ||
      !mdxPagePositionValid(mdx, (uint64_t)root * MDX_BLOCK_SIZE))
    return NULL;
  const uint8_t* page = host->readPage(mdx->handle, (uint64_t)root * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  if (page == NULL || host->lastFileError() || leGet32(page + MDX_NODE_COUNT) != 0 ||
      leGet32(page + MDX_NODE_ITEMS + MDX_ITEM_NUMBER) != 0) {
    host->resetFileError();
    return NULL;
  }
  MdxLoad* load = (MdxLoad*)host->allocate(sizeof(MdxLoad));
  if (load == NULL) return NULL;
  load->mdx = mdx;
  load->tag = tag;
  load->slot = mdx->ActiveTag;
  load->keyLength = tag->keyLength;
  load->keyType = tag->keyType == 'F' ? 'N' : tag->keyType;
  load->descending = tag->fDescending;
  load->codeLength = codeLengthOf(load->keyType, tag->keyLength);
  load->sortLength = load->codeLength + 4;
  load->record = load->sortLength + extraBytes(load->keyType);
  load->unique = tag->fUnique;
  /* A unique tag's keys are equal as the unique check compares them: a
  ** character key over the header's key length, the others whole. */
  load->repeatLength = load->codeLength;
  uint32_t compareLength = leGet16(th + MDX_TH_KEY_LENGTH);
  if (load->keyType == 'C' && compareLength != 0 && compareLength < load->codeLength)
    load->repeatLength = compareLength;
  load->fill = (uint32_t)mdxLoadFill(tag->keysPerPage);
  if (load->fill > tag->keysPerPage) load->fill = tag->keysPerPage;
  load->reserveRecords = records;
  load->firstBlock = root;
  int64_t size = host->seekFile(mdx->handle, 0, 2);
  load->fileSize = size > 0 ? (uint64_t)size : 0;
  /* The buffer and its sort entries: what the budget holds, or what the
  ** table needs. */
  uint64_t each = (uint64_t)load->record + sizeof(SortEntry);
  uint64_t want = (uint64_t)(records + 1) * each;
  uint64_t bytes = want < mdxLoadBudget ? want : mdxLoadBudget;
  load->capacity = (uint32_t)(bytes / each);
  if (load->capacity < 16) load->capacity = 16;
  load->buffer = (uint8_t*)host->allocate((size_t)load->capacity * load->record);
  load->order = (SortEntry*)host->allocate((size_t)load->capacity * sizeof(SortEntry));
  load->staging = (uint8_t*)host->allocate(LOAD_WRITE_BUFFER + MDX_KEY_MAX + 4);
  if (load->buffer == NULL || load->order == NULL || load->staging == NULL) {
    host->free(load->buffer);
    host->free(load->order);
    host->free(load->staging);
    host->free(load);
    return NULL;
  }
  return load;
}

int32_t mdxLoadAdd(MdxLoad* load, const uint8_t* key, uint32_t recno) {
  if (load->count == load->capacity && writeRun(load) != 0) return -1;
  encode(load, key, recno, load->buffer + (size_t)load->count * load->record);
  load->count++;
  load->total++;
  return 0;
}

static void endLoad(MdxLoad* load) {
  const HostServices* host = zxHost();
  if (load->scratch != 0) {
    /* The runs go: the file ends where its pages end (or where it ended). */
    uint64_t end = (uint64_t)load->mdx->nextFreeBlock * MDX_BLOCK_SIZE;
    if (load->fileSize > end) end = load->fileSize;
    (void)host->truncateFile(load->mdx->handle, (int64_t)end);
  }
  host->free(load->buffer);
  host->free(load->order);
  host->free(load->staging);
  host->free(load);
}

void mdxLoadAbandon(MdxLoad* load) {
  if (load != NULL) endLoad(load);
}

int32_t mdxLoadFinish(MdxLoad* load) {
  MdxFile* mdx = load->mdx;
  TagInfo* tag = load->tag;
  uint8_t* th = mdx->tagHeader[load->slot];
  uint32_t active = mdx->ActiveTag;
  mdx->ActiveTag = load->slot;
  int32_t result = 0;
  uint64_t kept = 0;
  zxHost()->resetFileError();
  if (load->runCount == 0) {
    if (sortBuffer(load) != 0) result = -1;
    kept = keptInBuffer(load);
  } else {
    if (load->count != 0 && writeRun(load) != 0) result = -1;
    /* The merge needs the buffer (as staging) but not the order. */
    zxHost()->free(load->order);
    load->order = NULL;
    if (result == 0 && load->unique && load->runCount > 1 && mergeRuns(load, 1) != 0) result = -1;
    if (result == 0) {
      for (uint32_t i = 0; i < load->runCount; i++) kept += load->runs[i].records;
      /* Runs are free of repeats, and so is the merged run of a unique tag. */
    }
  }
  if (result == 0 && kept != 0) {
    planLevels(load, kept);
    load->anyPut = 0;
    if (load->runCount == 0) {
      for (uint32_t i = 0; i < load->count && !load->failed; i++) putKey(load, sortedAt(load, i));
    } else if (mergeRuns(load, 0) != 0) {
      result = -1;
    }
    if (load->failed) result = -1;
    if (result == 0) th[MDX_TH_HAS_KEYS] = 1;
  }
  tag->Top = 0;
  tag->fDirty = 1;
  mdx->ActiveTag = active;
  endLoad(load);
  return result;
}
