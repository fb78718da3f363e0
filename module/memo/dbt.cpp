/*
** The .DBT memo file: its header image and the one routine that stores a
** text, dbtWriteMemo.  A memo that still fits in its blocks is rewritten in
** place; otherwise its blocks join the chain of free runs (merged with the
** runs next to them) and the new text takes the first run that fits, the
** end of a larger run, or new blocks at the end of the file.
**
** The chain and the old memo are checked before anything is written, so a
** damaged file (a loop, a run past the end, a backward link, a memo inside
** a free run) is refused and stays as it was.  A shared file is changed
** only under its header byte; when that cannot be had, nothing is written.
**
** A memo rewritten in place with fewer blocks returns the blocks it no
** longer needs to the chain.
**
** Every write is checked.  The run headers a write changes are kept as
** they were before; when any write fails (a full disk refuses the blocks
** appended at the end), they are put back, the file is cut to its old size
** and its header rewritten, so the file and the field stay as they were.
**
** Layout of this file:
**   1. file access helpers
**   2. header image
**   3. chain check
**   4. dbtWriteMemo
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

/* One memo write: the file, its block size, whether a write has failed,
** and the bytes each run-header write replaced, so a failed write can be
** taken back.  A write changes at most three run headers. */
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

static uint32_t blocksFor(uint64_t bytes, uint32_t B) { return (uint32_t)((bytes + B - 1) / B); }

extern "C" {

int64_t dbtFileSize(int32_t handle) { return zxHost()->seekFile(handle, 0, 2); }

int32_t dbtRaiseDamaged(WorkArea* lpa, const char* what) {
  zxErrorInfo.description = what;
  return zxRaise(lpa, ZX_ERR_CORRUPT, ZX_GENERAL_READ, zxHost()->symbolText(lpa->memoName));
}

int32_t dbtRaiseUnreadable(WorkArea* lpa) {
  zxErrorInfo.systemCode = (uint32_t)zxHost()->lastFileError();
  zxErrorInfo.description = "the memo file cannot be read";
  return zxRaise(lpa, ZX_ERR_CORRUPT, ZX_GENERAL_READ, zxHost()->symbolText(lpa->memoName));
}

/* 2. Header image. */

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

/* 3. Chain check: the runs from H lie in rising order inside the N blocks,
** none overlapping the next or the old memo [old, old + oldBlocks); the walk
** ends after at most N runs.  NULL when sound, else what is wrong. */
static const char* checkChain(int32_t handle, uint32_t B, uint32_t N, uint32_t H, uint32_t old,
                              uint32_t oldBlocks) {
  uint32_t end = 1; /* first block a run may start at */
  for (uint32_t r = H; r < N;) {
    if (r < end) return "the free-block chain of the memo file loops or points backwards";
    Run run;
    if (!readRun(handle, r, B, &run)) return "a free-block run header lies past the end of the memo file";
    uint32_t blocks = blocksFor(run.size, B);
    if (blocks == 0 || (uint64_t)r + blocks > N)
      return "a free-block run of the memo file reaches past the end of the file";
    if (oldBlocks && r < old + oldBlocks && old < r + blocks)
      return "a memo of the memo file lies inside a free-block run";
    end = r + blocks;
    r = run.next;
  }
  return NULL;
}

/* 4. dbtWriteMemo. */

/* Returns the blocks of the old memo to the chain (H, N as in the image). */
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
  writeRun(c, p, old, pr.size);
  if (next >= N) {
    writeRun(c, old, N, bytes);
  } else if (old + oldBlocks == next) {
    Run nr = changeRun(c, next);
    writeRun(c, old, nr.next, bytes + nr.size);
  } else {
    writeRun(c, old, next, bytes);
  }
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

/* Takes a failed write back: the run headers it replaced, the file's old
** size and header.  Best effort: the failure is raised whatever happens. */
static void undoChange(Change* c, uint64_t oldSize, const uint8_t* oldHeader) {
  for (uint32_t i = c->undoCount; i > 0; i--)
    zxWriteAt(c->handle, (uint64_t)c->undo[i - 1].block * c->B, c->undo[i - 1].bytes, DBT_RUN_HEADER_SIZE);
  zxHost()->truncateFile(c->handle, (int64_t)oldSize);
  zxWriteAt(c->handle, 0, oldHeader, DBT_HEADER_SIZE);
}

static int32_t writeMemo(WorkArea* lpa, AreaExtension* ext, uint32_t old, const char* text,
                         uint32_t L, uint32_t* newBlock) {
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

  /* The old memo: its extent, or none when it is a dBASE III memo (those are
  ** never rewritten or freed, so no block outside them is touched). */
  uint32_t oldBlocks = 0;
  if (old != 0) {
    uint8_t b[DBT_MEMO_HEADER_SIZE];
    if (old >= N || !zxReadAt(handle, (uint64_t)old * B, b, 2))
      return dbtRaiseDamaged(lpa, "a memo field names a block past the end of the memo file");
    if (leGet16(b + DBT_OFF_MEMO_MARK) == DBT_MEMO_MARK) {
      if (!zxReadAt(handle, (uint64_t)old * B, b, sizeof b))
        return dbtRaiseDamaged(lpa, "a memo block header lies past the end of the memo file");
      uint32_t lf = leGet32(b + DBT_OFF_MEMO_LENGTH);
      oldBlocks = blocksFor(lf, B);
      if (lf < DBT_MEMO_HEADER_SIZE || (uint64_t)old + oldBlocks > N)
        return dbtRaiseDamaged(lpa, "a memo's length field is wrong or reaches past the end of the memo file");
    }
  }
  const char* problem = checkChain(handle, B, N, H, old, oldBlocks);
  if (problem) return dbtRaiseDamaged(lpa, problem);

  uint8_t oldHeader[DBT_HEADER_SIZE];
  memcpy(oldHeader, h, sizeof oldHeader);
  Change c;
  memset(&c, 0, sizeof c);
  c.handle = handle;
  c.B = B;
  uint32_t nb = 0;
  int placed = 0;
  if (oldBlocks >= need) {
    /* Rewritten in place; blocks the shorter text no longer needs go back
    ** to the chain, or they would be lost to every later write. */
    nb = old;
    placed = 1;
    if (oldBlocks > need) freeRun(&c, N, &H, old + need, oldBlocks - need);
  } else if (oldBlocks > 0) {
    freeRun(&c, N, &H, old, oldBlocks);
  }
  if (!placed && H < N) {
    uint32_t prev = 0, last = 0;
    int hasPrev = 0;
    for (uint32_t r = H; r < N && !c.failed;) {
      Run run = changeRun(&c, r);
      if (c.failed) break;
      if (run.size >= needBytes) {
        uint32_t blocks = blocksFor(run.size, B);
        if (blocks > need) {
          nb = r + blocks - need;
          writeRun(&c, r, run.next, run.size - need * B);
        } else {
          nb = r;
          if (!hasPrev) {
            H = run.next;
          } else {
            Run pr = changeRun(&c, prev);
            writeRun(&c, prev, run.next, pr.size);
          }
        }
        placed = 1;
        break;
      }
      prev = r;
      hasPrev = 1;
      last = r;
      r = run.next;
    }
    if (!placed) {
      Run lr = changeRun(&c, last);
      writeRun(&c, last, N + need, lr.size);
      nb = N;
      pad(&c);
      N += need;
      placed = 1;
    }
  }
  if (!placed) {
    nb = N;
    pad(&c);
    H = N + need;
    N += need;
  }
  uint8_t mh[DBT_MEMO_HEADER_SIZE];
  lePut16(mh + DBT_OFF_MEMO_MARK, DBT_MEMO_MARK);
  lePut16(mh + DBT_OFF_MEMO_TEXT, DBT_MEMO_HEADER_SIZE);
  lePut32(mh + DBT_OFF_MEMO_LENGTH, (uint32_t)needBytes);
  if (!c.failed && !zxWriteAt(handle, (uint64_t)nb * B, mh, sizeof mh)) c.failed = 1;
  if (!c.failed && host->writeFile(handle, text, L) != (int64_t)L) c.failed = 1;
  lePut32(h + DBT_OFF_NEXT_FREE, H);
  if (!c.failed && !zxWriteAt(handle, 0, h, DBT_HEADER_SIZE)) c.failed = 1;
  if (c.failed) {
    zxErrorInfo.systemCode = (uint32_t)host->lastFileError();
    memcpy(h, oldHeader, sizeof oldHeader);
    undoChange(&c, (uint64_t)fileSize, oldHeader);
    zxErrorInfo.description = "cannot write the memo file; the memo is not stored and the file is as it was";
    return zxRaise(lpa, ZX_ERR_CORRUPT, 0, host->symbolText(lpa->memoName));
  }
  ext->memoBlockCount = (int32_t)N;
  *newBlock = nb;
  return 0;
}

extern "C" int32_t dbtWriteMemo(WorkArea* lpa, uint32_t oldBlock, const char* text, uint32_t length,
                                uint32_t* newBlock) {
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL) return -1;
  int32_t handle = lpa->memoHandle;
  int locked = 0;
  if (lpa->fShared) {
    if (!lockLockHeaderByte(handle)) return lockRaiseBusy(lpa, zxHost()->symbolText(lpa->memoName));
    locked = 1;
    uint8_t fresh[DBT_HEADER_SIZE];
    if (!zxReadAt(handle, 0, fresh, sizeof fresh)) {
      lockUnlockHeaderByte(handle);
      return dbtRaiseDamaged(lpa, "the memo file is too short for its header");
    }
    memcpy(ext->memoHeader, fresh, sizeof fresh);
  }
  uint32_t B = leGet16(ext->memoHeader + DBT_OFF_BLOCK_SIZE);
  int64_t size = dbtFileSize(handle);
  if (B != 0 && size >= 0) ext->memoBlockCount = (int32_t)blocksFor((uint64_t)size, B);
  int32_t r = writeMemo(lpa, ext, oldBlock, text, length, newBlock);
  if (locked) lockUnlockHeaderByte(handle);
  return r;
}
