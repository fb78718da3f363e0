/*
** Memory variables: one table of names for the session.
*/
#include "cli/memvars.h"

#include <cctype>

namespace zx::cli {

namespace {
std::string key(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}
}  // namespace

void storeVariable(Session& session, const std::string& name, const Value& value) {
  session.variables[key(name)] = value;
}

std::optional<Value> findVariable(const Session& session, const std::string& name) {
  auto it = session.variables.find(key(name));
  if (it == session.variables.end()) return std::nullopt;
  return it->second;
}

}  // namespace zx::cli
