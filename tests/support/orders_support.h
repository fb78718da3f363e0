// Helpers for the order bag tests:
//   makeTable      a small table (NAME C(10), AGE N(3)) with a few records,
//                  its header's production-index flag set or not;
//   Area           a table opened in a work area of the runtime's DBF driver
//                  with this program's copy of the driver stacked on it, so
//                  that tests reach the bag list and each MdxFile directly;
//   Errors         the errors reported while it lives (each answered -1);
//   addTag         a tag built in an open bag the way order creation builds
//                  one: a directory slot, a header page and an empty root;
//   tagNames       the names of a bag's tags in slot order.
#ifndef ZX_TESTS_SUPPORT_ORDERS_SUPPORT_H
#define ZX_TESTS_SUPPORT_ORDERS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/area.h"
#include "host/host.h"
#include "mdx/mdx.h"
#include "runtime/report.h"

namespace ordt {

void makeTable(const std::string& path, int records, bool production = false);
void setProductionFlag(const std::string& path, bool production);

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
  int32_t openResult() const { return openResult_; }

  int32_t addBag(const std::string& name);          // AddBag's status
  int32_t removeBags(const std::string& name);      // RemoveBags' status ("" = all)
  // FocusOrder with a tag name, a number, or nothing; previous gets the
  // name reported as in focus before.
  int32_t focus(const std::string& tag, const std::string& bag = "", std::string* previous = nullptr);
  int32_t focus(int64_t number, std::string* previous = nullptr);
  std::string controllingTag();  // "" in natural order
  void close();

 private:
  int32_t focusWith(Item* order, const std::string& bag, std::string* previous);
  std::vector<uint8_t> memory_;               // the work area
  RddMethod methods_[RDD_METHOD_COUNT] = {};  // its method table
  WorkArea* lpa_ = nullptr;                   // into memory_
  bool open_ = false;                         // table open
  int32_t openResult_ = 0;                    // OpenTable's status
};

class Errors {
 public:
  Errors();
  ~Errors();
  std::vector<zx::rt::ErrorRecord> list;  // in order

 private:
  zx::rt::ErrorHandler old_;  // put back at the end
};

// A character tag of keyLength over expression in mdx; its slot (0 when
// the directory refused it).  The bag's ActiveTag becomes the new tag.
uint32_t addTag(WorkArea* lpa, MdxFile* mdx, const std::string& name,
                const std::string& expression = "NAME", uint32_t keyLength = 10);

std::vector<std::string> tagNames(const MdxFile* mdx);

}  // namespace ordt

#endif
