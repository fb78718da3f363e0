// The guide's first example (docs/api.md, "Creating and opening"): a table
// is created with the default driver, opened, described and closed, and
// opened again read-only under an alias of its own.
//
//   api_open_create [directory]
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    std::string path = dir + "/parts.dbf";
    zx::createTable(path, {
                              {"CODE", 'C', 8},       // text of 8 characters
                              {"QTY", 'N', 6},        // whole number of up to 6 digits
                              {"PRICE", 'N', 9, 2},   // 2 decimals
                              {"ADDED", 'D'},         // date
                              {"ACTIVE", 'L'},        // logical
                              {"NOTE", 'M'},          // memo: its text lies in parts.dbt
                          });
    zx::Table parts = zx::openTable(path);  // ZELTIX, exclusive, alias PARTS; selected
    std::printf("%s on %s, version byte 0x%02X\n", parts.alias().c_str(), parts.driver().c_str(),
                parts.version());
    for (const zx::FieldInfo& f : parts.fields())
      std::printf("  %-6s %c %2u %u\n", f.name.c_str(), f.type, f.length, f.decimals);
    parts.close();

    zx::OpenOptions options;
    options.alias = "CATALOG";
    options.readOnly = true;
    zx::Table catalog = zx::openTable(path, options);
    std::printf("%s: read-only %s, shared %s, %u records\n", catalog.alias().c_str(),
                catalog.readOnly() ? "yes" : "no", catalog.shared() ? "yes" : "no", catalog.reccount());
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_open_create: %s\n", e.what());
    return 1;
  }
  return 0;
}
