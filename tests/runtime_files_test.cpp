// Tests of the file services: open modes and names, the tried name, share
// modes between handles and between processes, reads and writes that the
// system interrupts or cuts short, failures reported, and split-path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/lock_protocol.h"
#include "runtime/syscalls.h"
#include "tests/support/io_support.h"

namespace {

using zx::test::fileExists;
using zx::test::ioHost;
using zx::test::readBytes;
using zx::test::writeBytes;

// Drives the file services of the host table against real files in a temporary directory and
// compares handles, error codes, tried names and the bytes left on disk. Most tests open through
// openFile(), which gathers the outcome of one open in an Opened, and then pass the handle to the
// other services. Failures that a real disk seldom gives are produced by replacing entries of the
// table zx::rt::syscalls(), which is shared state. The last file error is shared as well, so it is
// reset before a check that depends on it. Share modes are tried within one process and from a
// child process.
constexpr uint32_t RW = HOST_OPEN_READWRITE;
constexpr uint32_t EXCL = HOST_OPEN_EXCLUSIVE;
constexpr uint32_t SHARED = HOST_OPEN_SHARED;
constexpr uint32_t CREATE = HOST_OPEN_CREATE;

struct Opened {
  int32_t handle;      // result of open-file
  uint32_t system;     // err.systemCode
  std::string tried;   // the tried name
};

// Opens through the host table and returns all that the call reports. The error record starts
// zeroed, so a successful open that leaves it alone shows a system code of 0. The name buffer is
// filled with 'x' and holds no zero byte, so the service must end the tried name itself, on
// failure too, before it can be copied into a string.
Opened openFile(const std::string& name, uint32_t mode, const char* ext = "") {
  ErrorInfo err{};
  char tried[HOST_PATH_MAX];
  std::memset(tried, 'x', sizeof tried);
  int32_t h = ioHost().openFile(name.c_str(), ext, mode, &err, tried);
  return Opened{h, err.systemCode, tried};
}

class RuntimeFiles : public testing::Test {
 protected:
  // The last error outlives a single test, so a failure provoked by one test would otherwise be
  // seen by the next one that expects 0.
  void SetUp() override { ioHost().resetFileError(); }
  zx::test::TempDir dir;
};

// Each case opens the file, writes "ab" at the start and looks at what is left. Without CREATE the
// old bytes after the first two stay, so "hello" becomes "abllo"; with CREATE the file is emptied
// first and only "ab" remains. A refused mode must leave "hello" as it was.
TEST_F(RuntimeFiles, OpenModes) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool exists;        // "hello" is there before
    int error;          // 0: the open succeeds
    const char* after;  // the file after writing "ab" at 0; nullptr: no file
  } cases[] = {
      {"exclusive read-write", EXCL | RW, true, 0, "abllo"},
      {"shared read-only", SHARED, true, 0, "hello"},
      {"no share bits", RW, true, 0, "abllo"},
      {"create a new file", CREATE, false, 0, "ab"},
      {"create empties a file", CREATE, true, 0, "ab"},
      {"create shared", CREATE | SHARED | RW, true, 0, "ab"},
      {"missing file", EXCL | RW, false, ENOENT, nullptr},
      {"unknown mode bit", EXCL | 0x0008, true, EINVAL, "hello"},
      {"write-only bit", SHARED | 0x0001, true, EINVAL, "hello"},
      {"exclusive and shared", EXCL | SHARED, true, EINVAL, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("t.dat");
    // The cases share one path, so each starts from a removed file; "missing file" would otherwise
    // find what the case before it left.
    unlink(path.c_str());
    if (c.exists) writeBytes(path, "hello");
    ioHost().resetFileError();
    Opened o = openFile(path, c.mode);
    EXPECT_EQ(o.tried, path);
    if (c.error != 0) {
      EXPECT_EQ(o.handle, -1);
      EXPECT_EQ(o.system, static_cast<uint32_t>(c.error));
      EXPECT_EQ(ioHost().lastFileError(), c.error);
    } else {
      ASSERT_GT(o.handle, 0);
      // CREATE gives write access even without RW, as in "create a new file", whereas SHARED alone
      // does not.
      bool writable = (c.mode & (RW | CREATE)) != 0;
      EXPECT_EQ(ioHost().writeFile(o.handle, "ab", 2), writable ? 2 : -1);
      if (!writable) {
        EXPECT_EQ(ioHost().lastFileError(), EBADF);
      }
      EXPECT_EQ(ioHost().closeFile(o.handle), 0);
    }
    if (c.after == nullptr) {
      EXPECT_FALSE(fileExists(path));
    } else {
      EXPECT_EQ(readBytes(path), c.after);
    }
  }
}

TEST_F(RuntimeFiles, BadArgumentsAndHandles) {
  ErrorInfo err{};
  EXPECT_EQ(ioHost().openFile(nullptr, ".dbf", RW, &err, nullptr), -1);
  EXPECT_EQ(err.systemCode, static_cast<uint32_t>(EINVAL));
  // An empty name is refused even though an extension is given, so ".dbf" alone never becomes the
  // file name.
  EXPECT_EQ(ioHost().openFile("", ".dbf", RW, nullptr, nullptr), -1);  // err and tried may be NULL
  Opened d = openFile(dir.path(), RW);
  EXPECT_EQ(d.handle, -1);
  EXPECT_EQ(d.system, static_cast<uint32_t>(EISDIR));

  char buf[4];
  // None of these numbers is an open handle: zero, a negative one and two far above those in use.
  // Every call has to refuse them instead of passing them on to the system.
  for (int32_t h : {0, -1, 9999, 4096}) {
    SCOPED_TRACE(h);
    ioHost().resetFileError();
    EXPECT_EQ(ioHost().readFile(h, buf, 4), -1);
    EXPECT_EQ(ioHost().lastFileError(), EBADF);
    EXPECT_EQ(ioHost().writeFile(h, buf, 4), -1);
    EXPECT_EQ(ioHost().seekFile(h, 0, 0), -1);
    EXPECT_EQ(ioHost().truncateFile(h, 0), -1);
    EXPECT_EQ(ioHost().commitFile(h), -1);
    EXPECT_EQ(ioHost().closeFile(h), -1);
  }

  Opened o = openFile(dir.file("a.dat"), CREATE);
  ASSERT_GT(o.handle, 0);
  EXPECT_EQ(ioHost().readFile(o.handle, nullptr, 4), -1);
  EXPECT_EQ(ioHost().writeFile(o.handle, nullptr, 4), -1);
  // A count of SIZE_MAX does not fit the signed result, and buf has only 4 bytes, so the call must
  // fail before it touches the buffer.
  EXPECT_EQ(ioHost().writeFile(o.handle, buf, SIZE_MAX), -1);
  // Reading nothing is a success with a count of 0, unlike the refused calls around it.
  EXPECT_EQ(ioHost().readFile(o.handle, buf, 0), 0);
  EXPECT_EQ(ioHost().seekFile(o.handle, -1, 0), -1);
  EXPECT_EQ(ioHost().seekFile(o.handle, 0, 7), -1);
  EXPECT_EQ(ioHost().truncateFile(o.handle, -5), -1);
  EXPECT_EQ(ioHost().closeFile(o.handle), 0);
  EXPECT_EQ(ioHost().closeFile(o.handle), -1);  // closed handles are unknown
}

// A closed handle's number is given out again while a higher one is still in use: with a and b
// open, closing a makes c take a's number. A caller must therefore not keep a handle after closing
// it, since the number may come to mean another file.
TEST_F(RuntimeFiles, HandlesAreSmallAndReused) {
  Opened a = openFile(dir.file("a"), CREATE);
  Opened b = openFile(dir.file("b"), CREATE);
  ASSERT_GT(a.handle, 0);
  ASSERT_GT(b.handle, a.handle);
  EXPECT_LT(b.handle, 64);
  ASSERT_EQ(ioHost().closeFile(a.handle), 0);
  Opened c = openFile(dir.file("c"), CREATE);
  EXPECT_EQ(c.handle, a.handle);
  ioHost().closeFile(b.handle);
  ioHost().closeFile(c.handle);
}

TEST_F(RuntimeFiles, NamesAndTheTriedName) {
  ASSERT_EQ(mkdir(dir.file("v1.0").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  writeBytes(dir.file("sub.dbf"), "not the directory");
  writeBytes(dir.file("people.dbt"), "memo");
  writeBytes(dir.file("v1.0/orders.dbf"), "table");
  writeBytes(dir.file("keep.txt"), "x");
  std::string winDir = dir.path();
  // The same directory written with backslashes, for the cases that pass names in the DOS manner.
  for (char& ch : winDir) if (ch == '/') ch = '\\';

  struct Case {
    const char* what;
    std::string name;
    const char* ext;
    uint32_t mode;
    std::string tried;  // expected tried name
    bool opens;
  } cases[] = {
      {"default extension added", dir.file("keep"), ".txt", SHARED, dir.file("keep.txt"), true},
      {"extension without dot", dir.file("keep"), "txt", SHARED, dir.file("keep.txt"), true},
      {"own extension kept", dir.file("keep.txt"), ".dbf", SHARED, dir.file("keep.txt"), true},
      {"dot in a directory only", dir.file("v1.0/orders"), ".dbf", SHARED, dir.file("v1.0/orders.dbf"), true},
      {"backslashes", winDir + "\\v1.0\\orders", ".dbf", SHARED, dir.file("v1.0/orders.dbf"), true},
      {"drive dropped", "C:" + winDir + "\\keep.txt", "", SHARED, dir.file("keep.txt"), true},
      {"dot components dropped", dir.path() + "/./v1.0//orders.dbf", "", SHARED, dir.file("v1.0/orders.dbf"), true},
      {"case of the last component", dir.file("PEOPLE"), ".DBT", SHARED, dir.file("people.dbt"), true},
      {"missing file", dir.file("none"), ".MDX", SHARED, dir.file("none.MDX"), false},
      {"missing directory", dir.file("nodir/x"), ".dbf", CREATE, dir.file("nodir/x.dbf"), false},
      // A name that ends in a separator, "." or ".." names a directory:
      // no extension is added to it, so sub.dbf is not what it opens.
      {"directory by its separator", dir.file("sub") + "\\", ".dbf", SHARED, dir.file("sub"), false},
      {"directory by its dot", dir.file("sub") + "/.", ".dbf", SHARED, dir.file("sub"), false},
      {"directory by its dot-dot", dir.file("sub/x/.."), ".dbf", CREATE, dir.file("sub/x/.."), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o = openFile(c.name, c.mode, c.ext);
    // The tried name is compared for failed opens as well, since it is what tells the user which
    // file was looked for. "none" with ".MDX" must report "none.MDX" with the case of the
    // extension kept, because no existing file supplies another spelling.
    EXPECT_EQ(o.tried, c.tried);
    EXPECT_EQ(o.handle > 0, c.opens);
    if (o.handle > 0) ioHost().closeFile(o.handle);
  }

  // A relative name is taken from the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Opened rel = openFile("v1.0\\orders", SHARED, ".dbf");
  Opened relDir = openFile("sub/", SHARED, ".dbf");
  // The working directory belongs to the whole process, so it is put back as soon as both opens
  // are done and before their results are checked.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GT(rel.handle, 0);
  char real[4096];
  // The system reports the working directory with symbolic links resolved. Where the temporary
  // directory is reached through a link, dir.path() would differ from the tried name, so the
  // expected name is built from the resolved path.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(rel.tried, std::string(real) + "/v1.0/orders.dbf");
  EXPECT_EQ(relDir.handle, -1);
  EXPECT_EQ(relDir.system, static_cast<uint32_t>(EISDIR));
  EXPECT_EQ(relDir.tried, std::string(real) + "/sub");  // the full name, also for a directory
  ioHost().closeFile(rel.handle);

  // Creating under another case empties the existing file, making no twin.
  Opened cr = openFile(dir.file("People.DBT"), CREATE);
  ASSERT_GT(cr.handle, 0);
  EXPECT_EQ(cr.tried, dir.file("people.dbt"));
  ioHost().closeFile(cr.handle);
  EXPECT_EQ(readBytes(dir.file("people.dbt")), "");
  EXPECT_FALSE(fileExists(dir.file("People.DBT")));

  // A name too long for the tried buffer fails and is cut safely.
  std::string longName = dir.path() + "/" + std::string(HOST_PATH_MAX + 50, 'n');
  Opened lg = openFile(longName, SHARED, ".dbf");
  EXPECT_EQ(lg.handle, -1);
  EXPECT_EQ(lg.system, static_cast<uint32_t>(ENAMETOOLONG));
  // The cut name fills the buffer except for the last byte, which holds the terminator.
  EXPECT_EQ(lg.tried.size(), static_cast<size_t>(HOST_PATH_MAX - 1));
}

TEST_F(RuntimeFiles, ReadWriteSeekTruncate) {
  Opened o = openFile(dir.file("rw.dat"), CREATE);
  ASSERT_GT(o.handle, 0);
  int32_t h = o.handle;
  EXPECT_EQ(ioHost().writeFile(h, "hello world", 11), 11);
  EXPECT_EQ(ioHost().seekFile(h, 0, 2), 11);  // origin 2 gives the size
  EXPECT_EQ(ioHost().seekFile(h, 6, 0), 6);
  char buf[32] = {};
  // The file has 11 bytes and the position is 6, so 5 are left. The buffer was zeroed and is
  // larger than that, which is why it can be compared as a string afterwards.
  EXPECT_EQ(ioHost().readFile(h, buf, sizeof buf), 5);  // short at the end
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(ioHost().readFile(h, buf, sizeof buf), 0);
  EXPECT_EQ(ioHost().seekFile(h, 20, 0), 20);
  EXPECT_EQ(ioHost().writeFile(h, "!", 1), 1);  // past the end: a hole of zeros
  // The byte written at 20 makes the size 21, so one back from the end is 20.
  EXPECT_EQ(ioHost().seekFile(h, -1, 2), 20);
  EXPECT_EQ(ioHost().truncateFile(h, 5), 0);
  // Cutting to 5 removes the hole and the "!" as well, and the end is then found at the new size.
  EXPECT_EQ(ioHost().seekFile(h, 0, 2), 5);
  EXPECT_EQ(ioHost().commitFile(h), 0);
  EXPECT_EQ(ioHost().closeFile(h), 0);
  EXPECT_EQ(readBytes(dir.file("rw.dat")), "hello");
  EXPECT_EQ(ioHost().lastFileError(), 0);  // nothing failed
}

// Reads and writes at a position leave the handle's file position where
// it was and agree with the page cache both ways.
TEST_F(RuntimeFiles, ReadAndWriteAtAPosition) {
  Opened o = openFile(dir.file("at.dat"), CREATE);
  ASSERT_GT(o.handle, 0);
  int32_t h = o.handle;
  ASSERT_EQ(ioHost().writeFile(h, "hello world", 11), 11);
  // Position 6 is the start of "world". The calls at other positions that follow must not move it,
  // which the readFile further down proves by returning that word.
  ASSERT_EQ(ioHost().seekFile(h, 6, 0), 6);
  EXPECT_EQ(ioHost().writeAt(h, 0, "J", 1), 1);
  char buf[16] = {};
  EXPECT_EQ(ioHost().readAt(h, 0, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "Jello");
  // Of 11 bytes, those at 8, 9 and 10 remain, so a request for 16 gives 3.
  EXPECT_EQ(ioHost().readAt(h, 8, buf, sizeof buf), 3);  // short at the end
  EXPECT_EQ(std::string(buf, 3), "rld");
  EXPECT_EQ(ioHost().readAt(h, 100, buf, 4), 0);
  EXPECT_EQ(ioHost().readFile(h, buf, 5), 5);  // still at 6
  EXPECT_EQ(std::string(buf, 5), "world");

  // A dirty cached page is what a read at its position sees; a write at a
  // position is what the cached page then shows.
  uint8_t* page = ioHost().updatePage(h, 0, HOST_PAGE_SIZE);
  ASSERT_NE(page, nullptr);
  // Changes the cached page in place with no write call, turning "Jello" into "JEllo". The read
  // that follows must see the 'E' although nothing has asked for the page to be saved.
  page[1] = 'E';
  EXPECT_EQ(ioHost().readAt(h, 0, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "JE");
  EXPECT_EQ(ioHost().writeAt(h, 2, "LL", 2), 2);
  const uint8_t* again = ioHost().readPage(h, 0, HOST_PAGE_SIZE);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again), 5), "JELLo");
  EXPECT_EQ(ioHost().closeFile(h), 0);
  // The 'E' set only through the page pointer has reached the disk once the handle is closed. The
  // file also keeps its 11 bytes, although a whole page was asked for.
  EXPECT_EQ(readBytes(dir.file("at.dat")), "JELLo world");

  // A read-only handle is not written; a bad handle or buffer is refused.
  Opened r = openFile(dir.file("at.dat"), SHARED);
  ASSERT_GT(r.handle, 0);
  ioHost().resetFileError();
  EXPECT_EQ(ioHost().writeAt(r.handle, 0, "x", 1), -1);
  EXPECT_EQ(ioHost().lastFileError(), EBADF);
  EXPECT_EQ(ioHost().readAt(r.handle, 0, nullptr, 1), -1);
  EXPECT_EQ(ioHost().readAt(9999, 0, buf, 1), -1);
  EXPECT_EQ(ioHost().closeFile(r.handle), 0);
  EXPECT_EQ(readBytes(dir.file("at.dat")), "JELLo world");
}

// Interrupted and partial system calls are resumed until the whole
// transfer is done.
ssize_t choppyRead(int fd, void* b, size_t n, off_t pos) {
  static int calls = 0;
  if (++calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return zx::rt::defaultSyscalls().pread(fd, b, n < 3 ? n : 3, pos);
}

// The writing counterpart, with at most 2 bytes for each call that gets through: 5 bytes go out as
// 2, 2 and 1, each after an interruption. Its counter is separate from that of choppyRead, so
// reads do not disturb the pattern of writes.
ssize_t choppyWrite(int fd, const void* b, size_t n, off_t pos) {
  static int calls = 0;
  if (++calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, b, n < 2 ? n : 2, pos);
}

TEST_F(RuntimeFiles, InterruptedAndShortTransfers) {
  Opened o = openFile(dir.file("s.dat"), CREATE);
  ASSERT_GT(o.handle, 0);
  std::string text = "the quick brown fox jumps over the lazy dog";
  {
    zx::test::IoSyscallGuard guard;
    zx::rt::syscalls().pread = choppyRead;
    zx::rt::syscalls().pwrite = choppyWrite;
    EXPECT_EQ(ioHost().writeFile(o.handle, text.data(), text.size()), static_cast<int64_t>(text.size()));
    ASSERT_EQ(ioHost().seekFile(o.handle, 4, 0), 4);
    std::vector<char> buf(100);
    // The text has 43 bytes, so 39 remain after position 4. The buffer asks for 100, so the
    // repeated reads must also stop at the end of the file and not only at a full count.
    EXPECT_EQ(ioHost().readFile(o.handle, buf.data(), buf.size()), static_cast<int64_t>(text.size() - 4));
    EXPECT_EQ(std::string(buf.data(), text.size() - 4), text.substr(4));
    EXPECT_EQ(ioHost().writeAt(o.handle, 4, "QUICK", 5), 5);
    EXPECT_EQ(ioHost().readAt(o.handle, 0, buf.data(), buf.size()), static_cast<int64_t>(text.size()));
    // The expected text follows the write at position 4, which replaced five bytes by five and
    // left the length at 43.
    text.replace(4, 5, "QUICK");
    EXPECT_EQ(std::string(buf.data(), text.size()), text);
  }
  ioHost().closeFile(o.handle);
  EXPECT_EQ(readBytes(dir.file("s.dat")), text);
}

TEST_F(RuntimeFiles, SystemFailuresAreReported) {
  Opened o = openFile(dir.file("f.dat"), CREATE);
  ASSERT_GT(o.handle, 0);
  zx::test::IoSyscallGuard guard;
  struct Case {
    const char* what;
    // Both members are plain function pointers, so their lambdas can capture nothing; this is why
    // call receives the open handle as an argument.
    void (*inject)();
    int error;
    int64_t (*call)(int32_t h);
  } cases[] = {
      {"disk full", [] { zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t { errno = ENOSPC; return -1; }; },
       ENOSPC, [](int32_t h) { return ioHost().writeFile(h, "abc", 3); }},
      {"write of nothing", [] { zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t { return 0; }; },
       ENOSPC, [](int32_t h) { return ioHost().writeFile(h, "abc", 3); }},
      {"read error", [] { zx::rt::syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t { errno = EIO; return -1; }; },
       EIO, [](int32_t h) { char b[3]; return ioHost().readFile(h, b, 3); }},
      {"disk full at a position", [] { zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t { errno = ENOSPC; return -1; }; },
       ENOSPC, [](int32_t h) { return ioHost().writeAt(h, 7, "abc", 3); }},
      {"write of half at a position", [] {
         zx::rt::syscalls().pwrite = [](int fd, const void* b, size_t n, off_t pos) -> ssize_t {
           // Of the 4 bytes at position 7, the first call writes 2. The next one starts at 9, gets
           // 0 and must end the transfer. The result is then -1 with ENOSPC and not the 2 bytes
           // that did go out, so a caller never takes a partial write for a whole one.
           if (pos > 7) return 0;
           return zx::rt::defaultSyscalls().pwrite(fd, b, n / 2, pos);
         };
       },
       ENOSPC, [](int32_t h) { return ioHost().writeAt(h, 7, "abcd", 4); }},
      {"read error at a position", [] { zx::rt::syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t { errno = EIO; return -1; }; },
       EIO, [](int32_t h) { char b[3]; return ioHost().readAt(h, 0, b, 3); }},
      {"fsync error", [] { zx::rt::syscalls().syncData = [](int) { errno = EIO; return -1; }; },
       EIO, [](int32_t h) { return static_cast<int64_t>(ioHost().commitFile(h)); }},
      {"truncate error", [] { zx::rt::syscalls().ftruncate = [](int, off_t) { errno = EPERM; return -1; }; },
       EPERM, [](int32_t h) { return static_cast<int64_t>(ioHost().truncateFile(h, 0)); }},
      {"size unknown", [] { zx::rt::syscalls().lseek = [](int, off_t, int) -> off_t { errno = EOVERFLOW; return -1; }; },
       EOVERFLOW, [](int32_t h) { return ioHost().seekFile(h, 0, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the real calls. Without this the pwrite replaced by "disk full" would
    // still be in place for the cases after it.
    zx::rt::syscalls() = zx::rt::defaultSyscalls();
    c.inject();
    ioHost().resetFileError();
    EXPECT_EQ(c.call(o.handle), -1);
    EXPECT_EQ(ioHost().lastFileError(), c.error);
  }
  zx::rt::syscalls() = zx::rt::defaultSyscalls();

  // A failed open gives its errno in the record and leaves no handle behind.
  zx::rt::syscalls().open = [](const char*, int, mode_t) { errno = EMFILE; return -1; };
  Opened f = openFile(dir.file("g.dat"), CREATE);
  EXPECT_EQ(f.handle, -1);
  EXPECT_EQ(f.system, static_cast<uint32_t>(EMFILE));
  zx::rt::syscalls() = zx::rt::defaultSyscalls();
  // The handle opened before the failures is still usable and closes normally.
  EXPECT_EQ(ioHost().closeFile(o.handle), 0);
}

// Two opens of one file go together only if both carry SHARED. A mode without share bits counts as
// exclusive, so RW or CREATE alone conflicts with a shared open in either order. The access asked
// for does not matter: even two readers conflict when one of them is exclusive.
TEST_F(RuntimeFiles, ShareModesBetweenHandles) {
  struct Case {
    uint32_t first, second;
    bool secondOpens;
  } cases[] = {
      {EXCL | RW, EXCL | RW, false}, {EXCL | RW, SHARED, false}, {EXCL, SHARED | RW, false},
      {SHARED | RW, EXCL | RW, false}, {SHARED, EXCL, false},   {SHARED | RW, SHARED, true},
      {SHARED, SHARED | RW, true},     {RW, SHARED, false},     {CREATE, SHARED, false},
      {SHARED, CREATE, false},         {CREATE | SHARED, SHARED | RW, true},
  };
  std::string path = dir.file("share.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    // Written anew for each pair, because a successful CREATE in the pair before has emptied the
    // file.
    writeBytes(path, "data");
    Opened a = openFile(path, c.first);
    ASSERT_GT(a.handle, 0);
    Opened b = openFile(path, c.second);
    EXPECT_EQ(b.handle > 0, c.secondOpens);
    if (b.handle > 0) {
      ioHost().closeFile(b.handle);
    } else {
      EXPECT_EQ(b.system, static_cast<uint32_t>(EBUSY));
      EXPECT_EQ(b.tried, path);
    }
    if ((c.second & CREATE) && b.handle < 0) {
      // The share check has to come before the file is cut to nothing; in the other order a
      // refused open would destroy data that another handle is using.
      EXPECT_EQ(readBytes(path), "data");  // a refused create empties nothing
    }
    ioHost().closeFile(a.handle);
    Opened again = openFile(path, c.second);  // free once the first is closed
    EXPECT_GT(again.handle, 0);
    ioHost().closeFile(again.handle);
  }
}

TEST_F(RuntimeFiles, ShareModesBetweenProcesses) {
  std::string path = dir.file("proc.dat");
  writeBytes(path, "data");
  // Opens in a child process and returns its exit result: 0 if the open succeeded, 1 if it was
  // refused as busy, 2 for any other failure. Keeping 2 apart from 1 stops an unrelated error from
  // passing as a share conflict.
  auto tryOpen = [&](uint32_t mode) {
    return zx::test::ioRunInChild([&] {
      Opened o = openFile(path, mode);
      if (o.handle < 0) return o.system == EBUSY ? 1 : 2;
      ioHost().closeFile(o.handle);
      return 0;
    });
  };
  Opened ex = openFile(path, EXCL | RW);
  ASSERT_GT(ex.handle, 0);
  EXPECT_EQ(tryOpen(SHARED), 1);
  EXPECT_EQ(tryOpen(EXCL), 1);
  ioHost().closeFile(ex.handle);

  Opened sh = openFile(path, SHARED | RW);
  ASSERT_GT(sh.handle, 0);
  EXPECT_EQ(tryOpen(SHARED | RW), 0);
  EXPECT_EQ(tryOpen(EXCL | RW), 1);
  // CREATE without SHARED asks for exclusive use and is refused, and the last check of this test
  // shows that it did not empty the file.
  EXPECT_EQ(tryOpen(CREATE), 1);
  ioHost().closeFile(sh.handle);
  EXPECT_EQ(tryOpen(EXCL | RW), 0);
  EXPECT_EQ(readBytes(path), "data");
}

// A file this process may not write (the system refuses O_RDWR).
int openRefusingWrites(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  return zx::rt::defaultSyscalls().open(path, flags, mode);
}

TEST_F(RuntimeFiles, FileWeMayNotWrite) {
  std::string path = dir.file("ro.dbf");
  writeBytes(path, "data");
  zx::test::IoSyscallGuard guard;
  zx::rt::syscalls().open = openRefusingWrites;
  // Asking for write access fails outright with EACCES; the service does not quietly hand back a
  // read-only handle.
  Opened rw = openFile(path, SHARED | RW);
  EXPECT_EQ(rw.handle, -1);
  EXPECT_EQ(rw.system, static_cast<uint32_t>(EACCES));
  Opened a = openFile(path, SHARED);
  Opened b = openFile(path, SHARED);
  ASSERT_GT(a.handle, 0);
  ASSERT_GT(b.handle, 0);
  char buf[4];
  EXPECT_EQ(ioHost().readFile(a.handle, buf, 4), 4);
  // The system grants a write lock only on a descriptor open for writing, which this handle does
  // not have, yet the lock call must still succeed.
  EXPECT_EQ(ioHost().lockRegion(a.handle, LOCK_HEADER_BYTE, 1), 1);  // a read lock
  // The real open is needed from here on, so that a handle with write access can meet the read
  // lock that a still holds.
  zx::rt::syscalls() = zx::rt::defaultSyscalls();
  Opened writer = openFile(path, SHARED | RW);
  ASSERT_GT(writer.handle, 0);
  EXPECT_EQ(ioHost().lockRegion(writer.handle, LOCK_HEADER_BYTE, 1), 0);  // it still excludes writers
  // The three handles still open are all shared, so an exclusive open must be refused.
  Opened ex = openFile(path, EXCL | RW);
  EXPECT_EQ(ex.handle, -1);
  for (int32_t h : {a.handle, b.handle, writer.handle}) ioHost().closeFile(h);
}

// The drive is a single letter with a colon, so "1:x" is a plain name. The directory runs to the
// last separator of either kind and keeps it. The extension starts at the last dot of the final
// component, so "x.tar.gz" gives "x.tar" and ".gz", while a dot in a directory, a leading dot as
// in ".hidden" and the name ".." start none.
TEST(RuntimeSplitPath, Parts) {
  struct Case {
    const char* path;
    const char *drive, *dir, *name, *ext;
  } cases[] = {
      {"C:\\DATA\\ORDERS.DBF", "C:", "\\DATA\\", "ORDERS", ".DBF"},
      {"/data/v1.0/orders", "", "/data/v1.0/", "orders", ""},
      {"C:\\DATA.V1\\ORDERS", "C:", "\\DATA.V1\\", "ORDERS", ""},
      {"sub/dir\\x.tar.gz", "", "sub/dir\\", "x.tar", ".gz"},
      {"people", "", "", "people", ""},
      {"d:x.mdx", "d:", "", "x", ".mdx"},
      {".hidden", "", "", ".hidden", ""},
      {"dir/..", "", "dir/", "..", ""},
      {"dir/", "", "dir/", "", ""},
      {"", "", "", "", ""},
      {"1:x", "", "", "1:x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts;
    ASSERT_EQ(ioHost().splitPath(c.path, &parts), 0);
    EXPECT_STREQ(parts.drive, c.drive);
    EXPECT_STREQ(parts.dir, c.dir);
    EXPECT_STREQ(parts.name, c.name);
    EXPECT_STREQ(parts.ext, c.ext);
  }
  PathParts parts;
  EXPECT_EQ(ioHost().splitPath(nullptr, &parts), -1);
  EXPECT_EQ(ioHost().splitPath("x", nullptr), -1);
  // Exactly HOST_PATH_MAX characters leave no room for the terminator, so this is the shortest
  // name that is too long.
  std::string tooLong(HOST_PATH_MAX, 'a');
  ioHost().resetFileError();
  EXPECT_EQ(ioHost().splitPath(tooLong.c_str(), &parts), -1);
  EXPECT_EQ(ioHost().lastFileError(), ENAMETOOLONG);
  // A failed split still leaves an empty name, so a caller that ignores the result does not read
  // leftover bytes.
  EXPECT_STREQ(parts.name, "");
}

}  // namespace
