/*
** The module's error record and its delivery: PresetError and RaiseError.
** An error raised without a description carries its code's meaning
** (zxErrorText, host/error_codes.h).
**
** Layout: module state, preset and raise.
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

}
