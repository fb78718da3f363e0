/*
** The operating-system calls of the runtime's memory, file, page-cache and
** lock services, gathered in one table of entry points.  The services call
** the system only through zx::rt::syscalls(), so a test can replace one
** entry (a write that fails with ENOSPC, a read that returns half of what
** was asked, a lock that is refused, an EINTR) and restore the table after.
**
** Layout of this file: the table, the accessors.
*/
#ifndef ZX_RUNTIME_SYSCALLS_H
#define ZX_RUNTIME_SYSCALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace zx::rt {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);          // open(2)
  int (*close)(int fd);                                            // close(2)
  ssize_t (*pread)(int fd, void* buffer, size_t length, off_t position);         // pread(2)
  ssize_t (*pwrite)(int fd, const void* buffer, size_t length, off_t position);  // pwrite(2)
  off_t (*lseek)(int fd, off_t offset, int whence);               // lseek(2): file sizes
  int (*syncData)(int fd);  // fdatasync(2): the data and what reading it back needs (the size)
  int (*fcntlLock)(int fd, int command, struct flock* lock);       // fcntl(2), lock commands only
  int (*ftruncate)(int fd, off_t size);                            // ftruncate(2)
  int (*fstat)(int fd, struct stat* info);                         // fstat(2)
  char* (*getcwd)(char* buffer, size_t size);                      // getcwd(3): relative names
  DIR* (*opendir)(const char* path);                               // opendir(3): name case lookup
  struct dirent* (*readdir)(DIR* dir);                             // readdir(3)
  int (*closedir)(DIR* dir);                                       // closedir(3)
  void* (*calloc)(size_t count, size_t size);                      // calloc(3): memory blocks
  void (*free)(void* memory);                                      // free(3)
  pid_t (*getpid)(void);                                           // getpid(2): whose pages at exit
};

// The table the services use; tests assign entries and restore them.
Syscalls& syscalls();

// The table of the real system calls.
const Syscalls& defaultSyscalls();

}  // namespace zx::rt

#endif
