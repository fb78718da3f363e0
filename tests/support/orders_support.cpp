// Tables, bag requests and tag building of orders_support.h.
#include "tests/support/orders_support.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "driver/methods.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "orders/orders.h"
#include "zeltix/zeltix.h"

namespace ordt {

// Makes small tables, sends bag and focus requests through the driver's methods, and builds tags
// directly in an open bag. Requests carry names as host symbols and orders as host values, which
// are released here once the driver has answered. Tag building goes through the engine's directory
// and page allocator first, then fills in the in-memory TagInfo that the other order code relies
// on.
constexpr std::streamoff kProductionFlag = 28;  // table header byte: bit 0 = production index

void setProductionFlag(const std::string& path, bool production) {
  // Opening for both input and output keeps the existing contents; output alone would truncate the
  // table.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(kProductionFlag);
  f.put(production ? 1 : 0);
  if (!f) throw std::runtime_error("cannot write the header of " + path);
}

// NAME runs against AGE, so the two fields give opposite orders: record 1 is "N99" with age 1,
// record 3 is "N97" with age 3. This holds up to 90 records; record 91 is "N9", which sorts after
// "N10".
void makeTable(const std::string& path, int records, bool production) {
  zx::CreateOptions create;
  create.replace = true;  // a test may make its table again
  zx::createTable(path, {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}}, create);
  zx::Table t = zx::openTable(path);
  for (int i = 1; i <= records; i++) {
    t.append();
    // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
    // (-Wrestrict) inside std::string on a literal plus a temporary string.
    t.put("NAME", std::string("N").append(std::to_string(100 - i)));
    t.put("AGE", i);
  }
  t.close();
  // Patched after the close, when the table no longer has the file open.
  setProductionFlag(path, production);
}

int32_t Area::addBag(const std::string& name) {
  BagRequest request{};
  request.bagName = zxHost()->symbolFromText(name.c_str());
  return SELF_AddBag(lpa(), &request);
}

int32_t Area::removeBags(const std::string& name) {
  BagRequest request{};
  request.bagName = name.empty() ? nullptr : zxHost()->symbolFromText(name.c_str());
  return SELF_RemoveBags(lpa(), &request);
}

// The request takes over the order's value by plain copy, and it is released here, so callers must
// not release theirs as well. The result's text is copied out before its value is released.
int32_t Area::focusWith(Item* order, const std::string& bag, std::string* previous) {
  BagRequest request{};
  request.order = *order;
  request.bagName = bag.empty() ? nullptr : zxHost()->symbolFromText(bag.c_str());
  int32_t r = SELF_FocusOrder(lpa(), &request);
  if (previous) *previous = zxHost()->stringText(&request.result);
  if (request.result.type != ITEM_NONE) zxHost()->releaseValue(&request.result);
  if (request.order.type != ITEM_NONE) zxHost()->releaseValue(&request.order);
  return r;
}

int32_t Area::focus(const std::string& tag, const std::string& bag, std::string* previous) {
  Item order{};
  zxHost()->putString(&order, tag.data(), tag.size());
  return focusWith(&order, bag, previous);
}

int32_t Area::focus(int64_t number, std::string* previous) {
  Item order{};
  zxHost()->putInteger(&order, number);
  return focusWith(&order, "", previous);
}

// Natural order shows up in two ways: no active bag, or an active bag whose ActiveTag is 0.
std::string Area::controllingTag() {
  AreaExtension* e = ext();
  if (e->activeBag == 0) return "";
  MdxFile* mdx = bag(e->activeBag);
  if (mdx->ActiveTag == 0) return "";
  char name[MDX_TE_NAME_LEN + 1];
  zxTagName(mdx, mdx->ActiveTag, name);
  return name;
}

uint32_t addTag(WorkArea* lpa, MdxFile* mdx, const std::string& name, const std::string& expression,
                uint32_t keyLength) {
  const HostServices* host = zxHost();
  TagPlace place;
  // The place found here tells InsertTag where to link the name. Both refusals return before a
  // root page is allocated.
  if (FindTag(mdx, 0, name.c_str(), &place) != 0) return 0;
  uint32_t slot = InsertTag(mdx, &place, name.c_str(), MDX_KF_BASE);
  if (slot == 0) return 0;
  uint8_t* entry = mdx->tagTable + slot * MDX_TAG_ENTRY_LEN;
  entry[MDX_TE_KEY_TYPE] = 'C';
  uint32_t root = AllocatePage(mdx);
  uint8_t* copy = static_cast<uint8_t*>(host->allocate(MDX_PAGE_SIZE));
  mdxNewTagHeader(copy, 'C', keyLength, MDX_KF_BASE, 0, expression.c_str(), "", root);
  uint8_t* rootPage = host->updatePage(mdx->handle, uint64_t{root} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  // Clearing the first 12 bytes is enough to make the root an empty leaf.
  std::memset(rootPage, 0, 12);
  // InsertTag has already given the entry its header block, so it is read back rather than
  // allocated here.
  uint32_t headerBlock = leGet32(entry + MDX_TE_HEADER_PAGE);
  uint8_t* headerPage = host->updatePage(mdx->handle, uint64_t{headerBlock} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  std::memcpy(headerPage, copy, MDX_PAGE_SIZE);
  TagInfo* tag = static_cast<TagInfo*>(host->allocate(sizeof(TagInfo)));
  mdxTagInfoFromHeader(tag, copy);
  tag->currentKey = static_cast<uint8_t*>(host->allocate(keyLength + MDX_KEY_SPARE));
  tag->newKey = static_cast<uint8_t*>(host->allocate(keyLength + MDX_KEY_SPARE));
  // Without a work area, or when the expression does not compile, the tag is still made but no key
  // block is copied into it.
  if (lpa != nullptr && SELF_CompileText(lpa, expression.c_str()) == 0)
    host->copyValue(&tag->keyBlock, &lpa->compiled);
  tag->fDirty = 1;
  mdx->TagInfo[slot] = tag;
  // The header buffer now belongs to the bag and must not be freed here.
  mdx->tagHeader[slot] = copy;
  mdx->ActiveTag = slot;
  mdx->fHeaderDirty = 1;
  return slot;
}

// Unused slots are skipped, so an index in the result is not a slot number: with slots 1 and 3 in
// use, slot 3's name is at index 1.
std::vector<std::string> tagNames(const MdxFile* mdx) {
  std::vector<std::string> out;
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    if (!mdx->tagInUse[slot]) continue;
    char name[MDX_TE_NAME_LEN + 1];
    zxTagName(mdx, slot, name);
    out.push_back(name);
  }
  return out;
}

}  // namespace ordt
