/*
** Registration: RDDINIT, the module's one exported entry point, and the
** module-wide per-work-area tables it fills (driver/area.h).
**
** The host calls RDDINIT once for each work area that is to use the
** driver, with the method table the parent has filled for it.  RDDINIT
** keeps a copy of that table for parent calls, lays the driver's 42
** methods over it and enlarges the work area by the AreaExtension.
**
** A refusal fills the host's error record (subsystem "ZELTIX", file text
** "ZELTIX.RDD") and returns -1 with nothing else changed:
**   1115  host version below 2800 (only the five fields of the version
**         record), or a services table older than the version whose
**         entries the driver calls (with a description naming both)
**   1116  work-area index 1024 or more
**   1117  no memory for the copy of the parent's table
**   1118  no method table or size, a size too large, or a host without the
**         memory and overlay services
**
** Layout: module state, refusal, RDDINIT.
*/
#include <stdio.h>
#include <string.h>

#include "driver/area.h"
#include "driver/methods.h"
#include "error/error.h"
#include "driver/hostview.h"

extern "C" {

RddMethod* zxParentTable[ZX_MAX_AREAS];
uintptr_t zxExtensionTable[ZX_MAX_AREAS];
uint32_t zxAreaOffset[ZX_MAX_AREAS];
uint32_t zxInitCount;

}

namespace {

const uint32_t kFirstHostVersion = 2800;     // oldest host the driver works with
// The services table must have every entry the driver calls: the newest
// of them are readAt and writeAt (blockEffect, which it calls too, is
// older).
const uint32_t kServicesVersion = HOST_VERSION_READ_AT;
const char kModuleFile[] = "ZELTIX.RDD";     // file text of RDDINIT's refusals

// The fields of the version record; the record is the host's, so its other
// fields stay as the host gave them.
void refuse(ErrorInfo* error, uint32_t driverCode, bool withDescription) {
  if (error == nullptr) return;
  error->subsystem = ZX_MODULE_SUBSYSTEM;
  error->driverCode = driverCode;
  error->generalCode = ZX_GENERAL_OPEN;
  error->flag1 = 1;
  error->fileText = kModuleFile;
  if (withDescription) error->description = zxErrorText(driverCode, ZX_GENERAL_OPEN);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t RDDINIT(
    uint32_t version, RddMethod* methods, uint32_t* areaSize, uint32_t areaIndex,
    ErrorInfo* error) {
  if (version < kFirstHostVersion) {
    refuse(error, ZX_ERR_VERSION, false);
    return -1;
  }
  const HostServices* host = zxHost();
  if (host->version < kServicesVersion) {
    // An older table ends before the entries it lacks; calling one would
    // jump through whatever lies beyond it.  The text outlives the call.
    static char tooOld[96];
    snprintf(tooOld, sizeof tooOld,
             "the host's services are version %u; this driver needs version %u or later",
             (unsigned)host->version, (unsigned)kServicesVersion);
    refuse(error, ZX_ERR_VERSION, false);
    if (error != nullptr) error->description = tooOld;
    return -1;
  }
  if (methods == nullptr || areaSize == nullptr || host->allocate == nullptr ||
      host->free == nullptr || host->overlayMethods == nullptr ||
      *areaSize > UINT32_MAX - sizeof(AreaExtension) - alignof(AreaExtension)) {
    refuse(error, ZX_ERR_HOST, true);
    return -1;
  }
  if (areaIndex >= ZX_MAX_AREAS) {
    refuse(error, ZX_ERR_AREA_INDEX, true);
    return -1;
  }
  RddMethod* parent = static_cast<RddMethod*>(host->allocate(RDD_METHOD_COUNT * sizeof(RddMethod)));
  if (parent == nullptr) {
    refuse(error, ZX_ERR_NO_MEMORY, true);
    return -1;
  }
  memcpy(parent, methods, RDD_METHOD_COUNT * sizeof(RddMethod));

  zxInitCount++;
  if (zxInitCount == 1) memset(zxParentTable, 0, sizeof zxParentTable);
  // A table handed over a second time already carries this driver's
  // methods; saved as the parent's, every parent call in those slots would
  // call the driver again without end.  Those slots keep the parent's
  // entries from the earlier copy, or stay empty (a parent call then
  // reports) when there is none.
  const RddMethod* own = zxDriverMethods();
  const RddMethod* earlier = zxParentTable[areaIndex];
  for (uint32_t slot = 0; slot < RDD_METHOD_COUNT; slot++)
    if (own[slot] != nullptr && parent[slot] == own[slot])
      parent[slot] = earlier != nullptr ? earlier[slot] : nullptr;
  // A table still saved under this index belongs to a work area that was
  // released without freeing it (index 0 keeps its table until unload);
  // its successor's copy replaces it.
  host->free(zxParentTable[areaIndex]);
  zxParentTable[areaIndex] = parent;

  host->overlayMethods(methods, parent, zxDriverMethods(), RDD_METHOD_COUNT);

  uint32_t offset = zxExtensionOffset(*areaSize);
  zxAreaOffset[areaIndex] = offset;
  zxExtensionTable[areaIndex] = offset;
  *areaSize = offset + static_cast<uint32_t>(sizeof(AreaExtension));
  return 0;
}
