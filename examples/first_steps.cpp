// The C++ entry of the README's tour: a table with a memo field is made
// and filled, then opened, indexed, sought and walked in the order of its
// tag with a condition.
//
//   first_steps [directory]
//
// The files (people.dbf, people.dbt, people.mdx) are made in the
// directory, the current one when none is given; whatever they held is
// replaced.  tests/CMakeLists.txt compares what it prints with
// first_steps.out.
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

namespace {

void makePeople(const std::string& path) {
  zx::CreateOptions replace;
  replace.replace = true;
  zx::createTable(path, {{"NAME", 'C', 20}, {"KIDS", 'N', 2}, {"NOTES", 'M'}}, replace);
  zx::Table t = zx::openTable(path);
  const struct {
    const char* name;
    int kids;
  } people[] = {{"Grace Hopper", 0}, {"Ada Lovelace", 3}, {"Donald Knuth", 2}};
  for (const auto& p : people) {
    t.append();
    t.put("NAME", p.name);
    t.put("KIDS", p.kids);
  }
  t.put("NOTES", "Wrote The Art of Computer Programming.");  // a memo: its text goes to people.dbt
  t.close();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    makePeople(dir + "/people.dbf");
    zx::Table t = zx::openTable(dir + "/people.dbf");  // with its memo file and production index
    t.createOrder("NAME", "UPPER(NAME)");  // a tag in people.mdx, kept current from now on
    if (t.seek("ADA")) std::printf("ADA is record %u\n", t.recno());
    for (zx::Record& r : t.records("NAME", "KIDS > 0"))  // name order, with a condition
      std::printf("%s %.0f\n", r["NAME"].string().c_str(), r["KIDS"].number());
    t.close();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "first_steps: %s\n", e.what());  // names the file and what is wrong
    return 1;
  }
  return 0;
}
