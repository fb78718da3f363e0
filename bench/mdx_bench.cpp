// Speed of the MDX engine on one tag of random 20-byte character keys:
// inserts per second while 1,000,000 keys go into an empty tag, and exact
// searches per second in the full tag.  Keys are made before the clock
// runs; the file lives in a temporary directory and goes through the host
// page cache like any bag.
//
// Layout: the bag on disk, the key set, the two benchmarks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

namespace {

constexpr uint32_t kKeyLength = 20;
constexpr size_t kKeys = 1000000;

// One tag in slot 1: header page at block 4, root at block 6.
struct BenchBag {
  std::filesystem::path dir;
  MdxFile mdx{};
  TagInfo tag{};
  uint8_t header[MDX_PAGE_SIZE];
  uint8_t currentKey[kKeyLength + MDX_KEY_SPARE];

  BenchBag() {
    dir = std::filesystem::temp_directory_path() / ("zx_mdx_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::path path = dir / "bench.mdx";
    std::vector<uint8_t> image(MDX_NEW_FILE_SIZE + 2 * MDX_PAGE_SIZE, 0);
    mdxNewFileImage(image.data(), "BENCH", 0);
    mdxNewTagHeader(image.data() + 4 * MDX_BLOCK_SIZE, 'C', kKeyLength, MDX_KF_BASE, 0, "NAME", "", 6);
    lePut32(image.data() + MDX_TAGTABLE_OFFSET + MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE, 4);
    image[MDX_TAGTABLE_OFFSET + MDX_TE_RIGHT] = 1;
    image[MDX_HDR_TAG_COUNT] = 1;
    lePut32(image.data() + MDX_HDR_NEXT_FREE, 8);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    const HostServices* host = zxHost();
    ErrorInfo err{};
    mdx.handle = host->openFile(path.c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, &err, nullptr);
    if (mdx.handle < 0) throw std::runtime_error("cannot open " + path.string());
    std::memcpy(mdx.header, image.data(), MDX_HDR_KEPT);
    mdxHeaderLoad(&mdx);
    std::memcpy(header, image.data() + 4 * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
    mdxTagInfoFromHeader(&tag, header);
    tag.currentKey = currentKey;
    mdx.TagInfo[1] = &tag;
    mdx.tagHeader[1] = header;
    mdx.tagInUse[1] = 1;
    mdx.ActiveTag = 1;
  }
  ~BenchBag() {
    zxHost()->dropPages(mdx.handle);
    zxHost()->closeFile(mdx.handle);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::vector<uint8_t>& keys() {
  static std::vector<uint8_t> all = [] {
    std::vector<uint8_t> k(kKeys * kKeyLength);
    std::mt19937_64 rng(42);
    for (auto& c : k) c = static_cast<uint8_t>('A' + rng() % 26);
    return k;
  }();
  return all;
}

void BM_Insert(benchmark::State& state) {
  const std::vector<uint8_t>& k = keys();
  for (auto _ : state) {
    state.PauseTiming();
    auto bag = std::make_unique<BenchBag>();
    state.ResumeTiming();
    for (size_t i = 0; i < kKeys; i++)
      if (mdxInsertKey(&bag->mdx, &k[i * kKeyLength], static_cast<uint32_t>(i + 1)) != 1)
        state.SkipWithError("insertion failed");
    state.PauseTiming();
    bag.reset();
    state.ResumeTiming();
  }
  state.counters["inserts/s"] =
      benchmark::Counter(static_cast<double>(kKeys) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
  const std::vector<uint8_t>& k = keys();
  static BenchBag* bag = [&] {
    auto* b = new BenchBag();
    for (size_t i = 0; i < kKeys; i++) (void)mdxInsertKey(&b->mdx, &k[i * kKeyLength], static_cast<uint32_t>(i + 1));
    return b;
  }();
  std::mt19937 rng(7);
  size_t found = 0;
  for (auto _ : state) {
    size_t i = rng() % kKeys;
    found += FindKey(&bag->mdx, &k[i * kKeyLength], kKeyLength, MDX_FIND_EXACT) != 0;
  }
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a key was not found");
  state.counters["searches/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Search);

}  // namespace

BENCHMARK_MAIN();
