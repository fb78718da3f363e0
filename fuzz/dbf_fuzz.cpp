/*
** libFuzzer entry for damaged tables: every input is a whole .DBF file,
** header, field descriptors and records.  Beside it lies a sound memo
** file, made once, so that memo fields have blocks to name.  The table is
** opened read-only on the DBF driver and then for writing on the ZELTIX
** driver (each time from the input's bytes): every record is visited both
** ways and every field read, the table check runs, and on the
** ZELTIX driver a field is changed, a record appended and an order made.
** Every call may fail with an error, which for an open, a move or a read
** must name a file of the table; none may crash, read out of bounds or
** walk without end.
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
  std::string dir, dbf, dbt;  // paths
  std::string dbtBytes;       // the sound memo file
};

const Files& files() {
  static Files* made = [] {
    auto* f = new Files;
    f->dir = zxfuzz::scratchDirectory("zx_dbf_fuzz");
    f->dbf = f->dir + "/t.dbf";
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(f->dbf, {{"NAME", 'C', 10}, {"NOTES", 'M'}}, create);
    zx::OpenOptions open;
    open.driver = "ZELTIX";
    zx::Table t = zx::openTable(f->dbf, open);
    for (int i = 1; i <= 8; ++i) {
      t.append();
      std::string name = "N";  // appended, not "N" + ..., which g++ 12 warns of wrongly (-Wrestrict)
      name += std::to_string(i);
      t.put("NAME", name);
      t.put("NOTES", std::string(static_cast<size_t>(i * 97), static_cast<char>('a' + i)));
    }
    t.commit();
    t.close();
    f->dbt = fileNamed(f->dir, "t.dbt");
    f->dbtBytes = slurp(f->dbt);
    fs::remove(f->dbf);
    return f;
  }();
  return *made;
}

// A record takes at least one byte of the file, so no walk is longer than
// the input; a header that counts more records is refused or cut to what
// the file holds.
size_t walkLimit = 0;

// For the calls that only read: an error must name a file of the table
// (the damaged .dbf, or the memo file or production index it points to).
template <typename F>
bool reading(F body) { return zxfuzz::readingNaming({"t.dbf", "t.dbt", "t.mdx"}, body); }

using zxfuzz::attempt;

void readRecord(const zx::Table& t, uint32_t fields) {
  reading([&] { t.deleted(); });
  reading([&] { t.recno(); });
  for (uint32_t n = 1; n <= fields && n <= 300; ++n) reading([&] { t.get(n).text(); });
}

void walk(zx::Table& t, uint32_t fields, bool forward) {
  if (!reading([&] { forward ? t.top() : t.bottom(); })) return;
  for (int steps = 0;; ++steps) {
    if (static_cast<size_t>(steps) > walkLimit) std::abort();  // a walk that does not end
    bool end = true;
    if (!reading([&] { end = forward ? t.eof() : t.bof(); }) || end) return;
    if (steps < 64) readRecord(t, fields);
    if (!reading([&] { t.skip(forward ? 1 : -1); })) return;
  }
}

void workload(const Files& f, const std::string& driver, bool write) {
  zx::OpenOptions open;
  open.driver = driver;
  open.readOnly = !write;
  zx::Table t;
  if (!reading([&] { t = zx::openTable(f.dbf, open); })) return;
  uint32_t fields = 0;
  attempt([&] { fields = t.fieldCount(); });
  attempt([&] {
    for (const zx::FieldInfo& info : t.fields()) t.fieldIndex(info.name);
  });
  attempt([&] { t.version(); });
  attempt([&] { t.languageDriver(); });
  attempt([&] { t.hasMemoFile(); });
  walk(t, fields, true);
  walk(t, fields, false);
  uint32_t count = 0;
  attempt([&] { count = t.reccount(); });
  attempt([&] { t.go(count); });
  attempt([&] { t.go(count + 1); });
  readRecord(t, fields);
  attempt([&] { t.checkTable(); });
  if (write) {
    attempt([&] { t.go(1); });
    for (uint32_t n = 1; n <= fields && n <= 8; ++n) {
      attempt([&] {
        zx::Value v = t.get(n);
        t.put(n, v);
      });
      attempt([&] { t.put(n, zx::Value("X")); });
    }
    attempt([&] { t.commit(); });
    attempt([&] {
      t.append();
      if (fields > 0) t.put(1u, t.get(1u));
      t.commit();
    });
    if (fields > 0) attempt([&] { t.createOrder("FIRST", t.fields()[0].name); });
    walk(t, fields, true);
  }
  attempt([&] { t.close(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Damage is reported on the assertion channel; here it is expected.
  zx::rt::setAssertionSink([](const zx::rt::AssertionRecord&) {});
  files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Files& f = files();
  std::string dbf(reinterpret_cast<const char*>(data), size);
  walkLimit = size + 2;  // and the record an append adds
  spill(f.dbf, dbf);
  spill(f.dbt, f.dbtBytes);
  workload(f, "DBF", false);
  zx::closeAll();
  spill(f.dbf, dbf);
  spill(f.dbt, f.dbtBytes);
  fs::remove(fileNamed(f.dir, "t.mdx"));
  workload(f, "ZELTIX", true);
  zx::closeAll();
  fs::remove(fileNamed(f.dir, "t.mdx"));
  return 0;
}
