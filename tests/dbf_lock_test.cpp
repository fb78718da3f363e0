// Locks of the DBF driver between two handles on one shared table (the
// host's locks belong to a handle, so two work areas exclude each other
// as two processes do): record locks, the file lock, appends, and changes
// that are refused without a lock.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "host/lock_protocol.h"
#include "host/services.h"

#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

class LockTest : public DbfTest {
 protected:
  void SetUp() override {
    zx::setSetting(200, 20);  // a busy header byte is waited for 20 ms, not the default 5 s
    path = makePeople("l.dbf", 3);
    a = zx::openTable(path, dbftest::options("A", true, false, "DBF"));
    b = zx::openTable(path, dbftest::options("B", true, false, "DBF"));
  }
  std::string path;
  zx::Table a, b;
};

TEST_F(LockTest, RecordLocksExcludeEachOther) {
  EXPECT_TRUE(a.lock(1));
  EXPECT_FALSE(b.lock(1));
  EXPECT_TRUE(b.lock(2));
  EXPECT_TRUE(a.lock(3, true));
  EXPECT_EQ(a.locks(), (std::vector<uint32_t>{1, 3}));
  EXPECT_TRUE(a.lock(2) == false);
  EXPECT_EQ(a.locks(), (std::vector<uint32_t>{1, 3}));  // a failed lock keeps the others
  b.unlock();
  EXPECT_TRUE(a.lock(2));  // method 1 leaves only this one
  EXPECT_EQ(a.locks(), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(b.lock(3, true));
  EXPECT_TRUE(b.lock(1, true));
  EXPECT_EQ(a.recno(), 1u);
  EXPECT_FALSE(a.lock());  // the current record, held by b
  EXPECT_FALSE(a.lock(99));  // no such record
}

TEST_F(LockTest, FileLockNeedsEveryRecordFree) {
  EXPECT_TRUE(b.lock(2));
  EXPECT_FALSE(a.lockFile());
  b.unlock();
  EXPECT_TRUE(a.lockFile());
  EXPECT_FALSE(b.lock(1));
  std::string err = errorOf([&] { b.append(); });
  EXPECT_NE(err.find("locked"), std::string::npos) << err;
  a.go(1);
  a.put("NAME", "under file");  // the file lock covers every record
  a.unlock();
  EXPECT_TRUE(b.lock(1));
  EXPECT_EQ(b.get("NAME").string(), "under file");  // read again after the lock
}

TEST_F(LockTest, ChangesWithoutALockAreRefused) {
  a.go(2);
  std::string before = zx::test::readBytes(path);
  for (auto change : {+[](zx::Table& t) { t.put("AGE", 1); }, +[](zx::Table& t) { t.remove(); }}) {
    std::string err = errorOf([&] { change(a); });
    EXPECT_NE(err.find("not locked"), std::string::npos) << err;
    EXPECT_NE(err.find("l.dbf"), std::string::npos) << err;
  }
  EXPECT_EQ(zx::test::readBytes(path), before);
  ASSERT_TRUE(a.lock());
  a.put("AGE", 1);
  a.commit();
  b.go(2);
  EXPECT_EQ(b.get("AGE"), zx::Value(1));
}

TEST_F(LockTest, AppendsOfOneHandleAreSeenByTheOther) {
  a.append();
  a.put("NAME", "new");
  a.commit();
  EXPECT_EQ(b.reccount(), 4u);
  b.bottom();
  EXPECT_EQ(b.recno(), 4u);
  EXPECT_EQ(b.get("NAME").string(), "new       ");
  EXPECT_FALSE(b.lock(4));  // the appender still holds its record
  b.append();
  EXPECT_EQ(b.recno(), 5u);
  EXPECT_EQ(a.reccount(), 5u);
}

// The header byte is waited for as long as the lock protocol's timeout
// rule says: a setting that holds no number waits the default, a negative
// one only makes the immediate attempts.
TEST_F(LockTest, TheHeaderByteIsWaitedForByTheProtocolsTimeoutRule) {
  const HostServices* host = HostServicesGet();
  int32_t other = host->openFile(path.c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, nullptr, nullptr);
  ASSERT_GT(other, 0);
  ASSERT_EQ(host->lockRegion(other, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH), 1);

  zx::setSetting(200, zx::Value(-5));
  EXPECT_FALSE(a.lock(1));

  zx::setSetting(200, zx::Value("soon"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host->unlockRegion(other, LOCK_HEADER_BYTE, LOCK_HEADER_LENGTH);
  });
  EXPECT_TRUE(a.lock(1));
  release.join();
  host->closeFile(other);
}

TEST_F(DbfTest, AppendsOfSeveralProcessesLoseNothing) {
  std::string path = makePeople("log.dbf", 0);
  constexpr int kWriters = 3, kAppends = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        zx::Table t = zx::openTable(path, dbftest::options("LOG", true));
        for (int i = 0; i < kAppends; ++i) {
          t.append();
          t.put("NAME", std::string(1, static_cast<char>('A' + w)) + std::to_string(i));
          t.commit();
        }
        t.close();
      } catch (const zx::Error&) {
        code = 1;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  zx::Table t = zx::openTable(path, dbftest::dbfOpen());
  EXPECT_EQ(t.reccount(), static_cast<uint32_t>(kWriters * kAppends));
  std::set<std::string> names;
  for (t.top(); !t.eof(); t.skip()) names.insert(t.get("NAME").string());
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kAppends));
}

}  // namespace
