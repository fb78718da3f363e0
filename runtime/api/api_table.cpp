/*
** zx::Table: every operation is one or a few calls through the work
** area's method table, bracketed by api::Call so that a reported error
** becomes a zx::Error, and made under api::Guard, so that a handle may be
** used from any thread.
**
** Every text crosses in UTF-8 (api_text.cpp): field values, expressions,
** keys and scopes are taken into the table's code page on the way in and
** back on the way out.
**
** Layout: the area and its description, navigation, fields, records,
** filter and relations, locks, orders (with bag names, and the open bags
** kept around a new order), seeks, scopes and key positions, the rest.
*/
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <exception>
#include <filesystem>

#include "host/dbf_format.h"
#include "host/order_query.h"
#include "runtime/api/api_internal.h"
#include "runtime/dbf/dbf.h"
#include "runtime/dbf/dbf_bytes.h"
#include "runtime/dbf/dbf_internal.h"
#include "runtime/expr/names.h"
#include "runtime/workspace.h"

namespace zx {

using api::Call;
using api::HeldItem;
using api::hs;

namespace {

// An expression in the table's code page, as it is compiled and stored.
std::string areaExpression(WorkArea* lpa, const std::string& text, const char* what) {
  return api::toArea(lpa, text, std::string(what) + " " + text);
}

// Compiles text, given in the table's code page, in lpa; the caller owns
// the block in *block.
void compile(WorkArea* lpa, const std::string& text, Item* block, const char* what) {
  Call call;
  int32_t r = SELF_CompileText(lpa, text.c_str());
  call.finish(r, std::string(what) + " \"" + api::fromArea(lpa, text) + "\"");
  hs()->copyValue(block, &lpa->compiled);
}

void copyInline(char* dest, size_t size, const std::string& text, const char* what) {
  if (text.size() >= size)
    api::throwApi(rt::API_ERR_VALUE, "", std::string(what) + " is longer than " + std::to_string(size - 1) + " characters");
  std::memcpy(dest, text.c_str(), text.size() + 1);
}

uint32_t flagOf(WorkArea* lpa, int32_t (*method)(WorkArea*, uint32_t*), const char* what) {
  uint32_t flag = 0;
  Call call;
  call.finish(method(lpa, &flag), what);
  return flag;
}

METHOD_Flag slotFlag(WorkArea* lpa, int slot) { return RDD_CALL(lpa->methods, slot, METHOD_Flag); }

}  // namespace

/* The area. */

namespace {
uint64_t serialNow(uint32_t area) {
  const api::Guard guard;
  return rt::workspaceSerial(area);
}
}  // namespace

Table::Table(uint32_t area) : area_(area), serial_(serialNow(area)) {}

bool Table::isOpen() const noexcept {
  const api::Guard guard;
  return serial_ != 0 && rt::workspaceSerial(area_) == serial_;
}

WorkArea* Table::workArea() const {
  const api::Guard guard;
  WorkArea* lpa = rt::workspaceOpening(area_, serial_);
  if (lpa == nullptr)
    api::throwApi(rt::API_ERR_NO_TABLE, "", "no table is open in work area " + std::to_string(area_) +
                                                (rt::workspaceArea(area_) ? " for this handle (it was closed and the area reused)" : ""));
  return lpa;
}

std::string Table::alias() const {
  const api::Guard guard;
  workArea();
  return rt::workspaceAlias(area_);
}

std::string Table::path() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  char buffer[HOST_PATH_MAX] = {0};
  RDD_CALL(lpa->methods, SLOT_TableFileName, METHOD_Text)(lpa, buffer);
  return buffer;
}

std::string Table::driver() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  char buffer[64] = {0};
  SELF_DriverName(lpa, buffer);
  return buffer;
}

bool Table::shared() const { const api::Guard guard; return workArea()->fShared != 0; }
bool Table::readOnly() const { const api::Guard guard; return workArea()->fReadOnly != 0; }
bool Table::hasMemoFile() const { const api::Guard guard; return workArea()->memoHandle > 0; }

uint8_t Table::version() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  return static_cast<uint8_t>(flagOf(lpa, slotFlag(lpa, SLOT_Version), "version"));
}

uint8_t Table::languageDriver() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  return static_cast<uint8_t>(flagOf(lpa, slotFlag(lpa, SLOT_Language), "language driver"));
}

TableStructure Table::structure() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  TableStructure s;
  s.path = path();
  s.version = version();
  s.languageDriver = languageDriver();
  s.productionIndex = (lpa->tableHeader[DBF_HDR_PRODUCTION] & DBF_PRODUCTION_BIT) != 0;
  s.records = reccount();
  s.headerLength = flagOf(lpa, slotFlag(lpa, SLOT_HeaderSize), "header length");
  s.recordLength = flagOf(lpa, slotFlag(lpa, SLOT_RecordSize), "record length");
  HeldItem update, blockSize;
  {
    Call call;
    call.finish(RDD_CALL(lpa->methods, SLOT_LastUpdate, METHOD_Value)(lpa, &update.item), "last update");
  }
  if (update.item.type == ITEM_DATE) s.lastUpdate.julian = update.item.v.l;
  if (hasMemoFile()) {
    char name[HOST_PATH_MAX] = {0};
    RDD_CALL(lpa->methods, SLOT_MemoFileName, METHOD_Text)(lpa, name);
    s.memoFile = name;
    Call call;
    call.finish(SELF_TableInfo(lpa, TABLE_INFO_MEMO_BLOCK_SIZE, &blockSize.item), "memo block size");
    s.memoBlockSize = static_cast<uint32_t>(blockSize.item.type == ITEM_FLOAT ? blockSize.item.v.d : blockSize.item.v.l);
  }
  s.fields = fields();
  return s;
}

int Table::codePage() const { const api::Guard guard; return rt::tableCodePage(languageDriver()); }

bool Table::convertsText() const { const api::Guard guard; return api::areaText(workArea()).page != 0; }

uint32_t Table::fieldCount() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  return flagOf(lpa, slotFlag(lpa, SLOT_FieldCount), "field count");
}

std::vector<FieldInfo> Table::fields() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  uint32_t n = fieldCount();
  std::vector<FieldInfo> out;
  for (uint32_t i = 1; i <= n; ++i) {
    char name[11] = {0};
    HeldItem type, length, decimals;
    Call call;
    int32_t r = SELF_FieldName(lpa, i, name);
    if (r == 0) r = SELF_FieldDetail(lpa, i, FIELD_DETAIL_TYPE, &type.item);
    if (r == 0) r = SELF_FieldDetail(lpa, i, FIELD_DETAIL_LENGTH, &length.item);
    if (r == 0) r = SELF_FieldDetail(lpa, i, FIELD_DETAIL_DECIMALS, &decimals.item);
    call.finish(r, "field description");
    const char* t = hs()->stringText(&type.item);
    out.push_back(FieldInfo{name, t[0] ? t[0] : '?', static_cast<uint32_t>(length.item.v.l),
                            static_cast<uint32_t>(decimals.item.v.l)});
  }
  return out;
}

uint32_t Table::fieldIndex(const std::string& name) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  uint32_t field = 0;
  Call call;
  call.finish(SELF_FieldIndex(lpa, name.c_str(), &field), "field lookup");
  return field;
}

/* Navigation. */

void Table::top() {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Call call;
  call.finish(SELF_MoveFirst(lpa), "go top");
}

void Table::bottom() {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Call call;
  call.finish(SELF_MoveLast(lpa), "go bottom");
}

void Table::go(uint32_t recno) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem n;
  hs()->putInteger(&n.item, recno);
  Call call;
  int32_t r = SELF_GoToValue(lpa, &n.item);
  if (!call.ok(r)) call.finish(r, "go " + std::to_string(recno));
}

void Table::skip(int32_t n) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Call call;
  call.finish(SELF_Skip(lpa, n), "skip");
}

bool Table::bof() const { const api::Guard guard; WorkArea* l = workArea(); return flagOf(l, slotFlag(l, SLOT_Bof), "bof") != 0; }
bool Table::eof() const { const api::Guard guard; WorkArea* l = workArea(); return flagOf(l, slotFlag(l, SLOT_Eof), "eof") != 0; }
bool Table::found() const { const api::Guard guard; WorkArea* l = workArea(); return flagOf(l, slotFlag(l, SLOT_Found), "found") != 0; }
void Table::setFound(bool found) { const api::Guard guard; workArea()->fFound = found ? 1 : 0; }
uint32_t Table::recno() const { const api::Guard guard; WorkArea* l = workArea(); return flagOf(l, slotFlag(l, SLOT_RecordNumber), "recno"); }
uint32_t Table::reccount() const { const api::Guard guard; WorkArea* l = workArea(); return flagOf(l, slotFlag(l, SLOT_RecordCount), "reccount"); }
bool Table::deleted() const { const api::Guard guard; WorkArea* l = workArea(); return flagOf(l, slotFlag(l, SLOT_IsDeleted), "deleted") != 0; }

/* Fields. */

namespace {

uint32_t requireField(const Table& t, const std::string& name) {
  uint32_t n = t.fieldIndex(name);
  if (n == 0) api::throwApi(rt::API_ERR_FIELD, t.path(), t.path() + ": no field " + name + " in " + t.alias());
  return n;
}

}  // namespace

Value Table::get(const std::string& field) const { const api::Guard guard; return get(requireField(*this, field)); }

Value Table::get(uint32_t field) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem out;
  Call call;
  int32_t r = SELF_ReadField(lpa, field, &out.item);
  if (!call.ok(r)) call.finish(r, "read field " + std::to_string(field));
  return api::valueFromArea(lpa, out.item);
}

namespace {

std::string fieldLabel(const ::FieldInfo& f, uint32_t field) {
  return std::string("field ") + std::to_string(field) + " (" + f.name + ")";
}

// The value as the field is to get it: a text in the table's code page,
// whose characters fit a character field (trailing blanks aside).  Every
// driver is held to the same rules: no text is cut, none loses a character.
void fieldItem(const Table& t, WorkArea* lpa, uint32_t field, const Value& value, Item* item) {
  if (field < 1 || field > lpa->fieldCount || !value.isString()) return api::toItem(value, item);
  const ::FieldInfo& f = lpa->fields[field - 1];
  std::string text;
  if (!api::tryToArea(lpa, value.string(), &text)) text = api::toArea(lpa, value.string(), fieldLabel(f, field));
  if (f.type == FIELD_TYPE_CHARACTER) {
    size_t used = text.find_last_not_of(' ');
    used = used == std::string::npos ? 0 : used + 1;
    if (used > f.length) {
      std::string path = t.path();
      Call call;
      call.finish(rt::raiseError(lpa, "DBF", rt::DBF_ERR_WIDTH, 0, path,
                                 path + ": " + fieldLabel(f, field) + " is C(" + std::to_string(f.length) + "): a text of " +
                                     std::to_string(used) + " characters does not fit"),
                  "write field");
    }
  }
  if (item->type != ITEM_NONE) hs()->releaseValue(item);
  hs()->putString(item, text.data(), text.size());
}

}  // namespace

std::string Table::fieldText(uint32_t field) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem out;
  Call call;
  call.finish(RDD_CALL(lpa->methods, SLOT_FieldToText, METHOD_Field)(lpa, field, &out.item),
              "field text " + std::to_string(field));
  return std::string(hs()->stringText(&out.item), hs()->stringValueLength(&out.item));
}

void Table::put(const std::string& field, const Value& value) { const api::Guard guard; put(requireField(*this, field), value); }

void Table::put(uint32_t field, const Value& value) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Call call;
  uint32_t eofFlag = 0;
  int32_t r = SELF_Eof(lpa, &eofFlag);
  if (!call.ok(r)) call.finish(r, "write field");
  // nothing is written past the end
  if (eofFlag && field >= 1 && field <= lpa->fieldCount)
    call.finish(rt::raiseError(lpa, "DBF", rt::DBF_ERR_NO_RECORD, 0, path(),
                               path() + ": no current record (end of file); " +
                                   fieldLabel(lpa->fields[field - 1], field) + " is not written"),
                "write field");
  HeldItem item;
  fieldItem(*this, lpa, field, value, &item.item);
  r = SELF_WriteField(lpa, field, &item.item);
  if (!call.ok(r)) call.finish(r, "write field " + std::to_string(field));
}

void Table::validate(const std::string& field, const Value& value) const {
  const api::Guard guard;
  validate(requireField(*this, field), value);
}

void Table::validate(uint32_t field, const Value& value) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem item;
  fieldItem(*this, lpa, field, value, &item.item);
  // the type and the width, as put checks them (a number too wide, a
  // string for a date), also for a value that is not a text
  Call call;
  call.finish(rt::dbf::dbfCheckFieldValue(lpa, field, &item.item), "validate field");
}

/* Records. */

void Table::append() {
  const api::Guard guard;
  WorkArea* l = workArea();
  Call c;
  int32_t r = SELF_Append(l, 0);
  if (!c.ok(r)) c.finish(r, "append");
}
void Table::remove() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_DeleteRecord(l), "delete"); }
void Table::recall() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_RecallRecord(l), "recall"); }
void Table::commit() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_CommitRecord(l), "commit"); }
void Table::pack() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_PackTable(l), "pack"); }
void Table::zap() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_ClearTable(l), "zap"); }
void Table::flush() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_FlushArea(l), "flush"); }

void Table::sortTo(const std::string& path, const std::string& keyExpr, const std::string& forExpr,
                   bool descending) {
  sortTo(path, std::vector<SortKey>{{keyExpr, descending}}, forExpr);
}

void Table::sortTo(const std::string& path, const std::vector<SortKey>& keys, const std::string& forExpr,
                   const std::optional<std::vector<uint32_t>>& records) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  if (keys.empty()) api::throwApi(rt::API_ERR_VALUE, this->path(), "sort: no key given");
  SortRequest req{};
  copyInline(req.fileName, sizeof req.fileName, path, "the file name");
  copyInline(req.keyExpr, sizeof req.keyExpr, areaExpression(lpa, keys[0].expr, "sort key"), "the sort key");
  req.descending = keys[0].descending ? 1 : 0;
  std::vector<SortKeyRequest> more(keys.size() - 1);
  for (size_t i = 1; i < keys.size(); ++i) {
    copyInline(more[i - 1].keyExpr, sizeof more[i - 1].keyExpr, areaExpression(lpa, keys[i].expr, "sort key"),
               "the sort key");
    more[i - 1].descending = keys[i].descending ? 1 : 0;
  }
  req.moreKeys = more.empty() ? nullptr : more.data();
  req.moreKeyCount = static_cast<uint32_t>(more.size());
  if (records) {
    req.records = records->data();
    req.recordCount = static_cast<uint32_t>(records->size());
    static const uint32_t kNone = 0;
    if (records->empty()) req.records = &kNone;  // an empty list, not "every record"
  }
  if (!forExpr.empty()) compile(lpa, areaExpression(lpa, forExpr, "FOR condition"), &req.forBlock, "FOR condition");
  Call call;
  int32_t r = SELF_SortTable(lpa, &req);
  if (req.forBlock.type != ITEM_NONE) hs()->releaseValue(&req.forBlock);
  call.finish(r, "sort");
}

/* Filter and relations. */

void Table::setFilter(const std::string& expr) {
  const api::Guard guard;
  if (expr.find_first_not_of(' ') == std::string::npos) return clearFilter();
  WorkArea* lpa = workArea();
  FilterInfo f{};
  std::string text = areaExpression(lpa, expr, "filter");
  copyInline(f.text, sizeof f.text, text, "the filter");
  compile(lpa, text, &f.block, "filter");
  Call call;
  int32_t r = SELF_SetFilter(lpa, &f);
  hs()->releaseValue(&f.block);
  call.finish(r, "set filter");
}

void Table::clearFilter() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_ClearFilter(l), "clear filter"); }

std::string Table::filter() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem out;
  Call call;
  call.finish(RDD_CALL(lpa->methods, SLOT_FilterText, METHOD_Value)(lpa, &out.item), "filter text");
  return api::fromArea(lpa, hs()->stringText(&out.item));
}

void Table::setRelation(const Table& child, const std::string& expr) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  WorkArea* kid = child.workArea();
  RelationInfo* rel = static_cast<RelationInfo*>(hs()->allocate(sizeof(RelationInfo)));
  if (rel == nullptr) api::throwApi(rt::API_ERR_FAILED, "", "out of memory for a relation");
  try {
    std::string text = areaExpression(lpa, expr, "relation");
    copyInline(rel->text, sizeof rel->text, text, "the relation");
    compile(lpa, text, &rel->block, "relation");
  } catch (...) {
    if (rel->block.type != ITEM_NONE) hs()->releaseValue(&rel->block);
    hs()->free(rel);
    throw;
  }
  rel->parent = lpa;
  rel->child = kid;
  Call call;
  call.finish(SELF_SetRelation(lpa, rel), "set relation");  // the area owns rel, also on failure
}

void Table::clearRelations() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_ClearRelations(l), "clear relations"); }

/* Locks. */

bool Table::lock(uint32_t recno, bool keepOthers) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  LockRequest req{};
  if (recno != 0) hs()->putInteger(&req.record, recno);
  req.method = keepOthers ? 2 : 1;
  Call call;
  call.finish(SELF_TakeLock(lpa, &req), "lock");
  return req.result != 0;
}

bool Table::lockFile() {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  LockRequest req{};
  req.method = 3;
  Call call;
  call.finish(SELF_TakeLock(lpa, &req), "file lock");
  return req.result != 0;
}

void Table::unlock(uint32_t recno) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem n;
  if (recno != 0) hs()->putInteger(&n.item, recno);
  Call call;
  call.finish(SELF_ReleaseLock(lpa, recno != 0 ? &n.item : nullptr), "unlock");
}

std::vector<uint32_t> Table::locks() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < lpa->lockCount; ++i) out.push_back(lpa->lockList[i]);
  return out;
}

bool Table::fileLocked() const { const api::Guard guard; return workArea()->fFileLock != 0; }

/* Orders. */

namespace {

int32_t orderQuery(WorkArea* lpa, uint32_t code, BagRequest* req) {
  return SELF_OrderQuery(lpa, code, req);
}

struct Bag {
  BagRequest req{};  // released when it goes
  ~Bag() {
    for (Item* v : {&req.order, &req.value, &req.result})
      if (v->type != ITEM_NONE) hs()->releaseValue(v);
  }
};

// Asks code of the controlling order: order number 0 names it (no order
// at all would name the first order of the production index while the
// table is in record-number order).  The answer stays in bag.
void askControlling(WorkArea* lpa, uint32_t code, Bag& bag, const char* what) {
  hs()->putInteger(&bag.req.order, 0);
  Call call;
  call.finish(orderQuery(lpa, code, &bag.req), what);
}

uint32_t countOf(const Item& v) {
  if (v.type == ITEM_FLOAT) return v.v.d > 0 && v.v.d < 4294967296.0 ? static_cast<uint32_t>(v.v.d) : 0;
  if (v.type == ITEM_INTEGER || v.type == ITEM_LONG) return v.v.l > 0 && v.v.l <= UINT32_MAX ? static_cast<uint32_t>(v.v.l) : 0;
  return 0;
}

// One side of the scopes; nothing (or nil) opens it.
void putScope(WorkArea* lpa, uint32_t which, const std::optional<Value>& value) {
  ScopeRequest req{};
  req.which = which;
  if (value && !value->isNil())
    api::valueToArea(lpa, *value, &req.value, which == SCOPE_TOP ? "top scope" : "bottom scope");
  Call call;
  int32_t r = SELF_SetScope(lpa, &req);
  if (req.value.type != ITEM_NONE) hs()->releaseValue(&req.value);
  call.finish(r, which == SCOPE_TOP ? "set top scope" : "set bottom scope");
}

namespace fs = std::filesystem;

std::string upperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// How far a build has come, for the caller's callback.  The driver asks
// its progress block after every step-th record; the block answers what
// the callback answers, and an exception the callback throws is kept (it
// cannot pass through the driver) and stops the build.
struct BuildProgress {
  const ProgressCallback* callback = nullptr;  // the caller's; none: no progress block
  uint64_t total = 0;                          // the table's records when the build began
  uint64_t done = 0;                           // records the driver has taken
  int32_t step = 1;                            // records between two calls
  bool stopped = false;                        // the callback answered false, or threw
  std::exception_ptr thrown;                   // what it threw
};

int32_t buildProgressCall(WorkArea*, void* user, Item* result) {
  auto* p = static_cast<BuildProgress*>(user);
  p->done = std::min(p->done + static_cast<uint64_t>(p->step), p->total);
  bool goOn = false;
  try {
    goOn = (*p->callback)(p->done, p->total);
  } catch (...) {
    p->thrown = std::current_exception();
  }
  if (!goOn) p->stopped = true;
  hs()->putLogical(result, goOn ? 1 : 0);
  return 0;
}

// The driver's order creation, with the key and condition compiled here.
void createInDriver(WorkArea* lpa, const std::string& tag, const std::string& keyExpr, const OrderOptions& options,
                    BuildProgress* progress) {
  ConditionInfo cond{};
  NativeBlock native{buildProgressCall, progress};
  if (progress != nullptr && progress->callback != nullptr) {
    cond.progressBlock.type = ITEM_NATIVE;
    cond.progressBlock.v.p = &native;
    cond.progressStep = progress->step;
  }
  CreateRequest req{};
  req.condition = &cond;
  // the index file keeps both texts in the table's code page, as other programs read them
  std::string key = areaExpression(lpa, keyExpr, "key");
  std::string forText = options.forExpr.empty() ? "" : areaExpression(lpa, options.forExpr, "FOR condition");
  copyInline(req.keyExpr, sizeof req.keyExpr, key, "the key expression");
  copyInline(cond.conditionText, sizeof cond.conditionText, forText, "the FOR condition");
  copyInline(req.fileName, sizeof req.fileName, options.bag, "the bag name");
  cond.descending = options.descending ? 1 : 0;
  req.unique = options.unique ? 1 : 0;
  req.bagName = options.bag.empty() ? nullptr : hs()->symbolFromText(options.bag.c_str());
  hs()->putString(&req.tagName, tag.data(), tag.size());
  auto release = [&] {
    hs()->releaseValue(&req.tagName);
    if (req.keyBlock.type != ITEM_NONE) hs()->releaseValue(&req.keyBlock);
    if (cond.conditionBlock.type != ITEM_NONE) hs()->releaseValue(&cond.conditionBlock);
  };
  try {
    compile(lpa, key, &req.keyBlock, "key");
    if (!options.forExpr.empty()) {
      compile(lpa, forText, &cond.conditionBlock, "FOR condition");
      cond.active = 1;
    }
  } catch (...) {
    release();
    throw;
  }
  Call call;
  int32_t r = SELF_CreateOrder(lpa, &req);
  release();
  call.finish(r, "create order " + tag);
}

// Whether two names are one path when letter case is ignored, as the
// driver compares bag names (both made absolute, "." and ".." folded).
bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  fs::path fullA = fs::absolute(a, ec).lexically_normal();
  fs::path fullB = fs::absolute(b, ec).lexically_normal();
  return upperText(fullA.string()) == upperText(fullB.string());
}

// The file path names, or else the one beside it whose name differs only
// in case (the first in byte order, the one the file services open), or
// else path itself.
std::string onDisk(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return path.string();
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string want = upperText(path.filename().string()), best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (upperText(name) == want && (best.empty() || name < best)) best = name;
  }
  return best.empty() ? path.string() : (path.parent_path() / best).string();
}

// An open bag as orderInfo() reports it: the path it was opened under and
// the file found on disk, which tells two spellings of one bag apart.
struct OpenBag {
  std::string bag;   // OrderInfo::bag
  std::string file;  // OrderInfo::file, "" when the driver gave none
};

bool sameBag(const OpenBag& a, const OpenBag& b) {
  if (!a.file.empty() && !b.file.empty()) return samePath(a.file, b.file);
  return samePath(a.bag, b.bag);
}

// The bags that hold an open order, in their order.  Orders are numbered
// bag by bag, so each bag is one run of positions.
std::vector<OpenBag> openBags(const Table& t) {
  std::vector<OpenBag> out;
  for (const OrderInfo& o : t.orderList()) {
    OpenBag bag{o.bag, o.file};
    if (out.empty() || !sameBag(out.back(), bag)) out.push_back(bag);
  }
  return out;
}

// A bag is its table's production index when it has the table's name.
bool isProductionBag(const fs::path& table, const fs::path& bag) {
  return !bag.empty() && samePath(fs::path(table).replace_extension(), fs::path(bag).replace_extension());
}

bool sameBags(const std::vector<OpenBag>& a, const std::vector<OpenBag>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameBag);
}

// Makes order the controlling one again, found by its tag and bag (its
// number may have changed); natural order when it was none or is gone.
void focusOn(Table& t, const OrderInfo& order) {
  uint32_t position = 0;
  if (order.position != 0)
    for (const OrderInfo& o : t.orderList())
      if (o.tag == order.tag && sameBag({o.bag, o.file}, {order.bag, order.file})) position = o.position;
  t.setOrder(position);
}

// Opens bags again, in their order, when the open ones are not those.
// Returns whether it had to.
bool reopenBags(Table& t, const std::vector<OpenBag>& bags) {
  if (sameBags(openBags(t), bags)) return false;
  t.closeBags();
  for (const OpenBag& bag : bags) t.openBag(bag.bag);
  return true;
}

}  // namespace

/* The driver may make the bag it creates a tag in the work area's only
** bag (it closes the others before it opens or creates one that is not
** open).  The bags open before are opened again around it, so that a new
** order costs a program none of its open orders and no order numbers. */
void Table::createOrder(const std::string& tag, const std::string& keyExpr, const OrderOptions& options) {
  createOrder(tag, keyExpr, options, ProgressCallback());
}

/* A build its callback stopped leaves a tag with the keys of only some
** records: the driver keeps it, so it is deleted here, and the bags and
** the controlling order are put back as after a failure. */
bool Table::createOrder(const std::string& tag, const std::string& keyExpr, const OrderOptions& options,
                        const ProgressCallback& progress) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  std::vector<OpenBag> before = openBags(*this);
  OrderInfo controlling = orderInfo(0);
  BuildProgress told;
  if (progress) {
    told.callback = &progress;
    told.total = reccount();
    // about a thousand calls, whatever the size of the table
    told.step = static_cast<int32_t>(std::clamp<uint64_t>(told.total / 1000, 1, 4096));
  }
  auto restore = [&] {
    bool reopened = reopenBags(*this, before);
    OrderInfo now = orderInfo(0);
    if (reopened || now.tag != controlling.tag || !sameBag({now.bag, now.file}, {controlling.bag, controlling.file}))
      focusOn(*this, controlling);
  };
  // The half-built tag is the controlling order the driver leaves.
  auto dropHalfBuilt = [&] {
    OrderInfo made = orderInfo(0);
    if (made.position != 0 && upperText(made.tag) == upperText(tag)) deleteOrder(made.tag, made.bag);
  };
  try {
    createInDriver(lpa, tag, keyExpr, options, progress ? &told : nullptr);
  } catch (...) {
    try {
      if (told.stopped) dropHalfBuilt();
      restore();
    } catch (const Error&) {
      // the creation's own error is the one the program needs to see
    }
    throw;
  }
  if (told.stopped) {
    dropHalfBuilt();
    restore();
    if (told.thrown) std::rethrow_exception(told.thrown);
    return false;
  }
  OrderInfo created = orderInfo(0);
  if (created.position == 0) return true;
  std::vector<OpenBag> want = before;
  OpenBag made{created.bag, created.file};
  if (std::none_of(want.begin(), want.end(), [&](const OpenBag& b) { return sameBag(b, made); }))
    want.push_back(made);
  // as the driver leaves a new order: controlling, on its first record
  if (reopenBags(*this, want)) {
    focusOn(*this, created);
    top();
  }
  return true;
}

void Table::setOrder(const std::string& tag) {
  const api::Guard guard;
  if (tag.empty()) return setOrder(0u);
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putString(&bag.req.order, tag.data(), tag.size());
  Call call;
  call.finish(SELF_FocusOrder(lpa, &bag.req), "set order " + tag);
}

void Table::setOrder(const std::string& tag, const std::string& bag) {
  const api::Guard guard;
  if (bag.empty()) return setOrder(tag);
  WorkArea* lpa = workArea();
  Bag request;
  hs()->putString(&request.req.order, tag.data(), tag.size());
  request.req.bagName = hs()->symbolFromText(bag.c_str());
  Call call;
  call.finish(SELF_FocusOrder(lpa, &request.req), "set order " + tag + " of " + bag);
}

void Table::setOrder(uint32_t position) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putInteger(&bag.req.order, position);
  Call call;
  call.finish(SELF_FocusOrder(lpa, &bag.req), "set order " + std::to_string(position));
}

std::string Table::order() const { const api::Guard guard; return orderName(0); }

uint32_t Table::orderCount() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  uint32_t count = 0;
  Call call;
  call.finish(SELF_OrderCount(lpa, &count), "order count");
  return count;
}

std::string Table::orderName(uint32_t position) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putInteger(&bag.req.order, position);
  Call call;
  call.finish(orderQuery(lpa, ORDER_QUERY_NAME, &bag.req), "order name");
  return hs()->stringText(&bag.req.result);
}

std::string Table::orderKey(uint32_t position) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putInteger(&bag.req.order, position);
  Call call;
  call.finish(orderQuery(lpa, ORDER_QUERY_KEY, &bag.req), "order key");
  return api::fromArea(lpa, hs()->stringText(&bag.req.result));
}

OrderInfo Table::orderInfo(uint32_t position) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  OrderInfo info;
  auto ask = [&](uint32_t code) {
    Bag bag;
    hs()->putInteger(&bag.req.order, position);
    Call call;
    call.finish(orderQuery(lpa, code, &bag.req), "order information");
    Item r{};
    hs()->copyValue(&r, &bag.req.result);
    return r;
  };
  auto text = [&](uint32_t code) {
    Item r = ask(code);
    std::string s = hs()->stringText(&r);
    hs()->releaseValue(&r);
    return s;
  };
  auto flag = [&](uint32_t code) {
    Item r = ask(code);
    bool b = r.type == ITEM_LOGICAL && r.v.l != 0;
    hs()->releaseValue(&r);
    return b;
  };
  Item n = ask(ORDER_QUERY_NUMBER);
  info.position = n.type == ITEM_FLOAT ? static_cast<uint32_t>(n.v.d) : static_cast<uint32_t>(n.v.l);
  hs()->releaseValue(&n);
  if (info.position == 0) return info;
  position = info.position;
  info.tag = text(ORDER_QUERY_NAME);
  info.key = api::fromArea(lpa, text(ORDER_QUERY_KEY));
  info.forExpr = api::fromArea(lpa, text(ORDER_QUERY_CONDITION));
  info.bag = text(ORDER_QUERY_BAG_PATH);
  info.file = text(ORDER_QUERY_OPENED_NAME);
  info.unique = flag(ORDER_QUERY_UNIQUE);
  info.descending = flag(ORDER_QUERY_DESCENDING);
  info.production = isProductionBag(path(), info.bag);
  return info;
}

std::vector<OrderInfo> Table::orderList() const {
  const api::Guard guard;
  std::vector<OrderInfo> out;
  uint32_t count = orderCount();
  for (uint32_t i = 1; i <= count; ++i) out.push_back(orderInfo(i));
  return out;
}

uint32_t Table::orderKeyCount(uint32_t position) const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putInteger(&bag.req.order, position);
  Call call;
  call.finish(orderQuery(lpa, ORDER_QUERY_KEY_COUNT, &bag.req), "order key count");
  const Item& v = bag.req.result;
  return v.type == ITEM_FLOAT ? static_cast<uint32_t>(v.v.d) : static_cast<uint32_t>(v.v.l);
}

void Table::openBag(const std::string& name) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  bag.req.bagName = hs()->symbolFromText(name.c_str());
  Call call;
  call.finish(SELF_AddBag(lpa, &bag.req), "open order bag " + name);
}

void Table::closeBags(const std::string& name) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  bag.req.bagName = name.empty() ? nullptr : hs()->symbolFromText(name.c_str());
  Call call;
  call.finish(SELF_RemoveBags(lpa, &bag.req), "close order bags");
}

void Table::deleteOrder(const std::string& tag) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putString(&bag.req.order, tag.data(), tag.size());
  Call call;
  call.finish(SELF_DeleteOrder(lpa, &bag.req), "delete order " + tag);
}

void Table::deleteOrder(const std::string& tag, const std::string& bag) {
  const api::Guard guard;
  if (bag.empty()) return deleteOrder(tag);
  WorkArea* lpa = workArea();
  Bag request;
  hs()->putString(&request.req.order, tag.data(), tag.size());
  request.req.bagName = hs()->symbolFromText(bag.c_str());
  Call call;
  call.finish(SELF_DeleteOrder(lpa, &request.req), "delete order " + tag + " of " + bag);
}

std::string Table::bagPath(const std::string& name) const {
  const api::Guard guard;
  fs::path table(path()), bag;
  // A new bag's extension takes the case of the table's, as the driver's.
  std::string tableExt = table.extension().string();
  const char* mdx = std::any_of(tableExt.begin(), tableExt.end(), [](unsigned char c) { return std::islower(c); })
                        ? ".mdx"
                        : ".MDX";
  if (name.empty()) {
    bag = table;
    bag.replace_extension(mdx);
  } else {
    bag = name;
    if (!bag.has_parent_path()) bag = table.parent_path() / bag;
    if (!bag.has_extension()) bag += mdx;
  }
  for (const OpenBag& open : openBags(*this))
    if (samePath(open.bag, bag) || (!open.file.empty() && samePath(open.file, bag))) return open.bag;
  return onDisk(bag);
}

void Table::reindex() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_RebuildOrders(l), "reindex"); }

namespace {

// The lines of a checker's answer, each ended by '\n'.
void appendLines(const std::string& text, std::vector<std::string>* lines) {
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines->push_back(text.substr(start, end - start));
  }
}

}  // namespace

std::vector<std::string> Table::checkOrders() {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  Call call;
  call.finish(orderQuery(lpa, ORDER_QUERY_VERIFY, &bag.req), "check orders");
  std::vector<std::string> faults;
  appendLines(hs()->stringText(&bag.req.result), &faults);
  return faults;
}

std::vector<std::string> Table::checkTable() {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem lines;
  Call call;
  call.finish(SELF_TableInfo(lpa, TABLE_INFO_VERIFY, &lines.item), "check table");
  std::vector<std::string> faults;
  appendLines(hs()->stringText(&lines.item), &faults);
  return faults;
}

std::vector<std::string> Table::check() {
  const api::Guard guard;
  std::vector<std::string> faults = checkTable();
  for (std::string& line : checkOrders()) faults.push_back(std::move(line));
  return faults;
}

bool Table::seek(const Value& key, bool soft, bool last) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  ResultRecord record{};
  api::valueToArea(lpa, key, &record.value, "seek key");
  record.type = record.value.type;
  record.length = record.type == ITEM_STRING ? static_cast<uint32_t>(hs()->stringValueLength(&record.value)) : 0;
  SeekRequest req{};
  req.key = &record;
  req.soft = soft ? 1 : 0;
  req.last = last ? 1 : 0;
  Call call;
  int32_t r = SELF_SeekKey(lpa, &req);
  if (record.value.type != ITEM_NONE) hs()->releaseValue(&record.value);
  call.finish(r, "seek");
  return found();
}

/* Scopes and key positions. */

// The driver refuses a side before it changes anything; a top set before
// the bottom was refused is given back, so both sides stay as they were.
void Table::setScope(const std::optional<Value>& top, const std::optional<Value>& bottom) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  ScopeRange before = scope();
  putScope(lpa, SCOPE_TOP, top);
  try {
    putScope(lpa, SCOPE_BOTTOM, bottom);
  } catch (...) {
    try {
      putScope(lpa, SCOPE_TOP, before.top);
    } catch (const Error&) {
      // the refusal is the error the program needs to see
    }
    throw;
  }
}

void Table::clearScope() { const api::Guard guard; WorkArea* l = workArea(); Call c; c.finish(SELF_ClearScope(l), "clear scope"); }

ScopeRange Table::scope() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  ScopeRange range;
  for (uint32_t which : {SCOPE_TOP, SCOPE_BOTTOM}) {
    HeldItem out;
    Call call;
    call.finish(SELF_ScopeInfo(lpa, which, &out.item), "scope");
    if (out.item.type == ITEM_NONE) continue;
    (which == SCOPE_TOP ? range.top : range.bottom) = api::valueFromArea(lpa, out.item);
  }
  return range;
}

uint32_t Table::keyCount() const {
  const api::Guard guard;
  Bag bag;
  askControlling(workArea(), ORDER_QUERY_KEY_COUNT, bag, "key count");
  return countOf(bag.req.result);
}

uint32_t Table::keyPosition() const {
  const api::Guard guard;
  Bag bag;
  askControlling(workArea(), ORDER_QUERY_POSITION, bag, "key position");
  return countOf(bag.req.result);
}

Value Table::keyValue() const {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  {
    Bag name;
    askControlling(lpa, ORDER_QUERY_NAME, name, "key value");
    if (hs()->stringValueLength(&name.req.result) == 0) return Value();
  }
  Bag bag;
  askControlling(lpa, ORDER_QUERY_KEY_VALUE, bag, "key value");
  return api::valueFromArea(lpa, bag.req.result);
}

bool Table::goToKeyPosition(uint32_t n) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  Bag bag;
  hs()->putInteger(&bag.req.value, n);
  Call call;
  call.finish(orderQuery(lpa, ORDER_QUERY_GOTO_POSITION, &bag.req), "go to key position " + std::to_string(n));
  return bag.req.result.type == ITEM_LOGICAL && bag.req.result.v.l != 0;
}

/* Loops over records.  The list is taken in the order asked for, with the
** controlling order set back before anything else runs, as the shell's
** REPLACE under an order does: a body that changes a key would otherwise
** move its record ahead of or behind the walk. */

struct RecordRange::Condition {
  std::string text;  // as given, for messages
  Item block{};      // compiled in the table's work area
  ~Condition() {
    const api::Guard guard;
    if (block.type != ITEM_NONE) hs()->releaseValue(&block);
  }
};

namespace {

// Every record number met from top() to the end of file in the controlling order.
std::vector<uint32_t> listRecords(Table& t) {
  std::vector<uint32_t> out;
  Rows rows;
  for (t.top(); t.fetch({}, 4096, rows) > 0;) out.insert(out.end(), rows.recnos.begin(), rows.recnos.end());
  return out;
}

// How fetch may read the records after the current one: as a block
// straight from the table driver underneath, on an exclusive table with no
// filter and no relations to follow, whose texts are kept in the table's
// bytes, and no memo field asked for.  In record-number order the block is
// the records that follow; in key order the driver lists the records of
// the keys that follow (ORDER_QUERY_NEXT_RECORDS).  A stacked driver keeps
// the record bytes as the parent has them, so the block holds what skip()
// and get() would give record by record.
enum class BlockRead { None, RecordOrder, KeyOrder };

BlockRead blockRead(WorkArea* lpa, const std::vector<uint32_t>& fields) {
  if (lpa->fShared || lpa->fFilter || lpa->relations != nullptr || lpa->lpdbriPending != nullptr ||
      api::areaText(lpa).converted)
    return BlockRead::None;
  for (uint32_t f : fields)
    if (lpa->fields[f - 1].type == FIELD_TYPE_MEMO) return BlockRead::None;
  Bag bag;
  hs()->putInteger(&bag.req.order, 0);
  if (orderQuery(lpa, ORDER_QUERY_NUMBER, &bag.req) != 0) return BlockRead::None;
  return countOf(bag.req.result) == 0 ? BlockRead::RecordOrder : BlockRead::KeyOrder;
}

// The records of the block after record recno, at most want of them.
std::vector<uint32_t> blockAfter(WorkArea* lpa, BlockRead how, uint32_t recno, size_t want, const Call& call) {
  std::vector<uint32_t> listed;
  if (how == BlockRead::RecordOrder) {
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(want, lpa->recordCount - recno));
    for (uint32_t k = 1; k <= count; ++k) listed.push_back(recno + k);
    return listed;
  }
  Bag bag;
  hs()->putInteger(&bag.req.order, 0);
  hs()->putInteger(&bag.req.value, static_cast<int64_t>(std::min<size_t>(want, ORDER_QUERY_NEXT_LIMIT)));
  int32_t r = orderQuery(lpa, ORDER_QUERY_NEXT_RECORDS, &bag.req);
  if (!call.ok(r)) call.finish(r, "fetch");
  if (bag.req.result.type != ITEM_STRING) return listed;  // a driver without the code
  std::string bytes = api::fromItem(bag.req.result).string();
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    uint32_t recno = rt::dbf::getLe32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
    // An entry naming a record the table lacks is damage, which the step
    // onto it reports, naming the bag: the block ends before it.
    if (recno < 1 || recno > lpa->recordCount) break;
    listed.push_back(recno);
  }
  return listed;
}

// A field of a record of a block, as get() gives it: the parent's own
// decoding, without the host value in between.
Value blockValue(WorkArea* lpa, const ::FieldInfo& f, const uint8_t* record) {
  switch (f.type) {
    case FIELD_TYPE_CHARACTER:
      return Value(api::fromArea(lpa, std::string_view(reinterpret_cast<const char*>(record + f.offset), f.length)));
    case FIELD_TYPE_NUMERIC:
      return Value::number(rt::dbf::decodeNumber(f, record), static_cast<int>(f.length), static_cast<int>(f.decimals));
    case FIELD_TYPE_DATE: return Value(Date{rt::dbf::decodeDate(f, record)});
    case FIELD_TYPE_LOGICAL: return Value(rt::dbf::decodeLogical(f, record));
    default: {
      HeldItem out;
      rt::dbf::decodeField(f, record, &out.item);
      return api::valueFromArea(lpa, out.item);
    }
  }
}

// Appends to rows the records of the block after record recno, up to want
// of them, passing over deleted ones when SET DELETED is on, and leaves the
// table where skip() would from the last record of the block.
void fetchBlock(WorkArea* lpa, const std::vector<uint32_t>& fields, BlockRead how, uint32_t recno, size_t want,
                Rows& rows, const Call& call) {
  int32_t r = SELF_CommitRecord(lpa);
  if (!call.ok(r)) call.finish(r, "fetch");
  std::vector<uint32_t> listed = blockAfter(lpa, how, recno, want, call);
  if (listed.empty()) {
    r = SELF_Skip(lpa, 1);
    if (!call.ok(r)) call.finish(r, "skip");
    return;
  }
  Item setting{};
  hs()->getSetting(HOST_SETTING_DELETED, &setting);
  bool hideDeleted = setting.type == ITEM_LOGICAL && setting.v.l != 0;
  hs()->releaseValue(&setting);
  // A list of record numbers alone needs no record, unless deleted ones
  // are passed over.
  const size_t length = fields.empty() && !hideDeleted ? 0 : lpa->recordLength;
  const uint32_t count = static_cast<uint32_t>(listed.size());
  std::vector<uint8_t> block(count * length);
  if (length > 0) {
    r = how == BlockRead::RecordOrder ? rt::dbf::readRecords(lpa, listed[0], count, block.data())
                                      : rt::dbf::readRecordList(lpa, listed.data(), count, block.data());
    if (!call.ok(r)) call.finish(r, "fetch");
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* record = block.data() + k * length;
    if (hideDeleted && record[0] == DBF_RECORD_DELETED) continue;
    for (uint32_t f : fields) rows.values.push_back(blockValue(lpa, lpa->fields[f - 1], record));
    rows.recnos.push_back(listed[k]);
  }
  HeldItem last;
  hs()->putInteger(&last.item, listed.back());
  r = SELF_GoToValue(lpa, &last.item);
  if (r == 0) r = SELF_Skip(lpa, 1);
  if (!call.ok(r)) call.finish(r, "skip");
}

}  // namespace

size_t Table::fetch(const std::vector<uint32_t>& fields, size_t max, Rows& rows) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  rows.recnos.clear();
  rows.values.clear();
  rows.columns = fields.size();
  for (uint32_t f : fields)
    if (f < 1 || f > lpa->fieldCount) {
      Call call;
      call.finish(rt::raiseError(lpa, "DBF", rt::DBF_ERR_FIELD_NUMBER, 0, path(),
                                 path() + ": fetch asks for field " + std::to_string(f) + " of a table with " +
                                     std::to_string(lpa->fieldCount) + " fields"),
                  "fetch");
    }
  // Blocks of a few thousand records: large enough that a call per block
  // costs nothing, small enough to stay in the processor's cache.
  constexpr size_t kBlock = 4096;
  BlockRead how = max > 1 ? blockRead(lpa, fields) : BlockRead::None;
  Call call;
  while (rows.recnos.size() < max) {
    uint32_t flag = 0, recno = 0;
    int32_t r = SELF_Eof(lpa, &flag);
    if (r == 0 && flag == 0) r = SELF_RecordNumber(lpa, &recno);
    if (!call.ok(r)) call.finish(r, "fetch");
    if (flag != 0) break;
    // The current record goes through the driver (its buffer may hold a
    // change, which is written before the block is read); the records
    // after it may come as a block.
    for (uint32_t f : fields) {
      HeldItem out;
      r = SELF_ReadField(lpa, f, &out.item);
      if (!call.ok(r)) call.finish(r, "read field " + std::to_string(f) + " of record " + std::to_string(recno));
      rows.values.push_back(api::valueFromArea(lpa, out.item));
    }
    rows.recnos.push_back(recno);
    size_t want = std::min(max - rows.recnos.size(), kBlock);
    if (how != BlockRead::None && want > 0) {
      fetchBlock(lpa, fields, how, recno, want, rows, call);
    } else {
      r = SELF_Skip(lpa, 1);
      if (!call.ok(r)) call.finish(r, "skip");
    }
  }
  return rows.recnos.size();
}

RecordRange Table::records(const std::string& order, const std::string& forExpr) {
  const api::Guard guard;
  if (order.empty()) return records(orderInfo(0).position, forExpr);
  uint32_t position = 0;
  for (const OrderInfo& o : orderList())
    if (upperText(o.tag) == upperText(order)) {
      position = o.position;
      break;
    }
  if (position == 0)
    api::throwApi(rt::API_ERR_VALUE, path(),
                  path() + ": no open order is named " + order + "; open its bag first or give one of the open tags");
  return records(position, forExpr);
}

RecordRange Table::records(uint32_t orderPosition, const std::string& forExpr) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  auto condition = std::make_unique<RecordRange::Condition>();
  if (forExpr.find_first_not_of(' ') != std::string::npos) {
    condition->text = forExpr;
    compile(lpa, forExpr, &condition->block, "FOR condition");
  } else {
    condition.reset();
  }
  OrderInfo controlling = orderInfo(0);
  std::vector<uint32_t> listed;
  if (orderPosition == controlling.position) {
    listed = listRecords(*this);
  } else {
    // Setting another order gives up the controlling order's scopes, so
    // they are set again with it.
    ScopeRange scopes = scope();
    auto giveBack = [&] {
      focusOn(*this, controlling);
      if (scopes.top || scopes.bottom) setScope(scopes.top, scopes.bottom);
    };
    setOrder(orderPosition);
    try {
      listed = listRecords(*this);
    } catch (...) {
      try {
        giveBack();
      } catch (const Error&) {
        // the walk's own error is the one the program needs to see
      }
      throw;
    }
    giveBack();
  }
  return RecordRange(*this, std::move(listed), std::move(condition));
}

RecordRange::RecordRange(Table table, std::vector<uint32_t> listed, std::unique_ptr<Condition> condition)
    : listed_(std::move(listed)), condition_(std::move(condition)) {
  record_.table_ = table;
}

RecordRange::RecordRange(RecordRange&&) noexcept = default;
RecordRange& RecordRange::operator=(RecordRange&&) noexcept = default;
RecordRange::~RecordRange() = default;

size_t RecordRange::settle(size_t at) {
  const api::Guard guard;
  Table& t = record_.table_;
  for (; at < listed_.size(); ++at) {
    t.go(listed_[at]);
    record_.recno_ = listed_[at];
    if (!condition_) return at;
    WorkArea* lpa = t.workArea();
    Call call;
    call.finish(SELF_EvaluateBlock(lpa, &condition_->block), "evaluate \"" + condition_->text + "\"");
    const Item& v = lpa->result.value;
    if (v.type != ITEM_LOGICAL) {
      static const char* const kinds[] = {"nothing", "a string", "a number", "a date", "a logical value"};
      api::throwApi(rt::API_ERR_VALUE, t.path(),
                    t.path() + ": the FOR condition " + condition_->text + " gives " +
                        kinds[static_cast<int>(api::fromItem(v).kind())] + " at record " +
                        std::to_string(listed_[at]) + ", not a logical value; give a condition that is true or false");
    }
    if (v.v.l != 0) return at;
  }
  // as the shell leaves a loop that ran to its end
  t.bottom();
  if (!t.eof()) t.skip(1);
  return at;
}

RecordRange::iterator RecordRange::begin() { return iterator(this, settle(0)); }

RecordRange::iterator& RecordRange::iterator::operator++() {
  at_ = range_->settle(at_ + 1);
  return *this;
}

void Record::here() const {
  const api::Guard guard;
  if (table_.recno() != recno_) table_.go(recno_);
}

Value Record::get(const std::string& field) const { const api::Guard guard; here(); return table_.get(field); }
Value Record::get(uint32_t field) const { const api::Guard guard; here(); return table_.get(field); }
void Record::put(const std::string& field, const Value& value) { const api::Guard guard; here(); table_.put(field, value); }
void Record::put(uint32_t field, const Value& value) { const api::Guard guard; here(); table_.put(field, value); }
bool Record::deleted() const { const api::Guard guard; here(); return table_.deleted(); }

/* The rest. */

void Table::close() {
  const api::Guard guard;
  workArea();
  Call call;
  call.finish(rt::workspaceClose(area_), "close");
}

Value Table::evaluate(const std::string& expr) {
  const api::Guard guard;
  WorkArea* lpa = workArea();
  HeldItem block;
  compile(lpa, areaExpression(lpa, expr, "expression"), &block.item, "expression");
  Call call;
  {
    rt::expr::DirectEvaluation direct(&block.item);  // the program's functions may run in it
    call.finish(SELF_EvaluateBlock(lpa, &block.item), "evaluate \"" + expr + "\"");
  }
  Value v = api::fromItem(lpa->result.value);
  if (!v.isString()) return v;
  // A stacked driver hands strings back in the table's own bytes when
  // option 1 converts (keys are built from them).
  if (rt::workspaceDriver(area_) != "DBF" && !lpa->fNoConversion && hs()->readOption(HOST_OPTION_CONVERT) != 0)
    return Value(api::fromTableBytes(lpa, v.string()));
  return Value(api::fromArea(lpa, v.string()));
}

}  // namespace zx
