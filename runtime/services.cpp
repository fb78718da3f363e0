// The host services table: built once from every unit's install function
// and handed to drivers through HostServicesGet().
#include "runtime/install.h"

namespace {

HostServices buildServices() {
  HostServices s{};
  s.version = HOST_VERSION;
  zx::rt::installMemory(&s);
  zx::rt::installFiles(&s);
  zx::rt::installPageCache(&s);
  zx::rt::installValues(&s);
  zx::rt::installText(&s);
  zx::rt::installSettings(&s);
  zx::rt::installCharsets(&s);
  zx::rt::installDates(&s);
  zx::rt::installMisc(&s);
  zx::rt::installExpressions(&s);
  return s;
}

}  // namespace

extern "C" ZX_API const HostServices* HostServicesGet(void) {
  static const HostServices services = buildServices();
  return &services;
}
