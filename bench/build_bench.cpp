// Tag builds and key upkeep through the public API on the ZELTIX driver,
// on tables of NAME C(20) (names sharing long prefixes), CITY C(12),
// AMT N(10,2) and BORN D written straight to a .dbf file:
//   BM_BuildThreeTags/N     UPPER(NAME), AMT and BORN built on N records;
//                           us_per_record and the process's peak memory
//                           (run one size per process for its own peak);
//   BM_UpdateAmt/P          100,000 AMT changes on random records of a
//                           table of 1,000,000 records whose three tags
//                           are kept, P records sharing each name (1:
//                           every name differs); us_per_update and the
//                           page requests per update.
// Run with --benchmark_repetitions=3 and read the medians.  The index
// checker runs over the orders after every run (outside the time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "runtime/io_cache.h"
#include "zeltix/zeltix.h"

namespace {

std::string scratch(const std::string& name) {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zx_build_bench_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir + "/" + name;
}

zx::OpenOptions exclusive() {
  zx::OpenOptions o;
  o.driver = "ZELTIX";
  return o;
}

// Writes a dBASE table of rows records.  Record i: NAME shared by
// perName records (a long common prefix, the family number at the end),
// CITY one of 40, AMT spread over 0..99999.99, BORN a date in 1940..2009.
std::string writeTable(const std::string& file, uint32_t rows, uint32_t perName) {
  std::string path = scratch(file);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return path;
  struct Field {
    const char* name;
    char type;
    uint8_t length, decimals;
  };
  const Field fields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 12, 0}, {"AMT", 'N', 10, 2}, {"BORN", 'D', 8, 0}};
  const uint16_t headerLength = 32 + 32 * 4 + 1;
  const uint16_t recordLength = 1 + 20 + 12 + 10 + 8;
  uint8_t header[32] = {0x03, 126, 12, 25};
  std::memcpy(header + 4, &rows, 4);
  std::memcpy(header + 8, &headerLength, 2);
  std::memcpy(header + 10, &recordLength, 2);
  std::fwrite(header, 1, 32, f);
  for (const Field& field : fields) {
    uint8_t d[32] = {0};
    std::memcpy(d, field.name, std::strlen(field.name));
    d[11] = static_cast<uint8_t>(field.type);
    d[16] = field.length;
    d[17] = field.decimals;
    std::fwrite(d, 1, 32, f);
  }
  std::fputc(0x0D, f);
  std::mt19937 random(rows + perName);
  char record[recordLength + 1];
  for (uint32_t i = 1; i <= rows; ++i) {
    uint32_t family = perName <= 1 ? (i * 2654435761u) % 100000000u : random() % (rows / perName + 1);
    uint32_t day = random() % (70 * 365);
    int year = 1940 + static_cast<int>(day / 365), month = 1 + static_cast<int>(day % 365 / 31 % 12),
        dom = 1 + static_cast<int>(day % 28);
    std::snprintf(record, sizeof record, " %-20.20s%-12.12s%10.2f%04d%02d%02d",
                  ("HOUSEHOLD-" + std::to_string(family)).c_str(), ("CITY" + std::to_string(i % 40)).c_str(),
                  static_cast<double>(random() % 10000000) / 100.0, year, month, dom);
    std::fwrite(record, 1, recordLength, f);
  }
  std::fputc(0x1A, f);
  std::fclose(f);
  return path;
}

void buildTags(zx::Table& t) {
  t.createOrder("NAME", "UPPER(NAME)");
  t.createOrder("AMT", "AMT");
  t.createOrder("BORN", "BORN");
}

// The index checker over the table's orders (as zeltix check runs it);
// false, with the benchmark failed, when it finds a fault.
bool checked(const std::string& path, benchmark::State& state) {
  zx::Table t = zx::openTable(path, exclusive());
  std::vector<std::string> faults = t.checkOrders();
  uint32_t keys = 0;
  t.setOrder("AMT");
  for (t.top(); !t.eof(); t.skip()) ++keys;
  uint32_t records = t.reccount();
  t.close();
  if (faults.empty() && keys == records) return true;
  state.SkipWithError((faults.empty() ? std::string("AMT does not hold every record") : faults[0]).c_str());
  return false;
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuildThreeTags(benchmark::State& state) {
  uint32_t rows = static_cast<uint32_t>(state.range(0));
  std::string path = writeTable("build" + std::to_string(rows) + ".dbf", rows, 4700);
  std::string bag = path.substr(0, path.size() - 4) + ".mdx";
  for (auto _ : state) {
    std::filesystem::remove(bag);
    zx::Table t = zx::openTable(path, exclusive());
    auto start = std::chrono::steady_clock::now();
    buildTags(t);
    t.close();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["us_per_record"] = seconds * 1e6 / rows;
    // The peak before the checker, which holds more than a build: the
    // figure is the build's when this size runs first in its process.
    state.counters["peak_MiB"] = peakMiB();
    if (!checked(path, state)) break;
  }
  std::filesystem::remove(bag);
  std::filesystem::remove(path);
}
BENCHMARK(BM_BuildThreeTags)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_UpdateAmt(benchmark::State& state) {
  const uint32_t rows = 1000000;
  const uint32_t updates = 100000;
  uint32_t perName = static_cast<uint32_t>(state.range(0));
  static std::map<uint32_t, std::string> made;
  if (made.count(perName) == 0) {
    made[perName] = writeTable("update" + std::to_string(perName) + ".dbf", rows, perName);
    zx::Table t = zx::openTable(made[perName], exclusive());
    buildTags(t);
    t.close();
  }
  // Each run changes other records to other amounts: a change to the
  // amount a record has already is no change for the tag.
  static uint32_t runs = 0;
  std::mt19937 random(perName * 1000 + ++runs);
  for (auto _ : state) {
    zx::Table t = zx::openTable(made[perName], exclusive());
    t.setOrder("");
    zx::rt::PageCacheStats before = zx::rt::pageCacheStats();
    auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0; n < updates; ++n) {
      t.go(1 + random() % rows);
      t.put("AMT", static_cast<double>(random() % 10000000) / 100.0);
      t.commit();
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    zx::rt::PageCacheStats after = zx::rt::pageCacheStats();
    // The last change is there, in the record and in the AMT order.
    double last = t.get("AMT").number();
    t.setOrder("AMT");
    bool found = t.seek(zx::Value(last));
    t.close();
    if (!found) state.SkipWithError("the last AMT change is not in the AMT order");
    if (!checked(made[perName], state)) break;
    state.SetIterationTime(seconds);
    state.counters["us_per_update"] = seconds * 1e6 / updates;
    state.counters["pages_per_update"] =
        static_cast<double>((after.hits + after.misses) - (before.hits + before.misses)) / updates;
  }
}
BENCHMARK(BM_UpdateAmt)->Arg(1)->Arg(4700)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
