// Scratch directories and whole-file access for tests (see temp_dir.h).
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zx::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // The lookup fails when, say, $TMPDIR names no existing directory; tests then still run under
  // /tmp.
  if (ec) base = "/tmp";
  std::string pattern = (base / "zeltix-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place as it creates the directory, so pattern must be
  // writable and holds the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory like " + pattern + ": " +
                             std::generic_category().message(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const { writeBytes(file(name), bytes); }

std::string TempDir::read(const std::string& name) const { return readBytes(file(name)); }

bool TempDir::exists(const std::string& name) const { return fileExists(file(name)); }

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A failed open inserts nothing, so missing and empty files both give ""; fileExists tells them
  // apart.
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// True for directories too.
bool fileExists(const std::string& path) { return fs::exists(path); }

}  // namespace zx::test
