// A tour of the ZELTIX C++ API: a table with a memo field is created,
// filled, indexed on two keys, sought, looped over in an order, changed
// under that order, checked, and shared between two work areas that lock
// its records as two programs would.
//
//   api_tour [directory]
//
// The files (tour.dbf, tour.dbt, tour.mdx) are made in the directory, the
// current one when none is given; whatever they held is replaced.  The
// output names no directory and no date, so that it is the same on every
// run (tests/CMakeLists.txt compares it with api_tour.out).
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

namespace {

void fill(zx::Table& t) {
  struct Person {
    const char* name;
    const char* city;
    int age;
  } people[] = {
      {"Grace", "Arlington", 45}, {"Alan", "London", 41}, {"Ada", "London", 36},
      {"Edsger", "Rotterdam", 39}, {"Barbara", "Boston", 28},
  };
  for (const Person& p : people) {
    t.append();
    t.put("NAME", p.name);
    t.put("CITY", p.city);
    t.put("AGE", p.age);
  }
  t.go(3);
  t.put("NOTES", "Wrote the first program for the Analytical Engine.");
  t.commit();
}

std::string trimmed(const zx::Value& v) {
  std::string s = v.string();
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  std::string path = dir + "/tour.dbf";
  try {
    zx::CreateOptions create;
    create.replace = true;  // the files of an earlier run go, the index and memo file too
    zx::createTable(path, {{"NAME", 'C', 10}, {"CITY", 'C', 10}, {"AGE", 'N', 3}, {"NOTES", 'M'}}, create);
    zx::Table t = zx::openTable(path);
    fill(t);
    std::printf("%u records on the %s driver, memo file %s\n", t.reccount(), t.driver().c_str(),
                t.hasMemoFile() ? "open" : "missing");

    // Two tags in the production index, tour.mdx.
    t.createOrder("NAME", "UPPER(NAME)");
    t.createOrder("CITY", "CITY + STR(AGE, 3)");
    for (const zx::OrderInfo& o : t.orderList())
      std::printf("order %u: %s on %s\n", o.position, o.tag.c_str(), o.key.c_str());

    t.setOrder("NAME");
    if (t.seek("ADA")) std::printf("seek ADA: record %u, %s\n", t.recno(), t.get("NOTES").string().c_str());
    bool found = t.seek("CHARLES", true);
    std::printf("soft seek CHARLES: found %s, stopped on %s\n", found ? "yes" : "no",
                trimmed(t.get("NAME")).c_str());

    std::printf("by city, 30 and over:\n");
    for (zx::Record& rec : t.records("CITY", "AGE >= 30"))
      std::printf("  %-9s %-7s %2.0f\n", trimmed(rec["CITY"]).c_str(), trimmed(rec["NAME"]).c_str(),
                  rec["AGE"].number());

    // Each record once, although every change moves it in the order walked.
    for (zx::Record& rec : t.records("CITY")) rec.put("AGE", rec["AGE"].number() + 1);
    std::printf("a year later, ages:");
    for (zx::Record& rec : t.records(0u)) std::printf(" %.0f", rec["AGE"].number());
    std::printf("\nindex check: %zu faults\n", t.checkOrders().size());
    t.close();

    // Shared: two work areas stand for two programs; record locks keep
    // them apart.
    zx::setLockTimeout(std::chrono::milliseconds(100));
    zx::OpenOptions shared;
    shared.shared = true;
    shared.alias = "FIRST";
    zx::Table first = zx::openTable(path, shared);
    shared.alias = "SECOND";
    zx::Table second = zx::openTable(path, shared);
    first.go(1);
    second.go(1);
    std::printf("first locks record 1: %s\n", first.lock() ? "yes" : "no");
    std::printf("second locks record 1: %s\n", second.lock() ? "yes" : "no");
    first.put("AGE", 50);
    first.commit();
    first.unlock();
    bool locked = second.lock();  // reads the record again
    std::printf("after first lets go, second locks it: %s, and reads age %.0f\n", locked ? "yes" : "no",
                second.get("AGE").number());
    second.unlock();
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_tour: %s\n", e.what());
    return 1;
  }
  return 0;
}
