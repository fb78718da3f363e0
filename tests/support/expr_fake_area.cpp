/*
** The fake work area of the expression tests: field descriptors, the
** record buffer, and the methods that read it.
**
** Layout: the methods, construction, writing the buffer.
*/
#include "tests/support/expr_fake_area.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/expr.h"

namespace exprtest {

namespace {

// The constructor stores the FakeArea in parentState, which is the way back from the WorkArea that
// a method receives to the object owning it.
FakeArea* self(WorkArea* lpa) { return reinterpret_cast<FakeArea*>(lpa->parentState); }

}  // namespace

/* The methods. */

struct FakeMethods {
  // Field numbers count from 1, so 0 can mean that no field has the name. That is still a
  // successful call; the case of letters is ignored.
  static int32_t fieldIndex(WorkArea* lpa, const char* name, uint32_t* field) {
    *field = 0;
    for (uint32_t i = 0; i < lpa->fieldCount; i++) {
      if (strcasecmp(lpa->fields[i].name, name) == 0) *field = i + 1;
    }
    return 0;
  }

  static int32_t readField(WorkArea* lpa, uint32_t field, Item* out) {
    FakeArea* a = self(lpa);
    // Counted before the forced failure below, so refused reads show up in readFieldCalls too.
    a->readFieldCalls++;
    if (a->failReadField) return a->failReadField;
    // Zero has to be caught here, since field - 1 would wrap around in unsigned arithmetic.
    if (field == 0 || field > lpa->fieldCount) return -1;
    const HostServices* hs = HostServicesGet();
    const FieldInfo& f = lpa->fields[field - 1];
    const char* raw = reinterpret_cast<const char*>(lpa->recordBuffer + f.offset);
    // Fields stand side by side in the buffer with no terminator. Without this copy, atof on
    // AMOUNT could read on into QTY.
    std::string text(raw, f.length);
    switch (f.dbfType) {
      case 'C': hs->putString(out, raw, f.length); break;
      // A blank field reads as 0. The field's length and decimals go along with the value as its
      // width and precision.
      case 'N': hs->putNumber(out, std::atof(text.c_str()), static_cast<int32_t>(f.length),
                              static_cast<int32_t>(f.decimals)); break;
      case 'D': {
        int y = std::atoi(text.substr(0, 4).c_str());
        int m = std::atoi(text.substr(4, 2).c_str());
        int d = std::atoi(text.substr(6, 2).c_str());
        // Eight blanks are the empty date, day number 0, and skip the conversion. "19900315" is
        // split into 1990, 3 and 15.
        hs->putDate(out, text == "        " ? 0 : hs->julianFromDate(y, m, d));
        break;
      }
      case 'L': hs->putLogical(out, raw[0] == 'T' || raw[0] == 'Y'); break;
      // The text comes from memo_, whatever the ten bytes of NOTES in the buffer hold.
      case 'M': hs->putString(out, a->memo_.data(), a->memo_.size()); break;
      default: return -1;
    }
    return 0;
  }

  static int32_t recordNumber(WorkArea* lpa, uint32_t* out) { *out = self(lpa)->recno; return 0; }
  static int32_t recordCount(WorkArea* lpa, uint32_t* out) { *out = self(lpa)->recordCount; return 0; }
  static int32_t isDeleted(WorkArea* lpa, uint32_t* out) { *out = self(lpa)->deleted; return 0; }
  static int32_t bof(WorkArea* lpa, uint32_t* out) { *out = self(lpa)->bof; return 0; }
  static int32_t eof(WorkArea* lpa, uint32_t* out) { *out = self(lpa)->eof; return 0; }
  static int32_t found(WorkArea* lpa, uint32_t* out) { *out = self(lpa)->found; return 0; }

  // The order methods answer as a table without orders does: none to
  // count or name, and a seek, a key move or a scope fails.
  static int32_t orderCount(WorkArea*, uint32_t* count) { *count = 0; return 0; }
  static int32_t orderQuery(WorkArea*, uint32_t code, BagRequest* req) {
    const HostServices* hs = HostServicesGet();
    if (code == ORDER_QUERY_GOTO_POSITION) return -1;
    // These three codes are answered with text, so having no order gives an empty string; the
    // remaining codes give the integer 0.
    if (code == ORDER_QUERY_KEY || code == ORDER_QUERY_NAME || code == ORDER_QUERY_CONDITION)
      hs->putString(&req->result, "", 0);
    else
      hs->putInteger(&req->result, 0);
    return 0;
  }
  // Found is cleared even though the seek fails, so a 1 set earlier by a test does not survive it.
  static int32_t seekKey(WorkArea* lpa, SeekRequest*) { self(lpa)->found = 0; return -1; }
  static int32_t focusOrder(WorkArea*, BagRequest* req) {
    HostServicesGet()->putString(&req->result, "", 0);
    // Asking for the current order, with no order given, succeeds with an empty name; choosing one
    // fails.
    return req->order.type == ITEM_NONE ? 0 : -1;
  }
  // Clearing a scope succeeds, as there is nothing to clear; setting one fails.
  static int32_t setScope(WorkArea*, ScopeRequest* req) { return req->value.type == ITEM_NONE ? 0 : -1; }
  static int32_t scopeInfo(WorkArea*, uint32_t, Item* out) {
    // A value the caller left in the item is released and no new one is stored, as there is no
    // scope to report.
    if (out->type != ITEM_NONE) HostServicesGet()->releaseValue(out);
    return 0;
  }

  static int32_t reportError(WorkArea* lpa, ErrorInfo* e, uint32_t) {
    FakeArea* a = self(lpa);
    // The texts are copied into strings, so the report stays readable after the caller's record is
    // gone. Null pointers become "", because a std::string cannot be built from null.
    a->errors.push_back({e->subsystem ? e->subsystem : "", e->driverCode, e->severity,
                         e->fileText ? e->fileText : "", e->description ? e->description : ""});
    return a->reportResult;
  }
};

/* Construction. */

FakeArea::FakeArea(const char* alias) {
  struct Def {
    const char* name;   // field name
    char dbfType;       // C, D, N, L or M
    uint32_t type;      // FIELD_TYPE_*
    uint32_t length;    // bytes in the record
    uint32_t decimals;  // N only
  };
  const Def defs[] = {{"NAME", 'C', FIELD_TYPE_CHARACTER, 10, 0},
                      {"BORN", 'D', FIELD_TYPE_DATE, 8, 0},
                      {"AMOUNT", 'N', FIELD_TYPE_NUMERIC, 12, 2},
                      {"QTY", 'N', FIELD_TYPE_NUMERIC, 5, 0},
                      {"MARRIED", 'L', FIELD_TYPE_LOGICAL, 1, 0},
                      {"NOTES", 'M', FIELD_TYPE_MEMO, 10, 0}};
  // Byte 0 is the deletion mark of a .dbf record, so fields start at 1: NAME at 1, BORN at 11,
  // AMOUNT at 19, QTY at 31, MARRIED at 36, NOTES at 37.
  uint32_t offset = 1;
  for (const Def& d : defs) {
    FieldInfo f{};
    // The descriptor starts zeroed and the copy stops one byte short, so the name stays
    // terminated.
    std::strncpy(f.name, d.name, sizeof f.name - 1);
    f.dbfType = d.dbfType;
    f.type = d.type;
    f.length = d.length;
    f.decimals = d.decimals;
    f.offset = offset;
    offset += d.length;
    fields_.push_back(f);
  }
  // After the loop offset is the whole record length, 47. Blanks make an undeleted record with
  // empty fields.
  buffer_.assign(offset, ' ');

  methods_[SLOT_FieldIndex] = RDD_ENTRY(FakeMethods::fieldIndex);
  methods_[SLOT_ReadField] = RDD_ENTRY(FakeMethods::readField);
  methods_[SLOT_RecordNumber] = RDD_ENTRY(FakeMethods::recordNumber);
  methods_[SLOT_RecordCount] = RDD_ENTRY(FakeMethods::recordCount);
  methods_[SLOT_IsDeleted] = RDD_ENTRY(FakeMethods::isDeleted);
  methods_[SLOT_Bof] = RDD_ENTRY(FakeMethods::bof);
  methods_[SLOT_Eof] = RDD_ENTRY(FakeMethods::eof);
  methods_[SLOT_Found] = RDD_ENTRY(FakeMethods::found);
  methods_[SLOT_OrderCount] = RDD_ENTRY(FakeMethods::orderCount);
  methods_[SLOT_OrderQuery] = RDD_ENTRY(FakeMethods::orderQuery);
  methods_[SLOT_SeekKey] = RDD_ENTRY(FakeMethods::seekKey);
  methods_[SLOT_FocusOrder] = RDD_ENTRY(FakeMethods::focusOrder);
  methods_[SLOT_SetScope] = RDD_ENTRY(FakeMethods::setScope);
  methods_[SLOT_ScopeInfo] = RDD_ENTRY(FakeMethods::scopeInfo);
  methods_[SLOT_ReportError] = RDD_ENTRY(FakeMethods::reportError);
  // These two are the runtime's own entries, so expressions are really compiled and evaluated,
  // with the fake methods supplying only the data.
  methods_[SLOT_CompileText] = RDD_ENTRY(rtCompileText);
  methods_[SLOT_EvaluateBlock] = RDD_ENTRY(rtEvaluateBlock);

  const HostServices* hs = HostServicesGet();
  area_.areaIndex = 1;
  area_.methods = methods_;
  area_.fieldCount = static_cast<uint32_t>(fields_.size());
  // This pointer and the one to the buffer are taken once both vectors have their final size.
  // Growing either later would leave the area pointing at freed memory; set() therefore overwrites
  // in place.
  area_.fields = fields_.data();
  area_.recordLength = offset;
  area_.recordBuffer = buffer_.data();
  area_.fBufferLoaded = 1;
  area_.fRecordExists = 1;
  area_.alias = hs->symbolFromText(alias);
  area_.tableName = hs->symbolFromText((std::string("/data/") + alias + ".dbf").c_str());
  area_.parentState = this;
}

FakeArea::~FakeArea() {
  const HostServices* hs = HostServicesGet();
  // The compiled code and the last result stay in the area between calls, so they are given back
  // through the host services here.
  hs->releaseValue(&area_.compiled);
  hs->releaseValue(&area_.result.value);
}

/* Writing the buffer. */

void FakeArea::set(const char* field, const std::string& text) {
  // A name that matches no field leaves the buffer unchanged.
  for (const FieldInfo& f : fields_) {
    if (strcasecmp(f.name, field) != 0) continue;
    // Cutting to the field length keeps the copy inside the field and the padding count below from
    // going under zero. In QTY, "42" becomes three blanks and 42.
    std::string v = text.substr(0, f.length);
    if (f.dbfType == 'N') v = std::string(f.length - v.size(), ' ') + v;  // right-aligned
    else v.resize(f.length, ' ');
    std::memcpy(buffer_.data() + f.offset, v.data(), f.length);
    return;
  }
}

void FakeArea::record(uint32_t n, const std::string& name, const std::string& born,
                      double amount, int qty, bool married) {
  // Only the record number and five fields change; the memo text and flags such as deleted or eof
  // keep their values.
  recno = n;
  char num[64];
  set("NAME", name);
  set("BORN", born);
  // Two decimals, as AMOUNT is declared: 1234.5 becomes "1234.50", which set() then right-aligns
  // in 12 bytes.
  std::snprintf(num, sizeof num, "%.2f", amount);
  set("AMOUNT", num);
  std::snprintf(num, sizeof num, "%d", qty);
  set("QTY", num);
  set("MARRIED", married ? "T" : "F");
}

}  // namespace exprtest
