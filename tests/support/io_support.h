/*
** Helpers for the tests of the runtime's I/O services: a guard that
** restores the system-call table and a way to run a check in a child
** process.  Scratch directories and whole files: temp_dir.h.
*/
#ifndef ZX_TESTS_SUPPORT_IO_SUPPORT_H
#define ZX_TESTS_SUPPORT_IO_SUPPORT_H

#include <functional>
#include <string>

#include "host/services.h"
#include "runtime/syscalls.h"
#include "tests/support/temp_dir.h"

namespace zx::test {

// Restores the system-call table as it was when the guard was made.
class IoSyscallGuard {
 public:
  IoSyscallGuard() : saved_(zx::rt::syscalls()) {}
  ~IoSyscallGuard() { zx::rt::syscalls() = saved_; }
  IoSyscallGuard(const IoSyscallGuard&) = delete;
  IoSyscallGuard& operator=(const IoSyscallGuard&) = delete;

 private:
  zx::rt::Syscalls saved_;  // the table to put back
};

// Runs body in a forked child and gives its result (0..255), or -1 when
// the child did not end normally.  The child leaves with _exit, so it
// neither runs the parent's exit handlers nor writes its cached pages.
int ioRunInChild(const std::function<int()>& body);

// The host services table.
inline const HostServices& ioHost() { return *HostServicesGet(); }

}  // namespace zx::test

#endif
