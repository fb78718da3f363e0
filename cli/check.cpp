/*
** `zeltix check TABLE [BAG ...]`: opens the table read-only and shared on
** the ZELTIX driver, with its production index and the bags named after
** it, and runs the index checker over every open order.  Nothing is
** written, and other programs may keep the table open while it runs.
*/
#include <iostream>
#include <string>
#include <vector>

#include "cli/shell.h"
#include "zeltix/zeltix.h"

namespace zx::cli {

int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "zeltix: check needs a table\n(zeltix --help shows the usage)\n";
    return 1;
  }
  const std::string& table = args[0];
  try {
    zx::OpenOptions options;
    options.driver = "ZELTIX";
    options.shared = true;
    options.readOnly = true;
    zx::Table t = zx::openTable(table, options);
    for (size_t i = 1; i < args.size(); ++i) t.openBag(args[i]);
    uint32_t orders = t.orderCount();
    std::vector<std::string> faults = t.checkOrders();
    std::string name = t.path();
    t.close();
    for (const std::string& f : faults) out << f << '\n';
    if (orders == 0) {
      out << name << ": no open orders to check\n";
      return 0;
    }
    out << name << ": " << orders << (orders == 1 ? " order" : " orders") << ", ";
    if (faults.empty()) {
      out << "no faults\n";
      return 0;
    }
    out << faults.size() << (faults.size() == 1 ? " fault\n" : " faults\n");
    return 1;
  } catch (const std::exception& e) {
    err << "zeltix: check " << table << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace zx::cli
