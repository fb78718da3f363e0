// Throughput of the DBF driver through the public API: appending records,
// a scan in record-number order reading fields, random positioning, and a
// scan under a filter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zeltix/zeltix.h"

namespace {

std::string scratchTable(const char* name) {
  // The directory is made on the first call and kept in a static, so every table of the process
  // lands in the same one. mkdtemp writes the final name over the X's in pattern, which is why
  // pattern is a mutable string; when it fails, the tables go to /tmp.
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zx_dbf_bench_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir + "/" + name;
}

// Each run of a benchmark makes its table again, on the DBF driver (the
// API's default is ZELTIX).
zx::CreateOptions replacing() {
  zx::CreateOptions create;
  create.replace = true;
  create.driver = "DBF";
  return create;
}

zx::OpenOptions onDbf() {
  zx::OpenOptions o;
  o.driver = "DBF";
  return o;
}

std::string makeTable(const char* name, int rows) {
  std::string path = scratchTable(name);
  zx::createTable(path, {{"NAME", 'C', 20}, {"AGE", 'N', 3}, {"PAY", 'N', 10, 2}, {"BORN", 'D'}}, replacing());
  zx::Table t = zx::openTable(path, onDbf());
  // Record i gets AGE i % 100, so ages 0 to 99 repeat evenly: record 250 (counting from 0) has AGE
  // 50 and PAY 312.50.
  for (int i = 0; i < rows; ++i) {
    t.append();
    t.put("NAME", "person " + std::to_string(i));
    t.put("AGE", i % 100);
    t.put("PAY", i * 1.25);
  }
  t.close();
  return path;
}

// The table is created once per call and grows by one record per iteration; replacing() makes each
// call start from an empty one.
void BM_Append(benchmark::State& state) {
  std::string path = scratchTable("append.dbf");
  zx::createTable(path, {{"NAME", 'C', 20}, {"AGE", 'N', 3}, {"PAY", 'N', 10, 2}}, replacing());
  zx::Table t = zx::openTable(path, onDbf());
  for (auto _ : state) {
    t.append();
    t.put("NAME", "someone");
    t.put("AGE", 42);
    t.put("PAY", 1234.5);
  }
  t.close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append);

void BM_ScanReadingFields(benchmark::State& state) {
  std::string path = makeTable("scan.dbf", static_cast<int>(state.range(0)));
  zx::Table t = zx::openTable(path, onDbf());
  for (auto _ : state) {
    double sum = 0;
    for (t.top(); !t.eof(); t.skip()) sum += t.get(2u).number();
    // Keeps the compiler from dropping the sum, and the field reads with it.
    benchmark::DoNotOptimize(sum);
  }
  t.close();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanReadingFields)->Arg(10000);

void BM_RandomGo(benchmark::State& state) {
  const int rows = 10000;
  std::string path = makeTable("go.dbf", rows);
  zx::Table t = zx::openTable(path, onDbf());
  uint32_t r = 1;
  for (auto _ : state) {
    // The remainder is 0 to 9999, so adding 1 keeps r a valid record number: 1 leads to 7920, then
    // 8481. The product is at most 79,190,000 and fits 32 bits.
    r = (r * 7919u) % rows + 1;
    t.go(r);
    benchmark::DoNotOptimize(t.get(1u));
  }
  t.close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomGo);

void BM_FilteredScan(benchmark::State& state) {
  std::string path = makeTable("filter.dbf", 10000);
  zx::Table t = zx::openTable(path, onDbf());
  // With AGE cycling through 0 to 99, 1,000 of the 10,000 records meet this condition.
  t.setFilter("AGE < 10");
  for (auto _ : state) {
    uint32_t n = 0;
    for (t.top(); !t.eof(); t.skip()) ++n;
    benchmark::DoNotOptimize(n);
  }
  t.close();
  // Counts the records in the table, not the ones that pass the filter.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FilteredScan);

}  // namespace

BENCHMARK_MAIN();
