// Throughput of tables kept with their orders through the public API on the
// ZELTIX driver: appends and key changes with three tags kept current (also
// on a shared table), seeks and a scan in key order, a skip from a record a
// FOR tag holds or does not hold, a rebuild of every tag, and memo writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "zeltix/zeltix.h"

namespace {

std::string scratch(const char* name) {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zx_orders_bench_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir + "/" + name;
}

zx::OpenOptions zeltix() {
  zx::OpenOptions o;
  o.driver = "ZELTIX";
  return o;
}

std::string nameOf(uint32_t i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "N%08u", (i * 2654435761u) % 100000000u);
  return buf;
}

// A table of rows records with tags on a character key (nearly unique), a
// numeric key (about ten records a key) and a date key (420 dates, so a
// change walks a few hundred equal keys to find the record's entry).
std::string makeIndexed(const char* name, uint32_t rows) {
  std::string path = scratch(name);
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  create.replace = true;  // each run of a benchmark makes its table again
  zx::createTable(path, {{"NAME", 'C', 20}, {"AMT", 'N', 10, 2}, {"BORN", 'D'}, {"NOTE", 'M'}}, create);
  zx::Table t = zx::openTable(path, zeltix());
  t.createOrder("NAME", "NAME");
  t.createOrder("AMT", "AMT");
  t.createOrder("BORN", "BORN");
  for (uint32_t i = 1; i <= rows; ++i) {
    t.append();
    t.put("NAME", nameOf(i));
    t.put("AMT", static_cast<double>(i % 10007) * 0.25);
    t.put("BORN", zx::Date::fromYmd(1950 + static_cast<int>(i % 60), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)));
  }
  t.close();
  return path;
}

// Appends one record a round to the indexed table name, opened with options.
void appendKeepingThreeTags(benchmark::State& state, const char* name, const zx::OpenOptions& options) {
  std::string path = makeIndexed(name, 0);
  zx::Table t = zx::openTable(path, options);
  uint32_t i = 0;
  for (auto _ : state) {
    ++i;
    t.append();
    t.put("NAME", nameOf(i));
    t.put("AMT", static_cast<double>(i % 10007) * 0.25);
    t.put("BORN", zx::Date::fromYmd(1950 + static_cast<int>(i % 60), 1, 1));
    t.commit();
  }
  state.SetItemsProcessed(state.iterations());
  t.close();
}

void BM_AppendKeepingThreeTags(benchmark::State& state) { appendKeepingThreeTags(state, "append.dbf", zeltix()); }
BENCHMARK(BM_AppendKeepingThreeTags);

// The same on a table opened shared: every commit locks the bag, writes
// its pages and then its headers, and commits the file before the record.
void BM_SharedAppendKeepingThreeTags(benchmark::State& state) {
  zx::OpenOptions shared = zeltix();
  shared.shared = true;
  appendKeepingThreeTags(state, "shared.dbf", shared);
}
BENCHMARK(BM_SharedAppendKeepingThreeTags);

void BM_ChangeKeyOfRandomRecord(benchmark::State& state) {
  const uint32_t rows = 100000;
  static std::string path = makeIndexed("change.dbf", rows);
  zx::Table t = zx::openTable(path, zeltix());
  t.setOrder("");
  std::mt19937 random(7);
  uint32_t n = 0;
  for (auto _ : state) {
    t.go(1 + random() % rows);
    t.put("NAME", nameOf(rows + ++n));
    t.commit();
  }
  state.SetItemsProcessed(state.iterations());
  t.close();
}
BENCHMARK(BM_ChangeKeyOfRandomRecord);

void BM_SeekRandomName(benchmark::State& state) {
  const uint32_t rows = 100000;
  static std::string path = makeIndexed("seek.dbf", rows);
  zx::Table t = zx::openTable(path, zeltix());
  t.setOrder("NAME");
  std::mt19937 random(11);
  for (auto _ : state) benchmark::DoNotOptimize(t.seek(zx::Value(nameOf(1 + random() % rows))));
  state.SetItemsProcessed(state.iterations());
  t.close();
}
BENCHMARK(BM_SeekRandomName);

void BM_ScanInKeyOrder(benchmark::State& state) {
  const uint32_t rows = 100000;
  static std::string path = makeIndexed("scan.dbf", rows);
  zx::Table t = zx::openTable(path, zeltix());
  t.setOrder("NAME");
  for (auto _ : state) {
    uint32_t seen = 0;
    for (t.top(); !t.eof(); t.skip()) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  t.close();
}
BENCHMARK(BM_ScanInKeyOrder)->Unit(benchmark::kMillisecond);

// A table of 2 * keys records and a tag on NAME FOR AMT > 0 that holds the
// odd ones: keys keys, nearly unique.  Made once for each size.
std::string makeHalfHeld(uint32_t keys) {
  static std::map<uint32_t, std::string> made;
  if (made.count(keys) != 0) return made[keys];
  std::string path = scratch(("half" + std::to_string(keys) + ".dbf").c_str());
  made[keys] = path;
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  create.replace = true;
  zx::createTable(path, {{"NAME", 'C', 20}, {"AMT", 'N', 10, 2}}, create);
  zx::Table t = zx::openTable(path, zeltix());
  for (uint32_t i = 1; i <= 2 * keys; ++i) {
    t.append();
    t.put("NAME", nameOf(i));
    t.put("AMT", i % 2 == 1 ? 1.0 : -1.0);
  }
  zx::OrderOptions held;
  held.forExpr = "AMT > 0";
  t.createOrder("HELD", "NAME", held);
  t.close();
  return path;
}

// GO to a random record, then SKIP in the FOR tag.  Argument 0: keys in the
// tag; argument 1: 1 the record is one the tag holds, 0 one it does not
// (the skip starts from the place the record's key gives it).
void BM_SkipFromRecordOfForTag(benchmark::State& state) {
  const uint32_t keys = static_cast<uint32_t>(state.range(0));
  const bool held = state.range(1) != 0;
  std::string path = makeHalfHeld(keys);
  zx::Table t = zx::openTable(path, zeltix());
  t.setOrder("HELD");
  std::mt19937 random(5);
  for (auto _ : state) {
    uint32_t recno = 2 * (1 + random() % keys) - (held ? 1 : 0);
    t.go(recno);
    t.skip();
    benchmark::DoNotOptimize(t.recno());
  }
  state.SetItemsProcessed(state.iterations());
  t.close();
}
BENCHMARK(BM_SkipFromRecordOfForTag)
    ->ArgNames({"keys", "held"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_ReindexThreeTags(benchmark::State& state) {
  const uint32_t rows = 50000;
  static std::string path = makeIndexed("reindex.dbf", rows);
  zx::Table t = zx::openTable(path, zeltix());
  for (auto _ : state) t.reindex();
  state.SetItemsProcessed(state.iterations() * rows);
  t.close();
}
BENCHMARK(BM_ReindexThreeTags)->Unit(benchmark::kMillisecond);

void BM_WriteMemoOfOneKilobyte(benchmark::State& state) {
  const uint32_t rows = 1000;
  static std::string path = makeIndexed("memo.dbf", rows);
  zx::Table t = zx::openTable(path, zeltix());
  t.setOrder("");
  std::string text(1000, 'm');
  uint32_t n = 0;
  for (auto _ : state) {
    t.go(1 + n++ % rows);
    text[n % text.size()] = static_cast<char>('a' + n % 26);
    t.put("NOTE", zx::Value(text));
    t.commit();
  }
  state.SetItemsProcessed(state.iterations());
  t.close();
}
BENCHMARK(BM_WriteMemoOfOneKilobyte);

}  // namespace

BENCHMARK_MAIN();
