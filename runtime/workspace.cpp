// Placeholder until the workspace is written.
#include "runtime/workspace.h"

namespace zx::rt {
WorkArea* workspaceArea(uint32_t) { return nullptr; }
WorkArea* workspaceFindAlias(const char*) { return nullptr; }
WorkArea* workspaceCurrent() { return nullptr; }
}  // namespace zx::rt
