// Placeholder until the module loader is written.
#include "runtime/loader.h"

namespace zx::rt {
RDDINIT_FN loadDriver(const std::string& name, std::string* error) {
  if (error) *error = "driver " + name + " is not available";
  return nullptr;
}
void setDriverDirectory(const std::string&) {}
}  // namespace zx::rt
