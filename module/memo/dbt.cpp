/*
** The .DBT memo file: its header image, dbtWriteMemo, which stores a text,
** and the release of the memos that a record's fields no longer hold.
**
** Nothing that a record on disk names is written over.  A new text goes to
** blocks that no memo uses: the first free run that holds it (a larger run
** gives its last blocks) or new blocks at the end of the file.  The field
** then names the new text, the parent writes the record, and only after
** that write does the memo the record named before go back to the free
** chain (dbtRecordWritten, called by CommitRecord).  A process that dies at
** any point of a change leaves the record naming its old text or its new
** one, each whole; at worst the blocks of the other are neither named nor
** free.
**
** Within one write the file stays sound after every step: a run leaves the
** chain (and the header is written) before the text goes into its blocks,
** and a freed run gets its own run header before a run or the file header
** points at it.
**
** The chain and the memo are checked before anything is written, so a
** damaged file (a loop, a run past the end, a backward link, a memo inside
** a free run) is refused and stays as it was.  A shared file is changed
** only under its header byte; when that cannot be had, nothing is written.
**
** Every write is checked.  The run headers a write changes are kept as they
** were; when any write fails (a full disk refuses the blocks appended at the
** end), they are put back, the file is cut to its old size and its header
** rewritten, so the file and the field stay as they were.
**
** A dBASE III memo file keeps its layout, so that the programs that wrote
** it go on reading it: a text is appended at the header's next free block,
** ended by two 0x1A bytes, and never freed (the layout has no free chain).
**
** Layout of this file:
**   1. file access helpers
**   2. header image and errors
**   3. checks of the chain and of a memo
**   4. taking and freeing runs
**   5. dbtWriteMemo
**   6. the memos of the record's current change
*/
#include "memo/dbt_format.h"

#include <string.h>

#include "driver/area.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "lock/lock.h"
#include "util/le.h"

/* 1. File access. */

typedef struct Run {
  uint32_t next;
  uint32_t size;
} Run;

static int readRun(int32_t handle, uint32_t block, uint32_t B, Run* run) {
  uint8_t b[DBT_RUN_HEADER_SIZE];
  if (!zxReadAt(handle, (uint64_t)block * B, b, sizeof b)) return 0;
  run->next = leGet32(b + DBT_OFF_RUN_NEXT);
  run->size = leGet32(b + DBT_OFF_RUN_SIZE);
  return 1;
}

/* One change of the file: the file, its block size, whether a write has
** failed, and the bytes each run-header write replaced, so a failed change
** can be taken back.  A change rewrites at most three run headers. */
#define DBT_MAX_UNDO 4u
typedef struct Change {
  int32_t handle;
  uint32_t B;
  int failed;                          /* a read or write came short */
  uint32_t undoCount;
  struct {
    uint32_t block;                    /* block whose first 8 bytes were replaced */
    uint8_t bytes[DBT_RUN_HEADER_SIZE];
  } undo[DBT_MAX_UNDO];
} Change;

static void writeRun(Change* c, uint32_t block, uint32_t next, uint32_t size) {
  if (c->failed) return;
  uint64_t pos = (uint64_t)block * c->B;
  if (c->undoCount >= DBT_MAX_UNDO || !zxReadAt(c->handle, pos, c->undo[c->undoCount].bytes, DBT_RUN_HEADER_SIZE)) {
    c->failed = 1;
    return;
  }
  c->undo[c->undoCount++].block = block;
  uint8_t b[DBT_RUN_HEADER_SIZE];
  lePut32(b + DBT_OFF_RUN_NEXT, next);
  lePut32(b + DBT_OFF_RUN_SIZE, size);
  if (!zxWriteAt(c->handle, pos, b, sizeof b)) c->failed = 1;
}

/* A run header read during a change; the chain was checked, so a short
** read is a failing file. */
static Run changeRun(Change* c, uint32_t block) {
  Run run = {0, 0};
  if (!c->failed && !readRun(c->handle, block, c->B, &run)) c->failed = 1;
  return run;
}

/* Takes a failed change back: the run headers it replaced, the file's old
** size and header.  Best effort: the failure is raised whatever happens. */
static void undoChange(Change* c, uint64_t oldSize, const uint8_t* oldHeader) {
  for (uint32_t i = c->undoCount; i > 0; i--)
    zxWriteAt(c->handle, (uint64_t)c->undo[i - 1].block * c->B, c->undo[i - 1].bytes, DBT_RUN_HEADER_SIZE);
  zxHost()->truncateFile(c->handle, (int64_t)oldSize);
  zxWriteAt(c->handle, 0, oldHeader, DBT_HEADER_SIZE);
}

static uint32_t blocksFor(uint64_t bytes, uint32_t B) { return (uint32_t)((bytes + B - 1) / B); }

extern "C" {

int64_t dbtFileSize(int32_t handle) { return zxHost()->seekFile(handle, 0, 2); }

/* 2. Header image and errors. */

int32_t dbtRaiseDamaged(WorkArea* lpa, const char* what) {
  return zxRaisef(lpa, ZX_ERR_CORRUPT, ZX_GENERAL_READ, zxHost()->symbolText(lpa->memoName), "%s", what);
}

int32_t dbtRaiseUnreadable(WorkArea* lpa) {
  zxErrorInfo.systemCode = (uint32_t)zxHost()->lastFileError();
  return zxRaisef(lpa, ZX_ERR_CORRUPT, ZX_GENERAL_READ, zxHost()->symbolText(lpa->memoName),
                  "the memo file cannot be read");
}

int32_t dbtRaiseUnwritable(WorkArea* lpa, uint32_t systemCode) {
  zxErrorInfo.systemCode = systemCode;
  return zxRaisef(lpa, ZX_ERR_MEMO_WRITE, ZX_GENERAL_WRITE, zxHost()->symbolText(lpa->memoName),
                  "the memo text is not stored and the memo file and field are as they were; make room on "
                  "the disk (or mend the device) and store the text again");
}

uint32_t dbtBlockSize(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  return ext ? leGet16(ext->memoHeader + DBT_OFF_BLOCK_SIZE) : 0;
}

void dbtInitHeader(WorkArea* lpa, const char* baseName) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return;
  uint8_t* h = ext->memoHeader;
  memset(h, 0, DBT_HEADER_SIZE);
  lePut32(h + DBT_OFF_NEXT_FREE, 1);
  size_t n = baseName ? strlen(baseName) : 0;
  for (size_t i = 0; i < n && i < DBT_NAME_LENGTH; i++) h[DBT_OFF_NAME + i] = (uint8_t)baseName[i];
  lePut16(h + DBT_OFF_VERSION, DBT_VERSION);
  lePut16(h + DBT_OFF_BLOCK_SIZE, DBT_BLOCK_SIZE);
  ext->memoBlockCount = 1;
}

}  // extern "C"

/* 3. Checks.  The runs from H lie in rising order inside the N blocks, none
** overlapping the next or the memo [memo, memo + memoBlocks); the walk ends
** after at most N runs.  NULL when sound, else what is wrong. */
static const char* checkChain(int32_t handle, uint32_t B, uint32_t N, uint32_t H, uint32_t memo,
                              uint32_t memoBlocks) {
  uint32_t end = 1; /* first block a run may start at */
  for (uint32_t r = H; r < N;) {
    if (r < end) return "the free-block chain of the memo file loops or points backwards";
    Run run;
    if (!readRun(handle, r, B, &run)) return "a free-block run header lies past the end of the memo file";
    uint32_t blocks = blocksFor(run.size, B);
    if (blocks == 0 || (uint64_t)r + blocks > N)
      return "a free-block run of the memo file reaches past the end of the file";
    if (memoBlocks && r < memo + memoBlocks && memo < r + blocks)
      return "a memo of the memo file lies inside a free-block run";
    end = r + blocks;
    r = run.next;
  }
  return NULL;
}

/* The blocks of the dBASE IV memo at block (N blocks in the file): 0 with
** *blocks set, 1 when the block holds no dBASE IV memo (a dBASE III text),
** -1 when its header is damaged or lies past the end. */
static int memoExtent(int32_t handle, uint32_t B, uint32_t N, uint32_t block, uint32_t* blocks) {
  uint8_t b[DBT_MEMO_HEADER_SIZE];
  if (block == 0 || block >= N || !zxReadAt(handle, (uint64_t)block * B, b, 2)) return -1;
  if (leGet16(b + DBT_OFF_MEMO_MARK) != DBT_MEMO_MARK) return 1;
  if (!zxReadAt(handle, (uint64_t)block * B, b, sizeof b)) return -1;
  uint32_t lf = leGet32(b + DBT_OFF_MEMO_LENGTH);
  *blocks = blocksFor(lf, B);
  if (lf < DBT_MEMO_HEADER_SIZE || (uint64_t)block + *blocks > N) return -1;
  return 0;
}

/* 4. Taking and freeing runs (H, N as in the image). */

/* Takes need blocks for needBytes: the first run of the chain that holds
** them, or blocks at the end of the file (*append set).  Returns the first
** block.  A larger run gives its last blocks and keeps whole blocks. */
static uint32_t takeBlocks(Change* c, uint32_t N, uint32_t* H, uint32_t need, uint64_t needBytes, int* append) {
  uint32_t B = c->B;
  *append = 0;
  if (*H >= N) {
    *H = N + need;
    *append = 1;
    return N;
  }
  uint32_t prev = 0, last = *H;
  int hasPrev = 0;
  for (uint32_t r = *H; r < N && !c->failed;) {
    Run run = changeRun(c, r);
    if (c->failed) break;
    if (run.size >= needBytes) {
      uint32_t blocks = blocksFor(run.size, B);
      if (blocks > need) {
        writeRun(c, r, run.next, (blocks - need) * B);
        return r + blocks - need;
      }
      if (!hasPrev) {
        *H = run.next;
      } else {
        Run pr = changeRun(c, prev);
        writeRun(c, prev, run.next, pr.size);
      }
      return r;
    }
    prev = r;
    hasPrev = 1;
    last = r;
    r = run.next;
  }
  /* No run holds the text: it goes to the end, and the chain's last run
  ** points past the new blocks. */
  Run lr = changeRun(c, last);
  writeRun(c, last, N + need, lr.size);
  *append = 1;
  return N;
}

/* Returns the memo at old (oldBlocks blocks) to the chain, merged with the
** runs next to it.  The freed run's header is written before anything
** points at it, so the chain is whole after every write. */
static void freeRun(Change* c, uint32_t N, uint32_t* H, uint32_t old, uint32_t oldBlocks) {
  uint32_t B = c->B;
  uint32_t bytes = oldBlocks * B;
  if (*H >= N) {
    writeRun(c, old, N, bytes);
    *H = old;
    return;
  }
  if (*H > old) {
    /* Every run lies after the old memo: it becomes the chain's head, so
    ** the chain stays in block order. */
    Run head = changeRun(c, *H);
    if (old + oldBlocks == *H)
      writeRun(c, old, head.next, bytes + head.size);
    else
      writeRun(c, old, *H, bytes);
    *H = old;
    return;
  }
  uint32_t p = *H;
  Run pr = changeRun(c, p);
  while (!c->failed && !(pr.next >= N || pr.next >= old)) {
    p = pr.next;
    pr = changeRun(c, p);
  }
  uint32_t next = pr.next;
  if (p + blocksFor(pr.size, B) == old) {
    if (next < N && old + oldBlocks == next) {
      Run nr = changeRun(c, next);
      writeRun(c, p, nr.next, pr.size + bytes + nr.size);
    } else {
      writeRun(c, p, next, pr.size + bytes);
    }
    return;
  }
  if (next >= N) {
    writeRun(c, old, N, bytes);
  } else if (old + oldBlocks == next) {
    Run nr = changeRun(c, next);
    writeRun(c, old, nr.next, bytes + nr.size);
  } else {
    writeRun(c, old, next, bytes);
  }
  writeRun(c, p, old, pr.size);
}

/* Pads the file to the next block boundary (a whole block when it ends on
** one), the first byte 0x1A. */
static void pad(Change* c) {
  const HostServices* host = zxHost();
  if (c->failed) return;
  int64_t size = host->seekFile(c->handle, 0, 2);
  if (size < 0) {
    c->failed = 1;
    return;
  }
  uint32_t n = c->B - (uint32_t)((uint64_t)size % c->B);
  uint8_t* buf = (uint8_t*)host->allocate(n);
  if (buf == NULL) {
    c->failed = 1;
    return;
  }
  buf[0] = DBT_EOF_MARK;
  if (!zxWriteAt(c->handle, (uint64_t)size, buf, n)) c->failed = 1;
  host->free(buf);
}

/* Takes the header byte of a shared memo file and reads the header image
** and the block count afresh under it.  1 when the caller may go on (and
** *locked tells whether to unlock), 0 when the byte cannot be had. */
static int beginChange(WorkArea* lpa, AreaExtension* ext, int* locked, int* unreadable) {
  int32_t handle = lpa->memoHandle;
  *locked = 0;
  *unreadable = 0;
  if (lpa->fShared) {
    if (!lockLockHeaderByte(handle)) return 0;
    *locked = 1;
    uint8_t fresh[DBT_HEADER_SIZE];
    size_t n = ext->memoDbase3 ? 4u : sizeof fresh;
    if (!zxReadAt(handle, 0, fresh, n)) {
      *unreadable = 1;
      return 1;
    }
    memcpy(ext->memoHeader, fresh, n);
  }
  uint32_t B = leGet16(ext->memoHeader + DBT_OFF_BLOCK_SIZE);
  int64_t size = dbtFileSize(handle);
  if (B != 0 && size >= 0) ext->memoBlockCount = (int32_t)blocksFor((uint64_t)size, B);
  return 1;
}

/* Returns the dBASE IV memo at block to the free chain.  A block that holds
** no sound dBASE IV memo of this file, a damaged chain, a header byte that
** cannot be had or a failed write leave the blocks where they are: named by
** no record and not free, which loses nothing. */
static void releaseMemo(WorkArea* lpa, AreaExtension* ext, uint32_t block) {
  if (ext->memoDbase3 || block == 0 || lpa->memoHandle <= 0) return;
  int locked, unreadable;
  if (!beginChange(lpa, ext, &locked, &unreadable)) return;
  int32_t handle = lpa->memoHandle;
  uint8_t* h = ext->memoHeader;
  uint32_t B = leGet16(h + DBT_OFF_BLOCK_SIZE);
  int64_t size = dbtFileSize(handle);
  uint32_t N = (uint32_t)ext->memoBlockCount, H = leGet32(h + DBT_OFF_NEXT_FREE), blocks = 0;
  if (!unreadable && B >= DBT_HEADER_SIZE && size >= 0 && memoExtent(handle, B, N, block, &blocks) == 0 &&
      checkChain(handle, B, N, H, block, blocks) == NULL) {
    uint8_t oldHeader[DBT_HEADER_SIZE];
    memcpy(oldHeader, h, sizeof oldHeader);
    Change c;
    memset(&c, 0, sizeof c);
    c.handle = handle;
    c.B = B;
    freeRun(&c, N, &H, block, blocks);
    lePut32(h + DBT_OFF_NEXT_FREE, H);
    if (!c.failed && memcmp(h, oldHeader, sizeof oldHeader) != 0 && !zxWriteAt(handle, 0, h, DBT_HEADER_SIZE))
      c.failed = 1;
    if (c.failed) {
      memcpy(h, oldHeader, sizeof oldHeader);
      undoChange(&c, (uint64_t)size, oldHeader);
    }
  }
  if (locked) lockUnlockHeaderByte(handle);
}

/* 5. dbtWriteMemo. */

static int32_t writeMemo4(WorkArea* lpa, AreaExtension* ext, uint32_t old, const char* text, uint32_t L,
                          uint32_t* newBlock) {
  const HostServices* host = zxHost();
  int32_t handle = lpa->memoHandle;
  uint8_t* h = ext->memoHeader;
  uint32_t B = leGet16(h + DBT_OFF_BLOCK_SIZE);
  if (B < DBT_HEADER_SIZE) return dbtRaiseDamaged(lpa, "the memo file's block size is too small");
  host->resetFileError();
  int64_t fileSize = dbtFileSize(handle);
  if (fileSize < 0) return dbtRaiseDamaged(lpa, "the size of the memo file cannot be had");
  uint32_t N = (uint32_t)ext->memoBlockCount;
  uint32_t H = leGet32(h + DBT_OFF_NEXT_FREE);
  uint64_t needBytes = (uint64_t)L + DBT_MEMO_HEADER_SIZE;
  uint32_t need = blocksFor(needBytes, B);
  if ((uint64_t)N + need > 0x7FFFFFFFu) return dbtRaiseDamaged(lpa, "the memo file would grow too large");
  /* The field's memo is not touched, but a damaged one is refused: a memo
  ** inside a free run would have its blocks handed to the new text. */
  uint32_t oldBlocks = 0;
  if (old != 0 && memoExtent(handle, B, N, old, &oldBlocks) < 0)
    return dbtRaiseDamaged(lpa, "a memo field names a block past the end of the memo file, or a damaged memo");
  const char* problem = checkChain(handle, B, N, H, old, oldBlocks);
  if (problem) return dbtRaiseDamaged(lpa, problem);

  uint8_t oldHeader[DBT_HEADER_SIZE];
  memcpy(oldHeader, h, sizeof oldHeader);
  Change c;
  memset(&c, 0, sizeof c);
  c.handle = handle;
  c.B = B;
  int append = 0;
  uint32_t nb = takeBlocks(&c, N, &H, need, needBytes, &append);
  /* The header goes out before the text: by the time the text is in its
  ** blocks, neither the header nor a run names them as free. */
  lePut32(h + DBT_OFF_NEXT_FREE, H);
  if (!c.failed && memcmp(h, oldHeader, sizeof oldHeader) != 0 && !zxWriteAt(handle, 0, h, DBT_HEADER_SIZE))
    c.failed = 1;
  if (append) pad(&c);
  uint8_t mh[DBT_MEMO_HEADER_SIZE];
  lePut16(mh + DBT_OFF_MEMO_MARK, DBT_MEMO_MARK);
  lePut16(mh + DBT_OFF_MEMO_TEXT, DBT_MEMO_HEADER_SIZE);
  lePut32(mh + DBT_OFF_MEMO_LENGTH, (uint32_t)needBytes);
  if (!c.failed && !zxWriteAt(handle, (uint64_t)nb * B, mh, sizeof mh)) c.failed = 1;
  if (!c.failed && !zxWriteAt(handle, (uint64_t)nb * B + sizeof mh, text, L)) c.failed = 1;
  if (c.failed) {
    uint32_t code = (uint32_t)host->lastFileError();
    memcpy(h, oldHeader, sizeof oldHeader);
    undoChange(&c, (uint64_t)fileSize, oldHeader);
    return dbtRaiseUnwritable(lpa, code);
  }
  if (append) N += need;
  ext->memoBlockCount = (int32_t)N;
  *newBlock = nb;
  return 0;
}

/* A dBASE III memo file: the text and its two end marks at the next free
** block (or the end of the file, when that lies further), then the next
** free block in the header.  Until the header is written the text lies
** past the next free block, where the next writer may overwrite it, which
** is harmless: no record names it yet. */
static int32_t writeMemo3(WorkArea* lpa, AreaExtension* ext, const char* text, uint32_t L, uint32_t* newBlock) {
  const HostServices* host = zxHost();
  int32_t handle = lpa->memoHandle;
  if (memchr(text, DBT_EOF_MARK, L) != NULL) {
    zxErrorInfo.typeDetail = FIELD_TYPE_MEMO;
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_DATATYPE, host->symbolText(lpa->memoName),
                    "the text holds the byte 0x1A, which ends a text in a dBASE III memo file; the text is "
                    "not stored");
  }
  host->resetFileError();
  int64_t fileSize = dbtFileSize(handle);
  if (fileSize < 0) return dbtRaiseDamaged(lpa, "the size of the memo file cannot be had");
  uint8_t head[4];
  if (!zxReadAt(handle, 0, head, sizeof head)) return dbtRaiseDamaged(lpa, "the memo file is too short for its header");
  uint32_t H = leGet32(head);
  uint32_t N = blocksFor((uint64_t)fileSize, DBT_BLOCK_SIZE);
  /* A writer that rounds the last text up to a whole block more may leave
  ** the next free block one past the end; further is a damaged header, and
  ** a text put there would leave a hole of up to a terabyte before it. */
  if ((uint64_t)H > (uint64_t)N + 1)
    return dbtRaiseDamaged(lpa, "the memo file's next free block lies past the end of the file");
  uint32_t nb = H > N ? H : N;
  if (nb == 0) nb = 1;
  uint32_t need = blocksFor((uint64_t)L + DBT3_END_LENGTH, DBT_BLOCK_SIZE);
  if ((uint64_t)nb + need > 0x7FFFFFFFu) return dbtRaiseDamaged(lpa, "the memo file would grow too large");
  const uint8_t ends[DBT3_END_LENGTH] = {DBT_EOF_MARK, DBT_EOF_MARK};
  uint8_t next[4];
  lePut32(next, nb + need);
  int ok = zxWriteAt(handle, (uint64_t)nb * DBT_BLOCK_SIZE, text, L) &&
           zxWriteAt(handle, (uint64_t)nb * DBT_BLOCK_SIZE + L, ends, sizeof ends) &&
           zxWriteAt(handle, 0, next, sizeof next);
  if (!ok) {
    uint32_t code = (uint32_t)host->lastFileError();
    host->truncateFile(handle, fileSize);
    zxWriteAt(handle, 0, head, sizeof head);
    return dbtRaiseUnwritable(lpa, code);
  }
  memcpy(ext->memoHeader + DBT_OFF_NEXT_FREE, next, sizeof next);
  ext->memoBlockCount = (int32_t)(nb + need);
  *newBlock = nb;
  return 0;
}

extern "C" int32_t dbtWriteMemo(WorkArea* lpa, uint32_t oldBlock, const char* text, uint32_t length,
                                uint32_t* newBlock) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return -1;
  int locked, unreadable;
  if (!beginChange(lpa, ext, &locked, &unreadable)) return lockRaiseBusy(lpa, zxHost()->symbolText(lpa->memoName));
  int32_t r;
  if (unreadable)
    r = dbtRaiseDamaged(lpa, "the memo file is too short for its header");
  else if (ext->memoDbase3)
    r = writeMemo3(lpa, ext, text, length, newBlock);
  else
    r = writeMemo4(lpa, ext, oldBlock, text, length, newBlock);
  if (locked) lockUnlockHeaderByte(lpa->memoHandle);
  return r;
}

/* 6. The memos of the record's current change. */

static MemoPending* findPending(AreaExtension* ext, uint32_t block) {
  for (uint32_t i = 0; i < ext->memoPendingCount; i++)
    if (ext->memoPending[i].block == block) return &ext->memoPending[i];
  return NULL;
}

/* 0 when there is no memory for another entry: the block is then simply
** never freed. */
static int addPending(AreaExtension* ext, uint32_t block, uint32_t isNew) {
  const HostServices* host = zxHost();
  if (ext->memoPendingCount == ext->memoPendingRoom) {
    uint32_t room = ext->memoPendingRoom ? 2 * ext->memoPendingRoom : 8u;
    MemoPending* grown = (MemoPending*)host->allocate(room * sizeof(MemoPending));
    if (grown == NULL) return 0;
    if (ext->memoPendingCount) memcpy(grown, ext->memoPending, ext->memoPendingCount * sizeof(MemoPending));
    host->free(ext->memoPending);
    ext->memoPending = grown;
    ext->memoPendingRoom = room;
  }
  ext->memoPending[ext->memoPendingCount].block = block;
  ext->memoPending[ext->memoPendingCount].isNew = isNew;
  ext->memoPendingCount++;
  return 1;
}

static void removePending(AreaExtension* ext, MemoPending* entry) {
  *entry = ext->memoPending[--ext->memoPendingCount];
}

extern "C" {

void dbtNoteChange(WorkArea* lpa, uint32_t oldBlock, uint32_t newBlock) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || ext->memoDbase3) return;
  if (oldBlock != 0 && oldBlock != newBlock) {
    MemoPending* entry = findPending(ext, oldBlock);
    if (entry != NULL && entry->isNew) {
      /* Written during this change: no record on disk names it. */
      removePending(ext, entry);
      releaseMemo(lpa, ext, oldBlock);
    } else if (entry == NULL && newBlock != 0) {
      /* An emptied field keeps its old memo's blocks out of the chain. */
      addPending(ext, oldBlock, 0);
    }
  }
  if (newBlock != 0 && findPending(ext, newBlock) == NULL) addPending(ext, newBlock, 1);
}

void dbtRecordWritten(WorkArea* lpa, int ok) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return;
  for (uint32_t i = ext->memoPendingCount; i > 0; i--) {
    MemoPending* entry = &ext->memoPending[i - 1];
    if (ok) {
      uint32_t block = entry->isNew ? 0 : entry->block;
      removePending(ext, entry);
      if (block) releaseMemo(lpa, ext, block);
    } else if (entry->isNew) {
      /* A failed write may have put part of the record on disk: a text of
      ** this change is treated from now on as one the disk may name. */
      removePending(ext, entry);
    }
  }
}

void dbtForgetPending(WorkArea* lpa) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return;
  zxHost()->free(ext->memoPending);
  ext->memoPending = NULL;
  ext->memoPendingCount = ext->memoPendingRoom = 0;
}

}  // extern "C"
