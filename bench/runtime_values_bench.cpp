// Speed of the value services on the paths every record takes: a string
// put over and over into one Item, numbers as text, a record's worth of
// character-set conversion, and dates to day numbers and digits.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "host/services.h"

namespace {

const HostServices* hs() { return HostServicesGet(); }

void BM_PutStringInPlace(benchmark::State& state) {
  Item item{};
  const char text[] = "SMITH     19700115";
  for (auto _ : state) {
    hs()->putString(&item, text, sizeof text - 1);
    benchmark::DoNotOptimize(item.v.p);
  }
  hs()->releaseValue(&item);
}
BENCHMARK(BM_PutStringInPlace);

void BM_PutStringShared(benchmark::State& state) {
  Item item{}, other{};
  const char text[] = "SMITH     19700115";
  for (auto _ : state) {
    hs()->putString(&item, text, sizeof text - 1);
    hs()->copyValue(&other, &item);  // shared: the next put allocates
  }
  hs()->releaseValue(&item);
  hs()->releaseValue(&other);
}
BENCHMARK(BM_PutStringShared);

void BM_NumberToText(benchmark::State& state) {
  char buf[32];
  double v = 1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hs()->numberToText(v, 12, 2, buf, sizeof buf));
    v += 0.01;
  }
}
BENCHMARK(BM_NumberToText);

void BM_StrInteger(benchmark::State& state) {
  char buf[32];
  Item item{};
  int64_t n = 0;
  for (auto _ : state) {
    hs()->putInteger(&item, n++);
    benchmark::DoNotOptimize(hs()->__Str(&item, 12, 0, buf, sizeof buf));
  }
}
BENCHMARK(BM_StrInteger);

void BM_TextToTable(benchmark::State& state) {
  std::string record(static_cast<size_t>(state.range(0)), '\xe9');
  for (auto _ : state) {
    hs()->textToTable(record.data(), record.data(), record.size(), 0x01);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextToTable)->Arg(1024);

void BM_DateRoundTrip(benchmark::State& state) {
  char digits[9];
  int32_t d = 1;
  for (auto _ : state) {
    int32_t j = hs()->julianFromDate(2024, 2, d);
    hs()->dateDigits(j, digits);
    benchmark::DoNotOptimize(digits[7]);
    d = d % 28 + 1;
  }
}
BENCHMARK(BM_DateRoundTrip);

}  // namespace

BENCHMARK_MAIN();
