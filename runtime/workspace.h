/*
** The workspace: numbered work areas 1..1023 (0 unused) and their aliases.
** Runtime units that need another work area (the expression language for
** alias->field, relations) find it here.
*/
#ifndef ZX_RUNTIME_WORKSPACE_H
#define ZX_RUNTIME_WORKSPACE_H

#include "host/host.h"

namespace zx::rt {

WorkArea* workspaceArea(uint32_t index);           // nullptr when the slot is empty
WorkArea* workspaceFindAlias(const char* alias);   // case-insensitive; nullptr when none
WorkArea* workspaceCurrent();                      // the selected work area, or nullptr

}  // namespace zx::rt

#endif
