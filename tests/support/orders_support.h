// Helpers for the order bag tests:
//   makeTable      a small table (NAME C(10), AGE N(3)) with a few records,
//                  its header's production-index flag set or not;
//   Area           the stacked work area of stacked_area.h, with the bag
//                  requests of the order tests;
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
#include "tests/support/stacked_area.h"

namespace ordt {

void makeTable(const std::string& path, int records, bool production = false);
void setProductionFlag(const std::string& path, bool production);

class Area : public stackt::Area {
 public:
  using stackt::Area::Area;

  int32_t addBag(const std::string& name);          // AddBag's status
  int32_t removeBags(const std::string& name);      // RemoveBags' status ("" = all)
  // FocusOrder with a tag name, a number, or nothing; previous gets the
  // name reported as in focus before.
  int32_t focus(const std::string& tag, const std::string& bag = "", std::string* previous = nullptr);
  int32_t focus(int64_t number, std::string* previous = nullptr);
  std::string controllingTag();  // "" in natural order

 private:
  int32_t focusWith(Item* order, const std::string& bag, std::string* previous);
};

using Errors = stackt::Errors;

// A character tag of keyLength over expression in mdx; its slot (0 when
// the directory refused it).  The bag's ActiveTag becomes the new tag.
uint32_t addTag(WorkArea* lpa, MdxFile* mdx, const std::string& name,
                const std::string& expression = "NAME", uint32_t keyLength = 10);

std::vector<std::string> tagNames(const MdxFile* mdx);

}  // namespace ordt

#endif
