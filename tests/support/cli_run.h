/*
** Running the built zeltix program from tests: in a given directory, with
** given arguments and standard input, capturing its standard output,
** standard error and exit status; and a fixture that runs shell commands
** in a fresh temporary directory.
*/
#ifndef ZX_TESTS_SUPPORT_CLI_RUN_H
#define ZX_TESTS_SUPPORT_CLI_RUN_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zx::test {

struct ShellRun {
  int status = -1;   // exit status; -1 when it did not exit normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// The path of the built shell: zeltix in $ZX_BINARY_DIR, else in this
// build's directory; "" when it is not there.
std::string shellProgram();

// Runs the shell in dir with args (not counting the program name).  When
// the shell is not found, status is -1 and err says where it was sought.
// inChild, when given, runs in the child just before the shell starts (to
// set a resource limit, say).
ShellRun runShell(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& input = "", const std::function<void()>& inChild = {});

// A fixture for tests of the shell: commands run with -c in a fresh
// directory, each text after prefix.
class ShellTest : public ::testing::Test {
 protected:
  ShellRun run(const std::string& commands) const;
  // Runs commands that must succeed (status 0, nothing on stderr); their output.
  std::string ok(const std::string& commands) const;
  // Runs commands that must fail (status 1); the error message.
  std::string fails(const std::string& commands) const;

  TempDir dir;
  std::string prefix;  // put before every -c text
};

}  // namespace zx::test

#endif
