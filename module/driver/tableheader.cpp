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
** extension, and adds the memo checker's findings to the parent's for the
** verify code; every other code is the parent's.
*/
#include "driver/tableheader.h"

#include "driver/methods.h"
#include "driver/parent.h"
#include "driver/hostview.h"
#include "error/error.h"
#include "memo/check.h"
#include "util/le.h"
#include "runtime/dbf/dbf_format.h"

namespace dbf = zx::rt::dbf;

extern "C" {

int32_t zxWriteTableHeader(WorkArea* lpa) {
  const HostServices* host = zxHost();
  uint8_t* h = lpa->tableHeader;
  char digits[9];
  host->dateDigits(host->today(), digits);
  /* The year byte holds the year's last two digits. */
  h[dbf::kHdrYear] = (uint8_t)((digits[2] - '0') * 10 + (digits[3] - '0'));
  h[dbf::kHdrMonth] = (uint8_t)((digits[4] - '0') * 10 + (digits[5] - '0'));
  h[dbf::kHdrDay] = (uint8_t)((digits[6] - '0') * 10 + (digits[7] - '0'));
  lePut32(h + dbf::kHdrRecordCount, lpa->recordCount);
  lePut16(h + dbf::kHdrHeaderLength, (uint16_t)lpa->headerLength);
  lePut16(h + dbf::kHdrRecordLength, (uint16_t)lpa->recordLength);
  h[dbf::kHdrTransaction] = 0;
  h[dbf::kHdrEncrypted] = 0;
  host->zeroFill(h + dbf::kHdrMultiUser, dbf::kHdrMultiUserLength);
  /* A header that did not reach the file stays dirty, so that the next
  ** flush or close tries it again. */
  if (lpa->fReadOnly == 0 && !zxWriteAt(lpa->tableHandle, 0, h, dbf::kHeaderSize)) {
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
      if (!(lpa->tableHeader[dbf::kHdrProductionIndex] & 0x01)) {
        lpa->tableHeader[dbf::kHdrProductionIndex] |= 0x01;
        lpa->fHeaderDirty = 1;
      }
      return SELF_FlushArea(lpa);
    case ZX_TABLE_INFO_CLEAR_PRODUCTION:
      if (lpa->tableHeader[dbf::kHdrProductionIndex] & 0x01) {
        lpa->tableHeader[dbf::kHdrProductionIndex] &= (uint8_t)~0x01;
        lpa->fHeaderDirty = 1;
      }
      return SELF_FlushArea(lpa);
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
