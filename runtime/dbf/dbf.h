/*
** The built-in DBF table driver, the parent of every stacked driver: the
** entry points the workspace needs to build a work area on it.
*/
#ifndef ZX_RUNTIME_DBF_DBF_H
#define ZX_RUNTIME_DBF_DBF_H

#include "host/host.h"

namespace zx::rt::dbf {

// Fills all 92 slots of table with the DBF driver's methods.
void fillMethods(RddMethod* table);
// The DBF driver's method table (filled once).
const RddMethod* methodTable();
// Bytes of a work area the DBF driver needs (the size its AreaSize gives).
uint32_t areaSize();

}  // namespace zx::rt::dbf

#endif
