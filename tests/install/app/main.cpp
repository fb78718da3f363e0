// A program outside the source tree, built against an installed zeltix.
// In the directory it is given it makes a table with a memo field through
// the ZELTIX driver (which the runtime finds by itself), indexes it, seeks
// a key and prints the version, what the seek found and that record's memo.
#include <zeltix/zeltix.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: app DIRECTORY\n";
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/people.dbf";
  try {
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(path, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 0, 0}}, create);
    zx::OpenOptions open;
    open.driver = "ZELTIX";
    zx::Table t = zx::openTable(path, open);
    for (const char* name : {"Carol", "alice", "Bob"}) {
      t.append();
      t.put("NAME", name);
      t.put("NOTE", std::string("note of ") + name);
      t.commit();
    }
    t.createOrder("NAME", "UPPER(NAME)");
    const bool found = t.seek("BOB");
    std::cout << zx::version() << " " << (found ? "found" : "missing") << " " << t.recno() << " "
              << t.get("NOTE").text() << "\n";
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::cerr << "app: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
