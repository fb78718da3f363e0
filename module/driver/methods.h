/*
** The driver's 42 methods: the entries of its method table (driver/table.cpp),
** laid over the parent's entries for every work area.  Each has the
** signature of its slot's METHOD_ type in host/methods.h.
**
** Where each method lives (folders under module/):
**   frame (driver/frame.cpp)         InitArea, FreeArea, AreaSize, DriverName, UnloadDriver
**   table header (driver/tableheader.cpp)  TableInfo, WriteTableHeader
**   index upkeep (orders/maintain.cpp)     CommitRecord, BeginEdit
**   navigation (nav/)                MoveLast, MoveToRecord, MoveFirst, SeekKey, MoveBy,
**                                    SetScope, ClearScope, ScopeInfo, ResolveRelation,
**                                    EvaluateBlock
**   order bags and orders (orders/)  OpenTable, CloseTable, AddBag, RemoveBags, CreateOrder,
**                                    FocusOrder, OrderCount, DeleteOrder, OrderQuery, RebuildOrders,
**                                    PackTable, SortTable, ClearTable, FlushArea
**   memo files (memo/)               ReadField, FieldLength, WriteField, CreateMemo, OpenMemo
**   locks (lock/)                    AppendLock, HeaderLock, TakeLock, ReleaseLock
** The other folders hold no methods: mdx/ is the index engine (format,
** keys, search, insertion, checker, page allocation), error/ the error
** record and assertion points, util/ generic helpers (little-endian
** numbers, file names), and lock/baglock.cpp the lock of shared bags.
*/
#ifndef ZX_DRIVER_METHODS_H
#define ZX_DRIVER_METHODS_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZX_DRIVER_METHOD_COUNT 42  /* slots the driver's table fills */

/* The driver's 92-slot table: 42 entries set, the others empty. */
const RddMethod* zxDriverMethods(void);

int32_t zxMoveLast(WorkArea* lpa);                                     /* 3 */
int32_t zxMoveToRecord(WorkArea* lpa, uint32_t recno);                 /* 4 */
int32_t zxMoveFirst(WorkArea* lpa);                                    /* 6 */
int32_t zxSeekKey(WorkArea* lpa, SeekRequest* request);                /* 7 */
int32_t zxMoveBy(WorkArea* lpa, int32_t n);                            /* 10 */
int32_t zxFlushArea(WorkArea* lpa);                                    /* 20 */
int32_t zxReadField(WorkArea* lpa, uint32_t field, Item* out);         /* 22 */
int32_t zxFieldLength(WorkArea* lpa, uint32_t field, uint32_t* length);/* 23 */
int32_t zxCommitRecord(WorkArea* lpa);                                 /* 24 */
int32_t zxBeginEdit(WorkArea* lpa);                                    /* 25 */
int32_t zxWriteField(WorkArea* lpa, uint32_t field, Item* value);      /* 27 */
int32_t zxCloseTable(WorkArea* lpa);                                   /* 34 */
int32_t zxTableInfo(WorkArea* lpa, uint32_t code, Item* value);        /* 36 */
int32_t zxInitArea(WorkArea* lpa);                                     /* 37 */
int32_t zxOpenTable(WorkArea* lpa, OpenRequest* request);              /* 38 */
int32_t zxFreeArea(WorkArea* lpa);                                     /* 39 */
int32_t zxAreaSize(WorkArea* lpa, uint32_t* size);                     /* 40 */
int32_t zxDriverName(WorkArea* lpa, char* buffer);                     /* 41 */
int32_t zxSetScope(WorkArea* lpa, ScopeRequest* request);              /* 42 */
int32_t zxPackTable(WorkArea* lpa);                                    /* 43 */
int32_t zxSortTable(WorkArea* lpa, SortRequest* request);              /* 45 */
int32_t zxClearTable(WorkArea* lpa);                                   /* 48 */
int32_t zxClearScope(WorkArea* lpa);                                   /* 51 */
int32_t zxResolveRelation(WorkArea* lpa);                              /* 54 */
int32_t zxScopeInfo(WorkArea* lpa, uint32_t which, Item* out);         /* 55 */
int32_t zxAddBag(WorkArea* lpa, BagRequest* request);                  /* 59 */
int32_t zxRemoveBags(WorkArea* lpa, BagRequest* request);              /* 60 */
int32_t zxFocusOrder(WorkArea* lpa, BagRequest* request);              /* 61 */
int32_t zxRebuildOrders(WorkArea* lpa);                                /* 62 */
int32_t zxOrderCount(WorkArea* lpa, uint32_t* count);                  /* 63 */
int32_t zxCreateOrder(WorkArea* lpa, CreateRequest* request);          /* 64 */
int32_t zxDeleteOrder(WorkArea* lpa, BagRequest* request);             /* 65 */
int32_t zxOrderQuery(WorkArea* lpa, uint32_t code, BagRequest* request); /* 66 */
int32_t zxEvaluateBlock(WorkArea* lpa, Item* block);                   /* 77 */
int32_t zxAppendLock(WorkArea* lpa, uint32_t release);                 /* 78 */
int32_t zxHeaderLock(WorkArea* lpa, uint32_t release);                 /* 79 */
int32_t zxTakeLock(WorkArea* lpa, LockRequest* request);               /* 80 */
int32_t zxReleaseLock(WorkArea* lpa, Item* record);                    /* 81 */
int32_t zxCreateMemo(WorkArea* lpa, CreateTableRequest* request);      /* 84 */
int32_t zxOpenMemo(WorkArea* lpa, OpenRequest* request);               /* 86 */
int32_t zxWriteTableHeader(WorkArea* lpa);                             /* 89 */
int32_t zxUnloadDriver(uint32_t* flag);                                /* 91 */

#ifdef __cplusplus
}
#endif

#endif
