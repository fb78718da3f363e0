/*
** The extension's table and cursor: each method converts its arguments
** with the GIL, makes its API calls inside one Hold (so that a sequence of
** calls -- go, lock, put, commit, read back -- runs whole, with no other
** thread's call between) and converts the results with the GIL again.
** The Python class zeltix.Table (zeltix/__init__.py) wraps these.
*/
#ifndef ZX_PYTHON_TABLE_H
#define ZX_PYTHON_TABLE_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"

namespace zxpy {

using Timeout = std::optional<std::chrono::milliseconds>;

class NativeTable {
 public:
  // Opens with the options; lockTimeout (seconds) is this table's own, in
  // force during its calls; order: a tag to make the controlling order.
  NativeTable(const std::string& path, bool shared, bool readOnly, const std::string& driver,
              const std::string& alias, std::optional<double> lockTimeout, std::optional<std::string> order);
  ~NativeTable();  // closes the table when still open, errors passed over
  NativeTable(const NativeTable&) = delete;
  NativeTable& operator=(const NativeTable&) = delete;

  void close();
  bool isOpen() const;
  py::dict info() const;   // path, alias, shared, readonly, codepage, converts_text, driver
  py::list fields() const;  // (name, type, length, decimals)
  uint32_t reccount();
  void flush();

  py::tuple read(int64_t recno);
  py::tuple append(const py::dict& values);
  py::tuple update(int64_t recno, const py::dict& values);
  void setDeleted(int64_t recno, bool deleted);
  void pack();
  void zap();

  bool createOrder(const std::string& tag, const std::string& key, const std::string& forExpr, bool unique,
                   bool descending, const std::string& bag, const py::object& progress);
  std::string order();
  void setOrder(const py::object& order);  // a tag name, None or 0 = record-number order
  py::list orders();
  py::object seek(const py::object& key, bool soft, bool last);  // the row or None
  bool found();
  void setScope(const py::object& top, const py::object& bottom);
  void clearScope();
  py::tuple scope();
  void reindex();
  std::vector<std::string> check();
  void deleteOrder(const std::string& tag);

  void lock(int64_t recno);  // throws a lock error when refused
  void lockFile();
  void unlock(int64_t recno);  // 0 = every lock
  std::vector<uint32_t> locks();
  bool fileLocked();
  py::object evaluate(const std::string& expr);

  // What a cursor needs.
  zx::Table& table() { return t_; }
  const std::vector<FieldDesc>& fieldList() const { return fields_; }
  const Timeout& timeout() const { return timeout_; }

 private:
  const FieldDesc* field(const std::string& name) const;  // nullptr = no such field
  std::vector<std::pair<std::string, zx::Value>> values(const py::dict& d) const;
  uint32_t recordNumber(int64_t recno);  // under a Hold: checks the range
  bool lockForChange(uint32_t recno);   // under a Hold: true when it took a lock to let go
  [[noreturn]] void refused(const std::string& what);

  zx::Table t_;                     // the open table
  std::vector<FieldDesc> fields_;   // its fields, read at open
  Timeout timeout_;                 // this table's lock timeout, none = the workspace's
};

// A walk over the records of a table in an order, read in chunks.
class NativeCursor {
 public:
  NativeCursor(NativeTable& table, const py::object& order, const std::string& forExpr);
  ~NativeCursor();
  NativeCursor(const NativeCursor&) = delete;
  NativeCursor& operator=(const NativeCursor&) = delete;
  // The next rows, up to n; an empty list at the end.
  py::list next(size_t n);
  size_t listed() const { return range_ ? range_->listed() : 0; }

 private:
  std::vector<FieldDesc> fields_;           // of the table walked
  Timeout timeout_;                         // the table's lock timeout
  std::unique_ptr<zx::RecordRange> range_;  // the records listed; nullptr once done
  zx::RecordRange::iterator at_;            // the next record to read
  bool started_ = false;                    // begin() has been called
};

}  // namespace zxpy

#endif
