// The guide's example of scopes and key positions (docs/api.md, "Scopes"):
// the controlling order limited to a range of keys, a prefix standing for
// every key it begins, counting and going to key positions, and the last
// record of equal keys.
//
//   api_scopes [directory]
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

namespace {

std::string city(zx::Table& t) {
  std::string s = t.get("CITY").string();
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

void list(zx::Table& t, const char* label) {
  std::printf("%s:", label);
  for (t.top(); !t.eof(); t.skip()) std::printf(" %s", city(t).c_str());
  std::printf(" (%u keys)\n", t.keyCount());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    zx::Table t = [&] {
      zx::createTable(dir + "/cities.dbf", {{"CITY", 'C', 8}, {"PEOPLE", 'N', 8}});
      return zx::openTable(dir + "/cities.dbf");
    }();
    const char* cities[] = {"Bergen", "Basel", "Cork", "Delft", "Bremen", "Cadiz", "Aarhus", "Cork"};
    for (int i = 0; i < 8; ++i) {
      t.append();
      t.put("CITY", cities[i]);
      t.put("PEOPLE", 1000 * (i + 1));
    }
    t.createOrder("CITY", "CITY");
    list(t, "all");

    t.setScope(zx::Value("B"), zx::Value("C"));  // "B" through every key that begins with "C"
    list(t, "B to C");
    t.setScope(zx::Value("C"), std::nullopt);  // from "C" on, the bottom open
    list(t, "C on");

    // Key positions count within the scope.
    t.goToKeyPosition(2);
    std::printf("key 2: %s, position %u\n", city(t).c_str(), t.keyPosition());
    t.clearScope();
    bool found = t.seek("Cork", false, true);  // the last record of equal keys
    std::printf("last Cork: %s, record %u, %.0f people\n", found ? "found" : "missing", t.recno(),
                t.get("PEOPLE").number());
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_scopes: %s\n", e.what());
    return 1;
  }
  return 0;
}
