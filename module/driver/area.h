/*
** The driver's per-work-area state and the module-wide tables that find it.
**
** The host calls RDDINIT once for every work area that is to use this
** driver.  RDDINIT saves a copy of the parent's method table under the
** work-area index (zxParentTable) and notes where the driver's block, the
** AreaExtension, begins inside the work area (zxExtensionTable: first the
** offset, from InitArea on the address).  Every method finds its extension
** and its parent's methods through the work area's index.
**
** Nothing here is locked: the host calls the driver for one operation at a
** time.
**
** Layout of this file:
**   1. limits
**   2. AreaExtension
**   3. module-wide tables
**   4. accessors
*/
#ifndef ZX_DRIVER_AREA_H
#define ZX_DRIVER_AREA_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1. Limits. */
#define ZX_MAX_AREAS 1024        /* work-area indices 0..1023 have a table entry */
#define ZX_MAX_BAGS 16           /* order bags open in one work area */
#define ZX_MEMO_HEADER_SIZE 24   /* bytes of the memo file header kept in memory */

/* An open order bag and one of its tags; defined by the index engine (mdx/). */
struct MdxFile;
struct TagInfo;

/* A memo touched by the current, not yet written, change of the record
** (memo/dbt.cpp).  A text written during the change is named by no record
** on disk: replaced again, it is freed at once.  A memo that the record on
** disk names and the changed buffer no longer does is freed only once the
** record has been written. */
typedef struct MemoPending {
  uint32_t block;   /* first block of the memo */
  uint32_t isNew;   /* 1: written during this change; 0: replaced, awaiting the record write */
} MemoPending;

/* 2. The driver's block inside each work area, right after the parent's
** part.  All zero when the work area starts (InitArea clears it). */
typedef struct AreaExtension {
  uint32_t activeBag;                       /* 0 natural order, else 1..bagCount: the bag whose ActiveTag controls */
  uint32_t bagCount;                        /* open order bags, 0..ZX_MAX_BAGS */
  struct MdxFile* bagList[ZX_MAX_BAGS];     /* bag n (1-based) is bagList[n - 1], in opening order */
  uint8_t memoHeader[ZX_MEMO_HEADER_SIZE];  /* the memo file's header, as on disk */
  int32_t memoBlockCount;                   /* blocks in the memo file */
  uint32_t memoDbase3;                      /* 1: the memo file keeps the dBASE III layout */
  MemoPending* memoPending;                 /* host memory; the memos of the record's current change */
  uint32_t memoPendingCount;                /* entries in use */
  uint32_t memoPendingRoom;                 /* entries allocated */
  uint8_t* topScope;                        /* key in the active tag's encoding, host memory; NULL none */
  uint32_t topScopeLength;                  /* bytes of topScope: the tag's key length */
  uint8_t* bottomScope;                     /* key in the active tag's encoding, host memory; NULL none */
  uint32_t bottomScopeLength;               /* bytes of bottomScope: the tag's key length */
  Item topScopeValue;                       /* the value topScope was built from (held); type 0 none */
  Item bottomScopeValue;                    /* the value bottomScope was built from (held) */
  struct MdxFile* scopeBag;                 /* the bag of the order the scopes were set for */
  struct TagInfo* scopeTag;                 /* that order's tag: the scopes apply to it alone */
  uint32_t fOpeningBag;                     /* 1 from a bag's opening to the next positioning (navLock clears it) */
} AreaExtension;

/* Where the extension starts: the parent's size rounded up so that the
** extension's pointers are aligned. */
static inline uint32_t zxExtensionOffset(uint32_t parentSize) {
  uint32_t align = (uint32_t)alignof(AreaExtension);
  return (parentSize + align - 1u) & ~(align - 1u);
}

/* 3. Module-wide tables, indexed by work-area index. */
extern RddMethod* zxParentTable[ZX_MAX_AREAS];   /* owned copy of the parent's 92 entries, or NULL */
extern uintptr_t zxExtensionTable[ZX_MAX_AREAS]; /* RDDINIT..InitArea: the offset; then the address */
extern uint32_t zxAreaOffset[ZX_MAX_AREAS];      /* the offset RDDINIT gave, kept for InitArea */
extern uint32_t zxInitCount;                     /* RDDINIT calls not yet matched by UnloadDriver */

/* 4. Accessors. */

/* The work area's extension, from InitArea to FreeArea; NULL before, after,
** and for an index without one (the entry then holds an offset, or another
** work area's address). */
static inline AreaExtension* zxAreaExtension(const WorkArea* lpa) {
  if (lpa->areaIndex >= ZX_MAX_AREAS) return NULL;
  uintptr_t address = zxExtensionTable[lpa->areaIndex];
  if (address != (uintptr_t)lpa + zxAreaOffset[lpa->areaIndex]) return NULL;
  return (AreaExtension*)address;
}

/* The parent's saved method table for the work area, or NULL. */
static inline RddMethod* zxParentMethods(const WorkArea* lpa) {
  return lpa->areaIndex < ZX_MAX_AREAS ? zxParentTable[lpa->areaIndex] : NULL;
}

#ifdef __cplusplus
}
#endif

#endif
