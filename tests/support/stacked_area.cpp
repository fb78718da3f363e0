// The stacked work area and the error recorder of stacked_area.h.
#include "tests/support/stacked_area.h"

#include <cstdio>
#include <stdexcept>

#include "driver/methods.h"
#include "orders/orders.h"
#include "runtime/dbf/dbf.h"

// Stacks the driver on the runtime's DBF methods, opens a table through the result, and records
// runtime errors. The parent's methods and area size must be filled in first, because RDDINIT
// receives both, and the area's memory is allocated from the size left afterwards.
extern "C" int32_t RDDINIT(uint32_t, RddMethod*, uint32_t*, uint32_t, ErrorInfo*);

namespace stackt {

Area::Area(const std::string& path, uint32_t index, bool shared, bool readOnly) {
  zx::rt::dbf::fillMethods(methods_);
  uint32_t size = zx::rt::dbf::areaSize();
  ErrorInfo err{};
  if (RDDINIT(HOST_VERSION, methods_, &size, index, &err) != 0)
    throw std::runtime_error("RDDINIT refused the work area");
  memory_.assign(size + 16, 0);
  lpa_ = reinterpret_cast<WorkArea*>(memory_.data());
  lpa_->areaIndex = index;
  lpa_->methods = methods_;
  if (SELF_InitArea(lpa_) != 0) throw std::runtime_error("InitArea failed");
  OpenRequest request{};
  request.areaIndex = index;
  std::snprintf(request.fileName, sizeof request.fileName, "%s", path.c_str());
  request.shared = shared ? 1 : 0;
  request.readOnly = readOnly ? 1 : 0;
  if (SELF_OpenTable(lpa_, &request) != 0) {
    // The table itself may have opened before a step after it failed.
    unload();
    throw std::runtime_error("cannot open " + path);
  }
  open_ = true;
}

Area::~Area() { close(); }

void Area::close() {
  if (!open_) return;
  // Cleared before unloading, so the destructor does nothing after an explicit close.
  open_ = false;
  unload();
}

void Area::unload() {
  SELF_CloseTable(lpa_);
  SELF_FreeArea(lpa_);
  uint32_t flag = 0;
  // Called through the object's own table, because the work area has just been freed.
  RDD_CALL(methods_, SLOT_UnloadDriver, METHOD_Unload)(&flag);
}

MdxFile* Area::bag(uint32_t n) { return zxBagAt(lpa_, n); }

// The handler holds this object's address, so the destructor must put the old one back. Nested
// recorders have to end in reverse order.
Errors::Errors() {
  old_ = zx::rt::setErrorHandler([this](const zx::rt::ErrorRecord& e) {
    list.push_back(e);
    return -1;
  });
}

Errors::~Errors() { zx::rt::setErrorHandler(old_); }

}  // namespace stackt
