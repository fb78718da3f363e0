// The harness of tests that reach the driver's state directly:
//   Area     a table opened in a work area of the runtime's DBF driver with
//            this program's copy of the ZELTIX driver stacked on it (as the
//            workspace stacks the loaded module); tests add their own
//            requests on top of it;
//   Errors   the errors reported while it lives (each answered -1).
#ifndef ZX_TESTS_SUPPORT_STACKED_AREA_H
#define ZX_TESTS_SUPPORT_STACKED_AREA_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/area.h"
#include "host/host.h"
#include "mdx/mdx.h"
#include "runtime/report.h"

namespace stackt {

class Area {
 public:
  // Opens path in work area index (an index no workspace table uses);
  // throws std::runtime_error when the table does not open.
  Area(const std::string& path, uint32_t index, bool shared = false, bool readOnly = false);
  ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  WorkArea* lpa() { return lpa_; }
  AreaExtension* ext() { return zxAreaExtension(lpa_); }
  MdxFile* bag(uint32_t n);  // 1-based, nullptr when none
  // Closes the table (the driver writes back and frees every bag in the
  // bag list) and unloads the driver; the destructor does it at the latest.
  void close();

 private:
  void unload();
  std::vector<uint8_t> memory_;               // the work area
  RddMethod methods_[RDD_METHOD_COUNT] = {};  // its method table
  WorkArea* lpa_ = nullptr;                   // into memory_
  bool open_ = false;                         // table open
};

class Errors {
 public:
  Errors();
  ~Errors();
  Errors(const Errors&) = delete;
  Errors& operator=(const Errors&) = delete;
  std::vector<zx::rt::ErrorRecord> list;  // in order

 private:
  zx::rt::ErrorHandler old_;  // put back at the end
};

}  // namespace stackt

#endif
