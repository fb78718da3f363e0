// Lock test fixtures (see lock_area.h): the table file, the fake work
// area and its fake methods.
#include "tests/support/lock_area.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "driver/area.h"
#include "lock/lock.h"
#include "runtime/settings.h"

namespace locktest {

namespace {

// Builds a dBASE header with one field descriptor; bytes not set stay zero. Numbers are stored low
// byte first, so 300 records become 2C 01 00 00.
std::string headerBytes(uint32_t records) {
  std::string h(kHeaderLength, '\0');
  h[0] = 0x03;
  // The year is stored as its distance from 1900, so 126 stands for 2026.
  h[1] = 126;  // 2026-12-22
  h[2] = 12;
  h[3] = 22;
  for (int i = 0; i < 4; i++) h[4 + i] = static_cast<char>((records >> (8 * i)) & 0xFF);
  h[8] = static_cast<char>(kHeaderLength & 0xFF);
  h[9] = static_cast<char>(kHeaderLength >> 8);
  h[10] = static_cast<char>(kRecordLength & 0xFF);
  h[11] = static_cast<char>(kRecordLength >> 8);
  // The descriptor starts at byte 32, with the type 11 bytes in and the length 16 bytes in. The
  // length is 11 - 1 = 10, since the record length includes the delete flag.
  h.replace(32, 4, "NAME");
  h[32 + 11] = 'C';
  h[32 + 16] = static_cast<char>(kRecordLength - 1);
  h[64] = 0x0D;
  return h;
}

// The fake methods are plain functions that receive just a WorkArea, so this map leads them back
// to the fixture holding the counters. Entries live from constructor to destructor.
std::map<const WorkArea*, FakeArea*>& areas() {
  static std::map<const WorkArea*, FakeArea*> all;
  return all;
}

// at() throws for a work area that no living fixture owns.
FakeArea& fake(WorkArea* lpa) { return *areas().at(lpa); }

// Clears fHotBuffer as a real commit would, so that the lock code sees no pending change, but
// writes nothing to the file.
int32_t fakeCommitRecord(WorkArea* lpa) {
  fake(lpa).commits++;
  lpa->fHotBuffer = 0;
  return 0;
}

// Reads nothing from the file. A number outside 1..recordCount leads to the phantom record after
// the last: with 5 records, moving to 9 gives recno 6, fEof set and fRecordExists clear.
int32_t fakeMoveToRecord(WorkArea* lpa, uint32_t recno) {
  fake(lpa).moves.push_back(recno);
  bool exists = recno >= 1 && recno <= lpa->recordCount;
  lpa->recno = exists ? recno : lpa->recordCount + 1;
  lpa->fRecordExists = exists;
  lpa->fEof = !exists;
  lpa->fBufferLoaded = 1;
  return 0;
}

int32_t fakeResolveRelation(WorkArea* lpa) {
  fake(lpa).resolves++;
  lpa->lpdbriPending = nullptr;
  return 0;
}

// The texts are copied into strings because the record's pointers need not outlive the call, and
// null becomes "". A test picks the returned status through reportResult.
int32_t fakeReportError(WorkArea* lpa, ErrorInfo* e, uint32_t) {
  FakeArea& a = fake(lpa);
  a.errors.push_back({e->driverCode, e->generalCode, e->systemCode, e->typeDetail,
                      e->subsystem ? e->subsystem : "", e->fileText ? e->fileText : ""});
  return a.reportResult;
}

}  // namespace

// Spaces fill the delete flag too, which marks the records as not deleted. The byte 0x1A ends the
// file.
void writeTable(const std::string& path, uint32_t records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << headerBytes(records) << std::string(static_cast<size_t>(records) * kRecordLength, ' ')
      << '\x1A';
  if (!out) throw std::runtime_error("cannot write " + path);
}

void appendRecords(const std::string& path, uint32_t records) {
  // Cuts off the closing 0x1A so that the new records directly follow the old ones; the file must
  // therefore end in that byte. The record count in the header stays as it was.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << std::string(static_cast<size_t>(records) * kRecordLength, ' ') << '\x1A';
  if (!out) throw std::runtime_error("cannot append to " + path);
}

FakeArea::FakeArea(const std::string& path, bool shared, uint32_t areaIndex) {
  const HostServices* host = HostServicesGet();
  // Registered before anything can call through the method table, as the fakes look up their
  // fixture here.
  areas()[&area_] = this;
  // The casts make the compiler check each function against its method type before RDD_ENTRY turns
  // it into a table entry.
  methods_[SLOT_CommitRecord] = RDD_ENTRY(static_cast<METHOD_Void>(fakeCommitRecord));
  methods_[SLOT_MoveToRecord] = RDD_ENTRY(static_cast<METHOD_Number>(fakeMoveToRecord));
  methods_[SLOT_ResolveRelation] = RDD_ENTRY(static_cast<METHOD_Void>(fakeResolveRelation));
  methods_[SLOT_ReportError] = RDD_ENTRY(static_cast<METHOD_ReportError>(fakeReportError));
  methods_[SLOT_AppendLock] = RDD_ENTRY(static_cast<METHOD_Number>(lockAppendLock));
  methods_[SLOT_HeaderLock] = RDD_ENTRY(static_cast<METHOD_Number>(lockHeaderLock));
  methods_[SLOT_TakeLock] = RDD_ENTRY(static_cast<METHOD_Lock>(lockTakeLock));
  methods_[SLOT_ReleaseLock] = RDD_ENTRY(static_cast<METHOD_Value>(lockReleaseLock));
  area_.areaIndex = areaIndex;
  area_.methods = methods_;
  // The index must not be in use by another area in this process: the entry is overwritten here
  // and cleared by the destructor.
  zxParentTable[areaIndex] = methods_;
  ErrorInfo err{};
  char tried[HOST_PATH_MAX] = "";
  area_.tableHandle = host->openFile(
      path.c_str(), "", HOST_OPEN_READWRITE | (shared ? HOST_OPEN_SHARED : HOST_OPEN_EXCLUSIVE),
      &err, tried);
  area_.tableName = host->symbolFromText(path.c_str());
  area_.fShared = shared;
  area_.headerLength = kHeaderLength;
  area_.recordLength = kRecordLength;
  // Needs the handle and both lengths set above, and the position below depends on the count it
  // finds.
  lockCountRecords(&area_);
  // An empty table starts on the phantom record 0 + 1 = 1, and fRecordExists tells it from a real
  // record 1.
  area_.recno = area_.recordCount ? 1 : area_.recordCount + 1;
  area_.fRecordExists = area_.recordCount > 0;
  area_.fBufferLoaded = 1;
}

FakeArea::~FakeArea() {
  const HostServices* host = HostServicesGet();
  host->free(area_.lockList);
  if (area_.tableHandle > 0) host->closeFile(area_.tableHandle);
  zxParentTable[area_.areaIndex] = nullptr;
  areas().erase(&area_);
}

std::vector<uint32_t> FakeArea::listed() const {
  return std::vector<uint32_t>(area_.lockList, area_.lockList + area_.lockCount);
}

// The result is preset to 99, so a method that returns 0 without storing a result shows up in the
// test. For a negative record the item stays empty.
int FakeArea::takeLock(uint32_t method, int64_t record) {
  LockRequest request{};
  request.method = method;
  request.result = 99;
  if (record >= 0) HostServicesGet()->putInteger(&request.record, record);
  int32_t status = SELF_TakeLock(&area_, &request);
  return status ? -1 : static_cast<int>(request.result);
}

int32_t FakeArea::releaseLock(int64_t record) {
  if (record < 0) return SELF_ReleaseLock(&area_, nullptr);
  Item value{};
  HostServicesGet()->putInteger(&value, record);
  return SELF_ReleaseLock(&area_, &value);
}

// The methods are copied before they are replaced; in the other order the parent table would hold
// the lock methods, and their parent calls would come back to themselves. For the same reason call
// it once per opened work area. The copies are static because zxParentTable keeps pointing at
// them.
void stackLockMethods(WorkArea* lpa) {
  static RddMethod parents[WA_MAX_AREAS][RDD_METHOD_COUNT];
  std::copy(lpa->methods, lpa->methods + RDD_METHOD_COUNT, parents[lpa->areaIndex]);
  zxParentTable[lpa->areaIndex] = parents[lpa->areaIndex];
  lpa->methods[SLOT_AppendLock] = RDD_ENTRY(static_cast<METHOD_Number>(lockAppendLock));
  lpa->methods[SLOT_HeaderLock] = RDD_ENTRY(static_cast<METHOD_Number>(lockHeaderLock));
  lpa->methods[SLOT_TakeLock] = RDD_ENTRY(static_cast<METHOD_Lock>(lockTakeLock));
  lpa->methods[SLOT_ReleaseLock] = RDD_ENTRY(static_cast<METHOD_Value>(lockReleaseLock));
}

// Acts on the calling process alone: a LockPeer that is already running keeps the timeout it was
// started with.
void setLockTimeout(int32_t ms) {
  Item value{};
  value.type = ITEM_INTEGER;
  value.v.l = ms;
  setLockTimeoutValue(&value);
}

void setLockTimeoutValue(const Item* value) {
  zx::rt::setSetting(HOST_SETTING_LOCKTIMEOUT, *value);
}

}  // namespace locktest
