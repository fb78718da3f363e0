// The lock tests' second process (see lock_peer.h): the command protocol,
// the parent's side, and the child's command loop.
#include "tests/support/lock_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "host/host.h"
#include "tests/support/lock_area.h"

namespace locktest {

namespace {

enum Op : int32_t {
  kCanLock, kLock, kUnlock, kUnlockLater, kFcntlLock, kFcntlCanLock,
  kTakeLock, kReleaseLock, kAppendLock, kHeaderLock, kQuit
};

// Sent through the pipe as raw bytes. Both ends are the same program after a fork, so layout and
// padding agree.
struct Command {
  int32_t op;  // Op
  int64_t a;   // position, method or argument
  int64_t b;   // length or record
  int64_t c;   // fcntl kind or delay
};

// A pipe may deliver fewer bytes than asked for, so it reads until length is reached and retries
// after a signal. End of file, meaning the other side has closed, gives false.
bool readAll(int fd, void* buffer, size_t length) {
  char* p = static_cast<char*>(buffer);
  while (length) {
    ssize_t got = read(fd, p, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// The counterpart of readAll: partial writes are continued from where they stopped.
bool writeAll(int fd, const void* buffer, size_t length) {
  const char* p = static_cast<const char*>(buffer);
  while (length) {
    ssize_t put = write(fd, p, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

// Descriptors inherited from the test process would keep its open file
// descriptions, and so its locks, alive in the child.
void closeInherited(int keepA, int keepB) {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      int fd = std::atoi(e->d_name);
      // The entries "." and ".." convert to 0 and drop out with the standard streams. The
      // directory's own descriptor is left to closedir, and closing waits until the listing is
      // done so the directory does not change while it is read.
      if (fd > 2 && fd != keepA && fd != keepB && fd != dirfd(d)) fds.push_back(fd);
    }
    closedir(d);
  }
  for (int fd : fds) close(fd);
}

// Never waits: a conflicting lock makes a set request fail at once. A test request places nothing,
// and the kernel changes l_type to F_UNLCK when the lock would have been granted.
int64_t fcntlRegion(int fd, FcntlKind kind, bool test, uint64_t position, uint64_t length) {
  // Zeroing matters beyond tidiness, because the open-file lock commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(length);
  int cmd = kind == FcntlKind::OpenFile ? (test ? F_OFD_GETLK : F_OFD_SETLK)
                                        : (test ? F_GETLK : F_SETLK);
  // Other errors, such as a bad descriptor, also answer 0 and so look the same as a region that is
  // taken.
  if (fcntl(fd, cmd, &fl) != 0) return 0;
  return test ? fl.l_type == F_UNLCK : 1;
}

}  // namespace

// One pipe carries commands to the child and the other carries answers back. A real second process
// is needed because classic fcntl locks do not conflict within one process.
LockPeer::LockPeer(const std::string& path, int32_t lockTimeoutMs) {
  int commands[2];
  int answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    commandFd_ = commands[0];
    answerFd_ = answers[1];
    // This also closes the child's copies of the parent's pipe ends. If it kept the write end of
    // the command pipe, it would never see end of file when the parent goes away.
    closeInherited(commandFd_, answerFd_);
    // serve ends in _exit, so the child never falls through into the parent's code below.
    serve(path, lockTimeoutMs);
  }
  // With the child's ends closed here, a child that dies causes end of file on the answer pipe,
  // and call throws instead of hanging.
  close(commands[0]);
  close(answers[1]);
  toPeer_ = commands[1];
  fromPeer_ = answers[0];
  call(kCanLock, 0, 1);  // waits until the child has opened the table
}

// Should the quit command not arrive, closing toPeer_ still ends the child's loop. Waiting for the
// child guarantees that its locks are gone when the destructor returns.
LockPeer::~LockPeer() {
  Command quit{kQuit, 0, 0, 0};
  writeAll(toPeer_, &quit, sizeof quit);
  close(toPeer_);
  close(fromPeer_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Each command gets exactly one answer, which keeps the two sides in step. The caller blocks
// meanwhile, so a lock attempt that waits in the child holds up the test as well.
int64_t LockPeer::call(int32_t op, int64_t a, int64_t b, int64_t c) {
  Command command{op, a, b, c};
  int64_t answer = 0;
  if (!writeAll(toPeer_, &command, sizeof command) || !readAll(fromPeer_, &answer, sizeof answer))
    throw std::runtime_error("lock peer is gone");
  return answer;
}

bool LockPeer::canLock(uint64_t position, uint64_t length) {
  return call(kCanLock, static_cast<int64_t>(position), static_cast<int64_t>(length)) != 0;
}
bool LockPeer::lock(uint64_t position, uint64_t length) {
  return call(kLock, static_cast<int64_t>(position), static_cast<int64_t>(length)) != 0;
}
void LockPeer::unlock(uint64_t position, uint64_t length) {
  call(kUnlock, static_cast<int64_t>(position), static_cast<int64_t>(length));
}
// Returns as soon as the child has accepted the command, leaving the test free to start waiting
// for the lock. A command sent before the delay is over is answered after the unlock.
void LockPeer::unlockLater(uint64_t position, uint64_t length, int32_t ms) {
  call(kUnlockLater, static_cast<int64_t>(position), static_cast<int64_t>(length), ms);
}
bool LockPeer::fcntlLock(FcntlKind kind, uint64_t position, uint64_t length) {
  return call(kFcntlLock, static_cast<int64_t>(position), static_cast<int64_t>(length),
              static_cast<int64_t>(kind)) != 0;
}
bool LockPeer::fcntlCanLock(FcntlKind kind, uint64_t position, uint64_t length) {
  return call(kFcntlCanLock, static_cast<int64_t>(position), static_cast<int64_t>(length),
              static_cast<int64_t>(kind)) != 0;
}
int LockPeer::takeLock(uint32_t method, int64_t record) {
  return static_cast<int>(call(kTakeLock, method, record));
}
int32_t LockPeer::releaseLock(int64_t record) {
  return static_cast<int32_t>(call(kReleaseLock, 0, record));
}
int32_t LockPeer::appendLock(uint32_t release) {
  return static_cast<int32_t>(call(kAppendLock, release));
}
int32_t LockPeer::headerLock(uint32_t release) {
  return static_cast<int32_t>(call(kHeaderLock, release));
}

void LockPeer::serve(const std::string& path, int32_t lockTimeoutMs) {
  // A negative timeout keeps the setting inherited from the test process.
  if (lockTimeoutMs >= 0) setLockTimeout(lockTimeoutMs);
  const HostServices* host = HostServicesGet();
  int rawFd = -1;    // for the fcntl commands, opened on first use
  int probeFd = -1;  // holds no locks: sees everybody's, the peer's own included
  {
    // The inner block makes the area's destructor run before _exit, which itself runs no
    // destructors.
    FakeArea area(path, true, 9);
    int32_t h = area.lpa()->tableHandle;
    Command c{};
    // End of file on the command pipe ends the loop just as kQuit does.
    while (readAll(commandFd_, &c, sizeof c) && c.op != kQuit) {
      int64_t answer = 0;
      uint64_t position = static_cast<uint64_t>(c.a);
      uint64_t length = static_cast<uint64_t>(c.b);
      switch (c.op) {
        case kCanLock:
          // The probe and raw descriptors stay open until the process ends. Closing a descriptor
          // of a file would drop all classic fcntl locks this process holds on that file.
          if (probeFd < 0) probeFd = open(path.c_str(), O_RDWR);
          answer = fcntlRegion(probeFd, FcntlKind::OpenFile, true, position, length);
          break;
        case kLock:
          answer = host->lockRegion(h, position, length) != 0;
          break;
        case kUnlock:
          host->unlockRegion(h, position, length);
          break;
        case kUnlockLater:
          // The answer goes out before the sleep so that the parent can continue. The continue
          // below then skips the common answer, as a second one would be taken for the reply to
          // the next command.
          writeAll(answerFd_, &answer, sizeof answer);
          std::this_thread::sleep_for(std::chrono::milliseconds(c.c));
          host->unlockRegion(h, position, length);
          continue;
        case kFcntlLock:
        case kFcntlCanLock:
          if (rawFd < 0) rawFd = open(path.c_str(), O_RDWR);
          // Both kinds use the same descriptor, and these locks bypass the host's lock services,
          // so they act like those of an unrelated program.
          answer = fcntlRegion(rawFd, static_cast<FcntlKind>(c.c), c.op == kFcntlCanLock,
                               position, length);
          break;
        case kTakeLock:
          answer = area.takeLock(static_cast<uint32_t>(c.a), c.b);
          break;
        case kReleaseLock:
          answer = area.releaseLock(c.b);
          break;
        case kAppendLock:
          answer = SELF_AppendLock(area.lpa(), static_cast<uint32_t>(c.a));
          break;
        case kHeaderLock:
          answer = SELF_HeaderLock(area.lpa(), static_cast<uint32_t>(c.a));
          break;
      }
      // A failed write means the parent no longer listens, so the child stops serving.
      if (!writeAll(answerFd_, &answer, sizeof answer)) break;
    }
  }
  // Leaves without running the exit handlers inherited from the test process.
  _exit(0);
}

}  // namespace locktest
