/*
** Parent calls: reaching the parent driver's own method for a slot through
** the copy of its table that RDDINIT saved for the work area.  Unlike a
** self call (SELF_ in host/methods.h), a parent call reaches the parent even
** where this driver laid its own method over the slot.
**
** ZX_PARENT_SLOTS lists every slot that takes a work area with its method
** type, parameters and arguments; it generates one PARENT_<Method>(lpa, ...)
** helper per slot, and tests generate their fake parents from it.
** UnloadDriver takes no work area and has no parent call.
**
** A work area without a saved table (an index RDDINIT never accepted, or
** one already freed) or with an empty parent entry gets zxNoParent():
** an assertion report and -1, never a call through a null entry.
**
** Layout of this file: the fallback, the slot list, the helpers.
*/
#ifndef ZX_DRIVER_PARENT_H
#define ZX_DRIVER_PARENT_H

#include "driver/area.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reports that the work area has no parent method for slot; returns -1. */
int32_t zxNoParent(const WorkArea* lpa, uint32_t slot);

/* X(Method, METHOD_type, (parameters), (arguments)) for slots 0..90. */
#define ZX_PARENT_SLOTS(X) \
  X(Bof, METHOD_Flag, (WorkArea* lpa, uint32_t* flag), (lpa, flag)) \
  X(Eof, METHOD_Flag, (WorkArea* lpa, uint32_t* flag), (lpa, flag)) \
  X(Found, METHOD_Flag, (WorkArea* lpa, uint32_t* flag), (lpa, flag)) \
  X(MoveLast, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(MoveToRecord, METHOD_Number, (WorkArea* lpa, uint32_t recno), (lpa, recno)) \
  X(GoToValue, METHOD_Value, (WorkArea* lpa, Item* recno), (lpa, recno)) \
  X(MoveFirst, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(SeekKey, METHOD_Seek, (WorkArea* lpa, SeekRequest* request), (lpa, request)) \
  X(Skip, METHOD_Signed, (WorkArea* lpa, int32_t n), (lpa, n)) \
  X(SkipHidden, METHOD_Signed, (WorkArea* lpa, int32_t direction), (lpa, direction)) \
  X(MoveBy, METHOD_Signed, (WorkArea* lpa, int32_t n), (lpa, n)) \
  X(Append, METHOD_Number, (WorkArea* lpa, uint32_t releaseLocks), (lpa, releaseLocks)) \
  X(DeleteRecord, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(RecallRecord, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(IsDeleted, METHOD_Flag, (WorkArea* lpa, uint32_t* flag), (lpa, flag)) \
  X(FieldCount, METHOD_Flag, (WorkArea* lpa, uint32_t* count), (lpa, count)) \
  X(FieldDetail, METHOD_FieldDetail, (WorkArea* lpa, uint32_t field, uint32_t what, Item* out), (lpa, field, what, out)) \
  X(FieldName, METHOD_FieldName, (WorkArea* lpa, uint32_t field, char* buffer), (lpa, field, buffer)) \
  X(RecordNumber, METHOD_Flag, (WorkArea* lpa, uint32_t* recno), (lpa, recno)) \
  X(RecordCount, METHOD_Flag, (WorkArea* lpa, uint32_t* count), (lpa, count)) \
  X(FlushArea, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(GetRecord, METHOD_GetRecord, (WorkArea* lpa, uint8_t** buffer), (lpa, buffer)) \
  X(ReadField, METHOD_Field, (WorkArea* lpa, uint32_t field, Item* out), (lpa, field, out)) \
  X(FieldLength, METHOD_FieldLength, (WorkArea* lpa, uint32_t field, uint32_t* length), (lpa, field, length)) \
  X(CommitRecord, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(BeginEdit, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(PutRecord, METHOD_PutRecord, (WorkArea* lpa, const uint8_t* bytes), (lpa, bytes)) \
  X(WriteField, METHOD_Field, (WorkArea* lpa, uint32_t field, Item* value), (lpa, field, value)) \
  X(FieldIndex, METHOD_FieldIndex, (WorkArea* lpa, const char* name, uint32_t* field), (lpa, name, field)) \
  X(Refresh, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(CreateTable, METHOD_Create, (WorkArea* lpa, CreateTableRequest* request), (lpa, request)) \
  X(SetFilter, METHOD_Filter, (WorkArea* lpa, FilterInfo* filter), (lpa, filter)) \
  X(ClearFilter, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(FilterText, METHOD_Value, (WorkArea* lpa, Item* out), (lpa, out)) \
  X(CloseTable, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(SetRelation, METHOD_Relation, (WorkArea* lpa, RelationInfo* relation), (lpa, relation)) \
  X(TableInfo, METHOD_TableInfo, (WorkArea* lpa, uint32_t code, Item* value), (lpa, code, value)) \
  X(InitArea, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(OpenTable, METHOD_Open, (WorkArea* lpa, OpenRequest* request), (lpa, request)) \
  X(FreeArea, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(AreaSize, METHOD_Flag, (WorkArea* lpa, uint32_t* size), (lpa, size)) \
  X(DriverName, METHOD_Text, (WorkArea* lpa, char* buffer), (lpa, buffer)) \
  X(SetScope, METHOD_Scope, (WorkArea* lpa, ScopeRequest* request), (lpa, request)) \
  X(PackTable, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(ClearRelations, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(SortTable, METHOD_Sort, (WorkArea* lpa, SortRequest* request), (lpa, request)) \
  X(RelationText, METHOD_RelationText, (WorkArea* lpa, uint32_t n, Item* out), (lpa, n, out)) \
  X(RelationCount, METHOD_Flag, (WorkArea* lpa, uint32_t* count), (lpa, count)) \
  X(ClearTable, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(SyncChildren, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(ForceRelations, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(ClearScope, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(Alias, METHOD_Text, (WorkArea* lpa, char* buffer), (lpa, buffer)) \
  X(IsRecordLocked, METHOD_RecordFlag, (WorkArea* lpa, uint32_t recno, uint32_t* flag), (lpa, recno, flag)) \
  X(ResolveRelation, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(ScopeInfo, METHOD_Field, (WorkArea* lpa, uint32_t which, Item* out), (lpa, which, out)) \
  X(EvalRelation, METHOD_Relation, (WorkArea* lpa, RelationInfo* relation), (lpa, relation)) \
  X(CloseMemo, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(LockedRecords, METHOD_Value, (WorkArea* lpa, Item* out), (lpa, out)) \
  X(AddBag, METHOD_Bag, (WorkArea* lpa, BagRequest* request), (lpa, request)) \
  X(RemoveBags, METHOD_Bag, (WorkArea* lpa, BagRequest* request), (lpa, request)) \
  X(FocusOrder, METHOD_Bag, (WorkArea* lpa, BagRequest* request), (lpa, request)) \
  X(RebuildOrders, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(OrderCount, METHOD_Flag, (WorkArea* lpa, uint32_t* count), (lpa, count)) \
  X(CreateOrder, METHOD_CreateOrder, (WorkArea* lpa, CreateRequest* request), (lpa, request)) \
  X(DeleteOrder, METHOD_Bag, (WorkArea* lpa, BagRequest* request), (lpa, request)) \
  X(OrderQuery, METHOD_OrderQuery, (WorkArea* lpa, uint32_t code, BagRequest* request), (lpa, code, request)) \
  X(CountVisible, METHOD_Flag, (WorkArea* lpa, uint32_t* count), (lpa, count)) \
  X(EvalFilter, METHOD_Flag, (WorkArea* lpa, uint32_t* visible), (lpa, visible)) \
  X(IsHidden, METHOD_Flag, (WorkArea* lpa, uint32_t* hidden), (lpa, hidden)) \
  X(CopyStructure, METHOD_Create, (WorkArea* lpa, CreateTableRequest* request), (lpa, request)) \
  X(FieldFromText, METHOD_FieldFromText, (WorkArea* lpa, uint32_t field, const char* text), (lpa, field, text)) \
  X(FieldToText, METHOD_Field, (WorkArea* lpa, uint32_t field, Item* out), (lpa, field, out)) \
  X(RecordSize, METHOD_Flag, (WorkArea* lpa, uint32_t* length), (lpa, length)) \
  X(HeaderSize, METHOD_Flag, (WorkArea* lpa, uint32_t* length), (lpa, length)) \
  X(CompileText, METHOD_CompileText, (WorkArea* lpa, const char* text), (lpa, text)) \
  X(ReportError, METHOD_ReportError, (WorkArea* lpa, ErrorInfo* error, uint32_t flags), (lpa, error, flags)) \
  X(EvaluateBlock, METHOD_Value, (WorkArea* lpa, Item* block), (lpa, block)) \
  X(AppendLock, METHOD_Number, (WorkArea* lpa, uint32_t release), (lpa, release)) \
  X(HeaderLock, METHOD_Number, (WorkArea* lpa, uint32_t release), (lpa, release)) \
  X(TakeLock, METHOD_Lock, (WorkArea* lpa, LockRequest* request), (lpa, request)) \
  X(ReleaseLock, METHOD_Value, (WorkArea* lpa, Item* record), (lpa, record)) \
  X(LockList, METHOD_RecordFlag, (WorkArea* lpa, uint32_t n, uint32_t* recno), (lpa, n, recno)) \
  X(TableFileName, METHOD_Text, (WorkArea* lpa, char* buffer), (lpa, buffer)) \
  X(CreateMemo, METHOD_Create, (WorkArea* lpa, CreateTableRequest* request), (lpa, request)) \
  X(MemoFileName, METHOD_Text, (WorkArea* lpa, char* buffer), (lpa, buffer)) \
  X(OpenMemo, METHOD_Open, (WorkArea* lpa, OpenRequest* request), (lpa, request)) \
  X(Language, METHOD_Flag, (WorkArea* lpa, uint32_t* languageDriver), (lpa, languageDriver)) \
  X(Version, METHOD_Flag, (WorkArea* lpa, uint32_t* versionByte), (lpa, versionByte)) \
  X(WriteTableHeader, METHOD_Void, (WorkArea* lpa), (lpa)) \
  X(LastUpdate, METHOD_Value, (WorkArea* lpa, Item* out), (lpa, out))

/* Method is pasted into both the helper's name and its SLOT_ constant, while Params and Args bring
   their own parentheses, so the row for MoveBy yields PARENT_MoveBy(WorkArea* lpa, int32_t n),
   which ends in a call with (lpa, n). Each parameter list must name its work area lpa, because the
   body uses that name. The table is looked up anew at every call and tested before its entry is
   read, since zxParentMethods gives NULL for an index of 1024 or more. zxFreeArea therefore calls
   PARENT_FreeArea before it frees the saved table. With [[nodiscard]], a caller that drops the
   result, and with it a -1, draws a compiler warning. */
#define ZX_DEFINE_PARENT_CALL(Method, Type, Params, Args)             \
  [[nodiscard]] static inline int32_t PARENT_##Method Params {        \
    RddMethod* zxParent = zxParentMethods(lpa);                       \
    if (zxParent == NULL || zxParent[SLOT_##Method] == NULL)          \
      return zxNoParent(lpa, SLOT_##Method);                          \
    return RDD_CALL(zxParent, SLOT_##Method, Type) Args;              \
  }
/* One function definition comes out of each row of the list. A helper picks its entry by the SLOT_
   name and not by the row's position, so reordering rows changes no call, but a row whose Method
   has no SLOT_ constant does not compile, and neither does a Method listed twice. A wrong METHOD_
   type or argument order is the thing to watch when editing a row, as it decides how the parent's
   entry is called. Being static inline, the helpers can be included by several units without
   clashing at link time. The list macro stays defined afterwards, so other code can expand it with
   its own X. */
ZX_PARENT_SLOTS(ZX_DEFINE_PARENT_CALL)
#undef ZX_DEFINE_PARENT_CALL

#ifdef __cplusplus
}
#endif

#endif
