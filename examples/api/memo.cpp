// The guide's example of memo fields (docs/api.md, "Memo fields"): texts of
// any length in the .dbt beside the table, read and replaced like any field.
//
//   api_memo [directory]
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    std::string path = dir + "/notes.dbf";
    zx::createTable(path, {{"TITLE", 'C', 20}, {"BODY", 'M'}});  // makes notes.dbt too
    zx::Table t = zx::openTable(path);
    std::printf("memo file open: %s\n", t.hasMemoFile() ? "yes" : "no");
    t.append();
    t.put("TITLE", "short");
    t.put("BODY", "A line.");
    t.append();
    t.put("TITLE", "long");
    t.put("BODY", std::string(2000, 'x') + " the end");  // spans several 512-byte blocks
    t.commit();

    t.go(1);
    t.put("BODY", t.get("BODY").string() + " And another.");  // a longer text finds room of its own
    for (t.top(); !t.eof(); t.skip()) {
      std::string body = t.get("BODY").string();
      std::printf("%u: %zu characters, ends \"%s\"\n", t.recno(), body.size(),
                  body.substr(body.size() > 12 ? body.size() - 12 : 0).c_str());
    }
    t.go(2);
    t.put("BODY", "");  // an empty text
    std::printf("record 2 now: \"%s\"\n", t.get("BODY").string().c_str());
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_memo: %s\n", e.what());
    return 1;
  }
  return 0;
}
