/*
** The 92-slot method table through which the host reaches a table driver.
** Every method takes the work area first (UnloadDriver takes none) and
** returns a 32-bit status, 0 for success.  A table holds RddMethod entries;
** each slot's entry has the signature of its METHOD_ typedef below and is
** cast back to it at the call.  The SELF_ helpers call through the work
** area's own table, so that a driver stacked on top sees the call.
**
** Slot list: the number, the name and the job.  Query methods answer in an
** out argument and return 0.
*/
#ifndef ZX_HOST_METHODS_H
#define ZX_HOST_METHODS_H

#include "host/workarea.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RDD_METHOD_COUNT 92

enum RddSlot {
  SLOT_Bof = 0,              /* (uint32_t* flag) */
  SLOT_Eof = 1,              /* (uint32_t* flag) */
  SLOT_Found = 2,            /* (uint32_t* flag) */
  SLOT_MoveLast = 3,         /* () last record of the order */
  SLOT_MoveToRecord = 4,     /* (uint32_t recno) 0 or no such record: phantom */
  SLOT_GoToValue = 5,        /* (Item* recno) go to the record a value names */
  SLOT_MoveFirst = 6,        /* () first record of the order */
  SLOT_SeekKey = 7,          /* (SeekRequest*) */
  SLOT_Skip = 8,             /* (int32_t n) n visible records in the order */
  SLOT_SkipHidden = 9,       /* (int32_t direction) pass hidden records */
  SLOT_MoveBy = 10,          /* (int32_t n) n records in the order */
  SLOT_Append = 11,          /* (uint32_t releaseLocks) a blank record */
  SLOT_DeleteRecord = 12,    /* () set the delete flag */
  SLOT_RecallRecord = 13,    /* () clear the delete flag */
  SLOT_IsDeleted = 14,       /* (uint32_t* flag) */
  SLOT_FieldCount = 15,      /* (uint32_t* count) */
  SLOT_FieldDetail = 16,     /* (uint32_t field, uint32_t what, Item* out) FIELD_DETAIL_* */
  SLOT_FieldName = 17,       /* (uint32_t field, char* buffer of 11) */
  SLOT_RecordNumber = 18,    /* (uint32_t* recno) */
  SLOT_RecordCount = 19,     /* (uint32_t* count) */
  SLOT_FlushArea = 20,       /* () write buffers and header */
  SLOT_GetRecord = 21,       /* (uint8_t** buffer) the current record's bytes */
  SLOT_ReadField = 22,       /* (uint32_t field, Item* out) */
  SLOT_FieldLength = 23,     /* (uint32_t field, uint32_t* length) */
  SLOT_CommitRecord = 24,    /* () write a changed buffer */
  SLOT_BeginEdit = 25,       /* () make the buffer ready for changes */
  SLOT_PutRecord = 26,       /* (const uint8_t* bytes) replace the whole buffer */
  SLOT_WriteField = 27,      /* (uint32_t field, Item* value) */
  SLOT_FieldIndex = 28,      /* (const char* name, uint32_t* field) 0 = none */
  SLOT_Refresh = 29,         /* () re-read the current record from the file */
  SLOT_CreateTable = 30,     /* (CreateTableRequest*) */
  SLOT_SetFilter = 31,       /* (FilterInfo*) */
  SLOT_ClearFilter = 32,     /* () */
  SLOT_FilterText = 33,      /* (Item* out) */
  SLOT_CloseTable = 34,      /* () */
  SLOT_SetRelation = 35,     /* (RelationInfo*) the area takes ownership */
  SLOT_TableInfo = 36,       /* (uint32_t code, Item* value) TABLE_INFO_* */
  SLOT_InitArea = 37,        /* () */
  SLOT_OpenTable = 38,       /* (OpenRequest*) */
  SLOT_FreeArea = 39,        /* () */
  SLOT_AreaSize = 40,        /* (uint32_t* size) */
  SLOT_DriverName = 41,      /* (char* buffer) */
  SLOT_SetScope = 42,        /* (ScopeRequest*) */
  SLOT_PackTable = 43,       /* () */
  SLOT_ClearRelations = 44,  /* () */
  SLOT_SortTable = 45,       /* (SortRequest*) */
  SLOT_RelationText = 46,    /* (uint32_t n, Item* out) n-th relation, 1-based */
  SLOT_RelationCount = 47,   /* (uint32_t* count) */
  SLOT_ClearTable = 48,      /* () zap */
  SLOT_SyncChildren = 49,    /* () mark every child's relation pending */
  SLOT_ForceRelations = 50,  /* () resolve every pending child now */
  SLOT_ClearScope = 51,      /* () both scopes */
  SLOT_Alias = 52,           /* (char* buffer of HOST_PATH_MAX) */
  SLOT_IsRecordLocked = 53,  /* (uint32_t recno, uint32_t* flag) by this area */
  SLOT_ResolveRelation = 54, /* () */
  SLOT_ScopeInfo = 55,       /* (uint32_t which, Item* out) the value a scope was set to; type 0 none */
  SLOT_EvalRelation = 56,    /* (RelationInfo*) value to the result record */
  SLOT_CloseMemo = 57,       /* () */
  SLOT_LockedRecords = 58,   /* (Item* out) count of record locks held */
  SLOT_AddBag = 59,          /* (BagRequest*) */
  SLOT_RemoveBags = 60,      /* (BagRequest*) */
  SLOT_FocusOrder = 61,      /* (BagRequest*) */
  SLOT_RebuildOrders = 62,   /* () */
  SLOT_OrderCount = 63,      /* (uint32_t* count) orders over all bags */
  SLOT_CreateOrder = 64,     /* (CreateRequest*) */
  SLOT_DeleteOrder = 65,     /* (BagRequest*) */
  SLOT_OrderQuery = 66,      /* (uint32_t code, BagRequest*) */
  SLOT_CountVisible = 67,    /* (uint32_t* count) records passing filter and deleted setting */
  SLOT_EvalFilter = 68,      /* (uint32_t* visible) the current record against the filter */
  SLOT_IsHidden = 69,        /* (uint32_t* hidden) filter or deleted setting */
  SLOT_CopyStructure = 70,   /* (CreateTableRequest*) an empty table with these fields */
  SLOT_FieldFromText = 71,   /* (uint32_t field, const char* text) xBase text form */
  SLOT_FieldToText = 72,     /* (uint32_t field, Item* out) xBase text form */
  SLOT_RecordSize = 73,      /* (uint32_t* length) */
  SLOT_HeaderSize = 74,      /* (uint32_t* length) */
  SLOT_CompileText = 75,     /* (const char* text) block to compiled */
  SLOT_ReportError = 76,     /* (ErrorInfo*, uint32_t flags) */
  SLOT_EvaluateBlock = 77,   /* (Item* block) value to the result record */
  SLOT_AppendLock = 78,      /* (uint32_t release) */
  SLOT_HeaderLock = 79,      /* (uint32_t release) */
  SLOT_TakeLock = 80,        /* (LockRequest*) */
  SLOT_ReleaseLock = 81,     /* (Item* record or NULL for all) */
  SLOT_LockList = 82,        /* (uint32_t n, uint32_t* recno) n-th locked record */
  SLOT_TableFileName = 83,   /* (char* buffer of HOST_PATH_MAX) */
  SLOT_CreateMemo = 84,      /* (CreateTableRequest*) */
  SLOT_MemoFileName = 85,    /* (char* buffer of HOST_PATH_MAX) */
  SLOT_OpenMemo = 86,        /* (OpenRequest*) */
  SLOT_Language = 87,        /* (uint32_t* languageDriver) */
  SLOT_Version = 88,         /* (uint32_t* versionByte) of the table header */
  SLOT_WriteTableHeader = 89,/* () */
  SLOT_LastUpdate = 90,      /* (Item* out) date of the last update */
  SLOT_UnloadDriver = 91     /* (uint32_t* flag) no work area */
};

/* FieldDetail what */
enum { FIELD_DETAIL_NAME = 1, FIELD_DETAIL_TYPE = 2, FIELD_DETAIL_LENGTH = 3,
       FIELD_DETAIL_DECIMALS = 4 };

/* TableInfo codes answered by the DBF driver */
enum { TABLE_INFO_RECORD_COUNT = 1, TABLE_INFO_LAST_UPDATE = 2,
       TABLE_INFO_HEADER_LENGTH = 3, TABLE_INFO_RECORD_LENGTH = 4,
       TABLE_INFO_TABLE_EXT = 5, TABLE_INFO_MEMO_EXT = 6, TABLE_INFO_BAG_EXT = 7,
       TABLE_INFO_SHARED = 8, TABLE_INFO_READONLY = 9 };

typedef int32_t (*METHOD_Flag)(WorkArea*, uint32_t*);
typedef int32_t (*METHOD_Void)(WorkArea*);
typedef int32_t (*METHOD_Number)(WorkArea*, uint32_t);
typedef int32_t (*METHOD_Signed)(WorkArea*, int32_t);
typedef int32_t (*METHOD_Value)(WorkArea*, Item*);
typedef int32_t (*METHOD_Text)(WorkArea*, char*);
typedef int32_t (*METHOD_Field)(WorkArea*, uint32_t, Item*);
typedef int32_t (*METHOD_FieldDetail)(WorkArea*, uint32_t, uint32_t, Item*);
typedef int32_t (*METHOD_FieldName)(WorkArea*, uint32_t, char*);
typedef int32_t (*METHOD_FieldLength)(WorkArea*, uint32_t, uint32_t*);
typedef int32_t (*METHOD_FieldIndex)(WorkArea*, const char*, uint32_t*);
typedef int32_t (*METHOD_FieldFromText)(WorkArea*, uint32_t, const char*);
typedef int32_t (*METHOD_GetRecord)(WorkArea*, uint8_t**);
typedef int32_t (*METHOD_PutRecord)(WorkArea*, const uint8_t*);
typedef int32_t (*METHOD_Seek)(WorkArea*, SeekRequest*);
typedef int32_t (*METHOD_Open)(WorkArea*, OpenRequest*);
typedef int32_t (*METHOD_Create)(WorkArea*, CreateTableRequest*);
typedef int32_t (*METHOD_Filter)(WorkArea*, FilterInfo*);
typedef int32_t (*METHOD_Relation)(WorkArea*, RelationInfo*);
typedef int32_t (*METHOD_RelationText)(WorkArea*, uint32_t, Item*);
typedef int32_t (*METHOD_TableInfo)(WorkArea*, uint32_t, Item*);
typedef int32_t (*METHOD_Scope)(WorkArea*, ScopeRequest*);
typedef int32_t (*METHOD_Sort)(WorkArea*, SortRequest*);
typedef int32_t (*METHOD_RecordFlag)(WorkArea*, uint32_t, uint32_t*);
typedef int32_t (*METHOD_Bag)(WorkArea*, BagRequest*);
typedef int32_t (*METHOD_CreateOrder)(WorkArea*, CreateRequest*);
typedef int32_t (*METHOD_OrderQuery)(WorkArea*, uint32_t, BagRequest*);
typedef int32_t (*METHOD_CompileText)(WorkArea*, const char*);
typedef int32_t (*METHOD_ReportError)(WorkArea*, ErrorInfo*, uint32_t);
typedef int32_t (*METHOD_Lock)(WorkArea*, LockRequest*);
typedef int32_t (*METHOD_Unload)(uint32_t*);

#define RDD_ENTRY(fn) ((RddMethod)(fn))
#define RDD_CALL(table, slot, type) ((type)((table)[(slot)]))

/* Self calls. */
#define SELF_Bof(a, f) RDD_CALL((a)->methods, SLOT_Bof, METHOD_Flag)((a), (f))
#define SELF_Eof(a, f) RDD_CALL((a)->methods, SLOT_Eof, METHOD_Flag)((a), (f))
#define SELF_Found(a, f) RDD_CALL((a)->methods, SLOT_Found, METHOD_Flag)((a), (f))
#define SELF_MoveLast(a) RDD_CALL((a)->methods, SLOT_MoveLast, METHOD_Void)((a))
#define SELF_MoveToRecord(a, n) RDD_CALL((a)->methods, SLOT_MoveToRecord, METHOD_Number)((a), (n))
#define SELF_GoToValue(a, v) RDD_CALL((a)->methods, SLOT_GoToValue, METHOD_Value)((a), (v))
#define SELF_MoveFirst(a) RDD_CALL((a)->methods, SLOT_MoveFirst, METHOD_Void)((a))
#define SELF_SeekKey(a, r) RDD_CALL((a)->methods, SLOT_SeekKey, METHOD_Seek)((a), (r))
#define SELF_Skip(a, n) RDD_CALL((a)->methods, SLOT_Skip, METHOD_Signed)((a), (n))
#define SELF_SkipHidden(a, d) RDD_CALL((a)->methods, SLOT_SkipHidden, METHOD_Signed)((a), (d))
#define SELF_MoveBy(a, n) RDD_CALL((a)->methods, SLOT_MoveBy, METHOD_Signed)((a), (n))
#define SELF_Append(a, r) RDD_CALL((a)->methods, SLOT_Append, METHOD_Number)((a), (r))
#define SELF_DeleteRecord(a) RDD_CALL((a)->methods, SLOT_DeleteRecord, METHOD_Void)((a))
#define SELF_RecallRecord(a) RDD_CALL((a)->methods, SLOT_RecallRecord, METHOD_Void)((a))
#define SELF_IsDeleted(a, f) RDD_CALL((a)->methods, SLOT_IsDeleted, METHOD_Flag)((a), (f))
#define SELF_FieldCount(a, c) RDD_CALL((a)->methods, SLOT_FieldCount, METHOD_Flag)((a), (c))
#define SELF_FieldDetail(a, n, w, o) RDD_CALL((a)->methods, SLOT_FieldDetail, METHOD_FieldDetail)((a), (n), (w), (o))
#define SELF_FieldName(a, n, b) RDD_CALL((a)->methods, SLOT_FieldName, METHOD_FieldName)((a), (n), (b))
#define SELF_RecordNumber(a, r) RDD_CALL((a)->methods, SLOT_RecordNumber, METHOD_Flag)((a), (r))
#define SELF_RecordCount(a, c) RDD_CALL((a)->methods, SLOT_RecordCount, METHOD_Flag)((a), (c))
#define SELF_FlushArea(a) RDD_CALL((a)->methods, SLOT_FlushArea, METHOD_Void)((a))
#define SELF_GetRecord(a, b) RDD_CALL((a)->methods, SLOT_GetRecord, METHOD_GetRecord)((a), (b))
#define SELF_ReadField(a, n, o) RDD_CALL((a)->methods, SLOT_ReadField, METHOD_Field)((a), (n), (o))
#define SELF_FieldLength(a, n, l) RDD_CALL((a)->methods, SLOT_FieldLength, METHOD_FieldLength)((a), (n), (l))
#define SELF_CommitRecord(a) RDD_CALL((a)->methods, SLOT_CommitRecord, METHOD_Void)((a))
#define SELF_BeginEdit(a) RDD_CALL((a)->methods, SLOT_BeginEdit, METHOD_Void)((a))
#define SELF_PutRecord(a, b) RDD_CALL((a)->methods, SLOT_PutRecord, METHOD_PutRecord)((a), (b))
#define SELF_WriteField(a, n, v) RDD_CALL((a)->methods, SLOT_WriteField, METHOD_Field)((a), (n), (v))
#define SELF_FieldIndex(a, s, n) RDD_CALL((a)->methods, SLOT_FieldIndex, METHOD_FieldIndex)((a), (s), (n))
#define SELF_Refresh(a) RDD_CALL((a)->methods, SLOT_Refresh, METHOD_Void)((a))
#define SELF_CreateTable(a, r) RDD_CALL((a)->methods, SLOT_CreateTable, METHOD_Create)((a), (r))
#define SELF_SetFilter(a, f) RDD_CALL((a)->methods, SLOT_SetFilter, METHOD_Filter)((a), (f))
#define SELF_ClearFilter(a) RDD_CALL((a)->methods, SLOT_ClearFilter, METHOD_Void)((a))
#define SELF_CloseTable(a) RDD_CALL((a)->methods, SLOT_CloseTable, METHOD_Void)((a))
#define SELF_SetRelation(a, r) RDD_CALL((a)->methods, SLOT_SetRelation, METHOD_Relation)((a), (r))
#define SELF_TableInfo(a, c, v) RDD_CALL((a)->methods, SLOT_TableInfo, METHOD_TableInfo)((a), (c), (v))
#define SELF_InitArea(a) RDD_CALL((a)->methods, SLOT_InitArea, METHOD_Void)((a))
#define SELF_OpenTable(a, r) RDD_CALL((a)->methods, SLOT_OpenTable, METHOD_Open)((a), (r))
#define SELF_FreeArea(a) RDD_CALL((a)->methods, SLOT_FreeArea, METHOD_Void)((a))
#define SELF_AreaSize(a, s) RDD_CALL((a)->methods, SLOT_AreaSize, METHOD_Flag)((a), (s))
#define SELF_DriverName(a, b) RDD_CALL((a)->methods, SLOT_DriverName, METHOD_Text)((a), (b))
#define SELF_SetScope(a, r) RDD_CALL((a)->methods, SLOT_SetScope, METHOD_Scope)((a), (r))
#define SELF_PackTable(a) RDD_CALL((a)->methods, SLOT_PackTable, METHOD_Void)((a))
#define SELF_ClearRelations(a) RDD_CALL((a)->methods, SLOT_ClearRelations, METHOD_Void)((a))
#define SELF_SortTable(a, r) RDD_CALL((a)->methods, SLOT_SortTable, METHOD_Sort)((a), (r))
#define SELF_ClearTable(a) RDD_CALL((a)->methods, SLOT_ClearTable, METHOD_Void)((a))
#define SELF_SyncChildren(a) RDD_CALL((a)->methods, SLOT_SyncChildren, METHOD_Void)((a))
#define SELF_ClearScope(a) RDD_CALL((a)->methods, SLOT_ClearScope, METHOD_Void)((a))
#define SELF_ScopeInfo(a, w, o) RDD_CALL((a)->methods, SLOT_ScopeInfo, METHOD_Field)((a), (w), (o))
#define SELF_ForceRelations(a) RDD_CALL((a)->methods, SLOT_ForceRelations, METHOD_Void)((a))
#define SELF_ResolveRelation(a) RDD_CALL((a)->methods, SLOT_ResolveRelation, METHOD_Void)((a))
#define SELF_EvalRelation(a, r) RDD_CALL((a)->methods, SLOT_EvalRelation, METHOD_Relation)((a), (r))
#define SELF_AddBag(a, r) RDD_CALL((a)->methods, SLOT_AddBag, METHOD_Bag)((a), (r))
#define SELF_RemoveBags(a, r) RDD_CALL((a)->methods, SLOT_RemoveBags, METHOD_Bag)((a), (r))
#define SELF_FocusOrder(a, r) RDD_CALL((a)->methods, SLOT_FocusOrder, METHOD_Bag)((a), (r))
#define SELF_RebuildOrders(a) RDD_CALL((a)->methods, SLOT_RebuildOrders, METHOD_Void)((a))
#define SELF_OrderCount(a, c) RDD_CALL((a)->methods, SLOT_OrderCount, METHOD_Flag)((a), (c))
#define SELF_CreateOrder(a, r) RDD_CALL((a)->methods, SLOT_CreateOrder, METHOD_CreateOrder)((a), (r))
#define SELF_DeleteOrder(a, r) RDD_CALL((a)->methods, SLOT_DeleteOrder, METHOD_Bag)((a), (r))
#define SELF_OrderQuery(a, c, r) RDD_CALL((a)->methods, SLOT_OrderQuery, METHOD_OrderQuery)((a), (c), (r))
#define SELF_IsHidden(a, f) RDD_CALL((a)->methods, SLOT_IsHidden, METHOD_Flag)((a), (f))
#define SELF_CompileText(a, t) RDD_CALL((a)->methods, SLOT_CompileText, METHOD_CompileText)((a), (t))
#define SELF_ReportError(a, e, f) RDD_CALL((a)->methods, SLOT_ReportError, METHOD_ReportError)((a), (e), (f))
#define SELF_EvaluateBlock(a, b) RDD_CALL((a)->methods, SLOT_EvaluateBlock, METHOD_Value)((a), (b))
#define SELF_AppendLock(a, r) RDD_CALL((a)->methods, SLOT_AppendLock, METHOD_Number)((a), (r))
#define SELF_HeaderLock(a, r) RDD_CALL((a)->methods, SLOT_HeaderLock, METHOD_Number)((a), (r))
#define SELF_TakeLock(a, r) RDD_CALL((a)->methods, SLOT_TakeLock, METHOD_Lock)((a), (r))
#define SELF_ReleaseLock(a, v) RDD_CALL((a)->methods, SLOT_ReleaseLock, METHOD_Value)((a), (v))
#define SELF_CreateMemo(a, r) RDD_CALL((a)->methods, SLOT_CreateMemo, METHOD_Create)((a), (r))
#define SELF_OpenMemo(a, r) RDD_CALL((a)->methods, SLOT_OpenMemo, METHOD_Open)((a), (r))
#define SELF_WriteTableHeader(a) RDD_CALL((a)->methods, SLOT_WriteTableHeader, METHOD_Void)((a))

/* The entry point a loadable driver exports. */
typedef int32_t (*RDDINIT_FN)(uint32_t version, RddMethod* methods,
                              uint32_t* areaSize, uint32_t areaIndex,
                              ErrorInfo* error);

#ifdef __cplusplus
}
#endif

#endif
