/*
** Values between Python and the C++ API: a record's fields read into
** cells under a Hold and turned into Python objects afterwards, and Python
** values turned into zx::Values before a Hold.
**
** Reading: C gives str without its trailing blanks, M str, N with 0
** decimals int, other N and F float, D datetime.date, L bool; a field
** holding blanks (never given a value) gives None, as does a date of
** blanks and a logical '?'.  Writing takes the same types back (any int or
** float for a number, a datetime for its date), None for a blank field
** (an empty text).  Texts are UTF-8 at the API; a byte that is not (a table
** whose code page is handed over byte for byte) comes to Python as a
** surrogate escape and goes back as the same byte.
*/
#include "bridge.h"  // Python.h, which datetime.h needs first

#include <datetime.h>

#include <cmath>
#include <cstring>

namespace zxpy {

namespace {

// The datetime C API: one import for this unit, which alone uses it.
void needDateTime() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
}

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// A whole number as the field holds it: an optional sign and digits.
bool wholeDigits(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

py::str textToPython(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

std::string textFromPython(const py::handle& value) {
  PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

zx::Value numberFromPython(const py::handle& value, const std::string& what) {
  if (PyLong_Check(value.ptr())) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow == 0) return zx::Value(n);
    // beyond 64 bits: as a float, which a field of up to 20 digits takes
    double d = PyLong_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return zx::Value(d);
  }
  double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  if (!std::isfinite(d))
    throw py::value_error(what + ": " + py::repr(value).cast<std::string>() +
                          " cannot be stored; a field holds finite numbers only");
  return zx::Value(d);
}

}  // namespace

/* Reading. */

void readRow(zx::Table& t, const std::vector<FieldDesc>& fields, RowData* out) {
  out->recno = t.recno();
  out->deleted = t.deleted();
  out->cells.resize(fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldDesc& f = fields[k];
    uint32_t n = static_cast<uint32_t>(k + 1);
    Cell& c = out->cells[k];
    c = Cell{};
    switch (f.type) {
      case 'C': {
        zx::Value v = t.get(n);
        c.kind = Cell::Text;
        c.text = v.string();
        size_t end = c.text.find_last_not_of(' ');
        c.text.resize(end == std::string::npos ? 0 : end + 1);
        break;
      }
      case 'M':
        c.kind = Cell::Text;
        c.text = t.get(n).string();
        break;
      case 'N':
      case 'F': {
        std::string text = t.fieldText(n);
        if (blank(text)) break;
        std::string digits = trimmed(text);
        if (f.type == 'N' && f.decimals == 0 && wholeDigits(digits)) {
          c.kind = Cell::Integer;
          c.text = digits;
        } else {
          zx::Value v = t.get(n);
          c.kind = (f.type == 'N' && f.decimals == 0) ? Cell::Integer : Cell::Float;
          c.number = v.number();
          if (c.kind == Cell::Integer) c.text = std::to_string(static_cast<long long>(std::llround(v.number())));
        }
        break;
      }
      case 'D': {
        if (blank(t.fieldText(n))) break;
        zx::Date d = t.get(n).date();
        if (d.empty()) break;
        c.kind = Cell::Date;
        c.julian = d.julian;
        break;
      }
      case 'L': {
        std::string text = t.fieldText(n);
        char b = text.empty() ? ' ' : text[0];
        if (std::strchr("TtYy", b) != nullptr && b != '\0') {
          c.kind = Cell::Logical;
          c.flag = true;
        } else if (std::strchr("FfNn", b) != nullptr && b != '\0') {
          c.kind = Cell::Logical;
          c.flag = false;
        }
        break;
      }
      default: {  // a type this package does not know: its bytes as text
        c.kind = Cell::Text;
        c.text = t.fieldText(n);
        break;
      }
    }
  }
}

py::object dateToPython(const zx::Date& d) {
  if (d.empty()) return py::none();
  needDateTime();
  PyObject* o = PyDate_FromDate(d.year(), d.month(), d.day());
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::object cellToPython(const Cell& c) {
  switch (c.kind) {
    case Cell::None: return py::none();
    case Cell::Text: return textToPython(c.text);
    case Cell::Integer: {
      PyObject* o = PyLong_FromString(c.text.c_str(), nullptr, 10);
      if (o == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(o);
    }
    case Cell::Float: return py::float_(c.number);
    case Cell::Date: return dateToPython(zx::Date{c.julian});
    case Cell::Logical: return py::bool_(c.flag);
  }
  return py::none();
}

py::tuple rowToPython(const RowData& row) {
  py::list values(row.cells.size());
  for (size_t k = 0; k < row.cells.size(); ++k) values[k] = cellToPython(row.cells[k]);
  return py::make_tuple(row.recno, row.deleted, std::move(values));
}

py::object valueToPython(const zx::Value& v) {
  switch (v.kind()) {
    case zx::Value::Kind::Nil: return py::none();
    case zx::Value::Kind::String: return textToPython(v.string());
    case zx::Value::Kind::Number: {
      double d = v.number();
      if (v.decimals() == 0 && std::nearbyint(d) == d && std::fabs(d) < 9.0e18)
        return py::int_(static_cast<long long>(d));
      return py::float_(d);
    }
    case zx::Value::Kind::Date: return dateToPython(v.date());
    case zx::Value::Kind::Logical: return py::bool_(v.logical());
  }
  return py::none();
}

/* Writing. */

zx::Value fromDate(const py::handle& value) {
  needDateTime();
  PyObject* o = value.ptr();
  return zx::Value(zx::Date::fromYmd(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o)));
}

zx::Value toValue(const py::handle& value, const FieldDesc* field, const std::string& fieldName) {
  needDateTime();
  PyObject* o = value.ptr();
  std::string what = "field " + fieldName;
  if (o == Py_None) {
    // blanks the field: an empty text or date, or no value at all
    if (field != nullptr && field->type == 'D') return zx::Value(zx::Date{});
    if (field != nullptr && (field->type == 'C' || field->type == 'M')) return zx::Value("");
    return zx::Value();
  }
  if (PyBool_Check(o)) return zx::Value(o == Py_True);
  if (PyLong_Check(o) || PyFloat_Check(o)) return numberFromPython(value, what);
  if (PyUnicode_Check(o)) return zx::Value(textFromPython(value));
  if (PyDate_Check(o)) return fromDate(value);
  throw py::type_error(what + ": a value of type " + std::string(Py_TYPE(o)->tp_name) +
                       " cannot be stored; give a str, int, float, bool, datetime.date or None");
}

zx::Value toKey(const py::handle& value) {
  needDateTime();
  PyObject* o = value.ptr();
  if (PyBool_Check(o)) return zx::Value(o == Py_True);
  if (PyLong_Check(o) || PyFloat_Check(o)) return numberFromPython(value, "key");
  if (PyUnicode_Check(o)) return zx::Value(textFromPython(value));
  if (PyDate_Check(o)) return fromDate(value);
  throw py::type_error("key: a value of type " + std::string(Py_TYPE(o)->tp_name) +
                       " cannot be sought; give a str, int, float, bool or datetime.date");
}

}  // namespace zxpy
