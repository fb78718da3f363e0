// Placeholder until this unit's services are written.
#include "runtime/install.h"

namespace zx::rt {
void installMisc(HostServices*) {}
}  // namespace zx::rt
