// Helpers for tests of key upkeep, the bag lock and order creation (see
// keys_support.h): fixture bags with conditions, bags opened as MdxFiles,
// record changes through the stacked work area, order creation and the
// stock table.
#include "tests/support/keys_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/area.h"
#include "driver/hostview.h"
#include "util/le.h"
#include "orders/verify.h"
#include "zeltix/zeltix.h"

namespace keyst {

namespace {

const HostServices* host() { return zxHost(); }

// The copy includes the terminating zero and belongs to the caller, who returns it through the
// host's free, as closeBag does for bagPath and openedName.
char* copyText(const std::string& s) {
  char* p = static_cast<char*>(host()->allocate(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Succeeds when the seek lands exactly on position and the full length arrives. A short read at
// the end of the file counts as a failure, so callers never work on a half-filled buffer.
bool readAt(int32_t handle, uint64_t position, void* buffer, size_t length) {
  return host()->seekFile(handle, static_cast<int64_t>(position), 0) == static_cast<int64_t>(position) &&
         host()->readFile(handle, buffer, length) == static_cast<int64_t>(length);
}

// Compiles text in lpa into *block (holding its own reference).
void compileInto(WorkArea* lpa, const char* text, Item* block) {
  // The compiled block lands in lpa->compiled, a single place per work area, so it is copied out
  // at once: openBag compiles a tag's key and then its condition in the same area.
  if (SELF_CompileText(lpa, text) != 0) throw std::runtime_error(std::string("cannot compile ") + text);
  host()->copyValue(block, &lpa->compiled);
}

}  // namespace

// Builds the whole file image in memory with mdxt::mdxImage, then patches the conditions into it,
// because a FixtureTag has no place for one. Tag k of the vector owns header block
// fixtureHeaderBlock(k).
void writeBag(const std::string& path, const std::string& tableName, const std::vector<TagSpec>& tags) {
  std::vector<mdxt::FixtureTag> plain;
  for (const TagSpec& t : tags) plain.push_back(t.tag);
  std::vector<uint8_t> image = mdxt::mdxImage(tableName, plain);
  for (size_t k = 0; k < tags.size(); k++) {
    if (tags[k].forExpr.empty()) continue;
    uint8_t* th = image.data() + mdxt::fixtureHeaderBlock(k) * MDX_BLOCK_SIZE;
    th[MDX_TH_HAS_CONDITION] = 1;
    // The added byte carries the terminating zero, since openBag later reads the condition back
    // from the header as a C string.
    std::memcpy(th + MDX_TH_CONDITION, tags[k].forExpr.c_str(), tags[k].forExpr.size() + 1);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
}

// Reads in the order the layout dictates: the header holds the tag count, the tag table gives the
// block of each tag header, and the tag header gives the key length that sizes the key buffers.
// The caller owns the result and ends it with closeBag, or with CloseTable after Area::attach.
MdxFile* openBag(const std::string& path, bool shared, WorkArea* lpa, const std::vector<TagSpec>* specs) {
  const HostServices* h = host();
  ErrorInfo err{};
  char tried[HOST_PATH_MAX] = {0};
  uint32_t mode = (shared ? HOST_OPEN_SHARED : HOST_OPEN_EXCLUSIVE) | HOST_OPEN_READWRITE;
  int32_t handle = h->openFile(path.c_str(), "", mode, &err, tried);
  if (handle < 0) throw std::runtime_error("cannot open " + path);
  // The code relies on allocate returning zeroed memory: few members are set here, and closeBag
  // walks all slots up to MDX_MAX_TAGS, telling unused ones by null pointers and clear flags.
  MdxFile* mdx = static_cast<MdxFile*>(h->allocate(sizeof(MdxFile)));
  mdx->handle = handle;
  mdx->fShared = shared ? 1 : 0;
  mdx->bagPath = copyText(path);
  mdx->openedName = copyText(tried);
  // From here on mdx owns the handle and both path copies, so a failure is cleaned up by closeBag,
  // which copes with a partly built bag, and then rethrown.
  try {
    if (!readAt(handle, 0, mdx->header, MDX_HDR_KEPT) || mdxHeaderLoad(mdx) != 0)
      throw std::runtime_error("cannot read the header of " + path);
    if (!readAt(handle, MDX_TAGTABLE_OFFSET, mdx->tagTable, MDX_TAGTABLE_SIZE))
      throw std::runtime_error("cannot read the tag table of " + path);
    uint32_t tags = mdx->header[MDX_HDR_TAG_COUNT];
    // Slots count from 1, and slot 0 stays unused. The second bound keeps a header with too large
    // a tag count from running past the slot arrays.
    for (uint32_t slot = 1; slot <= tags && slot <= MDX_MAX_TAGS; slot++) {
      // Table entries are indexed by slot without subtracting 1, so slot 2 is read at 2 *
      // MDX_TAG_ENTRY_LEN. The value found is a block number, turned into a byte position by
      // MDX_BLOCK_SIZE below.
      uint32_t block = leGet32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
      uint8_t* th = static_cast<uint8_t*>(h->allocate(MDX_PAGE_SIZE));
      TagInfo* tag = static_cast<TagInfo*>(h->allocate(sizeof(TagInfo)));
      // Both buffers are hooked into mdx before the read that may fail, so that closeBag finds and
      // frees them if it throws.
      mdx->tagHeader[slot] = th;
      mdx->TagInfo[slot] = tag;
      mdx->tagInUse[slot] = 1;
      if (!readAt(handle, uint64_t{block} * MDX_BLOCK_SIZE, th, MDX_PAGE_SIZE) ||
          mdxTagInfoFromHeader(tag, th) != 0)
        throw std::runtime_error("unusable tag header in " + path);
      // These buffers have to wait for mdxTagInfoFromHeader, which supplies keyLength.
      // MDX_KEY_SPARE is room beyond the key itself.
      tag->currentKey = static_cast<uint8_t*>(h->allocate(tag->keyLength + MDX_KEY_SPARE));
      tag->newKey = static_cast<uint8_t*>(h->allocate(tag->keyLength + MDX_KEY_SPARE));
      // A tag beyond the end of specs keeps the value it got from its header.
      if (specs != nullptr && slot <= specs->size()) tag->decimals = (*specs)[slot - 1].tag.decimals;
      if (lpa != nullptr) {
        compileInto(lpa, reinterpret_cast<const char*>(th + MDX_TH_KEY_EXPR), &tag->keyBlock);
        if (tag->fHasCondition)
          compileInto(lpa, reinterpret_cast<const char*>(th + MDX_TH_CONDITION), &tag->conditionBlock);
      }
    }
    mdx->ActiveTag = tags ? 1 : 0;
  } catch (...) {
    closeBag(mdx);
    throw;
  }
  // Other processes may write to a shared bag, so pages cached during loading are not kept. An
  // exclusive bag has no other writer.
  if (shared) h->dropPages(handle);
  return mdx;
}

// Accepts null, and also the half-built bag of a failed openBag. Changes are written back for an
// exclusive, writable bag; otherwise the pages are dropped without a flush here.
void closeBag(MdxFile* mdx) {
  if (mdx == nullptr) return;
  const HostServices* h = host();
  if (!mdx->fShared && !mdx->fReadOnly) {
    for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
      TagInfo* tag = mdx->TagInfo[slot];
      if (!mdx->tagInUse[slot] || tag == nullptr || !tag->fDirty) continue;
      uint32_t block = leGet32(mdx->tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
      // The in-memory tag header replaces the whole page. When the host gives no page, that tag's
      // header is skipped and closing goes on.
      uint8_t* page = h->updatePage(mdx->handle, uint64_t{block} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
      if (page) std::memcpy(page, mdx->tagHeader[slot], MDX_PAGE_SIZE);
    }
    if (mdx->fHeaderDirty) {
      uint8_t* page0 = h->updatePage(mdx->handle, 0, MDX_PAGE_SIZE);
      if (page0) {
        // The free-block figures are kept as numbers in mdx while in use, so they must be put back
        // into the raw header bytes before those are copied to page 0.
        lePut32(mdx->header + MDX_HDR_NEXT_FREE, mdx->nextFreeBlock);
        lePut32(mdx->header + MDX_HDR_FREE_HEAD, mdx->freeListHead);
        lePut32(mdx->header + MDX_HDR_FREE_COUNT, mdx->freeBlockCount);
        std::memcpy(page0, mdx->header, MDX_HDR_KEPT);
      }
    }
    // The flush must come before dropPages, as the changes above exist just in the cached pages
    // until then. The handle is closed last because both calls need it.
    h->flushPages(mdx->handle, 1);
  }
  h->dropPages(mdx->handle);
  h->closeFile(mdx->handle);
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    TagInfo* tag = mdx->TagInfo[slot];
    if (tag != nullptr) {
      // The blocks hold references taken by compileInto, so they are released before the TagInfo
      // that contains them is freed. ITEM_NONE marks a block that was never compiled.
      if (tag->keyBlock.type != ITEM_NONE) h->releaseValue(&tag->keyBlock);
      if (tag->conditionBlock.type != ITEM_NONE) h->releaseValue(&tag->conditionBlock);
      h->free(tag->currentKey);
      h->free(tag->newKey);
      h->free(tag);
    }
    h->free(mdx->tagHeader[slot]);
  }
  h->free(mdx->bagPath);
  h->free(mdx->openedName);
  h->free(mdx);
}

// These four makers set kind and the one member belonging to it. Area::put looks at kind first and
// reads no other member.
FieldValue text(const std::string& s) { FieldValue v; v.kind = FieldValue::Text; v.text = s; return v; }
FieldValue number(double d) { FieldValue v; v.kind = FieldValue::Number; v.number = d; return v; }
FieldValue date(int32_t julian) { FieldValue v; v.kind = FieldValue::Date; v.julian = julian; return v; }
FieldValue logical(bool b) { FieldValue v; v.kind = FieldValue::Logical; v.flag = b; return v; }

// activeBag counts from 1 while bagList counts from 0: with one bag present, the new one goes to
// bagList[1], and bagCount and activeBag both become 2. A full list throws and leaves mdx with the
// caller.
void Area::attach(MdxFile* mdx) {
  AreaExtension* ext = this->ext();
  if (ext == nullptr || ext->bagCount >= ZX_MAX_BAGS) throw std::runtime_error("no room for a bag");
  ext->bagList[ext->bagCount++] = mdx;
  ext->activeBag = ext->bagCount;
}

// Gives -1 when the field name is unknown, otherwise the status of the write. The item is released
// in either outcome of the write, so a failed one leaks nothing.
int32_t Area::put(const std::string& field, const FieldValue& value) {
  uint32_t n = 0;
  if (SELF_FieldIndex(lpa(), field.c_str(), &n) != 0 || n == 0) return -1;
  Item item{};
  switch (value.kind) {
    case FieldValue::Text: host()->putString(&item, value.text.data(), value.text.size()); break;
    case FieldValue::Number: host()->putNumber(&item, value.number, 0, 2); break;
    case FieldValue::Date: host()->putDate(&item, value.julian); break;
    case FieldValue::Logical: host()->putLogical(&item, value.flag ? 1 : 0); break;
  }
  int32_t r = SELF_WriteField(lpa(), n, &item);
  host()->releaseValue(&item);
  return r;
}

// After the first failure the remaining fields are skipped, but CommitRecord still runs so that no
// half-edited record stays pending. The earlier failure is reported in preference to the commit's
// status.
int32_t Area::append(const std::vector<std::pair<std::string, FieldValue>>& fields) {
  int32_t r = SELF_Append(lpa(), 1);
  for (const auto& [name, value] : fields)
    if (r == 0) r = put(name, value);
  int32_t c = SELF_CommitRecord(lpa());
  return r != 0 ? r : c;
}

// In a shared table a record must be locked before it is changed, so the move is followed by a
// lock request. Its record item stays empty, which asks for the current record.
int32_t Area::go(uint32_t recno) {
  int32_t r = SELF_MoveToRecord(lpa(), recno);
  if (r == 0 && lpa()->fShared) {
    LockRequest lock{};
    lock.method = 1;
    r = SELF_TakeLock(lpa(), &lock);
    // The method can return 0 and still not have obtained the lock. The result member tells, and a
    // refusal is turned into -1.
    if (r == 0 && lock.result != 1) r = -1;
  }
  return r;
}

// Goes through go for the position and the lock, then follows the same first-failure rule as
// append. If go fails, no field is written.
int32_t Area::change(uint32_t recno, const std::vector<std::pair<std::string, FieldValue>>& fields) {
  int32_t r = go(recno);
  for (const auto& [name, value] : fields)
    if (r == 0) r = put(name, value);
  int32_t c = SELF_CommitRecord(lpa());
  return r != 0 ? r : c;
}

// Deletion marks the record; CommitRecord is what completes the change, and it runs even when the
// move or the lock failed. recall works the same way in reverse.
int32_t Area::remove(uint32_t recno) {
  int32_t r = go(recno);
  if (r == 0) r = SELF_DeleteRecord(lpa());
  int32_t c = SELF_CommitRecord(lpa());
  return r != 0 ? r : c;
}

int32_t Area::recall(uint32_t recno) {
  int32_t r = go(recno);
  if (r == 0) r = SELF_RecallRecord(lpa());
  int32_t c = SELF_CommitRecord(lpa());
  return r != 0 ? r : c;
}

// The callback is a plain function pointer and cannot capture, so the vector travels through the
// user argument. The returned count is checked against the lines received: a count of 2 with one
// line adds a line of its own, so a mismatch never looks like a clean result.
std::vector<std::string> Area::verify() {
  std::vector<std::string> faults;
  int32_t n = VerifyOrders(
      lpa(), [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
      &faults);
  if (n < 0) faults.push_back("VerifyOrders could not run");
  else if (static_cast<size_t>(n) != faults.size())
    faults.push_back("VerifyOrders counted " + std::to_string(n) + " faults");
  return faults;
}

// FindKey and NextKey work on the bag's active tag, so slot is made active for the walk and the
// former tag is put back at the end.
std::vector<uint32_t> entries(MdxFile* mdx, uint32_t slot) {
  uint32_t active = mdx->ActiveTag;
  mdx->ActiveTag = slot;
  std::vector<uint32_t> out;
  // Record number 0 ends the walk. The size limit stops a damaged tag whose pages lead in a circle
  // from looping forever.
  for (uint32_t r = FindKey(mdx, nullptr, 0, MDX_FIND_FIRST); r != 0 && out.size() < 10000000; r = NextKey(mdx))
    out.push_back(r);
  // Top is cleared rather than restored, unlike ActiveTag, so a caller cannot count on an earlier
  // position in this tag.
  if (mdx->TagInfo[slot]) mdx->TagInfo[slot]->Top = 0;
  mdx->ActiveTag = active;
  return out;
}

// The request and its condition live on this stack frame and are zeroed first, so whatever the
// Order leaves out reaches CreateOrder as unset.
int32_t create(Area& area, const Order& o) {
  WorkArea* lpa = area.lpa();
  ConditionInfo cond{};
  CreateRequest req{};
  req.condition = &cond;
  std::snprintf(req.keyExpr, sizeof req.keyExpr, "%s", o.key.c_str());
  // Empty names are left out altogether instead of being passed as empty strings, so the driver
  // sees that no name was given.
  if (!o.bag.empty()) req.bagName = host()->symbolFromText(o.bag.c_str());
  if (!o.tag.empty()) host()->putString(&req.tagName, o.tag.data(), o.tag.size());
  req.unique = o.unique ? 1 : 0;
  cond.descending = o.descending ? 1 : 0;
  if (!o.forExpr.empty()) {
    std::snprintf(cond.conditionText, sizeof cond.conditionText, "%s", o.forExpr.c_str());
    EXPECT_EQ(SELF_CompileText(lpa, o.forExpr.c_str()), 0) << o.forExpr;
    // Copied out now because compiling the key below uses lpa->compiled again.
    host()->copyValue(&cond.conditionBlock, &lpa->compiled);
    cond.active = 1;
  }
  if (o.compileKey) {
    EXPECT_EQ(SELF_CompileText(lpa, o.key.c_str()), 0) << o.key;
    host()->copyValue(&req.keyBlock, &lpa->compiled);
  }
  if (o.progress != nullptr) {
    // A plain structure copy that takes no reference of its own. The block stays the caller's,
    // which is why it is missing from the releases below.
    cond.progressBlock = *o.progress;
    cond.progressStep = o.step;
  }
  int32_t r = SELF_CreateOrder(lpa, &req);
  if (req.tagName.type != ITEM_NONE) host()->releaseValue(&req.tagName);
  if (req.keyBlock.type != ITEM_NONE) host()->releaseValue(&req.keyBlock);
  if (cond.conditionBlock.type != ITEM_NONE) host()->releaseValue(&cond.conditionBlock);
  return r;
}

// Records go through the work area one by one, and the first failing append throws with its record
// number, so a test never runs on a partly filled table. D and L have fixed widths in a dBASE
// table, hence the zeros.
void makeStockTable(const std::string& path, uint32_t records, uint32_t areaIndex) {
  zx::createTable(path, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}, {"BORN", 'D', 0, 0},
                         {"ACTIVE", 'L', 0, 0}});
  Area area(path, areaIndex);
  for (uint32_t i = 1; i <= records; i++) {
    int32_t r = area.append(stockRecord(i));
    if (r != 0)
      throw std::runtime_error("appending record " + std::to_string(i) + " to " + path + " gave " + std::to_string(r));
  }
}

// Depends on i alone, so a test can recompute what any record holds. Record 14 gives 98 % 97 = 1,
// so K001, the amount 14 * 1.25 - 20 = -2.5, day 182 after kDay0, and active. Names repeat after
// 97 records: 1 and 98 both give K007, which supplies duplicate keys.
Fields stockRecord(uint32_t i) {
  constexpr int32_t kDay0 = 2451545;  // 2000-01-01
  char name[16];
  std::snprintf(name, sizeof name, "K%03u", (i * 7u) % 97u);
  return {{"NAME", text(name)},
          {"AMT", number(static_cast<double>(i % 50) * 1.25 - 20)},
          {"BORN", date(kDay0 + static_cast<int32_t>((i * 13u) % 365u))},
          {"ACTIVE", logical(i % 4 != 0)}};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

}  // namespace keyst
