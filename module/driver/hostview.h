/*
** The driver's handle on the host runtime's services.  Every driver unit
** reaches the host through zxHost(), which fetches HostServicesGet() once
** and keeps the pointer; in the loaded module that resolves to the
** program's own runtime library.
**
** Tests of driver units replace the whole table with zxHostOverride() to
** inject failing allocations, captured assertion reports or a failing
** open-file service; passing NULL goes back to the runtime's table.
**
** Layout of this file: the cached pointer, the accessor, the override,
** whole transfers at a position.
*/
#ifndef ZX_HOST_VIEW_H
#define ZX_HOST_VIEW_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table in use; NULL until the first zxHost() call or override. */
extern const HostServices* zxHostServices;

/* Fetches the runtime's table into zxHostServices and returns it. */
const HostServices* zxHostBind(void);

/* The host services table; never NULL. */
static inline const HostServices* zxHost(void) {
  return zxHostServices ? zxHostServices : zxHostBind();
}

/* Uses services instead of the runtime's table; NULL restores it. */
void zxHostOverride(const HostServices* services);

/* Reads or writes exactly length bytes at position of the file (host
** read-at and write-at services); 1 when the whole transfer happened, else
** 0.  The handle's file position does not move. */
int zxReadAt(int32_t handle, uint64_t position, void* buffer, size_t length);
int zxWriteAt(int32_t handle, uint64_t position, const void* buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
