// The fake work area and test values of mdx_fake_area.h.
#include "tests/support/mdx_fake_area.h"

#include <cstring>

namespace mdxt {

// Builds values by hand and serves them to the engine through a work area with two working
// methods. Each factory fills a zeroed item, and strings also get a host string laid out in the
// object's own storage. A test sets next or failWith on the area; the engine's calls then come
// back here through the method table and find their FakeArea through parentState.
TestValue::TestValue() { std::memset(&item_, 0, sizeof item_); }

TestValue::TestValue(const TestValue& other) : item_(other.item_), storage_(other.storage_) {
  bindString();
}

TestValue& TestValue::operator=(const TestValue& other) {
  item_ = other.item_;
  storage_ = other.storage_;
  bindString();
  return *this;
}

// The item points into this object's own storage, so a copy must be re-aimed or it would still
// point into the source's bytes.
void TestValue::bindString() {
  if (item_.type == ITEM_STRING) item_.v.p = storage_.data();
}

TestValue TestValue::text(const std::string& s) {
  TestValue v;
  // The extra byte stays zero and terminates the text: "AB" takes the header plus 3 bytes, with
  // length 2.
  v.storage_.assign(offsetof(HostString, text) + s.size() + 1, 0);
  HostString head{};
  head.refs = 1;
  head.length = static_cast<uint32_t>(s.size());
  head.capacity = static_cast<uint32_t>(s.size());
  std::memcpy(v.storage_.data(), &head, offsetof(HostString, text));
  std::memcpy(v.storage_.data() + offsetof(HostString, text), s.data(), s.size());
  v.item_.type = ITEM_STRING;
  v.bindString();
  return v;
}

TestValue TestValue::number(double d, uint16_t decimals) {
  TestValue v;
  v.item_.type = ITEM_FLOAT;
  v.item_.v.d = d;
  v.item_.decimals = decimals;
  return v;
}

TestValue TestValue::integer(int64_t n) {
  TestValue v;
  v.item_.type = ITEM_INTEGER;
  v.item_.v.l = n;
  return v;
}

TestValue TestValue::date(uint32_t julian) {
  TestValue v;
  v.item_.type = ITEM_DATE;
  v.item_.v.l = julian;
  return v;
}

TestValue TestValue::logical(bool b) {
  TestValue v;
  v.item_.type = ITEM_LOGICAL;
  v.item_.v.l = b ? 1 : 0;
  return v;
}

TestValue TestValue::none() { return TestValue(); }

namespace {

// The fake stands in for the parent driver, so its state is the parent's.
FakeArea* areaOf(WorkArea* lpa) { return static_cast<FakeArea*>(lpa->parentState); }

int32_t fakeEvaluate(WorkArea* lpa, Item*) {
  FakeArea* area = areaOf(lpa);
  area->evaluations++;
  if (area->failWith != 0) return area->failWith;
  lpa->result.type = area->next.item()->type;
  // A shallow copy: a string result still points into next, so next must stay unchanged while the
  // result is in use.
  lpa->result.value = *area->next.item();
  return 0;
}

int32_t fakeReportError(WorkArea* lpa, ErrorInfo* error, uint32_t) {
  areaOf(lpa)->reported.push_back(*error);
  return 1;
}

}  // namespace

FakeArea::FakeArea() {
  std::memset(&lpa, 0, sizeof lpa);
  std::memset(methods_, 0, sizeof methods_);
  methods_[SLOT_EvaluateBlock] = reinterpret_cast<RddMethod>(fakeEvaluate);
  methods_[SLOT_ReportError] = reinterpret_cast<RddMethod>(fakeReportError);
  lpa.areaIndex = 1;
  lpa.methods = methods_;
  lpa.parentState = this;
}

}  // namespace mdxt
