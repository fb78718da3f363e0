/*
** The driver module's error codes and what each means, shared by the
** driver, which raises them (and gives the meaning as the description of
** an error raised without one), and the host's error system
** (runtime/report.cpp), which names the meaning in an error's readable
** text.  One table, so that both say the same.
**
** Errors raised while a work area is in use carry the subsystem
** ZX_ERROR_SUBSYSTEM; RDDINIT's refusals, which come before there is one,
** ZX_MODULE_SUBSYSTEM.  The general codes are the host's error classes.
**
** Layout of this file: subsystems, driver codes, general codes, the texts.
*/
#ifndef ZX_HOST_ERROR_CODES_H
#define ZX_HOST_ERROR_CODES_H

#include <stddef.h>
#include <stdint.h>

#define ZX_ERROR_SUBSYSTEM "MDX"      /* subsystem name of raised errors */
#define ZX_MODULE_SUBSYSTEM "ZELTIX"  /* subsystem name of RDDINIT's refusals */

/* Driver codes (ErrorInfo.driverCode). */
enum {
  ZX_ERR_PRESET = 1101,         /* placeholder before a bag open; always replaced */
  ZX_ERR_MEMO_OPEN = 1102,      /* memo file cannot be opened or its header read */
  ZX_ERR_BAG_OPEN = 1103,       /* order bag cannot be opened */
  ZX_ERR_MEMO_CREATE = 1105,    /* memo file cannot be created */
  ZX_ERR_BAG_CREATE = 1106,     /* order bag neither opened nor created; no tag name */
  ZX_ERR_SHORT_READ = 1110,     /* the current record could not be read whole */
  ZX_ERR_MEMO_WRITE = 1111,     /* the memo file cannot be written */
  ZX_ERR_CORRUPT = 1112,        /* bag or memo file unreadable or inconsistent; a key missing */
  ZX_ERR_VERSION = 1115,        /* RDDINIT: host too old */
  ZX_ERR_AREA_INDEX = 1116,     /* RDDINIT: work-area index beyond the driver's tables */
  ZX_ERR_NO_MEMORY = 1117,      /* RDDINIT: no memory for the parent's table */
  ZX_ERR_HOST = 1118,           /* RDDINIT: missing argument or host service */
  ZX_ERR_TYPE = 1120,           /* a value of a type that cannot be used */
  ZX_ERR_EFFECTS = 1121,        /* a new tag's expression calls a function with effects */
  ZX_ERR_SHARED = 1123,         /* needs the table opened exclusive */
  ZX_ERR_APPEND_LOCK = 1124,    /* the append's record, or a file's lock byte, cannot be locked */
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
  ZX_GENERAL_APPEND_LOCK = 40   /* the append lock, or any lock not had in time */
};

/* What a driver code means, in words; a code whose meaning depends on its
** general code has an entry for that general code before its general one
** (general code 0, which matches any).  NULL when the code is not the
** driver's. */
static inline const char* zxErrorText(uint32_t driverCode, uint32_t generalCode) {
  static const struct {
    uint32_t driverCode;   /* ErrorInfo.driverCode */
    uint32_t generalCode;  /* the general code this text is for; 0 = any */
    const char* text;      /* the meaning */
  } texts[] = {
      {ZX_ERR_PRESET, 0, "order bag cannot be opened or created"},
      {ZX_ERR_MEMO_OPEN, 0, "memo file cannot be opened or its header read"},
      {ZX_ERR_BAG_OPEN, 0, "order bag cannot be opened"},
      {ZX_ERR_MEMO_CREATE, 0, "memo file cannot be created"},
      {ZX_ERR_BAG_CREATE, ZX_GENERAL_OPEN, "no tag name given and no bag name to take one from"},
      {ZX_ERR_BAG_CREATE, 0, "order bag cannot be opened or created"},
      {ZX_ERR_SHORT_READ, 0, "record cannot be read in full"},
      {ZX_ERR_MEMO_WRITE, 0, "memo file cannot be written"},
      {ZX_ERR_CORRUPT, 0, "order bag or memo file unreadable or inconsistent, or a key is missing"},
      {ZX_ERR_VERSION, 0, "the host runtime is too old for the driver"},
      {ZX_ERR_AREA_INDEX, 0, "work-area index beyond the driver's 1024 work areas"},
      {ZX_ERR_NO_MEMORY, 0, "out of memory while setting up the work area"},
      {ZX_ERR_HOST, 0, "the host did not supply what the driver needs"},
      {ZX_ERR_TYPE, ZX_GENERAL_CREATE, "the key expression has a type that cannot be indexed"},
      {ZX_ERR_TYPE, 0, "value of a type that cannot be used here"},
      {ZX_ERR_EFFECTS, 0, "an index expression calls a function that locks, unlocks or changes something"},
      {ZX_ERR_SHARED, 0, "the table must be opened exclusively"},
      {ZX_ERR_APPEND_LOCK, 0, "a lock cannot be had: the record for an append, or a file's lock byte"},
      {ZX_ERR_TOO_MANY_BAGS, 0, "too many order bags (16 per work area)"},
      {ZX_ERR_TOO_MANY_TAGS, 0, "too many tags (47 per order bag)"},
      {ZX_ERR_NO_ORDER, 0, "no such order"},
      {ZX_ERR_PROGRESS, 0, "the progress block does not give a logical value"},
  };
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++)
    if (texts[i].driverCode == driverCode &&
        (texts[i].generalCode == 0 || texts[i].generalCode == generalCode))
      return texts[i].text;
  return NULL;
}

#endif
