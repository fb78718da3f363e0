// The guide's example of orders and seeks (docs/api.md, "Orders and
// seeks"): tags in the production index and in a bag of their own, the
// controlling order, exact, partial and soft seeks, and the index checker.
//
//   api_orders [directory]
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

namespace {

void add(zx::Table& t, const char* code, int qty) {
  t.append();
  t.put("CODE", code);
  t.put("QTY", qty);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    std::string path = dir + "/items.dbf";
    zx::createTable(path, {{"CODE", 'C', 8}, {"QTY", 'N', 6}});
    zx::Table t = zx::openTable(path);
    add(t, "WASHER", 50);
    add(t, "BOLT", 1200);
    add(t, "NUT", 800);
    add(t, "BRACKET", 0);
    t.commit();

    t.createOrder("CODE", "CODE");  // in items.mdx, opened with the table from now on
    zx::OrderOptions big;
    big.forExpr = "QTY > 100";  // only records that hold it are in the tag
    big.descending = true;
    t.createOrder("BIGQTY", "QTY", big);
    zx::OrderOptions own;
    own.bag = "extra";  // extra.mdx beside the table
    t.createOrder("CODELEN", "STR(LEN(TRIM(CODE)), 2) + CODE", own);
    for (const zx::OrderInfo& o : t.orderList()) {
      std::string line = std::to_string(o.position) + " " + o.tag + ": " + o.key;
      if (!o.forExpr.empty()) line += " FOR " + o.forExpr;
      if (o.descending) line += ", descending";
      if (o.production) line += ", in the production index";
      std::printf("%s\n", line.c_str());
    }

    t.setOrder("CODE");
    bool found = t.seek("NUT");
    std::printf("seek NUT: %s, record %u\n", found ? "found" : "missing", t.recno());
    found = t.seek("BR");  // a text finds the first key it begins
    std::printf("seek BR: %s, %s\n", found ? "found" : "missing", t.get("CODE").string().c_str());
    found = t.seek("BR      ");  // padded to the key's length: the whole key must match
    std::printf("seek \"BR      \": %s\n", found ? "found" : "missing");
    found = t.seek("C", true);  // soft: stay on the next larger key
    std::printf("soft seek C: %s, on %s\n", found ? "found" : "missing", t.get("CODE").string().c_str());

    t.setOrder("BIGQTY");
    std::printf("BIGQTY:");
    for (t.top(); !t.eof(); t.skip()) std::printf(" %s", t.get("QTY").text().c_str());
    std::printf("\nindex check: %zu faults\n", t.checkOrders().size());
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_orders: %s\n", e.what());
    return 1;
  }
  return 0;
}
