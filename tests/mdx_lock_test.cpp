// The bag lock of shared .MDX files: nesting takes the header byte and
// drops the cache once; update locks flush, commit and raise the change
// counters; an unlock without a lock is reported; and, across processes
// (fork), keys and pages another process added are seen after the lock,
// and a header byte held elsewhere fails the lock with an error and leaves
// the file as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "lock/lock.h"
#include "runtime/io_cache.h"
#include "runtime/syscalls.h"
#include "util/le.h"
#include "lock/baglock.h"
#include "orders/orders.h"
#include "tests/support/keys_support.h"
#include "tests/support/mdx_fake_area.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"
#include "zeltix/zeltix.h"

namespace {

// Host services that count the calls the bag lock makes.
struct Counts {
  int headerLocks = 0;    // lock-region calls on the header byte
  int headerUnlocks = 0;  // unlock-region calls on it
  int drops = 0;          // drop-pages calls
  int flushes = 0;        // flush-pages calls
  int commits = 0;        // commit-file calls
  std::vector<std::string> asserts;  // expression texts reported
  std::string assertPlace;           // file text of the last report
  int32_t assertLine = 0;            // line of the last report
};
Counts gCounts;
HostServices gReal;

int32_t countLock(int32_t h, uint64_t position, uint64_t length) {
  if (position == LOCK_HEADER_BYTE) gCounts.headerLocks++;
  return gReal.lockRegion(h, position, length);
}
int32_t countUnlock(int32_t h, uint64_t position, uint64_t length) {
  if (position == LOCK_HEADER_BYTE) gCounts.headerUnlocks++;
  return gReal.unlockRegion(h, position, length);
}
int32_t countDrop(int32_t h) { gCounts.drops++; return gReal.dropPages(h); }
int32_t countFlush(int32_t h, int32_t mode) { gCounts.flushes++; return gReal.flushPages(h, mode); }
int32_t countCommit(int32_t h) { gCounts.commits++; return gReal.commitFile(h); }
void captureAssert(const char* expression, const char*, const char* file, int32_t line) {
  gCounts.asserts.push_back(expression);
  gCounts.assertPlace = file;
  gCounts.assertLine = line;
}

class MdxLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReal = *HostServicesGet();
    services = gReal;
    services.lockRegion = countLock;
    services.unlockRegion = countUnlock;
    services.dropPages = countDrop;
    services.flushPages = countFlush;
    services.commitFile = countCommit;
    services.assertionReport = captureAssert;
    zxHostOverride(&services);
    path = dir.file("shared.mdx");
    mdxt::FixtureTag a;
    a.name = "FIRST";
    a.keysPerPage = 4;  // small pages: a few keys move the root
    mdxt::FixtureTag b;
    b.name = "SECOND";
    keyst::writeBag(path, "shared", {{a, ""}, {b, ""}});
  }
  void TearDown() override { zxHostOverride(nullptr); }

  MdxFile* openShared() {
    MdxFile* mdx = keyst::openBag(path, true);
    gCounts = Counts{};
    return mdx;
  }

  HostServices services;  // counting copy of the runtime's table
  zx::test::TempDir dir;
  std::string path;       // shared.mdx
};

std::vector<uint8_t> key(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%09u", n);
  return std::vector<uint8_t>(text, text + 10);
}

// Inserts keys first..last into the first tag under one update lock, as a
// commit would, and writes the headers before the unlock.
void insertShared(MdxFile* mdx, uint32_t first, uint32_t last) {
  ASSERT_EQ(LockForUpdate(nullptr, mdx), 0);
  mdx->ActiveTag = 1;
  (void)RefreshTagHeader(mdx);
  for (uint32_t n = first; n <= last; n++) ASSERT_EQ(mdxInsertKey(mdx, key(n).data(), n), 1);
  ASSERT_EQ(WriteMdxHeaders(nullptr, mdx), 0);
  ASSERT_EQ(UnlockMdx(mdx), 0);
}

// The faults mdxCheckTag finds in slot of the bag at path, opened afresh.
std::vector<std::string> checkFresh(const std::string& path, uint32_t slot) {
  MdxFile* fresh = keyst::openBag(path, true);
  std::vector<std::string> faults;
  mdxCheckTag(fresh, slot,
              [](void* u, const char* t) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
              &faults, nullptr);
  keyst::closeBag(fresh);
  return faults;
}

// Runs body in a child process; its exit status (0 = every step held).
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(MdxLockTest, NestedLocksTakeTheByteOnceAndOnlyUpdatesFlush) {
  MdxFile* mdx = openShared();
  ASSERT_EQ(LockForRead(nullptr, mdx), 0);
  ASSERT_EQ(LockForRead(nullptr, mdx), 0);
  EXPECT_EQ(mdx->isLocked, 2u);
  EXPECT_EQ(UnlockMdx(mdx), 0);
  EXPECT_EQ(gCounts.headerUnlocks, 0);
  EXPECT_EQ(UnlockMdx(mdx), 0);
  EXPECT_EQ(gCounts.headerLocks, 1);
  EXPECT_EQ(gCounts.headerUnlocks, 1);
  EXPECT_EQ(gCounts.drops, 1);
  EXPECT_EQ(gCounts.flushes + gCounts.commits, 0);

  gCounts = Counts{};
  ASSERT_EQ(LockForUpdate(nullptr, mdx), 0);
  ASSERT_EQ(LockForRead(nullptr, mdx), 0);  // nested inside the update
  EXPECT_EQ(UnlockMdx(mdx), 0);
  EXPECT_EQ(gCounts.flushes, 0);
  EXPECT_EQ(UnlockMdx(mdx), 0);
  EXPECT_EQ(gCounts.headerLocks, 1);
  EXPECT_EQ(gCounts.flushes, 1);
  EXPECT_EQ(gCounts.commits, 1);
  EXPECT_EQ(gCounts.headerUnlocks, 1);

  // An unlock without a lock is reported and changes nothing.
  EXPECT_NE(UnlockMdx(mdx), 0);
  EXPECT_EQ(mdx->isLocked, 0u);
  ASSERT_EQ(gCounts.asserts, std::vector<std::string>{"mdx->isLocked"});
  EXPECT_EQ(gCounts.assertPlace, "UnlockMdx at module/lock/baglock.cpp");
  EXPECT_NE(zx::test::reportedLine(gCounts.assertPlace, gCounts.assertLine).find("zxAssertMdxLocked"),
            std::string::npos);
  EXPECT_EQ(gCounts.headerUnlocks, 1);
  keyst::closeBag(mdx);
}

TEST_F(MdxLockTest, EachUpdateLockRaisesTheChangeCountersWhichReachTheFileWithTheirHeader) {
  MdxFile* mdx = openShared();
  uint32_t secondHeader = mdxt::fixtureHeaderBlock(1) * MDX_BLOCK_SIZE;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(LockForUpdate(nullptr, mdx), 0);
    EXPECT_EQ(mdx->tagHeader[1][MDX_TH_CHANGES], 1);  // read from the file, then raised
    EXPECT_EQ(mdx->tagHeader[2][MDX_TH_CHANGES], i + 1);
    mdx->TagInfo[2]->fDirty = 1;  // only the second tag's header is written
    ASSERT_EQ(WriteMdxHeaders(nullptr, mdx), 0);
    mdx->TagInfo[2]->fDirty = 0;
    ASSERT_EQ(UnlockMdx(mdx), 0);
  }
  std::vector<uint8_t> file = mdxt::readFile(path);
  EXPECT_EQ(file[mdxt::fixtureHeaderBlock(0) * MDX_BLOCK_SIZE + MDX_TH_CHANGES], 0);
  EXPECT_EQ(file[secondHeader + MDX_TH_CHANGES], 2);
  keyst::closeBag(mdx);
}

// Another process adds keys and moves the root; a read lock here and a
// search find them, although this process had the old pages cached.
TEST_F(MdxLockTest, KeysAnotherProcessAddedAreFoundAfterTheReadLock) {
  MdxFile* mdx = openShared();
  insertShared(mdx, 1, 3);
  uint32_t rootBefore = mdx->TagInfo[1]->rootPosition;
  ASSERT_EQ(LockForRead(nullptr, mdx), 0);
  EXPECT_EQ(FindKey(mdx, key(2).data(), 10, MDX_FIND_EXACT), 2u);  // pages now cached
  ASSERT_EQ(UnlockMdx(mdx), 0);

  ASSERT_EQ(inChild([&] {
              MdxFile* other = keyst::openBag(path, true);
              insertShared(other, 4, 200);
              keyst::closeBag(other);
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);

  ASSERT_EQ(LockForRead(nullptr, mdx), 0);
  EXPECT_NE(mdx->TagInfo[1]->rootPosition, rootBefore);
  for (uint32_t n = 1; n <= 200; n++)
    ASSERT_EQ(FindKey(mdx, key(n).data(), 10, MDX_FIND_EXACT), n) << n;
  ASSERT_EQ(UnlockMdx(mdx), 0);
  keyst::closeBag(mdx);
}

// After another process took pages at the file's end, an update lock here
// allocates behind them, so neither overwrites the other's pages.
TEST_F(MdxLockTest, AnUpdateLockAllocatesBehindPagesAnotherProcessTook) {
  MdxFile* mdx = openShared();
  insertShared(mdx, 1, 2);
  uint32_t endBefore = mdx->nextFreeBlock;
  uint32_t childEnd = 0;
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  ASSERT_EQ(inChild([&] {
              MdxFile* other = keyst::openBag(path, true);
              insertShared(other, 1000, 1100);
              uint32_t end = other->nextFreeBlock;
              (void)!write(pipeFd[1], &end, sizeof end);
              keyst::closeBag(other);
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);
  ASSERT_EQ(read(pipeFd[0], &childEnd, sizeof childEnd), static_cast<ssize_t>(sizeof childEnd));
  close(pipeFd[0]);
  close(pipeFd[1]);
  ASSERT_GT(childEnd, endBefore);

  ASSERT_EQ(LockForUpdate(nullptr, mdx), 0);
  EXPECT_EQ(mdx->nextFreeBlock, childEnd);
  mdx->ActiveTag = 1;
  for (uint32_t n = 3; n <= 60; n++) ASSERT_EQ(mdxInsertKey(mdx, key(n).data(), n), 1);
  EXPECT_GT(mdx->nextFreeBlock, childEnd);
  ASSERT_EQ(WriteMdxHeaders(nullptr, mdx), 0);
  ASSERT_EQ(UnlockMdx(mdx), 0);
  keyst::closeBag(mdx);

  // A fresh opening sees one sound tree holding both processes' keys.
  std::vector<std::string> faults = checkFresh(path, 1);
  EXPECT_TRUE(faults.empty()) << faults[0];
  MdxFile* fresh = keyst::openBag(path, true);
  fresh->ActiveTag = 1;
  for (uint32_t n : {1u, 30u, 60u, 1000u, 1050u, 1100u})
    EXPECT_EQ(FindKey(fresh, key(n).data(), 10, MDX_FIND_EXACT), n) << n;
  keyst::closeBag(fresh);
}

// A header byte held elsewhere for longer than the lock timeout: the lock
// fails with error 1124 naming the bag, and nothing is locked or written.
TEST_F(MdxLockTest, AHeaderByteHeldElsewhereFailsTheLockAndChangesNothing) {
  MdxFile* mdx = openShared();
  insertShared(mdx, 1, 5);
  std::vector<uint8_t> before = mdxt::readFile(path);
  zx::setSetting(200, zx::Value(100));
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MdxFile* other = keyst::openBag(path, true);
    char c = lockLockHeaderByte(other->handle) ? 1 : 0;
    (void)!write(held[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 1);

  mdxt::FakeArea area;
  EXPECT_NE(LockForUpdate(&area.lpa, mdx), 0);
  EXPECT_NE(LockForRead(&area.lpa, mdx), 0);
  EXPECT_EQ(mdx->isLocked, 0u);
  ASSERT_EQ(area.reported.size(), 2u);
  EXPECT_EQ(area.reported[0].driverCode, 1124u);
  EXPECT_STREQ(area.reported[0].fileText, path.c_str());

  (void)!write(done[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  zx::setSetting(200, zx::Value());
  EXPECT_EQ(mdxt::readFile(path), before);
  // With the byte free again the lock is had.
  EXPECT_EQ(LockForUpdate(&area.lpa, mdx), 0);
  EXPECT_EQ(UnlockMdx(mdx), 0);
  keyst::closeBag(mdx);
}

// Headers that cannot be read again fail a read lock as they fail an
// update lock: a search from a stale root could walk pages another process
// has freed.  The byte is let go again and the error names the bag.
TEST_F(MdxLockTest, HeadersThatCannotBeReadAgainFailEitherLock) {
  MdxFile* mdx = openShared();
  mdx->ActiveTag = 1;
  mdxt::FakeArea area;
  zx::rt::Syscalls saved = zx::rt::syscalls();
  zx::rt::syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_NE(LockForRead(&area.lpa, mdx), 0);
  EXPECT_NE(LockForUpdate(&area.lpa, mdx), 0);
  zx::rt::syscalls() = saved;
  EXPECT_EQ(mdx->isLocked, 0u);
  EXPECT_EQ(gCounts.headerLocks, 2);
  EXPECT_EQ(gCounts.headerUnlocks, 2);
  ASSERT_EQ(area.reported.size(), 2u);
  for (const ErrorInfo& e : area.reported) {
    EXPECT_EQ(e.driverCode, 1112u);
    EXPECT_STREQ(e.fileText, path.c_str());
  }
  zxHost()->resetFileError();
  EXPECT_EQ(LockForRead(&area.lpa, mdx), 0);
  EXPECT_EQ(UnlockMdx(mdx), 0);
  keyst::closeBag(mdx);
}

// An update whose pages cannot be written (a full disk) fails at the
// unlock.  Its pages must not stay behind dirty in the cache once the byte
// is let go: another process then takes the same blocks for pages of its
// own, and writing the stale pages later (eviction, exit) would lay them
// over the other's tree.
TEST_F(MdxLockTest, PagesAFailedFlushLeftAreNeverWrittenAfterTheUnlock) {
  MdxFile* mdx = openShared();
  insertShared(mdx, 1, 3);
  zx::rt::Syscalls saved = zx::rt::syscalls();
  ASSERT_EQ(LockForUpdate(nullptr, mdx), 0);
  mdx->ActiveTag = 1;
  for (uint32_t n = 4; n <= 200; n++) ASSERT_EQ(mdxInsertKey(mdx, key(n).data(), n), 1);
  zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_NE(WriteMdxHeaders(nullptr, mdx), 0);
  EXPECT_NE(UnlockMdx(mdx), 0);
  zx::rt::syscalls() = saved;
  EXPECT_EQ(mdx->isLocked, 0u);

  ASSERT_EQ(inChild([&] {
              MdxFile* other = keyst::openBag(path, true);
              insertShared(other, 1000, 1100);
              keyst::closeBag(other);
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);

  // The cache shrinks, as other files' pages would make it, and its file
  // is closed: what it still held dirty is written now.
  zx::rt::setPageCacheLimit(0);
  zx::rt::setPageCacheLimit(zx::rt::kDefaultPageCacheLimit);
  keyst::closeBag(mdx);

  std::vector<std::string> faults = checkFresh(path, 1);
  EXPECT_TRUE(faults.empty()) << faults[0];
  MdxFile* fresh = keyst::openBag(path, true);
  fresh->ActiveTag = 1;
  for (uint32_t n : {1u, 3u, 1000u, 1050u, 1100u})
    EXPECT_EQ(FindKey(fresh, key(n).data(), 10, MDX_FIND_EXACT), n) << n;
  keyst::closeBag(fresh);
}

}  // namespace
