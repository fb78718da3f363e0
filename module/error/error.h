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
** Layout of this file: error codes, module state, the raise functions.
*/
#ifndef ZX_ERROR_ERROR_H
#define ZX_ERROR_ERROR_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Driver codes (ErrorInfo.driverCode). */
enum {
  ZX_ERR_PRESET = 1101,         /* placeholder before a bag open; always replaced */
  ZX_ERR_MEMO_OPEN = 1102,      /* memo file cannot be opened or its header read */
  ZX_ERR_BAG_OPEN = 1103,       /* order bag cannot be opened */
  ZX_ERR_MEMO_CREATE = 1105,    /* memo file cannot be created */
  ZX_ERR_BAG_CREATE = 1106,     /* order bag neither opened nor created; no tag name */
  ZX_ERR_SHORT_READ = 1110,     /* the current record could not be read whole */
  ZX_ERR_MEMO_WRITE = 1111,     /* the memo file cannot be written */
  ZX_ERR_CORRUPT = 1112,        /* bag unreadable or inconsistent; a key missing */
  ZX_ERR_VERSION = 1115,        /* RDDINIT: host too old */
  ZX_ERR_AREA_INDEX = 1116,     /* RDDINIT: work-area index beyond the driver's tables */
  ZX_ERR_NO_MEMORY = 1117,      /* RDDINIT: no memory for the parent's table */
  ZX_ERR_HOST = 1118,           /* RDDINIT: missing argument or host service */
  ZX_ERR_TYPE = 1120,           /* a value of a type that cannot be used */
  ZX_ERR_EFFECTS = 1121,        /* a new tag's expression calls a function with effects */
  ZX_ERR_SHARED = 1123,         /* needs the table opened exclusive */
  ZX_ERR_APPEND_LOCK = 1124,    /* the append's record cannot be locked */
  ZX_ERR_TOO_MANY_BAGS = 1127,  /* a 17th bag in one work area */
  ZX_ERR_TOO_MANY_TAGS = 1128,  /* a 48th tag in one bag */
  ZX_ERR_NO_ORDER = 1152,       /* focus on an order that does not exist */
  ZX_ERR_PROGRESS = 1202        /* a progress block returned no logical value */
};

/* General codes (ErrorInfo.generalCode): the host's error classes. */
enum {
  ZX_GENERAL_CREATE = 20,       /* creating a file or an order */
  ZX_GENERAL_OPEN = 21,         /* opening; also RDDINIT refusals */
  ZX_GENERAL_READ = 23,         /* reading */
  ZX_GENERAL_WRITE = 24,        /* writing */
  ZX_GENERAL_DATATYPE = 33,     /* a value of the wrong type */
  ZX_GENERAL_APPEND_LOCK = 40   /* the append lock */
};

#define ZX_ERROR_SEVERITY 2          /* every driver error */
#define ZX_ERROR_SUBSYSTEM "MDX"     /* subsystem name of raised errors */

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

/* What went wrong, in words, for a driver and general code; NULL when the
** code is not the driver's. */
const char* zxErrorText(uint32_t driverCode, uint32_t generalCode);

/* The given names, without adding link symbols that could meet the
** runtime's. */
static inline void PresetError(uint32_t driverCode) { zxPresetError(driverCode); }
static inline int32_t RaiseError(WorkArea* lpa) { return zxRaiseError(lpa); }

#ifdef __cplusplus
}
#endif

#endif
