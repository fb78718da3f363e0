/*
** The MDX engine: the in-memory state of an open order bag (MdxFile) and
** of each of its tags (TagInfo), and the operations on a tag's B-tree.
**
** Pages are never owned here: every operation borrows them from the host
** page cache for one step and compares keys in place in the cached page.
** All operations work on the bag's ActiveTag.
**
** Layout of this file:
**   1. limits and search modes
**   2. TagInfo and its descent Stack
**   3. MdxFile
**   4. module-wide scratch
**   5. keys (keys.cpp)
**   6. file format helpers (format.cpp)
**   7. search (mdx1.cpp)
**   8. insertion and deletion (insert.cpp)
**   9. page allocation (mdx/pagealloc.cpp)
**  10. structural check (check.cpp)
**  11. loading an empty tag (load.cpp)
*/
#ifndef ZX_MDX_MDX_H
#define ZX_MDX_MDX_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "host/host.h"
#include "mdx/mdx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1. Limits and modes. */
#define MDX_STACK_DEPTH 30        /* most tree levels a descent follows */
#define MDX_KEY_MAX 500u          /* longest key for which two items fit a page */
#define MDX_KEY_SPARE 5u          /* spare bytes behind each key buffer */

enum MdxFindMode {
  MDX_FIND_EXACT = 0,  /* first key not before the search key, returned when equal */
  MDX_FIND_SOFT = 1,   /* first key not before the search key */
  MDX_FIND_AFTER = 2,  /* the place behind every equal key; returns 0 */
  MDX_FIND_LAST = 3,   /* the last key */
  MDX_FIND_FIRST = 4   /* the first key */
};

/* 2. One level of a descent. */
typedef struct StackEntry {
  uint32_t page;   /* file position of the page */
  uint16_t index;  /* branch: item followed; leaf: current item, or count when behind */
  uint16_t count;  /* the page's key count when it was read */
} StackEntry;

typedef struct TagInfo {
  uint8_t fDirty;                /* tag header copy changed, to be written back */
  uint8_t fUnique;               /* unique tag */
  uint8_t fDescending;           /* keys stored in descending order */
  uint8_t fHasCondition;         /* the tag has a FOR condition */
  Item conditionBlock;           /* compiled FOR expression (held) */
  Item keyBlock;                 /* compiled key expression (held) */
  uint32_t currentRecno;         /* record whose key is in currentKey; 0 = none */
  uint8_t* currentKey;           /* keyLength + MDX_KEY_SPARE bytes */
  uint8_t* newKey;               /* scratch for a freshly built key, same size */
  const char* keyExpr;           /* into the tag header copy */
  uint32_t rootPosition;         /* file position of the root page (root block * 512) */
  uint32_t itemLength;           /* bytes per item */
  char keyType;                  /* 'C', 'N', 'F' or 'D' */
  uint32_t keyLength;            /* bytes per key */
  uint32_t decimals;             /* digits after the point when numbers become text */
  uint32_t keysPerPage;          /* most keys a page holds */
  uint32_t halfKeysPerPage;      /* keysPerPage / 2: where a split cuts */
  uint32_t Top;                  /* Stack entries in use; 0 = no position */
  StackEntry Stack[MDX_STACK_DEPTH + 1]; /* entries 1..30; 1 is the root */
  uint32_t includedRecno;        /* record whose FOR result BeginEdit noted in included; 0 = none */
  uint8_t included;              /* that result: 1 the record passed the condition, 0 it did not */
  uint8_t undo;                  /* MDX_UNDO_* of the last record update (orders/maintain) */
  uint32_t undoRecno;            /* currentRecno before that update */
} TagInfo;

/* Damage a search or step met in a tag: what it was and where, kept in
** the bag until the caller takes it (mdxTakeDamage) to report it.  The
** engine goes on as it always did (nothing found, no position); the
** record tells the caller that the empty answer is the file's fault. */
enum MdxDamageKind {
  MDX_DAMAGE_NONE = 0,
  MDX_DAMAGE_ROOT = 1,   /* the root page position is not a page of the file */
  MDX_DAMAGE_CHILD = 2,  /* a branch item names a position that is not a page of the file */
  MDX_DAMAGE_COUNT = 3,  /* a page's key count is beyond what a page holds */
  MDX_DAMAGE_LOOP = 4,   /* the pages lead back to themselves */
  MDX_DAMAGE_READ = 5,   /* a page could not be read */
  MDX_DAMAGE_ENTRY = 6,  /* a leaf entry names record 0 */
  MDX_DAMAGE_RECORD = 7  /* an entry names a record the table does not have (noted by navigation) */
};

typedef struct MdxDamage {
  uint32_t kind;      /* MDX_DAMAGE_*; 0 = none */
  uint32_t slot;      /* the tag's slot */
  uint64_t position;  /* file position of the page concerned (the bad position itself for ROOT, CHILD) */
  uint32_t detail;    /* COUNT: the count read; READ: the system error, 0 when unknown;
                         ENTRY: the item's index; RECORD: the record number */
} MdxDamage;

/* What the last record update did to a tag, so that it can be taken back
** (TagInfo::undo); the key the record had before is in newKey then. */
#define MDX_UNDO_REMOVED 1u   /* the entry under the old key was removed */
#define MDX_UNDO_INSERTED 2u  /* an entry under the new key (currentKey) was inserted */
#define MDX_UNDO_FAILED 4u    /* the new key could not be stored */
#define MDX_UNDO_KEYED 8u     /* the update got as far as the new key (currentKey is it) */

/* A tag taken out of a bag whose pages still wait to be put on the free
** list: the file's tag directory may still name it until the bag is
** written back (orders/tagdir.cpp, RemoveTag and FreeRemovedPages). */
#define MDX_REMOVED_MAX 48u
typedef struct MdxRemovedTag {
  uint32_t chainHead;    /* its page chain, followed through word 4 of each page */
  uint32_t headerBlock;  /* its tag header page */
} MdxRemovedTag;

/* 3. One open bag.  Arrays indexed by slot have 48 entries so that slot
** numbers 1..47 index them directly; entry 0 is unused. */
typedef struct MdxFile {
  int32_t handle;                        /* open .MDX file; names it in the page cache */
  uint32_t ActiveTag;                    /* slot worked on, 1..47; 0 = none */
  uint32_t fHeaderDirty;                 /* header or tag table changed in memory */
  uint32_t isLocked;                     /* bag lock nesting count */
  uint32_t fModified;                    /* the outermost lock is an update lock */
  uint32_t fReadOnly;                    /* opened read-only */
  uint32_t fShared;                      /* opened shared */
  uint32_t blockSize;                    /* bytes per block: 512 */
  char* bagPath;                         /* resolved path of the bag (owned) */
  char* openedName;                      /* full name the host opened (owned) */
  uint32_t nextFreeBlock;                /* block at which the file ends */
  uint32_t freeListHead;                 /* first free page, 0 = none */
  uint32_t freeBlockCount;               /* blocks on the free list */
  uint32_t fileBlocks;                   /* blocks known to exist on disk (bounds checks) */
  MdxDamage damage;                      /* the first damage met since it was last taken */
  uint8_t tagInUse[MDX_TAG_ENTRIES];     /* 1 = slot holds a tag */
  TagInfo* TagInfo[MDX_TAG_ENTRIES];     /* per slot; NULL when free */
  uint8_t* tagHeader[MDX_TAG_ENTRIES];   /* per slot, a 1024-byte tag header copy */
  uint8_t header[MDX_HDR_KEPT];          /* bytes 0..47 of the file header */
  uint8_t tagTable[MDX_TAGTABLE_SIZE];   /* bytes 512..2047: the 48 entries */
  int32_t writeError;                    /* errno of the last failed write-back, 0 = none */
  uint32_t removedCount;                 /* removed tags whose pages are not yet free */
  MdxRemovedTag removed[MDX_REMOVED_MAX]; /* those tags (orders/tagdir.cpp) */
} MdxFile;

/* 4. Module-wide scratch, one engine step at a time. */
extern uint32_t mdxPendingNumber;      /* item __AddKey inserts: record or left-page block */
extern uint8_t mdxPendingKey[MDX_KEY_MAX + MDX_KEY_SPARE]; /* its key */
extern uint8_t mdxRemovedKey[MDX_KEY_MAX + MDX_KEY_SPARE]; /* greatest key left by DeleteKey */

/* 5. Keys. */

/* How BuildKey treats the text of a character key.  Stored keys come from
** evaluated results, which are in the table's character set already; a
** seek key is the program's text and is converted as it is built. */
typedef struct KeyConversion {
  int32_t toTable;   /* 1: convert with the host's text-to-table service */
  uint8_t language;  /* the table's language-driver byte (header byte 29) */
} KeyConversion;

/* Fills keyLength bytes of out from a host value: blank-padded text
** (converted as conversion says; NULL: taken as it is), a BCD number built
** with the given decimals, a date's day number; all 0 for any other
** value. */
void BuildKey(const Item* value, uint32_t keyLength, uint32_t decimals,
              const KeyConversion* conversion, uint8_t* out);

/* <0, 0, >0 as a sorts before, with or after b ('C': over length bytes in
** the host's character order; 'N'/'F': BCD value; 'D': day numbers). */
int32_t CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length, char keyType);

/* The ActiveTag's key for record recno into its currentKey, evaluated
** through the work area unless it is already current (exclusive bags).
** 0, or 1 when the evaluation failed (already reported). */
[[nodiscard]] int32_t EvaluateCurrentKey(WorkArea* lpa, MdxFile* mdx, uint32_t recno);

/* 6. File format helpers. */

/* Item length and keys per page of a tag with keys of keyLength bytes. */
void mdxTagGeometry(uint32_t keyLength, uint32_t* itemLength, uint32_t* keysPerPage);

/* 1 when a tag header's key type, key length, item length and keys per
** page let every item of a node page lie inside the page. */
int32_t mdxTagHeaderUsable(const uint8_t* tagHeader);

/* Fills the TagInfo fields that come from a tag header copy (flags, key
** type and sizes, root position, key expression) and clears Top.  -1
** without touching tag when the header is not usable. */
int32_t mdxTagInfoFromHeader(TagInfo* tag, const uint8_t* tagHeader);

/* The 2048 bytes of a new file: header and empty tag table. */
void mdxNewFileImage(uint8_t* image, const char* tableBaseName, uint32_t production);

/* A new tag header (1024 bytes), all other bytes 0. */
void mdxNewTagHeader(uint8_t* tagHeader, char keyType, uint32_t keyLength,
                     uint8_t keyFormat, uint8_t unique, const char* keyExpr,
                     const char* condition, uint32_t rootBlock);

/* Copies next free block, free-list head and free block count from the
** header copy into the MdxFile; -1 when the page size is not 1024. */
int32_t mdxHeaderLoad(MdxFile* mdx);

/* 7. Search.  Record numbers are returned; 0 = nothing. */
uint32_t FindKey(MdxFile* mdx, const uint8_t* key, uint32_t length, int32_t mode);
uint32_t NextKey(MdxFile* mdx);
uint32_t PrevKey(MdxFile* mdx);
uint32_t SkipKeys(MdxFile* mdx, int32_t n);
uint32_t LocateRecord(MdxFile* mdx, const uint8_t* key, uint32_t length, uint32_t recno);

/* Positions the ActiveTag on the entry (key, recno) where record order
** among equal keys puts it, reading a few pages per level however many
** records share the key: recno when the entry is there, else 0 with Top 0
** (the entry may still be elsewhere in the run: an entry moved by a key
** change sits behind records with higher numbers; the caller then walks
** the run).  Notes no damage: the walk reports it. */
uint32_t mdxSeekEntry(MdxFile* mdx, const uint8_t* key, uint32_t recno);

/* The damage met since the last call, cleared; kind MDX_DAMAGE_NONE when
** every page read was sound.  Callers that report it name the tag of
** damage.slot. */
MdxDamage mdxTakeDamage(MdxFile* mdx);

/* Notes damage in the ActiveTag unless damage is noted already (the first
** is the one to report; later ones follow from it). */
void mdxNoteDamage(MdxFile* mdx, uint32_t kind, uint64_t position, uint32_t detail);

/* The ActiveTag, or NULL when there is none or its geometry is unusable. */
TagInfo* mdxActiveTag(MdxFile* mdx);

/* 1 when position names a page inside the file: non-zero, a multiple of
** 1024 and below the file's end. */
int32_t mdxPagePositionValid(MdxFile* mdx, uint64_t position);

/* 8. Insertion and deletion at the current position. */
void InsertItem(MdxFile* mdx, uint8_t* page, uint32_t index);
[[nodiscard]] uint32_t AllocateTagPage(MdxFile* mdx);
/* 0 inserted; -1 skipped (page-cache failure or invalid position).  The
** caller positioned with FindKey and filled the pending item. */
[[nodiscard]] int32_t __AddKey(MdxFile* mdx);
/* 0 removed; -1 when there was no position to remove. */
[[nodiscard]] int32_t DeleteKey(MdxFile* mdx);

/* A whole insertion, for key maintenance, tag building and tests: puts
** (key, recno) into the ActiveTag; unique tags refuse a key already
** present, others place it after all equal keys.  1 inserted, 0 refused as
** a duplicate, -1 failed (page cache or damaged tag).  Top is 0 after. */
[[nodiscard]] int32_t mdxInsertKey(MdxFile* mdx, const uint8_t* key, uint32_t recno);

/* Removes the entry (key, recno) from the ActiveTag.  1 removed, 0 not
** found.  Top is 0 after. */
[[nodiscard]] int32_t mdxRemoveKey(MdxFile* mdx, const uint8_t* key, uint32_t recno);

/* 9. Pages of the file (free list, or the end of the file). */
[[nodiscard]] uint32_t AllocatePage(MdxFile* mdx);
void FreePage(MdxFile* mdx, uint32_t block);

/* 10. Structural check of one tag.  Each fault found is handed to sink as
** one line of text; the result is the number of faults.  keys (optional)
** receives the number of keys in the tag. */
typedef void (*MdxFaultSink)(void* user, const char* text);
int32_t mdxCheckTag(MdxFile* mdx, uint32_t slot, MdxFaultSink sink, void* user,
                    uint32_t* keys);

/* A fault line of the tag called name, as every checker writes it: "tag
** NAME: " and the text format makes of args, cut to size bytes. */
void mdxTagFault(char* text, size_t size, const char* name, const char* format, va_list args);

/* 11. Loading an empty tag in one pass (mdx/load.cpp): keys are added in
** any order, then sorted by key and record number and written as pages
** filled from the left.  The tree holds the keys a record-by-record
** insertion would give, in the same order (equal keys in record order; a
** unique tag keeps the first record of each key).  Memory stays within a
** fixed budget: beyond it the keys go to sorted runs behind the end of the
** bag file, which the load cuts away when it ends. */
typedef struct MdxLoad MdxLoad;

/* Starts loading the ActiveTag, which must be empty (its root its first
** page, an empty leaf); records: about how many keys will come (the
** table's record count).  NULL when the tag is not empty or there is no
** memory: the caller then inserts key by key. */
MdxLoad* mdxLoadBegin(MdxFile* mdx, uint32_t records);
/* Adds one key; 0, or -1 when a run could not be written. */
[[nodiscard]] int32_t mdxLoadAdd(MdxLoad* load, const uint8_t* key, uint32_t recno);
/* Writes the tag and frees the load: 0, or -1 when a page could not be
** had or written (the tag then holds part of its keys). */
[[nodiscard]] int32_t mdxLoadFinish(MdxLoad* load);
/* Frees a load without writing the tag. */
void mdxLoadAbandon(MdxLoad* load);
/* Bytes of keys a load gathers in memory before it writes a sorted run
** (tests lower it to make runs of a small table). */
extern uint32_t mdxLoadBudget;
/* Items a page gets in a load of a tag with keysPerPage keys a page. */
int32_t mdxLoadFill(uint32_t keysPerPage);

#ifdef __cplusplus
}
#endif

#endif
