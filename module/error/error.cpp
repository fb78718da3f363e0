/*
** The module's error record and its delivery: PresetError, RaiseError and
** the texts that say what each driver code means.
**
** Layout: module state, preset and raise, texts.
*/
#include "error/error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

extern "C" {

ErrorInfo zxErrorInfo;
char zxTriedName[HOST_PATH_MAX];

void zxPresetError(uint32_t driverCode) {
  memset(&zxErrorInfo, 0, sizeof zxErrorInfo);
  zxErrorInfo.subsystem = ZX_ERROR_SUBSYSTEM;
  zxErrorInfo.driverCode = driverCode;
  zxErrorInfo.severity = ZX_ERROR_SEVERITY;
  zxErrorInfo.flag1 = 1;
  zxErrorInfo.flag2 = 1;
  zxErrorInfo.marker48 = 1;
}

int32_t zxRaiseError(WorkArea* lpa) {
  zxErrorInfo.subsystem = ZX_ERROR_SUBSYSTEM;
  zxErrorInfo.severity = ZX_ERROR_SEVERITY;
  zxErrorInfo.marker48 = 1;
  // The host gets no retry or default offers from this driver: whatever a
  // site set in the flags, the copy carries 0 in both.
  zxErrorInfo.flag1 = 0;
  zxErrorInfo.flag2 = 0;

  // The host works on a copy, so that what it writes there, and the next
  // error, never meet this one's fields.
  ErrorInfo copy = zxErrorInfo;
  copy.severity = ZX_ERROR_SEVERITY;
  if (copy.description == NULL)
    copy.description = zxErrorText(copy.driverCode, copy.generalCode);
  memset(&zxErrorInfo, 0, sizeof zxErrorInfo);

  if (lpa == NULL || lpa->methods == NULL || lpa->methods[SLOT_ReportError] == NULL)
    return -1;
  return SELF_ReportError(lpa, &copy, 0);
}

int32_t zxRaise(WorkArea* lpa, uint32_t driverCode, uint32_t generalCode,
                const char* fileText) {
  zxErrorInfo.driverCode = driverCode;
  if (generalCode != 0) zxErrorInfo.generalCode = generalCode;
  if (fileText != NULL) zxErrorInfo.fileText = fileText;
  int32_t r = zxRaiseError(lpa);
  return r != 0 ? r : -1;
}

int32_t zxRaisef(WorkArea* lpa, uint32_t driverCode, uint32_t generalCode,
                 const char* fileText, const char* format, ...) {
  char description[ZX_DESCRIPTION_MAX];
  va_list args;
  va_start(args, format);
  vsnprintf(description, sizeof description, format, args);
  va_end(args);
  // The record points at this buffer only until zxRaiseError clears it.
  zxErrorInfo.description = description;
  return zxRaise(lpa, driverCode, generalCode, fileText);
}

const char* zxErrorText(uint32_t driverCode, uint32_t generalCode) {
  switch (driverCode) {
    case ZX_ERR_PRESET: return "cannot open the order bag";
    case ZX_ERR_MEMO_OPEN: return "cannot open the memo file or read its header";
    case ZX_ERR_BAG_OPEN: return "cannot open the order bag";
    case ZX_ERR_MEMO_CREATE: return "cannot create the memo file";
    case ZX_ERR_BAG_CREATE:
      return generalCode == ZX_GENERAL_OPEN
                 ? "no tag name given and no bag name to take one from"
                 : "cannot open or create the order bag";
    case ZX_ERR_SHORT_READ: return "the current record could not be read in full";
    case ZX_ERR_MEMO_WRITE: return "cannot write the memo file";
    case ZX_ERR_CORRUPT: return "the index is damaged or does not match the table";
    case ZX_ERR_VERSION: return "the host runtime is too old for this driver";
    case ZX_ERR_AREA_INDEX: return "work-area index beyond the driver's 1024 work areas";
    case ZX_ERR_NO_MEMORY: return "out of memory while setting up the work area";
    case ZX_ERR_HOST: return "the host did not supply what the driver needs";
    case ZX_ERR_TYPE:
      return generalCode == ZX_GENERAL_CREATE ? "the key expression has a type that cannot be indexed"
                                              : "a value of the wrong type";
    case ZX_ERR_EFFECTS: return "an index expression calls a function that locks, unlocks or changes something";
    case ZX_ERR_SHARED: return "the table is opened shared; this needs exclusive use";
    case ZX_ERR_APPEND_LOCK: return "cannot lock the record for the append";
    case ZX_ERR_TOO_MANY_BAGS: return "no more than 16 order bags can be open in one work area";
    case ZX_ERR_TOO_MANY_TAGS: return "no more than 47 tags fit in one order bag";
    case ZX_ERR_NO_ORDER: return "no such order";
    case ZX_ERR_PROGRESS: return "the progress block did not return a logical value";
    default: return NULL;
  }
}

}
