/*
** The Python extension _zeltix: what its units share.
**
** Two locks meet here, Python's GIL and the runtime's one lock, which every
** call of the C++ API holds while it runs.  The rule that keeps them from
** waiting on each other: no thread waits for the runtime lock while it
** holds the GIL.  Every call into the API is made inside a Hold, which
** gives the GIL up first and then takes the runtime lock; a thread that
** holds the runtime lock may take the GIL (a progress callback does), since
** no thread that has the GIL is waiting for the runtime lock.  Python
** objects are made and read only with the GIL held, so a call converts its
** arguments to zx::Values before its Hold and its results after.
**
** Layout: Hold, cells (a field's value between the two sides), conversion,
** errors, the table.
*/
#ifndef ZX_PYTHON_BRIDGE_H
#define ZX_PYTHON_BRIDGE_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeltix/zeltix.h"

namespace zxpy {

namespace py = pybind11;

/* Hold: the GIL given up, the runtime lock held, and for a table opened
** with a lock timeout of its own, that timeout in force (the setting is
** the workspace's; the runtime lock keeps every other call out while it is
** changed, and it is put back when the Hold ends). */
class Hold {
 public:
  explicit Hold(std::optional<std::chrono::milliseconds> lockTimeout = std::nullopt);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  py::gil_scoped_release nogil_;        // first made, last undone
  zx::RuntimeLock runtime_;             // after the GIL is given up
  std::optional<zx::Value> oldTimeout_; // the workspace's timeout to put back; none = unchanged
};

/* Cells: one field of one record as read under a Hold, turned into a
** Python object afterwards. */
struct FieldDesc {
  std::string name;   // upper case
  char type = 'C';    // 'C', 'N', 'F', 'D', 'L', 'M'
  uint32_t length = 0;
  uint32_t decimals = 0;
};

struct Cell {
  enum Kind : uint8_t { None, Text, Integer, Float, Date, Logical } kind = None;
  std::string text;   // Text: UTF-8 (or the table's bytes); Integer: its digits
  double number = 0;  // Float
  int32_t julian = 0; // Date
  bool flag = false;  // Logical
};

// A record as read: its number, its delete flag and one cell per field.
struct RowData {
  uint32_t recno = 0;
  bool deleted = false;
  std::vector<Cell> cells;
};

// Reads the current record of t (under a Hold).
void readRow(zx::Table& t, const std::vector<FieldDesc>& fields, RowData* out);
// The Python tuple (recno, deleted, [values]) of a row (with the GIL).
py::tuple rowToPython(const RowData& row);
py::object cellToPython(const Cell& cell);

// A Python value as the zx::Value for a field (with the GIL).  Throws
// py::type_error naming the field for a value of no type a field takes.
zx::Value toValue(const py::handle& value, const FieldDesc* field, const std::string& fieldName);
// A key or scope value, whose type the order decides.
zx::Value toKey(const py::handle& value);
zx::Value fromDate(const py::handle& value);
py::object dateToPython(const zx::Date& d);
py::object valueToPython(const zx::Value& v);

/* Errors.  installErrorTranslator() makes every zx::Error that reaches
** Python the exception class of zeltix.errors for its code. */
void installErrorTranslator(py::module_& m);

}  // namespace zxpy

#endif
