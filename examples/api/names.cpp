// The guide's example of the program's own names in expressions
// (docs/api.md, "The program's names"): a memory variable, a field that
// wins over a variable of its name, M->, a function of the program, and
// where such a function may not run.
//
//   api_names [directory]
#include <cstdio>
#include <map>
#include <string>

#include "zeltix/zeltix.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    std::map<std::string, zx::Value> variables{{"RATE", zx::Value(1.5)}, {"QTY", zx::Value(99)}};
    zx::ExpressionNames names;
    names.variable = [&](const std::string& name) -> std::optional<zx::Value> {
      auto it = variables.find(name);  // names come in upper case
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    names.hasFunction = [](const std::string& name) { return name == "LABEL"; };
    names.call = [](const std::string&, const std::vector<zx::Value>& args) {
      std::string label(1, '<');
      label += args.at(0).text();
      label += '>';
      return zx::Value(label);
    };
    zx::setExpressionNames(names);

    std::string path = dir + "/items.dbf";
    zx::createTable(path, {{"NAME", 'C', 8}, {"QTY", 'N', 4}});
    zx::Table t = zx::openTable(path);
    t.append();
    t.put("NAME", "bolt");
    t.put("QTY", 12);
    t.commit();
    std::printf("QTY * RATE = %s\n", t.evaluate("QTY * RATE").text().c_str());  // the field QTY
    std::printf("M->QTY = %s\n", t.evaluate("M->QTY").text().c_str());          // the variable
    std::printf("LABEL(NAME) = %s\n", t.evaluate("LABEL(TRIM(NAME))").string().c_str());
    try {
      t.createOrder("L", "LABEL(NAME)");
    } catch (const zx::Error& e) {
      std::printf("index key refused (error %u)\n", e.driverCode());
    }
    zx::closeAll();
    zx::setExpressionNames({});
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_names: %s\n", e.what());
    return 1;
  }
  return 0;
}
