/*
** Host values (Item) and the records the host exchanges with drivers about
** errors.  This is the driver's view of the host runtime's value system;
** the runtime implements every service in runtime/.
**
** An Item is a payload and a type code.  Strings and compiled blocks are
** reference-counted objects owned by the runtime: an Item that holds one
** owns one reference, which release-value gives back.  Every put-* service
** releases what the Item held before; put-string reuses the Item's string
** in place when the Item holds its only reference and it has room, so that
** evaluating fixed-width expressions over and over allocates nothing.
**
** Layout of this file:
**   1. type codes
**   2. Item and the result record
**   3. ErrorInfo
*/
#ifndef ZX_HOST_ITEM_H
#define ZX_HOST_ITEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1. Type codes of host values. */
enum {
  ITEM_NONE = 0,     /* no value */
  ITEM_INTEGER = 1,  /* v.l: a whole number in the 32-bit range */
  ITEM_DATE = 2,     /* v.l: Julian day number, 0 = the empty date */
  ITEM_FLOAT = 3,    /* v.d: any other number, with width and decimals */
  ITEM_BLOCK = 6,    /* v.p: HostBlock*, a compiled expression (counted) */
  ITEM_STRING = 7,   /* v.p: HostString* (counted) */
  ITEM_LOGICAL = 8,  /* v.l: 0 or 1 */
  ITEM_NATIVE = 9,   /* v.p: NativeBlock*, a callback block (not counted) */
  ITEM_LONG = 12,    /* v.l: a whole number outside the 32-bit range */
  ITEM_HANDLE = 18   /* v.l: a file handle of the file services */
};

/* 2. Values. */
typedef struct Item {
  union {
    int64_t l;  /* integer, date, logical, long, handle */
    double d;   /* float */
    void* p;    /* string, block, native block */
  } v;
  uint32_t type;      /* ITEM_* */
  uint16_t width;     /* numbers: display width, 0 = the default width */
  uint16_t decimals;  /* numbers: digits after the point */
} Item;

/* A string payload: NUL-terminated text of a known length. */
typedef struct HostString {
  int32_t refs;       /* references held by Items */
  uint32_t length;    /* bytes of text, without the NUL */
  uint32_t capacity;  /* bytes of text room, without the NUL */
  char text[1];       /* capacity + 1 bytes */
} HostString;

/* A native callback block (type 9): called with the work area and the
** user pointer; it leaves its value in *result and returns 0, or non-zero
** when it failed. */
struct WorkArea;
typedef struct NativeBlock {
  int32_t (*call)(struct WorkArea* lpa, void* user, Item* result);
  void* user;  /* handed back to call */
} NativeBlock;

/* The work area's result record, also the key record of a seek request:
** a type code, a length word (strings: text length), and from the fourth
** 32-bit word on the value itself. */
typedef struct ResultRecord {
  uint32_t type;      /* type code of value */
  uint32_t length;    /* strings: length of the text in value */
  uint32_t reserved;  /* 0 */
  uint32_t pad;       /* keeps value on an 8-byte boundary */
  Item value;         /* the value; owned by the record */
} ResultRecord;

/* 3. The error record exchanged between drivers and the host.  The fields
** keep the order of the 100-byte 32-bit record; the two text addresses are
** pointer-sized here.  Fields a driver does not set are 0. */
typedef struct ErrorInfo {
  const char* subsystem;    /* "MDX", "DBF", "ZELTIX", ... */
  uint32_t driverCode;      /* the driver's error number */
  uint32_t generalCode;     /* general error class, 0 = none */
  uint32_t systemCode;      /* operating-system error, where one applies */
  uint32_t severity;        /* 2 = error */
  uint32_t flag1;           /* first flag */
  uint32_t flag2;           /* second flag */
  uint32_t reserved28[3];   /* 0 */
  const char* fileText;     /* the file, bag or table concerned, or NULL */
  uint32_t reserved44;      /* 0 */
  uint32_t marker48;        /* 1 for errors raised by drivers */
  uint32_t reserved52;      /* 0 */
  const char* description;  /* host-side drivers only: what is wrong */
  uint32_t reserved64[4];   /* 0 */
  uint32_t typeDetail;      /* type code that caused a type error */
  uint32_t reserved84[4];   /* 0 */
} ErrorInfo;

#ifdef __cplusplus
}
#endif

#endif
