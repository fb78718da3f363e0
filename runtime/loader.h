/*
** Loading of replaceable table drivers.  A driver is a module file named
** after the driver ("ZELTIX" -> ZELTIX.rdd) that exports RDDINIT.  The
** runtime looks for it in the directory a setting names, then in the
** directory of the running program.
*/
#ifndef ZX_RUNTIME_LOADER_H
#define ZX_RUNTIME_LOADER_H

#include <string>

#include "host/methods.h"

namespace zx::rt {

// The RDDINIT of the named driver, loading its module once; nullptr with a
// message naming the file tried and the reason when it cannot be loaded.
RDDINIT_FN loadDriver(const std::string& name, std::string* error);

// Directory searched first for driver modules; empty = none.
void setDriverDirectory(const std::string& dir);

}  // namespace zx::rt

#endif
