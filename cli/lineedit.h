/*
** Reading the lines of a session: from a terminal with line editing and
** history recall (libedit, when the shell was built with it), or plain
** lines from any file descriptor (a pipe, a file, a terminal without
** editing).  Both wait for input beside the interrupt pipe, so that Ctrl-C
** while a line is being typed gives up that line at once.
*/
#ifndef ZX_CLI_LINEEDIT_H
#define ZX_CLI_LINEEDIT_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>


namespace zx::cli {

enum class ReadStatus {
  Line,         // a line was read, without its line end
  End,          // end of input (Ctrl-D at the start of a line), or a read error
  Interrupted   // Ctrl-C: the line being typed is given up
};

class LineReader {
 public:
  virtual ~LineReader() = default;
  // Shows prompt (when there is one) and reads the next line into line.
  virtual ReadStatus read(const std::string& prompt, std::string& line) = 0;
  // Makes entry the newest line that arrow-up recalls (editing only).
  virtual void remember(const std::string& entry) { (void)entry; }
};

// Lines from fd; the prompt, when not empty, is written to promptOut.
std::unique_ptr<LineReader> plainReader(int fd, std::ostream* promptOut);

// Lines typed at the terminal on standard input and output, edited, with
// past (oldest first) to recall.  Nothing when the shell was built without
// line editing.
std::unique_ptr<LineReader> editingReader(const std::vector<std::string>& past);

// The line-editing library the shell was built with; "" for none.
const char* lineEditingLibrary();

}  // namespace zx::cli

#endif
