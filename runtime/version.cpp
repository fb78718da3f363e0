/*
** The library's version, zx::version().  The text is the project version
** of CMakeLists.txt, which the build passes to this file alone as
** ZX_VERSION_TEXT, so the CMake package, zeltix.pc, the shell's --version
** and the library all tell the same number.
*/
#include "zeltix/zeltix.h"

#ifndef ZX_VERSION_TEXT
#error "ZX_VERSION_TEXT is set by the build from the project version"
#endif

namespace zx {

std::string version() { return ZX_VERSION_TEXT; }

}  // namespace zx
