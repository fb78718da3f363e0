/*
** The memo checker (see memo/check.h).  One pass over the free chain marks
** the blocks of every run; one pass over the records marks the blocks of
** every memo, so that a block claimed twice is seen when its second claim
** comes.  The block map holds, per block, 0 (unclaimed), kFree, or the
** record whose memo holds it (with the field beside it).
**
** Layout of this file:
**   1. the line buffer and fault lines
**   2. the block map
**   3. the free chain
**   4. one memo field
**   5. dbtAppendMemoFaults
*/
#include "memo/check.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "driver/area.h"
#include "driver/hostview.h"
#include "driver/parent.h"
#include "memo/dbt_format.h"
#include "util/le.h"

/* 1. Lines, gathered in host memory. */
typedef struct Lines {
  char* text;       /* NUL-terminated; NULL until the first byte */
  size_t length;    /* bytes before the NUL */
  size_t capacity;  /* bytes allocated */
  int failed;       /* memory ran out */
} Lines;

static void addText(Lines* out, const char* text, size_t n) {
  const HostServices* host = zxHost();
  if (out->failed) return;
  if (out->length + n + 1 > out->capacity) {
    size_t want = (out->length + n + 1) * 2;
    char* grown = (char*)host->allocate(want);
    if (grown == NULL) {
      out->failed = 1;
      return;
    }
    if (out->text != NULL) memcpy(grown, out->text, out->length);
    host->free(out->text);
    out->text = grown;
    out->capacity = want;
  }
  memcpy(out->text + out->length, text, n);
  out->length += n;
  out->text[out->length] = 0;
}

typedef struct Checker {
  WorkArea* lpa;
  Lines* out;
  const char* file;  /* the memo file's name */
  int32_t handle;
  uint32_t B;        /* block size */
  uint32_t N;        /* blocks in the file */
  uint64_t size;     /* bytes in the file */
  uint32_t* owner;   /* N entries: 0, kFree, or a record number */
  uint8_t* field;    /* N entries: the field of that record's memo */
} Checker;

static const uint32_t kFree = 0xFFFFFFFFu;

/* One line: "<file>: " and the text. */
static void fault(Checker* c, const char* file, const char* format, ...) {
  char line[600];
  int n = snprintf(line, sizeof line, "%s: ", file);
  va_list args;
  va_start(args, format);
  if (n > 0 && (size_t)n < sizeof line) vsnprintf(line + n, sizeof line - (size_t)n, format, args);
  va_end(args);
  addText(c->out, line, strlen(line));
  addText(c->out, "\n", 1);
}

static uint32_t blocksFor(uint64_t bytes, uint32_t B) { return (uint32_t)((bytes + B - 1) / B); }

static const char* fieldName(const Checker* c, uint32_t index) { return c->lpa->fields[index].name; }

/* 2. The block map. */
static int allocateMap(Checker* c) {
  const HostServices* host = zxHost();
  size_t n = c->N > 0 ? c->N : 1;
  c->owner = (uint32_t*)host->allocate(n * sizeof(uint32_t));
  c->field = (uint8_t*)host->allocate(n);
  return c->owner != NULL && c->field != NULL;
}

static void freeMap(Checker* c) {
  zxHost()->free(c->owner);
  zxHost()->free(c->field);
  c->owner = NULL;
  c->field = NULL;
}

/* 3. The free chain, from the header's first free block: runs in rising
** order inside the file, each at least a block long.  The walk ends at the
** first fault. */
static void walkChain(Checker* c, uint32_t H) {
  if (H > c->N) {
    fault(c, c->file, "the header's first free block %u lies past the end of the file (%u blocks)",
          (unsigned)H, (unsigned)c->N);
    return;
  }
  uint32_t end = 1; /* first block a run may start at */
  for (uint32_t r = H; r < c->N;) {
    if (r == 0) {
      fault(c, c->file, "the free-block chain names block 0, which holds the file's header");
      return;
    }
    if (r < end) {
      fault(c, c->file, "the free-block chain loops or points backwards at block %u", (unsigned)r);
      return;
    }
    uint8_t b[DBT_RUN_HEADER_SIZE];
    if (!zxReadAt(c->handle, (uint64_t)r * c->B, b, sizeof b)) {
      fault(c, c->file, "the free run at block %u is cut off by the end of the file", (unsigned)r);
      return;
    }
    uint32_t next = leGet32(b + DBT_OFF_RUN_NEXT);
    uint32_t size = leGet32(b + DBT_OFF_RUN_SIZE);
    uint32_t blocks = blocksFor(size, c->B);
    if (blocks == 0) {
      fault(c, c->file, "the free run at block %u has a size of 0 bytes", (unsigned)r);
      return;
    }
    if ((uint64_t)r + blocks > c->N) {
      fault(c, c->file, "the free run at block %u of %u blocks reaches past the end of the file (%u blocks)",
            (unsigned)r, (unsigned)blocks, (unsigned)c->N);
      return;
    }
    for (uint32_t k = r; k < r + blocks; k++) c->owner[k] = kFree;
    end = r + blocks;
    r = next;
  }
}

/* 4. One memo field of record recno, its bytes at p (length n). */

/* The blocks a memo of the dBASE III layout holds: up to the block with
** its first 0x1A, or to the end of the file. */
static uint32_t oldLayoutBlocks(Checker* c, uint32_t block) {
  uint8_t scan[DBT_SCAN_SIZE];
  uint64_t start = (uint64_t)block * c->B;
  for (uint64_t at = start; at < c->size;) {
    size_t want = c->size - at < sizeof scan ? (size_t)(c->size - at) : sizeof scan;
    if (!zxReadAt(c->handle, at, scan, want)) break;
    const uint8_t* mark = (const uint8_t*)memchr(scan, DBT_EOF_MARK, want);
    if (mark != NULL) return blocksFor(at + (uint64_t)(mark - scan) + 1 - start, c->B);
    at += want;
  }
  return c->N - block;
}

static void checkMemo(Checker* c, uint32_t recno, uint32_t index, const uint8_t* p, uint32_t n) {
  const char* name = fieldName(c, index);
  /* Blanks (or zero bytes), digits, blanks. */
  uint32_t i = 0;
  uint64_t block = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) i++;
  while (i < n && p[i] >= '0' && p[i] <= '9') block = block * 10u + (uint64_t)(p[i++] - '0');
  while (i < n && (p[i] == ' ' || p[i] == 0)) i++;
  if (i < n) {
    char shown[16];
    uint32_t k;
    for (k = 0; k < n && k < sizeof shown - 1; k++) shown[k] = p[k] >= ' ' && p[k] < 0x7F ? (char)p[k] : '?';
    shown[k] = 0;
    fault(c, c->file, "record %u field %s holds \"%s\", which is no block number", (unsigned)recno, name, shown);
    return;
  }
  if (block == 0) return;
  if (block >= c->N) {
    fault(c, c->file, "record %u field %s names block %llu, past the end of the file (%u blocks)",
          (unsigned)recno, name, (unsigned long long)block, (unsigned)c->N);
    return;
  }
  uint32_t first = (uint32_t)block;
  uint64_t pos = (uint64_t)first * c->B;
  uint8_t h[DBT_MEMO_HEADER_SIZE];
  uint32_t blocks;
  size_t got = c->size - pos < sizeof h ? (size_t)(c->size - pos) : sizeof h;
  if (!zxReadAt(c->handle, pos, h, got)) {
    fault(c, c->file, "record %u field %s: block %u cannot be read", (unsigned)recno, name, (unsigned)first);
    return;
  }
  if (got >= 2 && leGet16(h + DBT_OFF_MEMO_MARK) == DBT_MEMO_MARK) {
    if (got < sizeof h) {
      fault(c, c->file, "record %u field %s: the memo header at block %u is cut off by the end of the file",
            (unsigned)recno, name, (unsigned)first);
      return;
    }
    uint32_t offset = leGet16(h + DBT_OFF_MEMO_TEXT);
    uint32_t length = leGet32(h + DBT_OFF_MEMO_LENGTH);
    if (offset < DBT_MEMO_HEADER_SIZE || length < offset) {
      fault(c, c->file, "record %u field %s: the memo at block %u gives text offset %u and length %u",
            (unsigned)recno, name, (unsigned)first, (unsigned)offset, (unsigned)length);
      return;
    }
    if (pos + length > c->size) {
      fault(c, c->file, "record %u field %s: the memo at block %u is %u bytes long and reaches past the end of the file",
            (unsigned)recno, name, (unsigned)first, (unsigned)(length - offset));
      return;
    }
    blocks = blocksFor(length, c->B);
  } else {
    blocks = oldLayoutBlocks(c, first);
  }
  for (uint32_t k = first; k < first + blocks; k++) {
    if (c->owner[k] == kFree) {
      fault(c, c->file, "record %u field %s: the memo at block %u lies in a free run (block %u)",
            (unsigned)recno, name, (unsigned)first, (unsigned)k);
      return;
    }
    if (c->owner[k] != 0) {
      fault(c, c->file, "record %u field %s: the memo at block %u shares block %u with the memo of record %u field %s",
            (unsigned)recno, name, (unsigned)first, (unsigned)k, (unsigned)c->owner[k],
            fieldName(c, c->field[k]));
      return;
    }
  }
  for (uint32_t k = first; k < first + blocks; k++) {
    c->owner[k] = recno;
    c->field[k] = (uint8_t)index;
  }
}

/* The memo fields that name a block in a table without a memo file. */
static uint32_t namedBlocks(WorkArea* lpa, uint32_t index) {
  const FieldInfo* f = &lpa->fields[index];
  const uint8_t* p = lpa->recordBuffer + f->offset;
  for (uint32_t i = 0; i < f->length; i++)
    if (p[i] >= '1' && p[i] <= '9') return 1;
  return 0;
}

/* 5. The whole check. */
extern "C" int32_t dbtAppendMemoFaults(WorkArea* lpa, Item* lines) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext == NULL || lines == NULL) return -1;
  uint32_t memoFields = 0;
  for (uint32_t i = 0; i < lpa->fieldCount && lpa->fields != NULL; i++)
    if (lpa->fields[i].type == FIELD_TYPE_MEMO) memoFields++;
  if (memoFields == 0) return 0;
  if (lpa->fHotBuffer && SELF_CommitRecord(lpa) != 0) return -1;
  uint32_t records = 0;
  if (PARENT_RecordCount(lpa, &records) != 0) return -1;

  Lines out = {NULL, 0, 0, 0};
  if (host->valueType(lines) == ITEM_STRING) addText(&out, host->stringText(lines), host->stringValueLength(lines));
  Checker c;
  memset(&c, 0, sizeof c);
  c.lpa = lpa;
  c.out = &out;
  c.file = host->symbolText(lpa->memoName);
  c.handle = lpa->memoHandle;
  uint32_t recno = lpa->recno;

  if (c.handle <= 0) {
    /* Nothing to read the memos from: a field that names one has lost it. */
    uint32_t naming = 0;
    for (uint32_t r = 1; r <= records; r++) {
      if (PARENT_MoveToRecord(lpa, r) != 0) continue;
      for (uint32_t i = 0; i < lpa->fieldCount; i++)
        if (lpa->fields[i].type == FIELD_TYPE_MEMO) naming += namedBlocks(lpa, i);
    }
    if (naming > 0)
      fault(&c, host->symbolText(lpa->tableName),
            "%u memo fields name memo blocks, but the table's header announces no memo file", (unsigned)naming);
  } else {
    uint8_t header[DBT_HEADER_SIZE];
    memcpy(header, ext->memoHeader, sizeof header);
    int64_t size = dbtFileSize(c.handle);
    /* Others change a shared file: its header as it is now. */
    uint8_t fresh[DBT_HEADER_SIZE];
    if (lpa->fShared && !ext->memoDbase3 && zxReadAt(c.handle, 0, fresh, sizeof fresh))
      memcpy(header, fresh, sizeof header);
    c.B = leGet16(header + DBT_OFF_BLOCK_SIZE);
    if (size < (int64_t)DBT_HEADER_SIZE) {
      fault(&c, c.file, "the file is %lld bytes long, too short for its header", (long long)(size < 0 ? 0 : size));
    } else if (c.B < DBT_HEADER_SIZE) {
      fault(&c, c.file, "its header gives a block size of %u bytes; a block holds at least %u",
            (unsigned)c.B, (unsigned)DBT_HEADER_SIZE);
    } else {
      c.size = (uint64_t)size;
      c.N = blocksFor(c.size, c.B);
      if (!allocateMap(&c)) {
        freeMap(&c);
        host->free(out.text);
        return -1;
      }
      /* A dBASE III file keeps no chain of free runs. */
      if (!ext->memoDbase3) walkChain(&c, leGet32(header + DBT_OFF_NEXT_FREE));
      for (uint32_t r = 1; r <= records; r++) {
        if (PARENT_MoveToRecord(lpa, r) != 0 || !lpa->fRecordExists) {
          fault(&c, host->symbolText(lpa->tableName), "record %u cannot be read", (unsigned)r);
          continue;
        }
        for (uint32_t i = 0; i < lpa->fieldCount; i++) {
          const FieldInfo* f = &lpa->fields[i];
          if (f->type == FIELD_TYPE_MEMO) checkMemo(&c, r, i, lpa->recordBuffer + f->offset, f->length);
        }
      }
      freeMap(&c);
    }
  }
  /* A position that cannot be restored fails the check (the parent
  ** reported why). */
  int32_t result = 0;
  if (PARENT_MoveToRecord(lpa, recno) != 0 || out.failed)
    result = -1;
  else
    host->putString(lines, out.text != NULL ? out.text : "", out.length);
  host->free(out.text);
  return result;
}
