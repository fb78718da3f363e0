/*
** The shell's form of an error of the table API (message.h).  The runtime's
** text is "FILE: DESCRIPTION (error CODE)"; the shell names the file as it
** is on disk (the runtime may name it as it was asked for) and puts a
** remedy between the description and the code.
**
** Layout: names, remedies, the message.
*/
#include "cli/message.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "cli/commands.h"

namespace zx::cli {

namespace fs = std::filesystem;

/* Names. */

std::string useName(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  fs::path dir = p.parent_path();
  if (!dir.empty() && fs::equivalent(dir, fs::current_path(ec), ec)) p = p.filename();
  return p.replace_extension().string();
}

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isDriverError(const zx::Error& e, uint32_t code) {
  return (e.subsystem() == "MDX" || e.subsystem() == "ZELTIX") && e.driverCode() == code;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// path made absolute, without its extension, in lower case: the runtime
// finds a file under any case of its name.
std::string stemKey(const std::string& path) {
  std::error_code ec;
  return lower(fs::absolute(path, ec).lexically_normal().replace_extension().string());
}

/* Remedies. */

// What the error itself tells the user to do, in the shell's commands.
std::string impliedRemedy(const zx::Error& e) {
  if (e.file().empty()) return "";
  if (isDriverError(e, 1123) || (e.subsystem() == "DBF" && e.driverCode() == 2011))
    return "open it EXCLUSIVE (USE " + useName(e.file()) + " EXCLUSIVE)";
  if (e.subsystem() == "DBF" && e.driverCode() == 2010)
    return "open it without READONLY to change it (USE " + useName(e.file()) + ")";
  return "";
}

}  // namespace

// Another program's share lock: the runtime turns a refused one into EBUSY.
bool heldElsewhere(const zx::Error& e) {
  return e.subsystem() == "DBF" && e.driverCode() == 2001 && e.systemCode() == EBUSY;
}

std::string openHint(const zx::Error& e, const std::string& path, bool shared) {
  std::string name = useName(path);
  if (heldElsewhere(e))
    return shared ? "another program has the table open for exclusive use; wait until it closes the table"
                  : "another program has the table open: open it SHARED to work beside that program (USE " +
                        name + " SHARED), or wait until it closes the table";
  // The production index opens with its table: it is the table's .mdx.
  bool production = !e.file().empty() && lower(fs::path(e.file()).extension().string()) == ".mdx" &&
                    stemKey(e.file()) == stemKey(path);
  if (!production) return "";
  if (isDriverError(e, 1103) && e.systemCode() == ENOENT)
    return "it is the table's production index: open the table without it (SET AUTOOPEN OFF, then USE " + name +
           ") and make its tags again with INDEX ON";
  if (isDriverError(e, 1103) || isDriverError(e, 1112))
    return "it is the table's production index: open the table without it (SET AUTOOPEN OFF, then USE " + name +
           "); zeltix check " + name + " says what is wrong; to make its tags again, move the file aside and use "
           "INDEX ON";
  return "";
}

/* The message. */

std::string errorMessage(const zx::Error& e, const std::string& hint) {
  std::string text = e.what();
  const std::string code = " (error " + std::to_string(e.driverCode()) + ")";
  bool coded = endsWith(text, code);
  if (coded) text.erase(text.size() - code.size());
  const std::string& file = e.file();
  if (!file.empty() && text.compare(0, file.size(), file) == 0) {
    std::optional<std::string> found = existingFile(file);
    if (found && *found != file) text = *found + text.substr(file.size());
  }
  std::string remedy = hint.empty() ? impliedRemedy(e) : hint;
  if (!remedy.empty()) text += "; " + remedy;
  return coded ? text + code : text;
}

std::string messageOf(const std::exception& e) {
  if (const auto* api = dynamic_cast<const zx::Error*>(&e)) return errorMessage(*api);
  return e.what();
}

}  // namespace zx::cli
