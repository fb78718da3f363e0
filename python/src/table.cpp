/*
** The extension's table and cursor (table.h), and Hold (bridge.h).
**
** Layout: Hold, opening and closing, records, orders, locks, the cursor.
*/
#include "table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace zxpy {

/* Hold. */

Hold::Hold(std::optional<std::chrono::milliseconds> lockTimeout) {
  // Without a value the workspace's timeout stays in force, and oldTimeout_ stays empty, which
  // tells the destructor there is nothing to put back.
  if (lockTimeout) {
    oldTimeout_ = zx::setting(zx::Setting::LockTimeout);
    zx::setLockTimeout(*lockTimeout);
  }
}

// Runs on unwinding too, so a call that throws still leaves the workspace's timeout as it was. An
// error is kept in, because one leaving a destructor during unwinding ends the process.
Hold::~Hold() {
  if (oldTimeout_) {
    try {
      zx::setSetting(zx::Setting::LockTimeout, *oldTimeout_);
    } catch (const zx::Error&) {
      // the value was the setting's own a moment ago, so it is taken back
    }
  }
}

namespace {

std::string upper(std::string s) {
  // The cast matters: std::toupper is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Python's finalizing: no other thread runs Python code any more, and the
// GIL is not to be given up.
bool finalizing() { return _Py_IsFinalizing() != 0; }

}  // namespace

/* Opening and closing. */

NativeTable::NativeTable(const std::string& path, bool shared, bool readOnly, const std::string& driver,
                         const std::string& alias, std::optional<double> lockTimeout,
                         std::optional<std::string> order) {
  if (lockTimeout) {
    // Written as !(x >= 0) so that NaN is refused too, since every comparison with it is false.
    // The upper bound of a year keeps the millisecond count far inside int64_t.
    if (!(*lockTimeout >= 0) || *lockTimeout > 86400.0 * 365)
      throw py::value_error(path + ": lock_timeout must be a number of seconds from 0; give 0 to wait not at all");
    // Rounds to the nearest millisecond: 0.25 gives 250, 0.0006 gives 1 and 0.0004 gives 0, which
    // is no wait.
    timeout_ = std::chrono::milliseconds(static_cast<int64_t>(*lockTimeout * 1000.0 + 0.5));
  }
  zx::OpenOptions options;
  options.shared = shared;
  options.readOnly = readOnly;
  if (!driver.empty()) options.driver = driver;
  options.alias = alias;
  Hold hold(timeout_);
  try {
    t_ = zx::openTable(path, options);
  } catch (const zx::Error& e) {
    // Without an alias given, a table open already under its name (the
    // same file opened twice, two files of one name) takes a numbered one.
    if (!alias.empty() || e.subsystem() != "API" || e.driverCode() != 3003) throw;
    std::string stem = std::filesystem::path(path).stem().string();
    std::string base;
    for (char c : stem) base += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    // The made-up alias has to begin with a letter: "2024-sales" has become "2024_sales" and now
    // turns into "T2024_sales".
    if (base.empty() || !std::isalpha(static_cast<unsigned char>(base[0]))) base = "T" + base;
    for (int n = 2;; ++n) {
      std::string suffix = "_" + std::to_string(n);
      // The base is cut to make room for the suffix, so the alias has at most 10 characters:
      // "customers" gives CUSTOMER_2, and from n = 10 on CUSTOME_10. The longest suffix, "_1000",
      // still leaves 5 for the base.
      options.alias = upper(base.substr(0, 10 - suffix.size()) + suffix);
      try {
        t_ = zx::openTable(path, options);
        break;
      } catch (const zx::Error& again) {
        // Only the error for an alias in use leads to another try; any other one, or a clash at n
        // = 1000, goes to the caller.
        if (again.subsystem() != "API" || again.driverCode() != 3003 || n >= 1000) throw;
      }
    }
  }
  // The table is open from here on, and C++ runs no destructor for an object whose constructor
  // throws, so a failure in this block has to close it here.
  try {
    for (const zx::FieldInfo& f : t_.fields()) fields_.push_back({f.name, f.type, f.length, f.decimals});
    if (order) t_.setOrder(*order);
  } catch (...) {
    try {
      t_.close();
    } catch (const zx::Error&) {
      // the first error is the one to report
    }
    throw;
  }
}

NativeTable::~NativeTable() {
  try {
    // A Hold would give up the GIL, which is ruled out while Python shuts down, so the table is
    // closed without one; zx::Table's methods take the runtime lock themselves.
    if (finalizing()) {
      if (t_.isOpen()) t_.close();
      return;
    }
    Hold hold;
    if (t_.isOpen()) t_.close();
  } catch (...) {
    // a table dropped without close(): its last write's error has no one to go to
  }
}

void NativeTable::close() {
  Hold hold(timeout_);
  // The test makes a second close() do nothing, where Table::close() would throw for a handle
  // whose table is gone.
  if (t_.isOpen()) t_.close();
}

bool NativeTable::isOpen() const {
  Hold hold;
  return t_.isOpen();
}

py::dict NativeTable::info() const {
  std::string path, alias, driver;
  bool shared = false, readOnly = false, converts = false;
  int page = 0;
  uint8_t language = 0;
  {
    // Under the Hold only plain C++ values are filled in; the dict is made after the block, since
    // Python objects may be touched only with the GIL.
    Hold hold;
    path = t_.path();
    alias = t_.alias();
    driver = t_.driver();
    shared = t_.shared();
    readOnly = t_.readOnly();
    page = t_.codePage();
    converts = t_.convertsText();
    language = t_.languageDriver();
  }
  py::dict d;
  d["path"] = path;
  d["alias"] = alias;
  d["driver"] = driver;
  d["shared"] = shared;
  d["readonly"] = readOnly;
  d["codepage"] = page;
  d["converts_text"] = converts;
  d["language_driver"] = language;
  return d;
}

py::list NativeTable::fields() const {
  py::list out;
  // Works from the list kept at open, so it needs no Hold and still answers after close(). The
  // type character becomes a str of one letter.
  for (const FieldDesc& f : fields_) out.append(py::make_tuple(f.name, std::string(1, f.type), f.length, f.decimals));
  return out;
}

uint32_t NativeTable::reccount() {
  Hold hold(timeout_);
  return t_.reccount();
}

void NativeTable::flush() {
  Hold hold(timeout_);
  t_.flush();
}

/* Records. */

const FieldDesc* NativeTable::field(const std::string& name) const {
  // Lets callers write a name in either case. The pointer returned stays good for the table's
  // life, as fields_ is filled in the constructor and not changed after.
  std::string u = upper(name);
  for (const FieldDesc& f : fields_)
    if (f.name == u) return &f;
  return nullptr;
}

// The values of a dict by field name.
std::vector<std::pair<std::string, zx::Value>> NativeTable::values(const py::dict& d) const {
  std::vector<std::pair<std::string, zx::Value>> out;
  for (auto item : d) {
    if (!PyUnicode_Check(item.first.ptr()))
      throw py::type_error("field names are str, not " + std::string(Py_TYPE(item.first.ptr())->tp_name));
    std::string name = item.first.cast<std::string>();
    const FieldDesc* f = field(name);
    // An unknown name is passed on as given, not refused here: append() and update() hand it to
    // validate(), which throws before anything is written.
    out.emplace_back(name, toValue(item.second, f, f ? f->name : name));
  }
  return out;
}

// Table::lock() and lockFile() report a refusal by returning false; this turns it into a
// zx::Error, so callers meet one kind of exception for all table errors.
void NativeTable::refused(const std::string& what) {
  std::string path = t_.path();
  std::string description = path + ": " + what +
                            " is locked by another program (or work area); try again when it lets go, "
                            "or open the table with a longer lock_timeout";
  throw zx::Error("DBF", 2013, 40, 0, path, description, description + " (error 2013)");
}

uint32_t NativeTable::recordNumber(int64_t recno) {
  uint32_t count = t_.reccount();
  // The test is made on the 64-bit number, before it is narrowed: 4294967297 cast first would pass
  // as record 1. The count is asked for at each call, since a shared table can grow.
  if (recno < 1 || recno > static_cast<int64_t>(count))
    throw py::index_error(t_.path() + ": there is no record " + std::to_string(recno) + "; the table has " +
                          (count == 0 ? std::string("no records") : "records 1 to " + std::to_string(count)));
  return static_cast<uint32_t>(recno);
}

bool NativeTable::lockForChange(uint32_t recno) {
  // False means the caller has no lock to let go: the table is exclusive, the file lock covers the
  // record, or the table is read-only and gets no lock here.
  if (!t_.shared() || t_.readOnly() || t_.fileLocked()) return false;
  std::vector<uint32_t> held = t_.locks();
  // A record the program locked itself must stay locked after the change, so it is not reported as
  // taken here.
  if (std::find(held.begin(), held.end(), recno) != held.end()) return false;
  if (!t_.lock(recno, true)) refused("record " + std::to_string(recno));
  return true;
}

py::tuple NativeTable::read(int64_t recno) {
  RowData row;
  {
    Hold hold(timeout_);
    t_.go(recordNumber(recno));
    readRow(t_, fields_, &row);
  }
  return rowToPython(row);
}

py::tuple NativeTable::append(const py::dict& d) {
  // Converted before the Hold, because reading the dict needs the GIL.
  auto puts = values(d);
  RowData row;
  {
    Hold hold(timeout_);
    // every value is tried first, so that a refused one adds no record
    for (const auto& [name, value] : puts) t_.validate(name, value);
    t_.append();
    // the lock append took on the new record is let go, as a change's own
    // is, also when a value cannot be written after all (a full memo file)
    bool release = t_.shared() && !t_.fileLocked();
    // Kept for the unlock calls below, which must name this record: unlock(0) would let go of
    // every lock the program holds.
    uint32_t recno = t_.recno();
    try {
      for (const auto& [name, value] : puts) t_.put(name, value);
      t_.commit();
      readRow(t_, fields_, &row);
    } catch (...) {
      if (release) {
        try {
          t_.unlock(recno);
        } catch (const zx::Error&) {
          // the write's error is the one to report
        }
      }
      throw;
    }
    if (release) t_.unlock(recno);
  }
  return rowToPython(row);
}

py::tuple NativeTable::update(int64_t recno, const py::dict& d) {
  auto puts = values(d);
  RowData row;
  {
    Hold hold(timeout_);
    // The number and all values are checked before the table moves or a lock is taken, so a
    // refused argument changes neither.
    uint32_t r = recordNumber(recno);
    for (const auto& [name, value] : puts) t_.validate(name, value);
    t_.go(r);
    bool took = lockForChange(r);
    try {
      for (const auto& [name, value] : puts) t_.put(name, value);
      // The change is written out while the record is still locked; after the unlock another
      // program may read or change it.
      t_.commit();
    } catch (...) {
      if (took) t_.unlock(r);
      throw;
    }
    // Read back before the lock goes, so the row returned shows this change as stored and not a
    // later one by another program.
    readRow(t_, fields_, &row);
    if (took) t_.unlock(r);
  }
  return rowToPython(row);
}

void NativeTable::setDeleted(int64_t recno, bool deleted) {
  Hold hold(timeout_);
  uint32_t r = recordNumber(recno);
  // The same course as update(): go, lock if needed, change, commit, unlock. The record is only
  // marked or unmarked, so it keeps its number.
  t_.go(r);
  bool took = lockForChange(r);
  try {
    if (deleted)
      t_.remove();
    else
      t_.recall();
    t_.commit();
  } catch (...) {
    if (took) t_.unlock(r);
    throw;
  }
  if (took) t_.unlock(r);
}

void NativeTable::pack() {
  Hold hold(timeout_);
  t_.pack();
}

void NativeTable::zap() {
  Hold hold(timeout_);
  t_.zap();
}

py::object NativeTable::evaluate(const std::string& expr) {
  zx::Value v;
  {
    Hold hold(timeout_);
    // The expression sees the record the table stands on, wherever the last call left it.
    v = t_.evaluate(expr);
  }
  return valueToPython(v);
}

/* Orders. */

bool NativeTable::createOrder(const std::string& tag, const std::string& key, const std::string& forExpr,
                              bool unique, bool descending, const std::string& bag, const py::object& progress) {
  zx::OrderOptions options;
  options.forExpr = forExpr;
  options.unique = unique;
  options.descending = descending;
  options.bag = bag;
  if (progress.is_none()) {
    Hold hold(timeout_);
    t_.createOrder(tag, key, options);
    return true;
  }
  if (!PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable as progress(done, total), not " +
                         std::string(Py_TYPE(progress.ptr())->tp_name));
  // Called with the runtime lock held: it takes the GIL, which no thread
  // waiting for the runtime lock holds (bridge.h).
  zx::ProgressCallback told = [&progress](uint64_t done, uint64_t total) {
    // The Hold around the build has given up the GIL, and calling Python needs it back.
    py::gil_scoped_acquire gil;
    py::object answer = progress(done, total);
    // A callback that returns nothing lets the build go on; only an answer that is false in Python
    // stops it.
    if (answer.is_none()) return true;
    int truth = PyObject_IsTrue(answer.ptr());
    // Table::createOrder() catches this, deletes the half-built tag, restores the orders and then
    // throws it again, so the Python exception reaches the caller.
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  };
  Hold hold(timeout_);
  // False means the callback stopped the build and no new order was kept.
  return t_.createOrder(tag, key, options, told);
}

std::string NativeTable::order() {
  Hold hold(timeout_);
  return t_.order();
}

void NativeTable::setOrder(const py::object& order) {
  if (order.is_none()) {
    Hold hold(timeout_);
    t_.setOrder(0u);
    return;
  }
  // In Python bool is a kind of int, so without the second test True would select order 1.
  if (PyLong_Check(order.ptr()) && !PyBool_Check(order.ptr())) {
    long long n = order.cast<long long>();
    if (n < 0 || n > 0xFFFF) throw py::value_error("order position " + std::to_string(n) + " is out of range");
    Hold hold(timeout_);
    t_.setOrder(static_cast<uint32_t>(n));
    return;
  }
  if (!PyUnicode_Check(order.ptr()))
    throw py::type_error("an order is a tag name, a position or None, not " + std::string(Py_TYPE(order.ptr())->tp_name));
  std::string tag = order.cast<std::string>();
  Hold hold(timeout_);
  t_.setOrder(tag);
}

py::list NativeTable::orders() {
  std::vector<zx::OrderInfo> list;
  std::vector<uint32_t> counts;
  {
    Hold hold(timeout_);
    list = t_.orderList();
    // Counted in the same Hold as the list, so that no other thread can renumber the orders
    // between the two.
    for (const zx::OrderInfo& o : list) counts.push_back(t_.orderKeyCount(o.position));
  }
  py::list out;
  for (size_t k = 0; k < list.size(); ++k) {
    const zx::OrderInfo& o = list[k];
    out.append(py::make_tuple(o.position, o.tag, o.key, o.forExpr, o.bag, counts[k], o.unique, o.descending,
                              o.production));
  }
  return out;
}

py::object NativeTable::seek(const py::object& key, bool soft, bool last) {
  zx::Value k = toKey(key);
  RowData row;
  bool have = false;
  {
    Hold hold(timeout_);
    bool found = t_.seek(k, soft, last);
    // A soft seek that misses may still stand on the next key: with keys 10 and 20, seeking 15
    // gives the row of 20, and seeking 25 ends at eof and gives None. found() tells an exact hit
    // from such a row.
    if (found || (soft && !t_.eof())) {
      readRow(t_, fields_, &row);
      have = true;
    }
  }
  if (!have) return py::none();
  return rowToPython(row);
}

bool NativeTable::found() {
  Hold hold(timeout_);
  return t_.found();
}

void NativeTable::setScope(const py::object& top, const py::object& bottom) {
  // A side given as None is opened, not left as it was, so both sides are replaced at each call.
  std::optional<zx::Value> a, b;
  if (!top.is_none()) a = toKey(top);
  if (!bottom.is_none()) b = toKey(bottom);
  Hold hold(timeout_);
  t_.setScope(a, b);
}

void NativeTable::clearScope() {
  Hold hold(timeout_);
  t_.clearScope();
}

py::tuple NativeTable::scope() {
  zx::ScopeRange r;
  {
    Hold hold(timeout_);
    r = t_.scope();
  }
  return py::make_tuple(r.top ? valueToPython(*r.top) : py::none(), r.bottom ? valueToPython(*r.bottom) : py::none());
}

void NativeTable::reindex() {
  Hold hold(timeout_);
  t_.reindex();
}

std::vector<std::string> NativeTable::check() {
  Hold hold(timeout_);
  return t_.check();
}

void NativeTable::deleteOrder(const std::string& tag) {
  Hold hold(timeout_);
  t_.deleteOrder(tag);
}

/* Locks. */

void NativeTable::lock(int64_t recno) {
  Hold hold(timeout_);
  uint32_t r = recordNumber(recno);
  // recordNumber() has ruled out 0, which Table::lock() would send as a request naming no record.
  if (!t_.lock(r, true)) refused("record " + std::to_string(r));
}

void NativeTable::lockFile() {
  Hold hold(timeout_);
  if (!t_.lockFile()) refused("the table (or one of its records)");
}

void NativeTable::unlock(int64_t recno) {
  // 0 is allowed and frees every lock. The upper bound guards the cast below: 4294967296 would
  // turn into 0 and do the same.
  if (recno < 0 || recno > 0xFFFFFFFFLL) throw py::index_error("record " + std::to_string(recno) + " is out of range");
  Hold hold(timeout_);
  t_.unlock(static_cast<uint32_t>(recno));
}

std::vector<uint32_t> NativeTable::locks() {
  Hold hold(timeout_);
  return t_.locks();
}

bool NativeTable::fileLocked() {
  Hold hold(timeout_);
  return t_.fileLocked();
}

/* The cursor. */

NativeCursor::NativeCursor(NativeTable& table, const py::object& order, const std::string& forExpr)
    : fields_(table.fieldList()), timeout_(table.timeout()) {
  std::optional<std::string> tag;
  std::optional<uint32_t> position;
  // None leaves both empty and the walk follows the controlling order, unlike setOrder(), where
  // None means record-number order. Position 0 asks for that here.
  if (!order.is_none()) {
    if (PyLong_Check(order.ptr()) && !PyBool_Check(order.ptr())) {
      long long n = order.cast<long long>();
      if (n < 0 || n > 0xFFFF) throw py::value_error("order position " + std::to_string(n) + " is out of range");
      position = static_cast<uint32_t>(n);
    } else if (PyUnicode_Check(order.ptr())) {
      tag = order.cast<std::string>();
    } else {
      throw py::type_error("an order is a tag name, a position or None, not " +
                           std::string(Py_TYPE(order.ptr())->tp_name));
    }
  }
  Hold hold(timeout_);
  // The record numbers are listed now, so records appended later are not visited. The FOR
  // condition is tested only as the walk reaches each record, so listed() counts those it will
  // pass over too.
  zx::Table& t = table.table();
  if (position)
    range_ = std::make_unique<zx::RecordRange>(t.records(*position, forExpr));
  else
    range_ = std::make_unique<zx::RecordRange>(t.records(tag.value_or(""), forExpr));
}

NativeCursor::~NativeCursor() {
  try {
    if (finalizing()) {
      range_.reset();
      return;
    }
    Hold hold;  // the range's condition is released under the runtime lock
    range_.reset();
  } catch (...) {
    // nothing to report to
  }
}

py::list NativeCursor::next(size_t n) {
  std::vector<RowData> rows;
  {
    Hold hold(timeout_);
    if (range_) {
      if (!started_) {
        // begin() moves the table and tests the condition until a record fits, so it waits for the
        // first next() and making a cursor reads no rows.
        at_ = range_->begin();
        started_ = true;
      }
      rows.reserve(n);
      while (rows.size() < n && at_ != range_->end()) {
        rows.emplace_back();
        readRow(at_->table(), fields_, &rows.back());
        // Goes straight to the next record that meets the condition. With 5 such records, next(2)
        // gives 2, 2, 1 and then no rows; reaching the end leaves the table at eof.
        ++at_;
      }
    }
  }
  py::list out(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) out[k] = rowToPython(rows[k]);
  return out;
}

}  // namespace zxpy
