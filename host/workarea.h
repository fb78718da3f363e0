/*
** The host's work area, one per open table, and the request records the
** host hands to driver methods.  The host (runtime/) owns every field; a
** stacked driver reads and writes the fields its methods need and keeps its
** own state in the block that follows the parent's part of the work area.
**
** Layout of this file:
**   1. field descriptors
**   2. relations and filters
**   3. request records (open, create, bag, order, seek, lock, sort, scope)
**   4. the WorkArea itself
*/
#ifndef ZX_HOST_WORKAREA_H
#define ZX_HOST_WORKAREA_H

#include "host/item.h"
#include "host/order_query.h"
#include "host/services.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WA_MAX_AREAS 1024   /* work-area indices 1..1023; 0 is unused */
#define WA_MAX_FIELDS 255   /* fields in one table */
#define WA_EXPR_MAX 512     /* inline expression texts, with their NUL */

/* 1. Field descriptors.  type is the host code of the field's values. */
enum {
  FIELD_TYPE_CHARACTER = 7,  /* C */
  FIELD_TYPE_NUMERIC = 3,    /* N and F */
  FIELD_TYPE_DATE = 2,       /* D */
  FIELD_TYPE_LOGICAL = 8,    /* L */
  FIELD_TYPE_MEMO = 33       /* M: a block number in the record, text in the memo file */
};

typedef struct FieldInfo {
  char name[11];      /* upper-case, NUL-terminated */
  char dbfType;       /* 'C', 'N', 'F', 'D', 'L' or 'M' */
  uint32_t type;      /* FIELD_TYPE_* */
  uint32_t length;    /* bytes in the record */
  uint32_t decimals;  /* N and F: digits after the point */
  uint32_t offset;    /* position in the record buffer; byte 0 is the delete flag */
} FieldInfo;

/* A field as a table creation request names it. */
typedef struct FieldSpec {
  char name[11];      /* as written; checked and upper-cased by the driver */
  char dbfType;       /* 'C', 'N', 'F', 'D', 'L' or 'M' */
  uint32_t length;    /* 0: the type's default (D 8, L 1, M 10) */
  uint32_t decimals;
} FieldSpec;

struct WorkArea;

/* 2. Relations and filters. */
typedef struct RelationInfo {
  struct WorkArea* parent;  /* the work area whose moves drive the child */
  struct WorkArea* child;   /* the work area that follows */
  Item block;               /* compiled relation expression, owned */
  char text[WA_EXPR_MAX];   /* the expression as written */
  struct RelationInfo* next; /* next relation of the same parent */
} RelationInfo;

typedef struct FilterInfo {
  Item block;               /* compiled condition; the work area holds its own reference */
  char text[WA_EXPR_MAX];   /* the condition as written */
} FilterInfo;

/* 3. Requests. */

/* OpenTable and OpenMemo.  fileName follows a 32-bit field, as drivers
** expect the inline name to. */
typedef struct OpenRequest {
  uint32_t areaIndex;              /* the work area being opened */
  char fileName[HOST_PATH_MAX];    /* table file as named by the program */
  HostSymbol alias;                /* 0: derived from the file name */
  uint32_t shared;                 /* 1 shared, 0 exclusive */
  uint32_t readOnly;               /* 1 read-only */
} OpenRequest;

/* CreateTable and CreateMemo: same leading shape as OpenRequest. */
typedef struct CreateTableRequest {
  uint32_t areaIndex;
  char fileName[HOST_PATH_MAX];
  const FieldSpec* fields;         /* CreateTable only */
  uint32_t fieldCount;
  uint8_t languageDriver;          /* language-driver byte of the new table */
} CreateTableRequest;

/* TableInfo code of this host's own: the table checker's findings, as text
** lines each ending in '\n' and naming the file ("" = none).  The DBF
** driver checks the table header against the file; a memo driver adds the
** findings of its memo file. */
#define TABLE_INFO_VERIFY 1000

/* TableInfo code of this host's own: the block size in bytes of the memo
** file open with the table, as a number; 0 when none is open.  The DBF
** driver opens no memo file; a memo driver answers for the file it opened. */
#define TABLE_INFO_MEMO_BLOCK_SIZE 1001

/* TableInfo code of this host's own: writes the records that an exclusive
** table keeps waiting in memory (appends go to the file a run at a time),
** then the header with their count, then the changed records waiting in
** the page cache; value is not touched.  An index driver asks for it
** before it writes its bags at close, so that a bag on disk never names a
** record the table file lacks, nor a key the file's record does not have. */
#define TABLE_INFO_WRITE_RECORDS 1002

/* AddBag, RemoveBags, FocusOrder, DeleteOrder, OrderQuery (codes: host/order_query.h). */
typedef struct BagRequest {
  HostSymbol bagName;   /* 0 or empty: every bag / the active one */
  Item order;           /* a tag name (string), an order number, or none */
  Item value;           /* a value the code takes in (ORDER_QUERY_GOTO_POSITION); else not read */
  Item result;          /* answer, owned by the request */
} BagRequest;

typedef struct ConditionInfo {
  uint32_t active;                  /* non-zero: a FOR condition is given */
  char conditionText[WA_EXPR_MAX];  /* the FOR expression as written */
  Item conditionBlock;              /* compiled FOR; used when type 6 or 9 */
  Item progressBlock;               /* evaluated during a build when type 6 or 9 */
  int32_t progressStep;             /* evaluate it after every step-th record */
  uint32_t descending;              /* non-zero: descending tag */
} ConditionInfo;

typedef struct CreateRequest {
  ConditionInfo* condition;         /* always present */
  char fileName[HOST_PATH_MAX];     /* bag name when bagName is 0 */
  HostSymbol bagName;               /* 0 = none */
  Item tagName;                     /* a string names the tag */
  uint32_t unique;                  /* non-zero: unique tag */
  Item keyBlock;                    /* used when type 6 or 9 */
  char keyExpr[WA_EXPR_MAX];        /* the key expression as written */
} CreateRequest;

typedef struct SeekRequest {
  ResultRecord* key;  /* the value sought */
  uint32_t soft;      /* non-zero: soft seek */
  uint32_t last;      /* non-zero: the last record with the key, not the first */
} SeekRequest;

typedef struct LockRequest {
  Item record;        /* type 0: the current record; 1: a record number */
  uint32_t method;    /* 1 this one only, 2 in addition, 3 the file */
  uint32_t result;    /* out: 1 locked, 0 not */
} LockRequest;

/* A key of a sort after the first: it orders the records that the keys
** before it leave equal. */
typedef struct SortKeyRequest {
  char keyExpr[WA_EXPR_MAX];     /* the key expression */
  uint32_t descending;           /* non-zero: largest key first */
} SortKeyRequest;

typedef struct SortRequest {
  char fileName[HOST_PATH_MAX];  /* the new table */
  char keyExpr[WA_EXPR_MAX];     /* order of the copy */
  uint32_t descending;           /* non-zero: largest key first */
  Item forBlock;                 /* type 0, or a condition a record must meet */
  const SortKeyRequest* moreKeys; /* moreKeyCount further keys; NULL = none */
  uint32_t moreKeyCount;         /* entries in moreKeys */
  const uint32_t* records;       /* NULL: every record; else only these record numbers */
  uint32_t recordCount;          /* entries in records */
} SortRequest;

/* SetScope; ScopeInfo takes the same which. */
enum { SCOPE_TOP = 0, SCOPE_BOTTOM = 1 };
typedef struct ScopeRequest {
  uint32_t which;     /* SCOPE_TOP: the first key shown; SCOPE_BOTTOM: the last */
  Item value;         /* a value of the order's key type; type 0 clears that side */
} ScopeRequest;

/* 4. The work area.  32-bit flags are 0 or 1. */
typedef struct WorkArea {
  uint32_t areaIndex;          /* 1..1023; indexes the drivers' per-area tables */
  RddMethod* methods;          /* 92 entries; self calls go through them */
  ResultRecord result;         /* left by EvaluateBlock and EvalRelation */
  Item compiled;               /* left by CompileText: a block */

  uint32_t fTop;               /* at the first record of the order */
  uint32_t fBottom;            /* at the last record of the order */
  uint32_t fBof;               /* moved before the first record */
  uint32_t fEof;               /* at the phantom end-of-file record */
  uint32_t fFound;             /* the last seek found its key */
  uint32_t fFilter;            /* a record filter is set */

  uint32_t fieldCount;         /* entries in fields */
  FieldInfo* fields;           /* 1-based numbering: field n is fields[n-1] */
  uint32_t headerLength;       /* bytes before the first record */
  uint32_t recordLength;       /* bytes per record, the delete flag included */
  uint32_t recordCount;        /* records in the table */

  uint32_t recno;              /* current record number; count + 1 at the phantom */
  uint32_t fRecordExists;      /* the current record is a real record */
  uint32_t fNewRecord;         /* appended and not yet committed */
  uint8_t* recordBuffer;       /* recordLength bytes */
  uint32_t fBufferLoaded;      /* recordBuffer holds record recno */
  uint32_t fDeleted;           /* the current record's delete flag */
  uint32_t fHotBuffer;         /* recordBuffer changed and not written */

  RelationInfo* lpdbriPending; /* relation to resolve before the next access */
  RelationInfo* relations;     /* relations this area drives, owned */

  int32_t tableHandle;         /* file handle of the .dbf */
  int32_t memoHandle;          /* 0 none, -1 failed */
  HostSymbol tableName;        /* full path of the .dbf */
  HostSymbol memoName;         /* full path of the memo file */
  HostSymbol alias;            /* the work area's alias */

  uint32_t fShared;            /* opened shared */
  uint32_t fReadOnly;          /* opened read-only */

  uint32_t fFileLock;          /* this area holds the file lock */
  uint32_t fHeaderLock;        /* this area holds the header byte */
  uint32_t* lockList;          /* locked record numbers, in locking order */
  uint32_t lockCount;          /* entries in lockList */

  uint32_t fHeaderDirty;       /* the table header must be written */
  uint32_t fHasMemo;           /* the table has memo fields */
  uint32_t fNoConversion;      /* 1: no character-set conversion */
  uint8_t tableHeader[32];     /* first 32 bytes of the .dbf */

  FilterInfo filter;           /* valid when fFilter */
  void* parentState;           /* the parent driver's private state */
} WorkArea;

#ifdef __cplusplus
}
#endif

#endif
