// The watched host services of frame_fake_host.h.
#include "tests/support/frame_fake_host.h"

#include <cstdlib>
#include <cstring>

#include "driver/hostview.h"

namespace frame {
namespace {

// The services are plain functions with no context argument, so they find their FakeHost here.
// Only one can be installed at a time.
FakeHost* gHost = nullptr;

void* fakeAllocate(size_t size) {
  // With failAllocations at 2, the next two calls return null and the third succeeds.
  if (gHost->failAllocations > 0) {
    gHost->failAllocations--;
    return nullptr;
  }
  // A request for 0 bytes still takes one, so that null can only mean failure and each block has
  // its own address in live.
  void* mem = std::calloc(1, size ? size : 1);
  gHost->live.insert(mem);
  return mem;
}

void fakeFree(void* mem) {
  if (mem == nullptr) return;
  // A foreign block or a second free is noted and goes no further, since std::free on it could
  // bring down the test process.
  if (gHost->live.erase(mem) == 0) {
    gHost->badFrees.push_back(mem);
    return;
  }
  std::free(mem);
}

void fakeOverlay(RddMethod* table, const RddMethod* base, const RddMethod* overlay,
                 uint32_t count) {
  // An empty overlay slot inherits the base method.
  for (uint32_t i = 0; i < count; i++) table[i] = overlay[i] ? overlay[i] : base[i];
}

void fakeAssertion(const char* expression, const char* message, const char* file,
                   int32_t line) {
  gHost->asserts.push_back({expression, message, file, line});
}

// Always fails, the way the runtime's does: the system code goes into the
// record, the full name tried into the tried-name buffer.
int32_t fakeOpenFile(const char*, const char*, uint32_t, ErrorInfo* err, char* tried) {
  if (err != nullptr) err->systemCode = gHost->openSystemCode;
  if (tried != nullptr)
    std::snprintf(tried, HOST_PATH_MAX, "%s", gHost->openTried.c_str());
  return -1;
}

}  // namespace

// Starts from a copy of the runtime's table, so services not replaced below keep working as usual.
FakeHost::FakeHost() : services(*HostServicesGet()) {
  services.allocate = fakeAllocate;
  services.free = fakeFree;
  services.overlayMethods = fakeOverlay;
  services.assertionReport = fakeAssertion;
  services.openFile = fakeOpenFile;
  gHost = this;
  zxHostOverride(&services);
}

FakeHost::~FakeHost() {
  // The override goes first, because it points into this object. Blocks the driver never freed are
  // released afterwards.
  zxHostOverride(nullptr);
  gHost = nullptr;
  for (void* mem : live) std::free(mem);
}

}  // namespace frame
