/*
** The frame methods: InitArea, FreeArea, AreaSize, DriverName and
** UnloadDriver, and the fallback of a parent call that has no parent.
**
** Layout: work-area life (InitArea, FreeArea, AreaSize), the driver's name,
** unloading, the fallback.
*/
#include <stdio.h>
#include <string.h>

#include "driver/methods.h"
#include "driver/parent.h"
#include "driver/hostview.h"
#include "error/assert.h"
#include "memo/dbt_format.h"
#include "nav/nav.h"

namespace {

const char kDriverName[] = "ZELTIX";  // 7 bytes with its NUL

}  // namespace

extern "C" {

int32_t zxInitArea(WorkArea* lpa) {
  // Without RDDINIT's table for the index there is no offset either: the
  // extension would be laid over the start of the work area itself.
  if (lpa->areaIndex >= ZX_MAX_AREAS || zxParentTable[lpa->areaIndex] == nullptr)
    return zxNoParent(lpa, SLOT_InitArea);
  // The offset comes from zxAreaOffset rather than the ExtensionTable entry
  // itself, so that a second InitArea finds the same address.
  uint8_t* extension = reinterpret_cast<uint8_t*>(lpa) + zxAreaOffset[lpa->areaIndex];
  zxExtensionTable[lpa->areaIndex] = reinterpret_cast<uintptr_t>(extension);
  memset(extension, 0, sizeof(AreaExtension));

  int32_t rc = PARENT_InitArea(lpa);
  if (rc != 0) return rc;
  lpa->recordLength = 1;
  return 0;
}

int32_t zxFreeArea(WorkArea* lpa) {
  uint32_t index = lpa->areaIndex;
  const HostServices* host = zxHost();
  // Scope keys are the extension's own; nothing else frees them once the
  // work area is gone.
  AreaExtension* ext = zxAreaExtension(lpa);
  if (ext != nullptr) navReleaseScopes(ext);
  dbtForgetPending(lpa);

  int32_t rc = PARENT_FreeArea(lpa);
  // Index 0 keeps its saved table until the driver is unloaded.
  if (index != 0 && index < ZX_MAX_AREAS) {
    host->free(zxParentTable[index]);
    zxParentTable[index] = nullptr;
    zxExtensionTable[index] = 0;
  }
  return rc;
}

int32_t zxAreaSize(WorkArea* lpa, uint32_t* size) {
  uint32_t parentSize = 0;
  int32_t rc = PARENT_AreaSize(lpa, &parentSize);
  if (rc == 0 && size != nullptr)
    *size = zxExtensionOffset(parentSize) + static_cast<uint32_t>(sizeof(AreaExtension));
  return rc;
}

int32_t zxDriverName(WorkArea*, char* buffer) {
  if (buffer == nullptr) return -1;
  memcpy(buffer, kDriverName, sizeof kDriverName);
  return 0;
}

int32_t zxUnloadDriver(uint32_t* flag) {
  // An unload without a matching RDDINIT would wrap the count and keep
  // the module from ever being told it is idle.
  if (zxInitCount == 0) {
    if (flag != nullptr) *flag = 0;
    return -1;
  }
  zxInitCount--;
  uint32_t last = zxInitCount == 0;
  if (last) {
    const HostServices* host = zxHost();
    for (uint32_t i = 0; i < ZX_MAX_AREAS; i++) {
      host->free(zxParentTable[i]);
      zxParentTable[i] = nullptr;
      zxExtensionTable[i] = 0;
    }
  }
  if (flag != nullptr) *flag = last;
  return 0;
}

int32_t zxNoParent(const WorkArea* lpa, uint32_t slot) {
  char message[96];
  snprintf(message, sizeof message, "work area %u has no parent method for slot %u",
           lpa->areaIndex, slot);
  zxAssertReport("ParentTable[lpa->areaIndex] != NULL", message);
  return -1;
}

}
