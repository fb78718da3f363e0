/*
** Loading of replaceable table drivers (runtime/loader.h).
**
** A driver named N lives in the module file N.rdd (the name upper-cased,
** as drivers are named without regard to case).  The module is searched
** for in this order, and the first file that exists is loaded:
**   1. the directory given to setDriverDirectory, or, when none is given,
**      each directory of the environment variable ZELTIX_DRIVER_PATH
**      (separated by ':');
**   2. the directory of the running program (/proc/self/exe);
**   3. the directory of the runtime library itself.
** A module is opened once and stays loaded for the life of the process:
** work areas hold method tables that point into it.  A file that exists
** but cannot be loaded, or lacks RDDINIT, is an error that names it; the
** search does not go on past it to another copy.
**
** Layout: state, search directories, loadDriver, setDriverDirectory.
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

struct LoaderState {
  std::mutex mutex;                          // loadDriver may be called from any thread
  std::string directory;                     // setDriverDirectory; empty = use the variable
  std::map<std::string, RDDINIT_FN> loaded;  // upper-case driver name -> its RDDINIT
};

LoaderState& state() {
  static LoaderState s;
  return s;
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
  add(runtimeDirectory());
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
  fail(error, "cannot load driver " + key + ": " + file + " not found (tried " +
                  (tried.empty() ? std::string("no directory") : tried) + ")");
  return nullptr;
}

void setDriverDirectory(const std::string& dir) {
  LoaderState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.directory = dir;
}

}  // namespace zx::rt
