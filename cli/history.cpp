/*
** The prompt's history file; see history.h.
*/
#include "cli/history.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>

namespace zx::cli {

std::optional<std::string> historyPath() {
  if (const char* set = std::getenv("ZELTIX_HISTORY")) {
    if (*set == '\0') return std::nullopt;
    return std::string(set);
  }
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the user's entry in the password database.
  if (!home || !*home) {
    const struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home) return std::nullopt;
  std::string dir = home;
  if (dir.back() != '/') dir += '/';
  return dir + ".zeltix_history";
}

History::History(std::optional<std::string> path, std::ostream& warn) : path_(std::move(path)), warn_(warn) {
  if (!path_) return;
  std::ifstream in(*path_, std::ios::binary);
  // A missing file is the normal first session: nothing is loaded, and add() creates the file
  // later.
  if (!in) {
    if (errno != ENOENT) fail("cannot read", errno);
    return;
  }
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) all.push_back(line);
  // The test keeps the unsigned subtraction from wrapping: 1500 lines start at 500, 800 lines at
  // 0.
  size_t from = all.size() > kKeep ? all.size() - kKeep : 0;
  entries_.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  // From 1001 to 2000 entries only the list in memory is cut; the file is rewritten from 2001 on,
  // so not at every start.
  if (all.size() <= 2 * kKeep) return;
  // Much too long: written anew with what is kept, beside it and renamed
  // over it, so that a failure leaves the old file whole.
  std::string part = *path_ + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    for (const std::string& e : entries_) out << e << '\n';
    // Flushed before the test, so that a full disk shows here and not after the rename has
    // replaced the old file.
    out.flush();
    if (!out) {
      int error = errno;
      std::remove(part.c_str());
      fail("cannot shorten", error);
      return;
    }
  }
  if (std::rename(part.c_str(), path_->c_str()) != 0) {
    int error = errno;
    std::remove(part.c_str());
    fail("cannot shorten", error);
  }
}

bool History::add(const std::string& entry) {
  if (entry.find_first_not_of(" \t") == std::string::npos) return false;
  // Only neighbours are compared, so A, B, A stays three entries; the one before may come from an
  // earlier session.
  if (!entries_.empty() && entries_.back() == entry) return false;
  entries_.push_back(entry);
  if (!path_) return true;
  std::string line = entry + '\n';
  int fd = open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail("cannot write", errno);
    return true;
  }
  // one write, so that sessions side by side do not mix their lines
  ssize_t n;
  do n = write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  // Saved first, since close() may change errno.
  int error = errno;
  close(fd);
  // A short write sets no errno, so it is reported as a full disk.
  if (n != static_cast<ssize_t>(line.size())) fail("cannot write", n < 0 ? error : ENOSPC);
  return true;
}

// Needs path_ to be set, as it is dereferenced for the message; both callers return earlier
// without one.
void History::fail(const std::string& what, int error) {
  if (warned_) return;
  warned_ = true;
  warn_ << "zeltix: history file " << *path_ << ": " << what << ": " << std::strerror(error)
        << " (set ZELTIX_HISTORY to another file, or to nothing to keep no history)\n";
  warn_.flush();
}

}  // namespace zx::cli
