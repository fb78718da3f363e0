// Helpers for tests of key upkeep, the bag lock and order creation:
//   TagSpec    a fixture tag with an optional FOR condition;
//   writeBag   a new .MDX file holding empty tags (mdxt::writeMdx, plus
//              the condition bytes of the tag headers);
//   openBag    an .MDX file opened as an MdxFile in host memory, shared or
//              exclusive, each tag's key and condition compiled in a work
//              area when one is given; closeBag writes it back (exclusive
//              bags) and frees it;
//   Area       the stacked work area of stacked_area.h, its records
//              changed through the work area's methods;
//   Errors     the errors reported while it lives;
//   Order      an order to create through CreateOrder, and create;
//   the stock table (NAME, AMT, BORN, ACTIVE) the order creation and
//   rebuild tests fill with stockRecord;
//   joined     fault lines as one text, for comparing with "".
#ifndef ZX_TESTS_SUPPORT_KEYS_SUPPORT_H
#define ZX_TESTS_SUPPORT_KEYS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "mdx/mdx.h"
#include "tests/support/mdx_support.h"
#include "tests/support/stacked_area.h"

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

class Area : public stackt::Area {
 public:
  using stackt::Area::Area;

  // Puts an open bag into the work area's bag list.  The driver's
  // CloseTable writes it back and frees it like its own bags: openBag
  // builds it of the same host memory.
  void attach(MdxFile* mdx);

  // Each returns the method's status.
  int32_t append(const std::vector<std::pair<std::string, FieldValue>>& fields);
  int32_t change(uint32_t recno, const std::vector<std::pair<std::string, FieldValue>>& fields);
  int32_t remove(uint32_t recno);
  int32_t recall(uint32_t recno);
  int32_t go(uint32_t recno);

  // Faults VerifyOrders finds (empty: every tag matches the table).
  std::vector<std::string> verify();

 private:
  int32_t put(const std::string& field, const FieldValue& value);
};

using Errors = stackt::Errors;

// Entries (record numbers) of the bag's tag in slot, in key order.
std::vector<uint32_t> entries(MdxFile* mdx, uint32_t slot);

// An order for CreateOrder; tests write it with designated initialisers
// naming only what differs.
struct Order {
  std::string tag;                 // "" = no name given
  std::string key;                 // key expression
  std::string bag;                 // "" = no bag name
  std::string forExpr;             // "" = no condition
  bool unique = false;
  bool descending = false;
  const Item* progress = nullptr;  // progress block, or none
  int32_t step = 0;                // progress step
  bool compileKey = false;         // hand over a compiled key block
};
// CreateOrder's status; a condition that does not compile fails the test.
int32_t create(Area& area, const Order& order);

using Fields = std::vector<std::pair<std::string, FieldValue>>;
// Creates the stock table at path (NAME C(10), AMT N(8,2), BORN D,
// ACTIVE L) and appends records of stockRecord(1..records) through a
// stacked work area of the given index.
void makeStockTable(const std::string& path, uint32_t records, uint32_t areaIndex);
// Record i of the stock table: 97 names in a scattered order, 50 amounts
// from -20 up, a year of dates, three of four active.
Fields stockRecord(uint32_t i);

// Each line followed by a newline.
std::string joined(const std::vector<std::string>& lines);

}  // namespace keyst

#endif
