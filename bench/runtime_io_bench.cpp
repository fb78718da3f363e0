/*
** Benchmarks of the runtime's page cache and lock services: a page hit, a
** miss that reads the file, a miss that evicts under a small bound with
** dirty pages to write, and a lock/unlock pair of a record byte.
*/
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/lock_protocol.h"
#include "host/services.h"
#include "runtime/io_cache.h"

namespace {

constexpr size_t P = HOST_PAGE_SIZE;

// A scratch file of the given number of pages, open exclusively, removed at the end.
struct ScratchFile {
  explicit ScratchFile(size_t pages) {
    char name[] = "/tmp/zxbench-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    std::vector<char> page(P, 'a');
    for (size_t i = 0; i < pages; ++i) {
      if (write(fd, page.data(), P) != static_cast<ssize_t>(P)) break;
    }
    close(fd);
    handle = HostServicesGet()->openFile(path.c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE,
                                         nullptr, nullptr);
  }
  ~ScratchFile() {
    HostServicesGet()->closeFile(handle);
    unlink(path.c_str());
  }
  std::string path;  // the file
  int32_t handle;    // its handle
};

void BM_PageHit(benchmark::State& state) {
  ScratchFile f(16);
  const HostServices* s = HostServicesGet();
  for (uint64_t i = 0; i < 16; ++i) s->readPage(f.handle, i * P, P);
  uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->readPage(f.handle, (i++ & 15) * P, P));
  }
}
BENCHMARK(BM_PageHit);

void BM_PageMissRead(benchmark::State& state) {
  constexpr size_t kPages = 4096;
  ScratchFile f(kPages);
  const HostServices* s = HostServicesGet();
  uint64_t i = 0;
  for (auto _ : state) {
    if (i % kPages == 0) s->dropPages(f.handle);
    benchmark::DoNotOptimize(s->readPage(f.handle, (i++ % kPages) * P, P));
  }
}
BENCHMARK(BM_PageMissRead);

void BM_PageEvictDirty(benchmark::State& state) {
  constexpr size_t kPages = 4096;
  ScratchFile f(kPages);
  const HostServices* s = HostServicesGet();
  zx::rt::setPageCacheLimit(256 * P);
  uint64_t i = 0;
  for (auto _ : state) {
    uint8_t* page = s->updatePage(f.handle, (i++ % kPages) * P, P);
    page[0] = static_cast<uint8_t>(i);
  }
  s->flushPages(f.handle, 0);
  zx::rt::setPageCacheLimit(zx::rt::kDefaultPageCacheLimit);
}
BENCHMARK(BM_PageEvictDirty);

void BM_LockUnlockRecord(benchmark::State& state) {
  ScratchFile f(1);
  const HostServices* s = HostServicesGet();
  for (auto _ : state) {
    s->lockRegion(f.handle, LockRecordByte(7), LOCK_RECORD_LENGTH);
    s->unlockRegion(f.handle, LockRecordByte(7), LOCK_RECORD_LENGTH);
  }
}
BENCHMARK(BM_LockUnlockRecord);

}  // namespace

BENCHMARK_MAIN();
