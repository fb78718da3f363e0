// The table of operating-system calls used by the memory, file, page-cache
// and lock services (see syscalls.h), filled with the real calls.
#include "runtime/syscalls.h"

#include <unistd.h>

#include <cstdlib>

namespace zx::rt {

namespace {

int sysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sysFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

const Syscalls kReal = {
    sysOpen,   ::close,     ::pread,  ::pwrite,  ::lseek,    ::fdatasync,
    sysFcntlLock, ::ftruncate, ::fstat, ::getcwd, ::opendir, ::readdir,
    ::closedir, std::calloc, std::free, ::getpid,
};

}  // namespace

Syscalls& syscalls() {
  static Syscalls table = kReal;
  return table;
}

const Syscalls& defaultSyscalls() { return kReal; }

}  // namespace zx::rt
