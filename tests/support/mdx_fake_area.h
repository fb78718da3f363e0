// A work area for tests of the MDX engine: its method table is empty
// except EvaluateBlock, which hands back the value a test set (a string,
// number, date or logical), or fails when told to, and ReportError, which
// records what it was given.
#ifndef ZX_TESTS_SUPPORT_MDX_FAKE_AREA_H
#define ZX_TESTS_SUPPORT_MDX_FAKE_AREA_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace mdxt {

// A value built without the runtime's value services, so that keys can be
// built from it whatever the runtime provides; the string storage lives in
// the object.
class TestValue {
 public:
  TestValue();
  TestValue(const TestValue& other);
  TestValue& operator=(const TestValue& other);
  static TestValue text(const std::string& s);
  static TestValue number(double d, uint16_t decimals = 0);
  static TestValue integer(int64_t n);
  static TestValue date(uint32_t julian);
  static TestValue logical(bool b);
  static TestValue none();
  const Item* item() const { return &item_; }

 private:
  void bindString();
  Item item_;                  // the value
  std::vector<char> storage_;  // HostString bytes of a string value
};

class FakeArea {
 public:
  FakeArea();
  FakeArea(const FakeArea&) = delete;
  FakeArea& operator=(const FakeArea&) = delete;

  WorkArea lpa;                      // what the engine sees
  TestValue next;                    // EvaluateBlock's result
  int32_t failWith = 0;              // non-zero: EvaluateBlock returns this
  uint32_t evaluations = 0;          // EvaluateBlock calls
  std::vector<ErrorInfo> reported;   // ReportError calls

 private:
  RddMethod methods_[RDD_METHOD_COUNT];  // lpa's table
};

}  // namespace mdxt

#endif
