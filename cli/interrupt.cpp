/*
** The SIGINT handler and the pipe it writes to (the self-pipe: a reader
** blocked in poll() cannot miss a signal that came just before it
** blocked).  See interrupt.h.
*/
#include "cli/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zx::cli {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;  // set by the handler, cleared at the prompt
int gPipe[2] = {-1, -1};                      // read end, write end; both non-blocking

void onInterrupt(int) {
  const int saved = errno;
  gInterrupted = 1;
  const char byte = 1;
  // a full pipe already says "interrupted"
  [[maybe_unused]] ssize_t n = write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool catchInterrupts() {
  if (gPipe[0] >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gPipe[0] = fds[0];
  gPipe[1] = fds[1];
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, nullptr) != 0) {
    close(fds[0]);
    close(fds[1]);
    gPipe[0] = gPipe[1] = -1;
    return false;
  }
  return true;
}

bool interrupted() { return gInterrupted != 0; }

void clearInterrupt() {
  // Drained before the flag is cleared: a signal in between leaves a byte
  // in the pipe, which a reader takes for the Ctrl-C it is.
  char buf[64];
  if (gPipe[0] >= 0)
    while (read(gPipe[0], buf, sizeof buf) > 0) {
    }
  gInterrupted = 0;
}

int interruptFd() { return gPipe[0]; }

void checkInterrupt(const char* cmd, uint64_t done, const char* note) {
  if (!interrupted()) return;
  throw Interrupted(std::string(cmd) + ": interrupted after " + std::to_string(done) +
                    (done == 1 ? " record" : " records") + note);
}

}  // namespace zx::cli
