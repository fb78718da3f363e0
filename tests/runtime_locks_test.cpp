// Tests of the byte-range lock services: conflicts between two handles of
// one process and between processes, the rules for regions a handle
// already holds, closing that drops only the closed handle's locks,
// refused and interrupted lock calls, and bad arguments.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/lock_protocol.h"
#include "runtime/syscalls.h"
#include "tests/support/io_support.h"

namespace {

using zx::test::ioHost;

constexpr uint64_t kHeader = LOCK_HEADER_BYTE;  // the dBASE IV header lock byte

class RuntimeLocks : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("locks.dbf");
    zx::test::writeBytes(path, "table");
    a = open();
    b = open();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
  }
  void TearDown() override {
    ioHost().closeFile(a);
    ioHost().closeFile(b);
  }
  int32_t open(uint32_t mode = HOST_OPEN_SHARED | HOST_OPEN_READWRITE) {
    return ioHost().openFile(path.c_str(), "", mode, nullptr, nullptr);
  }
  static int32_t lock(int32_t h, uint64_t pos, uint64_t len) { return ioHost().lockRegion(h, pos, len); }
  static int32_t unlock(int32_t h, uint64_t pos, uint64_t len) { return ioHost().unlockRegion(h, pos, len); }
  static int32_t failure() { return ioHost().lockFailureCode(0, 0, 0); }

  zx::test::TempDir dir;
  std::string path;  // the shared file
  int32_t a = -1;    // two handles of it
  int32_t b = -1;
};

TEST_F(RuntimeLocks, TwoHandlesOfOneProcessConflict) {
  EXPECT_EQ(lock(a, kHeader, 1), 1);
  EXPECT_EQ(lock(b, kHeader, 1), 0);
  EXPECT_TRUE(failure() == EAGAIN || failure() == EACCES) << failure();
  EXPECT_EQ(lock(b, kHeader - 7, 1), 1);    // another record byte is free
  EXPECT_EQ(lock(a, kHeader - 7, 1), 0);
  EXPECT_EQ(lock(b, kHeader - 100, 100), 0);  // a trial over all records meets record 7
  EXPECT_EQ(unlock(a, kHeader, 1), 1);
  EXPECT_EQ(lock(b, kHeader, 1), 1);
  EXPECT_EQ(unlock(b, kHeader, 1), 1);
  EXPECT_EQ(unlock(b, kHeader - 7, 1), 1);
  EXPECT_EQ(lock(a, kHeader - 100, 100), 1);
  EXPECT_EQ(unlock(a, kHeader - 100, 100), 1);
}

TEST_F(RuntimeLocks, RegionsAHandleHolds) {
  // The same region again is granted; an overlapping other region is not,
  // so the header byte can never be cut out of a held file lock.
  EXPECT_EQ(lock(a, kHeader, 2), 1);
  EXPECT_EQ(lock(a, kHeader, 2), 1);
  EXPECT_EQ(lock(a, kHeader, 1), 0);
  EXPECT_EQ(failure(), EDEADLK);
  EXPECT_EQ(lock(a, kHeader + 1, 4), 0);
  EXPECT_EQ(lock(a, kHeader - 1, 1), 1);  // adjacent, not overlapping
  EXPECT_EQ(unlock(a, kHeader, 1), 0);    // not a held region
  EXPECT_EQ(failure(), EINVAL);
  EXPECT_EQ(lock(b, kHeader + 1, 1), 0);  // both bytes still held
  EXPECT_EQ(lock(b, kHeader, 1), 0);
  EXPECT_EQ(unlock(a, kHeader, 2), 1);
  EXPECT_EQ(unlock(a, kHeader, 2), 0);    // released once
  EXPECT_EQ(lock(b, kHeader, 2), 1);
  EXPECT_EQ(lock(b, kHeader - 1, 1), 0);  // a still holds that one
}

TEST_F(RuntimeLocks, ClosingDropsOnlyThatHandlesLocks) {
  int32_t c = open();
  ASSERT_GT(c, 0);
  ASSERT_EQ(lock(a, kHeader - 1, 1), 1);
  ASSERT_EQ(lock(b, kHeader - 2, 1), 1);
  ASSERT_EQ(ioHost().closeFile(a), 0);
  EXPECT_EQ(lock(c, kHeader - 1, 1), 1);
  EXPECT_EQ(lock(c, kHeader - 2, 1), 0);
  a = open();  // for TearDown
  ioHost().closeFile(c);
}

TEST_F(RuntimeLocks, ReadOnlyHandlesLockLikeWriters) {
  int32_t ro = open(HOST_OPEN_SHARED);
  ASSERT_GT(ro, 0);
  EXPECT_EQ(lock(ro, kHeader, 1), 1);
  EXPECT_EQ(lock(a, kHeader, 1), 0);
  int32_t ro2 = open(HOST_OPEN_SHARED);
  EXPECT_EQ(lock(ro2, kHeader, 1), 0);  // exclusive among readers too
  ioHost().closeFile(ro2);
  ioHost().closeFile(ro);
  EXPECT_EQ(lock(a, kHeader, 1), 1);
}

TEST_F(RuntimeLocks, BetweenProcesses) {
  ASSERT_EQ(lock(a, kHeader - 5, 1), 1);
  auto child = [&](uint64_t pos, uint64_t len) {
    return zx::test::ioRunInChild([&] {
      int32_t h = ioHost().openFile(path.c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, nullptr, nullptr);
      if (h < 0) return 3;
      int32_t got = ioHost().lockRegion(h, pos, len);
      if (got == 0 && ioHost().lockFailureCode(0, 0, 0) == 0) return 4;  // a failure has its code
      return got == 1 ? 0 : 1;
    });
  };
  EXPECT_EQ(child(kHeader - 5, 1), 1);
  EXPECT_EQ(child(kHeader - 6, 1), 0);
  EXPECT_EQ(child(kHeader - 10, 10), 1);
  EXPECT_EQ(unlock(a, kHeader - 5, 1), 1);
  EXPECT_EQ(child(kHeader - 5, 1), 0);
  // The child's locks ended with it.
  EXPECT_EQ(lock(b, kHeader - 10, 10), 1);
}

TEST_F(RuntimeLocks, BadArguments) {
  ioHost().resetFileError();
  struct Case {
    const char* what;
    int32_t handle;
    uint64_t position, length;
    int error;
  } cases[] = {
      {"unknown handle", 999, kHeader, 1, EBADF},
      {"handle 0", 0, kHeader, 1, EBADF},
      {"empty region", 0, kHeader, 0, EINVAL},
      {"wraps around", 0, UINT64_MAX, 2, EINVAL},
      {"reaches the share-mode byte", 0, 0x7FFFFFFF00000000ull - 1, 2, EINVAL},
      {"beyond the share-mode byte", 0, 0x7FFFFFFFFFFFFFF0ull, 1, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t h = c.handle == 0 && c.error != EBADF ? a : c.handle;
    EXPECT_EQ(lock(h, c.position, c.length), 0);
    EXPECT_EQ(failure(), c.error);
    EXPECT_EQ(unlock(h, c.position, c.length), 0);
  }
  EXPECT_EQ(ioHost().lastFileError(), 0);  // lock failures are not file errors
}

TEST_F(RuntimeLocks, RefusedAndInterruptedLockCalls) {
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().fcntlLock = [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  };
  EXPECT_EQ(lock(a, kHeader, 1), 0);
  EXPECT_EQ(failure(), ENOLCK);
  EXPECT_EQ(lock(a, kHeader, 1), 0);  // a refused lock is not remembered as held

  static int calls;
  calls = 0;
  zx::rt::syscalls().fcntlLock = [](int fd, int cmd, struct flock* lk) {
    if (++calls == 1) {
      errno = EINTR;
      return -1;
    }
    return zx::rt::defaultSyscalls().fcntlLock(fd, cmd, lk);
  };
  EXPECT_EQ(lock(a, kHeader, 1), 1);
  EXPECT_EQ(calls, 2);
  zx::rt::syscalls() = zx::rt::defaultSyscalls();
  EXPECT_EQ(lock(b, kHeader, 1), 0);  // really held
}

}  // namespace
