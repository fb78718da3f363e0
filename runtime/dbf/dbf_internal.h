/*
** Internal interface of the DBF driver: the parent's private state behind
** WorkArea::parentState, the helpers its units share (errors, file access,
** record loading, relations) and every method entry point, grouped by the
** unit that defines it.
**
** The record buffer holds the record as the program sees it: character
** fields in the program's character set when the work area converts.  The
** bytes read from the file are kept beside it, so that a field nobody
** changed is written back byte for byte even where the two character sets
** do not map one to one.
*/
#ifndef ZX_RUNTIME_DBF_DBF_INTERNAL_H
#define ZX_RUNTIME_DBF_DBF_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/dbf_format.h"
#include "runtime/report.h"

namespace zx::rt::dbf {

/* The parent's state of one work area. */
struct DbfState {
  std::string path;                   // full name the table was opened under
  std::vector<FieldInfo> fields;      // lpa->fields points here
  std::vector<uint8_t> record;        // lpa->recordBuffer points here
  std::vector<uint8_t> raw;           // the current record's bytes as in the file
  std::vector<uint8_t> loaded;        // the buffer as it was right after loading
  bool snapshotValid = false;         // raw and loaded describe snapshotRecno
  uint32_t snapshotRecno = 0;         // record that raw and loaded belong to
  bool convert = false;               // C fields are converted between character sets
  bool modified = false;              // something was written since open
  uint8_t diskHeader[DBF_HEADER_SIZE] = {};  // header bytes as last read or written
  std::string alias;                  // the alias as text
  std::vector<uint8_t> io;            // scratch for writes and pack
  // Exclusive tables: the record window, a run of records in their file
  // form (records read ahead during a scan, or the records appended last),
  // with room for the end-of-file byte after them.  Records numbered past
  // diskCount are only here: appends wait in the window and reach the file
  // a window at a time, then the header with their count (writePending).
  std::vector<uint8_t> window;
  uint32_t windowFirst = 0;           // record number of the first one in the window
  uint32_t windowCount = 0;           // records in the window; 0 = none
  uint32_t diskCount = 0;             // records the file holds; recordCount - diskCount wait in the window
  uint32_t lastRead = 0;              // the record loaded last, to tell a scan from a jump
};

// Forgets the window (after pack or zap, which move records); only when no
// record waits in it.
inline void dropReadAhead(DbfState* st) { st->windowCount = 0; }

inline const HostServices* hs() { return HostServicesGet(); }
inline DbfState* state(WorkArea* lpa) { return static_cast<DbfState*>(lpa->parentState); }
inline bool isOpen(WorkArea* lpa) { return lpa->parentState != nullptr && lpa->tableHandle > 0; }

/* dbf_header.cpp */
// The faults of the table's header against its file, one line each ending
// in '\n' and naming the file; "" when there are none.
std::string verifyTableHeader(WorkArea* lpa);

/* dbf_error.cpp */
std::string tablePath(WorkArea* lpa);                    // "" when none
std::string fieldLabel(WorkArea* lpa, uint32_t field);   // "field 3 (AGE)"
int32_t raise(WorkArea* lpa, uint32_t code, const std::string& message,
              uint32_t generalCode = 0, uint32_t systemCode = 0);
int32_t raiseNotOpen(WorkArea* lpa);
int32_t checkField(WorkArea* lpa, uint32_t field);       // 0 or a raise result

/* dbf_io.cpp: whole reads and writes at a position */
bool readAt(int32_t handle, uint64_t position, void* buffer, size_t length);
bool writeAt(int32_t handle, uint64_t position, const void* buffer, size_t length);
int64_t fileSize(int32_t handle);
int32_t lastSystemError();
// True when the file name (".dbf" added when it has no extension) is the
// file at path: a new table must never be written over its own source.
bool sameFile(const std::string& name, const std::string& path);

/* dbf_record.cpp */
uint64_t recordPosition(WorkArea* lpa, uint32_t recno);
int32_t goTo(WorkArea* lpa, uint32_t recno);   // load or phantom, children marked
int32_t loadRecord(WorkArea* lpa, uint32_t recno);
int32_t ensureLoaded(WorkArea* lpa);           // pending relation, then the buffer
int32_t writeRecord(WorkArea* lpa);
int32_t refreshCount(WorkArea* lpa);           // shared tables: count from the header
void blankRecord(WorkArea* lpa);
int32_t checkWritable(WorkArea* lpa, const char* what);
int32_t resolvePending(WorkArea* lpa);
// The header through the work area's WriteTableHeader, which a stacked
// driver may replace; once written, the copy is what the file holds, so a
// later flush or close does not write it again unchanged.
// The records waiting in the window are written first, so the count
// never names a record the file lacks.
int32_t writeHeaderSlot(WorkArea* lpa);
// Writes the records waiting in the window and then the header with their
// count; 0 when none wait.  Called before anything reads the file itself.
int32_t flushPending(WorkArea* lpa);
int32_t writeHeaderNow(WorkArea* lpa);         // writeHeaderSlot, in a shared table under the header byte
// Writes the changed records an exclusive table keeps in the page cache
// (writeRecord); a failure is raised naming the file, and the pages stay.
int32_t writeCachedRecords(WorkArea* lpa);

/* dbf_header.cpp */
int32_t createFile(WorkArea* lpa, CreateTableRequest* req, bool withMemoFile);
// The open table's fields, each as a new table's request defines it.
std::vector<FieldSpec> fieldDefsOf(WorkArea* lpa);

/* dbf_relation.cpp */
void syncChildren(WorkArea* lpa);
bool isHiddenRecord(WorkArea* lpa, int32_t* status);  // filter or deleted setting

/* Method entry points. */
// dbf_table.cpp
int32_t dbfInitArea(WorkArea* lpa);
int32_t dbfFreeArea(WorkArea* lpa);
int32_t dbfAreaSize(WorkArea* lpa, uint32_t* size);
int32_t dbfDriverName(WorkArea* lpa, char* buffer);
int32_t dbfUnloadDriver(uint32_t* flag);
int32_t dbfCompileText(WorkArea* lpa, const char* text);
int32_t dbfEvaluateBlock(WorkArea* lpa, Item* block);
// dbf_header.cpp
int32_t dbfCreateTable(WorkArea* lpa, CreateTableRequest* req);
int32_t dbfOpenTable(WorkArea* lpa, OpenRequest* req);
int32_t dbfCloseTable(WorkArea* lpa);
int32_t dbfWriteTableHeader(WorkArea* lpa);
int32_t dbfCreateMemo(WorkArea* lpa, CreateTableRequest* req);
int32_t dbfOpenMemo(WorkArea* lpa, OpenRequest* req);
int32_t dbfCloseMemo(WorkArea* lpa);
int32_t dbfCopyStructure(WorkArea* lpa, CreateTableRequest* req);
// dbf_record.cpp
int32_t dbfCommitRecord(WorkArea* lpa);
int32_t dbfBeginEdit(WorkArea* lpa);
int32_t dbfAppend(WorkArea* lpa, uint32_t releaseLocks);
int32_t dbfDeleteRecord(WorkArea* lpa);
int32_t dbfRecallRecord(WorkArea* lpa);
int32_t dbfIsDeleted(WorkArea* lpa, uint32_t* flag);
int32_t dbfGetRecord(WorkArea* lpa, uint8_t** buffer);
int32_t dbfPutRecord(WorkArea* lpa, const uint8_t* bytes);
int32_t dbfRefresh(WorkArea* lpa);
int32_t dbfFlushArea(WorkArea* lpa);
int32_t dbfPackTable(WorkArea* lpa);
int32_t dbfClearTable(WorkArea* lpa);
// dbf_fields.cpp
int32_t dbfReadField(WorkArea* lpa, uint32_t field, Item* out);
int32_t dbfWriteField(WorkArea* lpa, uint32_t field, Item* value);
// Raises what dbfWriteField would for value in field, whatever the record,
// and writes nothing (memo fields, whose texts a memo driver takes: 0).
int32_t dbfCheckFieldValue(WorkArea* lpa, uint32_t field, const Item* value);
int32_t dbfFieldLength(WorkArea* lpa, uint32_t field, uint32_t* length);
int32_t dbfFieldIndex(WorkArea* lpa, const char* name, uint32_t* field);
int32_t dbfFieldDetail(WorkArea* lpa, uint32_t field, uint32_t what, Item* out);
int32_t dbfFieldName(WorkArea* lpa, uint32_t field, char* buffer);
int32_t dbfFieldCount(WorkArea* lpa, uint32_t* count);
int32_t dbfFieldFromText(WorkArea* lpa, uint32_t field, const char* text);
int32_t dbfFieldToText(WorkArea* lpa, uint32_t field, Item* out);
// dbf_move.cpp
int32_t dbfBof(WorkArea* lpa, uint32_t* flag);
int32_t dbfEof(WorkArea* lpa, uint32_t* flag);
int32_t dbfFound(WorkArea* lpa, uint32_t* flag);
int32_t dbfMoveFirst(WorkArea* lpa);
int32_t dbfMoveLast(WorkArea* lpa);
int32_t dbfMoveToRecord(WorkArea* lpa, uint32_t recno);
int32_t dbfGoToValue(WorkArea* lpa, Item* value);
int32_t dbfMoveBy(WorkArea* lpa, int32_t n);
int32_t dbfSkip(WorkArea* lpa, int32_t n);
int32_t dbfSkipHidden(WorkArea* lpa, int32_t direction);
int32_t dbfRecordNumber(WorkArea* lpa, uint32_t* recno);
int32_t dbfRecordCount(WorkArea* lpa, uint32_t* count);
int32_t dbfSetFilter(WorkArea* lpa, FilterInfo* filter);
int32_t dbfClearFilter(WorkArea* lpa);
int32_t dbfFilterText(WorkArea* lpa, Item* out);
int32_t dbfCountVisible(WorkArea* lpa, uint32_t* count);
int32_t dbfEvalFilter(WorkArea* lpa, uint32_t* visible);
int32_t dbfIsHidden(WorkArea* lpa, uint32_t* hidden);
// dbf_relation.cpp
int32_t dbfSetRelation(WorkArea* lpa, RelationInfo* rel);
int32_t dbfClearRelations(WorkArea* lpa);
int32_t dbfRelationText(WorkArea* lpa, uint32_t n, Item* out);
int32_t dbfRelationCount(WorkArea* lpa, uint32_t* count);
int32_t dbfSyncChildren(WorkArea* lpa);
int32_t dbfForceRelations(WorkArea* lpa);
int32_t dbfResolveRelation(WorkArea* lpa);
int32_t dbfEvalRelation(WorkArea* lpa, RelationInfo* rel);
// dbf_lock.cpp
int32_t dbfAppendLock(WorkArea* lpa, uint32_t release);
int32_t dbfHeaderLock(WorkArea* lpa, uint32_t release);
int32_t dbfTakeLock(WorkArea* lpa, LockRequest* req);
int32_t dbfReleaseLock(WorkArea* lpa, Item* record);
int32_t dbfIsRecordLocked(WorkArea* lpa, uint32_t recno, uint32_t* flag);
int32_t dbfLockedRecords(WorkArea* lpa, Item* out);
int32_t dbfLockList(WorkArea* lpa, uint32_t n, uint32_t* recno);
void releaseAllLocks(WorkArea* lpa);
bool holdsRecordLock(WorkArea* lpa, uint32_t recno);
// dbf_sort.cpp
int32_t dbfSortTable(WorkArea* lpa, SortRequest* req);
// dbf_info.cpp
int32_t dbfTableInfo(WorkArea* lpa, uint32_t code, Item* value);
int32_t dbfOrderQuery(WorkArea* lpa, uint32_t code, BagRequest* req);
int32_t dbfOrderCount(WorkArea* lpa, uint32_t* count);
int32_t dbfSeekKey(WorkArea* lpa, SeekRequest* req);
int32_t dbfSetScope(WorkArea* lpa, ScopeRequest* req);
int32_t dbfClearScope(WorkArea* lpa);
int32_t dbfScopeInfo(WorkArea* lpa, uint32_t which, Item* out);
int32_t dbfAddBag(WorkArea* lpa, BagRequest* req);
int32_t dbfRemoveBags(WorkArea* lpa, BagRequest* req);
int32_t dbfFocusOrder(WorkArea* lpa, BagRequest* req);
int32_t dbfRebuildOrders(WorkArea* lpa);
int32_t dbfCreateOrder(WorkArea* lpa, CreateRequest* req);
int32_t dbfDeleteOrder(WorkArea* lpa, BagRequest* req);
int32_t dbfAlias(WorkArea* lpa, char* buffer);
int32_t dbfTableFileName(WorkArea* lpa, char* buffer);
int32_t dbfMemoFileName(WorkArea* lpa, char* buffer);
int32_t dbfLanguage(WorkArea* lpa, uint32_t* languageDriver);
int32_t dbfVersion(WorkArea* lpa, uint32_t* versionByte);
int32_t dbfLastUpdate(WorkArea* lpa, Item* out);
int32_t dbfRecordSize(WorkArea* lpa, uint32_t* length);
int32_t dbfHeaderSize(WorkArea* lpa, uint32_t* length);

}  // namespace zx::rt::dbf

#endif
