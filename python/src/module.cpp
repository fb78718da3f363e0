/*
** The extension module zeltix._zeltix: the native table and cursor
** (table.h), creating tables and the workspace's settings.  The package's
** Python part (zeltix/__init__.py) is the interface users see; these are
** its building blocks and are not meant to be called directly.
*/
#include <dlfcn.h>

#include "table.h"

namespace zxpy {

namespace {

// Python loads an extension, and so the runtime it links, with its symbols
// local to it; a driver module the runtime loads then would not find the
// runtime's HostServicesGet.  The runtime, loaded already, is made global.
void runtimeSymbolsGlobal() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&zx::version), &info) == 0 || info.dli_fname == nullptr) return;
  // RTLD_NOLOAD: only the library loaded already is changed; the handle
  // keeps it loaded, as the extension does anyway
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == nullptr)
    throw std::runtime_error(std::string("cannot make the runtime's symbols global for its driver modules: ") +
                             dlerror());
}

std::vector<zx::FieldSpec> fieldSpecs(const py::list& fields) {
  std::vector<zx::FieldSpec> out;
  for (py::handle item : fields) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(item);
    zx::FieldSpec f;
    f.name = t[0].cast<std::string>();
    std::string type = t[1].cast<std::string>();
    f.type = type.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(type[0]))) : '?';
    long long length = t[2].cast<long long>(), decimals = t[3].cast<long long>();
    if (length < 0 || length > 0xFFFF || decimals < 0 || decimals > 0xFF)
      throw py::value_error("field " + f.name + ": length " + std::to_string(length) + " or decimals " +
                            std::to_string(decimals) + " out of range");
    f.length = static_cast<uint32_t>(length);
    f.decimals = static_cast<uint32_t>(decimals);
    out.push_back(f);
  }
  return out;
}

void create(const std::string& path, const py::list& fields, int codepage, bool replace, const std::string& driver) {
  std::vector<zx::FieldSpec> specs = fieldSpecs(fields);
  zx::CreateOptions options;
  if (!driver.empty()) options.driver = driver;
  options.replace = replace;
  if (codepage != 0) {
    options.languageDriver = zx::languageDriverFor(codepage);
    if (options.languageDriver == 0) {
      std::string known;
      for (int p : zx::codePages()) known += (known.empty() ? "" : ", ") + std::to_string(p);
      throw py::value_error(path + ": code page " + std::to_string(codepage) +
                            " cannot be converted; give one of " + known);
    }
  }
  Hold hold;
  zx::createTable(path, specs, options);
}

}  // namespace

}  // namespace zxpy

PYBIND11_MODULE(_zeltix, m) {
  namespace py = pybind11;
  using namespace zxpy;
  m.doc() = "zeltix's native part; use the package zeltix";
  runtimeSymbolsGlobal();
  installErrorTranslator(m);

  py::class_<NativeTable>(m, "NativeTable")
      .def(py::init<const std::string&, bool, bool, const std::string&, const std::string&, std::optional<double>,
                    std::optional<std::string>>(),
           py::arg("path"), py::arg("shared"), py::arg("readonly"), py::arg("driver"), py::arg("alias"),
           py::arg("lock_timeout"), py::arg("order"))
      .def("close", &NativeTable::close)
      .def("is_open", &NativeTable::isOpen)
      .def("info", &NativeTable::info)
      .def("fields", &NativeTable::fields)
      .def("reccount", &NativeTable::reccount)
      .def("flush", &NativeTable::flush)
      .def("read", &NativeTable::read)
      .def("append", &NativeTable::append)
      .def("update", &NativeTable::update)
      .def("set_deleted", &NativeTable::setDeleted)
      .def("pack", &NativeTable::pack)
      .def("zap", &NativeTable::zap)
      .def("create_order", &NativeTable::createOrder)
      .def("order", &NativeTable::order)
      .def("set_order", &NativeTable::setOrder)
      .def("orders", &NativeTable::orders)
      .def("seek", &NativeTable::seek)
      .def("found", &NativeTable::found)
      .def("set_scope", &NativeTable::setScope)
      .def("clear_scope", &NativeTable::clearScope)
      .def("scope", &NativeTable::scope)
      .def("reindex", &NativeTable::reindex)
      .def("check", &NativeTable::check)
      .def("delete_order", &NativeTable::deleteOrder)
      .def("lock", &NativeTable::lock)
      .def("lock_file", &NativeTable::lockFile)
      .def("unlock", &NativeTable::unlock)
      .def("locks", &NativeTable::locks)
      .def("file_locked", &NativeTable::fileLocked)
      .def("evaluate", &NativeTable::evaluate);

  py::class_<NativeCursor>(m, "NativeCursor")
      .def(py::init<NativeTable&, const py::object&, const std::string&>(), py::keep_alive<1, 2>())
      .def("next", &NativeCursor::next)
      .def("listed", &NativeCursor::listed);

  m.def("create", &create, py::arg("path"), py::arg("fields"), py::arg("codepage"), py::arg("replace"),
        py::arg("driver"));
  m.def("version", [] { return zx::version(); });
  m.def("code_pages", [] { return zx::codePages(); });
  m.def("set_deleted", [](bool on) {
    Hold hold;
    zx::setDeleted(on);
  });
  m.def("set_exact", [](bool on) {
    Hold hold;
    zx::setExact(on);
  });
}
