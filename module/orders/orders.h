/*
** Order bags: the names of bag files, the tag directory inside a bag, the
** opening, creation and closing of bags, and the numbered list of orders
** that focus and the order queries work on.
**
** Memory: an MdxFile, its two names, every TagInfo with its two key
** buffers and every tag header copy come from the host's allocate service
** and go back through FreeBag / RemoveTag / zxReleaseTag with the host's
** free service.  Code that builds a tag in a bag (order creation) allocates
** them the same way.
**
** Layout of this file:
**   1. (bag and file names: util/names.h)
**   2. the tag directory (orders/tagdir.cpp)
**   3. bag open, close and write-back (orders/bags.cpp)
**   4. bag creation (orders/createbag.cpp)
**   5. order lookup and focus (orders/focus.cpp)
*/
#ifndef ZX_ORDERS_ORDERS_H
#define ZX_ORDERS_ORDERS_H

#include <stdint.h>

#include "host/host.h"
#include "mdx/mdx.h"
#include "util/names.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 2. The tag directory: a binary search tree over the tag names in the
** tag table, hung at the sentinel entry 0's right link. */

/* Where a name not in the directory would hang: the last slot FindTag
** visited and the side below it.  FindTag fills one for its caller, and
** InsertTag and RemoveTag take it from the FindTag they follow. */
typedef struct TagPlace {
  uint32_t node;   /* slot, 0 = the sentinel */
  uint32_t right;  /* 1 right side, 0 left side */
} TagPlace;

/* Sets the in-use flag of every slot reachable from the sentinel (and
** clears the others); the number reached, or -1 when a link leaves 1..47,
** reaches a slot twice or loops (a damaged directory). */
[[nodiscard]] int32_t MarkTagTree(MdxFile* mdx);

/* Slot of the tag named name (case ignored, at most 11 characters
** compared), searched from slot start (0: the sentinel); 0 when none.
** place (NULL: not wanted) receives the insertion point: for a name not
** found, where it would hang; for a name found, where its slot hangs.  An
** empty name finds nothing and gives the sentinel's right side. */
uint32_t FindTag(MdxFile* mdx, uint32_t start, const char* name, TagPlace* place);

/* Takes the lowest free slot for a tag named name, gives it a header page
** and hangs it at place, which FindTag gave for name just before.  The new
** slot, or 0 when the name is empty, every slot is taken, the place is no
** longer free or no page could be had (nothing changed then). */
[[nodiscard]] uint32_t InsertTag(MdxFile* mdx, const TagPlace* place, const char* name,
                                 uint8_t keyFormat);

/* Removes the tag named name: its memory is released, the slot leaves
** the tree and the slots above move down, and its pages are noted for
** FreeRemovedPages.  ActiveTag follows the tag that was active (0 when it
** was this one).  0; a name not found changes nothing but ActiveTag and
** the dirty flag. */
int32_t RemoveTag(MdxFile* mdx, const char* name);

/* Puts the pages of the tags removed since the last call on the free list
** (the chain's pages, then the header page).  The write-back calls it once
** the tag directory without those tags is on disk. */
void FreeRemovedPages(MdxFile* mdx);

/* Releases the TagInfo (blocks, key buffers) and tag header copy of slot
** and empties both references; the in-use flag is left alone. */
void zxReleaseTag(MdxFile* mdx, uint32_t slot);

/* 3. Bags of a work area. */

/* Writes the bag, the table, every tag's headers and the free-list fields
** back and closes every bag, committing the record first.  The result of
** that CommitRecord, or of a failed write-back. */
[[nodiscard]] int32_t CloseAllBags(WorkArea* lpa);

/* Writes what a bag keeps of its headers in memory straight to the file:
** every dirty tag header (the whole copy, flag 22 cleared) and then, when
** the bag header is dirty, its tag count, next free block and free-list
** fields (flag 29 cleared), for an exclusive bag with the tag table, in
** one write (a shared bag's tag table cannot change and is not written).
** The headers name pages: only WriteBackBag, which writes the pages first,
** and tests call this.  A shared bag is written only under its update
** lock; a read-only bag is left alone.
**
** What was written is no longer dirty; the first failure ends the writing
** and what is left stays dirty.  0; or error 1112 naming the bag is raised
** on lpa and its result returned (with lpa NULL nothing is raised and -1
** is returned: the caller reports). */
[[nodiscard]] int32_t WriteMdxHeaders(WorkArea* lpa, MdxFile* mdx);

/* The write-back of a bag (orders/bags.cpp): its dirty pages, then its
** headers (WriteMdxHeaders), then the pages of removed tags onto the free
** list, then the file committed.  A step that fails ends it: the file keeps
** headers that name only pages on disk, what is left stays dirty, error
** 1112 naming the bag (with the system's reason) is raised on lpa, and a
** shared bag's update is abandoned (AbandonUpdate).  A shared bag is
** written back under its update lock, which the caller then lets go.
** 0, or the raise result (-1 with lpa NULL). */
[[nodiscard]] int32_t WriteBackBag(WorkArea* lpa, MdxFile* mdx);

/* Drops the bag's cached pages, closes its file and frees it with
** everything it owns.  NULL is ignored. */
void FreeBag(MdxFile* mdx);

/* Bag n (1-based) of the work area, or NULL. */
MdxFile* zxBagAt(WorkArea* lpa, uint32_t n);

/* 4. Creation. */

/* Closes every bag and makes bagPath the only one: the existing file
** opened as AddBag does, or a new empty file (production: the header's
** production flag).  0, or the result of the failed step. */
[[nodiscard]] int32_t CreateBag(WorkArea* lpa, const char* bagPath, uint32_t production,
                  const char* tableBaseName);

/* 5. Orders.  Positions count 1.. across the bags in their order, within a
** bag by slot; 0 = none. */

/* Position of the order named by order (a tag name, a number, or another
** value) within the bag bagName (0 = any bag); 0 when there is none. */
uint32_t LookupOrder(WorkArea* lpa, const Item* order, HostSymbol bagName);

/* A copy of a string value's text (host memory, name-adjusted, trailing
** blanks dropped); NULL for any other value.  The caller frees it with the
** host's free service. */
char* CopyOrderName(const Item* order);

/* The TagInfo / the bag of the order LookupOrder finds, or NULL. */
TagInfo* TagOfOrder(WorkArea* lpa, const Item* order, HostSymbol bagName);
MdxFile* BagOfOrder(WorkArea* lpa, const Item* order, HostSymbol bagName);

/* The slot of order position n (counted over the open bags' tags in bag
** and slot order) and its bag (1-based) into *bag; 0 when there is none. */
struct AreaExtension;
uint32_t zxSlotOfPosition(struct AreaExtension* ext, uint32_t n, uint32_t* bag);

/* Tag name of a slot's tag-table entry into out (12 bytes, NUL-terminated). */
void zxTagName(const MdxFile* mdx, uint32_t slot, char* out);

#ifdef __cplusplus
}
#endif

#endif
