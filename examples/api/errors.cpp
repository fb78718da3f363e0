// The guide's example of errors (docs/api.md, "Errors"): every failure is a
// zx::Error that names the subsystem, its codes, the file and what is
// wrong, and the files stay as they were.
//
//   api_errors [directory]
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "zeltix/zeltix.h"

namespace {

// Runs what and prints the parts of the error it throws.
void show(const char* label, const std::function<void()>& what) {
  try {
    what();
    std::printf("%s: no error\n", label);
  } catch (const zx::Error& e) {
    std::printf("%s: %s %u, file %s\n", label, e.subsystem().c_str(), e.driverCode(),
                std::filesystem::path(e.file()).filename().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  std::string path = dir + "/orders.dbf";
  zx::createTable(path, {{"ITEM", 'C', 6}, {"QTY", 'N', 3}});
  zx::Table t = zx::openTable(path);
  t.append();

  show("a missing table", [&] { zx::openTable(dir + "/missing.dbf"); });
  show("a text too long", [&] { t.put("ITEM", "SPANNER"); });
  show("a number too wide", [&] { t.put("QTY", 1000); });
  show("no such field", [&] { t.put("PRICE", 1); });
  show("an expression that does not compile", [&] { t.evaluate("QTY +"); });
  t.put("ITEM", "NUT");
  t.commit();

  try {
    t.put("QTY", "twelve");
  } catch (const zx::Error& e) {
    // what() is the whole text: subsystem, codes, file and description.
    std::string text = e.what();
    std::printf("the whole text names the field: %s\n", text.find("(QTY)") != std::string::npos ? "yes" : "no");
    std::printf("general code %u, system code %u\n", e.generalCode(), e.systemCode());
  }
  std::printf("record 1 is unchanged: %s\n", t.get("ITEM").string().c_str());
  zx::closeAll();
  return 0;
}
