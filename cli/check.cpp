/*
** `zeltix check [--repair] TABLE [BAG ...]`.
**
** The check opens the table read-only and shared on the ZELTIX driver, with
** its production index and the bags named after it, and reports every
** fault of the table header, the memo file and every open order, one line
** each, naming the file.  Nothing is written, and other programs may keep
** the table open while it runs.  A file the driver refuses to open (a
** damaged header, a missing memo file, a bag with a tag it cannot use) is
** a fault too; the rest is checked without it where that can be done.  A
** table or named bag the system cannot open at all (missing, no
** permission, in exclusive use) is an error.
**
** --repair opens the table exclusive and, when the table and its memo file
** are sound, rebuilds every order of the production index and the bags
** named, says what it rebuilt and checks the orders again.  A damaged
** table is not touched.
**
** Layout: faults and errors, opening, the check, the repair, the command.
*/
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/message.h"
#include "cli/progress.h"
#include "cli/shell.h"
#include "zeltix/zeltix.h"

namespace zx::cli {

namespace {

/* Faults and errors. */

// An open the system itself refused carries its error number: that is no
// fault of the file's contents, and no check can run.
bool isFileFault(const zx::Error& e) { return e.systemCode() == 0; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A table the system cannot open (missing, no permission, in exclusive use
// elsewhere) leaves nothing to check; any other refusal while it is opened
// -- its header, a memo file or production index missing or refused -- is
// a fault of the table.
bool isTableFault(const zx::Error& e, const std::string& table) {
  return isFileFault(e) || (!e.file().empty() && lower(e.file()) != lower(table));
}

// The refusal as a fault line: the file, then what is wrong with it.
std::string faultLine(const zx::Error& e, const std::string& fallback) {
  std::string file = e.file().empty() ? fallback : e.file();
  const std::string& d = e.description();
  // without a description, the readable text names the file itself
  if (d.empty()) return e.file().empty() ? file + ": " + e.what() : std::string(e.what());
  std::string line = d.compare(0, file.size() + 2, file + ": ") == 0 ? d : file + ": " + d;
  std::string reason = e.systemCode() != 0 ? std::strerror(static_cast<int>(e.systemCode())) : "";
  if (!reason.empty() && line.find(reason) == std::string::npos) line += ": " + reason;
  return line;
}

// The table as the user named it, for lines written before it is open.
std::string tableName(const std::string& arg) {
  std::filesystem::path p = std::filesystem::absolute(arg);
  if (!p.has_extension()) p += ".dbf";
  return p.string();
}

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string faultCount(size_t faults) { return faults == 0 ? "no faults" : counted(faults, "fault", "faults"); }

std::string summary(size_t orders, size_t faults) {
  return (orders == 0 ? "no orders" : counted(orders, "order", "orders")) + ", " + faultCount(faults);
}

/* Opening. */

// Opens the table and the bags named.  A table that opens only without
// its production index (refused, or missing) is opened so, and that is a
// fault; so is a named bag refused for its contents.  Faults go to
// *faults.  Throws zx::Error for what the system refused, and for a table
// that cannot be opened at all (after adding that fault when the file's
// contents are the cause).
zx::Table openForCheck(const std::vector<std::string>& args, const zx::OpenOptions& options,
                       std::vector<std::string>* faults) {
  const std::string name = tableName(args[0]);
  std::optional<zx::Table> t;
  try {
    t = zx::openTable(args[0], options);
  } catch (const zx::Error& e) {
    zx::Value autoOpen = zx::setting(zx::Setting::AutoOpen);
    zx::setSetting(zx::Setting::AutoOpen, zx::Value(false));
    try {
      t = zx::openTable(args[0], options);
      zx::setSetting(zx::Setting::AutoOpen, autoOpen);
      faults->push_back(faultLine(e, name));
    } catch (const zx::Error& again) {
      zx::setSetting(zx::Setting::AutoOpen, autoOpen);
      // The table itself (or its memo file) is refused: that error is the one.
      if (isTableFault(again, name)) faults->push_back(faultLine(again, name));
      throw;
    }
  }
  for (size_t i = 1; i < args.size(); ++i) {
    try {
      t->openBag(args[i]);
    } catch (const zx::Error& e) {
      if (!isFileFault(e)) throw;
      faults->push_back(faultLine(e, args[i]));
    }
  }
  return *t;
}

// Writes the fault lines, one each.
void writeFaults(const std::vector<std::string>& faults, std::ostream& out) {
  for (const std::string& f : faults) out << f << '\n';
}

/* The check. */

int check(const std::vector<std::string>& args, std::ostream& out) {
  zx::OpenOptions options;
  options.driver = "ZELTIX";
  options.shared = true;
  options.readOnly = true;
  std::vector<std::string> faults;
  zx::Table t;
  try {
    t = openForCheck(args, options, &faults);
  } catch (const zx::Error&) {
    if (faults.empty()) throw;
    writeFaults(faults, out);
    out << tableName(args[0]) << ": cannot be opened, " << faultCount(faults.size()) << '\n';
    return 1;
  }
  uint32_t orders = t.orderCount();
  {
    Working working("check: " + counted(t.reccount(), "record", "records") + " and " +
                    counted(orders, "order", "orders") + " of " + t.path());
    for (std::string& line : t.check()) faults.push_back(std::move(line));
  }
  std::string name = t.path();
  t.close();
  writeFaults(faults, out);
  out << name << ": " << summary(orders, faults.size()) << '\n';
  return faults.empty() ? 0 : 1;
}

/* The repair. */

int repair(const std::vector<std::string>& args, std::ostream& out) {
  zx::OpenOptions options;
  options.driver = "ZELTIX";
  std::vector<std::string> faults;
  zx::Table t;
  try {
    t = openForCheck(args, options, &faults);
  } catch (const zx::Error&) {
    if (faults.empty()) throw;
    writeFaults(faults, out);
    out << tableName(args[0]) << ": cannot be opened; nothing was repaired\n";
    return 1;
  }
  std::string name = t.path();
  if (!faults.empty()) {
    // A bag that cannot be opened cannot be rebuilt: its tag directory or a
    // tag's expression is what is wrong, and rebuilding the others would
    // pass the table off as mended.
    t.close();
    writeFaults(faults, out);
    out << name << ": an order bag cannot be opened; nothing was repaired\n";
    return 1;
  }
  std::vector<std::string> damage = t.checkTable();
  if (!damage.empty()) {
    t.close();
    writeFaults(damage, out);
    out << name << ": the table itself is damaged; nothing was repaired\n";
    return 1;
  }
  std::vector<zx::OrderInfo> orders = t.orderList();
  if (orders.empty()) {
    t.close();
    out << name << ": no orders to rebuild\n";
    return 0;
  }
  {
    Working working("check --repair: rebuilding " + counted(orders.size(), "order", "orders") + " over " +
                    counted(t.reccount(), "record", "records") + " of " + name);
    t.reindex();
  }
  // What was rebuilt, bag by bag in the order they are open.
  std::vector<std::string> bags;
  std::map<std::string, std::string> tags;
  for (const zx::OrderInfo& o : orders) {
    std::string& list = tags[o.file];
    if (list.empty()) bags.push_back(o.file);
    list += (list.empty() ? "" : ", ") + o.tag;
  }
  for (const std::string& bag : bags) out << bag << ": rebuilt " << tags[bag] << '\n';
  {
    Working working("check: " + counted(orders.size(), "order", "orders") + " of " + name);
    faults = t.checkOrders();
  }
  t.close();
  writeFaults(faults, out);
  out << name << ": " << summary(orders.size(), faults.size()) << '\n';
  return faults.empty() ? 0 : 1;
}

}  // namespace

/* The command. */

int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool mend = !args.empty() && args[0] == "--repair";
  std::vector<std::string> rest(args.begin() + (mend ? 1 : 0), args.end());
  if (rest.empty()) {
    err << "zeltix: check needs a table\n(zeltix --help shows the usage)\n";
    return 1;
  }
  try {
    return mend ? repair(rest, out) : check(rest, out);
  } catch (const zx::Error& e) {
    // the error names the file; the remedy depends on how the check opens it
    std::string hint = mend && heldElsewhere(e)
                           ? "the repair needs the table to itself; run it when no other program has the table open"
                           : openHint(e, tableName(rest[0]), !mend);
    err << "zeltix: check: " << errorMessage(e, hint) << '\n';
    return 1;
  } catch (const std::exception& e) {
    err << "zeltix: check " << rest[0] << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace zx::cli
