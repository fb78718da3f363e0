/*
** Running the zeltix program from tests: fork, redirect the three standard
** files to files of the temporary directory, exec, wait, collect.
*/
#include "tests/support/cli_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zx::test {

namespace fs = std::filesystem;

std::string shellProgram() {
  const char* dir = std::getenv("ZX_BINARY_DIR");
#ifdef ZX_BINARY_DIR
  if (!dir) dir = ZX_BINARY_DIR;
#endif
  if (!dir) return "";
  std::string path = std::string(dir) + "/zeltix";
  return fs::exists(path) ? path : "";
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zeltix-cli-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::ofstream out(file(name), std::ios::binary);
  out << text;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ShellRun runShell(const std::string& dir, const std::vector<std::string>& args, const std::string& input) {
  ShellRun run;
  std::string program = shellProgram();
  if (program.empty()) return run;
  TempDir io;
  std::string inPath = io.file("in"), outPath = io.file("out"), errPath = io.file("err");
  io.write("in", input);
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

}  // namespace zx::test
