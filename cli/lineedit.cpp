/*
** The line readers: waiting for input beside the interrupt pipe, plain
** lines from a file descriptor, and (with ZX_HAVE_LIBEDIT) lines edited at
** the terminal through libedit's readline interface.
**
** The editing reader uses the callback form of that interface: it polls
** standard input and the interrupt pipe itself and hands the editor one
** character at a time, so a Ctrl-C is seen while the editor waits, without
** the editor's own signal handling (rl_catch_signals = 0).  The handler is
** installed for each line and removed when the line is complete, which puts
** the terminal back in its normal mode while the command runs, so that
** Ctrl-C there raises SIGINT as usual.
*/
#include "cli/lineedit.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "cli/interrupt.h"

#ifdef ZX_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace zx::cli {

namespace {

enum class Wait { Ready, Interrupted };

// Waits until fd has input (or its end) or Ctrl-C is pressed.
Wait waitFor(int fd) {
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
    int n = poll(fds, interruptFd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) return Wait::Ready;  // the read reports it
    if (interrupted() || (n > 0 && (fds[1].revents & POLLIN))) {
      clearInterrupt();
      return Wait::Interrupted;
    }
    if (n > 0) return Wait::Ready;
  }
}

class PlainReader : public LineReader {
 public:
  PlainReader(int fd, std::ostream* promptOut) : fd_(fd), promptOut_(promptOut) {}

  ReadStatus read(const std::string& prompt, std::string& line) override {
    if (promptOut_ && !prompt.empty()) *promptOut_ << prompt << std::flush;
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return ReadStatus::Line;
      }
      if (atEnd_) {
        if (buffer_.empty()) {
          if (promptOut_ && !prompt.empty()) *promptOut_ << '\n' << std::flush;  // off the prompt's line
          return ReadStatus::End;
        }
        line.swap(buffer_);  // a last line without its line end
        buffer_.clear();
        return ReadStatus::Line;
      }
      if (waitFor(fd_) == Wait::Interrupted) {
        // what was typed of the line is given up, as the terminal does
        buffer_.clear();
        if (promptOut_) *promptOut_ << '\n' << std::flush;
        return ReadStatus::Interrupted;
      }
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) atEnd_ = true;
      else buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;                   // where lines come from
  std::ostream* promptOut_;  // where the prompt goes; nullptr = nowhere
  std::string buffer_;       // read but not yet handed out
  bool atEnd_ = false;       // read() found the end
};

#ifdef ZX_HAVE_LIBEDIT

// The line the editor completed, handed over by its callback.
struct Completed {
  bool done = false;  // the callback ran
  bool end = false;   // it gave no line: end of input
  std::string line;   // the line it gave
};
Completed gCompleted;

void onLine(char* text) {
  gCompleted.done = true;
  gCompleted.end = text == nullptr;
  if (text) gCompleted.line = text;
  std::free(text);
  rl_callback_handler_remove();
}

class EditingReader : public LineReader {
 public:
  explicit EditingReader(const std::vector<std::string>& past) {
    rl_readline_name = "zeltix";
    rl_catch_signals = 0;
    rl_initialize();
    using_history();
    for (const std::string& e : past) add_history(e.c_str());
  }

  ReadStatus read(const std::string& prompt, std::string& line) override {
    gCompleted = Completed();
    rl_callback_handler_install(prompt.c_str(), onLine);
    while (!gCompleted.done) {
      if (waitFor(STDIN_FILENO) == Wait::Interrupted) {
        rl_callback_handler_remove();
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return ReadStatus::Interrupted;
      }
      rl_callback_read_char();
    }
    if (gCompleted.end) {
      std::fputs("\n", stdout);  // leave the terminal on a fresh line
      std::fflush(stdout);
      return ReadStatus::End;
    }
    line = gCompleted.line;
    return ReadStatus::Line;
  }

  void remember(const std::string& entry) override { add_history(entry.c_str()); }
};

#endif

}  // namespace

std::unique_ptr<LineReader> plainReader(int fd, std::ostream* promptOut) {
  return std::make_unique<PlainReader>(fd, promptOut);
}

std::unique_ptr<LineReader> editingReader(const std::vector<std::string>& past) {
#ifdef ZX_HAVE_LIBEDIT
  return std::make_unique<EditingReader>(past);
#else
  (void)past;
  return nullptr;
#endif
}

const char* lineEditingLibrary() {
#ifdef ZX_HAVE_LIBEDIT
  return "libedit";
#else
  return "";
#endif
}

}  // namespace zx::cli
