/*
** The host runtime's services as the driver sees them: one table of entry
** points, filled once by the runtime (runtime/services.cpp) and fetched
** with HostServicesGet().  Drivers reach the operating system only through
** these entries.
**
** Conventions: lengths are size_t; a null pointer or an impossible length
** or position gives an error result (0, -1 or NULL as the entry says) and
** never a crash.  File handles are small positive numbers; -1 is failure.
**
** Versions.  The table's version field says which entries it has.  Entries
** are only ever appended at the end of the table, never moved or removed,
** and every release that appends some raises HOST_VERSION by one and names
** the new version below (HOST_VERSION_...), so that a table of version v
** has every entry up to the last one added in v.  A driver built against
** this header compares the version field, before it calls anything, with
** the version of the newest entry it calls, and refuses an older host (the
** ZELTIX driver does so in RDDINIT, with error 1115).  To add a service:
** append its entry at the end of HostServices, raise HOST_VERSION, add its
** HOST_VERSION_ name, fill the entry in the install function of the
** runtime unit that implements it, and have a driver that calls it require
** that version.
**
** Layout of this file: constants and versions, the table (memory, files,
** page cache, locks, values, symbols, numbers, text, settings, character
** sets, dates, assertions, method tables, then the entries appended since
** the first version: expressions, reads and writes at a position), the
** accessor.
*/
#ifndef ZX_HOST_SERVICES_H
#define ZX_HOST_SERVICES_H

#include "host/item.h"
#include "zeltix/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_VERSION 2802u   /* version this runtime reports to drivers */

/* Versions, each with the entries it appended. */
#define HOST_VERSION_FIRST 2800u          /* memory up to method tables */
#define HOST_VERSION_BLOCK_EFFECT 2801u   /* blockEffect */
#define HOST_VERSION_READ_AT 2802u        /* readAt, writeAt */

#define HOST_PATH_MAX 1024   /* longest file name, with its NUL */
#define HOST_PAGE_SIZE 1024  /* bytes in a page of the page cache */
#define HOST_PAGE_ALIGN 512  /* page positions are multiples of this */

/* open-file modes */
#define HOST_OPEN_READWRITE 0x0002u
#define HOST_OPEN_EXCLUSIVE 0x0010u
#define HOST_OPEN_SHARED 0x0040u
#define HOST_OPEN_CREATE 0x1000u

/* settings (get-setting) and options (read-option) */
#define HOST_SETTING_DELETED 11u     /* logical: hide deleted records */
#define HOST_SETTING_AUTOOPEN 104u   /* logical: open the production index */
#define HOST_SETTING_EXACT 1u        /* logical: exact string comparison */
#define HOST_SETTING_LOCKTIMEOUT 200u  /* integer: lock retry time, ms */
#define HOST_OPTION_CONVERT 1u       /* non-zero: convert character sets */
/* settings of programs: kept for the shell and for SET() in expressions;
** no driver reads them */
#define HOST_SETTING_DATEFORMAT 300u /* string: how the shell shows dates, "ISO" (default), "ANSI", ... */
#define HOST_SETTING_CENTURY 301u    /* logical: four-digit years in the dBASE date forms */
#define HOST_SETTING_DECIMALS 302u   /* integer: decimals of a quotient at least, default 2 */
#define HOST_SETTING_TALK 303u       /* logical: commands say what they did */
#define HOST_SETTING_CONSOLE 304u    /* logical: output reaches the screen, default true */
#define HOST_SETTING_NEAR 305u       /* logical: a seek that misses stops at the next key */
#define HOST_SETTING_SAFETY 306u     /* logical: files are not overwritten, default true */

/* Parts of a file name (split-path).  Each part is NUL-terminated; the
** directory keeps its trailing separator, the extension its dot. */
typedef struct PathParts {
  char drive[3];              /* "C:" or "" */
  char dir[HOST_PATH_MAX];    /* "dir/sub/" or "" */
  char name[HOST_PATH_MAX];   /* "people" */
  char ext[HOST_PATH_MAX];    /* ".dbf" or "" */
} PathParts;

typedef const void* HostSymbol;  /* interned name; 0 = none */
typedef void (*RddMethod)(void); /* one slot of a method table (host/methods.h) */

typedef struct HostServices {
  uint32_t version; /* HOST_VERSION */

  /* memory: every block is tracked, so block-is-valid can answer */
  void* (*allocate)(size_t size);                  /* zero-filled; NULL on failure */
  void (*free)(void* mem);                         /* NULL is ignored */
  void (*zeroFill)(void* mem, size_t length);
  int32_t (*blockIsValid)(const void* mem, size_t size); /* 1: a live block of at least size */

  /* files; on failure -1, the system error in err->systemCode, the full
  ** name tried in tried (a buffer of HOST_PATH_MAX bytes; may be NULL) */
  int32_t (*openFile)(const char* name, const char* defaultExt, uint32_t mode,
                      ErrorInfo* err, char* tried);
  int32_t (*closeFile)(int32_t handle);            /* 0 or -1 */
  int32_t (*commitFile)(int32_t handle);           /* data on disk: 0 or -1 */
  int64_t (*readFile)(int32_t handle, void* buffer, size_t length);  /* count or -1 */
  int64_t (*writeFile)(int32_t handle, const void* buffer, size_t length);
  int64_t (*seekFile)(int32_t handle, int64_t offset, int32_t origin); /* origin 0 or 2 */
  int32_t (*truncateFile)(int32_t handle, int64_t size);             /* 0 or -1 */
  int32_t (*splitPath)(const char* path, PathParts* parts);          /* 0 or -1 */

  /* page cache: 1024-byte pages at multiples of 512.  A page stays valid
  ** until at least the 16th page call after the one that returned it. */
  uint8_t* (*readPage)(int32_t handle, uint64_t position, size_t size);
  uint8_t* (*updatePage)(int32_t handle, uint64_t position, size_t size); /* marks dirty */
  uint8_t* (*newPage)(int32_t handle, uint64_t position, size_t size);    /* zeroed, dirty */
  int32_t (*flushPages)(int32_t handle, int32_t mode);  /* mode 1 also commits; 0 or -1 */
  int32_t (*dropPages)(int32_t handle);                 /* forgets clean and dirty pages */
  int32_t (*lastFileError)(void);                       /* non-zero after a failure */
  void (*resetFileError)(void);

  /* byte-range locks, per handle, never waiting: 1 locked, 0 not */
  int32_t (*lockRegion)(int32_t handle, uint64_t position, uint64_t length);
  int32_t (*unlockRegion)(int32_t handle, uint64_t position, uint64_t length);
  int32_t (*lockFailureCode)(int32_t a, int32_t b, int32_t c); /* errno of the last failure */

  /* values */
  uint32_t (*valueType)(const Item* item);
  void (*putString)(Item* item, const char* text, size_t length);
  void (*putNumber)(Item* item, double value, int32_t width, int32_t decimals); /* type 3 */
  void (*putInteger)(Item* item, int64_t value);       /* type 1, or 12 when outside 32 bits */
  void (*putLogical)(Item* item, int32_t flag);
  void (*putDate)(Item* item, int32_t julian);
  void* (*newString)(const char* text);                /* payload with one reference */
  size_t (*stringLength)(const void* payload);
  size_t (*stringValueLength)(const Item* item);       /* 0 unless a string */
  size_t (*stringCopy)(const Item* item, char* buffer, size_t size); /* NUL-terminated; bytes copied */
  const char* (*stringText)(const Item* item);         /* "" unless a string */
  void (*holdValue)(Item* item);                       /* one more reference */
  void (*releaseValue)(Item* item);                    /* gives the reference back; type 0 */
  void (*copyValue)(Item* dest, const Item* source);   /* dest holds its own reference */

  /* symbols: interned texts that compare without regard to case */
  HostSymbol (*symbolFromText)(const char* text);
  const char* (*symbolText)(HostSymbol symbol);        /* "" for 0 */
  int32_t (*symbolEqual)(HostSymbol a, HostSymbol b);

  /* numbers as text, right-aligned in width; too narrow gives asterisks */
  size_t (*numberToText)(double value, int32_t width, int32_t decimals,
                         char* buffer, size_t size);
  size_t (*__Str)(const Item* number, int32_t width, int32_t decimals,
                  char* buffer, size_t size);          /* width -1: the value's own */

  /* text */
  size_t (*findText)(const char* needle, size_t needleLength,
                     const char* text, size_t textLength); /* 1-based; 0 absent */
  int32_t (*compareBytes)(const void* a, const void* b, size_t length); /* -1, 0, 1 */
  void (*nameAdjust)(char* text);                      /* upper-cases in place */

  /* settings and options */
  void (*getSetting)(uint32_t number, Item* value);    /* type 0 when unknown */
  int64_t (*readOption)(uint32_t number);
  int32_t (*seekCompareFlag)(int32_t a, int32_t b, int32_t c); /* non-zero: not byte order */

  /* character sets: program (Windows-1252) <-> table (DOS code page of the
  ** language-driver byte); source and dest may be the same buffer */
  void (*textToTable)(const char* source, char* dest, size_t length, uint8_t languageDriver);
  void (*textFromTable)(const char* source, char* dest, size_t length, uint8_t languageDriver);

  /* dates: Julian day numbers; 2451545 is 2000-01-01, 0 the empty date */
  int32_t (*today)(void);
  void (*dateDigits)(int32_t julian, char digits[9]);  /* "YYYYMMDD", blanks for 0 */
  int32_t (*julianFromDate)(int32_t year, int32_t month, int32_t day); /* 0 if invalid */
  void (*dateFromJulian)(int32_t julian, int32_t* year, int32_t* month, int32_t* day);

  /* assertion reports go to a sink tests can capture; processing goes on */
  void (*assertionReport)(const char* expression, const char* message,
                          const char* file, int32_t line);

  /* method tables: every non-empty overlay entry replaces the base entry */
  void (*overlayMethods)(RddMethod* table, const RddMethod* base,
                         const RddMethod* overlay, uint32_t count);

  /* HOST_VERSION_BLOCK_EFFECT.  Expressions: the name of the first function
  ** a block compiled by the host's CompileText (type 6) calls that has
  ** effects -- it locks, unlocks or changes something -- code blocks inside
  ** it included.  NULL when it calls none, and for every other value (a
  ** native block is the program's own code).  Expressions stored in index
  ** files must have none. */
  const char* (*blockEffect)(const Item* block);

  /* HOST_VERSION_READ_AT.  Reads and writes at a position, without moving
  ** the handle's file position (which read and write use) and coherent with
  ** the page cache: dirty cached pages in the range are written back before
  ** a read, and a write's bytes show in cached pages.  Interrupted and short
  ** system calls are continued.  readAt gives the count, short only at the
  ** file's end; writeAt gives length, a write that cannot be completed
  ** fails.  -1 on failure, the system error for last-file-error. */
  int64_t (*readAt)(int32_t handle, uint64_t position, void* buffer, size_t length);
  int64_t (*writeAt)(int32_t handle, uint64_t position, const void* buffer, size_t length);
} HostServices;

/* The runtime's table; never NULL once the runtime library is loaded.  The
** one symbol a driver module takes from the program that loads it. */
ZX_API const HostServices* HostServicesGet(void);

#ifdef __cplusplus
}
#endif

#endif
