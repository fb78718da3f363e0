/*
** Benchmarks of the driver's locks on a shared table of 1000 records: a
** record lock and its release (method 2 and method 1), the file lock and
** its release (with the trial over every record), the append lock
** pair, and appends that keep their locks.  The work area is a minimal one whose table holds the lock methods
** and no-op CommitRecord, MoveToRecord and ReportError entries.
*/
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/host.h"
#include "lock/lock.h"

namespace {

constexpr uint32_t kRecords = 1000;
constexpr uint32_t kHeaderLength = 65;
constexpr uint32_t kRecordLength = 11;

int32_t noCommit(WorkArea*) { return 0; }
int32_t noMove(WorkArea* lpa, uint32_t) {
  lpa->fRecordExists = 1;
  return 0;
}
int32_t noReport(WorkArea*, ErrorInfo*, uint32_t) { return 1; }

// A table file of kRecords records, opened shared, with a work area on it.
struct SharedTable {
  SharedTable() {
    char name[] = "/tmp/zxlockbench-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path = name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(kHeaderLength, '\0') << std::string(kRecords * kRecordLength, ' ') << '\x1A';
    out.close();
    methods[SLOT_CommitRecord] = RDD_ENTRY(static_cast<METHOD_Void>(noCommit));
    methods[SLOT_MoveToRecord] = RDD_ENTRY(static_cast<METHOD_Number>(noMove));
    methods[SLOT_ReportError] = RDD_ENTRY(static_cast<METHOD_ReportError>(noReport));
    methods[SLOT_AppendLock] = RDD_ENTRY(static_cast<METHOD_Number>(lockAppendLock));
    methods[SLOT_HeaderLock] = RDD_ENTRY(static_cast<METHOD_Number>(lockHeaderLock));
    methods[SLOT_TakeLock] = RDD_ENTRY(static_cast<METHOD_Lock>(lockTakeLock));
    methods[SLOT_ReleaseLock] = RDD_ENTRY(static_cast<METHOD_Value>(lockReleaseLock));
    const HostServices* host = HostServicesGet();
    area.areaIndex = 5;
    area.methods = methods;
    area.tableHandle = host->openFile(path.c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE,
                                      nullptr, nullptr);
    area.tableName = host->symbolFromText(path.c_str());
    area.fShared = 1;
    area.headerLength = kHeaderLength;
    area.recordLength = kRecordLength;
    area.recordCount = kRecords;
    area.recno = 1;
    area.fRecordExists = 1;
  }
  ~SharedTable() {
    lockReleaseAll(&area);
    HostServicesGet()->closeFile(area.tableHandle);
    unlink(path.c_str());
  }
  std::string path;                          // the table file
  RddMethod methods[RDD_METHOD_COUNT] = {};  // the work area's table
  WorkArea area = {};                        // the work area
};

LockRequest request(uint32_t method, uint32_t record) {
  LockRequest r{};
  r.method = method;
  r.record.type = ITEM_INTEGER;
  r.record.v.l = record;
  return r;
}

void BM_RecordLockAndRelease(benchmark::State& state) {
  SharedTable t;
  uint32_t method = static_cast<uint32_t>(state.range(0));
  uint32_t n = 0;
  for (auto _ : state) {
    n = n % kRecords + 1;
    LockRequest r = request(method, n);
    lockTakeLock(&t.area, &r);
    Item record = r.record;
    lockReleaseLock(&t.area, &record);
    benchmark::DoNotOptimize(r.result);
  }
}
BENCHMARK(BM_RecordLockAndRelease)->Arg(1)->Arg(2);

// Method 2 locks added to a list that grows to 1000 records, then released at once.
void BM_RecordLocksHeldTogether(benchmark::State& state) {
  SharedTable t;
  for (auto _ : state) {
    for (uint32_t n = 1; n <= kRecords; n++) {
      LockRequest r = request(2, n);
      lockTakeLock(&t.area, &r);
    }
    lockReleaseLock(&t.area, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RecordLocksHeldTogether);

void BM_FileLockAndRelease(benchmark::State& state) {
  SharedTable t;
  for (auto _ : state) {
    LockRequest r = request(3, 0);
    lockTakeLock(&t.area, &r);
    lockReleaseLock(&t.area, nullptr);
    benchmark::DoNotOptimize(r.result);
  }
}
BENCHMARK(BM_FileLockAndRelease);

void BM_AppendLockPair(benchmark::State& state) {
  SharedTable t;
  Item next{};
  next.type = ITEM_INTEGER;
  next.v.l = kRecords + 1;
  for (auto _ : state) {
    lockAppendLock(&t.area, 0);
    lockAppendLock(&t.area, 1);
    lockReleaseLock(&t.area, &next);
  }
}
BENCHMARK(BM_AppendLockPair);

// Appends that keep their record locks, as a program's appends do until it
// releases them: the lock list grows by one with each.
void BM_AppendsKeepingTheirLocks(benchmark::State& state) {
  SharedTable t;
  const HostServices* host = HostServicesGet();
  uint64_t size = kHeaderLength + uint64_t{kRecords} * kRecordLength;
  for (auto _ : state) {
    lockAppendLock(&t.area, 0);
    size += kRecordLength;
    host->truncateFile(t.area.tableHandle, static_cast<int64_t>(size));
    lockAppendLock(&t.area, 1);
  }
  state.counters["held"] = t.area.lockCount;
}
BENCHMARK(BM_AppendsKeepingTheirLocks)->Iterations(50000);

}  // namespace

BENCHMARK_MAIN();
