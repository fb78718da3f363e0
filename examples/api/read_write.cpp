// The guide's example of reading and writing records (docs/api.md,
// "Reading and writing"): append, fields by name, values of each kind,
// moving about, deleting and recalling.
//
//   api_read_write [directory]
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    std::string path = dir + "/stock.dbf";
    zx::createTable(path, {{"CODE", 'C', 8}, {"QTY", 'N', 6}, {"PRICE", 'N', 9, 2}, {"ADDED", 'D'}, {"ACTIVE", 'L'}});
    zx::Table t = zx::openTable(path);
    t.append();  // a blank record becomes current
    t.put("CODE", "BOLT-M4");
    t.put("QTY", 1200);
    t.put("PRICE", 0.15);
    t.put("ADDED", zx::Date::fromYmd(2024, 3, 1));
    t.put("ACTIVE", true);
    t.append();  // writes the record before, then a new blank one
    t.put("CODE", "NUT-M4");
    t.put("QTY", 800);
    t.commit();

    for (t.top(); !t.eof(); t.skip()) {
      zx::Value code = t.get("CODE"), qty = t.get("QTY"), price = t.get("PRICE"), added = t.get("ADDED");
      std::printf("%u: [%s] qty %s price [%s] added %s active %s\n", t.recno(), code.string().c_str(),
                  qty.text().c_str(), price.text().c_str(), added.date().empty() ? "never" : added.text().c_str(),
                  t.get("ACTIVE").logical() ? "yes" : "no");
    }

    t.go(2);
    t.remove();  // marks record 2 deleted; pack() would remove it
    std::printf("record 2 deleted: %s\n", t.deleted() ? "yes" : "no");
    zx::setDeleted(true);  // deleted records are passed over from now on
    int visible = 0;
    for (t.top(); !t.eof(); t.skip()) ++visible;
    std::printf("visible with SET DELETED: %d of %u\n", visible, t.reccount());
    zx::setDeleted(false);
    t.go(2);
    t.recall();
    t.go(1);
    std::printf("QTY * PRICE in record 1: %s\n", t.evaluate("QTY * PRICE").text().c_str());
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_read_write: %s\n", e.what());
    return 1;
  }
  return 0;
}
