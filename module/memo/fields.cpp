/*
** Memo field access: ReadField, FieldLength and WriteField for memo fields,
** and CreateMemo and OpenMemo, which create or open the .DBT file with the
** table.  Other field types go to the parent.
**
** A memo field holds, as decimal digits, the block at which its text
** starts.  Reads check every block number and length against the file, so
** a damaged memo file is refused (error 1112 naming it), never read past.
**
** Layout of this file:
**   1. record buffer and block digits
**   2. locating a memo's text
**   3. FieldLength, ReadField, WriteField
**   4. CreateMemo, OpenMemo
*/
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "error/assert.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "memo/dbt_format.h"
#include "orders/orders.h"

/* 1. Record buffer and block digits. */

/* Loads the current record when it is not in the buffer yet.  The parent
** reads it, so that its own copy of the record stays in step. */
static int32_t ReadRecord(WorkArea* lpa) {
  zxAssertNoPendingRelation(lpa);
  uint8_t* buffer = NULL;
  return PARENT_GetRecord(lpa, &buffer);
}

/* 0 with the record buffer loaded, else -1. */
static int32_t prepareRecord(WorkArea* lpa) {
  if (lpa->lpdbriPending) SELF_ResolveRelation(lpa);
  if (lpa->fBufferLoaded == 0 && ReadRecord(lpa) != 0) return -1;
  return 0;
}

/* The block number in the first ten bytes of the field at offset p, never
** past the end of the record. */
static uint32_t ParseMemoBlock(WorkArea* lpa, uint32_t p) {
  const uint8_t* b = lpa->recordBuffer;
  uint32_t end = p + DBT_FIELD_DIGITS;
  if (end > lpa->recordLength) end = lpa->recordLength;
  uint32_t i = p, value = 0;
  while (i < end && b[i] == ' ') i++;
  while (i < end && b[i] >= '0' && b[i] <= '9') value = value * 10u + (uint32_t)(b[i++] - '0');
  return value;
}

/* Writes block b right-aligned into the field of n bytes at p; 0 blanks it. */
static void StoreMemoBlock(WorkArea* lpa, uint32_t p, uint32_t n, uint32_t b) {
  uint8_t* f = lpa->recordBuffer + p;
  uint32_t i = n;
  while (i > 0 && b != 0) {
    f[--i] = (uint8_t)('0' + b % 10u);
    b /= 10u;
  }
  while (i > 0) f[--i] = ' ';
}

static const FieldInfo* fieldOf(WorkArea* lpa, uint32_t field) {
  if (field == 0 || field > lpa->fieldCount || lpa->fields == NULL) return NULL;
  return &lpa->fields[field - 1];
}

static int textConverted(WorkArea* lpa) {
  return lpa->fNoConversion == 0 && zxHost()->readOption(HOST_OPTION_CONVERT) != 0;
}

/* 2. Locating a memo's text: where it starts and how long it is.  0, or
** the raise result for a damaged file. */
static int32_t locateMemo(WorkArea* lpa, uint32_t block, uint64_t* textPos, uint32_t* length) {
  const HostServices* host = zxHost();
  int32_t handle = lpa->memoHandle;
  uint32_t B = dbtBlockSize(lpa);
  if (B == 0) return dbtRaiseDamaged(lpa, "the memo file's block size is 0");
  uint64_t pos = (uint64_t)block * B;
  host->resetFileError();
  int64_t size = dbtFileSize(handle);
  if (size < 0 || pos >= (uint64_t)size)
    return dbtRaiseDamaged(lpa, "a memo field names a block past the end of the memo file");
  uint8_t b[DBT_MEMO_HEADER_SIZE];
  /* Up to the block header's size; less where the file ends sooner. */
  int64_t got = (uint64_t)size - pos < sizeof b ? (int64_t)((uint64_t)size - pos) : (int64_t)sizeof b;
  if (!zxReadAt(handle, pos, b, (size_t)got)) return dbtRaiseUnreadable(lpa);
  if (got >= 2 && leGet16(b + DBT_OFF_MEMO_MARK) == DBT_MEMO_MARK) {
    if (got != (int64_t)sizeof b) return dbtRaiseDamaged(lpa, "a memo block header is cut off by the end of the memo file");
    uint32_t lf = leGet32(b + DBT_OFF_MEMO_LENGTH);
    uint32_t offset = leGet16(b + DBT_OFF_MEMO_TEXT);
    if (lf < offset || offset < DBT_MEMO_HEADER_SIZE)
      return dbtRaiseDamaged(lpa, "a memo's length field is smaller than its text offset");
    uint32_t n = lf - offset;
    if (pos + DBT_MEMO_HEADER_SIZE + n > (uint64_t)size)
      return dbtRaiseDamaged(lpa, "a memo's text reaches past the end of the memo file");
    *textPos = pos + DBT_MEMO_HEADER_SIZE;
    *length = n;
    return 0;
  }
  /* dBASE III: up to the first 0x1A, or to the end of the file. */
  static uint8_t scan[DBT_SCAN_SIZE];
  uint64_t n = 0;
  for (;;) {
    int64_t r = host->readAt(handle, pos + n, scan, sizeof scan);
    if (r < 0) return dbtRaiseUnreadable(lpa);
    if (r == 0) break;
    const void* mark = memchr(scan, DBT_EOF_MARK, (size_t)r);
    if (mark) {
      n += (uint64_t)((const uint8_t*)mark - scan);
      break;
    }
    n += (uint64_t)r;
    if (r < (int64_t)sizeof scan || n > 0xFFFFFFF0u) break;  /* no text is longer: no need to read on */
  }
  if (n > 0xFFFFFFF0u) return dbtRaiseDamaged(lpa, "a memo of the memo file has no end");
  *textPos = pos;
  *length = (uint32_t)n;
  return 0;
}

extern "C" {

/* 3. Field methods. */

int32_t zxFieldLength(WorkArea* lpa, uint32_t field, uint32_t* length) {
  const FieldInfo* f = fieldOf(lpa, field);
  /* Only a memo field holds a block number; the digits of any other field
  ** are no memo's, and its length is the parent's. */
  if (f == NULL || length == NULL || f->type != FIELD_TYPE_MEMO) return PARENT_FieldLength(lpa, field, length);
  if (prepareRecord(lpa) != 0) return -1;
  uint32_t block = ParseMemoBlock(lpa, f->offset);
  uint32_t n = 0;
  if (lpa->memoHandle > 0 && block != 0) {
    uint64_t pos;
    if (locateMemo(lpa, block, &pos, &n) != 0) return -1;
  }
  *length = n;
  return 0;
}

int32_t zxReadField(WorkArea* lpa, uint32_t field, Item* out) {
  const FieldInfo* f = fieldOf(lpa, field);
  if (f == NULL || f->type != FIELD_TYPE_MEMO) return PARENT_ReadField(lpa, field, out);
  const HostServices* host = zxHost();
  if (prepareRecord(lpa) != 0) return -1;
  uint32_t block = ParseMemoBlock(lpa, f->offset);
  if (lpa->fHasMemo == 0 || block == 0 || lpa->memoHandle <= 0) {
    host->putString(out, "", 0);
    return 0;
  }
  uint32_t length = 0;
  if (SELF_FieldLength(lpa, field, &length) != 0) return -1;
  uint64_t pos = 0;
  uint32_t stored = 0;
  if (locateMemo(lpa, block, &pos, &stored) != 0) return -1;
  if (length > stored) length = stored;
  char* text = (char*)host->allocate((size_t)length + 1);
  if (text == NULL) return -1;
  if (length != 0 && !zxReadAt(lpa->memoHandle, pos, text, length)) {
    /* The text lies inside the file: a short read is a failing file, not
    ** a shorter memo. */
    host->free(text);
    return dbtRaiseUnreadable(lpa);
  }
  size_t n = (size_t)length;
  text[n] = 0;
  if (n && textConverted(lpa)) host->textFromTable(text, text, n, lpa->tableHeader[DBF_HDR_LANGUAGE]);
  host->putString(out, text, strnlen(text, n));
  host->free(text);
  return 0;
}

int32_t zxWriteField(WorkArea* lpa, uint32_t field, Item* value) {
  const HostServices* host = zxHost();
  const FieldInfo* f = fieldOf(lpa, field);
  /* Every field but a memo stays the parent's: it refuses a text longer
  ** than a character field instead of cutting it, and a text for any other
  ** type with its own error, the same on every driver. */
  if (f == NULL || value == NULL || host->valueType(value) != ITEM_STRING || f->type != FIELD_TYPE_MEMO)
    return PARENT_WriteField(lpa, field, value);
  if (prepareRecord(lpa) != 0) return -1;
  if (lpa->fRecordExists == 0) return 0;
  const char* source = host->stringText(value);
  size_t length = strlen(source);
  if (length > 0 && lpa->memoHandle <= 0) {
    return zxRaisef(lpa, ZX_ERR_MEMO_OPEN, ZX_GENERAL_OPEN, host->symbolText(lpa->tableName),
                    "the table has no open memo file; the memo text is not stored");
  }
  if (length > 0x7FFF0000u) {
    zxErrorInfo.typeDetail = f->type;
    return zxRaisef(lpa, ZX_ERR_TYPE, ZX_GENERAL_DATATYPE, host->symbolText(lpa->memoName),
                    "the memo text is too long");
  }
  if (lpa->fHotBuffer == 0 && SELF_BeginEdit(lpa) != 0) return -1;
  uint32_t old = ParseMemoBlock(lpa, f->offset);
  uint32_t block = 0;
  if (length > 0) {
    /* The caller's value is left as it is: the conversion works on a copy. */
    char* text = (char*)host->allocate(length + 1);
    if (text == NULL) return -1;
    memcpy(text, source, length);
    if (textConverted(lpa)) host->textToTable(text, text, length, lpa->tableHeader[DBF_HDR_LANGUAGE]);
    int32_t r = dbtWriteMemo(lpa, old, text, (uint32_t)length, &block);
    host->free(text);
    if (r != 0) return r;
  }
  StoreMemoBlock(lpa, f->offset, f->length, block);
  /* The old memo stays whole until the record naming the new one is on
  ** disk: CommitRecord frees it then. */
  dbtNoteChange(lpa, old, block);
  return 0;
}

/* 4. CreateMemo and OpenMemo. */

/* The memo file's name for the table: the table's path as the parent found
** or created it on disk, with its extension replaced by .dbt, or .DBT when
** that extension has no lower-case letter (c.dbt beside c.dbf, C.DBT
** beside C.DBF), so that case-sensitive systems keep the pair together.
** Opening finds a file of the other case too, and the name it was found
** under is the one every message gives.  Falls back on the request's name
** when the work area has no table name. */
static void memoNameFor(WorkArea* lpa, const char* requested, char* out) {
  const char* table = lpa->tableName ? zxHost()->symbolText(lpa->tableName) : NULL;
  if (table == NULL || table[0] == 0) table = requested;
  size_t n = strnlen(table, HOST_PATH_MAX - 1);
  size_t end = n;
  int lower = 0;
  for (size_t i = n; i > 0; i--) {
    char c = table[i - 1];
    if (c == '\\' || c == '/') break;
    if (c == '.') {
      end = i - 1;
      for (size_t e = i; e < n; e++) lower |= table[e] >= 'a' && table[e] <= 'z';
      break;
    }
  }
  const char* ext = lower ? ".dbt" : DBT_EXT;
  if (end + strlen(ext) >= HOST_PATH_MAX) end = HOST_PATH_MAX - 1 - strlen(ext);
  memcpy(out, table, end);
  memcpy(out + end, ext, strlen(ext) + 1);
}

static int32_t failOpen(WorkArea* lpa, uint32_t code) {
  zxHost()->closeFile(lpa->tableHandle);
  lpa->tableHandle = -1;
  lpa->memoHandle = 0;
  return zxRaise(lpa, code, code == ZX_ERR_MEMO_CREATE ? ZX_GENERAL_CREATE : ZX_GENERAL_OPEN, zxTriedName);
}

int32_t zxCreateMemo(WorkArea* lpa, CreateTableRequest* request) {
  const HostServices* host = zxHost();
  AreaExtension* ext = zxAreaExtension(lpa);
  if (request == NULL || ext == NULL) return PARENT_CreateMemo(lpa, request);
  request->fileName[HOST_PATH_MAX - 1] = 0;
  char name[HOST_PATH_MAX];
  memoNameFor(lpa, request->fileName, name);
  PresetError(ZX_ERR_MEMO_CREATE);
  lpa->memoHandle = OpenWithDefaultExtension(name, "", HOST_OPEN_CREATE, &zxErrorInfo, zxTriedName);
  if (lpa->memoHandle == -1) return failOpen(lpa, ZX_ERR_MEMO_CREATE);
  lpa->memoName = host->symbolFromText(zxTriedName);
  lpa->tableHeader[DBF_HDR_VERSION] |= DBF_VERSION_MEMO_BIT | DBF_VERSION_MEMO4_BIT;
  lpa->fHeaderDirty = 1;
  PathParts parts;
  const char* base = "";
  if (host->splitPath(host->symbolText(lpa->tableName), &parts) == 0) base = parts.name;
  dbtInitHeader(lpa, base);
  ext->memoDbase3 = 0;
  dbtForgetPending(lpa);
  if (!zxWriteAt(lpa->memoHandle, 0, ext->memoHeader, DBT_HEADER_SIZE)) {
    host->closeFile(lpa->memoHandle);
    lpa->memoHandle = 0;
    return zxRaisef(lpa, ZX_ERR_MEMO_CREATE, ZX_GENERAL_CREATE, host->symbolText(lpa->memoName),
                    "cannot write the memo file's header");
  }
  return 0;
}

int32_t zxOpenMemo(WorkArea* lpa, OpenRequest* request) {
  const HostServices* host = zxHost();
  if ((lpa->tableHeader[DBF_HDR_VERSION] & DBF_VERSION_MEMO_BIT) == 0) return 0;
  AreaExtension* ext = zxAreaExtension(lpa);
  if (request == NULL || ext == NULL) return PARENT_OpenMemo(lpa, request);
  lpa->fHasMemo = 1;
  request->fileName[HOST_PATH_MAX - 1] = 0;
  char name[HOST_PATH_MAX];
  memoNameFor(lpa, request->fileName, name);
  PresetError(ZX_ERR_MEMO_OPEN);
  uint32_t mode = (lpa->fShared ? HOST_OPEN_SHARED : HOST_OPEN_EXCLUSIVE) |
                  (lpa->fReadOnly ? 0u : HOST_OPEN_READWRITE);
  lpa->memoHandle = OpenWithDefaultExtension(name, "", mode, &zxErrorInfo, zxTriedName);
  if (lpa->memoHandle == -1) return failOpen(lpa, ZX_ERR_MEMO_OPEN);
  lpa->memoName = host->symbolFromText(zxTriedName);
  dbtForgetPending(lpa);
  int64_t size = dbtFileSize(lpa->memoHandle);
  if (lpa->tableHeader[DBF_HDR_VERSION] & DBF_VERSION_MEMO4_BIT) {
    const char* problem = NULL;
    if (!zxReadAt(lpa->memoHandle, 0, ext->memoHeader, DBT_HEADER_SIZE) || size < 0)
      problem = "the memo file is too short for its header";
    else if (leGet16(ext->memoHeader + DBT_OFF_BLOCK_SIZE) < DBT_HEADER_SIZE)
      problem = "the memo file's block size is too small";
    if (problem) {
      host->closeFile(lpa->memoHandle);
      lpa->memoHandle = -1;
      return zxRaisef(lpa, ZX_ERR_MEMO_OPEN, ZX_GENERAL_OPEN, zxTriedName, "%s", problem);
    }
    uint32_t B = leGet16(ext->memoHeader + DBT_OFF_BLOCK_SIZE);
    ext->memoBlockCount = (int32_t)(((uint64_t)size + B - 1) / B);
    ext->memoDbase3 = 0;
  } else {
    /* A dBASE III memo file stays one, and opening writes nothing to either
    ** file.  Adopting it into the dBASE IV layout would have to change the
    ** .dbt header and the table's version byte together; the .dbt header
    ** first would be the safe order (a dBASE IV header keeps the next free
    ** block where dBASE III does, so between the two writes the pair still
    ** reads as dBASE III).  But once both are written, the old texts are
    ** dBASE III memos inside a dBASE IV file, which other readers take for
    ** dBASE IV memos and read 8 bytes off, and some readers refuse a 0x8B
    ** table altogether.  So texts are written in the file's own layout
    ** (memo/dbt.cpp) and the version byte is never touched. */
    dbtInitHeader(lpa, "");
    int32_t n = (int32_t)(((uint64_t)(size < 0 ? 0 : size) + DBT_BLOCK_SIZE - 1) / DBT_BLOCK_SIZE);
    ext->memoBlockCount = n;
    lePut32(ext->memoHeader + DBT_OFF_NEXT_FREE, (uint32_t)n);
    ext->memoDbase3 = 1;
  }
  return 0;
}

}  // extern "C"
