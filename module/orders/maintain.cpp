/*
** Key upkeep on record changes: the driver's BeginEdit and CommitRecord,
** and the per-tag update and relocation they and navigation use (see
** orders/maintain.h).
**
** Every tag of every open bag holds one entry (record, key) for each
** record that passes its FOR condition; a unique tag holds at most one
** entry per key.  BeginEdit notes each tag's key of the record before the
** change (the tag's current key); CommitRecord moves each tag's entry from
** the old key to the new one and then has the parent write the record.
** The index goes first, so that the record becomes visible only with its
** keys: a commit either succeeds whole or leaves table and tags as they
** were.  In order:
**   (1) every shared bag is locked for update (a bag that cannot be
**       locked fails the commit before anything changed);
**   (2) every tag of every bag gets the record's new key, in the page
**       cache; each update notes what it did (TagInfo::undo);
**   (3) every shared bag is written back (WriteBackBag: pages, then the
**       headers that name them, then the commit);
**   (4) the parent writes the record;
**   (5) the shared bags are unlocked.
** A key that cannot be stored in (2), a bag that cannot be written in (3)
** or a record the parent refuses in (4) fails the commit, and what the
** commit did is taken back: a shared bag not written whole abandons its
** update (its pages dropped, its headers read again), then every bag gets
** each tag's change undone, entry by entry, on what it holds (some pages
** of the update may have reached the file, others not), and a shared bag
** is written again.  The buffer stays changed, so the commit can be tried
** again.
**
** A tag in which the record keeps its key and its FOR result (both as
** BeginEdit noted them) is not touched: no page is read or written, so an
** edit of one field costs only the tags whose keys use it.
**
** Finding a record's entry: it is sought first where record order among
** equal keys puts it (mdxSeekEntry), which is where builds and appends
** leave it, at a few pages per level however many records share the key;
** when it is not there (a key change put it behind the entries of its
** key), the entries of equal keys are walked from the last of them back; the walk ends where the keys change, so that a record
** without an entry in a unique or conditional tag costs one search, not a
** walk to the end of the tag.  A tag that must have an entry for every
** record is walked whole before its entry is declared missing (another
** process may have given the record a key this buffer does not show yet).
** For navigation, a record a unique or conditional tag does not hold is
** placed by its key: on the first entry with a greater key, or an equal
** key and a greater record number; the whole tag is walked for it only
** when its key cannot be evaluated.
**
** Layout of this file:
**   1. helpers: names for messages, entry search
**   2. UpdateTagKey
**   3. RelocateRecord
**   4. BeginEdit; taking a commit back; CommitRecord
*/
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "lock/baglock.h"
#include "memo/dbt_format.h"
#include "orders/maintain.h"
#include "orders/orders.h"

/* 1. Helpers. */

static void tagName(const MdxFile* mdx, uint32_t slot, char out[MDX_TE_NAME_LEN + 1]) {
  memcpy(out, mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_NAME, MDX_TE_NAME_LEN);
  out[MDX_TE_NAME_LEN] = 0;
}

[[nodiscard]] static int32_t raiseMissing(WorkArea* lpa, MdxFile* mdx, uint32_t recno) {
  char name[MDX_TE_NAME_LEN + 1];
  tagName(mdx, mdx->ActiveTag, name);
  return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, zxHost()->symbolText(lpa->tableName),
                  "record %u has no entry in tag %s of %s; the tag is left as it was (rebuild the index)",
                  (unsigned)recno, name, mdx->bagPath ? mdx->bagPath : "the order bag");
}

/* Walks before looping for ever on a damaged tree: a sound tag holds at
** most keys-per-page entries in each page of the file. */
static uint64_t walkLimit(const MdxFile* mdx, const TagInfo* tag) {
  uint64_t end = mdx->nextFreeBlock > mdx->fileBlocks ? mdx->nextFreeBlock : mdx->fileBlocks;
  return (end / MDX_PAGE_BLOCKS + 1) * tag->keysPerPage;
}

/* Positions the ActiveTag on (key, recno) among the entries of that key;
** 1 when found, else 0 with Top 0.  Where record order puts it first; an
** entry that is not there was moved in by a key change, which puts it
** behind the entries of its key: the run is walked from its end back. */
static int32_t findAmongEqual(MdxFile* mdx, TagInfo* tag, const uint8_t* key, uint32_t recno) {
  if (mdxSeekEntry(mdx, key, recno) == recno) return 1;
  uint64_t limit = walkLimit(mdx, tag);
  (void)FindKey(mdx, key, tag->keyLength, MDX_FIND_AFTER);
  uint32_t r = PrevKey(mdx);
  for (uint64_t steps = 0; r != 0 && r != recno; steps++) {
    if (steps > limit || CompareKeys(tag->currentKey, key, tag->keyLength, tag->keyType) != 0) {
      r = 0;
      break;
    }
    r = PrevKey(mdx);
  }
  if (r == recno && r != 0 && CompareKeys(tag->currentKey, key, tag->keyLength, tag->keyType) == 0)
    return 1;
  tag->Top = 0;
  return 0;
}

/* Positions the ActiveTag on recno's entry wherever it is; 1 found, 0 not. */
static int32_t findAnywhere(MdxFile* mdx, TagInfo* tag, uint32_t recno) {
  uint64_t limit = walkLimit(mdx, tag);
  uint32_t r = FindKey(mdx, NULL, 0, MDX_FIND_FIRST);
  for (uint64_t steps = 0; r != 0 && r != recno && steps <= limit; steps++) r = NextKey(mdx);
  if (r == recno && r != 0) return 1;
  tag->Top = 0;
  return 0;
}

/* The place of record recno among the entries of key, for a step from it
** (see RelocateRecord): 1 on its entry; 0 beside it, *side +1 on the first
** entry after the place (a greater key, or an equal key and a greater
** record number) or -1 on the last entry when the place is behind every
** entry; -1 with Top 0 when there is no place (an empty tag, a page that
** cannot be read).  One search and a walk over the entries of key. */
static int32_t placeAmongEqual(MdxFile* mdx, TagInfo* tag, const uint8_t* key, uint32_t recno,
                               int32_t* side) {
  if (mdxSeekEntry(mdx, key, recno) == recno) {
    *side = 0;
    return 1;
  }
  uint64_t limit = walkLimit(mdx, tag);
  /* The first entry of key with a greater record number, while the walk
  ** goes on for the record's own entry behind it. */
  uint32_t afterTop = 0;
  uint32_t afterRecno = 0;
  StackEntry afterStack[MDX_STACK_DEPTH + 1];
  uint8_t afterKey[MDX_KEY_MAX + MDX_KEY_SPARE];
  uint64_t steps = 0;
  uint32_t r = FindKey(mdx, key, tag->keyLength, MDX_FIND_SOFT);
  for (; r != 0 && steps <= limit; steps++) {
    if (CompareKeys(tag->currentKey, key, tag->keyLength, tag->keyType) != 0) break;
    if (r == recno) {
      *side = 0;
      return 1;
    }
    if (afterTop == 0 && r > recno) {
      afterTop = tag->Top;
      afterRecno = r;
      memcpy(afterStack, tag->Stack, sizeof afterStack);
      memcpy(afterKey, tag->currentKey, tag->keyLength);
    }
    r = NextKey(mdx);
  }
  if (steps > limit) {
    tag->Top = 0;
    return -1;
  }
  if (afterTop != 0) {
    tag->Top = afterTop;
    memcpy(tag->Stack, afterStack, sizeof afterStack);
    tag->currentRecno = afterRecno;
    memcpy(tag->currentKey, afterKey, tag->keyLength);
    *side = 1;
    return 0;
  }
  if (r != 0) {
    *side = 1;
    return 0;
  }
  if (FindKey(mdx, NULL, 0, MDX_FIND_LAST) != 0) {
    *side = -1;
    return 0;
  }
  tag->Top = 0;
  return -1;
}

/* 2. UpdateTagKey. */
[[nodiscard]] static int32_t raiseWriteFailure(WorkArea* lpa, MdxFile* mdx, uint32_t recno) {
  char name[MDX_TE_NAME_LEN + 1];
  tagName(mdx, mdx->ActiveTag, name);
  zxErrorInfo.systemCode = 0;
  return zxRaisef(lpa, ZX_ERR_CORRUPT, 0, mdx->bagPath ? mdx->bagPath : "",
                  "the key of record %u could not be stored in tag %s of %s: a page of the bag "
                  "could not be read, or written to make room in the page cache",
                  (unsigned)recno, name, mdx->bagPath ? mdx->bagPath : "the order bag");
}

/* What the update of one tag did, for taking it back (TagInfo::undo): the
** flags, and in newKey the key the record's entry had before it (the
** current key when the update removed no entry). */
static void noteUndo(TagInfo* tag, const uint8_t* key, uint32_t recno) {
  memcpy(tag->newKey, key, tag->keyLength);
  tag->undoRecno = recno;
  tag->undo |= MDX_UNDO_KEYED;
}

static int32_t updateKey(WorkArea* lpa, MdxFile* mdx, TagInfo* tag, uint32_t recno,
                         uint32_t appended) {
  const HostServices* host = zxHost();
  /* The tag's current key before the update, and the key of the entry the
  ** update removes. */
  uint8_t before[MDX_KEY_MAX + MDX_KEY_SPARE];
  uint8_t removedKey[MDX_KEY_MAX + MDX_KEY_SPARE];
  uint32_t beforeRecno = tag->currentRecno;
  memcpy(before, tag->currentKey, tag->keyLength);
  int include = 1;
  if (tag->fHasCondition) {
    int32_t r = SELF_EvaluateBlock(lpa, &tag->conditionBlock);
    if (r != 0) return r;
    if (lpa->result.value.type != ITEM_LOGICAL) return 0;
    include = lpa->result.value.v.l != 0;
  }
  int32_t r = SELF_EvaluateBlock(lpa, &tag->keyBlock);
  if (r != 0) return r;
  BuildKey(&lpa->result.value, tag->keyLength, tag->decimals, NULL, tag->newKey);

  if (!appended) {
    /* The old key is the current key when it belongs to this record; the
    ** search below moves the current key, so it works on a copy. */
    uint8_t oldKey[MDX_KEY_MAX + MDX_KEY_SPARE];
    int known = tag->currentRecno == recno;
    memcpy(oldKey, tag->currentKey, tag->keyLength);
    int changed = !known || host->compareBytes(tag->newKey, oldKey, tag->keyLength) != 0;
    /* A record whose key and FOR result are those BeginEdit noted keeps
    ** its entry where it is: the tag is not read at all.  (A tag that
    ** lacked the entry, or a unique tag whose key another record held,
    ** stays as it was; the checker finds a missing entry.) */
    int wasIncluded = !tag->fHasCondition || (tag->includedRecno == recno && tag->included == include);
    tag->includedRecno = 0;
    if (!changed && wasIncluded) {
      tag->Top = 0;
      noteUndo(tag, before, beforeRecno);
      return 0;
    }
    /* Shared bags are changed only under the update lock, whose header
    ** copies are the file's: nothing is read, nothing can fail. */
    if (mdx->fShared) (void)RefreshTagHeader(mdx);
    int mustHave = !tag->fUnique && !tag->fHasCondition;
    int found = known && findAmongEqual(mdx, tag, oldKey, recno);
    if (!found && (mustHave || !known)) found = findAnywhere(mdx, tag, recno);
    if (!changed && include && found) {
      tag->Top = 0;
      tag->currentRecno = recno;
      memcpy(tag->currentKey, tag->newKey, tag->keyLength);
      noteUndo(tag, before, beforeRecno);
      return 0;
    }
    if (changed || !include) {
      if (found) {
        /* Found: the tag stands on the entry, whose key is the current
        ** key now. */
        memcpy(removedKey, tag->currentKey, tag->keyLength);
        if (DeleteKey(mdx) == 0) tag->undo |= MDX_UNDO_REMOVED;
      } else if (mustHave && known) {
        tag->Top = 0;
        return raiseMissing(lpa, mdx, recno);
      }
    }
  } else if (mdx->fShared) {
    (void)RefreshTagHeader(mdx);  /* under the update lock, as above */
  }

  int32_t result = 0;
  /* A key that could not be stored (a page that cannot be had, written or
  ** read, or is damaged) is reported, so the failure never passes in
  ** silence, and fails the commit. */
  if (include) {
    int32_t inserted = mdxInsertKey(mdx, tag->newKey, recno);
    if (inserted > 0) tag->undo |= MDX_UNDO_INSERTED;
    if (inserted < 0) {
      tag->undo |= MDX_UNDO_FAILED;
      result = raiseWriteFailure(lpa, mdx, recno);
    }
  }
  tag->Top = 0;
  memcpy(tag->currentKey, tag->newKey, tag->keyLength);
  tag->currentRecno = recno;
  if (tag->undo & MDX_UNDO_REMOVED)
    noteUndo(tag, removedKey, recno);
  else
    noteUndo(tag, before, beforeRecno);
  return result;
}

int32_t UpdateTagKey(WorkArea* lpa, MdxFile* mdx, uint32_t recno, uint32_t appended) {
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL || tag->currentKey == NULL || tag->newKey == NULL || recno == 0) return -1;
  tag->undo = 0;
  uint8_t* th = mdx->tagHeader[mdx->ActiveTag];
  uint8_t hasKeysBefore = th != NULL ? th[MDX_TH_HAS_KEYS] : 0;
  int32_t r = updateKey(lpa, mdx, tag, recno, appended);
  /* The first key in and the last key out change the header's has-keys
  ** byte without taking a page; the header must be written all the same. */
  if (th != NULL && th[MDX_TH_HAS_KEYS] != hasKeysBefore) tag->fDirty = 1;
  return r;
}

/* 3. RelocateRecord. */
int32_t RelocateRecord(WorkArea* lpa, MdxFile* mdx, uint32_t recno, int32_t* side) {
  int32_t ignored;
  if (side == NULL) side = &ignored;
  *side = 0;
  TagInfo* tag = mdxActiveTag(mdx);
  if (tag == NULL || recno == 0) return -1;
  int mayLack = tag->fUnique || tag->fHasCondition;
  if (EvaluateCurrentKey(lpa, mdx, recno) == 0) {
    uint8_t key[MDX_KEY_MAX + MDX_KEY_SPARE];
    memcpy(key, tag->currentKey, tag->keyLength);
    int32_t place = placeAmongEqual(mdx, tag, key, recno, side);
    if (place == 1 || (mayLack && place == 0)) return 0;
    *side = 0;
    if (mayLack) {
      tag->Top = 0;
      return 0;
    }
  }
  if (findAnywhere(mdx, tag, recno)) return 0;
  tag->Top = 0;
  /* A walk that met damage found nothing for that reason: the caller
  ** reports the damage, not a missing entry. */
  if (mdx->damage.kind != MDX_DAMAGE_NONE) return -1;
  if (!mayLack) return raiseMissing(lpa, mdx, recno);
  return 0;
}

/* 4. The methods. */

/* Notes whether record recno passes the tag's FOR condition before its
** change, so that a commit that changes neither its key nor that leaves
** the tag alone.  A condition that cannot be evaluated notes nothing (the
** commit then looks the entry up). */
static void noteCondition(WorkArea* lpa, TagInfo* tag, uint32_t recno) {
  tag->includedRecno = 0;
  if (!tag->fHasCondition) return;
  if (SELF_EvaluateBlock(lpa, &tag->conditionBlock) != 0) return;
  if (lpa->result.value.type != ITEM_LOGICAL) return;
  tag->included = lpa->result.value.v.l != 0;
  tag->includedRecno = recno;
}

int32_t zxBeginEdit(WorkArea* lpa) {
  /* A second BeginEdit while the buffer is already changed must not take
  ** the changed buffer's keys for the old ones. */
  uint32_t wasHot = lpa->fHotBuffer;
  int32_t r = PARENT_BeginEdit(lpa);
  if (r != 0) return r;
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || wasHot || lpa->fNewRecord) return 0;
  for (uint32_t i = 0; i < ext->bagCount && i < ZX_MAX_BAGS; i++) {
    MdxFile* mdx = ext->bagList[i];
    if (mdx == NULL) continue;
    uint32_t active = mdx->ActiveTag;
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
      if (!mdx->tagInUse[slot] || mdx->TagInfo[slot] == NULL) continue;
      mdx->ActiveTag = slot;
      /* A key that cannot be evaluated was reported; the commit then finds
      ** the record's entry by its number. */
      (void)EvaluateCurrentKey(lpa, mdx, lpa->recno);
      noteCondition(lpa, mdx->TagInfo[slot], lpa->recno);
    }
    mdx->ActiveTag = active;
  }
  return 0;
}


static int updatable(const MdxFile* mdx) { return mdx != NULL && !mdx->fReadOnly; }

/* Takes back what the last record update did to the tags of mdx, whether
** or not its pages reached the file (a write-back cut short may have
** written some pages of the update and not others, and an eviction any of
** them): the record's entry under the new key is removed where it is
** there, its entry under the old key put back where it is missing, and
** the current keys are restored.  0, or -1 when an entry could not be put
** back. */
static int32_t takeBackKeys(MdxFile* mdx, uint32_t recno) {
  int32_t r = 0;
  uint32_t active = mdx->ActiveTag;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    TagInfo* tag = mdx->TagInfo[slot];
    if (!mdx->tagInUse[slot] || tag == NULL || tag->undo == 0) continue;
    mdx->ActiveTag = slot;
    /* The searches below move the current key: they work on copies. */
    uint8_t key[MDX_KEY_MAX + MDX_KEY_SPARE];
    if (tag->undo & MDX_UNDO_INSERTED) {
      memcpy(key, tag->currentKey, tag->keyLength);
      (void)mdxRemoveKey(mdx, key, recno);  /* 0: it is not there */
    }
    if (tag->undo & MDX_UNDO_REMOVED) {
      memcpy(key, tag->newKey, tag->keyLength);
      if (!findAmongEqual(mdx, tag, key, recno) && mdxInsertKey(mdx, key, recno) < 0) r = -1;
    }
    if (tag->undo & MDX_UNDO_KEYED) {
      memcpy(tag->currentKey, tag->newKey, tag->keyLength);
      tag->currentRecno = tag->undoRecno;
    }
    tag->undo = 0;
    tag->Top = 0;
  }
  mdx->ActiveTag = active;
  return r;
}

/* How far a commit got with a bag, for taking it back: changed in the
** cache, written back, or abandoned by a write-back that failed. */
enum { BAG_CHANGED = 0, BAG_WRITTEN = 1, BAG_ABANDONED = 2 };

/* Takes a failed commit back from bags 1..count (states per bag, see
** above) and lets go of the shared bags' locks; a shared bag is written
** back again without the record's new keys.  A bag whose entries cannot
** all be taken back, or a shared bag that cannot be written again without
** them, is raised as 1112 naming the bag: its tags may then name the
** record under a key the table does not give it. */
static void takeBack(WorkArea* lpa, AreaExtension* ext, uint32_t count, const uint8_t* state,
                     uint32_t recno) {
  for (uint32_t i = 1; i <= count; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (!updatable(mdx)) continue;
    /* A shared bag not written whole starts again from the file, which
    ** may hold some pages of the update; an exclusive bag's changes are in
    ** the cache. */
    if (mdx->fShared && state[i - 1] == BAG_CHANGED) AbandonUpdate(mdx);
    int failed = takeBackKeys(mdx, recno) != 0;
    if (mdx->fShared && WriteBackBag(NULL, mdx) != 0) failed = 1;
    if (mdx->fShared) (void)UnlockMdx(mdx);
    if (failed) {
      zxErrorInfo.systemCode = 0;
      (void)zxRaisef(lpa, ZX_ERR_CORRUPT, 0, mdx->bagPath ? mdx->bagPath : "",
                     "the keys of record %u could not be taken back in %s after its commit failed; "
                     "its tags may name the record under keys it does not have: rebuild the orders "
                     "(REINDEX)",
                     (unsigned)recno, mdx->bagPath ? mdx->bagPath : "the order bag");
    }
  }
  zxHost()->resetFileError();
}

/* Lets go of the update locks of shared bags 1..count after a commit that
** failed before any key changed: the failure that ended the commit is the
** one returned, and these bags have nothing to write. */
static void unlockShared(AreaExtension* ext, uint32_t count) {
  for (uint32_t i = 1; i <= count; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (updatable(mdx) && mdx->fShared) (void)UnlockMdx(mdx);
  }
}

static int32_t commitWithKeys(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (!lpa->fHotBuffer || ext == NULL || ext->bagCount == 0) return PARENT_CommitRecord(lpa);
  uint32_t appended = lpa->fNewRecord;
  uint32_t recno = lpa->recno;
  uint32_t bags = ext->bagCount <= ZX_MAX_BAGS ? ext->bagCount : ZX_MAX_BAGS;
  uint8_t state[ZX_MAX_BAGS] = {0};

  /* (1) Every shared bag is locked before anything changes: a bag that
  ** cannot be locked (the error is reported) leaves the record unwritten
  ** and the buffer changed, so the table and its tags still agree and the
  ** commit can be tried again.  They are locked in the order of their
  ** files, not of their opening, which may differ from process to process. */
  int32_t locked = LockBagsForUpdate(lpa, ext->bagList, bags);
  if (locked != 0) return locked;

  /* (2) The keys.  A key or condition that cannot be evaluated, or an
  ** entry missing from a damaged tag, is reported and leaves that tag as
  ** it was, as the record's other tags are still brought up to date; a
  ** key that cannot be stored fails the commit. */
  int32_t r = 0;
  uint32_t activeBag = ext->activeBag;
  for (uint32_t i = 1; i <= bags; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (!updatable(mdx)) continue;
    ext->activeBag = i;
    uint32_t active = mdx->ActiveTag;
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
      if (!mdx->tagInUse[slot] || mdx->TagInfo[slot] == NULL) continue;
      mdx->ActiveTag = slot;
      mdx->TagInfo[slot]->undo = 0;
      int32_t u = UpdateTagKey(lpa, mdx, recno, appended);
      if ((mdx->TagInfo[slot]->undo & MDX_UNDO_FAILED) && r == 0) r = u != 0 ? u : -1;
    }
    mdx->ActiveTag = active;
  }
  ext->activeBag = activeBag;
  if (r != 0) {
    takeBack(lpa, ext, bags, state, recno);
    return r;
  }

  /* (3) The shared bags reach the file, each whole or not at all. */
  for (uint32_t i = 1; i <= bags && r == 0; i++) {
    MdxFile* mdx = ext->bagList[i - 1];
    if (!updatable(mdx) || !mdx->fShared) continue;
    r = WriteBackBag(lpa, mdx);
    state[i - 1] = r == 0 ? BAG_WRITTEN : BAG_ABANDONED;
  }
  /* (4) The record, now that its keys are where other processes see them. */
  if (r == 0) r = PARENT_CommitRecord(lpa);
  if (r != 0) {
    takeBack(lpa, ext, bags, state, recno);
    return r;
  }
  /* (5) */
  unlockShared(ext, bags);
  return 0;
}

int32_t zxCommitRecord(WorkArea* lpa) {
  uint32_t hot = lpa->fHotBuffer;
  int32_t r = commitWithKeys(lpa);
  /* Memos the record no longer names are freed only now that the record
  ** is on disk: until then a crash would leave it naming freed blocks. */
  if (hot) dbtRecordWritten(lpa, r == 0 && !lpa->fHotBuffer);
  return r;
}
