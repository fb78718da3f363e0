/*
** The source tree the tests were built from, for checking that a report
** names a real place in it.  The driver's assertion reports carry
** "function at file" as their file text, the file from the tree's root,
** and the line in that file.
*/
#ifndef ZX_TESTS_SUPPORT_SOURCE_TREE_H
#define ZX_TESTS_SUPPORT_SOURCE_TREE_H

#include <cstdint>
#include <string>

namespace zx::test {

// Line `line` (from 1) of file, a path from the tree's root; "" when the
// file has no such line.
std::string sourceLine(const std::string& file, int32_t line);

// The source line a report names: where is "function at file".  "" when
// where is not of that form or the file has no such line.
std::string reportedLine(const std::string& where, int32_t line);

}  // namespace zx::test

#endif
