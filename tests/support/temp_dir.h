/*
** Scratch files for tests: a fresh directory under the system's temporary
** directory ($TMPDIR, else /tmp), removed with everything in it when the
** object goes, and whole-file reads and writes by path.
*/
#ifndef ZX_TESTS_SUPPORT_TEMP_DIR_H
#define ZX_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace zx::test {

class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The same on the file name inside the directory.
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;  // "" when missing
  bool exists(const std::string& name) const;

 private:
  std::string path_;  // absolute, no trailing separator
};

std::string readBytes(const std::string& path);  // "" when missing
void writeBytes(const std::string& path, const std::string& bytes);  // replaces the file
bool fileExists(const std::string& path);

}  // namespace zx::test

#endif
