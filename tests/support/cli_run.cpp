/*
** Running the zeltix program from tests: fork, redirect the three standard
** files to files of a temporary directory, exec, wait, collect.
*/
#include "tests/support/cli_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zx::test {

namespace fs = std::filesystem;

namespace {

// Where the build put its programs; "" when nobody said.
std::string binaryDir() {
  // The environment variable wins over the path compiled in, which serves only when the variable
  // is unset. A variable set to an empty text still counts as set, so it gives "" and no fallback.
  const char* dir = std::getenv("ZX_BINARY_DIR");
#ifdef ZX_BINARY_DIR
  if (!dir) dir = ZX_BINARY_DIR;
#endif
  return dir ? dir : "";
}

}  // namespace

std::string shellProgram() {
  std::string dir = binaryDir();
  if (dir.empty()) return "";
  std::string path = dir + "/zeltix";
  return fs::exists(path) ? path : "";
}

ShellRun runShell(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                  const std::function<void()>& inChild) {
  ShellRun run;
  std::string program = shellProgram();
  if (program.empty()) {
    std::string where = binaryDir();
    run.err = where.empty() ? "no zeltix program: set ZX_BINARY_DIR to the build directory"
                            : "no zeltix program in " + where + ": build the zeltix target first";
    return run;
  }
  // A directory apart from dir, so the three redirected files do not show up among those the
  // commands see.
  TempDir io;
  std::string inPath = io.file("in"), outPath = io.file("out"), errPath = io.file("err");
  // Plain files instead of pipes: the parent sits in waitpid without reading, and a full pipe
  // would block the child for good. The input has to be in place before the fork, since the child
  // opens it at once.
  io.write("in", input);
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so their paths resolve from the parent's directory. _exit
    // skips the exit handlers and the stdio buffers inherited from the test process.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(program.data());
    // execv wants writable pointers, and args is const. They point into copy, which must not
    // change or go away before execv.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Runs after the redirection, so what it prints is captured, and in the child, so a limit it
    // sets does not touch the test process.
    if (inChild) inChild();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  // A shell killed by a signal keeps the default status of -1.
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = readBytes(outPath);
  run.err = readBytes(errPath);
  return run;
}

ShellRun ShellTest::run(const std::string& commands) const {
  // Nothing is put between the two texts, so a prefix that is a command of its own has to end in
  // its own separator.
  return runShell(dir.path(), {"-c", prefix + commands});
}

std::string ShellTest::ok(const std::string& commands) const {
  ShellRun r = run(commands);
  EXPECT_EQ(r.status, 0) << commands << "\n" << r.err;
  EXPECT_EQ(r.err, "") << commands;
  return r.out;
}

std::string ShellTest::fails(const std::string& commands) const {
  ShellRun r = run(commands);
  // Exactly 1 is asked for, so a crash (-1) or a failed exec (127) does not pass as a refused
  // command.
  EXPECT_EQ(r.status, 1) << commands << "\n" << r.out;
  return r.err;
}

}  // namespace zx::test
