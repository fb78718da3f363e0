/*
** `zeltix info TABLE [BAG ...]`: what DISPLAY STRUCTURE shows of a table,
** then each open order bag (the production index first, then the bags
** named) with its tags: key, FOR condition, the flags unique and
** descending, and how many keys the tag holds.
**
** The table is opened read-only and shared on the ZELTIX driver, so that
** nothing is written and other programs may keep it open meanwhile.  A
** production index the driver refuses is named with the refusal and left
** out; a table or a named bag that cannot be opened is an error.
*/
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/message.h"
#include "cli/shell.h"
#include "zeltix/zeltix.h"

namespace zx::cli {

namespace {

// Opens the table; when only its production index is refused, without it,
// and *refused says why.
Table openForInfo(const std::string& name, std::string* refused) {
  OpenOptions options;
  options.driver = "ZELTIX";
  options.shared = true;
  options.readOnly = true;
  try {
    return openTable(name, options);
  } catch (const Error& first) {
    Value autoOpen = setting(Setting::AutoOpen);
    setSetting(Setting::AutoOpen, Value(false));
    try {
      Table t = openTable(name, options);
      setSetting(Setting::AutoOpen, autoOpen);
      *refused = errorMessage(first);
      return t;
    } catch (const Error&) {
      setSetting(Setting::AutoOpen, autoOpen);
      throw;  // the table itself cannot be opened
    }
  }
}

void writeBags(const Table& t, std::ostream& out) {
  std::string bag;
  for (const OrderInfo& o : t.orderList()) {
    if (o.bag != bag) {
      bag = o.bag;
      out << "Index " << (o.file.empty() ? bag : o.file) << (o.production ? " (production)" : "") << '\n';
    }
    uint32_t keys = t.orderKeyCount(o.position);
    out << "  " << o.position << ' ' << orderText(o) << ", " << keys << (keys == 1 ? " key" : " keys") << '\n';
  }
}

}  // namespace

int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "zeltix: info needs a table\n(zeltix --help shows the usage)\n";
    return 1;
  }
  try {
    std::string refused;
    Table t = openForInfo(withExtension(args[0], ".dbf"), &refused);
    for (size_t i = 1; i < args.size(); ++i) t.openBag(args[i]);
    out << structureText(t);
    if (!refused.empty()) out << "Production index refused: " << refused << '\n';
    writeBags(t, out);
    zx::closeAll();
    return 0;
  } catch (const std::exception& e) {
    try {
      zx::closeAll();
    } catch (const std::exception&) {
      // the first failure is the one to report
    }
    // an error of the API names its file; another names none
    if (const auto* api = dynamic_cast<const Error*>(&e))
      err << "zeltix: info: " << errorMessage(*api, openHint(*api, withExtension(args[0], ".dbf"), true)) << '\n';
    else
      err << "zeltix: info " << args[0] << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace zx::cli
