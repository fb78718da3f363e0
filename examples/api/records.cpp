// The guide's example of loops over records (docs/api.md, "Loops"): in an
// order with a condition, changing the key of the order walked, leaving a
// loop early, and reading blocks of records with fetch.
//
//   api_records [directory]
#include <cstdio>
#include <string>

#include "zeltix/zeltix.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  try {
    std::string path = dir + "/scores.dbf";
    zx::createTable(path, {{"NAME", 'C', 8}, {"SCORE", 'N', 4}});
    zx::Table t = zx::openTable(path);
    const char* names[] = {"Kim", "Lee", "Max", "Noa", "Ola"};
    for (int i = 0; i < 5; ++i) {
      t.append();
      t.put("NAME", names[i]);
      t.put("SCORE", 40 + 13 * i % 50);
    }
    t.createOrder("SCORE", "SCORE");
    t.setOrder(0u);  // record-number order controls; loops may follow another

    double total = 0;
    for (zx::Record& rec : t.records("SCORE", "SCORE >= 50")) {
      std::printf("%s %s\n", rec["NAME"].string().c_str(), rec["SCORE"].text().c_str());
      total += rec["SCORE"].number();
    }
    std::printf("total %.0f\n", total);

    // Each record once, though every new score moves it to the end of SCORE.
    for (zx::Record& rec : t.records("SCORE")) rec.put("SCORE", rec["SCORE"].number() + 100);
    for (zx::Record& rec : t.records("SCORE")) {
      if (rec["SCORE"].number() > 150) break;  // the table stays on this record
      std::printf("%u:%s ", rec.recno(), rec["SCORE"].text().c_str());
    }
    std::printf("stopped at record %u\n", t.recno());

    // A few fields of every record, a block of records a call.
    const uint32_t score = t.fieldIndex("SCORE");
    zx::Rows rows;
    double sum = 0;
    for (t.top(); t.fetch({score}, 512, rows) > 0;)
      for (size_t r = 0; r < rows.size(); ++r) sum += rows.at(r, 0).number();
    std::printf("sum %.0f\n", sum);
    zx::closeAll();
  } catch (const zx::Error& e) {
    std::fprintf(stderr, "api_records: %s\n", e.what());
    return 1;
  }
  return 0;
}
