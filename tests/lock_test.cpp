// Record, file, header and append locks between processes: each test runs
// a work area in this process and a forked peer with handles of its own,
// and checks which lock bytes either side can take.
//
// Groups: record locks, ReleaseLock, the file lock, the append lock, the
// header byte and its timeout, plain fcntl peers, the lock list, the
// record count.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "runtime/workspace.h"
#include "lock/lock.h"
#include "tests/support/lock_area.h"
#include "tests/support/lock_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using locktest::FakeArea;
using locktest::FcntlKind;
using locktest::kHeaderByte;
using locktest::LockPeer;
using locktest::recordByte;
using std::vector;

constexpr int32_t kTimeout = 300;  // ms; the lock timeout of every test process

// Each test starts from a table of ten records at path and a short lock timeout, so a lock that
// must be refused costs about 300 ms. Tests that need another record count write a further table
// in dir.
class DriverLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    locktest::setLockTimeout(kTimeout);
    path = dir.file("people.dbf");
    locktest::writeTable(path, 10);
  }
  // An empty value puts the timeout back to its default of 5000, so a test that changed the
  // setting does not pass it on to the next one.
  void TearDown() override {
    Item none{};
    locktest::setLockTimeoutValue(&none);
  }

  zx::test::TempDir dir;
  std::string path;
};

// The steady clock keeps a change of the wall clock from spoiling the wait checks. The result is
// cut to whole milliseconds, so a wait of 299.9 ms counts as 299 and fails a check against 300.
int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// --- record locks --------------------------------------------------------

TEST_F(DriverLocks, RecordLocksTakeTheirBytesAndConflictAcrossProcesses) {
  FakeArea a(path, true);
  ASSERT_TRUE(a.opened());
  // A peer that itself asks for locks through takeLock gets the short timeout too, so that its
  // refusals come quickly. Peers that just probe or hold raw bytes are made without one.
  LockPeer peer(path, kTimeout);

  // Method 2 adds a record to those already held, while method 1 replaces them. A result of 1
  // means locked and 0 means refused.
  EXPECT_EQ(a.takeLock(2, 3), 1);
  EXPECT_EQ(a.takeLock(2, 5), 1);
  EXPECT_EQ(a.listed(), (vector<uint32_t>{3, 5}));
  EXPECT_FALSE(peer.canLock(recordByte(3), 1));
  EXPECT_FALSE(peer.canLock(recordByte(5), 1));
  EXPECT_TRUE(peer.canLock(recordByte(4), 1));
  EXPECT_TRUE(peer.canLock(kHeaderByte, 1)) << "the header byte is held only around the attempt";

  EXPECT_EQ(peer.takeLock(2, 5), 0);
  // The peer keeps record 4 from here to the end of the test; the refusals of record 4 below
  // depend on it.
  EXPECT_EQ(peer.takeLock(1, 4), 1);
  EXPECT_EQ(a.takeLock(2, 4), 0);

  // Method 1 keeps only the new record, and releases the others with a commit.
  int commits = a.commits;
  EXPECT_EQ(a.takeLock(1, 7), 1);
  EXPECT_EQ(a.listed(), vector<uint32_t>{7});
  EXPECT_GT(a.commits, commits);
  EXPECT_TRUE(peer.canLock(recordByte(3), 1));
  EXPECT_TRUE(peer.canLock(recordByte(5), 1));
  EXPECT_FALSE(peer.canLock(recordByte(7), 1));

  // Method 1 on a record held elsewhere leaves the held ones alone.
  EXPECT_EQ(a.takeLock(2, 3), 1);
  EXPECT_EQ(a.takeLock(1, 4), 0);
  // The list is in locking order, so 3 follows 7. That both survive shows that method 1 must have
  // the new record before it lets go of the old ones.
  EXPECT_EQ(a.listed(), (vector<uint32_t>{7, 3}));
  EXPECT_FALSE(peer.canLock(recordByte(7), 1));
  EXPECT_FALSE(peer.canLock(recordByte(3), 1));

  // Method 1 on a record already listed still lets go of the others.
  EXPECT_EQ(a.takeLock(1, 3), 1);
  EXPECT_EQ(a.listed(), vector<uint32_t>{3});
  EXPECT_TRUE(peer.canLock(recordByte(7), 1));
}

TEST_F(DriverLocks, RecordNumbersOutsideTheTableAreRefusedAfterARecount) {
  FakeArea a(path, true);
  struct Case {
    uint32_t method;
    int64_t record;
    int result;
  };
  // With ten records, 0 and 11 lie just outside the range and 10 is the last one inside. The value
  // 2^32 + 3 would become the valid record 3 if it were cut to 32 bits, so its refusal shows that
  // the range test sees the whole number.
  for (Case c : {Case{1, 0, 0}, Case{2, 0, 0}, Case{2, 11, 0}, Case{1, 11, 0},
                 Case{2, int64_t{1} << 32 | 3, 0}, Case{2, 10, 1}}) {
    EXPECT_EQ(a.takeLock(c.method, c.record), c.result) << "method " << c.method << " record " << c.record;
  }
  EXPECT_EQ(a.listed(), vector<uint32_t>{10});

  // Another program appended two records: the count is taken again from the file.
  locktest::appendRecords(path, 2);
  // The area still counts 10 records, so 12 looks out of range until the recount finds 12. Record
  // 13 stays out of range even after counting again.
  EXPECT_EQ(a.takeLock(2, 12), 1);
  EXPECT_EQ(a.lpa()->recordCount, 12u);
  EXPECT_EQ(a.takeLock(2, 13), 0);

  // The current record needs no range test: at the phantom record its byte is locked.
  a.lpa()->recno = 13;
  // A record of -1 names the current record, here 13, one past the twelve in the file.
  EXPECT_EQ(a.takeLock(2, -1), 1);
  EXPECT_EQ(a.listed(), (vector<uint32_t>{10, 12, 13}));
}

TEST_F(DriverLocks, ListedRecordAndExclusiveTableAreGrantedWithoutLocking) {
  FakeArea a(path, true);
  LockPeer peer(path);
  ASSERT_EQ(a.takeLock(2, 4), 1);
  // Asking again for a listed record must change nothing: no second list entry, no move and no
  // commit, which these two snapshots let the test compare.
  size_t moves = a.moves.size();
  int commits = a.commits;
  EXPECT_EQ(a.takeLock(2, 4), 1);
  EXPECT_EQ(a.listed(), vector<uint32_t>{4});
  EXPECT_EQ(a.moves.size(), moves);
  EXPECT_EQ(a.commits, commits);

  FakeArea solo(path, true, 8);
  // Clearing fShared makes the area exclusive. Its lock calls then report success without touching
  // the file, which the peer's probes below confirm.
  solo.lpa()->fShared = 0;
  EXPECT_EQ(solo.takeLock(2, 5), 1);
  EXPECT_EQ(solo.takeLock(3, 0), 1);
  // The range test still applies to an exclusive table, although no byte would be locked.
  EXPECT_EQ(solo.takeLock(2, 11), 0);
  EXPECT_TRUE(solo.listed().empty());
  EXPECT_EQ(solo.lpa()->fFileLock, 0u);
  EXPECT_TRUE(peer.canLock(recordByte(5), 1));
  EXPECT_TRUE(peer.canLock(kHeaderByte, 2));
  EXPECT_EQ(solo.releaseLock(-1), 0);
  // On a shared table even the release of an unlisted record commits; on an exclusive one a
  // release does nothing.
  EXPECT_EQ(solo.commits, 0);
}

TEST_F(DriverLocks, LockingRereadsTheRecordAndResolvesAPendingRelation) {
  FakeArea a(path, true);
  RelationInfo pending{};
  a.lpa()->lpdbriPending = &pending;
  a.lpa()->recno = 6;
  a.lpa()->fBufferLoaded = 1;
  EXPECT_EQ(a.takeLock(2, -1), 1);
  EXPECT_EQ(a.resolves, 1);
  // Once locked, the record must be read afresh, because another process may have changed it
  // before the lock was had. Clearing the flag drops the buffered copy, and no move is needed for
  // that.
  EXPECT_EQ(a.lpa()->fBufferLoaded, 0u);
  EXPECT_TRUE(a.moves.empty());

  a.lpa()->fRecordExists = 0;  // the record was never read: the parent reads it now
  EXPECT_EQ(a.takeLock(2, 2), 1);
  // The move goes to 6, the current record, and not to 2, the record being locked.
  EXPECT_EQ(a.moves, vector<uint32_t>{6});
}

TEST_F(DriverLocks, RecordValuesThatAreNotNumbersRaiseATypeError) {
  FakeArea a(path, true);
  const HostServices* host = HostServicesGet();
  LockRequest request{};
  request.method = 2;
  // A value that no lock call returns, so that the check below can tell that a type error leaves
  // the result untouched.
  request.result = 99;
  host->putString(&request.record, "7", 1);
  // The method hands back whatever the error report returned, so the caller sees the outcome of
  // the error handling.
  EXPECT_EQ(SELF_TakeLock(a.lpa(), &request), a.reportResult);
  EXPECT_EQ(request.result, 99u);
  Item text{};
  host->putString(&text, "7", 1);
  EXPECT_EQ(SELF_ReleaseLock(a.lpa(), &text), a.reportResult);
  host->releaseValue(&text);
  host->releaseValue(&request.record);

  ASSERT_EQ(a.errors.size(), 2u);
  for (const auto& e : a.errors) {
    EXPECT_EQ(e.driverCode, 1120u);
    EXPECT_EQ(e.generalCode, 33u);
    EXPECT_EQ(e.typeDetail, 1u);
    EXPECT_EQ(e.fileText, path);
  }
  EXPECT_TRUE(a.listed().empty());

  // A number of another numeric type names its record.
  host->putNumber(&request.record, 7.0, 10, 0);
  // The number is stored as a floating-point 7.0 and still names record 7; being numeric is what
  // counts, not being an integer.
  EXPECT_EQ(SELF_TakeLock(a.lpa(), &request), 0);
  EXPECT_EQ(request.result, 1u);
  EXPECT_EQ(a.listed(), vector<uint32_t>{7});
}

// --- ReleaseLock -----------------------------------------------------------

TEST_F(DriverLocks, ReleaseLockFreesOneRecordOrAllButKeepsTheFileLock) {
  FakeArea a(path, true);
  LockPeer peer(path);
  ASSERT_EQ(a.takeLock(2, 3), 1);
  ASSERT_EQ(a.takeLock(2, 5), 1);

  int commits = a.commits;
  // Record 4 is not locked here. Releasing it still succeeds and commits once, and it leaves the
  // locks on 3 and 5 alone.
  EXPECT_EQ(a.releaseLock(4), 0);
  EXPECT_EQ(a.commits, commits + 1);
  EXPECT_EQ(a.listed(), (vector<uint32_t>{3, 5}));
  EXPECT_FALSE(peer.canLock(recordByte(3), 1));

  EXPECT_EQ(a.releaseLock(3), 0);
  EXPECT_EQ(a.listed(), vector<uint32_t>{5});
  EXPECT_TRUE(peer.canLock(recordByte(3), 1));
  EXPECT_FALSE(peer.canLock(recordByte(5), 1));
  EXPECT_EQ(a.releaseLock(5), 0);
  EXPECT_TRUE(a.listed().empty());
  // Removing the last entry gives the list up altogether; the pointer is null, not an empty list.
  EXPECT_EQ(a.lpa()->lockList, nullptr);

  // With the file lock and records listed, "release all" frees the records only.
  ASSERT_EQ(a.takeLock(3, 0), 1);
  ASSERT_EQ(a.takeLock(2, 6), 1);
  ASSERT_EQ(a.takeLock(2, 8), 1);
  EXPECT_EQ(a.releaseLock(-1), 0);
  EXPECT_TRUE(a.listed().empty());
  EXPECT_EQ(a.lpa()->fFileLock, 1u);
  EXPECT_TRUE(peer.canLock(recordByte(6), 1));
  EXPECT_TRUE(peer.canLock(recordByte(8), 1));
  // The two bytes are probed one by one, because a probe of both together would be refused even if
  // just one of them were still locked.
  EXPECT_FALSE(peer.canLock(kHeaderByte, 1));
  EXPECT_FALSE(peer.canLock(kHeaderByte + 1, 1));

  // With no record left in the list, the second "release all" gives up the file lock itself.
  EXPECT_EQ(a.releaseLock(-1), 0);
  EXPECT_EQ(a.lpa()->fFileLock, 0u);
  EXPECT_TRUE(peer.canLock(kHeaderByte, 2));
}

// --- the file lock ---------------------------------------------------------

TEST_F(DriverLocks, FileLockFailsWhileAnotherProcessHoldsARecord) {
  FakeArea a(path, true);
  LockPeer holder(path, kTimeout);
  // The observer holds nothing, so any byte refused to it is held by one of the other two. The
  // holder could not tell that about its own locks.
  LockPeer observer(path, kTimeout);
  ASSERT_EQ(a.takeLock(2, 2), 1);
  ASSERT_EQ(holder.takeLock(2, 9), 1);

  // The peer's lock on record 9 makes the attempt fail. The area's own record 2 has been given up
  // by then and is not taken back.
  EXPECT_EQ(a.takeLock(3, 0), 0);
  EXPECT_EQ(a.lpa()->fFileLock, 0u);
  EXPECT_TRUE(a.listed().empty()) << "the file lock gives up the record locks first";
  EXPECT_TRUE(observer.canLock(kHeaderByte, 2)) << "a failed file lock leaves nothing locked";
  EXPECT_TRUE(observer.canLock(recordByte(2), 1));

  ASSERT_EQ(holder.releaseLock(9), 0);
  EXPECT_EQ(a.takeLock(3, 0), 1);
  EXPECT_FALSE(observer.canLock(kHeaderByte, 1));
  EXPECT_FALSE(observer.canLock(kHeaderByte + 1, 1));
  // Record bytes run downwards as record numbers rise, so ten bytes from the byte of record 10
  // cover records 10 to 1.
  EXPECT_TRUE(observer.canLock(recordByte(10), 10)) << "the trial region is released at once";
  // The byte of record 4 itself is free; it is the header byte, held as part of the file lock,
  // that stops the holder.
  EXPECT_EQ(holder.takeLock(2, 4), 0) << "a record lock needs the header byte";
  EXPECT_EQ(holder.takeLock(3, 0), 0);
}

TEST_F(DriverLocks, FileLockCoversRecordsAppendedSinceTheLastCount) {
  FakeArea a(path, true);
  LockPeer appender(path, kTimeout);
  locktest::appendRecords(path, 1);
  // The peer locks a record that the area does not know of yet. A trial over the area's ten
  // counted records would miss that byte and grant the file lock wrongly, so the count has to be
  // renewed first.
  ASSERT_EQ(appender.takeLock(2, 11), 1);
  ASSERT_EQ(a.lpa()->recordCount, 10u);
  EXPECT_EQ(a.takeLock(3, 0), 0);
  EXPECT_EQ(a.lpa()->recordCount, 11u);
}

TEST_F(DriverLocks, FileLockOnAnEmptyTableLocksOnlyItsTwoBytes) {
  std::string empty = dir.file("empty.dbf");
  locktest::writeTable(empty, 0);
  FakeArea a(empty, true);
  LockPeer peer(empty);
  // With no records there is no region to try. A region of length 0 would not do as an empty one,
  // since fcntl takes that length to mean everything from the start offset on.
  EXPECT_EQ(a.takeLock(3, 0), 1);
  EXPECT_FALSE(peer.canLock(kHeaderByte, 1));
  EXPECT_FALSE(peer.canLock(kHeaderByte + 1, 1));
  EXPECT_TRUE(peer.canLock(recordByte(1), 1));
  EXPECT_TRUE(peer.canLock(kHeaderByte + 2, 1));
}

// Under the file lock the header byte is part of it: taking and dropping
// the header byte, or a record lock that would, keeps the file lock whole.
TEST_F(DriverLocks, HeaderByteInsideTheFileLockKeepsTheFileLockWhole) {
  FakeArea a(path, true);
  LockPeer peer(path);
  ASSERT_EQ(a.takeLock(3, 0), 1);
  // The second argument is 0 to take the header byte and 1 to drop it, and a result of 0 means
  // success.
  EXPECT_EQ(SELF_HeaderLock(a.lpa(), 0), 0);
  EXPECT_EQ(SELF_HeaderLock(a.lpa(), 1), 0);
  EXPECT_EQ(a.takeLock(2, 4), 1);
  // File locks of this kind do not count how often a byte was taken: a single unlock frees it. So
  // dropping the header byte must skip the real unlock while the file lock still covers that byte.
  EXPECT_FALSE(peer.canLock(kHeaderByte, 1));

  // The header byte taken on its own account outlives the file lock.
  EXPECT_EQ(SELF_HeaderLock(a.lpa(), 0), 0);
  // The first call frees record 4 and the second the file lock, as "release all" gives up the file
  // lock only when no record is listed.
  EXPECT_EQ(a.releaseLock(-1), 0);
  EXPECT_EQ(a.releaseLock(-1), 0);
  EXPECT_EQ(a.lpa()->fFileLock, 0u);
  EXPECT_FALSE(peer.canLock(kHeaderByte, 1));
  EXPECT_TRUE(peer.canLock(kHeaderByte + 1, 1));
  EXPECT_EQ(SELF_HeaderLock(a.lpa(), 1), 0);
  EXPECT_TRUE(peer.canLock(kHeaderByte, 1));
}

// --- the append lock -------------------------------------------------------

TEST_F(DriverLocks, AppendLockLocksTheNextRecordAndHoldsTheHeaderByte) {
  std::string hundred = dir.file("hundred.dbf");
  locktest::writeTable(hundred, 100);
  FakeArea a(hundred, true);
  LockPeer peer(hundred);
  a.lpa()->recordCount = 97;  // stale: the append lock counts again

  EXPECT_EQ(SELF_AppendLock(a.lpa(), 0), 0);
  EXPECT_EQ(a.lpa()->recordCount, 100u);
  EXPECT_EQ(a.listed(), vector<uint32_t>{101});
  EXPECT_EQ(a.lpa()->fHeaderLock, 1u);
  // The offset is spelled out here to pin the layout apart from the helper: record 101 is at
  // 0xEFFFFFFE - 101 = 0xEFFFFF99, and record 100, the last one in the file, is one byte higher
  // and stays free.
  EXPECT_FALSE(peer.canLock(0xEFFFFFFEull - 101, 1));
  EXPECT_TRUE(peer.canLock(0xEFFFFFFEull - 100, 1));
  EXPECT_FALSE(peer.canLock(kHeaderByte, 1));

  // The header byte is held between the two calls so that no other process can take the same new
  // record number meanwhile. Once it is dropped, the lock on the new record alone protects it.
  EXPECT_EQ(SELF_AppendLock(a.lpa(), 1), 0);
  EXPECT_EQ(a.lpa()->fHeaderLock, 0u);
  EXPECT_TRUE(peer.canLock(kHeaderByte, 1));
  EXPECT_FALSE(peer.canLock(recordByte(101), 1)) << "the new record stays locked";
  EXPECT_TRUE(a.errors.empty());
}

TEST_F(DriverLocks, AppendLockThatCannotLockEndsAfterTheTimeoutWithError1124) {
  FakeArea a(path, true);
  LockPeer peer(path);

  // The new record's byte is held elsewhere.
  ASSERT_TRUE(peer.lock(recordByte(11), 1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(SELF_AppendLock(a.lpa(), 0), 0);
  EXPECT_GE(msSince(start), kTimeout);
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].driverCode, 1124u);
  EXPECT_EQ(a.errors[0].generalCode, 40u);
  // The exact system code is left open, because a refused lock may be reported as EACCES or as
  // EAGAIN.
  EXPECT_NE(a.errors[0].systemCode, 0u);
  EXPECT_EQ(a.errors[0].fileText, path);
  EXPECT_TRUE(a.listed().empty());
  EXPECT_EQ(a.lpa()->fHeaderLock, 0u);
  EXPECT_TRUE(peer.canLock(kHeaderByte, 1)) << "the header byte is let go";
  // Freed so that the second half can fail on the header byte alone, and so that the last probe
  // can show that record 11 was not locked.
  peer.unlock(recordByte(11), 1);

  // The header byte is held elsewhere.
  a.errors.clear();
  ASSERT_TRUE(peer.lock(kHeaderByte, 1));
  start = std::chrono::steady_clock::now();
  EXPECT_NE(SELF_AppendLock(a.lpa(), 0), 0);
  EXPECT_GE(msSince(start), kTimeout);
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].driverCode, 1124u);
  EXPECT_EQ(a.errors[0].fileText, path);
  EXPECT_TRUE(a.listed().empty());
  EXPECT_TRUE(peer.canLock(recordByte(11), 1));
}

// Several processes append to one shared table through the DBF driver with
// these lock methods stacked on it: every append gets a record of its own.
TEST_F(DriverLocks, AppendsOfSeveralProcessesThroughTheDbfDriverLoseNothing) {
  std::string shared = dir.file("log.dbf");
  locktest::writeTable(shared, 0);
  constexpr int kWriters = 3;
  constexpr int kAppends = 30;
  int barrier[2];  // closed by the test when every writer has opened the table
  int ready[2];    // a byte from each writer that has
  ASSERT_EQ(pipe(barrier), 0);
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; w++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A read from the pipe reports its end only when no process holds the write end. A writer
      // that kept its copy would wait for itself forever.
      close(barrier[1]);
      close(ready[0]);
      // The writers queue for the same header byte through 90 appends, so the short timeout of the
      // other tests could run out under plain contention.
      locktest::setLockTimeout(10000);
      zx::rt::AreaOpenOptions options;
      options.shared = true;
      uint32_t index = zx::rt::workspaceOpen(shared, options);
      // The child leaves through _exit so that it does not run the test program's own exit work a
      // second time. A failed check here would not reach the parent, so the exit codes 10 to 13
      // tell which step went wrong.
      if (index == 0) _exit(10);
      WorkArea* lpa = zx::rt::workspaceArea(index);
      locktest::stackLockMethods(lpa);
      char go = 1;
      (void)!write(ready[1], &go, 1);
      (void)!read(barrier[0], &go, 1);  // returns at the test's close
      const HostServices* host = HostServicesGet();
      for (int i = 1; i <= kAppends; i++) {
        if (SELF_Append(lpa, 1) != 0) _exit(11);
        // The writer's letter and the running number make each name unique, from A1 to C30, so a
        // lost or overwritten record can be told by its name.
        std::string name = std::string(1, static_cast<char>('A' + w)) + std::to_string(i);
        Item value{};
        host->putString(&value, name.c_str(), name.size());
        int32_t written = SELF_WriteField(lpa, 1, &value);
        host->releaseValue(&value);
        if (written != 0 || SELF_CommitRecord(lpa) != 0) _exit(12);
      }
      _exit(zx::rt::workspaceClose(index) == 0 ? 0 : 13);
    }
    writers.push_back(pid);
  }
  // Opening reads the header; the writers open before anyone appends.
  close(barrier[0]);
  // With the parent's write end closed, a writer that dies early makes the reads below end instead
  // of hanging.
  close(ready[1]);
  char byte;
  for (int w = 0; w < kWriters; w++) (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  // Closing the last write end wakes the waiting writers together, which makes their appends
  // compete.
  close(barrier[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }

  std::ifstream in(shared, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), locktest::kHeaderLength);
  uint32_t count = 0;
  // The record count is stored from its lowest byte up at offsets 4 to 7, so the loop starts at
  // the top byte: 5A 00 00 00 gives 0x5A, which is 90.
  for (int i = 3; i >= 0; i--) count = count << 8 | static_cast<uint8_t>(bytes[4 + i]);
  EXPECT_EQ(count, uint32_t{kWriters * kAppends});
  // The extra byte is the one that follows the last record. A gap or a doubled record would change
  // the size.
  EXPECT_EQ(bytes.size(), locktest::kHeaderLength + count * locktest::kRecordLength + 1);
  std::set<std::string> names;
  for (uint32_t r = 0; r < count; r++) {
    // A record starts with its deletion flag, which the + 1 skips; the rest is the name, padded
    // with blanks that the next step cuts off.
    std::string name = bytes.substr(locktest::kHeaderLength + r * locktest::kRecordLength + 1,
                                    locktest::kRecordLength - 1);
    names.insert(name.substr(0, name.find(' ')));
  }
  std::set<std::string> expected;
  for (int w = 0; w < kWriters; w++)
    for (int i = 1; i <= kAppends; i++)
      expected.insert(std::string(1, static_cast<char>('A' + w)) + std::to_string(i));
  // The set drops duplicates, so together with the count of 90 this shows that no append overwrote
  // another and none was written twice.
  EXPECT_EQ(names, expected);
}

// --- the header byte and the lock timeout ----------------------------------

TEST_F(DriverLocks, BusyHeaderByteIsWaitedForUntilTheTimeout) {
  FakeArea a(path, true);
  LockPeer peer(path);
  ASSERT_TRUE(peer.lock(kHeaderByte, 1));

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SELF_HeaderLock(a.lpa(), 0), 1);
  EXPECT_GE(msSince(start), kTimeout);
  EXPECT_EQ(a.lpa()->fHeaderLock, 0u);
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].driverCode, 1124u);
  EXPECT_EQ(a.errors[0].generalCode, 40u);
  EXPECT_EQ(a.errors[0].fileText, path);
  EXPECT_EQ(a.errors[0].subsystem, "MDX");

  // A record lock waits as long, then reports "not locked" without an error.
  EXPECT_EQ(a.takeLock(2, 3), 0);
  // The count is still the one error of the header lock above.
  EXPECT_EQ(a.errors.size(), 1u);

  // A byte let go within the timeout is had.
  locktest::setLockTimeout(5000);
  // The peer has held the byte since the start of the test and lets go while the call below is
  // already waiting, well inside the longer timeout.
  peer.unlockLater(kHeaderByte, 1, 100);
  EXPECT_EQ(lockLockHeaderByte(a.lpa()->tableHandle), 1);
  // The byte must be free again, or the peer could not take it for the timeout 0 case.
  lockUnlockHeaderByte(a.lpa()->tableHandle);

  // Timeout 0: the immediate attempts only.
  locktest::setLockTimeout(0);
  EXPECT_EQ(lockTimeout(), 0);
  ASSERT_TRUE(peer.lock(kHeaderByte, 1));
  EXPECT_EQ(lockLockHeaderByte(a.lpa()->tableHandle), 0);
}

TEST_F(DriverLocks, TimeoutSettingThatIsNoNumberGivesTheDefault) {
  const HostServices* host = HostServicesGet();
  struct Case {
    const char* what;
    Item value;
    int32_t timeout;
  };
  Item text{}, none{}, whole{}, fraction{}, negative{};
  host->putString(&text, "soon", 4);
  host->putInteger(&whole, 1234);
  host->putNumber(&fraction, 250.9, 10, 1);
  host->putInteger(&negative, -5);
  // Text and an empty value give the default of 5000. A fraction is cut and not rounded, so 250.9
  // gives 250, and a negative number becomes 0, not the default.
  for (const Case& c : {Case{"string", text, 5000}, Case{"none", none, 5000},
                        Case{"integer", whole, 1234}, Case{"float", fraction, 250},
                        Case{"negative", negative, 0}}) {
    // The setter takes a pointer to a changeable value, so each case passes a copy. The string
    // belongs to text and is released once, after the loop.
    Item value = c.value;
    locktest::setLockTimeoutValue(&value);
    EXPECT_EQ(lockTimeout(), c.timeout) << c.what;
  }
  host->releaseValue(&text);
}

// --- plain fcntl locks of other programs ----------------------------------

TEST_F(DriverLocks, PlainFcntlLocksOfAnotherProcessConflictWithOurs) {
  // F_OFD_SETLK locks belong to the open file and F_SETLK locks to the process, but the system
  // lets the two kinds conflict with each other. A new area and peer in each round start without
  // locks.
  for (FcntlKind kind : {FcntlKind::OpenFile, FcntlKind::Process}) {
    SCOPED_TRACE(kind == FcntlKind::OpenFile ? "F_OFD_SETLK" : "F_SETLK");
    FakeArea a(path, true);
    LockPeer peer(path);
    ASSERT_TRUE(peer.fcntlLock(kind, recordByte(9), 1));
    EXPECT_EQ(a.takeLock(2, 9), 0);
    EXPECT_EQ(a.takeLock(2, 8), 1);
    EXPECT_FALSE(peer.fcntlCanLock(kind, recordByte(8), 1));
    // The peer's record 9 blocks the file lock. The failed attempt leaves the header byte free,
    // which lets the peer take it next.
    EXPECT_EQ(a.takeLock(3, 0), 0);

    ASSERT_TRUE(peer.fcntlLock(kind, kHeaderByte, 1));
    EXPECT_EQ(SELF_HeaderLock(a.lpa(), 0), 1);
    // The refused record and file locks report through their result alone, so the header lock
    // accounts for the single error.
    EXPECT_EQ(a.errors.size(), 1u);
  }
}

// --- the lock list ---------------------------------------------------------

TEST_F(DriverLocks, LockListKeepsLockingOrderAndFailsCleanlyWithoutMemory) {
  std::string big = dir.file("big.dbf");
  locktest::writeTable(big, 300);
  FakeArea a(big, true);
  vector<uint32_t> expected;
  // This locks 43 records from 300 down to 6. Falling numbers show that the list keeps the locking
  // order and does not sort.
  for (int n = 300; n >= 1; n -= 7) {
    ASSERT_EQ(a.takeLock(2, n), 1);
    expected.push_back(static_cast<uint32_t>(n));
  }
  EXPECT_EQ(a.listed(), expected);
  // Entry 20 is record 300 - 20 * 7 = 160. Taking it from the middle must close the gap without
  // reordering the rest.
  ASSERT_EQ(a.releaseLock(expected[20]), 0);
  expected.erase(expected.begin() + 20);
  EXPECT_EQ(a.listed(), expected);

  // What is listed, after removals and additions above and below the rest.
  ASSERT_EQ(a.releaseLock(300), 0);
  ASSERT_EQ(a.takeLock(2, 299), 1);
  ASSERT_EQ(a.takeLock(2, 2), 1);
  // Records 300 and 160 were released, while 1 and 301 were never locked and lie below and above
  // everything listed.
  for (uint32_t n : {300u, 160u, 1u, 301u})
    EXPECT_FALSE(lockListFind(a.lpa(), n)) << n;
  for (uint32_t n : {299u, 293u, 6u, 2u})
    EXPECT_TRUE(lockListFind(a.lpa(), n)) << n;

  // Without memory for the list the record is not locked.
  FakeArea b(path, true, 8);
  LockPeer peer(path);
  HostServices failing = *zxHost();
  // Only the allocator is replaced in this copy of the host table; the other services keep
  // working, so the failure comes from the list alone.
  failing.allocate = [](size_t) -> void* { return nullptr; };
  const HostServices* before = zxHost();
  zxHostOverride(&failing);
  int first = b.takeLock(2, 3);
  int viaMethod1 = b.takeLock(1, 4);
  // The real table is put back before anything is checked, since the override points to a local
  // object and later code needs a working allocator.
  zxHostOverride(before);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(viaMethod1, 0);
  EXPECT_TRUE(b.listed().empty());
  EXPECT_TRUE(peer.canLock(recordByte(3), 1));
  EXPECT_TRUE(peer.canLock(recordByte(4), 1));
}

// --- the record count ------------------------------------------------------

TEST_F(DriverLocks, CountRecordsFollowsTheFileSize) {
  FakeArea a(path, true);
  struct Case {
    uintmax_t size;
    uint32_t recordLength;
    uint32_t count;
  };
  uintmax_t full = std::filesystem::file_size(path);
  // The full file has one byte after its last record, so full - 1 still holds ten whole records,
  // while full - 2 cuts into the tenth and gives 9. A size of 20 is shorter than the header and
  // must give 0 instead of wrapping below zero. A record length of 0 cannot be divided by, and the
  // old count stays.
  for (Case c : {Case{full, locktest::kRecordLength, 10}, Case{full - 1, locktest::kRecordLength, 10},
                 Case{full - 2, locktest::kRecordLength, 9}, Case{locktest::kHeaderLength, locktest::kRecordLength, 0},
                 Case{20, locktest::kRecordLength, 0}, Case{full, 0, 1234}}) {
    std::filesystem::resize_file(path, c.size);
    a.lpa()->recordLength = c.recordLength;
    // A count that no file size here yields, so that a count left alone can be told from one taken
    // anew.
    a.lpa()->recordCount = 1234;
    lockCountRecords(a.lpa());
    EXPECT_EQ(a.lpa()->recordCount, c.count) << "size " << c.size << " length " << c.recordLength;
  }
}

}  // namespace
