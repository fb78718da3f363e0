/*
** Whole reads and writes of the table file at a position, through the
** host's read-at and write-at services.  A short read or write is a
** failure.
*/
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

bool readAt(int32_t handle, uint64_t position, void* buffer, size_t length) {
  return hs()->readAt(handle, position, buffer, length) == static_cast<int64_t>(length);
}

bool writeAt(int32_t handle, uint64_t position, const void* buffer, size_t length) {
  return hs()->writeAt(handle, position, buffer, length) == static_cast<int64_t>(length);
}

int64_t fileSize(int32_t handle) { return hs()->seekFile(handle, 0, 2); }

int32_t lastSystemError() { return errno; }

bool sameFile(const std::string& name, const std::string& path) {
  std::filesystem::path p(name);
  if (!p.has_extension()) p += ".dbf";
  std::error_code ec;
  return std::filesystem::equivalent(p, std::filesystem::path(path), ec);  // false when either is missing
}

}  // namespace zx::rt::dbf
