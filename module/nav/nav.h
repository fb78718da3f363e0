/*
** Navigation in key order: the positioning methods (position.cpp), seek
** and relation resolution (seek.cpp), scopes (scope.cpp) and the
** evaluation hook that brings string results into the table's character
** set (evaluate.cpp).
**
** A work area has a controlling order when its active bag index names an
** open bag and that bag's ActiveTag is non-zero.  The tag's descent stack
** is the cursor in key order; it is valid only while Top is non-zero, and
** MoveBy re-finds the current record when it is not.
**
** Scopes (AreaExtension topScope/bottomScope) are keys in the controlling
** tag's encoding and full key length, set through SetScope for one order;
** navControllingOrder hands them out only while that order controls.
** Every comparison with a scope is made in the tag's order, so on a
** descending tag the top scope is the greatest key shown.
*/
#ifndef ZX_NAV_NAV_H
#define ZX_NAV_NAV_H

#include "driver/area.h"
#include "host/host.h"
#include "mdx/mdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The controlling order of a work area. */
typedef struct NavOrder {
  AreaExtension* ext;
  MdxFile* mdx;           /* the active bag */
  TagInfo* tag;           /* its ActiveTag; NULL when the tag is not usable */
  const uint8_t* top;     /* top scope key of this order, NULL none */
  const uint8_t* bottom;  /* bottom scope key of this order, NULL none */
} NavOrder;

/* 1 and nav filled when lpa has a controlling order, else 0. */
int32_t navControllingOrder(WorkArea* lpa, NavOrder* nav);

/* Bag lock around an engine step: 0 locked (or nothing to lock, for an
** exclusive bag), else the raise result of the failed lock. */
[[nodiscard]] int32_t navLock(WorkArea* lpa, MdxFile* mdx);
void navUnlock(MdxFile* mdx);

/* Damage (damage.cpp).  navLock forgets damage that earlier work met, so
** that a method reports only what its own engine calls met.  The one
** positioning that does not report it is the first after a bag was opened
** (AreaExtension fOpeningBag, see zxMoveFirst). */

/* Raises error 1112 for the damage the engine noted in mdx, naming the
** bag and the tag and saying what to do, and takes the note; 0 when there
** is none, else the raise result (never 0). */
[[nodiscard]] int32_t navRaiseDamage(WorkArea* lpa, MdxFile* mdx);

/* The parent's MoveToRecord to the record an entry of the ActiveTag names;
** a record the table does not have (after the parent looked for records
** appended since) is noted as damage. */
[[nodiscard]] int32_t navMoveToEntry(WorkArea* lpa, MdxFile* mdx, uint32_t recno);

/* Ends a method whose engine work met damage: the work area on the
** phantom record, nothing found, the bag unlocked (navLock taken), the
** damage raised.  The raise result. */
[[nodiscard]] int32_t navFailDamaged(WorkArea* lpa, MdxFile* mdx);

/* Scopes (scope.cpp). */

/* key against a scope key in the tag's order, over the full key length:
** <0 key comes before the scope key, 0 equal, >0 after. */
int32_t navCompareScope(const TagInfo* tag, const uint8_t* key, const uint8_t* scope);

/* 1 when the tag's current key lies before the top scope / after the
** bottom scope of nav (0 when that side is open). */
int32_t navBeforeTop(const NavOrder* nav);
int32_t navAfterBottom(const NavOrder* nav);

/* Positions the tag on the last entry whose key does not come after key in
** tag order (over the full key length); its record, or 0 when there is none. */
uint32_t navLastNotAfter(MdxFile* mdx, const uint8_t* key);

/* Checks the tag's current key against the scopes after a move by n that
** ended on record r; the record to go to.  *hitTop is set when a backward
** move left the top of the scope. */
uint32_t ApplyScopes(const NavOrder* nav, int32_t n, uint32_t r, int32_t* hitTop);

/* Gives both scope keys and their values back and clears them: the
** controlling order changes, or the work area closes. */
void navReleaseScopes(AreaExtension* ext);

/* Seek keys (seek.cpp). */

/* 1 when a value of the item's type can be sought in a tag of keyType. */
int32_t navValueFitsKey(uint32_t type, char keyType);

/* Words for messages: a tag's key type ("character", "numeric", "date")
** and a value's type ("a number", ...). */
const char* navKeyKind(char keyType);
const char* navValueKind(uint32_t type);

/* The key of value for tag into out (key length bytes), converted to the
** table's character set when the work area converts, as a seek key is. */
void navBuildSeekKey(WorkArea* lpa, TagInfo* tag, const Item* value, uint8_t* out);

/* SeekKey of this driver, for callers that must not go through the
** method table (relation resolution). */
int32_t navSeekKey(WorkArea* lpa, SeekRequest* request);

#ifdef __cplusplus
}
#endif

#endif
