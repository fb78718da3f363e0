/*
** libFuzzer entry for damaged memo files: every input is a whole .DBT.
** Beside it lies a sound table, made once, whose ten records name memo
** blocks 1, 3, 5, ... 15 and then none; it is opened as a dBASE IV table
** and, with the version byte changed, as a dBASE III one, both on the
** ZELTIX driver (each time from the input's bytes).  Every memo is read
** both ways, the table check runs, memos are replaced by longer, shorter
** and empty texts, a record with a memo is appended, the table is packed
** and every memo read again.  Every call may fail with an error, which for
** an open, a move or a read must name a file of the table; none may crash,
** read out of bounds, walk without end or grow the file by more than the
** workload writes.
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

constexpr int kRecords = 10;
constexpr int kWalkLimit = 100;  // far above the records a walk can meet

struct Files {
  std::string dir, dbf, dbt;  // paths
  std::string dbf4, dbf3;     // the table as dBASE IV and as dBASE III
};

const Files& files() {
  static Files* made = [] {
    auto* f = new Files;
    f->dir = zxfuzz::scratchDirectory("zx_memo_fuzz");
    f->dbf = f->dir + "/t.dbf";
    zx::CreateOptions create;
    create.driver = "ZELTIX";
    zx::createTable(f->dbf, {{"NAME", 'C', 10}, {"NOTES", 'M'}}, create);
    zx::OpenOptions open;
    open.driver = "ZELTIX";
    zx::Table t = zx::openTable(f->dbf, open);
    for (int i = 1; i <= kRecords; ++i) {
      t.append();
      std::string name = "N";  // appended, not "N" + ..., which g++ 12 warns of wrongly (-Wrestrict)
      name += std::to_string(i);
      t.put("NAME", name);
    }
    t.commit();
    t.close();
    f->dbt = fileNamed(f->dir, "t.dbt");
    // The memo fields are set by hand, so that the blocks they name do not
    // depend on how the driver places memos: record i names block 2i - 1.
    std::string bytes = slurp(f->dbf);
    auto le16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    size_t header = le16(8), record = le16(10), notes = 1 + 10;
    for (int i = 1; i <= 8; ++i) {
      std::string digits = std::to_string(2 * i - 1);
      bytes.replace(header + (i - 1) * record + notes, 10, std::string(10 - digits.size(), ' ') + digits);
    }
    f->dbf4 = bytes;
    bytes[0] = static_cast<char>(0x83);  // dBASE III with a memo file
    f->dbf3 = bytes;
    return f;
  }();
  return *made;
}

// For the calls that only open, move or read: an error must name a file of
// the table.
template <typename F>
bool reading(F body) { return zxfuzz::readingNaming({"t.dbt", "t.dbf"}, body); }

using zxfuzz::attempt;

void walk(zx::Table& t, bool forward) {
  if (!reading([&] { forward ? t.top() : t.bottom(); })) return;
  for (int steps = 0;; ++steps) {
    if (steps > kWalkLimit) std::abort();  // a walk that does not end
    bool end = true;
    if (!reading([&] { end = forward ? t.eof() : t.bof(); }) || end) return;
    reading([&] { t.get("NOTES"); });
    if (!reading([&] { t.skip(forward ? 1 : -1); })) return;
  }
}

// The writes put a few kilobytes in at most 16 blocks of at most 64 KB; a
// pack may copy the file once more.
void mustNotBalloon(const Files& f, size_t input) {
  std::error_code ec;
  uintmax_t now = fs::file_size(f.dbt, ec);
  if (!ec && now > 2 * static_cast<uintmax_t>(input) + 17 * 65536u) {
    std::fprintf(stderr, "the memo file grew from %zu to %ju bytes\n", input, now);
    std::abort();
  }
}

void workload(const Files& f, size_t input) {
  zx::OpenOptions open;
  open.driver = "ZELTIX";
  zx::Table t;
  if (!reading([&] { t = zx::openTable(f.dbf, open); })) return;
  walk(t, true);
  walk(t, false);
  reading([&] { t.checkTable(); });
  const std::string texts[] = {std::string(1300, 'L'), "", "short", std::string(511, 's')};
  for (uint32_t i = 0; i < 4; ++i) {
    attempt([&] {
      t.go(2 + i);
      t.put("NOTES", texts[i]);
      t.commit();
    });
  }
  attempt([&] {
    t.append();
    t.put("NOTES", std::string(2000, 'a'));
    t.commit();
  });
  mustNotBalloon(f, input);
  walk(t, true);
  attempt([&] {
    t.go(1);
    t.remove();
    t.commit();
    t.pack();
  });
  walk(t, true);
  reading([&] { t.checkTable(); });
  attempt([&] { t.close(); });
  mustNotBalloon(f, input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zx::rt::setAssertionSink([](const zx::rt::AssertionRecord&) {});
  files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Files& f = files();
  std::string dbt(reinterpret_cast<const char*>(data), size);
  for (const std::string* dbf : {&f.dbf4, &f.dbf3}) {
    spill(f.dbf, *dbf);
    spill(f.dbt, dbt);
    workload(f, size);
    zx::closeAll();
  }
  return 0;
}
