// Tests of the page cache: bad requests, pages at and past the end of the
// file, overlapping pages, coherence with direct reads, writes and
// truncation, eviction of dirty pages under a small bound, pages that stay
// valid, the order of a flush's writes, failed write-backs that keep their
// pages, interrupted reads, the write at exit, and hits that neither read
// nor allocate.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "runtime/io_cache.h"
#include "runtime/io_internal.h"
#include "runtime/syscalls.h"
#include "tests/support/io_support.h"

// Counts every operator new of the process, the runtime library's included.
static size_t gNewCount = 0;

void* operator new(size_t size) {
  ++gNewCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replacement delete frees what the replacement new took from malloc;
// GCC cannot see that pairing once the two are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using zx::test::ioHost;
using zx::test::readBytes;
using zx::test::writeBytes;

constexpr size_t P = HOST_PAGE_SIZE;

class RuntimePageCache : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("pages.mdx");
    ioHost().resetFileError();
  }
  void TearDown() override {
    if (h > 0) ioHost().closeFile(h);
    zx::rt::setPageCacheLimit(zx::rt::kDefaultPageCacheLimit);
  }
  // Creates the file with the given bytes and opens it.
  void openWith(const std::string& bytes, uint32_t mode = HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE) {
    writeBytes(path, bytes);
    h = ioHost().openFile(path.c_str(), "", mode, nullptr, nullptr);
    ASSERT_GT(h, 0);
  }
  static std::string pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
  }

  zx::test::TempDir dir;
  std::string path;
  int32_t h = -1;
};

TEST_F(RuntimePageCache, BadRequests) {
  openWith(pattern(4 * P, 'a'));
  int32_t ro = -1;
  struct Case {
    const char* what;
    int32_t handle;  // 0: the test file's handle
    uint64_t position;
    size_t size;
    int error;
  } cases[] = {
      {"unknown handle", 999, 0, P, EBADF},
      {"negative handle", -1, 0, P, EBADF},
      {"position not a multiple of 512", 0, 100, P, EINVAL},
      {"short size", 0, 0, 512, EINVAL},
      {"huge size", 0, 0, SIZE_MAX, EINVAL},
      {"huge position", 0, UINT64_MAX - 511, P, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t handle = c.handle == 0 ? h : c.handle;
    for (auto get : {ioHost().readPage, ioHost().updatePage, ioHost().newPage}) {
      ioHost().resetFileError();
      EXPECT_EQ(get(handle, c.position, c.size), nullptr);
      EXPECT_EQ(ioHost().lastFileError(), c.error);
    }
  }
  EXPECT_EQ(ioHost().flushPages(999, 0), -1);
  EXPECT_EQ(ioHost().flushPages(h, 2), -1);
  EXPECT_EQ(ioHost().dropPages(999), -1);

  // A read-only handle reads pages but may not change them.
  ioHost().closeFile(h);
  h = ioHost().openFile(path.c_str(), "", HOST_OPEN_SHARED, nullptr, nullptr);
  ro = h;
  ASSERT_GT(ro, 0);
  EXPECT_NE(ioHost().readPage(ro, 0, P), nullptr);
  ioHost().resetFileError();
  EXPECT_EQ(ioHost().updatePage(ro, 0, P), nullptr);
  EXPECT_EQ(ioHost().newPage(ro, 4 * P, P), nullptr);
  EXPECT_EQ(ioHost().lastFileError(), EBADF);
}

TEST_F(RuntimePageCache, EndOfFile) {
  std::string bytes = pattern(P + 300, 'a');  // one page and a part
  openWith(bytes);
  const uint8_t* part = ioHost().readPage(h, P, P);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::memcmp(part, bytes.data() + P, 300), 0);
  for (size_t i = 300; i < P; ++i) ASSERT_EQ(part[i], 0) << i;  // zero beyond the end
  EXPECT_EQ(ioHost().lastFileError(), 0);

  // Pages wholly past the end do not exist...
  EXPECT_EQ(ioHost().readPage(h, 3 * P, P), nullptr);
  EXPECT_EQ(ioHost().lastFileError(), ENODATA);
  ioHost().resetFileError();
  EXPECT_EQ(ioHost().updatePage(h, 2 * P + 512, P), nullptr);
  EXPECT_EQ(ioHost().lastFileError(), ENODATA);
  ioHost().resetFileError();

  // ...until new-page makes one; it is found in the cache and written whole.
  uint8_t* made = ioHost().newPage(h, 3 * P, P);
  ASSERT_NE(made, nullptr);
  made[5] = 'N';
  EXPECT_EQ(ioHost().readPage(h, 3 * P, P), made);

  // Changing the partial page writes what was stored, not a page of zeros.
  uint8_t* upd = ioHost().updatePage(h, P, P);
  ASSERT_EQ(upd, part);
  upd[0] = 'U';
  ASSERT_EQ(ioHost().flushPages(h, 1), 0);
  std::string after = readBytes(path);
  ASSERT_EQ(after.size(), 4 * P);
  EXPECT_EQ(after[P], 'U');
  EXPECT_EQ(after.substr(P + 1, 299), bytes.substr(P + 1, 299));
  EXPECT_EQ(after[3 * P + 5], 'N');
  EXPECT_EQ(ioHost().lastFileError(), 0);
}

TEST_F(RuntimePageCache, PartialLastPageDoesNotGrowTheFile) {
  std::string bytes = pattern(700, 'a');
  bytes.back() = 0x1A;
  openWith(bytes);
  uint8_t* page = ioHost().updatePage(h, 0, P);
  ASSERT_NE(page, nullptr);
  page[10] = 'X';
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(readBytes(path).size(), 700u);
  page = ioHost().updatePage(h, 0, P);
  page[800] = 'Y';  // a byte stored past the end extends the file to it
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  std::string after = readBytes(path);
  ASSERT_EQ(after.size(), 801u);
  EXPECT_EQ(after[10], 'X');
  EXPECT_EQ(after[800], 'Y');
  EXPECT_EQ(after[700], '\0');
}

TEST_F(RuntimePageCache, FlushDropAndClose) {
  std::string bytes = pattern(4 * P, 'a');
  openWith(bytes);
  uint8_t* p0 = ioHost().updatePage(h, 0, P);
  ASSERT_NE(p0, nullptr);
  p0[0] = '#';
  EXPECT_EQ(readBytes(path), bytes);  // not yet written
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 1u);

  // Dropping forgets the change; the page is read again from the file.
  ASSERT_EQ(ioHost().dropPages(h), 0);
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 0u);
  const uint8_t* again = ioHost().readPage(h, 0, P);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 'a');

  // Closing writes the dirty pages first.
  uint8_t* p2 = ioHost().updatePage(h, 2 * P, P);
  p2[1] = '$';
  ASSERT_EQ(ioHost().closeFile(h), 0);
  h = -1;
  EXPECT_EQ(readBytes(path)[2 * P + 1], '$');
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 0u);

  // Flush with mode 1 also commits.
  openWith(bytes);
  static int syncs;
  syncs = 0;
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().syncData = [](int fd) {
    ++syncs;
    return zx::rt::defaultSyscalls().syncData(fd);
  };
  ioHost().updatePage(h, 0, P)[0] = '!';
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(syncs, 0);
  ASSERT_EQ(ioHost().flushPages(h, 1), 0);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(readBytes(path)[0], '!');
}

TEST_F(RuntimePageCache, OverlappingPagesStayCoherent) {
  std::string bytes = pattern(4 * P, 'a');
  openWith(bytes);
  uint8_t* at0 = ioHost().updatePage(h, 0, P);
  ASSERT_NE(at0, nullptr);
  at0[600] = '*';
  // The page at 512 overlaps: it must see the change at its offset 88.
  uint8_t* at512 = ioHost().updatePage(h, 512, P);
  ASSERT_NE(at512, nullptr);
  EXPECT_EQ(at512[88], '*');
  EXPECT_EQ(readBytes(path)[600], '*');  // written back when it was forgotten
  at512[1000] = '+';                       // file offset 1512
  const uint8_t* at1024 = ioHost().readPage(h, 1024, P);
  ASSERT_NE(at1024, nullptr);
  EXPECT_EQ(at1024[488], '+');
  EXPECT_EQ(at0[600], '*');  // the forgotten page's memory is still there
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  std::string after = readBytes(path);
  EXPECT_EQ(after[600], '*');
  EXPECT_EQ(after[1512], '+');
}

TEST_F(RuntimePageCache, DirectReadsWritesAndTruncation) {
  std::string bytes = pattern(4 * P, 'a');
  openWith(bytes);
  uint8_t* page = ioHost().updatePage(h, P, P);
  ASSERT_NE(page, nullptr);
  page[3] = '%';

  // A direct read sees the dirty page.
  char buf[8] = {};
  ASSERT_EQ(ioHost().seekFile(h, P, 0), static_cast<int64_t>(P));
  ASSERT_EQ(ioHost().readFile(h, buf, 4), 4);
  EXPECT_EQ(buf[3], '%');

  // A direct write shows in the cached page, and a later flush keeps it.
  const uint8_t* clean = ioHost().readPage(h, 2 * P, P);
  ASSERT_NE(clean, nullptr);
  ASSERT_EQ(ioHost().seekFile(h, 2 * P - 2, 0), static_cast<int64_t>(2 * P - 2));
  ASSERT_EQ(ioHost().writeFile(h, "WXYZ", 4), 4);
  EXPECT_EQ(page[P - 2], 'W');
  EXPECT_EQ(clean[1], 'Z');
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(readBytes(path).substr(2 * P - 2, 4), "WXYZ");

  // Seeking to the end counts a page made in the cache.
  ASSERT_NE(ioHost().newPage(h, 4 * P, P), nullptr);
  EXPECT_EQ(ioHost().seekFile(h, 0, 2), static_cast<int64_t>(5 * P));

  // Truncation forgets the pages past the new end and trims the one across it.
  uint8_t* across = ioHost().updatePage(h, 2 * P, P);
  ASSERT_EQ(ioHost().truncateFile(h, 2 * P + 10), 0);
  EXPECT_EQ(across[9], bytes[2 * P + 9]);
  EXPECT_EQ(across[10], 0);
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(readBytes(path).size(), 2 * P + 10);
  EXPECT_EQ(ioHost().readPage(h, 3 * P, P), nullptr);
}

TEST_F(RuntimePageCache, EvictionUnderASmallBoundLosesNothing) {
  constexpr size_t kPages = 600;
  openWith(std::string(kPages * P / 2, '\0'));  // half of them exist
  zx::rt::setPageCacheLimit(0);                 // raised to the smallest bound
  EXPECT_EQ(zx::rt::pageCacheLimit(), zx::rt::kMinPageCachePages * P);
  auto before = zx::rt::pageCacheStats();
  // Two rounds over every page: each page written twice, the second round
  // at positions that straddle and so overlap the first round's pages.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < kPages; ++i) {
      uint64_t pos = i * P;
      uint8_t* page = (round == 0 && i >= kPages / 2) ? ioHost().newPage(h, pos, P)
                                                      : ioHost().updatePage(h, pos, P);
      ASSERT_NE(page, nullptr) << i;
      page[round * 512 + 7] = static_cast<uint8_t>(i % 251 + 1);
      page[round * 512 + 8] = static_cast<uint8_t>(i / 251 + 1);
      ASSERT_LE(zx::rt::pageCacheStats().pages, zx::rt::kMinPageCachePages);
    }
  }
  auto after = zx::rt::pageCacheStats();
  EXPECT_GT(after.evictions, before.evictions);
  ASSERT_EQ(ioHost().flushPages(h, 1), 0);
  EXPECT_EQ(ioHost().lastFileError(), 0);
  std::string file = readBytes(path);
  ASSERT_EQ(file.size(), kPages * P);
  for (size_t i = 0; i < kPages; ++i) {
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(static_cast<uint8_t>(file[i * P + round * 512 + 7]), i % 251 + 1) << i;
      ASSERT_EQ(static_cast<uint8_t>(file[i * P + round * 512 + 8]), i / 251 + 1) << i;
    }
  }
}

TEST_F(RuntimePageCache, RecentPagesStayValid) {
  openWith(std::string(200 * P, '\0'));
  zx::rt::setPageCacheLimit(0);
  // Every page returned keeps its own contents for the next 15 requests,
  // while the cache cycles through far more pages than it can hold.
  std::vector<uint8_t*> got;
  for (size_t i = 0; i < 200; ++i) {
    uint8_t* page = ioHost().updatePage(h, ((i * 7) % 200) * P, P);
    ASSERT_NE(page, nullptr);
    page[0] = static_cast<uint8_t>(i);
    got.push_back(page);
    for (size_t back = 1; back < 16 && back <= i; ++back) {
      ASSERT_EQ(got[i - back][0], static_cast<uint8_t>(i - back)) << i << " " << back;
    }
  }
  // A page dropped while it is among the recent ones keeps its memory, and
  // it is not handed out again for another page while it is.
  uint8_t* held = ioHost().readPage(h, 0, P);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(ioHost().dropPages(h), 0);
  for (size_t i = 1; i < 16; ++i) {
    uint8_t* other = ioHost().newPage(h, i * P, P);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, held);
  }
  held[0] = 1;  // still writable memory (the sanitizer would object otherwise)
}

// Writes fail while this is set; the page cache must keep what it could not write.
bool gDiskFull = false;
ssize_t fullDiskWrite(int fd, const void* b, size_t n, off_t pos) {
  if (gDiskFull) {
    errno = ENOSPC;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, b, n, pos);
}

// The order of one flush's writes; the write with this number (from 1)
// fails, 0 = none.
std::vector<off_t> gWrites;
std::vector<size_t> gLengths;
size_t gFailingWrite = 0;

ssize_t recordedWrite(int fd, const void* buffer, size_t length, off_t position) {
  gWrites.push_back(position);
  gLengths.push_back(length);
  if (gWrites.size() == gFailingWrite) {
    errno = ENOSPC;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

// A flush writes the pages new-page made first, by position, and then the
// changed pages in the order in which they became dirty (a page changed
// again keeps its place), whatever their positions.  A write that fails
// ends it: no later page is written before the failed one.
TEST_F(RuntimePageCache, AFlushWritesMadePagesFirstThenChangesInTheirOrder) {
  openWith(pattern(8 * P, 'a'));
  ioHost().updatePage(h, 6 * P, P)[0] = '6';
  ASSERT_NE(ioHost().newPage(h, 12 * P, P), nullptr);
  ioHost().updatePage(h, 2 * P, P)[0] = '2';
  ASSERT_NE(ioHost().newPage(h, 10 * P, P), nullptr);
  ioHost().updatePage(h, 4 * P, P)[0] = '4';
  ioHost().updatePage(h, 6 * P, P)[1] = '6';
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().pwrite = recordedWrite;
  gWrites.clear();
  gFailingWrite = 3;
  EXPECT_EQ(ioHost().flushPages(h, 0), -1);
  EXPECT_EQ(gWrites, (std::vector<off_t>{10 * P, 12 * P, 6 * P}));
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 3u);
  EXPECT_EQ(readBytes(path)[2 * P], pattern(8 * P, 'a')[2 * P]);

  gWrites.clear();
  gFailingWrite = 0;
  ioHost().resetFileError();
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(gWrites, (std::vector<off_t>{6 * P, 2 * P, 4 * P}));
  EXPECT_EQ(readBytes(path).substr(6 * P, 2), "66");
}

// A file of records is written by position instead, each run of adjacent
// dirty pages at once, a run longer than one write in writes that end on
// record boundaries; a page written for any reason (here a direct read of
// its range) takes the run it belongs to along.
TEST_F(RuntimePageCache, AFileOfRecordsIsWrittenInRunsOfWholeRecords) {
  constexpr uint64_t kFirst = 100, kRecord = 300;  // records of 300 bytes from byte 100 on
  openWith(pattern(400 * P, 'a'));
  zx::rt::io::cacheSetRecords(h, kFirst, kRecord);
  for (size_t i : {9, 3, 4, 5}) ioHost().updatePage(h, i * P, P)[7] = 'x';
  for (size_t i = 20; i < 320; ++i) ioHost().updatePage(h, i * P, P)[7] = 'y';
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().pwrite = recordedWrite;
  gWrites.clear();
  gLengths.clear();
  gFailingWrite = 0;
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  ASSERT_EQ(gWrites.size(), 4u);
  EXPECT_EQ(gWrites[0], static_cast<off_t>(3 * P));
  EXPECT_EQ(gLengths[0], 3 * P);
  EXPECT_EQ(gWrites[1], static_cast<off_t>(9 * P));
  EXPECT_EQ(gLengths[1], P);
  const uint64_t cut = gWrites[3];
  EXPECT_EQ(gWrites[2], static_cast<off_t>(20 * P));
  EXPECT_EQ(20 * P + gLengths[2], cut);
  EXPECT_LE(gLengths[2], 256u * 1024u);
  EXPECT_EQ((cut - kFirst) % kRecord, 0u);
  EXPECT_EQ(cut + gLengths[3], 320 * P);
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 0u);
  std::string file = readBytes(path);
  for (size_t i = 20; i < 320; ++i) EXPECT_EQ(file[i * P + 7], 'y') << i;

  for (size_t i : {40, 41, 42}) ioHost().updatePage(h, i * P, P)[8] = 'z';
  gWrites.clear();
  gLengths.clear();
  char byte = 0;
  ASSERT_EQ(ioHost().readAt(h, 41 * P + 8, &byte, 1), 1);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(gWrites, std::vector<off_t>{static_cast<off_t>(40 * P)});
  EXPECT_EQ(gLengths, std::vector<size_t>{3 * P});
}

TEST_F(RuntimePageCache, FailedWriteKeepsThePageDirty) {
  openWith(pattern(64 * P, 'a'));
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().pwrite = fullDiskWrite;
  gDiskFull = true;
  uint8_t* page = ioHost().updatePage(h, 5 * P, P);
  ASSERT_NE(page, nullptr);
  page[1] = '@';
  EXPECT_EQ(ioHost().flushPages(h, 0), -1);
  EXPECT_EQ(ioHost().lastFileError(), ENOSPC);
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 1u);
  // Closing refuses too, keeping the handle and its page.
  EXPECT_EQ(ioHost().closeFile(h), -1);
  EXPECT_EQ(ioHost().readPage(h, 5 * P, P), page);

  gDiskFull = false;
  ioHost().resetFileError();
  EXPECT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(ioHost().lastFileError(), 0);
  EXPECT_EQ(readBytes(path)[5 * P + 1], '@');
}

TEST_F(RuntimePageCache, FailedEvictionKeepsDirtyPages) {
  constexpr size_t kPages = 64;
  openWith(pattern(kPages * P, 'a'));
  zx::rt::setPageCacheLimit(0);
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().pwrite = fullDiskWrite;
  gDiskFull = true;
  // Fill the cache with dirty pages; the request that needs room fails.
  size_t i = 0;
  for (; i < kPages; ++i) {
    uint8_t* page = ioHost().updatePage(h, i * P, P);
    if (page == nullptr) break;
    page[2] = '&';
  }
  EXPECT_EQ(i, zx::rt::kMinPageCachePages);
  EXPECT_EQ(ioHost().lastFileError(), ENOSPC);
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, i);

  gDiskFull = false;
  ioHost().resetFileError();
  for (size_t j = i; j < kPages; ++j) {
    uint8_t* page = ioHost().updatePage(h, j * P, P);
    ASSERT_NE(page, nullptr);
    page[2] = '&';
  }
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  std::string file = readBytes(path);
  for (size_t j = 0; j < kPages; ++j) EXPECT_EQ(file[j * P + 2], '&') << j;
}

TEST_F(RuntimePageCache, InterruptedAndShortPageReads) {
  std::string bytes = pattern(3 * P, 'a');
  openWith(bytes);
  zx::test::IoSyscallGuard guard;
  static int calls;
  calls = 0;
  zx::rt::syscalls().pread = [](int fd, void* b, size_t n, off_t pos) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return zx::rt::defaultSyscalls().pread(fd, b, n < 100 ? n : 100, pos);
  };
  const uint8_t* page = ioHost().readPage(h, P, P);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(std::memcmp(page, bytes.data() + P, P), 0);
  EXPECT_GT(calls, 10);

  zx::rt::syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(ioHost().readPage(h, 2 * P, P), nullptr);
  EXPECT_EQ(ioHost().lastFileError(), EIO);
}

// Random page requests (overlapping ones included), changes, direct reads
// and writes and flushes under the smallest bound, checked against a plain
// copy of what the file must hold.
TEST_F(RuntimePageCache, RandomUseMatchesAModel) {
  constexpr size_t kSize = 64 * P;
  std::string model = pattern(kSize, 'a');
  openWith(model);
  zx::rt::setPageCacheLimit(0);
  std::mt19937 rng(20261222);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    size_t op = pick(10);
    if (op < 6) {  // a page request, at any multiple of 512 that fits
      uint64_t pos = pick((kSize - P) / 512 + 1) * 512;
      auto get = op < 2 ? ioHost().readPage : op < 5 ? ioHost().updatePage : ioHost().newPage;
      uint8_t* page = get(h, pos, P);
      ASSERT_NE(page, nullptr);
      if (get == ioHost().newPage) model.replace(pos, P, P, '\0');
      ASSERT_EQ(std::memcmp(page, model.data() + pos, P), 0);
      if (get != ioHost().readPage) {
        for (int k = 0; k < 4; ++k) {
          size_t at = pick(P);
          page[at] = static_cast<uint8_t>(rng());
          model[pos + at] = static_cast<char>(page[at]);
        }
      }
    } else if (op < 8) {  // a direct write or read
      size_t pos = pick(kSize - 1), len = 1 + pick(std::min<size_t>(3000, kSize - pos));
      ASSERT_EQ(ioHost().seekFile(h, static_cast<int64_t>(pos), 0), static_cast<int64_t>(pos));
      if (op == 6) {
        std::string bytes = pattern(len, static_cast<char>('A' + pick(26)));
        ASSERT_EQ(ioHost().writeFile(h, bytes.data(), len), static_cast<int64_t>(len));
        model.replace(pos, len, bytes);
      } else {
        std::string bytes(len, '\0');
        ASSERT_EQ(ioHost().readFile(h, bytes.data(), len), static_cast<int64_t>(len));
        ASSERT_EQ(bytes, model.substr(pos, len));
      }
    } else if (op == 8) {
      ASSERT_EQ(ioHost().seekFile(h, 0, 2), static_cast<int64_t>(kSize));
    } else if (pick(20) == 0) {
      ASSERT_EQ(ioHost().flushPages(h, 0), 0);
    }
  }
  ASSERT_EQ(ioHost().flushPages(h, 0), 0);
  EXPECT_EQ(ioHost().lastFileError(), 0);
  EXPECT_TRUE(readBytes(path) == model);
}

TEST_F(RuntimePageCache, DirtyPagesAreWrittenAtExit) {
  openWith(pattern(4 * P, 'a'));
  ioHost().updatePage(h, 0, P)[0] = 'P';  // the parent's page, not the child's to write
  std::string other = dir.file("child.mdx");
  writeBytes(other, pattern(2 * P, 'a'));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int32_t c = ioHost().openFile(other.c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, nullptr, nullptr);
    uint8_t* page = c > 0 ? ioHost().updatePage(c, P, P) : nullptr;
    if (page == nullptr) _exit(1);
    page[0] = 'C';
    std::exit(0);  // without closing: the exit writes the page
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(other)[P], 'C');
  EXPECT_EQ(readBytes(path)[0], 'a');
  EXPECT_EQ(zx::rt::pageCacheStats().dirtyPages, 1u);
}

TEST_F(RuntimePageCache, HitsReadAndAllocateNothing) {
  openWith(pattern(4 * P, 'a'));
  for (uint64_t pos : {0ul, 2 * P}) ASSERT_NE(ioHost().updatePage(h, pos, P), nullptr);
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t {
    ADD_FAILURE() << "a hit read the file";
    return -1;
  };
  auto before = zx::rt::pageCacheStats();
  size_t news = gNewCount;
  for (int i = 0; i < 100; ++i) {
    if (ioHost().readPage(h, (i % 2) * 2 * P, P) == nullptr) break;
    if (ioHost().updatePage(h, (i % 2) * 2 * P, P) == nullptr) break;
  }
  size_t allocated = gNewCount - news;
  EXPECT_EQ(allocated, 0u);
  EXPECT_EQ(zx::rt::pageCacheStats().hits, before.hits + 200);
}

// Thousands of pages of three files, interleaved in the index: after one
// file closes (its pages forgotten), every page of the others is still
// found, dirty as it was, and never read again from the file.
TEST_F(RuntimePageCache, PagesStayFoundWhenAnotherFilesPagesAreForgotten) {
  constexpr size_t kPages = 2000;
  zx::rt::setPageCacheLimit(16u << 20);  // room for all of them
  std::string paths[3];
  int32_t handles[3];
  for (int f = 0; f < 3; ++f) {
    paths[f] = dir.file("bag" + std::to_string(f) + ".mdx");
    writeBytes(paths[f], std::string(kPages * P, '\0'));
    handles[f] = ioHost().openFile(paths[f].c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, nullptr, nullptr);
    ASSERT_GT(handles[f], 0);
  }
  for (size_t i = 0; i < kPages; ++i)
    for (int f = 0; f < 3; ++f) {
      uint8_t* page = ioHost().updatePage(handles[f], i * P, P);
      ASSERT_NE(page, nullptr);
      page[0] = static_cast<uint8_t>(1 + (i + f) % 250);
    }
  ASSERT_EQ(ioHost().closeFile(handles[1]), 0);  // written back and forgotten
  auto before = zx::rt::pageCacheStats();
  for (int f : {0, 2})
    for (size_t i = kPages; i-- > 0;) {
      uint8_t* page = ioHost().updatePage(handles[f], i * P, P);
      ASSERT_NE(page, nullptr);
      ASSERT_EQ(page[0], 1 + (i + f) % 250) << "file " << f << " page " << i;
      page[1] = static_cast<uint8_t>(1 + i % 200);
    }
  EXPECT_EQ(zx::rt::pageCacheStats().misses, before.misses);
  for (int f : {0, 2}) ASSERT_EQ(ioHost().closeFile(handles[f]), 0);
  for (int f = 0; f < 3; ++f) {
    std::string file = readBytes(paths[f]);
    ASSERT_EQ(file.size(), kPages * P);
    for (size_t i = 0; i < kPages; ++i) {
      ASSERT_EQ(static_cast<uint8_t>(file[i * P]), 1 + (i + f) % 250) << f << " " << i;
      ASSERT_EQ(static_cast<uint8_t>(file[i * P + 1]), f == 1 ? 0 : 1 + i % 200) << f << " " << i;
    }
  }
}

}  // namespace
