// Helpers for the I/O service tests (see io_support.h).
#include "tests/support/io_support.h"

#include <sys/wait.h>
#include <unistd.h>


namespace zx::test {

int ioRunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 255;
    try {
      rc = body();
    } catch (...) {
    }
    _exit(rc & 0xFF);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zx::test
