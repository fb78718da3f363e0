/*
** Loading of replaceable table drivers.  A driver is a module file named
** after the driver ("ZELTIX" -> ZELTIX.rdd) that exports RDDINIT, or one
** linked into the runtime (ZX_STATIC_DRIVER).  The runtime looks for a
** module in the directory a setting names (or ZELTIX_DRIVER_PATH), then in
** the directory of the running program, then beside the runtime library
** and in its zeltix/ folder (runtime/loader.cpp has the details).
*/
#ifndef ZX_RUNTIME_LOADER_H
#define ZX_RUNTIME_LOADER_H

#include <string>

#include "host/methods.h"

namespace zx::rt {

// The RDDINIT of the named driver, loading its module once; nullptr with a
// message naming the files tried and the reason when it cannot be loaded.
RDDINIT_FN loadDriver(const std::string& name, std::string* error);

// Directory searched first for driver modules; empty = none.
void setDriverDirectory(const std::string& dir);

}  // namespace zx::rt

#endif
