/*
 * Passes writes and truncations on to the default system calls until writesBeforeDeath is zero,
 * then refuses them with EIO and sets died. Both functions share these globals, which keep their
 * values from one use to the next, so a test sets them before it starts.
 */
#include "tests/support/dying_writes.h"

#include <cerrno>

#include "runtime/syscalls.h"

namespace zx::test {

int writesBeforeDeath = -1;
bool died = false;

ssize_t dyingWrite(int fd, const void* buffer, size_t length, off_t position) {
  if (writesBeforeDeath == 0) {
    died = true;
    errno = EIO;
    return -1;
  }
  // With a count of 2, two writes pass and the third fails; a negative count is left alone and
  // never runs out.
  if (writesBeforeDeath > 0) --writesBeforeDeath;
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

int dyingTruncate(int fd, off_t size) {
  if (writesBeforeDeath == 0) {
    died = true;
    errno = EIO;
    return -1;
  }
  // A truncation that passes does not lower the count, so crash points are numbered by writes
  // alone.
  return zx::rt::defaultSyscalls().ftruncate(fd, size);
}

}  // namespace zx::test
