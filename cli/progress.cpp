/*
** Progress bars and Working lines on the terminal (progress.h has the
** rules).  A line is drawn in place: a carriage return, the text, and the
** erasure of what an older, longer text left to its right; it is cleared
** the same way.
**
** Layout: the screen, texts, drawing, Progress, Working.
*/
#include "cli/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace zx::cli {

/* The screen. */

namespace {

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ZELTIX_PROGRESS: "off", or the seconds of work before progress shows.
double delayFromEnvironment() {
  const char* v = std::getenv("ZELTIX_PROGRESS");
  if (v == nullptr || *v == 0) return 0.5;
  if (std::strcmp(v, "off") == 0) return -1;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  return *end == 0 && d >= 0 && std::isfinite(d) ? d : 0.5;
}

constexpr double kRedraw = 0.1;  // seconds between two drawings of a bar

}  // namespace

ProgressScreen& progressScreen() {
  static ProgressScreen screen{2, delayFromEnvironment(), steadySeconds};
  return screen;
}

/* Texts. */

namespace {

std::string duration(double seconds) {
  long s = std::lround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

std::string fit(std::string text, size_t width) {
  if (width > 0 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

}  // namespace

std::string progressLine(const std::string& label, uint64_t done, uint64_t total, double seconds, size_t width) {
  if (done > total) done = total;
  std::string stats = std::to_string(done) + " of " + std::to_string(total) + (total == 1 ? " record" : " records");
  if (seconds > 0 && done > 0) {
    double rate = done / seconds;
    stats += ", " + std::to_string(std::llround(rate)) + "/s";
    if (done < total) stats += ", " + duration((total - done) / rate) + " left";
  }
  // The bar's length follows from the widest the counts get, so that it
  // stays put as they grow: 10 to 30 columns, or none and the share in
  // figures instead.
  size_t digits = std::to_string(total).size();
  size_t widest = 3 * digits + 1 + std::strlen(" of  records, /s,  left") + std::strlen("59 min 59 s");
  size_t used = label.size() + std::strlen(" [] ") + widest;
  size_t bar = width > used + 1 ? std::min<size_t>(width - 1 - used, 30) : 0;
  if (bar < 10) {
    int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    return fit(label + "  " + std::to_string(percent) + "%  " + stats, width);
  }
  size_t full = total == 0 ? bar : static_cast<size_t>(done * bar / total);
  return fit(label + " [" + std::string(full, '#') + std::string(bar - full, '-') + "] " + stats, width);
}

std::string workingLine(const std::string& text, double seconds, size_t width) {
  return fit(text + " (" + duration(seconds) + ")", width);
}

/* Drawing. */

namespace {

void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that takes nothing more gets no progress
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void draw(int fd, const std::string& line) { writeAll(fd, "\r" + line + "\x1b[K"); }
void clear(int fd) { writeAll(fd, "\r\x1b[K"); }

size_t columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool showsProgress(const ProgressScreen& screen) { return screen.delay >= 0 && isatty(screen.fd); }

}  // namespace

/* Progress. */

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      start_(progressScreen().now()),
      width_(0),
      live_(showsProgress(progressScreen())) {
  if (live_) width_ = columns(progressScreen().fd);
}

Progress::~Progress() { finish(); }

void Progress::at(uint64_t done) {
  done_ = done;
  if (!live_) return;
  const ProgressScreen& screen = progressScreen();
  double now = screen.now();
  if (now - start_ < screen.delay) return;
  if (shown_ && now - drawn_ < kRedraw) return;
  draw(screen.fd, progressLine(label_, done_, total_, now - start_, width_));
  drawn_ = now;
  shown_ = true;
}

void Progress::finish() {
  if (shown_) clear(progressScreen().fd);
  shown_ = false;
  live_ = false;
}

/* Working. */

Working::Working(std::string text) : text_(std::move(text)), start_(progressScreen().now()), width_(0) {
  const ProgressScreen& screen = progressScreen();
  if (!showsProgress(screen)) return;
  width_ = columns(screen.fd);
  if (screen.delay == 0) {
    draw(screen.fd, workingLine(text_, 0, width_));
    shown_ = true;
  }
  // The thread takes no signal: Ctrl-C is for the thread doing the work.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  thread_ = std::thread(&Working::run, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Working::~Working() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    over_ = true;
  }
  end_.notify_one();
  thread_.join();
}

void Working::run() {
  const ProgressScreen& screen = progressScreen();
  std::unique_lock<std::mutex> hold(lock_);
  auto over = [this] { return over_; };
  if (!shown_) {
    if (end_.wait_for(hold, std::chrono::duration<double>(screen.delay), over)) return;
    draw(screen.fd, workingLine(text_, screen.now() - start_, width_));
    shown_ = true;
  }
  while (!end_.wait_for(hold, std::chrono::seconds(1), over))
    draw(screen.fd, workingLine(text_, screen.now() - start_, width_));
  clear(screen.fd);
}

}  // namespace zx::cli
