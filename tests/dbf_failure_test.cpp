// Failures of the file system under the DBF driver (injected through the
// runtime's system-call table): each is reported with the file's name, and
// nothing already in the table is lost.
#include <cerrno>

#include "runtime/syscalls.h"
#include "tests/support/dbf_support.h"

namespace {

using dbftest::DbfTest;
using dbftest::errorOf;

bool failWrites = false;  // pwrite fails with ENOSPC while set
bool shortReads = false;  // pread finds the end of the file while set

ssize_t faultyWrite(int fd, const void* buffer, size_t length, off_t position) {
  if (failWrites) {
    errno = ENOSPC;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

ssize_t faultyRead(int fd, void* buffer, size_t length, off_t position) {
  if (shortReads) return 0;
  return zx::rt::defaultSyscalls().pread(fd, buffer, length, position);
}

class FailureTest : public DbfTest {
 protected:
  void SetUp() override {
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = faultyWrite;
    zx::rt::syscalls().pread = faultyRead;
    failWrites = shortReads = false;
    path = makePeople("f.dbf", 2);
    t = zx::openTable(path);
  }
  void TearDown() override {
    failWrites = shortReads = false;
    DbfTest::TearDown();
    zx::rt::syscalls() = saved;
  }
  zx::rt::Syscalls saved;
  std::string path;
  zx::Table t;
};

TEST_F(FailureTest, AFailedAppendLeavesTheTableAsItWas) {
  std::string before = dbftest::readBytes(path);
  failWrites = true;
  std::string err = errorOf([&] { t.append(); });
  failWrites = false;
  EXPECT_NE(err.find("cannot be appended"), std::string::npos) << err;
  EXPECT_NE(err.find("f.dbf"), std::string::npos) << err;
  EXPECT_NE(err.find("No space left"), std::string::npos) << err;
  EXPECT_EQ(t.reccount(), 2u);
  t.close();
  EXPECT_EQ(dbftest::readBytes(path), before);
}

TEST_F(FailureTest, AFailedCommitKeepsTheChangeForTheNextTry) {
  t.go(1);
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

TEST_F(FailureTest, AShortReadIsAnError) {
  t.close();
  std::string big = makePeople("big.dbf", 1500);
  // A jump, a scan into records not yet read ahead, and a shared table's direct read.
  struct Case {
    bool shared;        // open mode
    uint32_t before;    // record to stand on first
    uint32_t recno;     // record whose read fails
  } cases[] = {{false, 1, 1400}, {false, 1400, 1401}, {true, 1, 2}};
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

}  // namespace
