/*
** Shared pieces of the public API's implementation: turning method
** results into zx::Error, and values into host Items and back.
*/
#ifndef ZX_RUNTIME_API_API_INTERNAL_H
#define ZX_RUNTIME_API_API_INTERNAL_H

#include <string>

#include "host/host.h"
#include "runtime/report.h"
#include "zeltix/zeltix.h"

namespace zx::api {

inline const HostServices* hs() { return HostServicesGet(); }

// Brackets one API call: errors reported during it make finish() throw.
class Call {
 public:
  Call();
  // Throws when status is non-zero or an error was reported since the start.
  void finish(int32_t status, const std::string& what) const;

 private:
  uint64_t before_;  // error count at the start
};

// Throws the error the workspace or a method reported, or a general one.
[[noreturn]] void throwLast(const std::string& what);
[[noreturn]] void throwApi(uint32_t code, const std::string& file, const std::string& message);
Error errorFrom(const rt::ErrorRecord& record);

// An Item that gives its reference back when it goes.
struct HeldItem {
  Item item{};  // the value
  HeldItem() = default;
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;
  ~HeldItem() {
    if (item.type != ITEM_NONE) hs()->releaseValue(&item);
  }
};

void toItem(const Value& value, Item* item);
Value fromItem(const Item& item);

}  // namespace zx::api

#endif
