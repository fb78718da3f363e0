/*
** Loading of replaceable table drivers (runtime/loader.h).
**
** A driver named N lives in the module file N.rdd (the name upper-cased,
** as drivers are named without regard to case).  A driver built into the
** runtime (ZX_STATIC_DRIVER) is taken from the table of built-in drivers
** and no file is sought.  Otherwise the module is searched for in this
** order, and the first file that exists is loaded:
**   1. the directory given to setDriverDirectory, or, when none is given,
**      each directory of the environment variable ZELTIX_DRIVER_PATH
**      (separated by ':');
**   2. the directory of the running program (/proc/self/exe);
**   3. the directory of the runtime library itself (dladdr), which in the
**      build tree holds the module;
**   4. the folder zeltix/ in that directory, where an installed runtime
**      keeps its drivers (lib/libzxruntime.so, lib/zeltix/ZELTIX.rdd).
**      Found from the library's own location, so a moved prefix still works.
** A module is opened once and stays loaded for the life of the process:
** work areas hold method tables that point into it.  A file that exists
** but cannot be loaded, or lacks RDDINIT, is an error that names it; the
** search does not go on past it to another copy.  When no file exists the
** error lists every file tried and says how to point the loader at one.
**
** Layout: state, built-in drivers, search directories, loadDriver,
** setDriverDirectory.
*/
#include "runtime/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace zx::rt {
namespace {

constexpr size_t kMaxDriverName = 64;          // longest driver name accepted
constexpr char kModuleSuffix[] = ".rdd";       // file name of a driver: NAME.rdd
constexpr char kPathVariable[] = "ZELTIX_DRIVER_PATH";
constexpr char kInstalledFolder[] = "zeltix";  // beside the runtime: where installed drivers live

struct LoaderState {
  std::mutex mutex;                          // loadDriver may be called from any thread
  std::string directory;                     // setDriverDirectory; empty = use the variable
  std::map<std::string, RDDINIT_FN> loaded;  // upper-case driver name -> its RDDINIT
};

LoaderState& state() {
  static LoaderState s;
  return s;
}

// Drivers linked into the runtime, registered here instead of loaded.
struct BuiltinDriver {
  const char* name;  // upper case, as loadDriver looks it up
  RDDINIT_FN init;   // the driver's entry point
};

#ifdef ZX_STATIC_DRIVER
extern "C" int32_t RDDINIT(uint32_t version, RddMethod* methods, uint32_t* areaSize,
                           uint32_t areaIndex, ErrorInfo* error);
constexpr BuiltinDriver kBuiltinDrivers[] = {{"ZELTIX", &RDDINIT}};
#else
constexpr BuiltinDriver kBuiltinDrivers[] = {{"", nullptr}};  // none: every driver is a module
#endif

RDDINIT_FN builtinDriver(const std::string& key) {
  for (const BuiltinDriver& d : kBuiltinDrivers)
    if (d.init != nullptr && key == d.name) return d.init;
  return nullptr;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string programDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return directoryOf(std::string(buffer, static_cast<size_t>(n)));
}

std::string runtimeDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&loadDriver), &info) == 0 || info.dli_fname == nullptr)
    return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return directoryOf(resolved);
  return directoryOf(info.dli_fname);
}

std::vector<std::string> searchDirectories(const std::string& configured) {
  std::vector<std::string> dirs;
  auto add = [&dirs](const std::string& dir) {
    if (dir.empty()) return;
    for (const std::string& d : dirs)
      if (d == dir) return;
    dirs.push_back(dir);
  };
  if (!configured.empty()) {
    add(configured);
  } else if (const char* list = std::getenv(kPathVariable)) {
    std::string rest = list;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t colon = rest.find(':', start);
      if (colon == std::string::npos) colon = rest.size();
      add(rest.substr(start, colon - start));
      start = colon + 1;
    }
  }
  add(programDirectory());
  const std::string runtime = runtimeDirectory();
  add(runtime);
  if (!runtime.empty()) add((runtime == "/" ? "" : runtime) + "/" + kInstalledFolder);
  return dirs;
}

bool validName(const std::string& name) {
  if (name.empty() || name.size() > kMaxDriverName) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

void fail(std::string* error, const std::string& message) {
  if (error) *error = message;
}

}  // namespace

RDDINIT_FN loadDriver(const std::string& name, std::string* error) {
  if (!validName(name)) {
    fail(error, "driver name \"" + name +
                    "\" is not valid: it must be 1 to 64 letters, digits or underscores");
    return nullptr;
  }
  std::string key;
  for (char c : name) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string file = key + kModuleSuffix;

  LoaderState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (auto it = s.loaded.find(key); it != s.loaded.end()) return it->second;
  if (RDDINIT_FN init = builtinDriver(key)) return init;

  std::string tried;
  for (const std::string& dir : searchDirectories(s.directory)) {
    std::string path = dir == "/" ? "/" + file : dir + "/" + file;
    if (access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    dlerror();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      fail(error, "cannot load driver " + key + " from " + path + ": " +
                      (why ? why : "unknown error"));
      return nullptr;
    }
    dlerror();
    void* entry = dlsym(module, "RDDINIT");
    if (entry == nullptr) {
      const char* why = dlerror();
      fail(error, "cannot load driver " + key + " from " + path +
                      ": the module has no RDDINIT entry point (" +
                      (why ? why : "symbol not found") + ")");
      dlclose(module);
      return nullptr;
    }
    auto init = reinterpret_cast<RDDINIT_FN>(entry);
    s.loaded.emplace(key, init);
    return init;
  }
  std::string hint = s.directory.empty()
      ? std::string("; put ") + file + " in one of those places, or set " + kPathVariable +
            " to the directory that holds it (several separated by ':')"
      : std::string("; the program set the driver directory ") + s.directory + ", so " + kPathVariable +
            " is not searched: put " + file + " there";
  fail(error, "cannot load driver " + key + ": " + file + " not found (looked for " +
                  (tried.empty() ? std::string("no file") : tried) + ")" + hint);
  return nullptr;
}

void setDriverDirectory(const std::string& dir) {
  LoaderState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.directory = dir;
}

}  // namespace zx::rt
