/*
** The prompt's history file: the commands entered, one a line, the newest
** last, in plain text.  Each entry is appended as it is entered, so a
** session that is killed keeps what it had, and sessions running side by
** side each add their own.  The file is cut to its last kKeep entries when
** a session starts and finds it much longer.
**
** Where it is: $ZELTIX_HISTORY when that is set (set and empty: no history
** at all), else ~/.zeltix_history.  A new file is made readable by its
** owner only, since commands may hold data.
*/
#ifndef ZX_CLI_HISTORY_H
#define ZX_CLI_HISTORY_H

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zx::cli {

// The history file the environment names; nothing when history is off or
// there is no home directory to keep it in.
std::optional<std::string> historyPath();

class History {
 public:
  static constexpr size_t kKeep = 1000;  // entries a session starts with

  // path: the file, or nothing for a session without history.  warn gets
  // one message the first time the file cannot be read or written.
  History(std::optional<std::string> path, std::ostream& warn);

  // The entries kept from earlier sessions, oldest first (at most kKeep).
  const std::vector<std::string>& entries() const { return entries_; }

  // Adds an entry and appends it to the file.  Blank entries and one equal
  // to the entry before are left out.  Returns whether it was kept.
  bool add(const std::string& entry);

 private:
  void fail(const std::string& what, int error);

  std::optional<std::string> path_;   // the file; nothing = no history
  std::ostream& warn_;                // where a failure is told, once
  bool warned_ = false;               // the failure has been told
  std::vector<std::string> entries_;  // loaded, then those added
};

}  // namespace zx::cli

#endif
