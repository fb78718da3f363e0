/*
** zx::Error as a Python exception: the class of zeltix.errors its codes
** stand for (a lock not had, a file or name not found, a damaged file, a
** value of the wrong type, a text the code page cannot hold, else Error),
** with the error's parts as attributes.
*/
#include <cerrno>

#include "bridge.h"

namespace zxpy {

namespace {

// The classes, looked up once when the module loads and kept for the life
// of the process (never released: the interpreter may be finalizing when
// a last error goes by).
struct Classes {
  PyObject* error = nullptr;
  PyObject* locked = nullptr;
  PyObject* notFound = nullptr;
  PyObject* damaged = nullptr;
  PyObject* wrongType = nullptr;
  PyObject* text = nullptr;
};
Classes classes;

PyObject* classFor(const zx::Error& e) {
  const std::string& sub = e.subsystem();
  uint32_t code = e.driverCode(), general = e.generalCode(), sys = e.systemCode();
  if (sub == "API" && code == zx::kTextRefused) return classes.text;
  // DBF 2012 record not locked, 2013 lock not had; the driver's 1124; the
  // general class of every lock not had in time; a share mode another opening holds (busy)
  if ((sub == "DBF" && (code == 2012 || code == 2013)) || (sub == "MDX" && code == 1124) || general == 40 ||
      sys == EBUSY)
    return classes.locked;
  // no such file, alias, field or order
  if (sys == ENOENT || (sub == "API" && (code == 3002 || code == 3007)) || (sub == "MDX" && code == 1152))
    return classes.notFound;
  // a damaged header or record, an unreadable bag or memo file
  if ((sub == "DBF" && (code == 2003 || code == 2004)) || (sub == "MDX" && (code == 1110 || code == 1112)) ||
      (sub == "MDX" && code == 1102 && sys == 0))
    return classes.damaged;
  // a value of the wrong type; an expression of the wrong type
  if ((sub == "DBF" && (code == 2009 || code == 2017)) || (sub == "API" && code == 3008) ||
      (sub == "MDX" && code == 1120))
    return classes.wrongType;
  return classes.error;
}

py::str text(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

void raise(const zx::Error& e) {
  PyObject* cls = classFor(e);
  py::dict kw;
  kw["subsystem"] = text(e.subsystem());
  kw["code"] = e.driverCode();
  kw["general_code"] = e.generalCode();
  kw["system_code"] = e.systemCode();
  kw["file"] = text(e.file());
  kw["description"] = text(e.description());
  py::object instance = py::reinterpret_borrow<py::object>(cls)(text(e.what()), **kw);
  PyErr_SetObject(cls, instance.ptr());
}

}  // namespace

void installErrorTranslator(py::module_& m) {
  (void)m;
  py::module_ errors = py::module_::import("zeltix.errors");
  auto get = [&](const char* name) {
    py::object o = errors.attr(name);
    return o.release().ptr();  // kept for the life of the process
  };
  classes.error = get("Error");
  classes.locked = get("LockedError");
  classes.notFound = get("NotFoundError");
  classes.damaged = get("DamagedError");
  classes.wrongType = get("WrongTypeError");
  classes.text = get("TextError");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const zx::Error& e) {
      try {
        raise(e);
      } catch (py::error_already_set& again) {
        again.restore();  // making the exception failed: that failure is raised
      }
    }
  });
}

}  // namespace zxpy
