/*
** The cached pointer to the host services table (see host/view.h).
*/
#include "host/view.h"

extern "C" {

const HostServices* zxHostServices = nullptr;

const HostServices* zxHostBind(void) {
  zxHostServices = HostServicesGet();
  return zxHostServices;
}

void zxHostOverride(const HostServices* services) {
  zxHostServices = services ? services : HostServicesGet();
}

}
