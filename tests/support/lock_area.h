/*
** Test fixtures for the lock code: a table file of a chosen record count,
** and a minimal work area over it whose method table holds the four lock
** methods and small fakes of the methods they call (CommitRecord,
** MoveToRecord, ResolveRelation, ReportError), counting the calls and
** capturing every reported error.  The same table is registered as the
** parent's table of the work-area index, so parent calls land in the same
** fakes.
**
** Layout: the table file, the captured error, the fake area, stacking on
** the runtime's DBF driver, the timeout.
*/
#ifndef ZX_TESTS_SUPPORT_LOCK_AREA_H
#define ZX_TESTS_SUPPORT_LOCK_AREA_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace locktest {

constexpr uint32_t kHeaderLength = 65;  // 32 header bytes, one field descriptor, 0x0D
constexpr uint32_t kRecordLength = 11;  // delete flag and one 10-byte character field
constexpr uint64_t kHeaderByte = 0xEFFFFFFEull;

// Offset of record n's lock byte.
constexpr uint64_t recordByte(uint32_t n) { return kHeaderByte - n; }

// Writes a dBASE table of `records` blank records at path (replacing it).
void writeTable(const std::string& path, uint32_t records);
// Adds `records` blank records at the end, as another program's append would.
void appendRecords(const std::string& path, uint32_t records);

// What a ReportError call received.
struct CapturedError {
  uint32_t driverCode;
  uint32_t generalCode;
  uint32_t systemCode;
  uint32_t typeDetail;
  std::string subsystem;
  std::string fileText;  // "" for none
};

// A work area on a table file opened shared (or exclusive) through the host.
class FakeArea {
 public:
  FakeArea(const std::string& path, bool shared, uint32_t areaIndex = 7);
  ~FakeArea();
  FakeArea(const FakeArea&) = delete;
  FakeArea& operator=(const FakeArea&) = delete;

  WorkArea* lpa() { return &area_; }
  bool opened() const { return area_.tableHandle > 0; }
  std::vector<uint32_t> listed() const;  // the lock list, in order

  // TakeLock with a record number (record < 0: the current record).
  // Returns the request's result, or -1 when the method returned non-zero.
  int takeLock(uint32_t method, int64_t record);
  int32_t releaseLock(int64_t record);  // record < 0: none

  std::vector<CapturedError> errors;  // every ReportError call
  int32_t reportResult = 7;           // what ReportError returns
  int commits = 0;                    // CommitRecord calls
  int resolves = 0;                   // ResolveRelation calls
  std::vector<uint32_t> moves;        // MoveToRecord arguments

 private:
  WorkArea area_{};
  RddMethod methods_[RDD_METHOD_COUNT]{};
};

// Lays the four lock methods over a work area of the runtime's DBF driver,
// as the driver's RDDINIT would, keeping the DBF table as its parent table.
void stackLockMethods(WorkArea* lpa);

// Sets the lock timeout (setting 200, milliseconds) of this process.
void setLockTimeout(int32_t ms);
// The same with any value (copied); type 0 makes the setting unknown.
void setLockTimeoutValue(const Item* value);

}  // namespace locktest

#endif
