// Lines of the source tree (see source_tree.h).
#include "tests/support/source_tree.h"

#include <fstream>

namespace zx::test {

// Reads a file under the source root line by line up to the wanted one, and resolves "function at
// file" reports through the same lookup.
std::string sourceLine(const std::string& file, int32_t line) {
  std::ifstream in(std::string(ZX_SOURCE_DIR) + "/" + file);
  std::string text;
  for (int32_t n = 1; n <= line && std::getline(in, text); n++)
    if (n == line) return text;
  return "";
}

std::string reportedLine(const std::string& where, int32_t line) {
  const std::string::size_type at = where.find(" at ");
  // Skips the four characters of " at ": "f at a/b.cpp" gives "a/b.cpp".
  if (at == std::string::npos) return "";
  return sourceLine(where.substr(at + 4), line);
}

}  // namespace zx::test
