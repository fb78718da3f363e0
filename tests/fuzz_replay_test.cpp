// Replays every fuzz target's seed corpus (fuzz/corpus/<target>/) and every
// input that once found a fault (fuzz/regressions/<target>/) through the
// target's own entry function, compiled here by the normal compiler
// without libFuzzer: a fault that comes back fails (or, under the
// sanitizers, stops) this test in every build, with no clang needed.
//
// The build compiles each fuzz/<target>_fuzz.cpp with its libFuzzer entry
// points renamed to zxFuzzOne_<target> and zxFuzzInit_<target> and lists
// the targets in fuzz_targets.inc, one ZX_FUZZ_TARGET(<target>) each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
  const char* name;                            // the <target> of fuzz/<target>_fuzz.cpp
  int (*one)(const uint8_t*, size_t);          // LLVMFuzzerTestOneInput
  int (*init)(int*, char***);                  // LLVMFuzzerInitialize; null when it has none
};

}  // namespace

// A target need not have an initializer: weak, so that it is null then.
#define ZX_FUZZ_TARGET(t)                                           \
  extern "C" int zxFuzzOne_##t(const uint8_t*, size_t);             \
  extern "C" __attribute__((weak)) int zxFuzzInit_##t(int*, char***);
#include "fuzz_targets.inc"
#undef ZX_FUZZ_TARGET

namespace {

const std::vector<FuzzTarget>& targets() {
#define ZX_FUZZ_TARGET(t) {#t, zxFuzzOne_##t, zxFuzzInit_##t},
  static const std::vector<FuzzTarget> all = {
#include "fuzz_targets.inc"
  };
#undef ZX_FUZZ_TARGET
  return all;
}

// The files of fuzz/<kind>/<target>/, in name order; none when it is missing.
std::vector<fs::path> inputs(const std::string& kind, const std::string& target) {
  std::vector<fs::path> out;
  fs::path dir = fs::path(ZX_SOURCE_DIR) / "fuzz" / kind / target;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, SeedsAndRegressionsRunClean) {
  const FuzzTarget& t = GetParam();
  std::vector<fs::path> seeds = inputs("corpus", t.name), found = inputs("regressions", t.name);
  ASSERT_FALSE(seeds.empty()) << "fuzz/corpus/" << t.name << "/ holds no seed";
  if (t.init) {
    int argc = 0;
    char** argv = nullptr;
    t.init(&argc, &argv);
  }
  for (const std::vector<fs::path>* list : {&seeds, &found}) {
    for (const fs::path& p : *list) {
      SCOPED_TRACE(p.string());
      std::string bytes = slurp(p);
      EXPECT_EQ(t.one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
  }
  // libFuzzer may hand a target no bytes at all
  EXPECT_EQ(t.one(reinterpret_cast<const uint8_t*>(""), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

// A corpus or regression folder without its target would be replayed by
// nothing.
TEST(FuzzReplayTargets, EveryFolderHasItsTarget) {
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(ZX_SOURCE_DIR) / "fuzz" / kind;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_directory()) continue;
      std::string name = e.path().filename().string();
      bool known = std::any_of(targets().begin(), targets().end(),
                               [&](const FuzzTarget& t) { return name == t.name; });
      EXPECT_TRUE(known) << "fuzz/" << kind << "/" << name << "/ has no fuzz/" << name << "_fuzz.cpp";
    }
  }
}

}  // namespace
