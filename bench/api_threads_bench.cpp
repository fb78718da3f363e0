// The public API from several threads: appends with three tags, 10,000
// records per thread, from 1, 2, 4 and 8 threads, to tables of their own
// and through one handle under a RuntimeLock.  The runtime runs one call at
// a time, so the records per second show what the lock costs and that
// threads do not lose throughput, not a gain.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zeltix/zeltix.h"

namespace {

constexpr int kPerThread = 10000;

std::string scratch(const std::string& name) {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zx_threads_bench_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir + "/" + name;
}

zx::Table makeTable(const std::string& path) {
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".mdx"));
  zx::createTable(path, {{"ID", 'N', 8}, {"NAME", 'C', 12}, {"AMT", 'N', 9, 2}});
  zx::Table t = zx::openTable(path);
  t.createOrder("ID", "ID");
  t.createOrder("NAME", "NAME");
  t.createOrder("MIXED", "STR(AMT, 9, 2) + NAME");
  return t;
}

void putRecord(zx::Table& t, int thread, int i) {
  t.append();
  t.put("ID", thread * 1000000 + i);
  // append(), not "T" + std::to_string(): GCC 12 at -O3 warns falsely
  t.put("NAME", std::string("T").append(std::to_string(thread)).append("-").append(std::to_string(i)));
  t.put("AMT", i / 4.0);
}

template <typename Body>
void inThreads(int n, Body body) {
  std::vector<std::thread> threads;
  for (int k = 0; k < n; ++k) threads.emplace_back(body, k);
  for (std::thread& t : threads) t.join();
}

// Tables of their own; with hold, each record's four calls run under one
// RuntimeLock, so the lock changes hands once a record instead of at
// every call.
void ownTables(benchmark::State& state, bool hold) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zx::Table> tables;
    for (int k = 0; k < n; ++k) tables.push_back(makeTable(scratch(std::string("own").append(std::to_string(k)) + ".dbf")));
    state.ResumeTiming();
    inThreads(n, [&](int k) {
      for (int i = 0; i < kPerThread; ++i) {
        if (hold) {
          zx::RuntimeLock lock;
          putRecord(tables[k], 0, i);
        } else {
          putRecord(tables[k], 0, i);
        }
      }
      tables[k].close();
    });
  }
  state.SetItemsProcessed(state.iterations() * n * kPerThread);
}
void BM_OwnTables(benchmark::State& state) { ownTables(state, false); }
void BM_OwnTablesLockPerRecord(benchmark::State& state) { ownTables(state, true); }
BENCHMARK(BM_OwnTables)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnTablesLockPerRecord)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneHandle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    zx::Table t = makeTable(scratch("one.dbf"));
    state.ResumeTiming();
    inThreads(n, [&](int k) {
      for (int i = 0; i < kPerThread; ++i) {
        zx::RuntimeLock hold;
        putRecord(t, k, i);
        t.commit();
      }
    });
    state.PauseTiming();
    if (!t.checkOrders().empty() || t.reccount() != static_cast<uint32_t>(n * kPerThread))
      state.SkipWithError("the table is not what the threads appended");
    t.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n * kPerThread);
}
BENCHMARK(BM_OneHandle)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
