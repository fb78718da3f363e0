/*
** The file services (open, close, commit, read, write, seek, truncate,
** read and write at a position, split-path) and the byte-range lock
** services of the host runtime.
**
** Handles.  A handle is an index into a table of open files, from 1 up;
** the lowest free index is reused.  Each entry holds one descriptor, the
** file position that read and write use (the page cache and the read-at
** and write-at services work at explicit positions and never move it), the
** absolute name and the regions the handle has locked.
**
** Names.  '\' and '/' both separate directories; a drive ("C:") is
** dropped, since there is one file tree.  A relative name is made absolute
** from the working directory.  A last component without extension gets the
** default extension.  When no file has the exact name, an existing file
** whose last component differs only in case is used: dBASE programs name
** files in upper case, other programs write them in lower case.
**
** Share modes.  Linux has none, so they are built from open-file-
** description locks (F_OFD_SETLK) on one byte at kShareByte, far above every
** lock offset a driver uses: an exclusive open holds a write lock there, a
** shared open a read lock.  These locks belong to the open file
** description, so two handles of one process exclude each other like two
** processes do, and closing a handle drops only its own locks.  An open
** with neither share bit is exclusive.  Creating takes the write lock
** before it empties the file, so a file that another handle holds is never
** truncated under it.
**
** Descriptors are opened read-write whenever the file allows it, even for
** a read-only handle (which may not write through the services), because
** a write lock needs a descriptor open for writing.  A file this process
** may not write is opened read-only and all its locks are read locks.
**
** Byte-range locks.  Per handle, regions never overlap each other: locking
** exactly a held region again succeeds at once, locking a region that
** overlaps a different held one fails, and unlocking needs exactly a held
** region.  So unlocking the header byte can never cut a byte out of a
** two-byte file lock that covers it.
**
** Layout: shared state, the handle table, names, the file services,
** split-path, the lock services, the install function.
*/
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/install.h"
#include "runtime/io_internal.h"
#include "runtime/syscalls.h"

namespace zx::rt {

namespace io {

std::recursive_mutex& ioMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;  // outlives static destructors
  return *mutex;
}

}  // namespace io

namespace {

using io::ioMutex;
using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint64_t kShareByte = 0x7FFFFFFF00000000ull;  // share-mode lock byte; locks stay below
constexpr int32_t kMaxHandles = 4095;                   // highest handle number
constexpr uint32_t kKnownModes =
    HOST_OPEN_READWRITE | HOST_OPEN_EXCLUSIVE | HOST_OPEN_SHARED | HOST_OPEN_CREATE;
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX);  // largest off_t

/* ---- shared state ---- */

struct OpenFile {
  int fd = -1;                           // descriptor; -1 = entry free
  bool writable = false;                 // opened read-write by the caller
  bool lockWrites = false;               // descriptor may take write locks
  uint64_t position = 0;                 // where read and write go next
  std::string path;                      // absolute name opened
  std::map<uint64_t, uint64_t> held;     // locked regions: start -> length
  pid_t opener = 0;                      // process that opened it (a fork inherits the table)
};

std::vector<OpenFile>& table() {
  static std::vector<OpenFile>* files = new std::vector<OpenFile>(1);  // entry 0 never used
  return *files;
}

int lastLockError = 0;  // errno of the last failed lock or unlock

OpenFile* entryOf(int32_t handle) {
  std::vector<OpenFile>& files = table();
  if (handle <= 0 || static_cast<size_t>(handle) >= files.size()) return nullptr;
  OpenFile& f = files[static_cast<size_t>(handle)];
  return f.fd < 0 ? nullptr : &f;
}

int32_t failFile(int code) {
  io::setFileError(code);
  return -1;
}

int closeDescriptor(int fd) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return syscalls().close(fd);
}

/* ---- names ---- */

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool hasDrive(const char* p) {
  return std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// Whether a last name component carries an extension: a dot after its
// first character, and not a component made of dots only.
bool componentHasExtension(const std::string& component) {
  size_t dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return component.find_first_not_of('.') != std::string::npos;
}

// Builds the absolute name that open-file uses; errno-style code on failure.
int buildPath(const char* name, const char* defaultExt, std::string* out) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (hasDrive(text.c_str())) text.erase(0, 2);
  if (text.empty()) return ENOENT;
  // A name ending in a separator, "." or ".." names a directory; it gets no
  // extension (".../sub/." must not become ".../sub.dbf").
  std::string lastPart = text.substr(text.rfind('/') + 1);
  bool directory = lastPart.empty() || lastPart == "." || lastPart == "..";
  if (text[0] != '/') {
    char cwd[PATH_MAX];
    if (syscalls().getcwd(cwd, sizeof cwd) == nullptr) return errno != 0 ? errno : ENOENT;
    text = std::string(cwd) + "/" + text;
  }
  // Drop empty and "." components; ".." stays for the system to resolve,
  // since a symbolic link may stand before it.
  std::string path;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") {
      path += '/';
      path += part;
    }
    start = end + 1;
  }
  if (path.empty()) path.push_back('/');
  if (directory) {
    *out = path;
    return path.size() >= HOST_PATH_MAX ? ENAMETOOLONG : EISDIR;
  }
  std::string last = path.substr(path.rfind('/') + 1);
  if (!componentHasExtension(last) && defaultExt != nullptr && defaultExt[0] != '\0') {
    if (defaultExt[0] != '.') path += '.';
    path += defaultExt;
  }
  *out = path;
  return path.size() >= HOST_PATH_MAX ? ENAMETOOLONG : 0;
}

// A file in the same directory whose name differs from path's last
// component only in case; the first such name in byte order.
bool findCaseVariant(const std::string& path, std::string* found) {
  size_t slash = path.rfind('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string base = path.substr(slash + 1);
  DIR* d = syscalls().opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string best;
  while (struct dirent* e = syscalls().readdir(d)) {
    if (strcasecmp(e->d_name, base.c_str()) == 0 && (best.empty() || best > e->d_name)) {
      best = e->d_name;
    }
  }
  syscalls().closedir(d);
  if (best.empty() || best == base) return false;
  *found = (slash == 0 ? "" : dir) + "/" + best;
  return found->size() < HOST_PATH_MAX;
}

void copyTried(char* tried, const std::string& path) {
  if (tried == nullptr) return;
  size_t n = std::min(path.size(), static_cast<size_t>(HOST_PATH_MAX - 1));
  std::memcpy(tried, path.data(), n);
  tried[n] = '\0';
}

/* ---- the file services ---- */

int setShareLock(int fd, short type) {
  struct flock lk{};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(kShareByte);
  lk.l_len = 1;
  int rc;
  do {
    rc = syscalls().fcntlLock(fd, F_OFD_SETLK, &lk);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return 0;
  // Someone else holds the file: say "busy" rather than "try again".
  return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
}

int openDescriptor(const std::string& path, int flags, bool* lockWrites) {
  int fd;
  do {
    fd = syscalls().open(path.c_str(), flags | O_RDWR, 0666);
  } while (fd < 0 && errno == EINTR);
  *lockWrites = true;
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) &&
      !(flags & O_CREAT)) {
    do {
      fd = syscalls().open(path.c_str(), flags | O_RDONLY, 0);
    } while (fd < 0 && errno == EINTR);
    *lockWrites = false;
  }
  return fd;
}

// Opens path under the share mode; the descriptor, or -1 with *error set.
int openShared(const std::string& path, uint32_t mode, bool* lockWrites, int* error) {
  bool create = (mode & HOST_OPEN_CREATE) != 0;
  bool readWrite = (mode & HOST_OPEN_READWRITE) != 0 || create;
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
  int fd = openDescriptor(path, flags, lockWrites);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat info{};
  if (syscalls().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    closeDescriptor(fd);
    return -1;
  }
  if (readWrite && !*lockWrites) {
    *error = EACCES;
    closeDescriptor(fd);
    return -1;
  }
  bool shared = (mode & HOST_OPEN_SHARED) != 0;
  short first = *lockWrites && (create || !shared) ? F_WRLCK : F_RDLCK;
  int rc = setShareLock(fd, first);
  if (rc == 0 && create) {
    int t;
    do {
      t = syscalls().ftruncate(fd, 0);
    } while (t < 0 && errno == EINTR);
    if (t != 0) rc = errno;
  }
  if (rc == 0 && create && shared) rc = setShareLock(fd, F_RDLCK);  // keep it, now shared
  if (rc != 0) {
    *error = rc;
    closeDescriptor(fd);
    return -1;
  }
  return fd;
}

int32_t fileOpen(const char* name, const char* defaultExt, uint32_t mode, ErrorInfo* err, char* tried) {
  Guard guard(ioMutex());
  if (tried != nullptr) tried[0] = '\0';
  std::string path;
  int error = 0;
  if (name == nullptr) {
    error = EINVAL;
  } else if ((mode & ~kKnownModes) != 0 ||
             (mode & (HOST_OPEN_EXCLUSIVE | HOST_OPEN_SHARED)) ==
                 (HOST_OPEN_EXCLUSIVE | HOST_OPEN_SHARED)) {
    error = EINVAL;
    buildPath(name, defaultExt, &path);
  } else {
    error = buildPath(name, defaultExt, &path);
  }
  std::vector<OpenFile>& files = table();
  size_t handle = 1;
  while (handle < files.size() && files[handle].fd >= 0) ++handle;
  if (error == 0 && handle > static_cast<size_t>(kMaxHandles)) error = EMFILE;

  int fd = -1;
  bool lockWrites = false;
  if (error == 0) {
    // Look for an existing file first, also under another case, so that
    // create empties the file other programs know rather than adding a twin.
    uint32_t openMode = mode & ~HOST_OPEN_CREATE;
    if (mode & HOST_OPEN_CREATE) openMode |= HOST_OPEN_READWRITE;
    fd = openShared(path, openMode, &lockWrites, &error);
    std::string variant;
    if (fd < 0 && error == ENOENT && findCaseVariant(path, &variant)) {
      path = variant;
      fd = openShared(path, openMode, &lockWrites, &error);
    }
    if ((mode & HOST_OPEN_CREATE) && (fd >= 0 || error == ENOENT)) {
      if (fd >= 0) closeDescriptor(fd);
      fd = openShared(path, mode, &lockWrites, &error);
    }
  }
  copyTried(tried, path);
  if (fd < 0) {
    if (err != nullptr) err->systemCode = static_cast<uint32_t>(error);
    return failFile(error);
  }
  if (handle == files.size()) files.emplace_back();
  OpenFile& f = files[handle];
  f.fd = fd;
  f.writable = (mode & (HOST_OPEN_READWRITE | HOST_OPEN_CREATE)) != 0;
  f.lockWrites = lockWrites;
  f.position = 0;
  f.path = path;
  f.held.clear();
  f.opener = syscalls().getpid();
  io::cacheSetRecords(static_cast<int32_t>(handle), 0, 0);
  return static_cast<int32_t>(handle);
}

int32_t fileClose(int32_t handle) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  int error = 0;
  if (!io::cacheWriteBackAll(handle, &error)) {
    // The handle stays open with its dirty pages, so that nothing is lost
    // and a later close (after room is made on the disk) can succeed.
    return failFile(error);
  }
  io::cacheForget(handle);
  int rc = closeDescriptor(f->fd);
  int closeError = errno;
  *f = OpenFile{};
  if (rc != 0 && closeError != EINTR) return failFile(closeError);
  return 0;
}

int32_t fileCommit(int32_t handle) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  int error = 0;
  if (!io::cacheWriteBackAll(handle, &error)) return failFile(error);
  int rc;
  do {
    rc = syscalls().syncData(f->fd);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? 0 : failFile(errno);
}

// Reads up to length bytes at position, past dirty cached pages written
// back first; the count (short only at the file's end) or -1.
int64_t readAtPosition(int32_t handle, uint64_t position, void* buffer, size_t length) {
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  if (length == 0) return 0;
  if (buffer == nullptr || length > static_cast<size_t>(SSIZE_MAX) || position > kMaxPosition)
    return failFile(EINVAL);
  length = static_cast<size_t>(std::min<uint64_t>(length, kMaxPosition - position));
  int error = 0;
  if (!io::cacheWriteBackRange(handle, position, length, &error)) return failFile(error);
  size_t got = 0;
  if (!io::readAll(f->fd, static_cast<uint8_t*>(buffer), length, position, &got, &error)) {
    return failFile(error);
  }
  return static_cast<int64_t>(got);
}

// Writes length bytes at position; *done gets what reached the file, which
// the cached pages then show too.  length, or -1 (a short write is one).
int64_t writeAtPosition(int32_t handle, uint64_t position, const void* buffer, size_t length,
                        size_t* done) {
  *done = 0;
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  if (!f->writable) return failFile(EBADF);
  if (length == 0) return 0;
  if (buffer == nullptr || length > static_cast<size_t>(SSIZE_MAX)) return failFile(EINVAL);
  if (position > kMaxPosition || length > kMaxPosition - position) return failFile(EFBIG);
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  int error = 0;
  bool ok = true;
  while (*done < length) {
    ssize_t n = syscalls().pwrite(f->fd, data + *done, length - *done,
                                  static_cast<off_t>(position + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      ok = false;
      break;
    }
    *done += static_cast<size_t>(n);
  }
  io::cacheApplyWrite(handle, position, data, *done);
  return ok ? static_cast<int64_t>(*done) : failFile(error);
}

int64_t fileRead(int32_t handle, void* buffer, size_t length) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  int64_t got = readAtPosition(handle, f->position, buffer, length);
  if (got > 0) f->position += static_cast<uint64_t>(got);
  return got;
}

int64_t fileWrite(int32_t handle, const void* buffer, size_t length) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  size_t done = 0;
  int64_t written = writeAtPosition(handle, f->position, buffer, length, &done);
  f->position += done;
  return written;
}

int64_t fileReadAt(int32_t handle, uint64_t position, void* buffer, size_t length) {
  Guard guard(ioMutex());
  return readAtPosition(handle, position, buffer, length);
}

int64_t fileWriteAt(int32_t handle, uint64_t position, const void* buffer, size_t length) {
  Guard guard(ioMutex());
  size_t done = 0;
  return writeAtPosition(handle, position, buffer, length, &done);
}

int64_t fileSeek(int32_t handle, int64_t offset, int32_t origin) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  int64_t base;
  if (origin == 0) {
    base = 0;
  } else if (origin == 1) {
    base = static_cast<int64_t>(f->position);
  } else if (origin == 2) {
    off_t size = syscalls().lseek(f->fd, 0, SEEK_END);
    if (size < 0) return failFile(errno);
    // Pages made or grown in the cache count as part of the file.
    int error = 0;
    if (!io::cacheWriteBackBeyond(handle, static_cast<uint64_t>(size), &error)) return failFile(error);
    size = syscalls().lseek(f->fd, 0, SEEK_END);
    if (size < 0) return failFile(errno);
    base = size;
  } else {
    return failFile(EINVAL);
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) {
    return failFile(EINVAL);
  }
  f->position = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(f->position);
}

int32_t fileTruncate(int32_t handle, int64_t size) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failFile(EBADF);
  if (!f->writable) return failFile(EBADF);
  if (size < 0) return failFile(EINVAL);
  int rc;
  do {
    rc = syscalls().ftruncate(f->fd, static_cast<off_t>(size));
  } while (rc < 0 && errno == EINTR);
  if (rc != 0) return failFile(errno);
  io::cacheApplyTruncate(handle, static_cast<uint64_t>(size));
  return 0;
}

/* ---- split-path ---- */

int32_t pathSplit(const char* path, PathParts* parts) {
  if (parts == nullptr) return failFile(EINVAL);
  std::memset(parts, 0, sizeof *parts);
  if (path == nullptr) return failFile(EINVAL);
  size_t length = strnlen(path, HOST_PATH_MAX);
  if (length >= HOST_PATH_MAX) return failFile(ENAMETOOLONG);
  const char* rest = path;
  if (hasDrive(path)) {
    parts->drive[0] = path[0];
    parts->drive[1] = ':';
    rest += 2;
  }
  const char* lastSep = nullptr;
  for (const char* p = rest; *p; ++p) {
    if (isSeparator(*p)) lastSep = p;
  }
  const char* component = rest;
  if (lastSep != nullptr) {
    size_t dirLength = static_cast<size_t>(lastSep - rest) + 1;
    std::memcpy(parts->dir, rest, dirLength);
    component = lastSep + 1;
  }
  std::string last(component);
  size_t nameLength = last.size();
  if (componentHasExtension(last)) nameLength = last.rfind('.');
  std::memcpy(parts->name, last.data(), nameLength);
  std::memcpy(parts->ext, last.data() + nameLength, last.size() - nameLength);
  return 0;
}

/* ---- the lock services ---- */

int32_t failLock(int code) {
  lastLockError = code;
  return 0;
}

bool setRegion(OpenFile* f, short type, uint64_t position, uint64_t length) {
  struct flock lk{};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(position);
  lk.l_len = static_cast<off_t>(length);
  int rc;
  do {
    rc = syscalls().fcntlLock(f->fd, F_OFD_SETLK, &lk);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// A region the services accept: not empty, and wholly below the share byte.
bool validRegion(uint64_t position, uint64_t length) {
  return length != 0 && position < kShareByte && length <= kShareByte - position;
}

int32_t regionLock(int32_t handle, uint64_t position, uint64_t length) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failLock(EBADF);
  if (!validRegion(position, length)) return failLock(EINVAL);
  auto next = f->held.lower_bound(position);
  if (next != f->held.end() && next->first == position && next->second == length) return 1;
  bool overlaps = next != f->held.end() && next->first < position + length;
  if (next != f->held.begin()) {
    auto before = std::prev(next);
    overlaps = overlaps || before->first + before->second > position;
  }
  if (overlaps) return failLock(EDEADLK);
  if (!setRegion(f, f->lockWrites ? F_WRLCK : F_RDLCK, position, length)) return failLock(errno);
  f->held.emplace(position, length);
  return 1;
}

int32_t regionUnlock(int32_t handle, uint64_t position, uint64_t length) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  if (f == nullptr) return failLock(EBADF);
  auto it = f->held.find(position);
  if (it == f->held.end() || it->second != length) return failLock(EINVAL);
  if (!setRegion(f, F_UNLCK, position, length)) return failLock(errno);
  f->held.erase(it);
  return 1;
}

int32_t lockFailure(int32_t, int32_t, int32_t) {
  Guard guard(ioMutex());
  return lastLockError;
}

}  // namespace

namespace io {

int descriptorOf(int32_t handle) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  return f == nullptr ? -1 : f->fd;
}

bool isWritable(int32_t handle) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  return f != nullptr && f->writable;
}

bool openedHere(int32_t handle) {
  Guard guard(ioMutex());
  OpenFile* f = entryOf(handle);
  return f != nullptr && f->opener == syscalls().getpid();
}

bool writeAll(int fd, const uint8_t* data, size_t length, uint64_t position, int* error) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = syscalls().pwrite(fd, data + done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, uint8_t* data, size_t length, uint64_t position, size_t* got, int* error) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = syscalls().pread(fd, data + done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  *got = done;
  return true;
}

}  // namespace io

void installFiles(HostServices* s) {
  s->openFile = fileOpen;
  s->closeFile = fileClose;
  s->commitFile = fileCommit;
  s->readFile = fileRead;
  s->writeFile = fileWrite;
  s->seekFile = fileSeek;
  s->truncateFile = fileTruncate;
  s->readAt = fileReadAt;
  s->writeAt = fileWriteAt;
  s->splitPath = pathSplit;
  s->lockRegion = regionLock;
  s->unlockRegion = regionUnlock;
  s->lockFailureCode = lockFailure;
}

}  // namespace zx::rt
