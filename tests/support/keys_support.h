// Helpers for tests of key upkeep, the bag lock and order creation:
//   TagSpec    a fixture tag with an optional FOR condition;
//   writeBag   a new .MDX file holding empty tags (mdxt::writeMdx, plus
//              the condition bytes of the tag headers);
//   openBag    an .MDX file opened as an MdxFile in host memory, shared or
//              exclusive, each tag's key and condition compiled in a work
//              area when one is given; closeBag writes it back (exclusive
//              bags) and frees it;
//   Area       a table opened in a work area of the runtime's DBF driver
//              with this program's copy of the ZELTIX driver stacked on
//              it (as the workspace stacks the loaded module), so that the
//              test reaches the driver's state directly; records are
//              changed through the work area's methods;
//   Errors     the errors reported while it lives.
#ifndef ZX_TESTS_SUPPORT_KEYS_SUPPORT_H
#define ZX_TESTS_SUPPORT_KEYS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "mdx/mdx.h"
#include "runtime/report.h"
#include "tests/support/mdx_support.h"

namespace keyst {

struct TagSpec {
  mdxt::FixtureTag tag;  // name, key type and length, flags, key expression
  std::string forExpr;   // "" = no condition
};

void writeBag(const std::string& path, const std::string& tableName,
              const std::vector<TagSpec>& tags);

// Throws std::runtime_error when the file cannot be opened or read, or a
// key or condition does not compile.
// specs, when given, supply each tag's decimals (slot k + 1 from specs[k]).
MdxFile* openBag(const std::string& path, bool shared, WorkArea* lpa = nullptr,
                 const std::vector<TagSpec>* specs = nullptr);
void closeBag(MdxFile* mdx);

// A plain value for a field.
struct FieldValue {
  enum Kind { Text, Number, Date, Logical } kind = Text;
  std::string text;    // Text
  double number = 0;   // Number
  int32_t julian = 0;  // Date: day number
  bool flag = false;   // Logical
};
FieldValue text(const std::string& s);
FieldValue number(double d);
FieldValue date(int32_t julian);
FieldValue logical(bool b);

class Area {
 public:
  // Opens path in work area index (an index no workspace table uses).
  Area(const std::string& path, uint32_t index, bool shared = false);
  ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  WorkArea* lpa() { return lpa_; }
  // Puts an open bag into the work area's bag list (the area frees it).
  void attach(MdxFile* mdx);
  MdxFile* bag(uint32_t n);  // 1-based

  // Each returns the method's status.
  int32_t append(const std::vector<std::pair<std::string, FieldValue>>& fields);
  int32_t change(uint32_t recno, const std::vector<std::pair<std::string, FieldValue>>& fields);
  int32_t remove(uint32_t recno);
  int32_t recall(uint32_t recno);
  int32_t go(uint32_t recno);

  // Faults VerifyOrders finds (empty: every tag matches the table).
  std::vector<std::string> verify();
  void close();

 private:
  int32_t put(const std::string& field, const FieldValue& value);
  std::vector<uint8_t> memory_;                 // the work area
  RddMethod methods_[RDD_METHOD_COUNT] = {};    // its method table
  WorkArea* lpa_ = nullptr;                     // into memory_
  bool open_ = false;                           // table open
};

class Errors {
 public:
  Errors();
  ~Errors();
  std::vector<zx::rt::ErrorRecord> list;  // in order

 private:
  zx::rt::ErrorHandler old_;  // put back at the end
};

// Entries (record numbers) of the bag's tag in slot, in key order.
std::vector<uint32_t> entries(MdxFile* mdx, uint32_t slot);

}  // namespace keyst

#endif
