/*
** The DBF driver's method table and its frame methods: InitArea,
** FreeArea, AreaSize, DriverName, UnloadDriver, and the slots that hand
** over to the expression language (CompileText, EvaluateBlock) and to the
** host error system (ReportError).
**
** Layout: frame methods, expression slots, the table.
*/
#include <cstring>

#include "runtime/dbf/dbf.h"
#include "runtime/dbf/dbf_internal.h"
#include "runtime/expr.h"

namespace zx::rt::dbf {

// Builds the table of function pointers through which a work area reaches this driver, and gives
// each area its private state. An area's methods pointer is set to the shared table first, then
// InitArea allocates the state, the table methods work on it, and FreeArea closes what is still
// open and deletes it. SortTable takes its private output area through that same order.
// Expressions leave their block and their value in the work area itself, where the next one
// overwrites them.
int32_t dbfInitArea(WorkArea* lpa) {
  // A state that is already there is kept, so a second call neither leaks it nor resets it.
  if (lpa->parentState == nullptr) lpa->parentState = new DbfState();
  lpa->tableHandle = 0;
  // Zero means no memo file is open; SortTable, for one, flushes the memo only when this handle is
  // above 0.
  lpa->memoHandle = 0;
  return 0;
}

// Releases what the area holds but not the WorkArea itself, which stays with its caller; SortTable
// keeps one on the stack.
int32_t dbfFreeArea(WorkArea* lpa) {
  // Closing has to come before the delete, because the table's path and its modified mark live in
  // the state.
  if (isOpen(lpa)) dbfCloseTable(lpa);
  delete state(lpa);
  // With the pointer null, a later InitArea allocates a fresh state instead of using the deleted
  // one.
  lpa->parentState = nullptr;
  if (lpa->result.value.type != ITEM_NONE) hs()->releaseValue(&lpa->result.value);
  if (lpa->compiled.type != ITEM_NONE) hs()->releaseValue(&lpa->compiled);
  return 0;
}

int32_t dbfAreaSize(WorkArea*, uint32_t* size) {
  *size = areaSize();
  return 0;
}

int32_t dbfDriverName(WorkArea*, char* buffer) {
  // Four bytes are the three letters and the terminating zero, so the buffer needs room for at
  // least 4.
  std::memcpy(buffer, "DBF", 4);
  return 0;
}

// The built-in driver is never unloaded.
int32_t dbfUnloadDriver(uint32_t* flag) {
  if (flag) *flag = 0;
  return 0;
}

// The block lands in lpa->compiled and replaces the one before it, so a caller with several
// expressions must copy each block out before compiling the next, as SortTable does with its keys.
int32_t dbfCompileText(WorkArea* lpa, const char* text) { return rtCompileText(lpa, text); }

// The value lands in lpa->result with its type; the length is set for strings only, so a
// five-character string gives 5 and a number gives 0.
int32_t dbfEvaluateBlock(WorkArea* lpa, Item* block) { return rtEvaluateBlock(lpa, block); }

// Counts the WorkArea alone; the DbfState is a separate allocation made by InitArea.
uint32_t areaSize() { return static_cast<uint32_t>(sizeof(WorkArea)); }

void fillMethods(RddMethod* t) {
  // Clearing first leaves a slot without an assignment below null rather than undefined; t must
  // have room for RDD_METHOD_COUNT entries.
  std::memset(t, 0, sizeof(RddMethod) * RDD_METHOD_COUNT);
  t[SLOT_Bof] = RDD_ENTRY(dbfBof);
  t[SLOT_Eof] = RDD_ENTRY(dbfEof);
  t[SLOT_Found] = RDD_ENTRY(dbfFound);
  t[SLOT_MoveLast] = RDD_ENTRY(dbfMoveLast);
  t[SLOT_MoveToRecord] = RDD_ENTRY(dbfMoveToRecord);
  t[SLOT_GoToValue] = RDD_ENTRY(dbfGoToValue);
  t[SLOT_MoveFirst] = RDD_ENTRY(dbfMoveFirst);
  t[SLOT_SeekKey] = RDD_ENTRY(dbfSeekKey);
  t[SLOT_Skip] = RDD_ENTRY(dbfSkip);
  t[SLOT_SkipHidden] = RDD_ENTRY(dbfSkipHidden);
  t[SLOT_MoveBy] = RDD_ENTRY(dbfMoveBy);
  t[SLOT_Append] = RDD_ENTRY(dbfAppend);
  t[SLOT_DeleteRecord] = RDD_ENTRY(dbfDeleteRecord);
  t[SLOT_RecallRecord] = RDD_ENTRY(dbfRecallRecord);
  t[SLOT_IsDeleted] = RDD_ENTRY(dbfIsDeleted);
  t[SLOT_FieldCount] = RDD_ENTRY(dbfFieldCount);
  t[SLOT_FieldDetail] = RDD_ENTRY(dbfFieldDetail);
  t[SLOT_FieldName] = RDD_ENTRY(dbfFieldName);
  t[SLOT_RecordNumber] = RDD_ENTRY(dbfRecordNumber);
  t[SLOT_RecordCount] = RDD_ENTRY(dbfRecordCount);
  t[SLOT_FlushArea] = RDD_ENTRY(dbfFlushArea);
  t[SLOT_GetRecord] = RDD_ENTRY(dbfGetRecord);
  t[SLOT_ReadField] = RDD_ENTRY(dbfReadField);
  t[SLOT_FieldLength] = RDD_ENTRY(dbfFieldLength);
  t[SLOT_CommitRecord] = RDD_ENTRY(dbfCommitRecord);
  t[SLOT_BeginEdit] = RDD_ENTRY(dbfBeginEdit);
  t[SLOT_PutRecord] = RDD_ENTRY(dbfPutRecord);
  t[SLOT_WriteField] = RDD_ENTRY(dbfWriteField);
  t[SLOT_FieldIndex] = RDD_ENTRY(dbfFieldIndex);
  t[SLOT_Refresh] = RDD_ENTRY(dbfRefresh);
  t[SLOT_CreateTable] = RDD_ENTRY(dbfCreateTable);
  t[SLOT_SetFilter] = RDD_ENTRY(dbfSetFilter);
  t[SLOT_ClearFilter] = RDD_ENTRY(dbfClearFilter);
  t[SLOT_FilterText] = RDD_ENTRY(dbfFilterText);
  t[SLOT_CloseTable] = RDD_ENTRY(dbfCloseTable);
  t[SLOT_SetRelation] = RDD_ENTRY(dbfSetRelation);
  t[SLOT_TableInfo] = RDD_ENTRY(dbfTableInfo);
  t[SLOT_InitArea] = RDD_ENTRY(dbfInitArea);
  t[SLOT_OpenTable] = RDD_ENTRY(dbfOpenTable);
  t[SLOT_FreeArea] = RDD_ENTRY(dbfFreeArea);
  t[SLOT_AreaSize] = RDD_ENTRY(dbfAreaSize);
  t[SLOT_DriverName] = RDD_ENTRY(dbfDriverName);
  t[SLOT_SetScope] = RDD_ENTRY(dbfSetScope);
  t[SLOT_PackTable] = RDD_ENTRY(dbfPackTable);
  t[SLOT_ClearRelations] = RDD_ENTRY(dbfClearRelations);
  t[SLOT_SortTable] = RDD_ENTRY(dbfSortTable);
  t[SLOT_RelationText] = RDD_ENTRY(dbfRelationText);
  t[SLOT_RelationCount] = RDD_ENTRY(dbfRelationCount);
  t[SLOT_ClearTable] = RDD_ENTRY(dbfClearTable);
  t[SLOT_SyncChildren] = RDD_ENTRY(dbfSyncChildren);
  t[SLOT_ForceRelations] = RDD_ENTRY(dbfForceRelations);
  t[SLOT_ClearScope] = RDD_ENTRY(dbfClearScope);
  t[SLOT_Alias] = RDD_ENTRY(dbfAlias);
  t[SLOT_IsRecordLocked] = RDD_ENTRY(dbfIsRecordLocked);
  // ForceRelations and a waiting child come here through the slot, so an area whose table has
  // another entry resolves its relations by that one.
  t[SLOT_ResolveRelation] = RDD_ENTRY(dbfResolveRelation);
  t[SLOT_ScopeInfo] = RDD_ENTRY(dbfScopeInfo);
  t[SLOT_EvalRelation] = RDD_ENTRY(dbfEvalRelation);
  t[SLOT_CloseMemo] = RDD_ENTRY(dbfCloseMemo);
  t[SLOT_LockedRecords] = RDD_ENTRY(dbfLockedRecords);
  t[SLOT_AddBag] = RDD_ENTRY(dbfAddBag);
  t[SLOT_RemoveBags] = RDD_ENTRY(dbfRemoveBags);
  t[SLOT_FocusOrder] = RDD_ENTRY(dbfFocusOrder);
  t[SLOT_RebuildOrders] = RDD_ENTRY(dbfRebuildOrders);
  t[SLOT_OrderCount] = RDD_ENTRY(dbfOrderCount);
  t[SLOT_CreateOrder] = RDD_ENTRY(dbfCreateOrder);
  t[SLOT_DeleteOrder] = RDD_ENTRY(dbfDeleteOrder);
  t[SLOT_OrderQuery] = RDD_ENTRY(dbfOrderQuery);
  t[SLOT_CountVisible] = RDD_ENTRY(dbfCountVisible);
  t[SLOT_EvalFilter] = RDD_ENTRY(dbfEvalFilter);
  t[SLOT_IsHidden] = RDD_ENTRY(dbfIsHidden);
  t[SLOT_CopyStructure] = RDD_ENTRY(dbfCopyStructure);
  t[SLOT_FieldFromText] = RDD_ENTRY(dbfFieldFromText);
  t[SLOT_FieldToText] = RDD_ENTRY(dbfFieldToText);
  t[SLOT_RecordSize] = RDD_ENTRY(dbfRecordSize);
  t[SLOT_HeaderSize] = RDD_ENTRY(dbfHeaderSize);
  t[SLOT_CompileText] = RDD_ENTRY(dbfCompileText);
  // The host error entry goes in directly, with no wrapper of this driver around it.
  t[SLOT_ReportError] = RDD_ENTRY(rtReportError);
  t[SLOT_EvaluateBlock] = RDD_ENTRY(dbfEvaluateBlock);
  t[SLOT_AppendLock] = RDD_ENTRY(dbfAppendLock);
  t[SLOT_HeaderLock] = RDD_ENTRY(dbfHeaderLock);
  t[SLOT_TakeLock] = RDD_ENTRY(dbfTakeLock);
  t[SLOT_ReleaseLock] = RDD_ENTRY(dbfReleaseLock);
  t[SLOT_LockList] = RDD_ENTRY(dbfLockList);
  t[SLOT_TableFileName] = RDD_ENTRY(dbfTableFileName);
  t[SLOT_CreateMemo] = RDD_ENTRY(dbfCreateMemo);
  t[SLOT_MemoFileName] = RDD_ENTRY(dbfMemoFileName);
  t[SLOT_OpenMemo] = RDD_ENTRY(dbfOpenMemo);
  t[SLOT_Language] = RDD_ENTRY(dbfLanguage);
  t[SLOT_Version] = RDD_ENTRY(dbfVersion);
  t[SLOT_WriteTableHeader] = RDD_ENTRY(dbfWriteTableHeader);
  t[SLOT_LastUpdate] = RDD_ENTRY(dbfLastUpdate);
  // Unlike the other frame methods, this entry takes no work area, only the flag.
  t[SLOT_UnloadDriver] = RDD_ENTRY(dbfUnloadDriver);
}

const RddMethod* methodTable() {
  // One array serves every caller, so a change made through the returned pointer would reach each
  // area that uses it.
  static RddMethod table[RDD_METHOD_COUNT];
  static bool filled = false;
  if (!filled) {
    fillMethods(table);
    filled = true;
  }
  return table;
}

}  // namespace zx::rt::dbf
