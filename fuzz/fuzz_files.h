/*
** What the fuzz targets that work on files share: a scratch directory for
** the run, removed when the program ends, and whole-file reads and writes.
*/
#ifndef ZX_FUZZ_FUZZ_FILES_H
#define ZX_FUZZ_FUZZ_FILES_H

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zeltix/zeltix.h"

namespace zxfuzz {

// A fresh directory under the system's temporary one, named after prefix;
// removed with what it holds when the program exits.  Each call makes
// another: the replay test links every target into one program.
inline std::string scratchDirectory(const char* prefix) {
  static std::vector<std::string>* made = nullptr;  // every directory made, for the exit
  if (made == nullptr) {
    made = new std::vector<std::string>;
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& dir : *made) std::filesystem::remove_all(dir, ignored);
    });
  }
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  made->push_back(pattern);
  return pattern;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file of dir whose name is lower when folded to lower case: the
// files take the case the driver gives them.
inline std::string fileNamed(const std::string& dir, const std::string& lower) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string folded = e.path().filename().string();
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded == lower) return e.path().string();
  }
  return dir + "/" + lower;
}

// Runs body; false when it threw a zx::Error.
template <typename F>
bool attempt(F body) {
  try {
    body();
    return true;
  } catch (const zx::Error&) {
    return false;
  }
}

// For the calls that only open, move or read: as attempt, but an error
// must name one of the table's files (names, lower case), the damaged one
// or another it led to; one that names none stops the fuzzer.
template <typename F>
bool readingNaming(std::initializer_list<const char*> names, F body) {
  try {
    body();
    return true;
  } catch (const zx::Error& e) {
    std::string text = e.what();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : names)
      if (text.find(name) != std::string::npos) return false;
    std::fprintf(stderr, "an error names no file of the table: %s\n", e.what());
    std::abort();
  }
}

}  // namespace zxfuzz

#endif
