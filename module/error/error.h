/*
** Error reporting.  Every failure the driver detects itself is raised the
** same way: the raise site writes its fields into the module's one error
** record, zxErrorInfo, and calls RaiseError, which hands a copy to the work
** area's ReportError method (a self call, so stacked drivers see it) and
** returns what ReportError returned.  The method that failed returns that.
**
**   zxPresetError(code)  opens an error before the host's open-file service
**                        is called with &zxErrorInfo: the service may add
**                        fields (the system code) that a later raise keeps.
**   zxRaiseError(lpa)    completes, delivers and clears the record.
**   zxRaise(...)         sets the usual fields and raises in one call.
**   zxRaisef(...)        the same with a description formatted like
**                        printf, into a buffer that lives for the raise.
**
** zxRaise and zxRaisef are what raise sites return: ReportError's result,
** or -1 in its place when ReportError answered 0, so that a method that
** raised never reads as one that succeeded.
**
** After every raise the record is all zero.  There is one record for the
** whole module and nothing guards it: the host calls the driver for one
** operation at a time.
**
** The codes and their texts are host/error_codes.h, shared with the host.
**
** Layout of this file: module state, the raise functions.
*/
#ifndef ZX_ERROR_ERROR_H
#define ZX_ERROR_ERROR_H

#include "host/error_codes.h"
#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZX_ERROR_SEVERITY 2          /* every driver error */

/* The module's error record, and the full name under which the host's
** open-file service last opened, created or tried a file for the driver
** (pass it as the service's tried-name argument). */
extern ErrorInfo zxErrorInfo;
extern char zxTriedName[HOST_PATH_MAX];

/* Clears the record, then sets subsystem, driver code, severity, both flags
** and the driver marker. */
void zxPresetError(uint32_t driverCode);

/* Delivers the record through lpa's ReportError and clears it; returns
** ReportError's result (-1 when there is no work area or no ReportError). */
[[nodiscard]] int32_t zxRaiseError(WorkArea* lpa);

/* Sets driver code, general code (0 = leave) and file text (NULL = leave)
** in the record, then raises; ReportError's result, -1 for a 0. */
[[nodiscard]] int32_t zxRaise(WorkArea* lpa, uint32_t driverCode, uint32_t generalCode,
                              const char* fileText);

/* zxRaise with the description made from format and its arguments as
** printf makes it (cut at ZX_DESCRIPTION_MAX - 1 bytes).  The text lives
** only for the raise: the host copies what it keeps. */
#define ZX_DESCRIPTION_MAX (2 * HOST_PATH_MAX)
[[nodiscard]] int32_t zxRaisef(WorkArea* lpa, uint32_t driverCode, uint32_t generalCode,
                               const char* fileText, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

/* The given names, without adding link symbols that could meet the
** runtime's. */
static inline void PresetError(uint32_t driverCode) { zxPresetError(driverCode); }
static inline int32_t RaiseError(WorkArea* lpa) { return zxRaiseError(lpa); }

#ifdef __cplusplus
}
#endif

#endif
