/*
** A second process for lock tests: forked at construction, it opens the
** table with its own handles and carries out one command at a time on the
** test's behalf, answering over a pipe.  It can take byte-range locks
** through the host's lock service, through plain fcntl locks (open-file
** description or classic process locks) on a descriptor of its own, and
** through the driver's lock methods on a fake work area of its own.
**
** Layout: the commands, the peer.
*/
#ifndef ZX_TESTS_SUPPORT_LOCK_PEER_H
#define ZX_TESTS_SUPPORT_LOCK_PEER_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace locktest {

enum class FcntlKind { OpenFile, Process };  // F_OFD_SETLK, F_SETLK

class LockPeer {
 public:
  explicit LockPeer(const std::string& path, int32_t lockTimeoutMs = -1);
  ~LockPeer();
  LockPeer(const LockPeer&) = delete;
  LockPeer& operator=(const LockPeer&) = delete;

  // Whether nobody holds any byte of the region: tested on a descriptor of
  // the peer's own that holds no locks, so the peer's locks count too.
  bool canLock(uint64_t position, uint64_t length);
  bool lock(uint64_t position, uint64_t length);    // host lock-region, held
  void unlock(uint64_t position, uint64_t length);  // host unlock-region
  // Answers at once, then unlocks the region after ms milliseconds.
  void unlockLater(uint64_t position, uint64_t length, int32_t ms);
  bool fcntlLock(FcntlKind kind, uint64_t position, uint64_t length);  // held
  bool fcntlCanLock(FcntlKind kind, uint64_t position, uint64_t length);

  // The driver's methods on the peer's own work area.
  int takeLock(uint32_t method, int64_t record);  // request result, -1 on a non-zero status
  int32_t releaseLock(int64_t record);            // record < 0: none
  int32_t appendLock(uint32_t release);
  int32_t headerLock(uint32_t release);

 private:
  int64_t call(int32_t op, int64_t a = 0, int64_t b = 0, int64_t c = 0);
  [[noreturn]] void serve(const std::string& path, int32_t lockTimeoutMs);

  pid_t pid_ = -1;     // the child
  int toPeer_ = -1;    // command pipe, write end
  int fromPeer_ = -1;  // answer pipe, read end
  int commandFd_ = -1; // in the child: command pipe, read end
  int answerFd_ = -1;  // in the child: answer pipe, write end
};

}  // namespace locktest

#endif
