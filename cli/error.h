/*
** The shell's own error: a message and, where the fault lies in one line of
** a program, that line.  The runner puts the program's name and the line in
** front of the message; errors of the table API (zx::Error) pass through
** unchanged beside it.
*/
#ifndef ZX_CLI_ERROR_H
#define ZX_CLI_ERROR_H

#include <stdexcept>
#include <string>

namespace zx::cli {

class ShellError : public std::runtime_error {
 public:
  explicit ShellError(const std::string& message, int line = 0)
      : std::runtime_error(message), line_(line) {}
  int line() const noexcept { return line_; }  // 0: not tied to a program line

 private:
  int line_;  // 1-based program line, 0 = none
};

}  // namespace zx::cli

#endif
