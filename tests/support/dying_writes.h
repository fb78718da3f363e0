/*
** A process that dies in the middle of its writes, for crash-point tests:
** with dyingWrite and dyingTruncate in the runtime's system-call table, the
** first writesBeforeDeath writes still reach the disk and every later write
** and truncation fails, as if nothing after that point had happened.  The
** test then reopens the files fresh and checks what a restarted program
** would find.
*/
#ifndef ZX_TESTS_SUPPORT_DYING_WRITES_H
#define ZX_TESTS_SUPPORT_DYING_WRITES_H

#include <sys/types.h>

#include <cstddef>

namespace zx::test {

extern int writesBeforeDeath;  // -1: no death
extern bool died;              // a write or truncation was refused

ssize_t dyingWrite(int fd, const void* buffer, size_t length, off_t position);
int dyingTruncate(int fd, off_t size);

}  // namespace zx::test

#endif
