/*
** The cached pointer to the host services table, and whole transfers at a
** position (see driver/hostview.h).
*/
#include "driver/hostview.h"

extern "C" {

const HostServices* zxHostServices = nullptr;

const HostServices* zxHostBind(void) {
  zxHostServices = HostServicesGet();
  return zxHostServices;
}

void zxHostOverride(const HostServices* services) {
  zxHostServices = services ? services : HostServicesGet();
}

int zxReadAt(int32_t handle, uint64_t position, void* buffer, size_t length) {
  return zxHost()->readAt(handle, position, buffer, length) == (int64_t)length;
}

int zxWriteAt(int32_t handle, uint64_t position, const void* buffer, size_t length) {
  return zxHost()->writeAt(handle, position, buffer, length) == (int64_t)length;
}

}
