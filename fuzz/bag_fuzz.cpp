/*
** libFuzzer entry for damaged order bags and memo files: a small table
** with character, numeric, date, FOR, unique and descending tags and memos
** of several sizes is made once; each input is a list of changes to its
** .MDX and .DBT, applied to fresh copies, and then the table is opened on
** the ZELTIX driver and worked: walks both ways in every order, seeks,
** every field read, the index checker, a key and a memo changed, a record
** appended, the orders rebuilt.  Every call may fail with an error (one
** that opens, moves or reads must name a file of the table); none
** may crash, read out of bounds or walk without end (a walk longer than
** any the table can have aborts).
**
** Input: byte 0 chooses the file (bit 0: the .DBT instead of the .MDX) and
** whether it is cut (bit 1: to the length in bytes 1..2, times 4); then
** records of 3 bytes, a 16-bit offset (times 2 when bit 2 is set, to reach
** the whole bag) and the byte written there.
*/
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_files.h"
#include "runtime/assert_sink.h"
#include "zeltix/zeltix.h"

namespace {

namespace fs = std::filesystem;
using zxfuzz::fileNamed;
using zxfuzz::slurp;
using zxfuzz::spill;

struct Files {
  std::string dir, dbf, mdx, dbt;  // paths
  std::string dbfBytes, mdxBytes, dbtBytes;  // the sound copies
};

zx::OpenOptions zeltix() {
  zx::OpenOptions o;
  o.driver = "ZELTIX";
  return o;
}

const Files& files() {
  static Files* made = [] {
    auto* f = new Files;
    f->dir = zxfuzz::scratchDirectory("zx_bag_fuzz");
    f->dbf = f->dir + "/t.dbf";
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(f->dbf, {{"NAME", 'C', 10}, {"QTY", 'N', 7, 2}, {"BORN", 'D'}, {"OK", 'L'}, {"NOTES", 'M'}},
                    create);
    zx::Table t = zx::openTable(f->dbf, zeltix());
    for (int i = 1; i <= 90; ++i) {
      t.append();
      std::string name = "N";  // appended, not "N" + ..., which g++ 12 warns of wrongly (-Wrestrict)
      name += std::to_string(i * 37 % 100);
      name += '-';
      name += std::to_string(i);
      t.put("NAME", name);
      t.put("QTY", i * 13 % 70 / 4.0);
      t.put("BORN", zx::Date::fromYmd(1990 + i % 30, 1 + i % 12, 1 + i % 28));
      t.put("OK", i % 2 == 0);
      t.put("NOTES", std::string(static_cast<size_t>(i % 4 == 0 ? 0 : i * 29 % 1200), 'm'));
    }
    t.commit();
    zx::OrderOptions cond, unique, descending;
    cond.forExpr = "OK";
    unique.unique = true;
    descending.descending = true;
    t.createOrder("NAME", "NAME");
    t.createOrder("QTY", "QTY");
    t.createOrder("BORN", "BORN");
    t.createOrder("EVEN", "NAME", cond);
    t.createOrder("FIRST", "LEFT(NAME,2)", unique);
    t.createOrder("LATEST", "DTOS(BORN)", descending);
    t.close();
    f->mdx = fileNamed(f->dir, "t.mdx");
    f->dbt = fileNamed(f->dir, "t.dbt");
    f->dbfBytes = slurp(f->dbf);
    f->mdxBytes = slurp(f->mdx);
    f->dbtBytes = slurp(f->dbt);
    return f;
  }();
  return *made;
}

constexpr int kWalkLimit = 5000;  // far above any walk of 90 records in a bag of this size

// For the calls that only open, move or read: an error must name a file of
// the table, the damaged one or another it led to.
template <typename F>
bool reading(F body) { return zxfuzz::readingNaming({"t.mdx", "t.dbt", "t.dbf"}, body); }

using zxfuzz::attempt;

void walk(zx::Table& t, bool forward) {
  if (!reading([&] { forward ? t.top() : t.bottom(); })) return;
  for (int steps = 0;; ++steps) {
    if (steps > kWalkLimit) std::abort();  // a walk that does not end
    bool end = true;
    if (!reading([&] { end = forward ? t.eof() : t.bof(); }) || end) return;
    if (!reading([&] { t.skip(forward ? 1 : -1); })) return;
  }
}

void workload(const Files& f) {
  zx::Table t;
  if (!reading([&] { t = zx::openTable(f.dbf, zeltix()); })) return;
  uint32_t orders = 0;
  attempt([&] { orders = t.orderCount(); });
  for (uint32_t n = 1; n <= orders && n <= 47; ++n) {
    if (!reading([&] { t.setOrder(n); })) continue;
    walk(t, true);
    walk(t, false);
    attempt([&] { t.seek(zx::Value("N5"), true); });
    attempt([&] { t.seek(zx::Value(3.25)); });
    attempt([&] { t.seek(zx::Value(zx::Date::fromYmd(2001, 2, 3)), true); });
    for (uint32_t field = 1; field <= 5; ++field) reading([&] { t.get(field); });
  }
  attempt([&] { t.setOrder(0u); });
  attempt([&] { t.top(); });
  for (int steps = 0; steps < 100 && reading([&] { t.get("NOTES"); }); ++steps)
    if (!attempt([&] { t.skip(1); }) || t.eof()) break;
  reading([&] { t.checkOrders(); });
  if (orders > 0) attempt([&] { t.setOrder(1u); });
  attempt([&] { t.go(5); });
  attempt([&] { t.put("NAME", "CHANGED"); });
  attempt([&] { t.put("NOTES", std::string(600, 'c')); });
  attempt([&] { t.commit(); });
  attempt([&] {
    t.append();
    t.put("NAME", "NEW");
    t.put("NOTES", "added");
    t.commit();
  });
  attempt([&] { t.reindex(); });
  walk(t, true);
  attempt([&] { t.close(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Damaged pages are reported on the assertion channel; here they are expected.
  zx::rt::setAssertionSink([](const zx::rt::AssertionRecord&) {});
  files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Files& f = files();
  std::string mdx = f.mdxBytes, dbt = f.dbtBytes;
  std::string& target = data[0] & 1 ? dbt : mdx;
  size_t at = 1;
  if ((data[0] & 2) && size >= 3) {
    size_t length = (data[1] | data[2] << 8) * 4u;
    if (length < target.size()) target.resize(length);
    at = 3;
  }
  size_t scale = data[0] & 4 ? 2 : 1;
  for (; at + 3 <= size; at += 3) {
    size_t offset = (data[at] | data[at + 1] << 8) * scale;
    if (offset < target.size()) target[offset] = static_cast<char>(data[at + 2]);
  }
  spill(f.dbf, f.dbfBytes);
  spill(f.mdx, mdx);
  spill(f.dbt, dbt);
  workload(f);
  zx::closeAll();
  return 0;
}
