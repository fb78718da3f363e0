/*
** Running the built zeltix program from tests: in a fresh temporary
** directory, with given arguments and standard input, capturing its
** standard output, standard error and exit status.
*/
#ifndef ZX_TESTS_SUPPORT_CLI_RUN_H
#define ZX_TESTS_SUPPORT_CLI_RUN_H

#include <string>
#include <vector>

namespace zx::test {

struct ShellRun {
  int status = -1;   // exit status; -1 when it did not exit normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// The path of the built shell, or "" when it has not been built.
std::string shellProgram();

// A temporary directory that is removed, with its contents, on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;  // absolute path of the directory
};

// Runs the shell in dir with args (not counting the program name).
ShellRun runShell(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& input = "");

}  // namespace zx::test

#endif
