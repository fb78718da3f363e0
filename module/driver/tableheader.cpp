/*
** The driver's WriteTableHeader and TableInfo.
**
** WriteTableHeader writes the work area's 32-byte header copy with today's
** date, the current count and lengths and the dBASE IV reserved bytes
** cleared; the version byte (memo bits) and byte 28 (production index) go
** back as they are.  It is called only when the header has changed; a
** write that fails is raised (1112, general code 24, naming the table) and
** the header stays dirty.  TableInfo sets and clears the production-index
** flag that opening a table reads to open its .MDX, names the memo
** extension, gives the open memo file's block size, and adds the memo
** checker's findings to the parent's for the verify code; every other
** code is the parent's.
*/
#include "driver/tableheader.h"

#include "driver/methods.h"
#include "driver/parent.h"
#include "driver/hostview.h"
#include "error/error.h"
#include "memo/check.h"
#include "memo/dbt_format.h"
#include "host/dbf_format.h"

extern "C" {

int32_t zxWriteTableHeader(WorkArea* lpa) {
  const HostServices* host = zxHost();
  uint8_t* h = lpa->tableHeader;
  int32_t year = 0, month = 0, day = 0;
  host->dateFromJulian(host->today(), &year, &month, &day);
  DbfStampHeader(h, year, month, day, lpa->recordCount, lpa->headerLength, lpa->recordLength);
  /* A header that did not reach the file stays dirty, so that the next
  ** flush or close tries it again. */
  if (lpa->fReadOnly == 0 && !zxWriteAt(lpa->tableHandle, 0, h, DBF_HEADER_SIZE)) {
    zxErrorInfo.systemCode = (uint32_t)host->lastFileError();
    return zxRaisef(lpa, ZX_ERR_CORRUPT, ZX_GENERAL_WRITE, host->symbolText(lpa->tableName),
                    "cannot write the table header; its record count and date are written again "
                    "when the table is flushed or closed");
  }
  lpa->fHeaderDirty = 0;
  return 0;
}

int32_t zxTableInfo(WorkArea* lpa, uint32_t code, Item* value) {
  if (lpa == NULL) {
    if (code != ZX_TABLE_INFO_MEMO_EXT || value == NULL) return -1;
    zxHost()->putString(value, ".DBT", 4);
    return 0;
  }
  switch (code) {
    /* The header is marked for writing only when the flag changes: a
    ** table whose header already says so is not rewritten. */
    case ZX_TABLE_INFO_SET_PRODUCTION:
      if (!(lpa->tableHeader[DBF_HDR_PRODUCTION] & DBF_PRODUCTION_BIT)) {
        lpa->tableHeader[DBF_HDR_PRODUCTION] |= DBF_PRODUCTION_BIT;
        lpa->fHeaderDirty = 1;
      }
      return SELF_FlushArea(lpa);
    case ZX_TABLE_INFO_CLEAR_PRODUCTION:
      if (lpa->tableHeader[DBF_HDR_PRODUCTION] & DBF_PRODUCTION_BIT) {
        lpa->tableHeader[DBF_HDR_PRODUCTION] &= (uint8_t)~DBF_PRODUCTION_BIT;
        lpa->fHeaderDirty = 1;
      }
      return SELF_FlushArea(lpa);
    case TABLE_INFO_MEMO_BLOCK_SIZE:
      zxHost()->putInteger(value, lpa->memoHandle > 0 ? (int64_t)dbtBlockSize(lpa) : 0);
      return 0;
    case TABLE_INFO_VERIFY: {
      /* The parent's findings on the table header, then the memo file's. */
      int32_t r = PARENT_TableInfo(lpa, code, value);
      return r != 0 ? r : dbtAppendMemoFaults(lpa, value);
    }
    default:
      return PARENT_TableInfo(lpa, code, value);
  }
}

}
