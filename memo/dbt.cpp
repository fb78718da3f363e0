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
#include "host/view.h"
#include "lock/lock.h"
#include "mdx/le.h"

/* 1. File access. */

static int readAt(int32_t handle, uint64_t pos, void* buf, size_t n) {
  const HostServices* host = zxHost();
  if (host->seekFile(handle, (int64_t)pos, 0) != (int64_t)pos) return 0;
  return host->readFile(handle, buf, n) == (int64_t)n;
}

static void writeAt(int32_t handle, uint64_t pos, const void* buf, size_t n) {
  const HostServices* host = zxHost();
  if (host->seekFile(handle, (int64_t)pos, 0) == (int64_t)pos) host->writeFile(handle, buf, n);
}

typedef struct Run {
  uint32_t next;
  uint32_t size;
} Run;

static int readRun(int32_t handle, uint32_t block, uint32_t B, Run* run) {
  uint8_t b[DBT_RUN_HEADER_SIZE];
  if (!readAt(handle, (uint64_t)block * B, b, sizeof b)) return 0;
  run->next = leGet32(b + DBT_OFF_RUN_NEXT);
  run->size = leGet32(b + DBT_OFF_RUN_SIZE);
  return 1;
}

static void writeRun(int32_t handle, uint32_t block, uint32_t B, uint32_t next, uint32_t size) {
  uint8_t b[DBT_RUN_HEADER_SIZE];
  lePut32(b + DBT_OFF_RUN_NEXT, next);
  lePut32(b + DBT_OFF_RUN_SIZE, size);
  writeAt(handle, (uint64_t)block * B, b, sizeof b);
}

static uint32_t blocksFor(uint64_t bytes, uint32_t B) { return (uint32_t)((bytes + B - 1) / B); }

extern "C" {

int64_t dbtFileSize(int32_t handle) { return zxHost()->seekFile(handle, 0, 2); }

int32_t dbtRaiseDamaged(WorkArea* lpa, const char* what) {
  zxErrorInfo.description = what;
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
static void freeRun(int32_t handle, uint32_t B, uint32_t N, uint32_t* H, uint32_t old, uint32_t oldBlocks) {
  uint32_t bytes = oldBlocks * B;
  if (*H >= N) {
    writeRun(handle, old, B, N, bytes);
    *H = old;
    return;
  }
  if (*H > old) {
    /* Every run lies after the old memo: it becomes the chain's head. */
    Run head;
    readRun(handle, *H, B, &head);
    if (old + oldBlocks == *H)
      writeRun(handle, old, B, head.next, bytes + head.size);
    else
      writeRun(handle, old, B, *H, bytes);
    *H = old;
    return;
  }
  uint32_t p = *H;
  Run pr;
  readRun(handle, p, B, &pr);
  while (!(pr.next >= N || pr.next >= old)) {
    p = pr.next;
    readRun(handle, p, B, &pr);
  }
  uint32_t next = pr.next;
  if (p + blocksFor(pr.size, B) == old) {
    if (next < N && old + oldBlocks == next) {
      Run nr;
      readRun(handle, next, B, &nr);
      writeRun(handle, p, B, nr.next, pr.size + bytes + nr.size);
    } else {
      writeRun(handle, p, B, next, pr.size + bytes);
    }
    return;
  }
  writeRun(handle, p, B, old, pr.size);
  if (next >= N) {
    writeRun(handle, old, B, N, bytes);
  } else if (old + oldBlocks == next) {
    Run nr;
    readRun(handle, next, B, &nr);
    writeRun(handle, old, B, nr.next, bytes + nr.size);
  } else {
    writeRun(handle, old, B, next, bytes);
  }
}

/* Pads the file to the next block boundary (a whole block when it ends on
** one), the first byte 0x1A. */
static void pad(int32_t handle, uint32_t B) {
  const HostServices* host = zxHost();
  int64_t size = host->seekFile(handle, 0, 2);
  if (size < 0) return;
  uint32_t n = B - (uint32_t)((uint64_t)size % B);
  uint8_t* buf = (uint8_t*)host->allocate(n);
  if (buf == NULL) return;
  buf[0] = DBT_EOF_MARK;
  host->writeFile(handle, buf, n);
  host->free(buf);
}

static int32_t writeMemo(WorkArea* lpa, AreaExtension* ext, uint32_t old, const char* text,
                         uint32_t L, uint32_t* newBlock) {
  int32_t handle = lpa->memoHandle;
  uint8_t* h = ext->memoHeader;
  uint32_t B = leGet16(h + DBT_OFF_BLOCK_SIZE);
  if (B < DBT_HEADER_SIZE) return dbtRaiseDamaged(lpa, "the memo file's block size is too small");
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
    if (old >= N || !readAt(handle, (uint64_t)old * B, b, 2))
      return dbtRaiseDamaged(lpa, "a memo field names a block past the end of the memo file");
    if (leGet16(b + DBT_OFF_MEMO_MARK) == DBT_MEMO_MARK) {
      if (!readAt(handle, (uint64_t)old * B, b, sizeof b))
        return dbtRaiseDamaged(lpa, "a memo block header lies past the end of the memo file");
      uint32_t lf = leGet32(b + DBT_OFF_MEMO_LENGTH);
      oldBlocks = blocksFor(lf, B);
      if (lf < DBT_MEMO_HEADER_SIZE || (uint64_t)old + oldBlocks > N)
        return dbtRaiseDamaged(lpa, "a memo's length field is wrong or reaches past the end of the memo file");
    }
  }
  const char* problem = checkChain(handle, B, N, H, old, oldBlocks);
  if (problem) return dbtRaiseDamaged(lpa, problem);

  uint32_t nb = 0;
  int placed = 0;
  if (oldBlocks >= need) {
    /* Rewritten in place; blocks the shorter text no longer needs go back
    ** to the chain, or they would be lost to every later write. */
    nb = old;
    placed = 1;
    if (oldBlocks > need) freeRun(handle, B, N, &H, old + need, oldBlocks - need);
  } else if (oldBlocks > 0) {
    freeRun(handle, B, N, &H, old, oldBlocks);
  }
  if (!placed && H < N) {
    uint32_t prev = 0, last = 0;
    int hasPrev = 0;
    for (uint32_t r = H; r < N;) {
      Run run;
      readRun(handle, r, B, &run);
      if (run.size >= needBytes) {
        uint32_t blocks = blocksFor(run.size, B);
        if (blocks > need) {
          nb = r + blocks - need;
          writeRun(handle, r, B, run.next, run.size - need * B);
        } else {
          nb = r;
          if (!hasPrev) {
            H = run.next;
          } else {
            Run pr;
            readRun(handle, prev, B, &pr);
            writeRun(handle, prev, B, run.next, pr.size);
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
      Run lr;
      readRun(handle, last, B, &lr);
      writeRun(handle, last, B, N + need, lr.size);
      nb = N;
      pad(handle, B);
      N += need;
      placed = 1;
    }
  }
  if (!placed) {
    nb = N;
    pad(handle, B);
    H = N + need;
    N += need;
  }
  uint8_t mh[DBT_MEMO_HEADER_SIZE];
  lePut16(mh + DBT_OFF_MEMO_MARK, DBT_MEMO_MARK);
  lePut16(mh + DBT_OFF_MEMO_TEXT, DBT_MEMO_HEADER_SIZE);
  lePut32(mh + DBT_OFF_MEMO_LENGTH, (uint32_t)needBytes);
  writeAt(handle, (uint64_t)nb * B, mh, sizeof mh);
  zxHost()->writeFile(handle, text, L);
  lePut32(h + DBT_OFF_NEXT_FREE, H);
  ext->memoBlockCount = (int32_t)N;
  writeAt(handle, 0, h, DBT_HEADER_SIZE);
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
    if (!readAt(handle, 0, fresh, sizeof fresh)) {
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
