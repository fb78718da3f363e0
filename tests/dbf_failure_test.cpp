// Failures of the file system under the DBF driver, and of a create on
// ZELTIX (injected through the runtime's system-call table): each is
// reported with the file's name, and nothing already in the table is lost.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "host/lock_protocol.h"
#include "runtime/io_cache.h"
#include "runtime/syscalls.h"
#include "tests/support/dbf_support.h"
#include "tests/support/dying_writes.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

bool failWrites = false;  // pwrite fails with ENOSPC while set
bool shortReads = false;  // pread finds the end of the file while set
int failWrite = -1;       // >= 0: only that pwrite, counted from 0, fails with EIO
int failRead = -1;        // >= 0: only that pread, counted from 0, finds the end of the file
int writesSeen = 0, readsSeen = 0;

ssize_t faultyWrite(int fd, const void* buffer, size_t length, off_t position) {
  if (failWrites) {
    errno = ENOSPC;
    return -1;
  }
  if (failWrite >= 0 && writesSeen++ == failWrite) {
    errno = EIO;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

ssize_t faultyRead(int fd, void* buffer, size_t length, off_t position) {
  if (shortReads || (failRead >= 0 && readsSeen++ == failRead)) return 0;
  return zx::rt::defaultSyscalls().pread(fd, buffer, length, position);
}

// Fails the k-th write (or read) from now on, once.
void failWriteNumber(int k) { failWrite = k, writesSeen = 0; }
void failReadNumber(int k) { failRead = k, readsSeen = 0; }
void failNothing() { failWrite = failRead = -1; }

class FailureTest : public DbfTest {
 protected:
  void SetUp() override {
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = faultyWrite;
    zx::rt::syscalls().pread = faultyRead;
    failWrites = shortReads = false;
    failNothing();
    path = makePeople("f.dbf", 2);
    t = zx::openTable(path, dbftest::dbfOpen());
  }
  void TearDown() override {
    failWrites = shortReads = false;
    failNothing();
    DbfTest::TearDown();
    zx::rt::syscalls() = saved;
  }
  zx::rt::Syscalls saved;
  std::string path;
  zx::Table t;
};

// An exclusive table's appends wait in memory and reach the file at the
// flush (or close): a write that fails there is reported naming the file,
// and the file is as it was; a shared table's append writes at once.
TEST_F(FailureTest, AFailedAppendLeavesTheTableAsItWas) {
  std::string before = zx::test::readBytes(path);
  t.append();
  t.put("NAME", "NEW");
  failWrites = true;
  std::string err = errorOf([&] { t.flush(); });
  EXPECT_NE(err.find("records 3 to 3 cannot be written"), std::string::npos) << err;
  EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;
  EXPECT_NE(err.find("No space left"), std::string::npos) << err;
  EXPECT_NE(errorOf([&] { t.close(); }), "");
  failWrites = false;
  EXPECT_EQ(zx::test::readBytes(path), before);

  t = zx::openTable(path, dbftest::options("F", true));
  failWrites = true;
  err = errorOf([&] { t.append(); });
  failWrites = false;
  EXPECT_NE(err.find("cannot be appended"), std::string::npos) << err;
  EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;
  EXPECT_EQ(t.reccount(), 2u);
  t.close();
  EXPECT_EQ(zx::test::readBytes(path), before);
}

// A shared table's changed record is written at its commit: a write that
// fails there keeps the change in the buffer for the next try.
TEST_F(FailureTest, AFailedCommitKeepsTheChangeForTheNextTry) {
  t.close();
  t = zx::openTable(path, dbftest::options("F", true));
  t.go(1);
  t.lock(1);
  t.put("AGE", 77);
  failWrites = true;
  std::string err = errorOf([&] { t.skip(); });
  failWrites = false;
  EXPECT_NE(err.find("record 1 cannot be written"), std::string::npos) << err;
  EXPECT_EQ(t.recno(), 1u);  // the move did not happen
  t.skip();
  EXPECT_EQ(t.recno(), 2u);
  t.go(1);
  EXPECT_EQ(t.get("AGE"), zx::Value(77));
}

// An exclusive table's changed records wait in the page cache for the
// flush or the close.  A write that fails at the flush is reported naming
// the file, and the changes stay for the next flush; one that fails at the
// close is reported too, and the file keeps each record whole as it was.
TEST_F(FailureTest, AFailedWriteOfWaitingChangesIsReportedAndKeepsThem) {
  const std::string before = zx::test::readBytes(path);
  t.go(1);
  t.put("AGE", 77);
  t.go(2);
  t.put("AGE", 88);
  t.go(1);
  EXPECT_EQ(zx::test::readBytes(path), before);
  failWrites = true;
  std::string err = errorOf([&] { t.flush(); });
  failWrites = false;
  EXPECT_NE(err.find("changed records cannot be written"), std::string::npos) << err;
  EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;
  EXPECT_NE(err.find("No space left"), std::string::npos) << err;
  EXPECT_EQ(zx::test::readBytes(path), before);
  EXPECT_EQ(errorOf([&] { t.flush(); }), "");
  t.put("AGE", 99);
  failWrites = true;
  err = errorOf([&] { t.close(); });
  failWrites = false;
  EXPECT_NE(err.find("changed records cannot be written"), std::string::npos) << err;
  EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;

  t = zx::openTable(path, dbftest::dbfOpen());
  t.go(1);
  EXPECT_EQ(t.get("AGE"), zx::Value(77));
  t.go(2);
  EXPECT_EQ(t.get("AGE"), zx::Value(88));
  EXPECT_EQ(t.checkTable(), std::vector<std::string>{});
}

TEST_F(FailureTest, AShortReadIsAnError) {
  t.close();
  std::string big = makePeople("big.dbf", 5000);
  // A jump, a scan into records not yet read ahead (past the first window
  // of 64 KiB), and a shared table's direct read.
  struct Case {
    bool shared;        // open mode
    uint32_t before;    // record to stand on first
    uint32_t recno;     // record whose read fails
  } cases[] = {{false, 1, 4000}, {false, 4000, 4001}, {true, 1, 2}};
  for (const Case& c : cases) {
    zx::Table b = zx::openTable(big, dbftest::options("BIG", c.shared));
    b.go(c.before);
    shortReads = true;
    std::string err = errorOf([&] { b.go(c.recno); });
    shortReads = false;
    EXPECT_NE(err.find("record " + std::to_string(c.recno) + " cannot be read in full"), std::string::npos) << err;
    EXPECT_TRUE(b.eof());
    b.go(c.recno);
    EXPECT_EQ(b.get("NAME").string(), ("NAME" + std::to_string(c.recno) + "      ").substr(0, 10));
    b.close();
  }
}

// What a crash would leave now: a header that counts no more records than
// the file holds, so the table still opens.
bool headerFitsFile(const std::string& path) {
  std::string b = zx::test::readBytes(path);
  return b.size() >= 12 &&
         dbftest::le16(b, 8) + static_cast<uint64_t>(dbftest::le32(b, 4)) * dbftest::le16(b, 10) <= b.size();
}

// The IDs of the records not marked deleted, in record order.
std::vector<int> liveIds(zx::Table& t) {
  std::vector<int> ids;
  for (t.top(); !t.eof(); t.skip())
    if (!t.deleted()) ids.push_back(static_cast<int>(t.get("ID").number()));
  return ids;
}

TEST_F(FailureTest, AFailedPackKeepsEveryRecordOnce) {
  t.close();
  // Records of 1006 bytes: the pack moves them in three chunks.
  std::string big = dir.file("pack.dbf");
  zx::createTable(big, {{"ID", 'N', 5}, {"A", 'C', 250}, {"B", 'C', 250}, {"C", 'C', 250}, {"D", 'C', 250}}, dbftest::dbfCreate());
  std::vector<int> kept;
  {
    zx::Table b = zx::openTable(big, dbftest::options("BIG"));
    for (int i = 1; i <= 600; ++i) {
      b.append();
      b.put("ID", i);
      if (i == 1 || i == 300) b.remove();
      else kept.push_back(i);
    }
    b.close();
  }
  const std::string before = zx::test::readBytes(big);
  // Every write of the pack in turn, then every read, fails once.
  for (void (*fail)(int) : {failWriteNumber, failReadNumber}) {
    for (int k = 0;; ++k) {
      zx::test::writeBytes(big, before);
      zx::Table b = zx::openTable(big, dbftest::options("BIG"));
      fail(k);
      std::string err = errorOf([&] { b.pack(); });
      failNothing();
      EXPECT_TRUE(headerFitsFile(big)) << "failure " << k << ": " << err;
      b.close();
      b = zx::openTable(big, dbftest::options("BIG"));
      EXPECT_EQ(liveIds(b), kept) << "failure " << k << ": " << err;
      b.pack();
      EXPECT_EQ(b.reccount(), kept.size()) << "failure " << k;
      EXPECT_EQ(liveIds(b), kept) << "failure " << k;
      b.close();
      if (err.empty()) break;
      EXPECT_NE(err.find("pack.dbf"), std::string::npos) << err;
    }
  }
}

TEST_F(FailureTest, AFailedZapLosesNothing) {
  t.close();
  const std::string before = zx::test::readBytes(path);
  for (int k = 0;; ++k) {
    zx::test::writeBytes(path, before);
    t = zx::openTable(path, dbftest::dbfOpen());
    failWriteNumber(k);
    std::string err = errorOf([&] { t.zap(); });
    failNothing();
    EXPECT_TRUE(headerFitsFile(path)) << "failure " << k << ": " << err;
    t.close();
    t = zx::openTable(path, dbftest::dbfOpen());
    // Either the zap is done or nothing of the table is lost.
    EXPECT_TRUE(t.reccount() == 0 || zx::test::readBytes(path) == before) << "failure " << k << ": " << err;
    t.close();
    if (err.empty()) break;
    EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;
  }
}

int rawHandle = -1;            // a second open file description of the table
bool appendLockedAtCut = false;

// Whether the header byte (the append lock) is held by another description.
int lockCheckingTruncate(int fd, off_t size) {
  struct flock lk{};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(LOCK_HEADER_BYTE);
  lk.l_len = 1;
  appendLockedAtCut = fcntl(rawHandle, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
  return zx::rt::defaultSyscalls().ftruncate(fd, size);
}

TEST_F(FailureTest, AFailedSharedAppendIsCutBackUnderTheAppendLock) {
  t.close();
  std::string before = zx::test::readBytes(path);
  rawHandle = open(path.c_str(), O_RDONLY);
  ASSERT_GE(rawHandle, 0);
  zx::rt::syscalls().ftruncate = lockCheckingTruncate;
  // The record write fails, or the header write after it.
  for (int k : {0, 1}) {
    t = zx::openTable(path, dbftest::options("S", true));
    appendLockedAtCut = false;
    failWriteNumber(k);
    std::string err = errorOf([&] { t.append(); });
    failNothing();
    EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;
    EXPECT_TRUE(appendLockedAtCut) << "write " << k << ": the file was cut back after the append lock was released";
    EXPECT_TRUE(t.locks().empty()) << "write " << k << ": the lock of the record not added is still held";
    t.close();
    EXPECT_EQ(zx::test::readBytes(path), before) << "write " << k;
  }
  close(rawHandle);
}

TEST_F(FailureTest, AFailedCreateOrSortLeavesNoFiles) {
  std::string memoTable = dir.file("m.dbf");
  zx::createTable(memoTable, {{"ID", 'N', 3}, {"T", 'M'}}, dbftest::dbfCreate());
  zx::Table m = zx::openTable(memoTable, dbftest::options("M"));
  for (int i = 3; i >= 1; --i) {
    m.append();
    m.put("ID", i);
  }
  m.commit();
  struct Step {
    const char* name;               // table made
    std::function<void()> make;     // makes it
  } steps[] = {
      {"c.dbf", [&] { zx::createTable(dir.file("c.dbf"), {{"ID", 'N', 3}, {"T", 'M'}}, dbftest::dbfCreate()); }},
      {"z.dbf", [&] { zx::createTable(dir.file("z.dbf"), {{"ID", 'N', 3}, {"T", 'M'}}, dbftest::createOptions(0, "ZELTIX")); }},
      {"s.dbf", [&] { m.sortTo(dir.file("s.dbf"), "ID"); }},
  };
  for (const Step& s : steps) {
    for (int k = 0;; ++k) {
      failWriteNumber(k);
      std::string err = errorOf(s.make);
      failNothing();
      if (err.empty()) break;
      std::string base = dir.file(std::string(s.name, 1));
      EXPECT_FALSE(zx::test::fileExists(base + ".dbf")) << s.name << " failure " << k << ": " << err;
      EXPECT_FALSE(zx::test::fileExists(base + ".dbt")) << s.name << " failure " << k << ": " << err;
    }
  }
}

/* ---- changes waiting in the page cache, stopped at any write ---- */

class WaitingChangesCrashTest : public DbfTest {
 protected:
  void SetUp() override {
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = zx::test::dyingWrite;
    zx::rt::syscalls().ftruncate = zx::test::dyingTruncate;
  }
  void TearDown() override {
    zx::test::writesBeforeDeath = -1;
    zx::rt::syscalls() = saved;
    zx::rt::setPageCacheLimit(zx::rt::kDefaultPageCacheLimit);
    DbfTest::TearDown();
  }
  zx::rt::Syscalls saved;
};

// Records of 100 bytes, so that many lie across two pages, in a table of
// more than one write's worth of pages: every record gets a new text, in
// record order (the read-ahead window and the cache) or scattered (jumps),
// with a cache of its own size or one so small that the changes are
// written while they are made; the process dies after k writes (every k,
// or every step-th where the changes take many writes).  Reopened, every
// record reads its old text or its new one, never part of each.
TEST_F(WaitingChangesCrashTest, EveryRecordReadsWholeAfterADeathAtAnyWrite) {
  constexpr uint32_t n = 3000;
  const std::string path = dir.file("w.dbf");
  zx::createTable(path, {{"ID", 'N', 6, 0}, {"TEXT", 'C', 93, 0}}, dbftest::dbfCreate());
  {
    zx::Table t = zx::openTable(path, dbftest::dbfOpen());
    for (uint32_t i = 1; i <= n; ++i) {
      t.append();
      t.put("ID", static_cast<int>(i));
      t.put("TEXT", std::string(93, 'a'));
    }
    t.close();
  }
  const std::string made = zx::test::readBytes(path);
  struct Case {
    const char* what;
    bool scattered;
    size_t cacheBytes;
    int step;
  } cases[] = {{"in order, flushed at the close", false, zx::rt::kDefaultPageCacheLimit, 1},
               {"scattered, flushed at the close", true, zx::rt::kDefaultPageCacheLimit, 1},
               {"scattered, written to make room", true, 0, 97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zx::rt::setPageCacheLimit(c.cacheBytes);
    bool completed = false;
    for (int k = 0; !completed && k < 20000; k += c.step) {
      SCOPED_TRACE("writes before the death: " + std::to_string(k));
      zx::test::writeBytes(path, made);
      {
        zx::Table t = zx::openTable(path, dbftest::dbfOpen());
        zx::test::died = false;
        zx::test::writesBeforeDeath = k;
        errorOf([&] {
          for (uint32_t i = 0; i < n; ++i) {
            t.go(c.scattered ? i * 7919 % n + 1 : i + 1);
            t.put("TEXT", std::string(93, 'b'));
          }
        });
        errorOf([&] { t.close(); });
        zx::test::writesBeforeDeath = -1;
        completed = !zx::test::died;
      }
      zx::Table t = zx::openTable(path, dbftest::dbfOpen());
      ASSERT_EQ(t.reccount(), n);
      uint32_t changed = 0;
      for (uint32_t r = 1; r <= n; ++r) {
        t.go(r);
        const std::string text = t.get("TEXT").string();
        ASSERT_EQ(t.get("ID").number(), r);
        ASSERT_TRUE(text == std::string(93, 'a') || text == std::string(93, 'b')) << "record " << r << ": " << text;
        changed += text[0] == 'b';
      }
      if (completed) {
        EXPECT_EQ(changed, n);
      }
      t.close();
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
